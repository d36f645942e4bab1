/*
 * Writes the labelled tables of a fitted three-level model to the report and computes the robust
 * covariance of its fixed effects. make_result_labels derives names, numbers, degrees of freedom
 * and constraint marks from the settings and the model map; the table printers look them up by row
 * in f.labels, which therefore has to be filled, in the same order as the estimates, before they
 * run. Fixed-effect tables share the heading and standard error helpers. robust_fixed_effects_se
 * builds a sandwich covariance from level-3 scores, then passes it on to the fixed-effect,
 * odds-ratio and hypothesis printers.
 */
#include "results/printing.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "results/tables.h"
#include "results/tests.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// Tests the first 12 characters only; a shorter text counts as blank if all it has is blanks, and
// so does an empty one. make_result_labels stores 12 blanks where a heading would repeat the row
// before.
bool blank12(const std::string& text) {
  for (std::size_t i = 0; i < 12; ++i) {
    if (i >= text.size()) return true;
    if (text[i] != ' ') return false;
  }
  return true;
}

// Prints the headings due above row i. The category line appears on the first row and wherever the
// category differs from the previous row, so rows have to be visited in order. fixed_categories is
// empty outside multinomial runs, which skips that line.
void print_headings(Fit& f, int i) {
  const ResultLabels& l = f.labels;
  if (!l.fixed_categories.empty() && (i == 0 || l.fixed_categories[sz(i)] != l.fixed_categories[sz(i - 1)])) {
    if (i > 0) rep_printf(f.e, "\n");
    rep_printf(f.e, "For Category %.4s\n", l.category(l.fixed_categories[sz(i)]));
  }
  if (!blank12(l.fixed_labels[sz(i)])) rep_printf(f.e, " For %s\n", l.fixed_labels[sz(i)].c_str());
  if (!blank12(l.fixed_subheadings[sz(i)])) rep_printf(f.e, "    For %s\n", l.fixed_subheadings[sz(i)].c_str());
}

// Standard error of row i of a fixed-effect table: the diagonal of v, scaled
// except in the least-squares table with robust errors.
double row_standard_error(int mode, double scale, const double* v, int i, int ld) {
  // In these four modes v is a plain list with one variance per row, so scale and ld are not used.
  if (mode == fixed_mode::pv_final || mode == fixed_mode::pv_robust || mode == fixed_mode::mi_final ||
      mode == fixed_mode::mi_robust) {
    return std::sqrt(v[i]);
  }
  // Diagonal cell of a matrix with row length ld: for ld = 3 and i = 2 the index is 2 * 4 = 8.
  const double var = v[sz(i) * sz(ld + 1)];
  return std::sqrt(mode == fixed_mode::least_squares_robust ? var : scale * var);
}

}  // namespace

ResultLabels make_result_labels(const Fit& f) {
  const RunSettings& s = f.s;
  const ModelMap& m = f.m;
  ResultLabels l;
  // Without an intercept the level-1 numbers move up by one, so that P0 is not given to a slope.
  const int no_intercept = m.intercept ? 0 : 1;
  const auto l1_name = [&](int c) { return s.mdm.l1_names.at(sz(m.l1_slot[sz(c)])).str(); };
  const auto l2_name = [&](int r) {
    return s.mdm.l2_names.at(sz(m.eq2(s, r))).str();
  };
  // Number of the level-2 term within its equation, moved up by one when the equation does not
  // begin with slot 0. Slots 0,3 are numbered 0,1, while slots 3,5 are numbered 1,2.
  const auto q_number = [&](int r) {
    const int c = m.beta_coef[sz(r)];
    return m.beta_term[sz(r)] + (m.eq2_first(s, c) == 0 ? 0 : 1);
  };
  for (int c : m.random_pi) {
    l.random_l1_coef_names.push_back(l1_name(c));
    l.l2_random_coef_numbers.push_back(m.l1_index[sz(c)] + no_intercept);
  }
  for (int r : m.random_beta) {
    l.random_l2_l1_names.push_back(l1_name(m.beta_coef[sz(r)]));
    l.random_l2_names.push_back(l2_name(r));
    l.l3_p.push_back(m.l1_index[sz(m.beta_coef[sz(r)])] + no_intercept);
    l.l3_q.push_back(q_number(r));
  }
  for (int r = 0; r < m.B; ++r) l.l3_terms.push_back(m.row3_length(s, r));
  // Fixed effects of the full model, then the free ones.
  std::vector<std::string> labels, subs, rows;
  std::vector<int> df;
  int previous_c = -1, previous_r = -1, t3 = 0;
  std::vector<int> gammas_of_coef(sz(m.P), 0);
  // The degrees of freedom below need the total for a coefficient, so the count has to be complete
  // before the labelling loop starts.
  for (int g = 0; g < m.Gfull; ++g) ++gammas_of_coef[sz(m.beta_coef[sz(m.gamma_beta[sz(g)])])];
  for (int g = 0; g < m.Gfull; ++g) {
    const int r = m.gamma_beta[sz(g)];
    const int c = m.beta_coef[sz(r)];
    const int p = m.l1_index[sz(c)] + no_intercept;
    // t3 is the place of the gamma in its level-3 equation. It restarts when the beta changes,
    // which relies on the gammas of one beta being consecutive.
    if (r != previous_r) t3 = 0;
    // Only the first gamma of a level-1 coefficient carries its name; the others get 12 blanks,
    // which print_headings leaves out. Slot 0 is labelled without the word slope.
    labels.push_back(c == previous_c ? std::string(12, ' ')
                                     : m.l1_slot[sz(c)] == 0 ? format_text("%8.8s, P%d", l1_name(c).c_str(), p)
                                                             : format_text("%8.8s slope, P%d", l1_name(c).c_str(), p));
    subs.push_back(r == previous_r ? std::string(12, ' ') : format_text("%8.8s, B%d%d", l2_name(r).c_str(), p, q_number(r)));
    const int v3 = m.eq3(s, r, t3);
    const int q3 = t3 + (m.eq3(s, r, 0) == 0 ? 0 : 1);
    rows.push_back(format_text("%8.8s, G%1.1d%1.1d%1.1d   ", s.mdm.l3_names.at(sz(v3)).data(), p, q_number(r), q3));
    const bool random3 = !m.fixed3(s, r);
    const bool random2 = !m.fixed2(s, c);
    // The highest level at which the effect varies sets the d.f. With K = 60 and 2 terms in the
    // level-3 equation it is 58; if only the level-1 coefficient is random, J = 300 less its 3
    // gammas gives 297; with neither random, N = 2000 less G = 8 gives 1992.
    df.push_back(random3 ? static_cast<int>(f.K) - m.row3_length(s, r)
                         : random2 ? static_cast<int>(f.J) - gammas_of_coef[sz(c)]
                                   : static_cast<int>(f.N) - m.G);
    previous_c = c;
    previous_r = r;
    ++t3;
  }
  // Ordinal runs are left out here, so their category lists stay empty. The printers take an empty
  // category_labels as the sign to use the layout without categories.
  const bool multinomial = s.multinomial_run && !s.ordinal_run;
  if (multinomial) {
    for (double v : f.categories.values) {
      // The value is rounded to a whole number and its padding removed: 2.0 is first "   2" and
      // then "2".
      std::string text = format_text("%4.0f", v);
      text.erase(0, text.find_first_not_of(' '));
      l.category_labels.push_back(text.substr(0, 8));
    }
    for (int c : m.random_pi) l.l2_random_effect_categories.push_back(m.l1_block[sz(c)]);
    for (int r : m.random_beta) l.l3_random_effect_categories.push_back(m.block_of_beta(r));
  }
  // Copies the labels of the free gammas only. A gamma with a negative constraint code is dropped,
  // so from here on rows are numbered by free gamma, matching the columns of constraint_matrix and
  // not the full model.
  for (int g = 0; g < m.Gfull; ++g) {
    const bool folded = s.num_folded_gammas > 0 && sz(g) < s.gamma_constraints.size() && s.gamma_constraints[sz(g)] < 0;
    if (folded) continue;
    l.fixed_labels.push_back(labels[sz(g)]);
    l.fixed_subheadings.push_back(subs[sz(g)]);
    l.fixed_rows.push_back(rows[sz(g)]);
    l.gamma_df.push_back(df[sz(g)]);
    if (multinomial) l.fixed_categories.push_back(m.block_of_beta(m.gamma_beta[sz(g)]));
    const int free_index = static_cast<int>(l.fixed_rows.size()) - 1;
    int nonzero = 0;
    if (s.num_folded_gammas > 0) {
      for (int row = 0; row < m.Gfull; ++row) {
        // The matrix has one row per full-model gamma and one column per free gamma. A free gamma
        // that feeds two or more full gammas is marked with an asterisk: nonzero cells in rows 1
        // and 4 of its column give a count of 2. Without folded gammas the count stays 0 and the
        // mark is a blank.
        if (s.constraint_matrix.at(sz(row) * sz(m.G) + sz(free_index)) != 0.0) ++nonzero;
      }
    }
    l.constraint_marks.push_back(nonzero >= 2 ? '*' : ' ');
  }
  return l;
}

// Prints a matrix stored by rows, with cols entries in each. The matrix need not be square. The
// blank flags use the same layout, and a flagged cell keeps its width so the columns stay aligned;
// an empty flag list prints every cell.
void print_tau_pi(Fit& f, int rows, int cols, const double* a, const char* title, const std::vector<bool>& blank) {
  const auto is_blank = [&](int i, int j) { return !blank.empty() && blank[sz(i) * sz(cols) + sz(j)]; };
  rep_printf(f.e, "\n%s\n", title);
  for (int i = 0; i < rows; ++i) {
    const ResultLabels& l = f.labels;
    const std::string name = sz(i) < l.random_l1_coef_names.size() ? l.random_l1_coef_names[sz(i)] : "";
    if (!l.category_labels.empty()) {
      rep_printf(f.e, " %.8s,P%d(%.4s)", name.c_str(), l.l2_random_coef_numbers[sz(i)],
                 l.category(l.l2_random_effect_categories[sz(i)]));
      for (int j = 0; j < cols; ++j) {
        if (is_blank(i, j)) rep_printf(f.e, " %12s ", "");
        else rep_printf(f.e, " %12.5lf ", a[sz(i) * sz(cols) + sz(j)]);
      }
      rep_printf(f.e, "\n");
      continue;
    }
    rep_printf(f.e, " %8.8s,P%d ", name.c_str(), f.s.l1_intercept_removed ? i + 1 : i);
    for (int j = 0; j < cols; ++j) {
      if (is_blank(i, j)) rep_printf(f.e, "%12s ", "");
      else rep_printf(f.e, "%12.5lf ", a[sz(i) * sz(cols) + sz(j)]);
    }
    rep_printf(f.e, "\n");
  }
  rep_printf(f.e, "\n");
}

void print_tau_beta(Fit& f, int rows, int cols, const double* a, const char* title, const std::vector<bool>& blank) {
  const ResultLabels& l = f.labels;
  // Wide matrices are split into blocks of six columns, each with its title and column headings
  // again. Eight columns give the blocks 0 to 5 and 6 to 7, and all rows are repeated in both.
  for (int first = 0; first < cols; first += 6) {
    const int last = std::min(cols, first + 6);
    rep_printf(f.e, "\n%s\n", title);
    const bool categories = !l.category_labels.empty();
    for (int j = first; j < last; ++j) {
      // Heading and cell widths have to change together: 13 characters per column without
      // categories, 16 with them.
      rep_printf(f.e, categories ? " %8.8s       " : " %8.8s    ", l.random_l2_l1_names[sz(j)].c_str());
    }
    rep_printf(f.e, "\n");
    for (int j = first; j < last; ++j) {
      rep_printf(f.e, " %8.8s,B%d%d", l.random_l2_names[sz(j)].c_str(), l.l3_p[sz(j)], l.l3_q[sz(j)]);
      if (categories) rep_printf(f.e, "(%.4s)", l.category(l.l3_random_effect_categories[sz(j)]));
    }
    rep_printf(f.e, "\n");
    for (int i = 0; i < rows; ++i) {
      for (int j = first; j < last; ++j) {
        if (!blank.empty() && blank[sz(i) * sz(cols) + sz(j)]) rep_printf(f.e, categories ? "%11s     " : "%11s  ", "");
        else rep_printf(f.e, categories ? "%11.5lf     " : "%11.5lf  ", a[sz(i) * sz(cols) + sz(j)]);
      }
      rep_printf(f.e, "\n");
    }
  }
}

void print_tau_correlations(Fit& f, int n, const double* t, const char* title, int kind) {
  const ResultLabels& l = f.labels;
  rep_printf(f.e, "\n%s (as correlations)\n", title);
  for (int i = 0; i < n; ++i) {
    if (kind == 1) {
      rep_printf(f.e, " %8.8s,P%d", l.random_l1_coef_names[sz(i)].c_str(), l.l2_random_coef_numbers[sz(i)]);
    } else {
      rep_printf(f.e, " %8.8s/%8.8s,B%d%d", l.random_l2_l1_names[sz(i)].c_str(), l.random_l2_names[sz(i)].c_str(),
                 l.l3_p[sz(i)], l.l3_q[sz(i)]);
    }
    if (!l.category_labels.empty()) {
      rep_printf(f.e, "(%.4s)", l.category(kind == 1 ? l.l2_random_effect_categories[sz(i)] : l.l3_random_effect_categories[sz(i)]));
    }
    for (int j = 0; j < n; ++j) {
      // a variance of 0 (a Tau held on the boundary) has no correlations: its cells are blank
      const double d = t[sz(i) * sz(n) + sz(i)] * t[sz(j) * sz(n) + sz(j)];
      // Written as a negated comparison so that a NaN product also leaves the cell blank.
      if (!(d > 0.0)) {
        rep_printf(f.e, " %6s", "");
        continue;
      }
      rep_printf(f.e, " %6.3lf", t[sz(i) * sz(n) + sz(j)] / std::sqrt(d));
    }
    rep_printf(f.e, "\n");
  }
}

void print_reliabilities(Fit& f, int n, const double* reliability, int level) {
  const ResultLabels& l = f.labels;
  rep_printf(f.e, "\n");
  print_rule(f.e, 52);
  rep_printf(f.e, "  Random level-%d coefficient   Reliability estimate\n", level);
  print_rule(f.e, 52);
  for (int i = 0; i < n; ++i) {
    if (level == 1) {
      rep_printf(f.e, "  %8.8s, P%d", l.random_l1_coef_names[sz(i)].c_str(), l.l2_random_coef_numbers[sz(i)]);
    } else {
      rep_printf(f.e, "  %8.8s/%8.8s, B%d%d", l.random_l2_l1_names[sz(i)].c_str(), l.random_l2_names[sz(i)].c_str(),
                 l.l3_p[sz(i)], l.l3_q[sz(i)]);
    }
    if (!l.category_labels.empty()) {
      rep_printf(f.e, "(%.4s)",
                 l.category(level == 1 ? l.l2_random_effect_categories[sz(i)] : l.l3_random_effect_categories[sz(i)]));
    } else {
      // Six blanks fill the place of a four-character category in parentheses and keep the
      // estimates in one column.
      rep_printf(f.e, "      ");
    }
    rep_printf(f.e, level == 1 ? "                  %5.3lf\n" : "         %5.3lf\n", reliability[i]);
  }
  print_rule(f.e, 52);
}

// Prints one row per free gamma: coefficient, standard error, their ratio, d.f. and P-value. The
// shape of v depends on mode, as row_standard_error reads it. With df_given null the d.f. come
// from the labels; the least-squares tables ignore both and use N - n.
void print_fixed_effects(Fit& f, int n, int mode, double scale, const double* v, const double* coef, int ld,
                         const int* df_given) {
  Engine& e = f.e;
  const RunSettings& s = f.s;
  const bool ls = mode == fixed_mode::least_squares || mode == fixed_mode::least_squares_robust;
  const bool series = mode == fixed_mode::pv_final || mode == fixed_mode::pv_robust;
  if (mode == fixed_mode::final_ || mode == fixed_mode::pv_final) rep_printf(e, "\f");
  const NameField& outcome = s.mdm.l1_names.at(sz(s.outcome_index));
  if (series && !s.nonlinear_run) {
    rep_printf(e, " The %s variables are: ", s.outcome_index == s.pv_current_var ? "outcome" : "plausible");
    for (std::size_t k = 0; k < s.pv_vars.size(); ++k) {
      rep_printf(e, "%8.8s%s", s.mdm.l1_names.at(sz(s.pv_vars[k])).data(), k + 1 < s.pv_vars.size() ? "," : "\n\n");
    }
  } else if (outcome != blank_name()) {
    rep_printf(e, " The outcome variable is %8.8s\n\n", outcome.data());
  }
  const bool nonlinear = s.nonlinear_run != 0;
  const char* model = !nonlinear ? "" : f.pql.population_average ? " (Population-average model" : " (Unit-specific model";
  // The mode as passed is kept because the next two lines fold the multiple-estimate modes into
  // the ordinary ones for the titles. row_standard_error still needs the original value, or it
  // would read a list of variances as a matrix.
  const int variances = mode;
  if (mode == fixed_mode::pv_final || mode == fixed_mode::mi_final) mode = fixed_mode::final_;
  if (mode == fixed_mode::pv_robust || mode == fixed_mode::mi_robust) mode = fixed_mode::robust;
  switch (mode) {
    case fixed_mode::final_:
      if (!nonlinear) {
        rep_printf(e, " Final estimation of fixed effects:\n");
      } else if (f.pql.call == 0) {
        rep_printf(e, " Estimation of fixed effects: (linear model with identity link function)\n");
      } else {
        rep_printf(e, " Final estimation of fixed effects:%s)\n", model);
      }
      break;
    case fixed_mode::robust:
      if (nonlinear && f.pql.call == 0) {
        // the linear start gives starting values, not a final fit
        rep_printf(e, " Estimation of fixed effects\n (linear model with identity link function, with robust standard errors)\n");
      } else {
        // The opening parenthesis comes from the model text or, in a linear model, from the
        // literal " (". Both paths then share the closing words, giving "(Unit-specific model with
        // robust standard errors)" or "(with robust standard errors)".
        rep_printf(e, " Final estimation of fixed effects\n%s%swith robust standard errors)\n", nonlinear ? model : " (",
                   nonlinear ? " " : "");
      }
      break;
    case fixed_mode::least_squares: rep_printf(e, " Least-squares estimates of fixed effects\n"); break;
    case fixed_mode::laplace: rep_printf(e, " Final estimation of fixed effects\n (Laplace)\n"); break;
    default: rep_printf(e, " Least-squares estimates of fixed effects\n (with robust standard errors)\n"); break;
  }
  print_rule(e, 76);
  rep_printf(e, "                                      Standard");
  if (!ls) rep_printf(e, "             Approx.");
  rep_printf(e, "\n    Fixed Effect        Coefficient   Error      T-ratio   d.f.     P-value\n");
  print_rule(e, 76);
  for (int i = 0; i < n; ++i) {
    print_headings(f, i);
    const double se = row_standard_error(variances, scale, v, i, ld);
    const double t = coef[i] / se;
    const long df = ls ? f.N - n : df_given != nullptr ? df_given[i] : f.labels.gamma_df[sz(i)];
    rep_printf(e, "      %s%c", f.labels.fixed_rows[sz(i)].c_str(), f.labels.constraint_marks[sz(i)]);
    rep_printf(e, "%13.6lf  %10.6lf   %8.3lf ", coef[i], se, t);
    // With fewer than 2 d.f. the coefficient, error and ratio are still printed, but no P-value is
    // computed.
    if (df < 2) {
      rep_printf(e, "Unable to compute\n");
    } else {
      rep_printf(e, "%8ld    %5.3lf\n", df, t_p_value(t, static_cast<double>(df)));
    }
  }
  print_rule(e, 76);
  if (f.s.num_folded_gammas > 0) rep_printf(e, " The \"*\" gammas have been constrained. See the table on page 1.\n");
  if (mode == fixed_mode::laplace) print_laplace_standard_error_note(e, f.pql.laplace_curvature);
  rep_printf(e, "\n");
}

// Prints exp(coefficient) with an interval for nonlinear and multinomial models, and nothing for
// others. The heading changes for nonlinear_type 2 while the arithmetic stays the same. mode,
// scale, v and ld have the meaning they have in print_fixed_effects.
void print_odds_ratios(Fit& f, int n, int mode, double scale, const double* v, const double* coef, int ld,
                       const int* df_given) {
  Engine& e = f.e;
  if (!f.s.nonlinear_run && !f.s.multinomial_run) return;
  print_rule(e, 70);
  rep_printf(e, f.s.nonlinear_type == 2 ? "                                         Event Rate     Confidence\n"
                                        : "                                         Odds           Confidence\n");
  rep_printf(e, "    Fixed Effect         Coefficient     Ratio          Interval\n");
  print_rule(e, 70);
  for (int i = 0; i < n; ++i) {
    print_headings(f, i);
    const double se = row_standard_error(mode, scale, v, i, ld);
    const long df = df_given != nullptr ? df_given[i] : f.labels.gamma_df[sz(i)];
    rep_printf(e, "      %s%c", f.labels.fixed_rows[sz(i)].c_str(), f.labels.constraint_marks[sz(i)]);
    rep_printf(e, "%13.6lf    %10.6lf      ", coef[i], std::exp(coef[i]));
    if (df < 2) {
      rep_printf(e, "Unable to compute\n");
    } else {
      const double t = t_critical_value(static_cast<double>(df));
      // The interval is symmetric about the coefficient and its ends are then exponentiated, so it
      // is not symmetric about the ratio. A coefficient of 0.5 with error 0.2 and critical value 2
      // gives 1.649 with interval (1.105, 2.460).
      rep_printf(e, " (%.3lf,%.3lf)\n", std::exp(coef[i] - t * se), std::exp(coef[i] + t * se));
    }
  }
  print_rule(e, 70);
  if (f.s.num_folded_gammas > 0) rep_printf(e, " The \"*\" gammas have been constrained. See the table on page 1.\n");
  rep_printf(e, "\n");
}

// Prints the diagonal of the n by n matrix t with one chi-square test per random effect. The d.f.
// are a - m[i] * b - c[i] at level 1 and a - m[i] otherwise, so b and c matter only at level 1: a
// = 300, m = 2, b = 60 and c = 1 leave 179.
void print_variance_components(Fit& f, int level, int n, long a, long b, const std::vector<int>& m,
                               const std::vector<int>& c, double s2, const double* t, const std::vector<double>& chi) {
  Engine& e = f.e;
  const ResultLabels& l = f.labels;
  // the linear start of a nonlinear model gives starting values, not a final fit
  const char* final_word = f.s.nonlinear_run != 0 && f.pql.call == 0 ? "Estimation" : "Final estimation";
  rep_printf(e, level == 1 ? "\n\n %s of level-1 and level-2 variance components:\n"
                           : "\n\n %s of level-3 variance components:\n",
             final_word);
  print_rule(e, 78);
  rep_printf(e, " Random Effect           Standard      Variance     df    Chi-square   P-value\n");
  rep_printf(e, "                         Deviation     Component\n");
  print_rule(e, 78);
  for (int i = 0; i < n; ++i) {
    const double v = t[sz(i) * sz(n) + sz(i)];
    long df = 0;
    if (level == 1) {
      rep_printf(e, " %8.8s", l.random_l1_coef_names[sz(i)].c_str());
      if (!l.category_labels.empty()) {
        rep_printf(e, "(%s),    ", l.category(l.l2_random_effect_categories[sz(i)]));
      } else {
        rep_printf(e, i == 0 && f.m.intercept ? ",      " : " slope,");
      }
      rep_printf(e, " R%d %12.5lf  %12.5lf  ", l.l2_random_coef_numbers[sz(i)], std::sqrt(v), v);
      df = a - static_cast<long>(m[sz(i)]) * b - c[sz(i)];
      rep_printf(e, "  ");
    } else {
      rep_printf(e, "%8.8s/%8.8s", l.random_l2_l1_names[sz(i)].c_str(), l.random_l2_names[sz(i)].c_str());
      if (!l.category_labels.empty()) rep_printf(e, "(%s)", l.category(l.l3_random_effect_categories[sz(i)]));
      rep_printf(e, ",");
      rep_printf(e, " U%d%d%12.5lf", l.l3_p[sz(i)], l.l3_q[sz(i)], std::sqrt(v));
      if (l.category_labels.empty()) rep_printf(e, "  ");
      rep_printf(e, "%12.5lf  ", v);
      df = a - m[sz(i)];
    }
    // chi is read only when there are d.f. to test with; otherwise the variance is shown with a
    // message in place of the test.
    if (df > 0) {
      rep_printf(e, "%4ld  %12.5lf    ", df, chi[sz(i)]);
      if (chi[sz(i)] < static_cast<double>(df)) {
        rep_printf(e, ">.500\n");
      } else {
        rep_printf(e, "%5.3lf\n", p_value(chi[sz(i)], static_cast<double>(df), 1));
      }
    } else {
      rep_printf(e, "  too few df to compute\n");
    }
  }
  // A fixed_sigma2 of 0 means sigma2 was estimated; a value fixed by the user gets no row here.
  if (level == 1 && f.s.fixed_sigma2 == 0.0) rep_printf(e, "  level-1,       E  %12.5lf  %12.5lf\n", std::sqrt(s2), s2);
  print_rule(e, 78);
}

void print_deviance(Fit& f, double log_likelihood, int structure) {
  Engine& e = f.e;
  rep_printf(e, "\n\n Statistics for current covariance components model\n");
  print_rule(e, 50);
  // Tau(pi) has Q(Q+1)/2 distinct elements, counted once for structure 2 and once per level-3 unit
  // otherwise. With F = 4, Q = 2, P = 2 and sigma2 estimated, structure 2 gives 4 + 3 + 3 + 1 = 11
  // parameters; with K = 10 any other structure gives 4 + 30 + 3 + 1 = 38.
  const long pi_params = static_cast<long>(f.Q) * (f.Q + 1) / 2 * (structure == 2 ? 1 : f.K);
  const long k = f.F + pi_params + static_cast<long>(f.P) * (f.P + 1) / 2 + (f.s.fixed_sigma2 == 0.0 ? 1 : 0);
  const double d = -2.0 * log_likelihood;
  rep_printf(e, "Deviance                       = %lf\n", d);
  rep_printf(e, "Number of estimated parameters = %ld\n", k);
  if (f.s.deviance != not_given) {
    // Absolute differences let the other model be the larger or the smaller of the two.
    print_comparison_test(e, "\n Variance-Covariance components test\n", std::fabs(d - f.s.deviance),
                          std::labs(k - f.s.deviance_df));
  }
}

// Runs a Wald test for each requested hypothesis on the gammas. The hypotheses are those before
// the first zero in contrast_rows, and without any the function prints nothing. v may have rows
// longer than n, given by ld.
void test_hypotheses(Fit& f, int n, const double* gamma, const double* v, int ld) {
  Engine& e = f.e;
  const RunSettings& s = f.s;
  int count = 0;
  while (count < max_hypotheses && s.contrast_rows[sz(count)] != 0) ++count;
  if (count == 0) return;
  if (s.contrast_rows[0] > n) {
    rep_printf(e, "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
    return;
  }
  // Runs on across hypotheses because their contrasts are stored one after another: with row
  // counts 2 and 1, the first hypothesis takes contrasts 0 and 1 and the second takes contrast 2.
  std::size_t row = 0;
  for (int h = 0; h < count; ++h) {
    const int c = s.contrast_rows[sz(h)];
    rep_printf(e, "\f                Results of General Linear Hypothesis Testing\n");
    print_rule(e, 77);
    rep_printf(e, "                            Coefficients      Contrast\n");
    print_rule(e, 77);
    Vec C(sz(c) * sz(n), 0.0);
    for (int r = 0; r < c; ++r, ++row) {
      const std::vector<double>& values = s.gamma_contrasts.at(row).values;
      // A contrast with fewer than n values is padded with the zeros C starts with, and values
      // past n are ignored.
      for (int i = 0; i < n && sz(i) < values.size(); ++i) C[sz(r) * sz(n) + sz(i)] = values[sz(i)];
    }
    for (int i = 0; i < n; ++i) {
      print_headings(f, i);
      rep_printf(e, "         %s  %14.6lf ", f.labels.fixed_rows[sz(i)].c_str(), gamma[i]);
      for (int r = 0; r < c; ++r) rep_printf(e, " %7.3lf", C[sz(r) * sz(n) + sz(i)]);
      rep_printf(e, "\n");
    }
    // print_wald_test gets no row length, so the leading n by n block of v is copied into a matrix
    // without gaps.
    Vec vc(sz(n) * sz(n));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) vc[sz(i) * sz(n) + sz(j)] = v[sz(i) * sz(ld) + sz(j)];
    }
    print_wald_test(e, c, n, C.data(), gamma, vc.data());
  }
}

// Forms V = Sigma M Sigma, where M sums the outer products of the level-3 score vectors. For one
// gamma with s2 = 4, an unscaled variance of 0.01 and M = 30, Sigma is 0.04 and V is 0.04 * 30 *
// 0.04 = 0.048, against 0.04 for the model-based variance. Mode 0 also takes the random-effect
// predictions out of the residuals; other modes use the plain residuals y - X gamma.
void robust_fixed_effects_se(Fit& f, int mode, double s2) {
  Engine& e = f.e;
  const int Q = f.Q, P = f.P, F = f.F;
  Vec M(sz(F) * sz(F), 0.0);
  if (mode == 0) {
    // Both files are read front to back, one record per level-2 unit, so they must start at the
    // beginning and be read in the order of the schools.
    f.xta.rewind();
    f.rfile.rewind();
  }
  Vec g(sz(F)), xa(sz(F) * sz(Q)), r(sz(Q));
  long unit = 0;
  for (long k = 0; k < f.K; ++k) {
    const double* XX = &f.xtx_by_l3[sz(k) * sz(F) * sz(F)];
    const double* Xy = &f.xty_by_l3[sz(k) * sz(F)];
    for (int i = 0; i < F; ++i) g[sz(i)] = Xy[i];
    mat_mul_sub(F, F, 1, XX, f.gamma.data(), g.data());
    if (mode == 0) {
      // The school's score X_k' V_k^-1 (y_k - X_k gamma) times s2: its
      // residuals less the EB predictions of both levels.
      Vec u(f.u_by_l3.begin() + static_cast<long>(sz(k) * sz(P)), f.u_by_l3.begin() + static_cast<long>(sz(k + 1) * sz(P)));
      mat_mul_sub(F, P, 1, &f.xtb_by_l3[sz(k) * sz(F) * sz(P)], u.data(), g.data());
      // unit is not reset between schools; it is the running level-2 number that picks the weight
      // belonging to the record just read.
      for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j, ++unit) {
        f.xta.read(xa.data(), xa.size());
        f.rfile.read(r.data(), r.size());
        if (f.level12_weights) {
          for (double& x : r) x *= f.level2_weights[sz(unit)];
        }
        mat_mul_sub(F, Q, 1, xa.data(), r.data(), g.data());
      }
    }
    // A weighted school's score is its weight times its score.
    if (f.weighting) {
      for (double& x : g) x *= f.level3_weights[sz(k)];
    }
    for (double& x : g) x /= s2;
    mat_mul_a_bt_add(F, 1, F, g.data(), g.data(), M.data());
  }
  // Sigma in absolute units: s2 times the unscaled covariance.
  Vec sigma = f.gamma_cov;
  for (double& x : sigma) x *= s2;
  Vec SM(sz(F) * sz(F));
  mat_mul(F, F, F, sigma.data(), M.data(), SM.data());
  Vec V(sz(F) * sz(F));
  mat_mul(F, F, F, SM.data(), sigma.data(), V.data());
  f.robust_gamma_cov = V;
  if (check_covariance_matrix(1, F, V.data(), nullptr, F) != 0) {
    rep_printf(e, "\nThe robust standard errors cannot be computed for this model.\n");
    return;
  }
  // Outside mode 0 the table is titled as least squares, unless the model is population-average. V
  // is already in absolute units, hence the scale of 1 in both tables.
  const int table = mode == 0 || f.pql.population_average ? fixed_mode::robust : fixed_mode::least_squares_robust;
  print_fixed_effects(f, F, table, 1.0, V.data(), f.gamma.data(), F);
  if (f.pql.call > 0) print_odds_ratios(f, F, table, 1.0, V.data(), f.gamma.data(), F);
  bool small = false;
  // One equation is enough to bring up the note: 21 level-3 units and an equation with 2 terms
  // leave 19, which is below 20.
  for (int terms : f.labels.l3_terms) small = small || f.K - terms < 20;
  if (small) {
    rep_printf(e, "\nThe robust standard errors are appropriate for datasets having a moderate to\n");
    rep_printf(e, "large number of level 3 units.  These data do not meet this criterion.\n");
  }
  if (mode == 0 && f.s.hypotheses_given) test_hypotheses(f, F, f.gamma.data(), V.data(), F);
  // Puts the stored matrix in the same unscaled form as gamma_cov, so it has to be multiplied by
  // s2 to give the variances printed above. V itself keeps absolute units for the tables and
  // tests.
  for (double& x : f.robust_gamma_cov) x /= s2;
}

}  // namespace trv::trv3
