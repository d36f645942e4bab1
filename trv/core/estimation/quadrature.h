// Maximum likelihood of a two-level Bernoulli (logit) or Poisson (log)
// model by adaptive Gauss-Hermite quadrature of each unit's random effects:
// the product rule of `agq_points` nodes per random effect, centred at the
// unit's posterior mode and scaled by the curvature there.  Newton steps in
// (gamma, Tau) on numerical derivatives of the log-likelihood maximise it
// from the estimates of the stage before; the information at the maximum
// gives the standard errors.  The log-likelihood is that of the data, with
// no constant left out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/engine.h"
#include "estimation/macro.h"

namespace trv {

// `gauher`: the n-point Gauss-Hermite rule for the weight e^(-x^2): nodes x
// in decreasing order (a middle node of odd n is stored as -0.0) and
// symmetric weights w.  Returns 1 when every root converged; otherwise the
// report gets "Too many iterations in gauher!" and the result is 0 (x and w
// are then incomplete).
int gauher(Engine& e, int n, double* x, double* w);

// The units of a quadrature fit, held in memory, and the rule.
struct AgqUnits {
  int r = 0, g = 0, J = 0, points = 0;
  bool bernoulli = true;
  std::vector<long> first;        // J + 1: first case of each unit, then N
  std::vector<double> y;          // N outcomes
  std::vector<double> A;          // N x g: fixed-effect design
  std::vector<double> Z;          // N x r: random-effect design
  std::vector<double> exposure;   // N (Poisson), or empty
  std::vector<double> nodes, weights;
  std::vector<double> modes;      // J x r: standardized modes of the last evaluation
  // A Tau held at a lower rank k (agq_hold_rank): Tau = L L', L the pivoted Cholesky factor whose
  // column c has its pivot in row pivots[c]; theta holds its cells (row, column) after the gammas
  // in place of Tau's lower triangle.  Empty: Tau free.
  std::vector<int> pivots;
  std::vector<std::pair<int, int>> cells;
  // g: the gammas' standard errors in the stage before, the scale of their difference steps (empty,
  // or an element not positive: max(1, |gamma|) instead)
  std::vector<double> gamma_scale;
  // Filled by the first evaluation: ln w_k + x_k^2 of each node, and each
  // unit's outcome terms that no parameter changes.
  std::vector<double> node_terms;
  std::vector<double> unit_constant;
};

// The bytes the quadrature stage holds for N records in J units with g fixed
// and r random effects: per record its outcome, exposure and design rows;
// per unit its first record and mode.
double agq_memory_need(long N, long J, int g, int r);

// The physical memory of the machine in bytes (0 when unknown).
double installed_memory();

// Empty when the quadrature's data fit in `available` bytes (or it is 0);
// else the refusal with the sizes it would need.
std::string agq_memory_refusal(long N, long J, int g, int r, double available);

// Reads the units of the current work file for the model of `c`; false
// when the rule cannot be computed (the report says so).
bool agq_read_units(MacroPassContext& c, const EstimationState& st, AgqUnits& q);

// The quadrature log-likelihood at theta = (gamma, the lower triangle of
// Tau row by row).  false when Tau is not positive definite, a unit's mode
// cannot be found or a value is not finite.  b: when given, the modes of
// the random effects (J x r).
bool agq_log_likelihood(AgqUnits& q, const std::vector<double>& theta, double& loglik,
                        std::vector<double>* b = nullptr);

// `agq_iteration`: one Newton step of the quadrature stage from st.gamma
// and st.tau, which it replaces (the values before the step go to
// st.previous_gamma and st.previous_tau).  1 a step was made, 0 the
// estimates have converged (the last, negligible step is made), -1 no step
// could raise the likelihood or a likelihood could not be computed
// (st.laplace_fault says why).  likelihood: the log-likelihood after the step.
// With Tau held at a lower rank the steps move the gammas and the cells of its factor.
int agq_iteration(AgqUnits& q, EstimationState& st, double& likelihood);

// The variance a unit's own records give the random effect v'b (v r values): the number of units
// over the sum of w (z'v)^2 over the records at `gamma` (1 where that sum is 0).
double agq_direction_variance(const AgqUnits& q, const std::vector<double>& gamma, const double* v);

// Holds Tau at rank `rank` at most (Tau = 0 needs no quadrature): the pivoted factor of st.tau,
// the largest variance first, truncated there; its rank (fewer columns where the remaining
// variances are 0).  agq_free_rank lets Tau go again.
int agq_hold_rank(AgqUnits& q, const EstimationState& st, int rank);
void agq_free_rank(AgqUnits& q);

// The parameters of the steps at st: the gammas, then Tau's lower triangle by rows or, held at a
// lower rank, the cells of its factor.
std::vector<double> agq_theta(const AgqUnits& q, const EstimationState& st);

// Whether the quadrature likelihood rises from st.tau, held at a lower rank (its likelihood
// at_point), into the parameter space: along each direction v of Tau's null space, along their
// pairs and along the leading direction of the slope V'GV there, Tau + t v v' with t a
// ten-thousandth of the variance the units' own records give v'b, beyond the rounding of the
// likelihood.
bool agq_rises_from_rank(AgqUnits& q, const EstimationState& st, double at_point);

// The information of the quadrature likelihood at st.gamma, st.tau: its
// inverse into st.gamma_cov (g x g) and st.vc_covariance (the Tau elements,
// L x (L + 1) with L = r (r + 1) / 2), the modes into st.eb_residuals.
// false (st.laplace_fault says why) when the information is not positive
// definite.  gradient, information: when given, the gradient of the
// log-likelihood and its information (gamma, then Tau's lower triangle by rows).
// With Tau held at a lower rank: in the gammas and the cells of its factor (the Tau part of
// st.vc_covariance 0).
bool agq_information(AgqUnits& q, EstimationState& st, double& likelihood, std::vector<double>* gradient = nullptr,
                     std::vector<double>* information = nullptr);

}  // namespace trv
