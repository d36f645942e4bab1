// Packed index and Jacobi eigenvalues: the edge cases of the routine and matrices whose
// eigenvalues are known in closed form.
#include "shared/jacobi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using engines::indx;
using engines::jacobi;

double fullAt(const std::vector<double>& v, int n, int i, int j) {
  return v[static_cast<size_t>((j - 1) * n + i - 1)];
}

// A v_k = e_k v_k for every k, and V'V = I.
void expectEigenpairs(const std::vector<double>& original, int n, const std::vector<double>& v,
                      const std::vector<double>& e, double tol) {
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) {
      double av = 0.0;
      for (int j = 1; j <= n; ++j) av += original[static_cast<size_t>(indx(i, j) - 1)] * fullAt(v, n, j, k);
      EXPECT_NEAR(av, e[static_cast<size_t>(k - 1)] * fullAt(v, n, i, k), tol) << "pair " << k << " row " << i;
    }
    for (int l = 1; l <= n; ++l) {
      double dot = 0.0;
      for (int i = 1; i <= n; ++i) dot += fullAt(v, n, i, k) * fullAt(v, n, i, l);
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, tol);
    }
  }
}

TEST(Indx, EitherOrderOfTheIndices) {
  EXPECT_EQ(indx(3, 5), 13);
  EXPECT_EQ(indx(5, 3), 13);
  EXPECT_EQ(indx(4, 4), 10);
  EXPECT_EQ(indx(1, 1), 1);
  EXPECT_EQ(indx(2, 1), 2);
}

TEST(Jacobi, DiagonalMatrixKeepsItsOrderAndTheIdentity) {
  std::vector<double> a{1.0, 0.0, 3.0, 0.0, 0.0, 2.0};
  std::vector<double> v, e;
  jacobi(3, a, v, e, 1e-12);
  EXPECT_EQ(e, (std::vector<double>{1.0, 3.0, 2.0}));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(fullAt(v, 3, i, j), i == j ? 1.0 : 0.0);
}

TEST(Jacobi, EqualDiagonalGivesAPlusMinusOffDiagonal) {
  for (const double off : {0.5, -0.5}) {
    std::vector<double> a{2.0, off, 2.0};
    std::vector<double> v, e;
    jacobi(2, a, v, e, 1e-12);
    EXPECT_DOUBLE_EQ(e[0], 2.5);
    EXPECT_DOUBLE_EQ(e[1], 1.5);
    for (const double x : v) EXPECT_NEAR(std::fabs(x), 1.0 / std::sqrt(2.0), 1e-15);
    expectEigenpairs({2.0, off, 2.0}, 2, v, e, 1e-14);
  }
}

TEST(Jacobi, OrderOne) {
  std::vector<double> a{-4.0};
  std::vector<double> v, e;
  jacobi(1, a, v, e, 1e-12);
  EXPECT_EQ(e, std::vector<double>{-4.0});
  EXPECT_EQ(v, std::vector<double>{1.0});
}

TEST(Jacobi, TridiagonalMatrixOfKnownSpectrum) {
  // [[2,1,0],[1,2,1],[0,1,2]]: eigenvalues 2 + sqrt 2, 2, 2 - sqrt 2
  const std::vector<double> original{2.0, 1.0, 2.0, 0.0, 1.0, 2.0};
  std::vector<double> a = original, v, e;
  jacobi(3, a, v, e, 1e-12);
  EXPECT_NEAR(e[0], 2.0 + std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(e[1], 2.0, 1e-12);
  EXPECT_NEAR(e[2], 2.0 - std::sqrt(2.0), 1e-12);
  expectEigenpairs(original, 3, v, e, 1e-10);
  // the matrix is left diagonal, its diagonal in the order of e
  EXPECT_NEAR(a[1], 0.0, 1e-10);
  EXPECT_DOUBLE_EQ(a[0], e[0]);
  EXPECT_DOUBLE_EQ(a[5], e[2]);
}

TEST(Jacobi, EqualEigenvaluesKeepTheEarlierColumnFirst) {
  // J - I of order 3 (all ones minus identity): eigenvalues 2, -1, -1
  const std::vector<double> original{0.0, 1.0, 0.0, 1.0, 1.0, 0.0};
  std::vector<double> a = original, v, e;
  jacobi(3, a, v, e, 1e-12);
  EXPECT_NEAR(e[0], 2.0, 1e-12);
  EXPECT_NEAR(e[1], -1.0, 1e-12);
  EXPECT_NEAR(e[2], -1.0, 1e-12);
  expectEigenpairs(original, 3, v, e, 1e-10);
}

TEST(Jacobi, LargerMatrixAgainstTraceAndDeterminant) {
  // 4 x 4 with a known spectrum: Q diag(5, 3, 1, 0.5) Q' with Q a Householder reflection
  const int n = 4;
  const double u[4] = {0.5, 0.5, 0.5, 0.5};  // unit vector: Q = I - 2uu'
  const double d[4] = {1.0, 5.0, 0.5, 3.0};
  std::vector<double> original(10);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) {
        const double qi = (i - 1 == k ? 1.0 : 0.0) - 2.0 * u[i - 1] * u[k];
        const double qj = (j - 1 == k ? 1.0 : 0.0) - 2.0 * u[j - 1] * u[k];
        s += qi * d[k] * qj;
      }
      original[static_cast<size_t>(indx(i, j) - 1)] = s;
    }
  std::vector<double> a = original, v, e;
  jacobi(n, a, v, e, 1e-12);
  const double want[4] = {5.0, 3.0, 1.0, 0.5};
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[static_cast<size_t>(k)], want[k], 1e-11);
  expectEigenpairs(original, n, v, e, 1e-10);
}

TEST(Jacobi, ZeroAccuracyFactorStillEnds) {
  // range 0 would ask for a threshold of 0: the sweeps end once no element is left to rotate
  const std::vector<double> original{2.0, 1.0, 2.0, 0.0, 1.0, 2.0};
  std::vector<double> a = original, v, e;
  jacobi(3, a, v, e, 0.0);
  EXPECT_NEAR(e[0], 2.0 + std::sqrt(2.0), 1e-12);
  expectEigenpairs(original, 3, v, e, 1e-10);
}

}  // namespace
