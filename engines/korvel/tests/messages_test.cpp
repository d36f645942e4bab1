// The report message routine and the error stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "driver_test_util.h"
#include "output/messages.h"

namespace korvel {
namespace {

using drivertest::TempDir;

// Checks what er writes to the report and the console, what it returns and counts, and how both
// versions of erstop end a run. SetUp gives each test fresh units: unit 3 writes to a file in the
// test's own directory, while the console goes to a string stream. A test calls the routine on the
// shared State, then compares the report, read back from disk, with the text collected in out. The
// error-stop tests expect an exception, so they can go on to inspect which files remain.
class Messages : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&in, &out);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.lunits.console = 6;
  }
  // Flushes unit 3 first, since the file is read back by name while the unit still has it open.
  std::vector<std::string> report() {
    st.units.flush(3);
    return drivertest::lines(drivertest::readFile(dir.file("report.out")));
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  // Declared last and so destroyed first, while the streams whose addresses its units were given,
  // and the directory, still exist.
  State st;
};

TEST_F(Messages, TagsCountsAndResults) {
  struct Case {
    // len limits the text: with 3, "Goes on" prints as "Goe"; zero or less leaves only the tag.
    // The result follows the code's parity, odd giving 1 and even 0, whatever the mode.
    int mode, code, len;
    std::string text;
    std::string reportLine;  // "" when nothing is written
    int counted, result;
  } cases[] = {
      {2, 1, 5, "Fatal", "   F_A_T_A_L  E_R_R_O_R: Fatal", 0, 1},
      {2, 0, 3, "Goes on", "   F_A_T_A_L  E_R_R_O_R: Goe", 0, 0},
      {2, 3, 4, "stop", "                         stop", 0, 1},
      {2, 2, 4, "more", "                         more", 0, 0},
      {2, 10, 6, "Syntax", " S_Y_N_T_A_X  E_R_R_O_R: Syntax", 1, 0},
      {2, 12, 4, "cont", "                         cont", 0, 0},
      {0, 1, 4, "Warn", "          W_A_R_N_I_N_G: Warn", 0, 1},  // stop depends on the code
      {0, 12, 4, "cont", "          W_A_R_N_I_N_G: cont", 0, 0},
      {1, 10, 6, "Hidden", "", 1, 0},                              // counted, not printed
      {2, 1, 0, "ignored", "   F_A_T_A_L  E_R_R_O_R: ", 0, 1},     // the tag alone
      {2, 1, -3, "ignored", "   F_A_T_A_L  E_R_R_O_R: ", 0, 1},
  };
  for (const auto& c : cases) {
    // The State is shared by all cases, so the error count and the report keep growing; each case
    // is judged by its increase.
    const int before = st.synerr.count;
    const size_t lines = report().size();
    out.str("");
    EXPECT_EQ(er(st, c.mode, c.code, c.len, c.text), c.result) << c.text;
    EXPECT_EQ(st.synerr.count - before, c.counted) << c.text;
    const auto rep = report();
    if (c.reportLine.empty()) {
      EXPECT_EQ(rep.size(), lines) << c.text;
      EXPECT_EQ(out.str(), "");
    } else {
      // Each message adds two report lines, an empty one and the text; the console gets no empty
      // line.
      ASSERT_EQ(rep.size(), lines + 2) << c.text;
      EXPECT_EQ(rep[lines], "");
      EXPECT_EQ(rep[lines + 1], c.reportLine);
      // console: 8 blanks and the line without the leading blank, trailing blanks removed
      std::string con = "        " + c.reportLine.substr(1);
      while (con.back() == ' ') con.pop_back();
      EXPECT_EQ(out.str(), con + "\n");
    }
  }
}

TEST_F(Messages, TextIsCutAt128AndPaddedToLength) {
  const std::string longText(200, 'x');
  er(st, 2, 1, 200, longText);
  er(st, 2, 1, 10, "abc");
  const auto rep = report();
  ASSERT_EQ(rep.size(), 4u);
  // One leading blank, the other 24 characters of the tag, then 128 of the 200 given.
  EXPECT_EQ(rep[1].size(), 1u + 24u + 128u);
  EXPECT_EQ(rep[3], "   F_A_T_A_L  E_R_R_O_R: abc       ");
}

// a message given whole (one that names a long path) is never cut at the field's width
TEST_F(Messages, AWholeTextIsNotCut) {
  const std::string longText = "Line 2 of /" + std::string(150, 'd') + "/long.dat holds 3 values: the last 1 value ignored.";
  er(st, 0, 0, longText);
  const auto rep = report();
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[1], "          W_A_R_N_I_N_G: " + longText);
}

TEST_F(Messages, ConsoleOffLeavesTheReportAlone) {
  st.lunits.console = -1;
  // This overload takes no length and prints the text whole.
  er(st, 2, 1, "Quiet");
  EXPECT_EQ(out.str(), "");
  const auto rep = report();
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[1], "   F_A_T_A_L  E_R_R_O_R: Quiet");
}

TEST_F(Messages, WithoutAReportOnlyTheConsoleGetsTheLine) {
  st.units.close(3);
  EXPECT_EQ(er(st, 2, 3, "alone"), 1);
  // 32 blanks: 8 of console margin plus the 25 of an untagged line, less its leading one.
  EXPECT_EQ(out.str(), "                                alone\n");
}

TEST_F(Messages, ErrorStopShowsTheBoxAndRemovesScratchFiles) {
  st.msemfiles.output = "/some/where/report.out";
  const std::string scratch = dir.file("for110.tmp");
  st.units.open(110, scratch, engines::UnitTable::Form::Text);
  st.units.writeLine(110, "x");
  EXPECT_THROW(erstop(st), ErrorStop);
  EXPECT_FALSE(std::filesystem::exists(scratch));
  const auto con = drivertest::lines(out.str());
  ASSERT_EQ(con.size(), 10u);
  EXPECT_EQ(con[0], "");
  EXPECT_EQ(con[3], "  |  ERROR STOP TO PROGRAM- Reason given in your output    | ");
  // The name has 22 characters, so 33 blanks fill its 55-column field. This row lacks the trailing
  // blank of the ERROR STOP row, hence the difference of one below.
  EXPECT_EQ(con[6], "  | /some/where/report.out" + std::string(55 - 22, ' ') + "|");
  EXPECT_EQ(con[1].size(), con[6].size() + 1);
  EXPECT_EQ(con[9], "");
}

TEST_F(Messages, TwoLevelErrorStopCreatesTheReportAndDeletesTheScratchFiles) {
  const std::string report = dir.file("two.out");
  // The trailing blanks must not reach the file name or the console text, both checked below
  // without them.
  st.msemfiles.output = report + "   ";
  const char* scratch[][2] = {{"87", "for87.tmp"},   {"109", "for109.tmp"}, {"110", "mvr.tmp"},
                              {"111", "ids.tmp"},    {"112", "wrk.tmp"},    {"114", "for114.tmp"},
                              {"115", "for115.tmp"}, {"116", "for116.tmp"}};
  for (auto& f : scratch) st.units.open(std::stoi(f[0]), dir.file(f[1]), engines::UnitTable::Form::Text);
  const std::string other = dir.file("keep.dat");  // a file of another unit stays
  st.units.open(20, other, engines::UnitTable::Form::Text);
  EXPECT_THROW(twolevel::erstop(st), ErrorStop);
  for (auto& f : scratch) EXPECT_FALSE(std::filesystem::exists(dir.file(f[1]))) << f[1];
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(report));
  EXPECT_EQ(out.str(), "\n    ERROR STOP TO PROGRAM- See the output file named :\n     " + report +
                           "\n     For a possible explanation\n\n\n");

  out.str("");
  st.lunits.console = -1;  // no console: nothing shown, still a stop
  // The first stop already removed the scratch files, so this also shows that a repeated call
  // still throws.
  EXPECT_THROW(twolevel::erstop(st), ErrorStop);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace korvel
