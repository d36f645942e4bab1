// The KORVEL project, the setup pages of the project views, the library's templates and the
// services through which the model layer reaches the application.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>

#include "koredit/editor.h"
#include "korapp/app_util.h"
#include "korapp/services.h"
#include "korpath/path_doc.h"
#include "korpath/path_export.h"
#include "korpath/projects.h"
#include "korpath/services.h"
#include "project_common.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"

namespace korpath {

namespace {

// Reloads a project's editor after the model layer rebuilt its command file.
class CEditorReload : public CReloadTarget {
 public:
  // Keeps the view without owning it. OpenProject and SaveProject make one on the stack for a
  // single model call, so the model layer must not hold on to the pointer after that call returns.
  explicit CEditorReload(koredit::CKEditView* view) : view_(view) {}
  void OnOpenDoc(const char* path, int) override { ReloadText(view_, QString::fromStdString(path)); }

 private:
  koredit::CKEditView* view_;
};

// Without an application or a matching template the filter list stays empty and the dialog still
// opens. NewProject takes an empty answer as a cancelled dialog, so that is the one value to test
// for.
QString SaveFileName(const char* templateName) {
  korapp::CDocTemplate* type = App() ? App()->FindDocTemplate(templateName) : nullptr;
  QStringList filters;
  if (type) filters << type->docString(3);
  int row = 1;
  return korapp::services().chooseFile(true, "Save As", filters, &row);
}

// The application's side of the model layer's services.
class CAppServices : public CKorpathServices {
 public:
  // A kind that is neither information nor warning is shown with the error icon, so a new kind
  // needs its own branch here to look different.
  void Message(const std::string& text, int kind) override {
    const korapp::MessageIcon icon = kind == kMessageInfo      ? korapp::kIconInformation
                                     : kind == kMessageWarning ? korapp::kIconWarning
                                                               : korapp::kIconError;
    korapp::AfxMessageBox(QString::fromStdString(text), korapp::kButtonsOk, icon);
  }
  int Ask(const std::string& text) override {
    return korapp::AfxMessageBox(QString::fromStdString(text), korapp::kButtonsYesNo, korapp::kIconQuestion) ==
           korapp::kIdYes;
  }
  void OpenDocument(const std::string& path) override {
    if (App()) App()->OpenDocumentFile(QString::fromStdString(path));
  }
  void Pump() override { QApplication::processEvents(); }
  // Without an application the answer is 0, the same as for a path that is not open.
  int IsDocumentOpen(const std::string& path) override {
    return App() && App()->FindOpenDoc(QString::fromStdString(path), 0, 0) ? 1 : 0;
  }
  // Answers 1 when the result was taken, -1 when taking it failed and 0 when there was nothing to
  // do. An open diagram takes the result itself, even with an empty failedRun. A closed one is
  // touched only when failedRun has text and the file exists, so a good run leaves closed files as
  // they are.
  int WriteDiagram(const std::string& path, const std::string& failedRun) override {
    // The cast also gives null when the path is open as some other kind of document; that case
    // then takes the closed-file branch.
    auto* diagram = App() ? dynamic_cast<CPathDoc*>(App()->FindOpenDoc(QString::fromStdString(path), 0, 0)) : nullptr;
    // a closed diagram's file takes the mark of a run that stopped, so that it is opened marked
    if (diagram == nullptr) return failedRun.empty() || !QFileInfo(QString::fromStdString(path)).isFile() ? 0
                                   : CPathDoc::MarkFile(path, failedRun)                              ? 1
                                                                                                      : -1;
    return diagram->TakeRunResult(failedRun) ? 1 : -1;
  }
  int RunServer(const std::string& input, const std::string& output, unsigned kind, int bNoSys, int bEmpty,
                int bNoIter) override {
    if (!App()) return 0;
    return App()->RunServer(QString::fromStdString(input), QString::fromStdString(output), kind, bNoSys, bEmpty,
                            bNoIter);
  }
  void NonConvergence(int previousAvailable, const std::string& reason, int& showOutput,
                      int& loadPrevious) override {
    // The dialog lives on the stack and runModal returns once it is closed, so its two answer
    // fields must be read before this method ends.
    CNonConvergeDlg dlg(previousAvailable, nullptr, reason);
    korapp::services().runModal(dlg, CNonConvergeDlg::IDD);
    showOutput = dlg.m_bShowOutput;  // the close box keeps the first answers
    loadPrevious = dlg.m_bLoadPrevious;
  }
};

// Both objects have static lifetime because PATH_InitDLL passes out their addresses, not copies.
// They must outlive the callers that keep those pointers.
CAppServices g_appServices;
CPathRunApply g_pathRunApply;

}  // namespace

// A null document is allowed: dynamic_cast of null gives null, so the chain falls through to the
// last return. OpenProject relies on this when no other document of the project is open. The
// result shares ownership, so the model outlives the document it came from.
std::shared_ptr<CKorstruct> SharedModelOf(korapp::CDocument* doc) {
  if (auto* k = dynamic_cast<CKorDoc*>(doc)) return k->sharedModel();
  if (auto* t = dynamic_cast<CTalDoc*>(doc)) return t->sharedModel();
  if (auto* p = dynamic_cast<CPathDoc*>(doc)) return p->sharedModel();
  return nullptr;
}

// The modified flag is cleared only after a successful load. If loading fails, or there is no
// view, the document keeps its flag and unsaved text is still known as such.
void ReloadText(koredit::CKEditView* view, const QString& path) {
  if (view != nullptr && view->OnOpenDoc(path, koredit::EM_LOADTEXT))
    view->document()->SetModifiedFlag(false);  // the text is the file's
}

// The view must not be null, since its document is fetched before the model is tested. The text is
// saved straight through the view, so the SaveSystemFiles step of SaveProject does not run here.
void RunProject(koredit::CKEditView* view, CKorstruct* model, int kind) {
  korapp::CDocument* doc = view->GetDocument();
  if (model == nullptr) return;
  if (doc->IsModified()) {
    view->OnSaveDoc(doc->GetPathName(), koredit::EM_SAVETEXT);
    doc->SetModifiedFlag(false);
  }
  const int r = model->RunEngine(Local(doc->GetPathName()).c_str(), kind);
  if (r >= 2 && kind == 0) model->SetChangeFlags(0, -1, -1);
  // Kind 1 clears the flag at index 1 alone; the flags at 0 and 2 keep their values.
  if (r >= 2 && kind == 1) model->m_bRebuild[1] = 0;
}

// Saving has to come before the reload at the end: ReloadText replaces the editor's text with the
// file's, so typing that had not reached the file would be lost.
void InitialiseProject(koredit::CKEditView* view, CKorstruct* model, int kind) {
  korapp::CDocument* doc = view->GetDocument();
  if (model == nullptr) return;
  // The document flag and the editor's own state can differ, so either one is enough to cause a
  // save. OnUpdateCmd asks both for the same reason.
  if (doc->IsModified() || view->editor()->SendMessage(koredit::EM_ISMODIFIED)) {
    view->OnSaveDoc(doc->GetPathName(), koredit::EM_SAVETEXT);  // the engine reads the file
    doc->SetModifiedFlag(false);
  }
  model->InitFromSyntax(Local(doc->GetPathName()).c_str(), kind == 0 ? 1 : 0);
  ReloadText(view, doc->GetPathName());
}

// CKorDoc's destructor calls this, so it has to cope with a document that never got a path; an
// empty path returns at once. For "a.kpj" the names built are "a.~MF", "a.~DF" and so on, six in
// total.
void RemoveCopies(const QString& path, int kind) {
  korapp::CKorAppUtil* app = App();
  if (path.isEmpty() || (app && app->ScanOpenDoc(path, static_cast<unsigned>(kind)))) return;
  for (const char* ext : {".~MF", ".~DF", ".~JF", ".^MF", ".^DF", ".^JF"})
    korapp::removeSystemFileCopy(korutils::ReplaceExt(Local(path), ext));
}

// The file name is asked for before a model is made, so a cancelled dialog returns false and
// leaves the caller's model pointer as it was. The editor has already been emptied by then.
bool NewProject(korapp::CDocument& doc, koredit::CKEditView* view, std::shared_ptr<CKorstruct>& model, int kind) {
  if (view == nullptr) return false;
  view->OnNewDoc();
  const QString path = SaveFileName(kind == 0 ? "KORVEL Project" : "TALMORE Project");
  if (path.isEmpty()) return false;
  model = std::make_shared<CKorstruct>();
  // With the flag at 0, SaveProject writes the text and skips SaveSystemFiles. It goes back to 1
  // right after, or later opens and saves would skip the system files too.
  model->m_bConsultSystemFiles = 0;
  SaveProject(doc, view, model.get(), path, kind);
  model->m_bConsultSystemFiles = 1;
  doc.SetPathName(path);
  if (App()) App()->AddToRecentFileList(path);
  // SaveProject has just cleared this flag. Setting it again makes the new project count as
  // modified, so a first Run saves the text before the engine starts.
  doc.SetModifiedFlag(true);
  return true;
}

// Opens in two stages: the model layer looks at the system files first, then the editor loads the
// text unless the first stage made that unnecessary. Only a fully opened project changes the
// current directory.
bool OpenProject(korapp::CDocument& doc, koredit::CKEditView* view, std::shared_ptr<CKorstruct>& model,
                 const QString& path, int kind) {
  if (view == nullptr) return false;
  korapp::CKorAppUtil* app = App();
  // When the application already finds a document for this path, the whole model stage is skipped
  // and status stays 0, so just the text is loaded.
  const bool textOnly = app && app->FindOpenDoc(path, 0, 0) != nullptr;
  int status = 0;
  if (!textOnly) {
    korapp::CDocument* other = app ? app->ScanOpenDoc(path, static_cast<unsigned>(kind)) : nullptr;
    // A second document of the same project takes over the first one's model, so both work on one
    // object. Without such a document an existing model is kept, and a new one is made only when
    // there is none.
    if (std::shared_ptr<CKorstruct> shared = SharedModelOf(other)) model = shared;
    else if (!model) model = std::make_shared<CKorstruct>();
    if (model->m_bConsultSystemFiles) {
      CEditorReload reload(view);
      // Answer -1 abandons the open, with the path already set on the document. Answer 1 skips the
      // load further down; other values, and the initial 0, go on to load the text.
      status = model->OpenSystemFiles(&reload, Local(path).c_str(), kind, other != nullptr);
      if (status == -1) {
        doc.SetPathName(path);
        return false;
      }
    }
  }
  if (status != 1) {
    if (!view->OnOpenDoc(path, koredit::EM_LOADTEXT)) return false;
    doc.SetModifiedFlag(false);
  }
  korutils::SetCurDir(Local(path));
  return true;
}

// The text is written first. If that fails, the modified flag stays set and the system files are
// not touched, so they cannot run ahead of the text. A null model is allowed and gives a plain
// text save.
bool SaveProject(korapp::CDocument& doc, koredit::CKEditView* view, CKorstruct* model, const QString& path, int kind) {
  if (view == nullptr) return false;
  if (!view->OnSaveDoc(path, koredit::EM_SAVETEXT)) {
    korapp::AfxMessageBox("Failed to save document.", korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  doc.SetModifiedFlag(false);
  if (model && model->m_bConsultSystemFiles) {
    CEditorReload reload(view);
    // Tells the model layer whether the application still finds an open document of this project
    // and kind, as OpenProject does with its last argument.
    const bool shared = App() && App()->ScanOpenDoc(path, static_cast<unsigned>(kind)) != nullptr;
    model->SaveSystemFiles(&reload, Local(path).c_str(), kind, shared ? 1 : 0);
  }
  korutils::SetCurDir(Local(path));
  return true;
}

// ---------------------------------------------------------------- setup pages

CSetupPages::CSetupPages(QWidget* parent)
    : title_(parent), groups_(parent), labels_(parent), observed_(parent), latent_(parent), params_(parent),
      talOutputs_(parent), data_(parent), constraints_(parent), estimations_(parent), save_(parent),
      selections_(parent) {
  observed_.SetMode(1);
  latent_.SetMode(0);
  // Replaces the object name with 9041, the page number by which Show and the wizard table know
  // this page.
  latent_.setObjectName("9041");
}

// Works in two passes over the page number. The first picks the dialog and gives it its path or
// data mode, the second fills it. SetModel stands between them because OnInitDialog reads the
// model. A new page needs a case in both, as the second one's default goes to Selections.
int CSetupPages::Show(int page, CKorstruct* model, const QString& path, int dataMode) {
  CSetupDialog* dlg = nullptr;
  switch (page) {
    case CTitleDlg::IDD: dlg = &title_; break;
    case CGroupNamesDlg::IDD: dlg = &groups_; break;
    case CLabelsDlg::IDD:
      labels_.SetProjectPath(path);
      dlg = &labels_;
      break;
    case CSelectObsDlg::IDD: dlg = &observed_; break;
    case 9041: dlg = &latent_; break;
    case CModelParamDlg::IDD: dlg = &params_; break;
    case CTalOutputsDlg::IDD: dlg = &talOutputs_; break;
    case CDataDlg::IDD:
      data_.SetProjectPath(path);
      data_.SetMode(dataMode);
      dlg = &data_;
      break;
    case CConstraintsDlg::IDD: dlg = &constraints_; break;
    case CEstimationsDlg::IDD: dlg = &estimations_; break;
    case CSaveMatricesDlg::IDD:
      save_.SetProjectPath(path);
      dlg = &save_;
      break;
    case CSelectionsDlg::IDD: dlg = &selections_; break;
    default:  // no such page: the page loop ends
      return 0;
  }
  dlg->SetModel(model);
  // The dialogs are members and are shown again and again. Without this reset an IDCANCEL left
  // from the last showing would end the page at the check after OnInitDialog.
  dlg->setResult(0);
  if (model == nullptr && (page == CModelParamDlg::IDD || page == CTalOutputsDlg::IDD)) return IDCANCEL;
  switch (page) {
    case CTitleDlg::IDD: title_.OnInitDialog(); break;
    case CGroupNamesDlg::IDD: groups_.OnInitDialog(); break;
    case CLabelsDlg::IDD: labels_.OnInitDialog(); break;
    case CSelectObsDlg::IDD: observed_.OnInitDialog(); break;
    case 9041: latent_.OnInitDialog(); break;
    case CModelParamDlg::IDD: params_.OnInitDialog(); break;
    case CTalOutputsDlg::IDD: talOutputs_.OnInitDialog(); break;
    case CDataDlg::IDD: data_.OnInitDialog(); break;
    case CConstraintsDlg::IDD: constraints_.OnInitDialog(); break;
    case CEstimationsDlg::IDD: estimations_.OnInitDialog(); break;
    case CSaveMatricesDlg::IDD: save_.OnInitDialog(); break;
    default: selections_.OnInitDialog(); break;
  }
  if (dlg->result() == IDCANCEL) return IDCANCEL;  // the page ended while opening
  int r = korapp::services().runModal(*dlg, page);
  // A dialog closed without a button answers 0, which Walk also gives for an unknown page; it is
  // turned into IDCANCEL to keep the two apart.
  if (r == 0) r = IDCANCEL;
  // leaving Labels with a variable of the model removed lays the model out afresh
  if (page == CLabelsDlg::IDD && (r == IDNEXT || r == IDPREVIOUS || r == IDOK) && labels_.m_bNamesChanged)
    namesEdited_ = true;  // names given, read or changed, whichever button ends the page
  if (page == CLabelsDlg::IDD && (r == IDNEXT || r == IDPREVIOUS) && labels_.m_bRemoved) model->InitModel(1);
  return r;
}

// Decides whether OK leads to a rebuild. Pages without a case count as changed, so OK on
// Constraints rebuilds the command file even when nothing was typed there.
bool CSetupPages::PageChanged(int page, const CKorstruct& model, int kind) {
  switch (page) {
    case CTitleDlg::IDD: return model.m_nModelType > 0 && title_.m_bModified == 1;
    case CGroupNamesDlg::IDD:
    case CLabelsDlg::IDD: return model.m_nModelType > 0 && model.m_bRebuild[kind] != 0;
    case CDataDlg::IDD: return DataChanged(model, kind);
    default: return true;
  }
}

// Moves between pages until one ends the walk, and returns that page with its result. From 141,
// Next goes to 137, Next again to 136, and OK there returns {136, IDOK}. A neighbour of 0 means
// there is no page that way, so the button ends the walk. A page missing from the steps returns
// result 0.
std::pair<int, int> CSetupPages::Walk(int page, const std::vector<Step>& steps, CKorstruct* model,
                                      const QString& path, int dataMode) {
  for (;;) {
    const auto step = std::find_if(steps.begin(), steps.end(), [page](const Step& s) { return s.page == page; });
    if (step == steps.end()) return {page, 0};
    const int r = Show(page, model, path, dataMode);
    if (r == IDNEXT && step->next != 0) page = step->next;
    else if (r == IDPREVIOUS && step->previous != 0) page = step->previous;
    else return {page, r};  // OK, Cancel, or a page that could not be shown
  }
}

// ---------------------------------------------------------------- KORVEL project

CKorDoc::CKorDoc() : koredit::CKEditDoc([](koredit::CKEditDoc* doc) { return new CKorEditView(doc); }, true) {}

CKorDoc::~CKorDoc() { RemoveCopies(GetPathName(), 0); }

// Gives null when the view is of another type; NewProject, OpenProject and SaveProject test for
// that and return false.
CKorEditView* CKorDoc::GetKorEditView() const { return dynamic_cast<CKorEditView*>(view()); }

// The model pointer goes in by reference, here and in OnOpenDocument, because those calls may
// replace it. Saving never does, so it gets the plain pointer.
bool CKorDoc::OnNewDocument() { return NewProject(*this, GetKorEditView(), m_pModel, 0); }

bool CKorDoc::OnOpenDocument(const QString& path) { return OpenProject(*this, GetKorEditView(), m_pModel, path, 0); }

bool CKorDoc::OnSaveDocument(const QString& path) {
  return SaveProject(*this, GetKorEditView(), m_pModel.get(), path, 0);
}

CKorEditView::CKorEditView(koredit::CKEditDoc* doc) : koredit::CKEditView(doc), pages_(this) {}

// Setup commands are looked up in the table first, then the switch handles the rest, and what
// neither knows goes to the base class. Dump counts as handled even without a model.
bool CKorEditView::OnCmdMsg(int id) {
  static const struct {
    int command, page;
  } kWizard[] = {{ID_SETUP_TITLE, 141},      {ID_SETUP_GROUPS, 137},       {ID_SETUP_VARIABLES, 136},
                 {ID_SETUP_DATA, 142},       {ID_MODEL_OBSERVED, 9001},    {ID_MODEL_LATENT, 9041},
                 {ID_MODEL_PARAMETERS, 9002}, {ID_MODEL_CONSTRAINTS, 9004}, {ID_OUTPUT_ESTIMATIONS, 9008},
                 {ID_OUTPUT_SELECTIONS, 9007}, {ID_OUTPUT_SAVE, 9006}};
  for (const auto& w : kWizard)
    if (w.command == id) {
      RunWizard(w.page);
      return true;
    }
  CKorstruct* model = korDoc()->model();
  switch (id) {
    case ID_DUMP_MODEL:
      if (model) model->DumpMSF(Local(korDoc()->GetPathName()).c_str());
      return true;
    case ID_RUN: OnRun(); return true;
    case ID_INITIALIZE: OnInitialize(); return true;
    case ID_BUILD_KORVEL:
    case ID_BUILD_TALMORE: OnBuildSyntax(id); return true;
    default: return koredit::CKEditView::OnCmdMsg(id);
  }
}

bool CKorEditView::OnUpdateCmd(int id, korapp::CCmdUI& ui) {
  switch (id) {
    case ID_FILE_SAVE: {
      CKorstruct* model = korDoc()->model();
      ui.enabled = korDoc()->IsModified() || editor()->SendMessage(koredit::EM_ISMODIFIED) != 0 ||
                   (model && model->m_bRebuild[0] != 0);
      // Asking for the state of Save also marks the document modified when the editor or the model
      // has changes. RunProject looks at the document flag alone, so this is how such changes can
      // reach it.
      if (ui.enabled) korDoc()->SetModifiedFlag(true);
      return true;
    }
    case ID_RUN: ui.enabled = true; return true;
    case ID_RUN_GALVIR: ui.enabled = false; return true;
    // the setup pages, Dump, Initialize and Build: always available
    case ID_SETUP_TITLE: case ID_SETUP_GROUPS: case ID_SETUP_VARIABLES: case ID_SETUP_DATA:
    case ID_MODEL_OBSERVED: case ID_MODEL_LATENT: case ID_MODEL_PARAMETERS: case ID_MODEL_CONSTRAINTS:
    case ID_OUTPUT_ESTIMATIONS: case ID_OUTPUT_SELECTIONS: case ID_OUTPUT_SAVE: case ID_DUMP_MODEL:
    case ID_INITIALIZE: case ID_BUILD_KORVEL: case ID_BUILD_TALMORE:
      return true;
    default: return koredit::CKEditView::OnUpdateCmd(id, ui);
  }
}

void CKorEditView::OnRun() { RunProject(this, korDoc()->model(), 0); }

void CKorEditView::OnInitialize() { InitialiseProject(this, korDoc()->model(), 0); }

// KORVEL syntax is written over the project's own file. TALMORE syntax goes next to it with the
// ending .YPJ, so "a.kpj" gives "a.YPJ".
void CKorEditView::OnBuildSyntax(int id) {
  CKorstruct* model = korDoc()->model();
  if (model == nullptr) return;
  const std::string path = Local(korDoc()->GetPathName());
  // Stays 0 until the built file has been opened, because OpenProject tests it on the shared model
  // and would otherwise consult the system files. No return may be placed between here and the
  // line that sets it back to 1.
  model->m_bConsultSystemFiles = 0;
  std::string built = path;
  int ok = 0;
  if (id == ID_BUILD_KORVEL) {
    ok = model->BuildKorvelSyntax(path.c_str(), 0);
  } else {
    built = korutils::ReplaceExt(path, ".YPJ");
    ok = model->BuildTalmoreSyntax(built.c_str(), 0);
  }
  if (ok && App()) App()->OpenDocumentFile(QString::fromStdString(built));
  model->m_bConsultSystemFiles = 1;
}

// The model must not be null; RunWizard checks that first. The editor is reloaded only after a
// successful build, so a failed one leaves the text on screen.
void CKorEditView::Rebuild() {
  CKorstruct* model = korDoc()->model();
  const QString path = korDoc()->GetPathName();
  if (model->BuildKorvelSyntax(Local(path).c_str(), 0)) ReloadText(this, path);
}

void CKorEditView::RunWizard(int page) {
  // Each row holds a page, its next page and its previous page. Constraints (9004) leads on to
  // 9007, but 9007 has no previous page, so there is no way back from it.
  static const std::vector<CSetupPages::Step> kSteps = {
      {141, 137, 0},     {137, 136, 141},   {136, 142, 137},    {142, 9001, 136}, {9001, 9041, 142}, {9041, 9002, 9001},
      {9002, 9004, 9041}, {9004, 9007, 9002}, {9008, 9007, 0}, {9007, 9006, 0},  {9006, 0, 0}};
  CKorstruct* model = korDoc()->model();
  const auto [last, r] = pages_.Walk(page, kSteps, model, korDoc()->GetPathName(), 0);
  // Edited names mark the document whichever button ended the walk. This comes before Rebuild,
  // whose reload clears the flag again once the file holds the changes.
  if (pages_.TakeNamesEdited()) korDoc()->SetModifiedFlag(true);
  if (r == IDOK && model != nullptr && pages_.PageChanged(last, *model, 0)) Rebuild();
}

// ---------------------------------------------------------------- library entry

void PATH_InitDLL() {
  // Has to run before the model layer first needs a message, a question or an open document, since
  // those calls go through this object.
  SetServices(&g_appServices);
  korapp::setPathRunResult(&g_pathRunApply);
  // exported diagrams open as pictures in the editor
  koredit::SetMetafileReader([](const QString& path) {
    QFile file(path);
    // An unreadable file gives a null image, which the caller can tell from a picture with
    // isNull().
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    const QByteArray b = file.readAll();
    return ReplayMetafile(std::vector<unsigned char>(b.begin(), b.end()), 96, 96);
  });
}

// The application object must exist by now. The third text, "KORVEL Project", is the name
// NewProject searches for, so changing it here alone would leave the Save As dialog without its
// filter.
void AddTemplateKorType() {
  App()->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
      1000, "\nKORVEL\nKORVEL Project\nKORVEL Project (*.kpj)\n.kpj\nKORVEL.Project\n",
      [] { return std::make_unique<CKorDoc>(); }));
}

// Documents made by this template are CPathDoc objects, the type WriteDiagram looks for when a
// run's result comes in.
void AddTemplatePathType() {
  App()->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
      1002, "\nPATH\nPath Diagram\nPath Diagram (*.pth)\n.pth\nPath.Diagram\nPath Diagram",
      [] { return std::make_unique<CPathDoc>(); }));
}

// As with KORVEL, the name "TALMORE Project" must match the one NewProject looks up for kind 1.
void AddTemplateTalType() {
  App()->AddDocTemplate(std::make_unique<korapp::CDocTemplate>(
      1003, "\nTALMORE\nTALMORE Project\nTALMORE Project (*.ypj)\n.ypj\nTALMORE.Project\n",
      [] { return std::make_unique<CTalDoc>(); }));
}

// A directory of that name does not count as a file.
bool FileExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

// Works on the children named "1010" and "1" and does nothing if either is missing. strtol reads
// leading digits, so "12abc" counts as 12 and enables OK, while an empty field, "abc" or "-3"
// disables it.
void EnableOkIfPositive(QWidget* dialog) {
  if (dialog == nullptr) return;
  auto* edit = dialog->findChild<QLineEdit*>("1010");
  auto* ok = dialog->findChild<QPushButton*>("1");
  if (edit == nullptr || ok == nullptr) return;
  const QByteArray text = edit->text().toLatin1();
  ok->setEnabled(std::strtol(text.constData(), nullptr, 10) > 0);
}

}  // namespace korpath
