/*
 * Holds the open documents by kind, runs the engine programs on a command file and settles which
 * files a command may write. The application object owns the templates and each template owns its
 * documents, so lookups walk templates first, then documents. A run builds the engine's command,
 * waits for the child process and takes its result from the ready file. ClaimFileToWrite settles a
 * target; NoteFileWritten, called once the file is complete, keeps a digest that lets a later
 * claim replace the unchanged file without a question. The application object and main frame last
 * from APPUTIL_InitDLL to APPUTIL_ExitDLL.
 */
#include "korapp/app_util.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "korapp/services.h"
#include "korutils/create_process.h"
#include "korutils/replace_ext.h"

namespace korapp {

// ---- documents and templates ----

bool CDocument::OnOpenDocument(const QString& path) {
  // A file that cannot be opened leaves the contents and the modified flag as they were.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  contents_ = f.readAll();
  SetModifiedFlag(false);
  return true;
}

// Splitting keeps empty parts, so each string stays at its fixed index even when one before it is
// empty.
CDocTemplate::CDocTemplate(int resourceId, QString docStrings, Factory factory)
    : id_(resourceId), strings_(docStrings.split('\n')), factory_(std::move(factory)) {}

QString CDocTemplate::docString(int index) const {
  return index >= 0 && index < strings_.size() ? strings_[index] : QString();
}

bool CDocTemplate::matchesExtension(const QString& path) const {
  // filter extensions: ".wpl;*.ks8;*.gv2"
  for (QString ext : docString(4).split(';', Qt::SkipEmptyParts)) {
    ext = ext.trimmed();
    // "*.ks8" becomes ".ks8", so the test is a plain suffix comparison that keeps the dot: "a.KS8"
    // matches, "aks8" does not.
    if (ext.startsWith('*')) ext.remove(0, 1);
    if (!ext.isEmpty() && path.endsWith(ext, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// The path is set only after the contents are read, so during OnOpenDocument a lookup by path does
// not find the new document. On failure the document is closed again, which destroys it.
CDocument* CDocTemplate::OpenDocumentFile(const QString& path) {
  CDocument* doc = OpenNewDocument();
  if (!doc->OnOpenDocument(path)) {
    CloseDocument(doc);
    return nullptr;
  }
  doc->SetPathName(path);
  return doc;
}

// The returned pointer is borrowed: the template owns the document until CloseDocument. Without a
// factory a plain CDocument is made.
CDocument* CDocTemplate::OpenNewDocument() {
  std::unique_ptr<CDocument> doc = factory_ ? factory_() : std::make_unique<CDocument>();
  doc->template_ = this;
  docs_.push_back(std::move(doc));
  return docs_.back().get();
}

void CDocTemplate::CloseDocument(CDocument* doc) {
  for (auto it = docs_.begin(); it != docs_.end(); ++it)
    if (it->get() == doc) {
      // the document goes once it has left the list: its destructor may look at the list
      std::unique_ptr<CDocument> closing = std::move(*it);
      // Erasing invalidates the iterator, so the loop must end here. A document that is not in the
      // list is left alone.
      docs_.erase(it);
      return;
    }
}

// ---- progress box ----

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent), text_(new QLabel) {
  setObjectName(QString::number(IDD));
  setWindowTitle("Run");
  // Not modal, since RunServer shows the box and carries on with the run itself.
  setModal(false);
  text_->setObjectName(QString::number(IDC_TEXT));
  text_->setAlignment(Qt::AlignCenter);
  text_->setText("KORVEL/ GALVIR processor in progress, please wait ...");
  auto* layout = new QVBoxLayout(this);
  // The label was made without a parent; adding it to the layout makes it a child of the dialog,
  // which then deletes it.
  layout->addWidget(text_);
}

void CProgressDlg::setStatus(const QString& text) { text_->setText(text); }

QString CProgressDlg::status() const { return text_->text(); }

// ---- service object ----

CKorAppUtil::CKorAppUtil() = default;

void CKorAppUtil::AddDocTemplate(std::unique_ptr<CDocTemplate> t) { templates_.push_back(std::move(t)); }

CDocTemplate* CKorAppUtil::FindDocTemplate(const QString& name) {
  for (const auto& t : templates_)
    if (t->fileNewName() == name) return t.get();
  AfxMessageBox("Failed to create empty document.", kButtonsOk, kIconError);
  return nullptr;
}

// The first three letters of the extension choose the template, and the path is then compared
// without regard to case. For data the path is not compared at all: the first open document of
// "GALVIR Data" is the answer, whichever file it came from.
CDocument* CKorAppUtil::FindOpenDoc(const QString& path, int activate, int dataOnly) {
  QString name;
  QString ext = QFileInfo(path).suffix().left(3).toUpper();
  if (dataOnly) name = "GALVIR Data";
  else if (ext == "PTH") name = "Path Diagram";
  else if (ext == "KPJ") name = "KORVEL Project";
  else if (ext == "YPJ") name = "TALMORE Project";
  else if (ext == "GVD") {
    name = "GALVIR Data";
    dataOnly = 1;
  } else name = "Syntax Only";
  for (const auto& t : templates_) {
    if (t->fileNewName() != name) continue;
    for (const auto& d : t->documents())
      if (dataOnly || d->GetPathName().compare(path, Qt::CaseInsensitive) == 0) {
        if (activate && frame_) frame_->activateWindow();
        return d.get();
      }
  }
  return nullptr;
}

// Tries the path under two other extensions, in the order of the row that `mode` picks. With mode
// 1, "run.out" is looked up as "run.PTH" and then as "run.KPJ"; a mode above 2 finds nothing.
CDocument* CKorAppUtil::ScanOpenDoc(const QString& path, unsigned mode) {
  static const char* const exts[3][2] = {{".PTH", ".YPJ"}, {".PTH", ".KPJ"}, {".KPJ", ".YPJ"}};
  if (mode > 2) return nullptr;
  for (const char* ext : exts[mode]) {
    QString p = QString::fromStdString(korutils::ReplaceExt(path.toStdString(), ext));
    if (CDocument* d = FindOpenDoc(p, 0, 0)) return d;
  }
  return nullptr;
}

QString CKorAppUtil::engineFolder() {
  QString dir = qEnvironmentVariable("KORWIN32_ENGINE_DIR");
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath();
  if (!dir.endsWith('/')) dir += '/';
  return dir;
}

int CKorAppUtil::HasOptionKeyword(const QString& path, int& code) {
  if (scanOptionKeyword(path.toStdString(), code)) return 1;
  AfxMessageBox("Error in attempting to read file", kButtonsOk, kIconNone);
  return 0;
}

// Returns 0 both when the run never started and when it ended without a usable result;
// lastRunEnded_ tells the two apart, as it becomes true only after the child has ended.
int CKorAppUtil::RunServer(const QString& input, const QString& output, unsigned kind, int noSys,
                           int empty, int noIter) {
  const std::string folder = engineFolder().toStdString();
  lastRunEnded_ = false;
  CProgressDlg progress(frame_);
  progress.show();

  int code = 0;
  // HasOptionKeyword has already shown a box about the file when it fails, so the user sees two
  // boxes here. The return destroys the progress box too.
  if (kind != kKorvelRun && !HasOptionKeyword(input, code)) {
    AfxMessageBox("Unable to run input file", kButtonsOk, kIconError);
    return 0;
  }
  RunFlags flags{noSys != 0, empty != 0, noIter != 0};
  EngineCommand cmd = engineCommand(folder, input.toStdString(), output.toStdString(), kind, code, flags);
  progress.setStatus(QString::fromStdString(cmd.status));
  removeReadyFile(output.toStdString(), kind);  // an old result is never read as this run's

  korutils::CCreateProcess child;
  bool started = child.Create(cmd.argv, 1, 1, cmd.workDir) != 0;
  if (!started) {
    std::string text;
    child.GetErrorMessage(text);
    AfxMessageBox(QString("Run - Unable to run %1\n\n%2     \"%3\"")
                      .arg(input, QString::fromStdString(text), QString::fromStdString(cmd.engine)),
                  kButtonsOk, kIconError);
  } else {
    // Qt stacks override cursors, so this one must be matched by exactly one restore after the
    // wait.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (frame_) frame_->SetPaneText(0, QString::fromStdString(cmd.status));
    // Waits half a second, then a second at a time, and leaves only on kSignalled; every other
    // answer just waits again. No limit is set on the length of a run.
    if (child.WaitForTermination(500) != korutils::CCreateProcess::kSignalled)
      while (child.WaitForTermination(1000) != korutils::CCreateProcess::kSignalled) {}
    QApplication::restoreOverrideCursor();
  }
  if (frame_) frame_->SetPaneText(0, "Ready");
  progress.close();
  if (!started) return 0;
  lastRunEnded_ = true;

  std::vector<double> line1;
  // With no readable ready line the result is 0, except for a command run whose engine does not
  // write that file: there the exit status decides.
  if (!readReadyLine(output.toStdString(), kind, line1))
    return kind == kCommandRun && !writesReadyFile(cmd.engine) ? resultFromExitStatus(child.exitStatus()) : 0;
  RunOutcome outcome = runOutcome(kind, line1);
  if (outcome.backups) backupSystemFiles(input.toStdString());
  return outcome.result;
}

int CKorAppUtil::GetKorReadyFil(const QString& path, long* l1, long* l2, long* l3, double* d1,
                                double* d2, double* d3, long* l4, long* l5, long* l6) {
  return korapp::GetKorReadyFil(path.toStdString(), l1, l2, l3, d1, d2, d3, l4, l5, l6);
}

void ShowRunStopped(const QString& report) {
  AfxMessageBox(QString::fromStdString(RunStoppedText(report.toStdString())), kButtonsOk, kIconWarning);
}

// ---- files that commands write beside the user's ----

namespace {

// Files written by this program, with a digest of what was written: in this session, and
// (through the settings file, when one is kept) in earlier ones.
std::map<QString, QByteArray>& writtenFiles() {
  static std::map<QString, QByteArray> files;
  return files;
}

std::string& writtenFilesRecord() {
  static std::string ini;
  return ini;
}

// An empty array means the file could not be read. An empty file still has a 32-byte SHA-256
// digest, so the two are not confused.
QByteArray digestOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  return hash.addData(&f) ? hash.result() : QByteArray();
}

// Makes the path absolute without resolving symbolic links, so a link and its target have
// different keys.
QString keyOf(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

bool samePath(const QString& a, const QString& b) { return keyOf(a).compare(keyOf(b), Qt::CaseInsensitive) == 0; }

// The open document of `path`, of any kind.
CDocument* openDocumentOf(const QString& path) {
  CKorAppUtil* app = APPUTIL_GetApp();
  if (!app) return nullptr;
  for (const auto& t : app->templates())
    for (const auto& d : t->documents())
      if (!d->GetPathName().isEmpty() && samePath(d->GetPathName(), path)) return d.get();
  return nullptr;
}

}  // namespace

// Sets the settings file for later notes. Files noted earlier in the session stay in memory only,
// and an empty name keeps all notes there.
void KeepWrittenFilesIn(const std::string& ini) { writtenFilesRecord() = ini; }

// Call this after the file is written and closed, because the digest is taken by reading it back
// from disk.
void NoteFileWritten(const QString& path) {
  const QByteArray digest = digestOf(path);
  if (digest.isEmpty()) return;
  writtenFiles()[keyOf(path)] = digest;
  const std::string& record = writtenFilesRecord();
  if (record.empty()) return;
  IniFile ini = readIniFile(record);
  auto files = loadWrittenFiles(ini);
  const std::string key = keyOf(path).toStdString();
  // Dropping the old entry first keeps each path in the list once. With 200 entries, noting a
  // listed path again leaves 200, while a new path makes 201 and the oldest falls off.
  std::erase_if(files, [&key](const auto& f) { return f.first == key; });
  files.insert(files.begin(), {key, digest.toHex().toStdString()});
  if (files.size() > kWrittenFilesKept) files.resize(kWrittenFilesKept);
  saveWrittenFiles(files, ini);
  writeIniFile(record, ini);  // a record that cannot be written only means a question later
}

namespace {

// Whether the program wrote `path` as it is now, in this session or an earlier one.
bool writtenAsItIs(const QString& path) {
  const QByteArray now = digestOf(path);
  if (now.isEmpty()) return false;
  const auto it = writtenFiles().find(keyOf(path));
  // A note from this session settles the matter, so the settings file is consulted only for paths
  // not noted since the program started.
  if (it != writtenFiles().end()) return it->second == now;
  if (writtenFilesRecord().empty()) return false;
  const std::string key = keyOf(path).toStdString();
  for (const auto& [file, digest] : loadWrittenFiles(readIniFile(writtenFilesRecord())))
    if (file == key) return QByteArray::fromHex(QByteArray::fromStdString(digest)) == now;
  return false;
}

}  // namespace

// Returns the path to write, or an empty string when the user gives up; it writes nothing itself.
// In the loop kIdYes accepts the target, kIdNo opens the chooser, and any other answer cancels. A
// chosen name goes round again, so it too is checked against the inputs and the open documents.
QString ClaimFileToWrite(const QString& path, const QStringList& filters, const QStringList& inputs) {
  QString target = path;
  bool chosen = false;  // a name the user chose in the file chooser (which asks about replacing)
  for (;;) {
    int answer = kIdYes;
    const bool input = std::any_of(inputs.begin(), inputs.end(), [&](const QString& i) { return samePath(i, target); });
    const CDocument* open = openDocumentOf(target);
    if (input) {
      // Yes here means "choose another name", so it is turned into kIdNo, and No into kIdCancel;
      // replacing is not on offer. The next branch does the same.
      answer = AfxMessageBox(QString("%1\n\nThis file is read by the command and cannot be written by it. "
                                     "Choose another name?").arg(target),
                             kButtonsYesNo, kIconQuestion) == kIdYes ? kIdNo : kIdCancel;
    } else if (open && open->IsModified()) {
      answer = AfxMessageBox(QString("%1\n\nThis file is open with changes that are not saved and is not "
                                     "written over. Choose another name?").arg(target),
                             kButtonsYesNo, kIconQuestion) == kIdYes ? kIdNo : kIdCancel;
    } else if (!chosen && QFileInfo::exists(target)) {
      // A file unchanged since the program wrote it keeps the answer kIdYes and is replaced
      // without asking; one edited since has another digest and brings up the question.
      if (!writtenAsItIs(target))
        answer = AfxMessageBox(QString("%1 already exists.\nDo you want to replace it?\n\n"
                                       "Yes replaces it, No chooses another name, Cancel writes nothing.")
                                   .arg(target),
                               kButtonsYesNoCancel, kIconQuestion);
    }
    if (answer == kIdYes) return target;
    if (answer != kIdNo) return {};
    target = services().chooseSaveFile(QStringLiteral("Save As"), filters, target);
    if (target.isEmpty()) return {};
    chosen = true;
  }
}

// ---- windows ----

int CenterDialogBox(QWidget* dialog) {
  QWidget* parent = dialog ? dialog->parentWidget() : nullptr;
  if (!parent) return 0;
  // screen rectangles, frames included for windows
  QRect outer = parent->isWindow() ? parent->frameGeometry()
                                   : QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
  // a hidden window has no frame yet
  QSize size = dialog->isWindow() && dialog->isVisible() ? dialog->frameGeometry().size() : dialog->size();
  // Centres on the parent: left 100, width 800 and a dialog 300 wide give 100 + 400 - 150 = 350.
  // Negative positions become 0.
  QPoint at(std::max(0, outer.left() + outer.width() / 2 - size.width() / 2),
            std::max(0, outer.top() + outer.height() / 2 - size.height() / 2));
  // A window is moved in screen coordinates, a child widget in those of its parent.
  dialog->move(dialog->isWindow() ? at : parent->mapFromGlobal(at));
  dialog->show();
  // Paints at once instead of waiting for the event loop, so the dialog is drawn even if the
  // caller goes straight on to long work.
  dialog->repaint();
  return 1;
}

// ---- library entry points ----

namespace {
std::unique_ptr<CKorAppUtil> theApp;
std::unique_ptr<CMainFrame> theFrame;
}  // namespace

// The application object comes first because the frame takes its project options from it. Both
// stay owned here; callers get plain pointers.
CMainFrame* APPUTIL_InitDLL() {
  theApp = std::make_unique<CKorAppUtil>();
  theFrame = std::make_unique<CMainFrame>();
  theApp->setMainFrame(theFrame.get());
  theFrame->setProjOption(theApp->GetProjOption());
  return theFrame.get();
}

CKorAppUtil* APPUTIL_GetApp() { return theApp.get(); }

CMainFrame* APPUTIL_GetMainFrame() { return theFrame.get(); }

void APPUTIL_ExitDLL() {
  // The pointer is already null while the object and its documents are destroyed, so a destructor
  // that calls APPUTIL_GetApp() gets null. The frame still exists at that point.
  theApp.reset();
  theFrame.reset();
}

}  // namespace korapp
