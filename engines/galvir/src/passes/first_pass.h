// The first data pass of a problem: declarations applied, cases read and stored, missing
// values counted, category labels made.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// init: the first pass over the data (twice with imputation).
// Leaves in st.pass the variable types, columns, tables and the case store, sets para.no to
// the (weighted) number of cases and para.ni/para.iwe/labels to the kept variables.
// Returns 0 when the pass is complete (also with set-up errors or fewer than 2 cases),
// 1 after an error that stops the problem (reported).
int init(State& st);

// fmtrd: rewinds the raw data files and reads the format of each file that still needs one
// from the file's own first line(s). Runs for the first repetition, raw data and announced
// files, or when the memory-read flag is set. Returns 0, or 1 when a format cannot be read.
int fmtrd(State& st, int mode);

// Output format of the raw-data file: "(", values per line (3 digits), "I" + width (2 digits)
// when nd is 0 or "F" + width + "." + nd (2 digits each), ")"; nd above 8: "(6D20.12)".
std::string rawOutputFormat(int nvar, int wi, int nd);

// Default 4-character label of a category value.
std::string categoryLabel(float value);

// Places the kept variables of a full case vector in their columns (weight value last).
//   x    -->  full case (st.pass.nread values)
//   row  <--  st.pass.width values
void keptValues(const State& st, const std::vector<double>& x, std::vector<double>& row);

// recount: the first-pass tables again from the stored cases (after the lag and normal-score
// steps changed them): missing counts, category values and frequencies of the ordinal
// variables, sums, minima and maxima; para.no becomes the (weighted) number of stored cases.
void recount(State& st);

// Case weight of a stored or compacted row: the weight column, or 1.
double caseWeight(const State& st, const std::vector<double>& row);

}  // namespace galvir
