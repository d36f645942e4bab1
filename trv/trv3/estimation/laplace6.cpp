// Laplace-6: Fisher scoring with a ridge on the sixth-order Laplace
// approximation of the marginal likelihood of a Bernoulli three-level model,
// started from the unit-specific PQL estimates and their empirical Bayes modes.
#include "estimation/laplace6.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/final_point.h"
#include "results/printing.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

int tri(int r, int c) { return r * (r + 1) / 2 + c; }

// A mode search that has not settled after this many passes fails.
constexpr int max_mode_passes = 1000;
// Tries of one step, halving the variance parts that fail.
constexpr int max_tries = 5;

void report_to_mark(Fit& f) {
  if (f.pql.output_mark == -999 || f.e.report.stream == nullptr) return;
  std::fflush(f.e.report.stream);
  std::fseek(f.e.report.stream, f.pql.output_mark, SEEK_SET);
}

double dot(int n, const double* a, const double* b) {
  double v = 0.0;
  for (int i = 0; i < n; ++i) v += a[i] * b[i];
  return v;
}

// a' M a for a symmetric n x n M.
double quadratic(int n, const double* m, const double* a) {
  double v = 0.0;
  for (int r = 0; r < n; ++r) v += a[r] * dot(n, m + sz(r) * sz(n), a);
  return v;
}

// M += s a b' (n x p).
void add_outer(int n, int p, double s, const double* a, const double* b, double* m) {
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < p; ++c) m[sz(r) * sz(p) + sz(c)] += s * a[r] * b[c];
  }
}

// Posterior quantities of one level-2 unit at the current modes.
struct UnitPosterior {
  int n = 0;
  Vec mu, w, d3, d4, d5, d6, d7;
  Vec V, v, a;     // n x n covariance of the linear predictors, its diagonal, a_i
  Vec A32, Vr;     // Q3 x Q2, Q2 x Q2
  Vec zwz, xwz;    // Z2'WZ2 (Q2 x Q2), X'WZ2 (G x Q2)
  double t = 0.0;  // the unit's part of the sixth-order correction
  // its fourth-order terms (d4 v^2 / 8 - 5/24 v d3 a) and its sixth-order term (d6 v^3 / 48)
  double t4 = 0.0, t6 = 0.0;
  double E = 0.0;  // sum of y eta + ln(1 - mu)
  // scratch of its computation, kept from unit to unit
  Vec z3wz2, k32, pz3, qz2, kz2;
};

class Laplace6 {
 public:
  // `drop_pi`, `drop_beta`: a level whose Tau is held at 0 (the quasi-likelihood fit's maximum
  // on the boundary) has no random effects: the model without them.
  explicit Laplace6(Fit& f, bool drop_pi = false, bool drop_beta = false)
      : f_(f),
        G_(f.F),
        Q2_(drop_pi ? 0 : f.Q),
        Q3_(drop_beta ? 0 : f.P),
        m2_(Q2_ * (Q2_ + 1) / 2),
        m3_(Q3_ * (Q3_ + 1) / 2),
        T_(m2_ + m3_ + G_),
        R_(G_ + Q2_ + Q3_ + 1),
        records_(Q2_ == 0 && Q3_ == 0),
        curvature_steps_(!records_ && f.K <= T_) {
    load_records();
    f.pql.laplace_curvature = records_ || curvature_steps_;
    D2_.assign(sz(Q2_) * sz(Q2_) * sz(m2_), 0.0);
    D3_.assign(sz(Q3_) * sz(Q3_) * sz(m3_), 0.0);
    duplication_matrix(Q2_, D2_.data(), m2_);
    duplication_matrix(Q3_, D3_.data(), m3_);
    r_.assign(sz(f.J) * sz(Q2_), 0.0);
    f.rfile.rewind();
    if (f.J > 0) f.rfile.read(r_.data(), r_.size());
    cinv_.assign(sz(f.J) * sz(Q2_) * sz(Q2_), 0.0);
    lambda_.assign(sz(f.K) * sz(Q3_) * sz(Q3_), 0.0);
    mk_.assign(sz(f.K) * sz(G_) * sz(Q3_), 0.0);
    f.d_by_l3.assign(sz(f.K) * sz(Q3_) * sz(Q3_), 0.0);
  }

  double ridge = -1.0;
  bool stopped_from_keyboard = false;

  // `laplace6_step`: 0 done, 1 a matrix could not be inverted or the modes
  // at the current estimates did not settle, 2 no acceptable step.
  int step(int mode, double& likelihood);
  // Laplace iterations accepted so far.
  int accepted() const { return iteration_ - 1; }
  // The modes found last go back to the residual stream (those of a dropped level 0), and the
  // level-3 posterior matrices to their full size.
  void store_modes() {
    f_.rfile.rewind();
    const Vec r = Q2_ == f_.Q ? r_ : Vec(sz(f_.J) * sz(f_.Q), 0.0);
    if (f_.J > 0) f_.rfile.write(r.data(), r.size());
    restore_sizes();
  }
  void restore_sizes() {
    if (Q3_ == f_.P) return;
    f_.d_by_l3.assign(sz(f_.K) * sz(f_.P) * sz(f_.P), 0.0);
    f_.u_by_l3.assign(sz(f_.K) * sz(f_.P), 0.0);
  }
  bool dropped_pi() const { return Q2_ != f_.Q; }
  bool dropped_beta() const { return Q3_ != f_.P; }
  // The settled likelihood at the estimates (the modes and sums those of the evaluation); false
  // where it cannot be had.
  bool likelihood_here(double& value) {
    const Point start = point();
    const bool ok = settled_likelihood(value) == 0 && std::isfinite(value);
    put_back(start);
    return ok;
  }
  // The scale of a variance of the random effects of level 2 (pi) or 3 (a level that is not
  // dropped): their number over the sum of w z'z over the records at the estimates (the inverse
  // information of a random effect that a unit's own records give), free of the units of the
  // predictors; 0 where that sum is 0.
  double variance_scale(bool pi) const;
  // The final-point test at the estimates, with the score and the information of one scoring
  // pass there: "" when the point passes, else the reason; `stationary` tells a point short of
  // stationarity, `largest_step` is the largest Newton step in standard errors. The stage's
  // modes and sums stay as they were.
  std::string final_point_failure(bool& stationary, double& largest_step);
  // From a point the test found short of stationarity: the Newton step of the test's gradient and
  // the likelihood's curvature by differences (the test's information where that cannot be
  // had), halved while it leaves the parameter space or does not raise the likelihood, its
  // results printed as an accepted iteration's; false where no step raises the likelihood.
  bool newton_step(double& likelihood);
  // Where the expansion cannot hold at the estimates (its sixth-order terms not below half its
  // fourth-order ones over the level-2 units, or a unit's correction half its first-order value
  // or more), the reason; "" where it holds or the likelihood cannot be had.
  std::string expansion_failure();
  // The results last printed, again, after a W_A_R_N_I_N_G line with `warning`.
  void print_again(const std::string& warning) {
    warning_ = warning;
    results(2, shown_hinv_, shown_likelihood_);
  }

 private:
  Fit& f_;
  const int G_, Q2_, Q3_, m2_, m3_, T_, R_;
  // Without random effects (both levels held at 0) the records are independent: the score and the
  // information are the logistic regression's.  With no more level-3 units than parameters the
  // summed outer products of their scores cannot be inverted (or say nothing): the steps, the test
  // and the standard errors take the likelihood's curvature by differences and its gradient.
  const bool records_, curvature_steps_;
  Vec curvature_inverse_;  // of the curvature the steps took last (empty: none)
  bool quiet_ = false;     // no progress marks (the likelihoods of differences)
  Vec rows_;                    // per record: x (G), z2 (Q2), z3 (Q3), y
  std::vector<long> first_;     // first record of each level-2 unit
  std::vector<long> l3_first_;  // first level-2 unit of each level-3 unit, and J
  Vec D2_, D3_;
  Vec tpi_inv_, tb_inv_;
  double ld_tpi_ = 0.0, ld_tb_ = 0.0;
  Vec r_, cinv_, lambda_, mk_;
  double sum_ldc_ = 0.0, sum_ldl_ = 0.0, sum_rtr_ = 0.0, sum_utu_ = 0.0;
  Vec info_, score_;
  Vec rel2_, rel3_;
  long used2_ = 0, used3_ = 0;
  int iteration_ = 1;  // `laplace_iteration`
  // What the results printed last came from (mode 0 or 1), for printing them again (mode 2).
  int shown_mode_ = 0;
  Vec shown_hinv_;
  double shown_likelihood_ = 0.0;
  std::string warning_;  // printed before the estimates
  Vec test_gradient_, test_info_;  // of the last final-point test (scoring order; empty: none)
  // The expansion's terms at the last likelihood: the sums over the level-2 units of the sizes of
  // their fourth-order and sixth-order terms, and the largest size of a unit's correction.
  double sum_fourth_ = 0.0, sum_sixth_ = 0.0, largest_correction_ = 0.0;
  Vec curvature_;                  // the Newton steps' negative Hessian (empty: not yet made)

  const double* x(long i) const { return (rows_.data() + sz(i) * sz(R_)); }
  const double* z2(long i) const { return x(i) + G_; }
  const double* z3(long i) const { return x(i) + G_ + Q2_; }
  double y(long i) const { return x(i)[G_ + Q2_ + Q3_]; }
  double eta(long i, long j, long k) const {
    return dot(G_, x(i), f_.gamma.data()) + dot(Q3_, z3(i), (f_.u_by_l3.data() + sz(k) * sz(Q3_))) +
           dot(Q2_, z2(i), (r_.data() + sz(j) * sz(Q2_)));
  }

  void load_records();
  bool invert_taus();
  int mode_pass(long& r_changes, long& u_changes);
  int mode_search(char progress);
  void posterior(long j, long k, UnitPosterior& p) const;
  int likelihood_at(double& value);
  int settled_likelihood(double& value);
  void move(int a, double h);
  bool likelihood_gradient(const Vec& hinv, Vec& gradient);
  bool likelihood_curvature(const Vec& hinv, Vec& curvature);
  // The estimates and the modes a trial moves, to be put back after it.
  struct Point {
    Vec gamma, tau_pi, tau_beta, r, u;
  };
  Point point() const { return {f_.gamma, f_.tau_pi, f_.tau_beta, r_, f_.u_by_l3}; }
  void put_back(const Point& p) {
    f_.gamma = p.gamma;
    f_.tau_pi = p.tau_pi;
    f_.tau_beta = p.tau_beta;
    r_ = p.r;
    f_.u_by_l3 = p.u;
  }
  void score_pass();
  void score_pass_outer_products();
  void records_score();
  // Standard errors to scale the differences by where no information is at hand: X'WX of the
  // gammas, and for a variance (tau + v) sqrt(2 / units), v its variance scale.
  Vec rough_inverse_information() const;
  void results(int mode, const Vec& hinv, double likelihood);
  void check_interrupt();
};

// The fixed-effect row, the random-effect rows and the outcome of every
// record, from the design rows the data pass kept and the unit designs.
void Laplace6::load_records() {
  Fit& f = f_;
  const ModelMap& m = f.m;
  const int P = m.P, B = m.B;
  const long n2 = f.s.mdm.n2;
  rows_.assign(sz(f.N) * sz(R_), 0.0);
  first_.assign(sz(f.J) + 1, 0);
  l3_first_.assign(sz(f.K) + 1, 0);
  for (long k = 0; k < f.K; ++k) l3_first_[sz(k) + 1] = l3_first_[sz(k)] + f.l2_per_l3[sz(k)];
  f.l2data.rewind();
  f.laplace_rows.rewind();
  Vec l2v(sz(n2)), X(sz(P) * sz(B)), a(sz(P) + 1), ax(sz(B));
  long i = 0;
  for (long k = 0; k < f.K; ++k) {
    const double* W = (f.w_by_l3.data() + sz(k) * sz(B) * sz(G_));
    for (long j = l3_first_[sz(k)]; j < l3_first_[sz(k) + 1]; ++j) {
      first_[sz(j)] = i;
      f.l2data.read(l2v.data(), l2v.size());
      build_level2_design(f.s, m, l2v.data(), X.data());
      for (int n = 0; n < f.unit_records[sz(j)]; ++n, ++i) {
        f.laplace_rows.read(a.data(), a.size());
        mat_mul(1, P, B, a.data(), X.data(), ax.data());
        double* row = (rows_.data() + sz(i) * sz(R_));
        mat_mul(1, B, G_, ax.data(), W, row);
        for (int q = 0; q < Q2_; ++q) row[G_ + q] = a[sz(m.random_pi[sz(q)])];
        for (int q = 0; q < Q3_; ++q) row[G_ + Q2_ + q] = ax[sz(m.random_beta[sz(q)])];
        row[R_ - 1] = a[sz(P)];
      }
    }
  }
  first_[sz(f.J)] = i;
}

bool Laplace6::invert_taus() {
  tpi_inv_.assign(sz(Q2_) * sz(Q2_), 0.0);
  tb_inv_.assign(sz(Q3_) * sz(Q3_), 0.0);
  return invert(Q2_, f_.tau_pi.data(), tpi_inv_.data(), &ld_tpi_) == 0 &&
         invert(Q3_, f_.tau_beta.data(), tb_inv_.data(), &ld_tb_) == 0;
}

// Positive definite in the sense of the steps (inverted and tested); a Tau of order 0 (a level
// whose Tau is held at 0) is.
bool admissible_tau(int n, const double* tau) {
  if (n == 0) return true;
  Vec inverse(sz(n) * sz(n));
  return invert(n, tau, inverse.data()) == 0 && check_covariance_matrix(1, n, tau, nullptr, n) == 0;
}

// Elements of `now` whose relative change from `before` exceeds the criterion.
long count_changes(int n, const double* now, const double* before, double criterion) {
  long c = 0;
  for (int q = 0; q < n; ++q) {
    if (before[q] != 0.0 && std::fabs((now[q] - before[q]) / before[q]) > criterion) ++c;
  }
  return c;
}

// One pass of the mode search: new r_j with the current u_k, then new u_k.
int Laplace6::mode_pass(long& r_changes, long& u_changes) {
  Fit& f = f_;
  const int G = G_, Q2 = Q2_, Q3 = Q3_;
  const double criterion = f.s.stop_macro;
  sum_ldc_ = sum_ldl_ = sum_rtr_ = sum_utu_ = 0.0;
  r_changes = u_changes = 0;
  Vec z2wz2(sz(Q2) * sz(Q2)), b2(sz(Q2)), c2(sz(Q2)), z3wz2(sz(Q3) * sz(Q2)), z3wz3(sz(Q3) * sz(Q3)), c3(sz(Q3)),
      xwz3(sz(G) * sz(Q3)), xwz2(sz(G) * sz(Q2)), C(sz(Q2) * sz(Q2)), rn(sz(Q2)), t32(sz(Q3) * sz(Q2)),
      lam(sz(Q3) * sz(Q3)), g(sz(Q3)), un(sz(Q3));
  for (long k = 0; k < f.K; ++k) {
    std::fill(lam.begin(), lam.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    double* M = (mk_.data() + sz(k) * sz(G) * sz(Q3));
    std::fill(M, M + sz(G) * sz(Q3), 0.0);
    double* u = (f.u_by_l3.data() + sz(k) * sz(Q3));
    for (long j = l3_first_[sz(k)]; j < l3_first_[sz(k) + 1]; ++j) {
      for (Vec* v : {&z2wz2, &b2, &c2, &z3wz2, &z3wz3, &c3, &xwz3, &xwz2}) std::fill(v->begin(), v->end(), 0.0);
      double* r = (r_.data() + sz(j) * sz(Q2));
      for (long i = first_[sz(j)]; i < first_[sz(j) + 1]; ++i) {
        const double e3 = dot(Q3, z3(i), u), e2 = dot(Q2, z2(i), r);
        const double et = dot(G, x(i), f.gamma.data()) + e3 + e2;
        const double mu = 1.0 / (1.0 + std::exp(-et)), w = mu * (1.0 - mu);
        const double res = y(i) - mu;
        add_outer(Q2, Q2, w, z2(i), z2(i), z2wz2.data());
        add_outer(Q3, Q2, w, z3(i), z2(i), z3wz2.data());
        add_outer(Q3, Q3, w, z3(i), z3(i), z3wz3.data());
        add_outer(G, Q3, w, x(i), z3(i), xwz3.data());
        add_outer(G, Q2, w, x(i), z2(i), xwz2.data());
        for (int q = 0; q < Q2; ++q) {
          b2[sz(q)] += z2(i)[q] * (res + w * e2);
          c2[sz(q)] += z2(i)[q] * (res + w * (e2 + e3));
        }
        for (int q = 0; q < Q3; ++q) c3[sz(q)] += z3(i)[q] * (res + w * (e2 + e3));
      }
      mat_add(Q2, Q2, z2wz2.data(), tpi_inv_.data(), C.data());
      double* ci = (cinv_.data() + sz(j) * sz(Q2) * sz(Q2));
      double ld = 0.0;
      if (invert(Q2, C.data(), ci, &ld) != 0) {
        con_printf(f.e, "Cannot compute Laplace6 inv[C]\n");
        return 1;
      }
      sum_ldc_ += ld;
      mat_mul(Q2, Q2, 1, ci, b2.data(), rn.data());
      r_changes += count_changes(Q2, rn.data(), r, criterion);
      std::copy(rn.begin(), rn.end(), r);
      sum_rtr_ += quadratic(Q2, tpi_inv_.data(), r);
      mat_mul(Q3, Q2, Q2, z3wz2.data(), ci, t32.data());
      mat_add(Q3, Q3, lam.data(), z3wz3.data(), lam.data());
      mat_mul_a_bt_sub(Q3, Q2, Q3, t32.data(), z3wz2.data(), lam.data());
      mat_add(Q3, 1, g.data(), c3.data(), g.data());
      mat_mul_sub(Q3, Q2, 1, t32.data(), c2.data(), g.data());
      mat_add(G, Q3, M, xwz3.data(), M);
      mat_mul_a_bt_sub(G, Q2, Q3, xwz2.data(), t32.data(), M);
    }
    mat_add(Q3, Q3, lam.data(), tb_inv_.data(), lam.data());
    std::copy(lam.begin(), lam.end(), lambda_.begin() + static_cast<long>(sz(k) * sz(Q3) * sz(Q3)));
    double* vu = (f.d_by_l3.data() + sz(k) * sz(Q3) * sz(Q3));
    double ld = 0.0;
    if (invert(Q3, lam.data(), vu, &ld) != 0) {
      con_printf(f.e, "Cannot compute Laplace6 V22\n");
      return 1;
    }
    sum_ldl_ += ld;
    mat_mul(Q3, Q3, 1, vu, g.data(), un.data());
    u_changes += count_changes(Q3, un.data(), u, criterion);
    std::copy(un.begin(), un.end(), u);
    sum_utu_ += quadratic(Q3, tb_inv_.data(), u);
  }
  return 0;
}

int Laplace6::mode_search(char progress) {
  bool r_done = false, u_done = false;
  for (int pass = 1; pass <= max_mode_passes; ++pass) {
    if (pass > 1 && !quiet_) con_printf(f_.e, "%c", progress);
    long rc = 0, uc = 0;
    if (mode_pass(rc, uc) != 0) return 1;
    r_done = r_done || rc == 0;
    u_done = u_done || uc == 0;
    if (r_done && u_done) return 0;
  }
  return 1;
}

void Laplace6::posterior(long j, long k, UnitPosterior& p) const {
  const int G = G_, Q2 = Q2_, Q3 = Q3_;
  const long first = first_[sz(j)];
  const int n = static_cast<int>(first_[sz(j) + 1] - first);
  p.n = n;
  for (Vec* v : {&p.mu, &p.w, &p.d3, &p.d4, &p.d5, &p.d6, &p.d7, &p.v, &p.a}) v->assign(sz(n), 0.0);
  p.V.assign(sz(n) * sz(n), 0.0);
  p.A32.assign(sz(Q3) * sz(Q2), 0.0);
  p.Vr.assign(sz(Q2) * sz(Q2), 0.0);
  p.zwz.assign(sz(Q2) * sz(Q2), 0.0);
  p.xwz.assign(sz(G) * sz(Q2), 0.0);
  p.E = 0.0;
  Vec& z3wz2 = p.z3wz2;
  z3wz2.assign(sz(Q3) * sz(Q2), 0.0);
  for (int i = 0; i < n; ++i) {
    const long l = first + i;
    const double et = eta(l, j, k);
    const double mu = 1.0 / (1.0 + std::exp(-et)), w = mu * (1.0 - mu);
    p.mu[sz(i)] = mu;
    p.w[sz(i)] = w;
    p.d3[sz(i)] = w * (1.0 - 2.0 * mu);
    p.d4[sz(i)] = w * (1.0 - 6.0 * w);
    p.d5[sz(i)] = (1.0 - 12.0 * w) * p.d3[sz(i)];
    p.d6[sz(i)] = (1.0 - 12.0 * w) * p.d4[sz(i)] - 12.0 * p.d3[sz(i)] * p.d3[sz(i)];
    p.d7[sz(i)] = (1.0 - 12.0 * w) * p.d5[sz(i)] - 36.0 * p.d3[sz(i)] * p.d4[sz(i)];
    p.E += y(l) * et - (et > 0.0 ? et + std::log1p(std::exp(-et)) : std::log1p(std::exp(et)));
    add_outer(Q3, Q2, w, z3(l), z2(l), z3wz2.data());
    add_outer(Q2, Q2, w, z2(l), z2(l), p.zwz.data());
    add_outer(G, Q2, w, x(l), z2(l), p.xwz.data());
  }
  const double* ci = (cinv_.data() + sz(j) * sz(Q2) * sz(Q2));
  const double* vu = (f_.d_by_l3.data() + sz(k) * sz(Q3) * sz(Q3));
  mat_mul(Q3, Q2, Q2, z3wz2.data(), ci, p.A32.data());
  Vec& k32 = p.k32;
  k32.assign(sz(Q3) * sz(Q2), 0.0);
  mat_mul(Q3, Q3, Q2, vu, p.A32.data(), k32.data());
  std::copy_n(ci, sz(Q2) * sz(Q2), p.Vr.begin());
  mat_mul_at_b_add(Q2, Q3, Q2, p.A32.data(), k32.data(), p.Vr.data());
  // Per record: Vu z3, Vr z2, K32 z2.
  Vec &pz3 = p.pz3, &qz2 = p.qz2, &kz2 = p.kz2;
  pz3.assign(sz(n) * sz(Q3), 0.0);
  qz2.assign(sz(n) * sz(Q2), 0.0);
  kz2.assign(sz(n) * sz(Q3), 0.0);
  for (int i = 0; i < n; ++i) {
    mat_mul(Q3, Q3, 1, vu, z3(first + i), (pz3.data() + sz(i) * sz(Q3)));
    mat_mul(Q2, Q2, 1, p.Vr.data(), z2(first + i), (qz2.data() + sz(i) * sz(Q2)));
    mat_mul(Q3, Q2, 1, k32.data(), z2(first + i), (kz2.data() + sz(i) * sz(Q3)));
  }
  for (int i = 0; i < n; ++i) {
    for (int l = 0; l < n; ++l) {
      p.V[sz(i) * sz(n) + sz(l)] =
          dot(Q3, z3(first + i), (pz3.data() + sz(l) * sz(Q3))) + dot(Q2, z2(first + i), (qz2.data() + sz(l) * sz(Q2))) -
          dot(Q3, z3(first + l), (kz2.data() + sz(i) * sz(Q3))) - dot(Q3, z3(first + i), (kz2.data() + sz(l) * sz(Q3)));
    }
    p.v[sz(i)] = p.V[sz(i) * sz(n) + sz(i)];
  }
  p.t = p.t4 = p.t6 = 0.0;
  for (int i = 0; i < n; ++i) {
    double a = 0.0;
    for (int l = 0; l < n; ++l) a += p.V[sz(i) * sz(n) + sz(l)] * p.v[sz(l)] * p.d3[sz(l)];
    p.a[sz(i)] = a;
    const double v = p.v[sz(i)];
    const double fourth = p.d4[sz(i)] * v * v / 8.0 - 5.0 / 24.0 * v * p.d3[sz(i)] * a;
    const double sixth = p.d6[sz(i)] * v * v * v / 48.0;
    p.t4 += fourth;
    p.t6 += sixth;
    p.t += fourth + sixth;
  }
}

// `laplace6_likelihood`: the mode search at the current estimates, then the
// log-likelihood.  1 when a matrix could not be inverted, the modes did not
// settle or a correction left no positive factor.
int Laplace6::likelihood_at(double& value) {
  Fit& f = f_;
  if (!invert_taus()) return 1;
  if (mode_search('.') != 0) return 1;
  double E = 0.0, log_corrections = 0.0;
  UnitPosterior p;
  sum_fourth_ = sum_sixth_ = largest_correction_ = 0.0;
  for (long k = 0; k < f.K; ++k) {
    double t = 0.0;
    for (long j = l3_first_[sz(k)]; j < l3_first_[sz(k) + 1]; ++j) {
      posterior(j, k, p);
      t += p.t;
      E += p.E;
      sum_fourth_ += std::fabs(p.t4);
      sum_sixth_ += std::fabs(p.t6);
      largest_correction_ = std::max(largest_correction_, std::fabs(p.t));
    }
    if (!(1.0 - t > 0.0)) return 1;
    log_corrections += std::log(1.0 - t);
  }
  value = -0.5 * (static_cast<double>(f.J) * ld_tpi_ + static_cast<double>(f.K) * ld_tb_ + sum_ldc_ + sum_ldl_ -
                  2.0 * E + sum_rtr_ + sum_utu_ - 2.0 * log_corrections);
  return 0;
}

// The log-likelihood with the modes settled until no element changes by more than 1e-12 of
// itself (the iterations' search stops at the macro criterion): the function the final-point
// test differentiates.
int Laplace6::settled_likelihood(double& value) {
  const double criterion = f_.s.stop_macro;
  f_.s.stop_macro = 1e-12;
  const int status = likelihood_at(value);
  f_.s.stop_macro = criterion;
  return status;
}

// Parameter a of the scoring's order (Tau(pi), Tau(beta), gamma) moved by h; an element off a
// diagonal moves both its cells.
void Laplace6::move(int a, double h) {
  Fit& f = f_;
  const auto move_tau = [h](Vec& tau, int n, int index) {
    int r = 0;
    while (tri(r + 1, 0) <= index) ++r;
    const int c = index - tri(r, 0);
    tau[sz(r) * sz(n) + sz(c)] += h;
    if (r != c) tau[sz(c) * sz(n) + sz(r)] += h;
  };
  if (a < m2_) {
    move_tau(f.tau_pi, Q2_, a);
  } else if (a < m2_ + m3_) {
    move_tau(f.tau_beta, Q3_, a - m2_);
  } else {
    f.gamma[sz(a - m2_ - m3_)] += h;
  }
}

// The gradient of the settled log-likelihood in the scoring's order by central differences a
// thousandth of each parameter's standard error wide (from `hinv`); false where a likelihood
// cannot be had. The estimates are put back; the modes and the sums are those of the last
// evaluation.
bool Laplace6::likelihood_gradient(const Vec& hinv, Vec& gradient) {
  const Point start = point();
  gradient.assign(sz(T_), 0.0);
  bool ok = true;
  for (int a = 0; a < T_ && ok; ++a) {
    const double h = 0.001 * std::sqrt(std::fabs(hinv[sz(a) * sz(T_ + 1)]));
    double up = 0.0, down = 0.0;
    put_back(start);
    move(a, h);
    ok = h > 0.0 && settled_likelihood(up) == 0;
    put_back(start);
    move(a, -h);
    ok = ok && settled_likelihood(down) == 0 && std::isfinite(up) && std::isfinite(down);
    gradient[sz(a)] = (up - down) / (2.0 * h);
  }
  put_back(start);
  return ok;
}

// The negative Hessian of the settled log-likelihood in the scoring's order by second
// differences a hundredth of each parameter's standard error wide (from `hinv`); false where a
// likelihood cannot be had or it is not positive definite. The estimates are put back.
bool Laplace6::likelihood_curvature(const Vec& hinv, Vec& curvature) {
  const Point start = point();
  Vec h(sz(T_));
  for (int a = 0; a < T_; ++a) h[sz(a)] = 0.01 * std::sqrt(std::fabs(hinv[sz(a) * sz(T_ + 1)]));
  bool ok = true;
  // the likelihood at the point moved by sa h_a and sb h_b
  const auto at = [&](int a, double sa, int b, double sb) {
    put_back(start);
    if (a >= 0) move(a, sa * h[sz(a)]);
    if (b >= 0) move(b, sb * h[sz(b)]);
    double value = 0.0;
    ok = ok && settled_likelihood(value) == 0 && std::isfinite(value);
    return value;
  };
  curvature.assign(sz(T_) * sz(T_), 0.0);
  const double centre = at(-1, 0.0, -1, 0.0);
  Vec up(sz(T_)), down(sz(T_));
  for (int a = 0; a < T_ && ok; ++a) {
    up[sz(a)] = at(a, 1.0, -1, 0.0);
    down[sz(a)] = at(a, -1.0, -1, 0.0);
    curvature[sz(a) * sz(T_ + 1)] = -(up[sz(a)] - 2.0 * centre + down[sz(a)]) / (h[sz(a)] * h[sz(a)]);
  }
  // A pair from the moves of both up and of both down with the single moves already taken: the
  // same order of error as the four corners, at half their likelihoods.
  for (int a = 0; a < T_ && ok; ++a) {
    for (int b = 0; b < a && ok; ++b) {
      const double c = -(at(a, 1.0, b, 1.0) + at(a, -1.0, b, -1.0) - up[sz(a)] - down[sz(a)] - up[sz(b)] - down[sz(b)] +
                         2.0 * centre) /
                       (2.0 * h[sz(a)] * h[sz(b)]);
      curvature[sz(a) * sz(T_) + sz(b)] = curvature[sz(b) * sz(T_) + sz(a)] = c;
    }
  }
  at(-1, 0.0, -1, 0.0);
  Vec inverse(sz(T_) * sz(T_));
  return ok && positive_definite(T_, curvature.data(), inverse.data());
}

// D_n' vec(M) added into out (n x n M, D with m columns).
void add_projection(int n, int m, const Vec& d, const Vec& M, double scale, double* out) {
  for (int c = 0; c < m; ++c) {
    double v = 0.0;
    for (int r = 0; r < n * n; ++r) v += d[sz(r) * sz(m) + sz(c)] * M[sz(r)];
    out[c] += scale * v;
  }
}

void Laplace6::records_score() {
  info_.assign(sz(T_) * sz(T_), 0.0);
  score_.assign(sz(T_), 0.0);
  for (long i = 0; i < f_.N; ++i) {
    const double mu = 1.0 / (1.0 + std::exp(-dot(G_, x(i), f_.gamma.data())));
    add_outer(G_, G_, mu * (1.0 - mu), x(i), x(i), info_.data());
    for (int g = 0; g < G_; ++g) score_[sz(g)] += x(i)[g] * (y(i) - mu);
  }
}

Vec Laplace6::rough_inverse_information() const {
  Vec xwx(sz(G_) * sz(G_), 0.0), out(sz(T_) * sz(T_), 0.0), inverse(sz(G_) * sz(G_));
  for (long k = 0; k < f_.K; ++k)
    for (long j = l3_first_[sz(k)]; j < l3_first_[sz(k) + 1]; ++j)
      for (long i = first_[sz(j)]; i < first_[sz(j) + 1]; ++i) {
        const double mu = 1.0 / (1.0 + std::exp(-eta(i, j, k)));
        add_outer(G_, G_, mu * (1.0 - mu), x(i), x(i), xwx.data());
      }
  const bool inverted = invert(G_, xwx.data(), inverse.data()) == 0;
  for (int g = 0; g < G_; ++g) {
    const double v = inverted ? inverse[sz(g) * sz(G_ + 1)] : 0.0;
    out[sz(m2_ + m3_ + g) * sz(T_ + 1)] = v > 0.0 && std::isfinite(v) ? v : 1.0;
  }
  const auto taus = [&](bool pi, int n, int offset) {
    const Vec& tau = pi ? f_.tau_pi : f_.tau_beta;
    const double v = variance_scale(pi), units = static_cast<double>(pi ? f_.J : f_.K);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c) {
        const double a = std::fabs(tau[sz(r) * sz(n) + sz(r)]) + v, b = std::fabs(tau[sz(c) * sz(n) + sz(c)]) + v;
        const double se2 = a * b * 2.0 / std::max(units, 1.0);
        out[sz(offset + tri(r, c)) * sz(T_ + 1)] = se2 > 0.0 && std::isfinite(se2) ? se2 : 1.0;
      }
  };
  taus(true, Q2_, 0);
  taus(false, Q3_, m2_);
  return out;
}

// The score and the information (sums over the level-3 units of the unit
// scores and their outer products), and the reliabilities.
void Laplace6::score_pass() {
  if (records_) {
    records_score();
    return;
  }
  score_pass_outer_products();
  if (!curvature_steps_) return;
  // the scale of the differences: the inverse of the curvature taken last where it is at hand,
  // else rough standard errors
  Vec scale(sz(T_) * sz(T_)), gradient, curvature;
  bool usable = curvature_inverse_.size() == scale.size();
  for (int a = 0; a < T_ && usable; ++a) {
    const double v = curvature_inverse_[sz(a) * sz(T_ + 1)];
    usable = v > 0.0 && std::isfinite(v);
  }
  scale = usable ? curvature_inverse_ : rough_inverse_information();
  // settled likelihoods move the modes: the sums the results print are kept
  const Vec rel2 = rel2_, rel3 = rel3_;
  const long used2 = used2_, used3 = used3_;
  Vec inverse(sz(T_) * sz(T_));
  quiet_ = true;
  const bool taken = likelihood_gradient(scale, gradient) && likelihood_curvature(scale, curvature);
  quiet_ = false;
  if (taken && invert(T_, curvature.data(), inverse.data()) == 0) {
    score_ = gradient;
    info_ = curvature;
    curvature_inverse_ = inverse;
  } else {
    info_.assign(sz(T_) * sz(T_), 0.0);  // cannot be inverted: the step says so
    curvature_inverse_.clear();
  }
  rel2_ = rel2;
  rel3_ = rel3;
  used2_ = used2;
  used3_ = used3;
}

// The score and the information (sums over the level-3 units of the unit
// scores and their outer products), and the reliabilities.
void Laplace6::score_pass_outer_products() {
  Fit& f = f_;
  const int G = G_, Q2 = Q2_, Q3 = Q3_;
  info_.assign(sz(T_) * sz(T_), 0.0);
  score_.assign(sz(T_), 0.0);
  rel2_.assign(sz(Q2), 0.0);
  rel3_.assign(sz(Q3), 0.0);
  used2_ = f.J;
  used3_ = f.K;
  std::vector<UnitPosterior> post;
  Vec sc(sz(T_)), Ak(sz(G) * sz(Q3)), Lj(sz(G) * sz(Q2)), xt(sz(G)), tq(sz(Q3)), c(0), fi(0);
  Vec Sr(sz(Q2) * sz(Q2)), R2a(sz(Q2) * sz(Q2)), R2b(sz(Q2) * sz(Q2)), R3a(sz(Q3) * sz(Q3)), R3b(sz(Q3) * sz(Q3));
  Vec tmp2(sz(Q2) * sz(Q2)), tmp3(sz(Q3) * sz(Q3)), M2(sz(Q2) * sz(Q2)), M3(sz(Q3) * sz(Q3));
  Vec gr, gu(sz(Q3)), b(sz(Q3)), e(sz(Q2)), cov(sz(Q2)), h(sz(Q3)), hsum(sz(Q3)), inv2(sz(Q2) * sz(Q2)),
      inv3(sz(Q3) * sz(Q3));
  for (long k = 0; k < f.K; ++k) {
    const long j0 = l3_first_[sz(k)], j1 = l3_first_[sz(k) + 1];
    const int nk = static_cast<int>(j1 - j0);
    post.resize(sz(nk));
    double t = 0.0;
    for (long j = j0; j < j1; ++j) {
      posterior(j, k, post[sz(j - j0)]);
      t += post[sz(j - j0)].t;
    }
    const double s = 1.0 / (1.0 - t);
    const double* vu = (f.d_by_l3.data() + sz(k) * sz(Q3) * sz(Q3));
    const double* u = (f.u_by_l3.data() + sz(k) * sz(Q3));
    mat_mul(G, Q3, Q3, (mk_.data() + sz(k) * sz(G) * sz(Q3)), vu, Ak.data());
    // Residual sums of the level-2 units (gr_m) and of the level-3 unit (g_u).
    gr.assign(sz(nk) * sz(Q2), 0.0);
    std::fill(gu.begin(), gu.end(), 0.0);
    for (long j = j0; j < j1; ++j) {
      const UnitPosterior& p = post[sz(j - j0)];
      for (int i = 0; i < p.n; ++i) {
        const long l = first_[sz(j)] + i;
        const double res = y(l) - p.mu[sz(i)];
        for (int q = 0; q < Q2; ++q) gr[sz(j - j0) * sz(Q2) + sz(q)] += z2(l)[q] * res;
        for (int q = 0; q < Q3; ++q) gu[sz(q)] += z3(l)[q] * res;
      }
    }
    std::fill(sc.begin(), sc.end(), 0.0);
    for (Vec* v : {&Sr, &R2a, &R2b, &R3a, &R3b}) std::fill(v->begin(), v->end(), 0.0);
    Vec eps_a, eps_c;
    for (long j = j0; j < j1; ++j) {
      const UnitPosterior& p = post[sz(j - j0)];
      const int n = p.n;
      const double* ci = (cinv_.data() + sz(j) * sz(Q2) * sz(Q2));
      const double* r = (r_.data() + sz(j) * sz(Q2));
      add_outer(Q2, Q2, 1.0, r, r, Sr.data());
      mat_add(Q2, Q2, Sr.data(), p.Vr.data(), Sr.data());
      mat_mul(G, Q2, Q2, p.xwz.data(), ci, Lj.data());
      // c_i and f_i.
      c.assign(sz(n), 0.0);
      fi.assign(sz(n), 0.0);
      for (int i = 0; i < n; ++i) {
        double s4 = 0.0, s6 = 0.0, s3 = 0.0;
        for (int l = 0; l < n; ++l) {
          const double v2 = p.V[sz(i) * sz(n) + sz(l)] * p.V[sz(i) * sz(n) + sz(l)];
          s4 += v2 * p.v[sz(l)] * p.d4[sz(l)];
          s6 += v2 * p.v[sz(l)] * p.d6[sz(l)];
          s3 += v2 * p.d3[sz(l)] * p.a[sz(l)];
        }
        const double v = p.v[sz(i)], d3 = p.d3[sz(i)], a = p.a[sz(i)];
        c[sz(i)] = 5.0 / 12.0 * v * p.d4[sz(i)] * a + (s4 / 4.0 + s6 / 16.0) * d3 - 5.0 / 24.0 * a * a * d3 -
                   5.0 / 12.0 * d3 * s3 - v * v * p.d5[sz(i)] / 8.0 - v * v * v * p.d7[sz(i)] / 48.0;
        fi[sz(i)] = 5.0 / 12.0 * d3 * a - (p.d4[sz(i)] / 4.0 + v * p.d6[sz(i)] / 16.0) * v;
      }
      // Gamma part.
      double* sg = (sc.data() + sz(m2_ + m3_));
      std::fill(hsum.begin(), hsum.end(), 0.0);
      eps_a.assign(sz(nk) * sz(Q2), 0.0);
      eps_c.assign(sz(nk) * sz(Q2), 0.0);
      for (int i = 0; i < n; ++i) {
        const long l = first_[sz(j)] + i;
        const double alpha = p.v[sz(i)] * p.d3[sz(i)];
        // xt = x - L_j z2 - A_k (z3 - A32 z2).
        mat_mul(Q3, Q2, 1, p.A32.data(), z2(l), tq.data());
        for (int q = 0; q < Q3; ++q) tq[sz(q)] = z3(l)[q] - tq[sz(q)];
        for (int g = 0; g < G; ++g) {
          xt[sz(g)] = x(l)[g] - dot(Q2, (Lj.data() + sz(g) * sz(Q2)), z2(l)) - dot(Q3, (Ak.data() + sz(g) * sz(Q3)), tq.data());
          sg[g] += x(l)[g] * (y(l) - p.mu[sz(i)]) + (-0.5 * alpha + s * c[sz(i)]) * xt[sz(g)];
        }
        // h_i = Tb^-1 Vu (z3 - A32 z2); b_i = -Vu (z3 - A32 z2).
        mat_mul(Q3, Q3, 1, vu, tq.data(), b.data());
        mat_mul(Q3, Q3, 1, tb_inv_.data(), b.data(), h.data());
        add_outer(Q3, Q3, alpha, h.data(), gu.data(), R3a.data());
        add_outer(Q3, Q3, c[sz(i)], h.data(), gu.data(), R3b.data());
        add_outer(Q3, Q3, fi[sz(i)], h.data(), h.data(), R3b.data());
        for (int q = 0; q < Q3; ++q) hsum[sz(q)] += alpha * h[sz(q)];
        // e_mi = Tpi^-1 (A32_m' Vu (A32_j z2 - z3) + [m = j] C_j^-1 z2).
        for (long mm = j0; mm < j1; ++mm) {
          const UnitPosterior& pm = post[sz(mm - j0)];
          std::fill(cov.begin(), cov.end(), 0.0);
          for (int q = 0; q < Q2; ++q) {
            for (int q3 = 0; q3 < Q3; ++q3) cov[sz(q)] -= pm.A32[sz(q3) * sz(Q2) + sz(q)] * b[sz(q3)];
          }
          if (mm == j) mat_mul_add(Q2, Q2, 1, ci, z2(l), cov.data());
          mat_mul(Q2, Q2, 1, tpi_inv_.data(), cov.data(), e.data());
          add_outer(Q2, Q2, fi[sz(i)], e.data(), e.data(), R2b.data());
          for (int q = 0; q < Q2; ++q) {
            eps_a[sz(mm - j0) * sz(Q2) + sz(q)] += alpha * e[sz(q)];
            eps_c[sz(mm - j0) * sz(Q2) + sz(q)] += c[sz(i)] * e[sz(q)];
          }
        }
      }
      add_outer(Q3, Q3, 5.0 / 24.0, hsum.data(), hsum.data(), R3b.data());
      for (int mm = 0; mm < nk; ++mm) {
        const double* ea = (eps_a.data() + sz(mm) * sz(Q2));
        const double* g2 = (gr.data() + sz(mm) * sz(Q2));
        add_outer(Q2, Q2, 1.0, ea, g2, R2a.data());
        add_outer(Q2, Q2, 1.0, (eps_c.data() + sz(mm) * sz(Q2)), g2, R2b.data());
        add_outer(Q2, Q2, 5.0 / 24.0, ea, ea, R2b.data());
      }
      // Level-2 reliability of unit j.
      if (invert(Q2, p.zwz.data(), inv2.data()) == 0) {
        for (int q = 0; q < Q2; ++q) {
          const double tq2 = f.tau_pi[sz(q) * sz(Q2) + sz(q)];
          rel2_[sz(q)] += tq2 / (tq2 + inv2[sz(q) * sz(Q2) + sz(q)]);
        }
      } else {
        --used2_;
      }
    }
    // Tau(pi) part.
    Vec S = Sr;
    for (std::size_t i = 0; i < S.size(); ++i) S[i] -= nk * f.tau_pi[i];
    mat_mul(Q2, Q2, Q2, tpi_inv_.data(), S.data(), tmp2.data());
    mat_mul(Q2, Q2, Q2, tmp2.data(), tpi_inv_.data(), M2.data());
    add_projection(Q2, m2_, D2_, M2, 0.5, sc.data());
    for (std::size_t i = 0; i < M2.size(); ++i) M2[i] = -0.5 * R2a[i] + s * R2b[i];
    add_projection(Q2, m2_, D2_, M2, 1.0, sc.data());
    // Tau(beta) part.
    Vec S3(sz(Q3) * sz(Q3));
    for (int a = 0; a < Q3; ++a) {
      for (int bb = 0; bb < Q3; ++bb) {
        const std::size_t at = sz(a) * sz(Q3) + sz(bb);
        S3[at] = u[a] * u[bb] + vu[at] - f.tau_beta[at];
      }
    }
    mat_mul(Q3, Q3, Q3, tb_inv_.data(), S3.data(), tmp3.data());
    mat_mul(Q3, Q3, Q3, tmp3.data(), tb_inv_.data(), M3.data());
    add_projection(Q3, m3_, D3_, M3, 0.5, (sc.data() + sz(m2_)));
    for (std::size_t i = 0; i < M3.size(); ++i) M3[i] = -0.5 * R3a[i] + s * R3b[i];
    add_projection(Q3, m3_, D3_, M3, 1.0, (sc.data() + sz(m2_)));
    add_outer(T_, T_, 1.0, sc.data(), sc.data(), info_.data());
    for (int i = 0; i < T_; ++i) score_[sz(i)] += sc[sz(i)];
    // Level-3 reliability: Omega_k = Lambda_k - Tb^-1.
    Vec omega(sz(Q3) * sz(Q3));
    mat_sub(Q3, Q3, (lambda_.data() + sz(k) * sz(Q3) * sz(Q3)), tb_inv_.data(), omega.data());
    if (invert(Q3, omega.data(), inv3.data()) == 0 && check_covariance_matrix(1, Q3, omega.data(), nullptr, Q3) == 0) {
      for (int q = 0; q < Q3; ++q) {
        const double tb = f.tau_beta[sz(q) * sz(Q3) + sz(q)];
        rel3_[sz(q)] += tb / (tb + inv3[sz(q) * sz(Q3) + sz(q)]);
      }
    } else {
      --used3_;
    }
  }
}

void Laplace6::check_interrupt() {
  if (!iteration_interrupt_requested()) return;
  // an interrupt that no one can be asked about ends the run (the earlier report stays)
  if (!someone_to_ask(f_.e)) {
    take_default_answer(f_.e, "\nThe iterations were interrupted.", "the run ends here (the answer 1)");
    error_stop(f_.e);
  }
  if (ask_int(f_.e, 0, 1, "Enter 0 to stop iterating, 1 to exit now") == 1) error_stop(f_.e);
  f_.s.laplace_iterations = 0;
  stopped_from_keyboard = true;
  clear_interrupt_request();
  install_iteration_interrupt();
}

void Laplace6::results(int mode, const Vec& hinv, double likelihood) {
  Fit& f = f_;
  Engine& e = f.e;
  const int Q2 = Q2_, Q3 = Q3_, G = G_;
  if (mode != 2) {
    shown_mode_ = mode;
    shown_hinv_ = hinv;
    shown_likelihood_ = likelihood;
  }
  report_to_mark(f);
  // printed again after an accepted step: its iteration was counted after the heading
  rep_printf(e, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: Laplace Model\n(macro iteration %d)\n",
             mode == 2 && shown_mode_ == 0 ? iteration_ - 1 : iteration_);
  if (!warning_.empty()) rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", warning_.c_str());
  const auto se = [&](int i) { return std::sqrt(std::fabs(hinv[sz(i) * sz(T_) + sz(i)])); };
  Vec se_pi(sz(Q2) * sz(Q2)), se_beta(sz(Q3) * sz(Q3));
  for (int r = 0; r < Q2; ++r) {
    for (int c = 0; c <= r; ++c) se_pi[sz(r) * sz(Q2) + sz(c)] = se_pi[sz(c) * sz(Q2) + sz(r)] = se(tri(r, c));
  }
  for (int r = 0; r < Q3; ++r) {
    for (int c = 0; c <= r; ++c) {
      se_beta[sz(r) * sz(Q3) + sz(c)] = se_beta[sz(c) * sz(Q3) + sz(r)] = se(m2_ + tri(r, c));
    }
  }
  const int o = m2_ + m3_;
  f.gamma_cov.assign(sz(G) * sz(G), 0.0);
  for (int r = 0; r < G; ++r) {
    for (int c = 0; c < G; ++c) f.gamma_cov[sz(r) * sz(G) + sz(c)] = hinv[sz(o + r) * sz(T_) + sz(o + c)];
  }
  if (f.s.print_vc_files && !dropped_pi() && !dropped_beta()) {
    const int H = f.m.T;
    f.information_inverse.assign(sz(H) * sz(H), 0.0);
    for (int r = 0; r < o; ++r) {
      for (int c = 0; c < o; ++c) f.information_inverse[sz(r) * sz(H) + sz(c)] = hinv[sz(r) * sz(T_) + sz(c)];
    }
  }
  // a level held at 0: its Tau printed as it is, with the statement and no standard errors
  const auto held_at_zero = [&](const char* name, int n) {
    rep_printf(e,
               "\n%s is singular: the maximum lies on the boundary of the parameter space, where\n"
               "%s has rank 0 of %d (%s); the estimates are those of that\nmaximum.\n",
               name, name, n, n == 1 ? "its variance 0" : "its variances 0");
  };
  if (dropped_pi()) {
    print_tau_pi(f, f.Q, f.Q, f.tau_pi.data(), "Tau(pi)");
    held_at_zero("Tau(pi)", f.Q);
  } else {
    print_tau_pi(f, Q2, Q2, f.tau_pi.data(), "Tau(pi)");
    print_tau_pi(f, Q2, Q2, se_pi.data(), "Standard Errors of Tau");
    print_tau_correlations(f, Q2, f.tau_pi.data(), "Tau(pi)", 1);
  }
  if (dropped_pi()) {
  } else if (used2_ == 0) {
    rep_printf(e, "\n The Tau(pi) reliabilities cannot be computed\n");
  } else {
    Vec rel(rel2_);
    for (double& x : rel) x /= static_cast<double>(used2_);
    print_reliabilities(f, Q2, rel.data(), 1);
    if (used2_ < f.J) print_partial_units_note(e, "reliability estimates", used2_, f.J);
  }
  if (dropped_beta()) {
    print_tau_beta(f, f.P, f.P, f.tau_beta.data(), "Tau(beta)");
    held_at_zero("Tau(beta)", f.P);
  } else {
    print_tau_beta(f, Q3, Q3, f.tau_beta.data(), "Tau(beta)");
    print_tau_beta(f, Q3, Q3, se_beta.data(), "Standard Errors of Tau(beta)");
    print_tau_correlations(f, Q3, f.tau_beta.data(), "Tau(beta)", 2);
  }
  if (dropped_beta()) {
  } else if (used3_ == 0) {
    rep_printf(e, "\n The Tau(beta) reliabilities cannot be computed\n");
  } else {
    Vec rel(rel3_);
    for (double& x : rel) x /= static_cast<double>(used3_);
    print_reliabilities(f, Q3, rel.data(), 2);
    if (used3_ < f.K) print_partial_units_note(e, "reliability estimates", used3_, f.K);
  }
  if (mode == 0) {
    con_printf(e, "The likelihood at Laplace iteration %d is %lE\n", iteration_, likelihood);
    ++iteration_;
  }
  rep_printf(e, "\nThe likelihood at Laplace iteration %d is %lE\n\n", iteration_, likelihood);
  print_fixed_effects(f, G, fixed_mode::laplace, 1.0, f.gamma_cov.data(), f.gamma.data(), G);
  print_odds_ratios(f, G, fixed_mode::laplace, 1.0, f.gamma_cov.data(), f.gamma.data(), G);
}

double Laplace6::variance_scale(bool pi) const {
  const int n = pi ? Q2_ : Q3_;
  double sum = 0.0;
  for (long k = 0; k < f_.K; ++k)
    for (long j = l3_first_[sz(k)]; j < l3_first_[sz(k) + 1]; ++j)
      for (long i = first_[sz(j)]; i < first_[sz(j) + 1]; ++i) {
        const double et = eta(i, j, k), mu = 1.0 / (1.0 + std::exp(-et));
        double zz = 0.0;
        for (int q = 0; q < n; ++q) {
          const double z = pi ? z2(i)[q] : z3(i)[q];
          zz += z * z;
        }
        sum += mu * (1.0 - mu) * zz;
      }
  const double units = static_cast<double>(pi ? f_.J : f_.K) * n;
  return sum > 0.0 ? units / sum : 0.0;
}

std::string Laplace6::expansion_failure() {
  const Point start = point();
  double value = 0.0;
  const bool computed = settled_likelihood(value) == 0;
  put_back(start);
  if (!computed) return "";
  const double ratio = sum_fourth_ > 0.0 ? sum_sixth_ / sum_fourth_ : 0.0;
  if (!(ratio >= 0.5) && !(largest_correction_ >= 0.5)) return "";
  return format_text(
      "The sixth-order Laplace approximation does not hold at these estimates: its sixth-order terms are %.3g "
      "times its fourth-order ones over the level-2 units, and a level-2 unit's correction is %.3g of its "
      "first-order value (an expansion that holds has each order at most half the one before, and corrections "
      "small against 1), so its maximum is no estimate of the maximum of the likelihood",
      ratio, largest_correction_);
}

std::string Laplace6::final_point_failure(bool& stationary, double& largest_step) {
  Fit& f = f_;
  stationary = false;
  largest_step = 0.0;
  const Vec r = r_, u = f.u_by_l3, d = f.d_by_l3, cinv = cinv_, lambda = lambda_, mk = mk_, rel2 = rel2_, rel3 = rel3_;
  const Vec info = info_, score = score_, tpi_inv = tpi_inv_, tb_inv = tb_inv_;
  const double sums[] = {sum_ldc_, sum_ldl_, sum_rtr_, sum_utu_, ld_tpi_, ld_tb_};
  const long used2 = used2_, used3 = used3_;
  std::string message;
  if (invert_taus() && mode_search('>') == 0) {
    score_pass();
    // The test's order: the gammas, then Tau(pi) and Tau(beta); the scoring's: the Taus, then the gammas.
    // names without the blanks that pad them in the report's columns
    const auto trimmed = [](std::string name) {
      name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
      name.erase(name.find_last_not_of(' ') + 1);
      return name;
    };
    TrvFinalPoint p;
    p.gamma = f.gamma;
    for (int g = 0; g < G_; ++g) p.gamma_names.push_back(sz(g) < f.labels.fixed_rows.size() ? trimmed(f.labels.fixed_rows[sz(g)]) : "");
    // a level held at 0 has no parameters here
    if (!dropped_pi()) {
      p.tau = f.tau_pi;
      for (const std::string& name : f.labels.random_l1_coef_names) p.tau_names.push_back(trimmed(name));
    }
    if (!dropped_beta()) {
      p.tau2 = f.tau_beta;
      for (int i = 0; i < Q3_; ++i)
        p.tau2_names.push_back(trimmed(f.labels.random_l2_l1_names[sz(i)]) + "/" + trimmed(f.labels.random_l2_names[sz(i)]));
    }
    p.sigma2_estimated = false;
    p.deviance_digit = 1e-6;
    std::vector<int> order;
    for (int g = 0; g < G_; ++g) order.push_back(m2_ + m3_ + g);
    for (int i = 0; i < m2_ + m3_; ++i) order.push_back(i);
    // The scoring's score leaves out the terms that pair records of different level-2 units: the
    // gradient is the settled likelihood's by differences, the information the scoring's.
    Vec hinv(sz(T_) * sz(T_)), gradient;
    if (invert(T_, info_.data(), hinv.data()) != 0 || !likelihood_gradient(hinv, gradient)) gradient = score_;
    test_gradient_ = gradient;
    test_info_ = info_;
    p.gradient.assign(sz(T_), 0.0);
    p.information.assign(sz(T_) * sz(T_), 0.0);
    for (int i = 0; i < T_; ++i) {
      p.gradient[sz(i)] = gradient[sz(order[sz(i)])];
      for (int j = 0; j < T_; ++j) p.information[sz(i) * sz(T_) + sz(j)] = info_[sz(order[sz(i)]) * sz(T_) + sz(order[sz(j)])];
    }
    const engines::FinalPointVerdict verdict = test_trv_final_point(p);
    message = engines::final_point_message(verdict);
    stationary = verdict.failed == engines::FinalPointPart::stationary;
    largest_step = verdict.largest_step_se;
  }
  r_ = r;
  f.u_by_l3 = u;
  f.d_by_l3 = d;
  cinv_ = cinv;
  lambda_ = lambda;
  mk_ = mk;
  rel2_ = rel2;
  rel3_ = rel3;
  info_ = info;
  score_ = score;
  tpi_inv_ = tpi_inv;
  tb_inv_ = tb_inv;
  sum_ldc_ = sums[0];
  sum_ldl_ = sums[1];
  sum_rtr_ = sums[2];
  sum_utu_ = sums[3];
  ld_tpi_ = sums[4];
  ld_tb_ = sums[5];
  used2_ = used2;
  used3_ = used3;
  return message;
}

bool Laplace6::newton_step(double& likelihood) {
  Fit& f = f_;
  if (test_gradient_.empty()) return false;
  Vec hinv(sz(T_) * sz(T_)), delta(sz(T_));
  if (invert(T_, test_info_.data(), hinv.data()) != 0) return false;
  // the curvature of the likelihood itself where it can be had (made once): the scoring's
  // information differs from it, so that its steps only creep to the maximum
  if (curvature_.empty() && !likelihood_curvature(hinv, curvature_)) curvature_ = test_info_;
  Vec step_inverse(sz(T_) * sz(T_));
  if (invert(T_, curvature_.data(), step_inverse.data()) != 0) return false;
  mat_mul(T_, T_, 1, step_inverse.data(), test_gradient_.data(), delta.data());
  const Point start = point();
  const Vec &gamma0 = start.gamma, &pi0 = start.tau_pi, &beta0 = start.tau_beta;
  const auto restore = [&] { put_back(start); };
  double here = 0.0;
  if (settled_likelihood(here) != 0) {
    restore();
    return false;
  }
  for (int halving = 0; halving < 30; ++halving) {
    restore();
    for (int a = 0; a < T_; ++a) move(a, std::ldexp(delta[sz(a)], -halving));
    if (!admissible_tau(Q2_, f.tau_pi.data()) || !admissible_tau(Q3_, f.tau_beta.data())) continue;
    double value = 0.0;
    if (settled_likelihood(value) == 0 && std::isfinite(value) && value > here) {
      f.pql.gamma = gamma0;
      f.pql.tau_pi = pi0;
      f.pql.tau_beta = beta0;
      results(0, hinv, value);
      likelihood = value;
      return true;
    }
  }
  restore();
  return false;
}

int Laplace6::step(int mode, double& likelihood) {
  Fit& f = f_;
  const int Q2 = Q2_, Q3 = Q3_;
  if (!invert_taus()) return 1;
  if (mode_search('>') != 0) return 1;
  check_interrupt();
  score_pass();
  Vec H = info_, hinv(sz(T_) * sz(T_));
  if (mode == 1) {
    if (invert(T_, H.data(), hinv.data()) != 0) {
      con_printf(f.e, "Unable to invert H in Laplace\n");
      return 1;
    }
    results(1, hinv, likelihood);
    check_interrupt();
    return 0;
  }
  // A rejected trial leaves the estimates and the modes as the score found them.
  const Point start = point();
  const Vec &gamma0 = start.gamma, &pi0 = start.tau_pi, &beta0 = start.tau_beta;
  const auto restore = [&] { put_back(start); };
  f.pql.gamma = gamma0;
  f.pql.tau_pi = pi0;
  f.pql.tau_beta = beta0;
  const double ridge_at_start = ridge;
  bool with_ridge = ridge != -1.0;
  Vec delta(sz(T_));
  for (;;) {
    if (with_ridge) {
      double dmax = H[0];
      for (int i = 1; i < T_; ++i) dmax = std::max(dmax, H[sz(i) * sz(T_ + 1)]);
      if (ridge / dmax > 1e6 || ridge > 1e20) {
        restore();
        return 0;
      }
      for (int i = 0; i < T_; ++i) H[sz(i) * sz(T_ + 1)] += ridge;
    }
    with_ridge = true;
    if (invert(T_, H.data(), hinv.data()) != 0) {
      con_printf(f.e, "Unable to invert H in Laplace\n");
      return 1;
    }
    mat_mul(T_, T_, 1, hinv.data(), score_.data(), delta.data());
    bool accepted = false;
    for (int attempt = 0; attempt < max_tries && !accepted; ++attempt) {
      restore();
      for (int r = 0; r < Q2; ++r) {
        for (int c = 0; c <= r; ++c) {
          f.tau_pi[sz(r) * sz(Q2) + sz(c)] += delta[sz(tri(r, c))];
          if (r != c) f.tau_pi[sz(c) * sz(Q2) + sz(r)] += delta[sz(tri(r, c))];
        }
      }
      for (int r = 0; r < Q3; ++r) {
        for (int c = 0; c <= r; ++c) {
          f.tau_beta[sz(r) * sz(Q3) + sz(c)] += delta[sz(m2_ + tri(r, c))];
          if (r != c) f.tau_beta[sz(c) * sz(Q3) + sz(r)] += delta[sz(m2_ + tri(r, c))];
        }
      }
      for (int g = 0; g < G_; ++g) f.gamma[sz(g)] += delta[sz(m2_ + m3_ + g)];
      const bool pi_ok = admissible_tau(Q2, f.tau_pi.data());
      const bool beta_ok = admissible_tau(Q3, f.tau_beta.data());
      accepted = pi_ok && beta_ok;
      if (!pi_ok) {
        for (int i = 0; i < m2_; ++i) delta[sz(i)] *= 0.5;
      }
      if (!beta_ok) {
        for (int i = m2_; i < m2_ + m3_; ++i) delta[sz(i)] *= 0.5;
      }
    }
    if (!accepted) {
      restore();
      return 2;
    }
    // A trial at which the likelihood cannot be had (the modes do not
    // settle, a correction factor is not positive) is rejected as one whose
    // likelihood fell: the ridge shortens the step.
    double value = 0.0;
    const bool computed = likelihood_at(value) == 0 && std::isfinite(value);
    if (computed && (iteration_ <= 2 || value >= likelihood)) {
      if (ridge > 0.0 && ridge == ridge_at_start) {
        ridge *= 0.1;
        con_printf(f.e, "/");
      }
      results(0, hinv, value);
      likelihood = value;
      check_interrupt();
      return 0;
    }
    con_printf(f.e, "*");
    if (ridge < 0.0) ridge = 0.01;
    ridge *= 10.0;
    restore();
  }
}

}  // namespace

void duplication_matrix(int n, double* d, int ld) {
  const int m = n * (n + 1) / 2;
  for (int i = 0; i < n * n; ++i) std::fill(d + sz(i) * sz(ld), d + sz(i) * sz(ld) + sz(m), 0.0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      const int k = tri(r, c);
      d[sz(r * n + c) * sz(ld) + sz(k)] = 1.0;
      d[sz(c * n + r) * sz(ld) + sz(k)] = 1.0;
    }
  }
}

namespace {

// Whether the sixth-order likelihood rises from the boundary where a level's Tau is held at 0 (the
// stage's point, `dropped` its model) into the interior: for each such level, the likelihood of
// the model with that level's random effects at Tau = t I (t a millionth of their variance scale)
// above the stage's. The estimates are put back. The W_A_R_N_I_N_G text where it rises, else "".
std::string rises_from_boundary(Fit& f, Laplace6& dropped, bool drop_pi, bool drop_beta) {
  double at_boundary = 0.0;
  if (!dropped.likelihood_here(at_boundary)) return "";
  const Vec tau_pi = f.tau_pi, tau_beta = f.tau_beta, u = f.u_by_l3, d = f.d_by_l3;
  std::string rises;
  for (int level = 2; level <= 3; ++level) {
    const bool pi = level == 2;
    if (!(pi ? drop_pi : drop_beta)) continue;
    // the other dropped level stays without its random effects
    Laplace6 probe(f, drop_pi && !pi, drop_beta && pi);
    const int n = pi ? f.Q : f.P;
    const double t = 1e-6 * probe.variance_scale(pi);
    Vec& tau = pi ? f.tau_pi : f.tau_beta;
    tau.assign(sz(n) * sz(n), 0.0);
    for (int i = 0; i < n; ++i) tau[sz(i * n + i)] = t;
    double inside = 0.0;
    const bool computed = t > 0.0 && probe.likelihood_here(inside);
    f.tau_pi = tau_pi;
    f.tau_beta = tau_beta;
    f.u_by_l3 = u;
    f.d_by_l3 = d;
    if (computed && inside - at_boundary > 1e-12 * std::fabs(at_boundary)) {
      if (!rises.empty()) rises += " and ";
      rises += pi ? "Tau(pi)" : "Tau(beta)";
    }
  }
  if (rises.empty()) return "";
  return "The final point is not a solution (not stationary): the sixth-order likelihood rises from the boundary "
         "where the quasi-likelihood fit holds " +
         rises + " at 0 into the interior, where its maximum lies";
}

}  // namespace

void laplace6_stage(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  // The unit-specific estimates stay when the Laplace iterations fail.
  const Vec gamma = f.gamma, tau_pi = f.tau_pi, tau_beta = f.tau_beta, u = f.u_by_l3, cov = f.gamma_cov;
  const Vec information_inverse = f.information_inverse;
  // A quasi-likelihood maximum with a Tau held at 0 starts the stage without that level's random
  // effects; one held singular at a rank above 0 cannot start it.
  bool drop_pi = f.tau_pi_rank == 0, drop_beta = f.tau_beta_rank == 0;
  const bool singular = f.tau_pi_rank > 0 || f.tau_beta_rank > 0;
  f.pql.output_mark = report_position(f);
  con_printf(e, "\n");
  double likelihood = f.log_likelihood;
  int status = singular ? 1 : 0, calls = 0;
  if (singular) s.laplace_iterations = 0;
  bool converged = false;
  std::string failure;
  std::unique_ptr<Laplace6> stage;
  // A point the criterion stopped is tested; one short of stationarity iterates on while the
  // budget lasts: with the stage's own steps while they move (one whose ridge grew to its limit
  // found no point that raises the likelihood), then with the test's Newton steps, which go on
  // (also from a point that passes) while they would move a parameter by more than 1e-6 of its
  // standard error, so that they settle the printed digits.
  const auto iterate = [&](bool without_pi, bool without_beta) {
    stage = std::make_unique<Laplace6>(f, without_pi, without_beta);
    Laplace6& laplace = *stage;
    converged = false;
    failure.clear();
    bool moved = false, newton = false;
    for (;;) {
      for (; !newton;) {
        if (s.laplace_iterations-- < 1) break;
        ++calls;
        const double ridge = laplace.ridge;
        const int accepted = laplace.accepted();
        status = laplace.step(0, likelihood);
        moved = laplace.accepted() > accepted;
        if (status != 0) break;
        if (laplace.ridge > ridge) f.pql.gamma[0] = not_given;
        converged = macro_estimates_converged(f);
        if (converged) break;
      }
      failure.clear();
      if (status != 0 || !converged || laplace.accepted() == 0 || laplace.stopped_from_keyboard) break;
      bool stationary = false;
      double largest_step = 0.0;
      failure = laplace.final_point_failure(stationary, largest_step);
      // a point that passes settles its printed digits by the test's Newton steps
      if (!(failure.empty() ? largest_step > 1e-6 : stationary) || s.laplace_iterations < 1) break;
      if (moved && !newton && !failure.empty()) {
        converged = false;
        continue;
      }
      newton = true;
      --s.laplace_iterations;
      ++calls;
      if (!laplace.newton_step(likelihood)) break;
    }
    // A stage that accepted no step (the ridge grew to its limit at once) has no estimates of its own.
    if (status == 0 && calls > 0 && laplace.accepted() == 0) status = 2;
    // The standard errors are those of the final estimates: the steps printed the information of
    // the point they started from (damped where a ridge was added).
    if (status == 0 && calls > 0) {
      laplace.ridge = -1.0;
      status = laplace.step(1, likelihood);
    }
  };
  iterate(drop_pi, drop_beta);
  // Steps that leave the parameter space, where a Tau of order 1 is not held: its maximum may lie
  // where that variance is 0. The stage is made again from the quasi-likelihood estimates without
  // that level's random effects (both, then each), with the iterations left; it stands where it
  // reaches a point (whose likelihood must fall into the interior, below).
  if (status != 0 && !singular && !stage->stopped_from_keyboard) {
    std::vector<std::pair<bool, bool>> tries;
    const bool pi_one = f.Q == 1 && !drop_pi, beta_one = f.P == 1 && !drop_beta;
    if (pi_one && beta_one) tries.push_back({true, true});
    if (pi_one) tries.push_back({true, drop_beta});
    if (beta_one) tries.push_back({drop_pi, true});
    for (const auto& [without_pi, without_beta] : tries) {
      if (s.laplace_iterations < 1) break;
      stage->restore_sizes();
      f.gamma = gamma;
      f.tau_pi = without_pi ? Vec(tau_pi.size(), 0.0) : tau_pi;
      f.tau_beta = without_beta ? Vec(tau_beta.size(), 0.0) : tau_beta;
      f.u_by_l3 = u;
      f.pql.gamma = gamma;
      f.pql.tau_pi = f.tau_pi;
      f.pql.tau_beta = f.tau_beta;
      likelihood = f.log_likelihood;
      status = 0;
      calls = 0;
      iterate(without_pi, without_beta);
      if (status == 0 && converged) {
        drop_pi = without_pi;
        drop_beta = without_beta;
        break;
      }
    }
  }
  Laplace6& laplace = *stage;
  if (status != 0) {
    laplace.restore_sizes();
    f.gamma = gamma;
    f.tau_pi = tau_pi;
    f.tau_beta = tau_beta;
    f.u_by_l3 = u;
    f.gamma_cov = cov;
    f.information_inverse = information_inverse;
    report_to_mark(f);
    if (singular) {
      const std::string why = "\nThe quasi-likelihood maximum has " + boundary_statement(f) +
                              ", from which the Laplace iterations cannot start.";
      rep_printf(e, "%s", why.c_str());
      if (!e.report.is_console) con_printf(e, "%s", why.c_str());
    }
    const char* text =
        "\nFisher scoring is unable to compute a maximum likelihood estimate within\n"
        "the parameter space.  Unable to produce Laplace results.\n\n";
    rep_printf(e, "%s", text);
    if (!e.report.is_console) con_printf(e, "%s", text);
    f.pql.output_mark = report_position(f);
    ++e.run.failed_stages;  // the run ends with status 1 after its results
    return;
  }
  // No Laplace iteration (no budget, or stopped from the keyboard): nothing to report.
  if (calls == 0) return;
  // A point where the expansion cannot hold is no maximum of the likelihood, whatever its test says;
  // one with a level held at 0 is a maximum only where the likelihood falls from it into the
  // interior.
  const std::string expansion = laplace.expansion_failure();
  if (!expansion.empty()) failure = failure.empty() ? expansion : expansion + "\n W_A_R_N_I_N_G: " + failure;
  if (failure.empty() && converged && (drop_pi || drop_beta)) failure = rises_from_boundary(f, laplace, drop_pi, drop_beta);
  if (!failure.empty()) {
    laplace.print_again(failure);
    if (!e.report.is_console) con_printf(e, "\n%s\n", failure.c_str());  // after the progress marks
    ++e.run.failed_stages;  // the run ends with status 1 after its results
  }
  laplace.store_modes();
  print_deviance(f, likelihood, 2);
  // Estimates that the iteration budget cut short are said to be so.
  if (!converged && !laplace.stopped_from_keyboard) {
    const char* text =
        "\nWARNING: the Laplace iterations were stopped prior to convergence.\nYou may want to re-run the "
        "analysis with a higher number of Laplace iterations.\n";
    rep_printf(e, "%s", text);
    if (!e.report.is_console) con_printf(e, "%s", text);
    ++e.run.failed_stages;  // the run ends with status 1 after its results
  }
  f.pql.output_mark = report_position(f);
  f.pql.laplace_done = true;
  f.pql.unit_specific_gamma = f.gamma;  // the graph file's unit-specific vectors carry the Laplace estimates
  if (s.print_vc_files) {
    write_tau_vc_file(f, false, "tauvcl6.dat");
    write_gamma_vc_file(f, "gamvcl6.dat", f.gamma_cov);
  }
}

}  // namespace trv::trv3
