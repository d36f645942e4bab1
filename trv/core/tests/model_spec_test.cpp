/*
 * Builds small ModelSpec and MdmData objects by hand, calls one function on them and compares the
 * arrays, names or flags it leaves behind. A spec's tables are flat vectors reached through
 * accessors such as role and l2_predictors, so allocate_model_arrays must size them before an
 * accessor is used. Marks and constraint labels are the inputs of later packing steps, which turn
 * them into short lists and a matrix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/engine.h"
#include "base/fatal.h"
#include "base_test_support.h"
#include "data/mdm_file.h"
#include "model/model_spec.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

TEST(ModelSpec, ArraysStartEmptyWithListSlotsOpen) {
  ModelSpec m;
  allocate_model_arrays(m, 2, 4, 3);
  EXPECT_EQ(m.l1_role.size(), 8u);
  EXPECT_EQ(m.coef_l2_predictors.size(), 2u * 4u * 3u);
  EXPECT_EQ(m.coef_extra_l2.size(), 2u * 4u * 12u);
  // Index 0 is the intercept, a real list entry, so an empty slot needs end_of_list rather than
  // zero.
  for (int v : m.coef_l2_predictors) EXPECT_EQ(v, end_of_list);
  for (int v : m.coef_extra_l2) EXPECT_EQ(v, end_of_list);
  for (int v : m.l1_role) EXPECT_EQ(v, 0);
  // Set 1 is its own block.
  m.role(1, 2) = -1;
  // The flat index is (set * variables + coefficient) * slots + position: (1 * 4 + 3) * 3 + 2 =
  // 23, the last of the 24 cells.
  m.l2_predictors(1, 3)[2] = 7;
  EXPECT_EQ(m.l1_role[4 + 2], -1);
  EXPECT_EQ(m.coef_l2_predictors[(4 + 3) * 3 + 2], 7);
}

TEST(ModelSpec, DefaultsAndMarkersOfVarianceKnownData) {
  ModelSpec m;
  // Values unlike the defaults go in first, so the checks can tell fields the reset overwrites
  // from fields it leaves alone.
  m.accel = 1;
  m.title = "kept";
  m.plausval_on = 1;
  m.l1_model_given = 3;
  reset_model_defaults(m, false);
  EXPECT_EQ(m.accel, 5);
  EXPECT_EQ(m.continue_at_limit, 2);
  EXPECT_EQ(m.fixtau, 3);
  EXPECT_EQ(m.resfile_type, 6);
  EXPECT_EQ(m.compare_deviance, -1e36);
  EXPECT_EQ(m.laplace6_iterations, 50);
  EXPECT_EQ(m.title, "kept");   // not reset
  EXPECT_EQ(m.plausval_on, 1);  // start-up value
  EXPECT_EQ(m.l1_model_given, 0);
  EXPECT_EQ(m.resfil1_given, 0);
  reset_model_defaults(m, true);
  for (int marker : {m.l2_lines_given, m.intercept_given, m.constrain_given, m.resfil1_given, m.nonlin_given,
                     m.plausvals_given, m.lvr_given, m.hetl1_given, m.homvar_given}) {
    EXPECT_EQ(marker, 1);
  }
  for (int marker : {m.l1_model_given, m.l2_model_given, m.resfil2_given, m.title_given, m.deletion_given}) {
    EXPECT_EQ(marker, 0);
  }
}

TEST(ModelSpec, InterceptNames) {
  MdmData mdm;
  mdm.l1_var_count = 2;
  mdm.l2_var_count = 1;
  // With -1 both tables are built, one slot longer than the variable count because slot 0 holds
  // the intercept.
  make_intercept_names(mdm, -1);
  ASSERT_EQ(mdm.l1_names.size(), 3u);
  ASSERT_EQ(mdm.l2_names.size(), 2u);
  EXPECT_EQ(mdm.l1_names[0].str(), "INTRCPT1    ");
  EXPECT_EQ(mdm.l2_names[0].str(), "INTRCPT2    ");
  mdm.l2_names[1] = make_var_name("w");
  make_intercept_names(mdm, 0);  // the level-2 table is left alone
  EXPECT_EQ(bare_name(mdm.l2_names[1]), "W");
}

TEST(ModelSpec, ListLookupsAndCenteringMarks) {
  ModelSpec m;
  allocate_model_arrays(m, 1, 3, 4);
  int* list = m.l2_predictors(0, 1);
  list[0] = 0;
  list[1] = 3;
  m.extra_l2(0, 1)[0] = 2;
  m.l2_predictors(0, 0)[0] = 0;
  m.l2_predictors(0, 0)[1] = 1;
  EXPECT_TRUE(list_contains(m, CoefList::l2_predictors, 0, 1, 3));
  EXPECT_FALSE(list_contains(m, CoefList::l2_predictors, 0, 1, 2));
  EXPECT_TRUE(list_contains(m, CoefList::extra_l2, 0, 1, 2));
  EXPECT_FALSE(list_contains(m, CoefList::extra_l2, 0, 0, 2));
  // Variables 1 and 3 occur in l2_predictors lists and get their negated index; 2 occurs just in
  // extra_l2 and stays 0.
  mark_l2_predictors_for_centering(m);
  EXPECT_EQ(m.l2_centering, (std::vector<int>{0, -1, 0, -3}));
}

TEST(ModelSpec, ResidualListsPackTheMarks) {
  ModelSpec m;
  allocate_model_arrays(m, 1, 5, 3);
  m.resfile_mark(0, 1) = 1;
  m.resfile_mark(0, 4) = 4;
  m.l2_resfile1_vars[2] = 2;
  m.l2_resfile2_vars[1] = 1;
  m.l2_resfile2_vars[2] = 2;
  // Nonzero marks, which hold the variable's own index, are copied in ascending order and the gaps
  // dropped.
  pack_residual_lists(m);
  EXPECT_EQ(m.l1_resfile_list, (std::vector<int>{1, 4}));
  EXPECT_EQ(m.l2_resfile1_list, (std::vector<int>{2}));
  EXPECT_EQ(m.l2_resfile2_list, (std::vector<int>{1, 2}));
}

TEST(ModelSpec, ConstraintMatrixMapsFreeParametersToFixedEffects) {
  Engine e(trv2_params());
  ModelSpec m;
  m.fixed_effect_count = 5;
  m.constraint_labels = {0, 1, 1, 0, 1};
  build_constraint_matrix(e, m);
  // The count is effects minus free parameters: 5 - 3 = 2.
  EXPECT_EQ(m.constraint_count, 2);
  // Labels are rewritten in place: the first effect of a group keeps its label, later ones get it
  // negated.
  EXPECT_EQ(m.constraint_labels, (std::vector<int>{0, 1, -1, 0, -1}));
  // Column 0: effect 0; column 1: effects 1, 2 and 4; column 2: effect 3.
  const std::vector<double> expected = {1, 0, 0,  //
                                        0, 1, 0,  //
                                        0, 1, 0,  //
                                        0, 0, 1,  //
                                        0, 1, 0};
  EXPECT_EQ(m.constraint_matrix, expected);
}

TEST(ModelSpec, TwoGroupsOfConstraints) {
  Engine e(trv2_params());
  ModelSpec m;
  m.fixed_effect_count = 4;
  m.constraint_labels = {2, 1, 2, 1};
  build_constraint_matrix(e, m);
  EXPECT_EQ(m.constraint_count, 2);
  // Columns follow first appearance, not label value: label 2 comes first and takes column 0.
  EXPECT_EQ(m.constraint_matrix, (std::vector<double>{1, 0, 0, 1, 1, 0, 0, 1}));
}

TEST(ModelSpec, ConstraintsLeavingNoFreeEffectStop) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  ModelSpec m;
  m.fixed_effect_count = 0;
  // The call ends the run, so run_end_status is needed to catch the exit code.
  EXPECT_EQ(run_end_status([&] { build_constraint_matrix(e, m); }), 19);
  EXPECT_EQ(con.out(), "There are no fixed effects!!\n");
}

TEST(ModelSpec, BareNames) {
  EXPECT_EQ(bare_name(make_var_name("ses")), "SES");
  EXPECT_EQ(bare_name(intercept_name(1)), "INTRCPT1");
  EXPECT_EQ(bare_name(blank_name()), "");
}

}  // namespace
}  // namespace trv
