// The general linear solver against systems solved by hand.
#include "shared/linear_solve.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using engines::solveGeneral;

// A zero leading diagonal needs the row exchange: [[0 2 1] [1 1 0] [2 0 3]] x = (7, 3, 11) has
// x = (1, 2, 3); the unsymmetric [[4 -2] [1 3]] x = (2, 11) has x = (2, 3).
TEST(LinearSolve, SolvesWithRowExchanges) {
  struct Case {
    std::vector<double> a, b, x;
  } cases[] = {{{0, 2, 1, 1, 1, 0, 2, 0, 3}, {7, 3, 11}, {1, 2, 3}}, {{4, -2, 1, 3}, {2, 11}, {2, 3}}};
  for (const Case& c : cases) {
    std::vector<double> b = c.b;
    ASSERT_TRUE(solveGeneral(c.a, b, c.x.size()));
    for (size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(b[i], c.x[i], 1e-14) << i;
  }
}

// The singularity rule: an exactly singular matrix fails; a pivot of 1e-300 passes the default
// rule and fails a smallest pivot of 1e-300; a pivot or a solution that is not finite fails.
TEST(LinearSolve, RefusesWhatTheRuleCallsSingular) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> a;
    double smallest, b;
    bool solved;
  } cases[] = {{{1, 2, 2, 4}, 0.0, 1.0, false},     {{1, 2, 2, 4}, 1e-300, 1.0, false},
               {{1e-300, 0, 0, 1}, 0.0, 1.0, true}, {{1e-300, 0, 0, 1}, 1e-300, 1.0, false},
               {{nan, 1, 1, 1}, 0.0, 1.0, false},   {{inf, 1, 1, 1}, 0.0, 1.0, false},
               {{1e-300, 0, 0, 1}, 0.0, 1e10, false}};  // x = 1e310 overflows
  for (const Case& c : cases) {
    std::vector<double> b = {c.b, c.b};
    EXPECT_EQ(solveGeneral(c.a, b, 2, c.smallest), c.solved) << c.a[0] << " " << c.smallest << " " << c.b;
  }
}

}  // namespace
