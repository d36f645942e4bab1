/*
 * Draws random numbers from one uniform stream held in the object, and factors packed matrices.
 * ran2 moves the stream; gasdev and chi_square call it with a positive seed so that it runs on,
 * and mvarsim and inv_wishart build on those two. The stream has to be started with a seed <= 0
 * first, because s1_ begins at 0 and step would leave it there.
 */
#include "impute/variates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "shared/kernels.h"
#include "shared/packed.h"

namespace galvir {

namespace {

constexpr int32_t kM1 = 2147483563, kA1 = 40014, kQ1 = 53668, kR1 = 12211;
constexpr int32_t kM2 = 2147483399, kA2 = 40692, kQ2 = 52774, kR2 = 3791;
constexpr int kTable = 32;
// Maps y_ in 1..kM1 - 1 to a table slot 0..31.
constexpr int32_t kDivisor = 1 + (kM1 - 1) / kTable;
constexpr double kScale = 4.656613428188905E-10;
constexpr double kLargest = 1.0 - 1.2E-7;
constexpr double kCholTolerance = 1.0E-10;

// s becomes a·s mod m without leaving 32 bits: m = a·q + r with r < q keeps both products below m.
void step(int32_t& s, int32_t a, int32_t m, int32_t q, int32_t r) {
  const int32_t k = s / q;
  s = a * (s - k * q) - k * r;
  if (s < 0) s += m;
}

size_t at(int i, int j) { return static_cast<size_t>(engines::idx(i, j) - 1); }

}  // namespace

double Variates::ran2(int32_t& seed) {
  if (seed <= 0) {
    s1_ = seed == INT32_MIN ? INT32_MAX : -seed;
    if (s1_ < 1) s1_ = 1;
    s2_ = s1_;
    // 40 steps: the first 8 are thrown away, the other 32 fill the table from its last slot down.
    for (int j = kTable + 8; j >= 1; --j) {
      step(s1_, kA1, kM1, kQ1, kR1);
      if (j <= kTable) table_[static_cast<size_t>(j - 1)] = s1_;
    }
    y_ = table_[0];
    seed = 1;
  }
  step(s1_, kA1, kM1, kQ1, kR1);
  step(s2_, kA2, kM2, kQ2, kR2);
  const int j = y_ / kDivisor;
  // The slot chosen by the previous y_ gives the value and is refilled from the first generator. A
  // difference such as 5 - 9 = -4 is lifted by kM1 - 1 to 2147483558, so y_ stays at 1 or more.
  y_ = table_[static_cast<size_t>(j)] - s2_;
  table_[static_cast<size_t>(j)] = s1_;
  if (y_ < 1) y_ += kM1 - 1;
  // kScale is a little above 1/kM1, so the largest y_ would give more than 1 without the cap.
  return std::min(y_ * kScale, kLargest);
}

double Variates::gasdev() {
  if (waiting_) {
    waiting_ = false;
    return deviate_;
  }
  int32_t seed = 1;
  double x1 = 0.0, x2 = 0.0, r = 0.0;
  // Points outside the unit circle or at its centre are rejected; the log and the division need 0
  // < r < 1.
  do {
    x1 = 2.0 * ran2(seed) - 1.0;
    x2 = 2.0 * ran2(seed) - 1.0;
    r = x1 * x1 + x2 * x2;
  } while (r >= 1.0 || r == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r) / r);
  deviate_ = x1 * f;
  waiting_ = true;
  return x2 * f;
}

double Variates::chi_square(int n) {
  if (n <= 2) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      const double z = gasdev();
      s += z * z;
    }
    return s;
  }
  int32_t seed = 1;
  // Rejection from an exponential e scaled by n: the acceptance probability (e·exp(1 - e))^c peaks
  // at 1 for e = 1. With n = 4 and e = 2 it is 2·exp(-1), about 0.74, and the value would be 8.
  const double c = n / 2.0 - 1.0;
  for (;;) {
    const double e = -std::log(ran2(seed));
    const double u2 = ran2(seed);
    if (u2 <= std::pow(e * std::exp(1.0 - e), c)) return n * e;
  }
}

void Variates::mvarsim(int nsim, int p, std::span<const double> l, std::span<const double> mean,
                       int32_t seed, std::span<double> out) {
  if (seed != 0) {
    int32_t s = seed < 0 ? seed : -seed;
    ran2(s);
  }
  std::vector<double> z(static_cast<size_t>(p));
  for (int s = 0; s < nsim; ++s)
    for (int i = 1; i <= p; ++i) {
      z[static_cast<size_t>(i - 1)] = gasdev();
      double x = mean[static_cast<size_t>(i - 1)];
      for (int j = 1; j <= i; ++j) x += l[at(i, j)] * z[static_cast<size_t>(j - 1)];
      out[static_cast<size_t>(s * p + i - 1)] = x;
    }
}

int Variates::inv_wishart(std::span<double> s, int p, std::span<double> w, int df, int& nullity) {
  const size_t q = static_cast<size_t>(p) * static_cast<size_t>(p + 1) / 2;
  std::vector<double> normal(q), c(static_cast<size_t>(p)), b(q, 0.0), binv(q, 0.0);
  // One deviate per packed element; those on the diagonal are not read, but leaving them out would
  // shift every later number of the stream.
  for (double& v : normal) v = gasdev();
  for (int i = 1; i <= p; ++i) c[static_cast<size_t>(i - 1)] = chi_square(df - i);
  // Bartlett decomposition B = T·T', T(i, i) = sqrt(c_i), T(i, j) = N(i, j) below the diagonal
  const auto nrm = [&](int i, int j) { return normal[at(i, j)]; };
  const auto sc = [&](int i) { return std::sqrt(c[static_cast<size_t>(i - 1)]); };
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) {
      double v = 0.0;
      if (i == 1 && j == 1) {
        v = c[0];
      } else if (j == 1) {
        v = sc(1) * nrm(i, 1);
      } else if (i == j) {
        for (int l = 1; l < i; ++l) v += nrm(i, l) * nrm(i, l);
        v += c[static_cast<size_t>(i - 1)];
      } else {
        v = sc(j) * nrm(i, j);
        for (int l = 1; l < j; ++l) v += nrm(i, l) * nrm(j, l);
      }
      b[at(i, j)] = v;
    }
  double logdet = 0.0;
  int ier = 0;
  engines::ismsl(p, b, binv, logdet, 1.0E-15, ier);
  // In place: s is now L, which mult_impute rescales for its draw of the mean.
  const int fault = chol(s, p, s, nullity);
  tsymtr(p, s, binv, w);
  return fault;
}

int chol(std::span<const double> a, int p, std::span<double> u, int& nullity) {
  if (p < 1) return 1;
  nullity = 0;
  for (int i = 1; i <= p; ++i)
    for (int r = 1; r <= i; ++r) {
      const size_t k = at(i, r);
      // Read before u[k] is written, which lets u be a.
      const double ak = a[k];
      double w = ak;
      for (int l = 1; l < r; ++l) w -= u[at(i, l)] * u[at(r, l)];
      if (r < i) {
        const double d = u[at(r, r)];
        if (d != 0.0) {
          u[k] = w / d;
        } else {
          u[k] = 0.0;
          if (std::fabs(ak * kCholTolerance) < std::fabs(w)) return 2;
        }
      } else if (std::fabs(w) <= std::fabs(kCholTolerance * ak)) {
        // Packed (4, 2, 1) gives 2, 1 and the pivot 1 - 1 = 0, counted in nullity; (1, 2, 1)
        // leaves 1 - 4 = -3 and ends with fault 2.
        u[k] = 0.0;
        ++nullity;
      } else if (w < 0.0) {
        return 2;
      } else {
        u[k] = std::sqrt(w);
      }
    }
  return 0;
}

std::vector<std::string> cholMessage(int nullity, int fault) {
  char line[64];
  std::snprintf(line, sizeof line, "nullty=  %4d ifault=  %4d", nullity, fault);
  return {" Problem with Choleski Factorization: ", line};
}

void tsymtr(int p, std::span<const double> l, std::span<const double> a, std::span<double> w) {
  // w must not share storage with l or a, as both are read again for later elements.
  for (int i = 1; i <= p; ++i)
    for (int m = 1; m <= i; ++m) {
      double s = 0.0;
      for (int j = 1; j <= i; ++j) {
        const double lij = l[at(i, j)];
        if (lij == 0.0) continue;
        double t = 0.0;
        for (int k = 1; k <= m; ++k) t += a[at(std::max(j, k), std::min(j, k))] * l[at(m, k)];
        s += lij * t;
      }
      w[at(i, m)] = s;
    }
}

}  // namespace galvir
