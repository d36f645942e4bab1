// Fit lines checked against lavaan through the whole program: each group's share of the
// chi-square in a four-group model (testdata/groups4), the independence model of the bundled
// example (testdata/hs1939/baseline.R), and matrix files refused for their number of values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::numberAfter;
using drivertest::TempDir;

std::string fixture(const std::string& name) {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/" + name;
}

// The numbers that follow each occurrence of text in the report.
std::vector<double> numbersAfter(const std::string& report, const std::string& text) {
  std::vector<double> v;
  for (size_t p = report.find(text); p != std::string::npos; p = report.find(text, p + 1))
    v.push_back(numberAfter(report.substr(p), text));
  return v;
}

TEST(GroupFitCli, EachGroupsContributionIsItsShareOfTheChiSquare) {
  const auto ref = drivertest::namedVectors(fixture("groups4/expected.txt"));
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "groups4");
  ASSERT_EQ(drivertest::runKorvel(dir, {"groups.ks8", "groups.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("groups.out"));
  const std::vector<double> shares = numbersAfter(report, "  Contribution to Chi-Square =");
  const std::vector<double>& expected = ref.at("group_chisq");
  ASSERT_EQ(shares.size(), expected.size());
  double sum = 0.0;
  for (size_t g = 0; g < shares.size(); ++g) {
    EXPECT_NEAR(shares[g], expected[g], 5e-6) << "group " << g + 1;
    sum += shares[g];
  }
  const double total = numberAfter(report, "Minimum Fit Function Chi-Square =");
  EXPECT_NEAR(total, ref.at("chisq")[0], 5e-6);
  EXPECT_NEAR(sum, total, 4e-6);
  const std::vector<double> percent = numbersAfter(report, "Percentage Contribution to Chi-Square =");
  ASSERT_EQ(percent.size(), shares.size());
  for (size_t g = 0; g < shares.size(); ++g) EXPECT_NEAR(percent[g], 100.0 * shares[g] / total, 2e-6);
}

// Under ML the independence chi-square is the likelihood ratio of the diagonal model,
// (N - 1)(sum ln s_ii - ln|S|), and the incremental indices rest on it.
TEST(GroupFitCli, ExampleIndependenceModelAndIndicesAgreeWithTheBaseline) {
  const auto ref = drivertest::namedValues(fixture("hs1939/baseline.txt"));
  TempDir dir;
  for (const char* f : {"hs1939.ks8", "hs1939.dat"})
    std::filesystem::copy_file(std::string(SUITE_SOURCE_DIR) + "/examples/" + f, dir.file(f));
  ASSERT_EQ(drivertest::runKorvel(dir, {"hs1939.ks8", "hs1939.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("hs1939.out"));
  const double half = 0.5e-3 + 1e-9;  // three decimals printed
  EXPECT_NEAR(numberAfter(report, "Chi-Square for Independence Model with 36 Degrees of Freedom ="),
              ref.at("baseline.chisq"), half);
  EXPECT_NEAR(numberAfter(report, "Normed Fit Index (NFI) ="), ref.at("nfi"), half);
  EXPECT_NEAR(numberAfter(report, "Non-Normed Fit Index (NNFI) ="), ref.at("tli"), half);
  EXPECT_NEAR(numberAfter(report, "Comparative Fit Index (CFI) ="), ref.at("cfi"), half);
  EXPECT_NEAR(numberAfter(report, "Incremental Fit Index (IFI) ="), ref.at("ifi"), half);
  EXPECT_NEAR(numberAfter(report, "Relative Fit Index (RFI) ="), ref.at("rfi"), half);
}

// A matrix or asymptotic file that holds another number of values than NI and MA ask for
// stops the run with the file's name and both counts; nothing is fitted.
TEST(GroupFitCli, MatrixFilesOfAnotherSizeAreRefused) {
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case c : {Case{"bad_pm7.ks8", "The matrix file items.pm holds 36 values;|NI=7 needs 28."},
                       Case{"bad_pm9.ks8", "The matrix file items.pm holds 36 values;|NI=9 needs 45."},
                       Case{"bad_cm8.ks8", "The file items.acm holds 406 values; NI=8 needs 666."}}) {
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "ordinal_pm");
    EXPECT_EQ(drivertest::runKorvel(dir, {c.input, "bad.out"}), 1) << c.input;
    const std::string report = drivertest::readFile(dir.file("bad.out"));
    const std::string message = c.message;
    const size_t bar = message.find('|');
    EXPECT_NE(report.find(message.substr(0, bar)), std::string::npos) << c.input;
    if (bar != std::string::npos) {
      EXPECT_NE(report.find(message.substr(bar + 1)), std::string::npos) << c.input;
    }
    EXPECT_EQ(report.find("Number of Iterations"), std::string::npos) << c.input;
    EXPECT_EQ(report.find("Chi-Square"), std::string::npos) << c.input;
  }
}

}  // namespace
}  // namespace korvel
