// Polyserial correlation by two-step maximum likelihood with its test, the closed-form estimate,
// dropped categories, and the product-moment correlation. Reference values:
// testdata/m2_polyserial/reference.py (mpmath), from the data files written there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "moments/frequencies.h"
#include "moments/polychoric.h"
#include "moments/polyserial.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "report_state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "m2_polyserial";

std::map<std::string, std::vector<double>> reference() {
  return engines::testsupport::namedVectors(kData / "reference.txt");
}

using galvir::testsupport::Report;

std::string fixed(const char* format, double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, x);
  return buf;
}

// The category table of a data file (category, value per line), accumulated by `tab` from the
// deviations of the values from their mean; the mean in `mean`.
std::vector<float> categoryTable(const std::string& file, int k, double& mean) {
  std::ifstream in(kData / file);
  std::vector<std::pair<int, double>> cases;
  int c = 0;
  double x = 0.0, sum = 0.0;
  while (in >> c >> x) {
    cases.emplace_back(c, x);
    sum += x;
  }
  mean = sum / static_cast<double>(cases.size());
  std::vector<float> table(static_cast<size_t>(3 * k), 0.0f);
  double cross = 0.0;
  for (const auto& [cat, value] : cases) galvir::tab(table, cat, value - mean, -k, 0, cross, 1.0, 1);
  return table;
}

struct Result {
  double rho = 0.0, info = 0.0, n = 0.0;
  int status = -1;
};

Result run(State& st, std::vector<float>& table, int k, int ma, double mean, int resampling = 0) {
  Result r;
  r.rho = galvir::pser(st, k, table, r.status, "     ORD", "    CONT", r.info, ma, resampling, mean, 0, &r.n);
  return r;
}

std::string pairLine(std::map<std::string, std::vector<double>>& ref, const std::string& set) {
  return "      ORD vs.     CONT" + fixed("%7.3f", ref[set + "_RHO"][0]) + " (PS)" + fixed("%8.3f", ref[set + "_CHI2"][0]) +
         fixed("%6.0f", ref[set + "_DF"][0]) + fixed("%9.3f", ref[set + "_P"][0]) +
         fixed("%13.3f", ref[set + "_RMSEA"][0]) + fixed("%8.3f", ref[set + "_PCLOSE"][0]) + "\n";
}

TEST(Polyserial, EstimatesAndTestsMatchTheReference) {
  auto ref = reference();
  struct Case {
    const char* file;
    const char* set;
    int k;
  };
  // All four categories; a middle category of one case (dropped: d = 2(K-1) - 3); two categories.
  for (const Case c : {Case{"a.txt", "A", 4}, Case{"b.txt", "B", 4}, Case{"c.txt", "C", 2}}) {
    Report r;
    double mean = 0.0;
    auto table = categoryTable(c.file, c.k, mean);
    const Result res = run(r.st, table, c.k, 5, mean);
    EXPECT_EQ(res.status, 0) << c.set;
    EXPECT_EQ(res.n, ref[std::string(c.set) + "_N"][0]) << c.set;
    EXPECT_NEAR(res.rho, ref[std::string(c.set) + "_RHO"][0], 5e-5) << c.set;
    EXPECT_EQ(r.text(), pairLine(ref, c.set)) << c.set;
    EXPECT_EQ(r.st.pvtab.count[0], 1.0f);
  }
}

// The asymptotic variance of the two-step estimate is its own (the delta method over the averages
// of 1{k}, z 1{k} and z^2 1{k}): a.txt's 0.3985 has the variance 0.002492, and a bootstrap of the
// same estimator 0.002606 (testdata/m2_polyserial/asymptotic_reference.py); the variance file
// holds N times it.
TEST(Polyserial, AsymptoticVarianceOfTheTwoStepEstimate) {
  namespace ts = galvir::testsupport;
  const ts::Folder dir;
  fs::copy_file(kData / "a.txt", dir.path() / "a.txt");
  const ts::JobRun r = ts::runJob(dir.path(), "Polyserial\nDA NI=2\nLA\nK X\nRA FI=a.txt\nOR K\nOU MA=PM AV=a.av PV\n");
  ASSERT_EQ(r.status, 0) << r.report;
  const size_t at = r.report.find(" Asymptotic Variances of Correlations");
  ASSERT_NE(at, std::string::npos) << r.report;
  std::istringstream in(r.report.substr(r.report.find("--------\n", at) + 9));
  double variance = 0.0;
  ASSERT_TRUE(in >> variance) << r.report;
  EXPECT_NEAR(variance, 0.002492, 0.00002);
  EXPECT_NEAR(variance / 0.002606, 1.0, 0.1);  // the bootstrap's, within its own spread
}

// A continuous variable that the two categories separate completely (category 1 from -0.8 to -1.29,
// category 2 from 0.8 to 1.29): the fit function falls all the way to +1 (-85.82 at 0.9999, -85.86
// at 1 by the formulas of testdata/m2_polyserial/reference.py), where the estimate is; it is named,
// and no asymptotic matrix is written from it (status 1 when one is asked for).
TEST(Polyserial, AtItsBoundHasNoAsymptoticVariance) {
  namespace ts = galvir::testsupport;
  const ts::Folder dir;
  std::string data;
  for (int i = 0; i < 100; ++i) {
    const int k = i < 50 ? 1 : 2;
    char line[64];
    std::snprintf(line, sizeof line, "%d %.5f\n", k, (k == 1 ? -1.0 : 1.0) * (0.8 + 0.01 * (i % 50)));
    data += line;
  }
  ts::writeText(dir.path() / "d.raw", data);
  ts::expectNoAsymptoticFileAtBound(dir.path(), "PS\nDA NI=2\nLA\nK X\nRA FI=d.raw\nOR K\n", "d.pm", "d.acm",
                                    "        K vs.        X  1.000 (PS)\n W_A_R_N_I_N_G: The polyserial correlation of K "
                                    "and X is at its bound +1: it has no asymptotic variance.\n");
}

TEST(Polyserial, TableHoldsTheWeightsOfTheCategoriesAsPassed) {
  Report r;
  r.st.tech.xt = 1;
  double mean = 0.0;
  auto table = categoryTable("b.txt", 4, mean);
  const std::vector<float> counts{table[2], table[5], table[8], table[11]};
  const Result res = run(r.st, table, 4, 5, mean);
  EXPECT_EQ(r.text(), "");
  // The third value of each kept category is N/n_k; the dropped category holds zeros.
  for (int k : {0, 1, 3}) EXPECT_NEAR(table[static_cast<size_t>(3 * k + 2)], res.n / counts[static_cast<size_t>(k)], 1e-4);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(table[static_cast<size_t>(6 + s)], 0.0f);
}

TEST(Polyserial, ResamplingSumsGiveTheSameEstimate) {
  auto ref = reference();
  Report r;
  r.st.tech.xt = 1;
  double mean = 0.0;
  auto table = categoryTable("a.txt", 4, mean);
  const Result res = run(r.st, table, 4, 5, mean, 50);
  EXPECT_NEAR(res.rho, ref["A_RHO"][0], 1e-4);
}

TEST(Polyserial, ClosedFormUnderOptimalScores) {
  auto ref = reference();
  Report r;
  double mean = 0.0;
  auto table = categoryTable("a.txt", 4, mean);
  const Result res = run(r.st, table, 4, 6, mean);
  EXPECT_NEAR(res.rho, ref["A_OM"][0], 5e-5);
  EXPECT_NEAR(res.info, (1 - res.rho * res.rho) * (1 - res.rho * res.rho), 1e-12);
  EXPECT_EQ(r.text(), "");
}

TEST(Polyserial, ClosedFormIsBoundedBelowOne) {
  Report r;
  // The continuous value determines the category: the closed form runs beyond 1.
  std::vector<float> table;
  double cross = 0.0;
  table.assign(6, 0.0f);
  for (int q = 0; q < 50; ++q) galvir::tab(table, 1, -1.0, -2, 0, cross, 1.0, 1);
  for (int q = 0; q < 50; ++q) galvir::tab(table, 2, 1.0, -2, 0, cross, 1.0, 1);
  const Result res = run(r.st, table, 2, 6, 0.0);
  EXPECT_EQ(res.rho, 0.9995);
}

TEST(Polyserial, FewerThanTwoCategoriesGiveError307) {
  Report r;
  std::vector<float> table{5.0f, 9.0f, 10.0f, 1.0f, 1.0f, 1.0f};
  const Result res = run(r.st, table, 2, 5, 0.0);
  EXPECT_EQ(res.status, galvir::kPairNotComputed);
  EXPECT_EQ(res.rho, 0.0);
  EXPECT_EQ(r.text(),
            "\n\n F_A_T_A_L  E_R_R_O_R: ORDINAL VARIABLE      ORD HAS LESS THAN TWO CATEGORIES\n"
            "                        FOR VARIABLE     CONT.\n"
            "                       POLYSERIAL CORRELATION CAN NOT BE COMPUTED.\n"
            "                       PROBLEM NOT COMPLETED. ERROR CODE 307.\n");
}

// A conditional variance that is not positive stops the function with message 309: the run
// that printed "PROBLEM NOT COMPLETED" ends with status 1.
TEST(Polyserial, ImpossibleVarianceGivesError309AndAFailedRun) {
  Report r;
  const std::vector<float> table{0.5f, 1.0f, 10.0f, -0.5f, 1.0f, 10.0f};  // (d_k, v_k, n_k)
  const std::vector<double> a{0.8, -0.8}, b{-2.0, -2.0};  // 1 + rho^2 B_k < 0 at rho = 0.9
  double f = 0.0, g = 0.0, h = 0.0;
  EXPECT_EQ(r.st.fatalStop, 0);
  galvir::polyserf(r.st, 2, table, a, b, 0.9, f, g, h, "ORD", "CONT");
  EXPECT_NE(r.text().find("IMPOSSIBLE TO COMPUTE POLYSERIAL CORRELATION"), std::string::npos);
  EXPECT_EQ(r.st.fatalStop, 1);
}

TEST(Polyserial, SkipCodeReturnsAtOnce) {
  Report r;
  std::vector<float> table{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  const auto before = table;
  int status = -1;
  double info = 7.0;
  const double rho = galvir::pser(r.st, 2, table, status, "A", "B", info, 5, 0, 0.0, 1);
  EXPECT_EQ(rho, 0.0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(table, before);
  EXPECT_EQ(r.text(), "");
}

TEST(ProductMoment, CorrelationAndInformation) {
  struct Case {
    int ma;
    double cov, sd1, sd2, r;
    bool line;
  };
  for (const Case c : {Case{5, 1.2, 2.0, 1.5, 0.4, true}, Case{3, 1.2, 2.0, 1.5, 0.4, false},
                       Case{2, 1.2, 2.0, 1.5, 1.2, false}, Case{1, 0.3, 2.0, 1.5, 0.3, false}}) {
    Report r;
    int status = -1;
    double info = -1.0;
    const double got = galvir::corr(r.st, 50.0f, "       X", "       Y", status, c.ma, c.cov, c.sd1, c.sd2, info, 1);
    EXPECT_NEAR(got, c.r, 1e-15) << c.ma;
    EXPECT_EQ(status, 0);
    if (std::fabs(c.r) < 1.0) { EXPECT_NEAR(info, 50.0 / ((1 - c.r * c.r) * (1 - c.r * c.r)), 1e-12) << c.ma; }
    else EXPECT_EQ(info, -1.0) << c.ma;  // |r| >= 1 leaves the information as it was
    EXPECT_EQ(r.text(), c.line ? "        X vs.        Y  0.400 (PE)\n" : "") << c.ma;
  }
}

TEST(ProductMoment, ZeroVarianceIsReported) {
  Report r;
  int status = -1;
  double info = 3.0;
  const double got = galvir::corr(r.st, 20.0f, "       X", "       Y", status, 5, 0.25, 1.0e-7, 2.0, info, 1);
  EXPECT_EQ(status, galvir::kPairNotComputed);
  EXPECT_EQ(got, 0.25);
  EXPECT_EQ(r.text(), "\n\n F_A_T_A_L  E_R_R_O_R: VARIANCE FOR VARIABLE        X IS ZERO\n"
                      " PRODUCT MOMENT CORRELATION WITH VARIABLE        Y CAN NOT BE COMPUTED\n");
}

TEST(ProductMoment, UnitCorrelationKeepsTheInformation) {
  Report r;
  int status = -1;
  double info = 3.0;
  galvir::corr(r.st, 20.0f, "X", "Y", status, 3, 2.0, 1.0, 2.0, info, 0);
  EXPECT_EQ(info, 3.0);
}

}  // namespace
