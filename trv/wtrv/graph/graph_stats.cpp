/*
 * Summarises data matrices, reworks computed curves in place and turns graph results into text.
 * The curves of a model graph lie equation by equation in curvePoints: with zValueCount *
 * z2ValueCount curves per equation, curve s of equation c is at c * curves + s. ThinCurves
 * shortens them and stores the new length in pointsPerCurve, which ToCategoryProbabilities then
 * takes as the length of each curve it reads. GraphSeriesText only reads the state, so it has to
 * run after the steps that change it.
 */
#include "graph/graph_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trv::wtrv {

void ComputeQuartiles(const std::vector<double>& matrix, int n, int m, std::vector<QuartileRecord>& out) {
  out.assign(static_cast<std::size_t>(std::max(m, 0)), QuartileRecord());
  // A matrix shorter than n rows is cut to its complete rows: 10 values with m = 3 give 3 rows.
  // With no row left the records keep their zeros.
  if (m > 0) n = std::min(n, static_cast<int>(matrix.size() / static_cast<std::size_t>(m)));  // rows present
  std::vector<double> column(static_cast<std::size_t>(std::max(n, 0)));
  for (int j = 0; j < m && n > 0; ++j) {
    for (int i = 0; i < n; ++i) {
      column[static_cast<std::size_t>(i)] = matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) +
                                                   static_cast<std::size_t>(j)];
    }
    std::sort(column.begin(), column.end());
    const double lo = column.front(), hi = column.back();
    QuartileRecord& q = out[static_cast<std::size_t>(j)];
    const bool more = std::any_of(column.begin() + std::min(n, 1), column.end() - std::min(n, 1),
                                  [&](double v) { return v != lo && v != hi; });
    if (more) {
      // Quartiles are picked from the sorted column without interpolation; n = 10 takes positions
      // 2, 5 and 7.
      q.q1 = column[static_cast<std::size_t>(n / 4)];
      q.median = column[static_cast<std::size_t>(n / 2)];
      q.q3 = column[static_cast<std::size_t>(3 * n / 4)];
      q.twoValued = 0;
    } else {
      // Here q1 and median carry the two values, lower and higher, and q3 stays 0, so a reader
      // must look at twoValued before using the record as quartiles.
      q.q1 = lo;
      q.median = hi;
      q.twoValued = 1;
    }
  }
}

// Relies on the caller's sort by second. Five pairs give position 2, four give the mean of
// positions 1 and 2, and an empty list gives 0.
double MedianOfPairs(const std::vector<std::pair<double, double>>& p) {
  const std::size_t n = p.size();
  if (n == 0) return 0.0;
  if (n % 2 == 1) return p[(n + 1) / 2 - 1].second;
  return (p[n / 2 - 1].second + p[n / 2].second) / 2.0;
}

// Curves of up to 30 points stay whole and pointsPerCurve is not touched. For n = 100 and smoothX
// 0 the step is 12, so points 0, 12 to 96 are kept, then point 99: ten in all. With smoothX set
// the step is 8 and 14 points remain.
void ThinCurves(GraphState& g, int n, int c) {
  if (n <= 30) return;
  const int step = g.smoothX == 0 ? n / 8 : n / 12;
  const int curves = g.zValueCount * g.z2ValueCount;
  if (curves == 0) {
    g.pointsPerCurve = n;
    return;
  }
  int kept = 0;
  for (int k = c * curves; k < c * curves + curves && k < static_cast<int>(g.curvePoints.size()); ++k) {
    std::vector<CurvePoint>& curve = g.curvePoints[static_cast<std::size_t>(k)];
    if (static_cast<int>(curve.size()) < n) continue;
    kept = 0;
    // Thinning in place works because kept never gets ahead of p, so no point is overwritten
    // before it has been read.
    for (int p = 0; p < n; p += step) curve[static_cast<std::size_t>(kept++)] = curve[static_cast<std::size_t>(p)];
    curve[static_cast<std::size_t>(kept)] = curve[static_cast<std::size_t>(n - 1)];
    curve.resize(static_cast<std::size_t>(kept + 1));
  }
  g.pointsPerCurve = kept + 1;
}

void ToCategoryProbabilities(GraphState& g, int equationCount) {
  const int curves = g.zValueCount * g.z2ValueCount;
  for (int k = 0; k < curves; ++k) {
    for (int p = 0; p < g.pointsPerCurve; ++p) {
      double s = 1.0;
      // The sum over the equations must be complete before a y is replaced, since each quotient
      // needs the same s.
      for (int e = 0; e < equationCount; ++e) {
        s += std::exp(g.curvePoints[static_cast<std::size_t>(e * curves + k)][static_cast<std::size_t>(p)].y);
      }
      for (int e = 0; e < equationCount; ++e) {
        double& y = g.curvePoints[static_cast<std::size_t>(e * curves + k)][static_cast<std::size_t>(p)].y;
        y = std::exp(y) / s;
      }
    }
  }
}

int HasTransformedTerm(const Context& ctx, const GraphState& g) {
  const ModelState& m = ctx.model;
  const auto carries = [&](int level, int index) {
    const std::vector<GraphVariable>& vars = g.lists[static_cast<std::size_t>(level)].vars;
    return index >= 0 && index < static_cast<int>(vars.size()) && vars[static_cast<std::size_t>(index)].transformKind != 0;
  };
  if (g.graphKind == 2) {
    if (m.outcomeNode == no_node || m.pool.empty()) return 0;
    const auto at = [&](int i) -> const EquationNode& { return m.pool[static_cast<std::size_t>(i)]; };
    int t = at(m.outcomeNode).next;
    // A leading node with varIndex 0 is stepped over without advancing index, so index 0 belongs
    // to the first node after it.
    if (t != no_node && at(t).token == 0 && at(t).varIndex == 0) t = at(t).next;
    int index = 0;
    for (; t != no_node && at(t).next != no_node; t = at(t).next) {
      if (at(t).token != 0 || at(t).isThreshold) continue;
      // The running count is the position in the level 0 list; nodes with another token and
      // threshold nodes do not advance it.
      if (carries(0, index++)) return 1;
    }
    return 0;
  }
  for (const ModelGraphTerm& term : g.terms) {
    for (int j = 0; j < term.factorCount && j < 3; ++j) {
      // The factor position j doubles as the level of the variable list, and a modelVar of 0 marks
      // a factor to pass over.
      if (term.modelVar[static_cast<std::size_t>(j)] != 0 && carries(j, term.graphVar[static_cast<std::size_t>(j)])) {
        return 1;
      }
    }
  }
  return 0;
}

void AppendValueLabel(std::string& text, const std::string& name, double value) {
  char buffer[64];
  // The bound keeps the cast within the range of long long. Infinity and NaN fail the first test
  // and are printed by the other branch.
  if (value - std::trunc(value) == 0.0 && std::fabs(value) < 9.2e18) {
    std::snprintf(buffer, sizeof buffer, " = %lld", static_cast<long long>(value));
  } else {
    std::snprintf(buffer, sizeof buffer, " = %.3f", value);
  }
  text += name;
  text += buffer;
}

// The first match wins, so the narrower limit comes first: 0.005 and 0.5 give 4, 0.05 and 0.5 give
// 3. The small limits apply to a, so 0 and 2000 fall through to 2.
int ChooseLabelDecimals(double a, double b) {
  const double A = std::fabs(a), B = std::fabs(b);
  if (A > 1000 && B > 1000) return 0;
  if (A > 100 && B > 100) return 1;
  if (A < 0.01 && B < 1) return 4;
  if (A < 0.1 && B < 1) return 3;
  return 2;
}

void DeleteMissingRows(std::vector<double>& matrix, int k, int& rows, const std::vector<int>& flags) {
  int removed = 0;
  // Going upwards, the rows after r are already compacted, so only those up to rows - removed are
  // moved. With rows 1 and 3 of five missing, row 4 moves to 3, then rows 2 and 3 move to 1 and 2.
  // The matrix keeps its size; entries past the lowered row count are leftovers.
  for (int r = rows - 1; r >= 0; --r) {
    const auto row = matrix.begin() + static_cast<std::ptrdiff_t>(r) * k;
    bool missing = false;
    for (int j = 0; j < k; ++j) {
      if (flags[static_cast<std::size_t>(j)] != 0 && IsMissingCode(row[j])) missing = true;
    }
    if (!missing) continue;
    std::copy(row + k, matrix.begin() + static_cast<std::ptrdiff_t>(rows - removed) * k, row);
    ++removed;
  }
  rows -= removed;
}

std::string GraphSeriesText(const GraphState& g) {
  std::string out = "kind " + std::to_string(g.graphKind) + "\n";
  char buffer[128];
  const int curves = g.zValueCount * g.z2ValueCount;
  if (g.graphKind == 1 && curves > 0) {
    const int equationCount = static_cast<int>(g.curvePoints.size()) / curves;
    for (int c = 0; c < equationCount; ++c) {
      for (int s = 0; s < curves; ++s) {
        const std::size_t k = static_cast<std::size_t>(c * curves + s);
        if (k >= g.curvePoints.size()) break;
        const std::vector<CurvePoint>& curve = g.curvePoints[k];
        out += "curve " + std::to_string(c) + " " + std::to_string(s) + " " + std::to_string(curve.size()) + " " +
               (static_cast<std::size_t>(s) < g.legendTexts.size() ? g.legendTexts[static_cast<std::size_t>(s)] : "") +
               "\n";
        for (const CurvePoint& p : curve) {
          std::snprintf(buffer, sizeof buffer, "%.17g %.17g\n", p.x, p.y);
          out += buffer;
        }
      }
    }
  }
  if (g.graphKind != 1) {
    // Data graphs, in drawing order: the unit, the curve, its points and colour.
    // The position list follows the selection list; a level-1 equation graph
    // keeps the curves of equation s after those of equations 0 to s - 1.
    std::size_t units = g.groupColourIndexes.size();
    // selectedGroups must hold two runs of equal length, the units and then their curves;
    // otherwise no group is written.
    if (units == 0 || g.selectedGroups.size() < 2 * units) units = 0;
    const std::size_t equations = units == 0 ? 0 : g.pointsPerGroup.size() / units;
    for (std::size_t e = 0; e < equations; ++e) {
      for (std::size_t i = 0; i < units; ++i) {
        // With 3 units, a stored curve of 2 is curve 5 for equation 1.
        const int curve = g.selectedGroups[units + i] + static_cast<int>(e * units);
        if (curve < 0 || static_cast<std::size_t>(curve) >= g.curvePoints.size()) continue;
        const std::vector<CurvePoint>& pts = g.curvePoints[static_cast<std::size_t>(curve)];
        if (pts.empty()) continue;
        out += "group " + std::to_string(i) + " " + std::to_string(g.selectedGroups[i]) + " " +
               std::to_string(curve) + " " + std::to_string(pts.size()) + " " + std::to_string(g.groupColourIndexes[i]) +
               "\n";
        for (const CurvePoint& p : pts) {
          std::snprintf(buffer, sizeof buffer, "%.17g %.17g\n", p.x, p.y);
          out += buffer;
        }
      }
    }
    std::snprintf(buffer, sizeof buffer, "range %.17g %.17g %.17g %.17g\n", g.computedRange[0], g.computedRange[1],
                  g.computedRange[2], g.computedRange[3]);
    out += buffer;
  }
  out += "pages " + std::to_string(g.lastPageIndex) + "\n";
  return out;
}

}  // namespace trv::wtrv
