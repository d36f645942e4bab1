// The application-wide service object: option set, document templates and lookup, and
// the engine launcher.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "korapp/launcher.h"
#include "korapp/main_frame.h"
#include "korapp/options.h"

class QLabel;

namespace korapp {

class CDocTemplate;
class CGraphView;
struct GRAPHSTRUCT;

// A document: a file opened by one template.  The base keeps the file's bytes.
class CDocument {
 public:
  virtual ~CDocument() = default;
  // Reads the file; false when it cannot be read.
  virtual bool OnOpenDocument(const QString& path);
  // Prepares a new, empty document; false when it cannot be made.
  virtual bool OnNewDocument() { return true; }
  const QString& GetPathName() const { return path_; }
  void SetPathName(const QString& path) { path_ = path; }
  bool IsModified() const { return modified_; }
  void SetModifiedFlag(bool modified = true) { modified_ = modified; }
  CDocTemplate* GetDocTemplate() const { return template_; }
  const QByteArray& contents() const { return contents_; }

 private:
  friend class CDocTemplate;
  QString path_;
  bool modified_ = false;
  CDocTemplate* template_ = nullptr;
  QByteArray contents_;
};

// A document type: its document strings ("\nSYNTAX\nSyntax Only\n...") and the documents
// it has open.
class CDocTemplate {
 public:
  using Factory = std::function<std::unique_ptr<CDocument>()>;
  CDocTemplate(int resourceId, QString docStrings, Factory factory);

  int resourceId() const { return id_; }
  QString docString(int index) const;  // 0 window title ... 6 registry type name
  QString fileNewName() const { return docString(2); }
  // True when `path` matches one of the filter's extensions (any case).
  bool matchesExtension(const QString& path) const;

  CDocument* OpenDocumentFile(const QString& path);
  // A new, empty and untitled document.
  CDocument* OpenNewDocument();
  void CloseDocument(CDocument* doc);
  const std::vector<std::unique_ptr<CDocument>>& documents() const { return docs_; }

 private:
  int id_;
  QStringList strings_;
  Factory factory_;
  std::vector<std::unique_ptr<CDocument>> docs_;
};

// Modeless "Run" box shown while an engine runs.
class CProgressDlg : public QDialog {
 public:
  static constexpr int IDD = 497;
  static constexpr int IDC_TEXT = 9054;
  explicit CProgressDlg(QWidget* parent);
  void setStatus(const QString& text);
  QString status() const;

 private:
  QLabel* text_;
};

class CKorAppUtil {
 public:
  CKorAppUtil();

  // Options.
  COption* GetOption() { return &options_; }
  CPathOption* GetPathOption() { return &options_.path; }
  CEditOption* GetEditOption() { return &options_.edit; }
  CProjOption* GetProjOption() { return &options_.proj; }
  CDataOption* GetDataOption() { return &options_.data; }
  void SetOption(const COption& o) { options_ = o; }
  void SetOption(const CPathOption& o) { options_.path = o; }
  void SetOption(const CEditOption& o) { options_.edit = o; }
  void SetOption(const CProjOption& o) { options_.proj = o; }
  void SetOption(const CDataOption& o) { options_.data = o; }

  // Templates, in registration order.
  void AddDocTemplate(std::unique_ptr<CDocTemplate> t);
  const std::vector<std::unique_ptr<CDocTemplate>>& templates() const { return templates_; }
  // The template whose file-new name is `name`; null (after a message) when none.
  CDocTemplate* FindDocTemplate(const QString& name);
  // The open document of `path` (for ".GVD" or `dataOnly` the first data document).
  CDocument* FindOpenDoc(const QString& path, int activate, int dataOnly);
  // An open document of the same model: mode 0 .PTH/.YPJ, 1 .PTH/.KPJ, 2 .KPJ/.YPJ.
  CDocument* ScanOpenDoc(const QString& path, unsigned mode);

  // Engine runs.
  // Folder of the engines, with a trailing "/": $KORWIN32_ENGINE_DIR or the program's.
  static QString engineFolder();
  int RunServer(const QString& input, const QString& output, unsigned kind, int noSys, int empty,
                int noIter);
  // Whether the last RunServer started its engine and saw it end (its result then says how).
  bool LastRunEnded() const { return lastRunEnded_; }
  int HasOptionKeyword(const QString& path, int& code);
  int GetKorReadyFil(const QString& path, long* l1, long* l2, long* l3, double* d1, double* d2,
                     double* d3, long* l4, long* l5, long* l6);

  // The application's open-document command (an open document is read again).
  void setDocumentOpener(std::function<CDocument*(const QString&)> opener) { opener_ = std::move(opener); }
  CDocument* OpenDocumentFile(const QString& path) { return opener_ ? opener_(path) : nullptr; }
  // Adds `path` to the recent-file list of the application.
  void setRecentFileHook(std::function<void(const QString&)> hook) { recent_ = std::move(hook); }
  void AddToRecentFileList(const QString& path) {
    if (recent_) recent_(path);
  }

  // Draws `record` in the graph window, opened at the first graph and reused until closed; 1.
  int OpenGraphWindow(GRAPHSTRUCT* record);
  CGraphView* graphView() const;

  void setMainFrame(CMainFrame* frame) { frame_ = frame; }
  CMainFrame* mainFrame() const { return frame_; }

 private:
  COption options_;
  std::vector<std::unique_ptr<CDocTemplate>> templates_;
  CMainFrame* frame_ = nullptr;
  QPointer<QWidget> graphView_;
  std::function<CDocument*(const QString&)> opener_;
  std::function<void(const QString&)> recent_;
  bool lastRunEnded_ = false;
};

// After a run that stopped (korvel87's status 3 or 4, or any other engine's failure): a warning
// that the run stopped, with the reasons its report `report` gives.
void ShowRunStopped(const QString& report);

// A file that a command is about to write beside the user's files (a wizard's or a
// procedure's command file).  A file of that name that this program did not write (or that
// was changed since) is replaced only when the user says so: Yes replaces it, No asks for
// another name, Cancel writes nothing.  A document of that name open with changes that are
// not saved is never written over, and no name in `inputs` is taken.  The path to write, or
// an empty string when nothing is to be written.
QString ClaimFileToWrite(const QString& path, const QStringList& filters, const QStringList& inputs = {});
// Notes that the program has just written `path`: while it stays as written, it is replaced
// without a question, also in a later session when a settings file keeps the record.
void NoteFileWritten(const QString& path);
// The settings file (KorWin32.ini) that keeps the files written across sessions; none (the
// default) keeps them for the session only.
void KeepWrittenFilesIn(const std::string& ini);

// Moves `dialog` (size unchanged) so that its centre lies on its parent's centre, left and
// top at least 0, then shows and paints it; 0 when it has no parent, 1 otherwise.
int CenterDialogBox(QWidget* dialog);

// The one service object and its main frame.
CMainFrame* APPUTIL_InitDLL();
CKorAppUtil* APPUTIL_GetApp();
CMainFrame* APPUTIL_GetMainFrame();
void APPUTIL_ExitDLL();  // deletes the service object and its frame

}  // namespace korapp
