// The main window: menu bar, variable-list pane with its buttons, the
// equation area, the combined-model window, and the dispatch of every
// command id.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdm/mdm_template.h"
#include "model/context.h"
#include "graph/graph_state.h"
#include "model/equation_display.h"
#include "model/services.h"

class QAction;
class QBuffer;
class QPainter;
class QPlainTextEdit;
class QMenu;
class QPushButton;
class QScrollBar;
class QSvgGenerator;
class QTextBrowser;

namespace trv::wtrv {

class ChartKit;
class GraphWindows;
class Interaction;
class QtChartKit;
class VariablePane;

class MainWindow : public QMainWindow, public Services, public TextMetrics {
  Q_OBJECT
 public:
  MainWindow(Context& ctx, Interaction& ui, std::string iniPath);
  ~MainWindow() override;

  // Services of the model code, and the metrics of the equation display.
  void showMessage(std::string_view text) override;
  void showError(std::string_view text) override;
  int textWidth(Font font, std::string_view text) override;
  FontHeights fontHeights(Font font) override;
  void enableCommand(int id, bool on) override;
  void enableTopMenu(TopMenu menu, bool on) override;

  // Runs command `id` with the argument of posted commands; false when unhandled.
  bool onCommand(int id, int arg = 0);
  // Queues a command to run after the current one.
  void postCommand(int id, int arg);
  // Runs the queued commands (and those they queue).
  void runPostedCommands();
  // Handles the start-up argument (an MDM or command file by its first six bytes).
  void startupArgument(const QString& argument);
  // False when command `id` has a menu item or button and it is greyed, or
  // its top-level menu is.
  bool commandEnabled(int id) const;
  // The menu item's (or button's) own state, whatever its top-level menu's.
  bool itemEnabled(int id) const;
  bool hasCommandControl(int id) const;
  const QFont& font(Font f) const { return fonts_[static_cast<std::size_t>(f)]; }
  void updateMainTitle();
  bool mdmOpen() const { return mdmOpen_; }
  int paneWidth() const { return paneWidth_; }
  // A click at (x, y) of the equation area selects or toggles by the terms as last drawn.
  void equationClick(int x, int y, bool rightButton);
  // Moves the equation area to scroll position `pos` (clamped to 0..linesBelowMain).
  void scrollEquations(int pos);
  // A left click on the variable `name` of the list shown, scrolled into view
  // first; false when the list has no such name.
  bool clickVariable(const QString& name);
  // A click on the level-2 equation of level-1 term `term` (category 1..),
  // or on the level-3 equation of its level-2 term `level2Term`, by the band
  // last drawn; with `toggle` on the box of its random term.  In exploratory
  // mode level 1 (2) clicks the box of coefficient `term` (`level2Term`).
  // False when the model has no such equation.
  bool clickEquation(int level, const std::string& term, const std::string& level2Term, int category, bool toggle);
  bool exploratoryMode() const { return ctx_.model.exploratoryMode != 0; }
  // A model is open whose equations this window draws.
  bool modelShown() const;
  // The run pane's text (empty before the first run) and the status bar's.
  QString runLogText() const;
  QString runStatus() const;
  // The graph state of the last graph command.
  const GraphState& graph() const { return graph_; }
  // The windows of the open graph and the chart kit they are drawn with.
  GraphWindows& graphWindows() { return *graphWindows_; }
  // The built-in windows of View Output still open, in the order they were opened.
  std::vector<QPlainTextEdit*> outputViewers() const;
  ChartKit& chartKit();
  QtChartKit& qtChartKit() { return *chartKit_; }
  // Draws the equations into the equation area.
  void paintEquations(QPainter& painter);
  // Draws the combined model into the mixed-model pane `pane`.
  void paintMixed(QPainter& painter, QWidget& pane);

  // Whether closing the window asks about a changed, unsaved model (the script driver's
  // closing at the end of its script does not).
  void setAskUnsavedOnClose(bool ask) { askUnsavedOnClose_ = ask; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createMenus();
  void createFonts();
  void layoutChildren();
  void createLevelTabs();
  void destroyModelButtons();
  void showLevelList(int tab);
  // The unsaved-model prompt (2509 or 2533) when the model is unsaved; false when the command must stop.
  bool prompt(int idd = 2533);
  void variablePopup(int item);
  void paneCommand(int id);
  void redrawModel();
  bool saveAs();
  void save();
  void openCommandFile(int arg);
  void runAnalysis();
  void viewOutput();
  // The analysis (its last run) ended: an open graph of an earlier run's results is drawn again
  // from the last run's files.
  void analysisEnded();
  void editCommandFile();
  void FindEngines();
  // Starts `program` with `arguments` in the working directory; a message when it cannot start.
  void RunProgram(const std::string& program, const QStringList& arguments, bool wait);
  // The message of a program that could not be started.
  void startFailed(const std::string& program);
  // Runs the engine `program` once per argument list, each after the one before has ended, without
  // blocking the window: the run pane shows their start, console output, status at the end, the files
  // they wrote and `whereOutput` (how to see the results).
  // `folder`: the engine's working folder (empty: WTRV's own).
  // `analysis`: the run of the model, whose end the model graphs report.
  // `onEnd`: told at the end of each run whether it ended with status 0, and its console lines.
  void runEngine(const std::string& program, std::vector<QStringList> runs, std::string whereOutput,
                 QString folder = {}, bool analysis = false,
                 std::function<void(bool, const QStringList&)> onEnd = {});
  // With runs going, asks whether to stop them; Yes stops them (reported in the run pane). False when
  // the runs go on and the window must stay open.
  bool stopRunsToClose();
  // A line of the run pane (shown on the first run), and the status bar's text.
  void runNote(const QString& text);
  // Console output of a run: whole lines to the run pane (and to `lines`), the rest kept in `partial`.
  void runOutput(QString& partial, const QByteArray& text, QStringList* lines = nullptr);
  // The editor on `path`: the chosen program, else the built-in text window.
  void runEditor(const std::string& path, bool wait);
  // Releases the model and the MDM lists with their buttons.
  void closeForNewModel();
  void openMdm(int arg);
  void showMixed(int show);
  void enterExploratoryMode(int level);
  void leaveExploratoryMode();
  void showHelp();
  void runDialog(int idd);
  // Commands 479-482, 370 and 428: the settings dialog of the model type.
  void settingsDialog(int id);
  // Command 285: the combined model drawn into an SVG file.
  void saveMixedSvg();
  // The graph commands 155, 277-279 and 282-284.
  void runGraphCommand(int id);
  // File menu "Make new MDM file": the model type, then the Make MDM dialog
  // for ASCII or statistics-package input.
  void makeNewMdm(bool packageInput);
  void basicSettings();
  // Command 179: the model type and raw-data type of a chosen template, then its Make MDM dialog.
  void makeMdmFromTemplate();
  // The Make MDM dialog for ASCII or statistics-package input of the chosen model type.
  void runMakeMdmDialog(bool packageInput);
  // Command 159: the model drawn into an SVG file.
  void saveModelSvg();
  // The equation area as a drawing sees it (screen).
  DrawArea screenArea() const;
  bool drawModelOn(QPainter& painter, const DrawArea& area);
  bool drawMixedOn(QPainter& painter, const DrawArea& area, const QRect& rect);
  // Starts `painter` on an SVG drawing of `size` kept in `out`; false after "Cannot create .emf file!".
  bool beginSvg(QSvgGenerator& svg, QBuffer& out, QPainter& painter, const QSize& size);
  // Ends the drawing and writes it whole to `path`: a failed write keeps the earlier file and
  // says so ("Cannot create .emf file!" when no file can be made there, else "Unable to write PATH").
  void finishSvg(QPainter& painter, const QBuffer& out, const QString& path);
  // Menu items and scroll range after a screen drawing.
  void finishDrawing();

  Context& ctx_;
  GraphState graph_;
  std::unique_ptr<QtChartKit> chartKit_;
  std::unique_ptr<GraphWindows> graphWindows_;  // destroyed before the kit
  MakeMdmState makeMdm_;  // kept between openings of the Make MDM dialogs
  MdmBuild mdmBuild_;     // the last run that made an MDM file
  Interaction& ui_;
  std::string iniPath_;
  std::map<int, QAction*> actions_;
  std::map<TopMenu, QMenu*> topMenus_;
  std::array<QFont, 9> fonts_;
  int lineHeight_ = 0, charWidth_ = 0, paneWidth_ = 0, mixedWidth_ = 0;
  // From the system fixed font, for the graphs: 3 average characters, and a line x 4/3.
  int graphCharWidth_ = 0, graphLineHeight_ = 0;
  QWidget* area_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  VariablePane* pane_ = nullptr;
  QPushButton* mixedButton_ = nullptr;
  std::vector<QPointer<QPlainTextEdit>> viewers_;  // the windows of View Output
  QPointer<QPushButton> outcomeButton_;
  std::vector<QPointer<QPushButton>> levelTabs_;
  QPointer<QPushButton> returnButton_;
  QPointer<QWidget> mixedPane_;
  QPointer<QTextBrowser> help_;
  QPlainTextEdit* runLog_ = nullptr;  // in a dock under the equations from the first run on
  bool askUnsavedOnClose_ = true;
  bool stoppingRuns_ = false;  // the runs going are being stopped: no further run starts
  std::deque<std::pair<int, int>> posted_;
  bool mdmOpen_ = false;
};

}  // namespace trv::wtrv
