// Every dialog of the path library as a person sees it: command buttons as wide as their
// texts, OK, Cancel, Help, Previous and Next in one row at the bottom right (or one column at
// the right), and no text cut.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dialog_layout_check.h"
#include "korapp/options.h"
#include "korapp/services.h"
#include "korpath/path_dialogs.h"
#include "korpath/setup_dialogs.h"
#include "korpath/wizard_dialogs.h"
#include "qt_app.h"
#include "recording_services.h"

namespace korpath {
namespace {

// Puts the recording services in place for one scope. The destructor clears the global pointer
// again, since `boxes` dies with this object and a later caller would otherwise reach a destroyed
// member.
struct Installed {
  korapp_test::RecordingServices boxes;
  Installed() { korapp::setServices(&boxes); }
  ~Installed() { korapp::setServices(nullptr); }
};

// For dialogs that need no constructor arguments. The model is handed over before OnInitDialog so
// that initialization can already use it; it stays owned by the caller, who keeps it alive as long
// as the dialog.
template <typename Dlg>
std::unique_ptr<QDialog> page(CKorstruct* model) {
  auto d = std::make_unique<Dlg>();
  d->SetModel(model);
  d->OnInitDialog();
  return d;
}

TEST(DialogLayout, ButtonsInRowsAndTextsWhole) {
  // Comes first because Qt aborts when a widget is constructed without an application object.
  korapp_test::qtApp();
  Installed ui;
  CKorstruct model;  // x1-x3 on two ksi
  for (int i = 0; i < 3; ++i) model.m_observed[i].nOrder = i;
  model.m_nLatent = 2;
  model.ResizeArrays(0, 0, 1);
  model.m_latent[0].nOrder = 0;
  model.m_latent[1].nOrder = 1;
  model.m_nNX = 3, model.m_nNK = 2;
  // Runs after the orders and counts above are set; the Matrix Data Entry case below reads its
  // form from the model's first group.
  model.InitModel(1);
  korapp::CPathOption option;

  // Holds a factory instead of a finished dialog, so each dialog is built only when the loop
  // reaches it. The factories capture `model` and `option` by reference, so both must outlive the
  // loop.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
  };
  // Options for Object and Add Variables are checked just as their constructors leave them; the
  // other entries run OnInitDialog first.
  const Case cases[] = {
      {"Shape Properties",
       [&] {
         auto d = std::make_unique<CShapeDlg>();
         d->OnInitDialog();
         return d;
       }},
      {"Set Starting or Fixed Values",
       [&] {
         auto d = std::make_unique<CSetValueDlg>(nullptr, 0.5);
         d->OnInitDialog();
         return d;
       }},
      {"Characteristics",
       [&] {
         auto d = std::make_unique<CCharacteristicsDlg>(nullptr, "Free parameter");
         d->OnInitDialog();
         return d;
       }},
      {"Zoom",
       [&] {
         auto d = std::make_unique<CZoomDlg>(nullptr, 1.0);
         d->OnInitDialog();
         return d;
       }},
      {"Visible",
       [&] {
         auto d = std::make_unique<CVisibleDlg>(nullptr, &option);
         d->OnInitDialog();
         return d;
       }},
      {"Options for Object",
       [&] { return std::make_unique<CObjOptionsDlg>(nullptr, option.pens[0], option.brushes[0], option.fonts[0], 0); }},
      {"Options",
       [&] {
         auto d = std::make_unique<CPathOptionsDlg>(nullptr, option, 0);
         d->OnInitDialog();
         return d;
       }},
      {"Constraints", [&] { return page<CConstraintsDlg>(&model); }},
      {"Estimations", [&] { return page<CEstimationsDlg>(&model); }},
      {"Save", [&] { return page<CSaveMatricesDlg>(&model); }},
      {"Selections", [&] { return page<CSelectionsDlg>(&model); }},
      {"Data",
       [&] {
         // Model, project path and mode are all set before OnInitDialog, which is why this case
         // does not go through page().
         auto d = std::make_unique<CDataDlg>();
         d->SetModel(&model);
         d->SetProjectPath("model.kpj");
         d->SetMode(0);
         d->OnInitDialog();
         return d;
       }},
      {"Non-convergence",
       [&] {
         auto d = std::make_unique<CNonConvergeDlg>(1);
         d->OnInitDialog();
         return d;
       }},
      {"Add/Read Variables",
       [&] {
         auto d = std::make_unique<CAddReadVarDlg>();
         d->OnInitDialog();
         return d;
       }},
      {"Add Variables", [&] { return std::make_unique<CAddVarDlg>(); }},
      {"Title and Comments", [&] { return page<CTitleDlg>(&model); }},
      {"Group Names", [&] { return page<CGroupNamesDlg>(&model); }},
      {"Labels", [&] { return page<CLabelsDlg>(&model); }},
      {"Select Observed Variables", [&] { return page<CSelectObsDlg>(&model); }},
      {"Model Parameters", [&] { return page<CModelParamDlg>(&model); }},
      {"Matrix Data Entry",
       [&] {
         auto d = std::make_unique<CMatrixEntryDlg>(kLX, model.m_groups[0].form[kLX], 0);
         d->SetModel(&model);
         d->OnInitDialog();
         return d;
       }},
      {"TALMORE Outputs", [&] { return page<CTalOutputsDlg>(&model); }},
  };
  const std::set<int> own = {IDOK, IDCANCEL, 9, IDNEXT, IDPREVIOUS};
  for (const Case& c : cases) {
    // The dialog is destroyed at the end of its pass, so no two of these dialogs exist together.
    // It is neither shown nor executed here.
    std::unique_ptr<QDialog> dlg = c.make();
    // ADD_FAILURE does not end the test, so one run reports the faults of all dialogs, each with
    // its case name; an empty result passes.
    for (const std::string& fault : korapp_test::layoutFaults(*dlg, own)) ADD_FAILURE() << c.name << ": " << fault;
  }
}

}  // namespace
}  // namespace korpath
