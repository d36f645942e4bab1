// Parameter patterns: default labels, the numbering of the free parameters, the PA and MA
// readers, the check of the MO line, the test of a PH meant as a correlation matrix and the
// room for linear constraints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/patterns.h"
#include "k2_fixture.h"

namespace korvel {
namespace {

using k2test::Problem;

TEST(Plab, PrefixStandsOneBlankBeforeTheNumber) {
  struct Case {
    int n;
    const char* prefix;
    const char* label;
  } cases[] = {
      {1, "VAR", "   VAR 1"},  {7, "ETA", "   ETA 7"},  {12, "KSI", "  KSI 12"},
      {1234, "VAR", "VAR 1234"}, {12345, "VAR", "AR 12345"},  // the number is never cut
  };
  for (const auto& c : cases) EXPECT_EQ(plab(c.n, c.prefix), c.label) << c.n;
}

// Positions 1..n of the pattern and value arrays in a bare work array.
class Positions : public ::testing::Test {
protected:
  void lay(int nprg, int nap, const std::vector<int32_t>& codes,
           const std::vector<double>& values = {}) {
    st.work.allocate(200);
    st.work.zero(1, 200);
    st.dim.slot(slot::NPRG) = nprg;
    st.dim.slot(slot::NPAR) = nprg;
    st.dim.slot(slot::ISOL) = 10;
    st.dim.slot(slot::ILO) = 100;
    st.constr.nap() = nap;
    st.group.w(1) = 1;
    Params par(st.work, st.dim);
    for (size_t i = 0; i < codes.size(); ++i) {
      par.setPat(static_cast<int64_t>(i + 1), codes[i]);
      par.val(static_cast<int64_t>(i + 1)) = i < values.size() ? values[i] : 0.0;
    }
  }
  std::vector<int32_t> codes(int n) {
    Params par(st.work, st.dim);
    std::vector<int32_t> out;
    for (int i = 1; i <= n; ++i) out.push_back(par.pat(i));
    return out;
  }
  double value(int p) { return Params(st.work, st.dim).val(p); }
  State st;
  OffsetTable off;
};

TEST_F(Positions, NumberingOfFreeParametersAndEqualities) {
  struct Case {
    const char* name;
    int nprg, nap;
    std::vector<int32_t> before, after;
    int noi;
  } cases[] = {
      // the fifth position made equal to the second by an EQ line
      {"equality sets", 6, 0, {1, 3, 0, 3, -2, 1}, {1, 2, 0, 2, 2, 3}, 3},
      // a PA line's 0 1 2 2 is stored as 0 1 3 3
      {"pattern line", 4, 0, {0, 1, 3, 3}, {0, 1, 2, 2}, 2},
      // -(NALL + 1): defined by the first constraint; -(2 NALL + 1): NF mark
      {"constraint and NF mark", 4, 0, {1, -5, 0, -9}, {1, 2, 0, -1}, 1},
      // an equality set does not reach the additional parameters
      {"additional parameters", 2, 2, {3, 3, 3, 1}, {1, 1, 2, 3}, 3},
      // references followed through positions that are themselves references
      {"chain", 4, 0, {-2, -3, -4, 1}, {1, 1, 1, 1}, 1},
      {"chain to a constraint", 4, 0, {-2, -6, 0, 1}, {3, 3, 0, 1}, 1},
      {"reference to a fixed position", 3, 0, {0, -1, 1}, {0, 0, 1}, 1},
      // references that only point at each other: nothing to take a number from
      {"cycle", 3, 0, {-2, -1, 1}, {0, 0, 1}, 1},
  };
  for (const auto& c : cases) {
    lay(c.nprg, c.nap, c.before, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    inpat(st, off, 2, c.nprg + c.nap);
    EXPECT_EQ(codes(static_cast<int>(c.after.size())), c.after) << c.name;
    EXPECT_EQ(st.dim.slot(slot::NOI), c.noi) << c.name;
  }
}

TEST_F(Positions, EqualPositionsTakeTheStartValueOfTheirParameter) {
  lay(6, 0, {1, 3, 0, 3, -2, 1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  inpat(st, off, 2, 6);
  EXPECT_EQ(value(4), 0.2);
  EXPECT_EQ(value(5), 0.2);
  EXPECT_EQ(value(3), 0.3);  // fixed values stay
  EXPECT_EQ(value(6), 0.6);
}

TEST_F(Positions, NnfrCountsFreePositionsWithoutAStartValue) {
  lay(5, 0, {1, 0, 2, -1, 1}, {0.0, 0.0, 0.5, 0.0, 0.0});
  int count = 10;
  nnfr(Params(st.work, st.dim), 1, 5, count);
  EXPECT_EQ(count, 13);  // positions 1, 4 and 5
  count = 0;
  nnfr(Params(st.work, st.dim), 2, 3, count);
  EXPECT_EQ(count, 0);
}

TEST(Setcon, MovesThePlacedScratchPiecesBehindTheConstraintCode) {
  State st;
  st.dim.slot(slot::M) = 2;
  st.dim.slot(slot::N) = 1;
  st.group.w(2) = 500;
  st.dim.slot(slot::ILO) = 400;
  st.dim.slot(slot::I1) = 510;
  st.dim.slot(slot::I5) = 0;  // absent
  st.dim.slot(slot::PHID) = 600;
  st.dim.slot(slot::E) = 900;
  st.dim.slot(slot::IP) = 7;
  int noi = 10;
  setcon(st, noi, 3, 5);
  EXPECT_EQ(noi, 13);
  EXPECT_EQ(st.group.w(2), 506);  // 5/2 + 1 + M + N = 6
  EXPECT_EQ(st.dim.slot(slot::I1), 516);
  EXPECT_EQ(st.dim.slot(slot::I5), 0);
  EXPECT_EQ(st.dim.slot(slot::PHID), 606);
  EXPECT_EQ(st.dim.slot(slot::E), 906);
  EXPECT_EQ(st.dim.slot(slot::ILO), 400);  // the pattern piece stays
  EXPECT_EQ(st.dim.slot(slot::IP), 7);
}

TEST(Mochk, DiagonalFormsAndUndefinedDimensionsAreCountedSyntaxErrors) {
  struct Case {
    std::string line;
    std::vector<std::string> messages;
  } cases[] = {
      {"MO NY=3 NE=2 LY=DI", {"LY set to DI, but NY is not equal to NE."}},
      {"MO NX=2 NK=3 LX=DI", {"LX set to DI, but NX is not equal to NK."}},
      {"MO NY=2 NX=1 NE=2 NK=1 GA=DI", {"GA set to DI, but NE is not equal to NK."}},
      // PH's two dimensions have the same code: one message
      {"MO NY=4 NE=1 PH=SY", {"Matrix PH referred to, but NK is not defined."}},
      {"MO NX=2 NK=2 BE=FU", {"Matrix BE referred to, but NE is not defined."}},
      {"MO NY=2 NX=2 NK=2 GA=FR", {"Matrix GA referred to, but NE is not defined."}},
      {"MO NY=2 NE=1 NK=1 TX=FR", {"Matrix TX referred to, but NX is not defined."}},
      // LX while NX is 0 is accepted
      {"MO NY=2 NE=1 LX=FR", {}},
      {"MO NY=3 NX=2 NE=2 NK=2 LY=FR PH=ST", {}},
  };
  for (const auto& c : cases) {
    Problem pr;
    pr.st.dim.slot(slot::NV) = 5;
    EXPECT_EQ(pr.mo(c.line), MoOutcome::Continue) << c.line;
    const auto got = pr.messages();
    ASSERT_EQ(got.size(), c.messages.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], " S_Y_N_T_A_X  E_R_R_O_R: " + c.messages[i]) << c.line;
    EXPECT_EQ(pr.st.synerr.count, static_cast<int>(c.messages.size())) << c.line;
  }
}

// A model laid out by its MO line.
void layModel(Problem& pr, const std::string& mo, int ng = 1) {
  pr.st.dim.slot(slot::NV) = 6;
  pr.st.dim.slot(slot::NG) = ng;
  ASSERT_EQ(pr.mo(mo), MoOutcome::Continue);
}

// rps on matrix k of the current group with data as the statements that follow.
int readMatrix(Problem& pr, int k, int kind, const std::string& data) {
  pr.input(data);
  std::string line(80, ' ');
  int pos = 81, len = 0;
  std::string format = "*";
  char letter = 'X';
  ReadState rs;
  return rps(pr.st, k, pr.off, kind, pr.st.lunits.command, line, pos, len, format, letter, rs);
}

class Matrices : public ::testing::Test {
protected:
  int32_t pat(int p) { return pr.params().pat(p); }
  double val(int p) { return pr.params().val(p); }
  int rps(int k, int kind, const std::string& data) { return readMatrix(pr, k, kind, data); }
  void model(const std::string& mo, int ng = 1) { layModel(pr, mo, ng); }
  Problem pr;
};

TEST_F(Matrices, PatternLineCodesAboveOneNameEqualitySets) {
  model("MO NY=4 NE=1 NK=1 NX=1");
  ASSERT_EQ(rps(mat::LY, 1, "0 1 2 2\n"), 0);
  const int o = pr.off(mat::LY);
  EXPECT_EQ(pat(o + 1), 0);
  EXPECT_EQ(pat(o + 2), 1);
  EXPECT_EQ(pat(o + 3), 3);
  EXPECT_EQ(pat(o + 4), 3);
}

TEST_F(Matrices, DiagonalPhReadsItsDiagonalOnly) {
  model("MO NY=2 NE=1 NX=3 NK=3 PH=DI");
  ASSERT_EQ(rps(mat::PH, 0, "1.5 2.5 3.5\n"), 0);
  const int o = pr.off(mat::PH);
  EXPECT_EQ(val(o + 1), 1.5);
  EXPECT_EQ(val(o + 2), 0.0);
  EXPECT_EQ(val(o + 3), 2.5);
  EXPECT_EQ(val(o + 6), 3.5);
  EXPECT_EQ(pat(o + 2), 0);  // the default pattern of PH is left alone by values
  EXPECT_EQ(pat(o + 6), 1);
}

TEST_F(Matrices, ThetaDeltaLiesInsideTheJointErrorMatrix) {
  model("MO NY=2 NX=2 NE=1 NK=2 TD=SY");
  ASSERT_EQ(rps(mat::TD, 0, "0.1 0.2 0.3\n"), 0);
  const int te = pr.off(mat::TE);
  // TD(i,j) is element (NY+i, NY+j) of TE's packed storage: (3,3) 6, (4,3) 9, (4,4) 10
  EXPECT_EQ(val(te + 6), 0.1);
  EXPECT_EQ(val(te + 9), 0.2);
  EXPECT_EQ(val(te + 10), 0.3);
  EXPECT_EQ(val(te + 4), 0.0);  // TH untouched
}

TEST_F(Matrices, AbsentMatrixIsReportedAndReadsNothing) {
  model("MO NY=2 NE=1 NX=1 NK=1");  // BE is absent by default
  ASSERT_EQ(rps(mat::BE, 0, "OU\n"), 0);
  const auto msg = pr.messages();
  ASSERT_EQ(msg.size(), 2u) << pr.report();
  EXPECT_EQ(msg[0], "   F_A_T_A_L  E_R_R_O_R: Pattern or starting values cannot be read.");
  EXPECT_EQ(msg[1], "                         The matrix in line above is not present in the model.");
  // the next statement is still there for the line loop
  std::string line;
  EXPECT_TRUE(pr.st.units.readLine(pr.st.lunits.command, line));
  EXPECT_EQ(line, "OU");
}

TEST_F(Matrices, BadValuesAndEarlyEndFailTheReader) {
  for (const char* data : {"1 x 3\n", "1 2\n"}) {
    Problem fresh;
    layModel(fresh, "MO NY=3 NE=1 NX=1 NK=1");
    EXPECT_EQ(readMatrix(fresh, mat::LY, 0, data), 1) << data;
  }
}

TEST_F(Matrices, LambdaInvariantInASecondGroup) {
  model("MO NY=2 NX=1 NE=1 NK=1 LY=FR", 2);
  const int npar = pr.st.dim.slot(slot::NPAR);
  ASSERT_EQ(rps(mat::LY, 0, "0.7 0.8\n"), 0);
  pr.st.group.w(1) = 2;
  ASSERT_EQ(pr.mo("MO LY=IN"), MoOutcome::Continue);
  const int o1 = pr.off(mat::LY) - npar;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(pat(npar + o1 + i), -(o1 + i)) << i;  // equal to the first group's position
    EXPECT_EQ(val(npar + o1 + i), i == 1 ? 0.7 : 0.8);
  }
}

TEST_F(Matrices, ChoicesWhereTheDefaultsHaveNoEarlierGroupOrNoDiagonal) {
  // (IN in the first group, with nothing to be invariant to, is refused: Hostile tests)
  // SY for a mean vector: every element free
  model("MO NY=2 NX=1 NE=1 NK=1 TY=SY");
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(pat(pr.off(mat::TY) + i), 1) << i;
}

TEST(CorrelationPh, DiagonalFixedOffDiagonalFreeAndLambdaXWithoutValues) {
  struct Case {
    const char* name;
    int phDiagonalCode;  // code put on PH(1,1) before the test
    double lxFixedValue; // value put on a fixed LX element
    bool kept;
  } cases[] = {
      {"standardized PH", 0, 0.0, true},
      {"free diagonal", 1, 0.0, false},
      {"LX fixed at a value", 0, 0.5, false},
  };
  for (const auto& c : cases) {
    Problem p;
    layModel(p, "MO NY=2 NX=2 NE=1 NK=2 LX=FI PH=ST");
    EXPECT_EQ(p.st.dim.mpat(mat::PH), 10);
    EXPECT_EQ(p.st.outp.w(13), 1);
    auto par = p.params();
    par.setPat(p.off(mat::PH) + 1, c.phDiagonalCode);
    par.val(p.off(mat::LX) + 2) = c.lxFixedValue;
    inpat(p.st, p.off, 1, p.st.dim.slot(slot::NPRG));
    EXPECT_EQ(p.st.dim.mpat(mat::PH), c.kept ? 10 : 2) << c.name;
    EXPECT_EQ(p.st.outp.w(13), c.kept ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace korvel
