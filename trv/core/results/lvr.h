// Latent variable regression: random coefficients regressed on other random
// coefficients at level 2, from the fitted Tau and gamma.
#pragma once

#include <vector>

#include "base/engine.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// What the regression reads besides the model.
struct LvrInputs {
  int r = 0;                               // random effects
  int P = 0;                               // coefficient positions
  const double* tau = nullptr;             // r x r
  const double* gamma_cov = nullptr;       // g x g, divided by sigma_squared
  const double* gamma = nullptr;           // g
  int g = 0;
  double sigma_squared = 1.0;
  const double* vc_inverse_information = nullptr;  // c x c, c = r(r+1)/2 + 1 (pairs in row order, then s2)
  long units = 0;                          // J
  const RandomLabels* labels = nullptr;    // names and labels of the random effects
};

// The numbers of one regression (vectors row by row, outcome by outcome).
struct LvrResult {
  int ok = 0;                      // 0 when T_pp could not be inverted
  int d_o = 0, d_p = 0, K = 0;
  std::vector<int> used_columns;   // K level-2 variables (0 = INTRCPT2)
  std::vector<double> B, B_se;     // d_o x d_p
  std::vector<double> A, A_se;     // d_o x K adjusted coefficients
  std::vector<double> G_o;         // d_o x K original coefficients
  std::vector<double> diff_se;     // d_o x K standard errors of G_o - A
  std::vector<double> var_u;       // d_o x d_o Var(u*)
  long df = 0;                     // J - K - d_p
};

// The numbers, without output.
LvrResult compute_latent_variable_regression(const ModelSpec& m, const LvrInputs& in);

// `latent_variable_regression`: writes the results to the report and, when
// `print_vc` is 1 ("w") or 2 ("a"), to "lvralpha.dat" in the current folder.
void latent_variable_regression(Engine& e, const ModelSpec& m, const LvrInputs& in);

// The rule-framed heading of the comparison of original and adjusted coefficients.
void print_lvr_comparison_header(Engine& e);

}  // namespace trv
