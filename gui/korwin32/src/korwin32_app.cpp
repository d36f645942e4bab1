/*
 * Runs the application: startup, command dispatch, the handling of documents and shutdown.
 * InitInstance creates the main frame, registers the document templates, restores the settings and
 * hooks the idle work into the event loop. Command ids arrive in OnCommand, which serves the
 * program's own and offers the rest to the active view. Closing and exit commands go through
 * AskToSave, where a Cancel answer stops them. The recent file list is shared by the frame, the
 * opening code and the ini file, and ExitInstance has to save it before the framework is taken
 * down.
 */
#include "korwin32_app.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPageSetupDialog>
#include <QPalette>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QGuiApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "import_data.h"
#include "koredit/kedit.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korapp/services.h"
#include "korpath/path_doc.h"
#include "korpath/projects.h"
#include "korutils/utils.h"

namespace korwin32 {

using korapp::CDocTemplate;
using korapp::CDocument;

namespace {

// The program's own document types in File New order: resource id and document strings;
// the path library's projects and diagrams follow.
const struct {
  int id;
  // Fields separated by newlines and counted from 0. In the first entry field 1 is "SYNTAX" and
  // field 3 is the filter text that OpenFilters reads through docString(3), so an added or dropped
  // newline shifts the later fields.
  const char* strings;
} kTemplates[] = {
    {1100, "\nSYNTAX\nSyntax Only\nSyntax Only(*.wpl;*.ks8;*.gv2;*.syn)\n.wpl;*.ks8;*.gv2;*.syn\nSyntax.Only\n"},
    {1101, "\nOUTPUT\nOutput\nOutput (*.out;*.fit)\n.out;*.fit\nOutput\n"},
    {1301, "\nDATA\nGALVIR Data\nGALVIR Data (*.gvd)\n.gvd\nGALVIR.Data\nGALVIR Data"},
};

void processEvents() { QApplication::processEvents(); }

// Dialogs on light grey with black text.
void setDialogColours() {
  QPalette pal = QApplication::palette("QDialog");
  // Set for the QDialog class only, so other widgets outside dialogs keep the application palette.
  pal.setColor(QPalette::Window, QColor(192, 192, 192));
  pal.setColor(QPalette::WindowText, Qt::black);
  QApplication::setPalette(pal, "QDialog");
}

}  // namespace

QEvent::Type idleUpdateEventType() {
  // The static keeps one registered number for the whole run. Registering on each call would give
  // the sender and the receivers different types.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Defined here so that the header can do with a declaration. The object is made at the first page
// setup and kept, so later dialogs start from the settings chosen before.
struct CKorWin32App::Printer {
  QPrinter printer;
};

CKorWin32App::CKorWin32App() = default;

// The idle connection captures this and must not outlive the object. Disconnecting again after
// ExitInstance does no harm.
CKorWin32App::~CKorWin32App() { QObject::disconnect(idleHook_); }

void CKorWin32App::RegisterTemplates(korapp::CKorAppUtil& app) {
  for (const auto& t : kTemplates) {
    CDocTemplate::Factory factory;
    if (t.id == 1100 || t.id == 1101)  // syntax and output files: the text editor
      factory = [] { return std::make_unique<koredit::CKEditDoc>(); };
    if (t.id == 1301)  // GVD data files: the data spreadsheet
      factory = [] { return std::make_unique<kordata::CDataDoc>(); };
    // OpenDocumentFile tries the templates in list order and falls back on the front one, so the
    // order of registration affects which type opens a file.
    app.AddDocTemplate(std::make_unique<CDocTemplate>(t.id, QString(t.strings), factory));
  }
  korpath::PATH_InitDLL();
  korpath::AddTemplateTalType();
  korpath::AddTemplateKorType();
  korpath::AddTemplatePathType();
  // Both callbacks capture this, so the application object has to stay alive as long as the
  // framework may call them.
  app.setDocumentOpener([this](const QString& path) { return OpenDocumentFile(path); });
  app.setRecentFileHook([this](const QString& path) { AddToRecentFileList(path); });
}

namespace {

constexpr const char* kWindowSection = "Main Window";

// The main window's place: as it was left (kept on the screen), else four fifths of the
// screen in its middle.
void PlaceMainWindow(QWidget& frame, const korapp::IniFile& ini) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // On an available area of 1920 by 1040 this gives 1536 by 832. It stays in force when no usable
  // position was saved.
  QRect r(0, 0, avail.width() * 4 / 5, avail.height() * 4 / 5);
  r.moveCenter(avail.center());
  bool maximized = false;
  if (const std::string* text = ini.get(kWindowSection, "Position")) {
    int x = 0, y = 0, w = 0, h = 0, m = 0;
    // All five numbers must be read and the size must be at least 200 by 150; otherwise the entry
    // is ignored as a whole.
    if (std::sscanf(text->c_str(), "%d %d %d %d %d", &x, &y, &w, &h, &m) == 5 && w >= 200 && h >= 150) {
      // The size is cut to the screen first, because std::clamp below needs its lower bound not
      // above its upper one. QRect's right() is left + width - 1, hence the + 1: on a screen from
      // 0 to 1919 a window 800 wide can start at 1120 at most.
      r = QRect(x, y, std::min(w, avail.width()), std::min(h, avail.height()));
      // at least its title stays on the screen
      r.moveLeft(std::clamp(r.left(), avail.left(), avail.right() - r.width() + 1));
      r.moveTop(std::clamp(r.top(), avail.top(), avail.bottom() - r.height() + 1));
      maximized = m != 0;
    }
  }
  frame.setGeometry(r);
  // Maximized after the geometry is set, so that restoring the window returns it to r.
  if (maximized) frame.setWindowState(frame.windowState() | Qt::WindowMaximized);
}

void SaveMainWindow(const QWidget& frame, korapp::IniFile& ini) {
  // For a maximized window this is the place it returns to when restored, so the saved numbers do
  // not describe the full screen.
  const QRect r = frame.normalGeometry().isValid() ? frame.normalGeometry() : frame.geometry();
  char text[80];
  // The order must match the sscanf in PlaceMainWindow. Five ints of up to 11 characters, four
  // blanks and the terminator make 60, which fits the 80 bytes.
  std::snprintf(text, sizeof text, "%d %d %d %d %d", r.x(), r.y(), r.width(), r.height(), frame.isMaximized() ? 1 : 0);
  ini.set(kWindowSection, "Position", text);
}

}  // namespace

bool CKorWin32App::InitInstance(const StartOptions& options) {
  helpPath_ = QCoreApplication::applicationDirPath() + "/guide/korwin32.md";
  bool splash = !options.noSplash && !options.hidden;
  setDialogColours();
  recent_.clear();
  // Loaded ahead of the frame's creation, so the list is complete when the frame first asks for it
  // through the callback set below.
  for (const std::string& f : korapp::loadRecentFiles(korapp::readIniFile(korapp::iniFilePath()), kRecentFiles))
    recent_.push_back(QString::fromStdString(f));

  korapp::CMainFrame* frame = korapp::APPUTIL_InitDLL();
  if (!frame) return false;
  frame->setCommandHandler([this](int id) { OnCommand(id); });
  frame->setAppCommands([this](int id) { return HandlesCommand(id); });
  frame->setRecentFiles([this] { return recent_; });
  // Has to come before any document is opened, as OpenDocumentFile takes the front of the template
  // list without checking for an empty one.
  RegisterTemplates(*korapp::APPUTIL_GetApp());
  frame->setAcceptDrops(true);

  if (splash) {
    korapp::CAboutDlg box(true, frame);
    box.setWindowFlags(Qt::SplashScreen);
    korapp::CenterDialogBox(&box);
    korutils::Delay(2000, processEvents);
  }
  // A hidden start neither places nor shows the frame, and SaveIniSettings in turn stores no
  // position for an invisible one.
  if (!options.hidden) {
    PlaceMainWindow(*frame, korapp::readIniFile(korapp::iniFilePath()));
    frame->show();
  }

  // The options are in place before the document from the command line is opened.
  LoadIniSettings();

  if (!options.document.isEmpty()) {
    QFileInfo info(options.document);
    // A missing file or a folder is passed over, and the program starts without a document.
    if (info.exists() && !info.isDir()) OpenDocumentFile(options.document);
  }
  // The dispatcher signals just before the event loop goes to sleep, which serves as the idle
  // moment. The direct call that follows brings the bars up to date before the loop has started.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    idleHook_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { OnIdle(0); });
  OnIdle(0);
  return true;
}

bool CKorWin32App::OnIdle(long count) {
  korapp::CMainFrame* main = korapp::APPUTIL_GetMainFrame();
  // modal loops have no idle passes
  if (count == 0 && main && !QApplication::activeModalWidget()) {
    main->UpdateBars();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Leaves only separate windows whose direct parent is the main frame. The update event is
      // sent, not posted, so it can live on the stack.
      if (w == main || w->parentWidget() != main) continue;
      QEvent update(idleUpdateEventType());
      QApplication::sendEvent(w, &update);
      if (w == QApplication::activeWindow() && !QWidget::mouseGrabber()) main->activateWindow();
    }
  }
  return false;
}

void CKorWin32App::AddToRecentFileList(const QString& path) {
  // The absolute path lets a file opened by a relative name match its earlier entry.
  QString full = QFileInfo(path).absoluteFilePath();
  // Erasing before inserting moves a known file to the front without a duplicate: a, b, c becomes
  // c, a, b when c is opened again.
  recent_.erase(std::remove(recent_.begin(), recent_.end(), full), recent_.end());
  recent_.insert(recent_.begin(), full);
  if (recent_.size() > kRecentFiles) recent_.resize(kRecentFiles);
}

void CKorWin32App::ExitInstance() {
  // The order matters: the idle hook goes first because OnIdle uses the frame, and the settings
  // are saved while the frame and the options still exist.
  QObject::disconnect(idleHook_);
  SaveIniSettings();
  korapp::APPUTIL_ExitDLL();
}

void CKorWin32App::LoadIniSettings() {
  korapp::IniFile ini = korapp::readIniFile(korapp::iniFilePath());
  korapp::loadOptions(ini, *korapp::APPUTIL_GetApp()->GetOption());
  korapp::KeepWrittenFilesIn(korapp::iniFilePath());  // known again in a later session
}


void CKorWin32App::SaveIniSettings() {
  std::string path = korapp::iniFilePath();
  korapp::IniFile ini = korapp::readIniFile(path);  // keys of others are kept
  korapp::saveOptions(*korapp::APPUTIL_GetApp()->GetOption(), ini);
  // The position is written only for a visible frame, so a hidden run leaves the remembered place
  // as it was.
  if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame(); frame && frame->isVisible())
    SaveMainWindow(*frame, ini);
  std::vector<std::string> recent;
  for (const QString& f : recent_) recent.push_back(f.toStdString());
  korapp::saveRecentFiles(recent, kRecentFiles, ini);
  korapp::writeIniFile(path, ini);
}

CDocument* CKorWin32App::OpenDocumentFile(const QString& path) {
  korapp::CKorAppUtil& app = *korapp::APPUTIL_GetApp();
  CDocument* doc = app.FindOpenDoc(path, 1, 0);
  for (const auto& t : app.templates())  // the framework's own match: any type, same path
    for (const auto& d : t->documents())
      if (!doc && d->GetPathName().compare(path, Qt::CaseInsensitive) == 0) doc = d.get();
  // An open document is read again instead of opened twice. If it has changes and the user does
  // not answer Yes, it is kept and returned, which callers take as a successful opening.
  if (doc) {
    if (doc->IsModified() &&
        korapp::AfxMessageBox(QString("%1\n\nThis file has been changed. Read it again from the disk and "
                                      "lose the changes?")
                                  .arg(path),
                              korapp::kButtonsYesNo, korapp::kIconQuestion) != korapp::kIdYes) {
      activateViewOf(doc);  // kept as it is, and shown
      return doc;
    }
    // Null makes OnFileOpen report the failure and OnOpenRecentFile also drop the entry.
    if (!doc->OnOpenDocument(path)) return nullptr;
    AddToRecentFileList(path);
    // a sheet that now holds another file takes that file's name
    if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame()) frame->RetitleViews(doc);
    activateViewOf(doc);
    return doc;
  }
  // The first template whose extension matches wins; a file that none claims is opened with the
  // front template.
  CDocTemplate* type = app.templates().front().get();
  for (const auto& t : app.templates())
    if (t->matchesExtension(path)) {
      type = t.get();
      break;
    }
  doc = type->OpenDocumentFile(path);
  // Only a successful opening enters the recent list.
  if (doc) AddToRecentFileList(path);
  if (korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame()) frame->RetitleViews();
  return doc;
}

// Must list the same ids as the cases in OnCommand. An id missing here would be put to the active
// view by CommandGreyed, although the program handles it itself.
bool CKorWin32App::HandlesCommand(int id) const {
  switch (id) {
    case ID_FILE_NEW: case ID_FILE_OPEN: case ID_FILE_CLOSE: case ID_FILE_PRINT_SETUP: case ID_APP_EXIT:
    case ID_FILE_CLOSE_ALL: case ID_HELP_CONTENTS: case korapp::ID_APP_ABOUT: case ID_IMPORT_DATA:
    case ID_ASCII_TO_GVD: case korapp::ID_WINDOW_ARRANGE: case korapp::ID_WINDOW_CASCADE:
    case korapp::ID_WINDOW_TILE_HORZ: case korapp::ID_WINDOW_TILE_VERT:
      return true;
    // The recent file ids reach only as far as the list: with three entries, the first id and the
    // two after it.
    default: return id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + static_cast<int>(recent_.size());
  }
}

bool CKorWin32App::CommandGreyed(int id) const {
  if (HandlesCommand(id)) return false;
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  korapp::CView* view = frame ? frame->GetActiveView() : nullptr;
  korapp::CCmdUI ui;
  // Greyed means that the view knows the command and has disabled it. Without a view, or with a
  // view that does not answer for the id, the result is false.
  return view != nullptr && view->OnUpdateCmd(id, ui) && !ui.enabled;
}

// True means that the command was taken, even if the user then cancelled it; false means that
// nobody here ran it.
bool CKorWin32App::OnCommand(int id) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  switch (id) {
    case ID_FILE_OPEN: OnFileOpen(); return true;
    case ID_APP_EXIT:
      if (!SaveAllModified()) return true;  // the user stays
      exitRequested_ = true;
      if (frame) frame->SetExitConfirmed(true);  // the frame's closing asks nothing more
      QApplication::quit();
      return true;
    case ID_FILE_CLOSE_ALL: OnCloseAll(); return true;
    case ID_FILE_CLOSE: OnFileClose(); return true;
    case korapp::ID_WINDOW_ARRANGE:
    case korapp::ID_WINDOW_CASCADE:
      if (frame) frame->CascadeViews();
      return true;
    case korapp::ID_WINDOW_TILE_HORZ:
    case korapp::ID_WINDOW_TILE_VERT:
      if (frame) frame->mdiArea()->tileSubWindows();
      return true;
    case ID_HELP_CONTENTS: OnHelpContents(); return true;
    case ID_FILE_NEW: OnFileNew(); return true;
    case ID_FILE_PRINT_SETUP: OnFilePrintSetup(); return true;
    case korapp::ID_APP_ABOUT: OnAppAbout(); return true;
    case ID_IMPORT_DATA: OnImportData(); return true;
    case ID_ASCII_TO_GVD: OnAsciiToGvd(); return true;
    default:
      // Checked against the present size of the list, which keeps the index passed on within
      // recent_.
      if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + static_cast<int>(recent_.size())) {
        OnOpenRecentFile(static_cast<std::size_t>(id - ID_FILE_MRU_FILE1));
        return true;
      }
      // the active view's commands; a disabled one is not run
      if (CommandGreyed(id)) return false;
      if (frame)
        if (korapp::CView* view = frame->GetActiveView())
          if (view->OnCmdMsg(id)) return true;
      // the frame's own tool bar switch, with or without a window
      if (frame && id == korapp::ID_VIEW_TOOLBAR) {
        frame->OnViewToolBar();
        return true;
      }
      return false;
  }
}

void CKorWin32App::OnFileNew() {
  std::vector<CDocTemplate*> types;
  // Templates without a File New name are not offered. The pointers stay owned by the
  // application's template list.
  for (const auto& t : korapp::APPUTIL_GetApp()->templates())
    if (!t->fileNewName().isEmpty()) types.push_back(t.get());
  if (types.empty()) return;
  CDocTemplate* chosen = types.front();
  // With a single type there is nothing to choose, and the dialog is left out.
  if (types.size() > 1) {
    QDialog dialog(korapp::APPUTIL_GetMainFrame());
    dialog.setObjectName(QString::number(IDD_NEWTYPE));
    dialog.setWindowTitle("New");
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QString::number(IDC_NEWTYPE_LIST));
    for (CDocTemplate* t : types) list->addItem(t->fileNewName());
    list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    if (korapp::services().runModal(dialog, IDD_NEWTYPE) != QDialog::Accepted || list->currentRow() < 0) return;
    // The list was filled from types in the same order, so its row is the index; the check above
    // has excluded -1.
    chosen = types[static_cast<std::size_t>(list->currentRow())];
  }
  CDocument* doc = chosen->OpenNewDocument();
  // A document that could not be set up is closed at once and does not stay in its template's
  // list.
  if (!doc->OnNewDocument()) chosen->CloseDocument(doc);
}

void CKorWin32App::OnAppAbout() {
  korapp::CAboutDlg about(false, korapp::APPUTIL_GetMainFrame());
  korapp::services().runModal(about, korapp::CAboutDlg::IDD);
}

// Each document class offers its window under a different accessor, so the casts are tried in
// turn. A document of another class, or one without a window yet, leaves the active window as it
// is.
void CKorWin32App::activateViewOf(CDocument* doc) {
  auto* edit = dynamic_cast<koredit::CKEditDoc*>(doc);
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  if (edit && edit->view() && frame) frame->ActivateView(edit->view());
  auto* talmore = dynamic_cast<korpath::CTalDoc*>(doc);
  if (talmore && talmore->frameWindow() && frame) frame->ActivateView(talmore->frameWindow());
  auto* data = dynamic_cast<kordata::CDataDoc*>(doc);
  if (data && data->GetDataView() && frame) frame->ActivateView(data->GetDataView());
  auto* diagram = dynamic_cast<korpath::CPathDoc*>(doc);
  if (diagram && diagram->GetFirstView() && frame) frame->ActivateView(diagram->GetFirstView());
}

void CKorWin32App::OnFilePrintSetup() {
  if (!printer_) printer_ = std::make_unique<Printer>();
  QPageSetupDialog dialog(&printer_->printer, korapp::APPUTIL_GetMainFrame());
  dialog.setObjectName(QString::number(IDD_PRINTSETUP));
  // Qt builds this dialog, so its buttons have to be searched for; where no button box is found,
  // the naming is skipped.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setObjectName("1");
    if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) cancel->setObjectName("2");
  }
  korapp::services().runModal(dialog, IDD_PRINTSETUP);
}

void CKorWin32App::OnOpenRecentFile(std::size_t index) {
  // A copy, because a successful opening reorders recent_ and would change what a reference points
  // to.
  QString path = recent_[index];
  if (!OpenDocumentFile(path)) {
    // A failed opening does not reach the AddToRecentFileList calls in OpenDocumentFile, so the
    // index still names the same entry.
    recent_.erase(recent_.begin() + static_cast<std::ptrdiff_t>(index));
    korapp::AfxMessageBox("Failed to open document.", korapp::kButtonsOk, korapp::kIconError);
  }
}

QStringList CKorWin32App::OpenFilters() {
  QStringList filters;
  for (const auto& t : korapp::APPUTIL_GetApp()->templates()) {
    // "Syntax Only(*.wpl;*.ks8;*.gv2)": the chooser separates patterns by blanks
    QString f = t->docString(3);
    const qsizetype open = f.indexOf('(');
    // A template whose filter text has no bracket names no pattern and gets no row in the chooser.
    if (open < 0) continue;
    // "Output (*.out;*.fit)" becomes "Output (*.out *.fit)"; the closing bracket comes along with
    // the second part.
    f = f.left(open).trimmed() + " (" + f.mid(open + 1).replace(';', ' ');
    filters << f;
  }
  filters << "All Files (*)";
  return filters;
}

void CKorWin32App::OnFileOpen() {
  const QStringList filters = OpenFilters();
  int row = 1;
  QString path = korapp::services().chooseFile(false, "Open", filters, &row);
  // An empty path means that the chooser was cancelled, which needs no message.
  if (!path.isEmpty() && !OpenDocumentFile(path))
    korapp::AfxMessageBox("Failed to open document.", korapp::kButtonsOk, korapp::kIconError);
}

// Callers need to test only for kIdCancel, which covers both the user's Cancel and a save that did
// not succeed. An unmodified document answers kIdNo without a question.
int CKorWin32App::AskToSave(CDocument* doc) {
  if (!doc->IsModified()) return korapp::kIdNo;
  const QString name = doc->GetPathName().isEmpty() ? QString("Untitled") : QFileInfo(doc->GetPathName()).fileName();
  const int answer = korapp::AfxMessageBox(QString("Save changes to %1?").arg(name), korapp::kButtonsYesNoCancel,
                                           korapp::kIconWarning);
  if (answer == korapp::kIdYes && !SaveDocument(doc)) return korapp::kIdCancel;  // not saved: stay
  return answer;
}

bool CKorWin32App::SaveDocument(CDocument* doc) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  if (!frame) return false;
  // Saving is a command of the view, so the document's window has to be found first; a document
  // without one cannot be saved here and gives false.
  for (QMdiSubWindow* w : frame->mdiArea()->subWindowList()) {
    auto* view = dynamic_cast<korapp::CView*>(w->widget());
    if (!view) continue;
    auto* talmore = dynamic_cast<korpath::CTalDoc*>(doc);
    // The window of a CTalDoc is also recognised through the document's frameWindow(), in case the
    // view does not report that document as its own.
    if (view->GetDocument() != doc && !(talmore && view == talmore->frameWindow())) continue;
    view->OnCmdMsg(koredit::ID_FILE_SAVE);
    // The modified flag tells the outcome: if it is still set after the command, the save counts
    // as failed, and AskToSave turns that into Cancel.
    return !doc->IsModified();
  }
  return false;
}

bool CKorWin32App::SaveAllModified() {
  for (const auto& t : korapp::APPUTIL_GetApp()->templates())
    for (const auto& d : t->documents())
      if (AskToSave(d.get()) == korapp::kIdCancel) return false;
  return true;
}

void CKorWin32App::OnCloseAll() {
  for (const auto& t : korapp::APPUTIL_GetApp()->templates()) {
    // The front is fetched anew on each pass, because CloseDocument takes the document out of this
    // list and an iterator would not survive that. Cancel leaves the remaining documents open.
    while (!t->documents().empty()) {
      CDocument* doc = t->documents().front().get();
      if (AskToSave(doc) == korapp::kIdCancel) return;
      t->CloseDocument(doc);
    }
  }
}

void CKorWin32App::OnFileClose() {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  korapp::CView* view = frame ? frame->GetActiveView() : nullptr;
  if (!view) return;
  CDocument* doc = view->GetDocument();
  if (!doc) {  // a graph window
    // Such a view has no document to save or close, so its sub-window is closed directly.
    for (QMdiSubWindow* w : frame->mdiArea()->subWindowList())
      if (w->widget() == view) w->close();
    return;
  }
  if (AskToSave(doc) == korapp::kIdCancel) return;
  if (CDocTemplate* t = doc->GetDocTemplate()) t->CloseDocument(doc);
}

// The user guide in a window of its own; its links lead through the guide's pages.
void CKorWin32App::OnHelpContents() {
  if (!QFileInfo(helpPath_).isFile()) {
    korapp::AfxMessageBox(QString("The user guide is not installed here: %1 is missing.\n\n"
                                  "Its pages are the files of docs/guide in the sources.")
                              .arg(QDir::toNativeSeparators(helpPath_)),
                          korapp::kButtonsOk, korapp::kIconWarning);
    return;
  }
  // The window is reused while it is open. It deletes itself on closing, and help_ has to read as
  // null afterwards for a new one to be made.
  if (!help_) {
    auto* browser = new QTextBrowser(korapp::APPUTIL_GetMainFrame());
    browser->setWindowFlags(Qt::Window);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->setWindowTitle("KorWin32 Help");
    browser->setOpenExternalLinks(true);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    QRect r(0, 0, avail.width() * 3 / 5, avail.height() * 4 / 5);
    r.moveCenter(avail.center());
    browser->setGeometry(r);
    help_ = browser;
  }
  auto* browser = static_cast<QTextBrowser*>(help_.data());
  // Set on every call, so asking for help again returns an open window to the guide's first page.
  // The type is given so that the text is shown as Markdown.
  browser->setSource(QUrl::fromLocalFile(helpPath_), QTextDocument::MarkdownResource);
  browser->show();
  browser->raise();
  browser->activateWindow();
}

}  // namespace korwin32
