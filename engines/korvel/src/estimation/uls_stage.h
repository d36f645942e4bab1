// A second-order stage for unweighted least squares with a mean structure. Its function is
// a sum of squares, f = r'r / 2, of the residuals of the moments in the units of the data:
// the covariance residuals S - Sigma + dd' (a diagonal one divided by the square root of 2)
// and the mean residuals d = m - mu. Two things slow the variable-metric stage there:
//   - at d = 0 the gradient of the means vanishes, yet where S - Sigma has an eigenvalue
//     below -1 the point is a saddle (the means are not at their minimum), and the
//     iterations leave it only by rounding;
//   - in a model whose variables differ in scale by orders of magnitude the minimum lies at
//     the end of a long curved valley of the function, where the steps of a metric that is
//     only the information D'D stay short.
// The stage leaves the saddle along the direction of most negative curvature of the means
// (for the means alone the minimum is d = v sqrt(-lambda - 1), v and lambda the lowest
// eigenvector and eigenvalue of S - Sigma) and then takes Newton steps on the Hessian
// J'J + sum r_k H_k (J analytic, the second term by differences of J), in the Hessian's
// correlation form, halved while they do not lower f; where the Hessian is not positive
// definite or no halving lowers f, a Levenberg-Marquardt step with geodesic acceleration.
#pragma once

#include <span>

#include "estimation/minimiser.h"
#include "state.h"

namespace korvel {

// The stage applies: one group, ULS, a mean structure, no constraints, no missing-data pass.
bool ulsStageApplies(State& st);

// True when the point last evaluated is a saddle of the means: R + (d'd + 1) I + dd', the
// Hessian of f in the mean residuals, is not positive semi-definite.
bool ulsMeansSaddle(State& st);

// The stage from x (the point last evaluated, with f and its gradient g): at most `budget`
// iterations. Returns the iterations taken; x, f and g are those of the point reached, which
// is the point last evaluated on return. settled: the stage ended at its minimum to the
// precision of the arithmetic (a full Newton step below 1e-5 of every parameter's scale, or
// no step lowers f), not at the end of its budget.
int ulsStage(State& st, Objective& obj, int n, std::span<double> x, double& f, std::span<double> g, int budget,
             bool& settled);

}  // namespace korvel
