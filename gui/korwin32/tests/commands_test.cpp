// Every command of the windows' command tables is taken by a handler, and the menu bar of
// each document kind offers the menus of its window; menu items run what "command N" runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <map>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/graph_view.h"
#include "koredit/editor.h"
#include "koredit/kedit.h"
#include "kordata/data_doc.h"
#include "korpath/path_doc.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace commands_test {

// Answers every box with its first refusal and cancels every chooser and dialog, so that any
// handler can run without a person.
class CancelEverything : public korapp::UiServices {
 public:
  int messageBox(const QString&, korapp::MessageButtons buttons, korapp::MessageIcon) override {
    ++boxes;
    switch (buttons) {
      case korapp::kButtonsOk: return korapp::kIdOk;
      case korapp::kButtonsYesNo: return korapp::kIdNo;
      default: return korapp::kIdCancel;
    }
  }
  QString chooseFile(bool, const QString&, const QStringList&, int*) override { return {}; }
  int runModal(QDialog&, int) override { return QDialog::Rejected; }
  int boxes = 0;
};

// The command tables of the windows, as their documentation lists them.
const int kApplication[] = {57600, 57601, 57606, 57665, 9044, 9045, 9046, 57664, 57666};
const int kEditor[] = {9043,  9042,  9080,  505,   521,   522,   233,   612,  57643, 57632, 57634, 57635,
                       57637, 57642, 57636, 613,   57641, 9000,  9002, 9001,  9003,  9251,  9252,
                       9250,  9005,  9007,  9006,  9008,  9009,  9010, 9011,  9004,  9254,  9256,
                       9253,  9255,  57607, 57603, 57604, 9257,  59392, 57609};
const int kData[] = {9022,  9023,  9024,  9025,  57634, 57637, 57607, 34070, 34048, 34050, 34049, 34052,
                     34054, 34058, 34056, 34057, 1234,  59392, 1127,  1128,  1131,  1210,  1215,  1217,
                     1218,  1226,  1229,  1230,  1208,  1231,  1232,  9026,  9027,  9028,  9029,  9031,
                     9032,  9033,  9240,  9242,  9243,  9244,  9248,  9249,  34043, 34044, 34046, 34059,
                     34063, 34064, 34065, 34066, 34067, 34068, 34069, 1233,  57603, 57604, 57609};
const int kPath[] = {15,    427,   9043,  57603, 57604, 57607, 57632, 57642, 9047,  320,   9040,  9041,
                     36080, 36081, 36082, 36083, 36065, 36052, 36054, 36053, 9052,  9051,  9053,  9012,
                     9013,  9014,  9015,  9016,  9017,  59392, 9034,  499,   9048,  9071,  32773, 9056,
                     9057,  9058,  9059,  9060,  9061,  9062,  9063,  9064,  9065,  9066,  9067,  36050,
                     36051, 9049,  36078, 36063, 36062, 36086, 36087, 36003, 36004, 36005, 36002, 36072,
                     36073, 36071, 36070, 36069, 36068, 36067, 36066, 36096, 36057, 36058, 36060, 36055,
                     36056, 36059, 36090, 9068,  9069,  9070,  57609};
// Taken only on a variable box of another kind: their state is reported, the handler refuses.
const int kPathOnVariable[] = {297, 299, 271, 266};
const int kGraph[] = {15, 57607, 403, 57634, 70, 40001, 40003, 40002, 40004, 60, 61, 71,
                      400, 401, 402, 405, 404, 9031, 9032, 9033, 57632};
// Greyed in the graph window's menu, with no handler.
const int kGraphGreyed[] = {57609, 40038, 40039};
const int kTalmoreProject[] = {36080, 36081, 36082, 36083, 36065, 36052, 36054, 36053, 9041, 9050, 9052, 9051, 9043};
const int kKorvelProject[] = {36080, 36081, 36082, 36083, 36037, 36038, 36045, 36044,
                              36052, 36054, 36053, 9041,  9050,  9052,  9051,  9043};

// File New of a path diagram under the name %1.
const QString kNewDiagram = "dialog 30721\nselect 100 Path Diagram\npress 1\nfile %1\ncommand 57600\n";

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    old = QDir::currentPath();
    QDir::setCurrent(tmp.path());  // the graph page file is written here
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    qputenv("KORWIN32_ENGINE_DIR", tmp.path().toLocal8Bit());  // no engines: runs end in a message
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, true, {}}));
    QFile::copy(SUITE_TEST_DIR "/tests/testdata/save/full.gvd", path("full.gvd"));
    QFile::copy(SUITE_TEST_DIR "/tests/testdata/projects/hs1939.ks8", path("hs.ks8"));
    QFile::copy(SUITE_TEST_DIR "/tests/testdata/projects/hs1939.ks8", path("hs.KPJ"));
    QFile ypj(path("hs.YPJ"));
    ASSERT_TRUE(ypj.open(QIODevice::WriteOnly));
    ypj.write("Visual factor\nObserved Variables: X1 X2 X3\nRaw Data from File hs1939.dat\n"
              "Latent Variables: Visual\nRelationships:\nX1 X2 X3 = Visual\nEnd of Problem\n");
  }
  void TearDown() override {
    korapp::setServices(runner.get());
    runner.reset();
    app.ExitInstance();
    qunsetenv("KORWIN32_ENGINE_DIR");
    QDir::setCurrent(old);
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  void run(const QString& script) { ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str(); }
  korapp::CView* active() const { return korapp::APPUTIL_GetMainFrame()->GetActiveView(); }

  // Each command of `ids` is reported by the active window and taken by its handler.
  template <size_t N>
  void ExpectHandled(const int (&ids)[N], const char* window) {
    korapp::CView* view = active();
    ASSERT_NE(view, nullptr) << window;
    korapp::setServices(&cancel);
    for (int id : ids) {
      korapp::CCmdUI ui;
      EXPECT_TRUE(view->OnUpdateCmd(id, ui)) << window << " command " << id << " has no state";
      EXPECT_TRUE(view->OnCmdMsg(id)) << window << " command " << id << " is not handled";
      QApplication::processEvents();
      if (active() != view) korapp::APPUTIL_GetMainFrame()->ActivateView(view);  // a run opened its report
    }
    korapp::setServices(runner.get());
  }

  QString old;
  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
  CancelEverything cancel;
};

TEST_F(Commands, EveryCommandOfTheTablesIsHandled) {
  for (int id : kApplication) EXPECT_TRUE(app.HandlesCommand(id)) << id;

  run("open " + path("hs.ks8") + "\n");
  ExpectHandled(kEditor, "editor");

  run("open " + path("full.gvd") + "\n");
  ExpectHandled(kData, "data sheet");

  run("open " + path("full.gvd") + "\ndialog 1240\nselect 1029 age\npress 1\ncommand 9031\n");
  ASSERT_NE(dynamic_cast<korapp::CGraphView*>(active()), nullptr);
  for (int id : kGraphGreyed) {
    EXPECT_FALSE(korapp::APPUTIL_GetMainFrame()->CommandState(id).enabled) << id;
    EXPECT_FALSE(active()->OnCmdMsg(id)) << id;
  }
  ExpectHandled(kGraph, "graph window");

  run("open " + path("hs.KPJ") + "\n");
  ExpectHandled(kKorvelProject, "KORVEL project");

  run("open " + path("hs.YPJ") + "\n");
  ExpectHandled(kTalmoreProject, "TALMORE project");

  run(kNewDiagram.arg(path("d.pth")));
  ASSERT_NE(dynamic_cast<korpath::CPathView*>(active()), nullptr);
  for (int id : kPathOnVariable) {
    korapp::CCmdUI ui;
    EXPECT_TRUE(active()->OnUpdateCmd(id, ui)) << id;
  }
  ExpectHandled(kPath, "path diagram");

  // a diagram opened again comes to the front with its commands
  run("open " + path("full.gvd") + "\n");
  ASSERT_EQ(dynamic_cast<korpath::CPathView*>(active()), nullptr);
  run("message no\nopen " + path("d.pth") + "\nmessage ok\ncommand 427\n");
  EXPECT_TRUE(QFile::exists(path("d.GIF")));
  EXPECT_NE(dynamic_cast<korpath::CPathView*>(active()), nullptr);
}

// The texts of the menu bar's menus.
QStringList MenuTitles() {
  QStringList titles;
  for (QAction* a : korapp::APPUTIL_GetMainFrame()->menuBar()->actions()) titles << a->text();
  return titles;
}

// The menu item of `text` in the menu `menu` of the bar.
QAction* MenuItem(const QString& menu, const QString& text) {
  for (QAction* a : korapp::APPUTIL_GetMainFrame()->menuBar()->actions())
    if (a->text() == menu && a->menu())
      for (QAction* item : a->menu()->actions())
        if (item->text() == text) return item;
  return nullptr;
}

// Every item of the bar shown that no handler takes is greyed once its menu opens.
void ExpectUnhandledGreyed(korwin32::CKorWin32App& app) {
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  korapp::CView* view = frame->GetActiveView();
  for (QAction* top : frame->menuBar()->actions()) {
    if (!top->menu()) continue;
    frame->UpdateMenu(top->menu());
    QList<QAction*> items = top->menu()->actions();
    for (int i = 0; i < items.size(); ++i) {
      if (items[i]->menu()) items << items[i]->menu()->actions();
      if (!items[i]->data().isValid()) continue;
      const int id = items[i]->data().toInt();
      korapp::CCmdUI ui;
      const bool handled = app.HandlesCommand(id) || (view && view->OnUpdateCmd(id, ui));
      if (!handled) {
        EXPECT_FALSE(items[i]->isEnabled()) << items[i]->text().toStdString();
      }
    }
  }
}

// Each document kind shows its menu bar; the menus follow the active window.
// The letters after "&" in `texts`: each opens one thing only.
void ExpectUniqueMnemonics(const QStringList& texts) {
  std::map<QChar, QString> seen;
  for (const QString& t : texts) {
    const qsizetype at = t.indexOf('&');
    if (at < 0 || at + 1 >= t.size()) continue;
    const QChar key = t[at + 1].toLower();
    EXPECT_FALSE(seen.count(key)) << t.toStdString() << " and " << seen[key].toStdString();
    seen[key] = t;
  }
}

TEST_F(Commands, MenuBarOfEachDocumentKind) {
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&View", "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  // without a window the frame's own tool bar switch works
  EXPECT_TRUE(korapp::APPUTIL_GetMainFrame()->CommandState(59392).enabled);
  EXPECT_TRUE(app.OnCommand(59392));
  EXPECT_TRUE(app.OnCommand(59392));
  run("open " + path("hs.ks8") + "\n");
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&View", "&Options", "&Run", "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  ASSERT_NE(MenuItem("&File", "Save &As..."), nullptr);
  EXPECT_EQ(MenuItem("&File", "&Save")->shortcut(), QKeySequence("Ctrl+S"));
  ExpectUnhandledGreyed(app);

  run("open " + path("full.gvd") + "\n");
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&View", "&Data", "&Transformation", "&Statistics",
                                       "&Graphs", "&Multilevel", "Des&ignFit", "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  ExpectUnhandledGreyed(app);

  run("open " + path("hs.KPJ") + "\n");
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&View", "&Options", "&Setup", "&Model", "O&utput",
                                       "&Run", "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  ASSERT_NE(MenuItem("&Run", "&Initialize"), nullptr);
  ASSERT_NE(MenuItem("&Edit", "&Redo"), nullptr);
  EXPECT_EQ(MenuItem("&Edit", "&Redo")->shortcut(), QKeySequence("Ctrl+Y"));
  ExpectUnhandledGreyed(app);

  run("open " + path("hs.YPJ") + "\n");
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&View", "&Options", "&Setup", "O&utput", "&Run",
                                       "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  ExpectUnhandledGreyed(app);
  ASSERT_NE(MenuItem("O&utput", "T&ALMORE Outputs..."), nullptr);
  EXPECT_TRUE(MenuItem("O&utput", "T&ALMORE Outputs...")->isEnabled());

  run(kNewDiagram.arg(path("d.pth")));
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&Setup", "&Draw", "&View", "&Image", "&Output",
                                       "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  ASSERT_NE(MenuItem("&File", "Export As &Gif file (.gif)"), nullptr);
  ExpectUnhandledGreyed(app);

  run("open " + path("full.gvd") + "\ndialog 1240\nselect 1029 age\npress 1\ncommand 9031\n");
  EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Edit", "&Chart", "&Graphs", "&Window", "&Help"}));
  ExpectUniqueMnemonics(MenuTitles());
  for (QAction* a : korapp::APPUTIL_GetMainFrame()->menuBar()->actions())
    if (a->text() == "&Chart") korapp::APPUTIL_GetMainFrame()->UpdateMenu(a->menu());
  ASSERT_NE(MenuItem("&Chart", "&Next"), nullptr);
  EXPECT_FALSE(MenuItem("&Chart", "&Next")->isEnabled());
  ExpectUnhandledGreyed(app);

  // the sheet again: its menus come back
  run("open " + path("full.gvd") + "\n");
  EXPECT_EQ(MenuTitles().value(3), "&Data");
}

// The text editor undoes edit after edit and redoes them (Edit menu, Ctrl+Z and Ctrl+Y); the
// keys of the menu work before its menu has ever been opened.
TEST_F(Commands, EditorUndoesAndRedoesEveryEdit) {
  run("open " + path("hs.ks8") + "\n");
  auto* view = dynamic_cast<koredit::CKEditView*>(active());
  ASSERT_NE(view, nullptr);
  koredit::CEditor* editor = view->editor();
  const QString original = editor->toPlainText();
  QStringList states{original};
  for (const char* text : {"first ", "second ", "third "}) {
    QTextCursor c = editor->textCursor();
    c.movePosition(QTextCursor::Start);
    c.insertText(text);  // three separate edits
    states << editor->toPlainText();
  }
  app.OnIdle(0);
  QAction* undo = MenuItem("&Edit", "&Undo");
  QAction* redo = MenuItem("&Edit", "&Redo");
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(redo, nullptr);
  EXPECT_EQ(redo->shortcut(), QKeySequence("Ctrl+Y"));
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  for (int k = 2; k >= 0; --k) {
    run("command 57643\n");
    EXPECT_EQ(editor->toPlainText(), states[k]) << k;
  }
  app.OnIdle(0);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(redo->isEnabled());
  run("command 57644\ncommand 57644\n");
  EXPECT_EQ(editor->toPlainText(), states[2]);
  app.OnIdle(0);
  redo->trigger();  // as its key does
  EXPECT_EQ(editor->toPlainText(), states[3]);
}

// Data Screening chosen in the Statistics menu writes the same command file as "command 9248".
TEST_F(Commands, MenuProcedureRunsWhatTheCommandRuns) {
  run("open " + path("full.gvd") + "\n");
  QAction* item = MenuItem("&Statistics", "&Data Screening");
  ASSERT_NE(item, nullptr);
  korapp::setServices(&cancel);  // the missing engine's messages
  item->trigger();
  const QByteArray fromMenu = [&] {
    QFile f(path("full.GV2"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  ASSERT_FALSE(fromMenu.isEmpty());
  ASSERT_TRUE(QFile::remove(path("full.GV2")));
  korapp::setServices(runner.get());
  run("open " + path("full.gvd") + "\n");
  korapp::setServices(&cancel);
  EXPECT_TRUE(app.OnCommand(9248));
  QFile f(path("full.GV2"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), fromMenu);
  EXPECT_NE(fromMenu.indexOf("OU XM"), -1);
  korapp::setServices(runner.get());
}

}  // namespace commands_test
