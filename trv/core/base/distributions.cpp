#include "base/distributions.h"

#include <cmath>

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
  const double phi = u <= 150.0 ? std::exp(-u / 2.0) / std::sqrt(6.283185307) : 0.0;
  const double q = normal_upper_tail(a);
  const double a3 = a * u, a5 = a3 * u, a7 = a5 * u, a9 = a7 * u, a11 = a9 * u;
  const double p = q + phi * ((a3 + a) / (4.0 * nu) + (3.0 * a7 - 7.0 * a5 - 5.0 * a3 - 3.0 * a) / (96.0 * nu * nu) +
                              (a11 - 11.0 * a9 + 14.0 * a7 + 6.0 * a5 - 3.0 * a3 - 15.0 * a) / (384.0 * nu * nu * nu));
  return 2.0 * p;
}

double t_critical_value(double df) {
  double best = 1.960;
  double best_distance = HUGE_VAL;
  for (int i = 1960; i <= 2209; ++i) {
    const double c = i * 0.001;
    const double distance = std::fabs(t_p_value(c, df) - 0.05);
    if (distance < best_distance) {
      best_distance = distance;
      best = c;
    }
  }
  return best;
}

}  // namespace trv
