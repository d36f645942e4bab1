#include "estimation/iteration_control.h"

#include "estimation/final_point.h"
#include "estimation/still_to_come.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "base/signals.h"
#include "results/tests.h"
#include "shared/jacobi.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

constexpr int raised_limit = 10000;

// Within an iteration: a Tau that is no longer usable ends the run.
void check_tau(Engine& e, const EmInputs& in, const EstimationState& st, int r) {
  if (tau_usable(r, st.tau.data())) return;
  print_labeled_matrix(e, r, r, st.tau.data(), in.labels.random, "Tau", r);
  if (mat_corr_out_of_range(r, st.tau.data(), r)) {
    print_tau_correlations(e, in.labels.random, r, st.tau.data(), "Tau", r);
  }
  rep_printf(e,
             "\nIterations have been terminated prior to convergence because the estimated\n"
             "tau is near singular.\n");
  fatal_error(e, 14);
}

FisherInputs fisher_inputs(const EmInputs& in) {
  double yy = in.pass.total_ysq;
  if (in.weighted && in.level2_weights != nullptr) {
    yy = 0.0;
    for (int j = 0; j < in.pass.units; ++j) yy += in.level2_weights->at(sz(j)) * in.pass.unit_ysq[sz(j)];
  }
  return FisherInputs{in.pass, in.weighted ? in.level2_weights : nullptr, in.m.fixed_sigma2 != 0.0, yy,
                      in.likelihood_constant};
}

// The likelihood of the linear model at Tau = L L' (L lower triangular, of
// any signs, singular allowed) and sigma^2, with gamma at its GLS estimate:
// the restricted or the full likelihood as em_iteration computes it, through
// M_j = s2 I + L' A_j L, which needs no inverse of Tau.  false when sigma^2
// is not positive or a matrix cannot be inverted.  With `keep` the point is
// left in it: Tau, sigma^2, gamma and its covariance, each unit's C_j^-1 =
// L M_j^-1 L' in store c, the EB residuals and posterior dispersions; `gls`
// gets gamma alone, `rounding` the rounding of ll (from the size of the terms
// it sums).  L may be any square factor of Tau.
bool factor_likelihood(Engine& e, const EmInputs& in, bool ml, const std::vector<double>& L, double s2, double& ll,
                       EstimationState* keep, std::vector<double>* gls = nullptr, double* rounding = nullptr) {
  UnitPassData& pass = in.pass;
  const int r = pass.r, g = pass.g, J = pass.units, r2 = r * r;
  if (!(s2 > 0.0) || !std::isfinite(s2)) return false;
  auto weight = [&](int j) { return in.weighted && in.level2_weights != nullptr ? in.level2_weights->at(sz(j)) : 1.0; };
  auto invert = [](int n, const double* a, double* ainv, double& log_det, std::vector<double>& work) {
    work.resize(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
    if (sym_inverse_packed(n, a, ainv, work.data(), n, n) != 0) return false;
    log_det = work[1];
    return std::isfinite(log_det);
  };
  std::vector<double> A(pass.sum_wxxw), b(pass.sum_wxy), aj(sz(r2)), bj(sz(g) * sz(r)), al(sz(r2)), M(sz(r2)),
      minv(sz(r2)), bl(sz(g) * sz(r)), la(sz(r)), bm(sz(g) * sz(r)), ma(sz(r)), lm(sz(r2)), cinv(sz(r2)), work;
  // The quadratic form is y'y less the units' terms less b'gamma, sums of terms much larger than
  // their difference where the outcome's mean is large beside its spread: the size of the terms
  // gives the rounding of the result.
  double c = 0.0, sum_log_det = 0.0, log_magnitude = 0.0;
  for (int j = 0; j < J; ++j) c += weight(j) * pass.unit_ysq[sz(j)];
  if (!in.weighted) c = pass.total_ysq;
  double magnitude = std::fabs(c);
  pass.xtx_r.rewind();
  pass.wxtx_r.rewind();
  if (keep != nullptr) pass.estep.rewind();
  for (int j = 0; j < J; ++j) {
    const double* a_j = pass.xtx_r.view_symmetric(e, j, r, aj);
    const double* b_j = pass.wxtx_r.view(e, j, bj);
    const double* y_j = &pass.unit_xy[at(j, r, 0)];
    mat_mul(r, r, r, a_j, L.data(), al.data());
    mat_mul_at_b(r, r, r, L.data(), al.data(), M.data());
    for (int k = 0; k < r; ++k) M[at(k, r, k)] += s2;
    double log_det = 0.0;
    if (!invert(r, M.data(), minv.data(), log_det, work)) return false;
    const double w = weight(j);
    sum_log_det += w * log_det;
    log_magnitude += std::fabs(w * log_det);
    mat_mul(g, r, r, b_j, L.data(), bl.data());
    mat_mul_at_b(r, r, 1, L.data(), y_j, la.data());
    mat_mul(g, r, r, bl.data(), minv.data(), bm.data());
    if (w != 1.0) mat_scale(g, r, bm.data(), w, r);
    mat_mul_a_bt_sub(g, r, g, bm.data(), bl.data(), A.data());
    mat_mul_sub(g, r, 1, bm.data(), la.data(), b.data());
    mat_mul(r, r, 1, minv.data(), la.data(), ma.data());
    for (int k = 0; k < r; ++k) {
      c -= w * la[sz(k)] * ma[sz(k)];
      magnitude += std::fabs(w * la[sz(k)] * ma[sz(k)]);
    }
    if (keep != nullptr) {
      mat_mul(r, r, r, L.data(), minv.data(), lm.data());
      mat_mul_a_bt(r, r, r, lm.data(), L.data(), cinv.data());
      pass.estep.put_symmetric(e, j, r, cinv.data());
    }
  }
  std::vector<double> vg(sz(g) * sz(g)), gamma(sz(g), 0.0);
  double log_det_a = 0.0, cond = 0.0;
  if (!invert(g, A.data(), vg.data(), log_det_a, work) || check_covariance_matrix_scaled(g, vg.data(), &cond, g) != 0) {
    return false;
  }
  mat_mul(g, g, 1, vg.data(), b.data(), gamma.data());
  double quad = c;
  for (int k = 0; k < g; ++k) {
    quad -= b[sz(k)] * gamma[sz(k)];
    magnitude += std::fabs(b[sz(k)] * gamma[sz(k)]);
  }
  const double N = static_cast<double>(pass.N);
  ll = 0.5 * ((static_cast<double>(r) * J - N + (ml ? 0.0 : g)) * std::log(s2) - sum_log_det -
              (ml ? 0.0 : log_det_a) - quad / s2) -
       in.likelihood_constant;
  if (!std::isfinite(ll)) return false;
  if (rounding != nullptr) {
    // b and the determinants gather a rounding of a unit in the last place of each unit's term
    const double units = std::sqrt(static_cast<double>(std::max(J, 1)));
    *rounding = std::numeric_limits<double>::epsilon() *
                (units * (0.5 * magnitude / s2 + 0.5 * log_magnitude) + std::fabs(ll) +
                 std::fabs(in.likelihood_constant));
  }
  if (gls != nullptr) *gls = gamma;
  if (keep == nullptr) return true;

  EstimationState& st = *keep;
  st.tau.assign(sz(r2), 0.0);
  mat_mul_a_bt(r, r, r, L.data(), L.data(), st.tau.data());
  st.sigma_squared = s2;
  st.gamma = gamma;
  st.gamma_cov = vg;
  st.eb_residuals.assign(sz(J) * sz(r), 0.0);
  st.posterior_dispersions.assign(sz(J) * sz(r2), 0.0);
  std::vector<double> ej(sz(r)), vb(sz(g) * sz(r)), kj(sz(r2)), tmp(sz(r2));
  pass.wxtx_r.rewind();
  pass.estep.rewind();
  for (int j = 0; j < J; ++j) {
    const double* b_j = pass.wxtx_r.view(e, j, bj);
    const double* ci = pass.estep.view_symmetric(e, j, r, cinv);
    std::copy_n(&pass.unit_xy[at(j, r, 0)], r, ej.begin());
    mat_mul_at_b_sub(r, g, 1, b_j, gamma.data(), ej.data());
    mat_mul(r, r, 1, ci, ej.data(), &st.eb_residuals[at(j, r, 0)]);
    double* p = &st.posterior_dispersions[at(j, r2, 0)];
    std::copy_n(ci, r2, p);
    if (!ml) {
      mat_mul(g, g, r, vg.data(), b_j, vb.data());
      mat_mul_at_b(r, g, r, b_j, vb.data(), kj.data());  // K_j = B_j' V_g B_j
      mat_mul(r, r, r, kj.data(), ci, tmp.data());
      mat_mul_add(r, r, r, ci, tmp.data(), p);  // C^-1 + C^-1 K C^-1
    }
  }
  return true;
}

// The lower Cholesky factor of the r x r Tau; false when Tau is not
// positive definite.
bool cholesky(int r, const std::vector<double>& tau, std::vector<double>& L) {
  L.assign(sz(r) * sz(r), 0.0);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = tau[at(i, r, j)];
      for (int k = 0; k < j; ++k) s -= L[at(i, r, k)] * L[at(j, r, k)];
      if (i == j) {
        if (!(s > 0.0)) return false;
        L[at(i, r, i)] = std::sqrt(s);
      } else {
        L[at(i, r, j)] = s / L[at(j, r, j)];
      }
    }
  }
  return true;
}

enum class Finish { maximum, boundary, unsettled, none };

struct FinishResult {
  Finish outcome = Finish::none;
  int rank = 0;                 // the rank of Tau at a boundary maximum
  const char* cause = nullptr;  // why the steps did not settle
  // At a maximum: the gradient of the likelihood in Tau's lower triangle (by rows) and sigma^2
  // at the point st holds, from the last step's, where that step was taken there; else empty.
  std::vector<double> score;
};

// Newton steps on the likelihood (restricted or full) in the elements of the
// Cholesky factor L of Tau and sigma^2, numerical derivatives, from the point
// where EM stopped or began to crawl.  Every L gives a Tau that is positive
// semi-definite, so a maximum where Tau is singular is reached too: a
// diagonal element of L that goes to 0 while its variance stays is then held
// at 0 (Tau of lower rank) and the others are moved again.  `maximum` and
// `boundary`: st holds that maximum; `unsettled`: the steps did not settle,
// st holds the best point reached; `none`: st unchanged.  The score of a
// maximum is the last gradient taken, at that point, in the elements of Tau.
FinishResult newton_finish(Engine& e, const EmInputs& in, EstimationState& st, double& likelihood) {
  const int r = in.pass.r;
  const bool ml = in.m.full_ml != 0;
  const bool fixed_sigma = in.m.fixed_sigma2 != 0.0;
  const int nl = r * (r + 1) / 2, m = nl + (fixed_sigma ? 0 : 1);
  std::vector<double> L;
  if (!cholesky(r, st.tau, L)) return {};
  std::vector<double> theta(sz(m));
  for (int i = 0, k = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) theta[sz(k)] = L[at(i, r, j)];
  }
  if (!fixed_sigma) theta[sz(nl)] = st.sigma_squared;
  const double s2_fixed = st.sigma_squared;
  auto row_of = [](int k) {
    int i = 0;
    while ((i + 1) * (i + 2) / 2 <= k) ++i;
    return i;
  };
  auto factor = [&](const std::vector<double>& th) {
    std::vector<double> f(sz(r) * sz(r), 0.0);
    for (int i = 0, k = 0; i < r; ++i) {
      for (int j = 0; j <= i; ++j, ++k) f[at(i, r, j)] = th[sz(k)];
    }
    return f;
  };
  auto value = [&](const std::vector<double>& th, double& ll, double* rounding = nullptr) {
    return factor_likelihood(e, in, ml, factor(th), fixed_sigma ? s2_fixed : th[sz(nl)], ll, nullptr, nullptr,
                             rounding);
  };
  double current = 0.0;
  if (!value(theta, current)) return {};
  // The units of each random effect: the spread of its units' OLS coefficients, the square root of
  // the mean of (X'X_r)^-1 (1 where there is none), so that standard deviations in these units
  // compare free of the units of the outcome and of the predictors.
  std::vector<double> unit(sz(r), 1.0);
  const UnitPassData& pass = in.pass;
  if (pass.usable_units > 0 && pass.sum_ols_inverse.size() >= sz(r) * sz(r)) {
    for (int i = 0; i < r; ++i) {
      const double v = pass.sum_ols_inverse[at(i, r, i)] / pass.usable_units;
      if (v > 0.0 && std::isfinite(v)) unit[sz(i)] = std::sqrt(v);
    }
  }
  // The scale of each parameter: the standard deviation of its row's random
  // effect (at least 1e-4 of the largest at the start, in those units), or sigma^2.
  double largest_sd = 0.0;
  for (int i = 0; i < r; ++i) {
    largest_sd = std::max(largest_sd, std::sqrt(std::max(st.tau[at(i, r, i)], 0.0)) / unit[sz(i)]);
  }
  auto scale = [&](const std::vector<double>& th, int k) {
    if (k == nl) return std::max(th[sz(nl)], 1e-300);
    const int i = row_of(k);
    double v = 0.0;
    for (int j = 0; j <= i; ++j) v += th[sz(i * (i + 1) / 2 + j)] * th[sz(i * (i + 1) / 2 + j)];
    return std::max({std::sqrt(v), 1e-4 * largest_sd * unit[sz(i)], 1e-300});
  };

  // Newton steps in the parameters not held; true when they settled.
  const char* cause = nullptr;
  std::vector<double> last_gradient, gradient_at;  // the last gradient with none held, and where
  auto newton = [&](const std::vector<bool>& held) {
    std::vector<int> free;
    for (int k = 0; k < m; ++k) {
      if (!held[sz(k)]) free.push_back(k);
    }
    const int n = static_cast<int>(free.size());
    std::vector<double> hess(sz(n) * sz(n));
    int rounding_steps = 0;
    double last_ridged = HUGE_VAL;  // the last step, where the ridge shortened it
    std::vector<double> last_delta;
    for (int step = 0; step < 100; ++step) {
      std::vector<double> h(sz(n)), grad(sz(n)), t = theta;
      for (int p = 0; p < n; ++p) h[sz(p)] = 1e-3 * scale(theta, free[sz(p)]);
      // The mixed second differences, the costly part, every fifth step only.
      const bool fresh_hessian = step % 5 == 0;
      bool ok = true;
      for (int p = 0; p < n && ok; ++p) {
        const std::size_t k = sz(free[sz(p)]);
        double up = 0.0, down = 0.0, up2 = 0.0, down2 = 0.0;
        t[k] = theta[k] + h[sz(p)];
        ok = value(t, up);
        t[k] = theta[k] - h[sz(p)];
        ok = ok && value(t, down);
        t[k] = theta[k] + 2.0 * h[sz(p)];
        ok = ok && value(t, up2);
        t[k] = theta[k] - 2.0 * h[sz(p)];
        ok = ok && value(t, down2);
        t[k] = theta[k];
        grad[sz(p)] = (down2 - 8.0 * down + 8.0 * up - up2) / (12.0 * h[sz(p)]);
        hess[at(p, n, p)] = (up - 2.0 * current + down) / (h[sz(p)] * h[sz(p)]);
        for (int q = 0; q < p && ok && fresh_hessian; ++q) {
          const std::size_t l = sz(free[sz(q)]);
          double pp = 0.0, pm = 0.0, mp = 0.0, mm = 0.0;
          t[k] = theta[k] + h[sz(p)];
          t[l] = theta[l] + h[sz(q)];
          ok = value(t, pp);
          t[l] = theta[l] - h[sz(q)];
          ok = ok && value(t, pm);
          t[k] = theta[k] - h[sz(p)];
          ok = ok && value(t, mm);
          t[l] = theta[l] + h[sz(q)];
          ok = ok && value(t, mp);
          t[k] = theta[k];
          t[l] = theta[l];
          hess[at(p, n, q)] = hess[at(q, n, p)] = (pp - pm - mp + mm) / (4.0 * h[sz(p)] * h[sz(q)]);
        }
      }
      if (!ok) {
        cause = "sigma_squared falls to 0";
        return false;
      }
      if (n == m) {
        last_gradient = grad;
        gradient_at = theta;
      }
      // Newton on -ll in the parameters over their scales (so that the test of definiteness and
      // the ridge are free of the units of the data), a ridge added where that Hessian is not
      // positive definite.
      std::vector<double> neg(sz(n) * sz(n)), inv(sz(n) * sz(n)), work, delta(sz(n), 0.0), d(sz(n)), scaled(sz(n));
      for (int p = 0; p < n; ++p) d[sz(p)] = scale(theta, free[sz(p)]);
      double ridge = 0.0, used = 0.0, biggest = 0.0;
      for (int p = 0; p < n; ++p) biggest = std::max(biggest, std::fabs(hess[at(p, n, p)]) * d[sz(p)] * d[sz(p)]);
      bool solved = false;
      for (int attempt = 0; attempt < 40 && !solved; ++attempt) {
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) neg[at(p, n, q)] = -hess[at(p, n, q)] * d[sz(p)] * d[sz(q)];
        for (int p = 0; p < n; ++p) neg[at(p, n, p)] += ridge;
        work.assign(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3), 0.0);
        double condition = 0.0;
        solved = sym_inverse_packed(n, neg.data(), inv.data(), work.data(), n, n) == 0 &&
                 check_covariance_matrix(1, n, neg.data(), &condition, n) == 0;
        used = ridge;
        ridge = ridge == 0.0 ? 1e-8 * std::max(biggest, 1e-300) : 10.0 * ridge;
      }
      if (!solved) {
        cause = "the matrix of second derivatives of the likelihood cannot be inverted";
        return false;
      }
      for (int p = 0; p < n; ++p) scaled[sz(p)] = grad[sz(p)] * d[sz(p)];
      mat_mul(n, n, 1, inv.data(), scaled.data(), delta.data());
      for (int p = 0; p < n; ++p) delta[sz(p)] *= d[sz(p)];
      // The change still to come: below 1e-9 of every estimate (far below
      // the printed digits), or a rise within the rounding of the
      // likelihood, is the maximum.  A step the ridge shortens tells only
      // what is to come at the rate its steps shrink.
      double promised = 0.0, planned = 0.0;
      for (int p = 0; p < n; ++p) {
        promised += 0.5 * grad[sz(p)] * delta[sz(p)];
        planned = std::max(planned, std::fabs(delta[sz(p)]) / scale(theta, free[sz(p)]));
      }
      const double to_come = used == 0.0 ? planned : still_to_come(planned, change_rate(planned, last_ridged));
      last_ridged = used == 0.0 ? HUGE_VAL : planned;
      if (to_come < 1e-9) return true;
      // A rise within the rounding of the likelihood no longer tells a step from none: a step
      // below 1e-6 of every estimate is then taken where it lowers the likelihood by no more than
      // the rounding of its sums (it shrinks as Newton steps do, to 1e-9); a larger one ends the
      // steps where its rise is within the last place of the likelihood.
      const double last_place = 1e-16 * std::max(std::fabs(current), 1.0);
      double noise = 0.0;
      if (!value(theta, current, &noise)) noise = 0.0;
      const double rounding = std::max(last_place, noise);
      if (promised <= last_place && planned >= 1e-6) return true;
      const bool within_rounding = promised <= rounding && planned < 1e-6;
      // Such steps that turn back, three times in a row, are the noise of the differences (they go
      // to and fro about the maximum): the point is the maximum to its rounding.
      double turn = 0.0;
      for (int p = 0; p < n && last_delta.size() == delta.size(); ++p) turn += delta[sz(p)] * last_delta[sz(p)];
      rounding_steps = within_rounding && turn < 0.0 ? rounding_steps + 1 : 0;
      last_delta = delta;
      if (rounding_steps >= 3) return true;
      std::vector<double> next = theta;
      double next_ll = 0.0;
      bool better = false;
      for (int halving = 0; halving < (within_rounding ? 1 : 40) && !better; ++halving) {
        for (int p = 0; p < n; ++p) next[sz(free[sz(p)])] = theta[sz(free[sz(p)])] + delta[sz(p)];
        better = value(next, next_ll) && (next_ll > current || (within_rounding && next_ll >= current - 10.0 * rounding));
        if (!better) {
          for (double& d : delta) d *= 0.5;
        }
      }
      // No step raises the likelihood: the maximum to its rounding.
      if (!better) return true;
      theta = next;
      current = next_ll;
    }
    cause = "100 Newton steps did not settle";
    return false;
  };

  std::vector<bool> held(sz(m), false);
  bool settled = newton(held);
  int rank = r;
  if (settled && r > 1) {
    // A diagonal element of L at 0 to the accuracy of the steps, its
    // variance not: Tau is singular there (a correlation of 1 or -1).
    std::vector<double> boundary = theta;
    std::vector<bool> at_zero(sz(m), false);
    int zeros = 0;
    for (int i = 1; i < r; ++i) {
      const int k = i * (i + 1) / 2 + i;
      const double d = theta[sz(k)] * theta[sz(k)], v = scale(theta, k) * scale(theta, k);
      if (d <= 1e-8 * v && std::sqrt(v) / unit[sz(i)] > 1e-3 * largest_sd) {
        at_zero[sz(k)] = true;
        boundary[sz(k)] = 0.0;
        ++zeros;
      }
    }
    double free_ll = current, held_ll = 0.0;
    if (zeros > 0 && value(boundary, held_ll)) {
      const std::vector<double> free_theta = theta;
      theta = boundary;
      current = held_ll;
      // a held point within the rounding of the likelihood's sums is no lower
      if (newton(at_zero) && current >= free_ll - 1e-11 * std::max(std::fabs(free_ll), 1.0)) {
        rank = r - zeros;
      } else {
        theta = free_theta;
        current = free_ll;
      }
    }
  }
  if (!factor_likelihood(e, in, ml, factor(theta), fixed_sigma ? s2_fixed : theta[sz(nl)], likelihood, &st)) {
    return {};
  }
  FinishResult out;
  out.outcome = !settled ? Finish::unsettled : rank < r ? Finish::boundary : Finish::maximum;
  out.rank = rank;
  out.cause = cause;
  if (out.outcome == Finish::maximum && gradient_at == theta) {
    out.score = tau_gradient_of_factor(r, factor(theta), last_gradient);
  }
  return out;
}

// The final-point test of a linear fit with Tau of full rank (unweighted):
// the score of the likelihood it maximises (full or restricted) in the
// elements of Tau and sigma^2 by central differences a ten-thousandth of a
// standard error wide, the information of the scoring in fw (that of the full
// likelihood; the restricted one's differs by terms of order g/J), gamma at
// its GLS estimate (score 0, information X'V^-1 X).  A `score` at hand (the
// Newton steps' last gradient at the point, in the same layout) is taken
// instead of the differences, where they could be taken.  "" when the point
// passes, else what fails.
std::string final_point_failure(Engine& e, const EmInputs& in, const EstimationState& st, const FisherWork& fw,
                                const std::vector<double>& score) {
  const int r = in.pass.r, g = in.pass.g;
  const bool fixed_sigma = in.m.fixed_sigma2 != 0.0;
  TrvFinalPoint p;
  p.gamma = st.gamma;
  for (int k = 0; k < g; ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.tau = st.tau;
  for (int k = 0; k < r; ++k) p.tau_names.push_back(std::string(1, in.labels.random.letter) + std::to_string(k));
  p.sigma2_estimated = !fixed_sigma;
  p.sigma2 = st.sigma_squared;
  p.deviance_digit = 1e-6;
  const int n = trv_parameter_count(p), m = n - g, c = fw.c;
  p.gradient.assign(sz(n), 0.0);
  p.information.assign(sz(n) * sz(n), 0.0);
  std::vector<double> vg(sz(g) * sz(g)), work(std::max<std::size_t>(sz(g) * sz(g + 1) / 2, 3));
  if (sym_inverse_packed(g, st.gamma_cov.data(), vg.data(), work.data(), g, g) != 0) {
    return "The final point is not a solution (not estimable): the covariance of the gammas cannot be inverted";
  }
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) p.information[at(i, n, j)] = vg[at(i, g, j)] / st.sigma_squared;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) p.information[at(g + i, n, g + j)] = fw.information[at(i, c, j)];
  // The likelihood at the variance components theta (Tau's lower triangle, sigma^2).
  auto value = [&](const std::vector<double>& theta, double& ll) {
    std::vector<double> tau(sz(r) * sz(r)), L;
    for (int i = 0, k = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j, ++k) tau[at(i, r, j)] = tau[at(j, r, i)] = theta[sz(k)];
    if (!cholesky(r, tau, L)) return false;
    return factor_likelihood(e, in, in.m.full_ml != 0, L, fixed_sigma ? st.sigma_squared : theta[sz(m - 1)], ll,
                             nullptr);
  };
  // With the score at hand: whether value could be taken at theta (Tau positive definite, sigma^2 > 0).
  const bool have_score = score.size() == sz(m);
  auto inside = [&](const std::vector<double>& theta) {
    std::vector<double> tau(sz(r) * sz(r)), L;
    for (int i = 0, k = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j, ++k) tau[at(i, r, j)] = tau[at(j, r, i)] = theta[sz(k)];
    const double s2 = fixed_sigma ? st.sigma_squared : theta[sz(m - 1)];
    return cholesky(r, tau, L) && s2 > 0.0 && std::isfinite(s2);
  };
  std::vector<double> theta(sz(m));
  for (int i = 0, k = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j, ++k) theta[sz(k)] = st.tau[at(i, r, j)];
  if (!fixed_sigma) theta[sz(m - 1)] = st.sigma_squared;
  for (int k = 0; k < m; ++k) {
    const double var = fw.covariance[at(k, c, k)];
    if (!(var > 0.0) || !std::isfinite(var)) {
      return "The final point is not a solution (not estimable): the information does not identify every "
             "variance component";
    }
    const double h = 1e-4 * std::sqrt(var);
    std::vector<double> t = theta;
    double up = 0.0, down = 0.0;
    t[sz(k)] = theta[sz(k)] + h;
    bool ok = have_score ? inside(t) : value(t, up);
    t[sz(k)] = theta[sz(k)] - h;
    ok = ok && (have_score ? inside(t) : value(t, down));
    if (!ok) return "";  // Tau within a ten-thousandth of a standard error of the boundary: left to the steps
    p.gradient[sz(g + k)] = have_score ? score[sz(k)] : (up - down) / (2.0 * h);
  }
  return engines::final_point_message(test_trv_final_point(p));
}

// The E-step store as it is, put back by put_back() (the residual and graph files and later
// passes read it; a test that computes on a copy of the point overwrites it).
class KeptEstep {
 public:
  KeptEstep(Engine& e, UnitPassData& pass) : e_(e), pass_(pass) {
    const int r = pass.r;
    kept_.resize(sz(pass.units) * sz(r) * sz(r));
    pass.estep.rewind();
    for (int j = 0; j < pass.units; ++j) pass.estep.get_symmetric(e, j, r, &kept_[sz(j) * sz(r) * sz(r)]);
  }
  void put_back() {
    const int r = pass_.r;
    pass_.estep.rewind();
    for (int j = 0; j < pass_.units; ++j) pass_.estep.put_symmetric(e_, j, r, &kept_[sz(j) * sz(r) * sz(r)]);
    pass_.estep.rewind();
  }

 private:
  Engine& e_;
  UnitPassData& pass_;
  std::vector<double> kept_;
};

// The scoring's information at the point into fw, the E-step store put back after.
bool scoring_information_kept(Engine& e, UnitPassData& pass, const EstimationState& st, const IterationState& it,
                             const FisherInputs& fin, FisherWork& fw) {
  KeptEstep kept(e, pass);
  double ll = it.ll, ll_prev = it.ll_prev;
  EstimationState scratch = st;
  const bool scored = fisher_scoring_step(e, 1, fin, scratch, fw, ll, ll_prev) != 0;
  kept.put_back();
  return scored;
}

// The information of a PQL fit at the end of its micro iterations, in gamma
// (X'V^-1 X of the working model) and Tau's lower triangle (the scoring's, as
// the restricted fits' test takes it), into st.macro_information; left
// empty when the scoring's information cannot be inverted.  The E-step
// store that later passes read is put back.  `scored_already`: fw holds the
// scoring's information at the point (the report's standard errors).
void pql_information(Engine& e, const EmInputs& in, EstimationState& st, const IterationState& it,
                     const FisherInputs& fin, FisherWork& fw, bool scored_already) {
  UnitPassData& pass = in.pass;
  const int r = pass.r, g = pass.g, L = r * (r + 1) / 2, n = g + L;
  if (st.gamma_cov.size() != sz(g) * sz(g) || !(st.sigma_squared > 0.0)) return;
  if (!scored_already && !scoring_information_kept(e, pass, st, it, fin, fw)) return;
  std::vector<double> vg(sz(g) * sz(g)), work(std::max<std::size_t>(sz(g) * sz(g + 1) / 2, 3));
  if (sym_inverse_packed(g, st.gamma_cov.data(), vg.data(), work.data(), g, g) != 0) return;
  std::vector<double> information(sz(n) * sz(n), 0.0);
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) information[at(i, n, j)] = vg[at(i, g, j)] / st.sigma_squared;
  for (int i = 0; i < L; ++i)
    for (int j = 0; j < L; ++j) information[at(g + i, n, g + j)] = fw.information[at(i, fw.c, j)];
  st.macro_information = std::move(information);
}

// The information of a weighted PQL fit (Tau of full rank) at the end of its
// micro iterations, into st.macro_information: in gamma X'V^-1 X of the
// weighted working model, in Tau's lower triangle the second differences of
// the weighted pseudo-likelihood the fit maximises (sigma^2 held, gamma at
// its GLS estimate), a thousandth of each element's scale wide.  Left empty
// where the likelihood cannot be taken beside the point.
void weighted_pql_information(Engine& e, const EmInputs& in, EstimationState& st) {
  const int r = in.pass.r, g = in.pass.g, L = r * (r + 1) / 2, n = g + L;
  if (st.gamma_cov.size() != sz(g) * sz(g) || !(st.sigma_squared > 0.0)) return;
  std::vector<double> vg(sz(g) * sz(g)), work(std::max<std::size_t>(sz(g) * sz(g + 1) / 2, 3));
  if (sym_inverse_packed(g, st.gamma_cov.data(), vg.data(), work.data(), g, g) != 0) return;
  std::vector<double> theta(sz(L)), h(sz(L));
  for (int i = 0, k = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      theta[sz(k)] = st.tau[at(i, r, j)];
      h[sz(k)] = 1e-3 * std::sqrt(std::max(st.tau[at(i, r, i)] * st.tau[at(j, r, j)], 0.0));
      if (!(h[sz(k)] > 0.0)) return;
    }
  const bool ml = in.m.full_ml != 0;
  auto value = [&](const std::vector<double>& t, double& ll) {
    std::vector<double> tau(sz(r) * sz(r)), factor;
    for (int i = 0, k = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j, ++k) tau[at(i, r, j)] = tau[at(j, r, i)] = t[sz(k)];
    return cholesky(r, tau, factor) && factor_likelihood(e, in, ml, factor, st.sigma_squared, ll, nullptr);
  };
  auto moved = [&](int a, double da, int b, double db, double& ll) {
    std::vector<double> t = theta;
    t[sz(a)] += da;
    if (b >= 0) t[sz(b)] += db;
    return value(t, ll);
  };
  double f0 = 0.0;
  if (!value(theta, f0)) return;
  std::vector<double> information(sz(n) * sz(n), 0.0);
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) information[at(i, n, j)] = vg[at(i, g, j)] / st.sigma_squared;
  for (int a = 0; a < L; ++a) {
    const double ha = h[sz(a)];
    double up = 0.0, down = 0.0;
    if (!moved(a, ha, -1, 0.0, up) || !moved(a, -ha, -1, 0.0, down)) return;
    information[at(g + a, n, g + a)] = -(up - 2.0 * f0 + down) / (ha * ha);
    for (int b = 0; b < a; ++b) {
      const double hb = h[sz(b)];
      double pp = 0.0, pm = 0.0, mp = 0.0, mm = 0.0;
      if (!moved(a, ha, b, hb, pp) || !moved(a, ha, b, -hb, pm) || !moved(a, -ha, b, hb, mp) ||
          !moved(a, -ha, b, -hb, mm))
        return;
      information[at(g + a, n, g + b)] = information[at(g + b, n, g + a)] = -(pp - pm - mp + mm) / (4.0 * ha * hb);
    }
  }
  st.macro_information = std::move(information);
}

// The final-point test of a population-average pass.  Its information is
// that of the working model in gamma (Tau and sigma^2 held).  With one pass
// (`popavg_iterations` 1) the estimate is one step from the unit-specific
// model, a fixed number of iterations with no criterion: only admissible and
// estimable (the held Tau positive semi-definite, every gamma identified
// with a finite, positive standard error).  Passes repeated to the macro
// criterion make a fixed-point estimator: the point is the gamma the working
// data came from and the next iteration this pass's.  "" when it passes.
std::string popavg_failure(const EmInputs& in, const EstimationState& st, bool one_step) {
  const int g = in.pass.g, r = in.pass.r;
  const std::size_t gg = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
  const std::size_t rr = static_cast<std::size_t>(r) * static_cast<std::size_t>(r);
  if (g < 1 || st.gamma_cov.size() != gg || st.gamma.size() < static_cast<std::size_t>(g) || st.tau.size() < rr ||
      (!one_step && st.previous_gamma.size() < static_cast<std::size_t>(g))) {
    return "";
  }
  TrvFinalPoint p;
  for (int k = 0; k < g; ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.gamma.assign((one_step ? st.gamma : st.previous_gamma).begin(), (one_step ? st.gamma : st.previous_gamma).begin() + g);
  p.sigma2_estimated = false;
  p.next.assign(st.gamma.begin(), st.gamma.begin() + g);
  std::vector<double> covariance(st.gamma_cov);
  for (double& v : covariance) v *= st.sigma_squared;
  p.information.assign(gg, 0.0);
  std::vector<double> work(std::max<std::size_t>(static_cast<std::size_t>(g) * static_cast<std::size_t>(g + 1) / 2, 3));
  if (sym_inverse_packed(g, covariance.data(), p.information.data(), work.data(), g, g) != 0) p.information.assign(gg, 0.0);
  for (int k = 0; k < g; ++k) p.standard_errors.push_back(std::sqrt(covariance[static_cast<std::size_t>(k * (g + 1))]));
  if (r > 0) p.more_psd.push_back({"Tau", r, std::vector<double>(st.tau.begin(), st.tau.begin() + static_cast<std::ptrdiff_t>(rr))});
  return engines::final_point_message(test_trv_final_point(p));
}

// Whether the working model of a PQL fit (Tau r x r, r > 1) has its maximum
// where Tau is singular: the Newton steps in the factor of Tau taken on a
// copy of the point (the E-step store put back).  A point EM left short of
// such a maximum is no solution, and the macro iterations cannot reach it.
// "" when the maximum is in the interior or cannot be found, else the reason.
std::string pql_boundary_failure(Engine& e, const EmInputs& in, const EstimationState& st, double likelihood) {
  UnitPassData& pass = in.pass;
  const int r = pass.r;
  KeptEstep kept(e, pass);
  EstimationState scratch = st;
  const FinishResult f = newton_finish(e, in, scratch, likelihood);
  kept.put_back();
  if (f.outcome != Finish::boundary) return "";
  return format_text(
      "The final point is not a solution (not stationary): the working model's maximum has Tau of rank %d "
      "of %d, which the quasi-likelihood iterations do not reach",
      f.rank, r);
}

// The working likelihood at Tau = 0, sigma^2 (where it is estimated) at its maximum there by Newton
// steps in log sigma^2: <-> s2, out at_zero.  false where it cannot be had.
bool zero_variance_maximum(Engine& e, const EmInputs& in, double& s2, double& at_zero) {
  const bool ml = in.m.full_ml != 0, fixed_sigma = in.m.fixed_sigma2 != 0.0;
  const std::vector<double> zero(sz(in.pass.r) * sz(in.pass.r), 0.0);
  auto value = [&](double v, double& ll) { return factor_likelihood(e, in, ml, zero, v, ll, nullptr); };
  if (!value(s2, at_zero)) return false;
  if (fixed_sigma) return true;
  for (int step = 0; step < 50; ++step) {
    const double h = 1e-4;
    double up = 0.0, down = 0.0;
    if (!value(s2 * std::exp(h), up) || !value(s2 * std::exp(-h), down)) return false;
    const double grad = (up - down) / (2.0 * h), curvature = (up - 2.0 * at_zero + down) / (h * h);
    if (!(curvature < 0.0)) return false;
    double delta = -grad / curvature;
    if (std::fabs(delta) < 1e-10) return true;
    bool better = false;
    for (int halving = 0; halving < 40 && !better; ++halving, delta *= 0.5) {
      double next = 0.0;
      if (value(s2 * std::exp(delta), next) && next >= at_zero) {
        s2 *= std::exp(delta);
        at_zero = next;
        better = true;
      }
    }
    if (!better) return true;
  }
  return false;
}

// The variance of the random effect v'b (v r values) that one unit's own records give it, sigma^2
// over the mean of the units' v'X'X_r v (1 where there is none): the scale of Tau free of the units
// of the data.
double unit_variance(Engine& e, const EmInputs& in, double s2, const std::vector<double>& v) {
  UnitPassData& pass = in.pass;
  const int r = pass.r;
  double sum = 0.0;
  std::vector<double> a(sz(r) * sz(r));
  pass.xtx_r.rewind();
  for (int j = 0; j < pass.units; ++j) {
    const double* aj = pass.xtx_r.view_symmetric(e, j, r, a);
    for (int i = 0; i < r; ++i)
      for (int l = 0; l < r; ++l) sum += v[sz(i)] * aj[at(i, r, l)] * v[sz(l)];
  }
  pass.xtx_r.rewind();
  const double variance = s2 * pass.units / sum;
  return variance > 0.0 && std::isfinite(variance) ? variance : 1.0;
}

// The same of each random effect alone.
std::vector<double> unit_variances(Engine& e, const EmInputs& in, double s2) {
  const int r = in.pass.r;
  std::vector<double> out(sz(r)), v(sz(r), 0.0);
  for (int k = 0; k < r; ++k) {
    v[sz(k)] = 1.0;
    out[sz(k)] = unit_variance(e, in, s2, v);
    v[sz(k)] = 0.0;
  }
  return out;
}

// Whether the working likelihood rises from Tau = 0 (with sigma^2 s2, its likelihood at_zero there)
// into the parameter space: along each random effect, each pair of them and the leading direction
// of the slope of the likelihood in Tau there, Tau = t v v' with t a ten-thousandth of the variance a
// unit's own records give v'b, beyond the rounding of the likelihood.
bool rises_from_zero_variance(Engine& e, const EmInputs& in, double s2, double at_zero) {
  const int r = in.pass.r;
  const bool ml = in.m.full_ml != 0;
  // the rise along v, per unit of t
  auto rise = [&](const std::vector<double>& v, double& slope) {
    const double t = 1e-4 * unit_variance(e, in, s2, v);
    std::vector<double> L(sz(r) * sz(r), 0.0);
    for (int i = 0; i < r; ++i) L[at(i, r, 0)] = std::sqrt(t) * v[sz(i)];
    double inside = 0.0;
    if (!factor_likelihood(e, in, ml, L, s2, inside, nullptr)) return false;
    slope = (inside - at_zero) / t;
    return inside > at_zero + 1e-12 * std::max(std::fabs(at_zero), 1.0);
  };
  std::vector<double> v(sz(r), 0.0), diag(sz(r), 0.0);
  for (int k = 0; k < r; ++k) {
    std::fill(v.begin(), v.end(), 0.0);
    v[sz(k)] = 1.0;
    if (rise(v, diag[sz(k)])) return true;
  }
  if (r == 1) return false;
  std::vector<double> slopes(sz(r) * sz(r + 1) / 2), vectors, values;
  for (int k = 1; k <= r; ++k)
    for (int l = 1; l <= k; ++l) {
      double a = diag[sz(k - 1)];
      if (l != k) {
        std::fill(v.begin(), v.end(), 0.0);
        v[sz(k - 1)] = v[sz(l - 1)] = 1.0 / std::sqrt(2.0);
        double both = 0.0;
        if (rise(v, both)) return true;
        a = both - 0.5 * (diag[sz(k - 1)] + diag[sz(l - 1)]);
      }
      slopes[sz(engines::indx(k, l) - 1)] = a;
    }
  engines::jacobi(r, slopes, vectors, values, 1.0e-14);
  for (int i = 0; i < r; ++i) v[sz(i)] = vectors[at(i, r, 0)];
  double along = 0.0;
  return rise(v, along);
}

// Whether the working model of a PQL fit with one random effect has its
// maximum at tau = 0: the likelihood there (sigma^2 at its maximum where it
// is estimated) does not rise into tau > 0 over a ten-thousandth of tau's
// standard error, and is not below the likelihood at the point.  EM's micro
// iterations only approach that maximum, in steps too small for the test of
// the macro step.  "" when the maximum is in the interior or cannot be
// found, else the reason.
std::string pql_zero_variance_failure(Engine& e, const EmInputs& in, const EstimationState& st) {
  const int g = in.pass.g, n = g + 1;
  if (in.pass.r != 1 || st.tau.empty() || !(st.tau[0] > 0.0) || st.macro_information.size() != sz(n) * sz(n)) {
    return "";
  }
  std::vector<double> covariance(sz(n) * sz(n)), work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  if (sym_inverse_packed(n, st.macro_information.data(), covariance.data(), work.data(), n, n) != 0) return "";
  const double se = std::sqrt(covariance[at(g, n, g)]);
  if (!(se > 0.0) || !std::isfinite(se)) return "";
  const bool ml = in.m.full_ml != 0;
  auto value = [&](double tau, double s2, double& ll) {
    return factor_likelihood(e, in, ml, {std::sqrt(tau)}, s2, ll, nullptr);
  };
  double at_point = 0.0, s2 = st.sigma_squared, at_zero = 0.0;
  if (!value(st.tau[0], s2, at_point) || !zero_variance_maximum(e, in, s2, at_zero)) return "";
  double inside = 0.0;
  if (!value(1e-4 * se, s2, inside)) return "";
  if (inside > at_zero || at_zero < at_point - 1e-12 * std::max(std::fabs(at_point), 1.0)) return "";
  return "The final point is not a solution (not stationary): the working model's maximum has Tau of rank 0 of 1, "
         "which the quasi-likelihood iterations do not reach";
}

// The final-point test of a PQL fit whose macro criterion is met: the point
// is the last macro iteration's gamma and Tau, the step to this one's is
// the step the fixed point would still take, in standard errors from the
// information of the working model (st.macro_information).  "" when it
// passes or the information is not at hand, else what fails.
std::string macro_step_failure(const EmInputs& in, EstimationState& st) {
  const int r = in.pass.r, g = in.pass.g, L = r * (r + 1) / 2;
  const std::size_t n = sz(g + L), rr = sz(r) * sz(r);
  if (st.macro_information.size() != n * n || st.previous_gamma.size() < sz(g) || st.gamma.size() < sz(g) ||
      st.previous_tau.size() < rr || st.tau.size() < rr) {
    return "";
  }
  TrvFinalPoint p;
  for (int k = 0; k < g; ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.gamma.assign(st.previous_gamma.begin(), st.previous_gamma.begin() + g);
  for (int k = 0; k < r; ++k) p.tau_names.push_back(std::string(1, in.labels.random.letter) + std::to_string(k));
  p.tau.assign(st.previous_tau.begin(), st.previous_tau.begin() + static_cast<std::ptrdiff_t>(rr));
  p.sigma2_estimated = false;
  p.next.assign(st.gamma.begin(), st.gamma.begin() + g);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j) p.next.push_back(st.tau[at(i, r, j)]);
  p.information = st.macro_information;
  const std::string failure = engines::final_point_message(test_trv_final_point(p));
  if (failure.empty()) {
    // a step from an extrapolated point begins the lengths again and takes the rate of those before
    const double known = st.macro_extrapolated_rate;
    if (known >= 0.0) st.macro_step_lengths.clear();
    st.macro_distance = fixed_point_distance(p, st.macro_step_lengths, &st.macro_rate, known);
  } else {
    st.macro_step_lengths.clear();
  }
  return failure;
}

// The final-point test of a linear fit where the scoring's information in the
// elements of Tau is not at hand: a weighted fit (on the weighted
// pseudo-likelihood its estimates maximise, as factor_likelihood computes it)
// and a fit where Tau is singular.  Tau of rank k is C C', C the r x k factor
// of a pivoted Cholesky decomposition, whose cells are free; where k < r,
// Tau + t v v' is held at t = 0 for each direction v of Tau's null space (the
// eigenvectors of the score projected on it), so that the test asks whether
// the likelihood rises into the parameter space.  The gradient and the
// information of sigma^2 and those parameters are differences of the
// likelihood (one-sided in t) a thousandth of a standard error wide; gamma is
// tested against its GLS estimate at the point with the information
// X'V^-1 X.  "" when the point passes, else what fails.
std::string factored_final_point_failure(Engine& e, const EmInputs& in, const EstimationState& st, int rank) {
  UnitPassData& pass = in.pass;
  const int r = pass.r, g = pass.g;
  const bool ml = in.m.full_ml != 0, fixed_sigma = in.m.fixed_sigma2 != 0.0;
  const double s2 = st.sigma_squared;
  const std::string not_estimable = "The final point is not a solution (not estimable): ";
  // The pivoted factor: column c has its pivot in row pivot[c] and is 0 in
  // the rows of the pivots before it.
  std::vector<double> C(sz(r) * sz(r), 0.0), rest = st.tau;
  std::vector<bool> pivoted(sz(r), false);
  std::vector<std::pair<int, int>> cells;  // (row, column) of each free cell
  int k = 0;  // the rank: at most `rank`, fewer where the pivots run out (a variance at 0)
  for (; k < std::clamp(rank, 0, r); ++k) {
    const int c = k;
    int p = -1;
    for (int i = 0; i < r; ++i)
      if (!pivoted[sz(i)] && (p < 0 || rest[at(i, r, i)] > rest[at(p, r, p)])) p = i;
    const double d = rest[at(p, r, p)];
    if (!std::isfinite(d)) return "The final point is not a solution (not admissible): Tau is not a number";
    if (!(d > 0.0)) break;
    const double root = std::sqrt(d);
    for (int i = 0; i < r; ++i) {
      if (pivoted[sz(i)]) continue;
      C[at(i, r, c)] = rest[at(i, r, p)] / root;
      cells.emplace_back(i, c);
    }
    pivoted[sz(p)] = true;
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j) rest[at(i, r, j)] -= C[at(i, r, c)] * C[at(j, r, c)];
  }
  const int nz = r - k;
  // Tau's null space: the eigenvectors of C C' of its nz smallest eigenvalues (by rows of `null`).
  std::vector<double> null(sz(nz) * sz(r), 0.0);
  if (nz > 0) {
    std::vector<double> packed(sz(r) * sz(r + 1) / 2, 0.0), vectors, values;
    for (int i = 1; i <= r; ++i)
      for (int j = 1; j <= i; ++j) {
        double s = 0.0;
        for (int c = 0; c < k; ++c) s += C[at(i - 1, r, c)] * C[at(j - 1, r, c)];
        packed[sz(engines::indx(i, j) - 1)] = s;
      }
    engines::jacobi(r, packed, vectors, values, 1.0e-14);
    for (int u = 0; u < nz; ++u)
      for (int i = 0; i < r; ++i) null[at(u, r, i)] = vectors[at(k + u, r, i)];
  }
  // The parameters: sigma^2, the cells, the t of each null direction.
  const int s0 = fixed_sigma ? 0 : 1, nc = static_cast<int>(cells.size()), nv = s0 + nc + nz, held0 = s0 + nc;
  std::vector<double> theta0(sz(nv), 0.0);
  if (!fixed_sigma) theta0[0] = s2;
  for (int q = 0; q < nc; ++q) theta0[sz(s0 + q)] = C[at(cells[sz(q)].first, r, cells[sz(q)].second)];
  auto value = [&](const std::vector<double>& theta, double& ll, std::vector<double>* gls = nullptr) {
    std::vector<double> F(sz(r) * sz(r), 0.0);
    for (int q = 0; q < nc; ++q) F[at(cells[sz(q)].first, r, cells[sz(q)].second)] = theta[sz(s0 + q)];
    for (int u = 0; u < nz; ++u) {
      const double t = theta[sz(held0 + u)];
      if (!(t >= 0.0)) return false;
      for (int i = 0; i < r; ++i) F[at(i, r, k + u)] = std::sqrt(t) * null[at(u, r, i)];
    }
    return factor_likelihood(e, in, ml, F, fixed_sigma ? s2 : theta[0], ll, nullptr, gls);
  };
  double f0 = 0.0;
  if (!value(theta0, f0)) return not_estimable + "the likelihood cannot be evaluated at the point";
  // The size of a t that moves the likelihood: sigma^2 over the mean of v'Z'Zv.
  auto null_scale = [&](const double* v) {
    std::vector<double> a(sz(r) * sz(r));
    double sum = 0.0;
    pass.xtx_r.rewind();
    for (int j = 0; j < pass.units; ++j) {
      const double* aj = pass.xtx_r.view_symmetric(e, j, r, a);
      for (int i = 0; i < r; ++i)
        for (int l = 0; l < r; ++l) sum += v[i] * aj[at(i, r, l)] * v[l];
    }
    return sum > 0.0 ? s2 * pass.units / sum : s2;
  };
  if (nz > 1) {
    // The score in the null space, V'(dL/dTau)V, by one-sided slopes along
    // v_u, v_w and v_u + v_w; its eigenvectors become the held directions.
    auto slope = [&](const std::vector<double>& a) {
      const double h = 1e-4 * null_scale(a.data());
      double f1 = 0.0, f2 = 0.0;
      std::vector<double> F(sz(r) * sz(r), 0.0);
      for (int q = 0; q < nc; ++q) F[at(cells[sz(q)].first, r, cells[sz(q)].second)] = theta0[sz(s0 + q)];
      auto at_t = [&](double t, double& f) {
        for (int i = 0; i < r; ++i) F[at(i, r, k)] = std::sqrt(t) * a[sz(i)];
        return factor_likelihood(e, in, ml, F, s2, f, nullptr);
      };
      if (!at_t(h, f1) || !at_t(2.0 * h, f2)) return 0.0;
      return (-3.0 * f0 + 4.0 * f1 - f2) / (2.0 * h);
    };
    std::vector<double> packed(sz(nz) * sz(nz + 1) / 2), vectors, values, diag(sz(nz)), a(sz(r));
    for (int u = 0; u < nz; ++u) {
      for (int i = 0; i < r; ++i) a[sz(i)] = null[at(u, r, i)];
      diag[sz(u)] = slope(a);
    }
    for (int u = 1; u <= nz; ++u)
      for (int w = 1; w <= u; ++w) {
        double s = diag[sz(u - 1)];
        if (w != u) {
          for (int i = 0; i < r; ++i) a[sz(i)] = (null[at(u - 1, r, i)] + null[at(w - 1, r, i)]) / std::sqrt(2.0);
          s = slope(a) - 0.5 * (diag[sz(u - 1)] + diag[sz(w - 1)]);
        }
        packed[sz(engines::indx(u, w) - 1)] = s;
      }
    engines::jacobi(nz, packed, vectors, values, 1.0e-14);
    std::vector<double> rotated(null.size(), 0.0);
    for (int u = 0; u < nz; ++u)
      for (int w = 0; w < nz; ++w)
        for (int i = 0; i < r; ++i) rotated[at(u, r, i)] += vectors[at(u, nz, w)] * null[at(w, r, i)];
    null = rotated;
  }

  // Differences at steps h: central (4 points for the gradient) where free,
  // forward where held.
  auto derivatives = [&](const std::vector<double>& h, std::vector<double>& grad, std::vector<double>& hess) {
    grad.assign(sz(nv), 0.0);
    hess.assign(sz(nv) * sz(nv), 0.0);
    std::vector<double> t = theta0;
    auto f_at = [&](int p, double a, int q, double b, double& f) {
      t[sz(p)] += a;
      if (q >= 0) t[sz(q)] += b;
      const bool ok = value(t, f);
      t[sz(p)] = theta0[sz(p)];
      if (q >= 0) t[sz(q)] = theta0[sz(q)];
      return ok;
    };
    for (int p = 0; p < nv; ++p) {
      const double hp = h[sz(p)];
      double f1 = 0.0, f2 = 0.0, m1 = 0.0, m2 = 0.0;
      if (p < held0) {
        if (!f_at(p, hp, -1, 0.0, f1) || !f_at(p, -hp, -1, 0.0, m1) || !f_at(p, 2.0 * hp, -1, 0.0, f2) ||
            !f_at(p, -2.0 * hp, -1, 0.0, m2))
          return false;
        grad[sz(p)] = (m2 - 8.0 * m1 + 8.0 * f1 - f2) / (12.0 * hp);
        hess[at(p, nv, p)] = (f1 - 2.0 * f0 + m1) / (hp * hp);
      } else {
        if (!f_at(p, hp, -1, 0.0, f1) || !f_at(p, 2.0 * hp, -1, 0.0, f2)) return false;
        grad[sz(p)] = (-3.0 * f0 + 4.0 * f1 - f2) / (2.0 * hp);
        hess[at(p, nv, p)] = (f0 - 2.0 * f1 + f2) / (hp * hp);
      }
      for (int q = 0; q < p; ++q) {
        // sum over the offsets a of p and b of q of w_a w_b f(p + a, q + b)
        const double hq = h[sz(q)];
        const double ap[2] = {hp, p < held0 ? -hp : 0.0}, wp[2] = {p < held0 ? 0.5 / hp : 1.0 / hp, p < held0 ? -0.5 / hp : -1.0 / hp};
        const double aq[2] = {hq, q < held0 ? -hq : 0.0}, wq[2] = {q < held0 ? 0.5 / hq : 1.0 / hq, q < held0 ? -0.5 / hq : -1.0 / hq};
        double s = 0.0;
        for (int x = 0; x < 2; ++x)
          for (int y = 0; y < 2; ++y) {
            double f = f0;
            if ((ap[x] != 0.0 || aq[y] != 0.0) && !f_at(p, ap[x], q, aq[y], f)) return false;
            s += wp[x] * wq[y] * f;
          }
        hess[at(p, nv, q)] = hess[at(q, nv, p)] = s;
      }
    }
    return true;
  };
  // First steps a thousandth of each parameter's scale; then a thousandth of
  // the standard errors they give.
  double largest_sd = 0.0;
  for (int i = 0; i < r; ++i) largest_sd = std::max(largest_sd, std::sqrt(std::max(st.tau[at(i, r, i)], 0.0)));
  std::vector<double> h(sz(nv)), grad, hess;
  if (!fixed_sigma) h[0] = 1e-3 * s2;
  for (int q = 0; q < nc; ++q)
    h[sz(s0 + q)] = 1e-3 * std::max({std::sqrt(std::max(st.tau[at(cells[sz(q)].first, r, cells[sz(q)].first)], 0.0)),
                                     1e-4 * largest_sd, 1e-300});
  for (int u = 0; u < nz; ++u) h[sz(held0 + u)] = 1e-3 * null_scale(&null[at(u, r, 0)]);
  if (!derivatives(h, grad, hess)) return not_estimable + "the likelihood cannot be evaluated beside the point";
  {
    std::vector<double> info(sz(nv) * sz(nv)), inv(sz(nv) * sz(nv)), work(std::max<std::size_t>(sz(nv) * sz(nv + 1) / 2, 3));
    for (std::size_t i = 0; i < info.size(); ++i) info[i] = -hess[i];
    if (nv > 0 && sym_inverse_packed(nv, info.data(), inv.data(), work.data(), nv, nv) != 1) {
      for (int p = 0; p < nv; ++p) {
        const double v = std::fabs(inv[at(p, nv, p)]);
        if (v > 0.0 && std::isfinite(v)) h[sz(p)] = std::min(1e-3 * std::sqrt(v), p == 0 && !fixed_sigma ? 0.1 * s2 : INFINITY);
      }
      if (!derivatives(h, grad, hess)) return not_estimable + "the likelihood cannot be evaluated beside the point";
    }
  }

  TrvFinalPoint point;
  for (int q = 0; q < g; ++q) point.gamma_names.push_back("G" + std::to_string(q));
  point.gamma = st.gamma;
  point.sigma2_estimated = !fixed_sigma;
  point.sigma2 = s2;
  auto label = [&](int i) { return std::string(1, in.labels.random.letter) + std::to_string(i); };
  for (int q = 0; q < nc; ++q) {
    point.more_names.push_back("Tau factor(" + label(cells[sz(q)].first) + "," + std::to_string(cells[sz(q)].second + 1) + ")");
    point.more_values.push_back(theta0[sz(s0 + q)]);
    point.more_bounds.push_back(engines::FinalPointBound::none);
  }
  for (int u = 0; u < nz; ++u) {
    point.more_names.push_back(nz == 1 ? std::string("Tau's smallest eigenvalue") : "Tau's eigenvalue " + std::to_string(k + u + 1));
    point.more_values.push_back(0.0);
    point.more_bounds.push_back(engines::FinalPointBound::lower);
  }
  point.more_psd.push_back({"Tau", r, st.tau});
  point.deviance_digit = 1e-6;
  const int n = g + nv;
  point.gradient.assign(sz(n), 0.0);
  point.information.assign(sz(n) * sz(n), 0.0);
  std::vector<double> vg(sz(g) * sz(g)), work(std::max<std::size_t>(sz(g) * sz(g + 1) / 2, 3)), gls;
  double ll = 0.0;
  if (g > 0 && sym_inverse_packed(g, st.gamma_cov.data(), vg.data(), work.data(), g, g) != 0) {
    return not_estimable + "the covariance of the gammas cannot be inverted";
  }
  if (!value(theta0, ll, &gls)) return not_estimable + "the likelihood cannot be evaluated at the point";
  for (int a = 0; a < g; ++a)
    for (int b = 0; b < g; ++b) {
      point.information[at(a, n, b)] = vg[at(a, g, b)] / s2;
      point.gradient[sz(a)] += vg[at(a, g, b)] / s2 * (gls[sz(b)] - st.gamma[sz(b)]);
    }
  for (int p = 0; p < nv; ++p) {
    point.gradient[sz(g + p)] = grad[sz(p)];
    for (int q = 0; q < nv; ++q) point.information[at(g + p, n, g + q)] = -hess[at(p, nv, q)];
  }
  return engines::final_point_message(test_trv_final_point(point));
}

}  // namespace

std::string linear_final_point_failure(Engine& e, const EmInputs& in, const EstimationState& st, int rank) {
  return factored_final_point_failure(e, in, st, rank);
}

std::vector<double> ols_reliabilities(Engine& e, UnitPassData& pass, const double* tau, double sigma_squared,
                                      const std::vector<double>* weights, int& usable) {
  const int r = pass.r;
  std::vector<double> lambda(sz(r), 0.0), inverse(sz(r) * sz(r));
  usable = 0;
  pass.ols_inverse.rewind();
  for (int j = 0; j < pass.units; ++j) {
    pass.ols_inverse.get_symmetric(e, j, r, inverse.data());
    if (inverse[0] == missing_value) continue;
    ++usable;
    const double w = weights != nullptr ? weights->at(sz(j)) : 1.0;
    for (int k = 0; k < r; ++k) {
      const double tkk = tau[at(k, r, k)];
      lambda[sz(k)] += w * tkk / (sigma_squared * inverse[at(k, r, k)] + tkk);
    }
  }
  if (usable > 0) {
    for (double& v : lambda) v /= usable;
  }
  return lambda;
}

namespace {

// The micro-iteration loop of a pass, in its steps: the EM iteration with its accelerated or
// scoring step, the convergence test, the Newton steps to the maximum, the final-point test of a
// weighted or singular fit, the progress line and the closing iteration block.
class MicroIterations {
 public:
  MicroIterations(Engine& e, ModelSpec& m, const EmInputs& in, EstimationState& st)
      : e_(e),
        m_(m),
        in_(in),
        st_(st),
        pass_(in.pass),
        r_(in.pass.r),
        ml_(m.full_ml != 0),
        fixed_sigma_(m.fixed_sigma2 != 0.0),
        normal_(!e.run.binary_count_run && !e.run.multinomial_run),
        linear_(normal_ && !e.run.hetl1_run),
        accel_(m.accel > 0 ? m.accel : 1),
        fw_(make_fisher_work(in.pass.r)),
        fin_(fisher_inputs(in)),
        limit_(m.max_iterations) {}

  IterationResult run();

 private:
  Engine& e_;
  ModelSpec& m_;
  const EmInputs& in_;
  EstimationState& st_;
  UnitPassData& pass_;
  const int r_;
  const bool ml_, fixed_sigma_, normal_, linear_;
  const int accel_;
  IterationResult result_;
  IterationState it_;
  FisherWork fw_;
  const FisherInputs fin_;
  std::deque<std::pair<int, double>> history_;
  int closing_count_ = 0;
  int limit_;
  int slow_steps_ = 0, next_finish_ = 10;
  std::string unsettled_cause_;
  double previous_gain_ = 0.0;
  bool plain_before_ = false;
  // A weighted fit's or a singular Tau's final-point test, and the
  // likelihood of the last point that failed it.
  std::string factored_failure_;
  double failed_likelihood_ = -INFINITY;
  // The score of the Newton steps' maximum, with the Tau and sigma^2 it is at.
  std::vector<double> finish_score_, finish_tau_;
  double finish_s2_ = 0.0;
  bool newton_maximum_ = false;  // the Newton steps of this iteration ended at an interior maximum

  bool held_at_zero_pass();
  void hold_at_zero(int t);
  bool zero_variance_run() const;
  bool em_with_accelerated_step(int t);
  void test_convergence(int t);
  void watch_rate(int t, bool jumped);
  void finish_at_maximum(int t);
  void test_factored_point(int t);
  void print_progress(int t);
  void closing_block(int t);
  void closing_head(int t, bool stop);
  bool standard_errors(bool& have_se);
  std::string macro_boundary_failure(int t, bool stop, bool have_se);
  void popavg_test(int t, bool stop);
  void print_variances(bool have_se);
};

// A PQL run with one random effect, past its linear start: its working fits may hold the variance
// at 0.
bool MicroIterations::zero_variance_run() const {
  return (e_.run.binary_count_run || e_.run.multinomial_run) && r_ >= 1 && !e_.run.nonlin_setup_pass &&
         !st_.stopped_from_keyboard;
}

// Where the micro iterations of a unit-specific pass stop (or reach their limit) with the working
// model's maximum at tau = 0, which EM only creeps towards: the fit is taken there (the model
// without the random effect, sigma^2 at its maximum where it is estimated) and the macro iterations
// go on holding it.  The boundary is that maximum where the likelihood there is no lower than at
// the point and does not rise into tau > 0.
void MicroIterations::hold_at_zero(int t) {
  EstimationState& st = st_;
  if (!zero_variance_run() || st.popavg_phase != 0 || st.tau_held_zero || !(st.iterations_stopped || t == limit_)) {
    return;
  }
  const bool ml = m_.full_ml != 0;
  const int r = r_;
  double at_point = 0.0, s2 = st.sigma_squared, at_zero = 0.0;
  // With several random effects Tau = 0 is asked only where EM has taken every variance below a
  // hundredth of the variance a unit's own records give it.
  std::vector<double> factor;
  if (st.tau.size() != sz(r) * sz(r) || !cholesky(r, st.tau, factor)) return;
  if (r > 1) {
    const std::vector<double> own = unit_variances(e_, in_, st.sigma_squared);
    for (int k = 0; k < r; ++k)
      if (!(st.tau[at(k, r, k)] < 1e-2 * own[sz(k)])) return;
  }
  if (!factor_likelihood(e_, in_, ml, factor, st.sigma_squared, at_point, nullptr) ||
      !zero_variance_maximum(e_, in_, s2, at_zero) ||
      at_zero < at_point - 1e-12 * std::max(std::fabs(at_point), 1.0) || rises_from_zero_variance(e_, in_, s2, at_zero) ||
      !factor_likelihood(e_, in_, ml, std::vector<double>(sz(r) * sz(r), 0.0), s2, at_zero, &st)) {
    return;
  }
  st.tau_held_zero = true;
  st.iterations_stopped = 1;
  result_.converged = true;
  result_.tau_rank = 0;
  it_.ll = at_zero;
}

// A pass of a PQL run whose working fits hold the variance at 0: the working model's maximum there
// (gamma its GLS estimate, sigma^2 at its maximum where it is estimated, the random effects 0) in
// place of the micro iterations, printed as their closing block.  Where the likelihood rises from
// 0 into tau > 0 the variance is let go, and the micro iterations start a little way inside.
// true when the pass was made here.
bool MicroIterations::held_at_zero_pass() {
  EstimationState& st = st_;
  if (!st.tau_held_zero) return false;
  if (!zero_variance_run()) {
    st.tau_held_zero = false;
    return false;
  }
  const bool ml = m_.full_ml != 0;
  double s2 = st.sigma_squared, at_zero = 0.0;
  const bool found = zero_variance_maximum(e_, in_, s2, at_zero);
  if (st.popavg_phase == 0 && (!found || rises_from_zero_variance(e_, in_, s2, at_zero))) {
    st.tau_held_zero = false;
    const std::vector<double> own = unit_variances(e_, in_, st.sigma_squared);
    st.tau.assign(sz(r_) * sz(r_), 0.0);
    for (int k = 0; k < r_; ++k) st.tau[at(k, r_, k)] = 1e-2 * own[sz(k)];
    return false;
  }
  if (!found || !factor_likelihood(e_, in_, ml, std::vector<double>(sz(r_) * sz(r_), 0.0), s2, at_zero, &st)) {
    fatal_error(e_, 12, "Vtheta1");
  }
  it_.t = 1;
  it_.ll = at_zero;
  st.iterations_stopped = 1;
  result_.converged = true;
  result_.tau_rank = 0;
  print_progress(1);
  closing_block(1);
  rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", 1, it_.ll);
  result_.iterations = 1;
  st.log_likelihood = it_.ll;
  return true;
}

// Step 1 to 5 of an iteration: the accelerated (restricted ML) or scoring (full ML) step when one
// is due, the EM iteration, and the step taken back where it lowered the likelihood.  true when a
// scoring step stands (its EM iteration and M-step are skipped).
bool MicroIterations::em_with_accelerated_step(int t) {
  EstimationState& st = st_;
  IterationState& it = it_;
  const int r = r_;
  int tried = 0;
  bool scored = false;
  it.extrapolated = false;
  const double ll_at_start = it.ll, ll_prev_at_start = it.ll_prev;
  std::vector<double> saved_tau, saved_gamma, saved_cov;
  double saved_s2 = st.sigma_squared;
  auto restore = [&] {
    st.tau = saved_tau;
    if (!fixed_sigma_) st.sigma_squared = saved_s2;
    if (ml_) {
      st.gamma = saved_gamma;
      st.gamma_cov = saved_cov;
    }
    it.ll = ll_at_start;
    it.ll_prev = ll_prev_at_start;
  };

  for (;;) {  // an iteration, restarted after a rejected step
    if (t > 1) check_tau(e_, in_, st, r);
    if (t % accel_ == 0 && tried == 0) {
      saved_tau = st.tau;
      saved_s2 = st.sigma_squared;
      saved_gamma = st.gamma;
      saved_cov = st.gamma_cov;
      if (!ml_) {
        double alpha = fixed_sigma_ ? 0.0 : (st.sigma_squared - it.s2_prev) / (it.s2_prev - it.s2_prev2);
        if (!std::isfinite(alpha)) alpha = 0.0;
        if (accelerate_tau(r, alpha, st.tau.data(), it.tau_prev.data(), it.tau_prev2.data()) != 0) {
          if (!fixed_sigma_) st.sigma_squared = (st.sigma_squared - it.s2_prev) / (1.0 - alpha) + it.s2_prev;
          if (tau_usable(r, st.tau.data()) && st.sigma_squared > 0.0) {
            it.extrapolated = true;
          } else {
            restore();
          }
        }
      } else if (fisher_scoring_step(e_, 0, fin_, st, fw_, it.ll, it.ll_prev) == 0) {
        restore();
      } else {
        std::vector<double> delta(sz(fw_.c), 0.0);
        const int n = fixed_sigma_ ? fw_.c - 1 : fw_.c;
        for (int p = 0; p < n; ++p) {
          for (int q = 0; q < n; ++q) delta[sz(p)] += fw_.covariance[at(p, fw_.c, q)] * fw_.score[sz(q)];
        }
        if (!fixed_sigma_) st.sigma_squared += delta[sz(fw_.c - 1)];
        if (st.popavg_phase == 0) {
          int c = 0;
          for (int k = 0; k < r; ++k) {
            for (int l = 0; l <= k; ++l, ++c) {
              st.tau[at(k, r, l)] += delta[sz(c)];
              st.tau[at(l, r, k)] = st.tau[at(k, r, l)];
            }
          }
        }
        if (tau_usable(r, st.tau.data()) && st.sigma_squared > 0.0) {
          scored = true;
        } else {
          restore();
        }
      }
      tried = 1;
    }
    if (!scored && em_iteration(e_, in_, st, it) == EmOutcome::undo_extrapolation) {
      restore();
      it.extrapolated = false;
      continue;
    }
    if ((it.extrapolated || scored) && it.ll < it.ll_prev) {
      restore();
      ++tried;
      it.extrapolated = false;
      scored = false;
      continue;
    }
    break;
  }
  return scored;
}

// Steps 6 to 8: convergence, the keyboard, the limit of a linear run.
void MicroIterations::test_convergence(int t) {
  if (t > 1) {
    double rel = 100.0 * (it_.ll - it_.ll_prev) / std::fabs(it_.ll_prev);
    if (std::fabs(rel) < 1e-10) rel = 0.0;  // the rounding of the likelihood
    if (rel >= 0.0 && rel <= m_.stop_micro && t != limit_) {
      st_.iterations_stopped = 1;
      result_.converged = true;
    }
  }
  if (iteration_interrupt_requested()) ask_stop_iterating(e_, m_, st_);
  if (linear_ && !st_.iterations_stopped && t == limit_ && m_.continue_at_limit != 0) {
    const bool go_on =
        m_.continue_at_limit == 1 ||
        ask_at_iteration_limit(e_,
                               "\nThe maximum number of iterations has been reached, but the analysis has\n"
                               "not converged.") != 0;
    if (go_on) {
      con_printf(e_, "Setting number of iterations to 10000.\n\n");
      limit_ = raised_limit;
    }
  }
}

// EM's gains shrink at a rate near 1 when it crawls (towards a singular
// Tau above all): the rate from two gains of plain EM steps in a row.
void MicroIterations::watch_rate(int t, bool jumped) {
  if (t > 1) {
    const double gain = it_.ll - it_.ll_prev;
    if (!jumped && plain_before_ && previous_gain_ > 0.0 && gain > 0.0) {
      slow_steps_ = gain / previous_gain_ > 0.9 ? slow_steps_ + 1 : 0;
    }
    previous_gain_ = gain;
  }
  plain_before_ = !jumped;
}

// From where EM stopped or began to crawl, Newton steps to the maximum.
// A PQL fit settling its fixed point ends each working fit at its maximum too.
void MicroIterations::finish_at_maximum(int t) {
  EstimationState& st = st_;
  const int r = r_;
  const bool crawling = slow_steps_ >= 3 && t >= next_finish_ && !st.iterations_stopped && t != limit_;
  const bool settle_micro = st.macro_settling && !normal_ && t == limit_;
  newton_maximum_ = false;
  // Every working fit of the unit-specific phase ends at its maximum where its micro iterations
  // stop, by MICROIT: or by a criterion met short of it as EM crawls (where the Newton steps reach
  // an interior maximum; else the fit stays where EM stopped): the macro iterations are then the
  // quasi-likelihood map itself, whose fixed point they reach under any micro settings, and the
  // step of the one whose macro step is tested is the fixed point's own.
  const bool working_fit = !normal_ && !st.macro_settling && r > 0 && !e_.run.nonlin_setup_pass &&
                           st.popavg_phase == 0 && !st.stopped_from_keyboard && (st.iterations_stopped || t == limit_);
  const bool tested_micro = working_fit && macro_convergence_test(m_, st, r) != 0;
  if (!((normal_ || st.macro_settling || working_fit) && r > 0 && st.popavg_phase == 0 && !st.stopped_from_keyboard &&
        (st.iterations_stopped || crawling || settle_micro || working_fit))) {
    return;
  }
  double finished = it_.ll;
  FinishResult f;
  if (working_fit) {
    KeptEstep kept(e_, pass_);
    EstimationState scratch = st;
    f = newton_finish(e_, in_, scratch, finished);
    if (f.outcome == Finish::maximum) {
      st = std::move(scratch);
      // the macro criterion asked for the test before the Newton steps
      st.macro_polished = tested_micro;
    } else {
      f = FinishResult{};
      kept.put_back();
    }
    pass_.estep.rewind();
  } else {
    f = newton_finish(e_, in_, st, finished);
  }
  if (f.outcome != Finish::none) it_.ll = finished;
  finish_score_ = std::move(f.score);
  finish_tau_ = st.tau;
  finish_s2_ = st.sigma_squared;
  if (f.outcome == Finish::maximum || f.outcome == Finish::boundary) {
    st.iterations_stopped = 1;
    result_.converged = true;
  }
  newton_maximum_ = f.outcome == Finish::maximum;
  result_.tau_near_singular = st.iterations_stopped != 0 && f.outcome == Finish::unsettled;
  if (result_.tau_near_singular) unsettled_cause_ = f.cause != nullptr ? f.cause : "";
  result_.tau_rank = f.outcome == Finish::boundary ? f.rank : r;
  next_finish_ = t + 100;
}

// A weighted fit, or one whose maximum has Tau singular (also a variance
// at 0), tests its final point here, where it can still iterate on: from
// a point that fails, the iterations go on while the likelihood still
// rises between tests.
void MicroIterations::test_factored_point(int t) {
  EstimationState& st = st_;
  factored_failure_.clear();
  if (linear_ && r_ > 0 && st.popavg_phase == 0 && st.iterations_stopped && result_.converged &&
      !st.stopped_from_keyboard && !result_.tau_near_singular) {
    std::vector<double> factor;
    if (in_.weighted || result_.tau_rank < r_ || !cholesky(r_, st.tau, factor)) {
      factored_failure_ = factored_final_point_failure(e_, in_, st, result_.tau_rank);
    }
  }
  if (!factored_failure_.empty()) {
    if (t < limit_ && it_.ll > failed_likelihood_ + 5e-9) {
      failed_likelihood_ = it_.ll;
      factored_failure_.clear();
      st.iterations_stopped = 0;
      result_.converged = false;
    }
  }
}

// Steps 10 and 11: the history and the console line.
void MicroIterations::print_progress(int t) {
  history_.emplace_front(t, it_.ll);
  if (history_.size() > 5) history_.pop_back();
  if (!e_.report.is_console) {
    if (linear_) {
      con_printf(e_, "The value of the likelihood function at iteration %d = %lE\n", t, it_.ll);
    } else {
      con_printf(e_, "For macro iteration %d/micro iteration %d, the likelihood is = %lE\n", st_.macro_iteration, t,
                 it_.ll);
    }
  }
}

// The closing block's dots, history, stop message and header, the boundary statement and the
// note of Newton steps that did not settle.
void MicroIterations::closing_head(int t, bool stop) {
  const int r = r_;
  if (t == limit_ || (e_.run.debug_level == 0 && t >= 6 && stop)) {
    ++closing_count_;
    if (e_.run.full_output) {
      const std::string dots = std::string(51, ' ') + ".\n";
      rep_printf(e_, "%s%s%s", dots.c_str(), dots.c_str(), dots.c_str());
      for (int k = std::min(t - 5, 4); k >= 1; --k) {
        rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", history_[sz(k)].first,
                   history_[sz(k)].second);
      }
    }
  }
  if (!linear_) {
    print_results_header(e_, m_, st_);
  } else if (st_.stopped_from_keyboard && t < limit_) {
    rep_printf(e_, " Iterations terminated prematurely from the keyboard.\n");
  } else if (stop) {
    rep_printf(e_, "\nIterations stopped due to small change in likelihood function\n");
  } else if (t == limit_) {
    warn_stopped_prior_to_convergence(e_, false);
  }
  if (stop && result_.tau_rank < r) {
    const char* why = result_.tau_rank > 0 ? "a correlation of 1 or -1" : r == 1 ? "its variance 0" : "its variances 0";
    rep_printf(e_,
               "\nTau is singular: the maximum lies on the boundary of the parameter space, where\n"
               "Tau has rank %d of %d (%s); the estimates are those of that\n"
               "maximum.\n",
               result_.tau_rank, r, why);
  }
  if (stop && result_.tau_near_singular) {
    // Not a maximum: said on the console too, and the run ends with status 1.
    const std::string note = format_text(
        "\nThe Newton steps from where EM stopped did not reach the maximum (%s):\n"
        "the estimates may not be at the maximum.\n",
        unsettled_cause_.c_str());
    rep_printf(e_, "%s", note.c_str());
    if (!e_.report.is_console) con_printf(e_, "%s", note.c_str());
    ++e_.run.failed_stages;
  }
  if (linear_) rep_printf(e_, "\f******* ITERATION %d *******\n\n", t);
  if (e_.run.debug_level > 0) {
    print_labeled_matrix(e_, r, r, it_.v_bar.data(), in_.labels.random, "V_bar", r);
    print_labeled_matrix(e_, r, r, it_.d_bar.data(), in_.labels.random, "D_bar", r);
  }
}

// Full ML: gamma at its GLS estimate and the standard errors of the variance components from the
// scoring's information (not at a singular Tau, where it does not exist).  true when the point
// was tested: the scoring information of a restricted fit is taken for its test too.
bool MicroIterations::standard_errors(bool& have_se) {
  EstimationState& st = st_;
  const int r = r_;
  const bool stop = st.iterations_stopped != 0;
  have_se = false;
  if (ml_) {
    if (gls_gamma_update(e_, fin_, st) == 0) fatal_error(e_, 12, "Vtheta1");
    double ll = it_.ll, ll_prev = it_.ll_prev;
    // At a singular Tau the scoring's information, in the elements of
    // Tau, does not exist.
    have_se = result_.tau_rank == r && fisher_scoring_step(e_, 1, fin_, st, fw_, ll, ll_prev) != 0;
    if (have_se) {
      result_.tau_se.assign(sz(r) * sz(r), 0.0);
      int c = 0;
      for (int k = 0; k < r; ++k) {
        for (int l = 0; l <= k; ++l, ++c) {
          const double v = fw_.covariance[at(c, fw_.c, c)];
          const double se = v > 0.0 ? std::sqrt(v) : missing_value;
          result_.tau_se[at(k, r, l)] = se;
          result_.tau_se[at(l, r, k)] = se;
        }
      }
      result_.sigma_squared_se = std::sqrt(fw_.covariance[at(fw_.c - 1, fw_.c, fw_.c - 1)]);
      result_.vc_covariance = fw_.covariance;
    }
  }
  bool tested = have_se;
  if (!ml_ && linear_ && stop && result_.converged && !st.stopped_from_keyboard && !in_.weighted &&
      result_.tau_rank == r) {
    // The scoring information of a restricted fit, for its test only: the E-step store that
    // the residual and graph files read is put back.
    tested = scoring_information_kept(e_, pass_, st, it_, fin_, fw_);
  }
  return tested;
}

// A PQL fit where its macro criterion is met: the test of its macro step and, where it passes,
// whether the working model's maximum has Tau singular.  The reason a point is no solution, else "".
std::string MicroIterations::macro_boundary_failure(int t, bool stop, bool have_se) {
  EstimationState& st = st_;
  const int r = r_;
  st.macro_information.clear();
  st.macro_failure.clear();
  st.macro_distance = HUGE_VAL;
  std::string boundary_failure;
  const bool macro_run = e_.run.binary_count_run || e_.run.multinomial_run;
  if ((stop || t == limit_) && macro_run && !e_.run.nonlin_setup_pass && st.popavg_phase == 0 && r > 0 &&
      result_.tau_rank == r && !st.stopped_from_keyboard &&
      (st.macro_settling || st.macro_polished || macro_convergence_test(m_, st, r) != 0)) {
    // only where the macro criterion is met: the test of the macro step
    if (in_.weighted) {
      weighted_pql_information(e_, in_, st);
    } else {
      pql_information(e_, in_, st, it_, fin_, fw_, have_se);
    }
    st.macro_failure = macro_step_failure(in_, st);
    if (st.macro_failure.empty()) {
      // Tau singular at the working model's maximum: where the Newton steps just ended at this
      // point, at an interior maximum, they have answered already; a variance at 0 is asked where
      // the macro steps begin or end to settle.
      const bool settling_on = st.macro_step_lengths.size() > 1 && st.macro_distance > settled_distance_se;
      if (r > 1 && !newton_maximum_) {
        boundary_failure = pql_boundary_failure(e_, in_, st, it_.ll);
      } else if (r == 1 && !settling_on) {
        boundary_failure = pql_zero_variance_failure(e_, in_, st);
      }
      // a point that is no solution has nothing to settle: its warning ends the run with status 1
      if (!boundary_failure.empty()) st.macro_distance = 0.0;
    }
  } else if (st.popavg_phase == 0) {
    st.macro_step_lengths.clear();
  }
  return boundary_failure;
}

// A population-average pass of a binary/count run: the test of its final point (the macro
// step where its criterion is met), what end_macro_pass acts on.  The passes end at a point
// that passes; those repeated to the criterion iterate on to `popavg_iterations` passes
// where it fails, and then say so, as a criterion never met does.
void MicroIterations::popavg_test(int t, bool stop) {
  EstimationState& st = st_;
  if (!(st.popavg_phase != 0 && e_.run.binary_count_run && !e_.run.nonlin_setup_pass && r_ > 0 &&
        (stop || t == limit_))) {
    return;
  }
  const bool one_step = m_.popavg_iterations == 1;
  const int passes = st.popavg_passes + 1;
  const bool converged = macro_convergence_test(m_, st, r_) != 0;
  st.popavg_failure.clear();
  st.popavg_go_on = false;
  if (one_step || (converged && !st.stopped_from_keyboard)) st.popavg_failure = popavg_failure(in_, st, one_step);
  if (!st.popavg_failure.empty() && !one_step && passes < m_.popavg_iterations) {
    st.popavg_go_on = true;
    st.popavg_failure.clear();
  }
  if (st.popavg_failure.empty() && !one_step && !converged && !st.stopped_from_keyboard &&
      passes >= m_.popavg_iterations) {
    st.popavg_failure = "The population-average iterations were stopped after " + std::to_string(passes) +
                        " passes, before convergence.";
  }
}

// Sigma_squared, Tau with its standard errors and correlations, and the reliabilities.
void MicroIterations::print_variances(bool have_se) {
  EstimationState& st = st_;
  const int r = r_;
  const bool shown = e_.run.full_output || !(e_.run.binary_count_run && e_.run.nonlin_setup_pass);
  if (!fixed_sigma_ && shown) {
    rep_printf(e_, " Sigma_squared = %12.5lf\n", st.sigma_squared);
    if (have_se) rep_printf(e_, "\n Standard Error of Sigma_squared = %12.5lf\n\n", result_.sigma_squared_se);
  }
  if (st.popavg_phase != 0) return;
  if (shown) {
    print_labeled_matrix(e_, r, r, st.tau.data(), in_.labels.random, "Tau", r);
    if (have_se) print_labeled_matrix(e_, r, r, result_.tau_se.data(), in_.labels.random, "Standard Errors of Tau", r);
    // a variance of 0 has no correlations
    if (result_.tau_rank > 0) print_tau_correlations(e_, in_.labels.random, r, st.tau.data(), "Tau", r);
  }
  int usable = 0;
  result_.reliabilities = ols_reliabilities(e_, pass_, st.tau.data(), st.sigma_squared,
                                            in_.weighted ? in_.level2_weights : nullptr, usable);
  if (shown) {
    print_reliabilities(e_, in_.labels.random, r, result_.reliabilities.data());
    if (usable < pass_.units) print_partial_units_note(e_, "reliability estimates", usable, pass_.units);
  }
}

// Step 12: the closing iteration block.
void MicroIterations::closing_block(int t) {
  EstimationState& st = st_;
  const bool stop = st.iterations_stopped != 0;
  closing_head(t, stop);
  bool have_se = false;
  const bool tested = standard_errors(have_se);
  const std::string boundary_failure = macro_boundary_failure(t, stop, have_se);
  popavg_test(t, stop);
  // A PQL fit whose working model has its maximum at a singular Tau says so and ends with status 1.
  std::string failure = linear_ ? factored_failure_ : st.popavg_phase != 0 ? st.popavg_failure : boundary_failure;
  if (tested && linear_ && stop && result_.converged && !st.stopped_from_keyboard && !in_.weighted) {
    const bool same = !finish_score_.empty() && finish_tau_ == st.tau && finish_s2_ == st.sigma_squared;
    failure = final_point_failure(e_, in_, st, fw_, same ? finish_score_ : std::vector<double>{});
  }
  if (!failure.empty()) {
    rep_printf(e_, "\n W_A_R_N_I_N_G: %s\n", failure.c_str());
    if (!e_.report.is_console) con_printf(e_, "%s\n", failure.c_str());
    ++e_.run.failed_stages;
  }
  // A PQL fit short of its fixed point in its last macro iteration says so before its estimates
  // (the macro limit ends the run with status 1; a limit that goes on by itself leaves this block
  // to the next iteration).
  if (!st.macro_failure.empty() && e_.run.max_macro_iterations == 1 && m_.continue_at_limit != 1) {
    rep_printf(e_, "\n W_A_R_N_I_N_G: %s\n", st.macro_failure.c_str());
    if (!e_.report.is_console) con_printf(e_, "\n%s\n", st.macro_failure.c_str());
  }
  print_variances(have_se);
}

IterationResult MicroIterations::run() {
  EstimationState& st = st_;
  result_.tau_rank = r_;
  st.macro_information.clear();
  st.macro_failure.clear();
  st.macro_polished = false;
  if (held_at_zero_pass()) return result_;

  for (it_.t = 1; it_.t <= limit_; ++it_.t) {
    const int t = it_.t;
    if (st.iterations_stopped) break;
    install_iteration_interrupt();
    const bool scored = em_with_accelerated_step(t);
    test_convergence(t);
    if (!scored) apply_m_step(in_, st, it_);
    watch_rate(t, it_.extrapolated || scored);
    finish_at_maximum(t);
    test_factored_point(t);
    hold_at_zero(t);
    print_progress(t);
    const bool stop = st.iterations_stopped != 0;
    if (t == limit_ || stop || e_.run.debug_level != 0) closing_block(t);
    if ((e_.run.debug_level != 0 || stop || closing_count_ != 0 || t < 6) && (e_.run.full_output || stop)) {
      rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", t, it_.ll);
    }
    result_.iterations = t;
  }
  // An interrupt after the iterations ends the run again, also one that came
  // after the last look at the flag (in the Newton steps or the statistics).
  end_iteration_interrupt(e_);
  st.log_likelihood = it_.ll;
  return result_;
}

}  // namespace

IterationResult run_iterations(Engine& e, ModelSpec& m, const EmInputs& in, EstimationState& st) {
  return MicroIterations(e, m, in, st).run();
}

}  // namespace trv
