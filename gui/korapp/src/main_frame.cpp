/*
 * Builds the main window and what surrounds it: bars, menus made from tables, views in an MDI
 * area, the font dialog, the drag tracker and the About box. Command items and buttons send their
 * number to the commands_ callback, and CommandState supplies their enabled and checked state. The
 * shared state is active_, changed by the area's activation signal or by ActivateView: the old
 * view is told first, then the menu is brought up to date, then the new view is told. Which bars
 * show depends on the kind of view and on stored switches, which outlast the hiding of a bar.
 */
#include "korapp/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QFontMetrics>
#include <QScrollBar>
#include <QHeaderView>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "korapp/version.h"
#include "korutils/drag_drop.h"

namespace korapp {

// ---- bars ----

namespace {

// Status-bar text and tip of each bar button, "status\ntip".
const struct {
  int id;
  const char* text;
} kButtonTexts[] = {
    {57600, "Create a new document\nNew"},
    {57601, "Open an existing document\nOpen"},
    {9045, "Import data into a GALVIR data file\nImport Data"},
    {57603, "Save the active document\nSave"},
    {57635, "Cut the selection and put it on the Clipboard\nCut"},
    {57634, "Copy the selection and put it on the Clipboard\nCopy"},
    {57637, "Insert Clipboard contents\nPaste"},
    {9043, "Run KORVEL on the active command file\nRun KORVEL"},
    {9042, "Run GALVIR on the active command file\nRun GALVIR"},
    {9080, "Run DesignFit on the active command file\nRun DesignFit"},
    {57607, "Print the active document\nPrint"},
    {57664, "Display program information, version number and copyright\nAbout"},
    {57666, "List Help topics\nHelp Topics"},
    {9012, "Select objects\nSelect"},
    {9013, "Draw a one-way path\nOne-way Path"},
    {9014, "Draw a multi-segment path\nMulti-segment Path"},
    {9015, "Draw an error covariance or factor correlation\nCovariance"},
    {9016, "Place a text\nText"},
    {9017, "Zoom in or out\nZoom"},
    {9000, "Bold\nBold"},
    {9001, "Italic\nItalic"},
    {9002, "Underline\nUnderline"},
    {9003, "Strike out\nStrike Out"},
    {9004, "Choose the font\nFont"},
    {9005, "Align left\nLeft"},
    {9006, "Centre\nCentre"},
    {9007, "Align right\nRight"},
    {9008, "Justify\nJustify"},
    {9009, "Single line spacing\nSingle Spacing"},
    {9010, "One and a half line spacing\n1.5 Spacing"},
    {9011, "Double line spacing\nDouble Spacing"},
    {9022, "Show the first page of variables\nFirst Page"},
    {9023, "Show the previous page of variables\nPrevious Page"},
    {9024, "Show the next page of variables\nNext Page"},
    {9025, "Show the last page of variables\nLast Page"},
    {9026, "Insert variables\nInsert Variable"},
    {9027, "Insert cases\nInsert Cases"},
    {9028, "Delete variables\nDelete Variable"},
    {9029, "Delete cases\nDelete Case"},
    {9031, "Draw univariate charts\nUnivariate"},
    {9032, "Draw bivariate charts\nBivariate"},
    {9033, "Draw a scatter-plot matrix\nMultivariate"},
};

// An unknown id comes back as its digits. That text has no newline, so makeBar gets the same
// number for both the status text and the tip.
QString buttonText(int id) {
  for (const auto& t : kButtonTexts)
    if (t.id == id) return QString(t.text);
  return QString::number(id);
}

// A 16-unit drawing of a command that has no pixmap among the style's standard ones,
// painted at twice that size so that it stays sharp when scaled.
QIcon DrawnIcon(int id) {
  QPixmap pm(32, 32);
  // A new pixmap has undefined contents, so it must be cleared before anything is drawn.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  const QPen ink(QColor(40, 40, 40), 1);
  p.setPen(ink);
  // Leaves the white brush set, so a shape drawn after a page must choose its own brush.
  auto page = [&p](QRectF r) {
    p.setBrush(Qt::white);
    p.drawRect(r);
  };
  switch (id) {
    case 57635:  // Cut: scissors
      p.setPen(QPen(QColor(40, 40, 40), 1.2));
      p.drawLine(QPointF(5.5, 10), QPointF(11, 1.5));
      p.drawLine(QPointF(10.5, 10), QPointF(5, 1.5));
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(170, 20, 20), 1.5));
      p.drawEllipse(QPointF(4.5, 12.5), 2.3, 2.3);
      p.drawEllipse(QPointF(11.5, 12.5), 2.3, 2.3);
      break;
    case 57634:  // Copy: two pages
      page({1.5, 1.5, 8, 10});
      page({6.5, 4.5, 8, 10});
      break;
    case 57637:  // Paste: a page on a clipboard
      p.setBrush(QColor(190, 140, 70));
      p.drawRect(QRectF(1.5, 2.5, 10, 12));
      p.setBrush(QColor(200, 200, 200));
      p.drawRect(QRectF(4.5, 1.5, 4, 2.5));
      page({6.5, 5.5, 8, 9});
      break;
    case 57607:  // Print: a printer with its paper
      page({4.5, 1.5, 7, 5});
      p.setBrush(QColor(160, 160, 170));
      p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1, 1);
      page({4.5, 10.5, 7, 4});
      break;
    case 9000:  // Bold, Italic, Underline, Strike Out, Font: the letter so set
    case 9001:
    case 9002:
    case 9003:
    case 9004: {
      QFont f = p.font();
      f.setPixelSize(13);
      f.setBold(id == 9000);
      f.setItalic(id == 9001);
      f.setUnderline(id == 9002);
      f.setStrikeOut(id == 9003);
      p.setFont(f);
      // The id indexes the letters: 9000 gives B and 9004 gives A, which no style above applies
      // to. The five ids must stay consecutive.
      p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString(QChar("BIUSA"[id - 9000])));
      break;
    }
    case 9005:  // Left, Centre, Right, Justify: lines so aligned
    case 9006:
    case 9007:
    case 9008:
      for (int k = 0; k < 5; ++k) {
        const double w = id == 9008 || k % 2 == 0 ? 12 : 8;
        // Lines alternate between 12 and 8 units, except that justified ones are all 12. A short
        // line starts at 2 when left-aligned, at 8 - 4 = 4 when centred and at 14 - 8 = 6 when
        // right-aligned.
        const double x = id == 9005 || id == 9008 ? 2 : id == 9006 ? 8 - w / 2 : 14 - w;
        p.drawLine(QPointF(x, 2.5 + 2.75 * k), QPointF(x + w, 2.5 + 2.75 * k));
      }
      break;
    case 9009:  // Single, 1.5 and Double Spacing: lines so far apart
    case 9010:
    case 9011: {
      // The gaps are 2.5, 3.75 and 5 units, which gives five, four and three lines within the
      // picture.
      const double gap = 2.5 + 1.25 * (id - 9009);
      for (double y = 2.5; y < 14.5; y += gap) p.drawLine(QPointF(2, y), QPointF(14, y));
      break;
    }
    case 9012: {  // Select: the arrow pointer
      p.setBrush(Qt::white);
      const QPointF arrow[] = {{4, 1.5}, {4, 13}, {6.7, 10.3}, {8.8, 14.5}, {10.5, 13.7}, {8.4, 9.5}, {12, 9.5}};
      p.drawPolygon(arrow, 7);
      break;
    }
    case 9013:  // One-way path: a line with its head
    case 9014: {  // Multi-segment path: a bent line with its head
      p.setBrush(QColor(40, 40, 40));
      if (id == 9013) {
        p.drawLine(QPointF(2, 14), QPointF(12, 4));
      } else {
        const QPointF bent[] = {{2, 14}, {2, 6}, {12, 4}};
        p.drawPolyline(bent, 3);
      }
      // Both shafts end at (12, 4), inside this triangle, so one head serves both drawings.
      const QPointF head[] = {{14, 2}, {9, 4}, {12, 7}};
      p.drawPolygon(head, 3);
      break;
    }
    case 9015: {  // Error covariance or factor correlation: a curve with two heads
      p.setBrush(Qt::NoBrush);
      QPainterPath curve(QPointF(3, 13));
      curve.cubicTo(QPointF(-1, 5), QPointF(7, 1), QPointF(13, 3));
      p.drawPath(curve);
      p.setBrush(QColor(40, 40, 40));
      const QPointF ends[2][3] = {{{3, 14.5}, {1, 10.5}, {5, 11}}, {{14.5, 3.5}, {10.5, 1}, {11, 5}}};
      for (const auto& e : ends) p.drawPolygon(e, 3);
      break;
    }
    case 9016: {  // Text: a letter
      QFont f = p.font();
      f.setPixelSize(13);
      p.setFont(f);
      p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "T");
      break;
    }
    case 9017:  // Zoom: a magnifying glass
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
      p.setPen(QPen(QColor(40, 40, 40), 2));
      p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
      break;
    default:
      return {};
  }
  return QIcon(pm);
}

// The icon of a standard command: the style's standard pixmap, else a drawn one; null for the
// program's own commands, which show their names.
QIcon CommandIcon(int id, const QStyle* style) {
  struct Standard {
    int id;
    QStyle::StandardPixmap pixmap;
  };
  static constexpr Standard kStandard[] = {
      {57600, QStyle::SP_FileIcon},           {57601, QStyle::SP_DialogOpenButton},
      {57603, QStyle::SP_DialogSaveButton},   {57643, QStyle::SP_ArrowBack},
      {57644, QStyle::SP_ArrowForward},       {9043, QStyle::SP_MediaPlay},
      {9042, QStyle::SP_MediaSeekForward},    {57664, QStyle::SP_MessageBoxInformation},
      {57666, QStyle::SP_DialogHelpButton},   {9022, QStyle::SP_MediaSkipBackward},
      {9023, QStyle::SP_ArrowLeft},           {9024, QStyle::SP_ArrowRight},
      {9025, QStyle::SP_MediaSkipForward},
  };
  for (const Standard& s : kStandard) {
    if (s.id != id) continue;
    const QIcon icon = (style ? style : QApplication::style())->standardIcon(s.pixmap);
    // When the style has no such pixmap, the search ends in DrawnIcon, which knows none of this
    // table's ids; the command then shows its name.
    if (!icon.isNull()) return icon;
  }
  return DrawnIcon(id);  // Cut, Copy, Paste, Print and the formatting commands; null for others
}

}  // namespace

// Attaches a bar that was constructed without a parent, then fills it; the result is that of the
// filling.
bool CDialogBarEx::Create(QWidget* parent, int id) {
  setParent(parent);
  setObjectName(QString::number(id));
  return OnInitDialogBar();
}

// Builds the boxes and their connections but leaves them empty; the entries come with
// OnInitDialogBar, through Create.
CTypesBar::CTypesBar() : groups_(new QComboBox), models_(new QComboBox), estimates_(new QComboBox) {
  setWindowTitle("Types");
  const struct {
    QComboBox* box;
    int id;
    const char* label;
  } boxes[] = {{groups_, IDC_TYPE_GROUPS, "Groups:"}, {models_, IDC_TYPE_MODELS, "Models:"},
               {estimates_, IDC_TYPE_ESTIMATES, "Estimates:"}};
  for (const auto& b : boxes) {
    addWidget(new QLabel(b.label));
    b.box->setObjectName(QString::number(b.id));
    addWidget(b.box);
    // Copied because b refers to an array that is gone once the constructor returns, while the
    // handler below lives as long as the bar.
    QComboBox* box = b.box;
    int id = b.id;
    connect(box, &QComboBox::currentIndexChanged, this, [this, box, id](int index) {
      // The index is stored before onSelect runs, so the receiver already finds the new choice in
      // the bar's fields.
      if (id == IDC_TYPE_GROUPS) groupIndex = index;
      else if (id == IDC_TYPE_MODELS) modelIndex = index;
      else estimateIndex = index;
      if (onSelect) onSelect(id, box);
    });
  }
}

bool CTypesBar::OnInitDialogBar() {
  // Clearing and filling the boxes changes their current index. Unblocked, that would reach
  // onSelect as if the user had chosen something.
  QSignalBlocker g(groups_), m(models_), e(estimates_);
  groups_->clear();
  models_->clear();
  models_->addItems({"Basic Model", "X-Model", "Y-Model", "Structural Model", "Correlated Errors", "Mean Model"});
  estimates_->clear();
  estimates_->addItems({"Estimates", "Standardized Solution", "Conceptual Diagram", "T-values",
                        "Modification Indices", "Expected Changes"});
  models_->setCurrentIndex(0);
  estimates_->setCurrentIndex(0);
  // Set by hand because the blocked signals did not update these fields. groupIndex starts at 0
  // although the group box is still empty.
  estimateIndex = groupIndex = modelIndex = 0;
  return true;
}

CVarBar::CVarBar() : client_(new QWidget) {
  setObjectName(QString::number(IDD_VARBAR));
  setWindowTitle("Variables");
  setWidget(client_);
  client_->resize(81 * 2, 318 * 2);  // 81 x 318 dialog units
  const struct {
    int id;
    const char* title;
    const char* head;
  } grids[] = {{IDC_VAR_OBSERVED, "Observed", "Y"}, {IDC_VAR_LATENT, "Latent", "Eta"}};
  for (int i = 0; i < 2; ++i) {
    korutils::CDataVarTbl& t = grids_[i];
    t.Create(client_, client_->rect(), grids[i].id);
    korutils::CDataTableWnd* g = t.grid();
    // The inner message fetches a value and the outer one hands it back changed, so the bits not
    // named here keep their state.
    g->SendMessage(1027, 0, (g->SendMessage(1026, 0, 0) | 0x200000) & ~0x0F00L);
    g->SendMessage(1176, 0, g->SendMessage(1175, 0, 0) | 0x800000 | 0x20000);
    g->SendMessage(1032, 2, 0);
    t.ColumnSelector().Select();
    // Replaces a two-bit field: the mask clears 0x300 and the result sets 0x100. The next line
    // does the same with 0xC and 0x4. Both masks also drop everything above the low 16 bits.
    g->SendMessage(1034, 0, (g->SendMessage(1033, 0, 0) & 0xFCFF) | 0x100);
    g->SendMessage(1034, 0, (g->SendMessage(1033, 0, 0) & 0xFFF3) | 0x4);
    g->SendMessage(1176, 0, g->SendMessage(1175, 0, 0) | 0x1 | 0x8 | 0x20);
    g->SendMessage(1036, 0, 135);
    g->SendMessage(1036, korutils::kHeaderColumn, 148);
    g->SendMessage(1038, 0, 11);
    g->SendMessage(1040, 0, 36);
    g->SendMessage(1040, korutils::kHeaderColumn, 16);
    QString title = grids[i].title, head = grids[i].head;
    // The text travels as the address of a QString, so title and head must be variables that live
    // through the calls.
    g->SendMessage(1044, korutils::kHeaderColumn, reinterpret_cast<qintptr>(&title));
    g->SendMessage(1044, 0, reinterpret_cast<qintptr>(&head));
    g->SendMessage(1119, 2, 0);
  }
  // Both grids were created over the whole client area and lie on top of each other until this
  // splits it between them.
  layoutGrids(client_->width(), client_->height());
}

// Replaces the first column's heading in both grids. The column widths stay as they are until
// FitToNames is called.
void CVarBar::SetHeadings(const QString& observed, const QString& latent) {
  const QString* heads[2] = {&observed, &latent};
  for (int i = 0; i < 2; ++i) {
    korutils::CDataTableWnd* g = grids_[i].grid();
    if (!g) continue;
    QString head = *heads[i];
    g->SendMessage(1044, 0, reinterpret_cast<qintptr>(&head));
  }
}

void CVarBar::FitToNames() {
  for (korutils::CDataVarTbl& t : grids_) {
    korutils::CDataTableWnd* g = t.grid();
    if (!g) continue;
    const QFontMetrics fm(g->font());
    // The heading counts as a name too, so a column of short names is still wide enough for its
    // title.
    int names = fm.horizontalAdvance(g->model()->headerData(0, Qt::Horizontal).toString());
    for (int r = 0; r < g->model()->rowCount(); ++r)
      names = std::max(names, fm.horizontalAdvance(g->model()->index(r, 0).data().toString()));
    // Two average characters are added as margin, and 36 pixels is the least width: names 50 wide
    // with characters of 7 give 64, while an empty table with a narrow heading stays at 36.
    g->setColumnWidth(0, std::max(36, names + 2 * fm.averageCharWidth()));
  }
  const int width = neededWidth();
  client_->setMinimumWidth(width);
  // The dock is widened when it is too narrow but not narrowed, so a larger width set by the user
  // stays.
  if (auto* frame = qobject_cast<QMainWindow*>(parentWidget()))
    if (this->width() < width + 4) frame->resizeDocks({this}, {width + 4}, Qt::Horizontal);
  // The client may still have its old width at this point, so the needed width serves as the lower
  // limit.
  layoutGrids(std::max(client_->width(), width), client_->height());
}

int CVarBar::neededWidth() const {
  int width = 0;
  for (const korutils::CDataVarTbl& t : grids_) {
    const korutils::CDataTableWnd* g = t.grid();
    if (!g) continue;
    int w = g->verticalHeader()->isHidden() ? 0 : g->verticalHeader()->width();
    for (int c = 0; c < g->model()->columnCount(); ++c) w += g->columnWidth(c);
    // Room for the scroll bar is counted whether or not it shows, so that its appearance later
    // does not cover the names.
    w += 2 * g->frameWidth() + g->verticalScrollBar()->sizeHint().width() + 2;
    width = std::max(width, w);
  }
  return width;
}

void CVarBar::layoutGrids(int width, int height) {
  // With a height of 636 each grid is 632 / 2 - 2 = 314 high; the first starts at 1 and the second
  // at 318.
  const int h = (height - 4) / 2 - 2;
  if (grids_[0].grid()) grids_[0].grid()->setGeometry(1, 1, width, h);
  if (grids_[1].grid()) grids_[1].grid()->setGeometry(1, (height - 4) / 2 + 2, width, h);
}

void CVarBar::resizeEvent(QResizeEvent* e) {
  // The base class must lay out the dock first, since the client size read below comes from that
  // layout.
  QDockWidget::resizeEvent(e);
  if (!isMinimized()) layoutGrids(client_->width(), client_->height());
}

// The program's picture for its windows: a "K" on the title colour.
static QIcon ProgramIcon() {
  QPixmap pm(32, 32);
  pm.fill(QColor(0, 0, 128));
  QPainter p(&pm);
  QFont f("Arial");
  // Pixels rather than points, so that the letter fits the 32-pixel picture at any screen
  // resolution.
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, "K");
  return QIcon(pm);
}

// ---- frame ----

CMainFrame::CMainFrame() : pane0_(new QLabel), mdi_(new QMdiArea) {
  setWindowTitle("KORVEL Windows Application");
  setWindowIcon(ProgramIcon());  // the frame, its views and the dialogs it owns
  setCentralWidget(mdi_);
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    // none active while another window (a dialog, a box) has the focus: the area's current
    // window stays the active view, with its menus
    if (!w && mdi_->currentSubWindow() && mdi_->currentSubWindow()->isVisible()) w = mdi_->currentSubWindow();
    // A window that holds something other than a view gives null and is treated as no active view.
    CView* next = w ? dynamic_cast<CView*>(w->widget()) : nullptr;
    if (next == active_) {
      if (!w) activeChanged();  // the last window closed
      return;
    }
    if (active_) active_->OnActivateView(false);
    // Must be set before activeChanged, which picks the menu from active_.
    active_ = next;
    activeChanged();  // the menu first: the view fills its parts of it
    if (next) next->OnActivateView(true);
  });
  setDockOptions(dockOptions() | QMainWindow::AllowNestedDocks);
  statusBar()->setObjectName(QString::number(IDW_STATUS_BAR));
  statusBar()->addWidget(pane0_, 1);
  // The order is relied on by eventFilter, which addresses these panes as 0, 1 and 2.
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
    auto* pane = new QLabel(indicator);
    pane->setObjectName(indicator);
    pane->setEnabled(false);  // shown grey until the key is known to be on
    statusBar()->addPermanentWidget(pane);
    indicators_.push_back(pane);
  }
  // Needs the three panes to exist, since the filter indexes them without checking.
  qApp->installEventFilter(this);  // the lock keys' states come with every key
  pane0_->setText("Ready");

  toolBar_ = makeBar("Standard", IDR_MAINFRAME,
                     {57600, 57601, 9045, 57603, 0, 57635, 57634, 57637, 0, 9043, 9042, 9080, 0, 57607, 57664, 57666});
  toolBar_->setAllowedAreas(Qt::TopToolBarArea);
  addToolBar(Qt::TopToolBarArea, toolBar_);

  varBar_ = new CVarBar;
  varBar_->setParent(this);
  addDockWidget(Qt::LeftDockWidgetArea, varBar_);
  varBar_->hide();

  typeBar_ = new CTypesBar;
  typeBar_->Create(this, IDD_TYPEBAR);
  typeBar_->setAllowedAreas(Qt::TopToolBarArea);
  addToolBar(Qt::TopToolBarArea, typeBar_);
  // A choice in a box is sent on as a command under the box's own id; the receiver reads the
  // chosen index from the bar.
  typeBar_->onSelect = [this](int id, QComboBox*) {
    if (commands_) commands_(id);
  };
  typeBar_->hide();

  paletteBar_ = makeBar("Palette", IDR_PALETTE, {9012, 9013, 9014, 9015, 9016, 9017});
  addToolBar(Qt::RightToolBarArea, paletteBar_);
  paletteBar_->setOrientation(Qt::Vertical);
  paletteBar_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);  // floating, placed when shown
  paletteBar_->hide();

  addToolBarBreak(Qt::TopToolBarArea);  // the view's own bar below the standard one
  editBar_ = makeBar("Format", IDR_EDITBAR, {9000, 9001, 9002, 9003, 9004, 0, 9005, 9006, 9007, 9008, 0, 9009, 9010, 9011});
  addToolBar(Qt::TopToolBarArea, editBar_);
  editBar_->hide();

  dataBar_ = makeBar("Data", IDR_DATABAR, {9022, 9023, 9024, 9025, 0, 9026, 9027, 9028, 9029, 0, 9031, 9032, 9033});
  addToolBar(Qt::TopToolBarArea, dataBar_);
  dataBar_->hide();
  // The bars of the views come and go with the active window; their rows keep their height,
  // so that the windows below never move: the standard bar is as high as the type bar beside
  // it, and an empty bar holds the second row while neither the editor's nor the data bar shows.
  toolBar_->setMinimumHeight(std::max(toolBar_->sizeHint().height(), typeBar_->sizeHint().height()));
  auto* rowKeeper = new QToolBar(this);
  rowKeeper->setObjectName("rowKeeper");
  rowKeeper->setMovable(false);
  // The main window's context menu lists the toggle action of each bar, and this filler is not for
  // the user to switch.
  rowKeeper->toggleViewAction()->setVisible(false);
  rowKeeper->setMinimumHeight(std::max(editBar_->sizeHint().height(), dataBar_->sizeHint().height()));
  addToolBar(Qt::TopToolBarArea, rowKeeper);
  ShowMenu(kMenuFrame);
}

// ---- menus ----

void CMainFrame::activeChanged() {
  CView* view = active_;
  // a view that is closing no longer counts
  if (view && !mdi_->subWindowList().isEmpty()) {
    bool open = false;
    for (QMdiSubWindow* w : mdi_->subWindowList())
      if (w->widget() == view && w->isVisible()) open = true;
    // While the frame itself is hidden no window in it counts as visible, so the test would drop a
    // view that is still open. Only the menu falls back here; active_ keeps its value.
    if (!open && isVisible()) view = nullptr;
  }
  RetitleViews();
  const int id = view ? view->MenuResource() : kMenuFrame;
  // Moving between two views with the same menu resource leaves the menu alone, along with
  // anything a view has filled into it.
  if (id != menuShown_) ShowMenu(id);
}

// Rebuilds the whole menu bar from the table for id. Entries come in order: a popup opens, and the
// items after it belong to it until the next popup.
void CMainFrame::ShowMenu(int id) {
  QMenuBar* bar = menuBar();
  bar->clear();
  // It points into the menu being replaced. It is set again if the new table has a groups entry;
  // otherwise GroupsMenu makes one when asked.
  groups_ = nullptr;
  menuShown_ = id;
  QMenu* popup = nullptr;
  QMenu* sub = nullptr;
  auto addItem = [this](QMenu* menu, int command, const QString& text) {
    // "&Save\tCtrl+S" splits into the label "&Save" and the key "Ctrl+S"; without a tab the key is
    // empty and no shortcut is set.
    const QString label = text.section('\t', 0, 0), key = text.section('\t', 1);
    QAction* a = menu->addAction(label);
    a->setObjectName(QString::number(command));
    // The data is what UpdateMenu, UpdateBars and FindMenuCommand go by; an item without it is
    // passed over by all three.
    a->setData(command);
    a->setIcon(CommandIcon(command, style()));
    if (!key.isEmpty()) a->setShortcut(QKeySequence(key));
    connect(a, &QAction::triggered, this, [this, command] {
      // Tested when the item is chosen, not when it is built, so the callback may be set after the
      // menu exists.
      if (commands_) commands_(command);
    });
  };
  for (const MenuEntry& e : MenuTable(id)) {
    // An item marked for a submenu falls back to the popup when none is open. Before the first
    // popup the target is null and the item is dropped.
    QMenu* target = e.sub && sub ? sub : popup;
    const QString text = e.text ? QString::fromUtf8(e.text) : QString();
    switch (e.kind) {
      case kPopup:
        popup = bar->addMenu(text);
        // Without this reset, a marked item under the new popup would land in the previous popup's
        // submenu.
        sub = nullptr;
        connect(popup, &QMenu::aboutToShow, this, [this, popup] { UpdateMenu(popup); });
        break;
      case kSubmenu:
        if (!popup) break;
        sub = popup->addMenu(text);
        connect(sub, &QMenu::aboutToShow, this, [this, s = sub] { UpdateMenu(s); });
        break;
      case kGroupsMenu:
        if (!popup) break;
        groups_ = popup->addMenu(text);
        // Stays grey until RebuildGroupsMenu fills it and decides whether it may be used.
        groups_->setEnabled(false);
        break;
      case kSeparator:
        if (target) target->addSeparator();
        break;
      case kItem:
        if (target) addItem(target, e.id, text);
        break;
      case kRecentFiles:
      case kWindowList:
        if (target) {
          // filled when the menu opens
          QAction* mark = target->addSeparator();
          // The hidden separator only marks a position; UpdateMenu finds it by this name and
          // inserts the current entries behind it.
          mark->setObjectName(e.kind == kRecentFiles ? "recent" : "windows");
          mark->setVisible(false);
        }
        break;
    }
  }
}

void CMainFrame::UpdateBars() {
  // a menu item's key works while its command does, also when the menu has not been opened
  for (QAction* a : menuBar()->findChildren<QAction*>())
    if (!a->menu() && !a->shortcut().isEmpty() && a->data().isValid()) a->setEnabled(CommandState(a->data().toInt()).enabled);
  // The type bar is left out because it holds boxes rather than command buttons. Hidden bars are
  // skipped, so their buttons are brought up to date by the first call after they show.
  for (QToolBar* bar : {toolBar_, paletteBar_, editBar_, dataBar_}) {
    if (!bar || bar->isHidden()) continue;
    for (QAction* a : bar->actions()) {
      bool number = false;
      const int id = a->objectName().toInt(&number);
      // Command buttons are named by their number, so a name that is not a number, such as a
      // separator's empty one, is passed over.
      if (!number) continue;
      const CCmdUI ui = CommandState(id);
      a->setEnabled(ui.enabled);
      // Checkable is switched on with the first checked state and not off again; from then on the
      // next line can also clear the mark.
      if (ui.checked) a->setCheckable(true);
      if (a->isCheckable()) a->setChecked(ui.checked);
    }
  }
}

// A close request is turned into the Exit command while commands_ is set. Exit must set
// exitConfirmed_ before it closes the frame, or the request is ignored again and sent back to it.
void CMainFrame::closeEvent(QCloseEvent* e) {
  if (!commands_ || exitConfirmed_) {  // Exit has asked about the documents already
    QMainWindow::closeEvent(e);
    return;
  }
  e->ignore();  // the program ends through Exit, when the user lets it
  commands_(57665);
}

// Searches the menu bar including its submenus. Items that open a submenu do not count, and a
// command the menu does not have gives null, which callers must expect.
QAction* CMainFrame::FindMenuCommand(int id) const {
  for (QAction* a : menuBar()->findChildren<QAction*>())
    if (a->data().isValid() && a->data().toInt() == id && !a->menu()) return a;
  return nullptr;
}

// Asks in a fixed order: the application, the active view, then the frame. A command claimed by
// the application gets the default state, and one that nobody claims is disabled, except for the
// toolbar switch.
CCmdUI CMainFrame::CommandState(int id) const {
  CCmdUI ui;
  if (appCommands_ && appCommands_(id)) return ui;
  if (active_ && active_->OnUpdateCmd(id, ui)) return ui;
  ui.enabled = id == ID_VIEW_TOOLBAR;  // the frame's own switch
  ui.checked = id == ID_VIEW_TOOLBAR && OnUpdateToolBarMenu();
  return ui;
}

void CMainFrame::UpdateMenu(QMenu* menu) {
  // A copy, because items are inserted and removed while the loop runs.
  const QList<QAction*> actions = menu->actions();
  for (QAction* a : actions) {
    if (a->objectName() == "recent" || a->objectName() == "windows") {
      // the items after the mark up to the next separator are rebuilt
      const bool recent = a->objectName() == "recent";
      // Looked up in the live menu, since a list rebuilt earlier in this loop may have moved the
      // mark.
      const int at = static_cast<int>(menu->actions().indexOf(a));
      QList<QAction*> old;
      for (int i = at + 1; i < menu->actions().size() && menu->actions()[i]->property("dynamic").toBool(); ++i)
        old << menu->actions()[i];
      for (QAction* o : old) {
        menu->removeAction(o);
        // Deletion must wait: the copied list still holds these pointers, and the dynamic test
        // further down reads them.
        o->deleteLater();
      }
      // The first fixed item behind the list, or null at the menu's end, where insertAction then
      // appends.
      QAction* before = at + 1 < menu->actions().size() ? menu->actions()[at + 1] : nullptr;
      QList<QAction*> added;
      if (recent) {
        const std::vector<QString> files = recentFiles_ ? recentFiles_() : std::vector<QString>();
        for (size_t i = 0; i < files.size(); ++i) {
          // The third file gets command 57618 and the label "&3" followed by its name, so the
          // number carries the file's place in the list.
          const int command = 57616 + static_cast<int>(i);
          auto* item = new QAction(QString("&%1 %2").arg(i + 1).arg(files[i]), menu);
          item->setData(command);
          item->setObjectName(QString::number(command));
          connect(item, &QAction::triggered, this, [this, command] {
            if (commands_) commands_(command);
          });
          added << item;
        }
      } else {
        int i = 0;
        for (QMdiSubWindow* w : mdi_->subWindowList()) {
          // Closing a view's window hides it without deleting it, so closed windows are still in
          // the area's list. They get no entry and use up no number.
          if (!w->isVisible()) continue;
          auto* item = new QAction(QString("&%1 %2").arg(++i).arg(w->windowTitle()), menu);
          item->setCheckable(true);
          item->setChecked(w == mdi_->activeSubWindow());
          connect(item, &QAction::triggered, this, [this, w] { mdi_->setActiveSubWindow(w); });
          added << item;
        }
      }
      for (QAction* n : added) {
        n->setProperty("dynamic", true);
        menu->insertAction(before, n);
      }
      continue;
    }
    // Rebuilt entries are skipped because the lists above set their state; old ones may still be
    // in the copy although they have left the menu.
    if (a->isSeparator() || a->property("dynamic").toBool()) continue;
    if (QMenu* m = a->menu()) {
      if (m != groups_) UpdateMenu(m);  // the diagram rebuilds its groups itself
      continue;
    }
    if (!a->data().isValid()) continue;
    const CCmdUI ui = CommandState(a->data().toInt());
    a->setEnabled(ui.enabled);
    if (ui.checked) a->setCheckable(true);
    if (a->isCheckable()) a->setChecked(ui.checked);
    // A view may supply its own wording, for instance one that depends on its state; an empty text
    // keeps the present label.
    if (!ui.text.isEmpty()) a->setText(ui.text);
  }
}

// The area is destroyed by the base class, after this class's members are gone; a late activation
// signal would then run the handler on dead members.
CMainFrame::~CMainFrame() {
  // the closing windows report no activation to a frame that is going
  disconnect(mdi_, nullptr, this, nullptr);
  active_ = nullptr;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* e) {
  // Looks at widgets only, because a key is delivered to the window object as well and Scroll Lock
  // would be switched twice. Events are passed on, not consumed.
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      // the X key state: Lock is Caps Lock, Mod2 Num Lock
      const quint32 state = k->nativeModifiers();
      indicators_[0]->setEnabled(state & 0x02);
      indicators_[1]->setEnabled(state & 0x10);
    }
    // Scroll Lock is tracked by counting presses, starting from off. Auto-repeat is ignored so
    // that a held key switches once.
    if (k->key() == Qt::Key_ScrollLock && e->type() == QEvent::KeyPress && !k->isAutoRepeat())
      indicators_[2]->setEnabled(!indicators_[2]->isEnabled());
  }
  return QMainWindow::eventFilter(watched, e);
}

// Makes a bar from command numbers, with 0 standing for a separator. The frame owns the bar, but
// the caller has to dock it.
QToolBar* CMainFrame::makeBar(const QString& title, int id, std::initializer_list<int> buttons) {
  auto* bar = new QToolBar(title, this);
  bar->setObjectName(QString::number(id));
  for (int b : buttons) {
    if (b == 0) {
      bar->addSeparator();
      continue;
    }
    const QString text = buttonText(b);
    // For "Create a new document\nNew" the action is called "New", and the part before the newline
    // goes to the status bar.
    QAction* a = bar->addAction(text.section('\n', -1));
    a->setObjectName(QString::number(b));
    a->setStatusTip(text.section('\n', 0, 0));  // before the newline: the status bar
    a->setToolTip(text.section('\n', -1));      // after it: the tip
    a->setIcon(CommandIcon(b, style()));      // shown alone where there is one, the text as its tip
    connect(a, &QAction::triggered, this, [this, b] {
      if (commands_) commands_(b);
    });
  }
  return bar;
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
  // Pane 0 is the one text pane; text for another number is dropped, and paneText returns an empty
  // string for it.
  if (pane == 0) pane0_->setText(text);
}

QString CMainFrame::paneText(int pane) const { return pane == 0 ? pane0_->text() : QString(); }

namespace {

// The size of a view's window: two thirds of the window area, readable where the area allows
// it, never larger than the area.
QSize ViewSize(QSize area) {
  // An area of 1200 x 900 gives 800 x 600. In one of 500 x 300 the least size of 640 x 420 is cut
  // back to the area, and the last limits of 160 x 120 hold even when the area is still empty.
  const int w = std::max(640, area.width() * 2 / 3), h = std::max(420, area.height() * 2 / 3);
  return {std::max(160, std::min(w, area.width())), std::max(120, std::min(h, area.height()))};
}

// The place of the k-th window of a cascade: one title bar further down and right each,
// back to the top left corner before a window would reach past the area.
QPoint CascadePlace(int k, QSize area, QSize size, int step) {
  // In an area of 1200 x 900, windows of 800 x 600 with a step of 30 fit min(13, 10) + 1 = 11
  // places, so k = 11 starts at the corner again. A window larger than the area leaves one place.
  const int fit = std::max(1, std::min((area.width() - size.width()) / step, (area.height() - size.height()) / step) + 1);
  const int at = k % fit;
  return {at * step, at * step};
}

int TitleStep(const QWidget* w) {
  // The lower limit also keeps the step from being 0, which CascadePlace divides by.
  return std::max(16, w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w));
}

}  // namespace

void CMainFrame::AddView(CView* view, const QString& title) {
  QMdiSubWindow* w = mdi_->addSubWindow(view);
  // Closing then hides the window and keeps the view, which is what lets ActivateView bring it
  // back.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  view->setWindowTitle(title);
  const QSize area = mdi_->viewport()->size();
  const QSize size = ViewSize(area);
  w->resize(size);
  int shown = 0;
  // Only visible windows count, so the places of closed ones are used again.
  for (QMdiSubWindow* other : mdi_->subWindowList())
    if (other != w && other->isVisible()) ++shown;
  w->move(CascadePlace(shown, area, size, TitleStep(w)));  // inside the area, below the others
  w->show();
  ActivateView(view);
}

void CMainFrame::CascadeViews() {
  const QSize area = mdi_->viewport()->size();
  const QSize size = ViewSize(area);
  int k = 0;
  // Remembered because raising each window in turn disturbs which one is in front.
  QMdiSubWindow* active = mdi_->activeSubWindow();
  for (QMdiSubWindow* w : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    // A minimized window is left where it is and takes no place, since k advances only when a
    // window is moved.
    if (!w->isVisible() || w->isMinimized()) continue;
    // A maximized window must return to normal first, or the size and place below would not show.
    if (w->isMaximized()) w->showNormal();
    w->resize(size);
    w->move(CascadePlace(k++, area, size, TitleStep(w)));
    w->raise();
  }
  if (active && active->isVisible()) mdi_->setActiveSubWindow(active);
}

// Gives a view its document's file name once there is one. Titles other than "Untitled" are kept,
// except for views of reread, whose path may have changed.
void CMainFrame::RetitleViews(const CDocument* reread) {
  for (QMdiSubWindow* w : mdi_->subWindowList()) {
    auto* view = dynamic_cast<CView*>(w->widget());
    if (!view || !view->GetDocument()) continue;
    if (view->windowTitle() != "Untitled" && view->GetDocument() != reread) continue;
    const QString path = view->GetDocument()->GetPathName();
    if (!path.isEmpty()) view->setWindowTitle(QFileInfo(path).fileName());
  }
}

CView* CMainFrame::GetActiveView() const { return active_; }

// Does nothing for a view that has no window in the area, so a view must go through AddView first.
void CMainFrame::ActivateView(CView* view) {
  for (QMdiSubWindow* w : mdi_->subWindowList())
    if (w->widget() == view) {
      // a closed window of an open document comes back with its contents (closing hid both)
      view->show();
      w->show();
      w->raise();
      mdi_->setActiveSubWindow(w);
      // a hidden frame has no active window: activate by hand
      if (active_ != view) {
        // Normally the activation signal has done this already and active_ equals view. The order
        // matches that handler, so a view sees the same sequence either way.
        if (active_) active_->OnActivateView(false);
        active_ = view;
        activeChanged();
        view->OnActivateView(true);
      }
    }
}

// Unlike CommandState, asks only the active view. A command it does not claim, or any command when
// no view is active, is enabled unless autoMenuEnable_ is set.
CCmdUI CMainFrame::UpdateCommand(int id) const {
  CCmdUI ui;
  if (!active_ || !active_->OnUpdateCmd(id, ui)) ui.enabled = !autoMenuEnable_;
  return ui;
}

QStatusBar* CMainFrame::GetStatusBar() const { return statusBar(); }

void CMainFrame::showBar(QWidget* bar, bool show) {
  if (bar == nullptr) return;
  // Placed only on the way from hidden to shown, so a repeated request does not move a palette
  // already in view.
  if (bar == paletteBar_ && show && !bar->isVisible()) PlacePalette();
  bar->setVisible(show);
}

// The floating palette stands beside the frame, where it covers no window; on a screen without
// room on either side, inside the frame's right edge.
void CMainFrame::PlacePalette() {
  const QSize size = paletteBar_->sizeHint();
  const QRect frame = frameGeometry();
  const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
  const int top = frame.top() + 50;
  QPoint at(frame.right() + 1, top);
  // A place counts only if the whole palette fits on the screen. With a frame from 100 to 1099 and
  // a palette 40 wide, it tries x = 1100, then 59, and settles for 1059. An unknown screen is an
  // empty rectangle, which leads to the last place.
  if (!screen.contains(QRect(at, size))) at = QPoint(frame.left() - size.width() - 1, top);
  if (!screen.contains(QRect(at, size))) at = QPoint(frame.right() - size.width(), top);
  paletteBar_->resize(size);
  paletteBar_->move(at);
}

void CMainFrame::OnViewToolBar() { showBar(toolBar_, !shown(toolBar_)); }

void CMainFrame::OnViewTypeBar() {
  showBar(typeBar_, !shown(typeBar_));
  // The switch records the user's wish, which ToggleBarVisible reads when a view of this kind
  // returns after others have hidden the bar.
  setSw(kSwitchTypeBar, sw(kSwitchTypeBar) ? 0 : 1);
}

void CMainFrame::OnViewVarBar() {
  showBar(varBar_, !shown(varBar_));
  setSw(kSwitchVarBar, sw(kSwitchVarBar) ? 0 : 1);
}

// Applies the stored switch instead of reversing the bar; OnUpdatePaletteBarMenu writes that
// switch from what is on screen.
void CMainFrame::OnViewPaletteBar() { showBar(paletteBar_, sw(kSwitchPalette) != 0); }

bool CMainFrame::OnUpdatePaletteBarMenu() {
  setSw(kSwitchPalette, shown(paletteBar_) ? 1 : 0);
  return shown(paletteBar_);
}

void CMainFrame::OnViewEditBar() {
  showBar(editBar_, !shown(editBar_));
  setSw(kSwitchEditBar, sw(kSwitchEditBar) ? 0 : 1);
}

void CMainFrame::OnViewDataBar() {
  showBar(dataBar_, !shown(dataBar_));
  // Read after showBar, so the switch takes the bar's new state rather than being flipped by
  // itself.
  setSw(kSwitchDataBar, shown(dataBar_) ? 1 : 0);
}

QMenu* CMainFrame::GroupsMenu() {
  if (groups_ == nullptr) {  // a menu bar without the View menu's Groups item
    QMenu* view = menuBar()->addMenu("&View");
    groups_ = view->addMenu("&Groups");
  }
  return groups_;
}

// Replaces the whole list. An index outside the list, such as -1, leaves every group unchecked.
void CMainFrame::RebuildGroupsMenu(const std::vector<std::string>& items, int checked, bool enabled) {
  QMenu* menu = GroupsMenu();
  menu->clear();
  for (size_t i = 0; i < items.size(); ++i) {
    // Commands follow the list order: the first group is 32773 and the third 32775.
    const int id = 32773 + static_cast<int>(i);
    QAction* a = menu->addAction(QString::fromLatin1(items[i].c_str()));
    a->setData(id);
    a->setCheckable(true);
    a->setChecked(static_cast<int>(i) == checked);
    connect(a, &QAction::triggered, this, [this, id] {
      if (commands_) commands_(id);
    });
  }
  menu->setEnabled(enabled);
}

// Showing one kind also hides the bars of the others, so the result does not depend on whether the
// previous view's hide call came first. Hiding touches only that kind's own bars, and neither
// direction changes the switches.
void CMainFrame::ToggleBarVisible(unsigned kind, int show) {
  switch (kind) {
    case kPathView:
      if (show) {
        showBar(editBar_, false);
        showBar(dataBar_, false);
        showBar(typeBar_, sw(kSwitchTypeBar) != 0);
        showBar(varBar_, sw(kSwitchVarBar) != 0);
        // Comes with the path view whatever kSwitchPalette says, unlike the two bars above.
        showBar(paletteBar_, true);
      } else {
        showBar(typeBar_, false);
        showBar(varBar_, false);
        showBar(paletteBar_, false);
      }
      break;
    case kTextView:
    case kTextView2:
      if (show) {
        showBar(typeBar_, false);
        showBar(varBar_, false);
        showBar(paletteBar_, false);
        showBar(dataBar_, false);
        showBar(editBar_, sw(kSwitchEditBar) != 0);
      } else {
        showBar(editBar_, false);
      }
      break;
    case kDataView:
      if (show) {
        showBar(typeBar_, false);
        showBar(varBar_, false);
        showBar(paletteBar_, false);
        showBar(editBar_, false);
        showBar(dataBar_, sw(kSwitchDataBar) != 0);
      } else {
        showBar(dataBar_, false);
      }
      break;
    default: break;
  }
}

void CMainFrame::SetBarExtraStyle(QToolBar* bar, Qt::ToolBarAreas areas, int dock, Qt::ToolBarArea dockArea) {
  if (!bar) return;
  // Without dock nothing happens at all: the allowed areas stay as they were too.
  if (dock) {
    bar->setAllowedAreas(areas);
    addToolBar(dockArea, bar);
  }
}

// ---- font dialog ----

CFontDlg::CFontDlg(LogFont* font, Colour* colour, unsigned flags, QPaintDevice* printer, QWidget* parent)
    : QFontDialog(parent), font_(font), colour_(colour), flags_(flags | kInitToLogFont | (printer ? kPrinterFonts : 0)) {
  // The caller's LogFont is kept by pointer and written by DoModal, so it must outlive the dialog.
  QFont f(QString::fromStdString(font->faceName));
  // The sign of the height is dropped, and 0 leaves the size to the default font.
  if (font->height != 0) f.setPixelSize(std::abs(font->height));
  // Weights are reduced to two: 600 becomes normal and is later stored as 400. A weight of 0 or
  // less keeps the default.
  if (font->weight > 0) f.setWeight(font->weight >= 700 ? QFont::Bold : QFont::Normal);
  f.setItalic(font->italic != 0);
  f.setUnderline(font->underline != 0);
  f.setStrikeOut(font->strikeOut != 0);
  setCurrentFont(f);
}

// Returns 1 when the dialog was accepted and 2 otherwise, in which case the caller's font stays
// untouched.
int CFontDlg::DoModal() {
  if (services().runModal(*this, 0) != QDialog::Accepted) return 2;
  QFont f = selectedFont().family().isEmpty() ? currentFont() : selectedFont();
  font_->faceName = f.family().left(static_cast<int>(LogFont::kFaceNameMax)).toStdString();
  // A font sized in points has no pixel size and is converted with rounding: 12 points at 96 dots
  // per inch give 16, and 10 points give 13.
  int px = f.pixelSize() > 0 ? f.pixelSize() : static_cast<int>(f.pointSizeF() * logicalDpiY() / 72.0 + 0.5);
  // Negative by the LOGFONT convention, where a negative height means the character height and a
  // positive one the cell height.
  font_->height = -px;
  font_->weight = f.bold() ? 700 : 400;
  font_->italic = f.italic();
  font_->underline = f.underline();
  font_->strikeOut = f.strikeOut();
  (void)colour_;  // the colour stays as it was given: the dialog offers none
  return 1;
}

// ---- drag cursor ----

CDdcWnd::CDdcWnd(QWidget* source, unsigned mode) : QWidget(source, Qt::Tool), mode_(mode) {
  setAttribute(Qt::WA_DeleteOnClose);
  resize(0, 0);
  // Pushes a cursor on the application's stack; End must pop it exactly once, while moves only
  // change the top one.
  QApplication::setOverrideCursor(Qt::ForbiddenCursor);
  // No grab: the press that began the drag keeps the pointer with its window, and the moves
  // and the release are watched wherever they go, so the mouse is never held past the drag.
  qApp->installEventFilter(this);
}

// Covers a source window that is destroyed during the drag: the filter and the cursor are taken
// back in that case too.
CDdcWnd::~CDdcWnd() { End(); }

// May be called several times; the flag lets the cursor be restored once. The object is deleted
// later because End also runs from inside its own event filter.
void CDdcWnd::End() {
  if (ended_) return;
  ended_ = true;
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  candidate_ = nullptr;
  deleteLater();
}

void CDdcWnd::Cancel() { End(); }

bool CDdcWnd::eventFilter(QObject* watched, QEvent* e) {
  if (ended_) return QWidget::eventFilter(watched, e);
  // When another program comes to the front the release may not arrive here, so the drag ends
  // without a drop.
  if (e->type() == QEvent::ApplicationDeactivate) {
    Cancel();
    return false;
  }
  // widgets only: a window's event reaches its widget again
  if (!watched->isWidgetType()) return false;
  switch (e->type()) {
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      OnMouseMove(korutils::keyFlags(m->modifiers()), m->globalPosition().toPoint());
      // Consumed, so the widgets under the pointer do not react to the drag as to an ordinary
      // move.
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton) OnLButtonUp(korutils::keyFlags(m->modifiers()), m->globalPosition().toPoint());
      return false;  // the pressed window still sees its button come up
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      Cancel();  // a press while dragging: the button came up unseen
      return false;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        Cancel();
        return true;
      }
      return false;
    default: return false;
  }
}

void CDdcWnd::OnMouseMove(unsigned flags, QPoint global) {
  if (ended_) return;
  QWidget* under = QApplication::widgetAt(global);
  // In mode 0 the parent of the widget under the pointer is the one asked; a widget without a
  // parent counts as no target.
  if (under && mode_ == 0) under = under->parentWidget();
  if (!under) {
    QApplication::changeOverrideCursor(Qt::ForbiddenCursor);
    dropCursor_ = false;
    candidate_ = nullptr;
    return;
  }
  // Each target is asked once on entry, and its answer holds while the pointer stays over it.
  if (under == candidate_) return;
  dropCursor_ = korutils::sendDragMessage(under, korutils::kMsgMayDrop, flags, global) != 0;
  QApplication::changeOverrideCursor(dropCursor_ ? Qt::DragCopyCursor : Qt::ForbiddenCursor);
  candidate_ = under;
}

void CDdcWnd::OnLButtonUp(unsigned flags, QPoint global) {
  if (ended_) return;
  OnMouseMove(flags, global);  // the window under the release point, however few moves came before
  // Guarded because the question or whatever runs in between may destroy the target; the pointer
  // then turns null and no drop is sent.
  QPointer<QWidget> target = candidate_;
  End();  // the drag is over before the drop runs, whatever the drop opens
  // Asked again, since the stored answer belongs to the point where the pointer entered the
  // target, not to the release point.
  if (target && korutils::sendDragMessage(target, korutils::kMsgMayDrop, flags, global) != 0) {
    // Mode 1 sends the drop in the target's own coordinates, other modes in screen coordinates;
    // the question before it uses screen coordinates in both cases.
    QPoint at = mode_ == 1 ? target->mapFromGlobal(global) : global;
    korutils::sendDragMessage(target, korutils::kMsgDrop, flags, at);
  }
}

// ---- About and splash ----

CSplashButton::CSplashButton(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
  setObjectName(QString::number(ID));
  setEnabled(false);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the background is never erased
  // Two pixels of black border on each side and four of shadow: a picture 240 wide gives 248, of
  // which 244 are the black box.
  setFixedSize(picture_.size() + QSize(8, 8));
}

void CSplashButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  p.fillRect(0, 0, w - 4, h - 4, Qt::black);
  p.fillRect(w - 4, 4, 4, h - 4, Qt::darkGray);  // shadow on the right
  p.fillRect(4, h - 4, w - 4, 4, Qt::darkGray);  // and along the bottom
  p.drawPixmap(2, 2, picture_);
}

namespace {

// The splash picture: the program's name on the dialog grey.
QPixmap splashPicture() {
  QPixmap pm(240, 96);
  pm.fill(QColor(192, 192, 192));
  QPainter p(&pm);
  QFont f("Arial", 28, QFont::Bold);
  p.setFont(f);
  p.setPen(QColor(0, 0, 128));
  p.drawText(pm.rect(), Qt::AlignCenter, "KORVEL");
  return pm;
}

}  // namespace

// The labels first hold templates with %s and %d, which OnInitDialog replaces with the version
// details once the layout is built.
CAboutDlg::CAboutDlg(bool splash, QWidget* parent) : QDialog(parent), version_(new QLabel), year_(new QLabel) {
  setObjectName(QString::number(splash ? IDD_SPLASH : IDD));
  if (!splash) setWindowTitle("About KORVEL");
  version_->setObjectName(QString::number(IDC_VERSION));
  year_->setObjectName(QString::number(IDC_YEAR));
  // The two %s take the version and the build month in that order, and %d takes the build year.
  version_->setText(splash ? QString::fromUtf8("KORVEL \u00ae %s (%s %d)") : QString("KORVEL %s (%s %d)"));
  year_->setText(QString::fromUtf8("Copyright \u00a9 %d"));
  auto* layout = new QVBoxLayout(this);
  if (splash) {
    layout->addWidget(new CSplashButton(splashPicture()), 0, Qt::AlignHCenter);
    layout->addWidget(year_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(new QLabel("Structural equation models with latent variables,\n"
                                 "multi-level and hierarchical models,\n"
                                 "survey regression,\n"
                                 "data preparation and descriptive statistics.\n"
                                 "\n"
                                 "Starting, please wait ..."));
    layout->addWidget(version_);
  } else {
    layout->addWidget(version_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(year_);
  }
  if (!splash) {
    auto* ok = new QPushButton("OK");
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);  // at the bottom right, as wide as its text
  }
  // Has to come after the templates are set, because it reads them back from the labels.
  OnInitDialog();
}

void CAboutDlg::OnInitDialog() {
  CVersionInfo info;
  info.Read();
  // The label's own text is the template, so this works once; after that no placeholders are left
  // to fill.
  version_->setText(QString::fromStdString(formatTemplate(
      version_->text().toStdString(), {info.versionText(), info.buildMonth()}, {info.buildYear()})));
  year_->setText(QString::fromStdString(formatTemplate(year_->text().toStdString(), {}, {info.buildYear()})));
}

}  // namespace korapp
