// The final-point test on points of closed-form objectives: quadratics, whose Newton step
// and standard errors are exact, and a normal log-likelihood, at and off their maxima, on
// and off a bound, in any units.
#include "shared/final_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using engines::FinalPoint;
using engines::FinalPointBound;
using engines::FinalPointPart;
using engines::test_final_point;

// f(x) = -(x - m)'A(x - m)/2 at x: gradient -A(x - m), information A.
FinalPoint quadratic(std::vector<std::string> names, std::vector<double> a, std::vector<double> m,
                     std::vector<double> x) {
  FinalPoint p;
  const std::size_t n = names.size();
  p.names = std::move(names);
  p.values = x;
  p.gradient.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) p.gradient[i] -= a[i * n + j] * (x[j] - m[j]);
  p.information = std::move(a);
  p.printed_digit = 1e-3;
  return p;
}

// The normal log-likelihood of a sample with n cases, sum s and sum of squares ss, at
// (mu, sigma2): the gradient and the expected information of (mu, sigma2).
FinalPoint normal(double n, double s, double ss, double mu, double sigma2) {
  FinalPoint p;
  p.names = {"mu", "sigma2"};
  p.values = {mu, sigma2};
  const double dev = ss - 2.0 * mu * s + n * mu * mu;  // sum of (y - mu)^2
  p.gradient = {(s - n * mu) / sigma2, -n / (2.0 * sigma2) + dev / (2.0 * sigma2 * sigma2)};
  p.information = {n / sigma2, 0.0, 0.0, n / (2.0 * sigma2 * sigma2)};
  p.printed_digit = 1e-3;
  return p;
}

// The sample 1..10 in units of c: n 10, mean 5.5c, maximum-likelihood variance 8.25c^2.
FinalPoint sample(double c, double mu_off_se, double sigma2_factor) {
  const double n = 10.0, s = 55.0 * c, ss = 385.0 * c * c;
  const double mu = s / n, v = ss / n - mu * mu;
  return normal(n, s, ss, mu + mu_off_se * std::sqrt(v / n), v * sigma2_factor);
}

struct Row {
  const char* what;
  FinalPoint point;
  FinalPointPart failed;
  int parameter;
  bool boundary_maximum;
  const char* reason;  // a part of the reason ("" for a pass)
};

FinalPoint with_bounds(FinalPoint p, std::vector<FinalPointBound> b) {
  p.bounds = std::move(b);
  return p;
}

FinalPoint with_matrix(FinalPoint p, std::string name, int order, std::vector<double> values) {
  p.psd.push_back({std::move(name), order, std::move(values)});
  return p;
}

FinalPoint minimised(FinalPoint p) {
  for (double& g : p.gradient) g = -g;
  p.minimised = true;
  return p;
}

FinalPoint with_ses(FinalPoint p, std::vector<double> se) {
  p.standard_errors = std::move(se);
  return p;
}

FinalPoint with_gradient(FinalPoint p, std::vector<double> g) {
  p.gradient = std::move(g);
  return p;
}

FinalPoint with_digit(FinalPoint p, double digit) {
  p.printed_digit = digit;
  return p;
}

const std::vector<double> kA = {4.0, 1.2, 1.2, 1.0};  // correlation 0.6; SEs 0.625, 1.25
const std::vector<double> kCorr9 = {1.0, 0.9, 0.9, 1.0};
constexpr auto none = FinalPointBound::none;
constexpr auto lower = FinalPointBound::lower;
constexpr auto upper = FinalPointBound::upper;

std::vector<Row> rows() {
  const double se1 = 0.625, se2 = 1.25;  // sqrt of the diagonal of inverse(kA) = {1/2.56, 4/2.56}
  std::vector<Row> r;
  r.push_back({"quadratic at its maximum", quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0}),
               FinalPointPart::none, -1, false, ""});
  r.push_back({"quadratic 0.0005 SE short", quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0 - 0.0005 * se2}),
               FinalPointPart::none, -1, false, ""});
  r.push_back({"quadratic 0.002 SE short", quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0 - 0.002 * se1, 2.0}),
               FinalPointPart::stationary, 0, false, "the step of a is 0.002 standard errors"});
  r.push_back({"minimised quadratic at its minimum", minimised(quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0})),
               FinalPointPart::none, -1, false, ""});
  r.push_back({"minimised quadratic 0.01 SE off",
               minimised(quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0 + 0.01 * se2})), FinalPointPart::stationary, 1,
               false, "the step of b is 0.01 standard errors"});
  // 0.0009 SE: the step is allowed, but it would still raise the objective by
  // 0.0009^2/2 = 4.05e-7, 0.04 of a printed digit of 1e-5
  r.push_back({"rise above a hundredth of the printed digit",
               with_digit(quadratic({"a"}, {1.0}, {0.0}, {0.0009}), 1e-5), FinalPointPart::stationary, -1, false,
               "0.0405 of its last printed digit"});
  r.push_back({"rise below a hundredth of the printed digit",
               with_digit(quadratic({"a"}, {1.0}, {0.0}, {0.0009}), 1e-4), FinalPointPart::none, -1, false, ""});
  r.push_back({"normal likelihood at its maximum", sample(1.0, 0.0, 1.0), FinalPointPart::none, -1, false, ""});
  r.push_back({"normal likelihood, variance 1% off", sample(1.0, 0.0, 1.01), FinalPointPart::stationary, 1, false,
               "the step of sigma2"});
  r.push_back({"normal likelihood, mean 0.01 SE off", sample(1.0, 0.01, 1.0), FinalPointPart::stationary, 0, false,
               "the step of mu is 0.01 standard errors"});
  // admissible
  r.push_back({"Tau with a negative eigenvalue",
               with_matrix(quadratic({"a"}, {1.0}, {0.0}, {0.0}), "TAU", 2, {1.0, 2.0, 2.0, 1.0}),
               FinalPointPart::admissible, -1, false, "TAU is not positive semi-definite: its smallest eigenvalue is -1"});
  r.push_back({"negative variance", with_matrix(quadratic({"a"}, {1.0}, {0.0}, {0.0}), "THETA-EPS 3", 1, {-1e-6}),
               FinalPointPart::admissible, -1, false, "its smallest eigenvalue is -1E-06"});
  r.push_back({"singular covariance matrix",
               with_matrix(quadratic({"a"}, {1.0}, {0.0}, {0.0}), "PHI", 2, {1e6, 1e6, 1e6, 1e6}),
               FinalPointPart::none, -1, false, ""});
  r.push_back({"value not a number", quadratic({"a"}, {1.0}, {NAN}, {NAN}), FinalPointPart::admissible, 0, false,
               "the value of a is not a number"});
  // a variance v >= 0 held at 0 and a free x; unconstrained maximum at v = -0.5 (outside)
  // or +0.5 (inside); x is at its best given v = 0: x = m_x + 0.9 m_v
  r.push_back({"boundary maximum",
               with_bounds(quadratic({"x", "v"}, kCorr9, {1.0, -0.5}, {1.0 - 0.45, 0.0}), {none, lower}),
               FinalPointPart::none, -1, true, ""});
  r.push_back({"boundary, objective rises inward",
               with_bounds(quadratic({"x", "v"}, kCorr9, {1.0, 0.5}, {1.0 + 0.45, 0.0}), {none, lower}),
               FinalPointPart::admissible, 1, false, "the objective rises from the bound of v into the parameter space"});
  // a correlation held at +1: the space lies below
  r.push_back({"upper bound maximum", with_bounds(quadratic({"r"}, {50.0}, {1.2}, {1.0}), {upper}),
               FinalPointPart::none, -1, true, ""});
  r.push_back({"upper bound, objective rises inward", with_bounds(quadratic({"r"}, {50.0}, {0.8}, {1.0}), {upper}),
               FinalPointPart::admissible, 0, false, "the bound of r"});
  // the free x is not at its best given v = 0 (too large by 3) and the raw slope for v points
  // outward (-2.32); after x is optimised it points inward (0.19 m_v = 0.38)
  r.push_back({"boundary, free parameter off its best",
               with_bounds(quadratic({"x", "v"}, kCorr9, {1.0, 2.0}, {1.0 + 1.8 + 3.0, 0.0}), {none, lower}),
               FinalPointPart::admissible, 1, false, "the bound of v"});
  // v held, moving with x alone (the information singular in v's direction once x is free)
  // and the objective rising from v's bound: no step in standard errors can be given
  r.push_back({"boundary, no curvature in the held direction",
               with_gradient(with_bounds(quadratic({"x", "v"}, {1.0, 1.0, 1.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}),
                                         {none, lower}),
                             {0.0, 1.0}),
               FinalPointPart::admissible, 1, false,
               "the objective rises from the bound of v into the parameter space (the information is singular in "
               "its direction: it has no standard error)"});
  // a covariance held with its variance at 0 is not tested for its slope
  r.push_back({"fixed covariance",
               with_bounds(quadratic({"x", "c"}, kCorr9, {1.0, 0.5}, {1.0 + 0.45, 0.0}), {none, FinalPointBound::fixed}),
               FinalPointPart::none, -1, true, ""});
  // estimable
  r.push_back({"information singular", quadratic({"a", "b"}, {1.0, 1.0, 1.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}),
               FinalPointPart::estimable, 1, false, "the second derivatives do not identify b"});
  r.push_back({"information zero for one parameter",
               quadratic({"a", "b", "c"}, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}),
               FinalPointPart::estimable, 2, false, "do not identify c"});
  r.push_back({"ill-conditioned, positive definite (condition 2e4)",
               quadratic({"a", "b"}, {1.0, 0.9999, 0.9999, 1.0}, {0.0, 0.0}, {0.0, 0.0}), FinalPointPart::none, -1,
               false, ""});
  // covariances of data of condition 3e5 have an information of condition near 1e11: identified;
  // a pivot of 1e-12 is not
  r.push_back({"information of condition 1e11",
               quadratic({"a", "b"}, {1.0, std::sqrt(1.0 - 1e-10), std::sqrt(1.0 - 1e-10), 1.0}, {0.0, 0.0}, {0.0, 0.0}),
               FinalPointPart::none, -1, false, ""});
  r.push_back({"pivot 1e-12",
               quadratic({"a", "b"}, {1.0, std::sqrt(1.0 - 1e-12), std::sqrt(1.0 - 1e-12), 1.0}, {0.0, 0.0}, {0.0, 0.0}),
               FinalPointPart::estimable, 1, false, "do not identify b"});
  r.push_back({"printed standard error 0", with_ses(quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0}), {0.625, 0.0}),
               FinalPointPart::estimable, 1, false, "the standard error of b is 0"});
  r.push_back({"printed standard errors positive",
               with_ses(quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0}), {0.625, 1.25}), FinalPointPart::none, -1,
               false, ""});
  return r;
}

TEST(FinalPoint, TableOfPoints) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    const auto v = test_final_point(row.point);
    EXPECT_EQ(v.failed, row.failed) << v.reason;
    EXPECT_EQ(v.parameter, row.parameter);
    EXPECT_EQ(v.boundary_maximum, row.boundary_maximum);
    EXPECT_NE(v.reason.find(row.reason), std::string::npos) << v.reason;
    EXPECT_EQ(v.passed(), row.reason[0] == '\0');
    EXPECT_EQ(engines::final_point_message(v).empty(), v.passed());
  }
}

// The standard errors are the square roots of the diagonal of the inverse information.
TEST(FinalPoint, StandardErrorsOfTheInformation) {
  const auto v = test_final_point(quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0}));
  ASSERT_EQ(v.standard_errors.size(), 2u);
  EXPECT_NEAR(v.standard_errors[0], 0.625, 1e-12);
  EXPECT_NEAR(v.standard_errors[1], 1.25, 1e-12);
  const auto s = test_final_point(sample(1.0, 0.0, 1.0));
  EXPECT_NEAR(s.standard_errors[0], std::sqrt(8.25 / 10.0), 1e-12);
  EXPECT_NEAR(s.standard_errors[1], 8.25 * std::sqrt(2.0 / 10.0), 1e-12);
}

// The verdict and the step in standard errors do not depend on the units of the data.
TEST(FinalPoint, SameVerdictInAnyUnits) {
  for (double off : {0.0, 0.0005, 0.003}) {
    const auto base = test_final_point(sample(1.0, off, 1.0));
    for (double c : {1e-4, 1e3, 1e6, 1e9}) {
      SCOPED_TRACE(c);
      FinalPoint p = sample(c, off, 1.0);
      const auto v = test_final_point(p);
      EXPECT_EQ(v.failed, base.failed);
      EXPECT_NEAR(v.largest_step_se, off, 1e-9);
      EXPECT_NEAR(v.standard_errors[0] / c, base.standard_errors[0], 1e-9 * base.standard_errors[0]);
    }
  }
  // one parameter in thousands, the other in millionths, correlated 0.5: identified
  const double s1 = 1e3, s2 = 1e-6;
  auto p = quadratic({"a", "b"}, {1.0 / (s1 * s1), 0.5 / (s1 * s2), 0.5 / (s1 * s2), 1.0 / (s2 * s2)}, {0.0, 0.0},
                     {0.0, 0.0});
  EXPECT_TRUE(test_final_point(p).passed());
}

// With rounding_units, a Newton step within that many units of rounding of a value (|value|
// times the machine epsilon) is none: its gradient counts as rounding, and the step and rise
// are those of the other parameters. A value of 2^47 (ulp 2^-5) a sixteenth of a unit from the
// maximum, with a standard error of 1, stands where the other's step is small; a step of two
// units is tested.
TEST(FinalPoint, StepsWithinTheRoundingOfAValue) {
  const double big = std::ldexp(1.0, 47), ulp = std::ldexp(1.0, -5);
  engines::FinalPointThresholds rounding;
  rounding.rounding_units = 1.0;
  struct Case {
    double off;      // of the large value, in its units
    double otherOff;  // of the other, in standard errors
    bool passes;     // with rounding_units 1
  } cases[] = {{ulp / 16, 0.0, true}, {ulp / 16, 0.0005, true}, {ulp / 16, 0.003, false}, {2 * ulp, 0.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.off);
    SCOPED_TRACE(c.otherOff);
    // the gradient of a point off by c.off, at a value that cannot hold the offset
    auto p = quadratic({"a", "b"}, {1.0, 0.0, 0.0, 1.0}, {0.0, 0.0}, {c.off, c.otherOff});
    p.values[0] = big;
    EXPECT_EQ(test_final_point(p, rounding).passed(), c.passes);
    EXPECT_FALSE(test_final_point(p).passed());  // 0.0625 and 2 standard errors
  }
}

TEST(FinalPoint, SizesMustAgree) {
  auto p = quadratic({"a", "b"}, kA, {1.0, 2.0}, {1.0, 2.0});
  p.gradient.pop_back();
  EXPECT_THROW((void)test_final_point(p), std::invalid_argument);
  auto q = with_matrix(quadratic({"a"}, {1.0}, {0.0}, {0.0}), "TAU", 2, {1.0});
  EXPECT_THROW((void)test_final_point(q), std::invalid_argument);
}

TEST(FinalPoint, MessageNamesThePart) {
  const auto v = test_final_point(quadratic({"a", "b"}, {1.0, 1.0, 1.0, 1.0}, {0.0, 0.0}, {0.0, 0.0}));
  EXPECT_EQ(engines::final_point_message(v),
            "The final point is not a solution (not estimable): the second derivatives do not identify b");
}

}  // namespace
