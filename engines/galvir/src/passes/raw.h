// The raw-data pass routines: one case read from the data files (with its selection and
// transformation), the missing-value count or replacement of a case, and the first pass's
// per-variable tables.
#pragma once

#include <vector>

#include "state.h"

namespace galvir {

// Results of `rawrea`.
inline constexpr int kRawUsed = 0;     // read, selected and transformed
inline constexpr int kRawSkipped = 1;  // read but not used (skip count, half sample, SC/SD)
inline constexpr int kRawEnd = 2;      // end of the data
inline constexpr int kRawError = 3;    // read error, reported (the caller stops the run)

// rawrea: reads the next case of the problem's data files.
//   caseNo <-->  record counter of the pass, incremented on entry (1 restarts the
//                system-file control-block position)
//   x      <--   case vector, resized to the variables of the full case (para.ni before the
//                first pass compacts it: st.pass.nread when set); x[0] is variable 1
// Data files are read side by side: file g fills the next lda.file[g].nvar positions, in free
// format when its format text is blank, else with its format; SP/SY files go through the
// system-file reader.
int rawrea(State& st, int& caseNo, std::vector<double>& x);

// Modes of `missca`.
inline constexpr int kMissCount = 0;
inline constexpr int kMissReplace = 1;

// missca: counts the missing values of a case (mode 0) or replaces values by category numbers
// and censored values by their replacements (mode 1); any other mode does nothing.
//   x        <-->  the case's n values (x[0] variable 1)
//   w         -->  case weight
//   listwise  -->  1: a case with a missing value is to be dropped
//   drop     <--   set to 1 when it is (mode 0; left unchanged otherwise)
// Mode 0 adds to st.pass.missing (pairs, then cases by number of missing values) and counts
// incomplete cases in st.pass.incomplete when listwise deletion was requested
// (st.mispat.listwise). Mode 1 uses st.pass.type, catValues and stats. Returns 0.
int missca(State& st, std::vector<double>& x, int n, double w, int mode, int listwise, int& drop);

// rawsca: adds one case (weight w) to the first pass's tables in st.pass: sums, distinct values
// of ordinal variables (warning 201 when a variable has more than para.mc values; it becomes
// continuous) and the statistics blocks. Returns 0.
int rawsca(State& st, const std::vector<double>& x, int n, double w);

}  // namespace galvir
