// The estimation kernels: GLS fixed effects, the EM step and the two Fisher
// information matrices of the variance components.
#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/distributions.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/fit.h"
#include "results/printing.h"

namespace trv::trv3 {

namespace {

// Indices are widened before they are multiplied, so an offset such as sz(k) * sz(F) * sz(P) is
// computed in std::size_t and does not overflow an int.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// Reads the items of the n level-2 units of one level-3 unit.
void read_items(Fit& f, int n, std::vector<UnitItems>& buf) {
  // The buffer grows but is not shrunk, so after a large level-3 unit it still holds old items
  // past n; callers must loop to n and not to buf.size(). The reads take the next n units of the
  // streams, so a pass has to rewind them first and then visit the level-3 units in order.
  if (static_cast<int>(buf.size()) < n) buf.resize(sz(n));
  for (int j = 0; j < n; ++j) buf[sz(j)].read(f, false);
}

double trace_product(int n, const double* a, const double* b) {  // tr(A B)
  double t = 0.0;
  for (int i = 0; i < n; ++i) {
    // Only the diagonal of the product is formed, which takes n^2 multiplications instead of the
    // n^3 of a full product.
    for (int j = 0; j < n; ++j) t += a[sz(i) * sz(n) + sz(j)] * b[sz(j) * sz(n) + sz(i)];
  }
  return t;
}

double dot(int n, const double* a, const double* b) {
  double t = 0.0;
  for (int i = 0; i < n; ++i) t += a[i] * b[i];
  return t;
}

// a += s * b
void add_scaled(Vec& a, const Vec& b, double s) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += s * b[i];
}

// Position of lower-triangle element (i, j), j <= i.
int tri(int i, int j) { return i * (i + 1) / 2 + j; }

// The duplication-matrix projections: D' vec(S) for an n x n S into out[offset ..].
void project_vec(int n, const double* smat, double* out, int offset, double scale = 1.0) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double v = smat[sz(i) * sz(n) + sz(j)];
      // One parameter stands for both mirror elements of a symmetric matrix, so an off-diagonal
      // position collects both and a diagonal one is taken once. For n = 2 and S = [1 2; 3 4] the
      // amounts added at offset, offset + 1 and offset + 2 are 1, 2 + 3 = 5 and 4.
      if (i != j) v += smat[sz(j) * sz(n) + sz(i)];
      out[offset + tri(i, j)] += scale * v;
    }
  }
}

// info[a][b] += (D1' K D2)[a][b] for K (n1^2 x n2^2), parameters at offsets o1, o2.
void project_matrix(int n1, int o1, int n2, int o2, const Vec& kmat, Vec& info, int H, bool symmetric_add) {
  const int c2 = n2 * n2;
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int a = o1 + tri(i, j);
      for (int k = 0; k < n2; ++k) {
        for (int l = 0; l <= k; ++l) {
          const int b = o2 + tri(k, l);
          double v = 0.0;
          // An off-diagonal parameter owns two rows (or columns) of K, (i, j) and (j, i). On the
          // diagonal the two coincide, so the loops below run once there; otherwise the element
          // would be counted twice. One entry of info therefore sums one, two or four entries of
          // K.
          const int rows[2] = {i * n1 + j, j * n1 + i};
          const int cols[2] = {k * n2 + l, l * n2 + k};
          for (int x = 0; x < (i == j ? 1 : 2); ++x) {
            for (int y = 0; y < (k == l ? 1 : 2); ++y) v += kmat[sz(rows[x]) * sz(c2) + sz(cols[y])];
          }
          info[sz(a) * sz(H) + sz(b)] += v;
          // The mirrored addition is for a block between two different Taus, whose transpose lies
          // elsewhere in info. For a Tau with itself the loops already reach both (a, b) and (b,
          // a), so callers pass false there; true would double the block.
          if (symmetric_add) info[sz(b) * sz(H) + sz(a)] += v;
        }
      }
    }
  }
}

// K += A (x) A' style: K[(i n + j), (k m + l)] += A[i][k] B[j][l] for A (n x m), B (n x m).
void add_kronecker(int n, int m, const double* a, const double* b, Vec& kmat) {
  const int cols = m * m;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < m; ++k) {
        const double aik = a[sz(i) * sz(m) + sz(k)];
        // A zero factor adds nothing to the m columns of this k, so they are skipped. kmat is
        // added to and not cleared, which lets callers sum over units in one matrix.
        if (aik == 0.0) continue;
        for (int l = 0; l < m; ++l) kmat[sz(i * n + j) * sz(cols) + sz(k * m + l)] += aik * b[sz(j) * sz(m) + sz(l)];
      }
    }
  }
}

// C = A B for small matrices.
Vec mul(int m, int k, int n, const double* a, const double* b) {
  Vec c(sz(m) * sz(n));
  mat_mul(m, k, n, a, b, c.data());
  return c;
}
// A'B, where a is k x m and b is k x n; the result is m x n.
Vec mul_at_b(int m, int k, int n, const double* a, const double* b) {
  Vec c(sz(m) * sz(n));
  mat_mul_at_b(m, k, n, a, b, c.data());
  return c;
}
// A B', where a is m x k and b is n x k; the result is m x n.
Vec mul_a_bt(int m, int k, int n, const double* a, const double* b) {
  Vec c(sz(m) * sz(n));
  mat_mul_a_bt(m, k, n, a, b, c.data());
  return c;
}

// Sums of squares at the EB estimates: RSS = sum (y - Xg - Ar - Bu)^2 and the
// quadratic form R = sum (y - Xg)'(y - Xg - Ar - Bu).
struct Quadratic {
  // rss feeds the sigma^2 update and the sigma^2 score, while rq enters the log likelihood as rq /
  // s.
  double rss = 0.0, rq = 0.0;
};

// The level-3 unit's terms (outcome, gamma and u_k).
Quadratic level3_terms(const Fit& f, long k, const double* u) {
  const int P = f.P, F = f.F;
  const double* XX = &f.xtx_by_l3[sz(k) * sz(F) * sz(F)];
  const double* Xy = &f.xty_by_l3[sz(k) * sz(F)];
  const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
  const double* By = &f.bty_by_l3[sz(k) * sz(P)];
  Vec XXg = mul(F, F, 1, XX, f.gamma.data());
  // With e = y - Xg, e0 is e'e for the unit, built from stored cross-products so that no level-1
  // row is read again. Then bres is B'e, and the result is (e - Bu)'(e - Bu) for rss and e'(e -
  // Bu) for rq. The parts that involve r_j are still missing and come from unit_terms.
  const double e0 = f.yy_by_l3[sz(k)] - 2.0 * dot(F, f.gamma.data(), Xy) + dot(F, f.gamma.data(), XXg.data());
  Vec bres(By, By + P);
  mat_mul_at_b_sub(P, F, 1, &f.xtb_by_l3[sz(k) * sz(F) * sz(P)], f.gamma.data(), bres.data());
  Vec BBu = mul(P, P, 1, BB, u);
  return {e0 - 2.0 * dot(P, u, bres.data()) + dot(P, u, BBu.data()), e0 - dot(P, u, bres.data())};
}

// r_j = C_j (A'y_j - (X'A_j)' gamma - (B'A_j)' u_k), and its terms (times w) added to q.
void unit_terms(const Fit& f, const UnitItems& it, const double* C, const double* u, double w, double* r,
                Quadratic& q) {
  const int Q = f.Q, P = f.P, F = f.F;
  Vec v = it.zy;
  mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f.gamma.data(), v.data());
  // The copy is taken before the u_k part is removed, because both sums expand around A'(y - Xg),
  // while r_j needs A'(y - Xg - Bu). The interaction of r_j with u_k returns as the 2 u'(B'A_j)
  // r_j term of rss.
  Vec resid = v;
  mat_mul_at_b_sub(Q, P, 1, it.ba.data(), u, v.data());
  mat_mul(Q, Q, 1, C, v.data(), r);
  Vec zzr = mul(Q, Q, 1, it.zz.data(), r);
  Vec bar = mul(P, Q, 1, it.ba.data(), r);
  q.rss += w * (-2.0 * dot(Q, r, resid.data()) + dot(Q, r, zzr.data()) + 2.0 * dot(P, u, bar.data()));
  q.rq -= w * dot(Q, r, resid.data());
}

// `information_inverse` from the leading rows and columns of `information` (all
// but sigma^2's when it is fixed); 1 when the inverse exists (and, with
// `test`, the information passes the covariance test).
int invert_information(Fit& f, bool estimate_s2, bool test) {
  const int H = f.m.T;
  const int order = estimate_s2 ? H : H - 1;
  // Clearing first means that a refused matrix leaves zeros here and not the inverse of an earlier
  // pass. With sigma^2 fixed, its last row and column also stay zero.
  f.information_inverse.assign(sz(H) * sz(H), 0.0);
  Vec sub(sz(order) * sz(order)), subinv(sz(order) * sz(order));
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j < order; ++j) sub[sz(i) * sz(order) + sz(j)] = f.information[sz(i) * sz(H) + sz(j)];
  }
  if (invert(order, sub.data(), subinv.data()) != 0) return 0;
  if (test && check_covariance_matrix(1, order, sub.data(), nullptr, order) != 0) return 0;
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j < order; ++j) f.information_inverse[sz(i) * sz(H) + sz(j)] = subinv[sz(i) * sz(order) + sz(j)];
  }
  return 1;
}

// The score of one Tau: D' vec(T^-1 (S - count Tau) T^-1) with S = sum of the EB
// outer products + s times the sum of the posterior matrices (held elements set, unless
// the score is asked for as it is).
void add_tau_score(Fit& f, int level, const Vec& outer, const Vec& posterior, double s, const Vec& tinv,
                   double count, int offset) {
  const bool pi = level == 2;
  const int n = pi ? f.Q : f.P;
  Vec S = outer;
  // outer and posterior arrive as sums over units, not means, which is why Tau is subtracted count
  // times. The result lacks the factor 1/2 of the log likelihood; the caller halves the whole
  // score vector once both Taus and sigma^2 are in it.
  add_scaled(S, posterior, s);
  if (!f.score_as_is) apply_tau_given_and_equal(f, level, S);
  add_scaled(S, pi ? f.tau_pi : f.tau_beta, -count);
  Vec a = mul(n, n, n, tinv.data(), S.data());
  Vec b = mul(n, n, n, a.data(), tinv.data());
  project_vec(n, b.data(), f.score.data(), offset);
}

// The index j runs over the level-2 units of the whole data set, not within a level-3 unit, so
// callers carry a running counter across level-3 units.
double level2_weight(const Fit& f, long j) { return f.level12_weights ? f.level2_weights[sz(j)] : 1.0; }
double level3_weight(const Fit& f, long k) { return f.weighting ? f.level3_weights[sz(k)] : 1.0; }

}  // namespace

// Two level-3 units with 3 and 2 level-2 units, level-3 weights 0.5 and 1.5 and level-2 weights of
// 1 give 0.5 * 3 + 1.5 * 2 = 4.5 for J = 5. Without weights the result is the plain number of
// level-2 units.
double weighted_level2_count(const Fit& f) {
  double count = 0.0;
  long unit = 0;
  for (long k = 0; k < f.K; ++k)
    for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j, ++unit) count += level3_weight(f, k) * level2_weight(f, unit);
  return count;
}

// Solves G gamma = g, the normal equations with both levels of random effects swept out. The sweep
// reads C_j from f.cfile and D_k from f.d_by_l3, so em_step or a Fisher pass must have written
// both at the current variance components. Returns 0 and leaves gamma and gamma_cov as they were
// when G cannot be inverted or a matrix fails its test. Unweighted, G is sigma^2 times X'V^-1 X,
// so gamma_cov still lacks the factor sigma^2; in gamma it cancels.
int gls_fixed_effects(Fit& f) {
  const int Q = f.Q, P = f.P, F = f.F;
  rewind_unit_streams(f);
  f.cfile.rewind();
  Vec backup = f.gamma_cov;
  Vec G = f.xtx, g = f.xty;
  std::vector<UnitItems> buf;
  Vec C(sz(Q) * sz(Q));
  long unit = 0;
  for (long k = 0; k < f.K; ++k) {
    const int n = f.l2_per_l3[sz(k)];
    read_items(f, n, buf);
    // E and e are copies because the loop below sweeps the level-2 units out of them, and later
    // passes need the stored X'B_k and B'y_k unchanged.
    Vec E(f.xtb_by_l3.begin() + static_cast<long>(sz(k) * sz(F) * sz(P)),
          f.xtb_by_l3.begin() + static_cast<long>(sz(k + 1) * sz(F) * sz(P)));
    Vec e(f.bty_by_l3.begin() + static_cast<long>(sz(k) * sz(P)), f.bty_by_l3.begin() + static_cast<long>(sz(k + 1) * sz(P)));
    const double* D = &f.d_by_l3[sz(k) * sz(P) * sz(P)];
    Vec Tm(sz(F) * sz(F), 0.0), t(sz(F), 0.0);
    for (int j = 0; j < n; ++j, ++unit) {
      const UnitItems& it = buf[sz(j)];
      f.cfile.read(C.data(), C.size());
      Vec L = mul(F, Q, Q, it.xa.data(), C.data());
      Vec L2 = mul(P, Q, Q, it.ba.data(), C.data());
      // The weight is put on L and L2 but not on the matrices they are multiplied with, so it
      // enters each product below once.
      const double w = level2_weight(f, unit);
      if (w != 1.0) {
        for (double& v : L) v *= w;
        for (double& v : L2) v *= w;
      }
      mat_mul_a_bt_sub(F, Q, F, L.data(), it.xa.data(), Tm.data());
      mat_mul_sub(F, Q, 1, L.data(), it.zy.data(), t.data());
      mat_mul_a_bt_sub(F, Q, P, L.data(), it.ba.data(), E.data());
      mat_mul_sub(P, Q, 1, L2.data(), it.zy.data(), e.data());
    }
    Vec ED = mul(F, P, P, E.data(), D);
    // The level-3 weight follows the same pattern: ED carries it and E and e do not, so E D E' and
    // E D e are weighted once. Scaling E as well would square the weight.
    const double w3 = level3_weight(f, k);
    if (w3 != 1.0) {
      for (double& v : ED) v *= w3;
      for (double& v : t) v *= w3;
      for (double& v : Tm) v *= w3;
    }
    add_scaled(G, Tm, 1.0);
    add_scaled(g, t, 1.0);
    mat_mul_a_bt_sub(F, P, F, ED.data(), E.data(), G.data());
    mat_mul_sub(F, P, 1, ED.data(), e.data(), g.data());
  }
  Vec inv(sz(F) * sz(F));
  if (invert(F, G.data(), inv.data()) == 0 && check_covariance_matrix(1, F, inv.data(), nullptr, F) == 0 &&
      check_covariance_matrix(1, F, G.data(), nullptr, F) == 0) {
    f.gamma_cov = inv;
    mat_mul(F, F, 1, inv.data(), g.data(), f.gamma.data());
    return 1;
  }
  f.gamma_cov = backup;
  return 0;
}

void stop_if_weighted_objective_unbounded(Fit& f) {
  if (!f.weighting) return;
  const double count = weighted_level2_count(f), J = static_cast<double>(f.J);
  // A shortfall counts only beyond a relative 1e-9, so rounding in the summed weights does not
  // stop the run. With J = 5 and a weighted count of 4.5 the difference 0.5 stops it; a count of
  // 5.5 passes, since the ln|Tau(pi)| term then falls as Tau(pi) shrinks.
  if (!(J - count > 1e-9 * J)) return;
  const std::string text = format_text(
      "The weighted objective grows without bound as Tau(pi) -> 0: its term -1/2 (J - sum w n) ln|Tau(pi)| "
      "has J = %ld level-2 units and a weighted count sum w n = %.2f of them (each level-2 unit's weight times "
      "the weight of its level-3 unit, the level-3 weights of mean 1), so with these weights it has no "
      "maximum. Weights whose weighted count of level-2 units is J give it one.",
      f.J, count);
  rep_printf(f.e, "\n%s\n", text.c_str());
  // When the report itself goes to the console, the text has already been shown there and is not
  // printed twice.
  if (!f.e.report.is_console) con_printf(f.e, "%s\n", text.c_str());
  stop_with_status(f.e, 15);
}

namespace {

// Checks of a Tau at an EM step: inverse (code 12) and the covariance test (code 15).
void check_tau(Fit& f, int n, const Vec& tau, Vec& inverse, const char* name, int kind, double& log_det) {
  inverse.resize(sz(n) * sz(n));
  if (invert(n, tau.data(), inverse.data(), &log_det) == 1) {
    // Weights whose count falls short of J can drive Tau(pi) to a singular matrix, so that cause
    // is tested before the general error is raised. The call comes back when the weights are not
    // the cause. kind is 1 for Tau(pi) and 2 for Tau(beta).
    if (kind == 1) stop_if_weighted_objective_unbounded(f);
    fatal_error(f.e, 12, name);
  }
  if (check_covariance_matrix(1, n, tau.data(), nullptr, n) != 0) {
    if (kind == 1) stop_if_weighted_objective_unbounded(f);
    if (mat_corr_out_of_range(n, tau.data(), n) != 0) print_tau_correlations(f, n, tau.data(), kind == 1 ? "Tau(pi)" : "Tau(beta)", kind);
    fatal_error(f.e, 15);
  }
}

}  // namespace

// The E-step runs at the gamma, sigma^2 and Taus found on entry, and the log likelihood returned
// belongs to those values, not to the updated ones. It leaves C_j and r_j in their files and D_k
// and u_k in f. With update false it stops there; otherwise gamma and the Taus are replaced in f,
// while the new sigma^2 is handed back in the result and f.sigma2 keeps its old value.
EmResult em_step(Fit& f, bool update) {
  const int Q = f.Q, P = f.P, F = f.F;
  const double s = f.sigma2;
  const long J = f.J, K = f.K;
  if (s < 0.0) fatal_error(f.e, 15);
  Vec tbi, tpi_inv;
  double ld_b = 0.0, ld_pi = 0.0;
  check_tau(f, P, f.tau_beta, tbi, "tau(beta)", 2, ld_b);
  if (f.pass == 2) check_tau(f, Q, f.tau_pi, tpi_inv, "tau(pi)", 1, ld_pi);
  rewind_unit_streams(f);
  f.cfile.rewind();
  f.rfile.rewind();
  std::vector<UnitItems> buf;
  Vec sum_rr(sz(Q) * sz(Q), 0.0), sum_v(sz(Q) * sz(Q), 0.0), sum_uu(sz(P) * sz(P), 0.0), sum_d(sz(P) * sz(P), 0.0);
  std::vector<Vec> het_sums;
  if (f.pass == 1) het_sums.assign(sz(K), Vec(sz(Q) * sz(Q), 0.0));
  double trace = 0.0, rss = 0.0, rq = 0.0, d2 = 0.0, d3 = 0.0, d4 = 0.0;
  double weighted_units = 0.0;  // sum over level-2 units of w3 w
  std::vector<Vec> Cs, Gs;
  Vec r(sz(Q)), v(sz(Q));
  long unit = 0;
  for (long k = 0; k < K; ++k) {
    const int n = f.l2_per_l3[sz(k)];
    const double w3 = level3_weight(f, k);
    read_items(f, n, buf);
    // In pass 1 each level-3 unit has its own Tau(pi), so the inverse and log determinant are
    // formed here and tpi_inv is overwritten for each k. In pass 2 the single inverse from
    // check_tau serves all units, and d2 is set after the loop.
    if (f.pass == 1) {
      double ld = 0.0;
      tpi_inv.resize(sz(Q) * sz(Q));
      if (invert(Q, f.tau_pi_by_l3[sz(k)].data(), tpi_inv.data(), &ld) == 1) fatal_error(f.e, 12, "tau(pi)");
      d2 += w3 * n * ld;
    }
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    const double* XB = &f.xtb_by_l3[sz(k) * sz(F) * sz(P)];
    const double* By = &f.bty_by_l3[sz(k) * sz(P)];
    Vec M(sz(P) * sz(P)), sumGB(sz(P) * sz(P), 0.0);
    for (int i = 0; i < P * P; ++i) M[sz(i)] = BB[i] + s * tbi[sz(i)];
    // C_j and G_j are kept for the whole level-3 unit because V_j and r_j need D_k and u_k, which
    // are known only after all its level-2 units have been swept out. Hence the two loops over j.
    Cs.assign(sz(n), Vec());
    Gs.assign(sz(n), Vec());
    // e = B'y_k - (X'B_k)' gamma - sum_j G_j (A'y_j - (X'A_j)' gamma)
    Vec e(By, By + P);
    mat_mul_at_b_sub(P, F, 1, XB, f.gamma.data(), e.data());
    for (int j = 0; j < n; ++j) {
      const UnitItems& it = buf[sz(j)];
      // The counter is not advanced in this first loop, so the index is unit + j; the second loop
      // over the same units advances it.
      const double w = level2_weight(f, unit + j);
      Vec S(sz(Q) * sz(Q));
      // C_j = (A'A + s Tau(pi)^-1)^-1, and s C_j is the posterior variance of r_j for given u_k.
      // With A'A = 4, s = 2 and Tau(pi) = 0.5, S is 4 + 4 = 8, C_j is 0.125 and the variance 0.25,
      // the same as 1 / (1 / 0.5 + 4 / 2).
      for (int i = 0; i < Q * Q; ++i) S[sz(i)] = it.zz[sz(i)] + s * tpi_inv[sz(i)];
      Vec C(sz(Q) * sz(Q));
      double ld = 0.0;
      if (invert(Q, S.data(), C.data(), &ld) != 0) fatal_error(f.e, 15);
      d3 -= w3 * w * ld;
      weighted_units += w3 * w;
      f.cfile.write(C.data(), C.size());
      Vec G = mul(P, Q, Q, it.ba.data(), C.data());
      Vec GB = mul_a_bt(P, Q, P, G.data(), it.ba.data());
      add_scaled(sumGB, GB, w);
      for (int i = 0; i < Q; ++i) v[sz(i)] = it.zy[sz(i)];
      mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f.gamma.data(), v.data());
      Vec Gv = mul(P, Q, 1, G.data(), v.data());
      add_scaled(e, Gv, -w);
      Cs[sz(j)] = std::move(C);
      Gs[sz(j)] = std::move(G);
    }
    // M becomes the matrix for u_k with the level-2 effects swept out. Its inverse D_k, times s,
    // is the posterior variance of u_k. sumGB is kept separately because the trace below needs it
    // again.
    add_scaled(M, sumGB, -1.0);
    Vec D(sz(P) * sz(P));
    double ldm = 0.0;
    if (invert(P, M.data(), D.data(), &ldm) != 0) fatal_error(f.e, 15);
    d4 -= w3 * ldm;
    std::copy(D.begin(), D.end(), f.d_by_l3.begin() + static_cast<long>(sz(k) * sz(P) * sz(P)));
    // trace collects the expected extra residual sum of squares due to the uncertainty of u and r.
    // This is the part from u_k and from its covariance with the r_j, which is -s G_j' D_k and
    // gives the factor -2; the part from r_j itself is added in the loop below.
    trace += w3 * (s * trace_product(P, BB, D.data()) - 2.0 * s * trace_product(P, sumGB.data(), D.data()));
    Vec u = mul(P, P, 1, D.data(), e.data());
    std::copy(u.begin(), u.end(), f.u_by_l3.begin() + static_cast<long>(sz(k) * sz(P)));
    Quadratic qk = level3_terms(f, k, u.data());
    Vec Vk(sz(Q) * sz(Q));
    Vec sum_rr_k(sz(Q) * sz(Q), 0.0), sum_v_k(sz(Q) * sz(Q), 0.0);
    for (int j = 0; j < n; ++j, ++unit) {
      const UnitItems& it = buf[sz(j)];
      const double w = level2_weight(f, unit);
      const Vec& C = Cs[sz(j)];
      const Vec& G = Gs[sz(j)];
      // V_j = C_j + G_j' D_k G_j
      Vec DG = mul(P, P, Q, D.data(), G.data());
      Vk = C;
      mat_mul_at_b_add(Q, P, Q, G.data(), DG.data(), Vk.data());
      trace += w3 * w * s * trace_product(Q, it.zz.data(), Vk.data());
      unit_terms(f, it, C.data(), u.data(), w, r.data(), qk);
      f.rfile.write(r.data(), sz(Q));
      for (int a = 0; a < Q; ++a) {
        for (int b = 0; b < Q; ++b) {
          sum_rr_k[sz(a) * sz(Q) + sz(b)] += w * r[sz(a)] * r[sz(b)];
          sum_v_k[sz(a) * sz(Q) + sz(b)] += w * Vk[sz(a) * sz(Q) + sz(b)];
        }
      }
    }
    rss += w3 * qk.rss;
    rq += w3 * qk.rq;
    add_scaled(sum_rr, sum_rr_k, w3);
    add_scaled(sum_v, sum_v_k, w3);
    if (f.pass == 1) {
      Vec& t = het_sums[sz(k)];
      // These are means over the unit's own n level-2 units. A level-3 unit without any gets a
      // zero matrix instead of a division by zero.
      for (std::size_t i = 0; i < t.size(); ++i) t[i] = n > 0 ? (sum_rr_k[i] + s * sum_v_k[i]) / n : 0.0;
    }
    for (int a = 0; a < P; ++a) {
      for (int b = 0; b < P; ++b) {
        sum_uu[sz(a) * sz(P) + sz(b)] += w3 * u[sz(a)] * u[sz(b)];
        sum_d[sz(a) * sz(P) + sz(b)] += w3 * D[sz(a) * sz(P) + sz(b)];
      }
    }
  }
  if (f.pass == 2) d2 = static_cast<double>(J) * ld_pi;
  const double d1 = static_cast<double>(K) * ld_b;
  // The weighted objective counts the level-2 units of sigma^2's term by
  // their weights (sum w3 w; K and J in its Tau terms, N in its level-1 term),
  // so that the M-step below is its maximum; unweighted, the likelihood.
  const double units = f.weighting ? weighted_units : static_cast<double>(J);
  // This gathers the powers of s left over when |V| is written through the small matrices S_j and
  // M_k. Unweighted, with N = 20, J = 5, K = 2 and Q = P = 1, the factor of log(s) is 2 + 5 - 20 =
  // -13.
  const double S = (static_cast<double>(K) * P + units * Q - static_cast<double>(f.N)) * std::log(s);
  EmResult res;
  res.log_likelihood = 0.5 * (S - d1 - d2 + d3 + d4 - rq / s) - 0.5 * static_cast<double>(f.N) * log_two_pi;
  if (!update) return res;
  // This must follow the loop, which wrote the C_j and D_k it reads. The sums for the M-step were
  // already taken at the old gamma, so the new gamma does not alter them in this step.
  if (gls_fixed_effects(f) == 0) {
    rep_printf(f.e, "V11(GLS) is not positive-definite\n");
    fatal_error(f.e, 11);
  }
  // M-step.
  f.delta_pi.assign(sz(Q) * sz(Q), 0.0);
  f.vbar_pi.assign(sz(Q) * sz(Q), 0.0);
  f.delta_beta.assign(sz(P) * sz(P), 0.0);
  f.vbar_beta.assign(sz(P) * sz(P), 0.0);
  for (std::size_t i = 0; i < f.delta_pi.size(); ++i) {
    // The spread of the EB estimates and the mean posterior variance are stored apart, and their
    // sum is the new Tau. With Q = 1, J = 4, s = 2, sum_rr = 6 and sum_v = 1 these are 1.5 and
    // 0.5, so Tau(pi) becomes 2. Weighted sums are divided by J and K as well, in line with the
    // Tau terms of the objective.
    f.delta_pi[i] = sum_rr[i] / static_cast<double>(J);
    f.vbar_pi[i] = s * sum_v[i] / static_cast<double>(J);
  }
  for (std::size_t i = 0; i < f.delta_beta.size(); ++i) {
    f.delta_beta[i] = sum_uu[i] / static_cast<double>(K);
    f.vbar_beta[i] = s * sum_d[i] / static_cast<double>(K);
  }
  {
    if (f.pass == 1) {
      for (long k = 0; k < K; ++k) {
        // In pass 1 the new values go into the matrices by level-3 unit; f.tau_pi is not
        // re-estimated and at most has its given and equal elements applied below.
        f.tau_pi_by_l3[sz(k)] = het_sums[sz(k)];
        if (!f.score_as_is) apply_tau_given_and_equal(f, 2, f.tau_pi_by_l3[sz(k)]);
      }
    } else {
      for (std::size_t i = 0; i < f.tau_pi.size(); ++i) f.tau_pi[i] = f.delta_pi[i] + f.vbar_pi[i];
    }
    for (std::size_t i = 0; i < f.tau_beta.size(); ++i) f.tau_beta[i] = f.delta_beta[i] + f.vbar_beta[i];
    if (!f.score_as_is) {
      apply_tau_given_and_equal(f, 2, f.tau_pi);
      apply_tau_given_and_equal(f, 3, f.tau_beta);
    }
  }
  // rss alone would treat u and r as known and give too small a variance; trace adds back their
  // posterior uncertainty.
  res.sigma2 = (rss + trace) / static_cast<double>(f.N);
  return res;
}

// Brings gamma, the EB estimates and the log likelihood into line with the current variance
// components, which stay unchanged. The first em_step writes C_j and D_k for them, GLS turns these
// into gamma, and the second em_step recomputes u_k, r_j and the likelihood at that gamma. When a
// component is unusable nothing is touched and the stored log likelihood is returned.
double settle_estimates(Fit& f) {
  // Variance components that the next EM step would refuse are left as they are.
  bool usable = f.sigma2 > 0.0 && positive_definite(f.P, f.tau_beta.data());
  if (f.pass == 2) {
    usable = usable && positive_definite(f.Q, f.tau_pi.data());
  } else {
    for (const Vec& t : f.tau_pi_by_l3) usable = usable && positive_definite(f.Q, t.data());
  }
  if (!usable) return f.log_likelihood;
  (void)em_step(f, false);
  if (gls_fixed_effects(f) == 0) {
    rep_printf(f.e, "V11(GLS) is not positive-definite\n");
    fatal_error(f.e, 11);
  }
  return em_step(f, false).log_likelihood;
}

namespace {

// What a Fisher pass computes at the estimates that entered it.
struct PassSums {
  double rss = 0.0, rq = 0.0, d3 = 0.0, d4 = 0.0;
};

// The unweighted likelihood of em_step with one common Tau(pi), whose log determinant therefore
// counts J times. d3 and d4 already carry their minus sign.
double log_likelihood(const Fit& f, double s, double ld_pi, double ld_b, const PassSums& p) {
  const double S = (static_cast<double>(f.K) * f.P + static_cast<double>(f.J) * f.Q - static_cast<double>(f.N)) * std::log(s);
  return 0.5 * (S - f.J * ld_pi - f.K * ld_b + p.d3 + p.d4 - p.rq / s) - 0.5 * static_cast<double>(f.N) * log_two_pi;
}

}  // namespace

// Expected information, 1/2 tr(V^-1 dV V^-1 dV'), for one common Tau(pi), with V the marginal
// variance of the outcomes of a level-3 unit. It is built from C_j, G_j and D_k so that V is never
// formed. Returns 0 for weighted data and when an inverse, the covariance test or GLS fails. With
// information_only the score, gamma, EB estimates and likelihoods are left alone, but C_j and D_k
// are still rewritten.
int fisher_information_2(Fit& f, double s, double& previous_ll, double& current_ll, bool information_only) {
  if (f.weighting) return 0;
  const int Q = f.Q, P = f.P, F = f.F;
  const int H = f.m.T;
  // Parameter order: the lower triangle of Tau(pi), then that of Tau(beta), and sigma^2 last at H
  // - 1. With Q = 2, Tau(pi) takes 0 to 2 and Tau(beta) starts at 3.
  const int oq = 0, ob = Q * (Q + 1) / 2;
  const bool estimate_s2 = f.s.fixed_sigma2 == 0.0;
  f.information.assign(sz(H) * sz(H), 0.0);
  Vec ti(sz(Q) * sz(Q)), tbi(sz(P) * sz(P));
  double ld_pi = 0.0, ld_b = 0.0;
  if (invert(Q, f.tau_pi.data(), ti.data(), &ld_pi) != 0) return 0;
  if (invert(P, f.tau_beta.data(), tbi.data(), &ld_b) != 0) return 0;
  rewind_unit_streams(f);
  f.cfile.rewind();
  std::vector<UnitItems> buf;
  // iss gathers tr(V1^-2) for V1 = s I + A Tau(pi) A'. Directions outside A have eigenvalue 1/s
  // and are counted here; those within A add tr((C_j Ti)^2) in the loop. With A'A = 4, s = 2 and
  // Tau(pi) = 0.5 the eigenvalue of V1 is 2 + 4 * 0.5 = 4, and C_j Ti = 0.125 * 2 = 1/4 is its
  // inverse.
  double iss = (static_cast<double>(f.N) - static_cast<double>(f.J) * Q) / (s * s);
  Vec sumD(sz(P) * sz(P), 0.0), Xb(sz(P) * sz(P), 0.0);
  Vec KB(sz(P * P) * sz(P * P), 0.0), KY(sz(P * P) * sz(Q * Q), 0.0), KW(sz(Q * Q) * sz(Q * Q), 0.0);
  Vec Sv(sz(Q) * sz(Q), 0.0), Sx(sz(Q) * sz(Q), 0.0), Z2(sz(P) * sz(P), 0.0), Z3(sz(P) * sz(P), 0.0);
  PassSums ps;
  std::vector<Vec> Cs, Gs;
  // The new EB estimates are held back here and in rs, and replace those in f only once the
  // information has been inverted.
  Vec new_u(sz(f.K) * sz(P));
  Vec sum_uu(sz(P) * sz(P), 0.0), sum_rr(sz(Q) * sz(Q), 0.0);
  std::vector<Vec> rs;
  Vec Xg(sz(F));
  for (long k = 0; k < f.K; ++k) {
    const int n = f.l2_per_l3[sz(k)];
    read_items(f, n, buf);
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    Vec M(sz(P) * sz(P)), Z(sz(P) * sz(P), 0.0);
    for (int i = 0; i < P * P; ++i) M[sz(i)] = BB[i] + s * tbi[sz(i)];
    Cs.assign(sz(n), Vec());
    Gs.assign(sz(n), Vec());
    for (int j = 0; j < n; ++j) {
      const UnitItems& it = buf[sz(j)];
      Vec S(sz(Q) * sz(Q));
      for (int i = 0; i < Q * Q; ++i) S[sz(i)] = it.zz[sz(i)] + s * ti[sz(i)];
      Vec C(sz(Q) * sz(Q));
      double ld = 0.0;
      if (invert(Q, S.data(), C.data(), &ld) != 0) return 0;
      ps.d3 -= ld;
      f.cfile.write(C.data(), C.size());
      Vec G = mul(P, Q, Q, it.ba.data(), C.data());
      mat_mul_a_bt_sub(P, Q, P, G.data(), it.ba.data(), M.data());
      Vec GT = mul(P, Q, Q, G.data(), ti.data());
      mat_mul_a_bt_sub(P, Q, P, GT.data(), G.data(), Z.data());
      Vec CT = mul(Q, Q, Q, C.data(), ti.data());
      iss += trace_product(Q, CT.data(), CT.data());
      Cs[sz(j)] = std::move(C);
      Gs[sz(j)] = std::move(G);
    }
    Vec D(sz(P) * sz(P));
    double ldm = 0.0;
    if (invert(P, M.data(), D.data(), &ldm) != 0) return 0;
    ps.d4 -= ldm;
    std::copy(D.begin(), D.end(), f.d_by_l3.begin() + static_cast<long>(sz(k) * sz(P) * sz(P)));
    add_scaled(sumD, D, 1.0);
    Vec W(sz(P) * sz(P)), R(sz(P) * sz(P));
    // Z holds minus the sum of G_j Ti G_j', so the s Tau(beta)^-1 parts of M and W cancel and R
    // equals B'V1^-2 B, with V1 the variance without the level-3 effects. R is used in the sigma^2
    // terms.
    for (int i = 0; i < P * P; ++i) {
      W[sz(i)] = s * tbi[sz(i)] - s * Z[sz(i)];
      R[sz(i)] = (M[sz(i)] - W[sz(i)]) / (s * s);
    }
    Vec DW = mul(P, P, P, D.data(), W.data());
    Vec DWD = mul(P, P, P, DW.data(), D.data());
    add_scaled(Xb, DWD, -1.0);
    // Tau(beta) block: U_k (x) U_k.
    Vec TD = mul(P, P, P, tbi.data(), D.data());
    Vec U = mul(P, P, P, TD.data(), tbi.data());
    // U becomes B'V^-1 B. With D = 0.125, s = 2 and Tau(beta) = 0.5 it is 2 - 2 * (2 * 0.125 * 2)
    // = 1.
    for (int i = 0; i < P * P; ++i) U[sz(i)] = tbi[sz(i)] - s * U[sz(i)];
    add_kronecker(P, P, U.data(), U.data(), KB);
    // Blocks with Tau(pi).
    Vec sTD = TD;
    for (double& x : sTD) x *= s;
    for (int j = 0; j < n; ++j) {
      const Vec& Gj = Gs[sz(j)];
      Vec tmp = mul(P, P, Q, sTD.data(), Gj.data());
      Vec Y = mul(P, Q, Q, tmp.data(), ti.data());
      add_kronecker(P, Q, Y.data(), Y.data(), KY);
      Vec DGj = mul(P, P, Q, D.data(), Gj.data());
      // Level-2 units of the same level-3 unit are correlated through u_k, so pairs with m2 != j
      // contribute to the Tau(pi) block too. The work grows with n^2 per level-3 unit.
      for (int m2 = 0; m2 < n; ++m2) {
        const Vec& Gm = Gs[sz(m2)];
        // W_jm = d Ti - s Ti (d C_j + G_j' D G_m) Ti
        Vec inner = mul_at_b(Q, P, Q, Gj.data(), mul(P, P, Q, D.data(), Gm.data()).data());
        if (m2 == j) add_scaled(inner, Cs[sz(j)], 1.0);
        // For m2 == j, inner is now the posterior matrix C_j + G_j' D_k G_j, the V_j of em_step.
        // Its sum is needed later for the Tau(pi) and sigma^2 scores, so this has to come after
        // C_j is added.
        if (m2 == j) add_scaled(Sv, inner, 1.0);
        Vec a = mul(Q, Q, Q, ti.data(), inner.data());
        Vec Wjm = mul(Q, Q, Q, a.data(), ti.data());
        for (int i = 0; i < Q * Q; ++i) Wjm[sz(i)] = (m2 == j ? ti[sz(i)] : 0.0) - s * Wjm[sz(i)];
        add_kronecker(Q, Q, Wjm.data(), Wjm.data(), KW);
      }
      if (estimate_s2) {
        const UnitItems& it = buf[sz(j)];
        const Vec& C = Cs[sz(j)];
        Vec TC = mul(Q, Q, Q, ti.data(), C.data());
        Vec TCA = mul(Q, Q, Q, TC.data(), it.zz.data());
        Vec TCAC = mul(Q, Q, Q, TCA.data(), C.data());
        Vec term1 = mul(Q, Q, Q, TCAC.data(), ti.data());
        // Y = s Ti G' D G Ti C Ti
        Vec GDG = mul_at_b(Q, P, Q, Gj.data(), DGj.data());
        Vec y1 = mul(Q, Q, Q, ti.data(), GDG.data());
        Vec y2 = mul(Q, Q, Q, y1.data(), ti.data());
        Vec y3 = mul(Q, Q, Q, y2.data(), C.data());
        Vec Yq = mul(Q, Q, Q, y3.data(), ti.data());
        for (double& x : Yq) x *= s;
        // s^2 Ti G' D R D G Ti
        Vec RD = mul(P, P, P, R.data(), D.data());
        Vec DRD = mul(P, P, P, D.data(), RD.data());
        Vec g1 = mul_at_b(Q, P, P, Gj.data(), DRD.data());
        Vec g2 = mul(Q, P, Q, g1.data(), Gj.data());
        Vec g3 = mul(Q, Q, Q, ti.data(), g2.data());
        Vec term3 = mul(Q, Q, Q, g3.data(), ti.data());
        for (int a = 0; a < Q; ++a) {
          for (int b = 0; b < Q; ++b) {
            const std::size_t ab = sz(a) * sz(Q) + sz(b), ba = sz(b) * sz(Q) + sz(a);
            // Yq is in general not symmetric, so it is subtracted together with its transpose. Sx
            // sums A_j'V^-2 A_j, the cross term of Tau(pi) with sigma^2.
            Sx[ab] += term1[ab] - (Yq[ab] + Yq[ba]) + s * s * term3[ab];
          }
        }
        // Z2 -= G Ti C Ti G' D
        Vec gt = mul(P, Q, Q, Gj.data(), ti.data());
        Vec gtc = mul(P, Q, Q, gt.data(), C.data());
        Vec gtct = mul(P, Q, Q, gtc.data(), ti.data());
        Vec gtctg = mul_a_bt(P, Q, P, gtct.data(), Gj.data());
        mat_mul_sub(P, P, P, gtctg.data(), D.data(), Z2.data());
      }
    }
    if (estimate_s2) {
      Vec RD = mul(P, P, P, R.data(), D.data());
      add_scaled(Z2, RD, 1.0);
      Vec RD2 = mul(P, P, P, RD.data(), RD.data());
      add_scaled(Z3, RD2, 1.0);
    }
    // The information needs neither the outcome nor gamma, so the remaining steps of the unit
    // serve the score and likelihood only.
    if (information_only) continue;
    // EB estimates at the entering gamma.
    const double* XB = &f.xtb_by_l3[sz(k) * sz(F) * sz(P)];
    const double* By = &f.bty_by_l3[sz(k) * sz(P)];
    Vec e(By, By + P);
    mat_mul_at_b_sub(P, F, 1, XB, f.gamma.data(), e.data());
    Vec v(sz(Q));
    for (int j = 0; j < n; ++j) {
      const UnitItems& it = buf[sz(j)];
      for (int i = 0; i < Q; ++i) v[sz(i)] = it.zy[sz(i)];
      mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f.gamma.data(), v.data());
      mat_mul_sub(P, Q, 1, Gs[sz(j)].data(), v.data(), e.data());
    }
    Vec u = mul(P, P, 1, D.data(), e.data());
    std::copy(u.begin(), u.end(), new_u.begin() + static_cast<long>(sz(k) * sz(P)));
    const Quadratic qk = level3_terms(f, k, u.data());
    ps.rss += qk.rss;
    ps.rq += qk.rq;
    for (int a = 0; a < P; ++a) {
      for (int b = 0; b < P; ++b) sum_uu[sz(a) * sz(P) + sz(b)] += u[sz(a)] * u[sz(b)];
    }
    Vec r(sz(Q));
    for (int j = 0; j < n; ++j) {
      const UnitItems& it = buf[sz(j)];
      Quadratic qu;
      unit_terms(f, it, Cs[sz(j)].data(), u.data(), 1.0, r.data(), qu);
      ps.rss += qu.rss;
      ps.rq += qu.rq;
      rs.push_back(r);
      for (int a = 0; a < Q; ++a) {
        for (int b = 0; b < Q; ++b) sum_rr[sz(a) * sz(Q) + sz(b)] += r[sz(a)] * r[sz(b)];
      }
    }
  }
  // Cross block Tau(beta) - sigma^2, and the Tau blocks.
  Vec info(sz(H) * sz(H), 0.0);
  if (estimate_s2) {
    Vec t = sumD;
    // Because D M D = D, the sum of D - D W D equals s^2 D R D summed over units; between two
    // Tau(beta)^-1 this is B'V^-2 B.
    add_scaled(t, Xb, 1.0);
    Vec a = mul(P, P, P, tbi.data(), t.data());
    Vec b = mul(P, P, P, a.data(), tbi.data());
    Vec c(sz(H), 0.0);
    project_vec(P, b.data(), c.data(), ob);
    for (int i = 0; i < H - 1; ++i) {
      info[sz(i) * sz(H) + sz(H - 1)] += c[sz(i)];
      info[sz(H - 1) * sz(H) + sz(i)] += c[sz(i)];
    }
  }
  project_matrix(P, ob, P, ob, KB, info, H, false);
  // This block lies off the diagonal of info, so its transpose is added as well; the blocks before
  // and after it are symmetric in themselves.
  project_matrix(P, ob, Q, oq, KY, info, H, true);
  project_matrix(Q, oq, Q, oq, KW, info, H, false);
  if (estimate_s2) {
    Vec c(sz(H), 0.0);
    project_vec(Q, Sx.data(), c.data(), oq);
    for (int i = 0; i < H - 1; ++i) {
      info[sz(i) * sz(H) + sz(H - 1)] += c[sz(i)];
      info[sz(H - 1) * sz(H) + sz(i)] += c[sz(i)];
    }
    // tr(V^-2) summed over units: the part without level-3 effects, less twice its product with
    // the level-3 correction, plus the square of that correction.
    info[sz(H - 1) * sz(H) + sz(H - 1)] = iss - 2.0 * mat_trace(P, Z2.data(), P) + s * s * mat_trace(P, Z3.data(), P);
  }
  for (double& x : info) x *= 0.5;
  f.information = info;
  if (invert_information(f, estimate_s2, true) == 0) return 0;
  if (information_only) return 1;
  // Score.
  f.score.assign(sz(H), 0.0);
  // This is twice the derivative of the log likelihood, halved below with the rest. With sigma^2
  // fixed the last element of the score stays 0.
  if (estimate_s2) {
    f.score[sz(H - 1)] = ps.rss / (s * s) -
                         (static_cast<double>(f.N) - static_cast<double>(f.J) * Q - static_cast<double>(f.K) * P) / s -
                         trace_product(P, tbi.data(), sumD.data()) - trace_product(Q, ti.data(), Sv.data());
  }
  add_tau_score(f, 3, sum_uu, sumD, s, tbi, static_cast<double>(f.K), ob);
  add_tau_score(f, 2, sum_rr, Sv, s, ti, static_cast<double>(f.J), oq);
  for (double& x : f.score) x *= 0.5;
  f.u_by_l3 = new_u;
  f.rfile.rewind();
  for (const Vec& r : rs) f.rfile.write(r.data(), sz(Q));
  // The likelihood and score belong to the gamma that entered the pass, since GLS replaces it only
  // afterwards. The two likelihoods are shifted only when GLS succeeds.
  const double ll = log_likelihood(f, s, ld_pi, ld_b, ps);
  if (gls_fixed_effects(f) == 0) return 0;
  previous_ll = current_ll;
  current_ll = ll;
  return 1;
}

// Information estimated as the sum over level-3 units of the outer product of their scores, not
// from expected values. Unlike fisher_information_2 it writes D_k, u_k, C_j and r_j into f as it
// goes. Returns 0 for weighted data, before anything is changed, and when an inverse fails.
int fisher_information_1(Fit& f, double s, double& previous_ll, double& current_ll) {
  if (f.weighting) return 0;
  const int Q = f.Q, P = f.P, F = f.F;
  const int H = f.m.T;
  const int oq = 0, ob = Q * (Q + 1) / 2;
  const bool estimate_s2 = f.s.fixed_sigma2 == 0.0;
  f.information.assign(sz(H) * sz(H), 0.0);
  f.score.assign(sz(H), 0.0);
  Vec ti(sz(Q) * sz(Q)), tbi(sz(P) * sz(P));
  double ld_pi = 0.0, ld_b = 0.0;
  int result = 1;
  PassSums ps;
  if (invert(Q, f.tau_pi.data(), ti.data(), &ld_pi) != 0 || invert(P, f.tau_beta.data(), tbi.data(), &ld_b) != 0) {
    result = 0;
  }
  rewind_unit_streams(f);
  f.cfile.rewind();
  f.rfile.rewind();
  std::vector<UnitItems> buf;
  std::vector<Vec> Cs;
  for (long k = 0; k < f.K && result == 1; ++k) {
    const int n = f.l2_per_l3[sz(k)];
    read_items(f, n, buf);
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    const double* XB = &f.xtb_by_l3[sz(k) * sz(F) * sz(P)];
    const double* By = &f.bty_by_l3[sz(k) * sz(P)];
    Vec M(sz(P) * sz(P));
    for (int i = 0; i < P * P; ++i) M[sz(i)] = BB[i] + s * tbi[sz(i)];
    Vec e(By, By + P);
    mat_mul_at_b_sub(P, F, 1, XB, f.gamma.data(), e.data());
    Cs.assign(sz(n), Vec());
    Vec v(sz(Q));
    for (int j = 0; j < n && result == 1; ++j) {
      const UnitItems& it = buf[sz(j)];
      Vec S(sz(Q) * sz(Q));
      for (int i = 0; i < Q * Q; ++i) S[sz(i)] = it.zz[sz(i)] + s * ti[sz(i)];
      Vec C(sz(Q) * sz(Q));
      double ld = 0.0;
      if (invert(Q, S.data(), C.data(), &ld) != 0) {
        result = 0;
        break;
      }
      ps.d3 -= ld;
      f.cfile.write(C.data(), C.size());
      Vec L = mul(P, Q, Q, it.ba.data(), C.data());
      mat_mul_a_bt_sub(P, Q, P, L.data(), it.ba.data(), M.data());
      for (int i = 0; i < Q; ++i) v[sz(i)] = it.zy[sz(i)];
      mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f.gamma.data(), v.data());
      mat_mul_sub(P, Q, 1, L.data(), v.data(), e.data());
      Cs[sz(j)] = std::move(C);
    }
    if (result == 0) break;
    Vec D(sz(P) * sz(P));
    double ldm = 0.0;
    if (invert(P, M.data(), D.data(), &ldm) != 0) {
      result = 0;
      break;
    }
    ps.d4 -= ldm;
    std::copy(D.begin(), D.end(), f.d_by_l3.begin() + static_cast<long>(sz(k) * sz(P) * sz(P)));
    Vec u = mul(P, P, 1, D.data(), e.data());
    std::copy(u.begin(), u.end(), f.u_by_l3.begin() + static_cast<long>(sz(k) * sz(P)));
    Vec sk(sz(H), 0.0);
    // One unit's share of the Tau(beta) score: u u' + s D - Tau(beta), between two inverses of
    // Tau(beta). The same form follows for Tau(pi), with n in place of 1 as the count.
    Vec Sb = D;
    for (double& x : Sb) x *= s;
    for (int a = 0; a < P; ++a) {
      for (int b = 0; b < P; ++b) Sb[sz(a) * sz(P) + sz(b)] += u[sz(a)] * u[sz(b)] - f.tau_beta[sz(a) * sz(P) + sz(b)];
    }
    Vec b1 = mul(P, P, P, tbi.data(), Sb.data());
    Vec b2 = mul(P, P, P, b1.data(), tbi.data());
    project_vec(P, b2.data(), sk.data(), ob);
    Vec Sr(sz(Q) * sz(Q), 0.0), Svs(sz(Q) * sz(Q), 0.0);
    Quadratic qk = level3_terms(f, k, u.data());
    Vec r(sz(Q));
    for (int j = 0; j < n; ++j) {
      const UnitItems& it = buf[sz(j)];
      const Vec& C = Cs[sz(j)];
      Vec G = mul(P, Q, Q, it.ba.data(), C.data());
      Vec DG = mul(P, P, Q, D.data(), G.data());
      Vec V = C;
      mat_mul_at_b_add(Q, P, Q, G.data(), DG.data(), V.data());
      unit_terms(f, it, C.data(), u.data(), 1.0, r.data(), qk);
      f.rfile.write(r.data(), sz(Q));
      for (int a = 0; a < Q; ++a) {
        for (int b = 0; b < Q; ++b) {
          Sr[sz(a) * sz(Q) + sz(b)] += r[sz(a)] * r[sz(b)] + s * V[sz(a) * sz(Q) + sz(b)];
          Svs[sz(a) * sz(Q) + sz(b)] += V[sz(a) * sz(Q) + sz(b)];
        }
      }
    }
    add_scaled(Sr, f.tau_pi, -static_cast<double>(n));
    Vec p1 = mul(Q, Q, Q, ti.data(), Sr.data());
    Vec p2 = mul(Q, Q, Q, p1.data(), ti.data());
    project_vec(Q, p2.data(), sk.data(), oq);
    ps.rss += qk.rss;
    ps.rq += qk.rq;
    if (estimate_s2) {
      // Signed arithmetic matters, as this may be negative for a small unit: 6 level-1 rows, 3
      // level-2 units, Q = 2 and P = 1 give 6 - 6 - 1 = -1.
      const long dfk = f.l1_per_l3[sz(k)] - static_cast<long>(n) * Q - P;
      sk[sz(H - 1)] = qk.rss / (s * s) - static_cast<double>(dfk) / s - trace_product(P, tbi.data(), D.data()) -
                      trace_product(Q, ti.data(), Svs.data());
    }
    // The unit's score must be halved before the outer product, where the factor acts twice: a raw
    // element of 4 becomes 2 and adds 4 to the information, not 8.
    for (double& x : sk) x *= 0.5;
    for (int a = 0; a < H; ++a) {
      f.score[sz(a)] += sk[sz(a)];
      // A sum of K outer products has rank at most K, so with fewer level-3 units than parameters
      // the information is singular.
      for (int b = 0; b < H; ++b) f.information[sz(a) * sz(H) + sz(b)] += sk[sz(a)] * sk[sz(b)];
    }
  }
  if (result == 1) {
    // No covariance test is asked for here, so an existing inverse is enough. The likelihoods are
    // shifted even when the inversion fails, but not when the loop above was cut short.
    result = invert_information(f, estimate_s2, false);
    previous_ll = current_ll;
    current_ll = log_likelihood(f, s, ld_pi, ld_b, ps);
  }
  gls_fixed_effects(f);
  return result;
}

}  // namespace trv::trv3
