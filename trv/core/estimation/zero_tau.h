// The maximum of a Bernoulli or Poisson model on the boundary Tau = 0 of its
// parameter space: the model without its random effects (a logistic or
// Poisson regression), where the Laplace, EM-Laplace and quadrature
// likelihoods all are that of the records alone, and the slope of those
// likelihoods from there into the parameter space.  To first order in Tau
// every one of them rises from 0 by tr(G Tau), G = 1/2 sum over the units of
// (s_j s_j' - Z_j'W_j Z_j), s_j = Z_j'(y_j - mu_j): Tau = 0 is their maximum
// where G has no positive eigenvalue.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "estimation/macro.h"

namespace trv {

// One level-2 unit's records: outcomes, the fixed-effect design (n x g, by
// rows), the random-effect design (n x r) and the exposures (n, or null).
struct StageUnit {
  int n = 0;
  const double* y = nullptr;
  const double* A = nullptr;
  const double* Z = nullptr;
  const double* exposure = nullptr;
};
// Visits every unit of the data in order.
using UnitSweep = std::function<void(const std::function<void(const StageUnit&)>&)>;

struct ZeroTauFit {
  std::vector<double> gamma;       // g: the maximum of the records' likelihood
  std::vector<double> covariance;  // g x g: the inverse of its information A'WA
  std::vector<double> tau_slope;   // r x r: G, the derivative of the likelihood in Tau at 0
  std::vector<double> information_scale;  // r: the sum over the units of Z'WZ's diagonal
  std::vector<double> tau_information;    // r: 1/2 the sum over the units of the squares of that diagonal
  std::vector<double> score, information;  // g, g x g: the gradient and A'WA at gamma
  double loglik = 0.0;             // of the records, with every constant (log y!, y log m)
  int steps = 0;                   // Newton steps taken
  bool rises = false;              // G has an eigenvalue beyond the rounding of its sums
  std::string fault;               // why the maximum cannot be had ("" when it can)
};

// The maximum in gamma of the records' likelihood (logit link for Bernoulli
// outcomes, log link with the exposure in the mean for counts), by Newton steps
// from `start` (halved where the likelihood falls) until a step is below 1e-10
// of every standard error, and G there.  false (out.fault says why) where the
// information is singular or the steps do not settle within 100 (separated data).
bool fit_without_random_effects(int g, int r, bool bernoulli, const UnitSweep& sweep, const std::vector<double>& start,
                                ZeroTauFit& out);

// The units of the current work file of a binary/count run as the stages read them.
UnitSweep work_file_units(MacroPassContext& c);

// The model without random effects from st.gamma on the stage's data.
bool stage_zero_tau_fit(MacroPassContext& c, const EstimationState& st, ZeroTauFit& out);

// Whether every element of Tau is 0 (the quasi-likelihood fit held it there).
bool tau_all_zero(const EstimationState& st, int r);

// st at that maximum: gamma and its covariance, Tau and the modes 0, no information of Tau.
void hold_zero_tau(EstimationState& st, const ZeroTauFit& fit, int r);

// st a little way inside from Tau = 0 where the likelihood rises from there: gamma the
// records' maximum, the modes 0, Tau diagonal, each variance where the rise of the likelihood
// along it alone would end (its slope G_kk over its information at 0, 1/2 the sum of the units'
// squared (Z'WZ)_kk), at most a hundredth of the variance a unit's own records give it and at
// least a millionth of that.
void start_inside_zero_tau(EstimationState& st, const ZeroTauFit& fit, int r, int units);

// "Tau is singular: the maximum lies on the boundary ... rank 0 of r (its variance 0) ...".
void print_zero_tau_statement(Engine& e, int r);
// The same of a Tau (r x r) of rank k: "(a correlation of 1 or -1)", or "(a variance 0)" where a
// variance is below 1e-10 of the largest.
void print_singular_tau_statement(Engine& e, int r, int rank, const std::vector<double>& tau);

// The final-point test of that maximum (the gammas' gradient and information there): "" when it
// passes.
std::string zero_tau_point_failure(const ZeroTauFit& fit);

}  // namespace trv
