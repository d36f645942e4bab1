// RG lines of korvel87 on datasets::swiss as raw data: ordinary least squares with and without
// CONST, two-stage least squares, an unknown name, and two groups, each against R
// (testdata/regression/swiss.R writes the data files and prints the expected numbers);
// the scratch file of the lines lives until the last group has been estimated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "regression/regression.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "regression";
const std::string kLabels = "LA\nFERTILIT AGRICULT EXAMINAT EDUCATIO CATHOLIC INFANTMO\n";
const std::string kR2 = "R\xC2\xB2 = ";  // the superscript two in UTF-8

// The two groups: the first 24 and the last 23 provinces, one RG line each.
const std::string kHalves = "First half\nDA NI=6 NO=24 NG=2\n" + kLabels +
                            "RA FI=swiss1.dat\nRG FERTILIT ON AGRICULT EDUCATIO CONST\nOU ND=5\n"
                            "Second half\nDA NI=6 NO=23\n" + kLabels +
                            "RA FI=swiss2.dat\nRG FERTILIT ON AGRICULT EDUCATIO CONST\nOU ND=5\n";

std::string run(const TempDir& dir, const std::string& commands, int& status) {
  for (const char* f : {"swiss.dat", "swiss1.dat", "swiss2.dat"}) fs::copy_file(kData / f, dir.path() / f);
  writeFile(dir.file("m.ks8"), commands);
  status = drivertest::runProgram({kProgram, dir.file("m.ks8"), dir.file("m.out"), "-NWIN"}, dir.path());
  return readFile(dir.file("m.out"));
}

TEST(RegressionCli, SwissAgainstLm) {
  struct Case {
    const char* name;
    std::string commands;
    std::vector<std::string> expected;
  } cases[] = {
      // summary(lm(Fertility ~ Agriculture + Education, swiss)): -0.06648 (0.08005),
      // -0.96276 (0.18906), 84.08005 (5.78180), R2 0.4492; (1 - R2) var(y) = 85.9407
      {"all",
       "Swiss provinces\nDA NI=6 NO=47\n" + kLabels +
           "RA FI=swiss.dat\nRG FERTILIT ON AGRICULT EDUCATIO CONST\nRG FERTILIT ON AGRICULT EDUCATIO\n"
           "RG FERTILIT ON AGRICULT NOSUCH\nRG FERTILIT = EDUCATIO CONST WITH AGRICULT CATHOLIC\nOU ND=5\n",
       {"\n Swiss provinces\n\n Estimated Equations\n \n"
        " FERTILIT =  - 0.066475*AGRICULT - 0.96276*EDUCATIO + 84.08005*CONST + Error, " + kR2 + "0.44925\n"
        "              (0.080045)          (0.18906)          (5.78180)",
        "\n Error Variance = 85.94065\n",
        // without CONST: the same slopes and errors, no intercept
        " FERTILIT =  - 0.066475*AGRICULT - 0.96276*EDUCATIO + Error, " + kR2 + "0.44925\n"
        "              (0.080045)          (0.18906)  ",
        // the unknown name drops its line only
        "\n S_Y_N_T_A_X  E_R_R_O_R: Variable NOSUCH in an RG line is not defined.\n",
        // hand-coded two-stage least squares: 76.44943 (2.93096), -0.57446 (0.23268)
        " FERTILIT =  - 0.57446*EDUCATIO + 76.44943*CONST + Error, " + kR2 + "0.39151\n"
        "              (0.23268)          (2.93096)",
        "\n Instrumental Variables: AGRICULT CATHOLIC \n"}},
      // lm on each half: 92.15638 (12.24926), -0.17407 (0.16556), -1.11490 (0.52154), R2 0.1813;
      // 77.80951 (5.93183), 0.00390 (0.07931), -0.84572 (0.17420), R2 0.6859
      {"halves",
       kHalves,
       {" FERTILIT =  - 0.17407*AGRICULT - 1.11490*EDUCATIO + 92.15638*CONST + Error, " + kR2 + "0.18128\n"
        "              (0.16556)          (0.52154)          (12.24926)",
        "\n Second half\n\n Estimated Equations\n \n"
        " FERTILIT = 0.0038985*AGRICULT - 0.84572*EDUCATIO + 77.80951*CONST + Error, " + kR2 + "0.68586\n"
        "           (0.079313)           (0.17420)          (5.93183)"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    int status = 0;
    const std::string report = run(dir, c.commands, status);
    EXPECT_EQ(status, 0) << c.name;
    for (const std::string& e : c.expected) EXPECT_NE(report.find(e), std::string::npos) << c.name << e << report;
    EXPECT_FALSE(fs::exists(dir.path() / "KORVEL.TMP")) << c.name;
  }
}

TEST(Regres, ScratchFileLastsUntilTheLastGroup) {
  TempDir dir;
  int status = 0;
  run(dir, kHalves, status);  // leaves the system data file of the two groups
  ASSERT_TRUE(fs::exists(dir.path() / "m.DSF"));
  writeFile(dir.file("KORVEL.TMP"), "   1FERTILIT ON EDUCATIO\n   2FERTILIT ON EDUCATIO CONST\n   3FERTILIT ON AGRICULT\n");
  State st;
  st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  st.lunits.report = 3;
  st.units.open(kRegressionUnit, dir.file("KORVEL.TMP"), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  st.regr.w(1) = 1;
  st.wfile.name2 = dir.file("m.DSF");
  st.dim.slot(slot::NG) = 2;
  st.rep.w(1) = st.rep.w(2) = 1;
  st.group.w(1) = 1;
  ASSERT_EQ(regres(st, 1), 0);
  EXPECT_TRUE(fs::exists(dir.path() / "KORVEL.TMP"));
  st.group.w(1) = 2;
  ASSERT_EQ(regres(st, 1), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "KORVEL.TMP"));
  EXPECT_EQ(st.regr.w(1), 0);
  st.units.flush(3);
  const std::string report = readFile(dir.file("report.out"));
  // the line of each group once, from that group's block; the third group's line is never read
  const auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = report.find(what); at != std::string::npos; at = report.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Estimated Equations"), 2) << report;
  EXPECT_EQ(count("*EDUCATIO + Error"), 1) << report;
  EXPECT_EQ(count("*CONST + Error"), 1) << report;
  EXPECT_EQ(report.find("AGRICULT"), std::string::npos) << report;
}

}  // namespace
}  // namespace korvel
