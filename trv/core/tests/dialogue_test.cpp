// The console dialogue of the model: scripted answers and the record they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_test_support.h"
#include "model/dialogue.h"
#include "model/model_spec.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

// Level-1 variables Y and SES, level-2 MEANSES and W, 30 units.
void set_up_mdm(Engine& e, int delete_now = 1) {
  // The counts leave out the intercept, while the name lists carry it at index 0. Menu number,
  // variable index and name index therefore agree: Y is 1 and SES 2 at level 1, MEANSES is 1 and W
  // 2 at level 2.
  e.mdm.l1_var_count = 2;
  e.mdm.l2_var_count = 2;
  e.mdm.group_count = 30;
  // With 1 the missing data count as deleted already and the dialogue skips the question about the
  // basis for deletion; tests that need the question pass 0.
  e.mdm.delete_now = delete_now;
  e.mdm.l1_names = {intercept_name(1), make_var_name("y"), make_var_name("ses")};
  e.mdm.l2_names = {intercept_name(2), make_var_name("meanses"), make_var_name("w")};
}

ModelSpec fresh_model(const Engine& e) {
  ModelSpec m;
  // The arrays are sized from e.mdm, so set_up_mdm must run first, and the defaults can be filled
  // in only once the arrays exist.
  allocate_model_arrays(m, e.mdm);
  reset_model_defaults(m, false);
  return m;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches would count
  // separately.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Copies n slots from a bare pointer into a vector for comparison; the caller must make sure that
// n slots exist.
std::vector<int> list_of(const int* slots, int n) { return std::vector<int>(slots, slots + n); }

TEST(ModelDialogue, EveryQuestionOfALinearModel) {
  Engine e(trv2_params());
  set_up_mdm(e, 0);
  // The answers are consumed strictly in the order of the questions, so a question added, dropped
  // or moved shifts all that follow. Refused answers are included on purpose, each followed by a
  // valid one.
  const std::string answers =
      "n\n"             // non-linear analysis
      "1\n2\n"          // outcome Y; specify the model
      "1\n2\n"          // the outcome is refused as a predictor, SES taken (the last one possible)
      "y\nx\n1\n"       // centre SES on its group mean (x is asked again)
      "n\n"             // keep the intercept
      "1\n1\n0\n-1\n"   // MEANSES for the intercept (a repeat refused); the slope copies the list
      "y\nn\ny\n"       // fix the slope
      "y\n2\n"          // MEANSES grand-mean centred
      "y\n1\n2\n"       // deletion basis: the outcome refused, SES
      "1\n2\n0\n"       // potential level-2 variable of the intercept: MEANSES refused, W
      "n\n"             // heterogeneous sigma^2
      "n\n"             // constraints
      "y\ny\n0\n1\n0\n-1\nn\nn\n"  // one hypothesis with one contrast
      "y\n"             // homogeneity test
      "y\n1234.5\n3\n"  // deviance comparison
      "y\nx\np\n"       // latent variable regression: the intercept is a predictor
      ;
  MemoryConsole con(e, answers);
  ModelSpec m = fresh_model(e);
  model_dialogue(e, m);
  const std::string out = con.out();

  EXPECT_EQ(m.outcome_var, 1);
  // Roles are indexed by variable: 1 is in the model, -1 is the outcome and 0, seen in later
  // tests, is unused. Here the intercept and SES are in and Y is the outcome.
  EXPECT_EQ(list_of(m.l1_role.data(), 3), (std::vector<int>{1, -1, 1}));
  EXPECT_EQ(m.coef_count, 2);
  EXPECT_EQ(m.no_intercept, 0);
  EXPECT_EQ(m.l1_centering[2], 1);
  // The list holds variable numbers, with 0 for the level-2 intercept and -99 in unused slots, so
  // this reads intercept and MEANSES.
  EXPECT_EQ(list_of(m.l2_predictors(0, 0), 3), (std::vector<int>{0, 1, -99}));
  // The same list came from the single answer -1, which copies the predictors of the previous
  // equation.
  EXPECT_EQ(list_of(m.l2_predictors(0, 1), 3), (std::vector<int>{0, 1, -99}));
  // 0 means the coefficient keeps its random effect, 1 that it is fixed.
  EXPECT_EQ(m.fixed(0, 0), 0);
  EXPECT_EQ(m.fixed(0, 1), 1);
  EXPECT_EQ(m.l2_centering[1], 2);
  // No scripted question concerns residual files; the dialogue itself marks MEANSES for both of
  // them.
  EXPECT_EQ(m.l2_resfile1_vars[1], 1);
  EXPECT_EQ(m.l2_resfile2_vars[1], 1);
  // This list keeps 0 in its first slot, so SES, number 2, stands in slot 1. The extra_l2 list
  // checked below starts with its first choice in slot 0.
  EXPECT_EQ(m.l1_deletion[1], 2);
  EXPECT_EQ(m.l1_deletion[0], 0);
  EXPECT_EQ(m.extra_l2(0, 0)[0], 2);
  EXPECT_EQ(m.extra_l2(0, 0)[1], -99);
  // Two equations, each with an intercept and MEANSES, give 2 * 2 = 4 effects.
  EXPECT_EQ(m.fixed_effect_count, 4);
  ASSERT_EQ(m.contrast_rows.size(), 1u);
  // One weight for each fixed effect, equation by equation: 1 for MEANSES on the intercept and -1
  // for MEANSES on the SES slope, which sets the two effects against each other.
  EXPECT_EQ(m.contrast_rows[0], (std::vector<double>{0, 1, 0, -1}));
  EXPECT_EQ(m.contrasts_per_hypothesis[0], 1);
  EXPECT_EQ(m.contrasts_per_hypothesis[1], 0);
  EXPECT_NE(m.hypotheses_on, 0);
  EXPECT_EQ(m.homvar_test, 1);
  EXPECT_DOUBLE_EQ(m.compare_deviance, 1234.5);
  EXPECT_EQ(m.compare_df, 3);
  EXPECT_NE(m.lvr_on, 0);
  // One entry only, because the SES slope is fixed and just the intercept is random. 2 stands for
  // a predictor (p); the answer "o" gives 1 in a later test.
  EXPECT_EQ(m.lvr_roles, (std::vector<int>{2}));
  EXPECT_EQ(m.full_ml, 1);

  // Refused once as a predictor and once as a variable of the deletion basis. The next count is
  // also 2: MEANSES repeated in the predictor list and again among the potential variables.
  EXPECT_EQ(count_of(out, " That is the outcome variable!\n"), 2);
  EXPECT_EQ(count_of(out, "You have already chosen that variable!\n"), 2);
  EXPECT_EQ(count_of(out, " How do you want to center      SES? "), 2);
  EXPECT_NE(out.find("\n                   SPECIFYING A LEVEL-1 OUTCOME VARIABLE\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n                         SPECIFYING AN TRV2 MODEL\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Which level-2 predictors to model INTRCPT1?\n"), std::string::npos);
  EXPECT_NE(out.find(" Which level-2 predictors to model      SES slope?\n"), std::string::npos);
  EXPECT_NE(out.find(" Enter contrast value for INTRCPT1/ MEANSES, G01 (0 to ignore)  "), std::string::npos) << out;
  EXPECT_NE(out.find("How do you want to model INTRCPT1? Invalid responseHow do you want to model INTRCPT1? "),
            std::string::npos);
  EXPECT_NE(out.find(" Do you wish to test the specification for the variance-covariance components\n"
                     "  against an alternative model? (Note: the same fixed effects must be specified\n"
                     "  in both models)  "),
            std::string::npos);
}

TEST(ModelDialogue, ZeroAtOnceLeavesTheInterceptOnly) {
  Engine e(trv2_params());
  set_up_mdm(e);
  // The first 0 comes before any predictor is chosen, which leaves the intercept as the sole
  // coefficient.
  MemoryConsole con(e, "n\n1\n2\n0\nn\n0\nn\nn\nn\nn\nn\nn\n");
  ModelSpec m = fresh_model(e);
  model_dialogue(e, m);
  EXPECT_EQ(list_of(m.l1_role.data(), 3), (std::vector<int>{1, -1, 0}));
  EXPECT_EQ(m.coef_count, 1);
  EXPECT_EQ(m.fixed_effect_count, 1);
  const std::string out = con.out();
  EXPECT_EQ(out.find("center any level-1"), std::string::npos) << "no predictor, no centering question";
  EXPECT_EQ(out.find("center any level-2"), std::string::npos) << "only the intercept at level 2";
  EXPECT_EQ(out.find("basis for deletion"), std::string::npos) << "the file deleted missing data already";
}

TEST(ModelDialogue, NoFixedEffectEndsTheRun) {
  Engine e(trv2_params());
  set_up_mdm(e);
  // The 0 chooses no predictor and the "y" then removes the intercept, so nothing is left to
  // estimate and the run ends with status 19.
  MemoryConsole con(e, "n\n1\n2\n0\ny\n");
  ModelSpec m = fresh_model(e);
  EXPECT_EQ(run_end_status([&] { model_dialogue(e, m); }), 19);
  EXPECT_TRUE(con.out().ends_with("There are no fixed effects!!\n"));
}

TEST(ModelDialogue, NewOutcomeAndExitFromTheMenus) {
  Engine e(trv2_params());
  set_up_mdm(e);
  // Outcome SES, then a new outcome from the third menu, then exit.
  MemoryConsole con(e, "n\n2\n5\n5\n2\n1\n4\n");
  ModelSpec m = fresh_model(e);
  // 0 is the status of a deliberate exit; a dialogue that simply returned would give the helper's
  // value for a run that went on.
  EXPECT_EQ(run_end_status([&] { model_dialogue(e, m); }), 0);
  EXPECT_EQ(m.role(0, 2), 0) << "the first outcome's role is cleared";
  EXPECT_EQ(count_of(con.out(), "What is the outcome variable: "), 2);
}

TEST(ModelDialogue, MultinomialAsksThePerSetItemsForEveryCategory) {
  Engine e(trv2_params());
  set_up_mdm(e);
  const std::string answers =
      "y\n5\n10\n20\n"  // multinomial, 10 macro and 20 micro iterations
      "1\n3\n"          // outcome Y with 3 categories
      "2\n0\n"          // SES; (no more predictors possible)
      "n\nn\n"          // centering, intercept
      "0\n0\n"          // level-2 predictors, category 1
      "0\n1\n0\n"       // category 2: SES slope gets MEANSES
      "y\nn\nn\nn\ny\n" // fix the SES slope of category 2
      "n\n"             // level-2 centering
      "0\n0\n0\n0\n"    // potential variables of both sets
      "n\nn\nn\n";      // constraints, hypotheses, latent variable regression
  MemoryConsole con(e, answers);
  ModelSpec m = fresh_model(e);
  model_dialogue(e, m);
  const std::string out = con.out();
  // The stored type differs from the menu number: answer 5 gives type 3.
  EXPECT_EQ(m.nonlin_type, 3);
  EXPECT_EQ(m.category_count, 3);
  // One category serves as the reference, so 3 categories need 2 sets of equations.
  EXPECT_EQ(m.equation_set_count, 2);
  // The two limits are kept apart: macro iterations in the engine's run settings, micro iterations
  // in the model.
  EXPECT_EQ(e.run.max_macro_iterations, 10);
  EXPECT_EQ(m.max_iterations, 20);
  // The sets lie one after the other with three columns each, so set 1 starts at index 3.
  EXPECT_EQ(list_of(&m.l1_role[3], 3), (std::vector<int>{1, -1, 1})) << "set 1 copies set 0";
  EXPECT_EQ(list_of(m.l2_predictors(1, 1), 3), (std::vector<int>{0, 1, -99}));
  EXPECT_EQ(m.fixed(1, 1), 1);
  EXPECT_EQ(m.fixed(0, 1), 0);
  // Category 1 has an intercept for each of its two equations, category 2 the same plus MEANSES on
  // the slope: 2 + 3 = 5.
  EXPECT_EQ(m.fixed_effect_count, 5);
  // Three items are asked for each category: the level-2 predictors, the random effects and the
  // potential variables.
  EXPECT_EQ(count_of(out, "For category 1:\n"), 3);
  EXPECT_EQ(count_of(out, "For category 2:\n"), 3);
  EXPECT_EQ(out.find("heterogeneous sigma^2"), std::string::npos) << "not asked for a nonlinear outcome";
  EXPECT_EQ(out.find("over-dispersion"), std::string::npos);
}

TEST(ModelDialogue, OrdinalOutcomeAddsThresholds) {
  Engine e(trv2_params());
  set_up_mdm(e);
  const std::string answers =
      "y\n6\n10\n20\n"  // ordinal
      "1\n4\n"          // outcome Y with 4 categories
      "0\n"             // no predictor
      "0\n"             // intercept: no level-2 predictor but INTRCPT2
      "n\n"             // random effects
      "0\n"             // potential variables
      "n\nn\nn\n";
  MemoryConsole con(e, answers);
  ModelSpec m = fresh_model(e);
  model_dialogue(e, m);
  const std::string out = con.out();
  // Four categories have three thresholds. The intercept takes the place of the first, so THOLD2
  // and THOLD3 are appended to the three names, and the engine's own name list grows with them.
  ASSERT_EQ(e.mdm.l1_names.size(), 5u);
  EXPECT_EQ(e.mdm.l1_names[3], make_var_name("THOLD2"));
  EXPECT_EQ(e.mdm.l1_names[4], make_var_name("THOLD3"));
  EXPECT_EQ(m.l1_column_count, 5);
  // The two added columns enter the model at once, without being offered as predictors, while SES
  // stays out.
  EXPECT_EQ(list_of(m.l1_role.data(), 5), (std::vector<int>{1, -1, 0, 1, 1}));
  EXPECT_EQ(m.coef_count, 3);
  EXPECT_EQ(list_of(m.l2_predictors(0, 1), 3), (std::vector<int>{0, -99, -99})) << "thresholds keep the intercept";
  // Both thresholds are fixed without a question; the intercept is the one equation that the
  // dialogue asks about.
  EXPECT_EQ(m.fixed(0, 1), 1);
  EXPECT_EQ(m.fixed(0, 2), 1);
  // The intercept and the two thresholds contribute one effect each, 1 + 2 = 3.
  EXPECT_EQ(m.fixed_effect_count, 3);
  EXPECT_EQ(out.find("intercept to zero"), std::string::npos);
  EXPECT_EQ(count_of(out, "Which level-2 predictors to model"), 1);
}

TEST(ModelDialogue, OrdinalRefusesThresholdNames) {
  Engine e(trv2_params());
  set_up_mdm(e);
  // THOLD1 is not one of the names the program would add, and SES is not chosen for the model, so
  // it is the prefix alone that is refused.
  e.mdm.l1_names[2] = make_var_name("thold1");
  // The script stops at the number of categories, the last thing asked before the refusal.
  MemoryConsole con(e, "y\n6\n10\n20\n1\n4\n");
  ModelSpec m = fresh_model(e);
  EXPECT_EQ(run_end_status([&] { model_dialogue(e, m); }), 1);
  EXPECT_TRUE(con.out().ends_with("Variable names starting with THOLD are reserved for ordinal runs\n"));
}

TEST(ModelDialogue, LatentRegressionToleratesTenInvalidAnswers) {
  // Tries both sides of the limit: ten invalid answers are tolerated, the eleventh ends the run
  // with status 15 and the "o" after it is not used.
  for (const int invalid : {10, 11}) {
    Engine e(trv2_params());
    set_up_mdm(e);
    std::string answers = "n\n1\n2\n0\nn\n0\nn\nn\nn\nn\nn\ny\n";
    for (int i = 0; i < invalid; ++i) answers += "X\n";
    answers += "o\n";
    MemoryConsole con(e, answers);
    ModelSpec m = fresh_model(e);
    if (invalid == 10) {
      model_dialogue(e, m);
      EXPECT_EQ(m.lvr_roles, (std::vector<int>{1}));
    } else {
      EXPECT_EQ(run_end_status([&] { model_dialogue(e, m); }), 15);
    }
    // The message is printed for the eleventh invalid answer as well, before the run ends.
    EXPECT_EQ(count_of(con.out(), "Invalid response"), invalid);
  }
}

TEST(ModelDialogue, CommandFileMarkersLeaveTheRemainingQuestions) {
  Engine e(trv2_params());
  set_up_mdm(e, 0);
  ModelSpec m = fresh_model(e);
  // What LEVEL1:, LEVEL2:, NONLIN:, RESFIL1:, RESFIL2:, NUMIT:, LEV1OLS:,
  // TITLE: and OUTPUT: lines leave behind.
  m.outcome_var = 1;
  // The roles have to agree with outcome_var above and coef_count below: two columns with role 1
  // make two coefficients.
  m.role(0, 1) = -1;
  m.role(0, 0) = 1;
  m.role(0, 2) = 1;
  m.coef_count = 2;
  m.l2_predictors(0, 0)[0] = 0;
  m.l2_predictors(0, 1)[0] = 0;
  m.l1_model_given = m.intercept_given = 1;
  // Both level-2 equations count as given, one for each coefficient; this is what keeps the
  // predictor questions away.
  m.l2_model_given = m.l2_lines_given = 2;
  m.nonlin_given = m.resfil1_given = m.resfil2_given = m.iterations_given = 1;
  m.lev1ols_given = m.title_given = m.output_given = 1;
  // Seven answers for the seven questions left: deletion basis, potential variables of two
  // equations, sigma^2, constraints, hypotheses and latent variable regression. An "n" also ends
  // the variable lists, where the prompt asks for 0.
  MemoryConsole con(e, "n\nn\nn\nn\nn\nn\nn\n");
  model_dialogue(e, m);
  // Title, output, iterations and residual files are marked as given, so this second dialogue must
  // add nothing to the text compared below.
  output_dialogue(e, m);
  const std::string out = con.out();
  EXPECT_EQ(out,
            "\n                         SPECIFYING AN TRV2 MODEL\n"
            "\n                        ADDITIONAL PROGRAM FEATURES\n"
            "Do you want to specify a set of level-1 variables as the basis for deletion? "
            "\n\n\nSelect the level-2 variables that you might consider for\ninclusion as predictors in subsequent models.\n"
            " The choices are: \n For  MEANSES enter  1    For        W enter  2   \n"
            "Which level-2 variables to model INTRCPT1?\n Level-2 variable? (Enter 0 to end)  "
            "Which level-2 variables to model      SES slope?\n Level-2 variable? (Enter 0 to end)  "
            "\nDo you want to run this analysis with a heterogeneous sigma^2? "
            "Do you want to constrain any (more) of the gammas? "
            "Do you wish to use any of the optional hypothesis testing procedures? "
            "Do you want to do a latent variable regression? ");
  EXPECT_EQ(m.fixed_effect_count, 2);
}

TEST(OutputDialogue, ResidualFilesIterationsListingsAndTitle) {
  Engine e(trv2_params());
  set_up_mdm(e);
  ModelSpec m = fresh_model(e);
  m.outcome_var = 1;
  m.role(0, 1) = -1;
  // Marks the outcome for the level-1 residual file beforehand: the script then answers 0 at once,
  // and the list still comes out holding variable 1.
  m.resfile_mark(0, 1) = 1;
  MemoryConsole con(e, "y\n0\n2\n0\ny\n1\n0\n4\n50\ny\n" + std::string(70, 't') + "\n");
  output_dialogue(e, m);
  EXPECT_EQ(m.resfil1_on, 1);
  EXPECT_EQ(m.resfil2_on, 1);
  EXPECT_EQ(m.l1_resfile_list, (std::vector<int>{1}));
  EXPECT_EQ(m.l2_resfile1_list, (std::vector<int>{2}));
  EXPECT_EQ(m.l2_resfile2_list, (std::vector<int>{1}));
  // The answer 4 is a menu number; the type stored for it is 8.
  EXPECT_EQ(m.resfile_type, 8);
  EXPECT_EQ(m.max_iterations, 50);
  // A plain "y" selects all 30 groups set up by set_up_mdm.
  EXPECT_EQ(m.lev1ols_count, 30);
  // The 70 characters typed are cut to 63 rather than refused.
  EXPECT_EQ(m.title, std::string(63, 't'));
  EXPECT_NE(con.out().find("\n                           OUTPUT SPECIFICATION\n"), std::string::npos) << con.out();
}

TEST(OutputDialogue, OutputNameMustFitItsField) {
  Engine e(trv2_params());
  // An empty line and a name of 260 characters, one more than allowed, each make the question come
  // back; with the valid name that is three prompts.
  MemoryConsole con(e, "\n" + std::string(260, 'a') + "\nreport.out\n");
  EXPECT_EQ(ask_output_name(e), "report.out");
  EXPECT_EQ(count_of(con.out(), " Enter name of output file: "), 3);
  EXPECT_NE(con.out().find("The file name is too long (at most 259 characters).\n"), std::string::npos);
}

}  // namespace
}  // namespace trv
