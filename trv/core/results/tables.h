// The printed tables of the estimation report, and the fixed-coefficient
// computations on the per-unit cross-products that the tables' callers need.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "model/model_spec.h"

namespace trv {

struct ReportLabels;
struct UnitPassData;

// Row labels of the random coefficients: "%8.8s,%c%s" of name, letter and
// number (multinomial runs: name and category label).
struct RandomLabels {
  NameList names;                       // r names (13-byte records)
  std::vector<std::string> numbers;     // r labels "%-d" of the coefficient number
  char letter = 'B';                    // 'P' in growth models
  std::vector<std::string> categories;  // per row: category label (unordered multinomial only, else empty)
};

// Every label the tables print.
struct TableLabels {
  std::vector<std::string> headings;  // per fixed effect: blank unless it starts a coefficient
  std::vector<std::string> effects;   // per fixed effect
  RandomLabels random;
  std::vector<std::string> category_labels;  // unordered multinomial runs, else empty
  std::vector<int> category_starts;          // per fixed effect: the category it starts, or -1
};

// The labels of the tables from the report head's lists.  Effects whose
// constraint label is negative are left out (they share a free parameter).
// --> category_labels: the outcome categories of multinomial runs, else empty
TableLabels make_table_labels(const Engine& e, const ModelSpec& m, const ReportLabels& report,
                              const std::vector<std::string>& category_labels);

// What the tables read besides their arguments.
struct ResultsContext {
  Engine& e;
  const ModelSpec& m;
  const TableLabels& labels;
  double sigma_squared = 1.0;  // s2
  long N = 0;                  // level-1 records of the analysis
  int popavg_phase = 0;
  // a Laplace table's standard errors are the likelihood's curvature's (not the units' scores')
  bool laplace_curvature = false;
};

// Fixed-effects table modes.
namespace table_mode {
constexpr int first_iteration = 0, final_ = 1, final_robust = 2, least_squares = 3, pv_model = 4, plain = 5,
              least_squares_robust = 6, pv_robust = 7, pv_least_squares = 8, pv_least_squares_robust = 9,
              laplace = 10, plain2 = 11, mi_least_squares = 12, mi_least_squares_robust = 13, mi_model = 14,
              mi_robust = 15, quadrature = 16;
}

// The line under a Laplace fixed-effects table that says where its standard
// errors come from.
void print_laplace_standard_error_note(Engine& e, bool curvature = false);

// `print_fixed_effects_table`.  --> g, df (g entries), mode 0..15, cov (g x g,
// leading dimension ld; scaled as the mode says), gamma, outcome label
// (`blank_name()` prints no outcome line).
void print_fixed_effects_table(ResultsContext& c, int g, const int* df, int mode, const double* cov,
                               const double* gamma, const NameField& outcome, int ld);
// exp(coefficient) as the odds-ratio table prints it, right-aligned in `width`: in fixed form to no
// more decimals than `decimals` and than a coefficient printed to `coefficient_decimals` decimals
// carries (its last digit moves exp() by that part of itself); in exponent form, taken through
// log10 so that no ratio overflows, where the fixed form would show more than `max_integer_digits`
// digits before the point or only zeros.
std::string format_exp_coefficient(double coefficient, int width, int decimals, int coefficient_decimals,
                                   int max_integer_digits);

// `print_odds_ratio_table` (binary/count and multinomial runs only).
void print_odds_ratio_table(ResultsContext& c, int g, const int* df, int mode, const double* cov,
                            const double* gamma);
// `print_labeled_matrix`: title, then one labelled row per matrix row.
void print_labeled_matrix(Engine& e, int rows, int cols, const double* a, const RandomLabels& labels,
                          const char* title, int lda);
// `print_variance_components`.  --> r, units, level-1 variance, Tau (r x r),
// chi-square and q_k per random coefficient.
void print_variance_components(Engine& e, const ModelSpec& m, const RandomLabels& labels, int r, long units,
                               double level1_variance, const double* tau, const double* chi, const int* q);
// `index_sort`: reorders idx so that values[idx[...]] ascend (exchange sort).
void index_sort(int n, const double* values, int* idx);

// `adjust_ols_for_fixed`: b_j -= (X'X_r)^-1 (X'X)_rf W_f gamma for every unit
// with OLS coefficients.  Nothing in unordered multinomial runs.
void adjust_ols_for_fixed(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma);
// `fixed_rss_correction`: the term c that, subtracted from the residual sum
// of the random part, gives the sum over units of (y - X_r b_j - X_f W_f gamma)^2.
double fixed_rss_correction(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma);
// `unit_residual_variances`: <-> within: per unit its within sum of squares
// in, its residual variance out (`missing_value` when n_j < 2): the sum of
// squares of the residuals from W_j gamma, about the unit mean when the model
// has an intercept (about 0 otherwise), over n_j - 1.
void unit_residual_variances(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma,
                             std::vector<double>& within);

// The constraint mark of fixed effect k: '*' when the free parameter k stands
// for more than one fixed effect, else ' '.
char constraint_mark(const ModelSpec& m, int k);

}  // namespace trv
