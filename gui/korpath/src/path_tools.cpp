// The drawing tools of path diagrams: selection, variable placing, straight and
// multi-segment paths, covariance curves, texts and zoom, and the in-place editor.  The
// tools and their gesture state are shared by every diagram window.
#include <QBitmap>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <cstdlib>
#include <memory>
#include <vector>

#include "korpath/path_doc.h"

namespace korpath {

// Builds the picture for a tool's mouse cursor from its id and falls back to the plain arrow for
// an id it does not know. The bitmap serves as both picture and mask, which is what makes undrawn
// pixels transparent. The painter has to be ended before the cursor is made, because until then
// the bitmap is still being painted on.
QCursor PathCursor(int id) {
  // 32 x 32 one-bit pictures: a drawn pixel is black, the rest transparent
  QBitmap picture(32, 32);
  picture.fill(Qt::color0);
  QPainter p(&picture);
  p.setPen(QPen(Qt::color1, 1));
  QPoint hot(0, 0);
  // The pair dx, dy is the unit direction the arrow points in. Two barbs run 5 pixels back and 3
  // to either side: tip (28, 24) with direction (1, 0) gives lines to (23, 21) and (23, 27).
  auto arrowHead = [&p](QPoint tip, int dx, int dy) {
    p.drawLine(tip, tip + QPoint(-dx * 5 + dy * 3, -dy * 5 - dx * 3));
    p.drawLine(tip, tip + QPoint(-dx * 5 - dy * 3, -dy * 5 + dx * 3));
  };
  switch (id) {
    case 423:  // a variable box under a cross
      p.drawLine(0, 5, 10, 5);
      p.drawLine(5, 0, 5, 10);
      p.drawRect(12, 14, 17, 11);
      hot = QPoint(5, 5);
      break;
    case 424:  // a one-way arrow
      p.drawLine(0, 5, 10, 5);
      p.drawLine(5, 0, 5, 10);
      p.drawLine(10, 24, 28, 24);
      arrowHead(QPoint(28, 24), 1, 0);
      hot = QPoint(5, 5);
      break;
    case 425:  // a path of three segments
      p.drawLine(0, 5, 10, 5);
      p.drawLine(5, 0, 5, 10);
      p.drawPolyline(QPolygon({QPoint(10, 28), QPoint(14, 16), QPoint(22, 26), QPoint(28, 14)}));
      arrowHead(QPoint(28, 14), 0, -1);
      hot = QPoint(5, 5);
      break;
    case 426:  // a curve with a head at both ends
      p.drawLine(0, 5, 10, 5);
      p.drawLine(5, 0, 5, 10);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this
      // is the upper half of the ellipse. Its ends lie at the left and right, where the two heads
      // point down.
      p.drawArc(QRect(10, 12, 18, 18), 0, 180 * 16);
      arrowHead(QPoint(10, 22), 0, 1);
      arrowHead(QPoint(28, 22), 0, 1);
      hot = QPoint(5, 5);
      break;
    case 332:  // a text caret beside a T
      p.drawLine(2, 0, 8, 0);
      p.drawLine(5, 0, 5, 15);
      p.drawLine(2, 15, 8, 15);
      p.drawLine(14, 12, 26, 12);
      p.drawLine(20, 12, 20, 26);
      hot = QPoint(5, 8);
      break;
    case 152:  // a magnifier with a minus
    case 153:  // a magnifier with a plus
      p.drawEllipse(QRect(2, 2, 16, 16));
      p.drawLine(16, 16, 28, 28);
      p.drawLine(17, 16, 29, 28);
      p.drawLine(6, 10, 14, 10);
      if (id == 153) p.drawLine(10, 6, 10, 14);
      hot = QPoint(10, 10);
      break;
    default: p.end(); return QCursor(Qt::ArrowCursor);
  }
  p.end();
  return QCursor(picture, picture, hot.x(), hot.y());
}

namespace {

// Bits of the mouse flags that the tools test for the modifier keys.
constexpr unsigned kShift = 4, kControl = 8;

// Press point and last seen mouse point, in client pixels. A move outside the view leaves g_ptLast
// at its previous value while the selection tool handles it.
QPoint g_ptDown, g_ptLast;
unsigned g_nDownFlags = 0;
// What the held mouse does: 0 nothing, 1 a rubber band, 2 moving the selection, 3 dragging a
// handle, 4 a press on the body of a path. Drawing tools set it themselves before they forward
// moves to the selection tool.
int g_nSelectMode = 0;
// Handle being dragged, counted from 1; HitTest answers 0 when no handle is hit.
int g_nDragHandle = 0;
// Mouse position of the previous step in document units. Move deltas are taken from it, so a tool
// that forwards object drags has to set it at the press.
CPoint g_ptLastDoc;
// Outline of a pending move or resize in client pixels. A null rectangle means that no outline has
// been started, and the first move then creates it.
QRect g_rcOutline;
// One edit box serves the diagram windows in turn. It is a child of the window it sits in and dies
// with it; the QPointer then turns null and AttachEditBox makes a new one.
QPointer<QLineEdit> g_editBox;
int g_bEditing = 0;

// True when objects change during the drag itself. Otherwise, as also without options, a move or
// box resize shows an outline and is carried out at the release.
bool FullDrag(CPathView* view) {
  const korapp::CPathOption* o = view->GetDocument()->m_pOption;
  return o && o->drawSwitches[1] != 0;
}

// True when a new variable box is dragged open from a point instead of being placed at its default
// size.
bool DragOpen(CPathView* view) {
  const korapp::CPathOption* o = view->GetDocument()->m_pOption;
  return o && o->drawSwitches[0] != 0;
}

CPathObj* LastSelected(CPathView* view) { return view->m_selection.empty() ? nullptr : view->m_selection.back(); }

// The path or curve that the gesture in progress draws; a release finishes no other.
CPathObj* g_pDrawn = nullptr;

// How far beside a box, in pixels, a press or release of a path still reaches it.
constexpr int kReach = 8;

// The variable at client point p, or else the nearest shown variable no more than kReach
// pixels away (latent ones only when asked).
CPathRect* VariableNear(CPathView* view, QPoint p, bool latentOnly = false) {
  CPathDoc* doc = view->GetDocument();
  if (CPathObj* at = doc->ObjectAt(view->ClientToDoc(p), 0))
    return !latentOnly || at->IsLatent() ? static_cast<CPathRect*>(at) : nullptr;
  CPathRect* best = nullptr;
  // Starting at 9 lets the strict comparison below accept distances up to 8. On a tie the object
  // met first stays, which is the one later in the list since the loop runs backwards.
  int nearest = kReach + 1;
  for (auto it = doc->m_objects.rbegin(); it != doc->m_objects.rend(); ++it) {
    CPathObj* obj = *it;
    if (!obj->IsVariable() || (latentOnly && !obj->IsLatent()) || !doc->IsMatrixVisible(obj->GetMatrix(false)))
      continue;
    const QRect r = view->DocToClient(obj->m_position).normalized();
    // Distance from the point to the box along x, zero between its sides: with the right edge at
    // 100 and the mouse at 106 it is 6. The larger of the x and y distances counts, so 6 by 8 is
    // within reach and 3 by 9 is not.
    const int dx = std::max({r.left() - p.x(), p.x() - r.right(), 0});
    const int dy = std::max({r.top() - p.y(), p.y() - r.bottom(), 0});
    if (std::max(dx, dy) < nearest) {
      nearest = std::max(dx, dy);
      best = static_cast<CPathRect*>(obj);
    }
  }
  return best;
}

// The variable whose covariance a press or release at p means: that of the error arrow
// there, or a latent variable at or beside p.
CPathRect* CovarianceEnd(CPathView* view, QPoint p) {
  // The error arrow is tried first, so it decides even where a variable lies under the same point.
  if (CPathObj* e = view->GetDocument()->ObjectAt(view->ClientToDoc(p), 1)) return e->GetEndObject();
  return VariableNear(view, p, true);
}

// Common base that keeps the press point, the last point and the capture flag. Derived tools call
// its press and release to open and close a gesture; moves and releases look at m_bCapture to tell
// whether one is running.
class CDiagramTool : public CPathTool {
 public:
  explicit CDiagramTool(int shape) : m_nShape(shape) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    view->m_bCapture = true;
    g_nDownFlags = flags;
    g_ptDown = g_ptLast = p;
  }
  void OnLButtonUp(CPathView* view, unsigned, QPoint) override { view->m_bCapture = false; }
  void OnMouseMove(CPathView* view, unsigned, QPoint p) override {
    g_ptLast = p;
    view->setCursor(Qt::ArrowCursor);
  }
  // Shape number under which InstallTools registers the tool.
  int m_nShape;
};

// Selects, moves and resizes objects. It is also the engine of the drawing tools: they create an
// object, set the shared mode, handle and last point, and then pass their moves and releases here.
class CSelectionTool : public CDiagramTool {
 public:
  CSelectionTool() : CDiagramTool(0) {}

  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    const CPoint pt = view->ClientToDoc(p);
    g_nSelectMode = 0;
    bool handle = false;
    // Handles are tested before objects, so a handle of the single selected object can be grabbed
    // even where another object lies beneath it.
    if (view->m_selection.size() == 1) {
      g_nDragHandle = view->m_selection.front()->HitTest(pt, view, true);
      if (g_nDragHandle != 0) {
        g_nSelectMode = 3;
        handle = true;
      }
    }
    if (!handle) {
      // Has to come before the selection changes, because the edited text is written to whatever
      // object is first in the selection at that moment.
      EndInPlaceEdit(view, p);
      if (CPathObj* obj = view->GetDocument()->ObjectAt(pt, -1)) {
        g_nSelectMode = obj->IsPath() ? 4 : 2;
        // An object that is already selected leaves the selection as it is, so that a group can be
        // dragged by one of its members.
        if (!view->IsSelected(obj)) view->Select(obj, (flags & (kShift | kControl)) != 0);
      }
      if (g_nSelectMode == 0) {
        // On empty ground both keys together keep the selection while the band is drawn. One key
        // alone clears it, although one key is enough to add a clicked object: flags 4 clears, 12
        // keeps.
        if ((flags & (kShift | kControl)) != (kShift | kControl)) view->Select(nullptr, false);
        g_nSelectMode = 1;
      }
    }
    g_ptLastDoc = pt;
    CDiagramTool::OnLButtonDown(view, flags, p);
  }

  void OnLButtonDblClk(CPathView* view, unsigned flags, QPoint) override {
    if (view->m_selection.size() != 1) return;
    if (flags & kControl)
      view->m_selection.front()->EditProperties(view);
    else
      BeginInPlaceEdit(view);
  }

  // The move or resize of the selection by delta, the dragged handle going to pt.
  static void Apply(CPathView* view, CPoint delta, CPoint pt) {
    // Runs over a copy, so the loop does not depend on m_selection staying unchanged during the
    // calls.
    const std::vector<CPathObj*> sel = view->m_selection;
    for (CPathObj* obj : sel) MoveOne(view, obj, delta, pt);
  }
  static void MoveOne(CPathView* view, CPathObj* obj, CPoint delta, CPoint pt) {
    if (g_nSelectMode == 2) {
      // Paths are passed over in a move; those tied to a moved variable are dealt with by
      // FollowVariable, which is called while the box still has its old position.
      if (!obj->IsVariable() && !obj->IsText()) return;
      CRect r = obj->m_position;
      r.Offset(delta.x, delta.y);
      if (obj->IsVariable()) obj->FollowVariable(delta.x, delta.y, 0, -1);
      obj->MoveTo(r);
    } else if (g_nDragHandle != 0) {
      if (obj->IsVariable()) obj->FollowVariable(delta.x, delta.y, g_nDragHandle, -1);
      // The first and the last handle of a path are its ends and are moved with the last argument
      // true. With four handles, 1 and 4 are ends, 2 and 3 are not.
      if (obj->IsPath() && (g_nDragHandle == 1 || g_nDragHandle == obj->GetHandleCount())) {
        obj->MoveHandleTo(g_nDragHandle, pt.x, pt.y, true);
      } else {
        obj->MoveHandleTo(g_nDragHandle, pt.x, pt.y, false);
        // Opens the editor again so that the edit box takes the new size of the text.
        if (obj->IsText()) BeginInPlaceEdit(view);
      }
    }
    view->InvalObj(obj);
  }

  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    const CPoint pt = view->ClientToDoc(p);
    const CPoint delta(pt.x - g_ptLastDoc.x, pt.y - g_ptLastDoc.y);
    const QRect client = view->rect();
    // Outside the view the diagram scrolls by 16 per mouse event and nothing else happens. The
    // last points stay as they were, so the next move inside makes up the whole distance in one
    // delta.
    if (!client.contains(p)) {
      if (p.x() < client.left())
        view->ScrollTo({std::max(0, view->ScrollPosition().x() - 16), view->ScrollPosition().y()});
      else if (p.x() > client.right())
        view->ScrollTo({view->ScrollPosition().x() + 16, view->ScrollPosition().y()});
      if (p.y() < client.top())
        view->ScrollTo({view->ScrollPosition().x(), std::max(0, view->ScrollPosition().y() - 16)});
      else if (p.y() > client.bottom())
        view->ScrollTo({view->ScrollPosition().x(), view->ScrollPosition().y() + 16});
      return;
    }
    if (!view->m_bCapture) {
      if (g_nCurShape == 0) {
        if (view->m_selection.size() == 1) {
          CPathObj* obj = view->m_selection.front();
          if (const int h = obj->HitTest(pt, view, true); h != 0) {
            view->setCursor(obj->GetHandleCursor(h) == 32645 ? Qt::SizeVerCursor : Qt::SizeFDiagCursor);
            return;
          }
        }
        CDiagramTool::OnMouseMove(view, flags, p);
      }
      return;
    }
    // The base class call stores the new g_ptLast, from which DragFeedbackRect forms the band.
    if (g_nSelectMode == 1) {
      view->OnUpdate(0, nullptr);  // the band is drawn over the next paint
      CDiagramTool::OnMouseMove(view, flags, p);
      return;
    }
    if (FullDrag(view)) {
      Apply(view, delta, pt);
    } else if (g_nSelectMode == 3 && !view->m_selection.empty() && view->m_selection.front()->IsPath()) {
      CPathObj* path = view->m_selection.front();
      const bool end = g_nDragHandle == 1 || g_nDragHandle == path->GetHandleCount();
      path->MoveHandleTo(g_nDragHandle, pt.x, pt.y, end);
      view->InvalObj(path);
    } else if (g_nSelectMode == 2 || g_nSelectMode == 3) {
      // The outline starts from the bounds of the whole selection for a move, but from the box of
      // the one object for a resize.
      if (g_rcOutline.isNull())
        g_rcOutline = g_nSelectMode == 2 || view->m_selection.empty()
                          ? view->DocToClient(view->GetSelectionBounds())
                          : view->DocToClient(view->m_selection.front()->m_position);
      view->OnUpdate(0, nullptr);
      if (g_nSelectMode == 2) {
        g_rcOutline.translate(p - g_ptLast);
      } else {
        // Handles run clockwise from the top left corner: 1 top left, 2 top, 3 top right, and so
        // on to 8 at the left. Corners follow both coordinates, sides just one.
        switch (g_nDragHandle) {
          case 2: g_rcOutline.setTop(p.y()); break;
          case 3: g_rcOutline.setTopRight(p); break;
          case 4: g_rcOutline.setRight(p.x()); break;
          case 5: g_rcOutline.setBottomRight(p); break;
          case 6: g_rcOutline.setBottom(p.y()); break;
          case 7: g_rcOutline.setBottomLeft(p); break;
          case 8: g_rcOutline.setLeft(p.x()); break;
          default: g_rcOutline.setTopLeft(p); break;
        }
      }
    }
    g_ptLastDoc = pt;
    g_ptLast = p;
  }

  void OnLButtonUp(CPathView* view, unsigned flags, QPoint p) override {
    // A path tool that refuses a press does not start a capture, so the release it forwards ends
    // here.
    if (!view->m_bCapture) return;
    if (g_nSelectMode == 1) {
      view->OnUpdate(0, nullptr);
      view->SelectWithinRect(QRect(g_ptDown, p).normalized(), true);
      CDiagramTool::OnLButtonUp(view, flags, p);
      return;
    }
    // Also covers a selection left empty because the drawing tool has just removed its refused
    // path.
    if (g_nSelectMode == 0 || view->m_selection.empty()) {
      CDiagramTool::OnLButtonUp(view, flags, p);
      return;
    }
    const CPoint pt = view->ClientToDoc(p);
    const CPoint down = view->ClientToDoc(g_ptDown);
    const bool full = FullDrag(view);
    // Without full drag the boxes have not moved yet, so the delta is counted from the press. A
    // release on the same point is a plain click and leaves the document unmodified.
    if (!full) {
      g_ptLastDoc = down;
      if (pt == down) {
        CDiagramTool::OnLButtonUp(view, flags, p);
        return;
      }
    }
    const CPoint delta(pt.x - g_ptLastDoc.x, pt.y - g_ptLastDoc.y);
    const std::vector<CPathObj*> sel = view->m_selection;
    for (size_t i = 0; i < sel.size(); ++i) {
      CPathObj* obj = sel[i];
      if (full) {
        // The objects have already moved here, so one overlap sends the whole selection back at
        // once. Pressed at (100, 100) and released at (130, 90), the way back is (-30, 10).
        if (obj->OverlapsVariable(view)) {
          const CPoint back(down.x - pt.x, down.y - pt.y);
          Apply(view, back, down);
          break;
        }
      } else {
        MoveOne(view, obj, delta, pt);
        if (obj->OverlapsVariable(view)) {
          // Objects are moved one by one, so those up to and including the overlapping one go
          // back. If the second of three overlaps, the first two are restored and the third has
          // not moved.
          for (size_t j = 0; j <= i; ++j) MoveOne(view, sel[j], CPoint(-delta.x, -delta.y), down);
          g_rcOutline = QRect();
          break;
        }
        // The outline must be null again, or the next drag would continue from this one's
        // rectangle.
        g_rcOutline = QRect();
      }
    }
    // Moved variables get their paths tied on again, and a path selected alone has its ends
    // attached. The loop needs a copy because Deselect alters the selection.
    for (CPathObj* obj : std::vector<CPathObj*>(view->m_selection)) {
      if (obj->IsVariable()) {
        obj->ReattachPaths();
      } else if (obj->IsPath()) {
        if (view->m_selection.size() == 1)
          obj->AttachEnds();
        else
          view->Deselect(obj);
      }
    }
    view->GetDocument()->SetModifiedFlag(true);
    view->OnUpdate(0, nullptr);
    CDiagramTool::OnLButtonUp(view, flags, p);
  }
};

CSelectionTool* Selection();

// The end of a path or curve gesture released at p over the variable v (null: none): the
// path joins v and enters the model, or is removed when the rules refuse it.
void FinishPath(CPathView* view, CPathLink* path, CPathRect* v, QPoint p) {
  CPathDoc* doc = view->GetDocument();
  g_pDrawn = nullptr;
  view->Mark(nullptr, false);
  if (v == nullptr) doc->PathMessage(251, 0);
  // A release on the press point counts as no path. The null test stands before ValidatePath,
  // which is therefore called with a real variable.
  if (p == g_ptDown || v == nullptr || !path->ValidatePath(v, view)) {
    // Deselecting comes first so that the selection does not keep a pointer to the removed path.
    view->Deselect(path);
    doc->RemoveObject(path, false);
    return;
  }
  path->m_pEnd = v;
  path->AttachEnds();
  // The control points are worked out from m_position as AttachEnds has left it, so this step has
  // to follow it.
  if (path->IsCurve()) static_cast<CPathCurve*>(path)->SetControlPoints(path->m_position);
  doc->AddToModel(path, true);
  doc->OnObjectChanged(path);
}

// Places one observed or latent variable. The box is put into the document at the press, sized or
// moved by the selection tool, and entered in the model at the release.
class CVariableTool : public CDiagramTool {
 public:
  explicit CVariableTool(int shape) : CDiagramTool(shape) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    CPathDoc* doc = view->GetDocument();
    const CPoint pt = view->ClientToDoc(p);
    if (doc->ObjectAt(pt, 0) != nullptr || doc->model() == nullptr) {
      OnCancel();
      return;
    }
    CDiagramTool::OnLButtonDown(view, flags, p);
    const bool open = DragOpen(view);
    CRect r(pt, pt);
    if (!open) {
      const int* d = doc->m_pOption ? doc->m_pOption->defRect : nullptr;
      // Without options the box is 70 wide and 40 high, the negative height putting its bottom at
      // the smaller y. A press at (100, 200) gives left 65, top 220, right 135, bottom 180,
      // centred on the press.
      const CRect def = d ? CRect(d[0], d[1], d[2], d[3]) : CRect(0, 0, 70, -40);
      r = def;
      r.Offset(pt.x, pt.y);
      r.Offset(-(def.Width() / 2), -(def.Height() / 2));
    }
    const VARSTRUCT* v = doc->model()->GetVar(view->m_nDropVar, m_nShape == kLatent ? 1 : 0);
    auto* box = new CPathRect(r, doc, m_nShape, view->m_nDropVar, v ? v->nOrder : -1);
    doc->AddObject(box);
    view->Select(box, false);
    g_nDragHandle = 1;
    // An open drag pulls corner handle 1 of an empty box; otherwise the finished box is moved
    // along with the mouse.
    g_nSelectMode = open ? 3 : 2;
    g_ptLastDoc = pt;
  }
  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    if (view->m_bCapture) Selection()->OnMouseMove(view, flags, p);
    view->setCursor(PathCursor(423));
  }
  void OnLButtonUp(CPathView* view, unsigned flags, QPoint p) override {
    CPathObj* box = LastSelected(view);
    if (box == nullptr) return;
    CPathDoc* doc = view->GetDocument();
    const QPoint d = p - g_ptDown;
    // When boxes are dragged open, a travel of less than 3 pixels in x and y together is taken as
    // a click: (1, 1) drops the box, (2, 1) keeps it. The click is then given to the selection
    // tool as a press at that place.
    if (std::abs(d.x()) + std::abs(d.y()) < 3 && DragOpen(view)) {
      doc->RemoveObject(box, false);
      Selection()->OnLButtonDown(view, flags, p);
    } else if (doc->AddToModel(box, true)) {
      doc->OnObjectChanged(box);
    } else {
      doc->RemoveObject(box, true);
    }
    Selection()->OnLButtonUp(view, flags, p);
    OnCancel();
  }
};

// Draws a straight path from one variable to another, for one-way paths as well as the XY
// covariance shape.
class CStraightPathTool : public CDiagramTool {
 public:
  explicit CStraightPathTool(int shape) : CDiagramTool(shape) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    CPathDoc* doc = view->GetDocument();
    const CPoint pt = view->ClientToDoc(p);
    // Cleared before the hit test, so the release after a refused press cannot finish a path from
    // an earlier gesture.
    g_pDrawn = nullptr;
    CPathRect* v = VariableNear(view, p);
    if (v == nullptr) {
      doc->PathMessage(251, 0);
      return;
    }
    view->Mark(v, false);
    CDiagramTool::OnLButtonDown(view, flags, p);
    auto* line = new CPathLine(CRect(pt, pt), doc, m_nShape);
    line->m_pStart = v;
    doc->AddObject(line);
    view->Select(line, false);
    g_pDrawn = line;
    g_nSelectMode = 3;
    g_nDragHandle = 1;
    g_ptLastDoc = pt;
  }
  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    if (view->m_bCapture) {
      // Marking needs the mouse directly on a variable, whereas the release also accepts one up to
      // 8 pixels away.
      if (CPathObj* v = view->GetDocument()->ObjectAt(view->ClientToDoc(p), 0)) view->Mark(v, true);
      Selection()->OnMouseMove(view, flags, p);
    }
    view->setCursor(PathCursor(424));
  }
  void OnLButtonUp(CPathView* view, unsigned flags, QPoint p) override {
    CPathObj* path = LastSelected(view);
    // A selected path that this gesture did not create fails the comparison with g_pDrawn and is
    // left alone.
    if (path != nullptr && path == g_pDrawn) FinishPath(view, static_cast<CPathLink*>(path), VariableNear(view, p), p);
    Selection()->OnLButtonUp(view, flags, p);
  }
  void OnCancel() override {
    g_pDrawn = nullptr;
    CDiagramTool::OnCancel();
  }
};

// Draws a covariance curve between error arrows or latent variables. It works like the straight
// path tool, but also keeps the side to which the curve bulges up to date during the drag.
class CCovarianceTool : public CDiagramTool {
 public:
  CCovarianceTool() : CDiagramTool(kCurve) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    CPathDoc* doc = view->GetDocument();
    const CPoint pt = view->ClientToDoc(p);
    g_pDrawn = nullptr;
    CPathRect* v = CovarianceEnd(view, p);
    if (v == nullptr) {
      doc->PathMessage(251, 0);
      return;
    }
    view->Mark(v, false);
    CDiagramTool::OnLButtonDown(view, flags, p);
    auto* curve = new CPathCurve(CRect(pt, pt), doc, kCurve);
    curve->m_pStart = v;
    curve->SetBulgeFromPoint(pt);
    doc->AddObject(curve);
    view->Select(curve, false);
    g_pDrawn = curve;
    g_nSelectMode = 3;
    g_nDragHandle = 1;
    g_ptLastDoc = pt;
  }
  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    if (view->m_bCapture && !view->m_selection.empty()) {
      auto* curve = dynamic_cast<CPathCurve*>(LastSelected(view));
      const CPoint pt = view->ClientToDoc(p);
      CPathObj* e = view->GetDocument()->ObjectAt(pt, 1);
      if (e) view->Mark(e, true);
      // Both points must be read before the move is forwarded, because the selection tool
      // overwrites g_ptLast with the present point.
      const CPoint down = view->ClientToDoc(g_ptDown), last = view->ClientToDoc(g_ptLast);
      const double dist = std::hypot(pt.x - down.x, pt.y - down.y);
      // The side is reconsidered over an error arrow, or when the distance from the press, cut to
      // a whole number, is a multiple of 5: 15.7 counts as 15 and qualifies, 17.2 does not.
      if (curve && (e != nullptr || static_cast<int>(dist) % 5 == 0)) curve->UpdateBulgeSide(pt, down, last);
      if (curve) curve->SetControlPoints(curve->m_position);
      Selection()->OnMouseMove(view, flags, p);
    }
    view->setCursor(PathCursor(426));
  }
  void OnLButtonUp(CPathView* view, unsigned flags, QPoint p) override {
    auto* curve = dynamic_cast<CPathCurve*>(LastSelected(view));
    if (curve != nullptr && curve == g_pDrawn) FinishPath(view, curve, CovarianceEnd(view, p), p);
    Selection()->OnLButtonUp(view, flags, p);
  }
  void OnCancel() override {
    g_pDrawn = nullptr;
    CDiagramTool::OnCancel();
  }
};

// Draws a path through several presses. The first must hit a variable, a release on empty ground
// makes a bend, and a release on a variable ends the path. m_pPath stays set in between and
// carries the gesture from press to press.
class CMultiSegmentTool : public CDiagramTool {
 public:
  CMultiSegmentTool() : CDiagramTool(kMultiPath) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    CDiagramTool::OnLButtonDown(view, flags, p);
    CPathDoc* doc = view->GetDocument();
    const CPoint pt = view->ClientToDoc(p);
    if (m_pPath == nullptr) {
      auto* v = static_cast<CPathRect*>(doc->ObjectAt(pt, 0));
      if (v == nullptr) {
        doc->PathMessage(251, 0);
        // The base class has already started the capture, so a refused first press has to end it
        // again.
        view->m_bCapture = false;
        return;
      }
      view->Mark(v, false);
      m_pPath = new CPathMline(CRect(pt, pt), doc, kMultiPath);
      doc->AddObject(m_pPath);
      view->Select(m_pPath, false);
      m_pPath->AddPoint(pt, true);
      m_pPath->m_pStart = v;
    } else if (m_pPath->m_nPoints > 0 && m_pPath->m_points[0] == pt) {
      view->m_bCapture = false;
      --m_pPath->m_nPoints;
      doc->RemoveObject(m_pPath, false);
      m_pPath = nullptr;
      return;
    }
    // Adds the point that the mouse will drag, one unit to the right so that it differs from the
    // press point. The last handle then belongs to it.
    m_pPath->AddPoint(CPoint(pt.x + 1, pt.y), true);
    g_nSelectMode = 3;
    g_nDragHandle = m_pPath->GetHandleCount();
    g_ptLastDoc = pt;
  }
  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    if (m_pPath == nullptr) return;
    if (view->m_bCapture) {
      if (CPathObj* v = view->GetDocument()->ObjectAt(view->ClientToDoc(p), 0)) view->Mark(v, true);
      Selection()->OnMouseMove(view, flags, p);
    }
    view->setCursor(PathCursor(425));
  }
  void OnLButtonUp(CPathView* view, unsigned, QPoint p) override {
    if (m_pPath == nullptr) return;
    CPathDoc* doc = view->GetDocument();
    auto* v = static_cast<CPathRect*>(doc->ObjectAt(view->ClientToDoc(p), 0));
    // The capture is kept here, so the last point goes on following the mouse with the button up
    // until the next press fixes it.
    if (v == nullptr) return;  // a bend: the next press goes on
    view->Mark(nullptr, false);
    view->m_bCapture = false;
    if (p != g_ptDown && m_pPath->ValidatePath(v, view)) {
      const int n = m_pPath->m_nPoints;
      if (n > 2) {
        const CPoint last = m_pPath->m_points[n - 1], before = m_pPath->m_points[n - 2];
        // Drops a last point that was added by the press but hardly dragged: after (50, 80), a
        // last point of (50, 80) or (51, 80) goes, while (52, 80) stays. The test on n leaves at
        // least two points.
        if (last == before || (last.y == before.y && last.x == before.x + 1)) {
          --m_pPath->m_nPoints;
          m_pPath->RecalcBounds(false);
          view->InvalObj(m_pPath);
        }
      }
      m_pPath->m_pEnd = v;
      m_pPath->AttachEnds();
      doc->AddToModel(m_pPath, true);
      doc->OnObjectChanged(m_pPath);
    } else {
      view->Deselect(m_pPath);
      doc->RemoveObject(m_pPath, false);
    }
    m_pPath = nullptr;
  }
  void OnCancel() override { CDiagramTool::OnCancel(); }
  CPathMline* m_pPath = nullptr;
};

// Draws a rubber band and turns it into a new text object, which is opened for typing at once.
class CTextTool : public CDiagramTool {
 public:
  CTextTool() : CDiagramTool(kText) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    if (g_editBox && g_editBox->isVisible()) EndInPlaceEdit(view, p);
    CDiagramTool::OnLButtonDown(view, flags, p);
    g_nSelectMode = 1;
    g_nDragHandle = 1;
  }
  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    if (view->m_bCapture) Selection()->OnMouseMove(view, flags, p);
    // Set after forwarding, because the band mode of the selection tool switches to the plain
    // arrow.
    view->setCursor(PathCursor(332));
  }
  void OnLButtonUp(CPathView* view, unsigned flags, QPoint p) override {
    view->Mark(nullptr, false);
    CDiagramTool::OnLButtonUp(view, flags, p);
    if (p == g_ptDown) return;
    CPathDoc* doc = view->GetDocument();
    // Uses g_ptLast rather than the release point, so a release outside the view ends the text at
    // the last position seen inside it.
    auto* text = new CPathText(CRect(view->ClientToDoc(g_ptDown), view->ClientToDoc(g_ptLast)), doc, "");
    doc->AddObject(text);
    // The text must be selected before editing begins, since BeginInPlaceEdit works on the first
    // selected object.
    view->Select(text, false);
    doc->OnObjectChanged(text);
    BeginInPlaceEdit(view);
  }
};

// Changes the zoom by one step per press and release. The band drawn meanwhile has no influence on
// the result.
class CZoomTool : public CDiagramTool {
 public:
  CZoomTool() : CDiagramTool(7) {}
  void OnLButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    CDiagramTool::OnLButtonDown(view, flags, p);
    m_bZoomOut = false;
    g_nSelectMode = 1;
    g_nDragHandle = 1;
  }
  void OnRButtonDown(CPathView* view, unsigned flags, QPoint p) override {
    OnLButtonDown(view, flags, p);
    // Must follow the shared press code, which resets the flag to zooming in.
    m_bZoomOut = true;
  }
  void OnMouseMove(CPathView* view, unsigned flags, QPoint p) override {
    if (view->m_bCapture) Selection()->OnMouseMove(view, flags, p);
    view->setCursor(PathCursor(m_bZoomOut ? 152 : 153));
  }
  void OnLButtonUp(CPathView* view, unsigned flags, QPoint p) override {
    CDiagramTool::OnLButtonUp(view, flags, p);
    double& z = view->m_dZoom;
    // Steps of 0.25 between 0.5 and 4: from 3.75 the next step gives 4, and from there zooming in
    // returns without a repaint. Quarters are exact in binary, so the limits are met without
    // rounding drift.
    if (!m_bZoomOut && z < 4.0)
      z += 0.25;
    else if (m_bZoomOut && z > 0.5)
      z -= 0.25;
    else
      return;
    view->SetPageSize(view->GetDocument()->m_nPageWidth, view->GetDocument()->m_nPageHeight);
    view->OnUpdate(0, nullptr);
  }
  bool m_bZoomOut = false;
};

// Owns the tools for the life of the program. The list is built at the first call, so it does not
// depend on the order in which static objects are initialised.
std::vector<std::unique_ptr<CDiagramTool>>& Tools() {
  static std::vector<std::unique_ptr<CDiagramTool>> tools;
  return tools;
}

CSelectionTool* Selection() {
  if (Tools().empty()) InstallTools();
  // The cast is valid because InstallTools puts the selection tool first; that order must be kept.
  return static_cast<CSelectionTool*>(Tools().front().get());
}

}  // namespace

// Can be called repeatedly: the tools are created once, and later calls merely register the same
// objects again. SetTool gets plain pointers while the list keeps ownership.
void InstallTools() {
  std::vector<std::unique_ptr<CDiagramTool>>& tools = Tools();
  if (tools.empty()) {
    tools.push_back(std::make_unique<CSelectionTool>());
    tools.push_back(std::make_unique<CVariableTool>(kObserved));
    tools.push_back(std::make_unique<CVariableTool>(kLatent));
    tools.push_back(std::make_unique<CStraightPathTool>(kOneWayPath));
    tools.push_back(std::make_unique<CStraightPathTool>(kXYCovariance));
    tools.push_back(std::make_unique<CCovarianceTool>());
    tools.push_back(std::make_unique<CMultiSegmentTool>());
    tools.push_back(std::make_unique<CTextTool>());
    tools.push_back(std::make_unique<CZoomTool>());
  }
  for (auto it = tools.rbegin(); it != tools.rend(); ++it) SetTool((*it)->m_nShape, it->get());
}

// ---------------------------------------------------------------- in-place editing

void AttachEditBox(CPathView* view) {
  if (!g_editBox) {
    g_editBox = new QLineEdit(view);
    g_editBox->setObjectName("65001");
    g_editBox->setAlignment(Qt::AlignHCenter);
    g_editBox->hide();
  } else if (g_editBox->parentWidget() != view) {
    // Qt hides a widget when it gets a new parent, so its visibility is noted before and restored
    // after.
    const bool hidden = g_editBox->isHidden();
    g_editBox->setParent(view);
    g_editBox->setVisible(!hidden);
  }
}

bool IsEditing() { return g_bEditing != 0; }

// Gives the shared edit box just to the window that holds it at present; other windows get null.
QLineEdit* CPathView::EditBox() const {
  return g_editBox && g_editBox->parentWidget() == this ? g_editBox.data() : nullptr;
}

void BeginInPlaceEdit(CPathView* view) {
  if (view->m_selection.empty()) return;
  AttachEditBox(view);
  CPathObj* o = view->m_selection.front();
  // Variable names are limited to 8 characters; other objects get 32767.
  g_editBox->setMaxLength(o->IsVariable() ? 8 : 32767);
  const std::string text = o->GetText(view);
  QRect r = view->DocToClient(o->GetTextRect(text, nullptr, view));
  // Leaves room around the text: an area of 100 by 20 becomes a box of 132 by 28.
  r.adjust(-16, -4, 16, 4);
  g_editBox->setGeometry(r);
  g_editBox->setText(QString::fromLatin1(text.c_str()));
  g_editBox->deselect();
  g_editBox->setFocus();
  g_editBox->show();
  g_bEditing = 1;
}

void EndInPlaceEdit(CPathView* view, QPoint point) {
  if (!g_editBox || !g_bEditing || view->m_selection.empty()) return;
  const QRect r = g_editBox->geometry();
  // The text is stored when the point lies outside a non-empty box and exactly one object is
  // selected. In the other cases the box closes without storing.
  if (!(r.contains(point) || r.isEmpty() || view->m_selection.size() != 1)) {
    CPathObj* o = view->m_selection.front();
    const QByteArray s = g_editBox->text().toLatin1();
    CPathDoc* doc = view->GetDocument();
    if (o->IsText()) {
      static_cast<CPathText*>(o)->SetText(s.toStdString());
    } else if (o->IsPath()) {
      // The number is read up to the first character that does not fit: "0.5x" gives 0.5, and text
      // without a number gives 0.
      if (CKorstruct* model = doc->model())
        model->SetParamValue(o->GetParamIndex(view->m_nGroup, false), std::strtod(s.constData(), nullptr));
    } else if (o->IsVariable()) {
      doc->SetVarNames(static_cast<CPathRect*>(o)->m_nIndex, s.constData(), nullptr, o->IsLatent() ? 1 : 0);
      view->FillVariableBar(o);
    }
    doc->OnObjectChanged(o);
    view->InvalObj(o);
    // The empty geometry marks the text as stored, and the isEmpty test above then keeps it from
    // being stored again.
    g_editBox->setGeometry(QRect());
    g_editBox->clear();
  }
  g_editBox->hide();
  g_bEditing = 0;
}

// The rubber band or the outline of a move or resize while the mouse is held (client
// coordinates), or a null rectangle.
QRect DragFeedbackRect(const CPathView* view) {
  if (!view->m_bCapture) return {};
  if (g_nSelectMode == 1) return QRect(g_ptDown, g_ptLast).normalized();
  // Stays null in full drag and for path handles, where the object itself shows the change.
  // Normalizing is needed when an edge has been dragged past the opposite one.
  if (g_nSelectMode == 2 || g_nSelectMode == 3) return g_rcOutline.normalized();
  return {};
}

}  // namespace korpath
