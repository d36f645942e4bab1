// Factor analysis and principal components of the FA and PC lines.
#pragma once

#include "state.h"

namespace galvir {

// efapsub: the principal components (PC line), then the factor analysis of the FA line on the
// problem's matrix: with no number of factors a maximum-likelihood run first prints the
// decision table and the solution follows for the number it chose. The system file
// "temp.msf" of the solution is written into the run's scratch folder when factor or component
// scores were asked for.
// Returns 0.
int efapsub(State& st);

}  // namespace galvir
