// Least-squares estimation of one regression equation from a packed moment or covariance
// matrix: ordinary least squares, or two-stage least squares when instruments are given.
// Both engines call it; their printing and messages stay with them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engines {

// What differs between the engines and between the matrix types.
struct RegressionOptions {
  // The matrix is centred (a covariance or correlation type): the intercept is estimated
  // from the means and put first among the coefficients.
  bool intercept = true;
  // Uncentred moments (the intercept is a regressor, if wanted): the fit measures use
  // (s - m_i m_j) N/(N - 1) for every element, and the standard errors divide by N/(N - 1).
  bool momentsToCovariances = false;
  // Degrees of freedom of the error variance: N - nind - dfOffset.
  int dfOffset = 1;
};

struct RegressionResult {
  enum Status { Good, Singular };
  Status status = Good;
  // Singular: the one-based variables of the matrix that could not be inverted.
  std::vector<int> singular;
  // The coefficients (intercept first when estimated), their standard errors and t-values
  // (0 where the standard error is 0).
  std::vector<double> b, se, t;
  double rsq = 0.0;
  double sigma2 = 0.0;  // the variance quantity of the standard errors
  double errorVariance = 0.0;  // (1 - R2) s_yy
  bool noDegreesOfFreedom = false;  // N - nind - dfOffset <= 0: no standard errors
};

// regrsub core: y regressed on the variables x (instruments z; empty: ordinary least squares).
// s packed symmetric (one-based variables), means m, N the total weight of the cases.
RegressionResult regressEquation(std::span<const double> s, std::span<const double> m, double n, int y,
                                 std::span<const int> x, std::span<const int> z,
                                 const RegressionOptions& opt);

// The warning lines of a matrix that could not be inverted: the heading, then the names ten
// to a line, each as a blank, the name and a blank.
std::vector<std::string> singularWarning(std::string_view heading, const std::vector<std::string>& names);

// instvar: " Instrumental Variables:" and the names (leading blanks removed, each followed by
// a blank) from column 26; a name that would pass column 80 starts a new line at column 25.
std::vector<std::string> instvar(const std::vector<std::string>& names);

}  // namespace engines
