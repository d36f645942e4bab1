// FA and PC lines of korvel87 on the correlations of the nine Holzinger-Swineford ability
// tests (testdata/efa/make_km.R writes hs.km and prints the expected chi-squares).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "efa";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EfaCli, HolzingerSwineford) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  } cases[] = {
      // (N - 1) F, factanal's criteria["objective"] times 300
      {"FA NF=3",
       {"\n Maximum Likelihood Factor Analysis for 3 Factors\n",
        "\n Minimum Fit Function Chi-Square with 12 Degrees of Freedom = 22.82\n",
        "\n       x5       0.84      -0.21       0.10       0.24\n", "\n Promax-Rotated Factor Loadings\n",
        // the reference variables x3, x5 and x7 load on their own factor only; x5 keeps the
        // uniqueness of factanal (0.2429)
        "\n Reference Variables Factor Loadings Estimated by TSLS\n", "\n       x5       0.00       0.87       0.00       0.24\n"}},
      // no factor: -(N - 1) ln |R|
      {"FA",
       {"\n Maximum Likelihood Factor Analysis\n", "\n Decision Table for Number of Factors\n",
        "\n    0        915.80  36    0.000"}},
      // eigen(cor(x))$values
      {"PC", {"\nEigenvalue      3.22       1.64       1.37       0.70       0.58       0.50\n"}},
      {"FA NF=3 MR", {"\n MINRES Factor Analysis for 3 Factors\n", "\n Unrotated Factor Loadings\n"}},
      {"FA MR", {"\n MINRES Factor Analysis for 3 Factors\n"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::copy_file(kData / "hs.km", dir.path() / "hs.km");
    writeFile(dir.file("m.ks8"), std::string("Nine tests\nDA NI=9 NO=301 MA=KM\nLA\nx1 x2 x3 x4 x5 x6 x7 x8 x9\n") +
                                     "KM FI=hs.km\n" + c.line + "\nOU\n");
    const int status = drivertest::runProgram({kProgram, dir.file("m.ks8"), dir.file("m.out"), "-NWIN"}, dir.path());
    const std::string report = readFile(dir.file("m.out"));
    EXPECT_EQ(status, 0) << c.line;
    for (const std::string& e : c.expected) EXPECT_NE(report.find(e), std::string::npos) << c.line << e << report;
    EXPECT_EQ(report.find("nan"), std::string::npos) << c.line;
    EXPECT_LE(count(report, "MINRES Factor Analysis"), 1) << c.line;  // printed once
  }
}

// The rows of the unrotated loadings (each variable's loadings, then its uniqueness).
std::vector<std::vector<double>> unrotated(const std::string& report) {
  std::vector<std::vector<double>> rows;
  const size_t from = report.find("Unrotated Factor Loadings"), to = report.find("Minimum Fit Function Chi-Square");
  if (from == std::string::npos || to == std::string::npos) return rows;
  std::istringstream in(report.substr(from, to - from));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    VAR ", 0) != 0) continue;
    std::istringstream values(line.substr(10));
    rows.emplace_back();
    for (double v; values >> v;) rows.back().push_back(v);
  }
  return rows;
}

// psych's Harman.political (N 147): from factanal's own start two factors stop at a local
// minimum (F 0.9754069); the lowest minimum has Roosevelt's uniqueness on its bound, three factors
// Roosevelt's and Homeownership's (testdata/efa/harman_reference.R: factanal from 40 starts).
// Harman.Burt is not positive definite: no maximum-likelihood factor analysis exists.
TEST(EfaCli, HarmanTheLowestMinimumItsBoundAndAMatrixWithoutASolution) {
  struct Case {
    const char* file;
    int n, factors, status;
    const char* chiSquare;              // (N - 1) F of the lowest minimum
    std::vector<double> uniquenesses;  // factanal's
  } cases[] = {
      {"Harman.political.km", 147, 2, 0, " Minimum Fit Function Chi-Square with 13 Degrees of Freedom = 136.31\n",
       {0.29447, 0.00500, 0.19662, 0.19459, 0.56584, 0.20711, 0.36521, 0.07902}},
      {"Harman.political.km", 147, 3, 0, " Minimum Fit Function Chi-Square with 7 Degrees of Freedom = 40.03\n",
       {0.27442, 0.00500, 0.17836, 0.14415, 0.00500, 0.20170, 0.24115, 0.08965}},
      {"Harman.Burt.km", 172, 2, 1, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.factors));
    TempDir dir;
    fs::copy_file(kData / c.file, dir.path() / c.file);
    writeFile(dir.file("m.ks8"), "Harman\nDA NI=8 NO=" + std::to_string(c.n) + " MA=KM\nKM FI=" + c.file +
                                     "\nFA NF=" + std::to_string(c.factors) + "\nOU ND=5\n");
    const int status = drivertest::runProgram({kProgram, dir.file("m.ks8"), dir.file("m.out"), "-NWIN"}, dir.path());
    const std::string report = readFile(dir.file("m.out"));
    EXPECT_EQ(status, c.status) << report;
    if (c.status != 0) {
      EXPECT_NE(report.find(" W_A_R_N_I_N_G: The correlation matrix analysed is not positive definite (smallest "
                            "eigenvalue -0.0151):\n                it has no maximum-likelihood factor solution.\n"),
                std::string::npos)
          << report;
      EXPECT_EQ(report.find("Unrotated"), std::string::npos);
      continue;
    }
    EXPECT_NE(report.find(c.chiSquare), std::string::npos) << report;
    const auto rows = unrotated(report);
    ASSERT_EQ(rows.size(), c.uniquenesses.size()) << report;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), static_cast<size_t>(c.factors) + 1);
      EXPECT_NEAR(rows[i].back(), c.uniquenesses[i], 1.0e-5) << i;
      // the loadings are those of the uniquenesses: a row on the bound too sums to 1
      double sum = rows[i].back();
      for (int f = 0; f < c.factors; ++f) sum += rows[i][static_cast<size_t>(f)] * rows[i][static_cast<size_t>(f)];
      EXPECT_NEAR(sum, 1.0, 3.0e-5 * c.factors) << i;
    }
    EXPECT_EQ(count(report, "A Heywood case occurred") > 0, true);
  }
}

}  // namespace
}  // namespace korvel
