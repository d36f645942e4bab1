// Fisher scoring of the variance components of a linear two-level model
// under full maximum likelihood, and the generalised least-squares gamma.
#pragma once

#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"

namespace trv {

// The scoring work of a pass: c = r(r+1)/2 + 1 parameters (the Tau pairs
// k >= l in row order of the lower triangle, then sigma^2).
struct FisherWork {
  int r = 0;
  int c = 0;
  std::vector<double> dup;          // r^2 x c duplication matrix; last column 0
  std::vector<double> selector;     // c, 1.0 in its last element
  std::vector<double> information;  // c x c
  std::vector<double> covariance;   // c x c, the inverse of the information
  std::vector<double> score;        // c
};

// The duplication matrix and selector of r random effects.
FisherWork make_fisher_work(int r);

// What the scoring routines read besides the estimation state.
struct FisherInputs {
  UnitPassData& pass;                         // stores a, b, c; unit X'y; sums
  const std::vector<double>* level2_weights;  // unit weights, or null when unweighted
  bool fixed_sigma = false;                   // `fixed_sigma2` given
  double yy = 0.0;                            // total sum of y^2
  double likelihood_constant = 0.0;           // K of the driver
};

// `gls_gamma_update`: gamma = (F0 - sum w_j G_j M_j G_j')^-1 (S0 - sum w_j G_j M_j b_j)
// with M_j from store c; st.gamma_cov becomes that inverse.  1 done; 0 when
// the matrix cannot be inverted or fails the covariance test (gamma and its
// covariance unchanged).
int gls_gamma_update(Engine& e, const FisherInputs& in, EstimationState& st);

// `fisher_scoring_step`: mode 0 a full step (information, its inverse, the
// score, new u_j, gamma update, the likelihood pair), mode 1 the information
// and its inverse only.  Rewrites M_j in store c.  1 when the information
// was inverted (and in mode 0 the gamma update succeeded), else 0.  Weighted
// runs return 0 at once.
// <-> ll, ll_prev: the log-likelihood pair (mode 0)
int fisher_scoring_step(Engine& e, int mode, const FisherInputs& in, EstimationState& st, FisherWork& fw,
                        double& ll, double& ll_prev);

}  // namespace trv
