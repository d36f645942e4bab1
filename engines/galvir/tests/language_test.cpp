// Words, numbers, value words and record formats of the command language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/statements.h"
#include "language/names.h"
#include "language/numbers.h"
#include "state.h"
#include "galvir_test.h"

namespace galvir {
namespace {

namespace fs = std::filesystem;

struct Language : ::testing::Test {
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();

  void SetUp() override {
    st.curdir.text = dir.string() + "/";
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  void TearDown() override {
    st.units.closeAll();
  }
  std::vector<std::string> report() {
    // The file is read through a separate stream, so text still buffered in the unit has to be
    // written out first.
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Opens a file with the given lines on a unit.
  int file(const std::string& name, const std::string& content, int unit = 20) {
    // The unit is opened with status Old, which expects an existing file, so the text is written
    // before the open.
    galvir::testsupport::writeText(dir / name, content);
    st.units.open(unit, (dir / name).string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    return unit;
  }
};

TEST_F(Language, NumbersAndValueWords) {
  struct Case {
    std::string text;
    double value;
    int status;
    int pos;  // position after the read
  };
  // One blank after a number is consumed with it: "=-9 V1" has its blank in column 4 and ends at
  // 5, on the V. Value words work in either case and by their first two letters, so "RMX" gives
  // the 10 of RM.
  const Case cases[] = {
      {"-9", -9.0, 0, 3},
      {"=-9 V1", -9.0, 0, 5},
      {"3-5", 3.0, 0, 2},          // the "-" is left for the range reader
      {",7", 7.0, 0, 3},
      {"1.5E3", 1500.0, 0, 6},
      {".25", 0.25, 0, 4},
      {"1.5D2", 150.0, 0, 6},
      {"1.5E-3 X", 0.0015, 0, 8},  // a signed exponent belongs to the number
      {"cm", 2.0, 0, 3},
      {"li", 1.0, 0, 3},
      {"PA", 0.0, 0, 3},
      {"TM=", 9.0, 0, 3},           // a value word stops at "="
      {"RMX", 10.0, 0, 4},
  };
  for (const Case& c : cases) {
    int pos = 1;
    // Starts at a value no case expects, so a read that leaves the status unset fails the check.
    int status = -5;
    EXPECT_DOUBLE_EQ(fnum(st, c.text, pos, static_cast<int>(c.text.size()), status), c.value) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
}

TEST_F(Language, NonValidValueKeepsThePreviousNumber) {
  int pos = 1;
  int status = 0;
  // This good read supplies the 42 that the failing reads below must return.
  fnum(st, "42", pos, 2, status);
  std::string bad = "E3 5";
  pos = 1;
  // "E3" has no digits before its exponent and is refused, but the position still moves past the
  // word and its blank to 4, so a caller can go on with the "5".
  EXPECT_DOUBLE_EQ(fnum(st, bad, pos, 4, status), 42.0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(pos, 4);
  // past the end the previous value comes back without a message
  pos = 5;
  EXPECT_DOUBLE_EQ(fnum(st, bad, pos, 4, status), 42.0);
  EXPECT_EQ(status, 0);
  const auto lines = report();
  // Two lines in all show that the read past the end added no message of its own.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: A NON-VALID VALUE SPECIFIED: E3");
  EXPECT_EQ(lines[1], std::string(26, ' ') + "ERROR CODE 102.");
}

TEST_F(Language, WordScanner) {
  struct Case {
    std::string text;
    int nw;
    std::string delims;
    std::string word;
    char term;
    int pos;
  };
  // Words come back right-justified in nw columns and longer ones keep their first nw characters.
  // Blanks around a delimiter are consumed with it, so "Y = X" ends at 5 and "Y=X" at 3, both on
  // the X. Quotes protect a blank inside a file name and are dropped, and "**" is reported as the
  // single terminator "^".
  const Case cases[] = {
      {"AB,CD", 8, ", ", "      AB", ',', 4},
      {"Y = X", 8, "= ", "       Y", '=', 5},
      {"Y=X", 8, "= ", "       Y", '=', 3},
      {"'my file.dat' X", 16, " ", "     my file.dat", ' ', 15},
      {"A ** 2", 8, "+-*^( ", "       A", '^', 6},
      {"A**2", 8, "+-*^( ", "       A", '^', 4},
      {"-X", 8, "+-*^( ", "       -", ' ', 2},  // a minus is a word of its own
      {"A - -B", 8, "+-*^( ", "       A", '-', 5},
      {"ABCDEFGHIJKL Z", 8, " ", "ABCDEFGH", ' ', 14},
      {"   ", 8, " ", "        ", ' ', 4},
      {"1=low", 4, "= ", "   1", '=', 3},
  };
  for (const Case& c : cases) {
    int pos = 1;
    std::string word;
    char term = '?';
    nxtwd(c.text, pos, static_cast<int>(c.text.size()), word, c.nw, c.delims, term);
    EXPECT_EQ(word, c.word) << c.text;
    EXPECT_EQ(term, c.term) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
}

TEST_F(Language, FormatOverTwoLines) {
  const int unit = file("data.raw", "(3F4.1,\n  F3.0)\n 1.0 2.0 3.0  4\n");
  std::string buf;
  int pos = 1;
  int len = 0;
  std::string format;
  EXPECT_EQ(fread(st, buf, pos, len, format, unit, kReadLine, 640), 0);
  EXPECT_EQ(format.substr(0, 7), "(3F4.1,");
  // A format line takes up 127 columns whatever its length, so the second line starts at offset
  // 127 and adds its 7 characters.
  EXPECT_EQ(format.size(), 127u + 7u);
  EXPECT_EQ(format.substr(127), "  F3.0)");
  std::string line;
  // The read must stop at the closing parenthesis: the next record on the unit is the first data
  // line.
  ASSERT_TRUE(st.units.readLine(unit, line));
  EXPECT_EQ(line, " 1.0 2.0 3.0  4");
}

TEST_F(Language, DataLineWithoutFormatIsReadAgain) {
  const int unit = file("data.raw", " 1 2 3\n 4 5 6\n");
  std::string buf;
  int pos = 1;
  int len = 0;
  // The old text shows that fread clears the format when the file has none.
  std::string format = "old";
  EXPECT_EQ(fread(st, buf, pos, len, format, unit, kReadLine, 640), 0);
  EXPECT_TRUE(format.empty());
  // The first record turned out to be data, so fread hands it back and readc must deliver it
  // again. Otherwise the first case would be lost.
  ASSERT_EQ(readc(st, buf, pos, len, unit, kReadLine), 0);
  EXPECT_EQ(buf, " 1 2 3");
}

TEST_F(Language, FreeFormat) {
  const int unit = file("data.raw", "*\n1 2\n");
  std::string buf;
  int pos = 1;
  int len = 0;
  std::string format;
  EXPECT_EQ(fread(st, buf, pos, len, format, unit, kReadLine, 640), 0);
  EXPECT_TRUE(format.empty());
  // Unlike a data line, the "*" record is used up, so readc goes on with the record after it.
  ASSERT_EQ(readc(st, buf, pos, len, unit, kReadLine), 0);
  EXPECT_EQ(buf, "1 2");
}

TEST_F(Language, UnbalancedFormat408) {
  // Two parentheses are opened and one is closed, so the format stays unbalanced even with all six
  // lines joined.
  const int unit = file("data.raw", "((F4.1,\nF4.1,\nF4.1,\nF4.1,\nF4.1,\nF4.1)\n");
  std::string buf;
  int pos = 1;
  int len = 0;
  std::string format;
  EXPECT_EQ(fread(st, buf, pos, len, format, unit, kReadLine, 640), 1);
  const auto lines = report();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 2], " F_A_T_A_L  E_R_R_O_R: PARENTHESIS DO NOT MATCH IN FORMAT.");
  EXPECT_EQ(lines.back(), std::string(23, ' ') + "PROGRAM STOPPED. ERROR CODE 408");
}

TEST_F(Language, FormatNeverOutgrowsItsArea) {
  // the single format buffer holds one line: a format that needs two is refused
  const int unit = file("labels.txt", "(3F4.1,\n  F3.0)\n");
  std::string buf;
  int pos = 1;
  int len = 0;
  std::string format;
  // The same format is accepted with a limit of 640 in FormatOverTwoLines; here the limit of 127
  // leaves no room for the second line.
  EXPECT_EQ(fread(st, buf, pos, len, format, unit, kReadLine, 127), 1);
  EXPECT_LE(format.size(), 127u);
}

}  // namespace
}  // namespace galvir
