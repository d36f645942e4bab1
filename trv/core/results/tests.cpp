/*
 * Turns finished estimates into the tests and summary tables printed through the engine:
 * contrasts, cluster-robust standard errors, deviance comparisons, Tau correlations and
 * reliabilities. The robust routine builds a sandwich covariance, prints tables from it and passes
 * it to the contrast tests. Those cut the contrast rows into hypotheses, print each block and hand
 * it to the Wald test. Covariances travel in two scales: divided by the level-1 variance for the
 * robust tables, and actual for the contrasts. The deviance routines count parameters themselves
 * and compare models by absolute differences.
 */
#include "results/tests.h"

#include <algorithm>
#include <cmath>

#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/unit_pass.h"
#include "model/report_head.h"

namespace trv {

namespace {

// Widens before any multiplication, so products of counts are formed in size_t. A negative
// argument would wrap to a huge index.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major offset; stride is the allocated row length, which may exceed the columns in use. Row
// 2, stride 3, column 1 gives 7.
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// An empty string also counts as blank, since the search then finds nothing.
bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// One hypothesis: its contrast block and its chi-square.
void test_hypothesis(Engine& e, const TableLabels& labels, int g, const double* gamma, const double* cov, int ld,
                     const std::vector<const std::vector<double>*>& rows) {
  // Each row is one contrast, so the row count becomes the degrees of freedom of the test.
  const int m = static_cast<int>(rows.size());
  rep_printf(e, "\f                Results of General Linear Hypothesis Testing\n");
  print_rule(e, 77);
  rep_printf(e, "                                   Coefficients      Contrast\n");
  print_rule(e, 77);
  for (int k = 0; k < g; ++k) {
    if (sz(k) < labels.headings.size() && !is_blank(labels.headings[sz(k)])) {
      rep_printf(e, " For %s\n", labels.headings[sz(k)].c_str());
    }
    rep_printf(e, "     %s          %14.6lf   ", sz(k) < labels.effects.size() ? labels.effects[sz(k)].c_str() : "",
               gamma[k]);
    // A row shorter than g prints zeros for its absent columns, matching the zero fill of the
    // contrast matrix below.
    for (const std::vector<double>* row : rows) rep_printf(e, " %7.3lf", sz(k) < row->size() ? (*row)[sz(k)] : 0.0);
    rep_printf(e, "\n");
  }
  // C gamma and S = C V C'.
  std::vector<double> c(sz(m) * sz(g), 0.0);
  for (int i = 0; i < m; ++i) {
    const std::vector<double>& row = *rows[sz(i)];
    for (int k = 0; k < g && sz(k) < row.size(); ++k) c[at(i, g, k)] = row[sz(k)];
  }
  // Copies the leading g x g part out of a matrix with stride ld, because the Wald test reads V
  // with stride g.
  std::vector<double> v(sz(g) * sz(g));
  for (int i = 0; i < g; ++i) {
    for (int k = 0; k < g; ++k) v[at(i, g, k)] = cov[at(i, ld, k)];
  }
  print_wald_test(e, m, g, c.data(), gamma, v.data());
}

}  // namespace

// Forms the quadratic form (C gamma)' S^-1 (C gamma) with S = C V C'. With C = (1, -1), gamma =
// (3, 1) and V the identity, C gamma is 2, S is 2 and chi-square is 4 / 2 = 2. All arrays are
// row-major without padding.
void print_wald_test(Engine& e, int m, int g, const double* c, const double* gamma, const double* v) {
  std::vector<double> cg(sz(m), 0.0), cv(sz(m) * sz(g), 0.0), s(sz(m) * sz(m), 0.0), sinv(sz(m) * sz(m), 0.0);
  mat_mul(m, g, 1, c, gamma, cg.data());
  mat_mul(m, g, g, c, v, cv.data());
  mat_mul_a_bt(m, g, m, cv.data(), c, s.data());
  // Room for a packed triangle of m(m+1)/2 entries, but at least 3: m = 1 needs 1 and gets 3, m =
  // 3 gets 6.
  std::vector<double> work(std::max<std::size_t>(sz(m) * sz(m + 1) / 2, 3));
  double cond = 0.0;
  // The inverse is attempted only once S passes the check; a nonzero result from either call leads
  // to the note instead of a statistic.
  if (check_covariance_matrix(1, m, s.data(), &cond, m) == 0 &&
      sym_inverse_packed(m, s.data(), sinv.data(), work.data(), m, m) == 0) {
    double chi = 0.0;
    for (int i = 0; i < m; ++i) {
      for (int k = 0; k < m; ++k) chi += cg[sz(i)] * sinv[at(i, m, k)] * cg[sz(k)];
    }
    rep_printf(e, "\nChi-square statistic = %lf\n", chi);
    rep_printf(e, "Degrees of freedom   = %ld\n", static_cast<long>(m));
    rep_printf(e, "P-value              = ");
    if (chi >= m) {
      rep_printf(e, "%lf\n", p_value(chi, m, 1));
    } else {
      rep_printf(e, ">.500\n");
    }
  } else {
    rep_printf(e,
               "\nIt appears that the %ld constrasts you are testing are not independent.\n"
               "The chi-square cannot be computed.\n",
               static_cast<long>(m));
  }
}

void test_contrasts(Engine& e, const ModelSpec& m, const TableLabels& labels, int g, const double* gamma,
                    const double* cov, int ld) {
  // C has rank at most g, so more than g rows would make C V C' singular. The return leaves every
  // hypothesis unprinted.
  if (m.contrasts_per_hypothesis[0] > g) {
    rep_printf(e, "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
    return;
  }
  // With equality constraints the rows lose the columns of the constrained
  // fixed effects (negative labels) and keep g columns.
  std::vector<std::vector<double>> effective = m.contrast_rows;
  if (m.constraint_list_given && m.constraint_count > 0) {
    for (std::vector<double>& row : effective) {
      std::vector<double> kept;
      for (std::size_t k = 0; k < row.size(); ++k) {
        // Drops the same effects that the table labels omit, so columns line up with gamma. Labels
        // (0, -1, 2) turn the row (1, 0, -1) into (1, -1). Columns beyond the label list are kept.
        if (k < m.constraint_labels.size() && m.constraint_labels[k] < 0) continue;
        kept.push_back(row[k]);
      }
      // Pads with zeros or cuts, so each row has exactly g columns.
      kept.resize(sz(g), 0.0);
      row = kept;
    }
  }
  // Hypotheses own consecutive rows, and this is the first row not yet used: counts 2 and 1 take
  // rows 0-1, then row 2. The loop ends at the first count that is not positive.
  std::size_t next = 0;
  for (int h = 0; h < max_hypotheses && m.contrasts_per_hypothesis[sz(h)] > 0; ++h) {
    const std::size_t count = sz(m.contrasts_per_hypothesis[sz(h)]);
    if (next + count > effective.size()) break;
    std::vector<const std::vector<double>*> rows;
    // The pointers stay valid because effective is no longer changed after the constraint step.
    for (std::size_t i = 0; i < count; ++i) rows.push_back(&effective[next + i]);
    next += count;
    test_hypothesis(e, labels, g, gamma, cov, ld, rows);
  }
}

// Sums over units the outer product of each unit's score to get M, then forms A M A. With random
// effects, A is the actual covariance and the scores are divided by s2; without them, both stay
// unscaled, and the s2 factors cancel. Either way the product is in actual scale until its final
// division.
void robust_standard_errors(ResultsContext& c, int no_random, int r, int g, int P, const int* df,
                            const NameField& outcome, const RobustInputs& in, std::vector<double>& robust_cov) {
  Engine& e = c.e;
  const ModelSpec& m = c.m;
  const double s2 = c.sigma_squared;
  UnitPassData& pass = in.pass;
  const int J = pass.units;
  std::vector<double> a(in.gamma_cov.begin(), in.gamma_cov.begin() + static_cast<std::ptrdiff_t>(sz(g) * sz(g)));
  if (no_random == 0) mat_scale(g, g, a.data(), s2, g);
  std::vector<double> meat(sz(g) * sz(g), 0.0), res(sz(g)), wxtx_r(sz(g) * sz(r)), xu(sz(g));
  // The store is rewound before the loop, which then asks for the units in ascending order.
  if (no_random == 0) pass.wxtx_r.rewind();
  for (int j = 0; j < J; ++j) {
    const double* wxy = &pass.unit_wxy[sz(j) * sz(g)];
    const double* wxxw = &pass.unit_wxxw[sz(j) * sz(g) * sz(g)];
    mat_mul(g, g, 1, wxxw, in.gamma.data(), res.data());
    // This gives W'X'(y - XW gamma), the unit's score before any random part is removed.
    for (int k = 0; k < g; ++k) res[sz(k)] = wxy[k] - res[sz(k)];
    if (no_random == 0) {
      pass.wxtx_r.get(e, j, wxtx_r.data(), sz(g) * sz(r));
      mat_mul(g, r, 1, wxtx_r.data(), &in.eb_residuals->at(sz(j) * sz(r)), xu.data());
      const double w = in.weighted ? in.level2_weights->at(sz(j)) : 1.0;
      // Takes out the part explained by the unit's empirical Bayes residuals, times its level-2
      // weight in weighted runs, then divides by s2 to match the rescaled A.
      for (int k = 0; k < g; ++k) res[sz(k)] = (res[sz(k)] - w * xu[sz(k)]) / s2;
    }
    for (int i = 0; i < g; ++i) {
      for (int k = 0; k < g; ++k) meat[at(i, g, k)] += res[sz(i)] * res[sz(k)];
    }
  }
  std::vector<double> am(sz(g) * sz(g), 0.0);
  robust_cov.assign(sz(g) * sz(g), 0.0);
  mat_mul(g, g, g, a.data(), meat.data(), am.data());
  mat_mul(g, g, g, am.data(), a.data(), robust_cov.data());
  // Stored divided by s2, like the incoming covariance; the contrast step below multiplies it
  // back.
  mat_scale(g, g, robust_cov.data(), 1.0 / s2, g);

  const bool multinomial = e.run.multinomial_run != 0;
  const int mode = (no_random == 0 || c.popavg_phase || multinomial) ? table_mode::final_robust
                                                                     : table_mode::least_squares_robust;
  double cond = 0.0;
  if (check_covariance_matrix(1, g, robust_cov.data(), &cond, g) != 0) {
    rep_printf(e, "\nThe robust standard errors cannot be computed for this model.\n");
  } else {
    print_fixed_effects_table(c, g, df, mode, robust_cov.data(), in.gamma.data(), outcome, g);
    if (no_random == 0) print_odds_ratio_table(c, g, df, mode, robust_cov.data(), in.gamma.data());
    // Unordered multinomial runs have one block of coefficients per category except one: 3
    // categories and P = 6 give 2 blocks of 3.
    const int blocks = multinomial && !m.ordinal ? m.category_count - 1 : 1;
    const int per_block = blocks > 0 ? P / blocks : P;
    int small = 0;
    for (int b = 0; b < blocks; ++b) {
      for (int k = 0; k < per_block; ++k) {
        // Counts coefficients with fewer than 20 units left after their level-2 terms. 25 units
        // and 6 terms leave 19, which triggers the note; 26 units would not.
        if (J - level2_term_count(m, b, k) < 20) ++small;
      }
    }
    if (small != 0) {
      rep_printf(e, "\nThe robust standard errors are appropriate for datasets having a moderate to\n");
      rep_printf(e, "large number of level 2 units.  These data do not meet this criterion.\n");
    }
  }
  if (!m.contrast_rows.empty() && m.contrasts_per_hypothesis[0] > 0) {
    std::vector<double> actual(robust_cov);
    // Contrasts need the actual scale, so a copy is multiplied by s2 and the caller's matrix keeps
    // its own.
    mat_scale(g, g, actual.data(), s2, g);
    test_contrasts(e, m, c.labels, g, in.gamma.data(), actual.data(), g);
  }
}

// Counts r(r+1)/2 distinct Tau elements plus the level-1 variance parameters, and the fixed
// effects only under full maximum likelihood. With r = 2, g = 4 and a free level-1 variance that
// is 4, or 8 under full maximum likelihood.
void print_deviance_statistics(Engine& e, const ModelSpec& m, int r, int g, double log_likelihood) {
  long n = static_cast<long>(r) * (r + 1) / 2;
  if (e.run.hetl1_run && !e.run.hetl1_setup_pass) {
    n += m.hetl1_var_count + 1;
  } else if (m.fixed_sigma2 == 0.0) {
    // A fixed level-1 variance is not estimated, so it adds no parameter; zero means it is free.
    n += 1;
  }
  if (m.full_ml) n += g;
  const double deviance = -2.0 * log_likelihood + 0.0;  // no "-0.000000"
  rep_printf(e, "\n\n Statistics for current covariance components model\n");
  print_rule(e, 50);
  rep_printf(e, " Deviance                       = %lf\n", deviance);
  rep_printf(e, " Number of estimated parameters = %ld\n", n);
  if (m.compare_deviance == deviance_not_given) return;
  // compare_df is the other model's parameter count, not a difference: 4 here against 6 there
  // gives 2 degrees of freedom.
  print_comparison_test(e, m.full_ml ? "\n Model comparison test\n" : "\n Variance-Covariance components test\n",
                        std::fabs(deviance - m.compare_deviance), std::labs(n - m.compare_df));
}

void print_comparison_test(Engine& e, const char* title, double chi, long df) {
  rep_printf(e, "%s", title);
  print_rule(e, 35);
  rep_printf(e, " Chi-square statistic         = %12.5lf\n", chi);
  rep_printf(e, " Number of degrees of freedom = %4ld\n", df);
  rep_printf(e, " P-value                      = ");
  // Zero degrees of freedom must not reach p_value, so two models with equal parameter counts
  // print ">.500" whatever the chi-square.
  if (static_cast<double>(df) <= chi && df > 0) {
    rep_printf(e, "%5.3lf\n", p_value(chi, static_cast<double>(df), 1));
  } else {
    rep_printf(e, ">.500\n");
  }
}

// Unlike the deviance statistics, this always counts the g fixed effects. With r = 2, g = 4, one
// variance predictor and a free level-1 variance, the models have 8 and 9 parameters, so the
// comparison has 1 degree of freedom.
void print_model_fit_summary(Engine& e, const ModelSpec& m, int r, int g, double l1, double l2,
                             double fixed_sigma2) {
  const long base = static_cast<long>(r) * (r + 1) / 2 + g;
  const long k1 = base + (fixed_sigma2 == 0.0 ? 1 : 0);
  const long k2 = base + m.hetl1_var_count + 1;
  const double d1 = -2.0 * l1;
  const double d2 = -2.0 * l2;
  rep_printf(e, "\n\nSummary of Model Fit\n\n");
  print_rule(e, 67);
  rep_printf(e, " Model                                Number of         Deviance\n");
  rep_printf(e, "                                      Parameters\n");
  print_rule(e, 67);
  rep_printf(e, " 1. Homogeneous sigma_squared            %3ld         %12.5lf\n", k1, d1);
  rep_printf(e, " 2. Heterogeneous sigma_squared          %3ld         %12.5lf\n", k2, d2);
  print_rule(e, 67);
  rep_printf(e, " Model Comparison                 Chi-square       df    P-value\n");
  print_rule(e, 67);
  const double chi = std::fabs(d1 - d2);
  const long df = std::labs(k2 - k1);
  rep_printf(e, " Model 1 vs Model 2              %12.5lf     %3ld     ", chi, df);
  if (static_cast<double>(df) <= chi && df != 0) {
    rep_printf(e, "%5.3lf\n", p_value(chi, static_cast<double>(df), 1));
  } else {
    rep_printf(e, ">.500\n");
  }
}

void print_tau_correlations(Engine& e, const RandomLabels& labels, int r, const double* tau, const char* title,
                            int ld) {
  rep_printf(e, "\n%s (as correlations)\n", title);
  for (int k = 0; k < r; ++k) {
    rep_printf(e, " %8.8s", sz(k) < labels.names.size() ? labels.names[sz(k)].data() : "");
    // A non-empty category list must cover all r rows, since at() throws on a short one, while
    // missing names and numbers print as empty.
    if (!labels.categories.empty()) rep_printf(e, "(%.4s)", labels.categories.at(sz(k)).c_str());
    rep_printf(e, ",%c%s", labels.letter, sz(k) < labels.numbers.size() ? labels.numbers[sz(k)].c_str() : "");
    for (int l = 0; l < r; ++l) {
      // Divides each covariance by the two standard deviations: variances 4 and 1 with covariance
      // 1 give 1 / sqrt(4) = 0.5.
      rep_printf(e, " %6.3lf", tau[at(k, ld, l)] / std::sqrt(tau[at(l, ld, l)] * tau[at(k, ld, k)]));
    }
    rep_printf(e, "\n");
  }
}

void print_reliabilities(Engine& e, const RandomLabels& labels, int r, const double* reliability) {
  rep_printf(e, "\n");
  print_rule(e, 52);
  rep_printf(e, "  Random level-1 coefficient   Reliability estimate\n");
  print_rule(e, 52);
  for (int k = 0; k < r; ++k) {
    rep_printf(e, "  %8.8s", sz(k) < labels.names.size() ? labels.names[sz(k)].data() : "");
    const char* number = sz(k) < labels.numbers.size() ? labels.numbers[sz(k)].c_str() : "";
    if (!labels.categories.empty()) {
      const char* cat = labels.categories.at(sz(k)).c_str();
      rep_printf(e, "(%.4s), %c%s(%.4s)", cat, labels.letter, number, cat);
    } else {
      // The six trailing spaces fill the width of a four-character category in parentheses,
      // keeping the reliability column in place.
      rep_printf(e, ", %c%s      ", labels.letter, number);
    }
    rep_printf(e, "                  %5.3lf\n", reliability[k]);
  }
  print_rule(e, 52);
}

}  // namespace trv
