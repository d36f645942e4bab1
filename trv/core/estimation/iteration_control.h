// The micro-iteration loop of a linear pass: EM iterations with accelerated
// (restricted ML) or Fisher-scoring (full ML) steps, convergence, the
// iteration limit, the keyboard stop and the iteration report.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "estimation/em_iteration.h"

namespace trv {

// What the loop leaves for the statistics after it.
struct IterationResult {
  int iterations = 0;                 // last iteration run
  bool converged = false;
  bool tau_near_singular = false;     // the Newton steps towards the maximum did not settle
  int tau_rank = 0;                   // the rank of Tau: below r at a maximum where Tau is singular
  std::vector<double> reliabilities;  // r
  std::vector<double> tau_se;         // r x r standard errors of Tau (full ML), else empty
  double sigma_squared_se = 0.0;      // full ML with a successful information step
  std::vector<double> vc_covariance;  // full ML: c x c inverse information (Tau pairs, then s2), else empty
};

// Reliabilities of the OLS coefficients: the mean over the units with a
// usable (X'X_r)^-1 of Tau_kk / (s2 (X'X_r)^-1 + Tau)_kk, weighted by the unit
// weights when given.  <-- usable: the units used.
std::vector<double> ols_reliabilities(Engine& e, UnitPassData& pass, const double* tau, double sigma_squared,
                                      const std::vector<double>* weights, int& usable);

// The final-point test of a linear fit in the factor of Tau (`rank` its rank):
// what run_iterations uses for a weighted fit and where Tau is singular.  ""
// when the point passes, else the reason.
std::string linear_final_point_failure(Engine& e, const EmInputs& in, const EstimationState& st, int rank);

// `run_iterations`: iterations 1 .. `max_iterations` from the starting
// values; writes the likelihood lines, the closing iteration block and the
// reliabilities.  st.log_likelihood is the final LL.
IterationResult run_iterations(Engine& e, ModelSpec& m, const EmInputs& in, EstimationState& st);

}  // namespace trv
