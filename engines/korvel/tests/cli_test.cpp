// korvel87 run as a program on the command files of testdata/cli_*.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::lines;
using drivertest::maskTimes;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the program in dir with the arguments, standard input from /dev/null.
Result runProgram(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {kProgram};
  words.insert(words.end(), args.begin(), args.end());
  Result r;
  r.status = drivertest::runProgram(words, dir.path(), {"/dev/null", ".stdout", ".stderr"});
  r.out = readFile(dir.file(".stdout"));
  r.err = readFile(dir.file(".stderr"));
  fs::remove(dir.file(".stdout"));
  fs::remove(dir.file(".stderr"));
  return r;
}

// Copies testdata/<fixture>/* into dir.
void copyFixture(const TempDir& dir, const std::string& fixture) {
  for (const auto& e : fs::directory_iterator(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture))
    fs::copy_file(e.path(), dir.path() / e.path().filename());
}

// The files a run left in dir besides the given ones.
std::vector<std::string> leftovers(const TempDir& dir, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
  }
  return out;
}

std::string withDir(std::string text, const TempDir& dir) {
  const std::string d = dir.path().string();
  for (size_t p = text.find(d); p != std::string::npos; p = text.find(d, p))
    text.replace(p, d.size(), "<dir>");
  return text;
}

TEST(Cli, BannerWorkspaceAndConsoleSwitches) {
  struct Case {
    std::vector<std::string> extra;
    std::string expected;  // a line of standard output; "" for no output at all
  } cases[] = {
      {{"-NWIN", "-SIZE=2048"}, "         |Available Workspace 16777216 bytes|"},
      {{"-NWIN"}, "         |Available Workspace 67108864 bytes|"},
      {{"-NWIN", "-NOCON"}, ""},
      {{}, ""},  // window mode shows nothing
  };
  for (const auto& c : cases) {
    TempDir dir;
    copyFixture(dir, "cli_oneline");
    std::vector<std::string> args = {"one.ks8", "one.out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = runProgram(dir, args);
    if (c.expected.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      const auto out = lines(r.out);
      EXPECT_NE(std::find(out.begin(), out.end(), c.expected), out.end()) << r.out;
    }
    EXPECT_TRUE(fs::exists(dir.file("one.out")));
  }
}

TEST(Cli, SizeWithoutANumberRefusesAndWritesNoReport) {
  for (const std::string sz : {"-SIZE=", "-SIZE=x12"}) {
    TempDir dir;
    copyFixture(dir, "cli_oneline");
    const Result r = runProgram(dir, {"one.ks8", "one.out", "-NWIN", sz});
    EXPECT_EQ(r.status, 1);
    const auto err = lines(r.err);
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0], " Value for -SIZE=parameter should be an integer");
    EXPECT_EQ(err[1], " This value should follow immediately after the equal sign:");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(leftovers(dir, {"one.ks8"}), std::vector<std::string>{});
  }
}

TEST(Cli, EmptyCommandFileIsAnError) {
  TempDir dir;
  copyFixture(dir, "cli_empty");
  Result r = runProgram(dir, {"empty.ks8", "empty.out", "-NWIN", "-NOCON"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string report = maskTimes(readFile(dir.file("empty.out")));
  EXPECT_NE(report.find("F_A_T_A_L  E_R_R_O_R: The command file empty.ks8 holds no problem."),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Time used: ####.### Seconds"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("KORREADY.FIL")));
  EXPECT_EQ(leftovers(dir, {"empty.ks8", "empty.out"}), std::vector<std::string>{});

  // window mode: the message on standard error, the ready file never reports success
  r = runProgram(dir, {"empty.ks8", "empty.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The command file empty.ks8 holds no problem."), std::string::npos) << r.err;
  const auto ready = lines(readFile(dir.file("KORREADY.FIL")));
  ASSERT_EQ(ready.size(), 2u);
  std::istringstream is(ready[0]);
  int path = -1, status = -1;
  is >> path >> status;
  EXPECT_EQ(status, 8);
}

// What a newcomer met: every failed run says why, once, on standard error when no console
// window shows it, and the lines of a failed problem are not read as a new problem.
TEST(Cli, FailedRunsSayWhyOnce) {
  struct Case {
    std::string file;
    bool nwin;
    std::string message;     // in the report and on the console or standard error
    std::string notShown;    // a follow-on message that must not appear
  };
  const std::string daLine = "A line 'Observed Variables' or a DA line";
  const std::vector<Case> cases = {
      {"one.ks8", false, daLine, ""},
      {"nk25.ks8", true, "Unexpected End of File encountered in file nk25.ks8", ""},
      {"missingdata.ks8", true, "FILE nosuch.dat NOT FOUND", daLine},
      {"ni100000.ks8", true, "Not enough space for variable labels.", daLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    copyFixture(dir, "newcomer");
    fs::copy_file(std::string(SUITE_SOURCE_DIR) + "/examples/hs1939.dat", dir.file("hs1939.dat"));
    std::vector<std::string> args = {c.file, "run.out"};
    if (c.nwin) args.push_back("-NWIN");
    const Result r = runProgram(dir, args);
    EXPECT_EQ(r.status, 1);
    const std::string report = readFile(dir.file("run.out"));
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    const std::string shown = c.nwin ? r.out : r.err;
    const std::string console = c.message == "FILE nosuch.dat NOT FOUND" ? "File nosuch.dat not found."
                                                                         : c.message;
    EXPECT_NE(shown.find(console), std::string::npos) << shown;
    if (!c.notShown.empty()) {
      EXPECT_EQ(report.find(c.notShown), std::string::npos) << report;
      EXPECT_EQ(shown.find(c.notShown), std::string::npos) << shown;
    }
    // one problem, one banner
    EXPECT_EQ(report.find("The following lines were read"),
              report.rfind("The following lines were read"));
  }
}

TEST(Cli, NoArgumentsAndNoConsoleEndAtOnce) {
  TempDir dir;
  const Result r = runProgram(dir, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
}

TEST(Cli, TitleLinesOnlyGiveTheFatalMessage) {
  TempDir dir;
  copyFixture(dir, "cli_titles");
  const Result r = runProgram(dir, {"titles.ks8", "titles.out", "-NWIN", "-NOCON"});
  EXPECT_EQ(r.status, 1);
  const std::string expected =
      readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/cli_titles/expected.txt");
  EXPECT_EQ(withDir(maskTimes(readFile(dir.file("titles.out"))), dir), expected);
  EXPECT_EQ(leftovers(dir, {"titles.ks8", "titles.out", "expected.txt"}),
            std::vector<std::string>{});
}

TEST(Cli, ProblemReportHasTheHeaderAndScratchFilesAreGone) {
  TempDir dir;
  copyFixture(dir, "cli_da");
  const Result r = runProgram(dir, {"da.ks8", "da.out"});  // window mode
  EXPECT_EQ(r.status, 0);
  const auto rep = lines(maskTimes(readFile(dir.file("da.out"))));
  ASSERT_GT(rep.size(), 30u);
  EXPECT_EQ(rep[1], std::string(31, ' ') + " DATE: ##/##/####");
  EXPECT_EQ(rep[2], std::string(33, ' ') + " TIME: ##:##");
  EXPECT_EQ(rep[22], "");
  EXPECT_EQ(withDir(rep[23], dir), " The following lines were read from file da.ks8:");
  EXPECT_EQ(rep[25], " CFA of three factors");
  EXPECT_NE(std::find(rep.begin(), rep.end(), " DA NI=3 NO=100 MA=CM"), rep.end());
  bool fatal = false;
  for (const auto& l : rep) fatal = fatal || l.rfind("   F_A_T_A_L  E_R_R_O_R: ", 0) == 0;
  EXPECT_FALSE(fatal);
  EXPECT_EQ(rep.back(), std::string(27, ' ') + "Time used: ####.### Seconds");
  // the ready file tells the application that the problem ran
  std::istringstream ready(lines(readFile(dir.file("KORREADY.FIL")))[0]);
  int path = -1, status = -1;
  ready >> path >> status;
  EXPECT_EQ(status, 0);
  // the system files stay: data (DSF) and model (MSF)
  EXPECT_EQ(leftovers(dir, {"da.ks8", "da.out", "da.DSF", "da.MSF", "KORREADY.FIL"}),
            std::vector<std::string>{});
}

TEST(Cli, FileProblemsEndWithAMessageAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // expected in standard error
  } cases[] = {
      {{"nothere.ks8", "x.out"}, "Sorry, can not find the file nothere.ks8"},
      {{"nothere.ks8", "x.out", "-NWIN", "-NOCON"}, "Sorry, can not find the file nothere.ks8"},
      {{"adir", "x.out", "-NWIN", "-NOCON"}, "Sorry, adir is a folder, not a file"},
      {{"one.ks8", "one.ks8", "-NWIN", "-NOCON"}, "The output file must not be the input file"},
      {{"one.ks8", "one.out", "-NWIN", "-NOCON", "-SIZE=0"}, "Not enough memory to run KORVEL"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    copyFixture(dir, "cli_oneline");
    fs::create_directory(dir.file("adir"));
    const Result r = runProgram(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.file("one.ks8")), "One line of text\n");
    EXPECT_FALSE(fs::exists(dir.file("for114.tmp")));
  }
}

TEST(Cli, MemoryFailureInWindowModeStillLeavesAReadyFile) {
  TempDir dir;
  copyFixture(dir, "cli_oneline");
  const Result r = runProgram(dir, {"one.ks8", "one.out", "-SIZE=0"});
  EXPECT_EQ(r.status, 1);
  const auto ready = lines(readFile(dir.file("KORREADY.FIL")));
  ASSERT_EQ(ready.size(), 2u);
  std::istringstream is(ready[0]);
  int path = -1, status = -1;
  is >> path >> status;
  EXPECT_EQ(status, 8);  // never reported as a success
}

TEST(Cli, ConsoleAsReportIsTheStandardOutput) {
  TempDir dir;
  copyFixture(dir, "cli_empty");
  writeFile(dir.file("t.ks8"), "Just a title\n");
  const Result r = runProgram(dir, {"t.ks8", "CONSOLE", "-NWIN", "-NOCON"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" The following lines were read from file t.ks8:"), std::string::npos);
  EXPECT_NE(r.out.find("must follow immediately after title lines"), std::string::npos);
  EXPECT_NE(maskTimes(r.out).find("Time used: ####.### Seconds"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("CONSOLE")));
}

// A project's path diagram is the application's file: a run of the project, with a path diagram
// asked for or not, ending well or not, leaves the earlier diagram byte for byte and writes none.
TEST(Cli, ProjectRunKeepsTheEarlierPathDiagram) {
  const std::string model =
      "CFA of three factors\nDA NI=3 NO=100 MA=CM\nCM\n1.0\n0.5 1.0\n0.4 0.3 1.0\n"
      "MO NX=3 NK=1\nPD\nOU\n";
  const std::string earlier = std::string("\x05\x00\xff\xffold diagram\r\n", 17);
  struct Case {
    std::string input, commands, diagram;  // diagram "" : none before the run
    int status;
  } cases[] = {
      {"model.kpj", model, "model.PTH", 0},
      {"model.YPJ", model, "model.PTH", 0},
      {"model.kpj", model, "", 0},
      {"model.kpj", "", "model.PTH", 1},  // an empty command file ends the run
      {"model.kpj", "CFA\nDA NI=3 NO=100 MA=CM\nCM\n1.0\n0.5 1.0\n", "model.PTH", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " / " + c.commands.substr(0, 12));
    TempDir dir;
    writeFile(dir.file(c.input), c.commands);
    if (!c.diagram.empty()) writeFile(dir.file(c.diagram), earlier);
    const Result r = runProgram(dir, {c.input, "model.out"});  // as the application runs it
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.diagram.empty()) {
      EXPECT_FALSE(fs::exists(dir.file("model.PTH")));
    } else {
      ASSERT_TRUE(fs::exists(dir.file(c.diagram)));
      EXPECT_EQ(readFile(dir.file(c.diagram)), earlier);
    }
    if (c.status == 0) {
      // what the application draws the diagram from
      EXPECT_TRUE(fs::exists(dir.file("model.MSF")));
      EXPECT_TRUE(fs::exists(dir.file("model.FIT")));
      std::istringstream ready(lines(readFile(dir.file("KORREADY.FIL")))[0]);
      int path = -1, status = -1;
      ready >> path >> status;
      EXPECT_EQ(path, 1);  // a path diagram was asked for
      EXPECT_EQ(status, 0);
    }
  }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// A data-preparation line hands the file to the data-preparation program and ends the run;
// without a console window the reason still reaches standard error.
TEST(Cli, DataPreparationLineEndsTheRunWithItsReason) {
  TempDir dir;
  writeFile(dir.file("w.ks8"), "T\nDA NI=2 NO=10 MA=CM\nLA\nA B\nWEIGHT A\nOU\n");
  const Result r = runProgram(dir, {"w.ks8", "w.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Calling GALVIR when line\nWEIGHT A\nwas read\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvel
