// Thresholds of ordinal variables: from the margins, read from the thresholds file, made equal
// within equal-threshold groups, and their checks. Expected thresholds are normal quantiles of
// the cumulative proportions (Python's statistics.NormalDist().inv_cdf).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "moments/frequencies.h"
#include "moments/thresholds.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::MomentWork;
using galvir::State;

// Builds small ordinal problems, runs the threshold step on them and checks the thresholds, means,
// standard deviations and report text it leaves behind. Problem sets up everything in its
// constructor: the margins go into the cell blocks, the group words into the work area, and a
// thresholds file, if given, is written and opened before thcmp can read it. A kind of -K marks an
// ordinal variable with K categories and 0 another one. A negative group word takes thresholds
// from the file, a positive one asks for equal thresholds, and 0 leaves the variable on its own
// margin. One test calls setvarm directly, without a Problem.
constexpr double kQ10 = -1.2815515655446008, kQ25 = -0.6744897501960817, kQ30 = -0.5244005127080407;
constexpr double kQ60 = 0.2533471031357998;
constexpr int kFileUnit = 40;

// A problem of ordinal (and other) variables with the given margins and group words; its report
// goes to a string and its thresholds file, when given, to unit 40.
struct Problem {
  State st;
  MomentWork mw;
  std::istringstream in;
  std::ostringstream out;
  galvir::testsupport::Folder folder_;
  // Initialised from folder_, so it must stay declared after it: members are built in declaration
  // order.
  fs::path dir = folder_.path();

  Problem(const std::vector<int>& kinds, const std::vector<std::vector<float>>& margins, const std::vector<int>& groups,
          const std::string& file = {}) {
    st.units.setConsole(&in, &out);
    st.units.open(st.lunits.report, "CONSOLE", engines::UnitTable::Form::Text);
    st.lunits.console = -1;
    mw.kind = kinds;
    // Each variable gets maxcat + 1 = 5 threshold places, so a margin in these tests can have at
    // most four categories.
    mw.maxcat = 4;
    // nvar is not set in this constructor but is used from here on to size the arrays, so this
    // call must follow kind and maxcat and come before the assignments below.
    galvir::layoutCells(mw);
    mw.group = groups;
    // Means fill the first nvar places and standard deviations the next nvar. The value 0.5 is
    // neither the default mean 0 nor the default deviation 1, so an untouched entry can be told
    // apart.
    mw.moments.assign(static_cast<size_t>(4 * mw.nvar), 0.5);
    mw.thresholds.assign(static_cast<size_t>(mw.nvar * (mw.maxcat + 1)), 0.0f);
    for (int v = 1; v <= mw.nvar; ++v) {
      // Six blanks, V and one digit make an 8-character label, the width in which the messages
      // print it.
      mw.names.push_back("      V" + std::to_string(v));
      const auto& m = margins[static_cast<size_t>(v - 1)];
      // Pairs are packed as a lower triangle, so variable v meets itself at v(v+1)/2: 1, 3, 6 for
      // v = 1, 2, 3. That diagonal block holds its margin; an empty margin copies nothing.
      std::copy(m.begin(), m.end(), galvir::pairBlock(mw, v * (v + 1) / 2).begin());
    }
    if (!file.empty()) {
      galvir::testsupport::writeText(dir / "th.txt", file);
      st.units.open(kFileUnit, (dir / "th.txt").string(), engines::UnitTable::Form::Text);
    }
  }
  // The units are closed before the folder goes, and while the streams they point to still exist.
  // The error_code form keeps a failed removal from throwing out of the destructor.
  ~Problem() {
    st.units.closeAll();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  int thcmp(int check = 0) {
    // Reset before the call, so that after a second call the value tells what that call did.
    changed = 0;
    return galvir::thcmp(st, mw, dir.empty() ? 0 : kFileUnit, check, changed);
  }
  // Variables count from 1. With maxcat = 4, the places of variable 3 start at offset 10.
  std::vector<float> tau(int v) {
    const auto first = mw.thresholds.begin() + (v - 1) * (mw.maxcat + 1);
    return std::vector<float>(first, first + mw.maxcat + 1);
  }
  // Gives the K - 1 thresholds between categories, without the end values at places 0 and K. For K
  // = 4 these are places 1 to 3. It needs an ordinal variable: a kind of 0 would give a reversed
  // range.
  std::vector<double> inner(int v) {
    const int k = -mw.kind[static_cast<size_t>(v - 1)];
    const auto t = tau(v);
    return std::vector<double>(t.begin() + 1, t.begin() + k);
  }
  double mean(int v) { return mw.moments[static_cast<size_t>(v - 1)]; }
  double sd(int v) { return mw.moments[static_cast<size_t>(mw.nvar + v - 1)]; }
  std::string text() {
    st.units.flush(st.lunits.report);
    return out.str();
  }
  int changed = 0;
};

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  // A fatal failure here leaves this helper but not the calling test. It keeps the loop from
  // reading past the end of a shorter vector.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t q = 0; q < want.size(); ++q) EXPECT_NEAR(got[q], want[q], tol) << what << " " << q;
}

TEST(Thresholds, FromTheMargins) {
  Problem p({-2, 0, -4}, {{30, 70}, {}, {10, 20, 30, 40}}, {0, 0, 0});
  ASSERT_EQ(p.thcmp(), 0);
  const auto t1 = p.tau(1);
  // The ends are -9 and 9 in place of infinity. The upper one stands at place K, so it is at 2 for
  // two categories and at 4 for four.
  EXPECT_EQ(t1[0], -9.0f);
  EXPECT_NEAR(t1[1], kQ30, 1e-6);
  EXPECT_EQ(t1[2], 9.0f);
  // Counts 10, 20, 30, 40 give cumulative proportions 0.1, 0.3 and 0.6, hence these three
  // quantiles.
  expectNear(p.inner(3), {kQ10, kQ30, kQ60}, 1e-6, "four categories");
  EXPECT_EQ(p.tau(3)[4], 9.0f);
  EXPECT_EQ(p.mean(1), 0.0);
  EXPECT_EQ(p.sd(3), 1.0);
  EXPECT_EQ(p.mean(2), 0.5);  // not ordinal: untouched
  EXPECT_EQ(p.changed, 0);
  EXPECT_EQ(p.text(), "");
}

TEST(Thresholds, SetvarmMapsOwnOntoTarget) {
  const std::vector<float> own{-1.0f, 0.0f, 2.0f}, target{-1.0f, 1.0f, 5.0f};  // target = 1 + 2 own
  double mean = 0.0, sd = 0.0;
  galvir::setvarm(target, own, 3, mean, sd);
  EXPECT_DOUBLE_EQ(mean, 1.0);
  EXPECT_DOUBLE_EQ(sd, 2.0);
  // Own thresholds without spread give no scale, so the deviation falls back to 1 and the mean is
  // the difference in averages: the first two targets average 0, the own ones 0.5, giving -0.5.
  const std::vector<float> flat{0.5f, 0.5f};
  galvir::setvarm(target, flat, 2, mean, sd);
  EXPECT_EQ(sd, 1.0);
  EXPECT_DOUBLE_EQ(mean, 0.0 - 0.5);
}

TEST(Thresholds, GroupsReadFromTheFileInTheOrderOfTheirFirstMembers) {
  // Line 1: the group of variables 1 and 3 (K = 4), 0.5 + 2 times their marginal thresholds;
  // line 2: the group of variable 2 (K = 3).
  const std::string file = std::to_string(0.5 + 2 * kQ10) + " " + std::to_string(0.5 + 2 * kQ30) + " " +
                           std::to_string(0.5 + 2 * kQ60) + "\n0.1, 0.9\n";
  Problem p({-4, -3, -4}, {{10, 20, 30, 40}, {25, 50, 25}, {10, 20, 30, 40}}, {-1, -2, -1}, file);
  for (int call = 1; call <= 2; ++call) {  // the file is rewound: a second call reads the same
    ASSERT_EQ(p.thcmp(), 0) << p.text();
    EXPECT_EQ(p.changed, 1);
    for (int v : {1, 3}) {
      expectNear(p.inner(v), {0.5 + 2 * kQ10, 0.5 + 2 * kQ30, 0.5 + 2 * kQ60}, 1e-5, "replaced");
      EXPECT_NEAR(p.mean(v), 0.5, 1e-5);
      EXPECT_NEAR(p.sd(v), 2.0, 1e-5);
    }
    expectNear(p.inner(2), {0.1, 0.9}, 1e-7, "second group");
    // Variable 2 has cumulative proportions 0.25 and 0.75, so its own thresholds lie 1.349 apart
    // around 0. The file's 0.1 and 0.9 lie 0.8 apart around 0.5: the deviation is 0.8 / 1.349 =
    // 0.593 and the mean 0.5.
    EXPECT_NEAR(p.sd(2), 0.8 / (2 * -kQ25), 1e-6);
    EXPECT_NEAR(p.mean(2), 0.5, 1e-6);
  }
}

TEST(Thresholds, WithoutReplacementOnlyTheMomentsChange) {
  const std::string file = std::to_string(0.5 + 2 * kQ10) + " " + std::to_string(0.5 + 2 * kQ30) + " " +
                           std::to_string(0.5 + 2 * kQ60) + "\n";
  Problem p({-4}, {{10, 20, 30, 40}}, {-1}, file);
  // With icp at 0 the thresholds of the file still set the mean and deviation, but the marginal
  // ones stay in place. The tests that leave icp alone see them replaced.
  p.st.cp.icp = 0;
  ASSERT_EQ(p.thcmp(), 0);
  expectNear(p.inner(1), {kQ10, kQ30, kQ60}, 1e-6, "kept");
  EXPECT_NEAR(p.sd(1), 2.0, 1e-5);
}

TEST(Thresholds, UnreadableFileStopsTheProblem) {
  struct Case {
    const char* file;
    const char* message;
  };
  // The variable needs three values. The first file ends after two; the second has a word where a
  // number is due.
  for (const Case c : {Case{"0.1 0.2\n", "END OF FILE ENCOUNTERED WHEN READING THRESHOLDS"},
                       Case{"0.1 x 0.3\n", "ERROR OCCURED WHEN READING THRESHOLDS"}}) {
    Problem p({-4}, {{10, 20, 30, 40}}, {-1}, c.file);
    EXPECT_EQ(p.thcmp(), 1);
    EXPECT_EQ(p.text(), std::string("\n\nF_A_T_A_L  E_R_R_O_R: ") + c.message + "\n");
  }
}

TEST(Thresholds, EqualThresholdGroupKeepsEachMembersOwnScale) {
  // The own thresholds are -0.674, 0.674 and -1.282, 0, with spreads 1.349 and 1.282. Equal common
  // spreads and variances averaging 1 give deviations of about 0.974 and 1.025; equal midpoints
  // and means averaging 0 give means of about -0.329 and 0.329.
  Problem p({-3, -3}, {{25, 50, 25}, {10, 40, 50}}, {1, 1});
  ASSERT_EQ(p.thcmp(), 0) << p.text();
  EXPECT_EQ(p.st.cp.groups, 1);
  EXPECT_EQ(p.changed, 1);
  // Tolerance 0: the members hold identical values, not merely close ones.
  expectNear(p.inner(2), p.inner(1), 0.0, "equal");
  // Each member's marginal thresholds are the common ones on its own scale.
  std::vector<double> back1, back2;
  for (double t : p.inner(1)) back1.push_back((t - p.mean(1)) / p.sd(1));
  for (double t : p.inner(2)) back2.push_back((t - p.mean(2)) / p.sd(2));
  expectNear(back1, {kQ25, -kQ25}, 1e-5, "variable 1");
  expectNear(back2, {kQ10, 0.0}, 1e-5, "variable 2");
  // The group's means average 0 and its variances 1.
  EXPECT_NEAR(p.mean(1) + p.mean(2), 0.0, 1e-6);
  EXPECT_NEAR(p.sd(1) * p.sd(1) + p.sd(2) * p.sd(2), 2.0, 1e-6);
}

TEST(Thresholds, EqualThresholdGroupOfTwoCategoriesKeepsUnitScale) {
  // Two categories leave one threshold each, which can fix a mean but not a scale, so both
  // deviations stay 1. The common threshold is -0.262, and the means are -0.262 + 0.524 = 0.262
  // and -0.262 - 0 = -0.262.
  Problem p({-2, -2}, {{30, 70}, {50, 50}}, {1, 1});
  ASSERT_EQ(p.thcmp(), 0);
  EXPECT_EQ(p.sd(1), 1.0);
  EXPECT_EQ(p.sd(2), 1.0);
  // own threshold = common - mean: the common one lies half-way between kQ30 and 0
  EXPECT_NEAR(p.inner(1)[0], kQ30 / 2, 1e-6);
  EXPECT_NEAR(p.mean(1), -kQ30 / 2, 1e-6);
  EXPECT_NEAR(p.mean(2), kQ30 / 2, 1e-6);
}

TEST(Thresholds, GroupFailures) {
  struct Case {
    std::vector<int> kinds;
    std::vector<std::vector<float>> margins;
    std::vector<int> groups;
    int tr, nfixed, result;
    std::string text;
  };
  // The first three cases stop the problem: tr = 0, a nonzero nfixed, and unequal numbers of
  // categories. The last only warns, once for each member of the group, and returns 0.
  const std::vector<Case> cases{
      {{-3, -3}, {{25, 50, 25}, {10, 40, 50}}, {1, 1}, 0, 0, 1,
       " F_A_T_A_L  E_R_R_O_R: Equal Thresholds not Available under Pairwise Deletion.\n"
       "                       ERROR CODE 310.\n"},
      {{-3, -3}, {{25, 50, 25}, {10, 40, 50}}, {1, 1}, 1, 1, 1,
       "\n F_A_T_A_L  E_R_R_O_R: Equal Thresholds cannot be used with Probit Regression\n\n"},
      {{-3, -2}, {{25, 50, 25}, {50, 50}}, {1, 1}, 1, 0, 1,
       " F_A_T_A_L  E_R_R_O_R: Equal Thresholds not Possible for       V1 and       V2\n"
       "                       Number of Categories are not Equal. ERROR CODE 311.\n"},
      {{0, -2}, {{}, {50, 50}}, {1, 1}, 1, 0, 0,
       " W_A_R_N_I_N_G: The ET Command Can Only be Applied to Ordinal Variables\n"
       "                       ERROR CODE 221.\n"
       " W_A_R_N_I_N_G: The ET Command Can Only be Applied to Ordinal Variables\n"
       "                       ERROR CODE 221.\n"},
  };
  for (const Case& c : cases) {
    Problem p(c.kinds, c.margins, c.groups);
    p.st.para.tr = c.tr;
    p.mw.nfixed = c.nfixed;
    EXPECT_EQ(p.thcmp(), c.result) << c.text;
    EXPECT_EQ(p.text(), c.text);
    // Picks the two cases whose members both have three categories, as the expected quantiles
    // belong to those margins.
    if (c.result == 1 && c.kinds[0] == c.kinds[1]) {
      // stopped before the group's thresholds were touched
      expectNear(p.inner(1), {kQ25, -kQ25}, 1e-6, c.text);
      expectNear(p.inner(2), {kQ10, 0.0}, 1e-6, c.text);
    }
  }
  Problem p({0, -2}, {{}, {50, 50}}, {1, 1});
  p.thcmp();
  EXPECT_EQ(p.mw.group, (std::vector<int>{0, 0}));  // the members leave the group
}

TEST(Thresholds, OrderCheck) {
  struct Case {
    const char* file;
    int check, result;
  };
  // The text is compared character by character, so it must match the report's own spelling.
  const std::string message = " F_A_T_A_L  E_R_R_O_R: THRESHOLDS FOR       V1 ARE NOT SRICTLY INCREASING.\n"
                              "                       ERROR CODE 312.\n";
  // A drop from 1.0 to 0.5 stops the problem, while two equal thresholds pass. With check = 1 the
  // same drop is let through.
  for (const Case c : {Case{"1.0 0.5 1.2\n", 0, 1}, Case{"0.5 0.5 1.2\n", 0, 0}, Case{"1.0 0.5 1.2\n", 1, 0}}) {
    Problem p({-4}, {{10, 20, 30, 40}}, {-1}, c.file);
    EXPECT_EQ(p.thcmp(c.check), c.result) << c.file;
    EXPECT_EQ(p.text(), c.result == 1 ? message : "") << c.file;
  }
}

}  // namespace
