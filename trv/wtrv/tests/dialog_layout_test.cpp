// The dialogs as a person sees them (offscreen): the dialog's own buttons in one row at the
// bottom right or one column at the right, every button as wide as its text, no label or
// caption cut.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>

#include "dialog_layout_check.h"
#include "dialogs/basic_specs_dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/graph_dialogs.h"
#include "dialogs/make_mdm_dialogs.h"
#include "dialogs/settings_dialogs.h"
#include "dialogs/transform_dialogs.h"
#include "fake_services.h"
#include "qt_app.h"
#include "shell/interaction.h"

namespace wtrv_test {
namespace dialog_layout_test {

using namespace trv::wtrv;

// the one application of the test program
QApplication& qtApp() { return korapp_test::qtApp(); }

// Stands in for the user with fixed answers, so a dialog that asks something during its set-up
// gets a reply at once and the test never waits for input. The answers are the negative or empty
// ones: no to a question, an empty file name, no colour.
struct NoInteraction : Interaction {
  void message(const QString&) override {}
  bool askYesNo(const QString&) override { return false; }
  QString chooseFile(bool, const QString&, const QString&, const QString&, const QString&) override { return {}; }
  int popup(const std::vector<PopupItem>&) override { return 0; }
  std::optional<QColor> chooseColour(const QColor&) override { return std::nullopt; }
  int runModal(WtrvDialog&) override { return 2; }
};

// The checker knows a dialog's own buttons by an object name that is their id.
std::vector<std::string> faults(WtrvDialog& dlg, const std::set<int>& own) {
  // The names have to be set before layoutFaults runs, since it looks the buttons up by them. An
  // id for which the dialog returns no control is passed over here but still reaches the checker
  // in own.
  for (int id : own)
    if (QWidget* w = dlg.control(id)) w->setObjectName(QString::number(id));
  return korapp_test::layoutFaults(dlg, own);
}

// One dialog to check: the label shown on failure, the ids of its own buttons, and a factory. The
// ids differ between dialogs, for example 135 and 2 in the settings dialogs but 1 and 2 in others,
// so each entry states its own set.
struct Case {
  const char* name;
  std::set<int> own;
  // A factory rather than a finished dialog, so that building is put off until the loop reaches
  // the entry. The lambdas capture the test's locals by reference and must therefore not outlive
  // the test body.
  std::function<std::unique_ptr<WtrvDialog>()> make;
};

TEST(DialogLayout, OwnButtonsInOneRowAndTextsWhole) {
  // Qt requires the application object to exist before the first widget is constructed, so this
  // call comes ahead of everything that builds a dialog.
  qtApp();
  // This context, like the state and graph below, is one object shared by all the entries.
  // Whatever a dialog writes into it is there for the entries after it, so the order of the table
  // can matter.
  Context ctx = sleepModel();
  // Fills entries 1 to 5 and leaves entry 0 as sleepModel made it.
  for (std::size_t p = 1; p <= 5; ++p) ctx.model.enginePaths[p] = "engine";
  MakeMdmState state;
  // The count and the allocated names are both 30 and have to be changed together, because the
  // count tells how many names there are to show.
  state.levels[0].count = 30;
  AllocLevelNames(state.levels[0], 30);
  FakeServices services;
  NoInteraction ui;
  // The last member is a callback that does nothing.
  SettingsHooks hooks{ctx, services, ui, [] {}};
  GraphState graph;
  // Runs the dialog's initialisation and hands ownership back, so a factory can build and
  // initialise in one expression. The parameter is the base pointer, to which each make_unique
  // result converts. Entries that return their make_unique result directly, such as About and the
  // three "not saved" ones, are checked as their constructor leaves them.
  const auto init = [](std::unique_ptr<WtrvDialog> d) {
    d->onInitDialog();
    return d;
  };
  // Some classes appear more than once because their first argument selects a variant:
  // VariableLabelsDialog with 2530, 2501 and 2502, and SaveModelDialog with 2509, 2533 and 2534,
  // where even the set of own buttons changes.
  const Case cases[] = {
      {"Select MDM type", {135, 2}, [&] { return init(std::make_unique<SelectMdmTypeDialog>(ctx, nullptr)); }},
      {"Missing Data", {1, 2}, [&] { return init(std::make_unique<MissingDataDialog>(state, services, ctx.prefs, nullptr)); }},
      {"Enter Variable Labels", {1, 2},
       [&] { return init(std::make_unique<VariableLabelsDialog>(2530, 0, ctx, state, services, nullptr)); }},
      {"Enter Variable Labels, indicators", {1, 2},
       [&] { return init(std::make_unique<VariableLabelsDialog>(2501, 0, ctx, state, services, nullptr)); }},
      {"Enter Variable Labels, missing codes", {1, 2},
       [&] { return init(std::make_unique<VariableLabelsDialog>(2502, 0, ctx, state, services, nullptr)); }},
      {"Make MDM - ASCII", {2},
       [&] {
         // Default-constructed hooks are enough here, as the test lays the dialog out and presses
         // none of its buttons.
         return init(std::make_unique<MakeMdmAsciiDialog>(ctx, state, services, ui, MakeMdmHooks{}, nullptr));
       }},
      {"Make MDM - statistics package", {2},
       [&] { return std::make_unique<MakeMdmStatDialog>(ctx, state, services, ui, MakeMdmHooks{}, nullptr); }},
      {"Choose variables", {1, 2},
       [&] { return init(std::make_unique<ChooseVariablesDialog>(0, ctx, state, services, nullptr)); }},
      {"About", {1}, [&] { return std::make_unique<AboutDialog>(ctx.prefs, nullptr); }},
      {"MDM INFORMATION", {1}, [&] { return init(std::make_unique<MdmInfoDialog>(ctx, nullptr)); }},
      {"Preferences", {1, 2},
       [&] { return init(std::make_unique<PreferencesDialog>(ctx.prefs, ui, "", PreferencesDialog::Hooks{}, nullptr)); }},
      {"not saved 2509", {108, 2, 136}, [&] { return std::make_unique<SaveModelDialog>(2509, ctx.prefs, nullptr); }},
      {"not saved 2533", {1, 2, 136}, [&] { return std::make_unique<SaveModelDialog>(2533, ctx.prefs, nullptr); }},
      {"not saved 2534", {1, 2}, [&] { return std::make_unique<SaveModelDialog>(2534, ctx.prefs, nullptr); }},
      {"Basic Settings", {135, 2},
       [&] { return init(std::make_unique<BasicSpecsDialog>(ctx, services, BasicSpecsDialog::Hooks{}, nullptr)); }},
      {"Iteration Settings", {135, 2}, [&] { return init(std::make_unique<IterationDialog>(hooks, nullptr)); }},
      {"Estimation Settings", {135, 2}, [&] { return init(std::make_unique<EstimationDialog>(hooks, nullptr)); }},
      {"Output Settings", {135, 2}, [&] { return init(std::make_unique<OutputDialog>(hooks, nullptr)); }},
      {"Hypothesis Testing", {135, 2}, [&] { return init(std::make_unique<HypothesisDialog>(hooks, nullptr)); }},
      {"General linear hypothesis", {135, 2},
       [&] { return init(std::make_unique<GeneralHypothesisDialog>(hooks, nullptr)); }},
      {"Residual file", {135, 2}, [&] { return init(std::make_unique<ResidualDialog>(2259, 1, hooks, nullptr)); }},
      {"Latent Variable Regression", {135, 2}, [&] { return init(std::make_unique<LvrDialog>(false, hooks, nullptr)); }},
      {"Level-1 variance", {135, 2}, [&] { return init(std::make_unique<VarianceDialog>(2504, hooks, nullptr)); }},
      {"Plausible values", {135, 2}, [&] { return init(std::make_unique<PlausibleValuesDialog>(hooks, nullptr)); }},
      {"Constrain Gammas", {135, 2}, [&] { return init(std::make_unique<ConstrainDialog>(hooks, nullptr)); }},
      {"Specify Weighting", {135, 2}, [&] { return init(std::make_unique<WeightingDialog>(hooks, nullptr)); }},
      {"Multiple Imputation", {1, 2}, [&] { return init(std::make_unique<MultipleImputationDialog>(hooks, nullptr)); }},
      {"Equation graphing", {1, 2},
       [&] { return init(std::make_unique<EquationGraphingDialog>(ctx, graph, services, ui, nullptr)); }},
      {"Choose X and Y", {135, 2}, [&] { return init(std::make_unique<ChooseXYDialog>(ctx, graph, services, nullptr)); }},
      {"Box plots", {135, 2}, [&] { return init(std::make_unique<ChooseBoxPlotDialog>(ctx, graph, services, nullptr)); }},
      {"Confidence intervals", {1},
       [&] { return init(std::make_unique<ConfidenceIntervalsDialog>(ctx, graph, services, ui, nullptr)); }},
      {"Power transformation", {1, 2},
       [&] {
         // The transformation dialog is checked in its Power form for index 0.
         return init(std::make_unique<TransformationDialog>(TransformDialog::Power, 0, ctx, graph, services, nullptr));
       }},
      {"Define categorical variable", {135, 2},
       [&] { return init(std::make_unique<CategoricalVariableDialog>(0, ctx, graph, services, nullptr)); }},
      {"Select Range/Titles/Color", {1, 2},
       [&] { return init(std::make_unique<RangeTitlesColorDialog>(ctx, graph, nullptr)); }},
      {"Other Graph Settings", {1, 2}, [&] { return init(std::make_unique<OtherGraphSettingsDialog>(ctx, graph, nullptr)); }},
  };
  for (const Case& c : cases) {
    // Puts the entry's name into a failure message, which would otherwise point at the same line
    // for every dialog.
    SCOPED_TRACE(c.name);
    // The dialog lives for one pass of the loop and is destroyed before the next one is built, so
    // no two of them exist together.
    std::unique_ptr<WtrvDialog> dlg = c.make();
    const std::vector<std::string> found = faults(*dlg, c.own);
    // Joins the findings one to a line, so that a single failure lists everything found in the
    // dialog. The check is an EXPECT, so the loop goes on to the remaining dialogs.
    std::string all;
    for (const std::string& f : found) all += f + "\n";
    EXPECT_TRUE(found.empty()) << all;
  }
}

}  // namespace dialog_layout_test
}  // namespace wtrv_test
