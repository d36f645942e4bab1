// Covariance pattern statements (COV1PAT, COV2PAT, COV3PAT).
#pragma once

#include <vector>

#include "state.h"

namespace nivostat {

// pattern: the pattern vector of the level's covariance matrix of q random coefficients from the
// paragraph at start..end (start = end = 0 when absent): P(k) = 0 not estimated, equal positive
// numbers one shared parameter. Returns P (m = q(q+1)/2 entries); equality := 0, 1 (EQUA) or
// 2 (UNEQ). Errors stop the run.
std::vector<int> pattern(State& st, int level, int q, int start, int end, int& equality);

}  // namespace nivostat
