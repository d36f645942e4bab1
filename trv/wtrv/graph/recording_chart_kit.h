// A chart kit that draws nothing: it keeps its pages, charts and objects and
// writes one line per call, for tests of the graph code.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "graph/chart_kit.h"

namespace trv::wtrv {

// Test double whose log and maps are public, so a test can check both the order of calls and the
// state they left. Handles only rise and the maps are sorted by them, so looping over a map visits
// entries in the order of creation; paintAll runs its hooks and callbacks in that order.
class RecordingChartKit : public ChartKit {
 public:
  struct Button {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = true;
  };
  struct Page {
    std::string name, caption;
    int x = 0, y = 0, width = 0, height = 0;
    // Chart handles in creation order, the first being what selectedChart returns. createChart,
    // deleteChart and closePage keep this list in step with the kit's charts map; a change to one
    // needs the other.
    std::vector<KitHandle> charts;
    std::map<int, bool> menu;  // command id -> enabled
    std::map<int, Button> buttons;
    // paintAll runs onFirstPaint and closePage runs onClosed; either may be empty and is then
    // skipped.
    PageHooks hooks;
    // Set by paintAll and cleared by no method, so onFirstPaint runs at most once per page.
    bool painted = false;
  };
  struct DataSet {
    // A plain set holds its y values in `values`. A group set holds the values of all its
    // positions there in one flat list.
    std::vector<double> x, values;
    // How many entries of `values` belong to one position; createDataSet stores 1.
    int perPosition = 1;
  };
  struct Chart {
    // The owning page, through which deleteChart reaches the page's list of charts.
    KitHandle page = 0;
    KitRect where;
    // Not empty means still to be drawn. paintAll empties it before calling it, so each chart is
    // drawn once.
    std::function<void(KitHandle)> draw;
    // Handles given out by object() for this chart, in the order of the calls; deleteObject takes
    // them out again.
    std::vector<KitHandle> objects;
    ChartMouseSlots mouse;
  };

  // One line per logged call, oldest first. No method empties it, so a test interested only in
  // later calls clears it or notes its size beforehand.
  std::vector<std::string> calls;
  std::map<KitHandle, Page> pages;
  std::map<KitHandle, Chart> charts;
  // Sets belong to no page or chart and stay here until freeDataSet.
  std::map<KitHandle, DataSet> dataSets;

  // Paints every page not painted yet, then every chart not drawn yet.
  void paintAll();

  bool start() override;
  bool started() const override { return started_; }
  // Leaves no line, unlike releaseContext, so a test cannot count matching pairs from the log.
  void selectContext() override {}
  void releaseContext(int flag) override;
  KitHandle createPage(const std::string& name, const std::string& caption, const std::vector<KitMenuItem>& menu,
                       int x, int y, int width, int height, PageHooks hooks) override;
  KitHandle openPageFile(const std::string& fileName) override;
  void closePage(KitHandle page) override;
  // Already false while the page's onClosed hook runs, since closePage erases the page first.
  bool isPage(KitHandle page) const override { return pages.count(page) != 0; }
  std::string pageCaption(KitHandle page) const override;
  void setPageCaption(KitHandle page, const std::string& caption) override;
  void raisePage(KitHandle page) override;
  void movePage(KitHandle page, int x, int y, int width, int height) override;
  void enableMenuItem(KitHandle page, int id, bool on) override;
  bool menuItemEnabled(KitHandle page, int id) const override;
  bool hasMenuItem(KitHandle page, int id) const override;
  void addButton(KitHandle page, int id, const std::string& text, int x, int y, int width, int height) override;
  void enableButton(KitHandle page, int id, bool on) override;
  bool buttonEnabled(KitHandle page, int id) const override;
  void removeButtons(KitHandle page) override;
  KitHandle selectedChart(KitHandle page) override;
  void setPageRedraw(KitHandle page, int on) override;
  void setPageOption(KitHandle page, int on) override;
  void editParameters(KitHandle page) override;
  KitHandle createChart(KitHandle page, const KitRect& where, std::function<void(KitHandle chart)> draw) override;
  void deleteChart(KitHandle chart) override;
  // Turns false through deleteChart and also through closePage of the page that owns the chart.
  bool isChart(KitHandle chart) const override { return charts.count(chart) != 0; }
  void invalidateChart(KitHandle chart, int erase) override;
  void setChartOption(KitHandle chart, int on) override;
  void setMouseAction(KitHandle chart, int slot, int action, std::function<void(ChartMouse)> handler) override;
  int dispatchMouse(KitHandle chart, ChartMouse message) override;
  bool savePage(KitHandle page, const std::string& fileName) override;
  bool savePageMetafile(KitHandle page, const std::string& fileName) override;
  void copyChart(KitHandle chart) override;
  void copyPage(KitHandle page) override;
  void printChart(KitHandle chart) override;
  void printPage(KitHandle page) override;
  void printerSetup(KitHandle page) override;
  void printingOptions() override;
  KitHandle createDataSet(const std::string& label, const std::vector<double>& x,
                          const std::vector<double>& y) override;
  KitHandle createGroupDataSet(const std::string& label, const std::vector<double>& x,
                               const std::vector<double>& values, int positions, int perPosition) override;
  void freeDataSet(KitHandle set) override;
  void dataSetXRange(KitHandle set, double& min, double& max) override;
  void dataSetYRange(KitHandle set, double& min, double& max) override;
  void replaceDataSet(KitHandle plot, KitHandle set) override;
  void setPlotArea(KitHandle chart, const KitRect& area) override;
  void setScale(KitHandle chart, double xmin, double ymin, double xmax, double ymax) override;
  KitHandle addXAxis(KitHandle chart, double spacing, int minorTicks) override;
  KitHandle addYAxis(KitHandle chart, double spacing, int minorTicks) override;
  void setAxis(KitHandle axis, double min, double max, double spacing, int minorTicks) override;
  void selectFont(const std::string& face, int points, int bold) override;
  // A text is as high as its font's points over 480 (a chart 480 points high).
  double measureText(KitHandle chart, const std::string& text) override;
  KitHandle addNumericLabels(KitHandle chart, KitHandle axis, int decimals) override;
  KitHandle addStringLabels(KitHandle chart, KitHandle axis, const std::vector<std::string>& labels) override;
  void setLabelDecimals(KitHandle labels, int decimals) override;
  KitHandle addAxisTitle(KitHandle chart, KitHandle axis, const std::string& text) override;
  KitHandle addTitle(KitHandle chart, const std::string& text) override;
  void setTitleText(KitHandle title, const std::string& text) override;
  void setLineStyle(KitHandle chart, int style, int width, int colourIndex) override;
  KitHandle addLinePlot(KitHandle chart, KitHandle set, int smooth) override;
  KitHandle addLineMarkerPlot(KitHandle chart, KitHandle set, int marker, int colourIndex, int size) override;
  KitHandle addScatterPlot(KitHandle chart, KitHandle set, int marker, int colourIndex, int size) override;
  KitHandle addGroupLinePlot(KitHandle chart, KitHandle set, const std::vector<int>& lineStyles,
                             const std::vector<int>& lineNumbers, const std::vector<int>& colourIndexes) override;
  KitHandle addGroupBarPlot(KitHandle chart, KitHandle set, double barWidth, const std::vector<std::uint32_t>& fillRgb,
                            const std::vector<int>& hatches, const std::vector<int>& colourIndexes) override;
  KitHandle addBoxPlot(KitHandle chart, KitHandle set, std::uint32_t boxRgb, std::uint32_t lineRgb,
                       double whisker) override;
  KitHandle addIntervalPlot(KitHandle chart, KitHandle set, int colourIndex) override;
  KitHandle addLegend(KitHandle chart, double x, double y, const std::vector<std::string>& texts,
                      KitHandle plot) override;
  KitHandle addCustomLegend(KitHandle chart, const KitRect& where, const std::vector<std::string>& texts,
                            const std::vector<std::uint32_t>& rgb) override;
  void setObjectColour(KitHandle object, int colourIndex, int entry) override;
  void deleteObject(KitHandle object) override;
  void redrawObject(KitHandle object) override;

 private:
  // The add methods for axes, labels, titles, plots and legends all end here, so they share one
  // line format and one way of filing handles. addButton does not, as buttons are known by command
  // id and have no handle.
  KitHandle object(KitHandle chart, const std::string& call);
  // The only place that appends to `calls`, so the lines stand in the order in which the methods
  // reached it. A method that logs first shows up before the lines of any hook it runs.
  void log(const std::string& call) { calls.push_back(call); }
  bool started_ = false;
  // Shared by pages, charts, data sets and objects: a first page gets 1 and a chart created next
  // gets 2. It starts at 1 so that 0 can mean none, as createChart and selectedChart use it.
  KitHandle next_ = 1;
  // Size that measureText uses until the first selectFont.
  int fontPoints_ = 8;
  // From object handle to chart handle, so deleteObject can find the list to update. Entries
  // outlive their chart and go only with deleteObject.
  std::map<KitHandle, KitHandle> objectChart_;
};

}  // namespace trv::wtrv
