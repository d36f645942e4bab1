// Replaceable user-interface services of the desktop programs: message boxes, file
// choosers and modal dialogs.  The program uses Qt's; the script driver answers them.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QDialog;
class QFileDialog;
class QWidget;

namespace korapp {

// Results as the message-box buttons number them.
enum MessageAnswer { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };
enum MessageButtons { kButtonsOk, kButtonsOkCancel, kButtonsYesNo, kButtonsYesNoCancel };
enum MessageIcon { kIconNone, kIconError, kIconWarning, kIconQuestion, kIconInformation };

// The progress of a long step that the user can stop.
class Progress {
 public:
  virtual ~Progress() = default;
  // `done` of `total` steps done; false once the user has asked to stop.
  virtual bool step(long done, long total) = 0;
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  virtual int messageBox(const QString& text, MessageButtons buttons, MessageIcon icon) = 0;
  // A box under its own caption (the application's name otherwise).
  virtual int captionedBox(const QString& text, const QString& caption, MessageButtons buttons, MessageIcon icon) {
    (void)caption;
    return messageBox(text, buttons, icon);
  }
  // Chosen path and 1-based filter row; an empty path when cancelled.
  virtual QString chooseFile(bool save, const QString& title, const QStringList& filters,
                             int* filterRow) = 0;
  // A save chooser that proposes the name `proposed` (a file name or path).
  virtual QString chooseSaveFile(const QString& title, const QStringList& filters, const QString& proposed) {
    (void)proposed;
    return chooseFile(true, title, filters, nullptr);
  }
  // Runs `dialog` modally (its resource id is `idd`); returns its result code.
  virtual int runModal(QDialog& dialog, int idd) = 0;
  // The progress of a long step, `text` saying what it does: Qt's progress dialog with a
  // Cancel button, shown once the step has taken a second.
  virtual std::unique_ptr<Progress> progress(const QString& text);
};

// Qt's own boxes, choosers and event loops.
// Widens a dialog about to open so that a window manager's title bar, whose font is bold and
// larger than the dialog's own, shows its caption whole beside the bar's buttons.
void FitTitleBar(QWidget& dialog);
// Lays out a file chooser about to open: large enough for its file list, whose columns show
// their headings and the names whole.
void FitFileChooser(QFileDialog& chooser);

class QtUiServices : public UiServices {
 public:
  int messageBox(const QString& text, MessageButtons buttons, MessageIcon icon) override;
  int captionedBox(const QString& text, const QString& caption, MessageButtons buttons, MessageIcon icon) override;
  QString chooseFile(bool save, const QString& title, const QStringList& filters, int* filterRow) override;
  QString chooseSaveFile(const QString& title, const QStringList& filters, const QString& proposed) override;
  int runModal(QDialog& dialog, int idd) override;
};

// The services in use (Qt's until replaced); the caller keeps ownership of a replacement.
UiServices& services();
void setServices(UiServices* replacement);

// Shorthand for messageBox.
int AfxMessageBox(const QString& text, MessageButtons buttons = kButtonsOk, MessageIcon icon = kIconNone);
// Shorthand for captionedBox.
int AfxMessageBox(const QString& text, const QString& caption, MessageButtons buttons = kButtonsOk,
                  MessageIcon icon = kIconNone);

}  // namespace korapp
