// Probability functions of DesignFit.
#include "dfitprob.h"

#include <cmath>

#include "shared/distributions.h"

namespace designfit {

using engines::Precision;

// Computes tail areas, quantiles and gamma-type functions for the program. The normal, F and
// noncentral chi-square routines are thin adapters that pass their arguments to the shared
// distribution functions, while the Student t areas, log-gamma, digamma and trigamma are worked
// out here by finite sums or series. No state is kept between calls, so the order of calls is
// free; where a routine has an ierr argument, the caller must read it before using the result.
double area_normal(double z, bool upper) { return engines::alnormg(z, upper); }

double normp(double p, int& ierr) { return engines::ppnd(p, ierr, Precision::Double); }

double lower_t_area(double t, int nu, int& ierr) {
  // algorithm AS 3
  if (nu < 1) {
    ierr = 1;
    return 0.0;
  }
  ierr = 0;
  const double pi = 3.141592653589793;
  const double a = t / std::sqrt(static_cast<double>(nu));
  const double b = nu / (nu + t * t);
  double s = 1.0, c = 1.0;
  // Starts at 2 for even nu and 3 for odd, so k keeps the parity of nu. For nu = 5 only k = 3
  // runs, giving s = 1 + 2b/3; for nu = 2 or 3 nothing runs and s stays 1.
  for (int k = 2 + nu % 2; k <= nu - 2; k += 2) {
    c = c * b * (k - 1) / k;
    const double next = s + c;
    // Each factor b(k-1)/k is below 1, so the terms shrink and once one no longer changes the sum,
    // later ones cannot either.
    if (next == s) break;
    s = next;
  }
  if (nu % 2 == 0) return 0.5 + 0.5 * a * std::sqrt(b) * s;
  // With one degree of freedom the area is 0.5 + atan(t)/pi, so the algebraic term must vanish.
  if (nu == 1) s = 0.0;
  return 0.5 + (a * b * s + std::atan(a)) / pi;
}

double upper_t_area(double t, double nu, int& ierr) {
  static constexpr float kC[5][5] = {{0.09979441f, -0.581821f, 1.390993f, -1.222452f, 2.151185f},
                                     {0.04431742f, -0.2206018f, -0.03317253f, 5.679969f, -12.96519f},
                                     {0.009694901f, -0.1408854f, 1.88993f, -12.75532f, 25.77532f},
                                     {-9.187228e-05f, 0.03789901f, -1.280346f, 9.249528f, -19.08115f},
                                     {0.000579602f, -0.02763334f, 0.4517029f, -2.657697f, 5.127212f}};
  static constexpr float kD[5][2] = {{5.537409f, 11.42343f}, {5.166733f, 13.49862f}, {4.233736f, 14.3963f},
                                     {2.777816f, 16.46132f}, {0.5657187f, 21.83269f}};
  if (nu < 2.0) {
    ierr = 1;
    return -1.0;
  }
  // A nonzero code here is only a warning that nu is small: nu = 3.5 gives 3 and the area is still
  // computed.
  ierr = nu <= 4.0 ? static_cast<int>(nu) : 0;
  const double x = 1.0 / nu, tau = std::fabs(t);
  double P = 1.0, power = 1.0;
  for (int k = 0; k < 5; ++k) {
    const double ak = (kC[k][0] + x * (kC[k][1] + x * (kC[k][2] + x * (kC[k][3] + x * kC[k][4])))) /
                      (1.0 - kD[k][0] * x + kD[k][1] * x * x);
    power *= tau;
    P += ak * power;
  }
  const double Q = 0.5 * std::pow(P, -8.0);
  // Q is the tail beyond |t|, so a negative t takes the complement; t = 0 gives P = 1 and Q = 0.5.
  return static_cast<float>(t >= 0.0 ? Q : 1.0 - Q);
}

void lngamma(double z, double& result, int& ierr) {
  // Written as a negation so that NaN is refused too.
  if (!(z > 0.0)) {
    ierr = 1;
    return;
  }
  ierr = 0;
  const double n = std::floor(z);
  if (z == n && z <= 32.0) {
    double sum = 0.0;
    // Sums ln (n-1)!, so z = 5 gives ln 2 + ln 3 + ln 4 = ln 24, and z = 1 or 2 gives 0.
    for (int k = 2; k < static_cast<int>(n); ++k) sum += std::log(static_cast<double>(k));
    result = sum;
    return;
  }
  const double lnSqrtPi = 0.5 * std::log(3.141592653589793);
  if (z - n == 0.5 && z <= 32.0) {
    double sum = lnSqrtPi;
    for (int j = 0; j < static_cast<int>(n); ++j) sum += std::log(j + 0.5);
    result = sum;
    return;
  }
  static constexpr double c[6] = {76.18009172947146,     -86.50532032941678,    24.01409824083091,
                                  -1.231739572450155,    0.1208650973866179e-2, -0.5395239384953e-5};
  const double t = z + 5.5;
  double series = 1.000000000190015;
  for (int j = 0; j < 6; ++j) series += c[j] / (z + j + 1);
  result = (z + 0.5) * std::log(t) - t + std::log(2.5066282746310005 * series / z);
}

// Drops the error code: a z that is not positive returns 0, the same value as z = 1.
double lngamma(double z) {
  double r = 0.0;
  int ierr = 0;
  lngamma(z, r, ierr);
  return r;
}

double digamma(double z) {
  // the recurrence up to z >= 6, then the asymptotic series
  double r = 0.0;
  // Uses psi(z) = psi(z+1) - 1/z; z = 4.5 subtracts 1/4.5 and 1/5.5 and goes on with 6.5.
  for (; z < 6.0; z += 1.0) r -= 1.0 / z;
  const double f = 1.0 / (z * z);
  return r + std::log(z) - 0.5 / z -
         f * (1.0 / 12 - f * (1.0 / 120 - f * (1.0 / 252 - f * (1.0 / 240 - f * (1.0 / 132)))));
}

double trigamma(double z) {
  double r = 0.0;
  for (; z < 6.0; z += 1.0) r += 1.0 / (z * z);
  const double f = 1.0 / (z * z);
  return r + 1.0 / z + 0.5 * f +
         f / z * (1.0 / 6 - f * (1.0 / 30 - f * (1.0 / 42 - f * (1.0 / 30 - f * (5.0 / 66)))));
}

void fprob(int nu1, int nu2, double f, double& lower, double& upper, int& ierr) {
  ierr = 0;
  if (nu1 <= 0 || nu2 <= 0) {
    ierr = 1;
    return;
  }
  if (f < 0.0) {
    ierr = 2;
    return;
  }
  const double x = nu2 / (nu1 * f + nu2);
  // The ratio is taken at x = nu2/(nu1 f + nu2) with nu2/2 first, so its first result is the upper
  // tail; f = 0 gives x = 1 and upper = 1.
  engines::bratio(nu2 / 2.0, nu1 / 2.0, x, 1.0 - x, upper, lower, ierr);
}

void nccspr(int nu, double lambda, double x, double eps, double& density, int& ierr, double& p) {
  p = engines::chisnc(nu, lambda, x, eps, density, ierr);
}

double normal_chisq(double nu, double lambda, double x) { return engines::chinor(nu, lambda, x, Precision::Double); }

void chisqp(double nu, double lambda, double x, double eps, int& ierr, double& p) {
  p = engines::prnccs(nu, lambda, x, eps, ierr, Precision::Double);
}

void nonccs(double x, double nu, double p, int& ierr, double& lambda) {
  lambda = engines::csncp(x, nu, p, ierr, 26, Precision::Double);
}

}  // namespace designfit
