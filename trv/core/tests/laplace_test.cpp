// The sixth-order correction factor of a unit's Laplace approximation.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/laplace.h"
#include "estimation/macro.h"
#include "estimation/still_to_come.h"

namespace {

// With every case at mu = 0.5 the odd derivatives vanish (a = 0), b4 = -1/8
// and b6 = 1/4, so F = 1 + sum of (s^2 / 64 - s^3 / 192), s_i = z_i' Cinv z_i.
TEST(Laplace6Factor, AtEvenOddsIsTheClosedForm) {
  struct Case {
    int r;
    std::vector<double> z, cinv;
  };
  const std::vector<Case> cases = {
      {1, {1.0, 1.0, 1.0, 1.0}, {0.2}},
      {2, {1.0, 0.5, 1.0, -1.5, 1.0, 2.0}, {0.30, -0.05, -0.05, 0.12}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.z.size()) / c.r;
    const std::vector<double> mu(static_cast<std::size_t>(n), 0.5);
    double want = 1.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < c.r; ++k) {
        for (int l = 0; l < c.r; ++l) s += c.z[i * c.r + k] * c.cinv[k * c.r + l] * c.z[i * c.r + l];
      }
      want += s * s / 64.0 - s * s * s / 192.0;
    }
    EXPECT_NEAR(trv::laplace6_factor(n, c.r, mu.data(), c.z.data(), c.cinv.data()), want, 1e-14) << c.r;
  }
}

}  // namespace

namespace {

// Order 2 equals the general second-order terms with z = 1: F = 1 - (1/8)
// v^2 kappa4 + (5/24) v^3 kappa3^2 and mean shift -(1/2) v^2 kappa3, with
// kappa3 = kappa4 = s for counts; the counts are multiplied by
// 1 + (v/2 + M)/F.  Order 3 adds the polynomials of a = s v listed for
// counts (exact fractions of the expansion); an order above 6 is 6.
TEST(LaplaceInterceptTerms, CountOrdersTwoAndThreeAreThePolynomials) {
  const std::vector<double> mu = {0.2, 0.7, 0.45};
  const double s = 0.2 + 0.7 + 0.45, v = 0.3, a = s * v;
  std::vector<double> star(3);
  const trv::InterceptTerms two = trv::laplace_intercept_terms(2, false, 3, mu.data(), nullptr, v, star.data());
  const double F = 1.0 - v * v * s / 8.0 + 5.0 / 24.0 * v * v * v * s * s;
  const double M = -0.5 * v * v * s;
  EXPECT_NEAR(two.F, F, 1e-15);
  EXPECT_NEAR(two.M, M, 1e-15);
  EXPECT_NEAR(two.phi, 1.0 + (v / 2.0 + M) / F, 1e-15);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(star[i], two.phi * mu[i], 1e-15);
  const trv::InterceptTerms three = trv::laplace_intercept_terms(3, false, 3, mu.data(), nullptr, v, star.data());
  const double dF = -a * v * v / 48.0 + 91.0 / 384.0 * a * a * v * v - 35.0 / 64.0 * a * a * a * v * v +
                    385.0 / 1152.0 * a * a * a * a * v * v;
  const double dM = -a * v * v / 8.0 + 35.0 / 48.0 * a * a * v * v - 35.0 / 48.0 * a * a * a * v * v;
  const double T = v - 5.0 / 8.0 * a * v * v + 35.0 / 24.0 * a * a * v * v;
  const double N = v * v / 8.0 - 5.0 / 12.0 * a * v * v;
  EXPECT_NEAR(three.F, two.F + dF, 1e-15);
  EXPECT_NEAR(three.M, two.M + dM, 1e-15);
  EXPECT_NEAR(three.T, T, 1e-15);
  EXPECT_NEAR(three.phi, 1.0 + (T / 2.0 + three.M + N) / three.F, 1e-15);
  std::vector<double> star9(3);
  const trv::InterceptTerms six = trv::laplace_intercept_terms(6, false, 3, mu.data(), nullptr, v, star.data());
  const trv::InterceptTerms nine = trv::laplace_intercept_terms(9, false, 3, mu.data(), nullptr, v, star9.data());
  EXPECT_EQ(six.F, nine.F);
  EXPECT_EQ(six.phi, nine.phi);
  EXPECT_EQ(star, star9);
}

// The derivatives of the logistic mean: w, (1 - 2 mu) w, (1 - 6 w) w and
// the recurrences b5 = (1 - 12 w) b3, b6 = (1 - 12 w) b4 - 12 b3^2.
TEST(LaplaceSeries, LogisticDerivativesFollowTheirRecurrences) {
  for (double mu : {0.1, 0.5, 0.83}) {
    double b[8] = {};
    trv::logistic_mean_derivatives(mu, 6, b);
    const double w = mu * (1.0 - mu), b3 = (1.0 - 2.0 * mu) * w, b4 = (1.0 - 6.0 * w) * w;
    EXPECT_DOUBLE_EQ(b[1], mu);
    EXPECT_NEAR(b[2], w, 1e-15);
    EXPECT_NEAR(b[3], b3, 1e-15);
    EXPECT_NEAR(b[4], b4, 1e-15);
    EXPECT_NEAR(b[5], (1.0 - 12.0 * w) * b3, 1e-14);
    EXPECT_NEAR(b[6], (1.0 - 12.0 * w) * b4 - 12.0 * b3 * b3, 1e-14);
  }
}

class LaplaceSeriesUnit : public ::testing::TestWithParam<const char*> {};

// One Bernoulli unit and one count unit with exposures against their exact
// posteriors (numerical integration, testdata/laplace_series/reference.py):
// the correction factor, the mean shift, the second moment about the mode
// and the corrected fitted means approach the exact values as the order
// grows (from order 3 on each order is closer); order 6 is within 5e-6.
TEST_P(LaplaceSeriesUnit, TermsApproachTheExactPosterior) {
  const std::string prefix = GetParam();
  std::map<std::string, std::vector<double>> ref;
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/laplace_series/expected.txt");
  ASSERT_TRUE(in);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    for (double x; fields >> x;) ref[name].push_back(x);
  }
  auto one = [&](const char* name) { return ref.at(prefix + name).at(0); };
  const std::vector<double>& mu = ref.at(prefix + "mu");
  const std::vector<double>& emu = ref.at(prefix + "emu");
  const bool bernoulli = prefix.empty();
  const double* exposure = bernoulli ? nullptr : ref.at(prefix + "exposure").data();
  const int n = static_cast<int>(mu.size());
  const double v = one("v");
  std::vector<double> star(mu.size());
  auto terms = [&](int order) {
    return trv::laplace_intercept_terms(order, bernoulli, n, mu.data(), exposure, v, star.data());
  };
  double previous = HUGE_VAL;
  for (int order = 2; order <= 6; ++order) {
    const trv::InterceptTerms x = terms(order);
    double error = std::fabs(x.F - one("F")) + std::fabs(x.M / x.F - one("shift")) +
                   std::fabs(x.T / x.F - one("second"));
    for (std::size_t i = 0; i < star.size(); ++i) error += std::fabs(star[i] - emu[i]);
    if (order >= 3) {
      EXPECT_LT(error, previous) << order;
    }
    previous = error;
  }
  const trv::InterceptTerms six = terms(6);
  EXPECT_NEAR(six.F, one("F"), 5e-6);
  EXPECT_NEAR(six.M / six.F, one("shift"), 5e-6);
  EXPECT_NEAR(six.T / six.F, one("second"), 5e-6);
  for (std::size_t i = 0; i < star.size(); ++i) EXPECT_NEAR(star[i], emu[i], 5e-6) << i;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LaplaceSeriesUnit, ::testing::Values("", "count_"),
                         [](const auto& info) { return std::string(info.param[0] == '\0' ? "bernoulli" : "count"); });

// The EM Laplace settling test: a likelihood that stands still (changes of 0, as on
// survival::rats after 800 iterations) is settled, and its rate is never 0/0, which left the console
// ending in "WHOOPS! math err" after a run of status 0.
TEST(EmLaplaceSettling, LikelihoodThatStandsStillRaisesNoMathError) {
  std::feclearexcept(FE_ALL_EXCEPT);
  double last = HUGE_VAL, change = HUGE_VAL;
  EXPECT_FALSE(trv::likelihood_settled(-92.83698, last, change));  // no change yet
  EXPECT_FALSE(trv::likelihood_settled(-92.83, last, change));     // a change of 0.007
  EXPECT_FALSE(trv::likelihood_settled(-92.82, last, change));     // no shrinking
  EXPECT_TRUE(trv::likelihood_settled(-92.82, last, change));      // 0
  EXPECT_TRUE(trv::likelihood_settled(-92.82, last, change));      // 0 after 0
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
  // changes shrinking by half: settled once the change still to come is below 0.5e-8
  last = change = HUGE_VAL;
  double l = -100.0, step = 1e-3;
  int settled_at = 0;
  for (int k = 1; k <= 40 && settled_at == 0; ++k, step /= 2.0) {
    l += step;
    if (trv::likelihood_settled(l, last, change)) settled_at = k;
  }
  // iteration k changes by 1e-3 / 2^(k-1), twice that still to come: at most 0.5e-8 from k = 20 on
  EXPECT_EQ(settled_at, 20);
}

// What is still to come of a shrinking change: the quotients where the rate is known, HUGE_VAL
// where it is not (no change yet, a change of 0 before, a rate of 1 or more, a value that is not
// a number), and no math-error flag on the way.
TEST(EmLaplaceSettling, StillToComeIsKnownOrHugeWithoutMathErrors) {
  std::feclearexcept(FE_ALL_EXCEPT);
  const double inf = HUGE_VAL, nan = std::nan("");
  struct Rate {
    double change, previous, rate;
  };
  for (const Rate& r : {Rate{1.0, 4.0, 0.25}, Rate{0.0, 2.0, 0.0}, Rate{3e-9, 1e-8, 3e-9 / 1e-8}, Rate{inf, inf, inf},
                        Rate{inf, 1.0, inf}, Rate{1.0, inf, inf}, Rate{0.0, 0.0, inf}, Rate{1.0, 0.0, inf},
                        Rate{1.0, -1.0, inf}, Rate{nan, 1.0, inf}, Rate{1.0, nan, inf}})
    EXPECT_EQ(trv::change_rate(r.change, r.previous), r.rate) << r.change << " " << r.previous;
  struct Left {
    double change, rate, left;
  };
  for (const Left& l : {Left{1.0, 0.5, 2.0}, Left{0.0, 0.9, 0.0}, Left{1e-9, 0.0, 1e-9}, Left{1.0, 1.0, inf},
                        Left{1.0, 2.0, inf}, Left{1.0, inf, inf}, Left{1.0, -0.5, inf}, Left{inf, 0.5, inf},
                        Left{nan, 0.5, inf}, Left{1.0, nan, inf}})
    EXPECT_EQ(trv::still_to_come(l.change, l.rate), l.left) << l.change << " " << l.rate;
  EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
}

}  // namespace
