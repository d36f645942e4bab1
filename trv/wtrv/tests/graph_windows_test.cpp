// Graph windows on the recording chart kit: the page of a model graph with
// its scale, axes and titles (expected values by
// testdata/graph/bernoulli_scale.py), the windows of several level-1
// equations, the eight-chart layout, the user's ranges and the end of a graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graph/graph_command.h"
#include "graph/graph_file_reader.h"
#include "graph/graph_stats.h"
#include "graph/graph_windows.h"
#include "graph/page_file.h"
#include "graph/recording_chart_kit.h"
#include "graph_model.h"

namespace wtrv_test {
namespace {

bool logged(const RecordingChartKit& kit, const std::string& call) {
  return std::find(kit.calls.begin(), kit.calls.end(), call) != kit.calls.end();
}

// The Bernoulli model graph over X's 10th to 90th percentiles, its series computed.
void bernoulliGraph(Context& ctx, GraphState& g, FakeServices& ui) {
  InitGraphSettings(g);
  ResetGraphSelection(g);
  ASSERT_EQ(ReadGraphFile(ctx, g, ui, 155), 1);
  g.graphKind = 1;
  PrepareModelGraph(ctx, g);
  g.xLevel = 0;
  g.xIndex = 0;
  g.groupChoice = 700;
  ComputeModelSeries(ctx, g);
  AllocGraphSeries(g, 2, 1, 2, 0, 1);
  g.openPagination = g.pagination;
}

TEST(GraphWindows, ModelGraphPageWithItsScaleAxesAndTitles) {
  FakeServices ui;
  Context ctx = graphModel(ui, "bernoulli.geq", false, 1);
  ctx.model.commandFileName = "/d/m.trv";
  GraphState g;
  bernoulliGraph(ctx, g, ui);
  RecordingChartKit kit;
  GraphWindows windows(ctx, g, ui, kit, GraphWindows::Host{});
  windows.create(0, false);
  kit.paintAll();
  ASSERT_EQ(kit.pages.size(), 1u);
  const RecordingChartKit::Page& page = kit.pages.begin()->second;
  EXPECT_EQ(page.caption, "Graph for model in /d/m.trv");
  EXPECT_EQ(page.name, "Graph  0");
  EXPECT_EQ(std::tie(page.x, page.y, page.width, page.height), std::make_tuple(30, 30, 640, 480));
  EXPECT_EQ(page.charts.size(), 1u);
  EXPECT_TRUE(page.buttons.empty());
  EXPECT_TRUE(page.menu.at(450));
  const KitHandle chart = page.charts[0];
  const std::string c = std::to_string(chart);
  // bernoulli_scale.py: scale 10 0 90 1, x ticks 20 apart with 4 minor ticks, y ticks 0.25.
  EXPECT_TRUE(logged(kit, "setScale " + c + " 10 0 90 1"));
  EXPECT_TRUE(logged(kit, "setPlotArea " + c + " 0.125 0.14999999999999999 0.67000000000000004 0.84999999999999998"));
  const auto hasPrefix = [&](const std::string& prefix) {
    return std::any_of(kit.calls.begin(), kit.calls.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(hasPrefix("addXAxis 20 4 "));
  EXPECT_TRUE(hasPrefix("addYAxis 0.25 4 "));
  const std::string xAxis = std::to_string(g.chartSlots[0].xAxis), yAxis = std::to_string(g.chartSlots[0].yAxis);
  EXPECT_TRUE(hasPrefix("addAxisTitle " + xAxis + " X "));
  EXPECT_TRUE(hasPrefix("addAxisTitle " + yAxis + " Y "));
  EXPECT_FALSE(hasPrefix("addLegend"));  // one curve
  EXPECT_TRUE(hasPrefix("addGroupLinePlot "));
  // The data set holds the curve of the series computation.
  const auto& set = kit.dataSets.at(g.chartSlots[0].dataSets[0]);
  ASSERT_EQ(set.x.size(), 10u);
  for (std::size_t i = 0; i < set.x.size(); ++i) {
    EXPECT_EQ(set.x[i], g.curvePoints[0][i].x);
    EXPECT_EQ(set.values[i], g.curvePoints[0][i].y);
  }

  // The page commands act on the kit: redrawing off and on, the selected chart only, parameters, grid,
  // printer setup and printing options.
  const std::string pg = std::to_string(windows.page(0));
  for (int id : {60, 60, 61, 70, 71, 402, 403}) windows.command(0, id);
  for (const std::string& call : {"setPageRedraw " + pg + " 0", "setPageRedraw " + pg + " 1",
                                  "setPageOption " + pg + " 1", "editParameters " + pg, "setChartOption " + c + " 1",
                                  "printerSetup " + pg, std::string("printingOptions")}) {
    EXPECT_TRUE(logged(kit, call)) << call;
  }
  // A new choice rebuilds the chart in place; closing the page ends the graph.
  windows.command(0, 405);
  EXPECT_TRUE(logged(kit, "savePage " + std::to_string(kit.pages.begin()->first) + " SAVEPAGE.ASC"));
  windows.rebuildCharts();
  EXPECT_EQ(kit.pages.begin()->second.charts, std::vector<KitHandle>{chart});
  windows.command(0, 107);
  EXPECT_TRUE(kit.pages.empty());
  EXPECT_EQ(g.graphKind, 0);
  EXPECT_EQ(g.openPagination, 0);
  EXPECT_FALSE(windows.open());
  EXPECT_TRUE(logged(kit, "releaseContext 1"));
}

// The curves of a Poisson model are exp of the linear predictor, which holds no offset: with a
// variable exposure they are the rate (the count at exposure 1), and their Y title says so; with a
// constant exposure they are the count itself.
TEST(GraphWindows, PoissonCurvesOfAVariableExposureAreTitledAsItsRate) {
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq", false, 2);
  GraphState g;
  InitGraphSettings(g);
  for (int kind : {1, 2}) {
    g.graphKind = kind;
    ctx.model.nonlinVarIndex = 0;
    EXPECT_EQ(ChartYTitle(ctx, g), "Y") << kind;
    ctx.model.nonlinVarIndex = 2;
    EXPECT_EQ(ChartYTitle(ctx, g), "Y per unit of X") << kind;
  }
  ctx.model.distribution = 1;  // binomial curves are probabilities, titled by the outcome
  EXPECT_EQ(ChartYTitle(ctx, g), "Y");
}

TEST(GraphWindows, PlacesAndLayouts) {
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq");
  ctx.model.commandFileName = "m.trv";
  GraphState g;
  InitGraphSettings(g);
  g.graphKind = 1;
  g.xLevel = 0;
  // Several level-1 equations: one window per category, only the first reopens the settings.
  ctx.model.level1EquationCount = 5;
  g.openPagination = 1;
  {
    RecordingChartKit kit;
    GraphWindows windows(ctx, g, ui, kit, GraphWindows::Host{});
    for (int n = 0; n < 5; ++n) windows.create(n, false);
    const int expected[5][2] = {{0, 0}, {512, 0}, {0, 384}, {512, 384}, {80, 80}};
    for (int n = 0; n < 5; ++n) {
      const RecordingChartKit::Page& p = kit.pages.at(windows.page(n));
      EXPECT_EQ(p.caption, "Graph for model in m.trv - Category " + std::to_string(n + 1));
      EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height), std::make_tuple(expected[n][0], expected[n][1], 512, 384));
      EXPECT_EQ(kit.menuItemEnabled(windows.page(n), 450), n == 0);
    }
    // Closing the third window closes them all, once.
    kit.closePage(windows.page(2));
    EXPECT_TRUE(kit.pages.empty());
    EXPECT_EQ(std::count(kit.calls.begin(), kit.calls.end(), "releaseContext 1"), 1);
  }
  // Eight graphs per page: a title strip and 8 charts in two columns and four rows.
  ctx.model.level1EquationCount = 1;
  g = GraphState();
  InitGraphSettings(g);
  g.graphKind = 3;
  g.xLevel = 0;
  g.pagination = g.openPagination = 2;
  RecordingChartKit kit;
  GraphWindows::Host host;
  host.textLineSpacing = 15;
  host.workAreaBottom = 1000;
  GraphWindows windows(ctx, g, ui, kit, host);
  windows.create(0, true);
  kit.paintAll();
  const RecordingChartKit::Page& p = kit.pages.at(windows.page(0));
  EXPECT_EQ(std::tie(p.width, p.height), std::make_tuple(480, 600));
  ASSERT_EQ(p.charts.size(), 9u);
  const double r = 15.0 / 600.0, q = r / 4;
  const KitRect strip = kit.charts.at(p.charts[0]).where;
  EXPECT_EQ(std::tie(strip.x1, strip.y1, strip.x2, strip.y2), std::make_tuple(0.0, 0.0, 0.95, r));
  const double rows[] = {r, q + 0.25, q + 0.5, q + 0.75, 1.0};
  for (int k = 0; k < 8; ++k) {
    const KitRect w = kit.charts.at(p.charts[static_cast<std::size_t>(k + 1)]).where;
    EXPECT_EQ(g.chartSlots[static_cast<std::size_t>(k)].chart, p.charts[static_cast<std::size_t>(k + 1)]);
    EXPECT_DOUBLE_EQ(w.x1, 0.475 * (k % 2));
    EXPECT_DOUBLE_EQ(w.x2, 0.475 * (k % 2 + 1));
    EXPECT_DOUBLE_EQ(w.y1, rows[k / 2]);
    EXPECT_DOUBLE_EQ(w.y2, rows[k / 2 + 1]);
  }
  // One page: both arrows disabled.
  EXPECT_EQ(p.buttons.size(), 2u);
  EXPECT_FALSE(kit.buttonEnabled(windows.page(0), 472));
  EXPECT_FALSE(kit.buttonEnabled(windows.page(0), 473));
  // Back to one graph for all groups: the charts are made again without arrows.
  g.pagination = 1;
  windows.relayout();
  kit.paintAll();
  EXPECT_EQ(kit.pages.at(windows.page(0)).charts.size(), 1u);
  EXPECT_TRUE(kit.pages.at(windows.page(0)).buttons.empty());
  EXPECT_EQ(g.openPagination, 1);
}

TEST(GraphWindows, OneWindowPerOutcomeCategoryDrawsItsEquationsCurves) {
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq", false, 3);
  ctx.model.commandFileName = "m.trv";
  ctx.model.level1EquationCount = 2;
  ctx.model.categoryCount = 3;
  GraphState g;
  InitGraphSettings(g);
  ResetGraphSelection(g);
  g.graphKind = 1;
  // Two logits against the reference category: 0.5 + 0.02 X and -0.3 + 0.04 X, X over 0..100.
  GraphVarList& list = g.lists[0];
  list.count = 1;
  list.names = {trv::name_from_text("X")};
  trv::trim_name_list(0, list.names);
  list.means = {50};
  list.percentiles.assign(1, PercentileTable{});
  for (std::size_t k = 0; k <= 100; ++k) list.percentiles[0][k] = static_cast<double>(k);
  FillGraphVariables(list);
  const double gammas[] = {0.5, 0.02, -0.3, 0.04};
  g.terms.assign(4, ModelGraphTerm());
  for (std::size_t t = 0; t < 4; ++t) {
    g.terms[t].gamma = gammas[t];
    g.terms[t].factorCount = 2;
    g.terms[t].modelVar = {static_cast<int>(t % 2) * 2, 0, 0};
    g.terms[t].graphVar = {static_cast<int>(t % 2) - 1, 0, 0};
  }
  g.termsPerCategory = {2, 2};
  g.xLevel = g.xIndex = 0;
  g.groupChoice = 700;
  ComputeModelSeries(ctx, g);
  AllocGraphSeries(g, 2, 2, 2, 0, 1);
  g.openPagination = 1;
  RecordingChartKit kit;
  GraphWindows windows(ctx, g, ui, kit, GraphWindows::Host{});
  windows.create(0, false);
  windows.create(1, false);
  kit.paintAll();
  std::vector<std::vector<double>> values;
  std::vector<double> xs;
  for (int n = 0; n < 2; ++n) {
    const RecordingChartKit::Page& p = kit.pages.at(windows.page(n));
    EXPECT_EQ(p.name, "Graph  " + std::to_string(n));
    EXPECT_EQ(p.caption, "Graph for model in m.trv - Category " + std::to_string(n + 1));
    EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height), std::make_tuple(512 * n, 0, 512, 384));
    const auto& set = kit.dataSets.at(g.chartSlots[static_cast<std::size_t>(n)].dataSets[0]);
    xs = set.x;
    values.push_back(set.values);
  }
  // The category probabilities, and with the reference category's they sum to 1 at every x.
  ASSERT_GT(xs.size(), 2u);
  EXPECT_EQ(xs.front(), 10.0);
  EXPECT_EQ(xs.back(), 90.0);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double e0 = std::exp(0.5 + 0.02 * xs[i]), e1 = std::exp(-0.3 + 0.04 * xs[i]);
    const double reference = 1.0 / (1.0 + e0 + e1);
    EXPECT_NEAR(values[0][i], e0 * reference, 1e-12) << xs[i];
    EXPECT_NEAR(values[1][i], e1 * reference, 1e-12) << xs[i];
    EXPECT_NEAR(values[0][i] + values[1][i] + reference, 1.0, 1e-12) << xs[i];
  }
  EXPECT_FALSE(kit.menuItemEnabled(windows.page(1), 450));
  // A multinomial outcome's y range: 0 to 1 since a probability exceeds 0.5.
  EXPECT_TRUE(logged(kit, "setScale " + std::to_string(g.chartSlots[1].chart) + " 10 0 90 1"));
}

TEST(GraphWindows, DataGraphChartsFromTheComputedGroups) {
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq");
  ctx.model.commandFileName = "m.trv";
  ctx.mdm.numericIds = true;
  ctx.mdm.topUnitIds = {101, 102};
  // Scatter plots of two groups coloured by a Z focus, all on one chart.
  GraphState g;
  InitGraphSettings(g);
  g.graphKind = 3;
  g.plotStyle = 5;
  g.xLevel = g.xIndex = 0;
  g.yIndex = 1;
  g.zLevel = 1;
  g.zIndex = 0;
  g.zRange = 715;
  g.seriesCount = 2;
  g.curvePoints = {{{0, 1}, {1, 2}}, {{0, 3}, {1, 5}}};
  g.pointsPerGroup = {2, 2};
  g.selectedGroups = {0, 1, 0, 1};
  g.groupColourIndexes = {9, 12};
  g.computedRange = {0, 1, 1, 5};
  g.legendTexts = {"W low", "W high", ""};
  AllocGraphSeries(g, 2, 1, 2, 0, 1);
  g.openPagination = 1;
  {
    RecordingChartKit kit;
    GraphWindows windows(ctx, g, ui, kit, GraphWindows::Host{});
    windows.create(0, true);
    kit.paintAll();
    EXPECT_EQ(kit.pages.at(windows.page(0)).caption, "Graph for data in " + ctx.model.mdmFileName);
    const std::string c = std::to_string(g.chartSlots[0].chart);
    const int a = g.chartSlots[0].dataSets[0], b = g.chartSlots[0].dataSets[1];
    EXPECT_TRUE(logged(kit, "createDataSet " + std::to_string(a) + " Lev-id 101 x 0,1 y 1,2"));
    EXPECT_TRUE(logged(kit, "createDataSet " + std::to_string(b) + " Lev-id 102 x 0,3 y 3,5") ||
                logged(kit, "createDataSet " + std::to_string(b) + " Lev-id 102 x 0,1 y 3,5"));
    // 5 % more on each side of the computed ranges.
    EXPECT_TRUE(logged(kit, "setScale " + c + " -0.050000000000000003 0.80000000000000004 1.05 5.2000000000000002"));
    EXPECT_TRUE(logged(kit, "setLineStyle " + c + " 0 1 12"));
    EXPECT_EQ(g.chartSlots[0].plots.size(), 3u);
    EXPECT_TRUE(logged(kit, "addScatterPlot " + std::to_string(b) + " 6 12 4 " + std::to_string(g.chartSlots[0].plots[1])));
    // Each text as high as the kit measures it (8 points of a 480-point chart) and 0.01 apart.
    EXPECT_TRUE(logged(kit, "addCustomLegend 0.70999999999999996 0.14999999999999999 1 0.20333333333333334 255,16711680 "
                            "W low|W high " + std::to_string(g.chartSlots[0].legend)));

    // New settings rebuild the chart in place: the plots and axes stay, their data, colours and ranges change.
    const ChartSlot before = g.chartSlots[0];
    g.curvePoints[1] = {{0, 2}, {1, 9}};
    g.groupColourIndexes = {12, 9};
    g.computedRange = {0, 1, 1, 9};
    kit.calls.clear();
    windows.rebuildCharts();
    const ChartSlot& after = g.chartSlots[0];
    EXPECT_EQ(std::vector<int>(after.plots.begin(), after.plots.begin() + 2),
              std::vector<int>(before.plots.begin(), before.plots.begin() + 2));
    EXPECT_EQ(std::tie(after.xAxis, after.yAxis, after.yLabels, after.yTitle),
              std::tie(before.xAxis, before.yAxis, before.yLabels, before.yTitle));
    const std::string p1 = std::to_string(after.plots[1]);
    for (const std::string& call :
         {"setObjectColour " + p1 + " 9 0", "replaceDataSet " + p1 + " " + std::to_string(after.dataSets[1]),
          "freeDataSet " + std::to_string(b), "setAxis " + std::to_string(after.yAxis) + " 0.59999999999999998 9.4000000000000004 2 4",
          "deleteObject " + std::to_string(before.legend)}) {
      EXPECT_TRUE(logged(kit, call)) << call;
    }
    EXPECT_TRUE(logged(kit, "createDataSet " + std::to_string(after.dataSets[1]) + " Lev-id 102 x 0,1 y 2,9"));
    for (const std::string& call : kit.calls) {
      EXPECT_NE(call.rfind("addXAxis", 0), 0u) << call;
      EXPECT_NE(call.rfind("addScatterPlot", 0), 0u) << call;
    }
    EXPECT_GT(after.legend, 0);
    EXPECT_NE(after.legend, before.legend);
  }
  // Box plots, one group per chart, eight to a page: the charts past the last group stay blank.
  g = GraphState();
  InitGraphSettings(g);
  g.graphKind = 6;
  g.plotStyle = 6;
  g.xLevel = g.xIndex = 0;
  g.pagination = g.openPagination = 2;
  g.curvePoints = {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 10}}, {{0, 5}, {0, 6}, {0, 7}, {0, 8}}};
  g.pointsPerGroup = {5, 4};
  g.selectedGroups = {0, 1, 0, 1};
  g.computedRange = {0, 2, 1, 10};
  AllocGraphSeries(g, 2, 1, 2, 0, 1);
  RecordingChartKit kit;
  GraphWindows windows(ctx, g, ui, kit, GraphWindows::Host{});
  windows.create(0, true);
  kit.paintAll();
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const ChartSlot& slot = g.chartSlots[static_cast<std::size_t>(k)];
    const bool drawn = k < 2;
    EXPECT_EQ(slot.dataSets.empty() ? 0 : slot.dataSets[0] != 0, drawn);
    if (!drawn) continue;
    const std::string set = std::to_string(slot.dataSets[0]);
    EXPECT_TRUE(logged(kit, "createGroupDataSet " + set + " Lev-id " + std::to_string(101 + k) + " 1x" +
                                std::to_string(k == 0 ? 5 : 4) + (k == 0 ? " x 1 v 1,2,3,4,10" : " x 1 v 5,6,7,8")));
    // Without a Z focus the kit colours 7 and 8 (0xC0C0C0, 0x808080), whiskers at 1.5 interquartile ranges.
    EXPECT_TRUE(logged(kit, "addBoxPlot " + set + " 12632256 8421504 1.5 " + std::to_string(slot.plots[0])));
    EXPECT_NE(slot.title, 0);
  }
}

TEST(GraphWindows, ScaleRulesAndUserRanges) {
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq");
  GraphState g;
  struct Case {
    int kind, distribution, twoValued;
    std::array<double, 4> data, user;
    double largestY;
    std::array<double, 6> expected;  // xmin xmax ymin ymax xspacing yspacing
    const char* message;
  } cases[] = {
      // A Bernoulli curve below 0.5 gets 0 to 0.5.
      {1, 1, 0, {10, 90, 0.1, 0.4}, {range_computed_min, range_computed_max, range_computed_min, range_computed_max},
       0.4, {10, 90, 0, 0.5, 20, 0.1}, ""},
      // Constant X and Y.
      {1, 0, 0, {5, 5, 2, 2}, {range_computed_min, range_computed_max, range_computed_min, range_computed_max}, 2,
       {5, 5.01, 1.99, 2.01, 0.0025, 0.005}, ""},
      // A user X range of 50 to 20 is refused and made computed again; the user's Y stands.
      {1, 0, 0, {10, 90, 0, 8}, {50, 20, -2, range_computed_max}, 8, {10, 90, -2, 8, 20, 2.5},
       "x-axis was specified with a maximum < minimum.  Resetting to defaults"},
      // Two-valued X: one unit beyond both ends, y widened by a quarter.
      {1, 0, 1, {0, 1, 0, 4}, {range_computed_min, range_computed_max, range_computed_min, range_computed_max}, 4,
       {-1, 2, -1, 5, 1, 2}, ""},
      // Line plots: 5 % more on each side; ticks a round step apart (1, 2, 2.5 or 5 times a power of ten)
      // near a quarter of the range.
      {3, 0, 0, {0, 20, 0, 10}, {range_computed_min, range_computed_max, range_computed_min, range_computed_max}, 10,
       {-1, 21, -0.5, 10.5, 5, 2.5}, ""},
      {3, 0, 0, {0, 9, 194.3322, 466.3535}, {range_computed_min, range_computed_max, range_computed_min,
       range_computed_max}, 466.3535, {-0.45, 9.45, 180.731135, 479.954565, 2.5, 50}, ""},
      // Level-1 residuals against predicted values: a scatter, 5 % more on each side, so that the
      // outermost points lie inside the frame.
      {16, 0, 0, {240, 440, -100, 60}, {range_computed_min, range_computed_max, range_computed_min,
       range_computed_max}, 60, {230, 450, -108, 68, 50, 50}, ""},
      // Box plots of 18 groups (two levels): whole steps for the positions 1 to 18, no more than 8 or so.
      {15, 0, 0, {0, 19, -50, 50}, {range_computed_min, range_computed_max, range_computed_min, range_computed_max},
       50, {0, 20, -55, 55, 5, 25}, ""},
      {15, 0, 0, {0, 4, -2, 3}, {range_computed_min, range_computed_max, range_computed_min, range_computed_max},
       3, {0, 5, -2.2, 3.3, 1, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    g.graphKind = c.kind;
    ctx.model.distribution = c.distribution;
    g.xTwoValued = c.twoValued;
    g.userRange = c.user;
    ui.messages.clear();
    const ChartScale s = ComputeChartScale(ctx, g, ui, c.data, 1, c.largestY);
    const double got[] = {s.xmin, s.xmax, s.ymin, s.ymax, s.xSpacing, s.ySpacing};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], c.expected[static_cast<std::size_t>(i)], 1e-12) << i;
    EXPECT_EQ(ui.messages.empty() ? "" : ui.messages[0], c.message);
    if (*c.message != '\0') {
      EXPECT_EQ(g.userRange[0], range_computed_min);
    }
  }
}

TEST(GraphWindows, RoundTickSpacingsAndTitledBoxPlotAxes) {
  const struct {
    double step, expected;
  } steps[] = {{2.475, 2.5}, {0.125, 0.1}, {1.5, 2}, {5.5, 5}, {0.0031, 0.0025}, {740, 500}, {8, 10}, {1, 1}};
  for (const auto& c : steps) EXPECT_NEAR(RoundTickSpacing(c.step), c.expected, 1e-15) << c.step;
  FakeServices ui;
  Context ctx = graphModel(ui, "normal.geq");
  GraphState g;
  for (int kind : {6, 7, 15, 17}) {
    g.graphKind = kind;
    EXPECT_EQ(ChartXTitle(ctx, g), "Level-2 unit") << kind;
  }
  g.xAxisTitle = "Subject";
  EXPECT_EQ(ChartXTitle(ctx, g), "Subject");
}

TEST(PageFile, WrittenPagesReadBackAndForeignFilesAreRefused) {
  PageModel page;
  page.caption = "Graph for model in m.trv";
  PageChart chart;
  chart.where = KitRect{0.0, 0.025, 0.475, 0.2625};
  chart.hasScale = true;
  chart.xmin = 10;
  chart.xmax = 90;
  chart.ymax = 0.5;
  chart.xAxis = PageAxis{true, 20, 4, 0};
  chart.yAxis = PageAxis{true, 0.125, 4, 2};
  chart.hasXTitle = chart.hasYTitle = chart.hasLegend = true;
  chart.xTitle = "X";
  chart.yTitle = "two words";
  chart.legend = {"W = 1", "W = 2.500"};
  chart.sets.push_back(PageDataSet{"groupline", 9, {10, 90}, {0.1, 0.2, 0.3, 1.0 / 3.0}, 2, "Lev-id 7"});
  page.charts = {chart, PageChart()};
  const std::string text = WritePageFile(page);
  EXPECT_EQ(text.substr(0, 47), "SAVEPAGE 1\npage Graph for model in m.trv\nchart ");
  EXPECT_NE(text.find("\ndataset groupline 9 2 2 Lev-id 7\n10 0.10000000000000001 0.20000000000000001\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nlegend W = 1|W = 2.500\n"), std::string::npos);
  PageModel back;
  ASSERT_TRUE(ReadPageFile(text, back));
  EXPECT_EQ(WritePageFile(back), text);
  EXPECT_EQ(back.charts[0].sets[0].values[3], 1.0 / 3.0);
  EXPECT_EQ(back.charts[0].yTitle, "two words");
  for (const std::string& foreign :
       {std::string("just some text\n"), std::string("SAVEPAGE 2\nend\n"), text.substr(0, text.size() - 4),
        std::string("SAVEPAGE 1\nscale 1 2 3 4\nend\n"),
        std::string("SAVEPAGE 1\nchart 0 0 1 1\ndataset line 0 3 1 x\n1 2\nend\n"),
        std::string("SAVEPAGE 1\nchart 0 0 1 1\ndataset line 0 999999999 1 x\nend\n")}) {
    PageModel untouched = back;
    EXPECT_FALSE(ReadPageFile(foreign, untouched)) << foreign;
    EXPECT_EQ(untouched.caption, back.caption);
  }
}

}  // namespace
}  // namespace wtrv_test
