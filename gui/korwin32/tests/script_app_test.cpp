// The script driver and the application object in one process: dialog answers on a
// test dialog, document lookup, re-reading and Close All.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QPalette>
#include <QTemporaryDir>
#include <sstream>

#include "import_data.h"
#include "koredit/kedit.h"
#include "kordata/data_doc.h"
#include "korutils/data_table.h"
#include "korwin32_app.h"
#include "script.h"

namespace {

using korwin32::CKorWin32App;
using korwin32::ScriptRunner;

// Runs the application object inside the test process, feeds it short text scripts and checks the
// dialogs, documents, recent files and windows that result. The fixture joins a ScriptRunner to a
// CKorWin32App: command 1 goes to a test dialog built here, other ids go to the application. In a
// script the answers for dialogs, message boxes and file choosers stand before the command that
// needs them. The tests compare the text collected in two string streams. They share one
// QApplication, while documents and settings live in a temporary folder per test. The import test
// works without a script and puts its own services in place instead.
int qargc = 1;
char qname[] = "korwin32_tests";
// QApplication keeps references to the argument count and array for its whole life, so these have
// to be static objects and not locals of qapp(). The array ends in a null pointer, as argv does.
char* qargv[] = {qname, nullptr};
QApplication* theQApp = nullptr;

QApplication& qapp() {
  // Made on first use, not during static initialisation. Qt allows one application object per
  // process, so later callers, other test files included, get the same one.
  if (!theQApp) theQApp = new QApplication(qargc, qargv);
  return *theQApp;
}

// The application goes after the tests, while Qt's own statics (its input devices) still
// live; a static object would outlive them.
class QtTeardown : public ::testing::Environment {
 public:
  void TearDown() override {
    // Deleting a null pointer does nothing, so a run in which no test asked for the application
    // ends well too.
    delete theQApp;
    theQApp = nullptr;
  }
};
// googletest takes ownership of the environment, so nothing here deletes it. The variable exists
// only so that its initialiser registers the environment before the tests start.
[[maybe_unused]] ::testing::Environment* const qtTeardown = ::testing::AddGlobalTestEnvironment(new QtTeardown);

}  // namespace

// The test binary's one application object, for the other test files.
QApplication& korwin32TestApp() { return qapp(); }

namespace {

// Dialog 100: edit 5, check 6, list 7, combo 8, OK 1, Cancel 2, button 9 opens dialog
// 200 (edit 5 and OK 1) and copies its text into edit 5; button 10 is disabled.
struct TestDialogs {
  // lastEdit is set only by the editingFinished handler, so it proves that the signal came and not
  // merely that the text changed.
  QString lastEdit, nestedText;
  bool check = false;
  QStringList listed;
  QString combo;
  // Numbers of the rows still selected in the grid when the dialog closed, counted from 0.
  std::vector<int> gridRows;
  int selectionNotes = 0;
  // Stays -1 until the nested dialog has run, which keeps "not opened" apart from Rejected (0) and
  // Accepted (1).
  int nestedResult = -1;

  // Builds the part that dialogs 100 and 200 share. The object names are the control numbers a
  // script uses, so a control added without such a name can't be addressed. The caller owns the
  // dialog, and the controls go with it as its children.
  static QDialog* make(int idd, QWidget* parent = nullptr) {
    auto* d = new QDialog(parent);
    d->setObjectName(QString::number(idd));
    auto* edit = new QLineEdit(d);
    edit->setObjectName("5");
    auto* ok = new QPushButton("OK", d);
    ok->setObjectName("1");
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    auto* cancel = new QPushButton("Cancel", d);
    cancel->setObjectName("2");
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return d;
  }

  // Builds dialog 100, runs it through the installed services, where the script answers it, and
  // then copies the state of the controls into the fields. The dialog lives until the function
  // returns, so the controls can still be read after it has closed.
  int runMain() {
    std::unique_ptr<QDialog> d(make(100));
    auto* edit = d->findChild<QLineEdit*>("5");
    QObject::connect(edit, &QLineEdit::editingFinished, [this, edit] { lastEdit = edit->text(); });
    auto* box = new QCheckBox("x", d.get());
    box->setObjectName("6");
    auto* list = new QListWidget(d.get());
    list->setObjectName("7");
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    // The blanks around "a" are deliberate: the script selects it as "a", while the item keeps its
    // blanks in the result.
    list->addItems({" a ", "b", "c"});
    auto* combo = new QComboBox(d.get());
    combo->setObjectName("8");
    combo->addItems({"one", "two"});
    auto* nested = new QPushButton("More", d.get());
    nested->setObjectName("9");
    // Runs inside the press of button 9, so the modal run of dialog 200 is nested in that of
    // dialog 100. Capturing d by reference works because the outer run ends before runMain
    // returns. The inner dialog has d as parent but is deleted first by its unique_ptr, which also
    // takes it off the parent's list of children.
    QObject::connect(nested, &QPushButton::clicked, [this, edit, &d] {
      std::unique_ptr<QDialog> inner(make(200, d.get()));
      nestedResult = korapp::services().runModal(*inner, 200);
      nestedText = inner->findChild<QLineEdit*>("5")->text();
      edit->setText(nestedText);
    });
    korutils::CDataTbl grid;
    grid.Create(d.get(), QRect(0, 0, 100, 100), 11);
    grid.grid()->SendMessage(1032, 1, 0);
    for (const char* name : {"x1", " x2", "x3"}) {
      QString text = name;
      grid.grid()->SendMessage(1254, 0, reinterpret_cast<qintptr>(&text));
    }
    grid.grid()->SendMessage(1083, 1, 1);  // deselected by the script
    // Adds 1 for code 9 and 0 for other codes. It is set after the call above, so preparing the
    // grid can't add to the count.
    grid.grid()->notify = [this](int code) { selectionNotes += code == 9; };
    auto* off = new QPushButton("Off", d.get());
    off->setObjectName("10");
    off->setEnabled(false);
    int r = korapp::services().runModal(*d, 100);
    check = box->isChecked();
    // The same TestDialogs object serves several runs in one test, so the list must not carry over
    // items from the run before.
    listed.clear();
    for (auto* it : list->selectedItems()) listed << it->text();
    // Qt promises no order for selectedItems, so the texts are sorted before a test compares them.
    listed.sort();
    this->combo = combo->currentText();
    // The first call gives the number of entries and the second fills the buffer, so the buffer
    // has to get its size before its address is passed.
    std::vector<std::int32_t> rows(static_cast<std::size_t>(grid.grid()->SendMessage(1086, 0, 0)));
    grid.grid()->SendMessage(1087, 0, reinterpret_cast<qintptr>(rows.data()));
    gridRows.assign(rows.begin(), rows.end());
    return r;
  }
};

class ScriptApp : public ::testing::Test {
 protected:
  // The order matters: the QApplication comes before any window, and the settings folder is set
  // before InitInstance, so that the test uses the temporary folder and not the user's own
  // settings. A fatal failure here keeps the test body from running.
  void SetUp() override {
    qapp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    runner = std::make_unique<ScriptRunner>(app, out, err);
    // The return value tells the runner whether the command was handled. Command 1 counts as
    // handled however its dialog ended; the dialog's own outcome is kept in result.
    runner->setCommandRouter([this](int id) {
      if (id == 1) {
        result = dialogs.runMain();
        return true;
      }
      return app.OnCommand(id);
    });
    ASSERT_TRUE(app.InitInstance({true, true, {}}));
  }
  void TearDown() override {
    // The runner was given the application, so it goes before the application is shut down.
    runner.reset();
    app.ExitInstance();
  }
  // Writes the text and returns the full path. Opening for writing empties an existing file, which
  // the tests use to change a file while its document is open. A folder in the name must exist
  // already.
  QString file(const QString& name, const QByteArray& text) {
    QFile f(tmp.path() + "/" + name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return f.fileName();
  }
  // Gives 0 when the script ran to its end and 1 when a line failed; the reason is then in err.
  int run(const QString& script) { return runner->run(script); }

  // Declared first and so destroyed last: the folder is still there while the application and the
  // runner are destroyed.
  QTemporaryDir tmp;
  // Constructed before SetUp runs, so possibly before there is a QApplication. Work that needs one
  // belongs in InitInstance.
  CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<ScriptRunner> runner;
  TestDialogs dialogs;
  int result = -1;
};

TEST_F(ScriptApp, ActionsOnTheControlsOfADialog) {
  // The script sees a backslash and an n, which set turns into a line break and print turns back,
  // so one printed value stays on one line. The bar separates several items of one selection.
  EXPECT_EQ(run("dialog 100\nset 5 a\\nb\ncheck 6 1\nselect 7 a|c\nselect 8 two\nselect 11 x3|x1\nprint 5\n"
                "print 6\npress 1\ncommand 1\n"),
            0)
      << err.str();
  EXPECT_EQ(out.str(), "text 5: a\\nb\ntext 6: 1\n");
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(dialogs.lastEdit, "a\nb");  // the focus-lost handler ran
  EXPECT_TRUE(dialogs.check);
  EXPECT_EQ(dialogs.listed, QStringList({" a ", "c"}));
  EXPECT_EQ(dialogs.combo, "two");
  // Rows 0, 1 and 2 hold x1, x2 and x3. Row 1 was selected beforehand, so its absence shows that
  // select replaces the selection and doesn't add to it.
  EXPECT_EQ(dialogs.gridRows, std::vector<int>({0, 2}));  // by first cell, the others deselected
  EXPECT_GE(dialogs.selectionNotes, 1);
}

TEST_F(ScriptApp, APressOpensTheNextBlockAndAnOpenDialogContinues) {
  // The press of 9 opens dialog 200, whose block sets "inner" and accepts. The handler copies that
  // text over "outer", and the second "dialog 100" block goes on with the dialog that is still
  // open, so print shows "inner" before Cancel closes it.
  EXPECT_EQ(run("dialog 100\nset 5 outer\npress 9\ndialog 200\nset 5 inner\npress 1\n"
                "dialog 100\nprint 5\npress 2\ncommand 1\n"),
            0)
      << err.str();
  EXPECT_EQ(dialogs.nestedResult, QDialog::Accepted);
  EXPECT_EQ(out.str(), "text 5: inner\n");
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST_F(ScriptApp, DialogFailures) {
  struct Case {
    QString script;
    std::string err;
  };
  // The line number depends on the failure. A block for the wrong dialog is reported at its own
  // line, a dialog left open at the command that opened it, and a bad action at the line of that
  // action.
  const Case cases[] = {
      {"dialog 200\npress 1\ncommand 1\n", "script line 1: dialog 100 opened, the script answers dialog 200\n"},
      {"command 1\n", "script line 1: dialog 100 without an answer\n"},
      {"dialog 100\nset 5 x\ncommand 1\n", "script line 3: dialog 100 left open without an answer\n"},
      {"dialog 100\npress 10\ncommand 1\n", "script line 2: control 10 is disabled\n"},
      {"dialog 100\nselect 7 zz\ncommand 1\n", "script line 2: no item \"zz\" in control 7\n"},
      {"dialog 100\nselect 11 zz\ncommand 1\n", "script line 2: no row \"zz\" in control 11\n"},
      {"dialog 100\ncheck 44 1\ncommand 1\n", "script line 2: control 44 not found in dialog\n"},
      {"dialog 100\npress 1\nprint 5\ncommand 1\n", "script line 3: dialog 100 is already closed\n"},
  };
  for (const Case& c : cases) {
    // A new runner for each case, so that answers left over from a failed script can't reach the
    // next one.
    runner = std::make_unique<ScriptRunner>(app, out, err);
    runner->setCommandRouter([this](int id) {
      if (id == 1) result = dialogs.runMain();
      return id == 1;
    });
    // The whole stream is compared, so it has to be emptied between cases.
    err.str("");
    EXPECT_EQ(run(c.script), 1) << c.script.toStdString();
    EXPECT_EQ(err.str(), c.err) << c.script.toStdString();
  }
}

TEST_F(ScriptApp, OpeningAnOpenDocumentReadsItAgain) {
  QString out1 = file("m.OUT", "first run\n");
  ASSERT_EQ(run("open " + out1 + "\n"), 0) << err.str();
  korapp::CKorAppUtil& util = *korapp::APPUTIL_GetApp();
  // The template keeps ownership. The pointer is used again after the second open, which checks
  // that the same document object was read again and not replaced by a new one.
  korapp::CDocument* doc = util.FindDocTemplate("Output")->documents().at(0).get();
  file("m.OUT", "second run\n");
  ASSERT_EQ(run("open " + out1 + "\n"), 0) << err.str();
  EXPECT_EQ(util.FindDocTemplate("Output")->documents().size(), 1u);
  EXPECT_EQ(doc->contents(), "second run\n");
  auto* edit = dynamic_cast<koredit::CKEditDoc*>(doc);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->view()->editor()->toPlainText(), "second run\n");  // the editor too

  // a modified document asks first
  doc->SetModifiedFlag();
  file("m.OUT", "third run\n");
  // With "no" the changed document keeps its text, and the open still counts as a success for the
  // script.
  ASSERT_EQ(run("message no\nopen " + out1 + "\n"), 0) << err.str();
  EXPECT_EQ(doc->contents(), "second run\n");
  EXPECT_NE(out.str().find("message: " + out1.toStdString()), std::string::npos);
}

TEST_F(ScriptApp, DocumentLookupByType) {
  korapp::CKorAppUtil& util = *korapp::APPUTIL_GetApp();
  // A file of 128 bytes: the signature of 23 characters followed by 105 zero bytes.
  const QByteArray emptyGvd = QByteArray("GALVIR DATA SYSTEM FILE") + QByteArray(128 - 23, '\0');
  QString ks8 = file("m.ks8", "TI\n"), pth = file("m.pth", "p"), gvd = file("d.gvd", emptyGvd), kpj = file("m.kpj", "k");
  ASSERT_EQ(run("open " + ks8 + "\nopen " + gvd + "\nopen " + kpj + "\n"), 0) << err.str();
  EXPECT_NE(util.FindOpenDoc(ks8.toUpper(), 0, 0), nullptr);  // paths compare without case
  // The file exists on disk but was not opened: the lookup goes over open documents, not files.
  EXPECT_EQ(util.FindOpenDoc(pth, 0, 0), nullptr);
  EXPECT_EQ(util.FindOpenDoc(tmp.path() + "/other.GVD", 0, 0)->GetPathName(), gvd);  // any data document
  EXPECT_EQ(util.FindOpenDoc(ks8, 0, 1)->GetPathName(), gvd);
  // m.pth is not open, so the search by the same base name goes on to the second type. With 1 that
  // finds the open m.kpj; with 0, in the next check, no such document is open and the result is
  // null.
  EXPECT_EQ(util.ScanOpenDoc(ks8, 1)->GetPathName(), kpj);  // .PTH, then .KPJ
  EXPECT_EQ(util.ScanOpenDoc(ks8, 0), nullptr);             // .PTH, then .YPJ
  EXPECT_EQ(util.ScanOpenDoc(ks8, 3), nullptr);
  EXPECT_EQ(util.FindDocTemplate("Path Diagram")->resourceId(), 1002);
}

TEST_F(ScriptApp, FileNewOffersTheTypesInRegistrationOrder) {
  korapp::CKorAppUtil& util = *korapp::APPUTIL_GetApp();
  // a new project asks for its file name and saves the empty text there
  const QString kpj = tmp.path() + "/new.kpj";
  ASSERT_EQ(run("dialog 30721\nprint 100\nselect 100 KORVEL Project\npress 1\nfile " + kpj + "\ncommand 57600\n"), 0)
      << err.str();
  EXPECT_EQ(out.str(), "text 100: Syntax Only\n");  // the first type is preselected
  ASSERT_EQ(util.FindDocTemplate("KORVEL Project")->documents().size(), 1u);
  EXPECT_EQ(util.FindDocTemplate("KORVEL Project")->documents()[0]->GetPathName(), kpj);
  EXPECT_TRUE(QFile::exists(kpj));
  // "file -" cancels the file chooser, and the new project must not stay behind without a name.
  ASSERT_EQ(run("dialog 30721\nselect 100 TALMORE Project\npress 1\nfile -\ncommand 57600\n"), 0) << err.str();
  EXPECT_TRUE(util.FindDocTemplate("TALMORE Project")->documents().empty());
  ASSERT_EQ(run("dialog 30721\nselect 100 Output\npress 2\ncommand 57600\n"), 0) << err.str();
  EXPECT_TRUE(util.FindDocTemplate("Output")->documents().empty());
  // Print Setup is a modal dialog too
  EXPECT_EQ(run("dialog 1538\npress 2\ncommand 57606\n"), 0) << err.str();
  EXPECT_EQ(run("command 57606\n"), 1);
  // The text is compared in full and err is not emptied in this test, so this also shows that the
  // earlier scripts reported nothing.
  EXPECT_EQ(err.str(), "script line 1: dialog 1538 without an answer\n");
}

TEST_F(ScriptApp, RecentFilesMostRecentFirstAtMostFour) {
  QStringList paths;
  for (const char* name : {"a.ks8", "b.OUT", "c.ks8", "d.ks8", "e.ks8"}) paths << file(name, name);
  for (const QString& p : paths) ASSERT_EQ(run("open " + p + "\n"), 0) << err.str();
  // After five files the list is e, d, c, b, since a fell off the end. Opening c again gives c, e,
  // d, b and no second entry for c.
  ASSERT_EQ(run("open " + paths[2] + "\n"), 0) << err.str();  // again: moves to the front
  EXPECT_EQ(app.recentFiles(), std::vector<QString>({paths[2], paths[4], paths[3], paths[1]}));

  // an entry opens its file; one whose file is gone leaves the list
  korapp::CDocTemplate* output = korapp::APPUTIL_GetApp()->FindDocTemplate("Output");
  // Closed first, so that the count of 1 below shows the recent entry really opened the file
  // again.
  output->CloseDocument(output->documents().at(0).get());
  // This command stands for the fourth entry, here b.OUT. Opening it makes the list b, c, e, d, so
  // d.ks8 is the fourth entry when the same command runs again below.
  ASSERT_EQ(run("command 57619\n"), 0) << err.str();
  EXPECT_EQ(output->documents().size(), 1u);
  EXPECT_EQ(app.recentFiles().front(), paths[1]);
  QFile::remove(paths[3]);
  ASSERT_EQ(run("message ok\ncommand 57619\n"), 0) << err.str();
  EXPECT_EQ(app.recentFiles(), std::vector<QString>({paths[1], paths[2], paths[4]}));
  EXPECT_EQ(run("command 57619\n"), 1);  // no fourth entry

  app.SaveIniSettings();
  QFile ini(tmp.path() + "/KorWin32.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  QByteArray text = ini.readAll();
  // The entries are numbered from 1 without gaps, the most recent first, and the removed one
  // leaves no empty File4 line.
  EXPECT_TRUE(text.contains("[Recent File List]\nFile1=" + paths[1].toUtf8() + "\nFile2=" + paths[2].toUtf8() +
                            "\nFile3=" + paths[4].toUtf8() + "\n"))
      << text.toStdString();
  EXPECT_FALSE(text.contains("File4="));
}

TEST_F(ScriptApp, CenterDialogBoxOnTheParentsCentre) {
  struct Case {
    QRect parent;
    QSize dialog;
    QPoint expected;
  };
  // In the first case 401 / 2 = 200 and 51 / 2 = 25, which puts the corner at x = 100 + 200 - 50 =
  // 250 and y = 80 + 150 - 25 = 205. In the second the left edge would be 0 + 50 - 150 = -100 and
  // becomes 0, while the top is 10 + 50 - 30 = 30.
  const Case cases[] = {
      {{100, 80, 401, 301}, {100, 51}, {100 + 200 - 50, 80 + 150 - 25}},  // integer halves
      {{0, 10, 100, 100}, {300, 60}, {0, 10 + 50 - 30}},                  // left clamped at 0
  };
  for (const Case& c : cases) {
    QWidget parent(nullptr, Qt::FramelessWindowHint);  // window and client rectangles alike
    parent.setGeometry(c.parent);
    parent.show();
    QDialog d(&parent, Qt::FramelessWindowHint);
    d.resize(c.dialog);
    EXPECT_EQ(korapp::CenterDialogBox(&d), 1);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.size(), c.dialog);
    EXPECT_EQ(d.frameGeometry().topLeft(), c.expected);
  }
  // Without a parent there is nothing to centre on: the call returns 0 and leaves the dialog
  // hidden, whereas a successful call also shows it.
  QDialog orphan;
  EXPECT_EQ(korapp::CenterDialogBox(&orphan), 0);
  EXPECT_FALSE(orphan.isVisible());
}

TEST_F(ScriptApp, AboutShowsTheVersion) {
  ASSERT_EQ(run("dialog 411\nprint 9000\npress 1\ncommand 57664\n"), 0) << err.str();
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix. What follows the bracket is left open.
  EXPECT_EQ(out.str().rfind("text 9000: KORVEL 8.72 (", 0), 0u) << out.str();
}

// Help (F1) shows the user guide installed beside the program, in a window of its own whose
// links lead to the guide's pages; without it a message says where it belongs.
TEST_F(ScriptApp, HelpShowsTheGuideOrSaysWhereItIs) {
  // the guide is installed beside the program, as in the build tree
  EXPECT_TRUE(QFileInfo(app.helpPath()).isFile()) << app.helpPath().toStdString();
  EXPECT_TRUE(app.helpPath().endsWith("/guide/korwin32.md")) << app.helpPath().toStdString();
  const QString missing = tmp.path() + "/guide/README.md";
  app.setHelpPath(missing);
  ASSERT_EQ(run("message ok\ncommand 57666\n"), 0) << err.str();
  EXPECT_NE(out.str().find("message: The user guide is not installed here: " + missing.toStdString() + " is missing."),
            std::string::npos)
      << out.str();
  EXPECT_EQ(app.helpWindow(), nullptr);

  // a guide of two pages
  QDir(tmp.path()).mkdir("guide");
  file("guide/README.md", "# User guide\n\nSee [the page](page.md).\n");
  file("guide/page.md", "# The page\n\nText.\n");
  // The path is the same as before, but the file now exists, so the same command opens the window
  // this time.
  app.setHelpPath(missing);
  ASSERT_EQ(run("command 57666\n"), 0) << err.str();
  auto* browser = qobject_cast<QTextBrowser*>(app.helpWindow());
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->isVisible());
  EXPECT_EQ(browser->windowTitle(), "KorWin32 Help");
  // The heading mark and the link's address are gone, so the page was rendered as Markdown and not
  // shown as plain source.
  EXPECT_TRUE(browser->toPlainText().startsWith("User guide\nSee the page.")) << browser->toPlainText().toStdString();
  // A relative address is resolved against the page on show, as when a reader follows the link.
  browser->setSource(QUrl("page.md"));
  EXPECT_TRUE(browser->toPlainText().startsWith("The page")) << browser->toPlainText().toStdString();
  // again: the same window comes back with the first page
  ASSERT_EQ(run("command 57666\n"), 0) << err.str();
  EXPECT_EQ(app.helpWindow(), browser);
  EXPECT_TRUE(browser->toPlainText().startsWith("User guide"));
}

TEST_F(ScriptApp, DialogsOnLightGrey) {
  QDialog d;
  d.ensurePolished();  // as showing it does
  EXPECT_EQ(d.palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_EQ(d.palette().color(QPalette::WindowText), QColor(Qt::black));
}

// Counts the idle updates it gets.
class OwnedWindow : public QWidget {
 public:
  // Qt::Tool makes it a window of its own although it has a parent, so it is owned by the main
  // window without lying inside it.
  explicit OwnedWindow(QWidget* owner) : QWidget(owner, Qt::Tool) {}
  int updates = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == korwin32::idleUpdateEventType()) ++updates;
    // The event is only counted and still goes on to QWidget, so the window otherwise behaves as
    // usual.
    return QWidget::event(e);
  }
};

TEST_F(ScriptApp, IdlePassesUpdateOwnedWindowsAndGiveBackTheActivation) {
  korapp::CMainFrame* main = korapp::APPUTIL_GetMainFrame();
  main->show();
  // A local with a parent: it must be destroyed before the main window, which would otherwise
  // delete it as a child. Leaving the test body before TearDown sees to that.
  OwnedWindow owned(main);
  owned.show();
  QWidget other;  // not owned: no update
  other.show();
  QApplication::setActiveWindow(&owned);
  ASSERT_EQ(QApplication::activeWindow(), &owned);
  // Only the pass with count 0 sends the update, so this one must leave the counter at 0.
  app.OnIdle(1);
  EXPECT_EQ(owned.updates, 0);
  app.OnIdle(0);
  EXPECT_EQ(owned.updates, 1);
  // Lets Qt deliver what is still queued before the active window is checked.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), main);
  main->hide();
}

TEST_F(ScriptApp, CloseAllStopsAtACancelledSavePrompt) {
  QString a = file("a.ks8", "a"), b = file("b.ks8", "b"), c = file("c.ks8", "c");
  ASSERT_EQ(run("open " + a + "\nopen " + b + "\nopen " + c + "\n"), 0) << err.str();
  korapp::CDocTemplate* syntax = korapp::APPUTIL_GetApp()->FindDocTemplate("Syntax Only");
  syntax->documents().at(1)->SetModifiedFlag();
  // Cancelling the prompt ends Close All early, but the command was handled, so the script still
  // succeeds.
  ASSERT_EQ(run("message cancel\ncommand 9044\n"), 0) << err.str();
  ASSERT_EQ(syntax->documents().size(), 2u);  // a closed, b kept with c
  EXPECT_EQ(syntax->documents().at(0)->GetPathName(), b);
  EXPECT_NE(out.str().find("message: Save changes to b.ks8?\n"), std::string::npos);
  // b is still marked as modified and is asked about again. "No" drops its changes, and closing
  // goes on to c.
  ASSERT_EQ(run("message no\ncommand 9044\n"), 0) << err.str();
  EXPECT_TRUE(syntax->documents().empty());
}

}  // namespace

namespace {

// Answers of the import commands: the file choosers' names in turn, the number dialog filled
// with `typed` after its state on opening is noted.
struct ImportServices : korapp::UiServices {
  // Each chooser call takes one name from the front; an empty list answers with an empty string,
  // as a cancelled chooser does.
  QStringList files;
  QString typed;
  std::vector<bool> okOnOpen, okAfterTyping;
  std::vector<QString> proposed, messages;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    return korapp::kIdYes;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int* row) override {
    if (row) *row = 1;
    return files.isEmpty() ? QString() : files.takeFirst();
  }
  // Plays the user without showing the dialog: it notes the state on opening, types the text and
  // notes the state again. Clicking OK runs the connected handlers at once, so the result can be
  // read straight after. A dialog other than the number dialog is rejected.
  int runModal(QDialog& dialog, int idd) override {
    if (idd != korwin32::CNumVarDlg::IDD) return QDialog::Rejected;
    auto* edit = dialog.findChild<QLineEdit*>(QString::number(korwin32::CNumVarDlg::IDC_NUMBER));
    auto* ok = dialog.findChild<QPushButton*>("1");
    proposed.push_back(edit->text());
    okOnOpen.push_back(ok->isEnabled());
    edit->setText(typed);
    okAfterTyping.push_back(ok->isEnabled());
    // A click on a disabled button does nothing, so this case is answered as a cancel.
    if (!ok->isEnabled()) return QDialog::Rejected;
    ok->click();
    return dialog.result();
  }
};

// 9046 on a ".dat" file: no count proposed, OK disabled until a positive number is typed;
// the GVD file beside it opens in the data spreadsheet.
TEST_F(ScriptApp, AsciiDataToGvdOpensTheSheet) {
  ImportServices ui;
  korapp::setServices(&ui);
  const QString data = file("seven.dat", "1 2 3\n4 5 6 7\n");
  struct Case {
    QString typed;
    bool ok;
  };
  // The two bad inputs come first, so the single document found after the loop can only stem from
  // "3". The file name is put back on each pass because the chooser takes it off the list.
  for (const Case& c : {Case{"0", false}, Case{"x", false}, Case{"3", true}}) {
    ui.files = {data};
    ui.typed = c.typed;
    app.OnCommand(korwin32::ID_ASCII_TO_GVD);
    EXPECT_EQ(ui.okAfterTyping.back(), c.ok) << c.typed.toStdString();
  }
  for (size_t k = 0; k < ui.proposed.size(); ++k) {
    EXPECT_EQ(ui.proposed[k], "");
    EXPECT_FALSE(ui.okOnOpen[k]);
  }
  korapp::CDocTemplate* type = korapp::APPUTIL_GetApp()->FindDocTemplate("GALVIR Data");
  ASSERT_NE(type, nullptr);
  ASSERT_EQ(type->documents().size(), 1u);
  auto* doc = dynamic_cast<kordata::CDataDoc*>(type->documents().front().get());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetVarnum(), 3);
  // Seven values with three variables make 7 / 3 = 2 full cases, and one value is left over.
  EXPECT_EQ(doc->GetRecnum(), 2);  // the seventh value is no case
  EXPECT_TRUE(doc->GetPathName().endsWith("seven.GVD"));

  // an existing GVD asks first; Yes converts again and reloads the open sheet
  ui.files = {data};
  ui.typed = "2";
  app.OnCommand(korwin32::ID_ASCII_TO_GVD);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_TRUE(ui.messages.front().startsWith("The file \"seven.GVD\"\n\nalready exist in the folder:"));
  EXPECT_EQ(type->documents().size(), 1u);
  EXPECT_EQ(doc->GetVarnum(), 2);
  // Now 7 / 2 = 3 full cases, again with one value left over. The counts are read through the
  // earlier pointer, so the open document itself was reloaded.
  EXPECT_EQ(doc->GetRecnum(), 3);
  korapp::setServices(nullptr);
}

}  // namespace
