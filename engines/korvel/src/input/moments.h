// Moment preparation of a matrix-language group at its OU line: the input moments, the
// group's block of the system data file, and the model's moment matrix at slot S.
#pragma once

#include "input/korinp.h"

namespace korvel {

struct State;

// Turns the group's data (in.s, in.sd, in.me, in.sel and the flags) into the model's
// augmented moment matrix (packed, order IPPQ + 1, at slot S); fills the labels of the
// model's observed variables (from slot VL), the selection table, IPPQ and PPQ2; sets the
// case-count cell (work-array element at slot OBS) to max(NO - 1, 1) and writes the group's
// block of the system data file. Called at the OU line before the model steps.
// Returns 0; 1 after a fatal message (more model variables than variables to analyze, the
// system data file could not be written); 2 when the model's moment matrix does not fit
// below in.last (in.need is raised to what it needs; the caller ends the group as for a
// partition that does not fit, and korinp reports the workspace).
int prepareMoments(State& st, MatrixInput& in);

}  // namespace korvel
