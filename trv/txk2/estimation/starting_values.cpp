// Least-squares starting values and the repair of a starting Tau.
#include "crossed_estimator.h"

#include <cmath>
#include <string>

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"
#include "estimation/least_squares.h"
#include "estimation/unit_pass.h"
#include "results/printed_results.h"

namespace trv::txk2::crossed {

namespace {

// Marks a row without effects in its first element. It is stored as this literal and compared with
// ==, so it must not pass through arithmetic.
constexpr double skipped_row = -1.0e300;

// A console answer read as a real number; an empty line keeps `value`.
double ask_value(Engine& e, const std::string& prompt, double value) {
  // Text without a leading number is asked for again up to max_answers times; using those up or
  // reaching the end of input leads to no_proper_response.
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

}  // namespace

// Solves the normal equations, gamma = inverse(X'X) X'y, and keeps the inverse in a_inverse. An
// X'X that fails the check or the inversion ends in fatal error 11. starting_values works from the
// gamma set here.
void CrossedEstimator::least_squares() {
  const int p = f_.p;
  f_.a_inverse.assign(z(p * p), 0.0);
  if (check_covariance_matrix(1, p, f_.xtx.data(), nullptr, p) != 0 || !invert(p, f_.xtx.data(), f_.a_inverse.data())) {
    fatal_error(e_, 11);
  }
  f_.gamma.assign(z(p), 0.0);
  mul_vec(p, p, f_.a_inverse.data(), f_.xty.data(), f_.gamma.data(), 1.0, false);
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
  // Modes 1, 3 and 4 act without a menu. Mode 2 and values outside 1 to 4 print the matrix and
  // ask; a caller wanting the menu can pass 0, as starting_values does for setting 5.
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
  // The loop is left by a return once the matrix is accepted, by the stop of choice 4, or by the
  // break that leads to the automatic repair.
  for (;;) {
    if (choice == 1) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          if (i != j) tau[z(i * n + j)] = 0.0;
        }
      }
      // Zeroing leaves the diagonal alone, so a variance of 0 or less still fails here. The next
      // choice then comes from the menu, or is 3 when nobody can answer.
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
          // The mirrored element is set too, because the matrix is stored in full and has to stay
          // symmetric.
          tau[z(i * n + j)] = tau[z(j * n + i)] = v;
        }
      }
      // The test waits until the whole triangle has been entered, as single changes may pass
      // through unusable matrices. After a failure the entered values stay in place for the next
      // choice.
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
  // Variances come first because the correlation step below divides by them. A variance of 0 or
  // less becomes a fifth of the matching entry of d, the mean square of the effects before
  // sampling variance is removed: 0.5 in d gives 0.1.
  if (mat_neg_diagonal(n, tau.data(), n) != 0) {
    for (int i = 0; i < n; ++i) {
      if (tau[z(i * n + i)] <= 0.0) tau[z(i * n + i)] = 0.2 * d[z(i * n + i)];
    }
  }
  // Each sweep shrinks covariances whose implied correlation reaches 1 in size. With both
  // variances 1, a covariance of 2 becomes 1.4 and then 0.98, after which it is left alone.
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
  // For three or more effects, pairwise correlations below 1 do not guarantee a positive definite
  // matrix. The fallback drops the covariances and uses a fifth of the diagonal of d, which still
  // fails where that diagonal holds a 0.
  if (!positive_definite(n, tau.data())) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) tau[z(i * n + j)] = i == j ? 0.2 * d[z(i * n + i)] : 0.0;
    }
  }
  if (positive_definite(n, tau.data())) return;
  rep_printf(e_, "Unable to generate a good %s", what);
  error_stop(e_);
}

// Derives sigma squared and both Tau matrices by moments from stored cross-products, without going
// back to the level-1 records. Row effects are fitted to the residuals of gamma, column effects to
// what the rows leave over. Each Tau is the mean outer product of the effects minus their mean
// sampling variance. gamma must already be set, and sigma squared must be known before either Tau.
void CrossedEstimator::starting_values() {
  const int p = f_.p, r = f_.r, c = f_.c;
  const long J = f_.J, K = f_.K;
  const Vec& gamma = f_.gamma;
  long j_used = J;
  Vec sv(z(r * r), 0.0), sd(z(r * r), 0.0), q(z(p), 0.0), inv(z(r * r)), h(z(r));
  Vec u(z(kc_));
  // u_k = Z_k'y - Z_k'X gamma
  for (int i = 0; i < kc_; ++i) u[z(i)] = f_.uty[z(i)] - dot(p, f_.utx.data() + static_cast<long>(i) * p, gamma.data());
  // rss is the expanded square of y minus the gamma, row and column parts. It starts at y'y, and
  // the later steps add each part's own square and its cross terms, so leaving out one term spoils
  // sigma squared.
  double rss = f_.yy;
  f_.row_effects.assign(z(J * r), 0.0);
  for (long j = 0; j < J; ++j) {
    RowProducts& row = f_.rows[z(j)];
    double* b = f_.row_effects.data() + j * r;
    double ratio = 0.0;
    // A row whose W'W cannot be inverted gets the mark and lowers j_used, so it enters neither the
    // sums nor the averages.
    if (check_covariance_matrix(1, r, row.wtw.data(), &ratio, r) != 0 || !invert(r, row.wtw.data(), inv.data())) {
      --j_used;
      b[0] = skipped_row;
      continue;
    }
    if (ratio / r > 1.0e6) con_printf(e_, ".");  // a near-singular row
    // sv collects the inverses for the sampling variance and sd the outer products of the effects;
    // both are averaged over j_used further down.
    mat_add(r, r, sv.data(), inv.data(), sv.data());
    for (int a = 0; a < r; ++a) h[z(a)] = row.wty[z(a)] - dot(p, row.wtx.data() + a * p, gamma.data());
    mul_vec(r, r, inv.data(), h.data(), b, 1.0, false);
    mat_mul_a_bt_add(r, 1, r, b, b, sd.data());
    mul_t_vec(r, p, row.wtx.data(), b, q.data(), 1.0, true);
    Vec wb(z(r), 0.0);
    mul_vec(r, r, row.wtw.data(), b, wb.data(), 1.0, false);
    rss += dot(r, b, wb.data()) - 2.0 * dot(r, b, row.wty.data());
    for (std::size_t t = 0; t < row.touched.size(); ++t) {
      // Takes this row's effects out of the column residuals, so the column fit below must wait
      // until the row loop is done. Block t of utw has c * r elements and belongs to column
      // touched[t].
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
      // block_places gives the position in utu of each element of a column's diagonal block. With
      // c = 2, k = 3, a = 1 and b2 = 0 the entry looked up is (6 + 1) * 2 + 0 = 14.
      for (int b2 = 0; b2 < c; ++b2) block[z(a * c + b2)] = f_.utu[f_.block_places[z((k * c + a) * c + b2)]];
    }
    // A skipped column keeps effects of 0 and lowers k_used.
    if (!invert(c, block.data(), cinv.data()) || check_covariance_matrix(1, c, block.data(), nullptr, c) != 0) {
      --k_used;
      continue;
    }
    mat_add(c, c, svc.data(), cinv.data(), svc.data());
    mul_vec(c, c, cinv.data(), u.data() + k * c, col.data() + k * c, 1.0, false);
    mat_mul_a_bt_add(c, 1, c, col.data() + k * c, col.data() + k * c, sdc.data());
  }
  Vec uc(z(kc_), 0.0);
  // The whole U'U enters the sum of squares here, although the effects were fitted from its
  // diagonal blocks.
  f_.pattern.multiply(f_.utu, col.data(), uc.data());
  Vec uxg(z(kc_), 0.0);
  mul_vec(kc_, p, f_.utx.data(), gamma.data(), uxg.data(), 1.0, false);
  rss += dot(kc_, col.data(), uc.data()) - 2.0 * dot(kc_, col.data(), f_.uty.data()) + 2.0 * dot(kc_, col.data(), uxg.data());
  for (long j = 0; j < J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    const double* b = f_.row_effects.data() + j * r;
    // The mark is a huge number, and using it as an effect would swamp rss.
    if (b[0] == skipped_row) continue;
    for (std::size_t t = 0; t < row.touched.size(); ++t) {
      Vec gb(z(c), 0.0);
      mul_vec(c, r, row.utw.data() + t * z(c * r), b, gb.data(), 1.0, false);
      rss += 2.0 * dot(c, col.data() + row.touched[t] * c, gb.data());
    }
  }
  f_.column_effects = col;
  double s2 = 0.0;
  // A nonzero fixed value replaces the estimate, and the checks on the usable rows and the degrees
  // of freedom are then passed over.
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
    // Removes the part of the spread that is sampling error. Effects 1 and -1 give a mean square
    // of 1; with s2 = 4 and inverses of 0.1 each, Tau is 1 - 4 * 0.2 / 2 = 0.6. A larger s2 can
    // make the result negative, hence the repair below.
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
  // Setting 5 sends even a usable matrix to the repair. It is reset to 0 first, which makes fix_up
  // show its menu.
  if (s_.fix_tau == 5 || !positive_definite(r, f_.tau_rows.data())) {
    if (s_.fix_tau == 5) s_.fix_tau = 0;
    fix_up(r, f_.tau_rows, dbar, s_.fix_tau, false);
    if (s_.full_output) {
      print_tau_matrix(e_, r, r, f_.tau_rows.data(), "New Tau(rows)(0)", s_.row_effect_names, s_.row_effect_labels, r);
    }
  }
  // Must precede the averages below, which divide by k_used.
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

}  // namespace trv::txk2::crossed
