// WLS and DWLS from the correlation matrices and asymptotic files that the data-preparation
// engine writes (polychoric PM and product-moment KM, with AC and AV files): a two-factor
// model of eight ordinal items. The references come from lavaan fitted to the same matrices
// (testdata/ordinal_pm/make_expected.R) and from the formulas of the standard errors and the
// scaled chi-squares evaluated on them (testdata/ordinal_pm/make_robust.R).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::TempDir;

// The printed loadings of Y1..Y8 and the factor correlation, with their standard errors.
struct Printed {
  std::vector<double> est, se;
};

// One number of a row label's line: the first field that is not "- -".
bool firstNumber(const std::string& line, double& v) {
  std::istringstream is(line);
  std::string word;
  is >> word;  // the row label
  while (is >> word)
    if (word != "-") {
      v = std::stod(word);
      return true;
    }
  return false;
}

double bracketed(const std::string& line) {
  const size_t a = line.find('(');
  return a == std::string::npos ? std::nan("") : std::stod(line.substr(a + 1));
}

Printed printed(const std::string& report) {
  Printed p;
  const size_t from = report.find(" KORVEL Estimates");
  std::istringstream is(report.substr(std::min(report.find("LAMBDA-X", from), report.size())));
  std::string line, next;
  bool phi = false;
  while (std::getline(is, line) && p.est.size() < 9) {
    if (line.find("PHI") != std::string::npos) phi = true;
    std::istringstream ls(line);
    std::string label;
    ls >> label;
    const bool row = phi ? line.find("KSI 2") == 4 : label.size() == 2 && label[0] == 'Y';
    double v = 0.0;
    if (!row || !firstNumber(phi ? "KSI" + line.substr(9) : line, v)) continue;
    std::getline(is, next);
    p.est.push_back(v);
    p.se.push_back(bracketed(next));
  }
  return p;
}

// Each named run of the fixture: its printed estimates and standard errors agree with the
// reference to four significant digits and more.
void expectReference(std::initializer_list<const char*> names) {
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) +
                                            "/tests/testdata/ordinal_pm/expected.txt");
  for (const char* name : names) {
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "ordinal_pm");
    const std::string key = name;
    const int status = drivertest::runKorvel(dir, {key + ".ks8", key + ".out"});
    const std::string report = drivertest::readFile(dir.file(key + ".out"));
    EXPECT_EQ(status, 0) << key;
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << key;
    const Printed p = printed(report);
    const std::vector<double>& est = ref.at(key + "_est");
    const std::vector<double>& se = ref.at(key + "_se");
    ASSERT_EQ(p.est.size(), est.size()) << key;
    for (size_t k = 0; k < est.size(); ++k) {
      // four significant digits and more
      EXPECT_NEAR(p.est[k], est[k], 5e-5 * std::fabs(est[k])) << key << " estimate " << k;
      EXPECT_NEAR(p.se[k], se[k], 5e-5 * se[k]) << key << " standard error " << k;
    }
  }
}

TEST(OrdinalCli, PolychoricMatrixWithItsAsymptoticFiles) {
  expectReference({"pm_dwls", "pm_wls", "pm_dwls_av"});
}

TEST(OrdinalCli, ProductMomentCorrelationsWithTheirAsymptoticFile) {
  expectReference({"km_dwls", "km_wls"});
}

// DWLS with the full asymptotic matrix: the standard errors are the sandwich around the
// diagonal weights (not the inverse information, well below it here), and C2, C3 and C4 are
// the chi-squares of the orthogonal complement with the normal-theory weight at the fitted
// matrix, C3 scaled by df / tr(M1^-1 M2).
TEST(OrdinalCli, DwlsWithTheFullAsymptoticMatrix) {
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) +
                                            "/tests/testdata/ordinal_pm/robust_expected.txt");
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "ordinal_pm");
  ASSERT_EQ(drivertest::runKorvel(dir, {"pm_dwls.ks8", "pm_dwls.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("pm_dwls.out"));
  EXPECT_NE(report.find("(Robust Diagonally Weighted Least Squares)"), std::string::npos);
  const Printed p = printed(report);
  const std::vector<double>& se = ref.at("pm_dwls_robust_se");
  const std::vector<double>& naive = ref.at("pm_dwls_naive_se");
  ASSERT_EQ(p.se.size(), se.size());
  for (size_t k = 0; k < se.size(); ++k) {
    EXPECT_NEAR(p.se[k], se[k], 0.5e-6 + 1e-9) << k;  // to the printed digits
    if (k == 8) {
      EXPECT_GT(se[k], 1.5 * naive[k]);  // the factor correlation's
    }
  }
  // the estimates are lavaan's to about 1e-6, the chi-squares to a relative 1e-6
  const struct {
    const char* label;
    const char* key;
  } chisq[] = {{"Normal Theory Weighted Least Squares Chi-Square =", "pm_dwls_c2"},
               {"Satorra-Bentler Scaled Chi-Square =", "pm_dwls_c3"},
               {"Chi-Square Corrected for Non-Normality =", "pm_dwls_c4"}};
  for (const auto& c : chisq) {
    const double want = ref.at(c.key)[0];
    EXPECT_NEAR(drivertest::numberAfter(report, c.label), want, 1e-6 * want) << c.key;
  }
  // the line of a statistic that ULS and DWLS do not have is not printed as 0
  EXPECT_EQ(report.find("Minimum Fit Function Chi-Square"), std::string::npos);
}

}  // namespace
}  // namespace korvel
