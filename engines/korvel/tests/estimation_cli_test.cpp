// korvel87 fitting models end to end: the fit values of the technical output (OU PT) for ML,
// GLS and ULS against closed forms and independent references, and the messages of the
// start-value and estimation phases.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver_test_util.h"
#include "report_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::lastFit;
using drivertest::fitValues;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/estimation/";

struct RunResult {
  int status = -1;
  std::string report;
};

// Runs korvel87 in cwd on the command file at path (report beside it, name.out).
RunResult runKorvel(const fs::path& cwd, const fs::path& command, bool window = false) {
  const fs::path report = fs::path(command).replace_extension(".out");
  std::vector<std::string> args = {kProgram, command.string(), report.string()};
  if (!window) args.push_back("-NWIN");
  RunResult r;
  r.status = drivertest::runProgram(args, cwd);
  r.report = readFile(report.string());
  return r;
}

RunResult runText(const TempDir& dir, const std::string& text, bool window = false) {
  writeFile(dir.file("model.ks8"), text);
  return runKorvel(dir.path(), dir.path() / "model.ks8", window);
}

std::map<std::string, double> expected() { return drivertest::namedValues(kData + "expected.txt"); }

std::string twoVariables(const std::string& method) {
  return "Two variables, one common variance\n"
         "DA NI=2 NO=101 MA=CM\nCM\n4\n1 2\n"
         "MO NX=2 NK=2 LX=ID TD=ZE PH=FR\nFI PH(2,1)\nEQ PH(1,1) PH(2,2)\n"
         "ST 1 PH(1,1) PH(2,2)\nOU " + method + " PT NS\n";
}

// Sigma = phi I for S = [4 1; 1 2]: ML 1/2 (2 ln 3 - ln 7) at phi = 3, GLS 1/11 at
// phi = 21/11, ULS 1 at phi = 3.
TEST(EstimationCli, TwoVariableFitByMethod) {
  struct Case {
    const char* method;
    double want;
  } cases[] = {
      {"ME=ML", 0.5 * (2.0 * std::log(3.0) - std::log(7.0))},
      {"ME=GL", 1.0 / 11.0},
      {"ME=UL", 1.0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult r = runText(dir, twoVariables(c.method));
    EXPECT_NE(r.report.find("BEHAVIOR UNDER STEEPEST DESCENT ITERATIONS"), std::string::npos)
        << c.method;
    EXPECT_NEAR(lastFit(r.report), c.want, 1e-7 * c.want) << c.method;
  }
}

TEST(EstimationCli, OneFactorModel) {
  TempDir dir;
  const RunResult r = runText(dir,
                              "One factor\nDA NI=4 NO=200 MA=KM\nKM\n1\n.6 1\n.5 .45 1\n"
                              ".2 .5 .3 1\nMO NX=4 NK=1 LX=FR PH=ST\nOU PT\n");
  EXPECT_NE(r.report.find("Behavior under Minimization Iterations"), std::string::npos);
  EXPECT_NE(r.report.find("Initial Estimates (TSLS)"), std::string::npos);
  EXPECT_NEAR(lastFit(r.report), expected().at("one_factor"), 1e-7);
  EXPECT_NEAR(lastFit(r.report), 0.0657902, 5e-8);
}

TEST(EstimationCli, ThreeFactorReferenceModel) {
  TempDir dir;
  fs::copy_file(kData + "hs1939.ks8", dir.file("hs1939.ks8"));
  const RunResult r = runKorvel(dir.path(), dir.path() / "hs1939.ks8");
  EXPECT_NEAR(lastFit(r.report), expected().at("hs1939"), 1e-6);
}

// A matrix that needs ten times the ridge constant given by RC: the warning names 0.010 and
// the diagonal is multiplied by 1.01 in all.
TEST(EstimationCli, RidgeOption) {
  TempDir dir;
  const RunResult r = runText(dir,
                              "Ridge\nDA NI=2 NO=50 MA=CM\nCM\n1\n1.005 1\n"
                              "MO NX=2 NK=2 LX=ID TD=ZE PH=SY,FR\nOU PT ND=3 RC=0.001\n");
  EXPECT_NE(r.report.find("\n\n\n W_A_R_N_I_N_G: Matrix to be analyzed is not positive definite,\n"
                          "                 ridge option taken with ridge constant =   0.010\n"),
            std::string::npos);
  EXPECT_NE(r.report.find("    VAR 1      1.010\n    VAR 2      1.005      1.010\n"),
            std::string::npos);
  EXPECT_EQ(r.report.find("Matrix to be analyzed is not positive definite."), std::string::npos);
}

// A matrix that is not positive definite, without RO or RC, stops with the variable that
// the others determine or contradict; RO takes the ridge once and the fit goes on.
TEST(EstimationCli, SingularMatrixStopsUnlessTheRidgeIsAsked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CM\n1\n0.5 1\n0.5 1 1\n",
       "the covariance matrix is not positive definite (C is a linear function of the others); add RO "
       "for the ridge option"},
      {"KM\n1\n0.9 1\n-0.9 0.9 1\n",
       "the correlation matrix is not positive definite (C contradicts the variables before it); add RO "
       "for the ridge option"},
  };
  for (const auto& [matrix, message] : cases) {
    const std::string text = "Copy\nDA NI=3 NO=50 MA=" + matrix.substr(0, 2) + "\nLA\nA B C\n" + matrix +
                             "MO NX=3 NK=1 LX=FU,FR PH=ST TD=DI,FR\nOU ND=3";
    TempDir plain;
    const RunResult r = runText(plain, text + "\n");
    EXPECT_EQ(r.status, 1) << matrix;
    EXPECT_NE(r.report.find(message), std::string::npos) << r.report;
    EXPECT_TRUE(fitValues(r.report).empty()) << matrix;
  }
  TempDir ridge;
  const RunResult o = runText(ridge,
                              "Copy\nDA NI=3 NO=50 MA=CM\nLA\nA B C\nCM\n1\n0.5 1\n0.5 1 1\n"
                              "MO NX=3 NK=1 LX=FU,FR PH=ST TD=DI,FR\nOU ND=3 RO\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.report.find("not positive definite"), std::string::npos);
  EXPECT_NE(o.report.find("Minimum Fit Function Chi-Square = 0.0"), std::string::npos);
}

// The same data with Income times 1e6 and Illiteracy divided by 1e6 (variances near 3.8e17
// and 3.7e-13): the matrix is positive definite as in the original units, and the fit gives
// lavaan's chi-square and completely standardized loadings of the original units
// (testdata/units_pd).
TEST(EstimationCli, UnitsOfTheVariablesChangeNoResult) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/units_pd/expected.txt");
  const auto vec = engines::testsupport::namedVectors(std::string(SUITE_TEST_DIR) +
                                                      "/tests/testdata/units_pd/expected.txt");
  const std::vector<double>& want = vec.at("original_std_loadings");
  const std::vector<std::string> labels = {"Income", "Illit", "LifeExp", "Murder", "HSGrad", "Frost"};
  for (const std::string stem : {"states", "states_scaled"}) {
    TempDir dir;
    for (const std::string ext : {".ks8", ".dat"})
      fs::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/units_pd/" + stem + ext, dir.file(stem + ext));
    const RunResult r = runKorvel(dir.path(), dir.path() / (stem + ".ks8"));
    EXPECT_EQ(r.status, 0) << stem;
    EXPECT_EQ(r.report.find("not positive definite"), std::string::npos) << stem;
    EXPECT_NEAR(drivertest::numberAfter(r.report, "Minimum Fit Function Chi-Square ="), ref.at("original_c1"),
                0.5e-4 + 1e-6)
        << stem;
    const auto rep = drivertest::lines(r.report);
    const auto lx = reporttest::parseMatrix(rep, reporttest::findRecord(rep, " Completely Standardized Solution"),
                                            "LAMBDA-X");
    for (size_t k = 0; k < labels.size(); ++k) {
      const auto cell = lx.find(labels[k] + "|KSI 1");
      ASSERT_NE(cell, lx.end()) << stem << " " << labels[k];
      EXPECT_NEAR(cell->second.est, want[k], 0.5e-4 + 1e-6) << stem << " " << labels[k];
    }
  }
}

// Without a ridge constant the matrix is fatal; the ready file beside the command file
// (found from another working folder) says the problem stopped.
TEST(EstimationCli, NoRidgeIsFatal) {
  TempDir dir, elsewhere;
  fs::create_directory(dir.path() / "sub");
  writeFile((dir.path() / "sub" / "ridge.ks8").string(),
            "Ridge\nDA NI=2 NO=50 MA=CM\nCM\n1\n1.005 1\n"
            "MO NX=2 NK=2 LX=ID TD=ZE PH=SY,FR\nOU PT RC=0\n");
  const RunResult r = runKorvel(elsewhere.path(), dir.path() / "sub" / "ridge.ks8", true);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.report.find("  F_A_T_A_L  E_R_R_O_R: Matrix to be analyzed is not positive definite."),
            std::string::npos);
  EXPECT_EQ(r.report.find("ridge option taken"), std::string::npos);
  EXPECT_TRUE(fitValues(r.report).empty());
  const std::string ready = readFile((dir.path() / "sub" / "KORREADY.FIL").string());
  std::istringstream first(ready);
  int diagram = -1, status = -1;
  first >> diagram >> status;
  EXPECT_EQ(status, 8);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "KORREADY.FIL"));
}

TEST(EstimationCli, NegativeDegreesOfFreedom) {
  TempDir dir;
  const RunResult r = runText(dir,
                              "Two indicators\nDA NI=2 NO=50 MA=KM\nKM\n1\n.5 1\n"
                              "MO NX=2 NK=1 LX=FR PH=ST\nOU PT\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.report.find("  F_A_T_A_L  E_R_R_O_R: Degrees of freedom is negative."),
            std::string::npos);
  EXPECT_TRUE(fitValues(r.report).empty());
}

// Five cases (four plus one group) for eight parameters: a warning, and the fit goes on.
TEST(EstimationCli, SampleSmallerThanParameters) {
  TempDir dir;
  const RunResult r = runText(dir,
                              "Small sample\nDA NI=4 NO=5 MA=KM\nKM\n1\n.6 1\n.5 .45 1\n"
                              ".2 .5 .3 1\nMO NX=4 NK=1 LX=FR PH=ST\nOU PT\n");
  EXPECT_NE(r.report.find("\n\n W_A_R_N_I_N_G: Total sample size is smaller than the number of "
                          "parameters.\n                Parameter estimates are unreliable.\n"),
            std::string::npos);
  EXPECT_NEAR(lastFit(r.report), expected().at("one_factor"), 1e-7);
}

// Start values at which Sigma is not positive definite: steepest descent under ULS first,
// then the fit from there.
TEST(EstimationCli, StartRecoveryFromANonPositiveDefiniteStart) {
  TempDir dir;
  const RunResult r = runText(dir,
                              "Recovery\nDA NI=4 NO=200 MA=KM\nKM\n1\n.6 1\n.5 .45 1\n"
                              ".2 .5 .3 1\nMO NX=4 NK=1 LX=FR PH=ST\n"
                              "ST .7 LX(1,1) LX(2,1) LX(3,1) LX(4,1)\nST -2 TD(1,1)\n"
                              "ST .5 TD(2,2) TD(3,3) TD(4,4)\nOU PT NS\n");
  size_t stages = 0;
  for (size_t p = r.report.find("BEHAVIOR UNDER STEEPEST DESCENT ITERATIONS");
       p != std::string::npos; p = r.report.find("BEHAVIOR UNDER STEEPEST DESCENT ITERATIONS", p + 1))
    ++stages;
  EXPECT_EQ(stages, 2u);  // the recovery under ULS, then the user's start values under ML
  EXPECT_EQ(r.report.find("Unable to start iterations"), std::string::npos);
  EXPECT_NEAR(lastFit(r.report), expected().at("one_factor"), 1e-7);
}

// Instrumental variables give the initial estimates only.
TEST(EstimationCli, InstrumentalVariablesDoNotIterate) {
  TempDir dir;
  const RunResult r = runText(dir,
                              "One factor\nDA NI=4 NO=200 MA=KM\nKM\n1\n.6 1\n.5 .45 1\n"
                              ".2 .5 .3 1\nMO NX=4 NK=1 LX=FR PH=ST\nOU ME=IV\n");
  EXPECT_NE(r.report.find(" Initial Estimates (IV)\n"), std::string::npos);
  EXPECT_EQ(r.report.find("Behavior under Minimization Iterations"), std::string::npos);
}

}  // namespace
}  // namespace korvel
