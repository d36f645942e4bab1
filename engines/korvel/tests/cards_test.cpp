/*
 * Runs the command reader on small inputs and compares the statements, file names, indices, values
 * and report text it gives. CardRun owns a State whose report unit and written input files lie in
 * a temporary folder; FreadRun adds the position, format and letter that successive fread calls
 * share. A statement lies in columns pos to len of a one-based line, and pos beyond len means it
 * is used up, which makes the next call fetch a new one. The command unit is echoed to the report
 * and its end is remembered in the State, while separate files do neither.
 */
#include "input/cards.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "../../shared/tests/support/data_grammar.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using engines::UnitTable;

// A run with its report in a temporary folder and a command file written by the test.
class CardRun {
public:
  CardRun() {
    std::string pattern = (fs::temp_directory_path() / "korvel_cards_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    st.units.open(st.lunits.report, (dir_ / "report.txt").string(), UnitTable::Form::Text,
                  UnitTable::Status::Replace);
    st.curdir.text = dir_.string() + "/";
  }
  ~CardRun() {
    // Units are closed before their files are removed with the folder.
    st.units.closeAll();
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps the carriage returns and control bytes of the test inputs as written, and
    // the temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void input(const std::string& text) {
    st.units.open(st.lunits.command, file("input.ks8", text), UnitTable::Form::Text,
                  UnitTable::Status::Old);
  }
  int open(const std::string& path, int unit = 20) {
    st.units.open(unit, path, UnitTable::Form::Text, UnitTable::Status::Old);
    return unit;
  }
  std::string report() {
    // Flushes first, because the report is read back through a second stream while its unit is
    // still open.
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

// All statements of the command input, each read after the previous one was used up.
std::vector<std::string> statements(CardRun& run) {
  std::vector<std::string> out;
  std::string line;
  int pos = 1, len = 0;
  while (readc(run.st, pos, line, len, run.st.lunits.command) == 0) {
    EXPECT_EQ(pos, 1);
    // The line is a fixed buffer padded to 1024; len tells how much of it is text.
    EXPECT_EQ(line.size(), 1024u);
    out.push_back(line.substr(0, static_cast<size_t>(len)));
    // Marks the statement as used up, which the next readc call needs in order to go on.
    pos = len + 1;
  }
  return out;
}

TEST(Readc, SplitsStatementsAndRemovesComments) {
  // A comment runs to the end of its line, so the "; B" after "!" yields no statement, and a "$"
  // starts a comment after ";" as well. Empty statements vanish. Tabs and control bytes turn into
  // blanks, a lone carriage return ends a line, and the last line needs no line end.
  struct Case {
    const char* input;
    std::vector<std::string> expected;
  } cases[] = {
      {"KM ! the correlations\n", {"KM"}},
      {"DA NI=3 NO=100; MO NX=2\n", {"DA NI=3 NO=100", "MO NX=2"}},
      {"$ a comment line\n! another\n   OU ND=3\n", {"OU ND=3"}},
      {"SE /* select\n", {"SE"}},
      {"A ! comment; B\nC\n", {"A", "C"}},
      {"A; B ! comment; C\n", {"A", "B"}},
      {"A;;B\n", {"A", "B"}},
      {"; A\n", {"A"}},
      {"A; $B\nC\n", {"A", "C"}},
      {"\tX\x01Y\n\n   \n", {"X Y"}},
      {"LA\r\nX1 X2\rY1\n", {"LA", "X1 X2", "Y1"}},
      {"LAST", {"LAST"}},
  };
  for (const Case& c : cases) {
    CardRun run;
    run.input(c.input);
    EXPECT_EQ(statements(run), c.expected) << c.input;
    EXPECT_EQ(run.st.lineof.endOfInput, 1);
  }
}

TEST(Readc, EchoesCommandLinesToTheReport) {
  CardRun run;
  run.input("  KM ! comment\n$ skip\n");
  statements(run);
  // Leading blanks are dropped and one blank is put in front, and the comments that readc removes
  // from the statement still appear in the echo.
  EXPECT_EQ(run.report(), " KM ! comment\n $ skip\n");
}

TEST(Readc, ReadsNothingAfterTheEndOfTheCommandInput) {
  CardRun run;
  run.input("A\n");
  std::string line;
  int pos = 1, len = 0;
  EXPECT_EQ(readc(run.st, pos, line, len, run.st.lunits.command), 0);
  pos = len + 1;
  EXPECT_EQ(readc(run.st, pos, line, len, run.st.lunits.command), 1);
  EXPECT_EQ(run.st.lineof.endOfInput, 1);
  // a command file reconnected after the end is not read again
  run.input("B\n");
  EXPECT_EQ(readc(run.st, pos, line, len, run.st.lunits.command), 1);
}

TEST(Readc, GivesBackTheCallersOwnText) {
  CardRun run;
  run.input("NEXT\n");
  // The caller puts text in line with pos = 1 and len = 0. readc returns that text and sets len to
  // 10; the statement from the unit comes only with the second call.
  std::string line = "AC='x.acm'";
  int pos = 1, len = 0;
  EXPECT_EQ(readc(run.st, pos, line, len, run.st.lunits.command), 0);
  EXPECT_EQ(line.substr(0, static_cast<size_t>(len)), "AC='x.acm'");
  pos = len + 1;
  EXPECT_EQ(readc(run.st, pos, line, len, run.st.lunits.command), 0);
  EXPECT_EQ(line.substr(0, static_cast<size_t>(len)), "NEXT");
}

// Blanks past the buffer are dropped; a command line with text past it is refused, not cut.
TEST(Readc, LinesPastTheBufferSize) {
  std::string line;
  int pos = 1, len = 0;
  CardRun blanks;
  blanks.input(std::string(1024, 'x') + std::string(76, ' ') + "\n");
  EXPECT_EQ(readc(blanks.st, pos, line, len, blanks.st.lunits.command), 0);
  EXPECT_EQ(len, 1024);
  CardRun text;
  text.input(std::string(1100, 'x') + "\n");
  // Text left in line would be given back as the caller's own, so the x's of the first run are
  // cleared.
  line.clear();
  pos = 1;
  try {
    readc(text.st, pos, line, len, text.st.lunits.command);
    ADD_FAILURE() << "a line longer than the buffer was read";
  } catch (const engines::IoError& e) {
    EXPECT_NE(std::string(e.what()).find("A line of the command file is longer than 1024 characters"), std::string::npos);
  }
}

TEST(Readc, SeparateFilesAreNotEchoed) {
  CardRun run;
  const int unit = run.open(run.file("data.txt", "1 2 3\n"));
  std::string line;
  int pos = 1, len = 0;
  EXPECT_EQ(readc(run.st, pos, line, len, unit), 0);
  pos = len + 1;
  EXPECT_EQ(readc(run.st, pos, line, len, unit), 1);
  // The end of a separate file is reported by the return value alone; the end flag of the command
  // input stays 0.
  EXPECT_EQ(run.st.lineof.endOfInput, 0);
  EXPECT_EQ(run.report(), "");
}

TEST(Fnam, TakesQuotedNamesAndWords) {
  struct Case {
    const char* line;
    int pos;
    const char* name;
    // In the first case the quotes stand at columns 1 and 13, the blank at 14, and pos ends on RE
    // at 15. In the last the name ends the line at column 7 and pos still moves two on, to 9,
    // beyond the line.
    int nextPos;
  } cases[] = {
      {"'my file.dat' RE", 1, "my file.dat", 15},
      {"data.cov RE", 1, "data.cov", 10},
      {"FI=c.cov,RE", 4, "c.cov", 10},
      {"  x.dat", 1, "x.dat", 9},
  };
  for (const Case& c : cases) {
    CardRun run;
    const std::string line = c.line;
    int pos = c.pos, length = -1;
    std::string name;
    EXPECT_EQ(fnam(run.st, line, pos, static_cast<int>(line.size()), name, length), 0);
    EXPECT_EQ(name.size(), 192u);
    EXPECT_EQ(name.substr(0, static_cast<size_t>(length)), c.name) << c.line;
    EXPECT_EQ(name[static_cast<size_t>(length)], ' ');
    EXPECT_EQ(pos, c.nextPos) << c.line;
  }
}

TEST(Fnam, RefusesANameLongerThanTheField) {
  CardRun run;
  const std::string line = std::string(193, 'a') + ".dat";
  int pos = 1, length = -1;
  std::string name;
  EXPECT_EQ(fnam(run.st, line, pos, static_cast<int>(line.size()), name, length), 1);
  EXPECT_EQ(length, 0);
  EXPECT_NE(run.report().find("F_A_T_A_L  E_R_R_O_R: File name longer than 192 characters"),
            std::string::npos);
}

TEST(Varnmr, FindsLabelsConstantAndNumbers) {
  const std::vector<std::string> labels = {"      X1", "      X2", "    VAR3"};
  // The constant's name gives 0 in lower or upper case and with a trailing point. In mode 1 a
  // number is an index, with 2.9 cut to 2; mode 2 refuses it. The last case has X2 in labels but n
  // = 1, so only the first label is searched.
  struct Case {
    const char* name;
    int n;
    int mode;
    int expectedReturn;
    int expectedResult;
  } cases[] = {
      {"      X2", 3, 1, 0, 2},   {"    VAR3", 3, 1, 0, 3},  {"   const", 3, 1, 0, 0},
      {"CONST.  ", 3, 2, 0, 0},   {"       3", 3, 1, 0, 3},  {"     2.9", 3, 1, 0, 2},
      {"       3", 3, 2, 1, -1},  {"       4", 3, 0, 1, -1}, {"      X3", 2, 0, 1, -1},
      {"      X2", 1, 0, 1, -1},
  };
  for (const Case& c : cases) {
    CardRun run;
    int result = 99;
    EXPECT_EQ(varnmr(run.st, result, labels, c.n, c.name, c.mode, 1), c.expectedReturn) << c.name;
    EXPECT_EQ(result, c.expectedResult) << c.name;
    EXPECT_EQ(run.st.synerr.count, 0) << "only mode 1 warns";
  }
}

TEST(Varnmr, WarnsAboutAnUnknownNameInMode1) {
  CardRun run;
  const std::vector<std::string> labels = {"      X1"};
  int result = 0;
  EXPECT_EQ(varnmr(run.st, result, labels, 1, "      y9", 1, 1), 1);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(run.st.synerr.count, 1);
  EXPECT_EQ(run.report(), " W_A_R_N_I_N_G: Variable \"Y9\" is not defined.\n");
  // without echo: no message, no count
  EXPECT_EQ(varnmr(run.st, result, labels, 1, "      Y9", 1, 0), 1);
  EXPECT_EQ(run.st.synerr.count, 1);
}

TEST(Varnmr, DoesNothingWithoutLabels) {
  CardRun run;
  int result = 42;
  EXPECT_EQ(varnmr(run.st, result, {}, 0, "      X1", 1, 1), 0);
  // 42 is kept: with n = 0 the call succeeds without writing an index.
  EXPECT_EQ(result, 42);
}

// fread on the command input: the values follow the current (used-up) statement.
struct FreadRun {
  CardRun run;
  std::string line;
  int pos = 1, len = 0;
  std::string format = "*";
  char letter = 'X';
  ReadState rs;

  explicit FreadRun(const std::string& text) { run.input(text); }
  int read(const FreadItems& items) {
    return fread(run.st, run.st.lunits.command, line, pos, len, format, letter, rs, items);
  }
};

// The values are read into v itself, so v must outlive the items and keep its size, which is also
// the number of values asked for.
FreadItems doubles(std::vector<double>& v) {
  FreadItems items;
  items.kind = Items::Doubles;
  items.n = static_cast<int>(v.size());
  items.values = v;
  return items;
}

TEST(Fread, FreeFormValues) {
  // A repeat such as 2*4.5 gives the value twice, and groups nest: 2(1 2(5)) is 1 5 5 1 5 5. An
  // empty field or a bare 2* skips values and leaves the start numbers in place, as does "/" for
  // the places after it. A count of 0 acts as 1. Values run on over lines, comments and ";", a
  // leading * is accepted before them, and 3*1 with two places left drops the third.
  struct Case {
    const char* input;
    std::vector<double> start;
    std::vector<double> expected;
  } cases[] = {
      {"1 2,3 2*4.5 /\n", {-1, -1, -1, -1, -1, -1}, {1, 2, 3, 4.5, 4.5, -1}},
      {"1,,3\n", {9, 9, 9}, {1, 9, 3}},
      {"1, ,3\n", {9, 9, 9}, {1, 9, 3}},
      {"2(1 2) 3\n", {0, 0, 0, 0, 0}, {1, 2, 1, 2, 3}},
      {"2(1 2(5))\n", {0, 0, 0, 0, 0, 0}, {1, 5, 5, 1, 5, 5}},
      {"2* 7\n", {0, 0, 0}, {0, 0, 7}},
      {"0*8 9\n", {0, 0}, {8, 9}},
      {"1 2\n! comment\n3; 4\n", {0, 0, 0, 0}, {1, 2, 3, 4}},
      {"* 1.5D1 -2E-1\n", {0, 0}, {15, -0.2}},
      {"3*1\n", {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    FreadRun r(c.input);
    std::vector<double> v = c.start;
    EXPECT_EQ(r.read(doubles(v)), 0) << c.input;
    EXPECT_EQ(v, c.expected) << c.input;
  }
}

TEST(Fread, ContinuesWithinTheStatementOnTheNextCall) {
  FreadRun r("1 2 3 4\n5 6\n");
  // The second call takes the 4 left on the line and goes on to the next line for 5 and 6.
  std::vector<double> v(3);
  EXPECT_EQ(r.read(doubles(v)), 0);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r.read(doubles(v)), 0);
  EXPECT_EQ(v, (std::vector<double>{4, 5, 6}));

  // a "/" after a complete list ends the statement: the next read starts on the next line
  FreadRun slash(" 4 5 6 /\n7 8 9\n");
  EXPECT_EQ(slash.read(doubles(v)), 0);
  EXPECT_EQ(v, (std::vector<double>{4, 5, 6}));
  EXPECT_GT(slash.pos, slash.len);
  EXPECT_EQ(slash.read(doubles(v)), 0);
  EXPECT_EQ(v, (std::vector<double>{7, 8, 9}));
}

TEST(Fread, FullSymmetricInputKeepsTheLowerTriangle) {
  FreadRun r("1 2 3\n2 4 5\n3 5 6\n");
  r.letter = 'F';
  // Nine numbers come in and six are kept, row by row: 1, then 2 4, then 3 5 6.
  std::vector<double> v(6);
  EXPECT_EQ(r.read(doubles(v)), 0);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 4, 3, 5, 6}));
}

TEST(Fread, IntegersAreTruncated) {
  FreadRun r("1.9 -2.7 3\n");
  std::vector<int32_t> v(3);
  FreadItems items;
  items.kind = Items::Integers;
  items.n = 3;
  items.integers = v;
  EXPECT_EQ(r.read(items), 0);
  // Cut toward zero: -2.7 becomes -2, not -3.
  EXPECT_EQ(v, (std::vector<int32_t>{1, -2, 3}));
}

// Labels are right-aligned in 8 characters; of a longer one the first 8 are the label and the
// whole is kept beside it (for the lookups, which match such a name whole).
TEST(Fread, LabelsAreRightAligned) {
  FreadRun r("X1 'Var two',LongName9\n/\n");
  std::vector<std::string> v(4, "   UNSET"), whole(4);
  FreadItems items;
  items.kind = Items::Labels;
  items.n = 4;
  items.labels = v;
  items.wholeLabels = whole;
  EXPECT_EQ(r.read(items), 0);
  EXPECT_EQ(v, (std::vector<std::string>{"      X1", " Var two", "LongName", "   UNSET"}));
  EXPECT_EQ(whole, (std::vector<std::string>{"", "", "LongName9", ""}));
}

TEST(Fread, NamesBecomeIndices) {
  FreadRun r("X3 1 2 /\n");
  const std::vector<std::string> labels = {"      X1", "      X2", "      X3"};
  std::vector<int32_t> v(4, -999);
  FreadItems items;
  items.kind = Items::Names;
  items.n = 4;
  items.integers = v;
  items.names = labels;
  EXPECT_EQ(r.read(items), 0);
  EXPECT_EQ(v, (std::vector<int32_t>{3, 1, 2, -999}));
}

TEST(Fread, AValueThatIsNotANumberIsFatal) {
  FreadRun r("1 X 3\n");
  std::vector<double> v(3);
  EXPECT_EQ(r.read(doubles(v)), 1);
  const std::string report = r.run.report();
  EXPECT_NE(report.find("F_A_T_A_L  E_R_R_O_R: The value \"X\" is not a number. The line was:"),
            std::string::npos);
  EXPECT_NE(report.find("                         1 X 3"), std::string::npos);
}

TEST(Fread, TheEndOfTheCommandInputInsideTheValuesIsFatal) {
  FreadRun r("1 2\n");
  std::vector<double> v(3);
  EXPECT_EQ(r.read(doubles(v)), 1);
  const std::string report = r.run.report();
  EXPECT_EQ(report.rfind(" 1 2\n", 0), 0u) << report;
  EXPECT_NE(report.find("F_A_T_A_L  E_R_R_O_R: Unexpected End of File encountered in file "),
            std::string::npos);
  EXPECT_NE(report.find("while the values of the line above were read."), std::string::npos);
}

TEST(Fread, FormatsAndValuesFromAFile) {
  // expected values: gfortran reading the same records (testdata/cards_format)
  const std::string dir = std::string(SUITE_TEST_DIR) + "/tests/testdata/cards_format/";
  std::ifstream in(dir + "expected.txt");
  std::vector<double> expected;
  for (double x; in >> x;) expected.push_back(x);
  ASSERT_EQ(expected.size(), 10u);

  CardRun run;
  std::string line;
  int pos = 1, len = 0;
  {
    const int unit = run.open(dir + "data.txt");
    std::string format = "*";
    char letter = 'X';
    ReadState rs;
    std::vector<double> v(4);
    EXPECT_EQ(fread(run.st, unit, line, pos, len, format, letter, rs, doubles(v)), 0);
    // The format given as * is replaced by one found in the data file; the second file sets the
    // letter F in the same way.
    EXPECT_EQ(format, "(2F3.1)");
    for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(v[i], expected[i]);
  }
  {
    const int unit = run.open(dir + "full.txt", 21);
    std::string format = "*";
    char letter = 'X';
    ReadState rs;
    std::vector<double> v(6);
    EXPECT_EQ(fread(run.st, unit, line, pos, len, format, letter, rs, doubles(v)), 0);
    EXPECT_EQ(letter, 'F');
    for (size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(v[i], expected[4 + i]);
  }
  EXPECT_EQ(run.report(), "");
}

TEST(Fread, FormattedCommandInputKeepsItsColumns) {
  FreadRun r("  5 12\n");
  r.format = "(2F3.1)";
  std::vector<double> v(2);
  EXPECT_EQ(r.read(doubles(v)), 0);
  // Columns 1 to 3 hold "  5" and 4 to 6 " 12"; without a written point, F3.1 puts one before the
  // last digit, giving 0.5 and 1.2. The leading blanks count, so the echo keeps them too.
  EXPECT_DOUBLE_EQ(v[0], 0.5);
  EXPECT_DOUBLE_EQ(v[1], 1.2);
  EXPECT_EQ(r.run.report(), "   5 12\n");
}

TEST(Fread, DataThatDoNotMatchTheFormatAreFatal) {
  FreadRun r("1.0 ABC\n");
  // F4.0 reads "1.0 " as a number and then meets "ABC".
  r.format = "(2F4.0)";
  std::vector<double> v(2);
  EXPECT_EQ(r.read(doubles(v)), 1);
  EXPECT_NE(r.run.report().find("The data do not match the format. The line was:"), std::string::npos);
}

TEST(Fread, ASeparateFileThatEndsEarlyIsFatal) {
  CardRun run;
  const int unit = run.open(run.file("short.dat", "1 2\n3\n"));
  std::string line, format = "*";
  int pos = 1, len = 0;
  char letter = 'X';
  ReadState rs;
  // Four values are asked for and three are there. endAllowed is not set, so the end is an error
  // (1) and not the normal stop (2) of the next test.
  std::vector<double> v(4);
  EXPECT_EQ(fread(run.st, unit, line, pos, len, format, letter, rs, doubles(v)), 1);
  EXPECT_EQ(rs.end, 1);
  EXPECT_NE(run.report().find("F_A_T_A_L  E_R_R_O_R: Unexpected End of File encountered in file "),
            std::string::npos);
}

TEST(Fread, CasesUntilTheEndOfASeparateFile) {
  // One line may hold several cases, and a format may stand at the head of the data. The empty
  // file ends at the first call, without values or a message.
  struct Case {
    const char* data;
    std::string format;
    std::vector<double> values;  // all cases, two values each
  } cases[] = {
      {"1 2\n3 4\n", "*", {1, 2, 3, 4}},
      {"1 2 3 4\n", "*", {1, 2, 3, 4}},
      {"(2F2.0)\n 1 2\n 3 4\n", "*", {1, 2, 3, 4}},
      {" 1 2\n 3 4\n", "(2F2.0)", {1, 2, 3, 4}},
      {"", "*", {}},
  };
  for (const Case& c : cases) {
    CardRun run;
    const int unit = run.open(run.file("cases.dat", c.data));
    // These live outside the loop because each call goes on from where the last one stopped and
    // keeps the format it found.
    std::string line, format = c.format;
    int pos = 1, len = 0;
    char letter = 'X';
    ReadState rs;
    std::vector<double> all, v(2);
    FreadItems items = doubles(v);
    items.endAllowed = true;
    int result = 0;
    while ((result = fread(run.st, unit, line, pos, len, format, letter, rs, items)) == 0)
      all.insert(all.end(), v.begin(), v.end());
    EXPECT_EQ(result, 2) << c.data;
    EXPECT_EQ(rs.end, 1);
    EXPECT_EQ(all, c.values) << c.data;
    EXPECT_EQ(run.report(), "") << c.data;
  }
}

// Random records of a separate raw-data file read as cases of three values, the vector path on and
// off: sound records give the values the rules of raw data give, bit for bit; a last record drawn
// from every byte value gives its values too, or is refused naming its line, its field, the value
// shown visibly and the cause the rules give.
TEST(Fread, FieldsAreReadOrRefusedByTheRulesOfRawData) {
  // the free form's repeats, groups and "/", and comments ("!", a line of "$"), are its own
  const int refused = engines::testsupport::checkDrawnFiles(20270105, 3, "*()/!$", [](const engines::testsupport::DrawnFile& f) {
    CardRun run;
    const int unit = run.open(run.file("d.dat", f.text));
    std::string line, format = "*";
    int pos = 1, len = 0;
    char letter = 'X';
    ReadState rs;
    std::vector<double> got, v(3);
    FreadItems items = doubles(v);
    items.endAllowed = true;
    items.csvFields = true;
    int result = 0;
    // Each return of 0 is one full case; a value that is refused stops the loop with 1 and the end
    // of the file with 2.
    while ((result = fread(run.st, unit, line, pos, len, format, letter, rs, items)) == 0)
      got.insert(got.end(), v.begin(), v.end());
    EXPECT_TRUE(engines::testsupport::valuesOf(f, got));
    EXPECT_EQ(result, f.rules.refused > 0 ? 1 : 2) << f.shown << "\n" << run.report();
    // Leaves the lambda for this drawn file only; the checks below need a refused field.
    if (f.rules.refused == 0) return;
    const std::string report = run.report();
    EXPECT_NE(report.find("(line " + std::to_string(f.lastLine) + " of "), std::string::npos) << f.shown << "\n" << report;
    EXPECT_NE(report.find("Field " + std::to_string(f.rules.refused) + ": " + engines::testsupport::refusalOf(f).cause() + "."),
              std::string::npos)
        << f.shown << "\n" << report;
  });
  // Guards against draws so sound that the refusal checks hardly run.
  EXPECT_GT(refused, 30);
}

TEST(Fmtrd, CollectsFormats) {
  // A format may span lines and is joined without a gap, and the letter after it comes back in
  // upper case. The last input closes its parenthesis, but only on its seventh line, and is
  // refused like an unclosed one.
  struct Case {
    const char* input;
    int result;
    const char* format;
    char letter;
  } cases[] = {
      {"(6F10.3)\n", 0, "(6F10.3)", 'X'},
      {"(2F5.1,\nF5.1) s\n", 0, "(2F5.1,F5.1)", 'S'},
      {"(3(F3.0,1X)) F\n", 0, "(3(F3.0,1X))", 'F'},
      {"*\n", 0, "*", 'X'},
      {"KM\n", 1, "unchanged", 'X'},
      {"(2F5.1,\n", 1, "unchanged", 'X'},
      {"(\nA\nB\nC\nD\nE\nF)\n", 1, "unchanged", 'X'},
  };
  for (const Case& c : cases) {
    CardRun run;
    run.input(c.input);
    std::string line, format = "unchanged";
    int pos = 1, len = 0;
    char letter = 'X';
    ASSERT_EQ(readc(run.st, pos, line, len, run.st.lunits.command), 0);
    EXPECT_EQ(fmtrd(run.st, run.st.lunits.command, line, pos, len, format, letter), c.result)
        << c.input;
    EXPECT_EQ(format, c.format) << c.input;
    EXPECT_EQ(letter, c.letter) << c.input;
    // Only a refused input that opens with a parenthesis brings the message; KM is simply not a
    // format and gives 1 silently.
    const bool unbalanced = c.result == 1 && c.input[0] == '(';
    EXPECT_EQ(run.report().find("F_A_T_A_L  E_R_R_O_R: Parenthesis do not match in format.") !=
                  std::string::npos,
              unbalanced)
        << c.input;
  }
}

}  // namespace
}  // namespace korvel
