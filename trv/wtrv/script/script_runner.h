// The script driver's interpreter.  A script is one statement a line; blank
// lines and lines whose first non-blank character is "#" are skipped.
//
// Statements that run at once:
//   open PATH            the start-up argument PATH (an MDM or command file)
//   command ID [ARG]     main-window command ID with the argument of posted
//                        commands; a greyed or unhandled command is an error
//   title                prints "title: TEXT" (the main window's title)
//   menu ID              prints "menu ID: 1" (enabled) or "menu ID: 0" (greyed):
//                        the item's own state; `command` also refuses the
//                        items of a greyed top-level menu
//   click NAME           a left click on variable NAME of the list the pane
//                        shows (scrolled into view first); its popup takes
//                        the next `popup` answer
//   equation 2 TERM [CAT]          a click on the level-2 equation of level-1
//   equation 3 TERM L2TERM [CAT]   term TERM (outcome category CAT, 1 when
//                        left out), or on the level-3 equation of its level-2
//                        term L2TERM, by the band drawn last
//   toggle 2 TERM [CAT], toggle 3 TERM L2TERM [CAT]   a click on the box of
//                        that equation's random term (switches it when the
//                        equation is the selected one)
//   series FILE          writes what the last graph computation left: "kind K",
//                        per model-graph curve "curve C S N LABEL" and N
//                        lines "X Y" (%.17g); per drawing position I of a
//                        data graph "group I UNIT CURVE N COLOUR" and its N
//                        points, then "range XMIN XMAX YMIN YMAX"; then
//                        "pages LAST"
//   graphs               prints "graph N: CAPTION" for every open graph window
//   graph N ID           command ID of graph window N (its menu, its arrow
//                        buttons 472 and 473, or a page command such as 405);
//                        a greyed item or button is an error
//   graph N menu ID      prints "graph N menu ID: 1" or "... 0"
//   drawing N FILE       writes what graph window N shows: per chart "chart I",
//                        with a legend "legend shown K of N" (K entries drawn
//                        whole inside the legend and the window),
//                        its axes "axis x|y TITLE: TICK TICK ...", "cut TEXT" for
//                        a label or title shown cut short, and its series
//                        "series line|spline|scatter|other #rrggbb POINTS" and
//                        its legend entries "legend #rrggbb TEXT"
//   screenshot [N] FILE  writes the main window, or graph window N, as drawn now and
//                        at its own size, as a PNG file
//   viewer FILE          prints "viewer: TITLE (fixed pitch)" (or "(proportional)")
//                        of the open built-in text window (View Output or Check
//                        Stats without an editor) and writes its text to FILE
//   viewers              prints "viewer: TITLE" for every open window of View Output,
//                        in the order they were opened
//   wait                 waits until every program WTRV started has ended
//   runlog FILE          writes the text of the run pane (the engines' starts,
//                        console output, ends with their status and the files
//                        they wrote) to FILE
//   status               prints "status: TEXT" (the status bar's message);
//                        this and runlog also tell what the window showed
//                        last once it is closed
//   quit                 closes the main window by its frame; a changed,
//                        unsaved model asks first (dialog 2533), and with
//                        runs going it asks whether to stop them; answered
//                        Cancel or No the window stays open.  The end of the
//                        script closes it the same way, but without asking
//                        about the model
// Answers, queued per kind before the statement that needs them:
//   message ok           answers a message box; every box prints
//                        "message: TEXT" (line ends written as \n)
//   message yes|no       answers a question box (Yes or No)
//   file PATH | file -   the path a file chooser returns, or cancel
//   popup ID | popup -   the item a popup menu returns, or dismiss; every
//                        popup prints "popup: ID ID ..." ("~" marks greyed ids)
//   colour VALUE | colour -   the colour chooser's colour (0x00BBGGRR,
//                        decimal or 0x-hex), or cancel
//   dialog IDD           the actions that follow are run in the next modal
//                        dialog, which must be IDD; a dialog that an action
//                        opens takes the next block; a block naming a dialog
//                        still open continues it
// Dialog actions (controls by id: objectName "ctl_<id>"; each runs the
// handlers user input runs; acting on a disabled control is an error):
//   set CTRL TEXT        text of an edit field (not a read-only one) or
//                        editable combo box
//   check CTRL 0|1       check box or radio button
//   select CTRL ITEM[|ITEM]  selection of a list or combo (texts compared trimmed)
//   dblclick CTRL ITEM   double click on a list item
//   scroll CTRL POS      thumb position of a scroll bar or slider
//   press CTRL           push button
//   print CTRL           "text CTRL: TEXT", "check CTRL: 0|1" for check boxes
//                        and radios, "items CTRL: A|B|..." for lists
//   label CTRL           "WORDS: TEXT", the words of the label that names a text field
//                        and the field's text
//   enabled CTRL         "enabled CTRL: 0|1"
//   wait                 waits for the programs started so far (the dialog
//                        stays open)
//   escape               the Escape key
//   close                the close button of the dialog's title bar
// A failing line, an answer left unused, or a box, dialog, chooser or popup
// without an answer ends the driver with status 1 and "script line N:
// reason" on standard error; the programs still going are killed first.
#pragma once

#include <deque>
#include <istream>
#include <string>
#include <vector>

#include "shell/interaction.h"

class QWidget;

namespace trv::wtrv {

class MainWindow;

class ScriptRunner : public Interaction {
 public:
  explicit ScriptRunner(std::istream& in) : in_(in) {}
  // Runs the script against `window`; 0 at its end (failures exit with 1).
  int run(MainWindow& window);

  void message(const QString& text) override;
  bool askYesNo(const QString& text) override;
  QString chooseFile(bool save, const QString& title, const QString& filter, const QString& directory,
                     const QString& defaultExtension) override;
  int popup(const std::vector<PopupItem>& items) override;
  std::optional<QColor> chooseColour(const QColor& initial) override;
  int runModal(WtrvDialog& dialog) override;

 private:
  struct Action {
    int line;
    std::string verb, control, argument;
  };
  struct Block {
    int line;
    int idd;
    std::vector<Action> actions;
  };
  struct Answer {
    int line;
    std::string value;
  };

  [[noreturn]] void fail(int line, const std::string& reason);
  void execute(int line, const std::string& verb, const std::string& rest);
  void act(WtrvDialog& dialog, const Action& a);
  Answer take(std::deque<Answer>& queue, const char* what);
  void settle();
  int number(int line, const std::string& text);

  std::istream& in_;
  MainWindow* window_ = nullptr;
  bool windowOpen_ = true;
  bool collecting_ = false;  // action lines go into the last dialog block
  int current_ = 0;          // line of the statement being run
  std::deque<Block> dialogs_;
  std::deque<Answer> messages_, files_, popups_, colours_;
};

}  // namespace trv::wtrv
