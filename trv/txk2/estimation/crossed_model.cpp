#include "crossed_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "base/distributions.h"
#include "base/byte_stream.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/final_point.h"
#include "shared/settle.h"
#include "estimation/least_squares.h"
#include "estimation/unit_pass.h"
#include "results/printed_results.h"
#include "results/result_files.h"

namespace trv::txk2 {

namespace {

constexpr double skipped_row = -1.0e300;

using Vec = std::vector<double>;

std::size_t z(long i) { return static_cast<std::size_t>(i); }

// A symmetric inverse (n x n, contiguous); false when sym_inverse_packed fails.
bool invert(int n, const double* a, double* inv, double* log_det = nullptr, bool* bad_pivot = nullptr) {
  thread_local Vec work;
  work.resize(z(std::max(n * (n + 1) / 2, 3)));
  if (sym_inverse_packed(n, a, inv, work.data(), n, n) != 0) return false;
  if (log_det != nullptr) *log_det = work[1];
  if (bad_pivot != nullptr) *bad_pivot = work[2] != 0.0;
  return true;
}

// The memory the run may still take: the smaller of the system's available
// memory and the room left under the address-space limit.
double available_memory() {
  double bytes = 0.0;
  if (std::FILE* in = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
      long kb = 0;
      if (std::sscanf(line, "MemAvailable: %ld kB", &kb) == 1) bytes = static_cast<double>(kb) * 1024.0;
    }
    std::fclose(in);
  }
  if (bytes <= 0.0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    bytes = pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 1.0e300;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    double used = 0.0;
    if (std::FILE* in = std::fopen("/proc/self/statm", "r")) {
      long pages = 0;
      if (std::fscanf(in, "%ld", &pages) == 1) used = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
      std::fclose(in);
    }
    bytes = std::min(bytes, std::max(0.0, static_cast<double>(limit.rlim_cur) - used));
  }
  return bytes;
}

// Passes both tests of a covariance matrix.
bool positive_definite(int n, const double* a) {
  Vec inv(z(n * n));
  if (!invert(n, a, inv.data())) return false;
  return check_covariance_matrix(1, n, a, nullptr, n) == 0;
}

// The diagonal elements of Tau(rows) and Tau(columns) (rows first) whose
// maximum lies at 0.  EM approaches such a boundary ever more slowly (each
// step shrinks with the square of the value), so an element that falls in each
// of the last plain EM steps at a rate near 1, towards a limit not much above
// 0, is tried at the boundary: the element at a tiny fraction of its value
// (a zero variance would leave Tau singular; EM keeps any positive value
// positive and can still leave it) and its covariances at 0.  The trial stands
// only when the likelihood does not fall and the EM step taken from it shows
// no rise inwards (`leaves`); the pinned element and its covariances then stay
// out of the extrapolation and the stopping test.  A pinned element whose EM
// step later shows a rise inwards is released.
struct BoundaryWatch {
  int r = 0, c = 0;
  std::vector<Vec> trail;  // per element, the values after the last plain EM steps, oldest first
  Vec pinned;              // the value an element was pinned at, 0 when it is free
  Vec refused;             // the value at which the last trial was taken back, 0 when none
  Vec release_to;          // for a pinned element whose EM step leaves the boundary, the value to try, else 0
                           // (-1 when no value tried did better)

  BoundaryWatch(int rows, int columns)
      : r(rows),
        c(columns),
        trail(z(rows + columns)),
        pinned(z(rows + columns), 0.0),
        refused(z(rows + columns), 0.0),
        release_to(z(rows + columns), 0.0) {}

  Vec& tau(int e, Vec& tr, Vec& tc) const { return e < r ? tr : tc; }
  int order(int e) const { return e < r ? r : c; }
  int index(int e) const { return e < r ? e : e - r; }
  double diagonal(int e, const Vec& tr, const Vec& tc) const {
    const int n = order(e), i = index(e);
    return (e < r ? tr : tc)[z(i * n + i)];
  }
  // Whether element (i, j) of the rows' (or columns') Tau is held at the boundary.
  bool held(bool columns, int i, int j) const {
    const int o = columns ? r : 0;
    return pinned[z(o + i)] != 0.0 || pinned[z(o + j)] != 0.0;
  }

  // After an iteration that stood: `plain` when it started from the values of
  // the iteration before (not extrapolated, not a boundary trial).
  void record(bool plain, const Vec& tr, const Vec& tc) {
    for (int e = 0; e < r + c; ++e) {
      Vec& v = trail[z(e)];
      const double value = diagonal(e, tr, tc);
      if (pinned[z(e)] != 0.0 && value > 10.0 * pinned[z(e)]) pinned[z(e)] = 0.0;
      if (!plain) v.clear();
      v.push_back(value);
      if (v.size() > 4) v.erase(v.begin());
    }
  }

  // The free element to try at the boundary, -1 when none.
  int candidate() const {
    for (int e = 0; e < r + c; ++e) {
      const Vec& v = trail[z(e)];
      if (pinned[z(e)] != 0.0 || v.size() < 4) continue;
      const double s1 = v[0] - v[1], s2 = v[1] - v[2], s3 = v[2] - v[3];
      if (!(s1 > 0.0 && s2 > 0.0 && s3 > 0.0 && s3 < s2)) continue;
      const double rate = s3 / s2;
      if (rate < 0.9) continue;
      const double limit = v[3] - s3 * rate / (1.0 - rate);
      if (limit > 0.75 * v[3] || !(v[3] > 1.0e-10)) continue;
      if (refused[z(e)] != 0.0 && v[3] > 0.5 * refused[z(e)]) continue;
      return e;
    }
    return -1;
  }

  // Whether the EM step `tr_new`, `tc_new` taken from element e pinned at `at`
  // (the Tau matrices `tr`, `tc`, over `units` rows or columns) shows a
  // likelihood that rises away from the boundary by more than `tolerance`.
  // With D the derivative of the likelihood in Tau, EM moves Tau by
  // (2 / units) Tau D Tau: the element by (2 / units) at^2 D_kk and its
  // covariances by (2 / units) at T D_k, T the rest of Tau.  Raising the
  // element by d and its covariances by x (x' T^-1 x <= d keeps Tau positive
  // definite) gains up to (units / 2) n' T^-1 n / (at - new_kk), n the new
  // covariances.
  bool leaves(int e, double at, const Vec& tr, const Vec& tc, const Vec& tr_new, const Vec& tc_new, double units,
              double tolerance) const {
    const double fall = at - diagonal(e, tr_new, tc_new);
    if (!(fall > 0.0)) return true;
    const int n = order(e), i = index(e), m = n - 1;
    if (m == 0) return false;
    const Vec& t = e < r ? tr : tc;
    const Vec& t_new = e < r ? tr_new : tc_new;
    Vec rest, moved;
    for (int a = 0; a < n; ++a) {
      if (a == i) continue;
      moved.push_back(t_new[z(a * n + i)]);
      for (int b = 0; b < n; ++b) {
        if (b != i) rest.push_back(t[z(a * n + b)]);
      }
    }
    Vec inv(z(m * m));
    if (!invert(m, rest.data(), inv.data())) return true;
    double q = 0.0;
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) q += moved[z(a)] * inv[z(a * m + b)] * moved[z(b)];
    }
    return 0.5 * units * q / fall > tolerance;
  }

  // Tau taken to other units: the values kept of its elements follow.
  void rescale(double factor) {
    for (Vec* v : {&pinned, &refused, &release_to}) {
      for (double& x : *v) {
        if (x > 0.0) x *= factor;
      }
    }
    for (Vec& v : trail) {
      for (double& x : v) x *= factor;
    }
  }

  // Sets element e to `at` and its covariances to 0.
  void place(int e, double at, Vec& tr, Vec& tc) const {
    Vec& t = tau(e, tr, tc);
    const int n = order(e), i = index(e);
    for (int k = 0; k < n; ++k) t[z(i * n + k)] = t[z(k * n + i)] = 0.0;
    t[z(i * n + i)] = at;
  }

  // Pins element e at a tiny fraction of its value; returns that value.
  double pin(int e, Vec& tr, Vec& tc) {
    const double value = diagonal(e, tr, tc), at = std::max(1.0e-8 * value, 1.0e-11);
    place(e, at, tr, tc);
    pinned[z(e)] = at;
    release_to[z(e)] = 0.0;
    refused[z(e)] = value;  // tried again only after a fall to half this value once released
    return at;
  }

  // After an EM step from `tr`, `tc` to `tr_new`, `tc_new` that stood: a pinned
  // element that the step moves away from the boundary (the model's other
  // parameters having moved since it was pinned, or the outcome of a new macro
  // iteration) is to be released, first back to the value it was pinned from.
  void check_pins(const Vec& tr, const Vec& tc, const Vec& tr_new, const Vec& tc_new, double rows, double columns,
                  double tolerance) {
    for (int e = 0; e < r + c; ++e) {
      if (pinned[z(e)] == 0.0 || release_to[z(e)] != 0.0) continue;
      if (leaves(e, diagonal(e, tr, tc), tr, tc, tr_new, tc_new, e < r ? rows : columns, tolerance)) {
        release_to[z(e)] = refused[z(e)];
      }
    }
  }

  // The pinned element to release, -1 when none.
  int release_candidate() const {
    for (int e = 0; e < r + c; ++e) {
      if (pinned[z(e)] != 0.0 && release_to[z(e)] > 0.0) return e;
    }
    return -1;
  }

  // A release that lowered the likelihood: the next try goes halfway to the
  // boundary (the likelihood rises from the boundary, so a close enough value
  // does better), down to a thousand times the pinned value.
  void release_refused(int e) {
    const double floor = 1.0e3 * pinned[z(e)];
    release_to[z(e)] = release_to[z(e)] > floor ? std::max(0.5 * release_to[z(e)], floor) : -1.0;
  }
};

// The lower triangles of Tau(rows) and Tau(columns) and, when it is estimated,
// sigma^2; elements held at the boundary count as 0.
Vec variance_parameters(int r, int c, const Vec& tr, const Vec& tc, double s2, bool with_sigma,
                        const BoundaryWatch& watch) {
  Vec v;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) v.push_back(watch.held(false, i, j) ? 0.0 : tr[z(i * r + j)]);
  }
  for (int i = 0; i < c; ++i) {
    for (int j = 0; j <= i; ++j) v.push_back(watch.held(true, i, j) ? 0.0 : tc[z(i * c + j)]);
  }
  if (with_sigma) v.push_back(s2);
  return v;
}

// The largest |step / previous step| over the parameters of three iterations
// (newest first) whose last step is above rounding; 1 when such a step does
// not shrink, 0 when none is left.
double slowest_step_ratio(const std::array<Vec, 3>& trail) {
  double slowest = 0.0;
  if (trail[2].size() != trail[0].size() || trail[1].size() != trail[0].size()) return 1.0;
  for (std::size_t i = 0; i < trail[0].size(); ++i) {
    const double step = trail[0][i] - trail[1][i], before = trail[1][i] - trail[2][i];
    if (std::fabs(step) <= 1e-9 * std::fabs(trail[0][i])) continue;
    const double ratio = std::fabs(step) < std::fabs(before) ? std::fabs(step / before) : 1.0;
    slowest = std::max(slowest, ratio);
  }
  return slowest;
}

double dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// y = A x (m x n) and y += / -= variants.
void mul_vec(int m, int n, const double* a, const double* x, double* y, double sign, bool add) {
  for (int i = 0; i < m; ++i) {
    const double v = dot(n, a + i * n, x);
    y[i] = add ? y[i] + sign * v : sign * v;
  }
}
// y = A'x (A m x n).
void mul_t_vec(int m, int n, const double* a, const double* x, double* y, double sign, bool add) {
  if (!add) std::fill(y, y + n, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) y[j] += sign * a[i * n + j] * x[i];
  }
}

// The iteration state of the EM of one pass.
struct EmStep {
  Vec tr_inv, tc_inv;      // sigma^2 Tau^-1
  Vec v;                   // V on the column pattern, then its factor
  Vec v_inverse;           // V^-1 on the column pattern
  Vec column_blocks;       // K x c x c: the diagonal blocks of V^-1
  Vec g0, g, cstar;
  double log_det_m = 0.0, log_det_v = 0.0, log_det_tr = 0.0, log_det_tc = 0.0;
  double s = 0.0, q = 0.0;
  Vec dr, vr, dc, vc;
  Vec bstar;
};

class CrossedEstimator {
 public:
  CrossedEstimator(Engine& e, RunSettings& s, CrossedFit& f) : e_(e), s_(s), f_(f) {}

  void run();

 private:
  void read_data();
  // The products of every row for the outcome `ys` (the outcome variable when
  // null) and the square roots of the working weights (none when null).
  void fold_all(const std::vector<Vec>* ys, const std::vector<Vec>* root_weights);
  void run_nonlinear();
  void update_working_variables(bool first_call, bool first_nonlinear);
  bool macro_converged() const;
  double macro_distance(std::string& failure);
  void arrange_columns();
  void place_blocks();
  bool analyse_joint(double bytes);
  double least_work_of_v() const;
  void place_joint();
  void solve_v(const Vec& factor, double* x) const;
  // Adds `scale` times the c x c matrix `block` to the K diagonal blocks of a matrix on the column pattern.
  void add_diagonal_blocks(Vec& values, const Vec& block, double scale) const {
    const int c = f_.c;
    for (long k = 0; k < f_.K; ++k) {
      for (int a = 0; a < c; ++a) {
        for (int b = 0; b <= a; ++b) values[f_.block_places[z((k * c + a) * c + b)]] += scale * block[z(a * c + b)];
      }
    }
  }
  void refuse_when_too_large(double bytes, double nonzeros);
  void fold_row(RowProducts& row, const Vec& x, const Vec& w, const Vec& zz, const Vec& y);
  void least_squares();
  void starting_values();
  void fix_up(int n, Vec& tau, const Vec& d, int mode, bool columns);
  void e_step(EmStep& st);
  bool gls(const EmStep& st);
  double likelihood(const EmStep& st) const;
  double likelihood_size(const EmStep& st) const;
  void iterate();
  // The point the fit reports: the variances of its last M-step, their GLS gammas and the
  // likelihood there (an iteration's own gammas and likelihood are those of the variances its
  // E-step started from).
  void evaluate_reported_point(EmStep& st);
  void print_results_block(int t, bool converged, bool numit_reached, bool keyboard, const std::string& failure);
  void final_statistics();
  // The expected information of Tau(rows), Tau(columns) (lower triangles) and sigma^2.
  bool fisher_information(Vec& info);
  bool fisher_standard_errors(Vec& se_r, Vec& se_c, double& se_s2);
  // The final-point test at the estimates: "" when the point passes. Unless DOFISHER:Y, by the
  // bound of the complete-data information first; else with the expected information when
  // `dense`, otherwise the derivative of the score by differences. A point that is not
  // stationary leaves the Newton step of the test in `newton`.
  struct NewtonStep {
    Vec delta;  // in the test's order: gammas, sigma^2 (when estimated), Tau(rows), Tau(columns)
    double likelihood = 0.0;  // at the point
  };
  // `settled`: the information is taken (never the bound) and the point as the shared test saw it
  // given there.
  // `made`: the E-step at the estimates, where one was made.
  std::string final_point_failure(bool dense, NewtonStep* newton, engines::FinalPoint* settled = nullptr,
                                  const EmStep* made = nullptr);
  // Settles a linear fit whose point passed its test. `st` is the last iteration's E-step, made at
  // Tau(rows) `tr`, Tau(columns) `tc`, sigma^2 `s2` and the gammas `gamma`; the estimates are
  // those of its M-step and GLS. Where the bound of that E-step shows its point within
  // trv::settled_distance_se standard errors, that point is the one reported; else one EM
  // iteration from where the rate extrapolates the last step to, and more while the bound
  // promises to get there sooner than the information would, each tested by its bound; and
  // otherwise engines::settle takes Newton steps of the information from the last E-step (chord
  // steps with the score alone). The fit is left at the settled point, `st` its E-step. "" when
  // settled, else why not.
  std::string settle_point(EmStep& st, Vec tr, Vec tc, double s2, Vec gamma, bool dense);
  // Takes the point of the E-step `st` (made at `tr`, `tc`, `s2` and `gamma`, its GLS done) as the
  // estimates, with its likelihood and random effects.
  void report_e_step_point(const EmStep& st, const Vec& tr, const Vec& tc, double s2, const Vec& gamma);
  // The score of Tau(rows), Tau(columns) (lower triangles) and sigma^2 at the estimates, by one
  // E-step (Fisher's identity); `st` keeps the E-step, `step` (when given) the EM step from the
  // estimates (Tau(rows), Tau(columns) whole, then sigma^2).
  void variance_score(EmStep& st, Vec& score, Vec* step = nullptr);
  // The same from an E-step `st` already made at the estimates.
  void score_of_e_step(const EmStep& st, Vec& score, Vec* step = nullptr) const;
  // The EM update of Tau(rows), Tau(columns) and sigma^2 from the E-step `st` at the estimates.
  void m_step(const EmStep& st, Vec& tr_next, Vec& tc_next, double& s_next) const;
  // `gamma_gradient` the gammas' gradient at the estimates (X'V^-1X / sigma^2 times their GLS
  // step); `cross` gets the information between each variance parameter (as `info`) and the
  // gammas (m x p), from the differences of that gradient.
  bool differenced_information(const Vec& score, const Vec& gamma_gradient, Vec& info, Vec& cross);
  // The gammas' gradient at the estimates and E-step `st`: X'V^-1X / sigma^2 times their GLS step
  // (the estimates, with their X'V^-1X, as they were); false where the GLS fails.
  bool gamma_gradient(const EmStep& st, Vec& gradient);
  // The complete-data information of the variance parameters at the estimates, laid out as
  // fisher_information, and the squared length of an EM step in its metric.
  void complete_information(Vec& info) const;
  double complete_length(const Vec& step) const;
  // The squared length of an iteration's step, variance parameters (as em_steps_) then gammas, in
  // the metric of I_c and of `gamma_information` (X'V^-1X / sigma^2, p x p).
  double iteration_length(const Vec& step, const Vec& gamma_information) const;
  // An upper estimate of the EM rate from the steps since the last jump and `last`, the step from
  // the estimates; -1 where the steps do not allow one.
  double em_rate(const Vec& last, const Vec& gamma_information) const;
  // Whether the point of the last E-step (Tau(rows) `tr`, Tau(columns) `tc`, sigma^2 `s2` and
  // the gammas `gamma` it was made with, `gamma_next` those of its GLS) passes the test by the
  // bound of passes_em_bound, with the score of that E-step: then so does the point its M-step
  // reaches, which the fit reports.
  // `rate` (when given) gets the rate of the EM steps (-1 where they give none); `known_rate`, where
  // not negative, is taken for it (a rate found before a jump, which the steps since cannot show).
  bool passes_at_last_e_step(const Vec& tr, const Vec& tc, double s2, const Vec& gamma, const Vec& gamma_next,
                             const engines::FinalPointThresholds& thresholds = {}, double* rate = nullptr,
                             double known_rate = -1.0);
  // The Newton step, halved while it leaves the parameter space or does not raise the
  // likelihood; false (the estimates as they were) when no such step is found.
  bool take_newton_step(const NewtonStep& newton);
  void row_tests(Vec& chi, long& used);
  void column_tests(Vec& chi, long& used);

  Engine& e_;
  RunSettings& s_;
  CrossedFit& f_;
  int kc_ = 0;
  Vec level1_means_;
  // Macro iterations of a nonlinear outcome.
  int macro_ = 0;
  bool first_pass_ = false;
  long report_position_ = -1;
  std::vector<Vec> observed_, trials_, working_z_, working_root_w_;
  Vec stored_gamma_, stored_tau_rows_, stored_tau_columns_;
  double stored_sigma_ = 1.0;
  // Settling the fixed point of the macro iterations: the squared lengths of the macro steps tested
  // in a row, whether the iterations go on to settle and how many they took.
  std::vector<double> macro_lengths_;
  bool settling_ = false;
  int settle_iterations_ = 0;
  long n0_ = 0;
  // Elements of Tau held at the boundary, kept from one macro iteration to the next.
  BoundaryWatch watch_{0, 0};
  Vec final_information_;  // the information of the final-point test, for its standard errors
  // The point of the last final-point test that passed with the information, and its likelihood.
  engines::FinalPoint tested_point_;
  double tested_likelihood_ = 0.0;
  bool has_tested_point_ = false;
  double last_ratio_ = -1.0;  // of the lengths of the last two EM steps, where passes_at_last_e_step gave a rate
  // The steps of the iterations since the last extrapolation, boundary trial or Newton step,
  // oldest first: the EM step of the variance parameters (see variance_score), then the GLS step
  // of the gammas.
  std::vector<Vec> em_steps_;
  bool keyboard_stop_ = false;
};

void CrossedEstimator::fold_row(RowProducts& row, const Vec& x, const Vec& w, const Vec& zz, const Vec& y) {
  const int p = f_.p, r = f_.r, c = f_.c, n = row.n;
  const bool cumulative = s_.deflection == 2;
  row.wtw.assign(z(r * r), 0.0);
  row.wtx.assign(z(r * p), 0.0);
  row.wty.assign(z(r), 0.0);
  mat_mul_at_b_add(r, n, r, w.data(), w.data(), row.wtw.data());
  mat_mul_at_b_add(r, n, p, w.data(), x.data(), row.wtx.data());
  mat_mul_at_b_add(r, n, 1, w.data(), y.data(), row.wty.data());
  mat_mul_at_b_add(p, n, p, x.data(), x.data(), f_.xtx.data());
  mat_mul_at_b_add(p, n, 1, x.data(), y.data(), f_.xty.data());
  const int t = static_cast<int>(row.touched.size());
  row.utw.assign(z(t * c * r), 0.0);
  // Suffix sums of W and X: the cells a column effect stays in force for.
  Vec wsum(z(r), 0.0), xsum(z(p), 0.0);
  for (int s = n - 1; s >= 0; --s) {
    if (cumulative) {
      for (int a = 0; a < r; ++a) wsum[z(a)] += w[z(s * r + a)];
      for (int a = 0; a < p; ++a) xsum[z(a)] += x[z(s * p + a)];
    } else {
      std::copy(w.begin() + s * r, w.begin() + (s + 1) * r, wsum.begin());
      std::copy(x.begin() + s * p, x.begin() + (s + 1) * p, xsum.begin());
    }
    const int k = row.columns[z(s)];
    const double* zs = zz.data() + s * c;
    mat_mul_add(c, 1, r, zs, wsum.data(), row.utw.data() + row.slot[z(s)] * c * r);
    mat_mul_add(c, 1, p, zs, xsum.data(), f_.utx.data() + static_cast<long>(k) * c * p);
    if (!f_.column_cells.empty()) ++f_.column_cells[z(k)];
  }
  const long tc = static_cast<long>(t) * c;
  accumulate_column_products(s_.deflection, c, n, zz.data(), y.data(), row.columns.data(), f_.uty.data(),
                             [&](int s, int a, int i, int b, double v) {
                               // Only the lower triangle is kept.
                               if (static_cast<long>(row.columns[z(s)]) * c + a < static_cast<long>(row.columns[z(i)]) * c + b) return;
                               // Independent effects meet only within a column's block.
                               const std::size_t at =
                                   cumulative ? row.places[z((row.slot[z(s)] * c + a) * tc + row.slot[z(i)] * c + b)]
                                              : f_.block_places[z((static_cast<long>(row.columns[z(s)]) * c + a) * c + b)];
                               f_.utu[at] += v;
                             });
  for (int i = 0; i < n; ++i) f_.yy += y[z(i)] * y[z(i)];
}

void CrossedEstimator::fold_all(const std::vector<Vec>* ys, const std::vector<Vec>* root_weights) {
  const int p = f_.p, r = f_.r, c = f_.c, n1 = s_.mdm.n1, nr = s_.mdm.nr, nc = s_.mdm.nc;
  std::fill(f_.xtx.begin(), f_.xtx.end(), 0.0);
  std::fill(f_.xty.begin(), f_.xty.end(), 0.0);
  std::fill(f_.utu.begin(), f_.utu.end(), 0.0);
  std::fill(f_.uty.begin(), f_.uty.end(), 0.0);
  std::fill(f_.utx.begin(), f_.utx.end(), 0.0);
  std::fill(f_.column_cells.begin(), f_.column_cells.end(), 0);
  f_.yy = 0.0;
  Vec x, w, zz, y;
  for (long j = 0; j < f_.J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    const int n = row.n;
    x.assign(z(n * p), 0.0);
    w.assign(z(n * r), 0.0);
    zz.assign(z(n * c), 0.0);
    y.assign(z(n), 0.0);
    const double* sw = root_weights != nullptr ? (*root_weights)[z(j)].data() : nullptr;
    build_cell_design(s_, n, row.cells.data(), n1, f_.row_data.data() + j * nr, f_.column_data.data(), nc,
                      row.columns.data(), sw, x.data(), w.data(), zz.data());
    for (int i = 0; i < n; ++i) {
      y[z(i)] = ys != nullptr ? (*ys)[z(j)][z(i)] : row.cells[z(i * n1 + s_.outcome - 1)];
      if (sw != nullptr) y[z(i)] *= sw[i];
    }
    fold_row(row, x, w, zz, y);
  }
}

void CrossedEstimator::read_data() {
  ByteReader& in = *e_.mdm_in;
  const CrossMdm& mdm = s_.mdm;
  const int n1 = mdm.n1, nr = mdm.nr, nc = mdm.nc;
  const int p = f_.p, c = f_.c;
  f_.J = mdm.rows;
  f_.K = mdm.columns;
  kc_ = static_cast<int>(f_.K) * c;
  f_.xtx.assign(z(p * p), 0.0);
  f_.xty.assign(z(p), 0.0);
  f_.uty.assign(z(kc_), 0.0);
  f_.utx.assign(z(static_cast<long>(kc_) * p), 0.0);
  f_.column_cells.assign(z(f_.K), 0);
  Vec l1_means(z(n1)), unused(z(nr + nc));
  try {
    for (double& m : l1_means) m = in.read_f64();
    level1_means_ = l1_means;
    for (double& m : unused) m = in.read_f64();
    const std::size_t id_size = mdm.numeric_ids ? 8 : name_field_size;
    f_.row_ids.resize(z(f_.J));
    for (std::string& id : f_.row_ids) id = in.read_bytes(id_size);
    f_.row_data.assign(z(f_.J * nr), 0.0);
    for (double& v : f_.row_data) v = in.read_f64();
    f_.column_ids.resize(z(f_.K));
    for (std::string& id : f_.column_ids) id = in.read_bytes(id_size);
    f_.column_data.assign(z(f_.K * nc), 0.0);
    for (double& v : f_.column_data) v = in.read_f64();
  } catch (const IoError&) {
    fatal_error(e_, 4, e_.run.mdm_name);
  }
  // Row and column variables centred on their means.
  for (int v = 1; v <= nr; ++v) {
    if (s_.row_centering.at(z(v)) == 0) continue;
    for (long j = 0; j < f_.J; ++j) f_.row_data[z(j * nr + v - 1)] -= unused[z(v - 1)];
  }
  for (int v = 1; v <= nc; ++v) {
    if (s_.column_centering.at(z(v)) == 0) continue;
    for (long k = 0; k < f_.K; ++k) f_.column_data[z(k * nc + v - 1)] -= unused[z(nr + v - 1)];
  }
  bool deletion = false;
  if (mdm.defers_deletion()) {
    for (int v = 1; v <= n1; ++v) deletion = deletion || s_.deletion_basis.at(z(v)) != 0;
  }
  f_.rows.assign(z(f_.J), RowProducts{});
  Vec cells, means(z(n1));
  f_.N = 0;
  try {
    for (long j = 0; j < f_.J; ++j) {
      RowProducts& row = f_.rows[z(j)];
      const std::int32_t n = in.read_i32();
      if (n < 0 || static_cast<std::uint64_t>(n) * (4 + 8 * static_cast<std::uint64_t>(n1)) > in.remaining()) {
        throw IoError(4, "row block");
      }
      row.columns.resize(z(n));
      for (std::int32_t& k : row.columns) {
        k = in.read_i32();
        if (k < 0 || k >= f_.K) throw IoError(4, "column index");
      }
      for (double& m : means) m = in.read_f64();
      cells.resize(z(static_cast<long>(n) * n1));
      for (double& v : cells) v = in.read_f64();
      int kept = n;
      if (deletion) {
        for (int i = n - 1; i >= 0; --i) {
          bool drop = false;
          for (int v = 1; v <= n1; ++v) {
            if (s_.deletion_basis.at(z(v)) != 0 && cells[z(i * n1 + v - 1)] == missing_value) drop = true;
          }
          if (!drop) continue;
          cells.erase(cells.begin() + i * n1, cells.begin() + (i + 1) * n1);
          row.columns.erase(row.columns.begin() + i);
          --kept;
        }
      }
      row.n = kept;
      center_within_cells(s_, kept, cells.data(), n1, row.columns.data());
      for (int v = 1; v <= n1; ++v) {
        if (s_.l1_centering.at(z(v)) != 2) continue;
        for (int i = 0; i < kept; ++i) cells[z(i * n1 + v - 1)] -= l1_means[z(v - 1)];
      }
      f_.N += kept;
      row.cells = cells;
    }
  } catch (const IoError&) {
    fatal_error(e_, 4, e_.run.mdm_name);
  }
  if (mdm.defers_deletion() && f_.N != n0_) {
    rep_printf(e_, "\nRun-time deletion has reduced the number of level-1 records to %ld\n\n", f_.N);
  }
  arrange_columns();
}

// The distinct columns of every row, the pattern of the column matrices and
// where each row's column pairs lie in it; a design whose matrices would not
// fit in memory is refused here, with the sizes it needs.
void CrossedEstimator::arrange_columns() {
  const int c = f_.c;
  double places = 0.0;
  std::vector<const std::vector<std::int32_t>*> lists;
  std::vector<int> slot_of(z(f_.K), -1);
  for (RowProducts& row : f_.rows) {
    row.touched.clear();
    row.slot.assign(z(row.n), 0);
    for (int i = 0; i < row.n; ++i) {
      int& at = slot_of[z(row.columns[z(i)])];
      if (at < 0) {
        at = static_cast<int>(row.touched.size());
        row.touched.push_back(row.columns[z(i)]);
      }
      row.slot[z(i)] = at;
    }
    for (std::int32_t k : row.touched) slot_of[z(k)] = -1;
    const double tc = static_cast<double>(row.touched.size()) * c;
    places += tc * tc * 8.0;
    lists.push_back(&row.touched);
  }
  const double q = static_cast<double>(f_.J * f_.r + kc_);
  const double fisher = s_.do_fisher != 0 ? 12.0 * q * q * 8.0 : 0.0;
  refuse_when_too_large(ColumnFactor::analysis_bytes(f_.K) + places + fisher, 0);
  f_.joint_used = false;
  f_.joint = ColumnFactor();
  if (s_.deflection != 2 && static_cast<long>(kc_) > 100 && analyse_joint(places + fisher) &&
      f_.joint.work() < 0.75 * least_work_of_v()) {
    // The rows and columns together take less work than any factor of V
    // could: V is never formed, and U'U of independent effects is block
    // diagonal.
    f_.pattern.analyse_blocks(f_.K, c);
    const double nonzeros = static_cast<double>(f_.pattern.nonzeros() + f_.joint.nonzeros());
    refuse_when_too_large(fisher + nonzeros * (4.0 * 8.0 + 28.0), nonzeros);
    place_blocks();
    f_.joint_used = true;
    place_joint();
    for (RowProducts& row : f_.rows) row.places.clear();
    return;
  }
  f_.pattern.analyse(f_.K, c, lists);
  const double nonzeros = static_cast<double>(f_.pattern.nonzeros());
  // U'U, V and its factor, the inverse on the pattern, the structure.
  refuse_when_too_large(places + fisher + nonzeros * (4.0 * 8.0 + 28.0), nonzeros);
  place_blocks();
  const bool joint_room = !f_.pattern.dense() && f_.J + f_.K <= 20000 &&
                          places + fisher + nonzeros * (4.0 * 8.0 + 28.0) + ColumnFactor::analysis_bytes(f_.J + f_.K) <=
                              available_memory();
  if (joint_room && f_.joint.order() == 0) analyse_joint(0.0);
  // The factor of V runs faster per operation (more of it lies in its dense
  // tail): the rows and columns together are taken only for a clear saving.
  if (joint_room && f_.joint.work() < 0.75 * f_.pattern.work() &&
      places * 2.0 + fisher + (nonzeros + static_cast<double>(f_.joint.nonzeros())) * (4.0 * 8.0 + 28.0) <=
          available_memory()) {
    f_.joint_used = true;
    place_joint();
  } else {
    f_.joint = ColumnFactor();
  }
  // Where each row's column pairs lie in V: for the factor of V, and for U'U
  // under cumulative deflection (independent effects meet only within a
  // column's block, found through `block_places`).
  if (f_.joint_used && s_.deflection != 2) {
    for (RowProducts& row : f_.rows) row.places.clear();
  } else {
    for (RowProducts& row : f_.rows) f_.pattern.positions(row.touched, row.places);
  }
}

// Where the diagonal blocks lie in the column pattern; U'U on it.
void CrossedEstimator::place_blocks() {
  const int c = f_.c;
  f_.block_places.resize(z(f_.K * c * c));
  for (long k = 0; k < f_.K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) f_.block_places[z((k * c + a) * c + b)] = f_.pattern.position(k * c + a, k * c + b);
    }
  }
  f_.utu = f_.pattern.zeros();
}

// The pattern of the rows and columns together (order Jr + Kc, rows first):
// a row joins its columns (and, under cumulative deflection, its columns one
// another).  Only tried while its search is cheap (it scans every node at
// every step) and fits in memory beside `bytes`; false when not tried.
bool CrossedEstimator::analyse_joint(double bytes) {
  const long J = f_.J, K = f_.K;
  if (J + K > 20000 || bytes + ColumnFactor::analysis_bytes(J + K) > available_memory()) return false;
  std::vector<int> sizes(z(J), f_.r);
  sizes.resize(z(J + K), f_.c);
  std::vector<std::vector<std::int32_t>> cliques;
  std::vector<std::pair<std::int32_t, std::int32_t>> edges;
  for (long j = 0; j < J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    std::vector<std::int32_t> nodes;
    for (std::int32_t k : row.touched) {
      nodes.push_back(static_cast<std::int32_t>(J + k));
      edges.emplace_back(static_cast<std::int32_t>(j), static_cast<std::int32_t>(J + k));
    }
    if (s_.deflection == 2) cliques.push_back(std::move(nodes));
  }
  f_.joint.analyse_graph(sizes, cliques, edges);
  return true;
}

// A lower bound of the work of any factor of V: the factor holds at least the
// elements of V's lower triangle (the diagonal blocks and the blocks of the
// pairs of columns that share a row), and the sum of its squared column
// lengths is at least the square of their sum over the order.
double CrossedEstimator::least_work_of_v() const {
  const long K = f_.K, words = (K + 63) / 64;
  const int c = f_.c;
  std::vector<std::uint64_t> meets(z(K * words), 0), mask(z(words), 0);
  for (const RowProducts& row : f_.rows) {
    for (std::int32_t k : row.touched) mask[z(k / 64)] |= std::uint64_t{1} << (k % 64);
    for (std::int32_t k : row.touched) {
      std::uint64_t* bits = meets.data() + k * words;
      for (long w = 0; w < words; ++w) bits[w] |= mask[z(w)];
    }
    for (std::int32_t k : row.touched) mask[z(k / 64)] = 0;
  }
  double pairs = 0.0;
  for (long k = 0; k < K; ++k) {
    const std::uint64_t* bits = meets.data() + k * words;
    long n = 0;
    for (long w = 0; w < words; ++w) n += std::popcount(bits[w]);
    if ((bits[k / 64] >> (k % 64)) & 1U) --n;
    pairs += static_cast<double>(n);
  }
  pairs /= 2.0;
  const double order = static_cast<double>(kc_);
  const double lower = static_cast<double>(K) * c * (c + 1) / 2.0 + pairs * c * c;
  return lower * lower / order;
}

// Where each row's blocks and the columns' diagonal blocks lie in the
// pattern of the rows and columns together, and U'U's elements in it.
void CrossedEstimator::place_joint() {
  const long J = f_.J, K = f_.K;
  const int r = f_.r, c = f_.c;
  const long base = J * r;
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    const long tc = static_cast<long>(row.touched.size()) * c;
    row.joint_places.resize(z(r * r + tc * r));
    for (int e = 0; e < r; ++e) {
      for (int g = 0; g < r; ++g) row.joint_places[z(e * r + g)] = f_.joint.position(j * r + e, j * r + g);
    }
    for (long a = 0; a < tc; ++a) {
      const long column = base + row.touched[z(a / c)] * c + a % c;
      for (int e = 0; e < r; ++e) row.joint_places[z(r * r + a * r + e)] = f_.joint.position(column, j * r + e);
    }
  }
  f_.joint_block_places.resize(z(K * c * c));
  for (long k = 0; k < K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) {
        f_.joint_block_places[z((k * c + a) * c + b)] = f_.joint.position(base + k * c + a, base + k * c + b);
      }
    }
  }
  f_.utu_joint.clear();
  f_.pattern.each([&](long a, long b, std::size_t at) {
    if (f_.joint.holds(base + a, base + b)) f_.utu_joint.emplace_back(at, f_.joint.position(base + a, base + b));
  });
}

// x = V^-1 x with the factor of the E-step (of V, or of the rows and columns together).
void CrossedEstimator::solve_v(const Vec& factor, double* x) const {
  if (!f_.joint_used) {
    f_.pattern.solve(factor, x);
    return;
  }
  const long base = f_.J * f_.r;
  Vec whole(z(base + kc_), 0.0);
  std::copy(x, x + kc_, whole.begin() + base);
  f_.joint.solve(factor, whole.data());
  std::copy(whole.begin() + base, whole.end(), x);
}

void CrossedEstimator::refuse_when_too_large(double bytes, double nonzeros) {
  const double available = available_memory();
  if (bytes <= available) return;
  const double mb = 1024.0 * 1024.0;
  std::string text = "The model of " + std::to_string(f_.J) + " rows and " + std::to_string(f_.K) +
                     " columns is too large for the memory available:\n";
  char line[200];
  if (nonzeros > 0.0) {
    std::snprintf(line, sizeof line, "its column matrices hold %.0f non-zero elements and need %.0f MB", nonzeros,
                  bytes / mb);
  } else {
    std::snprintf(line, sizeof line, "arranging its %ld columns needs %.0f MB", f_.K, bytes / mb);
  }
  text += line;
  std::snprintf(line, sizeof line, "%s, where %.0f MB are available.\n",
                s_.do_fisher != 0 ? " (with the standard errors of DOFISHER:)" : "", available / mb);
  text += line;
  rep_printf(e_, "%s", text.c_str());
  if (!e_.report.is_console) con_printf(e_, "%s", text.c_str());
  error_stop(e_);
}

void CrossedEstimator::least_squares() {
  const int p = f_.p;
  f_.a_inverse.assign(z(p * p), 0.0);
  if (check_covariance_matrix(1, p, f_.xtx.data(), nullptr, p) != 0 || !invert(p, f_.xtx.data(), f_.a_inverse.data())) {
    fatal_error(e_, 11);
  }
  f_.gamma.assign(z(p), 0.0);
  mul_vec(p, p, f_.a_inverse.data(), f_.xty.data(), f_.gamma.data(), 1.0, false);
}

// A console answer read as a real number; an empty line keeps `value`.
double ask_value(Engine& e, const std::string& prompt, double value) {
  for (int answer = 0; answer < max_answers; ++answer) {
    con_printf(e, "%s", prompt.c_str());
    std::string line;
    if (!read_console_line(e, line)) break;
    if (line.find_first_not_of(" \t") == std::string::npos) return value;
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    if (end != line.c_str()) return v;
  }
  no_proper_response(e);
}

// `fix_up_tau`: repairs a starting Tau by the mode (1 zero the covariances, 3
// automatic, 4 quit) or by the choice asked on the console (other modes).
void CrossedEstimator::fix_up(int n, Vec& tau, const Vec& d, int mode, bool columns) {
  const char* what = columns ? "delta\n" : "tau \n";
  const char* question =
      "Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               Enter 2.\n"
      "   Automatic fixup?                     Enter 3.\n   Quit?                                Enter 4.\n   Your choice = ";
  // the menu answer; without anyone to ask, the automatic fix-up
  const auto ask_choice = [&] {
    if (someone_to_ask(e_)) return static_cast<int>(ask_int(e_, 1, 4, question));
    const char* title = columns ? "Tau(columns)(0)" : "Tau(rows)(0)";
    take_default_answer(e_, format_text("\nThe starting %s is to be repaired.", title),
                        "the automatic fix-up is made (the answer 3)");
    return 3;
  };
  // a yes-or-no question; without anyone to ask, no
  const auto ask_change = [&](std::string_view text) {
    if (someone_to_ask(e_)) return ask_yes_no(e_, text, 0) != 0;
    take_default_answer(e_, text.substr(0, text.find_last_not_of(' ') + 1), "nothing is changed (the answer no)");
    return false;
  };
  int choice = mode;
  if (mode < 1 || mode > 4 || mode == 2) {
    if (!e_.report.is_console) con_printf(e_, "\n %s\n", columns ? "Tau(columns)(0)" : "Tau(rows)(0)");
    for (int i = 0; i < n; ++i) {
      const std::size_t entry = z(i) < s_.mdm.names[0].size() ? z(i) : 0;
      con_printf(e_, " %.9s ", s_.mdm.names[0][entry].data());
      for (int j = 0; j < n; ++j) con_printf(e_, "%12.5lf ", tau[z(i * n + j)]);
      con_printf(e_, "\n");
    }
    con_printf(e_, "\n");
    choice = ask_choice();
  }
  int failed_zeroing = 0;
  for (;;) {
    if (choice == 1) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          if (i != j) tau[z(i * n + j)] = 0.0;
        }
      }
      if (positive_definite(n, tau.data())) return;
      ++failed_zeroing;
      choice = ask_choice();
      continue;
    }
    if (choice == 2) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
          con_printf(e_, "The current value of Tau(%d,%d) is %lf\n", i, j, tau[z(i * n + j)]);
          const double v = ask_value(e_, format_text("Reset Tau(%d,%d) to (hit return to leave unchanged) ", i, j),
                                     tau[z(i * n + j)]);
          tau[z(i * n + j)] = tau[z(j * n + i)] = v;
        }
      }
      if (!positive_definite(n, tau.data())) {
        choice = ask_choice();
        continue;
      }
      if (ask_change("Do you want to change the gammas?")) {
        for (int g = 0; g < f_.p; ++g) {
          const std::string& label = s_.equation_labels.at(z(g));
          if (label.substr(0, 12).find_first_not_of(' ') != std::string::npos) con_printf(e_, " For %s\n", label.c_str());
          con_printf(e_, "The current value of %s is %lf\n", s_.gamma_labels.at(z(g)).c_str(), f_.gamma[z(g)]);
          f_.gamma[z(g)] = ask_value(e_, "Reset gamma to (hit return to leave unchanged) ", f_.gamma[z(g)]);
        }
      }
      con_printf(e_, "Sigma(0)_squared = %lf\n", f_.sigma_squared);
      if (ask_change("Would you like to change it? ")) {
        // An answer that is not a number keeps the value.
        con_printf(e_, "Enter new value for sigma ");
        std::string line;
        if (read_console_line(e_, line) && line.find_first_not_of(" \t") != std::string::npos) {
          char* end = nullptr;
          const double v = std::strtod(line.c_str(), &end);
          if (end != line.c_str()) {
            f_.sigma_squared = v;
            con_printf(e_, "New sigma(0)_squared = %lf\n", v);
          }
        }
      }
      return;
    }
    if (choice == 4) {
      rep_printf(e_, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
      error_stop(e_);
    }
    break;  // 3: automatic
  }
  if (failed_zeroing > 99) {
    rep_printf(e_, "Unable to generate a good %s", what);
    error_stop(e_);
  }
  if (mat_neg_diagonal(n, tau.data(), n) != 0) {
    for (int i = 0; i < n; ++i) {
      if (tau[z(i * n + i)] <= 0.0) tau[z(i * n + i)] = 0.2 * d[z(i * n + i)];
    }
  }
  for (int sweep = 0; sweep < 50 && mat_corr_out_of_range(n, tau.data(), n) != 0; ++sweep) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < i; ++j) {
        const double t = tau[z(i * n + j)];
        if (std::fabs(t) / std::sqrt(std::fabs(tau[z(i * n + i)] * tau[z(j * n + j)])) >= 1.0) {
          tau[z(i * n + j)] = tau[z(j * n + i)] = 0.7 * t;
        }
      }
    }
  }
  if (!positive_definite(n, tau.data())) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) tau[z(i * n + j)] = i == j ? 0.2 * d[z(i * n + i)] : 0.0;
    }
  }
  if (positive_definite(n, tau.data())) return;
  rep_printf(e_, "Unable to generate a good %s", what);
  error_stop(e_);
}

void CrossedEstimator::starting_values() {
  const int p = f_.p, r = f_.r, c = f_.c;
  const long J = f_.J, K = f_.K;
  const Vec& gamma = f_.gamma;
  long j_used = J;
  Vec sv(z(r * r), 0.0), sd(z(r * r), 0.0), q(z(p), 0.0), inv(z(r * r)), h(z(r));
  Vec u(z(kc_));
  // u_k = Z_k'y - Z_k'X gamma
  for (int i = 0; i < kc_; ++i) u[z(i)] = f_.uty[z(i)] - dot(p, f_.utx.data() + static_cast<long>(i) * p, gamma.data());
  double rss = f_.yy;
  f_.row_effects.assign(z(J * r), 0.0);
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    double* b = f_.row_effects.data() + j * r;
    double ratio = 0.0;
    if (check_covariance_matrix(1, r, row.wtw.data(), &ratio, r) != 0 || !invert(r, row.wtw.data(), inv.data())) {
      --j_used;
      b[0] = skipped_row;
      continue;
    }
    if (ratio / r > 1.0e6) con_printf(e_, ".");  // a near-singular row
    mat_add(r, r, sv.data(), inv.data(), sv.data());
    for (int a = 0; a < r; ++a) h[z(a)] = row.wty[z(a)] - dot(p, row.wtx.data() + a * p, gamma.data());
    mul_vec(r, r, inv.data(), h.data(), b, 1.0, false);
    mat_mul_a_bt_add(r, 1, r, b, b, sd.data());
    mul_t_vec(r, p, row.wtx.data(), b, q.data(), 1.0, true);
    Vec wb(z(r), 0.0);
    mul_vec(r, r, row.wtw.data(), b, wb.data(), 1.0, false);
    rss += dot(r, b, wb.data()) - 2.0 * dot(r, b, row.wty.data());
    for (std::size_t t = 0; t < row.touched.size(); ++t) {
      mul_vec(c, r, row.utw.data() + t * z(c * r), b, u.data() + row.touched[t] * c, -1.0, true);
    }
  }
  Vec xg(z(p), 0.0);
  mul_vec(p, p, f_.xtx.data(), gamma.data(), xg.data(), 1.0, false);
  rss += dot(p, gamma.data(), xg.data()) - 2.0 * dot(p, gamma.data(), f_.xty.data()) + 2.0 * dot(p, gamma.data(), q.data());
  long k_used = K;
  Vec svc(z(c * c), 0.0), sdc(z(c * c), 0.0), block(z(c * c)), cinv(z(c * c));
  Vec col(z(kc_), 0.0);
  for (long k = 0; k < K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b2 = 0; b2 < c; ++b2) block[z(a * c + b2)] = f_.utu[f_.block_places[z((k * c + a) * c + b2)]];
    }
    if (!invert(c, block.data(), cinv.data()) || check_covariance_matrix(1, c, block.data(), nullptr, c) != 0) {
      --k_used;
      continue;
    }
    mat_add(c, c, svc.data(), cinv.data(), svc.data());
    mul_vec(c, c, cinv.data(), u.data() + k * c, col.data() + k * c, 1.0, false);
    mat_mul_a_bt_add(c, 1, c, col.data() + k * c, col.data() + k * c, sdc.data());
  }
  Vec uc(z(kc_), 0.0);
  f_.pattern.multiply(f_.utu, col.data(), uc.data());
  Vec uxg(z(kc_), 0.0);
  mul_vec(kc_, p, f_.utx.data(), gamma.data(), uxg.data(), 1.0, false);
  rss += dot(kc_, col.data(), uc.data()) - 2.0 * dot(kc_, col.data(), f_.uty.data()) + 2.0 * dot(kc_, col.data(), uxg.data());
  for (long j = 0; j < J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    const double* b = f_.row_effects.data() + j * r;
    if (b[0] == skipped_row) continue;
    for (std::size_t t = 0; t < row.touched.size(); ++t) {
      Vec gb(z(c), 0.0);
      mul_vec(c, r, row.utw.data() + t * z(c * r), b, gb.data(), 1.0, false);
      rss += 2.0 * dot(c, col.data() + row.touched[t] * c, gb.data());
    }
  }
  f_.column_effects = col;
  double s2 = 0.0;
  if (s_.fixed_sigma2 != 0.0) {
    s2 = s_.fixed_sigma2;
  } else {
    if (j_used < 1 || f_.N < 1) fatal_error(e_, 13, "1");
    const long df = f_.N - r * j_used - c * K;
    if (df < 1) fatal_error(e_, 16);
    s2 = rss / static_cast<double>(df);
  }
  if (s2 <= 1e-8 && !s_.nonlinear_run) {
    stop_with_reason(e_, "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
  }
  f_.sigma_squared = s2;
  f_.tau_rows.assign(z(r * r), 0.0);
  Vec dbar(z(r * r));
  for (int i = 0; i < r * r; ++i) {
    dbar[z(i)] = sd[z(i)] / static_cast<double>(j_used);
    f_.tau_rows[z(i)] = dbar[z(i)] - s2 * sv[z(i)] / static_cast<double>(j_used);
  }
  UnitPassData sums;  // of the pass only the sum of squares of the outcome is read
  sums.total_ysq = f_.yy;
  const Vec sigma{s2};
  stop_unless_finite(e_, sums, "starting values", s_.outcome_name, {&sigma, &f_.gamma, &f_.tau_rows});
  rep_printf(e_, "\f For starting values, data from %ld level-1 and %ld level-2 records were used\n", f_.N, j_used);
  if (s_.full_output) {
    rep_printf(e_, "\n\n\n STARTING VALUES\n");
    print_rule(e_, 15);
    rep_printf(e_, " Sigma_squared(0) = %12.5lf\n\n", s2);
    if (s_.debug >= 1) {
      Vec vbar(z(r * r));
      for (int i = 0; i < r * r; ++i) vbar[z(i)] = s2 * sv[z(i)] / static_cast<double>(j_used);
      print_tau_matrix(e_, r, r, dbar.data(), "Dbar(0)", s_.row_effect_names, s_.row_effect_labels, r);
      print_tau_matrix(e_, r, r, vbar.data(), "Vbar(0)", s_.row_effect_names, s_.row_effect_labels, r);
    }
    print_tau_matrix(e_, r, r, f_.tau_rows.data(), "Tau(rows)(0)", s_.row_effect_names, s_.row_effect_labels, r);
  }
  if (s_.fix_tau == 5 || !positive_definite(r, f_.tau_rows.data())) {
    if (s_.fix_tau == 5) s_.fix_tau = 0;
    fix_up(r, f_.tau_rows, dbar, s_.fix_tau, false);
    if (s_.full_output) {
      print_tau_matrix(e_, r, r, f_.tau_rows.data(), "New Tau(rows)(0)", s_.row_effect_names, s_.row_effect_labels, r);
    }
  }
  if (k_used == 0) fatal_error(e_, 13, "column");
  f_.tau_columns.assign(z(c * c), 0.0);
  Vec dcbar(z(c * c));
  for (int i = 0; i < c * c; ++i) {
    dcbar[z(i)] = sdc[z(i)] / static_cast<double>(k_used);
    f_.tau_columns[z(i)] = dcbar[z(i)] - s2 * svc[z(i)] / static_cast<double>(k_used);
  }
  if (s_.full_output) {
    print_tau_matrix(e_, c, c, f_.tau_columns.data(), "Tau(columns)(0)", s_.column_effect_names, s_.column_effect_labels, c);
    rep_printf(e_, "\n\n");
  }
  if (s_.fix_delta == 5 || !positive_definite(c, f_.tau_columns.data())) {
    if (s_.fix_delta == 5) s_.fix_delta = 0;
    fix_up(c, f_.tau_columns, dcbar, s_.fix_delta, true);
    if (s_.full_output) {
      print_tau_matrix(e_, c, c, f_.tau_columns.data(), "New Tau(columns)(0)", s_.column_effect_names,
                       s_.column_effect_labels, c);
    }
  }
}

void CrossedEstimator::e_step(EmStep& st) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  const long J = f_.J, K = f_.K;
  st.tr_inv.assign(z(r * r), 0.0);
  st.tc_inv.assign(z(c * c), 0.0);
  if (!invert(r, f_.tau_rows.data(), st.tr_inv.data(), &st.log_det_tr)) fatal_error(e_, 12, "Tau(rows)");
  if (!invert(c, f_.tau_columns.data(), st.tc_inv.data(), &st.log_det_tc)) fatal_error(e_, 12, "Tau(columns)");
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
  for (int i = 0; i < kc_; ++i) st.g0[z(i)] = f_.uty[z(i)] - dot(p, f_.utx.data() + static_cast<long>(i) * p, f_.gamma.data());
  st.g = st.g0;
  st.s = static_cast<double>(kc_ + J * r) * s2 + f_.yy;
  st.q = f_.yy;
  st.log_det_m = 0.0;
  Vec m(z(r * r)), h(z(r)), bmat, bh, ct, gc, wb, vtt, vb;  // per-row scratch
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    mat_add(r, r, row.wtw.data(), st.tr_inv.data(), m.data());
    row.inverse.assign(z(r * r), 0.0);
    double log_det = 0.0;
    if (!invert(r, m.data(), row.inverse.data(), &log_det)) fatal_error(e_, 15);
    st.log_det_m += log_det;
    const int t = static_cast<int>(row.touched.size());
    bmat.resize(z(t * c * r));  // B = U_j'W_j C_j (the products below set every element)
    mat_mul(t * c, r, r, row.utw.data(), row.inverse.data(), bmat.data());
    for (int a = 0; a < r; ++a) h[z(a)] = dot(p, row.wtx.data() + a * p, f_.gamma.data()) - row.wty[z(a)];
    bh.resize(z(t * c));
    mul_vec(t * c, r, bmat.data(), h.data(), bh.data(), 1.0, false);
    for (int a = 0; a < t * c; ++a) st.g[z(row.touched[z(a / c)] * c + a % c)] += bh[z(a)];
    if (joint) {
      for (int a = 0; a < r; ++a) {
        for (int b = 0; b <= a; ++b) st.v[row.joint_places[z(a * r + b)]] = m[z(a * r + b)];
      }
      for (int a = 0; a < t * c * r; ++a) st.v[row.joint_places[z(r * r + a)]] = row.utw[z(a)];
      continue;
    }
    // V[T,T] -= B (U_j'W_j)', on the lower triangle (only its elements computed)
    for (int a = 0; a < t * c; ++a) {
      const long ga = row.touched[z(a / c)] * c + a % c;
      const double* ba = bmat.data() + static_cast<long>(a) * r;
      for (int b = 0; b < t * c; ++b) {
        const long gb = row.touched[z(b / c)] * c + b % c;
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
  st.cstar = st.g;
  solve_v(st.v, st.cstar.data());
  Vec uc(z(kc_), 0.0), uxg(z(kc_), 0.0);
  pattern.multiply(f_.utu, st.cstar.data(), uc.data());
  mul_vec(kc_, p, f_.utx.data(), f_.gamma.data(), uxg.data(), 1.0, false);
  st.s += dot(kc_, st.cstar.data(), uc.data()) - 2.0 * dot(kc_, st.cstar.data(), f_.uty.data()) +
          2.0 * dot(kc_, st.cstar.data(), uxg.data());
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
    ct.resize(z(t * c));
    for (int a = 0; a < t * c; ++a) ct[z(a)] = st.cstar[z(row.touched[z(a / c)] * c + a % c)];
    gc.resize(z(r));  // (U_j'W_j)' c*
    mul_t_vec(t * c, r, row.utw.data(), ct.data(), gc.data(), 1.0, false);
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
    bmat.resize(z(t * c * r));
    vtt.resize(z(t * c * t * c));
    vb.resize(z(t * c * r));
    mat_mul(t * c, r, r, row.utw.data(), row.inverse.data(), bmat.data());
    for (int a = 0; a < t * c * t * c; ++a) vtt[z(a)] = st.v_inverse[row.places[z(a)]];
    mat_mul(t * c, t * c, r, vtt.data(), bmat.data(), vb.data());
    row.posterior.assign(row.inverse.begin(), row.inverse.end());
    mat_mul_at_b_add(r, t * c, r, bmat.data(), vb.data(), row.posterior.data());
    mat_add(r, r, st.vr.data(), row.posterior.data(), st.vr.data());
  }
  Vec xg(z(p), 0.0);
  mul_vec(p, p, f_.xtx.data(), f_.gamma.data(), xg.data(), 1.0, false);
  const double gxxg = dot(p, f_.gamma.data(), xg.data()), gxy = dot(p, f_.gamma.data(), f_.xty.data());
  const double gq = dot(p, f_.gamma.data(), qv.data());
  st.s += gxxg - 2.0 * gxy + 2.0 * gq;
  st.q += gxxg - 2.0 * gxy + gq;
  Vec tv(z(r * r), 0.0);
  mat_mul(r, r, r, st.tr_inv.data(), st.vr.data(), tv.data());
  st.s -= s2 * mat_trace(r, tv.data(), r);
  Vec cv(z(c * c), 0.0);
  mat_mul(c, c, c, st.tc_inv.data(), st.vc.data(), cv.data());
  st.s -= s2 * mat_trace(c, cv.data(), c);
}

// Generalized least squares with the row inverses and V^-1 of the E-step.
bool CrossedEstimator::gls(const EmStep& st) {
  const int p = f_.p, r = f_.r, c = f_.c;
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
      const long gi = row.touched[z(i / c)] * c + i % c;
      for (int k = 0; k < p; ++k) fm[z(gi * p + k)] -= gx[z(i * p + k)];
      fv[z(gi)] -= gy[z(i)];
    }
  }
  Vec vf(z(static_cast<long>(kc_) * p), 0.0), vfv = fv, column(z(kc_));
  for (int k = 0; k < p; ++k) {
    for (int i = 0; i < kc_; ++i) column[z(i)] = fm[z(static_cast<long>(i) * p + k)];
    solve_v(st.v, column.data());
    for (int i = 0; i < kc_; ++i) vf[z(static_cast<long>(i) * p + k)] = column[z(i)];
  }
  mat_mul_at_b_sub(p, kc_, p, fm.data(), vf.data(), a.data());
  solve_v(st.v, vfv.data());
  mul_t_vec(kc_, p, fm.data(), vfv.data(), av.data(), -1.0, true);
  Vec inv(z(p * p));
  if (!invert(p, a.data(), inv.data()) || check_covariance_matrix(1, p, inv.data(), nullptr, p) != 0) return false;
  f_.a_inverse = inv;
  mul_vec(p, p, inv.data(), av.data(), f_.gamma.data(), 1.0, false);
  return true;
}

double CrossedEstimator::likelihood(const EmStep& st) const {
  const double l0 = -0.5 * static_cast<double>(f_.N) * log_two_pi;
  const double s2 = f_.sigma_squared;
  return l0 - 0.5 * (static_cast<double>(f_.J) * st.log_det_tr + static_cast<double>(f_.K) * st.log_det_tc +
                     static_cast<double>(f_.N - kc_ - f_.J * f_.r) * std::log(s2) + st.log_det_m + st.log_det_v +
                     st.q / s2);
}

// The size of the terms the likelihood is summed from: its rounding.
double CrossedEstimator::likelihood_size(const EmStep& st) const {
  const double s2 = f_.sigma_squared;
  return 0.5 * static_cast<double>(f_.N) * log_two_pi +
         0.5 * (static_cast<double>(f_.J) * std::fabs(st.log_det_tr) + static_cast<double>(f_.K) * std::fabs(st.log_det_tc) +
                std::fabs(static_cast<double>(f_.N - kc_ - f_.J * f_.r) * std::log(s2)) + std::fabs(st.log_det_m) +
                std::fabs(st.log_det_v) + (f_.yy + std::fabs(st.q)) / s2);
}

// Whether the variance parameters and the gammas stand still: each moved by
// less than a hundredth of its last printed digit in the last two steps, and
// either by less than 1e-10 of its value or by no less than half its step
// before (steps that no longer shrink are rounding).  `gamma_trail` holds the
// gammas of the last three iterations, newest first.
bool standing_still(const std::array<Vec, 3>& trail, const std::array<Vec, 3>& gamma_trail) {
  auto still = [](const std::array<Vec, 3>& v, double digit) {
    if (v[1].size() != v[0].size() || v[2].size() != v[0].size()) return false;
    for (std::size_t i = 0; i < v[0].size(); ++i) {
      const double step = std::fabs(v[0][i] - v[1][i]), before = std::fabs(v[1][i] - v[2][i]);
      if (!(step <= 0.01 * digit && before <= 0.01 * digit)) return false;
      if (!(step <= 1e-10 * std::fabs(v[0][i]) || step >= 0.5 * before)) return false;
    }
    return true;
  };
  return still(trail, 1e-5) && still(gamma_trail, 1e-6);
}

// Extrapolates both Tau matrices, leaving the elements held at the boundary;
// `ratio` in: the sigma^2 ratio, out: lambda.
int accelerate_tau(int r, int c, double& ratio, Vec& tr, const Vec& tr1, const Vec& tr2, Vec& tc, const Vec& tc1,
                   const Vec& tc2, const BoundaryWatch& watch) {
  double sum = ratio;
  int count = ratio != 0.0 ? 1 : 0;
  bool still = false;  // an element that did not move: no rate
  auto add = [&](int n, const Vec& t, const Vec& t1, const Vec& t2, bool columns) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        if (watch.held(columns, i, j)) continue;
        const double before = t1[z(i * n + j)] - t2[z(i * n + j)];
        if (before == 0.0) {
          still = true;
          continue;
        }
        sum += (t[z(i * n + j)] - t1[z(i * n + j)]) / before;
        ++count;
      }
    }
  };
  add(r, tr, tr1, tr2, false);
  add(c, tc, tc1, tc2, true);
  if (still) return 0;
  const double lambda = count > 0 ? sum / count : 0.0;
  ratio = lambda;
  // EM that crawls has a rate close to 1, where the extrapolation helps most;
  // a step that overshoots lowers the likelihood and is taken back.
  if (!(lambda > 0.01 && lambda <= 0.9999)) return 0;
  auto move = [&](int n, Vec& t, const Vec& t1, bool columns) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        if (watch.held(columns, i, j)) continue;
        t[z(i * n + j)] = t[z(j * n + i)] = (t[z(i * n + j)] - t1[z(i * n + j)]) / (1.0 - lambda) + t1[z(i * n + j)];
      }
    }
  };
  move(r, tr, tr1, false);
  move(c, tc, tc1, true);
  return 1;
}

void CrossedEstimator::print_results_block(int t, bool converged, bool numit_reached, bool keyboard,
                                           const std::string& failure) {
  const int r = f_.r, c = f_.c;
  if (s_.nonlinear_run) {
    if (report_position_ >= 0 && !e_.report.is_console) {
      std::fflush(e_.report.stream);
      std::fseek(e_.report.stream, report_position_, SEEK_SET);
    }
    if (first_pass_) {
      rep_printf(e_, "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n");
    } else {
      rep_printf(e_, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION: ", s_.family == 1 ? "IT" : "");
      rep_printf(e_, "Unit-Specific Model\n(macro iteration %d)\n", macro_);
    }
  } else if (converged) {
    if (!keyboard && numit_reached) {
      warn_stopped_prior_to_convergence(e_, false);
    } else if (!keyboard) {
      rep_printf(e_, "\nIterations stopped due to small change in likelihood function\n");
    } else if (!numit_reached) {
      rep_printf(e_, " Iterations terminated prematurely from the keyboard.\n");
    }
  }
  if (!s_.nonlinear_run) rep_printf(e_, "\f******* ITERATION %d *******\n\n", t);
  if (!failure.empty()) rep_printf(e_, " W_A_R_N_I_N_G: %s\n\n", failure.c_str());
  const bool fisher = s_.do_fisher != 0;
  Vec se_r(z(r * r), 0.0), se_c(z(c * c), 0.0);
  double se_s2 = 0.0;
  bool computable = true;
  if (fisher) computable = fisher_standard_errors(se_r, se_c, se_s2);
  if (s_.fixed_sigma2 == 0.0) {
    rep_printf(e_, " Sigma_squared = %12.5lf\n", f_.sigma_squared);
    if (fisher) {
      if (computable) {
        rep_printf(e_, "\n Standard Error of Sigma_squared = %12.5lf\n", se_s2);
      } else {
        rep_printf(e_, "\n Standard Error of Sigma_squared = Not computable\n");
      }
    }
  }
  for (int level = 0; level < 2; ++level) {
    const bool cols = level == 1;
    const int n = cols ? c : r;
    const Vec& tau = cols ? f_.tau_columns : f_.tau_rows;
    const char* title = cols ? "Tau(columns)" : "Tau(rows)";
    const EffectNames& names = cols ? s_.column_effect_names : s_.row_effect_names;
    const std::vector<std::string>& labels = cols ? s_.column_effect_labels : s_.row_effect_labels;
    print_tau_matrix(e_, n, n, tau.data(), title, names, labels, n);
    print_tau_correlations(e_, n, tau.data(), title, names, labels, n);
    if (!fisher) continue;
    const std::string se_title = std::string("Standard Errors of ") + title;
    if (computable) {
      print_tau_matrix(e_, n, n, (cols ? se_c : se_r).data(), se_title.c_str(), names, labels, n);
    } else {
      rep_printf(e_, "\n%s\n Not computable\n", se_title.c_str());
    }
  }
  final_information_.clear();
}

namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

namespace {

// The score of the lower triangle of a Tau (by rows) from its EM update `next` (Fisher's identity):
// units/2 Tau^-1 (next - Tau) Tau^-1, an off-diagonal element twice. False when Tau is singular.
bool tau_score(int n, long units, const Vec& tau, const Vec& next, Vec& score) {
  Vec inverse(z(n * n)), left(z(n * n), 0.0);
  if (!invert(n, tau.data(), inverse.data())) return false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) left[z(i * n + j)] += inverse[z(i * n + k)] * (next[z(k * n + j)] - tau[z(k * n + j)]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double g = 0.0;
      for (int k = 0; k < n; ++k) g += left[z(i * n + k)] * inverse[z(k * n + j)];
      score.push_back(0.5 * static_cast<double>(units) * g * (i == j ? 1.0 : 2.0));
    }
  }
  return true;
}

// The gammas' block of a final point of n parameters: information X'V^-1X / sigma^2 and the
// gradient that makes the GLS step from `gamma` to `gamma_next` the Newton step. Clears the rest.
void gamma_block(trv::TrvFinalPoint& point, int n, int p, const Vec& xinfo, double s2, const Vec& gamma,
                 const Vec& gamma_next) {
  point.gradient.assign(z(n), 0.0);
  point.information.assign(z(n * n), 0.0);
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) {
      point.information[z(i * n + j)] = xinfo[z(i * p + j)] / s2;
      point.gradient[z(i)] += xinfo[z(i * p + j)] / s2 * (gamma_next[z(j)] - gamma[z(j)]);
    }
  }
}

}  // namespace

void CrossedEstimator::m_step(const EmStep& st, Vec& tr_next, Vec& tc_next, double& s_next) const {
  const int r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  tr_next.assign(z(r * r), 0.0);
  tc_next.assign(z(c * c), 0.0);
  for (int i = 0; i < r * r; ++i) tr_next[z(i)] = (st.dr[z(i)] + s2 * st.vr[z(i)]) / static_cast<double>(f_.J);
  for (int i = 0; i < c * c; ++i) tc_next[z(i)] = (st.dc[z(i)] + s2 * st.vc[z(i)]) / static_cast<double>(f_.K);
  s_next = st.s / static_cast<double>(f_.N);
}

void CrossedEstimator::variance_score(EmStep& st, Vec& score, Vec* step) {
  e_step(st);
  score_of_e_step(st, score, step);
}

void CrossedEstimator::score_of_e_step(const EmStep& st, Vec& score, Vec* step) const {
  const int r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  Vec tr_next, tc_next;
  double s_next = 0.0;
  m_step(st, tr_next, tc_next, s_next);
  if (step != nullptr) {
    step->clear();
    for (int i = 0; i < r * r; ++i) step->push_back(tr_next[z(i)] - f_.tau_rows[z(i)]);
    for (int i = 0; i < c * c; ++i) step->push_back(tc_next[z(i)] - f_.tau_columns[z(i)]);
    step->push_back(s_.fixed_sigma2 == 0.0 ? s_next - s2 : 0.0);
  }
  score.clear();
  (void)tau_score(r, f_.J, f_.tau_rows, tr_next, score);
  (void)tau_score(c, f_.K, f_.tau_columns, tc_next, score);
  score.push_back(0.5 * static_cast<double>(f_.N) * (s_next - s2) / (s2 * s2));
}

// With the row and column effects as missing data, the complete data are J draws of N(0,
// Tau(rows)), K of N(0, Tau(columns)) and N residuals of N(0, sigma^2): the information of
// Tau is units/2 tr(Tau^-1 A Tau^-1 B) between the directions A and B, that of sigma^2 N/2 /
// sigma^4, and nothing between the three.
void CrossedEstimator::complete_information(Vec& info) const {
  const int r = f_.r, c = f_.c;
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + 1;
  info.assign(z(m * m), 0.0);
  int first = 0;
  const auto block = [&](int n, const Vec& tau, double units) {
    Vec s(z(n * n));
    (void)invert(n, tau.data(), s.data());
    std::vector<std::pair<int, int>> elements;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) elements.emplace_back(i, j);
    const int e = static_cast<int>(elements.size());
    for (int a = 0; a < e; ++a) {
      for (int b = 0; b < e; ++b) {
        // tr(S E_a S E_b) with E the symmetric unit directions of the two elements
        const auto [i, j] = elements[z(a)];
        const auto [k, l] = elements[z(b)];
        const int pa[2][2] = {{i, j}, {j, i}}, pb[2][2] = {{k, l}, {l, k}};
        double sum = 0.0;
        for (int u = 0; u < (i == j ? 1 : 2); ++u)
          for (int v = 0; v < (k == l ? 1 : 2); ++v) sum += s[z(pa[u][1] * n + pb[v][0])] * s[z(pb[v][1] * n + pa[u][0])];
        info[z((first + a) * m + first + b)] = 0.5 * units * sum;
      }
    }
    first += e;
  };
  block(r, f_.tau_rows, static_cast<double>(f_.J));
  block(c, f_.tau_columns, static_cast<double>(f_.K));
  const double s2 = f_.sigma_squared;
  info[z(m * m - 1)] = 0.5 * static_cast<double>(f_.N) / (s2 * s2);
}

double CrossedEstimator::complete_length(const Vec& step) const {
  const int r = f_.r, c = f_.c;
  double length = 0.0;
  const auto part = [&](int n, const Vec& tau, const double* d, double units) {
    Vec s(z(n * n)), sd(z(n * n));
    (void)invert(n, tau.data(), s.data());
    mat_mul(n, n, n, s.data(), d, sd.data());
    double trace = 0.0;  // tr((S D)^2)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) trace += sd[z(i * n + k)] * sd[z(k * n + i)];
    length += 0.5 * units * trace;
  };
  part(r, f_.tau_rows, step.data(), static_cast<double>(f_.J));
  part(c, f_.tau_columns, step.data() + r * r, static_cast<double>(f_.K));
  const double ds = step[z(r * r + c * c)] / f_.sigma_squared;
  return length + 0.5 * static_cast<double>(f_.N) * ds * ds;
}

// An iteration takes the variances' EM step from the E-step made with the gammas of the iteration
// before, and the gammas' GLS step at the variances of its E-step. Near the maximum, in the
// coordinates I_c^1/2 (variances) and I_g^1/2 (gammas, I_g = X'V^-1X / sigma^2), its Jacobian is
// [[1 - A, -K], [-K', 0]] with A = I_c^-1/2 I I_c^-1/2 (I the observed information of the
// variances with the gammas held) and K = I_c^-1/2 I_vg I_g^-1/2 (I_vg their cross information):
// symmetric, so the squared lengths of successive steps in that metric are a power iteration of
// it, whose ratios do not fall; its largest eigenvalue is at least that of its block 1 - A, the
// EM rate of the variances that passes_em_bound takes. The variances' lengths alone need not be
// a power iteration: where the gammas lag, they alternate.
double CrossedEstimator::iteration_length(const Vec& step, const Vec& gamma_information) const {
  const int p = f_.p, first = f_.r * f_.r + f_.c * f_.c + 1;
  double length = complete_length(step);
  if (step.size() != z(first + p)) return length;
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j)
      length += step[z(first + i)] * gamma_information[z(i * p + j)] * step[z(first + j)];
  return length;
}

double CrossedEstimator::em_rate(const Vec& last, const Vec& gamma_information) const {
  std::vector<double> lengths;
  for (const Vec& step : em_steps_) lengths.push_back(iteration_length(step, gamma_information));
  lengths.push_back(iteration_length(last, gamma_information));
  return trv::em_rate(lengths);
}

// Near the maximum the M-step shortens the step still to come in every direction (by its rate;
// the remaining step e becomes J e, and e' I e with I = I_c (1 - J) only falls), and the GLS of
// the gammas maximises in them: the Newton step and the promised rise at the reported point are no
// larger than at the point of the E-step before it, which the bound tests.
bool CrossedEstimator::passes_at_last_e_step(const Vec& tr, const Vec& tc, double s2, const Vec& gamma,
                                             const Vec& gamma_next, const engines::FinalPointThresholds& thresholds,
                                             double* rate_out, double known_rate) {
  const int p = f_.p, r = f_.r, c = f_.c;
  final_information_.clear();
  if (rate_out != nullptr) *rate_out = -1.0;
  if ((em_steps_.size() < 3 && known_rate < 0.0) || em_steps_.empty() || !(s2 > 0.0) ||
      !positive_definite(r, tr.data()) || !positive_definite(c, tc.data()))
    return false;
  Vec xinfo(z(p * p));
  if (!invert(p, f_.a_inverse.data(), xinfo.data())) return false;
  const Vec tr_now = f_.tau_rows, tc_now = f_.tau_columns;
  const double s_now = f_.sigma_squared;
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  Vec gamma_information = xinfo;
  for (double& v : gamma_information) v /= s2;
  std::vector<double> lengths;
  for (const Vec& step : em_steps_) lengths.push_back(iteration_length(step, gamma_information));
  const double rate = known_rate >= 0.0 ? known_rate : trv::em_rate(lengths);
  if (rate_out != nullptr) *rate_out = rate;
  if (rate_out != nullptr && lengths.size() >= 2 && lengths[lengths.size() - 2] > 0.0)
    last_ratio_ = std::sqrt(lengths.back() / lengths[lengths.size() - 2]);
  const Vec& d = em_steps_.back();
  Vec tr_next = tr, tc_next = tc, score;
  for (int i = 0; i < r * r; ++i) tr_next[z(i)] += d[z(i)];
  for (int i = 0; i < c * c; ++i) tc_next[z(i)] += d[z(r * r + i)];
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  trv::TrvFinalPoint point;
  point.gamma_names.assign(z(p), "");
  point.gamma = gamma;
  point.sigma2_estimated = sigma_estimated;
  point.sigma2 = s2;
  point.deviance_digit = 1e-6;
  bool passes = tau_score(r, f_.J, tr, tr_next, score) && tau_score(c, f_.K, tc, tc_next, score);
  if (passes) {
    // the test's order: gammas, sigma^2, Tau(rows), Tau(columns)
    const int mr = r * (r + 1) / 2, mc = c * (c + 1) / 2, m = mr + mc + 1;
    point.more_names.assign(z(mr + mc), "");
    point.more_values.assign(z(mr + mc), 0.0);
    point.more_psd = {{"Tau(rows)", r, tr}, {"Tau(columns)", c, tc}};
    const int n = trv::trv_parameter_count(point), first = p + (sigma_estimated ? 1 : 0);
    Vec complete;
    complete_information(complete);
    gamma_block(point, n, p, xinfo, s2, gamma, gamma_next);
    for (int a = 0; a < mr + mc; ++a) {
      point.gradient[z(first + a)] = score[z(a)];
      for (int b = 0; b < mr + mc; ++b) point.information[z((first + a) * n + first + b)] = complete[z(a * m + b)];
    }
    if (sigma_estimated) {
      point.gradient[z(p)] = 0.5 * static_cast<double>(f_.N) * d[z(r * r + c * c)] / (s2 * s2);
      point.information[z(p * n + p)] = complete[z(m * m - 1)];
    }
    passes = trv::passes_em_bound(point, rate, thresholds);
  }
  f_.tau_rows = tr_now;
  f_.tau_columns = tc_now;
  f_.sigma_squared = s_now;
  return passes;
}

// The observed information of Tau(rows), Tau(columns) and sigma^2, laid out as fisher_information
// lays out the expected one, as the negative derivative of their score (the gammas where they
// are): forward differences of a ten-thousandth of each parameter's scale (sqrt(Tau(a,a) Tau(b,b))
// for Tau(a,b)), one E-step each, taken backwards where forwards would leave the parameter space.
// The cost is that of as many iterations as there are variance parameters, for any design.
bool CrossedEstimator::gamma_gradient(const EmStep& st, Vec& gradient) {
  const int p = f_.p;
  const Vec gamma = f_.gamma, a_inverse = f_.a_inverse;
  Vec xinfo(z(p * p));
  const bool ok = gls(st) && invert(p, f_.a_inverse.data(), xinfo.data());
  gradient.assign(z(p), 0.0);
  for (int i = 0; i < p && ok; ++i)
    for (int j = 0; j < p; ++j) gradient[z(i)] += xinfo[z(i * p + j)] / f_.sigma_squared * (f_.gamma[z(j)] - gamma[z(j)]);
  f_.gamma = gamma;
  f_.a_inverse = a_inverse;
  return ok;
}

bool CrossedEstimator::differenced_information(const Vec& score, const Vec& gamma_gradient_here, Vec& info, Vec& cross) {
  const int r = f_.r, c = f_.c, p = f_.p;
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + 1, n = m + p;
  // the variance parameters' columns of the information of them and the gammas together
  Vec both_score = score, both(z(n * n), 0.0);
  both_score.insert(both_score.end(), gamma_gradient_here.begin(), gamma_gradient_here.end());
  const Vec tr = f_.tau_rows, tc = f_.tau_columns;
  const double s2 = f_.sigma_squared;
  info.assign(z(m * m), 0.0);
  EmStep st;
  bool ok = true;
  int a = 0;
  // Moves element (i, j) of one Tau, or sigma^2 (n = 0), by h; true when the point stays inside.
  const auto place = [&](Vec* tau, int n, int i, int j, double h) {
    f_.tau_rows = tr;
    f_.tau_columns = tc;
    f_.sigma_squared = s2;
    if (n == 0) {
      f_.sigma_squared = s2 + h;
      return f_.sigma_squared > 0.0;
    }
    (*tau)[z(i * n + j)] += h;
    if (i != j) (*tau)[z(j * n + i)] += h;
    return positive_definite(n, tau->data());
  };
  const auto differentiate = [&](Vec* tau, int n_tau, int i, int j, double scale) {
    ok = ok && difference_information_column(
                   n, a, scale, both_score, [&](double h) { return place(tau, n_tau, i, j, h); },
                   [&](Vec& moved) {
                     variance_score(st, moved);
                     Vec g;
                     if (!gamma_gradient(st, g)) g = gamma_gradient_here;
                     moved.insert(moved.end(), g.begin(), g.end());
                   },
                   both);
    ++a;
  };
  for (int i = 0; i < r && ok; ++i)
    for (int j = 0; j <= i && ok; ++j) differentiate(&f_.tau_rows, r, i, j, std::sqrt(tr[z(i * r + i)] * tr[z(j * r + j)]));
  for (int i = 0; i < c && ok; ++i)
    for (int j = 0; j <= i && ok; ++j) differentiate(&f_.tau_columns, c, i, j, std::sqrt(tc[z(i * c + i)] * tc[z(j * c + j)]));
  if (ok && s_.fixed_sigma2 == 0.0) {
    differentiate(nullptr, 0, 0, 0, s2);
  } else {
    info[z(m * m - 1)] = 1.0;  // sigma^2 given: not tested
  }
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  cross.assign(z(m * p), 0.0);
  for (int i = 0; i < a; ++i) {
    for (int j = 0; j < a; ++j) info[z(i * m + j)] = both[z(i * n + j)];
    for (int k = 0; k < p; ++k) cross[z(i * p + k)] = both[z((m + k) * n + i)];
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) info[z(i * m + j)] = info[z(j * m + i)] = 0.5 * (info[z(i * m + j)] + info[z(j * m + i)]);
  return ok;
}

// The final-point test of a linear fit (the family's adapter of the shared test). The score comes
// from one more EM step at the point, by Fisher's identity: in Tau it is
// J/2 Tau^-1 (Tau' - Tau) Tau^-1 (an off-diagonal element twice), in sigma^2
// N/2 (sigma^2' - sigma^2) / sigma^4, in the gammas X'V^-1X / sigma^2 times their GLS step. The
// information of the variance parameters is, with DOFISHER:Y, the expected one (kept for the
// standard errors); else first a bound: the score is g = I_c d with d the EM step and I_c the
// complete-data information (complete_information), so g' I_c^-1 g = d' I_c d, and the observed
// information is at least (1 - lambda) I_c (trv::passes_em_bound, lambda from the lengths of the
// EM steps, em_rate); a point whose bound is under the thresholds passes. Otherwise, or without
// an estimate of lambda below 0.99, the information is the expected one where the random effects
// are few (`dense`), else the score's derivative by differences. The rows' E-step values are put
// back, so the statistics printed later stay those of the last iteration. "" when the point
// passes; a singular Tau (no information) is left to the boundary watch.
std::string CrossedEstimator::final_point_failure(bool dense, NewtonStep* newton, engines::FinalPoint* settled,
                                                  const EmStep* made) {
  const bool settling = settled != nullptr;
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  final_information_.clear();
  has_tested_point_ = false;
  if (newton != nullptr) *newton = NewtonStep{};
  Vec info;
  if (dense && s_.do_fisher != 0 && !fisher_information(info)) return "";
  if (!positive_definite(r, f_.tau_rows.data()) || !positive_definite(c, f_.tau_columns.data())) return "";
  const int mr = r * (r + 1) / 2, mc = c * (c + 1) / 2, m = mr + mc + 1;
  const double s2 = f_.sigma_squared;
  std::vector<Vec> inverses, posteriors;
  inverses.reserve(f_.rows.size());
  posteriors.reserve(f_.rows.size());
  for (const RowProducts& row : f_.rows) {
    inverses.push_back(row.inverse);
    posteriors.push_back(row.posterior);
  }
  const Vec gamma = f_.gamma, a_inverse = f_.a_inverse;
  EmStep own;
  if (made == nullptr) e_step(own);
  const EmStep& st = made != nullptr ? *made : own;
  Vec score, step;
  score_of_e_step(st, score, &step);
  const double here = likelihood(st);
  const bool gls_ok = gls(st);
  const Vec gamma_next = f_.gamma;
  f_.gamma = gamma;
  f_.a_inverse = a_inverse;
  Vec xinfo(z(p * p));
  const bool estimable = gls_ok && invert(p, a_inverse.data(), xinfo.data());
  trv::TrvFinalPoint point;
  for (int k = 0; k < p; ++k) {
    const std::string label = z(k) < s_.gamma_labels.size() ? trimmed(s_.gamma_labels[z(k)]) : "";
    point.gamma_names.push_back(label.empty() ? "G" + std::to_string(k) : label);
  }
  point.gamma = gamma;
  point.sigma2_estimated = sigma_estimated;
  point.sigma2 = s2;
  const auto add_tau = [&](const char* title, int n, const Vec& tau, const std::vector<std::string>& labels) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const auto name = [&](int k) {
          const std::string label = z(k) < labels.size() ? trimmed(labels[z(k)]) : "";
          return label.empty() ? std::to_string(k + 1) : label;
        };
        point.more_names.push_back(std::string(title) + "(" + name(i) + "," + name(j) + ")");
        point.more_values.push_back(tau[z(i * n + j)]);
      }
    }
    point.more_psd.push_back({title, n, tau});
  };
  add_tau("Tau(rows)", r, f_.tau_rows, s_.row_effect_labels);
  add_tau("Tau(columns)", c, f_.tau_columns, s_.column_effect_labels);
  point.deviance_digit = 1e-6;
  const int n = trv::trv_parameter_count(point);
  // the test's order: gammas, sigma^2, Tau(rows), Tau(columns); the information's: the Taus, sigma^2
  std::vector<int> place(z(m), -1);
  const int first = p + (sigma_estimated ? 1 : 0);
  for (int k = 0; k < mr + mc; ++k) place[z(k)] = first + k;
  if (sigma_estimated) place[z(m - 1)] = p;
  const auto fill = [&](const Vec& variance_information) {
    gamma_block(point, n, p, xinfo, s2, gamma, gamma_next);
    for (int a = 0; a < m; ++a) {
      if (place[z(a)] < 0) continue;
      point.gradient[z(place[z(a)])] = score[z(a)];
      for (int b = 0; b < m; ++b) {
        if (place[z(b)] >= 0) point.information[z(place[z(a)] * n + place[z(b)])] = variance_information[z(a * m + b)];
      }
    }
  };
  bool bounded = false;
  if ((!dense || s_.do_fisher == 0) && estimable && !settling) {
    Vec gamma_information = xinfo;
    for (double& v : gamma_information) v /= s2;
    for (int k = 0; k < p; ++k) step.push_back(gamma_next[z(k)] - gamma[z(k)]);
    const double rate = em_rate(step, gamma_information);
    Vec complete;
    complete_information(complete);
    fill(complete);
    bounded = trv::passes_em_bound(point, rate);
  }
  Vec cross;  // between the variance parameters and the gammas, where differenced
  Vec gamma_gradient_here(z(p), 0.0);
  for (int i = 0; i < p && estimable; ++i)
    for (int j = 0; j < p; ++j) gamma_gradient_here[z(i)] += xinfo[z(i * p + j)] / s2 * (gamma_next[z(j)] - gamma[z(j)]);
  const bool information_ok =
      dense || !estimable || bounded || differenced_information(score, gamma_gradient_here, info, cross);
  for (std::size_t j = 0; j < f_.rows.size(); ++j) {
    f_.rows[j].inverse.swap(inverses[j]);
    f_.rows[j].posterior.swap(posteriors[j]);
  }
  if (!estimable) return "The final point is not a solution (not estimable): the information does not identify the gammas";
  if (bounded) return "";
  if (dense && s_.do_fisher == 0 && !fisher_information(info)) return "";
  if (!information_ok) return "";
  fill(info);
  for (int a = 0; a < m && !cross.empty(); ++a) {
    if (place[z(a)] < 0) continue;
    for (int k = 0; k < p; ++k)
      point.information[z(k * n + place[z(a)])] = point.information[z(place[z(a)] * n + k)] = cross[z(a * p + k)];
  }
  const engines::FinalPointVerdict verdict = trv::test_trv_final_point(point);
  if (settled != nullptr) {
    *settled = trv::trv_final_point(point);
    if (newton != nullptr) newton->likelihood = here;
  } else if (verdict.passed()) {
    tested_point_ = trv::trv_final_point(point);
    tested_likelihood_ = here;
    has_tested_point_ = true;
  }
  if (dense) final_information_ = std::move(info);
  Vec inverse(z(n * n));
  if (newton != nullptr && verdict.failed == engines::FinalPointPart::stationary &&
      invert(n, point.information.data(), inverse.data())) {
    newton->likelihood = here;
    newton->delta.assign(z(n), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) newton->delta[z(i)] += inverse[z(i * n + j)] * point.gradient[z(j)];
  }
  return engines::final_point_message(verdict);
}

void CrossedEstimator::report_e_step_point(const EmStep& st, const Vec& tr, const Vec& tc, double s2,
                                           const Vec& gamma) {
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  f_.gamma = gamma;
  f_.likelihood = likelihood(st);
  f_.row_effects = st.bstar;
  f_.column_effects = st.cstar;
  f_.v_inverse = st.column_blocks;
}

std::string CrossedEstimator::settle_point(EmStep& st, Vec tr, Vec tc, double s2, Vec gamma, bool dense) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  engines::FinalPointThresholds settled;
  settled.max_step_se = trv::settled_distance_se;
  // The bound of the last E-step: a point within the distance is reported as it is.
  double rate = -1.0;
  if (passes_at_last_e_step(tr, tc, s2, gamma, f_.gamma, settled, &rate)) {
    report_e_step_point(st, tr, tc, s2, f_.gamma);
    return "";
  }
  // One EM iteration from the estimates: true when the bound of its E-step (with `known_rate`
  // where not negative) shows that point settled, which then is the one reported; `inside` false
  // where its M-step leaves the parameter space (the estimates then those of the E-step).
  bool inside = true, iterated = false;
  double known_rate = -1.0;
  const auto em_iteration = [&]() {
    iterated = true;
    tr = f_.tau_rows;
    tc = f_.tau_columns;
    s2 = f_.sigma_squared;
    gamma = f_.gamma;
    e_step(st);
    Vec tr_next, tc_next;
    double s_next = 0.0;
    m_step(st, tr_next, tc_next, s_next);
    if (!sigma_estimated) s_next = s2;
    if (!gls(st)) {
      rep_printf(e_, "V11(GLS) is not positive-definite!\n");
      fatal_error(e_, 11);
    }
    if (em_steps_.size() >= 6) em_steps_.erase(em_steps_.begin());
    em_steps_.emplace_back();
    for (int i = 0; i < r * r; ++i) em_steps_.back().push_back(tr_next[z(i)] - tr[z(i)]);
    for (int i = 0; i < c * c; ++i) em_steps_.back().push_back(tc_next[z(i)] - tc[z(i)]);
    em_steps_.back().push_back(s_next - s2);
    for (int i = 0; i < p; ++i) em_steps_.back().push_back(f_.gamma[z(i)] - gamma[z(i)]);
    if (passes_at_last_e_step(tr, tc, s2, gamma, f_.gamma, settled, nullptr, known_rate)) {
      report_e_step_point(st, tr, tc, s2, f_.gamma);
      return true;
    }
    inside = s_next > 0.0 && positive_definite(r, tr_next.data()) && positive_definite(c, tc_next.data());
    if (!inside) {
      f_.gamma = gamma;  // the point of the E-step, whose GLS stands
    } else {
      f_.tau_rows = tr_next;
      f_.tau_columns = tc_next;
      f_.sigma_squared = s_next;
    }
    return false;
  };
  // With a rate known, and the ratio of the last two steps already close to it (the slowest
  // direction holds the steps), an EM iteration from the point it extrapolates the last step to
  // (that direction's part still to come, step x ratio / (1 - ratio)); the bound goes on with the
  // rate, which the steps after a jump cannot show.
  const double ratio = last_ratio_;
  if (rate >= 0.0 && rate < 0.99 && ratio >= 0.0 && ratio < 0.99 && rate - ratio <= 0.05 * (1.0 - ratio)) {
    const Vec& d = em_steps_.back();
    const double ahead = ratio / (1.0 - ratio);
    Vec tr_x = f_.tau_rows, tc_x = f_.tau_columns, gamma_x = f_.gamma;
    double s_x = f_.sigma_squared;
    for (int i = 0; i < r * r; ++i) tr_x[z(i)] += ahead * d[z(i)];
    for (int i = 0; i < c * c; ++i) tc_x[z(i)] += ahead * d[z(r * r + i)];
    s_x += ahead * d[z(r * r + c * c)];
    for (int i = 0; i < p; ++i) gamma_x[z(i)] += ahead * d[z(r * r + c * c + 1 + i)];
    if (s_x > 0.0 && positive_definite(r, tr_x.data()) && positive_definite(c, tc_x.data())) {
      f_.tau_rows = tr_x;
      f_.tau_columns = tc_x;
      f_.sigma_squared = s_x;
      f_.gamma = gamma_x;
      known_rate = rate;
      if (em_iteration()) return "";
    }
  }
  // More EM iterations while the bound promises to get there sooner than the information would
  // (an E-step for the score and one per variance parameter, each Newton step one more): the
  // iterations it needs come from the decade in which it passes, each shrinking it by the rate.
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + (sigma_estimated ? 1 : 0);
  int count = 0;  // EM iterations at most
  const double shrink = known_rate >= 0.0 ? known_rate : rate;
  if (inside && shrink >= 0.0 && shrink < 0.99) {
    engines::FinalPointThresholds wider = settled;
    for (int decades = 1; decades <= 3; ++decades) {
      wider.max_step_se *= 10.0;
      if (passes_at_last_e_step(tr, tc, s2, gamma, f_.gamma, wider, nullptr, known_rate)) {
        count = static_cast<int>(std::ceil(decades * std::log(10.0) / -std::log(std::max(shrink, 1.0e-3)))) + 1;
        break;
      }
    }
    if (count > m + 3) count = 0;
  }
  for (int k = 0; k < count && inside; ++k) {
    if (em_iteration()) return "";
  }
  // the settling starts from the last E-step, not its M-step, unless the test left its point
  if (!iterated && !has_tested_point_) iterated = true;
  if (iterated) {
    f_.tau_rows = tr;
    f_.tau_columns = tc;
    f_.sigma_squared = s2;
    f_.gamma = gamma;
  }
  // Newton steps of the information. `st` follows the values each move leaves.
  bool fresh = iterated;
  engines::SettleFit fit;
  if (!iterated && has_tested_point_) {
    fit.start = &tested_point_;
    fit.start_objective = tested_likelihood_;
  }
  fit.point = [&](engines::FinalPoint& point, double& objective, std::string& why) {
    NewtonStep newton;
    why = final_point_failure(dense, &newton, &point, fresh ? &st : nullptr);
    objective = newton.likelihood;
    return why.empty() && point.values.size() == point.gradient.size();
  };
  // the values in the test's order: gammas, sigma^2 (when estimated), Tau(rows), Tau(columns)
  fit.move = [&](const std::vector<double>& values, double& objective) {
    fresh = false;
    std::size_t at = 0;
    for (int k = 0; k < p; ++k) f_.gamma[z(k)] = values[at++];
    if (sigma_estimated) f_.sigma_squared = values[at++];
    const auto place = [&](int n, Vec& tau) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) tau[z(i * n + j)] = tau[z(j * n + i)] = values[at++];
    };
    place(r, f_.tau_rows);
    place(c, f_.tau_columns);
    if (!(f_.sigma_squared > 0.0) || !positive_definite(r, f_.tau_rows.data()) ||
        !positive_definite(c, f_.tau_columns.data()))
      return false;
    e_step(st);
    fresh = true;
    objective = likelihood(st);
    return true;
  };
  // the score of the move's E-step, the gammas' from their GLS step, in the test's order
  fit.gradient = [&](std::vector<double>& gradient, std::string& why) {
    if (!fresh) return false;
    Vec score;
    score_of_e_step(st, score);
    const Vec present = f_.gamma;
    Vec xinfo(z(p * p));
    if (!gls(st) || !invert(p, f_.a_inverse.data(), xinfo.data())) {
      f_.gamma = present;
      why = "the information does not identify the gammas";
      return false;
    }
    gradient.assign(z(p), 0.0);
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) gradient[z(i)] += xinfo[z(i * p + j)] / f_.sigma_squared * (f_.gamma[z(j)] - present[z(j)]);
    f_.gamma = present;
    if (sigma_estimated) gradient.push_back(score.back());
    gradient.insert(gradient.end(), score.begin(), score.end() - 1);
    return true;
  };
  const engines::SettleResult result = engines::settle(fit);
  has_tested_point_ = false;
  if (!fresh) e_step(st);
  // the covariance of the gammas that of the settled variances
  const Vec settled_gamma = f_.gamma;
  if (!gls(st)) {
    rep_printf(e_, "V11(GLS) is not positive-definite!\n");
    fatal_error(e_, 11);
  }
  report_e_step_point(st, f_.tau_rows, f_.tau_columns, f_.sigma_squared, settled_gamma);
  return result.settled ? "" : "The final point did not settle: " + result.reason;
}

bool CrossedEstimator::take_newton_step(const NewtonStep& newton) {
  const int p = f_.p, r = f_.r, c = f_.c;
  if (newton.delta.empty()) return false;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  const Vec gamma = f_.gamma, a_inverse = f_.a_inverse, tr = f_.tau_rows, tc = f_.tau_columns;
  const double s2 = f_.sigma_squared;
  std::vector<Vec> inverses, posteriors;
  for (const RowProducts& row : f_.rows) {
    inverses.push_back(row.inverse);
    posteriors.push_back(row.posterior);
  }
  EmStep st;
  for (int halving = 0; halving < 30; ++halving) {
    const double part = std::ldexp(1.0, -halving);
    int at = 0;
    for (int k = 0; k < p; ++k) f_.gamma[z(k)] = gamma[z(k)] + part * newton.delta[z(at++)];
    f_.sigma_squared = sigma_estimated ? s2 + part * newton.delta[z(at++)] : s2;
    const auto shift = [&](int n, Vec& tau, const Vec& from) {
      tau = from;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          tau[z(i * n + j)] += part * newton.delta[z(at)];
          if (i != j) tau[z(j * n + i)] += part * newton.delta[z(at)];
          ++at;
        }
    };
    shift(r, f_.tau_rows, tr);
    shift(c, f_.tau_columns, tc);
    if (!(f_.sigma_squared > 0.0) || !positive_definite(r, f_.tau_rows.data()) ||
        !positive_definite(c, f_.tau_columns.data()))
      continue;
    e_step(st);
    if (likelihood(st) > newton.likelihood) return true;
  }
  f_.gamma = gamma;
  f_.a_inverse = a_inverse;
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  for (std::size_t j = 0; j < f_.rows.size(); ++j) {
    f_.rows[j].inverse.swap(inverses[j]);
    f_.rows[j].posterior.swap(posteriors[j]);
  }
  return false;
}

// Expected information of Tau(rows), Tau(columns) and sigma^2 through
// the mixed-model equations of order Jr + Kc: with Z = [W U], G the random
// effects' covariance and C = (Z'Z + sigma^2 G^-1)^-1, Sigma^-1 Z = Z C G^-1.
bool CrossedEstimator::fisher_information(Vec& info) {
  const int r = f_.r, c = f_.c;
  const long J = f_.J, K = f_.K;
  const long q = J * r + kc_;
  const double s2 = f_.sigma_squared;
  Vec zz(z(q * q), 0.0), ginv(z(q * q), 0.0);
  Vec tr_inv(z(r * r)), tc_inv(z(c * c));
  if (!invert(r, f_.tau_rows.data(), tr_inv.data()) || !invert(c, f_.tau_columns.data(), tc_inv.data())) return false;
  for (long j = 0; j < J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    for (int a = 0; a < r; ++a) {
      for (int b = 0; b < r; ++b) {
        zz[z((j * r + a) * q + j * r + b)] = row.wtw[z(a * r + b)];
        ginv[z((j * r + a) * q + j * r + b)] = tr_inv[z(a * r + b)];
      }
    }
    for (std::size_t t = 0; t < row.touched.size(); ++t) {
      for (int a = 0; a < c; ++a) {
        const long col = J * r + row.touched[t] * c + a;
        for (int b = 0; b < r; ++b) {
          const double v = row.utw[t * z(c * r) + z(a * r + b)];
          zz[z(col * q + j * r + b)] = v;
          zz[z((j * r + b) * q + col)] = v;
        }
      }
    }
  }
  for (long a = 0; a < kc_; ++a) {
    for (long b = 0; b <= a; ++b) {
      if (!f_.pattern.holds(a, b)) continue;
      zz[z((J * r + a) * q + J * r + b)] = zz[z((J * r + b) * q + J * r + a)] = f_.utu[f_.pattern.position(a, b)];
    }
  }
  for (long k = 0; k < K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) ginv[z((J * r + k * c + a) * q + J * r + k * c + b)] = tc_inv[z(a * c + b)];
    }
  }
  const int qi = static_cast<int>(q);
  Vec cm(z(q * q)), cinv(z(q * q));
  for (std::size_t i = 0; i < cm.size(); ++i) cm[i] = zz[i] + s2 * ginv[i];
  if (!invert(qi, cm.data(), cinv.data())) return false;
  // Z'Z and G^-1 are sparse (G^-1 block diagonal): their products are taken by their nonzero
  // elements, and of Z'Sigma^-2 Z only the diagonal blocks the derivatives reach.
  const auto nonzeros = [&](const Vec& a) {
    std::vector<std::vector<std::pair<long, double>>> rows(z(q));
    for (long i = 0; i < q; ++i)
      for (long k = 0; k < q; ++k)
        if (a[z(i * q + k)] != 0.0) rows[z(i)].emplace_back(k, a[z(i * q + k)]);
    return rows;
  };
  const auto zz_rows = nonzeros(zz), ginv_rows = nonzeros(ginv);
  Vec t1(z(q * q), 0.0), h(z(q * q), 0.0), w(z(q * q), 0.0);
  for (long i = 0; i < q; ++i) {  // Z'Z C (its transpose C Z'Z)
    double* out = t1.data() + i * q;
    for (const auto& [k, v] : zz_rows[z(i)]) {
      const double* ck = cinv.data() + k * q;
      for (long j = 0; j < q; ++j) out[j] += v * ck[j];
    }
  }
  for (long i = 0; i < q; ++i) {  // H = Z'Z C G^-1 = Z'Sigma^-1 Z, and W = C G^-1
    for (long k = 0; k < q; ++k) {
      const double tk = t1[z(i * q + k)], ck = cinv[z(i * q + k)];
      for (const auto& [j, v] : ginv_rows[z(k)]) {
        h[z(i * q + j)] += tk * v;
        w[z(i * q + j)] += ck * v;
      }
    }
  }
  // Z'Sigma^-2 Z = G^-1 C Z'Z C G^-1 = W' H
  const auto h2 = [&](long x, long y) {
    double sum = 0.0;
    for (long k = 0; k < q; ++k) sum += w[z(k * q + x)] * h[z(k * q + y)];
    return sum;
  };
  double tr_czz = 0.0, tr_czz2 = 0.0;
  for (long i = 0; i < q; ++i) {
    tr_czz += t1[z(i * q + i)];
    for (long k = 0; k < q; ++k) tr_czz2 += t1[z(k * q + i)] * t1[z(i * q + k)];
  }
  // The derivative patterns: (position, position) pairs of each parameter.
  using Pattern = std::vector<std::pair<long, long>>;
  std::vector<Pattern> patterns;
  auto add_level = [&](int n, long units, long offset) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        Pattern pt;
        for (long u = 0; u < units; ++u) {
          pt.emplace_back(offset + u * n + i, offset + u * n + j);
          if (i != j) pt.emplace_back(offset + u * n + j, offset + u * n + i);
        }
        patterns.push_back(std::move(pt));
      }
    }
  };
  add_level(r, J, 0);
  add_level(c, K, J * r);
  const int m = static_cast<int>(patterns.size()) + 1;
  info.assign(z(m * m), 0.0);
  for (int a = 0; a < m - 1; ++a) {
    for (int b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (const auto& [p1, p2] : patterns[z(a)]) {
        for (const auto& [p3, p4] : patterns[z(b)]) sum += h[z(p2 * q + p3)] * h[z(p4 * q + p1)];
      }
      info[z(a * m + b)] = info[z(b * m + a)] = 0.5 * sum;
    }
    double sum = 0.0;
    for (const auto& [p1, p2] : patterns[z(a)]) sum += h2(p2, p1);
    info[z(a * m + m - 1)] = info[z((m - 1) * m + a)] = 0.5 * sum;
  }
  info[z((m - 1) * m + m - 1)] = 0.5 * (static_cast<double>(f_.N) - 2.0 * tr_czz + tr_czz2) / (s2 * s2);
  return true;
}

// Standard errors from the inverse expected information (the final-point
// test's when it was computed at this point).
bool CrossedEstimator::fisher_standard_errors(Vec& se_r, Vec& se_c, double& se_s2) {
  const int r = f_.r, c = f_.c;
  Vec info;
  if (!final_information_.empty()) {
    info.swap(final_information_);
  } else if (!fisher_information(info)) {
    return false;
  }
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + 1;
  Vec cov(z(m * m));
  if (!invert(m, info.data(), cov.data())) return false;
  Vec se(z(m));
  for (int a = 0; a < m; ++a) {
    const double v = cov[z(a * m + a)];
    se[z(a)] = v > 0.0 ? std::sqrt(v) : missing_value;
  }
  int at = 0;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++at) se_r[z(i * r + j)] = se_r[z(j * r + i)] = se[z(at)];
  }
  for (int i = 0; i < c; ++i) {
    for (int j = 0; j <= i; ++j, ++at) se_c[z(i * c + j)] = se_c[z(j * c + i)] = se[z(at)];
  }
  se_s2 = se[z(m - 1)];
  return true;
}

void CrossedEstimator::iterate() {
  const int r = f_.r, c = f_.c;
  int numit = s_.iterations;
  keyboard_stop_ = false;
  const double stopval = s_.stop_micro;
  const int accel = s_.accel > 0 ? s_.accel : 5;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  double previous = -1.0e36;
  double previous_gain = 0.0;  // the gain of the last iteration that stood, from t = 2 on
  int accelerated_at = 0;       // the last iteration that stood with extrapolated values
  double previous_rate = 1.0;   // the rate of EM gains found before the last
  std::array<Vec, 3> trail;     // the variance parameters of the last three iterations, newest first
  std::array<Vec, 3> gamma_trail;  // and the gammas
  if (watch_.r != r || watch_.c != c) watch_ = BoundaryWatch(r, c);
  BoundaryWatch& watch = watch_;
  em_steps_.clear();
  for (Vec& v : watch.trail) v.clear();
  Vec tr1(z(r * r), 0.0), tr2(z(r * r), 0.0), tc1(z(c * c), 0.0), tc2(z(c * c), 0.0);
  std::array<Vec, 4> shifted;  // tr1, tr2, tc1, tc2 before a boundary trial
  double s1 = 0.0, s2h = 0.0;
  std::vector<std::pair<int, double>> history;
  int converged = 0, keyboard = 0;
  bool redo = false;
  install_iteration_interrupt();
  const std::string dots = std::string(51, ' ') + ".\n";
  EmStep st;  // reused from iteration to iteration
  bool reported = false;  // the fit settled at the point of `st`
  for (int t = 1; t <= numit;) {
    bool accelerated = false;
    int pinned_element = -1;    // the element tried at the boundary in this iteration
    int released_element = -1;  // the pinned element tried away from it
    double pinned_at = 0.0;
    Vec tr_backup = f_.tau_rows, tc_backup = f_.tau_columns;
    double s_backup = f_.sigma_squared;
    if (!redo && t % accel != 0) {
      released_element = watch.release_candidate();
      if (released_element >= 0) {
        watch.place(released_element, watch.release_to[z(released_element)], f_.tau_rows, f_.tau_columns);
      } else {
        pinned_element = watch.candidate();
        if (pinned_element >= 0) pinned_at = watch.pin(pinned_element, f_.tau_rows, f_.tau_columns);
      }
    }
    if (t % accel == 0 && !redo) {
      double ratio = sigma_estimated && s1 != s2h ? (f_.sigma_squared - s1) / (s1 - s2h) : 0.0;
      if (!std::isfinite(ratio)) ratio = 0.0;
      if (accelerate_tau(r, c, ratio, f_.tau_rows, tr1, tr2, f_.tau_columns, tc1, tc2, watch) == 1) {
        accelerated = true;
        if (sigma_estimated) f_.sigma_squared = (f_.sigma_squared - s1) / (1.0 - ratio) + s1;
        if (!positive_definite(r, f_.tau_rows.data()) || !positive_definite(c, f_.tau_columns.data()) ||
            !(f_.sigma_squared > 0.0)) {
          f_.tau_rows = tr_backup;
          f_.tau_columns = tc_backup;
          f_.sigma_squared = s_backup;
          redo = true;
          continue;
        }
      }
    }
    const bool trial = pinned_element >= 0 || released_element >= 0;
    if (trial) shifted = {tr1, tr2, tc1, tc2};  // put back if the trial is taken back
    if (!accelerated) {
      tr2 = tr1;
      tr1 = f_.tau_rows;
      tc2 = tc1;
      tc1 = f_.tau_columns;
    }
    redo = false;
    if (f_.sigma_squared < 0.0) fatal_error(e_, 15);
    e_step(st);
    const double s2 = f_.sigma_squared;
    const Vec tr_at = f_.tau_rows, tc_at = f_.tau_columns;  // the point of the E-step
    Vec tr_new, tc_new;
    double s_em = 0.0;
    m_step(st, tr_new, tc_new, s_em);
    Vec gamma_before = f_.gamma, a_before = f_.a_inverse;
    if (!gls(st)) {
      rep_printf(e_, "V11(GLS) is not positive-definite!\n");
      fatal_error(e_, 11);
    }
    const double L = likelihood(st);
    const double s_new = sigma_estimated ? s_em : s2;
    const bool tr_ok = positive_definite(r, tr_new.data()), tc_ok = positive_definite(c, tc_new.data());
    // From the boundary, an EM step that raises the element or moves its
    // covariances enough shows the likelihood rising inwards: the maximum is
    // not at the boundary.
    const bool leaves_boundary =
        pinned_element >= 0 &&
        watch.leaves(pinned_element, pinned_at, f_.tau_rows, f_.tau_columns, tr_new, tc_new,
                     static_cast<double>(pinned_element < r ? f_.J : f_.K), 1.0e-4 * stopval * std::fabs(L));
    if (!(tr_ok && tc_ok && s_new > 0.0 && L >= previous) || leaves_boundary) {
      if (accelerated || trial) {
        f_.tau_rows = tr_backup;
        f_.tau_columns = tc_backup;
        f_.sigma_squared = s_backup;
        f_.gamma = gamma_before;
        f_.a_inverse = a_before;
        if (pinned_element >= 0) {
          watch.pinned[z(pinned_element)] = 0.0;
          watch.refused[z(pinned_element)] = watch.diagonal(pinned_element, tr_backup, tc_backup);
        }
        if (released_element >= 0) watch.release_refused(released_element);
        discard_math_errors();  // the values of the step taken back are not used
        if (trial) {
          tr1 = std::move(shifted[0]);
          tr2 = std::move(shifted[1]);
          tc1 = std::move(shifted[2]);
          tc2 = std::move(shifted[3]);
        }
        redo = true;
        continue;
      }
      if (!(tr_ok && tc_ok && s_new > 0.0)) {
        Vec scratch(z(std::max(r, c) * std::max(r, c)));
        if (!invert(r, tr_new.data(), scratch.data())) fatal_error(e_, 12, "Tau(rows)");
        if (!invert(c, tc_new.data(), scratch.data())) fatal_error(e_, 12, "Tau(columns)");
        const bool rows_bad = !tr_ok;
        const Vec& bad = rows_bad ? tr_new : tc_new;
        const int n = rows_bad ? r : c;
        if ((!tr_ok || !tc_ok) && mat_corr_out_of_range(n, bad.data(), n) != 0) {
          print_tau_correlations(e_, n, bad.data(), rows_bad ? "Tau(rows)" : "Tau(columns)",
                                 rows_bad ? s_.row_effect_names : s_.column_effect_names,
                                 rows_bad ? s_.row_effect_labels : s_.column_effect_labels, n);
        }
        fatal_error(e_, 15);
      }
    }
    if (released_element >= 0) {
      watch.pinned[z(released_element)] = 0.0;
      watch.release_to[z(released_element)] = 0.0;
    }
    if (pinned_element < 0) {
      watch.check_pins(f_.tau_rows, f_.tau_columns, tr_new, tc_new, static_cast<double>(f_.J),
                       static_cast<double>(f_.K), 1.0e-4 * stopval * std::fabs(L));
    }
    if (accelerated || trial) em_steps_.clear();
    if (em_steps_.size() >= 6) em_steps_.erase(em_steps_.begin());
    em_steps_.emplace_back();
    for (int i = 0; i < r * r; ++i) em_steps_.back().push_back(tr_new[z(i)] - f_.tau_rows[z(i)]);
    for (int i = 0; i < c * c; ++i) em_steps_.back().push_back(tc_new[z(i)] - f_.tau_columns[z(i)]);
    em_steps_.back().push_back(s_new - s2);
    for (int k = 0; k < f_.p; ++k) em_steps_.back().push_back(f_.gamma[z(k)] - gamma_before[z(k)]);
    s2h = s1;
    s1 = s2;
    f_.sigma_squared = s_new;
    f_.tau_rows = tr_new;
    f_.tau_columns = tc_new;
    f_.row_effects = st.bstar;
    f_.column_effects = st.cstar;
    f_.v_inverse = st.column_blocks;
    f_.likelihood = L;
    history.emplace_back(t, L);
    const bool jumped = accelerated || trial;
    watch.record(!jumped, f_.tau_rows, f_.tau_columns);
    if (trial) trail = {};
    trail[2] = std::move(trail[1]);
    trail[1] = std::move(trail[0]);
    trail[0] = variance_parameters(r, c, f_.tau_rows, f_.tau_columns, f_.sigma_squared, sigma_estimated, watch);
    if (trial) gamma_trail = {};
    gamma_trail[2] = std::move(gamma_trail[1]);
    gamma_trail[1] = std::move(gamma_trail[0]);
    gamma_trail[0] = f_.gamma;
    if (t >= 2) {
      const double gain = L - previous;
      double d = 100.0 * gain / std::fabs(previous);
      // EM gains shrink geometrically, and when they shrink slowly the last
      // gain understates what is left: the test takes the gains still to
      // come, gain / (1 - rate).  The rate is the slowest of the ratio of the
      // last two gains, the one found before it (the ratio of small gains is
      // noisy) and the squared step ratio of every variance parameter still
      // moving (a slow parameter adds little to the gain while a faster one
      // settles).  Only EM steps count, not the first step after an
      // extrapolation or a boundary trial when the acceleration period leaves
      // room; without a rate below 1 the iteration cannot pass.
      const bool settled = accelerated_at + 1 < t && (accel < 4 || accelerated_at + 2 < t) && t >= 3;
      double rate = 1.0;
      if (std::fabs(d) >= 1e-10 && settled && previous_gain > 0.0 && gain > 0.0) {
        rate = gain / previous_gain;
        const double slowest = std::max({rate, previous_rate, std::pow(slowest_step_ratio(trail), 2)});
        previous_rate = rate;
        rate = slowest;
      } else if (settled && previous_gain > 0.0 && gain > 0.0) {
        rate = std::max({gain / previous_gain, previous_rate, std::pow(slowest_step_ratio(trail), 2)});
      }
      if (std::fabs(d) < 1e-10) {
        d = 1e-10;
      } else {
        d = rate < 1.0 ? d / (1.0 - rate) : stopval + 1.0;
      }
      // The printed digits settled: what is still to come of every variance
      // parameter (printed to 5 decimals), every gamma and the deviance (6
      // decimals each) stays below a hundredth of the last digit.  A parameter
      // step shrinks at the square root of the rate of the gains.  A change
      // of the likelihood at its rounding needs no more, nor does an EM that
      // crawls (a rate above 0.99, as towards a singular Tau), where the
      // digits would take hundreds of iterations.  The inner fits of a
      // nonlinear outcome are settled by the macro iterations instead.
      bool at_rounding = std::fabs(gain) <= 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(L);
      // The likelihood sums terms far larger than itself (y'y / sigma^2 above
      // all), so its changes at the maximum are rounding noise of either sign
      // and of their size: such a change with every estimate standing still
      // to a hundredth of its last printed digit is none.
      if (!at_rounding && std::fabs(gain) <= 64.0 * std::numeric_limits<double>::epsilon() * likelihood_size(st) &&
          standing_still(trail, gamma_trail)) {
        at_rounding = true;
        d = 1e-10;
      }
      if (d <= stopval && !at_rounding && !s_.nonlinear_run && !(rate > 0.99 && rate < 1.0)) {
        double steps = rate < 1.0 && trail[1].size() == trail[0].size() ? 0.0 : 1.0e300;
        for (std::size_t i = 0; i < trail[0].size() && i < trail[1].size(); ++i) {
          steps = std::max(steps, std::fabs(trail[0][i] - trail[1][i]) / 1e-5);
        }
        for (std::size_t k = 0; k < f_.gamma.size(); ++k) {
          steps = std::max(steps, std::fabs(f_.gamma[k] - gamma_before[k]) / 1e-6);
        }
        const double left =
            rate < 1.0 ? std::max(steps / (1.0 - std::sqrt(rate)), 2.0 * gain / (1.0 - rate) / 1e-6) : 1.0e300;
        if (!(left < 0.01)) d = stopval + 1.0;
      }
      // A criterion below the rounding of the likelihood is met by a change within it.
      if (d <= std::max(stopval, 1e-10) && d >= 0.0 && t != numit) ++converged;
      previous_gain = gain;
    }
    if (jumped) accelerated_at = t;
    previous = L;
    if (iteration_interrupt_requested()) {
      // an interrupt that no one can be asked about ends the run (the earlier report stays)
      const bool asked = someone_to_ask(e_);
      if (!asked) take_default_answer(e_, "\nThe iterations were interrupted.", "the run ends here (the answer 1)");
      if (!asked || ask_int(e_, 0, 1, "Enter 0 to stop iterating, 1 to exit now") == 1) error_stop(e_);
      ++converged;
      ++keyboard;
      clear_interrupt_request();
      install_iteration_interrupt();
    }
    if (t == numit && converged == 0 && keyboard == 0 && !s_.nonlinear_run) {
      bool more = s_.continue_policy == 1;
      if (s_.continue_policy == 2) {
        more = ask_at_iteration_limit(e_, "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                          "not converged.") != 0;
      }
      if (more) {
        con_printf(e_, "Setting number of iterations to 10000.\n\n");
        numit = 10000;
        converged = 0;
      }
    }
    check_math_errors(e_, format_text("the EM iterations (iteration %d)", t));
    if (!e_.report.is_console) con_printf(e_, "The value of the likelihood function at iteration %d = %lE\n", t, L);
    const bool numit_reached = t == numit;
    // A fit the criterion stopped is tested: first by the bound at the point of this iteration's
    // E-step (no further E-step), then at the reported point by the bound from one more E-step,
    // then with the expected information where the standard errors need it anyway or the random
    // effects are few, else with the score's derivative by differences. A variance the boundary
    // watch holds at 0 has had its own test (the likelihood does not rise from it). A point short
    // of stationarity takes the test's Newton step and the iterations go on; one where that step
    // cannot raise the likelihood is reported as failed.
    std::string failure;
    has_tested_point_ = false;
    const bool held = std::any_of(watch.pinned.begin(), watch.pinned.end(), [](double v) { return v != 0.0; });
    if (converged != 0 && !numit_reached && keyboard == 0 && !s_.nonlinear_run && !held &&
        !passes_at_last_e_step(tr_at, tc_at, s2, gamma_before, f_.gamma)) {
      NewtonStep newton;
      failure = final_point_failure(s_.do_fisher != 0 || f_.J * r + kc_ <= 400, &newton);
      if (!failure.empty() && take_newton_step(newton)) {
        failure.clear();
        converged = 0;
        accelerated_at = t;
        em_steps_.clear();
        trail = {};
        gamma_trail = {};
        tr1 = tr2 = f_.tau_rows;
        tc1 = tc2 = f_.tau_columns;
        s1 = s2h = f_.sigma_squared;
      }
      if (!failure.empty()) {
        if (!e_.report.is_console) con_printf(e_, "%s\n", failure.c_str());
        ++e_.run.failed_stages;
      }
    }
    // A point that passed its test settles before it prints.
    if (converged != 0 && failure.empty() && !numit_reached && keyboard == 0 && !s_.nonlinear_run && !held) {
      failure = settle_point(st, tr_at, tc_at, s2, gamma_before, s_.do_fisher != 0 || f_.J * r + kc_ <= 400);
      reported = true;
      if (!failure.empty()) {
        if (!e_.report.is_console) con_printf(e_, "%s\n", failure.c_str());
        ++e_.run.failed_stages;
      }
    }
    bool finished = false;
    if (t == numit || (s_.debug == 0 && t > 5 && converged != 0)) {
      finished = true;
      if (s_.full_output) {
        rep_printf(e_, "%s%s%s", dots.c_str(), dots.c_str(), dots.c_str());
        const int before = std::min(t - 5, 4);
        const std::size_t n = history.size();
        for (int k = before; k >= 1; --k) {
          const auto& [it, value] = history[n - 1 - static_cast<std::size_t>(k)];
          rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", it, value);
        }
      }
    }
    if (numit_reached) ++converged;
    if (s_.debug != 0 || converged != 0 || finished) {
      print_results_block(t, converged != 0, numit_reached, keyboard != 0, failure);
    }
    if (s_.nonlinear_run && (s_.debug != 0 || converged != 0 || finished || t <= 5) && (s_.full_output || converged != 0)) {
      rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", t, L);
    }
    if (history.size() > 5) history.erase(history.begin());
    keyboard_stop_ = keyboard != 0;
    if (converged != 0 || t + 1 > numit) break;
    ++t;
  }
  if (!reported) evaluate_reported_point(st);
}

void CrossedEstimator::evaluate_reported_point(EmStep& st) {
  e_step(st);
  if (!gls(st)) {
    rep_printf(e_, "V11(GLS) is not positive-definite!\n");
    fatal_error(e_, 11);
  }
  e_step(st);  // with those gammas
  f_.likelihood = likelihood(st);
  f_.row_effects = st.bstar;
  f_.column_effects = st.cstar;
  f_.v_inverse = st.column_blocks;
}

void CrossedEstimator::row_tests(Vec& chi, long& used) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  Vec tc_inv(z(c * c));
  if (!invert(c, f_.tau_columns.data(), tc_inv.data())) return;
  Vec vr = f_.utu;
  add_diagonal_blocks(vr, tc_inv, s2);
  Vec vg(z(kc_));
  for (int i = 0; i < kc_; ++i) vg[z(i)] = f_.uty[z(i)] - dot(p, f_.utx.data() + static_cast<long>(i) * p, f_.gamma.data());
  // Under independent deflection U'U has only its diagonal blocks, and so
  // has the inverse: a large design inverts them one by one.
  const bool by_blocks = s_.deflection != 2 && !f_.pattern.dense();
  Vec vinv, blocks;
  if (by_blocks) {
    blocks.assign(z(f_.K * c * c), 0.0);
    Vec block(z(c * c)), solved(z(c));
    for (long k = 0; k < f_.K; ++k) {
      for (int a = 0; a < c; ++a) {
        for (int b = 0; b < c; ++b) block[z(a * c + b)] = vr[f_.block_places[z((k * c + a) * c + b)]];
      }
      double* inverse = blocks.data() + k * c * c;
      if (!invert(c, block.data(), inverse)) return;
      mul_vec(c, c, inverse, vg.data() + k * c, solved.data(), 1.0, false);
      std::copy(solved.begin(), solved.end(), vg.begin() + k * c);
    }
  } else {
    if (!f_.pattern.factor(vr).ok()) return;
    f_.pattern.selected_inverse(vr, vinv);
    f_.pattern.solve(vr, vg.data());
  }
  used = 0;
  Vec vtt, vb, vgt;
  for (const RowProducts& row : f_.rows) {
    const int t = static_cast<int>(row.touched.size());
    Vec a = row.wtw;
    vb.assign(z(t * c * r), 0.0);
    vgt.assign(z(t * c), 0.0);
    for (int i = 0; i < t * c; ++i) vgt[z(i)] = vg[z(row.touched[z(i / c)] * c + i % c)];
    if (by_blocks) {
      // V_r^-1 on the row's columns is block diagonal: each block times its rows of U_j'W_j.
      for (int u = 0; u < t; ++u) {
        mat_mul(c, c, r, blocks.data() + row.touched[z(u)] * c * c, row.utw.data() + u * c * r, vb.data() + u * c * r);
      }
    } else {
      vtt.assign(z(t * c * t * c), 0.0);
      for (int i = 0; i < t * c * t * c; ++i) vtt[z(i)] = vinv[row.places[z(i)]];
      mat_mul(t * c, t * c, r, vtt.data(), row.utw.data(), vb.data());
    }
    mat_mul_at_b_sub(r, t * c, r, row.utw.data(), vb.data(), a.data());
    if (!positive_definite(r, a.data())) continue;
    Vec ainv(z(r * r)), h(z(r)), b(z(r), 0.0);
    invert(r, a.data(), ainv.data());
    for (int e = 0; e < r; ++e) h[z(e)] = row.wty[z(e)] - dot(p, row.wtx.data() + e * p, f_.gamma.data());
    mul_t_vec(t * c, r, row.utw.data(), vgt.data(), h.data(), -1.0, true);
    mul_vec(r, r, ainv.data(), h.data(), b.data(), 1.0, false);
    for (int e = 0; e < r; ++e) chi[z(e)] += b[z(e)] * b[z(e)] / (s2 * ainv[z(e * r + e)]);
    ++used;
  }
}

void CrossedEstimator::column_tests(Vec& chi, long& used) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  // The diagonal blocks of U'U less the rows' parts.
  Vec vc(z(f_.K * c * c)), gc(z(kc_));
  for (long k = 0; k < f_.K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) vc[z((k * c + a) * c + b)] = f_.utu[f_.block_places[z((k * c + a) * c + b)]];
    }
  }
  for (int i = 0; i < kc_; ++i) gc[z(i)] = f_.uty[z(i)] - dot(p, f_.utx.data() + static_cast<long>(i) * p, f_.gamma.data());
  Vec bmat, block(z(c * c)), h(z(r)), bh;
  for (const RowProducts& row : f_.rows) {
    const int t = static_cast<int>(row.touched.size());
    bmat.assign(z(t * c * r), 0.0);
    bh.assign(z(t * c), 0.0);
    mat_mul(t * c, r, r, row.utw.data(), row.inverse.data(), bmat.data());
    for (int e = 0; e < r; ++e) h[z(e)] = row.wty[z(e)] - dot(p, row.wtx.data() + e * p, f_.gamma.data());
    mul_vec(t * c, r, bmat.data(), h.data(), bh.data(), 1.0, false);
    for (int s = 0; s < t; ++s) {
      // the diagonal block of the touched column: B_s (U_j'W_j)_s'
      mat_mul_a_bt(c, r, c, bmat.data() + s * c * r, row.utw.data() + s * c * r, block.data());
      const long k = row.touched[z(s)];
      for (int a = 0; a < c; ++a) {
        gc[z(k * c + a)] -= bh[z(s * c + a)];
        for (int b = 0; b < c; ++b) vc[z((k * c + a) * c + b)] -= block[z(a * c + b)];
      }
    }
  }
  used = 0;
  Vec d(z(c * c)), dinv(z(c * c)), ch(z(c));
  for (long k = 0; k < f_.K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) d[z(a * c + b)] = vc[z((k * c + a) * c + b)];
    }
    if (!invert(c, d.data(), dinv.data())) continue;
    mul_vec(c, c, dinv.data(), gc.data() + k * c, ch.data(), 1.0, false);
    for (int e = 0; e < c; ++e) chi[z(e)] += ch[z(e)] * ch[z(e)] / (s2 * dinv[z(e * c + e)]);
    ++used;
  }
}

void CrossedEstimator::final_statistics() {
  // the iterations are over: an interrupt from here on ends the run, also one not yet looked at
  end_iteration_interrupt(e_);
  const int p = f_.p;
  std::vector<long> df(z(p), f_.N - p);
  print_fixed_effects(e_, s_, df, f_.sigma_squared, f_.a_inverse.data(), f_.gamma.data(), first_pass_);
  if (s_.nonlinear_run && !first_pass_) print_odds_ratios(e_, s_, df, f_.sigma_squared, f_.a_inverse.data(), f_.gamma.data());
  if (!s_.start_values.empty()) write_start_values(e_, s_, f_);
  Vec chi_r(z(f_.r), 0.0), chi_c(z(f_.c), 0.0);
  long rows_used = 0, columns_used = 0;
  row_tests(chi_r, rows_used);
  print_variance_components(e_, s_, false, rows_used, f_.sigma_squared, f_.tau_rows.data(), chi_r.data(),
                            s_.nonlinear_run && first_pass_);
  if (rows_used < f_.J) print_partial_units_note(e_, "chi-square statistics", rows_used, f_.J);
  column_tests(chi_c, columns_used);
  print_variance_components(e_, s_, true, columns_used, f_.sigma_squared, f_.tau_columns.data(), chi_c.data(),
                            s_.nonlinear_run && first_pass_);
  if (columns_used < f_.K) print_partial_units_note(e_, "chi-square statistics", columns_used, f_.K);
  if (std::any_of(s_.contrast_count.begin(), s_.contrast_count.end(), [](int k) { return k != 0; })) {
    Vec cov = f_.a_inverse;
    mat_scale(p, p, cov.data(), f_.sigma_squared, p);
    test_contrasts(e_, s_, f_.gamma.data(), cov.data());
  }
  if (s_.nonlinear_run) return;
  print_deviance_statistics(e_, s_, f_.likelihood);
  if (s_.resfil1 || s_.resrow || s_.rescol) write_residual_files(e_, s_, f_);
  if (!s_.graph_file.empty()) write_graph_file(e_, s_, f_);
}

void CrossedEstimator::run() {
  n0_ = s_.mdm.cells;
  f_.p = s_.p;
  f_.r = s_.r;
  f_.c = s_.c;
  if (f_.r == 0 || f_.c == 0) {
    rep_printf(e_, "%s", f_.r == 0 ? "Nothing left in row model!\n" : "Nothing left in column model!\n");
    rep_printf(e_, "Some variables must be specified as random.\n");
    error_stop(e_);
  }
  read_data();
  // math errors are named by the routine and stage they arose in
  note_math_errors(e_, "read_data", "the data");
  if (s_.nonlinear_run) {
    run_nonlinear();
    return;
  }
  fold_all(nullptr, nullptr);
  least_squares();
  note_math_errors(e_, "least_squares", "the least-squares estimates");
  if (!s_.start_values.empty() && file_exists(s_.start_values)) {
    read_start_values(e_, s_, f_);
  } else {
    starting_values();
  }
  note_math_errors(e_, "starting_values", "the starting values");
  iterate();
  note_math_errors(e_, "iterate", "the final point and its results");
  final_statistics();
  note_math_errors(e_, "final_statistics", "the results");
}

bool CrossedEstimator::macro_converged() const {
  bool moved = false;
  auto check = [&](double current, double stored) {
    if (stored == 0.0) return;
    // a relative change of 1e-8 or less is the rounding of the estimates, whatever the criterion
    const double d = std::fabs((current - stored) / stored);
    if (d > 1e-8 && d > s_.stop_macro) moved = true;
  };
  for (int i = 0; i < f_.p; ++i) check(f_.gamma[z(i)], stored_gamma_[z(i)]);
  // Elements held at the boundary count as 0 (EM moves them by tiny relative amounts).
  for (int i = 0; i < f_.r; ++i) {
    for (int j = 0; j <= i; ++j) {
      if (!watch_.held(false, i, j)) check(f_.tau_rows[z(i * f_.r + j)], stored_tau_rows_[z(i * f_.r + j)]);
    }
  }
  for (int i = 0; i < f_.c; ++i) {
    for (int j = 0; j <= i; ++j) {
      if (!watch_.held(true, i, j)) check(f_.tau_columns[z(i * f_.c + j)], stored_tau_columns_[z(i * f_.c + j)]);
    }
  }
  return !moved;
}

// The test of the macro step as a fixed point's: the point is the estimates the working data came
// from, the next iteration this macro iteration's, the metric that of X'V^-1X / sigma^2 for the
// gammas and, for Tau(rows), Tau(columns) and sigma^2, of their complete-data information (the
// random effects and level-1 residuals as if observed, a stricter measure than the data's).
// `failure` gets the test's reason ("" where it passes or the metric cannot be formed); returns
// the distance still to go in standard errors (trv::fixed_point_distance; 0 where the metric cannot
// be formed).
double CrossedEstimator::macro_distance(std::string& failure) {
  failure.clear();
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  const double s2 = stored_sigma_;
  const Vec tr = trv::tau_complete_information(r, stored_tau_rows_, static_cast<double>(f_.J));
  const Vec tc = trv::tau_complete_information(c, stored_tau_columns_, static_cast<double>(f_.K));
  Vec xinfo(z(p * p));
  if ((r > 0 && tr.empty()) || (c > 0 && tc.empty()) || !(s2 > 0.0) || stored_gamma_.size() != z(p) ||
      f_.a_inverse.size() != z(p * p) || !invert(p, f_.a_inverse.data(), xinfo.data())) {
    macro_lengths_.clear();
    return 0.0;
  }
  trv::TrvFinalPoint point;
  for (int k = 0; k < p; ++k) point.gamma_names.push_back("G" + std::to_string(k));
  point.gamma = stored_gamma_;
  point.next = f_.gamma;
  point.sigma2_estimated = sigma_estimated;
  point.sigma2 = s2;
  if (sigma_estimated) point.next.push_back(f_.sigma_squared);
  const auto add_tau = [&](const char* title, int n, const Vec& stored, const Vec& now) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        point.more_names.push_back(std::string(title) + "(" + std::to_string(i + 1) + "," + std::to_string(j + 1) + ")");
        point.more_values.push_back(stored[z(i * n + j)]);
        point.next.push_back(now[z(i * n + j)]);
      }
    point.more_psd.push_back({title, n, stored});
  };
  add_tau("Tau(rows)", r, stored_tau_rows_, f_.tau_rows);
  add_tau("Tau(columns)", c, stored_tau_columns_, f_.tau_columns);
  const int n = trv::trv_parameter_count(point), mr = r * (r + 1) / 2, mc = c * (c + 1) / 2;
  point.information.assign(z(n * n), 0.0);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) point.information[z(a * n + b)] = xinfo[z(a * p + b)] / s2;
  int at = p;
  if (sigma_estimated) {
    point.information[z(at * n + at)] = static_cast<double>(f_.N) / (2.0 * s2 * s2);
    ++at;
  }
  for (int a = 0; a < mr; ++a)
    for (int b = 0; b < mr; ++b) point.information[z((at + a) * n + at + b)] = tr[z(a * mr + b)];
  at += mr;
  for (int a = 0; a < mc; ++a)
    for (int b = 0; b < mc; ++b) point.information[z((at + a) * n + at + b)] = tc[z(a * mc + b)];
  point.deviance_digit = 1e-6;
  failure = engines::final_point_message(trv::test_trv_final_point(point));
  if (!failure.empty()) {
    macro_lengths_.clear();
    return HUGE_VAL;
  }
  return trv::fixed_point_distance(point, macro_lengths_);
}

// Macro iterations that settle a fixed point at most.
constexpr int max_settle_iterations = 200;

// The working weight and variable of every cell from the current estimates.
void CrossedEstimator::update_working_variables(bool first_call, bool first_nonlinear) {
  const bool binomial = s_.family == 1;
  const bool exposure = s_.count_var != 0;
  double largest = -1.0;
  for (long j = 0; j < f_.J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    const Vec eta_fit = fitted_values(s_, f_, j);
    Vec& zv = working_z_[z(j)];
    Vec& sw = working_root_w_[z(j)];
    zv.assign(z(row.n), 0.0);
    sw.assign(z(row.n), 0.0);
    for (int i = 0; i < row.n; ++i) {
      const double y = observed_[z(j)][z(i)];
      const double t = exposure ? trials_[z(j)][z(i)] : 1.0;
      // With a variable exposure the cap compares rates: the largest y / t.
      largest = std::max(largest, binomial ? y : y / t);
      double eta = eta_fit[z(i)];
      double w = 0.0, mu = 0.0;
      if (first_call) {
        if (binomial) {
          const double pr = std::clamp(eta, 0.01, 0.99);
          eta = std::log(pr / (1.0 - pr));
          w = mu = pr;
          w = pr * (1.0 - pr);
        } else {
          double lambda = std::max(eta, 0.001);
          if (largest > 0.0 && lambda > largest) lambda = largest;
          eta = std::log(lambda);
          w = mu = lambda;
        }
      } else if (binomial) {
        if (eta < -60.0 || eta > 60.0) {
          eta = eta < -60.0 ? -2.0 : 2.0;
          if (macro_ > 7) {
            con_printf(e_, "%s cannot estimate the model you have specified.\n", e_.params.name.c_str());
            rep_printf(e_, "%s cannot estimate the model you have specified.\n", e_.params.name.c_str());
            error_stop(e_);
          }
        }
        const double pr = 1.0 / (1.0 + std::exp(-eta));
        w = pr * (1.0 - pr);
        mu = pr;
      } else {
        double lambda = std::exp(eta);
        if (first_nonlinear && largest > 0.0 && lambda > largest) {
          lambda = largest;
          eta = std::log(lambda);
        }
        w = mu = lambda;
      }
      w *= t;
      mu *= t;
      zv[z(i)] = (y - mu) / w + eta;
      if (w > 999999.0) w = 999999.0;
      sw[z(i)] = std::sqrt(w);
    }
  }
  if (first_call) {
    stored_sigma_ = s_.fixed_sigma2 == 0.0 ? 1.0 : s_.fixed_sigma2;
    if (s_.fixed_sigma2 != 0.0) f_.sigma_squared = s_.fixed_sigma2;
  } else {
    stored_sigma_ = f_.sigma_squared;
  }
  stored_gamma_ = f_.gamma;
  stored_tau_rows_ = f_.tau_rows;
  stored_tau_columns_ = f_.tau_columns;
}

void CrossedEstimator::run_nonlinear() {
  const bool binomial = s_.family == 1;
  const bool exposure = s_.count_var != 0;
  const int n1 = s_.mdm.n1;
  observed_.assign(z(f_.J), Vec{});
  trials_.assign(z(f_.J), Vec{});
  working_z_.assign(z(f_.J), Vec{});
  working_root_w_.assign(z(f_.J), Vec{});
  std::vector<Vec> rates(z(f_.J));
  for (long j = 0; j < f_.J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    for (int i = 0; i < row.n; ++i) {
      const double y = row.cells[z(i * n1 + s_.outcome - 1)];
      observed_[z(j)].push_back(y);
      double t = 1.0;
      if (exposure) {
        t = row.cells[z(i * n1 + s_.count_var - 1)];
        if (y < 0.0 || t <= 0.0) {
          con_printf(e_, "\nError: the outcome must be greater than or equal to 0.0, and the\n%s must be greater than 0.0\n",
                     binomial ? "number of trials" : "exposure");
          error_stop(e_);
        }
        if (binomial && y > t) {
          con_printf(e_, "\nError: the outcome must be less than or equal to the number of trials.\n");
          error_stop(e_);
        }
        trials_[z(j)].push_back(t);
      }
      rates[z(j)].push_back(y / t);
    }
  }
  double m = level1_means_.at(z(s_.outcome - 1));
  if (exposure) m /= level1_means_.at(z(s_.count_var - 1));
  if (binomial && !(m > 0.0 && m < 1.0)) {
    rep_printf(e_, "\nThe outcome variable must take on values between 0 and 1.\n");
    error_stop(e_);
  }
  if (!binomial && !(m > 0.0)) {
    rep_printf(e_, "\nThe outcome variable is all zeros!\n");
    con_printf(e_, "\nThe outcome variable is all zeros!\n");
    error_stop(e_);
  }
  const double v = binomial ? m * (1.0 - m) : m;
  const double saved_fixed = s_.fixed_sigma2;
  int macro_left = s_.macro_iterations;
  first_pass_ = true;
  bool first_nonlinear = false;
  report_position_ = -1;
  for (;;) {
    ++macro_;
    con_printf(e_, "\n                         MACRO ITERATION %d\n\n", macro_);
    if (first_pass_) {
      fold_all(&rates, nullptr);
      least_squares();
      s_.fixed_sigma2 = v;
      starting_values();
    } else {
      fold_all(&working_z_, &working_root_w_);
      f_.working_outcome = &working_z_;
      least_squares();
      if (!first_nonlinear) f_.gamma = stored_gamma_;
      f_.tau_rows = stored_tau_rows_;
      f_.tau_columns = stored_tau_columns_;
      if (s_.fixed_sigma2 == 0.0) f_.sigma_squared = stored_sigma_;
      if (first_nonlinear) {
        mat_scale(f_.r, f_.r, f_.tau_rows.data(), 1.0 / (v * v), f_.r);
        mat_scale(f_.c, f_.c, f_.tau_columns.data(), 1.0 / (v * v), f_.c);
        watch_.rescale(1.0 / (v * v));
      }
    }
    if (first_pass_ && !e_.report.is_console) {
      std::fflush(e_.report.stream);
      report_position_ = std::ftell(e_.report.stream);
    }
    iterate();
    final_statistics();
    bool converged = !first_pass_ && macro_converged();
    // The criterion says when to test the macro step; a point that fails iterates on, one that
    // passes settles: the macro iterations go on, not counted against MACROIT:, until the distance
    // still to go is below trv::settled_distance_se standard errors.
    std::string macro_failure;
    if (!first_pass_ && !keyboard_stop_ && (converged || settling_)) {
      const double distance = macro_distance(macro_failure);
      if (!macro_failure.empty()) {
        converged = false;
        settling_ = false;
      } else if (!(distance <= trv::settled_distance_se)) {
        if (settle_iterations_ < max_settle_iterations) {
          converged = false;
          settling_ = true;
          ++settle_iterations_;
          ++macro_left;
        } else {
          converged = true;
          const std::string note = "The quasi-likelihood iterations did not settle at their fixed point in " +
                                   std::to_string(max_settle_iterations) +
                                   " macro iterations after it passed its test: the estimates may differ from the "
                                   "fixed point's in their last digit.";
          rep_printf(e_, "\n W_A_R_N_I_N_G: %s\n", note.c_str());
          if (!e_.report.is_console) con_printf(e_, "\n%s\n", note.c_str());
          ++e_.run.failed_stages;
        }
      } else {
        converged = true;
      }
    } else {
      macro_lengths_.clear();
    }
    if (!converged && macro_left == 1) {
      if (!macro_failure.empty()) {
        rep_printf(e_, "\n W_A_R_N_I_N_G: %s\n", macro_failure.c_str());
        if (!e_.report.is_console) con_printf(e_, "\n%s\n", macro_failure.c_str());
      }
      bool more = s_.continue_policy == 1;
      if (s_.continue_policy == 2) {
        more = ask_at_iteration_limit(e_, "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                          "not converged.") != 0;
      }
      if (more) {
        con_printf(e_, "Setting number of macro iterations to 10000.\n\n");
        macro_left = 10000;
      } else {
        // also when the question was answered no or by the end of the input
        warn_stopped_prior_to_convergence(e_, true);
      }
    }
    if (keyboard_stop_) converged = true;
    const bool last = converged || macro_left == 1;
    if (last) {
      if (s_.resfil1 || s_.resrow || s_.rescol) write_residual_files(e_, s_, f_);
      if (!s_.graph_file.empty()) write_graph_file(e_, s_, f_);
    }
    if (first_pass_) s_.fixed_sigma2 = saved_fixed;
    if (last) return;
    update_working_variables(first_pass_, first_nonlinear);
    first_nonlinear = false;
    if (first_pass_) {
      if (!e_.report.is_console) {
        std::fflush(e_.report.stream);
        report_position_ = std::ftell(e_.report.stream);
      }
      first_pass_ = false;
      first_nonlinear = true;
    }
    --macro_left;
  }
}

// The value of one design factor of a cell.
double factor_value(const ModelTerm& t, int f, const double* cell, const double* row_values, const double* column_row) {
  const int v = t.factor_var[z(f)];
  if (v == 0) return 1.0;
  switch (t.factor_level[z(f)]) {
    case level::cell: return cell[v - 1];
    case level::row: return row_values[v - 1];
    default: return column_row[v - 1];
  }
}

}  // namespace

void build_cell_design(const RunSettings& s, int n, const double* cells, int n_level1, const double* row_values,
                       const double* column_data, int n_column_vars, const std::int32_t* columns,
                       const double* weights, double* x, double* w, double* zc) {
  const int p = s.p, r = s.r, c = s.c;
  const int first_col = s.first_col_eff_on ? s.first_col_eff_count : 0;
  for (int i = 0; i < n; ++i) {
    const double wt = weights != nullptr ? weights[i] : 1.0;
    const double* cell = cells + static_cast<long>(i) * n_level1;
    const double* column_row = column_data + static_cast<long>(columns[i]) * n_column_vars;
    auto value = [&](const ModelTerm& t) {
      double v = wt;
      for (int f = 0; f < 3; ++f) v *= factor_value(t, f, cell, row_values, column_row);
      return v;
    };
    int at = 0;
    for (int k = 0; k < s.row_terms.used() && at < r; ++k) {
      if (!s.row_terms[k].is_fixed) w[i * r + at++] = value(s.row_terms[k]);
    }
    at = 0;
    for (int k = 0; k < s.fixed_terms.used() && at < p; ++k) {
      if (s.fixed_terms[k].factor_count != 0) x[i * p + at++] = value(s.fixed_terms[k]);
    }
    at = 0;
    for (int k = 0; k < s.column_terms.used() && at < c - first_col; ++k) {
      if (!s.column_terms[k].is_fixed) zc[i * c + at++] = value(s.column_terms[k]);
    }
    for (int k = 0; k < first_col; ++k) {
      const int v = s.first_col_eff.at(static_cast<std::size_t>(k));
      zc[i * c + c - first_col + k] = i != 0 ? 0.0 : (v == 0 ? 1.0 : row_values[v - 1]);
    }
  }
}

void center_within_cells(const RunSettings& s, int n, double* cells, int n_level1, const std::int32_t* columns) {
  bool any = false;
  for (int v = 1; v <= n_level1; ++v) any = any || s.l1_centering.at(static_cast<std::size_t>(v)) == 1;
  if (!any) return;
  std::vector<std::int32_t> seen;
  for (int i = 0; i < n; ++i) {
    if (std::find(seen.begin(), seen.end(), columns[i]) == seen.end()) seen.push_back(columns[i]);
  }
  std::vector<double> work(static_cast<std::size_t>(n_level1));
  for (std::int32_t k : seen) {
    std::fill(work.begin(), work.end(), 0.0);
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (columns[i] != k) continue;
      ++count;
      for (int v = 0; v < n_level1; ++v) work[static_cast<std::size_t>(v)] += cells[i * n_level1 + v];
    }
    for (int i = 0; i < n; ++i) {
      if (columns[i] != k) continue;
      for (int v = 0; v < n_level1; ++v) {
        if (s.l1_centering.at(static_cast<std::size_t>(v + 1)) == 1) cells[i * n_level1 + v] -= work[static_cast<std::size_t>(v)] / count;
      }
    }
  }
}

void accumulate_column_products(int deflection, int c, int n, const double* zc, const double* y,
                                const std::int32_t* columns, double* uty, double* utu, int kc) {
  accumulate_column_products(deflection, c, n, zc, y, columns, uty, [&](int s, int a, int i, int b, double v) {
    utu[(static_cast<long>(columns[s]) * c + a) * kc + static_cast<long>(columns[i]) * c + b] += v;
  });
}

std::vector<double> fitted_values(const RunSettings& s, const CrossedFit& f, long j) {
  const RowProducts& row = f.rows[z(j)];
  const int n = row.n, p = f.p, r = f.r, c = f.c;
  Vec x(z(n * p), 0.0), w(z(n * r), 0.0), zc(z(n * c), 0.0), fit(z(n), 0.0);
  build_cell_design(s, n, row.cells.data(), s.mdm.n1, f.row_data.data() + j * s.mdm.nr, f.column_data.data(), s.mdm.nc,
                    row.columns.data(), nullptr, x.data(), w.data(), zc.data());
  double column_part = 0.0;
  for (int i = 0; i < n; ++i) {
    const double own = dot(c, zc.data() + i * c, f.column_effects.data() + z(row.columns[z(i)]) * z(c));
    column_part = s.deflection == 2 ? column_part + own : own;
    fit[z(i)] = dot(p, x.data() + i * p, f.gamma.data()) + dot(r, w.data() + i * r, f.row_effects.data() + j * r) +
                column_part;
  }
  return fit;
}

void estimate_crossed_model(Engine& e, RunSettings& s) {
  CrossedFit fit;
  CrossedEstimator(e, s, fit).run();
}

}  // namespace trv::txk2
