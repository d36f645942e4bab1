/*
 * Carries out one EM iteration of the two-level model from per-unit cross-products. The first pass
 * over the units inverts each C_j; the second turns these inverses into residuals, dispersions and
 * the sums behind the likelihood and the M-step. Restricted ML solves for gamma between the two
 * passes, while full ML updates it after them. The new Tau and sigma-squared wait in the iteration
 * state until apply_m_step moves them into the estimation state, so the caller can look at the
 * likelihood first.
 */
#include "estimation/em_iteration.h"

#include <algorithm>
#include <cmath>

#include "base/fatal.h"
#include "base/matrix.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

double dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// Symmetric inverse of the n x n matrix a into ainv; <-- log_det.
// <-> work: resized to the packed triangle (at least 3).
bool invert(int n, const double* a, double* ainv, double& log_det, std::vector<double>& work) {
  // The inversion leaves the log determinant in work[1], so the work needs more than the single
  // double of a 1 x 1 packed triangle.
  work.resize(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  if (sym_inverse_packed(n, a, ainv, work.data(), n, n) != 0) return false;
  log_det = work[1];
  return true;
}

// One iteration; Order > 0 fixes the number of random effects, Fixed > 0 the
// number of fixed effects at compile time (the same operations in the same
// order, the small loops unrolled).
template <int Order, int Fixed>
EmOutcome em_iteration_order(Engine& e, const EmInputs& in, EstimationState& st, IterationState& it) {
  const ModelSpec& m = in.m;
  UnitPassData& pass = in.pass;
  // A compile-time order overrides the size in pass, so the dispatchers must choose the instance
  // that matches it.
  const int r = Order > 0 ? Order : pass.r, g = Fixed > 0 ? Fixed : pass.g, J = pass.units, r2 = r * r;
  const bool ml = m.full_ml != 0;
  const double s2 = st.sigma_squared;
  const double N = static_cast<double>(pass.N);
  auto weight = [&](int j) { return in.weighted && in.level2_weights != nullptr ? in.level2_weights->at(sz(j)) : 1.0; };

  // Likelihood terms without the units; the Tau history; s2 Tau^-1.
  const double L0 = ((static_cast<double>(r) * J - N) + (ml ? 0.0 : g)) * std::log(s2);
  std::vector<double> stinv(sz(r2)), work;
  double log_det_tau = 0.0;
  // A Tau that cannot be inverted is fatal unless extrapolation produced it; then the caller is
  // told to go back.
  if (!invert(r, st.tau.data(), stinv.data(), log_det_tau, work)) {
    if (it.extrapolated) return EmOutcome::undo_extrapolation;
    fatal_error(e, 14);
  }
  const double L1 = J * log_det_tau;
  // Only plain EM steps enter the history, since the ratio of successive changes means nothing
  // across an extrapolated point. The older value is shifted first.
  if (!ml && !it.extrapolated) {
    it.tau_prev2 = it.tau_prev;
    it.tau_prev = st.tau;
  }
  // Scaled only now, so that log_det_tau remains that of Tau itself.
  for (double& v : stinv) v *= s2;

  // First unit loop: C_j^-1, the GLS sums (restricted ML) or u_j (full ML).
  std::vector<double> A(pass.sum_wxxw), b(pass.sum_wxy);
  std::vector<double> aj(sz(r2)), cj(sz(r2)), cinv(sz(r2)), bj(sz(g) * sz(r)), hj(sz(g) * sz(r)), ej(sz(r));
  st.eb_residuals.resize(sz(J) * sz(r));
  st.posterior_dispersions.resize(sz(J) * sz(r2));
  double L2 = 0.0;
  pass.xtx_r.rewind();
  pass.wxtx_r.rewind();
  pass.estep.rewind();
  for (int j = 0; j < J; ++j) {
    const double* aj_p = pass.xtx_r.view_symmetric(e, j, r, aj);
    const double* bj_p = pass.wxtx_r.view(e, j, bj);
    const double* a = &pass.unit_xy[at(j, r, 0)];
    // C_j = A_j + s2 Tau^-1 pulls the residuals toward 0. With A_j = 10, s2 = 4 and Tau = 2, C_j
    // is 12, so a residual sum of 6 gives u_j = 0.5 rather than 0.6.
    mat_add(r, r, aj_p, stinv.data(), cj.data());
    double log_det_c = 0.0;
    if (!invert(r, cj.data(), cinv.data(), log_det_c, work)) {
      // Gamma, the likelihood and the pending M-step are still untouched here, so the step can be
      // undone.
      if (it.extrapolated) return EmOutcome::undo_extrapolation;
      print_labeled_matrix(e, r, r, st.tau.data(), in.labels.random, "Tau(0)", r);
      print_tau_correlations(e, in.labels.random, r, st.tau.data(), "Tau(0)", r);
      fatal_error(e, 14);
    }
    const double w = weight(j);
    L2 -= w * log_det_c;
    // Kept for the second loop, which reads the inverses back in the same unit order after a
    // rewind.
    pass.estep.put_symmetric(e, j, r, cinv.data());
    if (!ml) {
      mat_mul(g, r, r, bj_p, cinv.data(), hj.data());
      // Weighting B_j C_j^-1 once carries the weight into both GLS sums below.
      if (w != 1.0) mat_scale(g, r, hj.data(), w, r);
      mat_mul_a_bt_sub(g, r, g, hj.data(), bj_p, A.data());
      mat_mul_sub(g, r, 1, hj.data(), a, b.data());
    } else {
      // Full ML already has a gamma, the one the iteration came in with, so u_j can be formed in
      // this loop.
      std::copy_n(a, r, ej.begin());
      mat_mul_at_b_sub(r, g, 1, bj_p, st.gamma.data(), ej.data());
      mat_mul(r, r, 1, cinv.data(), ej.data(), &st.eb_residuals[at(j, r, 0)]);
    }
  }

  // Restricted ML: the GLS gamma and its covariance.
  double L3 = 0.0;
  // Inverting the reduced sums gives the covariance of gamma without its factor s2, and
  // multiplying by b gives gamma. A covariance that fails its check ends the run.
  if (!ml) {
    std::vector<double> vg(sz(g) * sz(g));
    double log_det_a = 0.0, cond = 0.0;
    if (!invert(g, A.data(), vg.data(), log_det_a, work) || check_covariance_matrix_scaled(g, vg.data(), &cond, g) != 0) {
      fatal_error(e, 12, "Vtheta1");
    }
    L3 = -log_det_a;
    st.gamma_cov = vg;
    st.gamma.assign(sz(g), 0.0);
    mat_mul(g, g, 1, vg.data(), b.data(), st.gamma.data());
  }

  // Second unit loop: u_j, P_j and the sums of the M-step.
  std::vector<double> S1(sz(r2), 0.0), S2(sz(r2), 0.0), Sv(sz(r2), 0.0), Sd(sz(r2), 0.0), G(sz(g), 0.0);
  std::vector<double> kj(sz(r2)), vb(sz(g) * sz(r)), pj(sz(r2)), tmp(sz(r2)), vj(sz(r));
  double Y = pass.total_ysq;
  if (in.weighted && in.level2_weights != nullptr) {
    Y = 0.0;
    for (int j = 0; j < J; ++j) Y += weight(j) * pass.unit_ysq[sz(j)];
  }
  // Q becomes the quadratic form of the likelihood and R the residual sum of squares at the
  // current gamma and u_j; both start from the outcome's sum of squares.
  double Q = Y, R = Y;
  pass.xtx_r.rewind();
  pass.wxtx_r.rewind();
  pass.estep.rewind();
  for (int j = 0; j < J; ++j) {
    const double* aj_p = pass.xtx_r.view_symmetric(e, j, r, aj);
    const double* bj_p = pass.wxtx_r.view(e, j, bj);
    const double* ci = pass.estep.view_symmetric(e, j, r, cinv);
    const double* a = &pass.unit_xy[at(j, r, 0)];
    double* u = &st.eb_residuals[at(j, r, 0)];
    const double w = weight(j);
    if (!ml) {
      // Restricted ML had to wait for the new gamma before it could form u_j.
      std::copy_n(a, r, ej.begin());
      mat_mul_at_b_sub(r, g, 1, bj_p, st.gamma.data(), ej.data());
      mat_mul(r, r, 1, ci, ej.data(), u);
      mat_mul(g, g, r, st.gamma_cov.data(), bj_p, vb.data());
      mat_mul_at_b(r, g, r, bj_p, vb.data(), kj.data());  // K_j = B_j' V_g B_j
      mat_mul(r, r, r, kj.data(), ci, tmp.data());
      for (int k = 0; k < r2; ++k) S1[sz(k)] += w * tmp[sz(k)];
      std::copy_n(ci, r2, pj.begin());
      mat_mul_add(r, r, r, ci, tmp.data(), pj.data());  // C^-1 + C^-1 K C^-1
      mat_mul_add(r, r, r, aj_p, pj.data(), S2.data());
    } else {
      std::copy_n(ci, r2, pj.begin());
      mat_mul(r, r, r, ci, aj_p, tmp.data());
      for (int k = 0; k < r2; ++k) S1[sz(k)] += w * tmp[sz(k)];
    }
    // Stored without the factor s2, as gamma_cov is.
    std::copy(pj.begin(), pj.end(), st.posterior_dispersions.begin() + static_cast<std::ptrdiff_t>(at(j, r2, 0)));
    for (int k = 0; k < r2; ++k) Sv[sz(k)] += w * pj[sz(k)];
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l < r; ++l) Sd[at(k, r, l)] += w * u[k] * u[l];
    }
    for (int k = 0; k < g; ++k) G[sz(k)] += w * dot(r, bj_p + at(k, r, 0), u);
    mat_mul(r, r, 1, aj_p, u, vj.data());
    for (int k = 0; k < r; ++k) {
      Q -= w * u[k] * a[k];
      R += w * u[k] * (vj[sz(k)] - 2.0 * a[k]);
    }
  }

  // Fixed-effect terms.
  std::vector<double> h(sz(g), 0.0);
  mat_mul(g, g, 1, pass.sum_wxxw.data(), st.gamma.data(), h.data());
  const double gb = dot(g, st.gamma.data(), pass.sum_wxy.data());
  const double gh = dot(g, st.gamma.data(), h.data());
  const double gG = dot(g, st.gamma.data(), G.data());
  // Restricted ML can use the short form because its gamma solves the GLS equations for these u_j;
  // under full ML gamma need not, so the whole expression is required.
  Q += ml ? gh + gG - 2.0 * gb : -gb;
  R += gh + 2.0 * gG - 2.0 * gb;

  if (ml) {
    FisherInputs fin{pass, in.weighted ? in.level2_weights : nullptr, m.fixed_sigma2 != 0.0, Y,
                     in.likelihood_constant};
    // Called only after the residuals, Q and R have used st.gamma, so that they all rest on one
    // gamma.
    if (gls_gamma_update(e, fin, st) == 0) fatal_error(e, 12, "Vtheta1");
  }
  std::vector<double> av(sz(g) * sz(g));
  mat_mul(g, g, g, pass.sum_wxxw.data(), st.gamma_cov.data(), av.data());
  // T is the share of the expected residual sum of squares that comes from uncertainty in the
  // effects. Under restricted ML gamma and u_j vary in opposite directions, hence the subtracted
  // cross term.
  double T = ml ? mat_trace(r, S1.data(), r)
                : mat_trace(r, S2.data(), r) + mat_trace(g, av.data(), g) - 2.0 * mat_trace(r, S1.data(), r);
  T *= s2;

  if (it.t == 1 && e.run.full_output) {
    ResultsContext rc{e, m, in.labels, s2, pass.N, st.popavg_phase};
    const NameField outcome = e.mdm.l1_names.at(sz(m.outcome_var));
    // This mode prints its covariance as given: pass the actual one, s2 V_g.
    std::vector<double> actual(st.gamma_cov);
    for (double& v : actual) v *= s2;
    print_fixed_effects_table(rc, g, in.df.data(), table_mode::first_iteration, actual.data(), st.gamma.data(),
                              outcome, g);
  }

  it.ll_prev = it.ll;
  // Belongs to the Tau and s2 the iteration started from, not to the pending ones.
  it.ll = 0.5 * (L0 - L1 + L2 + L3 - Q / s2) - in.likelihood_constant;

  // The M-step, applied by the caller.
  it.v_bar.assign(sz(r2), 0.0);
  it.d_bar.assign(sz(r2), 0.0);
  it.pending_tau.assign(sz(r2), 0.0);
  // The new Tau is the mean of u_j u_j' plus the mean dispersion. For two units of weight 1 with
  // u_j of 1 and -1, P_j of 0.25 and s2 = 4, it is 1 + 1 = 2.
  for (int k = 0; k < r2; ++k) {
    it.v_bar[sz(k)] = s2 * Sv[sz(k)] / J;
    it.d_bar[sz(k)] = Sd[sz(k)] / J;
    it.pending_tau[sz(k)] = it.d_bar[sz(k)] + it.v_bar[sz(k)];
  }
  it.pending_s2 = (R + T) / N;
  return EmOutcome::done;
}

// The common orders: one or two random effects with up to six fixed effects.
template <int Order>
EmOutcome em_iteration_fixed(Engine& e, const EmInputs& in, EstimationState& st, IterationState& it) {
  switch (in.pass.g) {
    case 1:
      return em_iteration_order<Order, 1>(e, in, st, it);
    case 2:
      return em_iteration_order<Order, 2>(e, in, st, it);
    case 3:
      return em_iteration_order<Order, 3>(e, in, st, it);
    case 4:
      return em_iteration_order<Order, 4>(e, in, st, it);
    case 5:
      return em_iteration_order<Order, 5>(e, in, st, it);
    case 6:
      return em_iteration_order<Order, 6>(e, in, st, it);
    default:
      return em_iteration_order<Order, 0>(e, in, st, it);
  }
}

}  // namespace

// One and two random effects also fix the number of gammas, three fixes only the order, and other
// sizes use the general loops.
EmOutcome em_iteration(Engine& e, const EmInputs& in, EstimationState& st, IterationState& it) {
  switch (in.pass.r) {
    case 1:
      return em_iteration_fixed<1>(e, in, st, it);
    case 2:
      return em_iteration_fixed<2>(e, in, st, it);
    case 3:
      return em_iteration_order<3, 0>(e, in, st, it);
    default:
      return em_iteration_order<0, 0>(e, in, st, it);
  }
}

// To be called only after an iteration that returned done: an undone one leaves the pending values
// of an earlier iteration in place. Tau stays put in the population-average phase.
void apply_m_step(const EmInputs& in, EstimationState& st, IterationState& it) {
  if (st.popavg_phase == 0) st.tau = it.pending_tau;
  // The history moves before sigma_squared is overwritten, and it moves even when a nonzero
  // fixed_sigma2 holds the variance.
  it.s2_prev2 = it.s2_prev;
  it.s2_prev = st.sigma_squared;
  if (in.m.fixed_sigma2 == 0.0) st.sigma_squared = it.pending_s2;
}

}  // namespace trv
