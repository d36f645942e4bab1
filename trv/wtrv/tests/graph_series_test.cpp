// The unit-record readers, the graph summaries of the MDM data, box plots of
// three-level data, coefficient intervals and the transformation settings,
// on small data sections written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_services.h"
#include "graph_model.h"
#include "graph/data_series.h"
#include "graph/graph_stats.h"
#include "graph/graph_transforms.h"
#include "graph/mdm_for_graph.h"
#include "mdm/unit_records.h"
#include "wtrv_process.h"

namespace graph_series_test {
namespace {

using namespace trv::wtrv;
using wtrv_test::FakeServices;

// Appends the four bytes as they lie in memory, so the test data has the byte order of the machine
// that runs it.
void putInt(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putDoubles(std::string& out, const std::vector<double>& v) {
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

// A record of model type `type` with two variables per record and one
// level-2 value (three-level types), maxGroupSize 3, numeric IDs.
void putRecord(std::string& out, int type, const std::vector<double>& rows, double level3Id = 1.0, double z = 0.0) {
  // Two variables per record make the record count half the number of values. `rows` needs an even
  // length, or the count and the bytes that follow would not agree.
  const std::int32_t n = static_cast<std::int32_t>(rows.size() / 2);
  putInt(out, n);
  // Type 5 has one more integer per record between the count and the unit's values. The reader has
  // to step over them, or all later fields would shift.
  if (type == 5) {
    for (int i = 0; i < n; ++i) putInt(out, 77);
  }
  putDoubles(out, {-1.0, -2.0});  // the unit's own values
  // Types 3 and 4 carry a block of three doubles per record ahead of the rows. The value 99 would
  // show up in u.rows if a reader did not skip it.
  if (type == 3 || type == 4) putDoubles(out, std::vector<double>(static_cast<std::size_t>(n) * 3, 99.0));
  putDoubles(out, rows);
  // Types 2 and 4 end with three more doubles. Being numbers rather than text, they fit a reader
  // whose numericIds is true.
  if (type == 2 || type == 4) putDoubles(out, {level3Id, 42.0, z});
}

// The folder is set up once, at the first call, and shared by the tests of this program, so each
// test needs its own file name. The file is closed before the path is returned, so that all bytes
// are written when a reader opens it.
std::string writeTemp(const std::string& name, const std::string& data) {
  static const std::filesystem::path dir = wtrv_test::scratch("graph_series");
  const std::string path = (dir / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return path;
}

TEST(GraphSeries, UnitRecordReadersOfEveryModelType) {
  // The same two units are written in each of the five layouts and must come back alike. The
  // second record checks the length of the first: a reader that skipped too much or too little
  // would not find 5 and 6.
  for (int type = 1; type <= 5; ++type) {
    SCOPED_TRACE(type);
    std::string data;
    putRecord(data, type, {1, 2, 3, 4});
    putRecord(data, type, {5, 6});
    MdmInfo d;
    d.numVars = {2, 1, 0, 0};
    d.maxGroupSize = 3;
    d.numericIds = true;
    trv::ByteReader in(std::vector<unsigned char>(data.begin(), data.end()));
    const UnitRecordReader read = UnitRecordReaderOf(type);
    // A type without a reader gives a null pointer, as type 6 does at the end, so the pointer has
    // to be checked before it is called.
    ASSERT_NE(read, nullptr);
    UnitRecord u;
    ASSERT_TRUE(read(in, d, true, 2, u));
    EXPECT_EQ(u.count, 2);
    EXPECT_EQ(u.values, (std::vector<double>{-1, -2}));
    EXPECT_EQ(u.rows, (std::vector<double>{1, 2, 3, 4}));
    // Without the switch the values stay as they were.
    u.values = {7.0};
    ASSERT_TRUE(read(in, d, false, 2, u));
    EXPECT_EQ(u.values, (std::vector<double>{7.0}));
    EXPECT_EQ(u.rows, (std::vector<double>{5, 6}));
    // The end of the data, a cut record and a count that is too large all give false. A caller
    // therefore has to know how many units to expect to tell a proper end from damage.
    EXPECT_FALSE(read(in, d, true, 2, u));  // end of the data
    // A record cut short, and a count above the largest unit.
    trv::ByteReader shortIn(std::vector<unsigned char>(data.begin(), data.end() - 8));
    EXPECT_TRUE(read(shortIn, d, true, 2, u));
    EXPECT_FALSE(read(shortIn, d, true, 2, u));
    // The first record has two rows, above the limit of 1, so it is refused at once. `d` belongs
    // to this round, so the next type starts with 3 again.
    d.maxGroupSize = 1;
    trv::ByteReader bigIn(std::vector<unsigned char>(data.begin(), data.end()));
    EXPECT_FALSE(read(bigIn, d, true, 2, u));
  }
  EXPECT_EQ(UnitRecordReaderOf(6), nullptr);
}

// Against testdata/graph/mdm_summaries.py.
TEST(GraphSeries, MdmSummariesOfEveryVariable) {
  // Rows are pairs of Y and X, so the units have three, two and one records: Y is 5, 4, 6, 7, 8, 3
  // and X is 2, 1, 3, 9, 0.5, 2.
  std::string data;
  putRecord(data, 1, {5, 2, 4, 1, 6, 3});
  putRecord(data, 1, {7, 9, 8, 0.5});
  putRecord(data, 1, {3, 2});
  FakeServices ui;
  Context ctx = wtrv_test::opened(1, {{"INTRCPT1", "Y", "X"}, {"INTRCPT2", "Z"}});
  ctx.model.mdmFileName = writeTemp("graph_series_summaries.mdm", data);
  ctx.mdm.numVars = {2, 1, 0, 0};
  ctx.mdm.numTopUnits = 3;
  ctx.mdm.maxGroupSize = 3;
  // The level-2 variable Z is taken from here, one value per unit. The values -1 and -2 that
  // putRecord stores with each unit must not turn up in its summary.
  ctx.mdm.topUnitData = {1, 5, 3};
  GraphState g;
  ASSERT_EQ(ReadMdmForGraph(ctx, g, ui), 1);
  EXPECT_TRUE(ui.messages.empty());
  // For Y the squared deviations add up to 17.5, and 17.5 / 5 = 3.5 has the root 1.8708, so the
  // spread divides by n - 1. The expected percentiles fit the sorted value at position p * n / 100
  // rounded down, with the last value at 100: for six values p = 16 gives 0.96, the first, and p =
  // 17 gives 1.02, the second.
  const struct {
    int level, index;
    const char* name;
    double mean, sd;
    std::vector<double> percentiles;  // 0, 16, 17, 34, 50, 67, 84, 99, 100
  } cases[] = {
      {0, 0, "Y", 5.5, 1.8708286933869707, {3, 3, 4, 5, 6, 7, 8, 8, 8}},
      {0, 1, "X", 2.9166666666666665, 3.1051033262464336, {0.5, 0.5, 1, 2, 2, 3, 9, 9, 9}},
      {1, 0, "Z", 3, 2.0, {1, 1, 1, 3, 3, 5, 5, 5, 5}},
  };
  // The indexes skip the intercept, which is in the model's names but not in the graph lists:
  // index 0 is Y at level 1 and Z at level 2.
  for (const auto& c : cases) {
    const GraphVarList& list = g.lists[static_cast<std::size_t>(c.level)];
    const std::size_t i = static_cast<std::size_t>(c.index);
    EXPECT_EQ(list.names[i].view(), c.name);
    EXPECT_NEAR(list.means[i], c.mean, 1e-14) << c.name;
    EXPECT_NEAR(list.spreads[i], c.sd, 1e-14) << c.name;
    // The positions stand in the order of the `percentiles` column above. They lie just around the
    // steps of six values, where a different rounding would show.
    const int at[] = {0, 16, 17, 34, 50, 67, 84, 99, 100};
    for (std::size_t k = 0; k < c.percentiles.size(); ++k) {
      EXPECT_EQ(list.percentiles[i][static_cast<std::size_t>(at[k])], c.percentiles[k]) << c.name << " " << at[k];
    }
  }
  EXPECT_EQ(g.lists[0].count, 2);
  EXPECT_EQ(g.lists[0].vars[1].maximum, 9.0);

  // A damaged data section and a file that has gone.
  FakeServices damagedUi;
  // The first unit has three records, so a limit of 2 makes it unreadable. This must be reported
  // otherwise than a file that cannot be opened, which is tried next with services of its own.
  ctx.mdm.maxGroupSize = 2;
  EXPECT_EQ(ReadMdmForGraph(ctx, g, damagedUi), 0);
  EXPECT_EQ(damagedUi.messages, (std::vector<std::string>{"Unable to read mdm data"}));
  std::remove(ctx.model.mdmFileName.c_str());
  FakeServices goneUi;
  EXPECT_EQ(ReadMdmForGraph(ctx, g, goneUi), 0);
  EXPECT_EQ(goneUi.messages, (std::vector<std::string>{"Hmm.  Cannot open mdm file.  Why?"}));
}

// Level-3 units of two and three level-2 units; sorted by median within each.
TEST(GraphSeries, BoxPlotsOfLevel3GroupsAreOrderedByMedianWithinEachUnit) {
  std::string data;
  // Each inner list is one level-2 unit, as pairs of the plotted value and a zero. The fourth unit
  // thus has the values 4, 4 and 1.
  const std::vector<std::vector<double>> units = {{9, 0, 1, 0}, {2, 0, 3, 0}, {5, 0}, {4, 0, 4, 0, 1, 0}, {0, 0}};
  const std::vector<double> level3 = {7, 7, 9, 9, 9};
  for (std::size_t j = 0; j < units.size(); ++j) putRecord(data, 2, units[j], level3[j]);
  FakeServices ui;
  Context ctx;
  ctx.model.modelType = 2;
  ctx.model.levelCount = 3;
  ctx.model.mdmFileName = writeTemp("graph_series_level3.mdm", data);
  ctx.mdm.numVars = {2, 1, 1, 0};
  ctx.mdm.numericIds = true;
  ctx.mdm.numLevel2Units = 5;
  ctx.mdm.numTopUnits = 2;
  ctx.mdm.maxGroupSize = 3;
  // The unit counts have to agree with the rest: 2 + 3 is the number of level-2 units, 3 is the
  // largest, and the level-3 IDs written above change after the second unit.
  ctx.mdm.unitsPerLevel3Unit = {2, 3};
  ctx.mdm.largestLevel3Unit = 3;
  GraphState g;
  InitGraphSettings(g);
  g.graphKind = 7;
  g.plotStyle = 6;
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 713;
  g.groupAtLevel3 = 1;
  g.pagination = 2;
  g.sortByMedian = 1;
  ComputeDataSeries(ctx, g, ui);
  EXPECT_TRUE(ui.messages.empty());
  // Medians 5, 2 | 5, 4, 0: positions 1, 0 | 4, 3, 2.
  EXPECT_EQ(std::vector<int>(g.selectedGroups.begin() + 5, g.selectedGroups.begin() + 10),
            (std::vector<int>{1, 0, 4, 3, 2}));
  EXPECT_EQ(std::vector<int>(g.selectedGroups.begin(), g.selectedGroups.begin() + 2), (std::vector<int>{0, 1}));
  // Each level-3 unit has its own chart, with as many boxes as it has level-2 units.
  EXPECT_EQ(g.chartSlots[0].curveCount, 2);
  EXPECT_EQ(g.chartSlots[1].curveCount, 3);
  EXPECT_EQ(g.computedRange[1], 3.0);
  std::remove(ctx.model.mdmFileName.c_str());
}

// Intervals from the unit tables: a Bernoulli estimate 0 is 0.5, a unit
// without an OLS estimate is left out, a fixed coefficient has zero width.
TEST(GraphSeries, CoefficientIntervals) {
  FakeServices ui;
  // No file is needed here: the model sizes and the unit tables are filled in by hand and must
  // agree, with three units of two coefficients and one random effect.
  Context ctx;
  ctx.model.modelType = 1;
  ctx.model.levelCount = 2;
  ctx.model.level1TermCount = 2;
  ctx.model.level2RandomCount = 1;
  ctx.mdm.numTopUnits = 3;
  ctx.mdm.numVars = {2, 0, 0, 0};
  GraphState g;
  InitGraphSettings(g);
  g.graphKind = 17;
  g.plotStyle = 7;
  g.xLevel = 0;
  g.groupChoice = 713;
  g.fixedCoefficientFlags = {0, 1};
  // The coefficients go unit by unit, so coefficient c of unit j is at 2 * j + c. The missing OLS
  // value at index 2 is coefficient 0 of unit 1, so that unit is left out for coefficient 0 but
  // drawn for coefficient 1.
  g.ebCoefficients = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  g.olsCoefficients = {0.5, 1.0, graph_missing, 3.0, 4.5, 5.0};
  // There is one variance per unit. The half width is 1.96 times its root: 1.96 * 0.5 = 0.98 for
  // unit 0 and 1.96 for unit 2.
  g.unitVariances = {0.25, 0.5, 1.0};
  // For a Bernoulli outcome the ends are found on the linear scale and then transformed, so the
  // interval need not be centred: unit 2 has 1 / (1 + exp(-4)) as its estimate, with ends from
  // 5.96 and 2.04.
  const struct {
    int distribution, coefficient;
    std::vector<int> units;                // drawn
    std::vector<std::vector<double>> ys;  // per drawn unit: upper, lower, estimate
  } cases[] = {
      {0, 0, {0, 2}, {{0.98, -0.98, 0.0}, {4.0 + 1.96, 4.0 - 1.96, 4.0}}},
      {0, 1, {0, 1, 2}, {{1.0, 1.0, 1.0}, {3.0, 3.0, 3.0}, {5.0, 5.0, 5.0}}},
      {1, 0, {0, 2}, {{1 / (1 + std::exp(-0.98)), 1 / (1 + std::exp(0.98)), 0.5},
                      {1 / (1 + std::exp(-5.96)), 1 / (1 + std::exp(-2.04)), 1 / (1 + std::exp(-4.0))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distribution * 10 + c.coefficient);
    ctx.model.distribution = c.distribution;
    g.xIndex = c.coefficient;
    g.seriesCount = 0;
    ComputeIntervalSeries(ctx, g, ui);
    const int drawn = static_cast<int>(c.units.size());
    EXPECT_EQ(g.chartSlots[0].curveCount, drawn);
    // The drawn intervals stand at 1, 2 and so on, and the range ends one beyond the last, at 3
    // for two of them.
    EXPECT_EQ(g.computedRange[1], drawn + 1.0);
    for (std::size_t k = 0; k < c.ys.size(); ++k) {
      ASSERT_EQ(g.curvePoints[k].size(), 3u);
      for (std::size_t p = 0; p < 3; ++p) {
        // All three points share one x, which makes the interval upright. The place counts drawn
        // units, so unit 2 stands at x = 2 when unit 1 is left out.
        EXPECT_EQ(g.curvePoints[k][p].x, k + 1.0);
        EXPECT_NEAR(g.curvePoints[k][p].y, c.ys[k][p], 1e-12) << k << " " << p;
      }
    }
    // Counts the curves that have points. The second case draws three and the third two, so a
    // curve left over from the earlier case would be found here.
    EXPECT_EQ(g.curvePoints.size() - static_cast<std::size_t>(std::count_if(g.curvePoints.begin(), g.curvePoints.end(), [](const auto& v) { return v.empty(); })), c.units.size());
  }
  EXPECT_TRUE(ui.messages.empty());
}

// The units' level-1 equations Y = b0 + b1 X over their records' X: a
// normal outcome's straight line is kept as its two ends, a Bernoulli or
// Poisson outcome's curve is back-transformed at every record.
TEST(GraphSeries, LevelOneEquationsOfTheUnits) {
  std::string data;
  // The X values are out of order on purpose of the check: the curve has to run through them
  // sorted.
  putRecord(data, 1, {0, 3, 0, 1, 0, 2});  // X 3, 1, 2
  putRecord(data, 1, {0, 5});               // one record, drawn twice
  FakeServices ui;
  // Supplies the model with its two units and the X term. The graph file is not read in this test;
  // the coefficients it would give are set below.
  Context ctx = wtrv_test::graphModel(ui, "normal.geq");
  ctx.model.mdmFileName = writeTemp("graph_series_equations.mdm", data);
  ctx.mdm.maxGroupSize = 3;
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  g.graphKind = 2;
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 713;
  // The graph list holds X alone, while the records hold Y and X. Index 0 must therefore be led to
  // the second column, or the curves would run over the zeros of Y.
  g.lists[0].count = 1;
  g.lists[0].names = {trv::name_from_text("X")};
  trv::trim_name_list(0, g.lists[0].names);
  g.lists[0].percentiles.assign(1, PercentileTable{});
  FillGraphVariables(g.lists[0]);
  g.ebCoefficients = {0.5, -1.0, 2.0, 0.25};  // per unit b0, b1
  // Repeats the back-transformation for the check: logistic for distribution 1, exponential for 2,
  // unchanged otherwise.
  const auto f = [](int distribution, double y) {
    return distribution == 1 ? 1 / (1 + std::exp(-y)) : distribution == 2 ? std::exp(y) : y;
  };
  for (int distribution : {0, 1, 2}) {
    SCOPED_TRACE(distribution);
    ctx.model.distribution = distribution;
    g.seriesCount = 0;
    ComputeDataSeries(ctx, g, ui);
    EXPECT_TRUE(ui.messages.empty());
    // The normal line from x = 1 to 3 loses its middle point, the curved ones keep it. The single
    // record of the second unit gives the point at 5 twice.
    const std::vector<std::vector<double>> xs = {
        distribution == 0 ? std::vector<double>{1, 3} : std::vector<double>{1, 2, 3}, {5, 5}};
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(g.curvePoints[k].size(), xs[k].size()) << k;
      EXPECT_EQ(g.pointsPerGroup[k], static_cast<int>(xs[k].size()));
      for (std::size_t p = 0; p < xs[k].size(); ++p) {
        const double x = xs[k][p];
        EXPECT_EQ(g.curvePoints[k][p].x, x);
        // Unit k has its intercept at 2 * k and its slope next to it. For the normal outcome unit
        // 0 gives 0.5 - 1 = -0.5 at x = 1, and unit 1 gives 2 + 0.25 * 5 = 3.25.
        EXPECT_NEAR(g.curvePoints[k][p].y, f(distribution, g.ebCoefficients[2 * k] + g.ebCoefficients[2 * k + 1] * x), 1e-12);
      }
    }
    EXPECT_EQ(g.chartSlots[0].curveCount, 2);
    // The range covers both units together: the smallest X, 1, is in the first and the largest, 5,
    // in the second.
    EXPECT_EQ(g.computedRange[0], 1.0);
    EXPECT_EQ(g.computedRange[1], 5.0);
  }
  std::remove(ctx.model.mdmFileName.c_str());
}

// Three-level intervals from the graph file's unit blocks (R = 1 EB and OLS
// residual, C = 2 fixed parts, R variances); a unit without an OLS residual
// is left out, a block cut short refused.
TEST(GraphSeries, CoefficientIntervalsOfThreeLevelUnits) {
  std::string blocks;
  // A block is the EB residual, the OLS residual, the two fixed parts and the variance. Here the
  // fixed part is 10 and the root of the variance 2, which gives a half width of 3.92.
  putDoubles(blocks, {0.5, 0.25, 10.0, 2.0, 4.0});
  putDoubles(blocks, {-1.0, graph_missing, 10.0, 2.0, 1.0});
  // A variance of zero is valid input: the unit is drawn with both ends at its estimate of 10.
  putDoubles(blocks, {0.0, 0.0, 10.0, 2.0, 0.0});
  Context ctx;
  ctx.model.modelType = 2;
  ctx.model.levelCount = 3;
  ctx.model.level1TermCount = 2;
  ctx.model.level2RandomCount = 1;
  ctx.model.level3EquationCount = 2;
  ctx.model.graphFileName = writeTemp("graph_series_blocks.geq", blocks);
  ctx.mdm.numLevel2Units = 3;
  ctx.mdm.numTopUnits = 1;
  ctx.mdm.numVars = {2, 0, 0, 0};
  ctx.mdm.unitsPerLevel3Unit = {3};
  ctx.mdm.largestLevel3Unit = 3;
  GraphState g;
  InitGraphSettings(g);
  g.graphKind = 17;
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 713;
  g.fixedCoefficientFlags = {0, 1, 0, 0};
  FakeServices ui;
  // Type 1 adds the EB residual to the fixed part, 10 + 0.5, and type 2 the OLS residual, 10 +
  // 0.25. The middle unit is left out in both cases, even when its EB residual would be used.
  for (int type : {1, 2}) {
    g.residualType = type;
    ComputeIntervalSeries(ctx, g, ui);
    EXPECT_TRUE(ui.messages.empty());
    const double e0 = type == 1 ? 10.5 : 10.25;
    const std::vector<std::vector<double>> ys = {{e0 + 3.92, e0 - 3.92, e0}, {10.0, 10.0, 10.0}};
    for (std::size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(g.curvePoints[k].size(), 3u);
      for (std::size_t p = 0; p < 3; ++p) EXPECT_NEAR(g.curvePoints[k][p].y, ys[k][p], 1e-12) << type << k << p;
    }
    EXPECT_TRUE(g.curvePoints[2].empty());
    EXPECT_EQ(g.chartSlots[0].curveCount, 2);
  }
  // Writes the file again without its last double, the variance of the third unit. The first two
  // blocks are whole, yet the file is refused with a message.
  std::FILE* cut = std::fopen(ctx.model.graphFileName.c_str(), "wb");
  std::fwrite(blocks.data(), 1, blocks.size() - 8, cut);
  std::fclose(cut);
  ComputeIntervalSeries(ctx, g, ui);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{ctx.model.graphFileName +
                                                   " is the output of another model. Please re-run this analysis."}));
  std::remove(ctx.model.graphFileName.c_str());
}

// The transformation settings: a power of X makes the model graph a
// parabola, a categorical X with three members four positions; user ranges
// and titles as the range dialog stores them.
TEST(GraphSeries, TransformationsAndUserRanges) {
  // The steps below work on one state and build on each other: the power goes to slot 0, the
  // square root to slot 1 and the categorical X to slot 2. Moving a step changes what the later
  // ones find.
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  GraphVarList& list = g.lists[0];
  list.count = 4;
  list.names = {trv::name_from_text("X"), trv::name_from_text("XSQ"), trv::name_from_text("B"),
                trv::name_from_text("C")};
  trv::trim_name_list(3, list.names);
  list.means = {5, 30, 0.3, 0.4};
  list.percentiles.assign(4, PercentileTable{});
  for (std::size_t k = 0; k <= 100; ++k) list.percentiles[0][k] = static_cast<double>(k);
  FillGraphVariables(list);
  for (int i = 2; i < 4; ++i) {
    list.vars[static_cast<std::size_t>(i)].maximum = 1.0;
    list.vars[static_cast<std::size_t>(i)].twoValued = 1;
  }
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 700;
  // y = 1 + 2 X + 0.5 XSQ (+ B and C held at zero).
  g.terms.assign(5, ModelGraphTerm());
  // Term t uses graph variable t - 1, with -1 for the intercept. The gammas of B and C are zero,
  // so they cannot affect the curve.
  for (int t = 0; t < 5; ++t) {
    ModelGraphTerm& term = g.terms[static_cast<std::size_t>(t)];
    term.gamma = t == 0 ? 1.0 : t == 1 ? 2.0 : t == 2 ? 0.5 : 0.0;
    term.factorCount = 2;
    term.modelVar = {t, 0, 0};
    term.graphVar = {t - 1, 0, 0};
  }
  g.termsPerCategory = {5};
  g.holdAtZero = 1;

  FakeServices ui;
  EXPECT_EQ(OpenTransformDialog(g, TransformDialog::Power, 0).level, -1);
  // Four variables less the X focus leave three to choose from.
  EXPECT_EQ(TransformCandidates(g).size(), 3u);
  // An empty exponent and 2.5 are both refused with the same message, which is why two copies of
  // it are expected. The slot is filled by the accepted call after them.
  EXPECT_FALSE(AcceptTransform(g, ui, TransformDialog::Power, 0, "XSQ", "X", ""));
  EXPECT_FALSE(AcceptTransform(g, ui, TransformDialog::Power, 0, "XSQ", "X", "2.5"));
  EXPECT_EQ(ui.messages, (std::vector<std::string>(2, "You need to choose an exponent!")));
  ASSERT_TRUE(AcceptTransform(g, ui, TransformDialog::Power, 0, "XSQ", "X", "2"));
  // The slot refers to level 0, index 1, which is XSQ, and the variable itself is marked as a
  // transformation of the X focus.
  EXPECT_EQ(g.transformSlots[0], (GraphVarRef{0, 1}));
  EXPECT_EQ(list.vars[1].transformKind, 2);
  EXPECT_EQ(list.vars[1].ofX, 1);
  Context ctx;
  ComputeModelSeries(ctx, g);
  // With XSQ following X the curve is no longer straight, so it may not be cut down to its two
  // ends.
  EXPECT_GT(g.pointsPerCurve, 2);
  for (int p = 0; p < g.pointsPerCurve; ++p) {
    const CurvePoint& pt = g.curvePoints[0][static_cast<std::size_t>(p)];
    // At x = 10 the value is 1 + 20 + 50 = 71. Were XSQ still held at zero like B and C, it would
    // be 21.
    EXPECT_NEAR(pt.y, 1 + 2 * pt.x + 0.5 * pt.x * pt.x, 1e-9) << pt.x;
  }
  // The square-root dialog last used on XSQ, now a power, clears it and its slot.
  ASSERT_TRUE(AcceptTransform(g, ui, TransformDialog::SquareRoot, 1, "XSQ", "X", ""));
  // Setting the kind by hand acts as if another dialog had taken XSQ since. Opening the
  // square-root dialog then changes the state: it resets the variable and empties the slot, so
  // opening is more than a query.
  list.vars[1].transformKind = 2;
  EXPECT_EQ(OpenTransformDialog(g, TransformDialog::SquareRoot, 1).level, -1);
  EXPECT_EQ(list.vars[1].transformKind, 0);
  EXPECT_EQ(g.transformSlots[1].level, -1);
  // "(not chosen)" empties the slot.
  ASSERT_TRUE(AcceptTransform(g, ui, TransformDialog::Power, 0, "", "", ""));
  // Empty names are accepted without an exponent, unlike the refused call above that named XSQ.
  EXPECT_EQ(g.transformSlots[0].level, -1);

  // X the first of three members, B and C the others: four positions, the reference first.
  FakeServices catUi;
  EXPECT_FALSE(AcceptCategorical(g, catUi, 2, "None", "Kind", "X", {}));
  EXPECT_EQ(catUi.messages, (std::vector<std::string>{"There must be at least one other member of the categorical variable!"}));
  ASSERT_TRUE(AcceptCategorical(g, catUi, 2, "None", "Kind", "X", {"B", "C"}));
  // The first -1 is the reference category, then come X, B and C by their list index, and the last
  // -1 is not a position: four points are drawn.
  EXPECT_EQ(g.categoricalMembers, (std::vector<int>{-1, 0, 2, 3, -1}));
  g.xTwoValued = 1;
  ComputeModelSeries(ctx, g);
  ASSERT_EQ(g.pointsPerCurve, 4);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(g.curvePoints[0][static_cast<std::size_t>(p)].x, p);
  EXPECT_EQ(g.xCategoryLabels, (std::vector<std::string>{"None", "X", "B", "C"}));
  // An empty member name clears the choice: the reference name goes back to "Ref", and the members
  // lose their mark.
  ASSERT_TRUE(AcceptCategorical(g, catUi, 2, "None", "Kind", "", {}));
  EXPECT_EQ(g.referenceCategoryName, "Ref");
  EXPECT_EQ(g.categoricalLevel, -1);
  EXPECT_EQ(list.vars[2].transformKind, 0);

  // The flag tells whether the lower or the upper end is meant. Bracketed or empty text stands for
  // the computed end, so "(computed)" as written by UserRangeText fits what this reads back.
  EXPECT_EQ(ParseUserRange("(x)", true), range_computed_min);
  EXPECT_EQ(ParseUserRange("", false), range_computed_max);
  EXPECT_EQ(ParseUserRange("2.5", true), 2.5);
  EXPECT_EQ(UserRangeText(range_computed_max, false), "(computed)");
  EXPECT_EQ(UserRangeText(2.5, true), "2.5000");
  // A title longer than 79 characters is cut to its first 79.
  EXPECT_EQ(GraphTitleText(std::string(100, 'a')), std::string(79, 'a'));
}

}  // namespace
}  // namespace graph_series_test
