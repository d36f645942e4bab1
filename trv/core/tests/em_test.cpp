// EM machinery: level-2 design, fixed rows, Tau(0) fix-up, acceleration,
// the macro convergence test and the results header.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base_test_support.h"
#include "estimation/em.h"
#include "model/model_spec.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::ResponseFile;
using testing::run_end_status;

// Two coefficients: B0 = G00 + G01 W1 + G02 W2, B1 = G10 + G11 W2.
struct Design {
  Engine e{trv2_params()};
  ModelSpec m;
  Design() {
    allocate_model_arrays(m, 1, 3, 3);
    m.role(0, 0) = 1;
    m.role(0, 1) = 1;
    // Entry 0 of a predictor list stands for the intercept, and 1 and 2 for the level-2 variables
    // W1 and W2. The two lists hold 3 + 2 entries, which is the fixed_effect_count of 5 below.
    int* b0 = m.l2_predictors(0, 0);
    b0[0] = 0, b0[1] = 1, b0[2] = 2;
    int* b1 = m.l2_predictors(0, 1);
    b1[0] = 0, b1[1] = 2;
    m.fixed_effect_count = 5;
    e.mdm.l2_var_count = 2;
    e.mdm.group_count = 2;
    // Values lie unit by unit, W1 before W2: unit 0 has (0.5, -1) and unit 1 has (2, 3).
    e.mdm.l2_data = {0.5, -1.0, 2.0, 3.0};
  }
};

// For unit 1 the design is 2 rows by 5 columns, stored row by row. B0 fills columns 0 to 2 with 1,
// W1 = 2, W2 = 3; B1 starts after them and fills columns 3 and 4 with 1, W2 = 3. All other cells
// must be 0.
TEST(Level2Design, RowsFollowThePredictorLists) {
  Design d;
  std::vector<double> work, w(10);
  build_level2_design(d.e, d.m, 2, 5, 1, work, w.data());
  EXPECT_EQ(w, (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0, 1, 3}));
}

TEST(Level2Design, ConstraintsFoldColumnsTogether) {
  Design d;
  // G02 and G11 constrained equal: 5 effects, 4 free parameters.
  d.m.constraint_count = 1;
  d.m.fixed_effect_count = 4;
  // One row per effect and one column per free parameter, 5 by 4. The rows of G02 and G11 both
  // select column 2, while G10 takes column 3. The B1 row 0 0 0 1 3 therefore becomes 0 0 3 1: its
  // W2 value moves into the column shared with G02.
  d.m.constraint_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  std::vector<double> work, w(8);
  build_level2_design(d.e, d.m, 2, 4, 1, work, w.data());
  EXPECT_EQ(w, (std::vector<double>{1, 2, 3, 0, 0, 0, 3, 1}));
}

TEST(RemoveFixedRows, DeletesMarkedCoefficientsLastFirst) {
  ModelSpec m;
  allocate_model_arrays(m, 1, 4, 1);
  m.fixed(0, 0) = 1;
  m.fixed(0, 2) = 1;
  // Three rows of two values, one row per coefficient. Rows 0 and 2 are marked fixed, so the row
  // (2, 2) moves to the front and the call returns the 1 row that is left.
  std::vector<double> a = {1, 1, 2, 2, 3, 3};
  EXPECT_EQ(remove_fixed_rows(m, 3, 3, 2, a.data()), 1);
  EXPECT_EQ(a[0], 2.0);
  EXPECT_EQ(a[1], 2.0);
}

TEST(AccelerateTau, ExtrapolatesAGeometricSequence) {
  struct Case {
    double prev2, prev, tau;
    int moved;
    double result;
  };
  // 1, 2, 2.5: ratio 0.5, limit 3.  Ratios up to 0.01, above 0.985 or
  // negative leave Tau.
  for (const Case& c : {Case{1.0, 2.0, 2.5, 1, 3.0}, Case{0.0, 1.0, 1.0078125, 0, 1.0078125},
                        Case{0.0, 1.0, 1.99, 0, 1.99},
                        Case{2.0, 1.0, 1.5, 0, 1.5}}) {
    // The ratio is the last step over the one before it. In the first case 0.5 / 1 = 0.5, and the
    // limit is 2.5 + 0.5 * 0.5 / (1 - 0.5) = 3. The other cases give 0.0078125, 0.99 and -0.5,
    // each outside the accepted range.
    double ratio = 0.0;
    double tau = c.tau;
    EXPECT_EQ(accelerate_tau(1, ratio, &tau, &c.prev, &c.prev2), c.moved) << c.tau;
    EXPECT_NEAR(tau, c.result, 1e-12) << c.tau;
  }
}

TEST(FixTau0, AutomaticFixShrinksOffDiagonalPairs) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  e.run.full_output = 0;
  RandomLabels labels;
  // The determinant is 1 - 1.44 = -0.44, so this is no covariance matrix although its diagonal is
  // fine. Shrinking 1.2 by the factor 0.7 to 0.84 makes it 1 - 0.7056 = 0.2944, and the diagonal
  // stays as it was.
  std::vector<double> tau = {1.0, 1.2, 1.2, 1.0};
  const std::vector<double> d = {1.0, 0.0, 0.0, 1.0};
  double s2 = 1.0;
  fix_tau0(e, 2, tau.data(), d.data(), 3, labels, s2, false);
  EXPECT_NEAR(tau[1], 0.84, 1e-12);
  EXPECT_NEAR(tau[2], 0.84, 1e-12);
  EXPECT_EQ(tau[0], 1.0);
  EXPECT_TRUE(tau_usable(2, tau.data()));
}

// Option 1 leaves a negative diagonal unusable: the menu is asked, and the
// automatic answer sets it to 0.2 D_kk.
TEST(FixTau0, ZeroingOffDiagonalsThatFailsAsksTheMenu) {
  Engine e(trv2_params());
  MemoryConsole con(e, "3\n");
  // The response file is what lets the console text count as answers; without one the menu is not
  // shown and the automatic fix-up is made.
  ResponseFile answers(e);
  e.run.full_output = 0;
  RandomLabels labels;
  std::vector<double> tau = {-1.0, 0.5, 0.5, 2.0};
  const std::vector<double> d = {5.0, 0.0, 0.0, 1.0};
  double s2 = 1.0;
  fix_tau0(e, 2, tau.data(), d.data(), 1, labels, s2, false);
  EXPECT_NE(con.out().find("   Quit?                                Enter 4.\n   Your choice = "), std::string::npos);
  // 0.2 * D_00 = 0.2 * 5 = 1. The off-diagonals remain at the 0 that option 1 gave them.
  EXPECT_NEAR(tau[0], 1.0, 1e-12);
  EXPECT_EQ(tau[1], 0.0);
  EXPECT_TRUE(tau_usable(2, tau.data()));
}

// Without a terminal or a response file no one is asked: the automatic
// fix-up is made, and the console says so.
TEST(FixTau0, NoOneToAskTakesTheAutomaticFixUp) {
  Engine e(trv2_params());
  MemoryConsole con(e, "2\n\n0.5\n\ny\n3.5\n");
  e.run.full_output = 0;
  RandomLabels labels;
  std::vector<double> tau = {-1.0, 0.5, 0.5, 2.0};
  const std::vector<double> d = {5.0, 0.0, 0.0, 1.0};
  double s2 = 1.0;
  for (int option : {0, 1}) {
    fix_tau0(e, 2, tau.data(), d.data(), option, labels, s2, false);
    EXPECT_EQ(con.out().find("Your choice"), std::string::npos) << option;
    EXPECT_NE(con.out().find("\nThe starting Tau(0) is to be repaired.\nStandard input is not a terminal, so no one "
                             "is asked: the automatic fix-up is made (the answer 3).\n"),
              std::string::npos)
        << con.out();
    EXPECT_TRUE(tau_usable(2, tau.data()));
    // The console text holds a new sigma^2 of 3.5, so an unchanged 1 shows that those answers were
    // not taken.
    EXPECT_EQ(s2, 1.0);
    // The fix-up works in place, so the next option needs the unusable matrix again.
    tau = {-1.0, 0.5, 0.5, 2.0};
  }
}

TEST(FixTau0, ManualEntriesAndNewSigma) {
  Engine e(trv2_params());
  // After the leading 2, a blank line keeps Tau(0,0), 0.5 replaces Tau(1,0), another blank keeps
  // Tau(1,1), and y with 3.5 sets the new sigma^2. The order of these lines must follow the order
  // of the prompts.
  MemoryConsole con(e, "2\n\n0.5\n\ny\n3.5\n");
  ResponseFile answers(e);
  e.run.full_output = 0;
  RandomLabels labels;
  std::vector<double> tau = {1.0, 2.0, 2.0, 1.0};
  const std::vector<double> d = {1.0, 0.0, 0.0, 1.0};
  double s2 = 1.0;
  fix_tau0(e, 2, tau.data(), d.data(), 2, labels, s2, false);
  // One entry for Tau(1,0) changes both mirrored cells, which keeps Tau symmetric.
  EXPECT_EQ(tau, (std::vector<double>{1.0, 0.5, 0.5, 1.0}));
  EXPECT_EQ(s2, 3.5);
  EXPECT_NE(con.out().find("The current value of Tau(1,0) is 2.000000\n"), std::string::npos) << con.out();
  EXPECT_NE(con.out().find("New sigma(0)_squared = 3.500000\n"), std::string::npos);
}

TEST(FixTau0, QuitStopsTheRun) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  char* buffer = nullptr;
  std::size_t size = 0;
  e.report.stream = ::open_memstream(&buffer, &size);
  RandomLabels labels;
  std::vector<double> tau = {-1.0};
  const std::vector<double> d = {1.0};
  double s2 = 1.0;
  // Option 4 ends the run inside fix_tau0 instead of returning, so the call is wrapped to obtain
  // the exit status, here 1.
  EXPECT_EQ(run_end_status([&] { fix_tau0(e, 1, tau.data(), d.data(), 4, labels, s2, false); }), 1);
  EXPECT_NE(std::string(buffer, size).find("fixtau set to 4, so no correction to tau made. Unable to continue.\n"),
            std::string::npos);
  std::free(buffer);
}

TEST(MacroConvergence, CountsRelativeMoves) {
  struct Case {
    std::vector<double> gamma, previous_gamma, tau, previous_tau;
    int converged;
  };
  // With the limit 1e-4, the first case moves by about 0.0001 / 2 = 5e-5 in gamma and 2e-5 in Tau
  // and passes. In the second, gamma moves by about 0.05, which is enough to fail although Tau
  // stands still.
  const std::vector<Case> cases = {
      {{1.0, 2.0}, {1.0, 2.0001}, {0.5}, {0.50001}, 1},
      {{1.0, 2.0}, {1.0, 2.1}, {0.5}, {0.5}, 0},
      {{1.0}, {0.0}, {0.5}, {0.6}, 0},  // a previous gamma of 0 is skipped; Tau moved
      {{5.0}, {0.0}, {0.0}, {0.3}, 1},  // a current Tau of 0 is skipped
  };
  ModelSpec m;
  m.stop_macro = 1.0e-4;
  for (const Case& c : cases) {
    EstimationState st;
    st.gamma = c.gamma;
    st.previous_gamma = c.previous_gamma;
    st.tau = c.tau;
    st.previous_tau = c.previous_tau;
    EXPECT_EQ(macro_convergence_test(m, st, 1), c.converged);
  }
}

TEST(ResultsHeader, HeterogeneousPassNamesItsPredictors) {
  Engine e(trv2_params());
  char* buffer = nullptr;
  std::size_t size = 0;
  e.report.stream = ::open_memstream(&buffer, &size);
  e.run.hetl1_run = 1;
  e.mdm.l1_names = {name_from_text("INTRCPT1"), make_var_name("age"), make_var_name("sex")};
  ModelSpec m;
  // Positions in l1_names counted from 0, so 1 and 2 are AGE and SEX. Name 0, the intercept, is
  // not listed, since alpha0 already stands for it in the printed equation.
  m.hetl1_vars = {1, 2};
  m.hetl1_var_count = 2;
  EstimationState st;
  st.macro_iteration = 3;
  print_results_header(e, m, st);
  // A memory stream sets buffer and size only when it is flushed or closed, so it is closed before
  // the comparison. The pointer is then cleared so that the engine does not keep a closed stream.
  std::fclose(e.report.stream);
  e.report.stream = nullptr;
  EXPECT_EQ(std::string(buffer, size),
            "\fRESULTS FOR HETEROGENEOUS SIGMA-SQUARED\n(macro iteration 3)\n"
            "\n Var(R) = Sigma_squared and\n log(Sigma_squared) = alpha0 + alpha1(AGE) + alpha2(SEX)\n\n");
  // The buffer of open_memstream belongs to the caller and outlives the stream.
  std::free(buffer);
}

}  // namespace
}  // namespace trv
