// One Newton step for parameters under simple bounds and linear equality and one-sided
// constraints, by sweeping a bordered symmetric matrix one variable at a time. The missing-data
// and two-level estimators call it once per iteration.
#pragma once

#include <span>

#include "state.h"

namespace korvel {

// stpcon: the bounded, constrained Newton step.
//   a      <-->  packed symmetric bordered matrix of order n: H (m x m, diagonal >= 0), the
//                constraint rows a_c (row m+c, columns 1..m), zeros between constraints, and in
//                row n the right-hand sides r (H s = r on the solved set) and b (a_c' s = b_c
//                while c is active). On return the parameter block holds the inverse of the
//                (augmented, constrained) matrix over the parameters solved for.
//   w      <--   n: the step (already shortened to the bounds) and the multipliers of the
//                active constraints (w(m+1..n-1))
//   x      <-->  m parameter values; values within 1.0E-9 of a bound are put on it
//   bl, bu  -->  n-1 lower and upper bounds: for a parameter bl <= bu; for a constraint the
//                bounds of its multiplier, bl <= 0 <= bu (bl < 0 < bu an equality, one bound 0
//                one-sided, both 0 a constraint that never enters)
//   n, k    -->  order of a, number of constraints (m = n - 1 - k parameters)
//   d      <--   n-1 scales (diagonal of H, or the squared norm of a_c, at least 1.0E-9)
//   nalias, nredun, nact, nbound, nviol <--  parameters left out as aliased or barred,
//                constraints left out as redundant, active one-sided constraints, parameters
//                held at a bound or fixed, variables whose sign condition fails
//   in     <--   n-1 entry flags: 0 never pivoted, -1 outside and never entered, t > 0 inside
//                (entered t times), -(t+1) outside after leaving t times, <= -12 barred
//   ist    <--   n-1 result codes: 2 solved for, 1 held, 0 aliased or redundant, -1 sign
//                condition fails
// Input errors (negative counts, a parameter outside its bounds, a negative diagonal of H,
// multiplier bounds that do not enclose 0) write their message and "ERROR IN CALL TO STPCON"
// to the console and return at once; the counts, w and the rest of a are then not set. A
// parameter with equal bounds takes no step (its w entry is 0).
void stpcon(State& st, std::span<double> a, std::span<double> w, std::span<double> x,
            std::span<const double> bl, std::span<const double> bu, int n, int k,
            std::span<double> d, int& nalias, int& nredun, int& nact, int& nbound, int& nviol,
            std::span<int> in, std::span<int> ist);

}  // namespace korvel
