// Residual files: a level-1 file (one record per level-1 record) and a
// level-2 file (one record per unit), each as free-format text, a SYSTAT
// command file, a SAS program, an SPSS system file or a Stata data file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// `resfile_type` codes.
namespace resfile_kind {
constexpr int free_format = 2;
constexpr int systat = 3;
constexpr int sas = 5;
constexpr int spss = 6;
constexpr int stata = 8;
}  // namespace resfile_kind

// The value written for a statistic that cannot be computed, by kind.
double residual_missing_code(int kind);

// Q + (A W^R) V (A W^R)' with A = I - Q X'X (r x r, all contiguous): the
// posterior covariance of u_j over s2 with the uncertainty of gamma.
// --> q: Q_j; xtx: X_j'X_j of the random coefficients; wr: W_j^R (r x g);
// v: gamma covariance over s2 (g x g).
void posterior_covariance_with_gamma(int r, int g, const double* q, const double* xtx, const double* wr,
                                     const double* v, double* out);

// What the writers read besides the model: the pass's per-unit stores
// (X'X_r and Q_j), the estimates and the per-unit statistics.
struct ResidualInputs {
  UnitPassData* pass = nullptr;
  const EstimationState* st = nullptr;
  const RandomLabels* labels = nullptr;
  const std::vector<double>* within_ss = nullptr;  // t: J within-unit sums of squares of the outcome
  std::vector<double>* unit_variances = nullptr;   // s: J unit residual variances (-99 none)
  std::vector<double>* log_dispersions = nullptr;  // o: J log-dispersions (-99 none)
  bool weighted = false;                           // a level-1 or level-2 weight is in use
};

// `write_residual_files`: the level-1 file when `resfil1_on`, the level-2
// file when `resfil2_on`, of kind `resfile_type`, and the closing note on
// the report when some level-2 statistic could not be computed.
void write_residual_files(Engine& e, const ModelSpec& m, const ResidualInputs& in);

// `write_level1_residuals` without a file: the fitted value x_ij' c_j of
// every level-1 record, units in order, read from the scratch copy of the data.
// A multinomial or ordinal run gives per record its M - 1 linear predictors,
// read from the category case records.
std::vector<double> level1_fitted_values(Engine& e, const ModelSpec& m, const ResidualInputs& in);

}  // namespace trv
