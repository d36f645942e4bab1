// Phases and services that are not built yet. Each one reports a fatal message in the report
// and returns 1, so that the problem ends visibly; none pretends to succeed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"
#include "twolevel/multilevelsem.h"

namespace korvel {

// Automatic model modification: frees the next parameter ("auto" is a keyword in C++).
int auto_(State& st, int64_t& ntot);

// Regressions of group /GROUP/ word 1.
int regres(State& st, int estimate);

// Exploratory factor analysis of a packed moment matrix.
int efapsub(State& st, int& factors, int nv, int64_t cases);

}  // namespace korvel
