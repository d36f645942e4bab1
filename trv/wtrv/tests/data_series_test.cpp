// Data-graph series from small two-level MDM data sections written here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_services.h"
#include "graph/data_series.h"
#include "wtrv_process.h"

namespace trv::wtrv {
namespace {

// A unit record of a two-level file with two level-1 variables (Y, X).
void putUnit(std::string& out, std::int32_t n, const std::vector<double>& rows) {
  // The record is a 4-byte count, two doubles, then the rows as Y, X pairs. Nothing compares n
  // with the rows, so a caller must pass 2 * n values: n = 3 goes with six doubles.
  out.append(reinterpret_cast<const char*>(&n), 4);
  const double own[2] = {0.0, 0.0};
  out.append(reinterpret_cast<const char*>(own), sizeof own);
  out.append(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(double));
}

// Points in record order, the Z colours and legend, and the refused data.
TEST(DataSeries, ScatterOfTwoLevelRecords) {
  const double miss = graph_missing;
  std::string good;
  // Each pair is Y then X, so {5, 2} is expected back as the point x 2, y 5.
  putUnit(good, 3, {5, 2, 4, 1, 6, 3});  // unit 0: three records
  putUnit(good, 1, {7, 9});              // unit 1: one record, drawn twice
  putUnit(good, 1, {miss, 8});           // unit 2: deleted, not drawn
  // Four records against the maxGroupSize of 3 set below, with numTopUnits 1 so that this lone
  // unit is the whole file.
  std::string tooMany;
  putUnit(tooMany, 4, {1, 1, 1, 1, 1, 1, 1, 1});
  const struct {
    const char* name;
    std::string data;
    int units;
    std::string message;
    std::vector<std::vector<CurvePoint>> curves;
  } cases[] = {
      {"good", good, 3, "", {{{2, 5}, {1, 4}, {3, 6}}, {{9, 7}, {9, 7}}}},
      {"cut short", good.substr(0, good.size() - 4), 3, "Unable to read mdm data", {}},
      {"past the largest unit", tooMany, 1, "Unable to read mdm data", {}},
  };
  const std::string path = (wtrv_test::scratch("data_series") / "data_series_test.mdm").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.data.data(), 1, c.data.size(), f);
    std::fclose(f);
    // Fresh services, context and graph state for each case keep messages[0] and the curves from
    // carrying over from the case before.
    wtrv_test::FakeServices ui;
    Context ctx;
    ctx.model.modelType = 1;
    ctx.model.levelCount = 2;
    ctx.model.mdmFileName = path;
    ctx.mdm.numVars = {2, 1, 0, 0};
    // Against the median 3, unit 0 with 1 falls in the lower half and unit 1 with 5 in the upper,
    // which gives the two curves their separate colours and legends.
    ctx.mdm.topUnitData = {1.0, 5.0, 3.0};  // Z of each unit
    ctx.mdm.numTopUnits = c.units;
    ctx.mdm.maxGroupSize = 3;
    ctx.mdm.level1Missing = 1;
    GraphState g;
    InitGraphSettings(g);
    g.graphKind = 3;
    g.plotStyle = 5;
    g.xLevel = 0;
    g.xIndex = 1;
    g.yIndex = 0;
    g.groupChoice = 713;
    // Z split at its median 3.
    g.zLevel = 1;
    g.zIndex = 0;
    g.zRange = 715;
    g.level2Quartiles = {QuartileRecord{2.0, 3.0, 4.0, 0}};
    g.lists[1].names.assign(1, NameField());
    // The expected legend texts begin with this name, as in "Z: lower half".
    g.lists[1].names[0].bytes[0] = 'Z';
    ComputeDataSeries(ctx, g, ui);
    EXPECT_EQ(ui.messages.empty() ? "" : ui.messages[0], c.message);
    // Refused data ends here with just its message checked; its empty curve list states no
    // expectation about the graph.
    if (!c.message.empty()) continue;
    for (std::size_t k = 0; k < c.curves.size(); ++k) {
      ASSERT_EQ(g.curvePoints[k].size(), c.curves[k].size()) << k;
      EXPECT_EQ(g.pointsPerGroup[k], static_cast<int>(c.curves[k].size()));
      for (std::size_t p = 0; p < c.curves[k].size(); ++p) {
        EXPECT_EQ(g.curvePoints[k][p].x, c.curves[k][p].x);
        EXPECT_EQ(g.curvePoints[k][p].y, c.curves[k][p].y);
      }
    }
    // Unit 2 has a missing Y, so it leaves no third curve and the count stays at 2.
    EXPECT_TRUE(g.curvePoints[2].empty());
    EXPECT_EQ(g.chartSlots[0].curveCount, 2);
    EXPECT_EQ(g.groupColourIndexes[0], g.defaultColourIndexes[0]);
    EXPECT_EQ(g.groupColourIndexes[1], g.defaultColourIndexes[1]);
    EXPECT_EQ(g.legendTexts[0], "Z: lower half");
    EXPECT_EQ(g.legendTexts[1], "Z: upper half");
    // Smallest and largest x, then y: x runs over 2, 1, 3, 9 and y over 5, 4, 6, 7.
    EXPECT_EQ(g.computedRange, (std::array<double, 4>{1, 9, 4, 7}));
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace trv::wtrv
