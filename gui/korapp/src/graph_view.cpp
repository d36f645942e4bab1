/*
 * Draws a graph record as a chart in a window and lets the user zoom, relabel, print, export, save
 * and reopen it. SetGraph copies the record into the view; the page keeps the text of the data
 * files and has the painter read them, add axes and series to the chart, and put frames, 3-D bars,
 * boxes and captions on an overlay item. The overlay maps its shapes through the chart's axes, so
 * the painter adds axes before it sets the overlay's ranges. Menu commands arrive in OnCmdMsg and
 * take their state from OnUpdateCmd. One shared struct describes the chart drawn last, and the
 * plot modes depend on it.
 */
#include "korapp/graph_view.h"

#include <QAction>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGraphicsLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPieSeries>
#include <QPrintDialog>
#include <QPrinter>
#include <QScatterSeries>
#include <QSplineSeries>
#include <QSvgGenerator>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "korutils/utils.h"

namespace korapp {

namespace {

QString fmt(const char* format, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, v);
  return QString::fromLatin1(buf);
}

QString first4(const std::string& s) { return QString::fromLatin1(s.substr(0, std::min<size_t>(4, s.size()))); }

// style is a set of bits: 1 is bold, 2 is italic, 3 is both.
QFont font(const QString& face, int size, int style) {
  QFont f(face, size);
  f.setBold(style & 1);
  f.setItalic(style & 2);
  return f;
}

QValueAxis* valueAxis(QChart* chart, Qt::Alignment side, double lo, double hi, int ticks) {
  auto* a = new QValueAxis;
  a->setRange(lo, hi);
  a->setTickCount(ticks);
  a->setLabelsFont(font("Arial", 8, 0));
  chart->addAxis(a, side);
  return a;
}

// Call it after the chart has its axes: the series is tied to the axes present now, and one added
// later has to be attached separately, as SetPlotMode does. The series must be in the chart before
// attachAxis can work.
void attach(QChart* chart, QAbstractSeries* s) {
  chart->addSeries(s);
  for (QAbstractAxis* a : chart->axes()) s->attachAxis(a);
}

QLineSeries* lineOf(const std::vector<std::vector<double>>& rows) {
  auto* s = new QLineSeries;
  for (const auto& r : rows) s->append(r[0], r[1]);
  return s;
}

// Bars as one filled outline: a rectangle of `width` centred on each x from 0 to its count.
QAreaSeries* barsOf(const std::vector<double>& x, const std::vector<double>& y, double width) {
  // Four corners per bar, all in one line: x = 2, width 1 and count 5 give (1.5, 0), (1.5, 5),
  // (2.5, 5), (2.5, 0). Where bars do not touch, the outline runs along 0 to the next one. y needs
  // at least as many entries as x.
  auto* upper = new QLineSeries;
  for (size_t i = 0; i < x.size(); ++i) {
    const double l = x[i] - width / 2, r = x[i] + width / 2;
    upper->append(l, 0);
    upper->append(l, y[i]);
    upper->append(r, y[i]);
    upper->append(r, 0);
  }
  auto* area = new QAreaSeries(upper);
  upper->setParent(area);  // the area does not own its outline
  area->setColor(GraphColour(2));
  area->setBorderColor(Qt::black);
  return area;
}

QRectF rect(double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }

OverlayShape line(double x0, double y0, double x1, double y1, Qt::PenStyle style = Qt::SolidLine) {
  OverlayShape s;
  s.points << QPointF(x0, y0) << QPointF(x1, y1);
  s.style = style;
  return s;
}

OverlayShape filled(const QPolygonF& p, QColor brush) {
  OverlayShape s;
  s.points = p;
  s.brush = brush;
  return s;
}

QScatterSeries* markers(const QString& name, QScatterSeries::MarkerShape shape, double size, QColor colour) {
  auto* s = new QScatterSeries;
  s->setName(name);
  s->setMarkerShape(shape);
  s->setMarkerSize(size);
  s->setColor(colour);
  return s;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();
  return out.str();
}

// A text of the page file on one line: line ends become blanks.
std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// First line of a saved page. OpenPage wants an exact match, so changing this text makes pages
// saved earlier unreadable.
constexpr const char* kPageMagic = "KORWIN32 GRAPH PAGE 1";

}  // namespace

// One instance for all graph windows. Drawing a chart overwrites it, so menu states and plot modes
// go by the chart drawn last.
GraphShared& graphShared() {
  static GraphShared shared;
  return shared;
}

QColor GraphColour(int i) {
  static const QColor table[15] = {{220, 20, 60},   {255, 215, 0},   {0, 191, 255},   {144, 238, 144}, {255, 160, 122},
                                   {119, 136, 153}, {255, 182, 193}, {255, 55, 146},  {176, 196, 222}, {0, 128, 128},
                                   {225, 228, 181}, {127, 255, 212}, {219, 112, 147}, {221, 160, 221}, {64, 224, 208}};
  // The double remainder keeps the index in 0 to 14 for negative numbers too: 16 gives entry 1 and
  // -1 gives entry 14.
  return table[((i % 15) + 15) % 15];
}

// ---- overlay ----

CGraphOverlay::CGraphOverlay(QChart* chart) : QGraphicsItem(chart), chart_(chart) { setZValue(100); }

QRectF CGraphOverlay::boundingRect() const { return QRectF(QPointF(0, 0), chart_->size()); }

// Keeps the ranges with the low y in top() and the high y in bottom(); the callers that read
// ranges() count on that. The first call that finds axes also creates an empty line series as an
// anchor for map(). Its legend marker is hidden so that it does not show up as a data set. Called
// before the axes exist, no anchor is made and map() falls back to its own linear formula.
void CGraphOverlay::setRanges(double xMin, double xMax, double yMin, double yMax) {
  ranges_ = QRectF(QPointF(xMin, yMin), QPointF(xMax, yMax));
  if (!reference_ && !chart_->axes().isEmpty()) {
    auto* ref = new QLineSeries;
    chart_->addSeries(ref);
    for (QAbstractAxis* a : chart_->axes()) ref->attachAxis(a);
    for (QLegendMarker* m : chart_->legend()->markers(ref)) m->setVisible(false);
    reference_ = ref;
  }
  update();
}

// Turns chart units into item coordinates. With the anchor series the chart does the mapping, so a
// zoom, a resize or a logarithmic axis is followed without changes here. The fallback is linear:
// with a range of 0 to 100 and a plot area starting at 50 and 400 wide, x = 25 lands at 150. y is
// subtracted from the bottom because pixels count downward.
QPointF CGraphOverlay::map(QPointF v) const {
  if (reference_ && chart_->series().contains(reference_)) return chart_->mapToPosition(v, reference_);
  const QRectF a = chart_->plotArea();
  const double w = ranges_.width() != 0 ? ranges_.width() : 1.0, h = ranges_.height() != 0 ? ranges_.height() : 1.0;
  return QPointF(a.left() + (v.x() - ranges_.left()) / w * a.width(), a.bottom() - (v.y() - ranges_.top()) / h * a.height());
}

// With inUnits the position is in chart units; otherwise it is a fraction of the chart's size, so
// (0.86, 0.5) on a chart of 500 by 400 is (430, 200). The returned index lets SetPlotMode change
// the text later, so entries must not be removed or reordered.
size_t CGraphOverlay::addText(const QString& text, QPointF at, const QFont& font, bool inUnits) {
  texts_.push_back(OverlayText{text, at, font, inUnits});
  update();
  return texts_.size() - 1;
}

void CGraphOverlay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Shapes are painted in the order they were added, later ones covering earlier ones, and
  // DrawFrequencies3D builds its picture on that. Points are mapped anew at each paint, so the
  // stored shapes never need recomputing after a resize or zoom.
  for (const OverlayShape& s : shapes_) {
    QPolygonF p;
    for (QPointF v : s.points) p << map(v);
    painter->setPen(QPen(s.pen, 1, s.style));
    // A valid brush marks a closed, filled area; other shapes are open lines.
    if (s.brush.isValid()) {
      painter->setBrush(s.brush);
      painter->drawPolygon(p);
    } else {
      painter->setBrush(Qt::NoBrush);
      painter->drawPolyline(p);
    }
  }
  painter->setPen(Qt::black);
  const QSizeF size = chart_->size();
  for (const OverlayText& t : texts_) {
    painter->setFont(t.font);
    const QPointF at = t.inUnits ? map(t.at) : QPointF(t.at.x() * size.width(), t.at.y() * size.height());
    painter->drawText(at, t.text);
  }
  painter->restore();
}

// ---- chart window ----

CGraphChart::CGraphChart(QWidget* parent) : QChartView(parent) {
  setRenderHint(QPainter::Antialiasing);
  // The overlay is a child item of the chart, which deletes it.
  overlay_ = new CGraphOverlay(chart());
  chart()->legend()->hide();
}

void CGraphChart::setArea(double left, double top, double right, double bottom) {
  // The qualifier is needed because QWidget's own rect() would hide the helper here.
  area_ = korapp::rect(left, top, right, bottom);
  placeArea();
}

void CGraphChart::placeArea() {
  // The chart lays its plot area out itself inside these margins (less the room of the axis
  // labels and the title), so that series, grid and axes share one area.
  const QSizeF s = chart()->size();
  // Margins are whole pixels and must not be negative, which the fixed allowances could cause in a
  // small window. With a left edge of 0.15 and a chart 800 wide the margin is 120 - 50 = 70.
  auto px = [](double v) { return std::max(0, static_cast<int>(v)); };
  chart()->layout()->setContentsMargins(0, 0, 0, 0);
  chart()->setMargins(QMargins(px(area_.left() * s.width() - 50), px(area_.top() * s.height() - 30),
                               px((1.0 - area_.right()) * s.width()), px((1.0 - area_.bottom()) * s.height() - 40)));
  // Lays the chart out at once instead of at the next event, so that the overlay is redrawn
  // against the new plot area.
  chart()->layout()->invalidate();
  chart()->layout()->activate();
  overlay_->update();
}

void CGraphChart::resizeEvent(QResizeEvent* e) {
  // The base class goes first: it gives the chart its new size, from which placeArea computes the
  // margins.
  QChartView::resizeEvent(e);
  placeArea();
}

// Remembers the ranges as they are now as the view to come back to, so call it after setRanges.
// zoomFlag_ tells what the next right press does: true starts a drag, false restores the saved
// view.
void CGraphChart::enableZoom() {
  zoomEnabled_ = true;
  zoomFlag_ = true;
  saved_ = overlay_->ranges();
}

void CGraphChart::mousePressEvent(QMouseEvent* e) {
  if (zoomEnabled_ && e->button() == Qt::RightButton) {
    if (zoomFlag_) {
      dragging_ = true;
      start_ = e->position();
    } else {  // restore the saved view
      // Overlay and axes must change together, or the stored ranges would no longer match what the
      // axes show. In saved_, top() is the low y and bottom() the high one, which is the order
      // setRange wants.
      overlay_->setRanges(saved_.left(), saved_.right(), saved_.top(), saved_.bottom());
      for (QAbstractAxis* a : chart()->axes())
        if (auto* v = qobject_cast<QValueAxis*>(a))
          v->orientation() == Qt::Horizontal ? v->setRange(saved_.left(), saved_.right())
                                             : v->setRange(saved_.top(), saved_.bottom());
      zoomFlag_ = true;
    }
    return;
  }
  QChartView::mousePressEvent(e);
}

void CGraphChart::mouseReleaseEvent(QMouseEvent* e) {
  if (dragging_ && e->button() == Qt::RightButton) {
    dragging_ = false;
    const QRectF a = chart()->plotArea();
    const QRectF r = overlay_->ranges();
    // The reverse of the linear mapping in the overlay: with a plot area from 100 to 500 pixels
    // and a range of 0 to 100, pixel 200 gives 25. A second zoom would work the same way, as it
    // starts from the current ranges.
    auto unit = [&](QPointF p) {
      return QPointF(r.left() + (p.x() - a.left()) / a.width() * r.width(),
                     r.top() + (a.bottom() - p.y()) / a.height() * r.height());
    };
    // Mouse positions belong to the view widget, the plot area to the chart item, so each point
    // goes through scene coordinates first.
    const QPointF p0 = unit(chart()->mapFromScene(mapToScene(start_.toPoint()))),
                  p1 = unit(chart()->mapFromScene(mapToScene(e->position().toPoint())));
    // Normalizing allows a drag in any direction. A click without movement has no area; it leaves
    // the view and zoomFlag_ as they were, so the next right press starts a new drag.
    const QRectF z = QRectF(p0, p1).normalized();
    if (z.width() > 0 && z.height() > 0) {
      overlay_->setRanges(z.left(), z.right(), z.top(), z.bottom());
      for (QAbstractAxis* ax : chart()->axes())
        if (auto* v = qobject_cast<QValueAxis*>(ax))
          v->orientation() == Qt::Horizontal ? v->setRange(z.left(), z.right()) : v->setRange(z.top(), z.bottom());
      zoomFlag_ = false;
    }
    return;
  }
  QChartView::mouseReleaseEvent(e);
}

// ---- painter ----

void CGraphPainter::Draw(CGraphChart* chart) {
  // Kinds 1 to 3 share one routine, which checks the kind again to draw the points (1), the means
  // (2) or both (3). Another kind leaves the chart empty.
  switch (record_->nKind) {
    case 0: DrawUnivariate(chart); break;
    case 1: case 2: case 3: DrawBivariate(chart); break;
    case 4: DrawFrequencies3D(chart); break;
    case 5: DrawBoxWhisker(chart); break;
    case 6: DrawScatterMatrix(chart); break;
    default: break;
  }
}

void CGraphPainter::DrawUnivariate(CGraphChart* view) {
  // A reference, not a copy: for class intervals the axis limits are written back into the record,
  // and SetGraph hands them on to the producer.
  GRAPHSTRUCT& g = *record_;
  QChart* chart = view->chart();
  CGraphOverlay* ov = view->overlay();
  std::vector<std::vector<double>> rows;
  if (!ReadPoints(g.pszDataFile1, 2, rows)) return;
  const size_t n = rows.size();
  std::vector<double> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = rows[i][0];
    y[i] = rows[i][1];
  }
  // Only a record with the exact text "Bar Chart" and nVarType 0 is drawn by category; all others
  // get class intervals.
  const bool intervals = std::string(g.szText1) != "Bar Chart" || g.nVarType != 0;
  ClassIntervals ci;
  std::vector<double> bx, by;  // the bars' dataset
  QStringList legend;
  if (intervals) {
    ci = MakeClassIntervals(x, y);
    g.dXMin = ci.xMin;
    g.dXMax = ci.xMax;
    g.dYMin = 0.0;
    // Takes the empty class in front and the n real ones, and leaves the empty class at the end
    // out. For x = 10, 20, 30 the bars are centred on 0, 10, 20, 30 with counts 0 and the three y
    // values.
    bx.assign(ci.bounds.begin(), ci.bounds.begin() + static_cast<long>(n + 1));
    by.assign(ci.counts.begin(), ci.counts.begin() + static_cast<long>(n + 1));
  } else {
    for (size_t k = 1; k <= n; ++k) {
      // Categories stand at 1, 2, 3 and so on, whatever their x value is; the legend text ties the
      // number to its label. There are 15 label slots, and categories beyond them get an empty
      // name.
      bx.push_back(static_cast<double>(k));
      by.push_back(y[k - 1]);
      legend << QString::asprintf("Cat %d: ", static_cast<int>(k)) + first4(k <= 15 ? g.szCatX[k - 1] : std::string());
    }
  }
  if (g.nStyle == 4 && g.nVarList[0] == 4) {  // pie chart
    view->setArea(0.05, 0.05, 0.95, 0.95);
    auto* pie = new QPieSeries;
    bool pulled = false;
    for (size_t k = 0; k < n; ++k) {
      QPieSlice* s = pie->append(first4(k < 15 ? g.szCatX[k] : std::string()) + "     ", y[k]);
      s->setLabelVisible(true);
      s->setLabelFont(font("Arial", n < 6 ? 10 : 8, 1));
      s->setColor(GraphColour(static_cast<int>(k)));
      // Pulls out the first slice below 5.5 % of the cases and no other: with 200 cases, a count
      // of 10 is 5 % and qualifies. The test on nCases avoids a division by zero.
      if (!pulled && g.nCases > 0 && y[k] * 100.0 / g.nCases < 5.5) {
        s->setExploded(true);
        s->setExplodeDistanceFactor(0.2);
        pulled = true;
      }
    }
    pie->setHorizontalPosition(0.45);
    pie->setVerticalPosition(0.6);
    pie->setPieSize(0.4 * 2);
    chart->addSeries(pie);
    chart->legend()->show();
    chart->legend()->setAlignment(Qt::AlignLeft);
    chart->setTitleFont(font("Arial", 13, 3));
    chart->setTitle(QString::fromLatin1(g.szText3));
    // A pie has no axes and no captions, so nothing below applies to it.
    return;
  }
  view->setArea(0.15, 0.15, 0.85, 0.85);
  // the normal curve is drawn whole: the axes reach to its ends and its top
  std::vector<std::vector<double>> curve;
  const bool withCurve = (g.nStyle == 2 || g.nStyle == 3) && ReadPoints(g.pszDataFile2, 2, curve);
  // the curve holds the frequencies of classes of the histogram's width; the bars are drawn
  // with that width rounded as their labels are: the curve follows the bars, area for area
  if (intervals && g.dBarWidth > 0 && ci.width > 0)
    for (auto& r : curve) r[1] *= ci.width / g.dBarWidth;
  double xLo = g.dXMin, xHi = g.dXMax, yHi = g.dYMax;
  for (const auto& r : curve) {
    xLo = std::min(xLo, r[0]);
    xHi = std::max(xHi, r[0]);
    yHi = std::max(yHi, r[1]);
  }
  // The record's dYMax is only a starting value; the axis grows to the highest curve point and the
  // tallest bar, so neither is cut off.
  for (double c : by) yHi = std::max(yHi, c);
  // x axis: ten labelled ticks of class intervals, or one per category
  auto* xa = new QCategoryAxis;
  xa->setRange(xLo, xHi);
  xa->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  xa->setLabelsFont(font("Arial", 8, 0));
  if (intervals) {
    const double t = 0.1 * (xHi - xLo);
    // With a range of 0 to 50 the labels stand at 5, 10 and so on up to 45, written with the
    // decimals chosen for the class width. The upper end gets a blank label.
    for (int k = 1; k <= 9; ++k) xa->append(QString::asprintf("%.*f", ci.decimals, xLo + k * t), xLo + k * t);
    xa->append(" ", xHi);
  } else {
    for (size_t k = 1; k <= n; ++k) xa->append(QString::number(k), static_cast<double>(k));
  }
  xa->setTitleText(QString::fromLatin1(g.szText1));
  chart->addAxis(xa, Qt::AlignBottom);
  QValueAxis* ya = valueAxis(chart, Qt::AlignLeft, g.dYMin, yHi, 11);
  ya->setLabelFormat("%.0f");
  ya->setTitleText(QString::fromLatin1(g.szText2));
  // Comes after both axes are in the chart, because this call ties the overlay's anchor series to
  // them.
  ov->setRanges(xLo, xHi, g.dYMin, yHi);
  chart->setTitleFont(font("Arial", 13, 1));
  chart->setTitle(QString::fromLatin1(g.szText3));
  // bars from 0: a class interval fills its class, a category is twice the bar value wide
  attach(chart, barsOf(bx, by, intervals ? ci.width : 2 * g.dBarWidth));
  // Style 1 adds the polygon, style 2 the normal curve, style 3 both. For class intervals the
  // polygon starts from the empty class in front, so it rises from 0.
  if (g.nStyle == 1 || g.nStyle == 3) {
    auto* polygon = new QLineSeries;
    polygon->setName("Frequencies");
    for (size_t i = 0; i < bx.size(); ++i) polygon->append(bx[i], by[i]);
    polygon->setPen(QPen(Qt::darkBlue, 2, Qt::DashLine));
    attach(chart, polygon);
  }
  if (withCurve) {
    auto* normal = new QSplineSeries;
    normal->setName("Normal Curve");
    for (const auto& r : curve) normal->append(r[0], r[1]);
    normal->setPen(QPen(Qt::red, 2));
    attach(chart, normal);
  }
  if (!intervals) {
    ov->addText("Legend", QPointF(0.86, 0.10), font("Bookman Old Style", 9, 1));
    for (int i = 0; i < legend.size(); ++i)
      ov->addText(legend[i], QPointF(0.86, 0.16 + 0.04 * i), font("Bookman Old Style", n < 10 ? 7 : 6, 0));
  }
  // These captions sit to the right of the plot area, which ends at 0.85, at fractions of the
  // chart size, so they keep their place when the window changes size.
  const QFont f = font("Bookman Old Style", n < 10 ? 7 : 6, 0);
  ov->addText("Var: " + QString::fromLatin1(g.pszVarName), QPointF(0.86, 0.72), f);
  ov->addText(QString::asprintf("N = %ld", static_cast<long>(g.nCases)), QPointF(0.86, 0.76), f);
  ov->addText(fmt("Mean = %.3f", g.dMean), QPointF(0.86, 0.80), f);
  ov->addText(fmt("S.D. = %.3f", g.dStdDev), QPointF(0.86, 0.84), f);
}

void CGraphPainter::DrawBivariate(CGraphChart* view) {
  GRAPHSTRUCT& g = *record_;
  QChart* chart = view->chart();
  CGraphOverlay* ov = view->overlay();
  // Kept for OnUpdateCmd, which decides by this style which logarithmic plots the menu offers.
  graphShared().bivariateOption = g.nStyle;
  std::vector<std::vector<double>> points;
  // Needed for kind 2 as well, although it shows no points: the axis limits come from them.
  if (!ReadPoints(g.pszDataFile2, 2, points)) return;
  view->setArea(0.14, 0.14, 0.86, 0.86);
  double x0 = points[0][0], x1 = x0, y0 = points[0][1], y1 = y0;
  for (const auto& p : points) {
    x0 = std::min(x0, p[0]);
    x1 = std::max(x1, p[0]);
    y0 = std::min(y0, p[1]);
    y1 = std::max(y1, p[1]);
  }
  // When all points share one x or one y the range would be empty; it is widened by 1 on each
  // side.
  if (x1 <= x0) x0 -= 1, x1 += 1;
  if (y1 <= y0) y0 -= 1, y1 += 1;
  QValueAxis* xa = valueAxis(chart, Qt::AlignBottom, x0, x1, 6);
  QValueAxis* ya = valueAxis(chart, Qt::AlignLeft, y0, y1, 6);
  // nice ticks, one interval beyond the points, so that no marker sits on the frame
  for (QValueAxis* a : {xa, ya}) {
    // For example, nice ticks from 0 to 50 in steps of 10 become -10 to 60. Adding two ticks along
    // with the two intervals keeps the step at 10.
    a->applyNiceNumbers();
    const double step = (a->max() - a->min()) / std::max(1, a->tickCount() - 1);
    a->setRange(a->min() - step, a->max() + step);
    a->setTickCount(a->tickCount() + 2);
  }
  xa->setTitleFont(font("Arial", 10, 0));
  ya->setTitleFont(font("Arial", 10, 0));
  xa->setTitleText(QString::fromLatin1(g.szText1));
  ya->setTitleText(QString::fromLatin1(g.szText2));
  // Reads the limits back from the axes, since rounding and widening have moved them away from the
  // data.
  ov->setRanges(xa->min(), xa->max(), ya->min(), ya->max());
  chart->setTitleFont(font("Arial", 10, 1));
  chart->setTitle(QString::fromLatin1(g.szText3));
  if (g.nKind == 1 || g.nKind == 3) {
    auto* s = markers("Points", QScatterSeries::MarkerShapeCircle, 7, GraphColour(9));
    for (const auto& p : points) s->append(p[0], p[1]);
    attach(chart, s);
  }
  const QFont f = font("Arial", 7, 0);
  auto& shared = graphShared();
  ov->addText(QString::asprintf("N = %ld", static_cast<long>(g.nCases)), QPointF(0.87, 0.68), f);
  // For this kind the record's dStdDev is shown as r. The text is also kept in the shared struct,
  // because SetPlotMode blanks it on logarithmic axes and puts it back on linear ones.
  shared.rFirst = fmt("r = %.3f", g.dStdDev);
  shared.rText = ov->addText(shared.rFirst, QPointF(0.87, 0.75), f);
  shared.productText = ov->addText("(Product Moment)", QPointF(0.87, 0.79), font("Arial", 6, 0));
  if (g.nKind == 2 || g.nKind == 3) {
    std::vector<std::vector<double>> means;
    if (!ReadPoints(g.pszDataFile1, 2, means)) return;
    QLineSeries* l = lineOf(means);
    l->setName("Means");
    l->setPen(QPen(Qt::darkBlue, 2));
    attach(chart, l);
  }
}

void CGraphPainter::DrawFrequencies3D(CGraphChart* view) {
  GRAPHSTRUCT& g = *record_;
  QChart* chart = view->chart();
  CGraphOverlay* ov = view->overlay();
  // For this kind the range fields carry other things: dXMin the number of groups, dXMax the
  // number of categories, dYMin the value the height scale is made from.
  const int groups = static_cast<int>(g.dXMin), cats = static_cast<int>(g.dXMax);
  const Frequencies3DScale scale = Frequencies3DScaleOf(g.dYMin);
  std::vector<std::vector<double>> cells;
  // Also keeps the divisions by groups and cats below from meeting a zero.
  if (groups < 1 || cats < 1 || !ReadPoints(g.pszDataFile1, 2, cells)) return;
  std::vector<double> freq(static_cast<size_t>(groups * cats), 0.0);
  for (const auto& c : cells) {
    // Each row is a cell index and a count. The index runs through the groups within a category:
    // with 3 groups, category 2 and group j = 1 it is (2 - 1) * 3 + 1 = 4. An index outside the
    // table is ignored, and cells without a row stay 0.
    const long index = static_cast<long>(c[0]);
    if (index >= 0 && index < static_cast<long>(freq.size())) freq[static_cast<size_t>(index)] = c[1] * scale.factor;
  }
  view->setArea(0.05, 0.1, 0.95, 0.9);
  // The hidden axes only give the overlay a drawing space of 0 to 100 by -10 to 100. Frame, bars
  // and labels below use these units, not data values.
  QValueAxis* xa = valueAxis(chart, Qt::AlignBottom, 0, 100, 2);
  QValueAxis* ya = valueAxis(chart, Qt::AlignLeft, -10, 100, 2);
  xa->setVisible(false);
  ya->setVisible(false);
  ov->setRanges(0, 100, -10, 100);
  // wire frame
  ov->addShape(line(0, 100, 100, 100));
  ov->addShape(line(100, 100, 100, -10));
  for (int j = 0; j < 6; ++j) ov->addShape(line(15, 24 + 14 * j, 95, 24 + 14 * j));
  ov->addShape(line(5, -6, 85, -6));
  for (int j = 0; j < 6; ++j) ov->addShape(line(5, -6 + 14 * j, 15, 24 + 14 * j));
  ov->addShape(line(85, -6, 95, 23));
  ov->addShape(line(5, -6, 5, 64, Qt::DashLine));
  ov->addShape(line(95, 23, 95, 94, Qt::DashLine));
  ov->addShape(line(15, 23, 15, 94));
  // 3-D bars, back rows first: group j stands j/g of the way from the front to the back wall
  const double depth = 36.0 / std::max(groups, cats);
  const double dx = 10.0 / groups, dy = 30.0 / groups;
  // Counts down so that the group furthest back is added first; the overlay paints in that order
  // and nearer bars cover those behind them.
  for (int j = groups - 1; j >= 0; --j) {
    const QColor c = GraphColour(j);
    for (int k = 1; k <= cats; ++k) {
      const double h = freq[static_cast<size_t>((k - 1) * groups + j)];
      const double x0 = k * 75.0 / cats + 5 - depth / 2 + j * dx, y0 = -6 + j * dy;
      const double x1 = x0 + depth * 0.6, ex = dx * 0.6, ey = dy * 0.6;
      QPolygonF front, top, side;
      front << QPointF(x0, y0) << QPointF(x1, y0) << QPointF(x1, y0 + h) << QPointF(x0, y0 + h);
      top << QPointF(x0, y0 + h) << QPointF(x1, y0 + h) << QPointF(x1 + ex, y0 + h + ey) << QPointF(x0 + ex, y0 + h + ey);
      side << QPointF(x1, y0) << QPointF(x1 + ex, y0 + ey) << QPointF(x1 + ex, y0 + h + ey) << QPointF(x1, y0 + h);
      // Side, front and top are shades of one group colour, darker at the side and lighter on top,
      // which gives the bar its depth.
      ov->addShape(filled(side, c.darker(140)));
      ov->addShape(filled(front, c));
      ov->addShape(filled(top, c.lighter(120)));
    }
  }
  const QFont small = font("Arial", 8, 0);
  // One label every 14 units, the same spacing as the frame's lines, counting in the step that
  // Frequencies3DScaleOf chose.
  for (int j = 0; j <= 5; ++j) ov->addText(QString::asprintf("%d", j * scale.step), QPointF(2, -2 + 14 * j), small, true);
  const QFont groupFont = font("Arial", groups > 8 ? 6 : 8, 0);
  for (int i = 0; i < groups; ++i)
    ov->addText(" " + first4(i < 15 ? g.szCatY[static_cast<size_t>(i)] : std::string()),
                QPointF(82.5 + i * (10.0 / groups - 0.1), 3.5 + i * 24.0 / groups), groupFont, true);
  for (int k = 1; k <= cats; ++k)
    ov->addText(" " + first4(k <= 15 ? g.szCatX[static_cast<size_t>(k - 1)] : std::string()),
                QPointF(k * 75.0 / cats + 5 - (depth / 2 + 2.5), 0 - 10), small, true);
  ov->addText(QString::fromLatin1(g.szText1), QPointF(40, -10), font("Arial", 10, 0), true);
  ov->addText(QString::fromLatin1(g.szText2), QPointF(92, 9), font("Arial", 10, 0), true);
  chart->setTitleFont(font("Arial", 13, 1));
  chart->setTitle(QString::fromLatin1(g.szText3));
}

void CGraphPainter::DrawBoxWhisker(CGraphChart* view) {
  GRAPHSTRUCT& g = *record_;
  QChart* chart = view->chart();
  CGraphOverlay* ov = view->overlay();
  BoxWhiskerResult res;
  // The list counts variables from 0 and the routine from 1. An entry of -1 for the marker thus
  // becomes 0, which means no marker. The routine writes its plot file to pszDataFile2.
  const int code = BoxWhiskerSub(g.pszDataFile1, g.pszDataFile2, g.nVarList[0] + 1, g.nVarList[1] + 1, res);
  if (code != 0) {
    AfxMessageBox(QString::fromStdString(PlotSubMessage(code, "BoxWhiskerSub")), "BoxWhiskerSub", kButtonsOk,
                  kIconWarning);
    return;
  }
  std::vector<BoxStats> boxes;
  // The boxes are taken from the file just written, while the axis limits and titles come from the
  // result struct.
  if (!ReadBoxFile(g.pszDataFile2, boxes)) return;
  const int k = static_cast<int>(boxes.size());
  const double lo = res.yMin, hi = res.yMax;
  view->setArea(0.13, 0.17, 0.83, 0.9);
  auto* xa = new QCategoryAxis;
  // Box i is centred on x = i; running from 0 to k + 1 leaves room beside the first and last box.
  xa->setRange(0, k + 1);
  xa->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  for (int i = 1; i <= k; ++i) xa->append(QString::fromStdString(boxes[static_cast<size_t>(i - 1)].name), i);
  xa->append(" ", k + 1);
  xa->setTitleText(QString::fromStdString(res.xTitle));
  chart->addAxis(xa, Qt::AlignBottom);
  QValueAxis* ya = valueAxis(chart, Qt::AlignLeft, lo, hi, 6);
  const int decimals = lo > 1 ? 0 : lo < 1 ? 1 : 2;
  ya->setLabelFormat(hi >= 1000 || hi < 0.1 ? QString("%.3g") : QString("%.%1f").arg(decimals));
  ya->setTitleText(QString::fromStdString(res.yTitle));
  ov->setRanges(0, k + 1, lo, hi);
  auto* lowOut = markers("Dataset 9", QScatterSeries::MarkerShapeRectangle, 6, Qt::black);
  auto* highOut = markers("Dataset 11", QScatterSeries::MarkerShapeRectangle, 6, Qt::black);
  auto* means = markers("Dataset 10", QScatterSeries::MarkerShapeStar, 9, Qt::darkGreen);
  for (int i = 1; i <= k; ++i) {
    const BoxStats& b = boxes[static_cast<size_t>(i - 1)];
    // The box is two rectangles that meet at the median, in different colours, so the median shows
    // as the border between them.
    ov->addShape(filled(QPolygonF(rect(i - 0.25, b.q1, i + 0.25, b.median)), QColor(220, 20, 60)));
    ov->addShape(filled(QPolygonF(rect(i - 0.25, b.median, i + 0.25, b.q3)), QColor(0, 0, 139)));
    ov->addShape(line(i, b.whiskerLow, i, b.q1));
    ov->addShape(line(i, b.q3, i, b.whiskerHigh));
    ov->addShape(line(i - 0.1, b.whiskerLow, i + 0.1, b.whiskerLow));
    ov->addShape(line(i - 0.1, b.whiskerHigh, i + 0.1, b.whiskerHigh));
    // Outliers and means go into three series for all boxes together, attached once after the
    // loop.
    for (double o : b.lowOutliers) lowOut->append(i, o);
    for (double o : b.highOutliers) highOut->append(i, o);
    means->append(i, b.mean);
  }
  attach(chart, lowOut);
  attach(chart, highOut);
  attach(chart, means);
  chart->setTitleFont(font("Arial", 13, 1));
  chart->setTitle("Box & Whisker Plot");
}

void CGraphPainter::DrawScatterMatrix(CGraphChart* view) {
  GRAPHSTRUCT& g = *record_;
  QChart* chart = view->chart();
  CGraphOverlay* ov = view->overlay();
  std::vector<int> list;
  // At most eleven entries: the marker and ten variables. Adding 1 turns an entry of -1 into 0,
  // the value for no marker.
  for (int i = 0; i < std::min(g.nAux, 11); ++i) list.push_back(g.nVarList[static_cast<size_t>(i)] + 1);
  ScatterResult res;
  const int code = ScatterSub(g.pszDataFile1, g.pszDataFile2, list, res);
  if (code != 0) {
    AfxMessageBox(QString::fromStdString(PlotSubMessage(code, "ScatterSub")), "ScatterSub", kButtonsOk, kIconWarning);
    return;
  }
  std::vector<std::vector<double>> points;
  ReadPoints(g.pszDataFile2, 2, points);
  const int k = res.vars;
  const double s = 100.0 / k;
  view->setArea(0.25, 0.1, 0.85, 0.9);
  QValueAxis* xa = valueAxis(chart, Qt::AlignBottom, 0, 100, 2);
  QValueAxis* ya = valueAxis(chart, Qt::AlignLeft, 0, 100, 2);
  xa->setLabelsVisible(false);
  ya->setLabelsVisible(false);
  ov->setRanges(0, 100, 0, 100);
  ov->addShape(line(0, 100, 100, 100));
  ov->addShape(line(100, 100, 100, 0));
  for (int j = 1; j <= k; ++j) {
    ov->addShape(line(0, j * s, 100, j * s));
    ov->addShape(line(j * s, 0, j * s, 100));
  }
  static const QScatterSeries::MarkerShape shapes[5] = {
      QScatterSeries::MarkerShapeCircle, QScatterSeries::MarkerShapeRectangle, QScatterSeries::MarkerShapeTriangle,
      QScatterSeries::MarkerShapeStar, QScatterSeries::MarkerShapePentagon};
  // Markers shrink as cells get smaller: two variables give 2 * floor(4.05) = 8, ten give 2 *
  // floor(2.05) = 4.
  const double size = 2.0 * std::floor(4.55 - 0.25 * k);
  size_t next = 0;
  for (int j = 0; j < res.groups; ++j) {
    auto* series = markers(QString::fromStdString(res.groupLabels[static_cast<size_t>(j)]), shapes[j % 5],
                           std::max(size, 2.0), GraphColour(j));
    if (j >= 10) series->setBrush(Qt::NoBrush);
    // next runs on from group to group, as the file holds the groups one after another. With
    // counts of 12 and 6 the second group takes points 12 to 17. The size check ends the loop if
    // fewer points were read than counted.
    for (int i = 0; i < res.perGroup[static_cast<size_t>(j)] && next < points.size(); ++i, ++next)
      series->append(points[next][0], points[next][1]);
    attach(chart, series);
  }
  const QFont f = font("Bookman Old Style", static_cast<int>(std::floor(11 - 0.5 * k)), 1);
  for (int t = 0; t < k; ++t) {
    // Names and limits go into the diagonal cells, where ScatterSub places no points. With four
    // variables s is 25, so the name of variable t = 1 stands at (27.5, 40).
    ov->addText(fmt("%8.3g", res.minimum[static_cast<size_t>(t)]), QPointF((t + 0.1) * s, (t + 0.2) * s), f, true);
    ov->addText(QString::fromStdString(res.names[static_cast<size_t>(t)]), QPointF((t + 0.1) * s, (t + 0.6) * s), f, true);
    ov->addText(fmt("%8.3g", res.maximum[static_cast<size_t>(t)]), QPointF((t + 0.1) * s, (t + 0.9) * s), f, true);
  }
  chart->legend()->show();
  chart->legend()->setAlignment(Qt::AlignLeft);
  chart->legend()->setFont(font("Arial", 9, 0));
  chart->setTitleFont(font("Arial", 9, 0));
  chart->setTitle("To zoom, press the right mouse button and drag. Press the right button to restore");
  // Last, because it saves the ranges set above as the view to restore.
  view->enableZoom();
}

// ---- page ----

CGraphPage::CGraphPage(GRAPHSTRUCT* record, QWidget* parent) : QWidget(parent), record_(record) {}

void CGraphPage::CreateChart() {
  if (!painter_) painter_ = std::make_unique<CGraphPainter>(record_);
  const bool fromGvd = record_->nKind == 5 || record_->nKind == 6;  // plot data made from the GVD file
  // The text of the data files is kept so that SavePage can write it out after the files are gone;
  // OpenPage deletes its temporary files right after drawing. Kinds 5 and 6 keep nothing, since
  // their plot data can be made again.
  data1_ = fromGvd ? std::string() : slurp(record_->pszDataFile1);
  data2_ = fromGvd ? std::string() : slurp(record_->pszDataFile2);
  graphShared().graphType = record_->nKind;
  chart_ = new CGraphChart(this);
  // the chart covers the page from 0.005 to 0.99 both ways
  chart_->setGeometry(static_cast<int>(0.005 * width()), static_cast<int>(0.005 * height()),
                      static_cast<int>(0.985 * width()), static_cast<int>(0.985 * height()));
  painter_->Draw(chart_);
  chart_->show();
}

// Page and painter each hold their own pointer to the record, so both must be switched before the
// new chart is drawn. Neither owns it: the caller has to keep the record alive as long as it is
// shown.
void CGraphPage::SetRecord(GRAPHSTRUCT* record) {
  DeleteChart();
  record_ = record;
  if (painter_) painter_->SetRecord(record);
  CreateChart();
}

void CGraphPage::DeleteChart() {
  if (chart_) delete chart_.data();
}

void CGraphPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (chart_)
    chart_->setGeometry(static_cast<int>(0.005 * width()), static_cast<int>(0.005 * height()),
                        static_cast<int>(0.985 * width()), static_cast<int>(0.985 * height()));
}

// ---- view ----

CGraphView::CGraphView(QWidget* parent) : CView(nullptr, parent) { resize(640, 480); }

void CGraphView::SetGraph(GRAPHSTRUCT* record) {
  nPlotMode_ = 1;  // a new chart has linear axes
  // the window keeps its own copy: the sheet that made the record may close first
  const bool producers = record != own_.get();
  auto copy = std::make_unique<GRAPHSTRUCT>(*record);
  if (!page_) {
    page_ = new CGraphPage(copy.get(), this);
    page_->setObjectName("PAGE 1");
    page_->setGeometry(pageRect());
    page_->show();
    // Moving the unique_ptr leaves the struct where it is, so the pointer the page already holds
    // stays valid.
    own_ = std::move(copy);
    page_->CreateChart();
  } else {
    // The page changes over first, so it never points to the old record after own_ has freed it.
    page_->SetRecord(copy.get());
    own_ = std::move(copy);
  }
  // the bounds a histogram sets go back to the producer's record
  if (!producers) return;
  record->dXMin = own_->dXMin;
  record->dXMax = own_->dXMax;
  record->dYMin = own_->dYMin;
}

void CGraphView::resizeEvent(QResizeEvent* e) {
  CView::resizeEvent(e);
  if (menu_) menu_->setGeometry(0, 0, width(), menu_->sizeHint().height());
  if (page_) page_->setGeometry(pageRect());
}

// The page gets what the menu bar leaves free. OpenPage makes the menu before SetGraph, so the
// page is placed below it from the start.
QRect CGraphView::pageRect() const {
  QRect r = rect();
  if (menu_) r.setTop(menu_->sizeHint().height());
  return r;
}

void CGraphView::MakePageMenu() {
  menu_ = new QMenuBar(this);
  menu_->setObjectName("PAGEMENU");
  const struct {
    int popup;
    int id;  // 0: a separator
    const char* text;
  } items[] = {{0, ID_EXPORT_METAFILE, "&Export As Metafile"}, {0, 0, nullptr},
               {0, ID_PRINT_PAGE, "Print &Page"},               {0, ID_PRINT_CHART, "Print &Chart"},
               {0, ID_PRINTER_SETUP, "Printer &Setup..."},      {0, ID_PRINT_OPTIONS, "Printing &Options..."},
               {0, 0, nullptr},                                 {0, ID_OPEN_PAGE, "&Open Page"},
               {0, ID_SAVE_PAGE, "Save P&age"},                 {1, ID_COPY, "&Copy\tCtrl+C"},
               {1, ID_DELETE, "&Delete\tDel"},                  {1, ID_PARAMETERS, "&Parameters..."},
               {2, ID_PLOT_Y_X, "Plot Y on  X"},                {2, ID_PLOT_LOGY_X, "Plot log(Y)  on X"},
               {2, ID_PLOT_Y_LOGX, "Plot Y on log(X)"},         {2, ID_PLOT_LOGY_LOGX, "Plot log(Y) on log(X)"},
               {2, 0, nullptr},                                 {2, 71, "Chart &Option"},
               {3, 60, "&Redraw"},                              {3, 61, "Page &Option"}};
  QMenu* popups[4] = {menu_->addMenu("&File"), menu_->addMenu("&Edit"), menu_->addMenu("&Chart"),
                      menu_->addMenu("&Page")};
  for (const auto& it : items) {
    if (it.id == 0) {
      popups[it.popup]->addSeparator();
      continue;
    }
    QAction* a = popups[it.popup]->addAction(QString::fromLatin1(it.text));
    // The command number travels as the object name; the refresh below reads it back from there.
    a->setObjectName(QString::number(it.id));
    a->setCheckable(it.popup >= 2);
    // Copied by value into the handler, because the loop variable is gone when the action fires.
    const int id = it.id;
    QObject::connect(a, &QAction::triggered, this, [this, id] { OnCmdMsg(id); });
  }
  // a top-level page starts with item 60 checked
  popups[3]->actions().first()->setChecked(true);
  // Brings the states up to date whenever a menu is about to open. Only the plot modes take their
  // check mark from OnUpdateCmd; the other checkable items keep the one they have.
  for (QMenu* m : popups)
    QObject::connect(m, &QMenu::aboutToShow, this, [this, m] {
      for (QAction* a : m->actions()) {
        CCmdUI ui;
        const int id = a->objectName().toInt();
        if (a->isSeparator() || !OnUpdateCmd(id, ui)) continue;
        a->setEnabled(ui.enabled);
        if (id >= ID_PLOT_Y_X && id <= ID_PLOT_LOGY_LOGX) a->setChecked(ui.checked);
      }
    });
  menu_->setGeometry(0, 0, width(), menu_->sizeHint().height());
  menu_->show();
}

void CGraphView::OnActivateView(bool active) {
  CMainFrame* f = APPUTIL_GetMainFrame();
  if (!f) return;
  if (active) f->ToggleBarVisible(kDataView, 0);
  f->SetAutoMenuEnable(!active);  // off while a graph view is active
}

bool CGraphView::ExportSvg(const QString& path) {
  if (!page_) return false;
  QSvgGenerator svg;
  svg.setFileName(path);
  svg.setSize(page_->size());
  // A view box of the same size makes one drawing unit equal one page pixel, so the chart lands
  // where it stands on the page.
  svg.setViewBox(QRect(QPoint(0, 0), page_->size()));
  svg.setTitle("PAGE 1");
  QPainter painter;
  if (!painter.begin(&svg)) return false;
  if (CGraphChart* c = page_->chart()) c->render(&painter, QRectF(c->geometry()), c->rect());
  return painter.end();
}

// One printer for the graph windows, set up by 402 and 403.
static QPrinter& graphPrinter() {
  static QPrinter printer;
  return printer;
}

void CGraphView::Print(bool wholePage) {
  if (!page_) return;
  QPrintDialog dlg(&graphPrinter(), this);
  if (services().runModal(dlg, 0) != QDialog::Accepted) return;
  QPainter painter;
  if (!painter.begin(&graphPrinter())) return;
  // Without a chart the whole page is printed, even if only the chart was asked for.
  QWidget* what = wholePage || !page_->chart() ? static_cast<QWidget*>(page_) : page_->chart();
  // the picture fills the page, its proportions kept
  const QRect target = painter.viewport();
  // The smaller of the two ratios fits both ways: 640 by 480 onto 4800 by 6600 gives 7.5 and
  // 13.75, so 7.5 is used. The floor of 1 avoids a division by zero.
  const double scale = std::min(static_cast<double>(target.width()) / std::max(1, what->width()),
                                static_cast<double>(target.height()) / std::max(1, what->height()));
  painter.scale(scale, scale);
  what->render(&painter, QPoint(0, 0), QRegion(), QWidget::DrawChildren);
  painter.end();
}

void CGraphView::Parameters() {
  CGraphChart* c = page_ ? page_->chart() : nullptr;
  if (!c) return;
  QChart* chart = c->chart();
  const QList<QAbstractAxis*> xs = chart->axes(Qt::Horizontal), ys = chart->axes(Qt::Vertical);
  QAbstractAxis* xa = xs.isEmpty() ? nullptr : xs.first();
  QAbstractAxis* ya = ys.isEmpty() ? nullptr : ys.first();
  QDialog dlg(this);
  dlg.setObjectName(QString::number(ID_PARAMETERS));
  dlg.setWindowTitle("Parameters");
  auto* form = new QFormLayout(&dlg);
  // Adds one labelled line to the form and returns the edit, which is read after the dialog
  // closes. Fields without an axis behind them, as for a pie, are shown disabled.
  auto field = [&](const char* name, const char* label, const QString& value, bool enabled = true) {
    auto* e = new QLineEdit(value, &dlg);
    e->setObjectName(name);
    e->setEnabled(enabled);
    form->addRow(label, e);
    return e;
  };
  // the range of an axis: value and log axes (category axes are value axes)
  auto range = [](QAbstractAxis* a, double& lo, double& hi) {
    // The comma expression stores both limits and returns true. A null axis fails both casts and
    // ends in false.
    if (auto* v = qobject_cast<QValueAxis*>(a)) return lo = v->min(), hi = v->max(), true;
    if (auto* l = qobject_cast<QLogValueAxis*>(a)) return lo = l->min(), hi = l->max(), true;
    return false;
  };
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  const bool hasX = range(xa, x0, x1), hasY = range(ya, y0, y1);
  QLineEdit* title = field("title", "Title:", chart->title());
  QLineEdit* xTitle = field("xtitle", "X-axis title:", xa ? xa->titleText() : QString(), xa != nullptr);
  QLineEdit* yTitle = field("ytitle", "Y-axis title:", ya ? ya->titleText() : QString(), ya != nullptr);
  QLineEdit* xMin = field("xmin", "Minimum X:", hasX ? QString::number(x0) : QString(), hasX);
  QLineEdit* xMax = field("xmax", "Maximum X:", hasX ? QString::number(x1) : QString(), hasX);
  QLineEdit* yMin = field("ymin", "Minimum Y:", hasY ? QString::number(y0) : QString(), hasY);
  QLineEdit* yMax = field("ymax", "Maximum Y:", hasY ? QString::number(y1) : QString(), hasY);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  form->addRow(buttons);
  // The chart is compared again because the dialog runs its own event loop, in which the chart may
  // be replaced or deleted. The pointers taken above would then be stale.
  if (services().runModal(dlg, ID_PARAMETERS) != QDialog::Accepted || page_->chart() != c) return;
  chart->setTitle(title->text());
  if (xa) xa->setTitleText(xTitle->text());
  if (ya) ya->setTitleText(yTitle->text());
  // a range is taken when both ends are numbers, the lower below the upper (above 0 on a log axis)
  auto take = [](QAbstractAxis* a, QLineEdit* lo, QLineEdit* hi, double& from, double& to) {
    bool ok0 = false, ok1 = false;
    const double v0 = lo->text().toDouble(&ok0), v1 = hi->text().toDouble(&ok1);
    // Written as !(v0 < v1) so that NaN is refused too. A refused pair leaves axis and overlay
    // range as they were, without a message.
    if (!ok0 || !ok1 || !(v0 < v1) || (qobject_cast<QLogValueAxis*>(a) && v0 <= 0)) return;
    a->setRange(v0, v1);
    from = v0;
    to = v1;
  };
  // Starts from the current ranges, so that a direction whose entry was not taken keeps its old
  // limits.
  const QRectF r = c->overlay()->ranges();
  double rx0 = r.left(), rx1 = r.right(), ry0 = r.top(), ry1 = r.bottom();
  if (hasX) take(xa, xMin, xMax, rx0, rx1);
  if (hasY) take(ya, yMin, yMax, ry0, ry1);
  c->overlay()->setRanges(rx0, rx1, ry0, ry1);
}

// Writes a text page of one "key value" pair per line, followed by two data blocks. Returns false
// without a page or when writing fails.
bool CGraphView::SavePage(const std::string& path) {
  if (!page_ || !page_->record()) return false;
  const GRAPHSTRUCT& g = *page_->record();
  std::ostringstream out;
  // Classic locale and 17 digits make the numbers independent of the user's settings and let
  // doubles come back unchanged.
  out.imbue(std::locale::classic());
  out.precision(17);
  out << kPageMagic << '\n';
  // The kind has to stand before the data blocks: OpenPage looks at it to decide what the first
  // block is for.
  out << "kind " << g.nKind << "\nstyle " << g.nStyle << "\nflag " << g.nFlag << "\naux " << g.nAux << "\ncases "
      << g.nCases << "\nvartype " << g.nVarType << '\n';
  out << "range " << g.dXMin << ' ' << g.dXMax << ' ' << g.dYMin << ' ' << g.dYMax << "\nbar " << g.dBarWidth
      << "\nmean " << g.dMean << "\nspread " << g.dStdDev << "\nvarlist";
  for (int v : g.nVarList) out << ' ' << v;
  // Each text must stay on one line, since the reader would take what follows a line end as a new
  // key.
  out << "\ntext1 " << oneLine(g.szText1) << "\ntext2 " << oneLine(g.szText2) << "\ntext3 " << oneLine(g.szText3)
      << "\nvarname " << oneLine(g.pszVarName) << "\nblank " << oneLine(g.pszBlank) << '\n';
  for (size_t i = 0; i < 15; ++i) {
    // Empty labels are left out, which is why the slot number is written along with each text.
    if (!g.szCatX[i].empty()) out << "catx " << i << ' ' << oneLine(g.szCatX[i]) << '\n';
    if (!g.szCatY[i].empty()) out << "caty " << i << ' ' << oneLine(g.szCatY[i]) << '\n';
  }
  // For these kinds the page stores the path of the GVD file, not its values; both data blocks are
  // then empty and the chart is computed again when the page is opened.
  if (g.nKind == 5 || g.nKind == 6) out << "gvd " << oneLine(g.pszDataFile1) << '\n';
  // Exactly two blocks, each headed by its line count, and nothing after them: OpenPage stops
  // reading when the second one is done.
  for (const std::string* data : {&page_->data1(), &page_->data2()}) {
    std::istringstream lines(*data);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(oneLine(l));
    out << "data " << all.size() << '\n';
    for (const std::string& l : all) out << l << '\n';
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out.str();
  // Flushed before the state is tested, so an error on the last buffered part is noticed.
  return static_cast<bool>(file.flush());
}

// Rebuilds the record from a saved page, puts the data blocks into temporary files, because the
// painter reads from files, and shows the result in a window of its own. Returns null when the
// file is not accepted. The new view deletes itself when closed, so the caller does not own it.
CGraphView* CGraphView::OpenPage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kPageMagic) return nullptr;
  auto g = std::make_unique<GRAPHSTRUCT>();
  std::vector<std::string> temps;
  auto cleanup = [&temps] {
    for (const std::string& t : temps) std::remove(t.c_str());
  };
  int blocks = 0;
  while (blocks < 2 && std::getline(in, line)) {
    // Splits at the first blank; the rest may contain further blanks, as titles do. A line without
    // a blank is a key with an empty value.
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank), rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    std::istringstream v(rest);
    v.imbue(std::locale::classic());
    if (key == "kind") v >> g->nKind;
    else if (key == "style") v >> g->nStyle;
    else if (key == "flag") v >> g->nFlag;
    else if (key == "aux") v >> g->nAux;
    else if (key == "cases") v >> g->nCases;
    else if (key == "vartype") v >> g->nVarType;
    else if (key == "range") v >> g->dXMin >> g->dXMax >> g->dYMin >> g->dYMax;
    else if (key == "bar") v >> g->dBarWidth;
    else if (key == "mean") v >> g->dMean;
    else if (key == "spread") v >> g->dStdDev;
    else if (key == "varlist") for (int& x : g->nVarList) v >> x;
    else if (key == "text1") SetGraphText(g->szText1, rest);
    else if (key == "text2") SetGraphText(g->szText2, rest);
    else if (key == "text3") SetGraphText(g->szText3, rest);
    else if (key == "varname") g->pszVarName = rest;
    else if (key == "blank") g->pszBlank = rest;
    else if (key == "gvd") g->pszDataFile1 = rest;
    else if (key == "catx" || key == "caty") {
      size_t i = 15;
      v >> i;
      if (i >= 15) return nullptr;
      std::string label;
      std::getline(v >> std::ws, label);
      (key == "catx" ? g->szCatX : g->szCatY)[i] = label.substr(0, 8);
    } else if (key == "data") {
      long n = -1;
      v >> n;
      // A block must state a count between 0 and 10,000,000. The lines after it are copied as they
      // are and not looked at as keys.
      if (!v || n < 0 || n > 10000000) {
        cleanup();
        return nullptr;
      }
      const std::string temp = korutils::GetTempName("KS");
      if (temp.empty()) {
        cleanup();
        return nullptr;
      }
      temps.push_back(temp);
      std::ofstream t(temp, std::ios::binary);
      for (long k = 0; k < n; ++k) {
        if (!std::getline(in, line)) {
          cleanup();
          return nullptr;
        }
        t << line << '\n';
      }
      // Kinds 5 and 6 keep the GVD path from the "gvd" line as their first file. The second
      // temporary file only gives the plotting routine a place to write to.
      const bool fromGvd = g->nKind == 5 || g->nKind == 6;
      if (blocks == 0 && !fromGvd) g->pszDataFile1 = temp;
      if (blocks == 1) g->pszDataFile2 = temp;
      ++blocks;
    }
    // A value that does not parse rejects the file. An unknown key passes, since nothing was read
    // from v, and so does an empty value.
    if (!v && key != "data" && !rest.empty() && key.rfind("text", 0) != 0) {
      cleanup();
      return nullptr;
    }
  }
  // Both blocks and a kind that the painter knows are required before a window is made.
  if (blocks < 2 || g->nKind < 0 || g->nKind > 6) {
    cleanup();
    return nullptr;
  }
  auto* view = new CGraphView;
  view->setAttribute(Qt::WA_DeleteOnClose, true);
  view->setWindowTitle("PAGE 1");
  // The view owns the record before SetGraph gets it, which is the case SetGraph recognizes by
  // comparing the pointers.
  view->own_ = std::move(g);
  view->MakePageMenu();
  view->SetGraph(view->own_.get());
  view->show();
  // Only now, after SetGraph has drawn the chart and the page has taken in the text of both files.
  cleanup();
  return view;
}

// Modes: 1 linear, 2 logarithmic y, 3 logarithmic x, 4 both. Only the axes are exchanged; the
// series keep their values. A call for a chart that is not bivariate, or with a mode outside 1 to
// 4, does nothing.
void CGraphView::SetPlotMode(int mode) {
  CGraphChart* view = page_ ? page_->chart() : nullptr;
  const int type = graphShared().graphType;
  if (!view || type < 1 || type > 3 || mode < 1 || mode > 4) return;
  QChart* chart = view->chart();
  const bool logX = mode == 3 || mode == 4, logY = mode == 2 || mode == 4;
  for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
    const bool wantLog = o == Qt::Horizontal ? logX : logY;
    const QList<QAbstractAxis*> axes = chart->axes(o);
    if (axes.isEmpty()) continue;
    QAbstractAxis* old = axes.first();
    const bool isLog = qobject_cast<QLogValueAxis*>(old) != nullptr;
    // An axis already of the wanted type stays, along with any range the user gave it.
    if (isLog == wantLog) continue;
    // the data range along this axis, and its smallest positive value for a log scale
    double lo = 0, hi = 0, pos = 0;
    bool any = false, anyPos = false;
    for (QAbstractSeries* s : chart->series())
      if (auto* xy = qobject_cast<QXYSeries*>(s))
        for (const QPointF& p : xy->points()) {
          const double v = o == Qt::Horizontal ? p.x() : p.y();
          lo = any ? std::min(lo, v) : v;
          hi = any ? std::max(hi, v) : v;
          any = true;
          // A logarithmic axis cannot start at 0 or below, so the smallest positive value is
          // tracked apart from lo.
          if (v > 0) {
            pos = anyPos ? std::min(pos, v) : v;
            anyPos = true;
          }
        }
    QAbstractAxis* next;
    if (wantLog) {
      auto* a = new QLogValueAxis;
      a->setBase(10);
      a->setLabelFormat("%g");
      const double top = anyPos ? std::max(hi, pos) : 10.0;
      // Leaves a margin of a factor 1.1 at both ends: positive values from 0.5 to 200 give about
      // 0.45 to 220. Without a positive value the axis runs from 1 to 11.
      a->setRange(anyPos ? pos / 1.1 : 1.0, top * 1.1);
      next = a;
    } else {
      auto* a = new QValueAxis;
      a->setRange(lo, hi > lo ? hi : lo + 1);
      a->applyNiceNumbers();
      a->setTickCount(6);
      next = a;
    }
    // Titles and fonts are carried over while the old axis still exists.
    next->setTitleText(old->titleText());
    next->setTitleFont(old->titleFont());
    next->setLabelsFont(old->labelsFont());
    const Qt::Alignment side = o == Qt::Horizontal ? Qt::AlignBottom : Qt::AlignLeft;
    // Removing an axis gives it back to the caller, so it has to be deleted here.
    chart->removeAxis(old);
    delete old;
    chart->addAxis(next, side);
    // This includes the overlay's anchor series, through which the overlay follows the new scale.
    for (QAbstractSeries* s : chart->series()) s->attachAxis(next);
  }
  auto& shared = graphShared();
  auto& texts = view->overlay()->texts();
  // The indexes come from the chart drawn last and are checked before use. The coefficient belongs
  // to the linear plot, so the other modes replace both texts with blanks.
  if (shared.rText < texts.size() && shared.productText < texts.size()) {
    texts[shared.rText].text = mode == 1 ? shared.rFirst : QString(11, ' ');
    texts[shared.productText].text = mode == 1 ? QString("(Product Moment)") : QString(11, ' ');
  }
  view->overlay()->update();
  nPlotMode_ = mode;
}

// Returns true for each command it handles, even if nothing could be done, as without a page or
// after a cancelled dialog. False means the number is not known here.
bool CGraphView::OnCmdMsg(int id) {
  CGraphChart* c = page_ ? page_->chart() : nullptr;
  switch (id) {
    case ID_EXPORT_METAFILE: {
      int row = 1;
      const QString path = services().chooseFile(true, "Export As Metafile", {"SVG Files (*.svg)"}, &row);
      // An empty path means the user cancelled, which is no error.
      if (!path.isEmpty() && !ExportSvg(path)) AfxMessageBox("Unable to write " + path);
      return true;
    }
    case ID_PRINT: case ID_PRINT_PAGE: Print(true); return true;
    case ID_PRINT_CHART: Print(false); return true;
    case ID_PRINTER_SETUP: case ID_PRINT_OPTIONS: {
      QPageSetupDialog dlg(&graphPrinter(), this);
      services().runModal(dlg, id);
      return true;
    }
    case ID_COPY: {
      // Copies the chart, or the bare page once the chart has been deleted.
      QWidget* what = c ? static_cast<QWidget*>(c) : page_;
      if (what) QGuiApplication::clipboard()->setImage(what->grab().toImage());
      return true;
    }
    case ID_DELETE: if (page_) page_->DeleteChart(); return true;
    case ID_PARAMETERS: Parameters(); return true;
    case ID_PLOT_Y_X: SetPlotMode(1); return true;
    case ID_PLOT_LOGY_X: SetPlotMode(2); return true;
    case ID_PLOT_Y_LOGX: SetPlotMode(3); return true;
    case ID_PLOT_LOGY_LOGX: SetPlotMode(4); return true;
    case ID_SAVE_PAGE:
      // Saving and opening use the same fixed name in the current directory, so each save replaces
      // the one before.
      if (!SavePage("SAVEPAGE.ASC")) AfxMessageBox("Unable to write SAVEPAGE.ASC");
      return true;
    case ID_OPEN_PAGE:
      if (!OpenPage("SAVEPAGE.ASC")) AfxMessageBox("Unable to read SAVEPAGE.ASC");
      return true;
    // Accepted without any action here.
    case 60: case 61: case 71: return true;
    case 9031: case 9032: case 9033: return dataView_ && dataView_->OnCmdMsg(id);
    default: return false;
  }
}

bool CGraphView::OnUpdateCmd(int id, CCmdUI& ui) {
  const GraphShared& s = graphShared();
  // plot modes act on bivariate charts only
  const bool bivariate = s.graphType >= 1 && s.graphType <= 3;
  // Style 1 allows all plots, 2 rules out logarithmic y, 3 rules out logarithmic x, and 4 leaves
  // only the linear plot. Both axes logarithmic therefore needs style 1.
  const int o = s.bivariateOption;
  switch (id) {
    case ID_PLOT_Y_X: ui.enabled = bivariate; ui.checked = nPlotMode_ == 1; return true;
    case ID_PLOT_LOGY_X: ui.enabled = bivariate && o != 2 && o != 4; ui.checked = nPlotMode_ == 2; return true;
    case ID_PLOT_Y_LOGX: ui.enabled = bivariate && o != 3 && o != 4; ui.checked = nPlotMode_ == 3; return true;
    case ID_PLOT_LOGY_LOGX: ui.enabled = bivariate && o == 1; ui.checked = nPlotMode_ == 4; return true;
    case 57609: case 40038: case 40039: ui.enabled = false; return true;
    case ID_EXPORT_METAFILE: case ID_PRINT: case ID_PRINT_PAGE: case ID_PRINT_CHART: case ID_PRINTER_SETUP:
    case ID_PRINT_OPTIONS: case ID_COPY: case ID_DELETE: case ID_PARAMETERS: case ID_OPEN_PAGE: case ID_SAVE_PAGE:
    case 60: case 61: case 71:
      ui.enabled = true;
      return true;
    case 9031: case 9032: case 9033:  // as the data sheet of the graphs allows
      // Without a data view, or when it does not know the command, the item is greyed out.
      if (!dataView_ || !dataView_->OnUpdateCmd(id, ui)) ui.enabled = false;
      return true;
    default: return false;
  }
}

// ---- the one graph window ----

CGraphView* CKorAppUtil::graphView() const { return static_cast<CGraphView*>(graphView_.data()); }

// Reuses the one graph window if it exists, else makes one, inside the main frame when there is
// one and free-standing otherwise.
int CKorAppUtil::OpenGraphWindow(GRAPHSTRUCT* record) {
  CGraphView* view = graphView();
  if (!view) {
    CMainFrame* frame = frame_;
    view = new CGraphView;
    view->setWindowTitle("Graph");
    if (frame) {
      frame->AddView(view, "Graph");  // sized and placed inside the area, as the other windows
      // The attribute goes to the frame's subwindow, the widget that receives the close; deleting
      // it deletes the view inside.
      if (auto* w = qobject_cast<QMdiSubWindow*>(view->parentWidget())) w->setAttribute(Qt::WA_DeleteOnClose, true);
    } else {
      view->setAttribute(Qt::WA_DeleteOnClose, true);
      view->show();
    }
    graphView_ = view;
  }
  // Called after the window has been placed, so the first chart is laid out in the size it will
  // have. It also resets an existing window to linear axes.
  view->SetGraph(record);
  view->setWindowTitle("Graph");
  if (frame_) frame_->ActivateView(view);
  return 1;
}

}  // namespace korapp
