/*
 * Shows graph pages as Qt windows and draws their charts with Qt Charts, addressing pages, charts,
 * data sets and chart parts by number handles drawn from one counter. The add and set calls mostly
 * just record values in a chart's model, its plots and the shared data sets; render then builds a
 * new QChart from that record and swaps it into the view. A page shows itself through the event
 * loop, so its first-paint hook and the charts' draw callbacks run after the creating call has
 * returned. Handles are looked up again at each use, because a hook, a callback or the user may
 * have closed the page meanwhile. Saving goes back from the record to a PageModel, and opening a
 * file builds the record from one.
 */
#include "chart/qt_chart_kit.h"

#include <QAction>
#include <QApplication>
#include <QAreaSeries>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QFile>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QRadioButton>
#include <QCheckBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScatterSeries>
#include <QSplineSeries>
#include <QSvgGenerator>
#include <QValueAxis>
#include <QXYSeries>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "graph/graph_state.h"
#include "model/common.h"

namespace trv::wtrv {

namespace {

// The table value packs red, green and blue from the high byte down, so 0x336699 becomes 51, 102,
// 153.
QColor kitColour(int index) {
  const std::uint32_t rgb = ChartKitColour(index);
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

// Takes a packed colour as it is, where kitColour first looks an index up. Custom legends bring
// their colours in this form.
QColor rgbColour(std::uint32_t rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

// A style outside 0 to 4 is drawn as a solid line rather than read past the table.
Qt::PenStyle penStyle(int style) {
  static constexpr Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                            Qt::DashDotDotLine};
  return style >= 0 && style < 5 ? styles[style] : Qt::SolidLine;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// Interpolates between the two nearest ranks of values that must already be in ascending order.
// For {1, 2, 3, 4} and q = 0.25 the rank is 0.75, which gives 1 + 0.75 * (2 - 1) = 1.75. An empty
// list gives 0.
double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const double at = q * static_cast<double>(sorted.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(at));
  // At q = 1 the lower rank is already the last one; the clamp keeps the upper rank inside the
  // list.
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (at - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

// Mouse messages of a chart view to the kit's mouse slots.
class ChartMouseFilter : public QObject {
 public:
  // The parent given by createChart is the chart's view, so the filter is destroyed together with
  // the view it listens to.
  ChartMouseFilter(QtChartKit& kit, KitHandle chart, QObject* parent) : QObject(parent), kit_(kit), chart_(chart) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Paint, resize and other events of the viewport pass through here too; those that are not
    // mouse events go on untouched.
    const auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (mouse == nullptr) return QObject::eventFilter(watched, event);
    // The middle button has one message for press, release and double click, while left and right
    // have one for each of the three. A button that is neither middle nor right counts as left.
    const bool middle = mouse->button() == Qt::MiddleButton;
    const bool right = mouse->button() == Qt::RightButton;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        kit_.dispatchMouse(chart_, middle ? ChartMouse::Middle : right ? ChartMouse::RightDown : ChartMouse::LeftDown);
        break;
      case QEvent::MouseButtonRelease:
        kit_.dispatchMouse(chart_, middle ? ChartMouse::Middle : right ? ChartMouse::RightUp : ChartMouse::LeftUp);
        break;
      case QEvent::MouseButtonDblClick:
        kit_.dispatchMouse(chart_, middle  ? ChartMouse::Middle
                                   : right ? ChartMouse::RightDouble
                                           : ChartMouse::LeftDouble);
        break;
      case QEvent::MouseMove: kit_.dispatchMouse(chart_, ChartMouse::Move); break;
      default: break;
    }
    // The event is handed on after the dispatch rather than consumed here, so the view still does
    // its own mouse handling.
    return QObject::eventFilter(watched, event);
  }

 private:
  QtChartKit& kit_;
  KitHandle chart_;
};

}  // namespace

// ---- page window ----

PageWindow::PageWindow(QtChartKit& kit, KitHandle page) : kit_(kit), page_(page) {
  // Qt deletes the window once its close is accepted. The kit therefore tests its window pointer
  // before use and does not delete the window in closePage.
  setAttribute(Qt::WA_DeleteOnClose);
  // This plain widget is the area that the charts' fractions refer to and the parent of the chart
  // views and buttons. It has no Qt layout; layoutPage places the charts by hand.
  setCentralWidget(new QWidget(this));
}

void PageWindow::placeCharts() { kit_.layoutPage(page_); }

void PageWindow::closeEvent(QCloseEvent* event) {
  // The kit drops its records of the page while the window still exists. Accepting the event
  // afterwards lets Qt delete the window with the views in it.
  kit_.pageClosing(page_);
  event->accept();
}

void PageWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The charts' places are fractions of the page, so a new size means new pixel positions for
  // them.
  kit_.layoutPage(page_);
}

void PageWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A show event comes again when a hidden window reappears; pageShown does its first-time work
  // once per page.
  kit_.pageShown(page_);
}

// ---- kit ----

QtChartKit::QtChartKit(std::function<void(const std::string&)> message) : message_(std::move(message)) {}

// The records are emptied before the windows are deleted, so that anything calling back during the
// deletion finds no page and returns. For the same reason the closed hooks do not run from here.
QtChartKit::~QtChartKit() {
  std::map<KitHandle, Page> pages;
  pages.swap(pages_);
  charts_.clear();
  for (auto& [handle, page] : pages) delete page.window.data();
}

bool QtChartKit::start() {
  started_ = true;
  return true;
}

KitHandle QtChartKit::createPage(const std::string& name, const std::string& caption,
                                 const std::vector<KitMenuItem>& menu, int x, int y, int width, int height,
                                 PageHooks hooks) {
  // Charts, data sets and chart objects take their numbers from this same counter, so a handle of
  // one kind does not collide with another. Functions returning a handle use 0 for failure.
  const KitHandle h = next_++;
  Page& p = pages_[h];
  p.caption = caption;
  p.hooks = std::move(hooks);
  auto* w = new PageWindow(*this, h);
  p.window = w;
  w->setObjectName(text(name));
  w->setWindowTitle(text(caption));
  // Items naming the same popup share one menu, even when they do not follow each other in the
  // list.
  std::map<std::string, QMenu*> popups;
  for (const KitMenuItem& item : menu) {
    QMenu* popup = nullptr;
    if (!item.popup.empty()) {
      QMenu*& m = popups[item.popup];
      if (m == nullptr) m = w->menuBar()->addMenu(text(item.popup));
      popup = m;
    }
    // Id 0 marks a separator. It has an effect inside a popup and is dropped on the menu bar
    // itself.
    if (item.id == 0) {
      if (popup != nullptr) popup->addSeparator();
      continue;
    }
    QAction* a = popup != nullptr ? popup->addAction(text(item.text)) : w->menuBar()->addAction(text(item.text));
    a->setObjectName(QStringLiteral("menu_%1").arg(item.id));
    const int id = item.id;
    // The action captures the page's handle, not its record, and looks it up when triggered, since
    // the record may have been erased by then.
    QObject::connect(a, &QAction::triggered, w, [this, h, id] {
      const auto found = pages_.find(h);
      if (found != pages_.end() && found->second.hooks.onCommand) found->second.hooks.onCommand(id);
    });
    // When two items carry the same id, both still send the command, but enabling and querying
    // reach the later one.
    p.menu[id] = a;
  }
  w->move(x, y);
  w->resize(width, height);
  // The show is queued so that the caller gets the handle back and can add charts before the show
  // event starts the first painting.
  QMetaObject::invokeMethod(w, "show", Qt::QueuedConnection);
  return h;
}

// Runs the first painting of a page: the hook, then each chart's draw callback followed by its
// render, then the layout. Later calls return at the painted flag.
void QtChartKit::pageShown(KitHandle page) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || p->second.painted) return;
  // Set before the hook runs, so a chart the hook creates also queues its own drawing. The loop
  // below takes that chart's callback first, and the queued call then finds none left and just
  // renders again.
  p->second.painted = true;
  if (p->second.hooks.onFirstPaint) p->second.hooks.onFirstPaint(page);
  // The hook may have closed the page, so the iterator from before the call is not used any
  // further.
  const auto q = pages_.find(page);
  if (q == pages_.end()) return;
  // The loop walks a copy of the list, because a draw callback may add or delete charts and so
  // change the original.
  for (KitHandle c : std::vector<KitHandle>(q->second.charts)) {
    const auto chart = charts_.find(c);
    if (chart == charts_.end()) continue;
    if (chart->second.draw) {
      // The callback is moved out and cleared before it is called. It thus runs once even if
      // drawing leads back here, and it stays alive if it deletes its own chart.
      auto draw = std::move(chart->second.draw);
      chart->second.draw = nullptr;
      draw(c);
    }
    render(c);
  }
  layoutPage(page);
}

// Erases the page's charts and the page itself, then tells the host. Data sets are not tied to a
// page and stay until freeDataSet; the views go with the window that owns them.
void QtChartKit::pageClosing(KitHandle page) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  // Copied because the record holding the hook is erased before the call. Calling it last means
  // the host already sees the kit without this page.
  const std::function<void()> closed = p->second.hooks.onClosed;
  for (KitHandle c : p->second.charts) charts_.erase(c);
  pages_.erase(p);
  if (closed) closed();
}

// Turns each chart's fractional rectangle into pixels of the page area. On an area of 800 by 600,
// the rectangle from (0.5, 0) to (1, 0.5) is placed at (400, 0) with a size of 400 by 300.
void QtChartKit::layoutPage(KitHandle page) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || !p->second.window) return;
  QWidget* area = p->second.window->centralWidget();
  const double w = area->width(), h = area->height();
  for (KitHandle c : p->second.charts) {
    const auto chart = charts_.find(c);
    if (chart == charts_.end() || !chart->second.view) continue;
    const KitRect& r = chart->second.model.where;
    QChartView* view = chart->second.view;
    view->setGeometry(static_cast<int>(r.x1 * w), static_cast<int>(r.y1 * h), static_cast<int>((r.x2 - r.x1) * w),
                      static_cast<int>((r.y2 - r.y1) * h));
    const KitRect& a = chart->second.model.plotArea;
    const double vw = view->width(), vh = view->height();
    if (view->chart() != nullptr && chart->second.legend != 0) {
      // The plot area ends where the legend begins; the chart lays out the rest.
      const KitRect& at = chart->second.legendAt;
      // The right margin is the largest of 10 pixels, the part right of the plot area, and the
      // part from the legend's left edge on plus 5. With a view 1000 wide, a plot area ending at
      // 0.65 and a legend at 0.68, that is about 350 against 325, so 350.
      const int right = std::max({10, static_cast<int>((1.0 - a.x2) * vw), static_cast<int>((1.0 - at.x1) * vw) + 5});
      view->chart()->setMargins(QMargins(10, 10, right, 10));
      // A plot's legend takes 0.4 of the chart; a legend of the host's own texts is as high as its entries,
      // moved up where the chart below it is too short, so that every entry is shown.
      QLegend* legend = view->chart()->legend();
      double top = at.y1 * vh;
      double high = 0.4 * vh;
      // Legend colours are present just for a legend made by addCustomLegend; addLegend clears
      // them, which leaves the height at 0.4 of the chart.
      if (!chart->second.legendColours.empty()) {
        const double entry = std::ceil(QFontMetricsF(legend->font()).height() * 1.75);
        // Half an entry is added to the number of texts as padding. With 8 texts and a font 12
        // high, an entry is 21 and the legend needs 178.5 pixels.
        const double needed = (static_cast<double>(chart->second.model.legend.size()) + 0.5) * entry;
        high = std::max(std::max(at.y2 - at.y1, 0.05) * vh, needed);
        // In a view 200 high, a legend of 178.5 starting at 40 would end at 218.5, so it moves up
        // to 21.5. One taller than the view starts at 0 and is cut to the view's height on the
        // next line.
        if (top + high > vh) top = std::max(0.0, vh - high);
        high = std::min(high, vh - top);
      }
      // Setting the geometry by hand relies on render having detached the legend from the chart's
      // own layout.
      legend->setGeometry(QRectF(at.x1 * vw, top, (1.0 - at.x1) * vw, high));
    }
  }
  // Charts and buttons are children of the same widget, so a chart added later would otherwise
  // cover a button that overlaps it.
  for (auto& [id, button] : p->second.buttons) {
    if (button) button->raise();
  }
}

// Rebuilds a page from its saved values: the models are filled directly instead of through the add
// calls. The charts get no draw callback; pageShown renders them from the filled models.
KitHandle QtChartKit::pageFromModel(const PageModel& model) {
  const KitHandle h = createPage("SAVEPAGE", model.caption, {{"&File", 107, "Close"}}, 30, 30, 640, 480, PageHooks{});
  Page& p = pages_[h];
  p.fromFile = true;
  // Installed after createPage because the command needs the page's handle, which exists only once
  // createPage has returned.
  p.hooks.onCommand = [this, h](int id) {
    if (id == 107) closePage(h);
  };
  for (const PageChart& pc : model.charts) {
    const KitHandle c = createChart(h, pc.where, nullptr);
    Chart& chart = charts_[c];
    chart.model = pc;
    // The data go into the kit's own sets and plots below. The model's list stays empty here and
    // is filled again by modelOf when the page is saved.
    chart.model.sets.clear();
    // A PageModel holds values but no handles, so the axes get new ones. setAxis and deleteObject
    // tell the axes apart by these handles.
    if (pc.xAxis.present) chart.xAxis = object(c);
    if (pc.yAxis.present) chart.yAxis = object(c);
    for (const PageDataSet& d : pc.sets) {
      const KitHandle set = next_++;
      sets_[set] = Set{d.label, d.x, d.values, d.perPosition};
      Plot plot;
      plot.set = set;
      plot.type = d.plot;
      // One colour is given per data set, so it is repeated for each of the perPosition members.
      plot.colours.assign(static_cast<std::size_t>(d.perPosition), d.colour);
      chart.plots[object(c)] = plot;
    }
    if (pc.hasLegend) {
      chart.legend = object(c);
      // The legend's rectangle is not taken from the model; a page opened from a file places it
      // here.
      chart.legendAt = KitRect{0.68, 0.15, 1.0, 1.0};
    }
  }
  return h;
}

KitHandle QtChartKit::openPageFile(const std::string& fileName) {
  // Only a regular file is read (a pipe or a device could keep the window waiting for ever).
  std::ifstream in;
  if (FileProblem(fileName).empty()) in.open(fileName, std::ios::binary);
  std::stringstream all;
  if (in.is_open()) all << in.rdbuf();
  PageModel model;
  // A file that was not opened, a failed read and content that cannot be parsed all end in the
  // same message and a handle of 0.
  if (!in.is_open() || !in || !ReadPageFile(all.str(), model)) {
    if (message_) message_(fileName + " is not a saved graph page");
    return 0;
  }
  return pageFromModel(model);
}

// With a window, the close goes through closeEvent to pageClosing. Without one, pageClosing is
// called directly, so the records still go and the closed hook still runs.
void QtChartKit::closePage(KitHandle page) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  if (p->second.window) {
    p->second.window->close();
  } else {
    pageClosing(page);
  }
}

std::string QtChartKit::pageCaption(KitHandle page) const {
  const auto p = pages_.find(page);
  return p == pages_.end() ? std::string() : p->second.caption;
}

// The caption is kept in the record as well as in the window title, because saving and pageCaption
// read the record.
void QtChartKit::setPageCaption(KitHandle page, const std::string& caption) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  p->second.caption = caption;
  if (p->second.window) p->second.window->setWindowTitle(text(caption));
}

void QtChartKit::raisePage(KitHandle page) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || !p->second.window) return;
  p->second.window->raise();
  p->second.window->activateWindow();
}

void QtChartKit::movePage(KitHandle page, int x, int y, int width, int height) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || !p->second.window) return;
  p->second.window->move(x, y);
  p->second.window->resize(width, height);
}

void QtChartKit::enableMenuItem(KitHandle page, int id, bool on) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  const auto a = p->second.menu.find(id);
  if (a != p->second.menu.end()) a->second->setEnabled(on);
}

bool QtChartKit::menuItemEnabled(KitHandle page, int id) const {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return false;
  const auto a = p->second.menu.find(id);
  return a != p->second.menu.end() && a->second->isEnabled();
}

bool QtChartKit::hasMenuItem(KitHandle page, int id) const {
  const auto p = pages_.find(page);
  return p != pages_.end() && p->second.menu.count(id) != 0;
}

// Buttons are placed in pixels of the page area and stay there when the window changes size,
// unlike the charts.
void QtChartKit::addButton(KitHandle page, int id, const std::string& label, int x, int y, int width, int height) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || !p->second.window) return;
  auto* b = new QPushButton(text(label), p->second.window->centralWidget());
  b->setObjectName(QStringLiteral("ctl_%1").arg(id));
  b->setGeometry(x, y, width, height);
  QObject::connect(b, &QPushButton::clicked, b, [this, page, id] {
    const auto found = pages_.find(page);
    if (found != pages_.end() && found->second.hooks.onCommand) found->second.hooks.onCommand(id);
  });
  // Qt does not show a child added to a parent that is already visible, so the button has to be
  // shown explicitly.
  b->show();
  p->second.buttons[id] = b;
}

void QtChartKit::enableButton(KitHandle page, int id, bool on) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  const auto b = p->second.buttons.find(id);
  if (b != p->second.buttons.end() && b->second) b->second->setEnabled(on);
}

bool QtChartKit::buttonEnabled(KitHandle page, int id) const {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return false;
  const auto b = p->second.buttons.find(id);
  return b != p->second.buttons.end() && b->second && b->second->isEnabled();
}

void QtChartKit::removeButtons(KitHandle page) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  // The pointer is null if the button has already gone with its window, and deleting null does
  // nothing.
  for (auto& [id, b] : p->second.buttons) delete b.data();
  p->second.buttons.clear();
}

// The first chart in the page's list counts as the selected one. Deleting it makes the next in the
// list the selected one.
KitHandle QtChartKit::selectedChart(KitHandle page) {
  const auto p = pages_.find(page);
  return p == pages_.end() || p->second.charts.empty() ? 0 : p->second.charts.front();
}

// While redraw is off, render returns without building anything, so many changes cost no drawing.
// Turning it on renders each chart of the page from its current values.
void QtChartKit::setPageRedraw(KitHandle page, int on) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  p->second.redraw = on != 0;
  if (on != 0) {
    for (KitHandle c : std::vector<KitHandle>(p->second.charts)) render(c);
  }
}

// Non-zero leaves just the selected chart visible. The hidden ones keep their place and their
// data, and 0 brings them back.
void QtChartKit::setPageOption(KitHandle page, int on) {
  const auto p = pages_.find(page);
  if (p == pages_.end()) return;
  p->second.selectedOnly = on != 0;
  const KitHandle selected = selectedChart(page);
  for (KitHandle c : p->second.charts) {
    const auto chart = charts_.find(c);
    if (chart != charts_.end() && chart->second.view) chart->second.view->setVisible(on == 0 || c == selected);
  }
}

// Edits the titles and ranges of the page's first chart in a modal dialog and renders it when
// accepted.
void QtChartKit::editParameters(KitHandle page) {
  const auto p = pages_.find(page);
  const KitHandle selected = selectedChart(page);
  const auto c = charts_.find(selected);
  if (p == pages_.end() || !p->second.window || c == charts_.end()) return;
  PageChart& m = c->second.model;
  QDialog dialog(p->second.window);
  dialog.setWindowTitle(QStringLiteral("Parameters"));
  auto* form = new QFormLayout(&dialog);
  const auto field = [&](const char* label, const QString& value) {
    auto* e = new QLineEdit(value, &dialog);
    form->addRow(QString::fromLatin1(label), e);
    return e;
  };
  QLineEdit* title = field("Title", text(m.title));
  QLineEdit* xTitle = field("X-axis title", text(m.xTitle));
  QLineEdit* yTitle = field("Y-axis title", text(m.yTitle));
  // The bounds stand in the order minimum X, maximum X, minimum Y, maximum Y, the same order as
  // the values array below.
  QLineEdit* range[4] = {field("Minimum X", QString::number(m.xmin)), field("Maximum X", QString::number(m.xmax)),
                         field("Minimum Y", QString::number(m.ymin)), field("Maximum Y", QString::number(m.ymax))};
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  // The dialog runs its own event loop, in which the chart can disappear, so its existence is
  // checked before the model reference is used again.
  if (dialog.exec() != QDialog::Accepted || charts_.count(selected) == 0) return;
  m.title = title->text().toStdString();
  m.hasTitle = !m.title.empty();
  m.xTitle = xTitle->text().toStdString();
  m.yTitle = yTitle->text().toStdString();
  double values[4] = {m.xmin, m.xmax, m.ymin, m.ymax};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    const double v = range[i]->text().toDouble(&ok);
    // A field that is not a number keeps the bound the chart had.
    if (ok) values[i] = v;
  }
  // The four bounds are accepted together or not at all. With X from 0 to 10 and Y from 5 to 5 the
  // old X range stays as well, while the edited titles still apply.
  if (values[1] > values[0] && values[3] > values[2]) {
    m.xmin = values[0];
    m.xmax = values[1];
    m.ymin = values[2];
    m.ymax = values[3];
  }
  render(selected);
}

// Registers the chart and makes an empty view; the contents come when the draw callback and render
// run. Without a page window it returns 0.
KitHandle QtChartKit::createChart(KitHandle page, const KitRect& where, std::function<void(KitHandle chart)> draw) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || !p->second.window) return 0;
  const KitHandle h = next_++;
  Chart& c = charts_[h];
  c.page = page;
  c.model.where = where;
  c.draw = std::move(draw);
  auto* view = new QChartView(p->second.window->centralWidget());
  view->setObjectName(QStringLiteral("chart_%1").arg(h));
  view->setRenderHint(QPainter::Antialiasing);
  // The filter sits on the viewport because a graphics view receives its mouse events there, not
  // on the view widget itself.
  view->viewport()->installEventFilter(new ChartMouseFilter(*this, h, view));
  c.view = view;
  p->second.charts.push_back(h);
  view->show();
  if (p->second.painted) {
    // A chart added to a page already shown draws when the caller has taken its handle.
    QMetaObject::invokeMethod(
        view,
        [this, h] {
          // The chart may have been deleted between the queuing and this call, so it is found
          // again by its handle.
          const auto chart = charts_.find(h);
          if (chart == charts_.end()) return;
          if (chart->second.draw) {
            auto d = std::move(chart->second.draw);
            chart->second.draw = nullptr;
            d(h);
          }
          render(h);
        },
        Qt::QueuedConnection);
  }
  return h;
}

// Takes the chart out of the page's list before deleting the view and the record. Object handles
// of the chart stay registered, but chartOf then gives null for them.
void QtChartKit::deleteChart(KitHandle chart) {
  const auto c = charts_.find(chart);
  if (c == charts_.end()) return;
  if (auto p = pages_.find(c->second.page); p != pages_.end()) {
    auto& v = p->second.charts;
    v.erase(std::remove(v.begin(), v.end(), chart), v.end());
  }
  delete c->second.view.data();
  charts_.erase(c);
}

// Renders at once rather than marking the chart for later, unless the page's redraw is off; the
// second argument has no effect.
void QtChartKit::invalidateChart(KitHandle chart, int) { render(chart); }
// The option works in reverse: non-zero hides the grid lines.
void QtChartKit::setChartOption(KitHandle chart, int on) {
  const auto c = charts_.find(chart);
  if (c == charts_.end()) return;
  c->second.gridOff = on != 0;
  render(chart);
}

void QtChartKit::setMouseAction(KitHandle chart, int slot, int action, std::function<void(ChartMouse)> handler) {
  if (auto c = charts_.find(chart); c != charts_.end()) c->second.mouse.set(slot, action, std::move(handler));
}

// Returns -1 when the chart is gone, otherwise what the chart's mouse table answers.
int QtChartKit::dispatchMouse(KitHandle chart, ChartMouse message) {
  const auto c = charts_.find(chart);
  return c == charts_.end() ? -1 : c->second.mouse.dispatch(message);
}

// Gathers the page in its savable form from the charts' models, plots and data sets.
PageModel QtChartKit::modelOf(KitHandle page) const {
  PageModel model;
  const auto p = pages_.find(page);
  if (p == pages_.end()) return model;
  model.caption = p->second.caption;
  for (KitHandle h : p->second.charts) {
    const auto c = charts_.find(h);
    if (c == charts_.end()) continue;
    PageChart chart = c->second.model;
    chart.sets.clear();
    for (const auto& [handle, plot] : c->second.plots) {
      const auto s = sets_.find(plot.set);
      // A plot whose data set has been freed is left out, just as render leaves it out of the
      // drawing.
      if (s == sets_.end()) continue;
      // A plot is carried as its type, its first colour and its data. Line styles, marker size,
      // bar width, whisker length and further colours are not passed on.
      chart.sets.push_back(PageDataSet{plot.type, plot.colours.empty() ? 0 : plot.colours[0], s->second.x,
                                       s->second.values, s->second.perPosition, s->second.label});
    }
    model.charts.push_back(std::move(chart));
  }
  return model;
}

bool QtChartKit::savePage(KitHandle page, const std::string& fileName) {
  const std::string content = WritePageFile(modelOf(page));
  if (!WriteFileWhole(fileName, content)) {
    if (message_) message_("Unable to write " + fileName);
    return false;
  }
  return true;
}

// The picture is written as SVG and contains the charts alone, since the views are rendered one by
// one and the page's buttons are not among them.
bool QtChartKit::savePageMetafile(KitHandle page, const std::string& fileName) {
  const auto p = pages_.find(page);
  if (p == pages_.end() || !p->second.window) return false;
  QWidget* area = p->second.window->centralWidget();
  QSvgGenerator svg;
  QBuffer out;  // written whole once drawn
  svg.setOutputDevice(&out);
  svg.setSize(area->size());
  // The view box equals the size, so one drawing unit is one pixel of the page area and the views'
  // geometry can be used unchanged.
  svg.setViewBox(QRect(QPoint(0, 0), area->size()));
  svg.setTitle(text(p->second.caption));
  QPainter painter;
  if (!painter.begin(&svg)) {
    if (message_) message_("Unable to write " + fileName);
    return false;
  }
  for (KitHandle h : p->second.charts) {
    const auto c = charts_.find(h);
    if (c == charts_.end() || !c->second.view) continue;
    QChartView* view = c->second.view;
    view->render(&painter, QRectF(view->geometry()), view->rect());
  }
  // Painting has to end before the buffer is read, because the SVG generator completes its output
  // when the painter ends.
  painter.end();
  if (!WriteFileWhole(fileName, out.data().toStdString())) {
    if (message_) message_("Unable to write " + fileName);  // the earlier file stays
    return false;
  }
  return true;
}

void QtChartKit::copyChart(KitHandle chart) {
  const auto c = charts_.find(chart);
  if (c != charts_.end() && c->second.view) QApplication::clipboard()->setImage(c->second.view->grab().toImage());
}

// Grabs the whole page area, so buttons on it appear in the picture too, unlike in
// savePageMetafile.
void QtChartKit::copyPage(KitHandle page) {
  const auto p = pages_.find(page);
  if (p != pages_.end() && p->second.window) {
    QApplication::clipboard()->setImage(p->second.window->centralWidget()->grab().toImage());
  }
}

// One printer is made at the first use and then kept, so the choices from page setup, printing
// options and the print dialog hold for later prints.
QPrinter& QtChartKit::printer() {
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  return *printer_;
}

void QtChartKit::print(QWidget* widget) {
  QPrintDialog dialog(&printer(), widget);
  if (dialog.exec() != QDialog::Accepted) return;
  QPainter painter(&printer());
  // The picture scaled to the printable area, its proportions kept.
  const QRectF area = printer().pageLayout().paintRectPixels(printer().resolution());
  // The smaller ratio is taken so that both sides fit. A widget of 800 by 600 on an area of 4000
  // by 6000 gives 5 and 10, so it prints at 4000 by 3000. A zero size counts as 1 to avoid
  // dividing by zero.
  const double scale = std::min(area.width() / std::max(widget->width(), 1), area.height() / std::max(widget->height(), 1));
  painter.scale(scale, scale);
  widget->render(&painter);
}

void QtChartKit::printChart(KitHandle chart) {
  const auto c = charts_.find(chart);
  if (c != charts_.end() && c->second.view) print(c->second.view);
}

void QtChartKit::printPage(KitHandle page) {
  const auto p = pages_.find(page);
  if (p != pages_.end() && p->second.window) print(p->second.window->centralWidget());
}

void QtChartKit::printerSetup(KitHandle page) {
  const auto p = pages_.find(page);
  QPageSetupDialog dialog(&printer(), p != pages_.end() ? p->second.window.data() : nullptr);
  dialog.exec();
}

// Shows the current settings of the shared printer and writes them back when the dialog is
// accepted; nothing is printed here.
void QtChartKit::printingOptions() {
  QPrinter& out = printer();
  QDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(QStringLiteral("Printing Options"));
  auto* form = new QFormLayout(&dialog);
  auto* portrait = new QRadioButton(QStringLiteral("Portrait"), &dialog);
  auto* landscape = new QRadioButton(QStringLiteral("Landscape"), &dialog);
  (out.pageLayout().orientation() == QPageLayout::Landscape ? landscape : portrait)->setChecked(true);
  auto* grey = new QCheckBox(QStringLiteral("Black and white"), &dialog);
  grey->setChecked(out.colorMode() == QPrinter::GrayScale);
  auto* full = new QCheckBox(QStringLiteral("Use the whole paper"), &dialog);
  full->setChecked(out.fullPage());
  form->addRow(portrait);
  form->addRow(landscape);
  form->addRow(grey);
  form->addRow(full);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return;
  out.setPageOrientation(landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
  out.setColorMode(grey->isChecked() ? QPrinter::GrayScale : QPrinter::Color);
  out.setFullPage(full->isChecked());
}

KitHandle QtChartKit::createDataSet(const std::string& label, const std::vector<double>& x,
                                    const std::vector<double>& y) {
  const KitHandle h = next_++;
  sets_[h] = Set{label, x, y, 1};
  return h;
}

KitHandle QtChartKit::createGroupDataSet(const std::string& label, const std::vector<double>& x,
                                         const std::vector<double>& values, int, int perPosition) {
  const KitHandle h = next_++;
  // Values are stored position by position, perPosition of them for each x. At least one member is
  // enforced, because render takes the first and last value of each position for an interval.
  sets_[h] = Set{label, x, values, std::max(perPosition, 1)};
  return h;
}

// Plots that still name the set keep their handle; render and modelOf skip them.
void QtChartKit::freeDataSet(KitHandle set) { sets_.erase(set); }

// An unknown or empty set gives 0 to 0, so a caller cannot tell it from a set whose x values are
// all 0.
void QtChartKit::dataSetXRange(KitHandle set, double& min, double& max) {
  min = max = 0.0;
  const auto s = sets_.find(set);
  if (s == sets_.end() || s->second.x.empty()) return;
  const auto [lo, hi] = std::minmax_element(s->second.x.begin(), s->second.x.end());
  min = *lo;
  max = *hi;
}

// The range covers the members of all positions together, not one range per member.
void QtChartKit::dataSetYRange(KitHandle set, double& min, double& max) {
  min = max = 0.0;
  const auto s = sets_.find(set);
  if (s == sets_.end() || s->second.values.empty()) return;
  const auto [lo, hi] = std::minmax_element(s->second.values.begin(), s->second.values.end());
  min = *lo;
  max = *hi;
}

// Changes which data the plot reads; the picture follows at the next render.
void QtChartKit::replaceDataSet(KitHandle plot, KitHandle set) {
  if (Chart* c = chartOf(plot)) {
    const auto p = c->plots.find(plot);
    if (p != c->plots.end()) p->second.set = set;
  }
}

// Resolves a part such as an axis, title or plot to its chart. Null means that the handle is
// unknown or that its chart has been deleted, and the callers then do nothing.
QtChartKit::Chart* QtChartKit::chartOf(KitHandle object) {
  const auto o = objectChart_.find(object);
  if (o == objectChart_.end()) return nullptr;
  const auto c = charts_.find(o->second);
  return c == charts_.end() ? nullptr : &c->second;
}

// Registers a new handle for a part of the chart. What the part is depends on the field the caller
// stores the handle in.
KitHandle QtChartKit::object(KitHandle chart) {
  if (charts_.count(chart) == 0) return 0;
  const KitHandle h = next_++;
  objectChart_[h] = chart;
  return h;
}

// layoutPage uses the right edge of this area for the margin of a chart with a legend.
void QtChartKit::setPlotArea(KitHandle chart, const KitRect& area) {
  if (auto c = charts_.find(chart); c != charts_.end()) c->second.model.plotArea = area;
}

// The arguments come as both minima and then both maxima. setAxis writes the same four bounds, so
// the later call wins.
void QtChartKit::setScale(KitHandle chart, double xmin, double ymin, double xmax, double ymax) {
  const auto c = charts_.find(chart);
  if (c == charts_.end()) return;
  PageChart& m = c->second.model;
  m.hasScale = true;
  m.xmin = xmin;
  m.ymin = ymin;
  m.xmax = xmax;
  m.ymax = ymax;
}

KitHandle QtChartKit::addXAxis(KitHandle chart, double spacing, int minorTicks) {
  const KitHandle h = object(chart);
  if (h == 0) return 0;
  Chart& c = charts_[chart];
  c.xAxis = h;
  // The decimals are taken over from the previous axis record, so replacing an axis does not lose
  // the number format of its labels.
  c.model.xAxis = PageAxis{true, spacing, minorTicks, c.model.xAxis.decimals};
  return h;
}

KitHandle QtChartKit::addYAxis(KitHandle chart, double spacing, int minorTicks) {
  const KitHandle h = object(chart);
  if (h == 0) return 0;
  Chart& c = charts_[chart];
  c.yAxis = h;
  c.model.yAxis = PageAxis{true, spacing, minorTicks, c.model.yAxis.decimals};
  return h;
}

void QtChartKit::setAxis(KitHandle axis, double min, double max, double spacing, int minorTicks) {
  Chart* c = chartOf(axis);
  if (c == nullptr) return;
  // A handle that is not the chart's x axis is treated as the y axis.
  const bool x = axis == c->xAxis;
  PageAxis& a = x ? c->model.xAxis : c->model.yAxis;
  a.spacing = spacing;
  a.minorTicks = minorTicks;
  (x ? c->model.xmin : c->model.ymin) = min;
  (x ? c->model.xmax : c->model.ymax) = max;
}

// The font is kept for measureText. render takes its fonts from the chart itself, so this call
// does not change a drawn text.
void QtChartKit::selectFont(const std::string& face, int points, int bold) {
  font_ = QFont(text(face), points, bold != 0 ? QFont::Bold : QFont::Normal);
}

// Gives the height of the text, not its width, as a fraction of the chart's height: 24 pixels in a
// view 480 high give 0.05. Without a view that has a height, 480 is assumed.
double QtChartKit::measureText(KitHandle chart, const std::string& t) {
  const auto c = charts_.find(chart);
  const int height = c != charts_.end() && c->second.view && c->second.view->height() > 0 ? c->second.view->height() : 480;
  return t.empty() ? 0.0 : QFontMetricsF(font_).boundingRect(text(t)).height() / height;
}

KitHandle QtChartKit::addNumericLabels(KitHandle chart, KitHandle axis, int decimals) {
  const KitHandle h = object(chart);
  Chart* c = chartOf(h);
  if (c == nullptr) return 0;
  const bool x = axis == c->xAxis;
  (x ? c->model.xAxis : c->model.yAxis).decimals = decimals;
  (x ? c->xLabels : c->yLabels) = h;
  // render draws text labels while this list has entries, so it is emptied to bring the numbers
  // back.
  if (x) c->xStrings.clear();
  return h;
}

KitHandle QtChartKit::addStringLabels(KitHandle chart, KitHandle axis, const std::vector<std::string>& labels) {
  const KitHandle h = object(chart);
  Chart* c = chartOf(h);
  if (c == nullptr) return 0;
  // Texts are kept for the x axis alone. For the y axis a handle is returned and its labels stay
  // numeric.
  if (axis == c->xAxis) {
    c->xStrings = labels;
    c->xLabels = h;
  }
  return h;
}

void QtChartKit::setLabelDecimals(KitHandle labels, int decimals) {
  if (Chart* c = chartOf(labels)) (labels == c->xLabels ? c->model.xAxis : c->model.yAxis).decimals = decimals;
}

KitHandle QtChartKit::addAxisTitle(KitHandle chart, KitHandle axis, const std::string& title) {
  const KitHandle h = object(chart);
  Chart* c = chartOf(h);
  if (c == nullptr) return 0;
  if (axis == c->xAxis) {
    c->xTitle = h;
    c->model.hasXTitle = true;
    c->model.xTitle = title;
  } else {
    c->yTitle = h;
    c->model.hasYTitle = true;
    c->model.yTitle = title;
  }
  return h;
}

KitHandle QtChartKit::addTitle(KitHandle chart, const std::string& title) {
  const KitHandle h = object(chart);
  Chart* c = chartOf(h);
  if (c == nullptr) return 0;
  c->title = h;
  c->model.hasTitle = true;
  c->model.title = title;
  return h;
}

// The handle decides which of the three titles changes. A handle of another kind of part matches
// none of them and leaves the model as it is.
void QtChartKit::setTitleText(KitHandle title, const std::string& t) {
  Chart* c = chartOf(title);
  if (c == nullptr) return;
  if (title == c->xTitle) c->model.xTitle = t;
  else if (title == c->yTitle) c->model.yTitle = t;
  else if (title == c->title) c->model.title = t;
}

// Acts as a current pen: the colour is taken by line and box plots added afterwards, until the
// next call. Plots that already exist keep theirs.
void QtChartKit::setLineStyle(KitHandle, int, int, int colourIndex) { lineColour_ = colourIndex; }

// The common end of the plot functions. For an unknown chart the handle is 0 and the plot is
// discarded.
KitHandle QtChartKit::addPlot(KitHandle chart, Plot plot) {
  const KitHandle h = object(chart);
  if (Chart* c = chartOf(h)) c->plots[h] = std::move(plot);
  return h;
}

KitHandle QtChartKit::addLinePlot(KitHandle chart, KitHandle set, int smooth) {
  return addPlot(chart, Plot{set, smooth != 0 ? "spline" : "line", {lineColour_}, {}});
}

KitHandle QtChartKit::addLineMarkerPlot(KitHandle chart, KitHandle set, int, int colourIndex, int size) {
  Plot p{set, "marker", {colourIndex}, {}};
  p.markerSize = size;
  return addPlot(chart, p);
}

KitHandle QtChartKit::addScatterPlot(KitHandle chart, KitHandle set, int, int colourIndex, int size) {
  Plot p{set, "scatter", {colourIndex}, {}};
  p.markerSize = size;
  return addPlot(chart, p);
}

// Colour and style are listed per member: entry j belongs to the j-th value of each position.
KitHandle QtChartKit::addGroupLinePlot(KitHandle chart, KitHandle set, const std::vector<int>& lineStyles,
                                       const std::vector<int>&, const std::vector<int>& colourIndexes) {
  return addPlot(chart, Plot{set, "groupline", colourIndexes, lineStyles});
}

KitHandle QtChartKit::addGroupBarPlot(KitHandle chart, KitHandle set, double barWidth,
                                      const std::vector<std::uint32_t>&, const std::vector<int>&,
                                      const std::vector<int>& colourIndexes) {
  Plot p{set, "bar", colourIndexes, {}};
  p.barWidth = barWidth;
  return addPlot(chart, p);
}

KitHandle QtChartKit::addBoxPlot(KitHandle chart, KitHandle set, std::uint32_t, std::uint32_t, double whisker) {
  Plot p{set, "box", {lineColour_}, {}};
  p.whisker = whisker;
  return addPlot(chart, p);
}

KitHandle QtChartKit::addIntervalPlot(KitHandle chart, KitHandle set, int colourIndex) {
  return addPlot(chart, Plot{set, "interval", {colourIndex}, {}});
}

KitHandle QtChartKit::addLegend(KitHandle chart, double x, double y, const std::vector<std::string>& texts,
                                KitHandle) {
  const KitHandle h = object(chart);
  if (Chart* c = chartOf(h)) {
    c->legend = h;
    // The legend reaches from the given corner to the chart's right edge; its height is worked out
    // in layoutPage.
    c->legendAt = KitRect{x, y, 1.0, 1.0};
    c->model.hasLegend = true;
    c->model.legend = texts;
    // Without own colours the legend takes its texts from the plots' series, which render names in
    // the order of this list.
    c->legendColours.clear();
  }
  return h;
}

KitHandle QtChartKit::addCustomLegend(KitHandle chart, const KitRect& where, const std::vector<std::string>& texts,
                                      const std::vector<std::uint32_t>& rgb) {
  const KitHandle h = object(chart);
  if (Chart* c = chartOf(h)) {
    c->legend = h;
    c->legendAt = where;
    c->model.hasLegend = true;
    c->model.legend = texts;
    // These colours switch both layoutPage and render to the custom form: the height follows the
    // number of texts, and each text gets an entry of its own.
    c->legendColours.assign(rgb.begin(), rgb.end());
  }
  return h;
}

void QtChartKit::setObjectColour(KitHandle object, int colourIndex, int entry) {
  Chart* c = chartOf(object);
  if (c == nullptr) return;
  const auto p = c->plots.find(object);
  if (p == c->plots.end() || entry < 0) return;
  // Growing the list fills the gap with colour index 0. With colours {4}, setting entry 2 to 7
  // gives {4, 0, 7}, so member 1 no longer falls back to the first colour.
  if (static_cast<std::size_t>(entry) >= p->second.colours.size()) p->second.colours.resize(static_cast<std::size_t>(entry) + 1);
  p->second.colours[static_cast<std::size_t>(entry)] = colourIndex;
}

void QtChartKit::deleteObject(KitHandle object) {
  // The chart is looked up before the handle is erased, because the lookup goes through that same
  // entry.
  Chart* c = chartOf(object);
  objectChart_.erase(object);
  if (c == nullptr) return;
  c->plots.erase(object);
  if (object == c->xAxis) {
    c->xAxis = 0;
    c->model.xAxis.present = false;
  } else if (object == c->yAxis) {
    c->yAxis = 0;
    c->model.yAxis.present = false;
  } else if (object == c->xTitle) {
    c->xTitle = 0;
    c->model.hasXTitle = false;
  } else if (object == c->yTitle) {
    c->yTitle = 0;
    c->model.hasYTitle = false;
  } else if (object == c->title) {
    c->title = 0;
    c->model.hasTitle = false;
  } else if (object == c->legend) {
    c->legend = 0;
    c->model.hasLegend = false;
    c->model.legend.clear();
  } else if (object == c->xLabels) {
    c->xLabels = 0;
    c->xStrings.clear();
  }
}

// A part cannot be drawn alone, since render rebuilds the whole chart.
void QtChartKit::redrawObject(KitHandle object) {
  if (auto o = objectChart_.find(object); o != objectChart_.end()) render(o->second);
}

QWidget* QtChartKit::pageWindow(KitHandle page) const {
  const auto it = pages_.find(page);
  return it != pages_.end() ? it->second.window.data() : nullptr;
}

// Describes the page as text, read from the Qt objects of the last render rather than from the
// model. It therefore reports what is on the screen, including texts that were cut or fall outside
// the legend.
std::string QtChartKit::describePage(KitHandle page) const {
  std::ostringstream out;
  const auto p = pages_.find(page);
  if (p == pages_.end()) return "";
  int index = 0;
  for (KitHandle handle : p->second.charts) {
    const auto c = charts_.find(handle);
    if (c == charts_.end() || !c->second.view || c->second.view->chart() == nullptr) continue;
    const QChart* chart = c->second.view->chart();
    out << "chart " << index++ << "\n";
    if (const QLegend* legend = chart->legend(); legend != nullptr && legend->isVisible() && !legend->markers().isEmpty()) {
      // the legend's texts drawn wholly inside it and inside the chart's window
      const QRectF box = legend->sceneBoundingRect();
      const QRectF window = QRectF(c->second.view->rect());
      const QList<QGraphicsItem*> children = legend->childItems();
      std::vector<const QGraphicsItem*> pending(children.begin(), children.end());
      int shown = 0;
      // Walks the legend's tree of items with a stack, because the texts are nested inside the
      // marker items rather than being direct children.
      while (!pending.empty()) {
        const QGraphicsItem* item = pending.back();
        pending.pop_back();
        for (const QGraphicsItem* child : item->childItems()) pending.push_back(child);
        if (dynamic_cast<const QGraphicsTextItem*>(item) == nullptr || !item->isVisible()) continue;
        const QRectF r = item->sceneBoundingRect();
        // The legend's box is in scene coordinates and the window in view coordinates, so the
        // text's rectangle is mapped for the second test. "shown 7 of 8" thus means that one entry
        // is not wholly visible.
        if (box.contains(r) && window.contains(c->second.view->mapFromScene(r).boundingRect())) ++shown;
      }
      const QList<QLegendMarker*> markers = legend->markers();
      out << "legend shown " << shown << " of "
          << std::count_if(markers.begin(), markers.end(), [](const QLegendMarker* m) { return m->isVisible(); }) << "\n";
    }
    for (const QAbstractAxis* a : chart->axes()) {
      out << "axis " << (a->orientation() == Qt::Horizontal ? "x" : "y") << " " << a->titleText().toStdString() << ":";
      const auto* v = qobject_cast<const QValueAxis*>(a);
      if (v != nullptr && v->tickType() == QValueAxis::TicksDynamic && v->tickInterval() > 0.0) {
        const double step = v->tickInterval();
        // The first tick is the first step from the anchor that is not below the minimum. With
        // minimum 3, anchor 5 and step 5 this is ceil(-0.4) = 0 steps, so 5. The small tolerance
        // keeps a tick that rounding puts just beside the bound.
        const double first = v->tickAnchor() + std::ceil((v->min() - v->tickAnchor()) / step - 1e-9) * step;
        for (double t = first; t <= v->max() + step * 1e-9; t += step) {
          out << " " << QString::asprintf(v->labelFormat().toLatin1().constData(), t).toStdString();
        }
      }
      out << "\n";
    }
    // texts the chart had to cut short to fit them (the chart ends them with "...")
    if (const QGraphicsScene* scene = c->second.view->scene(); scene != nullptr) {
      for (const QGraphicsItem* item : scene->items(Qt::AscendingOrder)) {
        if (!item->isVisible()) continue;
        QString t;
        if (const auto* rich = dynamic_cast<const QGraphicsTextItem*>(item)) t = rich->toPlainText();
        else if (const auto* plain = dynamic_cast<const QGraphicsSimpleTextItem*>(item)) t = plain->text();
        if (t.endsWith(QStringLiteral("...")) || t.endsWith(QChar(0x2026))) out << "cut " << t.toStdString() << "\n";
      }
    }
    for (const QAbstractSeries* s : chart->series()) {
      const char* type = s->type() == QAbstractSeries::SeriesTypeSpline    ? "spline"
                         : s->type() == QAbstractSeries::SeriesTypeLine    ? "line"
                         : s->type() == QAbstractSeries::SeriesTypeScatter ? "scatter"
                                                                           : "other";
      const auto* xy = qobject_cast<const QXYSeries*>(s);
      // A named series without points is how render puts an entry of a custom legend into the
      // chart, so it is listed as legend text and not as data.
      if (xy != nullptr && xy->count() == 0 && !s->name().isEmpty()) {
        out << "legend " << xy->color().name().toStdString() << " " << s->name().toStdString() << "\n";
        continue;
      }
      // Bars are area series, not point series, so they appear as "other" with a dash for the
      // colour and a count of 0.
      out << "series " << type << " " << (xy != nullptr ? xy->color().name().toStdString() : std::string("-")) << " "
          << (xy != nullptr ? xy->count() : 0) << "\n";
    }
  }
  return out.str();
}

namespace {

// An axis title of a small chart that is longer than its axis: on two lines, broken at the blank
// nearest its middle, and in smaller type (down to 5 points) where a line is still too long, so
// that it is shown whole rather than cut short.  `font` is the title's font, made smaller here.
QString smallChartTitle(const QString& title, QFont& font, bool small, double room) {
  // A large chart's title, or one that already fits its room, is returned with its font unchanged.
  if (!small || QFontMetricsF(font).horizontalAdvance(title) <= room) return title;
  // Distance is counted from half the length. "Mean score of group" has 19 characters, so the
  // middle is 9 and the blank at 10 beats those at 4 and 13, giving "Mean score" and "of group".
  // On a tie the earlier blank stays, and without a blank the title remains one line.
  qsizetype best = -1;
  for (qsizetype i = 0; i < title.size(); ++i)
    if (title[i] == QLatin1Char(' ') && (best < 0 || std::abs(i - title.size() / 2) < std::abs(best - title.size() / 2)))
      best = i;
  const QStringList lines = best < 0 ? QStringList{title} : QStringList{title.left(best), title.mid(best + 1)};
  const auto widest = [&lines](const QFont& f) {
    double w = 0.0;
    for (const QString& l : lines) w = std::max(w, QFontMetricsF(f).horizontalAdvance(l));
    return w;
  };
  while (widest(font) > room && font.pointSizeF() > 5.0) font.setPointSizeF(std::max(5.0, font.pointSizeF() - 0.5));
  if (lines.size() == 1) return title;
  // The line break turns the title into markup, so the halves are escaped to keep characters such
  // as an ampersand readable as text.
  return lines[0].toHtmlEscaped() + QStringLiteral("<br>") + lines[1].toHtmlEscaped();
}

}  // namespace

// Builds the complete chart anew from the model, the plots and the data sets, and replaces the one
// in the view. Nothing of the earlier QChart is reused, so a change made directly on it would be
// lost here.
void QtChartKit::render(KitHandle handle) {
  const auto found = charts_.find(handle);
  if (found == charts_.end() || !found->second.view) return;
  Chart& c = found->second;
  // With redraw off the old picture stays; setPageRedraw renders the page's charts when it is
  // turned on.
  if (const auto p = pages_.find(c.page); p != pages_.end() && !p->second.redraw) return;
  const PageChart& m = c.model;
  auto* chart = new QChart();
  chart->setBackgroundRoundness(0);
  chart->legend()->hide();
  if (m.hasTitle) chart->setTitle(text(m.title));
  // A small chart (eight to a page) takes smaller texts and margins, and no more tick labels than
  // its axes hold side by side, so that its labels and titles are shown whole, not cut to "..."
  QSizeF size(640, 480);
  // The size comes from the page area and the chart's fractions rather than from the view, which
  // layoutPage places only at the end of this function. Without a window 640 by 480 is assumed.
  if (const auto p = pages_.find(c.page); p != pages_.end() && p->second.window)
    size = QSizeF((m.where.x2 - m.where.x1) * p->second.window->centralWidget()->width(),
                  (m.where.y2 - m.where.y1) * p->second.window->centralWidget()->height());
  // The limits are strict: a quarter of a 640 by 480 page is 320 by 240 and still counts as large.
  const bool small = size.width() < 320 || size.height() < 240;
  QFont labels = chart->font(), titles = chart->titleFont();
  if (small) {
    // Qt reports no positive point size for a font that is set in pixels; 9 stands in then, which
    // the cap brings down to 7.
    labels.setPointSizeF(std::min(labels.pointSizeF() > 0 ? labels.pointSizeF() : 9.0, 7.0));
    titles.setPointSizeF(std::min(titles.pointSizeF() > 0 ? titles.pointSizeF() : 9.0, 7.5));
    chart->setTitleFont(titles);
    chart->setMargins(QMargins(2, 2, 2, 2));
  }
  QAbstractAxis* ax = nullptr;
  QAbstractAxis* ay = nullptr;
  const auto valueAxis = [&](const PageAxis& a, double min, double max, bool hasTitle, const std::string& title,
                             bool across) {
    auto* v = new QValueAxis();
    v->setRange(min, max);
    double spacing = a.spacing;
    if (spacing > 0.0 && small) {
      // the labels of a small chart's axis stand apart: the spacing doubles until they do, as
      // long as two ticks stay on the axis (one tick label alone reads no scale)
      const QFontMetricsF fm(labels);
      // Estimates the widest label from the bound furthest from zero, with a minus sign if the
      // axis goes below zero. From -5 to 100 with one decimal this is "-100.0".
      const QString widest = QString::number(std::max(std::fabs(min), std::fabs(max)) * (min < 0 ? -1 : 1), 'f', a.decimals);
      const double room = across ? 0.6 * size.width() : 0.5 * size.height();
      // Along the horizontal axis a label needs its width plus a character, along the vertical one
      // 1.6 text heights.
      const double each = across ? fm.horizontalAdvance(widest) + fm.averageCharWidth() : 1.6 * fm.height();
      // Counts the multiples of the step within the range. From 0 to 100 a step of 10 gives 11;
      // with room for 6 labels the loop doubles it to 20, which gives 6, and stops.
      const auto ticks = [min, max](double step) {
        return std::floor(max / step + 1e-9) - std::ceil(min / step - 1e-9) + 1.0;
      };
      while (ticks(spacing) > std::max(2.0, room / each) && ticks(2.0 * spacing) >= 2.0) spacing *= 2.0;
    }
    if (spacing > 0.0) {
      // Dynamic ticks start from an anchor and follow the interval; otherwise Qt divides the range
      // evenly from its minimum. A spacing of 0 or less leaves that default in place.
      v->setTickType(QValueAxis::TicksDynamic);
      // From a minimum of -7 with spacing 5 this is ceil(-1.4) * 5 = -5. The tolerance keeps a
      // minimum that is itself a multiple from being rounded up to the next one.
      v->setTickAnchor(std::ceil(min / spacing - 1e-9) * spacing);  // ticks on multiples of the spacing
      v->setTickInterval(spacing);
    }
    // The number of minor ticks belongs to the requested spacing, so they are dropped when that
    // spacing was doubled.
    v->setMinorTickCount(spacing == a.spacing ? a.minorTicks : 0);
    // The number of decimals is put into a printf format: 2 gives "%.2f".
    v->setLabelFormat(QStringLiteral("%.%1f").arg(a.decimals));
    QFont titleFont = titles;
    if (hasTitle)
      v->setTitleText(smallChartTitle(text(title), titleFont, small, across ? 0.8 * size.width() : 0.45 * size.height()));
    if (small) {
      v->setLabelsFont(labels);
      v->setTitleFont(titleFont);
    }
    return v;
  };
  if (m.xAxis.present) {
    if (!c.xStrings.empty()) {
      auto* cat = new QCategoryAxis();
      cat->setRange(m.xmin, m.xmax);
      cat->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
      // Entry 0 of the list is not shown, and entry k stands at the value k - 1. With {"", "A",
      // "B"} the text A is at 0 and B at 1.
      for (std::size_t k = 1; k < c.xStrings.size(); ++k) cat->append(text(c.xStrings[k]), static_cast<double>(k - 1));
      if (m.hasXTitle) cat->setTitleText(text(m.xTitle));
      if (small) {
        cat->setLabelsFont(labels);
        cat->setTitleFont(titles);
      }
      ax = cat;
    } else {
      ax = valueAxis(m.xAxis, m.xmin, m.xmax, m.hasXTitle, m.xTitle, true);
    }
    chart->addAxis(ax, Qt::AlignBottom);
  }
  if (m.yAxis.present) {
    ay = valueAxis(m.yAxis, m.ymin, m.ymax, m.hasYTitle, m.yTitle, false);
    chart->addAxis(ay, Qt::AlignLeft);
  }
  for (QAbstractAxis* axis : {ax, ay}) {
    if (axis != nullptr) axis->setGridLineVisible(!c.gridOff);
  }
  // Puts a series into the chart and ties it to the axes that exist. The order matters: Qt
  // attaches an axis to a series only when both are already in the chart, and the legend markers
  // to hide exist only after the series has been added.
  const auto attach = [&](QAbstractSeries* s, bool named) {
    chart->addSeries(s);
    if (ax != nullptr) s->attachAxis(ax);
    if (ay != nullptr) s->attachAxis(ay);
    if (!named) {
      for (QLegendMarker* marker : chart->legend()->markers(s)) marker->setVisible(false);
    }
  };
  // The spline series is a line series in Qt, so both kinds can be filled, styled and returned in
  // the same way.
  const auto line = [&](const std::vector<QPointF>& points, const QColor& colour, Qt::PenStyle style, bool spline) {
    QLineSeries* s = spline ? new QSplineSeries() : new QLineSeries();
    for (const QPointF& p : points) s->append(p);
    QPen pen(colour);
    pen.setStyle(style);
    pen.setWidth(1);
    s->setPen(pen);
    return s;
  };
  // Counts on over all group line plots of the chart: if the first has three lines, the second
  // starts with the fourth legend text.
  std::size_t legendEntry = 0;
  for (const auto& entry : c.plots) {
    const auto& plot = entry.second;
    const auto s = sets_.find(plot.set);
    if (s == sets_.end()) continue;
    const Set& set = s->second;
    const std::size_t per = static_cast<std::size_t>(set.perPosition);
    // Reads member j of position p. With three members per position, p = 2 and j = 1 is value 7. A
    // list that is too short reads as 0 at its end instead of failing.
    const auto value = [&](std::size_t p, std::size_t j) {
      const std::size_t k = p * per + j;
      return k < set.values.size() ? set.values[k] : 0.0;
    };
    // A member without a colour of its own takes the plot's first one, or colour index 0 when the
    // plot has none.
    const auto colourOf = [&](std::size_t j) {
      return kitColour(j < plot.colours.size() ? plot.colours[j] : (plot.colours.empty() ? 0 : plot.colours[0]));
    };
    if (plot.type == "line" || plot.type == "spline" || plot.type == "marker" || plot.type == "groupline") {
      // Each member becomes a line of its own through all positions, so three members give three
      // series.
      for (std::size_t j = 0; j < per; ++j) {
        std::vector<QPointF> points;
        for (std::size_t p = 0; p < set.x.size(); ++p) points.emplace_back(set.x[p], value(p, j));
        const Qt::PenStyle style = j < plot.lineStyles.size() ? penStyle(plot.lineStyles[j]) : Qt::SolidLine;
        QLineSeries* series = line(points, colourOf(j), style, plot.type == "spline");
        if (plot.type == "marker") series->setPointsVisible(true);
        // Group lines alone take names from the legend here. Lines beyond the number of texts,
        // like the other line types, remain without a visible entry.
        const bool named = plot.type == "groupline" && legendEntry < m.legend.size() && m.hasLegend;
        if (named) series->setName(text(m.legend[legendEntry++]));
        attach(series, named);
      }
    } else if (plot.type == "scatter") {
      auto* series = new QScatterSeries();
      // The stored size is doubled for Qt: 4 makes a marker 8 wide.
      series->setMarkerSize(2.0 * plot.markerSize);
      series->setColor(colourOf(0));
      for (std::size_t p = 0; p < set.x.size(); ++p) {
        for (std::size_t j = 0; j < per; ++j) series->append(set.x[p], value(p, j));
      }
      attach(series, false);
    } else if (plot.type == "bar") {
      const double w = plot.barWidth;
      for (std::size_t p = 0; p < set.x.size(); ++p) {
        for (std::size_t j = 0; j < per; ++j) {
          // The group starts 0.4 left of its position. With x = 3 and a width of 0.2, bar 0 covers
          // 2.6 to 2.8 and bar 1 covers 2.8 to 3.0.
          const double left = set.x[p] - 0.4 + static_cast<double>(j) * w;
          // A bar is an area under a flat two-point line; without a lower line the area extends to
          // the horizontal axis.
          auto* upper = new QLineSeries();
          upper->append(left, value(p, j));
          upper->append(left + w, value(p, j));
          auto* area = new QAreaSeries(upper);
          area->setColor(colourOf(j));
          // Each bar is its own series, so naming the first position's bars alone keeps a text
          // from being repeated for every position.
          const bool named = p == 0 && m.hasLegend && j < m.legend.size();
          if (named) area->setName(text(m.legend[j]));
          attach(area, named);
        }
      }
    } else if (plot.type == "box" || plot.type == "interval") {
      for (std::size_t p = 0; p < set.x.size(); ++p) {
        std::vector<double> v;
        for (std::size_t j = 0; j < per; ++j) v.push_back(value(p, j));
        // The quantiles need ascending values. For an interval the sort also means that its values
        // may come in whatever order.
        std::sort(v.begin(), v.end());
        const double x = set.x[p];
        const QColor colour = colourOf(0);
        if (plot.type == "interval") {
          attach(line({{x, v.front()}, {x, v.back()}}, colour, Qt::SolidLine, false), false);
          auto* mark = new QScatterSeries();
          mark->setColor(colour);
          mark->setMarkerSize(8);
          // With three values the index is 1, so the marker stands on the middle one and the line
          // runs from the lowest to the highest.
          mark->append(x, v[v.size() / 2]);
          attach(mark, false);
          continue;
        }
        // For {1, 2, 3, 4, 20} the quartiles are 2 and 4 and the median is 3. A whisker factor of
        // 1.5 reaches 3 beyond the box, to -1 and 7, so 20 is an outlier and the whiskers end at 1
        // and 4.
        const double q1 = quantile(v, 0.25), median = quantile(v, 0.5), q3 = quantile(v, 0.75);
        const double reach = plot.whisker * (q3 - q1);
        // The whiskers start at the edges of the box, so a side with no value beyond the box and
        // within reach gets a whisker of length 0.
        double low = q1, high = q3;
        auto* outliers = new QScatterSeries();
        outliers->setColor(colour);
        outliers->setMarkerSize(6);
        for (double y : v) {
          if (y < q1 - reach || y > q3 + reach) {
            outliers->append(x, y);
          } else {
            low = std::min(low, y);
            high = std::max(high, y);
          }
        }
        const double h = 0.3;
        // Five points, the last equal to the first, close the outline of the box, which is 0.6
        // wide around the position.
        attach(line({{x - h, q1}, {x + h, q1}, {x + h, q3}, {x - h, q3}, {x - h, q1}}, colour, Qt::SolidLine, false),
               false);
        attach(line({{x - h, median}, {x + h, median}}, colour, Qt::SolidLine, false), false);
        attach(line({{x, q3}, {x, high}}, colour, Qt::SolidLine, false), false);
        attach(line({{x, q1}, {x, low}}, colour, Qt::SolidLine, false), false);
        attach(outliers, false);
      }
    }
  }
  if (m.hasLegend && c.legend != 0) {
    if (!c.legendColours.empty()) {
      // A legend of its own texts and colours.
      for (std::size_t i = 0; i < m.legend.size(); ++i) {
        // An entry is an empty series that lends the legend its name and colour. It is added
        // without attach, since it has no points to place on the axes and its marker must stay
        // visible.
        auto* entry = new QLineSeries();
        entry->setName(text(m.legend[i]));
        entry->setColor(rgbColour(i < c.legendColours.size() ? c.legendColours[i] : 0));
        chart->addSeries(entry);
      }
    }
    // Detached from the chart's layout, the legend keeps the rectangle that layoutPage sets for
    // it; the chart leaves room through its right margin.
    chart->legend()->detachFromChart();
    chart->legend()->setBackgroundVisible(true);
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->legend()->show();
  }
  // The view gives up the ownership of its earlier chart when it gets a new one, so that chart is
  // deleted here, after the swap, when the view no longer uses it.
  QChart* old = c.view->chart();
  c.view->setChart(chart);
  delete old;
  // Must follow the swap, because the margins and the legend's rectangle are set on the chart that
  // is then in the view.
  layoutPage(c.page);
  // Comes last, since whether a title is cut depends on the final size and margins.
  if (small) keepTitlesWhole(*chart);
}

void QtChartKit::keepTitlesWhole(QChart& chart) {
  // the chart's own layout decides the room of the axis titles: a title it cut short takes a
  // smaller type (half a point at a time, down to 5 points) until it is whole
  const auto cut = [&chart] {
    // A chart that is not in a scene has no drawn texts to examine and counts as uncut.
    if (chart.scene() == nullptr) return false;
    // The test looks at each visible text item of the scene, so a shortened tick label also makes
    // the axis titles shrink.
    for (const QGraphicsItem* item : chart.scene()->items()) {
      const auto* t = dynamic_cast<const QGraphicsTextItem*>(item);
      const QString shown = t != nullptr && t->isVisible() ? t->toPlainText() : QString();
      if (shown.endsWith(QStringLiteral("...")) || shown.endsWith(QChar(0x2026))) return true;
    }
    return false;
  };
  // The number of rounds bounds the work. From 7.5 points the floor of 5 is reached after five
  // steps, so eight rounds are enough for the sizes render sets.
  for (int round = 0; round < 8; ++round) {
    // A new font only marks the layout as outdated. Activating it recomputes the texts now, so
    // that the test sees the result of the last step.
    if (chart.layout() != nullptr) chart.layout()->activate();
    if (!cut()) return;
    bool smaller = false;
    for (QAbstractAxis* axis : chart.axes()) {
      QFont f = axis->titleFont();
      if (axis->titleText().isEmpty() || f.pointSizeF() <= 5.0) continue;
      f.setPointSizeF(std::max(5.0, f.pointSizeF() - 0.5));
      axis->setTitleFont(f);
      smaller = true;
    }
    // With the titles missing or already at 5 points nothing more can change, and a text that is
    // still cut stays so.
    if (!smaller) return;
  }
}

}  // namespace trv::wtrv
