// The graph windows: one chart-kit page per level-1 equation with its menu,
// arrow buttons and charts; the charts' data sets, plots, scale, axes,
// labels, titles and legends built from the graph state; the end of a graph
// when any of its pages closes.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "graph/chart_kit.h"
#include "graph/graph_state.h"
#include "model/context.h"
#include "model/services.h"

namespace trv::wtrv {

constexpr int max_graph_pages = 60;

// Ends the caption of a graph window whose graph shows a run that is not the last one started.
constexpr const char* earlier_run_mark = " - from an earlier run: choose the graph again to draw the last run";

// A chart's scale and axis ticks.
struct ChartScale {
  double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
  double xSpacing = 0.0, ySpacing = 0.0;
  int xMinorTicks = 4;
};

// The most groups of one chart whose units a legend names.
constexpr int max_named_groups = 12;

// A round tick spacing (1, 2, 2.5 or 5 times a power of 10) near `step`.
double RoundTickSpacing(double step);

// The scale of a chart from the ranges of its series (`data`: xmin, xmax,
// ymin, ymax), the kind's rules and the user's ranges; a user range whose
// maximum lies below its minimum is reported and made computed again.
// --> n the chart's series, largestY the largest y of a model graph.
ChartScale ComputeChartScale(const Context& ctx, GraphState& g, Services& ui, const std::array<double, 4>& data, int n,
                             double largestY);
std::string ChartXTitle(const Context& ctx, const GraphState& g);
std::string ChartYTitle(const Context& ctx, const GraphState& g);

class GraphWindows {
 public:
  struct Host {
    // The choice dialog of the graph's kind, reopened by "Graph Settings".
    std::function<void(int templateId)> runChoiceDialog;
    // The file a page is saved to as a metafile; empty when cancelled.
    std::function<std::string()> chooseMetafile;
    int textLineSpacing = 16;  // of the 10-point text font
    int workAreaBottom = 768;
    int arrowWidth = 30, arrowHeight = 20;
  };

  GraphWindows(Context& ctx, GraphState& g, Services& ui, ChartKit& kit, Host host);
  ~GraphWindows();

  // Graph window n of the graph; data graphs name the MDM file in their caption.
  void create(int n, bool dataGraph);
  // The windows of a new pagination.
  void relayout();
  // Every chart built again from the graph state.
  void rebuildCharts();
  // A command of graph window n's menu or buttons.
  void command(int n, int id);
  // Closes every window of the graph (the graph ends).
  void closeAll();
  // A run started: the captions of a graph of a run's results say that it shows an earlier run.
  void markEarlier();
  // The graph drawn again from the graph state (RefreshGraph): its charts, and captions without
  // the mark; its windows in front.
  void redrawn();
  void raise();
  bool open() const { return g_.openPagination != 0; }
  KitHandle page(int n) const { return n >= 0 && n < max_graph_pages ? pages_[static_cast<std::size_t>(n)] : 0; }
  int pageCount() const;

  // The window's place for graph window n.
  void placeGraphWindow(int n, int& x, int& y, int& width, int& height) const;

 private:
  void createGraphButtons(KitHandle page, int n);
  // The caption of graph window n: the command or MDM file, the category, a failed run.
  std::string caption(int n, bool dataGraph) const;
  void setupChartSeries(KitHandle chart);
  // The chart's objects made (first build) or updated in place (rebuild).
  void buildChart(KitHandle chart, bool rebuild);
  // The chart's data sets and the ranges of their values; false without points.
  bool makeDataSets(int s, int n, int first, int firstSeries, std::array<double, 4>& range, double& largestY,
                    std::string& label);
  void addPlots(ChartSlot& slot, int n);
  // The plot of series i of a data graph, of the model graph's group data set,
  // and the chart's legend.
  int addSeriesPlot(ChartSlot& slot, int i, int set, int firstSeries);
  // The colour index of drawn group `series`: by its Z value, grey boxes, else one of the default colours.
  int seriesColour(int series, bool box) const;
  int addGroupPlot(ChartSlot& slot, int s, int n);
  void addLegend(ChartSlot& slot, int n);
  // A rebuild's series: kept plots get their new data sets and colours, the
  // others are made or removed.
  void updatePlots(ChartSlot& slot, int s, int n, int firstSeries, const std::vector<int>& oldSets);
  // Series of chart slot s, its first group and first level-2 series.
  int seriesOf(int s, int& first, int& firstSeries) const;
  int unitsOf(int level3Unit) const;
  // "Lev-id ..." of a unit (level3: a level-3 unit of three-level data).
  std::string unitLabel(int unit, bool level3) const;
  // A legend of the first n legend texts in the default colours at (x, y).
  int addTextLegend(KitHandle chart, int n, double x, double y);
  // The legend texts as the title strip of the eight-chart layout.
  int addLabelPanel(KitHandle chart);
  // The slot's objects forgotten (its chart is gone).
  void clearSlot(ChartSlot& slot);
  void enableArrows();
  void endGraph();

  Context& ctx_;
  GraphState& g_;
  Services& ui_;
  ChartKit& kit_;
  Host host_;
  std::array<KitHandle, max_graph_pages> pages_{};
  KitHandle titleStrip_ = 0;
  int titleStripLegend_ = -1;
  bool ending_ = false;
  // The switches of the page commands 60, 61 and 71 per graph window.
  std::array<bool, max_graph_pages> redrawOff_{}, selectedOnly_{}, gridOff_{};
};

}  // namespace trv::wtrv
