// The result tables of the three-level report, the hypothesis tests and the
// robust standard errors.
#pragma once

#include <string>
#include <vector>

#include "estimation/fit.h"

namespace trv::trv3 {

// The labels of the report tables.
ResultLabels make_result_labels(const Fit& f);

// Table modes of the fixed effects.
// Modes 4 and 7 (plausible values) and 14 and 15 (multiple imputation) take
// a vector of variances and their own degrees of freedom.
namespace fixed_mode {
constexpr int final_ = 1, robust = 2, least_squares = 3, pv_final = 4, least_squares_robust = 6, pv_robust = 7,
              laplace = 10, mi_final = 14, mi_robust = 15;
}

// `blank` (rows x cols, empty: none): cells left blank, as the standard errors of held elements.
void print_tau_pi(Fit& f, int rows, int cols, const double* a, const char* title,
                  const std::vector<bool>& blank = {});
void print_tau_beta(Fit& f, int rows, int cols, const double* a, const char* title,
                    const std::vector<bool>& blank = {});
void print_tau_correlations(Fit& f, int n, const double* t, const char* title, int kind);
void print_reliabilities(Fit& f, int n, const double* reliability, int level);
// `df`: the degrees of freedom of the rows (those of the fixed effects when null).
void print_fixed_effects(Fit& f, int n, int mode, double scale, const double* v, const double* coef, int ld,
                         const int* df = nullptr);
// `print_odds_ratios`: odds ratios or event rates with 95% intervals (nonlinear runs).
void print_odds_ratios(Fit& f, int n, int mode, double scale, const double* v, const double* coef, int ld,
                       const int* df = nullptr);
void print_variance_components(Fit& f, int level, int n, long a, long b, const std::vector<int>& m,
                               const std::vector<int>& c, double s2, const double* t, const std::vector<double>& chi);
void print_deviance(Fit& f, double log_likelihood, int structure);
// `test_hypotheses`: the GAMMA contrasts with the covariance v (n x n, actual scale).
void test_hypotheses(Fit& f, int n, const double* gamma, const double* v, int ld);
// `robust_fixed_effects_se`: mode 0 final estimates, 1 least squares.
void robust_fixed_effects_se(Fit& f, int mode, double s2);

}  // namespace trv::trv3
