// The sixth-order correction factor of a unit's Laplace approximation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/laplace.h"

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

// Order 2 of the count terms equals the general second-order terms with
// z = 1 and b3 = b4 = mu: F = 1 - (1/8) v^2 s + (15/72) v^3 s^2, mean shift
// -(1/2) v^2 s; the means are multiplied by 1 + (v/2 + M)/F.
TEST(LaplaceInterceptTerms, OrderTwoIsTheGeneralSecondOrderTerm) {
  const double s = 0.2 + 0.7 + 0.45, v = 0.3;
  const double F = 1.0 - v * v * s / 8.0 + 15.0 * v * v * v * s * s / 72.0;
  const double M = -0.5 * v * v * s;
  const trv::InterceptTerms x = trv::laplace_intercept_terms(2, s, v);
  EXPECT_NEAR(x.F, F, 1e-14);
  EXPECT_NEAR(x.M, M, 1e-14);
  EXPECT_NEAR(x.phi, 1.0 + (v / 2.0 + M) / F, 1e-14);
}

// Orders above 6 are order 6; order 3 adds its polynomials to order 2.
TEST(LaplaceInterceptTerms, HigherOrdersAddTheirPolynomials) {
  const double s = 1.3, v = 0.2, a = s * v;
  const trv::InterceptTerms two = trv::laplace_intercept_terms(2, s, v);
  const trv::InterceptTerms three = trv::laplace_intercept_terms(3, s, v);
  const double dF = -a * v * v / 48.0 + 91.0 / 384.0 * a * a * v * v - 35.0 / 64.0 * a * a * a * v * v +
                    385.0 / 1152.0 * a * a * a * a * v * v;
  const double T = v - 5.0 / 8.0 * a * v * v + 35.0 / 24.0 * a * a * v * v;
  EXPECT_NEAR(three.F, two.F + dF, 1e-14);
  EXPECT_NEAR(three.T, T, 1e-14);
  const trv::InterceptTerms six = trv::laplace_intercept_terms(6, s, v);
  const trv::InterceptTerms nine = trv::laplace_intercept_terms(9, s, v);
  EXPECT_EQ(six.F, nine.F);
  EXPECT_EQ(six.phi, nine.phi);
}

// With every cumulant derivative equal to s (a count outcome) the series
// gives the count polynomials: F, M and T of orders 2 and 3, and the
// increments of order 5.  (Order 4 of the count table adds its a^4 v^2 term
// of F a second time, so the totals of F from order 4 on differ by it.)
TEST(LaplaceSeries, WithCountCumulantsGivesTheCountPolynomials) {
  const double s = 3.7, v = 0.05;
  const std::vector<double> kappa(13, s);
  for (int order : {2, 3}) {
    const std::vector<double> m = trv::laplace_series_moments(order, kappa, v);
    const trv::InterceptTerms x = trv::laplace_intercept_terms(order, s, v);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(2 * order - 1));
    EXPECT_NEAR(m[0], x.F, 1e-15) << order;
    EXPECT_NEAR(m[1], x.M, 1e-15) << order;
    EXPECT_NEAR(m[2], order == 2 ? v : x.T, 1e-15) << order;
  }
  const std::vector<double> m4 = trv::laplace_series_moments(4, kappa, v);
  const std::vector<double> m5 = trv::laplace_series_moments(5, kappa, v);
  const trv::InterceptTerms x4 = trv::laplace_intercept_terms(4, s, v);
  const trv::InterceptTerms x5 = trv::laplace_intercept_terms(5, s, v);
  EXPECT_NEAR(m5[0] - m4[0], x5.F - x4.F, 1e-14);
  EXPECT_NEAR(m5[1] - m4[1], x5.M - x4.M, 1e-14);
  EXPECT_NEAR(m5[2] - m4[2], x5.T - x4.T, 1e-14);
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

// One Bernoulli unit against its exact posterior (numerical integration,
// testdata/laplace_series/reference.py): the correction factor, the mean
// shift, the second moment about the mode and the corrected fitted means
// approach the exact values as the order grows; order 6 is within 5e-6.
TEST(LaplaceSeries, BernoulliTermsApproachTheExactPosterior) {
  std::map<std::string, std::vector<double>> ref;
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/laplace_series/expected.txt");
  ASSERT_TRUE(in);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    for (double x; fields >> x;) ref[name].push_back(x);
  }
  const std::vector<double>& mu = ref.at("mu");
  const int n = static_cast<int>(mu.size());
  const double v = ref.at("v")[0];
  double previous = HUGE_VAL;
  for (int order = 2; order <= 6; ++order) {
    std::vector<double> mu_star(mu.size());
    const trv::InterceptTerms x = trv::bernoulli_intercept_terms(order, n, mu.data(), v, mu_star.data());
    double error = std::fabs(x.F - ref.at("F")[0]) + std::fabs(x.M / x.F - ref.at("shift")[0]) +
                   std::fabs(x.T / x.F - ref.at("second")[0]);
    for (int i = 0; i < n; ++i) error += std::fabs(mu_star[static_cast<std::size_t>(i)] - ref.at("emu")[static_cast<std::size_t>(i)]);
    if (order >= 3) {
      EXPECT_LT(error, previous) << order;
    }
    previous = error;
  }
  EXPECT_LT(previous, 1e-5);
  std::vector<double> mu_star(mu.size());
  const trv::InterceptTerms six = trv::bernoulli_intercept_terms(6, n, mu.data(), v, mu_star.data());
  EXPECT_NEAR(six.F, ref.at("F")[0], 5e-6);
  EXPECT_NEAR(six.M / six.F, ref.at("shift")[0], 5e-6);
  EXPECT_NEAR(six.T / six.F, ref.at("second")[0], 5e-6);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(mu_star[static_cast<std::size_t>(i)], ref.at("emu")[static_cast<std::size_t>(i)], 5e-6) << i;
  }
  // An order above 6 is order 6.
  std::vector<double> mu_nine(mu.size());
  const trv::InterceptTerms nine = trv::bernoulli_intercept_terms(9, n, mu.data(), v, mu_nine.data());
  EXPECT_EQ(nine.F, six.F);
  EXPECT_EQ(mu_nine, mu_star);
}

}  // namespace
