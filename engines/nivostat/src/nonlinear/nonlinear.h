// The nonlinear growth-curve run: per-unit least-squares fits (stage 1), MAP estimation of the
// individual coefficients with new population values (stage 2), and the driver that prints the
// model and the MAP solution and, with METHOD = ML, runs the marginal maximum likelihood
// (ml.h).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "nonlinear/lsfit.h"
#include "nonlinear/records.h"
#include "shared/final_point.h"
#include "shared/settle.h"
#include "state.h"

namespace nivostat {

// The values the stages hand on: coefficients b1, b2, (b3), then c1 (the total level during the
// stages), c2, (c3).
struct CurveRun {
  int maxObs = 0;
  std::vector<double> beta;
  std::vector<double> tau;  // packed covariance of the random coefficients
  double sigma2 = 0.0;
  int stages = 1;
  int sign1 = 1, sign2 = 0;
  std::vector<int> unfitted;  // units (of the records' view) that got no least-squares fit
  std::vector<std::string> rejected;  // least-squares fits that fail the final-point test, by unit
};

// Coefficients of a curve number (1 LOGISTIC .. 5 EXPONENTIAL); 0 for none.
int curveCoefficients(int curve);

// nlinpars: fits every unit (twice per component), writes "theta.par" (unit 9, left open) and
// sets the starting values. A unit with fewer than p + 1 observations, or without a finite fit,
// gets a message and a row of -1.0, takes no part in the starting values and is listed in
// run.unfitted.
void nlinpars(State& st, LsFit& fit, CurveRecords& recs, CurveRun& run);

// Further finishing steps from a settled point, while they still shrink, to 1e-10 of the
// standard errors (the report prints some numbers to nine digits and more); the point stays
// where they stop.
void refine(const engines::SettleFit& fit);

// The correlation form of a level-2 covariance matrix Φ (packed, order np): its smallest
// eigenvalue, and the pair (i > k) whose correlation is nearest ±1 with that correlation.
struct PhiShape {
  double smallest = 0.0, correlation = 0.0;
  int i = 0, k = 0;
};
// phiShape: false where a variance is not positive (shape.i names the first) or the eigenvalues fail.
bool phiShape(std::span<const double> tau, int np, PhiShape& shape);

// singularPhi: where Φ (packed, order np) is singular to the precision of its inverse, which
// every MAP pass and every integration uses: the smallest eigenvalue of its correlation form is
// below the square root of the rounding unit (a variance of 0 counts). The equations then have
// no solution inside the parameter space; their iterations drift towards the boundary. The text
// names the pair whose correlation is nearest ±1 where that pair alone is singular; "" where Φ
// is not singular.
std::string singularPhi(std::span<const double> tau, int np);

// headingSingular: whether iterations head for a singular Φ: the smallest eigenvalues of the
// correlation form of Φ after each iteration (oldest first) fell at every one of the later half
// of at least 40 iterations, and on logarithmic scales of eigenvalue and iteration count their
// fall over the last quarter is no flatter than over the quarter before. A positive limit shows
// as a fall that flattens on those scales; a fall that does not flatten extrapolates to 0.
bool headingSingular(const std::vector<double>& floors);

// The MAP model: curve codes 1-5 of both components, their coefficient counts and signs.
struct ModelSpecs {
  int code1 = 0, ncoef1 = 0, code2 = 0, ncoef2 = 0;
  int s1 = 1, s2 = 1;
};

// The unit being estimated: its times, derivative matrix D (n×np, column-major), D'D at its
// coefficients and at β, the residual sum of squares of the last ordinary evaluation, and the
// flag of the final pass at β.
struct MapUnit {
  std::vector<double> t, d, jtj, jtj0;
  double rss = 0.0;
  int testhess = 0;
};

struct MapModel {
  ModelSpecs specs;
  MapUnit unit;
  int np = 0;
};

// hessin: f := ½(RSS/σ² + (x - β)'Φ⁻¹(x - β)) of the unit with responses y. mode 1: f only.
// Otherwise also g (the gradient) and w (bordered, order np + 1: D'D/σ² + Φ⁻¹, -g, f). In the
// final pass (testhess 1) the curve is taken at β.
void hessin(MapModel& mm, int mode, std::span<const double> y, std::span<const double> x, std::span<double> g,
            std::span<double> w, std::span<const double> beta, std::span<const double> phiinv, double sigma2,
            double& f);

// optims: the MAP estimate of one unit from theta (bounds theta ± 10), then the final pass at
// β; w returns that pass's bordered matrix. Where the criteria stop the iterations the point
// takes the final-point test on the unit's criterion f (information D'D/σ² + Φ⁻¹); a point it
// rejects iterates on to the limit of 200, where the point is settled and tested once more.
// verdict (when given) := the test at the returned estimate (failed where it did not settle).
void optims(State& st, MapModel& mm, std::span<const double> y, std::span<double> theta,
            std::span<const double> beta, std::span<const double> phiinv, double sigma2, double& f,
            std::span<double> w, engines::FinalPointVerdict* verdict = nullptr);

// nl_mapest: alternates the units' MAP estimates and the population values until β settles;
// writes "thetai.map" (unit 19, left open) and replaces run.beta, run.tau, run.sigma2. A unit
// whose estimate of the last pass fails the final-point test, or a Φ that is not positive
// semi-definite or is singular (the passes drifting to the boundary), is named before the
// solution and the run's status becomes 1.
void nl_mapest(State& st, CurveRecords& recs, CurveRun& run);

// non_linear: the curve-model run of the problem.
void non_linear(State& st);

}  // namespace nivostat
