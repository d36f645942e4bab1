/*
 * Turns the terms of a model graph into curves of points, one block of curves per level-1
 * equation. The focus choices in the GraphState give the x positions and the values of the Y and Z
 * focus; each pair of Y and Z values is one curve. A point sums the equation's terms, with
 * variables that do not depend on a focus held at their mean or at zero. The sums are linear
 * predictors, converted afterwards as the model's distribution requires. Curves, styles, legends
 * and counts go back into the same GraphState, whose variable lists must be filled beforehand.
 */
#include <cmath>
#include <cstdio>

#include "graph/graph_stats.h"

namespace trv::wtrv {

namespace {

const GraphVarList& listOf(const GraphState& g, int level) { return g.lists[static_cast<std::size_t>(level)]; }

// Needs g.xLevel >= 0, which the caller tests. An index outside the list or an unknown group
// choice gives no points, and so empty curves.
std::vector<double> xPoints(const GraphState& g) {
  std::vector<double> xs;
  const GraphVarList& list = listOf(g, g.xLevel);
  if (g.xIndex < 0 || g.xIndex >= list.count) return xs;
  const PercentileTable& p = list.percentiles[static_cast<std::size_t>(g.xIndex)];
  const GraphVariable& r = list.vars[static_cast<std::size_t>(g.xIndex)];
  if (g.xTwoValued == 1) {
    // The first two points are the extremes of the focus variable itself, so further members of a
    // category are read from entry 2 on, up to the first negative entry.
    xs = {r.minimum, r.maximum};
    if (XFocusIsCategory(g)) {
      for (std::size_t i = 2; i < g.categoricalMembers.size() && g.categoricalMembers[i] >= 0; ++i) {
        const int member = g.categoricalMembers[i];
        xs.push_back(member < list.count ? list.vars[static_cast<std::size_t>(member)].minimum : 0.0);
      }
    }
    return xs;
  }
  if (g.groupChoice == 703) {
    const double m = list.means[static_cast<std::size_t>(g.xIndex)], s = list.spreads[static_cast<std::size_t>(g.xIndex)];
    // Equal steps from two spreads below the mean: mean 10 and spread 5 give 0, 0.4, 0.8 and so on
    // up to 19.6.
    for (int i = 0; i < 50; ++i) xs.push_back((m - 2 * s) + i * 4 * s / 50);
    return xs;
  }
  int n = 0, first = 0;
  // Picks n entries of the percentile table starting at `first`: 700 covers entries 10 to 90, 701
  // 5 to 95, 702 25 to 75 and 704 the whole table.
  switch (g.groupChoice) {
    case 700: n = 81, first = 10; break;
    case 701: n = 91, first = 5; break;
    case 702: n = 51, first = 25; break;
    case 704: n = 101, first = 0; break;
    default: return xs;
  }
  for (int i = 0; i < n; ++i) {
    // Smoothing replaces the percentiles by equal steps: for choice 702 with entries 25 and 75 at
    // 0 and 51, the points are 0, 1, 2 and so on up to 50.
    xs.push_back(g.smoothX == 1 ? p[static_cast<std::size_t>(first)] +
                                      i * (p[static_cast<std::size_t>(first + n - 1)] - p[static_cast<std::size_t>(first)]) / n
                                : p[static_cast<std::size_t>(first + i)]);
  }
  return xs;
}

// The values of a Z focus into `slots`; their count.
int zValues(const GraphState& g, int level, int index, int twoValued, int range, bool isCategory,
            std::array<double, z_value_slots>& slots) {
  // Without a range the focus still has one value, so the curve loops run once. This test must
  // come before listOf, because the level may be -1 here.
  if (range == 0) {
    slots[0] = 0.0;
    return 1;
  }
  const GraphVarList& list = listOf(g, level);
  if (index < 0 || index >= list.count) return 0;
  const PercentileTable& p = list.percentiles[static_cast<std::size_t>(index)];
  const GraphVariable& r = list.vars[static_cast<std::size_t>(index)];
  // Counts the slots that do not hold the missing code. Ranges 708 and 710 write no slot, so their
  // values must already be in place, with unused slots set to the missing code.
  const auto countSet = [&] {
    int c = 0;
    for (double v : slots) c += IsMissingCode(v) ? 0 : 1;
    return c;
  };
  if (twoValued == 1 && range != 708 && range != 710) {
    slots[0] = r.minimum;
    slots[1] = r.maximum;
    int count = 2;
    if (isCategory) {
      for (std::size_t i = 2; i < g.categoricalMembers.size() && g.categoricalMembers[i] >= 0 && count < z_value_slots; ++i) {
        const int member = g.categoricalMembers[i];
        slots[static_cast<std::size_t>(count++)] = member < list.count ? list.vars[static_cast<std::size_t>(member)].minimum : 0.0;
      }
    }
    return count;
  }
  switch (range) {
    case 705: slots[0] = p[25], slots[1] = p[75]; return 2;
    case 706: slots[0] = p[25], slots[1] = p[50], slots[2] = p[75]; return 3;
    case 707: {
      double low = 0.0, high = 0.0;
      // Means of the 25 lowest and 25 highest table entries, 0 to 24 and 76 to 100; the factor
      // 0.04 below is 1 / 25.
      for (int i = 0; i <= 24; ++i) low += p[static_cast<std::size_t>(i)];
      for (int i = 76; i <= 100; ++i) high += p[static_cast<std::size_t>(i)];
      slots[0] = low * 0.04;
      slots[1] = high * 0.04;
      return countSet();
    }
    case 708:
    case 710: return countSet();
    default: return 0;
  }
}

std::string valueLabel(const GraphState& g, bool isCategory, int i, int level, int index, double value) {
  std::string text;
  if (isCategory) {
    // Position 0 is the reference category, whose name is kept in the state; later positions take
    // their member variable's name, or an empty label when there is no such member.
    if (i == 0) return g.referenceCategoryName;
    const int member = i < static_cast<int>(g.categoricalMembers.size()) ? g.categoricalMembers[static_cast<std::size_t>(i)] : -1;
    const GraphVarList& list = listOf(g, level);
    return member >= 0 && member < list.count ? std::string(list.names[static_cast<std::size_t>(member)].view()) : text;
  }
  const GraphVarList& list = listOf(g, level);
  AppendValueLabel(text, index >= 0 && index < list.count ? std::string(list.names[static_cast<std::size_t>(index)].view()) : "",
                   value);
  return text;
}

}  // namespace

void ComputeModelSeries(const Context& ctx, GraphState& g) {
  const ModelState& m = ctx.model;
  ClearLegendTexts(g);
  const int equations = std::max(m.level1EquationCount, 1);
  const bool xCategory = XFocusIsCategory(g) != 0, yCategory = YFocusIsCategory(g) != 0,
             zCategory = ZFocusIsCategory(g) != 0;
  std::size_t firstTerm = 0;
  for (int c = 0; c < equations; ++c) {
    // Focus factors.
    for (ModelGraphTerm& t : g.terms) {
      // Cleared first, since the focus may differ from that of the last call. A factor is flagged
      // only at the focus's own level, because an index counts only within its level's list.
      t.factorIsX.fill(0);
      t.factorIsY.fill(0);
      t.factorIsZ.fill(0);
      if (g.xLevel >= 0 && t.graphVar[static_cast<std::size_t>(g.xLevel)] == g.xIndex) t.factorIsX[static_cast<std::size_t>(g.xLevel)] = 1;
      if (g.yLevel >= 0 && t.graphVar[static_cast<std::size_t>(g.yLevel)] == g.yIndex) t.factorIsY[static_cast<std::size_t>(g.yLevel)] = 1;
      if (g.zLevel >= 0 && t.graphVar[static_cast<std::size_t>(g.zLevel)] == g.zIndex) t.factorIsZ[static_cast<std::size_t>(g.zLevel)] = 1;
    }
    const std::vector<double> xs = g.xLevel >= 0 ? xPoints(g) : std::vector<double>();
    const int n = static_cast<int>(xs.size());
    // Set again for each equation, since keeping only the end points of straight lines lowers it
    // to 2 further down.
    g.pointsPerCurve = n;
    if (g.xTwoValued == 1) {
      g.xCategoryLabels.clear();
      char buffer[64];
      if (xCategory) {
        for (int i = 0; i < n; ++i) {
          g.xCategoryLabels.push_back(valueLabel(g, true, i, g.xLevel, g.xIndex, 0.0));
        }
      } else if (n >= 2) {
        // Labels go in steps of 1 from the minimum to the maximum: 0 and 1 give "0.00" and "1.00".
        for (double v = xs[0]; v <= xs[1]; v += 1.0) {
          std::snprintf(buffer, sizeof buffer, "%.2f", v);
          g.xCategoryLabels.emplace_back(buffer);
        }
      }
    }
    // zValueCount counts the values of the Y focus and z2ValueCount those of the Z focus. A focus
    // with a range but no level counts 0, which leaves no curves at all.
    g.zValueCount = g.yLevel >= 0 || g.yRange == 0
                        ? zValues(g, g.yLevel, g.yIndex, g.yTwoValued, g.yRange, yCategory, g.yValues)
                        : 0;
    g.z2ValueCount = g.zLevel >= 0 || g.zRange == 0
                         ? zValues(g, g.zLevel, g.zIndex, g.zTwoValued, g.zRange, zCategory, g.zValues)
                         : 0;
    const int curves = g.zValueCount * g.z2ValueCount;
    // The first pass makes room for all equations. Curve s of equation c lies at c * curves + s,
    // so the passes must agree on the number of curves.
    if (c == 0) g.curvePoints.assign(static_cast<std::size_t>(equations * curves), {});
    const int termCount = c < static_cast<int>(g.termsPerCategory.size()) ? g.termsPerCategory[static_cast<std::size_t>(c)] : 0;
    // The equations' terms lie one after another: with 3 and 2 terms, equation 0 takes terms 0 to
    // 2 and equation 1 takes 3 and 4.
    const std::size_t lastTerm = std::min(g.terms.size(), firstTerm + static_cast<std::size_t>(termCount));

    for (int i1 = 0; i1 < g.zValueCount; ++i1) {
      const double y = g.yValues[static_cast<std::size_t>(i1)];
      for (int i2 = 0; i2 < g.z2ValueCount; ++i2) {
        const double z = g.zValues[static_cast<std::size_t>(i2)];
        // The Z value runs fastest: with 3 Z values, i1 = 1 and i2 = 2 give curve 1 * 3 + 2 = 5.
        const int s = i1 * g.z2ValueCount + i2;
        if (s >= graph_table_size) continue;
        const auto us = static_cast<std::size_t>(s);
        const bool colour = g.screenColour == 1;
        // A two-valued x gets markers, another x gets lines. In colour, the Y value picks the
        // colour and the Z value the marker or line style. Without colour, curveColours carries
        // the marker's fill, and the line number tells the Y values apart.
        if (g.xTwoValued == 1) {
          if (colour) g.curveColours[us] = g.defaultColours[static_cast<std::size_t>(i1)];
          g.curveMarkers[us] = g.defaultMarkers[static_cast<std::size_t>(colour ? i2 : s)];
          if (!colour) g.curveColours[us] = static_cast<std::uint32_t>(g.defaultMarkerFills[us]);
        } else {
          g.curveLineStyles[us] = g.defaultLineStyles[static_cast<std::size_t>(i2)];
          g.curveLineNumbers[us] = colour ? 1 : i1 + 1;
        }
        g.curveColourIndexes[us] = colour ? g.defaultColourIndexes[static_cast<std::size_t>(i1)] : 0;
        if (g.yRange != 0) {
          std::string label = valueLabel(g, yCategory, i1, g.yLevel, g.yIndex, y);
          if (g.zRange != 0) label += "," + valueLabel(g, zCategory, i2, g.zLevel, g.zIndex, z);
          g.legendTexts[us] = label.substr(0, legend_text_size - 1);
        }
        std::vector<CurvePoint>& curve = g.curvePoints[static_cast<std::size_t>(c * curves + s)];
        curve.assign(static_cast<std::size_t>(n), CurvePoint());
        for (int p = 0; p < n; ++p) {
          const double x = xs[static_cast<std::size_t>(p)];
          double sum = 0.0;
          for (std::size_t ti = firstTerm; ti < lastTerm; ++ti) {
            const ModelGraphTerm& t = g.terms[ti];
            // A gamma of 2 with x = 3 and a held variable of mean 1.5 adds 2 * 3 * 1.5 = 9 to the
            // point.
            double product = t.gamma;
            for (int l = 0; l < t.factorCount && l < 3; ++l) {
              const auto ul = static_cast<std::size_t>(l);
              if (t.modelVar[ul] == 0) continue;
              // The focus flags are tested before the variable's kind, so a focus variable takes
              // the focus value even when it is a transformed one. If one variable is chosen
              // twice, Y goes before Z and Z before X.
              if (t.factorIsY[ul]) product *= y;
              else if (t.factorIsZ[ul]) product *= z;
              else if (t.factorIsX[ul]) product *= x;
              else {
                const GraphVarList& list = listOf(g, l);
                const int gv = t.graphVar[ul];
                if (gv < 0 || gv >= list.count) continue;
                const GraphVariable& r = list.vars[static_cast<std::size_t>(gv)];
                // The focus value from which a power, root or logarithm is computed again, so that
                // the transformed variable moves along with its source.
                const double chosen = r.ofX ? x : r.withZ ? z : y;
                switch (r.transformKind) {
                  case 0: product = g.holdAtZero == 1 ? 0.0 : product * list.means[static_cast<std::size_t>(gv)]; break;
                  // A product with x is computed from both focus values instead of being held at
                  // its mean, which lets the curves differ in slope.
                  case 1: product *= r.withZ == 1 ? x * z : x * y; break;
                  case 2: product *= std::pow(chosen, r.exponent); break;
                  case 3: product *= std::sqrt(chosen); break;
                  case 4: product *= std::log(chosen); break;
                  case 5: {
                    // The category now being drawn: the curve's position when Y or Z is the
                    // categorical focus, else the point's position. The member variable at that
                    // position takes its maximum and the others their minimum, for 0/1 variables 1
                    // and 0.
                    const int k = yCategory ? i1 : zCategory ? i2 : p;
                    const bool on = k >= 0 && k < static_cast<int>(g.categoricalMembers.size()) &&
                                    g.categoricalMembers[static_cast<std::size_t>(k)] == gv;
                    product *= on ? r.maximum : r.minimum;
                    break;
                  }
                  default: break;
                }
              }
            }
            sum += product;
          }
          // Categories are placed at 0, 1, 2 and so on, whatever values their variables have.
          curve[static_cast<std::size_t>(p)] = {xCategory ? static_cast<double>(p) : x, sum};
        }
      }
    }
    firstTerm = lastTerm;
    if (c < static_cast<int>(g.chartSlots.size())) g.chartSlots[static_cast<std::size_t>(c)].curveCount = curves;
    g.seriesCount = curves;

    const auto curvesOf = [&](auto fn) {
      for (int k = c * curves; k < c * curves + curves; ++k) {
        for (CurvePoint& pt : g.curvePoints[static_cast<std::size_t>(k)]) fn(pt.y);
      }
    };
    if (m.distribution != 0) {
      // Runs while y still holds the linear predictor; the conversions below overwrite y in place.
      ThinCurves(g, g.pointsPerCurve, c);
      if (m.distribution == 1 || (m.distribution == 3 && m.ordinal == 1)) {
        // The inverse logit turns a linear predictor of 0 into 0.5; the exponential of
        // distribution 2 turns it into 1.
        curvesOf([](double& v) { v = 1.0 / (1.0 + std::exp(-v)); });
      } else if (m.distribution == 2) {
        curvesOf([](double& v) { v = std::exp(v); });
      }
    } else if (g.xTwoValued == 0) {
      if (HasTransformedTerm(ctx, g) == 1) {
        ThinCurves(g, g.pointsPerCurve, c);
      } else if (n >= 2) {
        for (int k = c * curves; k < c * curves + curves; ++k) {
          std::vector<CurvePoint>& curve = g.curvePoints[static_cast<std::size_t>(k)];
          // Without a transformed term the curve is straight in x, so its two ends describe it
          // fully and, say, 81 points shrink to 2.
          curve = {curve.front(), curve.back()};
        }
        g.pointsPerCurve = 2;
      }
    }
  }
  // These curves stay linear predictors throughout the loop and are converted only here, when the
  // curves of all equations are in place.
  if (m.distribution == 3 && m.ordinal == 0) ToCategoryProbabilities(g, equations);
}

}  // namespace trv::wtrv
