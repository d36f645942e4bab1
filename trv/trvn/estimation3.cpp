// Maximum-likelihood estimation of TRVN2: persons' occasions D within
// level-3 units with level-3 random effects Tau(beta).  The unrestricted
// model (D free) is fitted by EM, with a Fisher-scoring step every ACCEL-th
// iteration; the structured models D = A Tau(pi) A' + S by Fisher scoring.
// Each unit's outcome vector has the covariance
// Sigma_k = blockdiag(V_j) + Z Tau(beta) Z', V_j = I_j D I_j', handled
// through the unit's posterior C_k = sum Z_j'V_j^-1 Z_j + Tau(beta)^-1.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/distributions.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation.h"
#include "estimation/em.h"
#include "mdm.h"
#include "results.h"
#include "structure.h"

namespace trv::trvn {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The record counts of one level-3 unit.
struct Unit {
  int rows = 0;
  std::vector<int> person_rows;  // n_j of each person
};

bool invert(int n, const double* a, double* ainv, double* log_det = nullptr) {
  return invert_symmetric(n, a, ainv, n, log_det);
}

bool usable(int n, const double* a) {
  std::vector<double> inv(sz(n) * sz(n));
  return invert(n, a, inv.data()) && positive_definite(n, a);
}

bool same_id(const GroupId& a, const GroupId& b, bool numeric) {
  return numeric ? a.number == b.number : std::strncmp(a.text.data(), b.text.data(), 12) == 0;
}

// The persons' data by level-3 unit and the per-pass quantities of the
// current D and Tau(beta).  The persons' rows are kept in scratch streams,
// read unit by unit and person by person in every pass: outcomes (n_j),
// fixed-effects design (n_j x F), level-3 random-effects design (n_j x q),
// indicators (n_j x T) and V_j^-1 of the current pass (packed).
struct ThreeLevel {
  explicit ThreeLevel(Engine& engine) : e(engine) {}
  Engine& e;
  std::vector<Unit> units;
  int T = 0, F = 0, q = 0, K = 0;
  long N = 0;
  std::FILE *y_stream = nullptr, *a_stream = nullptr, *z_stream = nullptr, *i_stream = nullptr, *v_stream = nullptr;
  std::vector<double> c_inverse;               // K x q x q: C_k^-1
  std::vector<double> b;                       // K x q: b_k
  std::vector<double> w;                       // K x q x q: W_k = sum Z_j'V_j^-1 Z_j
  std::vector<double> c;                       // K x q: c_k = sum Z_j'V_j^-1 e_j
  std::vector<double> tau_inverse;             // q x q
  // Tau(beta) held on the boundary at rank held (below q): Tau(beta) = L L',
  // L (q x held); -1 when it is free.
  int held = -1;
  std::vector<double> tau_factor;
  double log_tau = 0.0;                        // K ln|Tau(beta)|
  double log_v = 0.0;                          // sum ln|V_j|
  double log_c_inverse = 0.0;                  // sum ln(1/|C_k|)
  std::vector<double> tau_beta_start;          // Tau(beta)(0)
};

// One person's rows, read from the streams.
struct PersonRows {
  int n = 0;
  const double *y = nullptr, *A = nullptr, *Z = nullptr, *I = nullptr;
  const double* v_inverse = nullptr;  // n x n, when read
};

void read_rows(ThreeLevel& d, std::FILE* stream, std::size_t count, std::vector<double>& out) {
  out.resize(std::max<std::size_t>(count, 1));
  if (read_bytes(out.data(), count * sizeof(double), stream) == 0) fatal_error(d.e, 4, "scratch file");
}

// Unit by unit: person(k, person index, rows) for each of its persons, then
// finish(k); with `with_v_inverse` the V_j^-1 of the last pass come along.
template <typename Person, typename Finish>
void for_each_unit(ThreeLevel& d, bool with_v_inverse, Person person, Finish finish) {
  for (std::FILE* stream : {d.y_stream, d.a_stream, d.z_stream, d.i_stream, d.v_stream}) rewind_scratch(stream);
  std::vector<double> y, A, Z, I, V(sz(d.T) * sz(d.T)), work(sz(d.T) * sz(d.T + 1) / 2 + 1);
  int j = 0;
  for (int k = 0; k < d.K; ++k) {
    for (int nj : d.units[sz(k)].person_rows) {
      read_rows(d, d.y_stream, sz(nj), y);
      read_rows(d, d.a_stream, sz(nj) * sz(d.F), A);
      read_rows(d, d.z_stream, sz(nj) * sz(d.q), Z);
      read_rows(d, d.i_stream, sz(nj) * sz(d.T), I);
      if (with_v_inverse) dreadmat(d.e, nj, work.data(), V.data(), d.v_stream, nj);
      person(k, j++, PersonRows{nj, y.data(), A.data(), Z.data(), I.data(), V.data()});
    }
    finish(k);
  }
}

// e = y_j - A_j gamma.
void person_residual(const PersonRows& p, int F, const std::vector<double>& gamma, std::vector<double>& e) {
  e.assign(sz(p.n), 0.0);
  for (int i = 0; i < p.n; ++i) {
    double x = p.y[i];
    for (int g = 0; g < F; ++g) x -= p.A[sz(i) * sz(F) + sz(g)] * gamma[sz(g)];
    e[sz(i)] = x;
  }
}

// c += a (x) b for a (m x n) and b (p x s); c has m p rows of n s values.
void add_kronecker(int m, int n, const double* a, int p, int s, const double* b, double* c, double scale) {
  const int ldc = n * s;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = scale * a[sz(i) * sz(n) + sz(j)];
      if (x == 0.0) continue;
      for (int k = 0; k < p; ++k)
        for (int l = 0; l < s; ++l) c[sz(i * p + k) * sz(ldc) + sz(j * s + l)] += x * b[sz(k) * sz(s) + sz(l)];
    }
}

// Tau(beta)^-1 and K ln|Tau(beta)|; false when it cannot be inverted.  Held
// on the boundary, its factor L instead (no inverse).
bool invert_tau_beta(ThreeLevel& d, const std::vector<double>& tau_beta) {
  d.tau_factor.clear();
  if (d.held >= 0 && d.held < d.q) {
    d.tau_factor = low_rank_factor(d.q, d.held, tau_beta.data());
    d.log_tau = 0.0;
    return true;
  }
  d.tau_inverse.assign(sz(d.q) * sz(d.q), 0.0);
  double ld = 0.0;
  if (!invert(d.q, tau_beta.data(), d.tau_inverse.data(), &ld)) return false;
  d.log_tau = d.K * ld;
  return true;
}

enum class PassFailure { none, v, c };

// The E pass: V_j^-1 of every person (to the stream), C_k^-1 of every unit
// for D and Tau(beta)^-1, and b_k = C_k^-1 sum Z_j'V_j^-1 (y_j - A_j gamma).
// With Tau(beta) = L L' held singular, C_k^-1 = L (I + L'W_k L)^-1 L' and
// ln|I + L'W_k L| stands for ln|Tau(beta)| - ln(1/|C_k|).
PassFailure unit_posteriors(ThreeLevel& d, const std::vector<double>& D, const std::vector<double>& gamma) {
  const int T = d.T, q = d.q;
  d.c_inverse.assign(sz(d.K) * sz(q) * sz(q), 0.0);
  d.b.assign(sz(d.K) * sz(q), 0.0);
  d.w.assign(sz(d.K) * sz(q) * sz(q), 0.0);
  d.c.assign(sz(d.K) * sz(q), 0.0);
  d.log_v = 0.0;
  d.log_c_inverse = 0.0;
  std::vector<double> C(sz(q) * sz(q), 0.0), c(sz(q), 0.0), id, v, vinv, vz, e, work(sz(T) * sz(T + 1) / 2 + 1);
  PassFailure failure = PassFailure::none;
  auto close_unit = [&](int k) {
    if (failure != PassFailure::none) return;
    double* cinv = d.c_inverse.data() + sz(k) * sz(q) * sz(q);
    std::copy(C.begin(), C.end(), d.w.begin() + static_cast<std::ptrdiff_t>(sz(k) * sz(q) * sz(q)));
    std::copy(c.begin(), c.end(), d.c.begin() + static_cast<std::ptrdiff_t>(sz(k) * sz(q)));
    double ld = 0.0;
    // Held at rank 0 the factor is empty too: the held rank decides.
    if (d.held < 0 || d.held >= q) {
      mat_add(q, q, C.data(), d.tau_inverse.data(), C.data());
      if (!invert(q, C.data(), cinv, &ld)) failure = PassFailure::c;
    } else if (d.held > 0) {
      const int h = d.held;
      const double* L = d.tau_factor.data();
      std::vector<double> wl(sz(q) * sz(h)), P(sz(h) * sz(h)), pinv(sz(h) * sz(h)), lp(sz(q) * sz(h));
      mat_mul(q, q, h, C.data(), L, wl.data());
      mat_mul_at_b(h, q, h, L, wl.data(), P.data());
      for (int a = 0; a < h; ++a) P[sz(a * h + a)] += 1.0;
      if (!invert(h, P.data(), pinv.data(), &ld)) failure = PassFailure::c;
      mat_mul(q, h, h, L, pinv.data(), lp.data());
      mat_mul_a_bt(q, h, q, lp.data(), L, cinv);
    } else {
      std::fill(cinv, cinv + sz(q) * sz(q), 0.0);
    }
    d.log_c_inverse -= ld;
    mat_mul(q, q, 1, cinv, c.data(), d.b.data() + sz(k) * sz(q));
    std::fill(C.begin(), C.end(), 0.0);
    std::fill(c.begin(), c.end(), 0.0);
  };
  auto person = [&](int, int, const PersonRows& p) {
    const int n = p.n;
    if (n == 0 || failure != PassFailure::none) return;
    id.assign(sz(n) * sz(T), 0.0);
    v.assign(sz(n) * sz(n), 0.0);
    mat_mul(n, T, T, p.I, D.data(), id.data());
    mat_mul_a_bt(n, T, n, id.data(), p.I, v.data());
    double ld = 0.0;
    vinv.assign(sz(n) * sz(n), 0.0);
    if (!invert(n, v.data(), vinv.data(), &ld)) {
      failure = PassFailure::v;
      return;
    }
    d.log_v += ld;
    dwritemat(d.e, n, vinv.data(), work.data(), d.v_stream, n);
    vz.assign(sz(n) * sz(q), 0.0);
    mat_mul(n, n, q, vinv.data(), p.Z, vz.data());
    mat_mul_at_b_add(q, n, q, p.Z, vz.data(), C.data());
    person_residual(p, d.F, gamma, e);
    mat_mul_at_b_add(q, n, 1, vz.data(), e.data(), c.data());
  };
  for_each_unit(d, false, person, close_unit);
  std::fflush(d.v_stream);
  return failure;
}

// `update_fixed_effects`: the GLS gammas from the V_j^-1 and C_k^-1 of the
// last pass, each unit's sums reduced by U_k C_k^-1 U_k' and U_k C_k^-1 c_k.
int update_fixed_effects3(ThreeLevel& d, MultiFit& f) {
  const int F = d.F, q = d.q;
  std::vector<double> ata(sz(F) * sz(F), 0.0), aty(sz(F), 0.0);
  std::vector<double> U(sz(F) * sz(q), 0.0), cy(sz(q), 0.0), va, vz, uc(sz(F) * sz(q));
  auto close_unit = [&](int k) {
    const double* cinv = d.c_inverse.data() + sz(k) * sz(q) * sz(q);
    mat_mul(F, q, q, U.data(), cinv, uc.data());
    mat_mul_a_bt_sub(F, q, F, uc.data(), U.data(), ata.data());
    mat_mul_sub(F, q, 1, uc.data(), cy.data(), aty.data());
    std::fill(U.begin(), U.end(), 0.0);
    std::fill(cy.begin(), cy.end(), 0.0);
  };
  auto person = [&](int, int, const PersonRows& p) {
    const int n = p.n;
    if (n == 0) return;
    const double* vinv = p.v_inverse;
    va.assign(sz(n) * sz(F), 0.0);
    vz.assign(sz(n) * sz(q), 0.0);
    mat_mul(n, n, F, vinv, p.A, va.data());
    mat_mul(n, n, q, vinv, p.Z, vz.data());
    mat_mul_at_b_add(F, n, F, p.A, va.data(), ata.data());
    mat_mul_at_b_add(F, n, 1, va.data(), p.y, aty.data());
    mat_mul_at_b_add(F, n, q, p.A, vz.data(), U.data());
    mat_mul_at_b_add(q, n, 1, vz.data(), p.y, cy.data());
  };
  for_each_unit(d, true, person, close_unit);
  std::vector<double> cov(sz(F) * sz(F));
  if (!invert_information(F, ata.data(), cov.data())) return 0;
  f.gamma_cov = cov;
  mat_mul(F, F, 1, cov.data(), aty.data(), f.gamma.data());
  return 1;
}

double log_likelihood(const ThreeLevel& d, const MultiFit& f, double Q) {
  return -0.5 * (f.log_2pi_n + d.log_tau + d.log_v - d.log_c_inverse + Q);
}

// The derivative matrices of vec(D) (T^2 x n) and vec(Tau(beta)) (q^2 x n).
struct Derivatives {
  int n = 0;
  std::vector<double> GD, GT;
};

// G' vec(X) (n values) added to out with a factor.
void add_projection(int rows, int n, const std::vector<double>& G, const std::vector<double>& X, double scale,
                    double* out) {
  for (int a = 0; a < rows; ++a) {
    const double x = scale * X[sz(a)];
    if (x == 0.0) continue;
    for (int c = 0; c < n; ++c) out[c] += G[sz(a) * sz(n) + sz(c)] * x;
  }
}

// The score and the information of the variance parameters at the current
// D, Tau(beta) and gamma (the V_j^-1, C_k^-1 and b_k of the last pass).
// `cross_products`: the information is the sum of the units' score products,
// else the expected information.  Q and, when `residuals`, each person's
// r_j = D I_j'V_j^-1 (e_j - Z_j b_k) go to the caller.
void score_and_information(ThreeLevel& d, MultiFit& f, const Derivatives& g, bool with_score,
                           bool cross_products, bool residuals, std::vector<double>& score, std::vector<double>& info,
                           double& Q) {
  const int T = d.T, q = d.q, n = g.n, T2 = T * T, q2 = q * q;
  score.assign(sz(n), 0.0);
  info.assign(sz(n) * sz(n), 0.0);
  Q = 0.0;
  std::vector<double> KD, KT, KX, S, CC;
  if (!cross_products) {
    KD.assign(sz(T2) * sz(T2), 0.0);
    KT.assign(sz(q2) * sz(q2), 0.0);
    KX.assign(sz(q2) * sz(T2), 0.0);
    S.assign(sz(T2) * sz(q2), 0.0);
    CC.assign(sz(q2) * sz(q2), 0.0);
  }
  std::vector<double> SD(sz(T2), 0.0), unit_score(sz(n)), e, vi, vz, B(sz(T2)), R(sz(T) * sz(q)), RC(sz(T) * sz(q)),
      E(sz(T2)), Qj(sz(q) * sz(T)), tc(sz(q) * sz(q)), ve, w(sz(T));
  auto close_unit = [&](int k) {
    const double* cinv = d.c_inverse.data() + sz(k) * sz(q) * sz(q);
    const double* b = d.b.data() + sz(k) * sz(q);
    const double* W = d.w.data() + sz(k) * sz(q) * sz(q);
    // M = Z'Sigma_k^-1 Z = W - W C^-1 W (= Tau^-1 - Tau^-1 C^-1 Tau^-1).
    std::vector<double> wc(sz(q2)), M(sz(q2));
    mat_mul(q, q, q, W, cinv, wc.data());
    mat_mul(q, q, q, wc.data(), W, M.data());
    mat_sub(q, q, W, M.data(), M.data());
    if (with_score) {
      // a a' - M, a = Z'Sigma_k^-1 e = c - W b (= Tau(beta)^-1 (C_k^-1 + b_k b_k'
      // - Tau(beta)) Tau(beta)^-1), and the D part.
      std::vector<double> a(sz(q)), XT(sz(q2), 0.0);
      std::copy_n(d.c.data() + sz(k) * sz(q), q, a.data());
      mat_mul_sub(q, q, 1, W, b, a.data());
      for (int u = 0; u < q; ++u)
        for (int v = 0; v < q; ++v) XT[sz(u * q + v)] = a[sz(u)] * a[sz(v)] - M[sz(u * q + v)];
      std::fill(unit_score.begin(), unit_score.end(), 0.0);
      add_projection(q2, n, g.GT, XT, 0.5, unit_score.data());
      add_projection(T2, n, g.GD, SD, 0.5, unit_score.data());
      std::fill(SD.begin(), SD.end(), 0.0);
      mat_add(n, 1, score.data(), unit_score.data(), score.data());
      if (cross_products) mat_mul_a_bt_add(n, 1, n, unit_score.data(), unit_score.data(), info.data());
    }
    if (!cross_products) {
      // S (C^-1 (x) C^-1) S' and M (x) M, M = Tau^-1 - Tau^-1 C^-1 Tau^-1.
      std::fill(CC.begin(), CC.end(), 0.0);
      add_kronecker(q, q, cinv, q, q, cinv, CC.data(), 1.0);
      std::vector<double> sc(sz(T2) * sz(q2));
      mat_mul(T2, q2, q2, S.data(), CC.data(), sc.data());
      mat_mul_a_bt_add(T2, q2, T2, sc.data(), S.data(), KD.data());
      std::fill(S.begin(), S.end(), 0.0);
      add_kronecker(q, q, M.data(), q, q, M.data(), KT.data(), 1.0);
    }
  };
  auto person = [&](int k, int j, const PersonRows& p) {
    const int nj = p.n;
    double* rj = residuals ? f.residuals.data() + sz(j) * sz(T) : nullptr;
    if (nj == 0) {
      if (rj != nullptr) std::fill(rj, rj + T, 0.0);
      return;
    }
    const double* vinv = p.v_inverse;
    const double* cinv = d.c_inverse.data() + sz(k) * sz(q) * sz(q);
    vi.assign(sz(nj) * sz(T), 0.0);
    vz.assign(sz(nj) * sz(q), 0.0);
    mat_mul(nj, nj, T, vinv, p.I, vi.data());
    mat_mul(nj, nj, q, vinv, p.Z, vz.data());
    mat_mul_at_b(T, nj, T, p.I, vi.data(), B.data());  // B_j = I'V^-1 I
    mat_mul_at_b(T, nj, q, p.I, vz.data(), R.data());  // R_j = I'V^-1 Z
    mat_mul(T, q, q, R.data(), cinv, RC.data());
    mat_mul_a_bt(T, q, T, RC.data(), R.data(), E.data());  // E_j = R C^-1 R'
    if (with_score) {
      // w = I'V^-1 (e - Z b); SD += w w' - (B - E); Q += e'V^-1 (e - Z b).
      person_residual(p, d.F, f.gamma, e);
      std::vector<double> ez = e;
      mat_mul_sub(nj, q, 1, p.Z, d.b.data() + sz(k) * sz(q), ez.data());
      ve.assign(sz(nj), 0.0);
      mat_mul(nj, nj, 1, vinv, ez.data(), ve.data());
      for (int i = 0; i < nj; ++i) Q += e[sz(i)] * ve[sz(i)];
      mat_mul_at_b(T, nj, 1, p.I, ve.data(), w.data());
      for (int a = 0; a < T; ++a)
        for (int c = 0; c < T; ++c) SD[sz(a * T + c)] += w[sz(a)] * w[sz(c)] - B[sz(a * T + c)] + E[sz(a * T + c)];
      if (rj != nullptr) mat_mul(T, T, 1, f.D.data(), w.data(), rj);
    }
    if (!cross_products) {
      add_kronecker(T, T, B.data(), T, T, B.data(), KD.data(), 1.0);
      add_kronecker(T, T, B.data(), T, T, E.data(), KD.data(), -1.0);
      add_kronecker(T, T, E.data(), T, T, B.data(), KD.data(), -1.0);
      add_kronecker(T, q, R.data(), T, q, R.data(), S.data(), 1.0);
      // Q_j = Tau^-1 C^-1 R' = (I - W C^-1) R' (q x T).
      const double* W = d.w.data() + sz(k) * sz(q) * sz(q);
      mat_mul(q, q, q, W, cinv, tc.data());
      mat_scale(q, q, tc.data(), -1.0, q);
      for (int a = 0; a < q; ++a) tc[sz(a * q + a)] += 1.0;
      mat_mul_a_bt(q, q, T, tc.data(), R.data(), Qj.data());
      add_kronecker(q, T, Qj.data(), q, T, Qj.data(), KX.data(), 1.0);
    }
  };
  for_each_unit(d, true, person, close_unit);
  if (cross_products) return;
  // 0.5 (G_D' KD G_D + G_T' KT G_T + X + X'), X = G_T' KX G_D.
  std::vector<double> kg(sz(T2) * sz(n)), tg(sz(q2) * sz(n)), xg(sz(q2) * sz(n)), X(sz(n) * sz(n));
  mat_mul(T2, T2, n, KD.data(), g.GD.data(), kg.data());
  mat_mul_at_b(n, T2, n, g.GD.data(), kg.data(), info.data());
  mat_mul(q2, q2, n, KT.data(), g.GT.data(), tg.data());
  mat_mul_at_b_add(n, q2, n, g.GT.data(), tg.data(), info.data());
  mat_mul(q2, T2, n, KX.data(), g.GD.data(), xg.data());
  mat_mul_at_b(n, q2, n, g.GT.data(), xg.data(), X.data());
  for (int a = 0; a < n; ++a)
    for (int c = 0; c < n; ++c) info[sz(a) * sz(n) + sz(c)] += X[sz(a) * sz(n) + sz(c)] + X[sz(c) * sz(n) + sz(a)];
  mat_scale(n, n, info.data(), 0.5, n);
}

// The Fisher-scoring step at the current D, Tau(beta) and gamma: mode 0
// information only, 1 full step, 2 full step writing the persons' residual
// vectors; `alternative` the cross-product information (always writing
// them).  Leaves the score, the inverse information, L_prev and L (at the
// gamma it started from) and the GLS gammas of the current D and Tau(beta);
// 0 when a matrix cannot be inverted.
int fisher_step(ThreeLevel& d, MultiFit& f, const Derivatives& g, int mode, bool alternative) {
  const int n = g.n;
  if (!invert_tau_beta(d, f.tau_beta)) return 0;
  if (unit_posteriors(d, f.D, f.gamma) != PassFailure::none) return 0;
  std::vector<double> score, info, inv(sz(n) * sz(n));
  double Q = 0.0;
  const bool information_only = mode == 0 && !alternative;
  score_and_information(d, f, g, !information_only, alternative, alternative || mode == 2, score, info, Q);
  if (!invert_information(n, info.data(), inv.data())) return 0;
  f.info_inverse = inv;
  if (information_only) return 1;
  if (update_fixed_effects3(d, f) == 0) return 0;
  f.score = score;
  f.L_prev = f.L;
  f.L = log_likelihood(d, f, Q);
  return 1;
}

int fisher_scoring_step(ThreeLevel& d, MultiFit& f, const Derivatives& g, int mode) {
  return fisher_step(d, f, g, mode, false);
}

int fisher_scoring_step_alt(ThreeLevel& d, MultiFit& f, const Derivatives& g) { return fisher_step(d, f, g, 1, true); }

// The step of the run's FISHERTYPE: (2 the expected information, else the
// cross products).
int fisher_step_of_type(const RunSettings& s, ThreeLevel& d, MultiFit& f, const Derivatives& g, int mode) {
  return s.fisher_type == 2 ? fisher_scoring_step(d, f, g, mode) : fisher_scoring_step_alt(d, f, g);
}

// The data pass: units, designs, least squares.
void read_units(Engine& e, const Variant& v, RunSettings& s, ThreeLevel& d, MultiFit& f,
                std::vector<int>& term_random, std::vector<double>& person_level2) {
  MultiMdm& mdm = s.mdm;
  const int T = mdm.occasions, n1 = mdm.n1, n2 = mdm.n2, n3 = mdm.n3, P = s.coefficient_count();
  const int B = s.level2_term_count();
  d.T = f.T = T;
  f.P = P;
  f.J = static_cast<int>(mdm.persons);
  std::vector<int> term_coef, term_var;
  for (int p = 0; p < P; ++p)
    for (int k : s.l2_rows[sz(p)]) {
      term_coef.push_back(p);
      term_var.push_back(k);
    }
  d.F = 0;
  term_random.clear();
  for (int b = 0; b < B; ++b) {
    d.F += static_cast<int>(s.l3_rows[sz(b)].size());
    if (s.l3_fixed[sz(b)] == 0) term_random.push_back(b);
  }
  d.q = static_cast<int>(term_random.size());
  f.F = d.F;
  if (d.q < 1) {
    rep_printf(e, "You cannot run a model with no random beta effects!\n");
    error_stop(e);
  }
  std::vector<int> random;
  for (int p = 0; p < P; ++p)
    if (s.l2_fixed[sz(p)] == 0) random.push_back(p);
  f.r = static_cast<int>(random.size());
  if (f.r < 1) {
    rep_printf(e, "You cannot run a model with no random pi effects!\n");
    error_stop(e);
  }
  f.occasion_design.assign(sz(T) * sz(f.r), 0.0);
  for (int t = 0; t < T; ++t)
    for (int c = 0; c < f.r; ++c) {
      const int var = s.coefficients[sz(random[sz(c)])];
      double x = mdm.occasion_means[sz(t) * sz(n1 + 1) + sz(var)];
      if (var > 0 && s.l1_centering[sz(var)] != 0) x -= mdm.means[0][sz(var - 1)];
      f.occasion_design[sz(t) * sz(f.r) + sz(c)] = x;
    }
  // Persons, unit by unit (the persons of a unit follow each other): each
  // unit is held while its level-2 means are taken, then its rows go to the streams.
  const int K = static_cast<int>(mdm.unit_ids.size());
  const bool numeric = mdm.numeric_ids != 0;
  d.units.assign(sz(K), Unit());
  for (std::FILE** stream : {&d.y_stream, &d.a_stream, &d.z_stream, &d.i_stream, &d.v_stream}) {
    *stream = open_scratch_file(e);
  }
  const int F = d.F;
  std::vector<double> ata(sz(F) * sz(F), 0.0), aty(sz(F), 0.0);
  d.N = 0;
  f.J = 0;
  std::vector<PersonRecord> held;
  std::vector<double> unit_mean(sz(n2)), l2(sz(n2)), zb(sz(B)), arow, zrow;
  auto write = [&](const std::vector<double>& v, std::FILE* stream) {
    write_bytes(e, v.data(), v.size() * sizeof(double), stream);
  };
  auto process_unit = [&](int k) {
    Unit& u = d.units[sz(k)];
    std::fill(unit_mean.begin(), unit_mean.end(), 0.0);
    for (const PersonRecord& pr : held)
      for (int var = 0; var < n2; ++var) unit_mean[sz(var)] += pr.level2[sz(var)] / static_cast<double>(held.size());
    for (const PersonRecord& pr : held) {
      // The person's level-2 values as the model uses them.
      for (int var = 1; var <= n2; ++var) {
        double x = pr.level2[sz(var - 1)];
        if (s.l2_centering[sz(var)] == 1) x -= unit_mean[sz(var - 1)];
        if (s.l2_centering[sz(var)] == 2) x -= mdm.means[1][sz(var - 1)];
        l2[sz(var - 1)] = x;
      }
      person_level2.insert(person_level2.end(), pr.level2.begin(), pr.level2.end());
      if (!s.graph_file.empty()) {
        for (int i = 0; i < pr.count; ++i)
          for (int var : s.coefficients)
            if (var > 0) f.graph_level1.push_back(pr.values[sz(i) * sz(n1) + sz(var - 1)]);
      }
      for (int i = 0; i < pr.count; ++i) {
        // Z row over all B terms: X_ip times the term's level-2 value.
        for (int b = 0; b < B; ++b) {
          const int var = s.coefficients[sz(term_coef[sz(b)])];
          double x = 1.0;
          if (var > 0) {
            x = pr.values[sz(i) * sz(n1) + sz(var - 1)];
            if (s.l1_centering[sz(var)] == 1) x -= pr.means[sz(var - 1)];
            if (s.l1_centering[sz(var)] == 2) x -= mdm.means[0][sz(var - 1)];
          }
          zb[sz(b)] = x * (term_var[sz(b)] == 0 ? 1.0 : l2[sz(term_var[sz(b)] - 1)]);
        }
        arow.clear();
        for (int b = 0; b < B; ++b)
          for (int l3 : s.l3_rows[sz(b)]) {
            double w = 1.0;
            if (l3 > 0) {
              w = mdm.unit_values[sz(k) * sz(n3) + sz(l3 - 1)];
              if (s.l3_centering[sz(l3)] != 0) w -= mdm.means[2][sz(l3 - 1)];
            }
            arow.push_back(zb[sz(b)] * w);
          }
        zrow.clear();
        for (int b : term_random) zrow.push_back(zb[sz(b)]);
        const double y = pr.values[sz(i) * sz(n1) + sz(s.outcome - 1)];
        write({y}, d.y_stream);
        write(arow, d.a_stream);
        write(zrow, d.z_stream);
        write({pr.indicators.begin() + i * T, pr.indicators.begin() + (i + 1) * T}, d.i_stream);
        for (int a = 0; a < F; ++a) {
          aty[sz(a)] += arow[sz(a)] * y;
          for (int b = 0; b < F; ++b) ata[sz(a) * sz(F) + sz(b)] += arow[sz(a)] * arow[sz(b)];
        }
      }
      u.rows += pr.count;
      u.person_rows.push_back(pr.count);
      d.N += pr.count;
      ++f.J;
    }
    held.clear();
  };
  int unit = 0;
  long read = 0;
  PersonRecord rec;
  while (read < mdm.persons && read_person(e, v, mdm, rec)) {
    if (read > 0 && !same_id(rec.level3_id, mdm.unit_ids[sz(unit)], numeric)) {
      process_unit(unit);
      ++unit;
    }
    if (unit >= K || !same_id(rec.level3_id, mdm.unit_ids[sz(unit)], numeric)) {
      con_printf(e, "Not a valid mdm file.\n");
      error_stop(e);
    }
    if (rec.count > T) fatal_error(e, 4, e.run.mdm_name);
    held.push_back(rec);
    ++read;
  }
  if (!held.empty()) process_unit(unit);
  for (std::FILE* stream : {d.y_stream, d.a_stream, d.z_stream, d.i_stream}) std::fflush(stream);
  f.gamma.assign(sz(F), 0.0);
  f.gamma_cov.assign(sz(F) * sz(F), 0.0);
  if (!invert_information(F, ata.data(), f.gamma_cov.data())) fatal_error(e, 11);
  mat_mul(F, F, 1, f.gamma_cov.data(), aty.data(), f.gamma.data());
  // Degrees of freedom: K minus the term's gammas for a term with a level-3
  // random effect, else J minus the coefficient's terms.
  f.df.clear();
  for (int b = 0; b < B; ++b)
    for (std::size_t g = 0; g < s.l3_rows[sz(b)].size(); ++g)
      f.df.push_back(s.l3_fixed[sz(b)] == 0 ? K - static_cast<long>(s.l3_rows[sz(b)].size())
                                            : f.J - static_cast<long>(s.l2_rows[sz(term_coef[sz(b)])].size()));
}

// Least-squares starting values: Tau(beta)(0) from the units' b_k (a unit
// whose Z'Z cannot be inverted is left out), D(0) and the persons' residual
// vectors e_j - Z_j b_k at their occasions (the missing code for the persons
// of a unit left out).
void start_values(ThreeLevel& d, MultiFit& f) {
  const int T = d.T, q = d.q;
  f.tau_beta.assign(sz(q) * sz(q), 0.0);
  f.D.assign(sz(T) * sz(T), 0.0);
  f.residuals.assign(sz(f.J) * sz(T), 0.0);
  int used_units = 0, used_persons = 0, first_person = 0;
  // The unit's residuals, Z rows and indicator rows, then its b_k.
  std::vector<double> e, eu, zu, iu, placed(sz(T)), ztz(sz(q) * sz(q)), zte(sz(q)), inv(sz(q) * sz(q)), b(sz(q));
  for_each_unit(
      d, false,
      [&](int, int, const PersonRows& p) {
        person_residual(p, d.F, f.gamma, e);
        eu.insert(eu.end(), e.begin(), e.end());
        zu.insert(zu.end(), p.Z, p.Z + sz(p.n) * sz(q));
        iu.insert(iu.end(), p.I, p.I + sz(p.n) * sz(T));
      },
      [&](int k) {
        const Unit& u = d.units[sz(k)];
        mat_mul_at_b(q, u.rows, q, zu.data(), zu.data(), ztz.data());
        mat_mul_at_b(q, u.rows, 1, zu.data(), eu.data(), zte.data());
        const bool left_out = u.rows == 0 || !invert(q, ztz.data(), inv.data());
        if (!left_out) {
          mat_mul(q, q, 1, inv.data(), zte.data(), b.data());
          mat_mul_a_bt_add(q, 1, q, b.data(), b.data(), f.tau_beta.data());
          ++used_units;
          mat_mul_sub(u.rows, q, 1, zu.data(), b.data(), eu.data());
        }
        int row = 0, j = first_person;
        for (int nj : u.person_rows) {
          double* rj = f.residuals.data() + sz(j++) * sz(T);
          if (left_out) {
            rj[0] = missing_value;
            continue;
          }
          std::fill(placed.begin(), placed.end(), 0.0);
          for (int i = row; i < row + nj; ++i)
            for (int t = 0; t < T; ++t) placed[sz(t)] += iu[sz(i) * sz(T) + sz(t)] * eu[sz(i)];
          mat_mul_a_bt_add(T, 1, T, placed.data(), placed.data(), f.D.data());
          std::copy(placed.begin(), placed.end(), rj);
          ++used_persons;
          row += nj;
        }
        first_person = j;
        eu.clear();
        zu.clear();
        iu.clear();
      });
  if (used_units > 0) mat_scale(q, q, f.tau_beta.data(), 1.0 / used_units, q);
  d.tau_beta_start = f.tau_beta;
  if (used_persons > 0) mat_scale(T, T, f.D.data(), 1.0 / used_persons, T);
}

// The ends of an EM step on a matrix that is not a covariance matrix.
[[noreturn]] void stop_on_covariance(Engine& e, Reporter& rp, int m, const double* a, const char* title, int kind,
                                     bool tau_beta) {
  if (mat_corr_out_of_range(m, a, m) != 0) {
    if (tau_beta) {
      rp.print_beta_correlations(a, title);
    } else {
      rp.print_tau_correlations(m, a, rp.occasion_names(), title, m, kind);
    }
  }
  fatal_error(e, 15);
}

// One EM step of the unrestricted model: the units' posteriors, the new
// Tau(beta) and D, the gammas and L (at the D, Tau(beta) and gamma it started from).
void em_step(Engine& e, Reporter& rp, ThreeLevel& d, MultiFit& f) {
  const int T = d.T, q = d.q;
  if (!invert_tau_beta(d, f.tau_beta)) fatal_error(e, 12, "Tau(beta)");
  const PassFailure failure = unit_posteriors(d, f.D, f.gamma);
  if (failure == PassFailure::v) {
    rp.print_labelled_matrix(T, T, f.D.data(), rp.occasion_names(), "D", T);
    rp.print_tau_correlations(T, f.D.data(), rp.occasion_names(), "D", T, 1);
    fatal_error(e, 15);
  }
  if (failure == PassFailure::c) {
    // Without C_k^-1 the unit has no posterior: the run cannot go on.
    con_printf(e, "bad v22 ");
    fatal_error(e, 15);
  }
  std::vector<double> tau(sz(q) * sz(q), 0.0);
  for (int k = 0; k < d.K; ++k) {
    const double* b = d.b.data() + sz(k) * sz(q);
    mat_add(q, q, tau.data(), d.c_inverse.data() + sz(k) * sz(q) * sz(q), tau.data());
    mat_mul_a_bt_add(q, 1, q, b, b, tau.data());
  }
  mat_scale(q, q, tau.data(), 1.0 / d.K, q);
  // D = (1/J) sum (r_j r_j' + D0 - D0 H_j D0), H_j = U I_j - (U Z_j) C_k^-1 (U Z_j)', U = I_j'V_j^-1.
  const std::vector<double> D0 = f.D;
  std::vector<double> D(sz(T) * sz(T), 0.0), U, e_j, ve, uz(sz(T) * sz(q)), uzc(sz(T) * sz(q)), H(sz(T) * sz(T)),
      dh(sz(T) * sz(T));
  double Q = 0.0;
  for_each_unit(
      d, true,
      [&](int k, int j, const PersonRows& p) {
        const int nj = p.n;
        double* rj = f.residuals.data() + sz(j) * sz(T);
        std::fill(rj, rj + T, 0.0);
        mat_add(T, T, D.data(), D0.data(), D.data());
        if (nj == 0) return;
        const double* vinv = p.v_inverse;
        const double* b = d.b.data() + sz(k) * sz(q);
        U.assign(sz(T) * sz(nj), 0.0);
        mat_mul_at_b(T, nj, nj, p.I, vinv, U.data());
        person_residual(p, d.F, f.gamma, e_j);
        ve.assign(sz(nj), 0.0);
        mat_mul(nj, nj, 1, vinv, e_j.data(), ve.data());
        mat_mul_sub(nj, q, 1, p.Z, b, e_j.data());
        for (int i = 0; i < nj; ++i) Q += ve[sz(i)] * e_j[sz(i)];
        std::vector<double> ue(sz(T));
        mat_mul(T, nj, 1, U.data(), e_j.data(), ue.data());
        mat_mul(T, T, 1, D0.data(), ue.data(), rj);
        mat_mul_a_bt_add(T, 1, T, rj, rj, D.data());
        mat_mul(T, nj, T, U.data(), p.I, H.data());
        mat_mul(T, nj, q, U.data(), p.Z, uz.data());
        mat_mul(T, q, q, uz.data(), d.c_inverse.data() + sz(k) * sz(q) * sz(q), uzc.data());
        mat_mul_a_bt_sub(T, q, T, uzc.data(), uz.data(), H.data());
        mat_mul(T, T, T, D0.data(), H.data(), dh.data());
        mat_mul_sub(T, T, T, dh.data(), D0.data(), D.data());
      },
      [](int) {});
  mat_scale(T, T, D.data(), 1.0 / f.J, T);
  if (!positive_definite(q, tau.data())) stop_on_covariance(e, rp, q, tau.data(), "Tau(beta)", 2, true);
  std::vector<double> dinv(sz(T) * sz(T));
  if (!invert(T, D.data(), dinv.data())) fatal_error(e, 12, "Tau(pi)");
  if (!positive_definite(T, D.data())) stop_on_covariance(e, rp, T, D.data(), "Tau(pi)", 1, false);
  if (update_fixed_effects3(d, f) == 0) fatal_error(e, 11);
  f.L_prev = f.L;
  f.L = log_likelihood(d, f, Q);
  f.D = D;
  f.tau_beta = tau;
}

// dD and dTau(beta) of the unrestricted model: duplication matrices of
// order T (columns from 0) and q (after the T(T+1)/2 columns of D).
Derivatives unrestricted_derivatives(int T, int q) {
  Derivatives g;
  const int nd = T * (T + 1) / 2, nq = q * (q + 1) / 2;
  g.n = nd + nq;
  g.GD.assign(sz(T) * sz(T) * sz(g.n), 0.0);
  g.GT.assign(sz(q) * sz(q) * sz(g.n), 0.0);
  const std::vector<double> dd = build_duplication_matrix(T), dt = build_duplication_matrix(q);
  for (int row = 0; row < T * T; ++row)
    std::copy_n(dd.data() + sz(row) * sz(nd), nd, g.GD.data() + sz(row) * sz(g.n));
  for (int row = 0; row < q * q; ++row)
    std::copy_n(dt.data() + sz(row) * sz(nq), nq, g.GT.data() + sz(row) * sz(g.n) + sz(nd));
  return g;
}

// The scale of packed element c of the symmetric m x m matrix a: the root
// of the product of its two diagonal elements.
double packed_scale(int m, const std::vector<double>& a, int c) {
  int i = 0;
  while ((i + 1) * (i + 2) / 2 <= c) ++i;
  const int k = c - i * (i + 1) / 2;
  return std::sqrt(std::fabs(a[sz(i * m + i)] * a[sz(k * m + k)]));
}

// Scoring steps from where the EM iterations stopped: their small change
// in the likelihood can come long before the maximum.  A step that would
// leave the parameter space or lower the likelihood is halved; the steps end
// when the next one would move no element by 1e-9 of its scale.  gamma, L
// and the matrices are then those of the last point reached.  The steps take
// the expected information whatever the iterations took: approximate steps
// can stop short of the maximum.
void settle_unrestricted(ThreeLevel& d, MultiFit& f, const Derivatives& g, int T, int q) {
  const int n = g.n, nd = T * (T + 1) / 2;
  for (int step = 0; step < 50; ++step) {
    const std::vector<double> at_d = f.D, at_tb = f.tau_beta, at_gamma = f.gamma, at_cov = f.gamma_cov;
    const double at_l = f.L, at_l_prev = f.L_prev;
    auto back = [&] {
      f.D = at_d;
      f.tau_beta = at_tb;
      f.gamma = at_gamma;
      f.gamma_cov = at_cov;
      f.L = at_l;
      f.L_prev = at_l_prev;
    };
    if (fisher_scoring_step(d, f, g, 2) == 0 || !std::isfinite(f.L)) {
      back();
      return;
    }
    const double here = f.L;
    std::vector<double> inc(sz(n));
    mat_mul(n, n, 1, f.info_inverse.data(), f.score.data(), inc.data());
    double planned = 0.0;
    for (int c = 0; c < n; ++c) {
      const double scale = c < nd ? packed_scale(T, at_d, c) : packed_scale(q, at_tb, c - nd);
      planned = std::max(planned, std::fabs(inc[sz(c)]) / std::max(scale, 1e-300));
    }
    if (planned < 1e-9) return;  // at the maximum; gamma and L are those of this point
    const std::vector<double> base_gamma = f.gamma, base_cov = f.gamma_cov;
    bool taken = false;
    for (int halving = 0; halving < 30 && !taken; ++halving) {
      f.D = at_d;
      f.tau_beta = at_tb;
      add_packed(T, inc.data(), f.D);
      add_packed(q, inc.data() + nd, f.tau_beta);
      if (usable(T, f.D.data()) && usable(q, f.tau_beta.data())) {
        const double before = f.L;
        taken = fisher_scoring_step(d, f, g, 2) != 0 && std::isfinite(f.L) && f.L >= here;
        if (!taken) {
          f.L = before;
          f.gamma = base_gamma;
          f.gamma_cov = base_cov;
        }
      }
      if (!taken)
        for (double& x : inc) x *= 0.5;
    }
    if (!taken) {
      back();
      (void)fisher_scoring_step(d, f, g, 2);  // gamma and L of the last point
      return;
    }
  }
}

void unrestricted_model(Engine& e, RunSettings& s, ThreeLevel& d, MultiFit& f, Reporter& rp) {
  const int T = d.T, q = d.q;
  rep_printf(e, "\f OUTPUT FOR UNRESTRICTED MODEL\n\n");
  rp.print_model_equations(0);
  rp.print_fixed_effects(0);
  rp.print_labelled_matrix(T, T, f.D.data(), rp.occasion_names(), "D(0)", T);
  if (!usable(T, f.D.data())) {
    if (s.fixtau2 == 5) s.fixtau2 = 0;
    fix_up_tau(e, rp, T, f.D.data(), static_cast<int>(s.fixtau2), rp.occasion_names(), 1);
    rp.print_labelled_matrix(T, T, f.D.data(), rp.occasion_names(), "New D(0)", T);
  }
  rp.print_tau_matrix(f.tau_beta.data(), "Tau(beta)(0)");
  if (!usable(q, f.tau_beta.data())) {
    if (s.fixtau3 == 5) s.fixtau3 = 0;
    fix_up_tau(e, rp, q, f.tau_beta.data(), static_cast<int>(s.fixtau3), rp.beta_names(), 2);
    rp.print_tau_matrix(f.tau_beta.data(), "New Tau(beta)(0)");
  }
  if (!e.report.is_console) {
    con_printf(e, "Starting values computed.  Iterations begun.\n");
    con_printf(e, "Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  const Derivatives g = unrestricted_derivatives(T, q);
  const int n = g.n, nd = T * (T + 1) / 2;
  // The final point: the distinct elements of D, then of Tau(beta).
  BoundaryProblem point;
  point.n = n;
  point.level1 = n;
  point.blocks = {{0, T}, {nd, q}};
  point.values = [&] {
    std::vector<double> v;
    for (int a = 0; a < T; ++a)
      for (int b = 0; b <= a; ++b) v.push_back(f.D[sz(a * T + b)]);
    for (int a = 0; a < q; ++a)
      for (int b = 0; b <= a; ++b) v.push_back(f.tau_beta[sz(a * q + b)]);
    return v;
  };
  std::vector<int> ranks;  // Tau(beta) held singular: {T, its rank}
  point.set = [&](const std::vector<double>& theta) {
    unpack_symmetric(T, theta.data(), f.D);
    unpack_symmetric(q, theta.data() + nd, f.tau_beta);
    d.held = ranks.size() == 2 && ranks[1] < q ? ranks[1] : -1;
    return usable(T, f.D.data()) && (d.held >= 0 || usable(q, f.tau_beta.data()));
  };
  point.scoring = [&](const std::vector<double>& J, int m) {
    Derivatives now;
    now.n = m;
    now.GD.assign(sz(T) * sz(T) * sz(m), 0.0);
    now.GT.assign(sz(q) * sz(q) * sz(m), 0.0);
    mat_mul(T * T, n, m, g.GD.data(), J.data(), now.GD.data());
    mat_mul(q * q, n, m, g.GT.data(), J.data(), now.GT.data());
    return fisher_scoring_step(d, f, now, 1) != 0;
  };
  point.keep = [&]() -> std::function<void()> {
    const std::vector<double> D = f.D, tb = f.tau_beta, gamma = f.gamma, cov = f.gamma_cov, residuals = f.residuals;
    const double L = f.L, L_prev = f.L_prev;
    const int rank = d.held;
    return [&f, &d, D, tb, gamma, cov, residuals, L, L_prev, rank] {
      d.held = rank;
      f.D = D;
      f.tau_beta = tb;
      f.gamma = gamma;
      f.gamma_cov = cov;
      f.residuals = residuals;
      f.L = L;
      f.L_prev = L_prev;
    };
  };
  const FinalPointNames names = final_point_names(rp, s, f, nullptr, true);
  f.L = missing_value;
  f.L_prev = missing_value;
  IterationState it;
  clear_interrupt_request();
  install_iteration_interrupt();
  for (int i = 1; i <= s.iterations && it.converged == 0; ++i) {
    bool fisher_taken = false;
    if (i % (s.accel < 1 ? 5 : s.accel) == 0 && s.fisher_type != 0) {
      const std::vector<double> saved_d = f.D, saved_tb = f.tau_beta, saved_gamma = f.gamma, saved_cov = f.gamma_cov;
      const double saved_l = f.L;
      auto restore = [&] {
        f.D = saved_d;
        f.tau_beta = saved_tb;
        f.gamma = saved_gamma;
        f.gamma_cov = saved_cov;
      };
      if (fisher_step_of_type(s, d, f, g, 2) != 0) {
        std::vector<double> inc(sz(n));
        mat_mul(n, n, 1, f.info_inverse.data(), f.score.data(), inc.data());
        add_packed(T, inc.data(), f.D);
        add_packed(q, inc.data() + nd, f.tau_beta);
        if (usable(T, f.D.data()) && usable(q, f.tau_beta.data()) && !(f.L_prev > f.L)) {
          fisher_taken = true;
        } else {
          restore();
          f.L = f.L_prev;
        }
      } else {
        restore();
        f.L = saved_l;
      }
    }
    if (!fisher_taken) em_step(e, rp, d, f);
    check_convergence(s, it, i, f.L, f.L_prev);
    check_keyboard(e, it);
    if (it.converged != 0 && it.keyboard == 0) {
      settle_unrestricted(d, f, g, T, q);
      // The point the scoring settled on vouches for itself; short of the
      // maximum it may be on its way to a singular Tau(beta), whose maximum
      // counts where the likelihood falls from it into the interior.
      bool iterate_on = false;
      const std::vector<int> none;
      engines::FinalPointVerdict verdict = test_final_point_of(f, point, none, names);
      if (!verdict.passed() && q > 0) {
        ranks = {T, q - 1};
        if (maximum_on_boundary(f, point, ranks, f.L)) {
          d.held = ranks[1];
          verdict = test_final_point_of(f, point, ranks, names);
        } else {
          ranks.clear();
          d.held = -1;
        }
      }
      if (!final_point_passes(e, verdict, false, iterate_on)) it.failed = 1;
    }
    const bool at_limit = iteration_limit_reached(e, s, it, i);
    it.push(i, f.L);
    const bool last = at_limit || it.converged != 0 || i == s.iterations;
    rp.report_covariance_iteration(i, 0, it, last, f.L, [&] { return fisher_step_of_type(s, d, f, g, 0); });
    if (at_limit) break;
  }
  if (!ranks.empty()) {
    rep_printf(e,
               "\nThe maximum lies on the boundary of the parameter space, where Tau(beta) is singular\n"
               "(rank %d of %d): the estimates are those of that maximum.\n",
               ranks[1], q);
  }
  d.held = -1;
  const bool unsound = it.failed != 0;
  if (unsound) s.fit_failed = 1;
  rp.print_fixed_effects(1);
  rp.print_deviance_statistics(f.F + n, f.L, unsound);
  rp.fit[0] = {-2.0 * f.L, static_cast<long>(f.F + n), unsound};
}

// Adds the level-1 part of the increment; false when a value is not
// admissible, with `overflow` set for a log-linear exponent above 30.
bool step_level1(Structure& st, const double* inc, bool& overflow) {
  Level1Values& l1 = st.l1;
  const int T = st.T;
  overflow = false;
  if (st.code == 1) {
    l1.sigma2[0] += inc[0];
    return l1.sigma2[0] > 0.0;
  }
  if (st.code == 2) {
    bool ok = true;
    for (int t = 0; t < T; ++t) {
      l1.sigma2[sz(t)] = stepped_variance(l1.sigma2[sz(t)], inc[t]);
      ok = ok && l1.sigma2[sz(t)] > 0.0;
    }
    return ok;
  }
  if (st.code == 3) {
    for (int a = 0; a <= st.p; ++a) l1.alpha[sz(a)] += inc[a];
    for (int t = 0; t < T; ++t) {
      double x = 0.0;
      for (int a = 0; a <= st.p; ++a) x += l1.alpha[sz(a)] * st.C[sz(t) * sz(st.p + 1) + sz(a)];
      if (x > 30.0) {
        overflow = true;
        return false;
      }
      l1.sigma2[sz(t)] = std::exp(x);
    }
    return true;
  }
  l1.sigma2[0] += inc[0];
  l1.rho += inc[1];
  return l1.sigma2[0] > 0.0 && l1.rho >= -1.0 && l1.rho <= 1.0;
}

// `iterate_covariance_structure` of TRVN2: structure `code` by Fisher scoring.
void structured_model(Engine& e, RunSettings& s, ThreeLevel& d, MultiFit& f, Reporter& rp, int code) {
  const int T = d.T, q = d.q, r = f.r;
  Structure st;
  st.set_up(s, code, T, r, q);
  d.held = -1;
  if (code == 1) {
    if (!start_homogeneous_variance(e, f, st)) error_stop(e);
  } else {
    st.start_from_homogeneous(f.homogeneous);
    Structure least_squares = st;
    if (!positive_definite(r, st.l1.tau.data()) && start_homogeneous_variance(e, f, least_squares)) {
      start_inside(r, st.l1.tau, least_squares.l1.tau);
    }
    start_inside(q, f.tau_beta, d.tau_beta_start);
  }
  st.l1.code = code;
  rep_printf(e, "%s", structure_headings[code]);
  con_printf(e, "%s", structure_starts[code]);
  rp.print_model_equations(code);
  st.build_d(f.occasion_design, f.D);
  Derivatives g;
  g.n = st.n;
  g.GD.assign(sz(T) * sz(T) * sz(st.n), 0.0);
  st.tau_derivatives(f.occasion_design, g.GD);
  st.level1_derivatives(g.GD);
  g.GT.assign(sz(q) * sz(q) * sz(st.n), 0.0);
  {
    const int nq = q * (q + 1) / 2;
    const std::vector<double> dt = build_duplication_matrix(q);
    for (int row = 0; row < q * q; ++row)
      std::copy_n(dt.data() + sz(row) * sz(nq), nq, g.GT.data() + sz(row) * sz(st.n) + sz(st.nt));
  }
  auto show_matrices = [&] {
    rp.print_labelled_matrix(T, T, f.D.data(), rp.occasion_names(), "D", T);
    rp.print_tau_correlations(T, f.D.data(), rp.occasion_names(), "D", T, 1);
    rp.print_tau_matrix(f.tau_beta.data(), "Tau(beta)");
    rp.print_beta_correlations(f.tau_beta.data(), "Tau(beta)");
  };
  f.L = missing_value;
  f.L_prev = missing_value;
  IterationState it;
  int stop = 0;
  clear_interrupt_request();
  install_iteration_interrupt();
  // Once the final-point test finds the point short of the maximum the steps
  // take the expected information: approximate steps can stop short of it.
  bool expected_steps = s.fisher_type != 1;
  auto evaluate = [&] {
    if (code >= 3) st.level1_derivatives(g.GD);
    return expected_steps ? fisher_scoring_step(d, f, g, 1) : fisher_scoring_step_alt(d, f, g);
  };
  // Adds an increment to the current estimates: 0 done, 1 a level-1
  // variance not positive, 2 a log-linear exponent above 30, 3 D or 4
  // Tau(beta) not positive definite, 5 rho outside -1..1, 6 Tau(pi) not
  // positive definite.
  auto apply = [&](const std::vector<double>& inc) {
    add_packed(r, inc.data(), st.l1.tau);
    add_packed(q, inc.data() + st.nt, f.tau_beta);
    bool overflow = false;
    const bool admissible = step_level1(st, inc.data() + st.first, overflow);
    if (overflow) return 2;
    if (!admissible) return code == 4 && !(std::fabs(st.l1.rho) <= 1.0) ? 5 : 1;
    if (!positive_definite(r, st.l1.tau.data())) return 6;
    st.build_d(f.occasion_design, f.D);
    if (!usable(T, f.D.data())) return 3;
    if (!usable(q, f.tau_beta.data())) return 4;
    return 0;
  };
  // The failure, its cause (a code of `apply`, or 6: no step that does not
  // lower the likelihood) and the matrices.
  auto no_valid_phi = [&](int why) {
    const char* cause = why == 1   ? "A level-1 variance would not be positive.\n"
                        : why == 3 ? "D would not be positive definite.\n"
                        : why == 4 ? "Tau(beta) would not be positive definite.\n"
                        : why == 5 ? "The autocorrelation rho would reach 1 or -1.\n"
                        : why == 6 ? "Tau(pi) would not be positive definite.\n"
                                   : "No step that does not lower the likelihood was found.\n";
    con_printf(e, "Unable to compute valid new phi.\n");
    if (!e.report.is_console) con_printf(e, "%s", cause);
    rep_printf(e, "\n\nUnable to compute valid new phi.\n%s", cause);
    show_matrices();
  };
  // The maximum where Tau(pi), Tau(beta) or both are singular.
  std::vector<int> ranks;
  BoundaryProblem held;
  held.n = st.n;
  held.level1 = st.first;
  held.blocks = {{0, r}, {st.nt, q}};
  held.log_level1 = code == 2;
  held.values = [&] { return parameter_values(st, f.tau_beta); };
  held.set = [&](const std::vector<double>& theta) {
    unpack_symmetric(r, theta.data(), st.l1.tau);
    unpack_symmetric(q, theta.data() + st.nt, f.tau_beta);
    d.held = ranks.size() == 2 && ranks[1] < q ? ranks[1] : -1;
    if (!set_level1(st, theta.data() + st.first)) return false;
    st.build_d(f.occasion_design, f.D);
    return usable(T, f.D.data());
  };
  held.scoring = [&](const std::vector<double>& J, int m) {
    if (code >= 3) st.level1_derivatives(g.GD);
    Derivatives now;
    now.n = m;
    now.GD.assign(sz(T) * sz(T) * sz(m), 0.0);
    now.GT.assign(sz(q) * sz(q) * sz(m), 0.0);
    mat_mul(T * T, st.n, m, g.GD.data(), J.data(), now.GD.data());
    mat_mul(q * q, st.n, m, g.GT.data(), J.data(), now.GT.data());
    return fisher_scoring_step(d, f, now, 1) != 0;
  };
  held.keep = [&]() -> std::function<void()> {
    const Level1Values l1 = st.l1;
    const std::vector<double> D = f.D, tb = f.tau_beta, gamma = f.gamma, cov = f.gamma_cov, residuals = f.residuals;
    const double L = f.L, L_prev = f.L_prev;
    const int rank = d.held;
    return [&st, &f, &d, l1, D, tb, gamma, cov, residuals, L, L_prev, rank] {
      st.l1 = l1;
      f.D = D;
      f.residuals = residuals;
      f.tau_beta = tb;
      f.gamma = gamma;
      f.gamma_cov = cov;
      f.L = L;
      f.L_prev = L_prev;
      d.held = rank;
    };
  };
  bool boundary = false;
  const FinalPointNames names = final_point_names(rp, s, f, &st, true);
  // From the last accepted estimates, whose step `inc` failed: the blocks
  // that the full step leaves positive definite stay free (all are held when
  // none is left).  true at that maximum.
  auto at_boundary = [&](const std::vector<double>& inc) {
    const std::vector<double> here = parameter_values(st, f.tau_beta);
    std::vector<double> there = here;
    for (std::size_t c = 0; c < there.size() && c < inc.size(); ++c) there[c] += inc[c];
    // The blocks held: first those the full step leaves, then either block
    // alone, then both.
    std::vector<int> leaving, full_ranks;
    for (const CovarianceBlock& b : held.blocks) {
      std::vector<double> full;
      unpack_symmetric(b.order, there.data() + b.offset, full);
      const bool leaves = b.order > 0 && !positive_definite(b.order, full.data());
      leaving.push_back(leaves ? b.order - 1 : b.order);
      full_ranks.push_back(b.order);
    }
    std::vector<std::vector<int>> tries;
    if (leaving != full_ranks) tries.push_back(leaving);
    for (std::size_t b = 0; b < held.blocks.size(); ++b) {
      std::vector<int> one = full_ranks;
      if (one[b] == 0) continue;
      --one[b];
      tries.push_back(one);
    }
    std::vector<int> all = full_ranks;
    for (int& k : all) k = std::max(k - 1, 0);
    tries.push_back(all);
    std::vector<std::vector<int>> tried;
    for (const std::vector<int>& t : tries) {
      if (std::find(tried.begin(), tried.end(), t) != tried.end()) continue;
      tried.push_back(t);
      ranks = t;
      if (maximum_on_boundary(f, held, ranks, f.L)) {
        d.held = ranks[1] < q ? ranks[1] : -1;
        boundary = true;
        return true;
      }
    }
    ranks.clear();
    d.held = -1;
    return false;
  };
  // The estimates the last increment started from, and that increment.
  Level1Values step_start;
  std::vector<double> start_tau_beta, step;
  PrintedDigits digits;
  digits.approximate_steps = s.fisher_type == 1;
  for (int i = 1; i <= s.iterations && it.converged == 0; ++i) {
    const std::vector<double> gamma_before = f.gamma;
    if (evaluate() == 0) {
      con_printf(e, "Invalid info, score, or likelihood\n");
      show_matrices();
      stop = 2;
      break;
    }
    // A step that lowered the likelihood is halved until it no longer does.
    if (!step.empty() && likelihood_lowered(f.L, f.L_prev)) {
      const double before = f.L_prev;
      const bool mended = halve_lowering_step(step, f, before, [&](const std::vector<double>& half) {
        st.l1 = step_start;
        f.tau_beta = start_tau_beta;
        return apply(half) == 0 && evaluate() != 0;
      });
      if (!mended) {
        // Back to the last accepted estimates.
        st.l1 = step_start;
        f.tau_beta = start_tau_beta;
        st.build_d(f.occasion_design, f.D);
        (void)evaluate();
        f.L_prev = before;
        if (!at_boundary(step)) {
          no_valid_phi(7);
          stop = 2;
          break;
        }
      }
      if (!boundary) f.L_prev = before;
    }
    const int n = st.n;
    bool at_limit = false;
    if (!boundary) {
      std::vector<double> inc(sz(n));
      mat_mul(n, n, 1, f.info_inverse.data(), f.score.data(), inc.data());
      step_start = st.l1;
      start_tau_beta = f.tau_beta;
      int applied = apply(inc);
      if (applied == 2) {
        stop = 2;
        break;
      }
      // A step that would leave Tau(pi) or Tau(beta) not positive definite
      // has its part in them halved (up to 15 times) before the scoring turns
      // to the boundary.
      for (int h = 0; h < 15 && (applied == 4 || applied == 6); ++h) {
        st.l1 = step_start;
        f.tau_beta = start_tau_beta;
        for (int c = 0; c < st.first; ++c) inc[sz(c)] *= 0.5;
        applied = apply(inc);
      }
      if (applied != 0) {
        st.l1 = step_start;
        f.tau_beta = start_tau_beta;
        st.build_d(f.occasion_design, f.D);
        if (applied == 1 || !at_boundary(inc)) {
          no_valid_phi(applied);
          stop = 2;
          break;
        }
      } else {
        step = inc;
        check_convergence(s, it, i, f.L, f.L_prev);
        // Not before the step leaves the printed digits as they are.
        if (!digits.settled(inc, parameter_values(st, f.tau_beta), f.gamma, gamma_before, f.L, f.L_prev)) {
          it.converged = 0;
        }
        check_keyboard(e, it);
        at_limit = iteration_limit_reached(e, s, it, i);
      }
    }
    if (boundary) it.converged = 1;
    rp.tau_on_boundary = boundary && ranks[0] < r;
    if (vouch_for_point(e, f, held, boundary, ranks, names, i < s.iterations, it)) {
      expected_steps = true;
      digits.approximate_steps = false;
    }
    it.push(i, f.L);
    const bool last = at_limit || it.converged != 0 || i == s.iterations;
    auto information = [&] {
      Derivatives now = g;
      if (code >= 3) st.level1_derivatives(now.GD);
      return fisher_step_of_type(s, d, f, now, 0);
    };
    rp.report_covariance_iteration(i, code, it, last, f.L, information, &st.l1);
    if (at_limit) break;
  }
  const bool local = code == 2 && it.failed == 0 && stop != 2 &&
                     higher_maximum_elsewhere(e, heterogeneous_without_tau(T, d.F, d.N, f.log_2pi_n, [&](const OccasionRecord& record) {
                       for_each_unit(
                           d, false,
                           [&](int, int, const PersonRows& p) {
                             for (int i = 0; i < p.n; ++i)
                               for (int t = 0; t < T; ++t)
                                 if (p.I[sz(i) * sz(T) + sz(t)] != 0.0) record(t, p.y[i], p.A + sz(i) * sz(d.F));
                           },
                           [](int) {});
                     }), f.L);
  if (local) s.fit_failed = 1;
  if (boundary) {
    for (std::size_t b = 0; b < ranks.size(); ++b) {
      if (ranks[b] == held.blocks[b].order) continue;
      rep_printf(e,
                 "\nThe maximum lies on the boundary of the parameter space, where %s is singular\n"
                 "(rank %d of %d): the estimates are those of that maximum.\n",
                 b == 0 ? "Tau(pi)" : "Tau(beta)", ranks[b], held.blocks[b].order);
    }
  }
  // A point the final-point test rejects is reported, takes part in no
  // comparison and the run ends with a failure status.
  const bool unsound = it.failed != 0;
  if (unsound) s.fit_failed = 1;
  if (stop != 2) {
    rp.print_fixed_effects(1);
    rp.print_deviance_statistics(f.F + st.n, f.L, unsound || local);
  }
  const int slot = (code == 1 ? 1 : 2) - (s.skip_unrestricted != 0 ? 1 : 0);
  rp.fit[slot] = {-2.0 * f.L, static_cast<long>(f.F + st.n), unsound || local};
  if (stop == 2) error_stop(e);
  if (code == 1) f.homogeneous = st.l1;
  if (s.hypotheses_given != 0) rp.test_contrasts();
}

}  // namespace

void estimate_trvn2(Engine& e, const Variant& v, RunSettings& s) {
  ThreeLevel d(e);
  MultiFit f;
  std::vector<int> term_random;
  std::vector<double> person_level2;
  read_units(e, v, s, d, f, term_random, person_level2);
  d.K = static_cast<int>(d.units.size());
  f.q = d.q;
  f.N = d.N;
  f.log_2pi_n = static_cast<double>(d.N) * log_two_pi;
  // math errors are named by the routine and stage they arose in
  note_math_errors(e, "read_units", "the data and the least-squares estimates");
  stop_unless_finite(e, s, "OLS estimates", {&f.gamma, &f.gamma_cov});
  Reporter rp(e, v, s, f);
  start_values(d, f);
  note_math_errors(e, "start_values", "the starting values");
  stop_unless_finite(e, s, "starting values", {&f.D, &f.tau_beta});
  if (s.skip_unrestricted == 0) unrestricted_model(e, s, d, f, rp);
  note_math_errors(e, "unrestricted_model", "the unrestricted model");
  if (s.analysis_type > 0) {
    // Degrees of freedom: K minus the term's gammas for a term with a level-3
    // random effect; else J minus the coefficient's terms when the coefficient
    // has a level-2 random effect, N - F when it has none.
    f.df.clear();
    int b = 0;
    for (int p = 0; p < f.P; ++p)
      for (std::size_t t = 0; t < s.l2_rows[sz(p)].size(); ++t, ++b) {
        const long gammas = static_cast<long>(s.l3_rows[sz(b)].size());
        long df = d.K - gammas;
        if (s.l3_fixed[sz(b)] != 0) {
          df = s.l2_fixed[sz(p)] == 0 ? f.J - static_cast<long>(s.l2_rows[sz(p)].size()) : f.N - f.F;
        }
        f.df.insert(f.df.end(), sz(gammas), df);
      }
    structured_model(e, s, d, f, rp, 1);
    note_math_errors(e, "structured_model", "the homogeneous model");
    if (s.analysis_type >= 2) structured_model(e, s, d, f, rp, static_cast<int>(s.analysis_type));
    note_math_errors(e, "structured_model", "the structured model");
  }
  if (!s.graph_file.empty()) {
    write_graph_file(e, v, s, f, person_level2, static_cast<int>(person_level2.size() / sz(std::max(1, s.mdm.n2))));
  }
  if (s.analysis_type == 0) {
    if (s.hypotheses_given != 0) rp.test_contrasts();
  } else {
    rp.print_model_fit_summary();
  }
  for (std::FILE* stream : {d.y_stream, d.a_stream, d.z_stream, d.i_stream, d.v_stream}) close_scratch_file(e, stream);
}

}  // namespace trv::trvn
