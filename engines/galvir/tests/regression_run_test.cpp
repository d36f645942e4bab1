// Whole problems with RG lines: least squares and two-stage least squares in the report, and
// the scratch file of the regression lines deleted. Data: testdata/regression/run_reference.R;
// expected estimates from lm and AER::ivreg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/program.h"
#include "state.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "regression";

class RegressionRun : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "galvir_rg_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    for (const char* f : {"mtcars.raw", "cig.raw"}) fs::copy_file(kData / f, dir_ / f);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int run(const std::string& commands) {
    std::ofstream(dir_ / "job.gv2", std::ios::binary) << commands;
    galvir::State st;
    const int status = galvir::galvirMain(st, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string()});
    std::ifstream in(dir_ / "job.out", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    report_ = s.str();
    return status;
  }
  fs::path dir_;
  std::string report_;
};

TEST_F(RegressionRun, OrdinaryLeastSquares) {
  ASSERT_EQ(run("Cars\nDA NI=3\nLA\nMPG WT HP\nRA FI=mtcars.raw\nCO ALL\nRG MPG ON WT HP\nOU MA=CM\n"), 0) << report_;
  const size_t at = report_.find(" Estimated Equations");
  ASSERT_NE(at, std::string::npos) << report_;
  const std::string eq = report_.substr(at);
  EXPECT_NE(eq.find("MPG = 37.227 - 3.878*WT - 0.0318*HP"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(1.599)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.633)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.00903)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("R\xFD = 0.827"), std::string::npos) << eq;
  EXPECT_NE(eq.find("Error Variance = 6.292"), std::string::npos) << eq;
  EXPECT_EQ(eq.find("NaN"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
}

TEST_F(RegressionRun, TwoStageLeastSquaresAndBadLines) {
  ASSERT_EQ(run("Cigarettes\nDA NI=3\nLA\nLPACKS LPRICE TDIFF\nRA FI=cig.raw\nCO ALL\n"
                "RG LPACKS ON LPRICE WITH TDIFF\nRG LPACKS LPRICE\nRG LPACKS ON NOSUCH\nOU MA=CM\n"),
            0)
      << report_;
  const size_t at = report_.find(" Estimated Equations");
  ASSERT_NE(at, std::string::npos) << report_;
  const std::string eq = report_.substr(at);
  EXPECT_NE(eq.find("LPACKS = 9.720 - 1.084*LPRICE"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(1.514)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.317)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("\n Instrumental Variables: TDIFF"), std::string::npos) << eq;
  EXPECT_NE(eq.find(" W_A_R_N_I_N_G: No Independent Variables defined in the equation LPACKS LPRICE"),
            std::string::npos)
      << eq;
  EXPECT_NE(eq.find("NOSUCH"), std::string::npos) << eq;
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
}

}  // namespace
