// Every dialog and wizard page of the data sheet as a person sees it: command buttons as wide
// as their texts, OK, Cancel, Help and the wizards' Previous and Next in one row at the bottom
// right, and no text cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <QListWidget>

#include "dialog_layout_check.h"
#include "korapp/app_util.h"
#include "korapp/services.h"
#include "kordata/data_doc.h"
#include "kordata/data_view.h"
#include "kordata/edit_dialogs.h"
#include "kordata/galvir_dialogs.h"
#include "kordata/plot_dialogs.h"
#include "kordata/wizard_pages.h"
#include "qt_app.h"
#include "recording_services.h"
#include "temp_dir.h"

namespace {

using namespace kordata;
namespace fs = std::filesystem;

// As a base class of the fixture, it is constructed before the fixture's members, so qtApp() has
// already run when the document member is built. A call in the fixture's constructor body would
// come too late for that.
struct QtFirst {
  QtFirst() { korapp_test::qtApp(); }
};

// Members are built in declaration order before the constructor body runs, and are destroyed in
// reverse after the destructor body. So doc and ui still exist while APPUTIL_ExitDLL runs, and the
// folder goes only after the document.
struct DialogLayout : ::testing::Test, QtFirst {
  DialogLayout() {
    // The services hold the address of ui, so they are set before the application starts and set
    // back to null before ui is destroyed.
    korapp::setServices(&ui);
    korapp::APPUTIL_InitDLL();
    // The test opens a copy in its own folder, so nothing done to the document reaches the shared
    // test data. A failed copy throws.
    fs::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/survey/survey.gvd", data);
    // ASSERT_TRUE returns from the function and so cannot be used in a constructor; after a failed
    // open the test body still runs.
    EXPECT_TRUE(doc.OnOpenDocument(QString::fromStdString(data)));
  }
  ~DialogLayout() override {
    korapp::APPUTIL_ExitDLL();
    korapp::setServices(nullptr);
  }
  CDataView* view() { return doc.GetDataView(); }
  korapp_test::RecordingServices ui;
  engines::testing::TempDir dir;
  // Built from dir, so it must stay declared after it.
  std::string data = dir / "survey.gvd";
  CDataDoc doc;
};

// For pages built without arguments: the view is assigned before OnInitDialog is called, so the
// initialisation can already use it.
template <typename Page>
std::unique_ptr<QDialog> page(CDataView* view) {
  auto p = std::make_unique<Page>();
  p->m_pView = view;
  p->OnInitDialog();
  return p;
}

// The same order as page(), but the view is handed over through SetView.
template <typename Plot>
std::unique_ptr<QDialog> plot(CDataView* view) {
  auto p = std::make_unique<Plot>();
  p->SetView(view);
  p->OnInitDialog();
  return p;
}

// For dialogs that take no view; only the initialisation is run.
template <typename Edit>
std::unique_ptr<QDialog> edit() {
  auto p = std::make_unique<Edit>();
  p->OnInitDialog();
  return p;
}

TEST_F(DialogLayout, ButtonsInRowsAndTextsWhole) {
  // The dialogs below get pointers to these local copies, which are declared ahead of the loop and
  // so outlive each dialog. Index 1 requires the survey file to have at least two variables.
  GALVIRSTRUCT g = *doc.GetGalvir();
  VARDESC v = g.pVarDesc[1];
  CATLABELS labels{};
  CATVALUES values{};
  GALOUSTRUCT ou;
  int deletion = 1;
  struct Case {
    const char* name;
    // A factory rather than a finished dialog, so that each one is built only when its turn comes.
    // The common return type lets lambdas returning different dialog classes share one table.
    std::function<std::unique_ptr<QDialog>()> make;
  };
  const std::set<int> own = {IDOK, IDCANCEL, 9, IDC_WIZ_PREVIOUS, IDC_WIZ_NEXT, IDC_DFIT_PREVIOUS, IDC_DFIT_NEXT};
  CDataView* w = view();
  const Case cases[] = {
      {"Output Options", [&] { return std::make_unique<COutputOptionsDlg>(w, &ou, 0, 2); }},
      {"Recode", [&] { return std::make_unique<CRecodeDlg>(w); }},
      {"Impute", [&] { return std::make_unique<CImputeDlg>(w); }},
      {"Regressions", [&] { return std::make_unique<CRegressionDlg>(w, false); }},
      {"Two-Stage Least-Squares", [&] { return std::make_unique<CRegressionDlg>(w, true); }},
      {"Factor Analysis", [&] { return std::make_unique<CFactorAnalysisDlg>(w); }},
      {"Bootstrapping", [&] { return std::make_unique<CBootstrapDlg>(w); }},
      {"Homogeneity Test", [&] { return std::make_unique<COrdinalListDlg>(w, COrdinalListDlg::kHomogeneity); }},
      {"Fix Thresholds", [&] { return std::make_unique<COrdinalListDlg>(w, COrdinalListDlg::kFixThresholds); }},
      {"Fixed Thresholds page", [&] { return std::make_unique<COrdinalListDlg>(w, COrdinalListDlg::kFixedPage); }},
      {"Select Data", [&] { return std::make_unique<CSelectDataDlg>(w); }},
      {"Select Data, cases",
       [&] {
         // The page is switched before the check, so this entry measures page 1, while the entry
         // above measures the page the dialog starts on.
         auto d = std::make_unique<CSelectDataDlg>(w);
         d->SetActivePage(1);
         return d;
       }},
      {"Compute", [&] { return std::make_unique<CComputeDlg>(w); }},
      {"Censored Regression", [&] { return std::make_unique<CRoleListsDlg>(w, CRoleListsDlg::kCensored); }},
      {"Logistic Regression", [&] { return std::make_unique<CRoleListsDlg>(w, CRoleListsDlg::kLogistic); }},
      {"Probit Regressions", [&] { return std::make_unique<CProbitRegressionDlg>(w); }},
      {"Multiple Imputation", [&] { return std::make_unique<CMultipleImputationDlg>(w); }},
      {"Missing Values", [&] { return std::make_unique<CMissingValuesDlg>(w, &v, &g, &deletion); }},
      {"Category Labels", [&] { return std::make_unique<CCategoryLabelsDlg>(w, &v, &labels, &values); }},
      {"Variable Types", [&] { return std::make_unique<CVariableTypesDlg>(w, &v); }},
      {"Delete Missing Values", [&] { return std::make_unique<CDeleteMissingDlg>(w); }},
      {"Add Variables", [&] { return std::make_unique<CAddVariablesDlg>(w); }},
      {"Define Variables", [&] { return std::make_unique<CDefineVariablesDlg>(w); }},
      {"Survey Design",
       [&] {
         // Unlike its neighbours that also take the view in the constructor, this dialog is
         // initialised explicitly before it is measured.
         auto d = std::make_unique<CSurveyDesignDlg>(w);
         d->OnInitDialog();
         return d;
       }},
      {"Sort Cases", [&] { return std::make_unique<CSortCasesDlg>(w); }},
      {"Delete Cases", [&] { return edit<CDeleteCasesDlg>(); }},
      {"Delete Variables", [&] { return edit<CDeleteVariablesDlg>(); }},
      {"Insert Cases", [&] { return edit<CInsertCasesDlg>(); }},
      {"Insert Variables", [&] { return edit<CInsertVariablesDlg>(); }},
      {"Weight Cases", [&] { return std::make_unique<CWeightCasesDlg>(w); }},
      {"Data Format", [&] { return std::make_unique<CDataFormatDlg>(w, 8, 2, 1); }},
      {"Univariate Plots", [&] { return plot<CUnivariatePlotsDlg>(w); }},
      {"Bivariate Plots", [&] { return plot<CBivariatePlotsDlg>(w); }},
      {"Scatter Matrix", [&] { return plot<CScatterMatrixDlg>(w); }},
      {"nivostat7 options", [&] { return page<CNivoOptionsDlg>(w); }},
      {"nivostat7 identifiers", [&] { return page<CNivoIdDlg>(w); }},
      {"nivostat7 response", [&] { return page<CNivoResponseDlg>(w); }},
      {"nivostat7 random part", [&] { return page<CNivoRandomDlg>(w); }},
      {"nonlinear options", [&] { return page<CNivoNlOptionsDlg>(w); }},
      {"nonlinear response", [&] { return page<CNivoNlResponseDlg>(w); }},
      {"nonlinear model", [&] { return page<CNivoNlModelDlg>(w); }},
      {"nonlinear covariates", [&] { return page<CNivoNlCovariateDlg>(w); }},
      {"DesignFit options", [&] { return page<CDfitOptionsDlg>(w); }},
      {"DesignFit distribution and link", [&] { return page<CDfitDistLinkDlg>(w); }},
      {"DesignFit variables", [&] { return page<CDfitVariablesDlg>(w); }},
      {"DesignFit design", [&] { return page<CDfitDesignDlg>(w); }},
  };
  for (const Case& c : cases) {
    // The dialog is destroyed at the end of each pass, so no two from the table exist together.
    std::unique_ptr<QDialog> dlg = c.make();
    // ADD_FAILURE does not stop the test, so one run reports the faults of all the dialogs, each
    // under its table name.
    for (const std::string& fault : korapp_test::layoutFaults(*dlg, own)) ADD_FAILURE() << c.name << ": " << fault;
  }
}

}  // namespace

namespace {

// The Recode dialog's lists show whole rows, none cut at the bottom.
TEST_F(DialogLayout, RecodeListsShowWholeRows) {
  CRecodeDlg dlg(view());
  // Showing the dialog applies its layout; before that the viewport heights read below would not
  // be the final ones.
  dlg.show();
  // These are Qt object names, matched as text by findChild.
  for (const char* id : {"1029", "1161"}) {
    auto* list = dlg.findChild<QListWidget*>(id);
    ASSERT_NE(list, nullptr) << id;
    // Guarantees a row to measure even if the list starts empty, since sizeHintForRow gives -1 for
    // a row that does not exist.
    list->addItem("probe");
    const int row = list->sizeHintForRow(list->count() - 1);
    // Stops here on a zero or negative height, which would otherwise reach the remainder and
    // division below.
    ASSERT_GT(row, 0);
    const int shown = list->viewport()->height();
    // With rows of 17 pixels, a viewport of 68 leaves no remainder and shows 4 rows, which passes
    // both checks; one of 70 leaves 2 pixels of a cut row and fails this one.
    EXPECT_EQ(shown % row, 0) << id << ": " << shown << " pixels for rows of " << row;
    EXPECT_GE(shown / row, 4) << id;
  }
  dlg.hide();
}

}  // namespace
