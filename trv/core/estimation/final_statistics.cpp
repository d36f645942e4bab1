/*
 * Produces the closing statistics of a pass from the per-unit stores that its iterations leave
 * behind. final_statistics sets the order: the fixed-effects tables come first, and with no random
 * effects the work ends there. Otherwise the unit OLS fits give residual sums of squares, which
 * feed the dispersions and the homogeneity statistic, and shrinkage-free residuals, which feed the
 * variance-component chi-squares. The matrix stores are rewound by a routine before it reads them
 * in unit order. Units without a usable OLS fit carry missing_value on input and -99 in the
 * results, and the sums leave them out.
 */
#include "estimation/final_statistics.h"

#include <algorithm>
#include <cmath>

#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "model/report_head.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Row-major index, widened before multiplying so that a large J x r table does not overflow an
// int. With stride 3, row 2 and column 1 give 2 * 3 + 1 = 7.
std::size_t at(int i, int stride, int j) { return sz(i) * sz(stride) + sz(j); }

// Compared exactly with ==, which works because no computed result can equal it: the variances
// kept are positive, and a log-dispersion stays above -0.5 log f, about -10.7 for the largest int
// f.
constexpr double not_computed = -99.0;

// The final fixed-effects tables and the robust standard errors.
void final_fixed_effects(ResultsContext& rc, const FinalStatisticsSettings& s, UnitPassData& pass, UnitData& d,
                         EstimationState& st, const std::vector<int>& df, const NameField& outcome) {
  const int g = pass.g;
  if (!s.weighted) {
    print_fixed_effects_table(rc, g, df.data(), table_mode::final_, st.gamma_cov.data(), st.gamma.data(), outcome, g);
    if (!s.nonlinear_first_pass) {
      print_odds_ratio_table(rc, g, df.data(), table_mode::final_, st.gamma_cov.data(), st.gamma.data());
    }
    if (rc.m.hypotheses_on && !rc.m.contrast_rows.empty()) {
      // gamma_cov is held without its sigma^2 factor, so the contrasts get a scaled copy. Scaling
      // st.gamma_cov itself would change what the robust standard errors read below.
      std::vector<double> actual(st.gamma_cov);
      for (double& v : actual) v *= st.sigma_squared;
      test_contrasts(rc.e, rc.m, rc.labels, g, st.gamma.data(), actual.data(), g);
    }
  }
  if (s.nonlinear_first_pass) return;
  RobustInputs in{pass, st.gamma, st.gamma_cov, &st.eb_residuals, &d.level2_weights, s.weighted};
  robust_standard_errors(rc, pass.r == 0 ? 1 : 0, pass.r, g, pass.P, df.data(), outcome, in, st.robust_gamma_cov);
}

// Per unit: e_j = a_j - B_j' gamma and, when wanted, the residual sum of
// squares of the unit's OLS fit of y - XW gamma on X_r (missing_value
// without OLS coefficients).  Also keeps (X'X_r)^-1 e_j and the diagonal of
// (X'X_r)^-1 for the chi-squares.
struct UnitFits {
  std::vector<double> rss;       // J
  std::vector<double> u_tilde;   // J x r
  std::vector<double> inv_diag;  // J x r
  // Where this is 0, u_tilde and inv_diag hold only zeros, so a reader must test it before
  // dividing by inv_diag.
  std::vector<char> has_ols;     // J
};

// Works from stored cross-products alone and does not go back to the case records. Vectors and
// matrices of unit j are addressed by j, while the two rewound stores are read in step with the
// loop.
UnitFits unit_fits(Engine& e, UnitPassData& pass, const std::vector<double>& gamma,
                   const std::vector<double>* unit_weights) {
  const int J = pass.units;
  const int r = pass.r;
  const int g = pass.g;
  UnitFits f;
  f.rss.assign(sz(J), missing_value);
  f.u_tilde.assign(sz(J) * sz(r), 0.0);
  f.inv_diag.assign(sz(J) * sz(r), 0.0);
  f.has_ols.assign(sz(J), 0);
  std::vector<double> inverse(sz(r) * sz(r)), b(sz(g) * sz(r)), ej(sz(r)), ut(sz(r)), hg(sz(g));
  pass.ols_inverse.rewind();
  pass.wxtx_r.rewind();
  for (int j = 0; j < J; ++j) {
    // Both reads come before the skip test, so the stores keep pace with j even when the unit is
    // left out.
    pass.ols_inverse.get_symmetric(e, j, r, inverse.data());
    pass.wxtx_r.get(e, j, b.data(), sz(g) * sz(r));
    if (pass.ols_coef[at(j, r, 0)] == missing_value || inverse[0] == missing_value) continue;
    f.has_ols[sz(j)] = 1;
    const double* a = &pass.unit_xy[at(j, r, 0)];
    mat_mul_at_b(r, g, 1, b.data(), gamma.data(), ej.data());
    for (int k = 0; k < r; ++k) ej[sz(k)] = a[k] - ej[sz(k)];
    mat_mul(r, r, 1, inverse.data(), ej.data(), ut.data());
    // Collects e_j'(X'X_r)^-1 e_j, the part of the sum of squares that the unit's own r
    // coefficients take up.
    double explained = 0.0;
    for (int k = 0; k < r; ++k) {
      explained += ej[sz(k)] * ut[sz(k)];
      f.u_tilde[at(j, r, k)] = ut[sz(k)];
      f.inv_diag[at(j, r, k)] = inverse[at(k, r, k)];
    }
    const double* h = &pass.unit_wxy[at(j, g, 0)];
    const double* H = &pass.unit_wxxw[sz(j) * sz(g) * sz(g)];
    mat_mul(g, g, 1, H, gamma.data(), hg.data());
    // quad is gamma'W'X'XW gamma and cross is gamma'W'X'y; together with y'y they expand the
    // squared length of y - XW gamma.
    double quad = 0.0, cross = 0.0;
    for (int k = 0; k < g; ++k) {
      quad += gamma[sz(k)] * hg[sz(k)];
      cross += gamma[sz(k)] * h[k];
    }
    // A weighted pass stores W'X'XW and W'X'y times the unit's level-2
    // weight; the unit's own fit needs them unweighted, like t_j and B_j.
    const double w = unit_weights != nullptr && unit_weights->at(sz(j)) > 0.0 ? unit_weights->at(sz(j)) : 1.0;
    // With y'y = 50, quad = 60, cross = 50, w = 2 and explained = 5 this gives 50 + (60 - 100) / 2
    // - 5 = 25. The weight divides only the two terms that were stored weighted.
    f.rss[sz(j)] = pass.unit_ysq[sz(j)] + (quad - 2.0 * cross) / w - explained;
  }
  return f;
}

// b_j = (X'X_r)^-1 a_j again, then adjusted for the fixed coefficients.
void refresh_ols_coefficients(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma) {
  const int r = pass.r;
  std::vector<double> inverse(sz(r) * sz(r));
  pass.ols_inverse.rewind();
  for (int j = 0; j < pass.units; ++j) {
    pass.ols_inverse.get_symmetric(e, j, r, inverse.data());
    double* b = &pass.ols_coef[at(j, r, 0)];
    if (b[0] == missing_value || inverse[0] == missing_value) continue;
    // Solving again from X'y overwrites whatever the coefficients held, so the adjustment below
    // starts from plain OLS values and cannot be applied on top of an earlier one.
    mat_mul(r, r, 1, inverse.data(), &pass.unit_xy[at(j, r, 0)], b);
  }
  adjust_ols_for_fixed(e, m, pass, gamma);
}

// Level-2 terms of each random coefficient (the q of its chi-square df).
std::vector<int> random_term_counts(const ModelSpec& m, int r) {
  // Filled by equation set and then by position, the same order in which the random coefficients
  // are numbered k elsewhere; a change of order would pair a chi-square with the wrong degrees of
  // freedom.
  std::vector<int> q;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      if (m.fixed(set, pos) == 0) q.push_back(level2_term_count(m, set, pos));
    }
  }
  // Forces exactly r entries, so the table can index by random effect even if the model lists
  // fewer.
  q.resize(sz(std::max(r, 0)), 0);
  return q;
}

// The exploratory regressions of the EB residuals.
void exploratory_analysis(Engine& e, const ModelSpec& m, const TableLabels& labels, const EstimationState& st,
                          int r, int J) {
  // A first slot of zero or more in one random coefficient's list is enough to print the section.
  bool any = false;
  for (int set = 0; set < m.equation_set_count && !any; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      if (m.fixed(set, pos) == 0 && m.extra_l2(set, pos)[0] >= 0) any = true;
    }
  }
  // Leaves before any heading is printed when there is nothing to regress, or when the residual
  // table is smaller than the J x r values indexed below.
  if (!any || r == 0 || J <= 0 || st.eb_residuals.size() < sz(J) * sz(r)) return;
  rep_printf(e, "\f Exploratory Analysis: estimated level-2 coefficients and their standard errors\n");
  rep_printf(e, "         obtained by regressing EB residuals on level-2 predictors selected for\n");
  rep_printf(e, "         possible inclusion in subsequent TRV runs\n\n");
  print_rule(e, 77);
  rep_printf(e, " Level-1 Coefficient          Potential Level-2 Predictors\n");
  print_rule(e, 77);
  const int n2 = e.mdm.l2_var_count;
  const bool intercept = !m.l1_role.empty() && m.role(0, 0) != 0;
  const bool unordered = e.run.multinomial_run && !m.ordinal;
  std::vector<double> z(sz(J));
  // Counts random coefficients across all equation sets and is the column of eb_residuals in use.
  int k = 0;
  for (int set = 0; set < m.equation_set_count; ++set) {
    if (unordered && sz(set) < labels.category_labels.size()) {
      rep_printf(e, "For category %s:\n", labels.category_labels[sz(set)].c_str());
    }
    const std::vector<int> columns = coefficient_columns(m, set);
    const int positions = static_cast<int>(columns.size());
    for (int pos = 0; pos < positions; ++pos) {
      if (m.fixed(set, pos) != 0) continue;
      const int* cand = m.extra_l2(set, pos);
      // Counts the leading valid candidates; the list ends at the first value outside 1..n2, so 3,
      // 5, -1 gives n = 2.
      int n = 0;
      while (n < extra_l2_slots && cand[n] >= 1 && cand[n] <= n2) ++n;
      std::vector<ExploratoryFit> fits;
      for (int c = 0; c < n; ++c) {
        const int v = cand[c];
        // Centred on the units' mean as held now, so that a variable already
        // centred in the prologue is not shifted a second time.
        double mean = 0.0;
        for (int j = 0; j < J; ++j) mean += e.mdm.l2_data[at(j, n2, v - 1)];
        mean /= J;
        for (int j = 0; j < J; ++j) z[sz(j)] = e.mdm.l2_data[at(j, n2, v - 1)] - mean;
        // Passing the address of element k with stride r walks down column k of the J x r
        // residuals without copying it.
        fits.push_back(exploratory_regression(J, &st.eb_residuals[sz(k)], r, z.data()));
      }
      const int number = pos;
      // Prints at most six predictors across: eight candidates make one block of six and one of
      // two.
      for (int first = 0; first < n; first += 6) {
        const int last = std::min(n, first + 6);
        rep_printf(e, "\n                         ");
        // The name table is indexed by the variable number itself, whereas the data columns above
        // use the number less one.
        for (int c = first; c < last; ++c) rep_printf(e, " %8.8s", e.mdm.l2_names.at(sz(cand[c])).data());
        rep_printf(e, "\n");
        const char* name = sz(k) < labels.random.names.size() ? labels.random.names[sz(k)].data() : "";
        if (pos == 0 && intercept) {
          rep_printf(e, "       %8.8s", name);
        } else {
          rep_printf(e, " %8.8s slope", name);
        }
        rep_printf(e, ",B%ld\n", static_cast<long>(number));
        rep_printf(e, "    Coefficient         ");
        for (int c = first; c < last; ++c) rep_printf(e, " %8.3f", fits[sz(c)].coefficient);
        rep_printf(e, "\n    Standard Error      ");
        for (int c = first; c < last; ++c) rep_printf(e, " %8.3f", fits[sz(c)].standard_error);
        rep_printf(e, "\n    t value             ");
        for (int c = first; c < last; ++c) rep_printf(e, " %8.3f", fits[sz(c)].t);
        rep_printf(e, "\n");
      }
      // Moves on even when the coefficient had no candidates; fixed coefficients were skipped
      // earlier and own no residual column.
      ++k;
    }
  }
  rep_printf(e, "\n");
  print_rule(e, 77);
}

}  // namespace

// Because z is centred, the slope is sum (u - ubar) z / sum z^2 and the intercept is simply ubar.
// z must vary over the units, as sxx is a divisor. For u = 1, 2, 6 and z = -1, 0, 1: ubar = 3,
// slope 5 / 2 = 2.5, rss = 1.5, standard error sqrt(1.5 / 2) = 0.866, t = 2.89.
ExploratoryFit exploratory_regression(int J, const double* u, int u_stride, const double* z) {
  ExploratoryFit f;
  double ubar = 0.0;
  for (int j = 0; j < J; ++j) ubar += u[at(j, u_stride, 0)];
  ubar /= J;
  double sxy = 0.0, sxx = 0.0;
  for (int j = 0; j < J; ++j) {
    sxy += (u[at(j, u_stride, 0)] - ubar) * z[j];
    sxx += z[j] * z[j];
  }
  f.coefficient = sxy / sxx;
  double rss = 0.0;
  for (int j = 0; j < J; ++j) {
    const double res = u[at(j, u_stride, 0)] - (z[j] * f.coefficient + ubar);
    rss += res * res;
  }
  // Slope and intercept use up two degrees of freedom, so with fewer than three units a tiny
  // constant replaces a division by zero or by a negative number.
  const double s2 = J < 3 ? 1e-7 : rss / (J - 2);
  f.standard_error = std::sqrt(s2 / sxx);
  f.t = f.coefficient / f.standard_error;
  return f;
}

// The first loop forms the variances, the log-dispersions and their mean weighted by f; the second
// sums the weighted squared deviations from that mean. With f = 10 and 30 and d = 0.2 and 0.6,
// dbar = 20 / 40 = 0.5 and H = 20 * 0.09 + 60 * 0.01 = 2.4 on 1 df.
void unit_dispersions(int J, const std::int32_t* n, const double* rss, int r, std::vector<double>& s2,
                      std::vector<double>& d, double& H, long& df) {
  s2.assign(sz(J), not_computed);
  d.assign(sz(J), not_computed);
  std::vector<double> f(sz(J), 0.0);
  double sum_fd = 0.0, sum_f = 0.0;
  for (int j = 0; j < J; ++j) {
    f[sz(j)] = static_cast<double>(n[j] - r);
    if (rss[j] == missing_value || f[sz(j)] < 1.0) continue;
    const double v = rss[j] / f[sz(j)];
    // A fit that is exact, or a difference that rounds to zero or below, has no usable variance;
    // the unit keeps -99 in both tables.
    if (v <= 0.0) continue;
    s2[sz(j)] = v;
    // Half the log of the variance is the log of a standard deviation; the added 1/f shrinks as
    // the unit grows. For v = 1 and f = 4 it is 0.5 log 1.25 = 0.112.
    d[sz(j)] = 0.5 * std::log(v + 1.0 / f[sz(j)]);
    sum_fd += f[sz(j)] * d[sz(j)];
    sum_f += f[sz(j)];
  }
  const double dbar = sum_f > 0.0 ? sum_fd / sum_f : 0.0;
  H = 0.0;
  long valid = 0;
  for (int j = 0; j < J; ++j) {
    if (d[sz(j)] == not_computed) continue;
    H += 2.0 * f[sz(j)] * (d[sz(j)] - dbar) * (d[sz(j)] - dbar);
    ++valid;
  }
  // Becomes -1 when no unit qualified and 0 when one did; print_homogeneity_test turns both into
  // its cannot-compute message.
  df = valid - 1;
}

void print_homogeneity_test(Engine& e, double H, long df) {
  if (H > 0.0 && df > 0) {
    rep_printf(e, "\n Test of homogeneity of level-1 variance\n");
    print_rule(e, 40);
    rep_printf(e, " Chi-square statistic         = %12.5lf\n", H);
    rep_printf(e, " Number of degrees of freedom = %4ld\n", df);
    rep_printf(e, " P-value                      = ");
    // p_value is called only from H = df upwards; a smaller H, such as 12 on 15 df, prints the
    // fixed text instead.
    if (H >= static_cast<double>(df)) {
      rep_printf(e, "%5.3lf\n", p_value(H, static_cast<double>(df), 1));
    } else {
      rep_printf(e, ">.500\n");
    }
  } else {
    rep_printf(e, "\n Cannot compute homogeneity of level-1 variance.\n");
  }
}

void final_statistics(ResultsContext& rc, const FinalStatisticsSettings& s, UnitPassData& pass, UnitData& d,
                      EstimationState& st, const std::vector<int>& df, const NameField& outcome,
                      FinalStatistics& out) {
  Engine& e = rc.e;
  const ModelSpec& m = rc.m;
  const int r = pass.r;
  const int J = pass.units;
  if (e.run.full_output || !s.nonlinear_first_pass) final_fixed_effects(rc, s, pass, d, st, df, outcome);
  // Without random effects the function stops here and leaves out as the caller passed it.
  if (r == 0) return;

  const bool level2_file = m.resfil2_on != 0;
  if (level2_file) {
    // Starts from a copy of the pass's within-unit sums, which unit_residual_variances then
    // updates in place, so the pass keeps its own values.
    out.within_variances = pass.unit_within_ss;
    unit_residual_variances(e, m, pass, st.gamma, out.within_variances);
    if (!e.run.binary_count_run && !e.run.multinomial_run && !e.run.hetl1_run) close_unit_stream(d);
  }
  const UnitFits fits = unit_fits(e, pass, st.gamma, s.weighted ? &d.level2_weights : nullptr);
  // P above r means that some level-1 coefficients have no random effect, and only then do the
  // unit coefficients depend on gamma.
  if (pass.P > r) refresh_ols_coefficients(e, m, pass, st.gamma);
  // Filled with -99 first, so the tables have J entries even when neither the test nor the
  // residual file asks for dispersions.
  out.unit_variances.assign(sz(J), not_computed);
  out.log_dispersions.assign(sz(J), not_computed);
  if (m.homvar_test != 0 || level2_file) {
    unit_dispersions(J, pass.case_counts.data(), fits.rss.data(), r, out.unit_variances, out.log_dispersions,
                     out.homogeneity, out.homogeneity_df);
  }
  out.chi_square.assign(sz(r), 0.0);
  for (int j = 0; j < J; ++j) {
    if (!fits.has_ols[sz(j)]) continue;
    for (int k = 0; k < r; ++k) {
      const double u = fits.u_tilde[at(j, r, k)];
      // Squared OLS residual over its sampling variance. For u = 0.5, sigma^2 = 2 and a diagonal
      // of 0.25 the unit adds 0.25 / 0.5 = 0.5.
      out.chi_square[sz(k)] += u * u / (st.sigma_squared * fits.inv_diag[at(j, r, k)]);
    }
  }
  out.chi_square_q = random_term_counts(m, r);
  if (st.popavg_phase == 0) {
    if (!s.nonlinear_first_pass) {
      print_variance_components(e, m, rc.labels.random, r, pass.usable_units, st.sigma_squared, st.tau.data(),
                                out.chi_square.data(), out.chi_square_q.data());
    }
    // Tells the reader that the chi-squares rest on fewer than J units.
    if (pass.usable_units < J) print_partial_units_note(e, "chi-square statistics", pass.usable_units, J);
  }
  if (s.linear_or_hetl1) print_deviance_statistics(e, m, r, pass.g, st.log_likelihood);
  if (m.homvar_test != 0) print_homogeneity_test(e, out.homogeneity, out.homogeneity_df);
  if (s.exploratory) exploratory_analysis(e, m, rc.labels, st, r, J);
}

}  // namespace trv
