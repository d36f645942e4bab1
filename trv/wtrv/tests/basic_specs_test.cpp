// Basic model specifications: the checks of OK, the NONLIN settings and the
// reshaped model as the command file carries them.
#include <gtest/gtest.h>

#include <algorithm>

#include "cmdfile/command_file.h"
#include "fake_services.h"
#include "wtrv_process.h"
#include "mdm/mdm_header.h"
#include "model/basic_specs.h"
#include "model/model_edit.h"
#include "model/model_state.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;

// A failed composition is recorded as a test failure but does not stop the test; the lines
// gathered so far are still returned and compared.
std::vector<std::string> commandLines(Context& ctx, FakeServices& ui) {
  std::vector<std::string> lines;
  EXPECT_TRUE(ComposeCommandFile(ctx, ui, lines));
  return lines;
}

// Keeps the order of the file, so comparing the result with a list also checks the order of the
// equations. The prefix must stand at the very start of a line.
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

TEST(BasicSpecs, RefusedChoicesLeaveTheModel) {
  struct Case {
    int button;
    const char* categories;
    const char* count;
    bool outcome;
    const char* message;
  };
  // The counts sit just outside the limits: 2 for button 403 (at least 3), and 1 and 21 for button
  // 402 (2 to 20). "4x" shows that leading digits are not enough, since 4 alone would pass. "None"
  // and an empty name both count as no count variable. The last case has a valid count, so the
  // missing outcome is what stops it.
  const Case cases[] = {
      {403, "2", "None", true, "Number of categories must >= 3!"},
      {402, "1", "None", true, "Number of categories must >= 2!"},
      {402, "21", "None", true, "The maximum number of categories is 20"},
      {403, "abc", "None", true, "Number of categories must >= 3!"},
      {403, "4x", "None", true, "Number of categories must >= 3!"},
      {399, "", "None", true, "Count variable must be specified"},
      {401, "", "", true, "Count variable must be specified"},
      {403, "5", "None", false, "Please choose an outcome variable before choosing ordinal."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Context ctx = sleepModel();
    FakeServices ui;
    if (c.outcome) withOutcome(ctx, ui);
    // The pool may still be empty when no outcome was chosen, so the nodes are counted only when
    // there is a pool. The same count after the refusal shows that no equation nodes were added or
    // lost.
    const int nodes = ctx.model.pool.empty() ? 0 : NodesInUse(ctx);
    const int unsaved = ctx.model.modelUnsaved;
    EXPECT_FALSE(ok(ctx, ui, c.button, c.categories, c.count));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], c.message);
    EXPECT_EQ(ctx.model.distribution, 0);
    EXPECT_EQ(ctx.model.categoryCount, 0);
    EXPECT_EQ(ctx.model.modelUnsaved, unsaved);
    // OK's refusal does not undo this, whereas Cancel does, as the cancelled Poisson click in the
    // dialog test shows.
    EXPECT_EQ(ctx.model.settings.numit, 14);  // the click's effect stays
    EXPECT_EQ(ctx.model.pool.empty() ? 0 : NodesInUse(ctx), nodes);
  }
}

TEST(BasicSpecs, OrdinalThresholdsAndTheirChange) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  // Filled beforehand so that the check below can tell a cleared constraint from one that was
  // never set.
  ctx.tests.constrain = {0, 1};
  // Five categories add the terms THOLD2 to THOLD4, so n categories give n - 2 of them. Each
  // becomes a level-1 term with a level-2 equation of its own.
  ASSERT_TRUE(ok(ctx, ui, 403, "5"));
  std::vector<std::string> lines = commandLines(ctx, ui);
  EXPECT_EQ(starting(lines, "nonlin:"), std::vector<std::string>{"nonlin:ordinal,5"});
  EXPECT_EQ(starting(lines, "microit:"), std::vector<std::string>{"microit:14"});
  EXPECT_EQ(starting(lines, "macroit:"), std::vector<std::string>{"macroit:100"});
  EXPECT_EQ(starting(lines, "stopmicro:"), std::vector<std::string>{"stopmicro:0.0000010000"});
  EXPECT_EQ(starting(lines, "stopmacro:"), std::vector<std::string>{"stopmacro:0.0001000000"});
  EXPECT_EQ(starting(lines, "level1:"), std::vector<std::string>{"level1:REACTION=INTRCPT1+DAYS+THOLD2+THOLD3+THOLD4+RANDOM"});
  // Only the intercept carries `random`; the equations of DAYS and of the thresholds end at the
  // slash without it.
  const std::vector<std::string> level2 = {"level2:INTRCPT1=INTRCPT2+random/", "level2:DAYS=INTRCPT2/",
                                           "level2:THOLD2=INTRCPT2/", "level2:THOLD3=INTRCPT2/",
                                           "level2:THOLD4=INTRCPT2/"};
  EXPECT_EQ(starting(lines, "level2:"), level2);
  EXPECT_EQ(starting(lines, "fixsigma2:"), std::vector<std::string>{"fixsigma2:1.000000"});
  EXPECT_TRUE(ctx.tests.constrain.empty());  // the gammas moved
  EXPECT_EQ(ctx.model.selectedItem, 0);
  EXPECT_EQ(ctx.model.modelUnsaved, 1);

  // Ordinal 5 -> 4: thresholds 2..4 go, 2 and 3 come back with their random terms off.
  ASSERT_TRUE(ok(ctx, ui, 403, "4"));
  lines = commandLines(ctx, ui);
  EXPECT_EQ(starting(lines, "level1:"), std::vector<std::string>{"level1:REACTION=INTRCPT1+DAYS+THOLD2+THOLD3+RANDOM"});
  // Four equations: INTRCPT1, DAYS, THOLD2 and THOLD3.
  EXPECT_EQ(starting(lines, "level2:").size(), 4u);
  EXPECT_EQ(starting(lines, "level2:THOLD3"), std::vector<std::string>{"level2:THOLD3=INTRCPT2/"});

  // Back to normal: no thresholds, categories forgotten.
  ASSERT_TRUE(ok(ctx, ui, 397));
  lines = commandLines(ctx, ui);
  EXPECT_EQ(starting(lines, "level1:"), std::vector<std::string>{"level1:REACTION=INTRCPT1+DAYS+RANDOM"});
  EXPECT_EQ(starting(lines, "nonlin:"), std::vector<std::string>{"nonlin:n"});
  // The normal model writes one iteration count, `numit`, where the ordinal one wrote `microit`
  // and `macroit`.
  EXPECT_EQ(starting(lines, "numit:"), std::vector<std::string>{"numit:100"});
  EXPECT_EQ(ctx.model.categoryCount, 0);
  EXPECT_EQ(ctx.model.ordinal, 0);
  // Command 140 is on for the normal model; the next test finds it off for the multinomial one.
  EXPECT_TRUE(ui.commands[140]);
}

TEST(BasicSpecs, MultinomialCategoryEquations) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  // Counted before the change, so that the return to normal can be checked for category equations
  // left in the pool.
  const int nodes = NodesInUse(ctx);
  ASSERT_TRUE(ok(ctx, ui, 402, "4"));
  std::vector<std::string> lines = commandLines(ctx, ui);
  EXPECT_EQ(starting(lines, "nonlin:"), std::vector<std::string>{"nonlin:multinomial,4"});
  // Four categories give 4 - 1 = 3 level-1 equations. With INTRCPT1 and DAYS in each, that makes 3
  // x 2 = 6 level-2 equations.
  EXPECT_EQ(starting(lines, "level1:").size(), 3u);
  EXPECT_EQ(starting(lines, "level2:").size(), 6u);
  EXPECT_EQ(ctx.model.level1EquationCount, 3);
  EXPECT_FALSE(ui.commands[140]);

  // Multinomial 4 -> normal: the equations of categories 1 and 2 are released, the count stays.
  ASSERT_TRUE(ok(ctx, ui, 397));
  lines = commandLines(ctx, ui);
  EXPECT_EQ(starting(lines, "level1:").size(), 1u);
  // Unlike the ordinal case, where the count goes back to 0, the multinomial count survives the
  // change to normal.
  EXPECT_EQ(ctx.model.categoryCount, 4);
  EXPECT_EQ(ctx.model.level1EquationCount, 1);
  EXPECT_EQ(NodesInUse(ctx), nodes);
}

TEST(BasicSpecs, CountVariableAndDispersion) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  // The click acts on the model at once, before OK, so it comes before the opening values are
  // read, as it would in the dialog.
  BasicSpecsDistributionClick(ctx, 401);
  BasicSpecsChoice c = BasicSpecsOpening(ctx);
  c.distributionButton = 401;
  c.countVariable = "EXPO";
  c.overDispersion = true;
  ASSERT_TRUE(ApplyBasicSpecs(ctx, ui, c));
  // State 3 marks the variable as taken for the count; it must return to 0 when another
  // distribution releases it.
  EXPECT_EQ(ctx.model.items[0][3].state, 3);
  std::vector<std::string> lines = commandLines(ctx, ui);
  EXPECT_EQ(starting(lines, "nonlin:"), std::vector<std::string>{"nonlin:poisson,EXPO"});
  EXPECT_TRUE(starting(lines, "fixsigma2:").empty());  // computed
  // Opened again, the dialog must find its choices from the model alone, so this checks the way
  // back from model to choice.
  c = BasicSpecsOpening(ctx);
  EXPECT_EQ(c.distributionButton, 401);
  EXPECT_EQ(c.countVariable, "EXPO");
  EXPECT_TRUE(c.overDispersion);

  // Bernoulli releases the exposure variable; without over-dispersion sigma^2 is fixed at 1.
  ASSERT_TRUE(ok(ctx, ui, 398));
  EXPECT_EQ(ctx.model.items[0][3].state, 0);
  EXPECT_EQ(ctx.model.nonlinVarIndex, 0);
  EXPECT_EQ(ctx.model.settings.fixsigma2, 1.0);
}

TEST(BasicSpecs, OpeningTitleAndGraphFile) {
  Context ctx = sleepModel();
  FakeServices ui;
  withOutcome(ctx, ui);
  // A blank title is replaced on opening, both in the choice and in the model itself, before any
  // OK.
  ctx.model.settings.title = " ";
  ctx.prefs.graphFileWanted = 0;
  BasicSpecsChoice c = BasicSpecsOpening(ctx);
  EXPECT_EQ(c.title, "Not Specified");
  EXPECT_EQ(ctx.model.settings.title, "Not Specified");
  EXPECT_EQ(c.graphFileName, "");
  // OK cuts the title to 79 characters, so 21 of these 100 are dropped.
  c.title = std::string(100, 'T');
  ASSERT_TRUE(ApplyBasicSpecs(ctx, ui, c));
  EXPECT_EQ(ctx.model.graphFileName, "");
  EXPECT_EQ(ctx.model.settings.title.size(), 79u);
}

// The dialog driven through wtrv-script on the sleep study REACTION = INTRCPT1 + DAYS.
const std::string sleep_model = "popup 110\nclick REACTION\npopup 111\nclick DAYS\n";
// What the two clicks of the model print, with `~` before a greyed item. REACTION is clicked
// before there is an outcome, so only 110 is on; DAYS is clicked after it, when 110 to 113 are.
const std::string popups = "popup: 110 ~111 ~112 ~113 ~114\npopup: 110 111 112 113 ~114\n";

TEST(BasicSpecsDialog, OrdinalRefusedThenSaved) {
  const fs::path dir = sleep_dir("basic_ordinal");
  // The dialog steps are queued before command 156 opens dialog 2516. Field 169 is greyed until
  // button 403 is checked. The refusal of 2 puts the choice back to button 397, so 403 has to be
  // checked again before 5 is entered.
  const Outcome r = run_script(dir,
                               sleep_model + "message ok\ndialog 2516\nprint 392\nenabled 169\ncheck 403 1\n"
                                             "enabled 169\nset 169 2\npress 135\nprint 397\ncheck 403 1\nset 169 5\n"
                                             "press 135\n"
                                             "command 156\nfile o.trv\ncommand 104\n",
                               {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, popups + "text 392: None\nenabled 169: 0\nenabled 169: 1\n"
                   "message: Number of categories must >= 3!\ncheck 397: 1\n");
  const std::string file = read_file(dir / "o.trv");
  // Each text begins and ends with a line end, so it matches whole lines, and the first one also
  // fixes the order of its five settings.
  for (const char* line :
       {"\nnonlin:ordinal,5\nmicroit:14\nmacroit:100\nstopmicro:0.0000010000\nstopmacro:0.0001000000\n",
        "\nlevel1:REACTION=INTRCPT1+DAYS+THOLD2+THOLD3+THOLD4+RANDOM\n", "\nlevel2:THOLD2=INTRCPT2/\n",
        "\nlevel2:THOLD3=INTRCPT2/\n", "\nlevel2:THOLD4=INTRCPT2/\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line;
  }
}

TEST(BasicSpecsDialog, MultinomialAndACancelledPoissonClick) {
  const fs::path dir = sleep_dir("basic_multinomial");
  // Three visits to the dialog: 21 is refused and then 4 accepted; the kept 4 is shown and the
  // model set back to normal; Poisson is clicked and cancelled with button 2. The files m.trv and
  // p.trv hold the model after the first and the last visit.
  const Outcome r = run_script(dir,
                               sleep_model + "message ok\ndialog 2516\ncheck 402 1\nset 169 21\npress 135\n"
                                             "check 402 1\nset 169 4\npress 135\ncommand 156\nfile m.trv\ncommand 104\n"
                                             "dialog 2516\nprint 169\ncheck 397 1\npress 135\ncommand 156\n"
                                             "dialog 2516\ncheck 401 1\nenabled 392\npress 2\ncommand 156\n"
                                             "file p.trv\ncommand 104\n",
                               {"sleep.mdm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, popups + "message: The maximum number of categories is 20\ntext 169: 4\nenabled 392: 1\n");
  const std::string multinomial = read_file(dir / "m.trv");
  EXPECT_NE(multinomial.find("\nnonlin:multinomial,4\n"), std::string::npos);
  std::size_t lines = 0;
  // The first equation is matched as a whole line; after it, each further `level1:` line is
  // counted by its prefix. Starting one character on keeps the search from finding the same line
  // again.
  for (std::size_t at = multinomial.find("\nlevel1:REACTION=INTRCPT1+DAYS+RANDOM\n"); at != std::string::npos;
       at = multinomial.find("\nlevel1:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
  const std::string cancelled = read_file(dir / "p.trv");
  // Cancel takes back what the Poisson click set at once: the iteration count of the normal model stays.
  EXPECT_NE(cancelled.find("\nnonlin:n\nnumit:100\n"), std::string::npos) << cancelled;
  EXPECT_NE(cancelled.find("\nlevel1:REACTION=INTRCPT1+DAYS+RANDOM\nlevel2:INTRCPT1"), std::string::npos);
}

}  // namespace
}  // namespace wtrv_test
