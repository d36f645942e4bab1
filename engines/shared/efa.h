// Exploratory factor analysis and principal components of a packed covariance or correlation
// matrix, as both engines run it: the decision table for the number of factors, maximum-
// likelihood or MINRES extraction, varimax and promax rotations, and the component tables.
// The engines differ only in the options below and in the callbacks they supply.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/final_point.h"
#include "shared/kernels.h"

namespace engines {

struct EfaOptions {
  int p = 0;
  int mnN = 0;              // sample-size field of /MN/ (galvir27 N, korvel87 N + 1)
  int matrixKind = 0;       // 3 and 5: a correlation matrix that is never rescaled
  int wide = 0;             // 1: six matrix columns per block
  int nd = 2;               // decimals of the printed matrices (1..9 replace the default 2)
  bool korvel = false;      // korvel87 titles and its chi-square (N - 1) F
  bool minres = false;      // MINRES extraction instead of maximum likelihood
  bool ordinal = false;     // ordinal full-information extraction (galvir27)
  int subsample = 0;        // above 1: the non-convergence text names the sample
  int iterations = 30;      // limit of the maximum-likelihood iterations
  std::span<const std::string> labels;  // p variable labels of 8 characters
  LineSink report;
  // Prints a packed k x k matrix under a title with the given row and column labels.
  std::function<void(int k, std::span<const double> a, std::string_view title,
                     const std::vector<std::string>& labels)> printPacked;
  // Writes the system file of a solution (mode 1 one factor, 2 components).
  std::function<void(int k, std::span<const double> lambda, std::span<const double> phi,
                     std::span<const double> v, int mode)> systemFile;
  // Runs the ordinal extraction: nf in/out, loadings <-- p x nf. Returns false when the
  // analysis ends (its messages printed by the callback).
  std::function<bool(int& nf, std::vector<double>& loadings)> ordinalFit;
  // Called after the non-convergence message with the number of factors.
  std::function<void(int k)> failed;
  // When given, a maximum-likelihood solution is tested as a final point before it is printed
  // (the uniquenesses, held at their lower bound where they rest on it): where the criterion
  // stops short of a solution the iterations go on to their limit; a point still no solution
  // there prints a W_A_R_N_I_N_G line with the reason before the estimates, and this is called
  // with the reason. The fits of the decision table are tested the same way; the reason of each
  // that is no solution names its number of factors and is printed before the table. Given, a
  // fit is also started with each uniqueness in turn on its bound, and a lower minimum found so
  // is the solution.
  std::function<void(std::string_view reason)> finalPointFailed;
};

// The final point of a maximum-likelihood solution of k factors of the packed correlation matrix
// s with uniquenesses psi (floor: their lower bound; n the sample size): the uniquenesses as
// the parameters of the fit function concentrated over the loadings, its gradient and its
// information (N - 1)/2 times the Hessian, numerical in the analytic gradient.
FinalPoint mlFactorFinalPoint(std::span<const double> s, int p, int k, std::span<const double> psi, double floor, int n,
                              std::span<const std::string> labels);

// chisqu: chi-square of a k-factor maximum-likelihood solution with fit value f, B the
// multiplier N - 1 - (2p + 5)/6 on the /MN/ sample-size field.
double chisqu(int mnN, int p, int k, double f);

// efapsub: one principal component analysis (nc != 0; -1 all p) or one factor analysis
// (nf > 0 that many factors, nf = 0 the decision table, which returns its choice in nf).
// s is restored on return. Returns 0, or 1 when the analysis ended without a solution.
int efapsub(std::span<double> s, int& nf, int nc, const EfaOptions& o);

// refreg: the reference-variables solution of k factors from the fitted matrix sigma (packed
// p x p): every variable that is not a reference variable (ref, k variable numbers) regressed on
// the reference variables by two-stage least squares, the other non-reference variables as
// instruments; then the factor correlations and unique variances of that solution.
//   lambda  <--  2 p k values: the p x k loadings (reference rows 1 and 0), then their errors
//   phi     <--  packed k x k factor correlations;  psi <-- p unique variances
//   n        -->  sample size
// Returns the number of regressions whose matrices were not positive definite (each warned
// about through report, with the names of the variables involved).
int refreg(int p, int k, std::span<const int> ref, std::span<const double> sigma,
           std::vector<double>& lambda, std::vector<double>& phi, std::vector<double>& psi, double n,
           std::span<const std::string> labels, const LineSink& report);

// wrtmsfp: the system file of a solution as a byte stream (612 header bytes, 60 bytes per
// parameter group, 4 p bytes of variable numbers). Modes as in EfaOptions::systemFile:
// 1 one factor (factor matrix identity), 0 the factor correlations phi (packed), 2 components
// (v the eigenvalues on the diagonals of the factor and unique-variance groups).
std::vector<char> wrtmsfp(int p, int n, int k, std::span<const double> lambda,
                          std::span<const double> phi, std::span<const double> v, int mode);

}  // namespace engines
