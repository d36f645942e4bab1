/*
 * Fits a model whose data are one vector of statistics per group with a known covariance matrix,
 * alternating an E-step and M-step for Tau with generalized least squares for gamma. Group records
 * are read once from the MDM stream into one shared Fit; groups whose covariance matrix cannot be
 * inverted keep their row there but are skipped in the sums. Starting values must come before the
 * EM loop, since they size gamma and C^-1, which the E-step writes into without sizing. The loop
 * leaves gamma, C^-1, u and Tau in Fit for the report, the exploratory regressions and the
 * residual file.
 */
#include "estimation/vknown.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/console.h"
#include "base/distributions.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "model/report_head.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Offset of an element in a flat row-major matrix: row 2, column 1 with stride 3 is 2*3 + 1 = 7.
// The factors are widened to size_t before they are multiplied, so the range of long does not
// limit the product.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// Inverse of a symmetric n x n matrix with its determinant and log-determinant.
struct Inverse {
  int status = 0;
  double det = 0.0;
  double log_det = 0.0;
};

Inverse invert(int n, const double* a, double* ainv) {
  // The work array also carries the determinant and its logarithm back in its first two places.
  // The packed size for n = 1 is a single element, so the minimum of 3 keeps the reads of work[0]
  // and work[1] inside the array.
  std::vector<double> work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  Inverse r;
  r.status = sym_inverse_packed(n, a, ainv, work.data(), n, n);
  r.det = work[0];
  r.log_det = work[1];
  return r;
}

// The data and the work areas of one variance-known fit.
struct Fit {
  // Only references are kept, so the engine, the model and the labels must outlive the Fit.
  Fit(Engine& engine, ModelSpec& model, const TableLabels& l) : e(engine), m(model), labels(l) {}
  Engine& e;
  ModelSpec& m;
  const TableLabels& labels;
  int p = 0;
  int q = 0;
  long J = 0;
  int usable_count = 0;
  std::vector<int> columns;  // level-1 column of each kept statistic
  std::vector<int> terms;    // q_k per coefficient
  NameList ids;
  std::vector<char> usable;
  std::vector<double> d, u, v, vinv;  // J x p, J x p, J x p x p, J x p x p
  std::vector<int> df;
  // tau_prev and tau_prev2 are the two earlier values of Tau that acceleration works from, and
  // tau_saved is the one restored when an accelerated Tau is refused. v_bar and d_bar hold sums
  // over the usable groups, not means; the M-step divides them.
  std::vector<double> tau, tau_prev, tau_prev2, tau_saved, v_bar, d_bar, c, c_inv, gamma;
  std::vector<double> mdist_inverse;  // J x p x p (level-2 residual file)
  std::vector<double> design_work;

  // W_j (p x q).
  std::vector<double> design(long j) {
    std::vector<double> w(sz(p) * sz(q));
    // design_work is scratch space shared by successive calls on the same Fit, while the returned
    // matrix is a fresh copy the caller owns.
    build_level2_design(e, m, p, q, j, design_work, w.data());
    return w;
  }
  const double* dj(long j) const { return &d[sz(j) * sz(p)]; }
  const double* vj(long j) const { return &v[sz(j) * sz(p) * sz(p)]; }
  const double* vinvj(long j) const { return &vinv[sz(j) * sz(p) * sz(p)]; }
};

// r_j = d_j - W_j gamma.
std::vector<double> residual(Fit& f, long j, const std::vector<double>& w, const double* gamma) {
  std::vector<double> r(sz(f.p));
  mat_mul(f.p, f.q, 1, w.data(), gamma, r.data());
  // r first holds W_j gamma and is then overwritten in place, so the subtraction must come after
  // the product.
  for (int k = 0; k < f.p; ++k) r[sz(k)] = f.dj(j)[k] - r[sz(k)];
  return r;
}

// Reads the J records in stream order: identifier, n1 statistics, the lower triangle of their
// covariance matrix, n2 level-2 values. A record is read in full even when the model keeps few
// statistics, because the next one starts right after it. The p kept statistics are then picked
// out into d and v, and V_j is inverted to decide whether the group is usable.
void read_groups(Fit& f) {
  Engine& e = f.e;
  const int n1 = e.mdm.l1_var_count;
  const int n2 = e.mdm.l2_var_count;
  ByteReader& in = *e.mdm_in;
  in.seek(e.mdm.first_group_position);
  const int p = f.p;
  std::vector<double> stats(sz(n1)), full(sz(n1) * sz(n1));
  e.mdm.l2_data.resize(sz(f.J) * sz(n2));
  for (long j = 0; j < f.J; ++j) {
    NameField id;
    const std::string raw = in.read_bytes(name_field_size);
    std::copy(raw.begin(), raw.end(), id.bytes.begin());
    // The last byte of the field is given up for the terminator, so that later printing with %s
    // formats stops inside the field.
    id.bytes[name_field_size - 1] = '\0';
    f.ids.push_back(id);
    for (double& s : stats) s = in.read_f64();
    for (int r = 0; r < n1; ++r) {
      for (int c = 0; c <= r; ++c) {
        const double value = in.read_f64();
        // The stream holds r(r+1)/2-style triangles, so both halves are filled here; the selection
        // below may ask for an element on either side of the diagonal.
        full[at(r, n1, c)] = value;
        full[at(c, n1, r)] = value;
      }
    }
    for (int k = 0; k < n2; ++k) e.mdm.l2_data[at(j, n2, k)] = in.read_f64();
    double* dj = &f.d[sz(j) * sz(p)];
    double* vj = &f.v[sz(j) * sz(p) * sz(p)];
    for (int a = 0; a < p; ++a) {
      // Column numbers count from 1 while the record arrays count from 0. With columns {1, 3},
      // element (1, 0) of V_j is taken from row 2, column 0 of the full matrix.
      const int ia = f.columns[sz(a)] - 1;
      dj[a] = stats[sz(ia)];
      for (int b = 0; b < p; ++b) vj[at(a, p, b)] = full[at(ia, n1, f.columns[sz(b)] - 1)];
    }
    const Inverse inv = invert(p, vj, &f.vinv[sz(j) * sz(p) * sz(p)]);
    // A group with a singular V_j keeps its place in all arrays, so j still matches the record
    // order; later loops test this flag before using the group's inverse.
    f.usable[sz(j)] = inv.status == 0 ? 1 : 0;
    if (inv.status == 0) ++f.usable_count;
  }
}

// Starting values: gamma by GLS with Tau = 0, Tau(0) = D - V_bar0.  <-- D
std::vector<double> starting_values(Fit& f) {
  const int p = f.p;
  const int q = f.q;
  std::vector<double> sum_v(sz(p) * sz(p), 0.0), wtw(sz(q) * sz(q), 0.0), wtd(sz(q), 0.0);
  f.c.assign(sz(q) * sz(q), 0.0);
  std::vector<double> cvec(sz(q), 0.0), vw(sz(p) * sz(q));
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    const std::vector<double> w = f.design(j);
    // One pass gathers the sums for both estimates: W'W and W'd for the unweighted fit, W'V^-1 W
    // and W'V^-1 d for the weighted one.
    mat_add(p, p, sum_v.data(), f.vj(j), sum_v.data());
    mat_mul_at_b_add(q, p, q, w.data(), w.data(), wtw.data());
    mat_mul_at_b_add(q, p, 1, w.data(), f.dj(j), wtd.data());
    mat_mul(p, p, q, f.vinvj(j), w.data(), vw.data());
    mat_mul_at_b_add(q, p, q, w.data(), vw.data(), f.c.data());
    std::vector<double> vd(sz(p));
    mat_mul(p, p, 1, f.vinvj(j), f.dj(j), vd.data());
    mat_mul_at_b_add(q, p, 1, w.data(), vd.data(), cvec.data());
  }
  const double units = f.usable_count;
  std::vector<double> wtw_inv(sz(q) * sz(q)), gamma_ols(sz(q), 0.0);
  const Inverse a = invert(q, wtw.data(), wtw_inv.data());
  if (a.status == 1) fatal_error(f.e, 11);
  mat_mul(q, q, 1, wtw_inv.data(), wtd.data(), gamma_ols.data());
  std::vector<double> s(sz(p) * sz(p), 0.0);
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    const std::vector<double> w = f.design(j);
    const std::vector<double> r = residual(f, j, w, gamma_ols.data());
    mat_mul_a_bt_add(p, 1, p, r.data(), r.data(), s.data());
  }
  std::vector<double> dmat(sz(p) * sz(p));
  for (int k = 0; k < p; ++k) {
    for (int l = 0; l < p; ++l) {
      // The divisor is the number of usable groups less the mean number of terms of the two
      // coefficients, halved in integer arithmetic. With 20 groups, q_k = 1 and q_l = 2, the sum 3
      // becomes 1 and the divisor is 19.
      const double denominator = units - static_cast<double>((f.terms[sz(k)] + f.terms[sz(l)]) / 2);
      dmat[at(k, p, l)] = s[at(k, p, l)] / denominator;
    }
  }
  f.c_inv.assign(sz(q) * sz(q), 0.0);
  const Inverse ci = invert(q, f.c.data(), f.c_inv.data());
  if (ci.status == 1) fatal_error(f.e, 11);
  f.gamma.assign(sz(q), 0.0);
  mat_mul(q, q, 1, f.c_inv.data(), cvec.data(), f.gamma.data());
  f.tau.assign(sz(p) * sz(p), 0.0);
  // Subtracting the mean sampling covariance from D can leave a matrix that is not positive
  // definite: a variance of 0.5 in D with a mean V of 0.7 gives -0.2. The caller therefore tests
  // this Tau before it iterates.
  for (std::size_t i = 0; i < f.tau.size(); ++i) f.tau[i] = dmat[i] - sum_v[i] / units;
  return dmat;
}

// The likelihood history: (iteration, likelihood) of the current and four previous iterations.
struct History {
  std::array<std::pair<int, double>, 5> entries{};
  int count = 0;
  void add(int t, double l) {
    if (count == 5) {
      // Once five entries are held, the oldest is rotated to the end and overwritten, so the
      // entries stay in iteration order.
      std::rotate(entries.begin(), entries.begin() + 1, entries.end());
      entries[4] = {t, l};
    } else {
      entries[sz(count++)] = {t, l};
    }
  }
};

// One E-step and GLS with the current Tau.  Returns the likelihood L.
// <-- v_bar, d_bar sums; u stack; gamma, C, C^-1.
double e_step(Fit& f, int t, bool keep_mdist) {
  const int p = f.p;
  const int q = f.q;
  std::vector<double> tau_inv(sz(p) * sz(p));
  const Inverse ti = invert(p, f.tau.data(), tau_inv.data());
  // l1 and l2 together replace the sum of log|V_j + Tau|, by |V + Tau| = |V| |Tau| |V^-1 +
  // Tau^-1|. The log|V_j| terms do not depend on Tau or gamma and are left out, so L is known only
  // up to a constant.
  const double l1 = f.usable_count * ti.log_det;
  double l2 = 0.0;
  f.c.assign(sz(q) * sz(q), 0.0);
  std::vector<double> cvec(sz(q), 0.0), sum(sz(p) * sz(p)), sum_inv(sz(p) * sz(p)), aw(sz(p) * sz(q)), ad(sz(p));
  std::vector<double> a_stack(sz(f.J) * sz(p) * sz(p), 0.0);
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    mat_add(p, p, f.vinvj(j), tau_inv.data(), sum.data());
    l2 += invert(p, sum.data(), sum_inv.data()).log_det;
    mat_add(p, p, f.vj(j), f.tau.data(), sum.data());
    // A_j = (V_j + Tau)^-1 is stacked per group, which saves the second pass from inverting again.
    double* a = &a_stack[sz(j) * sz(p) * sz(p)];
    if (invert(p, sum.data(), a).status == 1) fatal_error(f.e, 11);
    const std::vector<double> w = f.design(j);
    mat_mul(p, p, q, a, w.data(), aw.data());
    mat_mul_at_b_add(q, p, q, w.data(), aw.data(), f.c.data());
    mat_mul(p, p, 1, a, f.dj(j), ad.data());
    mat_mul_at_b_add(q, p, 1, w.data(), ad.data(), cvec.data());
  }
  const Inverse ci = invert(q, f.c.data(), f.c_inv.data());
  if (ci.status == 1) fatal_error(f.e, 11);
  // The log-determinant of C is the term that makes the likelihood restricted: it accounts for
  // gamma having been estimated.
  const double l3 = ci.log_det;
  mat_mul(q, q, 1, f.c_inv.data(), cvec.data(), f.gamma.data());
  if (t == 1) {
    ResultsContext rc{f.e, f.m, f.labels, 1.0, 0, 0};
    print_fixed_effects_table(rc, q, f.df.data(), table_mode::first_iteration, f.c_inv.data(), f.gamma.data(),
                              blank_name(), q);
  }

  f.v_bar.assign(sz(p) * sz(p), 0.0);
  f.d_bar.assign(sz(p) * sz(p), 0.0);
  double quad = 0.0;
  std::vector<double> b(sz(p) * sz(p)), bv(sz(p) * sz(p)), bw(sz(p) * sz(q)), bwc(sz(p) * sz(q)), post(sz(p) * sz(p)),
      ta(sz(p) * sz(p)), tat(sz(p) * sz(p)), wg(sz(p)), beta(sz(p)), vr(sz(p));
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    const double* a = &a_stack[sz(j) * sz(p) * sz(p)];
    const std::vector<double> w = f.design(j);
    mat_mul(p, p, p, f.tau.data(), a, b.data());  // B = Tau A
    // B V_j = Tau (V_j + Tau)^-1 V_j is the posterior covariance of u_j with gamma known. For
    // scalars Tau = 3 and V = 1 it is 3/4. The term B W C^-1 W'B' adds the uncertainty of the
    // estimated gamma.
    mat_mul(p, p, p, b.data(), f.vj(j), bv.data());
    mat_mul(p, p, q, b.data(), w.data(), bw.data());
    mat_mul(p, q, q, bw.data(), f.c_inv.data(), bwc.data());
    mat_mul_a_bt(p, q, p, bwc.data(), bw.data(), post.data());  // B W C^-1 W' B'
    mat_add(p, p, f.v_bar.data(), bv.data(), f.v_bar.data());
    mat_add(p, p, f.v_bar.data(), post.data(), f.v_bar.data());
    if (keep_mdist) {
      mat_mul(p, p, p, f.tau.data(), a, ta.data());
      mat_mul(p, p, p, ta.data(), f.tau.data(), tat.data());
      // Tau A Tau less the gamma term is the sampling covariance of the estimated u_j, the metric
      // for its Mahalanobis distance. The inverse is rewritten at each E-step, so the residual
      // file sees the last one; -99 in its first element marks a matrix that could not be
      // inverted.
      mat_sub(p, p, tat.data(), post.data(), tat.data());
      double* mj = &f.mdist_inverse[sz(j) * sz(p) * sz(p)];
      if (invert(p, tat.data(), mj).status != 0) mj[0] = -99.0;
    }
    // beta = B d + (I - B) W gamma = W gamma + B (d - W gamma).
    mat_mul(p, q, 1, w.data(), f.gamma.data(), wg.data());
    std::vector<double> r(sz(p));
    for (int k = 0; k < p; ++k) r[sz(k)] = f.dj(j)[k] - wg[sz(k)];
    mat_mul(p, p, 1, b.data(), r.data(), beta.data());
    for (int k = 0; k < p; ++k) beta[sz(k)] += wg[sz(k)];
    for (int k = 0; k < p; ++k) r[sz(k)] = f.dj(j)[k] - beta[sz(k)];
    mat_mul(p, p, 1, f.vinvj(j), r.data(), vr.data());
    // V^-1 (d - beta) equals A (d - W gamma), since I - B = V A. The product with d instead of the
    // residual gives the same total, because gamma solves the GLS equations and the W gamma part
    // sums to zero over the groups.
    for (int k = 0; k < p; ++k) quad += f.dj(j)[k] * vr[sz(k)];
    double* uj = &f.u[sz(j) * sz(p)];
    for (int k = 0; k < p; ++k) uj[k] = beta[sz(k)] - wg[sz(k)];
    mat_mul_a_bt_add(p, 1, p, uj, uj, f.d_bar.data());
  }
  return -l1 - l2 - l3 - quad;
}

void print_likelihood_line(Engine& e, int t, double l) {
  rep_printf(e, "\nThe value of the likelihood function at iteration %d = %lE\n", t, l);
}

void tau_near_singular(Fit& f) {
  print_labeled_matrix(f.e, f.p, f.p, f.tau.data(), f.labels.random, "Tau", f.p);
  if (mat_corr_out_of_range(f.p, f.tau.data(), f.p)) {
    print_tau_correlations(f.e, f.labels.random, f.p, f.tau.data(), "Tau", f.p);
  }
  rep_printf(f.e, "\nIterations have been terminated prior to convergence because the estimated\n"
                  "tau is near singular.\n");
  fatal_error(f.e, 14);
}

// The EM iterations.  Returns the last likelihood (0 without iterations).
double iterate(Fit& f, VknownResult& result) {
  // Each iteration tests Tau, may accelerate it, runs the E-step, judges convergence on the
  // likelihood and then does the M-step. The M-step also follows the converging iteration, so on
  // return Tau is one update ahead of gamma, C^-1, u and the returned likelihood.
  Engine& e = f.e;
  ModelSpec& m = f.m;
  const int p = f.p;
  const int max_it = m.max_iterations;
  if (max_it < 1) return 0.0;
  f.tau_prev = f.tau;
  f.tau_prev2 = f.tau;
  double l_prev = 0.0;
  double l = 0.0;
  bool converged = false;
  History history;
  const bool keep_mdist = m.resfil2_on != 0;
  for (int t = 1; t <= max_it && !converged; ++t) {
    install_iteration_interrupt();
    bool accel_tried = false;
    bool accel_accepted = false;
    // Runs at most until a Tau has been accepted for this iteration. A refused acceleration
    // restores the saved Tau and goes round again; accel_tried then sends the second round down
    // the plain path.
    for (;;) {
      // The first iteration is exempt because the caller has already tested, and if necessary
      // replaced, the starting Tau.
      if (t > 1 && !tau_usable(p, f.tau.data())) tau_near_singular(f);
      // With accel = 5 this is tried at iterations 5, 10, 15 and so on; zero or a negative value
      // turns it off.
      if (m.accel > 0 && t % m.accel == 0 && !accel_tried) {
        f.tau_saved = f.tau;
        double ratio = 0.0;
        const int moved = accelerate_tau(p, ratio, f.tau.data(), f.tau_prev.data(), f.tau_prev2.data());
        accel_tried = true;
        std::vector<double> inverse(sz(p) * sz(p));
        const Inverse inv = moved ? invert(p, f.tau.data(), inverse.data()) : Inverse{1, 0.0, 0.0};
        // An extrapolated Tau may leave the set of covariance matrices, so it is kept only if it
        // moved, can be inverted and has no negative determinant.
        if (!(moved && inv.status == 0 && inv.det >= 0.0)) {
          f.tau = f.tau_saved;
          continue;
        }
        accel_accepted = true;
      } else {
        f.tau_prev2 = f.tau_prev;
        f.tau_prev = f.tau;
      }
      l = e_step(f, t, keep_mdist);
      // A plain EM step should not lower the likelihood but an extrapolation can, so an
      // accelerated Tau that does so is given up and the E-step is repeated with the saved one.
      if (accel_accepted && l < l_prev) {
        f.tau = f.tau_saved;
        l_prev = l;
        accel_accepted = false;
        continue;
      }
      break;
    }
    if (t > 1) {
      double pct = (l - l_prev) / std::fabs(l_prev) * 100.0;
      if (std::fabs(pct) < 1.0e-8) pct = 0.0;  // the rounding of the likelihood
      // The change is a percentage of the previous value: from -200 to -199.9999 is 0.00005, which
      // stops the run if stop_micro is 0.0001. A fall in the likelihood does not count as
      // convergence, and neither does the last permitted iteration, which leaves converged false.
      converged = pct >= 0.0 && pct <= m.stop_micro && t != max_it;
    }
    l_prev = l;
    // The M-step: the mean over usable groups of the expected u_j u_j', which is the product of
    // the estimates plus their posterior covariance.
    for (std::size_t i = 0; i < f.tau.size(); ++i) f.tau[i] = (f.d_bar[i] + f.v_bar[i]) / f.usable_count;
    result.iterations = t;

    if (!e.report.is_console) {
      con_printf(e, "The value of the likelihood function at iteration %d = %lE\n", t, l);
    }
    history.add(t, l);
    const bool final_iteration = t == max_it || (converged && t > 5 && e.run.debug_level == 0);
    if (final_iteration) {
      for (int i = 0; i < 3; ++i) rep_printf(e, "%51s.\n", "");
      for (int i = 0; i < history.count; ++i) {
        const auto [it, value] = history.entries[sz(i)];
        if (it >= std::max(5, t - 4) && it <= t - 1) print_likelihood_line(e, it, value);
      }
    }
    if (converged && t != max_it) rep_printf(e, "\nIterations stopped due to small change in likelihood function\n");
    const bool block = final_iteration || converged || e.run.debug_level != 0;
    if (block) {
      rep_printf(e, "\f******* ITERATION %d *******\n\n", t);
      if (e.run.debug_level >= 1) {
        std::vector<double> avg(sz(p) * sz(p));
        mat_scale_copy(p, p, f.v_bar.data(), avg.data(), 1.0 / f.usable_count);
        print_labeled_matrix(e, p, p, avg.data(), f.labels.random, "V_bar", p);
        mat_scale_copy(p, p, f.d_bar.data(), avg.data(), 1.0 / f.usable_count);
        print_labeled_matrix(e, p, p, avg.data(), f.labels.random, "D_bar", p);
      }
      print_labeled_matrix(e, p, p, f.tau.data(), f.labels.random, "Tau", p);
      print_tau_correlations(e, f.labels.random, p, f.tau.data(), "Tau", p);
      std::vector<double> reliability(sz(p), 0.0);
      for (long j = 0; j < f.J; ++j) {
        if (!f.usable[sz(j)]) continue;
        for (int k = 0; k < p; ++k) {
          // Reliability is the share of parameter variance in the total for one statistic,
          // averaged over the usable groups: Tau = 0.2 with V = 0.1 gives 0.667. It uses the Tau
          // just updated.
          reliability[sz(k)] += f.tau[at(k, p, k)] / (f.vj(j)[at(k, p, k)] + f.tau[at(k, p, k)]);
        }
      }
      for (double& r : reliability) r /= f.usable_count;
      print_reliabilities(e, f.labels.random, p, reliability.data());
    }
    if (block || t <= 5) print_likelihood_line(e, t, l);
  }
  result.converged = converged;
  return l;
}

// Regresses the residuals u of one coefficient on one candidate predictor at a time, so the
// columns of a table are separate simple regressions, not a joint one.
void exploratory_analysis(Fit& f) {
  Engine& e = f.e;
  const ModelSpec& m = f.m;
  const int n2 = e.mdm.l2_var_count;
  rep_printf(e, "\f Exploratory Analysis: estimated level-2 coefficients and their standard errors\n");
  rep_printf(e, "         obtained by regressing EB residuals on level-2 predictors selected for\n");
  rep_printf(e, "         possible inclusion in subsequent TRV runs\n\n");
  print_rule(e, 77);
  rep_printf(e, " Level-1 Coefficient      Potential Level-2 Predictors\n");
  print_rule(e, 77);
  const double units = f.usable_count;
  std::vector<double> means(sz(n2), 0.0);
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    for (int v = 0; v < n2; ++v) means[sz(v)] += e.mdm.l2_data[at(j, n2, v)] / units;
  }
  for (int k = 0; k < f.p; ++k) {
    const int* extra = m.extra_l2(0, k);
    std::vector<int> candidates;
    for (int s = 0; s < extra_l2_slots; ++s) {
      if (extra[s] != end_of_list && extra[s] > 0) candidates.push_back(extra[s]);
    }
    if (candidates.empty()) continue;
    double ubar = 0.0;
    for (long j = 0; j < f.J; ++j) {
      if (f.usable[sz(j)]) ubar += f.u[at(j, f.p, k)] / units;
    }
    std::vector<double> coef, se, tval;
    for (int v : candidates) {
      double sxy = 0.0, sxx = 0.0;
      for (long j = 0; j < f.J; ++j) {
        if (!f.usable[sz(j)]) continue;
        // Predictor numbers count from 1, so the data column is v - 1, whereas the name list is
        // indexed by v itself. Centring x on its mean over usable groups makes ubar the intercept.
        const double x = e.mdm.l2_data[at(j, n2, v - 1)] - means[sz(v - 1)];
        sxy += (f.u[at(j, f.p, k)] - ubar) * x;
        sxx += x * x;
      }
      const double b = sxy / sxx;
      double ss = 0.0;
      for (long j = 0; j < f.J; ++j) {
        if (!f.usable[sz(j)]) continue;
        const double x = e.mdm.l2_data[at(j, n2, v - 1)] - means[sz(v - 1)];
        const double r = f.u[at(j, f.p, k)] - (x * b + ubar);
        ss += r * r;
      }
      // Two parameters are estimated, so fewer than three groups leave no degrees of freedom; a
      // small constant then stands in, which avoids dividing by zero or by a negative number.
      const double s2 = f.usable_count < 3 ? 1.0e-7 : ss / (units - 2.0);
      const double s = std::sqrt(s2 / sxx);
      coef.push_back(b);
      se.push_back(s);
      tval.push_back(b / s);
    }
    const NameField& name = e.mdm.l1_names.at(sz(f.columns[sz(k)]));
    // Tables are cut into blocks of six predictors; ten candidates give one block of 6 and one of
    // 4.
    for (std::size_t first = 0; first < candidates.size(); first += 6) {
      const std::size_t last = std::min(candidates.size(), first + 6);
      rep_printf(e, "\n                         ");
      for (std::size_t i = first; i < last; ++i) rep_printf(e, " %8.8s", e.mdm.l2_names.at(sz(candidates[i])).data());
      rep_printf(e, "\n");
      rep_printf(e, " %8.8s, B%1d\n", name.data(), k + 1);
      const std::pair<const char*, const std::vector<double>*> rows[] = {
          {"    Coefficient         ", &coef}, {"    Standard Error      ", &se}, {"    t value             ", &tval}};
      for (const auto& [title, values] : rows) {
        rep_printf(e, "%s", title);
        for (std::size_t i = first; i < last; ++i) rep_printf(e, " %8.3f", (*values)[i]);
        rep_printf(e, "\n");
      }
    }
  }
}

// Writes a command header naming the variables, then the data of each usable group in record
// order. The header's EB, OL and FV blocks and its input format must match the order of the data
// lines below: u, then d - W gamma, then W gamma, then the chosen level-2 variables.
void write_residual_file(Fit& f) {
  Engine& e = f.e;
  const ModelSpec& m = f.m;
  const int p = f.p;
  const int q = f.q;
  const int n2 = e.mdm.l2_var_count;
  std::FILE* out = open_file(e, m.resfil2_name, "w");
  NameList names;
  for (int column : f.columns) {
    // A copy is justified, so the names held by the engine keep their form.
    NameField n = e.mdm.l1_names.at(sz(column));
    justify_name_left(n);
    names.push_back(n);
  }
  std::vector<int> l2_list;
  for (int k = 1; k <= n2 && sz(k) < m.l2_resfile2_vars.size(); ++k) {
    if (m.l2_resfile2_vars[sz(k)] != 0) l2_list.push_back(k);
  }
  std::fprintf(out, "SAVE RESFIL2\nLRECL=255\nINPUT (ID$,CHIPCT,MDIST,\n");
  for (const char* prefix : {"EB", "OL", "FV"}) {
    for (const NameField& n : names) std::fprintf(out, "%s%6.6s,", prefix, n.data());
    std::fprintf(out, "\n");
  }
  for (std::size_t i = 0; i < l2_list.size(); ++i) {
    std::fprintf(out, "%8.8s, ", e.mdm.l2_names.at(sz(l2_list[i])).data());
    if (i % 7 == 0) std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
  std::fprintf(out, "),($12,2*#11,/%2ld*#11/%2ld*#11/%2ld*#11,/%2ld*#12)\nRUN\n", static_cast<long>(p),
               static_cast<long>(p), static_cast<long>(p), static_cast<long>(l2_list.size()));

  std::vector<double> mdist(sz(f.J), -99.0), mu(sz(p));
  std::vector<int> order;
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    order.push_back(static_cast<int>(j));
    const double* mj = &f.mdist_inverse[sz(j) * sz(p) * sz(p)];
    // Groups without an inverse, which includes all of them when no iteration was run, keep the
    // -99 distance.
    if (mj[0] == -99.0) continue;
    const double* uj = &f.u[sz(j) * sz(p)];
    mat_mul(p, p, 1, mj, uj, mu.data());
    double s = 0.0;
    for (int k = 0; k < p; ++k) s += uj[k] * mu[sz(k)];
    mdist[sz(j)] = s;
  }
  const int n = static_cast<int>(order.size());
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = i + 1; k < n; ++k) {
      // Exchange sort of the usable groups by ascending distance. Distances of -99 sort to the
      // front and still count in n, so they take up the lowest ranks.
      if (mdist[sz(order[sz(k)])] < mdist[sz(order[sz(i)])]) std::swap(order[sz(i)], order[sz(k)]);
    }
  }
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    const double chipct = mdist[sz(j)] == -99.0
                              ? -99.0
                              : rank_chi_square_quantile(static_cast<int>(j), p, n, order.data());
    std::fprintf(out, "%12.12s%11.4lf%11.4lf\n", f.ids[sz(j)].data(), chipct, mdist[sz(j)]);
    const std::vector<double> w = f.design(j);
    std::vector<double> wg(sz(p));
    mat_mul(p, q, 1, w.data(), f.gamma.data(), wg.data());
    for (int k = 0; k < p; ++k) std::fprintf(out, "%11.4lf", f.u[at(j, p, k)]);
    std::fprintf(out, "\n");
    for (int k = 0; k < p; ++k) std::fprintf(out, "%11.4lf", f.dj(j)[k] - wg[sz(k)]);
    std::fprintf(out, "\n");
    for (int k = 0; k < p; ++k) std::fprintf(out, "%11.4lf", wg[sz(k)]);
    std::fprintf(out, "\n");
    for (int v : l2_list) std::fprintf(out, "%12.5f", e.mdm.l2_data[at(j, n2, v - 1)]);
    std::fprintf(out, "\n");
  }
  // Write errors are looked for before closing, and the result of fclose is tested as well because
  // buffered output may fail only when it is flushed.
  if (std::ferror(out) != 0) {
    std::fclose(out);
    fatal_error(e, 5);
  }
  if (std::fclose(out) != 0) fatal_error(e, 5);
}

}  // namespace

VknownResult estimate_vknown_model(Engine& e, ModelSpec& m, const TableLabels& labels) {
  Fit f(e, m, labels);
  f.columns = coefficient_columns(m, 0);
  f.p = static_cast<int>(f.columns.size());
  f.q = m.fixed_effect_count;
  f.J = e.mdm.group_count;
  const int p = f.p;
  const int q = f.q;
  for (int k = 0; k < p; ++k) f.terms.push_back(level2_term_count(m, 0, k));

  // Set-up: gamma degrees of freedom.
  for (int k = 0, effect = 0; k < p; ++k) {
    const long left = f.J - f.terms[sz(k)];
    // With J = 30, p = 3 and two terms per coefficient, the gammas of the first coefficient get 28
    // degrees of freedom and those of the others 28 / 2 = 14. The later resize gives exactly q
    // entries.
    const int df = static_cast<int>(k == 0 ? left : left / (std::max(p, 2) - 1));
    for (int t = 0; t < f.terms[sz(k)] && effect < q; ++t, ++effect) f.df.push_back(df);
  }
  f.df.resize(sz(q), 0);

  f.usable.assign(sz(f.J), 0);
  f.d.assign(sz(f.J) * sz(p), 0.0);
  f.u.assign(sz(f.J) * sz(p), 0.0);
  f.v.assign(sz(f.J) * sz(p) * sz(p), 0.0);
  f.vinv.assign(sz(f.J) * sz(p) * sz(p), 0.0);
  f.mdist_inverse.assign(sz(f.J) * sz(p) * sz(p), 0.0);
  // The marker must be set beforehand, since the E-step fills these matrices only when the
  // residual file is requested.
  for (long j = 0; j < f.J; ++j) f.mdist_inverse[sz(j) * sz(p) * sz(p)] = -99.0;
  read_groups(f);
  // This test has to precede the starting values, which divide by the number of usable groups.
  if (f.usable_count == 0) fatal_error(e, 16);

  const std::vector<double> dmat = starting_values(f);
  rep_printf(e, "\f STARTING VALUES\n");
  print_labeled_matrix(e, p, p, f.tau.data(), labels.random, "Tau(0)", p);
  double sigma_squared = 1.0;
  bool fixed_up = false;
  if (m.fixtau == 5) {
    // The request is cleared in the caller's model, so it applies once; here Tau(0) goes through
    // fix_tau0 even if it was usable. Otherwise that happens only when the computed Tau(0) fails
    // the test.
    m.fixtau = 0;
    fix_tau0(e, p, f.tau.data(), dmat.data(), 0, labels.random, sigma_squared, true);
    fixed_up = true;
  } else if (!tau_usable(p, f.tau.data())) {
    fix_tau0(e, p, f.tau.data(), dmat.data(), m.fixtau, labels.random, sigma_squared, true);
    fixed_up = true;
  }
  if (fixed_up) print_labeled_matrix(e, p, p, f.tau.data(), labels.random, "New Tau(0)", p);

  VknownResult result;
  // If no iterations are allowed, this returns 0 and the tables below show the starting gamma and
  // C^-1, computed with Tau = 0.
  const double l = iterate(f, result);

  // Final report.
  ResultsContext rc{e, m, labels, 1.0, 0, 0};
  print_fixed_effects_table(rc, q, f.df.data(), table_mode::final_, f.c_inv.data(), f.gamma.data(), blank_name(), q);
  std::vector<double> chi(sz(p), 0.0);
  for (long j = 0; j < f.J; ++j) {
    if (!f.usable[sz(j)]) continue;
    const std::vector<double> w = f.design(j);
    const std::vector<double> r = residual(f, j, w, f.gamma.data());
    // Residuals are scaled by the known variance alone, without Tau, so the sum tests whether that
    // variance is zero. A residual of 0.3 with V = 0.09 adds 1.
    for (int k = 0; k < p; ++k) chi[sz(k)] += r[sz(k)] * r[sz(k)] / f.vj(j)[at(k, p, k)];
  }
  print_variance_components(e, m, labels.random, p, f.usable_count, 1.0, f.tau.data(), chi.data(), f.terms.data());
  // L is twice the restricted log-likelihood: the deviance is -L.
  print_deviance_statistics(e, m, p, q, l / 2.0);
  bool candidates = false;
  for (int k = 0; k < p; ++k) {
    for (int s = 0; s < extra_l2_slots; ++s) candidates = candidates || m.extra_l2(0, k)[s] > 0;
  }
  if (candidates) exploratory_analysis(f);
  if (!m.contrast_rows.empty() && m.contrasts_per_hypothesis[0] > 0) {
    test_contrasts(e, m, labels, q, f.gamma.data(), f.c_inv.data(), q);
  }
  if (m.resfil2_on) write_residual_file(f);
  if (f.usable_count < f.J) {
    rep_printf(e, "The following groups have been deleted from the analysis:\n");
    for (long j = 0; j < f.J; ++j) {
      // Groups are listed by their position counted from 0: the third record appears as 2.
      if (!f.usable[sz(j)]) rep_printf(e, "%d, ", static_cast<int>(j));
    }
    rep_printf(e, "\n");
  }

  result.p = p;
  result.q = q;
  result.usable = f.usable_count;
  result.gamma = f.gamma;
  result.gamma_cov = f.c_inv;
  result.tau = f.tau;
  result.chi = chi;
  result.log_likelihood = l;
  return result;
}

}  // namespace trv
