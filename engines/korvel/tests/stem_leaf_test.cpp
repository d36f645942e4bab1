// The summary and stem-and-leaf display of residuals: the sort, the displays of small cases
// worked out by hand from the display's rules, the overflow mark of a full line, and the lists
// of large standardized residuals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "output/stem_leaf.h"

namespace korvel {
namespace {

StemLayout layout(int width = 75) {
  StemLayout l;
  l.nd = 3;
  l.width = width;
  l.labels = {"   VAR 1", "   VAR 2", "   VAR 3"};
  return l;
}

// The display lines after the summary (from the line after " Stemleaf Plot" and its blank).
std::vector<std::string> displayOf(const std::vector<std::string>& out) {
  const auto at = std::find(out.begin(), out.end(), " Stemleaf Plot");
  if (at == out.end() || at + 2 > out.end()) return {};
  return std::vector<std::string>(at + 2, out.end());
}

TEST(Ssort, SortsAscending) {
  for (int n : {0, 1, 2, 7, 16, 100}) {
    std::vector<double> v;
    unsigned x = 12345u;
    for (int i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      v.push_back(static_cast<double>(x % 1000u) - 500.0);
    }
    std::vector<double> expected = v;
    std::sort(expected.begin(), expected.end());
    ssort(v);
    EXPECT_EQ(v, expected) << n;
  }
}

TEST(StemLeaf, NothingForASmallRange) {
  const std::vector<std::vector<double>> cases = {{0.5}, {0.1, 0.1005, 0.1009}, {0.2, 0.2009}, {}};
  for (const auto& x : cases) EXPECT_TRUE(stemLines(x, "Fitted Residuals", layout()).empty()) << x.size();
}

// -0.3, 0.3 and 0 (n = 3): range 0.6, B = 100, line code 4 (F = B, K = 20); the stem 0 shows once
// for negative and once for non-negative values.
TEST(StemLeaf, NegativeAndNonNegativeZeroStems) {
  const std::vector<double> x = {-0.3, 0.3, 0.0};
  const auto out = stemLines(x, "Fitted Residuals", layout());
  const std::vector<std::string> head = {"",
                                         " Summary Statistics for Fitted Residuals",
                                         "",
                                         " Smallest Fitted Residuals =   -0.300",
                                         "   Median Fitted Residuals =    0.000",
                                         "  Largest Fitted Residuals =    0.300",
                                         "",
                                         " Stemleaf Plot",
                                         ""};
  ASSERT_GE(out.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + static_cast<long>(head.size())), head);
  // X = -30, 0, 30 in leaf units: lines of 20 units; -30 on stem -2 (leaf 10 -> "0"), 0 on the
  // negative zero stem, 30 on stem 2
  const std::vector<std::string> expected = {" - 2|0", " - 0|0", "   0|", "   2|0"};
  EXPECT_EQ(displayOf(out), expected);
}

// Values 0.1 ... 0.9 by 0.1 and 0.95 (n = 10): range 0.85, B = 100, E = 2, line code 4:
// K = 20 leaf units a line.
TEST(StemLeaf, OneLinePerTwoStems) {
  std::vector<double> x;
  for (int k = 1; k <= 9; ++k) x.push_back(0.1 * k);
  x.push_back(0.95);
  // X = 10, 20, ..., 90, 95 leaf units; stem s takes [10 s - 0.5, 10 s + 19.5), the leaf being
  // |X - 10 s| shown by its last digit
  const std::vector<std::string> expected = {"   0|0", "   2|00", "   4|00", "   6|00", "   8|005"};
  EXPECT_EQ(displayOf(stemLines(x, "Fitted Residuals", layout())), expected);
}

// Small cases worked by hand from the display's rules: the scale B = 10^(11 - A), the line code
// G = 3 E - a with a = 150 / (n + 50), E = trunc(0.04 B R), and the line value P of the first
// line, K (sigma + trunc(F min / K) - 2) / 10.
TEST(StemLeaf, LineCodesStemsAndSigns) {
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<std::string> lines;
  };
  std::vector<double> thirty(28, 0.15);
  thirty.push_back(0.10);
  thirty.push_back(0.24);
  const std::vector<Case> cases = {
      // R = 0.15, B = 100, E = 0, a = 2: G = -2, F = B, K = 5; each stem twice (leaves 0-4, 5-9)
      {"two lines a stem", {0.1, 0.2, 0.25}, {"   1|0", "   1|", "   2|0", "   2|5"}},
      // R = 0.35, E = 1, a = 2: G = 1, F = B, K = 10; first line P = -2 holds nothing and is not
      // written; -12 goes to stem -1 (leaf 2), the empty "-0" line stays
      {"negative start", {-0.12, 0.05, 0.23}, {" - 1|2", " - 0|", "   0|5", "   1|", "   2|3"}},
      // n = 30, R = 0.14, E = 0, a = 1: G = -1, F = 10 B = 1000, K = 20; two-digit stems
      {"tenfold leaf unit", thirty,
       {"  10|0", "  12|", "  14|" + std::string(28, '0'), "  16|", "  18|", "  20|", "  22|", "  24|0"}},
      // R = 0.2, G = -2 (F = 100, K = 5): first line P = -15.5 (stem -15) is empty and left out
      {"two-digit negative stems", {-1.5, -1.3}, {" -15|0", " -14|", " -14|", " -13|", " -13|0"}},
      // R = 0.6, G = 4 (F = 100, K = 20): stems 1230 ... 1236 are shown modulo 100
      {"stems modulo 100", {123.0, 123.6}, {"  30|0", "  32|", "  34|", "  36|0"}},
      // just beyond the range limit: R = 0.0011, B = 10^4, G = -2 (F = 10^4, K = 5)
      {"range just above 0.001", {0.0, 0.0011}, {"   0|0", "   0|", "   1|1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(displayOf(stemLines(c.x, "Fitted Residuals", layout())), c.lines) << c.what;
}

// The median is (v_r + v_u) / 2, r = trunc(n/2 + 0.75), u = trunc(n/2 + 1): the middle value for
// odd n, the mean of the two middle values for even n.
TEST(StemLeaf, MedianOfOddAndEvenCounts) {
  const auto median = [](const std::vector<double>& x) {
    const auto out = stemLines(x, "Fitted Residuals", layout());
    return out.size() > 4 ? out[4] : std::string();
  };
  EXPECT_EQ(median({1.0, 0.1, 0.4, 0.2}), "   Median Fitted Residuals =    0.300");
  EXPECT_EQ(median({1.0, 0.1, 0.4, 0.2, -0.5}), "   Median Fitted Residuals =    0.200");
}

TEST(StemLeaf, FullLineShowsTheLeavesLeftOut) {
  std::vector<double> x(20, 0.5);
  x.push_back(0.0);
  const auto d = displayOf(stemLines(x, "Fitted Residuals", layout(10)));
  // 21 values: line code 4 (K = 20); the twenty leaves of stem 4 need more than 10 positions
  const std::vector<std::string> expected = {"   0|0", "   2|", "   4|0000000+13"};
  EXPECT_EQ(d, expected);
}

TEST(StemLeaf, ValuesThatAreNotFiniteAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x = {-0.3, nan, 0.3, inf, 0.0, -inf};
  const auto out = stemLines(x, "Standardized Residuals", layout());
  for (const auto& r : out) {
    EXPECT_EQ(r.find("nan"), std::string::npos) << r;
    EXPECT_EQ(r.find("NaN"), std::string::npos) << r;
    EXPECT_EQ(r.find("Inf"), std::string::npos) << r;
  }
  EXPECT_EQ(displayOf(out), (std::vector<std::string>{" - 2|0", " - 0|0", "   0|", "   2|0"}));
}

// The lists of standardized residuals at or beyond -+2.575, in the order of the triangle.
TEST(StemLeaf, ListsOfLargeStandardizedResiduals) {
  // packed 3 x 3: (1,1) (2,1) (2,2) (3,1) (3,2) (3,3)
  const std::vector<double> x = {0.0, -2.575, 0.1, 3.0, -4.5, 2.575};
  const auto out = stemLines(x, "Standardized Residuals", layout());
  const std::vector<std::string> lists = {" Largest Negative Standardized Residuals",
                                          " Residual for    VAR 2 and    VAR 1  -2.575",
                                          " Residual for    VAR 3 and    VAR 2  -4.500",
                                          " Largest Positive Standardized Residuals",
                                          " Residual for    VAR 3 and    VAR 1   3.000",
                                          " Residual for    VAR 3 and    VAR 3   2.575"};
  ASSERT_GE(out.size(), lists.size());
  EXPECT_EQ(std::vector<std::string>(out.end() - static_cast<long>(lists.size()), out.end()), lists);

  // the fitted residuals list nothing; nothing beyond the limits gives no header
  for (const auto& r : stemLines(x, "Fitted Residuals", layout())) EXPECT_EQ(r.find("Largest N"), std::string::npos);
  const std::vector<double> small = {0.0, -2.5, 0.1, 2.0, -1.0, 2.57};
  for (const auto& r : stemLines(small, "Standardized Residuals", layout()))
    EXPECT_EQ(r.find("Residual for"), std::string::npos) << r;
  EXPECT_TRUE(sltabLines(small, 2.575, "Standardized Residuals", layout()).empty());
}

TEST(StemLeaf, DecimalsFollowNd) {
  StemLayout l = layout();
  l.nd = 5;
  const std::vector<double> x = {-0.3, 0.3, 0.0};
  const auto out = stemLines(x, "Fitted Residuals", l);
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[3], " Smallest Fitted Residuals =   -0.30000");  // F10.5
}

// Values wider than their F8.3 field: the summary takes fewer decimals or the exponent form
// (never asterisks), and a listed residual stays apart from the label before it.
TEST(StemLeaf, WideValuesKeepTheirDigitsApart) {
  const std::vector<double> x = {-123456789.0, 0.5, 98765.4321};
  const auto out = stemLines(x, "Fitted Residuals", layout());
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[3], " Smallest Fitted Residuals = -1.2E+08");
  EXPECT_EQ(out[5], "  Largest Fitted Residuals = 98765.43");
  for (const auto& r : out) EXPECT_EQ(r.find('*'), std::string::npos) << r;
  const std::vector<double> big = {0.0, 1273.759, 0.1};
  EXPECT_EQ(sltabLines(big, 2.575, "Standardized Residuals", layout()),
            (std::vector<std::string>{" Largest Positive Standardized Residuals",
                                      " Residual for    VAR 2 and    VAR 1 1273.76"}));
}

}  // namespace
}  // namespace korvel
