// The model-statements language: word stack, paragraphs, OPTIONS, name and value lists,
// covariance patterns; the date texts of the banner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "language/lists.h"
#include "language/parser.h"
#include "language/pattern.h"
#include "language/stack.h"
#include "test_folder.h"

namespace nivostat {
namespace {

namespace fs = std::filesystem;

// A state whose statements unit reads the given text and whose output goes to a file.
class Statements : public ::testing::Test {
protected:
  void SetUp() override {
    dir = testing::makeTestFolder("lang");
  }
  void TearDown() override { fs::remove_all(dir); }
  // Each call builds a fresh State and replaces both files, so a test can loop over cases; a
  // reference from an earlier call is dead once the next one is made.
  State& load(const std::string& text) {
    st = std::make_unique<State>();
    st->units.setConsole(&in, &console);
    st->console = -1;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before unit 2 opens it. Binary mode keeps the line ends exactly as the test wrote them.
    std::ofstream(dir / "s.inp", std::ios::binary) << text;
    st->units.open(3, (dir / "s.out").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
    st->units.open(2, (dir / "s.inp").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    return *st;
  }
  std::string report() {
    // The report file is read through a second stream while unit 3 is still open, so buffered
    // lines have to be flushed first or they would be missing from the text.
    st->units.flush(3);
    std::ifstream f(dir / "s.out");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // position (one-based) of a paragraph's keyword
  int at(Paragraph k) { return st->start[k]; }

  fs::path dir;
  std::istringstream in;
  std::ostringstream console;
  std::unique_ptr<State> st;
};

TEST_F(Statements, WordStack) {
  State& s = load(
      "! a comment\n\nINPUT=a,b(c) x*y ;z\nINFILE = dir/sub\\f.dat ;\nTITLE = My run ; next\n"
      "NAMES = 'a b' 'x*y' ;\n/*\nAFTER = 1 ;\n");
  stack(s);
  const std::vector<std::string> expected{
      "INPUT", "=", "a", "b", "c", "x", "*", "y", ";", "z", "INFILE", "=", "dir", "/", "sub", "\\", "f.dat", ";",
      "TITLE", "=", "My", "run", ";", "next", "NAMES", "=",
      std::string("a") + kProtectedBlank + "b", std::string("x") + kProtectedStar + "y", ";"};
  EXPECT_EQ(s.chnam, expected);
  EXPECT_EQ(s.title, field(" My run ", 80));  // everything after "=" up to ";"
  // the echo: each significant line after one blank, comments and blank lines left out
  EXPECT_EQ(report(), " INPUT=a,b(c) x*y ;z\n INFILE = dir/sub\\f.dat ;\n TITLE = My run ; next\n NAMES = 'a b' 'x*y' ;\n");
}

TEST_F(Statements, ParagraphsAndModelDescription) {
  State& s = load(
      "OPTIONS MAXITER = 5 ;\nINFILE = d.dat ;\nINPUT = id x1 : x3 z y ;\nID2 = id ;\n"
      "RANDOM2 = x1 ; RANDOM1 = x2 ;\nFIXED = x1 x2 * x3 ; RESPONSE = y ;\n");
  s.units.close(3);
  s.units.open(3, (dir / "s.out").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  setup(s);
  const int n = 6;  // id x1 x2 x3 z y
  auto& iws = s.iws;
  EXPECT_EQ(s.opti.maxiter, 5);
  EXPECT_EQ(s.dataName, "d.dat");
  EXPECT_EQ(iws[27], n);
  EXPECT_EQ(iws[25], 4);  // x1 x2 x3 y selected
  // One flag per input variable starts at index 51, in INPUT order (id x1 x2 x3 z y). The four
  // ones belong to the variables that the model paragraphs use; z is read but unused, and id
  // serves as an identifier only.
  EXPECT_EQ(std::vector<int>(iws.begin() + 51, iws.begin() + 51 + n), (std::vector<int>{0, 1, 1, 1, 0, 1}));
  // The identifier slots follow the flags directly: with n = 6 the flags fill 51 to 56, ID1 is at
  // 57 and ID2 at 58.
  EXPECT_EQ(iws[51 + n], -1);  // no ID1
  EXPECT_EQ(iws[52 + n], 1);   // ID2 = id, first input variable
  EXPECT_EQ(s.cws[static_cast<size_t>(n + 1)], "Case_Num");
  EXPECT_EQ(s.cws[static_cast<size_t>(n + 2)], "id      ");
  // Here iws[12] holds an index into iws itself, 53 + 6 = 59, and the entry found there counts
  // among the selected variables x1 x2 x3 y, not among the six input variables.
  EXPECT_EQ(iws[12], 53 + n);  // RANDOM1 right after the ID2 slot when ID3 is absent
  EXPECT_EQ(iws[53 + n], 2);   // x2 among the selected variables
  // FIXED x1 x2 * x3: three entries, the product's two negative; two terms, one product
  const int f = iws[15];
  EXPECT_EQ(std::vector<int>(iws.begin() + f, iws.begin() + f + 3), (std::vector<int>{1, -2, -3}));
  EXPECT_EQ(iws[7], 2);
  EXPECT_EQ(s.covariates, 1);
  EXPECT_EQ(s.rws[1], -999999.0);
}

TEST_F(Statements, ParagraphErrors) {
  struct Case {
    std::string text, line;
  } cases[] = {
      {"INPUT = a ;\n", "   SYNTAX ERROR : Misspelt keyword OPTIONS or missing  semi-colon"},
      {"OPTIONS ;\nINPUT = a ;\nFIXD = a ;\n", "   SYNTAX ERROR: Misspelt keyword : FIXD            "},
      {"OPTIONS ;\nINPUT = a b ;\nID1 = a b ;\n", "    ERROR: MORE THAN ONE ID1 SPECIFIED:"},
      {"OPTIONS ;\nINPUT = a b ;\nID2 = c ;\n",
       "   ERROR: THE NAME IN THE ID2= PARAGRAPH DOES NOT MATCH"},
      {"OPTIONS ;\nINPUT = a b ;\nID2 = a ; FIXED = b q r ; RESPONSE = b ;\n",
       "   ERROR:   2 OF THE NAMES IN FIXED= PARAGRAPH DO NOT"},
      // OPTIONS comes first: a TITLE above it is refused
      {"TITLE = a run ;\nOPTIONS ;\nINPUT = a ;\n", "   and/or OPTIONS statement not on first line"},
      {"OPTIONS MAXITER = ;\n", "     SYNTAX ERROR : MISSING = OR KEYWORD IN OPTIONS PARAGRAPH "},
      {"OPTIONS ;\nINPUT = a1 : b3 ;\n", "   SYNTAX ERROR : NAMES a           ,/, b            DO NOT CORRESPOND"},
  };
  for (const auto& c : cases) {
    State& s = load(c.text);
    // Each message is written to unit 3 before the exception leaves setup, so the report can still
    // be read after the throw.
    EXPECT_THROW(setup(s), ErrorStop) << c.text;
    const std::string r = report();
    // The line breaks on both sides make this a match of a whole record, so extra or missing
    // blanks at either end of the message fail the test.
    EXPECT_NE(r.find("\n" + c.line + "\n"), std::string::npos) << c.text << r;
  }
}

TEST_F(Statements, OptionsParagraph) {
  State& s = load(
      "options method = ols  ols = none  add = 0 summary = nonexistent effects = yes acm = yes ;\n");
  // The order matters: stack cuts the text into words, part finds where the paragraphs start, and
  // iglspar reads the options from those positions.
  stack(s);
  part(s);
  iglspar(s);
  EXPECT_EQ(s.opti.method, 3);
  EXPECT_EQ(s.opti.ols, 1);  // the search for OLS finds METHOD's value first
  // ADD = 0 does not leave a zero: the value that comes out is 0.005. In the same way an unknown
  // word for SUMMARY gives 0 instead of an error.
  EXPECT_DOUBLE_EQ(s.addfreq, 0.005);
  EXPECT_EQ(s.summary.summary, 0);
  EXPECT_EQ(s.summary.effects, 1);
  EXPECT_EQ(s.summary.acm, 1);
  // Neither this value nor MAXITER is set by the paragraph, so -9 and 10 are what iglspar leaves
  // for options that are absent.
  EXPECT_EQ(s.summary.altNfree, -9);
  EXPECT_EQ(s.opti.maxiter, 10);
}

TEST_F(Statements, NameAndValueLists) {
  State& s = load("A = x1 : x12 y01 : y03 b : 2 * 3 gbeta1 ;\nB = 1 : 3 0.5 2 3 : 1 7 ;\n");
  stack(s);
  int present = 0;
  // The bounds are one-based word positions: A is word 1 and its semicolon word 15. A range counts
  // up from its first number and drops leading zeros (y01 gives y1), and b : 2 * 3 names a matrix
  // of 2 rows and 3 columns with the row number running fastest.
  const auto names = anames(s, 1, 15, present);
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back(field("x" + std::to_string(i), 8));
  for (int i = 1; i <= 3; ++i) expected.push_back(field("y" + std::to_string(i), 8));
  for (const char* m : {"b1,1", "b2,1", "b1,2", "b2,2", "b1,3", "b2,3"}) expected.push_back(field(m, 8));
  // The word gbeta1 comes back with the single character 225 in place of its letters, followed by
  // the number.
  expected.push_back(field(std::string(1, static_cast<char>(225)) + "1", 8));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(present, 1);

  std::vector<double> reals;
  std::vector<int> ints;
  // Paragraph B takes words 16 to 27. The range 1 : 3 repeats the value after it three times, 2
  // stands alone, and the descending range 3 : 1 adds nothing for its 7, which leaves four values.
  EXPECT_EQ(initvals(s, reals, ints, 1, 16, 27, present), 4);
  EXPECT_EQ(reals, (std::vector<double>{0.5, 0.5, 0.5, 2.0}));

  EXPECT_EQ(vecnam(s, "GAM", 1, 12).back(), "GAM12   ");
  EXPECT_EQ(vecnam(s, "GAM", 1, 12).size(), 12u);
}

TEST_F(Statements, UnusedListRoutines) {
  State& s = load("A = 1 : 4 9 -2 ;\nB = 1.5 2E1 -0.25 ;\nC = 1 x ;\nD = 2 : 9.5 ;\n");
  stack(s);
  int present = -1;
  std::vector<int> ints{99};
  // The values are appended, so the 99 already there survives; the result counts the new ones
  // only, here four from 1 : 4 plus 9 and -2.
  EXPECT_EQ(mind(s, ints, 1, 8, present), 6);
  EXPECT_EQ(ints, (std::vector<int>{99, 1, 2, 3, 4, 9, -2}));
  EXPECT_EQ(present, 1);
  std::vector<double> reals;
  EXPECT_EQ(rdata(s, reals, 9, 14, present), 3);
  EXPECT_EQ(reals, (std::vector<double>{1.5, 20.0, -0.25}));
  // Bounds of 0 and 0 stand for a paragraph that was not given: no value is read and present is
  // set to 0.
  EXPECT_EQ(rdata(s, reals, 0, 0, present), 0);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(mind(s, ints, 0, 0, present), 0);
  EXPECT_EQ(present, 0);

  // the matrix-list rule, blanks of the base squeezed out, the base cut for two-digit numbers
  EXPECT_EQ(matnam(s, " b ", 2, 3),
            (std::vector<std::string>{"b1,1    ", "b2,1    ", "b1,2    ", "b2,2    ", "b1,3    ", "b2,3    "}));
  // A name has eight characters. The subscript 12,1 needs four of them, so the base ABCDE, after
  // its blank is squeezed out, is cut to ABCD.
  const auto big = matnam(s, "AB CDE", 12, 1);
  EXPECT_EQ(big.size(), 12u);
  EXPECT_EQ(big.back(), "ABCD12,1");
  EXPECT_THROW(matnam(s, "M", 100, 1), ErrorStop);
  EXPECT_NE(report().find("  SYNTAX ERROR  SUBSCRIPT FOR M        OUT OF RANGE: MAXIMUM = 99*99"),
            std::string::npos);

  // a word of letters among integers or reals stops the run with the numeric-input box
  EXPECT_THROW(mind(s, ints, 15, 19, present), ErrorStop);
  EXPECT_THROW(rdata(s, reals, 15, 19, present), ErrorStop);
  EXPECT_NE(report().find("   INVALID NUMERIC INPUT IN COVARIANCE PATTERN "), std::string::npos);
}

TEST(Characters, DigitAndConvert) {
  // The characters / and : are the direct neighbours of 0 and 9 in the character table, so they
  // catch a range test that is off by one. Code 176 is '0' + 128 and catches one that drops the
  // high bit or mishandles a signed char.
  for (char c : std::string("0123456789")) EXPECT_TRUE(digitf(c));
  for (char c : std::string("/:aZ -.")) EXPECT_FALSE(digitf(c)) << c;
  EXPECT_FALSE(digitf(static_cast<char>(176)));

  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string("ab c") + '\0' + "d   ", "ABCD     "},  // NUL and blanks packed out, capitals
      {"  x y  ", "XY     "},
      {"", ""},
      {std::string(40, 'q'), std::string(30, 'Q') + std::string(10, ' ')},  // at most 30 kept
      {"a1 b2 c3 d4", "A1B2C3D4   "},
  };
  for (auto c : cases) {
    // The conversion works in place and keeps the length of the string, filling the end with
    // blanks, hence the copy.
    std::string f = c.in;
    convert(f);
    EXPECT_EQ(f, c.out) << c.in;
  }
}

TEST(Characters, ConsoleKeys) {
  State st;
  // Each answer is one line, of which the first character counts. The last line has no line end
  // and must still be read.
  std::istringstream in(std::string("y\n\n") + '\0' + "\nH\nq");
  std::ostringstream out;
  st.units.setConsole(&in, &out);
  char c = 0;
  int code = 0;
  ASSERT_TRUE(getch(st, c, code));
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(code, 121);
  ASSERT_TRUE(getch(st, c, code));  // an empty answer is a blank
  EXPECT_EQ(code, 32);
  // This single call consumes two lines: the zero code announces an extended key, and the next
  // character is added to 1000, giving 1072 for H.
  ASSERT_TRUE(getkey(st, code));  // code 0, then "H": an extended key
  EXPECT_EQ(code, 1000 + 'H');
  ASSERT_TRUE(getkey(st, code));
  EXPECT_EQ(code, 'q');
  EXPECT_FALSE(getkey(st, code));  // end of the console input
}

TEST_F(Statements, CovariancePatterns) {
  struct Case {
    std::string words;
    int q;
    std::vector<int> expected;
    int equality;
  } cases[] = {
      {"DIAG", 3, {1, 0, 3, 0, 0, 6}, 0},    {"toeplitz", 3, {1, 2, 1, 4, 2, 1}, 0},
      {"INTR", 3, {1, 2, 1, 2, 2, 1}, 0},    {"MA1", 3, {1, 2, 1, 0, 2, 1}, 0},
      {"LOG", 3, {1, 2, 3, 2, 2, 6}, 0},     {"EQVARIANCE", 3, {1, 0, 1, 0, 0, 1}, 0},
      {"EQUA : DIAG", 2, {1, 0, 3}, 1},      {"1 : 3 0", 2, {0, 0, 0}, 0},
      {"7", 1, {7}, 0},                      {"DIAG", 1, {1}, 0},
  };
  for (const auto& c : cases) {
    State& s = load("COV2PAT = " + c.words + " ;\n");
    stack(s);
    int eq = -1;
    EXPECT_EQ(pattern(s, 2, c.q, 1, static_cast<int>(s.chnam.size()), eq), c.expected) << c.words;
    EXPECT_EQ(eq, c.equality) << c.words;
  }
  State& s = load("COV2PAT = 1 2 ;\n");
  stack(s);
  int eq = 0;
  EXPECT_EQ(pattern(s, 2, 2, 0, 0, eq), (std::vector<int>{1, 2, 3}));  // absent: all free
  // Order 2 needs 2 * 3 / 2 = 3 codes and the paragraph gives two, so the run stops.
  EXPECT_THROW(pattern(s, 2, 2, 1, 5, eq), ErrorStop);
  EXPECT_NE(report().find("    BUT   2 VALUES WERE FOUND IN COV2PAT PARAGRAPH:"), std::string::npos);
}

TEST(Banner, DateAndTimeTexts) {
  std::string date, time;
  gdatim(2004, 9, 5, 9, 7, 3, date, time);
  // The date fills 18 characters, the length of this longest month name with its day and year;
  // shorter dates are padded with blanks on the right.
  EXPECT_EQ(date, "September 05, 2004");
  EXPECT_EQ(time, "09H07:03");
  gdatim(2004, 5, 12, 23, 59, 0, date, time);
  EXPECT_EQ(date, "May 12, 2004      ");
}

}  // namespace
}  // namespace nivostat
