// Matrix names, element references and the element lines (FR, FI, EQ, ST, VA, NF, PL).
#include <gtest/gtest.h>

#include "input/matrix_names.h"
#include "k1_fixture.h"

namespace korvel {
namespace {

// The two-group model of k1test::twoGroupModel.
class Model : public ::testing::Test {
protected:
  void SetUp() override {
    // Fills the work array and the offset table that each test reads. A failed ASSERT in SetUp
    // makes gtest skip the test body, so no test indexes an unallocated work array.
    k1test::twoGroupModel(r.st, offsets);
    ASSERT_TRUE(r.st.work.allocated());
  }
  // Pattern mark of position p: 0 is fixed, 1 is free, and -k ties the position to position k, as
  // the EQ tests show. Positions count from 1 to 74, 37 for each group.
  int pat(int p) const { return r.st.work.getInt(200, p); }
  void setPat(int p, int v) { r.st.work.setInt(200, p, v); }
  // Values are offset by 99, so position 1 is work[100].
  double val(int p) const { return r.st.work[99 + p]; }
  // The element line after its line name.
  int run(int action, const std::string& text) {
    // The statement has to be loaded first, because elementLine takes its text and bounds from
    // r.line, r.pos and r.len.
    r.statement(text);
    return elementLine(r.st, action, offsets, r.line, r.pos, r.len);
  }
  // Lists every nonzero mark in ascending order, so negative equality marks would count as well as
  // free ones.
  std::vector<int> freed() const {
    std::vector<int> out;
    for (int p = 1; p <= 74; ++p)
      if (pat(p) != 0) out.push_back(p);
    return out;
  }

  k1test::Session r;
  OffsetTable offsets;
};

TEST_F(Model, ReferencesToPositions) {
  // Positions in group 1 run LY 1-6, LX 7-8, GA 9-10, PH 11, PS 12-14, the joint matrix of TE, TH
  // and TD 15-29, then TY from 30. Symmetric matrices are stored as packed lower triangles:
  // TH(1,2) is joint element (4,2), number 4*3/2+2 = 8, hence 14+8 = 22. Group 2 adds 37.
  struct Case {
    std::string text;
    std::vector<int> positions;
  } cases[] = {
      {"LY(2,1) LY 3 1 LX(1,1)", {3, 5, 7}},
      {"LY(1,1)-LY(3,1)", {1, 2, 3, 4, 5}},      // every element between, row by row
      {"LY(3,2)-LX(2,1)", {6, 7, 8}},            // on into the next matrix
      {"PS(2,2)", {14}},                         // diagonal form: 2(2+1)/2
      {"PS 2", {14}},
      {"PS(1,1)-PS(2,2)", {12, 14}},             // the diagonal only
      {"TE(1,1)-TE(3,3)", {15, 17, 20}},
      {"TD(1,1)", {24}},                         // element (4,4) of the joint matrix
      {"TD(2,2)", {29}},
      {"TH(1,2)", {22}},                         // element (4,2)
      {"TH 4", {25}},                            // TH counted over rows 4 and 5, columns 1-3
      {"PH(1,1) GA(2)", {11, 10}},
      {"TY(2)", {31}},
      {"TY(2,3)", {32 + 37}},                    // TY's element 3 in group 2
      {"LY(2,1,1)", {38}},                       // LY(1,1) of group 2
      {"ly(1,2)", {2}},
  };
  for (const auto& c : cases) {
    // Clearing the marks keeps positions freed by the previous case out of this comparison.
    for (int p = 1; p <= 74; ++p) setPat(p, 0);
    EXPECT_EQ(run(element::FR, c.text), 0) << c.text;
    auto want = c.positions;
    // The cases list positions in the order of the references, while freed() returns them
    // ascending.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(freed(), want) << c.text;
  }
  EXPECT_EQ(r.st.synerr.count, 0);
}

TEST_F(Model, InvalidReferencesAreSkipped) {
  const std::string cases[] = {"PS(2,1)", "LY(3,1,1)", "LY(4,1)", "LY(1,3)", "TY(4)",
                               "TY(1,2,3)", "LY(0,1)"};
  int errors = 0;
  for (const auto& text : cases) {
    // The valid LX(2,1) at the end shows that reading goes on after a bad reference and that the
    // line still returns 0. Marks are not cleared between cases, so a position wrongly freed by
    // one of them would also fail the later ones.
    EXPECT_EQ(run(element::FR, text + " LX(2,1)"), 0) << text;
    EXPECT_EQ(freed(), std::vector<int>{8}) << text;
    ++errors;
  }
  EXPECT_GE(r.st.synerr.count, errors);
  const std::string rep = r.report();
  EXPECT_NE(rep.find(" S_Y_N_T_A_X  E_R_R_O_R: PS(2,1) is not valid."), std::string::npos);
  EXPECT_NE(rep.find(" S_Y_N_T_A_X  E_R_R_O_R: LY(3,1,1) is not valid."), std::string::npos);
}

TEST_F(Model, BadIndexWordsAndNamesAbandonTheLine) {
  // Unlike an index out of range, an index that is no number ends the line with 1, so the valid
  // LX(1,1) after it is not freed.
  EXPECT_EQ(run(element::FR, "LY(1,X) LX(1,1)"), 1);
  EXPECT_TRUE(freed().empty());
  EXPECT_EQ(r.st.synerr.count, 1);
  EXPECT_EQ(run(element::FR, "QQ(1,1)"), 1);
  const std::string rep = r.report();
  EXPECT_NE(rep.find(" S_Y_N_T_A_X  E_R_R_O_R: The index value X is not valid."),
            std::string::npos);
  EXPECT_NE(rep.find("  F_A_T_A_L  E_R_R_O_R: QQ is not a valid matrix name."),
            std::string::npos);
}

TEST_F(Model, ValuesAndStartValues) {
  // Only positions 1 and 3 are free here, which is what separates ALL and ranges from single
  // references below.
  setPat(1, 1);
  setPat(3, 1);
  EXPECT_EQ(run(element::ST, "0.5 ALL"), 0);
  EXPECT_DOUBLE_EQ(val(1), 0.5);
  EXPECT_DOUBLE_EQ(val(3), 0.5);
  EXPECT_DOUBLE_EQ(val(2), 0.0);  // fixed positions keep their values
  EXPECT_EQ(run(element::ST, "2 LY(1,2)"), 0);
  EXPECT_DOUBLE_EQ(val(2), 2.0);  // a single fixed element named on an ST line
  // VA writes to free and fixed positions alike, even in a range. TY(2,1) is element 1 of group 2,
  // position 30+37 = 67.
  EXPECT_EQ(run(element::VA, "1.5 LY(1,1)-LY(1,2) TY(2,1)"), 0);
  EXPECT_DOUBLE_EQ(val(1), 1.5);
  EXPECT_DOUBLE_EQ(val(2), 1.5);
  EXPECT_DOUBLE_EQ(val(30 + 37), 1.5);
  EXPECT_EQ(run(element::ST, "-1 LY(1,1)-LY(1,2)"), 0);
  EXPECT_DOUBLE_EQ(val(1), -1.0);
  EXPECT_DOUBLE_EQ(val(2), 1.5);  // a range gives start values to free positions only
}

TEST_F(Model, EqualityFixingAndMarks) {
  setPat(2, 1);
  // The first reference, position 2, is free and leads the line; each later one is marked with
  // minus that position. The range covers positions 5 and 6.
  EXPECT_EQ(run(element::EQ, "LY(1,2) LY(2,1) LY(3,1)-LY(3,2)"), 0);
  EXPECT_EQ(pat(3), -2);
  EXPECT_EQ(pat(5), -2);
  EXPECT_EQ(pat(6), -2);
  EXPECT_EQ(r.report().find("N_o_t_e"), std::string::npos);

  // a fixed first element: the note for each further reference
  EXPECT_EQ(run(element::EQ, "LY(1,1) LX(1,1) LX(2,1)"), 0);
  // The marks still point to position 1 although it is fixed.
  EXPECT_EQ(pat(7), -1);
  EXPECT_EQ(pat(8), -1);
  const auto lines = r.reportLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       " N_o_t_e: The first element on this EQ-line is fixed."),
            2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       " As a consequence, all elements on the EQ-line will be set fixed."),
            2);

  // a range right after the first element
  EXPECT_EQ(run(element::EQ, "GA(1,1)-GA(2,1)"), 0);
  // The range spans positions 9 and 10. Its start is the leading element itself, so only position
  // 10 receives a mark.
  EXPECT_EQ(pat(10), -9);

  EXPECT_EQ(run(element::FI, "LY(1,2)"), 0);
  EXPECT_EQ(pat(2), 0);
  setPat(11, 1);
  EXPECT_EQ(run(element::NF, "LY(1,1) PH(1,1)"), 0);
  // The fixed element gets -(148+1) = -149, beyond the range -1 to -74 that equality marks use.
  // The free PH(1,1) at position 11 keeps its 1.
  EXPECT_EQ(pat(1), -(2 * 74 + 1));
  EXPECT_EQ(pat(11), 1);
}

TEST_F(Model, ContinuationOfTheReferences) {
  // The continuation line must be queued before the run, since the closing C makes the reader
  // fetch it.
  r.input("LY(2,1)\n");
  EXPECT_EQ(run(element::FR, "LY(1,1) C"), 0);
  EXPECT_EQ(freed(), (std::vector<int>{1, 3}));
}

TEST_F(Model, Plots) {
  EXPECT_EQ(run(element::PL, "LY(1,1) FROM -1 TO 3"), 0);
  // A range may stand between references and holds for those on both sides: LY(2,1) is the third
  // plot and also gets the upper limit 2.
  EXPECT_EQ(run(element::PL, "LY(1,2) FR 0 2 LY(2,1)"), 0);
  ASSERT_EQ(r.st.plt.w(1), 3);
  EXPECT_EQ(r.st.plt.position[0], 1);
  EXPECT_FLOAT_EQ(r.st.plt.lower[0], -1.0f);
  EXPECT_FLOAT_EQ(r.st.plt.upper[0], 3.0f);
  EXPECT_EQ(r.st.plt.position[2], 3);
  EXPECT_FLOAT_EQ(r.st.plt.upper[2], 2.0f);
  // Three plots are stored already and this line asks for 6+2 more. The tenth is still kept, and
  // the eleventh makes the line fail.
  EXPECT_EQ(run(element::PL, "LY(1,1)-LY(3,2) LX(1,1)-LX(2,1)"), 1);  // eleven plots
  EXPECT_EQ(r.st.plt.w(1), 10);
  EXPECT_NE(r.report().find("  F_A_T_A_L  E_R_R_O_R: More than 10 parameter plots requested."),
            std::string::npos);
}

TEST_F(Model, NoPositionsBeforeTheModel) {
  // Zeroing both slots undoes what SetUp prepared, so the element line finds no model to refer to.
  r.st.dim.slot(slot::ILO) = 0;
  r.st.dim.slot(slot::ISOL) = 0;
  EXPECT_EQ(run(element::FR, "LY(1,1)"), 1);
  EXPECT_NE(r.report().find("  F_A_T_A_L  E_R_R_O_R: MO line missing or out of order"),
            std::string::npos);
}

TEST(Pltval, RangeWordsAreBlanked) {
  struct Case {
    std::string text;
    double lower, upper;
    std::string rest;
  } cases[] = {
      {"LY(1,1) FROM -1 TO 3", -1, 3, "LY(1,1)"},
      {"LY(1,1) FR 0.5 2 ", 0.5, 2, "LY(1,1)"},
      {"LY(1,1)", 0, 0, "LY(1,1)"},
  };
  for (const auto& c : cases) {
    std::string line = c.text;
    // The start value 9 occurs in no case, so the last one proves that pltval writes 0 to both
    // limits when the line has no range.
    double lo = 9, hi = 9;
    pltval(line, 1, static_cast<int>(line.size()), lo, hi);
    EXPECT_DOUBLE_EQ(lo, c.lower) << c.text;
    EXPECT_DOUBLE_EQ(hi, c.upper) << c.text;
    // Blanked words leave spaces behind, so trailing blanks are cut before the rest is compared.
    const size_t last = line.find_last_not_of(' ');
    EXPECT_EQ(line.substr(0, last + 1), c.rest) << c.text;
  }
}

TEST(MatrixNames, CheckMode) {
  // The check returns 0 for a known name in either case and 1 otherwise, including a single letter
  // and an empty name.
  for (const char* good : {"LY", "ly", "PA", "TH", "LL", "KA"}) EXPECT_EQ(matrixCheck(good), 0);
  for (const char* bad : {"XX", "L", "", "AB"}) EXPECT_EQ(matrixCheck(bad), 1);
}

}  // namespace
}  // namespace korvel
