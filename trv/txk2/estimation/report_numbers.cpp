// The numbers of the report: the results block of an iteration, the chi-square tests of the row and column
// variances and the final tables.
#include "crossed_estimator.h"

#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/report.h"
#include "estimation/em.h"
#include "results/printed_results.h"
#include "results/result_files.h"

namespace trv::txk2::crossed {

// Three things shape the block: converged picks the closing line, a nonlinear run gets its own
// title, and a non-empty failure adds a warning above the numbers without holding them back.
void CrossedEstimator::print_results_block(int t, bool converged, bool numit_reached, bool keyboard,
                                           const std::string& failure) {
  const int r = f_.r, c = f_.c;
  if (s_.nonlinear_run) {
    // In a nonlinear run the block is written from the remembered position, over what stood there;
    // a negative position or a console leaves the output going on where it is.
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
    // Converged here covers each way the iterations can end. Keyboard and numit_reached both set
    // prints no line at all, and neither set means the likelihood change was small.
    if (!keyboard && numit_reached) {
      warn_stopped_prior_to_convergence(e_, false);
    } else if (!keyboard) {
      rep_printf(e_, "\nIterations stopped due to small change in likelihood function\n");
    } else if (!numit_reached) {
      rep_printf(e_, " Iterations terminated prematurely from the keyboard.\n");
    }
  }
  // The nonlinear titles already name the model, and the macro iteration after the first pass, so
  // t is printed for a linear fit only.
  if (!s_.nonlinear_run) rep_printf(e_, "\f******* ITERATION %d *******\n\n", t);
  if (!failure.empty()) rep_printf(e_, " W_A_R_N_I_N_G: %s\n\n", failure.c_str());
  const bool fisher = s_.do_fisher != 0;
  Vec se_r(z(r * r), 0.0), se_c(z(c * c), 0.0);
  double se_s2 = 0.0;
  bool computable = true;
  // One call fills the standard errors of both Taus and sigma^2, so a false return turns all three
  // into "Not computable" together.
  if (fisher) computable = fisher_standard_errors(se_r, se_c, se_s2);
  // Zero in fixed_sigma2 means sigma^2 is estimated; a value fixed by the user is not printed as a
  // result and gets no standard error.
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
  // The kept information belongs to the point just printed; left in place, it could be taken for
  // that of a later point.
  final_information_.clear();
}

// Estimates each row's effects by least squares after the column effects are absorbed through V_r
// = U'U + sigma^2 Tau(columns)^-1, and adds each squared estimate over its sampling variance to
// chi. The caller must pass chi zeroed with r elements and used as 0: the early returns leave both
// as they came, which then reads as no row used.
void CrossedEstimator::row_tests(Vec& chi, long& used) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  Vec tc_inv(z(c * c));
  if (!invert(c, f_.tau_columns.data(), tc_inv.data())) return;
  Vec vr = f_.utu;
  add_diagonal_blocks(vr, tc_inv, s2);
  Vec vg(z(kc_));
  // The residual product U'(y - X gamma). The cast to long keeps i * p from overflowing int in a
  // large design.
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
        // block_places turns a dense block position into the place in the sparse values: with c =
        // 2, k = 3, a = 1, b = 0 it is entry 14.
        for (int b = 0; b < c; ++b) block[z(a * c + b)] = vr[f_.block_places[z((k * c + a) * c + b)]];
      }
      double* inverse = blocks.data() + k * c * c;
      if (!invert(c, block.data(), inverse)) return;
      mul_vec(c, c, inverse, vg.data() + k * c, solved.data(), 1.0, false);
      // Both branches leave V_r^-1 U'(y - X gamma) in vg, which the row loop relies on.
      std::copy(solved.begin(), solved.end(), vg.begin() + k * c);
    }
  } else {
    // The factor replaces the values in vr, so it has to come before the selected inverse and the
    // solve, which both read it.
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
    // Gathers the parts of the row's touched columns: with c = 2, i = 5 is the second effect of
    // the third touched column.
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
    // Takes from W_j'W_j what the columns explain. A row whose remainder is not positive definite
    // cannot estimate all its effects, so it is skipped and not counted; the inversion after the
    // check therefore needs no test of its own.
    mat_mul_at_b_sub(r, t * c, r, row.utw.data(), vb.data(), a.data());
    if (!positive_definite(r, a.data())) continue;
    Vec ainv(z(r * r)), h(z(r)), b(z(r), 0.0);
    invert(r, a.data(), ainv.data());
    for (int e = 0; e < r; ++e) h[z(e)] = row.wty[z(e)] - dot(p, row.wtx.data() + e * p, f_.gamma.data());
    mul_t_vec(t * c, r, row.utw.data(), vgt.data(), h.data(), -1.0, true);
    mul_vec(r, r, ainv.data(), h.data(), b.data(), 1.0, false);
    // With b = 2, sigma^2 = 4 and a diagonal element of 0.05, the row adds 4 / 0.2 = 20.
    for (int e = 0; e < r; ++e) chi[z(e)] += b[z(e)] * b[z(e)] / (s2 * ainv[z(e * r + e)]);
    ++used;
  }
}

// Here the rows are absorbed instead, through the inverse each row keeps from its E-step, so those
// must belong to the reported point. Only the diagonal block of each column is formed; the ties
// between columns do not enter.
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
        // Each row takes its share from every column it touches, so gc and vc are complete only
        // after the last row.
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
    // A singular block drops just this column, which is then missing from used.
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
  // Every gamma is given N - p degrees of freedom: 1000 observations and 3 gammas give 997.
  std::vector<long> df(z(p), f_.N - p);
  print_fixed_effects(e_, s_, df, f_.sigma_squared, f_.a_inverse.data(), f_.gamma.data(), first_pass_);
  if (s_.nonlinear_run && !first_pass_) print_odds_ratios(e_, s_, df, f_.sigma_squared, f_.a_inverse.data(), f_.gamma.data());
  if (!s_.start_values.empty()) write_start_values(e_, s_, f_);
  // The tests add to these sums, so they must start at zero.
  Vec chi_r(z(f_.r), 0.0), chi_c(z(f_.c), 0.0);
  long rows_used = 0, columns_used = 0;
  row_tests(chi_r, rows_used);
  print_variance_components(e_, s_, false, rows_used, f_.sigma_squared, f_.tau_rows.data(), chi_r.data(),
                            s_.nonlinear_run && first_pass_);
  // Also printed when the test gave up early, with zero rows used.
  if (rows_used < f_.J) print_partial_units_note(e_, "chi-square statistics", rows_used, f_.J);
  column_tests(chi_c, columns_used);
  print_variance_components(e_, s_, true, columns_used, f_.sigma_squared, f_.tau_columns.data(), chi_c.data(),
                            s_.nonlinear_run && first_pass_);
  if (columns_used < f_.K) print_partial_units_note(e_, "chi-square statistics", columns_used, f_.K);
  if (std::any_of(s_.contrast_count.begin(), s_.contrast_count.end(), [](int k) { return k != 0; })) {
    // a_inverse lacks the factor sigma^2; a copy is scaled so that the stored matrix stays as the
    // other routines expect it.
    Vec cov = f_.a_inverse;
    mat_scale(p, p, cov.data(), f_.sigma_squared, p);
    test_contrasts(e_, s_, f_.gamma.data(), cov.data());
  }
  // The deviance, the residual files and the graph file belong to linear fits only.
  if (s_.nonlinear_run) return;
  print_deviance_statistics(e_, s_, f_.likelihood);
  if (s_.resfil1 || s_.resrow || s_.rescol) write_residual_files(e_, s_, f_);
  if (!s_.graph_file.empty()) write_graph_file(e_, s_, f_);
}

}  // namespace trv::txk2::crossed
