// The final-point test (shared/final_point.h) of a fit of the moment structure: at the
// estimates, the gradient and the information of N·f (f the fit function as minimised, whose
// chi-square is 2·N·f), so that its inverse information is the covariance matrix of the
// estimates and its steps are measured in their standard errors whatever the units of the data.
#pragma once

#include <cstdint>
#include <span>

#include "shared/final_point.h"
#include "state.h"

namespace korvel {

struct FinalPointCheck {
  bool tested = false;  // false: the test does not apply (no iterations, constraints, a first pass)
  engines::FinalPointVerdict verdict;
};

// checkFinalPoint: tests the n iterated parameters at slot X. The work array's first `inUse`
// doubles are as before on return.
FinalPointCheck checkFinalPoint(State& st, int n, int64_t inUse);

// testStepPoint: the test of a point given by the step an estimator would still take from it
// (a scoring step, as full-information ML takes) and the covariance matrix of the estimates
// (packed, order n); parameter k is named "parameter k". Not tested (tested false) when the
// covariance matrix cannot be inverted.
FinalPointCheck testStepPoint(std::span<const double> values, std::span<const double> step,
                              std::span<const double> covariance, int n, double printedDigit);

// The report lines of a rejected point (a W_A_R_N_I_N_G line and the reason).
void reportRejectedPoint(State& st, const engines::FinalPointVerdict& verdict);

}  // namespace korvel
