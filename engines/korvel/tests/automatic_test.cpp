// Automatic model modification ("OU AM SL=0.4") of the three-factor model of the nine
// Holzinger-Swineford tests: the loadings are freed one at a time by the largest modification
// index while it is significant, each pass printing its full report (testdata/automatic/hs_am.R
// gives the sequence with lavaan: x9 on Visual, then x1 on Textual, chi-square 43.604 on 22 df).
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

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "automatic";

TEST(AutomaticModification, FreesLoadingsWhileSignificant) {
  TempDir dir;
  fs::copy_file(kData / "hs_am.ks8", dir.path() / "m.ks8");
  const int status = drivertest::runProgram({kProgram, dir.file("m.ks8"), dir.file("m.out"), "-NWIN"}, dir.path());
  EXPECT_EQ(status, 0);
  const std::string report = readFile(dir.file("m.out"));
  // each pass: its chi-square, then the largest index (the last one not significant:
  // 8.00 has p = 0.0047, at least 0.4 per cent)
  const std::vector<std::string> passes = {
      "Minimum Fit Function Chi-Square = 85.022", "Maximum Modification Index is   36.29 for Element ( 9, 1) of LAMBDA-X",
      "Degrees of Freedom = 23", "Minimum Fit Function Chi-Square = 52.208",
      "Maximum Modification Index is    8.41 for Element ( 1, 2) of LAMBDA-X", "Degrees of Freedom = 22",
      "Minimum Fit Function Chi-Square = 43.604", "Maximum Modification Index is    8.00 for Element ( 7, 1) of LAMBDA-X"};
  size_t at = 0;
  for (const std::string& p : passes) {
    const size_t next = report.find(p, at);
    ASSERT_NE(next, std::string::npos) << p << report.substr(at);
    at = next + p.size();
  }
  EXPECT_EQ(report.find("Minimum Fit Function Chi-Square", at), std::string::npos);  // no fourth pass
  EXPECT_EQ(report.find("not converged"), std::string::npos);
  // the error covariances of a diagonal THETA-DELTA (TD(8,7) has 34.03 in the first pass) stay fixed
  EXPECT_EQ(report.find("of THETA-DELTA"), std::string::npos);
}

}  // namespace
}  // namespace korvel
