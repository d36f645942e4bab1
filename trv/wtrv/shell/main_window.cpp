/*
 * Builds the main window and turns menu items, shortcuts, buttons and mouse clicks into changes of
 * the model held in Context. Menu items and shortcuts reach onCommand with a numeric id, directly
 * or through the queue of postCommand. Edits end in redrawModel, which draws at once so that the
 * rectangles and line counts stored in the model fit the next click. Engine runs go through
 * runEngine, whose finished callback starts the next run of a series. ModelState is shared by the
 * panes, dialogs, graph windows and run callbacks, so an old model is closed before a new one is
 * read.
 */
#include "shell/main_window.h"

#include <QAction>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QDir>
#include <QDockWidget>
#include <QStatusBar>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSvgGenerator>
#include <QFontInfo>
#include <QImage>
#include <QTextBrowser>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <fstream>
#include <cctype>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "cmdfile/command_file.h"
#include "dialogs/basic_specs_dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/graph_dialogs.h"
#include "chart/qt_chart_kit.h"
#include "graph/graph_command.h"
#include "graph/graph_windows.h"
#include "graph/graph_file_reader.h"
#include "graph/graph_stats.h"
#include "dialogs/make_mdm_dialogs.h"
#include "dialogs/settings_dialogs.h"
#include "mdm/mdm_header.h"
#include "model/common.h"
#include "model/hit_tests.h"
#include "model/model_edit.h"
#include "model/model_state.h"
#include "shell/colours.h"
#include "shell/file_kinds.h"
#include "shell/interaction.h"
#include "shell/painter_canvas.h"

namespace trv::wtrv {

// The variable-list pane: the names of the level shown, "THOLD" names hidden.
class VariablePane : public QWidget {
 public:
  // The scroll offsets live in ModelState, one per level; painting and hit testing read them from
  // there and not from the bar. The context is held by reference and must outlive the pane.
  VariablePane(Context& ctx, const QFont& font, int lineHeight, QWidget* parent)
      : QWidget(parent), ctx_(ctx), font_(font), lineHeight_(lineHeight) {
    setObjectName(QStringLiteral("ctl_410"));
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setRange(0, 0);
    scroll_->setSingleStep(1);
    scroll_->setPageStep(10);
    connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) {
      // Tab 0 means that no list is shown yet, so the move is then stored nowhere.
      if (ctx_.model.currentTab >= 1) ctx_.model.scrollPos[static_cast<std::size_t>(ctx_.model.currentTab - 1)] = v;
      update();
    });
  }
  // Lays out the list of `tab`: its scrollMax (once per layout) is the
  // number of lines below the pane, and the scroll range follows it.
  void layoutList(int tab) {
    if (tab < 1) return;
    ModelState& m = ctx_.model;
    const std::size_t k = static_cast<std::size_t>(tab - 1);
    // With 30 names, scroll position 0, a pane 200 high and lines of 16, 12 lines fit and 18 lie
    // below.
    const int shown = static_cast<int>(shownNames(tab).size()) - m.scrollPos[k];
    const int below = std::max(shown - height() / std::max(lineHeight_, 1), 0);
    // Computed only while it is 0, so a caller that wants a new maximum clears scrollMax first, as
    // MainWindow::resizeEvent does.
    if (below > 0 && m.scrollMax[k] == 0) m.scrollMax[k] = below;
    scroll_->setRange(0, m.scrollMax[k]);
    scroll_->setValue(m.scrollPos[k]);
    update();
  }
  // Item indices shown, in order, for the level of `tab` (1..4).
  std::vector<int> shownItems(int tab) const {
    // The result maps rows of the pane to indices into names and items; the two differ as soon as
    // a hidden THOLD name comes before a row.
    std::vector<int> out;
    const ModelState& m = ctx_.model;
    const std::size_t level = static_cast<std::size_t>(tab - 1);
    // For tab 0 the level has wrapped round, but names is indexed only after the tab test has
    // passed.
    if (tab < 1 || m.names[level].empty()) return out;
    // counts holds the last index, not the length: a count of 3 covers items 0 to 3. With an
    // ordinal outcome the level-1 list goes categoryCount - 1 items further, and the test against
    // names.size() keeps the index inside the list.
    int last = m.counts[level];
    if (tab == 1 && m.ordinal) last += m.categoryCount - 1;
    for (int i = 0; i <= last && i < static_cast<int>(m.names[level].size()); ++i) {
      if (m.names[level][static_cast<std::size_t>(i)].str().compare(0, 5, "THOLD") != 0) out.push_back(i);
    }
    return out;
  }
  // The item under pane height `y` of the list shown, or -1.
  int itemAt(int y) const {
    const int tab = ctx_.model.currentTab;
    if (tab < 1 || y < 0 || y >= height()) return -1;
    const std::vector<int> items = shownItems(tab);
    // The first row scrolled to plus the whole lines above y: position 5, y 40 and lines of 16
    // give row 7.
    const int row = ctx_.model.scrollPos[static_cast<std::size_t>(tab - 1)] + y / std::max(lineHeight_, 1);
    return row < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(row)] : -1;
  }
  // Scrolls the list shown so that item `item` is visible; its pane height, or -1.
  int reveal(int item) {
    const int tab = ctx_.model.currentTab;
    if (tab < 1) return -1;
    const std::vector<int> items = shownItems(tab);
    const auto it = std::find(items.begin(), items.end(), item);
    if (it == items.end()) return -1;
    const int row = static_cast<int>(it - items.begin());
    const int visible = std::max(height() / std::max(lineHeight_, 1), 1);
    int& pos = ctx_.model.scrollPos[static_cast<std::size_t>(tab - 1)];
    if (row < pos || row >= pos + visible) {
      // Puts the item on the last visible row: row 20 with 12 visible rows gives position 9. The
      // maximum of the bar is raised where needed, since setValue would otherwise clamp and the
      // handler would store the smaller value.
      pos = std::max(row - visible + 1, 0);
      if (pos > scroll_->maximum()) scroll_->setMaximum(pos);
      scroll_->setValue(pos);
    }
    // The middle of the line, so that itemAt finds the same item at this height.
    return (row - pos) * lineHeight_ + lineHeight_ / 2;
  }
  // Receives the item index of a left click; while it is empty, clicks are ignored.
  std::function<void(int)> onItemClick;
  // The item drawn in red while its popup is open (-1 none).
  void highlight(int item) {
    highlighted_ = item;
    // Painted at once and not queued, so the red is already there when the popup opens.
    repaint();
  }
  // Names shown, in order, for the level of `tab` (1..4).
  QStringList shownNames(int tab) const {
    // Walks the same range with the same THOLD filter as shownItems. paintEvent indexes both lists
    // with one row number, so the two must stay in step.
    QStringList out;
    const ModelState& m = ctx_.model;
    const std::size_t level = static_cast<std::size_t>(tab - 1);
    if (tab < 1 || m.names[level].empty()) return out;
    int last = m.counts[level];
    if (tab == 1 && m.ordinal) last += m.categoryCount - 1;
    for (int i = 0; i <= last && i < static_cast<int>(m.names[level].size()); ++i) {
      const std::string name = m.names[level][static_cast<std::size_t>(i)].str();
      if (name.compare(0, 5, "THOLD") != 0) out << QString::fromLatin1(name.c_str());
    }
    return out;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int w = scroll_->sizeHint().width();
    scroll_->setGeometry(width() - w, 0, w, height());
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !onItemClick) return;
    const int item = itemAt(event->position().toPoint().y());
    if (item >= 0) onItemClick(item);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const Preferences& prefs = ctx_.prefs;
    p.fillRect(rect(), prefs.usesDefaultColors() ? palette().window().color() : toQColor(prefs.backgroundColour));
    const int tab = ctx_.model.currentTab;
    if (tab < 1) return;
    p.setFont(font_);
    p.setPen(toQColor(prefs.textColour));
    const QStringList names = shownNames(tab);
    const std::vector<int> items = shownItems(tab);
    const int first = ctx_.model.scrollPos[static_cast<std::size_t>(tab - 1)];
    int y = 0;
    for (int i = first; i < names.size() && y < height(); ++i, y += lineHeight_) {
      const bool red = highlighted_ >= 0 && items[static_cast<std::size_t>(i)] == highlighted_;
      p.setPen(red ? QColor(255, 0, 0) : toQColor(prefs.textColour));
      // drawText wants the baseline, hence the ascent added to the top of the line.
      p.drawText(7, y + QFontMetrics(font_).ascent(), names[i]);
    }
  }

 private:
  Context& ctx_;
  QFont font_;
  int lineHeight_;
  QScrollBar* scroll_;
  int highlighted_ = -1;
};

// The client area: the start-up picture while no MDM file is open, the
// equations right of the pane, and the scroll bar of the equations.
class EquationArea : public QWidget {
 public:
  // Keeps no state of its own: the equations are painted, and clicks and the wheel handled, by the
  // main window.
  EquationArea(MainWindow& main, Context& ctx) : QWidget(&main), main_(main), ctx_(ctx) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const Preferences& prefs = ctx_.prefs;
    const QColor background = prefs.usesDefaultColors() ? palette().window().color() : toQColor(prefs.backgroundColour);
    p.fillRect(rect(), background);
    // The test is for an open file, not for a drawable model: with a file open but no outcome
    // chosen, paintEquations draws nothing and the plain background stays.
    if (!main_.mdmOpen()) {
      drawStartupPicture(p);
    } else {
      main_.paintEquations(p);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
      const QPoint at = event->position().toPoint();
      main_.equationClick(at.x(), at.y(), event->button() == Qt::RightButton);
    }
  }
  void wheelEvent(QWheelEvent* event) override {
    // A wheel notch is 120 units. Turning the wheel away from the user gives a positive count and
    // so a smaller scroll position.
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0) main_.scrollEquations(ctx_.model.mainScrollPos - notches);
  }

 private:
  // The picture at the left edge of the equation area, centred vertically.
  void drawStartupPicture(QPainter& p) {
    const QRect pic(main_.paneWidth() + 1, (height() - 120) / 2, 260, 120);
    p.setPen(QColor(0, 0, 128));
    // The outline drawn by drawRect falls one pixel beyond the rectangle at the right and bottom,
    // hence the -1.
    p.drawRect(pic.adjusted(0, 0, -1, -1));
    QFont big(QStringLiteral("Arial"), 28, QFont::Bold);
    p.setFont(big);
    p.drawText(pic.adjusted(0, 10, 0, -50), Qt::AlignCenter, QStringLiteral("WTRV"));
    p.setFont(QFont(QStringLiteral("Arial"), 10, QFont::Normal, true));
    p.drawText(pic.adjusted(0, 70, 0, -10), Qt::AlignCenter, QStringLiteral("hierarchical linear models"));
  }

  MainWindow& main_;
  Context& ctx_;
};

// The mixed-model pane: the combined model of the model shown.
class MixedPane : public QWidget {
 public:
  // A top-level window without a parent, so Qt does not delete it with the main window; showMixed
  // and the destructor of MainWindow do.
  explicit MixedPane(MainWindow& main) : QWidget(nullptr, Qt::Window), main_(main) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    main_.paintMixed(p, *this);
  }

 private:
  MainWindow& main_;
};

namespace {

// How long a run asked to stop may take to end before it is killed.
constexpr int run_stop_grace_ms = 3000;

// One menu entry; the id is both the number given to onCommand and the key in actions_.
struct MenuItem {
  int id;
  const char* text;
};

// Declared ahead because the graph host set up in the constructor calls it.
void runGraphChoiceDialog(int templateId, Context& ctx, GraphState& g, Services& services, Interaction& ui,
                          QWidget* parent);

}  // namespace

// Once area_ is set, layoutChildren uses the pane, the scroll bar and the Mixed button without
// testing them, so all three must exist before the constructor calls it. The context and the
// interaction are held by reference and must outlive the window.
MainWindow::MainWindow(Context& ctx, Interaction& ui, std::string iniPath)
    : ctx_(ctx), ui_(ui), iniPath_(std::move(iniPath)) {
  setObjectName(QStringLiteral("WtrvWClass"));
  setWindowTitle(QStringLiteral("TRV for Windows"));
  const QRect work = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                      : QRect(0, 0, 1024, 768);
  // Starts 10 pixels in and reaches to 640 by 480 at most: a work area of 1920 by 1080 at the
  // origin gives a window of 630 by 470 at (10, 10).
  setGeometry(work.left() + 10, work.top() + 10, std::min(work.right(), 640) - work.left() - 10,
              std::min(work.bottom(), 480) - work.top() - 10);
  // Fills actions_ and topMenus_, without which enableCommand and enableTopMenu have no effect on
  // the menus.
  createMenus();
  chartKit_ = std::make_unique<QtChartKit>([this](const std::string& text) { showMessage(text); });
  GraphWindows::Host graphHost;
  graphHost.runChoiceDialog = [this](int templateId) {
    runGraphChoiceDialog(templateId, ctx_, graph_, *this, ui_, this);
  };
  graphHost.chooseMetafile = [this] {
    return ui_.chooseFile(true, QStringLiteral("Save As Metafile"), QStringLiteral("SVG files (*.svg)"), QString(),
                          QStringLiteral("svg"))
        .toStdString();
  };
  graphHost.textLineSpacing = QFontMetrics(QFont(QStringLiteral("Arial"), 10)).lineSpacing();
  graphHost.workAreaBottom = work.bottom();
  graphWindows_ = std::make_unique<GraphWindows>(ctx_, graph_, *this, *chartKit_, std::move(graphHost));

  ModelState& m = ctx_.model;
  m.level1EquationCount = 1;
  m.statPackageFileKind = 2002;
  m.plausibleValueTable.assign(4096, 0);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  m.helpFilePath = (QCoreApplication::applicationDirPath() + QStringLiteral("/help/index.html")).toStdString();
  ResetModelSettings(ctx_);
  // Built once from the startDirectory of this moment. Later choices of files move startDirectory
  // but not this name, so closeEvent removes the file that prompt wrote.
  m.tempCommandFileName = m.startDirectory + "/wtrvtemp.trv";

  // Sets lineHeight_, charWidth_ and paneWidth_, which the pane and the layout below need.
  createFonts();
  area_ = new EquationArea(*this, ctx_);
  setCentralWidget(area_);
  scrollBar_ = new QScrollBar(Qt::Vertical, area_);
  scrollBar_->setObjectName(QStringLiteral("scroll_main"));
  scrollBar_->setRange(0, 1);
  scrollBar_->setSingleStep(1);
  scrollBar_->setPageStep(5);
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int v) { scrollEquations(v); });
  applyPreferenceColours(*area_, ctx_.prefs);
  pane_ = new VariablePane(ctx_, font(Font::Normal), lineHeight_, area_);
  pane_->onItemClick = [this](int item) { variablePopup(item); };
  FindEngines();
  mixedButton_ = new QPushButton(QStringLiteral("Mixed"), area_);
  mixedButton_->setObjectName(QStringLiteral("ctl_478"));
  connect(mixedButton_, &QPushButton::clicked, this, [this] { onCommand(478); });

  new QShortcut(QKeySequence(Qt::Key_F1), this, [this] {
    if (commandEnabled(405)) onCommand(405);
  });
  // The plain R and U keys, with no modifier; commands 409 and 408 post the toggles with TokenR
  // and TokenU that suit the number of levels.
  new QShortcut(QKeySequence(Qt::Key_R), this, [this] { onCommand(409); });
  new QShortcut(QKeySequence(Qt::Key_U), this, [this] { onCommand(408); });
  layoutChildren();
  // Queued, so the mixed pane is made from the event loop after this constructor has returned.
  if (ctx_.prefs.showMixed) postCommand(477, 1);
}

MainWindow::~MainWindow() {
  // Runs still going (the window went without its close event) are stopped, not left behind; they
  // report to this window until they end.
  if (!ui_.programs().runsInProgress().isEmpty()) {
    // With this set, the finished callbacks report a closed window and start no further run of
    // their series.
    stoppingRuns_ = true;
    ui_.programs().stopRuns(run_stop_grace_ms);
  }
  // The run callbacks capture this window and use its members, so the wait comes before anything
  // is taken down.
  ui_.programs().waitAll();
  // The graph windows were given the chart kit, so they go before it.
  graphWindows_.reset();
  chartKit_.reset();
  // Neither this pane nor the help window has a parent, so Qt does not delete them with the main
  // window.
  if (mixedPane_) delete mixedPane_.data();
  if (help_) delete help_.data();
}

void MainWindow::createMenus() {
  // Registers the action in actions_ under its id, names it "cmd_" with the id and sends the id to
  // onCommand when it is chosen.
  auto add = [this](QMenu* menu, const MenuItem& item) {
    QAction* a = menu->addAction(QString::fromUtf8(item.text));
    a->setObjectName(QStringLiteral("cmd_%1").arg(item.id));
    const int id = item.id;
    connect(a, &QAction::triggered, this, [this, id] { onCommand(id); });
    actions_[id] = a;
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  for (const MenuItem& i : {MenuItem{106, "Create a &new model using an existing MDM file"},
                            MenuItem{102, "Edit/Run &old command(.trv/.nvq) file"},
                            MenuItem{152, "Manually &edit command(.trv/.nvq) file"}, MenuItem{103, "&Save"},
                            MenuItem{104, "Save &As"}, MenuItem{159, "&Save model as .emf"},
                            MenuItem{285, "Save mixed model as .emf"}}) {
    add(file, i);
  }
  QMenu* make = file->addMenu(QStringLiteral("Make new MDM file"));
  add(make, {160, "ASCII input"});
  add(make, {161, "Stat package input"});
  add(file, {179, "Make new MDM from old MDM template(.mdmt) file"});
  add(file, {109, "&Display MDM stats"});
  add(file, {139, "&View Output"});
  QMenu* graphs = file->addMenu(QStringLiteral("Graph Equations"));
  for (const MenuItem& i : {MenuItem{155, "&Model graphs"}, MenuItem{277, "Level-1 equation graphing"},
                            MenuItem{282, "Level-1 residual box-whisker"},
                            MenuItem{283, "Level-1 residual vs. predicted value"},
                            MenuItem{284, "Level-2 EB/OLS coefficient confidence intervals"}}) {
    add(graphs, i);
  }
  QMenu* data = file->addMenu(QStringLiteral("Graph Data"));
  add(data, {278, "line plots, scatter plots"});
  add(data, {279, "box-whisker plots"});
  add(file, {145, "&Preferences"});
  add(file, {107, "E&xit"});
  topMenus_[TopMenu::File] = file;

  // For entries that sit on the menu bar itself: an action with no drop-down, and so without a
  // place in topMenus_.
  auto addBar = [this](int id, const char* text) {
    QAction* a = menuBar()->addAction(QString::fromUtf8(text));
    a->setObjectName(QStringLiteral("cmd_%1").arg(id));
    connect(a, &QAction::triggered, this, [this, id] { onCommand(id); });
    actions_[id] = a;
  };
  addBar(156, "&Basic Settings");
  QMenu* other = menuBar()->addMenu(QStringLiteral("&Other Settings"));
  for (const MenuItem& i : {MenuItem{479, "&Iteration Settings"}, MenuItem{480, "&Estimation Settings"},
                            MenuItem{481, "&Hypothesis Testing"}, MenuItem{482, "&Output Settings"},
                            MenuItem{140, "Exploratory Analysis (level &2)"},
                            MenuItem{390, "Exploratory Analysis (level &3)"}}) {
    add(other, i);
  }
  topMenus_[TopMenu::OtherSettings] = other;
  addBar(108, "&Run Analysis");
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  add(help, {405, "&Contents"});
  add(help, {100, "&About Wtrv..."});
  topMenus_[TopMenu::Help] = help;

  // These start disabled and are enabled as their conditions are met: 104 and 159 by finishDrawing
  // once equations are drawn, 108 when a command file is read or saved, 155 by runAnalysis when a
  // graph file is wanted.
  for (int id : {152, 103, 104, 159, 285, 109, 155, 277, 282, 283, 284, 156, 108}) enableCommand(id, false);
  // Disabling a menu leaves the flags of its actions alone, which is why commandEnabled looks at
  // the menu as well.
  enableTopMenu(TopMenu::OtherSettings, false);
}

void MainWindow::createFonts() {
  fonts_ = EquationFonts();
  const QFontMetrics normal(font(Font::Normal));
  lineHeight_ = normal.height() + normal.leading();
  charWidth_ = normal.horizontalAdvance(QStringLiteral("W"));
  // Eight "W" widths: a W of 11 pixels makes the variable pane 88 wide.
  paneWidth_ = 8 * charWidth_;
  mixedWidth_ = charWidth_ + normal.horizontalAdvance(QStringLiteral("Mixed"));
  const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  graphCharWidth_ = 3 * fixed.averageCharWidth();
  graphLineHeight_ = (fixed.height() + fixed.leading()) * 4 / 3;
}

void MainWindow::scrollEquations(int pos) {
  ModelState& m = ctx_.model;
  // std::clamp needs an upper bound no lower than 0, so a negative linesBelowMain is lifted to 0.
  const int clamped = std::clamp(pos, 0, std::max(m.linesBelowMain, 0));
  // setValue below signals back into this method. Because mainScrollPos is stored first, that
  // second call finds the position unchanged and ends here.
  if (clamped == m.mainScrollPos) return;
  m.mainScrollPos = clamped;
  scrollBar_->setValue(clamped);
  redrawModel();
}

void MainWindow::layoutChildren() {
  // Covers a call before the area exists; the other children are made along with it and are not
  // tested.
  if (!area_) return;
  // Rows of buttons are 5/4 of a line high: a line of 16 gives 20, so with two levels the list
  // starts at 60, below the Outcome button and two tabs.
  const int step = lineHeight_ * 5 / 4;
  const int top = (ctx_.model.levelCount + 1) * step;
  // Until the Outcome button exists, the pane starts one row down.
  pane_->setGeometry(0, outcomeButton_ ? top : step, paneWidth_, std::max(area_->height() - top, 0));
  const int barWidth = scrollBar_->sizeHint().width();
  // The lowest 16 pixels are left to the Mixed button.
  scrollBar_->setGeometry(area_->width() - barWidth, 0, barWidth, std::max(area_->height() - 16, 0));
  mixedButton_->setGeometry(area_->width() - mixedWidth_, area_->height() - 16, mixedWidth_, 16);
  if (outcomeButton_) outcomeButton_->setGeometry(0, 0, paneWidth_, step);
  for (std::size_t k = 0; k < levelTabs_.size(); ++k) {
    if (levelTabs_[k]) levelTabs_[k]->setGeometry(0, static_cast<int>(k + 1) * step, paneWidth_, step);
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  layoutChildren();
  ModelState& m = ctx_.model;
  if (m.currentTab >= 1) {
    const std::size_t k = static_cast<std::size_t>(m.currentTab - 1);
    // scrollMax must be 0 for layoutList to work it out anew for the changed height; the list also
    // goes back to its top.
    m.scrollMax[k] = 0;
    m.scrollPos[k] = 0;
    pane_->layoutList(m.currentTab);
  }
  if (mixedPane_ && ctx_.prefs.showMixed) {
    const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // The mixed pane needs a fifth of the screen below the window. On 1080 lines a bottom edge of
    // 950 gives 1140, which is too much, so the window shrinks to 864. That resize comes back to
    // this handler, which can then place the pane.
    if (frameGeometry().bottom() * 6 / 5 > work.height()) {
      resize(width(), work.height() * 4 / 5);
    } else {
      mixedPane_->setGeometry(geometry().left(), frameGeometry().bottom() + 1, width(), work.height() / 5);
    }
  }
}

void MainWindow::showMessage(std::string_view text) {
  ui_.message(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void MainWindow::showError(std::string_view text) {
  ui_.error(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

int MainWindow::textWidth(Font f, std::string_view text) { return FontSetMetrics(fonts_, this).textWidth(f, text); }

void MainWindow::enableCommand(int id, bool on) {
  // An id without an action is ignored. 478 is the Mixed button, which is no menu entry and is
  // handled on its own.
  if (auto it = actions_.find(id); it != actions_.end()) it->second->setEnabled(on);
  if (id == 478 && mixedButton_) mixedButton_->setEnabled(on);
}

void MainWindow::enableTopMenu(TopMenu menu, bool on) {
  if (auto it = topMenus_.find(menu); it != topMenus_.end()) it->second->setEnabled(on);
}

bool MainWindow::hasCommandControl(int id) const {
  // Buttons are found by object name, "ctl_" followed by the id, so a renamed button would no
  // longer be found here or in commandEnabled.
  return actions_.count(id) != 0 || (area_ && area_->findChild<QPushButton*>(QStringLiteral("ctl_%1").arg(id)));
}

bool MainWindow::itemEnabled(int id) const {
  // The flag of the item itself, without the look at its top menu that commandEnabled takes.
  if (auto it = actions_.find(id); it != actions_.end()) return it->second->isEnabled();
  return commandEnabled(id);
}

bool MainWindow::commandEnabled(int id) const {
  if (auto it = actions_.find(id); it != actions_.end()) {
    if (!it->second->isEnabled()) return false;
    for (const auto& [menu, widget] : topMenus_) {
      // An enabled item under a disabled top menu cannot be chosen either, such as 479 while Other
      // Settings is off. Only items directly in a top menu are matched, not those of its submenus.
      if (widget->actions().contains(it->second) && !widget->isEnabled()) return false;
    }
    return true;
  }
  if (area_) {
    if (auto* b = area_->findChild<QPushButton*>(QStringLiteral("ctl_%1").arg(id))) return b->isEnabled();
  }
  // An id with no control, such as 477, counts as enabled.
  return true;
}

void MainWindow::postCommand(int id, int arg) {
  // The command runs from the event loop and not inside the present handler. One queued call
  // empties the whole list; those that follow find nothing left.
  posted_.emplace_back(id, arg);
  QMetaObject::invokeMethod(this, [this] { runPostedCommands(); }, Qt::QueuedConnection);
}

void MainWindow::runPostedCommands() {
  while (!posted_.empty()) {
    // Copied and taken off before it runs, since the command may post further ones or open a
    // dialog whose event loop empties the same list.
    const auto [id, arg] = posted_.front();
    posted_.pop_front();
    onCommand(id, arg);
  }
}

void MainWindow::startupArgument(const QString& argument) {
  QString path = argument.trimmed();
  // Takes off one pair of surrounding quotes; a lone quote is too short to be a pair and stays.
  if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"'))) {
    path = path.mid(1, path.size() - 2);
  }
  if (path.isEmpty()) return;
  QByteArray head;
  {
    // The file is closed at the end of this block, before the posted command opens it again. A
    // null handle is never passed to fclose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileHandle(path.toStdString(), false), std::fclose);
    if (!file) {
      showMessage(CannotOpenMessage(path.toStdString()));
      return;
    }
    char bytes[6] = {};
    // Six bytes tell the kinds apart. A shorter file gives a shorter array, which equals none of
    // the marks and leads to the message at the end.
    head = QByteArray(bytes, static_cast<int>(std::fread(bytes, 1, sizeof bytes, file.get())));
  }
  for (const char* magic : {"SSTRV2", "SSTRV3", "SSTXK2", "SSTRVN", "SSTXK3", "SSTRN2"}) {
    if (head == magic) {
      ctx_.model.mdmFileName = path.toStdString();
      // Argument 1 makes openMdm take mdmFileName as set here and not ask for a file; 102 below
      // does the same with commandFileName.
      postCommand(106, 1);
      return;
    }
  }
  if (head == "#WTRV ") {
    ctx_.model.commandFileName = path.toStdString();
    postCommand(102, 1);
    return;
  }
  showMessage(path.toStdString() + " is neither an MDM file nor a WTRV command file");
}

void MainWindow::updateMainTitle() {
  ModelState& m = ctx_.model;
  if (!mdmOpen_ || m.modelType == 0) return;
  QString title = QStringLiteral("WTRV: %1 MDM File: %2   ")
                      .arg(QString::fromLatin1(modelTypeInfo(m.modelType).word),
                           QString::fromStdString(BaseNameOf(m.mdmFileName)));
  if (!m.commandFileName.empty()) {
    const std::string base = BaseNameOf(m.commandFileName);
    title += QStringLiteral("Command File: ") + QString::fromStdString(base);
    const std::size_t dot = base.rfind('.');
    // The name without its last extension is kept as well: "study.v2.trv" gives "study.v2", which
    // the SVG savers suggest as a file name.
    m.commandBaseName = dot == std::string::npos ? base : base.substr(0, dot);
  }
  setWindowTitle(title);
}

bool MainWindow::prompt(int idd) {
  // True lets the caller go on. modelUnsaved is 0 when there is nothing to ask. The answer can
  // leave 2 for going on without writing, 3 for a model kept in the temporary command file, or 1,
  // which makes the result false.
  ModelState& m = ctx_.model;
  if (m.modelUnsaved == 0) return true;
  SaveModelDialog dlg(idd, ctx_.prefs, this);
  dlg.onInitDialog();
  switch (ui_.runModal(dlg)) {
    case 1: m.modelUnsaved = 2; break;
    case 108: {
      m.modelUnsaved = 1;
      // A temporary file that cannot be written leaves the model unsaved, so no run starts.
      if (WriteCommandFile(ctx_, *this, m.tempCommandFileName)) {
        m.tempCommandFileWritten = true;
        // State 3 tells runAnalysis to run the temporary file and to put the earlier name back
        // afterwards.
        m.modelUnsaved = 3;
      }
      break;
    }
    case 136: {
      const std::string previous = m.commandFileName;
      const QString path = chooseFileName(ctx_, *this, ui_, true, 301);
      m.modelUnsaved = 1;
      // The new name is taken over only once the file is written; a cancel or a failed write keeps
      // the earlier one.
      if (!path.isEmpty() && WriteCommandFile(ctx_, *this, path.toStdString())) {
        m.commandFileName = path.toStdString();
        enableCommand(103, true);
        updateMainTitle();
      } else {
        m.commandFileName = previous;
        m.modelUnsaved = 1;
      }
      break;
    }
    // Any other way of closing the dialog counts as a cancel.
    default: m.modelUnsaved = 1; break;
  }
  return m.modelUnsaved != 1;
}

void MainWindow::redrawModel() {
  ModelState& m = ctx_.model;
  if (modelShown()) {
    // Drawn at once, so that the counts and the rectangles of clicks follow every change.
    QImage image(area_->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    QPainter p(&image);
    paintEquations(p);
  } else {
    if (m.modelType == 6 && !m.pool.empty() && m.outcomeNode != no_node) showMessage("WTRV cannot do TXK3 models yet.");
    // With no equations to draw, these counts are worked out directly.
    m.level1TermCount = CountLevel1Terms(ctx_);
    CountRandomEquations(ctx_);
  }
  area_->update();
  pane_->update();
  // Multivariate models show their combined model in the main window.
  if (mixedPane_ && m.isMultivariate) showMixed(0);
  // showMixed(0) may just have deleted the pane, hence the second test.
  if (mixedPane_) mixedPane_->update();
}

bool MainWindow::modelShown() const {
  const ModelState& m = ctx_.model;
  // The common test for a model that can be drawn: file open, node pool filled, outcome chosen,
  // and not type 6, for which no equations are drawn.
  return mdmOpen_ && !m.pool.empty() && m.outcomeNode != no_node && m.modelType != 6;
}

DrawArea MainWindow::screenArea() const {
  DrawArea a;
  // The equations have the strip between the variable pane and the scroll bar.
  a.left = paneWidth_;
  a.right = area_->width() - scrollBar_->width();
  a.clientHeight = area_->height();
  return a;
}

bool MainWindow::drawModelOn(QPainter& painter, const DrawArea& area) {
  const Preferences& prefs = ctx_.prefs;
  // Colours are looked up for each drawing, so changed preferences show at the next one.
  const QColor text = prefs.usesDefaultColors() ? area_->palette().windowText().color() : toQColor(prefs.textColour);
  const QColor background =
      prefs.usesDefaultColors() ? area_->palette().window().color() : toQColor(prefs.backgroundColour);
  const QRect rect(area.left, 0, area.right - area.left, area.metafile ? painter.device()->height() : area.clientHeight);
  PainterCanvas canvas(painter, fonts_, this, text, background, rect);
  // Exploratory mode has its own picture on the screen. A picture for a file goes to DrawModel
  // even then.
  if (ctx_.model.exploratoryMode && !area.metafile) {
    return DrawExploratoryPane(ctx_, canvas, *this, area, returnButton_ ? returnButton_->height() : 0);
  }
  return DrawModel(ctx_, canvas, *this, area);
}

void MainWindow::paintEquations(QPainter& painter) {
  if (!modelShown()) return;
  drawModelOn(painter, screenArea());
  // Comes after the drawing because it sets the scroll bar from linesBelowMain, which the drawing
  // brings up to date.
  finishDrawing();
}

void MainWindow::finishDrawing() {
  const ModelState& m = ctx_.model;
  enableCommand(104, true);
  enableCommand(159, true);
  enableCommand(285, m.isMultivariate == 0);
  if (!m.commandFileName.empty()) enableCommand(103, true);
  // Without the blocker, a changed range or value would signal scrollEquations, which redraws the
  // model and so comes back here.
  const QSignalBlocker block(scrollBar_);
  scrollBar_->setRange(0, m.linesBelowMain + 1);
  scrollBar_->setValue(m.mainScrollPos);
}

FontHeights MainWindow::fontHeights(Font f) { return FontSetMetrics(fonts_, this).fontHeights(f); }

// Performs a click by names and not by position: it finds the node, takes the rectangle stored by
// the last drawing and hands a point in it to equationClick. The result is false when the model,
// the term or a usable rectangle is missing.
bool MainWindow::clickEquation(int level, const std::string& term, const std::string& level2Term, int category,
                               bool toggle) {
  ModelState& m = ctx_.model;
  if (!modelShown() || category < 1 || category > m.level1EquationCount) return false;
  if (m.exploratoryMode && !toggle) {
    // The box of a level-1 coefficient (level 1) or of a level-2 one (level 2).
    if (level != m.exploratoryLevel) return false;
    // From here on, 0 means the box of the level-1 term itself and any other value that of a
    // level-2 term in its equation.
    level = level == 1 ? 0 : 2;
  }
  // Follows the next links from `head`. Only nodes with token 0 are compared, and blanks around
  // the stored name do not count.
  auto named = [&m](int head, const std::string& name) {
    for (int t = head; t != no_node; t = m.pool[static_cast<std::size_t>(t)].next) {
      const EquationNode& n = m.pool[static_cast<std::size_t>(t)];
      if (n.token == 0 && QString::fromStdString(n.name).trimmed().toStdString() == name) return t;
    }
    return no_node;
  };
  // The outcome heads the list of level-1 terms, so the search starts at the node after it.
  const int l1 = named(m.pool[static_cast<std::size_t>(m.outcomeNode)].next, term);
  if (l1 == no_node) return false;
  // A level-1 term holds one level-2 equation per category, counted from 0: category 1 is sub[0].
  // The test at the top keeps the category within level1EquationCount.
  int eq = m.pool[static_cast<std::size_t>(l1)].sub[static_cast<std::size_t>(category - 1)];
  if (m.exploratoryMode && !toggle) {
    const int box = level == 0 ? l1 : named(eq, level2Term);
    if (box == no_node) return false;
    const std::array<int, 4> r = m.pool[static_cast<std::size_t>(box)].rect;
    // An empty rectangle leaves no point to click.
    if (r[2] <= r[0] || r[3] <= r[1]) return false;
    equationClick((r[0] + r[2]) / 2, (r[1] + r[3]) / 2, false);
    return true;
  }
  if (level == 3) {
    if (m.levelCount < 3 || eq == no_node) return false;
    const int l2 = named(eq, level2Term);
    // The level-3 equation hangs on the first sub entry of the level-2 term, whatever the
    // category.
    eq = l2 == no_node ? no_node : m.pool[static_cast<std::size_t>(l2)].sub[0];
  }
  if (eq == no_node) return false;
  std::array<int, 4> r = m.pool[static_cast<std::size_t>(eq)].rect;
  if (toggle) {
    // The toggle rectangle belongs to the first node of the equation that has a token, so the
    // plain terms before it are passed over.
    int t = eq;
    while (t != no_node && m.pool[static_cast<std::size_t>(t)].token == 0) t = m.pool[static_cast<std::size_t>(t)].next;
    if (t == no_node) return false;
    r = m.pool[static_cast<std::size_t>(t)].toggleRect;
  }
  if (r[2] <= r[0] || r[3] <= r[1]) return false;
  // Inside the rectangle, clear of the random-effect boxes when the equation itself is meant.
  const int x = toggle ? (r[0] + r[2]) / 2 : r[2] - 2;
  const int y = toggle ? (r[1] + r[3]) / 2 : r[1] + 1;
  equationClick(x, y, false);
  return true;
}

void MainWindow::saveModelSvg() {
  ModelState& m = ctx_.model;
  if (!modelShown()) return;
  std::string base = m.commandBaseName;
  // commandBaseName belongs to a command file. Without one, the name comes from the MDM file:
  // "study.mdm" suggests "study.svg". A name with no dot is kept whole, since substr up to npos
  // takes everything.
  if (m.commandFileName.empty()) {
    base = BaseNameOf(m.mdmFileName);
    base = base.substr(0, base.rfind('.'));
  }
  const QString start =
      QString::fromStdString((m.startDirectory.empty() ? std::string() : m.startDirectory + "/") + base + ".svg");
  QString path = ui_.chooseFile(true, QStringLiteral("Save model as .svg"), QStringLiteral("SVG files (*.svg *.SVG)"),
                                start, QStringLiteral("svg"));
  if (path.isEmpty()) return;
  if (BaseNameOf(path.toStdString()).find('.') == std::string::npos) path += QStringLiteral(".svg");
  if (PathTooLong(*this, path.toStdString())) return;
  // The frame: the equation area's width and two "W" widths, the last drawing's height and half a line.
  const DrawMetrics d = ComputeDrawMetrics(*this);
  const DrawArea screen = screenArea();
  const int width = screen.right - screen.left;
  // With a W of 11, lines of 16, a screen strip of 500 and a last drawing 200 high, the picture is
  // 522 by 224.
  const QSize size(2 * d.wWidth + width, 3 * d.lineHeight / 2 + m.drawnHeight);
  // The painter is declared last, so on an early return it is destroyed before the generator and
  // the buffer it draws into.
  QSvgGenerator svg;
  QBuffer out;
  QPainter painter;
  if (!beginSvg(svg, out, painter, size)) return;
  DrawArea area;
  area.right = width;
  area.clientHeight = size.height();
  // Makes drawModelOn draw the whole model and take the height from the painter's device.
  area.metafile = true;
  drawModelOn(painter, area);
  finishSvg(painter, out, path);
  redrawModel();  // the rectangles of clicks back in window coordinates
}

bool MainWindow::beginSvg(QSvgGenerator& svg, QBuffer& out, QPainter& painter, const QSize& size) {
  // The picture is built in memory; the disk is not touched before finishSvg. Size, view box and
  // resolution must be set before begin, since QSvgGenerator refuses changes of size and
  // resolution while a painter is active.
  svg.setOutputDevice(&out);
  svg.setSize(size);
  svg.setViewBox(QRect(QPoint(0, 0), size));
  svg.setResolution(logicalDpiX());
  if (painter.begin(&svg)) return true;
  showMessage("Cannot create .emf file!");
  return false;
}

void MainWindow::finishSvg(QPainter& painter, const QBuffer& out, const QString& path) {
  // Ends the painter first, because the complete SVG text reaches the buffer only then.
  painter.end();
  const std::string file = path.toStdString();
  WholeFileFailure failure = WholeFileFailure::None;
  if (WriteFileWhole(file, out.data().toStdString(), &failure)) return;
  if (failure == WholeFileFailure::Create) {
    showMessage("Cannot create .emf file!");
  } else {
    showMessage("Unable to write " + file);  // the earlier file stays
  }
}

// Like drawModelOn, but the caller gives the rectangle, since the pane and a saved picture differ
// in size.
bool MainWindow::drawMixedOn(QPainter& painter, const DrawArea& area, const QRect& rect) {
  const Preferences& prefs = ctx_.prefs;
  const QColor text = prefs.usesDefaultColors() ? area_->palette().windowText().color() : toQColor(prefs.textColour);
  const QColor background =
      prefs.usesDefaultColors() ? area_->palette().window().color() : toQColor(prefs.backgroundColour);
  PainterCanvas canvas(painter, fonts_, this, text, background, rect);
  return DrawMixedModel(ctx_, canvas, *this, area);
}

void MainWindow::paintMixed(QPainter& painter, QWidget& pane) {
  if (!modelShown() || ctx_.model.isMultivariate) return;
  DrawArea area;
  area.right = pane.width();
  area.clientHeight = pane.height();
  drawMixedOn(painter, area, pane.rect());
  if (auto* bar = pane.findChild<QScrollBar*>(QStringLiteral("scroll_mixed"))) {
    // Blocked so that the new range cannot signal a scroll in the middle of painting.
    const QSignalBlocker block(bar);
    bar->setRange(0, ctx_.model.linesBelowMixed + 1);
  }
}

void MainWindow::saveMixedSvg() {
  ModelState& m = ctx_.model;
  if (m.modelType == 6) {
    showMessage("WTRV cannot do TXK3 models yet.");
    return;
  }
  if (!modelShown() || m.isMultivariate) return;
  std::string base = m.commandBaseName;
  if (m.commandFileName.empty()) {
    base = BaseNameOf(m.mdmFileName);
    base = base.substr(0, base.rfind('.'));
  }
  const QString start = QString::fromStdString(
      (m.startDirectory.empty() ? std::string() : m.startDirectory + "/") + base + "_mixed.svg");
  QString path = ui_.chooseFile(true, QStringLiteral("Save mixed model as .svg"),
                                QStringLiteral("SVG files (*.svg *.SVG)"), start, QStringLiteral("svg"));
  if (path.isEmpty()) return;
  if (BaseNameOf(path.toStdString()).find('.') == std::string::npos) path += QStringLiteral(".svg");
  if (PathTooLong(*this, path.toStdString())) return;
  // Six inches wide while drawing; the frame a "W" wider than the pane, as high as the last drawing.
  const DrawMetrics d = ComputeDrawMetrics(*this);
  const int paneWidth = mixedPane_ ? mixedPane_->width() : width();
  DrawArea area;
  // Six inches at the window's resolution are 576 pixels at 96 dots per inch.
  area.right = 6 * logicalDpiX();
  area.metafile = true;
  {
    QImage probe(QSize(1, 1), QImage::Format_RGB32);
    QPainter p(&probe);
    // A trial drawing on a 1 by 1 image, 1048576 pixels high so that its height sets no limit. It
    // is done for mixedDrawnHeight, which the size below needs, so it has to come first.
    area.clientHeight = 1 << 20;
    drawMixedOn(p, area, QRect(0, 0, area.right, area.clientHeight));
  }
  // At least as wide as the drawing area and at least one line high.
  const QSize size(std::max(d.wWidth + paneWidth, area.right), std::max(m.mixedDrawnHeight, d.lineHeight));
  area.clientHeight = size.height();
  QSvgGenerator svg;
  QBuffer out;
  QPainter painter;
  if (!beginSvg(svg, out, painter, size)) return;
  drawMixedOn(painter, area, QRect(QPoint(0, 0), size));
  finishSvg(painter, out, path);
}

bool MainWindow::clickVariable(const QString& name) {
  ModelState& m = ctx_.model;
  if (m.currentTab < 1 || !m.itemTablesAllocated) return false;
  const std::size_t level = static_cast<std::size_t>(m.currentTab - 1);
  // Searches only the items shown, so a hidden THOLD name cannot be clicked.
  for (int i : pane_->shownItems(m.currentTab)) {
    if (QString::fromStdString(m.names[level][static_cast<std::size_t>(i)].str()).trimmed() != name) continue;
    const int y = pane_->reveal(i);
    // Confirms that a mouse click at that height would reach the same item.
    if (pane_->itemAt(y) != i) return false;
    variablePopup(i);
    return true;
  }
  return false;
}

void MainWindow::variablePopup(int index) {
  ModelState& m = ctx_.model;
  if (!m.itemTablesAllocated || m.items[0].empty()) return;
  const int tab = m.currentTab;
  // Terms of higher levels hang on equations that exist only once an outcome is chosen.
  if (m.outcomeNode == no_node && tab >= 2) {
    showMessage("Level-1 outcome variable must be chosen first!");
    return;
  }
  // A fourth level can be listed, but it has no menu.
  if (tab < 1 || tab > 3) return;
  const std::size_t level = static_cast<std::size_t>(tab - 1);
  if (index < 0 || index >= static_cast<int>(m.items[level].size())) return;
  const VarListItem& item = m.items[level][static_cast<std::size_t>(index)];
  // Items in state 2 or above open no menu.
  if (item.state >= 2) return;
  // paneCommand takes the item from selectedItem and not as an argument, so the selection is
  // stored before the popup opens.
  m.selectedItem = index;
  m.selectedLevel = static_cast<int>(level);
  const std::string name = m.names[level][static_cast<std::size_t>(index)].str();
  std::vector<PopupItem> menu;
  auto add = [&menu](int id, const char* text, bool greyed) { menu.push_back({id, QString::fromLatin1(text), greyed}); };
  if (m.exploratoryMode) {
    if (tab != m.exploratoryLevel + 1) return;
    // The flags belong to the term being explored: the current level-1 term for level-2
    // candidates, otherwise the current level-2 one.
    const int owner = tab == 2 ? m.currentLevel1Term : m.currentLevel2Equation;
    int flag = 0;
    if (owner != no_node) {
      const auto& f = m.pool[static_cast<std::size_t>(owner)].nextLevelFlags;
      // A candidate past the end of the flags counts as 0, not chosen.
      if (index < static_cast<int>(f.size())) flag = f[static_cast<std::size_t>(index)];
    }
    // 1 is a chosen candidate and 0 one that is not; each greys the command that would change
    // nothing. 255 greys both.
    add(143, "add", flag == 255 || flag == 1);
    add(144, "delete", flag == 255 || flag == 0);
  } else if (tab == 1) {
    const bool none = m.outcomeNode == no_node;
    const bool in = item.state != 0;
    const bool intercept = index == 0;
    const bool outcome = index == m.outcomeIndex && !none;
    // Taken together, the clauses grey this for a variable already in the model and for index 0,
    // the intercept, whether or not there is an outcome.
    add(110, "Outcome variable", in || (none && intercept) || (!none && !in && intercept));
    add(111, "add variable uncentered", none || in);
    add(112, "add variable group centered", none || in || m.isCrossClassified || intercept);
    add(113, "add variable grand centered", none || in || intercept);
    // The outcome cannot be deleted, only replaced through 110, and threshold items stay too.
    add(114, "Delete variable from model", none || !in || item.isThreshold || outcome);
  } else if (tab == 2) {
    const bool in = IsInCurrentEquation(ctx_, 1, index) != 0;
    const bool intercept = name == "INTRCPT2";
    add(115, "add variable uncentered", in);
    // Group centring at level 2 is offered only with a third level and no cross-classification.
    if (!m.isCrossClassified && m.levelCount >= 3) add(375, "add variable group centered", in || intercept);
    add(116, "add variable grand centered", in || intercept);
    add(117, "Delete variable from model", !in);
  } else {
    const bool in = IsInCurrentEquation(ctx_, 2, index) != 0;
    add(376, "add variable uncentered", in);
    add(377, "add variable grand centered", in || name == "INTRCPT3");
    add(378, "Delete variable from model", !in);
  }
  // The variable stays red while the popup blocks, and the mark is gone before the chosen command
  // runs. A dismissed popup gives 0 and changes nothing in the model.
  pane_->highlight(index);
  const int chosen = ui_.popup(menu);
  pane_->highlight(-1);
  if (chosen != 0) paneCommand(chosen);
}

void MainWindow::paneCommand(int id) {
  ModelState& m = ctx_.model;
  m.modelUnsaved = 1;
  switch (id) {
    case 110: {
      const int index = m.selectedItem;
      // With a model present only the outcome node is rewritten and its equations stay; the state
      // of the former outcome goes back to 0. Otherwise CreateModel builds the model, with
      // outcomeIndex already set.
      if (m.outcomeNode != no_node && !m.pool.empty()) {
        if (m.outcomeIndex >= 0 && m.outcomeIndex < static_cast<int>(m.items[0].size())) {
          m.items[0][static_cast<std::size_t>(m.outcomeIndex)].state = 0;
        }
        m.outcomeIndex = index;
        EquationNode& o = m.pool[static_cast<std::size_t>(m.outcomeNode)];
        // The outcome is stored with its index negated: item 5 becomes -5.
        o.varIndex = -index;
        o.name = m.names[0][static_cast<std::size_t>(index)].str();
        // This length is a width in pixels of the normal font, not a number of characters, so it
        // must follow each change of the name.
        o.nameLength = textWidth(Font::Normal, o.name);
      } else {
        m.outcomeIndex = index;
        CreateModel(ctx_, *this);
        enableCommand(104, true);
      }
      m.items[0][static_cast<std::size_t>(index)].state = 1;
      break;
    }
    case 111: case 112: case 113: {
      const int t = AddLevel1Term(ctx_, *this, id);
      // no_node means that nothing was added, and the current term then stays.
      if (t != no_node) m.currentLevel1Term = t;
      ClearTestsAndConstraints(ctx_, 1);
      break;
    }
    case 114:
      DeleteLevel1Term(ctx_, *this);
      ClearTestsAndConstraints(ctx_, 1);
      break;
    case 115: case 116: case 375:
      AddLevel2Term(ctx_, *this, id);
      ClearTestsAndConstraints(ctx_, 1);
      break;
    case 117:
      DeleteHigherLevelTerm(ctx_, *this, 2);
      ClearTestsAndConstraints(ctx_, 2);
      break;
    case 376: case 377:
      // A cross-classified model takes the variables of its third tab as terms of the level-2
      // equation, so they go through AddLevel2Term.
      if (m.isCrossClassified) {
        AddLevel2Term(ctx_, *this, id);
        ClearTestsAndConstraints(ctx_, 2);
      } else {
        AddLevel3Term(ctx_, *this, id);
        ClearTestsAndConstraints(ctx_, 3);
      }
      break;
    case 378:
      DeleteHigherLevelTerm(ctx_, *this, 3);
      ClearTestsAndConstraints(ctx_, 3);
      break;
    case 143: case 144: {
      if (!m.exploratoryMode) break;
      const int owner = m.exploratoryLevel == 1 ? m.currentLevel1Term : m.currentLevel2Equation;
      if (owner == no_node) break;
      auto& f = m.pool[static_cast<std::size_t>(owner)].nextLevelFlags;
      if (m.selectedItem >= 0 && m.selectedItem < static_cast<int>(f.size())) {
        // Choosing a candidate only sets its flag in the owning term; no term is added to the
        // equations.
        f[static_cast<std::size_t>(m.selectedItem)] = id == 143 ? 1 : 0;
      }
      break;
    }
    default: break;
  }
  redrawModel();
}

void MainWindow::save() {
  ModelState& m = ctx_.model;
  if (m.commandFileName.empty()) {
    showMessage("You can't do this \nHow did you get here?");
    return;
  }
  WriteCommandFile(ctx_, *this, m.commandFileName);
}

bool MainWindow::saveAs() {
  ModelState& m = ctx_.model;
  const std::string previous = m.commandFileName;
  const QString path = chooseFileName(ctx_, *this, ui_, true, 301);
  if (path.isEmpty()) {
    m.commandFileName = previous;
    return false;
  }
  if (!WriteCommandFile(ctx_, *this, path.toStdString())) return false;
  // Taken over only after a successful write, so a failed save keeps the old name and title.
  m.commandFileName = path.toStdString();
  enableCommand(103, true);
  enableCommand(108, true);
  updateMainTitle();
  return true;
}

void MainWindow::openCommandFile(int arg) {
  ModelState& m = ctx_.model;
  // With argument 1 the name is already in commandFileName, from the start argument or after
  // editing, and nothing is asked.
  if (arg != 1) {
    if (!prompt()) return;
    const QString path = chooseFileName(ctx_, *this, ui_, false, 301);
    if (path.isEmpty()) return;
    // a file of another kind is refused before the model on screen is closed
    std::string why;
    // Opened and closed again only to tell a file that cannot be opened from one of the wrong
    // kind; the two get different messages.
    if (std::FILE* f = OpenFileHandle(path.toStdString(), false)) {
      std::fclose(f);
    } else {
      showMessage(CannotOpenMessage(path.toStdString()));
      return;
    }
    if (!LooksLikeCommandFile(path.toStdString(), why)) {
      showError(path.toStdString() + " is not a WTRV command file: " + why);
      return;
    }
    m.commandFileName = path.toStdString();
  }
  // CloseModel works on the model that holds this name, so a copy carries it across the call.
  const std::string commandFile = m.commandFileName;
  CloseModel(ctx_, *this);
  destroyModelButtons();
  mdmOpen_ = false;
  m.commandFileName = commandFile;
  CommandFileHooks hooks;
  hooks.chooseMdm = [this] { return chooseFileName(ctx_, *this, ui_, false, 300).toStdString(); };
  // Called back by the reader. The tabs need mdmOpen_ and the level count in place, and they must
  // exist before showLevelList below marks one of them.
  hooks.levelTabsCreated = [this] {
    mdmOpen_ = true;
    createLevelTabs();
  };
  // Posted as a command, so the editor is not started from inside the reader's hook.
  hooks.editCommandFile = [this] { postCommand(152, 0); };
  const int ok = ReadCommandFile(ctx_, *this, hooks);
  // On failure the tabs that the hook may have made are removed, and the title goes back to that
  // of an empty window.
  if (!ok) {
    destroyModelButtons();
    mdmOpen_ = false;
    m.commandFileName.clear();
    setWindowTitle(QStringLiteral("TRV for Windows"));
    area_->update();
    pane_->update();
    return;
  }
  // The first level-1 term and its first level-2 equation become current, so toggles have a target
  // before anything is clicked.
  const int t = m.pool[static_cast<std::size_t>(m.outcomeNode)].next;
  m.currentLevel1Term = m.previousLevel1Term = t;
  m.currentLevel2Equation = m.previousLevel2Equation = m.pool[static_cast<std::size_t>(t)].sub[0];
  enableCommand(108, true);
  enableCommand(156, true);
  enableCommand(103, true);
  enableCommand(104, true);
  enableTopMenu(TopMenu::OtherSettings, true);
  // The model now agrees with its file, so opening another asks nothing.
  m.modelUnsaved = 0;
  showLevelList(1);
  updateMainTitle();
  redrawModel();
}

void MainWindow::FindEngines() {
  ModelState& m = ctx_.model;
  const QByteArray configured = qgetenv("WTRV_ENGINE_DIR");
  const QString dir = configured.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(configured);
  for (int type = 1; type <= 6; ++type) {
    const QString name = QString::fromLatin1(modelTypeInfo(type).engine);
    // The folder named by WTRV_ENGINE_DIR, or else the program's own, goes before the PATH. An
    // engine found in neither leaves an empty path, which runAnalysis reports.
    QString found = QStandardPaths::findExecutable(name, {dir});
    if (found.isEmpty()) found = QStandardPaths::findExecutable(name);
    m.enginePaths[static_cast<std::size_t>(type)] = found.toStdString();
  }
  // $WTRV_EDITOR names a program; a terminal editor ($VISUAL, $EDITOR) is used only when WTRV
  // itself runs on a terminal; otherwise the built-in text window shows the files.
  m.editorPath = qgetenv("WTRV_EDITOR").toStdString();
  m.editorInTerminal = false;
  if (!m.editorPath.empty() || !::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return;
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const QByteArray value = qgetenv(variable);
    // A blank VISUAL is passed over, and EDITOR gets its turn.
    if (!value.trimmed().isEmpty()) {
      m.editorPath = value.toStdString();
      m.editorInTerminal = true;
      break;
    }
  }
}

void MainWindow::RunProgram(const std::string& program, const QStringList& arguments, bool wait) {
  const QString path = QString::fromStdString(program);
  if (ui_.programs().start(path, arguments, QDir::currentPath(), wait)) return;
  startFailed(program);
}

void MainWindow::startFailed(const std::string& program) {
  const QString path = QString::fromStdString(program);
  const QFileInfo info(path);
  // Tells a missing program from one that is there but does not start. A bare name counts as
  // present when the PATH has it.
  if (!info.exists() && QStandardPaths::findExecutable(path).isEmpty()) {
    showMessage(program + " cannot be found.  This program needs to be in the same directory as WTRV or in your path!");
  } else {
    showMessage(program + " cannot be started.");
  }
}

namespace {

// The font of reports in fixed columns: the system's fixed font, else the face fontconfig gives for
// "monospace" (the off-screen platform names a proportional one as its fixed font).
QFont fixedPitchFont() {
  // A font counts as fixed when its "i" and "W" are equally wide; this is measured and not asked
  // of the font.
  const auto fixed = [](const QFont& f) {
    const QFontMetrics m(f);
    return m.horizontalAdvance(QLatin1Char('i')) == m.horizontalAdvance(QLatin1Char('W'));
  };
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (fixed(font)) return font;
  font = QFont(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}

// The report View Output opens: the output name with a dot, ending in "avg" after imputation or
// plausible-value runs.
std::string OutputPath(const ModelState& m) {
  // "study" gives "study.", and "study.out" stays as it is; after imputation or plausible-value
  // runs both give "study.avg".
  std::string output = m.outputFileName;
  if (output.find('.') == std::string::npos) output += ".";
  if (!m.settings.plausvals.empty() || m.miMdmCount != 0) output = output.substr(0, output.rfind('.') + 1) + "avg";
  return output;
}

// The files of some folders with their times and sizes, to tell which files a run wrote.
class FolderSnapshot {
 public:
  // The constructor records the folders as they are, so the object must be made before the run
  // starts; written compares them with a fresh look.
  explicit FolderSnapshot(std::set<std::filesystem::path> folders) : folders_(std::move(folders)) { files_ = take(); }
  // The files among `outputs` new or changed since the snapshot, relative to the working folder
  // where they are in it.
  QStringList written(const std::set<std::filesystem::path>& outputs) const {
    QStringList names;
    const std::filesystem::path here = std::filesystem::current_path();
    for (const auto& [path, stamp] : take()) {
      std::error_code ec;
      // Paths are compared in canonical form, the form EngineOutputs stores, so a link or ".." on
      // the way to the folder does not hide a match.
      if (outputs.count(std::filesystem::weakly_canonical(path, ec)) == 0) continue;  // another program's file
      const auto before = files_.find(path);
      // The same time and size as before count as untouched.
      if (before != files_.end() && before->second == stamp) continue;
      names << QString::fromStdString(path.parent_path() == here ? path.filename().string() : path.string());
    }
    return names;
  }

 private:
  using Stamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;
  std::map<std::filesystem::path, Stamp> take() const {
    std::map<std::filesystem::path, Stamp> files;
    for (const std::filesystem::path& folder : folders_) {
      std::error_code ec;
      // Errors are returned and not thrown: a folder that cannot be read adds no files. Subfolders
      // are not entered.
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const auto time = it->last_write_time(e2);
        const auto size = it->file_size(e2);
        if (!e2) files[it->path()] = {time, size};
      }
    }
    return files;
  }
  std::set<std::filesystem::path> folders_;
  std::map<std::filesystem::path, Stamp> files_;
};

// The files an engine run writes: those its command file or creation template names
// (`arguments` end with it; names relative to `folder`) and those the engines write under names
// of their own (statistics, templates, averages, residuals by default, variance files).
std::set<std::filesystem::path> EngineOutputs(const QStringList& arguments, const QString& folder) {
  std::set<std::filesystem::path> names;
  const std::filesystem::path base(folder.toStdString());
  auto add = [&](const std::string& name) {
    if (name.empty()) return;
    std::error_code ec;
    const std::filesystem::path p(name);
    // weakly_canonical also accepts files that do not exist, as an output may not before its run.
    names.insert(std::filesystem::weakly_canonical(p.is_absolute() ? p : base / p, ec));
  };
  for (const char* fixed : {"TRV2MDM.STS", "TRV3MDM.STS", "TXK2MDM.STS", "TRVNMDM.STS", "TRVN2MDM.STS",
                            "creatmdm.mdmt", "newcmd.trv", "newcmd.nvq", "gamvcpv.dat", "gamvcpvr.dat",
                            "tauvcpv.dat", "lvralpha.dat", "xyzzy.sas"})
    add(fixed);
  for (const char* stem : {"resfil1", "resfil2", "resfil3"})
    for (const char* ext : {".dat", ".sav", ".dta", ".sas", ".syd", ".xpt"}) add(std::string(stem) + ext);
  if (arguments.isEmpty()) return names;
  // The last argument is the command or template file. If it cannot be opened, only the fixed
  // names above remain.
  std::ifstream in(QFileInfo(QDir(folder), arguments.back()).absoluteFilePath().toStdString());
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    // Lines have the form "key:value"; those without a colon and those that begin with # are
    // passed over.
    if (colon == std::string::npos || line.rfind('#', 0) == 0) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    value.erase(0, value.find_first_not_of(' '));
    // Any key that ends in "name" and is longer than that counts. A value that is no file does no
    // harm, since FolderSnapshot reports only files it finds new or changed.
    const bool named = key.size() > 4 && key.compare(key.size() - 4, 4, "name") == 0;
    if (key == "output" || key == "graphgammas" || key == "mdmname" || named) add(value);
    if (key == "output") {
      add(value + ".avg");
      // The average may carry either name: "run/study.out" adds "run/study.out.avg" and
      // "run/study.avg". The dot is looked for after the last slash, so "run.1/study" gives
      // "run.1/study.avg" and the folder name stays whole.
      const std::size_t dot = value.find('.', value.find_last_of('/') == std::string::npos ? 0 : value.find_last_of('/') + 1);
      add(value.substr(0, dot) + ".avg");
    }
  }
  return names;
}

}  // namespace

void MainWindow::runNote(const QString& text) {
  // The pane is made by the first note. runEngine writes one before it starts a program, so
  // runOutput and the finished callback can use runLog_ without a test.
  if (runLog_ == nullptr) {
    auto* dock = new QDockWidget(QStringLiteral("Runs"), this);
    dock->setObjectName(QStringLiteral("runs"));
    // The pane can be moved and floated, but it has no close button.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    runLog_ = new QPlainTextEdit(dock);
    runLog_->setObjectName(QStringLiteral("runlog"));
    runLog_->setReadOnly(true);
    runLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Past 20000 lines the oldest drop out, which is why the finished callback allows for a start
    // note that is gone.
    runLog_->setMaximumBlockCount(20000);
    runLog_->setFont(fixedPitchFont());  // engines print in fixed columns
    dock->setWidget(runLog_);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
  }
  runLog_->appendPlainText(text);
  statusBar()->showMessage(text);
}

void MainWindow::runOutput(QString& partial, const QByteArray& text, QStringList* lines) {
  // Engines end their lines with LF, CR LF or CR alone (a line rewritten in place).
  partial += QString::fromLocal8Bit(text);
  // `partial` carries an unfinished line over to the next piece: "Iter" followed by "ation 1" and
  // a line end is logged once, as "Iteration 1".
  qsizetype start = 0;
  for (qsizetype i = 0; i < partial.size(); ++i) {
    const QChar c = partial[i];
    if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
    const QString line = partial.mid(start, i - start);
    // CR LF counts as one end. If the CR is the last character so far, it ends the line at once;
    // the LF that follows then makes an empty line, which is skipped.
    if (c == QLatin1Char('\r') && i + 1 < partial.size() && partial[i + 1] == QLatin1Char('\n')) ++i;
    start = i + 1;
    if (line.trimmed().isEmpty()) continue;
    if (lines != nullptr) lines->push_back(line.trimmed());
    runLog_->appendPlainText(line);
    statusBar()->showMessage(line.trimmed());
  }
  // Drops what has been logged and keeps the tail for the next piece.
  partial.remove(0, start);
}

QString MainWindow::runLogText() const { return runLog_ != nullptr ? runLog_->toPlainText() : QString(); }

QString MainWindow::runStatus() const {
  const QStatusBar* bar = findChild<QStatusBar*>();
  return bar != nullptr ? bar->currentMessage() : QString();
}

void MainWindow::runEngine(const std::string& program, std::vector<QStringList> runs, std::string whereOutput,
                           QString folder, bool analysis, std::function<void(bool, const QStringList&)> onEnd) {
  // Starts the first of `runs` and returns while it goes on; the finished callback calls this
  // method again with the rest, so runs never overlap. onEnd hears of each run, while whereOutput
  // is shown only when the last one succeeds.
  if (runs.empty()) return;
  if (folder.isEmpty()) folder = QDir::currentPath();
  const QString path = QString::fromStdString(program);
  const QString name = QFileInfo(path).fileName();
  const QStringList arguments = runs.front();
  // Removed before the callback copies the list, so the callback holds just the runs still to
  // come.
  runs.erase(runs.begin());
  // The run writes into the working folder and beside the files it is given.
  std::set<std::filesystem::path> folders{std::filesystem::current_path(), folder.toStdString()};
  for (const QString& a : arguments) {
    const QFileInfo info(a);
    if (info.isFile()) folders.insert(std::filesystem::path(info.absolutePath().toStdString()));
  }
  // Taken before the start, since the files written are found by comparing with this state.
  auto snapshot = std::make_shared<FolderSnapshot>(std::move(folders));
  const auto outputs = std::make_shared<std::set<std::filesystem::path>>(EngineOutputs(arguments, folder));
  runNote(name + QStringLiteral(" started: ") + name + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
  // Shared pointers, because both callbacks outlive this call and must see the same text.
  auto partial = std::make_shared<QString>();  // a console line not yet ended
  auto console = std::make_shared<QStringList>();  // this run's console lines
  ProgramWatch watch;
  watch.output = [this, partial, console](const QByteArray& text) { runOutput(*partial, text, console.get()); };
  watch.finished = [this, name, program, snapshot, outputs, partial, console, runs, whereOutput, folder, analysis,
                    onEnd](int status, bool crashed) {
    // Text after the last line end has not been logged yet and would otherwise be lost.
    if (!partial->trimmed().isEmpty()) {
      runLog_->appendPlainText(*partial);
      console->push_back(partial->trimmed());
    }
    // Stays set for the rest of a series, so one failed run marks the whole analysis as failed;
    // runAnalysis clears it.
    if (analysis && (crashed || status != 0)) ctx_.model.lastRunFailed = true;
    // Closing is tested first, so a run that was killed for it is not reported as a failure of the
    // engine.
    const QString end =
        stoppingRuns_ && (crashed || status != 0) ? name + QStringLiteral(" stopped: WTRV was closed during the run")
        : crashed     ? name + QStringLiteral(" failed: it was stopped before its end")
        : status != 0 ? QStringLiteral("%1 failed with status %2: its messages are above").arg(name).arg(status)
                      : name + QStringLiteral(" ended with status 0");
    runNote(end);
    // An engine stopped by its iteration limit says so on its console; the pane says what to change.
    const QString log = runLog_->toPlainText();
    // The search begins at the start note of this run, so the message of an earlier run is not
    // taken for its own. When the note has dropped out of the log, the position is -1 and the
    // search begins at 0.
    const qsizetype began = log.lastIndexOf(name + QStringLiteral(" started: "));
    if (!crashed && status != 0 &&
        log.indexOf(QStringLiteral("iterations were stopped prior to convergence"), std::max<qsizetype>(began, 0)) >= 0)
      runNote(QStringLiteral("The estimates did not converge within the iteration limit: raise the number of "
                             "iterations in Other Settings > Iteration Settings and run again."));
    const QStringList written = snapshot->written(*outputs);
    runNote(QStringLiteral("Files written by %1: %2")
                .arg(name, written.isEmpty() ? QStringLiteral("none") : written.join(QStringLiteral(", "))));
    // The caller hears of the result before the next run is started.
    if (onEnd) onEnd(!crashed && status == 0, *console);
    // The analysis is over when no run is left, or when those left will not be started.
    if (analysis && (runs.empty() || stoppingRuns_)) analysisEnded();
    if (stoppingRuns_) {
      if (runs.size() == 1) runNote(QStringLiteral("The next run of %1 was not started").arg(name));
      if (runs.size() > 1) runNote(QStringLiteral("The next %1 runs of %2 were not started").arg(runs.size()).arg(name));
      statusBar()->showMessage(end);
    } else if (!runs.empty()) {
      // The next run starts whether or not this one succeeded.
      runEngine(program, runs, whereOutput, folder, analysis, onEnd);
    } else if (!crashed && status == 0 && !whereOutput.empty()) {
      runNote(QString::fromStdString(whereOutput));
      statusBar()->showMessage(end + QStringLiteral(". ") + QString::fromStdString(whereOutput));
    } else {
      statusBar()->showMessage(end);
    }
  };
  // Once the program has started, the callbacks do the rest. What follows is only for a failed
  // start: report it, count it as a failed run and go on.
  if (ui_.programs().start(path, arguments, folder, false, false, watch)) return;
  runNote(name + QStringLiteral(" could not be started"));
  startFailed(program);
  if (onEnd) onEnd(false, {name + QStringLiteral(" could not be started")});
  if (analysis) {
    ctx_.model.lastRunFailed = true;
    if (runs.empty()) analysisEnded();
  }
  // Returns at once when no run is left.
  runEngine(program, std::move(runs), std::move(whereOutput), folder, analysis, onEnd);
}

bool MainWindow::stopRunsToClose() {
  const QStringList going = ui_.programs().runsInProgress();
  if (going.isEmpty()) return true;
  const QString text = QStringLiteral("%1 is still running. Stop it and close WTRV?\n(No keeps WTRV open and the run going.)")
                           .arg(going.join(QStringLiteral(", ")));
  if (!ui_.askYesNo(text)) return false;
  // Callbacks that arrive while this is set start no further run. It is cleared afterwards, as the
  // window may still be kept open.
  stoppingRuns_ = true;
  ui_.programs().stopRuns(run_stop_grace_ms);
  stoppingRuns_ = false;
  return true;
}

void MainWindow::runAnalysis() {
  ModelState& m = ctx_.model;
  std::string remembered;
  if (m.modelUnsaved != 0) {
    if (!prompt(2509)) return;
    // The engine is to read the temporary file, so that name is swapped in and the user's own is
    // remembered for restore.
    if (m.modelUnsaved == 3) {
      remembered = m.commandFileName;
      m.commandFileName = m.tempCommandFileName;
    }
    updateMainTitle();
  }
  // Does something only in state 3, and is needed on each way out after the swap. The arguments of
  // the engine are built before it is called, so they keep the temporary name.
  auto restore = [&] {
    if (m.modelUnsaved != 3) return;
    m.commandFileName = remembered;
    m.modelUnsaved = 1;
    updateMainTitle();
  };
  const std::string& engine = m.enginePaths[static_cast<std::size_t>(m.modelType)];
  if (engine.empty()) {
    showMessage(std::string(modelTypeInfo(m.modelType).engine) + " cannot be found.");
    restore();
    return;
  }
  // The engine works in the command file's folder, where the file's relative names (its output and
  // graph files) point: a copy of the file in another folder writes there. Its files are named
  // whole when that is not WTRV's folder.
  const QString folder = QFileInfo(QString::fromStdString(m.commandFileName)).absolutePath();
  // QDir compares the folders and not their spelling, so another way of writing the current folder
  // is not taken for elsewhere.
  const bool elsewhere = QDir(folder) != QDir::current();
  // With WTRV working in /work and the command file in /data, "a.mdm" is passed as "/work/a.mdm",
  // since the engine itself works in /data.
  auto named = [elsewhere](const std::string& file) {
    const QString f = QString::fromStdString(file);
    return elsewhere ? QFileInfo(f).absoluteFilePath() : f;
  };
  const QString command = named(m.commandFileName);
  // Imputation runs follow one another (each ends before the next starts) while the window stays usable.
  std::vector<QStringList> runs;
  if (m.miMdmCount == 0) {
    runs.push_back({named(m.mdmFileName), command});
  } else {
    const int n = m.miMdmCount;
    // Three MDM files give runs with "-w -mi0", "-w -mi1" and, added after the loop, "-mi2 -w -e";
    // only the last has -e.
    for (int i = 0; i < n - 1; ++i) {
      runs.push_back({QStringLiteral("-w"), QStringLiteral("-mi%1").arg(i),
                      named(m.miMdmFileNames[static_cast<std::size_t>(i)]), command});
    }
    runs.push_back({QStringLiteral("-mi%1").arg(n - 1), QStringLiteral("-w"), QStringLiteral("-e"),
                    named(m.miMdmFileNames[static_cast<std::size_t>(n - 1)]), command});
  }
  // Cleared before the start, since runEngine can set it again before it returns when a program
  // does not start.
  m.lastRunFailed = false;
  // what the windows show from here on is an earlier run's until this one has ended
  ++m.analysisRuns;
  // Must be set before runEngine: if nothing can be started, analysisEnded clears it within that
  // very call.
  m.analysisRunning = true;
  graphWindows().markEarlier();
  for (const QPointer<QPlainTextEdit>& viewer : viewers_) {
    // The property keeps the title from growing with each further run.
    if (viewer && !viewer->property("earlier").toBool()) {
      viewer->setWindowTitle(viewer->windowTitle() +
                             QStringLiteral(" - from an earlier run: View Output shows the last"));
      viewer->setProperty("earlier", true);
    }
  }
  runEngine(engine, std::move(runs), "The output is in " + OutputPath(m) + ": View Output (File menu) shows it.",
            folder, true);
  // The engine may still be running here. The swap can be undone, because its arguments were fixed
  // when it was started.
  restore();
  if (ctx_.prefs.graphFileWanted) {
    enableCommand(155, true);
    if (m.isUnivariate) {
      for (int id : {277, 282, 283, 284}) enableCommand(id, true);
    }
  }
}

void MainWindow::viewOutput() {
  runEditor(OutputPath(ctx_.model), false);
  update();
}

void MainWindow::analysisEnded() {
  ctx_.model.analysisRunning = false;
  // Tested from left to right: RefreshGraph is called only after a successful analysis, with a
  // graph open that shows an earlier run, and the windows are redrawn only if it succeeds.
  if (!ctx_.model.lastRunFailed && graphWindows().open() && GraphIsOfAnEarlierRun(ctx_, graph_) &&
      RefreshGraph(ctx_, graph_, *this))
    graphWindows().redrawn();
}

std::vector<QPlainTextEdit*> MainWindow::outputViewers() const {
  std::vector<QPlainTextEdit*> out;
  // A viewer deletes itself when closed, which leaves a null entry behind.
  for (const QPointer<QPlainTextEdit>& viewer : viewers_)
    if (viewer) out.push_back(viewer.data());
  return out;
}

void MainWindow::editCommandFile() {
  ModelState& m = ctx_.model;
  if (m.commandFileName.empty()) return;
  // The call waits for the editor, because the command posted below reads the file again and must
  // find the edited text. Argument 1 keeps that command from asking for a name.
  runEditor(m.commandFileName, true);
  m.modelUnsaved = 0;
  postCommand(102, 1);
}

// The built-in text window: the file's text, editable, with Save (1) and Close (2). Save writes
// the file whole beside it; a failed write keeps the window, its text and the earlier file.
class TextWindow : public WtrvDialog {
 public:
  // A modal dialog, used by runEditor when the caller waits and no other editor is set. It is
  // given a function for messages, so it needs no access to the main window.
  TextWindow(const std::string& path, const Preferences& prefs, std::function<void(const std::string&)> message,
             QWidget* parent)
      : WtrvDialog(152, QString::fromStdString(path), prefs, parent), path_(path), message_(std::move(message)) {
    auto* layout = new QVBoxLayout(this);
    text_ = named(100, new QPlainTextEdit(this));
    text_->setFont(fixedPitchFont());  // reports are in fixed columns
    QFile file(QString::fromStdString(path));
    if (file.open(QIODevice::ReadOnly)) text_->setPlainText(QString::fromLocal8Bit(file.readAll()));
    layout->addWidget(text_);
    auto* save = named(1, new QPushButton(QStringLiteral("Save"), this));
    auto* close = named(2, new QPushButton(QStringLiteral("Close"), this));
    QHBoxLayout* commands = addCommandRow(layout);
    commands->addWidget(save);
    commands->addWidget(close);
    connect(save, &QPushButton::clicked, this, [this] {
      // Written in the local 8-bit encoding, the one in which the file was read.
      const QByteArray bytes = text_->toPlainText().toLocal8Bit();
      if (!WriteFileWhole(path_, bytes.toStdString())) {
        message_("Unable to write " + path_);
        return;
      }
      done(1);
    });
    connect(close, &QPushButton::clicked, this, [this] { done(2); });
    resize(600, 480);
  }

 private:
  std::string path_;
  std::function<void(const std::string&)> message_;
  QPlainTextEdit* text_;
};

void MainWindow::runEditor(const std::string& path, bool wait) {
  // Three ways to show a file: an editor in the terminal, an editor program of its own, or the
  // built-in windows. Among the last, `wait` selects the editable dialog, and without it a
  // read-only viewer opens.
  const std::string& editor = ctx_.model.editorPath;
  if (!editor.empty() && ctx_.model.editorInTerminal) {
    // The command line of $VISUAL or $EDITOR; the editor holds the terminal until it ends.
    QStringList words = QProcess::splitCommand(QString::fromStdString(editor));
    if (words.isEmpty()) return;
    const QString program = words.takeFirst();
    words << QString::fromStdString(path);
    if (!ui_.programs().start(program, words, QDir::currentPath(), true, true)) {
      showMessage(program.toStdString() + " cannot be started.");
    }
    return;
  }
  if (!editor.empty()) {
    RunProgram(editor, {QString::fromStdString(path)}, wait);
    return;
  }
  if (wait) {
    TextWindow window(path, ctx_.prefs, [this](const std::string& text) { showMessage(text); }, this);
    ui_.runModal(window);
    return;
  }
  // The window of this report shows it anew; the windows of earlier runs stay, their titles say so.
  const QString title = QString::fromStdString(path) +
                        (ctx_.model.analysisRunning ? QStringLiteral(" - the run is still going: View Output again "
                                                                     "once it has ended")
                                                    : QString());
  QPlainTextEdit* viewer = nullptr;
  // A closed viewer leaves a null pointer here. Such entries are removed first, since the loop
  // below uses each pointer untested.
  viewers_.erase(std::remove_if(viewers_.begin(), viewers_.end(), [](const QPointer<QPlainTextEdit>& v) { return !v; }),
                 viewers_.end());
  for (const QPointer<QPlainTextEdit>& v : viewers_)
    if (!v->property("earlier").toBool() && v->property("path").toString() == QString::fromStdString(path))
      viewer = v.data();
  if (viewer == nullptr) {
    viewer = new QPlainTextEdit();
    // The viewer has no parent; closing it deletes it.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setObjectName(QStringLiteral("output"));
    // Kept as a property because the title also carries remarks about the run and cannot serve to
    // find the window again.
    viewer->setProperty("path", QString::fromStdString(path));
    viewer->setReadOnly(true);
    viewer->setFont(fixedPitchFont());  // reports are in fixed columns
    viewer->setLineWrapMode(QPlainTextEdit::NoWrap);
    viewer->resize(600, 480);
    viewers_.emplace_back(viewer);
  }
  // a report read while its run goes on is marked as earlier once the next run starts, too
  viewer->setProperty("earlier", false);
  viewer->setWindowTitle(title);
  QFile file(QString::fromStdString(path));
  viewer->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString());
  viewer->show();
  viewer->raise();
}

void MainWindow::settingsDialog(int id) {
  const int type = ctx_.model.modelType;
  if (!ctx_.model.itemTablesAllocated) return;
  int idd = 0;  // none for TXK3
  switch (id) {
    case 479: idd = IterationTemplate(type); break;
    case 480: idd = EstimationTemplate(type); break;
    case 481: idd = HypothesisTemplate(type); break;
    case 482: idd = OutputTemplate(type); break;
    case 370: idd = 2526; break;
    case 428: idd = 2529; break;
    default: break;
  }
  // The templates depend on the model type, and 0 means that this type has no such dialog.
  if (idd == 0) return;
  SettingsHooks hooks{ctx_, *this, ui_, [this] { redrawModel(); }};
  RunSettingsDialog(idd, hooks, this);
}

void MainWindow::destroyModelButtons() {
  // Deleting a null pointer does nothing, so this also serves when no model is open.
  // layoutChildren tests the pointer and then leaves the button out.
  delete outcomeButton_.data();
  for (auto& b : levelTabs_) delete b.data();
  levelTabs_.clear();
  delete returnButton_.data();
}

void MainWindow::createLevelTabs() {
  ModelState& m = ctx_.model;
  outcomeButton_ = new QPushButton(QStringLiteral("Outcome"), area_);
  outcomeButton_->setObjectName(QStringLiteral("ctl_156"));
  connect(outcomeButton_.data(), &QPushButton::clicked, this, [this] { onCommand(156); });
  outcomeButton_->show();
  for (int k = 0; k < m.levelCount; ++k) {
    auto* tab = new QPushButton(QString::fromStdString(levelTabLabel(m.modelType, k)), area_);
    // Levels 1 to 4 get 463 to 466; onCommand subtracts 462 to get the tab back, so 464 shows tab
    // 2.
    const int id = 463 + k;
    tab->setObjectName(QStringLiteral("ctl_%1").arg(id));
    connect(tab, &QPushButton::clicked, this, [this, id] { onCommand(id); });
    tab->show();
    levelTabs_.emplace_back(tab);
  }
  // Goes through the levels downwards, so each list is laid out and level 1 is the one left
  // showing.
  for (int tab = m.levelCount; tab >= 1; --tab) showLevelList(tab);
  if (m.currentTab == 0) m.currentTab = 1;
  layoutChildren();
}

// Marks tab `tab` as the one shown (">>label<<") and shows its list.
void MainWindow::showLevelList(int tab) {
  for (auto& b : levelTabs_) {
    if (!b) continue;
    QString text = b->text().left(14);
    // Takes the marks off again: ">>Level-1<<" has 11 characters, and the 7 from position 2 on are
    // "Level-1".
    if (text.startsWith(QLatin1Char('>'))) text = text.mid(2, text.size() - 4);
    b->setText(text);
  }
  const std::size_t k = static_cast<std::size_t>(tab - 1);
  if (k < levelTabs_.size() && levelTabs_[k]) levelTabs_[k]->setText(QStringLiteral(">>%1<<").arg(levelTabs_[k]->text()));
  // Set before layoutList, because the scroll bar's handler stores its value under currentTab.
  ctx_.model.currentTab = tab;
  pane_->layoutList(tab);
}

void MainWindow::closeForNewModel() {
  // The graph windows show the model that is about to go, so they are closed first.
  graphWindows_->closeAll();
  CloseModel(ctx_, *this);
  destroyModelButtons();
  mdmOpen_ = false;
  pane_->update();
  area_->update();
}

void MainWindow::openMdm(int arg) {
  if (!prompt()) return;
  ModelState& m = ctx_.model;
  // Closed before the chooser opens, so a cancel there leaves the window without a model.
  closeForNewModel();
  if (arg != 1) {
    const QString path = chooseFileName(ctx_, *this, ui_, false, 300);
    if (path.isEmpty()) return;
    m.mdmFileName = path.toStdString();
  } else if (PathTooLong(*this, m.mdmFileName)) {
    return;
  }
  m.commandFileName.clear();
  // Anything but 0 is a failure. Names and counts are then emptied, so that the pane lists nothing
  // of a header read halfway.
  if (ReadMdmHeader(ctx_, *this, m.mdmFileName) != 0) {
    for (NameList& n : m.names) n.clear();
    m.counts.fill(0);
    return;
  }
  AllocItemTables(ctx_);
  // Must come before updateMainTitle, which does nothing while no file is open.
  mdmOpen_ = true;
  area_->update();
  createLevelTabs();
  updateMainTitle();
}

void MainWindow::equationClick(int x, int y, bool rightButton) {
  ModelState& m = ctx_.model;
  if (m.pool.empty() || m.outcomeNode == no_node || !m.itemTablesAllocated) return;
  if (m.exploratoryMode) {
    // In exploratory mode a click only picks the term to explore; no tab changes and no popup
    // opens.
    const Hit h = m.exploratoryLevel == 1 ? HitLevel1Equation(ctx_, x, y) : HitLevel2Equation(ctx_, x, y);
    if (h.hit) redrawModel();
    return;
  }
  if (RectHolds(m.pool[static_cast<std::size_t>(m.outcomeNode)].rect, x, y)) {
    if (m.currentTab != 1) showLevelList(1);
    return;
  }
  const bool three = m.levelCount >= 3 && !m.isCrossClassified;
  // Command 393 toggles a term in a level-2 equation and 394 one in a level-3 equation. The token
  // is TokenR only for level 2 of a model with three nested levels.
  int command = 393, token = three ? TokenR : TokenU;
  Hit h = HitLevel2Equation(ctx_, x, y);
  // Level-2 equations are tried first, and level 3 only when none of them was hit.
  if (h.hit) {
    if (m.currentTab != 2) showLevelList(2);
  } else {
    h = HitLevel3Equation(ctx_, x, y);
    command = 394;
    token = TokenU;
    if (h.hit && m.currentTab != 3) showLevelList(3);
  }
  if (!h.hit) return;
  // A click that merely selects an equation does not count as a change; one on a toggle does.
  if (h.toggled) m.modelUnsaved = 1;
  redrawModel();
  if (rightButton && !m.isCrossClassified) {
    m.modelUnsaved = 1;
    // 143 is only the answer of this popup and does not reach paneCommand, where the same number
    // means "add". The toggle itself goes through the queue.
    if (ui_.popup({PopupItem{143, QStringLiteral("Toggle error term"), false}}) == 143) postCommand(command, token);
    redrawModel();
  }
}

void MainWindow::enterExploratoryMode(int level) {
  if (!EnterExploratoryMode(ctx_, level)) return;
  const int tab = level + 1;  // the candidates' level
  for (std::size_t k = 0; k < levelTabs_.size(); ++k) {
    // Only the tab with the candidates stays usable, and onCommand ignores the tabs in this mode
    // as well.
    if (levelTabs_[k]) levelTabs_[k]->setEnabled(static_cast<int>(k) + 1 == tab);
  }
  showLevelList(tab);
  // Entering again without leaving replaces the button and does not add a second one.
  delete returnButton_.data();
  const QString text = QStringLiteral("Return To Model Mode");
  const QFontMetrics metrics(font(Font::Normal));
  returnButton_ = new QPushButton(text, area_);
  returnButton_->setObjectName(QStringLiteral("ctl_142"));
  returnButton_->setFont(font(Font::Normal));
  const int w = charWidth_ + metrics.horizontalAdvance(text);
  // Sits in the upper right corner; drawModelOn passes its height on to the exploratory drawing.
  returnButton_->setGeometry(area_->width() - w, 0, w, metrics.height() + 10);
  connect(returnButton_.data(), &QPushButton::clicked, this, [this] { onCommand(142); });
  returnButton_->show();
  redrawModel();
}

void MainWindow::leaveExploratoryMode() {
  ModelState& m = ctx_.model;
  m.exploratoryMode = 0;
  for (auto& b : levelTabs_) {
    if (b) b->setEnabled(true);
  }
  delete returnButton_.data();
  // The position counted lines of the exploratory picture, so the model starts from its top.
  m.mainScrollPos = 0;
  m.modelUnsaved = 1;
  redrawModel();
}

void MainWindow::showMixed(int show) {
  const int before = ctx_.prefs.showMixed;
  // An old pane goes first, so a call with 1 also rebuilds one that is open.
  if (mixedPane_) delete mixedPane_.data();
  if (show == 1) {
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // Makes room below: if the bottom edge plus a fifth reaches the height of the screen, the
    // window moves to the top and takes four fifths of it.
    if (frameGeometry().bottom() * 6 / 5 >= area.height()) {
      setGeometry(area.left(), area.top(), width(), area.height() * 4 / 5);
    }
    auto* w = new MixedPane(*this);
    w->setObjectName(QStringLiteral("MixedClass"));
    w->setWindowTitle(QStringLiteral("Mixed Model"));
    const QRect work = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    w->setGeometry(geometry().left(), frameGeometry().bottom() + 1, width(), work.height() / 4);
    applyPreferenceColours(*w, ctx_.prefs);
    auto* bar = new QScrollBar(Qt::Vertical, w);
    bar->setObjectName(QStringLiteral("scroll_mixed"));
    bar->setRange(0, std::max(ctx_.model.linesBelowMixed, 0));
    bar->setPageStep(5);
    bar->setGeometry(w->width() - bar->sizeHint().width(), 0, bar->sizeHint().width(), w->height());
    // The pane is the context of the connection, so the handler goes when the pane is deleted.
    connect(bar, &QScrollBar::valueChanged, w, [this, w](int v) {
      if (v == ctx_.model.mixedScrollPos) return;
      ctx_.model.mixedScrollPos = v;
      w->update();
    });
    w->show();
    mixedPane_ = w;
    // Command 478 decides by this flag whether its next toggle opens or closes the pane.
    ctx_.prefs.showMixed = 1;
  } else {
    ctx_.prefs.showMixed = 0;
  }
  if (before != ctx_.prefs.showMixed) update();
}

void MainWindow::showHelp() {
  // Made at the first request and kept; closing only hides it, and a later call shows it again at
  // the start page.
  if (!help_) {
    help_ = new QTextBrowser();
    help_->setObjectName(QStringLiteral("help"));
    help_->setWindowTitle(QStringLiteral("WTRV Help"));
    help_->resize(760, 560);
  }
  help_->setSource(QUrl::fromLocalFile(QString::fromStdString(ctx_.model.helpFilePath)));
  help_->show();
}

void MainWindow::runDialog(int idd) {
  switch (idd) {
    case 2527: {
      PreferencesDialog::Hooks hooks{[this](int id, int arg) { postCommand(id, arg); },
                                     [this] {
                                       applyPreferenceColours(*area_, ctx_.prefs);
                                       if (mixedPane_) applyPreferenceColours(*mixedPane_, ctx_.prefs);
                                     },
                                     // the equations, the variable list and the combined model
                                     [this] {
                                       redrawModel();
                                       update();
                                     }};
      PreferencesDialog dlg(ctx_.prefs, ui_, iniPath_, hooks, this);
      // runModal expects a dialog that is already initialised, so this call comes first for each
      // dialog here.
      dlg.onInitDialog();
      ui_.runModal(dlg);
      break;
    }
    case 2508: {
      MdmInfoDialog dlg(ctx_, this);
      dlg.onInitDialog();
      ui_.runModal(dlg);
      break;
    }
    case 2503: {
      AboutDialog dlg(ctx_.prefs, this);
      dlg.onInitDialog();
      ui_.runModal(dlg);
      break;
    }
    default: break;
  }
}

bool MainWindow::onCommand(int id, int arg) {
  // True means that the id is known, even if its command had nothing to do; false is kept for
  // unknown ids.
  ModelState& m = ctx_.model;
  const bool threeLevels = m.levelCount >= 3;
  switch (id) {
    case 106: openMdm(arg); return true;
    case 109: runDialog(2508); return true;
    case 145: runDialog(2527); return true;
    case 100: runDialog(2503); return true;
    case 107:
      // Both questions come before anything is closed, so a No to either leaves the program as it
      // was.
      if (!prompt() || !stopRunsToClose()) return true;
      graphWindows_->closeAll();
      CloseModel(ctx_, *this);
      if (help_) help_->close();
      close();
      return true;
    case 405:
    case 406: showHelp(); return true;
    case 407: return true;
    case 463:
      if (!m.exploratoryMode && !m.names[0].empty()) showLevelList(1);
      return true;
    case 464: case 465: case 466:
      if (m.outcomeNode == no_node) {
        showMessage("Level-1 outcome must be chosen first!");
      } else if (!m.exploratoryMode) {
        showLevelList(id - 462);
      }
      return true;
    case 477: showMixed(arg); return true;
    // Goes through 477, which opens or closes the pane according to its argument.
    case 478: postCommand(477, ctx_.prefs.showMixed ? 0 : 1); return true;
    case 393:
      if (m.pool.empty() || m.currentLevel2Equation == no_node) return true;
      // A toggle: `arg` is the token of the error term, switched off if the current equation has
      // it and on if not.
      if (EquationHasRandomEffect(ctx_, m.currentLevel2Equation, arg)) {
        SetRandomOff(ctx_, 1, arg, 0);
      } else {
        SetRandomOn(ctx_, 1, arg, 0);
      }
      redrawModel();
      ClearTestsAndConstraints(ctx_, 1);
      m.modelUnsaved = 1;
      return true;
    case 394:
      if (m.pool.empty() || m.currentLevel1Term == no_node) return true;
      if (m.isMultivariate) {
        const EquationNode& t = m.pool[static_cast<std::size_t>(m.currentLevel1Term)];
        // In a multivariate model the toggle works only for indicator terms whose centering is not
        // 1.
        if (!t.indicator || t.centering == 1) return true;
      }
      if (threeLevels && m.currentLevel3Equation != no_node) {
        if (EquationHasRandomEffect(ctx_, m.currentLevel3Equation, arg)) {
          SetRandomOff(ctx_, 2, arg, 0);
        } else {
          SetRandomOn(ctx_, 2, arg, 0);
        }
        ClearTestsAndConstraints(ctx_, 2);
      }
      redrawModel();
      m.modelUnsaved = 1;
      return true;
    case 408:
      // The U key toggles TokenU in the level-2 equation of a two-level model but in the level-3
      // equation of a larger one, where level 2 has TokenR, toggled by 409. Cross-classified
      // models ignore both keys.
      if (!m.isCrossClassified && m.levelCount == 2) postCommand(393, TokenU);
      if (!m.isCrossClassified && threeLevels) postCommand(394, TokenU);
      return true;
    case 409:
      if (!m.isCrossClassified && threeLevels) postCommand(393, TokenR);
      return true;
    case 140:
    case 390: enterExploratoryMode(id == 140 ? 1 : 2); return true;
    case 142: leaveExploratoryMode(); return true;
    // These act on the item selected last, so they are of use only after variablePopup has stored
    // a selection.
    case 110: case 111: case 112: case 113: case 114: case 115: case 116: case 117: case 375: case 376:
    case 377: case 378: case 143: case 144: paneCommand(id); return true;
    case 102: openCommandFile(arg); return true;
    case 152: editCommandFile(); return true;
    case 103: save(); return true;
    case 104: saveAs(); return true;
    case 108: runAnalysis(); return true;
    case 139: viewOutput(); return true;
    case 160:
    case 161: makeNewMdm(id == 161); return true;
    case 156: basicSettings(); return true;
    case 159: saveModelSvg(); return true;
    case 179: makeMdmFromTemplate(); return true;
    case 155: case 277: case 278: case 279: case 282: case 283: case 284: runGraphCommand(id); return true;
    case 285: saveMixedSvg(); return true;
    case 479: case 480: case 481: case 482: case 370: case 428: settingsDialog(id); return true;
    default: return false;
  }
}

namespace {

// Runs the choice dialog `templateId` of the graph.
void runGraphChoiceDialog(int templateId, Context& ctx, GraphState& g, Services& services, Interaction& ui,
                          QWidget* parent) {
  // A generic lambda, since the dialog classes differ in type but are all initialised and run in
  // the same way.
  const auto run = [&](auto& dlg) {
    dlg.onInitDialog();
    ui.runModal(dlg);
  };
  switch (templateId) {
    case 2532: case 2277: case 2293: {
      EquationGraphingDialog dlg(ctx, g, services, ui, parent);
      run(dlg);
      break;
    }
    case 2288: case 2291: case 2296: {
      ChooseXYDialog dlg(ctx, g, services, parent);
      run(dlg);
      break;
    }
    case 2289: case 2292: {
      ChooseBoxPlotDialog dlg(ctx, g, services, parent);
      run(dlg);
      break;
    }
    case 2290: case 2295: {
      ConfidenceIntervalsDialog dlg(ctx, g, services, ui, parent);
      run(dlg);
      break;
    }
    default: break;
  }
}

// The main window's side of a graph command.
class MainGraphHost : public GraphCommandHost {
 public:
  // Made on the stack for a single graph command, so its references need to last only that long.
  MainGraphHost(MainWindow& window, Context& ctx, GraphState& g, Interaction& ui)
      : window_(window), ctx_(ctx), g_(g), ui_(ui) {}
  bool graphWindowOpen() override { return window_.graphWindows().open(); }
  void openMdm() override { window_.onCommand(106, 0); }
  void runChoiceDialog(int templateId) override {
    runGraphChoiceDialog(templateId, ctx_, g_, window_, ui_, &window_);
  }
  void openGraphWindows() override {
    const int kind = g_.graphKind;
    // These graph kinds plot data; the flag is handed to each window that is created.
    const bool dataGraph = kind == 3 || kind == 4 || kind == 6 || kind == 7;
    // One window for each level-1 equation, numbered from 0, up to max_graph_pages.
    for (int n = 0; n < ctx_.model.level1EquationCount && n < max_graph_pages; ++n) {
      window_.graphWindows().create(n, dataGraph);
    }
  }
  void raiseGraph() override { window_.graphWindows().raise(); }
  void graphRedrawn() override { window_.graphWindows().redrawn(); }
  void closeGraph() override { window_.graphWindows().closeAll(); }

 private:
  MainWindow& window_;
  Context& ctx_;
  GraphState& g_;
  Interaction& ui_;
};

}  // namespace

ChartKit& MainWindow::chartKit() { return *chartKit_; }

void MainWindow::runGraphCommand(int id) {
  MainGraphHost host(*this, ctx_, graph_, ui_);
  RunGraphCommand(ctx_, graph_, *this, host, id);
}

void MainWindow::basicSettings() {
  if (BasicSpecsDialog::templateOf(ctx_.model.modelType) == 0) return;  // no dialog for TXK3
  BasicSpecsDialog::Hooks hooks{[this] { redrawModel(); }, [this](int id) {
                                   SettingsHooks settings{ctx_, *this, ui_, [this] { redrawModel(); }};
                                   // 391 leads to the settings dialog 2528; any other id is passed
                                   // on to the residual dialogs.
                                   if (id == 391) {
                                     RunSettingsDialog(2528, settings, this);
                                   } else {
                                     RunResidualDialog(id, settings, this);
                                   }
                                 }};
  // Cancel puts back also what the residual and variance dialogs opened from it stored
  const SettingsCancelPoint opened(ctx_);
  BasicSpecsDialog dlg(ctx_, *this, std::move(hooks), this);
  dlg.onInitDialog();
  ui_.runModal(dlg);
  // Result 2 is the Cancel button.
  if (dlg.result() == 2) opened.restore(ctx_);
}

void MainWindow::makeNewMdm(bool packageInput) {
  ModelState& m = ctx_.model;
  // The dialog may change modelType in the shared model, so the old type is kept to undo a cancel.
  const int previousType = m.modelType;
  SelectMdmTypeDialog select(ctx_, this);
  select.onInitDialog();
  if (ui_.runModal(select) != 1) {
    // The open model keeps its type.
    if (previousType != 0) SetModelType(ctx_, previousType);
    return;
  }
  if (m.modelType == 0) return;
  runMakeMdmDialog(packageInput);
}

void MainWindow::runMakeMdmDialog(bool packageInput) {
  makeMdm_.level1Missing = 0;
  makeMdm_.deletionTime = 1;
  MakeMdmHooks hooks;
  hooks.chooseFile = [this](bool save, int kind) { return chooseFileName(ctx_, *this, ui_, save, kind); };
  hooks.runProgram = [this](const std::string& program, const QStringList& arguments, bool) {
    const std::string stats = StatsFileName(ctx_.model.modelType);
    // The dialog stays usable while the build runs: mdmBuild_ says Running until the callback
    // records the result, and the dialog asks for it through the build hook.
    mdmBuild_ = MdmBuild{MdmBuild::Running, QFileInfo(QString::fromStdString(program)).fileName().toStdString(), {}};
    runEngine(program, {arguments}, "The statistics of the new MDM file are in " + stats + ": Check Stats shows them.",
              {}, false, [this](bool ok, const QStringList& console) {
                // The callback captures the main window and not the dialog, so it still works when
                // the dialog has been closed before the build ends.
                mdmBuild_.state = ok ? MdmBuild::Made : MdmBuild::Stopped;
                mdmBuild_.console.clear();
                for (const QString& line : console) mdmBuild_.console.push_back(line.toStdString());
              });
  };
  hooks.build = [this] { return mdmBuild_; };
  hooks.runEditor = [this](const std::string& path, bool wait) { runEditor(path, wait); };
  hooks.openMdm = [this] {
    // The name goes into the model first, because 106 with argument 1 opens whatever mdmFileName
    // holds.
    ctx_.model.mdmFileName = makeMdm_.mdmFileName;
    postCommand(106, 1);
  };
  if (packageInput) {
    MakeMdmStatDialog dlg(ctx_, makeMdm_, *this, ui_, std::move(hooks), this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  } else {
    MakeMdmAsciiDialog dlg(ctx_, makeMdm_, *this, ui_, std::move(hooks), this);
    dlg.onInitDialog();
    ui_.runModal(dlg);
  }
}

namespace {

// `line` starts with `word` over the word's length, in any letter case.
bool startsWithWord(const std::string& line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the line is raised to capitals, so `word` has to be given in capitals.
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

void MainWindow::makeMdmFromTemplate() {
  if (!prompt()) return;
  ModelState& m = ctx_.model;
  closeForNewModel();
  const QString path = chooseFileName(ctx_, *this, ui_, false, 302);
  if (path.isEmpty()) return;
  makeMdm_.templateName = path.toStdString();
  std::FILE* file = OpenFileHandle(makeMdm_.templateName, false);
  if (file == nullptr) {
    showMessage(CannotOpenMessage(makeMdm_.templateName));
    return;
  }
  static const char* const headers[] = {"#TRV2 MDM CREATION TEMPLATE", "#TRV3 MDM CREATION TEMPLATE",
                                        "#TRVN MDM CREATION TEMPLATE", "#TRVN2 MDM CREATION TEMPLATE",
                                        "#TXK2 MDM CREATION TEMPLATE", "#TXK3 MDM CREATION TEMPLATE"};
  std::string line;
  int type = 0;
  if (ReadTextLine(file, line, path_capacity + 1)) {
    for (int k = 0; k < 6 && type == 0; ++k) {
      // The place in the list gives the type: "#TRVN MDM CREATION TEMPLATE" is third, hence 3. No
      // header is the beginning of another, so the order of the tests has no effect.
      if (startsWithWord(line, headers[k])) type = k + 1;
    }
  }
  if (type == 0) {
    std::fclose(file);
    showError(makeMdm_.templateName + " is not an MDM template file: its first line names no template type");
    return;
  }
  SetModelType(ctx_, type);
  struct RawWord {
    const char* word;
    int type, filter;
  };
  // The third number is a file kind of chooseFileName; 0 for ASCII leaves the kind of package file
  // as it was.
  static const RawWord words[] = {{"ASCII", RawAscii, 0},      {"SYSTAT", RawSystat, 2002}, {"SAS", RawSas, 2001},
                                  {"SPSS", RawSpss, 2000},     {"STAT", RawStata, 2003},    {"OTHER", RawOther, 2004}};
  const RawWord* found = nullptr;
  // The whole file is read, so of several RAWDATTYPE: lines the last with a known word counts.
  while (ReadTextLine(file, line, 4096)) {
    if (!startsWithWord(line, "RAWDATTYPE:")) continue;
    // "RAWDATTYPE:" has 11 characters; the word must follow at once, with no blank between.
    const std::string rest = line.substr(11);
    for (const RawWord& w : words) {
      if (startsWithWord(rest, w.word)) {
        found = &w;
        break;
      }
    }
  }
  std::fclose(file);
  if (found == nullptr) {
    m.rawDataType = RawAscii;
    showError(makeMdm_.templateName + " is not an MDM template file: it names no kind of raw data (RAWDATTYPE:)");
    return;
  }
  m.rawDataType = makeMdm_.rawDataType = found->type;
  if (found->filter != 0) m.statPackageFileKind = makeMdm_.filterId = found->filter;
  // Any kind but ASCII leads to the dialog for statistics packages.
  runMakeMdmDialog(found->type != RawAscii);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  ModelState& m = ctx_.model;
  // closed by its frame as by File > Exit: a changed model is not dropped without a word
  if ((askUnsavedOnClose_ && m.modelUnsaved == 1 && !prompt()) || !stopRunsToClose()) {
    // An ignored event keeps the window open, and nothing has been taken down by now.
    event->ignore();
    return;
  }
  // The temporary command file is removed only if prompt wrote it in this session.
  if (m.tempCommandFileWritten && !m.tempCommandFileName.empty()) {
    std::remove(m.tempCommandFileName.c_str());
    m.tempCommandFileWritten = false;
  }
  // The mixed pane and the help window are windows of their own and would otherwise stay open.
  if (mixedPane_) mixedPane_->close();
  if (help_) help_->close();
  event->accept();
}

}  // namespace trv::wtrv
