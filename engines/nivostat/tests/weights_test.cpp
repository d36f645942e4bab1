// Sampling weights: the choice of the scaling case and the ten scalings, against a direct computation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "data/cat2.h"
#include "data/weights.h"

namespace {

using nivostat::cellLogits;
using nivostat::logitLabel;
using nivostat::rawLines;
using nivostat::rawValue;
using nivostat::scaleWeights;
using nivostat::scalingCase;

// With model 4 the flags choose cases 1 to 3, and the two rows for case 1 differ only in f3. With
// models 1 and 3 the seven combinations with a flag set give cases 4 to 10.
TEST(ScalingCase, ChosenByModelCodeAndLevelFlags) {
  struct Case {
    int model, f1, f2, f3, expected;
  } cases[] = {
      {4, 1, 0, 0, 1},  {4, 1, 0, 1, 1},  {4, 0, 1, 1, 2}, {4, 1, 1, 0, 3}, {1, 1, 0, 0, 4},
      {1, 0, 1, 0, 5},  {1, 0, 0, 1, 6},  {1, 1, 1, 0, 7}, {3, 1, 0, 1, 8}, {1, 0, 1, 1, 9},
      {1, 1, 1, 1, 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scalingCase(c.model, c.f1, c.f2, c.f3), c.expected) << c.model << c.f1 << c.f2 << c.f3;
}

// testdata/weights/scaling_cases.py: two level-3 units with 2 and 1 level-2 units of 2, 1 and 3
// records; weights 1 2 3 1 2 4, 2 1 3 and 1 3 before scaling
TEST(ScaleWeights, TenCasesOnASmallDesign) {
  // c1 is the expected return value and w1, w2, w3 the expected weights after scaling. Cases 1 to
  // 3 leave w1 as it was and return 1. In cases 4 to 10 c1 times the sum of w1 is the number of
  // records: in case 8, 0.8 * 7.5 = 6. Case 4 multiplies w1 by 6/13, six records over a weight sum
  // of 13.
  struct Case {
    int scase;
    double c1;
    std::vector<double> w1, w2, w3;
  } cases[] = {
      {1, 1, {1, 2, 3, 1, 2, 4}, {1, 0.5, 1.5}, {0.666666666667, 1.33333333333}},
      {2, 1, {1, 2, 3, 1, 2, 4}, {0.6, 0.6, 1.8}, {0.5, 1.5}},
      {3, 1, {1, 2, 3, 1, 2, 4}, {1, 0.5, 1.5}, {0.5, 1.5}},
      {4, 1, {0.461538461538, 0.923076923077, 1.38461538462, 0.461538461538, 0.923076923077, 1.84615384615},
       {0.658536585366, 1.31707317073, 1.0243902439}, {0.981818181818, 1.01818181818}},
      {5, 0.857142857143, {1, 1, 0.5, 1.5, 1.5, 1.5}, {1, 0.5, 1.5}, {0.666666666667, 1.33333333333}},
      {6, 0.833333333333, {0.6, 0.6, 0.6, 1.8, 1.8, 1.8}, {0.6, 0.6, 1.8}, {0.5, 1.5}},
      {7, 0.880434782609, {0.395061728395, 0.79012345679, 0.296296296296, 0.761904761905, 1.52380952381, 3.04761904762},
       {1, 0.5, 1.5}, {0.666666666667, 1.33333333333}},
      {8, 0.8, {0.166666666667, 0.333333333333, 0.25, 0.964285714286, 1.92857142857, 3.85714285714},
       {0.6, 0.6, 1.8}, {0.5, 1.5}},
      {9, 0.972972972973, {0.666666666667, 0.666666666667, 0.333333333333, 1.5, 1.5, 1.5}, {0.8, 0.4, 1.8},
       {0.5, 1.5}},
      {10, 0.972972972973, {0.444444444444, 0.888888888889, 0.333333333333, 0.642857142857, 1.28571428571, 2.57142857143},
       {0.8, 0.4, 1.8}, {0.5, 1.5}},
  };
  // size1 counts the records of each level-2 unit and size2 the level-2 units of each level-3
  // unit, so size1 sums to the length of w1 and size2 to that of w2.
  const std::vector<int> size1{2, 1, 3}, size2{2, 1};
  for (const auto& c : cases) {
    // scaleWeights changes the vectors in place, so each case starts from fresh ones, and the call
    // must come before the loops that read them.
    std::vector<double> w1{1, 2, 3, 1, 2, 4}, w2{2, 1, 3}, w3{1, 3};
    EXPECT_NEAR(scaleWeights(c.scase, w1, w2, w3, size1, size2), c.c1, 1e-10) << c.scase;
    for (size_t i = 0; i < w1.size(); ++i) EXPECT_NEAR(w1[i], c.w1[i], 1e-10) << c.scase << " w1 " << i;
    for (size_t i = 0; i < w2.size(); ++i) EXPECT_NEAR(w2[i], c.w2[i], 1e-10) << c.scase << " w2 " << i;
    for (size_t i = 0; i < w3.size(); ++i) EXPECT_NEAR(w3[i], c.w3[i], 1e-10) << c.scase << " w3 " << i;
  }
}

// Closed forms: case 4 on one level-3 unit of two level-2 units of two records (weights 1 3 2 2);
// cases 10, 8 and 6 on two level-3 units holding level-2 units of 2 and 1 records and of 1 record
TEST(ScaleWeights, ClosedFormsOfSmallDesigns) {
  // The same sum rule holds here with four records: in case 10 the w1 sum is 19/6, and 24/19 *
  // 19/6 = 4. Its w2 follows by bringing 2, 1 to mean 1 within the first level-3 unit (4/3, 2/3),
  // multiplying by the level-3 weights 1 and 3, and scaling the sum 5 to 3 units: 0.8, 0.4, 1.8.
  struct Case {
    int scase;
    std::vector<int> size1, size2;
    std::vector<double> in1, in2, in3;
    double c1;
    std::vector<double> w1, w2, w3;
  } cases[] = {
      {4, {2, 2}, {2}, {1, 3, 2, 2}, {1, 1}, {1}, 1.0, {0.5, 1.5, 1, 1}, {1, 1}, {1}},
      {10, {2, 1, 1}, {2, 1}, {1, 3, 2, 2}, {2, 1, 1}, {1, 3}, 24.0 / 19, {1.0 / 3, 1, 1.0 / 3, 1.5}, {0.8, 0.4, 1.8},
       {0.5, 1.5}},
      {8, {2, 1, 1}, {2, 1}, {1, 1, 1, 1}, {1, 1, 1}, {1, 3}, 4.0 / 3, {0.25, 0.25, 0.25, 2.25}, {0.6, 0.6, 1.8},
       {0.5, 1.5}},
      {6, {2, 1, 1}, {2, 1}, {1, 1, 1, 1}, {1, 1, 1}, {1, 3}, 10.0 / 9, {0.6, 0.6, 0.6, 1.8}, {0.6, 0.6, 1.8},
       {0.5, 1.5}},
  };
  for (const auto& c : cases) {
    std::vector<double> w1 = c.in1, w2 = c.in2, w3 = c.in3;
    EXPECT_NEAR(scaleWeights(c.scase, w1, w2, w3, c.size1, c.size2), c.c1, 1e-12) << c.scase;
    for (size_t i = 0; i < w1.size(); ++i) EXPECT_NEAR(w1[i], c.w1[i], 1e-12) << c.scase << " w1 " << i;
    for (size_t i = 0; i < w2.size(); ++i) EXPECT_NEAR(w2[i], c.w2[i], 1e-12) << c.scase << " w2 " << i;
    for (size_t i = 0; i < w3.size(); ++i) EXPECT_NEAR(w3[i], c.w3[i], 1e-12) << c.scase << " w3 " << i;
  }
  // case 8 writes c1·weight1 = 1/3, 1/3, 1/3, 3; case 6 writes 2/3, 2/3, 2/3, 2
}

TEST(RawListing, ValuesWithFiveSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "     1.5000    "},        {123456, "    0.12346E+06"}, {0.1, "    0.10000    "},
      {12345.6, "     12346.    "},     {-1.5, "    -1.5000    "}, {0.099999, "    0.99999E-01"},
      {99999.7, "    0.10000E+06"},     {0.0, "     0.0000    "}, {-123456, "   -0.12346E+06"},
      {62.8, "     62.800    "},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(rawValue(x), text) << x;
}

TEST(RawListing, LinesOfARecord) {
  // Returns only the line lengths. The four leading numbers take 28 columns and each value 15, so
  // three values give 28 + 45 = 73 and a full line of ten gives 178.
  auto shape = [](size_t n) {
    std::vector<size_t> sizes;
    for (const auto& l : rawLines(std::vector<double>(n, 1.0), 1, 2, 3, 4)) sizes.push_back(l.size());
    return sizes;
  };
  EXPECT_EQ(shape(3), (std::vector<size_t>{73}));
  // A full last line is followed by an empty one, but an eleventh value goes straight onto a
  // continuation line, again with 28 columns before it.
  EXPECT_EQ(shape(10), (std::vector<size_t>{178, 0}));
  EXPECT_EQ(shape(11), (std::vector<size_t>{178, 43}));
  EXPECT_EQ(rawLines({1.5}, 1, 2, 3, 4)[0], "     1     2       3       4     1.5000    ");
  // sixty continuation lines to a group: no empty line after 610 values, one before value 611
  auto l610 = shape(610);
  // One first line and sixty continuation lines hold 61 * 10 = 610 values.
  EXPECT_EQ(l610.size(), 61u);
  EXPECT_EQ(l610.back(), 178u);
  auto l611 = shape(611);
  // The size is asserted because the next checks index up to 62.
  ASSERT_EQ(l611.size(), 63u);
  EXPECT_EQ(l611[61], 0u);
  EXPECT_EQ(l611[62], 43u);
  // Ten values after the group break fill a line again, so the empty line returns.
  EXPECT_EQ(shape(620).back(), 0u);
}

}  // namespace// The column labels and the empirical logits of the logit layout.
// This test stands outside the unnamed namespace, whose using declarations are still visible in
// the rest of the file.
TEST(LogitStep, LabelsAndCellLogits) {
  // The name is cut to four characters and its blanks dropped, while ERROR keeps all five and
  // shows no number for 0. A category is one character counted on from '0', so 10 prints as a
  // colon.
  EXPECT_EQ(logitLabel("intc    ", 1, 1, 2, 3), "intc1(Y1)2_3");
  EXPECT_EQ(logitLabel("sexgroup", 2, 2, 1, 2), "sexg2(Y2)1_2");
  EXPECT_EQ(logitLabel("ERROR", 0, 1, 9, 10), "ERROR(Y1)9_:");
  const std::vector<double> f{2.05, 1.05, 1.05};
  // Three cells give two logits. With 1 as the second argument the numerator accumulates: 2.05 +
  // 1.05 = 3.10 over the last cell. The comparison allows a few units in the last place, which
  // covers the rounding of that sum.
  const std::vector<double> adjacent = cellLogits(f, 0), cumulative = cellLogits(f, 1);
  ASSERT_EQ(adjacent.size(), 2u);
  EXPECT_DOUBLE_EQ(adjacent[0], std::log(2.05 / 1.05));
  EXPECT_DOUBLE_EQ(adjacent[1], 0.0);
  EXPECT_DOUBLE_EQ(cumulative[1], std::log(3.10 / 1.05));
}


