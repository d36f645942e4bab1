// The two-level driver of korvel87.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

struct State;
struct EmGroup;

// multilevelsem: with an empty model-file name the first phase (from the missing-data entry):
// the cases of the GVD file dataName, or of "for87.tmp" when no name is given (nvar values each), collist the positions of the cluster
// identifier, the predictors and the responses; the data summary and the fixed part of the
// unrestricted fit go to "for116.tmp" and "for114.tmp". With a model-file name the structural
// phase. Returns 0, or 1 after a fatal message.
int multilevelsem(State& st, const std::string& msfName, std::vector<int32_t>& collist,
                  int nvar = 0, const std::string& dataName = std::string());

// The missing-data entry's call for group g of a two-level problem: group 1 runs the first
// phase; every group receives the unrestricted estimates as its moments (PHI3 for group 1,
// PHI2 for the others) at the response positions.
int multilevelsemGroup(State& st, EmGroup& g, std::vector<int32_t>& collist);

// The within elements that the two-level fit of the run fixed (the degrees of freedom of the
// structural model lose them), and whether a two-level fit ended at its iteration limit.
int twoLevelDfcorr();
bool twoLevelLimitReached();

}  // namespace korvel
