// The missing-data entry of a group read from raw data with missing values, a weight, a
// stratum or cluster variable, or of a two-level model: the keywords, the patterns and EM,
// the moments spread over the group's variables and the EM moment file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvel {

struct State;

struct EmGroup {
  int group = 1;
  int dataUnit = 0;                 // the unit the data came from
  std::string dataName;             // the data file's name ("" for data in the command file)
  int callerKind = 1;               // 1 the matrix language, 2 the plain language
  int nv = 0;                       // variables of each case in "for87.tmp"
  int64_t cases = 0;                // in: the cases the reader wrote; out: the cases accepted
  std::vector<std::string> names;   // the nv variable names
  std::span<double> means;          // out: nv means (mode 0: in and out, compact)
  std::span<double> cov;            // out: the packed nv×nv covariances (mode 0: compact)
  int mode = 1;                     // 1 the first pass; 0 the full-information re-run
  // mode 0: the group's first case in "for87.tmp" (byte offset), the analysed variables in
  // the model's order, and whether means and cov hold starting values
  int64_t start = 0;
  std::vector<int32_t> columns;
  bool startValues = false;
  double minus2lnl = 0.0;           // out: -2 ln L of the EM solution
};

// em_miss. Mode 1 (first pass of a problem): the group's cases are the last g.cases records
// of "for87.tmp"; the group's block is appended to "for96.tmp". Mode 0 (the full-information
// re-run): the g.cases records from g.start, analysed on g.columns; the pattern files are
// written anew for group 1 and extended for later groups, and the EM means and covariances
// of the columns come back compact. Returns 0, or 1 after a fatal message.
int em_miss(State& st, EmGroup& g);

// The "for97.tmp" status code of a data file: 1 a GVD file of a one-level model, 3 of a
// two-level model, 0 no GVD file.
int gvdStatusCode(const std::string& dataName, bool twoLevel);

}  // namespace korvel
