/*
 * Drives the program from a text script, without a person at the screen. run() walks the lines:
 * answer statements (dialog, message, file, cancel) are queued, and the others go to execute(),
 * which acts on the application at once. While such a statement runs, the program calls back into
 * this object, installed as its services, and runModal, messageBox, chooseFile and progress take
 * their answers from the front of the queues. Answers must therefore stand before the statement
 * that needs them, in the order in which they are asked for. The first failure sets failed_, which
 * every stage tests to wind down, and run() then returns 1.
 */
#include "script.h"

#include <QAbstractButton>
#include <algorithm>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSpinBox>
#include <QTextEdit>
#include <QWindow>
#include <QKeyEvent>
#include <QMouseEvent>
#include <ostream>

#include "korapp/main_frame.h"
#include <QStatusBar>
#include "korpath/path_doc.h"
#include "kordata/data_view.h"
#include "korutils/data_table.h"
#include "korwin32_app.h"

namespace korwin32 {

namespace {

// Keeps printed text on one output line. The pair "\r\n" is replaced before the single '\r', so
// that "a\r\nb" gives one "\n" mark and not two.
QString escapeLines(QString text) {
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  return text.replace("\n", "\\n");
}

// Text of the line after its first `n` words.
QString restAfter(const QString& line, int n) {
  // Works on the raw line and not on the split words, so that runs of spaces inside a path or text
  // survive: "set 100 a  b" with n = 2 gives "a  b". A line with n words or fewer gives an empty
  // string, which callers use to detect a missing argument.
  int i = 0;
  for (int w = 0; w < n; ++w) {
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  return line.mid(i);
}

// The whole word must be a number; on failure `value` is overwritten with 0, not left as it was.
bool toInt(const QString& word, int& value) {
  bool ok = false;
  value = word.toInt(&ok);
  return ok;
}

const char* answerName(int answer) {
  switch (answer) {
    case korapp::kIdOk: return "ok";
    case korapp::kIdCancel: return "cancel";
    case korapp::kIdYes: return "yes";
    default: return "no";
  }
}

// Yes/No/Cancel is tested by exclusion, which is enough because the parser queues only the four
// answers ok, cancel, yes and no.
bool buttonsOffer(korapp::MessageButtons buttons, int answer) {
  switch (buttons) {
    case korapp::kButtonsOk: return answer == korapp::kIdOk;
    case korapp::kButtonsOkCancel: return answer == korapp::kIdOk || answer == korapp::kIdCancel;
    case korapp::kButtonsYesNo: return answer == korapp::kIdYes || answer == korapp::kIdNo;
    case korapp::kButtonsYesNoCancel: return answer != korapp::kIdOk;
  }
  return false;
}

}  // namespace

ScriptRunner::ScriptRunner(CKorWin32App& app, std::ostream& out, std::ostream& err)
    : app_(app), out_(out), err_(err), router_([&app](int id) { return app.OnCommand(id); }) {
  // From here on the program's questions come to this object, so it must outlive any code that may
  // ask one; the destructor takes it out again.
  korapp::setServices(this);
  // a context menu opened by "mouse rdown" closes at once; commands follow as statements
  korpath::g_trackPopupMenu = [](QMenu&, QPoint) { return 0; };
}

ScriptRunner::~ScriptRunner() {
  // Services that someone else installed in the meantime are left in place.
  if (&korapp::services() == this) korapp::setServices(nullptr);
}

// Only records the failure; it does not throw or unwind. A caller must return, or test failed_,
// before it goes on.
void ScriptRunner::fail(int line, const QString& reason) {
  if (failed_) return;  // the first failure is the one reported
  failed_ = true;
  err_ << "script line " << line << ": " << reason.toStdString() << std::endl;
}

// Reports one leftover at most, looking at dialogs, messages, files and cancels in that order,
// which need not be the order of the script lines. The result is also false when the script had
// failed earlier.
bool ScriptRunner::checkUnused() {
  if (!dialogs_.empty()) fail(dialogs_.front().line, "unused answer: dialog " + QString::number(dialogs_.front().idd));
  else if (!messages_.empty()) fail(messages_.front().line, QString("unused answer: message ") + answerName(messages_.front().answer));
  else if (!files_.empty()) fail(files_.front().line, "unused answer: file");
  else if (!cancels_.empty()) fail(cancels_.front().first, "unused answer: cancel");
  return !failed_;
}

int ScriptRunner::run(const QString& text) {
  QStringList lines = text.split('\n');
  // Points into dialogs_ at the block that is taking actions. It is reset before any statement
  // that adds to or consumes that queue, so it never refers to an entry that has been popped.
  // Blank lines and comments are skipped earlier and do not end a block.
  DialogAnswer* block = nullptr;
  bool quitted = false;
  for (int i = 0; i < lines.size() && !failed_; ++i) {
    line_ = i + 1;
    QString line = lines[i];
    // For scripts with CRLF line ends: the split is at '\n' alone, and the '\r' would otherwise
    // become part of the last word, path or text.
    if (line.endsWith('\r')) line.chop(1);
    QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words[0].startsWith('#')) continue;
    if (quitted) {
      fail(line_, "statement after quit");
      break;
    }
    const QString& verb = words[0];
    static const QStringList actionVerbs = {"set", "check", "select", "press", "print", "drag", "dblclick", "type"};
    if (actionVerbs.contains(verb)) {
      int ctrl = 0;
      if (!block) fail(line_, verb + " outside a dialog block");
      else if (words.size() < 2 || !toInt(words[1], ctrl)) fail(line_, "control id expected");
      if (failed_) break;
      // The text is what follows the verb and the control id, inner spaces kept. Print is only the
      // starting value of the kind; the branches below set the real one and check the number of
      // words.
      ScriptAction a{ScriptAction::Print, line_, ctrl, restAfter(line, 2)};
      if (verb == "set") {
        a.kind = ScriptAction::Set;
        // A backslash followed by n in the script stands for a line break, the same form in which
        // escapeLines prints one.
        a.text.replace("\\n", "\n");
      } else if (verb == "check") {
        a.kind = ScriptAction::Check;
        if (words.size() != 3 || (words[2] != "0" && words[2] != "1")) fail(line_, "check CTRL 0|1 expected");
      } else if (verb == "select") {
        a.kind = ScriptAction::Select;
        if (a.text.isEmpty()) fail(line_, "select CTRL ITEM expected");
      } else if (verb == "drag") {
        a.kind = ScriptAction::Drag;
        // Drag has one more number before its text, so three words are skipped: "drag 100 101 Age
        // group" takes the item "Age group" from control 100 to control 101.
        a.text = restAfter(line, 3);
        if (words.size() < 4 || !toInt(words[2], a.target)) fail(line_, "drag CTRL TARGET ITEM expected");
      } else if (verb == "dblclick") {
        a.kind = ScriptAction::DblClick;
        if (a.text.isEmpty()) fail(line_, "dblclick CTRL ITEM expected");
      } else if (verb == "type") {
        a.kind = ScriptAction::Type;
        a.text.replace("\\n", "\n");
        if (a.text.isEmpty()) fail(line_, "type CTRL TEXT expected");
      } else if (verb == "press" || verb == "print") {
        a.kind = verb == "press" ? ScriptAction::Press : ScriptAction::Print;
        if (words.size() != 2) fail(line_, verb + " CTRL expected");
      }
      block->actions.push_back(a);
      continue;
    }
    block = nullptr;
    if (verb == "dialog") {
      int idd = 0;
      if (words.size() != 2 || !toInt(words[1], idd)) {
        fail(line_, "dialog IDD expected");
        break;
      }
      dialogs_.push_back({line_, idd, {}});
      block = &dialogs_.back();
    } else if (verb == "message") {
      static const QStringList names = {"ok", "cancel", "yes", "no"};
      static const int answers[] = {korapp::kIdOk, korapp::kIdCancel, korapp::kIdYes, korapp::kIdNo};
      // The index found in `names` is used in `answers`, so the two tables must keep the same
      // order. A wrong number of words gives -1, as an unknown name does.
      int k = words.size() == 2 ? static_cast<int>(names.indexOf(words[1])) : -1;
      if (k < 0) fail(line_, "message ok|cancel|yes|no expected");
      else messages_.push_back({line_, answers[k]});
    } else if (verb == "cancel") {
      int step = 0;
      // Negative steps are refused because ScriptProgress reads a negative step as "never cancel".
      if (words.size() != 2 || !toInt(words[1], step) || step < 0) fail(line_, "cancel STEP expected");
      else cancels_.push_back({line_, step});
    } else if (verb == "file") {
      QString path = restAfter(line, 1);
      int row = 0;
      // A number as the last word is the filter row and is cut from the path at the last space:
      // "file my doc.txt 2" gives the path "my doc.txt" and row 2. A path that itself ends in a
      // separate number therefore needs a row after it. With only two words, as in "file 5", the
      // number is the path.
      if (words.size() >= 3 && toInt(words.back(), row)) path = restAfter(line, 1).section(' ', 0, -2).trimmed();
      else row = 0;
      if (words.size() < 2) fail(line_, "file PATH [ROW] or file - expected");
      else if (path == "-") files_.push_back({line_, QString(), 0});
      else if (row < 0) fail(line_, "filter row must be 1 or more");
      else files_.push_back({line_, path, row});
    } else {
      if (!execute(line_, words, line)) break;
      // Tested after each executed statement, so that an answer nobody asked for is reported here
      // and cannot be taken by a dialog of a later statement.
      if (!failed_) checkUnused();
      if (verb == "quit") quitted = true;
    }
  }
  // Catches answers queued after the last executed statement.
  if (!failed_) checkUnused();
  return failed_ ? 1 : 0;
}

// Dialogs and messages that a statement brings up are answered inside these calls, before they
// return. A failure in one of those callbacks therefore also makes this function return false,
// because failed_ is shared.
bool ScriptRunner::execute(int line, const QStringList& words, const QString& text) {
  const QString& verb = words[0];
  if (verb == "open") {
    QString path = restAfter(text, 1);
    if (path.isEmpty()) fail(line, "open PATH expected");
    else if (!app_.OpenDocumentFile(path)) fail(line, "cannot open " + path);
  } else if (verb == "command") {
    int id = 0;
    // The greyed state is asked for before routing, so that a command the view offers but does not
    // allow gets its own reason instead of "not handled".
    if (words.size() != 2 || !toInt(words[1], id)) fail(line, "command ID expected");
    else if (app_.CommandGreyed(id)) fail(line, "command " + words[1] + " is greyed");
    else if (!router_(id)) fail(line, "command " + words[1] + " is not handled");
  } else if (verb == "screenshot") {
    screenshot(line, restAfter(text, 1));
  } else if (verb == "run") {
    int kind = -1;
    if (words.size() < 4 || !toInt(words[3], kind) || kind < 0 || kind > 3) {
      fail(line, "run INPUT OUTPUT KIND [nosys] [empty] [noiter] expected");
      return false;
    }
    int flags[3] = {0, 0, 0};
    static const QStringList names = {"nosys", "empty", "noiter"};
    for (int i = 4; i < words.size(); ++i) {
      // The position in `names` is also the position in `flags`, which are passed on in that
      // order: "run a b 0 empty" gives 0, 1, 0. The flag words may come in any order, and
      // repeating one changes nothing.
      int k = static_cast<int>(names.indexOf(words[i]));
      if (k < 0) {
        fail(line, "unknown run flag " + words[i]);
        return false;
      }
      flags[k] = 1;
    }
    // The two file names are single words of the split line, so unlike the path of "open" they
    // cannot contain spaces.
    int result = korapp::APPUTIL_GetApp()->RunServer(words[1], words[2], static_cast<unsigned>(kind),
                                                    flags[0], flags[1], flags[2]);
    // the launcher's result, with what it means; a run that failed ends the script
    static const char* const kMeaning[] = {
        "failed: the engine left no result",
        "ended normally",
        "ended normally, with a path diagram",
        "stopped: the engine reported an error (see its output)",
        "stopped: the engine reported an error (see its output), with a path diagram",
    };
    out_ << "run: " << result << " (" << (result >= 0 && result <= 4 ? kMeaning[result] : "unknown result")
         << ")" << std::endl;
    // Only results 1 and 2 let the script go on. The result line is printed before this test, so
    // the output shows it for failed runs too.
    if (result != 1 && result != 2) fail(line, "the run of " + words[1] + " did not end normally");
  } else if (verb == "mouse") {
    mouse(line, words, text);
  } else if (verb == "rows" || verb == "columns") {
    selectSheet(line, words);
  } else if (verb == "status") {
    // A temporary message hides the normal text of a status bar, so it is preferred; without one
    // the first pane is read. With no main frame the statement prints an empty status and does not
    // fail.
    korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
    const QString shown = frame == nullptr ? QString()
                          : !frame->GetStatusBar()->currentMessage().isEmpty() ? frame->GetStatusBar()->currentMessage()
                                                                                : frame->paneText(0);
    out_ << "status: " << shown.toStdString() << std::endl;
  } else if (verb == "quit") {
    if (words.size() != 1) fail(line, "quit takes no words");
    else app_.OnCommand(ID_APP_EXIT);
  } else {
    fail(line, "unknown statement " + verb);
  }
  return !failed_;
}

// "screenshot PATH": the main window as it is drawn now, written whole as a PNG file (a
// failed write leaves an earlier file as it was). A document window that reaches past the
// window area (the offscreen screen is small) is shown whole: the main window is grown for the
// picture, and takes its size again afterwards.
void ScriptRunner::screenshot(int line, const QString& path) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  if (path.isEmpty()) {
    fail(line, "screenshot PATH expected");
    return;
  }
  if (frame == nullptr) {
    fail(line, "screenshot: there is no main window");
    return;
  }
  // Lets pending layout and resize work finish before the windows are measured; the same is done
  // after growing the frame, so that the picture shows the new layout.
  QApplication::processEvents();
  const QSize own = frame->size();
  QSize grown = own;
  if (QMdiArea* area = frame->mdiArea()) {
    // Starts from the visible area, so the frame can only grow. QRect::right() is the last pixel
    // inside, hence the + 1: a window at x 700 with width 500 has right() 1199 and needs 1200,
    // which grows the frame by 200 when the area is 1000 wide. Maximised windows fill the area
    // anyway and are passed over.
    QSize needed = area->viewport()->size();
    for (QMdiSubWindow* w : area->subWindowList())
      if (w->isVisible() && !w->isMaximized())
        needed = needed.expandedTo(QSize(w->geometry().right() + 1, w->geometry().bottom() + 1));
    grown += needed - area->viewport()->size();
  }
  if (grown != own) {
    frame->resize(grown);
    QApplication::processEvents();
  }
  const QPixmap picture = frame->grab();
  if (grown != own) {
    frame->resize(own);
    QApplication::processEvents();
  }
  QSaveFile file(path);
  if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
    fail(line, "screenshot: unable to write " + path);
}

// Sends a mouse event as the window system does: to the window of the press while a button
// is held, else to the window under the point; Qt routes it on from there.
void ScriptRunner::windowMouse(QEvent::Type type, QPoint global, Qt::MouseButtons held, QWindow* window) {
  // An explicit window comes first, then the one that got the press, then the one under the point.
  // When none is found the event is dropped without a failure.
  if (!window) window = pressWindow_;
  if (!window)
    if (QWidget* top = QApplication::topLevelAt(global)) window = top->windowHandle();
  if (!window) return;
  const QPointF local = QPointF(window->mapFromGlobal(global));
  // Qt describes a move by the buttons held and not by a button of its own. `held` is the state
  // after the event, so callers pass NoButton for a release.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, local, local, QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(window, &e);
  // Remembered until the release, so that moves and the release reach the window where the press
  // was made even when the point lies over another one.
  if (type == QEvent::MouseButtonPress) pressWindow_ = window;
  if (type == QEvent::MouseButtonRelease) pressWindow_ = nullptr;
}

// "rows FIRST [LAST]" and "columns FIRST [LAST]": whole rows (cases) or columns (variables)
// of the active data sheet selected, 1-based, as by their headings; the rest deselected.
void ScriptRunner::selectSheet(int line, const QStringList& words) {
  const bool rows = words[0] == "rows";
  int first = 0, last = 0;
  if (words.size() < 2 || words.size() > 3 || !toInt(words[1], first) || (words.size() == 3 && !toInt(words[2], last))) {
    fail(line, words[0] + " FIRST [LAST] expected");
    return;
  }
  // Without LAST a single row or column is selected.
  if (words.size() == 2) last = first;
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  auto* view = frame ? dynamic_cast<kordata::CDataView*>(frame->GetActiveView()) : nullptr;
  if (view == nullptr) {
    fail(line, words[0] + ": no data sheet is active");
    return;
  }
  korutils::CDataTableWnd* grid = view->Grid();
  QAbstractItemModel* model = grid->model();
  const int count = rows ? model->rowCount() : model->columnCount();
  // Both ends must lie in the sheet and in order. "rows 3 5" passes in a sheet of 10 rows and
  // selects the model rows 2 to 4.
  if (first < 1 || last < first || last > count) {
    fail(line, QString("%1: the sheet has %2 %1").arg(words[0]).arg(count));
    return;
  }
  QItemSelectionModel* sel = grid->selectionModel();
  const QModelIndex from = rows ? model->index(first - 1, 0) : model->index(0, first - 1);
  const QModelIndex to = rows ? model->index(last - 1, 0) : model->index(0, last - 1);
  // The current cell is moved without touching the selection; select() then replaces the old
  // selection. The range spans only the first cells, and the Rows or Columns flag widens it to
  // whole rows or columns.
  sel->setCurrentIndex(from, QItemSelectionModel::NoUpdate);
  sel->select(QItemSelection(from, to), QItemSelectionModel::ClearAndSelect |
                                            (rows ? QItemSelectionModel::Rows : QItemSelectionModel::Columns));
}

// A drag that is over leaves the mouse free.
void ScriptRunner::checkMouseFree(int line) {
  // Events still waiting after the release are delivered first, so that a grab given up in one of
  // them is not reported.
  QApplication::processEvents();
  if (QWidget* g = QWidget::mouseGrabber())
    fail(line, QString("the mouse is still held by a window (%1) after the button came up").arg(g->metaObject()->className()));
}

// "mouse bar observed|latent NAME": the left button pressed on NAME in the Variables bar.
void ScriptRunner::mouseBar(int line, const QStringList& words, const QString& text) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  const int k = words.size() >= 4 ? static_cast<int>(QStringList({"observed", "latent"}).indexOf(words[2])) : -1;
  if (k < 0) {
    fail(line, "mouse bar observed|latent NAME expected");
    return;
  }
  korapp::CVarBar* bar = frame ? frame->GetVarBar() : nullptr;
  korutils::CDataTableWnd* grid = bar ? (k == 0 ? bar->observed() : bar->latent()).grid() : nullptr;
  if (!grid || !grid->isVisible()) {
    fail(line, "mouse bar: the Variables bar is not shown");
    return;
  }
  // Taken from the raw line, so a variable name may contain spaces. The first row whose first
  // column matches, outer spaces ignored, is used.
  const QString name = restAfter(text, 3).trimmed();
  QModelIndex cell;
  for (int r = 0; r < grid->model()->rowCount() && !cell.isValid(); ++r) {
    const QModelIndex i = grid->model()->index(r, 0);
    if (i.data().toString().trimmed() == name) cell = i;
  }
  if (!cell.isValid()) {
    fail(line, "mouse bar: no variable " + name);
    return;
  }
  // Must come before visualRect: the rectangle of a row scrolled out of view lies outside the
  // viewport, and the press would miss it.
  grid->scrollTo(cell);
  const QPoint global = grid->viewport()->mapToGlobal(grid->visualRect(cell).center());
  windowMouse(QEvent::MouseButtonPress, global, Qt::LeftButton, grid->window()->windowHandle());
  // Switches mouse() to real window events for the following move and up statements, until the up
  // clears it.
  barHeld_ = true;
}

void ScriptRunner::mouse(int line, const QStringList& words, const QString& text) {
  if (words.size() >= 2 && words[1] == "bar") {
    mouseBar(line, words, text);
    return;
  }
  static const QStringList kinds = {"down", "move", "up", "dblclick", "rdown", "rup"};
  int x = 0, y = 0;
  const int kind = words.size() >= 4 ? static_cast<int>(kinds.indexOf(words[1])) : -1;
  if (kind < 0 || !toInt(words[2], x) || !toInt(words[3], y)) {
    fail(line, "mouse down|move|up|dblclick|rdown|rup X Y [shift] [ctrl] expected");
    return;
  }
  // The view gets its state as bits: 1 left button, 2 right button, 4 shift, 8 ctrl. The keys
  // start at 0 in each statement and must be repeated, while the buttons stay in mouseButtons_
  // from one statement to the next. A move with shift after "mouse down" therefore carries 5.
  unsigned keys = 0;
  for (int i = 4; i < words.size(); ++i) {
    if (words[i] == "shift") keys |= 4;
    else if (words[i] == "ctrl") keys |= 8;
    else {
      fail(line, "unknown mouse key " + words[i]);
      return;
    }
  }
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  auto* view = frame ? dynamic_cast<korpath::CPathView*>(frame->GetActiveView()) : nullptr;
  if (view == nullptr) {
    fail(line, "mouse: no path diagram is active");
    return;
  }
  // X and Y are positions in the diagram and not on the screen, so a script line means the same
  // point however the view is scrolled.
  const korpath::CPoint doc(x, y);
  QPoint p = view->DocToClient(doc);
  const QRect client = view->rect();
  if (!client.contains(p)) {  // scrolled by as little as brings the point 8 pixels inside
    // With a client area from 0 to 399, a point at 450 gives 450 - 399 + 8 = 59 and ends at 391,
    // while a point at -20 gives -28 and ends at 8. A value already 8 or more pixels inside gives
    // 0, so that axis does not move.
    auto shift = [](int v, int lo, int hi) { return v < lo + 8 ? v - lo - 8 : v > hi - 8 ? v - hi + 8 : 0; };
    const QPoint to = view->ScrollPosition() + QPoint(shift(p.x(), client.left(), client.right()),
                                                      shift(p.y(), client.top(), client.bottom()));
    // The scroll position is kept from going below 0, so a point near the start of the diagram may
    // end less than 8 pixels from the edge. The client point has to be computed again after
    // scrolling.
    view->ScrollTo({std::max(0, to.x()), std::max(0, to.y())});
    p = view->DocToClient(doc);
  }
  if (barHeld_) {
    // the button pressed on the Variables bar: the move and the release reach the windows as
    // a person's would, over the diagram's point
    if (kind != 1 && kind != 2) {
      fail(line, "mouse: only move and up while the button is held on the Variables bar");
      return;
    }
    const QPoint global = view->mapToGlobal(p);
    if (kind == 1) {
      windowMouse(QEvent::MouseMove, global, Qt::LeftButton);
    } else {
      windowMouse(QEvent::MouseButtonRelease, global, Qt::NoButton);
      barHeld_ = false;
      checkMouseFree(line);
    }
    return;
  }
  // A press carries its own button bit and a release does not: the bit is added before `flags` is
  // formed, masked out for the release, and cleared in mouseButtons_ after the call. Down, move
  // and up without keys thus pass 1, 1 and 0.
  if (kind == 0) mouseButtons_ |= 1;
  if (kind == 4) mouseButtons_ |= 2;
  const unsigned flags = keys | mouseButtons_;
  switch (kind) {
    case 0: view->OnLButtonDown(flags, p); break;
    case 1: view->OnMouseMove(flags, p); break;
    case 2: view->OnLButtonUp(flags & ~1u, p); break;
    case 3: view->OnLButtonDblClk(flags, p); break;
    case 4: view->OnRButtonDown(flags, p); break;
    default: view->OnRButtonUp(flags & ~2u, p); break;
  }
  if (kind == 2) mouseButtons_ &= ~1u;
  if (kind == 5) mouseButtons_ &= ~2u;
}

namespace {

// A progress whose Cancel button the script presses at a step (never with `step` -1).
class ScriptProgress : public korapp::Progress {
 public:
  ScriptProgress(std::ostream& out, QString text, long step) : out_(out), text_(std::move(text)), step_(step) {}
  // Compares with "at least", so a caller that counts in strides still stops: with step 5 and
  // calls at 0, 3 and 6 it stops at 6. Step 0 stops the first call. Later calls keep returning
  // false, but the line is printed once.
  bool step(long done, long total) override {
    if (step_ < 0 || done < step_) return true;
    if (!stopped_) out_ << "progress: " << text_.toStdString() << " stopped at " << done << " of " << total << std::endl;
    stopped_ = true;
    return false;
  }

 private:
  std::ostream& out_;
  QString text_;
  long step_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<korapp::Progress> ScriptRunner::progress(const QString& text) {
  long step = -1;
  // One queued cancel belongs to one progress, in the order in which they are created. Without one
  // the step stays -1 and the work runs to its end.
  if (!cancels_.empty()) {
    step = cancels_.front().second;
    cancels_.pop_front();
  }
  return std::make_unique<ScriptProgress>(out_, text, step);
}

int ScriptRunner::messageBox(const QString& text, korapp::MessageButtons buttons, korapp::MessageIcon) {
  // Printed before an answer is looked for, so the output shows the question even when the script
  // has none for it.
  out_ << "message: " << escapeLines(text).toStdString() << std::endl;
  if (messages_.empty()) {
    fail(line_, "message box without an answer: " + escapeLines(text));
    // The caller still needs a button that this box has, so the fallback declines where it can:
    // Cancel if offered, else No, and OK only when it is the sole button.
    return buttons == korapp::kButtonsOk ? korapp::kIdOk : (buttons == korapp::kButtonsYesNo ? korapp::kIdNo : korapp::kIdCancel);
  }
  MessageAnswer a = messages_.front();
  messages_.pop_front();
  if (!buttonsOffer(buttons, a.answer)) {
    fail(a.line, QString("the message box has no ") + answerName(a.answer) + " button");
    return buttons == korapp::kButtonsOk ? korapp::kIdOk : korapp::kIdCancel;
  }
  return a.answer;
}

QString ScriptRunner::chooseFile(bool, const QString& title, const QStringList& filters, int* filterRow) {
  if (files_.empty()) {
    fail(line_, "file chooser without an answer: " + title);
    return {};
  }
  FileAnswer a = files_.front();
  files_.pop_front();
  // Rows count from 1, so the number of filters is itself a valid row. Row 0 means that the script
  // chose none, and *filterRow then keeps the caller's value.
  if (a.row > filters.size()) {
    fail(a.line, "the file chooser has no filter row " + QString::number(a.row));
    return {};
  }
  if (filterRow && a.row > 0) *filterRow = a.row;
  return a.path;
}

int ScriptRunner::runModal(QDialog& dialog, int idd) {
  // After a failure no further dialog is shown; the program gets a rejection, so that the running
  // statement can come to its end.
  if (failed_) return QDialog::Rejected;
  if (dialogs_.empty()) {
    fail(line_, "dialog " + QString::number(idd) + " without an answer");
    return QDialog::Rejected;
  }
  bool finished = false;
  QObject::connect(&dialog, &QDialog::finished, &dialog, [&finished] { finished = true; });
  dialog.setResult(QDialog::Rejected);
  korapp::FitTitleBar(dialog);  // laid out as the program opens it
  // show() returns at once, unlike exec(), so the loop below can work on the open dialog directly.
  dialog.show();
  bool first = true;
  // A dialog may use several blocks. If a press in dialog 100 opens dialog 200 through this
  // function, the inner call takes the block for 200, and the loop here goes on with the next
  // block for 100. The script thus lists blocks in the order 100, 200, 100.
  while (!finished && !failed_) {
    if (dialogs_.empty() || dialogs_.front().idd != idd) {
      if (first) {
        // On the first pass the queue has an entry, because the empty case returned above.
        DialogAnswer& next = dialogs_.front();
        fail(next.line, "dialog " + QString::number(idd) + " opened, the script answers dialog " +
                            QString::number(next.idd));
      } else {
        fail(line_, "dialog " + QString::number(idd) + " left open without an answer");
      }
      break;
    }
    // Taken off the queue before its actions run, because an action may open another dialog, which
    // looks for its own block at the front.
    DialogAnswer block = std::move(dialogs_.front());
    dialogs_.pop_front();
    first = false;
    for (const ScriptAction& a : block.actions) {
      if (finished || failed_) {
        if (finished && !failed_) fail(a.line, "dialog " + QString::number(idd) + " is already closed");
        break;
      }
      apply(dialog, a);
    }
  }
  // Reached while still open only after a failure; the dialog is closed, so that the caller sees a
  // rejection and no window stays behind.
  if (!finished) dialog.reject();  // cancelled
  return dialog.result();
}

void ScriptRunner::apply(QDialog& dialog, const ScriptAction& a) {
  // A message or dialog that this action brings up without an answer is reported with line_, so it
  // names the action's line meanwhile. The old value is put back at the end; an early return in
  // between would leave the wrong line set.
  int saved = line_;
  line_ = a.line;
  QString id = QString::number(a.control);
  // Controls are found by object name, which is the control id written as a decimal number.
  QWidget* w = dialog.findChild<QWidget*>(id, Qt::FindChildrenRecursively);
  if (!w) {
    fail(a.line, "control " + id + " not found in dialog");
  } else if (a.kind != ScriptAction::Print && !w->isEnabled()) {
    // Print is exempt because it only reads; the other kinds would do what a user cannot do on a
    // disabled control.
    fail(a.line, "control " + id + " is disabled");
  } else if (a.kind == ScriptAction::Set) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // setText() alone does not emit textEdited, which Qt keeps for typing, so the signals of an
      // edit and of leaving the field are sent by hand for the dialog's handlers.
      e->setText(a.text);
      Q_EMIT e->textEdited(a.text);
      Q_EMIT e->editingFinished();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
      p->setPlainText(a.text);
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
      t->setPlainText(a.text);
    } else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable()) {
      c->setEditText(a.text);
      Q_EMIT c->lineEdit()->editingFinished();
    } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
      bool ok = false;
      int v = a.text.trimmed().toInt(&ok);
      if (!ok) fail(a.line, "not a number for control " + id);
      else s->setValue(v);
    } else {
      fail(a.line, "control " + id + " takes no text");
    }
  } else if (a.kind == ScriptAction::Check) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    bool want = a.text.trimmed() == "1";
    if (!b || !b->isCheckable()) fail(a.line, "control " + id + " is not a check box");
    else if (b->isChecked() != want) b->click();
  } else if (a.kind == ScriptAction::Select) {
    QStringList items = a.text.split('|');
    if (auto* l = qobject_cast<QListWidget*>(w)) {
      // All items are looked up before anything is changed, so one missing item leaves the old
      // selection as it was.
      std::vector<QListWidgetItem*> found;
      for (const QString& item : items) {
        QListWidgetItem* hit = nullptr;
        for (int r = 0; r < l->count() && !hit; ++r)
          if (l->item(r)->text().trimmed() == item.trimmed()) hit = l->item(r);
        if (!hit) {
          fail(a.line, "no item \"" + item + "\" in control " + id);
          break;
        }
        found.push_back(hit);
      }
      if (!failed_) {
        l->clearSelection();
        // Setting the current item can itself change the selection, so it comes before the items
        // are marked.
        if (!found.empty()) l->setCurrentItem(found.front());
        for (QListWidgetItem* it : found) it->setSelected(true);
      }
    } else if (auto* g = dynamic_cast<korutils::CDataTableWnd*>(w)) {
      // rows whose first cell or row heading is one of the items; the others deselected
      const long rows = g->SendMessage(1054, 0, 0);
      std::vector<bool> hit(static_cast<std::size_t>(std::max(rows, 0L)), false);
      for (const QString& item : items) {
        // Unlike the list above, which takes the first match of an item, each matching row is
        // marked here, so rows with equal names are selected together.
        bool any = false;
        for (long r = 0; r < rows; ++r) {
          QString cell;
          g->SendMessage(1065, 0, r);
          g->SendMessage(1077, 0, reinterpret_cast<qintptr>(&cell));
          const QString head = g->model()->headerData(static_cast<int>(r), Qt::Vertical).toString();
          if (cell.trimmed() == item.trimmed() || head.trimmed() == item.trimmed()) hit[r] = any = true;
        }
        if (!any) {
          fail(a.line, "no row \"" + item + "\" in control " + id);
          break;
        }
      }
      if (!failed_) {
        // Rows that did not match are switched off explicitly, and the owner is notified once,
        // after the whole selection stands.
        for (long r = 0; r < rows; ++r) g->SendMessage(1083, hit[r] ? 1 : 0, r);
        if (g->notify) g->notify(9);
      }
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      int k = -1;
      for (int r = 0; r < c->count() && k < 0; ++r)
        if (c->itemText(r).trimmed() == items.front().trimmed()) k = r;
      if (items.size() != 1) fail(a.line, "a combo box takes one item");
      else if (k < 0) fail(a.line, "no item \"" + items.front() + "\" in control " + id);
      else {
        c->setCurrentIndex(k);
        // setCurrentIndex() does not emit activated, which Qt reserves for a choice by the user,
        // so it is sent here.
        Q_EMIT c->activated(k);
      }
    } else {
      fail(a.line, "control " + id + " is not a list");
    }
  } else if (a.kind == ScriptAction::Drag || a.kind == ScriptAction::DblClick) {
    QWidget* target = nullptr;
    if (a.kind == ScriptAction::Drag) {
      target = dialog.findChild<QWidget*>(QString::number(a.target), Qt::FindChildrenRecursively);
      if (!target) fail(a.line, "control " + QString::number(a.target) + " not found in dialog");
    }
    // The test guarantees a target for a drag; for a double click the target stays null and
    // dragItem does not touch it.
    if (!failed_) dragItem(dialog, a, w, target, a.kind == ScriptAction::DblClick);
  } else if (a.kind == ScriptAction::Type) {
    w->setFocus();
    for (QChar ch : a.text) {
      const bool enter = ch == '\n';
      // Qt names letter keys by their capital, so 'a' is sent as key 65 with the text "a". No
      // Shift is reported: 'a' and 'A' differ in the text alone.
      const int key = enter ? static_cast<int>(Qt::Key_Return) : static_cast<int>(ch.toUpper().unicode());
      const QString t = enter ? QString("\r") : QString(ch);
      QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, t);
      QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, t);
      QApplication::sendEvent(w, &down);
      QApplication::sendEvent(w, &up);
    }
  } else if (a.kind == ScriptAction::Press) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
    else fail(a.line, "control " + id + " is not a button");
  } else {
    // Checkable buttons print 1 or 0, others their caption. Selected list items are joined by '|',
    // the separator that select reads.
    QString text;
    if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) text = p->toPlainText();
    else if (auto* t = qobject_cast<QTextEdit*>(w)) text = t->toPlainText();
    else if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText();
    else if (auto* s = qobject_cast<QSpinBox*>(w)) text = s->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      text = b->isCheckable() ? QString(b->isChecked() ? "1" : "0") : b->text();
    else if (auto* lw = qobject_cast<QListWidget*>(w)) {
      QStringList sel;
      for (int r = 0; r < lw->count(); ++r)
        if (lw->item(r)->isSelected()) sel << lw->item(r)->text();
      text = sel.join('|');
    } else {
      fail(a.line, "control " + id + " has no text");
    }
    if (!failed_) out_ << "text " << a.control << ": " << escapeLines(text).toStdString() << std::endl;
  }
  line_ = saved;
}

void ScriptRunner::dragItem(QDialog& dialog, const ScriptAction& a, QWidget* w, QWidget* target, bool dblclick) {
  auto* list = qobject_cast<QListWidget*>(w);
  QListWidgetItem* hit = nullptr;
  for (int r = 0; list && r < list->count() && !hit; ++r)
    if (list->item(r)->text().trimmed() == a.text.trimmed()) hit = list->item(r);
  if (!list) {
    fail(a.line, "control " + QString::number(a.control) + " is not a list");
    return;
  }
  if (!hit) {
    fail(a.line, "no item \"" + a.text + "\" in control " + QString::number(a.control));
    return;
  }
  // As in the Variables bar, the item must be scrolled into view before its rectangle is used for
  // the press.
  list->scrollToItem(hit);
  QWindow* window = dialog.windowHandle();
  const QPoint from = list->viewport()->mapToGlobal(list->visualItemRect(hit).center());
  windowMouse(QEvent::MouseButtonPress, from, Qt::LeftButton, window);
  if (dblclick) {
    windowMouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
    // The full sequence of a double click is press, release, double click, release. The second
    // press is of another event type and is not remembered by windowMouse, so the last release
    // goes to the window under the point.
    windowMouse(QEvent::MouseButtonDblClick, from, Qt::LeftButton, window);
    windowMouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
  } else {
    const QPoint to = target->mapToGlobal(target->rect().center());
    // The moves name no window and so follow the press to the dialog. A short step of 8 pixels
    // comes before the jump to the centre of the target, so the list sees movement near the item
    // first.
    windowMouse(QEvent::MouseMove, from + QPoint(8, 0), Qt::LeftButton);
    windowMouse(QEvent::MouseMove, to, Qt::LeftButton);
    windowMouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  checkMouseFree(a.line);
}

}  // namespace korwin32
