/*
 * Supplies normal probabilities and quantiles in one and two dimensions, inversion of packed
 * symmetric matrices and a uniform random generator. BivariateNormal does the work that depends on
 * the correlation once, in its constructor, choosing a method and storing quadrature nodes; cdf
 * and density then reuse them for any number of points. sphi2 and cphi2 wrap it for a single
 * evaluation. ismsl and randa stand apart: the first overwrites its output and work arrays step by
 * step, the second carries its state in the caller's seed.
 */
#include "numeric/numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "shared/distributions.h"

namespace galvir {

namespace {
// One-based packed position of (i, j), j <= i, as a vector index.
inline size_t pk(int i, int j) { return static_cast<size_t>(i * (i - 1) / 2 + j - 1); }
}  // namespace

void zeroi(int* a, int n) {
  for (int i = 0; i < n; ++i) a[i] = 0;
}

double alnorm(double x) { return engines::alnormg(x, false); }

double sphi(double x) { return x > 27.0 ? 0.0 : 0.398942280401433 * std::exp(-x * x / 2.0); }

// erfc keeps its relative accuracy far into the lower tail, where 1 + erf would cancel to 0.
double normalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

double normalQuantile(double below, double total) {
  // the shared quantile refined by Newton steps on the distribution function
  const bool upper = below > total - below;
  // Working from the smaller tail keeps precision near 1. For 80 of 100 the share is 0.2, z is
  // about -0.84, and the sign is turned on return. total is a divisor and must not be 0.
  const double share = (upper ? total - below : below) / total;
  double z = engines::gauinv(share);
  // A share of 0 or a start at 9 and beyond is left unrefined, since the density there is too
  // small to divide by usefully.
  if (share > 0.0 && std::fabs(z) < 9.0)
    for (int step = 0; step < 3; ++step) {
      const double density = std::exp(-z * z / 2.0) / std::sqrt(2.0 * std::numbers::pi);
      const double next = z - (normalCdf(z) - share) / density;
      if (next == z) break;
      z = next;
    }
  return upper ? -z : z;
}

namespace {

// Gauss-Legendre rules of 6, 12 and 20 points: the nodes below 0 and their weights (the rule is
// symmetric).
constexpr std::array<double, 3> kX6 = {-9.3246951420315205e-01, -6.6120938646626448e-01, -2.3861918608319693e-01};
// Each stored half sums to 1, and every node is used on both sides of the centre, so a full rule
// sums to 2, the length of the interval -1 to 1.
constexpr std::array<double, 3> kW6 = {1.7132449237916975e-01, 3.6076157304813894e-01, 4.6791393457269137e-01};
constexpr std::array<double, 6> kX12 = {-9.8156063424671924e-01, -9.0411725637047480e-01, -7.6990267419430469e-01,
                                        -5.8731795428661748e-01, -3.6783149899818018e-01, -1.2523340851146891e-01};
constexpr std::array<double, 6> kW12 = {4.7175336386512022e-02, 1.0693932599531888e-01, 1.6007832854334611e-01,
                                        2.0316742672306565e-01, 2.3349253653835464e-01, 2.4914704581340269e-01};
constexpr std::array<double, 10> kX20 = {-9.9312859918509488e-01, -9.6397192727791381e-01, -9.1223442825132584e-01,
                                         -8.3911697182221878e-01, -7.4633190646015080e-01, -6.3605368072651502e-01,
                                         -5.1086700195082713e-01, -3.7370608871541955e-01, -2.2778585114164510e-01,
                                         -7.6526521133497338e-02};
constexpr std::array<double, 10> kW20 = {1.7614007139153273e-02, 4.0601429800386217e-02, 6.2672048334109443e-02,
                                         8.3276741576704671e-02, 1.0193011981724026e-01, 1.1819453196151825e-01,
                                         1.3168863844917653e-01, 1.4209610931838187e-01, 1.4917298647260366e-01,
                                         1.5275338713072578e-01};
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The same limit as the -9 and 9 that thcmp puts at the ends of a variable's thresholds.
constexpr double kBound = 9.0;  // thresholds at or beyond +-9 stand for infinity

}  // namespace

BivariateNormal::BivariateNormal(double rho) : rho_(rho) {
  const double r = std::fabs(rho);
  const double* x = kX20.data();
  const double* w = kW20.data();
  int half = 10;
  // The integrand gets harder as the correlation grows, so the rule grows from 6 to 12 to 20
  // points.
  if (r < 0.3) {
    x = kX6.data();
    w = kW6.data();
    half = 3;
  } else if (r < 0.75) {
    x = kX12.data();
    w = kW12.data();
    half = 6;
  }
  if (r < 0.925) {
    form_ = 0;
    const double asr = std::asin(rho);
    // The nodes run over angles from 0 to asin(rho). Half that length, divided by 2 pi, gives the
    // factor asr / (4 pi).
    scale_ = asr / (2.0 * kTwoPi);
    for (int i = 0; i < half; ++i)
      for (const double side : {1.0, -1.0}) {
        const double sn = std::sin(asr * (side * x[i] + 1.0) / 2.0);
        node_[static_cast<size_t>(nodes_++)] = Node{w[i], sn, 1.0 / (1.0 - sn * sn)};
      }
  } else if (r < 1.0) {
    form_ = 1;
    const double as = (1.0 - r) * (1.0 + r);
    scale_ = std::sqrt(as);
    for (int i = 0; i < half; ++i)
      for (const double side : {1.0, -1.0}) {
        // Here the variable runs from 0 to sqrt(1 - rho^2), a short range when the correlation is
        // near 1. A node keeps t^2 and sqrt(1 - t^2).
        const double t = scale_ * (side * x[i] + 1.0) / 2.0;
        const double xs = t * t;
        node_[static_cast<size_t>(nodes_++)] = Node{w[i], xs, std::sqrt(1.0 - xs)};
      }
  } else {
    form_ = 2;
  }
  // At a correlation of 1 or -1 these constants would divide by 0, so they are not computed, and
  // density returns 0 for that form.
  if (form_ != 2) {
    const double one = (1.0 - rho) * (1.0 + rho);
    c_ = 1.0 / one;
    d_ = 1.0 / (kTwoPi * std::sqrt(one));
  }
}

// ph and pk must be the normal probabilities of h and k; passing them in lets a caller reuse them
// across a table. The parameter pk hides the packed-index function of the same name.
double BivariateNormal::cdf(double h, double k, double ph, double pk) const {
  // The lower bound is tested first, so h = 9 with k = -9 gives 0 and not a marginal probability.
  if (h <= -kBound || k <= -kBound) return 0.0;
  if (h >= kBound) return k >= kBound ? 1.0 : pk;
  if (k >= kBound) return ph;
  // On a degenerate line the probability follows from the margins: 0.7 and 0.6 give 0.6 for
  // positive correlation and 0.3 for negative.
  if (form_ == 2) return rho_ > 0.0 ? std::min(ph, pk) : std::max(0.0, ph + pk - 1.0);
  if (form_ == 0) {
    // P(X > -h, Y > -k) = Phi(h) Phi(k) + the integral of the density over the arcsine of rho
    const double hk = h * k, hs = (h * h + k * k) / 2.0;
    double sum = 0.0;
    for (int i = 0; i < nodes_; ++i) {
      const Node& n = node_[static_cast<size_t>(i)];
      sum += n.w * std::exp((n.a * hk - hs) * n.b);
    }
    return sum * scale_ + ph * pk;
  }
  // |rho| near 1: the upper probability of (-h, -k), the second sign turned for rho < 0
  const double hh = -h;
  double kk = -k, hk = h * k;
  if (rho_ < 0.0) {
    kk = -kk;
    hk = -hk;
  }
  const double a = scale_, as = a * a;
  const double bs = (hh - kk) * (hh - kk);
  const double c = (4.0 - hk) / 8.0, d = (12.0 - hk) / 16.0;
  // An expansion of the integrand near 0 is integrated in closed form here; the loop below adds
  // only the smooth difference between the integrand and that expansion. The nodes lie strictly
  // inside the range, so xs is never 0 there.
  double bvn = a * std::exp(-(bs / as + hk) / 2.0) * (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
  if (hk > -160.0) {
    const double b = std::sqrt(bs);
    bvn -= std::exp(-hk / 2.0) * std::sqrt(kTwoPi) * normalCdf(-b / a) * b * (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
  }
  const double half = a / 2.0;
  for (int i = 0; i < nodes_; ++i) {
    const Node& n = node_[static_cast<size_t>(i)];
    const double xs = n.a, rs = n.b;
    bvn += half * n.w * std::exp(-(bs / xs + hk) / 2.0) *
           (std::exp(-hk * xs / (2.0 * (1.0 + rs) * (1.0 + rs))) / rs - (1.0 + c * xs * (1.0 + d * xs)));
  }
  bvn = -bvn / kTwoPi;
  // The integral is a correction to the limiting case of correlation 1, where the probability is
  // the smaller of the two margins.
  if (rho_ > 0.0) return bvn + normalCdf(-std::max(hh, kk));
  bvn = -bvn;
  // The limit for correlation -1 is a difference of two probabilities, or 0 when kk <= hh. The
  // tail is chosen by the sign of hh, so that two values close to 1 are not subtracted.
  if (kk > hh) bvn += hh < 0.0 ? normalCdf(kk) - normalCdf(hh) : normalCdf(-hh) - normalCdf(-kk);
  return bvn;
}

double BivariateNormal::density(double h, double k) const {
  if (std::fabs(h) >= kBound || std::fabs(k) >= kBound || form_ == 2) return 0.0;
  return d_ * std::exp(-c_ * (h * h + k * k - 2.0 * rho_ * h * k) / 2.0);
}

double sphi2(double rho, double x, double y) { return BivariateNormal(rho).density(x, y); }

double cphi2(double rho, double h, double k) {
  if (h <= -kBound || k <= -kBound) return 0.0;
  if (h >= kBound && k >= kBound) return 1.0;
  if (std::fabs(rho) <= 5.0e-13) return normalCdf(h) * normalCdf(k);
  return BivariateNormal(std::clamp(rho, -1.0, 1.0)).cdf(h, k);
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
  // Each step eliminates the leading pivot, moves the remaining triangle up and left by one, and
  // puts the negated pivot row last. After n steps b holds minus the inverse. For packed 4, 2, 3
  // the pivots are 4 and 2, det is log 8 and the final b is 0.375, -0.25, 0.5.
  auto el = [&](int i, int j) -> double& { return i >= j ? b[pk(i, j)] : b[pk(j, i)]; };
  for (int k = 1; k <= n; ++k) {
    const double p = b[0];
    if (p < tol) {
      // ier tells which step met a pivot below tol. b is then left partly reduced and det holds
      // only the earlier pivots, so neither is usable as a result.
      ier = k;
      return;
    }
    const double q = 1.0 / p;
    if (q <= 0.0) {
      ier = 1;
      return;
    }
    det += std::log(p);
    // The first row must be saved before the shift below overwrites it. w therefore needs n
    // values.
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
    // Negative seeds wrap into range, so -5 becomes m - 5; 0 and m both become 1.
    const int64_t r = ((int64_t{seed} % m) + m) % m;
    seed = r == 0 ? 1 : static_cast<int32_t>(r);
  }
  const int32_t hi = seed / 65536;
  const int32_t lo = seed - 65536 * hi;
  const int32_t loProd = lo * a;               // < 2^31
  const int32_t loHigh = loProd / 65536;
  const int32_t hiProd = hi * a + loHigh;      // < 2^31
  // hiProd counts units of 65536, so its part above 32768 is a multiple of 2^31. As 2^31 leaves
  // remainder 1 modulo m, that part is simply added back as carry.
  const int32_t carry = hiProd / 32768;
  // Subtracting m first keeps the sum within 32 bits; the next line restores it when the result is
  // negative.
  int32_t next = ((loProd - loHigh * 65536) - m) + (hiProd - carry * 32768) * 65536 + carry;
  if (next < 0) next += m;
  seed = next;
  // The factor is about 1 / m and the seed lies in 1 .. m-1, so the result is strictly between 0
  // and 1.
  return seed * 4.656612875E-10;
}

}  // namespace galvir
