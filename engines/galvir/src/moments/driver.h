// The moment computation of a problem: thresholds and univariate tables, the second pass over
// the cases, one coefficient per variable pair, the conversion to the requested matrix type,
// the third pass of the asymptotic covariance accumulation, and the bootstrap and simulated
// samples. Works on st.mw (laid out by `setupMomentWork`) and leaves the problem driver's
// results in st.moments.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

// Outcomes of `poly`.
inline constexpr int kPolyDone = 0;     // print and write the results
inline constexpr int kPolyEndRun = 1;   // end the run
inline constexpr int kPolyAbandon = 2;  // abandon this problem, go on with the next one

// Matrix type codes (para.ma).
inline constexpr int kMaMM = 1;
inline constexpr int kMaCM = 2;
inline constexpr int kMaKM = 3;
inline constexpr int kMaAM = 4;
inline constexpr int kMaPM = 5;
inline constexpr int kMaOM = 6;
inline constexpr int kMaPA = 7;
inline constexpr int kMaLI = 8;
inline constexpr int kMaTM = 9;
inline constexpr int kMaRM = 10;

// Sizes st.mw for the problem after the first pass: kinds from st.pass.type, category values,
// the block starts of the cell store, names, the statistics records (minimum, maximum and their
// frequencies, variance, mean, censoring code from the first pass), means and standard
// deviations. Everything else is zero.
void setupMomentWork(State& st);

// Calls `use` for every case of an ordinary pass: the stored cases, or the cases read again
// from the data files when the store could not hold them. Returns 1 after a read failure.
int eachCase(State& st, const std::function<void(const std::vector<double>&)>& use);

// poly: the moment computation of one problem; see the outcomes above.
int poly(State& st);

// Category number of an ordinal value: the smallest k <= K with value < c_k + 1.0E-6 (c_k the
// k-th category value, compared in single precision), or K when there is none.
int categoryOf(const MomentWork& mw, int var, double value);

// File name beside the data file: the name up to and including its last "." followed by the
// extension ("FIT", "BTS"); the extension alone when the name has no ".".
std::string besideDataFile(const std::string& dataFile, const std::string& extension);

}  // namespace galvir
