#include "graph/graph_command.h"

#include <algorithm>

#include "graph/data_series.h"
#include "graph/graph_file_reader.h"
#include "graph/graph_stats.h"
#include "graph/mdm_for_graph.h"
#include "mdm/mdm_scan.h"

namespace trv::wtrv {

namespace {

constexpr int type_trv2 = 1, type_trv3 = 2, type_trvn2 = 4, type_txk2 = 5;

// Element i of `v`, or the missing-value code past its end.
double at(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : graph_missing; }

// The unit tables of `units` rows of `k` coefficients, of which those whose
// flag (flags[flagBase + c]) is 0 carry the unit's next residual of `r`.
void addResiduals(GraphState& g, std::size_t units, std::size_t k, std::size_t r, std::size_t flagBase) {
  g.ebCoefficients.assign(units * k, 0.0);
  g.olsCoefficients.assign(units * k, 0.0);
  for (std::size_t u = 0; u < units; ++u) {
    std::size_t random = 0;
    for (std::size_t c = 0; c < k; ++c) {
      const double fitted = at(g.fittedCoefficients, u * k + c);
      double& eb = g.ebCoefficients[u * k + c];
      double& ols = g.olsCoefficients[u * k + c];
      eb = ols = fitted;
      const std::size_t flag = flagBase + c;
      if (flag >= g.fixedCoefficientFlags.size() || g.fixedCoefficientFlags[flag] != 0 || random >= r) continue;
      eb += at(g.ebResiduals, u * r + random);
      const double o = at(g.olsResiduals, u * r + random);
      ols = IsMissingCode(o) ? graph_missing : ols + o;
      ++random;
    }
  }
}

}  // namespace

int GraphKindOfCommand(int id, int levelCount) {
  switch (id) {
    case 155: return 1;
    case 277: return 2;
    case 278: return levelCount == 2 ? 3 : levelCount == 3 ? 4 : 0;
    case 279: return levelCount == 2 ? 6 : levelCount == 3 ? 7 : 0;
    case 282: return 15;
    case 283: return 16;
    case 284: return 17;
    default: return 0;
  }
}

int GraphPlotStyleOfCommand(int id) {
  switch (id) {
    case 278: case 283: return 5;  // the scatter plots: data, residuals against predicted values
    case 279: case 282: return 6;
    case 284: return 7;
    default: return 3;
  }
}

int GraphChoiceTemplate(int kind, int levelCount) {
  const bool three = levelCount == 3;
  switch (kind) {
    case 1: return 2532;
    case 2: return three ? 2293 : 2277;
    case 3: return 2288;
    case 4: return 2291;
    case 6: return 2289;
    case 7: return 2292;
    case 15: return three ? 2292 : 2289;
    case 16: return three ? 2296 : 2288;
    case 17: return three ? 2295 : 2290;
    default: return 0;
  }
}

void MakeUnitCoefficientTables(const Context& ctx, GraphState& g) {
  const ModelState& m = ctx.model;
  const std::size_t units = static_cast<std::size_t>(std::max(ctx.mdm.numTopUnits, 0));
  if (m.modelType == type_trv2) {
    addResiduals(g, units, static_cast<std::size_t>(std::max(m.level1TermCount, 0)),
                 static_cast<std::size_t>(std::max(m.level2RandomCount, 0)), 0);
    g.pagination = 1;
  } else if (m.modelType == type_trv3) {
    addResiduals(g, units, static_cast<std::size_t>(std::max(m.level3EquationCount, 0)),
                 static_cast<std::size_t>(std::max(m.level3RandomCount, 0)),
                 static_cast<std::size_t>(std::max(m.level1TermCount, 0)));
  }
}

int GraphCommandOfKind(int kind) {
  switch (kind) {
    case 1: return 155;
    case 2: return 277;
    case 3: case 4: return 278;
    case 6: case 7: return 279;
    case 15: return 282;
    case 16: return 283;
    case 17: return 284;
    default: return 0;
  }
}

bool GraphShowsARun(int kind) { return kind == 1 || kind == 2 || kind == 15 || kind == 16 || kind == 17; }

bool GraphIsOfAnEarlierRun(const Context& ctx, const GraphState& g) {
  return GraphShowsARun(g.graphKind) && g.graphRun != ctx.model.analysisRuns;
}

namespace {

// The graph's files read for command `id`: the unit scan, the graph file (the MDM data for the
// data graphs without one).  False when the command stops.
bool readGraphFiles(Context& ctx, GraphState& g, Services& ui, int id) {
  const ModelState& m = ctx.model;
  ctx.mdm.largestLevel3Unit = 1;
  if (id != 155 && (m.modelType == type_trv3 || m.modelType == type_trvn2) && ScanMdmUnits(ctx) == 0) {
    ui.showMessage("Unable to read mdm data");
    return false;
  }
  if (ReadGraphFile(ctx, g, ui, id) == 0) {
    // Data graphs without a graph file are drawn from the MDM data.
    if (id != 278 && id != 279) return false;
    if (ReadMdmForGraph(ctx, g, ui) == 0) return false;
  }
  g.graphRun = m.analysisRuns;
  g.graphEquations = m.level1EquationCount;
  return true;
}

// The tables of the graph from its files (per-unit coefficients, quartiles, model-graph terms)
// and its kind.
void makeGraphTables(Context& ctx, GraphState& g, int id) {
  ModelState& m = ctx.model;
  const MdmInfo& d = ctx.mdm;
  if (id == 277 || id == 284) MakeUnitCoefficientTables(ctx, g);
  const int n2 = d.numVars[1], n3 = d.numVars[2];
  if (m.levelCount == 2) {
    if (id != 155) ComputeQuartiles(d.topUnitData, d.numTopUnits, n2, g.level2Quartiles);
    g.groupAtLevel3 = 0;
    g.groupColourIndexes.assign(static_cast<std::size_t>(std::max(d.numTopUnits, 0)), 0);
  } else if (m.levelCount == 3) {
    if (id != 155) {
      // Cross-classified files keep their row units in the header, their columns at the top.
      if (m.modelType == type_txk2) {
        ComputeQuartiles(d.topUnitData, d.numRowUnits, n2, g.level2Quartiles);
        ComputeQuartiles(d.columnData, d.numTopUnits, n3, g.level3Quartiles);
      } else {
        ComputeQuartiles(d.scanUnitData, d.numLevel2Units, n2, g.level2Quartiles);
        ComputeQuartiles(d.topUnitData, d.numTopUnits, n3, g.level3Quartiles);
      }
    }
    g.groupAtLevel3 = id == 155 ? 0 : 1;
    g.groupColourIndexes.assign(static_cast<std::size_t>(std::max(d.numLevel2Units, 0)), 0);
  }
  g.graphKind = GraphKindOfCommand(id, m.levelCount);
  g.plotStyle = GraphPlotStyleOfCommand(id);
  if (id == 155) {
    g.termsPerCategory.clear();
    PrepareModelGraph(ctx, g);
  }
}

// A focus of the graph by its variable's name: level and name, or level -1.
struct FocusName {
  int level = -1;
  std::string name;
};

FocusName focusName(const GraphState& g, int level, int index) {
  if (level < 0 || level > 2 || index < 0) return {};
  const NameList& names = g.lists[static_cast<std::size_t>(level)].names;
  if (static_cast<std::size_t>(index) >= names.size()) return {};
  return {level, names[static_cast<std::size_t>(index)].str()};
}

// The index of the focus's variable in the lists now read; false when it is not there.
bool findFocus(const GraphState& g, const FocusName& f, int& level, int& index) {
  if (f.level < 0) {
    level = index = -1;
    return true;
  }
  const NameList& names = g.lists[static_cast<std::size_t>(f.level)].names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].str() == f.name) {
      level = f.level;
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

bool RefreshGraph(Context& ctx, GraphState& g, Services& ui) {
  const int id = GraphCommandOfKind(g.graphKind);
  // what the user chose stays: the foci (by their variables' names) and the settings; a graph
  // with transformed or categorical variables, or of another number of equations, is made afresh
  if (id == 0 || g.categoricalLevel != -1 || g.graphEquations != ctx.model.level1EquationCount) return false;
  for (const GraphVarRef& slot : g.transformSlots)
    if (GraphVarOf(g, slot) != nullptr) return false;
  const FocusName x = focusName(g, g.xLevel, g.xIndex), y = focusName(g, g.yLevel, g.yIndex),
                  z = focusName(g, g.zLevel, g.zIndex);
  if ((g.xLevel >= 0 && x.level < 0) || (g.yLevel >= 0 && y.level < 0) || (g.zLevel >= 0 && z.level < 0)) return false;
  const GraphState kept = g;
  if (!readGraphFiles(ctx, g, ui, id)) return false;
  makeGraphTables(ctx, g, id);
  if (!findFocus(g, x, g.xLevel, g.xIndex) || !findFocus(g, y, g.yLevel, g.yIndex) ||
      !findFocus(g, z, g.zLevel, g.zIndex))
    return false;
  // the settings of the choice dialogs and of the graph windows
  g.pagination = kept.pagination;
  g.openPagination = kept.openPagination;
  g.currentPage = kept.currentPage;
  g.lastPageIndex = kept.lastPageIndex;
  g.groupChoice = kept.groupChoice;
  g.yRange = kept.yRange;
  g.zRange = kept.zRange;
  g.yValues = kept.yValues;
  g.zValues = kept.zValues;
  g.lineKind = kept.lineKind;
  g.sortByMedian = kept.sortByMedian;
  g.smoothX = kept.smoothX;
  g.residualType = kept.residualType;
  g.userRange = kept.userRange;
  g.xAxisTitle = kept.xAxisTitle;
  g.yAxisTitle = kept.yAxisTitle;
  g.graphTitle = kept.graphTitle;
  g.selectedGroups = kept.selectedGroups;
  ComputeGraphSeries(ctx, g, ui);
  return true;
}

void RunGraphCommand(Context& ctx, GraphState& g, Services& ui, GraphCommandHost& host, int id) {
  ModelState& m = ctx.model;
  const MdmInfo& d = ctx.mdm;
  if (m.outcomeNode == no_node) {
    ui.enableCommand(155, false);
    if (m.isUnivariate) {
      for (int c : {277, 282, 283, 284}) ui.enableCommand(c, false);
    }
    if (id != 278 && id != 279) return;
    if (m.mdmFileName.empty()) host.openMdm();
  }
  if (m.distribution == 3 && (id == 282 || id == 283)) {
    ui.showMessage("Sorry, you can't graph that yet.");
    return;
  }
  const int kind = GraphKindOfCommand(id, m.levelCount);
  // the graphs of a run's results wait for its end: its graph file is not whole before
  if (GraphShowsARun(kind) && m.analysisRunning) {
    ui.showMessage("The analysis is still running: its graph is drawn once the run has ended.");
    return;
  }
  if (host.graphWindowOpen()) {
    // The graph of this command is open: it is shown, drawn again from the last run's graph file
    // when it shows an earlier run.  Another graph takes the place of the open one.
    if (kind == g.graphKind && kind != 0) {
      if (!GraphIsOfAnEarlierRun(ctx, g)) {
        host.raiseGraph();
        return;
      }
      if (RefreshGraph(ctx, g, ui)) {
        host.graphRedrawn();
        return;
      }
    }
    host.closeGraph();
  }
  if (!readGraphFiles(ctx, g, ui, id)) return;
  ResetGraphSelection(g);
  makeGraphTables(ctx, g, id);
  InitGraphSettings(g);
  if (g.graphKind == 0) return;
  if (g.graphKind == 17) {
    g.xLevel = g.xIndex = 0;
    g.groupChoice = 711;
  }
  host.runChoiceDialog(GraphChoiceTemplate(g.graphKind, m.levelCount));
  if (g.xLevel == -1) return;
  AllocGraphSeries(g, m.levelCount, m.level1EquationCount, d.numTopUnits, d.numLevel2Units, d.largestLevel3Unit);
  g.openPagination = g.pagination;
  host.openGraphWindows();
}

void ComputeGraphSeries(const Context& ctx, GraphState& g, Services& ui) {
  if (g.graphKind == 1) {
    ComputeModelSeries(ctx, g);
  } else if (g.graphKind == 17) {
    ComputeIntervalSeries(ctx, g, ui);
  } else {
    ComputeDataSeries(ctx, g, ui);
  }
}

void EndGraph(GraphState& g) {
  for (GraphVarRef& slot : g.transformSlots) {
    if (GraphVariable* v = GraphVarOf(g, slot)) v->transformKind = 0;
    slot = GraphVarRef();
  }
  g.categoricalLevel = -1;
  g.categoricalMembers.clear();
  g.userRange = {range_computed_min, range_computed_max, range_computed_min, range_computed_max};
  g.sortByMedian = 0;
  g.graphKind = 0;
  g.plotStyle = 3;
  g.lineKind = 1;
  g.residualType = 1;
  g.seriesCount = 0;
  g.xAxisTitle.clear();
  g.yAxisTitle.clear();
  g.graphTitle.clear();
  g.pagination = 1;
  g.openPagination = 0;
  g.legendTexts.clear();
  g.terms.clear();
  g.termsPerCategory.clear();
  for (std::vector<double>& v : g.gammaVectors) v.clear();
  g.level2Quartiles.clear();
  g.level3Quartiles.clear();
  g.groupColourIndexes.clear();
  g.curvePoints.clear();
  g.pointsPerGroup.clear();
  g.selectedGroups.clear();
  g.xCategoryLabels.clear();
  for (GraphVarList& list : g.lists) list = GraphVarList();
  g.fixedCoefficientFlags.clear();
  g.fittedCoefficients.clear();
  g.ebResiduals.clear();
  g.olsResiduals.clear();
  g.unitVariances.clear();
  g.unitVariancesReml.clear();
  g.fittedValues.clear();
  g.ebCoefficients.clear();
  g.olsCoefficients.clear();
  for (ChartSlot& slot : g.chartSlots) slot = ChartSlot();
}

bool DataGraphZChanged(GraphState& g, int level, int entry, int rangeSelection) {
  g.zTwoValued = 0;
  if (entry <= 0) {
    g.zLevel = g.zIndex = -1;
    g.zRange = 0;
    return false;
  }
  g.zLevel = level;
  g.zIndex = entry - 1;
  const std::vector<QuartileRecord>& q = level == 1 ? g.level2Quartiles : g.level3Quartiles;
  if (static_cast<std::size_t>(g.zIndex) < q.size() && q[static_cast<std::size_t>(g.zIndex)].twoValued == 1) {
    g.zTwoValued = 1;
    return false;
  }
  g.zRange = 714 + std::max(rangeSelection, 0);
  return true;
}

void AcceptDataGraphZ(GraphState& g, int rangeSelection) {
  if (g.zIndex < 0) {
    g.zRange = 0;
    return;
  }
  g.zRange = g.zTwoValued == 1 ? 0 : 714 + std::max(rangeSelection, 0);
}

}  // namespace trv::wtrv
