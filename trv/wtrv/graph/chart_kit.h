// The chart kit: pages (top-level windows with a menu) holding charts placed
// by fractions of the page, the charts' objects (axes, labels, titles, plots,
// legends) and data sets.  Every object is an integer handle, 0 for none or
// failure.  Scales, ranges and data are in data units; plot areas, legends
// and texts in fractions 0..1 of the chart or page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trv::wtrv {

using KitHandle = int;

struct KitRect {
  double x1 = 0.0, y1 = 0.0, x2 = 1.0, y2 = 1.0;
};

// An entry of a page's menu: the popup it is in ("" for the menu bar
// itself), its command id and text; id 0 is a separator.
struct KitMenuItem {
  std::string popup;
  int id = 0;
  std::string text;
};

// What a page tells its host: its first paint (the host adds its charts),
// the commands of its menu and buttons, and its end.
struct PageHooks {
  std::function<void(KitHandle page)> onFirstPaint;
  std::function<void(int id)> onCommand;
  std::function<void()> onClosed;
};

// Mouse messages of a chart, and the slots their actions sit in.
enum class ChartMouse { LeftDown, LeftUp, RightDown, RightUp, LeftDouble, RightDouble, Move, Middle };

// The slot of a mouse message: every message goes to slot 7 when its action
// is 6; a middle-button message uses slot 0.
inline int ChartMouseSlot(int slot7Action, ChartMouse message) {
  if (slot7Action == 6) return 7;
  return message == ChartMouse::Middle ? 0 : static_cast<int>(message);
}

// The eight mouse-action slots of a chart: an action code each, and for
// code 6 a handler of the host.
struct ChartMouseSlots {
  int actions[8] = {};
  std::function<void(ChartMouse)> handlers[8];
  void set(int slot, int action, std::function<void(ChartMouse)> handler) {
    if (slot < 0 || slot > 7) return;
    actions[slot] = action;
    handlers[slot] = std::move(handler);
  }
  // The slot the message went to, its handler run.
  int dispatch(ChartMouse message) {
    const int slot = ChartMouseSlot(actions[7], message);
    if (actions[slot] == 6 && handlers[slot]) handlers[slot](message);
    return slot;
  }
};

class ChartKit {
 public:
  virtual ~ChartKit() = default;

  // Start and context.
  virtual bool start() = 0;
  virtual bool started() const = 0;
  virtual void selectContext() = 0;
  virtual void releaseContext(int flag) = 0;

  // Pages: top-level windows at (x, y) of width x height with their menu.
  virtual KitHandle createPage(const std::string& name, const std::string& caption,
                               const std::vector<KitMenuItem>& menu, int x, int y, int width, int height,
                               PageHooks hooks) = 0;
  // A page read back from a file written by savePage; 0 after a message.
  virtual KitHandle openPageFile(const std::string& fileName) = 0;
  // Closes the page's window; its onClosed runs.
  virtual void closePage(KitHandle page) = 0;
  virtual bool isPage(KitHandle page) const = 0;
  virtual std::string pageCaption(KitHandle page) const = 0;
  virtual void setPageCaption(KitHandle page, const std::string& caption) = 0;
  // The page's window in front of the others.
  virtual void raisePage(KitHandle page) = 0;
  virtual void movePage(KitHandle page, int x, int y, int width, int height) = 0;
  virtual void enableMenuItem(KitHandle page, int id, bool on) = 0;
  // False for a greyed item and for an id the menu does not have.
  virtual bool menuItemEnabled(KitHandle page, int id) const = 0;
  virtual bool hasMenuItem(KitHandle page, int id) const = 0;
  // Push buttons of the page's client area; a press is the command `id`.
  virtual void addButton(KitHandle page, int id, const std::string& text, int x, int y, int width, int height) = 0;
  virtual void enableButton(KitHandle page, int id, bool on) = 0;
  virtual bool buttonEnabled(KitHandle page, int id) const = 0;
  virtual void removeButtons(KitHandle page) = 0;
  virtual KitHandle selectedChart(KitHandle page) = 0;
  // Redrawing after each change on or off; showing only the selected chart.
  virtual void setPageRedraw(KitHandle page, int on) = 0;
  virtual void setPageOption(KitHandle page, int on) = 0;
  // The titles and ranges of the page's selected chart, edited by the user.
  virtual void editParameters(KitHandle page) = 0;

  // Charts.  `draw` builds the chart's objects at its first paint.
  virtual KitHandle createChart(KitHandle page, const KitRect& where, std::function<void(KitHandle chart)> draw) = 0;
  virtual void deleteChart(KitHandle chart) = 0;
  virtual bool isChart(KitHandle chart) const = 0;
  virtual void invalidateChart(KitHandle chart, int erase) = 0;
  // The chart's grid lines off (1) or on (0).
  virtual void setChartOption(KitHandle chart, int on) = 0;
  // The action code of mouse slot 0..7 of a chart (6: a handler of the host).
  virtual void setMouseAction(KitHandle chart, int slot, int action, std::function<void(ChartMouse)> handler) = 0;
  // The slot a mouse message of the chart goes to (-1 none).
  virtual int dispatchMouse(KitHandle chart, ChartMouse message) = 0;

  // Output.  False after a message.
  virtual bool savePage(KitHandle page, const std::string& fileName) = 0;
  virtual bool savePageMetafile(KitHandle page, const std::string& fileName) = 0;
  virtual void copyChart(KitHandle chart) = 0;
  virtual void copyPage(KitHandle page) = 0;
  virtual void printChart(KitHandle chart) = 0;
  virtual void printPage(KitHandle page) = 0;
  // The printer and page of the kit's prints, chosen by the user over the page's window.
  virtual void printerSetup(KitHandle page) = 0;
  // The kit's own print options (orientation, black and white, whole paper).
  virtual void printingOptions() = 0;

  // Data sets: x positions, each with `perPosition` values (position-major).
  virtual KitHandle createDataSet(const std::string& label, const std::vector<double>& x,
                                  const std::vector<double>& y) = 0;
  virtual KitHandle createGroupDataSet(const std::string& label, const std::vector<double>& x,
                                       const std::vector<double>& values, int positions, int perPosition) = 0;
  virtual void freeDataSet(KitHandle set) = 0;
  virtual void dataSetXRange(KitHandle set, double& min, double& max) = 0;
  virtual void dataSetYRange(KitHandle set, double& min, double& max) = 0;
  virtual void replaceDataSet(KitHandle plot, KitHandle set) = 0;

  // Scale, axes, labels and titles.
  virtual void setPlotArea(KitHandle chart, const KitRect& area) = 0;
  virtual void setScale(KitHandle chart, double xmin, double ymin, double xmax, double ymax) = 0;
  virtual KitHandle addXAxis(KitHandle chart, double spacing, int minorTicks) = 0;
  virtual KitHandle addYAxis(KitHandle chart, double spacing, int minorTicks) = 0;
  virtual void setAxis(KitHandle axis, double min, double max, double spacing, int minorTicks) = 0;
  virtual void selectFont(const std::string& face, int points, int bold) = 0;
  // The height of `text` in the selected font, in fractions of the chart's height.
  virtual double measureText(KitHandle chart, const std::string& text) = 0;
  virtual KitHandle addNumericLabels(KitHandle chart, KitHandle axis, int decimals) = 0;
  virtual KitHandle addStringLabels(KitHandle chart, KitHandle axis, const std::vector<std::string>& labels) = 0;
  virtual void setLabelDecimals(KitHandle labels, int decimals) = 0;
  virtual KitHandle addAxisTitle(KitHandle chart, KitHandle axis, const std::string& text) = 0;
  virtual KitHandle addTitle(KitHandle chart, const std::string& text) = 0;
  virtual void setTitleText(KitHandle title, const std::string& text) = 0;

  // Plots and legends.  Colours are kit colour indexes 0..20 unless named rgb.
  virtual void setLineStyle(KitHandle chart, int style, int width, int colourIndex) = 0;
  virtual KitHandle addLinePlot(KitHandle chart, KitHandle set, int smooth) = 0;
  virtual KitHandle addLineMarkerPlot(KitHandle chart, KitHandle set, int marker, int colourIndex, int size) = 0;
  virtual KitHandle addScatterPlot(KitHandle chart, KitHandle set, int marker, int colourIndex, int size) = 0;
  virtual KitHandle addGroupLinePlot(KitHandle chart, KitHandle set, const std::vector<int>& lineStyles,
                                     const std::vector<int>& lineNumbers, const std::vector<int>& colourIndexes) = 0;
  virtual KitHandle addGroupBarPlot(KitHandle chart, KitHandle set, double barWidth,
                                    const std::vector<std::uint32_t>& fillRgb, const std::vector<int>& hatches,
                                    const std::vector<int>& colourIndexes) = 0;
  // Whiskers at `whisker` interquartile ranges, outliers as points.
  virtual KitHandle addBoxPlot(KitHandle chart, KitHandle set, std::uint32_t boxRgb, std::uint32_t lineRgb,
                               double whisker) = 0;
  // Three values per position: an estimate and its interval.
  virtual KitHandle addIntervalPlot(KitHandle chart, KitHandle set, int colourIndex) = 0;
  virtual KitHandle addLegend(KitHandle chart, double x, double y, const std::vector<std::string>& texts,
                              KitHandle plot) = 0;
  virtual KitHandle addCustomLegend(KitHandle chart, const KitRect& where, const std::vector<std::string>& texts,
                                    const std::vector<std::uint32_t>& rgb) = 0;
  virtual void setObjectColour(KitHandle object, int colourIndex, int entry) = 0;
  virtual void deleteObject(KitHandle object) = 0;
  virtual void redrawObject(KitHandle object) = 0;
};

}  // namespace trv::wtrv
