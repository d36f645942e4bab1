// Line reading, marker matching, echo kinds, cell cutting and escapes shared by the writers.
#include "listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temp_dir.h"

namespace korout {
namespace {

const ListingMarkers& M() { return listing_markers(); }

TEST(Markers, ListsHaveTheirSizesAndOurEnginesBanners) {
  EXPECT_EQ(M().section.size(), 103u);
  EXPECT_EQ(M().matrix.size(), 41u);
  EXPECT_EQ(M().note.size(), 42u);
  EXPECT_EQ(M().nivostat.size(), 23u);
  // the report heads of korvel87 and galvir27 and korvel87's by-line and publisher line
  EXPECT_EQ(find_marker("                                K O R V E L  8.72", M().section), 84);
  EXPECT_EQ(find_marker("                               G A L V I R  2.72", M().section), 85);
  EXPECT_EQ(find_marker("                         the StatSuite project", M().section), 5);
  EXPECT_EQ(find_marker("                    Structural equation modelling", M().section), 30);
  EXPECT_EQ(find_marker("", M().section), kNoMarker);  // the unused slot matches nothing
}

TEST(Markers, MatchingRule) {
  TitleTable t;
  struct Case {
    const char* line;
    const std::vector<std::string>* list;
    int expected;
  };
  const Case cases[] = {
      {"   Goodness of Fit Statistics   ", &M().section, 17},
      {"goodness of fit statistics", &M().section, kNoMarker},               // case-sensitive
      {"Goodness of Fit Statistics (more)", &M().section, kNoMarker},        // equality marker
      {" KORVEL Estimates (Maximum Likelihood)", &M().section, 11},          // prefix marker
      {"KORVEL Estimates(Intermediate Solution)", &M().section, 11},         // 11 comes before 82
      {"Summary Statistics for Fitted Residuals", &M().section, 22},         // 22 before 90
      {"Covariance Matrix", &M().section, 68},
      {"Covariance Matrix to be Analyzed", &M().section, 7},
      {"Modification Indices for LAMBDA-X", &M().matrix, 24},
      {"Modification Indices forLAMBDA-X", &M().matrix, kNoMarker},          // the blank is part of it
      {"Squared Multiple Correlations for Structural Equations", &M().matrix, 21},
      {"Squared Multiple Correlations for Reduced Form", &M().matrix, 22},
      {"Squared Multiple Correlations for X - Variables", &M().matrix, 23},
      {"Number of Iterations = 37", &M().note, 22},
      {"Max. Mod. Index is   22.58 for Element ( 9, 1)", &M().note, 1},
      {"|  DATE : 12/14/2026", &M().nivostat, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(match_marker(t, c.line, *c.list), c.expected) << c.line;
}

TEST(Markers, TitleSlotsComeFirst) {
  TitleTable t;
  t.store("CFA of three factors");  // stored collapsed
  EXPECT_EQ(match_marker(t, "  CFA  of   three factors   ", M().section), kTitleLine);
  EXPECT_EQ(t.met, 1u);
  t.store("Group two:  spaced");
  // slots 1.. only while more than one group is expected, compared uncollapsed
  EXPECT_EQ(match_marker(t, " Group two:  spaced ", M().section), kNoMarker);
  t.set_count(2);
  EXPECT_EQ(match_marker(t, " Group two:  spaced ", M().section), kTitleLine);
  EXPECT_EQ(t.met, 2u);
  EXPECT_EQ(match_marker(t, "Group two: spaced", M().section), kNoMarker);
  // the plain form compares slot 0 without collapsing
  EXPECT_EQ(match_marker_plain(t, "CFA  of three factors", M().section), kNoMarker);
  EXPECT_EQ(match_marker_plain(t, " CFA of three factors", M().section), kTitleLine);
}

TEST(Titles, AtMostTenAndCountClamped) {
  TitleTable t;
  for (int i = 0; i < 12; ++i) t.store("title " + std::to_string(i));
  EXPECT_EQ(t.filled, 10u);
  EXPECT_EQ(t.slot[9], "title 9");
  t.set_count(25);
  EXPECT_EQ(t.count, 10u);
  t.set_count(0);
  EXPECT_EQ(t.count, 1u);
}

TEST(EchoKinds, ClassifiedByTheLowerCasedHead) {
  TitleTable t;
  t.store("My model");
  struct Case {
    const char* line;
    int kind;
  };
  const Case cases[] = {
      {" DA NI=9 NO=301", kEchoData},
      {"sy='model.dsf'", kEchoData},
      {"Observed Variables: X1 X2", kEchoObserved},
      {"OU ME=ML", kEchoOutput},
      {"End of Problem", kEchoEndOfProblem},
      {"Sample Size = 100", kEchoSampleSize},
      {"GROUP 1: boys", kEchoGroup},
      {"Groups: two", kEchoOther},  // "group" must be followed by a blank
      {"Covariance Matrix to be Analyzed", kEchoMatrixAnalyzed},
      {"Correlation Matrix to be Analyzed", kEchoMatrixAnalyzed},
      {"My model", kEchoTitle},
      {"OPTIONS OLS", kEchoOptions},
      {"TITLE=run one;", kEchoTitleIs},
      {"SPSS-DATA file", kEchoSpssData},
      {"SP=data.sav", kEchoSpss},
      {"LA", kEchoOther},
      {"", kEchoOther},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_echo_line(t, c.line), c.kind) << c.line;
}

TEST(Cells, MatrixRowsCountTheLabelAndNonBlankColumns) {
  Cells c;
  // 9-character label, then 11-character columns while more than 10 characters remain
  EXPECT_EQ(split_row("       X3      0.582      0.453      1.279", c, 11, kMatrix), 4);
  EXPECT_EQ(c, (Cells{"X3", "0.582", "0.453", "1.279"}));
  EXPECT_EQ(split_row("                  X1         X2", c, 11, kMatrix), 3);
  EXPECT_EQ(c[0], "");
  // a piece of 10 characters at the end is not a column
  EXPECT_EQ(split_row("       X3      0.582      0.453", c, 11, kMatrix), 3);
  EXPECT_EQ(split_row("       X3      0.582     0.4531", c, 11, kMatrix), 3);
  EXPECT_EQ(split_row("       X3      0.582    0.45", c, 11, kMatrix), 2);
  // blank columns are cut but not counted
  EXPECT_EQ(split_row("       X3                 0.453", c, 11, kMatrix), 2);
  EXPECT_EQ(c.size(), 3u);
  // at most 14 cells of 24 characters
  std::string wide = "    label";
  for (int i = 0; i < 20; ++i) wide += "      1.000";
  EXPECT_EQ(split_row(wide, c, 11, kMatrix), 14);
  EXPECT_EQ(c.size(), 14u);
  EXPECT_EQ(split_row(std::string(9, 'L') + std::string(40, 'v'), c, 40, kMatrix), 2);
  EXPECT_EQ(c[1].size(), 24u);
}

TEST(Cells, OtherRowStyles) {
  Cells c;
  EXPECT_EQ(split_row("       X2      0.553       - -        - -", c, 11, kMatrixRows), 6);
  EXPECT_EQ(c, (Cells{"X2", "0.553", "-", "-", "-", "-"}));
  // count tables: the first cell always, further ones while 10 characters remain
  EXPECT_EQ(split_row("        X1        X2    X3", c, 10, kCountTable), 2);
  EXPECT_EQ(c, (Cells{"X1", "X2"}));
  EXPECT_EQ(split_row("    X", c, 10, kCountTable), 1);
  EXPECT_EQ(split_row("", c, 10, kCountTable), 0);
  EXPECT_EQ(split_row("Number of Missing Values   0   1   2", c, 0, kMissingDistribution), 4);
  EXPECT_EQ(c, (Cells{"Number of Missing Values", "0", "1", "2"}));
  EXPECT_EQ(split_row("anything", c, 10, 99), -1);
}

TEST(Cells, FixedWidthsAndWords) {
  Cells c;
  split_fixed({9, 9, 10}, "        X   51.385", c);  // padded to 28 characters
  EXPECT_EQ(c, (Cells{"X", "51.385", ""}));
  split_fixed({3, 3}, "abcdefgh", c);  // what lies beyond the widths is not cut
  EXPECT_EQ(c, (Cells{"abc", "def"}));
  EXPECT_EQ(split_words("  a  bb\tccc ", c), 3);
  EXPECT_EQ(c, (Cells{"a", "bb", "ccc"}));
  EXPECT_EQ(split_words("", c), 0);
}

TEST(Escapes, ThreeModes) {
  const std::string specials = "#$%&~_^{}<>\\";
  EXPECT_EQ(escape_text(1, specials),
            "\\#\\$\\%\\&\\textasciitilde{}\\_\\textasciicircum{}\\{\\}$<$$>$$\\backslash$");
  // the superscript two of either code page, the bar of a chart, control characters and the
  // bytes code page 1252 leaves undefined
  EXPECT_EQ(escape_text(1, "R\xB2 \xFD\xF7\x7F\x0C\x8D\xFC"), "R$^2$ $^2$\xF7I ?\xFC");
  EXPECT_EQ(escape_text(0, "R\xB2 x\xFD \x7F\x7F\x01\x9D" + specials), "R\xB2 x\xB2 II ?" + specials);
  EXPECT_EQ(escape_text(2, "R\xFD \xB2 <&>"), "R\xB2 \xB2 <&>");
  EXPECT_EQ(escape_text(1, ""), "");
}

// Reports in either encoding: UTF-8 lines come back as one byte a character, Latin-1 text with
// the bar of the charts as 0x7F and the lines of plots in ASCII; older 8-bit lines pass as they are.
TEST(Text, ReportsInEitherEncoding) {
  std::string line = "Y = 0.5*X + Error, R\xC2\xB2 = 0.25 Sch\xC3\xBCle";
  EXPECT_TRUE(utf8_to_8bit(line));
  EXPECT_EQ(line, "Y = 0.5*X + Error, R\xB2 = 0.25 Sch\xFCle");
  line = "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 \xE2\x94\x82 \xE2\x94\xBC \xE2\x8C\x82\xE2\x8C\x82 \xE2\x82\xAC "
         "\xC2\x85";  // box, bars, euro sign, a control character
  EXPECT_TRUE(utf8_to_8bit(line));
  EXPECT_EQ(line, "+-+ | + \x7F\x7F ? ?");
  for (const char* old : {"Error, R\xFD = 0.25", "Caf\xE9 \xC4\xC4", "R\xC2"}) {
    line = old;
    EXPECT_FALSE(utf8_to_8bit(line)) << old;
    EXPECT_EQ(line, old);
  }
}

TEST(Text, TrimCollapsePiecesAndBars) {
  std::string s = " \t a  b \r\n";
  EXPECT_EQ(trim_blanks(s), "a  b");
  EXPECT_EQ(collapse_blanks(s), "a b");
  std::string bars = "|  DATA SUMMARY |";
  EXPECT_EQ(bars_to_blanks(bars), "   DATA SUMMARY  ");
  EXPECT_TRUE(is_blank(" \t\r"));
  EXPECT_FALSE(is_blank(" x"));
  EXPECT_EQ(piece(" Residual for       X5", 1, 13), "Residual for");
  EXPECT_EQ(piece("abc", 5, 9), "");
  EXPECT_EQ(piece("abcdef", 4), "def");
}

TEST(ReadListingLine, PiecesLineEndsAndEndOfInput) {
  engines::testing::TempDir dir;
  const std::string long_line(600, 'a');
  dir.put("l.OUT", "first\r\n   \n" + std::string(511, 'b') + "\n" + long_line + "\nlast");
  std::FILE* f = std::fopen((dir / "l.OUT").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string line;
  EXPECT_EQ(read_listing_line(f, line, false), 1);
  EXPECT_EQ(line, "first");  // carriage return dropped
  EXPECT_EQ(read_listing_line(f, line, true), 0);
  EXPECT_EQ(read_listing_line(f, line, false), 1);
  EXPECT_EQ(line.size(), 511u);  // exactly 511: its line end is consumed with it
  EXPECT_EQ(read_listing_line(f, line, false), 1);
  EXPECT_EQ(line, std::string(511, 'a'));
  EXPECT_EQ(read_listing_line(f, line, false), 1);
  EXPECT_EQ(line, std::string(89, 'a'));
  EXPECT_EQ(read_listing_line(f, line, false), 1);
  EXPECT_EQ(line, "last");  // no line end at the end of input
  EXPECT_EQ(read_listing_line(f, line, false), -1);
  EXPECT_EQ(read_listing_line(f, line, false), -1);
  std::fclose(f);
}

}  // namespace
}  // namespace korout
