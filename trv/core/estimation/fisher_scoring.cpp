/*
 * Computes one Fisher scoring step for Tau and sigma^2, with the generalised least-squares gamma
 * that goes with them. A first pass over the units writes M_j to the estep store and sums the
 * information; later passes read M_j back for the residuals, the score and the likelihood.
 * gls_gamma_update reads the same store, so it must run after M_j has been written. The step
 * leaves the score and the inverse information in FisherWork and does not itself change Tau or
 * sigma^2; applying them is up to the caller.
 */
#include "estimation/fisher_scoring.h"

#include <algorithm>
#include <cmath>

#include "base/matrix.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

double unit_weight(const FisherInputs& in, int j) {
  return in.level2_weights != nullptr ? in.level2_weights->at(sz(j)) : 1.0;
}

// Symmetric inverse of the n x n matrix a (stride ld) into ainv; <-- log_det.
bool invert(int n, const double* a, double* ainv, int ld, double* log_det = nullptr) {
  // The packed triangle needs n(n+1)/2 values, but work[1] is read back as the log determinant, so
  // even n = 1 gets three.
  std::vector<double> work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  if (sym_inverse_packed(n, a, ainv, work.data(), ld, ld) != 0) return false;
  if (log_det != nullptr) *log_det = work[1];
  return true;
}

double dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// Dup' vec(A) for a symmetric r x r A (c values).
void dup_t_vec(const FisherWork& fw, const double* a, double* out) {
  // An off-diagonal pair collects both of its mirrored elements: for r = 2 the result is a11, a12
  // + a21, a22, 0. The last value is 0 because that column of dup is empty.
  const int r2 = fw.r * fw.r;
  for (int p = 0; p < fw.c; ++p) {
    double s = 0.0;
    for (int row = 0; row < r2; ++row) s += fw.dup[at(row, fw.c, p)] * a[row];
    out[p] = s;
  }
}

}  // namespace

// For r = 2 there are c = 4 parameters: columns 0 to 2 stand for the pairs (0,0), (1,0) and (1,1),
// and column 3 for sigma^2.
FisherWork make_fisher_work(int r) {
  FisherWork fw;
  fw.r = r;
  fw.c = r * (r + 1) / 2 + 1;
  fw.dup.assign(sz(r) * sz(r) * sz(fw.c), 0.0);
  int c = 0;
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l <= k; ++l, ++c) {
      // The two assignments hit the same cell when k = l; since they assign and do not add, a
      // diagonal element still counts once.
      fw.dup[at(k * r + l, fw.c, c)] = 1.0;
      fw.dup[at(l * r + k, fw.c, c)] = 1.0;
    }
  }
  fw.selector.assign(sz(fw.c), 0.0);
  fw.selector.back() = 1.0;
  fw.information.assign(sz(fw.c) * sz(fw.c), 0.0);
  fw.covariance.assign(sz(fw.c) * sz(fw.c), 0.0);
  fw.score.assign(sz(fw.c), 0.0);
  return fw;
}

int gls_gamma_update(Engine& e, const FisherInputs& in, EstimationState& st) {
  UnitPassData& pass = in.pass;
  const int r = pass.r, g = pass.g, J = pass.units;
  // Works on copies, because the subtractions below would otherwise destroy totals that later
  // calls need.
  std::vector<double> f(pass.sum_wxxw), s(pass.sum_wxy);
  std::vector<double> d(sz(r) * sz(r)), mj(sz(r) * sz(r)), gj(sz(g) * sz(r)), t(sz(g) * sz(r));
  pass.xtx_r.rewind();
  pass.estep.rewind();
  pass.wxtx_r.rewind();
  for (int j = 0; j < J; ++j) {
    pass.xtx_r.get_symmetric(e, j, r, d.data());
    pass.estep.get_symmetric(e, j, r, mj.data());
    pass.wxtx_r.get(e, j, gj.data(), gj.size());
    mat_mul(g, r, r, gj.data(), mj.data(), t.data());
    const double w = unit_weight(in, j);
    // Scaling G_j M_j once carries the unit weight into both subtractions that follow.
    if (w != 1.0) mat_scale(g, r, t.data(), w, r);
    mat_mul_a_bt_sub(g, r, g, t.data(), gj.data(), f.data());
    mat_mul_sub(g, r, 1, t.data(), &pass.unit_xy[at(j, r, 0)], s.data());
  }
  std::vector<double> c(sz(g) * sz(g));
  // Inversion and covariance test both precede the writes to st, so a failure leaves the old gamma
  // and covariance in place.
  if (!invert(g, f.data(), c.data(), g)) return 0;
  double cond = 0.0;
  if (check_covariance_matrix_scaled(g, c.data(), &cond, g) != 0) return 0;
  // This inverse carries no sigma^2 factor; a reader that needs actual variances must multiply by
  // it.
  st.gamma_cov = c;
  st.gamma.assign(sz(g), 0.0);
  mat_mul(g, g, 1, c.data(), s.data(), st.gamma.data());
  return 1;
}

int fisher_scoring_step(Engine& e, int mode, const FisherInputs& in, EstimationState& st, FisherWork& fw,
                        double& ll, double& ll_prev) {
  if (in.level2_weights != nullptr) return 0;
  UnitPassData& pass = in.pass;
  const int r = pass.r, g = pass.g, J = pass.units, c = fw.c, r2 = r * r;
  const double s2 = st.sigma_squared;
  const double N = static_cast<double>(pass.N);
  std::vector<double> tinv(sz(r2));
  double log_det_tau = 0.0;
  if (!invert(r, st.tau.data(), tinv.data(), r, &log_det_tau)) return 0;
  const double lT = J * log_det_tau;

  // First pass: M_j, the information sums.
  std::vector<double> s1(sz(r2), 0.0), s2m(sz(r2), 0.0), k(sz(r2) * sz(r2), 0.0);
  std::vector<double> d(sz(r2)), cj(sz(r2)), mj(sz(r2)), q(sz(r2)), dq(sz(r2)), tmp(sz(r2));
  double lD = 0.0;
  pass.xtx_r.rewind();
  pass.estep.rewind();
  for (int j = 0; j < J; ++j) {
    pass.xtx_r.get_symmetric(e, j, r, d.data());
    // M_j is the inverse of D_j + sigma^2 Tau^-1, so Tau itself must be invertible for the step to
    // start.
    for (int a = 0; a < r2; ++a) cj[sz(a)] = d[sz(a)] + s2 * tinv[sz(a)];
    double log_det = 0.0;
    if (!invert(r, cj.data(), mj.data(), r, &log_det)) return 0;
    // Subtracting log|C_j| makes lD the sum of log|M_j| for the likelihood.
    lD -= log_det;
    // Stored at once, so a failure later in the step still leaves the new M_j in the store.
    pass.estep.put_symmetric(e, j, r, mj.data());
    mat_mul(r, r, r, mj.data(), tinv.data(), q.data());
    mat_mul(r, r, r, d.data(), q.data(), dq.data());      // B = D_j Q
    mat_mul_at_b_add(r, r, r, q.data(), dq.data(), s1.data());  // Q' D_j Q
    mat_mul_add(r, r, r, q.data(), q.data(), s2m.data());
    // Adds the Kronecker product of B with itself to K: element (i,l) times element (a,b) goes to
    // row i*r+a, column l*r+b.
    for (int i = 0; i < r; ++i) {
      for (int l = 0; l < r; ++l) {
        const double bil = dq[at(i, r, l)];
        for (int a = 0; a < r; ++a) {
          for (int b = 0; b < r; ++b) k[at(i * r + a, r2, l * r + b)] += bil * dq[at(a, r, b)];
        }
      }
    }
  }

  // I = Dup' K Dup, the sigma^2 row and column, halved.
  std::vector<double> kd(sz(r2) * sz(c), 0.0);
  mat_mul(r2, r2, c, k.data(), fw.dup.data(), kd.data());
  mat_mul_at_b(c, r2, c, fw.dup.data(), kd.data(), fw.information.data());
  // With sigma^2 held fixed its row and column stay zero, since the last column of dup is zero.
  if (!in.fixed_sigma) {
    std::vector<double> cv(sz(c));
    dup_t_vec(fw, s1.data(), cv.data());
    for (int p = 0; p < c; ++p) {
      fw.information[at(p, c, c - 1)] += cv[sz(p)] * fw.selector[sz(c - 1)];
      fw.information[at(c - 1, c, p)] += cv[sz(p)] * fw.selector[sz(c - 1)];
    }
    fw.information[at(c - 1, c, c - 1)] = (N - static_cast<double>(J) * r) / (s2 * s2) + mat_trace(r, s2m.data(), r);
  }
  for (double& v : fw.information) v /= 2.0;
  // A fixed sigma^2 leaves only the Tau block to invert, 3 x 3 out of 4 x 4 for r = 2. The zero
  // fill below then keeps its row and column of the covariance at zero.
  const int n = in.fixed_sigma ? c - 1 : c;
  std::fill(fw.covariance.begin(), fw.covariance.end(), 0.0);
  if (!invert(n, fw.information.data(), fw.covariance.data(), c)) return 0;
  double cond = 0.0;
  if (check_covariance_matrix_scaled(n, fw.information.data(), &cond, c) != 0) return 0;
  // Mode 1 ends before the residuals, the score, gamma or the likelihood pair are touched.
  if (mode == 1) return 1;

  // Mode 0: the EB residuals at the current gamma.
  const double l1 = (static_cast<double>(J) * r - N) * std::log(s2);
  std::vector<double> gj(sz(g) * sz(r)), e_j(sz(r));
  st.eb_residuals.resize(sz(J) * sz(r));
  pass.estep.rewind();
  pass.wxtx_r.rewind();
  for (int j = 0; j < J; ++j) {
    pass.estep.get_symmetric(e, j, r, mj.data());
    pass.wxtx_r.get(e, j, gj.data(), gj.size());
    std::copy_n(&pass.unit_xy[at(j, r, 0)], r, e_j.begin());
    mat_mul_at_b_sub(r, g, 1, gj.data(), st.gamma.data(), e_j.data());
    // u_j = M_j (b_j - G_j' gamma), the residuals at the gamma held on entry.
    mat_mul(r, r, 1, mj.data(), e_j.data(), &st.eb_residuals[at(j, r, 0)]);
  }

  // Third pass: the score sums and the quadratic forms.
  std::fill(s1.begin(), s1.end(), 0.0);
  std::fill(s2m.begin(), s2m.end(), 0.0);
  std::vector<double> u_sum(sz(r2), 0.0), h(sz(g), 0.0), du(sz(r));
  // t grows into the squared length of y - A gamma - Z u, and qf into the residual form e'(e - Zu)
  // with e = y - A gamma; qf / sigma^2 is the likelihood's quadratic form.
  double t = in.yy, qf = in.yy;
  pass.xtx_r.rewind();
  pass.estep.rewind();
  pass.wxtx_r.rewind();
  for (int j = 0; j < J; ++j) {
    pass.xtx_r.get_symmetric(e, j, r, d.data());
    pass.estep.get_symmetric(e, j, r, mj.data());
    pass.wxtx_r.get(e, j, gj.data(), gj.size());
    const double* u = &st.eb_residuals[at(j, r, 0)];
    const double* b = &pass.unit_xy[at(j, r, 0)];
    mat_mul_a_bt_add(r, 1, r, u, u, u_sum.data());
    mat_mul(r, r, r, mj.data(), tinv.data(), tmp.data());
    mat_add(r, r, s1.data(), tmp.data(), s1.data());
    mat_mul_add(r, r, r, d.data(), tmp.data(), s2m.data());
    mat_mul_add(g, r, 1, gj.data(), u, h.data());
    mat_mul(r, r, 1, d.data(), u, du.data());
    t += dot(r, u, du.data()) - 2.0 * dot(r, u, b);
    qf -= dot(r, u, b);
  }
  std::vector<double> f(sz(g), 0.0);
  mat_mul(g, g, 1, pass.sum_wxxw.data(), st.gamma.data(), f.data());
  const double gs = dot(g, st.gamma.data(), pass.sum_wxy.data());
  const double gh = dot(g, st.gamma.data(), h.data());
  const double gf = dot(g, st.gamma.data(), f.data());
  t += -2.0 * gs + 2.0 * gh + gf;
  qf += -2.0 * gs + gh + gf;

  // Score.
  std::vector<double> rm(sz(r2)), tu(sz(r2));
  mat_mul(r, r, r, tinv.data(), u_sum.data(), tu.data());
  mat_mul(r, r, r, tu.data(), tinv.data(), rm.data());
  // Score of Tau before the duplication step: Tau^-1 (sum u u') Tau^-1 less the sum of D_j M_j
  // Tau^-1.
  mat_sub(r, r, rm.data(), s2m.data(), rm.data());
  dup_t_vec(fw, rm.data(), fw.score.data());
  fw.score[sz(c - 1)] = t / (s2 * s2) - ((N - static_cast<double>(J) * r) / s2 + mat_trace(r, s1.data(), r));
  for (double& v : fw.score) v /= 2.0;
  if (in.fixed_sigma) fw.score[sz(c - 1)] = 0.0;

  // Must come after the residuals, the score and qf, all of which belong to the gamma held on
  // entry; ll therefore describes the parameters before this update. If it fails, ll and ll_prev
  // keep their values.
  if (gls_gamma_update(e, in, st) == 0) return 0;
  ll_prev = ll;
  // Uses log|V_j| = (n_j - r) log sigma^2 + log|Tau| + log|C_j|, summed over the units as -l1 + lT
  // - lD.
  ll = (l1 - lT + lD - qf / s2) / 2.0 - in.likelihood_constant;
  return 1;
}

}  // namespace trv
