/*
 * Turns finished estimates into the report's tables; the settings and estimates are read, not
 * changed. Index i ties the arrays together: gamma i, its labels, its d.f. and diagonal element i
 * of the inverse belong to one fixed effect, and random effect i owns row i of Tau. Standard
 * errors, ratios and test statistics are formed while printing, and the tail probabilities come
 * from the distribution functions. The chi-square tests share one rule: a statistic below its
 * degrees of freedom prints as >.500 without a call of p_value.
 */
#include "printed_results.h"

#include <cmath>
#include <cstring>

#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"

namespace trv::txk2 {

namespace {

// A label without its trailing blanks.
std::string cut(const std::string& label) {
  // An empty or all-blank label gives an empty string; "G10   " gives "G10".
  const std::size_t end = label.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : label.substr(0, end + 1);
}

// Looks at the first 12 characters only, so an empty label, or one whose text starts at character
// 13, counts as blank.
bool blank_label(const std::string& label) {
  const std::string head = label.substr(0, 12);
  return head.find_first_not_of(' ') == std::string::npos;
}

// equation_labels needs an entry for each gamma, blank ones included, because at() throws on a
// missing index. A blank entry prints no heading, which leaves the gamma under the heading printed
// before it.
void print_equation_label(Engine& e, const RunSettings& s, int i) {
  const std::string& label = s.equation_labels.at(static_cast<std::size_t>(i));
  if (!blank_label(label)) rep_printf(e, " For %s\n", cut(label).c_str());
}

// Prints only the padding, so it has to run before the name: a 5-character name gets 13 blanks and
// ends in column 18.
void print_name_aligned(Engine& e, const std::string& name) {
  print_blanks(e.report.stream, 18 - static_cast<int>(name.size()));
}

// The record of gamma i in the fixed-effect table (placeholders skipped).
const ModelTerm* gamma_term(const RunSettings& s, int i) {
  // With factor counts 1, 0, 2, i = 1 reaches the third entry, because the placeholder does not
  // advance seen. Past the last real term the result is null, which the caller tests for.
  int seen = 0;
  for (int t = 0; t < s.fixed_terms.used(); ++t) {
    if (s.fixed_terms[t].factor_count == 0) continue;
    if (seen++ == i) return &s.fixed_terms[t];
  }
  return nullptr;
}

}  // namespace

// Element (i, j) is a[i * ld + j], so ld is the stored row length and may exceed m. With m = 8 the
// blocks hold columns 0-5 and 6-7, each under its own title and two heading lines; m = 0 prints
// nothing.
void print_tau_matrix(Engine& e, int n, int m, const double* a, const char* title, const EffectNames& names,
                      const std::vector<std::string>& labels, int ld) {
  for (int first = 0; first < m; first += 6) {
    const int last = std::min(m, first + 6);
    rep_printf(e, "\n%s\n", title);
    // The precision in %8.8s stops reading after eight characters, so a full name field needs no
    // closing NUL.
    for (int j = first; j < last; ++j) rep_printf(e, " %8.8s    ", names.at(static_cast<std::size_t>(j))[0].data());
    rep_printf(e, "\n");
    for (int j = first; j < last; ++j) {
      rep_printf(e, " %8.8s,%s", names.at(static_cast<std::size_t>(j))[1].data(), cut(labels.at(static_cast<std::size_t>(j))).c_str());
    }
    rep_printf(e, "\n");
    for (int i = 0; i < n; ++i) {
      for (int j = first; j < last; ++j) rep_printf(e, "%11.5lf  ", a[i * ld + j]);
      rep_printf(e, "\n");
    }
  }
}

// Divides each element by the root of the product of its two diagonal variances: covariance 3 with
// variances 4 and 9 prints 3 / 6 = 0.500. Both variances must be positive for a finite result.
// Unlike the Tau table, a row stays on one line however many effects there are.
void print_tau_correlations(Engine& e, int n, const double* a, const char* title, const EffectNames& names,
                            const std::vector<std::string>& labels, int ld) {
  rep_printf(e, "\n%s (as correlations)\n", title);
  for (int i = 0; i < n; ++i) {
    const auto& nm = names.at(static_cast<std::size_t>(i));
    rep_printf(e, " %8.8s/%8.8s,%s", nm[0].data(), nm[1].data(), cut(labels.at(static_cast<std::size_t>(i))).c_str());
    for (int j = 0; j < n; ++j) rep_printf(e, " %6.3lf", a[i * ld + j] / std::sqrt(a[j * ld + j] * a[i * ld + i]));
    rep_printf(e, "\n");
  }
}

// a_inverse is p x p and not yet scaled: its diagonal element times sigma_squared is the sampling
// variance of the gamma. With sigma_squared 4 and a diagonal element of 0.25 the standard error is
// 1, and the T-ratio equals the coefficient.
void print_fixed_effects(Engine& e, const RunSettings& s, const std::vector<long>& df, double sigma_squared,
                         const double* a_inverse, const double* gamma, bool first_pass) {
  const int p = s.p;
  rep_printf(e, "\f");
  rep_printf(e, " The outcome variable is %8.8s\n\n", s.outcome_name.c_str());
  rep_printf(e, "%s", first_pass ? " Estimation of fixed effects:" : " Final estimation of fixed effects:");
  if (s.nonlinear_run) {
    rep_printf(e, "%s", first_pass ? " (linear model with identity link function)" : " (Unit-specific model)");
  }
  rep_printf(e, "\n");
  print_rule(e, 78);
  rep_printf(e, "                                        Standard             Approx.\n");
  rep_printf(e, "    Fixed Effect         Coefficient    Error       T-ratio   d.f.    P-value\n");
  print_rule(e, 78);
  for (int i = 0; i < p; ++i) {
    print_equation_label(e, s, i);
    const double se = std::sqrt(sigma_squared * a_inverse[i * p + i]);
    const double t = gamma[i] / se;
    const std::string name = cut(s.gamma_labels.at(static_cast<std::size_t>(i)));
    print_name_aligned(e, name);
    const ModelTerm* term = gamma_term(s, i);
    // A three-factor term has a longer label, so its gap is two blanks instead of four: 20 + 2 and
    // 18 + 4 characters both put the coefficient field at the same place.
    const char* format = term != nullptr && term->factor_count == 3 ? "%s  %13.6lf  %10.6lf   %8.3lf "
                                                                      : "%s    %13.6lf  %10.6lf   %8.3lf ";
    rep_printf(e, format, name.c_str(), gamma[i], se, t);
    const long d = df.at(static_cast<std::size_t>(i));
    // With one degree of freedom or fewer only the P-value is left out; the coefficient, error and
    // T-ratio are already printed.
    if (d > 1) {
      rep_printf(e, "%8ld    %5.3lf\n", d, t_p_value(t, static_cast<double>(d)));
    } else {
      rep_printf(e, "Unable to compute\n");
    }
  }
  print_rule(e, 78);
  rep_printf(e, "\n");
}

// Does nothing for a linear run, so callers need not test for it. The standard error is formed as
// in print_fixed_effects and must get the same unscaled inverse.
void print_odds_ratios(Engine& e, const RunSettings& s, const std::vector<long>& df, double sigma_squared,
                       const double* a_inverse, const double* gamma) {
  if (!s.nonlinear_run) return;
  const int p = s.p;
  print_rule(e, 66);
  rep_printf(e, "%s", s.family == 2 ? "                                         Event Rate   Confidence\n"
                                    : "                                         Odds         Confidence\n");
  rep_printf(e, "    Fixed Effect         Coefficient     Ratio        Interval\n");
  print_rule(e, 66);
  for (int i = 0; i < p; ++i) {
    print_equation_label(e, s, i);
    const double se = std::sqrt(sigma_squared * a_inverse[i * p + i]);
    rep_printf(e, "      %s    %13.6lf  %10.6lf   ", cut(s.gamma_labels.at(static_cast<std::size_t>(i))).c_str(), gamma[i],
               std::exp(gamma[i]));
    const long d = df.at(static_cast<std::size_t>(i));
    if (d > 1) {
      const double q = t_critical_value(static_cast<double>(d));
      // The interval is built on the scale of the coefficient and its ends are then exponentiated,
      // so it is not symmetric about the ratio: gamma 0 with q * se = 0.5 gives ratio 1 and
      // (0.607,1.649).
      rep_printf(e, " (%.3lf,%.3lf)\n", std::exp(gamma[i] - q * se), std::exp(gamma[i] + q * se));
    } else {
      rep_printf(e, "Unable to compute\n");
    }
  }
  print_rule(e, 66);
  rep_printf(e, "\n");
}

// tau is n x n for the chosen side; chi and the effect labels hold one entry per random effect, in
// the order of the terms that are not fixed.
void print_variance_components(Engine& e, const RunSettings& s, bool columns, long units, double sigma_squared,
                               const double* tau, const double* chi, bool first_pass) {
  const int n = columns ? s.c : s.r;
  const TermTable& terms = columns ? s.column_terms : s.row_terms;
  const std::vector<std::string>& labels = columns ? s.column_effect_labels : s.row_effect_labels;
  // Zero in fixed_sigma2 means that the level-1 variance was estimated. It then appears in the
  // title and last line of the row table, and not in the column table.
  const bool sigma_estimated = s.fixed_sigma2 == 0.0;
  rep_printf(e, "%s", first_pass ? "\n\n Estimation of " : "\n\n Final estimation of ");
  rep_printf(e, "%s", columns ? "column level" : (sigma_estimated ? "row and level-1" : "row"));
  rep_printf(e, " variance components:\n");
  print_rule(e, 77);
  rep_printf(e, " Random Effect           Standard      Variance     df    Chi-square  P-value\n");
  rep_printf(e, "                         Deviation     Component\n");
  print_rule(e, 77);
  int i = 0;
  for (int t = 0; t < terms.used() && i < n; ++t) {
    const ModelTerm& term = terms[t];
    // A fixed term is passed over without advancing i, so t counts table entries while i counts
    // random effects.
    if (term.is_fixed) continue;
    // The effect's own coefficient gives its name and its count of fixed effects.
    const int coefficient = term.coefficient;
    const long count = coefficient < static_cast<int>(s.terms_per_coefficient.size())
                           ? s.terms_per_coefficient.at(static_cast<std::size_t>(coefficient))
                           : 0;
    // Units less the fixed effects on this coefficient: 30 units and 2 effects leave 28. A
    // negative difference becomes 0, and with 0 the P-value column shows >.500 whatever the
    // statistic.
    long d = units - count;
    if (d < 0) d = 0;
    const std::string name = coefficient < static_cast<int>(s.coefficient_names.size())
                                 ? s.coefficient_names.at(static_cast<std::size_t>(coefficient)).str()
                                 : std::string();
    rep_printf(e, " %8.8s", name.c_str());
    // The intercept is the term whose three factor variables are all 0; once the intercept is
    // removed from the model, such a term is labelled a slope.
    const bool intercept = term.factor_var[0] == 0 && term.factor_var[1] == 0 && term.factor_var[2] == 0;
    rep_printf(e, "%s", intercept && !s.intercept_removed ? ",      " : " slope,");
    rep_printf(e, " %s  ", cut(labels.at(static_cast<std::size_t>(i))).c_str());
    const double x = chi[i];
    rep_printf(e, "%12.5lf  %12.5lf  %4ld  %12.5lf    ", std::sqrt(tau[i * n + i]), tau[i * n + i], d, x);
    if (d != 0 && x >= static_cast<double>(d)) {
      rep_printf(e, "%5.3lf\n", p_value(x, static_cast<double>(d), 1));
    } else {
      rep_printf(e, ">.500\n");
    }
    ++i;
  }
  if (!columns && sigma_estimated) {
    rep_printf(e, "  level-1,       e    %12.5lf  %12.5lf\n", std::sqrt(sigma_squared), sigma_squared);
  }
  print_rule(e, 77);
}

void print_deviance_statistics(Engine& e, const RunSettings& s, double likelihood) {
  rep_printf(e, "\n\n Statistics for current covariance components model\n");
  print_rule(e, 50);
  // Each covariance matrix counts its lower triangle: p = 3, r = 2, c = 1 gives 3 + 3 + 1 = 7, and
  // an estimated sigma squared makes it 8.
  long q = s.p + s.r * (s.r + 1) / 2 + s.c * (s.c + 1) / 2;
  if (s.fixed_sigma2 == 0.0) ++q;
  const double deviance = -2.0 * likelihood;
  rep_printf(e, " Deviance                       = %lf\n", deviance);
  rep_printf(e, " Number of estimated parameters = %ld\n", q);
  // Runs only when a deviance to compare with was set; deviance_df is that model's number of
  // parameters. Both differences are absolute, so either model may be the larger one. Equal
  // parameter counts give d = 0 and print >.500.
  if (s.deviance != deviance_unset) {
    const double x = std::fabs(deviance - s.deviance);
    const long d = std::labs(q - s.deviance_df);
    rep_printf(e, "\n Model comparison test\n");
    print_rule(e, 35);
    rep_printf(e, " Chi-square statistic         = %12.5lf\n", x);
    rep_printf(e, " Number of degrees of freedom = %4ld\n", d);
    rep_printf(e, " P-value                      = ");
    if (d > 0 && x >= static_cast<double>(d)) {
      rep_printf(e, "%5.3lf\n", p_value(x, static_cast<double>(d), 1));
    } else {
      rep_printf(e, ">.500\n");
    }
  }
}

// Each hypothesis gets the statistic (Cg)' (CVC')^-1 (Cg) with k degrees of freedom, k being its
// number of contrast rows. cov goes in as it stands, so it must already include sigma squared,
// unlike a_inverse above.
void test_contrasts(Engine& e, const RunSettings& s, const double* gamma, const double* cov) {
  const int p = s.p;
  if (s.contrast_count[0] > p) {
    rep_printf(e, "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
    return;
  }
  for (int h = 1; h <= max_hypotheses; ++h) {
    // Hypotheses are numbered from 1, while their counts are stored from 0.
    if (s.contrast_count[static_cast<std::size_t>(h - 1)] == 0) continue;
    std::vector<const std::vector<double>*> rows;
    for (std::size_t row = 0; row < s.contrasts.size(); ++row) {
      if (s.contrast_hypothesis.at(row) == h) rows.push_back(&s.contrasts[row]);
    }
    const int k = static_cast<int>(rows.size());
    // A contrast row shorter than p reads as zero for the remaining gammas, so rows of unequal
    // length can be mixed.
    auto coef = [&](int row, int i) {
      const std::vector<double>& v = *rows[static_cast<std::size_t>(row)];
      return i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
    };
    rep_printf(e, "\f                Results of General Linear Hypothesis Testing\n");
    print_rule(e, 77);
    rep_printf(e, "                       Coefficients      Contrast\n");
    print_rule(e, 77);
    for (int i = 0; i < p; ++i) {
      print_equation_label(e, s, i);
      const std::string name = cut(s.gamma_labels.at(static_cast<std::size_t>(i)));
      print_name_aligned(e, name);
      rep_printf(e, "%s  %14.6lf ", name.c_str(), gamma[i]);
      for (int row = 0; row < k; ++row) rep_printf(e, " %7.3lf", coef(row, i));
      rep_printf(e, "\n");
    }
    std::vector<double> cg(static_cast<std::size_t>(k), 0.0), cwc(static_cast<std::size_t>(k * k), 0.0);
    // For a single row (1, -1), cg is gamma 0 - gamma 1 and cwc is V00 - V01 - V10 + V11, the
    // variance of that difference.
    for (int a = 0; a < k; ++a) {
      for (int i = 0; i < p; ++i) cg[static_cast<std::size_t>(a)] += coef(a, i) * gamma[i];
      for (int b = 0; b < k; ++b) {
        double sum = 0.0;
        for (int i = 0; i < p; ++i) {
          for (int j = 0; j < p; ++j) sum += coef(a, i) * cov[i * p + j] * coef(b, j);
        }
        cwc[static_cast<std::size_t>(a * k + b)] = sum;
      }
    }
    std::vector<double> inv(cwc.size()), work(static_cast<std::size_t>(std::max(k * (k + 1) / 2, 3)));
    // The inverse is attempted only after the matrix passes the check; both calls return 0 on
    // success. Dependent rows, such as the same contrast entered twice, make the matrix singular,
    // which is what the message in the else branch reports.
    if (check_covariance_matrix(1, k, cwc.data(), nullptr, k) == 0 &&
        sym_inverse_packed(k, cwc.data(), inv.data(), work.data(), k, k) == 0) {
      double x = 0.0;
      for (int a = 0; a < k; ++a) {
        for (int b = 0; b < k; ++b) x += cg[static_cast<std::size_t>(a)] * inv[static_cast<std::size_t>(a * k + b)] * cg[static_cast<std::size_t>(b)];
      }
      rep_printf(e, "\nChi-square statistic = %lf\n", x);
      rep_printf(e, "Degrees of freedom   = %ld\n", static_cast<long>(k));
      rep_printf(e, "P-value              = ");
      if (x >= k) {
        rep_printf(e, "%lf\n", p_value(x, static_cast<double>(k), 1));
      } else {
        rep_printf(e, ">.500\n");
      }
    } else {
      rep_printf(e, "\nIt appears that the %ld constrasts you are testing are not independent.\nThe chi-square cannot be computed.\n",
                 static_cast<long>(k));
    }
  }
}

}  // namespace trv::txk2
