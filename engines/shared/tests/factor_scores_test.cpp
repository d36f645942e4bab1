// Score weights and their matrix functions: W Sigma W' = Phi for two correlated factors, the
// eigenvalue cut-off of msqrt, the extension of a packed matrix by omega1, and scaled
// eigenvectors that reproduce the matrix.
#include "shared/factor_scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace engines;

double sym(const std::vector<double>& a, int i, int j) {
  const int r = std::max(i, j), c = std::min(i, j);
  return a[static_cast<size_t>(r * (r - 1) / 2 + c - 1)];
}

TEST(ScoreWeights, ScoresHaveTheLatentCovarianceMatrix) {
  // two correlated factors, five variables; Sigma is not the fitted matrix
  const int p = 5, m = 2;
  const std::vector<double> lambda = {0.8, 0.0, 0.7, 0.1, 0.0, 0.9, 0.2, 0.6, 0.5, 0.3};
  const std::vector<double> theta = {0.36, 0, 0.45, 0, 0, 0.2, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.6};
  const std::vector<double> phi = {1.5, 0.4, 0.8};
  const std::vector<double> sigma = {1.3, 0.5, 1.1, 0.3, 0.35, 1.2, 0.4, 0.3, 0.55, 1.0,
                                     0.35, 0.2, 0.45, 0.4, 0.9};
  std::vector<double> w;
  ASSERT_EQ(scoreWeights(p, m, lambda, theta, phi, sigma, ThetaInverse::Cholesky, w), 0);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) {
      double c = 0.0;
      for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= p; ++j)
          c += w[static_cast<size_t>((a - 1) * p + i - 1)] * sym(sigma, i, j) * w[static_cast<size_t>((b - 1) * p + j - 1)];
      EXPECT_NEAR(c, sym(phi, a, b), 1e-10) << a << "," << b;
    }
  // the generalised inverse gives the same weights when Theta is regular
  std::vector<double> g;
  ASSERT_EQ(scoreWeights(p, m, lambda, theta, phi, sigma, ThetaInverse::Generalised, g), 0);
  for (size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(g[k], w[k], 1e-10);
  // a zero unique variance: Cholesky fails, the generalised inverse leaves the variable out
  std::vector<double> zero = theta;
  zero[0] = 0.0;
  EXPECT_EQ(scoreWeights(p, m, lambda, zero, phi, sigma, ThetaInverse::Cholesky, g), 1);
  ASSERT_EQ(scoreWeights(p, m, lambda, zero, phi, sigma, ThetaInverse::Generalised, g), 0);
  EXPECT_NEAR(g[0], 0.0, 1e-8);
  EXPECT_NEAR(g[static_cast<size_t>(p)], 0.0, 1e-8);
}

TEST(MatrixFunctions, EigeMsqrtAndOmega1) {
  // diag(4, 1e-7) rotated by 45 degrees: the inverse square root keeps only 1/2
  const double h = std::sqrt(0.5);
  const std::vector<double> values = {4.0, 1e-7}, vectors = {h, h, h, -h};
  std::vector<double> r(3);
  msqrt(2, 2, values, vectors, r, true, true);
  EXPECT_NEAR(r[0], 0.25, 1e-15);
  EXPECT_NEAR(r[1], 0.25, 1e-15);
  EXPECT_NEAR(r[2], 0.25, 1e-15);
  msqrt(2, 2, values, vectors, r, false, false);  // A itself, without the tiny eigenvalue
  EXPECT_NEAR(r[0], 2.0, 1e-15);
  // eige with scaling: F F' = A
  std::vector<double> a = {2.0, 1.0, 3.0}, ev(2), f(4);
  ASSERT_EQ(eige(2, a, ev, f, true), 0);
  EXPECT_GT(ev[0], ev[1]);
  EXPECT_NEAR(f[0] * f[0] + f[1] * f[1], 2.0, 1e-12);
  EXPECT_NEAR(f[0] * f[2] + f[1] * f[3], 1.0, 1e-12);
  EXPECT_NEAR(f[2] * f[2] + f[3] * f[3], 3.0, 1e-12);
  // omega1: [b; a c] of orders 2 and 1
  const std::vector<double> b = {1.0, 2.0, 3.0}, cross = {4.0, 5.0}, c = {6.0};
  std::vector<double> out(6);
  omega1(out, b, cross, c, 2, 1);
  EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
}

}  // namespace
