// Editing the data set in the spreadsheet: variables and cases inserted and deleted, variables
// defined, cases sorted, the case weight, the survey design and the column format.  The saved
// GVD files are read back at the offsets of the file layout (tests/testdata/editing/
// read_gvd.py reads them the same way).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "korapp/app_util.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/edit_dialogs.h"
#include "qt_app.h"
#include "temp_dir.h"

namespace data_editing_test {

using namespace kordata;
namespace fs = std::filesystem;

// Dialogs answered by a script per dialog id; message boxes recorded.
struct EditServices : korapp::UiServices {
  std::map<int, std::function<int(QDialog&)>> scripts;
  std::vector<QString> messages;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    return korapp::kIdOk;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int*) override { return {}; }
  int runModal(QDialog& dialog, int idd) override {
    auto it = scripts.find(idd);
    EXPECT_NE(it, scripts.end()) << idd;
    return it == scripts.end() ? IDCANCEL : it->second(dialog);
  }
};

template <typename T>
T* item(QObject* dlg, int id) {
  T* w = dlg->findChild<T*>(QString::number(id));
  EXPECT_TRUE(w) << id;
  return w;
}

std::string bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int32_t i32At(const std::string& b, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

double f64At(const std::string& b, size_t at) {
  double v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

std::string nameAt(const std::string& b, int k) {
  std::string s = b.substr(128 + 268 * static_cast<size_t>(k), 8);
  return s.substr(0, s.find('\0'));
}

// The Qt application before the document and its view.
struct QtBeforeDoc {
  QtBeforeDoc() { korapp_test::qtApp(); }
};

struct Editing : ::testing::Test, QtBeforeDoc {
  Editing() {
    korapp::setServices(&ui);
    korapp::APPUTIL_InitDLL();
  }
  ~Editing() override {
    korapp::APPUTIL_ExitDLL();
    korapp::setServices(nullptr);
  }
  // A data set of `vars` variables v1.. (or `names`) and `cases` cases; cell (r, j) holds
  // 100 (r + 1) + j + 1.
  void make(int vars, int cases, std::vector<std::string> names = {}) {
    std::vector<LABSTRUCT> labels(static_cast<size_t>(vars));
    for (int k = 0; k < vars; ++k) {
      labels[static_cast<size_t>(k)].name = names.empty() ? "v" + std::to_string(k + 1) : names[static_cast<size_t>(k)];
      labels[static_cast<size_t>(k)].label = "label " + std::to_string(k + 1);
    }
    doc.SetExtern(EXTERNDATA{}, labels, cases, vars, true);
    for (int r = 0; r < cases; ++r) {
      std::vector<double> row(static_cast<size_t>(vars));
      for (int j = 0; j < vars; ++j) row[static_cast<size_t>(j)] = 100.0 * (r + 1) + j + 1;
      ASSERT_TRUE(doc.WriteRow(r, row));
    }
    doc.SetPathName(QString::fromStdString(path));
    doc.SetModifiedFlag(false);
  }
  std::string save() {
    EXPECT_EQ(doc.SaveGVDFile(path), 1);
    return bytesOf(path);
  }
  double cell(long r, int j) {
    std::vector<double> row;
    EXPECT_TRUE(doc.ReadRow(r, row)) << r;
    return j < static_cast<int>(row.size()) ? row[static_cast<size_t>(j)] : -1;
  }
  CDataView& view() { return *doc.GetDataView(); }
  EditServices ui;
  engines::testing::TempDir dir;
  std::string path = dir / "edit.gvd";
  CDataDoc doc;
};

// Add Variables entries: one name as typed, numbered runs, and the two refusals.
TEST_F(Editing, AddVariablesEntries) {
  struct Case {
    const char* text;
    int existing;
    const char* name;
    int first, last;
    const char* message;
  };
  const Case cases[] = {
      {"var1 - var5", 0, "var", 1, 5, nullptr},
      {"var1-var5", 0, "var", 1, 5, nullptr},
      {"x9 - x12", 0, "x", 9, 12, nullptr},
      {"q01 - q03", 0, "q", 1, 3, nullptr},
      {"Var1 - VAR3", 0, "Var", 1, 3, nullptr},
      {"1 - 3", 0, "", 1, 3, nullptr},
      {" income ", 0, " income ", -1, -1, nullptr},
      {"", 0, "", -1, -1, nullptr},
      {"var5 - var1", 0, nullptr, 0, 0, kMsgSameName},
      {"var3 - var3", 0, nullptr, 0, 0, kMsgSameName},
      {"var1 - item5", 0, nullptr, 0, 0, kMsgSameName},
      {"two-way", 0, nullptr, 0, 0, kMsgEntryNotCorrect},
      {"var1 - var", 0, nullptr, 0, 0, kMsgEntryNotCorrect},
      {"var - var5", 0, nullptr, 0, 0, kMsgEntryNotCorrect},
      {"x1 - x99999999999", 0, nullptr, 0, 0, kMsgEntryNotCorrect},
      {"x1 - x2147483648", 0, nullptr, 0, 0, kMsgEntryNotCorrect},
      {"x1 - x32767", 0, "x", 1, 32767, nullptr},
      {"x1 - x32767", 1, nullptr, 0, 0, kMsgEntryNotCorrect},
      {"x1 - x2", 32766, nullptr, 0, 0, kMsgEntryNotCorrect},
  };
  for (const Case& c : cases) {
    AddVariablesEntry e;
    const char* message = ParseAddVariables(c.text, c.existing, e);
    if (c.message) {
      EXPECT_STREQ(message, c.message) << c.text;
      continue;
    }
    ASSERT_EQ(message, nullptr) << c.text;
    EXPECT_EQ(e.name, c.name) << c.text;
    EXPECT_EQ(e.first, c.first) << c.text;
    EXPECT_EQ(e.last, c.last) << c.text;
  }
  // the dialog keeps its members unset after a refused entry and shows the message
  CAddVariablesDlg dlg(nullptr);
  item<QLineEdit>(&dlg, 1446)->setText("two-way");
  EXPECT_FALSE(dlg.OnOK());
  EXPECT_EQ(ui.messages.back(), kMsgEntryNotCorrect);
  EXPECT_EQ(dlg.m_nFirst, -1);
  item<QLineEdit>(&dlg, 1446)->setText("x9 - x12");
  EXPECT_TRUE(dlg.OnOK());
  EXPECT_EQ(dlg.m_strName, "x");
  EXPECT_EQ(dlg.m_nLast, 12);

  // Compute's "Add" runs the dialog and lists the new names after the variables
  make(2, 1);
  CComputeDlg compute(&view());
  for (const char* entry : {"x9 - x12", "two-way", "new var"}) {
    ui.scripts[CAddVariablesDlg::IDD] = [entry](QDialog& d) {
      auto& add = dynamic_cast<CAddVariablesDlg&>(d);
      item<QLineEdit>(&add, 1446)->setText(entry);
      return add.OnOK() ? IDOK : IDCANCEL;
    };
    compute.findChild<QPushButton*>(QString::number(1444))->click();
  }
  EXPECT_EQ(ui.messages.back(), kMsgEntryNotCorrect);
  auto* list = item<QListWidget>(&compute, 1029);
  QStringList names;
  for (int r = 0; r < list->count(); ++r) names << list->item(r)->text();
  EXPECT_EQ(names, QStringList({"v1", "v2", "x9", "x10", "x11", "x12", "'new var'"}));
}

// Insert 2 variables before the third of 5 and save: var6 and var7 at k = 2, 3 with the
// unset value in their five missing slots, the old 3 to 5 after them with their labels and
// values; then deleting the range backwards (4 to 3) restores the file.
TEST_F(Editing, InsertAndDeleteVariables) {
  make(5, 3);
  const std::string before = save();
  doc.GetGalvir()->pVarDesc[2].nCats = 1;  // a category of variable 3 travels with it
  doc.GetGalvir()->pCatValues[2][0] = 7;
  view().Grid()->SendMessage(1091, 2, 1);  // column 3 selected
  ui.scripts[CInsertVariablesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CInsertVariablesDlg&>(d);
    EXPECT_EQ(item<QComboBox>(&dlg, 1376)->currentIndex(), 2);
    EXPECT_EQ(item<QComboBox>(&dlg, 1376)->count(), 5);
    item<QLineEdit>(&dlg, 1436)->setText("2");
    return dlg.OnOK() ? IDOK : IDCANCEL;
  };
  ASSERT_TRUE(view().OnCmdMsg(9026));
  EXPECT_TRUE(doc.IsModified());
  EXPECT_TRUE(view().PendingEdit());
  const std::string b = save();
  EXPECT_EQ(i32At(b, 68), 7);
  const char* names[] = {"v1", "v2", "var6", "var7", "v3", "v4", "v5"};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(nameAt(b, k), names[k]) << k;
  for (int k : {2, 3}) {
    const size_t d = 128 + 268 * static_cast<size_t>(k);
    EXPECT_EQ(i32At(b, d + 40), 0);  // ordinal
    for (size_t s = 0; s < 5; ++s) EXPECT_EQ(f64At(b, d + 44 + 8 * s), kUnset) << k << " " << s;
  }
  EXPECT_EQ(b.substr(128 + 268 * 4 + 8, 7), "label 3");
  EXPECT_EQ(i32At(b, 128 + 268 * 4 + 84), 1);
  EXPECT_EQ(i32At(b, 128 + 268 * 4 + 208), 7);
  const size_t data = 128 + 268 * 7;
  const double row2[] = {201, 202, 0, 0, 203, 204, 205};
  for (size_t j = 0; j < 7; ++j) EXPECT_EQ(f64At(b, data + 8 * (7 + j)), row2[j]) << j;

  // a count of 0 changes nothing; the range 4 to 3 (backwards) deletes var6 and var7
  for (int mode : {0, 1}) {
    ui.scripts[CDeleteVariablesDlg::IDD] = [mode](QDialog& d) {
      auto& dlg = dynamic_cast<CDeleteVariablesDlg&>(d);
      EXPECT_EQ(item<QComboBox>(&dlg, 1376)->currentIndex(), 2);
      EXPECT_EQ(item<QComboBox>(&dlg, 1435)->itemText(2), "var6");
      dlg.OnMode(mode);
      item<QLineEdit>(&dlg, 1434)->setText("0");
      item<QComboBox>(&dlg, 1377)->setCurrentIndex(3);
      item<QComboBox>(&dlg, 1435)->setCurrentIndex(2);
      return dlg.OnOK() ? IDOK : IDCANCEL;
    };
    view().Grid()->SendMessage(1091, 2, 1);
    ASSERT_TRUE(view().OnCmdMsg(9028));
    EXPECT_EQ(doc.GetVarnum(), mode == 0 ? 7 : 5);
  }
  doc.GetGalvir()->pVarDesc[2].nCats = 0;
  doc.GetGalvir()->pCatValues[2][0] = 0;
  EXPECT_EQ(save(), before);

  // a data set without variables offers only Insert and the count
  make(0, 2);
  ui.scripts[CInsertVariablesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CInsertVariablesDlg&>(d);
    for (int n : {1232, 1234, 1235, 1376}) EXPECT_FALSE(dlg.GetDlgItem(n)->isEnabled()) << n;
    item<QLineEdit>(&dlg, 1436)->setText("2");
    return dlg.OnOK() ? IDOK : IDCANCEL;
  };
  ASSERT_TRUE(view().OnCmdMsg(9026));
  ASSERT_EQ(doc.GetVarnum(), 2);
  EXPECT_EQ(doc.GetGalvir()->pVarDesc[1].szName, "var2");
  EXPECT_EQ(cell(1, 1), 0.0);

  // a whole-number check refuses the count and keeps the dialog open
  CInsertVariablesDlg dlg;
  item<QLineEdit>(&dlg, 1436)->setText("");
  dlg.UpdateOK();
  EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());
  EXPECT_FALSE(dlg.OnOK());
  EXPECT_EQ(ui.messages.back(), "Please enter an integer.");
}

// Delete Cases on a 100-case file: "9 to 4" deletes cases 4 to 9, a count of 0 nothing, 95
// to 120 the last six; Insert Cases before case 1, after the last, and on an empty set; a work
// file that cannot be made changes nothing.
TEST_F(Editing, DeleteAndInsertCases) {
  struct Delete {
    int mode, start, count, from, to;
    long cases;
    double case4;  // value of variable 1 in case 4 afterwards
  };
  const Delete deletes[] = {{1, 0, 1, 9, 4, 94, 1001}, {0, 5, 0, 0, 0, 100, 401}, {1, 0, 1, 95, 120, 94, 401},
                            {0, 7, 1, 0, 0, 99, 401},  {0, 2, 3, 0, 0, 97, 701}};
  for (const Delete& c : deletes) {
    make(2, 100);
    view().Grid()->SendMessage(1083, 1, 6);  // case 7 selected
    ui.scripts[CDeleteCasesDlg::IDD] = [&c](QDialog& d) {
      auto& dlg = dynamic_cast<CDeleteCasesDlg&>(d);
      EXPECT_EQ(item<QLineEdit>(&dlg, 1243)->text(), "7");
      EXPECT_EQ(item<QLineEdit>(&dlg, 1373)->text(), "7");
      EXPECT_EQ(item<QLineEdit>(&dlg, 1238)->text(), "1");
      dlg.OnMode(c.mode);
      item<QLineEdit>(&dlg, 1243)->setText(QString::number(c.start));
      item<QLineEdit>(&dlg, 1238)->setText(QString::number(c.count));
      item<QLineEdit>(&dlg, 1371)->setText(QString::number(c.from));
      item<QLineEdit>(&dlg, 1373)->setText(QString::number(c.to));
      return dlg.OnOK() ? IDOK : IDCANCEL;
    };
    ASSERT_TRUE(view().OnCmdMsg(9029));
    EXPECT_EQ(doc.GetRecnum(), c.cases) << c.from << " " << c.to;
    EXPECT_EQ(doc.IsModified(), c.cases != 100);
    EXPECT_EQ(cell(3, 0), c.case4) << c.from << " " << c.to;
    const std::string b = save();
    EXPECT_EQ(i32At(b, 64), c.cases);
    EXPECT_EQ(b.size(), 128 + 2 * 268 + 16 * static_cast<size_t>(c.cases));
  }

  struct Insert {
    int mode, position, at, count;
    long cases;
    int zeroFrom;  // first case of zeros (from 0)
  };
  const Insert inserts[] = {{0, 0, 1, 2, 7, 0}, {0, 1, 5, 3, 8, 5}, {1, 0, 2, 1, 6, 5}, {0, 1, 2, 1, 6, 2}};
  for (const Insert& c : inserts) {
    make(2, 5);
    view().Grid()->SendMessage(1083, 1, 0);
    ui.scripts[CInsertCasesDlg::IDD] = [&c](QDialog& d) {
      auto& dlg = dynamic_cast<CInsertCasesDlg&>(d);
      EXPECT_EQ(item<QLineEdit>(&dlg, 1238)->text(), "1");
      dlg.OnMode(c.mode);
      item<QRadioButton>(&dlg, c.position == 0 ? 1234 : 1235)->setChecked(true);
      item<QLineEdit>(&dlg, 1238)->setText(QString::number(c.at));
      item<QLineEdit>(&dlg, 1130)->setText(QString::number(c.count));
      return dlg.OnOK() ? IDOK : IDCANCEL;
    };
    ASSERT_TRUE(view().OnCmdMsg(9027));
    ASSERT_EQ(doc.GetRecnum(), c.cases);
    for (long r = 0; r < c.cases; ++r) {
      const bool zero = r >= c.zeroFrom && r < c.zeroFrom + c.count;
      const long old = r < c.zeroFrom ? r : r - c.count;
      EXPECT_EQ(cell(r, 1), zero ? 0.0 : 100.0 * (old + 1) + 2) << c.at << " " << r;
    }
  }
  // an empty data set offers only Insert and the count
  make(3, 0);
  ui.scripts[CInsertCasesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CInsertCasesDlg&>(d);
    for (int n : {1232, 1234, 1235, 1238}) EXPECT_FALSE(dlg.GetDlgItem(n)->isEnabled()) << n;
    item<QLineEdit>(&dlg, 1130)->setText("4");
    return dlg.OnOK() ? IDOK : IDCANCEL;
  };
  ASSERT_TRUE(view().OnCmdMsg(9027));
  EXPECT_EQ(doc.GetRecnum(), 4);
  EXPECT_EQ(cell(3, 2), 0.0);

  // no work file: the message, and data, description and modified flag as they were
  make(2, 10);
  view().Grid()->SendMessage(1083, 1, 0);
  ui.scripts[CDeleteCasesDlg::IDD] = [](QDialog& d) { return dynamic_cast<CDeleteCasesDlg&>(d).OnOK() ? IDOK : IDCANCEL; };
  const char* kept = std::getenv("TMPDIR");
  const std::string keptDir = kept ? kept : "";
  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  view().OnCmdMsg(9029);
  if (kept) setenv("TMPDIR", keptDir.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(ui.messages.back(), "Unable to create temporary work file");
  EXPECT_EQ(doc.GetRecnum(), 10);
  EXPECT_EQ(cell(0, 0), 101.0);
  EXPECT_FALSE(doc.IsModified());
}

// Define Variables: "var1 - var3" appended to 2 variables and 5 cases gives 5 variables of
// zeros; renaming, types for the selection and Cancel.
TEST_F(Editing, DefineVariables) {
  make(2, 5);
  ui.scripts[CAddVariablesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CAddVariablesDlg&>(d);
    item<QLineEdit>(&dlg, 1446)->setText("var1 - var3");
    return dlg.OnOK() ? IDOK : IDCANCEL;
  };
  ui.scripts[CDefineVariablesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CDefineVariablesDlg&>(d);
    for (int n : {1050, 1046, 1051}) EXPECT_FALSE(dlg.GetDlgItem(n)->isEnabled());
    dlg.OnRename();  // nothing selected: nothing happens
    EXPECT_TRUE(dlg.nameEdit()->isHidden());
    dlg.OnInsert();
    EXPECT_EQ(dlg.list()->count(), 5);
    return dlg.OnOK() ? IDOK : IDCANCEL;
  };
  ASSERT_TRUE(view().OnCmdMsg(1210));
  EXPECT_TRUE(doc.IsModified());
  const std::string b = save();
  EXPECT_EQ(b.size(), 1668u);
  EXPECT_EQ(i32At(b, 64), 5);
  EXPECT_EQ(i32At(b, 68), 5);
  for (int k = 2; k < 5; ++k) {
    EXPECT_EQ(nameAt(b, k), "var" + std::to_string(k - 1));
    for (size_t s = 0; s < 5; ++s) EXPECT_EQ(f64At(b, 128 + 268 * static_cast<size_t>(k) + 44 + 8 * s), kUnset);
  }
  for (size_t r = 0; r < 5; ++r)
    for (size_t j = 0; j < 5; ++j)
      EXPECT_EQ(f64At(b, 128 + 5 * 268 + 8 * (5 * r + j)), j < 2 ? 100.0 * (r + 1) + j + 1 : 0.0) << r << j;

  // a run of 20 on 10 variables grows the room from 16 to 32; rename in place; the type of
  // the first selected variable goes to the whole selection; Cancel keeps the document
  make(10, 1);
  CDefineVariablesDlg dlg(&view());
  EXPECT_EQ(dlg.capacity(), 16);
  dlg.AppendVariables({"w", 1, 20});
  EXPECT_EQ(dlg.capacity(), 32);
  EXPECT_EQ(dlg.copy()->nVars, 30);
  EXPECT_EQ(dlg.copy()->pVarDesc[9].szName, "v10");
  EXPECT_EQ(dlg.copy()->pVarDesc[29].szName, "w20");
  dlg.AppendVariables({"longername1", -1, -1});
  EXPECT_EQ(dlg.copy()->pVarDesc[30].szName, "longerna");
  EXPECT_EQ(dlg.list()->item(30)->text(), "longername1");
  for (int r : {1, 4, 6}) dlg.list()->item(r)->setSelected(true);
  EXPECT_TRUE(dlg.GetDlgItem(1050)->isEnabled());
  dlg.OnRename();
  EXPECT_FALSE(dlg.nameEdit()->isHidden());
  dlg.nameEdit()->setText("v1");  // a name in use is accepted
  EXPECT_FALSE(dlg.OnOK());        // ends the rename only
  EXPECT_EQ(dlg.copy()->pVarDesc[1].szName, "v1");
  EXPECT_EQ(dlg.list()->item(1)->text(), "v1");
  for (int r : {1, 4, 6}) dlg.list()->item(r)->setSelected(true);
  ui.scripts[CVariableTypesDlg::IDD] = [](QDialog& d) {
    auto& t = dynamic_cast<CVariableTypesDlg&>(d);
    item<QRadioButton>(&t, 1079)->setChecked(true);
    t.OnOK();
    return IDOK;
  };
  dlg.OnVariableType();
  for (int k = 0; k < 10; ++k) EXPECT_EQ(dlg.copy()->pVarDesc[static_cast<size_t>(k)].nType, k == 1 || k == 4 || k == 6 ? 1 : 0) << k;
  EXPECT_TRUE(dlg.OnCancel());
  EXPECT_EQ(doc.GetVarnum(), 10);
  EXPECT_EQ(doc.GetGalvir()->pVarDesc[1].szName, "v2");
  EXPECT_EQ(doc.GetGalvir()->pVarDesc[1].nType, 0);
}

// Survey Design: stratum b, cluster c, weight d written at offset 32; a stratum and cluster
// naming the same variable opens with an empty cluster list; blank fields count as unset.
TEST_F(Editing, SurveyDesign) {
  make(4, 2, {"a", "b", "c", "d"});
  ui.scripts[CSurveyDesignDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CSurveyDesignDlg&>(d);
    for (int n : {1398, 1399, 1449, 1400, 1401, 1450}) EXPECT_FALSE(dlg.GetDlgItem(n)->isEnabled()) << n;
    auto* vars = item<QListWidget>(&dlg, 1388);
    for (int role = 0; role < 3; ++role) {
      vars->setCurrentRow(role + 1);
      dlg.OnAdd(role);
    }
    vars->setCurrentRow(1);  // the stratum cannot be added again
    for (int n : {1398, 1399, 1449}) EXPECT_FALSE(dlg.GetDlgItem(n)->isEnabled()) << n;
    dlg.findChild<QPushButton*>(QString::number(IDOK))->click();
    return dlg.result();
  };
  ASSERT_TRUE(view().OnCmdMsg(34070));
  EXPECT_TRUE(doc.IsModified());
  std::string b = save();
  EXPECT_EQ(i32At(b, 32), 2);
  EXPECT_EQ(i32At(b, 36), 3);
  EXPECT_EQ(i32At(b, 40), 4);

  struct Fields {
    int32_t s, c, w;
    int shown[3];  // entries of the three role lists at opening
    int32_t written[3];
  };
  const Fields fields[] = {{2, 2, 0, {1, 0, 0}, {2, 0, 0}},
                           {0x20202020, 0x20202020, 0x20202020, {0, 0, 0}, {0, 0, 0}},
                           {9, 1, 1, {0, 1, 0}, {0, 1, 0}}};
  for (const Fields& f : fields) {
    GALVIRSTRUCT* g = doc.GetGalvir();
    g->nStratumVar = f.s;
    g->nClusterVar = f.c;
    g->nDesignWeightVar = f.w;
    CSurveyDesignDlg dlg(&view());
    for (int r = 0; r < 3; ++r) EXPECT_EQ(dlg.roleList(r)->count(), f.shown[r]) << f.s << " " << r;
    dlg.OnOK();
    EXPECT_EQ(g->nStratumVar, f.written[0]);
    EXPECT_EQ(g->nClusterVar, f.written[1]);
    EXPECT_EQ(g->nDesignWeightVar, f.written[2]);
  }
}

// Sort descending by a column (the reference is the column sorted by the standard library),
// Weight Cases saving at once, and the column format.
TEST_F(Editing, SortWeightAndFormat) {
  make(3, 6);
  const double keys[] = {3.5, -1, 12, 0, 7.25, 3.5};
  std::vector<double> row;
  for (long r = 0; r < 6; ++r) {
    ASSERT_TRUE(doc.ReadRow(r, row));
    row[1] = keys[r];
    ASSERT_TRUE(doc.WriteRow(r, row));
  }
  ui.scripts[CSortCasesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CSortCasesDlg&>(d);
    EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());
    item<QListWidget>(&dlg, 1295)->setCurrentRow(1);
    dlg.OnSelect();
    EXPECT_FALSE(dlg.GetDlgItem(IDOK)->isEnabled());  // no order yet
    item<QRadioButton>(&dlg, 1232)->click();
    EXPECT_TRUE(dlg.GetDlgItem(IDOK)->isEnabled());
    dlg.findChild<QPushButton*>(QString::number(IDOK))->click();
    return dlg.result();
  };
  ASSERT_TRUE(view().OnCmdMsg(34064));
  EXPECT_TRUE(doc.IsModified());
  std::vector<double> sorted(std::begin(keys), std::end(keys));
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  std::string b = save();
  for (size_t r = 0; r < 6; ++r) {
    const size_t at = 128 + 3 * 268 + 24 * r;
    EXPECT_EQ(f64At(b, at + 8), sorted[r]) << r;
    const double first = f64At(b, at);  // the rest of the case moved with its key
    EXPECT_EQ(keys[static_cast<size_t>(first / 100) - 1], sorted[r]);
  }

  doc.SetModifiedFlag(false);
  ui.scripts[CWeightCasesDlg::IDD] = [](QDialog& d) {
    auto& dlg = dynamic_cast<CWeightCasesDlg&>(d);
    EXPECT_TRUE(dlg.GetDlgItem(IDC_OUTPUT_OPTIONS)->isHidden());
    item<QListWidget>(&dlg, 1029)->item(2)->setSelected(true);
    dlg.OnAdd();
    EXPECT_EQ(item<QListWidget>(&dlg, 1378)->item(0)->text(), "v3");
    dlg.findChild<QPushButton*>(QString::number(IDOK))->click();
    return dlg.result();
  };
  ASSERT_TRUE(view().OnCmdMsg(1229));
  EXPECT_EQ(i32At(bytesOf(path), 124), 3);  // saved without a save command
  EXPECT_FALSE(doc.IsModified());

  struct Format {
    const char* width;
    const char* decimals;
    int alignment;
    int storedWidth;
    const char* picture;
    long flags;
  };
  const Format formats[] = {{"4", "8", 0, 9, "0.########", 0x100}, {"8", "2", 2, 8, "####0.##", 0x180},
                            {"21", "2", 1, 8, "####0.##", 0x180}};
  for (const Format& f : formats) {
    ui.scripts[CDataFormatDlg::IDD] = [&f](QDialog& d) {
      auto& dlg = dynamic_cast<CDataFormatDlg&>(d);
      item<QLineEdit>(&dlg, 1194)->setText(f.width);
      item<QLineEdit>(&dlg, 1195)->setText(f.decimals);
      item<QRadioButton>(&dlg, 1196 + f.alignment + (f.alignment == 2))->setChecked(true);
      return dlg.OnOK() ? IDOK : IDCANCEL;
    };
    ASSERT_TRUE(view().OnCmdMsg(1230));
    EXPECT_EQ(korapp::APPUTIL_GetApp()->GetDataOption()->width, f.storedWidth) << f.width;
    EXPECT_EQ(view().GetPicture(), f.picture) << f.width;
    EXPECT_EQ(view().Grid()->SendMessage(1033, 1, 0) & 0x3C0, f.flags) << f.width;
  }
  EXPECT_EQ(ui.messages.back(), "Please enter an integer between 4 and 20.");
}

}  // namespace data_editing_test
