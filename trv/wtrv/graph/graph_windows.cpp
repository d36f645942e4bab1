/*
 * Draws the pages of a graph through the chart kit from the curves, ranges and settings in
 * GraphState. create opens a page whose first paint places the arrows and charts, and a chart then
 * fills itself through setupChartSeries, buildChart and addPlots. Later changes reach the same
 * charts through rebuildCharts, which has buildChart replace the objects in place, while relayout
 * deletes the charts and places new ones when the pagination changed. The kit handles of a chart
 * live in its slot of g_.chartSlots, where 0 means that the object does not exist. The pages live
 * and die together: closing one runs endGraph, which closes the rest.
 */
#include "graph/graph_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graph/graph_command.h"
#include "graph/graph_stats.h"

namespace trv::wtrv {

namespace {

// The arrow buttons report through the same command handler as the menu, so these ids must differ
// from the menu ids.
constexpr int prev_button = 472, next_button = 473;

// `pattern` must hold exactly one int conversion; text beyond 63 characters is cut.
std::string printed(const char* pattern, int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, n);
  return buffer;
}

// The ids are cases of GraphWindows::command, so an item added here needs a case there. The
// command switch also answers ids that this menu does not offer, such as 24, 60 and 404.
const std::vector<KitMenuItem>& graphMenu() {
  static const std::vector<KitMenuItem> menu = {
      {"&File", 15, "Save As &Metafile"},       {"&File", 0, ""},
      {"&File", 400, "Print current &page"},    {"&File", 401, "Print selected &graph"},
      {"&File", 402, "Printer &setup..."},      {"&File", 403, "Printing &Options..."},
      {"&File", 0, ""},                         {"&File", 107, "Close"},
      {"&Edit", 50, "&Copy Graph"},             {"&Edit", 51, "Copy &Page"},
      {"&Edit", 70, "&Parameters..."},          {"", 450, "Graph Settings"}};
  return menu;
}

// An index outside the list gives an empty name, so callers may pass a focus index that is not
// set.
std::string nameOf(const NameList& names, int i) {
  return i >= 0 && i < static_cast<int>(names.size()) ? std::string(names[static_cast<std::size_t>(i)].view())
                                                      : std::string();
}

// The model has an intercept when the term right after the outcome node in the pool has token 0
// and variable index 0. ChartYTitle needs this to know whether the random effects start with the
// intercept.
bool hasIntercept(const ModelState& m) {
  if (m.outcomeNode == no_node || m.pool.empty()) return false;
  const int first = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
  return first != no_node && m.pool[static_cast<std::size_t>(first)].token == 0 &&
         m.pool[static_cast<std::size_t>(first)].varIndex == 0;
}

// The "computed" marks are compared exactly, so they must be stored as those constants and not
// calculated.
bool userSet(double v, bool minimum) { return minimum ? v != range_computed_min : v != range_computed_max; }

// Decimals that show every multiple of `spacing` exactly (spacing 1, 2, 2.5 or 5 times a power of 10).
int spacingDecimals(double spacing) {
  // Multiplies by 10 until the value is whole: 0.25 becomes 2.5 and then 25, giving 2 decimals.
  // The relative tolerance absorbs binary rounding, and the limit of 6 ends the loop for a spacing
  // that does not become whole.
  int decimals = 0;
  for (double s = spacing; decimals < 6 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1.0, std::fabs(s));
       s *= 10.0) {
    ++decimals;
  }
  return decimals;
}

}  // namespace

// The user's own title comes first, then the name of the categorical variable when X is one, and
// last a title that follows from the kind of graph.
std::string ChartXTitle(const Context& ctx, const GraphState& g) {
  if (!g.xAxisTitle.empty()) return g.xAxisTitle;
  if (XFocusIsCategory(g) == 1 && !g.categoryName.empty()) return g.categoryName;
  switch (g.graphKind) {
    case 1: case 2:
      return g.xLevel >= 0 && g.xLevel < 3 ? nameOf(g.lists[static_cast<std::size_t>(g.xLevel)].names, g.xIndex) : "";
    // Index 0 of the focus is entry 1 of the model's level-1 names, hence the + 1 here and in
    // ChartYTitle.
    case 3: case 4: return nameOf(ctx.model.names[0], g.xIndex + 1);
    // One box or interval per group, at its drawing position.
    case 6: case 7: case 15: case 17:
      return ctx.model.levelCount == 3 && g.groupAtLevel3 == 1 ? "Level-3 unit" : "Level-2 unit";
    case 16: return "Level-1 Predicted Value";
    default: return "";
  }
}

std::string ChartYTitle(const Context& ctx, const GraphState& g) {
  if (!g.yAxisTitle.empty()) return g.yAxisTitle;
  const ModelState& m = ctx.model;
  switch (g.graphKind) {
    case 1: case 2: {
      const std::string outcome =
          m.outcomeNode == no_node || m.pool.empty() ? "" : m.pool[static_cast<std::size_t>(m.outcomeNode)].name;
      // the curves of a Poisson model with a variable exposure are its rate: the count at
      // exposure 1, without the exposure's offset
      if (m.distribution == 2 && m.nonlinVarIndex != 0 && !outcome.empty())
        return outcome + " per unit of " + nameOf(m.names[0], m.nonlinVarIndex);
      return outcome;
    }
    case 3: case 4: return nameOf(m.names[0], g.yIndex + 1);
    // These kinds have groups along the x-axis, so the variable chosen as X is the one drawn
    // upwards.
    case 6: case 7: return nameOf(m.names[0], g.xIndex + 1);
    case 15: case 16: return "Level-1 Residual";
    case 17: {
      // With an intercept, xIndex counts it as effect 0: xIndex 0 gives -1 and the intercept's
      // title, xIndex 2 gives entry 1 of the list. Without one, xIndex is the list entry itself.
      const int i = g.xIndex - (hasIntercept(m) ? 1 : 0);
      return i < 0 ? "INTERCEPT" : nameOf(g.lists[0].names, i);
    }
    default: return "";
  }
}

// Works in a fixed order: the data's range, the margins of the graph kind, the user's ranges over
// both, and the tick spacing from the result. `data` is xmin, xmax, ymin, ymax. It can show a
// message and change g.userRange, so it is not a pure calculation.
ChartScale ComputeChartScale(const Context& ctx, GraphState& g, Services& ui, const std::array<double, 4>& data, int n,
                             double largestY) {
  ChartScale s;
  s.xmin = data[0];
  s.xmax = data[1];
  s.ymin = data[2];
  s.ymax = data[3];
  // A quarter of the range is added below and above: 0 to 8 becomes -2 to 10.
  if (g.xTwoValued == 1) {
    const double quarter = (s.ymax - s.ymin) / 4.0;
    s.ymin -= quarter;
    s.ymax += quarter;
  }
  const int kind = g.graphKind;
  const int distribution = ctx.model.distribution;
  // For these two distributions the y-axis is fixed from 0 to 1, or to 0.5 when no curve rises
  // above 0.5, whatever the data range and the margin above gave.
  if (kind == 1 && (distribution == 1 || distribution == 3)) {
    s.ymin = 0.0;
    s.ymax = largestY > 0.5 ? 1.0 : 0.5;
  } else if (kind == 3 || kind == 4 || kind == 16) {
    // scatters: a margin round the points, so that none is cut at the frame
    const double dx = (s.xmax - s.xmin) * 0.05, dy = (s.ymax - s.ymin) * 0.05;
    s.xmin -= dx;
    s.xmax += dx;
    s.ymin -= dy;
    s.ymax += dy;
  } else if (kind == 6 || kind == 7 || kind == 15 || kind == 17) {
    // Groups stand at 1 to n, so the axis ends one position after the last: 12 groups give an xmax
    // of 13 in a three-level model.
    s.xmax = (ctx.model.levelCount == 3 ? n : s.xmax) + 1;
    // The absolute value makes the margin point outwards for negative ends too: a ymin of -10
    // becomes -11, and a ymin of 10 becomes 9.
    s.ymin -= std::fabs(s.ymin) * 0.1;
    s.ymax += std::fabs(s.ymax) * 0.1;
  }
  // The entries refer to the fields of `s`, so the loop below changes the scale itself; `first` is
  // the place of the axis minimum in userRange, with the maximum right after it.
  const struct {
    double &min, &max;
    int first;
    const char* message;
  } axes[] = {{s.xmin, s.xmax, 0, "x-axis was specified with a maximum < minimum.  Resetting to defaults"},
              {s.ymin, s.ymax, 2, "y-axis was specified with a maximum < minimum.  Resetting to defaults"}};
  for (const auto& a : axes) {
    // The ends before the user's values are kept, to be put back if the user's range turns out
    // reversed.
    const double min = a.min, max = a.max;
    const std::size_t i = static_cast<std::size_t>(a.first);
    if (userSet(g.userRange[i], true)) a.min = g.userRange[i];
    if (userSet(g.userRange[i + 1], false)) a.max = g.userRange[i + 1];
    // One user value is enough to reverse an axis: data from 0 to 10 with a user minimum of 20
    // gives 20 to 10. Both ends then return to the computed ones, and the stored range is cleared
    // too, so that the next chart does not show the message again. Equal ends pass here and are
    // widened further down.
    if (a.max < a.min) {
      ui.showMessage(a.message);
      a.min = min;
      a.max = max;
      g.userRange[i] = range_computed_min;
      g.userRange[i + 1] = range_computed_max;
    }
  }
  // The axis gets one empty position on both sides of the two values: 0 and 1 are drawn on an axis
  // from -1 to 2. buildChart relies on this extra first tick when it puts an empty label in front
  // of the category labels.
  if (g.xTwoValued == 1) {
    s.xmin -= 1.0;
    s.xmax += 1.0;
    s.xSpacing = 1.0;
    s.xMinorTicks = 0;
  } else {
    // An axis of no length would give a spacing of 0, as RoundTickSpacing returns 0 unchanged.
    if (s.xmax == s.xmin) s.xmax += 0.01;
    s.xSpacing = RoundTickSpacing((s.xmax - s.xmin) / 4.0);
    s.xMinorTicks = 4;
  }
  if (kind == 6 || kind == 7 || kind == 15 || kind == 17) {
    // Groups sit at whole positions: whole steps, no minor ticks.
    s.xSpacing = RoundTickSpacing((s.xmax - s.xmin) / 8.0);
    // A spacing below 1 becomes 1, and another fractional one is doubled. With a range of 21, 21 /
    // 8 = 2.625 is rounded to 2.5 and doubled to 5.
    if (s.xSpacing != std::floor(s.xSpacing)) s.xSpacing = s.xSpacing < 1.0 ? 1.0 : 2.0 * s.xSpacing;
    s.xMinorTicks = 0;
  }
  // A constant y still needs an axis with some height; the value then lies in its middle.
  if (s.ymax == s.ymin) {
    s.ymax += 0.01;
    s.ymin -= 0.01;
  }
  s.ySpacing = RoundTickSpacing((s.ymax - s.ymin) * 0.25);
  return s;
}

// Splits the step into a power of 10 and a mantissa from 1 up to 10, and rounds the mantissa to 1,
// 2, 2.5, 5 or 10. A step of 30 is 3 times 10 and gives 25; 0.08 gives 0.1. Zero, negative,
// infinite and NaN steps come back unchanged, since they have no usable logarithm.
double RoundTickSpacing(double step) {
  if (!(step > 0.0) || !std::isfinite(step)) return step;
  const double power = std::pow(10.0, std::floor(std::log10(step)));
  const double mantissa = step / power;
  // The round step nearest to a quarter of the range: ticks fall on multiples of it.
  const double round = mantissa < 1.5    ? 1.0
                       : mantissa < 2.25 ? 2.0
                       : mantissa < 3.5  ? 2.5
                       : mantissa < 7.5  ? 5.0
                                         : 10.0;
  return round * power;
}

GraphWindows::GraphWindows(Context& ctx, GraphState& g, Services& ui, ChartKit& kit, Host host)
    : ctx_(ctx), g_(g), ui_(ui), kit_(kit), host_(std::move(host)) {}

GraphWindows::~GraphWindows() {
  ending_ = true;  // the kit's pages go with the program; nothing is drawn any more
}

int GraphWindows::pageCount() const {
  return static_cast<int>(std::count_if(pages_.begin(), pages_.end(), [](KitHandle p) { return p != 0; }));
}

// With one level-1 equation there is a single large window, made narrower and taller for
// pagination 2 but kept within the work area. With several, the first four windows tile two by
// two, so n = 3 lies at (512, 384), and later ones cascade, so n = 5 lies at (100, 100).
void GraphWindows::placeGraphWindow(int n, int& x, int& y, int& width, int& height) const {
  if (ctx_.model.level1EquationCount <= 1) {
    x = y = 30;
    width = 640;
    height = 480;
    if (g_.pagination == 2) {
      width = 480;
      height = std::min(host_.workAreaBottom - 30, 600);
    }
    return;
  }
  width = 512;
  height = 384;
  if (n < 4) {
    x = (n % 2) * 512;
    y = (n / 2) * 384;
  } else {
    x = y = 20 * n;
  }
}

// The category is shown counting from 1, while `n` counts pages from 0.
std::string GraphWindows::caption(int n, bool dataGraph) const {
  const ModelState& m = ctx_.model;
  std::string caption = (dataGraph ? "Graph for data in " + m.mdmFileName : "Graph for model in " + m.commandFileName);
  if (m.level1EquationCount > 1) caption += printed(" - Category %d", n + 1);
  if (!dataGraph && m.lastRunFailed) caption += " - from a run that failed: not a solution";
  return caption;
}

// Adds the mark to the captions of graphs that show a run. A caption that has it already is left
// alone, so repeated calls do not pile up marks; redrawn writes the caption afresh and so takes
// the mark off.
void GraphWindows::markEarlier() {
  if (!open() || !GraphShowsARun(g_.graphKind)) return;
  for (KitHandle page : pages_) {
    const std::string c = page != 0 ? kit_.pageCaption(page) : std::string();
    if (page != 0 && c.find(earlier_run_mark) == std::string::npos) kit_.setPageCaption(page, c + earlier_run_mark);
  }
}

void GraphWindows::redrawn() {
  for (int n = 0; n < max_graph_pages; ++n) {
    const KitHandle page = pages_[static_cast<std::size_t>(n)];
    if (page != 0) kit_.setPageCaption(page, caption(n, false));
  }
  rebuildCharts();
  raise();
}

void GraphWindows::raise() {
  for (KitHandle page : pages_) {
    if (page != 0) kit_.raisePage(page);
  }
}

// Opens page `n`. The hooks capture `this` and `n`, so this object must outlive its pages'
// callbacks. The charts are not made here but at the page's first paint.
void GraphWindows::create(int n, bool dataGraph) {
  if (n < 0 || n >= max_graph_pages) return;
  const std::string name = printed("Graph %2d", n);
  const std::string caption = this->caption(n, dataGraph);
  int x = 0, y = 0, w = 0, h = 0;
  placeGraphWindow(n, x, y, w, h);
  if (!kit_.started()) kit_.start();
  PageHooks hooks;
  hooks.onFirstPaint = [this, n](KitHandle page) { createGraphButtons(page, n); };
  hooks.onCommand = [this, n](int id) { command(n, id); };
  // The page's own handle is cleared before endGraph runs, so that endGraph closes only the other
  // pages.
  hooks.onClosed = [this, n] {
    pages_[static_cast<std::size_t>(n)] = 0;
    endGraph();
  };
  const KitHandle page = kit_.createPage(name, caption, graphMenu(), x, y, w, h, std::move(hooks));
  pages_[static_cast<std::size_t>(n)] = page;
  if (page == 0) return;
  if (static_cast<std::size_t>(n) < g_.chartSlots.size()) g_.chartSlots[static_cast<std::size_t>(n)].windowName = name;
  // Graph settings are changed from the first page only, which is also the page that relayout lays
  // out again.
  if (n > 0) kit_.enableMenuItem(page, 450, false);
}

// Places the arrows and empty charts of page `n`; without an X focus the page stays empty. Only
// the width and height from placeGraphWindow are used, to put the arrows in the lower right
// corner.
void GraphWindows::createGraphButtons(KitHandle page, int n) {
  if (g_.xLevel == -1) return;
  int x = 0, y = 0, w = 0, h = 0;
  placeGraphWindow(n, x, y, w, h);
  if (g_.pagination != 1) {
    const int bw = host_.arrowWidth, bh = host_.arrowHeight;
    kit_.addButton(page, prev_button, "<-", w - bw, h - 2 * bh, bw, bh);
    kit_.addButton(page, next_button, "->", w - bw, h - bh, bw, bh);
    enableArrows();
  }
  // setupChartSeries looks the slot up by its chart handle, so the kit must call it after
  // createChart has returned and the handle is stored.
  const auto place = [&](int slotIndex, const KitRect& where) {
    ChartSlot& slot = g_.chartSlots[static_cast<std::size_t>(slotIndex)];
    const KitHandle chart = kit_.createChart(page, where, [this](KitHandle c) { setupChartSeries(c); });
    slot.chart = slot.chartId = chart;
    slot.used = chart != 0;
  };
  // Outside pagination 2 a page holds one chart over its whole area, and the page number is also
  // the slot number.
  if (g_.pagination != 2) {
    place(n, KitRect{0.0, 0.0, 1.0, 1.0});
    return;
  }
  // Heights are fractions of the page: with a line spacing of 30 and a height of 600, r is 0.05
  // and the row borders are 0.05, 0.2625, 0.5125, 0.7625 and 1. The two columns take 0.475 each,
  // leaving the right 0.05 for the arrows. The five borders allow four rows, so charts_per_page
  // must not exceed 8.
  const double r = static_cast<double>(host_.textLineSpacing) / std::max(h, 1), q = r / 4.0;
  titleStrip_ = kit_.createChart(page, KitRect{0.0, 0.0, 0.95, r}, [](KitHandle) {});
  const double rows[] = {r, q + 0.25, q + 0.5, q + 0.75, 1.0};
  for (int k = 0; k < charts_per_page; ++k) {
    const int row = k / 2, column = k % 2;
    place(k, KitRect{0.475 * column, rows[row], 0.475 * (column + 1), rows[row + 1]});
  }
}

namespace {

// Reads a table entry, or `otherwise` when the index is outside it. Positions calculated from
// pages and groups can lie past the end of a table, so the members below read such entries through
// this.
template <class T>
T item(const std::vector<T>& v, int i, T otherwise = T()) {
  return i >= 0 && i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : otherwise;
}

}  // namespace

int GraphWindows::unitsOf(int level3Unit) const { return item(ctx_.mdm.unitsPerLevel3Unit, level3Unit, 0); }

// Returns how many series chart `s` shows. `first` is the group, or level-3 unit, at which the
// chart starts, and `firstSeries` the position of its first series among those of all groups. The
// two differ only when charts are made per level-3 unit: if the selected units have 4, 6 and 3
// groups and first is 2, firstSeries is 10 and the result 3.
int GraphWindows::seriesOf(int s, int& first, int& firstSeries) const {
  const ChartSlot& slot = g_.chartSlots[static_cast<std::size_t>(s)];
  first = g_.pagination == 2 ? charts_per_page * g_.currentPage + s : g_.pagination == 3 ? g_.currentPage + s : 0;
  firstSeries = first;
  if (g_.graphKind == 1) return slot.curveCount;
  // A level-1 equation graph fills chart s with the curves of equation s.
  int n = g_.pagination == 1 ? (g_.graphKind == 2 ? slot.curveCount : g_.seriesCount) : 1;
  if (g_.groupAtLevel3 == 1 && g_.pagination != 1) {
    n = unitsOf(g_.groupChoice == 712 ? item(g_.selectedGroups, first) : first);
    firstSeries = 0;
    for (int k = 0; k < first; ++k) firstSeries += unitsOf(item(g_.selectedGroups, k));
  }
  return n;
}

// Labels a unit by its numeric or its text ID, from the top-level tables for a two-level model or
// a level-3 unit and from the scan tables otherwise. addLegend counts on the prefix "Lev-id "
// being 7 characters long.
std::string GraphWindows::unitLabel(int unit, bool level3) const {
  const MdmInfo& d = ctx_.mdm;
  const bool top = ctx_.model.levelCount == 2 || level3;
  char buffer[64];
  if (d.numericIds) {
    std::snprintf(buffer, sizeof buffer, "Lev-id %.0f", item(top ? d.topUnitIds : d.scanUnitIds, unit));
    return buffer;
  }
  const NameList& names = top ? d.topUnitNames : d.scanUnitNames;
  std::string name = unit >= 0 && unit < static_cast<int>(names.size())
                         ? std::string(names[static_cast<std::size_t>(unit)].view())
                         : std::string();
  return "Lev-id " + name;
}

// Fills a chart for the first time. buildChart must come before addPlots, because it makes the
// data sets that the plots are drawn from; a chart without any gets no plots.
void GraphWindows::setupChartSeries(KitHandle chart) {
  const int s = FindChartSlot(g_, chart);
  if (s < 0) return;
  ChartSlot& slot = g_.chartSlots[static_cast<std::size_t>(s)];
  int first = 0, firstSeries = 0;
  const int n = seriesOf(s, first, firstSeries);
  if (n <= 0) return;
  slot.plots.assign(static_cast<std::size_t>(g_.graphKind == 1 ? 1 : std::max(g_.groupSlotCount, n + 1)), 0);
  // The area to the right of the plot is left free for the legend, which addLegend places from x =
  // 0.68 or 0.71 on.
  kit_.setPlotArea(chart, g_.pagination == 2 ? KitRect{0.25, 0.15, 0.8, 0.75} : KitRect{0.125, 0.15, 0.67, 0.85});
  buildChart(chart, false);
  addPlots(slot, n);
}

// Adds the plot of series `i` over data set `set` and returns its handle. The colour is set as the
// current line style first, since addLinePlot takes no colour of its own.
int GraphWindows::addSeriesPlot(ChartSlot& slot, int i, int set, int firstSeries) {
  const int kind = g_.graphKind;
  const bool byGroup = g_.zIndex != -1;
  const bool box = kind == 6 || kind == 7 || kind == 15;
  const int size = g_.pagination == 2 ? 5 : 4;
  const int colour = seriesColour(firstSeries + i, box);
  if (box) {
    if (byGroup) kit_.setLineStyle(slot.chart, 0, 1, colour);
    return kit_.addBoxPlot(slot.chart, set, ChartKitColour(byGroup ? colour : 7), ChartKitColour(byGroup ? colour : 8),
                           1.5);
  }
  kit_.setLineStyle(slot.chart, 0, 1, colour);
  int plot = 0;
  if (kind == 17) {
    plot = kit_.addIntervalPlot(slot.chart, set, colour);
  } else if (g_.plotStyle == 4) {
    plot = kit_.addLineMarkerPlot(slot.chart, set, 6, colour, size);
  } else if (g_.plotStyle == 5) {
    plot = kit_.addScatterPlot(slot.chart, set, 6, colour, size);
  } else {
    plot = kit_.addLinePlot(slot.chart, set, g_.lineKind == 2 ? 1 : 0);
  }
  // Colour 0 is put back so that what is drawn next does not take on the colour of this series.
  kit_.setLineStyle(slot.chart, 0, 1, 0);
  return plot;
}

// `series` counts over all groups and not within a chart, so the groups of different pages
// continue through the colours. The palette has 12 entries, and series 12 starts again with the
// first.
int GraphWindows::seriesColour(int series, bool box) const {
  if (g_.zIndex != -1) return item(g_.groupColourIndexes, series);
  if (box) return 7;
  // Without a Z focus every group has a colour of its own, so that the groups of one chart can be told apart.
  // Kit colours that stand out on white: blue, red, green, purple, teal, orange, navy, maroon, violet, olive,
  // magenta, sky blue.
  static constexpr int palette[] = {9, 12, 2, 5, 3, 16, 1, 4, 17, 6, 13, 18};
  return palette[static_cast<std::size_t>(std::max(series, 0)) % std::size(palette)];
}

// The curve tables hold n entries per chart, one chart after the other. With n = 3, chart 2 takes
// entries 6 to 8; a table that is too short gives fewer. `n` must be above 0, as it divides the
// bar width.
int GraphWindows::addGroupPlot(ChartSlot& slot, int s, int n) {
  const std::size_t count = static_cast<std::size_t>(n);
  const std::size_t firstCurve = static_cast<std::size_t>(s) * count;
  const auto part = [&](const auto& table) {
    using T = typename std::decay_t<decltype(table)>::value_type;
    std::vector<T> out;
    for (std::size_t j = 0; j < count && firstCurve + j < table.size(); ++j) out.push_back(table[firstCurve + j]);
    return out;
  };
  // Two X values are drawn as bars instead of lines. The n curves share a width of 0.8, so 4
  // curves get 0.2 each.
  if (g_.xTwoValued == 1) {
    return kit_.addGroupBarPlot(slot.chart, slot.dataSets[0], 0.8 / n, part(g_.curveColours), part(g_.curveMarkers),
                                part(g_.curveColourIndexes));
  }
  return kit_.addGroupLinePlot(slot.chart, slot.dataSets[0], part(g_.curveLineStyles), part(g_.curveLineNumbers),
                               part(g_.curveColourIndexes));
}

// Needs the plots to exist already, because the legend of a model graph is tied to plots[0]. A
// legend of -1 means there is none, and callers delete a legend only when its handle is above 0.
void GraphWindows::addLegend(ChartSlot& slot, int n) {
  if (g_.graphKind == 1) {
    kit_.selectFont("Arial", 8, 0);
    slot.legend = -1;
    if (n <= 1) return;
    // One text per curve; every equation's chart has the same curves.
    std::vector<std::string> texts;
    for (std::size_t j = 0; j < static_cast<std::size_t>(n) && j < g_.legendTexts.size(); ++j) {
      texts.push_back(g_.legendTexts[j]);
    }
    slot.legend = kit_.addLegend(slot.chart, 0.68, 0.15, texts, slot.plots[0]);
    return;
  }
  const bool byGroup = g_.zIndex != -1;
  // With a Z focus the legend explains the colours of the Z groups, in 3 entries when zRange is
  // 714 and in 2 otherwise. Pagination 2 has no room for it beside the charts and uses the title
  // strip.
  slot.legend = byGroup && g_.pagination != 2 ? addTextLegend(slot.chart, g_.zRange == 714 ? 3 : 2, 0.71, 0.15) : -1;
  const int kind = g_.graphKind;
  const bool lines = kind == 2 || kind == 3 || kind == 4 || kind == 16;
  if (byGroup || !lines || g_.pagination != 1 || n < 2 || n > max_named_groups) return;
  // The groups of one chart in colours of their own: the legend names the unit of each colour.
  kit_.selectFont("Arial", 8, 0);
  std::vector<std::string> texts;
  std::vector<std::uint32_t> colours;
  double y2 = 0.15;
  for (int i = 0; i < n; ++i) {
    std::string label = unitLabel(item(g_.selectedGroups, i), ctx_.model.levelCount == 3 && g_.groupAtLevel3 == 1);
    // IDs kept as blank-padded names are shown without their blanks.
    const std::size_t id = label.find_first_not_of(' ', 7);
    texts.push_back(id == std::string::npos ? label : label.substr(0, 7) + label.substr(id));
    colours.push_back(ChartKitColour(seriesColour(i, false)));
    // The box grows by the measured height of every text, so it ends below the last entry.
    y2 += kit_.measureText(slot.chart, texts.back()) + 0.01;
  }
  slot.legend = kit_.addCustomLegend(slot.chart, KitRect{0.71, 0.15, 1.0, y2}, texts, colours);
}

// Draws the plots for the data sets that buildChart has just made. A series without a data set
// keeps plot 0, so that plots and data sets stay matched by index.
void GraphWindows::addPlots(ChartSlot& slot, int n) {
  const int s = FindChartSlot(g_, slot.chart);
  if (s < 0 || slot.dataSets.empty()) return;
  // Kept so that updatePlots can tell whether the style was changed since the plots were made.
  slot.plotStyle = g_.plotStyle;
  if (g_.graphKind != 1) {
    int first = 0, firstSeries = 0;
    seriesOf(s, first, firstSeries);
    if (slot.plots.size() < static_cast<std::size_t>(n)) slot.plots.resize(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n && i < static_cast<int>(slot.dataSets.size()); ++i) {
      const int set = slot.dataSets[static_cast<std::size_t>(i)];
      if (set != 0) slot.plots[static_cast<std::size_t>(i)] = addSeriesPlot(slot, i, set, firstSeries);
    }
    addLegend(slot, n);
    return;
  }
  if (slot.dataSets[0] == 0) return;
  if (slot.plots.empty()) slot.plots.assign(1, 0);
  slot.plots[0] = addGroupPlot(slot, s, n);
  addLegend(slot, n);
}

// Moves the plots from the old data sets to the new ones in slot.dataSets. `oldSets` must be a
// copy taken before makeDataSets overwrote the slot, as it then holds the only handles by which
// the old sets can be freed.
void GraphWindows::updatePlots(ChartSlot& slot, int s, int n, int firstSeries, const std::vector<int>& oldSets) {
  const auto old = [&](std::size_t i) { return i < oldSets.size() ? oldSets[i] : 0; };
  const bool restyled = slot.plotStyle != g_.plotStyle;
  slot.plotStyle = g_.plotStyle;
  if (g_.graphKind == 1) {
    // The model graph's plot is made again over the new data set.
    if (slot.plots.empty()) slot.plots.assign(1, 0);
    // The plot goes before its data set, so that no plot is left over a freed set.
    if (slot.plots[0] != 0) kit_.deleteObject(slot.plots[0]);
    if (old(0) != 0 && old(0) != slot.dataSets[0]) kit_.freeDataSet(old(0));
    slot.plots[0] = slot.dataSets[0] != 0 ? addGroupPlot(slot, s, n) : 0;
    return;
  }
  const bool byGroup = g_.zIndex != -1;
  const bool box = g_.graphKind == 6 || g_.graphKind == 7 || g_.graphKind == 15;
  // Covers the longest of the old and new lists. If a chart goes from 6 series to 4, entries 4 and
  // 5 are still visited and their plots and data sets removed.
  const std::size_t end = std::max({slot.plots.size(), oldSets.size(), static_cast<std::size_t>(n)});
  if (slot.plots.size() < end) slot.plots.resize(end, 0);
  if (slot.dataSets.size() < end) slot.dataSets.resize(end, 0);
  for (std::size_t i = 0; i < end; ++i) {
    int& plot = slot.plots[i];
    const int set = i < static_cast<std::size_t>(n) ? slot.dataSets[i] : 0;
    // A changed plot style rules this path out, because lines, markers and points are different
    // kinds of kit object and need a new plot.
    if (set != 0 && plot != 0 && old(i) != 0 && !restyled) {
      // The series keeps its plot: colour and data replaced.
      const int colour = seriesColour(firstSeries + static_cast<int>(i), box);
      kit_.setObjectColour(plot, colour, 0);
      if (box) kit_.setObjectColour(plot, byGroup ? colour : 8, 1);
      kit_.replaceDataSet(plot, set);
      kit_.freeDataSet(old(i));
      kit_.redrawObject(plot);
      continue;
    }
    // The series is new, gone or drawn in another style: what was there is removed, and a plot is
    // added only if there is a data set for it.
    if (plot != 0) kit_.deleteObject(plot);
    if (old(i) != 0 && old(i) != set) kit_.freeDataSet(old(i));
    plot = set != 0 ? addSeriesPlot(slot, static_cast<int>(i), set, firstSeries) : 0;
    // Freed handles beyond the new count are cleared, or the next rebuild would free them again.
    if (i >= static_cast<std::size_t>(n)) slot.dataSets[i] = 0;
  }
}

// Lists the first `n` legend texts, each in the default colour of the same index, with the box
// starting at (x, y) and as high as its texts. Without entries it returns 0.
int GraphWindows::addTextLegend(KitHandle chart, int n, double x, double y) {
  kit_.selectFont("Arial", 8, 0);
  if (n <= 0) return 0;
  std::vector<std::string> texts;
  std::vector<std::uint32_t> colours;
  double y2 = y;
  for (int i = 0; i < n; ++i) {
    texts.push_back(item(g_.legendTexts, i));
    colours.push_back(g_.defaultColours[static_cast<std::size_t>(i)]);
    y2 += kit_.measureText(chart, texts.back()) + 0.01;
  }
  return kit_.addCustomLegend(chart, KitRect{x, y, 1.0, y2}, texts, colours);
}

// Fills the whole title strip with the legend texts up to the first empty one. The text is added
// before its colour is looked up, hence the size minus 1.
int GraphWindows::addLabelPanel(KitHandle chart) {
  std::vector<std::string> texts;
  std::vector<std::uint32_t> colours;
  for (const std::string& t : g_.legendTexts) {
    if (t.empty() || texts.size() >= static_cast<std::size_t>(graph_table_size)) break;
    texts.push_back(t);
    colours.push_back(g_.defaultColours[texts.size() - 1]);
  }
  if (texts.empty()) return 0;
  kit_.selectFont("Arial", 10, 0);
  return kit_.addCustomLegend(chart, KitRect{0.0, 0.0, 1.0, 1.0}, texts, colours);
}

// Makes the data sets of chart `s` in slot.dataSets and returns false when there is nothing to
// draw. It overwrites the old handles without freeing them, which is left to the caller.
// `largestY` is only raised for graph kind 1. `label` ends up as the unit of the last series,
// which buildChart uses as the title of a paged chart.
bool GraphWindows::makeDataSets(int s, int n, int first, int firstSeries, std::array<double, 4>& range,
                                double& largestY, std::string& label) {
  ChartSlot& slot = g_.chartSlots[static_cast<std::size_t>(s)];
  const int kind = g_.graphKind;
  if (kind == 1) {
    const int points = g_.pointsPerCurve;
    const std::size_t firstCurve = static_cast<std::size_t>(s) * static_cast<std::size_t>(n);
    if (points <= 0 || firstCurve + static_cast<std::size_t>(n) > g_.curvePoints.size()) return false;
    std::vector<double> x, y;
    // The x values come from the first curve alone, so the curves of a chart must share them. The
    // y values are stored point by point: two curves give curve 0 and curve 1 at the first x, then
    // both at the second. A curve that is too short is filled up with 0.
    const std::vector<CurvePoint>& firstPoints = g_.curvePoints[firstCurve];
    for (int p = 0; p < points && p < static_cast<int>(firstPoints.size()); ++p) {
      x.push_back(firstPoints[static_cast<std::size_t>(p)].x);
      for (int j = 0; j < n; ++j) {
        const std::vector<CurvePoint>& curve = g_.curvePoints[firstCurve + static_cast<std::size_t>(j)];
        const double v = p < static_cast<int>(curve.size()) ? curve[static_cast<std::size_t>(p)].y : 0.0;
        y.push_back(v);
        largestY = std::max(largestY, v);
      }
    }
    const KitHandle set = kit_.createGroupDataSet("", x, y, static_cast<int>(x.size()), n);
    if (slot.dataSets.empty()) slot.dataSets.assign(2, 0);
    slot.dataSets[0] = set;
    kit_.dataSetXRange(set, range[0], range[1]);
    kit_.dataSetYRange(set, range[2], range[3]);
    return true;
  }
  const int groups = ctx_.model.levelCount == 2 ? ctx_.mdm.numTopUnits : ctx_.mdm.numLevel2Units;
  const int points = kind == 17 ? 3 : item(g_.pointsPerGroup, 0);
  if (points <= 0) return false;
  const bool level3 = g_.groupAtLevel3 == 1 && g_.pagination != 1;
  if (slot.dataSets.size() < static_cast<std::size_t>(n) + 1) slot.dataSets.resize(static_cast<std::size_t>(n) + 1, 0);
  // On a single page, graph kind 2 has the curves of one equation after those of another: with 40
  // groups, chart 1 starts at curve 40.
  const int base = kind == 2 && g_.pagination == 1 ? s * groups : 0;
  // selectedGroups has two parts: the first `groups` entries give the units and the ones after
  // them the curve numbers. With 40 groups, series 2 on a single page has its unit in entry 2 and,
  // for boxes and intervals, its curve in entry 42.
  for (int i = 0; i < n; ++i) {
    int curve = 0, count = 0, unit = 0;
    if (g_.pagination == 1) {
      curve = kind == 2 || kind == 3 || kind == 4 || kind == 16 ? base + i : item(g_.selectedGroups, groups + i);
      unit = item(g_.selectedGroups, i);
    } else if (level3) {
      curve = item(g_.selectedGroups, groups + firstSeries + i);
      unit = item(g_.selectedGroups, first);
    } else {
      curve = item(g_.selectedGroups, groups + first + i);
      unit = item(g_.selectedGroups, first + i);
    }
    const bool lines = kind == 2 || kind == 3 || kind == 4 || kind == 16;
    if (lines && first + i >= groups) continue;
    if (lines) {
      count = g_.pagination == 1 ? item(g_.pointsPerGroup, base + i)
                                 : item(g_.pointsPerGroup, (level3 ? firstSeries : first) + i);
    } else {
      count = kind == 17 ? 3 : item(g_.pointsPerGroup, curve);
    }
    const std::vector<CurvePoint> none;
    const std::vector<CurvePoint>& pts =
        curve >= 0 && curve < static_cast<int>(g_.curvePoints.size()) ? g_.curvePoints[static_cast<std::size_t>(curve)] : none;
    // The stored count is cut to the points that exist, so the loop below cannot read past the
    // curve.
    count = std::min(count, static_cast<int>(pts.size()));
    label = unitLabel(unit, level3);
    std::vector<double> x, y;
    for (int p = 0; p < count; ++p) {
      // Boxes and intervals ignore the stored x and stand at 1, 2, 3 and so on, the whole
      // positions for which ComputeChartScale chooses whole tick steps.
      x.push_back(lines ? pts[static_cast<std::size_t>(p)].x : static_cast<double>(i + 1));
      y.push_back(pts[static_cast<std::size_t>(p)].y);
    }
    slot.dataSets[static_cast<std::size_t>(i)] =
        lines ? kit_.createDataSet(label, x, y)
              : kit_.createGroupDataSet(label, std::vector<double>{static_cast<double>(i + 1)}, y, 1, count);
  }
  // This range comes from the graph and not from this chart's own points, so the charts of
  // different groups start from the same range and can be compared.
  range = {g_.computedRange[0], g_.computedRange[1], g_.computedRange[2], g_.computedRange[3]};
  return true;
}

// Makes the data sets, scale, axes, labels and titles of one chart. With `rebuild` the existing
// objects are updated or replaced and the plots and legend renewed as well; without it everything
// is created, and setupChartSeries adds plots and legend afterwards.
void GraphWindows::buildChart(KitHandle chart, bool rebuild) {
  const int s = FindChartSlot(g_, chart);
  if (s < 0) return;
  ChartSlot& slot = g_.chartSlots[static_cast<std::size_t>(s)];
  int first = 0, firstSeries = 0;
  const int n = seriesOf(s, first, firstSeries);
  if (g_.graphKind != 1 && g_.pagination == 2) {
    const MdmInfo& d = ctx_.mdm;
    // Held as a double for the product below: a probability of 0.25 with 30 units gives 7.5, cut
    // to 7 groups shown.
    const double units = g_.groupAtLevel3 == 1 ? d.numTopUnits : d.numLevel2Units;
    int shown = ctx_.model.levelCount == 2 ? d.numTopUnits : d.numLevel2Units;
    if (ctx_.model.levelCount == 3) {
      shown = g_.groupChoice == 711 ? 10
              : g_.groupChoice == 712 ? static_cast<int>(g_.selectionProbability * units)
              : g_.groupChoice == 713 ? static_cast<int>(units)
                                      : shown;
    }
    if (first >= shown) {
      // No group on this page: the chart is blank.
      for (int plot : slot.plots) {
        if (plot != 0) kit_.deleteObject(plot);
      }
      for (int set : slot.dataSets) {
        if (set != 0) kit_.freeDataSet(set);
      }
      // The axes stay, so when a later page has a group for this chart, the rebuild path adds new
      // plots and a new title to it.
      std::fill(slot.plots.begin(), slot.plots.end(), 0);
      std::fill(slot.dataSets.begin(), slot.dataSets.end(), 0);
      if (slot.title != 0) kit_.deleteObject(slot.title);
      slot.title = 0;
      kit_.invalidateChart(chart, 1);
      return;
    }
  }
  if (n <= 0) return;
  // The title strip is shared by the charts of the page, so only chart 0 renews its legend.
  if (g_.pagination == 2 && s == 0 && titleStrip_ != 0) {
    if (titleStripLegend_ > 0) kit_.deleteObject(titleStripLegend_);
    titleStripLegend_ = addLabelPanel(titleStrip_);
  }
  std::array<double, 4> data{};
  double largestY = -HUGE_VAL;
  std::string label;
  // Copied before makeDataSets replaces the handles: updatePlots needs the old ones to free them,
  // and a failed attempt puts them back.
  const std::vector<int> oldSets = slot.dataSets;
  if (!makeDataSets(s, n, first, firstSeries, data, largestY, label)) {
    slot.dataSets = oldSets;  // a chart without points stays as it is
    return;
  }
  // A chart whose axes were not made yet has nothing to update, so it is built as new.
  rebuild = rebuild && slot.xAxis != 0 && slot.yAxis != 0;
  if (rebuild) updatePlots(slot, s, n, firstSeries, oldSets);
  const ChartScale sc = ComputeChartScale(ctx_, g_, ui_, data, n, largestY);
  kit_.setScale(chart, sc.xmin, sc.ymin, sc.xmax, sc.ymax);
  if (rebuild) {
    kit_.setAxis(slot.xAxis, sc.xmin, sc.xmax, sc.xSpacing, sc.xMinorTicks);
    kit_.setAxis(slot.yAxis, sc.ymin, sc.ymax, sc.ySpacing, 4);
    kit_.redrawObject(slot.xAxis);
    kit_.redrawObject(slot.yAxis);
  } else {
    kit_.setLineStyle(chart, 0, 1, 0);
    slot.xAxis = kit_.addXAxis(chart, sc.xSpacing, sc.xMinorTicks);
    slot.yAxis = kit_.addYAxis(chart, sc.ySpacing, 4);
  }
  // The larger count wins, so that the range does not hide digits of the ticks: a spacing of 0.25
  // needs 2 decimals even if the range alone would get by with fewer.
  const int xDecimals =
      g_.xTwoValued == 1 ? 1 : std::max(ChooseLabelDecimals(sc.xmin, sc.xmax), spacingDecimals(sc.xSpacing));
  const int yDecimals = std::max(ChooseLabelDecimals(sc.ymin, sc.ymax), spacingDecimals(sc.ySpacing));
  kit_.selectFont("Arial", 8, 0);
  // The x labels and title are made again; the y labels and title are updated.
  if (rebuild) {
    for (int object : {slot.xLabels, slot.xTitle}) {
      if (object != 0) kit_.deleteObject(object);
    }
  }
  if (g_.xTwoValued == 1) {
    // The empty text belongs to the extra tick to the left of the first category.
    std::vector<std::string> labels{""};
    labels.insert(labels.end(), g_.xCategoryLabels.begin(), g_.xCategoryLabels.end());
    slot.xLabels = kit_.addStringLabels(chart, slot.xAxis, labels);
  } else {
    slot.xLabels = kit_.addNumericLabels(chart, slot.xAxis, xDecimals);
  }
  if (rebuild && slot.yLabels != 0) {
    kit_.setLabelDecimals(slot.yLabels, yDecimals);
    kit_.redrawObject(slot.xLabels);
    kit_.redrawObject(slot.yLabels);
  } else {
    slot.yLabels = kit_.addNumericLabels(chart, slot.yAxis, yDecimals);
  }
  kit_.selectFont("Arial", g_.pagination == 2 ? 6 : 12, 1);
  slot.xTitle = kit_.addAxisTitle(chart, slot.xAxis, ChartXTitle(ctx_, g_));
  if (rebuild && slot.yTitle != 0) {
    kit_.setTitleText(slot.yTitle, ChartYTitle(ctx_, g_));
  } else {
    slot.yTitle = kit_.addAxisTitle(chart, slot.yAxis, ChartYTitle(ctx_, g_));
  }
  // The user's graph title is for the single-page graph; a chart of a paged graph is named after
  // its unit.
  const std::string title = g_.pagination == 1 ? g_.graphTitle : label;
  if (title.empty()) {
    if (slot.title != 0) kit_.deleteObject(slot.title);
    slot.title = 0;
  } else if (rebuild && slot.title != 0) {
    kit_.setTitleText(slot.title, title);
    kit_.redrawObject(slot.title);
  } else {
    slot.title = kit_.addTitle(chart, title);
  }
  if (rebuild) {
    kit_.redrawObject(slot.xTitle);
    kit_.redrawObject(slot.yTitle);
    if (slot.legend > 0) kit_.deleteObject(slot.legend);
    addLegend(slot, n);
  }
  enableArrows();
  kit_.invalidateChart(chart, 1);
}

// Switches both arrows on and then off again what leads nowhere: both when there is one page, "<-"
// on the first and "->" on the last.
void GraphWindows::enableArrows() {
  if (g_.pagination == 1) return;
  for (KitHandle page : pages_) {
    if (page == 0) continue;
    kit_.enableButton(page, prev_button, true);
    kit_.enableButton(page, next_button, true);
    if (g_.lastPageIndex == 0) {
      kit_.enableButton(page, prev_button, false);
      kit_.enableButton(page, next_button, false);
    } else if (g_.currentPage == 0) {
      kit_.enableButton(page, prev_button, false);
    } else if (g_.currentPage == g_.lastPageIndex) {
      kit_.enableButton(page, next_button, false);
    }
  }
}

// Only forgets the handles and deletes nothing in the kit, so it belongs after the chart itself
// has been deleted.
void GraphWindows::clearSlot(ChartSlot& slot) {
  slot.xAxis = slot.yAxis = slot.xLabels = slot.yLabels = slot.xTitle = slot.yTitle = slot.title = 0;
  slot.legend = -1;
  slot.plots.clear();
  std::fill(slot.dataSets.begin(), slot.dataSets.end(), 0);
}

// Slots are filled from the front, so the first unused one ends the loop. A chart that the user
// deleted still has a used slot and is skipped by the isChart test.
void GraphWindows::rebuildCharts() {
  if (g_.chartSlots.empty() || !g_.chartSlots[0].used) return;
  for (ChartSlot& slot : g_.chartSlots) {
    if (!slot.used) break;
    if (!kit_.isChart(slot.chart)) continue;
    if (slot.xAxis == 0) {
      // Not drawn yet: its first paint builds it.
      kit_.invalidateChart(slot.chart, 1);
      continue;
    }
    buildChart(slot.chart, true);
  }
}

// Lays the graph out again after a change of pagination. The old charts are deleted and their
// slots cleared before AllocGraphSeries runs, and createGraphButtons comes after it because it
// fills the slots again. An openPagination of 0 means that there is no layout to replace.
void GraphWindows::relayout() {
  if (g_.openPagination == 0) return;
  for (KitHandle page : pages_) {
    if (page != 0) kit_.removeButtons(page);
  }
  for (ChartSlot& slot : g_.chartSlots) {
    if (!slot.used) break;
    if (kit_.isChart(slot.chart)) kit_.deleteChart(slot.chart);
    clearSlot(slot);
    slot.chart = slot.chartId = 0;
    slot.used = false;
  }
  if (titleStrip_ != 0 && kit_.isChart(titleStrip_)) kit_.deleteChart(titleStrip_);
  titleStrip_ = 0;
  titleStripLegend_ = -1;
  if (pages_[0] == 0) return;
  g_.currentPage = 0;
  int x = 0, y = 0, w = 0, h = 0;
  placeGraphWindow(0, x, y, w, h);
  kit_.movePage(pages_[0], x, y, w, h);
  if (g_.pagination == 2) g_.lastPageIndex = 1;
  const MdmInfo& d = ctx_.mdm;
  AllocGraphSeries(g_, ctx_.model.levelCount, ctx_.model.level1EquationCount, d.numTopUnits, d.numLevel2Units,
                   d.largestLevel3Unit);
  createGraphButtons(pages_[0], 0);
  // Records the layout now on screen, which the settings command compares with the chosen one.
  g_.openPagination = g_.pagination;
}

// Carries out menu and button commands of page `n`. `selected` is 0 when no chart is selected, and
// the commands for a single chart then do nothing.
void GraphWindows::command(int n, int id) {
  const KitHandle page = this->page(n);
  if (page == 0) return;
  const KitHandle selected = kit_.selectedChart(page);
  switch (id) {
    // Closing the page runs its onClosed hook and so ends the whole graph, not just this page.
    case 2: case 107: kit_.closePage(page); break;
    case 15: {
      const std::string file = host_.chooseMetafile ? host_.chooseMetafile() : std::string();
      if (!file.empty()) kit_.savePageMetafile(page, file);
      break;
    }
    case 24:
      if (selected != 0) kit_.deleteChart(selected);
      break;
    case 60: {
      bool& off = redrawOff_[static_cast<std::size_t>(n)];
      off = !off;
      kit_.setPageRedraw(page, off ? 0 : 1);
      break;
    }
    case 61: {
      bool& on = selectedOnly_[static_cast<std::size_t>(n)];
      on = !on;
      kit_.setPageOption(page, on ? 1 : 0);
      break;
    }
    case 70: kit_.editParameters(page); break;
    case 71:
      if (selected != 0) {
        bool& off = gridOff_[static_cast<std::size_t>(n)];
        off = !off;
        kit_.setChartOption(selected, off ? 1 : 0);
      }
      break;
    case 50: if (selected != 0) kit_.copyChart(selected); break;
    case 51: kit_.copyPage(page); break;
    case 400: kit_.printPage(page); break;
    case 401: if (selected != 0) kit_.printChart(selected); break;
    case 402: kit_.printerSetup(page); break;
    case 403: kit_.printingOptions(); break;
    case 404: kit_.openPageFile("SAVEPAGE.ASC"); break;
    case 405: kit_.savePage(page, "SAVEPAGE.ASC"); break;
    case 450: {
      // Taken before the dialog, which can change g_.pagination. Another pagination needs other
      // charts and so relayout; for other settings it is enough to rebuild the charts in place.
      const int before = g_.openPagination;
      if (host_.runChoiceDialog) host_.runChoiceDialog(GraphChoiceTemplate(g_.graphKind, ctx_.model.levelCount));
      if (g_.graphKind == 0) break;  // the graph ended meanwhile
      if (g_.pagination != before) relayout();
      else rebuildCharts();
      break;
    }
    case prev_button:
    case next_button:
      // The page number stays between 0 and lastPageIndex, even if the command arrives while the
      // arrow is at its end.
      if (id == prev_button && g_.currentPage > 0) --g_.currentPage;
      if (id == next_button && g_.currentPage != g_.lastPageIndex) ++g_.currentPage;
      rebuildCharts();
      break;
    default: break;
  }
}

// Closes the first page that is still open. Its onClosed hook runs endGraph, which clears pages_
// during this loop, so the loop must stop there.
void GraphWindows::closeAll() {
  for (KitHandle page : pages_) {
    if (page != 0 && kit_.isPage(page)) {
      kit_.closePage(page);
      break;  // the end of the graph closes the others
    }
  }
}

// Ends the graph once, however many pages close. Closing the other pages calls this again through
// their hooks, and `ending_` makes those calls return at once.
void GraphWindows::endGraph() {
  if (ending_) return;
  ending_ = true;
  for (ChartSlot& slot : g_.chartSlots) slot = ChartSlot();
  titleStrip_ = 0;
  titleStripLegend_ = -1;
  EndGraph(g_);
  // The handles are copied because pages_ is cleared before the pages are closed, and the hooks
  // write to it as well.
  std::array<KitHandle, max_graph_pages> others = pages_;
  pages_.fill(0);
  redrawOff_.fill(false);
  selectedOnly_.fill(false);
  gridOff_.fill(false);
  for (KitHandle page : others) {
    if (page != 0 && kit_.isPage(page)) kit_.closePage(page);
  }
  kit_.releaseContext(1);
  // Reset last, so that a graph opened later with the same object can be ended again.
  ending_ = false;
}

}  // namespace trv::wtrv
