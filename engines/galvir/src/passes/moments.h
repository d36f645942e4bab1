// The missing data map of a problem; the moment computation itself (`poly`) is in
// moments/driver.h.
#pragma once

#include "moments/driver.h"
#include "state.h"

namespace galvir {

// miscat: prints every distinct pattern of missing values among the stored cases (at most 31
// variables, the caller's test) with its frequency and percentage, patterns in ascending order
// of their bits (bit i - 1: variable i missing).
int miscat(State& st);

}  // namespace galvir
