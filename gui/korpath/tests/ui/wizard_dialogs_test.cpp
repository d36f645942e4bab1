// The wizard pages that describe a model: variable lists, group names, labels, variable
// selection, matrix elements and the TALMORE outputs, over a model without the application.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <cstring>

#include "korapp/services.h"
#include "korpath/wizard_dialogs.h"
#include "korutils/gvd_file.h"
#include "qt_app.h"
#include "recording_services.h"

namespace korpath {
namespace {

// Message boxes recorded; Yes/No questions answered with `answer`.
struct Boxes : korapp_test::RecordingServices {
  // Starts as No, so a test has to set kIdYes before the step whose question is to be accepted;
  // the value then holds for every later question in that test.
  int answer = korapp::kIdNo;
  std::vector<QString> captions;
  // Keeps the caption and hands the rest to messageBox below, so a captioned box shows up in both
  // captions and messages, while a plain one adds to messages alone.
  int captionedBox(const QString& text, const QString& caption, korapp::MessageButtons buttons,
                   korapp::MessageIcon icon) override {
    captions.push_back(caption);
    return messageBox(text, buttons, icon);
  }
  // The base call is made for its recording and its return value is dropped. Only a Yes/No box
  // gets `answer`; every other button set is answered OK.
  int messageBox(const QString& text, korapp::MessageButtons buttons, korapp::MessageIcon icon) override {
    RecordingServices::messageBox(text, buttons, icon);
    return buttons == korapp::kButtonsYesNo ? answer : korapp::kIdOk;
  }
};

// Puts the recorder in place for the length of a test and takes it out again at the end. Declared
// ahead of the dialogs, it is destroyed after them, so a dialog never outlives the services it
// reports to.
struct Installed {
  Boxes boxes;
  Installed() { korapp::setServices(&boxes); }
  ~Installed() { korapp::setServices(nullptr); }
  // With nothing recorded this gives an empty string, so a missing message fails the comparison
  // instead of reading the back of an empty vector.
  QString last() const { return boxes.messages.empty() ? QString() : boxes.messages.back(); }
};

// Writes text into the first column, appending rows until the wanted one exists: typing into row 1
// of a one-row grid adds one row first. The loop ends only because each message makes the grid
// longer.
void Type(const korutils::CDataTbl& grid, int row, const QString& text) {
  while (GridRowCount(grid) <= row) grid.GetTableRef().Send(1254, 0, 0);
  SetGridCellText(grid, 0, row, text);
}

// Replaces the selection instead of adding to it: every row is cleared first, then the listed ones
// are set. The row numbers must exist, as no rows are added here.
void SelectRows(const korutils::CDataTbl& grid, std::initializer_list<int> rows) {
  for (int r = 0; r < GridRowCount(grid); ++r) grid.GetTableRef().Send(1083, 0, r);
  for (int r : rows) grid.GetTableRef().Send(1083, 1, r);
}

// Copies the raw memory of the parameter records, so two snapshots compare equal only if no byte
// of any record changed. Counts, orders and group settings lie outside m_params and need checks of
// their own.
std::vector<unsigned char> Bytes(const CKorstruct& k) {
  const auto* p = reinterpret_cast<const unsigned char*>(k.m_params.data());
  return {p, p + k.m_params.size() * sizeof(PARAMSTRUCT)};
}

// Both texts are compared whole, so the line break in the first one is part of what is expected.
const char kTwoLine[] = "The two variables should have the same base name and\nthe second variable should have higher index";
const char kNotCorrect[] = "The entry of variable names is not correct!";

TEST(WizardPages, VariableListEntries) {
  korapp_test::qtApp();
  Installed ui;
  // Outer blanks are dropped, and the index comes back as text, which lets a missing index (empty)
  // be told from an index of 0.
  EXPECT_EQ(SplitBaseIndex(" var12 "), std::make_pair(QString("var"), QString("12")));
  EXPECT_EQ(SplitBaseIndex("var"), std::make_pair(QString("var"), QString()));
  EXPECT_EQ(SplitBaseIndex("12"), std::make_pair(QString(), QString("12")));

  // One row per typed entry. For a refused entry result stays 0 and message is set; base, first
  // and last are then fillers that the loop doesn't compare.
  struct Case {
    bool latent;
    const char* entry;
    int result;
    const char* base;
    int first, last;
    const char* message;
  };
  // A plain name is accepted with -1 for both indexes, as for "total". In the latent list a first
  // name without a number counts as index 0, so "eta - eta4" gives 0 to 4.
  const Case cases[] = {
      {false, "var1-var5", IDOK, "var", 1, 5, nullptr},  {false, "var5-var1", 0, "", 0, 0, kTwoLine},
      {false, "x1-y3", 0, "", 0, 0, kTwoLine},           {false, "var-var3", 0, "", 0, 0, kNotCorrect},
      {false, "total", IDOK, "total", -1, -1, nullptr},  {true, "x1 - x12", IDOK, "x", 1, 12, nullptr},
      {true, "eta - eta4", IDOK, "eta", 0, 4, nullptr},  {true, "ksi1 - ksi1", 0, "", 0, 0, "The second variable should have a higher index"},
      {true, "a1 - b2", 0, "", 0, 0, kNotCorrect},
  };
  for (const Case& c : cases) {
    ui.boxes.messages.clear();
    int result = 0;
    QString base;
    int first = 0, last = 0;
    if (c.latent) {
      CAddVarDlg dlg;
      // Clears the result first, so that 0 after OnOK means the entry was refused and IDOK means
      // it was taken.
      dlg.setResult(0);
      dlg.SetText(318, c.entry);
      dlg.OnOK();
      result = dlg.result();
      base = dlg.m_strName, first = dlg.m_nFirst, last = dlg.m_nLast;
    } else {
      CAddReadVarDlg dlg;
      EXPECT_EQ(dlg.m_nMode, 0);  // opens in file mode
      EXPECT_EQ(dlg.Text(429), "File Name");
      dlg.OnAddList();
      EXPECT_EQ(dlg.Text(429), "Var List");
      dlg.setResult(0);
      dlg.SetText(342, c.entry);
      dlg.OnOK();
      result = dlg.result();
      base = dlg.m_strBase, first = dlg.m_nFirst, last = dlg.m_nLast;
    }
    EXPECT_EQ(result, c.result) << c.entry;
    if (c.message) {
      ASSERT_EQ(ui.boxes.messages.size(), 1u) << c.entry;
      EXPECT_EQ(ui.last(), c.message);
    } else {
      EXPECT_TRUE(ui.boxes.messages.empty()) << c.entry;
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
  // the latent-variable entry's refusals carry their captions
  const std::pair<const char*, const char*> captioned[] = {{"eta1 - eta1", "Invalid Variable Index"},
                                                          {"a1 - b2", "Invalid Entry"}};
  for (const auto& [entry, caption] : captioned) {
    ui.boxes.captions.clear();
    CAddVarDlg dlg;
    dlg.setResult(0);
    dlg.SetText(318, entry);
    dlg.OnOK();
    // captions is filled only through captionedBox, so this also shows that the refusal used the
    // captioned form and did so once.
    ASSERT_EQ(ui.boxes.captions.size(), 1u) << entry;
    EXPECT_EQ(ui.boxes.captions.back(), caption);
  }
}

TEST(WizardPages, GridRowOperations) {
  korapp_test::qtApp();
  Installed ui;
  korutils::CDataTbl none;  // no window: nothing sent, -2
  EXPECT_EQ(ModifyGridWord(none.GetTableRef(), 1026, 1027, 0x10, 0), -2);
  EXPECT_EQ(GridRowCount(none), 0);

  CLabelsDlg labels;
  CKorstruct model;
  labels.SetModel(&model);
  labels.OnInitDialog();  // CONST, VAR 1, VAR 2
  const korutils::CDataTbl& grid = labels.Grid(0);
  auto rows = [&grid] {
    QStringList out;
    for (int r = 0; r < GridRowCount(grid); ++r) out << GridRowText(grid, r);
    return out.join(',');
  };
  // The last argument holds the bits to clear: bit 0x10 is gone from the word read back with 1026.
  // The return is 0 here, against -2 for a grid without a window.
  EXPECT_EQ(ModifyGridWord(grid.GetTableRef(), 1026, 1027, 0, 0x10), 0);
  EXPECT_EQ(grid.GetTableRef().Send(1026) & 0x10, 0);
  // The preset answer is No, so a false return alone would not show that the question was skipped;
  // the empty message list does.
  EXPECT_FALSE(DeleteSelectedRows(grid));  // no selection: no question
  EXPECT_TRUE(ui.boxes.messages.empty());
  InsertGridRow(grid);  // no selection: appended
  EXPECT_EQ(rows(), "CONST,VAR 1,VAR 2,");
  SelectRows(grid, {0});
  EXPECT_TRUE(labels.Control(108)->isEnabled());  // one row selected
  // Moves row 0 below row 1. The selection travels with the moved row, so a second press would
  // carry the same row further down.
  labels.MoveRow(108);
  EXPECT_EQ(rows(), "VAR 1,CONST,VAR 2,");
  EXPECT_EQ(SelectedGridRows(grid), std::vector<int>({1}));
  SelectRows(grid, {3});
  labels.MoveRow(108);  // the last row: only its selection changes
  EXPECT_EQ(rows(), "VAR 1,CONST,VAR 2,");
  EXPECT_TRUE(SelectedGridRows(grid).empty());
  // By now row 1 is CONST and row 3 the blank appended row. They aren't adjacent, so removing one
  // must not shift the other out from under the deletion.
  SelectRows(grid, {1, 3});
  ui.boxes.answer = korapp::kIdYes;
  EXPECT_TRUE(DeleteSelectedRows(grid));
  EXPECT_EQ(ui.last(), "Are you sure you want to delete selected rows?");
  EXPECT_EQ(rows(), "VAR 1,VAR 2");
}

TEST(WizardPages, GroupNamesAndLabels) {
  korapp_test::qtApp();
  Installed ui;
  QTemporaryDir dir;
  CKorstruct model;

  // Group Names: a blank second row keeps the page open over the model as it was
  CGroupNamesDlg groups;
  groups.SetModel(&model);
  groups.OnInitDialog();
  ASSERT_EQ(GridRowCount(groups.Grid()), 1);
  Type(groups.Grid(), 0, "boys");
  Type(groups.Grid(), 1, "");
  groups.OnGridNotify(12);
  groups.setResult(0);
  groups.OnEnd(IDNEXT);
  EXPECT_EQ(ui.last(), "Name of the groups can not be blank!");
  EXPECT_EQ(groups.result(), 0);
  EXPECT_EQ(model.m_nGroups, 1);
  // An overlong group name is cut, not refused: of the 100 characters 79 are kept, and the page
  // closes with IDNEXT.
  Type(groups.Grid(), 1, QString(100, 'g'));  // longer than a group name holds
  groups.OnEnd(IDNEXT);
  EXPECT_EQ(groups.result(), IDNEXT);
  ASSERT_EQ(model.m_nGroups, 2);
  EXPECT_STREQ(model.m_groups[0].szName, "boys");
  EXPECT_EQ(std::strlen(model.m_groups[1].szName), 79u);

  // Labels: the names of a GVD file of four variables, raw data from it in every group
  engines::GvdFile gvd;
  for (const char* n : {"visual", "cubes", "lozenges", "sentence"}) {
    engines::GvdVariable v;
    v.name = n;
    gvd.vars.push_back(v);
  }
  // Eight values for four variables make two cases.
  gvd.data = {1, 2, 3, 4, 5, 6, 7, 8};
  const QString gvdPath = dir.filePath("four.gvd");
  ASSERT_TRUE(korutils::WriteGvdFile(gvdPath.toStdString(), gvd));
  const QString foreign = dir.filePath("notes.gvd");
  QFile f(foreign);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The file exists but holds only filler, so it gets past the existence check and is turned down
  // for its content.
  f.write(QByteArray(400, 'x'));
  f.close();

  CLabelsDlg labels;
  labels.SetModel(&model);
  labels.OnInitDialog();
  EXPECT_EQ(GridRowCount(labels.Grid(0)), 3);  // the default names
  QString entry;
  // Stands in for showing the dialog: it fills the fields a user would and returns IDOK. entry is
  // captured by reference, so assigning it before each call chooses the file for that call.
  labels.runAddRead = [&entry](CAddReadVarDlg& d) {
    d.m_nMode = 0;
    d.m_nFileKind = 1;
    d.m_strEntry = entry;
    return static_cast<int>(IDOK);
  };
  struct Bad {
    QString path;
    const char* message;
  };
  // Either refusal must leave the three default names in the grid and the group without a data
  // file.
  for (const Bad& b : {Bad{dir.filePath("missing.gvd"), "The file does not exist!"},
                       Bad{foreign, "The file is not a GALVIR system file!"}}) {
    entry = b.path;
    labels.OnAddReadVariables();
    EXPECT_EQ(ui.last(), b.message);
    EXPECT_EQ(GridRowCount(labels.Grid(0)), 3);
    EXPECT_STREQ(model.m_groups[1].szDataFile, "");
  }
  entry = gvdPath;
  labels.OnAddReadVariables();
  ASSERT_EQ(GridRowCount(labels.Grid(0)), 4);
  EXPECT_EQ(GridRowText(labels.Grid(0), 0), "visual");
  EXPECT_EQ(GridRowText(labels.Grid(0), 3), "sentence");
  // The data file and its kind are in every group at this point, before OnEnd; the variable names
  // are checked in the model only after OnEnd.
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(model.m_groups[g].nDataKind, 0);
    EXPECT_EQ(QString(model.m_groups[g].szDataFile), gvdPath);
  }
  // Base "eta" with indexes 1 to 2 adds two rows, the second of them named eta2.
  labels.runAddLatent = [](CAddVarDlg& d) {
    d.m_strName = "eta";
    d.m_nFirst = 1;
    d.m_nLast = 2;
    return static_cast<int>(IDOK);
  };
  labels.OnAddLatent();
  labels.setResult(0);
  labels.OnEnd(IDNEXT);
  EXPECT_EQ(labels.result(), IDNEXT);
  ASSERT_EQ(model.m_nObserved, 4);
  EXPECT_STREQ(model.m_observed[3].szName, "sentence");
  ASSERT_EQ(model.m_nLatent, 2);
  EXPECT_STREQ(model.m_latent[1].szName, "eta2");

  // a KORVEL system data file: names right-aligned in their 8 characters come without blanks
  {
    // The header is padded to 64 bytes, then come two 32-bit integers, the second being the number
    // of names, then the names themselves.
    QByteArray dsf = QByteArray("KORVEL SYSTEM DATA FILE").leftJustified(64, ' ');
    const int32_t counts[2] = {10, 2};
    dsf.append(reinterpret_cast<const char*>(counts), sizeof counts);
    // These 15 bytes and the blank appended next make two fields of 8: "abc" with five blanks
    // before it and "def" with five after it. Blanks must therefore be stripped on both sides.
    dsf.append("     abcdef    ");
    dsf.append(' ');
    QFile out(dir.filePath("two.dsf"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(dsf);
    out.close();
    CLabelsDlg fromDsf;
    fromDsf.SetModel(&model);
    fromDsf.OnInitDialog();
    ASSERT_EQ(fromDsf.ReadNamesFromDSF(dir.filePath("two.dsf")), 1);
    ASSERT_EQ(GridRowCount(fromDsf.Grid(0)), 2);
    EXPECT_EQ(GridRowText(fromDsf.Grid(0), 0), "abc");
    EXPECT_EQ(GridRowText(fromDsf.Grid(0), 1), "def");
  }

  // zero observed variables, or a blank latent name: message, page open, model unchanged
  labels.OnInitDialog();
  // Empties the observed grid. The model still holds its four names, which is why the next
  // OnInitDialog brings them back.
  labels.Grid(0).GetTableRef().Send(1025);
  labels.OnGridNotify(0, 12);
  labels.setResult(0);
  labels.OnEnd(IDOK);
  EXPECT_EQ(ui.last(), "Number of observed variables can not be zero!");
  labels.OnInitDialog();
  // A third latent row made of blanks only; it has to count as blank just as an empty one does.
  Type(labels.Grid(1), 2, "   ");
  labels.OnGridNotify(1, 12);
  labels.OnEnd(IDOK);
  EXPECT_EQ(ui.last(), "Name of the variables can not be blank!");
  // The result was cleared once, before the first OnEnd, so 0 here covers both refusals.
  EXPECT_EQ(labels.result(), 0);
  EXPECT_EQ(model.m_nObserved, 4);
  EXPECT_EQ(model.m_nLatent, 2);
}

TEST(WizardPages, VariableSelection) {
  korapp_test::qtApp();
  Installed ui;
  CKorstruct model;
  const char* names[3] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    std::strcpy(model.m_observed[i].szName, names[i]);
    model.m_observed[i].nOrder = kEndogenous + i;
  }
  model.m_nNY = 3;
  model.InitModel(1);
  const std::vector<unsigned char> before = Bytes(model);

  CSelectObsDlg dlg;
  dlg.SetModel(&model);
  dlg.SetMode(1);
  dlg.OnInitDialog();
  EXPECT_EQ(dlg.windowTitle(), "Define Observed Variables");
  EXPECT_EQ(dlg.Button(9003)->text(), "Delete Y");
  EXPECT_EQ(GridCellText(dlg.Grid(), 1, 2), "C");
  // Opening the page and storing at once must be free of side effects: the records stay identical
  // and no rebuild is flagged.
  dlg.StoreSelection();  // Next without a change writes nothing
  EXPECT_EQ(Bytes(model), before);
  EXPECT_EQ(model.m_bRebuild[0], 0);

  SelectRows(dlg.Grid(), {1});
  dlg.OnRemove(1);
  // The second member of a work entry codes the place: -1 for unselected, 0 upwards for X,
  // kEndogenous upwards for Y. Removing B closes the gap, so C moves from kEndogenous + 2 to
  // kEndogenous + 1.
  EXPECT_EQ(dlg.m_work[0].second, kEndogenous);
  EXPECT_EQ(dlg.m_work[1].second, -1);
  EXPECT_EQ(dlg.m_work[2].second, kEndogenous + 1);
  EXPECT_EQ(GridCellText(dlg.Grid(), 1, 0), "A");
  EXPECT_EQ(GridCellText(dlg.Grid(), 1, 1), "C");
  EXPECT_EQ(GridCellText(dlg.Grid(), 1, 2), "");

  // B as X: the kind change alters NX, so the model is laid out afresh
  SelectRows(dlg.Grid(), {1});
  dlg.OnSelect(0);
  EXPECT_EQ(dlg.m_work[1].second, 0);
  EXPECT_EQ(GridCellText(dlg.Grid(), 2, 0), "B");
  dlg.StoreSelection();
  EXPECT_EQ(model.m_nNY, 2);
  EXPECT_EQ(model.m_nNX, 1);
  EXPECT_EQ(model.m_observed[2].nOrder, kEndogenous + 1);
  // Two Y by one X gives two cells.
  EXPECT_EQ(model.m_dim[kGA].rows * model.m_dim[kGA].cols, 2);
  // 2 marks a model laid out afresh; the change of a matrix mode in the next test sets 1.
  EXPECT_EQ(model.m_bRebuild[0], 2);

  // x at 0, 1, 2: the last as Y goes to the end of column 1, the others keep 0 and 1
  for (int i = 0; i < 3; ++i) model.m_observed[i].nOrder = i;
  // The same dialog is opened again after the orders are changed by hand, so OnInitDialog has to
  // refill m_work from the model and not keep the earlier selection.
  model.m_nNY = 0, model.m_nNX = 3;
  dlg.OnInitDialog();
  SelectRows(dlg.Grid(), {2});
  dlg.OnSelect(1);
  EXPECT_EQ(dlg.m_work[0].second, 0);
  EXPECT_EQ(dlg.m_work[1].second, 1);
  EXPECT_EQ(dlg.m_work[2].second, kEndogenous);
  EXPECT_EQ(GridCellText(dlg.Grid(), 2, 2), "");

  // TALMORE outputs: no method checked keeps the model's method; the file edits' lengths
  CTalOutputsDlg out;
  out.SetModel(&model);
  model.m_nMethod = 2;
  out.OnInitDialog();
  CEstimationsDlg::ShowMethod(out, -1);
  out.OnOK();
  EXPECT_EQ(model.m_nMethod, 2);

  // the file names whole: a saved name and the default from the command file's stem are
  // shown whole; one longer than the model's 63 characters is refused naming the limit
  struct Case {
    std::string stem, saved, shown;
    bool refused;
  };
  // With the four characters of ".sis", a stem of 59 gives 63 and just fits, while 60 gives 64 and
  // is refused.
  const std::string s40(40, 's'), s59(59, 's'), s60(60, 's');
  const Case cases[] = {{"model", s40 + ".sis", s40 + ".sis", false},
                        {s59, "", s59 + ".sis", false},
                        {s60, "", s60 + ".sis", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ui.boxes.messages.clear();
    model.m_strStem = c.stem;
    model.m_bSave[16] = 1;
    std::snprintf(model.m_szSaveFile[16], sizeof model.m_szSaveFile[16], "%s", c.saved.c_str());
    out.OnInitDialog();
    EXPECT_EQ(out.Text(286).toStdString(), c.shown);
    EXPECT_EQ(out.Text(289).toStdString(), c.stem + ".cvf");
    out.OnOK();
    // A refused name leaves the saved one in place, which is empty in the third case, although the
    // edit showed the long name whole.
    EXPECT_EQ(std::string(model.m_szSaveFile[16]), c.refused ? c.saved : c.shown);
    ASSERT_EQ(ui.boxes.messages.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_TRUE(ui.boxes.messages[0].contains("at most 63")) << ui.boxes.messages[0].toStdString();
    }
  }
  model.m_bSave[16] = 0;
}

TEST(WizardPages, ModelParametersAndMatrixEntry) {
  korapp_test::qtApp();
  Installed ui;
  CKorstruct model;  // x1-x3 on two ksi
  for (int i = 0; i < 3; ++i) model.m_observed[i].nOrder = i;
  model.m_nLatent = 2;
  model.ResizeArrays(0, 0, 1);
  model.m_latent[0].nOrder = 0;
  model.m_latent[1].nOrder = 1;
  model.m_nNX = 3, model.m_nNK = 2;
  model.InitModel(1);

  CModelParamDlg params;
  params.SetModel(&model);
  params.OnInitDialog();
  EXPECT_FALSE(params.Control(9035)->isEnabled());
  ASSERT_EQ(params.List(200)->count(), 3);
  EXPECT_EQ(params.List(200)->item(0)->text(), "Lambda-X    Full Matrix, Fixed");
  EXPECT_EQ(params.List(200)->item(1)->text(), "Phi    Symmetric Matrix, Free");
  params.List(200)->setCurrentRow(0);
  EXPECT_EQ(params.Combo(197)->count(), 2);  // Fixed and Free
  params.Combo(197)->setCurrentIndex(1);
  params.OnModeSelChange();
  EXPECT_EQ(params.List(200)->item(0)->text(), "Lambda-X    Full Matrix, Free");
  // Choosing a mode changed only the list text; the group's mode and the rebuild flag are set in
  // the model here.
  params.ApplyFormsAndModes();
  EXPECT_EQ(model.m_groups[0].mode[kLX], 1);
  EXPECT_EQ(model.m_bRebuild[0], 1);

  // PH in SY/FR: the upper triangle is unavailable and never written
  const std::vector<unsigned char> before = Bytes(model);
  {
    CMatrixEntryDlg ph(kPH, model.m_groups[0].form[kPH], 0);
    ph.SetModel(&model);
    ph.OnInitDialog();
    EXPECT_EQ(ph.windowTitle(), "Elements and Values for Phi");
    EXPECT_EQ(ph.m_status[0][1], 3);
    // The grid writes its answer into this buffer through the pointer passed in the message. The
    // message names no cell, so the wanted one is made active first. The first integer is the
    // colour, with blue in the high byte.
    int32_t rec[4] = {};
    ph.Grid().GetCell(1, 0).Activate();
    ph.Grid().GetTableRef().Send(1191, 0, reinterpret_cast<qintptr>(rec));
    EXPECT_EQ(rec[0], 0xFFFF00);
    // Default then OK leaves the records byte for byte
    ph.OnDefault();
    ph.OnOK();
    EXPECT_EQ(Bytes(model), before);
    // Whole rows are selected, so the unavailable cell (0,1) is among them. Marking gives the
    // diagonal records number 0, meaning fixed.
    SelectRows(ph.Grid(), {0, 1});
    ph.OnMark(1);
    ph.OnOK();
    EXPECT_EQ(ph.result(), IDOK);
    for (int idx : {model.GetParamIndex(0, kPH, 0, 0), model.GetParamIndex(0, kPH, 1, 1)})
      EXPECT_EQ(model.m_params[idx].nNumber, 0);
    // A symmetric matrix of order 2 stores 2 * 3 / 2 = 3 records, so the one after its last
    // element already belongs to the next matrix.
    EXPECT_EQ(model.GetParamIndex(0, kPH, 1, 1) + 1, model.GetMatrixBase(0, kPH + 1));  // three records held
  }
  // a shared element opens blue; changing it asks the constraints question first
  const int a = model.GetParamIndex(0, kLX, 0, 0), b = model.GetParamIndex(0, kLX, 1, 0);
  model.SetParamEqual(a, b);
  ASSERT_TRUE(model.IsParamShared(a));
  // Taken after the two elements were tied, so the comparison below shows that answering No leaves
  // the tie as it was.
  const std::vector<unsigned char> shared = Bytes(model);
  CMatrixEntryDlg lx(kLX, model.m_groups[0].form[kLX], 0);
  lx.SetModel(&model);
  lx.OnInitDialog();
  EXPECT_EQ(lx.m_status[0][0], 4);
  int32_t rec[4] = {};
  lx.Grid().GetCell(0, 0).Activate();
  lx.Grid().GetTableRef().Send(1191, 0, reinterpret_cast<qintptr>(rec));
  EXPECT_EQ(rec[0], 0xFF0000);
  SelectRows(lx.Grid(), {0});
  lx.OnMark(1);
  lx.setResult(0);
  ui.boxes.messages.clear();
  // No keeps the page open and the records untouched, but the marks stay in the dialog. The second
  // OnOK can therefore apply them without marking again.
  lx.OnOK();  // answered No
  ASSERT_EQ(ui.boxes.messages.size(), 1u);
  EXPECT_TRUE(ui.last().startsWith("Some of the constrained parameters have been\nchanged"));
  EXPECT_EQ(lx.result(), 0);
  EXPECT_EQ(Bytes(model), shared);
  ui.boxes.answer = korapp::kIdYes;
  lx.OnOK();
  EXPECT_EQ(lx.result(), IDOK);
  EXPECT_EQ(model.m_params[a].nNumber, 0);
}

}  // namespace
}  // namespace korpath
