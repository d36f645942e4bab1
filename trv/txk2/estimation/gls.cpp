// Generalized least squares of the gammas with the matrices of an E-step.
#include "crossed_estimator.h"

namespace trv::txk2::crossed {

// Generalized least squares with the row inverses and V^-1 of the E-step.
bool CrossedEstimator::gls(const EmStep& st) {
  const int p = f_.p, r = f_.r, c = f_.c;
  // These start as plain cross-products; the row loop takes out the row effects' share and the
  // solves with V take out the columns', leaving X'V^-1X in a and X'V^-1y in av.
  Vec a = f_.xtx, av = f_.xty, fm = f_.utx, fv = f_.uty;
  Vec ex, gc, gx, gy;  // per-row scratch
  for (const RowProducts& row : f_.rows) {
    ex.resize(z(p * r));  // X_j'W_j C_j (the products below set every element)
    mat_mul_at_b(p, r, r, row.wtx.data(), row.inverse.data(), ex.data());
    mat_mul_sub(p, r, p, ex.data(), row.wtx.data(), a.data());
    mul_vec(p, r, ex.data(), row.wty.data(), av.data(), -1.0, true);
    const int t = static_cast<int>(row.touched.size());
    gc.resize(z(t * c * r));
    gx.resize(z(t * c * p));
    gy.resize(z(t * c));
    mat_mul(t * c, r, r, row.utw.data(), row.inverse.data(), gc.data());
    mat_mul(t * c, r, p, gc.data(), row.wtx.data(), gx.data());
    mul_vec(t * c, r, gc.data(), row.wty.data(), gy.data(), 1.0, false);
    for (int i = 0; i < t * c; ++i) {
      // Row i of the compact block belongs to effect i % c of the touched column i / c: with c = 2
      // and touched[2] = 7, i = 5 lands on 7 * 2 + 1 = 15.
      const long gi = row.touched[z(i / c)] * c + i % c;
      for (int k = 0; k < p; ++k) fm[z(gi * p + k)] -= gx[z(i * p + k)];
      fv[z(gi)] -= gy[z(i)];
    }
  }
  Vec vf(z(static_cast<long>(kc_) * p), 0.0), vfv = fv, column(z(kc_));
  for (int k = 0; k < p; ++k) {
    // fm is stored by rows, so each gamma's column is copied out to be solved; fm itself must stay
    // unsolved for the products below.
    for (int i = 0; i < kc_; ++i) column[z(i)] = fm[z(static_cast<long>(i) * p + k)];
    solve_v(st.v, column.data());
    for (int i = 0; i < kc_; ++i) vf[z(static_cast<long>(i) * p + k)] = column[z(i)];
  }
  mat_mul_at_b_sub(p, kc_, p, fm.data(), vf.data(), a.data());
  solve_v(st.v, vfv.data());
  mul_t_vec(kc_, p, fm.data(), vfv.data(), av.data(), -1.0, true);
  Vec inv(z(p * p));
  // Failure returns before f_ is written, so the old gammas and a_inverse stay.
  if (!invert(p, a.data(), inv.data()) || check_covariance_matrix(1, p, inv.data(), nullptr, p) != 0) return false;
  f_.a_inverse = inv;
  mul_vec(p, p, inv.data(), av.data(), f_.gamma.data(), 1.0, false);
  return true;
}

// Gradient at the current gammas, as the information times the GLS step away from them; all zeros
// when it returns false.
bool CrossedEstimator::gamma_gradient(const EmStep& st, Vec& gradient) {
  const int p = f_.p;
  const Vec gamma = f_.gamma, a_inverse = f_.a_inverse;
  Vec xinfo(z(p * p));
  const bool ok = gls(st) && invert(p, f_.a_inverse.data(), xinfo.data());
  gradient.assign(z(p), 0.0);
  for (int i = 0; i < p && ok; ++i)
    for (int j = 0; j < p; ++j) gradient[z(i)] += xinfo[z(i * p + j)] / f_.sigma_squared * (f_.gamma[z(j)] - gamma[z(j)]);
  // gls overwrote both; differenced_information relies on the gammas staying put between its
  // displaced points.
  f_.gamma = gamma;
  f_.a_inverse = a_inverse;
  return ok;
}

}  // namespace trv::txk2::crossed
