/*
 * Drives the main window from a text script and stands in for the user wherever the program asks
 * something. The read loop sorts statements into two kinds: answers and dialog blocks are queued,
 * everything else runs at once and is followed by a pass over pending commands and events. While
 * such a statement runs, the program calls back into the message, chooser, popup and dialog
 * methods, which consume the queues from the front, so answers must stand in the script before the
 * statement that needs them. Dialog actions can open further dialogs, which makes the modal part
 * re-entrant. Any failure ends the process on the spot, so no caller handles errors.
 */
#include "script/script_runner.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QRadioButton>
#include <QTextEdit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "dialogs/wtrv_dialog.h"
#include "graph/graph_stats.h"
#include "model/common.h"
#include "chart/qt_chart_kit.h"
#include "graph/graph_windows.h"
#include "shell/colours.h"
#include "shell/main_window.h"

namespace trv::wtrv {

namespace {

std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Splits off the first word of `s`; `s` keeps the rest after one blank.
std::string firstWord(std::string& s) {
  const std::size_t end = s.find(' ');
  std::string word = s.substr(0, end);
  s = end == std::string::npos ? std::string() : s.substr(end + 1);
  return word;
}

// Keeps each report on one output line: a line feed becomes the two characters \n and carriage
// returns are dropped.
std::string printable(const QString& text) {
  std::string s = text.toStdString();
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

void say(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

// These verbs are valid only inside a dialog block. "wait", "escape" and "close" are left out
// because run() treats them separately.
bool isAction(const std::string& verb) {
  for (const char* v : {"set", "check", "select", "dblclick", "scroll", "press", "print", "label", "enabled"}) {
    if (verb == v) return true;
  }
  return false;
}

}  // namespace

// Does not return, which the callers rely on: they use pointers and values right after the check
// that calls this. _Exit runs no destructors and need not flush streams, hence the explicit
// flushes; it also works from deep inside nested dialogs without unwinding them.
void ScriptRunner::fail(int line, const std::string& reason) {
  programs().killNow();  // none is left behind by the exit below
  std::cout.flush();
  std::fprintf(stderr, "script line %d: %s\n", line, reason.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

int ScriptRunner::number(int line, const std::string& text) {
  char* end = nullptr;
  // Base 0 accepts decimal, 0x-hex and octal, so "0x10" is 16 and "010" is 8. Empty text needs its
  // own test, since strtol would return 0 with `end` at the terminator.
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') fail(line, "not a number: \"" + text + "\"");
  return static_cast<int>(v);
}

// Lets the effects of a statement finish before the next one is read. Commands are run a second
// time because handling the events can post new ones. Once the window has been seen hidden, the
// early return keeps windowOpen_ false for good.
void ScriptRunner::settle() {
  if (!windowOpen_) return;
  window_->runPostedCommands();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  window_->runPostedCommands();
  windowOpen_ = window_->isVisible();
}

int ScriptRunner::run(MainWindow& window) {
  window_ = &window;
  // The window must already be visible here: this call sets windowOpen_ from its visibility, and
  // most statements fail when that is false.
  settle();
  std::string text;
  int line = 0;
  while (std::getline(in_, text)) {
    ++line;
    std::string rest = trimmed(text);
    if (rest.empty() || rest[0] == '#') continue;
    const std::string verb = firstWord(rest);
    // Inside a block these three are actions of the dialog. Outside one, "wait" goes on to
    // execute(), while the other two are refused there as unknown statements.
    if ((verb == "wait" || verb == "escape" || verb == "close") && collecting_) {
      dialogs_.back().actions.push_back(Action{line, verb, "", ""});
      continue;
    }
    if (isAction(verb)) {
      if (!collecting_) fail(line, verb + " outside a dialog block");
      // Braced initialisers are evaluated left to right, so firstWord has already cut the control
      // id off `rest` when `rest` is copied as the argument. For "select 7 A|B" the control is "7"
      // and the argument "A|B".
      Action a{line, verb, firstWord(rest), rest};
      if (a.control.empty()) fail(line, "control id missing");
      dialogs_.back().actions.push_back(a);
      continue;
    }
    if (verb == "dialog") {
      dialogs_.push_back(Block{line, number(line, trimmed(rest)), {}});
      // Stays on across answer lines, so a "message ok" may stand between two actions of the same
      // block. Only a statement that runs at once ends the block.
      collecting_ = true;
      continue;
    }
    const std::string value = trimmed(rest);
    if (verb == "message") {
      if (value != "ok" && value != "yes" && value != "no") fail(line, "message takes ok, yes or no");
      messages_.push_back({line, value});
      continue;
    }
    if (verb == "file" || verb == "popup" || verb == "colour") {
      if (value.empty()) fail(line, verb + " needs a value or -");
      (verb == "file" ? files_ : verb == "popup" ? popups_ : colours_).push_back({line, value});
      continue;
    }
    collecting_ = false;
    // Remembered so that a box or dialog without an answer is reported at the statement that
    // caused it.
    current_ = line;
    execute(line, verb, value);
    settle();
  }
  current_ = line;
  if (windowOpen_) {
    // Only the question about the unsaved model is switched off; other boxes shown while closing
    // still take queued answers, with the last line read as the place of a failure.
    window_->setAskUnsavedOnClose(false);
    window_->close();
    settle();
    windowOpen_ = false;
  }
  // Leftovers are checked kind by kind, so the line reported is the first of the first kind that
  // has any, not necessarily the earliest unused line of the script.
  auto unused = [this](const std::deque<Answer>& q, const char* what) {
    if (!q.empty()) fail(q.front().line, std::string("unused ") + what + " answer");
  };
  if (!dialogs_.empty()) fail(dialogs_.front().line, "unused dialog block");
  unused(messages_, "message");
  unused(files_, "file");
  unused(popups_, "popup");
  unused(colours_, "colour");
  return 0;
}

void ScriptRunner::execute(int line, const std::string& verb, const std::string& rest) {
  // Handled ahead of the test for an open window, so the script can still wait for programs after
  // closing it.
  if (verb == "wait") {
    programs().waitAll();
    return;
  }
  // The run pane and the status bar as the window showed them last, also once it is closed.
  if (verb == "runlog") {
    if (rest.empty()) fail(line, "runlog needs a file name");
    const std::string text = window_->runLogText().toLocal8Bit().toStdString();
    if (!WriteFileWhole(rest, text + (text.empty() ? "" : "\n"))) fail(line, "cannot write " + rest);
    return;
  }
  if (verb == "status") {
    say("status: " + printable(window_->runStatus()));
    return;
  }
  if (!windowOpen_) fail(line, "the main window is closed");
  if (verb == "open") {
    if (rest.empty()) fail(line, "open needs a path");
    window_->startupArgument(QString::fromStdString(rest));
  } else if (verb == "command") {
    std::string args = rest;
    const int id = number(line, firstWord(args));
    const int arg = trimmed(args).empty() ? 0 : number(line, trimmed(args));
    if (!window_->commandEnabled(id)) fail(line, "command " + std::to_string(id) + " is greyed");
    if (!window_->onCommand(id, arg)) fail(line, "command " + std::to_string(id) + " is not handled");
  } else if (verb == "click") {
    if (rest.empty()) fail(line, "click needs a variable name");
    if (!window_->clickVariable(QString::fromStdString(rest))) fail(line, "the list shown has no variable " + rest);
  } else if (verb == "equation" || verb == "toggle") {
    // equation|toggle 2 TERM [CAT] or 3 TERM L2TERM [CAT]
    std::string args = rest;
    // The meaning of the word after TERM depends on the level and the mode. In "equation 2 A 3"
    // the 3 is normally the outcome category; in exploratory mode it is taken as the level-2 term
    // and the category stays 1. "toggle" is never a box, so its level 1 is refused in both modes.
    const int level = number(line, firstWord(args));
    // In exploratory mode "equation 1 TERM" and "equation 2 TERM L2TERM" click a coefficient's box.
    const bool box = verb == "equation" && (level == 1 || level == 2) && window_->exploratoryMode();
    if (!box && level != 2 && level != 3) fail(line, verb + " takes level 2 or 3");
    const std::string term = firstWord(args);
    const bool second = box ? level == 2 : level == 3;
    const std::string level2Term = second ? firstWord(args) : std::string();
    const std::string cat = trimmed(args);
    const int category = cat.empty() ? 1 : number(line, cat);
    if (term.empty() || (second && level2Term.empty())) fail(line, verb + " needs the terms of the equation");
    if (!window_->clickEquation(level, term, level2Term, category, verb == "toggle")) {
      fail(line, std::string(box ? "no exploratory box " : "no level-" + std::to_string(level) + " equation ") + term +
                     (second ? " " + level2Term : "") + (verb == "toggle" ? " with a random term" : "") + " drawn");
    }
  } else if (verb == "series") {
    if (rest.empty()) fail(line, "series needs a file name");
    if (!WriteFileWhole(rest, GraphSeriesText(window_->graph()))) fail(line, "cannot write " + rest);
  } else if (verb == "graphs") {
    GraphWindows& windows = window_->graphWindows();
    for (int n = 0; n < max_graph_pages; ++n) {
      // A page handle of 0 marks a slot without an open window.
      if (windows.page(n) != 0) say("graph " + std::to_string(n) + ": " + window_->chartKit().pageCaption(windows.page(n)));
    }
  } else if (verb == "graph") {
    // graph N ID | graph N menu ID
    std::string args = rest;
    const int n = number(line, firstWord(args));
    const KitHandle page = n >= 0 && n < max_graph_pages ? window_->graphWindows().page(n) : 0;
    if (page == 0) fail(line, "no graph window " + std::to_string(n));
    ChartKit& kit = window_->chartKit();
    std::string word = firstWord(args);
    const bool menu = word == "menu";
    if (menu) word = firstWord(args);
    const int id = number(line, word);
    // The arrow buttons are not menu items, so their state has to be asked for through
    // buttonEnabled.
    const bool button = id == 472 || id == 473;
    // The page commands without a menu item (saving and reading the page file) are sent as they are.
    const bool item = button || kit.hasMenuItem(page, id);
    if (menu && !item) fail(line, "graph " + std::to_string(n) + " has no menu item " + word);
    // A command with neither item nor button has no greyed state and counts as enabled. The "menu"
    // form never gets here with such a command, since the check above has failed it.
    const bool enabled = !item || (button ? kit.buttonEnabled(page, id) : kit.menuItemEnabled(page, id));
    if (menu) {
      say("graph " + std::to_string(n) + " menu " + word + ": " + (enabled ? "1" : "0"));
    } else {
      if (!enabled) fail(line, "graph command " + word + " is greyed");
      window_->graphWindows().command(n, id);
    }
  } else if (verb == "drawing") {
    // drawing N FILE: what graph window N shows
    std::string args = rest;
    const int n = number(line, firstWord(args));
    const KitHandle page = n >= 0 && n < max_graph_pages ? window_->graphWindows().page(n) : 0;
    if (page == 0) fail(line, "no graph window " + std::to_string(n));
    if (trimmed(args).empty()) fail(line, "drawing needs a file name");
    if (!WriteFileWhole(trimmed(args), window_->qtChartKit().describePage(page)))
      fail(line, "cannot write " + trimmed(args));
  } else if (verb == "viewers") {
    for (const QPlainTextEdit* v : window_->outputViewers())
      if (v->isVisible()) say("viewer: " + v->windowTitle().toStdString());
  } else if (verb == "viewer") {
    if (rest.empty()) fail(line, "viewer needs a file name");
    const QPlainTextEdit* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* text = qobject_cast<QPlainTextEdit*>(w);
      // The loop does not stop at a match: with several visible text windows the last one in Qt's
      // list is used.
      if (text != nullptr && text->objectName() == QLatin1String("output") && text->isVisible()) shown = text;
    }
    if (shown == nullptr) fail(line, "no text window is open");
    say("viewer: " + shown->windowTitle().toStdString() +
        (QFontMetrics(shown->font()).horizontalAdvance(QLatin1Char('i')) ==
                 QFontMetrics(shown->font()).horizontalAdvance(QLatin1Char('W'))
             ? " (fixed pitch)"
             : " (proportional)"));
    if (!WriteFileWhole(rest, shown->toPlainText().toLocal8Bit().toStdString()))
      fail(line, "cannot write " + rest);
  } else if (verb == "screenshot") {
    // screenshot [N] FILE: the main window, or graph window N, as drawn now, at its own size
    std::string args = rest;
    QWidget* shown = window_;
    const std::string first = firstWord(args);
    std::string file = rest;
    // The first word is a graph number only when it is all digits and something follows it.
    // "screenshot 0 a.png" takes graph window 0, "screenshot 12" writes the main window to a file
    // named 12, and a file name with blanks is kept whole.
    if (!trimmed(args).empty() && first.find_first_not_of("0123456789") == std::string::npos) {
      const int n = number(line, first);
      const KitHandle page = n >= 0 && n < max_graph_pages ? window_->graphWindows().page(n) : 0;
      shown = page != 0 ? window_->qtChartKit().pageWindow(page) : nullptr;
      if (shown == nullptr) fail(line, "no graph window " + first);
      file = trimmed(args);
    }
    if (file.empty()) fail(line, "screenshot needs a file name");
    // Lets pending layout and paint events through, so that the picture shows the current state.
    QCoreApplication::processEvents();
    const QPixmap picture = shown->grab();
    // QSaveFile puts the file in place only at commit, so a failure on the way leaves an earlier
    // picture of that name as it was.
    QSaveFile out(QString::fromStdString(file));
    if (picture.isNull() || !out.open(QIODevice::WriteOnly) || !picture.save(&out, "PNG") || !out.commit())
      fail(line, "cannot write " + file);
  } else if (verb == "title") {
    say("title: " + window_->windowTitle().toStdString());
  } else if (verb == "menu") {
    const int id = number(line, rest);
    if (!window_->hasCommandControl(id)) fail(line, "no menu item " + rest);
    say("menu " + std::to_string(id) + ": " + (window_->itemEnabled(id) ? "1" : "0"));
  } else if (verb == "quit") {
    // Closing may be refused. The settle() after this statement reads the visibility, so the
    // script can go on using a window that stayed open.
    window_->close();
  } else {
    fail(line, "unknown statement \"" + verb + "\"");
  }
}

// Answers are used strictly in script order within their kind. A missing answer is reported at the
// running line, whereas the callers report an unsuitable one at the line of the answer.
ScriptRunner::Answer ScriptRunner::take(std::deque<Answer>& queue, const char* what) {
  if (queue.empty()) fail(current_, std::string(what) + " without an answer");
  Answer a = queue.front();
  queue.pop_front();
  return a;
}

void ScriptRunner::message(const QString& text) {
  // Printed before the answer is taken, so the text is in the output even when the script has no
  // answer for it.
  say("message: " + printable(text));
  const Answer a = take(messages_, ("message box \"" + printable(text) + "\"").c_str());
  if (a.value != "ok") fail(a.line, "a message box is answered ok");
}

// Draws on the same queue as message(), so the answers to both kinds of box must be in the order
// in which the boxes appear.
bool ScriptRunner::askYesNo(const QString& text) {
  say("message: " + printable(text));
  const Answer a = take(messages_, ("question box \"" + printable(text) + "\"").c_str());
  if (a.value == "ok") fail(a.line, "a question box is answered yes or no");
  return a.value == "yes";
}

// The title serves only to name the chooser when no answer is left. An answer of "-" returns a
// null string, which stands for cancel.
QString ScriptRunner::chooseFile(bool, const QString& title, const QString&, const QString&, const QString&) {
  const Answer a = take(files_, ("file chooser \"" + title.toStdString() + "\"").c_str());
  return a.value == "-" ? QString() : QString::fromStdString(a.value);
}

// Returns 0 for a dismissed menu. The ids are printed first, which shows what was on offer when
// the chosen one turns out to be greyed or absent.
int ScriptRunner::popup(const std::vector<PopupItem>& items) {
  std::string shown = "popup:";
  for (const PopupItem& i : items) shown += (i.greyed ? " ~" : " ") + std::to_string(i.id);
  say(shown);
  const Answer a = take(popups_, "popup");
  if (a.value == "-") return 0;
  const int id = number(a.line, a.value);
  for (const PopupItem& i : items) {
    if (i.id != id) continue;
    if (i.greyed) fail(a.line, "popup item " + a.value + " is greyed");
    return id;
  }
  fail(a.line, "popup has no item " + a.value);
}

std::optional<QColor> ScriptRunner::chooseColour(const QColor&) {
  const Answer a = take(colours_, "colour chooser");
  if (a.value == "-") return std::nullopt;
  return toQColor(static_cast<std::uint32_t>(number(a.line, a.value)));
}

// Feeds blocks to the dialog until it closes. An action can open another dialog, which enters this
// method again and takes the next block. With blocks for 100, 200 and 100, an action of the first
// opens dialog 200, the inner call uses the second block, and the loop here then continues dialog
// 100 with the third.
int ScriptRunner::runModal(WtrvDialog& dialog) {
  // Running actions changes current_, so the opener's line is kept for the "left open" error and
  // put back after each block.
  const int outer = current_;
  if (dialogs_.empty()) fail(current_, "dialog " + std::to_string(dialog.idd()) + " without an answer");
  for (bool first = true; !dialog.isClosed(); first = false) {
    if (dialogs_.empty() || dialogs_.front().idd != dialog.idd()) {
      // On the first pass the wrong block was queued, so its line is blamed. Later the dialog has
      // run out of blocks, and the line that opened it is blamed.
      if (first) {
        fail(dialogs_.front().line, "dialog " + std::to_string(dialog.idd()) + " opened, the block is for dialog " +
                                        std::to_string(dialogs_.front().idd));
      }
      fail(outer, "dialog " + std::to_string(dialog.idd()) + " left open");
    }
    // Copied and removed before its actions run: a nested call must find the next block at the
    // front, and a reference would dangle after the pop.
    const Block block = dialogs_.front();
    dialogs_.pop_front();
    for (const Action& a : block.actions) {
      // An action that closes the dialog must be the last of its block.
      if (dialog.isClosed()) fail(a.line, "dialog " + std::to_string(dialog.idd()) + " is closed");
      // A box or nested dialog opened by this action is then reported at the action's own line.
      current_ = a.line;
      act(dialog, a);
    }
    current_ = outer;
  }
  return dialog.result();
}

void ScriptRunner::act(WtrvDialog& dialog, const Action& a) {
  if (a.verb == "wait") {
    programs().waitAll();
    return;
  }
  if (a.verb == "escape") {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key directly, so its handler has finished before the next action
    // starts.
    QCoreApplication::sendEvent(&dialog, &press);
    return;
  }
  if (a.verb == "close") {
    // The title bar's close button: a close event to the dialog as shown.
    dialog.show();
    dialog.close();
    return;
  }
  // The verbs above need no control; from here on each action must name one that exists in the
  // dialog.
  const int id = number(a.line, a.control);
  QWidget* w = dialog.control(id);
  if (w == nullptr) fail(a.line, "dialog " + std::to_string(dialog.idd()) + " has no control " + a.control);
  const std::string tag = " " + a.control + ": ";
  if (a.verb == "print") {
    // Checkable buttons are asked first so that check boxes and radios report their state; a plain
    // push button falls through to the last branch, which prints its caption.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && b->isCheckable()) {
      say("check" + tag + (b->isChecked() ? "1" : "0"));
    } else if (auto* l = qobject_cast<QListWidget*>(w); l != nullptr) {
      QStringList items;
      for (int i = 0; i < l->count(); ++i) items << l->item(i)->text();
      say("items" + tag + printable(items.join(QLatin1Char('|'))));
    } else if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr) {
      say("text" + tag + printable(c->currentText()));
    } else if (auto* e = qobject_cast<QLineEdit*>(w); e != nullptr) {
      say("text" + tag + printable(e->text()));
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w); p != nullptr) {
      say("text" + tag + printable(p->toPlainText()));
    } else if (auto* t = qobject_cast<QTextEdit*>(w); t != nullptr) {
      say("text" + tag + printable(t->toPlainText()));
    } else if (auto* lab = qobject_cast<QLabel*>(w); lab != nullptr) {
      say("text" + tag + printable(lab->text()));
    } else if (auto* b2 = qobject_cast<QAbstractButton*>(w); b2 != nullptr) {
      say("text" + tag + printable(b2->text()));
    } else {
      fail(a.line, "control " + a.control + " has no text");
    }
    return;
  }
  if (a.verb == "label") {
    // the field's text after the words of the label that names it
    auto* e = qobject_cast<QLineEdit*>(w);
    if (e == nullptr) fail(a.line, "control " + a.control + " is no text field");
    QLabel* named = nullptr;
    // The label is found through its buddy, the Qt link from a label to the field it names, and
    // not by its position.
    for (QLabel* l : dialog.findChildren<QLabel*>())
      if (l->buddy() == w) named = l;
    if (named == nullptr) fail(a.line, "control " + a.control + " has no label");
    // The mnemonic mark and one closing colon are cut, so a label "&Title:" prints as "Title".
    QString words = named->text().remove(QLatin1Char('&')).trimmed();
    if (words.endsWith(QLatin1Char(':'))) words.chop(1);
    say(printable(words) + ": " + printable(e->text()));
    return;
  }
  if (a.verb == "enabled") {
    say("enabled" + tag + (w->isEnabled() ? "1" : "0"));
    return;
  }
  // Placed after "print", "label" and "enabled", which may look at a disabled control; the verbs
  // below change something and may not.
  if (!w->isEnabled()) fail(a.line, "control " + a.control + " is disabled");
  const QString arg = QString::fromStdString(a.argument);
  if (a.verb == "press") {
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (b == nullptr) fail(a.line, "control " + a.control + " is not a button");
    // click() runs the connected handlers before it returns, so a dialog opened by the button has
    // been played through by then.
    b->click();
  } else if (a.verb == "check") {
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (b == nullptr || !b->isCheckable()) fail(a.line, "control " + a.control + " is not a check box or radio");
    const std::string v = trimmed(a.argument);
    if (v != "0" && v != "1") fail(a.line, "check takes 0 or 1");
    const bool want = v == "1";
    // A click toggles, so it is sent only when the state differs from the one wanted.
    if (b->isChecked() == want) return;
    if (!want && qobject_cast<QRadioButton*>(b) != nullptr) fail(a.line, "a radio is cleared by checking another");
    b->click();
  } else if (a.verb == "set") {
    if (auto* e = qobject_cast<QLineEdit*>(w); e != nullptr) {
      if (e->isReadOnly()) fail(a.line, "control " + a.control + " is read-only");
      e->setText(arg);
      // setText does not emit textEdited or editingFinished, which Qt reserves for typing and for
      // leaving the field; they are sent by hand, in the order typing would give, so that handlers
      // tied to them run.
      Q_EMIT e->textEdited(arg);
      Q_EMIT e->editingFinished();
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w); p != nullptr) {
      p->setPlainText(arg);
    } else if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr && c->isEditable()) {
      c->setEditText(arg);
    } else {
      fail(a.line, "control " + a.control + " takes no text");
    }
  } else if (a.verb == "select" || a.verb == "dblclick") {
    const QStringList wanted = arg.split(QLatin1Char('|'));
    if (auto* l = qobject_cast<QListWidget*>(w); l != nullptr) {
      // "select" replaces the earlier selection. How many of the items named can stay selected
      // together is up to the list's selection mode.
      if (a.verb == "select") l->clearSelection();
      for (const QString& name : wanted) {
        QListWidgetItem* found = nullptr;
        // Stops at the first match, so of two items with the same text the upper one is taken.
        for (int i = 0; i < l->count() && found == nullptr; ++i) {
          if (l->item(i)->text().trimmed() == name.trimmed()) found = l->item(i);
        }
        if (found == nullptr) fail(a.line, "list " + a.control + " has no item \"" + name.toStdString() + "\"");
        // Returns after the first name: a double click acts on a single item.
        if (a.verb == "dblclick") {
          l->setCurrentItem(found);
          Q_EMIT l->itemDoubleClicked(found);
          return;
        }
        found->setSelected(true);
        // The explicit Select flag makes the item current without dropping those selected earlier
        // in this loop.
        l->setCurrentItem(found, QItemSelectionModel::Select);
      }
    } else if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr && a.verb == "select" && wanted.size() == 1) {
      int index = -1;
      for (int i = 0; i < c->count() && index < 0; ++i) {
        if (c->itemText(i).trimmed() == wanted[0].trimmed()) index = i;
      }
      if (index < 0) fail(a.line, "combo " + a.control + " has no item \"" + a.argument + "\"");
      c->setCurrentIndex(index);
      // setCurrentIndex does not emit activated, which stands for a choice by the user, so it is
      // sent by hand, even when the index was already current.
      Q_EMIT c->activated(index);
    } else {
      fail(a.line, "control " + a.control + " is not a list");
    }
  } else if (a.verb == "scroll") {
    auto* s = qobject_cast<QAbstractSlider*>(w);
    if (s == nullptr) fail(a.line, "control " + a.control + " is not a scroll bar");
    const int pos = number(a.line, trimmed(a.argument));
    s->setValue(pos);
    // sliderMoved belongs to dragging the thumb and is not emitted by setValue here, so handlers
    // that follow the drag need it sent.
    Q_EMIT s->sliderMoved(pos);
  }
}

}  // namespace trv::wtrv
