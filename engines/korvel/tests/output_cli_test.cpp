// The printed solution of korvel87 runs: estimates, standard errors and t-values of the
// three-factor model against the published reference (testdata/r1_hs1939/reference.txt, a
// copy of the parameter table of the shared reference), the messages of solutions that did
// not converge or are not identified, and reports free of NaN and infinity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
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

// Runs the program in dir on input, report output; returns the exit status.
int run(const TempDir& dir, const std::string& input, const std::string& output) {
  return drivertest::runKorvel(dir, {input, output});
}

void copyFixture(const TempDir& dir, const std::string& fixture) {
  drivertest::copyKorvelFixture(dir, fixture);
}

TEST(OutputCli, ThreeFactorModelMatchesTheReference) {
  TempDir dir;
  copyFixture(dir, "r1_hs1939");
  ASSERT_EQ(run(dir, "hs1939cm.ks8", "hs1939cm.out"), 0);
  const auto rep = lines(readFile(dir.file("hs1939cm.out")));
  reporttest::expectThreeFactorReference(rep, dir.file("reference.txt"));
}

TEST(OutputCli, NotConvergedSolutionIsReportedInFull) {
  TempDir dir;
  copyFixture(dir, "r1_hs1939");
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, "OU ME=ML ND=3 IT=3");
  writeFile(dir.file("it3.ks8"), text);
  ASSERT_EQ(run(dir, "it3.ks8", "it3.out"), 1);  // a run that did not finish
  const auto rep = lines(readFile(dir.file("it3.out")));
  const size_t w = findRecord(rep, " W_A_R_N_I_N_G: The solution has not converged after");
  ASSERT_LT(w + 3, rep.size());
  EXPECT_EQ(rep[w], " W_A_R_N_I_N_G: The solution has not converged after   3 iterations.");
  EXPECT_EQ(rep[w + 1], "                The following solution is preliminary and is provided only");
  EXPECT_EQ(rep[w + 2], "                for the purpose of tracing the source of the problem.");
  EXPECT_EQ(rep[w + 3], "                Setting IT>  3 may solve the problem.");
  EXPECT_NE(findRecord(rep, " KORVEL Estimates(Intermediate Solution)", w), rep.size());
  // the matrices of the preliminary solution go to the file DUMP as well
  EXPECT_NE(findRecord(rep, " LX was written to file DUMP"), rep.size());
  EXPECT_TRUE(fs::exists(dir.path() / "DUMP"));
  EXPECT_EQ(parseMatrix(rep, w, "LAMBDA-X").size(), 27u);
  // no fit values of a fit that did not happen
  EXPECT_NE(findRecord(rep, " No Goodness of Fit Statistics: the minimization did not end normally.", w),
            rep.size());
  EXPECT_EQ(findRecord(rep, "Degrees of Freedom", w), rep.size());
  EXPECT_EQ(findRecord(rep, "Chi-Square", w), rep.size());
  expectFinite(rep);
}

// Counts print whole and apart from their labels however large (I fields that would fill up or
// overflow).
TEST(OutputCli, LargeCountsPrintWholeApartFromTheirLabels) {
  for (const char* n : {"68", "999999", "1000000", "123456789"}) {
    SCOPED_TRACE(n);
    TempDir dir;
    writeFile(dir.file("n.ks8"), std::string("One factor\nDA NI=4 NO=") + n +
                                     " MA=CM\nLA\na b c d\nCM\n1.00\n0.42 1.10\n0.38 0.45 0.95\n0.35 0.40 0.36 1.05\n"
                                     "MO NX=4 NK=1 LX=FU,FI PH=SY,FR TD=DI,FR\nFR LX(2,1) LX(3,1) LX(4,1)\nVA 1 LX(1,1)\n"
                                     "OU ND=3\n");
    ASSERT_EQ(run(dir, "n.ks8", "n.out"), 0);
    const auto rep = lines(readFile(dir.file("n.out")));
    const size_t at = findRecord(rep, "Number of Observations");
    ASSERT_LT(at, rep.size());
    EXPECT_EQ(rep[at], std::string(27, ' ') + "Number of Observations" +
                           std::string(static_cast<size_t>(std::max<int>(6 - static_cast<int>(std::strlen(n)), 1)), ' ') + n);
  }
}

TEST(OutputCli, TimeLimit) {
  TempDir dir;
  copyFixture(dir, "r1_hs1939");
  std::string text = readFile(dir.file("hs1939cm.ks8"));
  text.replace(text.find("OU ME=ML ND=3"), 13, "OU ME=ML ND=3 TM=0.000001");
  writeFile(dir.file("tm.ks8"), text);
  ASSERT_EQ(run(dir, "tm.ks8", "tm.out"), 1);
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
  // the iterations do not converge either: the run ends with a failure status
  ASSERT_EQ(run(dir, "unid.ks8", "unid.out"), 1);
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
  ASSERT_EQ(run(dir, "heywood.ks8", "heywood.out"), 1);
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

// A solution reached in fewer iterations than AD whose error variance of U2 is negative
// (testdata/improper; lavaan finds a lower minimum with a negative one too): the report says
// that the solution is not admissible before its estimates, with the variance and the
// squared multiple correlation above 1; the run itself converged.
TEST(OutputCli, NegativeErrorVarianceIsSaid) {
  TempDir dir;
  copyFixture(dir, "improper");
  ASSERT_EQ(run(dir, "uscrime.ks8", "uscrime.out"), 0);
  const auto rep = lines(readFile(dir.file("uscrime.out")));
  const size_t w = findRecord(rep, " W_A_R_N_I_N_G: The solution is not admissible:");
  ASSERT_LT(w + 1, rep.size());
  EXPECT_EQ(rep[w + 1],
            "                the error variance of U2 is negative (-60.8819), its squared multiple "
            "correlation 1.85358 is above 1.");
  EXPECT_LT(w, findRecord(rep, " KORVEL Estimates", w));
  EXPECT_LT(findRecord(rep, " Number of Iterations = 29", w), rep.size());
  // the admissible solution of the three-factor example says nothing of the kind
  TempDir other;
  copyFixture(other, "r1_hs1939");
  ASSERT_EQ(run(other, "hs1939cm.ks8", "hs1939cm.out"), 0);
  EXPECT_EQ(readFile(other.file("hs1939cm.out")).find("not admissible"), std::string::npos);
}

}  // namespace
}  // namespace korvel
