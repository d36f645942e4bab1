// Automatic model modification: after a fit whose largest modification index is significant,
// the element named in /DAUTO/ word 7 becomes a new free parameter and the next fit starts
// from the values the modification indices predicted.
#pragma once

#include <cstdint>

#include "state.h"

namespace korvel {

// auto: frees the parameter position in /DAUTO/ word 7 as parameter NOI + 1. Every element
// takes the start value of its parameter (/DAUTO/ start values), the new one its predicted
// value. The parameter vectors X, Y, G, H, D and the matrix E move behind the end of the work
// array in use (ntot grows by their length), with room for the new parameter.
// Returns 0, or 1 after a fatal message when the work array has no room left.
int auto_(State& st, int64_t& ntot);

}  // namespace korvel
