// Pair tables of the moment computation (`tab`), the univariate and bivariate tables of the
// ordinal variables, the one-value checks and the margins of a table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "moments/frequencies.h"
#include "state.h"
#include "galvir_test.h"

namespace {

using galvir::MomentWork;
using galvir::State;

// State for calling the table functions directly. comini is not run here, so the settings they
// need are made by hand, and the report unit is opened on the console stream, where the text can
// be compared whole.
struct Report {
  State st;
  std::istringstream in;
  std::ostringstream out;
  // The console streams must be set before the report unit is opened under the name CONSOLE, since
  // that is what sends its text to out.
  Report() {
    st.units.setConsole(&in, &out);
    st.units.open(st.lunits.report, "CONSOLE", engines::UnitTable::Form::Text);
    st.lunits.console = -1;
    st.chrset.codes[0] = '*';
  }
  std::string text() {
    st.units.flush(st.lunits.report);
    return out.str();
  }
};

// The kinds must be in place before layoutCells, which sizes the cells from them: -K is an ordinal
// variable of K categories, 0 a continuous one, 1 a fixed-x one.
MomentWork work(const std::vector<int>& kinds, const std::vector<std::string>& names) {
  MomentWork mw;
  mw.kind = kinds;
  mw.names = names;
  galvir::layoutCells(mw);
  return mw;
}

// The labels are four characters wide as long as k is at most 9; a two-digit category would make
// them five.
std::vector<std::vector<std::string>> numberLabels(int nvar, int k) {
  std::vector<std::vector<std::string>> labels(static_cast<size_t>(nvar));
  for (auto& l : labels)
    for (int c = 1; c <= k; ++c) l.push_back("   " + std::to_string(c));
  return labels;
}

// Block sizes by kind: an ordinal variable with itself takes K cells, two ordinal ones Ki * Kj (3
// * 2 = 6), an ordinal with a continuous or fixed-x one three sums per category (3 * 3 = 9), two
// non-ordinal ones 5 sums, and a non-ordinal one with itself 15.
TEST(Tab, BlockLayoutFollowsTheKinds) {
  // ordinal 3, continuous, ordinal 2, fixed-x
  MomentWork mw = work({-3, 0, -2, 1}, {});
  // (1,1) (2,1) (2,2) (3,1) (3,2) (3,3) (4,1) (4,2) (4,3) (4,4)
  const std::vector<int> sizes{3, 9, 15, 6, 6, 2, 9, 5, 6, 15};
  for (size_t p = 0; p < sizes.size(); ++p)
    EXPECT_EQ(galvir::pairBlock(mw, static_cast<int>(p) + 1).size(), static_cast<size_t>(sizes[p])) << "pair " << p + 1;
  EXPECT_EQ(mw.cells.size(), 76u);
  // The starts count from 1, so the last entry is one past the 76 cells.
  EXPECT_EQ(mw.start.back(), 77);
}

TEST(Tab, OrdinalCellsAndTriples) {
  std::vector<float> pair(6, 0.0f), own(3, 0.0f), triples(9, 0.0f);
  double cross = 0.0;
  // ordinal i (2 categories) with ordinal j (3): cell (ki - 1) Kj + kj; categories truncated
  galvir::tab(pair, 2.0, 3.7, -2, -3, cross, 1.5, 1);
  // The first call truncates 3.7 to category 3 and adds its weight 1.5 to cell (2 - 1) * 3 + 3 =
  // 6; this one adds 1 to cell 1.
  galvir::tab(pair, 1.0, 1.0, -2, -3, cross, 1.0, 1);
  EXPECT_EQ(pair, (std::vector<float>{1.0f, 0, 0, 0, 0, 1.5f}));
  // the univariate table of j, i = j
  galvir::tab(own, 2.0, 2.0, -3, -3, cross, 2.0, 0);
  EXPECT_EQ(own, (std::vector<float>{0, 2.0f, 0}));
  // one ordinal (3 categories), one continuous: (w x, w x^2, w) of the category
  galvir::tab(triples, 1.5, 2.0, 0, -3, cross, 0.5, 1);
  // The ordinal variable may stand on either side. Here it comes first with category 3, so x = -2
  // at weight 1 adds -2, 4 and 1 to the third triple.
  galvir::tab(triples, 3.0, -2.0, -3, 0, cross, 1.0, 1);
  EXPECT_EQ(triples, (std::vector<float>{0, 0, 0, 0.75f, 1.125f, 0.5f, -2.0f, 4.0f, 1.0f}));
  // a category outside 1..K is not counted anywhere
  galvir::tab(pair, 3.0, 1.0, -2, -3, cross, 1.0, 1);
  galvir::tab(pair, 1.0, 0.0, -2, -3, cross, 1.0, 1);
  EXPECT_EQ(pair, (std::vector<float>{1.0f, 0, 0, 0, 0, 1.5f}));
  EXPECT_EQ(cross, 0.0);
}

TEST(Tab, ContinuousSumsAndHistogram) {
  std::vector<float> pair(5, 0.0f), own(15, 0.0f);
  double cross = 0.0, crossOwn = 0.0;
  galvir::tab(pair, 2.0, -3.0, 0, 0, cross, 2.0, 1);
  galvir::tab(pair, 1.0, 4.0, 0, 1, cross, 1.0, 1);
  // The five sums are w, w x, w x^2, w y and w y^2. For x they give 2 * 2 + 1 = 5 and 2 * 4 + 1 =
  // 9, for y -6 + 4 = -2 and 18 + 16 = 34. The cross product is kept apart in double precision.
  EXPECT_EQ(pair, (std::vector<float>{3.0f, 5.0f, 9.0f, -2.0f, 34.0f}));
  EXPECT_EQ(cross, -12.0 + 4.0);
  // histogram from -1 in classes of 0.5: -1.0 -> class 6; below the range -> 6;
  // 0.26 -> trunc(8.52) = 8; 3.99 -> trunc(15.98) = 15; the maximum 4.0 -> 16, counted in 15
  own[3] = -1.0f;
  own[4] = 0.5f;
  // The lower limit in own[3] and the class width in own[4] must be set before counting starts.
  // Class k is held in own[k - 1], so classes 6 to 15 take the last ten places.
  for (double x : {-1.0, -7.0, 0.26, 3.99, 4.0}) galvir::tab(own, x, x, 0, 0, crossOwn, 1.0, 0);
  EXPECT_EQ(std::vector<float>(own.begin() + 5, own.end()), (std::vector<float>{2, 0, 1, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(own[0], 5.0f);
  // width 0 (all values equal): class 6
  std::vector<float> flat(15, 0.0f);
  // Both the lower limit and the width are still 0, yet the value 3 must land in class 6 and not
  // lead to a division by the width.
  galvir::tab(flat, 3.0, 3.0, 0, 0, crossOwn, 1.0, 0);
  galvir::tab(flat, 3.0, 3.0, 0, 0, crossOwn, 1.0, 0);
  EXPECT_EQ(flat[5], 2.0f);
}

// The table is stored row by row: the first row gives 1 + 2 + 3 = 6 and the first column 1 + 4 =
// 5.
TEST(Margs, RowAndColumnTotals) {
  const std::vector<float> table{1, 2, 3, 4, 5, 6};
  std::vector<float> rows(2), cols(3);
  galvir::margs(2, 3, table, rows, cols);
  EXPECT_EQ(rows, (std::vector<float>{6, 15}));
  EXPECT_EQ(cols, (std::vector<float>{5, 7, 9}));
}

// In the row-wise numbering of pairs, variable v with itself is pair v (v + 1) / 2, thus 1 and 3
// for two variables. The copy writes into the cells of mw, and freq must not be longer than the
// block.
void fillDiagonal(MomentWork& mw, int v, const std::vector<float>& freq) {
  auto block = galvir::pairBlock(mw, v * (v + 1) / 2);
  std::copy(freq.begin(), freq.end(), block.begin());
}

TEST(Unitab, BarChartsScaleFromFortySevenOn) {
  Report r;
  MomentWork mw = work({-2, -2}, {"   ITEM1", "   ITEM2"});
  fillDiagonal(mw, 1, {46, 10});
  // A largest count of 46 is drawn one star per case. With 94 the bars are scaled so that the
  // largest gets 47 stars, and the count 47 gets 23.5, rounded to 24.
  fillDiagonal(mw, 2, {94, 47});
  int fatal = 0;
  galvir::unitab(r.st, mw, 2, 1, 5, numberLabels(2, 2), {}, fatal);
  EXPECT_EQ(fatal, 0);
  EXPECT_EQ(r.text(), "\n Univariate Distributions for Ordinal Variables \n"
                      "\n    ITEM1 Frequency Percentage Bar Chart\n"
                      "      1      46        82.1    " + std::string(46, '*') + "\n"
                      "      2      10        17.9    " + std::string(10, '*') + "\n"
                      "\n    ITEM2 Frequency Percentage Bar Chart\n"
                      "      1      94        66.7    " + std::string(47, '*') + "\n"
                      "      2      47        33.3    " + std::string(24, '*') + "\n");
}

TEST(Unitab, OneValueVariables) {
  struct Case {
    int matrixtype;
    const char* label;
    bool last;      // the one-value variable is the last one
    int fatal;
    bool warning;
    // The position, counted from 1, at which a constant variable is recorded, or 0 when none is.
    // It is expected only for matrix types 4 and 5 with the label 1, and for type 4 here with the
    // variable in last place.
    int lconst;
  };
  const std::string fatalText = "\n\n F_A_T_A_L  E_R_R_O_R:     SOLO HAS ONLY ONE VALUE. PROBLEM NOT COMPLETED.\n"
                                "                       ERROR CODE 304.\n";
  const std::string warningText = "\n W_A_R_N_I_N_G:     SOLO has only one value. Error code 219.\n";
  for (const Case c : {Case{3, "   2", false, 1, false, 0}, Case{5, "   2", false, 1, false, 0},
                       Case{6, "   2", false, 1, false, 0}, Case{2, "   2", false, 0, true, 0},
                       Case{1, "   2", false, 0, true, 0}, Case{5, "   1", false, 0, true, 1},
                       Case{4, "   1", true, 0, false, 2}, Case{4, "   2", false, 0, true, 0},
                       Case{7, "   1", false, 0, false, 0}}) {
    Report r;
    std::vector<int> kinds{-2, -1};
    std::vector<std::string> names{"   OTHER", "    SOLO"};
    if (!c.last) {
      kinds = {-1, -2};
      names = {"    SOLO", "   OTHER"};
    }
    // No frequencies are filled in: SOLO counts as having one value because of its kind -1, not
    // because of its cells.
    MomentWork mw = work(kinds, names);
    auto labels = numberLabels(2, 2);
    labels[c.last ? 1 : 0] = {c.label};
    int fatal = 0;
    galvir::unitab(r.st, mw, 2, 0, c.matrixtype, labels, {}, fatal);
    EXPECT_EQ(fatal, c.fatal) << c.matrixtype << c.label;
    EXPECT_EQ(r.text(), c.fatal ? fatalText : (c.warning ? warningText : "")) << c.matrixtype << c.label;
    EXPECT_EQ(r.st.lconst.index, c.lconst) << c.matrixtype << c.label;
  }
}

// Pair 2 is (B, A), so tab gets b before a and the block is laid out with B as its rows, while the
// printed table has A down the side. Percentages are of the 25 cases passed in: 5 / 25 is 20.0 and
// 12 / 25 is 48.0.
TEST(Ordtab, FrequenciesAndPercentages) {
  Report r;
  MomentWork mw = work({-2, -3}, {"       A", "       B"});
  // (A, B) counts: A = 1: 5 3 0; A = 2: 1 4 12
  const int counts[2][3] = {{5, 3, 0}, {1, 4, 12}};
  auto block = galvir::pairBlock(mw, 2);
  double cross = 0.0;
  for (int a = 1; a <= 2; ++a)
    for (int b = 1; b <= 3; ++b)
      for (int q = 0; q < counts[a - 1][b - 1]; ++q) galvir::tab(block, b, a, -3, -2, cross, 1.0, 1);
  galvir::ordtab(r.st, mw, 25.0, 1, numberLabels(2, 3));
  const std::string head = "\n                B\n           -------------\n        A    1    2    3\n           -------------\n";
  EXPECT_EQ(r.text(), "\n Bivariate Distributions for Ordinal Variables (Frequencies)\n" + head +
                          "    1        5    3    0\n    2        1    4   12\n"
                          "\n Bivariate Distributions for Ordinal Variables (Percentages)\n" + head +
                          "    1     20.0 12.0  0.0\n    2      4.0 16.0 48.0\n");
}

TEST(Ordtab, WideCellsAndTablesSplitAtTheLineWidth) {
  Report r;
  // Row variable A (2 categories), five column variables of 5 categories; a cell of 1234
  // makes the cells 5 wide (trunc(log10(1234) + 2) = 5); then 25 columns per block.
  MomentWork mw = work({-2, -5, -5, -5, -5, -5}, {"       A", "      C1", "      C2", "      C3", "      C4", "      C5"});
  galvir::pairBlock(mw, 2)[0] = 1234.0f;
  galvir::ordtab(r.st, mw, 2000.0, 1, numberLabels(6, 5));
  const std::string text = r.text();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Narrow (72): 9 + 25 + 1 + 25 = 60 fits two blocks, so three tables for A per pass.
  EXPECT_EQ(count("\n        A    1    2    3    4    5     1    2    3    4    5\n"), 4u);
  // A third block would need 60 + 26 = 86 columns, so the five partners of A split into 2, 2 and
  // 1. Frequencies and percentages each print this set, which doubles the counts to four wide
  // headings and two narrow ones.
  EXPECT_EQ(count("\n        A    1    2    3    4    5\n"), 2u);
  EXPECT_NE(text.find("\n    1     1234    0    0    0    0     0"), std::string::npos) << text;
}

// One ordinal variable beside a continuous one forms no ordinal pair, but both titles are still
// printed.
TEST(Ordtab, NoPairsPrintsOnlyTheTitles) {
  Report r;
  MomentWork mw = work({-3, 0}, {"       A", "       X"});
  galvir::ordtab(r.st, mw, 10.0, 0, numberLabels(2, 3));
  EXPECT_EQ(r.text(), "\n Bivariate Distributions for Ordinal Variables (Frequencies)\n"
                      "\n Bivariate Distributions for Ordinal Variables (Percentages)\n");
}

TEST(Unitab, OneValueVariableStopsACorrelationRun) {
  namespace fs = std::filesystem;
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  {
    // The inner block closes the data stream, so that its text is on disk before the program reads
    // it.
    std::ofstream data(dir / "data.txt");
    for (int c = 0; c < 12; ++c) data << 1 + c % 3 << " 4\n";  // B takes one value
    galvir::testsupport::writeText(dir / "job.gv2", "One value\nDA NI=2 NO=12 MA=KM\nLA\nA B\nRA FI=data.txt\nOR ALL\nOU MA=KM\n");
  }
  State st;
  const int status = galvir::galvirMain(st, {(dir / "job.gv2").string(), (dir / "job.out").string()});
  // The report is read while st is still alive, so galvirMain must have written it out completely
  // by the time it returns, on a fatal stop too.
  std::ifstream in(dir / "job.out");
  std::stringstream report;
  report << in.rdbuf();
  EXPECT_NE(status, 0);
  EXPECT_NE(report.str().find("\n\n\n F_A_T_A_L  E_R_R_O_R:        B HAS ONLY ONE VALUE. PROBLEM NOT COMPLETED.\n"
                              "                       ERROR CODE 304.\n"),
            std::string::npos)
      << report.str();
}

}  // namespace
