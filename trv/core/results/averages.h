// Multiple-imputation and plausible-value averages: the records each fit
// appends to the average stream, the head of the averages file, and the
// averaged report by Rubin's rules.
//
// Records of one fit on the stream (machine byte order, nothing between them):
//   least squares  [linear run, `full_output`]: double s2; g gamma; packed V_g; packed V_r
//   main           [r > 0]: int32 units used; double s2; [`full_ml`] double SE of s2;
//                  packed Tau; [`full_ml`] (c-1) x (c-1) inverse information of the Tau
//                  elements; r reliabilities; g gamma; packed V_g; packed V_r;
//                  [unless a weighted multiple-imputation run] r chi-squares
//   Laplace        [binary/count run with `laplace6` or `laplace8`, r > 0]: int32 status;
//                  when 1: packed Tau; packed inverse information of the Tau elements;
//                  r reliabilities; g gamma; packed covariance of gamma
//   EM-Laplace     [binary/count run with `laplace_mode`, r > 0]: int32 status; when 1:
//                  packed Tau; r reliabilities; g gamma; packed covariance of gamma
//   population average [binary/count run]: g gamma; packed V_g; packed V_r
// (The stage blocks carry the stage's covariance of gamma unscaled.)
// V_g and V_r are the covariances of gamma divided by s2.  A multiple-imputation
// stream ("mixyzzy.dat") starts with the int32 number of data sets.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/engine.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

inline constexpr const char* mi_average_file = "mixyzzy.dat";

// The averages file of a report: the name cut at the first "." of its last
// path component, then ".avg".
std::string averages_file_name(const std::string& output_name);

// One fit's results as the stream holds them.
struct AverageFit {
  double sigma_squared = 0.0;
  std::vector<double> gamma, gamma_cov, robust_cov;  // g, g x g, g x g (divided by s2)
  // Main block only:
  std::int32_t units = 0;
  double sigma_squared_se = 0.0;
  std::vector<double> tau;                // r x r
  std::vector<double> tau_information;    // L1 x L1 (`full_ml`)
  std::vector<double> reliabilities;      // r
  std::vector<double> chi_square;         // r
};

// What decides the blocks of a fit: both sides follow the same rules.
struct AverageLayout {
  int r = 0, g = 0;
  bool least_squares = false;  // linear run with `full_output`
  bool full_ml = false;
  bool chi_squares = true;     // not a weighted multiple-imputation run
  bool population_average = false;  // binary/count run
  bool laplace = false;             // Laplace block
  bool em_laplace = false;          // EM-Laplace block
};
AverageLayout average_layout(const Engine& e, const ModelSpec& m, int r, int g);

// Writers of the blocks (fatal code 5 on a failed write).
void write_average_least_squares(Engine& e, const AverageLayout& l, const AverageFit& f);
void write_average_main(Engine& e, const AverageLayout& l, const AverageFit& f);
void write_average_population_average(Engine& e, const AverageLayout& l, const AverageFit& f);
// The bytes of a Laplace-type block: status 0 alone (`ok` false), else the
// fields (`tau_information` only for the Laplace block, `with_information`).
std::string average_stage_block(bool ok, bool with_information, int r, int g, const AverageFit& f);
// Writes bytes made by average_stage_block (status 0 when `block` is empty).
void write_average_block(Engine& e, const std::string& block);

// `start_average_output`: creates the averages file with a copy of the report
// written so far (its output-file line names the averages file).
void start_average_output(Engine& e);

// The average stream of a run: "mixyzzy.dat" of a multiple-imputation run,
// locked while the run uses it; for the first data set it is created holding
// the count 1, later data sets write the count (+1) at its start and append.
// Plausible-value runs use a scratch stream.  A held lock stops the run.
void open_average_stream(Engine& e, const ModelSpec& m);

// "mixyzzy.dat" opened for reading and writing and locked (exclusive) while
// the run uses it; `first` creates it empty.  A held lock stops the run.
std::FILE* open_imputation_file(Engine& e, bool first);

// The combination of one set of estimates over M data sets: with the
// between-set covariance B = (1 + 1/M)/(M - 1) sum (g_m - mean)(g_m - mean)',
// the totals W + B and R + B and the degrees of freedom of each estimate,
// (M - 1)(1 + W_ii/B_ii)^2 truncated and at most the complete-data value
// (which an estimate with B_ii = 0 gets).
struct PooledEstimates {
  std::vector<double> total_model, total_robust;
  std::vector<int> df_model, df_robust;
};
PooledEstimates pool_imputed_estimates(const std::vector<std::vector<double>>& estimates,
                                       const std::vector<double>& mean, const std::vector<double>& W,
                                       const std::vector<double>& R, const std::vector<int>& complete_df);

// What `average_results` needs beyond the stream.
struct AverageInputs {
  AverageLayout layout;
  std::vector<int> df;                 // complete-data degrees of freedom of each gamma
  std::vector<int> chi_square_q;       // per random effect: level-2 terms
  double start_fixed_sigma2 = 0.0;     // `fixed_sigma2` as the run started
  long units = 0;                      // J
  bool weighted = false;
  const TableLabels* labels = nullptr;
  NameField outcome;
};

// `average_results`: reads the stream, writes the averaged report to the
// averages file and the averaged variance files; deletes "mixyzzy.dat".
void average_results(Engine& e, const ModelSpec& m, const AverageInputs& in);

// `print_averaged_fixed_effects`: kind 0 (ordinary) or 1 (Laplace-type); the
// M gamma vectors, the mean gamma and the mean covariances W and R (actual scale).
void print_averaged_fixed_effects(Engine& e, const ModelSpec& m, const AverageInputs& in, int kind,
                                  bool least_squares, const std::vector<std::vector<double>>& gammas,
                                  const std::vector<double>& mean, const std::vector<double>& W,
                                  const std::vector<double>& R, int popavg_phase = 0);

}  // namespace trv
