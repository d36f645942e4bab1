// Maximum likelihood of a two-level Bernoulli model under the sixth- and
// eighth-order Laplace approximations of the units' marginal likelihoods:
// scoring steps in (gamma, Tau) from the PQL estimates, the modes of the
// random effects renewed by one Newton step per pass over the units.
//
// The likelihoods here subtract st.likelihood_constant, which the stages set
// to 0: the printed deviance is -2 log L of the Bernoulli or count data.
#pragma once

#include <vector>

#include "estimation/macro.h"

namespace trv {

// The order-6 correction factor of one unit from its case quantities:
// F = 1 + (5/24) a' Cinv a - sum of (b4 s^2 / 8 + b6 s^3 / 48), with the
// case derivatives b3, b4, b6 of the logistic cumulant at mu, s_i = z_i' Cinv z_i.
// --> n cases, r, mu (n), z (n x r), cinv (r x r)
double laplace6_factor(int n, int r, const double* mu, const double* z, const double* cinv);

// `laplace6_iteration`: one sixth-order step (final 1: no step, the results
// block at the current estimates; 2: a finishing step, none where the point's
// Newton step is within settled_distance_se standard errors and passes its
// test: then the results block at the current estimates with the likelihood
// of their settled modes, and the damping off).  0 done (also when the damping limits end
// the call without a step), 1 a matrix could not be inverted, 2 no acceptable
// Tau after 6 halvings, 3 the mode passes did not settle, 4 the likelihood
// after the step cannot be right (st.laplace_fault says why).
// <-> likelihood: the last accepted Laplace log-likelihood.
int laplace6_iteration(MacroPassContext& c, EstimationState& st, int final, double& likelihood);

// `laplace6_likelihood`: the sixth-order log-likelihood at the current
// estimates (the modes are renewed until they settle).  false when C of a
// unit cannot be inverted or the modes do not settle.
bool laplace6_likelihood(MacroPassContext& c, EstimationState& st, double& likelihood);

// `laplace8_iteration`: one eighth-order step; 1 step made, 0 no step (the
// stage ends with the estimates it has), 2 no step because the likelihood fell
// from the previous step's at a point that passes its test (the rounding of the
// modes' likelihood: the stage ends at the estimates reached, their results block
// printed), 3 no step because it fell at a point that fails its test (the last
// step went too far: st.previous_gamma and st.previous_tau hold where it started,
// the likelihood is left as it was), -1 the
// likelihood at the estimates the step would start from cannot be right
// (st.laplace_fault says why).
// <-> likelihood: in, that of the previous step (NaN: none); out, the
// eighth-order log-likelihood at the estimates the step started from.
int laplace8_iteration(MacroPassContext& c, EstimationState& st, double& likelihood);

// The results block of a Laplace-6 (`order` 6), Laplace-8 (8) or EM-Laplace stage (`em_order` > 0,
// its order) at the maximum without random effects that st holds (hold_zero_tau): the stage's
// heading with `counter`, the boundary statement, Tau, the likelihood lines and the fixed effects
// with the standard errors of the records' information (the likelihood's curvature there).
void print_zero_tau_stage_results(MacroPassContext& c, const EstimationState& st, int order, int em_order, int counter,
                                  double likelihood);

// `em_laplace_iteration`: one EM-Laplace iteration of order 1 or 2 (a
// higher order runs as 2): the posterior modes and the Laplace terms of
// every unit, Tau from the posterior moments (order 2: corrected by the
// second-order terms), one scoring step of gamma with the fitted means, and
// the results block.  1 done, 0 failed (the message is on the report, or
// the reason in st.laplace_fault: a likelihood that is not finite, or
// positive for a Bernoulli outcome).  A fall of the likelihood is no fault:
// the iterations are no ascent method for the approximate likelihood, whose
// maximum their fixed point is not.  Order 2 leaves the corrected posterior
// means in st.em_corrected_modes.
// --> likelihood: out, the sum of the units' Laplace log-likelihoods less K.
int em_laplace_iteration(MacroPassContext& c, EstimationState& st, double& likelihood);

// `em_laplace_iteration_intercept`: one EM-Laplace iteration of order 3 to
// 6 (a higher order runs as 6) of a model whose only random effect is the
// intercept: the corrections of the mean, the variance and the fitted means
// of each unit are those of the single-intercept terms; then the diagnostic
// statistics of the last mode pass.  1 done, 0 failed; likelihood and the
// failures as for `em_laplace_iteration`.
int em_laplace_iteration_intercept(MacroPassContext& c, EstimationState& st, double& likelihood);

// The Laplace series of one unit with a single random intercept: with x ~
// N(0, v) and R(x) = sum over k >= 3 of kappa_k x^k / k! (kappa_k the k-th
// derivative of the unit's negative log posterior at the mode), the moments
// m_p = E[x^p exp(-R(x))], p = 0 .. 2 (order - 1), keeping the terms up to
// order `order` - 1 (x^p counts p/2, kappa_k x^k counts k/2 - 1).  m_0 is
// the correction factor F, m_1 the mean shift M, m_2 the variance term T.
// --> kappa: values at k = 0 .. 2 order (entries below 3 are not used).
std::vector<double> laplace_series_moments(int order, const std::vector<double>& kappa, double v);

// The derivatives b_1 .. b_K of the logistic mean with respect to eta at mu
// (b_1 = mu, b_2 = mu (1 - mu), b_k the (k-1)-th derivative), into b[1..K];
// K at most 16.
void logistic_mean_derivatives(double mu, int K, double* b);

// `laplace_intercept_terms`: the single-intercept terms of one unit, orders
// 2 to `order` (an order above 6 is 6), from the Laplace series of its
// cumulant derivatives (a count outcome: every derivative is the sum of the
// fitted counts, so the terms are polynomials in a = s v and v).
// F (factor), M (mean shift), T (second moment about the mode, before the
// division by F), phi (count outcome: the multiple of the fitted means),
// and the corrected fitted mean of each case, the sum over p of the p-th
// derivative of the mean times m_p / (p! F), into mu_star (n values).
// --> n cases with fitted means mu at the mode (a count outcome: without
// the exposure, given by `exposure` or null), v the posterior variance.
struct InterceptTerms {
  double F = 1.0, M = 0.0, T = 0.0, phi = 1.0;
};
InterceptTerms laplace_intercept_terms(int order, bool bernoulli, int n, const double* mu, const double* exposure,
                                       double v, double* mu_star);

}  // namespace trv
