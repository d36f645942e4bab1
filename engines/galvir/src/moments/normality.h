// Tests of normality of continuous variables: D'Agostino's univariate skewness and kurtosis
// tests and Mardia's multivariate skewness and kurtosis, with the report table of the latter.
#pragma once

#include <span>

#include "state.h"

namespace galvir {

// Univariate tests of one variable: z-scores of skewness and kurtosis, their two-sided
// p-values, and the omnibus chi-square (2 degrees of freedom) with its p-value.
struct UnivariateNormality {
  double zSkew = 0.0, pSkew = 1.0;
  double zKurt = 0.0, pKurt = 1.0;
  double chi2 = 0.0, pChi2 = 1.0;
};

// dagost: D'Agostino's tests from the sums of one variable.
//   n   -->  total weight of the cases
//   ss  -->  sum of w d^2 (d the deviation from the mean)
//   m3  -->  sum of w d^3
//   m4  -->  sum of w d^4
// The kurtosis z-score is the standardised b2 itself for n >= 1000, else the Anscombe-Glynn
// transform. Meaningful for n >= 9 and ss > 0 (the caller tests n and m2).
UnivariateNormality dagost(double n, double ss, double m3, double m4);

// Mardia's tests of multivariate normality.
struct MultivariateNormality {
  bool computed = false;            // false: the covariance matrix could not be inverted
  double b1 = 0.0, z1 = 0.0, p1 = 1.0;
  double b2 = 0.0, z2 = 0.0, p2 = 1.0;
  double chi2 = 0.0, pChi2 = 1.0;
  double relativeKurtosis = 0.0;    // b2 / (p(p+2))
};

// mardia: multivariate skewness b1 and kurtosis b2 of the taking-part variables, their
// z-scores and the combined chi-square.
//   p      -->  number of taking-part variables (>= 1)
//   flags  -->  one per analysed variable; 0 = takes part (the first p such variables are used)
//   n      -->  number of cases
//   width  -->  values per stored case
//   cases  -->  the stored cases, case after case, width values each (n * width values)
//   sinv   <--  packed p x p inverse of the covariance matrix (divisor n); p(p+1)/2 values
//   means  -->  one per analysed variable
MultivariateNormality mardia(int p, std::span<const int> flags, int n, int width,
                             std::span<const double> cases, std::span<double> sinv,
                             std::span<const double> means);

// mulnor: `mardia` and its table in the report (or the line saying the covariance matrix is
// not positive definite). Arguments as for `mardia`; nothing happens for p < 1.
void mulnor(State& st, int p, std::span<const int> flags, int n, int width, std::span<const double> cases,
            std::span<double> sinv, std::span<const double> means);

}  // namespace galvir
