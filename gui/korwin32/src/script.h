// Script driver of KorWin32: runs a script of commands, dialog answers and file choices
// on the application without a display.
//
// One statement a line; blank lines and lines starting with "#" are skipped.  Words are
// separated by blanks; TEXT, PATH and ITEM run to the end of the line, and "\n" in a TEXT
// is a line break.  Relative paths are taken from the current directory.
//
// Actions, run in order:
//   open PATH                 opens PATH as a document (an open one is read again)
//   command ID                the menu command ID, routed as a menu choice; a command
//                             the active view greys ("command ID is greyed") or nothing
//                             handles ("command ID is not handled") is an error
//   screenshot PATH           writes the main window as drawn now as a PNG file, grown for the
//                             picture where a document window reaches past its area
//   run INPUT OUTPUT KIND [nosys] [empty] [noiter]
//                             runs an engine through the launcher; prints "run: N"
//   mouse down|move|up|dblclick|rdown|rup X Y [shift] [ctrl]
//                             a mouse event of the active path diagram at X, Y in its
//                             document units (1/100 inch, y upward): the point is scrolled
//                             into view and sent through the view's handlers; a context
//                             menu it opens closes at once (its commands follow as
//                             "command ID")
//   mouse bar observed|latent NAME
//                             the left button pressed on NAME in the Variables bar; the
//                             "mouse move" and "mouse up" after it reach the windows as a
//                             person's mouse would, at their diagram points
// A mouse statement that releases a button, and the dialog actions by mouse, fail when a
// window still holds the mouse afterwards.
//   status                    prints "status: TEXT", the message of the status bar
//   rows FIRST [LAST]         selects whole rows (cases FIRST to LAST, from 1) of the
//                             active data sheet, as by clicks on their headings
//   columns FIRST [LAST]      the same for columns (variables, from 1)
//   quit                      as File Exit: each changed document asks whether to save it
//                             (answer with "message"), then settings written;
//                             the last statement of a script
// Answers, queued per kind for the next action that needs them:
//   dialog IDD                the next modal dialog must be IDD; the action lines after
//                             it form its block:
//     set CTRL TEXT           replaces the control's text (change, then focus-lost)
//     check CTRL 0|1          clicks a check or radio button into that state
//     select CTRL ITEM[|ITEM...]
//                             replaces a list's or combo box's selection by the items
//                             with those texts (compared trimmed)
//     press CTRL              clicks a button; a dialog it opens takes the next block
//     print CTRL              prints "text CTRL: TEXT"
//     dblclick CTRL ITEM      double-clicks the list item with that text by mouse
//     drag CTRL TARGET ITEM   presses the mouse on the list item with that text, moves to
//                             the middle of control TARGET and releases it there
//     type CTRL TEXT          gives the control the focus and types TEXT on the keyboard
//                             ("\n": the Enter key)
//                             A block naming a dialog that is still open continues it.
//   message ok|cancel|yes|no  the button for the next message box; every box prints
//                             "message: TEXT" (line ends as \n)
//   cancel STEP               the Cancel button of the next progress of a long step (sort,
//                             open, save, import), pressed at its first report of STEP or
//                             more steps done; prints "progress: TEXT stopped at STEP of
//                             TOTAL".  A progress without this answer runs to its end.
//   file PATH [ROW]           the next file chooser's path (ROW: 1-based filter row)
//   file -                    the next file chooser is cancelled
// Controls are found by their ids; a disabled or missing control is an error.  A failing
// line, an answer left unused by the action after it, or a dialog, box or chooser without
// an answer (it is cancelled) stops the script with "script line N: reason" on stderr and
// status 1.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWindow>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "korapp/services.h"

namespace korwin32 {

class CKorWin32App;

struct ScriptAction {
  enum Kind { Set, Check, Select, Press, Print, Drag, DblClick, Type } kind;
  int line;
  int control;
  QString text;
  int target = 0;  // Drag: the control it ends on
};

struct DialogAnswer {
  int line;
  int idd;
  std::vector<ScriptAction> actions;
};

struct MessageAnswer {
  int line;
  int answer;  // korapp::MessageAnswer
};

struct FileAnswer {
  int line;
  QString path;  // empty: cancelled
  int row;       // 0: not given
};

class ScriptRunner : public korapp::UiServices {
 public:
  ScriptRunner(CKorWin32App& app, std::ostream& out, std::ostream& err);
  ~ScriptRunner() override;

  // Runs the script's text; 0, or 1 after the first failure.
  int run(const QString& text);
  // Routes "command ID" (the application's OnCommand until replaced); false: unhandled.
  void setCommandRouter(std::function<bool(int)> router) { router_ = std::move(router); }

  int messageBox(const QString& text, korapp::MessageButtons buttons, korapp::MessageIcon icon) override;
  QString chooseFile(bool save, const QString& title, const QStringList& filters, int* filterRow) override;
  int runModal(QDialog& dialog, int idd) override;
  std::unique_ptr<korapp::Progress> progress(const QString& text) override;

 private:
  void fail(int line, const QString& reason);
  bool execute(int line, const QStringList& words, const QString& rest);
  void apply(QDialog& dialog, const ScriptAction& action);
  bool checkUnused();
  void mouse(int line, const QStringList& words, const QString& text);
  void mouseBar(int line, const QStringList& words, const QString& text);
  void windowMouse(QEvent::Type type, QPoint global, Qt::MouseButtons held, QWindow* window = nullptr);
  void checkMouseFree(int line);
  void screenshot(int line, const QString& path);
  void selectSheet(int line, const QStringList& words);
  // Dialog actions by mouse and keyboard on a list or a box of `dialog`.
  void dragItem(QDialog& dialog, const ScriptAction& a, QWidget* list, QWidget* target, bool dblclick);

  CKorWin32App& app_;
  std::ostream& out_;
  std::ostream& err_;
  int line_ = 0;
  bool failed_ = false;
  std::deque<DialogAnswer> dialogs_;
  std::deque<MessageAnswer> messages_;
  std::deque<FileAnswer> files_;
  std::deque<std::pair<int, long>> cancels_;  // line, step
  std::function<bool(int)> router_;
  unsigned mouseButtons_ = 0;  // buttons held since "mouse down" or "mouse rdown"
  bool barHeld_ = false;       // the left button held since "mouse bar"
  QPointer<QWindow> pressWindow_;  // the window of the press while a button is held
};

}  // namespace korwin32
