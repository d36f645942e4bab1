/*
 * Estimates a multivariate normal model of repeated measures by maximum likelihood: fixed effects
 * gamma and a T x T covariance D of the occasions, for persons who may lack some of them.
 * read_persons fills the MultiFit that the routines share and gives least-squares gammas, start_d
 * gives the first D, and unrestricted_model iterates by EM with Fisher steps at intervals, then
 * settles the end point by scoring. Structured models, graph file and tests follow in
 * estimate_trvn. After a change of D the order is fixed: the V_j inverses, then gamma, then
 * residuals and likelihood, because each reads what the one before stored.
 */
#include "estimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/byte_stream.h"
#include "base/distributions.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "mdm.h"
#include "results/graph_file.h"
#include "results/graph_file_layout.h"
#include "lvr.h"
#include "results.h"
#include "structure.h"

namespace trv::trvn {

namespace {

// Casting each factor before multiplying keeps a product such as sz(j) * sz(size) out of int
// arithmetic. The argument must not be negative, as it would wrap to a huge size.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

bool invert(int n, const double* a, double* ainv, int ld, double* log_det = nullptr) {
  return invert_symmetric(n, a, ainv, ld, log_det);
}

// An indefinite matrix such as diag(1, -1) also has an inverse, so invertibility alone does not
// make D a covariance; both tests are needed. The inverse itself is thrown away.
bool usable_covariance(int n, const double* a) {
  std::vector<double> inv(sz(n) * sz(n));
  return invert(n, a, inv.data(), n) && positive_definite(n, a);
}

// The stacks hold one block of equal size per person, whatever the person's own n_j. With T = 3
// the indicators of person 2 (counted from 0) start at 2 * 9 = 18.
double* slot(std::vector<double>& stack, int j, int size) { return stack.data() + sz(j) * sz(size); }
const double* slot(const std::vector<double>& stack, int j, int size) { return stack.data() + sz(j) * sz(size); }

// V_j = I_j D I_j' and its inverse into the person's slot; <-- ln|V_j|.
bool person_v_inverse(MultiFit& f, int j, double& log_det) {
  const int n = f.counts[sz(j)], T = f.T;
  // The determinant of an empty matrix is 1, so a person without rows adds ln 1 = 0 to the sum.
  // The slot is left alone, and readers take zero rows from it.
  if (n == 0) {
    log_det = 0.0;
    return true;
  }
  const double* ind = slot(f.indicators, j, T * T);
  std::vector<double> id(sz(n) * sz(T)), v(sz(n) * sz(n));
  // For T = 3 and indicator rows (1,0,0) and (0,0,1), V_j is the 2 x 2 matrix of d11, d13, d31 and
  // d33: the part of D at the occasions this person has.
  mat_mul(n, T, T, ind, f.D.data(), id.data());
  mat_mul_a_bt(n, T, n, id.data(), ind, v.data());
  std::vector<double> inv(sz(n) * sz(n));
  if (!invert(n, v.data(), inv.data(), n, &log_det)) return false;
  mat_put_slice(n, n, j, inv.data(), f.v_inverse.data(), T, T);
  return true;
}

// e_j = y_j - A_j gamma (n_j values).
void person_residual(const MultiFit& f, int j, double* e) {
  const int n = f.counts[sz(j)];
  const double* a = slot(f.design, j, f.T * f.F);
  const double* y = slot(f.outcomes, j, f.T);
  // Only the first n_j entries of e are written. Callers reuse one buffer of length T for all
  // persons, so what lies beyond n_j may belong to an earlier person and must not be read.
  for (int i = 0; i < n; ++i) {
    double s = y[i];
    for (int k = 0; k < f.F; ++k) s -= a[sz(i) * sz(f.F) + sz(k)] * f.gamma[sz(k)];
    e[i] = s;
  }
}

// The persons' V_j^-1 of the current D; false when one cannot be inverted.
bool all_v_inverses(MultiFit& f, double& log_det_sum) {
  log_det_sum = 0.0;
  for (int j = 0; j < f.J; ++j) {
    double ld = 0.0;
    // On failure the persons before j already have inverses of the new D while the later ones keep
    // the old. A caller that goes on must restore a usable D and run the whole pass again.
    if (!person_v_inverse(f, j, ld)) return false;
    log_det_sum += ld;
  }
  return true;
}

// U_j = I_j' V_j^-1 (T x n_j) and w = V_j^-1 e_j.
void person_weights(const MultiFit& f, int j, const double* e, std::vector<double>& u, std::vector<double>& w) {
  const int n = f.counts[sz(j)], T = f.T;
  const double* ind = slot(f.indicators, j, T * T);
  std::vector<double> vinv(sz(n) * sz(n));
  // The stored inverse is read, not computed, so all_v_inverses must have run for the D now in f.
  mat_get_slice(n, n, j, f.v_inverse.data(), vinv.data(), T, T);
  u.assign(sz(T) * sz(n), 0.0);
  if (n > 0) mat_mul_at_b(T, n, n, ind, vinv.data(), u.data());
  w.assign(sz(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) w[sz(i)] += vinv[sz(i) * sz(n) + sz(k)] * e[k];
}

// Q = sum e_j' V_j^-1 e_j with the current gamma; r_j = D I_j' V_j^-1 e_j into
// the residual matrix; `outer` (T x T, may be null) += r_j r_j'.
double residual_pass(MultiFit& f, double* outer) {
  const int T = f.T;
  double Q = 0.0;
  std::vector<double> e(sz(T)), u, w, iw(sz(T));
  for (int j = 0; j < f.J; ++j) {
    const int n = f.counts[sz(j)];
    person_residual(f, j, e.data());
    person_weights(f, j, e.data(), u, w);
    for (int i = 0; i < n; ++i) Q += e[sz(i)] * w[sz(i)];
    std::fill(iw.begin(), iw.end(), 0.0);
    const double* ind = slot(f.indicators, j, T * T);
    for (int i = 0; i < n; ++i)
      for (int t = 0; t < T; ++t) iw[sz(t)] += ind[sz(i) * sz(T) + sz(t)] * w[sz(i)];
    double* rj = slot(f.residuals, j, T);
    // r_j has all T occasions, also those the person lacks: D carries the weighted residuals over
    // to them through the covariances. The D used here must be the one the stored inverses came
    // from.
    mat_mul(T, T, 1, f.D.data(), iw.data(), rj);
    // The products are added to what `outer` already holds, which lets the EM step put its D - D
    // B_j D terms there first.
    if (outer != nullptr) mat_mul_a_bt_add(T, 1, T, rj, rj, outer);
  }
  return Q;
}

// B_j = I_j' V_j^-1 I_j.
void person_b(const MultiFit& f, int j, std::vector<double>& b) {
  const int n = f.counts[sz(j)], T = f.T;
  std::vector<double> vinv(sz(n) * sz(n)), vi(sz(n) * sz(T));
  mat_get_slice(n, n, j, f.v_inverse.data(), vinv.data(), T, T);
  // A person without rows gets a zero B_j, so D - D B_j D is then D itself in the EM step.
  b.assign(sz(T) * sz(T), 0.0);
  if (n == 0) return;
  const double* ind = slot(f.indicators, j, T * T);
  mat_mul(n, n, T, vinv.data(), ind, vi.data());
  mat_mul_at_b(T, n, T, ind, vi.data(), b.data());
}

// One observation with V = 1 and residual 0 has Q = 0 and log determinant 0, which leaves -0.5 *
// 1.8379 = -0.9189.
double log_likelihood(const MultiFit& f, double Q, double log_det_sum) {
  return -0.5 * (Q + log_det_sum + f.log_2pi_n);
}

}  // namespace

bool invert_symmetric(int n, const double* a, double* ainv, int ld, double* log_det) {
  // The packed triangle needs n(n+1)/2 entries, but the log determinant is read from work[1]. For
  // n = 1 the triangle has a single entry, hence the minimum of 3.
  std::vector<double> work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  if (sym_inverse_packed(n, a, ainv, work.data(), ld, ld) != 0) return false;
  if (log_det != nullptr) *log_det = work[1];
  return true;
}

bool positive_definite(int n, const double* a) {
  double cond = 0.0;
  return n == 0 || check_covariance_matrix(1, n, a, &cond, n) == 0;
}

// Inverts by way of a unit-diagonal rescaling and a Cholesky factor. For [[4,2],[2,9]] the scales
// are 1/2 and 1/3 and the off-diagonal becomes 1/3; the first element of the rescaled inverse is
// 1.125, and 1.125 / 4 = 0.28125 = 9/32. `ainv` is written only after all checks have passed, so a
// failure leaves it as it was.
bool invert_information(int n, const double* a, double* ainv) {
  std::vector<double> scale(sz(n), 1.0), c(sz(n) * sz(n));
  for (int i = 0; i < n; ++i) {
    const double d = a[sz(i) * sz(n) + sz(i)];
    // Written as !(d > 0.0) so that a NaN fails too; an infinite diagonal would give a scale of
    // zero.
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    scale[sz(i)] = 1.0 / std::sqrt(d);
  }
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) c[sz(i) * sz(n) + sz(k)] = a[sz(i) * sz(n) + sz(k)] * scale[sz(i)] * scale[sz(k)];
  if (!positive_definite(n, c.data())) return false;
  // Cholesky factor L (lower, in c), stable where bordering loses the sign of a pivot.
  for (int k = 0; k < n; ++k) {
    // The factor overwrites the lower triangle of c column by column. The upper triangle keeps the
    // rescaled values and is not read again.
    double d = c[sz(k) * sz(n) + sz(k)];
    for (int m = 0; m < k; ++m) d -= c[sz(k) * sz(n) + sz(m)] * c[sz(k) * sz(n) + sz(m)];
    if (!(d > 0.0)) return false;
    const double root = std::sqrt(d);
    c[sz(k) * sz(n) + sz(k)] = root;
    for (int i = k + 1; i < n; ++i) {
      double v = c[sz(i) * sz(n) + sz(k)];
      for (int m = 0; m < k; ++m) v -= c[sz(i) * sz(n) + sz(m)] * c[sz(k) * sz(n) + sz(m)];
      c[sz(i) * sz(n) + sz(k)] = v / root;
    }
  }
  // L^-1 column by column, then (L^-1)' L^-1.
  std::vector<double> li(sz(n) * sz(n), 0.0);
  for (int col = 0; col < n; ++col) {
    for (int i = col; i < n; ++i) {
      double v = i == col ? 1.0 : 0.0;
      // Forward substitution on a unit vector. The sum can start at `col` because the entries of
      // L^-1 above its diagonal are zero.
      for (int m = col; m < i; ++m) v -= c[sz(i) * sz(n) + sz(m)] * li[sz(m) * sz(n) + sz(col)];
      li[sz(i) * sz(n) + sz(col)] = v / c[sz(i) * sz(n) + sz(i)];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) {
      double v = 0.0;
      // Rows m < i add nothing, as column i of L^-1 is zero above its diagonal and k <= i.
      // Multiplying by both scales then undoes the rescaling.
      for (int m = i; m < n; ++m) v += li[sz(m) * sz(n) + sz(i)] * li[sz(m) * sz(n) + sz(k)];
      v *= scale[sz(i)] * scale[sz(k)];
      ainv[sz(i) * sz(n) + sz(k)] = v;
      ainv[sz(k) * sz(n) + sz(i)] = v;
    }
  return true;
}

// The increments come in the order (0,0), (1,0), (1,1), (2,0) and so on, the column order of
// build_duplication_matrix. For m = 2, inc = (1,2,3) adds [[1,2],[2,3]]: off-diagonals go to both
// halves, diagonals once, and a symmetric matrix stays symmetric.
void add_packed(int m, const double* inc, std::vector<double>& a) {
  int c = 0;
  for (int i = 0; i < m; ++i)
    for (int k = 0; k <= i; ++k, ++c) {
      a[sz(i * m + k)] += inc[c];
      if (i != k) a[sz(k * m + i)] += inc[c];
    }
}

// Maps the n distinct elements to all m * m elements. For m = 2 the four rows are (1,0,0),
// (0,1,0), (0,1,0) and (0,0,1), so element (1,0) feeds both off-diagonal places.
std::vector<double> build_duplication_matrix(int m) {
  const int n = m * (m + 1) / 2;
  std::vector<double> g(sz(m) * sz(m) * sz(n), 0.0);
  int c = 0;
  for (int i = 0; i < m; ++i) {
    for (int k = 0; k <= i; ++k, ++c) {
      g[sz(i * m + k) * sz(n) + sz(c)] = 1.0;
      g[sz(k * m + i) * sz(n) + sz(c)] = 1.0;
    }
  }
  return g;
}

// Generalized least squares: gamma = (sum A_j' V_j^-1 A_j)^-1 sum A_j' V_j^-1 y_j. The stored
// inverses must be those of the current D.
int update_fixed_effects(MultiFit& f) {
  const int F = f.F, T = f.T;
  std::vector<double> ata(sz(F) * sz(F), 0.0), aty(sz(F), 0.0);
  std::vector<double> vinv, va;
  for (int j = 0; j < f.J; ++j) {
    const int n = f.counts[sz(j)];
    if (n == 0) continue;
    vinv.assign(sz(n) * sz(n), 0.0);
    mat_get_slice(n, n, j, f.v_inverse.data(), vinv.data(), T, T);
    const double* a = slot(f.design, j, T * F);
    const double* y = slot(f.outcomes, j, T);
    va.assign(sz(n) * sz(F), 0.0);
    mat_mul(n, n, F, vinv.data(), a, va.data());
    mat_mul_at_b_add(F, n, F, a, va.data(), ata.data());
    // V_j^-1 is symmetric, so (V_j^-1 A_j)' y_j equals A_j' V_j^-1 y_j and the product already
    // formed serves both sums.
    mat_mul_at_b_add(F, n, 1, va.data(), y, aty.data());
  }
  std::vector<double> cov(sz(F) * sz(F));
  // On failure gamma and gamma_cov keep their earlier values.
  if (!invert_information(F, ata.data(), cov.data())) return 0;
  f.gamma_cov = cov;
  mat_mul(F, F, 1, cov.data(), aty.data(), f.gamma.data());
  return 1;
}

// Computes score and inverse information at the present D for parameters that reach vec(D) through
// the T*T x n matrix G. It does not move D: callers form the increment info_inverse * score and
// apply it. A nonzero mode stops after the information, leaving gamma, L and the score alone,
// though the V_j inverses are renewed.
int fisher_scoring_step(MultiFit& f, int mode, const std::vector<double>& G, int n) {
  const int T = f.T, T2 = T * T;
  double log_det_sum = 0.0;
  if (!all_v_inverses(f, log_det_sum)) return 0;
  // The persons' B_j, kept for the scores.
  std::vector<double> kron(sz(T2) * sz(T2), 0.0), b, all_b(sz(f.J) * sz(T2));
  for (int j = 0; j < f.J; ++j) {
    person_b(f, j, b);
    std::copy(b.begin(), b.end(), slot(all_b, j, T2));
    for (int r1 = 0; r1 < T; ++r1)
      for (int c1 = 0; c1 < T; ++c1) {
        const double x = b[sz(r1 * T + c1)];
        // An occasion whose indicator column is zero for this person gives zero rows and columns
        // in B_j, so the two inner loops are skipped for them.
        if (x == 0.0) continue;
        for (int r2 = 0; r2 < T; ++r2)
          for (int c2 = 0; c2 < T; ++c2)
            kron[sz(r1 * T + r2) * sz(T2) + sz(c1 * T + c2)] += x * b[sz(r2 * T + c2)];
      }
  }
  std::vector<double> kg(sz(T2) * sz(n)), info(sz(n) * sz(n));
  mat_mul(T2, T2, n, kron.data(), G.data(), kg.data());
  mat_mul_at_b(n, T2, n, G.data(), kg.data(), info.data());
  // The halves here and in the score cancel in the increment, but info_inverse needs its own to be
  // on the right scale by itself. For T = 1, D = 2 and two residuals 1 and 3, the information is
  // 0.5 * (1/4 + 1/4) = 0.25 and the score 0.5 * (2.5 - 1) = 0.75. The increment 3 takes D to 5,
  // the mean of the squares 1 and 9.
  mat_scale(n, n, info.data(), 0.5, n);
  std::vector<double> inv(sz(n) * sz(n));
  if (!invert_information(n, info.data(), inv.data())) return 0;
  f.info_inverse = inv;
  if (mode != 0) return 1;
  // Gamma is brought to the current D before the residuals are taken, so score and likelihood
  // belong to the best gamma for this D.
  if (update_fixed_effects(f) == 0) return 0;
  // Sum over persons of I_j'V_j^-1 e_j e_j'V_j^-1 I_j - B_j.
  std::vector<double> S(sz(T2), 0.0), e(sz(T)), u, w, iw(sz(T));
  double Q = 0.0;
  for (int j = 0; j < f.J; ++j) {
    const int nj = f.counts[sz(j)];
    person_residual(f, j, e.data());
    person_weights(f, j, e.data(), u, w);
    std::fill(iw.begin(), iw.end(), 0.0);
    const double* ind = slot(f.indicators, j, T * T);
    for (int i = 0; i < nj; ++i) {
      Q += e[sz(i)] * w[sz(i)];
      for (int t = 0; t < T; ++t) iw[sz(t)] += ind[sz(i) * sz(T) + sz(t)] * w[sz(i)];
    }
    mat_mul(T, T, 1, f.D.data(), iw.data(), slot(f.residuals, j, T));
    const double* bj = slot(all_b, j, T2);
    // The index t is split into row and column: for T = 3, t = 5 is row 1, column 2.
    for (int t = 0; t < T2; ++t) S[sz(t)] += iw[sz(t / T)] * iw[sz(t % T)] - bj[t];
  }
  f.score.assign(sz(n), 0.0);
  mat_mul_at_b(n, T2, 1, G.data(), S.data(), f.score.data());
  mat_scale(n, 1, f.score.data(), 0.5, 1);
  // A completed call with mode 0 moves L into L_prev. After two calls at the same D the two are
  // equal, so code that compares across trial steps keeps its own copy of the earlier L.
  f.L_prev = f.L;
  f.L = log_likelihood(f, Q, log_det_sum);
  return 1;
}

namespace {

// The data pass, least squares and the occasion design.
void read_persons(Engine& e, const Variant& v, RunSettings& s, MultiFit& f, int& nfixed) {
  MultiMdm& mdm = s.mdm;
  const int T = mdm.occasions, n1 = mdm.n1, n2 = mdm.n2;
  f.T = T;
  f.J = static_cast<int>(mdm.persons);
  f.P = s.coefficient_count();
  f.F = 0;
  // F is the number of gammas: one for each level-2 term of each coefficient.
  for (int p = 0; p < f.P; ++p) f.F += static_cast<int>(s.l2_rows[sz(p)].size());
  const int F = f.F, P = f.P;
  f.df.clear();
  // One entry per gamma, in the column order of the design. With 50 persons, a coefficient with
  // three level-2 terms gets 47 three times.
  for (int p = 0; p < P; ++p)
    for (std::size_t g = 0; g < s.l2_rows[sz(p)].size(); ++g)
      f.df.push_back(f.J - static_cast<long>(s.l2_rows[sz(p)].size()));

  // Variables are numbered from 1 and 0 stands for the constant, hence var - 1 here and the var >
  // 0 tests before the calls.
  auto grand_mean = [&](int level, int var) { return mdm.means[sz(level)][sz(var - 1)]; };
  // The occasion design: the columns of the random coefficients.
  if (!s.z_matrix.empty()) {
    f.r = s.z_columns;
    f.occasion_design = s.z_matrix;
    nfixed = 0;
  } else {
    nfixed = 0;
    std::vector<int> random;
    for (int p = 0; p < P; ++p) {
      if (s.l2_fixed[sz(p)] != 0) {
        ++nfixed;
      } else {
        random.push_back(p);
      }
    }
    f.r = static_cast<int>(random.size());
    f.occasion_design.assign(sz(T) * sz(f.r), 0.0);
    for (int t = 0; t < T; ++t) {
      for (int c = 0; c < f.r; ++c) {
        const int var = s.coefficients[sz(random[sz(c)])];
        double x = mdm.occasion_means[sz(t) * sz(n1 + 1) + sz(var)];
        // The rows here are occasion means and belong to no one person, so the grand mean is taken
        // off under either centering code.
        if (var > 0 && s.l1_centering[sz(var)] != 0) x -= grand_mean(0, var);
        f.occasion_design[sz(t) * sz(f.r) + sz(c)] = x;
      }
    }
  }
  if (f.r < 1) {
    rep_printf(e, "You cannot run a model with no random effects!\n");
    error_stop(e);
  }
  f.counts.assign(sz(f.J), 0);
  f.design.assign(sz(f.J) * sz(T) * sz(F), 0.0);
  f.indicators.assign(sz(f.J) * sz(T) * sz(T), 0.0);
  f.outcomes.assign(sz(f.J) * sz(T), 0.0);
  f.v_inverse.assign(sz(f.J) * sz(T) * sz(T), 0.0);
  f.residuals.assign(sz(f.J) * sz(T), 0.0);
  std::vector<double> ata(sz(F) * sz(F), 0.0), aty(sz(F), 0.0), x(sz(T) * sz(P)), w(sz(P) * sz(F));
  PersonRecord rec;
  f.N = 0;
  for (int j = 0; j < f.J; ++j) {
    if (!read_person(e, v, mdm, rec)) fatal_error(e, 4, e.run.mdm_name);
    const int n = rec.count;
    // The slots have room for T rows per person; a longer record has to be refused before anything
    // is copied, or it would run into the next person's block.
    if (n > T) fatal_error(e, 4, e.run.mdm_name);
    f.counts[sz(j)] = n;
    f.N += n;
    double* y = slot(f.outcomes, j, T);
    for (int i = 0; i < n; ++i) {
      y[i] = rec.values[sz(i) * sz(n1) + sz(s.outcome - 1)];
      for (int p = 0; p < P; ++p) {
        const int var = s.coefficients[sz(p)];
        double val = 1.0;
        if (var > 0) {
          val = rec.values[sz(i) * sz(n1) + sz(var - 1)];
          // Code 1 centers on the person's own mean, code 2 on the grand mean. A value of 7 with
          // person mean 5 and grand mean 4 becomes 2 or 3.
          if (s.l1_centering[sz(var)] == 1) val -= rec.means[sz(var - 1)];
          if (s.l1_centering[sz(var)] == 2) val -= grand_mean(0, var);
        }
        x[sz(i) * sz(P) + sz(p)] = val;
        // Uncentered values are kept, interleaved by coefficient without the constant.
        // write_graph_file relies on this order when it walks them with a fixed stride.
        if (var > 0 && !s.graph_file.empty()) f.graph_level1.push_back(rec.values[sz(i) * sz(n1) + sz(var - 1)]);
      }
      std::copy_n(rec.indicators.data() + sz(i) * sz(T), T, slot(f.indicators, j, T * T) + sz(i) * sz(T));
    }
    // W_j: per coefficient its block of level-2 predictors.
    std::fill(w.begin(), w.end(), 0.0);
    // `col` runs on across the coefficients. With terms (1, u) for the first and (1) for the
    // second, W_j has the rows (1, u, 0) and (0, 0, 1), and A_j = X_j W_j.
    int col = 0;
    for (int p = 0; p < P; ++p) {
      for (int k : s.l2_rows[sz(p)]) {
        double val = 1.0;
        if (k > 0) {
          val = mdm.unit_values[sz(j) * sz(n2) + sz(k - 1)];
          if (s.l2_centering[sz(k)] != 0) val -= grand_mean(1, k);
        }
        w[sz(p) * sz(F) + sz(col++)] = val;
      }
    }
    double* a = slot(f.design, j, T * F);
    if (n > 0) {
      mat_mul(n, P, F, x.data(), w.data(), a);
      mat_mul_at_b_add(F, n, F, a, a, ata.data());
      mat_mul_at_b_add(F, n, 1, a, y, aty.data());
    }
  }
  f.gamma.assign(sz(F), 0.0);
  f.gamma_cov.assign(sz(F) * sz(F), 0.0);
  // These are ordinary least-squares gammas, with weight one for each row. At this stage gamma_cov
  // is just the inverse of A'A, without a residual variance.
  if (!invert_information(F, ata.data(), f.gamma_cov.data())) fatal_error(e, 11);
  mat_mul(F, F, 1, f.gamma_cov.data(), aty.data(), f.gamma.data());
  f.log_2pi_n = static_cast<double>(f.N) * log_two_pi;
}

// D(0): the persons' least-squares residuals at their occasions.
void start_d(MultiFit& f) {
  const int T = f.T;
  f.D.assign(sz(T) * sz(T), 0.0);
  std::vector<double> e(sz(T)), placed(sz(T));
  for (int j = 0; j < f.J; ++j) {
    person_residual(f, j, e.data());
    // Occasions the person lacks stay at zero and still count in the division by J. With four
    // persons, two of them observed at an occasion with residual 2, the variance starts at 8 / 4 =
    // 2. With fewer persons than occasions D(0) is singular, which the caller has to handle.
    std::fill(placed.begin(), placed.end(), 0.0);
    const double* ind = slot(f.indicators, j, T * T);
    for (int i = 0; i < f.counts[sz(j)]; ++i)
      for (int t = 0; t < T; ++t) placed[sz(t)] += ind[sz(i) * sz(T) + sz(t)] * e[sz(i)];
    mat_mul_a_bt_add(T, 1, T, placed.data(), placed.data(), f.D.data());
  }
  mat_scale(T, T, f.D.data(), 1.0 / f.J, T);
}

}  // namespace

void stop_unless_finite(Engine& e, const RunSettings& s, const char* what,
                        std::initializer_list<const std::vector<double>*> values) {
  bool finite = true;
  for (const std::vector<double>* v : values)
    for (double x : *v) finite = finite && std::isfinite(x);
  if (finite) return;
  const std::string& name = s.outcome_name;
  // An all-blank name gives first = size and no last position, so the substring is empty and its
  // start stays in range. In a name with two leading blanks and four letters, first is 2 and last
  // is 5, which yields length 4.
  const std::size_t first = std::min(name.find_first_not_of(' '), name.size());
  const std::size_t last = name.find_last_not_of(' ');
  const std::string text = format_text("The %s are not finite numbers: the values of %s overflow\n", what,
                                       name.substr(first, last == std::string::npos ? 0 : last + 1 - first).c_str());
  rep_printf(e, "%s", text.c_str());
  // The console gets its own copy only when the report goes elsewhere; otherwise the message would
  // appear twice.
  if (!e.report.is_console) con_printf(e, "%s", text.c_str());
  error_stop(e);
}

// The iteration-control state shared by the unrestricted and structured loops.
bool iteration_limit_reached(Engine& e, RunSettings& s, IterationState& it, int i) {
  if (i != s.iterations || it.converged != 0 || it.stopped != 0) return false;
  // Mode 1 goes on without asking, mode 2 asks, and other modes stop at the limit.
  int go_on = s.continue_mode == 1 ? 1 : 0;
  if (s.continue_mode == 2) {
    go_on = ask_at_iteration_limit(e,
                                   "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                   "not converged.") == 1
                ? 1
                : 0;
  }
  if (go_on == 0) return true;
  con_printf(e, "Setting number of iterations to 10000.\n\n");
  // The calling loop reads s.iterations as its bound, so raising it here is what prolongs the run.
  // When i is already 10000 the loop ends by its own test.
  s.iterations = 10000;
  it.converged = 0;
  return false;
}

void check_convergence(const RunSettings& s, IterationState& it, int i, double L, double L_prev) {
  // In the first iteration L_prev is still the missing value, so there is no change to judge.
  if (i < 2) return;
  double change = 100.0 * (L - L_prev) / std::fabs(L_prev);
  if (std::fabs(change) < 1e-10) change = 0.0;  // the rounding of the likelihood
  it.change = change;
  // The change is in percent: from -500.00 to -499.99 it is 0.002. A fall in the likelihood does
  // not count as convergence, nor does the last permitted iteration.
  if (change >= 0.0 && change <= s.stopval && i != s.iterations) ++it.converged;
}

// Predicts from successive changes how far each number has still to move. If the changes shrink by
// a constant rate, those to come add up to size * rate / (1 - rate), which must be below one
// hundredth of the last digit. Sizes 10, 4, 1.6 and 0.64 have rate 0.4; the remainders after 4,
// 1.6 and 0.64 are 2.67, 1.07 and 0.43, so only the last passes.
bool PrintedDigits::settled(const std::vector<double>& step, const std::vector<double>& values,
                            const std::vector<double>& gamma, const std::vector<double>& gamma_before, double L,
                            double L_before) {
  // Each change in hundredths of its last printed digit (0 at the rounding).
  auto digits = [](double change, double value, double digit) {
    return std::fabs(change) <= 1e-10 * std::fabs(value) ? 0.0 : std::fabs(change) / (0.01 * digit);
  };
  std::vector<double> size;
  for (std::size_t k = 0; k < step.size(); ++k) size.push_back(digits(step[k], k < values.size() ? values[k] : 0.0, 1e-5));
  for (std::size_t k = 0; k < gamma.size(); ++k)
    size.push_back(k < gamma_before.size() ? digits(gamma[k] - gamma_before[k], gamma[k], 1e-6) : 1e300);
  size.push_back(digits(2.0 * (L - L_before), 2.0 * L, 1e-5));
  // A different count of numbers makes the history useless; -1 marks it as absent, and the rate
  // then falls back to 0.5.
  if (last.size() != size.size()) last.assign(size.size(), -1.0);
  if (second_last.size() != size.size()) second_last.assign(size.size(), -1.0);
  bool settled = true;
  for (std::size_t k = 0; k < size.size(); ++k) {
    // The rate of this number: the slower of its last ratio and the root of
    // its ratio over two steps (successive changes may alternate in size).
    double rate = last[k] > 0.0 ? size[k] / last[k] : 0.5;
    if (second_last[k] > 0.0) rate = std::max(rate, std::sqrt(size[k] / second_last[k]));
    if (size[k] > 0.0 && !(rate < 0.95 && size[k] * rate / (1.0 - rate) < 1.0)) settled = false;
    // The loop does not stop at the first unsettled number, because the history of all of them has
    // to move on for the next call.
    second_last[k] = last[k];
    last[k] = size[k];
  }
  // Steps of an approximate information may wander about the maximum: there
  // a likelihood that no longer rises (that stays or falls within its
  // rounding, 1e-12 of it as in the convergence test) tells nothing more.
  const double rise = L - L_before;
  if (approximate_steps && rise <= 0.0 && rise >= -1e-12 * std::fabs(L)) return true;
  return settled;
}

// Answer 1 ends the run. Answer 0 raises `converged`, which ends the iteration loop, and sets
// `keyboard`, which makes unrestricted_model skip the final scoring and its test. The request is
// then cleared and the handler installed again.
void check_keyboard(Engine& e, IterationState& it) {
  if (!iteration_interrupt_requested()) return;
  // an interrupt that no one can be asked about ends the run (the earlier report stays)
  long answer = 1;
  if (someone_to_ask(e)) {
    answer = ask_int(e, 0, 1, "Enter 0 to stop iterating, 1 to exit now");
  } else {
    take_default_answer(e, "\nThe iterations were interrupted.", "the run ends here (the answer 1)");
  }
  if (answer == 1) error_stop(e);
  ++it.converged;
  ++it.stopped;
  it.keyboard = 1;
  clear_interrupt_request();
  install_iteration_interrupt();
}

namespace {

// The estimates reported are not yet those of the maximum to their printed digits.
void not_settled_warning(Engine& e) {
  const char* message = "The scoring steps did not settle the printed digits: the estimates are short of the maximum.";
  rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", message);
  if (!e.report.is_console) con_printf(e, "%s\n", message);
}

// Scoring steps from where the EM iterations stopped on a small change of
// the likelihood, until the printed digits have settled.  A step that would
// leave D not positive definite or lower the likelihood is halved; when none
// is found D stays where it is.  Where ten steps have not settled them (the
// gammas follow D slowly when they and D are far from independent) the
// observed information's steps of `newton` go on.  gamma, L and the
// residuals are then those of the D reached; true when so are the score and
// the information.  `settled` tells whether the printed digits settled;
// `newton_rises` is cleared where the observed information's steps found no
// rise (they are not tried again).
bool settle_unrestricted(MultiFit& f, const std::vector<double>& G, int n, const ProfileSteps& newton, bool& settled,
                         bool& newton_rises) {
  const int T = f.T;
  settled = false;
  if (fisher_scoring_step(f, 0, G, n) == 0) return false;
  PrintedDigits digits;
  for (int step = 1; step <= 100; ++step) {
    if (step % 10 == 0 && newton_rises) {
      const int outcome = observed_newton_steps(f, newton);
      newton_rises = outcome != 0;
      if (outcome == 2) {
        settled = true;
        return true;
      }
      // Score and information must belong to the D that the observed-information steps left before
      // the next increment is formed from them. When those steps made progress, the history of
      // changes starts afresh as well.
      if (fisher_scoring_step(f, 0, G, n) == 0) return false;
      if (outcome == 1) digits = PrintedDigits();
    }
    std::vector<double> inc(sz(n));
    mat_mul(n, n, 1, f.info_inverse.data(), f.score.data(), inc.data());
    // Saved before the trials because the scoring step overwrites gamma and L, and the test of the
    // digits compares with the values before the step.
    const std::vector<double> at_d = f.D, at_gamma = f.gamma;
    const double at_l = f.L;
    bool taken = false;
    for (int halving = 0; halving < 30 && !taken; ++halving) {
      if (halving > 0)
        for (double& x : inc) x *= 0.5;
      f.D = at_d;
      add_packed(T, inc.data(), f.D);
      // The order matters: scoring runs only at a D that is a covariance, and L is then that of
      // the trial D. With L = -500 a fall of up to 5e-10 passes as rounding. An accepted trial
      // also leaves the score and information for the next step.
      taken = usable_covariance(T, f.D.data()) && fisher_scoring_step(f, 0, G, n) != 0 && std::isfinite(f.L) &&
              f.L >= at_l - 1e-12 * std::fabs(at_l);
    }
    if (!taken) {
      f.D = at_d;
      // no step raises the likelihood: D is at its maximum
      settled = true;
      // The last rejected trial left its own gamma, L and inverses behind, so the restored D is
      // evaluated once more.
      return fisher_scoring_step(f, 0, G, n) != 0;  // gamma, L and the residuals of that D
    }
    std::vector<double> values;
    for (int i = 0; i < T; ++i)
      for (int k = 0; k <= i; ++k) values.push_back(f.D[sz(i * T + k)]);
    // `inc` is by now the halved step actually taken, and `values` follows the same element order.
    if (digits.settled(inc, values, f.gamma, at_gamma, f.L, at_l)) {
      settled = true;
      return true;
    }
  }
  // After 100 steps `settled` is still false, but gamma, L, score and information do belong to the
  // current D.
  return true;
}

void unrestricted_model(Engine& e, RunSettings& s, MultiFit& f, Reporter& rp) {
  const int T = f.T, n = T * (T + 1) / 2;
  rep_printf(e, "\f OUTPUT FOR UNRESTRICTED MODEL\n\n");
  rp.print_model_equations(0);
  start_d(f);
  stop_unless_finite(e, s, "starting values", {&f.D});
  if (s.full_output != 0) rp.print_labelled_matrix(T, T, f.D.data(), rp.occasion_names(), "D(0)", T);
  std::vector<double> dinv(sz(T) * sz(T));
  // Code 5 sends D(0) to fix_up_tau even when it is usable, and is replaced by 0 before the call.
  if (!usable_covariance(T, f.D.data()) || s.fixtau == 5) {
    if (s.fixtau == 5) s.fixtau = 0;
    fix_up_tau(e, rp, T, f.D.data(), static_cast<int>(s.fixtau), rp.occasion_names());
  }
  const std::vector<double> G = build_duplication_matrix(T);
  f.L = missing_value;
  f.L_prev = missing_value;
  IterationState it;
  clear_interrupt_request();
  install_iteration_interrupt();
  std::vector<double> E(sz(T) * sz(T));
  // The final point: the distinct elements of D.
  BoundaryProblem point;
  point.n = n;
  point.level1 = n;
  point.blocks = {{0, T}};
  point.values = [&] {
    std::vector<double> v;
    for (int a = 0; a < T; ++a)
      for (int b = 0; b <= a; ++b) v.push_back(f.D[sz(a * T + b)]);
    return v;
  };
  // f.D is overwritten even when the result is false, so a caller trying out points needs the undo
  // from `keep`.
  point.set = [&](const std::vector<double>& theta) {
    unpack_symmetric(T, theta.data(), f.D);
    return usable_covariance(T, f.D.data());
  };
  // Scores along m combined directions: J gives the distinct elements in terms of them, and G J
  // takes these on to the elements of D.
  point.scoring = [&](const std::vector<double>& J, int m) {
    std::vector<double> gj(sz(T) * sz(T) * sz(m));
    mat_mul(T * T, n, m, G.data(), J.data(), gj.data());
    return fisher_scoring_step(f, 0, gj, m) != 0;
  };
  point.natural_scoring = [&] { return fisher_scoring_step(f, 0, G, n) != 0; };
  // Takes a snapshot and returns the function that puts it back. The V_j inverses, score and
  // information are not included; after a restore they need another scoring call.
  point.keep = [&]() -> std::function<void()> {
    const std::vector<double> D = f.D, gamma = f.gamma, cov = f.gamma_cov, residuals = f.residuals;
    const double L = f.L, L_prev = f.L_prev;
    return [&f, D, gamma, cov, residuals, L, L_prev] {
      f.D = D;
      f.gamma = gamma;
      f.gamma_cov = cov;
      f.residuals = residuals;
      f.L = L;
      f.L_prev = L_prev;
    };
  };
  const FinalPointNames names = final_point_names(rp, s, f, nullptr, false);
  ProfileSteps newton;
  newton.evaluate = point.natural_scoring;
  newton.values = point.values;
  newton.set = point.set;
  newton.keep = point.keep;
  newton.expected_steps = false;
  for (int i = 1; i <= s.iterations && it.converged == 0; ++i) {
    bool retry = false, fisher_taken = false;
    std::vector<double> saved_d, saved_gamma, saved_cov;
    for (;;) {
      // Each s.accel-th iteration, or each fifth when accel is below 1, tries a Fisher step in
      // place of EM. `retry` allows one attempt per iteration, so the inner loop runs at most
      // twice.
      if (!retry && i % (s.accel < 1 ? 5 : s.accel) == 0) {
        saved_d = f.D;
        saved_gamma = f.gamma;
        saved_cov = f.gamma_cov;
        const double saved_l = f.L;
        if (fisher_scoring_step(f, 0, G, n) != 0) {
          std::vector<double> inc(sz(n));
          mat_mul(n, n, 1, f.info_inverse.data(), f.score.data(), inc.data());
          int c = 0;
          for (int a = 0; a < T; ++a)
            for (int b = 0; b <= a; ++b, ++c) {
              f.D[sz(a * T + b)] += inc[sz(c)];
              if (a != b) f.D[sz(b * T + a)] += inc[sz(c)];
            }
          // L was evaluated at the D before the increment, so this compares that D with the
          // previous iteration's; the new D itself is only checked for being a covariance.
          if (usable_covariance(T, f.D.data()) && !(f.L_prev > f.L)) {
            fisher_taken = true;
            break;
          }
          if (usable_covariance(T, f.D.data())) rep_printf(e, "Fisher failed 4\n");
          f.D = saved_d;
          f.gamma = saved_gamma;
          f.gamma_cov = saved_cov;
          // The scoring call has moved L into L_prev. Taking it back lets the EM pass below do its
          // own shift without losing the earlier value.
          f.L = f.L_prev;
          retry = true;
          continue;
        }
        f.D = saved_d;
        f.gamma = saved_gamma;
        f.gamma_cov = saved_cov;
        f.L = saved_l;
      }
      break;
    }
    if (!fisher_taken) {
      double log_det_sum = 0.0;
      if (!all_v_inverses(f, log_det_sum)) {
        rp.print_labelled_matrix(T, T, f.D.data(), rp.occasion_names(), "Tau(0)", T);
        rp.print_tau_correlations(T, f.D.data(), rp.occasion_names(), "Tau(0)", T);
        fatal_error(e, 14);
      }
      if (update_fixed_effects(f) == 0) fatal_error(e, 14);
      if (s.debug != 0) {
        rep_printf(e, "theta1 = ");
        print_row(f.F, f.gamma.data(), "%11.5lf", e.report.stream);
      }
      // E = sum (D - D B_j D) + r_j r_j'.
      std::fill(E.begin(), E.end(), 0.0);
      std::vector<double> b, db(sz(T) * sz(T));
      for (int j = 0; j < f.J; ++j) {
        person_b(f, j, b);
        mat_mul(T, T, T, f.D.data(), b.data(), db.data());
        // This adds the covariance of the person's T values given the observed ones. With all
        // occasions observed it vanishes and r_j = e_j, so D becomes the mean of e_j e_j'. The D
        // used must be the old one throughout, which is why E is collected separately.
        mat_add(T, T, E.data(), f.D.data(), E.data());
        mat_mul_sub(T, T, T, db.data(), f.D.data(), E.data());
      }
      const double Q = residual_pass(f, E.data());
      f.L_prev = f.L;
      f.L = log_likelihood(f, Q, log_det_sum);
    }
    check_convergence(s, it, i, f.L, f.L_prev);
    check_keyboard(e, it);
    // Comes after the convergence and keyboard checks, so the user is not asked about going on
    // when the run has just converged or been stopped.
    const bool at_limit = iteration_limit_reached(e, s, it, i);
    if (!fisher_taken) {
      // D is replaced only now: the L tested above belongs to the D before this update.
      mat_scale_copy(T, T, E.data(), f.D.data(), 1.0 / f.J);
    }
    // The last evaluation at the estimates, which the test and the report share.
    PointScoring tested;
    if (it.converged != 0 && it.keyboard == 0) {
      // The point the scoring settled on vouches for itself; one short of
      // stationarity takes further steps.
      bool settled = false, newton_rises = true;
      tested.scored = settle_unrestricted(f, G, n, newton, settled, newton_rises);
      engines::FinalPointVerdict verdict = test_final_point_of(f, point, {}, names, &tested);
      // Scoring and testing alternate for up to 20 rounds while the point is not stationary or the
      // digits have not settled. A failure of another part of the test does not by itself prolong
      // this.
      for (int round = 0; round < 20 && (verdict.failed == engines::FinalPointPart::stationary || !settled);
           ++round) {
        tested.scored = settle_unrestricted(f, G, n, newton, settled, newton_rises);
        verdict = test_final_point_of(f, point, {}, names, &tested);
      }
      bool iterate_on = false;
      if (!final_point_passes(e, verdict, false, iterate_on)) {
        it.failed = 1;
      } else if (!settled) {
        not_settled_warning(e);
        it.failed = 1;
      }
    }
    it.push(i, f.L);
    const bool last = at_limit || it.converged != 0 || i == s.iterations;
    rp.report_covariance_iteration(i, 0, it, last, f.L, [&] {
      // If the final test already left the information at these estimates it is reused. Otherwise
      // mode 1 computes it for the updated D without touching gamma or L.
      return tested.natural_information ? 1 : fisher_scoring_step(f, 1, G, n);
    });
    if (at_limit) break;
  }
  const bool unsound = it.failed != 0;
  if (unsound) s.fit_failed = 1;
  rp.print_fixed_effects(1);
  // The parameter count is the gammas plus the distinct elements of D: for F = 2 and T = 4 it is 2
  // + 10 = 12.
  rp.print_deviance_statistics(f.F + n, f.L, unsound);
  rp.fit[0] = {-2.0 * f.L, static_cast<long>(f.F + n), unsound};
}

}  // namespace

namespace {

}  // namespace

void write_graph_file(Engine& e, const Variant& v, const RunSettings& s, const MultiFit& f,
                      const std::vector<double>& level2_values, int level2_rows) {
  const MultiMdm& mdm = s.mdm;
  std::vector<PredictorSummary> level1;
  std::vector<int> l1_vars;
  for (int var : s.coefficients)
    if (var > 0) l1_vars.push_back(var);
  const std::size_t m1 = l1_vars.size();
  for (std::size_t k = 0; k < m1; ++k) {
    const int var = l1_vars[k];
    std::vector<double> values;
    // The values were stored row by row with m1 predictors each, so predictor k sits at k, k + m1,
    // k + 2 * m1 and so on.
    for (std::size_t i = k; i < f.graph_level1.size(); i += m1) {
      values.push_back(f.graph_level1[i] - (s.l1_centering[sz(var)] != 0 ? mdm.means[0][sz(var - 1)] : 0.0));
    }
    level1.push_back(summarize_predictor(mdm.names[0][sz(var)], std::move(values)));
  }
  // The used predictors of a level's tables, over the rows of its data.
  auto block = [&](int level, const std::vector<std::vector<int>>& tables, const std::vector<double>& data, int rows,
                   const std::vector<int>& centering) {
    std::vector<PredictorSummary> out;
    const int width = mdm.count(level);
    for (int var = 1; var <= width; ++var) {
      bool used = false;
      // A predictor is summarized once, however many coefficients use it.
      for (const std::vector<int>& t : tables) used = used || std::find(t.begin(), t.end(), var) != t.end();
      if (!used) continue;
      std::vector<double> values;
      for (int j = 0; j < rows; ++j) {
        values.push_back(data[sz(j) * sz(width) + sz(var - 1)] -
                         (centering[sz(var)] != 0 ? mdm.means[sz(level)][sz(var - 1)] : 0.0));
      }
      out.push_back(summarize_predictor(mdm.names[sz(level)][sz(var)], std::move(values)));
    }
    return out;
  };
  const std::vector<PredictorSummary> level2 = block(1, s.l2_rows, level2_values, level2_rows, s.l2_centering);
  std::vector<PredictorSummary> level3;
  // With three levels unit_values holds the rows of the third level, which is why the level-2
  // values come in as an argument.
  if (v.three_level) level3 = block(2, s.l3_rows, mdm.unit_values, static_cast<int>(mdm.units), s.l3_centering);
  std::FILE* file = open_file(e, s.graph_file, "wb");
  try {
    ByteWriter out(file, s.graph_file);
    out.write_text(v.three_level ? graphfile::magic_trvn2 : graphfile::magic_trvn, graphfile::magic_size);
    out.write_f32(static_cast<float>(std::strtod(e.params.version.c_str(), nullptr)));
    out.write_i32(f.F);
    for (double g : f.gamma) out.write_f64(g);
    write_predictor_block(out, level1);
    write_predictor_block(out, level2);
    if (v.three_level) write_predictor_block(out, level3);
    out.flush();
  } catch (const IoError&) {
    std::fclose(file);
    fatal_error(e, 5, s.graph_file);
  }
  // Buffered output may fail only when the file is closed, so the result of the close is checked
  // too.
  if (std::fclose(file) != 0) fatal_error(e, 5, s.graph_file);
}

void estimate_trvn(Engine& e, const Variant& v, RunSettings& s) {
  MultiFit f;
  int nfixed = 0;
  read_persons(e, v, s, f, nfixed);
  // math errors are named by the routine and stage they arose in
  note_math_errors(e, "read_persons", "the data and the least-squares estimates");
  stop_unless_finite(e, s, "OLS estimates", {&f.gamma, &f.gamma_cov});
  Reporter rp(e, v, s, f);
  if (s.skip_unrestricted == 0) unrestricted_model(e, s, f, rp);
  note_math_errors(e, "unrestricted_model", "the unrestricted model");
  if (s.analysis_type > 0) {
    // Gammas of a fixed coefficient are tested on N - F degrees of freedom.
    std::size_t g = 0;
    for (int p = 0; p < f.P; ++p)
      for (std::size_t k = 0; k < s.l2_rows[sz(p)].size(); ++k, ++g)
        f.df[g] = s.l2_fixed[sz(p)] != 0 ? f.N - f.F : f.J - static_cast<long>(s.l2_rows[sz(p)].size());
    // The homogeneous model is fitted for each analysis type above 0, before the requested
    // structure; type 1 stops with it.
    iterate_covariance_structure(e, s, f, rp, 1);
    note_math_errors(e, "iterate_covariance_structure", "the homogeneous model");
    if (s.analysis_type >= 2) iterate_covariance_structure(e, s, f, rp, s.analysis_type);
    note_math_errors(e, "iterate_covariance_structure", "the structured model");
  }
  if (!s.graph_file.empty()) write_graph_file(e, v, s, f, s.mdm.unit_values, f.J);
  if (s.analysis_type == 0) {
    if (s.hypotheses_given != 0) rp.test_contrasts();
    // The regression works from the unrestricted D, which exists only if that model was run.
    if (s.lvr_requested != 0 && s.skip_unrestricted == 0) latent_variable_regression(e, rp, s, f, 1, f.D, s.lvr_codes);
  } else {
    rp.print_model_fit_summary();
  }
}

}  // namespace trv::trvn
