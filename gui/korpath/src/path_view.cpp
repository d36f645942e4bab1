// The path-diagram view: mapping, off-screen painting, grid, invalidation, selection and
// the dispatch of mouse input to the drawing tools; the surface over QPainter and the
// screen's display service.
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "korpath/path_doc.h"
#include "korpath/projects.h"
#include "korutils/data_table.h"
#include "korutils/drag_drop.h"
#include "korutils/replace_ext.h"

namespace korpath {

// Maps the diagram's logical units to pixels, paints it through a surface over QPainter, and turns
// commands and mouse events into calls on the document and the drawing tools. A change reaches the
// screen by marking client areas invalid; the next paint event renders the whole client area into
// an image and copies it to the widget. A mouse press looks up the tool for g_nCurShape, and the
// moves and release that follow go to that same tool. The current shape, the tool table and the
// display pointer are shared by all views, while selection, marks, zoom and scroll belong to one
// view.
int g_nCurShape = 0;

namespace {

CPathDisplay g_screenDisplay;
// Null means the built-in screen display is used. The pointer is not owned, so a display that is
// set here must outlive its use or be replaced by null first.
CPathDisplay* g_display = nullptr;
// Tools by shape number. Nothing here deletes them, so a registered tool has to stay alive as long
// as it can be looked up.
std::map<int, CPathTool*> g_tools;

// The product is formed in double, so it cannot overflow int, and the quotient is rounded to
// nearest: 855 * 96 / 100 = 820.8 gives 821. The divisor must not be zero.
int MulDiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

// The lowest byte is red and the third is blue, the reverse of the usual RRGGBB notation: 0x0000FF
// is pure red.
QColor ToQColor(korapp::Colour c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The height may have either sign, as only its magnitude counts: -12 at scale 0.96 is 11.52 and
// becomes 12 pixels. It is held to at least 1 because Qt rejects a pixel size of zero. A weight of
// 0 leaves Qt's default; others are cut to a multiple of ten and held within 100 to 900, so 455
// becomes 450.
QFont ToQFont(const korapp::LogFont& f, double scale) {
  QFont font(QString::fromStdString(f.faceName));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::abs(f.height) * scale))));
  if (f.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight / 10 * 10, 100, 900)));
  font.setItalic(f.italic != 0);
  font.setUnderline(f.underline != 0);
  font.setStrikeOut(f.strikeOut != 0);
  return font;
}

// The drawing surface over a painter.
class CQtSurface : public CPathSurface {
 public:
  // The mapping is copied, so later scrolling or zooming of the view does not affect a surface in
  // use. The painter is held by reference and must outlive the surface.
  CQtSurface(QPainter& painter, const CPathMapping& map, bool printing) : p_(painter), map_(map), printing_(printing) {}
  bool IsPrinting() const override { return printing_; }
  // Text colour, background and alignment are kept beside the painter, so they are pushed together
  // with its own state. The current point of MoveTo and LineTo is not part of what is saved.
  void Save() override {
    p_.save();
    stack_.push_back(state_);
  }
  void Restore() override {
    p_.restore();
    if (!stack_.empty()) {
      state_ = stack_.back();
      stack_.pop_back();
    }
  }
  // The style indexes the table, and 6 or more falls back to a solid line. The width follows the
  // horizontal scale but stays at least one pixel: at scale 0.96 a width of 6 gives 5.76 pixels,
  // while a width of 1 is raised from 0.96 to 1.
  bool SetPen(const korapp::LogPen& pen) override {
    const Qt::PenStyle styles[] = {Qt::SolidLine,   Qt::DashLine,       Qt::DotLine,
                                   Qt::DashDotLine, Qt::DashDotDotLine, Qt::NoPen};
    QPen q(ToQColor(pen.colour));
    q.setWidthF(std::max(1.0, pen.widthX * map_.scaleX));
    q.setStyle(pen.style < 6 ? styles[pen.style] : Qt::SolidLine);
    p_.setPen(q);
    return true;
  }
  bool SetBrush(const korapp::LogBrush& brush) override {
    const Qt::BrushStyle style = brush.style == 1   ? Qt::NoBrush
                                 : brush.style == 2 ? Qt::DiagCrossPattern
                                                    : Qt::SolidPattern;
    p_.setBrush(QBrush(ToQColor(brush.colour), style));
    return true;
  }
  bool SetFont(const korapp::LogFont& font) override {
    p_.setFont(ToQFont(font, map_.scaleY));
    return true;
  }
  void SetBkMode(bool opaque) override { state_.opaque = opaque; }
  void SetBkColor(korapp::Colour c) override { state_.bk = c; }
  void SetTextColor(korapp::Colour c) override { state_.text = c; }
  void SetTextAlign(unsigned a) override { state_.align = a; }
  // The current point is held in device coordinates, so a chain of LineTo calls maps each end
  // point just once.
  void MoveTo(CPoint p) override { current_ = map_.ToDevice(p); }
  void LineTo(CPoint p) override {
    const QPointF to = map_.ToDevice(p);
    p_.drawLine(current_, to);
    current_ = to;
  }
  void Polygon(const std::vector<CPoint>& points) override {
    QPolygonF poly;
    for (const CPoint& q : points) poly << map_.ToDevice(q);
    p_.drawPolygon(poly);
  }
  void Rectangle(const CRect& r) override { p_.drawRect(Device(r)); }
  void Ellipse(const CRect& r) override { p_.drawEllipse(Device(r)); }
  // Text is centred horizontally at the top of the rectangle and may run past its edges, since
  // clipping is off. In opaque mode the background is filled behind the measured text and not
  // across the whole rectangle. QPainter draws text with the pen, so the text colour is set inside
  // a save and restore to leave the pen for lines untouched.
  void DrawText(const std::string& text, const CRect& r) override {
    const QRectF d = Device(r);
    const QString s = QString::fromLatin1(text.c_str());
    const QRectF used = p_.boundingRect(d, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, s);
    if (state_.opaque) p_.fillRect(used, ToQColor(state_.bk));
    p_.save();
    p_.setPen(ToQColor(state_.text));
    p_.drawText(d, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, s);
    p_.restore();
  }
  void TextOut(CPoint p, const std::string& text) override {
    const QPointF d = map_.ToDevice(p);
    const QString s = QString::fromLatin1(text.c_str());
    const QFontMetricsF fm(p_.font());
    double x = d.x(), y = d.y();
    // Both bits of 6 have to be set for centring; an alignment of 2 alone leaves x as it is.
    if ((state_.align & 6) == 6) x -= fm.horizontalAdvance(s) / 2;
    // QPainter places text by its baseline. Going up by the descent makes the point the bottom of
    // the text, and going down by the ascent makes it the top.
    if ((state_.align & 8) == 8)
      y -= fm.descent();
    else
      y += fm.ascent();
    p_.save();
    p_.setPen(ToQColor(state_.text));
    p_.drawText(QPointF(x, y), s);
    p_.restore();
  }
  // Measured in pixels with the painter's current font and divided by the scale to return logical
  // units, so SetFont has to come first. At scale 0.96, 48 pixels are reported as 50.
  CSize TextExtent(const std::string& text) override {
    const QFontMetricsF fm(p_.font());
    return {static_cast<int>(std::lround(fm.horizontalAdvance(QString::fromLatin1(text.c_str())) / map_.scaleX)),
            static_cast<int>(std::lround(fm.height() / map_.scaleY))};
  }
  // XOR with white flips the colour bits, so a second call on the same rectangle brings the
  // earlier picture back.
  void InvertRect(const CRect& r) override {
    p_.save();
    p_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p_.fillRect(Device(r), Qt::white);
    p_.restore();
  }
  void FillRect(const CRect& r, korapp::Colour c) override { p_.fillRect(Device(r), ToQColor(c)); }

 private:
  // Normalized because a mapping whose y axis points up swaps top and bottom, and Qt expects a
  // positive height.
  QRectF Device(const CRect& r) const {
    return QRectF(map_.ToDevice(r.TopLeft()), map_.ToDevice(r.BottomRight())).normalized();
  }
  struct State {
    // Until a setter is called, text is black on an opaque white background with its top left
    // corner at the given point.
    bool opaque = true;
    korapp::Colour bk = 0xFFFFFF, text = 0;
    unsigned align = 0;
  };
  QPainter& p_;
  CPathMapping map_;
  bool printing_;
  QPointF current_;
  State state_;
  std::vector<State> stack_;
};

}  // namespace

// ---------------------------------------------------------------- display

int CPathDisplay::DesktopWidth() const {
  // Without a primary screen the size falls back to 1024 by 768 and the resolution to 96 dots per
  // inch, so callers get usable numbers in either case.
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1024;
}
int CPathDisplay::DesktopHeight() const {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}
int CPathDisplay::LogPixelsX() const {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? static_cast<int>(std::lround(s->logicalDotsPerInchX())) : 96;
}
int CPathDisplay::LogPixelsY() const {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? static_cast<int>(std::lround(s->logicalDotsPerInchY())) : 96;
}
// Scale 1.0 makes the font's height count as pixels, so the result does not depend on any view's
// zoom. CQtSurface::TextExtent differs in that it answers in logical units.
CSize CPathDisplay::MeasureText(const korapp::LogFont& font, const std::string& text) const {
  const QFontMetrics fm(ToQFont(font, 1.0));
  return {fm.horizontalAdvance(QString::fromLatin1(text.c_str())), fm.height()};
}
// With no default printer this returns false and leaves both arguments untouched. Otherwise they
// are written even when a zero size makes the result false, so test the result before using them.
// The size is that of the full sheet, margins included.
bool CPathDisplay::PrinterPage(int& widthMm, int& heightMm) const {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) return false;
  QPrinter printer(info);
  const QRectF page = printer.pageLayout().fullRect(QPageLayout::Millimeter);
  widthMm = static_cast<int>(std::lround(page.width()));
  heightMm = static_cast<int>(std::lround(page.height()));
  return widthMm > 0 && heightMm > 0;
}

CPathDisplay& PathDisplay() { return g_display ? *g_display : g_screenDisplay; }
void SetPathDisplay(CPathDisplay* display) { g_display = display; }

// Returns null for a shape with no registered tool. The search uses find because the index
// operator would add an empty entry for each unknown shape.
CPathTool* FindTool(int shape) {
  const auto it = g_tools.find(shape);
  return it == g_tools.end() ? nullptr : it->second;
}
void SetTool(int shape, CPathTool* tool) { g_tools[shape] = tool; }

// ---------------------------------------------------------------- mapping

QPointF CPathMapping::ToDevice(CPoint p) const {
  const double y = yDown ? (p.y + originY) * scaleY : (originY - p.y) * scaleY;
  return {(p.x + originX) * scaleX - scrollX, y - scrollY};
}

// Undoes ToDevice in reverse order and rounds to whole logical units, so a change to one needs the
// matching change in the other. Both scales must be nonzero. Below scale 1 a pixel spans more than
// one unit, so a point that was rounded to a pixel may come back slightly moved.
CPoint CPathMapping::ToLogical(QPointF d) const {
  const double x = (d.x() + scrollX) / scaleX - originX;
  const double y = yDown ? (d.y() + scrollY) / scaleY - originY : originY - (d.y() + scrollY) / scaleY;
  return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

// ---------------------------------------------------------------- view

CPathView::CPathView(CPathDoc* doc, QWidget* parent)
    : korapp::CView(doc, parent),
      doc_(doc),
      hbar_(new QScrollBar(Qt::Horizontal, this)),
      vbar_(new QScrollBar(Qt::Vertical, this)) {
  // Qt does not clear the background before painting, which avoids flicker and relies on
  // paintEvent covering the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QObject::connect(hbar_, &QScrollBar::valueChanged, this, [this](int x) { ScrollTo({x, scroll_.y()}); });
  QObject::connect(vbar_, &QScrollBar::valueChanged, this, [this](int y) { ScrollTo({scroll_.x(), y}); });
  // Without tracking, move events arrive only while a button is held, so tools see drags and not
  // idle movement.
  setMouseTracking(false);
  InstallTools();
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) m_bConceptual = f->GetTypeBarEst()->currentIndex() == 2;
  // Sizes the scroll area, which needs both scroll bars and the document's page size to be in
  // place.
  OnInitialUpdate();
}

CPathView::~CPathView() {
  // the bars that showed this diagram show nothing of it once it is gone
  if (!m_bActive) return;
  korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame();
  if (f == nullptr) return;
  if (f->GetVarBar() != nullptr)
    for (korutils::CDataTbl* g : {static_cast<korutils::CDataTbl*>(&f->GetVarBar()->observed()),
                                  static_cast<korutils::CDataTbl*>(&f->GetVarBar()->latent())})
      g->GetTableRef().Send(1025, 0, 0);
  f->ToggleBarVisible(korapp::kPathView, false);
}

bool CPathView::IsSelected(const CPathObj* obj) const {
  return std::find(m_selection.begin(), m_selection.end(), obj) != m_selection.end();
}

bool CPathView::IsMarked(const CPathObj* obj) const {
  return !m_marked.empty() && std::find(m_marked.begin(), m_marked.end(), obj) != m_marked.end();
}

// Without add, the old selection is invalidated before it is cleared, because InvalObj uses a
// larger area for objects that are still selected. An object selected again moves to the end:
// adding A to [A, B] gives [B, A]. A null object without add just empties the selection.
void CPathView::Select(CPathObj* obj, bool add) {
  if (!add) {
    OnUpdate(2, nullptr);
    m_selection.clear();
  }
  if (obj == nullptr) return;
  if (IsSelected(obj)) Deselect(obj);
  m_selection.push_back(obj);
  InvalObj(obj);
}

// Holds at most two marks. A third replaces the second and keeps the first: adding C to [A, B]
// gives [A, C]. Marking an object that is already marked changes nothing.
void CPathView::Mark(CPathObj* obj, bool add) {
  if (!add) {
    OnUpdate(3, nullptr);
    m_marked.clear();
  }
  if (obj == nullptr || IsMarked(obj)) return;
  if (m_marked.size() >= 2) {
    InvalObj(m_marked.back());
    m_marked.pop_back();
  }
  m_marked.push_back(obj);
  InvalObj(obj);
}

void CPathView::Deselect(CPathObj* obj) {
  const auto it = std::find(m_selection.begin(), m_selection.end(), obj);
  if (it == m_selection.end()) return;
  // Invalidated while still in the selection, so that the larger area of a selected object is
  // repainted.
  InvalObj(obj);
  m_selection.erase(it);
}

// Picks objects that touch the rectangle, not just those wholly inside. In model part 5 error
// arrows qualify; in other parts an object qualifies when its matrix is visible. With add, objects
// already selected stay so but move to the end of the order.
void CPathView::SelectWithinRect(const QRect& client, bool add) {
  if (!add) Select(nullptr, false);
  const CRect r = ClientToDoc(client);
  for (CPathObj* obj : doc_->m_objects) {
    if (!obj->Intersects(r)) continue;
    const bool qualifies = g_modelPart == 5 ? obj->IsErrorArrow() : doc_->IsMatrixVisible(obj->GetMatrix(false));
    if (qualifies) Select(obj, true);
  }
}

// Adds to the view's own record and also asks Qt for a repaint. paintEvent empties the record once
// the picture is on screen.
void CPathView::InvalidateClient(const QRegion& r) {
  m_invalid += r;
  update(r);
}

void CPathView::InvalObj(CPathObj* obj) {
  if (obj == nullptr) return;
  QRect rect = DocToClient(obj->m_position);
  // A selected object in the active view gets a much larger area, the second step on each axis
  // using the already widened size. A box 40 pixels wide from 100 to 139 first grows to 60, now 80
  // wide, then its right edge moves by 80 to 219, for 160 in all.
  if (m_bActive && IsSelected(obj)) {
    const int w = rect.width(), h = rect.height();
    rect.setLeft(rect.left() - w);
    rect.setTop(rect.top() - h);
    const int w2 = rect.width(), h2 = rect.height();
    rect.setRight(rect.right() + w2);
    rect.setBottom(rect.bottom() + h2);
  }
  // Slanted lines have their hit polygon invalidated in addition to the plain rectangle added at
  // the end.
  if (obj->m_nType == kOneWayPath || obj->m_nType == kErrorArrow) {
    QPolygon band;
    for (const CPoint& p : obj->GetHitPolygon(obj->m_position, 0, 0)) band << DocToClient(p);
    InvalidateClient(QRegion(band));
  } else if (obj->IsCurve()) {
    // QRect's right and bottom are the last pixels inside, while CRect's edges lie one past them,
    // hence the +1 here and the -1 on the way back.
    const CRect c(rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1);
    const CRect b = static_cast<CPathCurve*>(obj)->GetInvalidRect(c);
    rect = QRect(QPoint(b.left, b.top), QPoint(b.right - 1, b.bottom - 1));
  }
  InvalidateClient(QRegion(rect.adjusted(-1, -1, 1, 1)));
}

// The hint chooses what is redrawn: 0 the whole client area, 1 one object, 2 the selection and 3
// the marks, where a given list replaces the view's own for 2 and 3. Hint 4 needs a list and drops
// its objects from the selection; other hints do nothing.
void CPathView::OnUpdate(int hint, CPathObj* obj, const std::vector<CPathObj*>* list) {
  switch (hint) {
    case 0: InvalidateClient(QRegion(rect())); break;
    case 1: InvalObj(obj); break;
    case 2:
    case 3: {
      const std::vector<CPathObj*> objs = list ? *list : (hint == 2 ? m_selection : m_marked);
      for (CPathObj* o : objs) InvalObj(o);
      break;
    }
    case 4:
      // Deselect erases from m_selection, so that vector itself is refused as the list, and the
      // loop runs over a copy.
      if (list != nullptr && list != &m_selection) {
        const std::vector<CPathObj*> objs = *list;
        for (CPathObj* o : objs) {
          InvalObj(o);
          Deselect(o);
        }
      }
      break;
    default: break;
  }
}

// Builds the mapping from the current zoom, page size and scroll position on each call. Logical
// units are hundredths of an inch: at 96 dots per inch and zoom 1 the scale is 0.96.
CPathMapping CPathView::OnPrepareDC(bool printing) const {
  CPathMapping map;
  const double z = printing ? 1.0 : m_dZoom;
  const int vx = static_cast<int>(PathDisplay().LogPixelsX() * z);
  const int vy = static_cast<int>(PathDisplay().LogPixelsY() * z);
  const int w = doc_->m_nPageWidth, h = doc_->m_nPageHeight;
  // Places logical 0,0 at the page's middle, 5 units in from the edge of the scroll area. A page
  // 800 wide gives 405.
  int ox = w / 2 + 5, oy = h / 2 + 5;
  // Below a zoom of about 0.99 the shorter side of the page is shifted further in. For width 800,
  // a greater height, 96 dots per inch and zoom 0.5, vx is 48, MulDiv gives 384, half of that is
  // 192, and half again adds 96 to the 405.
  if (!printing && z - 1.0 < -0.01) {
    if (w < h)
      ox += static_cast<int>(MulDiv(w, vx, 100) * (1 - z)) / 2;
    else
      oy += static_cast<int>(MulDiv(h, vy, 100) * (1 - z)) / 2;
  }
  map.scaleX = vx / 100.0;
  map.scaleY = vy / 100.0;
  map.originX = ox;
  map.originY = oy;
  map.scrollX = scroll_.x();
  map.scrollY = scroll_.y();
  return map;
}

void CPathView::OnInitialUpdate() { SetPageSize(doc_->m_nPageWidth, doc_->m_nPageHeight); }

// The scroll area is twice the page at the current zoom: width 800 at 96 dots per inch and zoom 1
// gives 2 * 768 = 1536 pixels.
void CPathView::SetPageSize(int width, int height) {
  const int cx = 2 * static_cast<int>(MulDiv(width, PathDisplay().LogPixelsX(), 100) * m_dZoom);
  const int cy = 2 * static_cast<int>(MulDiv(height, PathDisplay().LogPixelsY(), 100) * m_dZoom);
  scrollSize_ = QSize(cx, cy);
  LayoutScrollBars();
  OnUpdate(0, nullptr);
}

// The client area is what remains beside the bars, never below zero. The ranges are set first and
// the position is then clamped to them, so a larger window or a smaller page cannot leave the view
// scrolled past the end.
void CPathView::LayoutScrollBars() {
  const int bw = vbar_->sizeHint().width(), bh = hbar_->sizeHint().height();
  const QSize client(std::max(0, width() - bw), std::max(0, height() - bh));
  hbar_->setGeometry(0, client.height(), client.width(), bh);
  vbar_->setGeometry(client.width(), 0, bw, client.height());
  hbar_->setRange(0, std::max(0, scrollSize_.width() - client.width()));
  vbar_->setRange(0, std::max(0, scrollSize_.height() - client.height()));
  hbar_->setPageStep(std::max(1, client.width()));
  vbar_->setPageStep(std::max(1, client.height()));
  hbar_->setSingleStep(16);
  vbar_->setSingleStep(16);
  ScrollTo({std::min(scroll_.x(), hbar_->maximum()), std::min(scroll_.y(), vbar_->maximum())});
}

// The new position is stored before the bars are moved. Their valueChanged signals call back into
// this method, find the position unchanged and return, which ends the recursion.
void CPathView::ScrollTo(QPoint p) {
  if (p == scroll_) return;
  scroll_ = p;
  hbar_->setValue(p.x());
  vbar_->setValue(p.y());
  OnUpdate(0, nullptr);
}

void CPathView::resizeEvent(QResizeEvent*) { LayoutScrollBars(); }

// A notch of 120 moves the bar by three single steps of 16, so 48 pixels. Shift, or a wheel event
// with no vertical part, selects the horizontal bar.
void CPathView::wheelEvent(QWheelEvent* e) {
  const QPoint d = e->angleDelta();
  QScrollBar* bar = (e->modifiers() & Qt::ShiftModifier) || d.y() == 0 ? hbar_ : vbar_;
  bar->setValue(bar->value() - (d.y() != 0 ? d.y() : d.x()) / 120 * bar->singleStep() * 3);
}

CPoint CPathView::ClientToDoc(QPoint p) const { return OnPrepareDC(false).ToLogical(p); }

// QRect's right and bottom name the last pixel inside, so 1 is added to reach the far edge before
// converting.
CRect CPathView::ClientToDoc(const QRect& r) const {
  return {ClientToDoc(r.topLeft()), ClientToDoc(QPoint(r.right() + 1, r.bottom() + 1))};
}

QPoint CPathView::DocToClient(CPoint p) const { return OnPrepareDC(false).ToDevice(p).toPoint(); }

QRect CPathView::DocToClient(const CRect& r) const {
  return QRect(DocToClient(r.TopLeft()), DocToClient(r.BottomRight())).normalized();
}

// An empty selection returns the starting values, with left at INT_MAX and right at INT_MIN, so
// callers must make sure something is selected before taking a width or height.
CRect CPathView::GetSelectionBounds() const {
  CRect b(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
  for (const CPathObj* obj : m_selection) {
    const CRect n = obj->m_position.Normalized();
    b.left = std::min(b.left, n.left);
    b.top = std::min(b.top, n.top);
    b.right = std::max(b.right, n.right);
    b.bottom = std::max(b.bottom, n.bottom);
  }
  return b;
}

void CPathView::DrawGrid(CPathSurface& dc) {
  const korapp::CPathOption* o = doc_->m_pOption;
  const int w = doc_->m_nPageWidth, h = doc_->m_nPageHeight;
  // The page is centred on 0,0, and an odd size puts the extra unit on the right and top: a width
  // of 851 runs from -425 to 426.
  const int left = -(w / 2), bottom = -(h / 2), right = w - w / 2, top = h - h / 2;
  const korapp::Colour grid = o ? o->drawColours[1] : 0xC0C0C0;
  dc.Save();
  if (o && o->drawSwitches[3]) {
    dc.SetPen({kPenDash, 1, 1, grid});
    dc.MoveTo({0, bottom});
    dc.LineTo({0, top});
    dc.MoveTo({left, 0});
    dc.LineTo({right, 0});
    dc.SetPen({kPenDot, 1, 1, grid});
    // Integer division cuts toward zero, so the first line falls inside the page: -425 / 20 * 20
    // is -420. Zero is skipped because the dashed axis is already there.
    for (int x = left / 20 * 20; x < right; x += 20) {
      if (x == 0) continue;
      dc.MoveTo({x, bottom});
      dc.LineTo({x, top});
    }
    for (int y = bottom / 20 * 20; y < top; y += 20) {
      if (y == 0) continue;
      dc.MoveTo({left, y});
      dc.LineTo({right, y});
    }
  }
  dc.SetPen({0, 1, 1, 0});
  dc.MoveTo({left, top});
  dc.LineTo({right, top});
  dc.LineTo({right, bottom});
  dc.LineTo({left, bottom});
  dc.LineTo({left, top});
  // Two strokes 6 units thick run just outside the bottom and right edges. Centred 3 units below
  // the page, the lower one covers the 6 units next to the border and so does not paint over it.
  dc.SetPen({0, 6, 6, grid});
  dc.MoveTo({6 - w / 2, -3 - h / 2});
  dc.LineTo({right + 4, -3 - h / 2});
  dc.LineTo({right + 4, top - 6});
  dc.Restore();
}

// Paints back to front: background, grid, then objects. Labels are placed before the objects are
// drawn so that this pass already uses the new positions. PlaceLabels has to settle and return
// false, since a true result on screen queues another full repaint, which asks it again.
void CPathView::OnDraw(CPathSurface& dc) {
  const QRect client = rect();
  const korapp::CPathOption* o = doc_->m_pOption;
  dc.FillRect(ClientToDoc(client), o ? o->drawColours[0] : 0xFFFFFF);
  if (!dc.IsPrinting() && !m_bExporting) DrawGrid(dc);
  // a label that moved away from where another object's change put it is drawn again whole
  if (doc_->PlaceLabels(this) && !dc.IsPrinting() && !m_bExporting) InvalidateClient(QRegion(rect()));
  doc_->Draw(dc, this);
}

bool CPathView::PrintTo(QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // the page at the printer's resolution, its middle at the middle of the paper
  CPathMapping map = OnPrepareDC(true);
  // Replaces the screen scale by the printer's. At 600 dots per inch the scale is 6, so a
  // printable width of 4800 pixels gives an origin of 4800 / 6 / 2 = 400, and logical 0 lands on
  // pixel 2400. The scroll position is cleared because it belongs to the window.
  map.scaleX = printer.resolution() / 100.0;
  map.scaleY = printer.resolution() / 100.0;
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  map.originX = static_cast<int>(page.width() / map.scaleX / 2);
  map.originY = static_cast<int>(page.height() / map.scaleY / 2);
  map.scrollX = map.scrollY = 0;
  CQtSurface surface(painter, map, true);
  doc_->Draw(surface, this);
  return painter.end();
}

void CPathView::OnFilePrint() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName("1536");
  if (korapp::services().runModal(dialog, 1536) == QDialog::Accepted) {
    printer.setDocName(QFileInfo(doc_->GetPathName()).fileName());
    PrintTo(printer);
  }
  // Runs after a cancelled dialog too, not just after printing.
  doc_->UpdatePageSize();
}

// The bars are hidden while the modal preview runs and brought back by OnEndPrintPreview. The
// dialog can ask for its pages repeatedly, and each request draws the diagram anew through
// PrintTo.
void CPathView::OnFilePrintPreview() {
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->ToggleBarVisible(korapp::kPathView, 0);
  QPrintPreviewDialog dialog(this);
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [this](QPrinter* p) { PrintTo(*p); });
  korapp::services().runModal(dialog, 0);
  OnEndPrintPreview();
}

void CPathView::OnEndPrintPreview() {
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->ToggleBarVisible(korapp::kPathView, 1);
}

QImage CPathView::Render() {
  // An image of size zero is null and cannot be painted on, so an empty widget gets a single
  // pixel.
  QImage image(size().isEmpty() ? QSize(1, 1) : size(), QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  CQtSurface surface(painter, OnPrepareDC(false), false);
  OnDraw(surface);
  // the band and the drag outline invert what lies under them
  if (const QRect band = DragFeedbackRect(this); !band.isNull()) {
    // Difference with white turns each colour value v into 255 - v, so the outline shows on light
    // and dark ground alike.
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // A one pixel outline reaches one pixel beyond the rectangle's width and height, so both are
    // reduced to stay inside the band.
    painter.drawRect(band.adjusted(0, 0, -1, -1));
  }
  return image;
}

void CPathView::paintEvent(QPaintEvent*) {
  // drawn off screen first, then copied in one operation
  const QImage image = Render();
  QPainter painter(this);
  painter.drawImage(0, 0, image);
  m_invalid = QRegion();
}

// Drag messages are handled here and the rest go to the base class. Any drag message other than
// the start and the query is taken as a drop, so a new kind of message needs its own case.
bool CPathView::event(QEvent* e) {
  if (!korutils::DragEvent::isDragEvent(e)) return korapp::CView::event(e);
  auto* d = static_cast<korutils::DragEvent*>(e);
  switch (d->message()) {
    case korutils::kMsgDragStart:
      if (OnDragStart(static_cast<int>(d->word()), static_cast<int>(d->value()))) {
        auto* drag = new korapp::CDdcWnd(this, 1);
        (void)drag;  // deletes itself when the drag ends
      }
      break;
    case korutils::kMsgMayDrop: d->setAnswer(OnDragQuery(static_cast<unsigned>(d->word()), d->point())); break;
    default: d->setAnswer(OnDrop(static_cast<unsigned>(d->word()), d->point())); break;
  }
  return true;
}

// The variables bar's grids drag to the active view and report their edits to it.
void CPathView::ConnectBars() {
  korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame();
  if (f == nullptr || f->GetVarBar() == nullptr) return;
  for (int k = 0; k < 2; ++k) {
    korutils::CDataVarTbl& grid = k == 0 ? f->GetVarBar()->observed() : f->GetVarBar()->latent();
    const int id = k == 0 ? 9038 : 9039;
    grid.dragTarget = [f]() -> QObject* { return f->GetActiveView(); };
    if (korutils::CDataTableWnd* w = grid.grid())
      w->notify = [f, w, id](int code) {
        auto* view = dynamic_cast<CPathView*>(f->GetActiveView());
        if (code != 12 || view == nullptr) return;
        view->OnGridEdit(id, static_cast<int>(w->SendMessage(1108, 0, 0)), static_cast<int>(w->SendMessage(1107, 0, 0)));
      };
  }
}

// Handles ranges of ids first, then the setup pages, then single commands, and returns whether the
// command was dealt with. A command added here also needs an entry in OnUpdateCmd, which returns
// false for ids it does not know.
bool CPathView::OnCmdMsg(int id) {
  if (id >= 9068 && id <= 9070) {
    korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame();
    if (f == nullptr) return false;
    QComboBox* box = id == 9068 ? f->GetTypeBarGroup() : id == 9069 ? f->GetTypeBarModel() : f->GetTypeBarEst();
    OnTypeBar(id, box->currentIndex());
    return true;
  }
  if (id >= 9056 && id <= 9061) {
    SetModelView(id);
    return true;
  }
  if (id >= 9062 && id <= 9067) {
    SetEstimateKind(id);
    return true;
  }
  if (id >= 32773 && id <= 32782) {
    OnGroupMenu(id);
    return true;
  }
  if (id >= 9012 && id <= 9017) {
    // Buttons and shapes are numbered differently: id 9016 is button 4 but shape 6. The shape
    // drives the mouse dispatch and the button number drives the check mark in OnUpdateCmd.
    static const int kShapes[] = {0, 1, 2, 3, 6, 7};
    g_nCurShape = kShapes[id - 9012];
    m_nToolButton = id - 9012;
    setCursor(Qt::ArrowCursor);
    return true;
  }
  static const struct {
    int id, page;
  } kPages[] = {{36080, 141}, {36081, 137}, {36082, 136}, {36083, 142},
                {36065, 9005}, {36052, 9008}, {36054, 9007}, {36053, 9006}};
  for (const auto& k : kPages)
    if (k.id == id) {
      RunSetupDialog(k.page);
      return true;
    }
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  switch (id) {
    case 57607: OnFilePrint(); return true;
    case 57609: OnFilePrintPreview(); return true;
    case 59392:
      if (frame) frame->OnViewToolBar();
      return frame != nullptr;
    case 9034:
    case 499:
      if (frame) frame->OnViewTypeBar();
      return frame != nullptr;
    case 9048:
      if (frame) frame->OnViewVarBar();
      return frame != nullptr;
    case 9071:
      if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp())
        if (korapp::CProjOption* p = app->GetProjOption()) p->toolbar[korapp::kSwitchPalette] ^= 1;
      if (frame) frame->OnViewPaletteBar();
      return frame != nullptr;
    case 15: ExportMetafile(); return true;
    case 427: ExportGif(); return true;
    case 9043: Run(); return true;
    case 57603:
      if (doc_->GetPathName().isEmpty()) OnFileSaveAs();
      else
        doc_->OnSaveDocument(doc_->GetPathName());  // a save that fails has said why
      return true;
    case 57604: OnFileSaveAs(); return true;
    case 57632: Delete(); return true;
    case 57642:
      for (CPathObj* obj : doc_->m_objects)
        if (!obj->IsPath()) Select(obj, true);
      return true;
    case 9047:
      if (m_selection.size() == 1 && g_nCurShape == 0)
        if (CPathTool* t = FindTool(0)) t->OnLButtonDblClk(this, 0, QPoint(0, 0));
      return true;
    case 320:
      if (m_bActive && g_nCurShape == 0)
        if (CPathTool* t = FindTool(0)) t->OnLButtonDblClk(this, 1, QPoint(0, 0));
      return true;
    case 9040:
      m_bCapture = false;
      // The tool is told to cancel before the shape goes back to 0, since the lookup depends on
      // the old shape.
      if (CPathTool* t = FindTool(g_nCurShape)) t->OnCancel();
      g_nCurShape = 0;
      return true;
    case 9041:
      if (doc_->model()) doc_->model()->DumpMSF(doc_->LocalPath().c_str());
      return true;
    case 9052:
    case 9051: BuildSyntax(id); return true;
    case 9053:
      if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp())
        app->OpenDocumentFile(QString::fromStdString(korutils::ReplaceExt(doc_->LocalPath(), ".FIT")));
      return true;
    case 36050: OnOptions(); return true;
    case 36051:
      if (m_selection.size() == 1) m_selection.front()->EditProperties(this);
      return true;
    case 9049:
      if (doc_->m_pOption) doc_->m_pOption->drawSwitches[3] ^= 1;
      OnUpdate(0, nullptr);
      return true;
    case 36078: Zoom(); return true;
    case 36063:
    case 36062: Rotate(id); return true;
    case 36086:
    case 36087: Flip(id); return true;
    case 36003:
    case 36004:
    case 36005:
    case 36002: Align(id); return true;
    case 36072:
    case 36073: EvenSpace(id); return true;
    case 36066:
    case 36067:
    case 36068:
    case 36069:
    case 36070:
    case 36071: Size(id); return true;
    case 36096:
      m_bMonochrome = !m_bMonochrome;
      OnUpdate(0, nullptr);
      return true;
    case 36057: Fix(); return true;
    case 36058: Free(); return true;
    case 36060: SetValue(); return true;
    case 36055:
    case 36056: SetEqual(id); return true;
    case 36059: ShowCharacteristics(); return true;
    case 36090: MakeStraight(); return true;
    case 297:
    case 299:
    case 271:
    case 266: return ChangeKind(id);
    default: return false;
  }
}

// An empty path means nothing was chosen. A name without a suffix gets one, so "model" becomes
// "model.pth", while "model.old" stays as typed. The window title and recent list change only
// after the save has succeeded.
void CPathView::OnFileSaveAs() {
  int row = 1;
  QString path = korapp::services().chooseFile(true, "Save As", {"Path Diagram (*.pth)"}, &row);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += ".pth";
  if (!doc_->SaveAs(path)) return;
  setWindowTitle(QFileInfo(path).fileName());
  if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) app->AddToRecentFileList(path);
}

// Sets the enabled and checked state of a command and returns true for ids the view knows. Where a
// case just returns true, the state in ui is left as the caller passed it in.
bool CPathView::OnUpdateCmd(int id, korapp::CCmdUI& ui) {
  CKorstruct* model = doc_->model();
  const size_t n = m_selection.size();
  if (id >= 9056 && id <= 9060) {
    // Rows are model types 0 to 6 and columns are ids 9056 to 9060. Type 1, for example, enables
    // 9057 alone. With no model, or a type outside the range, row 0 applies and enables all five.
    static const char kOn[7][5] = {{1, 1, 1, 1, 1}, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}, {1, 0, 1, 1, 0},
                                   {1, 0, 1, 0, 0}, {1, 0, 1, 1, 1}, {1, 1, 1, 1, 1}};
    const int T = model && model->m_nModelType >= 0 && model->m_nModelType <= 6 ? model->m_nModelType : 0;
    ui.enabled = kOn[T][id - 9056] != 0;
    ui.checked = g_modelPart == id - 9056;
    return true;
  }
  if (id == 9061) {
    ui.enabled = model && model->m_bMeans;
    return true;
  }
  if (id >= 9062 && id <= 9067) {
    ui.checked = g_estimateKind == id - 9062;
    return true;
  }
  if (id >= 9068 && id <= 9070) return true;
  if (id >= 9012 && id <= 9017) {
    // Ids 9013 to 9015 need a model whose type is not 0; the other three tool buttons are enabled
    // without one.
    ui.enabled = id < 9013 || id > 9015 || (model && model->m_nModelType != 0);
    ui.checked = m_nToolButton == id - 9012;
    return true;
  }
  if (id >= 32773 && id <= 32782) {
    int checked = -1;
    bool enabled = false;
    GroupMenuItems(&checked, &enabled);
    ui.enabled = enabled;
    ui.checked = checked == id - 32773;
    return true;
  }
  // These items take their check marks from the frame. Without a frame they reach the second
  // switch, which does not list them, and so return false.
  if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame()) switch (id) {
      case 59392: ui.checked = frame->OnUpdateToolBarMenu(); return true;
      case 9034:
      case 499: ui.checked = frame->OnUpdateTypeBarMenu(); return true;
      case 9048: ui.checked = frame->OnUpdateVarBarMenu(); return true;
      case 9071: ui.checked = frame->OnUpdatePaletteBarMenu(); return true;
      default: break;
    }
  switch (id) {
    case 57607:
    case 57609: return true;
    case 9043: ui.enabled = model && model->m_bRebuild[2] != 0 && model->m_nModelType > 0 && model->m_bNamesEdited[2] == 2; return true;
    case 57603: ui.enabled = doc_->IsModified(); return true;
    case 57632: ui.enabled = n > 0; return true;
    case 57642: ui.enabled = !doc_->m_objects.empty(); return true;
    case 9047:
    // Both need exactly one selected object, but 9047 also requires shape 0, matching the tests in
    // OnCmdMsg.
    case 36051: ui.enabled = n == 1 && (id == 36051 || g_nCurShape == 0); return true;
    case 9049: ui.checked = doc_->m_pOption && doc_->m_pOption->drawSwitches[3]; return true;
    case 36096: ui.checked = m_bMonochrome != 0; return true;
    case 36063:
    case 36062:
    case 36086:
    case 36087: ui.enabled = n >= 1; return true;
    case 36003:
    case 36004:
    case 36005:
    case 36002:
    case 36066:
    case 36067:
    case 36068:
    case 36069:
    case 36070:
    case 36071: ui.enabled = n >= 2; return true;
    case 36072:
    case 36073: ui.enabled = n >= 3; return true;
    case 15:
    case 427:
    case 57604:
    case 9040:
    case 9041:
    case 9051:
    case 9052:
    case 9053:
    case 320:
    case 36050:
    case 36078:
    case 36057:
    case 36058:
    case 36060:
    case 36055:
    case 36056:
    case 36059:
    case 36090:
    case 297:
    case 299:
    case 271:
    case 266:
    case 36080:
    case 36081:
    case 36082:
    case 36083:
    case 36065:
    case 36052:
    case 36054:
    case 36053: return true;
    default: return false;
  }
}

// The flag is 1 during the repaint in both directions, set before it on activation and cleared
// after it on deactivation. InvalObj enlarges the area of selected objects only while the view is
// active, so otherwise parts of them would be missed. The bars are refilled on every activating
// call, since they are shared with other views.
void CPathView::OnActivateView(bool active) {
  if ((m_bActive != 0) != active) {
    if (active) m_bActive = 1;
    if (!m_selection.empty()) OnUpdate(2, nullptr);
    m_bActive = active ? 1 : 0;
    if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->ToggleBarVisible(korapp::kPathView, active);
  }
  if (active) {
    ConnectBars();
    FillVariableBar();
    FillGroupCombo();
    FillModelCombo();
    ResetEstimateCombo();
    AttachEditBox(this);
  }
}

// ---------------------------------------------------------------- mouse input

void CPathView::OnLButtonDown(unsigned flags, QPoint p) {
  if (!m_bActive) return;
  // Shapes 3 and 4 are settled by the object under the pointer: a latent variable or an error
  // arrow gives 3, another variable gives 4. With nothing there, or another kind of object, the
  // shape stays as it was.
  if (g_nCurShape == 3 || g_nCurShape == 4) {
    if (CPathObj* obj = doc_->ObjectAt(ClientToDoc(p), -1)) {
      if (obj->IsVariable())
        g_nCurShape = obj->IsLatent() ? 3 : 4;  // latent variables correlate by curves
      else if (obj->IsErrorArrow())
        g_nCurShape = 3;
    }
  }
  // The tool is remembered for the whole gesture, so the moves and the release reach it even if
  // g_nCurShape changes in between. It stays set after the release, because Qt sends a double
  // click in place of a second press.
  m_pCurTool = FindTool(g_nCurShape);
  if (m_pCurTool) m_pCurTool->OnLButtonDown(this, flags, p);
}

void CPathView::OnLButtonUp(unsigned flags, QPoint p) {
  if (!m_bActive) return;
  const int shape = g_nCurShape;  // the variable tool goes back to selection on release
  if (m_pCurTool) m_pCurTool->OnLButtonUp(this, flags, p);
  if (shape == 8 || shape == 9) m_nDropVar = -1;
}

void CPathView::OnMouseMove(unsigned flags, QPoint p) {
  if (m_bActive && m_pCurTool) m_pCurTool->OnMouseMove(this, flags, p);
}

void CPathView::OnLButtonDblClk(unsigned flags, QPoint p) {
  if (m_bActive && m_pCurTool) m_pCurTool->OnLButtonDblClk(this, flags, p);
}

void CPathView::OnRButtonDown(unsigned flags, QPoint p) {
  if (g_nCurShape == 0 && m_bActive) {
    ShowContextMenu(flags, p);
  } else if (g_nCurShape == 7) {
    // Looked up here because a right press does not pass through OnLButtonDown, and the stored
    // tool could still be the one from an earlier gesture.
    m_pCurTool = FindTool(7);
    if (m_pCurTool) m_pCurTool->OnRButtonDown(this, flags, p);
  }
}

void CPathView::OnRButtonUp(unsigned flags, QPoint p) {
  // A right release ends the tool's gesture through the same method as a left one.
  if (g_nCurShape == 7 && m_pCurTool) m_pCurTool->OnLButtonUp(this, flags, p);
}

namespace {
// Packs buttons and modifiers into one word: left 1, right 2, Shift 4, Control 8, so Shift with
// the left button gives 5. On a release Qt no longer reports the released button, so its bit is
// absent.
unsigned KeyFlags(const QMouseEvent* e) {
  unsigned f = 0;
  if (e->buttons() & Qt::LeftButton) f |= 1;
  if (e->buttons() & Qt::RightButton) f |= 2;
  if (e->modifiers() & Qt::ShiftModifier) f |= 4;
  if (e->modifiers() & Qt::ControlModifier) f |= 8;
  return f;
}
}  // namespace

void CPathView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    OnLButtonDown(KeyFlags(e), e->position().toPoint());
  else if (e->button() == Qt::RightButton)
    OnRButtonDown(KeyFlags(e), e->position().toPoint());
}

void CPathView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    OnLButtonUp(KeyFlags(e), e->position().toPoint());
  else if (e->button() == Qt::RightButton)
    OnRButtonUp(KeyFlags(e), e->position().toPoint());
}

void CPathView::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(KeyFlags(e), e->position().toPoint()); }

void CPathView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDblClk(KeyFlags(e), e->position().toPoint());
}

}  // namespace korpath
