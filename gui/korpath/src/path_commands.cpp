// Commands of the path-diagram view: the context menu, parameter and variable edits, the
// picture commands (rotate, flip, align, even space, size, zoom), setup pages, syntax
// building and runs, and the type bar, variables bar and Groups submenu.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>

#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "korpath/path_dialogs.h"
#include "korpath/path_doc.h"
#include "korpath/projects.h"
#include "korutils/replace_ext.h"
#include "project_common.h"

namespace korpath {

namespace {

// The position is the model part number held in g_modelPart, and 9056 plus it is the command for
// SetModelView. Run finds a part by comparing these texts with the type bar.
const char* const kModelPartNames[6] = {"Basic Model",      "X-Model",           "Y-Model",
                                         "Structural Model", "Correlated Errors", "Mean Model"};

korapp::CMainFrame* Frame() { return korapp::APPUTIL_GetMainFrame(); }

// The parameter commands act on the first selected object; null when nothing is selected.
CPathObj* First(const CPathView* v) { return v->m_selection.empty() ? nullptr : v->m_selection.front(); }

// Paths and texts in the selection are skipped, so the picture commands work on boxes. The cast
// relies on IsVariable being true for CPathRect objects alone.
std::vector<CPathRect*> SelectedBoxes(const CPathView* v) {
  std::vector<CPathRect*> boxes;
  for (CPathObj* o : v->m_selection)
    if (o->IsVariable()) boxes.push_back(static_cast<CPathRect*>(o));
  return boxes;
}

// An index outside the parameter array, such as -1 for a path without a parameter, gives null
// instead of a read past the end.
PARAMSTRUCT* Param(CPathDoc* doc, int idx) {
  CKorstruct* m = doc->model();
  if (m == nullptr || idx < 0 || idx >= m->m_params.GetSize()) return nullptr;
  return &m->m_params[static_cast<size_t>(idx)];
}

// A box moved by (dx, dy) with its attached objects.
void OffsetBox(CPathView* view, CPathRect* box, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  // The box is invalidated before and after the move, so that both the place it leaves and the
  // place it reaches are repainted.
  view->InvalObj(box);
  CRect r = box->m_position;
  r.Offset(dx, dy);
  box->MoveTo(r);
  box->FollowVariable(dx, dy, 0, -1);
  view->InvalObj(box);
}

}  // namespace

// Runs a popup menu and returns the chosen command, or 0 when it is dismissed. Being a variable,
// it can be replaced by a function that answers without showing a menu.
std::function<int(QMenu&, QPoint)> g_trackPopupMenu = [](QMenu& menu, QPoint global) {
  QAction* a = menu.exec(global);
  return a ? a->data().toInt() : 0;
};

// ---------------------------------------------------------------- context menu

std::vector<PathMenuItem> CPathView::ContextMenuItems(CPathObj* obj, int* popup) {
  // Builds the menu for what lies under the pointer and sets popup to its kind: 0 empty place, 1
  // path, 2 observed, 3 latent, 4 text, -1 no menu. The states are worked out here, so the caller
  // just copies them.
  std::vector<PathMenuItem> items;
  auto add = [&items](int id, const char* text, bool enabled = true, bool checked = false) {
    items.push_back({id, text, enabled, checked});
  };
  if (obj == nullptr) {
    *popup = 0;
    add(36078, "&Zoom ...");
    // The degree sign is a Latin-1 byte, which is why ShowContextMenu converts the texts with
    // fromLatin1.
    add(36063, "&Clockwise 90\xB0");
    add(36062, "C&ounter-clockwise 90\xB0");
    add(36003, "&Left");
    add(36004, "&Right");
    add(36005, "&Top");
    add(36002, "&Bottom");
    add(36072, "&Horizontally");
    add(36073, "&Vertically");
    add(36071, "&Width To Smallest");
    add(36070, "&Height To Smallest");
    add(36069, "&BothTo Smallest");
    add(36068, "&Width To Biggest");
    add(36067, "&Height To Biggest");
    add(36066, "&Both To Biggest");
    add(36050, "Options ...");
    add(9049, "&Grid Lines");
    return items;
  }
  CKorstruct* model = doc_->model();
  if (obj->IsPath()) {
    *popup = 1;
    // A path of kPSCurves shows Fix checked, and its parameter commands and options are disabled.
    const bool locked = obj->GetMatrix(false) == kPSCurves;
    const int p = obj->GetParamIndex(m_nGroup, false), s = obj->GetParamStatus(m_nGroup, false);
    bool equalOn = true, cancelOn = true;
    const char* equalText = "Set &Equal to ...";
    const char* cancelText = "&Cancel Setting Equal";
    // -1 means that no equality has been started. Status 0 is fixed, 1 free, and a parameter of
    // status 2 cannot be the start of an equality.
    if (m_nEqualSource == -1) {
      cancelOn = false;
      equalOn = s != 2;
    } else if (m_nEqualSource == p) {
      equalOn = false;
    } else if (m_nEqualStatus == s && s != 2) {
      // The pending source and this path have the same status, so both entries now set equality:
      // one ends the series, the other keeps the source for more paths. With a free source, a
      // second free path gets both entries and a fixed one gets neither.
      equalText = "Set &Equal to (stop)";
      cancelText = "Set Equal to (&continue)";
    } else {
      equalOn = cancelOn = false;
    }
    add(36057, "&Fix", !locked, locked || s == 0);
    add(36058, "F&ree", !locked, !locked && s == 1);
    add(36060, "&Set Value ...", !locked);
    add(36055, equalText, !locked && equalOn);
    add(36056, cancelText, !locked && cancelOn);
    add(57632, "&Delete");
    add(36059, "C&haracteristics");
    add(36051, "&Options...", !locked);
    add(36090, "Make the Line Straight", obj->IsMultiPath());
  } else if (obj->IsVariable()) {
    // The kind of a variable may be changed while the first estimate kind is shown or the model
    // has no type yet.
    const int code = obj->GetMatrix(false);
    const bool on = !(g_estimateKind != 0 && model && model->m_nModelType != 0);
    if (obj->IsObserved()) {
      *popup = 2;
      add(297, "&X", on, code == kKindX);
      add(299, "&Y", on, code == kKindY);
    } else {
      *popup = 3;
      add(271, "&Ksi", on, code == kKindKsi);
      add(266, "&Eta", on, code == kKindEta);
    }
    add(57632, "&Delete");
    add(36059, "C&haracteristics");
    add(36051, "Options...");
  } else if (obj->IsText()) {
    *popup = 4;
    add(320, "&Edit Text");
    add(36051, "Options...");
  } else {
    *popup = -1;
  }
  return items;
}

void CPathView::ShowContextMenu(unsigned, QPoint p) {
  CPathObj* obj = doc_->ObjectAt(ClientToDoc(p), -1);
  // Selected before the menu runs, because the commands take their object from the selection.
  if (obj) Select(obj, false);
  int popup = -1;
  const std::vector<PathMenuItem> items = ContextMenuItems(obj, &popup);
  if (popup >= 0) {
    QMenu menu(this);
    for (const PathMenuItem& item : items) {
      QAction* a = menu.addAction(QString::fromLatin1(item.text.c_str()));
      a->setData(item.id);
      a->setEnabled(item.enabled);
      // An entry is checkable only when it is checked, so the others show no empty check box.
      a->setCheckable(item.checked);
      a->setChecked(item.checked);
    }
    m_nLastPopup = popup;
    const int id = g_trackPopupMenu(menu, mapToGlobal(p));
    // 0 is the answer for a dismissed menu and is not passed on as a command.
    if (id != 0) OnCmdMsg(id);
  }
  OnUpdate(0, nullptr);
}

// ---------------------------------------------------------------- parameters

void CPathView::Fix() {
  CPathObj* o = First(this);
  CKorstruct* model = doc_->model();
  if (o == nullptr || !o->IsPath() || model == nullptr) return;
  // A result of 0 or less means the model did not fix the parameter; the path then keeps its style
  // and the document is not told of a change.
  if (model->FixParam(o->GetParamIndex(m_nGroup, false)) <= 0) return;
  o->SetStyle(doc_->m_pOption, 4);
  InvalObj(o);
  doc_->OnObjectChanged(o);
}

void CPathView::Free() {
  CPathObj* o = First(this);
  CKorstruct* model = doc_->model();
  if (o == nullptr || !o->IsPath() || model == nullptr) return;
  const int p = o->GetParamIndex(m_nGroup, false);
  // The question is asked when the parameter is neither free nor has a modification index. An
  // answer other than Yes leaves everything as it was.
  if (!model->IsFreeOrHasMI(p) && doc_->PathMessage(260, 1) != korapp::kIdYes) return;
  if (model->FreeParam(p) <= 0) return;
  o->SetStyle(doc_->m_pOption, 5);
  InvalObj(o);
  doc_->OnObjectChanged(o);
}

void CPathView::SetValue() {
  CPathObj* o = First(this);
  CKorstruct* model = doc_->model();
  if (o != nullptr && o->IsPath() && model != nullptr) {
    const int p = o->GetParamIndex(m_nGroup, false);
    const PARAMSTRUCT* rec = Param(doc_, p);
    // A path without a parameter record starts the dialog at 0.
    CSetValueDlg dialog(this, rec ? rec->dValue : 0.0);
    if (RunPathDialog(dialog) == IDOK) {
      model->SetParamValue(p, dialog.m_dValue);
      InvalObj(o);
      doc_->OnObjectChanged(o);
    }
  }
  OnUpdate(0, nullptr);
}

// Works in two steps. The first call remembers the path's parameter as the source; a call on
// another path sets that one equal to it, and a call on the source itself cancels. m_nEqualSource
// and m_nEqualStatus carry the state in between and steer the menu.
void CPathView::SetEqual(int id) {
  CPathObj* o = First(this);
  CKorstruct* model = doc_->model();
  if (o == nullptr || !o->IsPath() || model == nullptr) return;
  // The diagram is saved before this step changes anything and is then marked as modified.
  doc_->OnSaveDocument(doc_->GetPathName());
  doc_->SetModifiedFlag(true);
  const int p = o->GetParamIndex(m_nGroup, false), s = o->GetParamStatus(m_nGroup, false);
  if (m_nEqualSource == -1) {
    m_nEqualSource = p;
    m_nEqualStatus = s;
    // A fixed source keeps its style; other sources are drawn in style 6 while the equality is
    // pending.
    if (s == 0) return;
    o->SetStyle(doc_->m_pOption, 6);
    InvalObj(o);
  } else if (m_nEqualSource == p) {
    m_nEqualSource = -1;
    // 3 differs from the statuses 0, 1 and 2 of a parameter, so it matches none while no source is
    // set.
    m_nEqualStatus = 3;
    o->SetStyle(doc_->m_pOption, -1);
    InvalObj(o);
  } else if (model->SetParamEqual(m_nEqualSource, p) > 0) {
    // s was read before the equality was set: a path that was fixed takes the fixed style 4, the
    // others style 6.
    o->SetStyle(doc_->m_pOption, s != 0 ? 6 : 4);
    InvalObj(o);
    doc_->OnObjectChanged(o);
    // Command 36055 ends the series. With 36056 the source stays, so that further paths can be set
    // equal to it.
    if (id == 36055) {
      m_nEqualSource = -1;
      m_nEqualStatus = 3;
    }
  }
}

// Composes the text of the Characteristics dialog: a heading chosen by the path's matrix, then the
// parameter's figures, or for a variable its kind and name. Empty for no object and for a matrix
// without a heading.
std::string CPathView::CharacteristicsText(CPathObj* o) {
  std::string text;
  if (o == nullptr) return text;
  CKorstruct* model = doc_->model();
  if (o->IsPath()) {
    const int m = o->GetMatrix(false);
    // The end object supplies the first name and the start object the second, so a path is
    // described from its end object to its start object.
    const std::string a = o->GetEndObject() ? o->GetEndObject()->GetText(this) : "";
    const std::string b = o->GetStartObject() ? o->GetStartObject()->GetText(this) : "";
    const bool error = o->IsErrorArrow();
    if (m >= 0 && m <= 3)
      text = "Path from " + a + " to " + b;
    else if (m == 4 || m == kPSCurves)
      text = error ? (g_modelPart == 5 ? "Mean of " : "Variance of ") + a : "Covariance of " + a + " and " + b;
    else if (m >= 5 && m <= 7)
      text = error ? (g_modelPart == 5 ? "Mean of " : "Error Variance of ") + a : "Error Covariance of " + a + " and " + b;
    else if (m == 8)
      text = "Error Covariance of " + a + " and " + b;
    else
      return {};
    text += "\n\n";
    const PARAMSTRUCT* rec = Param(doc_, o->GetParamIndex(m_nGroup, false));
    if (rec == nullptr) return text;
    char format[8];
    // Builds the number format from the model's decimals: with 3 it becomes %.3f. Without a model
    // two decimals are used.
    std::snprintf(format, sizeof format, "%c.%d%c", '%', model ? model->m_nDecimals : 2, 'f');
    auto num = [&format](double v) {
      char b[64];
      std::snprintf(b, sizeof b, format, v);
      return std::string(b);
    };
    // A positive number marks an estimated parameter; the others are reported as fixed, without a
    // t-value.
    if (rec->nNumber > 0) {
      if (rec->nReserved != 0) return text;
      text += "Estimate = " + num(rec->dValue) + "\n";
      text += "t-value  = " + num(rec->dTValue) + "\n";
      if (rec->dTValue != 0) {
        // Estimate divided by t-value is the standard error, and 1.96 of these on each side make
        // the 95% interval. An estimate of 0.5 with t 5 has error 0.1 and half width 0.196, so
        // [0.304, 0.696]. A t-value of 0 is skipped above, as it would divide by zero.
        const double half = std::abs(rec->dValue) * 1.96 / std::abs(rec->dTValue);
        text += "Approximate 95% confidence interval:\n     [" + num(rec->dValue - half) + ", " +
                num(rec->dValue + half) + "]\n";
      }
      // An index of practically zero means free; a positive one means the parameter is held by a
      // constraint.
      if (std::abs(rec->dMI) < 1e-9)
        text += "Free parameter";
      else if (rec->dMI > 0)
        text += "Modification index = " + num(rec->dMI) + "\n" + "Constrained parameter";
      else
        text += "Expected estimate  = " + num(rec->dValue);
    } else {
      text += "Fixed parameter = " + num(rec->dValue) + "\n";
      // Without a positive index, and with nReserved 0, there is no expected change to report, so
      // a warning takes its place.
      if (rec->dMI <= 0 && rec->nReserved == 0)
        text += m == kPSCurves ? "The parameter may not be changed" : "The parameter may not be identified if set free";
      else
        text += "Modification index = " + num(rec->dMI) + "\n" + "Expected change = " + num(rec->dChange);
    }
  } else if (o->IsVariable()) {
    switch (o->GetMatrix(false)) {
      case kKindX: text = "X-"; break;
      case kKindKsi: text = "KSI-"; break;
      case kKindEta: text = "ETA-"; break;
      case kKindY: text = "Y-"; break;
      default: break;
    }
    text += "Variable: " + o->GetText(this) + "\n";
  }
  return text;
}

void CPathView::ShowCharacteristics() {
  CPathObj* o = First(this);
  if (o && o->IsPath()) {
    const int m = o->GetMatrix(false);
    // The same limit as in CharacteristicsText, which has no heading for these matrices, so no
    // empty dialog opens.
    if (m > 8 && m != kPSCurves) return;
  }
  CCharacteristicsDlg dialog(this, QString::fromLatin1(CharacteristicsText(o).c_str()));
  RunPathDialog(dialog);
  OnUpdate(0, nullptr);
}

// Turns the menu command into a kind and passes it on; false when no variable is selected or it
// has that kind already. Y and Eta are passed as 1, X and Ksi as 0, the same values as the check
// column of the variables bar.
bool CPathView::ChangeKind(int id) {
  CPathObj* o = First(this);
  if (o == nullptr || !o->IsVariable()) return false;
  const int want = id == 297 ? kKindX : id == 299 ? kKindY : id == 271 ? kKindKsi : kKindEta;
  if (o->GetMatrix(false) == want) return false;
  doc_->ChangeVarKind(static_cast<CPathRect*>(o)->m_nIndex, id == 299 || id == 266 ? 1 : 0, o->IsLatent() ? 1 : 0);
  FillVariableBar(o);
  return true;
}

// Replaces a multi-segment path by a single line between the same two objects. The line takes over
// the matrix and indexes, so it stands for the same parameter.
void CPathView::MakeStraight() {
  CPathObj* o = First(this);
  if (o == nullptr || !o->IsMultiPath()) return;
  // The selection is emptied first, because it would otherwise still point to the path deleted
  // below.
  Select(nullptr, false);
  auto* line = new CPathLine(o->m_position, doc_, kOneWayPath);
  line->m_pStart = o->GetStartObject();
  line->m_pEnd = o->GetEndObject();
  // The first and last handles are the ends of the old path. Its first point goes to handle 2 of
  // the line and its last to handle 1.
  const CPoint first = o->GetHandle(1), last = o->GetHandle(o->GetHandleCount());
  line->MoveHandleTo(2, first.x, first.y, false);
  line->MoveHandleTo(1, last.x, last.y, false);
  const CPoint rc = o->GetIndexes(false);
  line->SetIndexes(rc.x, rc.y);
  line->SetMatrix(o->GetMatrix(false));
  line->AttachEnds();
  // The line takes the old path's position in the list, so the order of the objects stays the
  // same. m_marked is cleared of the path as well before it is deleted.
  std::replace(doc_->m_objects.begin(), doc_->m_objects.end(), o, static_cast<CPathObj*>(line));
  std::erase(m_marked, o);
  delete o;
  OnUpdate(0, nullptr);
}

void CPathView::Delete() {
  // While a text is edited, Delete belongs to the edit box and the diagram is left alone.
  if (IsEditing()) {
    if (QLineEdit* box = EditBox()) box->del();
    return;
  }
  // A copy, because the selection is emptied further down and removals may change it.
  std::vector<CPathObj*> list = m_selection;
  // An error arrow or a kPSCurves path selected alone is not deleted; the user gets a message.
  if (list.size() == 1 && (list[0]->IsErrorArrow() || list[0]->GetMatrix(false) == kPSCurves)) {
    doc_->PathMessage(224, 0);
    return;
  }
  if (std::any_of(list.begin(), list.end(), [](CPathObj* o) { return o->IsVariable(); })) {
    if (doc_->PathMessage(300, 1) != korapp::kIdYes) return;
    // After the user agrees to delete variables, the selected paths are taken off the list, so the
    // loop below removes the boxes and texts.
    std::erase_if(list, [](CPathObj* o) { return o->IsPath(); });
  }
  OnUpdate(4, nullptr, &m_selection);
  OnUpdate(2, nullptr);
  // Removing one object may take others with it. Each pointer is therefore looked up in the
  // document by address, without touching what it points to, before it is removed.
  for (CPathObj* o : list)
    if (std::find(doc_->m_objects.begin(), doc_->m_objects.end(), o) != doc_->m_objects.end())
      doc_->RemoveObject(o, true);
  // Emptied before the views are updated, so that they do not draw deleted objects as selected.
  m_selection.clear();
  doc_->UpdateViews();
  OnUpdate(0, nullptr);
}

// ---------------------------------------------------------------- picture

void CPathView::Zoom() {
  CZoomDlg dialog(this, m_dZoom);
  // A change of 0.1 or less is ignored. Otherwise the page size is set again unchanged, so that
  // the view takes up the new zoom.
  if (RunPathDialog(dialog) == IDOK && std::abs(dialog.m_dZoom - m_dZoom) > 0.1) {
    m_dZoom = dialog.m_dZoom;
    SetPageSize(doc_->m_nPageWidth, doc_->m_nPageHeight);
  }
  OnUpdate(0, nullptr);
}

void CPathView::Rotate(int id) { Turn(id == 36063 ? 0 : 1, -1); }

void CPathView::Flip(int id) { Turn(id == 36086 ? 10 : 11, -2); }

// Turns or mirrors the selected boxes about the middle of the area they cover together. Kinds 0
// and 1 are the quarter turns, 10 and 11 the flips; code tells FollowVariable which of the two is
// meant.
void CPathView::Turn(int kind, int code) {
  const std::vector<CPathRect*> boxes = SelectedBoxes(this);
  if (boxes.empty()) return;
  // Bottom is sought as a minimum and top as a maximum because the diagram's vertical axis runs
  // upwards.
  int l = INT_MAX, b = INT_MAX, r = INT_MIN, t = INT_MIN;
  for (const CPathRect* box : boxes) {
    l = std::min(l, box->m_position.left);
    b = std::min(b, box->m_position.bottom);
    r = std::max(r, box->m_position.right);
    t = std::max(t, box->m_position.top);
  }
  CPoint c((l + r) / 2, (b + t) / 2);
  // A flip needs one axis, so the other coordinate is 0. Boxes that cover 100 to 300 from left to
  // right are mirrored about 200.
  if (kind == 10) c = CPoint((l + r) / 2, 0);
  if (kind == 11) c = CPoint(0, (b + t) / 2);
  for (CPathRect* box : boxes) {
    InvalObj(box);
    // Two opposite corners are moved. Afterwards they may lie the other way round, so the
    // rectangle is put in order again from their smaller and larger coordinates.
    const CPoint a = korutils::CPtUtil::ptMirror(box->m_position.TopLeft(), c, kind);
    const CPoint z = korutils::CPtUtil::ptMirror(box->m_position.BottomRight(), c, kind);
    // normalised in the diagram's sense: left < right, top > bottom
    box->MoveTo(CRect(std::min(a.x, z.x), std::max(a.y, z.y), std::max(a.x, z.x), std::min(a.y, z.y)));
    // The attached objects get the centre and the kind rather than a distance, so they turn with
    // the box; the path ends are joined to it again afterwards.
    box->FollowVariable(c.x, c.y, code, kind);
    box->ReattachPaths();
    InvalObj(box);
  }
  doc_->SetModifiedFlag(true);
  OnUpdate(0, nullptr);
}

void CPathView::Align(int id) {
  const std::vector<CPathRect*> boxes = SelectedBoxes(this);
  if (boxes.empty()) return;
  // Takes the smaller or larger side, so the answer does not depend on the order in which a
  // rectangle keeps its corners.
  auto edge = [id](const CRect& r) {
    switch (id) {
      case 36003: return std::min(r.left, r.right);
      case 36004: return std::max(r.left, r.right);
      case 36005: return std::max(r.top, r.bottom);
      default: return std::min(r.top, r.bottom);
    }
  };
  int target = edge(boxes[0]->m_position);
  for (const CPathRect* box : boxes) {
    const int e = edge(box->m_position);
    // Left and Bottom align to the smallest edge, Right and Top to the largest. Left edges 100,
    // 140 and 90 give 90, so the boxes move by -10, -50 and 0 and keep their sizes.
    target = id == 36003 || id == 36002 ? std::min(target, e) : std::max(target, e);
  }
  for (CPathRect* box : boxes) {
    const int d = target - edge(box->m_position);
    if (id == 36003 || id == 36004)
      OffsetBox(this, box, d, 0);
    else
      OffsetBox(this, box, 0, d);
  }
  doc_->SetModifiedFlag(true);
  OnUpdate(0, nullptr);
}

void CPathView::EvenSpace(int id) {
  const std::vector<CPathRect*> boxes = SelectedBoxes(this);
  const bool horizontal = id == 36072;
  std::vector<int> values;
  for (const CPathRect* box : boxes) values.push_back(horizontal ? box->m_position.left : box->m_position.bottom);
  const int count = static_cast<int>(values.size());
  // With fewer than three boxes there is none between the outer two to move.
  if (count < 3) return;
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // The outermost boxes stay and the step is a whole number, so a remainder falls into the last
  // gap: four boxes from 0 to 100 have step 33 and end at 0, 33, 66 and 100.
  const int lo = sorted.front(), step = (sorted.back() - lo) / (count - 1);
  for (int k = 0; k < count; ++k) {
    for (int i = 1; i <= count - 2; ++i) {
      // The rank of a box is found by its position before the command. values is not updated by
      // the moves, so boxes moved earlier do not disturb the search.
      if (values[static_cast<size_t>(k)] != sorted[static_cast<size_t>(i)]) continue;
      const int d = lo + i * step - values[static_cast<size_t>(k)];
      OffsetBox(this, boxes[static_cast<size_t>(k)], horizontal ? d : 0, horizontal ? 0 : d);
      break;
    }
  }
  doc_->SetModifiedFlag(true);
  OnUpdate(0, nullptr);
}

void CPathView::Size(int id) {
  const std::vector<CPathRect*> boxes = SelectedBoxes(this);
  if (boxes.empty()) return;
  // The commands from 36069 up shrink to the smallest box and those below enlarge to the biggest;
  // both groups have a command for width, for height and for both.
  const bool smallest = id >= 36069, widths = id == 36071 || id == 36069 || id == 36068 || id == 36066,
             heights = id == 36070 || id == 36069 || id == 36067 || id == 36066;
  int minW = INT_MAX, maxW = 0, minH = INT_MAX, maxH = 0;
  for (const CPathRect* box : boxes) {
    // Sizes are compared without sign, since with top above bottom a height can be negative.
    const int w = std::abs(box->m_position.Width()), h = std::abs(box->m_position.Height());
    minW = std::min(minW, w);
    maxW = std::max(maxW, w);
    minH = std::min(minH, h);
    maxH = std::max(maxH, h);
  }
  auto sign = [](int v) { return v < 0 ? -1 : 1; };
  for (CPathRect* box : boxes) {
    const int w = box->m_position.Width(), h = box->m_position.Height();
    int dw = 0, dh = 0;
    if (widths) {
      const int target = smallest ? minW : maxW;
      // The sign of the size is kept, so a box is not turned over. For a height of -40 and a
      // biggest of 60 the change is -60 + 40 = -20.
      if (smallest ? std::abs(w) > target : std::abs(w) < target) dw = sign(w) * target - w;
    }
    if (heights) {
      const int target = smallest ? minH : maxH;
      if (smallest ? std::abs(h) > target : std::abs(h) < target) dh = sign(h) * target - h;
    }
    if (dw == 0 && dh == 0) continue;
    InvalObj(box);
    CRect r = box->m_position;
    // Left and top stay in place; the box grows or shrinks at its right and bottom sides.
    r.right += dw;
    r.bottom += dh;
    box->MoveTo(r);
    box->FollowVariable(dw, dh, 5, -1);
    InvalObj(box);
  }
  doc_->SetModifiedFlag(true);
  OnUpdate(0, nullptr);
}

void CPathView::OnOptions() {
  if (doc_->m_pOption == nullptr) return;
  CPathOptionsDlg dialog(this, *doc_->m_pOption, 0);
  // The dialog's choices are in its own m_option, so Cancel leaves the document's options as they
  // were.
  if (RunPathDialog(dialog) == IDOK) {
    *doc_->m_pOption = dialog.m_option;
    ApplyOptionsToObjects(*doc_->m_pOption);
    doc_->SetModifiedFlag(true);
    doc_->UpdateViews();
  }
  OnUpdate(0, nullptr);
}

void CPathView::ApplyOptionsToObjects(const korapp::CPathOption& option) {
  for (CPathObj* o : doc_->m_objects) {
    // Each object is styled again with its own style kind, so a fixed path stays marked as fixed
    // while it takes the new settings.
    o->SetStyle(&option, o->GetStyleKind());
    InvalObj(o);
  }
}

// ---------------------------------------------------------------- model parts and estimates

void CPathView::SetModelView(int id) {
  // Read before OnModelPart, which may change g_modelPart; the tests below compare the part left
  // with the part entered.
  const int old = g_modelPart;
  const int switched = doc_->OnModelPart(id);
  CKorstruct* model = doc_->model();
  const bool enteredStructural = switched && id == 9059 && old == 3;
  // The latent boxes are flipped left to right on entering the structural part (9059, part 3) and
  // again on leaving it. A second flip about the same middle brings them back.
  if (!enteredStructural && ((switched && id == 9059 && old != 3) || (id != 9059 && old == 3))) {
    // Flip works on the selection, so the wanted boxes are selected first, and the user's own
    // selection is lost.
    auto flipAll = [this](bool (CPathRect::*is)() const) {
      Select(nullptr, false);
      for (CPathObj* o : doc_->m_objects)
        if (o->IsVariable() && (static_cast<CPathRect*>(o)->*is)()) Select(o, true);
      Flip(36086);
    };
    if (model && model->m_nModelType != 3) flipAll(&CPathRect::IsKsi);
    flipAll(&CPathRect::IsEta);
    Select(nullptr, false);
  }
  // The paths are styled anew when the mean model (9061, part 5) is entered or left.
  if (!enteredStructural && ((id == 9061 && old != 5) || (id != 9061 && old == 5))) doc_->ApplyStylesToPaths();
  OnUpdate(0, nullptr);
  FillModelCombo();
}

void CPathView::SetEstimateKind(int id) {
  m_bConceptual = id == 9064;
  if (doc_->OnEstimateKind(id)) OnUpdate(0, nullptr);
  ResetEstimateCombo();
}

// ---------------------------------------------------------------- setup, syntax and runs

int CPathView::RunSetupDialog(int first) {
  // The pages are made on first use and kept for later calls.
  if (!m_pPages) m_pPages = std::make_unique<CSetupPages>(this);
  CKorstruct* model = doc_->model();
  // Each step is a page, the page after it and the page before it, with 0 for none. Labels (136)
  // thus lead on to the data page 142 and back to the group names 137.
  static const std::vector<CSetupPages::Step> kSteps = {{141, 137, 0}, {137, 136, 141}, {136, 142, 137},
                                                         {142, 0, 136},  {9008, 9007, 0}, {9007, 9006, 0},
                                                         {9006, 0, 0},   {9005, 0, 0}};
  const auto [last, r] = m_pPages->Walk(first, kSteps, model, doc_->GetPathName(), 2);
  const bool named = m_pPages->TakeNamesEdited();
  if (named) {
    doc_->SetModifiedFlag(true);
    // names given or read (with the data file they came from) are an edit of the model
    if (model != nullptr) model->SetChangeFlags2(2, 2, 2);
  }
  if (r == IDOK && model != nullptr) {
    // The rest needs a model that has a type and whose third rebuild flag was set.
    const bool changed = model->m_nModelType > 0 && model->m_bRebuild[2] != 0;
    if (last == 137 && changed) {
      FillGroupCombo();
      FillModelCombo();
      ResetEstimateCombo();
    } else if (last == 136) {
      doc_->SetModifiedFlag(true);
      if (changed) {
        model->PatchDSF(SystemFileName(doc_->LocalPath(), ".DSF").c_str());
        FillVariableBar();
      }
    } else if (last == 142) {
      // Changed data with at least one group on an external file makes the next Run build the
      // syntax anew.
      if (m_pPages->DataChanged(*model, 2) &&
          std::any_of(model->m_groups.begin(), model->m_groups.end(), [](const GROUPSTRUCT& g) { return g.bFromFile; })) {
        doc_->m_bRebuildSyntax = true;
        doc_->SetModifiedFlag(true);
      }
    }
  }
  if (named || last == 136) FillVariableBar();  // the names as the pages left them
  OnUpdate(0, nullptr);
  return r;
}

void CPathView::BuildSyntax(int id) {
  CKorstruct* model = doc_->model();
  if (model == nullptr) return;
  const QString path = doc_->GetPathName();
  doc_->m_bQuietSave = true;
  const bool saved = doc_->OnSaveDocument(path);
  // Cleared straight after the call, so the quiet mode covers this save and no later one.
  doc_->m_bQuietSave = false;
  if (!saved && doc_->m_bReplacesFile) return;  // the user keeps the earlier file
  doc_->SetModifiedFlag(true);
  // Off while the syntax is built and on again at the end. The early return stands above this
  // line, so it cannot leave the switch off.
  model->m_bConsultSystemFiles = 0;
  const std::string target = korutils::ReplaceExt(Local(path), id == 9052 ? ".KPJ" : ".YPJ");
  const int ok = id == 9052 ? model->BuildKorvelSyntax(target.c_str(), 2) : model->BuildTalmoreSyntax(target.c_str(), 2);
  if (ok && App()) App()->OpenDocumentFile(QString::fromStdString(target));
  model->m_bConsultSystemFiles = 1;
}

// Chooses the engine's input by what has changed. A new diagram gets its syntax built and is not
// run; a needed syntax goes through a temporary .~SX file; a positive rebuild level writes the
// .MSF file; with nothing pending it returns.
void CPathView::Run() {
  CKorstruct* model = doc_->model();
  if (model == nullptr) return;
  if (doc_->m_bNewDiagram) {
    BuildSyntax(9051);
    return;
  }
  // Kept in a variable because SetChangeFlags below may reset it, while the fit statistics at the
  // end depend on its value before the run.
  const int level = model->m_bRebuild[2];
  const bool syntax = doc_->m_bRebuildSyntax;
  if (!syntax && level == 0) return;
  // the run's files are named as the model's are, whatever the case of the diagram's name
  std::string path = SystemFileName(doc_->LocalPath(), ".MSF");
  if (syntax) {
    path = korutils::ReplaceExt(path, ".~SX");
    if (!model->BuildKorvelSyntax(path.c_str(), 2)) return;
  } else if (level > 0) {
    if (!model->WriteMSF(path.c_str(), 1)) return;
  }
  doc_->RememberVariableNames();
  const short r = static_cast<short>(model->RunEngine(path.c_str(), 2));
  if (korapp::CMainFrame* f = Frame()) {
    // The estimate kind and model part chosen in the type bar are applied again to the new
    // results. The part is found by its text, as its row depends on the model type.
    const int s = f->GetTypeBarEst()->currentIndex();
    if (s >= 0 && s <= 5) SetEstimateKind(9062 + s);
    const QString part = f->GetTypeBarModel()->currentText();
    for (int k = 0; k < 6; ++k)
      if (part == kModelPartNames[k]) SetModelView(9056 + k);
  }
  // The temporary syntax file goes whatever the run returned; the .MSF file stays.
  if (syntax) std::remove(path.c_str());
  // The pending changes are cleared only for a result above 1. After a lower one they remain, and
  // Run can be tried again.
  if (r > 1) {
    model->SetChangeFlags(-1, -1, 0);
    doc_->m_bRebuildSyntax = false;
  }
  if (level >= 1) doc_->ShowFitStatistics(this);
}

// ---------------------------------------------------------------- bars

void CPathView::FillVariableBar(CPathObj* obj) {
  // Without an object both grids and the headings are filled anew; with a variable just its row is
  // renewed.
  CKorstruct* model = doc_->model();
  korapp::CMainFrame* f = Frame();
  if (model == nullptr || f == nullptr || f->GetVarBar() == nullptr) return;
  korutils::CDataTbl* grids[2] = {&f->GetVarBar()->observed(), &f->GetVarBar()->latent()};
  const korapp::CPathOption* o = doc_->m_pOption;
  auto row = [&](int latent, int i, bool append) {
    korutils::CDataTbl& g = *grids[latent];
    const VARSTRUCT& v = latent ? model->m_latent[static_cast<size_t>(i)] : model->m_observed[static_cast<size_t>(i)];
    QString name = Fixed(v.szName, 8);
    // A new row is added under the assumption that its number will be i, which holds because the
    // full refill empties the grid and goes up from 0.
    if (append)
      g.GetTableRef().Send(1254, 0, reinterpret_cast<qintptr>(&name));
    else {
      g.GetLineRef(i).Select();
      g.GetLineRef(i).Send(1067, 0, reinterpret_cast<qintptr>(&name));
    }
    // Two sets of four colours: 0 to 3 for an order number of 0 or more, 4 to 7 for a negative
    // one.
    const int set = v.nOrder >= 0 ? 0 : 4;
    for (int k = 0; k < 4; ++k) g.GetCell(0, i).SetFormatWord(k, static_cast<std::int32_t>(o ? o->varbarColours[set + k] : 0));
    // The check marks Y and Eta variables: an order of 1000002 or -2 gives 1, an order of 2 or -1
    // gives 0. OnGridEdit reads the same column back as the kind.
    QString check = v.nOrder >= 1000000 || v.nOrder == -2 ? "1" : "0";
    g.GetCell(1, i).Select();
    g.GetCell(1, i).Send(1078, 0, reinterpret_cast<qintptr>(&check));
  };
  // the model's variables, not the unused entries after them
  auto count = [model](int latent) {
    return latent ? std::min(model->m_nLatent, model->m_latent.GetSize())
                  : std::min(model->m_nObserved, model->m_observed.GetSize());
  };
  if (obj == nullptr) {
    // the headings name the kinds of variable the model has: a confirmatory factor model of
    // Ksi alone lists X and Ksi
    auto heading = [](int first, int second, const char* a, const char* b) {
      if (first > 0 && second > 0) return QString("%1, %2").arg(a, b);
      return QString(second > 0 ? b : a);
    };
    f->GetVarBar()->SetHeadings(heading(model->m_nNY, model->m_nNX, "Y", "X"),
                                heading(model->m_nNE, model->m_nNK, "Eta", "Ksi"));
    for (int latent = 0; latent < 2; ++latent) {
      grids[latent]->GetTableRef().Send(1025, 0, 0);
      for (int i = 0; i < count(latent); ++i) row(latent, i, true);
    }
  } else if (obj->IsVariable()) {
    const int i = static_cast<CPathRect*>(obj)->m_nIndex, latent = obj->IsLatent() ? 1 : 0;
    if (i >= 0 && i < count(latent)) row(latent, i, false);
  }
  f->GetVarBar()->FitToNames();  // the names whole
}

void CPathView::FillGroupCombo() {
  korapp::CMainFrame* f = Frame();
  CKorstruct* model = doc_->model();
  if (f == nullptr || model == nullptr) return;
  QComboBox* box = f->GetTypeBarGroup();
  // Holds back the combo's signals until the function returns, so refilling it is not taken for a
  // choice by the user.
  const QSignalBlocker block(box);
  box->clear();
  const int n = model->m_groups.GetSize();
  // With fewer than two groups there is nothing to choose, so the box is disabled and shows the
  // model's title.
  box->setEnabled(n >= 2);
  if (n >= 2)
    for (const GROUPSTRUCT& g : model->m_groups) box->addItem(Fixed(g.szName, 79));
  else
    box->addItem(Fixed(model->m_szTitle, sizeof model->m_szTitle));
  box->setCurrentIndex(m_nGroup);
  int checked = -1;
  bool enabled = false;
  const std::vector<std::string> items = GroupMenuItems(&checked, &enabled);
  f->RebuildGroupsMenu(items, checked, enabled);
}

void CPathView::FillModelCombo() {
  korapp::CMainFrame* f = Frame();
  CKorstruct* model = doc_->model();
  if (f == nullptr || model == nullptr) return;
  QComboBox* box = f->GetTypeBarModel();
  const QSignalBlocker block(box);
  box->clear();
  const int T = model->m_nModelType;
  if (T == 0) return;
  // The parts each model type offers, as positions in kModelPartNames. The lists in OnTypeBar must
  // keep the same order, since it gets just the row number.
  static const std::vector<int> kParts[7] = {{}, {1}, {3}, {0, 2, 3}, {0, 2}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}};
  if (T < 1 || T > 6) return;
  for (int part : kParts[T]) box->addItem(kModelPartNames[part]);
  if (model->m_bMeans) box->addItem(kModelPartNames[5]);
  const int P = g_modelPart;
  // Finds the row of the current part. For type 5, whose parts are 0, 2, 3 and 4, part 3 is row 2;
  // a part the type does not have selects row 0. The mean model is the last row.
  int entry = 0;
  if (P == 5 && model->m_bMeans)
    entry = box->count() - 1;
  else if (T == 3)
    entry = P == 0 ? 0 : P == 2 ? 1 : 2;
  else if (T == 4)
    entry = P == 2 ? 1 : 0;
  else if (T == 5)
    entry = P >= 2 && P <= 4 ? P - 1 : 0;
  else if (T == 6)
    entry = P;
  box->setCurrentIndex(entry);
  // Types 1 and 2 have a single part, so there is a choice only if the mean model is added.
  box->setEnabled(T >= 3 || model->m_bMeans);
}

void CPathView::ResetEstimateCombo() {
  CKorstruct* model = doc_->model();
  if (model == nullptr || model->m_nModelType != 0) return;
  g_estimateKind = 0;
  if (korapp::CMainFrame* f = Frame()) {
    // Without this, setting the row could come back through OnTypeBar to SetEstimateKind, which
    // calls this function.
    const QSignalBlocker block(f->GetTypeBarEst());
    f->GetTypeBarEst()->setCurrentIndex(0);
    f->GetTypeBarEst()->setEnabled(true);
  }
}

void CPathView::OnTypeBar(int id, int s) {
  // A combo that was emptied reports -1, which is no choice.
  if (s < 0) return;
  if (id == 9068) {
    m_nGroup = s;
    OnUpdate(0, nullptr);
  } else if (id == 9069) {
    CKorstruct* model = doc_->model();
    if (model == nullptr) return;
    // Commands by model type and row: 9056 plus the part from kParts in FillModelCombo, with the
    // mean model 9061 at the end. Row 1 of type 4 is 9058, the Y-model.
    static const std::vector<int> kMap[7] = {{},
                                             {9057, 9061},
                                             {9059, 9061},
                                             {9056, 9058, 9059, 9061},
                                             {9056, 9058, 9061},
                                             {9056, 9058, 9059, 9060, 9061},
                                             {9056, 9057, 9058, 9059, 9060, 9061}};
    const int T = model->m_nModelType;
    if (T >= 1 && T <= 6 && s < static_cast<int>(kMap[T].size())) SetModelView(kMap[T][static_cast<size_t>(s)]);
  } else if (id == 9070 && s <= 5) {
    // Rows 0 to 5 of the estimate combo stand for the commands 9062 to 9067.
    SetEstimateKind(9062 + s);
  }
}

// Passes an edit in the variables bar to the document: column 0 is the name, column 1 the kind. A
// kind text that is no number converts to 0 and so means X or Ksi.
void CPathView::OnGridEdit(int grid, int row, int column) {
  korapp::CMainFrame* f = Frame();
  if (f == nullptr || (grid != 9038 && grid != 9039)) return;
  korutils::CDataTbl& g = grid == 9038 ? f->GetVarBar()->observed() : f->GetVarBar()->latent();
  QString text;
  g.GetCell(static_cast<unsigned>(column), row).Select();
  g.GetCell(static_cast<unsigned>(column), row).Send(1077, 0, reinterpret_cast<qintptr>(&text));
  const int latent = grid == 9039 ? 1 : 0;
  if (column == 0)
    doc_->SetVarNames(row, text.toLatin1().constData(), nullptr, latent);
  else if (column == 1)
    doc_->ChangeVarKind(row, text.trimmed().toDouble() != 0 ? 1 : 0, latent);
}

// Lists at most the first ten groups as numbered entries, such as &1 and the name. With fewer than
// two groups the list is empty and the menu disabled; checked stays -1 when the current group is
// beyond the tenth.
std::vector<std::string> CPathView::GroupMenuItems(int* checked, bool* enabled) const {
  std::vector<std::string> items;
  CKorstruct* model = doc_->model();
  const int n = model ? model->m_groups.GetSize() : 0;
  *enabled = n >= 2;
  *checked = -1;
  if (n < 2) return items;
  for (int i = 0; i < std::min(n, 10); ++i) {
    char text[100];
    std::snprintf(text, sizeof text, "&%i %s", i + 1,
                  Fixed(model->m_groups[static_cast<size_t>(i)].szName, 79).toLatin1().constData());
    items.push_back(text);
  }
  if (m_nGroup >= 0 && m_nGroup < std::min(n, 10)) *checked = m_nGroup;
  return items;
}

void CPathView::OnGroupMenu(int id) {
  // The menu commands run from 32773 in the order of the groups, so 32775 is group 2 counted from
  // 0.
  m_nGroup = id - 32773;
  OnUpdate(0, nullptr);
  FillGroupCombo();
}

bool CPathView::OnDragStart(int grid, int row) {
  if (grid != 9038 && grid != 9039) return false;
  m_nDragGrid = grid;
  m_nDragVar = row;
  return true;
}

// 1 allows the drop, 0 refuses it: a variable that is already in the diagram cannot be placed
// again.
int CPathView::OnDragQuery(unsigned, QPoint) {
  CKorstruct* model = doc_->model();
  return model && !model->IsVarInModel(m_nDragVar, m_nDragGrid == 9039 ? 1 : 0) ? 1 : 0;
}

// Places the dragged variable by acting as a mouse click with the matching shape tool. m_nDropVar
// tells the click which variable it is for, so it is set beforehand.
int CPathView::OnDrop(unsigned flags, QPoint p) {
  CKorstruct* model = doc_->model();
  if (model == nullptr) return 0;
  if (model->IsVarInModel(m_nDragVar, m_nDragGrid == 9039 ? 1 : 0)) return 1;
  g_nCurShape = m_nDragGrid == 9039 ? kLatent : kObserved;
  m_nDropVar = m_nDragVar;
  // With this switch on, the shape and variable are set but no click is made.
  if (doc_->m_pOption && doc_->m_pOption->drawSwitches[0]) return 1;
  // The added 1 is the left-button flag, as in a real button press; the release goes without it.
  OnLButtonDown(flags | 1, p);
  OnLButtonUp(flags, p);
  return 1;
}

// The whole text must match, including the number and the & in front of it; -1 when no entry does.
int FindMenuItemByText(const std::vector<std::string>& items, const std::string& text) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------- object properties

void CPathObj::EditProperties(CPathView* view) {
  // The dialog gets the object's pen, brush, font and text colour and hands back its own. They are
  // taken over on OK alone, for this one object; the view and the document may be null.
  CObjOptionsDlg dialog(view, m_logpen, m_logbrush, m_logfont, m_crText);
  if (RunPathDialog(dialog) != IDOK) return;
  m_logpen = dialog.m_pen;
  m_logbrush = dialog.m_brush;
  m_logfont = dialog.m_font;
  m_crText = dialog.m_crText;
  if (view) view->InvalObj(this);
  if (m_pDocument) m_pDocument->SetModifiedFlag(true);
}

}  // namespace korpath
