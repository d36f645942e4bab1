// The small routines of the graphs: label decimals, listwise deletion,
// quartiles, medians, curve thinning, category probabilities and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graph/data_series.h"
#include "graph/graph_stats.h"

namespace {

using namespace trv::wtrv;

// Both label helpers are checked from tables. The first loop compares the decimals chosen for
// pairs of values, the second the text appended for a single value.
TEST(GraphStats, LabelDecimalsAndValueLabels) {
  const struct {
    double a, b;
    int decimals;
  } decimals[] = {{1500, -2000, 0}, {150, 99, 2}, {150, 101, 1}, {0.005, 0.5, 4}, {0.05, 0.5, 3},
                  {0.05, 1.0, 2},   {0, 0, 4},    {1000, 2000, 1}};
  // The pairs sit at the cutoffs: beside 150, 99 gives 2 decimals and 101 gives 1, while 1000 with
  // 2000 still gives 1. Size counts, not sign, as -2000 shows.
  for (const auto& c : decimals) EXPECT_EQ(ChooseLabelDecimals(c.a, c.b), c.decimals) << c.a << " " << c.b;

  const struct {
    double value;
    const char* text;
  } labels[] = {{2.0, "pre X = 2"}, {2.5, "pre X = 2.500"}, {-3.0, "pre X = -3"}, {-0.25, "pre X = -0.250"}};
  for (const auto& c : labels) {
    std::string text = "pre ";
    // The text starts as "pre " to prove that the label is appended, not assigned. Whole values
    // print without decimals, others with three.
    AppendValueLabel(text, "X", c.value);
    EXPECT_EQ(text, c.text);
  }
}

TEST(GraphStats, MissingRowsGoByBitPatternAndFlaggedColumnsOnly) {
  double nearly = -1.0e36;
  std::uint64_t bits;
  std::memcpy(&bits, &nearly, sizeof bits);
  // One bit more gives the neighbouring double, just below -1e36. A comparison with a tolerance
  // would wrongly delete its row.
  ++bits;
  std::memcpy(&nearly, &bits, sizeof bits);
  // Rows of (a, b); only a is flagged.
  std::vector<double> m = {1, -1e36, -1e36, 2, 3, 3, nearly, 4, -1e36, 5, 6, 6};
  int rows = 6;
  // rows goes in as 6 and comes back as 4, with the kept rows moved up in order. Row 0 stays
  // although its b is -1e36, because b is not flagged.
  DeleteMissingRows(m, 2, rows, {1, 0});
  ASSERT_EQ(rows, 4);
  // Only the first 4 x 2 cells count after the deletion, so nothing is expected of the vector's
  // tail.
  EXPECT_EQ(std::vector<double>(m.begin(), m.begin() + 8), (std::vector<double>{1, -1e36, 3, 3, nearly, 4, 6, 6}));
  std::vector<double> all = {-1e36, -1e36};
  rows = 2;
  DeleteMissingRows(all, 1, rows, {1});
  EXPECT_EQ(rows, 0);
}

TEST(GraphStats, QuartilesAndMedians) {
  // Columns: 0,0,1,1 (two values); 0,1,2,3 as 2,0,3,1; one repeated value.
  const std::vector<double> matrix = {0, 2, 5, 0, 0, 5, 1, 3, 5, 1, 1, 5};
  std::vector<QuartileRecord> q;
  ComputeQuartiles(matrix, 4, 3, q);
  ASSERT_EQ(q.size(), 3U);
  // In a two-valued column q1 and median carry the two values, here 0 and 1, and q3 stays 0.
  // Picking by position would give q3 = 1.
  EXPECT_EQ(q[0].twoValued, 1);
  EXPECT_EQ(q[0].q1, 0);
  EXPECT_EQ(q[0].median, 1);
  EXPECT_EQ(q[0].q3, 0);
  EXPECT_EQ(q[1].twoValued, 0);
  EXPECT_EQ(q[1].q1, 1);  // positions 1, 2, 3 of 0..3
  EXPECT_EQ(q[1].median, 2);
  EXPECT_EQ(q[1].q3, 3);
  // A constant column also counts as two-valued, with 5 in both places.
  EXPECT_EQ(q[2].twoValued, 1);
  EXPECT_EQ(q[2].q1, 5);
  EXPECT_EQ(q[2].median, 5);

  EXPECT_EQ(MedianOfPairs({{0, 1}}), 1);
  // An even count averages the two middle second members, (1 + 4) / 2 = 2.5, unlike the quartile
  // median above, which picks one position.
  EXPECT_EQ(MedianOfPairs({{0, 1}, {0, 4}}), 2.5);
  EXPECT_EQ(MedianOfPairs({{0, 1}, {0, 2}, {0, 7}}), 2);
  EXPECT_EQ(MedianOfPairs({{0, 1}, {0, 2}, {0, 4}, {0, 9}}), 3);
}

TEST(GraphStats, ThinningAndCategoryProbabilities) {
  GraphState g;
  g.zValueCount = 1;
  g.z2ValueCount = 1;
  g.curvePoints.assign(1, std::vector<CurvePoint>(100));
  for (int p = 0; p < 100; ++p) g.curvePoints[0][static_cast<std::size_t>(p)] = {double(p), double(2 * p)};
  ThinCurves(g, 100, 0);
  ASSERT_EQ(g.pointsPerCurve, 10);
  std::vector<double> xs;
  for (const CurvePoint& p : g.curvePoints[0]) xs.push_back(p.x);
  // Steps of 12 give nine points up to 96. The last point, 99, is added so that the curve keeps
  // its full range.
  EXPECT_EQ(xs, (std::vector<double>{0, 12, 24, 36, 48, 60, 72, 84, 96, 99}));
  // Smooth curves step by n / 12; 30 points or fewer stay.
  g.smoothX = 1;
  g.curvePoints.assign(1, std::vector<CurvePoint>(100));
  ThinCurves(g, 100, 0);
  EXPECT_EQ(g.pointsPerCurve, 14);  // 0, 8, ..., 96 and 99
  // 7 is a marker value: it must survive the call, which shows that 30 points return early.
  g.pointsPerCurve = 7;
  ThinCurves(g, 30, 0);
  EXPECT_EQ(g.pointsPerCurve, 7);
  // With no Z values there is nothing to thin, and the count passed in is taken over unchanged.
  g.zValueCount = 0;
  ThinCurves(g, 40, 0);
  EXPECT_EQ(g.pointsPerCurve, 40);

  // Two equations, one curve of one point: linear predictors 0 and ln 2.
  g.zValueCount = g.z2ValueCount = 1;
  g.pointsPerCurve = 1;
  g.curvePoints = {{{0, 0.0}}, {{0, std::log(2.0)}}};
  // The predictors are replaced in place by exp(y) / (1 + sum of exp): the denominator is 1 + 1 +
  // 2 = 4, and the reference category keeps the remaining 1/4.
  ToCategoryProbabilities(g, 2);
  EXPECT_NEAR(g.curvePoints[0][0].y, 1.0 / 4.0, 1e-15);
  EXPECT_NEAR(g.curvePoints[1][0].y, 2.0 / 4.0, 1e-15);
}

TEST(GraphStats, StyleTablesAndChartSlots) {
  GraphState g;
  InitGraphSettings(g);
  EXPECT_EQ(g.defaultColourIndexes[17], 18);
  EXPECT_EQ(g.defaultColourIndexes[18], 0);
  EXPECT_EQ(g.defaultMarkers[5], -1);
  EXPECT_EQ(g.defaultMarkerFills[4], 0xFFFFFF);
  EXPECT_EQ(g.defaultMarkerFills[5], 0);
  EXPECT_EQ(g.defaultColours[0], ChartKitColour(9));
  EXPECT_EQ(FindChartSlot(g, 7), -1);
  g.chartSlots[3].chartId = 7;
  g.chartSlots[3].used = true;
  EXPECT_EQ(FindChartSlot(g, 7), 3);
  g.categoricalLevel = 1;
  g.categoricalMembers = {-1, 2, 3};
  g.xLevel = 1;
  g.xIndex = 2;
  EXPECT_EQ(XFocusIsCategory(g), 1);
  g.xIndex = 3;
  // The list holds a 3, yet xIndex 3 is no category, so a plain search of the list for xIndex
  // would fail here.
  EXPECT_EQ(XFocusIsCategory(g), 0);

  // Data-set lists: kind 1 one entry per equation; paged data graphs 8 slots of groups + 1.
  g.graphKind = 1;
  AllocGraphSeries(g, 2, 3, 18, 0, 1);
  EXPECT_EQ(g.chartSlots[2].dataSets.size(), 1U);
  EXPECT_EQ(g.groupSlotCount, 1);
  g.graphKind = 3;
  g.pagination = 2;
  AllocGraphSeries(g, 2, 1, 18, 0, 1);
  EXPECT_EQ(g.chartSlots[7].dataSets.size(), 19U);
  EXPECT_EQ(g.groupSlotCount, 19);
  g.graphKind = 17;
  AllocGraphSeries(g, 3, 1, 4, 30, 9);
  EXPECT_EQ(g.chartSlots[7].dataSets.size(), 10U);
  // For this kind the last argument sets the count: 9 slots but 10 data sets, whereas the paged
  // kind 3 above has 19 of both.
  EXPECT_EQ(g.groupSlotCount, 9);
  // Kinds that never occur leave everything as it was.
  g.graphKind = 9;
  AllocGraphSeries(g, 2, 1, 50, 0, 1);
  // The 9 is left from the kind 17 call, so this check depends on running after it.
  EXPECT_EQ(g.groupSlotCount, 9);
}

}  // namespace

namespace trv::wtrv {
namespace {

// Random samples against testdata/graph/random_sample.py (seed 12345); the
// other choices take the first ten or every group.
TEST(GraphStats, SelectGroups) {
  ::setenv("WTRV_SEED", "12345", 1);
  const struct {
    int choice, g0;
    double p;
    std::vector<int> expected;
  } cases[] = {
      {712, 18, 0.3, {3, 4, 10, 12, 14}},
      {712, 18, 0.01, {}},
      {712, 180, 0.1, {29, 32, 41, 52, 56, 77, 81, 82, 105, 112, 119, 120, 121, 128, 141, 143, 150, 159}},
      {711, 4, 0.0, {0, 1, 2, 3}},
      {711, 12, 0.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {713, 3, 0.0, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    // A fresh state for each case keeps one choice from leaking into the next. Choices 711 and 713
    // return groups even at probability 0, while a 712 sample may be empty.
    GraphState g;
    g.groupChoice = c.choice;
    g.selectionProbability = c.p;
    EXPECT_EQ(SelectGroups(g, c.g0), c.expected) << c.choice << " " << c.g0 << " " << c.p;
  }
  ::unsetenv("WTRV_SEED");
}

}  // namespace
}  // namespace trv::wtrv
