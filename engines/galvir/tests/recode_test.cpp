// Missing values, recodes, case selection, imputation lists and table layout.
// Expected single-precision bounds: testdata/recode_bounds/widen.py (output in widen.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "language/lexicon.h"
#include "language/recode.h"
#include "state.h"
#include "galvir_test.h"

namespace galvir {
namespace {

namespace fs = std::filesystem;

// Shared setup for the statement parsers and the missing-value summaries. Each test gets a new
// State, a report file in a temporary folder and four labels padded to 8 characters. Positions in
// statements are 1-based throughout, as the parsers expect.
struct Recode : ::testing::Test {
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  std::vector<std::string> labels{"      V1", "      V2", "      V3", "      V4"};

  void SetUp() override {
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  void TearDown() override {
    st.units.closeAll();
  }
  std::vector<std::string> report() {
    // The unit is flushed, not closed, so the report can be read while it stays open for more
    // output; TearDown closes it.
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Value groups of an MI or RE statement; the variable list is returned in `list`.
  int groups(std::string stmt, std::vector<float>& g, std::string& list) {
    // likind identifies the statement and moves pos past its keyword. An MI statement then goes
    // through mitran, which rewrites it with OLD=, so that valueGroups can read MI and RE in the
    // same form. Skipping that step would leave MI values where no OLD= introduces them.
    int pos = 1;
    int len = static_cast<int>(stmt.size());
    const int line = likind(st, stmt, pos, len);
    if (line == kMI) mitran(stmt, pos, len);
    int listEnd = 0;
    const int errors = valueGroups(st, stmt, pos, len, line, listEnd, g);
    list = text(stmt, pos, listEnd);
    return errors;
  }
  static std::string text(const std::string& s, int p, int q) {
    // Both ends are 1-based and inclusive: p = 4, q = 5 gives the two characters at indexes 3 and
    // 4. An end before the start gives an empty string instead of a huge length from the unsigned
    // cast.
    return q >= p ? s.substr(static_cast<size_t>(p - 1), static_cast<size_t>(q - p + 1)) : std::string();
  }
};

TEST_F(Recode, MissingValueStatementIsRewritten) {
  std::string stmt = "MI -9 V1-V3";
  // Position 4 is the first character after the keyword and its blank. mitran drops the keyword
  // and moves the values behind the list, so it has to reset pos to 1 and set len to the new 13
  // characters; the old values would no longer fit the text.
  int pos = 4;
  int len = static_cast<int>(stmt.size());
  mitran(stmt, pos, len);
  EXPECT_EQ(stmt, " V1-V3 OLD=-9");
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(len, 13);
}

TEST_F(Recode, ValueGroups) {
  const float xmiss = static_cast<float>(st.para.xmiss);
  struct Case {
    std::string stmt;
    std::vector<float> groups;
    std::string list;
  };
  // Each group is a triple of lower bound, upper bound and new value, and a list of missing values
  // gives one triple per value with xmiss as the new one. Bounds are widened by about one part in
  // a million, so that single-precision data still match: OLD=1-3 covers roughly 0.999999 to
  // 3.000003. Zero has no relative margin and stays exact.
  const Case cases[] = {
      {"MI -9 V1-V3", {-0x1.200012p+3f, -0x1.1fffecp+3f, xmiss}, " V1-V3 "},
      {"MI -9,-99 V1", {-0x1.200012p+3f, -0x1.1fffecp+3f, xmiss, -0x1.8c0018p+6f, -0x1.8bffe6p+6f, xmiss}, " V1 "},
      {"RE V2 OLD=1-3 NEW=1", {0x1.ffffdep-1f, 0x1.800018p+1f, 1.0f}, "V2 "},
      {"RE V2 OLD=0 NEW=5", {0.0f, 0.0f, 5.0f}, "V2 "},
      {"re V2 old=0 new=5", {0.0f, 0.0f, 5.0f}, "V2 "},
  };
  for (const Case& c : cases) {
    std::vector<float> g;
    std::string list;
    EXPECT_EQ(groups(c.stmt, g, list), 0) << c.stmt;
    EXPECT_EQ(g, c.groups) << c.stmt;
    EXPECT_EQ(list, c.list) << c.stmt;
  }
}

TEST_F(Recode, MissingOldOrNew106) {
  std::vector<float> g;
  std::string list;
  // Each incomplete statement counts as one error and leaves no groups, so half a recode is never
  // applied. OLD= is missing in the first statement and NEW= in the second, which fixes the order
  // of the two messages.
  EXPECT_EQ(groups("RE V2 NEW=1", g, list), 1);
  EXPECT_TRUE(g.empty());
  EXPECT_EQ(groups("RE V2 OLD=1", g, list), 1);
  EXPECT_TRUE(g.empty());
  const auto lines = report();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " S_Y_N_T_A_X  E_R_R_O_R: KEYWORD OLD= NOT FOUND. ERROR CODE 106");
  EXPECT_EQ(lines[1], " S_Y_N_T_A_X  E_R_R_O_R: KEYWORD NEW= NOT FOUND. ERROR CODE 106");
}

TEST_F(Recode, PowerKeywordsAreBlankedWithTheirValue) {
  std::string stmt = "PO V1 V2 AL=1 BE=2";
  double low = 0;
  double high = 0;
  int after = 0;
  int status = 0;
  const int len = static_cast<int>(stmt.size());
  // instr returns the 1-based position of the keyword, or 0 when it is absent, and puts the value
  // in low. It overwrites keyword and value with blanks instead of removing them, so BE is still
  // found at 15 after AL=1 at 10 is gone, and the text left over is a plain variable list of
  // unchanged length.
  EXPECT_EQ(instr(st, "AL", low, high, stmt, after, len, 0, status), 10);
  EXPECT_EQ(low, 1.0);
  EXPECT_EQ(instr(st, "GA=", low, high, stmt, after, len, 0, status), 0);
  EXPECT_EQ(instr(st, "BE", low, high, stmt, after, len, 0, status), 15);
  EXPECT_EQ(low, 2.0);
  EXPECT_EQ(stmt, "PO V1 V2" + std::string(10, ' '));
}

TEST_F(Recode, Selections) {
  struct Case {
    std::string stmt;
    float low, high;
    int listEnd;
  };
  // Strict limits move inward by about 1e-5, so > 2 starts near 2.00001 and < 10 ends near
  // 9.99999, which leaves out the limits themselves. Equality becomes a window of the same margin
  // on both sides, and an open side is 1e30 in size. listEnd is the blank before the first
  // operator, or the end of the statement when there is none: 6 for SC V1 > 2.
  const Case cases[] = {
      {"SC V1 > 2 < 10", 0x1.000054p+1f, 0x1.3fffecp+3f, 6},
      {"SC V1 = 3", 0x1.7fffacp+1f, 0x1.800054p+1f, 6},
      {"SD V2-V4 < 10", -1.0e30f, 0x1.3fffecp+3f, 9},
      {"SC V1", -1.0e30f, 1.0e30f, 5},
  };
  for (const Case& c : cases) {
    std::string stmt = c.stmt;
    int pos = 1;
    const int len = static_cast<int>(stmt.size());
    likind(st, stmt, pos, len);
    int listEnd = 0;
    float low = 0;
    float high = 0;
    int errors = 0;
    EXPECT_EQ(scanab(st, stmt, pos, len, listEnd, low, high, errors), 0) << c.stmt;
    EXPECT_EQ(low, c.low) << c.stmt;
    EXPECT_EQ(high, c.high) << c.stmt;
    EXPECT_EQ(listEnd, c.listEnd) << c.stmt;
    EXPECT_EQ(errors, 0);
  }
}

TEST_F(Recode, SelectionByCaseNumber) {
  struct Case {
    std::string stmt;
    int icase, ncase;
  };
  // A return value of 1 marks selection by case number, with the rule stored in memread instead of
  // low and high. The sign of ncase carries the direction: > 100 gives 100 and < 20.7 gives -20,
  // the fraction being cut off.
  const Case cases[] = {
      {"SC CASE EVEN", 2, 0}, {"SC CASE ODD", 1, 0}, {"SC CASE > 100", 0, 100}, {"sc case < 20.7", 0, -20}};
  for (const Case& c : cases) {
    // The parser stores its result in the shared State, so it is cleared for each statement;
    // otherwise icase from the ODD case could still be there when > 100 is checked for 0.
    st.memread = Memread{};
    std::string stmt = c.stmt;
    int pos = 1;
    const int len = static_cast<int>(stmt.size());
    likind(st, stmt, pos, len);
    int listEnd = 0;
    float low = 0;
    float high = 0;
    int errors = 0;
    EXPECT_EQ(scanab(st, stmt, pos, len, listEnd, low, high, errors), 1) << c.stmt;
    EXPECT_EQ(st.memread.icase, c.icase) << c.stmt;
    EXPECT_EQ(st.memread.ncase, c.ncase) << c.stmt;
  }
}

TEST_F(Recode, ImputationLists) {
  std::string stmt = "IM (V3 V4) (V1 V2) VR=0.5";
  int pos = 4;
  std::vector<float> decl;
  int count = 0;
  int status = -1;
  implis(st, stmt, pos, static_cast<int>(stmt.size()), labels, decl, 4, count, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 4);
  // After the leading element come the label numbers of the first list as positive values and
  // those of the second as negative: V3 V4 gives 3, 4 and V1 V2 gives -1, -2. The sign is what
  // tells the two lists apart, and count covers both.
  EXPECT_EQ(decl, (std::vector<float>{26, 3, 4, -1, -2}));
  EXPECT_EQ(pos, 18);  // the last closing parenthesis; the keywords follow
  // pos is 1-based, so used as a 0-based index it points just behind the closing parenthesis.
  EXPECT_EQ(stmt.substr(static_cast<size_t>(pos)), " VR=0.5");
}

TEST_F(Recode, ImputationParenthesesMustMatch) {
  std::string stmt = "IM V3 V4 (V1 V2)";
  int pos = 4;
  std::vector<float> decl;
  int count = 0;
  int status = 0;
  implis(st, stmt, pos, static_cast<int>(stmt.size()), labels, decl, 4, count, status);
  // The first list has no parentheses here, which is an error even though the second is well
  // formed, and no partial declaration may remain.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(decl.empty());
  EXPECT_EQ(report().front(), " F_A_T_A_L  E_R_R_O_R: PARENTHESIS DO NOT MATCH");
}

TEST_F(Recode, ListwiseMissingValueSummary) {
  st.para.tr = 1;
  // pairs (1,1) (2,1) (2,2), then cases with 0, 1, 2 missing values
  std::vector<double> counts{1, 2, 3, 7, 2, 1};
  std::vector<double> percent;
  // With tr = 1 the result is the number of cases without missing values, the 7 that follows the
  // three pair counts.
  EXPECT_EQ(mistab(st, 2, 10, counts, percent), 7);
  EXPECT_EQ(percent, (std::vector<double>{10, 20, 30}));
  // The pair counts are overwritten in place: missing counts 1, 2, 3 out of 10 cases become the
  // effective sizes 9, 8, 7, while the percentages 10, 20, 30 go to the separate vector. A caller
  // that still needs the missing counts must copy them first.
  EXPECT_EQ(std::vector<double>(counts.begin(), counts.begin() + 3), (std::vector<double>{9, 8, 7}));
  const std::vector<std::string> expected{
      "",
      " Distribution of Missing Values",
      "",
      " Total Sample Size =     10",
      " Number of Missing Values     0     1     2",
      "          Number of Cases     7     2     1",
      " Listwise Deletion",
      "",
      " Total Effective Sample Size =      7",
  };
  EXPECT_EQ(report(), expected);
}

// Counts of ten million and more print whole, each apart from its label and its neighbours.
TEST_F(Recode, LargeCountsPrintWhole) {
  st.para.tr = 1;
  std::vector<double> counts{1000000, 2000000, 3000000, 9000000, 2000000, 1000000};
  std::vector<double> percent;
  EXPECT_EQ(mistab(st, 2, 12000000, counts, percent), 9000000);
  // Columns are normally 6 characters wide. A seven-digit count takes 8 with its blank, so this
  // row no longer lines up with the heading above it, which is accepted in exchange for whole
  // numbers.
  const std::vector<std::string> expected{
      "",
      " Distribution of Missing Values",
      "",
      " Total Sample Size = 12000000",
      " Number of Missing Values     0     1     2",
      "          Number of Cases 9000000 2000000 1000000",
      " Listwise Deletion",
      "",
      " Total Effective Sample Size = 9000000",
  };
  EXPECT_EQ(report(), expected);
}

TEST_F(Recode, PairwiseMissingValueSummary) {
  st.para.tr = 0;
  // mistab has no label argument, so the names for the two printed matrices have to be in the
  // State.
  st.prob.labels = {"      V1", "      V2"};
  std::vector<double> counts{1, 2, 3, 7, 2, 1};
  std::vector<double> percent;
  EXPECT_EQ(mistab(st, 2, 10, counts, percent), 7);  // the smallest pairwise size
  const auto lines = report();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Effective Sample Sizes"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " Percentage of Missing Values"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), " Listwise Deletion"), lines.end());
}

TEST_F(Recode, NoMissingValues) {
  std::vector<double> counts{0, 0, 0, 5, 0, 0};
  std::vector<double> percent;
  EXPECT_EQ(mistab(st, 2, 5, counts, percent), 5);
  // When no value is missing, the distribution, the matrices and the deletion line are left out
  // and the total alone is printed.
  EXPECT_EQ(report(), (std::vector<std::string>{"", " Total Sample Size =      5"}));
}

TEST_F(Recode, TableLayout) {
  // variable 1 ordinal with 3 categories, 2 continuous, 3 ordinal with 4 categories
  const std::vector<int> types{-3, 0, -4};
  std::vector<int> offsets;
  int pos = 100;
  int start = 0;
  // Offsets are 1-based and follow the pairs row by row. An ordinal variable takes its number of
  // categories, a continuous one 15, an ordinal-continuous pair 3 per category and an ordinal pair
  // the product of the two counts. The 56 is the next free offset after 55 entries; start receives
  // the old pos, and pos moves on by 56 / 2 + 1 = 29.
  alltab(3, types, offsets, pos, start, 2);
  // sizes: (1,1) 3; (2,1) 9; (2,2) 15; (3,1) 12; (3,2) 12; (3,3) 4  -> 56
  EXPECT_EQ(offsets, (std::vector<int>{1, 4, 13, 28, 40, 52}));
  EXPECT_EQ(start, 100);
  EXPECT_EQ(pos, 100 + 56 / 2 + 1);
  // without a matrix type only the univariate tables take room
  pos = 1;
  alltab(3, types, offsets, pos, start, 7);
  // Pairs have size zero here and so share the offset of the table after them. The sizes 3, 15 and
  // 4 leave 23 as the next free offset, and integer division gives 1 + 11 + 1 = 13 for pos.
  EXPECT_EQ(offsets, (std::vector<int>{1, 4, 4, 19, 19, 19}));
  EXPECT_EQ(pos, 1 + 23 / 2 + 1);
}

}  // namespace
}  // namespace galvir
