// The graph command sequence with a host that records the dialog it would
// open, the unit scan of three-level MDM files (testdata/headers/
// make_headers.py), the EB/OLS tables, the end of a graph, the Z lists of
// the data-graph dialogs and the recording chart kit.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "graph_model.h"
#include "graph/graph_command.h"
#include "graph/graph_file_reader.h"
#include "graph/recording_chart_kit.h"
#include "mdm/mdm_scan.h"
#include "wtrv_process.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;

struct RecordingHost : GraphCommandHost {
  bool open = false;
  int dialog = 0, windows = 0, mdmOpened = 0;
  int chooseX = -1;  // level the dialog gives the X focus
  GraphState* g = nullptr;
  bool graphWindowOpen() override { return open; }
  void openMdm() override { ++mdmOpened; }
  void runChoiceDialog(int id) override {
    dialog = id;
    if (chooseX >= 0) g->xLevel = chooseX;
  }
  void openGraphWindows() override { ++windows; }
  void raiseGraph() override { ++raised; }
  void graphRedrawn() override { ++redrawn; }
  void closeGraph() override {
    ++closed;
    open = false;
  }
  int raised = 0, redrawn = 0, closed = 0;
};

// The graph-file tests' model with its level-2 unit data: W 1, 1; V 5, 7.
Context commandModel(FakeServices& ui, const std::string& file) {
  Context ctx = graphModel(ui, file);
  ctx.mdm.topUnitData = {1.0, 5.0, 1.0, 7.0};
  return ctx;
}

TEST(GraphCommand, CommandSequenceChecksFilesAndOpensTheDialogOfItsKind) {
  struct Case {
    int id;
    const char* file;
    bool outcome, windowOpen;
    int distribution, chooseX;
    int dialog, kind, plotStyle, windows;
    const char* message;
  } cases[] = {
      {284, "normal.geq", true, false, 0, -1, 2290, 17, 7, 1, ""},
      {277, "normal.geq", true, false, 0, 0, 2277, 2, 3, 1, ""},
      {278, "normal.geq", true, false, 0, -1, 2288, 3, 5, 0, ""},
      {279, "normal.geq", true, false, 0, 0, 2289, 6, 6, 1, ""},
      {282, "normal.geq", true, false, 0, 0, 2289, 15, 6, 1, ""},
      {283, "normal.geq", true, false, 0, 0, 2288, 16, 5, 1, ""},  // a scatter plot
      {155, "normal.geq", true, false, 0, 0, 2532, 1, 3, 1, ""},
      {282, "normal.geq", true, false, 3, 0, 0, 0, 3, 0, "Sorry, you can't graph that yet."},
      // Without a graph file the MDM data are read instead (here a file that is not there).
      {278, "absent.geq", true, false, 0, 0, 0, 0, 3, 0, "Hmm.  Cannot open mdm file.  Why?"},
      {277, "absent.geq", true, false, 0, 0, 0, 0, 3, 0, "Hmm.  Cannot open graph file.  Why?"},
      // An open graph of another kind gives way to the new one.
      {277, "normal.geq", true, true, 0, 0, 2277, 2, 3, 1, ""},
      {155, "normal.geq", false, false, 0, 0, 0, 0, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.file);
    FakeServices ui;
    Context ctx = c.outcome ? commandModel(ui, c.file) : opened(1, {{"INTRCPT1", "Y"}, {"INTRCPT2", "W"}});
    ctx.model.distribution = c.distribution;
    ctx.model.mdmFileName = "m.mdm";
    GraphState g;
    g.pagination = 2;
    RecordingHost host;
    host.g = &g;
    host.open = c.windowOpen;
    host.chooseX = c.chooseX;
    ui.messages.clear();
    RunGraphCommand(ctx, g, ui, host, c.id);
    EXPECT_EQ(host.dialog, c.dialog);
    EXPECT_EQ(host.windows, c.windows);
    EXPECT_EQ(ui.messages.empty() ? "" : ui.messages[0], c.message);
    EXPECT_EQ(host.closed, c.windowOpen ? 1 : 0);
    if (c.dialog == 0) continue;
    EXPECT_EQ(g.graphKind, c.kind);
    EXPECT_EQ(g.plotStyle, c.plotStyle);
    EXPECT_EQ(g.referenceCategoryName, "Ref");
    if (c.id != 155) {
      // W is 1 in both units, V takes 5 and 7.
      ASSERT_EQ(g.level2Quartiles.size(), 2u);
      EXPECT_EQ(g.level2Quartiles[1].twoValued, 1);
      EXPECT_EQ(g.level2Quartiles[1].q1, 5.0);
      EXPECT_EQ(g.level2Quartiles[1].median, 7.0);
    }
    if (c.id == 284) {
      EXPECT_EQ(g.xLevel, 0);
      EXPECT_EQ(g.xIndex, 0);
      EXPECT_EQ(g.groupChoice, 711);
      EXPECT_EQ(g.pagination, 1);
      EXPECT_EQ(g.ebCoefficients.size(), 4u);
    }
    if (c.id == 155) {
      EXPECT_EQ(g.terms.size(), 3u);
      EXPECT_EQ(g.chartSlots[0].dataSets.size(), 1u);
      EXPECT_EQ(g.openPagination, 2);  // the pagination kept from before
    }
  }
  // Without a model the graph items are greyed; data graphs open an MDM file first.
  FakeServices ui;
  Context ctx = opened(1, {{"INTRCPT1", "Y"}, {"INTRCPT2", "W"}});
  GraphState g;
  RecordingHost host;
  host.g = &g;
  RunGraphCommand(ctx, g, ui, host, 155);
  for (int id : {155, 277, 282, 283, 284}) EXPECT_FALSE(ui.commands.at(id)) << id;
  EXPECT_EQ(host.mdmOpened, 0);
  RunGraphCommand(ctx, g, ui, host, 279);
  EXPECT_EQ(host.mdmOpened, 1);
  EXPECT_EQ(host.dialog, 0);
}

TEST(GraphCommand, UnitCoefficientTablesAddTheResidualsOfTheRandomCoefficients) {
  FakeServices ui;
  Context ctx = commandModel(ui, "normal.geq");
  GraphState g;
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 284), 1);
  // Flags (0, 1): INTRCPT1 random, X fixed; fitted (1, 2), (3, 4); EB 0.5, -0.5; OLS 0.25, missing.
  MakeUnitCoefficientTables(ctx, g);
  EXPECT_EQ(g.ebCoefficients, (std::vector<double>{1.5, 2.0, 2.5, 4.0}));
  ASSERT_EQ(g.olsCoefficients.size(), 4u);
  EXPECT_EQ(g.olsCoefficients[0], 1.25);
  EXPECT_EQ(g.olsCoefficients[1], 2.0);
  EXPECT_TRUE(IsMissingCode(g.olsCoefficients[2]));
  EXPECT_EQ(g.olsCoefficients[3], 4.0);
  // TRV3: the level-3 equations' flags follow the level-1 terms' flags.
  Context three = opened(2, {{"INTRCPT1", "Y"}, {"INTRCPT2", "A"}, {"INTRCPT3", "Z"}});
  three.model.level1TermCount = 1;
  three.model.level3EquationCount = 2;
  three.model.level3RandomCount = 1;
  three.mdm.numTopUnits = 1;
  GraphState g3;
  g3.fixedCoefficientFlags = {0, 1, 0};
  g3.fittedCoefficients = {10.0, 20.0};
  g3.ebResiduals = {1.0};
  g3.olsResiduals = {2.0};
  g3.pagination = 2;
  MakeUnitCoefficientTables(three, g3);
  EXPECT_EQ(g3.ebCoefficients, (std::vector<double>{10.0, 21.0}));
  EXPECT_EQ(g3.olsCoefficients, (std::vector<double>{10.0, 22.0}));
  EXPECT_EQ(g3.pagination, 2);
}

TEST(GraphCommand, UnitScanCountsTheLevel2UnitsOfEachLevel3Unit) {
  const fs::path dir = fixtures / "headers";
  struct Case {
    const char* file;
    int result;
    std::vector<int> perUnit;
    int largest;
  } cases[] = {
      {"trv3_units.mdm", 1, {2, 3, 1}, 3},
      {"trv3_runs.mdm", 0, {1, 1}, 1},  // a third run in a file of two level-3 units
      {"trv3_cut.mdm", 0, {2, 1, 0}, 1},
      {"absent.mdm", 0, {2, 3, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FakeServices ui;
    Context ctx;
    const std::string header = std::string(c.file) == "absent.mdm" ? "trv3_units.mdm" : c.file;
    ASSERT_EQ(ReadMdmHeader(ctx, ui, (dir / header).string()), 0);
    ctx.model.mdmFileName = (dir / c.file).string();
    EXPECT_EQ(ScanMdmUnits(ctx), c.result);
    EXPECT_EQ(ctx.mdm.largestLevel3Unit, c.largest);
    if (c.result == 0) {
      // A data graph of such a file stops before its dialog.
      GraphState g;
      RecordingHost host;
      host.g = &g;
      RunGraphCommand(ctx, g, ui, host, 279);
      EXPECT_EQ(host.dialog, 0);
      EXPECT_EQ(ui.messages, std::vector<std::string>{"Unable to read mdm data"});
      continue;
    }
    EXPECT_EQ(ctx.mdm.unitsPerLevel3Unit, c.perUnit);
    // Unit u has values (u, 10 u) and IDs 100 + u under its level-3 ID.
    ASSERT_EQ(ctx.mdm.scanUnitData.size(), 12u);
    EXPECT_EQ(ctx.mdm.scanUnitData[10], 5.0);
    EXPECT_EQ(ctx.mdm.scanUnitData[11], 50.0);
    // IDs as stored: right-justified in 8 characters, 4 blanks after.
    EXPECT_EQ(ctx.mdm.scanUnitNames[5].view(), "     105    ");
    EXPECT_EQ(ctx.mdm.scanUpperNames[5].view(), "       4    ");
  }
}

TEST(GraphCommand, EndOfGraphAndTheZListsOfDataGraphs) {
  GraphState g;
  g.lists[1].count = 1;
  g.lists[1].vars.assign(1, GraphVariable());
  g.lists[1].vars[0].transformKind = 2;
  g.transformSlots[3] = GraphVarRef{1, 0};
  g.graphKind = 3;
  g.pagination = 2;
  g.openPagination = 2;
  g.sortByMedian = 1;
  g.userRange[0] = 4.0;
  g.categoricalLevel = 1;
  g.categoricalMembers = {-1, 0};
  g.holdAtZero = 1;
  g.graphTitle = "T";
  g.chartSlots[0].used = true;
  EndGraph(g);
  EXPECT_EQ(g.graphKind, 0);
  EXPECT_EQ(g.pagination, 1);
  EXPECT_EQ(g.openPagination, 0);
  EXPECT_EQ(g.sortByMedian, 0);
  EXPECT_EQ(g.userRange[0], range_computed_min);
  EXPECT_EQ(g.categoricalLevel, -1);
  EXPECT_TRUE(g.categoricalMembers.empty());
  EXPECT_EQ(g.transformSlots[3], GraphVarRef());
  EXPECT_EQ(g.lists[1].count, 0);
  EXPECT_EQ(g.holdAtZero, 1);  // kept for the next graph
  EXPECT_TRUE(g.graphTitle.empty());
  EXPECT_FALSE(g.chartSlots[0].used);

  // Z lists: a two-valued level-2 variable disables the range list and stores no range.
  g.level2Quartiles = {QuartileRecord{0, 1, 0, 1}, QuartileRecord{1, 2, 3, 0}};
  g.level3Quartiles = {QuartileRecord{1, 2, 3, 0}};
  EXPECT_FALSE(DataGraphZChanged(g, 1, 1, 1));
  EXPECT_EQ(g.zTwoValued, 1);
  AcceptDataGraphZ(g, 1);
  EXPECT_EQ(g.zRange, 0);
  EXPECT_TRUE(DataGraphZChanged(g, 2, 1, 1));
  EXPECT_EQ(g.zLevel, 2);
  EXPECT_EQ(g.zIndex, 0);
  EXPECT_EQ(g.zRange, 715);
  AcceptDataGraphZ(g, 0);
  EXPECT_EQ(g.zRange, 714);
  EXPECT_FALSE(DataGraphZChanged(g, 1, 0, 0));
  EXPECT_EQ(g.zIndex, -1);
  AcceptDataGraphZ(g, 0);
  EXPECT_EQ(g.zRange, 0);
}

TEST(ChartKit, RecordingKitRoutesMouseMessagesToTheirSlots) {
  RecordingChartKit kit;
  kit.start();
  int pagesPainted = 0;
  PageHooks hooks;
  hooks.onFirstPaint = [&](KitHandle) { ++pagesPainted; };
  const KitHandle page = kit.createPage("Graph  0", "caption", {}, 30, 30, 640, 480, hooks);
  const KitHandle chart = kit.createChart(page, KitRect{0, 0, 1, 1}, nullptr);
  kit.paintAll();
  kit.paintAll();
  EXPECT_EQ(pagesPainted, 1);
  EXPECT_EQ(kit.dispatchMouse(chart, ChartMouse::Middle), 0);
  EXPECT_EQ(kit.dispatchMouse(chart, ChartMouse::RightUp), 3);
  int handled = 0;
  kit.setMouseAction(chart, 7, 6, [&](ChartMouse) { ++handled; });
  for (ChartMouse m : {ChartMouse::LeftDown, ChartMouse::Move, ChartMouse::Middle}) {
    EXPECT_EQ(kit.dispatchMouse(chart, m), 7);
  }
  EXPECT_EQ(handled, 3);
  kit.closePage(page);
  EXPECT_FALSE(kit.isChart(chart));
  EXPECT_EQ(kit.dispatchMouse(chart, ChartMouse::LeftDown), -1);
}

}  // namespace
}  // namespace wtrv_test
