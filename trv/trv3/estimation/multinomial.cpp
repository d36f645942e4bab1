// Multinomial and ordinal outcomes: the categories of the outcome, the C - 1
// working rows of each record and the macro iterations that rebuild them from
// the current estimates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <unistd.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/report.h"
#include "estimation/fit.h"
#include "estimation/pql.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

const char* outcome_label(const Fit& f) { return f.s.mdm.l1_names.at(sz(f.s.outcome_index)).data(); }

[[noreturn]] void weight_matrix_singular(Fit& f) {
  con_printf(f.e, "The level-1 weight matrix is near singular. Unable to continue.\n");
  fatal_error(f.e, 18);
}

// Lower Cholesky factor of the n x n matrix a (in place); false when a is not
// positive definite.
bool cholesky(int n, double* a) {
  for (int j = 0; j < n; ++j) {
    double d = a[sz(j) * sz(n) + sz(j)];
    for (int k = 0; k < j; ++k) d -= a[sz(j) * sz(n) + sz(k)] * a[sz(j) * sz(n) + sz(k)];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    a[sz(j) * sz(n) + sz(j)] = d;
    for (int i = j + 1; i < n; ++i) {
      double v = a[sz(i) * sz(n) + sz(j)];
      for (int k = 0; k < j; ++k) v -= a[sz(i) * sz(n) + sz(k)] * a[sz(j) * sz(n) + sz(k)];
      a[sz(i) * sz(n) + sz(j)] = v / d;
    }
    for (int i = 0; i < j; ++i) a[sz(i) * sz(n) + sz(j)] = 0.0;
  }
  return true;
}

// The C - 1 ordinal design rows of one record: the intercept and the model
// values in every row, threshold k (2 .. C - 1) in row k - 1 only.
void ordinal_design_rows(const Fit& f, const double* rec, int K, double* a) {
  const ModelMap& m = f.m;
  const int P = m.P, n1 = f.s.mdm.n1;
  for (int c = 0; c < K; ++c) {
    for (int p = 0; p < P; ++p) {
      const int slot = m.l1_slot[sz(p)];
      double v = 1.0;
      if (slot > n1) {
        v = slot - n1 == c ? 1.0 : 0.0;
      } else if (slot > 0) {
        v = rec[slot - 1];
      }
      a[sz(c) * sz(P) + sz(p)] = v;
    }
  }
}

// The C - 1 multinomial design rows of one record: block c's coefficients in row c.
void multinomial_design_rows(const Fit& f, const double* rec, int K, double* a) {
  const ModelMap& m = f.m;
  const int P = m.P;
  std::fill(a, a + sz(K) * sz(P), 0.0);
  for (int p = 0; p < P; ++p) {
    const int slot = m.l1_slot[sz(p)];
    a[sz(m.l1_block[sz(p)]) * sz(P) + sz(p)] = slot == 0 ? 1.0 : rec[slot - 1];
  }
}

}  // namespace

void count_category(Fit& f, double y, Vec& values, std::vector<long>& counts) {
  const long C = f.s.num_categories;
  const auto at = std::find(values.begin(), values.end(), y);
  if (at != values.end()) {
    ++counts[sz(at - values.begin())];
    return;
  }
  if (static_cast<long>(values.size()) >= C) {
    con_printf(f.e, "There are more than the specified %ld categories of %8.8s!\n", C, outcome_label(f));
    error_stop(f.e);
  }
  values.push_back(y);
  counts.push_back(1);
}

void finish_categories(Fit& f, Vec& values, std::vector<long>& counts) {
  const long C = f.s.num_categories;
  if (static_cast<long>(values.size()) < C) {
    con_printf(f.e, "There are less than the specified %ld categories of %8.8s!\n", C, outcome_label(f));
    error_stop(f.e);
  }
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  const double total = static_cast<double>(std::accumulate(counts.begin(), counts.end(), 0L));
  Vec p;
  f.categories.values.clear();
  for (std::size_t i : order) {
    f.categories.values.push_back(values[i]);
    p.push_back(static_cast<double>(counts[i]) / total);
  }
  if (*std::min_element(p.begin(), p.end()) < 0.15) std::fill(p.begin(), p.end(), 1.0 / static_cast<double>(C));
  const int K = static_cast<int>(C - 1);
  f.categories.start_eta.assign(sz(K), 0.0);
  if (f.s.ordinal_run) {
    double cumulative = 0.0;
    for (int c = 0; c < K; ++c) {
      cumulative += p[sz(c)];
      f.categories.start_eta[sz(c)] = std::log(cumulative / (1.0 - cumulative));
    }
    return;
  }
  Vec w(sz(K) * sz(K)), inverse(sz(K) * sz(K));
  multinomial_weights(false, K, p.data(), w.data());
  if (invert(K, w.data(), inverse.data()) != 0) weight_matrix_singular(f);
  for (int c = 0; c < K; ++c) f.categories.start_eta[sz(c)] = std::log(p[sz(c)] / p[sz(K)]);
}

void categorical_rows(Fit& f, const double* rec, const double* pi, double factor, double* rows, double* z) {
  const RunSettings& s = f.s;
  const int K = s.num_categories - 1, P = f.m.P;
  Vec& scratch = f.categories.work;
  scratch.resize(sz(K) * sz(P) + 5 * sz(K) + 3 * sz(K) * sz(K));
  double* a = scratch.data();
  double* eta = a + sz(K) * sz(P);
  double* p = eta + K;
  double* y = p + K;
  double* d = y + K;
  double* work = d + K;
  double* v = work + K;
  double* w = v + sz(K) * sz(K);
  double* inverse = w + sz(K) * sz(K);
  if (s.ordinal_run) {
    ordinal_design_rows(f, rec, K, a);
  } else {
    multinomial_design_rows(f, rec, K, a);
  }
  const double outcome = rec[s.outcome_index - 1];
  double sum = 1.0;
  for (int c = 0; c < K; ++c) {
    double e = 0.0;
    if (pi == nullptr) {
      e = f.categories.start_eta[sz(c)];
    } else {
      for (int q = 0; q < P; ++q) e += a[sz(c) * sz(P) + sz(q)] * pi[q];
    }
    eta[c] = e;
    // Early macro iterations form the probabilities from a bounded predictor.
    double used = e;
    if (f.pql.macro_iteration <= 8 && std::fabs(e) > 30.0) used = e > 0.0 ? 2.0 : -2.0;
    if (s.ordinal_run) {
      p[c] = 1.0 / (1.0 + std::exp(-used));
      y[c] = outcome <= f.categories.values[sz(c)] ? 1.0 : 0.0;
    } else {
      p[c] = std::exp(used);
      sum += p[c];
      y[c] = outcome == f.categories.values[sz(c)] ? 1.0 : 0.0;
    }
  }
  for (int c = 0; c < K && !s.ordinal_run; ++c) p[c] /= sum;
  for (int c = 0; c < K; ++c) d[c] = y[c] - p[c];
  multinomial_weights(s.ordinal_run != 0, K, p, v);
  if (invert(K, v, inverse) != 0) weight_matrix_singular(f);
  if (s.ordinal_run) {
    // The weight is the inverse of the covariance of the working outcomes.
    for (int c = 0; c < K; ++c) work[c] = eta[c] + d[c] / (p[c] * (1.0 - p[c]));
    std::copy_n(inverse, sz(K) * sz(K), w);
  } else {
    // The working outcomes W^-1 d + eta; their weight is the covariance of y.
    for (int c = 0; c < K; ++c) {
      double t = eta[c];
      for (int l = 0; l < K; ++l) t += inverse[sz(c) * sz(K) + sz(l)] * d[l];
      work[c] = t;
    }
    std::copy_n(v, sz(K) * sz(K), w);
  }
  // W = L L': the rows L'A and outcomes L'z have the cross-products A'WA, A'Wz, z'Wz.
  if (!cholesky(K, w)) weight_matrix_singular(f);
  for (int r = 0; r < K; ++r) {
    double t = 0.0;
    for (int c = r; c < K; ++c) t += w[sz(c) * sz(K) + sz(r)] * work[c];
    z[r] = factor * t;
    for (int q = 0; q < P; ++q) {
      double x = 0.0;
      for (int c = r; c < K; ++c) x += w[sz(c) * sz(K) + sz(r)] * a[sz(c) * sz(P) + sz(q)];
      rows[sz(r) * sz(P) + sz(q)] = factor * x;
    }
  }
}

void estimate_multinomial_model(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const int delete_now = s.mdm.delete_now;
  s.fixed_sigma2 = 1.0;
  int budget = std::max(s.macro_iterations, 1);
  for (;;) {
    ++f.pql.macro_iteration;
    con_printf(e, "\n                         MACRO ITERATION %d\n\n", f.pql.macro_iteration);
    s.mdm.delete_now = delete_now;
    // the iterations that settle a fixed point are not counted against the limit
    f.pql.last_macro = !f.pql.settling && budget <= 1 && s.iteration_continue != 1;
    f.pql.point_rejected = false;
    f.pql.settled = false;
    fit_linear_model(f);
    // settling goes on only where this macro iteration's test asked for another
    if (!f.pql.point_rejected) f.pql.settling = false;
    bool done = f.stopped_by_keyboard != 0 ||
                (f.pql.call > 0 && (macro_estimates_converged(f) || f.pql.settled) && !f.pql.point_rejected);
    if (!done && budget <= 1 && !f.pql.settling) done = !extend_macro_budget(f, budget);
    budget = done ? 0 : f.pql.settling ? budget : budget - 1;
    if (budget < 1) {
      if (residual_files_wanted(s)) write_residual_files(f);
      finish_imputation_data_set(f);
      break;
    }
    keep_estimates(f);
    ++f.pql.call;
    // weighted micro iterations are EM steps without acceleration: each working fit is taken to
    // its maximum
    if (f.weighting) f.pql.exact = true;
    // The next macro iteration's results replace this one's from the mark on.
    if (!e.report.is_console && e.report.stream != nullptr) {
      truncate_at_position(e.report.stream);
    }
  }
  con_printf(e, "\n");
}

}  // namespace trv::trv3
