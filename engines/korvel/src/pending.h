// Phases and services that are not built yet. Each one reports a fatal message in the report
// and returns 1, so that the problem ends visibly; none pretends to succeed.
#pragma once

#include <cstdint>

#include "state.h"

namespace korvel {

// Automatic model modification: frees the next parameter ("auto" is a keyword in C++).
int auto_(State& st, int64_t& ntot);

// Regressions of group /GROUP/ word 1.
int regres(State& st, int estimate);

}  // namespace korvel
