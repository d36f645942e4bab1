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

// Counted patterns in the heap sort's order: for 70 and 9 variables (two words and one, the
// second through the table of every pattern), the patterns, their counts and the cases in
// each are those of heapsort_char on the cases' pattern strings with their case numbers
// behind them (which take no part in the comparison).
TEST(EmCore, CountedPatternsInTheHeapSortsOrder) {
  for (const int nvar : {9, 70}) {
    uint64_t seed = 12345;
    const auto next = [&] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return seed >> 33;
    };
    const double code = -9.0;
    engines::PatternCounter counter(nvar);
    std::vector<std::string> keyed;
    std::vector<double> row(static_cast<size_t>(nvar));
    for (int c = 0; c < 3000; ++c) {
      for (int j = 0; j < nvar; ++j)
        row[static_cast<size_t>(j)] = (j % 7 == 3 || j % 7 == 5) && next() % 3 == 0 ? (j % 2 ? code : NAN) : 1.5 * j;
      counter.add(row.data(), code);
      std::string number = std::to_string(c);
      keyed.push_back(engines::patternString(row.data(), nvar, code) + std::string(10 - number.size(), ' ') + number);
    }
    const engines::PatternCounter::Sorted sorted = counter.sorted();
    const std::vector<int64_t> order = engines::casesInHeapOrder(sorted.patternOf);
    const std::vector<int64_t> counts = engines::sortPatterns(keyed, nvar);
    ASSERT_EQ(sorted.counts, counts) << nvar;
    ASSERT_EQ(order.size(), keyed.size());
    size_t at = 0;
    for (size_t p = 0; p < counts.size(); ++p)
      for (int64_t k = 0; k < counts[p]; ++k, ++at) {
        EXPECT_EQ(sorted.patterns[p], keyed[at].substr(0, static_cast<size_t>(nvar)));
        EXPECT_EQ(order[at], std::stoll(keyed[at].substr(static_cast<size_t>(nvar)))) << nvar << " " << at;
      }
  }
}
