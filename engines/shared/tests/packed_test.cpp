/*
 * Checks the 1-based index into a packed lower triangle and the trace of a product of two packed
 * symmetric matrices, with hand-worked values and against a plain sum over unpacked matrices.
 */
#include "shared/packed.h"

#include <vector>

#include <gtest/gtest.h>

namespace engines {
namespace {

// The larger index picks the row, so swapped pairs agree: (3,2) and (2,3) both give 3*2/2 + 2 = 5.
TEST(Idx, PositionsInThePackedLowerTriangle) {
  struct Case {
    int i, j, expected;
  } cases[] = {{1, 1, 1}, {2, 1, 2}, {2, 2, 3}, {3, 2, 5}, {2, 3, 5}, {4, 4, 10}, {1, 4, 7},
               // beyond 46340 the product i(i-1) no longer fits 32 bits
               {50000, 1, 1249975001}, {1, 50000, 1249975001}, {65535, 65535, 2147450880}};
  for (const Case& c : cases) EXPECT_EQ(idx(c.i, c.j), c.expected) << c.i << "," << c.j;
}

// Unpacks a packed symmetric matrix of order n into a full one, row by row.
std::vector<double> unpack(const std::vector<double>& p, int n) {
  std::vector<double> full(static_cast<size_t>(n * n));
  size_t k = 0;
  // k follows the packed order, so p must hold n(n+1)/2 values; p[4] fills both (2,1) and (1,2).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) full[static_cast<size_t>(i * n + j)] = full[static_cast<size_t>(j * n + i)] = p[k];
  return full;
}

TEST(Trace, OfAProductOfPackedSymmetricMatrices) {
  const std::vector<double> identity3 = {1, 0, 1, 0, 0, 1};
  EXPECT_DOUBLE_EQ(trace(identity3.data(), identity3.data(), 3), 3.0);
  const std::vector<double> a = {1, 2, 3};  // [[1,2],[2,3]]
  // Off-diagonal products count twice: 1*1 + 2*(2*2) + 3*3 = 18.
  EXPECT_DOUBLE_EQ(trace(a, a, 2), 18.0);
  // An order of zero or below gives 0, even with data present.
  EXPECT_DOUBLE_EQ(trace(a.data(), a.data(), 0), 0.0);
  EXPECT_DOUBLE_EQ(trace(a.data(), a.data(), -1), 0.0);
}

TEST(Trace, AgreesWithTheFullProduct) {
  const int n = 4;
  const std::vector<double> a = {2.0, -1.5, 3.0, 0.25, 4.0, -2.0, 1.0, 0.5, -0.75, 6.0};
  const std::vector<double> b = {1.0, 0.5, 2.0, -3.0, 1.25, 0.75, 2.5, -1.0, 0.125, 5.0};
  const std::vector<double> fa = unpack(a, n), fb = unpack(b, n);
  double expected = 0.0;  // sum over i of (A B)_ii
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) expected += fa[static_cast<size_t>(i * n + k)] * fb[static_cast<size_t>(k * n + i)];
  EXPECT_NEAR(trace(a, b, n), expected, 1e-12);
}

}  // namespace
}  // namespace engines
