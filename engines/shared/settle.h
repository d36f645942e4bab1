// Settling a fit whose final point passed its test: the finishing steps that take it from where
// the user's criteria stopped the iterations to the solution, so that every number the report
// prints is the solution's. The steps are Newton (or scoring) steps of the point's own
// information, halved until the objective does not worsen; held parameters stay held. They do not
// count against the user's iteration limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shared/final_point.h"

namespace engines {

struct SettleCriteria {
  double max_step_se = 1.0e-6;  // settled when every free parameter's step is within this many standard errors
  int max_steps = 50;           // finishing steps at most
  int max_halvings = 40;        // halvings of one step before the point is taken as it is
  // the objective may worsen by this many units of rounding of its value and a step still count
  // (near the solution the change of the objective is below its rounding)
  double rounding_units = 64.0;
  // Where the printed digits ask for more (nine decimals of a t-value are 1e-9 of a standard
  // error): once a step is within max_step_se, the steps go on while each is at most half the
  // one before, until one is within this many standard errors. Where the information's steps
  // shrink more slowly, the Hessian of the objective (by differences of the gradient) takes its
  // place. Steps that then stop shrinking are the rounding of the gradient: the fit goes back to
  // the point before the first of them that no shorter step followed, and stands settled there,
  // as it does where the objective's rounding refuses a step (0: no steps beyond max_step_se).
  double finish_step_se = 0.0;
};

// What settling needs of a fit.
struct SettleFit {
  // The final point at the present values and the objective there; false where they cannot be
  // computed (the reason in `why`).
  std::function<bool(FinalPoint& point, double& objective, std::string& why)> point;
  // Move every parameter of the point to `values` (held ones are given as they are) and give the
  // objective there; false where the values are outside the parameter space or the objective is
  // not a number there (the fit may be left anywhere: the next call moves it again).
  std::function<bool(const std::vector<double>& values, double& objective)> move;
  // Optional: the gradient alone at the present values (after a move), where it costs less than
  // the point. Given, the steps after the first keep the information of the last point computed
  // and take the new gradient; the point is computed again only where those steps stop shrinking.
  std::function<bool(std::vector<double>& gradient, std::string& why)> gradient;
  // Optional: the point at the present values as the final-point test already computed it (with
  // `start_objective`), so that the first step needs no new derivatives.
  const FinalPoint* start = nullptr;
  double start_objective = 0.0;
  // The information is not the Hessian of the objective even at the solution (least squares
  // whose residuals do not vanish): the steps take the Hessian by differences of the gradient
  // from the first point on (where it is positive definite).
  bool hessian_from_start = false;
};

struct SettleResult {
  bool settled = false;          // the last step was within the criterion
  int steps = 0;                 // steps taken
  double largest_step_se = 0.0;  // of the last step computed, in standard errors
  int points = 0;                // points (gradient and information) computed
  int gradients = 0;             // gradients alone computed
  int hessians = 0;              // Hessians by differences of the gradient computed
  std::string reason;            // where not settled: why
};

// The Newton step of the identified free parameters of a point (0 for held and unidentified
// ones; towards the optimum, for a minimised objective too) and their standard errors (0 where
// held or unidentified); `largest_step_se` the largest |step| / standard error.
void final_point_newton_step(const FinalPoint& point, std::vector<double>& step, std::vector<double>& standard_errors,
                             double& largest_step_se, const FinalPointThresholds& thresholds = {});

// Takes finishing steps from the fit's present point, which passed its test. The fit is left at
// the last point accepted (moved back there where a trial step was refused).
SettleResult settle(const SettleFit& fit, const SettleCriteria& criteria = {});

}  // namespace engines
