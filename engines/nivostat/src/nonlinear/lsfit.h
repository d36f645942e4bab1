// Least-squares fit of a growth curve to one level-2 unit: the residual sum of squares with
// its Gauss-Newton matrix, the bounded Gauss-Newton optimiser, the start stages and their
// parameter transforms.
#pragma once

#include <span>

#include "nonlinear/curves.h"
#include "shared/final_point.h"

namespace nivostat {

// Working values of the shape-exponent start forms f(t) = exp(m1)·(1 + s·a·q^t)^d,
// a = (shift + exp(m2))^s, q = 1/(1 + exp(m3)).
struct CurveWork {
  double signValue = 1.0;
  double shift = 0.0;
  double shape = 1.0;
  double r1 = 0.0, r2 = 0.0, r3 = 0.0;
  int nobs = 0;
  int sign = 1;
};

struct LsFit {
  Choice choice;
  CurveWork curve;
  double pivotTol = 1.0e-4;
  engines::FinalPointVerdict verdict;  // the final-point test of the last fit of a curve (codes 10-14)
  bool exact = false;  // hess takes the curves' analytic derivatives (a fit the test sent on)
};

// hess: s := the residual sum of squares of the unit at p. Unless mode is 2 also grad (its
// gradient), h := 2·Σ d·d' (packed) and w (bordered, order np + 1) := h, -grad, s. For the
// start forms 1-3, p(np + 1) holds the exponent d. Stages 7 and 8 fit ln y (y floored at 1e-6),
// stage 8 against ln t (ln 1e-6 at t <= 0). The curves (codes 10-14) take forward differences,
// or with fit.exact their analytic derivatives (curveDerivatives).
void hess(LsFit& fit, std::span<const double> times, std::span<const double> values, int np,
          std::span<const double> p, std::span<double> w, std::span<double> h, std::span<double> grad,
          double& s, int mode);

// The value of the curve of a fit (codes 10-14) at t and its analytic derivatives d (np values).
double curveDerivatives(const Choice& ch, int np, std::span<const double> p, double t, std::span<double> d);

// The final-point test of a least-squares fit of a curve at p: the criterion RSS/(2·s²),
// s² = RSS/(n - np), with the analytic derivatives of the curve (the information D'D/s²).
engines::FinalPointVerdict lsFinalPoint(const LsFit& fit, std::span<const double> times,
                                        std::span<const double> values, int np, std::span<const double> p);
// lsSettle: from a point that passed its test, the finishing steps (Gauss-Newton steps of the
// curve's analytic derivatives, line-searched) to the minimum; p and rss := the point reached,
// the test there (failed where the steps did not settle).
engines::FinalPointVerdict lsSettle(const LsFit& fit, std::span<const double> times, std::span<const double> values,
                                    int np, std::span<double> p, double& rss);

// nl_optim: bounded Gauss-Newton iterations from p until the scaled gradient is below 1e-4 or
// 200 iterations have run; rss := the residual sum of squares at the returned p, iter := the
// iterations begun. A fit of a curve (codes 10-14) is then tested (lsFinalPoint), settled where
// it passes (lsSettle), and goes on to the limit where the test rejects its point; fit.verdict
// holds the last test. A fit that ends held on a side of the box around its start where the
// criterion still falls outward (a bound the model does not have) goes on in a box twice as wide
// around the point reached.
void nl_optim(State& st, LsFit& fit, std::span<const double> times, std::span<const double> values, int np,
              std::span<double> p, double& rss, int& iter);

// regr_pars: one stage (code) of the fit of a unit's nt points; b in/out: the curve
// parameters; s := the sign found by the start stages 1-3 (unchanged by the others). False,
// with b unchanged, when the points give no finite start values or no finite fit.
bool regr_pars(State& st, LsFit& fit, int np, int nt, std::span<const double> times,
               std::span<const double> values, int code, int codeSecond, std::span<double> b, double ymax,
               double ymin, int& s, double& rss);

// sort2: heap sort of keys into ascending order, companions moved along (not stable).
void sort2(int n, std::span<double> keys, std::span<double> companions);

}  // namespace nivostat
