// Statistics of a pass after its iterations: the final fixed effects, the
// per-unit residual variances and log-dispersions, the variance-component
// chi-squares, the deviance, the homogeneity test of the level-1 variance
// and the exploratory regressions of the EB residuals.
#pragma once

#include <cstdint>
#include <vector>

#include "estimation/em.h"
#include "estimation/unit_data.h"
#include "estimation/unit_pass.h"
#include "results/tables.h"

namespace trv {

// What the statistics leave for the residual files.
struct FinalStatistics {
  std::vector<double> unit_variances;   // J: s2_j, -99 when it cannot be computed
  std::vector<double> log_dispersions;  // J: d_j, -99 when it cannot be computed
  std::vector<double> chi_square;       // r: chi2_k
  std::vector<int> chi_square_q;        // r: level-2 terms of each random coefficient
  std::vector<double> within_variances; // J: unit residual variances of the level-2 residual file
  double homogeneity = 0.0;             // H
  long homogeneity_df = 0;
};

// Settings of the pass that the statistics depend on.
struct FinalStatisticsSettings {
  bool weighted = false;          // a level-1 or level-2 weight is named
  bool nonlinear_first_pass = false;
  bool linear_or_hetl1 = true;    // prints the deviance statistics
  bool exploratory = true;        // not the first pass of a binary/count or heterogeneous run
};

// `final_statistics`: everything after the iterations of a pass, in report order.
// --> pass: the per-unit stores of the pass; st: gamma, V_g, Tau, s2, EB
// residuals, the final log-likelihood; df: degrees of freedom per gamma.
// <-- out: the per-unit results.  Runs no step that needs random effects when r = 0.
void final_statistics(ResultsContext& rc, const FinalStatisticsSettings& s, UnitPassData& pass, UnitData& d,
                      EstimationState& st, const std::vector<int>& df, const NameField& outcome,
                      FinalStatistics& out);

// Step: the unit OLS residual variances s2_j and log-dispersions d_j, and
// the homogeneity statistic H with its degrees of freedom.
// --> n: cases per unit; rss: residual sum of squares per unit (missing_value
// when the unit has no OLS fit); r: random effects.
// <-- s2, d: per unit (-99 where not computable); H, df.
void unit_dispersions(int J, const std::int32_t* n, const double* rss, int r, std::vector<double>& s2,
                      std::vector<double>& d, double& H, long& df);

// `print_homogeneity_test`: the homogeneity section of the report for H on df.
void print_homogeneity_test(Engine& e, double H, long df);

// One exploratory regression of EB residuals u (J) on z (J, centred).
struct ExploratoryFit {
  double coefficient = 0.0, standard_error = 0.0, t = 0.0;
};
ExploratoryFit exploratory_regression(int J, const double* u, int u_stride, const double* z);

}  // namespace trv
