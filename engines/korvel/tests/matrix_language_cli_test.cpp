// korvel87 run as a program on matrix-language command files: the system data file, the
// moments, the group summary, and the messages of bad command files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "driver_test_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::i32At;
using drivertest::f64At;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";

struct RunResult {
  int status = -1;
  std::string console, report;
};

// Runs korvel87 in dir on command file name (report name.out, console wanted), standard
// input from /dev/null.
RunResult runKorvel(const TempDir& dir, const std::string& name, const std::string& size = "") {
  std::vector<std::string> args = {kProgram, name + ".ks8", name + ".out", "-NWIN"};
  if (!size.empty()) args.push_back("-SIZE=" + size);
  RunResult r;
  r.status = drivertest::runProgram(args, dir.path(), {"/dev/null", ".stdout", "/dev/null"});
  r.console = readFile(dir.file(".stdout"));
  fs::remove(dir.file(".stdout"));
  r.report = readFile(dir.file(name + ".out"));
  return r;
}

// The packed moments of the first block of a DSF of n variables.
std::vector<double> dsfMoments(const std::string& b, int n) {
  std::vector<double> m;
  for (int k = 0; k < n * (n + 1) / 2; ++k) m.push_back(f64At(b, 72 + 8 * n + 8 * k));
  return m;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << k;
}

// Raw data: the N - 1 sample moments in the system data file beside the command file
// (expected values and layout from testdata/k3_raw/make_expected.py).
TEST(MatrixLanguageCli, RawDataWritesTheSystemDataFile) {
  TempDir dir;
  fs::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/k3_raw/raw.ks8",
                dir.file("raw.ks8"));
  const RunResult r = runKorvel(dir, "raw");
  EXPECT_EQ(r.report.find("E_R_R_O_R: Fewer"), std::string::npos);
  const std::string b = readFile(dir.file("raw.DSF"));
  ASSERT_EQ(b.size(), 364u);
  EXPECT_EQ(b.substr(0, 64), "KORVEL SYSTEM DATA FILE" + std::string(41, ' '));
  EXPECT_EQ(i32At(b, 64), 5);
  EXPECT_EQ(i32At(b, 68), 3);
  EXPECT_EQ(b.substr(72, 24), "   VAR 1   VAR 2   VAR 3");
  expectNear(dsfMoments(b, 3), {2.5, 2.5, 3.3, 1.5, 0.5, 2.5});
  EXPECT_NEAR(f64At(b, 144), 3.0, 1e-12);
  EXPECT_NEAR(f64At(b, 152), 4.4, 1e-12);
  EXPECT_NEAR(f64At(b, 160), 3.0, 1e-12);
  EXPECT_EQ(i32At(b, 168), 0);
  EXPECT_EQ(b.substr(172), std::string(192, ' '));
}

// KM with SD: the file receives SD R SD; the report lists the group summary.
TEST(MatrixLanguageCli, CorrelationsWithStandardDeviationsAndTheSummary) {
  TempDir dir;
  writeFile(dir.file("km.ks8"),
            "Correlations\nDA NI=3 NO=100 MA=KM\nKM\n1\n.5 1\n.2 .3 1\nSD\n2 3 4\n"
            "MO NY=3 NE=1\nOU\n");
  const RunResult r = runKorvel(dir, "km");
  expectNear(dsfMoments(readFile(dir.file("km.DSF")), 3), {4.0, 3.0, 9.0, 1.6, 3.6, 16.0});
  const std::string summary =
      "\n " + std::string("Correlations").append(67, ' ') + "\n\n"
      "                           Number of Input Variables  3\n"
      "                           Number of Y - Variables    3\n"
      "                           Number of X - Variables    0\n"
      "                           Number of ETA - Variables  1\n"
      "                           Number of KSI - Variables  0\n"
      "                           Number of Observations   100\n";
  EXPECT_NE(r.report.find(summary), std::string::npos) << r.report;
}

// MM with ME (NO = 11): the file receives 11/10 (M - m m').
TEST(MatrixLanguageCli, MomentsAboutZeroWithMeans) {
  TempDir dir;
  writeFile(dir.file("mm.ks8"), "Moments\nDA NI=2 NO=11\nMM\n5\n2 10\nME\n1 2\nOU\n");
  runKorvel(dir, "mm");
  const std::string b = readFile(dir.file("mm.DSF"));
  expectNear(dsfMoments(b, 2), {4.4, 0.0, 6.6});
  EXPECT_EQ(i32At(b, 64), 11);
}

// Bad command files: the messages of the input phase, the run's failing status, and no
// system data file where the data were not complete.
TEST(MatrixLanguageCli, BadCommandFiles) {
  struct Case {
    std::string name, commands;
    std::vector<std::string> messages;  // report lines (or, with console set, console lines)
    bool console = false;
    bool dsf = false;
    std::string size;
  } cases[] = {
      {"index", "T\nDA NI=2 NO=10\nCM\n1\n0 1\nMO NY=2 NE=1\nFR LY(1,X)\nOU\n",
       {"S_Y_N_T_A_X  E_R_R_O_R: The index value X is not valid."}, false, false, ""},
      {"diag", "T\nDA NI=3 NO=10\nCM\n1\n0 1\n0 0 1\nMO NY=3 NE=1 LY=DI\nOU\n",
       {"S_Y_N_T_A_X  E_R_R_O_R: LY set to DI, but NY is not equal to NE.",
        "  F_A_T_A_L  E_R_R_O_R: Syntax errors found."}, false, true, ""},
      {"group2", "T\nDA NI=2 NO=10 NG=2\nCM\n1\n0 1\nOU\nSecond group\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: No DA-line found in group  2"}, false, true, ""},
      {"noni", "T\nDA NO=10\nOU\n", {"  F_A_T_A_L  E_R_R_O_R: NI not specified."},
       false, false, ""},
      {"toomany", "T\nDA NI=2 NO=10\nCM\n1\n0 1\nMO NY=2 NX=1 NE=1 NK=1\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: Number of variables in the model exceeds number",
        "                         of variables in the matrix to be analyzed."}, false, true, ""},
      {"pabefore", "T\nDA NI=2 NO=10\nPA LY\n1\n1\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: MO line missing or out of order"}, false, false, ""},
      {"ng", "T\nDA NI=2 NO=10 NG=2\nCM\n1\n0 1\nOU\nG2\nDA NI=2 NO=10 NG=3\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: The number of groups (NG) can not be respecified"}, false,
       true, ""},
      {"keyword", "T\nDA NI=2 NO=10 QX=1\nCM\n1\n0 1\nOU\n",
       {"S_Y_N_T_A_X  E_R_R_O_R: QX is not a valid keyword."}, false, true, ""},
      {"galvir", "T\nDA NI=2 NO=3\nLA\nA B\nRA\n1 2\n3 4\n5 7\nOR\nOU\n",
       {"        Calling GALVIR when line", "        OR", "        was read"}, true, false, ""},
      {"fewcases", "T\nDA NI=2 NO=1\nRA\n1 2\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: Fewer than 2 cases were read from the raw data (1);"},
       false, false, ""},
      {"number", "T\nDA NI=2 NO=10\nCM\n1\n0 x\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: The value \"x\" is not a number. The line was:"},
       false, false, ""},
      {"toofew", "T\nDA NI=3 NO=10\nCM\n1\n0 1\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: The value \"OU\" is not a number. The line was:"},
       false, false, ""},
      {"linename", "T\nDA NI=2 NO=10\nCM\n1\n0 1\nXX\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: XX is not a valid line name."}, false, false, ""},
      {"shortfile", "T\nDA NI=3 NO=10\nRA FI=short.dat\nOU\n",
       {"  F_A_T_A_L  E_R_R_O_R: Unexpected End of File encountered in file"}, false, false, ""},
      {"size", "T\nDA NI=50 NO=100\nOU\n",
       {"           The problem requires a workspace of at least    11832 bytes",
        "           only   8192 available"}, false, false, "1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file(c.name + ".ks8"), c.commands);
    writeFile(dir.file("short.dat"), "1 2 3\n4 5\n");
    const RunResult r = runKorvel(dir, c.name, c.size);
    EXPECT_NE(r.status, 0) << c.name;
    const std::string& text = c.console ? r.console : r.report;
    for (const std::string& m : c.messages)
      EXPECT_NE(text.find(m), std::string::npos) << c.name << ": " << m << "\n" << text;
    EXPECT_EQ(fs::exists(dir.file(c.name + ".DSF")), c.dsf) << c.name;
  }
}

// A keyword value outside the range the guide gives is refused before any fit, in either
// language, with the keyword and the value as it was written.
TEST(MatrixLanguageCli, KeywordValuesOutsideTheirRangesAreRefused) {
  const std::string matrix =
      "Three tests\nDA NI=3 NO=100 MA=CM\nCM\n1\n.5 1\n.4 .3 1\n"
      "MO NX=3 NK=1 LX=FR PH=ST TD=DI,FR\nOU ME=ML ND=3\n";
  const std::string plain =
      "Three tests\nObserved Variables: A B C\nCovariance Matrix\n1\n.5 1\n.4 .3 1\n"
      "Sample Size = 100\nLatent Variables: F\nRelationships:\nA B C = F\nNumber of Decimals = 3\n"
      "End of Problem\n";
  struct Case {
    bool plain;
    std::string from, to;  // the text of the command file replaced
    std::string message;
  };
  const std::string whole1 = " must be a whole number from 1 to 1999999999.";
  const std::vector<Case> cases = {
      {false, "ND=3", "ND=10", "ND=10 is not valid: ND must be a whole number from 0 to 9."},
      {false, "ND=3", "ND=3 IT=abc", "IT=abc is not valid: IT" + whole1},
      {false, "ND=3", "ND=3 IT=2.5", "IT=2.5 is not valid: IT" + whole1},
      {false, "ND=3", "ND=3 IT=FU", "IT=FU is not valid: IT" + whole1},
      {false, "ND=3", "ND=3 EP=abc", "EP=abc is not valid: EP must be a positive number."},
      {false, "ND=3", "ND=3 RP=0", "RP=0 is not valid: RP" + whole1},
      {false, "ND=3", "ND=3 AD=abc", "AD=abc is not valid: AD must be a whole number from 0 (none, as OFF) to 1999999999, or OFF."},
      // a whole number beyond the largest a keyword takes names that limit
      {false, "ND=3", "ND=3 IT=2000000000", "IT=2000000000 is not valid: IT" + whole1},
      {false, "ND=3", "ND=3 AD=100000000000",
       "AD=100000000000 is not valid: AD must be a whole number from 0 (none, as OFF) to 1999999999, or OFF."},
      {false, "ND=3", "ND=3 RP=2147483647", "RP=2147483647 is not valid: RP" + whole1},
      {false, "NO=100", "NO=2000000000", "NO=2000000000 is not valid: NO must be a whole number from 0 to 1999999999."},
      {true, "Number of Decimals = 3", "Options: IT=2000000000", "IT=2000000000 is not valid: IT" + whole1},
      {true, "Number of Decimals = 3", "Iterations = 2147483647",
       "Iterations = 2147483647 is not valid: the value" + whole1},
      {false, "NI=3", "NI=abc", "NI=abc is not valid: NI" + whole1},
      {false, "NO=100", "NO=-1", "NO=-1 is not valid: NO must be a whole number from 0 to 1999999999."},
      {false, "NO=100", "NO=100 WT=4", "WT=4 is not valid: WT must be a variable number from 1 to NI (3)."},
      {false, "NO=100", "NO=100 ST=x", "ST=x is not valid: ST must be a variable number from 1 to NI."},
      {true, "Number of Decimals = 3", "Number of Decimals = 12",
       "Number of Decimals = 12 is not valid: the value must be a whole number from 0 to 9."},
      {true, "Number of Decimals = 3", "Options: ND=10", "ND=10 is not valid: ND must be a whole number from 0 to 9."},
      {true, "Number of Decimals = 3", "Options: IT=abc", "IT=abc is not valid: IT" + whole1},
      {true, "Number of Decimals = 3", "Iterations = abc", "Iterations = abc is not valid: the value" + whole1},
      {true, "Sample Size = 100", "Sample Size = -5",
       "Sample Size = -5 is not valid: the value must be a whole number from 0 to 1999999999."},
      {true, "Sample Size = 100", "Sample Size = abc", "Sample Size = abc: \"abc\" is not a number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    TempDir dir;
    std::string text = c.plain ? plain : matrix;
    text.replace(text.find(c.from), c.from.size(), c.to);
    writeFile(dir.file("k.ks8"), text);
    const RunResult r = runKorvel(dir, "k");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.report.find(c.message), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("A non-valid value specified"), std::string::npos);
    // (a sample size that is no number leaves the problem without one, which is then said)
    if (c.to != "Sample Size = abc") {
      EXPECT_EQ(r.report.find("Sample size not specified"), std::string::npos);
    }
    EXPECT_EQ(r.report.find("Chi-Square"), std::string::npos);
  }
}


// A title or a label is text: a title that begins with "Weight" or holds "missing code", a
// label line that begins with a variable named weight, or a selection of it, in either
// language, gives the fit of the same model with other names (lavaan, testdata/label_text).
TEST(MatrixLanguageCli, TitlesAndLabelsAreText) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/label_text/expected.txt");
  const std::string model =
      "RA FI=davis_M.dat\nMO NX=4 NK=2 LX=FU,FI PH=SY,FR TD=DI,FR TX=FR\nFR LX(3,1) LX(4,2)\n"
      "VA 1.0 LX(1,1) LX(2,2)\nOU ME=ML ND=3\n";
  const auto matrix = [&](const std::string& title, const std::string& labels, const std::string& select) {
    return title + "\nDA NI=4 NO=82 MA=CM\nLA\n" + labels + "\n" + select + model;
  };
  const std::string plain =
      "Weight and height of 82 men, missing code 77 in the title\nObserved Variables\nweight height repwt repht\n"
      "Raw Data from File davis_M.dat\nLatent Variables: W H\nRelationships:\nweight = 1*W\nrepwt = W\n"
      "height = 1*H\nrepht = H\nOptions: ND=3\nEnd of Problem\n";
  struct Case {
    const char* name;
    std::string commands;
    const char* extension;
  } cases[] = {
      {"names", matrix("Measured and reported wt and ht", "wt ht repwt repht", ""), "ks8"},
      {"label", matrix("Measured and reported weight and height of 82 men", "weight height repwt repht", ""), "ks8"},
      {"title", matrix("Weight and height of 82 men, missing code 77", "wt ht repwt repht", ""), "ks8"},
      {"select", matrix("Weight of 82 men", "weight height\nrepwt repht", "SE\nweight height repwt repht /\n"), "ks8"},
      {"plain", plain, "spl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::copy_file(std::string(SUITE_TEST_DIR) + "/tests/testdata/label_text/davis_M.dat", dir.file("davis_M.dat"));
    const std::string command = std::string(c.name) + "." + c.extension;
    writeFile(dir.file(command), c.commands);
    ASSERT_EQ(drivertest::runProgram({kProgram, command, "run.out", "-NWIN"}, dir.path(), {"/dev/null", "/dev/null", "/dev/null"}), 0);
    const std::string report = readFile(dir.file("run.out"));
    EXPECT_EQ(report.find("Missing Data"), std::string::npos);
    const auto chisq = engines::testsupport::numbersAfter(report, "Minimum Fit Function Chi-Square =");
    ASSERT_FALSE(chisq.empty()) << report;
    EXPECT_TRUE(engines::testsupport::printedIs(chisq[0], ref.at("chisq"))) << chisq[0];
    if (c.extension == std::string("ks8")) {
      // the means of the data, and the error variances
      const auto lines = engines::testsupport::textLines(report);
      std::vector<std::string> means, td;
      for (size_t i = 0; i + 4 < lines.size(); ++i) {
        if (means.empty() && lines[i].find(" Means") == 0) means = engines::testsupport::numbersAfter(lines[i + 4], "^");
        if (lines[i].find("THETA-DELTA") != std::string::npos && lines[i].find("         THETA-DELTA") == 0)
          td = engines::testsupport::numbersAfter(lines[i + 4], "^");
      }
      ASSERT_EQ(means.size(), 4u) << report;
      ASSERT_EQ(td.size(), 4u) << report;
      for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(engines::testsupport::printedIs(means[k], ref.at("mean_" + std::to_string(k + 1)))) << means[k];
        EXPECT_TRUE(engines::testsupport::printedIs(td[k], ref.at("td_" + std::to_string(k + 1)))) << td[k];
      }
    }
  }
}


// Every MA= kind from raw data analyses the matrix that the data-preparation program writes
// for it (covariances, correlations, moments about zero of divisor N, augmented moments with the
// constant's moment 1), and the regressions through the moment matrices are lm's, also from
// that program's MM and AM files, also with a variable of the AM file left out (carData::Duncan,
// testdata/moment_kinds/reference.R). Under MA=AM the constant is the model's last variable.
TEST(MatrixLanguageCli, EveryMomentKindIsTheMatrixOfItsName) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/moment_kinds/expected.txt");
  struct Case {
    const char* ma;
    const char* data;    // the data line
    const char* model;   // MO line
    const char* matrix;  // the reference key of the printed matrix ("" none)
    const char* gamma;   // the reference key of GAMMA ("" none)
    const char* select = "";  // SE line and its variables
  } cases[] = {
      {"CM", "RA FI=duncan.dat", "MO NY=1 NX=2 FI", "CM", ""},
      {"KM", "RA FI=duncan.dat", "MO NY=1 NX=2 FI", "KM", ""},
      {"MM", "RA FI=duncan.dat", "MO NY=1 NX=2 FI", "MM", "MM_gamma"},
      {"AM", "RA FI=duncan.dat", "MO NY=1 NX=3 FI", "AM", "AM_gamma"},
      {"MM", "MM FI=d_MM.mat", "MO NY=1 NX=2 FI", "", "MM_gamma"},
      {"AM", "AM FI=d_AM.mat", "MO NY=1 NX=3 FI", "AM", "AM_gamma"},
      {"AM", "AM FI=d_AM.mat", "MO NY=1 NX=2 FI", "", "AM_educ_gamma", "SE\nprestige educ CONST /\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ma) + " " + c.data);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "moment_kinds");
    const bool file = std::string(c.data).rfind("RA", 0) != 0;
    const std::string labels = std::string("prestige income educ") + (file && std::string(c.ma) == "AM" ? " CONST" : "");
    writeFile(dir.file("k.ks8"), std::string("Duncan\nDA NI=") + (file && std::string(c.ma) == "AM" ? "4" : "3") +
                                     " NO=45 MA=" + c.ma + "\nLA\n" + labels + "\n" + c.data + "\n" + c.select + c.model +
                                     "\nOU ME=ML ND=6\n");
    const RunResult r = runKorvel(dir, "k");
    ASSERT_EQ(r.status, 0) << r.report;
    const std::vector<std::string> lines = ts::textLines(r.report);
    if (*c.matrix) {
      // the analysed matrix: the rows of the first matrix printed after the lines read
      const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.size() > 7 && l.compare(l.size() - 6, 6, "Matrix") == 0 && l.find("Parameter") == std::string::npos;
      });
      ASSERT_NE(head, lines.end());
      std::vector<std::string> printed;
      for (auto l = head + 4; l != lines.end() && !l->empty(); ++l)
        for (const std::string& v : ts::numbersAfter(*l, R"(^\s*\S+)")) printed.push_back(v);
      const std::vector<double>& want = ref.at(c.matrix);
      ASSERT_EQ(printed.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(ts::printedIs(printed[k], want[k])) << printed[k] << " for " << want[k];
    }
    if (*c.gamma) {
      const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l == "         GAMMA"; });
      ASSERT_NE(head, lines.end()) << r.report;
      const std::vector<std::string> gamma = ts::numbersAfter(*(head + 4), R"(^\s*\S+)");
      const std::vector<double>& want = ref.at(c.gamma);
      ASSERT_EQ(gamma.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(ts::printedIs(gamma[k], want[k])) << gamma[k] << " for " << want[k];
    }
  }
  // the constant left out of the model of raw data: refused, naming the keyword and the cause
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "moment_kinds");
  writeFile(dir.file("k.ks8"), "Duncan\nDA NI=3 NO=45 MA=AM\nLA\nprestige income educ\nRA FI=duncan.dat\n"
                               "MO NY=1 NX=2 FI\nOU ME=ML ND=6\n");
  const RunResult r = runKorvel(dir, "k");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.report.find("MA=AM: the model's 3 variables leave out the constant, which raw data do not hold;"),
            std::string::npos) << r.report;
  // an AM file's constant left out of the model or not last: refused, never another variable's
  // moments taken for the constant's
  for (const char* select : {"prestige income educ /", "prestige CONST educ /"}) {
    SCOPED_TRACE(select);
    TempDir d2;
    drivertest::copyKorvelFixture(d2, "moment_kinds");
    writeFile(d2.file("k.ks8"), std::string("Duncan\nDA NI=4 NO=45 MA=AM\nLA\nprestige income educ CONST\n"
                                            "AM FI=d_AM.mat\nSE\n") + select + "\nMO NY=1 NX=2 FI\nOU ME=ML ND=6\n");
    const RunResult bad = runKorvel(d2, "k");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.report.find("MA=AM: the constant, variable 4 (CONST), must be the last of the model's 3 variables;"),
              std::string::npos) << bad.report;
  }
}


// A label or name keeps 8 characters (the system files hold 8): a longer one keeps its first 8
// and is matched whole, so that it never selects another variable (the selection of the long
// names is R's, var(d[, c(2, 4)])); two that are one once cut are refused naming both, in either
// language, and so are two that are one in the 8 bytes the files keep; a name given twice is
// refused naming it and its variables.
TEST(MatrixLanguageCli, LongNamesAreMatchedWholeNeverCut) {
  const std::string data = "1 2 3 4\n2 1 4 3\n3 5 2 6\n4 3 6 5\n5 6 4 7\n";
  const std::string matrix = "Tests\nDA NI=4 NO=5 MA=CM\nLA\nLABELS\nRA FI=d.dat\nSE\nSELECT /\nMO NX=2 NK=2 LX=ID TD=ZE PH=SY,FR\nOU ND=3\n";
  const std::string plain = "Tests\nObserved Variables: NAMES\nRaw Data from File d.dat\nSample Size = 5\n"
                            "Relationships:\nREL\nEnd of Problem\n";
  struct Case {
    bool plain;
    std::string names, rest;  // the labels (names) and the selection (relationship)
    int status;
    std::string message;  // in the report ("": none)
  };
  const std::vector<Case> cases = {
      {false, "verbal_test_1 verbal_test_2 math_test_1 math_test_2", "verbal_test_2 math_test_2", 1,
       "The labels verbal_test_1 and verbal_test_2 are the same in their first 8 characters (verbal_t),"},
      {false, "verbal_one verbal_two math_one math_two", "verbal_two math_two", 0, " Covariance Matrix\n\n"
       "            verbal_t   math_two\n\n verbal_t      4.300\n math_two      3.250      2.500\n"},
      {false, "verbal_one verbal_two math_one math_two", "verbal_three math_two", 1,
       "W_A_R_N_I_N_G: Variable \"verbal_three\" is not defined."},
      {true, "verbal_test_1 verbal_test_2 math_test_1 math_test_2", "verbal_test_2 = math_test_2", 1,
       "The names verbal_test_1 and verbal_test_2 are the same in their first 8 characters (verbal_t),"},
      {true, "verbal_one verbal_two math_one math_two", "verbal_three = math_two", 1,
       "W_A_R_N_I_N_G: Variable \"VERBAL_THREE\" is not defined."},
      {true, "verbal_one verbal_two math_one math_two", "verbal_two = math_two", 0, ""},
      {true, "x1 x2 x1 x4", "x2 = x4", 1, "At least two variable names are identical.\n\n"
                                          "                         x1 is the name of variables 1 and 3."},
      // characters, not bytes: a label of up to 8 is printed whole in its columns; the files keep
      // its whole characters in 8 bytes, where two labels must not become one
      {false, "x1 \u00c4\u00c4\u00c4\u00c4\u00c4 a\u00c4\u00c4\u00c4\u00c4 Gr\u00f6\u00dfe", "\u00c4\u00c4\u00c4\u00c4\u00c4 Gr\u00f6\u00dfe", 0,
       " Covariance Matrix\n\n               \u00c4\u00c4\u00c4\u00c4\u00c4      Gr\u00f6\u00dfe\n\n    \u00c4\u00c4\u00c4\u00c4\u00c4      4.300\n"
       "    Gr\u00f6\u00dfe      3.250      2.500\n"},
      {false, "\u00c4\u00c4\u00c4\u00c4\u00c41 \u00c4\u00c4\u00c4\u00c4\u00c42 x3 x4", "x3 x4", 1,
       "The labels \u00c4\u00c4\u00c4\u00c4\u00c41 and \u00c4\u00c4\u00c4\u00c4\u00c42 are the same in the 8 bytes the system files keep of a label "
       "(\u00c4\u00c4\u00c4\u00c4):\n\n                         \u00c4\u00c4\u00c4\u00c4\u00c42 takes 11 bytes in UTF-8"},
      {true, "\u00c4\u00c4\u00c4\u00c4\u00c41 \u00c4\u00c4\u00c4\u00c4\u00c42 x3 x4", "x3 = x4", 1,
       "The names \u00c4\u00c4\u00c4\u00c4\u00c41 and \u00c4\u00c4\u00c4\u00c4\u00c42 are the same in the 8 bytes the system files keep of a label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names + " / " + c.rest);
    TempDir dir;
    writeFile(dir.file("d.dat"), data);
    std::string text = c.plain ? plain : matrix;
    text.replace(text.find(c.plain ? "NAMES" : "LABELS"), c.plain ? 5 : 6, c.names);
    text.replace(text.find(c.plain ? "REL" : "SELECT"), c.plain ? 3 : 6, c.rest);
    writeFile(dir.file("k.ks8"), text);
    const RunResult r = runKorvel(dir, "k");
    EXPECT_EQ(r.status, c.status) << r.report;
    if (!c.message.empty()) {
      EXPECT_NE(r.report.find(c.message), std::string::npos) << r.report;
    }
  }
}

}  // namespace
}  // namespace korvel
