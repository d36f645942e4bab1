// The KorWin32 application object: start-up, templates, settings, commands and exit.
#pragma once

#include <QString>

#include "korapp/app_util.h"

namespace korwin32 {

// Command ids of the application's menus.
enum CommandId {
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_PRINT_SETUP = 57606,
  ID_APP_EXIT = 57665,
  ID_FILE_CLOSE_ALL = 9044,
  ID_HELP_CONTENTS = 57666,
};

class CKorWin32App {
 public:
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
  bool exitRequested() const { return exitRequested_; }

  void LoadIniSettings();
  void SaveIniSettings();
  const QString& helpPath() const { return helpPath_; }

 private:
  void RegisterTemplates(korapp::CKorAppUtil& app);
  void OnFileOpen();
  void OnCloseAll();
  void OnHelpContents();

  QString helpPath_;
  bool exitRequested_ = false;
};

}  // namespace korwin32
