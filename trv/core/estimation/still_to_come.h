// What is still to come of a quantity whose changes shrink at a steady rate, the measure of the
// fixed-point estimators' convergence. No operation here meets an operand that raises a
// math-error flag (an infinite value, a zero divisor, a quotient beyond the largest double),
// whichever way a choice goes: an optimiser may compute both sides of a choice, and the engines
// report the flags ("WHOOPS! math err").
#pragma once

namespace trv {

// The rate of two successive changes, change / previous; HUGE_VAL where the change is not finite
// or the previous change is not finite and positive (none yet, or one of 0).
double change_rate(double change, double previous);

// What is still to come of a change that shrinks at `rate` a step: change / (1 - rate) for a
// finite change and 0 <= rate < 1; HUGE_VAL otherwise.
double still_to_come(double change, double rate);

}  // namespace trv
