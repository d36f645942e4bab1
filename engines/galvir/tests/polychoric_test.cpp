// Polychoric correlation by two-step maximum likelihood, its test of bivariate normality, the
// printed pair line, the influence weights and the empty-category handling. Reference values:
// testdata/m2_polychoric/reference.py and testdata/m2_influence/reference.py (mpmath).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "moments/polychoric.h"
#include "shared/acfile.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "report_state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

std::map<std::string, std::vector<double>> reference(const std::string& folder) {
  return engines::testsupport::namedVectors(kData / folder / "reference.txt");
}

using galvir::testsupport::Report;

// One pair: its table and the thresholds from the margins (standardized moments 0 and 1).
struct Pair {
  int nr, nc;
  std::vector<float> table;
  std::vector<float> t1, t2;
  std::vector<double> moments{0.0, 0.0, 1.0, 1.0};
  Pair(int r, int c, std::vector<float> cells) : nr(r), nc(c), table(std::move(cells)) {
    std::vector<float> rows(static_cast<size_t>(nr), 0.0f), cols(static_cast<size_t>(nc), 0.0f);
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        rows[static_cast<size_t>(i)] += table[static_cast<size_t>(i * nc + j)];
        cols[static_cast<size_t>(j)] += table[static_cast<size_t>(i * nc + j)];
      }
    t1.resize(static_cast<size_t>(nr + 1));
    t2.resize(static_cast<size_t>(nc + 1));
    galvir::prep(nr, rows, t1);
    galvir::prep(nc, cols, t2);
  }
  struct Result {
    double rho = 0.0, info = 0.0, pclose = 0.0, n = 0.0;
    int status = -1;
  };
  Result run(State& st, int ma, int listwise = 1, int group1 = 0, int group2 = 0) {
    Result r;
    r.rho = galvir::pchor(st, nr, nc, table, r.status, "      V1", "      V2", r.info, ma, t1, t2, listwise, group1,
                          group2, 1, 2, moments, 2, r.pclose, &r.n);
    return r;
  }
};

const std::vector<float> kTwoStepTable{58, 52, 1, 26, 58, 3, 8, 12, 9};

std::string fixed(const char* format, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, x);
  return buf;
}

TEST(Polychoric, TwoStepTableMatchesItsReference) {
  auto ref = reference("m2_polychoric");
  Report r;
  Pair pair(3, 3, kTwoStepTable);
  const auto res = pair.run(r.st, 5);
  EXPECT_EQ(res.status, 0);
  EXPECT_DOUBLE_EQ(res.n, ref["N"][0]);
  EXPECT_NEAR(res.rho, ref["RHO"][0], 5e-5);
  EXPECT_NEAR(res.pclose, ref["PCLOSE"][0], 5e-5);
  // The pair line agrees with the reference to the printed decimals.
  const std::string line = " " + std::string("      V1") + " vs. " + "      V2" + fixed("%7.3f", ref["RHO"][0]) +
                           " (PC)" + fixed("%8.3f", ref["CHI2"][0]) + fixed("%6.0f", ref["DF"][0]) +
                           fixed("%9.3f", ref["P"][0]) + fixed("%13.3f", ref["RMSEA"][0]) +
                           fixed("%8.3f", ref["PCLOSE"][0]) + "\n";
  EXPECT_EQ(r.text(), line);
  // One pair tested; its close-fit p-value is above every bound.
  EXPECT_EQ(r.st.pvtab.count, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f}));
}

// The estimate is the maximum of the two-step likelihood to every printed digit (NP=6 prints six
// decimals), and its test is the maximum's: tables with empty cells, sparse, with seven categories,
// near +1 and -1 and negative (testdata/m2_maximum/reference.py, mpmath).
TEST(Polychoric, EstimateIsTheMaximum) {
  const auto ref = reference("m2_maximum");
  for (const char* name : {"EMPTY", "SPARSE", "SEVEN", "PLUS", "MINUS", "NEGATIVE"}) {
    SCOPED_TRACE(name);
    const std::string key(name);
    const auto& size = ref.at(key + "_SIZE");
    std::vector<float> cells;
    for (double f : ref.at(key + "_TABLE")) cells.push_back(static_cast<float>(f));
    Report r;
    Pair pair(static_cast<int>(size[0]), static_cast<int>(size[1]), cells);
    const auto res = pair.run(r.st, 5, 0);
    EXPECT_EQ(res.status, 0);
    EXPECT_NEAR(res.rho, ref.at(key + "_RHO")[0], 2e-8);
    const std::string line = r.text();
    ASSERT_GE(line.size(), 44U) << line;
    EXPECT_EQ(line.substr(34, 8), fixed("%8.3f", ref.at(key + "_CHI2")[0])) << line;
  }
}

TEST(Polychoric, OtherMatrixTypesReturnTheExpectedInformation) {
  auto ref = reference("m2_polychoric");
  Report r;
  Pair pair(3, 3, kTwoStepTable);
  const auto res = pair.run(r.st, 3);
  EXPECT_NEAR(res.rho, ref["RHO"][0], 5e-5);
  EXPECT_NEAR(res.info, ref["INFO"][0], 2e-3 * ref["INFO"][0]);
  EXPECT_EQ(r.text(), "");                           // no line outside PM
  EXPECT_EQ(pair.table, kTwoStepTable);                  // and the frequencies stay
  EXPECT_EQ(r.st.pvtab.count[0], 0.0f);
}

TEST(Polychoric, ThresholdsFromTheCallerOrFromTheTable) {
  auto ref = reference("m2_polychoric");
  struct Case {
    int listwise, cp;
    bool callerUsed;
  };
  for (const Case c : {Case{1, 1, true}, Case{0, 1, false}, Case{1, 0, false}}) {
    Report r;
    r.st.cp.icp = c.cp;
    Pair pair(3, 3, kTwoStepTable);
    // The caller's thresholds on the scale mean 2, standard deviation 3, which the moments undo.
    for (float* t : {&pair.t1[1], &pair.t1[2], &pair.t2[1], &pair.t2[2]}) *t = 2.0f + 3.0f * *t;
    pair.moments = {2.0, 2.0, 3.0, 3.0};
    const auto good = pair.run(r.st, 3, c.listwise);
    EXPECT_NEAR(good.rho, ref["RHO"][0], 5e-5) << c.listwise << c.cp;
    // Thresholds the moments do not undo change the estimate only where the caller's are used.
    Pair off(3, 3, kTwoStepTable);
    off.t1[1] -= 0.3f;
    const auto moved = off.run(r.st, 3, c.listwise);
    EXPECT_EQ(std::fabs(moved.rho - ref["RHO"][0]) > 1e-3, c.callerUsed) << c.listwise << c.cp;
  }
}

TEST(Polychoric, TwoByTwoTableHasNoDegreesOfFreedom) {
  Report r;
  Pair pair(2, 2, {30, 10, 10, 30});
  const auto res = pair.run(r.st, 5);
  // Thresholds 0: Phi2(0, 0; rho) = 1/4 + asin(rho)/(2 pi) = 30/80.
  EXPECT_NEAR(res.rho, std::sin(std::numbers::pi / 4.0), 5e-5);
  EXPECT_EQ(res.pclose, 1.0);
  const std::string text = r.text();
  EXPECT_NE(text.find(" (PC)"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 37), "     0    1.000         n.a.   1.000\n") << text;
}

TEST(Polychoric, EmptyRowIsDroppedWithWarning202) {
  Report r;
  std::vector<float> cells{0, 0, 0};
  cells.insert(cells.end(), kTwoStepTable.begin(), kTwoStepTable.end());
  Pair pair(4, 3, cells);
  const auto res = pair.run(r.st, 5);
  Report plain;
  Pair reduced(3, 3, kTwoStepTable);
  const auto want = reduced.run(plain.st, 5);
  EXPECT_NEAR(res.rho, want.rho, 1e-6);
  EXPECT_NE(r.text().find("\n\nW_A_R_N_I_N_G: Variable       V1 has no cases in category  1 in the\n"
                          "                contingency table with variable      V2\n"
                          " The column will be deleted in the computation of the polychoric correlation.\n"
                          " ERROR CODE 202.\n"),
            std::string::npos)
      << r.text();
  // Influence weights in the layout as passed: the removed row holds zeros.
  for (int j = 0; j < 3; ++j) EXPECT_EQ(pair.table[static_cast<size_t>(j)], 0.0f);
  for (size_t q = 0; q < 9; ++q) EXPECT_NEAR(pair.table[q + 3], reduced.table[q], 1e-9) << q;
}

TEST(Polychoric, EmptyColumnIsDroppedWithWarning203) {
  Report r;
  r.st.tech.xt = 0;
  // The two-step table with an empty second column, thresholds of the caller from its margins
  // (the empty category makes two thresholds equal).
  std::vector<float> cells;
  for (int i = 0; i < 3; ++i) {
    cells.push_back(kTwoStepTable[static_cast<size_t>(3 * i)]);
    cells.push_back(0.0f);
    cells.push_back(kTwoStepTable[static_cast<size_t>(3 * i + 1)]);
    cells.push_back(kTwoStepTable[static_cast<size_t>(3 * i + 2)]);
  }
  Pair pair(3, 4, cells);
  const auto res = pair.run(r.st, 5);
  auto ref = reference("m2_polychoric");
  EXPECT_NEAR(res.rho, ref["RHO"][0], 5e-5);
  EXPECT_NE(r.text().find("W_A_R_N_I_N_G: Variable       V2 has no cases in category  2 in the\n"
                          "                contingency table with variable      V1\n"
                          " The row will be deleted in the computation of the polychoric correlation.\n"
                          " ERROR CODE 203.\n"),
            std::string::npos)
      << r.text();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pair.table[static_cast<size_t>(4 * i + 1)], 0.0f);
}

TEST(Polychoric, LastCategoryEmptyUsesTheCallersThresholdsAligned) {
  // Four row categories, the last empty: the caller's thresholds come from margins that give
  // the empty category a share (as the margins of all cases would); dropping it must leave the
  // thresholds of the three categories that remain.
  auto ref = reference("m2_polychoric");
  Report r;
  std::vector<float> cells(kTwoStepTable);
  cells.insert(cells.end(), {0, 0, 0});
  Pair pair(4, 3, cells);
  Pair three(3, 3, kTwoStepTable);
  pair.t1 = {-9.0f, three.t1[1], three.t1[2], 2.5f, 9.0f};
  r.st.tech.xt = 1;
  const auto res = pair.run(r.st, 3);
  EXPECT_NEAR(res.rho, ref["RHO"][0], 5e-5);
}

TEST(Polychoric, PerfectAssociationRunsToOne) {
  Report r;
  Pair pair(2, 2, {20, 0, 0, 20});
  const auto res = pair.run(r.st, 5);
  EXPECT_EQ(res.status, galvir::kPairPlusOne);
  EXPECT_EQ(res.rho, 1.0);
  EXPECT_EQ(r.text(), "       V1 vs.       V2  1.000 (PC)\n"
                      " W_A_R_N_I_N_G: The polychoric correlation of V1 and V2 is at its bound +1: the likelihood "
                      "rises to it, and it has no asymptotic variance.\n");
  EXPECT_EQ(r.st.pvtab.atBound, 1);
  EXPECT_EQ(r.st.pvtab.count[0], 0.0f);
  // No sampling spread at +1: the pair's influence weights are 0.
  for (float z : pair.table) EXPECT_EQ(z, 0.0f);
}

TEST(Polychoric, PerfectNegativeAssociationRunsToMinusOne) {
  Report r;
  r.st.tech.xt = 1;
  Pair pair(2, 2, {0, 25, 25, 0});
  const auto res = pair.run(r.st, 5);
  EXPECT_EQ(res.status, galvir::kPairMinusOne);
  EXPECT_EQ(res.rho, -1.0);
  EXPECT_EQ(r.text(), " W_A_R_N_I_N_G: The polychoric correlation of V1 and V2 is at its bound -1: the likelihood "
                      "rises to it, and it has no asymptotic variance.\n");
  for (float z : pair.table) EXPECT_EQ(z, 0.0f);
}

// The table 0/17/5/128: with the thresholds held, the likelihood rises all the way to -1
// (testdata/m2_polychoric/boundary_reference.R), flat near it: the estimate is the bound, named, and
// it has no asymptotic variance (weights 0, counted as at the bound). In a run, an asymptotic file
// asked for is not written (status 1, the earlier file kept); without one the matrix is written.
TEST(Polychoric, EmptyCellRunsToTheBound) {
  Report r;
  Pair pair(2, 2, {0, 17, 5, 128});
  const auto res = pair.run(r.st, 5);
  EXPECT_EQ(res.status, galvir::kPairMinusOne);
  EXPECT_EQ(res.rho, -1.0);
  EXPECT_NE(r.text().find(" W_A_R_N_I_N_G: The polychoric correlation of V1 and V2 is at its bound -1"), std::string::npos)
      << r.text();
  EXPECT_EQ(r.st.pvtab.atBound, 1);
  for (float z : pair.table) EXPECT_EQ(z, 0.0f);

  namespace ts = galvir::testsupport;
  const ts::Folder dir;
  std::string data;
  const int counts[2][2] = {{0, 17}, {5, 128}};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < counts[a][b]; ++c) data += std::to_string(a + 1) + " " + std::to_string(b + 1) + "\n";
  ts::writeText(dir.path() / "t.raw", data);
  ts::expectNoAsymptoticFileAtBound(dir.path(), "Tetrachoric\nDA NI=2\nLA\nA B\nRA FI=t.raw\nOR A B\n", "t.pm", "t.acm",
                                    "        B vs.        A -1.000 (PC)\n W_A_R_N_I_N_G: The polychoric correlation of B "
                                    "and A is at its bound -1: the likelihood rises to it, and it has no asymptotic "
                                    "variance.\n");
}

TEST(Polychoric, InfluenceWeightsAreTheDerivativesOfTheEstimate) {
  auto ref = reference("m2_influence");
  Report r;
  r.st.tech.xt = 1;
  std::vector<float> cells;
  for (double f : ref["TABLE"]) cells.push_back(static_cast<float>(f));
  Pair pair(3, 3, cells);
  const auto res = pair.run(r.st, 5, 0);
  EXPECT_NEAR(res.rho, ref["RHO"][0], 2e-5);
  double largest = 0.0;
  for (double w : ref["WEIGHTS"]) largest = std::max(largest, std::fabs(w));
  for (size_t q = 0; q < 9; ++q) EXPECT_NEAR(pair.table[q], ref["WEIGHTS"][q], 2e-3 * largest) << "cell " << q;
  // The information argument holds sum z pi, which is 0 for influence weights.
  EXPECT_NEAR(res.info, 0.0, 1e-3 * largest);
}

TEST(Polychoric, TooFewCategoriesGiveError306) {
  Report r;
  Pair pair(2, 3, {0, 0, 0, 5, 6, 7});
  const auto res = pair.run(r.st, 5);
  EXPECT_EQ(res.rho, 0.0);
  EXPECT_EQ(res.status, galvir::kPairNotComputed);  // the problem stops: no matrix, exit status 1
  EXPECT_EQ(r.st.fatalStop, 1);
  const std::string text = r.text();
  EXPECT_NE(text.find("\n\n F_A_T_A_L  E_R_R_O_R: VARIABLE       V1 HAS LESS THAN TWO CATEGORIES\n"
                      "                       FOR VARIABLE       V2\n"
                      "                       POLYCHORIC CORRELATION CAN NOT BE COMPUTED.\n"
                      "                        PROBLEM NOT COMPLETED. ERROR CODE 306.\n"),
            std::string::npos)
      << text;
  for (float z : pair.table) EXPECT_EQ(z, 0.0f);
}

TEST(Polychoric, DegreesOfFreedomFollowTheThresholdGroups) {
  struct Case {
    int g1, g2, df;
  };
  // 3 x 3: 9 - 3 - 3 = 3; thresholds read from the file add K - 1 per variable; one
  // equal-threshold group adds NR - 3.
  for (const Case c : {Case{0, 0, 3}, Case{-1, 0, 5}, Case{0, -2, 5}, Case{-1, -2, 7}, Case{1, 1, 3}, Case{1, 2, 3}}) {
    Report r;
    Pair pair(3, 3, kTwoStepTable);
    pair.run(r.st, 5, 1, c.g1, c.g2);
    const std::string text = r.text();
    EXPECT_EQ(text.substr(42, 6), fixed("%6.0f", c.df)) << c.g1 << " " << c.g2 << text;
  }
  Report r;
  Pair four(4, 4, {20, 5, 2, 1, 6, 18, 6, 2, 2, 7, 19, 5, 1, 2, 6, 22});
  four.run(r.st, 5, 1, 3, 3);
  EXPECT_EQ(r.text().substr(42, 6), "     9");  // 16 - 4 - 4 + (4 - 3)
}

TEST(Polychoric, CloseFitCountsUseStrictBounds) {
  Report r;
  galvir::countTest(r.st, 0.05f, false);
  galvir::countTest(r.st, 0.004, false);
  EXPECT_EQ(r.st.pvtab.count, (std::array<float, 4>{2.0f, 1.0f, 1.0f, 1.0f}));
  galvir::countTest(r.st, 0.05f, true);  // the polyserial count includes the bound
  EXPECT_EQ(r.st.pvtab.count, (std::array<float, 4>{3.0f, 1.0f, 1.0f, 2.0f}));
}

TEST(Polychoric, UnitCorrelationWarning206) {
  struct Case {
    double element;
    int ma;
    bool warned;
  };
  for (const Case c : {Case{0.9995, 5, true}, Case{-1.0, 5, true}, Case{0.9994, 5, false}, Case{0.9995, 3, false}}) {
    Report r;
    galvir::unityWarning(r.st, c.element, c.ma);
    EXPECT_EQ(r.text() == " W_A_R_N_I_N_G: The correlation is unity. Check your data. ERROR CODE 206.\n", c.warned)
        << c.element << " " << c.ma;
  }
}

// The asymptotic covariance matrix of three polychoric correlations whose model does not fit every
// table (psychTools::tai, 3008 cases; testdata/m2_acm/reference.R): the delta method on the cell
// proportions of the two-step estimator, and a bootstrap of it (4000 resamples) within four of its
// standard errors. (The expected information in place of the observed derivatives gave the
// variance of happy and content 26 % too large.)
TEST(PolychoricAcm, DeltaMethodAndBootstrap) {
  namespace ts = galvir::testsupport;
  const auto ref = reference("m2_acm");
  const ts::Folder dir;
  fs::copy_file(kData / "m2_acm" / "data.txt", dir.path() / "data.txt");
  const ts::JobRun r = ts::runJob(dir.path(), "Three items\nDA NI=3\nLA\nhappy content nervous\nRA FI=data.txt\nOR ALL\n"
                                              "OU MA=PM AC=t.acm XT\n");
  ASSERT_EQ(r.status, 0) << r.report;
  std::ifstream in(dir.path() / "t.acm", std::ios::binary);
  engines::AcFile f;
  ASSERT_EQ(engines::readAcFile(in, f), engines::AcReadStatus::Ok);
  const auto& delta = ref.at("DELTA");
  const auto& boot = ref.at("BOOT");
  const double samples = ref.at("SAMPLES")[0];
  ASSERT_EQ(f.values.size(), 6U);
  auto at = [](const std::vector<double>& v, int a, int b) { return v[static_cast<size_t>(std::max(a, b) * (std::max(a, b) + 1) / 2 + std::min(a, b))]; };
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) {
      const double ours = at(f.values, a, b);
      EXPECT_NEAR(ours, at(delta, a, b), 1e-6 * at(delta, a, a)) << a << " " << b;
      const double se = std::sqrt((at(delta, a, a) * at(delta, b, b) + at(delta, a, b) * at(delta, a, b)) / samples);
      EXPECT_NEAR(ours, at(boot, a, b), 4.0 * se) << a << " " << b;
    }
}

// The whole program on the cases of the two-step table.
class PolychoricRun : public ::testing::Test {
protected:
  void SetUp() override {
    fs::copy_file(kData / "m2_polychoric" / "data.txt", dir_ / "data.txt");
  }
  int run(const std::string& commands) {
    galvir::testsupport::writeText(dir_ / "job.gv2", commands);
    State st;
    const int status = galvir::galvirMain(st, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string()});
    std::ifstream in(dir_ / "job.out");
    std::stringstream s;
    s << in.rdbuf();
    report_ = s.str();
    return status;
  }
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  std::string report_;
};

TEST_F(PolychoricRun, ReportShowsTheReferenceCorrelationAndTest) {
  auto ref = reference("m2_polychoric");
  ASSERT_EQ(run("Polychoric correlation of a 3 x 3 table\nDA NI=2 NO=227\nLA\nA B\nRA FI=data.txt\nOR ALL\n"
                "OU MA=PM\n"),
            0)
      << report_;
  // The pair (2, 1): the second variable's categories are the rows.
  const std::string line = "        B vs.        A" + fixed("%7.3f", ref["RHO"][0]) + " (PC)" +
                           fixed("%8.3f", ref["CHI2"][0]) + fixed("%6.0f", ref["DF"][0]) + fixed("%9.3f", ref["P"][0]) +
                           fixed("%13.3f", ref["RMSEA"][0]) + fixed("%8.3f", ref["PCLOSE"][0]) + "\n";
  EXPECT_NE(report_.find(line), std::string::npos) << line << report_;
}

TEST_F(PolychoricRun, UnitCorrelationWarnsWithCode206) {
  // Two copies of one ordinal variable: their polychoric correlation runs to 1.
  std::ifstream in(dir_ / "data.txt");
  std::ofstream out(dir_ / "twice.txt");
  int a = 0, b = 0;
  while (in >> a >> b) out << a << ' ' << a << '\n';
  out.close();
  run("Unit correlation\nDA NI=2 NO=227\nLA\nA B\nRA FI=twice.txt\nOR ALL\nOU MA=PM\n");
  EXPECT_NE(report_.find("\n W_A_R_N_I_N_G: The correlation is unity. Check your data. ERROR CODE 206.\n"),
            std::string::npos)
      << report_;
}

}  // namespace
