// Labels of parameters and the title lines of a problem.
#include <gtest/gtest.h>

#include <vector>

#include "k1_fixture.h"
#include "output/labels.h"
#include "output/title.h"

namespace korvel {
namespace {

struct Where {
  std::string label;
  int matrix, row, col;
};

// One group: LY 2x1, PH 2x2 symmetric (3 positions), TE the joint symmetric matrix of
// order 15 (120 positions) with NY = 10, TY of length 2. Positions: LY 1-2, PH 3-5,
// TE 6-125, TY 126-127; NPAR 130; two additional parameters 131-132.
struct Layout {
  Layout() {
    dim.slot(slot::NG) = 1;
    dim.slot(slot::NPAR) = 130;
    dim.desc(mat::LY, 1) = 2;
    dim.desc(mat::LY, 2) = 1;
    dim.desc(mat::PH, 1) = 2;
    dim.desc(mat::PH, 2) = 0;
    dim.desc(mat::TE, 1) = 15;
    dim.desc(mat::TE, 2) = 0;
    means.w(2) = 200;  // TY
    means.w(3) = 202;  // TX (absent)
    means.w(4) = 202;
    means.w(5) = 202;
    means.w(6) = 202;
    pattern.assign(132, 0);
  }
  Where byPosition(int k) {
    Where w;
    w.label = parl(dim, means, 2, pattern, k, 10, w.matrix, w.row, w.col, 0);
    return w;
  }
  Where byNumber(int k) {
    Where w;
    w.label = parl(dim, means, 2, pattern, k, 10, w.matrix, w.row, w.col, 1);
    return w;
  }
  Dim dim;
  Means means;
  std::vector<int32_t> pattern;
};

TEST(Parl, LabelsOfPositions) {
  Layout l;
  struct Case {
    int position;
    Where expected;
  } cases[] = {
      {1, {"  LY 1,1", 1, 1, 1}},
      {2, {"  LY 2,1", 1, 2, 1}},
      {3, {"  PH 1,1", 5, 1, 1}},  // a symmetric matrix by rows of its lower triangle
      {4, {"  PH 2,1", 5, 2, 1}},
      {5, {"  PH 2,2", 5, 2, 2}},
      {6, {"  TE 1,1", 7, 1, 1}},
      // row 11 of TE: (11,1) is element 56 of the triangle -> TH(1,1)
      {5 + 56, {"  TH 1,1", 7, 11, 1}},
      // row 12, column 11: element 66 + 11 -> TD(2,1)
      {5 + 77, {"  TD 2,1", 7, 12, 11}},
      // row 12, column 2: TH with row 2
      {5 + 68, {"  TH 2,2", 7, 12, 2}},
      // row 15, column 10: element 105 + 10
      {5 + 115, {" TH 5,10", 7, 15, 10}},
      {126, {"    TY 1", 9, 1, 0}},
      {127, {"    TY 2", 9, 2, 0}},
      {131, {"    PA 1", 13, 1, 0}},
      {133, {"      EE", 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Where w = l.byPosition(c.position);
    EXPECT_EQ(w.label, c.expected.label) << c.position;
    EXPECT_EQ(w.matrix, c.expected.matrix) << c.position;
    EXPECT_EQ(w.row, c.expected.row) << c.position;
    EXPECT_EQ(w.col, c.expected.col) << c.position;
  }
}

TEST(Parl, TwoDigitRowAndColumnFillTheLabel) {
  Layout l;
  l.dim.slot(slot::IP) = 15;
  Where w;
  w.label = parl(l.dim, l.means, 0, l.pattern, 5 + 66 + 10, 15, w.matrix, w.row, w.col, 0);
  EXPECT_EQ(w.label, "TE 12,10");
}

TEST(Parl, ParameterNumbersAreReportedAtTheirFirstElement) {
  Layout l;
  l.pattern[3] = 7;   // PH(2,1)
  l.pattern[4] = 7;   // PH(2,2) shares the number
  l.pattern[125] = 8;  // TY(1)
  const Where w = l.byNumber(7);
  EXPECT_EQ(w.label, "  PH 2,1");
  EXPECT_EQ(w.matrix, 5);
  EXPECT_EQ(l.byNumber(8).label, "    TY 1");
  EXPECT_EQ(l.byNumber(9).label, "      EE");
}

TEST(Parl, SecondGroupPositions) {
  Layout l;
  l.dim.slot(slot::NG) = 2;
  const Where w = l.byPosition(130 + 4);
  EXPECT_EQ(w.label, "  PH 2,1");
  EXPECT_EQ(l.byPosition(2 * 130 + 2).label, "    PA 2");
}

TEST(Title, StoresEightyAndShowsSeventyEight) {
  k1test::Session r;
  ASSERT_TRUE(r.st.work.allocate(10));
  ASSERT_TRUE(r.st.labels.allocate(40));
  r.st.work[2] = 5.0;
  std::string text;
  for (int i = 0; i < 90; ++i) text += static_cast<char>('A' + i % 26);
  int ng = 1;
  title(r.st, 1, ng, text);
  EXPECT_EQ(ng, 2);
  EXPECT_EQ(r.st.work[2], 0.0);  // the new group's sample-size word
  EXPECT_EQ(r.st.labels.text80(11), text.substr(0, 80));
  EXPECT_EQ(r.out.str(), "        \n        " + text.substr(0, 78) + "\n");
  title(r.st, 1, ng, "short");
  EXPECT_EQ(r.st.labels.text80(21), "short" + std::string(75, ' '));
}

}  // namespace
}  // namespace korvel
