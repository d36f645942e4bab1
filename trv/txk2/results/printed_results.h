// The printed results of a cross-classified run: Tau tables, fixed effects,
// odds ratios or event rates, variance components, deviance and contrasts.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "settings.h"

namespace trv::txk2 {

using EffectNames = std::vector<std::array<NameField, 2>>;

// `print_tau_matrix`: n x m in blocks of six columns.
void print_tau_matrix(Engine& e, int n, int m, const double* a, const char* title, const EffectNames& names,
                      const std::vector<std::string>& labels, int ld);
// `print_tau_correlations`.
void print_tau_correlations(Engine& e, int n, const double* a, const char* title, const EffectNames& names,
                            const std::vector<std::string>& labels, int ld);
// `print_fixed_effects`: kind 1; `first_pass` marks the linear pass of a nonlinear model.
void print_fixed_effects(Engine& e, const RunSettings& s, const std::vector<long>& df, double sigma_squared,
                         const double* a_inverse, const double* gamma, bool first_pass);
// `print_odds_ratios`: nonlinear models after their first pass.
void print_odds_ratios(Engine& e, const RunSettings& s, const std::vector<long>& df, double sigma_squared,
                       const double* a_inverse, const double* gamma);
// `print_variance_components`: rows (columns = false) or columns; `first_pass`: the linear start
// of a nonlinear model, whose estimates are starting values ("Estimation of", not "Final estimation of").
void print_variance_components(Engine& e, const RunSettings& s, bool columns, long units, double sigma_squared,
                               const double* tau, const double* chi, bool first_pass = false);
// `print_deviance_statistics`: the deviance of a linear model.
void print_deviance_statistics(Engine& e, const RunSettings& s, double likelihood);
// `test_contrasts`: every hypothesis that has rows, in number order.
// --> cov: p x p covariance matrix of the gammas.
void test_contrasts(Engine& e, const RunSettings& s, const double* gamma, const double* cov);

}  // namespace trv::txk2
