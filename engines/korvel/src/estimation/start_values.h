// The start-value phase: group weights, the positive-definiteness test and ridge of the
// moment matrices, their listing, the constant of the ML fit function, and the initial
// estimates of each group (start).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "state.h"

namespace korvel {

// A checked piece of n doubles of the work array from the one-based offset first (empty for
// an absent piece); asserts that it lies inside the array.
std::span<double> wspan(State& st, int64_t first, int64_t n);

// Moves the per-group slots (and the parameter-matrix offsets) from group `from` to group
// `to`.
void toGroup(State& st, int from, int to);

// The latent scale record: the M + N doubles that end just before /GROUP/ word 2.
std::span<double> scaleRecord(State& st);

// korsta: start values of one problem.
//   talmore      -->  1 for plain-language input: the "may not be identified" messages
//   ridge        -->  1 when RO was given: the ridge is applied once, whatever the test says
//   estimate     -->  non-zero when a model is to be estimated
//   startFailure <--  1 when the problem cannot be estimated
//   modelMode    -->  1 for the default model of the plain-language input
//   ivpar        -->  parameter position table (not used)
// Returns 0 (a fatal condition is reported through startFailure).
int korsta(State& st, int talmore, int& ridge, int& estimate, int& startFailure, int modelMode,
           std::vector<int32_t>& ivpar);

// start: initial estimates of the free parameters of the current group that are still 0.
//   reportSwitch -->  1: the "may not be identified" messages (and their stop)
// Returns 0, or 1 when the run must stop.
int start(State& st, int reportSwitch);

}  // namespace korvel
