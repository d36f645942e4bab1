// The rules of the minimisers: convergence test, step rule, line search, steepest descent,
// the variable-metric stage and its update, on functions whose minima are known in closed
// form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "estimation/minimiser.h"
#include "shared/kernels.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {
namespace {

// A function given by a lambda; counts its evaluations and metric requests.
class Fn : public Objective {
public:
  using Eval = std::function<void(std::span<const double>, double&, std::span<double>, int&)>;
  Fn(int n, Eval e) : n_(n), eval_(std::move(e)) {}
  void evaluate(std::span<const double> x, double& f, std::span<double> g, int& status) override {
    ++evaluations;
    status = 0;
    eval_(x, f, g, status);
  }
  void flinfo(std::span<double> e, int) override {
    ++metrics;
    for (int i = 1; i <= n_; ++i)
      for (int j = 1; j <= i; ++j) e[engines::isx(i, j) - 1] = i == j ? metricDiagonal : 0.0;
  }
  int adchk(int& status) override {
    ++admissibility;
    if (!admissible) status = 6;
    return admissible ? 0 : 1;
  }
  int evaluations = 0, metrics = 0, admissibility = 0;
  bool admissible = true;
  double metricDiagonal = 1.0;

private:
  int n_;
  Eval eval_;
};

// Storage of the minimisation vectors for n parameters.
struct Vectors {
  explicit Vectors(int n)
      : x(n + 1), y(n + 1), g(n + 1), h(n + 1), d(n + 1), e(n * (n + 1) / 2) {}
  MinVectors spans() { return {x, y, g, h, d, e}; }
  std::vector<double> x, y, g, h, d, e;
};

void setDefaults(State& st) {
  st.conv.w(5) = -1;  // IT automatic
  st.conv.w(6) = 50;  // AD
  st.conv.w(7) = 20;  // MT
  st.outp.w(7) = 2;   // IM
  st.xtime.start = 0.0f;
  st.xtime.limit = 172800.0f;
}

// f = a/2 (x - c)^2 in one dimension
Fn::Eval parabola(double a, double c) {
  return [a, c](std::span<const double> x, double& f, std::span<double> g, int&) {
    f = 0.5 * a * (x[0] - c) * (x[0] - c);
    g[0] = a * (x[0] - c);
  };
}

TEST(Lav, ToleranceScalesWithLargeParameters) {
  struct Case {
    double x, g;
    int want;
  } cases[] = {
      {0.3, 1.0e-6, 1}, {0.3, 1.1e-6, 0}, {300.0, 3.0e-4, 1}, {300.0, 3.1e-4, 0},
      {-300.0, -3.0e-4, 1}, {0.0, std::nan(""), 0},
  };
  for (const auto& c : cases) {
    const double x[] = {c.x}, g[] = {c.g};
    EXPECT_EQ(lav(1, g, x, 1.0e-6), c.want) << c.x << " " << c.g;
  }
  EXPECT_EQ(lav(0, {}, {}, 1.0e-6), 1);
}

// The stopping test of the main stage: the proposed step E g against the standard error
// sqrt(E_ii / NOBS) and a unit of the printed digits, whatever the units of the parameter.
TEST(Settled, StepAgainstStandardErrorAndPrintedDigits) {
  State st;
  st.conv.ep = 1.0e-6;
  st.dim.slot(slot::NOBS) = 100;
  st.dim.slot(slot::ND) = 3;
  struct Case {
    double x, d, e;
    bool want;
  } cases[] = {
      // E 4 with 100 cases: standard error 0.2, tolerance 2.0E-7
      {0.5, 1.9e-7, 4.0, true},
      {0.5, 2.1e-7, 4.0, false},
      // the same parameter in units 10 times larger: x, d by 10, E by 100
      {5.0, 1.9e-6, 400.0, true},
      {5.0, 2.1e-6, 400.0, false},
      // a standard error of 2000: the printed digits bind, 10 EP = 1.0E-5
      {6.0e5, 0.9e-5, 4.0e8, true},
      {6.0e5, 1.1e-5, 4.0e8, false},
      // rounding floor, 1.0E-13 of the value
      {1.0e9, 9.0e-5, 1.0e20, true},
      {0.5, std::nan(""), 4.0, false},
  };
  for (const auto& c : cases) {
    const double x[] = {c.x}, d[] = {c.d}, e[] = {c.e}, g[] = {1.0};
    EXPECT_EQ(settled(st, 1, x, g, d, e, true), c.want) << c.x << " " << c.d << " " << c.e;
  }
  // a fallback metric: the gradient test decides
  const double x[] = {0.3}, d[] = {1.0}, e[] = {1.0}, small[] = {1.0e-6}, large[] = {1.1e-6};
  EXPECT_TRUE(settled(st, 1, x, small, d, e, false));
  EXPECT_FALSE(settled(st, 1, x, large, d, e, false));
}

TEST(Point, StepRules) {
  Fsp fsp;
  const Triple a{0.0, -10.0, 2.0};
  struct Case {
    const char* what;
    Triple t;
    int stateIn, stateOut;
    double next;
  } cases[] = {
      // exactly 0.5 % higher is not too long: still descending, the step doubles
      {"rise of 0.5%", {1.0, -5.0, 2.0 * 1.005}, 0, 0, 2.0},
      {"too long", {1.0, -5.0, 2.1}, 0, 0, 0.75},
      {"small slope accepted", {1.0, -0.9, 1.0}, 0, 2, 1.0},
      // bracketed: secant on the slopes between c = a and t
      {"bracketed", {1.0, 10.0, 1.5}, 0, 1, 0.5},
  };
  for (const auto& c : cases) {
    Triple aa = a, b = a, cc = a, dp = a, t = c.t;
    int state = c.stateIn;
    point(aa, b, cc, dp, t, state, fsp);
    EXPECT_EQ(state, c.stateOut) << c.what;
    EXPECT_DOUBLE_EQ(t.x, c.next) << c.what;
  }
  EXPECT_DOUBLE_EQ(fsp.step, 1.0);  // the accepted abscissa
}

TEST(Point, DescentAfterBracketInterpolatesTowardsTheBracket) {
  Fsp fsp;
  Triple a{0.0, -4.0, 1.0}, b = a, c = a, dp{2.0, 4.0, 1.0}, t{1.0, -2.0, 0.5};
  int state = 1;
  point(a, b, c, dp, t, state, fsp);
  // c becomes (1, -2); the secant between slopes -2 at 1 and 4 at 2 vanishes at 4/3
  EXPECT_EQ(state, 1);
  EXPECT_DOUBLE_EQ(c.x, 1.0);
  EXPECT_NEAR(t.x, 4.0 / 3.0, 1e-15);
}

TEST(Search, BracketsAndAcceptsTheMinimumOfAParabola) {
  State st;
  setDefaults(st);
  Fn fn(1, parabola(4.0, 0.0));
  Vectors v(1);
  v.x[0] = 1.0;
  double f0 = 0.0;
  int status = 0;
  fn.evaluate(v.x, f0, v.g, status);
  v.d[0] = v.g[0];
  auto s = v.spans();
  double f = 0.0;
  search(st, fn, 1, s, f0, f, status, 0, 0);
  // alpha 1 overshoots to -3 (slope +48); the secant gives 0.25, the exact minimum
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(v.y[0], 0.0, 1e-15);
  EXPECT_NEAR(f, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(st.fsp.step, 0.25);
  EXPECT_EQ(fn.evaluations, 3);
}

TEST(Search, RefusesAnAscentDirection) {
  State st;
  setDefaults(st);
  Fn fn(1, parabola(1.0, 0.0));
  Vectors v(1);
  v.x[0] = 1.0;
  v.g[0] = 1.0;
  v.d[0] = -1.0;
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  search(st, fn, 1, s, 0.5, f, status, 0, 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(fn.evaluations, 0);
}

TEST(Search, HalvesTheStepWhereTheFunctionIsUndefined) {
  State st;
  setDefaults(st);
  Fn fn(1, [](std::span<const double> x, double& f, std::span<double> g, int& status) {
    if (x[0] < 0.5) {
      status = 1;
      return;
    }
    f = (x[0] - 1.0) * (x[0] - 1.0);
    g[0] = 2.0 * (x[0] - 1.0);
  });
  Vectors v(1);
  v.x[0] = 2.0;
  v.g[0] = 2.0;
  v.d[0] = 2.0;
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  search(st, fn, 1, s, 1.0, f, status, 0, 0);
  // alpha 1 lands at 0 (undefined); half way back, alpha 0.5, is the minimum at 1
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(v.y[0], 1.0);
  EXPECT_EQ(fn.evaluations, 2);
}

TEST(Search, EndsOnTheBestPointWhenTheTriesRunOut) {
  State st;
  setDefaults(st);
  st.conv.w(7) = 2;
  st.fsp.tries = 2;
  Fn fn(1, parabola(2.0, 0.0));
  Vectors v(1);
  v.x[0] = 1.0;
  v.g[0] = 2.0;
  v.d[0] = 0.002;  // a short direction: every trial still descends
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  search(st, fn, 1, s, 1.0, f, status, 1, 0);
  EXPECT_EQ(status, 4);
  EXPECT_DOUBLE_EQ(v.x[0], 1.0 - 2.0 * 0.002);  // moved to the best trial, alpha 2
  EXPECT_DOUBLE_EQ(f, (1.0 - 0.004) * (1.0 - 0.004));
  EXPECT_DOUBLE_EQ(st.fsp.step, 2.0);
  EXPECT_EQ(fn.metrics, 1);  // recomputed there
}

TEST(Search, ReportsNoLowerPoint) {
  State st;
  setDefaults(st);
  st.fsp.tries = 3;
  Fn fn(1, [](std::span<const double>, double& f, std::span<double> g, int&) {
    f = 1.0;
    g[0] = 1.0;
  });
  Vectors v(1);
  v.g[0] = 1.0;
  v.d[0] = 1.0;
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  search(st, fn, 1, s, 1.0, f, status, 0, 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(fn.evaluations, 3);
}

TEST(Search, FirstLowerPointWithTheIsOption) {
  State st;
  setDefaults(st);
  st.outp.w(8) = 1;
  st.fsp.step = 0.1;  // ignored: the search starts at 1.0
  Fn fn(1, parabola(1.0, 0.0));
  Vectors v(1);
  v.x[0] = 1.0;
  v.g[0] = 1.0;
  v.d[0] = 0.3;
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  search(st, fn, 1, s, 0.5, f, status, 0, 0);
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(v.y[0], 0.7);
  EXPECT_EQ(fn.evaluations, 1);
}

TEST(Search, StopsAtTheTimeLimit) {
  State st;
  setDefaults(st);
  st.xtime.limit = -1.0f;
  Fn fn(1, parabola(1.0, 0.0));
  Vectors v(1);
  v.x[0] = 1.0;
  v.g[0] = 1.0;
  v.d[0] = 0.1;
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  search(st, fn, 1, s, 0.5, f, status, 0, 0);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(fn.evaluations, 1);
}

TEST(IterationLimit, DefaultsAndGivenValues) {
  EXPECT_EQ(iterationLimit(-1, 2), 25);
  EXPECT_EQ(iterationLimit(-1, 3), 30);
  EXPECT_EQ(iterationLimit(-1, 7), 70);
  EXPECT_EQ(iterationLimit(0, 7), 0);
  EXPECT_EQ(iterationLimit(4, 7), 4);
}

TEST(DfpUpdate, SatisfiesTheSecantCondition) {
  // E starts as the identity; after the update E gamma = s
  std::vector<double> e = {1.0, 0.0, 1.0}, work(2);
  const std::vector<double> s = {0.5, -0.25}, gamma = {1.0, 0.5};
  ASSERT_TRUE(dfpUpdate(2, s, gamma, e, work));
  for (int i = 1; i <= 2; ++i) {
    double v = 0.0;
    for (int j = 1; j <= 2; ++j) v += e[engines::idx(i, j) - 1] * gamma[j - 1];
    EXPECT_NEAR(v, s[i - 1], 1e-14) << i;
  }
}

TEST(DfpUpdate, SkippedWithoutPositiveCurvature) {
  const std::vector<double> identity = {1.0, 0.0, 1.0};
  struct Case {
    const char* what;
    std::vector<double> s, gamma;
  } cases[] = {
      {"no gradient change", {1.0, 1.0}, {0.0, 0.0}},
      {"negative curvature", {1.0, 0.0}, {-1.0, 0.0}},
      {"orthogonal", {1.0, 0.0}, {0.0, 1.0}},
  };
  for (const auto& c : cases) {
    std::vector<double> e = identity, work(2);
    EXPECT_FALSE(dfpUpdate(2, c.s, c.gamma, e, work)) << c.what;
    EXPECT_EQ(e, identity) << c.what;
  }
}

// f = (x1 - 1)^2 + 10 (x2 + 2)^2
Fn::Eval bowl() {
  return [](std::span<const double> x, double& f, std::span<double> g, int&) {
    f = (x[0] - 1.0) * (x[0] - 1.0) + 10.0 * (x[1] + 2.0) * (x[1] + 2.0);
    g[0] = 2.0 * (x[0] - 1.0);
    g[1] = 20.0 * (x[1] + 2.0);
  };
}

// flepow on fn from v.x (console switch as given), after an evaluation there; the status.
int minimiseFrom(State& st, Fn& fn, Vectors& v, int console = 0) {
  double f = 0.0;
  int status = 0;
  fn.evaluate(v.x, f, v.g, status);
  auto s = v.spans();
  flepow(st, fn, 2, s, f, 1, status, console);
  return status;
}

TEST(Flepow, MetricModes) {
  // IM 2 keeps the first metric, 3 recomputes it after every iteration, 1 updates it
  for (int im : {1, 2, 3}) {
    State st;
  setDefaults(st);
    st.outp.w(7) = im;
    Fn fn(2, bowl());
    fn.metricDiagonal = 0.05;
    Vectors v(2);
    EXPECT_EQ(minimiseFrom(st, fn, v), 0) << im;
    EXPECT_NEAR(v.x[0], 1.0, 1e-5) << im;
    EXPECT_NEAR(v.x[1], -2.0, 1e-6) << im;
    const int iterations = st.fsp.iter;
    EXPECT_GT(iterations, 0) << im;
    if (im == 3) {
      EXPECT_GE(fn.metrics, 1 + iterations) << im;
    } else {
      EXPECT_EQ(fn.metrics, 1) << im;
    }
    // the fixed metric stays as flinfo left it; the update changes it
    EXPECT_EQ(v.e[0] == 0.05 && v.e[2] == 0.05, im != 1) << im;
  }
}

// A function whose metric can be renewed: the renewal gives the exact inverse Hessian of
// bowl(), diag(1/2, 1/20).
class Renewing : public Fn {
public:
  Renewing() : Fn(2, bowl()) {}
  bool renewable() const override { return true; }
  bool renew(std::span<double> e, int) override {
    ++renewals;
    e[0] = 0.5;
    e[1] = 0.0;
    e[2] = 0.05;
    return true;
  }
  int renewals = 0;
};

TEST(Flepow, FixedMetricRenewedNearTheMinimum) {
  // the first metric is poor; once the step is within a standard error of each parameter
  // (NOBS 1: sqrt(E_ii)) the metric is renewed there and updated after each step; the step
  // that settles under the updated metric is checked with a renewed one
  int iterations[2] = {0, 0};
  for (const bool renewable : {false, true}) {
    State st;
    setDefaults(st);
    Renewing withRenewal;
    Fn without(2, bowl());
    Fn& fn = renewable ? static_cast<Fn&>(withRenewal) : without;
    fn.metricDiagonal = 0.001;
    Vectors v(2);
    EXPECT_EQ(minimiseFrom(st, fn, v), 0) << renewable;
    // the stopping test is relative to the standard errors the metric gives
    const double tol = renewable ? 1e-8 : 1e-4;
    EXPECT_NEAR(v.x[0], 1.0, tol) << renewable;
    EXPECT_NEAR(v.x[1], -2.0, tol) << renewable;
    EXPECT_EQ(fn.metrics, 1) << renewable;
    // renewed near the minimum, and once more where the updated metric's step settles
    EXPECT_EQ(withRenewal.renewals, renewable ? 2 : 0);
    iterations[renewable ? 1 : 0] = st.fsp.iter;
  }
  EXPECT_LT(iterations[1], iterations[0]);
}

TEST(Flepow, NoIterationsWhenItIsZero) {
  State st;
  setDefaults(st);
  st.conv.w(5) = 0;
  Fn fn(2, bowl());
  Vectors v(2);
  auto s = v.spans();
  double f = 7.0;
  int status = 0;
  flepow(st, fn, 2, s, f, 1, status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fn.evaluations, 0);
  EXPECT_EQ(fn.metrics, 1);
  EXPECT_EQ(f, 7.0);
}

TEST(Flepow, IterationLimitReached) {
  State st;
  setDefaults(st);
  st.conv.w(5) = 2;
  Fn fn(2, bowl());
  fn.metricDiagonal = 0.001;  // a poor metric: no convergence in two iterations
  Vectors v(2);
  EXPECT_EQ(minimiseFrom(st, fn, v), 4);
  EXPECT_EQ(st.fsp.iter, 3);  // one past the limit: the report says "after 2 iterations"
}

TEST(Flepow, AdmissibilityTestAtIterationAd) {
  for (int ad : {1, 50}) {
    State st;
  setDefaults(st);
    st.conv.w(6) = ad;
    Fn fn(2, bowl());
    fn.admissible = false;
    fn.metricDiagonal = 0.05;
    Vectors v(2);
    const int status = minimiseFrom(st, fn, v, 1);
    if (ad == 1) {
      EXPECT_EQ(status, 6);
      EXPECT_EQ(fn.admissibility, 1);
    } else {
      // converged long before iteration 50: never tested
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fn.admissibility, 0);
    }
  }
}

TEST(Flepow, HeldParameterTakesNoStep) {
  State st;
  setDefaults(st);
  st.parfix.w(1) = 2;
  Fn fn(2, bowl());
  fn.metricDiagonal = 0.05;
  Vectors v(2);
  double f = 0.0;
  int status = 0;
  fn.evaluate(v.x, f, v.g, status);
  auto s = v.spans();
  st.conv.w(5) = 5;
  flepow(st, fn, 2, s, f, 1, status, 0);
  EXPECT_EQ(v.x[1], 0.0);
  EXPECT_NEAR(v.x[0], 1.0, 1e-5);
}

TEST(Stede, ConvergesOnAWellScaledFunction) {
  State st;
  setDefaults(st);
  Fn fn(1, parabola(1.0, 3.0));
  Vectors v(1);
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  stede(st, fn, 1, s, f, 1, status);
  // along the gradient the unit step reaches the minimum
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(v.x[0], 3.0);
  EXPECT_DOUBLE_EQ(f, 0.0);
}

TEST(Stede, HandsOverAfterTwoWeakSteps) {
  State st;
  setDefaults(st);
  // f = x1^2 + 100 x2^2 from (100, 1): each steepest-descent step gains about 4 %
  Fn fn(2, [](std::span<const double> x, double& f, std::span<double> g, int&) {
    f = x[0] * x[0] + 100.0 * x[1] * x[1];
    g[0] = 2.0 * x[0];
    g[1] = 200.0 * x[1];
  });
  Vectors v(2);
  v.x[0] = 100.0;
  v.x[1] = 1.0;
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  stede(st, fn, 2, s, f, 1, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(st.fsp.iter, 3);  // two weak steps, then the hand-over
  EXPECT_LT(f, 20000.0);
}

TEST(Stede, NothingWhenItIsZero) {
  State st;
  setDefaults(st);
  st.conv.w(5) = 0;
  Fn fn(1, parabola(1.0, 3.0));
  Vectors v(1);
  auto s = v.spans();
  double f = 0.0;
  int status = 0;
  stede(st, fn, 1, s, f, 1, status);
  EXPECT_EQ(fn.evaluations, 0);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace korvel
