// Finishing steps from a point that passed its test, against closed-form optima.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/settle.h"

namespace {

// Normal sample: log-likelihood in (mu, v); the maximum is the mean and the mean square about it.
struct NormalFit {
  std::vector<double> y{2.1, 3.4, 1.9, 5.6, 4.4, 3.3, 2.8, 4.9};
  double mu = 0.0, v = 1.0;
  bool hold_mu = false;
  bool expected_information = false;
  double information_factor = 1.0;  // an information this many times the Hessian

  double loglik(double m, double var) const {
    double s = 0.0;
    for (double x : y) s += (x - m) * (x - m);
    return -0.5 * static_cast<double>(y.size()) * std::log(var) - 0.5 * s / var;
  }
  engines::SettleFit fit() {
    engines::SettleFit f;
    f.point = [this](engines::FinalPoint& p, double& objective, std::string&) {
      const double n = static_cast<double>(y.size());
      double s1 = 0.0, s2 = 0.0;
      for (double x : y) {
        s1 += x - mu;
        s2 += (x - mu) * (x - mu);
      }
      p.names = {"mu", "v"};
      p.values = {mu, v};
      p.gradient = {s1 / v, -0.5 * n / v + 0.5 * s2 / (v * v)};
      if (expected_information)
        p.information = {n / v, 0.0, 0.0, 0.5 * n / (v * v)};
      else
        p.information = {n / v, s1 / (v * v), s1 / (v * v), -0.5 * n / (v * v) + s2 / (v * v * v)};
      for (double& x : p.information) x *= information_factor;
      p.bounds = {hold_mu ? engines::FinalPointBound::fixed : engines::FinalPointBound::none, engines::FinalPointBound::none};
      objective = loglik(mu, v);
      return true;
    };
    f.move = [this](const std::vector<double>& values, double& objective) {
      if (!(values[1] > 0.0)) return false;
      mu = values[0];
      v = values[1];
      objective = loglik(mu, v);
      return true;
    };
    return f;
  }
  double mean() const {
    double s = 0.0;
    for (double x : y) s += x;
    return s / static_cast<double>(y.size());
  }
  double variance_about(double m) const {
    double s = 0.0;
    for (double x : y) s += (x - m) * (x - m);
    return s / static_cast<double>(y.size());
  }
};

TEST(Settle, ReachesTheClosedFormMaximumByNewtonAndByScoring) {
  for (bool scoring : {false, true}) {
    for (double offset : {1e-3, 0.3, -0.5}) {
      NormalFit n;
      n.expected_information = scoring;
      n.mu = n.mean() + offset;
      n.v = n.variance_about(n.mean()) * (1.0 + offset);
      const engines::SettleResult r = engines::settle(n.fit());
      EXPECT_TRUE(r.settled) << r.reason;
      EXPECT_LE(r.largest_step_se, 1e-6);
      // within 1e-8 standard errors (sd/sqrt(n) and v sqrt(2/n))
      const double v = n.variance_about(n.mean()), size = static_cast<double>(n.y.size());
      EXPECT_NEAR(n.mu, n.mean(), 1e-8 * std::sqrt(v / size));
      EXPECT_NEAR(n.v, v, 1e-8 * v * std::sqrt(2.0 / size));
    }
  }
}

TEST(Settle, HeldInformationAndAGivenStartReachTheMaximumWithFewerPoints) {
  for (double offset : {1e-4, 0.05, 0.3}) {
    NormalFit n;
    n.mu = n.mean() + offset;
    n.v = n.variance_about(n.mean()) * (1.0 + offset);
    engines::SettleFit f = n.fit();
    engines::FinalPoint start;
    double start_objective = 0.0;
    std::string why;
    ASSERT_TRUE(f.point(start, start_objective, why));
    f.start = &start;
    f.start_objective = start_objective;
    f.gradient = [&n](std::vector<double>& g, std::string&) {
      engines::FinalPoint p;
      double objective = 0.0;
      std::string w;
      n.fit().point(p, objective, w);
      g = p.gradient;
      return true;
    };
    const engines::SettleResult r = engines::settle(f);
    EXPECT_TRUE(r.settled) << r.reason;
    const double v = n.variance_about(n.mean()), size = static_cast<double>(n.y.size());
    // steps of a held information shrink at least by half, so what is left after the last one
    // is at most its length: 1e-6 standard errors
    EXPECT_NEAR(n.mu, n.mean(), 1e-6 * std::sqrt(v / size)) << offset;
    EXPECT_NEAR(n.v, v, 1e-6 * v * std::sqrt(2.0 / size)) << offset;
    EXPECT_GT(r.gradients, 0) << offset;
    // the near start needs no point of its own; the far one renews the information at most a few times
    EXPECT_LE(r.points, offset < 1e-3 ? 0 : 3) << offset;
    EXPECT_LT(r.points, r.steps) << offset;
  }
}

TEST(Settle, AHeldParameterStaysWhereItIs) {
  NormalFit n;
  n.hold_mu = true;
  n.mu = 3.0;
  n.v = 2.0;
  const engines::SettleResult r = engines::settle(n.fit());
  EXPECT_TRUE(r.settled) << r.reason;
  EXPECT_EQ(n.mu, 3.0);
  EXPECT_NEAR(n.v, n.variance_about(3.0), 1e-8 * n.v);
}

TEST(Settle, AStepOutsideTheSpaceIsHalvedAndAMinimisedObjectiveFalls) {
  // minimise f(a) = a - log(a) (minimum at 1); from a = 3 the Newton step (to -3) leaves the space
  double a = 3.0;
  engines::SettleFit f;
  f.point = [&](engines::FinalPoint& p, double& objective, std::string&) {
    p.names = {"a"};
    p.values = {a};
    p.gradient = {1.0 - 1.0 / a};
    p.information = {1.0 / (a * a)};
    p.minimised = true;
    objective = a - std::log(a);
    return true;
  };
  f.move = [&](const std::vector<double>& v, double& objective) {
    if (!(v[0] > 0.0)) return false;
    a = v[0];
    objective = a - std::log(a);
    return true;
  };
  const engines::SettleResult r = engines::settle(f);
  EXPECT_TRUE(r.settled) << r.reason;
  EXPECT_NEAR(a, 1.0, 1e-8);
  EXPECT_GT(r.steps, 1);
}

TEST(Settle, SaysWhyWhereNoStepImproves) {
  // a gradient that points the wrong way: every trial worsens the objective
  double a = 0.0;
  engines::SettleFit f;
  f.point = [&](engines::FinalPoint& p, double& objective, std::string&) {
    p.names = {"a"};
    p.values = {a};
    p.gradient = {1.0};
    p.information = {1.0};
    objective = -a;
    return true;
  };
  f.move = [&](const std::vector<double>& v, double& objective) {
    a = v[0];
    objective = -a;
    return true;
  };
  const engines::SettleResult r = engines::settle(f);
  EXPECT_FALSE(r.settled);
  EXPECT_EQ(a, 0.0);
  EXPECT_NE(r.reason.find("no step"), std::string::npos);
}

}  // namespace

namespace {

// An information three times the Hessian shrinks each step by 2/3 only: beyond max_step_se the
// finishing steps take the Hessian (by differences of the gradient) and go on to finish_step_se.
TEST(Settle, FinishingStepsGoOnToTheirCriterionWithTheHessian) {
  for (double finish : {0.0, 1.0e-12}) {
    NormalFit n;
    n.information_factor = 3.0;
    n.mu = n.mean() + 0.01;
    n.v = n.variance_about(n.mean()) * 1.01;
    engines::SettleCriteria c;
    c.finish_step_se = finish;
    const engines::SettleResult r = engines::settle(n.fit(), c);
    EXPECT_TRUE(r.settled) << r.reason;
    const double v = n.variance_about(n.mean()), size = static_cast<double>(n.y.size());
    const double se_mu = std::sqrt(v / size), se_v = v * std::sqrt(2.0 / size);
    // (the steps of the information alone stop within 1e-6 standard errors of the maximum)
    const double within = finish > 0.0 ? 1.0e-11 : 1.0e-5;
    EXPECT_NEAR(n.mu, n.mean(), within * se_mu) << finish;
    EXPECT_NEAR(n.v, v, within * se_v) << finish;
    if (finish == 0.0) {
      EXPECT_GT(std::fabs(n.v - v), 1.0e-11 * se_v);
    }
  }
}

}  // namespace
