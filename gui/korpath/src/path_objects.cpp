// Drawing objects of path diagrams.
#include "korpath/path_objects.h"

#include <QPolygon>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "korpath/path_doc.h"

namespace korpath {

using korutils::CPoint_d;
using korutils::CPtUtil;

namespace {

// Half the opening of an arrowhead, in radians: pi / 15 is 12 degrees, and ArrowHead turns by it
// to both sides, so a head opens 24 degrees in all.
constexpr double kArrowAngle = 3.14159265359 * (1.0 / 15.0);

int Sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Both limits count as inside and may come in either order, which matters because document
// rectangles usually have top numerically above bottom.
bool Between(int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); }

// QRect built from two corner points counts both corners as inside, so the exclusive right and
// bottom go down by one. {0, 0, 10, 10} thus becomes exactly 10 by 10.
QRect ToQRect(const CRect& r) {
  const CRect n = r.Normalized();
  return QRect(QPoint(n.left, n.top), QPoint(n.right - 1, n.bottom - 1));
}

// Document y grows upwards, while an exporting view draws with y growing downwards. Drawing code
// computes in document coordinates and flips y here at the last step.
CPoint Negated(CPoint p, bool negate) { return negate ? CPoint(p.x, -p.y) : p; }

// A null view counts as not exporting, so drawing without a view takes the ordinary branch.
bool Exporting(const CPathView* v) { return v != nullptr && v->m_bExporting != 0; }

// `at` moved in the unit direction (dx, dy) by `clear` and by the half extent of the label `r`
// in that direction: the label centred there keeps `clear` from `at` on that side.
CPoint_d Beyond(CPoint_d at, double dx, double dy, const CRect& r, double clear) {
  // Text rectangles have bottom below top in value, so without normalising the height would enter
  // the sum below as a negative number.
  const CRect n = r.Normalized();
  // For a 40 by 10 label, clear 4 and direction (0.6, 0.8) the reach is 4 + 12 + 4 = 20. The
  // direction must have length 1 for this to hold.
  const double reach = clear + (n.right - n.left) / 2.0 * std::abs(dx) + (n.bottom - n.top) / 2.0 * std::abs(dy);
  return {at.x + dx * reach, at.y + dy * reach};
}

// Rounds to the nearest integer, halves away from zero, where the plain casts elsewhere in these
// classes cut towards zero.
CPoint Rounded(CPoint_d p) { return {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))}; }
bool Monochrome(const CPathView* v) { return v != nullptr && v->m_bMonochrome != 0; }

}  // namespace

// Orders both pairs of sides so that left <= right and top <= bottom. For a path this loses which
// corner is the head, so paths use it for area tests and keep m_position as it is.
CRect CRect::Normalized() const {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

// Both rectangles must be normalised. Sides that merely touch do not count: 0..10 and 10..20 give
// left 10 >= right 10, hence false. A rectangle without width or height overlaps nothing, and
// common stays untouched on false.
bool Overlap(const CRect& a, const CRect& b, CRect* common) {
  const CRect c(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
  if (c.left >= c.right || c.top >= c.bottom) return false;
  if (common) *common = c;
  return true;
}

// The polygon is closed from its last point to its first and filled by the odd-even rule, so an
// area enclosed twice by a self-crossing outline counts as outside. r may have its sides in either
// order.
bool PolygonTouches(const std::vector<CPoint>& polygon, const CRect& r) {
  QPolygon poly;
  for (const CPoint& p : polygon) poly << QPoint(p.x, p.y);
  return QRegion(poly, Qt::OddEvenFill).intersects(ToQRect(r));
}

// Uses just the top-left corner of from and lets the text hang down from it. As y grows upwards,
// bottom is top minus the text height and the result is not normalised.
CRect CPathSurface::CalcTextRect(const std::string& text, const CRect& from) {
  const CSize s = TextExtent(text);
  return {from.left, from.top, from.left + s.cx, from.top - s.cy};
}

// ---------------------------------------------------------------- recording surface

namespace {
std::string Pt(CPoint p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
std::string Rc(const CRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}
}  // namespace

// Duplicates the current font, so a SetFont after this call changes the copy and Restore brings
// the earlier font back. fonts_ has to hold at least one entry already.
void CRecordingSurface::Save() {
  calls.push_back("save");
  fonts_.push_back(fonts_.back());
}
void CRecordingSurface::Restore() {
  calls.push_back("restore");
  // An extra Restore is recorded but keeps the last font, because SetFont and TextExtent read
  // fonts_.back() and need an entry there.
  if (fonts_.size() > 1) fonts_.pop_back();
}
// Records style, widthX and colour; widthY is left out of the text. The result is true in every
// case, so callers' failure branches do not run with this surface.
bool CRecordingSurface::SetPen(const korapp::LogPen& pen) {
  calls.push_back("pen " + std::to_string(pen.style) + " " + std::to_string(pen.widthX) + " " +
                  std::to_string(pen.colour));
  return true;
}
bool CRecordingSurface::SetBrush(const korapp::LogBrush& brush) {
  calls.push_back("brush " + std::to_string(brush.style) + " " + std::to_string(brush.colour));
  return true;
}
bool CRecordingSurface::SetFont(const korapp::LogFont& font) {
  calls.push_back("font " + std::to_string(font.height) + " " + font.faceName);
  // Replaces the top of the font stack, which TextExtent measures with until the matching Restore.
  fonts_.back() = font;
  return true;
}
void CRecordingSurface::SetBkMode(bool opaque) { calls.push_back(opaque ? "bkmode opaque" : "bkmode transparent"); }
void CRecordingSurface::SetBkColor(korapp::Colour c) { calls.push_back("bkcolor " + std::to_string(c)); }
void CRecordingSurface::SetTextColor(korapp::Colour c) { calls.push_back("textcolor " + std::to_string(c)); }
void CRecordingSurface::SetTextAlign(unsigned a) { calls.push_back("align " + std::to_string(a)); }
void CRecordingSurface::MoveTo(CPoint p) { calls.push_back("moveto " + Pt(p)); }
void CRecordingSurface::LineTo(CPoint p) { calls.push_back("lineto " + Pt(p)); }
void CRecordingSurface::Polygon(const std::vector<CPoint>& points) {
  std::string s = "polygon";
  for (const CPoint& p : points) s += " " + Pt(p);
  calls.push_back(s);
}
void CRecordingSurface::Rectangle(const CRect& r) { calls.push_back("rectangle " + Rc(r)); }
void CRecordingSurface::Ellipse(const CRect& r) { calls.push_back("ellipse " + Rc(r)); }
void CRecordingSurface::DrawText(const std::string& text, const CRect& r) {
  calls.push_back("drawtext " + Rc(r) + " " + text);
}
void CRecordingSurface::TextOut(CPoint p, const std::string& text) { calls.push_back("textout " + Pt(p) + " " + text); }
// Measures with the font set last in the current Save level. Measuring leaves no entry in calls,
// so computing a label does not disturb the recorded sequence.
CSize CRecordingSurface::TextExtent(const std::string& text) { return PathDisplay().MeasureText(fonts_.back(), text); }
void CRecordingSurface::InvertRect(const CRect& r) { calls.push_back("invert " + Rc(r)); }
void CRecordingSurface::FillRect(const CRect& r, korapp::Colour c) {
  calls.push_back("fill " + Rc(r) + " " + std::to_string(c));
}
// rfind with position 0 matches at the start of an entry alone. "bkmode" counts both the opaque
// and the transparent entries, and an empty prefix counts everything.
int CRecordingSurface::Count(const std::string& prefix) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// ---------------------------------------------------------------- CPathObj

void CPathObj::Serialize(CArchive& ar) {
  // The two branches are mirror images: the same fields in the same order and widths. A field
  // added, moved or resized in one must change in the other too, and it changes the file layout.
  // Derived classes call this first and append their own data.
  if (ar.IsStoring()) {
    for (int v : {m_position.left, m_position.top, m_position.right, m_position.bottom}) ar.WriteInt(v);
    ar.WriteDword(m_logpen.style);
    ar.WriteInt(m_logpen.widthX);
    ar.WriteInt(m_logpen.widthY);
    ar.WriteDword(m_logpen.colour);
    ar.WriteDword(m_logbrush.style);
    ar.WriteDword(m_logbrush.colour);
    // Stored in 32 bits whatever the width of long on the platform.
    ar.WriteDword(static_cast<std::uint32_t>(m_logbrush.hatch));
    const korapp::LogFont& f = m_logfont;
    for (int v : {f.height, f.width, f.escapement, f.orientation, f.weight}) ar.WriteInt(v);
    for (unsigned char c :
         {f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily})
      ar.WriteByte(c);
    // The face name is a fixed field of 32 bytes filled up with zeros. At most 31 characters are
    // copied, so a zero remains at the end; a name of 40 characters is cut to 31.
    char face[32] = {};
    std::memcpy(face, f.faceName.data(), std::min<size_t>(f.faceName.size(), 31));
    ar.WriteBytes(face, 32);
    ar.WriteDword(m_crText);
    // Written as 16 bits, so type numbers have to stay within 0 to 65535.
    ar.WriteWord(static_cast<std::uint16_t>(m_nType));
  } else {
    // The document is not part of the stored data; it comes from the archive. The cast is
    // unchecked, so whoever opens the archive must put a CPathDoc there before the first object is
    // read.
    m_pDocument = static_cast<CPathDoc*>(ar.m_pDocument);
    m_position.left = ar.ReadInt();
    m_position.top = ar.ReadInt();
    m_position.right = ar.ReadInt();
    m_position.bottom = ar.ReadInt();
    m_logpen.style = ar.ReadDword();
    m_logpen.widthX = ar.ReadInt();
    m_logpen.widthY = ar.ReadInt();
    m_logpen.colour = ar.ReadDword();
    m_logbrush.style = ar.ReadDword();
    m_logbrush.colour = ar.ReadDword();
    m_logbrush.hatch = static_cast<long>(ar.ReadDword());
    korapp::LogFont& f = m_logfont;
    for (int* v : {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight}) *v = ar.ReadInt();
    for (unsigned char* c : {&f.italic, &f.underline, &f.strikeOut, &f.charSet, &f.outPrecision, &f.clipPrecision,
                             &f.quality, &f.pitchAndFamily})
      *c = ar.ReadByte();
    char face[32];
    ar.ReadBytes(face, 32);
    // The 32 bytes read need not contain a zero, so the scan is bounded by the field's size.
    f.faceName.assign(face, strnlen(face, 32));
    if (f.faceName.size() > korapp::LogFont::kFaceNameMax) f.faceName.resize(korapp::LogFont::kFaceNameMax);
    m_crText = ar.ReadDword();
    m_nType = ar.ReadWord();
  }
}

// Handles run clockwise from the top-left corner: odd numbers are corners, even ones the middles
// of sides. Halving the difference also works with top above bottom: 100 and 40 give 100 + (-60) /
// 2 = 70. Numbers outside 2 to 8 give the top-left corner. Path classes map their head to handle 1
// and their tail to 5.
CPoint CPathObj::GetHandle(int n) const {
  const CRect& r = m_position;
  const int cx = r.left + (r.right - r.left) / 2, cy = r.top + (r.bottom - r.top) / 2;
  switch (n) {
    case 2: return {cx, r.top};
    case 3: return {r.right, r.top};
    case 4: return {r.right, cy};
    case 5: return {r.right, r.bottom};
    case 6: return {cx, r.bottom};
    case 7: return {r.left, r.bottom};
    case 8: return {r.left, cy};
    default: return {r.left, r.top};
  }
}

// Opposite handles stretch along the same line and so share a cursor. Handles 1 and 5 fall to the
// default, as does a number outside 1 to 8.
int CPathObj::GetHandleCursor(int n) const {
  switch (n) {
    case 2:
    case 6: return 32645;
    case 3:
    case 7: return 32643;
    case 4:
    case 8: return 32644;
    default: return 32642;
  }
}

// The base versions yield no text, an empty rectangle and no drawing. They keep the base class
// usable on its own, which the archive factories need, as they can create a plain CPathObj.
std::string CPathObj::GetText(CPathView*) { return {}; }
CRect CPathObj::GetTextRect(const std::string&, CPathSurface*, CPathView*) { return {}; }
void CPathObj::Draw(CPathSurface&, CPathView*) {}

void CPathObj::DrawTracker(CPathSurface& dc, int state) {
  // State 1 shows the handles. State 2 is dealt with in the derived classes that have something to
  // show for it.
  if (state != 1) return;
  for (int n = 1; n <= GetHandleCount(); ++n) {
    const CPoint h = GetHandle(n);
    // The right side is exclusive, so each mark is 7 units wide and centred on the handle. As the
    // marks are inverted, repeating the same call takes them away again.
    dc.InvertRect({h.x - 3, h.y - 3, h.x + 4, h.y + 4});
  }
}

void CPathObj::MoveTo(const CRect& r) {
  // An unchanged rectangle causes no repaint. Otherwise the view is told twice, before and after
  // the assignment, so that both the area left and the area entered are redrawn.
  if (r == m_position) return;
  Invalidate();
  m_position = r;
  Invalidate();
}

int CPathObj::HitTest(CPoint p, CPathView* view, bool bSelected) {
  // Tests with y growing upwards: bottom is exclusive and top inclusive. A rectangle with top
  // below bottom would contain no point at all.
  auto inside = [p](const CRect& r) { return r.left <= p.x && p.x < r.right && r.bottom < p.y && p.y <= r.top; };
  // An unselected object answers 1 for a point in its box. A selected one answers with the number
  // of the handle hit. In both cases 0 means a miss.
  if (!bSelected) return inside(m_position) ? 1 : 0;
  for (int n = 1; n <= GetHandleCount(); ++n) {
    CRect h = GetHandleRect(n, view);
    // Without a view GetHandleRect returns top below bottom, which the test above would miss
    // everywhere, so the two are put in order first.
    if (h.top < h.bottom) std::swap(h.top, h.bottom);
    if (inside(h)) return n;
  }
  return 0;
}

// A class that does not override this is taken as hit by any rectangle.
bool CPathObj::Intersects(const CRect&) { return true; }

// A corner handle moves two sides and a middle handle one: handle 4 ignores y, handle 2 ignores x.
// The sides are not put back in order, so dragging past the opposite side leaves the rectangle
// reversed. That is wanted for paths, whose corners carry the direction.
void CPathObj::MoveHandleTo(int n, int x, int y, bool) {
  CRect r = m_position;
  switch (n) {
    case 2: r.top = y; break;
    case 3:
      r.right = x;
      r.top = y;
      break;
    case 4: r.right = x; break;
    case 5:
      r.right = x;
      r.bottom = y;
      break;
    case 6: r.bottom = y; break;
    case 7:
      r.left = x;
      r.bottom = y;
      break;
    case 8: r.left = x; break;
    default:
      r.left = x;
      r.top = y;
      break;
  }
  // Going through MoveTo gives the repaint of the old and new area and skips both when nothing
  // changed.
  MoveTo(r);
}

std::vector<CPoint> CPathObj::GetHitPolygon(const CRect& s, int dx, int dy) const {
  const int x1 = s.left, y1 = s.top, x2 = s.right, y2 = s.bottom;
  const int ex = x1 >= x2 ? dx : -dx, ey = y1 >= y2 ? dy : -dy;
  return {{x1 + ex, y1 + ey}, {x1 - ex, y1 - ey}, {x2 - ex, y2 - ey}, {x2 + ex, y2 + ey}};
}

// The row comes from the end variable and the column from the start. Without a start both are the
// end's position, the diagonal element: position 3 gives (3, 3). Anything else than a path with an
// end gives (-1, -1) and stores nothing. The argument is ignored here; CPathLink uses it to choose
// stored numbers instead.
CPoint CPathObj::GetIndexes(bool) {
  CPathRect* e = GetEndObject();
  if (!IsPath() || e == nullptr) return {-1, -1};
  CPathRect* s = GetStartObject();
  int row = e->GetPosition();
  int column = s ? s->GetPosition() : row;
  // A curve stands for an element of a symmetric matrix, so the pair is kept with row >= column.
  // Ends at 2 and 5 give (5, 2) in whichever direction the curve was drawn.
  if (IsCurve() && row < column) std::swap(row, column);
  // an X-Y error covariance is NX x NY: the X-variable gives the row, the Y-variable the column
  if (IsXYCovariance() && s != nullptr) {
    if (s->IsX() && e->IsY()) {
      row = s->GetPosition();
      column = e->GetPosition();
    } else if (s->IsY() && e->IsX()) {
      row = e->GetPosition();
      column = s->GetPosition();
    }
  }
  SetIndexes(row, column);
  return {row, column};
}

// A variable yields a kind code and a path a matrix number, and -1 means that neither applies.
// Works from the present ends and model type, whatever is stored, and saves the result of a path.
int CPathObj::GetMatrix(bool) {
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (model == nullptr || (!IsVariable() && !IsPath())) return -1;
  if (IsVariable()) {
    // The cast is unchecked, so whatever answers true to IsVariable must be a CPathRect.
    auto* v = static_cast<CPathRect*>(this);
    return v->IsX() ? kKindX : v->IsKsi() ? kKindKsi : v->IsEta() ? kKindEta : v->IsY() ? kKindY : -1;
  }
  CPathRect* s = GetStartObject();
  CPathRect* e = GetEndObject();
  int m = -1;
  // An error arrow needs just its end; every other path needs both ends, or it keeps -1.
  if (e != nullptr && (s != nullptr || IsErrorArrow())) {
    const int T = model->m_nModelType;
    const bool oneWay = IsOneWayPath() || IsMultiPath(), arrow = IsErrorArrow(), curve = IsCurve();
    // S answers false when there is no start, so the tests on pairs can be applied to error arrows
    // as well. E needs no such check, as e was tested above.
    auto S = [s](bool (CPathRect::*k)() const) { return s != nullptr && (s->*k)(); };
    auto E = [e](bool (CPathRect::*k)() const) { return (e->*k)(); };
    using R = CPathRect;
    // The first match in the chain below wins, so the order carries meaning. In model type 2
    // everything on observed variables is settled before the T == 2 branch: a curve between two Y
    // gives kPS there but kTE in other types. th marks that no earlier test fitted, which is the
    // one way to reach kTH.
    bool th = false;
    if (oneWay && S(&R::IsEta) && E(&R::IsY))
      m = kLY;
    else if (oneWay && S(&R::IsKsi) && E(&R::IsX))
      m = kLX;
    else if (oneWay && S(&R::IsEta) && E(&R::IsEta))
      m = kBE;
    else if (oneWay && S(&R::IsY) && E(&R::IsY) && T == 2)
      m = kBE;
    else if (oneWay && S(&R::IsKsi) && E(&R::IsEta) && (T == 3 || T == 6))
      m = kGA;
    else if (oneWay && S(&R::IsX) && E(&R::IsEta) && T == 5)
      m = kGA;
    else if (oneWay && S(&R::IsX) && E(&R::IsY) && T == 2)
      m = kGA;
    else if (arrow && E(&R::IsKsi))
      m = kPH;
    else if (arrow && E(&R::IsX) && (T == 2 || T == 5))
      m = kPH;
    else if (curve && S(&R::IsKsi) && E(&R::IsKsi))
      m = kPH;
    else if (curve && S(&R::IsX) && E(&R::IsX) && (T == 2 || T == 5))
      m = kPH;
    else if (arrow && E(&R::IsEta))
      m = kPS;
    else if (arrow && E(&R::IsY) && T == 2)
      m = kPS;
    else if (curve && S(&R::IsEta) && E(&R::IsEta))
      m = kPS;
    else if (curve && S(&R::IsY) && E(&R::IsY) && T == 2)
      m = kPS;
    else if (T == 2)
      th = true;
    else if (arrow && E(&R::IsY))
      m = kTE;
    else if (curve && S(&R::IsY) && E(&R::IsY))
      m = kTE;
    else if (arrow && E(&R::IsX))
      m = kTD;
    else if (curve && S(&R::IsX) && E(&R::IsX))
      m = kTD;
    else
      th = true;
    // Needs one X and one Y end, in either direction. Any other pair that came this far keeps -1.
    if (th && IsXYCovariance() && ((S(&R::IsX) && E(&R::IsY)) || (S(&R::IsY) && E(&R::IsX)))) m = kTH;
  }
  // Saved even when it is -1, so a path whose ends no longer fit does not keep an old matrix.
  SetMatrix(m);
  return m;
}

void CPathObj::Invalidate() {
  // Objects without a document, or with a document that has no view yet, can be moved freely;
  // there is nothing to repaint.
  if (m_pDocument == nullptr) return;
  if (CPathView* v = m_pDocument->GetFirstView()) v->OnUpdate(1, this);
}

CRect CPathObj::GetHandleRect(int n, CPathView* view) {
  const CPoint h = GetHandle(n);
  // Without a view the handle is 6 document units wide. With one, 3 client pixels each way are
  // converted back to document units, so the handle keeps its size on the screen at any zoom.
  if (view == nullptr) return {h.x - 3, h.y - 3, h.x + 3, h.y + 3};
  const QPoint c = view->DocToClient(h);
  const CPoint a = view->ClientToDoc(QPoint(c.x() - 3, c.y() - 3));
  const CPoint b = view->ClientToDoc(QPoint(c.x() + 3, c.y() + 3));
  return {a, b};
}

// Null options stand for the document's own, and kind -1 lets the object choose by GetStyleKind.
// The entries are copied, so a later change of the options shows after another call. Returns the
// text colour in force.
korapp::Colour CPathObj::SetStyle(const korapp::CPathOption* options, int kind) {
  if (options == nullptr && m_pDocument != nullptr) options = m_pDocument->m_pOption;
  if (kind == -1) kind = GetStyleKind();
  // Kinds 0 to 7 index the option arrays. Outside that range, or with no options to be had, the
  // present style stays.
  if (options == nullptr || kind < 0 || kind > 7) return m_crText;
  m_logpen = options->pens[kind];
  m_logbrush = options->brushes[kind];
  m_logfont = options->fonts[kind];
  m_crText = options->fontColours[kind];
  return m_crText;
}

// Variables take kinds 0 to 3, paths 4 to 6 by the status of their parameter, and text 7. Whatever
// fits none of these falls back to 0, including a path without a model, for which GetParamStatus
// gives 4.
int CPathObj::GetStyleKind() {
  if (IsVariable()) {
    auto* v = static_cast<CPathRect*>(this);
    return v->IsX() ? 0 : v->IsY() ? 1 : v->IsKsi() ? 2 : v->IsEta() ? 3 : 0;
  }
  if (IsPath()) {
    // The status depends on the group, which is that of the document's first view, or 0 when there
    // is none.
    CPathView* view = m_pDocument ? m_pDocument->GetFirstView() : nullptr;
    switch (GetParamStatus(view ? view->m_nGroup : 0, false)) {
      case 0: return 4;
      case 1: return 5;
      case 2: return 6;
      default: return 0;
    }
  }
  return IsText() ? 7 : 0;
}

// Turns the path into matrix, row and column and asks the model for the parameter at that place.
// With bRecompute false, links answer from stored numbers; with true, both are worked out anew and
// saved. Returns -1 if any of the three is undetermined.
int CPathObj::GetParamIndex(int group, bool bRecompute) {
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (!IsPath() || model == nullptr) return -1;
  CPoint rc = GetIndexes(bRecompute);
  int m = GetMatrix(bRecompute);
  // In model part 5, matrices 4 to 7 are exchanged for the entries of kMean in order, so 6 gives
  // kMean[2], which is kTY. Those have a single column, so the column is set to 0 and the row
  // alone selects the element.
  if (g_modelPart == 5 && m >= 4 && m <= 7) {
    static const int kMean[4] = {kKA, kAL, kTY, kTX};
    m = kMean[m - 4];
    rc.y = 0;
  }
  if (m < 0 || rc.x < 0 || rc.y < 0) return -1;
  return model->GetParamIndex(group, m, rc.x, rc.y);
}

int CPathObj::GetParamStatus(int group, bool bRecompute) {
  // 4 lies outside the status values 0 to 2 that GetStyleKind tells apart, so such an object ends
  // in its default branch.
  if (!IsPath() || m_pDocument == nullptr || m_pDocument->model() == nullptr) return 4;
  return m_pDocument->model()->GetParamStatus(GetParamIndex(group, bRecompute));
}

// g_estimateKind chooses the field to return. A missing model, end or parameter and a kind not
// listed, such as 2, all give 0.0, so a zero does not tell whether a value exists.
double CPathObj::GetValue(CPathView* view) {
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (model == nullptr || GetEndObject() == nullptr) return 0.0;
  const int idx = GetParamIndex(view ? view->m_nGroup : 0, false);
  // The index is checked at both ends, since -1 means no parameter and an index past the array
  // must not be read.
  if (idx < 0 || idx >= model->m_params.GetSize()) return 0.0;
  const PARAMSTRUCT& p = model->m_params[static_cast<size_t>(idx)];
  switch (g_estimateKind) {
    case 0: return p.dValue;
    case 1: return p.dStdValue;
    case 3: return p.dTValue;
    case 4: return p.dMI;
    case 5: return p.dChange;
    default: return 0.0;
  }
}

bool CPathObj::IsHighlighted(CPathView* view) {
  if (!IsPath() || m_pDocument == nullptr || m_pDocument->model() == nullptr) return false;
  const double v = GetValue(view);
  // Zero is also what GetValue returns for a missing value. Without this test, each path without a
  // value would count as below the critical value and light up.
  if (std::fabs(v) <= 1e-9) return false;
  const CKorstruct* model = m_pDocument->model();
  // Marks values short of the critical one in size: with 1.96, a value of 1.2 or -1.2 is
  // highlighted and -2.5 is not.
  if (g_estimateKind == 3) return std::fabs(v) < model->m_fCriticalT;
  // Marks the path that holds the largest value. The tolerance stands in for an exact comparison
  // of doubles.
  if (g_estimateKind == 4) return std::fabs(v - model->m_dMaxMI) < 1e-9;
  return false;
}

// Checks whether e may become the end of this path, whose start is already set. The first rule
// broken reports its message and gives false, so the order decides which message the user sees.
// Without a model everything passes.
bool CPathObj::ValidatePath(CPathRect* e, CPathView*) {
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (model == nullptr) return true;
  CPathRect* s = GetStartObject();
  // Uses the document unchecked: it is reached after the model was found, and the model comes from
  // the document.
  auto refuse = [this](int id) {
    m_pDocument->PathMessage(id, 0);
    return false;
  };
  if (e == nullptr) return refuse(251);
  if (e == s) return refuse(249);
  if (PathExists(s, e, nullptr)) return refuse(227);
  // The remaining rules are about pairs of variables, so a path without a start has passed.
  if (s == nullptr) return true;
  const int T = model->m_nModelType;
  // Lists the forbidden pairs, some of them lifted by model type: X to Y and Y to Y need type 2, X
  // to ETA needs type 5. A pair not named passes, for example KSI to ETA or ETA to ETA.
  if (IsOneWayPath() || IsMultiPath()) {
    if (s->IsY() && e->IsX()) return refuse(258);
    if (s->IsX() && e->IsX()) return refuse(255);
    if (s->IsX() && e->IsY() && T != 2) return refuse(256);
    if (s->IsY() && e->IsY() && T != 2) return refuse(259);
    if (s->IsY() && e->IsEta()) return refuse(257);
    if (s->IsX() && e->IsKsi()) return refuse(254);
    if (s->IsX() && e->IsEta() && T != 5) return refuse(253);
    if (s->IsEta() && e->IsKsi()) return refuse(230);
    if (s->IsKsi() && e->IsKsi()) return refuse(236);
    if (s->IsEta() && e->IsX()) return refuse(233);
    if (s->IsKsi() && e->IsY()) return refuse(239);
  }
  // In types 5 and 6 the ends are not restricted here. Elsewhere such a path has to start at an X
  // and end at a Y.
  if (IsXYCovariance() && T != 5 && T != 6 && !(s->IsX() && e->IsY())) return refuse(287);
  if (IsCurve() && !(s->m_nType == e->m_nType && s->IsSameSide(e))) return refuse(290);
  return true;
}

// Looks for another path of the same family between s and e. Straight and multi-segment paths form
// one family, so one blocks the other. Family 0, to which error arrows belong, has no duplicates.
// The path itself is passed over, so an existing one can be checked again.
bool CPathObj::PathExists(CPathRect* s, CPathRect* e, CPathView*) {
  auto family = [](const CPathObj* o) {
    if (o->IsOneWayPath() || o->IsMultiPath()) return 1;
    if (o->IsCurve()) return 3;
    if (o->IsXYCovariance()) return 4;
    return 0;
  };
  const int mine = family(this);
  if (mine == 0 || m_pDocument == nullptr) return false;
  const std::vector<CPathObj*>& objs = m_pDocument->m_objects;
  for (auto it = objs.rbegin(); it != objs.rend(); ++it) {
    CPathObj* o = *it;
    if (o == this || !o->IsPath() || family(o) != mine) continue;
    if (o->GetStartObject() == s && o->GetEndObject() == e) return true;
    // Curves and covariances have no direction, so the reversed pair is the same path. A one-way
    // path back from e to s is a different one and may exist beside this one.
    if ((mine == 3 || mine == 4) && o->GetStartObject() == e && o->GetEndObject() == s) return true;
  }
  return false;
}

// Returns the tip and two corners, found by turning the unit vector from the tip back to from by
// plus and minus angle. From (0, 0) to tip (100, 0) with length 12 and 12 degrees the corners are
// (88, -2) and (88, 2).
std::vector<CPoint> CPathObj::ArrowHead(CPoint from, CPoint tip, double angle, int length) {
  // At least 1, so equal points do not divide by zero; the three corners then all fall on the tip.
  const double d = std::max(1.0, CPtUtil::ptDistance(from, tip));
  const double ux = (from.x - tip.x) / d, uy = (from.y - tip.y) / d;
  const double c = std::cos(angle), s = std::sin(angle);
  const CPoint a(static_cast<int>(tip.x + length * (ux * c - uy * s)),
                 static_cast<int>(tip.y + length * (ux * s + uy * c)));
  const CPoint b(static_cast<int>(tip.x + length * (ux * c + uy * s)),
                 static_cast<int>(tip.y + length * (uy * c - ux * s)));
  return {tip, a, b};
}

void CPathObj::DrawArrowHead(CPathSurface& dc, CPoint from, CPoint tip, double angle, int length, bool bMonochrome,
                             const korapp::LogBrush& brush) {
  // The black brush keeps the style of the given one and lasts for this polygon alone. Without
  // monochrome the brush parameter is not used: the head is filled with the brush already
  // selected, which for paths has the pen's colour.
  if (bMonochrome) {
    dc.Save();
    korapp::LogBrush black = brush;
    black.colour = 0;
    dc.SetBrush(black);
    dc.Polygon(ArrowHead(from, tip, angle, length));
    dc.Restore();
  } else {
    dc.Polygon(ArrowHead(from, tip, angle, length));
  }
}

// Uses the stored matrix of a link, so the numbers have to be up to date before drawing. An object
// without a document is shown.
bool CPathObj::IsDrawn() { return m_pDocument == nullptr || m_pDocument->IsMatrixVisible(GetMatrix(false)); }

// Finds where the segment from a to b crosses the sides of r and returns the crossing nearest to
// a, moved to the outline for an ellipse. The point (0, 0) means that there is none, and callers
// test for it.
CPoint CPathObj::ClipToRect(const CRect& r, CPoint a, CPoint b, bool bEllipse) {
  std::vector<CPoint> candidates;
  if (a.x != b.x && a.y != b.y) {
    for (int line : {r.left, r.right}) {
      // t is the share of the way from a to b at which the side is reached; outside 0 to 1 the
      // crossing lies beyond the segment. From (0, 0) to (100, 50) a left side at 40 gives t = 0.4
      // and y = 20, and a right side at 80 gives y = 40. The first is nearer to a and wins.
      const double t = static_cast<double>(line - a.x) / (b.x - a.x);
      const int y = static_cast<int>((1 - t) * a.y + t * b.y);
      if (t >= 0 && t <= 1 && Between(y, r.top, r.bottom)) candidates.emplace_back(line, y);
    }
    for (int line : {r.top, r.bottom}) {
      const double t = static_cast<double>(line - a.y) / (b.y - a.y);
      const int x = static_cast<int>((1 - t) * a.x + t * b.x);
      if (t >= 0 && t <= 1 && Between(x, r.left, r.right)) candidates.emplace_back(x, line);
    }
  } else if (a.x == b.x && a.y != b.y) {
    // Vertical and horizontal segments are handled apart, because the formula above would divide
    // by zero for them. If a equals b, no branch applies and the result is (0, 0).
    for (int line : {r.top, r.bottom})
      if (Between(line, a.y, b.y) && Between(a.x, r.left, r.right)) candidates.emplace_back(a.x, line);
  } else if (a.y == b.y && a.x != b.x) {
    for (int line : {r.left, r.right})
      if (Between(line, a.x, b.x) && Between(a.y, r.top, r.bottom)) candidates.emplace_back(line, a.y);
  }
  CPoint best(0, 0);
  int bestDistance = -1;
  for (const CPoint& c : candidates) {
    const int d = CPtUtil::ptAbsDistance(a, c);
    if (bestDistance < 0 || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  // Without the second condition the (0, 0) for no crossing would be pushed onto the outline and
  // look like a real point.
  if (bEllipse && bestDistance >= 0) best = EllipsePoint(r, best);
  return best;
}

// Takes the direction from the centre to p and scales its parts by the half width and half height.
// The result lies on the ellipse up to rounding, though generally not on the ray through p. In a
// 100 by 40 box centred at (50, 20), p = (80, 40) gives (91, 31).
CPoint CPathObj::EllipsePoint(const CRect& r, CPoint p) {
  const CPoint c = CPtUtil::ptMiddle(r.left, r.top, r.right, r.bottom);
  const double d = CPtUtil::ptDistance(c, p);
  // The centre has no direction; it is returned as it is, which also avoids dividing by zero.
  if (d == 0.0) return c;
  return {static_cast<int>(c.x + std::fabs((r.right - r.left) * 0.5) * (p.x - c.x) / d),
          static_cast<int>(c.y + std::fabs((r.bottom - r.top) * 0.5) * (p.y - c.y) / d)};
}

// The present place of handle n, before the move, decides the side: the end slides along the side
// it already touches. p is the requested point, and without a matching side it stays as given,
// apart from the step for ellipses.
CPoint CPathObj::SnapToEdge(int n, CPoint p, const CRect& rect, bool bEllipse) const {
  const CPoint h = GetHandle(n);
  const CRect r = rect.Normalized();
  // Within 4 units of a corner the side is not held, so an end can pass on to the next side. A
  // point beyond a corner by more than 4 still counts as far, and the clamps below bring it back:
  // 150 on a side from 0 to 100 becomes 100.
  auto far = [](int v, int a, int b) { return std::abs(v - a) > 4 && std::abs(v - b) > 4; };
  if (std::abs(h.y - r.top) < 4 && far(p.x, r.left, r.right)) {
    p.x = std::clamp(p.x, r.left, r.right);
    p.y = r.top;
  } else if (std::abs(h.x - r.right) < 4 && far(p.y, r.top, r.bottom)) {
    p.y = std::clamp(p.y, r.top, r.bottom);
    p.x = r.right;
  } else if (std::abs(h.y - r.bottom) < 4 && far(p.x, r.left, r.right)) {
    p.x = std::clamp(p.x, r.left, r.right);
    p.y = r.bottom;
  } else if (std::abs(h.x - r.left) < 4 && far(p.y, r.top, r.bottom)) {
    p.y = std::clamp(p.y, r.top, r.bottom);
    p.x = r.left;
  }
  if (bEllipse) p = EllipsePoint(rect, p);
  return p;
}

// Pulls the ends in so that the pen's width stays inside the rectangle. Width 3 moves the lower
// value up by 2 and the higher one down by 1. Working through references keeps each value on its
// own side, so head and tail are not exchanged.
CRect CPathObj::InsetEnds(CRect r) const {
  auto inset = [](int& a, int& b, int width) {
    int& low = a <= b ? a : b;
    int& high = a <= b ? b : a;
    low += (width + 1) / 2;
    high -= width / 2;
  };
  inset(r.top, r.bottom, m_logpen.widthY);
  inset(r.left, r.right, m_logpen.widthX);
  return r;
}

// Moves the ends of all paths at this variable along with it. n is 0 for a shift of the whole
// variable by (dx, dy), positive for the handle dragged by that amount, and negative for a
// mirroring, where (dx, dy) is the centre and kind the way of mirroring.
void CPathObj::FollowVariable(int dx, int dy, int n, int kind) {
  if (m_pDocument == nullptr || !IsVariable()) return;
  // Works on a copy of the list, so a change of the document's list in the course of the moves
  // does not upset the loop.
  const std::vector<CPathObj*> objs = m_pDocument->m_objects;
  for (CPathObj* p : objs) {
    if (!p->IsPath() || (p->GetStartObject() != this && p->GetEndObject() != this)) continue;
    // Two-ended paths have their tail, at the start variable, in BottomRight and their head, at
    // the end variable, in TopLeft.
    const bool atStart = p->GetStartObject() == this;
    CPoint mv(dx, dy);
    if (n > 0) {
      CPoint end = atStart ? p->m_position.BottomRight() : p->m_position.TopLeft();
      const CPoint other = atStart ? p->m_position.TopLeft() : p->m_position.BottomRight();
      // The end at a latent variable sits on the ellipse, while the handles sit on the box.
      // Bringing the end back to the box makes the two comparable.
      if (IsLatent()) end = ClipToRect(m_position, other, end, false);
      const CPoint h = GetHandle(n);
      const bool nearX = std::abs(h.x - end.x) < 3, nearY = std::abs(h.y - end.y) < 3;
      // A corner handle carries along ends on either of its two sides, a middle handle those on
      // its own side. If handle 2 is at y = 100, an end at y = 99 follows by dy and one at y = 40
      // stays.
      if (n % 2 == 1)
        mv = nearX || nearY ? CPoint(dx, dy) : CPoint(0, 0);
      else if (n == 2 || n == 6)
        mv = nearY ? CPoint(0, dy) : CPoint(0, 0);
      else
        mv = nearX ? CPoint(dx, 0) : CPoint(0, 0);
    }
    auto follow = [&](int handle) {
      const CPoint old = p->GetHandle(handle);
      // The new place is computed from where the handle is now and passed without snapping, so it
      // arrives exactly there.
      const CPoint to = n > -1 ? CPoint(old.x + mv.x, old.y + mv.y) : CPtUtil::ptMirror(old, CPoint(dx, dy), kind);
      p->MoveHandleTo(handle, to.x, to.y, false);
    };
    if (p->IsMultiPath()) {
      auto* m = static_cast<CPathMline*>(p);
      // A multi-segment path is shifted as a whole with all its points, including the end at the
      // other variable.
      if (n > -1) {
        CRect r = m->m_position;
        r.Offset(mv.x, mv.y);
        m->MoveTo(r);
      } else {
        m->Mirror(CPoint(dx, dy), kind);
      }
      continue;
    }
    // The last handle is the tail, which belongs to the start variable. In a curve the control
    // point next to the moved end goes with it, which keeps the direction in which the curve
    // leaves that end.
    const int k = p->GetHandleCount();
    if (atStart) {
      follow(k);
      if (p->IsCurve()) follow(k - 1);
    } else {
      follow(1);
      if (p->IsCurve()) follow(2);
    }
  }
}

// Fits the ends of the other paths to this variable's present outline. Error arrows are left out,
// and since curves attach to the arrows' tails, the arrows should be in place before this is
// called.
void CPathObj::ReattachPaths() {
  if (m_pDocument == nullptr) return;
  for (CPathObj* p : m_pDocument->m_objects)
    if (p->IsPath() && !p->IsErrorArrow() && (p->GetStartObject() == this || p->GetEndObject() == this))
      p->AttachEnds();
}

// Other variables selected in the view are passed over. The other variable is tested by its real
// shape, while this object counts with its whole box.
bool CPathObj::OverlapsVariable(CPathView* view) {
  if (IsPath() || m_pDocument == nullptr) return false;
  const std::vector<CPathObj*>& objs = m_pDocument->m_objects;
  for (auto it = objs.rbegin(); it != objs.rend(); ++it) {
    CPathObj* o = *it;
    if (o == this || !o->IsVariable() || (view && view->IsSelected(o))) continue;
    if (o->Intersects(m_position)) return true;
  }
  return false;
}

// On true the surface stays saved and the caller owes one Restore on every way out; on false the
// state is already balanced. text is filled in both cases.
bool CPathObj::BeginPathDraw(CPathSurface& dc, CPathView* view, std::string& text) {
  text = GetText(view);
  dc.Save();
  if (SelectPathResources(dc, view)) return true;
  dc.Restore();
  return false;
}

bool CPathObj::SelectPathResources(CPathSurface& dc, CPathView* view) {
  korapp::LogPen pen = m_logpen;
  if (Monochrome(view)) pen.colour = 0;
  korapp::LogBrush brush = m_logbrush;
  // Arrowheads are filled by this brush, so it takes the pen's colour to match the line.
  brush.colour = pen.colour;
  if (!dc.SetBrush(brush) || !dc.SetPen(pen) || !dc.SetFont(m_logfont)) return false;
  // Opaque text background lets the label cover the line it is centred on.
  dc.SetBkMode(true);
  const korapp::CPathOption* o = m_pDocument ? m_pDocument->m_pOption : nullptr;
  dc.SetBkColor(o ? o->drawColours[0] : 0xFFFFFF);
  korapp::Colour text = Monochrome(view) ? 0 : m_crText;
  // The highlight colour comes last and so overrides the black of a monochrome view too.
  if (IsHighlighted(view) && o) text = o->drawColours[2];
  dc.SetTextColor(text);
  return true;
}

std::string CPathObj::ValueText(CPathView* view) {
  const CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (model == nullptr || model->m_nModelType == 0) return {};
  char format[16];
  // Builds the format for the model's number of decimals: 2 gives "%.2f". The clamp keeps it to
  // one digit, so the small buffer suffices.
  std::snprintf(format, sizeof format, "%c.%d%c", '%', std::clamp(model->m_nDecimals, 0, 9), 'f');
  const double v = GetValue(view);
  // A longer number is cut to 63 characters, which is still over the limit tested below, so even
  // the largest double reaches the exponent form. 1e40 with 2 decimals would take 44 characters
  // and becomes 1.00e+40.
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  // a value too large for a label is shown in exponent form
  if (std::strlen(text) > 31) std::snprintf(text, sizeof text, "%.*e", std::clamp(model->m_nDecimals, 0, 9), v);
  return text;
}

// Centres the text on a. Text of 40 by 10 at (100, 50) starts as {100, 50, 140, 40} and is moved
// by (-20, +5) to {80, 55, 120, 45}. A surface passed in must already have the font selected;
// without one, a recording surface measures with the object's own font.
CRect CPathObj::LabelRect(const std::string& text, CPoint a, CPathSurface* dc, CPathView*) {
  CRecordingSurface measure;
  if (dc == nullptr) {
    measure.SetFont(m_logfont);
    dc = &measure;
  }
  CRect r = dc->CalcTextRect(text, {a.x, a.y, a.x + 1, a.y + 1});
  r.Offset(-((r.right - r.left) / 2), -((r.bottom - r.top) / 2));
  return r;
}

void CPathObj::DrawLabel(CPathSurface& dc, CPathView* view, const std::string& text) {
  CRect r;
  // An ordinary draw works out the label's place and keeps its bottom centre in m_ptLabel. An
  // exporting draw uses that stored point, so it depends on an ordinary draw having come before.
  if (!Exporting(view)) {
    r = GetTextRect(text, &dc, view);
    m_ptLabel = {r.left + (r.right - r.left) / 2, r.bottom};
  }
  // A conceptual view shows no text, but the label point above has been updated by then.
  if (view != nullptr && view->m_bConceptual) return;
  if (!Exporting(view)) {
    dc.DrawText(text, r);
  } else {
    dc.Save();
    dc.SetTextAlign(kAlignCentreBottom);
    dc.TextOut({m_ptLabel.x, -m_ptLabel.y}, text);
    dc.Restore();
  }
}

// ---------------------------------------------------------------- CPathRect

CPathRect::CPathRect(const CRect& position, CPathDoc* doc, int type, int index, int order)
    : CPathObj(position, doc), m_nIndex(index), m_nOrder(order) {
  // The type comes before SetStyle, because kind -1 derives the style from what sort of variable
  // this is.
  m_nType = type;
  SetStyle(nullptr, -1);
}

void CPathRect::Serialize(CArchive& ar) {
  CPathObj::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteInt(m_nIndex);
    ar.WriteInt(m_nOrder);
  } else {
    m_nIndex = ar.ReadInt();
    m_nOrder = ar.ReadInt();
  }
}

// The name is looked up in the model each time, so renaming shows at the next draw. If the model
// or the entry is missing, the last known name stays. The length is bounded by the array, as a
// name filling it need not end in a zero.
std::string CPathRect::GetText(CPathView*) {
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (model != nullptr)
    if (const VARSTRUCT* v = model->GetVar(m_nIndex, IsLatent() ? 1 : 0))
      m_strName.assign(v->szName, strnlen(v->szName, sizeof v->szName));
  return m_strName;
}

CRect CPathRect::GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) {
  const CPoint c = CPtUtil::ptMiddle(m_position.left, m_position.top, m_position.right, m_position.bottom);
  // An empty name is measured as five letters, so the label still has an area.
  return LabelRect(text.empty() ? "XXXXX" : text, c, dc, view);
}

void CPathRect::Draw(CPathSurface& dc, CPathView* view) {
  if (m_pDocument && !m_pDocument->IsMatrixVisible(GetMatrix(false))) return;
  const std::string text = GetText(view);
  const korapp::CPathOption* o = m_pDocument ? m_pDocument->m_pOption : nullptr;
  // With this switch on, the font follows the box: a third of its height or a quarter of its
  // width, whichever is less. A box 120 wide and 60 high gives min(20, 30) = 20, stored as -20.
  // The height stays in m_logfont and is used for measuring as well.
  if (o && o->drawSwitches[2])
    m_logfont.height =
        -std::min(std::abs(m_position.bottom - m_position.top) / 3, std::abs(m_position.right - m_position.left) / 4);
  korapp::LogBrush brush = m_logbrush;
  korapp::LogPen pen = m_logpen;
  if (Monochrome(view)) {
    brush.colour = 0xFFFFFF;
    pen.colour = 0;
  }
  dc.Save();
  if (!dc.SetBrush(brush) || !dc.SetPen(pen) || !dc.SetFont(m_logfont)) {
    dc.Restore();
    return;
  }
  dc.SetBkMode(false);
  dc.SetBkColor(brush.colour);
  dc.SetTextColor(Monochrome(view) ? 0 : m_crText);
  CRect shape = m_position;
  // Flipping both values leaves the rectangle in the same place seen from below; the stored
  // m_position is not touched.
  if (Exporting(view)) {
    shape.top = -shape.top;
    shape.bottom = -shape.bottom;
  }
  if (m_nType == kObserved)
    dc.Rectangle(shape);
  else
    dc.Ellipse(shape);
  if (!Exporting(view)) {
    const CRect r = GetTextRect(text, &dc, view);
    // Kept for exporting draws, which place the name by this point instead of measuring again.
    m_ptLabel = {r.left + (r.right - r.left) / 2, r.bottom};
    dc.DrawText(text, r);
  } else {
    dc.SetTextAlign(kAlignCentreBottom);
    dc.TextOut({m_ptLabel.x, -m_ptLabel.y}, text);
  }
  dc.Restore();
}

void CPathRect::DrawTracker(CPathSurface& dc, int state) {
  if (state == 2)
    dc.InvertRect(m_position);
  else
    CPathObj::DrawTracker(dc, state);
}

// An observed variable is its box. For a latent one the part of the box that overlaps rect is
// tested against the ellipse, so a hit in a corner of the box outside the outline does not count.
bool CPathRect::Intersects(const CRect& rect) {
  const CRect box = m_position.Normalized();
  CRect common;
  if (!Overlap(rect.Normalized(), box, &common)) return false;
  if (m_nType == kObserved) return true;
  return QRegion(ToQRect(box), QRegion::Ellipse).intersects(ToQRect(common));
}

void CPathRect::RefreshOrder() {
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  if (model == nullptr) return;
  // If the model has no such variable, the order known so far remains.
  if (const VARSTRUCT* v = model->GetVar(m_nIndex, IsLatent() ? 1 : 0)) m_nOrder = v->nOrder;
}

// Says whether both variables are of one type and have orders on the same side of 999999. Orders 3
// and 7 give (-1) * (-1) = 1 and are together; 3 and 1000002 give -1 and are not. An order of
// exactly 999999 gives 0 and matches nothing.
bool CPathRect::IsSameSide(CPathRect* other) {
  if (other == nullptr || other->m_nType != m_nType) return false;
  CKorstruct* model = m_pDocument ? m_pDocument->model() : nullptr;
  auto order = [model](CPathRect* v) {
    // The order in the model goes before the object's own copy, which can be out of date until
    // RefreshOrder is called.
    const VARSTRUCT* var = model ? model->GetVar(v->m_nIndex, v->IsLatent() ? 1 : 0) : nullptr;
    return var ? var->nOrder : v->m_nOrder;
  };
  const long long a = Sign(order(this) - 999999), b = Sign(order(other) - 999999);
  return a * b > 0;
}

// The cast itself checks nothing, so the class name given to ReadObject must stay in step with the
// type cast to.
CPathRect* CPathRect::ReadRef(CArchive& ar) { return static_cast<CPathRect*>(ar.ReadObject("CPathRect")); }

// ---------------------------------------------------------------- paths

CPathLink::CPathLink(const CRect& position, CPathDoc* doc, int type) : CPathObj(position, doc) {
  m_nType = type;
  // -2 differs from the -1 of a matrix that was looked for and not found. Style kind 5 is given
  // outright, because the ends are not set at this point and no status could be derived from them.
  m_nMatrix = -2;
  SetStyle(nullptr, 5);
}

// False returns the stored numbers; true derives them from the ends and saves them. After a change
// of ends, indexes and matrix both stay old until they are asked for with true.
CPoint CPathLink::GetIndexes(bool bRecompute) {
  if (!bRecompute) return {m_nRow, m_nColumn};
  return CPathObj::GetIndexes(true);
}

int CPathLink::GetMatrix(bool bRecompute) {
  if (!bRecompute) return m_nMatrix;
  return CPathObj::GetMatrix(true);
}

// The end comes before the start in the stored data. Links write the base part first, then the
// ends, then any points of their own, and the matrix numbers last.
void CPathLink::SerializeEnds(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteObject(m_pEnd);
    ar.WriteObject(m_pStart);
  } else {
    m_pEnd = CPathRect::ReadRef(ar);
    m_pStart = CPathRect::ReadRef(ar);
  }
}

void CPathLink::SerializeNumbers(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteInt(m_nMatrix);
    ar.WriteInt(m_nRow);
    ar.WriteInt(m_nColumn);
  } else {
    // The numbers are taken over as stored and used for drawing until someone asks for a
    // recomputation.
    m_nMatrix = ar.ReadInt();
    m_nRow = ar.ReadInt();
    m_nColumn = ar.ReadInt();
  }
}

// Straight path.

void CPathLine::Serialize(CArchive& ar) {
  CPathObj::Serialize(ar);
  SerializeEnds(ar);
  SerializeNumbers(ar);
}

// A straight path has two handles: 1 is the head and 2 the tail, which is corner 5 of the base
// class.
CPoint CPathLine::GetHandle(int n) const { return CPathObj::GetHandle(n == 2 ? 5 : n); }

CRect CPathLine::GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) {
  if (m_fLabelAt == 0.5) return LabelRect(text, CPtUtil::ptMiddle(m_position.TopLeft(), m_position.BottomRight()), dc, view);
  const CPoint a = m_position.TopLeft(), b = m_position.BottomRight();
  // m_fLabelAt is the share of the way from head to tail. With the head at (0, 0) and the tail at
  // (100, 40), 0.25 gives (25, 10).
  const CPoint at(a.x + static_cast<int>(std::lround((b.x - a.x) * m_fLabelAt)),
                  a.y + static_cast<int>(std::lround((b.y - a.y) * m_fLabelAt)));
  return LabelRect(text, at, dc, view);
}

// Gives the same heads as Draw, in document coordinates and without a surface. A change to the
// angle, the length or the inset has to be made in both places.
std::vector<std::vector<CPoint>> CPathLine::ArrowHeads() const {
  const CRect r = InsetEnds(m_position);
  std::vector<std::vector<CPoint>> heads{ArrowHead(r.BottomRight(), r.TopLeft(), kArrowAngle, 12)};
  if (m_nType == kXYCovariance) heads.push_back(ArrowHead(r.TopLeft(), r.BottomRight(), kArrowAngle, 12));
  return heads;
}

void CPathLine::Draw(CPathSurface& dc, CPathView* view) {
  if (m_pDocument && !m_pDocument->IsMatrixVisible(m_nMatrix)) return;
  std::string text;
  if (!BeginPathDraw(dc, view, text)) return;
  // The inset is taken before y is flipped: it shifts the lower and higher value by different
  // amounts, and flipping exchanges the two.
  const CRect r = InsetEnds(m_position);
  const bool neg = Exporting(view);
  const CPoint h = Negated(r.TopLeft(), neg), t = Negated(r.BottomRight(), neg);
  dc.MoveTo(h);
  dc.LineTo(t);
  DrawArrowHead(dc, t, h, kArrowAngle, 12, Monochrome(view), m_logbrush);
  if (m_nType == kXYCovariance) DrawArrowHead(dc, h, t, kArrowAngle, 12, Monochrome(view), m_logbrush);
  // Comes after the line, so the opaque text background covers the line and not the other way
  // round.
  DrawLabel(dc, view, text);
  dc.Restore();
}

bool CPathLine::Intersects(const CRect& rect) {
  const CRect test = rect.Normalized();
  const CPoint h = m_position.TopLeft(), t = m_position.BottomRight();
  // A rectangle less than 2 wide stands for a single point, such as a click.
  if (test.right - test.left < 2) {
    const CPoint p = test.TopLeft();
    // The way from one end to the other through p may be less than 2 longer than the direct one.
    // On a line of length 100 a point 10 off the middle adds 1.98 and hits, 11 off adds 2.39 and
    // misses. Near the ends the margin is narrower.
    return CPtUtil::ptDistance(p, h) + CPtUtil::ptDistance(p, t) - CPtUtil::ptDistance(h, t) < 2.0;
  }
  CRect common;
  if (!Overlap(CRect(h, t).Normalized(), test, &common)) return false;
  // Half the width of the band around the line, with a margin beyond the pen: a pen of width 1
  // gives 3.
  const int hx = (m_logpen.widthX + 5) / 2, hy = (m_logpen.widthY + 5) / 2;
  // The signs make the band reach past both ends, whichever way the path points.
  const int sx = t.x - h.x >= 0 ? 1 : -1, sy = t.y - h.y >= 0 ? 1 : -1;
  const std::vector<CPoint> band = {{h.x - hx * sx, h.y - hy * sy},
                                    {h.x + hx * sx, h.y - hy * sy},
                                    {t.x + hx * sx, t.y + hy * sy},
                                    {t.x - hx * sx, t.y + hy * sy}};
  return PolygonTouches(band, common);
}

void CPathLine::MoveHandleTo(int n, int x, int y, bool bSnap) {
  const int base = n == 2 ? 5 : n;
  if (bSnap && m_pStart && m_pEnd) {
    // The head lies at the end variable and the tail at the start variable, so each end snaps to
    // its own. Without both variables the point is taken as given.
    CPathRect* v = n == 1 ? m_pEnd : m_pStart;
    const CPoint p = SnapToEdge(base, {x, y}, v->m_position, v->IsLatent());
    x = p.x;
    y = p.y;
  }
  CPathObj::MoveHandleTo(base, x, y, false);
}

std::vector<CPoint> CPathLine::GetHitPolygon(const CRect& s, int, int) const {
  return CPathObj::GetHitPolygon(s, 100, (m_logpen.widthY + 40) / 2);
}

// Shortens or lengthens the path so that it runs from outline to outline. The tail is fitted
// first, and the head is then sought from the new tail. If either variable is not crossed, the
// path stays wholly as it was.
void CPathLine::AttachEnds() {
  if (m_pStart == nullptr || m_pEnd == nullptr) return;
  const CPoint h = m_position.TopLeft(), t = m_position.BottomRight();
  const CPoint p = ClipToRect(m_pStart->m_position, t, h, m_pStart->IsLatent());
  if (p == CPoint(0, 0)) return;
  const CPoint q = ClipToRect(m_pEnd->m_position, p, h, m_pEnd->IsLatent());
  if (q == CPoint(0, 0)) return;
  MoveTo(CRect(q, p));
}

// Error arrow.

void CPathELine::Serialize(CArchive& ar) {
  CPathObj::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteObject(m_pEnd);
  } else {
    m_pEnd = CPathRect::ReadRef(ar);
    // The file stores the link from the arrow alone, so the way back from the variable is set
    // here. Curves need it to find the tail they are attached to.
    if (m_pEnd != nullptr) m_pEnd->m_pError = this;
  }
  SerializeNumbers(ar);
}

CPoint CPathELine::GetHandle(int n) const { return CPathObj::GetHandle(n == 2 ? 5 : n); }

CRect CPathELine::GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) {
  const CRect& r = m_position;
  // Three quarters of the way from head to tail in x and half way in y, which for a level arrow
  // lies in the half that is not drawn.
  const CRect beyond = LabelRect(text, {(r.left + 3 * r.right) / 4, (r.top + r.bottom) / 2}, dc, view);
  if (m_nLabelSide == 0) return beyond;
  // beside the drawn half: the label's corner nearest the head kClear away from the variable's
  // outline across the arrow and from the arrow's line (side 2: an arrowhead's length more)
  const double kClear = 4.0, kLift = std::abs(m_nLabelSide) > 1 ? 12.0 : 0.0;
  const CPoint h = r.TopLeft(), f = r.BottomRight();
  const double d = std::max(1.0, CPtUtil::ptDistance(h, f));
  const double ux = (f.x - h.x) / d, uy = (f.y - h.y) / d;
  double nx = -uy, ny = ux;
  // Turns the normal to point upwards, or to the right for a vertical arrow. A positive label side
  // therefore means the same place whether the arrow points left or right.
  if (ny < 0 || (ny == 0 && nx < 0)) {
    nx = -nx;
    ny = -ny;
  }
  const int side = m_nLabelSide > 0 ? 1 : -1;
  // Two steps: along the arrow away from the head until the label clears the variable, then across
  // until it clears the line.
  const CPoint_d c = Beyond(Beyond(CPoint_d(h), ux, uy, beyond, kClear), side * nx, side * ny, beyond, kClear + kLift);
  return LabelRect(text, Rounded(c), dc, view);
}

// In model part 5 the arrows are shown even if their matrix is not set to be visible.
bool CPathELine::IsDrawn() { return g_modelPart == 5 || CPathObj::IsDrawn(); }

// Without a head just a plain stroke is drawn. This is so for kPH, for kPS while the curves'
// matrix is visible, and throughout model part 5.
bool CPathELine::HasArrowHead() const {
  const bool ps13 = m_pDocument && m_pDocument->IsMatrixVisible(kPSCurves);
  return !(m_nMatrix == kPH || (m_nMatrix == kPS && ps13) || g_modelPart == 5);
}

std::vector<std::vector<CPoint>> CPathELine::ArrowHeads() const {
  if (!HasArrowHead()) return {};
  const CRect r = InsetEnds(m_position);
  return {ArrowHead(r.BottomRight(), r.TopLeft(), kArrowAngle, 12)};
}

void CPathELine::Draw(CPathSurface& dc, CPathView* view) {
  if (!IsDrawn()) return;
  std::string text;
  if (!BeginPathDraw(dc, view, text)) return;
  const CRect r = InsetEnds(m_position);
  const bool neg = Exporting(view);
  const CPoint h = Negated(r.TopLeft(), neg), f = Negated(r.BottomRight(), neg);
  dc.MoveTo(h);
  // Draws from the head to the middle. The tail itself stays invisible, but curves attach to it.
  dc.LineTo(CPtUtil::ptMiddle(f, h));
  if (HasArrowHead()) DrawArrowHead(dc, f, h, kArrowAngle, 12, Monochrome(view), m_logbrush);
  DrawLabel(dc, view, text);
  dc.Restore();
}

void CPathELine::DrawTracker(CPathSurface& dc, int state) {
  CPathObj::DrawTracker(dc, state);
  if (state != 2) return;
  const CPoint h = m_position.TopLeft(), f = m_position.BottomRight();
  const CPoint m = CPtUtil::ptMiddle(h, f);
  // Half the arrow's length, so the dotted circle passes through head and tail. Intersects uses
  // the same circle for clicks.
  const int r = static_cast<int>(CPtUtil::ptDistance(h, m));
  dc.Save();
  korapp::LogPen dotted = m_logpen;
  dotted.style = kPenDot;
  dc.SetPen(dotted);
  dc.Ellipse({m.x - r, m.y - r, m.x + r, m.y + r});
  dc.Restore();
}

bool CPathELine::Intersects(const CRect& rect) {
  const CRect test = rect.Normalized(), box = m_position.Normalized();
  if (test.right - test.left >= 2) return Overlap(test, box);
  // A level or upright arrow has a box without area, so a click is tested against the circle
  // around its middle instead.
  const CPoint m = CPtUtil::ptMiddle(box.TopLeft(), box.BottomRight());
  const int r = static_cast<int>(CPtUtil::ptDistance(box.TopLeft(), m));
  if (r <= 0) return false;
  return QRegion(ToQRect({m.x - r, m.y - r, m.x + r, m.y + r}), QRegion::Ellipse).intersects(ToQRect(test));
}

void CPathELine::MoveHandleTo(int n, int x, int y, bool bSnap) {
  if (n == 1 && bSnap && m_pEnd) {
    const CPoint p = SnapToEdge(1, {x, y}, m_pEnd->m_position, m_pEnd->IsLatent());
    x = p.x;
    y = p.y;
  } else if (n == 2 && bSnap && m_pEnd && m_pDocument) {
    const std::vector<CPathObj*> objs = m_pDocument->m_objects;
    for (auto it = objs.rbegin(); it != objs.rend(); ++it) {
      if (!(*it)->IsCurve()) continue;
      auto* c = static_cast<CPathCurve*>(*it);
      // Dragging the tail takes along the curves attached to it. A curve starting at this variable
      // has its tail, handle 4, here; one ending at it has its head, handle 1, here.
      if (c->m_pStart == m_pEnd) {
        // Read before the handle moves, since the control point is shifted by the same distance as
        // the end.
        const CPoint old = c->GetHandle(4);
        // Snapping must stay off: the curve would otherwise jump to this arrow's tail, which is
        // still at its old place until the last line of the method.
        c->MoveHandleTo(4, x, y, false);
        c->MoveHandleTo(3, c->m_ptControl2.x + x - old.x, c->m_ptControl2.y + y - old.y, false);
      } else if (c->m_pEnd == m_pEnd) {
        const CPoint old = c->GetHandle(1);
        c->MoveHandleTo(1, x, y, false);
        c->MoveHandleTo(2, c->m_ptControl1.x + x - old.x, c->m_ptControl1.y + y - old.y, false);
      }
    }
  }
  CPathObj::MoveHandleTo(n == 2 ? 5 : n, x, y, false);
}

std::vector<CPoint> CPathELine::GetHitPolygon(const CRect& s, int, int) const {
  return CPathObj::GetHitPolygon(s, 16, (m_logpen.widthY + 40) / 2);
}

CPoint CPathELine::GetIndexes(bool bRecompute) { return CPathLink::GetIndexes(bRecompute); }

int CPathELine::GetMatrix(bool bRecompute) {
  if (bRecompute) return CPathObj::GetMatrix(true);
  // While matrix 13 is visible, kPS is reported as kPSCurves. The stored number does not change,
  // so the answer goes back when the visibility does.
  if (m_nMatrix == kPS && m_pDocument && m_pDocument->IsMatrixVisible(13)) return kPSCurves;
  return m_nMatrix;
}

void CPathELine::AttachEnds() {
  if (m_pEnd == nullptr) return;
  const CPoint f = m_position.BottomRight();
  // The tail stays and the head moves to the first crossing with the variable on the way from the
  // tail.
  const CPoint p = ClipToRect(m_pEnd->m_position, f, m_position.TopLeft(), m_pEnd->IsLatent());
  if (p != CPoint(0, 0)) MoveTo(CRect(p, f));
}

// Covariance curve.

CPathCurve::CPathCurve(const CRect& position, CPathDoc* doc, int type) : CPathLink(position, doc, type) {
  // Decides the side on which the curve bends; SetControlPoints turns it into control points.
  m_nBulge = 1;
}

void CPathCurve::Serialize(CArchive& ar) {
  CPathObj::Serialize(ar);
  SerializeEnds(ar);
  if (ar.IsStoring()) {
    for (int v : {m_ptControl1.x, m_ptControl1.y, m_ptControl2.x, m_ptControl2.y}) ar.WriteInt(v);
  } else {
    for (int* v : {&m_ptControl1.x, &m_ptControl1.y, &m_ptControl2.x, &m_ptControl2.y}) *v = ar.ReadInt();
  }
  SerializeNumbers(ar);
}

// Handles follow the curve: 1 is the head at the end variable, 2 and 3 are the control points, 4
// is the tail at the start variable. Code that moves an end counts on its control point being the
// neighbouring number.
CPoint CPathCurve::GetHandle(int n) const {
  switch (n) {
    case 2: return m_ptControl1;
    case 3: return m_ptControl2;
    case 4: return m_position.BottomRight();
    default: return m_position.TopLeft();
  }
}

// Halves the curve by repeated middles. Ends (0, 0) and (80, 0) with controls (20, 40) and (60,
// 40) give (25, 30) and (55, 30), then (40, 30): three quarters of the controls' distance.
CPoint CPathCurve::Midpoint() const {
  const CPoint a = m_position.TopLeft(), b = m_position.BottomRight();
  const CPoint m01 = CPtUtil::ptMiddle(a, m_ptControl1), m12 = CPtUtil::ptMiddle(m_ptControl1, m_ptControl2),
               m23 = CPtUtil::ptMiddle(m_ptControl2, b);
  return CPtUtil::ptMiddle(CPtUtil::ptMiddle(m01, m12), CPtUtil::ptMiddle(m12, m23));
}

// Weighs the four points with factors that add up to 1. t = 0 is the head and t = 1 the tail.
CPoint CPathCurve::PointAt(double t) const {
  const CPoint a = m_position.TopLeft(), b = m_position.BottomRight();
  const double s = 1.0 - t;
  const double w0 = s * s * s, w1 = 3 * s * s * t, w2 = 3 * s * t * t, w3 = t * t * t;
  return {static_cast<int>(std::lround(w0 * a.x + w1 * m_ptControl1.x + w2 * m_ptControl2.x + w3 * b.x)),
          static_cast<int>(std::lround(w0 * a.y + w1 * m_ptControl1.y + w2 * m_ptControl2.y + w3 * b.y))};
}

CRect CPathCurve::GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) {
  const CPoint at = m_fLabelAt == 0.5 ? Midpoint() : PointAt(m_fLabelAt);
  const CRect on = LabelRect(text, at, dc, view);
  if (!m_bLabelOutside) return on;
  // beside the curve: the label's nearest corner kClear beyond it, away from the chord
  constexpr double kClear = 4.0;
  const CPoint a = m_position.TopLeft(), b = m_position.BottomRight();
  const CPoint m = CPtUtil::ptMiddle(a, b), apex = Midpoint();
  double ox = apex.x - m.x, oy = apex.y - m.y;
  // A straight curve has no outer side, so the perpendicular to the line between its ends is used.
  if (ox == 0 && oy == 0) {
    ox = a.y - b.y;
    oy = b.x - a.x;
  }
  const double d = std::max(1.0, std::hypot(ox, oy));
  return LabelRect(text, Rounded(Beyond(CPoint_d(at), ox / d, oy / d, on, kClear)), dc, view);
}

std::vector<std::vector<CPoint>> CPathCurve::ArrowHeads() const {
  const CRect r = InsetEnds(m_position);
  const CPoint a = r.TopLeft(), b = r.BottomRight();
  if (std::abs(b.x - a.x) <= 1 && std::abs(b.y - a.y) <= 1) return {};
  // A curve leaves each end towards its control point, so aiming from there puts the heads along
  // the curve.
  return {ArrowHead(m_ptControl1, a, kArrowAngle, 12), ArrowHead(m_ptControl2, b, kArrowAngle, 12)};
}

namespace {

// Draws a curve as straight pieces. A piece is halved until both control points lie within 0.8 of
// the line between its ends. Coordinates stay doubles until a line is drawn, so rounding does not
// add up over the levels.
struct Bezier {
  CPathSurface& dc;
  int depth = 0;
  void Draw(CPoint_d p0, CPoint_d p1, CPoint_d p2, CPoint_d p3) {
    // Ends that almost coincide are split too, as a loop would otherwise pass for a flat piece.
    // The depth limit ends the recursion in any case, with at most 2^16 = 65536 pieces.
    const bool split = depth < 16 && (CPtUtil::ptlnDistance(p1, p0, p3) >= 0.8 ||
                                      CPtUtil::ptlnDistance(p2, p0, p3) >= 0.8 || CPtUtil::ptDistance(p0, p3) <= 0.8);
    if (!split) {
      dc.MoveTo(CPoint(static_cast<int>(p0.x), static_cast<int>(p0.y)));
      dc.LineTo(CPoint(static_cast<int>(p3.x), static_cast<int>(p3.y)));
      return;
    }
    // The middles split the curve at its half: the outer ones become the control points of the two
    // halves, and m0123 is the point they share.
    const CPoint_d m01 = CPtUtil::ptMiddle(p0, p1), m12 = CPtUtil::ptMiddle(p1, p2), m23 = CPtUtil::ptMiddle(p2, p3);
    const CPoint_d m012 = CPtUtil::ptMiddle(m01, m12), m123 = CPtUtil::ptMiddle(m12, m23);
    const CPoint_d m0123 = CPtUtil::ptMiddle(m012, m123);
    ++depth;
    Draw(p0, m01, m012, m0123);
    Draw(m0123, m123, m23, p3);
    --depth;
  }
};

}  // namespace

void CPathCurve::Draw(CPathSurface& dc, CPathView* view) {
  if (!IsDrawn()) return;
  std::string text;
  if (!BeginPathDraw(dc, view, text)) return;
  const CRect r = InsetEnds(m_position);
  const CPoint a = r.TopLeft(), b = r.BottomRight();
  if (std::abs(b.x - a.x) <= 1 && std::abs(b.y - a.y) <= 1) {
    // BeginPathDraw left the surface saved, so leaving early needs its own Restore.
    dc.Restore();
    return;
  }
  const bool neg = Exporting(view);
  const CPoint c1 = Negated(m_ptControl1, neg), c2 = Negated(m_ptControl2, neg);
  const CPoint na = Negated(a, neg), nb = Negated(b, neg);
  Bezier{dc}.Draw(CPoint_d(na), CPoint_d(c1), CPoint_d(c2), CPoint_d(nb));
  DrawArrowHead(dc, c1, na, kArrowAngle, 12, Monochrome(view), m_logbrush);
  DrawArrowHead(dc, c2, nb, kArrowAngle, 12, Monochrome(view), m_logbrush);
  DrawLabel(dc, view, text);
  dc.Restore();
}

void CPathCurve::DrawTracker(CPathSurface& dc, int state) {
  CPathObj::DrawTracker(dc, state);
  // The guide lines from the ends to the control points are drawn whatever the state, with a pen
  // that Restore removes again.
  dc.Save();
  korapp::LogPen dotted = m_logpen;
  dotted.style = kPenDot;
  dc.SetPen(dotted);
  dc.MoveTo(m_position.TopLeft());
  dc.LineTo(m_ptControl1);
  dc.MoveTo(m_position.BottomRight());
  dc.LineTo(m_ptControl2);
  dc.Restore();
}

bool CPathCurve::Intersects(const CRect& rect) {
  const CRect test = rect.Normalized();
  const CPoint a = m_position.TopLeft(), b = m_position.BottomRight();
  if (test.right - test.left < 2) {
    const CPoint p = test.TopLeft(), m = Midpoint();
    using korutils::CPtUtil;
    // For a click the curve is taken as two straight lines, from each end to its midpoint, with
    // the same margin as a straight path.
    if (CPtUtil::ptDistance(p, a) + CPtUtil::ptDistance(p, m) - CPtUtil::ptDistance(a, m) < 2.0) return true;
    return CPtUtil::ptDistance(p, b) + CPtUtil::ptDistance(p, m) - CPtUtil::ptDistance(b, m) < 2.0;
  }
  CRect common;
  if (!Overlap(CRect(a, b).Normalized(), test, &common)) return false;
  return PolygonTouches({a, m_ptControl1, m_ptControl2, b}, common);
}

void CPathCurve::MoveHandleTo(int n, int x, int y, bool bSnap) {
  if (n == 2 || n == 3) {
    (n == 2 ? m_ptControl1 : m_ptControl2) = CPoint(x, y);
    Invalidate();
    return;
  }
  if (bSnap && m_pStart && m_pEnd) {
    CPathRect* v = n == 1 ? m_pEnd : m_pStart;
    if (v->m_pError) {
      // The ends of a curve sit on the tails of the error arrows. When snapping, the requested
      // point is ignored if the variable has such an arrow.
      const CPoint f = v->m_pError->m_position.BottomRight();
      x = f.x;
      y = f.y;
    }
  }
  CPathObj::MoveHandleTo(n == 4 ? 5 : 1, x, y, false);
}

int CPathCurve::GetMatrix(bool bRecompute) {
  if (bRecompute) return CPathObj::GetMatrix(true);
  if (m_nMatrix == kPS && m_pDocument && m_pDocument->IsMatrixVisible(13)) return kPSCurves;
  return m_nMatrix;
}

void CPathCurve::AttachEnds() {
  // Both variables need an error arrow, as their tails are the new ends. The control points are
  // left alone.
  if (!m_pStart || !m_pEnd || !m_pStart->m_pError || !m_pEnd->m_pError) return;
  MoveTo(CRect(m_pEnd->m_pError->m_position.BottomRight(), m_pStart->m_pError->m_position.BottomRight()));
}

// Puts a point q half the chord's length beside its middle and each control point half way from an
// end to q. From (0, 0) to (100, 0) with bulge 1, q is (50, -50) and the controls are (25, -25)
// and (75, -25). Bulge -1 bends the other way and 0 gives a straight line.
void CPathCurve::SetControlPoints(const CRect& r) {
  const CPoint p1 = r.TopLeft(), p2 = r.BottomRight();
  const int dx = p2.x - p1.x, dy = p2.y - p1.y;
  const int ox = static_cast<int>(m_nBulge * dy * 0.5), oy = static_cast<int>(m_nBulge * dx * -0.5);
  const CPoint m = CPtUtil::ptMiddle(p1, p2);
  const CPoint q(m.x + ox, m.y + oy);
  m_ptControl1 = CPtUtil::ptMiddle(p1, q);
  m_ptControl2 = CPtUtil::ptMiddle(p2, q);
}

// Takes the side of the start variable nearest to p, by its middle handles 2, 4, 6 and 8, and
// compares it with the opposite side. In a box with top above bottom, top and right give 1, bottom
// and left -1.
void CPathCurve::SetBulgeFromPoint(CPoint p) {
  if (m_pStart == nullptr) return;
  int best = 0;
  double bestDistance = -1;
  for (int k = 0; k < 4; ++k) {
    const double d = CPtUtil::ptDistance(m_pStart->GetHandle(2 * k + 2), p);
    if (bestDistance < 0 || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  const CPoint nearSide = m_pStart->GetHandle(2 * (best + 1));
  const CPoint farSide = m_pStart->GetHandle(2 * ((best + 2) % 4) + 2);
  m_nBulge = best % 2 == 0 ? Sign(nearSide.y - farSide.y) : Sign(nearSide.x - farSide.x);
}

// Turns the bulge over when p lies on the other side of the line through a and b than the first
// control point. A point on the line changes nothing. The control points themselves move at the
// next SetControlPoints.
void CPathCurve::UpdateBulgeSide(CPoint p, CPoint a, CPoint b) {
  const int ex = b.x - a.x, ey = b.y - a.y;
  auto side = [&](CPoint q) { return q.y * ex - q.x * ey - ex * a.y + ey * a.x; };
  // Multiplied as doubles, because the product of two such values can exceed an int.
  if (static_cast<double>(side(p)) * static_cast<double>(side(m_ptControl1)) < 0) m_nBulge = -m_nBulge;
}

CRect CPathCurve::GetInvalidRect(const CRect& r) const {
  const CPoint pts[4] = {r.TopLeft(), m_ptControl1, m_ptControl2, r.BottomRight()};
  // d is the greatest distance between any two of the four points. Every point is then within d of
  // the head, and so is the curve, which stays inside the outline of its points. The square around
  // the head adds 15 more, beyond the arrowheads' length of 12.
  int d = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) d = std::max(d, static_cast<int>(CPtUtil::ptDistance(pts[i], pts[j])));
  if (d <= 0) return r;
  const CRect n = r.Normalized();
  const CRect sq = CRect(r.left - d - 15, r.top - d - 15, r.left + d + 15, r.top + d + 15).Normalized();
  return {std::min(n.left, sq.left), std::min(n.top, sq.top), std::max(n.right, sq.right),
          std::max(n.bottom, sq.bottom)};
}

// Multi-segment path.

void CPathMline::Serialize(CArchive& ar) {
  CPathObj::Serialize(ar);
  SerializeEnds(ar);
  if (ar.IsStoring()) {
    ar.WriteWord(static_cast<std::uint16_t>(m_nPoints));
    ar.WriteWord(static_cast<std::uint16_t>(m_nAlloc));
    for (int i = 0; i < m_nPoints; ++i) {
      ar.WriteInt(m_points[i].x);
      ar.WriteInt(m_points[i].y);
    }
  } else {
    const int count = ar.ReadWord();
    const int alloc = ar.ReadWord();
    // A point takes 8 bytes, two integers of 4. Checking before the allocation turns down a
    // damaged count without reserving memory for it; LoadPathObjects catches the error.
    if (static_cast<size_t>(count) * 8 > ar.remaining()) throw ArchiveError("Point count beyond the end of file");
    m_nPoints = count;
    m_nAlloc = std::max(alloc, count);  // the array holds every stored point
    m_points = std::make_unique<CPoint[]>(static_cast<size_t>(m_nAlloc));
    for (int i = 0; i < count; ++i) {
      m_points[i].x = ar.ReadInt();
      m_points[i].y = ar.ReadInt();
    }
  }
  SerializeNumbers(ar);
}

CPoint CPathMline::GetHandle(int n) const {
  // A number out of range gives the first point, or a default point when there are none, so the
  // array is not read outside its contents.
  if (n < 1 || n > m_nPoints) return m_nPoints > 0 ? m_points[0] : CPoint();
  return m_points[n - 1];
}

CRect CPathMline::GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) {
  if (m_nPoints < 2) return {};
  // The label sits on the last segment, the one with the arrowhead.
  return LabelRect(text, CPtUtil::ptMiddle(m_points[m_nPoints - 2], m_points[m_nPoints - 1]), dc, view);
}

std::vector<std::vector<CPoint>> CPathMline::ArrowHeads() const {
  if (m_nPoints < 2) return {};
  // Points run from the start variable to the end variable, so the head is at the last one. This
  // is the reverse of the other paths, where the head is the first corner.
  return {ArrowHead(m_points[m_nPoints - 2], m_points[m_nPoints - 1], kArrowAngle, 15)};
}

void CPathMline::Draw(CPathSurface& dc, CPathView* view) {
  if (m_pDocument && !m_pDocument->IsMatrixVisible(m_nMatrix)) return;
  if (m_nPoints < 2) return;
  std::string text;
  if (!BeginPathDraw(dc, view, text)) return;
  const bool neg = Exporting(view);
  dc.MoveTo(Negated(m_points[0], neg));
  for (int i = 1; i < m_nPoints; ++i) dc.LineTo(Negated(m_points[i], neg));
  DrawArrowHead(dc, Negated(m_points[m_nPoints - 2], neg), Negated(m_points[m_nPoints - 1], neg), kArrowAngle, 15,
                Monochrome(view), m_logbrush);
  DrawLabel(dc, view, text);
  dc.Restore();
}

void CPathMline::MoveTo(const CRect& r) {
  if (r == m_position) return;
  // The points follow the shift of the top-left corner. A change of size is not carried over to
  // them.
  const int dx = r.left - m_position.left, dy = r.top - m_position.top;
  for (int i = 0; i < m_nPoints; ++i) {
    m_points[i].x += dx;
    m_points[i].y += dy;
  }
  Invalidate();
  m_position = r;
  Invalidate();
}

bool CPathMline::Intersects(const CRect& rect) {
  std::vector<CPoint> poly(m_points.get(), m_points.get() + m_nPoints);
  return poly.size() >= 3 && PolygonTouches(poly, rect);
}

void CPathMline::MoveHandleTo(int n, int x, int y, bool bSnap) {
  if (n < 1 || n > m_nPoints || m_points[n - 1] == CPoint(x, y)) return;
  // The outer points snap to their variables, the first to the start and the last to the end.
  // Inner points can go anywhere.
  if (bSnap && m_pStart && m_pEnd && (n == 1 || n == m_nPoints)) {
    CPathRect* v = n == 1 ? m_pStart : m_pEnd;
    const CPoint p = SnapToEdge(n, {x, y}, v->m_position, v->IsLatent());
    x = p.x;
    y = p.y;
  }
  Invalidate();
  m_points[n - 1] = CPoint(x, y);
  // The box follows from the points, so it is rebuilt after each change of one.
  RecalcBounds(true);
}

std::vector<CPoint> CPathMline::GetHitPolygon(const CRect& s, int, int) const {
  return CPathObj::GetHitPolygon(s, 100, (m_logpen.widthY + 40) / 2);
}

void CPathMline::AttachEnds() {
  if (m_nPoints < 2 || m_pStart == nullptr || m_pEnd == nullptr) return;
  // Follows the first segment from the second point towards the first, so the end stops at the
  // outline facing the path. Each end is fitted by itself and stays if there is no crossing.
  const CPoint p = ClipToRect(m_pStart->m_position, m_points[1], m_points[0], m_pStart->IsLatent());
  if (p != CPoint(0, 0)) {
    MoveHandleTo(1, p.x, p.y, false);
    m_points[0] = p;
  }
  const CPoint q = ClipToRect(m_pEnd->m_position, m_points[m_nPoints - 2], m_points[m_nPoints - 1], m_pEnd->IsLatent());
  if (q != CPoint(0, 0)) {
    MoveHandleTo(m_nPoints, q.x, q.y, false);
    m_points[m_nPoints - 1] = q;
  }
}

void CPathMline::Mirror(CPoint centre, int kind) {
  for (int i = 0; i < m_nPoints; ++i) m_points[i] = CPtUtil::ptMirror(m_points[i], centre, kind);
  Invalidate();
  if (m_nPoints > 0) m_position = CRect(m_points[0], m_points[m_nPoints - 1]);
  Invalidate();
}

void CPathMline::AddPoint(CPoint p, bool bInvalidate) {
  // Grows by 10 places at a time and copies the old points before the array is exchanged. A path
  // with no array yet has nothing to copy.
  if (m_nPoints >= m_nAlloc) {
    auto grown = std::make_unique<CPoint[]>(static_cast<size_t>(m_nAlloc) + 10);
    for (int i = 0; i < m_nPoints; ++i) grown[i] = m_points[i];
    m_points = std::move(grown);
    m_nAlloc += 10;
  }
  // A point equal to the last one would make a segment without length or direction, so it is
  // dropped.
  if (m_nPoints > 0 && m_points[m_nPoints - 1] == p) return;
  m_points[m_nPoints++] = p;
  // RecalcBounds repaints when the box changes. A new point inside the old box still adds a line,
  // so the repaint is made here.
  if (!RecalcBounds(bInvalidate) && bInvalidate) Invalidate();
}

// Sets m_position to the smallest box around all points and says whether it changed. Top is the
// smallest y here, so the box is normalised. A path without points keeps its box.
bool CPathMline::RecalcBounds(bool bInvalidate) {
  if (m_nPoints == 0) return false;
  CRect b(m_points[0], m_points[0]);
  for (int i = 1; i < m_nPoints; ++i) {
    b.left = std::min(b.left, m_points[i].x);
    b.top = std::min(b.top, m_points[i].y);
    b.right = std::max(b.right, m_points[i].x);
    b.bottom = std::max(b.bottom, m_points[i].y);
  }
  if (b == m_position) return false;
  if (bInvalidate) Invalidate();
  m_position = b;
  if (bInvalidate) Invalidate();
  return true;
}

// ---------------------------------------------------------------- CPathText

CPathText::CPathText(const CRect& position, CPathDoc* doc, const std::string& text)
    : CPathObj(position, doc), m_strText(text) {
  // Set before SetStyle, which needs the type to arrive at the text style.
  m_nType = kText;
  SetStyle(nullptr, -1);
}

void CPathText::Serialize(CArchive& ar) {
  CPathObj::Serialize(ar);
  if (ar.IsStoring())
    ar.WriteString(m_strText);
  else
    m_strText = ar.ReadString();
}

void CPathText::Draw(CPathSurface& dc, CPathView* view) {
  if ((view && view->m_bConceptual) || m_strText.empty()) return;
  dc.Save();
  if (!dc.SetFont(m_logfont)) {
    dc.Restore();
    return;
  }
  dc.SetBkMode(false);
  const korapp::CPathOption* o = m_pDocument ? m_pDocument->m_pOption : nullptr;
  dc.SetBkColor(o ? o->drawColours[0] : 0xFFFFFF);
  dc.SetTextColor(Monochrome(view) ? 0 : m_crText);
  dc.SetTextAlign(kAlignCentreBottom);
  if (!Exporting(view)) {
    const CSize s = dc.TextExtent(m_strText);
    // Fits the box to the text, keeping its middle. A width of 100 and text of 60 give d = -19 and
    // a new width of 62; the next draw gives d = 0, so the box settles. The height hangs from the
    // unchanged top.
    const int d = ((m_position.left - m_position.right) + s.cx) / 2 + 1;
    m_position.left -= d;
    m_position.right += d;
    m_position.bottom = m_position.top - s.cy;
    m_ptLabel = {m_position.left + (m_position.right - m_position.left) / 2, m_position.bottom};
    dc.TextOut(m_ptLabel, m_strText);
  } else {
    // Uses the point left by the last ordinary draw, with y flipped.
    dc.TextOut({m_ptLabel.x, -m_ptLabel.y}, m_strText);
  }
  dc.Restore();
}

void CPathText::DrawTracker(CPathSurface& dc, int state) {
  CPathObj::DrawTracker(dc, state);
  if (state == 2) dc.InvertRect(m_position);
}

bool CPathText::Intersects(const CRect& rect) { return Overlap(rect.Normalized(), m_position.Normalized()); }

// ---------------------------------------------------------------- the .PTH file

namespace {

// Maps the class names used in the archive to functions that make empty objects, which Serialize
// then fills. A new kind of object has to be entered here before it can be loaded.
std::map<std::string, CArchive::Factory> PathFactories() {
  return {{"CPathObj", [] { return new CPathObj; }},     {"CPathRect", [] { return new CPathRect; }},
          {"CPathCurve", [] { return new CPathCurve; }}, {"CPathELine", [] { return new CPathELine; }},
          {"CPathLine", [] { return new CPathLine; }},   {"CPathMline", [] { return new CPathMline; }},
          {"CPathText", [] { return new CPathText; }}};
}

}  // namespace

// Reads a list of objects, each read object with its references, and a final byte. On success the
// caller owns the objects; on a damaged file the result is false and objects is unchanged, though
// rebuild may have been set.
bool LoadPathObjects(const std::vector<unsigned char>& bytes, CPathDoc* doc, std::vector<CPathObj*>& objects,
                     bool& rebuild) {
  std::vector<CPathObj*> list;
  try {
    CArchive ar(bytes, PathFactories());
    // Has to come before the first object is read, because each object takes its document from the
    // archive.
    ar.m_pDocument = doc;
    const std::uint32_t n = ar.ReadCount(2);
    for (std::uint32_t i = 0; i < n; ++i) {
      // The cast is a checked one: an object of a foreign class becomes null and is refused like a
      // null entry.
      auto* obj = dynamic_cast<CPathObj*>(ar.ReadObject());
      if (obj == nullptr) throw ArchiveError("Null object in the list");
      list.push_back(obj);
    }
    rebuild = ar.ReadByte() != 0;
    // every object made must be in the list, once
    const std::set<CArchivable*> inList(list.begin(), list.end());
    std::vector<CArchivable*> made = ar.TakeLoaded();
    if (inList.size() != list.size() || made.size() != list.size()) {
      // TakeLoaded handed the objects over, so they have to be deleted here before the error
      // leaves the block.
      for (CArchivable* obj : made) delete obj;
      throw ArchiveError("Object outside the list");
    }
  } catch (const ArchiveError&) {
    return false;
  }
  // Reached when the whole file was sound. Earlier pointers in objects are overwritten, not
  // deleted.
  objects = std::move(list);
  return true;
}

}  // namespace korpath
