// The one graph state of the front end: the kind of graph, its foci and
// ranges, the graph variable lists read from the graph file, the model-graph
// terms, the computed curves and the style tables handed to the charts.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/names.h"
#include "results/graph_file_layout.h"

namespace trv::wtrv {

constexpr int graph_table_size = 1800;  // style entries, labels and chart slots
constexpr int legend_text_size = 42;    // bytes of one label, terminator included
constexpr int z_value_slots = 6;
constexpr int charts_per_page = 8;
constexpr double graph_missing = trv::graphfile::missing_value;

// True when `v` has the bit pattern of the missing-value code.
bool IsMissingCode(double v);

struct GraphVariable {
  double exponent = 0.0;
  int transformKind = 0;  // 0 none, 1 interaction, 2 power, 3 sqrt, 4 ln, 5 categorical member
  int ofX = 0, withY = 0, withZ = 0;
  double minimum = 0.0, maximum = 0.0;  // 0th and 100th percentile
  int twoValued = 0;
};

struct QuartileRecord {
  double q1 = 0.0, median = 0.0, q3 = 0.0;
  int twoValued = 0;
};

struct ModelGraphTerm {
  double gamma = 0.0;
  int factorCount = 0;
  std::array<int, 3> modelVar{}, graphVar{}, factorIsX{}, factorIsY{}, factorIsZ{};
};

using PercentileTable = std::array<double, trv::graphfile::percentile_count>;

// The graph variables of one level.
struct GraphVarList {
  int count = 0;
  NameList names;
  std::vector<double> means, spreads;
  std::vector<PercentileTable> percentiles;
  std::vector<GraphVariable> vars;
};

struct CurvePoint {
  double x = 0.0, y = 0.0;
};

struct ChartSlot {
  int chartId = 0;
  bool used = false;  // holds a chart
  int chart = 0;
  std::vector<int> dataSets;  // one data-set handle per series, 0-terminated
  int xAxis = 0, yAxis = 0, xLabels = 0, yLabels = 0, xTitle = 0, yTitle = 0, title = 0, legend = -1;
  std::vector<int> plots;  // one plot object per series
  int plotStyle = 0;       // the plot style the plots were made with
  int curveCount = 0;
  std::string windowName;  // of graph window n, kept in slot n
};

// A graph variable by its level (0..2) and index; level -1 none.
struct GraphVarRef {
  int level = -1, index = -1;
  bool operator==(const GraphVarRef&) const = default;
};

constexpr int transform_slot_count = 5;
// userRange entries that mean "computed from the data".
constexpr double range_computed_min = std::numeric_limits<double>::min();
constexpr double range_computed_max = std::numeric_limits<double>::max();

struct GraphState {
  // Settings.
  int graphKind = 0, plotStyle = 3, lineKind = 1, pagination = 1, openPagination = 0;
  int sortByMedian = 0, smoothX = 0, holdAtZero = 0, residualType = 1, currentPage = 0, lastPageIndex = 0;
  int groupAtLevel3 = 0;
  int xTwoValued = 0, xLevel = -1, xIndex = -1, groupChoice = 0;
  int yTwoValued = 0, yLevel = -1, yIndex = -1, yRange = 0;
  int zTwoValued = 0, zLevel = -1, zIndex = -1, zRange = 0;
  int pointsPerCurve = 0, zValueCount = 0, z2ValueCount = 0, seriesCount = 0, groupSlotCount = 0;
  int categoricalLevel = -1;
  std::vector<int> categoricalMembers;  // per variable of that level; entry 1 the first member
  double selectionProbability = 1.0;
  std::array<double, z_value_slots> yValues{}, zValues{};
  std::string referenceCategoryName = "Ref", categoryName;
  std::string xAxisTitle, yAxisTitle, graphTitle;
  // Minimum X, maximum X, minimum Y, maximum Y chosen by the user.
  std::array<double, 4> userRange{range_computed_min, range_computed_max, range_computed_min, range_computed_max};
  std::array<double, 4> computedRange{};
  std::array<GraphVarRef, transform_slot_count> transformSlots{};
  // The variable each of the four transformation dialogs edited last.
  std::array<GraphVarRef, 4> keptTransformVars{};
  int screenColour = 1;       // 1 colour, 2 black and white
  // The generator of random samples; seeded on first use.
  bool randomSeeded = false;
  std::uint32_t randomState = 0;
  int fixedEffectSource = 0;  // 0 unit-specific, 1 population-average, 2 Laplace
  // The analysis run whose graph file the graph was drawn from (ModelState::analysisRuns then),
  // and the level-1 equations (graph windows) of its model.
  int graphRun = -1;
  int graphEquations = 0;

  // From the graph file.
  float fileVersion = 0.0f;
  std::array<std::vector<double>, 3> gammaVectors;
  std::array<GraphVarList, 3> lists;
  std::vector<ModelGraphTerm> terms;
  std::vector<int> termsPerCategory;
  std::vector<int> fixedCoefficientFlags;
  std::vector<double> fittedCoefficients, ebResiduals, olsResiduals, unitVariances, unitVariancesReml;
  std::vector<double> fittedValues;
  std::int64_t unitDataOffset = 0;

  // Made by the graph command.
  std::vector<QuartileRecord> level2Quartiles, level3Quartiles;
  std::vector<int> groupColourIndexes;
  std::vector<double> ebCoefficients, olsCoefficients;  // units x level-1 coefficients

  // Computed.
  std::vector<std::vector<CurvePoint>> curvePoints;  // equation c, curve s at c * C + s
  // Data graphs: the points of each group's curve, and the groups drawn
  // (positions 0..groups-1) followed by the curve of each drawing position.
  std::vector<int> pointsPerGroup, selectedGroups;
  std::vector<std::string> legendTexts;
  std::vector<std::string> xCategoryLabels;
  std::array<int, graph_table_size> defaultLineStyles{}, defaultColourIndexes{}, defaultMarkers{},
      defaultMarkerFills{};
  std::array<std::uint32_t, graph_table_size> defaultColours{};
  std::array<int, graph_table_size> curveLineStyles{}, curveLineNumbers{}, curveColourIndexes{}, curveMarkers{};
  std::array<std::uint32_t, graph_table_size> curveColours{};
  std::vector<ChartSlot> chartSlots = std::vector<ChartSlot>(graph_table_size);
};

// The GraphVariable records of a list from its percentile tables: no
// transformation, the 0th and 100th percentiles, and whether no percentile
// lies strictly between them.
void FillGraphVariables(GraphVarList& list);
// The chart kit's colour of index 0..20 (0x00RRGGBB); black outside.
std::uint32_t ChartKitColour(int index);
// Fills the default style tables; screen colour 1.
int InitGraphSettings(GraphState& g);
// The selection part of the settings back to its values before a choice dialog.
void ResetGraphSelection(GraphState& g);
void ClearLegendTexts(GraphState& g);
// The data-set lists of the chart slots for graphKind, and groupSlotCount.
// --> levelCount, level1EquationCount, numTopUnits, numLevel2Units and
// largestLevel3Unit of the model and its MDM file.
void AllocGraphSeries(GraphState& g, int levelCount, int level1EquationCount, int numTopUnits, int numLevel2Units,
                      int largestLevel3Unit);
// Index of the first chart slot in use with this id, -1 when none.
int FindChartSlot(const GraphState& g, int chartId);
// The graph variable `r` refers to, or null.
GraphVariable* GraphVarOf(GraphState& g, GraphVarRef r);
int XFocusIsCategory(const GraphState& g);
int YFocusIsCategory(const GraphState& g);
int ZFocusIsCategory(const GraphState& g);

}  // namespace trv::wtrv
