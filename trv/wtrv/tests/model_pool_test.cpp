// The equation-node pool and the editing operations on it.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "mdm/mdm_header.h"
#include "model/hit_tests.h"
#include "model/model_edit.h"
#include "model/model_state.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;

// Item indexes in these tests count from 0 within each list, with the intercept at 0. In this
// model outcomeIndex 1 is MATHACH, and select(ctx, 0, 2) picks SES.
Context twoLevel() { return opened(1, {{"INTRCPT1", "MATHACH", "SES", "MINORITY"}, {"INTRCPT2", "SECTOR"}}); }
Context threeLevel() {
  return opened(2, {{"INTRCPT1", "Y", "X"}, {"INTRCPT2", "A", "B"}, {"INTRCPT3", "Z"}});
}

// Returns a reference into the pool, not a copy, so u1 in the hit test's later checks shows edits
// made after it was looked up.
const EquationNode& at(const Context& ctx, int i) { return ctx.model.pool[static_cast<std::size_t>(i)]; }

// Levels count from 0 here, so level 0 is the level-1 list. The add and delete calls take their
// variable from these two fields, so select has to come before them.
void select(Context& ctx, int level, int item) {
  ctx.model.selectedLevel = level;
  ctx.model.selectedItem = item;
}

// The random term of the level-2 equation at `head`.
const EquationNode& randomTerm(const Context& ctx, int head) {
  // Variables have token 0, so the walk stops at the first node with another token. It doesn't
  // check for no_node, so the equation must hold a random term, switched on or off.
  int t = head;
  while (at(ctx, t).token == 0) t = at(ctx, t).next;
  return at(ctx, t);
}

TEST(ModelPool, CreateModelAndASlope) {
  Context ctx = twoLevel();
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  const int intercept = at(ctx, ctx.model.outcomeNode).next;
  select(ctx, 0, 2);
  // Command 112 adds the variable with centering 1. The tests below use 111 where centering
  // doesn't matter, and 116 gives centering 2 at level 2.
  const int slope = AddLevel1Term(ctx, ui, 112);
  ASSERT_NE(slope, no_node);
  EXPECT_EQ(at(ctx, intercept).next, slope);
  EXPECT_EQ(at(ctx, slope).centering, 1);
  EXPECT_EQ(at(ctx, slope).plus, 1);

  // Both equations own a u node from the start. Only the intercept's is switched on; a new slope
  // starts with its u present but off.
  const EquationNode& u0 = randomTerm(ctx, at(ctx, intercept).sub[0]);
  const EquationNode& u1 = randomTerm(ctx, at(ctx, slope).sub[0]);
  EXPECT_EQ(u0.token, TokenU);
  EXPECT_EQ(u0.name, "u");
  EXPECT_EQ(u0.randomOn, 1);
  EXPECT_EQ(u1.token, TokenU);
  EXPECT_EQ(u1.randomOn, 0);
  // Level-1 error of a two-level model without growth: drawn as r, id e.
  const EquationNode& error = at(ctx, at(ctx, slope).next);
  EXPECT_EQ(error.token, TokenE);
  EXPECT_EQ(error.name, "r");
  // Adding a slope also makes its level-2 equation the current one, so a following level-2 edit
  // would go there and not to the intercept.
  EXPECT_EQ(ctx.model.currentLevel2Equation, at(ctx, slope).sub[0]);
  EXPECT_TRUE(ui.commands[156]);
  EXPECT_TRUE(ui.commands[108]);
}

TEST(ModelPool, GrowthModelDrawsEAndR) {
  Context ctx = twoLevel();
  // Set before CreateModel, because the names and tokens of the random terms are fixed as the
  // nodes are built. The level-1 error is then e instead of r, and the level-2 term is r instead
  // of u.
  ctx.model.growthModel = 1;
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  const int intercept = at(ctx, ctx.model.outcomeNode).next;
  EXPECT_EQ(at(ctx, at(ctx, intercept).next).name, "e");
  EXPECT_EQ(randomTerm(ctx, at(ctx, intercept).sub[0]).name, "r");
  EXPECT_EQ(randomTerm(ctx, at(ctx, intercept).sub[0]).token, TokenR);
}

TEST(ModelPool, TheLastCoefficientCannotBeDeleted) {
  Context ctx = twoLevel();
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  select(ctx, 0, 2);
  AddLevel1Term(ctx, ui, 111);
  // CountLevel1Terms returns the count without the test relying on it being stored, so the test
  // writes it to the model before each delete: 2 lets the intercept go, 1 meets the refusal.
  ctx.model.level1TermCount = CountLevel1Terms(ctx);
  EXPECT_EQ(ctx.model.level1TermCount, 2);
  select(ctx, 0, 0);
  DeleteLevel1Term(ctx, ui);  // the intercept goes; SES becomes the first term
  const int first = at(ctx, ctx.model.outcomeNode).next;
  EXPECT_EQ(at(ctx, first).name, "SES");
  // The plus flag stands for the " + " in front of a term. SES had one as the second term and must
  // lose it on becoming the first.
  EXPECT_EQ(at(ctx, first).plus, 0);
  EXPECT_EQ(ctx.model.currentLevel1Term, first);
  EXPECT_EQ(ctx.model.currentLevel2Equation, at(ctx, first).sub[0]);
  EXPECT_TRUE(ui.messages.empty());

  ctx.model.level1TermCount = CountLevel1Terms(ctx);
  // SES is still item 2 although it is now the first term: the selection indexes the variable
  // list, not the position in the equation.
  select(ctx, 0, 2);
  DeleteLevel1Term(ctx, ui);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"You cannot delete everything!"});
  EXPECT_EQ(at(ctx, ctx.model.outcomeNode).next, first);
}

TEST(ModelPool, The2485thTakeIsRefused) {
  Context ctx = twoLevel();
  FakeServices ui;
  InitNodePool(ctx, ui);
  // A fresh pool hands out indexes in order, 0 to 2483. The message comes with the refused take,
  // not with the one that uses up the last node.
  for (int i = 0; i < 2484; ++i) ASSERT_EQ(TakeNode(ctx, ui), i);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(TakeNode(ctx, ui), no_node);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Wtrv cannot handle a model this big"});
}

TEST(ModelPool, AMultinomialModelCutFromFourToThreeCategoriesFreesEveryNodeOnce) {
  FakeServices ui;
  auto build = [&](int equations) {
    Context ctx = threeLevel();
    ctx.model.outcomeIndex = 1;
    // Must be set before CreateModel, which builds one level-2 equation per term for each level-1
    // equation. Three equations stand for four categories.
    ctx.model.level1EquationCount = equations;
    CreateModel(ctx, ui);
    select(ctx, 0, 2);
    ctx.model.currentLevel1Term = AddLevel1Term(ctx, ui, 111);
    select(ctx, 1, 1);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda returns a
    // Context.
    EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 1);
    return ctx;
  };
  Context ctx = build(3);
  // Outcome, 2 level-1 terms and the error; per term and category a level-2
  // equation of intercept and r whose intercept has a level-3 equation of
  // intercept and u; category 0 of X also has A with its level-3 equation.
  EXPECT_EQ(NodesInUse(ctx), 4 + 2 * 3 * 4 + 3);
  // The free runs while the count is still 3, then the count drops and the copy refills from
  // category 0. Freeing two categories gives back 2 * 2 * 4 = 16 nodes and leaves 15; copying one
  // adds 4 for the intercept and 4 + 3 for X, which makes 26.
  FreeCategoryEquations(ctx);
  ctx.model.level1EquationCount = 2;
  CopyCategoryEquations(ctx, ui);
  // The copy of category 0 carries A with its level-3 equation and own flags.
  const int x = at(ctx, at(ctx, ctx.model.outcomeNode).next).next;
  const int copy = at(ctx, x).sub[1];
  const int a = at(ctx, copy).next;
  EXPECT_EQ(at(ctx, a).name, "A");
  // The copied A needs a level-3 equation of its own. If both categories shared one, releasing
  // them would free the same nodes twice.
  EXPECT_NE(at(ctx, a).sub[0], at(ctx, at(ctx, at(ctx, x).sub[0]).next).sub[0]);
  EXPECT_EQ(at(ctx, copy).nextLevelFlags, at(ctx, at(ctx, x).sub[0]).nextLevelFlags);
  EXPECT_EQ(NodesInUse(ctx), 4 + 2 * 2 * 4 + 3 + 3);
  EXPECT_TRUE(ui.messages.empty());
}

TEST(ModelPool, LevelTwoAndThreeTermsAreAddedInOrderAndReleasedWithTheirEquations) {
  Context ctx = threeLevel();
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  const int before = NodesInUse(ctx);
  select(ctx, 1, 2);
  ASSERT_EQ(AddLevel2Term(ctx, ui, 116), 1);
  // A is added after B but must end up before it, as terms are kept in variable order and not in
  // the order they were added.
  select(ctx, 1, 1);
  ASSERT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  const int head = ctx.model.currentLevel2Equation;
  EXPECT_EQ(at(ctx, at(ctx, head).next).name, "A");
  EXPECT_EQ(at(ctx, at(ctx, at(ctx, head).next).next).name, "B");
  EXPECT_EQ(at(ctx, at(ctx, at(ctx, head).next).next).centering, 2);
  const int l1 = ctx.model.currentLevel1Term;
  // One flag for each level-2 variable, INTRCPT2, A and B: 255 while the variable is in the
  // equation, 0 when it is not.
  EXPECT_EQ(at(ctx, l1).nextLevelFlags, (std::vector<unsigned char>{255, 255, 255}));

  // The level-3 equation of the new term has its u switched off.
  EXPECT_EQ(randomTerm(ctx, ctx.model.currentLevel3Equation).randomOn, 0);
  select(ctx, 2, 1);
  // Adding A left its own level-3 equation current, so the test points back to the intercept's
  // before adding Z.
  ctx.model.currentLevel3Equation = at(ctx, head).sub[0];
  ASSERT_EQ(AddLevel3Term(ctx, ui, 377), 1);
  EXPECT_EQ(at(ctx, at(ctx, ctx.model.currentLevel3Equation).next).name, "Z");

  select(ctx, 1, 1);
  // The last argument counts levels from 1 while selectedLevel counts from 0, so 2 goes with
  // select(ctx, 1, ...) and 3 with select(ctx, 2, ...).
  DeleteHigherLevelTerm(ctx, ui, 2);
  select(ctx, 1, 2);
  DeleteHigherLevelTerm(ctx, ui, 2);
  select(ctx, 2, 1);
  DeleteHigherLevelTerm(ctx, ui, 3);
  // A and B each give back 3 nodes, the term plus the intercept and u of its level-3 equation, and
  // Z gives back 1.
  EXPECT_EQ(NodesInUse(ctx), before);
  EXPECT_EQ(at(ctx, l1).nextLevelFlags, (std::vector<unsigned char>{255, 0, 0}));

  // The level-2 intercept goes and comes back first, with " + " before the next term.
  select(ctx, 1, 1);
  ASSERT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  select(ctx, 1, 0);
  DeleteHigherLevelTerm(ctx, ui, 2);
  EXPECT_EQ(at(ctx, ctx.model.currentLevel2Equation).name, "A");
  EXPECT_EQ(at(ctx, ctx.model.currentLevel2Equation).plus, 0);
  ASSERT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  // The head of the equation changed twice, to A and then to the new intercept. The owner's sub[0]
  // and currentLevel2Equation must both follow it, or one would point at a node that is no longer
  // the head.
  const int first = at(ctx, l1).sub[0];
  EXPECT_EQ(first, ctx.model.currentLevel2Equation);
  EXPECT_EQ(at(ctx, first).varIndex, 0);
  EXPECT_EQ(at(ctx, at(ctx, first).next).plus, 1);
  EXPECT_TRUE(ui.messages.empty());
}

TEST(ModelPool, RefusalsLeaveTheEquationsAlone) {
  Context ctx = twoLevel();
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  const int before = NodesInUse(ctx);
  // The count is set by hand to reach the limit without building the terms. At 1499 an add is
  // refused; at 1498 there is room for one more.
  ctx.model.gammaCount = 1499;
  select(ctx, 1, 1);
  EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 0);
  ctx.model.gammaCount = 1498;
  EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 1);
  // The duplicate is refused without a message: the list checked below holds only the gamma and
  // the delete refusals.
  EXPECT_EQ(AddLevel2Term(ctx, ui, 115), 0);  // already a term
  select(ctx, 1, 1);
  DeleteHigherLevelTerm(ctx, ui, 2);
  select(ctx, 1, 0);
  // With u off, the intercept is all that is left in effect, so deleting it is refused. The
  // switched-off u keeps its node, which is why the node count still equals before.
  SetRandomOff(ctx, 1, TokenU, 0);
  DeleteHigherLevelTerm(ctx, ui, 2);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"This model has too many gammas", "You cannot remove everything!"}));
  EXPECT_EQ(NodesInUse(ctx), before);
  SetRandomOn(ctx, 1, TokenU, 0);
  EXPECT_EQ(EquationHasRandomEffect(ctx, ctx.model.currentLevel2Equation, TokenU), 1);
}

TEST(ModelPool, GammaConstraintsCountRepeatedGroups) {
  Context ctx;
  ctx.model.gammaCount = 6;
  EXPECT_EQ(CountGammaConstraints(ctx), 0);
  ctx.tests.constrain = {1, 1, 2, 2, 2, 3};  // 1 twice, 2 three times: 1 + 2 repeats
  EXPECT_EQ(CountGammaConstraints(ctx), 3);
  // A leading -1 gives 0 even though group 1 appears five times after it.
  ctx.tests.constrain = {-1, 1, 1, 1, 1, 1};
  EXPECT_EQ(CountGammaConstraints(ctx), 0);
  ctx.tests.constrain = {0, 1, 1, 0, 0, 0};  // group 1 twice, then no group 2
  EXPECT_EQ(CountGammaConstraints(ctx), 1);
  // A single gamma has nothing to be equal to, whatever constrain still lists.
  ctx.model.gammaCount = 1;
  EXPECT_EQ(CountGammaConstraints(ctx), 0);
}

TEST(ModelPool, ResetDefaultsAndIdFlags) {
  Context ctx;
  ctx.prefs.preferredDataType = 7;
  ctx.tests.constrain = {1, 1};
  ctx.tests.hypotheses[3].rows = 2;
  ResetModelSettings(ctx);
  // A preferred type of 7 is not carried over but becomes 2, while 8 further down is kept as it
  // is.
  EXPECT_EQ(ctx.model.settings.resfilType, 2);
  EXPECT_EQ(ctx.model.settings.numit, 100);
  EXPECT_EQ(ctx.model.settings.title, "no title");
  EXPECT_EQ(ctx.model.graphFileName, ctx.model.startDirectory + "/grapheq.geq");
  // The reset also drops constraints and hypotheses, which refer to the gammas of the model being
  // discarded.
  EXPECT_TRUE(ctx.tests.constrain.empty());
  EXPECT_EQ(ctx.tests.hypotheses[3].rows, 0);
  ctx.prefs.preferredDataType = 8;
  ResetModelSettings(ctx);
  EXPECT_EQ(ctx.model.settings.resfilType, 8);

  using Row = std::array<int, 3>;
  SetModelType(ctx, 6);
  SetDefaultLevelIdFlags(ctx);
  EXPECT_EQ(ctx.model.levelIdFlags, (std::array<Row, 4>{Row{1, 1, 1}, Row{1, 0, 0}, Row{0, 1, 1}, Row{0, 0, 1}}));
  SetModelType(ctx, 5);
  SetDefaultLevelIdFlags(ctx);
  // Types 5 and 6 differ in this row: the last flag is 0 for type 5 and 1 for type 6.
  EXPECT_EQ(ctx.model.levelIdFlags[2], (Row{0, 1, 0}));
}

TEST(ModelPool, CrossClassifiedEquationsCarryRowAndColumnTerms) {
  Context ctx = opened(6, {{"INTRCPT1", "Y"}, {"INTRCPT2", "R"}, {"INTRCPT3", "C"}, {"INTRCPT4", "K"}});
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  // Starts after the intercept, so only the random terms of the new equation are collected.
  int t = at(ctx, ctx.model.currentLevel2Equation).next;
  std::vector<int> tokens;
  for (; t != no_node; t = at(ctx, t).next) tokens.push_back(at(ctx, t).token);
  EXPECT_EQ(tokens, (std::vector<int>{TokenRowB, TokenC1, TokenC2}));
  // A column variable sorts after row variables: index 1 + 100 x level code 2.
  select(ctx, 2, 1);
  ASSERT_EQ(AddLevel2Term(ctx, ui, 376), 1);
  EXPECT_EQ(at(ctx, at(ctx, ctx.model.currentLevel2Equation).next).varIndex, 201);
  EXPECT_EQ(IsInCurrentEquation(ctx, 2, 1), 1);
  EXPECT_EQ(IsInCurrentEquation(ctx, 1, 1), 0);
}

TEST(HitTests, AClickSelectsALevel2EquationAndASecondClickTogglesItsRandomTerm) {
  Context ctx = opened(1, {{"INTRCPT1", "Y", "SES"}, {"INTRCPT2", "W"}});
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  select(ctx, 0, 2);
  const int ses = AddLevel1Term(ctx, ui, 111);
  ctx.model.currentLevel1Term = ses;  // as the pane does
  const int intercept = at(ctx, ctx.model.outcomeNode).next;
  // Rectangles as the display would leave them: one equation per row.
  const int e0 = at(ctx, intercept).sub[0], e1 = at(ctx, ses).sub[0];
  ctx.model.pool[static_cast<std::size_t>(e0)].rect = {100, 0, 300, 20};
  ctx.model.pool[static_cast<std::size_t>(e1)].rect = {100, 20, 300, 40};
  const int u1 = at(ctx, e1).next;
  // The toggle area lies inside the row of SES's equation, so a click at x 255 there hits both the
  // equation and its u.
  ctx.model.pool[static_cast<std::size_t>(u1)].toggleRect = {250, 20, 260, 40};

  EXPECT_FALSE(HitLevel2Equation(ctx, 50, 10).hit);
  // The point is in the intercept's row. The click moves the selection to that equation and its
  // level-1 term, and the former term is kept in previousLevel1Term.
  Hit h = HitLevel2Equation(ctx, 255, 5);
  EXPECT_TRUE(h.hit);
  EXPECT_FALSE(h.toggled);
  EXPECT_EQ(ctx.model.currentLevel2Equation, e0);
  EXPECT_EQ(ctx.model.currentLevel1Term, intercept);
  EXPECT_EQ(ctx.model.previousLevel1Term, ses);

  h = HitLevel2Equation(ctx, 255, 25);  // selects SES's equation without toggling
  EXPECT_FALSE(h.toggled);
  EXPECT_EQ(at(ctx, u1).randomOn, 0);
  h = HitLevel2Equation(ctx, 255, 25);  // the second click switches its u on
  EXPECT_TRUE(h.toggled);
  EXPECT_EQ(at(ctx, u1).randomOn, 1);
  EXPECT_FALSE(HitLevel3Equation(ctx, 255, 25).hit);  // a two-level model has none

  ctx.model.pool[static_cast<std::size_t>(ses)].rect = {0, 40, 50, 60};
  EXPECT_TRUE(HitLevel1Equation(ctx, 10, 45).hit);
  EXPECT_EQ(ctx.model.currentLevel1Term, ses);
  EXPECT_TRUE(RectHolds({0, 0, 10, 10}, 0, 0));
  // The left and top edges belong to the rectangle but the right edge does not, so x = 10 is
  // outside 0 to 10.
  EXPECT_FALSE(RectHolds({0, 0, 10, 10}, 10, 5));
}

TEST(Exploratory, TheLastRandomCoefficientIsSelected) {
  Context ctx = twoLevel();
  FakeServices ui;
  EXPECT_FALSE(EnterExploratoryMode(ctx, 1));  // no model
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  select(ctx, 0, 2);
  const int ses = AddLevel1Term(ctx, ui, 111);
  const int intercept = at(ctx, ctx.model.outcomeNode).next;
  CountRandomEquations(ctx);
  EXPECT_EQ(ctx.model.level2RandomCount, 1);
  EXPECT_EQ(ctx.model.level3RandomCount, 0);
  // Level 2 needs a random level-3 equation, and a two-level model has none. The refusal leaves
  // exploratoryMode at 0.
  EXPECT_FALSE(EnterExploratoryMode(ctx, 2));
  EXPECT_EQ(ctx.model.exploratoryMode, 0);
  ASSERT_TRUE(EnterExploratoryMode(ctx, 1));
  EXPECT_EQ(ctx.model.exploratoryLevel, 1);
  EXPECT_EQ(ctx.model.currentLevel1Term, intercept);

  ctx.model.exploratoryMode = 0;
  // SetRandomOn works on the current level-2 equation, so SES's is made current first. With both u
  // terms on, the last one, SES's, is selected.
  ctx.model.currentLevel2Equation = at(ctx, ses).sub[0];
  SetRandomOn(ctx, 1, TokenU, 0);
  ASSERT_TRUE(EnterExploratoryMode(ctx, 1));
  EXPECT_EQ(ctx.model.level2RandomCount, 2);
  EXPECT_EQ(ctx.model.currentLevel1Term, ses);
}

TEST(Exploratory, LevelThreeCandidatesNeedARandomLevel3Equation) {
  Context ctx = threeLevel();
  FakeServices ui;
  ctx.model.outcomeIndex = 1;
  CreateModel(ctx, ui);
  select(ctx, 1, 1);
  ASSERT_EQ(AddLevel2Term(ctx, ui, 115), 1);  // A's level-3 equation: u off
  CountRandomEquations(ctx);
  EXPECT_EQ(ctx.model.level2RandomCount, 1);
  EXPECT_EQ(ctx.model.level3RandomCount, 1);  // the intercept's
  ASSERT_TRUE(EnterExploratoryMode(ctx, 2));
  const int intercept = at(ctx, ctx.model.outcomeNode).next;
  EXPECT_EQ(ctx.model.currentLevel1Term, intercept);
  // Adding A had made A's level-3 equation current, but its u is off. The mode returns to the
  // intercept's level-2 equation, whose level-3 equation has the only u switched on.
  EXPECT_EQ(ctx.model.currentLevel2Equation, at(ctx, intercept).sub[0]);
}

}  // namespace
}  // namespace wtrv_test
