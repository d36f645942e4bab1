// Missing-value patterns of one group: the cases are coded by the variables they miss, the
// patterns sorted and counted, and each pattern written to the pattern files either case by
// case or as its weighted means and covariances.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/em_core.h"

namespace korvel {

struct State;

// A pattern is written and read as means and covariances when it holds at least 2·nvar
// cases or every case of its group; otherwise case by case.
inline bool summaryPattern(int64_t count, int64_t groupCases, int nvar) {
  return count >= 2 * static_cast<int64_t>(nvar) || count == groupCases;
}

// The group's cases as the readers left them in "for87.tmp" (unit 87).
struct PatternSource {
  int group = 1;                 // 1 recreates the files that collect all groups
  int64_t start = 0;             // byte offset of the group's first case
  int64_t records = 0;           // cases of the group in the file
  int ninput = 0;                // values per case
  std::vector<int32_t> columns;  // 1-based input position of each analysed variable
  double code = 0.0;             // the missing-value code
};

struct PatternResult {
  int64_t cases = 0;             // N, the accepted cases
  std::vector<int64_t> counts;   // cases per pattern; pattern 1 is the complete one
  double fractionObserved = 1.0;
  std::vector<int64_t> observed; // accepted cases observed in each analysed variable
};

// The raw-case records of every group the pattern step has taken ("for105.tmp"), pattern by
// pattern, when they have not been written yet: the groups' cases are taken again from
// "for87.tmp" as the step took them.
void caseRecords(State& st);

using engines::patternString;

// A covariance matrix, its inverse and log-determinant, and the moments of its patterns,
// computed on the correlation scale: the tolerances of the inversion and of the sweeps then
// do not depend on the units of the variables (a variance of 1e-13 beside one of 1e17 is
// inverted as any other). A variance that is not positive keeps the scale 1.
class ScaledMoments {
 public:
  void set(int p, std::span<const double> sigma);
  // the pattern's means, covariances, inverse and log-determinant, in the units of sigma
  void pattern(std::span<const int32_t> observed, std::span<const double> mu,
               engines::PatternMoments& out) const;
  std::span<const double> inverse() const { return inverse_; }
  double logdet() const { return logdet_; }

 private:
  int p_ = 0;
  std::vector<double> scale_, sigma_, r_, rinv_, inverse_;
  double logdetR_ = 0.0, logdet_ = 0.0;
};

// patterns: writes "for89.tmp" to "for95.tmp" and "for101.tmp" to "for105.tmp" for the
// group and, with more than one pattern, the report block. Returns 0, or -9 after the lines
// " All data values are missing " and " Unable to continue " (no case accepted).
// engines::IoError when "for87.tmp" or a pattern file fails.
int patterns(State& st, const PatternSource& src, PatternResult& out);

}  // namespace korvel
