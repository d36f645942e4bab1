// Exploratory factor analysis and principal components of the FA and PC lines.
#pragma once

#include <cstdint>

#include "state.h"

namespace korvel {

// efapsub: one analysis of the current group's packed moment matrix. With /EFAP/ word 2 set,
// principal components; otherwise a factor analysis with `factors` factors, or with 0 the
// maximum-likelihood decision table, which returns its choice in `factors`. A MINRES
// analysis without a number chooses it and prints its solution at once (factors stays 0).
//   nv    -->  order of the matrix (/EFAP/ word 4, when set, selects the first variables)
//   cases -->  the groups' stored sample size, N - 1
// Returns 0, or 1 when the analysis ended without a solution or printed one that is none.
int efapsub(State& st, int& factors, int nv, int64_t cases);

}  // namespace korvel
