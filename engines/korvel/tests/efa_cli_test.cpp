// FA and PC lines of korvel87 on the correlations of the nine Holzinger-Swineford ability
// tests (testdata/efa/make_km.R writes hs.km and prints the expected chi-squares).
#include <gtest/gtest.h>

#include <filesystem>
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
      // factanal(x, 3)$STATISTIC 22.3769 times (N - (2p+5)/6 - 2)/(N - 1 - (2p+5)/6 - 2) = 22.4530
      {"FA NF=3",
       {"\n Maximum Likelihood Factor Analysis for 3 Factors\n",
        "\n Minimum Fit Function Chi-Square with 12 Degrees of Freedom = 22.45\n",
        "\n       x5       0.84      -0.21       0.10       0.24\n", "\n Promax-Rotated Factor Loadings\n",
        // the reference variables x3, x5 and x7 load on their own factor only; x5 keeps the
        // uniqueness of factanal (0.2429)
        "\n Reference Variables Factor Loadings Estimated by TSLS\n", "\n       x5       0.00       0.87       0.00       0.24\n"}},
      // cortest.bartlett 904.0971 on 36 df, with this engine's multiplier larger by one:
      // 904.0971 (N - (2p+5)/6)/(N - 1 - (2p+5)/6) = 907.15
      {"FA",
       {"\n Maximum Likelihood Factor Analysis\n", "\n Decision Table for Number of Factors\n",
        "\n    0        907.15  36    0.000"}},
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

}  // namespace
}  // namespace korvel
