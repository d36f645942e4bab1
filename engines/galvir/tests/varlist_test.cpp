// Variable lists, labels, category labels and file names of the command language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "driver/statements.h"
#include "language/lexicon.h"
#include "language/names.h"
#include "language/text.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "galvir_test.h"

namespace galvir {
namespace {

namespace fs = std::filesystem;

// Passes pieces of command text to the routines that read variable lists, labels, category labels
// and file names, and checks the numbers, names, units and report lines that come back. The
// readers share one pattern: a position counted from 1 moves along the text as items are taken.
// ranges calls labrng until the list ends, lbread fills a vector of names from an open unit, and
// fileStatement lets likind classify a statement before keywords handles its files. The fixture
// gives each test its own folder and report. The closing test runs complete jobs and does without
// the fixture.
struct Varlist : ::testing::Test {
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  // Padded on the left to 8 characters, the form in which labels are kept. A label's place is its
  // variable number, so AGE is 5.
  std::vector<std::string> labels{"      V1", "      V2", "      V3", "      V4", "     AGE"};

  void SetUp() override {
    // File names in the statements are then looked for in the test's folder. The slash at the end
    // lets a name be appended directly.
    st.curdir.text = dir.string() + "/";
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  void TearDown() override {
    st.units.closeAll();
  }
  std::vector<std::string> report() {
    // Flushed first, as the file is read back through a separate stream while the unit is still
    // open.
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // All ranges of a list as (first, last) pairs; an error range as (-1, -1).
  std::vector<std::pair<int, int>> ranges(const std::string& list, int nvar = 5) {
    std::vector<std::pair<int, int>> out;
    int pos = 1;
    // At most 20 ranges are read. If the position failed to advance, the test would end with a
    // wrong list instead of hanging.
    for (int guard = 0; guard < 20; ++guard) {
      int first = 0;
      int last = 0;
      int status = 0;
      labrng(st, list, pos, static_cast<int>(list.size()), first, last, nvar, labels, status);
      // Status -1 marks the end of the list and 0 a valid range. Other values are errors, after
      // which reading goes on with the next item.
      if (status == -1) break;
      out.emplace_back(status == 0 ? first : -1, status == 0 ? last : -1);
    }
    return out;
  }
};

using Ranges = std::vector<std::pair<int, int>>;

TEST_F(Varlist, Ranges) {
  struct Case {
    std::string list;
    Ranges expected;
  };
  // A dash without an upper end runs to the last variable, so "V3 -" gives 3 to 5. Numbers and
  // names can both be used as ends, and blanks around the dash make no difference.
  const Case cases[] = {
      {"V1 - V4", {{1, 4}}},
      {"V1-V4", {{1, 4}}},
      {"1-4", {{1, 4}}},
      {"1 - 4", {{1, 4}}},
      {"V3 -", {{3, 5}}},
      {"V2 V4 AGE", {{2, 2}, {4, 4}, {5, 5}}},
      {"ALL", {{1, 5}}},
      {"all", {{1, 5}}},
      {"AL", {{1, 5}}},
      {"V1,V3", {{1, 1}, {3, 3}}},
      {"V2 / V3", {{2, 2}}},  // "/" ends the list
      {"v1 - v4", {{1, 4}}},  // names match without regard to case
      {"Age v2", {{5, 5}, {2, 2}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ranges(c.list), c.expected) << c.list;
}

TEST_F(Varlist, UnknownLabel103) {
  // The error takes the place of one range and does not end the list: V2 is still found. AL and
  // ALL mean all variables, but the longer word is looked up as a label.
  EXPECT_EQ(ranges("ALLOC V2"), (Ranges{{-1, -1}, {2, 2}}));  // longer than three characters
  const auto lines = report();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE LABEL    ALLOC IS NOT DEFINED. ERROR CODE 103.");
  EXPECT_EQ(lines[1], " IN THE LINE: ALLOC V2");  // the statement that names it
}

TEST_F(Varlist, NumberOutOfRange104) {
  // Valid numbers run from 1 to the number of variables, so 7 and 0 fall on either side of 1 to 5.
  // The two calls write to the same report, two lines each, which makes the four checked below.
  EXPECT_EQ(ranges("7", 5), (Ranges{{-1, -1}}));
  EXPECT_EQ(ranges("0", 5), (Ranges{{-1, -1}}));
  const auto lines = report();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE NUMBER     7 IS NOT DEFINED. ERROR CODE 104.");
  EXPECT_EQ(lines[1], " IN THE LINE: 7");
  EXPECT_EQ(lines[2], " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE NUMBER     0 IS NOT DEFINED. ERROR CODE 104.");
  EXPECT_EQ(lines[3], " IN THE LINE: 0");
}

TEST_F(Varlist, LabelsBeyondTheVariableCountAreNotNamed) {
  // AGE is label 5 but only 4 variables are defined
  EXPECT_EQ(ranges("AGE", 4), (Ranges{{-1, -1}}));
}

TEST_F(Varlist, VariableNumbersByName) {
  int errors = 0;
  std::vector<std::string> names{"       X", "  CONST.", "       Y"};
  // The result is a number counted from 1, returned as a floating-point value; 0 means not found.
  EXPECT_EQ(varnr(names, "       Y", 3, errors), 3.0);
  EXPECT_EQ(varnr(names, "       y", 3, errors), 3.0);  // without regard to case
  // The stored name has a full stop after CONST, so an exact comparison would fail here.
  EXPECT_EQ(varnr(names, "   CONST", 3, errors), 2.0);  // any name holding CONST
  EXPECT_EQ(varnr(names, "   const", 3, errors), 2.0);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(varnr(names, "       Z", 3, errors), 0.0);
  EXPECT_EQ(errors, 1);
  // With a count of 0 there is nothing to search, so X is not found although the vector holds it.
  // The error count is added to, not set, and reaches 2.
  EXPECT_EQ(varnr(names, "       X", 0, errors), 0.0);
  EXPECT_EQ(errors, 2);
}

TEST_F(Varlist, CategoryLabels) {
  std::string stmt = "V1-V3 1=low 2=mid 3=high";
  int pos = 1;
  int listEnd = 0;
  std::vector<std::string> list;
  EXPECT_EQ(catlab(stmt, pos, static_cast<int>(stmt.size()), listEnd, list), 3);
  // An entry is 8 characters: the category number right-justified in four, then the label in four.
  // So "   3" and "high" leave no blank between them.
  EXPECT_EQ(list, (std::vector<std::string>{"   1 low", "   2 mid", "   3high"}));
  // The position stays at the variable list, and listEnd marks the blank after its five
  // characters. The caller can then read the same text again as a list of variables, as the last
  // check does.
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(listEnd, 6);
  EXPECT_EQ(ranges(stmt.substr(0, static_cast<size_t>(listEnd))), (Ranges{{1, 3}}));
}

TEST_F(Varlist, LabelsWordByWord) {
  galvir::testsupport::writeText(dir / "job.gv2", "A B EDUCATIO /\nDA NI=5\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  // Filled beforehand, so that names the list does not reach can be seen to keep their earlier
  // value.
  std::vector<std::string> names(5, "    none");
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 5), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"       A", "       B", "EDUCATIO", "    none", "    none"}));
  // The slash ended the labels before all five were read. The next read must start at the
  // following statement and not at the rest of the label line.
  ASSERT_EQ(readc(st, buf, pos, len, st.lunits.input, kReadPlain), 0);
  EXPECT_EQ(buf, "DA NI=5");
}

// A label longer than 8 characters is kept whole for matching (printed with its first 8), word by
// word or by a format; two labels that become one when cut are refused, naming both.
TEST_F(Varlist, LongLabelsKeptWholeAndCollisionsRefused) {
  struct Case {
    std::string text;
    // What lbread returns: 0 when the labels are accepted, 2 when two of them collide.
    int status;
    std::string said;  // "" when nothing is refused
  };
  // Both ways of reading are covered, word by word and by a format of three fields of ten
  // characters. In the second refusal only one label is cut: INCOME_ALL becomes INCOME_A, which
  // the third variable already has in full.
  const std::vector<Case> cases = {
      {"A B EDUCATION_LEVEL /\n", 0, ""},
      {"(3A10)\nAGE       SEX       INCOME_ALL\n", 0, ""},
      {"verbal_test_1 verbal_test_2 math /\n", 2,
       "The labels verbal_test_1 (variable 1) and verbal_test_2 (variable 2) are both verbal_t when cut to the 8 "
       "characters a label keeps; give them labels that differ in their first 8."},
      {"INCOME INCOME_ALL INCOME_A /\n", 2,
       "The labels INCOME_ALL (variable 2) and INCOME_A (variable 3) are both INCOME_A when cut to the 8 characters a "
       "label keeps; give them labels that differ in their first 8."},
      // six characters each, but one in the 8 bytes the files keep of a label
      {"\u00c4\u00c4\u00c4\u00c4\u00c41 \u00c4\u00c4\u00c4\u00c4\u00c42 math /\n", 2,
       "The labels \u00c4\u00c4\u00c4\u00c4\u00c41 (variable 1) and \u00c4\u00c4\u00c4\u00c4\u00c42 (variable 2) are both "
       "\u00c4\u00c4\u00c4\u00c4 in the 8 bytes the files keep of a label: \u00c4\u00c4\u00c4\u00c4\u00c42 takes 11 bytes in UTF-8; "
       "give them labels that differ there."},
  };
  for (const Case& c : cases) {
    // Three resets in this order: the units are closed so that the files can be opened anew, the
    // problem lists are cleared so that no long names stay from the case before, and SetUp then
    // opens an empty report.
    st.units.closeAll();
    st.prob = ProblemLists{};
    SetUp();
    galvir::testsupport::writeText(dir / "job.gv2", c.text + "DA NI=5\n");
    st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Old);
    std::vector<std::string> names(3, "    none");
    std::string buf;
    int pos = 1;
    int len = 0;
    EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 3), c.status) << c.text;
    const auto lines = report();
    if (c.said.empty()) {
      EXPECT_EQ(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("E_R_R_O_R") != std::string::npos; }),
                lines.end())
          << c.text;
      // printed with the first 8 characters, named whole
      EXPECT_EQ(names[2].size(), 8U) << c.text;
      // The third label is the long one in both accepted cases.
      const std::string whole = c.text.find("EDUCATION") != std::string::npos ? "EDUCATION_LEVEL" : "INCOME_ALL";
      EXPECT_EQ(names[2], whole.substr(0, 8)) << c.text;
      labels = names;
      // The whole name finds variable 3, but its first 8 characters, though they are what is
      // printed, do not count as its name. EDUCATION_LEVEL is found and EDUCATIO is an error.
      EXPECT_EQ(ranges(whole + " " + whole.substr(0, 8), 3), (Ranges{{3, 3}, {-1, -1}})) << c.text;
    } else {
      EXPECT_NE(std::find(lines.begin(), lines.end(), " S_Y_N_T_A_X  E_R_R_O_R: " + c.said), lines.end()) << c.text;
    }
  }
}

// Labels are counted in characters of UTF-8, never cut inside one: up to 8 are kept whole (in a
// field of 8 characters), a longer one keeps its first 8 and is named whole.
TEST_F(Varlist, LabelsAreCountedInCharacters) {
  // Each of these letters takes two bytes. The first label has 5 characters in 9 bytes and fits;
  // the last has 9 characters in 18 bytes and is cut to 8 characters in 16 bytes.
  galvir::testsupport::writeText(dir / "job.gv2", "a\u00c4\u00c4\u00c4\u00c4 Gr\u00f6\u00dfe \u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4 /\nDA NI=5\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  std::vector<std::string> names(3, "    none");
  std::string buf;
  int pos = 1, len = 0;
  ASSERT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 3), 0);
  // Padding is counted in characters as well: five characters get three blanks, whatever their
  // number of bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"   a\u00c4\u00c4\u00c4\u00c4", "   Gr\u00f6\u00dfe",
                                             "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4"}));
  labels = names;
  // The nine-letter name is matched in its full length although its printed label has eight.
  EXPECT_EQ(ranges("\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4 a\u00c4\u00c4\u00c4\u00c4", 3),
            (Ranges{{3, 3}, {1, 1}}));
}

// A name in a list or an expression is matched whole: one longer than 8 characters is no label's,
// even where a label holds its first 8 characters.
TEST_F(Varlist, LongNamesAreNotMatchedByTheirFirstCharacters) {
  // These labels have exactly 8 characters and no longer form behind them, so a longer name
  // starting the same way has nothing to match.
  labels = {"      V1", "math_tes", "verbal_t"};
  EXPECT_EQ(ranges("math_tes verbal_t", 3), (Ranges{{2, 2}, {3, 3}}));
  EXPECT_EQ(ranges("math_test_3", 3), (Ranges{{-1, -1}}));
  const auto lines = report();
  ASSERT_FALSE(lines.empty());
  // The message prints the name as typed, beyond the usual width of 8, so that the user can
  // recognise it.
  EXPECT_NE(lines.front().find("VARIABLE LABEL math_test_3 IS NOT DEFINED."), std::string::npos) << lines.front();
}

TEST_F(Varlist, LabelsOverSeveralLinesAndWithCommas) {
  // Nothing between two commas skips a name, which keeps its earlier value. There is no slash, so
  // reading goes on to the next line until four places are dealt with.
  galvir::testsupport::writeText(dir / "job.gv2", "A,,C\nD\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  std::vector<std::string> names(4, "    none");
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 4), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"       A", "    none", "       C", "       D"}));
}

TEST_F(Varlist, LabelsByFormat) {
  // The line in parentheses is a format, accepted with blanks inside. Fields of four give "AGE ",
  // "SEX " and a last one cut short by the end of the line. The names are then moved to the right
  // of their 8 places.
  galvir::testsupport::writeText(dir / "job.gv2", "( 3A4 )\nAGE SEX INC\n");
  st.units.open(st.lunits.input, (dir / "job.gv2").string(), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Old);
  std::vector<std::string> names(3);
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, st.lunits.input, names, buf, pos, len, 3), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"     AGE", "     SEX", "     INC"}));
}

TEST_F(Varlist, LabelFileEndsEarly) {
  // Two labels where three are asked for, and no slash to end the list, so the file runs out and
  // lbread returns 1.
  galvir::testsupport::writeText(dir / "labels.lab", "A B\n");
  st.units.open(30, (dir / "labels.lab").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
  std::vector<std::string> names(3);
  std::string buf;
  int pos = 1;
  int len = 0;
  EXPECT_EQ(lbread(st, 30, names, buf, pos, len, 3), 1);
  EXPECT_NE(report().front().find("UNEXPECTED END OF FILE ENCOUNTERED IN FILE"), std::string::npos);
}

// Classifies a statement and reads its file keyword(s).
int fileStatement(State& st, std::string stmt) {
  int pos = 1;
  const int len = static_cast<int>(stmt.size());
  int line = likind(st, stmt, pos, len);
  // With "RA=data.raw" the position stands at 3, on the equal sign. The two letters before it
  // become FI and the position goes back to 1, so keywords reads "FI=data.raw". The kind was taken
  // before the change and stays that of RA. The statement is a copy, so the caller's text is not
  // altered.
  if (line > 0 && text::at(stmt, pos) == '=') {  // XX=name reads as FI=name
    stmt[static_cast<size_t>(pos - 3)] = 'F';
    stmt[static_cast<size_t>(pos - 2)] = 'I';
    pos -= 2;
  }
  std::string mi;
  return keywords(st, stmt, pos, len, line, mi);
}

TEST_F(Varlist, DataFileNames) {
  galvir::testsupport::writeText(dir / "data.raw", "1 2\n");
  for (const std::string s : {"RA=data.raw", "RA FI=data.raw"}) {
    // Cleared for each spelling, so that one file is counted and not a second added to the first.
    st.lda = Lda{};
    EXPECT_EQ(fileStatement(st, s), 0) << s;
    ASSERT_EQ(st.lda.nfile, 1);
    EXPECT_EQ(fs::path(st.units.name(st.lda.file[0].unit)).filename(), "data.raw");
    EXPECT_EQ(st.spss_info.fromFile, 0);
  }
}

TEST_F(Varlist, OneNamePerAnnouncedDataFile) {
  galvir::testsupport::writeText(dir / "a.raw", "1\n");
  galvir::testsupport::writeText(dir / "b.raw", "2\n");
  // Giving both entries a number of variables announces two data files. The statement then takes
  // one name for each, separated by a comma.
  st.lda.file[0].nvar = 2;
  st.lda.file[1].nvar = 3;
  EXPECT_EQ(fileStatement(st, "RA FI=a.raw,b.raw"), 0);
  ASSERT_EQ(st.lda.nfile, 2);
  EXPECT_EQ(fs::path(st.units.name(st.lda.file[1].unit)).filename(), "b.raw");
}

TEST_F(Varlist, MissingDataFile403) {
  EXPECT_EQ(fileStatement(st, "RA FI=nothere.raw"), 1);
  EXPECT_NE(report().front().find("CANNOT FIND THE FILE"), std::string::npos);
  // A file that cannot be found leaves the count as it was.
  EXPECT_EQ(st.lda.nfile, 0);
}

TEST_F(Varlist, GvdOutputIsRequestedNotOpened) {
  EXPECT_EQ(fileStatement(st, "OU RA=out.gvd"), 0);
  // The ending .gvd only records the request and the name: no unit is assigned and no file
  // appears. With another ending the file is opened at once and its unit number is kept.
  EXPECT_EQ(st.gvdf.write, 1);
  EXPECT_EQ(st.gvdf.name, "out.gvd");
  EXPECT_EQ(st.prob.files[4], 0);
  EXPECT_FALSE(fs::exists(dir / "out.gvd"));
  EXPECT_EQ(fileStatement(st, "OU RA=out.dat"), 0);
  ASSERT_NE(st.prob.files[4], 0);
  EXPECT_TRUE(fs::exists(dir / "out.dat"));
}

TEST_F(Varlist, UnitNumberAsFileName) {
  // A name that is a number means a unit, which must already be open. Unit 7 is therefore opened
  // first, and its number is stored as it stands.
  st.units.open(7, (dir / "seven.dat").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  EXPECT_EQ(fileStatement(st, "OU SM=7"), 0);
  EXPECT_EQ(st.prob.files[3], 7);
  EXPECT_EQ(fileStatement(st, "OU ME=8"), 1);  // unit 8 is not open
}

TEST_F(Varlist, QuotedNameAndNameTooLong) {
  // The quotes keep the blank inside the name; the file is created without them.
  EXPECT_EQ(fileStatement(st, "OU SM='my matrix.cov'"), 0);
  EXPECT_TRUE(fs::exists(dir / "my matrix.cov"));
  EXPECT_EQ(fileStatement(st, "OU ME=" + std::string(193, 'm')), 1);
}

// Whole runs on sem::Tests (testdata/long_names: reference.R): labels that differ in their first 8
// characters are matched whole, long or short, and give lm's line of y3 on x3; labels that become
// one when cut, a new variable's name longer than 8 and a name that is only a longer label's first 8
// characters are refused naming them, status 1 (before, "RG math_test_3 ON verbal_test_3" with
// the labels verbal_test_1 ... math_test_3 fitted y1 on x1).
TEST(LongNames, RunsRefuseThemNamingThem) {
  namespace ts = galvir::testsupport;
  // Coefficients from the reference run, intercept first and slope second.
  const auto ref = engines::testsupport::namedVectors(ts::testData("long_names/reference.txt"));
  const ts::Folder dir;
  fs::copy_file(ts::testData("long_names/tests.dat"), dir.path() / "tests.dat");
  // Ends with LA, so each job starts with its own line of labels. All jobs read the same 16 cases
  // of 6 variables.
  const std::string head = "Tests\nDA NI=6 NO=16 MA=CM\nLA\n";
  // Each entry gives the labels, the equation and the two names as they are printed. Both sets
  // name the same columns, so the third and sixth variables give the same regression, and the long
  // names appear cut to 8.
  for (const auto& [names, equation, y, x] :
       {std::tuple{"x1 x2 x3 y1 y2 y3", "RG y3 ON x3", "y3", "x3"},
        std::tuple{"v1_verbal_test v2_verbal_test v3_verbal_test m1_math_test m2_math_test m3_math_test",
                   "RG m3_math_test ON v3_verbal_test", "m3_math_", "v3_verba"}}) {
    const ts::JobRun good = ts::runJob(dir.path(), head + names + "\nRA FI=tests.dat\nCO ALL\n" + equation + "\nOU MA=CM NP=5\n");
    ASSERT_EQ(good.status, 0) << good.report;
    char line[96];
    // Rounded to five decimals to match the printed equation, which is then looked for anywhere in
    // the report.
    std::snprintf(line, sizeof line, " %s = %.5f + %.5f*%s", y, ref.at("Y3_ON_X3")[0], ref.at("Y3_ON_X3")[1], x);
    EXPECT_NE(good.report.find(line), std::string::npos) << line << good.report;
  }
  struct Case {
    std::string lines, said;
  };
  // In order: two labels equal after cutting; a new variable's name of 11 characters; a long name
  // where the label is just its first 8; and the reverse, a name of 8 characters where the label
  // is longer. The message names the offending word in each.
  const std::vector<Case> cases = {
      {"verbal_test_1 verbal_test_2 verbal_test_3 math_test_1 math_test_2 math_test_3\nRA FI=tests.dat\nCO ALL\n"
       "RG math_test_3 ON verbal_test_3\n",
       " S_Y_N_T_A_X  E_R_R_O_R: The labels verbal_test_1 (variable 1) and verbal_test_2 (variable 2) are both verbal_t "
       "when cut to the 8 characters a label keeps; give them labels that differ in their first 8.\n"},
      {"x1 x2 x3 y1 y2 y3\nRA FI=tests.dat\nNE total_score = x1 + x2\nCO ALL\n",
       " F_A_T_A_L  E_R_R_O_R: The name total_score has more than 8 characters: a new variable's label keeps 8.\n"},
      {"x1 x2 x3 y1 y2 verbal_t\nRA FI=tests.dat\nNE z = verbal_test_3 + x1\nCO ALL\n",
       " F_A_T_A_L  E_R_R_O_R: verbal_test_3 is not a valid variable.\n"},
      {"x1 x2 x3 y1 y2 verbal_test_3\nRA FI=tests.dat\nCO ALL\nRG verbal_t ON x1\n",
       " S_Y_N_T_A_X  E_R_R_O_R: VARIABLE LABEL verbal_t IS NOT DEFINED. ERROR CODE 103.\n"},
  };
  for (const Case& c : cases) {
    const ts::JobRun r = ts::runJob(dir.path(), head + c.lines + "OU MA=CM NP=5\n");
    EXPECT_EQ(r.status, 1) << c.lines << r.report;
    EXPECT_NE(r.report.find(c.said), std::string::npos) << c.said << r.report;
    // A fitted equation would carry this text, so its absence shows that nothing was estimated
    // from wrongly matched variables.
    EXPECT_EQ(r.report.find("+ Error"), std::string::npos) << r.report;  // no equation
  }
}

}  // namespace
}  // namespace galvir
