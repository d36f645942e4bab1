// The E-step: the posterior means and dispersions of the row and column effects, the M-step from them and
// the likelihood.
#include "crossed_estimator.h"

#include <cmath>

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"
#include "base/distributions.h"
#include "estimation/em.h"

namespace trv::txk2::crossed {

// Computes, at the current gammas, Tau matrices and sigma^2, the quantities in `st` that the
// M-step and the likelihood are formed from. A first pass over the rows eliminates each row's
// effects through C_j, the inverse of M_j = W_j'W_j + sigma^2 Tau(rows)^-1, and gathers the column
// system V c* = g. Once V is factored and solved, a second pass recovers the row effects from c*.
// With `joint_used`, rows and columns are factored as one sparse matrix, though g is still reduced
// row by row. The methods after it read `f_.sigma_squared` again, so they must run before it
// changes.
void CrossedEstimator::e_step(EmStep& st) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  const long J = f_.J, K = f_.K;
  st.tr_inv.assign(z(r * r), 0.0);
  st.tc_inv.assign(z(c * c), 0.0);
  if (!invert(r, f_.tau_rows.data(), st.tr_inv.data(), &st.log_det_tr)) fatal_error(e_, 12, "Tau(rows)");
  if (!invert(c, f_.tau_columns.data(), st.tc_inv.data(), &st.log_det_tc)) fatal_error(e_, 12, "Tau(columns)");
  // The log determinants were taken from the unscaled Tau. From here on both inverses hold sigma^2
  // Tau^-1, so the posterior dispersions come out in units of sigma^2 and the M-step multiplies
  // them by it.
  mat_scale(r, r, st.tr_inv.data(), s2, r);
  mat_scale(c, c, st.tc_inv.data(), s2, c);
  const ColumnFactor& pattern = f_.pattern;
  const bool joint = f_.joint_used;
  if (joint) {
    // The rows and columns together: U'U and sigma^2 Tau(columns)^-1, M_j and U_j'W_j.
    st.v = f_.joint.zeros();
    for (const auto& [from, to] : f_.utu_joint) st.v[to] = f_.utu[from];
    for (long k = 0; k < K; ++k) {
      for (int a = 0; a < c; ++a) {
        for (int b = 0; b <= a; ++b) st.v[f_.joint_block_places[z((k * c + a) * c + b)]] += st.tc_inv[z(a * c + b)];
      }
    }
  } else {
    st.v = f_.utu;
    add_diagonal_blocks(st.v, st.tc_inv, 1.0);
  }
  st.g0.assign(z(kc_), 0.0);
  // g0 = U'(y - X gamma) is kept apart from g, which the row pass changes, because the quadratic
  // form `q` needs the unreduced vector.
  for (int i = 0; i < kc_; ++i) st.g0[z(i)] = f_.uty[z(i)] - dot(p, f_.utx.data() + static_cast<long>(i) * p, f_.gamma.data());
  st.g = st.g0;
  // `s` becomes the expected residual sum of squares: the squared residuals at the posterior means
  // plus sigma^2 times a trace, which is the number of effects less the two traces taken off at
  // the end. For one effect with W'W = 3 and sigma^2 / Tau = 1, the posterior factor is 1/4, and 1
  // - 1/4 equals 3 * 1/4.
  st.s = static_cast<double>(kc_ + J * r) * s2 + f_.yy;
  st.q = f_.yy;
  st.log_det_m = 0.0;
  // per-row scratch, of the largest row's size (every element used is set); V^-1[T,T] only
  // where V is factored
  std::size_t most = 0;
  for (const RowProducts& row : f_.rows) most = std::max(most, row.touched.size() * z(c));
  Vec m(z(r * r)), h(z(r)), bmat(most * z(r)), bh(most), ct(most), gc, wb, vtt(joint ? 0 : most * most), vb(most * z(r));
  std::vector<long> global(most);  // the row's columns' indices in V
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    mat_add(r, r, row.wtw.data(), st.tr_inv.data(), m.data());
    row.inverse.assign(z(r * r), 0.0);
    double log_det = 0.0;
    if (!invert(r, m.data(), row.inverse.data(), &log_det)) fatal_error(e_, 15);
    st.log_det_m += log_det;
    const int t = static_cast<int>(row.touched.size());
    // B = U_j'W_j C_j
    mat_mul(t * c, r, r, row.utw.data(), row.inverse.data(), bmat.data());
    for (int a = 0; a < r; ++a) h[z(a)] = dot(p, row.wtx.data() + a * p, f_.gamma.data()) - row.wty[z(a)];
    mul_vec(t * c, r, bmat.data(), h.data(), bh.data(), 1.0, false);
    // `a` runs over the touched columns' effects in turn: with c = 2 and touched[2] = 7, a = 5 is
    // effect 1 of column 7, element 15 of g.
    for (int a = 0; a < t * c; ++a) st.g[z(row.touched[z(a / c)] * c + a % c)] += bh[z(a)];
    if (joint) {
      for (int a = 0; a < r; ++a) {
        for (int b = 0; b <= a; ++b) st.v[row.joint_places[z(a * r + b)]] = m[z(a * r + b)];
      }
      // The places of U_j'W_j follow the r * r places of M_j. Nothing is subtracted from the
      // column block here, since factoring the joint matrix eliminates the row effects itself.
      for (int a = 0; a < t * c * r; ++a) st.v[row.joint_places[z(r * r + a)]] = row.utw[z(a)];
      continue;
    }
    // V[T,T] -= B (U_j'W_j)', on the lower triangle (only its elements computed)
    for (int a = 0; a < t * c; ++a) global[z(a)] = row.touched[z(a / c)] * c + a % c;
    for (int a = 0; a < t * c; ++a) {
      const long ga = global[z(a)];
      const double* ba = bmat.data() + static_cast<long>(a) * r;
      for (int b = 0; b < t * c; ++b) {
        const long gb = global[z(b)];
        // The product is symmetric, so skipping the upper half loses nothing and each stored
        // element is reduced once per row.
        if (ga < gb) continue;
        const double* ub = row.utw.data() + static_cast<long>(b) * r;
        double sum = 0.0;
        for (int l = 0; l < r; ++l) sum += ba[l] * ub[l];
        st.v[row.places[z(a * t * c + b)]] -= sum;
      }
    }
  }
  // |H| = |V| times the product of the |M_j|, and H has the negative pivots of V.
  ColumnFactor::Status vs = joint ? f_.joint.factor(st.v) : pattern.factor(st.v);
  // Taking off the |M_j| leaves log |V| on both paths; the likelihood adds `log_det_m` itself and
  // would otherwise count it twice.
  if (joint) vs.log_det -= st.log_det_m;
  if (!vs.ok()) {
    rep_printf(e_, "Something needs to fixed in the column model.\n");
    error_stop(e_);
  }
  st.log_det_v = vs.log_det;
  if (vs.bad_pivot) {
    // A V that is not positive definite ends the run like one that cannot be inverted.
    con_printf(e_, "Hmm. neglog on vvv\n");
    rep_printf(e_, "Something needs to fixed in the column model.\n");
    error_stop(e_);
  }
  (joint ? f_.joint : pattern).selected_inverse(st.v, st.v_inverse);
  // The solution overwrites its right-hand side, so g is copied first.
  st.cstar = st.g;
  solve_v(st.v, st.cstar.data());
  Vec uc(z(kc_), 0.0), uxg(z(kc_), 0.0);
  // `st.v` now holds the factor, so the product with U'U has to come from `f_.utu`.
  pattern.multiply(f_.utu, st.cstar.data(), uc.data());
  mul_vec(kc_, p, f_.utx.data(), f_.gamma.data(), uxg.data(), 1.0, false);
  st.s += dot(kc_, st.cstar.data(), uc.data()) - 2.0 * dot(kc_, st.cstar.data(), f_.uty.data()) +
          2.0 * dot(kc_, st.cstar.data(), uxg.data());
  // With e = y - X gamma, `q` ends as e'(e - U c* - W b*), built up here, in the second pass and
  // after it. Divided by sigma^2 it is the quadratic form of the likelihood.
  st.q -= dot(kc_, st.cstar.data(), st.g0.data());
  st.dc.assign(z(c * c), 0.0);
  st.vc.assign(z(c * c), 0.0);
  st.column_blocks.assign(z(K * c * c), 0.0);
  for (long k = 0; k < K; ++k) {
    mat_mul_a_bt_add(c, 1, c, st.cstar.data() + k * c, st.cstar.data() + k * c, st.dc.data());
    double* block = st.column_blocks.data() + k * c * c;
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) {
        block[a * c + b] =
            st.v_inverse[(joint ? f_.joint_block_places : f_.block_places)[z((k * c + a) * c + b)]];
        st.vc[z(a * c + b)] += block[a * c + b];
      }
    }
  }
  // Second pass: the row effects and their posterior dispersions.
  st.dr.assign(z(r * r), 0.0);
  st.vr.assign(z(r * r), 0.0);
  st.bstar.assign(z(J * r), 0.0);
  Vec qv(z(p), 0.0);
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    const int t = static_cast<int>(row.touched.size());
    for (int a = 0; a < t * c; ++a) ct[z(a)] = st.cstar[z(row.touched[z(a / c)] * c + a % c)];
    gc.resize(z(r));  // (U_j'W_j)' c*
    mul_t_vec(t * c, r, row.utw.data(), ct.data(), gc.data(), 1.0, false);
    // Here h is W_j'(y - X gamma - U c*), of the opposite sign to the first pass and with the
    // column effects removed, so C_j h is the row's posterior mean.
    for (int a = 0; a < r; ++a) h[z(a)] = row.wty[z(a)] - dot(p, row.wtx.data() + a * p, f_.gamma.data()) - gc[z(a)];
    double* b = st.bstar.data() + j * r;
    mul_vec(r, r, row.inverse.data(), h.data(), b, 1.0, false);
    mat_mul_a_bt_add(r, 1, r, b, b, st.dr.data());
    mul_t_vec(r, p, row.wtx.data(), b, qv.data(), 1.0, true);
    wb.resize(z(r));
    mul_vec(r, r, row.wtw.data(), b, wb.data(), 1.0, false);
    st.s += dot(r, b, wb.data()) - 2.0 * dot(r, b, row.wty.data()) + 2.0 * dot(r, b, gc.data());
    st.q -= dot(r, b, row.wty.data());
    if (joint) {
      // P_j: the row's block of the inverse of the rows and columns together.
      row.posterior.assign(z(r * r), 0.0);
      for (int a = 0; a < r * r; ++a) row.posterior[z(a)] = st.v_inverse[row.joint_places[z(a)]];
      mat_add(r, r, st.vr.data(), row.posterior.data(), st.vr.data());
      continue;
    }
    // P_j = C_j + B' V^-1[T,T] B
    mat_mul(t * c, r, r, row.utw.data(), row.inverse.data(), bmat.data());
    const int tc = t * c;
    for (int a = 0; a < tc; ++a) {
      for (int b = 0; b <= a; ++b) vtt[z(a * tc + b)] = vtt[z(b * tc + a)] = st.v_inverse[row.places[z(a * tc + b)]];
    }
    mat_mul(t * c, t * c, r, vtt.data(), bmat.data(), vb.data());
    row.posterior.assign(row.inverse.begin(), row.inverse.end());
    mat_mul_at_b_add(r, t * c, r, bmat.data(), vb.data(), row.posterior.data());
    mat_add(r, r, st.vr.data(), row.posterior.data(), st.vr.data());
  }
  Vec xg(z(p), 0.0);
  mul_vec(p, p, f_.xtx.data(), f_.gamma.data(), xg.data(), 1.0, false);
  const double gxxg = dot(p, f_.gamma.data(), xg.data()), gxy = dot(p, f_.gamma.data(), f_.xty.data());
  const double gq = dot(p, f_.gamma.data(), qv.data());
  // The cross term of X gamma with the row effects counts twice in the squared residuals but once
  // in `q`, which is linear in the posterior means.
  st.s += gxxg - 2.0 * gxy + 2.0 * gq;
  st.q += gxxg - 2.0 * gxy + gq;
  Vec tv(z(r * r), 0.0);
  mat_mul(r, r, r, st.tr_inv.data(), st.vr.data(), tv.data());
  st.s -= s2 * mat_trace(r, tv.data(), r);
  Vec cv(z(c * c), 0.0);
  mat_mul(c, c, c, st.tc_inv.data(), st.vc.data(), cv.data());
  st.s -= s2 * mat_trace(c, cv.data(), c);
}

void CrossedEstimator::m_step(const EmStep& st, Vec& tr_next, Vec& tc_next, double& s_next) const {
  const int r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  tr_next.assign(z(r * r), 0.0);
  tc_next.assign(z(c * c), 0.0);
  // The posterior dispersion is added to the products of the means, without which Tau would be too
  // small. With r = 1, two rows with means 1 and -1, vr = 0.5 and sigma^2 = 2, the new Tau is (2 +
  // 2 * 0.5) / 2 = 1.5.
  for (int i = 0; i < r * r; ++i) tr_next[z(i)] = (st.dr[z(i)] + s2 * st.vr[z(i)]) / static_cast<double>(f_.J);
  for (int i = 0; i < c * c; ++i) tc_next[z(i)] = (st.dc[z(i)] + s2 * st.vc[z(i)]) / static_cast<double>(f_.K);
  s_next = st.s / static_cast<double>(f_.N);
}

double CrossedEstimator::likelihood(const EmStep& st) const {
  const double l0 = -0.5 * static_cast<double>(f_.N) * log_two_pi;
  const double s2 = f_.sigma_squared;
  // The marginal covariance has determinant sigma^2 to the power N - kc_ - J r, times those of the
  // Tau matrices, the M_j and V. With N = 100, kc_ = 6, J = 10 and r = 2 the power is 74.
  return l0 - 0.5 * (static_cast<double>(f_.J) * st.log_det_tr + static_cast<double>(f_.K) * st.log_det_tc +
                     static_cast<double>(f_.N - kc_ - f_.J * f_.r) * std::log(s2) + st.log_det_m + st.log_det_v +
                     st.q / s2);
}

// The size of the terms the likelihood is summed from: its rounding.
double CrossedEstimator::likelihood_size(const EmStep& st) const {
  const double s2 = f_.sigma_squared;
  // Absolute values keep terms of opposite sign from cancelling, and y'y is added because `q` is a
  // difference that starts from it and can be far smaller.
  return 0.5 * static_cast<double>(f_.N) * log_two_pi +
         0.5 * (static_cast<double>(f_.J) * std::fabs(st.log_det_tr) + static_cast<double>(f_.K) * std::fabs(st.log_det_tc) +
                std::fabs(static_cast<double>(f_.N - kc_ - f_.J * f_.r) * std::log(s2)) + std::fabs(st.log_det_m) +
                std::fabs(st.log_det_v) + (f_.yy + std::fabs(st.q)) / s2);
}

}  // namespace trv::txk2::crossed
