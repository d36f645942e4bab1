// The graph window of data charts: a view holding one page with one chart (Qt Charts), drawn
// from a GRAPHSTRUCT; texts, wire frames, 3-D bars, boxes and the matrix grid are painted over
// the chart in its own units.
#pragma once

#include <QChartView>
#include <QColor>
#include <QFont>
#include <QGraphicsItem>
#include <QMenuBar>
#include <QPointer>
#include <QPolygonF>
#include <memory>
#include <vector>

#include "korapp/graph_data.h"
#include "korapp/view.h"

namespace korapp {

// A text of the chart: at a fraction of the page (x from the left, y from the top), or at a
// point in the chart's own units.
struct OverlayText {
  QString text;
  QPointF at;
  QFont font;
  bool inUnits = false;
};

// A shape in the chart's own units: a line through the points, or a filled polygon.
struct OverlayShape {
  QPolygonF points;
  QColor pen = Qt::black;
  QColor brush;  // invalid: not filled
  Qt::PenStyle style = Qt::SolidLine;
};

// What the painter draws over the chart: shapes mapped through the ranges to the plot area,
// texts placed on the page.
class CGraphOverlay : public QGraphicsItem {
 public:
  explicit CGraphOverlay(QChart* chart);
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  void setRanges(double xMin, double xMax, double yMin, double yMax);
  // A series without points on the chart's axes: shapes are mapped as its points would be.
  void setReference(QAbstractSeries* series) { reference_ = series; }
  QRectF ranges() const { return ranges_; }
  // The position on the chart of a point in chart units.
  QPointF map(QPointF value) const;
  size_t addText(const QString& text, QPointF at, const QFont& font, bool inUnits = false);
  void addShape(OverlayShape shape) { shapes_.push_back(std::move(shape)); }
  std::vector<OverlayText>& texts() { return texts_; }
  const std::vector<OverlayShape>& shapes() const { return shapes_; }

 private:
  QChart* chart_;
  QAbstractSeries* reference_ = nullptr;
  QRectF ranges_{0, 0, 100, 100};
  std::vector<OverlayText> texts_;
  std::vector<OverlayShape> shapes_;
};

// The chart window: a chart view with the overlay; the right button zooms where the chart
// allows it.
class CGraphChart : public QChartView {
 public:
  explicit CGraphChart(QWidget* parent = nullptr);
  CGraphOverlay* overlay() const { return overlay_; }
  // The plot area as fractions of the chart (left, top, right, bottom).
  void setArea(double left, double top, double right, double bottom);
  // Right-button zoom of the scatter-plot matrix: set by its drawing.
  void enableZoom();
  bool zoomPending() const { return zoomFlag_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void placeArea();
  CGraphOverlay* overlay_;
  QRectF area_{0.15, 0.15, 0.7, 0.7};
  bool zoomEnabled_ = false, zoomFlag_ = false, dragging_ = false;
  QRectF saved_;
  QPointF start_;
};

// Draws one record into a chart.
class CGraphPainter {
 public:
  explicit CGraphPainter(GRAPHSTRUCT* record) : record_(record) {}
  virtual ~CGraphPainter() = default;
  void SetRecord(GRAPHSTRUCT* record) { record_ = record; }
  // Dispatches on the graph type.
  virtual void Draw(CGraphChart* chart);

  void DrawUnivariate(CGraphChart* chart);
  void DrawBivariate(CGraphChart* chart);
  void DrawFrequencies3D(CGraphChart* chart);
  void DrawBoxWhisker(CGraphChart* chart);
  void DrawScatterMatrix(CGraphChart* chart);

 private:
  GRAPHSTRUCT* record_;
};

// The page of a graph view: one chart, made again for every record.
class CGraphPage : public QWidget {
 public:
  CGraphPage(GRAPHSTRUCT* record, QWidget* parent);
  // Deletes the chart (when there is one) and draws a new one of `record`.
  void SetRecord(GRAPHSTRUCT* record);
  void CreateChart();
  // The current chart; null when it was deleted.
  CGraphChart* chart() const { return chart_; }
  void DeleteChart();
  GRAPHSTRUCT* record() const { return record_; }
  // The chart data files as they were when the chart was drawn (kept for the page file).
  const std::string& data1() const { return data1_; }
  const std::string& data2() const { return data2_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  GRAPHSTRUCT* record_;
  std::string data1_, data2_;
  QPointer<CGraphChart> chart_;
  std::unique_ptr<CGraphPainter> painter_;
};

// The view of the graph window.
class CGraphView : public CView {
 public:
  enum Command {
    ID_EXPORT_METAFILE = 15,
    ID_PARAMETERS = 70,
    ID_PRINT_PAGE = 400,
    ID_PRINT_CHART = 401,
    ID_PRINTER_SETUP = 402,
    ID_PRINT_OPTIONS = 403,
    ID_OPEN_PAGE = 404,
    ID_SAVE_PAGE = 405,
    ID_PRINT = 57607,
    ID_COPY = 57634,
    ID_DELETE = 57632,
    ID_PLOT_Y_X = 40001,
    ID_PLOT_Y_LOGX = 40002,
    ID_PLOT_LOGY_X = 40003,
    ID_PLOT_LOGY_LOGX = 40004,
  };
  explicit CGraphView(QWidget* parent = nullptr);

  void SetGraph(GRAPHSTRUCT* record);
  CGraphPage* page() const { return page_; }
  int plotMode() const { return nPlotMode_; }
  // The menu bar "PAGEMENU" of a page window read from a page file; null in graph windows.
  QMenuBar* pageMenu() const { return menu_; }

  bool OnCmdMsg(int id) override;
  bool OnUpdateCmd(int id, CCmdUI& ui) override;
  void OnActivateView(bool active) override;
  int MenuResource() const override { return kMenuGraph; }
  // The data sheet whose graphs the window shows: the Graphs commands go to it.
  void setDataView(CView* view) { dataView_ = view; }

  // Writes the page as SVG; false when the file cannot be written.
  bool ExportSvg(const QString& path);
  // The page file "SAVEPAGE.ASC" in the working folder: the record and its chart data.
  bool SavePage(const std::string& path);
  // Opens a page window of a saved page (it keeps its own record); null when the file is
  // missing or damaged.
  static CGraphView* OpenPage(const std::string& path);
  // Sets the axes of the current chart for plot mode 1-4 (bivariate charts only).
  void SetPlotMode(int mode);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Print(bool wholePage);
  void Parameters();
  void MakePageMenu();
  QRect pageRect() const;

  CGraphPage* page_ = nullptr;
  int nPlotMode_ = 1;
  QMenuBar* menu_ = nullptr;
  std::unique_ptr<GRAPHSTRUCT> own_;  // the record of a page read from a page file
  QPointer<CView> dataView_;
};

// Kept for the plot modes: the graph type on show and the option code of the last bivariate
// chart, with the indexes of its r text and "(Product Moment)" text.
struct GraphShared {
  int graphType = 0;
  int bivariateOption = 0;
  size_t rText = 0, productText = 0;
  QString rFirst;
};
GraphShared& graphShared();

// The colours of pie slices and 3-D bars.
QColor GraphColour(int i);

}  // namespace korapp
