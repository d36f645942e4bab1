// Heterogeneous level-1 variance: sigma_i^2 = exp(alpha' C_i) with C_i = (1,
// the record's HETEROL1VAR values).  Between two passes of the driver the
// record variances are renewed from the residual moments of the last fit;
// every pass then weights each case by 1/sigma_i with sigma^2 fixed at 1.
#pragma once

#include <vector>

#include "estimation/macro.h"

namespace trv {

// What the updates keep for the run.
struct Hetl1State {
  int k1 = 0;                          // K + 1 variance parameters
  std::vector<double> alpha;           // K + 1
  std::vector<double> previous_alpha;  // K + 1
  std::vector<double> h;               // (K+1) x (K+1): sum of C_i C_i'
  std::vector<double> h_inverse;
  std::vector<double> design;          // N x (K+1): C_i in record order
  std::vector<double> variances;       // N record variances sigma_i^2
  std::vector<double> moments;         // N residual moments d_i of the last update
  NameList names;                      // the intercept, then the HETEROL1VAR variables
  bool first = true;                   // the next update is the first
  bool prepared = false;               // names, C_i, H and the start of alpha are set
  bool cap_noted = false;              // the report has said that the scoring stopped at its cap
  double last_change = -1.0;           // the largest change of alpha in the last update (-1: none yet)
  double to_come = 1e300;              // the change of alpha still to come after it (by the rate of the changes)
};

// The quantities of the first update: the names, C_i of every record and
// their sum of C_i C_i', alpha = (ln sigma^2, 0, ..., 0) and every record
// variance sigma^2.  Does nothing once done.
void hetl1_prepare(MacroPassContext& c, EstimationState& st, Hetl1State& h);

// `hetl1c`: one update of alpha and of the record variances from the
// estimates of the pass (gamma, the modes u_j and the M_j of unit store c),
// then scoring steps of alpha with the moments held until alpha settles
// (at most 1000 steps: a criterion below 1e-8 is never met).
// A singular sum of C_i C_i' ends the run ("Unable to compute inv[H] for
// hetl1sig2").  After the first update `fixed_sigma2` is 1.0.
void hetl1c(MacroPassContext& c, EstimationState& st, Hetl1State& h);

// true when the change of alpha still to come, the last update's largest
// change times rate / (1 - rate) with the rate at which the updates' changes
// shrink, is below a tenth of the last printed digit of alpha (or the last
// change is within the rounding).
bool alpha_settled(const Hetl1State& h);

// `alpha_converged`: true when no alpha_k (with a previous value not 0)
// moved by more than `stop_macro` relative to it (|change| <= 1e-8 counts as 1e-8).
bool alpha_converged(const std::vector<double>& alpha, const std::vector<double>& previous, double stop_macro);

// `hetl1_standard_errors`: the information of (Tau, alpha) at the final
// estimates (before the first update: at the homogeneous fit and the start
// of alpha), the "Model for level-1 variance" table; returns the r x r
// standard errors of Tau (-1e36 where the variance is not positive).
std::vector<double> hetl1_standard_errors(MacroPassContext& c, EstimationState& st, Hetl1State& h);

// The sum of ln sigma_i^2 over the records: the scale term of the
// likelihood of the weighted data.
double hetl1_log_variance_sum(const Hetl1State& h);

}  // namespace trv
