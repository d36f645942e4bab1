/*
 * Checks the scanners that read an option line piece by piece, each taking a 1-based position and
 * moving it past what it consumed. Option lines go through linf, which matches a word against a
 * table and reads its value, while fnumb reads a number or up to two letter codes after a
 * delimiter. The fnumb tests build a fresh run state with its own report file, so error counts and
 * messages start empty for each line.
 */
#include "input/scanning.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "state.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using engines::UnitTable;

// A run whose report goes to a temporary file.
class ScanRun {
public:
  ScanRun() {
    std::string pattern = (fs::temp_directory_path() / "korvel_scanning_XXXXXX").string();
    // mkdtemp writes the final name into its argument, so pattern must be a writable string.
    dir_ = mkdtemp(pattern.data());
    st.units.open(st.lunits.report, (dir_ / "report.txt").string(), UnitTable::Form::Text,
                  UnitTable::Status::Replace);
  }
  ~ScanRun() {
    // The report is closed before its directory is deleted.
    st.units.closeAll();
    fs::remove_all(dir_);
  }
  std::string report() {
    // Buffered text must reach the file before a second stream reads it.
    st.units.flush(st.lunits.report);
    std::ifstream in(dir_ / "report.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  State st;

private:
  fs::path dir_;
};

TEST(Linf, ReadsPathDiagramOptions) {
  struct Case {
    const char* line;
    int entry;
    int ival;
    double xval;
    const char* word;
    int nextPos;
  } cases[] = {
      {"ST=2", 2, 2, 2.0, "ST", 6},        // ST is read as SS
      {"SS", 2, 1, 0.0, "SS", 4},
      {"LU=1.5 2", 1, 1, 1.5, "LU", 8},
      {"ND", 4, 1, 0.0, "ND", 4},
      {"ND=X", 4, 3, 0.0, "ND", 6},        // a value that does not parse
      {"TV = -2.9", 9, -2, -2.9, "TV", 11},
      {"IN SI=15", 7, 1, 0.0, "IN", 4},
      {"QQ=5", 0, 1, 0.0, "QQ", 4},        // not in the table: the value is not read
      {"SIZE=3", 6, 3, 3.0, "SI", 8},
  };
  for (const Case& c : cases) {
    const std::string line = c.line;
    // No case expects -9, so an output that linf leaves unset fails the test.
    int pos = 1, ival = -9;
    double xval = -9;
    std::string word;
    EXPECT_EQ(linf(line, pos, static_cast<int>(line.size()), kPathOptions, ival, xval, word), c.entry)
        << c.line;
    EXPECT_EQ(ival, c.ival) << c.line;
    EXPECT_DOUBLE_EQ(xval, c.xval) << c.line;
    EXPECT_EQ(word, c.word) << c.line;
    // The end of the line counts as a delimiter: "SS" has two characters and leaves pos at 4.
    EXPECT_EQ(pos, c.nextPos) << c.line;
  }
}

TEST(Fnumb, ReadsNumbersAndCodes) {
  // A second code is weighted by 100: FU is 11 and FI is 8, giving 8 * 100 + 11 = 811. A third is
  // left unread, so "=ZE,DI,SY" stops at position 8, on SY.
  struct Case {
    const char* line;
    double value;
    int nextPos;
  } cases[] = {
      {"=FU,FI", 811, 8},   {"=-.5", -0.5, 6},    {"=- 2", -2, 6},     {"=KM", 3, 5},
      {"=km", 3, 5},        {"=FU,3", 3, 7},      {"=ML NO=5", 0, 5},  {"=ZE,DI,SY", 201, 8},
      {",SY", 3, 5},        {"=1.5D2", 150, 8},   {"", 0, 1},          {"=DWLS", 5, 7},
      {"=FULL,FIXED", 811, 13},
  };
  for (const Case& c : cases) {
    ScanRun run;
    const std::string line = c.line;
    int pos = 1;
    EXPECT_DOUBLE_EQ(fnumb(run.st, line, pos, static_cast<int>(line.size())), c.value) << c.line;
    EXPECT_EQ(pos, c.nextPos) << c.line;
    EXPECT_EQ(run.st.synerr.count, 0) << c.line;
  }
}

TEST(Fnumb, ReportsAnInvalidValue) {
  ScanRun run;
  const std::string line = "=XX";
  int pos = 1;
  EXPECT_EQ(fnumb(run.st, line, pos, 3), 0.0);
  EXPECT_EQ(run.st.synerr.count, 1);
  EXPECT_EQ(run.report(), "\n S_Y_N_T_A_X  E_R_R_O_R: A non-valid value specified: XX\n");
}

TEST(Fnumb, KeepsTheSumBeforeAnInvalidSecondCode) {
  ScanRun run;
  const std::string line = "=FU,QQ";
  int pos = 1;
  // FU has already contributed 11, and the unknown QQ adds only the error.
  EXPECT_EQ(fnumb(run.st, line, pos, 6), 11.0);
  EXPECT_EQ(run.st.synerr.count, 1);
}

TEST(ValueCode, LooksUpTheFirstTwoCharacters) {
  EXPECT_EQ(valueCode("FULL"), 11);
  EXPECT_EQ(valueCode("TS"), 29);
  // 0 is a valid code, so an unknown word gives -1.
  EXPECT_EQ(valueCode("OF"), 0);
  EXPECT_EQ(valueCode("F"), -1);
  EXPECT_EQ(valueCode("XX"), -1);
}

TEST(Upcase, UsesTheRunsBounds) {
  State st;
  st.l2up.high = 98;  // only "a" and "b"
  std::string target;
  upcase(st, "abc", target, 3);
  EXPECT_EQ(target, "ABc");
}

}  // namespace
}  // namespace korvel
