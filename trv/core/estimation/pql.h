// Penalized quasi-likelihood steps of nonlinear outcomes: between two passes
// of the driver each case's linear predictor, mean, weight and working
// outcome are recomputed from the current estimates, and the unit data are
// rewritten for the next macro iteration.
#pragma once

#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/unit_data.h"
#include "model/model_spec.h"

namespace trv {

// c^2 of the population-average logit: (16 sqrt 3 / (15 pi))^2.
constexpr double popavg_logit_c2 = 0.3458429735;

// What `pql_step` needs besides the model and the estimation state.
struct PqlInputs {
  int fixed_count = 0;                         // level-1 coefficients without a random effect
  const std::vector<double>* trials = nullptr;  // per-case trials or exposure (N), or none
};

// `pql_step` (Bernoulli, binomial, Poisson): rewrites the unit data named
// `temp_name_1` as weight, outcome, working outcome and predictors.  The first
// step of a run (`nonlin_setup_pass`) starts from the linear fitted values,
// checks the outcome's range and switches the level-1 layout to
// "NONLINWT", outcome, "Z" and the predictors.  Sets st.pql_likelihood (r = 0),
// previous gamma and Tau, and the PQL level-1 variance.
void pql_step(Engine& e, ModelSpec& m, UnitData& d, EstimationState& st, const PqlInputs& in);

// The log-likelihood term of one case of a model without random effects.
// kind: `nonlin_type` (1 Bernoulli/binomial, 2 Poisson); m: trials or exposure
// (0 when none); mu: the case's mean per trial or per unit of exposure.
double pql_case_loglik(int kind, double y, double m, double mu);

// `pql_step_categorical` (multinomial, ordinal): rewrites the category case
// records with the new linear predictors, probabilities and working outcomes.
// r, P, g: random effects, coefficients over the K equations, fixed effects.
void pql_step_categorical(Engine& e, ModelSpec& m, UnitData& d, EstimationState& st, int r, int P, int g,
                          const std::vector<int>& random_positions);

// `multinomial_weights`: the K x K level-1 matrix of one case from its K
// probabilities: diag(p) - p p' (multinomial), or 1 / ((1 - p_k) p_l) for
// k <= l (ordinal, cumulative p; the covariance of the working outcomes).
void multinomial_weights(bool ordinal, int K, const double* p, double* w);

// `multinomial_design`: the K x P block-diagonal design of an unordered
// outcome; equation k has `counts`[k] coefficients.  With 0 < r < P also the
// K x r random design Z.
void multinomial_design(const ModelSpec& m, int r, int P, int K, const double* x, const std::vector<int>& counts,
                        double* X, double* Z);

// `ordinal_design`: the predictor columns of the K x P design of an ordinal
// outcome (the intercept and threshold columns are set once by
// `ordinal_fixed_columns`), and of Z when 0 < r < P.
void ordinal_design(const ModelSpec& m, int r, int P, int K, const double* x, double* X, double* Z);

// The intercept and threshold entries of an ordinal design (X: K x P, Z: K x r
// when 0 < r < P); every other entry is set to 0.
void ordinal_fixed_columns(const ModelSpec& m, int r, int P, int K, double* X, double* Z);

// Coefficients of each of the K equations of an unordered outcome.
std::vector<int> equation_coefficient_counts(const ModelSpec& m);

}  // namespace trv
