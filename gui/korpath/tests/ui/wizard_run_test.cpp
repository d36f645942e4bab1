// A model described from nothing through the wizard's pages, its command file rebuilt and run
// by the engine: the estimates are lavaan's (tests/testdata/hs1939/visual_cfa.R).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <cmath>
#include <cstring>

#include "engine_run.h"
#include "korapp/services.h"
#include "korpath/wizard_dialogs.h"
#include "qt_app.h"
#include "recording_services.h"

namespace korpath {
namespace {

struct Installed {
  korapp_test::RecordingServices boxes;
  Installed() { korapp::setServices(&boxes); }
  ~Installed() { korapp::setServices(nullptr); }
};

void SelectAll(const korutils::CDataTbl& grid) {
  for (int r = 0; r < GridRowCount(grid); ++r) grid.GetTableRef().Send(1083, 1, r);
}

TEST(WizardRun, OneFactorModelFromNothing) {
  korapp_test::qtApp();
  Installed ui;
  TestDir dir;
  dir.copy("hs1939/visual.cov");
  CKorstruct model;

  CTitleDlg title;
  title.SetModel(&model);
  title.OnInitDialog();
  title.SetText(327, "Visual tests of the 1939 study");
  title.OnNext();
  ASSERT_EQ(title.result(), IDNEXT);

  CGroupNamesDlg groups;
  groups.SetModel(&model);
  groups.OnInitDialog();
  groups.OnEnd(IDNEXT);
  ASSERT_EQ(model.m_nGroups, 1);

  CLabelsDlg labels;
  labels.SetModel(&model);
  labels.OnInitDialog();
  labels.Grid(0).GetTableRef().Send(1025);
  labels.runAddRead = [](CAddReadVarDlg& d) {
    d.OnAddList();
    d.SetText(342, "x1-x3");
    d.OnOK();
    return d.result();
  };
  labels.runAddLatent = [](CAddVarDlg& d) {
    d.SetText(318, "Visual");
    d.OnOK();
    return d.result();
  };
  labels.OnAddReadVariables();
  labels.OnAddLatent();
  labels.OnEnd(IDNEXT);
  ASSERT_EQ(labels.result(), IDNEXT) << (ui.boxes.messages.empty() ? "" : ui.boxes.messages.back().toStdString());
  ASSERT_EQ(model.m_nObserved, 3);
  ASSERT_EQ(model.m_nLatent, 1);

  // what the Data page stores for covariances read from an ASCII file
  GROUPSTRUCT& g = model.m_groups[0];
  g.nDataKind = 2;
  g.nMatrixKind = 2;
  g.bFromFile = 1;
  g.nObs = 301;
  std::strcpy(g.szDataFile, "visual.cov");

  for (int mode : {1, 0}) {
    CSelectObsDlg select;
    select.SetModel(&model);
    select.SetMode(mode);
    select.OnInitDialog();
    SelectAll(select.Grid());
    select.OnSelect(0);
    select.StoreSelection();
  }
  ASSERT_EQ(model.m_nNX, 3);
  ASSERT_EQ(model.m_nNK, 1);

  CModelParamDlg params;
  params.SetModel(&model);
  params.OnInitDialog();
  QListWidget* list = params.List(200);
  for (int row = 0; row < list->count(); ++row) {
    list->setCurrentRow(row);
    if (params.m_nCurMatrix == kLX) {
      params.Combo(197)->setCurrentText("Free");
      params.OnModeSelChange();
    } else if (params.m_nCurMatrix == kPH) {
      params.Combo(195)->setCurrentText("Std-Symmetric");
      params.OnFormSelChange();
    }
  }
  params.ApplyFormsAndModes();

  // the standardized factor of three tests takes the minimiser over 200 iterations, more than
  // its default limit (a run stopped at the limit is a failed run)
  model.m_nIterations = 500;
  const std::string ks8 = dir.file("visual.ks8");
  ASSERT_EQ(model.BuildKorvelSyntax(ks8.c_str(), 0), 1);
  std::ifstream in(ks8);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(RunKorvel(dir, {"visual.ks8", "visual.out"}), 0) << text;
  CKorstruct fitted;
  ASSERT_EQ(fitted.ReadSystemFiles(dir.file("visual.MSF").c_str(), 1, 1, 1), 1) << text;
  // lavaan: cfa('visual =~ x1 + x2 + x3', std.lv = TRUE)
  const double loadings[3] = {0.723690, 0.562909, 0.801309};
  const double uniqueness[3] = {0.834643, 1.064918, 0.632768};
  // the engine stops once the fit function changes by less than its criterion
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(std::fabs(fitted.m_params[fitted.GetParamIndex(0, kLX, i, 0)].dValue), loadings[i], 5e-4) << text;
    EXPECT_NEAR(fitted.m_params[fitted.GetParamIndex(0, kTD, i, i)].dValue, uniqueness[i], 5e-4);
  }
  EXPECT_NEAR(fitted.m_params[fitted.GetParamIndex(0, kPH, 0, 0)].dValue, 1.0, 1e-9);
}

}  // namespace
}  // namespace korpath
