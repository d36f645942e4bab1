// The chart kit on Qt Charts: a page is a top-level window with its menu
// and buttons, its charts are chart views placed by fractions of the page;
// every chart keeps the description of its objects (page_file.h) and is
// drawn again from it after each change.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QPrinter>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "graph/chart_kit.h"
#include "graph/page_file.h"

// Only pointers and references to these classes appear below, so the Qt Charts and button headers
// can stay out of whatever includes this one. The declarations must stand outside `trv::wtrv`;
// inside it they would name new, unrelated types.
class QChart;
class QChartView;
class QPushButton;

namespace trv::wtrv {

// Declared ahead because the two classes refer to each other: the window holds a reference to the
// kit, and the kit's `Page` holds a pointer to the window.
class QtChartKit;

// Keeps no chart state of its own, only the kit and a handle, so whatever it needs to know about
// its page comes from the kit's records.
class PageWindow : public QMainWindow {
  Q_OBJECT
 public:
  PageWindow(QtChartKit& kit, KitHandle page);
  void placeCharts();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A new size makes every chart's place stale, because places are fractions of the page: a left
  // edge at 0.5 is pixel 400 on a width of 800 but 500 on a width of 1000.
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Not owned. The kit must outlive every window that can still receive events.
  QtChartKit& kit_;
  // A handle rather than a pointer to the page's record, so it can still be checked with `isPage`
  // after that record is gone.
  KitHandle page_;
};

class QtChartKit : public ChartKit {
 public:
  // `message` shows the kit's messages.
  explicit QtChartKit(std::function<void(const std::string&)> message);
  ~QtChartKit() override;

  bool start() override;
  bool started() const override { return started_; }
  // Does nothing here, as does `releaseContext`; calls to either may be left out or unbalanced
  // without effect on this kit.
  void selectContext() override {}
  void releaseContext(int) override {}
  KitHandle createPage(const std::string& name, const std::string& caption, const std::vector<KitMenuItem>& menu,
                       int x, int y, int width, int height, PageHooks hooks) override;
  // Takes only a file name, so unlike `createPage` no hooks and no draw function reach the page
  // from the caller.
  KitHandle openPageFile(const std::string& fileName) override;
  void closePage(KitHandle page) override;
  // Tells whether the kit has a record of the page, not whether its window still exists; the
  // window pointer in the record can be null by then.
  bool isPage(KitHandle page) const override { return pages_.count(page) != 0; }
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
  // `draw` is given the chart's handle as its argument, so it need not capture the value returned
  // here. Whatever it captures by reference must live as long as the chart may call it.
  KitHandle createChart(KitHandle page, const KitRect& where, std::function<void(KitHandle chart)> draw) override;
  void deleteChart(KitHandle chart) override;
  bool isChart(KitHandle chart) const override { return charts_.count(chart) != 0; }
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

  // What the charts of `page` show, a line each: "chart I", "axis x|y TITLE: T T ..." (the tick values
  // at the labels' decimals), "cut TEXT" for a text shown cut short, "series line|spline|scatter|other
  // #rrggbb N" (N points) and "legend #rrggbb TEXT" for the entries of a legend of its own.
  std::string describePage(KitHandle page) const;

  // The window of `page`; null when there is none.
  QWidget* pageWindow(KitHandle page) const;

  // For the page windows.
  void pageShown(KitHandle page);
  void pageClosing(KitHandle page);
  void layoutPage(KitHandle page);

 private:
  // The axis titles of a small chart that its layout cut short, in smaller type until whole.
  void keepTitlesWhole(QChart& chart);

  // Names its data by handle instead of holding a copy, so several plots can share one set, and
  // the set must stay in `sets_` for as long as the plot is to be redrawn.
  struct Plot {
    KitHandle set = 0;
    std::string type;
    std::vector<int> colours;    // kit colour index per value column
    std::vector<int> lineStyles;
    // Every plot carries these defaults whatever its type; a line plot has a bar width too,
    // without any meaning for it.
    double barWidth = 0.8, whisker = 1.5;
    int smooth = 0, markerSize = 4;
  };
  // The link to the page is kept twice, here in `page` and in `Page::charts`, so adding or
  // removing a chart has to change both.
  struct Chart {
    KitHandle page = 0;
    // Turns null by itself when Qt destroys the view, for instance along with its parent window;
    // test it before use.
    QPointer<QChartView> view;
    PageChart model;  // place, scale, axes and titles
    // Iterates by ascending handle, not by insertion: plots 7 and 12 come out with 7 first in
    // whatever order they were entered.
    std::map<KitHandle, Plot> plots;
    // 0 means the chart has no such object. There is one slot for each role, so a second title,
    // for example, cannot be remembered beside the first.
    KitHandle xAxis = 0, yAxis = 0, xTitle = 0, yTitle = 0, title = 0, legend = 0, xLabels = 0, yLabels = 0;
    std::vector<std::string> xStrings;
    std::vector<int> legendColours;
    KitRect legendAt;
    // May be empty, and calling an empty `std::function` throws, so test it first.
    std::function<void(KitHandle)> draw;
    ChartMouseSlots mouse;
    bool gridOff = false;
  };
  struct Page {
    QPointer<PageWindow> window;
    std::string caption;
    std::vector<KitHandle> charts;
    // Plain pointers, which, unlike those of the buttons, do not turn null when Qt deletes the
    // actions; do not use them once the window is gone.
    std::map<int, QAction*> menu;
    // Keyed by id, so two buttons of one page cannot share an id. An entry can outlast its button
    // and then holds null.
    std::map<int, QPointer<QPushButton>> buttons;
    PageHooks hooks;
    bool painted = false, fromFile = false, redraw = true, selectedOnly = false;
  };
  // The number of positions is not stored: 6 values at 2 per position make 3 positions. The
  // default of 1 is the plain set with one value for each x.
  struct Set {
    std::string label;
    std::vector<double> x, values;
    int perPosition = 1;
  };

  KitHandle object(KitHandle chart);
  KitHandle addPlot(KitHandle chart, Plot plot);
  // The result points into `charts_`. It stays good while other charts are added or removed, but
  // dangles once its own chart is erased.
  Chart* chartOf(KitHandle object);
  void render(KitHandle chart);
  // The counterpart of `pageFromModel`: a property that is to survive saving and reopening has to
  // be handled in both.
  PageModel modelOf(KitHandle page) const;
  KitHandle pageFromModel(const PageModel& model);

  // The printer of every print; made at the first print or setup.
  QPrinter& printer();
  void print(QWidget* widget);

  std::function<void(const std::string&)> message_;
  // Null until first needed, so reach it through `printer()`. Being one object for all pages, it
  // carries its settings from one print to the next.
  std::unique_ptr<QPrinter> printer_;
  // Belongs to the kit and not to a chart, so a selected font stays current across charts until
  // another is selected; `lineColour_` is shared in the same way.
  QFont font_;
  bool started_ = false;
  // Starts at 1 because 0 stands for "none" in the handle fields of `Chart` and `Plot`.
  KitHandle next_ = 1;
  int lineColour_ = 0;
  // Erasing an entry does not delete its window, since `QPointer` does not own what it points to.
  std::map<KitHandle, Page> pages_;
  std::map<KitHandle, Chart> charts_;
  std::map<KitHandle, Set> sets_;
  // Leads from an object such as an axis, title or plot to its chart; `charts_` then gives the
  // record. Entries of a deleted chart must go with it.
  std::map<KitHandle, KitHandle> objectChart_;
};

}  // namespace trv::wtrv
