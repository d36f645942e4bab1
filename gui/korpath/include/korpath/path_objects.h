// Drawing objects of path diagrams: the base `CPathObj` with its shared rules (matrix of a
// path, path rules, arrow heads, clipping, snapping), variable boxes, straight and
// multi-segment paths, covariance curves, error arrows and texts; the drawing surface they
// draw on and the display service that gives desktop size, resolution, text sizes and the
// printer's page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korapp/options.h"
#include "korpath/path_archive.h"
#include "korutils/geometry.h"

namespace korpath {

using korutils::CPoint;

// A rectangle in logical units (y grows upward: top > bottom for a normal box).
struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  CRect() = default;
  CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  CRect(CPoint a, CPoint b) : left(a.x), top(a.y), right(b.x), bottom(b.y) {}
  bool operator==(const CRect&) const = default;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  // left <= right and top <= bottom.
  CRect Normalized() const;
  void Offset(int dx, int dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  CPoint TopLeft() const { return {left, top}; }
  CPoint BottomRight() const { return {right, bottom}; }
};
// Whether two normalised rectangles overlap (empty overlaps do not count).
bool Overlap(const CRect& a, const CRect& b, CRect* common = nullptr);
// Whether the polygon (alternate fill) touches the normalised rectangle.
bool PolygonTouches(const std::vector<CPoint>& polygon, const CRect& r);

struct CSize {
  int cx = 0, cy = 0;
};

// Text alignment of TextOut: horizontal centre and bottom.
inline constexpr unsigned kAlignCentreBottom = 0xE;
inline constexpr unsigned kPenDot = 2;
inline constexpr unsigned kPenDash = 1;

// What the objects draw on, in logical units; the view's surface maps them to the device.
class CPathSurface {
 public:
  virtual ~CPathSurface() = default;
  virtual bool IsPrinting() const { return false; }
  // Keeps and restores pen, brush, font, modes, colours and alignment.
  virtual void Save() = 0;
  virtual void Restore() = 0;
  // False when the object cannot be made (nothing is selected then).
  virtual bool SetPen(const korapp::LogPen& pen) = 0;
  virtual bool SetBrush(const korapp::LogBrush& brush) = 0;
  virtual bool SetFont(const korapp::LogFont& font) = 0;
  virtual void SetBkMode(bool opaque) = 0;
  virtual void SetBkColor(korapp::Colour c) = 0;
  virtual void SetTextColor(korapp::Colour c) = 0;
  virtual void SetTextAlign(unsigned align) = 0;
  virtual void MoveTo(CPoint p) = 0;
  virtual void LineTo(CPoint p) = 0;
  virtual void Polygon(const std::vector<CPoint>& points) = 0;
  virtual void Rectangle(const CRect& r) = 0;
  virtual void Ellipse(const CRect& r) = 0;
  // The text centred in the rectangle's width, hanging from its top, not clipped.
  virtual void DrawText(const std::string& text, const CRect& r) = 0;
  // The text at the point by the current alignment.
  virtual void TextOut(CPoint p, const std::string& text) = 0;
  // Width and height of the text in the current font, logical units.
  virtual CSize TextExtent(const std::string& text) = 0;
  // Inverts the rectangle (handle squares, marked boxes).
  virtual void InvertRect(const CRect& r) = 0;
  virtual void FillRect(const CRect& r, korapp::Colour c) = 0;

  // The rectangle the text needs from the rectangle's top-left corner (y upward: bottom is
  // top minus the text height).
  CRect CalcTextRect(const std::string& text, const CRect& from);
};

// Desktop, resolution, text measuring and the default printer's page.
class CPathDisplay {
 public:
  virtual ~CPathDisplay() = default;
  virtual int DesktopWidth() const;
  virtual int DesktopHeight() const;
  virtual int LogPixelsX() const;
  virtual int LogPixelsY() const;
  // Size of the text in the font, in logical units (1/100 inch).
  virtual CSize MeasureText(const korapp::LogFont& font, const std::string& text) const;
  // The default printer's page in millimetres; false without a printer.
  virtual bool PrinterPage(int& widthMm, int& heightMm) const;
};
CPathDisplay& PathDisplay();
void SetPathDisplay(CPathDisplay* display);  // null: the screen's

// A surface that keeps every call as a line of text and measures through the display.
class CRecordingSurface : public CPathSurface {
 public:
  std::vector<std::string> calls;
  bool printing = false;
  bool IsPrinting() const override { return printing; }
  void Save() override;
  void Restore() override;
  bool SetPen(const korapp::LogPen& pen) override;
  bool SetBrush(const korapp::LogBrush& brush) override;
  bool SetFont(const korapp::LogFont& font) override;
  void SetBkMode(bool opaque) override;
  void SetBkColor(korapp::Colour c) override;
  void SetTextColor(korapp::Colour c) override;
  void SetTextAlign(unsigned align) override;
  void MoveTo(CPoint p) override;
  void LineTo(CPoint p) override;
  void Polygon(const std::vector<CPoint>& points) override;
  void Rectangle(const CRect& r) override;
  void Ellipse(const CRect& r) override;
  void DrawText(const std::string& text, const CRect& r) override;
  void TextOut(CPoint p, const std::string& text) override;
  CSize TextExtent(const std::string& text) override;
  void InvertRect(const CRect& r) override;
  void FillRect(const CRect& r, korapp::Colour c) override;
  // Number of calls that start with `prefix`.
  int Count(const std::string& prefix) const;

 private:
  std::vector<korapp::LogFont> fonts_{korapp::LogFont{}};
};

class CPathDoc;
class CPathView;
class CPathRect;
class CPathELine;

// Object type codes.
enum PathObjType {
  kOneWayPath = 1,
  kMultiPath = 2,
  kCurve = 3,
  kXYCovariance = 4,
  kErrorArrow = 5,
  kText = 6,
  kObserved = 8,
  kLatent = 9
};
// Matrix codes of the drawing beyond the model's: variable kinds and the PS curves of the
// Y-Model.
enum PathMatrix { kPSCurves = 13, kKindX = 14, kKindKsi = 15, kKindEta = 16, kKindY = 17 };

class CPathObj : public CArchivable {
 public:
  CPathObj() = default;
  CPathObj(const CRect& position, CPathDoc* doc) : m_position(position), m_pDocument(doc) {}
  const char* GetClassName() const override { return "CPathObj"; }
  void Serialize(CArchive& ar) override;

  virtual CPathDoc* GetDocument() const { return m_pDocument; }
  virtual int GetHandleCount() const { return 8; }
  virtual CPoint GetHandle(int n) const;
  virtual int GetHandleCursor(int n) const;
  virtual std::string GetText(CPathView* view);
  virtual CRect GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view);
  virtual void Draw(CPathSurface& dc, CPathView* view);
  virtual void DrawTracker(CPathSurface& dc, int state);
  virtual void MoveTo(const CRect& r);
  virtual int HitTest(CPoint p, CPathView* view, bool bSelected);
  virtual bool Intersects(const CRect& r);
  virtual void MoveHandleTo(int n, int x, int y, bool bSnap);
  virtual std::vector<CPoint> GetHitPolygon(const CRect& segment, int dx, int dy) const;
  virtual CPoint GetIndexes(bool bRecompute);
  virtual int GetMatrix(bool bRecompute);
  virtual void SetIndexes(int, int) {}
  virtual void SetMatrix(int) {}
  virtual CPathRect* GetStartObject() const { return nullptr; }
  virtual CPathRect* GetEndObject() const { return nullptr; }
  virtual void AttachEnds() {}
  // The Options for Object dialog on the object's pen, brush, font and text colour.
  virtual void EditProperties(CPathView* view);
  // The object is drawn: the document shows its matrix.
  virtual bool IsDrawn();
  // The arrowheads the object draws, each a triangle with its tip first.
  virtual std::vector<std::vector<CPoint>> ArrowHeads() const { return {}; }

  void Invalidate();
  CRect GetHandleRect(int n, CPathView* view);
  bool IsVariable() const { return m_nType == kObserved || m_nType == kLatent; }
  bool IsObserved() const { return m_nType == kObserved; }
  bool IsLatent() const { return m_nType == kLatent; }
  bool IsOneWayPath() const { return m_nType == kOneWayPath; }
  bool IsMultiPath() const { return m_nType == kMultiPath; }
  bool IsCurve() const { return m_nType == kCurve; }
  bool IsXYCovariance() const { return m_nType == kXYCovariance; }
  bool IsErrorArrow() const { return m_nType == kErrorArrow; }
  bool IsPath() const { return m_nType >= 1 && m_nType <= 5; }
  bool IsText() const { return m_nType == kText; }

  korapp::Colour SetStyle(const korapp::CPathOption* options, int kind);
  int GetStyleKind();
  int GetParamIndex(int group, bool bRecompute);
  int GetParamStatus(int group, bool bRecompute);
  double GetValue(CPathView* view);
  bool IsHighlighted(CPathView* view);
  bool ValidatePath(CPathRect* end, CPathView* view);
  bool PathExists(CPathRect* start, CPathRect* end, CPathView* view);
  static void DrawArrowHead(CPathSurface& dc, CPoint from, CPoint tip, double angle, int length, bool bMonochrome,
                            const korapp::LogBrush& brush);
  // The corners of that arrowhead: tip first.
  static std::vector<CPoint> ArrowHead(CPoint from, CPoint tip, double angle, int length);
  static CPoint ClipToRect(const CRect& r, CPoint a, CPoint b, bool bEllipse);
  static CPoint EllipsePoint(const CRect& r, CPoint p);
  CPoint SnapToEdge(int n, CPoint p, const CRect& r, bool bEllipse) const;
  CRect InsetEnds(CRect r) const;
  void FollowVariable(int dx, int dy, int n, int kind);
  void ReattachPaths();
  bool OverlapsVariable(CPathView* view);

  CRect m_position;
  CPoint m_ptLabel;
  CPathDoc* m_pDocument = nullptr;
  korapp::LogPen m_logpen;
  korapp::LogBrush m_logbrush;
  korapp::LogFont m_logfont;
  korapp::Colour m_crText = 0;
  int m_nType = 0;

 protected:
  // Shared drawing of paths: pen, brush, font and colours selected; false when one cannot
  // be made.
  bool SelectPathResources(CPathSurface& dc, CPathView* view);
  // The label text fetched and the resources selected in a saved state of dc; false (the
  // state restored) when one cannot be made.
  bool BeginPathDraw(CPathSurface& dc, CPathView* view, std::string& text);
  // The value label centred on `anchor` (rules of the straight path).
  void DrawLabel(CPathSurface& dc, CPathView* view, const std::string& text);
  CRect LabelRect(const std::string& text, CPoint anchor, CPathSurface* dc, CPathView* view);
  std::string ValueText(CPathView* view);
};

// A variable: an observed box or a latent ellipse.
class CPathRect : public CPathObj {
 public:
  CPathRect() = default;
  CPathRect(const CRect& position, CPathDoc* doc, int type, int index, int order);
  const char* GetClassName() const override { return "CPathRect"; }
  void Serialize(CArchive& ar) override;
  std::string GetText(CPathView* view) override;
  CRect GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) override;
  void Draw(CPathSurface& dc, CPathView* view) override;
  void DrawTracker(CPathSurface& dc, int state) override;
  bool Intersects(const CRect& r) override;

  bool IsX() const { return m_nType == kObserved && m_nOrder >= 0 && m_nOrder < 1000000; }
  bool IsY() const { return m_nType == kObserved && m_nOrder >= 1000000; }
  bool IsKsi() const { return m_nType == kLatent && m_nOrder >= 0 && m_nOrder < 1000000; }
  bool IsEta() const { return m_nType == kLatent && m_nOrder >= 1000000; }
  int GetPosition() const { return m_nOrder < 1000000 ? m_nOrder : m_nOrder - 1000000; }
  void RefreshOrder();
  bool IsSameSide(CPathRect* other);
  static CPathRect* ReadRef(CArchive& ar);
  void CreateErrorArrow(bool bFree);
  // The error arrow stands on a side of the box toward which no path goes (a mediator's path out
  // on the side of its arrow moves it): the side the layout gives, else the side it stands on,
  // else the other side, above the box or below it.
  void PlaceErrorArrow();
  void ConnectTo(int m, CPathRect* end, bool bFree);

  int m_nIndex = -1;
  int m_nOrder = -1;
  CPathELine* m_pError = nullptr;
  std::string m_strName;
};

// Fields and operations the path classes share: end variables, matrix and indices.
class CPathLink : public CPathObj {
 public:
  CPathLink() = default;
  CPathLink(const CRect& position, CPathDoc* doc, int type);
  CPoint GetIndexes(bool bRecompute) override;
  int GetMatrix(bool bRecompute) override;
  void SetIndexes(int row, int column) override {
    m_nRow = row;
    m_nColumn = column;
  }
  void SetMatrix(int m) override { m_nMatrix = m; }
  CPathRect* GetStartObject() const override { return m_pStart; }
  CPathRect* GetEndObject() const override { return m_pEnd; }
  std::string GetText(CPathView* view) override { return ValueText(view); }

  CPathRect* m_pStart = nullptr;
  CPathRect* m_pEnd = nullptr;
  int m_nRow = 0;
  int m_nColumn = 0;
  int m_nMatrix = -2;

 protected:
  // The references and the three numbers of the record, around `middle`.
  void SerializeEnds(CArchive& ar);
  void SerializeNumbers(CArchive& ar);
};

class CPathLine : public CPathLink {
 public:
  CPathLine() = default;
  CPathLine(const CRect& position, CPathDoc* doc, int type) : CPathLink(position, doc, type) {}
  const char* GetClassName() const override { return "CPathLine"; }
  void Serialize(CArchive& ar) override;
  int GetHandleCount() const override { return 2; }
  CPoint GetHandle(int n) const override;
  int GetHandleCursor(int n) const override { return n == 1 ? 32642 : 32643; }
  CRect GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) override;
  void Draw(CPathSurface& dc, CPathView* view) override;
  bool Intersects(const CRect& r) override;
  void MoveHandleTo(int n, int x, int y, bool bSnap) override;
  std::vector<CPoint> GetHitPolygon(const CRect& segment, int dx, int dy) const override;
  void AttachEnds() override;
  std::vector<std::vector<CPoint>> ArrowHeads() const override;

  // Where along the path (0 its end, 1 its start) the value label is centred; set by the
  // document so that no label hides another (not stored: placed again at every drawing).
  double m_fLabelAt = 0.5;
};

class CPathELine : public CPathLink {
 public:
  CPathELine() = default;
  CPathELine(const CRect& position, CPathDoc* doc) : CPathLink(position, doc, kErrorArrow) {}
  const char* GetClassName() const override { return "CPathELine"; }
  void Serialize(CArchive& ar) override;
  int GetHandleCount() const override { return 2; }
  CPoint GetHandle(int n) const override;
  int GetHandleCursor(int n) const override { return n == 1 ? 32642 : 32643; }
  CRect GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) override;
  void Draw(CPathSurface& dc, CPathView* view) override;
  void DrawTracker(CPathSurface& dc, int state) override;
  bool Intersects(const CRect& r) override;
  void MoveHandleTo(int n, int x, int y, bool bSnap) override;
  std::vector<CPoint> GetHitPolygon(const CRect& segment, int dx, int dy) const override;
  CPoint GetIndexes(bool bRecompute) override;
  int GetMatrix(bool bRecompute) override;
  void AttachEnds() override;
  bool IsDrawn() override;
  std::vector<std::vector<CPoint>> ArrowHeads() const override;
  // The variable the arrow points to is its end variable; it has no start.
  CPathRect* Variable() const { return m_pEnd; }
  // The arrow is drawn with a head: not a variance of an independent latent variable, nor a
  // mean.
  bool HasArrowHead() const;

  // Where the value label stands: 0 beyond the drawn half of the arrow; 1 beside that half,
  // above it (right of an upright arrow), -1 on its other side; 2 and -2 there, an arrowhead's
  // length further out.  Set by the document so that no label hides another or an arrowhead
  // (not stored: placed again at every drawing).
  int m_nLabelSide = 0;
};

class CPathCurve : public CPathLink {
 public:
  CPathCurve() = default;
  CPathCurve(const CRect& position, CPathDoc* doc, int type);
  const char* GetClassName() const override { return "CPathCurve"; }
  void Serialize(CArchive& ar) override;
  int GetHandleCount() const override { return 4; }
  CPoint GetHandle(int n) const override;
  int GetHandleCursor(int n) const override { return n == 2 ? 32642 : n == 3 ? 32643 : 32512; }
  CRect GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) override;
  void Draw(CPathSurface& dc, CPathView* view) override;
  void DrawTracker(CPathSurface& dc, int state) override;
  bool Intersects(const CRect& r) override;
  void MoveHandleTo(int n, int x, int y, bool bSnap) override;
  int GetMatrix(bool bRecompute) override;
  void AttachEnds() override;
  void SetControlPoints(const CRect& r);
  void SetBulgeFromPoint(CPoint p);
  void UpdateBulgeSide(CPoint p, CPoint a, CPoint b);
  CRect GetInvalidRect(const CRect& r) const;
  CPoint Midpoint() const;
  // The point of the curve at parameter t (0 at its first end, 1 at its second).
  CPoint PointAt(double t) const;
  std::vector<std::vector<CPoint>> ArrowHeads() const override;

  // Where along the curve the value label stands, as for the straight path, centred on the
  // curve or beside it on the side to which it bows.
  double m_fLabelAt = 0.5;
  bool m_bLabelOutside = false;

  CPoint m_ptControl1;
  CPoint m_ptControl2;
  int m_nBulge = 1;
};

class CPathMline : public CPathLink {
 public:
  CPathMline() = default;
  CPathMline(const CRect& position, CPathDoc* doc, int type) : CPathLink(position, doc, type) {}
  const char* GetClassName() const override { return "CPathMline"; }
  void Serialize(CArchive& ar) override;
  int GetHandleCount() const override { return m_nPoints; }
  CPoint GetHandle(int n) const override;
  int GetHandleCursor(int) const override { return 32645; }
  CRect GetTextRect(const std::string& text, CPathSurface* dc, CPathView* view) override;
  void Draw(CPathSurface& dc, CPathView* view) override;
  void MoveTo(const CRect& r) override;
  bool Intersects(const CRect& r) override;
  void MoveHandleTo(int n, int x, int y, bool bSnap) override;
  std::vector<CPoint> GetHitPolygon(const CRect& segment, int dx, int dy) const override;
  void AttachEnds() override;
  std::vector<std::vector<CPoint>> ArrowHeads() const override;
  void Mirror(CPoint centre, int kind);
  void AddPoint(CPoint p, bool bInvalidate);
  bool RecalcBounds(bool bInvalidate);

  int m_nPoints = 0;
  int m_nAlloc = 0;
  std::unique_ptr<CPoint[]> m_points;
};

class CPathText : public CPathObj {
 public:
  CPathText() = default;
  CPathText(const CRect& position, CPathDoc* doc, const std::string& text);
  const char* GetClassName() const override { return "CPathText"; }
  void Serialize(CArchive& ar) override;
  std::string GetText(CPathView*) override { return m_strText; }
  CRect GetTextRect(const std::string&, CPathSurface*, CPathView*) override { return m_position; }
  void Draw(CPathSurface& dc, CPathView* view) override;
  void DrawTracker(CPathSurface& dc, int state) override;
  bool Intersects(const CRect& r) override;
  int GetMatrix(bool) override { return -2; }
  void SetText(const std::string& text) { m_strText = text; }

  std::string m_strText;
};

// The objects of a .PTH file for the document `doc` (may be null) and its rebuild flag; false
// for a damaged, short or foreign file (nothing is made then).  The caller owns the objects.
bool LoadPathObjects(const std::vector<unsigned char>& bytes, CPathDoc* doc, std::vector<CPathObj*>& objects,
                     bool& rebuild);

}  // namespace korpath
