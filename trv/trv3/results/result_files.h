// The files a three-level run reads or writes beside its report: the
// start-value file, the residual files of the three levels and the graph file.
#pragma once

#include "estimation/fit.h"

namespace trv::trv3 {

// `read_start_values`: sigma^2, Tau(pi), Tau(beta) and gamma from the
// STARTVALS: file.  A missing section keyword or a short #GAMMA section
// stops the run with its message.
void read_start_values(Fit& f, double& sigma2);

// `write_residual_files`: the requested residual files of the three levels
// in the run's `resfile_type`, from the final estimates and the unit streams.
void write_residual_files(Fit& f);
inline bool residual_files_wanted(const RunSettings& s) {
  return s.resfil_wanted[0] != 0 || s.resfil_wanted[1] != 0 || s.resfil_wanted[2] != 0;
}

// `write_graph_file`: the GRAPHGAMMAS: file the front end draws from.
void write_graph_file(Fit& f);

// The counts m and c of the level-1/2 variance-component table and m of the
// level-3 table (per random effect).
struct VarianceComponentCounts {
  std::vector<int> m1, c1, m3;
};
VarianceComponentCounts variance_component_counts(const Fit& f);

// Multiple imputation (-mi) and plausible values (PLAUSVALS:): appends this
// data set's record to the run's average stream and, after the last data set
// of the series, writes the averaged results (`average_imputation_results`)
// to the averages file.  Nothing when neither is in force.
void finish_imputation_data_set(Fit& f);
// `average_imputation_results`: the averaged report of the series' records.
void average_imputation_results(Fit& f);
// `combine_imputed_fixed_effects`: the fixed-effect tables of the per-data-set
// gammas, their mean and the mean covariances W and R (actual scale).
void combine_imputed_fixed_effects(Fit& f, const std::vector<Vec>& gammas, const Vec& mean, const Vec& W, const Vec& R);
// `pack_tau`: the lower triangles of Tau(pi) (q x q) and Tau(beta) (p x p), row by row.
Vec pack_tau(int q, const double* tau_pi, int p, const double* tau_beta);

// `latent_variable_regression`: the LVR-BETA: regression among the level-3
// random effects, printed into the report.
void latent_variable_regression(Fit& f);

}  // namespace trv::trv3
