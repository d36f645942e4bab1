// Fits whose maximum lies on the boundary of the parameter space, where Tau(pi) or Tau(beta) is
// singular (a variance of 0, or a correlation of 1 or -1): the Tau held there as C C' (C of the
// rank it has there), the maximum reached on that boundary by Newton steps, kept where the
// objective falls from it into the interior, and its final point tested in those parameters.
#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_point.h"
#include "estimation/fit.h"
#include "shared/jacobi.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

std::string trimmed(std::string name) {
  name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// Eigenvalues (largest first) and eigenvectors (column c of vectors, n x n by rows) of a symmetric matrix.
void eigen(int n, const Vec& a, Vec& values, Vec& vectors) {
  Vec packed;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(a[sz(i * n + j)]);
  Vec v, e;
  engines::jacobi(n, packed, v, e, 1.0e-12);
  values = e;
  vectors.assign(sz(n) * sz(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c) vectors[sz(i * n + c)] = v[sz(c * n + i)];  // jacobi's vectors column after column
}

// A lower trapezoidal n x k factor C with C C' the part of Tau on its k largest eigenvalues.
Vec low_rank(int n, int k, const Vec& tau) {
  Vec values, vectors;
  eigen(n, tau, values, vectors);
  Vec C(sz(n) * sz(k));
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < n; ++i) C[sz(i * k + c)] = vectors[sz(i * n + c)] * std::sqrt(std::max(values[sz(c)], 0.0));
  // rotated so that C(i, c) = 0 for c > i (C C' unchanged)
  for (int i = 0; i < k; ++i)
    for (int c = i + 1; c < k; ++c) {
      const double x = C[sz(i * k + i)], y = C[sz(i * k + c)], h = std::hypot(x, y);
      if (h == 0.0) continue;
      for (int row = 0; row < n; ++row) {
        const double a = C[sz(row * k + i)], b = C[sz(row * k + c)];
        C[sz(row * k + i)] = (x * a + y * b) / h;
        C[sz(row * k + c)] = (-y * a + x * b) / h;
      }
    }
  // each column's first nonzero cell positive, so that factors of nearby matrices are near
  for (int c = 0; c < k; ++c) {
    int row = c;
    while (row < n && C[sz(row * k + c)] == 0.0) ++row;
    if (row < n && C[sz(row * k + c)] < 0.0)
      for (int i = 0; i < n; ++i) C[sz(i * k + c)] = -C[sz(i * k + c)];
  }
  return C;
}

// The Cholesky factor L (n x n, lower) of a positive definite Tau; false where it is not.
bool cholesky(int n, const Vec& tau, Vec& L) {
  L.assign(sz(n) * sz(n), 0.0);
  for (int j = 0; j < n; ++j) {
    double d = tau[sz(j * n + j)];
    for (int c = 0; c < j; ++c) d -= L[sz(j * n + c)] * L[sz(j * n + c)];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    L[sz(j * n + j)] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double v = tau[sz(i * n + j)];
      for (int c = 0; c < j; ++c) v -= L[sz(i * n + c)] * L[sz(j * n + c)];
      L[sz(i * n + j)] = v / L[sz(j * n + j)];
    }
  }
  return true;
}

// The objective at Tau(pi) = A A' (A Q x a), sigma^2 s and Tau(beta) = C C' (C P x c), gamma at
// its GLS value, without inverting either Tau: with V2 the covariance of a level-3 unit's records
// without Tau(beta), per level-2 unit C_j = A (s I + A'Z'Z A)^-1 A' (which is (Z'Z + s
// Tau(pi)^-1)^-1 where Tau(pi) is invertible) and |V_j| = s^(n_j - a) |s I + A'Z'Z A|; V = V2 + B
// C C' B', |V| = |V2| |I + C' B'V2^-1 B C| and V^-1 by the Woodbury identity. A weighted fit's
// objective (the level-2 terms times their level-2 weights, the level-3 terms times their
// level-3 weights) has the further term -1/2 (J - sum w n) ln|Tau(pi)|, which has no value where
// Tau(pi) is singular unless the weighted count of level-2 units is J. NaN where a matrix on the
// way cannot be inverted. `gamma` and `xvx` (X'V^-1 X) receive the GLS estimate and its
// information. With `eb_gamma` the E-step's items at that gamma are written as an E-step writes
// them: each level-2 unit's C_j and EB estimate r_j, each level-3 unit's u_k = Tau(beta) B'V^-1
// (y - X gamma) = C M^-1 C' B'V2^-1 (y - X gamma) and D_k = C M^-1 C' / s (M = I + C'
// B'V2^-1 B C).
double factored_log_likelihood(Fit& f, const Vec& A, int a, double s, const Vec& C, int c, Vec* gamma = nullptr,
                               Vec* xvx = nullptr, const Vec* eb_gamma = nullptr) {
  const int Q = f.Q, P = f.P, F = f.F;
  const double nan = std::nan("");
  if (!(s > 0.0)) return nan;
  const double ls = std::log(s);
  double logdet = static_cast<double>(f.N) * ls;
  if (f.weighting) {
    const double J = static_cast<double>(f.J), rest = J - weighted_level2_count(f);
    if (std::fabs(rest) > 1e-9 * J) {
      if (a < Q) return nan;
      Vec AA(sz(a) * sz(a));
      mat_mul_at_b(a, Q, a, A.data(), A.data(), AA.data());
      Vec inverse(AA.size());
      double ld = 0.0;
      if (invert(a, AA.data(), inverse.data(), &ld) != 0) return nan;
      logdet += rest * ld;
    }
  }
  Vec XVX(sz(F) * sz(F), 0.0), XVy(sz(F), 0.0);
  double yVy = 0.0;
  rewind_unit_streams(f);
  if (eb_gamma != nullptr) {
    f.cfile.rewind();
    f.rfile.rewind();
  }
  std::vector<UnitItems> items;
  std::vector<Vec> cs;
  Vec za(sz(Q) * sz(a)), Mj(sz(a) * sz(a)), Mi(sz(a) * sz(a)), am(sz(Q) * sz(a)), Cj(sz(Q) * sz(Q));
  long unit = 0;
  for (long u = 0; u < f.K; ++u) {
    Vec BB(&f.btb_by_l3[sz(u) * sz(P) * sz(P)], &f.btb_by_l3[sz(u + 1) * sz(P) * sz(P)]);
    Vec XB(&f.xtb_by_l3[sz(u) * sz(F) * sz(P)], &f.xtb_by_l3[sz(u + 1) * sz(F) * sz(P)]);
    Vec By(&f.bty_by_l3[sz(u) * sz(P)], &f.bty_by_l3[sz(u + 1) * sz(P)]);
    Vec XX(&f.xtx_by_l3[sz(u) * sz(F) * sz(F)], &f.xtx_by_l3[sz(u + 1) * sz(F) * sz(F)]);
    Vec Xy(&f.xty_by_l3[sz(u) * sz(F)], &f.xty_by_l3[sz(u + 1) * sz(F)]);
    double yy = f.yy_by_l3[sz(u)];
    const double w3 = f.weighting ? f.level3_weights[sz(u)] : 1.0;
    double unit_logdet = 0.0;
    const int n = f.l2_per_l3[sz(u)];
    items.resize(std::max(items.size(), sz(n)));
    cs.resize(items.size());
    for (int j = 0; j < n; ++j) {
      UnitItems& it = items[sz(j)];
      it.read(f, false);
      const double w = f.level12_weights ? f.level2_weights[sz(unit + j)] : 1.0;
      // C_j = A (s I + A'Z'Z A)^-1 A'
      mat_mul(Q, Q, a, it.zz.data(), A.data(), za.data());
      mat_mul_at_b(a, Q, a, A.data(), za.data(), Mj.data());
      for (int i = 0; i < a; ++i) Mj[sz(i * a + i)] += s;
      double ld = 0.0;
      if (invert(a, Mj.data(), Mi.data(), &ld) != 0) return nan;
      unit_logdet += w * (ld - a * ls);
      mat_mul(Q, a, a, A.data(), Mi.data(), am.data());
      mat_mul_a_bt(Q, a, Q, am.data(), A.data(), Cj.data());
      cs[sz(j)] = Cj;
      Vec xc(sz(F) * sz(Q)), bc(sz(P) * sz(Q)), cy(sz(Q));
      mat_mul(F, Q, Q, it.xa.data(), Cj.data(), xc.data());
      mat_mul(P, Q, Q, it.ba.data(), Cj.data(), bc.data());
      mat_mul(Q, Q, 1, Cj.data(), it.zy.data(), cy.data());
      for (double& x : xc) x *= w;
      for (double& x : bc) x *= w;
      mat_mul_a_bt_sub(F, Q, F, xc.data(), it.xa.data(), XX.data());
      mat_mul_a_bt_sub(F, Q, P, xc.data(), it.ba.data(), XB.data());
      mat_mul_a_bt_sub(P, Q, P, bc.data(), it.ba.data(), BB.data());
      mat_mul_sub(F, Q, 1, xc.data(), it.zy.data(), Xy.data());
      mat_mul_sub(P, Q, 1, bc.data(), it.zy.data(), By.data());
      for (int i = 0; i < Q; ++i) yy -= w * it.zy[sz(i)] * cy[sz(i)];
    }
    // V2^-1 = (I - A C_j A') / s
    const double r = 1.0 / s;
    for (double& v : BB) v *= r;
    for (double& v : XB) v *= r;
    for (double& v : By) v *= r;
    for (double& v : XX) v *= r;
    for (double& v : Xy) v *= r;
    yy *= r;
    Vec bbc(sz(P) * sz(c)), M(sz(c) * sz(c)), Mk(sz(c) * sz(c)), xbc(sz(F) * sz(c)), cby(sz(c));
    mat_mul(P, P, c, BB.data(), C.data(), bbc.data());
    mat_mul_at_b(c, P, c, C.data(), bbc.data(), M.data());
    for (int i = 0; i < c; ++i) M[sz(i * c + i)] += 1.0;
    double ldm = 0.0;
    if (invert(c, M.data(), Mk.data(), &ldm) != 0) return nan;
    unit_logdet += ldm;
    mat_mul(F, P, c, XB.data(), C.data(), xbc.data());
    mat_mul_at_b(c, P, 1, C.data(), By.data(), cby.data());
    Vec xm(sz(F) * sz(c)), mc(sz(c));
    mat_mul(F, c, c, xbc.data(), Mk.data(), xm.data());
    mat_mul(c, c, 1, Mk.data(), cby.data(), mc.data());
    mat_mul_a_bt_sub(F, c, F, xm.data(), xbc.data(), XX.data());
    mat_mul_sub(F, c, 1, xm.data(), cby.data(), Xy.data());
    for (int i = 0; i < c; ++i) yy -= cby[sz(i)] * mc[sz(i)];
    if (eb_gamma != nullptr) {
      Vec b = By, cb(sz(c)), mcb(sz(c)), eb(sz(P)), cm(sz(P) * sz(c)), D(sz(P) * sz(P)), v(sz(Q)), rj(sz(Q));
      mat_mul_at_b_sub(P, F, 1, XB.data(), eb_gamma->data(), b.data());
      mat_mul_at_b(c, P, 1, C.data(), b.data(), cb.data());
      mat_mul(c, c, 1, Mk.data(), cb.data(), mcb.data());
      mat_mul(P, c, 1, C.data(), mcb.data(), eb.data());
      mat_mul(P, c, c, C.data(), Mk.data(), cm.data());
      mat_mul_a_bt(P, c, P, cm.data(), C.data(), D.data());
      for (double& x : D) x /= s;
      std::copy(eb.begin(), eb.end(), f.u_by_l3.begin() + static_cast<long>(sz(u) * sz(P)));
      std::copy(D.begin(), D.end(), f.d_by_l3.begin() + static_cast<long>(sz(u) * sz(P) * sz(P)));
      for (int j = 0; j < n; ++j) {
        const UnitItems& it = items[sz(j)];
        v = it.zy;
        mat_mul_at_b_sub(Q, F, 1, it.xa.data(), eb_gamma->data(), v.data());
        mat_mul_at_b_sub(Q, P, 1, it.ba.data(), eb.data(), v.data());
        mat_mul(Q, Q, 1, cs[sz(j)].data(), v.data(), rj.data());
        f.cfile.write(cs[sz(j)].data(), cs[sz(j)].size());
        f.rfile.write(rj.data(), rj.size());
      }
    }
    for (std::size_t i = 0; i < XVX.size(); ++i) XVX[i] += w3 * XX[i];
    for (std::size_t i = 0; i < XVy.size(); ++i) XVy[i] += w3 * Xy[i];
    yVy += w3 * yy;
    logdet += w3 * unit_logdet;
    unit += n;
  }
  Vec inv(sz(F) * sz(F)), g(sz(F));
  if (invert(F, XVX.data(), inv.data()) != 0) return nan;
  mat_mul(F, F, 1, inv.data(), XVy.data(), g.data());
  double quad = yVy;
  for (int i = 0; i < F; ++i) quad -= g[sz(i)] * XVy[sz(i)];
  if (gamma != nullptr) *gamma = g;
  if (xvx != nullptr) *xvx = XVX;
  return -0.5 * (static_cast<double>(f.N) * log_two_pi + logdet + quad);
}

// How a Tau is taken on the boundary: its free elements (those ESTTAU does not give, elements
// CONTAU ties one parameter), or, held at a lower rank, the cells (i, c), c <= min(i, rank - 1),
// of its n x rank factor.
struct TauPart {
  int n = 0, rank = -1;    // rank -1: not held
  std::vector<int> slot;   // not held: per lower-triangle position its parameter (-1 given)
  Vec given;               // not held: per position the value of a given element
  Vec fixed;               // held and given (no parameters): its factor
  int count = 0;           // parameters
  bool held() const { return rank >= 0; }
};

// `fixed`: a held Tau given as it is (its factor from `tau`), with no parameters.
TauPart tau_part(const Fit& f, int level, int rank, bool fixed = false, const Vec& tau = {}) {
  const RunSettings& s = f.s;
  TauPart t;
  t.n = level == 2 ? f.Q : f.P;
  t.rank = rank;
  const int n = t.n;
  if (t.held()) {
    if (fixed) {
      t.fixed = low_rank(n, rank, tau);
      return t;
    }
    t.count = rank * n - rank * (rank - 1) / 2;
    return t;
  }
  const bool given_on = level == 2 ? s.seen.esttau2 != 0 : s.seen.esttau3 != 0;
  const bool equal_on = level == 2 ? s.seen.contau2 != 0 : s.seen.contau3 != 0;
  const std::vector<double>& given = level == 2 ? s.tau_pi_given : s.tau_beta_given;
  const std::vector<int> free_of = tau_free_positions(n, given_on ? given : std::vector<double>{}, not_given,
                                                      equal_on ? (level == 2 ? s.tau_pi_equal : s.tau_beta_equal)
                                                               : std::vector<int>{});
  std::vector<int> slot_of_first(free_of.size(), -1);
  for (std::size_t q = 0; q < free_of.size(); ++q) {
    if (free_of[q] < 0) {
      t.slot.push_back(-1);
      continue;
    }
    int& first = slot_of_first[sz(free_of[q])];
    if (first < 0) first = t.count++;
    t.slot.push_back(first);
  }
  t.given.assign(free_of.size(), 0.0);
  for (int i = 0, q = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++q)
      if (given_on && sz(i * n + j) < given.size() && given[sz(i * n + j)] != not_given) t.given[sz(q)] = given[sz(i * n + j)];
  return t;
}

// The variance parameters on the boundary: Tau(pi)'s, sigma^2 (when estimated), then Tau(beta)'s.
struct Layout {
  TauPart pi, beta;
  bool s2 = true;
  double s_fixed = 0.0;
  int size() const { return pi.count + (s2 ? 1 : 0) + beta.count; }
  int beta_at() const { return pi.count + (s2 ? 1 : 0); }
  double sigma2(const Vec& t) const { return s2 ? t[sz(pi.count)] : s_fixed; }
  // The Tau of a part whose parameters start at `at`.
  static Vec tau(const TauPart& p, const Vec& t, int at) {
    const int n = p.n;
    Vec tau(sz(n) * sz(n), 0.0);
    if (p.held()) {
      const Vec C = factor(p, t, at);
      mat_mul_a_bt(n, p.rank, n, C.data(), C.data(), tau.data());
      return tau;
    }
    for (int i = 0, q = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++q) {
        const int slot = p.slot[sz(q)];
        tau[sz(i * n + j)] = tau[sz(j * n + i)] = slot < 0 ? p.given[sz(q)] : t[sz(at + slot)];
      }
    return tau;
  }
  // A held part's factor from its cells.
  static Vec factor(const TauPart& p, const Vec& t, int at) {
    if (p.count == 0) return p.fixed;  // given as it is (rank 0: no columns)
    const int n = p.n, k = p.rank;
    Vec C(sz(n) * sz(k), 0.0);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c <= std::min(i, k - 1); ++c) C[sz(i * k + c)] = t[sz(at++)];
    return C;
  }
  Vec tau_pi(const Vec& t) const { return tau(pi, t, 0); }
  Vec tau_beta(const Vec& t) const { return tau(beta, t, beta_at()); }
  // The parameters of a part from its Tau (a held part from the factor of its largest eigenvalues).
  static void append(const TauPart& p, const Vec& tau, Vec& t) {
    const int n = p.n;
    if (p.held() && p.count == 0) return;
    if (p.held()) {
      const Vec C = low_rank(n, p.rank, tau);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c <= std::min(i, p.rank - 1); ++c) t.push_back(C[sz(i * p.rank + c)]);
      return;
    }
    const std::size_t at = t.size();
    t.resize(at + sz(p.count), 0.0);
    for (int i = 0, q = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++q)
        if (p.slot[sz(q)] >= 0) t[at + sz(p.slot[sz(q)])] = tau[sz(i * n + j)];
  }
  Vec parameters(const Vec& tpi, double s, const Vec& tb) const {
    Vec t;
    append(pi, tpi, t);
    if (s2) t.push_back(s);
    append(beta, tb, t);
    return t;
  }
};

// The factor the objective takes of a part: the held factor, or the Cholesky factor of the Tau
// (false where it is not positive definite).
bool evaluation_factor(const TauPart& p, const Vec& t, int at, Vec& C, int& k) {
  if (p.held()) {
    C = Layout::factor(p, t, at);
    k = p.rank;
    return true;
  }
  k = p.n;
  return cholesky(p.n, Layout::tau(p, t, at), C);
}

// The names of the parameters of a part.
void part_names(const Fit& f, const TauPart& p, bool pi, std::vector<std::string>& names) {
  const auto label = [&](int i) {
    return pi ? trimmed(f.labels.random_l1_coef_names[sz(i)])
              : trimmed(f.labels.random_l2_l1_names[sz(i)]) + "/" + trimmed(f.labels.random_l2_names[sz(i)]);
  };
  const std::string tau = pi ? "Tau(pi)" : "Tau(beta)";
  if (p.held()) {
    if (p.count == 0) return;
    for (int i = 0; i < p.n; ++i)
      for (int c = 0; c <= std::min(i, p.rank - 1); ++c)
        names.push_back(tau + " factor(" + std::to_string(i + 1) + "," + std::to_string(c + 1) + ")");
    return;
  }
  std::vector<bool> named(sz(p.count), false);
  for (int i = 0, q = 0; i < p.n; ++i)
    for (int j = 0; j <= i; ++j, ++q) {
      const int slot = p.slot[sz(q)];
      if (slot < 0 || named[sz(slot)]) continue;
      named[sz(slot)] = true;
      names.push_back(tau + "(" + label(i) + "," + label(j) + ")");
    }
}

// The boundary fit of one choice of ranks from the estimates where the iterations stopped.
class BoundaryFit {
 public:
  // `fixed`: the held Taus given as they are (no parameters of theirs).
  BoundaryFit(Fit& f, int rank_pi, int rank_beta, bool fixed = false) : f_(f) {
    h_.pi = tau_part(f, 2, rank_pi, fixed, f.tau_pi);
    h_.beta = tau_part(f, 3, rank_beta, fixed, f.tau_beta);
    h_.s2 = f.s.fixed_sigma2 == 0.0;
    h_.s_fixed = f.sigma2;
    theta_ = h_.parameters(f.tau_pi, f.sigma2, f.tau_beta);
    // each parameter's scale: sqrt(Tau(i,i) Tau(j,j)) of an element, sigma^2, a factor cell its
    // row's standard deviation where the iterations stopped
    const auto cell_scales = [&](const TauPart& p, const Vec& tau) {
      double largest = 0.0;
      for (int i = 0; i < p.n; ++i) largest = std::max(largest, std::sqrt(std::max(tau[sz(i * p.n + i)], 0.0)));
      if (p.held()) {
        if (p.count == 0) return;
        for (int i = 0; i < p.n; ++i)
          for (int c = 0; c <= std::min(i, p.rank - 1); ++c)
            scale_.push_back(std::max(std::sqrt(std::max(tau[sz(i * p.n + i)], 0.0)), 1e-4 * largest));
        return;
      }
      Vec slot_scale(sz(p.count), 0.0);
      for (int i = 0, q = 0; i < p.n; ++i)
        for (int j = 0; j <= i; ++j, ++q)
          if (p.slot[sz(q)] >= 0 && slot_scale[sz(p.slot[sz(q)])] == 0.0)
            slot_scale[sz(p.slot[sz(q)])] = std::sqrt(std::fabs(tau[sz(i * p.n + i)] * tau[sz(j * p.n + j)]));
      for (double x : slot_scale) scale_.push_back(x > 0.0 ? x : 1e-4 * largest * largest);
    };
    cell_scales(h_.pi, f.tau_pi);
    if (h_.s2) scale_.push_back(f.sigma2);
    cell_scales(h_.beta, f.tau_beta);
  }

  const Layout& layout() const { return h_; }
  const Vec& theta() const { return theta_; }
  double value() const { return L_; }

  // The objective at parameters t (NaN where it cannot be had; the math errors on its way are
  // then forgotten); with `gamma`, `xvx` and `eb` as factored_log_likelihood takes them.
  double at(const Vec& t, Vec* gamma = nullptr, Vec* xvx = nullptr, const Vec* eb = nullptr) const {
    const MathErrorMark mark = mark_math_errors();
    Vec A, C;
    int a = 0, c = 0;
    double v = std::nan("");
    if (evaluation_factor(h_.pi, t, 0, A, a) && evaluation_factor(h_.beta, t, h_.beta_at(), C, c))
      v = factored_log_likelihood(f_, A, a, h_.sigma2(t), C, c, gamma, xvx, eb);
    if (!std::isfinite(v)) discard_math_errors_since(mark);
    return v;
  }

  // The gradient by central differences and the negative Hessian by second differences, a
  // thousandth of each parameter's scale wide; false where a value cannot be had.
  bool derivatives(const Vec& t, double here, Vec& g, Vec& info) const {
    const int m = h_.size();
    g.assign(sz(m), 0.0);
    info.assign(sz(m) * sz(m), 0.0);
    Vec d(sz(m));
    for (int a = 0; a < m; ++a) d[sz(a)] = 1e-3 * scale_[sz(a)];
    Vec u = t;
    for (int a = 0; a < m; ++a) {
      u[sz(a)] = t[sz(a)] + d[sz(a)];
      const double up = at(u);
      u[sz(a)] = t[sz(a)] - d[sz(a)];
      const double down = at(u);
      u[sz(a)] = t[sz(a)];
      g[sz(a)] = (up - down) / (2.0 * d[sz(a)]);
      info[sz(a * m + a)] = -(up - 2.0 * here + down) / (d[sz(a)] * d[sz(a)]);
      for (int b = 0; b < a; ++b) {
        double x[4];
        const double sa[4] = {1, 1, -1, -1}, sb[4] = {1, -1, 1, -1};
        for (int c = 0; c < 4; ++c) {
          u[sz(a)] = t[sz(a)] + sa[c] * d[sz(a)];
          u[sz(b)] = t[sz(b)] + sb[c] * d[sz(b)];
          x[c] = at(u);
        }
        u[sz(a)] = t[sz(a)];
        u[sz(b)] = t[sz(b)];
        info[sz(a * m + b)] = info[sz(b * m + a)] = -(x[0] - x[1] - x[2] + x[3]) / (4.0 * d[sz(a)] * d[sz(b)]);
      }
    }
    for (double x : g)
      if (!std::isfinite(x)) return false;
    for (double x : info)
      if (!std::isfinite(x)) return false;
    return true;
  }

  // Newton steps on the boundary (halved while the objective falls) until none would move a
  // parameter by more than `settle_to` of its standard error, or none raises the objective;
  // false where the objective or its derivatives cannot be had or the information not inverted.
  bool maximise(double settle_to) {
    const int m = h_.size();
    L_ = at(theta_);
    if (!std::isfinite(L_)) return false;
    if (m == 0) return true;
    Vec g, info, inv(sz(m) * sz(m)), step(sz(m));
    for (int round = 0; round < 100; ++round) {
      if (!derivatives(theta_, L_, g, info) || invert(m, info.data(), inv.data()) != 0) return false;
      mat_mul(m, m, 1, inv.data(), g.data(), step.data());
      double largest = 0.0;
      for (int a = 0; a < m; ++a) largest = std::max(largest, std::fabs(step[sz(a)]) / std::sqrt(std::fabs(inv[sz(a * m + a)])));
      if (largest < settle_to) return true;
      bool taken = false;
      for (int halving = 0; halving < 30 && !taken; ++halving) {
        Vec next = theta_;
        for (int a = 0; a < m; ++a) next[sz(a)] += step[sz(a)];
        const double v = at(next);
        if (std::isfinite(v) && v >= L_ - 1e-13 * std::fabs(L_)) {
          taken = true;
          theta_ = next;
          L_ = v;
        }
        for (double& x : step) x *= 0.5;
      }
      // no step raises the objective: its maximum to its rounding
      if (!taken) return true;
    }
    return false;
  }

  // Whether the objective falls (or stays) from the point into the interior: for each held Tau,
  // the derivative of the objective along Tau + t V S V' (V its null space, S positive
  // semi-definite, t > 0, one-sided over `widths` of each direction) is not positive for any S,
  // the matrix of those derivatives negative semi-definite.
  bool falls_into_interior(const Vec& widths_pi, const Vec& widths_beta) const {
    for (int level = 2; level <= 3; ++level) {
      const TauPart& p = level == 2 ? h_.pi : h_.beta;
      if (!p.held()) continue;
      const int n = p.n, k = p.rank, z = n - k;
      const Vec& widths = level == 2 ? widths_pi : widths_beta;
      const Vec tau = level == 2 ? h_.tau_pi(theta_) : h_.tau_beta(theta_);
      Vec values, vectors;
      eigen(n, tau, values, vectors);
      // the null space: the eigenvectors of the n - k smallest eigenvalues
      std::vector<Vec> null(sz(z), Vec(sz(n)));
      for (int d = 0; d < z; ++d)
        for (int i = 0; i < n; ++i) null[sz(d)][sz(i)] = vectors[sz(i * n + k + d)];
      const auto width = [&](const Vec& v) {
        double w = 0.0, norm = 0.0;
        for (int i = 0; i < n; ++i) {
          w += v[sz(i)] * v[sz(i)] * widths[sz(i)];
          norm += v[sz(i)] * v[sz(i)];
        }
        return norm > 0.0 ? w / norm : 0.0;
      };
      // the derivative along Tau + t v v' from the factor widened by a column sqrt(t) v
      const auto derivative = [&](const Vec& v) {
        const double t = width(v);
        if (!(t > 0.0)) return std::nan("");
        Vec wider(sz(n) * sz(k + 1), 0.0);
        const Vec C = Layout::factor(p, theta_, level == 2 ? 0 : h_.beta_at());
        for (int i = 0; i < n; ++i) {
          for (int c = 0; c < k; ++c) wider[sz(i * (k + 1) + c)] = C[sz(i * k + c)];
          wider[sz(i * (k + 1) + k)] = std::sqrt(t) * v[sz(i)];
        }
        const MathErrorMark mark = mark_math_errors();
        Vec A, B;
        int a = 0, b = 0;
        double inside = std::nan("");
        const bool pi = level == 2;
        const bool other = pi ? evaluation_factor(h_.beta, theta_, h_.beta_at(), B, b) : evaluation_factor(h_.pi, theta_, 0, A, a);
        if (other) {
          inside = pi ? factored_log_likelihood(f_, wider, k + 1, h_.sigma2(theta_), B, b)
                      : factored_log_likelihood(f_, A, a, h_.sigma2(theta_), wider, k + 1);
        }
        if (!std::isfinite(inside)) discard_math_errors_since(mark);
        // a rise at the rounding of the objective is none
        const double rise = inside - L_;
        return std::fabs(rise) <= 1e-12 * std::fabs(L_) ? 0.0 : rise / t;
      };
      Vec G(sz(z) * sz(z), 0.0);
      for (int d = 0; d < z; ++d) {
        G[sz(d * z + d)] = derivative(null[sz(d)]);
        if (!std::isfinite(G[sz(d * z + d)])) return false;
      }
      for (int d = 0; d < z; ++d)
        for (int e = 0; e < d; ++e) {
          Vec v(sz(n));
          for (int i = 0; i < n; ++i) v[sz(i)] = null[sz(d)][sz(i)] + null[sz(e)][sz(i)];
          const double both = derivative(v);
          if (!std::isfinite(both)) return false;
          // D((a + b)(a + b)') = D(aa') + D(bb') + D(ab' + ba'), D linear in the direction
          G[sz(d * z + e)] = G[sz(e * z + d)] = 0.5 * (both - G[sz(d * z + d)] - G[sz(e * z + e)]);
        }
      Vec gv, gvec;
      eigen(z, G, gv, gvec);
      if (gv[0] > 0.0) return false;
    }
    return true;
  }

  // The point: the estimates, gamma at its GLS value and the E-step's items; false where they
  // cannot be had.
  bool place() {
    Vec gamma, xvx;
    double L = at(theta_, &gamma, &xvx);
    if (std::isfinite(L)) L = at(theta_, nullptr, nullptr, &gamma);
    const int F = f_.F;
    Vec cov(sz(F) * sz(F));
    if (!std::isfinite(L) || invert(F, xvx.data(), cov.data()) != 0) return false;
    const double s = h_.sigma2(theta_);
    f_.tau_pi = h_.tau_pi(theta_);
    f_.tau_beta = h_.tau_beta(theta_);
    f_.sigma2 = s;
    f_.gamma = gamma;
    for (double& x : cov) x /= s;
    f_.gamma_cov = cov;
    f_.log_likelihood = L;
    L_ = L;
    xvx_ = xvx;
    f_.tau_pi_rank = h_.pi.held() ? h_.pi.rank : -1;
    f_.tau_beta_rank = h_.beta.held() ? h_.beta.rank : -1;
    // the information in the elements of a singular Tau does not exist: none of an earlier point
    // is left for the results and "tauvc.dat"
    f_.information.clear();
    f_.information_inverse.clear();
    f_.score.clear();
    return true;
  }

  // The point as the final-point test takes it: the gammas (information X'V^-1 X, at their GLS
  // values), then the parameters on the boundary with their derivatives; false where those
  // cannot be had.
  bool final_point(TrvFinalPoint& p) const {
    const int F = f_.F, m = h_.size(), n = F + m;
    p = TrvFinalPoint{};
    p.gamma = f_.gamma;
    p.gamma_names = f_.labels.fixed_rows;
    p.gamma_names.resize(sz(F));
    for (std::string& name : p.gamma_names) name = trimmed(name);
    p.sigma2_estimated = false;
    part_names(f_, h_.pi, true, p.more_names);
    if (h_.s2) p.more_names.push_back("sigma^2");
    part_names(f_, h_.beta, false, p.more_names);
    p.more_values = theta_;
    p.more_psd = {{"Tau(pi)", f_.Q, f_.tau_pi}, {"Tau(beta)", f_.P, f_.tau_beta}};
    p.deviance_digit = 1e-6;
    p.gradient.assign(sz(n), 0.0);
    p.information.assign(sz(n) * sz(n), 0.0);
    for (int i = 0; i < F; ++i)
      for (int j = 0; j < F; ++j) p.information[sz(i * n + j)] = xvx_[sz(i * F + j)];
    Vec g, info;
    if (m > 0 && !derivatives(theta_, L_, g, info)) return false;
    for (int a = 0; a < m; ++a) {
      p.gradient[sz(F + a)] = g[sz(a)];
      for (int b = 0; b < m; ++b) p.information[sz((F + a) * n + F + b)] = info[sz(a * m + b)];
    }
    return true;
  }

 private:
  Fit& f_;
  Layout h_;
  Vec theta_, scale_, xvx_;
  double L_ = 0.0;
};

// The standard errors of the diagonal elements of Tau(pi) and Tau(beta) and the Newton step of
// each where the iterations stopped, from the final-point test's information there (empty where
// it cannot be had, as where a variance is so near 0 that differences of the score give no
// information of it: then every variance counts as near 0).
struct Nearness {
  Vec se_pi, se_beta, step_pi, step_beta;
  bool unknown = true;
};

Nearness nearness(Fit& f) {
  Nearness out;
  const int H = f.m.T;
  if (f.pql.call > 0 && !f.weighting && f.information_inverse.size() == sz(H) * sz(H)) {
    // a working fit whose iterations took scoring steps: their standard errors serve to tell a
    // variance near 0, without a pass of its own
    const auto se = [&](int a) { return std::sqrt(std::fabs(f.information_inverse[sz(a * H + a)])); };
    bool usable = true;
    for (int i = 0; i < f.Q; ++i) {
      out.se_pi.push_back(se(i * (i + 1) / 2 + i));
      out.step_pi.push_back(0.0);
      usable = usable && out.se_pi.back() > 0.0;
    }
    for (int i = 0; i < f.P; ++i) {
      out.se_beta.push_back(se(f.Q * (f.Q + 1) / 2 + i * (i + 1) / 2 + i));
      out.step_beta.push_back(0.0);
      usable = usable && out.se_beta.back() > 0.0;
    }
    if (usable) {
      out.unknown = false;
      return out;
    }
    out = Nearness{};
  }
  TrvFinalPoint p;
  const Vec gamma = f.gamma, cov = f.gamma_cov;
  const double L = f.log_likelihood;
  const bool ok = final_point_of(f, p, false);
  f.gamma = gamma;
  f.gamma_cov = cov;
  f.log_likelihood = L;
  if (!ok) return out;
  const int n = trv_parameter_count(p), F = f.F, Q = f.Q, P = f.P;
  Vec inverse(sz(n) * sz(n)), step(sz(n), 0.0);
  // inverted in correlation form: the information of a variance near 0 is of another order
  Vec scale(sz(n)), scaled(sz(n) * sz(n));
  for (int a = 0; a < n; ++a) {
    const double d = p.information[sz(a * n + a)];
    if (!(d > 0.0)) return out;
    scale[sz(a)] = 1.0 / std::sqrt(d);
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) scaled[sz(a * n + b)] = p.information[sz(a * n + b)] * scale[sz(a)] * scale[sz(b)];
  if (invert(n, scaled.data(), inverse.data()) != 0) return out;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) inverse[sz(a * n + b)] *= scale[sz(a)] * scale[sz(b)];
  out.unknown = false;
  mat_mul(n, n, 1, inverse.data(), p.gradient.data(), step.data());
  for (int i = 0; i < Q; ++i) {
    const int a = F + i * (i + 1) / 2 + i;
    out.se_pi.push_back(std::sqrt(std::fabs(inverse[sz(a * n + a)])));
    out.step_pi.push_back(step[sz(a)]);
  }
  for (int i = 0; i < P; ++i) {
    const int a = F + Q * (Q + 1) / 2 + i * (i + 1) / 2 + i;
    out.se_beta.push_back(std::sqrt(std::fabs(inverse[sz(a * n + a)])));
    out.step_beta.push_back(step[sz(a)]);
  }
  return out;
}

// The ranks worth trying for a Tau: 0 where every variance is near 0 (below its standard error,
// or where the Newton step would take it below 0), one below its order where one is, or where
// the Tau in correlation form is near that rank; none where ESTTAU gives an element (or, below
// its order, CONTAU ties them).
std::vector<int> candidate_ranks(const Fit& f, int level, const Vec& tau, const Vec& se, const Vec& step,
                                 bool unknown) {
  const RunSettings& s = f.s;
  const int n = level == 2 ? f.Q : f.P;
  const bool given = level == 2 ? s.seen.esttau2 != 0 : s.seen.esttau3 != 0;
  const bool tied = level == 2 ? s.seen.contau2 != 0 : s.seen.contau3 != 0;
  std::vector<int> ranks;
  if (given || n < 1) return ranks;
  int near = 0;
  for (int i = 0; i < n; ++i) {
    const double v = tau[sz(i * n + i)];
    const bool close = unknown || (!se.empty() && (v < se[sz(i)] || v + step[sz(i)] <= 0.0));
    if (close) ++near;
  }
  if (near == n) ranks.push_back(0);
  if (n >= 2 && !tied) {
    bool correlated = false;
    bool positive = true;
    Vec corr(sz(n) * sz(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double d = std::sqrt(tau[sz(i * n + i)] * tau[sz(j * n + j)]);
        positive = positive && d > 0.0;
        corr[sz(i * n + j)] = d > 0.0 ? tau[sz(i * n + j)] / d : 0.0;
      }
    if (positive) {
      Vec values, vectors;
      eigen(n, corr, values, vectors);
      correlated = values[sz(n - 1)] < 5e-2 && values[sz(n - 2)] > 5e-2;
    }
    if (near >= 1 || correlated) ranks.push_back(n - 1);
  }
  return ranks;
}

// The widths of the one-sided differences into the interior: a ten-thousandth of each variance's
// standard error where the iterations stopped, else a millionth of the trace of its Tau there.
Vec interior_widths(int n, const Vec& tau, const Vec& se) {
  double trace = 0.0;
  for (int i = 0; i < n; ++i) trace += std::max(tau[sz(i * n + i)], 0.0);
  Vec w(sz(n));
  for (int i = 0; i < n; ++i) w[sz(i)] = !se.empty() && se[sz(i)] > 0.0 ? 1e-4 * se[sz(i)] : 1e-6 * trace;
  return w;
}

// The boundary's reason in a warning: "Tau(pi) of rank 0 of 1 and Tau(beta) of rank 1 of 2".
std::string held_ranks(const Fit& f) {
  std::string text;
  if (f.tau_pi_rank >= 0) text = "Tau(pi) of rank " + std::to_string(f.tau_pi_rank) + " of " + std::to_string(f.Q);
  if (f.tau_beta_rank >= 0) {
    if (!text.empty()) text += " and ";
    text += "Tau(beta) of rank " + std::to_string(f.tau_beta_rank) + " of " + std::to_string(f.P);
  }
  return text;
}

}  // namespace

bool hold_on_boundary(Fit& f, bool test, int previous_pi, int previous_beta) {
  const MathErrorMark mark = mark_math_errors();
  if (f.pass != 2 || f.Q < 1 || f.P < 1) return false;
  const Nearness near = nearness(f);
  // a weighted objective that grows without bound as Tau(pi) falls, whose Newton step takes every
  // variance of Tau(pi) below 0, is heading where it has no maximum
  if (f.weighting && !near.unknown && !near.step_pi.empty()) {
    bool falling = true;
    for (int i = 0; i < f.Q; ++i) falling = falling && f.tau_pi[sz(i * f.Q + i)] + near.step_pi[sz(i)] <= 0.0;
    if (falling) stop_if_weighted_objective_unbounded(f);
  }
  std::vector<int> pi_ranks = candidate_ranks(f, 2, f.tau_pi, near.se_pi, near.step_pi, near.unknown);
  std::vector<int> beta_ranks = candidate_ranks(f, 3, f.tau_beta, near.se_beta, near.step_beta, near.unknown);
  // The choices of ranks, the most held first; those of the previous macro iteration before all.
  struct Choice {
    int pi, beta;
  };
  std::vector<Choice> choices;
  if (previous_pi >= 0 || previous_beta >= 0) choices.push_back({previous_pi, previous_beta});
  pi_ranks.push_back(-1);
  beta_ranks.push_back(-1);
  std::vector<Choice> rest;
  for (int a : pi_ranks)
    for (int b : beta_ranks)
      if (a >= 0 || b >= 0) rest.push_back({a, b});
  const auto held_size = [&](const Choice& c) { return (c.pi < 0 ? f.Q : c.pi) + (c.beta < 0 ? f.P : c.beta); };
  std::stable_sort(rest.begin(), rest.end(), [&](const Choice& x, const Choice& y) { return held_size(x) < held_size(y); });
  for (const Choice& c : rest)
    if (choices.empty() || c.pi != choices[0].pi || c.beta != choices[0].beta) choices.push_back(c);
  if (choices.empty()) {
    discard_math_errors_since(mark);
    return false;
  }
  const Vec widths_pi = interior_widths(f.Q, f.tau_pi, near.se_pi), widths_beta = interior_widths(f.P, f.tau_beta, near.se_beta);
  const double L_point = f.log_likelihood;
  for (const Choice& c : choices) {
    BoundaryFit fit(f, c.pi, c.beta);
    // held only where the objective there is no lower than at the iterations' point and falls
    // from the boundary into the interior
    if (!fit.maximise(1e-8) || fit.value() < L_point - 1e-9 * std::fabs(L_point) ||
        !fit.falls_into_interior(widths_pi, widths_beta) || !fit.place()) {
      discard_math_errors_since(mark);
      continue;
    }
    f.boundary_point = TrvFinalPoint{};
    const bool derived = fit.final_point(f.boundary_point);
    if (!derived) f.boundary_point = TrvFinalPoint{};
    if (!test) return true;
    // the final-point test, in the parameters the point is held by
    const std::string message =
        derived ? engines::final_point_message(test_trv_final_point(f.boundary_point))
                : "The final point is not a solution (not estimable): the derivatives on the boundary cannot be computed";
    if (!message.empty()) {
      rep_printf(f.e, "\n W_A_R_N_I_N_G: %s\n", message.c_str());
      if (!f.e.report.is_console) con_printf(f.e, "%s\n", message.c_str());
      ++f.e.run.failed_stages;
    }
    return true;
  }
  return false;
}

bool hold_singular_tau_beta(Fit& f) {
  // a weighted fit whose level-2 units do not count J has no maximum where Tau(pi) is singular;
  // the heterogeneous pass has a Tau(pi) of its own in each level-3 unit
  return hold_on_boundary(f, true, -1, -1);
}

bool fit_with_taus_given(Fit& f, int rank_pi, int rank_beta) {
  BoundaryFit fit(f, rank_pi, rank_beta, true);
  if (!fit.maximise(1e-8) || !fit.place()) return false;
  if (!fit.final_point(f.boundary_point)) f.boundary_point = TrvFinalPoint{};
  return true;
}

Vec boundary_parameters(const Fit& f, const Vec& tau_pi, double sigma2, const Vec& tau_beta) {
  Layout h;
  const bool fixed = f.pql.population_average;
  h.pi = tau_part(f, 2, f.tau_pi_rank, fixed, tau_pi);
  h.beta = tau_part(f, 3, f.tau_beta_rank, fixed, tau_beta);
  h.s2 = f.s.fixed_sigma2 == 0.0;
  h.s_fixed = f.sigma2;
  return h.parameters(tau_pi, sigma2, tau_beta);
}

std::string boundary_statement(const Fit& f) { return held_ranks(f); }

}  // namespace trv::trv3
