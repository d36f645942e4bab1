// The path-diagram document: the .PTH file, visibility, the fit caption, the model-part and
// estimate-kind commands, opening, saving and closing.
#include "korpath/path_doc.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "korapp/launcher.h"
#include "korapp/services.h"
#include "korpath/services.h"
#include "shared/filenames.h"
#include "korutils/byte_stream.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"
#include "project_common.h"

namespace korpath {

// Holds a diagram as a list of owned CPathObj pointers beside a CKorstruct model that several open
// documents can share, and keeps the two in step with the disk. Opening either loads the stored
// objects or has BuildDiagram lay them out from the model, as the model's rebuild flag and the
// result of OpenSystemFiles decide; saving writes the system files first and the diagram after
// them. The fit caption, the view's selection and its marks point into the object list, so
// whatever removes an object must clear them too. The run functions at the end reach a document
// through the application and hand it the names, or the mark of a stopped run.
int g_modelPart = 0;
// Both globals belong to the process, not to a document, so a choice made in one diagram holds for
// the next one drawn. Commands 9056 to 9061 give model parts 0 to 5, and commands 9062 to 9067
// give estimate kinds 0 to 5.
int g_estimateKind = 0;

namespace {

// The map is built once, on the first call, and its literals live as long as the program, so
// callers may keep the pointer. An unknown id gives an empty text, not null, which PathMessage can
// convert without a check.
const char* PathString(int id) {
  static const std::map<int, const char*> kStrings = {
      {224, "The path cannot be deleted alone"},
      {227, "Path already exists"},
      {230, "Path from Eta-variable to Ksi-variable is not allowed"},
      {233, "Path from Eta-variable to X-variable is not allowed"},
      {236,
       "Path from Ksi-variable to Ksi-variable is not allowed.\nTo draw it, make its target dependent first: "
       "click the target with the right button and choose Eta (an observed target: Y)."},
      {239, "Path from Ksi-variable to Y-variable is not allowed"},
      {249, "Path cannot be drawn from a variable to itself"},
      {251, "Path must start and end with a variable;\nError covariance must start and end with an error"},
      {253,
       "Path from X-variable to Eta-variable is not allowed under this model.(Hint: this can only happen in "
       "model-3c)"},
      {254, "Path from X-variable to Ksi-variable is not allowed"},
      {255, "Path from X-variable to X-variable is not allowed"},
      {256,
       "Path from X-variable to Y-variable is not allowed under this model.(Hint: this can only happen in "
       "model-2)"},
      {257, "Path from Y-variable to Eta-variable is not allowed"},
      {258, "Path from Y-variable to X-variable is not allowed"},
      {259,
       "Path from Y-variable to Y-variable is not allowed under this model.(Hint: this can only happen in "
       "model-2)"},
      {260, "This path might not be identified if set free. Do you want to continue?"},
      {262, "The model becomes invalid, you need to redraw all the paths. Do you want to continue?"},
      {287, "Error covariance of X And Y can only be draw between X and Y variables"},
      {290, "Curved error covariance can only be drawn between same type of variables"},
      {300,
       "With deletion of variable, the model will be reinitialized.\n In case that the model becomes invalid, all "
       "paths will be lost.\n Do you want to continue?"},
  };
  const auto it = kStrings.find(id);
  return it == kStrings.end() ? "" : it->second;
}

// A folder of that name counts as absent, and so does a path that cannot be examined: the
// error_code overload reports failure as false instead of throwing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The diagram file of a run while CPathRunApply::OpenRunDiagram opens it.
std::string g_runDiagram;

}  // namespace

// Without an application object the document falls back on its own options, so m_pOption is set
// either way. The page size comes last because UpdatePageSize passes it on to a view.
CPathDoc::CPathDoc() {
  korapp::CKorAppUtil* app = App();
  m_pOption = app ? app->GetPathOption() : &ownOption_;
  view_ = new CPathView(this);
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->AddView(view_, "Untitled");
  UpdatePageSize();
}

// Makes a document with no view, for work on a file alone. Members that need a view have to test
// for one; RemoveObject, for example, returns 0 and removes nothing.
CPathDoc::CPathDoc(FileOnly) {
  korapp::CKorAppUtil* app = App();
  m_pOption = app ? app->GetPathOption() : &ownOption_;
}

// Loads the diagram, puts the mark in its fit caption and writes it back. An unreadable, empty,
// malformed or objectless file gives false and stays untouched. The objects are required because a
// new caption is placed relative to their extent. The temporary document gets no path name, so its
// destructor stops before it handles any system-file copies.
bool CPathDoc::MarkFile(const std::string& path, const std::string& mark) {
  std::vector<unsigned char> bytes;
  try {
    bytes = korutils::readFileBytes(path);
  } catch (const korutils::ByteStreamError&) {
    return false;
  }
  CPathDoc doc{FileOnly{}};
  if (bytes.empty() || !doc.Load(bytes) || doc.m_objects.empty()) return false;
  doc.AdoptFitCaption();
  doc.SetFitCaptionText(mark);
  return doc.SaveFile(QString::fromStdString(path));
}

CPathDoc::~CPathDoc() {
  // The objects go before the view does, since DeleteContents also empties the view's selection
  // and marks.
  DeleteContents();
  if (view_) {
    // Inside an MDI area the view is a child of its subwindow, and deleting the subwindow deletes
    // the view with it. Deleting the view alone would leave an empty frame.
    if (QWidget* sub = view_->parentWidget(); sub && sub->inherits("QMdiSubWindow"))
      delete sub;
    else
      delete view_.data();
  }
  const QString path = GetPathName();
  // The system-file copies are handled only for a named diagram whose path ScanOpenDoc does not
  // report as open; another document on that path may still depend on them.
  if (path.isEmpty() || (App() && App()->ScanOpenDoc(path, 2))) return;
  // This document's share of the model is given up before the files below are restored or removed.
  m_pModel.reset();
  const std::string p = LocalPath();
  static const char* const kPairs[3][2] = {{".~MF", ".MSF"}, {".~DF", ".DSF"}, {".~JF", ".PJF"}};
  for (const auto& pair : kPairs) {
    // the copies are named as the model's files are, whatever the case of the diagram's name
    const std::string file = SystemFileName(p, pair[1]);
    const std::string backup = korutils::ReplaceExt(file, pair[0]);
    if (!Exists(backup) || !korapp::isSystemFileCopy(backup)) continue;  // a file of the user's stays
    // A modified flag here means the changes were not saved, so the copy goes back over the file:
    // for a diagram m.pth, m.~MF replaces m.MSF. After a successful save the flag is clear and the
    // copy is simply removed.
    if (IsModified()) {
      std::error_code ec;
      std::filesystem::copy_file(backup, file, std::filesystem::copy_options::overwrite_existing, ec);
    }
    std::remove(backup.c_str());
  }
  static const char* const kCopies[3][2] = {{".^MF", ".MSF"}, {".^DF", ".DSF"}, {".^JF", ".PJF"}};
  // This second set of copies is never restored, only removed, whether the diagram was modified or
  // not.
  for (const auto& pair : kCopies) korapp::removeSystemFileCopy(korutils::ReplaceExt(SystemFileName(p, pair[1]), pair[0]));
}

std::string CPathDoc::LocalPath() const { return GetPathName().toStdString(); }

// The list owns its objects through raw pointers. The caption pointer, the selection and the marks
// refer to the same objects without owning them, so they are reset here or they would dangle.
void CPathDoc::DeleteContents() {
  for (CPathObj* obj : m_objects) delete obj;
  m_objects.clear();
  m_pFitCaption = nullptr;
  if (view_) {
    view_->m_selection.clear();
    view_->m_marked.clear();
  }
}

// ---------------------------------------------------------------- the .PTH file

std::vector<unsigned char> CPathDoc::Store() {
  // The order is the file format: the object count, the objects from back to front as they are
  // drawn, then one byte for the rebuild-syntax flag. A change here needs the same change in
  // LoadPathObjects.
  CArchive ar;
  ar.WriteCount(static_cast<std::uint32_t>(m_objects.size()));
  for (CPathObj* obj : m_objects) ar.WriteObject(obj);
  ar.WriteByte(m_bRebuildSyntax ? 1 : 0);
  return ar.bytes();
}

bool CPathDoc::Load(const std::vector<unsigned char>& bytes) {
  // The bytes are read into a separate list, and the present objects are deleted only once that
  // has worked, so a malformed file leaves the diagram as it was.
  std::vector<CPathObj*> list;
  bool rebuild = false;
  if (!LoadPathObjects(bytes, this, list, rebuild)) return false;
  DeleteContents();
  m_objects = std::move(list);
  m_bRebuildSyntax = rebuild;
  return true;
}

bool CPathDoc::LoadFile(const QString& path) {
  std::vector<unsigned char> bytes;
  try {
    bytes = korutils::readFileBytes(path.toStdString());
  } catch (const korutils::ByteStreamError&) {
    korapp::AfxMessageBox("Unable to read " + path + ".", korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  if (!Load(bytes)) {
    korapp::AfxMessageBox("Unexpected file format.", korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  return true;
}

bool CPathDoc::SaveFile(const QString& path) {
  const std::string target = path.toStdString();
  // The bytes go to a neighbouring file first, for example a.pth.part, and a rename then puts it
  // in place of a.pth. A write that fails halfway therefore leaves the earlier diagram whole. The
  // modified flag is cleared only after the rename has succeeded.
  const std::string part = target + ".part";
  try {
    korutils::writeFileBytes(part, Store());
  } catch (const korutils::ByteStreamError&) {
    std::remove(part.c_str());
    korapp::AfxMessageBox("Unable to write " + path + ".", korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::remove(part.c_str());
    korapp::AfxMessageBox("Unable to write " + path + ".", korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

bool CPathDoc::SaveAs(const QString& path) {
  const QString old = GetPathName();
  // a name chosen in the chooser, which asked about replacing it
  if (QFileInfo(old).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) m_bReplacesFile = false;
  if (!old.isEmpty() && QFileInfo(old).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
    // The system files are copied to the new name before OnSaveDocument runs, because that
    // function refuses to save when SaveSystemFiles answers -1 for the new path. Files the old
    // name does not have are skipped.
    for (const char* ext : {".MSF", ".DSF", ".PJF"}) {
      const std::string from = korutils::ReplaceExt(Local(old), ext);
      if (!Exists(from)) continue;
      const std::string to = korutils::ReplaceExt(Local(path), ext);
      // As in SaveFile, the copy is made under a .part name, so an interrupted copy never stands
      // under the real name.
      const std::string part = to + ".part";
      std::error_code ec;
      std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec);
      if (!ec) std::filesystem::rename(part, to, ec);
      if (ec) {
        std::remove(part.c_str());
        korapp::AfxMessageBox("Unable to write " + QString::fromStdString(to) + ".", korapp::kButtonsOk,
                              korapp::kIconError);
        return false;
      }
    }
  }
  if (!OnSaveDocument(path)) return false;
  // The document takes the new name only after everything has been written; a failed save leaves
  // it under the old one.
  SetPathName(path);
  return true;
}

// ---------------------------------------------------------------- document operations

bool CPathDoc::OnNewDocument() {
  korapp::CDocTemplate* type = App() ? App()->FindDocTemplate("Path Diagram") : nullptr;
  QStringList filters;
  if (type) filters << type->docString(3);
  int row = 1;
  QString path = korapp::services().chooseFile(true, "Save As", filters, &row);
  // Cancelling returns before any member is changed.
  if (path.isEmpty()) return false;
  // The suffix is added before the test for an existing file below. A user who types "study" is
  // thus asked about "study.pth", the name that will really be written.
  if (QFileInfo(path).suffix().isEmpty()) path += ".pth";  // opened again as a diagram
  m_bNewDiagram = 1;
  m_pModel = std::make_shared<CKorstruct>();
  m_pModel->m_nObserved = 0;  // the diagram names only the variables the user gives it
  m_pModel->m_bDropConstraints = 1;
  m_pModel->m_bConsultSystemFiles = 0;
  // nothing is written until the user saves: a file of that name stays as it is until the new
  // diagram is saved over it
  m_bReplacesFile = QFileInfo::exists(path);
  m_pModel->m_bConsultSystemFiles = 1;
  SetPathName(path);
  if (App()) App()->AddToRecentFileList(path);
  // Nothing is on disk yet, so the new diagram counts as unsaved from the start.
  SetModifiedFlag(true);
  m_bRebuildSyntax = false;
  return true;
}

bool CPathDoc::OnOpenDocument(const QString& named) {
  // a name in other letters than the file's opens that file, under its own name
  const QString path = QString::fromStdString(engines::findExisting(Local(named)));
  // an open diagram that its file holds as it is
  const bool unchanged = !m_objects.empty() && !IsModified() && GetPathName() == path;
  korapp::CDocument* other = App() ? App()->ScanOpenDoc(path, 2) : nullptr;
  SetPathName(path);
  if (App()) App()->AddToRecentFileList(path);
  // A model shared with another open document comes first, so that both work on the same data.
  // Otherwise a model this document already has is kept, and a new one is made only when there is
  // none.
  if (std::shared_ptr<CKorstruct> shared = SharedModelOf(other))
    m_pModel = shared;
  else if (!m_pModel)
    m_pModel = std::make_shared<CKorstruct>();
  CKorstruct& model = *m_pModel;
  // From here on c says how much to redraw: 2 is a full layout, 1 keeps the boxes and redraws the
  // paths. The result s of OpenSystemFiles says where the objects come from: 1 builds from the
  // model, 0 or 2 reads the diagram file, and -1 rules out a forced layout. When system files are
  // not consulted, s stays 2 and c alone decides.
  int c = model.m_bRebuild[2];
  int s = 2;
  const bool consult = model.m_bConsultSystemFiles != 0;
  if (consult) {
    s = model.OpenSystemFiles(nullptr, Local(path).c_str(), 2, other != nullptr ? 1 : 0);
    // Read again because opening the system files can change the model's flags.
    c = model.m_bRebuild[2];
  }
  // the diagram of a run, and an empty file that an earlier run left, are laid out from the
  // model; the earlier file stays until the new diagram is written
  std::error_code ec;
  // The test for ec matters: a missing file makes file_size report an error, and it must not pass
  // for an empty one.
  const bool emptyFile = std::filesystem::file_size(Local(path), ec) == 0 && !ec;
  const bool ofRun = !g_runDiagram.empty() && g_runDiagram == Local(path);
  if ((ofRun || (emptyFile && m_objects.empty())) && s != -1 && model.m_nModelType > 0) {
    DeleteContents();
    c = 2;
    // The build test below looks at s when system files are consulted and at c when they are not,
    // so s is forced to 1 only in the first case. Setting c to 2 is enough for the other.
    s = consult ? 1 : s;
    model.SetChangeFlags(-1, -1, 2);
  }
  // For example, consulted files with s = 0 load the stored diagram even when c is 2, while a
  // model that does not consult them is rebuilt as soon as c reaches 1.
  const bool build = (consult && s == 1) || (!consult && c >= 1);
  if (build && c == 2 && m_objects.empty() && !emptyFile && model.m_nModelType > 0) {
    // a model laid out afresh: the boxes of the diagram's file stay where the user put them
    // while they are the model's variables, and only the paths are drawn from the model
    std::vector<unsigned char> bytes;
    try {
      bytes = korutils::readFileBytes(Local(path));
    } catch (const korutils::ByteStreamError&) {
      bytes.clear();
    }
    if (!bytes.empty() && Load(bytes) && BoxesMatchModel()) {
      // Lowering c to 1 makes the BuildDiagram call below keep the loaded boxes. If the file
      // cannot be read or its boxes do not fit the model, the objects are dropped and c stays 2
      // for a full layout.
      c = 1;
      RefreshOrders();
    } else {
      DeleteContents();
    }
  }
  bool asOnDisk = false;  // the objects are the file's: nothing to save
  if (build) {
    // Redrawing only the paths needs boxes to attach them to, so they are loaded from the file
    // when the document holds none.
    if (c == 1 && m_objects.empty() && !LoadFile(path)) return false;
    BuildDiagram(c == 2, 0, 0);
    model.SetChangeFlags(-1, -1, 0);
    SetModifiedFlag(true);
    // only the diagram of a run is written at once; any other stays as its file holds it
    // until the user saves
    if (ofRun || emptyFile) asOnDisk = SaveRunDiagram(path);
  } else if (!m_objects.empty()) {
    if (s == 0)
      while (!m_objects.empty()) {
        // RemoveObject returns 0 only when there is no view, and then takes nothing off the list.
        // DeleteContents empties it in that case, which ends the loop.
        if (RemoveObject(m_objects.front(), false) == 0) DeleteContents();
      }
    else
      asOnDisk = unchanged;
  } else if (s == 0 || s == 2) {
    if (!LoadFile(path)) return false;
    asOnDisk = true;
  }
  // The model part must be settled before SetVisibility, which chooses the visible matrices by
  // model type and part.
  SetDefaultModelPart();
  MarkModelChanged(2);
  // MarkModelChanged has just set the modified flag, so it can be cleared only after that call,
  // and only when the objects are the same as those in the file.
  if (asOnDisk) SetModifiedFlag(false);
  SetVisibility();
  m_bNewDiagram = 0;
  model.m_bDropConstraints = 0;
  if (CPathView* v = GetFirstView()) {
    v->FillVariableBar();
    v->OnUpdate(0, nullptr);
  }
  korutils::SetCurDir(Local(path));
  return true;
}

bool CPathDoc::OnSaveDocument(const QString& path) {
  // nothing of an existing file of the new diagram's name, nor of its system files, is
  // written before the user's yes
  if (m_bReplacesFile &&
      korapp::AfxMessageBox(QString("%1 already exists.\nDo you want to replace it with the new diagram?").arg(path),
                            korapp::kButtonsYesNo, korapp::kIconQuestion) != korapp::kIdYes)
    return false;
  korapp::CDocument* other = App() ? App()->ScanOpenDoc(path, 2) : nullptr;
  if (m_pModel && m_pModel->m_bConsultSystemFiles) {
    const int r = m_pModel->SaveSystemFiles(nullptr, Local(path).c_str(), 2, other != nullptr ? 1 : 0);
    // A quiet save carries on after -1 and still writes the diagram; otherwise the user is told
    // and nothing is written.
    if (r == -1 && !m_bQuietSave) {
      korapp::AfxMessageBox(
          "System files not found.  Path diagram cannot be saved\n\nTo save the path diagram, use:\n    Setup, "
          "Build KORVEL Syntax or Build TALMORE Syntax\nand then Run (F5)",
          "Cannot Save File", korapp::kButtonsOk, korapp::kIconWarning);
      return false;
    }
  }
  korutils::SetCurDir(Local(path));
  if (!SaveFile(path)) return false;
  // Cleared only after a successful write, so a save that failed asks about replacing the file
  // again next time.
  m_bReplacesFile = false;
  return true;
}

void CPathDoc::Draw(CPathSurface& dc, CPathView* view) {
  for (CPathObj* obj : m_objects) obj->Draw(dc, view);
  // Trackers belong to the active window, not to the drawing, so they are left out of printing and
  // exporting. They are drawn in a second pass so that they lie above all objects; an object both
  // selected and marked gets the selection's tracker.
  if (view == nullptr || !view->m_bActive || dc.IsPrinting() || view->m_bExporting) return;
  for (CPathObj* obj : m_objects) {
    if (view->IsSelected(obj))
      obj->DrawTracker(dc, 1);
    else if (view->IsMarked(obj))
      obj->DrawTracker(dc, 2);
  }
}

// Returns 0 only when there is no view. The model is updated first, while the object can still be
// asked what it is. After that the pointer is searched for in the list before it is used again,
// and every other reference to it is cleared before the delete.
int CPathDoc::RemoveObject(CPathObj* obj, bool bUpdateModel) {
  CPathView* view = GetFirstView();
  if (view == nullptr) return 0;
  if (bUpdateModel) {
    RemoveFromModel(obj);
    OnObjectChanged(obj);
    if (obj->IsVariable()) view->FillVariableBar();
  }
  const auto it = std::find(m_objects.begin(), m_objects.end(), obj);
  if (it == m_objects.end()) return 1;  // taken out already (with its variable)
  m_objects.erase(it);
  std::erase(view->m_selection, obj);
  std::erase(view->m_marked, obj);
  if (obj == m_pFitCaption) m_pFitCaption = nullptr;
  if (obj->IsErrorArrow()) {
    CPathRect* v = obj->GetEndObject();
    // The variable keeps a pointer back to its error arrow. It is cleared only if it still names
    // this arrow, so a newer one is not lost.
    if (v != nullptr && v->m_pError == obj) v->m_pError = nullptr;
  }
  delete obj;
  return 1;
}

// Later objects are drawn over earlier ones, so the search runs backwards and meets the topmost
// first. Filter -1 accepts any object, 0 only variables and 1 only error arrows; a visible object
// that the filter rejects lets the search go on below it.
CPathObj* CPathDoc::ObjectAt(CPoint p, int filter) {
  const CRect probe(p.x, p.y, p.x + 1, p.y + 1);
  for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
    CPathObj* obj = *it;
    if (!obj->Intersects(probe)) continue;
    if (!IsMatrixVisible(obj->GetMatrix(false)) && !(g_modelPart == 5 && obj->IsErrorArrow())) return nullptr;
    if (filter == -1 || (filter == 0 && obj->IsVariable()) || (filter == 1 && obj->IsErrorArrow())) return obj;
  }
  return nullptr;
}

CRect CPathDoc::GetExtent() const {
  // The y axis points up, so top is the largest value and bottom the smallest. The start is turned
  // inside out so that the first object replaces all four sides. Left and right are compared both
  // ways because a path may run from right to left. An empty list returns the inverted start, so
  // callers check for objects first.
  CRect r(INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
  for (const CPathObj* obj : m_objects) {
    const CRect& p = obj->m_position;
    r.left = std::min(r.left, std::min(p.left, p.right));
    r.right = std::max(r.right, std::max(p.left, p.right));
    r.top = std::max(r.top, p.top);
    r.bottom = std::min(r.bottom, p.bottom);
  }
  return r;
}

void CPathDoc::UpdateViews() {
  if (CPathView* v = GetFirstView()) v->OnUpdate(0, nullptr);
}

void CPathDoc::UpdatePageSize() {
  int width = 800, height = 1000, wmm = 0, hmm = 0;
  if (PathDisplay().PrinterPage(wmm, hmm)) {
    // Converts millimetres to hundredths of an inch: A4, 210 by 297 mm, becomes 827 by 1169.
    // Without a printer page the size stays 800 by 1000.
    width = static_cast<int>(std::lround(wmm * 1000.0 / 254.0));
    height = static_cast<int>(std::lround(hmm * 1000.0 / 254.0));
  }
  if (width == m_nPageWidth && height == m_nPageHeight) return;
  m_nPageWidth = width;
  m_nPageHeight = height;
  if (CPathView* v = GetFirstView()) v->SetPageSize(width, height);
}

int CPathDoc::PathMessage(int stringId, int kind) {
  // With this switch on, no box is shown and the answer is yes, so a question of kind 1 counts as
  // confirmed.
  if (m_pOption && m_pOption->drawSwitches[4]) return korapp::kIdYes;
  const QString text = QString::fromLatin1(PathString(stringId)) + "\n";
  switch (kind) {
    case 0: return korapp::AfxMessageBox(text, "Path Diagram Error", korapp::kButtonsOk, korapp::kIconError);
    case 1: return korapp::AfxMessageBox(text, "Path Diagram Warning", korapp::kButtonsYesNo, korapp::kIconWarning);
    case 2: return korapp::AfxMessageBox(text, "Path Diagram Info", korapp::kButtonsOk, korapp::kIconInformation);
    default: return korapp::kIdYes;
  }
}

int CPathDoc::ShowFitStatistics(CPathView* view) {
  // The value -99 marks missing statistics: if no degrees of freedom are read, df stays negative
  // and the caption keeps its text. The labels are placed and the view refreshed either way.
  long stopped = 0, df = -99;
  double chi = 0.0, p = 0.0, rmsea = 0.0;
  korapp::GetKorReadyFil(LocalPath(), nullptr, &stopped, &df, &chi, &p, &rmsea, nullptr, nullptr, nullptr);
  if (df >= 0) {
    // every run's statistics are shown: on the caption of the layout, else on the fit line
    // already in the drawing, else on a new one below it; a run that stopped printed none, and
    // its fit line says so, with the reason its report gives
    char text[160];
    // AdoptFitCaption recognises a stored caption by the opening "Chi-Square=", so that wording
    // must match in both places. A chi-square of 12.346 with a P-value of 0.03 is printed as 12.35
    // and 0.03000.
    std::snprintf(text, sizeof text, "Chi-Square=%.2f, df=%ld, P-value=%.5f, RMSEA=%.3f", chi, df, p, rmsea);
    if (m_pFitCaption == nullptr && !m_objects.empty()) AdoptFitCaption();
    SetFitCaptionText(stopped > 0 ? StoppedRunMark(korapp::RunFailureReason(
                                        engines::findExisting(korutils::ReplaceExt(LocalPath(), ".OUT"))))
                                  : std::string(text));
  }
  PlaceLabels(view);
  UpdateViews();
  return 1;
}

// The rectangle is measured in the caption's own font and moved to its present top left corner, so
// new text changes the size but not the place. Without a caption nothing happens.
void CPathDoc::SetFitCaptionText(const std::string& text) {
  if (m_pFitCaption == nullptr) return;
  CRecordingSurface measure;
  measure.SetFont(m_pFitCaption->m_logfont);
  CRect r = measure.CalcTextRect(text, CRect());
  r.Offset(m_pFitCaption->m_position.left, m_pFitCaption->m_position.top);
  m_pFitCaption->SetText(text);
  m_pFitCaption->MoveTo(r);
}

void CPathDoc::AdoptFitCaption() {
  // the caption of an earlier run, or a new one below the drawing
  for (CPathObj* obj : m_objects)
    if (obj->IsText() && (static_cast<CPathText*>(obj)->m_strText.rfind("Chi-Square=", 0) == 0 ||
                          static_cast<CPathText*>(obj)->m_strText.rfind("The run stopped: ", 0) == 0))
      m_pFitCaption = static_cast<CPathText*>(obj);
  if (m_pFitCaption == nullptr) {
    const CRect extent = GetExtent();
    const int* d = m_pOption ? m_pOption->defRect : nullptr;
    CRect r = d ? CRect(d[0], d[1], d[2], d[3]) : CRect(0, 0, 70, -40);
    // The new caption starts at the left edge, 20 units below the drawing. With the fallback
    // rectangle, left 100 and bottom -500 give a box from (100, -520) to (170, -560). The list
    // must not be empty here, or the extent has no meaning.
    r.Offset(extent.left, extent.bottom - 20);
    m_pFitCaption = new CPathText(r, this, "");
    AddObject(m_pFitCaption);
  }
}

// Each box must point at a variable whose order code is not negative, and the number of boxes must
// equal the number of such variables, separately for observed and latent ones. Five observed boxes
// against six ordered variables therefore fail, and the caller makes a full layout.
bool CPathDoc::BoxesMatchModel() const {
  if (m_pModel == nullptr) return false;
  const CKorstruct& model = *m_pModel;
  int boxes[2] = {0, 0};
  for (const CPathObj* obj : m_objects) {
    if (!obj->IsVariable()) continue;
    const auto* v = static_cast<const CPathRect*>(obj);
    const int latent = v->IsLatent() ? 1 : 0;
    const CVarArray& vars = latent ? model.m_latent : model.m_observed;
    // The smaller of the stored count and the array size is the limit, so a count larger than the
    // array cannot lead past its end.
    const int n = std::min(latent ? model.m_nLatent : model.m_nObserved, vars.GetSize());
    if (v->m_nIndex < 0 || v->m_nIndex >= n) return false;
    // the model may number its x- and y-variables in another order than the drawing did:
    // the box stays, and takes the model's order code
    if (vars[static_cast<size_t>(v->m_nIndex)].nOrder < 0) return false;
    ++boxes[latent];
  }
  int inModel[2] = {0, 0};
  for (int latent = 0; latent < 2; ++latent) {
    const CVarArray& vars = latent ? model.m_latent : model.m_observed;
    const int n = std::min(latent ? model.m_nLatent : model.m_nObserved, vars.GetSize());
    for (int i = 0; i < n; ++i) inModel[latent] += vars[static_cast<size_t>(i)].nOrder >= 0;
  }
  return boxes[0] == inModel[0] && boxes[1] == inModel[1];
}

bool CPathDoc::SaveRunDiagram(const QString& path) {
  if (!SaveFile(path)) return false;
  // a project run leaves no project file beside the diagram: it is made from the model
  const std::string pjf = SystemFileName(Local(path), ".PJF");
  // The second argument tells WritePJF whether the file was there already: 0 if so, -1 if not. The
  // return value speaks only for the diagram file.
  if (m_pModel) m_pModel->WritePJF(pjf.c_str(), Exists(pjf) ? 0 : -1);
  return true;
}

// The text returned by GetText is not used here. FollowVariableNames finds boxes by m_strName, so
// the names must be in the boxes before the model's variables change places.
void CPathDoc::RememberVariableNames() {
  for (CPathObj* obj : m_objects)
    if (obj->IsVariable()) static_cast<CPathRect*>(obj)->GetText(nullptr);
}

// Points each box at the place its variable now has in the model. If boxes A and B had indexes 0
// and 1 and the model now lists B before A, they get 1 and 0. Observed and latent variables are
// handled separately, so a failure in one group does not hold back the other.
void CPathDoc::FollowVariableNames() {
  if (m_pModel == nullptr) return;
  const CKorstruct& model = *m_pModel;
  for (int latent = 0; latent < 2; ++latent) {
    const CVarArray& vars = latent ? model.m_latent : model.m_observed;
    const int n = std::min(latent ? model.m_nLatent : model.m_nObserved, vars.GetSize());
    std::map<std::string, int> place;
    for (int i = 0; i < n; ++i) {
      const VARSTRUCT& v = vars[static_cast<size_t>(i)];
      // The name may fill its array without a closing zero, hence strnlen. For a repeated name
      // emplace keeps the first place, and a second box of that name then finds it taken and stops
      // the renaming.
      place.emplace(std::string(v.szName, strnlen(v.szName, sizeof v.szName)), i);
    }
    std::vector<CPathRect*> boxes;
    for (CPathObj* obj : m_objects)
      if (obj->IsVariable() && (obj->IsLatent() ? 1 : 0) == latent) boxes.push_back(static_cast<CPathRect*>(obj));
    // only a one-to-one renaming of the boxes by their names: else they stay as they are
    std::vector<int> to(boxes.size(), -1);
    std::vector<bool> taken(static_cast<size_t>(n), false);
    bool whole = true;
    for (size_t b = 0; b < boxes.size() && whole; ++b) {
      const auto it = place.find(boxes[b]->m_strName);
      whole = !boxes[b]->m_strName.empty() && it != place.end() && !taken[static_cast<size_t>(it->second)];
      if (whole) {
        to[b] = it->second;
        taken[static_cast<size_t>(it->second)] = true;
      }
    }
    if (!whole) continue;
    // Indexes are written only after every box of the group has found its place, so a group is
    // never left half renumbered.
    for (size_t b = 0; b < boxes.size(); ++b) boxes[b]->m_nIndex = to[b];
  }
}

bool CPathDoc::TakeRunResult(const std::string& failedRun) {
  CKorstruct* model = m_pModel.get();
  if (model != nullptr && model->m_nModelType > 0 && model->m_bRebuild[2] >= 1) {
    // The indexes are corrected before BoxesMatchModel tests them; otherwise a mere change of
    // order could be checked against the wrong variables.
    FollowVariableNames();
    // the boxes stay where the user put them when they are the fitted model's variables;
    // the paths are drawn from the model either way
    const bool kept = BoxesMatchModel();
    if (kept) RefreshOrders();
    BuildDiagram(!kept, 0, 0);
    model->SetChangeFlags(-1, -1, 0);
    if (CPathView* v = GetFirstView()) v->FillVariableBar();
  }
  // ShowFitStatistics makes a caption only when statistics were read. Making it here gives a
  // failed run without any a place for its reason, which is written last so that it replaces the
  // statistics.
  if (m_pFitCaption == nullptr && !m_objects.empty()) AdoptFitCaption();
  ShowFitStatistics(GetFirstView());
  if (!failedRun.empty() && m_pFitCaption != nullptr) {
    SetFitCaptionText(failedRun);
    UpdateViews();
  }
  return SaveRunDiagram(GetPathName());
}

// A changed variable asks for a full layout, level 2, and a changed path only for new paths, level
// 1. Other objects, such as texts, leave the model's flags alone but still mark the document as
// modified.
void CPathDoc::OnObjectChanged(CPathObj* obj) {
  if (m_pModel) {
    if (obj->IsVariable())
      m_pModel->SetChangeFlags(2, 2, 2);
    else if (obj->IsPath())
      m_pModel->SetChangeFlags(1, 1, 1);
  }
  SetModifiedFlag(true);
}

void CPathDoc::MarkModelChanged(int v) {
  if (m_pModel) m_pModel->SetChangeFlags2(v, v, v);
  SetModifiedFlag(true);
}

// The code -2 is visible whatever the options say. Codes outside 0 to 17, or a document without
// options, count as hidden.
bool CPathDoc::IsMatrixVisible(int m) const {
  if (m == -2) return true;
  if (m < 0 || m > 17 || m_pOption == nullptr) return false;
  return m_pOption->furtherSwitches[m] != 0;
}

// Starts from a fixed state, 0 to 13 off and 14 to 17 on, and then adjusts it by model type and
// part. Type 3 with part 2, for example, turns on 0, 2, 6 and 13 and turns off 15. The switches
// live in the options, so each call overwrites earlier settings, including the one OnEstimateKind
// makes.
void CPathDoc::SetVisibility() {
  if (m_pOption == nullptr) return;
  std::uint32_t* f = m_pOption->furtherSwitches;
  for (int i = 0; i < 14; ++i) f[i] = 0;
  for (int i = 14; i < 18; ++i) f[i] = 1;
  const int T = m_pModel ? m_pModel->m_nModelType : 0, P = g_modelPart;
  if (m_pModel && m_pModel->m_bMeans && P == 5) {
    for (int i = 9; i <= 12; ++i) f[i] = 1;
    return;
  }
  auto set = [f](std::initializer_list<int> on, std::initializer_list<int> off = {}) {
    for (int i : on) f[i] = 1;
    for (int i : off) f[i] = 0;
  };
  switch (T) {
    case 0: set({0, 1, 2, 3, 4, 5, 6, 7}); break;
    case 1: set({1, 4, 7}); break;
    case 2: set({2, 3, 4, 5}); break;
    case 3:
      if (P == 0)
        set({0, 2, 3, 4, 6});
      else if (P == 2)
        set({0, 2, 6, 13}, {15});
      else if (P == 3)
        set({2, 3, 4, 5}, {17});
      break;
    case 4:
      set({0, 2, 6});
      if (P == 0) set({5});
      if (P == 2) set({13});
      break;
    case 5:
      if (P == 0)
        set({0, 2, 3, 4, 6});
      else if (P == 2)
        set({0, 2, 6, 13}, {14});
      else if (P == 3)
        set({2, 3, 4, 5}, {17});
      else if (P == 4)
        set({6, 8}, {15, 16});
      break;
    case 6:
      if (P == 0)
        set({0, 1, 2, 3, 6, 7});
      else if (P == 1)
        set({1, 4, 7}, {16, 17});
      else if (P == 2)
        set({0, 2, 6, 13}, {14, 15});
      else if (P == 3)
        set({2, 3, 4, 5}, {14, 17});
      else if (P == 4)
        set({6, 7, 8}, {15, 16});
      break;
    default: break;
  }
}

// Types 1 and 2 have a single set of matrices in SetVisibility, and get the part that goes with
// it. A type outside 1 to 6 leaves the present part as it is.
void CPathDoc::SetDefaultModelPart() {
  const int T = m_pModel ? m_pModel->m_nModelType : 0;
  if (T == 1)
    g_modelPart = 1;
  else if (T == 2)
    g_modelPart = 3;
  else if (T >= 3 && T <= 6)
    g_modelPart = 0;
}

int CPathDoc::OnModelPart(int id) {
  if (id >= 9056 && id <= 9061) {
    const int old = g_modelPart, part = id - 9056;
    g_modelPart = part;
    // Part 2 needs other objects than the remaining parts, so entering or leaving it redraws the
    // paths: 0 to 2 does, 0 to 3 only changes visibility. Part 5 is shown through visibility
    // alone.
    const bool rebuild = part == 5 ? false : (part == 2 ? old != 2 : old == 2);
    if (rebuild) {
      const int c = g_estimateKind == 3                                                   ? 2
                    : (g_estimateKind == 1 || g_estimateKind == 4 || g_estimateKind == 5) ? 1
                                                                                          : 0;
      BuildDiagram(false, c, part == 2 ? 2 : 1);
      SetModifiedFlag(true);  // other objects than the file's
    }
  }
  SetVisibility();
  return 1;
}

bool CPathDoc::OnEstimateKind(int id) {
  if (id < 9062 || id > 9067) return false;
  const int old = g_estimateKind, kind = id - 9062;
  g_estimateKind = kind;
  // Kinds 0 to 3 redraw on any change. Kinds 4 and 5 share criterion 1, so they redraw only when
  // coming from 0 to 3, and a switch between the two does not.
  const bool rebuild = kind <= 3 ? old != kind : old <= 3;
  const int criterion = kind == 3 ? 2 : kind >= 4 ? 1 : 0;
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) {
    if (f->GetTypeBarModel()->currentIndex() == 2 && kind == 0 && m_pOption) m_pOption->furtherSwitches[13] = 1;
    f->GetTypeBarEst()->setCurrentIndex(kind);
  }
  if (rebuild) {
    BuildDiagram(false, criterion, 0);
    SetModifiedFlag(true);  // other objects than the file's
  }
  return true;
}

void CPathDoc::ApplyStylesToPaths() {
  for (CPathObj* obj : m_objects)
    if (obj->IsPath()) obj->SetStyle(m_pOption, -1);
}

// ---------------------------------------------------------------- the run's names

korapp::CDocument* CPathRunApply::OpenRunDiagram(const std::string& pth) {
  korapp::CKorAppUtil* app = App();
  if (app == nullptr) return nullptr;
  // OnOpenDocument compares this name with the path it opens to know that a run asked for it. The
  // comparison is exact, so pth must be spelled as the file is. It is cleared right after the
  // call, so that a later opening by the user is not laid out and saved as a run's.
  g_runDiagram = pth;
  korapp::CDocument* doc = app->OpenDocumentFile(QString::fromStdString(pth));
  g_runDiagram.clear();
  return doc;
}

// An open diagram shows the stopped run through its model; otherwise the mark goes to
// WriteOpenDiagram with the file's path. The dynamic_cast also gives null for a document of
// another type, which then takes the second way.
void CPathRunApply::StoppedRun(const std::string& input, int kind, bool msfWritten, const std::string& reason) {
  const std::string pth = engines::findExisting(korutils::ReplaceExt(input, ".PTH"));
  auto* open = App() ? dynamic_cast<CPathDoc*>(App()->FindOpenDoc(QString::fromStdString(pth), 0, 0)) : nullptr;
  if (open != nullptr && open->model() != nullptr)
    open->model()->ShowStoppedRun(input, kind, msfWritten, reason);
  else
    WriteOpenDiagram(pth, StoppedRunMark(reason));  // the diagram's file takes the mark
}

void CPathRunApply::Apply(korapp::CDocument* pathDoc, const std::vector<std::string>& groups,
                          const std::vector<std::string>& lines) {
  auto* doc = dynamic_cast<CPathDoc*>(pathDoc);
  if (doc == nullptr || doc->model() == nullptr) return;
  CKorstruct& model = *doc->model();
  // without names the groups keep the data the run's system files gave them
  for (size_t g = 0; g < model.m_groups.size() && !groups.empty(); ++g) {
    GROUPSTRUCT& grp = model.m_groups[g];
    grp.nDataKind = 0;
    if (g < groups.size()) {
      std::memset(grp.szDataFile, 0, sizeof grp.szDataFile);
      // The array was zeroed and at most its size less one is copied, so a long name is cut but
      // still ends in a zero.
      std::memcpy(grp.szDataFile, groups[g].data(), std::min(groups[g].size(), sizeof grp.szDataFile - 1));
    }
  }
  // The extra lines are replaced even when no names were given, and an empty list clears them.
  model.m_extraLines = lines;
}

}  // namespace korpath
