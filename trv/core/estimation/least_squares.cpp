/*
 * Computes least squares estimates from cross-products gathered in UnitPassData and prints them on
 * the report. unit_ols solves one unit's level-1 regression and stores its results, or puts
 * missing_value in the first coefficient when the unit cannot be used. least_squares_fit solves
 * the pooled normal equations for gamma and derives sigma_squared. least_squares_close needs both:
 * it averages the usable units' coefficients and turns sigma_squared into the log-likelihood.
 */
#include "estimation/least_squares.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/console.h"
#include "base/distributions.h"
#include "base/engine.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "model/model_spec.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

constexpr double max_condition = 1.0e6;  // units above it fail the conditioning check

}  // namespace

// The names follow the order of random_positions, which lets the printing code pair names[k] with
// coefficient k of a unit.
NameList random_effect_names(const Engine& e, const UnitPassData& pass) {
  NameList names;
  for (int pos : pass.random_positions) {
    const int column = pass.design_columns[sz(pos)];
    names.push_back(e.mdm.l1_names.at(sz(column)));
  }
  return names;
}

void print_ols_header(Engine& e, const UnitPassData& pass, bool form_feed,
                      const std::vector<std::string>& category_labels) {
  if (form_feed) rep_printf(e, "\f");
  rep_printf(e, " Level-1 OLS regressions\n");
  print_rule(e, 23);
  const NameList names = random_effect_names(e, pass);
  // Design column 0 is the intercept, and it is looked for only in the first random position; the
  // empty test keeps the index valid.
  const bool intercept = !pass.random_positions.empty() && pass.design_columns[sz(pass.random_positions[0])] == 0;
  // The last category gets no set of its own: three labels give two sets.
  const int sets = category_labels.empty() ? 1 : static_cast<int>(category_labels.size()) - 1;
  if (!category_labels.empty()) {
    const int i = intercept ? 1 : 0;
    rep_printf(e, "%18s", "");
    for (int k = 0; k < sets; ++k) {
      rep_printf(e, "Category %.4s", category_labels[sz(k)].c_str());
      // A coefficient column is 16 characters wide, and 10 are taken by "Category " with a
      // one-character label. Six random effects in two sets with an intercept give (6 - 1) / 2 + 1
      // = 3 columns, hence 48 - 10 = 38 blanks.
      if (k + 1 < sets) rep_printf(e, "%*s", 16 * ((pass.r - i) / sets + i) - 10, "");
    }
    rep_printf(e, "\n");
  }
  rep_printf(e, "\n Level-2 Unit ");
  const std::size_t per_set = category_labels.empty() ? names.size() : names.size() / sz(sets);
  for (int k = 0; k < sets; ++k) {
    for (std::size_t c = 0; c < per_set; ++c) {
      if (c == 0 && intercept) {
        rep_printf(e, "    %8.8s    ", names[c].data());
      } else {
        rep_printf(e, "%8.8s slope  ", names[c].data());
      }
    }
  }
  rep_printf(e, "\n");
  print_rule(e, 78);
}

// Run once for each unit: the call adds to the totals over usable units and counts usable_units
// down, so that count must start at the number of units.
void unit_ols(Engine& e, int j, const double* xtx_r, const double* xy_r, const double* wxtx_r,
              UnitPassData& pass) {
  const int r = pass.r;
  const int g = pass.g;
  // least_squares_close reads X'y again to form the unit's regression sum of squares.
  std::copy(xy_r, xy_r + r, pass.unit_xy.begin() + static_cast<std::ptrdiff_t>(sz(j) * sz(r)));
  pass.xtx_r.put_symmetric(e, j, r, xtx_r);
  pass.wxtx_r.put(e, j, wxtx_r, sz(g) * sz(r));

  std::vector<double> inverse(sz(r) * sz(r), 0.0);
  std::vector<double> work(std::max<std::size_t>(sz(r) * sz(r + 1) / 2, 3));
  const int inverted = sym_inverse_packed(r, xtx_r, inverse.data(), work.data(), r, r);
  // Judged in correlation form, so that no unit of a predictor makes the matrix look singular.
  std::vector<double> scaled(xtx_r, xtx_r + sz(r) * sz(r));
  for (int a = 0; a < r; ++a)
    for (int b = 0; b < r; ++b) {
      // Diagonals 4 and 25 with 6 between them give 6 / sqrt(100) = 0.6. A zero diagonal would
      // divide by zero, so such entries stay unscaled.
      const double d = std::sqrt(xtx_r[sz(a) * sz(r) + sz(a)] * xtx_r[sz(b) * sz(r) + sz(b)]);
      if (d > 0.0 && std::isfinite(d)) scaled[sz(a) * sz(r) + sz(b)] /= d;
    }
  double cond = 0.0;
  const int test = check_covariance_matrix(1, r, scaled.data(), &cond, r);
  bool usable = inverted == 0 && test == 0;
  // Only a unit that passed the matrix test is counted here, so failed_conditioning leaves out
  // units rejected for other reasons.
  if (test == 0 && cond > max_condition) {
    ++pass.failed_conditioning;
    usable = false;
  }
  double* b = &pass.ols_coef[sz(j) * sz(r)];
  if (usable) {
    mat_mul(r, r, 1, inverse.data(), xy_r, b);
    pass.usable_ysq += pass.unit_ysq[sz(j)];
    pass.usable_n += pass.case_counts[sz(j)];
    mat_add(r, r, pass.sum_ols_inverse.data(), inverse.data(), pass.sum_ols_inverse.data());
  } else {
    // Marking the first element is enough, since least_squares_close tests only b[0]; the unit's
    // other coefficients must not be read.
    b[0] = missing_value;
    inverse[0] = missing_value;
    --pass.usable_units;
  }
  pass.ols_inverse.put_symmetric(e, j, r, inverse.data());
}

// With keep_gamma the caller's gamma is used as it stands and must already hold g values; without
// compute_sigma, sigma_squared is left untouched.
void least_squares_fit(Engine& e, const ModelSpec& m, const LeastSquaresSettings& s, const UnitPassData& pass,
                       const std::vector<double>& level2_weights, std::vector<double>& gamma,
                       double& sigma_squared) {
  const int g = pass.g;
  if (!s.keep_gamma) {
    gamma.assign(sz(g), 0.0);
    mat_mul(g, g, 1, pass.wxxw_inverse.data(), pass.sum_wxy.data(), gamma.data());
  }
  if (!s.compute_sigma) return;
  // In a weighted run the cross-products carry the unit weights; so must the sum of y^2.
  double total = pass.total_ysq;
  if (s.weighted) {
    total = 0.0;
    for (int j = 0; j < pass.units; ++j) total += level2_weights.at(sz(j)) * pass.unit_ysq[sz(j)];
  }
  // When gamma solves the normal equations, gamma' A gamma is the explained sum of squares, and
  // total less fitted is the residual sum.
  std::vector<double> a_gamma(sz(g), 0.0);
  mat_mul(g, g, 1, pass.sum_wxxw.data(), gamma.data(), a_gamma.data());
  double fitted = 0.0;
  for (int k = 0; k < g; ++k) fitted += gamma[sz(k)] * a_gamma[sz(k)];
  // Full maximum likelihood divides by N, the restricted form by N - g: with N = 100 and g = 4, by
  // 100 or 96.
  const long df = m.full_ml ? pass.N : pass.N - g;
  if (df < 1) fatal_error(e, 18);
  sigma_squared = (total - fitted) / static_cast<double>(df);
}

// missing_value is let through because unit_ols stores it on purpose as a marker.
void stop_unless_finite(Engine& e, const UnitPassData& pass, std::string_view what, std::string_view outcome,
                        std::initializer_list<const std::vector<double>*> values) {
  bool finite = true;
  for (const std::vector<double>* v : values) {
    for (double x : *v) finite = finite && (x == missing_value || std::isfinite(x));
  }
  if (finite) return;
  // An all-blank outcome gives npos, which substr would reject with an exception; the minimum
  // turns it into an empty name.
  const std::size_t first = std::min(outcome.find_first_not_of(' '), outcome.size());
  const std::string name(outcome.substr(first, outcome.find_last_not_of(' ') + 1 - first));
  const std::string cause = std::isfinite(pass.total_ysq) ? "the values of the predictors overflow"
                                                          : "the values of " + name + " overflow";
  const std::string text = format_text("The %.*s are not finite numbers: %s\n", static_cast<int>(what.size()),
                                       what.data(), cause.c_str());
  rep_printf(e, "%s", text.c_str());
  // When the report is itself the console, a second print would repeat the message.
  if (!e.report.is_console) con_printf(e, "%s", text.c_str());
  error_stop(e);
}

double likelihood_constant(long n_prime) { return 0.5 * static_cast<double>(n_prime) * log_two_pi; }

LeastSquaresResult least_squares_close(Engine& e, const ModelSpec& m, const LeastSquaresSettings& s,
                                       UnitPassData& pass, double sigma_squared) {
  const int r = pass.r;
  const int J = pass.units;
  const bool print_rows = !s.weighted && e.run.full_output != 0;
  if (r > 0) {
    // Starting from zero lets the function run again without adding to the sums of an earlier
    // call.
    std::fill(pass.sum_ols_coef.begin(), pass.sum_ols_coef.end(), 0.0);
    pass.regression_sum = 0.0;
    const double factor = pass.P > r ? 2.0 : 1.0;
    for (int j = 0; j < J; ++j) {
      const double* b = &pass.ols_coef[sz(j) * sz(r)];
      if (b[0] == missing_value) continue;
      const double* xy = &pass.unit_xy[sz(j) * sz(r)];
      double sum = 0.0;
      for (int k = 0; k < r; ++k) {
        pass.sum_ols_coef[sz(k)] += b[k];
        sum += b[k] * xy[k];
      }
      pass.regression_sum += factor * sum;
      // The limit applies to the unit's index, not to rows printed: an unusable unit among the
      // first lev1ols_count uses up a place.
      if (print_rows && j < m.lev1ols_count) {
        if (e.mdm.numeric_ids) {
          rep_printf(e, "%12.0lf", e.mdm.numeric_id_values.at(sz(j)));
        } else {
          rep_printf(e, "%12.12s ", e.mdm.char_ids.at(sz(j)).data());
        }
        for (int k = 0; k < r; ++k) rep_printf(e, "%12.5lf    ", b[k]);
        rep_printf(e, "\n");
      }
    }
    // The averages printed below divide by usable_units.
    if (pass.usable_units == 0) fatal_error(e, 16);
    if (e.run.full_output != 0) {
      if (pass.usable_units != J) {
        rep_printf(e,
                   "\n\nNote: OLS level-1 coefficients were computed for only %ld of %ld units that had\n"
                   "      sufficient data for estimation.\n",
                   static_cast<long>(pass.usable_units), static_cast<long>(J));
      }
      // Printed only when more than half the units failed: 6 of 10, but not 5.
      if (2L * pass.failed_conditioning > J) {
        rep_printf(e, "Note: %ld of %ld units failed the conditioning check for inversion of the\n",
                   static_cast<long>(pass.failed_conditioning), static_cast<long>(J));
        rep_printf(e, "level-1 predictor matrix.  You may wish to modify the metrics of one or more\n");
        rep_printf(e, "of the level-1 predictors to reduce collinearity and ill-conditioning.\n");
      }
    }
  }
  LeastSquaresResult result;
  const long n = pass.N;
  const int g = pass.g;
  result.likelihood_constant = likelihood_constant(m.full_ml ? n : n - g);
  if (print_rows && r > 0) {
    rep_printf(e, "\n\n");
    const NameList names = random_effect_names(e, pass);
    for (int k = 0; k < r; ++k) {
      rep_printf(e, "The average OLS level-1 coefficient for %8.8s = %12.5lf\n", names[sz(k)].data(),
                 pass.sum_ols_coef[sz(k)] / static_cast<double>(pass.usable_units));
    }
  }
  // The 1 stands for the residual sum over sigma_squared, divided by the degrees of freedom. It
  // holds when sigma_squared comes from least_squares_fit under the same full_ml setting.
  const double term = log_two_pi + std::log(sigma_squared) + 1.0;
  if (m.full_ml) {
    result.log_likelihood = -0.5 * static_cast<double>(n) * term;
  } else {
    // The restricted likelihood also takes in the log determinant of the summed cross-products,
    // the cost of estimating gamma.
    result.log_likelihood = -0.5 * (static_cast<double>(n - g) * term + pass.wxxw_log_det);
  }
  return result;
}

void print_least_squares_head(Engine& e, double sigma_squared) {
  rep_printf(e, "\n\n Least Squares Estimates\n");
  print_rule(e, 23);
  rep_printf(e, "\n sigma_squared = %12.5lf\n\n", sigma_squared);
}

void print_least_squares_likelihood(Engine& e, const ModelSpec& m, double log_likelihood) {
  rep_printf(e, "\n The least-squares likelihood value = %lf\n", log_likelihood);
  rep_printf(e, " Deviance = %12.5lf\n", -2.0 * log_likelihood);
  // Full maximum likelihood counts the fixed effects and sigma_squared, so 4 effects give 5; the
  // restricted form counts sigma_squared alone.
  rep_printf(e, " Number of estimated parameters = %4ld\n", m.full_ml ? static_cast<long>(m.fixed_effect_count) + 1 : 1L);
}

}  // namespace trv
