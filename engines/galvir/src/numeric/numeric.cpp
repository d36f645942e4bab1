#include "numeric/numeric.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "shared/distributions.h"

namespace galvir {

namespace {
// One-based packed position of (i, j), j <= i, as a vector index.
inline size_t pk(int i, int j) { return static_cast<size_t>(i * (i - 1) / 2 + j - 1); }
constexpr double kInv2Pi = 0.1591549;
}  // namespace

void zeroi(int* a, int n) {
  for (int i = 0; i < n; ++i) a[i] = 0;
}

double alnorm(double x) { return engines::alnormg(x, false); }

double sphi(double x) { return x > 27.0 ? 0.0 : 0.398942280401433 * std::exp(-x * x / 2.0); }

double sphi2(double rho, double x, double y) {
  if (std::fabs(x) >= 9.0 || std::fabs(y) >= 9.0) return 0.0;
  const double c = 1.0 / (1.0 - rho * rho);
  return kInv2Pi * std::sqrt(c) * std::exp(-c * (x * x + y * y - 2.0 * rho * x * y) / 2.0);
}

double cphi2(double rho, double h, double k) {
  if (h <= -9.0 || k <= -9.0) return 0.0;
  if (h >= 9.0 && k >= 9.0) return 1.0;
  if (std::fabs(rho) <= 5.0e-13) return alnorm(h) * alnorm(k);
  if (h == 0.0 && k == 0.0) return 0.25 + kInv2Pi * std::asin(std::clamp(rho, -1.0, 1.0));
  if (rho >= 0.9995) return alnorm(std::min(h, k));
  if (rho <= -0.9995) return h + k <= 0.0 ? 0.0 : alnorm(k) - alnorm(-h);

  static constexpr std::array<double, 11> c = {1.253298,     -0.9997317,   0.6250192,
                                               -0.3281916,   0.1470332,    -0.05494856,
                                               0.01629828,   -0.003591258, 0.000540662,
                                               -4.890254E-05, 1.984741E-06};
  const double x = -h, y = -k;
  const double t = 1.0 / std::sqrt(1.0 - rho * rho);
  const double r = t * std::sqrt(x * x + y * y - 2.0 * rho * x * y);
  const double A = (y - rho * x) * t / r;
  const double B = (x - rho * y) * t / r;
  auto sgn = [](double v) { return v < 0.0 ? -1.0 : 1.0; };
  const double sx = sgn(x / r), sy = sgn(y / r), sA = sgn(A), sB = sgn(B);
  const double s1 = sx * sA, s2 = sy * sB;
  const double a = std::fabs(x / r), b = std::fabs(y / r);
  const double absA = std::fabs(A), absB = std::fabs(B);

  std::array<double, 13> J{};  // J[1..12]
  J[1] = s1 * std::acos(std::min(absA, 1.0)) + s2 * std::acos(std::min(absB, 1.0));
  J[2] = s1 * a + s2 * b;
  for (int n = 3; n <= 12; ++n)
    J[n] = ((n - 2) * J[n - 2] + s1 * a * std::pow(absA, n - 2) + s2 * b * std::pow(absB, n - 2)) / (n - 1);
  double S = J[1];
  for (int n = 2; n <= 12; ++n) S -= c[static_cast<size_t>(n - 2)] * std::pow(r, n - 1) * J[n];
  double P = kInv2Pi * S * std::exp(-std::min(r * r / 2.0, 700.0));
  if (sA < 0.0) P += sx * alnorm(-std::fabs(x));
  if (sB < 0.0) P += sy * alnorm(-std::fabs(y));
  if (sx < 0.0 && sy < 0.0) P += 1.0;
  return P;
}

void ismsl(int n, const double* a, double* b, double* w, double& det, double tol, int& ier) {
  ier = 0;
  det = 0.0;
  if (n <= 0) return;
  const int nn = n * (n + 1) / 2;
  std::copy(a, a + nn, b);
  if (n == 1) {
    if (b[0] >= tol) {
      det = std::log(b[0]);
      b[0] = 1.0 / b[0];
    } else {
      ier = 1;
    }
    return;
  }
  auto el = [&](int i, int j) -> double& { return i >= j ? b[pk(i, j)] : b[pk(j, i)]; };
  for (int k = 1; k <= n; ++k) {
    const double p = b[0];
    if (p < tol) {
      ier = k;
      return;
    }
    const double q = 1.0 / p;
    if (q <= 0.0) {
      ier = 1;
      return;
    }
    det += std::log(p);
    for (int j = 1; j <= n; ++j) w[j - 1] = el(1, j);
    for (int i = 2; i <= n; ++i)
      for (int j = 2; j <= i; ++j) b[pk(i - 1, j - 1)] = b[pk(i, j)] - q * w[i - 1] * w[j - 1];
    for (int j = 1; j <= n - 1; ++j) b[pk(n, j)] = -q * w[j];
    b[pk(n, n)] = -q;
  }
  for (int i = 0; i < nn; ++i) b[i] = -b[i];
}

double randa(int32_t& seed) {
  // 16807 * seed mod (2^31 - 1) in 32-bit arithmetic, the seed split into 16-bit halves.
  constexpr int32_t a = 16807, m = 2147483647;
  // the recursion holds for seeds 1 .. m-1: others are brought there first (0 would stay 0)
  if (seed < 1 || seed >= m) {
    const int64_t r = ((int64_t{seed} % m) + m) % m;
    seed = r == 0 ? 1 : static_cast<int32_t>(r);
  }
  const int32_t hi = seed / 65536;
  const int32_t lo = seed - 65536 * hi;
  const int32_t loProd = lo * a;               // < 2^31
  const int32_t loHigh = loProd / 65536;
  const int32_t hiProd = hi * a + loHigh;      // < 2^31
  const int32_t carry = hiProd / 32768;
  int32_t next = ((loProd - loHigh * 65536) - m) + (hiProd - carry * 32768) * 65536 + carry;
  if (next < 0) next += m;
  seed = next;
  return seed * 4.656612875E-10;
}

}  // namespace galvir
