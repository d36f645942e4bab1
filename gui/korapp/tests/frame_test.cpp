// Main frame bars per view kind, the show/hide commands, the version record and About
// texts, and the drag-cursor window.
#include <gtest/gtest.h>

#include <QToolBar>
#include <QToolButton>
#include <QMenuBar>


#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "korapp/menus.h"
#include "korapp/version.h"
#include "korutils/drag_drop.h"
#include <QFileDialog>
#include <QSettings>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>
#include <QDialog>
#include <QFontMetrics>
#include "korapp/services.h"
#include "qt_app.h"
#include "test_files.h"

namespace {

using namespace korapp;

// Which of the five special bars are visible: type, variable, palette, data, editor.
std::string bars(const CMainFrame& f) {
  std::string s;
  for (const QWidget* w : {static_cast<const QWidget*>(f.GetTypeBar()), static_cast<const QWidget*>(f.GetVarBar()),
                           static_cast<const QWidget*>(f.GetPaletteBar()), static_cast<const QWidget*>(f.GetDataBar()),
                           static_cast<const QWidget*>(f.GetEditBar())})
    s += CMainFrame::shown(w) ? '1' : '0';
  return s;
}

// The standard commands show the style's icons with their names as tips, the program's
// own ones keep their names; every bar fits a main window 1024 pixels wide.
TEST(MainFrame, StandardCommandsShowIconsAndTheBarsFit) {
  korapp_test::qtApp();
  CMainFrame frame;
  frame.resize(1024, 768);
  const struct {
    int id;
    const char* tip;
  } standard[] = {{57600, "New"},   {57601, "Open"},  {57603, "Save"},       {57635, "Cut"},
                  {57634, "Copy"},  {57637, "Paste"}, {9043, "Run KORVEL"},  {57607, "Print"},
                  {57666, "Help Topics"}};
  QToolBar* bar = frame.GetToolBar();
  for (const auto& c : standard) {
    SCOPED_TRACE(c.id);
    QAction* a = bar->findChild<QAction*>(QString::number(c.id));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->icon().isNull());
    EXPECT_FALSE(a->icon().pixmap(16, 16).isNull());
    EXPECT_EQ(a->toolTip(), c.tip);
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
  }
  EXPECT_TRUE(bar->findChild<QAction*>("9045")->icon().isNull());  // the program's own: its name
  for (QToolBar* b : {frame.GetToolBar(), frame.GetEditBar(), frame.GetDataBar()}) {
    SCOPED_TRACE(b->windowTitle().toStdString());
    EXPECT_LE(b->sizeHint().width(), frame.width());
  }
  // the editor and data bars take a row below the standard one
  EXPECT_TRUE(frame.toolBarBreak(frame.GetEditBar()));
  EXPECT_EQ(frame.toolBarArea(frame.GetEditBar()), Qt::TopToolBarArea);
  EXPECT_EQ(frame.toolBarArea(frame.GetDataBar()), Qt::TopToolBarArea);
  // formatting and paging show icons too
  for (QToolBar* b : {frame.GetEditBar(), frame.GetDataBar()})
    for (QAction* a : b->actions()) {
      const int id = a->objectName().toInt();
      if ((id >= 9000 && id <= 9011) || (id >= 9022 && id <= 9025)) {
        EXPECT_FALSE(a->icon().isNull()) << id;
      }
    }
  // the menus show the same icons, Undo and Redo the style's arrows
  frame.ShowMenu(kMenuKorvelProject);
  for (int id : {57643, 57644, 57635, 57603}) {
    SCOPED_TRACE(id);
    QAction* item = frame.menuBar()->findChild<QAction*>(QString::number(id));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->icon().isNull());
  }
}

TEST(MainFrame, BarsFollowTheViewKind) {
  korapp_test::qtApp();
  CMainFrame frame;
  CProjOption proj;  // all switches on
  frame.setProjOption(&proj);
  EXPECT_EQ(bars(frame), "00000");  // created hidden
  EXPECT_TRUE(CMainFrame::shown(frame.GetToolBar()));
  EXPECT_EQ(frame.GetTypeBarModel()->count(), 6);
  EXPECT_EQ(frame.GetTypeBarEst()->itemText(3), "T-values");
  EXPECT_EQ(frame.GetTypeBarGroup()->count(), 0);
  // buttons in the bar's order, with their tips and status texts
  QStringList ids;
  for (QAction* a : frame.GetEditBar()->actions()) ids << (a->isSeparator() ? "-" : a->objectName());
  EXPECT_EQ(ids.join(' '), "9000 9001 9002 9003 9004 - 9005 9006 9007 9008 - 9009 9010 9011");
  QAction* run = frame.GetToolBar()->findChild<QAction*>("9043");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->toolTip(), "Run KORVEL");
  EXPECT_EQ(run->statusTip(), "Run KORVEL on the active command file");

  struct Step {
    unsigned kind;
    int show;
    unsigned editSwitch;
    const char* want;  // type var palette data edit
  } steps[] = {
      {0, 1, 1, "11100"},  // path diagram: type, variable and palette bars
      {1, 1, 0, "00000"},  // text view, switch 5 = 0: every special bar hidden
      {1, 1, 1, "00001"},  // switch 5 = 1: the editor bar shows
      {3, 1, 1, "00010"},  // spreadsheet
      {0, 1, 1, "11100"},
      {3, 0, 1, "11100"},  // graph view (kind 3, show 0) hides only the spreadsheet bar
      {3, 1, 1, "00010"},
      {3, 0, 1, "00000"},
      {2, 1, 1, "00001"},
      {2, 0, 1, "00000"},
      {7, 1, 1, "00000"},  // other kinds: nothing
  };
  for (const Step& s : steps) {
    proj.toolbar[kSwitchEditBar] = s.editSwitch;
    frame.ToggleBarVisible(s.kind, s.show);
    EXPECT_EQ(bars(frame), s.want) << s.kind << " " << s.show;
  }

  // the commands flip the switches; the path view then follows them
  frame.ToggleBarVisible(0, 1);
  frame.OnViewVarBar();
  EXPECT_FALSE(frame.OnUpdateVarBarMenu());
  EXPECT_EQ(proj.toolbar[kSwitchVarBar], 0u);
  frame.ToggleBarVisible(0, 0);
  frame.ToggleBarVisible(0, 1);
  EXPECT_EQ(bars(frame), "10100");
  frame.OnViewTypeBar();
  EXPECT_EQ(proj.toolbar[kSwitchTypeBar], 0u);
  frame.OnViewDataBar();
  EXPECT_EQ(proj.toolbar[kSwitchDataBar], 1u);
  frame.OnViewDataBar();
  EXPECT_EQ(proj.toolbar[kSwitchDataBar], 0u);
  frame.GetPaletteBar()->hide();
  EXPECT_FALSE(frame.OnUpdatePaletteBarMenu());
  EXPECT_EQ(proj.toolbar[kSwitchPalette], 0u);
  frame.OnViewPaletteBar();  // switch 4 cleared: stays hidden
  EXPECT_FALSE(CMainFrame::shown(frame.GetPaletteBar()));
  frame.OnViewToolBar();
  EXPECT_FALSE(frame.OnUpdateToolBarMenu());

  // the variable bar's grids
  CVarBar* vb = frame.GetVarBar();
  EXPECT_EQ(vb->observed().grid()->objectName(), "9038");
  EXPECT_EQ(vb->latent().grid()->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Eta");
  vb->layoutGrids(100, 204);
  EXPECT_EQ(vb->observed().grid()->geometry(), QRect(1, 1, 100, 98));
  EXPECT_EQ(vb->latent().grid()->geometry(), QRect(1, 102, 100, 98));

  // a selection in the type bar posts its combo box id
  std::vector<int> commands;
  frame.setCommandHandler([&](int id) { commands.push_back(id); });
  frame.GetTypeBarEst()->setCurrentIndex(2);
  EXPECT_EQ(commands, std::vector<int>({9070}));
  EXPECT_EQ(frame.GetTypeBar()->estimateIndex, 2);
}

// The bars that follow the active window never move the windows below them: the area of the
// windows keeps its place whichever of the view bars shows.
TEST(MainFrame, WindowsKeepTheirPlaceAsTheBarsChange) {
  korapp_test::qtApp();
  CMainFrame frame;
  CProjOption proj;
  frame.setProjOption(&proj);
  frame.resize(1024, 768);
  frame.layout()->activate();  // laid out as shown, without a window on the screen
  const QRect area = frame.centralWidget()->geometry();
  const struct {
    unsigned kind;
    int show;
  } steps[] = {{3, 1}, {3, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}, {3, 1}, {1, 1}};
  for (const auto& s : steps) {
    frame.ToggleBarVisible(s.kind, s.show);
    frame.layout()->invalidate();
    frame.layout()->activate();
    EXPECT_EQ(frame.centralWidget()->geometry().top(), area.top()) << s.kind << " " << s.show << " " << bars(frame);
  }
}

// A dialog opens wide enough for its caption in a window manager's bold, larger title font;
// the file chooser opens large, its columns as wide as their headings.
TEST(MainFrame, DialogCaptionsAndFileColumnsWhole) {
  korapp_test::qtApp();
  QDialog dialog;
  dialog.setWindowTitle("Dependent and Independent Variables");
  auto* box = new QVBoxLayout(&dialog);
  box->addWidget(new QLabel("x"));
  korapp::FitTitleBar(dialog);
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.25);
  const int caption = QFontMetrics(font).horizontalAdvance(dialog.windowTitle());
  dialog.show();
  EXPECT_GE(dialog.width(), caption + 160);
  dialog.hide();

  // the chooser keeps its state in Qt's settings: they go to the test's own folder
  korapp_test::ScratchDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.folder()));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.folder()));
  QFileDialog chooser(nullptr, "Open");
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  korapp::FitFileChooser(chooser);
  chooser.show();
  EXPECT_GE(chooser.width(), 600);
  int lists = 0;
  for (QTreeView* list : chooser.findChildren<QTreeView*>()) {
    ++lists;
    const QHeaderView* header = list->header();
    // the names take the room left, the other columns what their texts need
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    for (int c = 1; c < header->count(); ++c) EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::ResizeToContents);
    EXPECT_GE(header->minimumSectionSize(), header->fontMetrics().horizontalAdvance("Date Modified"));
    for (int c = 0; c < header->count(); ++c) {
      if (header->isSectionHidden(c)) continue;
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c))
          << header->model()->headerData(c, Qt::Horizontal).toString().toStdString();
    }
  }
  EXPECT_GT(lists, 0);
  chooser.hide();
}

// The windows carry the program's picture; the key panes are not lit before a key says so.
TEST(MainFrame, ProgramPictureAndKeyPanes) {
  korapp_test::qtApp();
  CMainFrame frame;
  EXPECT_FALSE(frame.windowIcon().isNull());
  QWidget child(&frame);
  EXPECT_EQ(child.windowIcon().cacheKey(), frame.windowIcon().cacheKey());  // the views take it
  ASSERT_EQ(frame.keyIndicators().size(), 3u);
  for (QLabel* pane : frame.keyIndicators()) EXPECT_FALSE(pane->isEnabled()) << pane->text().toStdString();
}

TEST(Version, BuildDateAndAboutText) {
  std::array<std::string, CVersionInfo::kFields> texts;
  texts[CVersionInfo::FileVersion] = "3.7.1.2";
  struct Case {
    const char* date;
    int day;
    const char* month;
    int year;
    const char* about;
  } cases[] = {
      {"5 March, 2005", 5, "March", 2005, "KORVEL 3.07 (March 2005)"},
      {"1 May, 1994", 0, "", 0, "KORVEL 3.07 ( 0)"},   // 1994 is no date
      {"31 Dec, 9999", 31, "Dec", 9999, "KORVEL 3.07 (Dec 9999)"},
      {"32 May, 2001", 0, "", 0, "KORVEL 3.07 ( 0)"},
      {"7 , 2001", 0, "", 0, "KORVEL 3.07 ( 0)"},      // empty month
      {"12 June 2001", 0, "", 0, "KORVEL 3.07 ( 0)"},  // no comma: no year
  };
  for (const Case& c : cases) {
    CVersionInfo info;
    ASSERT_EQ(info.ReadBlock(texts, c.date), 1);
    EXPECT_EQ(info.buildDay(), c.day) << c.date;
    EXPECT_EQ(info.buildMonth(), c.month) << c.date;
    EXPECT_EQ(info.buildYear(), c.year) << c.date;
    EXPECT_EQ(formatTemplate("KORVEL %s (%s %d)", {info.versionText(), info.buildMonth()}, {info.buildYear()}),
              c.about);
  }
  CVersionInfo info;
  EXPECT_EQ(info.fileVersion()[0], -1);
  EXPECT_EQ(info.ReadBlock({}, "5 March, 2005"), 0);  // no version block
  ASSERT_EQ(info.ReadBlock(texts, ""), 1);
  EXPECT_EQ(info.fileVersion(), (std::array<int, 4>{3, 7, 1, 2}));

  // the program's own record: the project's version
  ASSERT_EQ(info.Read(), 1);
  EXPECT_EQ(info.versionText(), "8.72");
  EXPECT_GT(info.buildYear(), 2000);
  korapp_test::qtApp();
  CAboutDlg about;
  EXPECT_EQ(about.objectName(), "411");
  EXPECT_EQ(about.windowTitle(), "About KORVEL");
  about.adjustSize();
  about.layout()->activate();
  auto* ok = about.findChild<QPushButton*>("1");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  EXPECT_LE(about.width() - ok->geometry().right(), 20);  // at the bottom right, as wide as its text
  EXPECT_LT(ok->width(), about.width() / 2);
  EXPECT_GT(ok->geometry().top(), about.versionLabel()->geometry().bottom());
  EXPECT_EQ(about.versionLabel()->text().toStdString(),
            "KORVEL 8.72 (" + info.buildMonth() + " " + std::to_string(info.buildYear()) + ")");
  CAboutDlg splash(true);
  EXPECT_TRUE(splash.versionLabel()->text().startsWith(QString::fromUtf8("KORVEL \u00ae 8.72 (")));
  auto* picture = splash.findChild<CSplashButton*>("327");
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->isEnabled());
  EXPECT_EQ(picture->size(), picture->picture().size() + QSize(8, 8));
}

// Answers 1124 with `accept` and records 1125.
class DropTarget : public QWidget {
 public:
  bool accept = true;
  std::vector<std::pair<int, QPoint>> got;
  bool event(QEvent* e) override {
    if (!korutils::DragEvent::isDragEvent(e)) return QWidget::event(e);
    auto* d = static_cast<korutils::DragEvent*>(e);
    got.push_back({d->message(), d->point()});
    d->setAnswer(accept ? 1 : 0);
    return true;
  }
};

TEST(DragCursor, AsksTheWindowUnderThePointerAndDrops) {
  korapp_test::qtApp();
  for (unsigned mode : {0u, 1u}) {
    QWidget top;
    top.setGeometry(100, 100, 300, 200);
    auto* target = new DropTarget;
    target->setParent(&top);
    target->setGeometry(0, 0, 300, 200);
    auto* child = new QWidget(target);
    child->setGeometry(10, 10, 50, 50);
    top.show();
    QPoint global = child->mapToGlobal(QPoint(5, 5));
    QWidget* asked = mode == 0 ? static_cast<QWidget*>(target) : child;
    if (QApplication::widgetAt(global) != child) GTEST_SKIP() << "no window lookup on this platform";
    auto* ddc = new CDdcWnd(&top, mode);
    QPointer<CDdcWnd> alive(ddc);
    ddc->OnMouseMove(0, global);
    EXPECT_EQ(ddc->candidate(), asked);
    if (mode == 0) {
      EXPECT_TRUE(ddc->dropCursor());
      ASSERT_EQ(target->got.size(), 1u);
      EXPECT_EQ(target->got[0].first, korutils::kMsgMayDrop);
      ddc->OnMouseMove(0, global);  // the same candidate: not asked again
      EXPECT_EQ(target->got.size(), 1u);
      ddc->OnLButtonUp(0, global);
      ASSERT_EQ(target->got.size(), 3u);
      EXPECT_EQ(target->got[2].first, korutils::kMsgDrop);
      EXPECT_EQ(target->got[2].second, global);  // mode 0: unmapped
    } else {
      EXPECT_FALSE(ddc->dropCursor());  // the child does not answer
      ddc->OnLButtonUp(0, global);
      EXPECT_TRUE(target->got.empty());
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
  }
}

}  // namespace
