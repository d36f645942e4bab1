// The program as a process: command line, console, report and ready file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../shared/tests/support/run_program.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string console;
  std::string report;
  bool ready = false;
  std::string readyText;
};

class Cli : public ::testing::Test {
protected:
  void SetUp() override {
  }
  void file(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    galvir::testsupport::writeText(dir_ / name, text);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs galvir27 in the test folder with the given words; standard input is empty.
  Result run(const std::vector<std::string>& words, const std::string& reportName = "job.out",
             const std::string& readyFolder = "") {
    const std::string program = std::string(SUITE_BINARY_DIR) + "/engines/galvir/galvir27";
    std::vector<std::string> copy = words;
    copy.insert(copy.begin(), program);
    Result r;
    r.status = engines::testsupport::runProgram(copy, dir_, {"/dev/null", "console.txt", ""});
    r.console = slurp(dir_ / "console.txt");
    fs::remove(dir_ / "console.txt");
    r.report = slurp(dir_ / reportName);
    const fs::path ready = dir_ / readyFolder / "GALREADY.FIL";
    r.ready = fs::exists(ready);
    if (r.ready) r.readyText = slurp(ready);
    return r;
  }

  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
};

const char* const kSyntaxJob = "Three variables\nDA NI=3 NO=10 XX=5\nRA FI=data.raw\nOU MA=CM\n";

TEST_F(Cli, BadSizeValue) {
  file("job.gv2", kSyntaxJob);
  file("data.raw", "1 2 3\n");
  for (const char* word : {"-SIZE=", "-SIZE=12x", "-SIZE=abc"}) {
    const Result r = run({"job.gv2", "job.out", word, "-NWIN"});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.console,
              " Value for -SIZE=parameter should be an integer    8192\n"
              " This value should follow immediately after the equal sign\n")
        << word;
    EXPECT_FALSE(r.ready) << word;
    EXPECT_FALSE(fs::exists(dir_ / "job.out")) << word;
  }
  // Without -NWIN as well: the lines must be visible.
  const Result w = run({"job.gv2", "job.out", "-SIZE=x"});
  EXPECT_NE(w.console.find("should be an integer"), std::string::npos);
  EXPECT_FALSE(w.ready);
}

TEST_F(Cli, ModelFileEndsAtOnce) {
  file("model.MSF", "binary");
  const Result r = run({"model.MSF", "model.out"}, "model.out");
  EXPECT_NE(r.status, 0);
  // said on the console, as nothing else is written
  EXPECT_EQ(r.console,
            " model.MSF is a model file (.MSF), not a command file: galvir27 reads command files only. GALVIR stopped.\n");
  EXPECT_FALSE(r.ready);
  EXPECT_FALSE(fs::exists(dir_ / "model.out"));
  EXPECT_EQ(slurp(dir_ / "model.MSF"), "binary");
}

TEST_F(Cli, WindowModeShowsOnlyErrorsAndLeavesReadyFile) {
  file("job.gv2", "Only a title\n");
  file("GALREADY.FIL", "stale\n");
  const Result r = run({"job.gv2", "job.out", "-WIN"});
  EXPECT_EQ(r.status, 1);  // a file without a problem
  EXPECT_EQ(r.console, "F_A_T_A_L  E_R_R_O_R: NO PROBLEM FOUND IN THE COMMAND FILE job.gv2.\n");
  ASSERT_TRUE(r.ready);
  EXPECT_EQ(r.readyText, "1\n");  // the run stopped: no success for the calling program
  EXPECT_NE(r.report.find("      G A L V I R  2.72"), std::string::npos);
  EXPECT_NE(r.report.find(" The following lines were read from file job.gv2:"), std::string::npos);
}

TEST_F(Cli, ReadyFileInTheCommandFileFolder) {
  file("sub.dir/job.gv2", kSyntaxJob);
  file("sub.dir/data.raw", "1 2 3\n");
  const Result r = run({"sub.dir/job.gv2", "job.out"}, "sub.dir/job.out", "sub.dir");
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(r.ready);
  EXPECT_EQ(r.readyText, "1\n");  // the run stopped: no success for the calling program
  EXPECT_FALSE(fs::exists(dir_ / "GALREADY.FIL"));
}

TEST_F(Cli, NoWindowShowsBannerAndLeavesNoReadyFile) {
  file("job.gv2", "Only a title\n");
  const Result r = run({"job.gv2", "job.out", "-SIZE=100", "-NWIN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("        +----------------------------------+\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("         |        G A L V I R  2.72         |\n"), std::string::npos);
  EXPECT_NE(r.console.find("         |Available Workspace   819200 bytes|\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("        Revision GALVIR272_03/29/2005\n"), std::string::npos);
  EXPECT_FALSE(r.ready);
}

TEST_F(Cli, SyntaxErrorEndToEnd) {
  file("job.gv2", kSyntaxJob);
  file("data.raw", "1 2 3\n");
  const Result r = run({"job.gv2", "job.out", "-NWIN"});
  EXPECT_EQ(r.status, 1);
  const std::string m101 = " S_Y_N_T_A_X  E_R_R_O_R: XX IS NOT A VALID PARAMETER NAME. ERROR CODE 101.\n";
  const std::string m301 = " F_A_T_A_L  E_R_R_O_R: SYNTAX ERROR(S) FOUND. PROBLEM NOT RUN. ERROR CODE 301.\n";
  const size_t a = r.report.find(m101), b = r.report.find(m301);
  ASSERT_NE(a, std::string::npos) << r.report;
  ASSERT_NE(b, std::string::npos) << r.report;
  EXPECT_LT(a, b);
  EXPECT_NE(r.console.find("        F_A_T_A_L  E_R_R_O_R: SYNTAX ERROR(S) FOUND. PROBLEM NOT RUN.\n"), std::string::npos);
  EXPECT_EQ(slurp(dir_ / "data.raw"), "1 2 3\n");  // the user's data file is untouched
}

TEST_F(Cli, FatalSetupErrors) {
  struct Case { const char* job; const char* report; const char* console; };
  const Case cases[] = {
      {"T\nDA NI=3\nRA FI=data.raw\nQQ NOTHING\nOU\n", "ERROR CODE 404.", "IS NOT A VALID LINE NAME."},
      {"T\nDA NO=10\nRA FI=data.raw\nOU MA=CM\n", "\n                       ERROR CODE 402.\n",
       "        F_A_T_A_L  E_R_R_O_R: NI MUST BE SPECIFIED.\n"},
      {"T\nDA NI=2\nOU MA=CM\n",
       " F_A_T_A_L  E_R_R_O_R: NO DATA FILE SPECIFIED. PROGRAM STOPPED.\n                       ERROR CODE 405.\n"
       " The following    2 Variable Labels have been read:\n     VAR 1     VAR 2\n",
       "        F_A_T_A_L  E_R_R_O_R: NO DATA FILE SPECIFIED.\n"},
      {"T\nDA NI=2\nRA FI=missing.raw\nOU\n", "PROGRAM STOPPED. ERROR CODE 403.", "CANNOT FIND THE FILE"},
  };
  file("data.raw", "1 2 3\n");
  for (const Case& c : cases) {
    file("job.gv2", c.job);
    const Result r = run({"job.gv2", "job.out", "-NWIN"});
    EXPECT_EQ(r.status, 1) << c.job;
    EXPECT_NE(r.report.find(c.report), std::string::npos) << r.report;
    EXPECT_NE(r.console.find(c.console), std::string::npos) << r.console;
  }
}

// The table of response patterns goes beside the data file under its stem, whatever the data
// file's kind; a user's file named FREQ stays, and a data file that would be its own output is
// refused untouched.
TEST_F(Cli, ResponsePatternsBesideTheDataFile) {
  galvir::testsupport::copyFixture(galvir::testsupport::testData("gb_spss"), dir_, {"numbers_raw.sav"});
  file("FREQ", "a user's own file\n");
  file("items.dat", "1 2 3\n2 1 3\n1 2 3\n3 3 1\n");
  struct Case { const char* data; const char* written; };
  const Case cases[] = {{"SP=numbers_raw.sav", "numbers_raw.FREQ"}, {"DA NI=3\nRA FI=items.dat", "items.FREQ"}};
  for (const Case& c : cases) {
    file("job.gv2", std::string("T\n") + c.data + "\nOR ALL\nOU MA=KM\n");
    const Result r = run({"job.gv2", "job.out", "-NWIN"});
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_NE(r.report.find("distinct response patterns"), std::string::npos) << r.report;
    EXPECT_TRUE(fs::exists(dir_ / c.written)) << c.data;
  }
  EXPECT_EQ(slurp(dir_ / "FREQ"), "a user's own file\n");

  fs::copy_file(dir_ / "numbers_raw.sav", dir_ / "own.FREQ");
  file("job.gv2", "T\nSP=own.FREQ\nOR ALL\nOU MA=KM\n");
  const Result r = run({"job.gv2", "job.out", "-NWIN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("cannot also be the output file own.FREQ"), std::string::npos) << r.console;
  EXPECT_EQ(slurp(dir_ / "own.FREQ"), slurp(dir_ / "numbers_raw.sav"));
}

// An SPSS file that cannot be read stops the problem with the report's reason on the console
// too, not with a complaint about what the file would have given.
TEST_F(Cli, UnreadableSpssFileGivesItsReasonOnTheConsole) {
  std::string bytes = galvir::testsupport::slurp(galvir::testsupport::testData("gb_spss/numbers_raw.sav"));
  bytes.replace(0, 4, "$FL3");
  file("items.sav", bytes);
  file("job.gv2", "T\nSP=items.sav\nOR ALL\nOU MA=PM\n");
  const Result r = run({"job.gv2", "job.out", "-NWIN"});
  EXPECT_EQ(r.status, 1);
  const std::string reason = "SPSS system file compressed with ZLIB (not supported): save the file uncompressed";
  EXPECT_NE(r.console.find("CANNOT READ THE DATA FILE items.sav: " + reason + "."), std::string::npos) << r.console;
  EXPECT_NE(r.report.find("\n" + std::string(23, ' ') + reason + ".\n"), std::string::npos) << r.report;
  EXPECT_EQ(r.console.find("NI MUST BE SPECIFIED"), std::string::npos) << r.console;
  EXPECT_EQ(r.report.find("NI MUST BE SPECIFIED"), std::string::npos) << r.report;
}

TEST_F(Cli, StructuralEquationCommandFileIsRefused) {
  file("model.gv2", "A model\nDA NI=2 NO=100\nObserved Variables: X Y\n");
  file("title.gv2", "A model\n Observed Variables X Y\nDA NI=2\n");
  const Result r = run({"title.gv2", "title.out", "-NWIN"}, "title.out");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("            Calling KORVEL:\n         Observed Variables X Y\n"), std::string::npos)
      << r.console;
  EXPECT_FALSE(r.ready);
  const Result w = run({"title.gv2", "title.out"}, "title.out");
  EXPECT_FALSE(w.ready);
}

TEST_F(Cli, ImputationStopsClearly) {
  file("job.gv2", "T\nEM CC=0.0001 IT=50 TC=1\nDA NI=2\n");
  const Result r = run({"job.gv2", "job.out", "-NWIN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("imputation"), std::string::npos) << r.console;
  EXPECT_FALSE(r.ready);
}

TEST_F(Cli, SyLineWithoutEqualSign) {
  file("job.gv2", "T\nSY data.gvd\nOU\n");
  const Result r = run({"job.gv2", "job.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report, " Syntax error, missing equal sign after SY\n");
  EXPECT_FALSE(r.ready);
}

}  // namespace

namespace {

// Started with no words and nothing on standard input to answer the questions: the usage line
// goes to standard error, nothing waits, the run ends with status 1.
TEST_F(Cli, NoArgumentsAndNoConsoleEndOnStandardError) {
  const std::string program = std::string(SUITE_BINARY_DIR) + "/engines/galvir/galvir27";
  const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
  const std::string command =
      "cd '" + dir_.string() + "' && '" + program + "' </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(out), "");
  EXPECT_EQ(slurp(err).rfind("usage: galvir27 CMD OUT", 0), 0u) << slurp(err);
}

}  // namespace

// A pass over many cases shows its count every 10th case up to 1 000 and then every 100th; the
// count a pass ends with (the last tenth case) is shown before the next line all the same.
TEST_F(Cli, ProgressLinesThinOutAndEndAsEveryTenth) {
  std::string data;
  for (int c = 0; c < 1234; ++c)
    data += std::to_string(1 + c % 7) + " " + std::to_string(1 + c * 3 % 11) + " " + std::to_string(1 + c * 5 % 13) + "\n";
  file("data.raw", data);
  file("job.gv2", "Three variables\nDA NI=3\nRA FI=data.raw\nOU MA=CM\n");
  const Result r = run({"job.gv2", "job.out", "-NWIN"});
  ASSERT_EQ(r.status, 0) << r.console;
  std::vector<std::string> first, second;
  std::istringstream lines(r.console);
  std::string after;  // the line after the last of the second pass
  for (std::string l; std::getline(lines, l);) {
    if (l.find("1st pass") != std::string::npos) first.push_back(l);
    else if (l.find("2nd pass") != std::string::npos) second.push_back(l);
    else if (!second.empty() && after.empty()) after = l;
  }
  // 10, 20, ..., 1000, 1100, 1200 and 1230
  ASSERT_EQ(first.size(), 103u) << r.console;
  EXPECT_EQ(first[99], "+       Reading DATA 1st pass case  1000 to be read");
  EXPECT_EQ(first[100], "+       Reading DATA 1st pass case  1100 to be read");
  EXPECT_EQ(first.back(), "+       Reading DATA 1st pass case  1230 to be read");
  // the second pass shows the weight so far and one
  ASSERT_EQ(second.size(), 103u) << r.console;
  EXPECT_EQ(second.back(), "+       Reading DATA 2nd pass case  1231 to be read    ");
  EXPECT_EQ(after, "        Computing tests of multivariate normality");
}
