/*
 * Computes tail probabilities and quantiles of the normal, t and chi-square distributions, mostly
 * by closed approximations. The p-values build on normal_upper_tail, while the t critical value is
 * found by bisection on the incomplete beta function and kept per thread. rank_chi_square_quantile
 * turns a unit's place in an ordering into a probability and passes it to chi_square_quantile,
 * together with the log_gamma value that one needs. Failures come back as flags or special return
 * values, not exceptions.
 */
#include "base/distributions.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "shared/distributions.h"

namespace trv {

namespace {

// Upper tail of the standard normal at |z| by the four-term polynomial
// (absolute error below 2.5e-4).
double normal_upper_tail(double z) {
  const double a = std::fabs(z);
  const double poly = 1.0 + a * (0.196854 + a * (0.115194 + a * (0.000344 + a * 0.019527)));
  return 0.5 / std::pow(poly, 4.0);
}

}  // namespace

double factorial(double x) {
  if (!(x >= 1.0)) return 1.0;  // below 1, and NaN
  if (x >= 171.0) return HUGE_VAL;  // the product overflows from 171! on
  // The fraction is dropped, so 5.7 gives 5! = 120.
  const int n = static_cast<int>(x);
  double product = 1.0;
  for (int i = 2; i <= n; ++i) product *= i;
  return product;
}

double p_value(double x, double df, int chi) {
  double z = x;
  if (chi == 1) z = (std::pow(x / df, 0.3333) - 1.0 + 2.0 / (9.0 * df)) * std::sqrt(4.5 * df);
  const double q = normal_upper_tail(z);
  return chi == 1 ? q : 2.0 * q;
}

double t_p_value(double t, double df) {
  const double a = std::fabs(t);
  const double u = a * a;
  const double nu = df;
  // Past u = 150 the density is set to 0, which drops the correction terms and leaves the normal
  // tail.
  const double phi = u <= 150.0 ? std::exp(-u / 2.0) / std::sqrt(6.283185307) : 0.0;
  const double q = normal_upper_tail(a);
  const double a3 = a * u, a5 = a3 * u, a7 = a5 * u, a9 = a7 * u, a11 = a9 * u;
  // The normal tail plus corrections in 1/nu, 1/nu^2 and 1/nu^3, which fade as df grows. At t = 0
  // they vanish and the result is 2 * 0.5 = 1.
  const double p = q + phi * ((a3 + a) / (4.0 * nu) + (3.0 * a7 - 7.0 * a5 - 5.0 * a3 - 3.0 * a) / (96.0 * nu * nu) +
                              (a11 - 11.0 * a9 + 14.0 * a7 + 6.0 * a5 - 3.0 * a3 - 15.0 * a) / (384.0 * nu * nu * nu));
  return 2.0 * p;
}

namespace {

double t_critical_value_computed(double df) {
  // P(|T| > t) = I_x(df/2, 1/2) with x = df / (df + t^2), increasing in x:
  // bisection on x for the tail 0.05.
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 200 && hi - lo > 0.0; ++i) {
    const double x = 0.5 * (lo + hi);
    // Stops once no double lies strictly between lo and hi, usually well before 200 steps.
    if (x <= lo || x >= hi) break;
    double w = 0.0, w1 = 0.0;
    int ierr = 0;
    engines::bratio(0.5 * df, 0.5, x, 1.0 - x, w, w1, ierr);
    if (ierr != 0 && ierr != 8) return HUGE_VAL;
    if (w < 0.05) {
      lo = x;
    } else {
      hi = x;
    }
  }
  const double x = 0.5 * (lo + hi);
  // Solves x = df / (df + t^2) for t.
  return std::sqrt(df * (1.0 - x) / x);
}

}  // namespace

double t_critical_value(double df) {
  if (!(df > 0.0)) return HUGE_VAL;
  // Every results block asks again for the same few degrees of freedom: the values of the last
  // ones are kept.
  struct Known {
    double df = 0.0, value = 0.0;
  };
  constexpr std::size_t kept = 16;
  thread_local std::array<Known, kept> known{};
  // The slot to overwrite next: a 17th different df replaces the oldest. Unused slots hold df 0,
  // which cannot match because df is above 0 here.
  thread_local std::size_t next = 0;
  for (const Known& k : known) {
    if (k.df == df) return k.value;
  }
  const double value = t_critical_value_computed(df);
  known[next] = {df, value};
  next = (next + 1) % kept;
  return value;
}

}  // namespace trv

namespace trv {

double log_gamma(double x) {
  double z = x;
  double c = 0.0;
  // The series needs a large argument, so a small x is moved up and the factors are taken off
  // again. For x = 5, f = 5 * 6 * 7 = 210 and z = 8, giving log(5040 / 210) = log 24 = log 4!.
  if (x < 7.0) {
    double f = 1.0;
    z = x - 1.0;
    do {
      z += 1.0;
      f *= z;
    } while (z < 7.0);
    z += 1.0;
    c = -std::log(f);
  }
  const double y = 1.0 / z;
  const double y2 = y * y;
  return c + (z - 0.5) * std::log(z) - z + 0.918938533204673 +
         y * (0.083333333333333 - y2 * (0.002777777777778 - y2 * (0.000793650793651 - 0.000595238095238 * y2)));
}

double normal_quantile(double p, int& failed) {
  failed = 1;
  const double q = p > 0.5 ? 1.0 - p : p;
  // Written with a negation so that NaN fails too, along with p at or beyond 0 and 1; the caller
  // must look at failed, as 0.0 is also the median.
  if (!(q >= 1.0e-20)) return 0.0;
  failed = 0;
  if (q == 0.5) return 0.0;
  const double y = std::sqrt(std::log(1.0 / (q * q)));
  const double x =
      y + ((((-4.53642210148e-05 * y - 0.0204231210245) * y - 0.342242088547) * y - 1.0) * y - 0.322232431088) /
              ((((0.0038560700634 * y + 0.10353775285) * y + 0.531103462366) * y + 0.588581570495) * y +
               0.099348462606);
  return p < 0.5 ? -x : x;
}

double chi_square_quantile(double p, double v, double lngamma_half_v, int& fault) {
  if (!(p >= 0.000002 && p <= 0.999998)) {
    fault = 1;
    return -1.0;
  }
  fault = 0;
  const double xx = 0.5 * v;
  // For few degrees of freedom or a small p, the leading term of the lower tail is inverted
  // directly.
  if (v < -1.24 * std::log(p)) {
    return std::pow(p * xx * std::exp(lngamma_half_v + xx * 0.6931471805), 1.0 / xx);
  }
  int failed = 0;
  const double x = normal_quantile(p, failed);
  const double p1 = 0.222222 / v;
  // The cube-root normal approximation. For p = 0.5 and v = 2, x is 0, t is about 0.8889 and ch
  // about 1.405.
  const double t = x * std::sqrt(p1) + 1.0 - p1;
  double ch = v * t * t * t;
  if (ch > 2.2 * v + 6.0) ch = -2.0 * (std::log(1.0 - p) - (xx - 1.0) * std::log(0.5 * ch) + lngamma_half_v);
  return ch;
}

double rank_chi_square_quantile(int unit, double v, int n, const int* order) {
  int k = 0;
  while (k < n && order[k] != unit) ++k;
  // Also covers n = 0, before the division by n.
  if (k == n) return 0.0;
  // The middle of the unit's rank step: with n = 10 the first unit gets 0.05 and the last 0.95.
  const double p = (k + 1 - 0.5) / n;
  int fault = 0;
  const double ch = chi_square_quantile(p, v, log_gamma(v / 2.0), fault);
  return fault ? -99.0 : ch;
}

}  // namespace trv
