#include "graph/data_series.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/base/byte_stream.h"
#include "core/base/errors.h"
#include "graph/graph_stats.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

constexpr int type_trv2 = 1, type_trv3 = 2;
constexpr int no_z_colour = 20;
constexpr double search_start = 1.0e36;

const char* const unreadable = "Unable to read mdm data";

// One unit's record of the data section: its count and n x N1 values.
struct UnitRecord {
  int count = 0;
  std::vector<double> rows;
};

// The next unit record of a TRV2 or TRV3 file; false when it cannot be read
// whole or holds more records than the file's largest unit.
bool readUnit(ByteReader& in, const MdmInfo& d, bool threeLevel, UnitRecord& u) {
  const std::int32_t n = in.read_i32();
  if (n < 0 || n > d.maxGroupSize) return false;
  const std::uint64_t n1 = static_cast<std::uint64_t>(std::max(d.numVars[0], 0));
  std::uint64_t tail = 0;
  if (threeLevel) {
    tail = (d.numericIds ? 16 : 2 * static_cast<std::uint64_t>(name_field_size)) +
           8 * static_cast<std::uint64_t>(std::max(d.numVars[1], 0));
  }
  if ((static_cast<std::uint64_t>(n) + 1) * n1 * 8 + tail > in.remaining()) return false;
  in.seek(in.position() + n1 * 8);
  u.count = n;
  u.rows.resize(static_cast<std::size_t>(n) * n1);
  for (double& v : u.rows) v = in.read_f64();
  in.seek(in.position() + tail);
  return true;
}

// Level-3 unit of every level-2 unit (three-level data), from the scan.
std::vector<int> level3UnitOf(const MdmInfo& d, int n) {
  std::vector<int> of(static_cast<std::size_t>(n), 0);
  int j = 0;
  for (std::size_t t = 0; t < d.unitsPerLevel3Unit.size(); ++t) {
    for (int c = 0; c < d.unitsPerLevel3Unit[t] && j < n; ++c) of[static_cast<std::size_t>(j++)] = static_cast<int>(t);
  }
  return of;
}

double item(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }

// Colour of a group with Z value z, and the legend of the Z split.
int zColour(const GraphState& g, const QuartileRecord& q, double z) {
  const auto c = [&](int i) { return g.defaultColourIndexes[static_cast<std::size_t>(i)]; };
  if (q.twoValued == 1) return z == q.q1 ? c(0) : c(1);
  if (g.zRange == 714) return z < q.q1 ? c(0) : z <= q.q3 ? c(1) : c(2);
  if (g.zRange == 715) return z < q.median ? c(0) : c(1);
  return no_z_colour;
}

void zLegend(GraphState& g, const std::string& name, const QuartileRecord& q) {
  if (q.twoValued == 1) {
    g.legendTexts[0] = name;
    AppendValueLabel(g.legendTexts[1], name, q.q1);
    AppendValueLabel(g.legendTexts[2], name, q.q3);
  } else if (g.zRange == 714) {
    g.legendTexts[0] = name + ": lower";
    g.legendTexts[1] = name + ": mid 50%";
    g.legendTexts[2] = name + ": upper";
  } else if (g.zRange == 715) {
    g.legendTexts[0] = name + ": lower half";
    g.legendTexts[1] = name + ": upper half";
  }
}

double medianOf(const std::vector<CurvePoint>& pts, int count) {
  std::vector<std::pair<double, double>> pairs;
  for (int p = 0; p < count && p < static_cast<int>(pts.size()); ++p) {
    pairs.emplace_back(pts[static_cast<std::size_t>(p)].x, pts[static_cast<std::size_t>(p)].y);
  }
  return pairs.empty() ? 0.0 : MedianOfPairs(pairs);
}

// Orders entries [from, to) of the selection list, the position list and the
// colours by `medians` (selection sort, first of equal minima first).
void sortByMedians(GraphState& g, int n, int from, int to, std::vector<double> medians) {
  for (int a = from; a < to; ++a) {
    int best = a;
    double low = search_start;
    for (int b = a; b < to; ++b) {
      if (medians[static_cast<std::size_t>(b - from)] < low) {
        low = medians[static_cast<std::size_t>(b - from)];
        best = b;
      }
    }
    if (best == a) continue;
    std::swap(medians[static_cast<std::size_t>(a - from)], medians[static_cast<std::size_t>(best - from)]);
    std::swap(g.selectedGroups[static_cast<std::size_t>(a)], g.selectedGroups[static_cast<std::size_t>(best)]);
    std::swap(g.selectedGroups[static_cast<std::size_t>(n + a)], g.selectedGroups[static_cast<std::size_t>(n + best)]);
    if (static_cast<std::size_t>(best) < g.groupColourIndexes.size()) {
      std::swap(g.groupColourIndexes[static_cast<std::size_t>(a)], g.groupColourIndexes[static_cast<std::size_t>(best)]);
    }
  }
}

}  // namespace

int NextRandom(GraphState& g) {
  if (!g.randomSeeded) {
    const char* seed = std::getenv("WTRV_SEED");
    g.randomState = seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10))
                                    : static_cast<std::uint32_t>(std::time(nullptr));
    g.randomSeeded = true;
  }
  g.randomState = g.randomState * 214013u + 2531011u;
  return static_cast<int>((g.randomState >> 16) & 0x7fff);
}

std::vector<int> SelectGroups(GraphState& g, int g0) {
  std::vector<int> chosen;
  if (g0 <= 0) return chosen;
  if (g.groupChoice == 711) {
    for (int i = 0; i < std::min(g0, 10); ++i) chosen.push_back(i);
  } else if (g.groupChoice == 712) {
    const int m = std::min(g0, static_cast<int>(std::trunc(g0 * g.selectionProbability)));
    std::vector<char> taken(static_cast<std::size_t>(g0), 0);
    // Past 32767 candidates a draw joins two generator values.
    const bool wide = g0 > 32767;
    const double top = wide ? 32768.0 * 32768.0 - 1.0 : 32767.0;
    while (static_cast<int>(chosen.size()) < m) {
      const double r = wide ? NextRandom(g) * 32768.0 + NextRandom(g) : NextRandom(g);
      const double draw = std::trunc(r * g0 / top);
      if (draw >= g0 || taken[static_cast<std::size_t>(draw)] != 0) continue;
      taken[static_cast<std::size_t>(draw)] = 1;
      chosen.push_back(static_cast<int>(draw));
    }
    std::sort(chosen.begin(), chosen.end());
  } else {
    for (int i = 0; i < g0; ++i) chosen.push_back(i);
  }
  return chosen;
}

void ComputeDataSeries(const Context& ctx, GraphState& g, Services& ui) {
  const ModelState& m = ctx.model;
  const MdmInfo& d = ctx.mdm;
  const int kind = g.graphKind;
  if (g.xLevel != 0) {
    ui.showMessage("Can only use level-1 variables!");
    return;
  }
  if (m.modelType != type_trv2 && m.modelType != type_trv3) {
    ui.showMessage("cannot graph this module yet");
    return;
  }
  const bool threeLevel = m.modelType == type_trv3;
  const bool level3Groups = threeLevel && g.groupAtLevel3 == 1;
  const int n = std::max(threeLevel ? d.numLevel2Units : d.numTopUnits, 0);
  const int n1 = std::max(d.numVars[0], 0);
  const int n2 = std::max(d.numVars[1], 0);
  const std::vector<int> level3Of = threeLevel ? level3UnitOf(d, n) : std::vector<int>();
  const int g0 = level3Groups ? std::max(d.numTopUnits, 0) : n;

  // The groups and the marker of every level-2 unit.
  const std::vector<int> chosen = SelectGroups(g, g0);
  int groups = static_cast<int>(chosen.size());
  std::vector<int> marker(static_cast<std::size_t>(n), -1);
  std::vector<char> chosenTop(static_cast<std::size_t>(std::max(g0, 0)), 0);
  for (int c : chosen) chosenTop[static_cast<std::size_t>(c)] = 1;
  for (int j = 0; j < n; ++j) {
    const int group = level3Groups ? level3Of[static_cast<std::size_t>(j)] : j;
    if (group < g0 && chosenTop[static_cast<std::size_t>(group)] != 0) marker[static_cast<std::size_t>(j)] = j;
  }
  if (level3Groups) {
    groups = 0;
    for (int v : marker) groups += v >= 0 ? 1 : 0;
  }
  g.selectedGroups.assign(2 * static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(n1), 0);
  // A damaged header may count more level-3 units than level-2 units.
  for (std::size_t i = 0; i < chosen.size() && i < static_cast<std::size_t>(n); ++i) {
    g.selectedGroups[i] = chosen[i];
    g.selectedGroups[static_cast<std::size_t>(n) + i] = static_cast<int>(i);
  }
  const int selected = static_cast<int>(chosen.size());
  g.lastPageIndex = g.pagination == 2 ? (selected + charts_per_page - 1) / charts_per_page - 1
                    : g.pagination == 3 ? selected - 1
                                        : 0;
  g.lastPageIndex = std::max(g.lastPageIndex, 0);

  // The Z focus.
  ClearLegendTexts(g);
  const QuartileRecord* zq = nullptr;
  if (g.zIndex >= 0 && (g.zLevel == 1 || g.zLevel == 2)) {
    const std::vector<QuartileRecord>& q = g.zLevel == 1 ? g.level2Quartiles : g.level3Quartiles;
    const GraphVarList& list = g.lists[static_cast<std::size_t>(g.zLevel)];
    if (static_cast<std::size_t>(g.zIndex) < q.size()) {
      zq = &q[static_cast<std::size_t>(g.zIndex)];
      const std::string name =
          g.zIndex < static_cast<int>(list.names.size()) ? std::string(list.names[static_cast<std::size_t>(g.zIndex)].view()) : "";
      zLegend(g, name, *zq);
    }
  }

  // The columns that matter.
  int xColumn = g.xIndex, yColumn = g.yIndex;
  if (kind == 15 || kind == 16) {
    xColumn = -1;
    // Entry 0 of the level-1 names is the intercept.
    yColumn = m.outcomeNode == no_node ? -1 : FindVariable(m, 0, m.pool[static_cast<std::size_t>(m.outcomeNode)].name) - 1;
  } else if (kind == 6 || kind == 7) {
    yColumn = g.xIndex;
  }
  const auto inColumns = [&](int c) { return c >= 0 && c < n1; };
  if ((kind != 15 && kind != 16 && !inColumns(xColumn)) || !inColumns(yColumn)) {
    ui.showMessage(unreadable);
    return;
  }
  std::vector<int> used(static_cast<std::size_t>(n1), 0);
  if (inColumns(xColumn)) used[static_cast<std::size_t>(xColumn)] = 1;
  used[static_cast<std::size_t>(yColumn)] = 1;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileHandle(m.mdmFileName, false), std::fclose);
  if (!file) {
    ui.showMessage(unreadable);
    return;
  }
  g.curvePoints.assign(static_cast<std::size_t>(n), std::vector<CurvePoint>());
  g.pointsPerGroup.assign(static_cast<std::size_t>(n), 0);
  g.groupColourIndexes.assign(static_cast<std::size_t>(n), no_z_colour);
  double xmin = search_start, xmax = -search_start, ymin = search_start, ymax = -search_start;
  int k = 0;
  std::size_t o = 0;
  const bool box = kind == 6 || kind == 7 || kind == 15;
  try {
    ByteReader in(file.get(), m.mdmFileName);
    in.seek(d.dataOffset);
    UnitRecord u;
    for (int j = 0; j < n; ++j) {
      if (!readUnit(in, d, threeLevel, u)) {
        ui.showMessage(unreadable);
        return;
      }
      int rows = u.count;
      if (d.level1Missing == 1 && d.deletionTime == 0) DeleteMissingRows(u.rows, n1, rows, used);
      const std::size_t recordCount = static_cast<std::size_t>(rows);
      if (rows == 0) {
        if (marker[static_cast<std::size_t>(j)] >= 0) --groups;
        marker[static_cast<std::size_t>(j)] = -1;
        continue;
      }
      if (marker[static_cast<std::size_t>(j)] < 0) {
        o += recordCount;
        continue;
      }
      if (rows == 1) {
        u.rows.resize(2 * static_cast<std::size_t>(n1));
        std::copy_n(u.rows.begin(), n1, u.rows.begin() + n1);
        rows = 2;
      }
      std::vector<CurvePoint>& pts = g.curvePoints[static_cast<std::size_t>(k)];
      pts.resize(static_cast<std::size_t>(rows));
      for (int r = 0; r < rows; ++r) {
        const double* row = u.rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(n1);
        const std::size_t rec = std::min(static_cast<std::size_t>(r), recordCount - 1);
        const double fitted = item(g.fittedValues, o + rec);
        const double x = kind == 15 || kind == 16 ? fitted : row[xColumn];
        double y = row[yColumn];
        if (kind == 15 || kind == 16) y -= fitted;
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
        pts[static_cast<std::size_t>(r)] = {box ? static_cast<double>(k) : x, y};
      }
      if (box) std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.y < b.y; });
      if (kind == 15 || kind == 16) o += recordCount;
      g.pointsPerGroup[static_cast<std::size_t>(k)] += rows;
      if (zq != nullptr) {
        double z = 0.0;
        if (g.zLevel == 1) {
          z = item(threeLevel ? d.scanUnitData : d.topUnitData, static_cast<std::size_t>(j) * static_cast<std::size_t>(n2) + g.zIndex);
        } else if (threeLevel) {
          z = item(d.topUnitData, static_cast<std::size_t>(level3Of[static_cast<std::size_t>(j)]) *
                                      static_cast<std::size_t>(std::max(d.numVars[2], 0)) + g.zIndex);
        }
        g.groupColourIndexes[static_cast<std::size_t>(k)] = zColour(g, *zq, z);
      }
      if (level3Groups) {
        const std::size_t slot = static_cast<std::size_t>(level3Of[static_cast<std::size_t>(j)]);
        if (slot < g.chartSlots.size()) ++g.chartSlots[slot].curveCount;
      }
      ++k;
    }
  } catch (const IoError&) {
    ui.showMessage(unreadable);
    return;
  }
  g.computedRange = {xmin, xmax, ymin, ymax};
  g.seriesCount += groups;
  if (g.plotStyle == 6) {
    g.computedRange[0] = 0.0;
    g.computedRange[1] = level3Groups ? d.largestLevel3Unit : k + 1;
  }
  if (!level3Groups) g.chartSlots[0].curveCount = groups;

  if (g.plotStyle == 6 && g.sortByMedian == 1) {
    if (!level3Groups) {
      std::vector<double> medians;
      for (int c = 0; c < k; ++c) {
        medians.push_back(medianOf(g.curvePoints[static_cast<std::size_t>(c)], g.pointsPerGroup[static_cast<std::size_t>(c)]));
      }
      sortByMedians(g, n, 0, k, medians);
    }
  }
}

}  // namespace trv::wtrv
