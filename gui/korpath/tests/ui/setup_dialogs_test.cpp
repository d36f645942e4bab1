// The setup pages on a model without the application: proposed file names, the hours hint,
// the checks of typed numbers, the Data page's proposals and the Constraints keypad.
#include <gtest/gtest.h>

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "korapp/services.h"
#include "korpath/korstruct.h"
#include "korpath/setup_dialogs.h"
#include "qt_app.h"
#include "recording_services.h"

namespace korpath {
namespace {

QApplication& qapp() { return korapp_test::qtApp(); }

struct Installed {
  korapp_test::RecordingServices boxes;
  Installed() { korapp::setServices(&boxes); }
  ~Installed() { korapp::setServices(nullptr); }
};

TEST(SetupPages, SaveNamesHintsAndTypedNumbers) {
  qapp();
  Installed ui;
  CKorstruct model;  // three x-variables, no Beta

  CSaveMatricesDlg save;
  save.SetModel(&model);
  save.SetProjectPath("/data/study/model.kpj");
  save.OnInitDialog();
  EXPECT_EQ(save.Text(9037 + 0), "model.lys");
  EXPECT_EQ(save.Text(9037 + 10), "model.tas");
  EXPECT_EQ(save.Text(9037 + 22), "model.rtf");
  EXPECT_FALSE(save.Control(9014 + kBE)->isEnabled());
  save.OnCheckAll();
  EXPECT_FALSE(save.IsChecked(9014 + kBE));
  EXPECT_TRUE(save.IsChecked(9014 + 21));
  // a name whole up to the model's 63 characters, shown whole again; a longer one refused
  // naming the limit, the dialog open and the model as it was
  const std::string fits = std::string(59, 'r') + ".tex", longer = std::string(60, 'r') + ".tex";
  for (const std::string& name : {std::string("report-of-the-first-study-2026.tex"), fits, longer}) {
    SCOPED_TRACE(name.size());
    const std::string before = model.m_szSaveFile[21];
    ui.boxes.messages.clear();
    save.SetText(9037 + 21, QString::fromStdString(name));
    EXPECT_EQ(save.Text(9037 + 21).toStdString(), name);
    save.OnOK();
    EXPECT_EQ(model.m_bSave[21], 1);
    EXPECT_EQ(std::string(model.m_szSaveFile[21]), name == longer ? before : name);
    EXPECT_EQ(ui.boxes.messages.size(), name == longer ? 1u : 0u);
    if (name == longer) {
      EXPECT_TRUE(ui.boxes.messages[0].contains("at most 63")) << ui.boxes.messages[0].toStdString();
    }
    save.OnInitDialog();
    EXPECT_EQ(save.Text(9037 + 21).toStdString(), std::string(model.m_szSaveFile[21]));
  }

  CEstimationsDlg est;
  est.SetModel(&model);
  model.m_fMaxTime = 7200.0f;
  est.OnInitDialog();
  EXPECT_EQ(est.Text(159), " (hint: 2.0 hours)");  // on opening: no padding
  est.Edit(352)->clear();
  est.Edit(352)->setText("7200");  // while typing: five places
  EXPECT_EQ(est.Text(159), " (hint:   2.0 hours)");
  est.OnDefault();
  EXPECT_EQ(est.Text(159), " (hint:  48.0 hours)");
  model.m_nMethod = 2;
  EXPECT_TRUE(est.StoreOptions());
  EXPECT_EQ(model.m_nMethod, 2);  // no method checked: the method stays
  est.SetCheck(381, false);
  EXPECT_TRUE(est.StoreOptions());
  EXPECT_EQ(model.m_nAdmissibility, 0);
  est.OnInitDialog();
  EXPECT_FALSE(est.IsChecked(381));
  EXPECT_FALSE(est.Control(354)->isEnabled());
  EXPECT_EQ(est.Text(354), "0");

  // wrong numbers are refused with the exchange's messages and change nothing
  struct Case {
    CSetupDialog* dlg;
    int control;
    const char* text;
    const char* message;
  };
  CSelectionsDlg sel;
  sel.SetModel(&model);
  sel.OnInitDialog();
  const Case cases[] = {{&est, 353, "many", "Please enter an integer."},
                        {&est, 355, "1e-x", "Please enter a number."},
                        {&sel, 404, "9", "Please enter an integer between 0 and 8."}};
  for (const Case& c : cases) {
    const int iterations = model.m_nIterations, decimals = model.m_nDecimals;
    c.dlg->SetText(c.control, c.text);
    ui.boxes.messages.clear();
    const bool stored = c.dlg == &sel ? sel.StoreOptions() : est.StoreOptions();
    EXPECT_FALSE(stored) << c.text;
    ASSERT_EQ(ui.boxes.messages.size(), 1u);
    EXPECT_EQ(ui.boxes.messages[0], c.message);
    EXPECT_EQ(model.m_nIterations, iterations);
    EXPECT_EQ(model.m_nDecimals, decimals);
    est.OnInitDialog();
  }
}

TEST(SetupPages, DataProposalsAndConstraintsKeypad) {
  qapp();
  Installed ui;
  CKorstruct model;
  model.m_groups[0].nDataKind = 2;  // covariances from a system data file without a name

  CDataDlg data;
  data.SetModel(&model);
  data.SetProjectPath("/data/study/model.kpj");
  data.SetMode(0);
  data.OnInitDialog();
  EXPECT_EQ(data.Text(306), "/data/study/model.DSF");
  EXPECT_EQ(data.Combo(116)->itemText(0), "KORVEL System Data");
  EXPECT_EQ(data.m_nModified, -1);
  EXPECT_FALSE(data.Control(9035)->isEnabled());  // one group
  data.Combo(113)->setCurrentIndex(0);             // raw data
  data.OnStatisticsChange();
  EXPECT_EQ(data.Combo(116)->itemText(0), "GALVIR System Data");
  EXPECT_EQ(data.Text(306), "/data/study/model.GVD");
  // a chosen file in the project's folder at a path longer than the field: shown whole and
  // kept relative to the folder; one elsewhere refused naming the limit
  const QString inFolder = "/data/study/" + QString(59, 'd') + ".dat";
  const QString elsewhere = "/data/other/" + QString(60, 'd') + ".dat";
  data.Combo(116)->setCurrentIndex(1);
  data.SetText(341, "10");
  data.SetText(306, inFolder);
  EXPECT_EQ(data.Text(306), inFolder);
  ASSERT_TRUE(data.StoreGroupData());
  EXPECT_EQ(QString::fromLatin1(data.m_groups[0].szDataFile), QString(59, 'd') + ".dat");
  data.SetText(306, elsewhere);
  EXPECT_EQ(data.Text(306), elsewhere);
  EXPECT_FALSE(data.StoreGroupData());
  ASSERT_EQ(ui.boxes.messages.size(), 1u);
  EXPECT_TRUE(ui.boxes.messages[0].contains("at most 63")) << ui.boxes.messages[0].toStdString();
  ui.boxes.messages.clear();

  CDataDlg talmore;  // the TALMORE view: no matrix to be analysed, no Next
  talmore.SetModel(&model);
  talmore.SetMode(1);
  talmore.OnInitDialog();
  EXPECT_FALSE(talmore.Control(115)->isEnabled());
  EXPECT_FALSE(talmore.Control(IDNEXT)->isEnabled());
  EXPECT_EQ(talmore.Combo(117)->count(), 2);

  CDataDlg none;
  none.OnInitDialog();
  ASSERT_EQ(ui.boxes.messages.size(), 1u);
  EXPECT_EQ(ui.boxes.messages[0], "Korvel System Data Not Available!");
  EXPECT_EQ(none.result(), IDCANCEL);

  CConstraintsDlg cons;
  cons.SetModel(&model);
  cons.OnInitDialog();
  QPlainTextEdit* edit = cons.Editor();
  cons.OnBackspace();  // at the very start: nothing
  EXPECT_EQ(edit->toPlainText(), "");
  cons.OnKeyword(118);
  cons.OnKeypad(407);
  EXPECT_EQ(edit->toPlainText(), "EQ 2");
  cons.OnKeyword(120);  // a keyword starts a new line
  EXPECT_EQ(edit->toPlainText(), "EQ 2\nCO ");
  QTextCursor c = edit->textCursor();
  c.setPosition(1);
  edit->setTextCursor(c);
  cons.OnBackspace();  // one character blanked, not removed
  EXPECT_EQ(edit->toPlainText(), " Q 2\nCO ");
  EXPECT_EQ(edit->textCursor().position(), 0);
  cons.StoreConstraints();
  EXPECT_EQ(model.m_groups[0].strConstraints, " Q 2\r\nCO \r\n");
  EXPECT_EQ(model.m_bRebuild[0], 1);
}

}  // namespace
}  // namespace korpath

namespace korpath {
namespace {

// The Free list of a two-group model from group 2: its own elements first, then group 1's
// with the group number; additional parameters as AP(k); Print All keeps the nine flags.
TEST(SetupPages, FreeParametersByGroupAndPrintAll) {
  korapp_test::qtApp();
  CKorstruct k;
  k.m_nGroups = 2;
  k.m_nObserved = 3;
  k.m_nLatent = 1;
  for (int i = 0; i < 2; ++i) k.m_observed[i].nOrder = i;
  k.m_latent[0].nOrder = 0;
  k.m_nNX = 2;
  k.m_nNK = 1;
  k.InitModel(1);
  for (int g = 0; g < 2; ++g) k.FreeParam(k.GetParamIndex(g, kLX, 1, 0));
  k.m_nAP = 3;

  CConstraintsDlg cons;
  cons.SetModel(&k);
  cons.m_nCurGroup = 1;
  cons.OnInitDialog();
  EXPECT_TRUE(cons.Control(9035)->isEnabled());
  auto rows = [](QListWidget* l) {
    QStringList out;
    for (int r = 0; r < l->count(); ++r) out << l->item(r)->text();
    return out;
  };
  const QStringList matrices = rows(cons.List(200));
  ASSERT_TRUE(matrices.contains("Lambda-X"));
  EXPECT_FALSE(matrices.contains("Beta"));
  EXPECT_EQ(matrices.back(), "AP");
  cons.List(200)->setCurrentRow(static_cast<int>(matrices.indexOf("Lambda-X")));
  EXPECT_EQ(rows(cons.List(121)), QStringList({"LX(2,1)", "LX(1,2,1)"}));
  cons.List(121)->setCurrentRow(1);
  cons.OnFreeDblClk();
  EXPECT_EQ(cons.Editor()->toPlainText(), "LX(1,2,1) ");
  cons.List(200)->setCurrentRow(static_cast<int>(matrices.size()) - 1);
  EXPECT_EQ(rows(cons.List(121)), QStringList({"AP(1)", "AP(2)", "AP(3)"}));

  CSelectionsDlg sel;
  sel.SetModel(&k);
  k.m_bPrint[0] = k.m_bPrint[4] = 1;
  sel.OnInitDialog();
  EXPECT_TRUE(sel.IsChecked(382));
  sel.SetCheck(402, true);
  sel.OnPrintAll();
  EXPECT_FALSE(sel.Control(382)->isEnabled());
  sel.SetCheck(382, false);
  ASSERT_TRUE(sel.StoreOptions());
  EXPECT_EQ(k.m_bPrint[9], 1);
  EXPECT_EQ(k.m_bPrint[0], 1);
  EXPECT_EQ(k.m_bPrint[4], 1);
}

}  // namespace
}  // namespace korpath

namespace korpath {
namespace {

// The warning's answers: OK takes the boxes, the close box keeps the first answers; without
// a previous model its box cannot be checked.
TEST(SetupPages, NonConvergenceAnswers) {
  korapp_test::qtApp();
  CNonConvergeDlg none(0);
  EXPECT_FALSE(none.findChild<QWidget*>("334")->isEnabled());
  CNonConvergeDlg dlg(1);
  auto* show = dlg.findChild<QAbstractButton*>("333");
  auto* load = dlg.findChild<QAbstractButton*>("334");
  EXPECT_TRUE(show->isChecked());
  EXPECT_FALSE(load->isChecked());
  show->setChecked(false);
  load->setChecked(true);
  dlg.reject();  // the close box
  EXPECT_EQ(dlg.m_bShowOutput, 1);
  EXPECT_EQ(dlg.m_bLoadPrevious, 0);
  dlg.OnOK();
  EXPECT_EQ(dlg.m_bShowOutput, 0);
  EXPECT_EQ(dlg.m_bLoadPrevious, 1);
  // the engine's reason, when its report names one, in place of the non-convergence line
  EXPECT_EQ(dlg.findChild<QLabel*>("332")->text(), "The model does not converge!");
  CNonConvergeDlg named(1, nullptr, "Degrees of freedom is negative.");
  EXPECT_EQ(named.findChild<QLabel*>("332")->text(), "The run stopped:\nDegrees of freedom is negative.");
}

}  // namespace
}  // namespace korpath
