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
  std::span<double> means;          // out: nv means
  std::span<double> cov;            // out: the packed nv×nv covariances
};

// em_miss (first pass of a problem). The group's cases are the last g.cases records of
// "for87.tmp". Returns 0, or 1 after a fatal message.
int em_miss(State& st, EmGroup& g);

// The "for97.tmp" status code of a data file: 1 a GVD file of a one-level model, 3 of a
// two-level model, 0 no GVD file.
int gvdStatusCode(const std::string& dataName, bool twoLevel);

}  // namespace korvel
