/*
 * Implements the chart kit as a log: calls append a text line with their handles and arguments,
 * and the state that later queries need is kept in maps keyed by handle. Pages, charts, data sets
 * and chart objects take their handles from one counter, so a number in the log names one thing. A
 * page lists its charts and a chart lists its objects. First-paint hooks and draw callbacks are
 * only stored when given; they run when paintAll is called, so a test decides when painting
 * happens.
 */
#include "graph/recording_chart_kit.h"

#include "graph/page_file.h"

#include <algorithm>
#include <cstdio>

namespace trv::wtrv {

namespace {

// Seventeen digits keep unequal doubles apart in the log, at the price of lines such as
// 0.10000000000000001 for 0.1.
std::string num(double v) { return PageNumber(v); }
std::string rect(const KitRect& r) { return PageRect(r); }

// Joins the numbers with commas. Going through double loses nothing for the int and 32-bit lists
// passed here, so {1, 2.5} gives 1,2.5 and an empty list gives an empty text.
template <class T>
std::string list(const std::vector<T>& v) {
  std::string out;
  for (const T& x : v) out += (out.empty() ? "" : ",") + num(static_cast<double>(x));
  return out;
}

// Joins with a bar instead of a comma, so a comma inside a label does not read as a separator: {a,
// b} gives a|b.
std::string texts(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& t : v) out += (out.empty() ? "" : "|") + t;
  return out;
}

}  // namespace

// Works from copied handle lists, because hooks and draw callbacks may create or delete pages and
// charts while the maps would be looped over. Pages go first, so charts that a first-paint hook
// creates are drawn in the same call. A page created by a hook, or a chart created by a draw
// callback, waits for the next call.
void RecordingChartKit::paintAll() {
  std::vector<KitHandle> fresh;
  for (auto& [handle, page] : pages) {
    if (!page.painted) fresh.push_back(handle);
  }
  for (KitHandle handle : fresh) {
    const auto p = pages.find(handle);
    // A hook run earlier in this loop may have closed this page.
    if (p == pages.end()) continue;
    // Set before the hook runs, so a paintAll called from inside the hook does not run it a second
    // time.
    p->second.painted = true;
    if (p->second.hooks.onFirstPaint) p->second.hooks.onFirstPaint(handle);
  }
  std::vector<KitHandle> undrawn;
  for (auto& [handle, chart] : charts) {
    if (chart.draw) undrawn.push_back(handle);
  }
  for (KitHandle handle : undrawn) {
    const auto c = charts.find(handle);
    // An earlier callback may have deleted this chart, or a nested paintAll may have drawn it
    // already.
    if (c == charts.end() || !c->second.draw) continue;
    // Moved into a local, so the callback stays alive while it runs even if it deletes its own
    // chart. The member is then set to null explicitly, since a moved-from std::function need not
    // be empty and an empty one is what marks the chart as drawn.
    auto draw = std::move(c->second.draw);
    c->second.draw = nullptr;
    draw(handle);
  }
}

// Sets the flag that started() reports. No other method tests it, so calls made before start work
// and are logged too.
bool RecordingChartKit::start() {
  started_ = true;
  log("start");
  return true;
}

void RecordingChartKit::releaseContext(int flag) { log("releaseContext " + std::to_string(flag)); }

// Stores the page and its hooks without running any of them; onFirstPaint waits for paintAll and
// onClosed for closePage.
KitHandle RecordingChartKit::createPage(const std::string& name, const std::string& caption,
                                        const std::vector<KitMenuItem>& menu, int x, int y, int width, int height,
                                        PageHooks hooks) {
  const KitHandle h = next_++;
  Page& p = pages[h];
  p.name = name;
  p.caption = caption;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  p.hooks = std::move(hooks);
  for (const KitMenuItem& item : menu) {
    // An item with id 0 gets no entry, so hasMenuItem answers false for it. The others start
    // enabled, and a repeated id shares one entry.
    if (item.id != 0) p.menu[item.id] = true;
  }
  // For handle 1, name N and caption C at 10, 20 with size 300 by 200 the line is: createPage 1
  // N|C 10 20 300 200.
  log("createPage " + std::to_string(h) + " " + name + "|" + caption + " " + std::to_string(x) + " " +
      std::to_string(y) + " " + std::to_string(width) + " " + std::to_string(height));
  return h;
}

// Reads no file and makes no page; the result is 0, a handle that the counter does not give out.
KitHandle RecordingChartKit::openPageFile(const std::string& fileName) {
  log("openPageFile " + fileName);
  return 0;
}

// Logs before the lookup, so closing an unknown page leaves a line but changes nothing else. The
// page's charts go with it, while data sets stay until freeDataSet.
void RecordingChartKit::closePage(KitHandle page) {
  log("closePage " + std::to_string(page));
  const auto p = pages.find(page);
  if (p == pages.end()) return;
  // Copied, because the page that holds the hook is erased before the hook runs. By then isPage is
  // false for this handle, and a closePage called from the hook finds nothing and does not
  // recurse.
  const std::function<void()> closed = p->second.hooks.onClosed;
  for (KitHandle c : p->second.charts) charts.erase(c);
  pages.erase(p);
  if (closed) closed();
}

// An unknown page and a page with an empty caption give the same empty text; isPage tells them
// apart.
std::string RecordingChartKit::pageCaption(KitHandle page) const {
  const auto p = pages.find(page);
  return p == pages.end() ? std::string() : p->second.caption;
}

// An unknown page leaves neither a change nor a line, unlike in closePage, which logs first.
void RecordingChartKit::setPageCaption(KitHandle page, const std::string& caption) {
  const auto p = pages.find(page);
  if (p == pages.end()) return;
  p->second.caption = caption;
  log("setPageCaption " + std::to_string(page) + " " + caption);
}

void RecordingChartKit::raisePage(KitHandle page) {
  if (pages.count(page) != 0) log("raisePage " + std::to_string(page));
}

void RecordingChartKit::movePage(KitHandle page, int x, int y, int width, int height) {
  const auto p = pages.find(page);
  if (p == pages.end()) return;
  p->second.x = x;
  p->second.y = y;
  p->second.width = width;
  p->second.height = height;
  log("movePage " + std::to_string(page));
}

// Changes only an id that the page was created with. Without the count test, operator[] would add
// the id and hasMenuItem would then answer true for it. The call writes no line, so a test reads
// the result through menuItemEnabled.
void RecordingChartKit::enableMenuItem(KitHandle page, int id, bool on) {
  const auto p = pages.find(page);
  if (p != pages.end() && p->second.menu.count(id) != 0) p->second.menu[id] = on;
}

// False for an unknown page, a missing item and a disabled one alike; hasMenuItem separates the
// last two.
bool RecordingChartKit::menuItemEnabled(KitHandle page, int id) const {
  const auto p = pages.find(page);
  if (p == pages.end()) return false;
  const auto m = p->second.menu.find(id);
  return m != p->second.menu.end() && m->second;
}

bool RecordingChartKit::hasMenuItem(KitHandle page, int id) const {
  const auto p = pages.find(page);
  return p != pages.end() && p->second.menu.count(id) != 0;
}

// An id already in use has its button replaced, and the new one starts enabled even if the old one
// was disabled.
void RecordingChartKit::addButton(KitHandle page, int id, const std::string& text, int x, int y, int width,
                                  int height) {
  const auto p = pages.find(page);
  if (p == pages.end()) return;
  p->second.buttons[id] = Button{text, x, y, width, height, true};
  log("addButton " + std::to_string(page) + " " + std::to_string(id) + " " + text);
}

void RecordingChartKit::enableButton(KitHandle page, int id, bool on) {
  const auto p = pages.find(page);
  if (p == pages.end()) return;
  const auto b = p->second.buttons.find(id);
  if (b != p->second.buttons.end()) b->second.enabled = on;
}

bool RecordingChartKit::buttonEnabled(KitHandle page, int id) const {
  const auto p = pages.find(page);
  if (p == pages.end()) return false;
  const auto b = p->second.buttons.find(id);
  return b != p->second.buttons.end() && b->second.enabled;
}

void RecordingChartKit::removeButtons(KitHandle page) {
  const auto p = pages.find(page);
  if (p != pages.end()) p->second.buttons.clear();
}

// No selection is tracked: the oldest chart still on the page counts as selected. With charts 2
// and 3 on a page the answer is 2, and after deleteChart(2) it is 3; without charts, or for an
// unknown page, it is 0.
KitHandle RecordingChartKit::selectedChart(KitHandle page) {
  const auto p = pages.find(page);
  return p == pages.end() || p->second.charts.empty() ? 0 : p->second.charts.front();
}

void RecordingChartKit::setPageRedraw(KitHandle page, int on) {
  log("setPageRedraw " + std::to_string(page) + " " + std::to_string(on));
}

void RecordingChartKit::setPageOption(KitHandle page, int on) {
  log("setPageOption " + std::to_string(page) + " " + std::to_string(on));
}

void RecordingChartKit::editParameters(KitHandle page) { log("editParameters " + std::to_string(page)); }

// Keeps the draw callback for the next paintAll instead of calling it, so the chart has no objects
// of its own when the handle is returned. An unknown page gives 0, uses up no handle and writes no
// line.
KitHandle RecordingChartKit::createChart(KitHandle page, const KitRect& where,
                                         std::function<void(KitHandle chart)> draw) {
  const auto p = pages.find(page);
  if (p == pages.end()) return 0;
  const KitHandle h = next_++;
  Chart c;
  c.page = page;
  c.where = where;
  c.draw = std::move(draw);
  charts[h] = std::move(c);
  p->second.charts.push_back(h);
  log("createChart " + std::to_string(h) + " " + rect(where));
  return h;
}

void RecordingChartKit::deleteChart(KitHandle chart) {
  log("deleteChart " + std::to_string(chart));
  const auto c = charts.find(chart);
  if (c == charts.end()) return;
  // The handle leaves the page's list as well, or selectedChart could return a chart that no
  // longer exists.
  if (auto p = pages.find(c->second.page); p != pages.end()) {
    auto& v = p->second.charts;
    v.erase(std::remove(v.begin(), v.end(), chart), v.end());
  }
  charts.erase(c);
}

// Writes the line only. The draw callback was given up when the chart was first drawn, so paintAll
// does not draw it again.
void RecordingChartKit::invalidateChart(KitHandle chart, int erase) {
  log("invalidateChart " + std::to_string(chart) + " " + std::to_string(erase));
}

void RecordingChartKit::setChartOption(KitHandle chart, int on) {
  log("setChartOption " + std::to_string(chart) + " " + std::to_string(on));
}

// The handler goes to the chart's own slots, where dispatchMouse finds it. An unknown chart drops
// it, and no line is written in either case.
void RecordingChartKit::setMouseAction(KitHandle chart, int slot, int action, std::function<void(ChartMouse)> handler) {
  if (auto c = charts.find(chart); c != charts.end()) c->second.mouse.set(slot, action, std::move(handler));
}

// Returns the slot that the chart's mouse slots report, or -1 with no line for an unknown chart.
// The line is written after the dispatch, so lines from calls made during it come first in the
// log.
int RecordingChartKit::dispatchMouse(KitHandle chart, ChartMouse message) {
  const auto c = charts.find(chart);
  if (c == charts.end()) return -1;
  const int slot = c->second.mouse.dispatch(message);
  log("mouse " + std::to_string(chart) + " slot " + std::to_string(slot));
  return slot;
}

// Writes no file and reports success, so the caller goes on as after a finished save.
bool RecordingChartKit::savePage(KitHandle page, const std::string& fileName) {
  log("savePage " + std::to_string(page) + " " + fileName);
  return true;
}

bool RecordingChartKit::savePageMetafile(KitHandle page, const std::string& fileName) {
  log("savePageMetafile " + std::to_string(page) + " " + fileName);
  return true;
}

void RecordingChartKit::copyChart(KitHandle chart) { log("copyChart " + std::to_string(chart)); }
void RecordingChartKit::copyPage(KitHandle page) { log("copyPage " + std::to_string(page)); }
void RecordingChartKit::printChart(KitHandle chart) { log("printChart " + std::to_string(chart)); }
void RecordingChartKit::printPage(KitHandle page) { log("printPage " + std::to_string(page)); }
// Neither the chart nor the length of the text matters. At 12 points the result is 12 / 480.0 =
// 0.025; the divisor is a double because whole-number division would give 0.
double RecordingChartKit::measureText(KitHandle, const std::string& text) {
  return text.empty() ? 0.0 : fontPoints_ / 480.0;
}

void RecordingChartKit::printerSetup(KitHandle page) { log("printerSetup " + std::to_string(page)); }
void RecordingChartKit::printingOptions() { log("printingOptions"); }

// Keeps copies of both lists, so the caller may change or drop its own. The label goes only into
// the log.
KitHandle RecordingChartKit::createDataSet(const std::string& label, const std::vector<double>& x,
                                           const std::vector<double>& y) {
  const KitHandle h = next_++;
  dataSets[h] = DataSet{x, y, 1};
  log("createDataSet " + std::to_string(h) + " " + label + " x " + list(x) + " y " + list(y));
  return h;
}

// The number of positions is logged but not stored; 3 positions of 2 values show as 3x2, and the
// set keeps the 2.
KitHandle RecordingChartKit::createGroupDataSet(const std::string& label, const std::vector<double>& x,
                                                const std::vector<double>& values, int positions, int perPosition) {
  const KitHandle h = next_++;
  dataSets[h] = DataSet{x, values, perPosition};
  log("createGroupDataSet " + std::to_string(h) + " " + label + " " + std::to_string(positions) + "x" +
      std::to_string(perPosition) + " x " + list(x) + " v " + list(values));
  return h;
}

// Plots hold no link to a set, as only its handle went into their log line. An unknown handle
// erases nothing but is logged all the same.
void RecordingChartKit::freeDataSet(KitHandle set) {
  dataSets.erase(set);
  log("freeDataSet " + std::to_string(set));
}

namespace {
// Sets both results first, so an empty list gives 0 and 0 instead of leaving the caller's
// variables untouched. {3, 1, 2} gives 1 and 3.
void rangeOf(const std::vector<double>& v, double& min, double& max) {
  min = max = 0.0;
  if (v.empty()) return;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  min = *lo;
  max = *hi;
}
}  // namespace

// An unknown or freed set is treated as an empty list and so gives 0 and 0.
void RecordingChartKit::dataSetXRange(KitHandle set, double& min, double& max) {
  const auto d = dataSets.find(set);
  rangeOf(d == dataSets.end() ? std::vector<double>() : d->second.x, min, max);
}

// For a group set the range spans the values of all positions together: 1, 5 and 2, 9 give 1 to 9.
void RecordingChartKit::dataSetYRange(KitHandle set, double& min, double& max) {
  const auto d = dataSets.find(set);
  rangeOf(d == dataSets.end() ? std::vector<double>() : d->second.values, min, max);
}

// Only the line records the swap; neither the plot nor the data sets change.
void RecordingChartKit::replaceDataSet(KitHandle plot, KitHandle set) {
  log("replaceDataSet " + std::to_string(plot) + " " + std::to_string(set));
}

void RecordingChartKit::setPlotArea(KitHandle chart, const KitRect& area) {
  log("setPlotArea " + std::to_string(chart) + " " + rect(area));
}

// Logged as one corner and then the other, xmin ymin xmax ymax, not as one range per axis. The
// scale is not stored.
void RecordingChartKit::setScale(KitHandle chart, double xmin, double ymin, double xmax, double ymax) {
  log("setScale " + std::to_string(chart) + " " + num(xmin) + " " + num(ymin) + " " + num(xmax) + " " + num(ymax));
}

// Gives a new object its handle, files it under its chart and writes the line with the handle at
// the end: "addXAxis 1 4" becomes "addXAxis 1 4 7" for handle 7. The line does not name the chart;
// the chart's objects list does that. An unknown chart still yields a handle and a line.
KitHandle RecordingChartKit::object(KitHandle chart, const std::string& call) {
  const KitHandle h = next_++;
  if (auto c = charts.find(chart); c != charts.end()) c->second.objects.push_back(h);
  objectChart_[h] = chart;
  log(call + " " + std::to_string(h));
  return h;
}

KitHandle RecordingChartKit::addXAxis(KitHandle chart, double spacing, int minorTicks) {
  return object(chart, "addXAxis " + num(spacing) + " " + std::to_string(minorTicks));
}

KitHandle RecordingChartKit::addYAxis(KitHandle chart, double spacing, int minorTicks) {
  return object(chart, "addYAxis " + num(spacing) + " " + std::to_string(minorTicks));
}

void RecordingChartKit::setAxis(KitHandle axis, double min, double max, double spacing, int minorTicks) {
  log("setAxis " + std::to_string(axis) + " " + num(min) + " " + num(max) + " " + num(spacing) + " " +
      std::to_string(minorTicks));
}

// The size is kept for measureText and holds for the whole kit, not per chart, until the next
// call.
void RecordingChartKit::selectFont(const std::string& face, int points, int bold) {
  fontPoints_ = points;
  log("selectFont " + face + " " + std::to_string(points) + " " + std::to_string(bold));
}

// The labels are an object apart from their axis. Axis 4 with 2 decimals and new handle 5 is
// logged as addNumericLabels 4 2 5.
KitHandle RecordingChartKit::addNumericLabels(KitHandle chart, KitHandle axis, int decimals) {
  return object(chart, "addNumericLabels " + std::to_string(axis) + " " + std::to_string(decimals));
}

KitHandle RecordingChartKit::addStringLabels(KitHandle chart, KitHandle axis, const std::vector<std::string>& labels) {
  return object(chart, "addStringLabels " + std::to_string(axis) + " " + texts(labels));
}

void RecordingChartKit::setLabelDecimals(KitHandle labels, int decimals) {
  log("setLabelDecimals " + std::to_string(labels) + " " + std::to_string(decimals));
}

KitHandle RecordingChartKit::addAxisTitle(KitHandle chart, KitHandle axis, const std::string& text) {
  return object(chart, "addAxisTitle " + std::to_string(axis) + " " + text);
}

KitHandle RecordingChartKit::addTitle(KitHandle chart, const std::string& text) {
  return object(chart, "addTitle " + text);
}

void RecordingChartKit::setTitleText(KitHandle title, const std::string& text) {
  log("setTitleText " + std::to_string(title) + " " + text);
}

// Makes no object and stores no style, so the line's place before the plots that follow is the
// only trace of it.
void RecordingChartKit::setLineStyle(KitHandle chart, int style, int width, int colourIndex) {
  log("setLineStyle " + std::to_string(chart) + " " + std::to_string(style) + " " + std::to_string(width) + " " +
      std::to_string(colourIndex));
}

// A plot line starts with the set's handle and ends with the plot's own: set 5, smooth 0 and new
// handle 9 give addLinePlot 5 0 9.
KitHandle RecordingChartKit::addLinePlot(KitHandle chart, KitHandle set, int smooth) {
  return object(chart, "addLinePlot " + std::to_string(set) + " " + std::to_string(smooth));
}

KitHandle RecordingChartKit::addLineMarkerPlot(KitHandle chart, KitHandle set, int marker, int colourIndex, int size) {
  return object(chart, "addLineMarkerPlot " + std::to_string(set) + " " + std::to_string(marker) + " " +
                           std::to_string(colourIndex) + " " + std::to_string(size));
}

KitHandle RecordingChartKit::addScatterPlot(KitHandle chart, KitHandle set, int marker, int colourIndex, int size) {
  return object(chart, "addScatterPlot " + std::to_string(set) + " " + std::to_string(marker) + " " +
                           std::to_string(colourIndex) + " " + std::to_string(size));
}

// Commas join within a list and blanks part the lists, so an empty list shows as two blanks in a
// row.
KitHandle RecordingChartKit::addGroupLinePlot(KitHandle chart, KitHandle set, const std::vector<int>& lineStyles,
                                              const std::vector<int>& lineNumbers,
                                              const std::vector<int>& colourIndexes) {
  return object(chart, "addGroupLinePlot " + std::to_string(set) + " " + list(lineStyles) + " " + list(lineNumbers) +
                           " " + list(colourIndexes));
}

KitHandle RecordingChartKit::addGroupBarPlot(KitHandle chart, KitHandle set, double barWidth,
                                             const std::vector<std::uint32_t>& fillRgb,
                                             const std::vector<int>& hatches, const std::vector<int>& colourIndexes) {
  return object(chart, "addGroupBarPlot " + std::to_string(set) + " " + num(barWidth) + " " + list(fillRgb) + " " +
                           list(hatches) + " " + list(colourIndexes));
}

// The colours are logged as plain decimal numbers, 0xFF00 as 65280.
KitHandle RecordingChartKit::addBoxPlot(KitHandle chart, KitHandle set, std::uint32_t boxRgb, std::uint32_t lineRgb,
                                        double whisker) {
  return object(chart, "addBoxPlot " + std::to_string(set) + " " + num(boxRgb) + " " + num(lineRgb) + " " +
                           num(whisker));
}

KitHandle RecordingChartKit::addIntervalPlot(KitHandle chart, KitHandle set, int colourIndex) {
  return object(chart, "addIntervalPlot " + std::to_string(set) + " " + std::to_string(colourIndex));
}

// The parameter is called t here, since the header's name for it would hide the helper texts().
// The labels come after the numbers, with just the legend's handle behind them.
KitHandle RecordingChartKit::addLegend(KitHandle chart, double x, double y, const std::vector<std::string>& t,
                                       KitHandle plot) {
  return object(chart, "addLegend " + num(x) + " " + num(y) + " " + std::to_string(plot) + " " + texts(t));
}

KitHandle RecordingChartKit::addCustomLegend(KitHandle chart, const KitRect& where, const std::vector<std::string>& t,
                                             const std::vector<std::uint32_t>& rgb) {
  return object(chart, "addCustomLegend " + rect(where) + " " + list(rgb) + " " + texts(t));
}

void RecordingChartKit::setObjectColour(KitHandle object, int colourIndex, int entry) {
  log("setObjectColour " + std::to_string(object) + " " + std::to_string(colourIndex) + " " + std::to_string(entry));
}

// The chart is found through objectChart_, as the caller gives only the object. That chart may be
// gone already, because deleteChart leaves these entries in place, so it is looked up again before
// its list is touched.
void RecordingChartKit::deleteObject(KitHandle object) {
  log("deleteObject " + std::to_string(object));
  const auto o = objectChart_.find(object);
  if (o == objectChart_.end()) return;
  if (auto c = charts.find(o->second); c != charts.end()) {
    auto& v = c->second.objects;
    v.erase(std::remove(v.begin(), v.end(), object), v.end());
  }
  objectChart_.erase(o);
}

void RecordingChartKit::redrawObject(KitHandle object) { log("redrawObject " + std::to_string(object)); }

}  // namespace trv::wtrv
