// The automatic layout of a diagram from its model, and the edits of the diagram that are
// carried into the model.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "korapp/services.h"
#include "korpath/path_doc.h"
#include "korutils/replace_ext.h"

namespace korpath {

using korutils::CPtUtil;

namespace {

// Multiplying by this sign keeps an offset pointing out of a box even when its edges are stored in
// reverse order.
int Sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The product is formed as a double, so it cannot overflow an int, and the result is rounded to
// the nearest whole number. The divisor must not be zero.
int MulDiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

// The variable at position `p` of a kind's list.
CPathRect* AtPosition(const std::vector<CPathRect*>& list, int p) {
  for (CPathRect* v : list)
    if (v->GetPosition() == p) return v;
  return nullptr;
}

}  // namespace

// Finds the distance between the boxes of a column of n within the height A, shortening the box R
// where needed. A box fits when 1.1 times its height is no more than the step A / (n + 4). For n =
// 10, A = 600 and a box from 0 to -50 the step is 42; heights of 45 and 40 are still too large, 35
// fits, so R ends at -35 and 42 is returned.
int CPathDoc::ColumnSpacing(int n, CRect& R, int A) {
  CRect r = R;
  auto height = [&r] { return std::abs(r.bottom - r.top); };
  int step = A / (n + 4);
  for (int phase = 0; height() * 1.1 > step; ++phase) {
    if (phase == 0 || phase == 2) {
      const int last = phase == 0 ? 5 : 6;
      // Each try scales the bottom of the untouched R, not the last result, so the steps are
      // tenths of the full size: down to 50% in the first phase and 40% in the third. The height
      // shrinks in proportion when the top of the box is at 0.
      for (int k = 1; k <= last && height() * 1.1 > step; ++k) r.bottom = R.bottom * (10 - k) / 10;
    } else if (phase == 1) {
      // Before shortening further, the box gets its full height back and the column grows by two
      // box heights at a time until the step fits or the page height is reached. A is a copy, so
      // the caller does not see the growth, but the third phase keeps the wider step.
      r = R;
      while (height() * 1.1 > step && A < std::abs(m_nPageHeight)) {
        A += 2 * height();
        step = A / (n + 4);
      }
    } else {
      // no fit: the boxes, shortened as far as they go, are stacked 1.1 heights apart
      R = r;
      return static_cast<int>(std::ceil(height() * 1.1));
    }
  }
  R = r;
  return step;
}

// j is the position of the start variable in a, and i that of the end variable in b. If either has
// no box, no path is drawn. The path shows a parameter the model already has, hence false for
// bFree.
void CPathDoc::ConnectByMatrix(int m, int j, int i, const std::vector<CPathRect*>& a,
                               const std::vector<CPathRect*>& b) {
  CPathRect* s = AtPosition(a, j);
  CPathRect* e = AtPosition(b, i);
  if (s != nullptr && e != nullptr) s->ConnectTo(m, e, false);
}

// Works in two ways. With bRebuild set or an empty diagram, the contents are deleted and boxes,
// error arrows and caption are laid out anew. Otherwise the boxes and error arrows stay and the
// other paths are taken out. Both ways fill the four lists, from which the matrix loop then draws
// the paths. A mode above 0 limits the work to the paths of kPS.
void CPathDoc::BuildDiagram(bool bRebuild, int criterion, int mode) {
  std::vector<CPathRect*> X, Y, Ksi, Eta;
  CPathView* view = GetFirstView();
  CKorstruct* model = m_pModel.get();
  if (view == nullptr || model == nullptr) return;
  // The selection is cleared first, as the objects it refers to may be deleted below.
  view->Select(nullptr, false);
  auto listOf = [&](CPathRect* v) -> std::vector<CPathRect*>* {
    return v->IsX() ? &X : v->IsY() ? &Y : v->IsKsi() ? &Ksi : v->IsEta() ? &Eta : nullptr;
  };
  if (!bRebuild && !m_objects.empty()) {
    // The loop runs over a copy because it erases from m_objects.
    const std::vector<CPathObj*> objs = m_objects;
    for (CPathObj* obj : objs) {
      if (obj->IsPath() && !obj->IsErrorArrow()) {
        const int m = obj->GetMatrix(false);
        // With mode above 0, just the kPS and kPSCurves paths go, since those are the ones the
        // matrix loop draws again.
        if (mode <= 0 || m == kPS || m == kPSCurves) {
          // The path leaves the document and both lists of the view before it is deleted, so that
          // no dangling pointer is left in them.
          std::erase(m_objects, obj);
          std::erase(view->m_selection, obj);
          std::erase(view->m_marked, obj);
          delete obj;
        }
      } else if (obj->IsVariable()) {
        auto* v = static_cast<CPathRect*>(obj);
        if (auto* list = listOf(v)) list->push_back(v);
      }
    }
  } else {
    // This order is also the order of the columns from left to right: X, Ksi, Eta, Y. The latent
    // and endogenous tests below rely on it.
    const int counts[4] = {model->m_nNX, model->m_nNK, model->m_nNE, model->m_nNY};
    const int kinds = static_cast<int>(std::count_if(counts, counts + 4, [](int c) { return c > 0; }));
    if (kinds == 0) return;
    DeleteContents();
    const CPathDisplay& display = PathDisplay();
    int W = std::abs(display.DesktopWidth());
    // The page width is in hundredths of an inch: 850 at 96 pixels to the inch gives 816. The
    // layout uses this or the desktop width, whichever is smaller.
    const int P = MulDiv(m_nPageWidth, display.LogPixelsX(), 100);
    if (P < W) W = P;
    const int H = std::abs(display.DesktopHeight());
    const int cw = W * 2 / 9, A = 3 * H / 4;
    const int y0 = m_nPageHeight / 2 - A / 8, x0 = 2 * cw / 3 - m_nPageWidth / 2;
    // With one or two kinds the first column starts one column further in, which brings the
    // diagram nearer the middle.
    int x = kinds <= 2 ? x0 + cw : x0;
    const int N = *std::max_element(counts, counts + 4);
    const CRect defRect(m_pOption->defRect[0], m_pOption->defRect[1], m_pOption->defRect[2], m_pOption->defRect[3]);
    CRect probe = defRect;
    // Z is the height of the longest column, found on a copy of the box. The other columns are
    // centred against it.
    const int Z = ColumnSpacing(N, probe, A) * N;
    CRect r = defRect;
    for (int kind = 0; kind < 4; ++kind) {
      const int c = counts[kind];
      // A kind without variables also skips the step to the next column, so it leaves no gap.
      if (c <= 0) continue;
      const bool latent = kind == 1 || kind == 2, endogenous = kind >= 2;
      std::vector<std::pair<int, int>> pairs;  // order code, index
      const CVarArray& vars = latent ? model->m_latent : model->m_observed;
      for (int i = 0; i < vars.GetSize(); ++i) {
        const int order = vars[static_cast<size_t>(i)].nOrder;
        // A negative order marks a variable that is not in the model. Codes from kEndogenous
        // upward belong to the endogenous kinds, so one array serves two columns.
        if (order >= 0 && (order >= kEndogenous) == endogenous) pairs.emplace_back(order, i);
      }
      // Sorting by order code puts the boxes in model order from the start of the column, whatever
      // their place in the array.
      std::sort(pairs.begin(), pairs.end());
      // ColumnSpacing may have shortened the box for the previous column, so each column starts
      // again from the default size.
      r = defRect;
      const int s = ColumnSpacing(c, r, A);
      // With Z = 600 and four boxes 60 apart the column starts 180 below y0, which leaves equal
      // room at both ends.
      int y = y0 - (Z - s * c) / 2;
      std::vector<CPathRect*>& list = kind == 0 ? X : kind == 1 ? Ksi : kind == 2 ? Eta : Y;
      for (const auto& [order, index] : pairs) {
        CRect box = r;
        box.Offset(x, y);
        auto* v = new CPathRect(box, this, latent ? kLatent : kObserved, index, order);
        AddObject(v);
        list.push_back(v);
        y -= s;
        // The arrow takes its place from the handles of the box, so it is made after the box has
        // its position. The parameter is not freed, as the model is the source here.
        v->CreateErrorArrow(false);
      }
      if (kind < 3) x += cw;
    }
    // The caption takes the box size of the last column laid out and stands one full column height
    // from y0.
    CRect caption = r;
    caption.Offset(x0, y0 - Z);
    m_pFitCaption = new CPathText(caption, this, "");
    AddObject(m_pFitCaption);
  }
  const int T = model->m_nModelType;
  for (int m = kLY; m <= kTH; ++m) {
    const MATRIXDIM& d = model->m_dim[m];
    if (d.size == 0 || (mode > 0 && m != kPS)) continue;
    // The first matrices, up to kGA, and kTH are read in full. The rest are symmetric, so the
    // lower triangle is enough and a covariance is not drawn twice.
    const bool full = m <= kGA || m == kTH;
    const std::vector<CPathRect*>* a = nullptr;
    const std::vector<CPathRect*>* b = nullptr;
    // a lists the variables a path starts from and b those it ends on. Type 2 uses the observed
    // variables in place of both latent kinds, and type 5 uses X in place of Ksi in kGA and kPH.
    switch (m) {
      case kLY:
        a = &Eta;
        b = &Y;
        break;
      case kLX:
        a = &Ksi;
        b = &X;
        break;
      case kBE:
        a = T == 2 ? &Y : &Eta;
        b = a;
        break;
      case kGA:
        a = T == 2 || T == 5 ? &X : &Ksi;
        b = T == 2 ? &Y : &Eta;
        break;
      case kPH:
        a = T == 2 || T == 5 ? &X : &Ksi;
        b = a;
        break;
      case kPS:
        a = T == 2 ? &Y : &Eta;
        b = a;
        break;
      case kTE:
        a = &Y;
        b = a;
        break;
      case kTD:
        a = &X;
        b = a;
        break;
      default:
        a = &X;
        b = &Y;
        break;
    }
    for (int i = 0; i < d.rows; ++i) {
      const int last = full ? d.cols - 1 : i;
      for (int j = 0; j <= last; ++j) {
        // A diagonal element would join a variable to itself, so no path is drawn for it. In the
        // other matrices equal row and column numbers mean two different variables.
        if (i == j && (m == kBE || (m >= kPH && m <= kTD))) continue;
        if (!model->TestParamAcrossGroups(model->GetParamIndex(0, m, i, j), criterion, mode)) continue;
        // TH is NX x NY: the X-variable of row i joins the Y-variable of column j
        if (m == kTH)
          ConnectByMatrix(m, i, j, *a, *b);
        else
          ConnectByMatrix(m, j, i, *a, *b);
      }
    }
  }
  // an error arrow on a side of its box toward which paths go moves to a free side
  for (CPathObj* obj : m_objects)
    if (obj->IsVariable()) static_cast<CPathRect*>(obj)->PlaceErrorArrow();
  ShowFitStatistics(view);
  SetVisibility();
}

// Places are given greedily and stored in the paths themselves, so a label placed earlier is not
// moved for a later one. Returns true if a label ended up elsewhere than before the call, and
// false without a view.
bool CPathDoc::PlaceLabels(CPathView* view) {
  // the labels of the drawn paths, error arrows first, then curves, then straight paths: each
  // takes the first of its places where it hides no label placed before it, no arrowhead and no
  // variable (where there is none, the first of those where it hides the fewest): an error
  // arrow's beyond the drawn half of the arrow, else beside it on either side, then beside it
  // beyond an arrowhead's length; a curve's or a straight path's along it, from its middle
  // outward, and a curve's then beside it, on the side to which it bows.  A multi-segment
  // path's label stays where its path puts it.
  if (view == nullptr) view = GetFirstView();
  if (view == nullptr) return false;
  std::vector<CRect> taken, shapes;
  std::vector<std::vector<CPoint>> heads;
  std::vector<CPathObj*> arrows, curves, lines;
  for (CPathObj* obj : m_objects) {
    if (!obj->IsDrawn()) continue;
    if (obj->IsVariable()) shapes.push_back(obj->m_position.Normalized());
    if (!obj->IsPath()) continue;
    for (std::vector<CPoint>& head : obj->ArrowHeads()) heads.push_back(std::move(head));
    if (obj->IsErrorArrow()) {
      arrows.push_back(obj);
    } else if (obj->IsCurve()) {
      curves.push_back(obj);
    } else if (dynamic_cast<CPathLine*>(obj)) {
      lines.push_back(obj);
    } else if (const std::string text = obj->GetText(view); !text.empty()) {
      // A path of a further kind has a fixed label, which is entered as taken before the search so
      // that the movable labels avoid it.
      taken.push_back(obj->GetTextRect(text, nullptr, view).Normalized());
    }
  }
  // what a label hides: it keeps a little room around it from other labels (two labels that
  // touch read as one number) and does not touch an arrowhead or a variable
  auto hidden = [&](const CRect& r) {
    // The room is a third of the label's height but at least 2: a label 12 high keeps 4 units
    // clear. The rectangle has to be normalized, as the height is taken from bottom minus top.
    const int gap = std::max(2, (r.bottom - r.top) / 3);
    const CRect padded(r.left - gap, r.top - gap, r.right + gap, r.bottom + gap);
    const CRect edge(r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
    // The hits are added up rather than answered with yes or no, so that the least crowded place
    // can be found when none is free.
    return std::count_if(taken.begin(), taken.end(), [&](const CRect& t) { return Overlap(padded, t); }) +
           std::count_if(shapes.begin(), shapes.end(), [&](const CRect& s) { return Overlap(edge, s); }) +
           std::count_if(heads.begin(), heads.end(),
                         [&](const std::vector<CPoint>& h) { return PolygonTouches(h, edge); });
  };
  // the places of the labels, to tell whether one moved
  auto where = [&] {
    std::vector<double> at;
    for (CPathObj* obj : arrows) at.push_back(static_cast<CPathELine*>(obj)->m_nLabelSide);
    for (CPathObj* obj : curves) {
      const auto* curve = static_cast<CPathCurve*>(obj);
      // Position and side are folded into one number: 0.3 along the curve is 0.3, and 1.3 when the
      // label is outside. The positions tried here lie between 0.2 and 0.8, so the two cannot be
      // confused.
      at.push_back(curve->m_fLabelAt + (curve->m_bLabelOutside ? 1 : 0));
    }
    for (CPathObj* obj : lines) at.push_back(static_cast<CPathLine*>(obj)->m_fLabelAt);
    return at;
  };
  const std::vector<double> before = where();
  // `at` (k) puts the label of `obj` in its place k of `places`
  auto place = [&](CPathObj* obj, int places, const std::function<void(int)>& at) {
    // The first place is set even when there is no text, so such a path goes back to its default
    // position.
    at(0);
    const std::string text = obj->GetText(view);
    if (text.empty()) return;
    int best = 0;
    std::ptrdiff_t fewest = -1;
    // The search stops at the first place that hides nothing. On equal counts the earlier place
    // wins: counts of 2, 1 and 1 choose the second.
    for (int k = 0; k < places && fewest != 0; ++k) {
      at(k);
      const std::ptrdiff_t n = hidden(obj->GetTextRect(text, nullptr, view).Normalized());
      if (fewest < 0 || n < fewest) {
        fewest = n;
        best = k;
      }
    }
    // The loop leaves the label in the last place tried, so the best one has to be set again
    // before its rectangle is recorded.
    at(best);
    taken.push_back(obj->GetTextRect(text, nullptr, view).Normalized());
  };
  static const int kSides[] = {0, 1, -1, 2, -2};
  for (CPathObj* obj : arrows) {
    auto* arrow = static_cast<CPathELine*>(obj);
    place(arrow, 5, [arrow](int k) { arrow->m_nLabelSide = kSides[k]; });
  }
  // The positions start in the middle and move outward on alternate sides, so a label stays as
  // central as it can.
  static const double kPlaces[] = {0.5, 0.4, 0.6, 0.3, 0.7, 0.25, 0.75, 0.2, 0.8};
  for (CPathObj* obj : curves) {
    auto* curve = static_cast<CPathCurve*>(obj);
    // The nine positions are tried on the curve and then again outside it: k = 12 is position 0.3,
    // outside.
    place(curve, 18, [curve](int k) {
      curve->m_fLabelAt = kPlaces[k % 9];
      curve->m_bLabelOutside = k >= 9;
    });
  }
  for (CPathObj* obj : lines) {
    auto* line = static_cast<CPathLine*>(obj);
    place(line, 9, [line](int k) { line->m_fLabelAt = kPlaces[k]; });
  }
  // Both lists are filled from the same arrows, curves and lines in the same order, so comparing
  // them element by element is enough.
  return where() != before;
}

// Does nothing if the box already has its arrow or there is no model. Y starts at handle 4, as
// does Ksi unless the model type is 3; other variables use handle 8. PlaceErrorArrow prefers the
// same side, so the two rules must change together.
void CPathRect::CreateErrorArrow(bool bFree) {
  if (m_pError != nullptr || m_pDocument == nullptr || m_pDocument->model() == nullptr) return;
  const int T = m_pDocument->model()->m_nModelType;
  const int w = Sign(m_position.right - m_position.left);
  CPoint start;
  int dx = 0;
  if (IsY() || (IsKsi() && T != 3)) {
    start = GetHandle(4);
    // The free end lies 40 units outside the box.
    dx = 40 * w;
  } else if (IsX() || IsEta() || IsKsi()) {
    start = GetHandle(8);
    dx = -40 * w;
  } else {
    return;
  }
  auto* arrow = new CPathELine(CRect(start.x, start.y, start.x + dx, start.y + 1), m_pDocument);
  // The links in both directions are set before the arrow is handed to the document, since
  // AddToModel asks it for its matrix and indexes, and RemovePaths later finds the box through
  // m_pEnd.
  arrow->m_pEnd = this;
  m_pError = arrow;
  m_pDocument->AddObject(arrow);
  m_pDocument->AddToModel(arrow, bFree);
}

// Moves the arrow to the first side that no straight path uses, or leaves it where it is if all
// four are used.
void CPathRect::PlaceErrorArrow() {
  if (m_pError == nullptr || m_pDocument == nullptr || m_pDocument->model() == nullptr) return;
  const CRect& r = m_position;
  // The signs make dx positive to the right edge and dy positive to the top edge, whichever way
  // the coordinates of the box run.
  const int w = Sign(r.right - r.left), h = Sign(r.top - r.bottom);
  const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  const double hw = std::max(1.0, std::abs(r.right - r.left) / 2.0), hh = std::max(1.0, std::abs(r.top - r.bottom) / 2.0);
  // sides: 0 right (handle 4), 1 left (8), 2 top (2), 3 bottom (6)
  auto sideOf = [&](CPoint p) {
    // Offsets are measured in half widths and half heights, so the shape of the box does not
    // distort the answer. In a box 100 by 40, a point 30 to the right and 18 up gives 0.6 and 0.9
    // and belongs to the top.
    const double dx = (p.x - cx) * w / hw, dy = (p.y - cy) * h / hh;
    if (std::abs(dx) >= std::abs(dy)) return dx >= 0 ? 0 : 1;
    return dy >= 0 ? 2 : 3;
  };
  int taken[4] = {0, 0, 0, 0};
  // the sides toward which the straight paths of the box go (covariance curves end on the arrow
  // and go with it)
  for (CPathObj* obj : m_pDocument->m_objects) {
    if (!obj->IsPath() || obj->IsErrorArrow() || obj->IsCurve() ||
        (obj->GetStartObject() != this && obj->GetEndObject() != this))
      continue;
    const CPoint a = obj->m_position.TopLeft(), b = obj->m_position.BottomRight();
    // The end farther from the centre is taken as the far end of the path, and it tells which side
    // the path leaves toward.
    const auto d = [&](CPoint p) { return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy); };
    ++taken[sideOf(d(a) >= d(b) ? a : b)];
  }
  // the side the layout gives, else the side it stands on, else the first free one
  const int T = m_pDocument->model()->m_nModelType;
  const int first = IsY() || (IsKsi() && T != 3) ? 0 : 1;
  const int now = sideOf(m_pError->m_position.TopLeft());
  // A side may come up twice in this list, which does no harm: a used one is skipped again, and a
  // free one ends the search.
  for (int side : {first, now, 1 - first, 2, 3}) {
    if (taken[side] != 0) continue;
    if (side == now) return;
    static const int kHandles[4] = {4, 8, 2, 6};
    const CPoint start = GetHandle(kHandles[side]);
    const int dx = side == 0 ? 40 * w : side == 1 ? -40 * w : 1, dy = side == 2 ? 40 * h : side == 3 ? -40 * h : 1;
    // the free end moves with the curves that end on it, then the arrow's start onto the box
    m_pError->MoveHandleTo(2, start.x + dx, start.y + dy, true);
    m_pError->MoveHandleTo(1, start.x, start.y, false);
    return;
  }
}

// The matrix decides the form of the path: straight for loadings, kGA and kTH, straight or
// multi-segment for kBE, and a curve between error arrows for the covariances. For any other
// matrix nothing is added.
void CPathRect::ConnectTo(int m, CPathRect* e, bool bFree) {
  if (e == nullptr || m_pDocument == nullptr) return;
  auto closest = [&](int type) {
    CPoint bestS, bestE;
    double best = -1;
    // The four pairings of handles 4 and 8 are compared and the shortest is used; on a tie the
    // first one stays.
    for (const auto& [hs, he] : {std::pair{4, 4}, std::pair{4, 8}, std::pair{8, 4}, std::pair{8, 8}}) {
      const double d = CPtUtil::ptDistance(GetHandle(hs), e->GetHandle(he));
      if (best < 0 || d < best) {
        best = d;
        bestS = GetHandle(hs);
        bestE = e->GetHandle(he);
      }
    }
    // The end point goes into the top left corner of the rectangle and the start point into the
    // bottom right.
    return new CPathLine(CRect(bestE, bestS), m_pDocument, type);
  };
  CPathLink* path = nullptr;
  switch (m) {
    case kLY:
    case kLX:
    case kGA: path = closest(kOneWayPath); break;
    case kTH: path = closest(kXYCovariance); break;
    case kBE: {
      const int d = e->GetPosition() - GetPosition();
      // Neighbours are joined directly. Each direction has its own handles, 7 to 1 one way and 3
      // to 5 the other for observed variables, so the two paths of a reciprocal pair do not cover
      // each other.
      if (d == 1 || d == -1) {
        CPoint from, to;
        if (IsObserved()) {
          from = GetHandle(d == 1 ? 7 : 3);
          to = e->GetHandle(d == 1 ? 1 : 5);
        } else {
          from = GetHandle(d == 1 ? 8 : 4);
          to = e->GetHandle(d == 1 ? 8 : 4);
        }
        path = new CPathLine(CRect(to, from), m_pDocument, kOneWayPath);
      } else {
        // Farther variables are joined by a path that swings out past the boxes between them. The
        // swing grows with the distance and is one step wider for negative d: with a box 100 wide,
        // d = 2 gives 20 and d = -2 gives 30, which keeps opposite paths apart.
        const int ex = std::abs(m_position.right - m_position.left) * (d < 0 ? std::abs(d) + 1 : std::abs(d)) / 10;
        const int ty = Sign(d) * std::abs(m_position.bottom - m_position.top) / 2;
        auto* multi = new CPathMline(CRect(), m_pDocument, kMultiPath);
        const CPoint p0 = GetHandle(4), p3 = e->GetHandle(4);
        multi->AddPoint(p0, false);
        multi->AddPoint({p0.x + ex, p0.y - ty}, false);
        multi->AddPoint({p3.x + ex, p3.y + ty}, false);
        multi->AddPoint(p3, false);
        path = multi;
      }
      break;
    }
    case kPH:
    case kPS:
    case kTE:
    case kTD: {
      // The curve runs between the free ends of the two error arrows, so both must exist. This is
      // why error arrows are made before paths.
      if (m_pError == nullptr || e->m_pError == nullptr) return;
      const CRect& sa = m_pError->m_position;
      const CRect& ea = e->m_pError->m_position;
      const CRect r(ea.BottomRight(), sa.BottomRight());
      auto* curve = new CPathCurve(r, m_pDocument, kCurve);
      curve->m_pStart = this;
      curve->m_pEnd = e;
      const CPoint mid = CPtUtil::ptMiddle(r.TopLeft(), r.BottomRight());
      // The middle is pushed out by the length and direction of the start variable's arrow, so the
      // curve bows away from the boxes.
      curve->SetBulgeFromPoint({mid.x + sa.right - sa.left, mid.y + sa.bottom - sa.top});
      curve->SetControlPoints(r);
      path = curve;
      break;
    }
    default: return;
  }
  // Both ends have to be set before AddToModel, which places the error arrows of the two boxes it
  // finds through them.
  path->m_pStart = this;
  path->m_pEnd = e;
  m_pDocument->AddObject(path);
  m_pDocument->AddToModel(path, bFree);
}

// ---------------------------------------------------------------- model synchronisation

int CPathDoc::AddToModel(CPathObj* obj, bool bFree) {
  CKorstruct* model = m_pModel.get();
  if (model == nullptr || obj == nullptr) return 0;
  if (obj->IsPath()) {
    const CPoint rc = obj->GetIndexes(true);
    const int m = obj->GetMatrix(true);
    // A negative matrix or index means the path matches no parameter, so the model is not touched.
    if (bFree && m >= 0 && rc.x >= 0 && rc.y >= 0) model->FreeParamAllGroups(m, rc.x, rc.y);
    obj->SetStyle(nullptr, -1);
    // a path drawn toward the side of a box that holds its error arrow moves the arrow
    if (!obj->IsErrorArrow())
      for (CPathRect* end : {obj->GetStartObject(), obj->GetEndObject()})
        if (end != nullptr) end->PlaceErrorArrow();
    return 1;
  }
  if (!obj->IsVariable()) return 0;
  auto* var = static_cast<CPathRect*>(obj);
  CPathView* view = GetFirstView();
  const int T0 = model->m_nModelType;
  if (view == nullptr) return 0;
  const std::string scratch = korutils::ReplaceExt(LocalPath(), ".~DP");
  // The state is saved before AddVar, because adding a variable shifts the positions the
  // parameters refer to.
  if (T0 != 0) model->SaveParamState(scratch.c_str());
  model->AddVar(var->m_nIndex, var->IsLatent() ? 1 : 0);
  RefreshOrders();
  const int T1 = model->m_nModelType;
  int result = 1;
  if (T0 != 0 && T1 == T0) {
    // The -1 says that no position was taken out; the removal below passes the position of the
    // variable instead.
    model->RestoreParamState(scratch.c_str(), -1);
    RefreshErrorArrows(var);
  }
  if (T0 != 0 && T1 == 0) {
    if (PathMessage(262, 1) == korapp::kIdYes)
      RemovePaths(nullptr, false);
    else
      result = 0;
  }
  if (T1 != 0 && T1 != T0) {
    // Missing error arrows are made first, because ConnectTo draws no covariance curve without
    // them.
    RefreshErrorArrows(nullptr);
    BuildDiagram(false, 0, 0);
  }
  if (T0 != 0) std::remove(scratch.c_str());
  view->FillVariableBar();
  view->FillModelCombo();
  view->ResetEstimateCombo();
  SetVisibility();
  UpdateViews();
  var->SetStyle(nullptr, -1);
  return result;
}

// A path fixes its parameter in all groups, and a variable is taken out together with its paths.
// The object itself is not deleted here; RemovePaths deletes the paths it passes in.
int CPathDoc::RemoveFromModel(CPathObj* obj) {
  CKorstruct* model = m_pModel.get();
  if (model == nullptr || obj == nullptr) return 0;
  if (obj->IsPath()) {
    const int m = obj->GetMatrix(false);
    if (m == -1) return 0;
    const CPoint rc = obj->GetIndexes(false);
    if (rc.x == -1 || rc.y == -1) return 0;
    model->FixParamAllGroups(m, rc.x, rc.y);
    return 1;
  }
  if (!obj->IsVariable()) return 0;
  auto* var = static_cast<CPathRect*>(obj);
  // Position and kind are read now, since the order codes change once the variable has left the
  // model.
  const int position = var->GetPosition(), kind = var->GetMatrix(false);
  const int latent = var->IsLatent() ? 1 : 0;
  const int T0 = model->m_nModelType;
  CPathView* view = GetFirstView();
  // The paths go before the state is saved, so their parameters are already fixed in what is
  // restored later. This calls back into this method once for each path.
  RemovePaths(var, true);
  const std::string scratch = korutils::ReplaceExt(LocalPath(), ".DMP");
  if (T0 != 0) model->SaveParamState(scratch.c_str());
  model->RemoveVar(var->m_nIndex, latent);
  RefreshOrders();
  const int T1 = model->m_nModelType;
  if (T0 != 0 && T1 == T0) {
    model->RestoreParamState(scratch.c_str(), position);
    RefreshPaths(kind);
  }
  if (T0 != 0 && T1 == 0) PathMessage(262, 1);
  if (T1 != 0 && T1 != T0) {
    RefreshPaths(-1);
    RefreshErrorArrows(nullptr);
    BuildDiagram(false, 0, 0);
  }
  if (T0 != 0) std::remove(scratch.c_str());
  if (view != nullptr) {
    view->FillModelCombo();
    view->ResetEstimateCombo();
    SetVisibility();
  }
  UpdateViews();
  return 1;
}

int CPathDoc::ChangeVarKind(int index, int newKind, int bLatent) {
  CKorstruct* model = m_pModel.get();
  if (model == nullptr) return 0;
  const VARSTRUCT* v = model->GetVar(index, bLatent);
  if (v == nullptr) return 0;
  // A variable with a negative order is not in the diagram, so changing the model is enough.
  if (v->nOrder < 0) {
    model->ChangeVarKind(index, newKind, bLatent);
    return 1;
  }
  CPathRect* obj = FindVariable(bLatent, index);
  if (obj == nullptr) return 0;
  const int position = obj->GetPosition(), kind = obj->GetMatrix(false);
  const int T0 = model->m_nModelType;
  CPathView* view = GetFirstView();
  if (view == nullptr) return 0;
  // The error arrow stays with the box; the other paths belong to the old kind and are removed.
  RemovePaths(obj, false);
  const std::string scratch = korutils::ReplaceExt(LocalPath(), ".DMP");
  if (T0 != 0) model->SaveParamState(scratch.c_str());
  model->ChangeVarKind(index, newKind, bLatent);
  RefreshOrders();
  const int T1 = model->m_nModelType;
  if (T0 == 0) {
    if (T1 != 0) {
      RefreshPaths(-1);
      RefreshErrorArrows(nullptr);
    }
  } else if (T1 == T0) {
    // The old position and the old kind are passed, as it is the variables of that kind that have
    // moved up.
    model->RestoreParamState(scratch.c_str(), position);
    RefreshPaths(kind);
    RefreshErrorArrows(obj);
  } else if (T1 == 0) {
    RemovePaths(nullptr, false);
    PathMessage(262, 1);
  } else {
    RefreshPaths(-1);
    RefreshErrorArrows(nullptr);
  }
  if (T0 != 0) std::remove(scratch.c_str());
  obj->SetStyle(nullptr, -1);
  view->FillVariableBar();
  view->FillModelCombo();
  view->ResetEstimateCombo();
  SetVisibility();
  UpdateViews();
  return 1;
}

void CPathDoc::RefreshOrders() {
  // the edit moves the positions of the variable's kind: every box takes its new order code
  for (CPathObj* obj : m_objects)
    if (obj->IsVariable()) static_cast<CPathRect*>(obj)->RefreshOrder();
}

int CPathDoc::SetVarNames(int index, const char* name, const char* label, int bLatent) {
  if (!m_pModel) return 0;
  m_pModel->SetVarNames(index, name, label, bLatent);
  return 1;
}

CPathRect* CPathDoc::FindVariable(int bLatent, int index) {
  // Observed and latent variables are numbered separately, so the type must match as well as the
  // index. The type test also comes first to make the cast valid.
  for (CPathObj* obj : m_objects)
    if (obj->m_nType == (bLatent ? kLatent : kObserved) && static_cast<CPathRect*>(obj)->m_nIndex == index)
      return static_cast<CPathRect*>(obj);
  return nullptr;
}

// A null variable means the paths of the whole diagram. Otherwise a path goes if it starts or ends
// on the variable.
int CPathDoc::RemovePaths(CPathRect* var, bool bIncludeErrorArrows) {
  // A copy is walked because the loop takes objects out of m_objects.
  const std::vector<CPathObj*> objs = m_objects;
  for (CPathObj* obj : objs) {
    if (!obj->IsPath() || (obj->IsErrorArrow() && !bIncludeErrorArrows)) continue;
    if (var != nullptr && obj->GetStartObject() != var && obj->GetEndObject() != var) continue;
    // The model is updated while the path still exists, since its matrix and indexes are read from
    // it.
    RemoveFromModel(obj);
    std::erase(m_objects, obj);
    if (CPathView* view = GetFirstView()) {
      std::erase(view->m_selection, obj);
      std::erase(view->m_marked, obj);
    }
    if (obj->IsErrorArrow()) {
      CPathRect* v = obj->GetEndObject();
      // The box must forget its arrow before the arrow is deleted; CreateErrorArrow would
      // otherwise take the old pointer for an existing arrow.
      if (v != nullptr && v->m_pError == obj) v->m_pError = nullptr;
    }
    delete obj;
  }
  return 0;
}

void CPathDoc::RefreshErrorArrows(CPathRect* var) {
  if (!m_pModel || m_pModel->m_nModelType < 1) return;
  // The boxes are gathered first because CreateErrorArrow adds objects to the document, which
  // could upset a loop running over m_objects.
  std::vector<CPathRect*> vars;
  if (var != nullptr) {
    vars.push_back(var);
  } else {
    for (CPathObj* obj : m_objects)
      if (obj->IsVariable()) vars.push_back(static_cast<CPathRect*>(obj));
  }
  for (CPathRect* v : vars) {
    // An arrow made here also frees its parameter, unlike those made by BuildDiagram.
    if (v->m_pError == nullptr) v->CreateErrorArrow(true);
    if (v->m_pError != nullptr) {
      v->m_pError->GetMatrix(true);
      v->m_pError->GetIndexes(true);
    }
  }
}

void CPathDoc::RefreshPaths(int kind) {
  // One set of matrix codes for each kind, from kKindX to kKindY, names the matrices whose paths
  // are refreshed when that kind changes.
  static const std::vector<int> kSets[4] = {{1, 3, 7, 8}, {1, 3, 4}, {0, 2, 3, 5, 13}, {0, 2, 3, 5, 6, 8}};
  for (CPathObj* obj : m_objects) {
    if (!obj->IsPath()) continue;
    const int m = obj->GetMatrix(false);
    // A kind outside the range, such as the -1 passed after a change of model type, means every
    // path. The test also keeps the table from being indexed out of bounds.
    const bool all = kind < kKindX || kind > kKindY;
    if (all || std::count(kSets[kind - kKindX].begin(), kSets[kind - kKindX].end(), m) > 0) {
      obj->GetMatrix(true);
      obj->GetIndexes(true);
    }
  }
}

}  // namespace korpath
