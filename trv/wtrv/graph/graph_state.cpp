/*
 * Fills, resets and searches the shared GraphState; no curve is computed here. InitGraphSettings
 * prepares the default style tables and ResetGraphSelection puts the choices of a graph back.
 * AllocGraphSeries sizes the chart slots from graphKind and pagination, so both have to be set
 * before it is called. FillGraphVariables turns the percentile tables of a level into the records
 * that GraphVarOf later hands out by level and index.
 */
#include "graph/graph_state.h"

#include <algorithm>
#include <cstring>

namespace trv::wtrv {

// The bits are compared, not the values, so the test would hold even for a NaN code, which ==
// never matches. A computed value that only comes close to the code counts as present.
bool IsMissingCode(double v) {
  static const double code = graph_missing;
  return std::memcmp(&v, &code, sizeof v) == 0;
}

std::uint32_t ChartKitColour(int index) {
  static constexpr std::array<std::uint32_t, 21> table = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00,
      0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF, 0xFF8000, 0x8000FF, 0x0080FF, 0x80FF00, 0xFF0080};
  return index >= 0 && index < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(index)] : 0;
}

void FillGraphVariables(GraphVarList& list) {
  // The size comes from percentiles, not from count, and the records start blank, so a repeated
  // call drops the transformations chosen so far.
  list.vars.assign(list.percentiles.size(), GraphVariable());
  for (std::size_t i = 0; i < list.vars.size(); ++i) {
    const PercentileTable& p = list.percentiles[i];
    GraphVariable& v = list.vars[i];
    v.minimum = p[0];
    v.maximum = p[100];
    // Assumed two-valued until one percentile differs from both ends: 0, 0, 1, 1 keeps 1, a 0.5
    // among them gives 0. A constant variable keeps 1 too.
    v.twoValued = 1;
    for (std::size_t k = 1; k <= 100; ++k) {
      if (p[k] != v.minimum && p[k] != v.maximum) v.twoValued = 0;
    }
  }
}

int InitGraphSettings(GraphState& g) {
  static constexpr int lineStyles[] = {0, 1, 2, 3, 4};
  static constexpr int colourIndexes[] = {9, 12, 2, 5, 3, 8, 1, 10, 4, 17, 6, 7, 16, 14, 11, 18, 19, 18};
  static constexpr int markers[] = {-1, 5, 4, 2, 0};
  g.defaultLineStyles.fill(0);
  g.defaultColourIndexes.fill(0);
  g.defaultMarkers.fill(-1);
  g.defaultMarkerFills.fill(0);
  std::copy(std::begin(lineStyles), std::end(lineStyles), g.defaultLineStyles.begin());
  std::copy(std::begin(colourIndexes), std::end(colourIndexes), g.defaultColourIndexes.begin());
  std::copy(std::begin(markers), std::end(markers), g.defaultMarkers.begin());
  std::fill_n(g.defaultMarkerFills.begin(), 5, 0xFFFFFF);
  // Must follow the copy of the colour indexes. Entry 0 has index 9 and becomes 0x0000FF; entries
  // from 18 on keep index 0, black.
  for (int i = 0; i < graph_table_size; ++i) {
    g.defaultColours[static_cast<std::size_t>(i)] = ChartKitColour(g.defaultColourIndexes[static_cast<std::size_t>(i)]);
  }
  g.screenColour = 1;
  return 0;
}

void ResetGraphSelection(GraphState& g) {
  g.graphKind = 0;
  g.plotStyle = 3;
  g.lineKind = 1;
  g.smoothX = 0;
  g.residualType = 1;
  g.currentPage = 0;
  g.xTwoValued = g.yTwoValued = g.zTwoValued = 0;
  g.xLevel = g.xIndex = g.yLevel = g.yIndex = g.zLevel = g.zIndex = -1;
  g.groupChoice = g.yRange = g.zRange = 0;
  g.pointsPerCurve = g.zValueCount = g.z2ValueCount = 0;
  // categoricalMembers is not cleared, but with the level at -1 the category tests of the three
  // foci give 0.
  g.categoricalLevel = -1;
  g.referenceCategoryName = "Ref";
  g.xAxisTitle.clear();
  g.yAxisTitle.clear();
  g.graphTitle.clear();
  g.yValues.fill(graph_missing);
  g.zValues.fill(graph_missing);
  ClearLegendTexts(g);
}

void ClearLegendTexts(GraphState& g) { g.legendTexts.assign(graph_table_size, std::string()); }

// The extra entry in a list is its 0 terminator. With two levels, 40 top units, graphKind 3 and
// pagination 2, eight slots get 41 zeros and groupSlotCount is 41; graphKind 2 gives 40 there. A
// graphKind without a case changes nothing.
void AllocGraphSeries(GraphState& g, int levelCount, int level1EquationCount, int numTopUnits, int numLevel2Units,
                      int largestLevel3Unit) {
  const auto alloc = [&](int slots, int entries) {
    for (int i = 0; i < slots && i < graph_table_size; ++i) {
      g.chartSlots[static_cast<std::size_t>(i)].dataSets.assign(static_cast<std::size_t>(std::max(entries, 1)), 0);
    }
  };
  const int pages = g.pagination == 2 ? charts_per_page : 1;
  const int groups = levelCount == 2 ? numTopUnits : numLevel2Units;
  switch (g.graphKind) {
    case 1:
      alloc(level1EquationCount, 1);
      g.groupSlotCount = 1;
      break;
    case 2:
    case 17:
      if (levelCount == 2) {
        alloc(pages, numTopUnits + 1);
        g.groupSlotCount = numTopUnits;
      } else {
        alloc(charts_per_page, largestLevel3Unit + 1);
        g.groupSlotCount = largestLevel3Unit;
      }
      break;
    case 3: case 4: case 6: case 7: case 15: case 16:
      alloc(pages, groups + 1);
      g.groupSlotCount = groups + 1;
      break;
    default: break;
  }
}

int FindChartSlot(const GraphState& g, int chartId) {
  for (std::size_t i = 0; i < g.chartSlots.size(); ++i) {
    // A blank slot has chartId 0, so the id alone could match a slot that holds no chart.
    if (g.chartSlots[i].used && g.chartSlots[i].chartId == chartId) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into the vars vector and must not be kept across a FillGraphVariables call for
// that list.
GraphVariable* GraphVarOf(GraphState& g, GraphVarRef r) {
  if (r.level < 0 || r.level > 2) return nullptr;
  std::vector<GraphVariable>& vars = g.lists[static_cast<std::size_t>(r.level)].vars;
  return r.index >= 0 && r.index < static_cast<int>(vars.size()) ? &vars[static_cast<std::size_t>(r.index)] : nullptr;
}

namespace {
int focusIsCategory(const GraphState& g, int level, int index) {
  return level != -1 && g.categoricalLevel != -1 && level == g.categoricalLevel &&
                 g.categoricalMembers.size() > 1 && index == g.categoricalMembers[1]
             ? 1
             : 0;
}
}  // namespace

int XFocusIsCategory(const GraphState& g) { return focusIsCategory(g, g.xLevel, g.xIndex); }
int YFocusIsCategory(const GraphState& g) { return focusIsCategory(g, g.yLevel, g.yIndex); }
int ZFocusIsCategory(const GraphState& g) { return focusIsCategory(g, g.zLevel, g.zIndex); }

}  // namespace trv::wtrv
