// Small routines of TRV3S: strided transposition and the math-library hook.
#pragma once

#include "base/engine.h"

namespace trv::trv3 {

// Stores element (i, j) of the r x c row-major `source` at target[j * ld + i].
void mat_transpose_ld(int r, int c, const double* source, double* target, int unused, int ld);

// Called on a math-library error: "WHOOPS! math err" on the console; 0 lets
// the library return its default result.
int math_error_hook(Engine& e);

}  // namespace trv::trv3
