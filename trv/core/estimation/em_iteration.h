// One micro iteration of the EM estimation of a linear two-level model:
// GLS (or full-ML) gamma, empirical Bayes residuals and their dispersions,
// the log-likelihood and the M-step of Tau and sigma^2.
#pragma once

#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/fisher_scoring.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// State of the micro iterations of one pass.
struct IterationState {
  int t = 1;                          // iteration number
  double ll = 0.0;                    // LL
  double ll_prev = missing_value;     // LL_prev
  std::vector<double> tau_prev;       // Tau(t-1), r x r
  std::vector<double> tau_prev2;      // Tau(t-2)
  double s2_prev = 0.0, s2_prev2 = 0.0;
  bool extrapolated = false;          // this iteration runs on an extrapolated Tau
  std::vector<double> v_bar, d_bar;   // the last M-step's V_bar and D_bar (r x r)
  std::vector<double> pending_tau;    // Tau and s2 of the M-step, applied by apply_m_step
  double pending_s2 = 0.0;
};

// What one EM iteration needs besides the estimation state.
struct EmInputs {
  const ModelSpec& m;
  const TableLabels& labels;
  UnitPassData& pass;
  const std::vector<double>* level2_weights;  // null when unweighted
  bool weighted = false;
  double likelihood_constant = 0.0;
  std::vector<int> df;  // gamma degrees of freedom (first-iteration table)
};

enum class EmOutcome { done, undo_extrapolation };

// `em_iteration`: one iteration at st.tau and st.sigma_squared.  Updates
// gamma, gamma_cov, the EB residuals and posterior dispersions, the
// likelihood pair of `it`, and computes the M-step into it.pending_* (see
// apply_m_step).  A unit matrix that cannot be inverted on an extrapolated
// Tau gives undo_extrapolation; otherwise it is fatal code 14 after the
// printed Tau.  Fixed-effects failures are fatal code 12 ("Vtheta1").
EmOutcome em_iteration(Engine& e, const EmInputs& in, EstimationState& st, IterationState& it);

// The M-step computed by the last em_iteration: Tau (outside the
// population-average phase) and, unless `fixed_sigma2`, sigma^2; shifts the
// sigma^2 history.
void apply_m_step(const EmInputs& in, EstimationState& st, IterationState& it);

}  // namespace trv
