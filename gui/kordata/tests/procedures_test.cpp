// GALVIR procedures from the data view: the dialogs write the command file beside the data
// file; Syntax opens it, Run starts galvir27 and opens its report.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/galvir_dialogs.h"
#include "korutils/drag_drop.h"
#include "korutils/up_down.h"
#include "qt_app.h"
#include "temp_dir.h"

namespace {

using namespace kordata;
namespace fs = std::filesystem;

// Builds a path into the read-only survey inputs under the source tree. The fixture copies
// survey.gvd from here, while the expected CSV files are read in place.
std::string testdata(const std::string& name) { return std::string(SUITE_TEST_DIR) + "/tests/testdata/survey/" + name; }

// Reads the whole file as bytes, without newline translation, so the tests can compare exact text.
// A file that cannot be opened gives an empty string, so a command file that was never written
// shows up as a failed comparison and not as an exception.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits on every comma with no quoting, and keeps the first line as an ordinary row. An empty
// line gives an empty row, and an empty field after a final comma is dropped.
std::vector<std::vector<std::string>> csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    rows.emplace_back();
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, ',')) rows.back().push_back(f);
  }
  return rows;
}

// Dialogs are run by the test's script; message boxes are recorded.
struct ScriptedServices : korapp::UiServices {
  // Stands in for the user: it gets the dialog and its resource id, works the controls, and its
  // return value becomes the modal result. While it is empty, runModal answers IDCANCEL, so a
  // command run without a script cannot get past a dialog.
  std::function<int(QDialog&, int)> script;
  // Both vectors grow together, with an empty caption pushed for a plain box, so the same index,
  // or back() on each, describes one message box.
  std::vector<QString> messages, captions;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    captions.push_back({});
    // Each box is answered with OK. Where the dialog asks a question, as the probit dialog does
    // about non-ordinal variables, the test therefore follows the accepting branch.
    return korapp::kIdOk;
  }
  int captionedBox(const QString& text, const QString& caption, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    captions.push_back(caption);
    return korapp::kIdOk;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int*) override { return {}; }
  int runModal(QDialog& dialog, int idd) override { return script ? script(dialog, idd) : IDCANCEL; }
};

// Controls carry their numeric resource id as the Qt object name, so item<QLineEdit>(dlg, 1099)
// looks for a QLineEdit named "1099". A missing control or a wrong type only records a failure
// with the id and returns null, so callers that dereference the result stop there.
template <typename T>
T* item(QObject* dlg, int id) {
  T* w = dlg->findChild<T*>(QString::number(id));
  EXPECT_TRUE(w) << id;
  return w;
}

// Replaces the selection instead of extending it. Rows are zero-based while most command lines
// number variables from one, so rows {2, 4} appear in the command file as "3 5".
void selectRows(QListWidget* list, const std::vector<int>& rows) {
  list->clearSelection();
  for (int r : rows) list->item(r)->setSelected(true);
}

// A procedure command, the script of its dialog and the command file's lines after SY.
struct DialogCase {
  int command;
  // Checks and fills the dialog, then returns the code runModal hands back, normally the dialog's
  // own result after its Syntax or Run path has closed it.
  std::function<int(QDialog&)> fill;
  std::vector<std::string> lines;
};

// The Qt application before the document and its view.
struct QtFirst {
  // As a base class this is built before the members of Procedures, so the application exists when
  // the doc member is constructed. Starting it in the fixture's constructor body would be too
  // late.
  QtFirst() { korapp_test::qtApp(); }
};

struct Procedures : ::testing::Test, QtFirst {
  Procedures() {
    // The services go in before the library is initialised and the document opened, so message
    // boxes raised from here on are recorded in ui.
    korapp::setServices(&ui);
    korapp::APPUTIL_InitDLL();
    // Takes the place of the application's open-a-document step. Each requested path is logged in
    // order, which is how the tests tell a save, a report and a reload apart. Returning nullptr
    // means that no document object comes out of the request.
    korapp::APPUTIL_GetApp()->setDocumentOpener([this](const QString& p) -> korapp::CDocument* {
      opened.push_back(p.toStdString());
      if (p.toStdString() == data) doc.OnOpenDocument(p);  // an open document is read again
      return nullptr;
    });
    setenv("KORWIN32_ENGINE_DIR", GALVIR27_DIR, 1);
    // Works on a copy in the temporary directory, because the engine rewrites the data file and
    // the command file and report are written next to it.
    fs::copy_file(testdata("survey.gvd"), data);
    EXPECT_TRUE(doc.OnOpenDocument(QString::fromStdString(data)));
    doc.SetPathName(QString::fromStdString(data));
  }
  // Runs while ui, dir and doc still exist, since members are destroyed after this body. The
  // services pointer is cleared here so that nothing keeps the address of ui once it is gone.
  ~Procedures() override {
    unsetenv("KORWIN32_ENGINE_DIR");
    korapp::APPUTIL_ExitDLL();
    korapp::setServices(nullptr);
  }
  // The command file's lines after its SY line.
  std::vector<std::string> commandLines() const {
    std::istringstream in(slurp(dir / "survey.GV2"));
    std::vector<std::string> lines;
    std::string line;
    bool after = false;
    while (std::getline(in, line)) {
      // Collecting comes before the test for SY=, so the SY line itself is left out and collection
      // starts with the line after it. A file without that line, or no file, gives an empty
      // vector.
      if (after) lines.push_back(line);
      if (line.find("SY='") != std::string::npos) after = true;  // "RP=n SY=..." for repetitions
    }
    return lines;
  }
  ScriptedServices ui;
  engines::testing::TempDir dir;
  // The initialiser uses dir, so dir has to stay declared above it: members are initialised in
  // declaration order.
  std::string data = dir / "survey.gvd";
  CDataDoc doc;
  // Paths passed to the document opener, oldest first. Tests that run several commands clear it in
  // between.
  std::vector<std::string> opened;
};

// Recode of q1 and q2, 1 to 5 to 0, run: the command file, galvir27 rewriting the GVD file, its
// report, the ready file's 0 and the data read again; an unsaved edit is saved before the run.
TEST_F(Procedures, RecodeRunsTheEngineOnTheSavedFileAndReloads) {
  CDataView& view = *doc.GetDataView();
  // Rows and columns are zero-based: id is column 0, q1 to q6 are 1 to 6, age is 7 and score is 8.
  ASSERT_TRUE(view.SetCellValue(0, 7, 42.0));  // age of case 1, not saved yet
  ui.script = [](QDialog& d, int idd) {
    EXPECT_EQ(idd, CRecodeDlg::IDD);
    auto& dlg = dynamic_cast<CRecodeDlg&>(d);
    EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());
    // Rows 1 and 2 are q1 and q2. The entry in the dialog's list names them, while the command
    // file numbers them from one, giving "RE 2 3".
    selectRows(item<QListWidget>(&dlg, 1029), {1, 2});
    EXPECT_TRUE(dlg.GetDlgItem(1098)->isEnabled());
    dlg.OnOldValue(1087);  // system missing: the new value cannot be
    EXPECT_FALSE(dlg.GetDlgItem(1090)->isEnabled());
    dlg.OnOldValue(1098);
    EXPECT_TRUE(dlg.GetDlgItem(1090)->isEnabled());
    EXPECT_FALSE(dlg.GetDlgItem(1095)->isEnabled());
    item<QLineEdit>(&dlg, 1099)->setText("1");
    item<QLineEdit>(&dlg, 1101)->setText("5");
    dlg.OnNewValue(1093);
    item<QLineEdit>(&dlg, 1096)->setText("0");
    dlg.OnAdd();
    EXPECT_EQ(item<QListWidget>(&dlg, 1161)->item(0)->text(), "recode q1 q2 old=1 - 5 new=0 ");
    EXPECT_TRUE(dlg.GetDlgItem(IDOK)->isEnabled());
    return IDOK;
  };
  ASSERT_TRUE(view.OnCmdMsg(1215));
  EXPECT_EQ(slurp(dir / "survey.GV2"),
            "!GALVIR SYNTAX: Can be edited \nSY='" + data + "'\nRE 2 3 old=1 - 5 new=0 \nOU XM\n");
  // The data path appears twice because the unsaved edit also sends the save through the opener.
  // Without an edit the first entry is absent, as in the Compute run.
  EXPECT_EQ(opened, std::vector<std::string>({data, dir / "survey.OUT", data}));  // save, report, reload
  EXPECT_TRUE(fs::exists(dir / "survey.OUT"));
  EXPECT_EQ(slurp(dir / "GALREADY.FIL").substr(0, 1), "0");
  EXPECT_FALSE(doc.IsModified());
  // The streamed text is evaluated only when the assertion fails, so messages[0] is not read from
  // an empty vector. Stopping here puts the recorded message in the test output.
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].toStdString();

  const auto expected = csv(testdata("recoded.csv"));
  ASSERT_EQ(doc.GetRecnum(), static_cast<long>(expected.size()));
  std::vector<double> row;
  for (size_t r = 0; r < expected.size(); ++r) {
    ASSERT_TRUE(doc.ReadRow(static_cast<long>(r), row));
    for (size_t j = 0; j < expected[r].size(); ++j) {
      // recoded.csv was made from the unedited data, so this one cell is compared with the value
      // typed above instead.
      if (r == 0 && j == 7) {
        EXPECT_EQ(row[j], 42.0);  // the edit reached the engine's file
      } else if (expected[r][j] == "NA") {
        // The expected file writes every kind of missing value as NA, while the data set keeps the
        // actual code: the global -999999, or a variable's own 9 or 99.
        EXPECT_TRUE(row[j] == -999999.0 || row[j] == 9.0 || row[j] == 99.0) << r << "," << j;
      } else {
        EXPECT_EQ(row[j], std::stod(expected[r][j])) << r << "," << j;
      }
    }
  }
}

// Data Screening: the contents block of the data set, then galvir27's report holds each
// variable's mean without its missing codes.
TEST_F(Procedures, DataScreeningReportsTheMeans) {
  // No script is set, so this command has to reach the engine without needing an accepted dialog.
  ASSERT_TRUE(doc.GetDataView()->OnCmdMsg(9248));
  const std::string command = slurp(dir / "survey.GV2");
  // Each fragment is searched for separately, so the test fixes their wording but not their order
  // or the lines between them.
  for (const char* part : {"!DA NI=9 NO=12 MI= -999999 TR=LI \n!LA\n!id q1 q2 q3 q4 q5 q6 age \n!score \n",
                           "!CO id \n!OR q1 \n", "!MI   9.00,  99.00  q1\n", "!End of Contents \n"})
    EXPECT_NE(command.find(part), std::string::npos) << part;
  // The data are unmodified and the engine does not change them here, so there is neither a save
  // before the report nor a reload after it.
  EXPECT_EQ(opened, std::vector<std::string>({dir / "survey.OUT"}));
  const std::string report = slurp(dir / "survey.OUT");
  const size_t table = report.find(" Variable     Mean  St. Dev.");
  ASSERT_NE(table, std::string::npos);
  size_t seen = 0;
  for (const auto& m : csv(testdata("means.csv"))) {
    // Names are right-aligned in nine columns, so "q1" is searched for as a newline, seven spaces,
    // "q1" and a space. Starting at the table heading avoids matches earlier in the report, and
    // the padding keeps one name from matching inside another. Names must not exceed nine
    // characters, or the unsigned subtraction wraps.
    const size_t at = report.find("\n" + std::string(9 - m[0].size(), ' ') + m[0] + " ", table);
    ASSERT_NE(at, std::string::npos) << m[0];
    // The match starts at the newline, so adding 1 for it and 9 for the name column lands on the
    // blank after the name. strtod skips the blanks and reads the first number, the mean.
    const double mean = std::strtod(report.c_str() + at + 10, nullptr);
    EXPECT_NEAR(mean, std::stod(m[2]), 0.0005) << m[0];
    ++seen;
  }
  // Guards against an empty or shortened means.csv, with which the loop would pass while checking
  // little or nothing.
  EXPECT_EQ(seen, 9u);
}

// Syntax of the procedure dialogs: the command file is written and opened, no engine runs.
TEST_F(Procedures, SyntaxOfTheProcedureDialogs) {
  const std::vector<DialogCase> cases = {
      {9240,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CImputeDlg&>(d);
         // Rows 2 and 4 go to list 0 and become "(3 5 )". Rows 0 and 1 go to list 1 and become "(1
         // 2 )".
         selectRows(item<QListWidget>(&dlg, 1029), {2, 4});
         dlg.OnSelchangeVariables();
         dlg.OnAdd(0);
         EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());  // the matching list is empty
         selectRows(item<QListWidget>(&dlg, 1029), {0, 1});
         dlg.OnAdd(1);
         dlg.OnAdd(1);  // no duplicates
         EXPECT_EQ(dlg.target(1)->count(), 2);
         EXPECT_TRUE(dlg.GetDlgItem(IDOK)->isEnabled());
         item<QRadioButton>(&dlg, 1157)->setChecked(true);
         // OnFinish returns false and leaves the dialog open when a value is out of range, so the
         // same dialog can be corrected and finished. The accepted 0.25 is written with six
         // decimals as VR=0.250000.
         item<QLineEdit>(&dlg, 1153)->setText("0.6");
         EXPECT_FALSE(dlg.OnFinish(IDC_SYNTAX));  // above 0.5
         item<QLineEdit>(&dlg, 1153)->setText("0.25");
         EXPECT_TRUE(dlg.OnFinish(IDC_SYNTAX));
         return dlg.result();
       },
       {"IMPUTE (3 5 ) (1 2 )  VR=0.250000 XN ", "OU MA=CM XT XM "}},
      {34044,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CFactorAnalysisDlg&>(d);
         selectRows(item<QListWidget>(&dlg, 1029), {1, 4});
         dlg.OnAdd();
         item<QRadioButton>(&dlg, 1370)->setChecked(true);
         dlg.OnFinish(IDC_SYNTAX);
         return dlg.result();
       },
       {"", "SE 2 5 ", "FA MR", "OU MA=CM XT XM "}},
      {34043,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CRegressionDlg&>(d);
         auto* vars = item<QListWidget>(&dlg, 1029);
         // Fills the three lists in turn and checks that OK stays disabled until the last one has
         // an entry. The SE line lists the variables in list order, 4 then 1 2 then 3 5, and the
         // RG line refers to positions in that new order: 1 is variable 4, 2 3 are variables 1 and
         // 2, and 4 5 are variables 3 and 5.
         for (auto [rows, target] : {std::pair<std::vector<int>, size_t>{{3}, 0}, {{0, 1}, 1}, {{2, 4}, 2}}) {
           EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());
           selectRows(vars, rows);
           dlg.OnAdd(target);
         }
         EXPECT_TRUE(dlg.GetDlgItem(IDOK)->isEnabled());
         dlg.OnFinish(IDC_SYNTAX);
         return dlg.result();
       },
       {"DA TR=LI", "SE 4 1 2 3 5 ", "RG 1 ON 2 3 WITH 4 5 ", "OU MA=CM XT XM "}},
      {1217,
       [this](QDialog& d) {
         auto& dlg = dynamic_cast<CSelectDataDlg&>(d);
         dlg.SetActivePage(1);
         CCaseSelectPage* page = dlg.casePage();
         selectRows(item<QListWidget>(page, 1244), {0, 2});
         page->OnCondKind(1253);
         page->OnCompare(1256);
         item<QCheckBox>(page, 1252)->setChecked(true);
         // The trailing letter must make the whole entry invalid instead of being read as 5. That
         // nothing was added shows below, where the case-number condition is item 1, directly
         // after the corrected "5" condition.
         item<QLineEdit>(page, 1258)->setText("5x");
         page->OnAdd();
         EXPECT_EQ(ui.messages.back(), "Please enter a numeric value.");
         item<QLineEdit>(page, 1258)->setText("5");
         page->OnAdd();
         page->OnCondKind(1254);
         page->OnCaseRule(1261);
         // The case-number rule and the value comparison use different edit boxes, and choosing
         // one kind of condition disables the other's box.
         EXPECT_TRUE(item<QLineEdit>(page, 1263)->isEnabled());
         EXPECT_FALSE(item<QLineEdit>(page, 1258)->isEnabled());
         item<QLineEdit>(page, 1263)->setText("100");
         page->OnAdd();
         EXPECT_EQ(item<QListWidget>(page, 1264)->item(1)->text(), "Select those cases number that are less than 100");
         dlg.OnSyntax();  // the variable page was not shown: no select line
         return dlg.result();
       },
       {"SD 1 3 > 5", "SC CASE < 100", "OU XM"}},
      {9249,
       [](QDialog& d) {
         // Commands 9249, 1232, 9243 and 9244 in this table all open this class. The command
         // decides which buttons, checks and line formats apply, so a change to the class has to
         // be tried against each of them.
         auto& dlg = dynamic_cast<COrdinalListDlg&>(d);
         auto* vars = item<QListWidget>(&dlg, 1029);
         selectRows(vars, {1, 2, 3});
         dlg.OnSelchangeVariables();
         EXPECT_FALSE(dlg.GetDlgItem(1033)->isEnabled());  // exactly two
         selectRows(vars, {1, 2});
         dlg.OnSelchangeVariables();
         EXPECT_TRUE(dlg.GetDlgItem(1033)->isEnabled());
         dlg.OnAdd();
         dlg.OnFinish(IDC_SYNTAX);
         return dlg.result();
       },
       {"HT q1 q2", "OU MA=KM XT XM "}},
      {1232,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<COrdinalListDlg&>(d);
         auto* entries = item<QListWidget>(&dlg, 1161);
         selectRows(item<QListWidget>(&dlg, 1029), {1, 2, 3});
         dlg.OnAdd();
         // One press of Add makes a single command line for all three variables but three list
         // entries, so entries and lines do not correspond one to one. Removal works by position
         // in both, which the next steps depend on.
         EXPECT_EQ(dlg.lines(), std::vector<std::string>({"NS 2 3 4 "}));
         EXPECT_EQ(entries->count(), 3);
         selectRows(entries, {1});  // no line at that position
         dlg.OnRemove();
         EXPECT_EQ(dlg.lines().size(), 1u);
         // Position 0 exists in both lists, so the only command line goes together with the entry.
         // Of the three entries one went before and one goes now, leaving one entry with no line
         // behind it.
         selectRows(entries, {0});
         dlg.OnRemove();
         EXPECT_TRUE(dlg.lines().empty());
         EXPECT_EQ(entries->count(), 1);
         EXPECT_TRUE(dlg.GetDlgItem(IDOK)->isEnabled());  // an entry is left
         selectRows(item<QListWidget>(&dlg, 1029), {5});
         dlg.OnAdd();
         dlg.OnFinish(IDC_SYNTAX);
         return dlg.result();
       },
       {"NS 6 ", "OU MA=CM XT XM "}},
      {9243,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<COrdinalListDlg&>(d);
         selectRows(item<QListWidget>(&dlg, 1029), {1, 2});
         dlg.OnAdd();
         EXPECT_FALSE(dlg.OnFinish(IDC_SYNTAX));  // no threshold file
         // The file name is attached to the first FT line only: "FT=th.dat   q1" is followed by a
         // plain "FT q2".
         item<QLineEdit>(&dlg, 1200)->setText("th.dat");
         EXPECT_TRUE(dlg.OnFinish(IDC_SYNTAX));
         return dlg.result();
       },
       {"FT=th.dat   q1", "FT q2", "OU MA=KM XT XM "}},
      {9244,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<COrdinalListDlg&>(d);
         selectRows(item<QListWidget>(&dlg, 1029), {1, 2, 3});
         dlg.OnSelchangeVariables();
         dlg.OnAdd();
         // With this box checked, the file name goes to the end of the output line as TH=eq.th and
         // not onto the ET line.
         item<QCheckBox>(&dlg, 1198)->setChecked(true);
         item<QLineEdit>(&dlg, 1200)->setText("eq.th");
         dlg.OnFinish(IDC_SYNTAX);
         return dlg.result();
       },
       {"ET  q1 q2 q3", "OU MA=KM XT XM  TH=eq.th "}},
      {1226,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CBootstrapDlg&>(d);
         EXPECT_FALSE(dlg.GetDlgItem(1174)->isEnabled());
         item<QCheckBox>(&dlg, 1170)->setChecked(true);
         dlg.OnCheck(1170);
         EXPECT_TRUE(dlg.GetDlgItem(1174)->isEnabled());
         // Zero samples are refused and the dialog stays open, so 200 can be entered in the same
         // dialog and appears as BS=200.
         item<QLineEdit>(&dlg, 1171)->setText("0");
         EXPECT_FALSE(dlg.OnFinish(IDC_SYNTAX));
         item<QLineEdit>(&dlg, 1171)->setText("200");
         // Set directly on the dialog's output options, without opening their own dialog. It comes
         // out as RP=3 at the start of the OU line.
         dlg.ou.nRepeat = 3;
         EXPECT_TRUE(dlg.OnFinish(IDC_SYNTAX));
         return dlg.result();
       },
       {"OU RP=3 XT XM  BS=200 SF=50 BM=mafile "}},
      {1217,
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CSelectDataDlg&>(d);
         CVariableSelectPage* page = dlg.variablePage();
         auto* vars = item<QListWidget>(page, 1244);
         // The order of choosing is kept, not sorted: rows 2, 0 and 6 give "SE 3 1 7", and the
         // second 2 changes nothing.
         for (int row : {2, 0, 6, 2}) {
           selectRows(vars, {row});
           page->OnSelect();  // the same variable once only
         }
         dlg.OnSyntax();
         // The leading newline is part of the stored string, which is why the expected command
         // lines begin with an empty one.
         EXPECT_EQ(page->m_strSelect, "\nSE 3 1 7 ");
         return dlg.result();
       },
       {"", "SE 3 1 7 ", "OU XT XM "}},  // Syntax on the variable page takes the output options
  };
  for (const DialogCase& c : cases) {
    opened.clear();
    // Removes the previous case's command file, so a command that writes nothing cannot pass on
    // old contents.
    fs::remove(dir / "survey.GV2");
    ui.script = [&](QDialog& d, int) { return c.fill(d); };
    ASSERT_TRUE(doc.GetDataView()->OnCmdMsg(c.command));
    EXPECT_EQ(commandLines(), c.lines) << c.command;
    EXPECT_EQ(opened, std::vector<std::string>({dir / "survey.GV2"})) << c.command;
  }
  // Checked once after all the cases: a single engine run among them would have left its report or
  // ready file in the directory.
  EXPECT_FALSE(fs::exists(dir / "survey.OUT"));
  EXPECT_FALSE(fs::exists(dir / "GALREADY.FIL"));

  // a cancelled dialog writes nothing
  ui.script = [](QDialog&, int) { return IDCANCEL; };
  // The last case left a command file behind, so it has to go before its absence can prove
  // anything.
  fs::remove(dir / "survey.GV2");
  doc.GetDataView()->OnCmdMsg(9242);
  EXPECT_FALSE(fs::exists(dir / "survey.GV2"));

  // a data file whose path the SY line cannot quote: a message, no file, no run
  opened.clear();
  // The apostrophe would close the quoted name early: in SY='...it's.gvd' the name would end after
  // "it". Only the document's path changes here, no such file is created.
  doc.SetPathName(QString::fromStdString(dir / "it's.gvd"));
  doc.GetDataView()->OnCmdMsg(9248);
  EXPECT_FALSE(fs::exists(dir / "it's.GV2"));
  EXPECT_TRUE(opened.empty());
  EXPECT_NE(ui.messages.back().indexOf("cannot be named in the command file"), -1);
}

// The Probit Regressions' Fixed Thresholds page on the caller's lines: they are shown again,
// and "<< Previous" needs the threshold file.
TEST_F(Procedures, FixedThresholdsPageKeepsTheCallersLines) {
  // The dialog edits this vector through the pointer it is given, so it must outlive both dialogs
  // below. The file name travels separately, in thresholdFile.
  std::vector<std::string> fixed;
  {
    COrdinalListDlg page(doc.GetDataView(), COrdinalListDlg::kFixedPage, &fixed, "");
    selectRows(item<QListWidget>(&page, 1029), {1, 3});
    page.OnAdd();
    // Finishing with OK is refused while lines exist but no threshold file is named. The second
    // dialog receives the name through its constructor instead.
    EXPECT_FALSE(page.OnFinish(IDOK));
    item<QLineEdit>(&page, 1200)->setText("th.dat");
    EXPECT_TRUE(page.OnFinish(IDOK));
    EXPECT_EQ(page.thresholdFile, "th.dat");
  }
  // Lines handed back to the caller carry no file name, unlike the FT=th.dat form in the finished
  // command file.
  EXPECT_EQ(fixed, std::vector<std::string>({"FT q1", "FT q3"}));
  COrdinalListDlg again(doc.GetDataView(), COrdinalListDlg::kFixedPage, &fixed, "th.dat");
  auto* entries = item<QListWidget>(&again, 1161);
  ASSERT_EQ(entries->count(), 2);
  EXPECT_EQ(entries->item(1)->text(), "Fix threshold for q3");
  EXPECT_TRUE(again.GetDlgItem(IDOK)->isEnabled());
  selectRows(entries, {0, 1});
  again.OnRemove();
  EXPECT_TRUE(fixed.empty());
  EXPECT_TRUE(again.GetDlgItem(IDOK)->isEnabled());  // borrowed: nothing is disabled
}

// Delete Missing Values: the engine's complete cases replace the data set on the first page,
// without a report; a run that leaves no case keeps the data and opens the report.
TEST_F(Procedures, DeleteMissingValues) {
  CDataView& view = *doc.GetDataView();
  ui.script = [](QDialog& d, int idd) {
    EXPECT_EQ(idd, CDeleteMissingDlg::IDD);
    // The pointer form of dynamic_cast turns a wrong dialog type into a cancelled command. The
    // reference form used elsewhere would throw.
    return dynamic_cast<CDeleteMissingDlg*>(&d) ? IDOK : IDCANCEL;
  };
  view.OnCmdMsg(9025);
  ASSERT_TRUE(view.OnCmdMsg(34046));
  // The document had no edits, so nothing is saved first, and a successful run opens no report.
  // The complete cases are taken into the open document, which is why it counts as modified and
  // not as reloaded.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(doc.IsModified());
  EXPECT_EQ(view.ColumnPage(), 0);
  EXPECT_NE(slurp(dir / "survey.GV2").find("OU RA="), std::string::npos);
  const auto complete = csv(testdata("complete.csv"));
  ASSERT_EQ(doc.GetRecnum(), static_cast<long>(complete.size()));
  std::vector<double> row;
  for (size_t r = 0; r < complete.size(); ++r) {
    ASSERT_TRUE(doc.ReadRow(static_cast<long>(r), row));
    // The cases come back through a raw data file named by RA=, so values are compared to within
    // half a unit of the sixth decimal instead of exactly.
    for (size_t j = 0; j < complete[r].size(); ++j) EXPECT_NEAR(row[j], std::stod(complete[r][j]), 5e-7) << r;
  }

  // every case missing in q2: nothing comes back, the data stay
  for (long r = 0; r < doc.GetRecnum(); ++r) ASSERT_TRUE(view.SetCellValue(r, 2, -999999.0));
  // The document is now modified by the first run and the edits above, so this run begins with a
  // save, and the data path precedes the report in opened.
  ASSERT_TRUE(view.OnCmdMsg(34046));
  EXPECT_EQ(doc.GetRecnum(), static_cast<long>(complete.size()));
  EXPECT_EQ(opened, std::vector<std::string>({data, dir / "survey.OUT"}));  // saved, then the report
}

// One variable's missing values, category labels and type.
TEST_F(Procedures, VariableDefinitionDialogs) {
  GALVIRSTRUCT g = *doc.GetGalvir();
  // A copy of q1's description. The dialogs below change this copy one after another, so each
  // block starts from what the previous one left.
  VARDESC v = g.pVarDesc[1];
  int deletion = 1;
  {
    CMissingValuesDlg dlg(nullptr, &v, &g, &deletion);
    EXPECT_EQ(dlg.windowTitle(), "Missing Values for q1 ...");
    EXPECT_EQ(item<QLineEdit>(&dlg, 1072)->text(), "99.000000");
    EXPECT_TRUE(item<QRadioButton>(&dlg, 1166)->isChecked());
    // Emptying the box unsets the second code, 99, while the first box is left alone and keeps its
    // 9.
    item<QLineEdit>(&dlg, 1072)->clear();
    item<QLineEdit>(&dlg, 1078)->setText("1");  // a low end alone is no range
    // This box belongs to the whole data set: its value lands in g and not in the variable's
    // description.
    item<QLineEdit>(&dlg, 1104)->setText("-9");
    item<QRadioButton>(&dlg, 1165)->setChecked(true);
    dlg.OnOK();
    EXPECT_EQ(v.dMissCode[0], 9.0);
    EXPECT_FALSE(IsSetValue(v.dMissCode[1]));
    EXPECT_FALSE(IsSetValue(v.dMissLow));
    EXPECT_FALSE(IsSetValue(v.dMissHigh));
    EXPECT_EQ(g.dMissCode[0], -9.0);
    EXPECT_EQ(deletion, 0);
  }
  {
    CMissingValuesDlg dlg(nullptr, &v, &g, &deletion);
    item<QRadioButton>(&dlg, 1089)->setChecked(true);
    // Choosing no missing values disables the code boxes, and OK then clears the 9 that survived
    // the previous dialog.
    dlg.OnNoMissing(true);
    EXPECT_FALSE(dlg.GetDlgItem(1102)->isEnabled());
    dlg.OnOK();
    EXPECT_FALSE(IsSetValue(v.dMissCode[0]));
  }
  {
    CATLABELS labels{};
    CATVALUES values{};
    CCategoryLabelsDlg dlg(nullptr, &v, &labels, &values);
    auto add = [&](const char* label, const char* value) {
      item<QLineEdit>(&dlg, 1073)->setText(label);
      item<QLineEdit>(&dlg, 1030)->setText(value);
      dlg.OnAdd();
    };
    add("", "1");
    EXPECT_EQ(ui.messages.back(), "Please enter both the label and value field!");
    // Labels are cut to four characters on OK, so this one is stored as "stro".
    add("strongly", "1");
    // A value that is not a number is accepted and stored as 0.
    add("no", "x");
    // With the two entries above this makes sixteen, one over the limit; the refused empty label
    // was not added. Deleting row 15, the last, brings the list back to fifteen and lets OK
    // succeed.
    for (int k = 0; k < 14; ++k) add("c", "3");
    EXPECT_FALSE(dlg.OnOK());  // sixteen
    EXPECT_EQ(ui.messages.back(), "An ordinal variable cannot have more than 15 categories!");
    selectRows(item<QListWidget>(&dlg, 1029), {15});
    dlg.OnDelete();
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_EQ(v.nCats, 15);
    EXPECT_EQ(labels[0], "stro");
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(labels[1], "no");
    EXPECT_EQ(values[1], 0);
  }
  {
    CVariableTypesDlg dlg(nullptr, &v);
    EXPECT_TRUE(item<QRadioButton>(&dlg, 1076)->isChecked());
    item<QRadioButton>(&dlg, 1094)->setChecked(true);
    dlg.OnOK();
    EXPECT_EQ(v.nType, 4);
  }
}

// Output options: the continuity code and the matrix choice switch controls; ranges are kept.
TEST_F(Procedures, OutputOptionsDialog) {
  GALOUSTRUCT ou;
  struct Case {
    int continuity;
    bool biv, multi;
  };
  for (const Case& c : {Case{1, false, true}, Case{0, true, false}, Case{2, true, true}}) {
    // Switched on before each dialog, so that the unchecked boxes under continuity code 1 come
    // from the dialog and not from an option that was already off.
    ou.bBivTables = 1;
    COutputOptionsDlg dlg(nullptr, &ou, 8, c.continuity);
    EXPECT_EQ(dlg.GetDlgItem(1188)->isEnabled(), c.biv) << c.continuity;
    EXPECT_EQ(dlg.GetDlgItem(1189)->isEnabled(), c.biv);
    EXPECT_EQ(item<QCheckBox>(&dlg, 1189)->isChecked(), c.biv);
    EXPECT_EQ(item<QCheckBox>(&dlg, 1188)->isChecked(), c.biv);
    EXPECT_EQ(dlg.GetDlgItem(1190)->isEnabled(), c.multi);
  }
  {
    ou.nMatrixType = 1;
    COutputOptionsDlg dlg(nullptr, &ou, 3, 0);  // the Homogeneity Test's
    auto* matrix = item<QComboBox>(&dlg, 1048);
    EXPECT_EQ(matrix->currentText(), "Correlations      ");
    matrix->setCurrentIndex(0);
    EXPECT_TRUE(dlg.GetDlgItem(1177)->isEnabled());
    // Only the combo box is changed, so its change signal alone must disable these controls, and
    // going back to the first entry must enable them again.
    matrix->setCurrentIndex(1);
    for (int id : {1021, 1177, 1178, 1181, 1179, 1180, 1182}) EXPECT_FALSE(dlg.GetDlgItem(id)->isEnabled()) << id;
    matrix->setCurrentIndex(0);
    EXPECT_TRUE(dlg.GetDlgItem(1182)->isEnabled());
  }
  {
    COutputOptionsDlg dlg(nullptr, &ou, 8, 2);
    // One above the upper limit of 32. OnOK reports it and returns false, and the same dialog then
    // accepts 10, written as WI=10.
    item<QLineEdit>(&dlg, 1185)->setText("33");
    EXPECT_FALSE(dlg.OnOK());
    EXPECT_EQ(ui.messages.back(), "Please enter an integer between 1 and 32.");
    item<QLineEdit>(&dlg, 1185)->setText("10");
    item<QLineEdit>(&dlg, 1186)->setText("3");
    item<QCheckBox>(&dlg, 1183)->setChecked(true);
    item<QLineEdit>(&dlg, 1184)->setText("raw.dat");
    item<QComboBox>(&dlg, 1048)->setCurrentIndex(1);
    ASSERT_TRUE(dlg.OnOK());
    EXPECT_EQ(GetOUString(ou, true), "OU MA=KM RA=raw.dat WI=10 ND=3 BT XM ");
  }
}

}  // namespace

// Compute of "ROOT= Sqrt of score + 1" built on the keypad, run: galvir27 rewrites the GVD file
// and the sheet shows ROOT = sqrt(score) + 1 (testdata/survey/make_root.py), missing where
// score is missing.
TEST_F(Procedures, ComputeRunAddsTheNewVariable) {
  ui.script = [](QDialog& d, int idd) {
    EXPECT_EQ(idd, CComputeDlg::IDD);
    auto& dlg = dynamic_cast<CComputeDlg&>(d);
    auto* vars = item<QListWidget>(&dlg, 1029);
    // The two -1 arguments mean a single name without a numbered range. ROOT follows the nine data
    // variables, hence row 9 below, while score is row 8.
    dlg.AddVariables("ROOT", -1, -1);
    vars->setCurrentRow(9);
    dlg.InsertVariable();
    dlg.OnKey(1040);
    dlg.OnKey(1440);
    vars->setCurrentRow(8);
    dlg.InsertVariable();
    dlg.OnKey(1445);
    dlg.OnKey(1144);
    // The box shows the readable form, and the command file gets the engine's form of the same
    // expression, score**0.5 + 1.
    EXPECT_EQ(dlg.edit()->toPlainText(), "ROOT= Sqrt of score + 1");
    dlg.findChild<QPushButton*>(QString::number(IDOK))->click();
    return dlg.result();
  };
  ASSERT_TRUE(doc.GetDataView()->OnCmdMsg(1218));
  EXPECT_EQ(commandLines(), std::vector<std::string>({"NE ROOT= score**0.5 + 1", "OU XM"}));
  // There was no unsaved edit, so no save comes first: the report is opened, then the rewritten
  // data file is read again.
  EXPECT_EQ(opened, std::vector<std::string>({dir / "survey.OUT", data}));
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].toStdString();
  ASSERT_EQ(doc.GetVarnum(), 10);
  EXPECT_EQ(doc.GetGalvir()->pVarDesc[9].szName, "ROOT");
  const std::string root = slurp(testdata("root.csv"));
  std::istringstream expected(root);
  std::string want;
  std::vector<double> row;
  for (long r = 0; std::getline(expected, want); ++r) {
    ASSERT_TRUE(doc.ReadRow(r, row));
    ASSERT_EQ(row.size(), 10u);
    if (want == "NA") { EXPECT_EQ(row[9], -999999.0) << r; }
    else EXPECT_NEAR(row[9], std::stod(want), 1e-9) << r;
  }
  EXPECT_EQ(doc.GetRecnum(), 12);
}

// The Compute keypad: line kinds and the keys they leave, Alt keys, backspace, drops and the
// added names.
TEST_F(Procedures, ComputeKeypad) {
  CComputeDlg dlg(doc.GetDataView());
  auto* vars = item<QListWidget>(&dlg, 1029);
  auto text = [&] { return dlg.edit()->toPlainText().toStdString(); };
  // Gives one digit per key in the order passed, 1 for enabled, so a failed comparison shows at
  // once which keys differ.
  auto enabled = [&](std::initializer_list<int> ids) {
    std::string on;
    for (int n : ids) on += dlg.GetDlgItem(n)->isEnabled() ? '1' : '0';
    return on;
  };
  // keys: chisq, sqrt, "=", "1", ".", "+", log, pow, LG, lag
  const auto keys = {1299, 1440, 1040, 1144, 1042, 1445, 1205, 1204, 1230, 1439};
  dlg.UpdateKeypad();
  // On a blank line each key in the list is available except the last, lag, which needs an LG
  // line.
  EXPECT_EQ(enabled(keys), "1111111110");
  dlg.OnKey(1205);  // log on a blank line, then a variable
  EXPECT_EQ(dlg.lineKind(), CComputeDlg::kLog);
  EXPECT_EQ(enabled(keys), "0000000000");
  vars->setCurrentRow(7);
  // The variable completes the LOG line: the default AL=0 BE=1 and a line break are added, and the
  // new line is an ordinary expression again.
  dlg.InsertVariable();
  EXPECT_EQ(text(), "LOG age AL=0 BE=1\n");
  EXPECT_EQ(dlg.lineKind(), CComputeDlg::kExpression);
  dlg.OnKey(1230);  // LG: "=", lag and the list only
  EXPECT_EQ(enabled(keys), "0010000001");
  dlg.OnKey(1439);
  EXPECT_EQ(text(), "LOG age AL=0 BE=1\nLG LAG=");
  EXPECT_EQ(enabled(keys), "0011100000");
  dlg.OnKey(1298);
  dlg.OnKey(1445);  // "+" on a blank line: the line keys go
  EXPECT_EQ(enabled(keys), "1111110000");
  // The return value tells whether the key was handled. Key_A is not, and it leaves the text
  // unchanged.
  EXPECT_TRUE(dlg.OnAltKey(Qt::Key_5, false));
  EXPECT_TRUE(dlg.OnAltKey(Qt::Key_Plus, true));  // Alt+Shift+"="
  EXPECT_FALSE(dlg.OnAltKey(Qt::Key_A, false));
  EXPECT_EQ(text(), "LOG age AL=0 BE=1\nLG LAG=\n+ 5 + ");
  dlg.OnKey(1380, true);  // Ctrl+Backspace: the word before the caret
  EXPECT_EQ(text(), "LOG age AL=0 BE=1\nLG LAG=\n+ 5 ");
  dlg.OnKey(1380);
  EXPECT_EQ(text(), "LOG age AL=0 BE=1\nLG LAG=\n+ 5");
  QTextCursor c = dlg.edit()->textCursor();
  c.setPosition(2);
  // textCursor() returns a copy, so the moved caret takes effect only once the cursor is set back.
  // Position 2 lies between "LO" and "G", so Ctrl+Backspace removes just "LO".
  dlg.edit()->setTextCursor(c);
  dlg.OnKey(1380, true);  // in the first word: back to the start and no further
  EXPECT_EQ(text(), "G age AL=0 BE=1\nLG LAG=\n+ 5");
  dlg.OnKey(1380);  // at the start: nothing
  EXPECT_EQ(text(), "G age AL=0 BE=1\nLG LAG=\n+ 5");
  dlg.OnAltKey(Qt::Key_Delete, false);
  EXPECT_EQ(text(), " age AL=0 BE=1\nLG LAG=\n+ 5");

  // a variable dropped on the box goes in at the caret
  vars->setCurrentRow(1);
  // The messages go to the edit box's viewport, the child widget that covers the text area. The
  // first asks whether a drop is accepted and the second performs it.
  EXPECT_EQ(korutils::sendDragMessage(dlg.edit()->viewport(), korutils::kMsgMayDrop, 0), 1);
  EXPECT_EQ(korutils::sendDragMessage(dlg.edit()->viewport(), korutils::kMsgDrop, 0), 1);
  EXPECT_EQ(text(), "q1 age AL=0 BE=1\nLG LAG=\n+ 5");
  EXPECT_EQ(korutils::sendDragMessage(&dlg, korutils::kMsgMayDrop, 0), 0);  // the dialog refuses

  // added names; data-set variables cannot be removed
  dlg.AddVariables("x", 1, 3);
  dlg.AddVariables("new var", -1, -1);
  ASSERT_EQ(vars->count(), 13);
  EXPECT_EQ(vars->item(11)->text(), "x3");
  EXPECT_EQ(vars->item(12)->text(), "'new var'");
  vars->setCurrentRow(0);
  dlg.OnRemove();
  // Row 10 is x2. Removing it moves x3 up from row 11, while the attempt on row 0, a data
  // variable, changed nothing.
  vars->setCurrentRow(10);
  dlg.OnRemove();
  EXPECT_EQ(vars->count(), 12);
  EXPECT_EQ(vars->item(10)->text(), "x3");
}

// Censored, logistic and probit regressions and multiple imputation: their command files.
TEST_F(Procedures, RegressionAndImputationCommandFiles) {
  const std::vector<DialogCase> cases = {
      {34065,  // censored, no covariates
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CRoleListsDlg&>(d);
         selectRows(item<QListWidget>(&dlg, 1029), {2, 4});
         dlg.OnSelchangeVariables();
         EXPECT_TRUE(dlg.GetDlgItem(1368)->isEnabled());
         dlg.OnAdd(0);
         dlg.OnAdd(0);
         EXPECT_EQ(dlg.role(0)->count(), 2);
         EXPECT_TRUE(dlg.GetDlgItem(IDOK)->isEnabled());
         dlg.findChild<QPushButton*>(QString::number(IDOK))->click();
         return dlg.result();
       },
       {"CO 3 5 ", "CR 3 5", "OU", ""}},
      {34063,  // logistic, alternative parameterization, Syntax
       [](QDialog& d) {
         auto& dlg = dynamic_cast<CRoleListsDlg&>(d);
         selectRows(item<QListWidget>(&dlg, 1029), {3, 5});
         dlg.OnAdd(0);
         EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());  // no covariates yet
         selectRows(item<QListWidget>(&dlg, 1029), {0, 1, 3});
         // Roles do not exclude each other here: row 3 is variable 4 and appears on both sides of
         // ON in "LR 4 6 ON 1 2 4", whereas the CO line lists the covariates only.
         dlg.OnAdd(1);  // q3 stands in both lists
         item<QCheckBox>(&dlg, 1251)->setChecked(true);
         dlg.findChild<QPushButton*>(QString::number(IDC_SYNTAX))->click();
         return dlg.result();
       },
       {"CO 1 2 4", "LR 4 6 ON 1 2 4", "OU AP", ""}},
      {1231,  // probit: ordinal q1 q2, covariate age, a fixed threshold for q1 in thr.dat
       [this](QDialog& d) {
         auto& dlg = dynamic_cast<CProbitRegressionDlg&>(d);
         auto* vars = item<QListWidget>(&dlg, 1239);
         selectRows(vars, {7});
         dlg.OnAddOrdinal();  // age is not ordinal
         EXPECT_EQ(ui.messages.back(), "The selected variable(s) are not ordinal variables");
         EXPECT_EQ(ui.captions.back(), "Not Ordinal Variables");
         selectRows(vars, {1, 2, 7});
         dlg.OnAddOrdinal();  // answered with OK: the ordinal ones
         EXPECT_EQ(ui.captions.back(), "Non-Ordinal Variables Found");
         selectRows(vars, {7, 1});
         // Of the two rows only age is added, because the probit dialog, unlike the logistic one,
         // does not let a variable stand in both lists.
         dlg.OnAddCovariates();  // q1 is in the ordinal list already
         EXPECT_EQ(item<QListWidget>(&dlg, 1297)->count(), 1);
         // The thresholds page opens through the same runModal, so the script is exchanged while
         // the probit dialog is still open. The function running now is stored in cases, so
         // assigning ui.script does not destroy it, and the loop sets a new script for the next
         // case.
         ui.script = [](QDialog& page, int idd) {
           EXPECT_EQ(idd, 1202);
           auto& p = dynamic_cast<COrdinalListDlg&>(page);
           selectRows(item<QListWidget>(&p, 1029), {1});
           p.OnAdd();
           item<QLineEdit>(&p, 1200)->setText("thr.dat");
           EXPECT_TRUE(p.OnFinish(IDOK));
           return p.result();
         };
         dlg.OnFixThresholds();
         EXPECT_EQ(dlg.thresholdFile, "thr.dat");
         dlg.findChild<QPushButton*>(QString::number(CProbitRegressionDlg::IDC_PROBIT_SYNTAX))->click();
         return dlg.result();
       },
       {"SE q1 q2", "SE age", "Covariates age", "FT=thr.dat   q1", "OU MA=CM XT XM "}},
      {34059,  // multiple imputation of 2, 3 and 7, with the criterion's and iterations' checks
       [this](QDialog& d) {
         auto& dlg = dynamic_cast<CMultipleImputationDlg&>(d);
         selectRows(item<QListWidget>(&dlg, 1029), {1, 2, 6});
         dlg.OnSelect();
         dlg.OnSelect();
         EXPECT_EQ(item<QListWidget>(&dlg, 1103)->count(), 3);
         auto* criterion = item<QLineEdit>(&dlg, 1292);
         const QString message = "Convergence criterion must be a real number\nbetween 0.0000001 and 0.01";
         // Both failures show the same message and differ only in the caption: 0.011 is a number
         // above 0.01, while "abc" is no number at all.
         for (auto [text, caption] : {std::pair<const char*, const char*>{"0.011", "Convergence Out of Range"},
                                      {"abc", "Invalid Real Number"}}) {
           criterion->setText(text);
           EXPECT_FALSE(dlg.CheckCriterion()) << text;
           EXPECT_EQ(ui.messages.back(), message);
           EXPECT_EQ(ui.captions.back(), caption);
         }
         criterion->setText("0.00001");
         EXPECT_TRUE(dlg.CheckCriterion());
         item<QLineEdit>(&dlg, 1291)->setText("1");
         EXPECT_FALSE(dlg.CheckIterations());
         EXPECT_EQ(ui.messages.back(), "Please enter a number between 2 and 10000\nfor the number of iterations");
         auto* upDown = item<korutils::CUpDownCtrl>(&dlg, 1251);
         EXPECT_EQ(upDown->GetBuddy(), item<QLineEdit>(&dlg, 1291));
         EXPECT_EQ(upDown->Lower(), 2);
         EXPECT_EQ(upDown->Upper(), 10000);
         EXPECT_EQ(upDown->Increment(2500), 10);  // held 2.5 s
         dlg.StepIterations(-1);  // stays at 2
         EXPECT_EQ(item<QLineEdit>(&dlg, 1291)->text(), "2");
         // One step up gives 200, which is the IT = 200 in the expected command line.
         item<QLineEdit>(&dlg, 1291)->setText("199");
         dlg.StepIterations(1);
         EXPECT_TRUE(dlg.CheckIterations());
         dlg.findChild<QPushButton*>(QString::number(IDOK))->click();
         return dlg.result();
       },
       {"SE 2 3 7", "EM CC = 0.00001 IT = 200 TC = 0", "OU MA=CM XT XM "}},
  };
  for (const DialogCase& c : cases) {
    ui.script = [&c](QDialog& d, int) { return c.fill(d); };
    opened.clear();
    ASSERT_TRUE(doc.GetDataView()->OnCmdMsg(c.command));
    EXPECT_EQ(commandLines(), c.lines) << c.command;
    // None of these commands changes the data, so there is no save or reload, and one opened path
    // is expected whether the case ended with Syntax or Run.
    ASSERT_EQ(opened.size(), 1u) << c.command;  // the command file (Syntax) or the report (Run)
  }
}
