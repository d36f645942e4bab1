// Residuals and fitted moments of a group (out, pass 0): the fitted covariance matrix and
// means, the fitted and standardized residuals with their summaries and Q-plot, the standard
// errors of the result files and the non-centrality of a model with randomized relative
// error (noncen). What follows the modification indices (out, pass 1): the covariance and
// correlation matrices of the estimates, the EC file and the covariances of observed and
// latent variables.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace korvel {

// One group's moments as the standardized residuals need them. Moments: the p(p+1)/2
// variances and covariances in packed order, then, with means, the p means.
struct ResidualModel {
  int p = 0;
  bool means = false;
  int ma = 0;                           // analysed-matrix code (3: correlations)
  int method = 0;                       // IME
  std::span<const double> residuals;    // s - sigma over the moments
  std::span<const double> sigma;        // packed p x p matrix the normal-theory variances are
                                        // formed from (Sigma-hat, S for GLS)
  std::span<const double> asym;         // weight matrix followed by the variances of the sample
                                        // moments; empty when none is attached
  int idiw = 0;                         // offset of the variances inside asym (the size of the
                                        // packed weight matrix; 0 when only variances are held)
  std::span<const double> delta;        // moments x q derivatives, by rows
  std::span<const double> v;            // packed covariance matrix of the estimates (order >= q)
  int q = 0;                            // independent parameters
  double share = 1.0;                   // the group's share of the sample
  double nprime = 1.0;                  // the chi-square multiplier n'
};

// The standardized residuals over the moments: the residual divided by the square root of
// its variance (gamma / share - delta' V delta) / n'; 0 where that variance is 1e-10 or less,
// and on the diagonal with correlations. gamma, the variance of the sample moment, comes from
// asym when it holds one for the moment, else from the normal-theory form at sigma.
std::vector<double> standardizedResiduals(const ResidualModel& m);

// What the non-centrality of a randomized relative error needs (covariance moments only).
struct NoncenInput {
  int p = 0;
  int ma = 0;
  int method = 0;
  std::span<const double> source;       // WLS / DWLS weights (see we), empty otherwise
  std::span<const double> s;            // packed sample moments
  std::span<const double> sigmaInverse; // packed inverse of the fitted moments
  std::span<const double> delta;        // moments x q derivatives, by rows
  std::span<const double> v;            // packed covariance matrix of the estimates
  int q = 0;
  double nobs = 0.0;                    // the chi-square multiplier
  double error = 0.0;                   // maximum relative error in percent
};

// The expected non-centrality when every population moment is off by an independent
// relative error drawn uniformly from (-e, e).
double noncentrality(const NoncenInput& in);

// noncen: prints the non-centrality and the relative error.
void noncen(State& st, std::string& line, const NoncenInput& in);

// What the output phase hands to a residual pass of the current group.
struct ResidualPass {
  int pass = 0;                         // 0 or 1
  bool covariance = false;              // the covariance matrix of the estimates is available
  double nprime = 1.0;
  std::span<const double> delta;        // the group's moment derivatives (moments x q)
  int q = 0;
  double pvalueC1 = 1.0;
  int status = 0;                       // estimation status (matrix files)
  bool lastGroup = true;
};

// out: residual pass 0 or 1 of the current group (the slots as move left them, the moments as
// sigma left them).
void out(State& st, std::string& line, const ResidualPass& in, std::string& nameBuffer);

// The standard error of free parameter k for the result files: sqrt(V_kk / n'), or 1.0 when
// V_kk is not positive.
double resultStandardError(std::span<const double> v, int k, double nprime);

}  // namespace korvel
