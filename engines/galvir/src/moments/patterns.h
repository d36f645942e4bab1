// Response patterns of the cases held in memory: the distinct rows of values over the analysed
// variables with their frequencies, most frequent first, written to the FREQ file and (the
// twenty most frequent) to the report. For the ordinal factor analysis by full-information
// maximum likelihood it also opens that analysis's output files and writes the complete
// patterns to the work file on unit 55.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// The work file of the ordinal factor analysis: int32 number of patterns, int32 frequency of
// each, then per pattern one byte per variable, the category index 1..K (no record markers).
inline constexpr int kPatternUnit = 55;

// Distinct patterns and their frequencies, most frequent first.
struct ResponsePatterns {
  int nv = 0;
  std::vector<double> values;  // npat x nv by rows
  std::vector<long long> freq; // weighted counts truncated to integers
  int count() const { return static_cast<int>(freq.size()); }
};

// eqp: the la values of row i of a (rows of length la) equal the first la values of row j of b
// (rows of length lb), exactly.
bool eqp(int la, int lb, int i, std::span<const double> a, int j, std::span<const double> b);

// sortfd: selection sort by frequency, largest first (the first one among equals is taken).
void sortfd(ResponsePatterns& p);

// patterns: the distinct patterns of ncases rows of ncols values (the weight column last when
// weighted), in order of first appearance, then sorted by sortfd.
ResponsePatterns patterns(int ncases, int ncols, int nv, std::span<const double> data, bool weighted);

// fdata: patterns of the stored cases, the FREQ file beside the data file, the report lines and,
// when the ordinal full-information factor analysis was requested, its files.
//   dataFile  -->  name of the data file
void fdata(State& st, const std::string& dataFile);

}  // namespace galvir
