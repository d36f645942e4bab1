// EM estimation of the means and covariances of the selected variables of a GVD file, for
// the imputation job: the cases grouped by missing-value pattern, the EM iterations and the
// grouped cases handed on to the imputation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace galvir {

using ReportSink = std::function<void(const std::string&)>;

// The used cases (some selected value observed) grouped by pattern: pattern 1 is the complete
// pattern (possibly empty), the incomplete patterns follow in sorted order.
struct PatternCases {
  int p = 0;
  std::vector<int64_t> counts;                 // cases per pattern
  std::vector<std::vector<int32_t>> observed;  // per pattern: p indicators, 1 observed
  std::vector<int64_t> offsets;                // per case in pattern order: k·p, k its place among the used cases
  std::vector<double> values;                  // per case in pattern order: its p selected values
};

struct EmResult {
  int64_t n = 0;                  // used cases
  double fractionObserved = 1.0;  // observed share of the selected values of all cases read
  double minus2lnl = 0.0;
  std::vector<double> means;      // p
  std::vector<double> cov;        // packed p×p
  int flag = 0;                   // 1 when the used cases have missing values
  std::string failure;            // "" when the estimates are the maximum, else why not
  PatternCases cases;
};

// em_miss: data holds ncases rows of nvar values; select the 1-based variable numbers (names, when
// given, name them in a failure). The report receives the pattern count and the convergence
// lines. When the criterion cc is met, the estimates are finished by Newton steps and their final
// point is tested; out.failure says why they are not the maximum (the criterion not met within
// `it` iterations, or the test failed), and the report then gives that warning in place of the
// convergence line. Returns 0, or -9 after " All data values are missing " and " Unable to
// continue " (no case used).
int em_miss(std::span<const double> data, int64_t ncases, int nvar, std::span<const int> select,
            double code, double cc, int it, const ReportSink& report, EmResult& out,
            std::span<const std::string> names = {});

}  // namespace galvir
