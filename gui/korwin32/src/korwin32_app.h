// The KorWin32 application object: start-up, templates, settings, commands and exit.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <memory>
#include <vector>

#include "korapp/app_util.h"

namespace korwin32 {

// Command ids of the application's menus.
enum CommandId {
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_CLOSE = 57602,
  ID_FILE_PRINT_SETUP = 57606,
  ID_APP_EXIT = 57665,
  ID_FILE_CLOSE_ALL = 9044,
  ID_HELP_CONTENTS = 57666,
  ID_FILE_MRU_FILE1 = 57616,  // ... ID_FILE_MRU_FILE1 + kRecentFiles - 1
};

// The File New type choice: list of the document types, OK and Cancel.
enum NewTypeDialog { IDD_NEWTYPE = 30721, IDC_NEWTYPE_LIST = 100 };
// The print setup dialog; its OK and Cancel buttons are controls 1 and 2.
enum PrintSetupDialog { IDD_PRINTSETUP = 1538 };

// Sent at idle time to every window owned by the main window, so that it updates the
// state of its commands.
QEvent::Type idleUpdateEventType();

class CKorWin32App {
 public:
  static constexpr std::size_t kRecentFiles = 4;
  CKorWin32App();
  ~CKorWin32App();

  struct StartOptions {
    bool noSplash = false;
    bool hidden = false;   // started hidden or minimised
    QString document;      // the command-line text taken as one path
  };

  // Start-up in the order of the program: frame, templates, window, settings, document.
  // False when the main frame cannot be created.
  bool InitInstance(const StartOptions& options);
  // Writes the settings; the documents are closed unsaved.
  void ExitInstance();

  // Opens a document, or reads an open one again from its file.
  korapp::CDocument* OpenDocumentFile(const QString& path);
  // Routes a menu command; false when the command is not handled here.
  bool OnCommand(int id);
  // Whether the application itself handles command `id` (the others go to the active view).
  bool HandlesCommand(int id) const;
  // Whether the active view offers command `id` greyed (OnCommand does not run it).
  bool CommandGreyed(int id) const;
  // The Open dialog's filters: one per document type, then all files.
  static QStringList OpenFilters();
  // Saves a document through its window's Save; false when it stays changed.
  bool SaveDocument(korapp::CDocument* doc);
  // Asks about every changed document (Yes saves, No leaves it); false when the user cancels
  // or a save fails.
  bool SaveAllModified();
  bool exitRequested() const { return exitRequested_; }

  void LoadIniSettings();
  void SaveIniSettings();
  // The first page of the user guide that Help shows (installed beside the program).
  const QString& helpPath() const { return helpPath_; }
  void setHelpPath(const QString& path) { helpPath_ = path; }
  // The Help window while it is open.
  QWidget* helpWindow() const { return help_; }

  // Idle pass `count` after the last message; false: no more idle passes wanted.
  bool OnIdle(long count);
  // Puts `path` first in the recent-file list.
  void AddToRecentFileList(const QString& path);
  const std::vector<QString>& recentFiles() const { return recent_; }

 private:
  void RegisterTemplates(korapp::CKorAppUtil& app);
  void OnFileOpen();
  void OnCloseAll();
  void OnFileClose();
  // The question about one changed document: kIdYes (and saved), kIdNo, or kIdCancel.
  int AskToSave(korapp::CDocument* doc);
  void OnHelpContents();
  void OnFileNew();
  void OnFilePrintSetup();
  void OnOpenRecentFile(std::size_t index);
  void OnAppAbout();
  void activateViewOf(korapp::CDocument* doc);

  QString helpPath_;
  QPointer<QWidget> help_;
  std::vector<QString> recent_;
  struct Printer;
  std::unique_ptr<Printer> printer_;  // the settings of print setup, made on first use
  QMetaObject::Connection idleHook_;
  bool exitRequested_ = false;
};

}  // namespace korwin32
