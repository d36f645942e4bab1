/*
 * Implements a text-editor document and its view for command files and engine reports. The
 * document chooses load and save formats by file extension and keeps the path and modified flag;
 * the view passes almost all editing to a CEditor through SendMessage. Menu commands enter at
 * OnCmdMsg and get their state from OnUpdateCmd. A run saves the text, starts an engine on that
 * file and opens the .OUT report, from which a conversion can then start. The editor and the
 * document each hold a modified flag, so saving has to clear both.
 */
#include "koredit/kedit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextBlock>
#include <QVBoxLayout>
#include <fstream>

#include "korapp/launcher.h"
#include "korapp/ready_names.h"
#include "korapp/services.h"
#include "korout/outconv.h"
#include "korutils/replace_ext.h"
#include "shared/filenames.h"

namespace koredit {

using korapp::AfxMessageBox;

namespace {

// Gives the extension with its dot in upper case, taken from the last dot of the file name alone:
// "dir.x/a.b.out" gives ".OUT". A name without a dot gives an empty string, so callers compare
// with upper-case literals and need no test for a missing extension.
QString extensionOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf('.');
  return dot < 0 ? QString() : name.mid(dot).toUpper();
}

QString replaceExt(const QString& path, const char* ext) {
  return QString::fromStdString(korutils::ReplaceExt(path.toStdString(), ext));
}

// May return null, so callers in this file test it before use.
korapp::CMainFrame* frame() { return korapp::APPUTIL_GetMainFrame(); }

// Whether the command file asks for a path diagram: the first line whose text, after
// leading blanks and tabs, begins with "PD" or "PATH DIAG" (any case).  -1: unreadable.
int asksForPathDiagram(const QString& path) {
  // Binary mode leaves a carriage return at the end of a line. That does no harm here, because
  // only the start of the text is compared.
  std::ifstream in(path.toStdString(), std::ios::binary);
  if (!in) return -1;
  std::string line;
  while (std::getline(in, line)) {
    // lines are read in pieces of at most 1023 characters
    for (std::size_t at = 0; at < line.size() || at == 0; at += 1023) {
      // An empty line still makes one pass, since substr(0) is valid on an empty string. In a line
      // of 2000 characters the second piece starts at 1023 and is tested like a line of its own.
      std::string piece = line.substr(at, 1023);
      std::size_t i = piece.find_first_not_of(" \t");
      // A blank piece ends the search in this line, and the next line is read.
      if (i == std::string::npos) break;
      // Only the prefix counts, so any word that starts with PD is a match as well.
      QString text = QString::fromLatin1(piece.c_str() + i).toUpper();
      if (text.startsWith("PD") || text.startsWith("PATH DIAG")) return 1;
    }
  }
  // Reaching the end of the file also sets the stream's fail state, so only bad() tells a read
  // error from a file that never asks.
  return in.bad() ? -1 : 0;
}

// OK (control 1) and Cancel (control 2) as the form's last row.
void addOkCancel(QDialog& dialog, QFormLayout& form) {
  // The box has no parent yet; adding it to the form of the dialog hands it over, and it is
  // deleted with the dialog.
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form.addRow(box);
}

}  // namespace

// ---- document ----

CKEditDoc::CKEditDoc() : CKEditDoc([](CKEditDoc* doc) { return new CKEditView(doc); }, true) {}

// The factory runs while this document is still under construction, so a view made here may keep
// the pointer but should not call into the document yet. With inFrame false, or without a main
// frame, the view is not added to any window and its owner has to place it.
CKEditDoc::CKEditDoc(const std::function<CKEditView*(CKEditDoc*)>& makeView, bool inFrame) : view_(makeView(this)) {
  if (korapp::CMainFrame* f = frame(); f && inFrame) f->AddView(view_, "Untitled");
}

// A view that sits in an MDI subwindow is deleted by way of that subwindow, because a QWidget
// deletes its children. Deleting the view alone would leave an empty subwindow behind.
CKEditDoc::~CKEditDoc() {
  if (!view_) return;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(view_->parentWidget())) delete sub;
  else delete view_.data();
}

// The flag is lowered after the view has cleared its text, because the clearing itself may signal
// a change through watchChanges.
bool CKEditDoc::OnNewDocument() {
  if (!view_) return false;
  view_->OnNewDoc();
  SetModifiedFlag(false);  // an empty new text is unchanged
  return true;
}

// Chooses the load message by extension, with plain text for all others. The view loads first, and
// only then is the base class called. The modified flag is lowered last, since the view's change
// handler can only raise it.
bool CKEditDoc::OnOpenDocument(const QString& path) {
  if (!view_) return false;
  // extensions compared on their first four characters
  static const struct {
    const char* ext;
    unsigned message;
  } kinds[] = {{".bmp", EM_LOADBMP}, {".pcx", EM_LOADPCX}, {".gif", EM_LOADGIF}, {".tif", EM_LOADTIF},
               {".tga", EM_LOADTGA}, {".wmf", EM_LOADWMF}, {".rtf", EM_LOADRTF}};
  // Cutting to four characters lets longer spellings through: "scan.tiff" gives ".TIFF", then
  // ".TIF", and loads with EM_LOADTIF.
  const QString ext = extensionOf(path).left(4);
  unsigned message = EM_LOADTEXT;
  for (const auto& k : kinds)
    if (ext.compare(k.ext, Qt::CaseInsensitive) == 0) message = k.message;
  // a file that cannot be loaded leaves the document as it was
  if (!view_->OnOpenDoc(path, message)) return false;
  korapp::CDocument::OnOpenDocument(path);  // the file's bytes
  SetModifiedFlag(false);
  return true;
}

// Writes RTF for .RTF, goes through the metafile copy for .WMF and writes plain text for every
// other extension. On failure it tells the user and leaves the modified flag alone, so callers
// need no message of their own.
bool CKEditDoc::OnSaveDocument(const QString& path) {
  if (!view_) return false;
  const QString ext = extensionOf(path).left(4);
  int ok;
  if (ext == ".RTF") ok = view_->OnSaveDoc(path, EM_SAVERTF);
  else if (ext == ".WMF") ok = view_->OnSaveWMF(metafile_, path);
  else ok = view_->OnSaveDoc(path, EM_SAVETEXT);
  if (!ok) {
    AfxMessageBox("Failed to save document.", korapp::kButtonsOk, korapp::kIconError);
    return false;
  }
  SetModifiedFlag(false);
  return true;
}

// Asks for a name, saves there and only then takes over the new path, so a cancelled or failed
// save leaves the document under its old name. The result is false in both cases, which
// SaveModified passes on to its caller.
bool CKEditDoc::OnSaveAs() {
  const QString current = GetPathName();
  const QString ext = extensionOf(current);
  static const char* const kExts[] = {".KS8", ".GV2", ".WPL", ".OUT"};
  // Row 0 means that the current file is none of the four listed kinds; rows 1 to 4 match both
  // kExts and the first four filters, so the two lists must keep the same order.
  int row = 0;
  for (int k = 0; k < 4; ++k)
    if (ext == kExts[k]) row = k + 1;
  // Remembered before the dialog, because OnSaveDocument takes the picture from this file when the
  // new name also ends in .WMF.
  if (ext == ".WMF") metafile_ = current;
  const QStringList filters = {"KORVEL Syntax (*.KS8)", "GALVIR Syntax (*.GV2)", "TALMORE Syntax (*.Wpl)",
                               "Output Files (*.out)", "All Files (*.*)"};
  int chosenRow = row == 0 ? 1 : row;  // "others" show the first row
  QString path = korapp::services().chooseFile(true, "Save As", filters, &chosenRow);
  if (path.isEmpty()) return false;
  // A name typed without extension gets that of the current file, not of the filter picked in the
  // dialog. With a .OUT file open, row is 4 and "copy" becomes "copy.OUT"; for row 0 the name
  // stays as typed.
  if (QFileInfo(path).suffix().isEmpty() && row > 0) path += kExts[row - 1];
  if (!OnSaveDocument(path)) return false;
  SetPathName(path);
  if (view_) view_->setWindowTitle(path);
  return true;
}

bool CKEditDoc::DoFileSave() {
  if (GetPathName().isEmpty()) return OnSaveAs();
  return OnSaveDocument(GetPathName());
}

// True means that the caller may go on. "No" goes on with the modified flag still set; Cancel, or
// a "Yes" whose save failed or was itself cancelled, returns false and must stop the caller.
bool CKEditDoc::SaveModified() {
  if (!IsModified()) return true;
  QString name = GetPathName().isEmpty() ? QString("Untitled") : QFileInfo(GetPathName()).fileName();
  switch (AfxMessageBox(QString("Save changes to %1?").arg(name), korapp::kButtonsYesNoCancel,
                        korapp::kIconWarning)) {
    case korapp::kIdYes: return DoFileSave();
    case korapp::kIdNo: return true;
    default: return false;
  }
}

// The source is opened first, and the target only if that worked, so an unreadable source does not
// truncate an existing target.
void CKEditDoc::CopyFile(const QString& source, const QString& target) {
  QFile in(source), out(target);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  out.write(in.readAll());
}

// ---- view ----

CKEditView::CKEditView(CKEditDoc* doc, QWidget* parent) : korapp::CView(doc, parent), editor_(new CEditor(this)) {
  editor_->setGeometry(rect());
  editor_->SendMessage(EM_SETUNDOLIMIT, 1000);
  editor_->SendMessage(EM_SETCOLOURS, 0x5000F);
  editor_->onError = [](const QString& text) { AfxMessageBox(text, korapp::kButtonsOk, korapp::kIconError); };
  // Code 29 flips the insert mode by reading the present state and sending its opposite.
  editor_->notify = [this](int code) {
    if (code == 22) editor_->SendMessage(EM_DOUBLECLICK);
    else if (code == 29) editor_->SendMessage(EM_SETINSERTMODE, editor_->SendMessage(EM_GETINSERTMODE) ? 0 : 1);
  };
  // Covers the text document the editor starts with; OnOpenDoc repeats the call when loading RTF
  // brings in another one.
  watchChanges();
  // Focus given to the view goes on to the editor, so typing works as soon as the view is
  // activated.
  setFocusProxy(editor_);
}

// The connection belongs to the editor's current QTextDocument and ends with it. Only a change to
// "modified" is passed on; the document's own flag is lowered by the open, save and run code.
void CKEditView::watchChanges() {
  QObject::connect(editor_->document(), &QTextDocument::modificationChanged, this, [this](bool m) {
    if (m && document()) document()->SetModifiedFlag(true);
  });
}

// A view destroyed while active gets no further OnActivateView(false) here, so it hides the text
// bar itself.
CKEditView::~CKEditView() {
  editor_->SendMessage(EM_CLOSE);
  if (active_ && frame()) frame()->ToggleBarVisible(korapp::kTextView, 0);
}

void CKEditView::resizeEvent(QResizeEvent* e) {
  korapp::CView::resizeEvent(e);
  editor_->setGeometry(rect());
}

// Repeated calls with the same state are dropped, so the frame gets one ToggleBarVisible for each
// real change.
void CKEditView::OnActivateView(bool active) {
  if (active == active_) return;
  active_ = active;
  if (frame()) frame()->ToggleBarVisible(korapp::kTextView, active ? 1 : 0);
}

int CKEditView::OnNewDoc() {
  editor_->clear();
  return static_cast<int>(editor_->SendMessage(EM_RESETMODIFIED));
}

// Loads the file and returns 0, with title and layout untouched, when the editor refuses it. The
// path travels as the address of a QString inside an integer argument, so the string must live
// until SendMessage returns.
int CKEditView::OnOpenDoc(const QString& path, unsigned loadMessage) {
  const long ok = editor_->SendMessage(loadMessage, 1, reinterpret_cast<qintptr>(&path));
  if (!ok) return 0;
  if (loadMessage == EM_LOADRTF) watchChanges();  // a new text document
  // This test depends on the numeric order of the EM_ values: messages from EM_LOADBMP upwards
  // count as pictures, with PCX and RTF taken out. Check it when adding a load message.
  if (loadMessage != EM_LOADPCX && loadMessage >= EM_LOADBMP && loadMessage != EM_LOADRTF) {
    editor_->SendMessage(EM_FITPICTURE, 1);
    editor_->SendMessage(EM_SHOWPICTURE);
  }
  editor_->SendMessage(EM_SETWRAP, 0);
  editor_->SendMessage(EM_REFRESH);
  // Comes after the fitting, wrapping and refreshing, so that nothing done while loading counts as
  // an edit.
  editor_->SendMessage(EM_RESETMODIFIED);
  setWindowTitle(path);
  return static_cast<int>(ok);
}

// On success clears the editor's modified state and shows the new path as title. The flag of the
// CKEditDoc is not touched here; OnSaveDocument and OnRun lower it themselves.
int CKEditView::OnSaveDoc(const QString& path, unsigned saveMessage) {
  const long ok = editor_->SendMessage(saveMessage, 4162, reinterpret_cast<qintptr>(&path));
  if (ok) {
    editor_->SendMessage(EM_RESETMODIFIED);
    setWindowTitle(path);
  }
  return static_cast<int>(ok);
}

// The text save resets the modified state and sets the title; CopyFile then replaces the written
// text with the bytes of the metafile. In the other order the text would overwrite the picture.
int CKEditView::OnSaveWMF(const QString& metafile, const QString& path) {
  if (!OnSaveDoc(path, EM_SAVETEXT)) return 0;
  CKEditDoc::CopyFile(metafile, path);
  return 1;
}

// Takes 0 for left, 1 for right, 2 for centre and 3 for justified.
int CKEditView::SetAlign(unsigned short align) { return static_cast<int>(editor_->SendMessage(EM_SETALIGN, align)); }

int CKEditView::SetSpacing(unsigned short spacing) {
  return static_cast<int>(editor_->SendMessage(EM_SETSPACING, spacing));
}

// Flips one style bit of the current style and sends the whole set back. Zero clears all styles.
// Pass a single bit: with several, one that is already set would make the call clear them all.
int CKEditView::ToggleStyle(unsigned short bit) {
  unsigned bits = static_cast<unsigned>(editor_->SendMessage(EM_GETSTYLE));
  if (bit == 0) {
    bits = 0;
  } else if (bits & bit) {
    bits &= ~static_cast<unsigned>(bit);
  } else {
    bits |= bit;
    // Subscript and superscript exclude each other: turning one on drops the other, while bold,
    // italic and the rest stay.
    if (bit == kSubscript) bits &= ~static_cast<unsigned>(kSuperscript);
    if (bit == kSuperscript) bits &= ~static_cast<unsigned>(kSubscript);
  }
  return static_cast<int>(editor_->SendMessage(EM_SETSTYLE, bits, -1));
}

// Reports (.OUT) can be converted but not run, and other files the reverse. An untitled text has
// an empty extension and may be run, as OnRun then asks for a name. This only sets the menu state:
// OnCmdMsg does not ask it, so OnConvert tests for .OUT again.
bool CKEditView::OnUpdateRun(int command) const {
  const QString ext = extensionOf(document()->GetPathName());
  const bool convert = command == ID_CONVERT_RTF || command == ID_CONVERT_TEX || command == ID_CONVERT_HTM;
  if (ext == ".OUT") return convert;
  if (convert) return false;
  // a DesignFit command file runs only as one
  if (ext == ".SYN" && command != ID_RUN_DESIGNFIT) return false;
  return ext != ".RTF" && ext != ".TEX" && ext != ".HTM" && ext != ".FIT";
}

// nivostat7 and DesignFit name their report after their command file (NAME.OUT): the
// multilevel wizard's NAME.GV2 and the DesignFit wizard's NAME.SYN of one sheet would write the
// same report. A report that the other command file beside this one may have written is
// replaced only when the user says so.
bool CKEditView::reportMayBeReplaced(const QString& input, const QString& output) {
  int code = 0;
  // Without a keyword code from 1 to 4 there is no known partner file, and the run goes ahead
  // without a question.
  if (!korapp::scanOptionKeyword(input.toStdString(), code) || code < 1 || code > 4) return true;
  // Code 4 is DesignFit, so its partner is the .GV2 file; codes 1 to 3 look for the .SYN file. For
  // A.GV2 with code 1 the question appears only if both A.SYN and A.OUT exist.
  const QString other = replaceExt(input, code == 4 ? ".GV2" : ".SYN");
  const std::string otherFound = engines::findExisting(other.toStdString());
  const std::string report = engines::findExisting(output.toStdString());
  if (!QFileInfo(QString::fromStdString(otherFound)).isFile() || !QFileInfo(QString::fromStdString(report)).isFile())
    return true;
  return AfxMessageBox(QString("%1 may hold the report of %2, which writes its report under the same name. "
                               "Running %3 replaces it. Replace it?")
                           .arg(QFileInfo(QString::fromStdString(report)).fileName(),
                                QFileInfo(QString::fromStdString(otherFound)).fileName(),
                                QFileInfo(input).fileName()),
                       korapp::kButtonsYesNo, korapp::kIconQuestion) == korapp::kIdYes;
}

// Saves the text, runs the engine on the saved file and shows the report. Returns 0 when the run
// is given up beforehand, -1 when the saved file cannot be read for the path-diagram test, and 1
// once the engine has been started, even if it then stopped.
int CKEditView::OnRun(unsigned command) {
  CKEditDoc* doc = document();
  korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp();
  const bool designFit = command == ID_RUN_DESIGNFIT;
  // Galvir and DesignFit share one run kind; the designFit flag keeps them apart for the filters,
  // the default extension and the keyword check.
  const unsigned kind = command == ID_RUN_KORVEL ? korapp::kKorvelRun : korapp::kCommandRun;
  QString input = doc->GetPathName();
  if (input.isEmpty()) {
    const QStringList filters = designFit ? QStringList{"DesignFit Syntax (*.syn)", "All Files (*.*)"}
                                : kind == korapp::kCommandRun
                                    ? QStringList{"Galvir Syntax (*.gv2)", "All Files (*.*)"}
                                    : QStringList{"Talmore Syntax (*.wpl)", "Korvel Syntax (*.ks8)", "All Files (*.*)"};
    int row = 1;
    input = korapp::services().chooseFile(true, "Save As", filters, &row);
    if (input.isEmpty()) return 0;
    if (QFileInfo(input).suffix().isEmpty())
      input += designFit ? ".syn" : kind == korapp::kCommandRun ? ".gv2" : ".wpl";
    // An absolute path still names the same file in the document and the recent list if the
    // working directory changes later.
    input = QFileInfo(input).absoluteFilePath();
    // Calls the view's own save, so the command file is written as plain text whatever extension
    // was chosen.
    if (!OnSaveDoc(input, EM_SAVETEXT)) {
      AfxMessageBox("Failed to save document.", korapp::kButtonsOk, korapp::kIconError);
      return 0;  // the engine would read another text than the one shown
    }
    doc->SetPathName(input);
    if (app) app->AddToRecentFileList(input);
  } else if (doc->IsModified() || editor_->SendMessage(EM_ISMODIFIED)) {
    // Either flag is enough to save, and an unchanged file is not rewritten.
    if (!OnSaveDoc(input, EM_SAVETEXT)) {
      AfxMessageBox("Failed to save document.", korapp::kButtonsOk, korapp::kIconError);
      return 0;
    }
  }
  doc->SetModifiedFlag(false);

  if (designFit) {
    // the launcher picks the engine by the file's first keyword: DesignFit needs its own
    int code = 0;
    if (!korapp::scanOptionKeyword(input.toStdString(), code) || code != 4) {
      AfxMessageBox(QString("%1 is not a DesignFit command file: it has no GzlmOptions line.")
                        .arg(QFileInfo(input).fileName()),
                    korapp::kButtonsOk, korapp::kIconError);
      return 0;
    }
  }
  const QString output = replaceExt(input, ".OUT");
  // Asked before anything is run, since the engine would replace the report. KORVEL runs are not
  // asked.
  if (kind == korapp::kCommandRun && !reportMayBeReplaced(input, output)) return 0;
  bool pathDiagram = false;
  // Tests the file on disk, so it has to follow the save above.
  if (kind == korapp::kKorvelRun) {
    const int asks = asksForPathDiagram(input);
    if (asks < 0) return -1;
    pathDiagram = asks == 1;
  }
  if (!app) return 0;
  // the model file as it was: a korvel87 run that stops may or may not write it
  const QString msf = QString::fromStdString(engines::findExisting(replaceExt(input, ".MSF").toStdString()));
  // A file that does not exist gives an invalid time, so a model file first created by this run
  // also compares as changed below.
  const QDateTime msfBefore = QFileInfo(msf).lastModified();
  const int result = app->RunServer(input, output, kind, pathDiagram ? 0 : 1, 0, 0);

  // Both lists stay empty unless a KORVEL run ended with 1 or 2; they are used when result 2
  // updates the diagram.
  std::vector<std::string> groups, lines;
  if (kind == korapp::kKorvelRun && (result == 1 || result == 2))
    korapp::readReadyNames(output.toStdString(), groups, lines);
  // The report is opened for every result, before any message about a stopped run.
  app->OpenDocumentFile(output);
  // a run that stopped says so, with the engine's reasons, whichever engine ran
  const bool stopped = kind == korapp::kKorvelRun ? result == 3 || result == 4 : result == 0 && app->LastRunEnded();
  if (stopped) {
    korapp::ShowRunStopped(output);
    // the diagram of a run that asked for one shows what the run left, marked, open or not
    if (pathDiagram && result == 4)
      if (korapp::CPathRunResult* model = korapp::pathRunResult()) {
        // The name is looked up again, because the file may not have existed before the run. Only
        // a file that exists now with a different time counts as written.
        const QFileInfo after(QString::fromStdString(engines::findExisting(replaceExt(input, ".MSF").toStdString())));
        const bool written = after.exists() && after.lastModified() != msfBefore;
        model->StoppedRun(input.toStdString(), extensionOf(input) == ".KS8" ? 0 : 1, written,
                          korapp::RunFailureReason(output.toStdString()));
      }
  }

  // Only result 2 leads to a diagram. If the model cannot open one, Apply is skipped and the run
  // still counts as done.
  if (result == 2) {
    if (pathDiagram) QFile::remove(replaceExt(input, ".PJF"));
    // The path-diagram library lays the diagram out from the run's system files and writes
    // it whole; until then, and when it cannot, the earlier .PTH stays as it was.
    const QString pth = QString::fromStdString(engines::findExisting(replaceExt(input, ".PTH").toStdString()));
    if (korapp::CPathRunResult* model = korapp::pathRunResult())
      if (korapp::CDocument* diagram = model->OpenRunDiagram(pth.toStdString())) model->Apply(diagram, groups, lines);
  }
  return 1;
}

// The converter reads the report from disk, so changes are offered for saving first; "No" converts
// the file as last saved, while Cancel ends here. The converted file is then opened from a name
// derived from the report's path.
int CKEditView::OnConvert(unsigned command) {
  CKEditDoc* doc = document();
  if (!doc->SaveModified()) return 0;
  const QString path = doc->GetPathName();
  if (extensionOf(path) != ".OUT") return 0;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QByteArray buffer(256, '\0');
  const QByteArray name = path.toLocal8Bit();
  // Stays -100 when the converter was not called, and that number then appears in the message.
  int result = -100;
  // The converter gets a zero-terminated name in a 256-byte buffer, so at most 255 bytes fit. The
  // limit is in bytes of the local encoding, where one character may take several.
  if (name.size() < buffer.size()) {
    std::copy(name.begin(), name.end(), buffer.begin());
    result = OUTCONV_main2any(buffer.data(), static_cast<std::int32_t>(command));
  }
  // The normal cursor must be back before a message box can appear.
  QApplication::restoreOverrideCursor();
  const char* ext = command == ID_CONVERT_RTF ? ".RTF" : command == ID_CONVERT_TEX ? ".TEX" : ".HTM";
  const QString target = replaceExt(path, ext);
  if (result != 1) {
    // a failed conversion would open an old or missing file as its result
    AfxMessageBox(QString("Unable to convert %1 (%2).").arg(QFileInfo(path).fileName()).arg(result),
                  korapp::kButtonsOk, korapp::kIconError);
    return 0;
  }
  if (korapp::CKorAppUtil* app = korapp::APPUTIL_GetApp()) app->OpenDocumentFile(target);
  return 1;
}

// ---- commands ----

bool CKEditView::OnCmdMsg(int id) {
  switch (id) {
    case ID_RUN_KORVEL:
    case ID_RUN_GALVIR:
    case ID_RUN_DESIGNFIT: OnRun(static_cast<unsigned>(id)); return true;
    case ID_CONVERT_RTF:
    case ID_CONVERT_TEX:
    case ID_CONVERT_HTM: OnConvert(static_cast<unsigned>(id)); return true;
    case ID_INSERT_FILE: OnInsertFile(); return true;
    case ID_INSERT_PICTURE: OnInsertPicture(); return true;
    case ID_EDIT_UNDO: editor_->SendMessage(EM_UNDO); return true;
    case ID_EDIT_REDO: editor_->SendMessage(EM_REDO); return true;
    case ID_EDIT_CLEAR: OnDelete(); return true;
    case ID_EDIT_COPY: editor_->copy(); return true;
    case ID_EDIT_CUT: editor_->cut(); return true;
    case ID_EDIT_PASTE: OnPaste(); return true;
    case ID_EDIT_SELECT_ALL: editor_->SendMessage(EM_SELECTALL); return true;
    case ID_EDIT_FIND: OnFind(false); return true;
    case ID_EDIT_FIND_NEXT: OnFindNext(); return true;
    case ID_EDIT_REPLACE: OnFind(true); return true;
    case ID_STYLE_BOLD: ToggleStyle(kBold); return true;
    case ID_STYLE_UNDERLINE: ToggleStyle(kUnderline); return true;
    case ID_STYLE_ITALIC: ToggleStyle(kItalic); return true;
    case ID_STYLE_STRIKE: ToggleStyle(kStrikeOut); return true;
    case ID_STYLE_SUB: ToggleStyle(kSubscript); return true;
    case ID_STYLE_SUPER: ToggleStyle(kSuperscript); return true;
    case ID_STYLE_NORMAL: ToggleStyle(0); return true;
    // These numbers must agree with the table in OnUpdateCmd, which compares them with what
    // EM_GETALIGN returns.
    case ID_ALIGN_LEFT: SetAlign(0); return true;
    case ID_ALIGN_RIGHT: SetAlign(1); return true;
    case ID_ALIGN_CENTRE: SetAlign(2); return true;
    case ID_ALIGN_JUSTIFY: SetAlign(3); return true;
    case ID_SPACING_SINGLE: SetSpacing(0); return true;
    case ID_SPACING_ONEHALF: SetSpacing(1); return true;
    case ID_SPACING_DOUBLE: SetSpacing(2); return true;
    case ID_FONT: OnFont(); return true;
    case ID_FORMAT: OnFormat(); return true;
    case ID_PARAGRAPH: OnParagraph(); return true;
    case ID_SHOW_MARKS: editor_->SendMessage(EM_SHOWMARKS, editor_->SendMessage(EM_GETMARKS) ? 0 : 1); return true;
    case ID_AUTO_LINEBREAK: editor_->SendMessage(EM_SETWRAP, editor_->SendMessage(EM_GETWRAP) ? 0 : 1); return true;
    case ID_PRINT_PREVIEW: OnPreview(); return true;
    case ID_PRINT: OnPrint(); return true;
    case ID_FILE_SAVE: document()->DoFileSave(); return true;
    case ID_FILE_SAVE_AS: document()->OnSaveAs(); return true;
    case ID_EDIT_BAR:
      if (frame()) frame()->OnViewEditBar();
      return frame() != nullptr;
    case ID_VIEW_TOOLBAR:
      if (frame()) frame()->OnViewToolBar();
      return frame() != nullptr;
    default: return false;
  }
}

// Only a document whose template uses the output menu gets that menu; one without a template falls
// back to the syntax menu.
int CKEditView::MenuResource() const {
  const korapp::CDocTemplate* t = GetDocument() ? GetDocument()->GetDocTemplate() : nullptr;
  return t && t->resourceId() == korapp::kMenuOutput ? korapp::kMenuOutput : korapp::kMenuSyntax;
}

// Sets the enabled, checked or text state of a menu item from the editor's present state. False
// means that the id is unknown here, or that a bar command has no frame.
bool CKEditView::OnUpdateCmd(int id, korapp::CCmdUI& ui) {
  const bool preview = editor_->SendMessage(EM_ISPREVIEW) != 0;
  const unsigned style = static_cast<unsigned>(editor_->SendMessage(EM_GETSTYLE));
  // Styles cannot be changed in the preview, but their check marks still show the current style.
  auto styled = [&](unsigned bit) {
    ui.enabled = !preview;
    ui.checked = (style & bit) != 0;
    return true;
  };
  switch (id) {
    case ID_RUN_KORVEL:
    case ID_RUN_GALVIR:
    case ID_RUN_DESIGNFIT:
    case ID_CONVERT_RTF:
    case ID_CONVERT_TEX:
    case ID_CONVERT_HTM: ui.enabled = OnUpdateRun(id); return true;
    case ID_EDIT_UNDO: ui.enabled = !preview && editor_->SendMessage(EM_CANUNDO) != 0; return true;
    case ID_EDIT_REDO: ui.enabled = !preview && editor_->SendMessage(EM_CANREDO) != 0; return true;
    case ID_STYLE_BOLD: return styled(kBold);
    case ID_STYLE_UNDERLINE: return styled(kUnderline);
    case ID_STYLE_ITALIC: return styled(kItalic);
    case ID_STYLE_STRIKE: return styled(kStrikeOut);
    case ID_STYLE_SUB: return styled(kSubscript);
    case ID_STYLE_SUPER: return styled(kSuperscript);
    case ID_ALIGN_LEFT:
    case ID_ALIGN_RIGHT:
    case ID_ALIGN_CENTRE:
    case ID_ALIGN_JUSTIFY: {
      static const int values[] = {0, 2, 1, 3};  // 9005 left, 9006 centre, 9007 right, 9008 justify
      ui.enabled = !preview;
      // The index needs the four alignment ids to be consecutive. For 9007 it is 2, which gives 1,
      // the number OnCmdMsg passes to SetAlign for right.
      ui.checked = editor_->SendMessage(EM_GETALIGN) == values[id - ID_ALIGN_LEFT];
      return true;
    }
    case ID_SPACING_SINGLE:
    case ID_SPACING_ONEHALF:
    case ID_SPACING_DOUBLE:
      ui.enabled = !preview;
      // Needs consecutive ids too: the distance from ID_SPACING_SINGLE is the spacing number
      // itself, 0 to 2.
      ui.checked = editor_->SendMessage(EM_GETSPACING) == id - ID_SPACING_SINGLE;
      return true;
    case ID_FONT:
    case ID_FORMAT:
    case ID_PARAGRAPH: ui.enabled = !preview; return true;
    case ID_SHOW_MARKS: ui.checked = editor_->SendMessage(EM_GETMARKS) != 0; return true;
    case ID_AUTO_LINEBREAK: ui.checked = editor_->SendMessage(EM_GETWRAP) != 0; return true;
    case ID_PRINT_PREVIEW: ui.text = preview ? "Close Pre&view" : "Print Pre&view"; return true;
    case ID_FILE_SAVE:
      ui.enabled = editor_->SendMessage(EM_ISMODIFIED) != 0;
      // Updating the menu item has a side effect: a change known only to the editor is passed on
      // to the document, so that SaveModified will ask about it.
      if (ui.enabled) document()->SetModifiedFlag(true);
      return true;
    case ID_EDIT_BAR:
      ui.checked = frame() && frame()->OnUpdateEditBarMenu();
      return frame() != nullptr;
    case ID_VIEW_TOOLBAR:
      ui.checked = frame() && frame()->OnUpdateToolBarMenu();
      return frame() != nullptr;
    default: {
      // commands without an update rule
      static const int others[] = {ID_INSERT_FILE, ID_INSERT_PICTURE, ID_EDIT_CLEAR, ID_EDIT_COPY, ID_EDIT_CUT,
                                   ID_EDIT_PASTE, ID_EDIT_SELECT_ALL, ID_EDIT_FIND, ID_EDIT_FIND_NEXT,
                                   ID_EDIT_REPLACE, ID_STYLE_NORMAL, ID_PRINT, ID_FILE_SAVE_AS};
      // Known ids return true with ui left as it came in.
      return std::find(std::begin(others), std::end(others), id) != std::end(others);
    }
  }
}

void CKEditView::OnDelete() {
  if (editor_->SendMessage(EM_HASSELECTION)) {
    editor_->textCursor().removeSelectedText();
  } else {
    // textCursor() returns a copy, so the moved cursor has to be set back into the editor.
    QTextCursor c = editor_->textCursor();
    c.deleteChar();
    editor_->setTextCursor(c);
  }
}

void CKEditView::OnPaste() {
  editor_->paste();
  // The caret is read after the paste and set again after the refresh, so it stays behind the
  // pasted text even if the refresh moves it.
  int caret = 0;
  editor_->SendMessage(EM_GETCARET, 0, reinterpret_cast<qintptr>(&caret));
  editor_->SendMessage(EM_REFRESH);
  editor_->SendMessage(EM_SETCARET, static_cast<quintptr>(caret));
}

void CKEditView::OnInsertFile() {
  int row = 1;
  QString path = korapp::services().chooseFile(false, "Append File", {"All Files(*.*)"}, &row);
  if (path.isEmpty()) return;
  if (!editor_->SendMessage(EM_INSERTFILE, 0, reinterpret_cast<qintptr>(&path)))
    AfxMessageBox("Unable to read " + path, korapp::kButtonsOk, korapp::kIconError);
}

void CKEditView::OnInsertPicture() {
  // filter rows 1-6: picture types 0-5
  const QStringList filters = {"Bitmap (*.bmp)", "PCX (*.pcx)", "GIF (*.gif)", "TIFF (*.tif)", "Targa (*.tga)",
                               "Metafile (*.wmf)"};
  int row = 1;
  QString path = korapp::services().chooseFile(false, "Insert Picture", filters, &row);
  if (path.isEmpty()) return;
  // BMP is missing here because it is the fallback. Row 3 (GIF) gives type 2 and messages[1],
  // which is EM_LOADGIF; row 1 gives type 0 and EM_LOADBMP. The filter row decides, not the
  // extension of the file.
  static const unsigned messages[] = {EM_LOADPCX, EM_LOADGIF, EM_LOADTIF, EM_LOADTGA, EM_LOADWMF};
  const int type = row - 1;
  const unsigned message = type >= 1 && type <= 5 ? messages[type - 1] : EM_LOADBMP;
  path = QFileInfo(path).absoluteFilePath();
  editor_->SendMessage(message, 1, reinterpret_cast<qintptr>(&path));
}

// Repeats the last search from find_, which the dialog of OnFind fills. Without a search text it
// opens that dialog instead.
void CKEditView::OnFindNext() {
  if (find_.text.isEmpty()) {
    OnFind(false);
    return;
  }
  if (!editor_->SendMessage(EM_FIND, 0, reinterpret_cast<qintptr>(&find_)))
    AfxMessageBox("Cannot find the string '" + find_.text + "'.", korapp::kButtonsOk, korapp::kIconInformation);
}

// Builds one dialog for both Find and Replace; Find hides the replace controls. The button
// handlers hold references to local variables, which works because the dialog is modal and ends
// before this function returns.
void CKEditView::OnFind(bool replace) {
  QDialog dialog(this);
  dialog.setObjectName(QString::number(replace ? IDD_REPLACE : IDD_FIND));
  dialog.setWindowTitle(replace ? "Replace" : "Find");
  auto* what = new QLineEdit(find_.text);
  what->setObjectName(QString::number(IDC_FIND_TEXT));
  auto* with = new QLineEdit(&dialog);  // owned by the dialog also when Find leaves it out
  with->setObjectName(QString::number(IDC_REPLACE_TEXT));
  auto* whole = new QCheckBox("Match &whole word only");
  whole->setObjectName(QString::number(IDC_WHOLE_WORD));
  whole->setChecked(find_.wholeWord);
  auto* matchCase = new QCheckBox("Match &case");
  matchCase->setObjectName(QString::number(IDC_MATCH_CASE));
  matchCase->setChecked(find_.matchCase);
  auto* next = new QPushButton("&Find Next");
  next->setObjectName("1");
  auto* cancel = new QPushButton("Cancel");
  cancel->setObjectName("2");
  auto* one = new QPushButton("&Replace", &dialog);
  one->setObjectName(QString::number(IDC_REPLACE));
  auto* all = new QPushButton("Replace &All", &dialog);
  all->setObjectName(QString::number(IDC_REPLACE_ALL));
  auto* form = new QFormLayout(&dialog);
  form->addRow("Fi&nd what:", what);
  if (replace) form->addRow("Re&place with:", with);
  form->addRow(whole);
  form->addRow(matchCase);
  form->addRow(next);
  if (replace) {
    form->addRow(one);
    form->addRow(all);
  } else {
    with->hide();
    one->hide();
    all->hide();
  }
  form->addRow(cancel);
  // Copies the fields into find_, the state shared with OnFindNext, so each handler calls it
  // before searching.
  auto request = [&] {
    find_.text = what->text();
    find_.wholeWord = whole->isChecked();
    find_.matchCase = matchCase->isChecked();
  };
  auto findNext = [&] {
    request();
    if (!editor_->SendMessage(EM_FIND, 0, reinterpret_cast<qintptr>(&find_))) {
      AfxMessageBox("Cannot find the string '" + find_.text + "'.", korapp::kButtonsOk, korapp::kIconInformation);
      return false;
    }
    return true;
  };
  QObject::connect(next, &QPushButton::clicked, &dialog, [&] {
    // Find closes on the first match; Replace stays open for the next step.
    if (findNext() && !replace) dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(one, &QPushButton::clicked, &dialog, [&] {
    request();
    QTextCursor c = editor_->textCursor();
    const Qt::CaseSensitivity cs = find_.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Replaces only when the selection is the search text itself, so a first click may just find
    // and select a match and the next one replaces it. Other selected text is never overwritten.
    if (c.hasSelection() && c.selectedText().compare(find_.text, cs) == 0) c.insertText(with->text());
    findNext();
  });
  QObject::connect(all, &QPushButton::clicked, &dialog, [&] {
    request();
    // An empty search text has nothing to replace, so it must not reach the loop.
    if (find_.text.isEmpty()) return;
    editor_->setUpdatesEnabled(false);
    editor_->moveCursor(QTextCursor::Start);
    QTextCursor edit = editor_->textCursor();
    // Joins all replacements into one edit block, so that the document records them as one undo
    // step. The block and the suspended painting must both be ended, so do not return between here
    // and the end of the loop.
    edit.beginEditBlock();
    while (editor_->SendMessage(EM_FIND, 0, reinterpret_cast<qintptr>(&find_))) editor_->textCursor().insertText(with->text());
    edit.endEditBlock();
    editor_->setUpdatesEnabled(true);
    dialog.accept();
  });
  korapp::services().runModal(dialog, replace ? IDD_REPLACE : IDD_FIND);
  // Runs after any way of closing, so text and options are kept for next time even after Cancel.
  request();
  if (replace) editor_->SendMessage(EM_REFRESH);
}

void CKEditView::OnFont() {
  CharFormat cf;
  editor_->SendMessage(EM_GETCHARFORMAT, 0xFFFF, reinterpret_cast<qintptr>(&cf));
  // Sizes are held in quarter points: 48 is 12 points. At 96 dpi this becomes a height of -16
  // pixels, and on the way back 16 * 72 / 96 = 12 is stored as 48 again.
  const double points = cf.sizeWord / 4.0;
  // A device that reports no resolution would otherwise cause a division by zero further down.
  const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
  korapp::LogFont font;
  font.faceName = cf.face.toStdString();
  font.height = -static_cast<int>(points * dpi / 72.0 + 0.5);
  font.weight = cf.style & kBold ? 700 : 400;
  font.italic = (cf.style & kItalic) != 0;
  font.underline = (cf.style & kUnderline) != 0;
  font.strikeOut = (cf.style & kStrikeOut) != 0;
  korapp::Colour colour = cf.colour;
  // The dialog gets pointers to font and colour, and the choice is read back from both after OK.
  korapp::CFontDlg dialog(&font, &colour, 257, nullptr, this);
  if (dialog.DoModal() != 1) return;
  const double chosen = std::abs(font.height) * 72.0 / dpi;
  cf.face = QString::fromStdString(font.faceName);
  cf.sizeWord = static_cast<int>(chosen * 4 + 0.5);
  cf.colour = colour;
  // Subscript and superscript are not part of what is passed to the dialog, so they are carried
  // over from the old style; the other bits are built anew.
  unsigned style = cf.style & (kSubscript | kSuperscript);
  if (font.weight >= 700) style |= kBold;
  if (font.italic) style |= kItalic;
  if (font.underline) style |= kUnderline;
  if (font.strikeOut) style |= kStrikeOut;
  cf.style = style;
  editor_->SendMessage(EM_SETCHARFORMAT, 241, reinterpret_cast<qintptr>(&cf));
  editor_->SendMessage(EM_SETCHARFORMAT, 240, reinterpret_cast<qintptr>(&cf));
}

// Shows the indents of the caret's paragraph and, after OK, gives them to every paragraph in the
// selection.
void CKEditView::OnParagraph() {
  QDialog dialog(this);
  constexpr int kIdd = 25;
  dialog.setObjectName(QString::number(kIdd));
  dialog.setWindowTitle("Paragraph");
  QTextBlockFormat f = editor_->textCursor().blockFormat();
  auto spin = [&](int id, double value) {
    auto* s = new QSpinBox;
    s->setObjectName(QString::number(id));
    s->setRange(-1000, 1000);
    // Fractions are cut off, so 2.7 shows as 2, and the spin box limits the value to its range.
    s->setValue(static_cast<int>(value));
    return s;
  };
  QSpinBox* left = spin(1001, f.leftMargin());
  QSpinBox* right = spin(1002, f.rightMargin());
  QSpinBox* first = spin(1003, f.textIndent());
  auto* form = new QFormLayout(&dialog);
  form->addRow("Left indent:", left);
  form->addRow("Right indent:", right);
  form->addRow("First line:", first);
  addOkCancel(dialog, *form);
  if (korapp::services().runModal(dialog, kIdd) != QDialog::Accepted) return;
  // A fresh format holds only these three properties, so merging it leaves alignment, spacing and
  // the rest unchanged.
  QTextBlockFormat g;
  g.setLeftMargin(left->value());
  g.setRightMargin(right->value());
  g.setTextIndent(first->value());
  editor_->textCursor().mergeBlockFormat(g);
}

void CKEditView::OnFormat() {
  QDialog dialog(this);
  constexpr int kIdd = 19;
  dialog.setObjectName(QString::number(kIdd));
  dialog.setWindowTitle("Document Format");
  auto* margin = new QSpinBox;
  margin->setObjectName("1001");
  margin->setRange(0, 500);
  margin->setValue(static_cast<int>(editor_->document()->documentMargin()));
  auto* form = new QFormLayout(&dialog);
  form->addRow("Margin:", margin);
  addOkCancel(dialog, *form);
  if (korapp::services().runModal(dialog, kIdd) != QDialog::Accepted) return;
  // The margin belongs to the whole text document, not to the selected paragraphs.
  editor_->document()->setDocumentMargin(margin->value());
  editor_->SendMessage(EM_CLOSE);
}

void CKEditView::OnPreview() { editor_->SendMessage(EM_PREVIEW); }

// The dialog writes its settings into the local printer, whose address goes to the editor;
// printing must therefore be finished with it when SendMessage returns.
void CKEditView::OnPrint() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  constexpr int kIdd = 1536;
  dialog.setObjectName(QString::number(kIdd));
  if (korapp::services().runModal(dialog, kIdd) != QDialog::Accepted) return;
  // The print job is named after the first 20 characters of the window title, which for an opened
  // or saved file is its path.
  printer.setDocName(windowTitle().left(20));
  editor_->SendMessage(EM_PRINT, 7, reinterpret_cast<qintptr>(&printer));
}

}  // namespace koredit
