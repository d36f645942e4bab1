// Pattern grouping and the pivot rule of the pattern moments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/em_core.h"

namespace {

TEST(EmCore, PatternGroupingAndPivotRule) {
  const double code = -9.0;
  const double rows[3][3] = {{1, -9, 3}, {-9, 2, NAN}, {4, 5, 6}};
  EXPECT_EQ(engines::patternString(rows[0], 3, code), "010");
  EXPECT_EQ(engines::patternString(rows[1], 3, code), "101");
  EXPECT_EQ(engines::patternString(rows[2], 3, code), "000");

  // keyed by pattern, then by place: sorting on the whole text keeps each pattern's cases in order
  std::vector<std::string> keyed = {"01|4", "10|1", "01|2", "10|0", "01|3"};
  EXPECT_EQ(engines::sortPatterns(keyed, 2, 4), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(keyed, (std::vector<std::string>{"01|2", "01|3", "01|4", "10|0", "10|1"}));
  std::vector<std::string> none;
  EXPECT_TRUE(engines::sortPatterns(none, 2).empty());

  // sigma = diag(4, 0, 9) has a zero pivot: skipped, or counted as ln 1e-11
  const std::vector<double> sigma{4, 0, 0, 0, 0, 9}, inv{0.25, 0, 0, 0, 0, 1.0 / 9};
  const std::vector<int32_t> observed{1, 0, 1};
  engines::PatternMoments skip, floor;
  const double logdet = std::log(36.0);
  engines::pattern_moments(observed, 3, std::vector<double>{1, 2, 3}, sigma, inv, logdet, skip);
  engines::pattern_moments(observed, 3, std::vector<double>{1, 2, 3}, sigma, inv, logdet, floor,
                           engines::PivotLog::Floor);
  EXPECT_EQ(skip.obs, (std::vector<int>{1, 3}));
  EXPECT_NEAR(skip.logdet, std::log(36.0), 1e-12);
  EXPECT_NEAR(floor.logdet, std::log(36.0) - std::log(1e-11), 1e-9);
  EXPECT_NEAR(floor.inv[0], 0.25, 1e-15);
  EXPECT_NEAR(floor.inv[2], 1.0 / 9, 1e-15);
}

}  // namespace
