// The minimisers of the estimation phase: a steepest-descent stage (stede) and the main
// variable-metric stage (flepow), sharing one line search (search, with the step rule point)
// and one convergence test (lav). The fit function comes through an Objective, so that the
// rules can be exercised on functions other than a model's.
#pragma once

#include <span>
#include <vector>

#include "state.h"

namespace korvel {

// One point of a line search: abscissa, slope along the search line, function value.
struct Triple {
  double x = 0.0;
  double slope = 0.0;
  double f = 0.0;
};

// The function being minimised.
class Objective {
public:
  virtual ~Objective() = default;
  // f and its gradient g at x. status: 0 valid; 1 the function is undefined at x.
  virtual void evaluate(std::span<const double> x, double& f, std::span<double> g,
                        int& status) = 0;
  // flinfo: e := the metric (packed, order n) at the point last evaluated.
  virtual void flinfo(std::span<double> e, int console) = 0;
  // false when the last metric is not the inverse information matrix (it could not be
  // formed or inverted, and the metric fell back to the identity)
  virtual bool informative() const { return true; }
  // true when renew can give the inverse information at the point last evaluated
  virtual bool renewable() const { return false; }
  // renew: e := the inverse information at the point last evaluated; true when e was
  // renewed. On false e is as before.
  virtual bool renew(std::span<double> e, int console) {
    (void)e;
    (void)console;
    return false;
  }
  // newton: e := the inverse Hessian of f at x, the point last evaluated, for an objective
  // whose information is not its Hessian; metric is the metric in use (it sets the scale of
  // the differences). True when e was formed; on false e is as before. The point last
  // evaluated is x again on return.
  virtual bool newton(std::span<const double> x, std::span<const double> metric, std::span<double> e) {
    (void)x;
    (void)metric;
    (void)e;
    return false;
  }
  // secondOrder: a stage of the objective's own from x, with its value f and gradient g, where
  // the steps of the variable metric would stay short; at most budget iterations. Returns the
  // iterations taken (0: the stage does not apply here); x, f and g are then those of the
  // point reached, the point last evaluated; settled: the stage's own criterion holds there
  // (the point is then to be tested).
  virtual int secondOrder(std::span<double> x, double& f, std::span<double> g, int budget, bool& settled) {
    (void)x;
    (void)f;
    (void)g;
    (void)budget;
    settled = false;
    return 0;
  }
  // adchk: 1 when the admissibility test fails (status is then 6), else 0.
  virtual int adchk(int& status) {
    (void)status;
    return 0;
  }
  // bounds: the parameters kept in an interval, at x (value f, gradient g). One that the step of
  // the information, in the parameters' own units, would take across a bound is put on that
  // bound, and one held there (held[k] = 1) is released, by that step into the interval, where
  // the step points there; the other free parameters take their step as well (halved while f
  // does not fall). True when x moved: x, f and g are then those of the new point, the point
  // last evaluated (the metric is to be formed again there). The held parameters take no step
  // of the metric.
  virtual bool bounds(std::span<double> x, double& f, std::span<double> g, std::vector<char>& held) {
    (void)x;
    (void)f;
    (void)g;
    (void)held;
    return false;
  }
  // stationary: false when the test of the final point finds x, where the stopping test
  // holds, short of the minimum (the iterations then go on); the point last evaluated is as
  // before on return.
  virtual bool stationary(std::span<const double> x) {
    (void)x;
    return true;
  }
};

// The vectors of the minimisation (slots X, Y, G, H, D, E of the work array). x holds at
// least n + 1 values (the held-parameter index may point one past the parameters).
struct MinVectors {
  std::span<double> x, y, g, h, d, e;
};

// lav: 1 when n <= 0 or |g_i| <= eps max(1, |x_i|) for every i, else 0.
int lav(int n, std::span<const double> g, std::span<const double> x, double eps);

// settled: the stopping test of the main stage. d is the step E g that the metric e (packed,
// order n) proposes at x. Every |d_i| must be at most EP times the larger of
//   min(sqrt(E_ii / NOBS), 10^(4 - ND))  and  1.0E-7 |x_i|:
// the first term is the parameter's standard error (E is the inverse information of the fit
// function) and a unit of its printed digits, so the test does not depend on the units of
// the data; the second is the rounding floor of a large value. A metric that is not the
// inverse information (informative false) says nothing of standard errors: the gradient test
// lav (g, x, EP) decides then.
bool settled(const State& st, int n, std::span<const double> x, std::span<const double> g,
             std::span<const double> d, std::span<const double> e, bool informative);

// point: step rule of the line search.
//   a, b, c, dp <-->  the start of the search, the last two points, the bracketing point
//   t           <-->  the last trial; its abscissa receives the next trial abscissa
//   state       <-->  0 searching, 1 minimum bracketed, 2 accepted
//   fsp         <-->  ratios; the step is kept in fsp.step when accepted
void point(Triple& a, Triple& b, Triple& c, Triple& dp, Triple& t, int& state, Fsp& fsp);

// search: line search from x along -d.
//   f0      -->  function value at x
//   f      <--   value at the accepted point (y, with its gradient in h)
//   status <--   0 accepted; 1/2 no lower point found (1 undefined at the last trial);
//                3 not a descent direction; 4 the search ended on its best trial point and
//                x has moved there; 5 time limit
//   reinfo  -->  1: recompute the metric when ending on the best trial point
void search(State& st, Objective& obj, int n, MinVectors& v, double f0, double& f, int& status,
            int reinfo, int console);

// stede: steepest descent until two weak steps in a row, convergence or a failed search.
//   f       <--  function value at x
//   noprint -->  1: no technical output
void stede(State& st, Objective& obj, int n, MinVectors& v, double& f, int noprint,
           int& status);

// flepow: the variable-metric main stage.
//   console -->  1: console progress lines and the admissibility test
// With the fixed metric (IM=2), once the step is within a standard error of every parameter
// the metric is renewed at that point (when the objective can) and from then on updated
// after each accepted step: near the minimum the steps are those of a quasi-Newton method
// that starts from the information there, and reach the stopping test in a few iterations.
// A step that settles under the updated metric is checked with the information renewed at
// that point. A point where the stopping test holds but that obj.stationary rejects is not
// the end: the iterations go on, to the limit.
void flepow(State& st, Objective& obj, int n, MinVectors& v, double& f, int noprint,
            int& status, int console);

// dfpUpdate: the Davidon-Fletcher-Powell update of the packed metric e (order n) for the
// step s and the gradient change gamma: e += s s'/(gamma's) - v v'/(gamma'v), v = e gamma
// (left in work). Skipped (false returned, e unchanged) when a curvature term is not
// clearly positive, so that the metric never turns indefinite or NaN.
bool dfpUpdate(int n, std::span<const double> s, std::span<const double> gamma,
               std::span<double> e, std::span<double> work);

// The default iteration limit of the main stage for n parameters: 10 n, at least 25.
int iterationLimit(int it, int n);

}  // namespace korvel
