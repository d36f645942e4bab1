// The TALMORE project: document, editor pane, keypad pane and the splitter window that
// holds them.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "korapp/services.h"
#include "korpath/projects.h"
#include "korutils/drag_drop.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"
#include "project_common.h"

namespace korpath {

namespace {

// The keypad's text for the editor: button id and a constant text.
class CKeypadEvent : public QEvent {
 public:
  // The type is QEvent::User plus kMsgKeypadText, and CTalEditView::event compares against the
  // same sum before it casts, so both places must change together.
  CKeypadEvent(int id, const char* text)
      : QEvent(static_cast<QEvent::Type>(static_cast<int>(QEvent::User) + kMsgKeypadText)), id_(id), text_(text) {}
  int id() const { return id_; }
  const char* text() const { return text_; }

 private:
  int id_;
  // The pointer is stored without copying the characters, so the text must outlive the queued
  // event; the string literals in kKeypad do.
  const char* text_;
};

// The order of the rows fixes the layout: the pane places ten buttons to a row, so entry 12, the
// "(" key, lands in grid row 1 + 12 / 10 = 2 and column 2 + 12 % 10 = 4. The texts of the last two
// entries are key names, not text to insert, and must be spelled as OnInsertKeypadText compares
// them.
const struct {
  int id;
  const char* label;
  const char* text;
} kKeypad[] = {
    {380, "Set Path", "Set Path "},
    {384, "Set Variance", "Set Variance of "},
    {386, "Set Covariance ", "Set Covariance of "},
    {388, "Set Error Variance", "Set Error Variance of "},
    {397, " Set Error Covariance ", "Set Error Covariance of "},
    {399, "From", "From "},
    {401, "To", "To "},
    {391, "Free", "Free "},
    {393, "Fix", "Fix "},
    {395, "Equal", "Equal "},
    {367, "->", "-> "},
    {378, "=", "="},
    {364, "(", "("},
    {361, ")", ")"},
    {374, "/", "/"},
    {372, "*", "*"},
    {370, "-", "-"},
    {376, ".", "."},
    {403, "0", "0"},
    {405, "1", "1"},
    {407, "2", "2"},
    {408, "3", "3"},
    {409, "4", "4"},
    {410, "5", "5"},
    {411, "6", "6"},
    {412, "7", "7"},
    {413, "8", "8"},
    {414, "9", "9"},
    {359, "<==", "BackSpace"},
    {357, "<--|", "CarrigeReturn"},
};

// Each entry reads as a page, the page after it and the page before it, with 0 for none, so 141,
// 137, 136 and 142 form one chain. These four setup pages must stay in front, because the keypad's
// wizard copies the first four entries.
const std::vector<CSetupPages::Step> kTalmoreSteps = {{141, 137, 0}, {137, 136, 141}, {136, 142, 137},
                                                      {142, 0, 136},  {9005, 0, 0},    {9006, 0, 0},
                                                      {9007, 9006, 0}, {9008, 9007, 0}};

}  // namespace

// ---------------------------------------------------------------- document

CTalDoc::CTalDoc() : koredit::CKEditDoc([](koredit::CKEditDoc* doc) { return new CTalEditView(doc); }, false) {
  // The cast relies on the factory given to the base constructor, which makes a CTalEditView. The
  // frame builds the keypad pane itself around this editor.
  frame_ = new CSplitFrame(this, static_cast<CTalEditView*>(view()));
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->AddView(frame_, "Untitled");
  frame_->OnCreateClient(frame_->size());
}

CTalDoc::~CTalDoc() {
  RemoveCopies(GetPathName(), 1);
  if (frame_) {
    // When the frame sits in an MDI subwindow, deleting that window also deletes the frame as its
    // Qt child. A frame without such a parent is deleted directly.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(frame_->parentWidget())) delete sub;
    else delete frame_.data();
  }
}

CTalEditView* CTalDoc::GetEditView() const { return dynamic_cast<CTalEditView*>(view()); }

CTalDlgView* CTalDoc::GetKeypadView() const { return frame_ ? frame_->keypadPane() : nullptr; }

bool CTalDoc::OnNewDocument() { return NewProject(*this, GetEditView(), m_pModel, 1); }

bool CTalDoc::OnOpenDocument(const QString& path) {
  if (!OpenProject(*this, GetEditView(), m_pModel, path, 1)) return false;
  // The keypad filled its lists when it was built, before this project was loaded, so they are
  // filled again, and only after a successful open.
  if (CTalDlgView* keypad = GetKeypadView()) keypad->FillVariableLists();
  return true;
}

bool CTalDoc::OnSaveDocument(const QString& path) { return SaveProject(*this, GetEditView(), m_pModel.get(), path, 1); }

// ---------------------------------------------------------------- editor pane

CTalEditView::CTalEditView(koredit::CKEditDoc* doc) : koredit::CKEditView(doc), pages_(this) {
  editor()->installEventFilter(this);  // drops arrive at the editor window
}

CTalEditView::~CTalEditView() = default;

bool CTalEditView::OnCmdMsg(int id) {
  switch (id) {
    case ID_RUN: OnRun(); return true;
    case ID_INITIALIZE: OnInitialize(); return true;
    case ID_BUILD_KORVEL:
    // OnBuildSyntax answers true whether or not the build works, so a failed build is still a
    // handled command and does not reach the base class.
    case ID_BUILD_TALMORE: return OnBuildSyntax(id);
    default: return koredit::CKEditView::OnCmdMsg(id);
  }
}

bool CTalEditView::OnUpdateCmd(int id, korapp::CCmdUI& ui) {
  switch (id) {
    case ID_FILE_SAVE: ui.enabled = OnUpdateFileSave(); return true;
    case ID_RUN: ui.enabled = true; return true;
    case ID_RUN_GALVIR: ui.enabled = false; return true;
    // These commands are claimed without touching ui.enabled, so they keep whatever state the
    // caller put there.
    case ID_INITIALIZE: case ID_BUILD_KORVEL: case ID_BUILD_TALMORE: return true;
    default: return koredit::CKEditView::OnUpdateCmd(id, ui);
  }
}

// Saving is offered when the document is flagged, when the editor reports changed text, or when
// the model's second rebuild flag is set. The query has a side effect: it marks the document
// modified, so the first condition holds from then on until the flag is cleared.
bool CTalEditView::OnUpdateFileSave() {
  CKorstruct* model = talDoc()->model();
  const bool enabled = talDoc()->IsModified() || editor()->SendMessage(koredit::EM_ISMODIFIED) != 0 ||
                       (model && model->m_bRebuild[1] != 0);
  if (enabled) talDoc()->SetModifiedFlag(true);
  return enabled;
}

void CTalEditView::OnRun() { RunProject(this, talDoc()->model(), 1); }

void CTalEditView::OnInitialize() {
  InitialiseProject(this, talDoc()->model(), 1);
  // The keypad lists hold copies of the variable names, so they have to be refreshed after the
  // model has been initialised.
  if (CTalDlgView* keypad = talDoc()->GetKeypadView()) keypad->FillVariableLists();
}

bool CTalEditView::OnBuildSyntax(int id) {
  CKorstruct* model = talDoc()->model();
  if (model == nullptr) return true;
  const std::string path = Local(talDoc()->GetPathName());
  // The switch is off during both the build and the opening of the result, and is set to 1
  // afterwards whatever it was before. A return added between the two assignments would leave it
  // off.
  model->m_bConsultSystemFiles = 0;
  std::string built = path;
  int ok = 0;
  // KORVEL syntax goes to a path derived from the project's with the extension .KPJ, while TALMORE
  // syntax is written to the project's own path. The file is opened only after a successful build.
  if (id == ID_BUILD_KORVEL) {
    built = korutils::ReplaceExt(path, ".KPJ");
    ok = model->BuildKorvelSyntax(built.c_str(), 1);
  } else {
    ok = model->BuildTalmoreSyntax(built.c_str(), 1);
  }
  if (ok && App()) App()->OpenDocumentFile(QString::fromStdString(built));
  model->m_bConsultSystemFiles = 1;
  return true;
}

void CTalEditView::Rebuild(int source) {
  // The model is used unchecked here, so callers must have tested it for null. The editor text is
  // reloaded only when the build succeeds; otherwise the pane keeps what it shows.
  const QString path = talDoc()->GetPathName();
  if (talDoc()->model()->BuildTalmoreSyntax(Local(path).c_str(), source)) ReloadText(this, path);
}

// Walk reports the page the user ended on and its result, and both decide what follows. After OK
// on a setup page the syntax is rebuilt with source 1 if that page changed something, whereas the
// output pages, numbered 9005 and up, rebuild with source 0 each time.
void CTalEditView::RunSetupWizard(int page) {
  CKorstruct* model = talDoc()->model();
  const auto [last, r] = pages_.Walk(page, kTalmoreSteps, model, talDoc()->GetPathName(), 1);
  bool namesEdited = pages_.TakeNamesEdited();
  if (r == IDOK && model != nullptr) {
    if (last == CDataDlg::IDD || last == CTitleDlg::IDD || last == CGroupNamesDlg::IDD || last == CLabelsDlg::IDD) {
      // A label edit that PageChanged does not report still has to count as a name edit, so that
      // the keypad lists are refreshed below.
      if (pages_.PageChanged(last, *model, 1)) Rebuild(1);
      else if (last == CLabelsDlg::IDD && pages_.Labels().m_bNamesChanged) namesEdited = true;
    } else if (last >= 9005) {
      Rebuild(0);
    }
  }
  // This stands outside the OK test: edited names mark the document and refresh the keypad even
  // when the walk ended in a cancel.
  if (namesEdited) {
    talDoc()->SetModifiedFlag(true);
    if (CTalDlgView* keypad = talDoc()->GetKeypadView()) keypad->FillVariableLists();
  }
}

long CTalEditView::OnInsertKeypadText(int, const char* text) {
  // sendEvent delivers the event before it returns, so both events may live on the stack. Sending
  // real key events lets the editor treat them as typing, for example by deleting a selection on
  // Backspace.
  auto press = [this](int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(editor(), &down);
    QApplication::sendEvent(editor(), &up);
  };
  // The lengths 9 and 13 make these prefix comparisons, so a text that merely begins with one of
  // the two key names is also taken as that key.
  if (std::strncmp(text, "BackSpace", 9) == 0) press(Qt::Key_Backspace);
  else if (std::strncmp(text, "CarrigeReturn", 13) == 0) press(Qt::Key_Return);
  else editor()->insertPlainText(QString::fromLatin1(text));
  talDoc()->SetModifiedFlag(true);
  return 1;
}

// Answers 1 to start the drag and 0 to refuse it. Only the observed list (328) and the latent list
// (330) with at least one selected row are accepted, and the id is remembered so that the drop
// knows which array the rows index.
long CTalEditView::OnBeginDrag(int id, QListWidget* list) {
  if ((id != 328 && id != 330) || list == nullptr) return 0;
  m_nDragSource = id;
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return 0;
  // Scanning from the top gives list order rather than click order: rows 4 and 1 clicked in that
  // order are dropped as 1, 4.
  std::vector<int> rows;
  for (int r = 0; r < list->count(); ++r)
    if (list->item(r)->isSelected()) rows.push_back(r);
  m_nDragCount = static_cast<int>(rows.size());
  m_pDragItems = std::make_unique<int[]>(rows.size());
  std::copy(rows.begin(), rows.end(), m_pDragItems.get());
  new korapp::CDdcWnd(this, 0);  // deletes itself after the drop
  return 1;
}

long CTalEditView::OnDropQuery() {
  // The focus moves to the editor before the drop is accepted, so typing can go on there after the
  // names are inserted.
  editor()->setFocus();
  return 1;
}

long CTalEditView::OnDropVariables() {
  CKorstruct* model = talDoc()->model();
  const bool latent = m_nDragSource == 330;
  for (int k = 0; k < m_nDragCount && model != nullptr; ++k) {
    const int i = m_pDragItems[static_cast<size_t>(k)];
    const CVarArray& vars = latent ? model->m_latent : model->m_observed;
    // The rows were recorded when the drag began, so each is checked again against the model as it
    // is at the drop, and one that no longer exists is skipped.
    if (i < 0 || i >= (latent ? model->m_nLatent : model->m_nObserved) || i >= vars.GetSize()) continue;
    const VARSTRUCT& v = vars[static_cast<size_t>(i)];
    // strnlen keeps the read inside the array even when a name fills it without a terminator.
    const std::string name(v.szName, strnlen(v.szName, sizeof v.szName));
    editor()->insertPlainText(QString::fromLatin1(korutils::GetQuotedLabel(name) + " "));
  }
  talDoc()->SetModifiedFlag(true);
  // The drag state is cleared, so a second drop without a new drag inserts no names.
  m_pDragItems.reset();
  m_nDragCount = 0;
  return 1;
}

bool CTalEditView::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(static_cast<int>(QEvent::User) + kMsgKeypadText)) {
    auto* k = static_cast<CKeypadEvent*>(e);
    OnInsertKeypadText(k->id(), k->text());
    return true;
  }
  // The three drag phases share one event type. Any message other than start and may-drop is
  // treated as the drop itself, and the answer travels back inside the event.
  if (korutils::DragEvent::isDragEvent(e)) {
    auto* d = static_cast<korutils::DragEvent*>(e);
    if (d->message() == korutils::kMsgDragStart)
      d->setAnswer(OnBeginDrag(static_cast<int>(d->word()), qobject_cast<QListWidget*>(d->source())));
    else if (d->message() == korutils::kMsgMayDrop)
      d->setAnswer(OnDropQuery());
    else
      d->setAnswer(OnDropVariables());
    return true;
  }
  return koredit::CKEditView::event(e);
}

bool CTalEditView::eventFilter(QObject* watched, QEvent* e) {
  // Drag events aimed at the inner editor window are sent through event(), so both windows share
  // one handler.
  if (watched == editor() && korutils::DragEvent::isDragEvent(e)) return event(e);
  return koredit::CKEditView::eventFilter(watched, e);
}

// ---------------------------------------------------------------- keypad pane

CTalDlgView::CTalDlgView(CTalDoc* doc, CTalEditView* editor)
    : korapp::CView(doc), editor_(editor), m_observedList(new korutils::CDDListBox(this)),
      m_latentList(new korutils::CDDListBox(this)), pages_(this) {
  setObjectName(QString::number(IDD));
  auto* grid = new QGridLayout(this);
  grid->setSizeConstraint(QLayout::SetNoConstraint);  // the frame gives the pane its height
  auto* observed = new QLabel("Observed ", this);
  observed->setObjectName("313");
  auto* latent = new QLabel("Latent ", this);
  latent->setObjectName("314");
  m_observedList->setObjectName("328");
  m_observedList->setControlId(328);
  m_latentList->setObjectName("330");
  m_latentList->setControlId(330);
  for (korutils::CDDListBox* l : {m_observedList, m_latentList}) l->setSelectionMode(QAbstractItemView::MultiSelection);
  auto* groups = new QComboBox(this);
  groups->setObjectName("315");
  groups->setEnabled(false);
  grid->addWidget(observed, 0, 0);
  grid->addWidget(m_observedList, 1, 0, 4, 1);
  grid->addWidget(latent, 0, 1);
  grid->addWidget(m_latentList, 1, 1, 4, 1);
  grid->addWidget(new QLabel("Groups", this), 0, 2);
  grid->addWidget(groups, 0, 3);
  int k = 0;
  for (const auto& key : kKeypad) {
    auto* b = new QPushButton(key.label, this);
    // Control ids double as object names, in decimal text.
    b->setObjectName(QString::number(key.id));
    connect(b, &QPushButton::clicked, this, [this, id = key.id] { OnKeypad(id); });
    grid->addWidget(b, 1 + k / 10, 2 + k % 10);
    ++k;
  }
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  setPalette(pal);
  setAutoFillBackground(true);
  // Runs while the pane is being built, so the lists and editor_ must already be set at this
  // point.
  OnInitialUpdate();
}

void CTalDlgView::OnInitialUpdate() {
  m_observedList->SetTarget(editor_);
  m_latentList->SetTarget(editor_);
  FillVariableLists();
}

// List rows must match the model's array indices, because a drag hands over row numbers and
// OnDropVariables uses them to index the same arrays. Sorting or filtering here would insert the
// wrong names. Without a model the lists stay as they are.
void CTalDlgView::FillVariableLists() {
  CKorstruct* model = talDoc() ? talDoc()->model() : nullptr;
  if (model == nullptr) return;
  m_observedList->clear();
  m_latentList->clear();
  // The stated count and the real array size both limit the loop, so a count that runs ahead of
  // the array is harmless.
  for (int i = 0; i < model->m_nObserved && i < model->m_observed.GetSize(); ++i) {
    const VARSTRUCT& v = model->m_observed[static_cast<size_t>(i)];
    m_observedList->addItem(QString::fromLatin1(v.szName, static_cast<int>(strnlen(v.szName, sizeof v.szName))));
  }
  for (int i = 0; i < model->m_nLatent && i < model->m_latent.GetSize(); ++i) {
    const VARSTRUCT& v = model->m_latent[static_cast<size_t>(i)];
    m_latentList->addItem(QString::fromLatin1(v.szName, static_cast<int>(strnlen(v.szName, sizeof v.szName))));
  }
}

// The event is posted rather than sent, so the text goes in after the click handler has returned.
// Qt takes ownership of a posted event and deletes it.
void CTalDlgView::OnKeypad(int id) {
  for (const auto& key : kKeypad)
    if (key.id == id && editor_) QCoreApplication::postEvent(editor_, new CKeypadEvent(id, key.text));
}

bool CTalDlgView::OnCmdMsg(int id) {
  static const int kStarts[][2] = {{ID_SETUP_TITLE, 141}, {ID_SETUP_GROUPS, 137}, {ID_SETUP_VARIABLES, 136},
                                   {ID_SETUP_DATA, 142}};
  for (const auto& s : kStarts)
    if (s[0] == id) {
      RunWizard(s[1]);
      return true;
    }
  // False tells the frame that the command is still open, and it then tries its own handling.
  return false;
}

void CTalDlgView::RunWizard(int page) {
  // the keypad's wizard knows the first four pages; its rebuild is not reloaded from here
  static const std::vector<CSetupPages::Step> kSteps(kTalmoreSteps.begin(), kTalmoreSteps.begin() + 4);
  CKorstruct* model = talDoc()->model();
  const QString path = talDoc()->GetPathName();
  const auto [last, r] = pages_.Walk(page, kSteps, model, path, 1);
  // Edited names are taken over first and independently of the result, so they reach the lists
  // even after a cancel.
  if (pages_.TakeNamesEdited()) {
    talDoc()->SetModifiedFlag(true);
    FillVariableLists();
  }
  if (r == IDOK && model != nullptr && pages_.PageChanged(last, *model, 1))
    model->BuildTalmoreSyntax(Local(path).c_str(), 1);
}

bool CTalDlgView::event(QEvent* e) {
  if (korutils::DragEvent::isDragEvent(e)) {
    static_cast<korutils::DragEvent*>(e)->setAnswer(0);  // nothing is dropped on the keypad
    return true;
  }
  return korapp::CView::event(e);
}

// ---------------------------------------------------------------- splitter window

CSplitFrame::CSplitFrame(CTalDoc* doc, CTalEditView* editor)
    : korapp::CView(doc), m_wndSplitter(new QSplitter(Qt::Vertical, this)), editor_(editor),
      keypad_(new CTalDlgView(doc, editor)) {
  m_wndSplitter->setObjectName(QString::number(0xE900));
  m_wndSplitter->setHandleWidth(0);  // the panes share the client area without a gap
  m_wndSplitter->setChildrenCollapsible(false);
  // addWidget makes the splitter the parent of both panes, and the order of the calls puts the
  // editor on top.
  m_wndSplitter->addWidget(editor);
  m_wndSplitter->addWidget(keypad_);
  // A tiny minimum size stops the keypad's contents from claiming more height than the split gives
  // it.
  keypad_->setMinimumSize(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_wndSplitter);
  setFocusProxy(editor);
}

void CSplitFrame::OnCreateClient(QSize size) {
  const int h = size.height();
  resize(size);
  m_wndSplitter->resize(size);
  // Three quarters go to the editor and one to the keypad. A height of 402 gives 300 and 100, and
  // QSplitter spreads the remaining 2 pixels itself.
  m_wndSplitter->setSizes({3 * (h / 4), h / 4});
}

bool CSplitFrame::OnCmdMsg(int id) {
  // the keypad pane first when it has the focus, then the frame's own commands
  if (keypad_->isAncestorOf(QApplication::focusWidget()) && keypad_->OnCmdMsg(id)) return true;
  if (!editor_) return false;
  // A setup command arrives here when the keypad lacks the focus or did not take it; the editor's
  // wizard then runs, which also reloads the text after a rebuild.
  static const int kPages[][2] = {{ID_SETUP_TITLE, 141},       {ID_SETUP_GROUPS, 137},     {ID_SETUP_VARIABLES, 136},
                                  {ID_SETUP_DATA, 142},        {ID_OUTPUT_TALMORE, 9005},  {ID_OUTPUT_ESTIMATIONS, 9008},
                                  {ID_OUTPUT_SAVE, 9006},      {ID_OUTPUT_SELECTIONS, 9007}};
  for (const auto& p : kPages)
    if (p[0] == id) {
      editor_->RunSetupWizard(p[1]);
      return true;
    }
  switch (id) {
    case ID_DUMP_MODEL: OnDumpModel(); return true;
    default: return editor_->OnCmdMsg(id);
  }
}

bool CSplitFrame::OnUpdateCmd(int id, korapp::CCmdUI& ui) {
  switch (id) {  // the frame's own commands: always available
    case ID_SETUP_TITLE: case ID_SETUP_GROUPS: case ID_SETUP_VARIABLES: case ID_SETUP_DATA: case ID_OUTPUT_TALMORE:
    case ID_OUTPUT_ESTIMATIONS: case ID_OUTPUT_SAVE: case ID_OUTPUT_SELECTIONS: case ID_DUMP_MODEL:
      // Returning true without touching ui.enabled leaves the caller's state in place.
      return editor_ != nullptr;
    default: return editor_ && editor_->OnUpdateCmd(id, ui);
  }
}

void CSplitFrame::OnActivateView(bool active) {
  if (korapp::CMainFrame* f = korapp::APPUTIL_GetMainFrame()) f->ToggleBarVisible(korapp::kTextView2, active ? 1 : 0);
  // The model may have changed while another window was active, so the lists are refilled on
  // return.
  if (active) keypad_->FillVariableLists();
}

void CSplitFrame::OnDumpModel() {
  auto* doc = static_cast<CTalDoc*>(GetDocument());
  if (doc != nullptr && doc->model() != nullptr) doc->model()->DumpMSF(Local(doc->GetPathName()).c_str());
}

}  // namespace korpath
