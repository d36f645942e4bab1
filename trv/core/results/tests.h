// Tests and derived statistics printed after the estimation: contrasts,
// robust standard errors, deviance, model comparison, Tau as correlations,
// reliabilities.
#pragma once

#include <vector>

#include "results/tables.h"

namespace trv {

struct UnitPassData;

// `test_contrasts`: one block per hypothesis of `contrast_rows`.
// --> g, gamma, cov (actual scale, leading dimension ld)
void test_contrasts(Engine& e, const ModelSpec& m, const TableLabels& labels, int g, const double* gamma,
                    const double* cov, int ld);

// The Wald test of C gamma = 0 for the m x g contrasts C and the covariance V
// (g x g) of gamma: chi-square, degrees of freedom and p-value, or the note
// that the contrasts are not independent.
void print_wald_test(Engine& e, int m, int g, const double* c, const double* gamma, const double* v);
// What the robust standard errors read.
struct RobustInputs {
  UnitPassData& pass;                          // per-unit W'X'y, W'X'XW and the W'X'X_r store
  const std::vector<double>& gamma;            // g
  const std::vector<double>& gamma_cov;        // g x g, divided by s2
  const std::vector<double>* eb_residuals;     // J x r (models with random effects)
  const std::vector<double>* level2_weights;   // J (weighted runs)
  bool weighted = false;
};

// `robust_standard_errors`: the cluster sandwich A M A of the fixed effects,
// stored divided by s2 in <-- robust_cov (g x g); prints its tables and the
// contrast tests with it.  --> no_random: 1 for least squares / no random
// effects, r, g, P, df (g), outcome label.
void robust_standard_errors(ResultsContext& c, int no_random, int r, int g, int P, const int* df,
                            const NameField& outcome, const RobustInputs& in, std::vector<double>& robust_cov);

// `print_deviance_statistics`: deviance -2L, number of parameters and the
// optional comparison with `compare_deviance`.
void print_deviance_statistics(Engine& e, const ModelSpec& m, int r, int g, double log_likelihood);

// The deviance comparison: the title, a rule of 35, the chi-square, its degrees
// of freedom and its p-value (">.500" below the degrees of freedom).
void print_comparison_test(Engine& e, const char* title, double chi, long df);
// `print_model_fit_summary`: homogeneous against heterogeneous level-1 variance.
void print_model_fit_summary(Engine& e, const ModelSpec& m, int r, int g, double l1, double l2,
                             double fixed_sigma2);

// `print_tau_correlations`: "<title> (as correlations)" and the rows.
void print_tau_correlations(Engine& e, const RandomLabels& labels, int r, const double* tau, const char* title,
                            int ld);

// `print_reliabilities`: the reliability table of the random coefficients.
void print_reliabilities(Engine& e, const RandomLabels& labels, int r, const double* reliability);

}  // namespace trv
