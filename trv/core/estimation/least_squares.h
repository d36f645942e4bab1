// Level-1 OLS regressions within each unit and the pooled least-squares fit
// of the fixed effects.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "estimation/unit_pass.h"

namespace trv {

struct Engine;
struct ModelSpec;

// The OLS section head, printed before the unit pass (r > 0, `full_output`);
// `pass` has been begun (begin_unit_pass).
// --> form_feed: false in binary/count and heterogeneous runs
// --> category_labels: multinomial (not ordinal) runs, else empty
void print_ols_header(Engine& e, const UnitPassData& pass, bool form_feed,
                      const std::vector<std::string>& category_labels);

// Names of the random coefficients of the pass (13-byte name records).
NameList random_effect_names(const Engine& e, const UnitPassData& pass);

// Per-unit OLS of unit j (called by the unit pass when r > 0).
// --> xtx_r (r x r), xy_r (r), wxtx_r (g x r): the unit's random-part cross-products
// <-> pass: stores a, b, d, the OLS row, the usable sums
void unit_ols(Engine& e, int j, const double* xtx_r, const double* xy_r, const double* wxtx_r,
              UnitPassData& pass);

// What the least-squares step is to do on this pass.
struct LeastSquaresSettings {
  bool keep_gamma = false;      // keep the previous macro iteration's gamma
  bool compute_sigma = true;    // linear run, first pass of a binary/count or heterogeneous run
  bool weighted = false;        // weighted run: no OLS rows or averages
};

// What the least-squares step leaves besides gamma and sigma_squared.
struct LeastSquaresResult {
  double likelihood_constant = 0.0;  // (N'/2) ln 2 pi, N' = N under `full_ml`, else N - g
  double log_likelihood = 0.0;       // LL_LS
};

// First half of the steps after the unit pass: the least-squares gamma
// (sum W'X'XW)^-1 sum W'X'y unless kept, and `sigma_squared` = RSS / (N - g)
// (RSS / N under `full_ml`) when computed.  In a weighted run the total sum
// of y^2 of the RSS carries the unit weights like the cross-products.
// N - g (N under `full_ml`) below 1 with sigma computed: fatal code 18.
// <-> gamma (g), sigma_squared
void least_squares_fit(Engine& e, const ModelSpec& m, const LeastSquaresSettings& s, const UnitPassData& pass,
                       const std::vector<double>& level2_weights, std::vector<double>& gamma,
                       double& sigma_squared);

// Second half, after the caller's fixed-coefficient adjustment of the b_j
// (P > r): the OLS sums and rows, fatal code 16 without a usable unit
// (r > 0), the notes, the likelihood constant, the average OLS coefficients
// and the least-squares log-likelihood (`sigma_squared` as left by the fit).
LeastSquaresResult least_squares_close(Engine& e, const ModelSpec& m, const LeastSquaresSettings& s,
                                       UnitPassData& pass, double sigma_squared);

// Ends the run (status 1) before `what` ("OLS estimates", "starting values")
// is printed when one of `values` is not a finite number: the message names
// the outcome when its squares overflow, else the predictors.
void stop_unless_finite(Engine& e, const UnitPassData& pass, std::string_view what, std::string_view outcome,
                        std::initializer_list<const std::vector<double>*> values);

// The likelihood constant K = (N' / 2) ln 2 pi of the normal likelihood.
double likelihood_constant(long n_prime);

// The head of the least-squares block: "Least Squares Estimates", its rule
// and sigma_squared.
void print_least_squares_head(Engine& e, double sigma_squared);
// The tail: likelihood, deviance and number of estimated parameters.
void print_least_squares_likelihood(Engine& e, const ModelSpec& m, double log_likelihood);

}  // namespace trv
