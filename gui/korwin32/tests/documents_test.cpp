// Documents as a person keeps them: a data sheet's edits saved by Save and Save As, a save that
// cannot be written, Close All and Exit with changed documents, the Open dialog's filters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "korapp/menus.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace documents_test {

// full.gvd is written by make_full.py (python's struct module), not by our writer.
QByteArray Fixture() {
  QFile f(QString(SUITE_TEST_DIR "/tests/testdata/save/full.gvd"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's bytes with the value of case `row`, variable `var` replaced: the data start after
// the 32-byte text, the 96-byte header and 268 bytes per variable, 8 bytes a value.
QByteArray WithValue(QByteArray bytes, int nVars, int row, int var, double value) {
  const int at = 32 + 96 + 268 * nVars + 8 * (row * nVars + var);
  char le[8];
  std::memcpy(le, &value, 8);  // the machine is little-endian like the format
  bytes.replace(at, 8, QByteArray(le, 8));
  return bytes;
}

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, true, {}}));
    QFile out(path("full.gvd"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(Fixture());
  }
  void TearDown() override {
    runner.reset();
    app.ExitInstance();
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  void run(const QString& script) { ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str(); }
  kordata::CDataDoc* sheet() {
    korapp::CDocTemplate* t = korapp::APPUTIL_GetApp()->FindDocTemplate("GALVIR Data");
    return t && !t->documents().empty() ? dynamic_cast<kordata::CDataDoc*>(t->documents().front().get()) : nullptr;
  }

  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
};

// An edited cell, Save: the file differs from the original in that value only; Save As writes a
// second file the same way and the sheet takes its name.
TEST_F(Documents, DataSheetSaveAndSaveAsWriteTheEditOnly) {
  ASSERT_EQ(Fixture().size(), 1296);
  run("open " + path("full.gvd") + "\n");
  kordata::CDataDoc* doc = sheet();
  ASSERT_NE(doc, nullptr);
  // the window opens at a usable size, named after its file
  EXPECT_EQ(doc->GetDataView()->windowTitle(), "full.gvd");
  EXPECT_GE(doc->GetDataView()->parentWidget()->width(), 640);
  EXPECT_GE(doc->GetDataView()->parentWidget()->height(), 420);
  ASSERT_TRUE(doc->GetDataView()->SetCellValue(1, 2, 3100.75));  // the grid's edit of case 2, income
  EXPECT_TRUE(doc->IsModified());
  const QByteArray expected = WithValue(Fixture(), 4, 1, 2, 3100.75);
  run("command 57603\n");
  EXPECT_EQ(Read(path("full.gvd")), expected);
  EXPECT_FALSE(doc->IsModified());

  ASSERT_TRUE(doc->GetDataView()->SetCellValue(2, 0, 26.0));
  run("file " + path("copy") + "\ncommand 57604\n");
  EXPECT_EQ(Read(path("copy.gvd")), WithValue(expected, 4, 2, 0, 26.0));
  EXPECT_EQ(Read(path("full.gvd")), expected);  // the first file stays as saved
  EXPECT_EQ(QFileInfo(doc->GetPathName()).fileName(), "copy.gvd");
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(doc->GetDataView()->windowTitle(), "copy.gvd");
}

// A file that cannot be written (even by root): the message names it and the sheet stays
// changed; the menu's Save stays enabled.
TEST_F(Documents, SaveThatCannotBeWrittenSaysSoAndKeepsTheChange) {
  run("open " + path("full.gvd") + "\n");
  kordata::CDataDoc* doc = sheet();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->GetDataView()->SetCellValue(0, 0, 99.0));
  run("file /proc/kw.gvd\nmessage ok\ncommand 57604\n");
  EXPECT_NE(out.str().find("message: Unable to write the file /proc/kw.gvd."), std::string::npos) << out.str();
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->GetPathName(), path("full.gvd"));
  EXPECT_TRUE(korapp::APPUTIL_GetMainFrame()->CommandState(57603).enabled);
  EXPECT_EQ(Read(path("full.gvd")), Fixture());
}

// Close All answered Yes saves the sheet before closing it; Exit with a changed sheet asks, and
// Cancel keeps the program running.
TEST_F(Documents, CloseAllAndExitAskAboutChangedDocuments) {
  run("open " + path("full.gvd") + "\n");
  ASSERT_TRUE(sheet()->GetDataView()->SetCellValue(1, 3, 5.0));
  run("message cancel\ncommand 57665\n");
  EXPECT_NE(out.str().find("message: Save changes to full.gvd?"), std::string::npos) << out.str();
  EXPECT_FALSE(app.exitRequested());
  ASSERT_NE(sheet(), nullptr);
  run("message yes\ncommand 9044\n");
  EXPECT_EQ(sheet(), nullptr);
  EXPECT_EQ(Read(path("full.gvd")), WithValue(Fixture(), 4, 1, 3, 5.0));
}

// Exit asks once about a changed document: the main window's closing that follows asks
// nothing more.
TEST_F(Documents, ExitAsksOnceAboutEachChangedDocument) {
  run("open " + path("full.gvd") + "\n");
  ASSERT_TRUE(sheet()->GetDataView()->SetCellValue(1, 3, 5.0));
  run("message no\nquit\n");
  EXPECT_TRUE(app.exitRequested());
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  ASSERT_NE(frame, nullptr);
  frame->close();  // as the application's quit closes its windows
  QApplication::processEvents();
  EXPECT_EQ(err.str(), "");
  const std::string said = out.str();
  const size_t first = said.find("message: Save changes to full.gvd?");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("message: Save changes", first + 1), std::string::npos) << said;
}

// New windows open inside the window area, and Window > Cascade leaves each window readable,
// inside the area and one title bar below the last.
TEST_F(Documents, NewAndCascadedWindowsStayReadableInsideTheArea) {
  QFile text(path("notes.ks8"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("TI notes\n");
  text.close();
  korapp::CMainFrame* frame = korapp::APPUTIL_GetMainFrame();
  ASSERT_NE(frame, nullptr);
  frame->resize(900, 700);
  frame->show();
  QApplication::processEvents();
  run("open " + path("full.gvd") + "\nopen " + path("notes.ks8") + "\n");
  QApplication::processEvents();
  auto check = [&](const char* when) {
    const QRect area(QPoint(0, 0), frame->mdiArea()->viewport()->size());
    int count = 0;
    std::vector<QPoint> places;
    for (QMdiSubWindow* w : frame->mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
      ++count;
      EXPECT_TRUE(area.contains(w->geometry())) << when;
      EXPECT_GE(w->height(), std::min(120, area.height())) << when;
      EXPECT_GE(w->width(), std::min(160, area.width())) << when;
      places.push_back(w->pos());
    }
    EXPECT_EQ(count, 2);
    if (places.size() == 2) {
      EXPECT_NE(places[0], places[1]) << when;
    }
  };
  check("opened");
  run("command " + QString::number(korapp::ID_WINDOW_CASCADE) + "\n");
  check("cascaded");
}

// Delete Cases and Delete Variables on rows and columns the script selects: the commands are
// greyed until then, and delete what is selected.
TEST_F(Documents, SelectedRowsAndColumnsAreDeleted) {
  run("open " + path("full.gvd") + "\n");
  EXPECT_EQ(runner->run("command 9029\n"), 1);  // nothing selected: greyed
  err.str("");
  korwin32::ScriptRunner fresh(app, out, err);
  ASSERT_EQ(fresh.run("rows 2\ndialog 1235\npress 1\ncommand 9029\n"), 0) << err.str();
  ASSERT_EQ(sheet()->GetRecnum(), 2);
  std::vector<double> row;
  ASSERT_TRUE(sheet()->ReadRow(1, row));
  EXPECT_EQ(row, std::vector<double>({25.0, 1.0, 1800.25, 3.0}));  // the third case moved up
  ASSERT_EQ(fresh.run("columns 2\ndialog 1237\npress 1\ncommand 9028\n"), 0) << err.str();
  ASSERT_EQ(sheet()->GetVarnum(), 3);
  EXPECT_EQ(sheet()->GetGalvir()->pVarDesc[1].szName, "income");
  // a selection beyond the sheet is refused
  EXPECT_EQ(fresh.run("rows 3\n"), 1);
}

// Multiple Imputation: a criterion typed and Syntax pressed at once is checked before anything
// is written; the dialog stays open for a better value.
TEST_F(Documents, ImputationCriterionIsCheckedWhenSyntaxIsPressed) {
  run("open " + path("full.gvd") + "\n"
      "message ok\n"
      "dialog 1250\n"
      "select 1029 age\n"
      "press 1107\n"
      "set 1292 0.05\n"
      "press 1137\n"
      "print 1292\n"
      "press 2\n"
      "command 34059\n");
  EXPECT_NE(out.str().find("message: Convergence criterion must be a real number\\nbetween 0.0000001 and 0.01\n"
                           "text 1292: 0.05\n"),
            std::string::npos)
      << out.str();
  EXPECT_TRUE(QDir(tmp.path()).entryList({"*.gv2", "*.GV2"}, QDir::Files).isEmpty());
}

// The Open dialog's first filter names the syntax files and matches them.
TEST_F(Documents, OpenFiltersMatchTheFilesTheyName) {
  const QStringList filters = korwin32::CKorWin32App::OpenFilters();
  ASSERT_GE(filters.size(), 7);
  EXPECT_EQ(filters.front(), "Syntax Only (*.wpl *.ks8 *.gv2 *.syn)");
  EXPECT_EQ(filters.back(), "All Files (*)");
  // the chooser's reading: the patterns in the parentheses, separated by blanks
  const QString inner = filters.front().section('(', 1).chopped(1);
  for (const char* name : {"a.wpl", "b.ks8", "c.gv2", "d.syn"}) {
    bool matched = false;
    for (const QString& pattern : inner.split(' ', Qt::SkipEmptyParts))
      matched = matched || QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                               .match(name)
                               .hasMatch();
    EXPECT_TRUE(matched) << name;
  }
  EXPECT_TRUE(filters.contains("GALVIR Data (*.gvd)"));
}

}  // namespace documents_test
