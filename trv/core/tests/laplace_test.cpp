// The sixth-order correction factor of a unit's Laplace approximation.
#include <gtest/gtest.h>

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

// Order 2 of the single-intercept terms equals the general second-order
// terms with z = 1: F = 1 - (1/8) v^2 sum b4 + (15/72) v^3 (sum b3)^2, mean
// shift -(1/2) v^2 sum b3, with b3 = b4 = mu (count) or the logistic
// derivatives (Bernoulli); the count means are multiplied by 1 + (v/2 + M)/F.
TEST(LaplaceInterceptTerms, OrderTwoIsTheGeneralSecondOrderTerm) {
  const std::vector<double> mu = {0.2, 0.7, 0.45};
  const double v = 0.3;
  for (bool poisson : {true, false}) {
    double b3 = 0.0, b4 = 0.0;
    for (double m : mu) {
      const double w = m * (1.0 - m);
      b3 += poisson ? m : (1.0 - 2.0 * m) * w;
      b4 += poisson ? m : (1.0 - 6.0 * w) * w;
    }
    const double F = 1.0 - v * v * b4 / 8.0 + 15.0 * v * v * v * b3 * b3 / 72.0;
    const double M = -0.5 * v * v * b3;
    const double s = mu[0] + mu[1] + mu[2];
    const trv::InterceptTerms x = trv::laplace_intercept_terms(2, poisson, s, v, b4, b3);
    EXPECT_NEAR(x.F, F, 1e-14) << poisson;
    EXPECT_NEAR(x.M, M, 1e-14) << poisson;
    if (poisson) EXPECT_NEAR(x.phi, 1.0 + (v / 2.0 + M) / F, 1e-14);
  }
}

// Orders above 6 are order 6; order 3 adds its polynomials to order 2.
TEST(LaplaceInterceptTerms, HigherOrdersAddTheirPolynomials) {
  const double s = 1.3, v = 0.2, a = s * v;
  const trv::InterceptTerms two = trv::laplace_intercept_terms(2, true, s, v, 0.0, 0.0);
  const trv::InterceptTerms three = trv::laplace_intercept_terms(3, true, s, v, 0.0, 0.0);
  const double dF = -a * v * v / 48.0 + 91.0 / 384.0 * a * a * v * v - 35.0 / 64.0 * a * a * a * v * v +
                    385.0 / 1152.0 * a * a * a * a * v * v;
  const double T = v - 5.0 / 8.0 * a * v * v + 35.0 / 24.0 * a * a * v * v;
  EXPECT_NEAR(three.F, two.F + dF, 1e-14);
  EXPECT_NEAR(three.T, T, 1e-14);
  const trv::InterceptTerms six = trv::laplace_intercept_terms(6, true, s, v, 0.0, 0.0);
  const trv::InterceptTerms nine = trv::laplace_intercept_terms(9, true, s, v, 0.0, 0.0);
  EXPECT_EQ(six.F, nine.F);
  EXPECT_EQ(six.phi, nine.phi);
}

}  // namespace
