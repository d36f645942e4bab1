// Correlations of the residuals of two variables regressed on the fixed variables, estimated
// by maximum likelihood over the stored cases, and the standard error of an ordinal pair's
// estimate from the expected information of all its parameters.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace galvir {

// The stored cases and the columns of the fixed variables (zero-based).
struct FixedCases {
  std::span<const double> cases;
  int rowLength = 0;
  int m = 0;
  std::vector<int> x;
};

// One variable of a pair: its column, its categories (0: continuous) with the thresholds, its
// slopes on the fixed variables and, for a continuous one, its standard deviation.
struct ResidualVariable {
  int column = 0;
  int k = 0;
  std::vector<double> tau;
  std::vector<double> beta;
  double sigma = 1.0;
};

// ooxf (two ordinal variables) and ocxf (ordinal o, continuous c): l = -sum ln pi and
// g = dl/drho.
void ooxf(const FixedCases& d, const ResidualVariable& v1, const ResidualVariable& v2, double rho, double& l,
          double& g);
void ocxf(const FixedCases& d, const ResidualVariable& o, const ResidualVariable& c, double rho, double& l,
          double& g);

struct ConditionalCorrelation {
  double rho = 0.0;
  double element = 0.0;  // rho + beta_1' Sxx beta_2
  int status = 0;        // 0, 101 no convergence, 102 ran to +1, 103 ran to -1
};

// mfrho: the bracketed search in rho (the ordinal variable first in a mixed pair); sxx the
// packed covariance matrix of the fixed variables. A pair of one variable has rho 1. A trace,
// when given, receives the heading and one line per pass (pass, rho, -ln L, derivative).
ConditionalCorrelation mfrho(const FixedCases& d, const ResidualVariable& v1, const ResidualVariable& v2,
                             bool same, std::span<const double> sxx,
                             const std::function<void(const std::string&)>& trace = {});

// flinfo: the standard error of rho of two ordinal variables (0 when the information matrix
// cannot be inverted).
double flinfo(const FixedCases& d, const ResidualVariable& v1, const ResidualVariable& v2, double rho);

// trfd: the cases transformed for the conditional asymptotic covariance matrix. Each ordinal
// variable's value becomes eta - (A t)_v, t the case's generalised residuals of the probit
// regressions (0 for continuous variables) and A = L1 L2^-1 with L1 L1' = r (the packed
// conditional correlations of vars) and L2 L2' the residuals' cross-products over n - 1; the
// other values are kept. Returns 1 when either matrix cannot be factored.
int trfd(const FixedCases& d, const std::vector<ResidualVariable>& vars, std::span<const double> r, double n,
         std::vector<double>& scores);

}  // namespace galvir
