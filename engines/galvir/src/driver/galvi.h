// Problem driver: runs the problems of the command file, each as often as RP asks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace galvir {

// Matrix titles by matrix kind (1..9).
const std::string& matrixTitle(int kind);

// Title printed for `para.ma`: entries 1..6, 7 for TM (9), 9 for RM (10).
const std::string& printedTitle(int ma);

// Resets the problem state before every problem (errors 0, both counters 1). Returns 0.
int comini(State& st);

// Runs the problems of the open command file. `workspace` is the size in doubles.
// Returns 0 at the end of the command file or after a fatal problem error
// (st.fatalStop is then 1).
int galvi(State& st, long long workspace);

// Name of a file beside the command file: its stem (up to the last "." of the file-name part)
// and the extension, e.g. "GVD" for the default GVD file and "dsf" for the system data file.
std::string siblingName(const std::string& input, std::string_view extension);

// Appends one block of the system data file (unit 79) for the structural-equation engine.
//   matrix --> packed lower triangle, ni(ni+1)/2 values; means --> ni values
//   acovKind/acovName --> matrix kind and name of an open asymptotic covariance file (0, "")
void writeDsf(State& st, int unit, int no, int ni, const std::vector<std::string>& names,
              const std::vector<double>& matrix, const std::vector<double>& means, int acovKind,
              const std::string& acovName);

}  // namespace galvir
