// Imputation of the missing values of the selected variables under a multivariate normal
// model: once from the EM estimates (conditional means), or several times by data
// augmentation; each completed data set goes to the writer of the imputed GVD file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "impute/em_job.h"
#include "impute/variates.h"

namespace galvir {

struct ImputeSettings {
  int mode = 1;                       // 1 EM (one data set of conditional means), 2 MC
  int32_t seed = 1235;                // 0: the generator keeps its state
  int sets = 1;                       // RP
  std::vector<int32_t> nonInteger;    // per selected variable: 0 when every observed value is whole
  std::vector<double> varMin, varMax; // observed range per selected variable
};

// One completed data set: m (1-based), the number of sets, the means of its completed data and
// the N·p completed values of the used cases in input order.
using DataSetSink = std::function<void(int m, int sets, std::span<const double> means,
                                       std::span<const double> rawdata)>;

// mult_impute: estmeans and estcov (packed) start from the EM estimates and carry the chain.
void mult_impute(const PatternCases& cases, int64_t n, std::vector<double>& estmeans,
                 std::vector<double>& estcov, const ImputeSettings& settings, Variates& rng,
                 const ReportSink& report, const DataSetSink& write);

}  // namespace galvir
