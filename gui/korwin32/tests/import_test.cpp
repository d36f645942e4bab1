// Import Data driven by a script: the format follows the file's extension, the GVD name
// chosen without an extension takes ".gvd", and the sheet that shows the import is titled
// with the new file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <sstream>

#include "import_data.h"
#include "korapp/app_util.h"
#include "korapp/main_frame.h"
#include "kordata/data_doc.h"
#include "korwin32_app.h"
#include "script.h"

QApplication& korwin32TestApp();

namespace import_test {

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    korwin32TestApp();
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
    runner = std::make_unique<korwin32::ScriptRunner>(app, out, err);
    ASSERT_TRUE(app.InitInstance({true, true, {}}));
  }
  void TearDown() override {
    runner.reset();
    app.ExitInstance();
  }
  QString path(const QString& name) const { return tmp.path() + "/" + name; }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  void run(const QString& script) { ASSERT_EQ(runner->run(script), 0) << err.str() << "\n" << out.str(); }

  QTemporaryDir tmp;
  korwin32::CKorWin32App app;
  std::ostringstream out, err;
  std::unique_ptr<korwin32::ScriptRunner> runner;
};

TEST(ImportFormat, TheFileNamesItsFormatWhereTheFilterDoesNot) {
  struct Case {
    const char* file;
    int row, expected;
  };
  // rows: 1 Access (*.mdb), 2 Free Format (*.dat), 3 Comma Delimited (*.csv), 4 Tab Delimited
  // (*.txt), 32 SPSS Data File (*.sav)
  for (const Case& c : {Case{"a.csv", 1, 3}, Case{"a.CSV", 1, 3}, Case{"a.mdb", 1, 1}, Case{"a.dat", 3, 2},
                        Case{"a.txt", 4, 4}, Case{"a.sav", 1, 32}, Case{"a.xyz", 2, 2}, Case{"a.csv", 0, 3}})
    EXPECT_EQ(korwin32::FormatRow(c.file, c.row), c.expected) << c.file << " " << c.row;
}

// The count dialog: OK and Cancel side by side at the bottom right below the other controls,
// each as wide as its text; the tab order runs through the controls as they read.
TEST(ImportFormat, CountDialogHasItsButtonsInARowAtTheBottomRight) {
  korwin32TestApp();
  korwin32::CNumVarDlg dlg(5, true);
  dlg.adjustSize();
  dlg.resize(dlg.width() + 100, dlg.height());  // wider than needed: the buttons stay right
  dlg.layout()->activate();
  auto* ok = dlg.findChild<QPushButton*>("1");
  auto* cancel = dlg.findChild<QPushButton*>("2");
  auto* names = dlg.findChild<QWidget*>(QString::number(korwin32::CNumVarDlg::IDC_NAMES));
  auto* number = dlg.findChild<QWidget*>(QString::number(korwin32::CNumVarDlg::IDC_NUMBER));
  auto* spin = dlg.findChild<QWidget*>(QString::number(korwin32::CNumVarDlg::IDC_SPIN));
  ASSERT_TRUE(ok && cancel && names && number && spin);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_EQ(ok->geometry().top(), cancel->geometry().top());
  EXPECT_LT(ok->geometry().right(), cancel->geometry().left());
  EXPECT_GT(ok->geometry().top(), names->geometry().bottom());
  const int margin = dlg.width() - cancel->geometry().right();
  EXPECT_LE(margin, 20);
  EXPECT_LT(ok->width() + cancel->width(), dlg.width() / 2 + 60);
  std::vector<QWidget*> order{number, spin, names, ok, cancel};
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    QWidget* next = order[i]->nextInFocusChain();
    while (next && next != order[i + 1] && (next->focusPolicy() == Qt::NoFocus || order[i]->isAncestorOf(next))) next = next->nextInFocusChain();
    EXPECT_EQ(next, order[i + 1]) << i;
  }
}

// A .csv typed into the chooser while it shows the first filter; the sheet of another file
// is open and shows the import under the new name.
TEST_F(Import, TypedCsvIsReadAsCommaDelimitedAndTheSheetTakesItsName) {
  write("scores.csv", "a,b,c\n1,2,3\n4,5,6\n");
  korapp::CDocTemplate* type = korapp::APPUTIL_GetApp()->FindDocTemplate("GALVIR Data");
  ASSERT_NE(type, nullptr);
  run("file " + path("scores.csv") + "\nfile " + path("scores") + "\ndialog 510\nprint 1010\npress 1\ncommand 9045\n");
  EXPECT_NE(out.str().find("text 1010: 3"), std::string::npos) << out.str();
  ASSERT_TRUE(QFile::exists(path("scores.gvd")));
  EXPECT_FALSE(QFile::exists(path("scores")));
  ASSERT_EQ(type->documents().size(), 1u);
  auto* sheet = dynamic_cast<kordata::CDataDoc*>(type->documents().front().get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->GetVarnum(), 3);
  EXPECT_EQ(sheet->GetRecnum(), 2);

  // a second import while that sheet is open: the sheet shows the new file, by its name
  write("more.csv", "x,y\n7,8\n");
  run("file " + path("more.csv") + "\nfile " + path("more") + "\ndialog 510\npress 1\ncommand 9045\n");
  ASSERT_TRUE(QFile::exists(path("more.gvd")));
  korapp::CView* view = korapp::APPUTIL_GetMainFrame()->GetActiveView();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetDocument(), nullptr);
  EXPECT_TRUE(view->GetDocument()->GetPathName().endsWith("more.gvd"));
  EXPECT_EQ(view->windowTitle(), "more.gvd");
}

// Names a sheet cannot take as they are (longer than 8 characters, colliding once cut, with a
// dot) are listed with the names they took when the import ends; valid names pass unsaid.
TEST_F(Import, RenamedVariablesAreListed) {
  struct Case {
    const char* header;
    const char* listed;  // the message's list, or none
  };
  const Case cases[] = {
      {"rating,complain,raises", nullptr},
      {"rating,complaints,complaints2,x.1",
       "These names were changed:\\n    complaints as complain\\n    complaints2 as complai2\\n    x.1 as x_1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const int n = static_cast<int>(QByteArray(c.header).count(',')) + 1;
    QByteArray csv = QByteArray(c.header) + "\n";
    for (int row = 0; row < 2; ++row) {
      for (int k = 0; k < n; ++k) csv += QByteArray::number(row * n + k) + (k + 1 < n ? "," : "\n");
    }
    write("names.csv", csv);
    QFile::remove(path("names.gvd"));
    out.str("");
    run("file " + path("names.csv") + "\nfile " + path("names") + "\ndialog 510\npress 1\n" +
        (c.listed ? "message ok\n" : "") + "command 9045\n");
    ASSERT_TRUE(QFile::exists(path("names.gvd")));
    if (c.listed) {
      EXPECT_NE(out.str().find(c.listed), std::string::npos) << out.str();
    } else {
      EXPECT_EQ(out.str().find("message:"), std::string::npos) << out.str();
    }
    run("command 9044\n");
  }
}

// File > Import Data of SPSS and Stata files: a file cut short is refused with its name and
// what is wrong with it, and no sheet is made; a whole file's UTF-8 name is taken once in ASCII
// (the box of changed names says so), and the status bar names the text variables left out and
// says what the numbers of its dates count.
TEST_F(Import, ForeignFilesSayWhatTheImportDid) {
  for (const char* f : {"schools.sav", "schools.dta", "cut.sav", "cut.dta"})
    ASSERT_TRUE(QFile::copy(QString(SUITE_TEST_DIR "/tests/testdata/import/") + f, path(f)));
  const struct {
    const char* file;
    const char* counts;
  } whole[] = {{"schools.sav", "seconds since 14 October 1582"}, {"schools.dta", "days since 1 January 1960"}};
  for (const auto& c : whole) {
    SCOPED_TRACE(c.file);
    out.str("");
    run("file " + path(c.file) + "\nfile " + path("sheet") + "\nmessage ok\ncommand 9045\nstatus\n");
    EXPECT_EQ(out.str(), "message: A variable name is at most 8 letters, digits or _, a letter first, and unique. "
                         "These names were changed:\\n    Sch\xC3\xBCle as Schule\n"
                         "status: 6 cases of 3 variables imported; text variables left out: name; dates kept as "
                         "numbers (born: " + std::string(c.counts) + ")\n");
    auto* doc = dynamic_cast<kordata::CDataDoc*>(korapp::APPUTIL_GetApp()->FindOpenDoc(path("sheet.gvd"), 0, 1));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetVarnum(), 3);
    EXPECT_EQ(doc->GetRecnum(), 6);
    run("command 57602\n");
    QFile::remove(path("sheet.gvd"));
  }
  for (const char* cut : {"cut.sav", "cut.dta"}) {
    SCOPED_TRACE(cut);
    out.str("");
    run("file " + path(cut) + "\nfile " + path("cutsheet") + "\nmessage ok\ncommand 9045\n");
    const std::string shown = out.str();
    EXPECT_EQ(shown.rfind("message: " + path(cut).toStdString() + " ends early: it holds ", 0), 0u) << shown;
    EXPECT_NE(shown.find("announces 6 cases"), std::string::npos) << shown;
    EXPECT_NE(shown.find("nothing was imported"), std::string::npos) << shown;
    EXPECT_FALSE(QFile::exists(path("cutsheet.gvd")));
  }
}

}  // namespace import_test

