/*
 * Prints a run's result tables to the report and makes the per-unit corrections to least-squares
 * coefficients, residual sums of squares and residual variances. The label builder walks the
 * model's equation sets in coefficient order and drops the terms removed by constraints, so that
 * entry k of the labels belongs to gamma k. The fixed-effects and odds-ratio printers then look up
 * headings, names and marks by that k, while a numeric mode selects title, scaling and degrees of
 * freedom. The per-unit routines rewind the stores of the unit pass, read them in unit order and
 * combine them with the unit's level-2 design W and gamma. The adjustment of the least-squares
 * coefficients works in place on the pass, and the sum-of-squares correction reads those same
 * coefficients.
 */
#include "results/tables.h"

#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/unit_pass.h"
#include "model/report_head.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major offset of an element. Row and stride are widened before they are multiplied, so the
// product is formed in size_t and not in the narrower int of the callers' indices. For row 2,
// stride 5, column 3 the offset is 13.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

bool unordered_multinomial(const Engine& e, const ModelSpec& m) { return e.run.multinomial_run && !m.ordinal; }
bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// These modes take their degrees of freedom from N - g in place of the df array, and their table
// has no "Approx." heading over the d.f. column.
bool least_squares_mode(int mode) {
  return mode == 3 || mode == 6 || mode == 8 || mode == 9 || mode == 12 || mode == 13;
}

// Modes whose covariance argument is divided by s2.  The least-squares modes
// all belong here, so that the stored covariance gives the standard errors of
// ordinary least squares (s2 times the inverse cross-product).
bool scaled_mode(int mode) {
  // Modes 0, 4, 10 and 16 have titles too but fall to the default: their covariance is used as it
  // stands, with a scale of 1.
  switch (mode) {
    case 1: case 2: case 3: case 6: case 7: case 8: case 9: case 12: case 13: case 14: case 15: return true;
    default: return false;
  }
}

enum class Title { none, first, final_, robust, least_squares, least_squares_robust, laplace, quadrature };

// Several modes share one title and differ elsewhere, as 1 and 4 do in scaling. A mode not listed
// prints no title, but the rest of its table still appears.
Title title_of(int mode) {
  switch (mode) {
    case 0: return Title::first;
    case 1: case 4: case 14: return Title::final_;
    case 2: case 7: case 15: return Title::robust;
    case 3: case 8: case 12: return Title::least_squares;
    case 6: case 9: case 13: return Title::least_squares_robust;
    case 10: return Title::laplace;
    case 16: return Title::quadrature;
    default: return Title::none;
  }
}

void print_title(ResultsContext& c, int mode) {
  Engine& e = c.e;
  const bool binary = e.run.binary_count_run != 0;
  switch (title_of(mode)) {
    case Title::none: break;
    case Title::first:
      rep_printf(e, " Estimation of fixed effects\n(Based on starting values of covariance components)\n");
      break;
    case Title::final_:
      // The word "Final" is withheld while a nonlinear run is still in its setup pass, whose
      // estimates come from the linear model named on the next line.
      rep_printf(e, "%s", binary && e.run.nonlin_setup_pass ? " Estimation of fixed effects:"
                                                               : " Final estimation of fixed effects:");
      if (binary) {
        if (e.run.nonlin_setup_pass) {
          rep_printf(e, " (linear model with identity link function)");
        } else if (c.popavg_phase) {
          rep_printf(e, " (Population-average model)");
        } else {
          rep_printf(e, " (Unit-specific model)");
        }
      }
      rep_printf(e, "\n");
      break;
    case Title::robust:
      rep_printf(e, " Final estimation of fixed effects\n");
      // Both branches only open the parenthesis; the shared text after them closes it, so a change
      // to one piece must keep the three consistent.
      if (!binary) {
        rep_printf(e, " (");
      } else {
        rep_printf(e, "%s", c.popavg_phase ? " (Population-average model " : " (Unit-specific model ");
      }
      rep_printf(e, "with robust standard errors)\n");
      break;
    case Title::least_squares: rep_printf(e, " Least-squares estimates of fixed effects\n"); break;
    case Title::least_squares_robust:
      rep_printf(e, " Least-squares estimates of fixed effects\n");
      rep_printf(e, " (with robust standard errors)\n");
      break;
    case Title::laplace: rep_printf(e, " Final estimation of fixed effects\n (Laplace)\n"); break;
    case Title::quadrature: rep_printf(e, " Final estimation of fixed effects\n (Adaptive quadrature)\n"); break;
  }
}

void print_outcome_line(ResultsContext& c, int mode, const NameField& outcome) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  if (e.run.binary_count_run) {
    // The run's outcome: after the first PQL step the outcome column is the working outcome.
    rep_printf(e, " The outcome variable is %8.8s\n\n", m.outcome_name.c_str());
  } else if (mode == 4 || mode == 7 || mode == 8 || mode == 9) {
    // The first entry of the list alone decides the wording: the variables are called outcomes
    // when it is the model's outcome variable, and plausible values otherwise.
    const bool as_outcome = m.plausval_count > 0 && m.plausval_vars.at(0) == m.outcome_var;
    rep_printf(e, " The %s variables are: ", as_outcome ? "outcome" : "plausible");
    for (int i = 0; i < m.plausval_count; ++i) {
      if (i > 0) rep_printf(e, ",");
      rep_printf(e, "%8.8s", e.mdm.l1_names.at(sz(m.plausval_vars.at(sz(i)))).data());
    }
    rep_printf(e, "\n\n");
  } else if (!(outcome == blank_name())) {
    rep_printf(e, " The outcome variable is %8.8s\n\n", outcome.data());
  }
}

// The category heading and the coefficient heading of fixed effect k.
void print_effect_headings(ResultsContext& c, int k) {
  const TableLabels& l = c.labels;
  // A negative start means that no category begins at this coefficient. The size test comes first
  // because the label lists may be shorter than the gamma vector; a start without a matching
  // category label makes at() throw.
  if (unordered_multinomial(c.e, c.m) && sz(k) < l.category_starts.size() && l.category_starts[sz(k)] >= 0) {
    if (k > 0) rep_printf(c.e, "\n");
    rep_printf(c.e, "For Category %.4s\n", l.category_labels.at(sz(l.category_starts[sz(k)])).c_str());
  }
  // The label builder leaves the heading empty for the second and later terms of a coefficient, so
  // skipping blanks prints the heading once above its group.
  if (sz(k) < l.headings.size() && !is_blank(l.headings[sz(k)])) {
    rep_printf(c.e, " For %s\n", l.headings[sz(k)].c_str());
  }
}

// The pointer refers to storage inside the labels and holds only while they are unchanged. Past
// the end of the list the static empty string is returned, so the result can go to %s without a
// test.
const char* effect_label(const TableLabels& l, int k) {
  static const char empty[] = "";
  return sz(k) < l.effects.size() ? l.effects[sz(k)].c_str() : empty;
}

// A label without its padding ("    INTRCPT2, G10" -> "INTRCPT2, G10").
std::string trim_label(const std::string& label) {
  const std::size_t first = label.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : label.substr(first, label.find_last_not_of(' ') - first + 1);
}

void print_constraint_note(Engine& e, const ModelSpec& m) {
  if (m.constraint_count != 0) {
    rep_printf(e, " The \"*\" gammas have been constrained.  See the table on the header page.\n");
  }
}

// Copies the P x P matrix `a` without the rows in `drop_rows` and the columns
// in `drop_cols` (flags per coefficient) into `out` (contiguous).
void submatrix(int P, const double* a, const std::vector<char>& keep_row, const std::vector<char>& keep_col,
               std::vector<double>& out) {
  // A nonzero flag keeps its row or column. With P = 3, row 0 kept and columns 1 and 2 kept, the
  // result is the 1 x 2 block a[1], a[2]. The buffer is cleared and refilled, so callers can reuse
  // one vector across units.
  out.clear();
  for (int i = 0; i < P; ++i) {
    if (!keep_row[sz(i)]) continue;
    for (int k = 0; k < P; ++k) {
      if (keep_col[sz(k)]) out.push_back(a[at(i, P, k)]);
    }
  }
}

// Per coefficient of the pass: 1 when it has a random effect.
std::vector<char> random_flags(const UnitPassData& pass) {
  std::vector<char> flags(sz(pass.P), 0);
  for (int pos : pass.random_positions) flags[sz(pos)] = 1;
  return flags;
}

std::vector<char> negate(const std::vector<char>& f) {
  std::vector<char> out(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) out[i] = f[i] ? 0 : 1;
  return out;
}

// W_f gamma: the fixed coefficients' rows of W_j times gamma.
std::vector<double> fixed_part_gamma(const UnitPassData& pass, const std::vector<char>& fixed, const double* w,
                                     const std::vector<double>& gamma) {
  // The result is compact: it has one entry per fixed coefficient, in ascending position. That is
  // the order in which submatrix packs the fixed columns, so the two can be multiplied directly.
  std::vector<double> t;
  for (int i = 0; i < pass.P; ++i) {
    if (!fixed[sz(i)]) continue;
    double s = 0.0;
    for (int k = 0; k < pass.g; ++k) s += w[at(i, pass.g, k)] * gamma[sz(k)];
    t.push_back(s);
  }
  return t;
}

}  // namespace

// Counts the nonzero entries of column k over all rows of the constraint matrix, the extra
// constraint rows included. One nonzero entry leaves the gamma unmarked, two or more give it the
// star.
char constraint_mark(const ModelSpec& m, int k) {
  if (m.constraint_count == 0) return ' ';
  const int cols = m.fixed_effect_count;
  const int rows = cols + m.constraint_count;
  // Rejects an index outside the columns and a matrix smaller than its stated shape before any
  // element is read; such a gamma is printed without a mark.
  if (cols <= 0 || k < 0 || k >= cols || m.constraint_matrix.size() < sz(rows) * sz(cols)) return ' ';
  int nonzero = 0;
  for (int i = 0; i < rows; ++i) nonzero += m.constraint_matrix[at(i, cols, k)] != 0.0 ? 1 : 0;
  return nonzero > 1 ? '*' : ' ';
}

// Produces one heading, one effect label and one category start per retained gamma, then the
// labels of the random effects. The report's own lists still count the removed terms, which is why
// reading and writing positions differ.
TableLabels make_table_labels(const Engine& e, const ModelSpec& m, const ReportLabels& report,
                              const std::vector<std::string>& category_labels) {
  TableLabels l;
  const bool unordered = e.run.multinomial_run && !m.ordinal;
  if (unordered) l.category_labels = category_labels;
  std::size_t effect = 0;
  int constraint_index = 0;
  const int sets = m.equation_set_count;
  for (int set = 0; set < sets; ++set) {
    const std::vector<int> columns = coefficient_columns(m, set);
    bool category_marked = false;
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      const int terms = level2_term_count(m, set, pos);
      for (int t = 0; t < terms; ++t, ++effect) {
        const bool removed = m.constraint_list_given && sz(constraint_index) < m.constraint_labels.size() &&
                             m.constraint_labels[sz(constraint_index)] < 0;
        // Both counters move on for a removed term as well, here and in the loop header. With
        // three terms of which the second is removed, output entry 1 takes report label 2;
        // stopping a counter would shift every later label.
        ++constraint_index;
        if (removed) continue;
        const std::string heading = effect < report.coefficient_labels.size() ? report.coefficient_labels[effect] : "";
        l.headings.push_back(t == 0 ? heading : std::string());
        l.effects.push_back(effect < report.predictor_labels.size() ? report.predictor_labels[effect] : "");
        // The category is marked on the first retained term of the set and not on its first term,
        // so the category heading survives when constraints remove the leading terms.
        l.category_starts.push_back(unordered && !category_marked ? set : -1);
        category_marked = true;
      }
    }
  }
  l.random.names = report.tau_names;
  l.random.letter = e.mdm.growth_model ? 'P' : 'B';
  // Without an unordered multinomial outcome the random effects are labelled from the first
  // equation set alone; otherwise each set adds its own block.
  for (int set = 0; set < (unordered ? sets : 1); ++set) {
    const std::vector<int> columns = coefficient_columns(m, set);
    for (int pos = 0; pos < static_cast<int>(columns.size()); ++pos) {
      if (m.fixed(set, pos)) continue;
      l.random.numbers.push_back(format_text("%-d", coefficient_number(m, e.mdm, pos)));
      // Categories are filled for unordered multinomial runs only. The matrix and
      // variance-component printers take a non-empty list as the sign to label rows by category,
      // so it must stay empty in other runs.
      if (unordered && sz(set) < category_labels.size()) l.random.categories.push_back(category_labels[sz(set)]);
    }
  }
  return l;
}

void print_fixed_effects_table(ResultsContext& c, int g, const int* df, int mode, const double* cov,
                               const double* gamma, const NameField& outcome, int ld) {
  Engine& e = c.e;
  // The form feed starts a new page for these modes; tables of the other modes follow on the same
  // page.
  if (mode == 0 || mode == 1 || mode == 4) rep_printf(e, "\f");
  print_outcome_line(c, mode, outcome);
  print_title(c, mode);
  print_rule(e, 76);
  rep_printf(e, "                                       Standard");
  if (!least_squares_mode(mode)) rep_printf(e, "             Approx.");
  rep_printf(e, "\n    Fixed Effect         Coefficient   Error      T-ratio   d.f.     P-value\n");
  print_rule(e, 76);
  // A stored variance of 0.25 with s2 = 4 gives a standard error of 1 in a scaled mode and 0.5 in
  // an unscaled one.
  const double scale = scaled_mode(mode) ? c.sigma_squared : 1.0;
  for (int k = 0; k < g; ++k) {
    print_effect_headings(c, k);
    // The diagonal is found through ld, the row length of the covariance in storage, which may be
    // larger than g.
    const double se = std::sqrt(scale * cov[at(k, ld, k)]);
    const double t = gamma[k] / se;
    // The df array is not read in the least-squares modes, since they use one common value for all
    // coefficients.
    const long d = least_squares_mode(mode) ? c.N - g : df[k];
    rep_printf(e, "    %s%c  ", effect_label(c.labels, k), constraint_mark(c.m, k));
    rep_printf(e, "%13.6lf %10.6lf  %8.3lf  ", gamma[k], se, t);
    if (d > 1) {
      rep_printf(e, "%8ld    %5.3lf\n", d, t_p_value(t, static_cast<double>(d)));
    } else {
      rep_printf(e, "Unable to compute\n");
    }
  }
  print_rule(e, 76);
  // A coefficient of a predictor in large units shows fewer than two digits of its standard error
  // in six decimals: both are given in full, with what prints them in the table.
  for (int k = 0; k < g; ++k) {
    const double se = std::sqrt(scale * cov[at(k, ld, k)]);
    // Written as a negated comparison so that a NaN standard error is skipped along with zero; a
    // value of 0.00002 passes and gets the extra line.
    if (!(se > 0.0) || se >= 5e-5) continue;
    rep_printf(e, " %s is below the table's decimals: %.6lE, standard error %.6lE; its predictor\n"
                  " divided by a power of ten prints them here.\n",
               trim_label(effect_label(c.labels, k)).c_str(), gamma[k], se);
  }
  print_constraint_note(e, c.m);
  if (title_of(mode) == Title::laplace) print_laplace_standard_error_note(e, c.laplace_curvature);
  rep_printf(e, "\n");
}

void print_laplace_standard_error_note(Engine& e, bool curvature) {
  if (curvature) {
    rep_printf(e, " The standard errors are from the curvature of the likelihood.\n");
    return;
  }
  rep_printf(e, " The standard errors are from the summed outer products of the units' scores.\n");
}

// Writes exp(coefficient) with no more decimals than the coefficient's own printed precision
// supports, and changes to exponent form when the fixed form would be too long or would round to
// zero.
std::string format_exp_coefficient(double coefficient, int width, int decimals, int coefficient_decimals,
                                   int max_integer_digits) {
  char buf[96];
  if (std::isnan(coefficient)) {
    std::snprintf(buf, sizeof buf, "%*s", width, "NaN");
    return buf;
  }
  // The size of the ratio is judged by its logarithm, so a large coefficient can be written
  // without ever forming an exponential that overflows.
  const double log10_ratio = coefficient / std::log(10.0);
  // The ratio's last digit that the coefficient's last printed digit leaves standing.
  const int carried = static_cast<int>(-std::ceil(log10_ratio - coefficient_decimals));
  // For a coefficient of 2 with six decimals, log10 of the ratio is 0.869, carried is 5, and
  // 7.38906 is printed even when six decimals are asked for.
  const int fixed = std::min(decimals, carried);
  // The lower bound is half a unit of the last decimal: with three decimals a ratio under 0.0005
  // would print as 0.000 and goes to exponent form. A negative decimal count means that even the
  // units digit is not supported.
  const bool fits = std::isfinite(log10_ratio) && log10_ratio < max_integer_digits && fixed >= 0 &&
                    log10_ratio >= std::log10(0.5) - fixed;
  if (fits) {
    std::snprintf(buf, sizeof buf, "%*.*f", width, fixed, std::exp(coefficient));
    return buf;
  }
  if (!std::isfinite(log10_ratio)) {
    std::snprintf(buf, sizeof buf, "%*s", width, log10_ratio > 0 ? "Infinity" : "0");
    return buf;
  }
  // m x 10^p, m with the coefficient's significant digits (at most 6 after the point).
  const int mantissa_decimals = std::clamp(coefficient_decimals - 1, 0, 6);
  // For a coefficient of 20 the logarithm is 8.6859, which splits into p = 8 and m = 4.85165,
  // printed as 4.85165E+08.
  double p = std::floor(log10_ratio);
  double m = std::pow(10.0, log10_ratio - p);
  // From this limit on, rounding would print the mantissa as 10.00000. With five decimals the
  // limit is 9.999995; such a mantissa is divided by ten and the exponent raised, giving 1.00000.
  const double limit = 10.0 - 0.5 * std::pow(10.0, -mantissa_decimals);
  if (m >= limit) {
    m /= 10.0;
    p += 1.0;
  }
  std::snprintf(buf, sizeof buf, "%.*fE%+03.0f", mantissa_decimals, m, p);
  std::string text(buf);
  if (static_cast<int>(text.size()) < width) text.insert(0, sz(width) - text.size(), ' ');
  return text;
}

// Does nothing unless the run is binary, count or multinomial. The covariance must be contiguous
// here, with g as its row length, because there is no separate stride as in the fixed-effects
// table.
void print_odds_ratio_table(ResultsContext& c, int g, const int* df, int mode, const double* cov,
                            const double* gamma) {
  Engine& e = c.e;
  if (!e.run.binary_count_run && !e.run.multinomial_run) return;
  print_rule(e, 70);
  if (c.m.nonlin_type == 2) {
    rep_printf(e, "                                            Event Rate   Confidence\n");
  } else {
    rep_printf(e, "                                            Odds         Confidence\n");
  }
  rep_printf(e, "    Fixed Effect         Coefficient        Ratio        Interval\n");
  print_rule(e, 70);
  const double scale = scaled_mode(mode) ? c.sigma_squared : 1.0;
  for (int k = 0; k < g; ++k) {
    print_effect_headings(c, k);
    const double se = std::sqrt(scale * cov[at(k, g, k)]);
    rep_printf(e, "    %s%c  ", effect_label(c.labels, k), constraint_mark(c.m, k));
    rep_printf(e, "%13.6lf %s    ", gamma[k], format_exp_coefficient(gamma[k], 14, 6, 6, 7).c_str());
    // The interval is formed on the coefficient's scale and its two ends are then exponentiated,
    // so it is not symmetric about the ratio. The critical value is requested only for more than
    // one degree of freedom.
    if (df[k] > 1) {
      const double crit = t_critical_value(df[k]);
      // A bound of more than seven digits before the point is written in exponent form.
      rep_printf(e, " (%s,%s)\n", format_exp_coefficient(gamma[k] - crit * se, 0, 3, 6, 7).c_str(),
                 format_exp_coefficient(gamma[k] + crit * se, 0, 3, 6, 7).c_str());
    } else {
      rep_printf(e, "Unable to compute\n");
    }
  }
  print_rule(e, 70);
  print_constraint_note(e, c.m);
  rep_printf(e, "\n");
}

// Rows are labelled by name and category when categories are present, otherwise by name, letter
// and coefficient number. The stride lda lets the matrix be a block of a wider one.
void print_labeled_matrix(Engine& e, int rows, int cols, const double* a, const RandomLabels& labels,
                          const char* title, int lda) {
  rep_printf(e, "\n %s\n", title);
  for (int i = 0; i < rows; ++i) {
    const char* name = sz(i) < labels.names.size() ? labels.names[sz(i)].data() : "";
    if (!labels.categories.empty()) {
      rep_printf(e, " %.8s(%.4s)", name, labels.categories.at(sz(i)).c_str());
    } else {
      rep_printf(e, " %.8s,%c%s", name, labels.letter, sz(i) < labels.numbers.size() ? labels.numbers[sz(i)].c_str() : "");
    }
    for (int k = 0; k < cols; ++k) rep_printf(e, " %12.5lf ", a[at(i, lda, k)]);
    rep_printf(e, "\n");
  }
  rep_printf(e, "\n");
}

void print_variance_components(Engine& e, const ModelSpec& m, const RandomLabels& labels, int r, long units,
                               double level1_variance, const double* tau, const double* chi, const int* q) {
  rep_printf(e, "\n\n Final estimation of variance components:\n");
  print_rule(e, 77);
  rep_printf(e, " Random Effect           Standard      Variance     df    Chi-square  P-value\n");
  rep_printf(e, "                         Deviation     Component\n");
  print_rule(e, 77);
  const bool multinomial = !labels.categories.empty();
  const bool intercept = !m.l1_role.empty() && m.role(0, 0) != 0;
  for (int k = 0; k < r; ++k) {
    // The degrees of freedom are the units less q[k], held at zero so that few units cannot give a
    // negative count.
    long df = units - q[k];
    if (df < 0) df = 0;
    const double var = tau[at(k, r, k)];
    rep_printf(e, " %8.8s", sz(k) < labels.names.size() ? labels.names[sz(k)].data() : "");
    if (multinomial) {
      // Only the first effect can be printed without the word "slope", and only if the model has
      // an intercept or the level-1 variances are known.
      rep_printf(e, "(%s),   ", labels.categories.at(sz(k)).c_str());
    } else if (k == 0 && (intercept || e.mdm.vknown)) {
      rep_printf(e, ",      ");
    } else {
      rep_printf(e, " slope,");
    }
    rep_printf(e, " %c%s", e.mdm.growth_model ? 'R' : 'U', sz(k) < labels.numbers.size() ? labels.numbers[sz(k)].c_str() : "");
    if (multinomial) {
      rep_printf(e, "(%.2s)", labels.categories.at(sz(k)).c_str());
    } else {
      rep_printf(e, "   ");
    }
    rep_printf(e, "%12.5lf  %12.5lf  %4ld  %12.5lf    ", std::sqrt(var), var, df, chi[k]);
    // The p-value is computed only when the statistic reaches its degrees of freedom. A chi-square
    // of 15 on 20 degrees prints >.500, and so does any row with zero degrees of freedom.
    if (df != 0 && static_cast<double>(df) <= chi[k]) {
      rep_printf(e, "%5.3lf\n", p_value(chi[k], static_cast<double>(df), 1));
    } else {
      rep_printf(e, ">.500\n");
    }
  }
  // The level-1 row is left out when its variance is known or was fixed at a nonzero value, since
  // it is then not an estimate.
  if (!e.mdm.vknown && m.fixed_sigma2 == 0.0) {
    rep_printf(e, "  level-1,       %s    %12.5lf  %12.5lf\n", e.mdm.growth_model ? "E" : "R",
               std::sqrt(level1_variance), level1_variance);
  }
  print_rule(e, 77);
}

// Reorders idx so that the values it points to ascend; the values themselves stay in place. The
// caller must fill idx with valid positions beforehand. Values 3, 1, 2 with idx 0, 1, 2 give 1, 2,
// 0. Ties may change order: 2, 2, 1 gives 2, 1, 0.
void index_sort(int n, const double* values, int* idx) {
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = i + 1; k < n; ++k) {
      if (values[idx[k]] < values[idx[i]]) std::swap(idx[i], idx[k]);
    }
  }
}

// Removes from each unit's least-squares coefficients what the fixed predictors contribute: b
// becomes b - (X_r'X_r)^-1 X_r'X_f t, with t = W_f gamma. The change is made in place, so a second
// call would subtract the contribution again.
void adjust_ols_for_fixed(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma) {
  if (unordered_multinomial(e, m)) return;
  const int P = pass.P;
  const int r = pass.r;
  const int g = pass.g;
  const std::vector<char> random = random_flags(pass);
  const std::vector<char> fixed = negate(random);
  std::vector<double> xtx(sz(P) * sz(P)), inverse(sz(r) * sz(r)), w(sz(P) * sz(g)), work, xx_rf, u, v;
  pass.fixed_xtx.rewind();
  pass.ols_inverse.rewind();
  for (int j = 0; j < pass.units; ++j) {
    pass.fixed_xtx.get_symmetric(e, j, P, xtx.data());
    pass.ols_inverse.get_symmetric(e, j, r, inverse.data());
    double* b = &pass.ols_coef[sz(j) * sz(r)];
    // The first element marks the whole unit as missing. The test follows both reads, so every
    // unit's records are read in step even when the unit is then skipped.
    if (b[0] == missing_value || inverse[0] == missing_value) continue;
    build_level2_design(e, m, P, g, j, work, w.data());
    submatrix(P, xtx.data(), random, fixed, xx_rf);
    const std::vector<double> t = fixed_part_gamma(pass, fixed, w.data(), gamma);
    const int nf = static_cast<int>(t.size());
    u.assign(sz(r), 0.0);
    v.assign(sz(r), 0.0);
    mat_mul(r, nf, 1, xx_rf.data(), t.data(), u.data());
    mat_mul(r, r, 1, inverse.data(), u.data(), v.data());
    // With one random and one fixed coefficient, an inverse of 0.5, a cross-product of 4 and t = 3
    // give a shift of 6, so b = 10 becomes 4.
    for (int k = 0; k < r; ++k) b[k] -= v[sz(k)];
  }
}

// Sums over units the terms of |y - X_f t - X_r b|^2 that involve t or b, with their signs
// reversed. Neither y'y nor the term 2 b'X_r'y is part of the returned value, so the caller has to
// account for both.
double fixed_rss_correction(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma) {
  if (unordered_multinomial(e, m)) return 0.0;
  const int P = pass.P;
  const int r = pass.r;
  const int g = pass.g;
  const std::vector<char> random = random_flags(pass);
  const std::vector<char> fixed = negate(random);
  std::vector<double> xtx(sz(P) * sz(P)), xy(sz(P)), xtx_r(sz(r) * sz(r)), w(sz(P) * sz(g)), work, xx_rf, xx_ff;
  pass.fixed_xtx.rewind();
  pass.fixed_xy.rewind();
  pass.xtx_r.rewind();
  double c = 0.0;
  for (int j = 0; j < pass.units; ++j) {
    pass.fixed_xy.get(e, j, xy.data(), sz(P));
    pass.fixed_xtx.get_symmetric(e, j, P, xtx.data());
    pass.xtx_r.get_symmetric(e, j, r, xtx_r.data());
    const double* b = &pass.ols_coef[sz(j) * sz(r)];
    // The test on r lets a model without random effects through: it has no b to inspect, and its
    // units still contribute the terms in t.
    if (r > 0 && b[0] == missing_value) continue;
    build_level2_design(e, m, P, g, j, work, w.data());
    submatrix(P, xtx.data(), random, fixed, xx_rf);
    submatrix(P, xtx.data(), fixed, fixed, xx_ff);
    const std::vector<double> t = fixed_part_gamma(pass, fixed, w.data(), gamma);
    const int nf = static_cast<int>(t.size());
    double t_xy = 0.0, t_ff_t = 0.0, b_rf_t = 0.0, b_rr_b = 0.0;
    // Two indices run together: a goes over all P coefficients, as xy is stored, while f advances
    // only at the fixed ones, as t is packed.
    for (int a = 0, f = 0; a < P; ++a) {
      if (fixed[sz(a)]) t_xy += t[sz(f++)] * xy[sz(a)];
    }
    for (int a = 0; a < nf; ++a) {
      for (int k = 0; k < nf; ++k) t_ff_t += t[sz(a)] * xx_ff[at(a, nf, k)] * t[sz(k)];
    }
    for (int a = 0; a < r; ++a) {
      for (int k = 0; k < nf; ++k) b_rf_t += b[a] * xx_rf[at(a, nf, k)] * t[sz(k)];
      for (int k = 0; k < r; ++k) b_rr_b += b[a] * xtx_r[at(a, r, k)] * b[k];
    }
    // With scalars t = 2, X_f'y = 5, X_f'X_f = 1, b = 3, X_r'X_f = 1 and X_r'X_r = 2, the unit
    // adds 20 - 4 - 12 - 18 = -14.
    c += 2.0 * t_xy - t_ff_t - 2.0 * b_rf_t - b_rr_b;
  }
  return c;
}

// The vector `within` is input and output: it arrives holding sums of squares and leaves holding
// variances, so it cannot be passed in twice. Each unit's residual sum is expanded as y'y - 2
// gamma'W'X'y + gamma'W'X'XW gamma, which needs no level-1 records.
void unit_residual_variances(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma,
                             std::vector<double>& within) {
  const int J = pass.units;
  within.resize(sz(J), 0.0);
  // This covers ordinal runs as well as unordered ones when the multinomial flag is set: every
  // unit is given the missing value.
  if (e.run.multinomial_run) {
    std::fill(within.begin(), within.end(), missing_value);
    return;
  }
  const int P = pass.P;
  const int r = pass.r;
  const int g = pass.g;
  const int nf = P - r;
  // With no fixed coefficients r equals P, so n is P either way and W conforms; the choice only
  // decides which stores hold the cross-products.
  const int n = nf == 0 ? r : P;
  const bool intercept = m.role(0, 0) != 0;
  std::vector<double> a(sz(n) * sz(n)), x(sz(n)), w(sz(P) * sz(g)), work, h(sz(g)), aw(sz(n) * sz(g)),
      hh(sz(g) * sz(g)), eg(sz(g));
  if (nf == 0) {
    pass.xtx_r.rewind();
  } else {
    pass.fixed_xtx.rewind();
    pass.fixed_xy.rewind();
  }
  for (int j = 0; j < J; ++j) {
    build_level2_design(e, m, P, g, j, work, w.data());
    if (nf == 0) {
      pass.xtx_r.get_symmetric(e, j, r, a.data());
      std::copy_n(&pass.unit_xy[sz(j) * sz(r)], sz(r), x.begin());
    } else {
      pass.fixed_xy.get(e, j, x.data(), sz(P));
      pass.fixed_xtx.get_symmetric(e, j, P, a.data());
    }
    double s = within[sz(j)];
    if (intercept) {
      // The within sum of squares is taken about the unit mean: the
      // cross-products are too (the intercept is swept out of them).
      const double n0 = a[0];
      if (n0 > 0.0) {
        for (int k = 1; k < n; ++k) {
          // With X'X = (4 8; 8 20) and X'y = (12, 30), the swept values are 30 - 8*12/4 = 6 and 20
          // - 8*8/4 = 4. Row 0 and x[0] feed every step, so they are cleared only after the loop.
          x[sz(k)] -= a[at(0, n, k)] * x[0] / n0;
          for (int l = 1; l < n; ++l) a[at(k, n, l)] -= a[at(0, n, k)] * a[at(0, n, l)] / n0;
        }
      }
      x[0] = 0.0;
      for (int k = 0; k < n; ++k) {
        a[at(0, n, k)] = 0.0;
        a[at(k, n, 0)] = 0.0;
      }
    } else {
      // Without an intercept the residuals are about the origin.
      s = pass.unit_ysq.at(sz(j));
    }
    mat_mul_at_b(g, n, 1, w.data(), x.data(), h.data());
    mat_mul(n, n, g, a.data(), w.data(), aw.data());
    mat_mul_at_b(g, n, g, w.data(), aw.data(), hh.data());
    mat_mul(g, g, 1, hh.data(), gamma.data(), eg.data());
    // Adds gamma'(W'AW gamma - 2 W'x) one element at a time. With one gamma of 2, W'AW = 3 and W'x
    // = 5, a sum of 50 becomes 50 + (6 - 10) * 2 = 42.
    for (int k = 0; k < g; ++k) s += (eg[sz(k)] - 2.0 * h[sz(k)]) * gamma[sz(k)];
    const int n_j = pass.case_counts[sz(j)];
    // The divisor is the case count less one, with no allowance for the number of gammas: 42 over
    // 8 cases gives 6. A unit with a single case gets the missing value in place of a division by
    // zero.
    within[sz(j)] = n_j - 1 >= 1 ? s / (n_j - 1) : missing_value;
  }
}

}  // namespace trv
