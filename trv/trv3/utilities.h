// Small routines of TRV3S: strided transposition.
#pragma once

#include "base/engine.h"

namespace trv::trv3 {

// Stores element (i, j) of the r x c row-major `source` at target[j * ld + i].
void mat_transpose_ld(int r, int c, const double* source, double* target, int unused, int ld);

}  // namespace trv::trv3
