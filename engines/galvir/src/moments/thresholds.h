// Thresholds of ordinal variables: from the marginal frequencies, read from the thresholds
// file for "read" groups, or made equal within an equal-threshold group.
#pragma once

#include <span>

#include "state.h"

namespace galvir {

// thcmp: thresholds of every ordinal variable into mw.thresholds (maxcat + 1 values per
// variable: -9, tau_1 .. tau_K-1, 9) from the first K cells of its diagonal block; the
// group words mw.group, means and standard deviations of the underlying variables in
// mw.moments (means 1..nvar, standard deviations nvar+1..2 nvar).
//   thresholdUnit  -->  unit of the thresholds file (0 = none)
//   check          -->  1 = no check of the order of the thresholds
//   changed        <--  1 when thresholds or moments were taken from a group
// Returns 0, or 1 when the problem is to be abandoned (messages written).
int thcmp(State& st, MomentWork& mw, int thresholdUnit, int check, int& changed);

// eqt: makes the thresholds of the group led by `leader` (one-based) equal.
//   km1        -->  number of thresholds K - 1 of the group's variables
//   groupSize  -->  number of members
void eqt(State& st, MomentWork& mw, int km1, int leader, int groupSize);

// setvarm: mean and standard deviation of the linear map that carries the own thresholds
// onto the target thresholds (n pairs).
void setvarm(std::span<const float> target, std::span<const float> own, int n, double& mean, double& sd);

}  // namespace galvir
