// The final-point test (shared/final_point.h) of a fit of the moment structure: at the
// estimates, the gradient and the information of N·f (f the fit function as minimised, whose
// chi-square is 2·N·f), so that its inverse information is the covariance matrix of the
// estimates and its steps are measured in their standard errors whatever the units of the data.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shared/final_point.h"
#include "shared/settle.h"
#include "state.h"

namespace korvel {

struct FinalPointCheck {
  bool tested = false;  // false: the test does not apply (no iterations, a first pass)
  engines::FinalPointVerdict verdict;
  // the interval parameters the test held on a bound: number, and true for the upper bound
  std::vector<std::pair<int, bool>> held;
  // the step towards the minimum that the test measured, where it is kept (ULS of covariances)
  std::vector<double> step;
};

// checkFinalPoint: tests the n iterated parameters at slot X (the free ones: with CO and
// nonlinear constraints the defined parameters follow them, a parameter kept in an interval
// is tested in its own units and held on a bound it lies on). The work array's first `inUse`
// doubles are as before on return.
FinalPointCheck checkFinalPoint(State& st, int n, int64_t inUse);

// holdOnBounds: the interval parameters that `check` held are put on their bounds (to the
// precision of the arithmetic), and the other free parameters take Newton steps of the fit
// function (halved until it falls) from there, until the test no longer finds the point short
// of the minimum or `steps` steps are taken. Slot X holds the point on return. Returns the
// number of steps taken.
int holdOnBounds(State& st, int n, int64_t inUse, const FinalPointCheck& check, int steps);

// The criteria of the finishing steps of a fit whose report prints ND decimals: beyond 1e-6
// standard errors, on to 1e-4 of a unit of the last decimal of a t-value while the steps shrink.
inline engines::SettleCriteria settleCriteria(const State& st) {
  engines::SettleCriteria c;
  c.finish_step_se = 1.0e-4 * std::pow(10.0, -std::clamp(int{st.dim.slot(slot::ND)}, 0, 9));
  return c;
}

// settleFinalPoint: the finishing steps (engines::settle) of the fit function from the point
// of the n iterated parameters at slot X, which passed its test (`check`): scoring steps of
// its information, the parameters `check` held on a bound held there. Slot X holds the point
// reached on return, at which the fit function is evaluated again.
engines::SettleResult settleFinalPoint(State& st, int n, const FinalPointCheck& check);

// The report lines of a fit whose finishing steps did not settle (a W_A_R_N_I_N_G line naming
// the stage and the reason); the message for the console and the run status is returned.
std::string reportUnsettled(State& st, const std::string& stage, const std::string& reason);

// checkInitialEstimates: the test of estimates in closed form (instrumental variables, two-stage
// least squares) at slot X: admissible values, and no free parameter that the equations of
// the estimator left unsolved (State::unsolvedStart).
FinalPointCheck checkInitialEstimates(State& st);

// testStepPoint: the test of a point given by the step an estimator would still take from it
// (a scoring step, as full-information ML takes) and the covariance matrix of the estimates
// (packed, order n); parameter k is named names[k - 1] ("parameter k" when names holds fewer).
// Not tested (tested false) when the covariance matrix cannot be inverted.
FinalPointCheck testStepPoint(std::span<const double> values, std::span<const double> step,
                              std::span<const double> covariance, int n, double printedDigit,
                              std::span<const std::string> names = {});

// The report lines of a rejected point (a W_A_R_N_I_N_G line and the reason).
void reportRejectedPoint(State& st, const engines::FinalPointVerdict& verdict);

}  // namespace korvel
