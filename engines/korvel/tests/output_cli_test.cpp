// The printed solution of korvel87 runs: estimates, standard errors and t-values of the
// three-factor model against the published reference (testdata/r1_hs1939/reference.txt, a
// copy of the parameter table of the shared reference), the messages of solutions that did
// not converge or are not identified, and reports free of NaN and infinity.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "report_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;
using reporttest::Cell;
using reporttest::expectFinite;
using reporttest::findRecord;
using reporttest::parseMatrix;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";

// Runs the program in dir on input, report output; returns the exit status.
int run(const TempDir& dir, const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  std::vector<std::string> args = {kProgram, input, output};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  pid_t pid = 0;
  if (posix_spawn(&pid, kProgram.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
  }
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

void copyFixture(const TempDir& dir, const std::string& fixture) {
  for (const auto& e :
       fs::directory_iterator(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture))
    fs::copy_file(e.path(), dir.path() / e.path().filename());
}

// Equal at the printed precision (3 decimals): within half a unit of the last digit. Two
// reference values lie within 1e-6 of a rounding boundary (the loading 0.5535006 and the
// t-value 5.554501), closer than either fit determines them, so 2e-5 is allowed beyond it.
bool printedClose(double printed, double reference) {
  return std::fabs(printed - reference) <= 0.0005 + 2e-5;
}

TEST(OutputCli, ThreeFactorModelMatchesTheReference) {
  TempDir dir;
  copyFixture(dir, "r1_hs1939");
  ASSERT_EQ(run(dir, "hs1939cm.ks8", "hs1939cm.out"), 0);
  const auto rep = lines(readFile(dir.file("hs1939cm.out")));
  const size_t start = findRecord(rep, " KORVEL Estimates (Maximum Likelihood)");
  ASSERT_LT(start, rep.size());
  EXPECT_NE(findRecord(rep, " Number of Iterations =", 0), rep.size());

  const auto lx = parseMatrix(rep, start, "LAMBDA-X");
  const auto ph = parseMatrix(rep, start, "PHI");
  const auto td = parseMatrix(rep, start, "THETA-DELTA");
  ASSERT_EQ(lx.size(), 27u);
  ASSERT_EQ(ph.size(), 6u);
  ASSERT_EQ(td.size(), 9u);

  const std::map<std::string, std::string> factor = {
      {"visual", "Visual"}, {"textual", "Textual"}, {"speed", "Speed"}};
  std::ifstream in(dir.file("reference.txt"));
  std::string rec;
  int checked = 0;
  while (std::getline(in, rec)) {
    std::istringstream is(rec);
    std::string lhs, op, rhs, est, se, z;
    if (!(is >> lhs >> op >> rhs >> est >> se >> z) || (op != "=~" && op != "~~")) continue;
    std::string key;
    const std::map<std::string, Cell>* m = nullptr;
    if (op == "=~") {
      key = "X" + rhs.substr(1) + "|" + factor.at(lhs);
      m = &lx;
    } else if (lhs[0] == 'x') {
      key = "|X" + lhs.substr(1);
      m = &td;
    } else {
      // lower triangle: the later factor is the row
      const std::vector<std::string> order = {"visual", "textual", "speed"};
      const auto a = std::find(order.begin(), order.end(), lhs) - order.begin();
      const auto b = std::find(order.begin(), order.end(), rhs) - order.begin();
      key = factor.at(order[static_cast<size_t>(std::max(a, b))]) + "|" +
            factor.at(order[static_cast<size_t>(std::min(a, b))]);
      m = &ph;
    }
    ASSERT_EQ(m->count(key), 1u) << key;
    const Cell& c = m->at(key);
    EXPECT_TRUE(printedClose(c.est, std::stod(est))) << key << " " << c.est;
    if (z == "NA") {
      EXPECT_FALSE(c.hasSe) << key;  // a fixed loading
      continue;
    }
    ASSERT_TRUE(c.hasSe) << key;
    EXPECT_TRUE(printedClose(c.se, std::stod(se))) << key << " " << c.se;
    EXPECT_TRUE(printedClose(c.t, std::stod(z))) << key << " " << c.t;
    ++checked;
  }
  EXPECT_EQ(checked, 21);  // 6 loadings, 9 error variances, 6 factor (co)variances

  // the minimum fit function chi-square and its degrees of freedom
  const size_t chi = findRecord(rep, "Minimum Fit Function Chi-Square = ");
  ASSERT_LT(chi, rep.size());
  EXPECT_NE(rep[chi].find("= 85.022 "), std::string::npos) << rep[chi];
  EXPECT_NE(findRecord(rep, "Degrees of Freedom = 24"), rep.size());
}

TEST(OutputCli, NotConvergedSolutionIsReportedInFull) {
  TempDir dir;
  copyFixture(dir, "r1_hs1939");
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, "OU ME=ML ND=3 IT=3");
  writeFile(dir.file("it3.ks8"), text);
  ASSERT_EQ(run(dir, "it3.ks8", "it3.out"), 0);
  const auto rep = lines(readFile(dir.file("it3.out")));
  const size_t w = findRecord(rep, " W_A_R_N_I_N_G: The solution has not converged after");
  ASSERT_LT(w + 3, rep.size());
  EXPECT_EQ(rep[w], " W_A_R_N_I_N_G: The solution has not converged after   2 iterations.");
  EXPECT_EQ(rep[w + 1], "                The following solution is preliminary and is provided only");
  EXPECT_EQ(rep[w + 2], "                for the purpose of tracing the source of the problem.");
  EXPECT_EQ(rep[w + 3], "                Setting IT>  2 may solve the problem.");
  EXPECT_NE(findRecord(rep, " KORVEL Estimates(Intermediate Solution)", w), rep.size());
  // the matrices of the preliminary solution go to the file DUMP as well
  EXPECT_NE(findRecord(rep, " LX was written to file DUMP"), rep.size());
  EXPECT_TRUE(fs::exists(dir.path() / "DUMP"));
  EXPECT_EQ(parseMatrix(rep, w, "LAMBDA-X").size(), 27u);
  EXPECT_NE(findRecord(rep, "Goodness of Fit Statistics", w), rep.size());
  expectFinite(rep);
}

TEST(OutputCli, TimeLimit) {
  TempDir dir;
  copyFixture(dir, "r1_hs1939");
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, "OU ME=ML ND=3 TM=0.000001");
  writeFile(dir.file("tm.ks8"), text);
  ASSERT_EQ(run(dir, "tm.ks8", "tm.out"), 0);
  const auto rep = lines(readFile(dir.file("tm.out")));
  const size_t w = findRecord(rep, " W_A_R_N_I_N_G: Time limit exceeded");
  ASSERT_LT(w, rep.size());
  EXPECT_EQ(rep[w], " W_A_R_N_I_N_G: Time limit exceeded");
  EXPECT_NE(findRecord(rep, " KORVEL Estimates(Intermediate Solution)", w), rep.size());
  expectFinite(rep);
}

TEST(OutputCli, ParameterThatMayNotBeIdentified) {
  TempDir dir;
  copyFixture(dir, "r1_unidentified");
  ASSERT_EQ(run(dir, "unid.ks8", "unid.out"), 0);
  const auto rep = lines(readFile(dir.file("unid.out")));
  const size_t w = findRecord(rep, " may not be identified.");
  ASSERT_LT(w, rep.size());
  EXPECT_EQ(rep[w].rfind(" W_A_R_N_I_N_G: ", 0), 0u);
  // the estimates are printed, without standard errors
  const size_t start = findRecord(rep, "KORVEL Estimates", w);
  ASSERT_LT(start, rep.size());
  const auto lx = parseMatrix(rep, start, "LAMBDA-X");
  EXPECT_EQ(lx.size(), 8u);
  for (const auto& [key, cell] : lx) EXPECT_FALSE(cell.hasSe) << key;
  expectFinite(rep);
}

TEST(OutputCli, NonAdmissibleSolutionHasNoStandardErrors) {
  TempDir dir;
  copyFixture(dir, "r1_nonadmissible");
  ASSERT_EQ(run(dir, "heywood.ks8", "heywood.out"), 0);
  const auto rep = lines(readFile(dir.file("heywood.out")));
  const size_t w = findRecord(rep, " W_A_R_N_I_N_G: The solution was found non-admissible after ");
  ASSERT_LT(w + 3, rep.size());
  EXPECT_EQ(rep[w + 3], "                Setting AD> 50 or AD=OFF may solve the problem");
  const size_t start = findRecord(rep, " KORVEL Estimates(Intermediate Solution)", w);
  const size_t end = findRecord(rep, "Goodness of Fit Statistics", start);
  ASSERT_LT(start, end);
  // every matrix of the model is printed, with its estimates only: without an information
  // matrix there are no standard errors to show
  for (const char* title : {"LAMBDA-Y", "LAMBDA-X", "BETA", "GAMMA", "PHI", "PSI", "THETA-EPS",
                            "THETA-DELTA", "Covariance Matrix of ETA and KSI"})
    EXPECT_FALSE(parseMatrix(rep, start, title).empty()) << title;
  for (size_t i = start + 1; i < end; ++i) EXPECT_EQ(rep[i].find('('), std::string::npos) << rep[i];
  expectFinite(rep);
}

}  // namespace
}  // namespace korvel
