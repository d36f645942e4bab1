// Phases and services that are not built yet. Each one reports a fatal message in the report
// and returns 1, so that the problem ends visibly; none pretends to succeed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace korvel {

// Automatic model modification: frees the next parameter ("auto" is a keyword in C++).
int auto_(State& st, int64_t& ntot);

// Regressions of group /GROUP/ word 1.
int regres(State& st, int estimate);

// Two-level structural equation model on the first pass's MSF file.
int multilevelsem(State& st, const std::string& msfName, std::vector<int32_t>& selection);

}  // namespace korvel
