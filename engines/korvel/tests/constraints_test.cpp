// The constraint lines: the constraint code of CO and IR lines, the programs compiled from CZ
// lines, and their evaluation with forward-difference derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "estimation/nonlinear_constraints.h"
#include "input/constraints.h"
#include "input/korinp.h"
#include "k1_fixture.h"

namespace korvel {
namespace {

// The two-group model of k1test::twoGroupModel (LY 1-6, LX 7-8, GA 9-10, PH 11, PS 12-14,
// TE 15-29 with TD from 24, TY 30-32; 37 positions per group, 74 in all), NAP = 0. The
// constraint code starts at work-array element 300.
class Constraints : public ::testing::Test {
protected:
  // GoogleTest runs this before each test, and the case loops call it again to put the work array
  // back to the model's state. The allocation is asserted first because every helper below reads
  // or writes that array directly.
  void SetUp() override {
    k1test::twoGroupModel(r.st, offsets);
    ASSERT_TRUE(r.st.work.allocated());
    r.st.constr.ithka() = 300;
  }
  // One integer per position, 1-based from element 200. A positive entry is the number of a
  // parameter; a negative one ties the position to something else: -3 follows position 3, and
  // values below -74 name a constraint.
  int pat(int p) const { return r.st.work.getInt(200, p); }
  void setPat(int p, int v) { r.st.work.setInt(200, p, v); }
  // Position p is element 99 + p, so position 1 is element 100. The reference lets a test set a
  // start value as well as read it.
  double& val(int p) { return r.st.work[99 + p]; }
  // The constraint code keeps single-precision numbers in integer cells, so the bits are copied
  // into a float. A numeric conversion of the integer would give a different number.
  float cell(int c) const {
    const int32_t bits = r.st.work.getInt(300, c);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // Returns the cells in use, w(2) being their count, so a comparison also catches cells written
  // beyond the expected record.
  std::vector<float> code() const {
    std::vector<float> out;
    for (int c = 1; c <= r.st.constr.w(2); ++c) out.push_back(cell(c));
    return out;
  }
  // One constraint line from its first column (the line name is passed over as likind does).
  int co(const std::string& text) {
    // Parsing starts at position 3, past the two-letter line name. The name only selects the IR or
    // CO code passed to cnstrd, which returns 0 for an accepted line and 1 for a refused one.
    r.statement(text, 3);
    return cnstrd(r.st, text.rfind("IR", 0) == 0 ? lk::IR : lk::CO, offsets, r.line, r.pos, r.len);
  }
  // CZ lines compiled and loaded again; the free parameters are those with a positive code.
  void cz(const std::vector<std::string>& lines, int noi) {
    // Replace gives each call an empty scratch file, even when an earlier call stopped at a syntax
    // error and never reached setdelta, which deletes the file after loading it.
    r.st.units.open(kConstraintUnit, r.dir.file("constr.fil"), engines::UnitTable::Form::Binary,
                    engines::UnitTable::Status::Replace);
    for (const auto& l : lines) intpcon(r.st, offsets, l);
    r.st.units.flush(kConstraintUnit);
    // The program is loaded only when every line compiled. noi is the highest free parameter
    // number; setdelta numbers the defined parameters from noi + 1.
    if (r.st.synerr.count == 0) setdelta(r.st, kConstraintUnit, noi);
  }
  // A copy of the 74 values, so evaluation leaves the work array alone. The vector counts from 0:
  // position p is par[p - 1].
  std::vector<double> parameters() { return std::vector<double>(r.st.work.at(100), r.st.work.at(174)); }

  k1test::Session r;
  OffsetTable offsets;
};

TEST_F(Constraints, CoLinesBuildTheConstraintCode) {
  // LY(2,1) = 2 LY(1,1) LX(2,1)^2 - 0.5; LY(1,2) equals LY(2,1) and follows it
  setPat(2, -3);
  ASSERT_EQ(co("CO LY(2,1) = 2*LY(1,1)*LX(2,1)**2 - 0.5"), 0);
  // Read as: defined position 3; a term with 4 cells of factors and coefficient 2; position 1 to
  // the power 1; position 8 to the power 2; then 1 and -0.5 for the constant; 0 ends the record. A
  // term's first cell is twice its number of factors, so the odd 1 marks a constant.
  EXPECT_EQ(code(), (std::vector<float>{3, 4, 2, 1, 1, 8, 2, 1, -0.5f, 0}));
  EXPECT_EQ(r.st.constr.ncon(), 1);
  // A defined position holds minus the sum of all 74 positions and the constraint's number, here
  // -75. That lies outside the range of an ordinary equality such as -3. Position 2, tied to
  // position 3 before the line was read, must be redirected to the same constraint.
  EXPECT_EQ(pat(3), -(37 * 2 + 1));
  EXPECT_EQ(pat(2), -(37 * 2 + 1));
  EXPECT_GT(r.pos, r.len);

  // the next record follows the terminating 0; GA(2,1) = GA(1,1)
  ASSERT_EQ(co("CO GA(2,1) = GA(1,1)"), 0);
  EXPECT_EQ(code(), (std::vector<float>{3, 4, 2, 1, 1, 8, 2, 1, -0.5f, 0, 10, 2, 1, 9, 1, 0}));
  EXPECT_EQ(pat(10), -(37 * 2 + 2));
  EXPECT_EQ(r.st.constr.ncon(), 2);
}

TEST_F(Constraints, CoTermsExponentsAndContinuation) {
  struct Case {
    const char* line;
    const char* next;
    std::vector<float> code;
  } cases[] = {
      {"CO LY(2,1) = LY(1,1)**-2", "", {3, 2, 1, 1, -2, 0}},
      {"CO LY(2,1) = LY(1,1) ** - 2 * 3", "", {3, 2, 3, 1, -2, 0}},
      {"CO LY(2,1)=-1*LY(1,1)+0.25", "", {3, 2, -1, 1, 1, 1, 0.25f, 0}},
      {"CO LY(2,1) = LY(1,1) - LX(1,1) + 3", "", {3, 2, 1, 1, 1, 2, -1, 7, 1, 1, 3, 0}},
      {"CO LY(2,1) = LY(1,1) + C", "LX(1,1)*LX(2,1)", {3, 2, 1, 1, 1, 4, 1, 7, 1, 8, 1, 0}},
      {"CO TY(2,2) = TY(1,1)", "", {31 + 37, 2, 1, 30, 1, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    // SetUp does not clear the counts of the previous case, so the constraint state is replaced.
    // That also loses the start of the code, which has to be set again.
    r.st.constr = Constr{};
    r.st.constr.ithka() = 300;
    // The text after a C continuation comes from the next input record, so it must be supplied
    // before the line is parsed.
    if (*c.next) r.input(std::string(c.next) + "\n");
    ASSERT_EQ(co(c.line), 0) << c.line << "\n" << r.report();
    EXPECT_EQ(code(), c.code) << c.line;
  }
}

TEST_F(Constraints, IrLinesKeepTheirBounds) {
  val(11) = 0.7;
  // An interval takes seven cells: the position comes first, the lower bound fourth, the upper
  // bound fifth and the side sixth. The side is -1 for a lower bound alone, +1 for an upper bound
  // alone and 0 for both. The next interval therefore starts at cell 8 and the third at cell 15.
  ASSERT_EQ(co("IR PH(1,1) > 0"), 0);
  EXPECT_EQ(cell(1), 11);
  EXPECT_EQ(cell(2), 3);
  EXPECT_EQ(cell(4), 0);
  EXPECT_EQ(cell(6), -1);
  EXPECT_EQ(cell(7), 0);
  EXPECT_EQ(r.st.constr.nth(), 7);
  EXPECT_EQ(val(11), -5.0);    // the start value on the scale of the interval
  EXPECT_EQ(pat(11), 0);       // an interval defines nothing
  EXPECT_EQ(r.st.constr.ncon(), 0);

  // both bounds, given before the reference: side 0, the start value stays
  val(3) = 0.25;
  ASSERT_EQ(co("IR > -1 < 2.5 LY(2,1)"), 0);
  EXPECT_EQ(cell(8), 3);
  EXPECT_EQ(cell(9), 3);
  EXPECT_EQ(cell(11), -1);
  EXPECT_EQ(cell(12), 2.5);
  EXPECT_EQ(cell(13), 0);
  EXPECT_EQ(cell(14), 0);
  EXPECT_EQ(val(3), 0.25);

  // only an upper bound: side +1
  ASSERT_EQ(co("IR LX(1,1) < 4"), 0);
  EXPECT_EQ(cell(15), 7);
  EXPECT_EQ(cell(19), 4);
  EXPECT_EQ(cell(20), 1);
  EXPECT_EQ(val(7), -5.0);
}

TEST_F(Constraints, MalformedLinesGiveTheirMessages) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"IR TD(1,1) > X", "  F_A_T_A_L  E_R_R_O_R: X is not a valid number for an interval restriction."},
      {"CO LY(2,1) = LY(1,1)**Q", "  F_A_T_A_L  E_R_R_O_R: Q is not a valid exponent."},
      {"CO LY(4,1) = LY(1,1)", "S_Y_N_T_A_X  E_R_R_O_R: LY(4,1)"},
      {"CO LY(2,1) = 2*XX(1,1)", "  F_A_T_A_L  E_R_R_O_R: XX is not a valid matrix name."},
      {"CO LY(2,1) =", "  F_A_T_A_L  E_R_R_O_R: Line above could not be interpreted"},
  };
  for (const auto& c : cases) {
    SetUp();
    // The report keeps growing across the cases, so only the text added by this line is searched.
    // Otherwise a message from an earlier case could satisfy the check.
    const std::string before = r.report();
    EXPECT_EQ(co(c.line), 1) << c.line;
    EXPECT_GT(r.pos, r.len) << c.line;
    const std::string added = r.report().substr(before.size());
    EXPECT_NE(added.find(c.message), std::string::npos) << c.line << "\n" << added;
  }
}

TEST_F(Constraints, CzProgramsAsCompiled) {
  // An entry has an operation and two operands, with two values beside it: # is a position, X an
  // intermediate result, C a constant. For LY(1,1) - LY(2,1) + LY(2,2), -## takes positions 1 and
  // 3, SX keeps the difference as result 1, +X# adds position 4, SX keeps result 2, and SX# stores
  // it in position 5.
  struct Case {
    const char* line;
    std::vector<std::string> oper;
    std::vector<double> v;  // the values read, -1 for a slot that the entry does not use
  } cases[] = {
      {"CZ LY(2,1) = LY(1,1)", {"S#X", "SX#"}, {1, 1, 1, 3}},
      {"CZ GA(2,1) = 2*GA(1,1)**-1",
       {"S -", "^#C", "SX ", "*CX", "SX ", "SX#"},
       {-1, -1, 9, 1, 1, -1, 2, 1, 2, -1, 2, 10}},
      {"CZ LY(3,1) = EXP(LX(2,1))", {"S#X", "EX ", "SX#"}, {8, 1, 1, -1, 1, 5}},
      {"CZ LY(3,1) = LOG(LX(2,1))", {"S#X", "LX ", "SX#"}, {8, 1, 1, -1, 1, 5}},
      {"CZ LY(3,1) = LY(1,1) - LY(2,1) + LY(2,2)",
       {"-##", "SX ", "+X#", "SX ", "SX#"},
       {1, 3, 1, -1, 1, 4, 2, -1, 2, 5}},
      {"CZ LY(3,1) = TY(2,3)", {"S#X", "SX#"}, {32 + 37, 1, 1, 5}},
      {"CZ LY(3,1) = 1.5E-1", {"SCX", "SX#"}, {0.15, 1, 1, 5}},
      {"CZ LY(3,1) = AP(1)", {"S#X", "SX#"}, {75, 1, 1, 5}},
  };
  for (const auto& c : cases) {
    SetUp();
    r.st.nlcon = Nlcon{};
    // One additional parameter makes AP(1) a valid reference. It is numbered after the model's 74
    // positions, hence the 75 in the last case.
    r.st.constr.nap() = 1;
    setPat(1, 1);
    cz({c.line}, 1);
    ASSERT_EQ(r.st.synerr.count, 0) << c.line << "\n" << r.report();
    EXPECT_EQ(r.st.nlcon.oper, c.oper) << c.line;
    ASSERT_EQ(r.st.nlcon.comp.size(), c.v.size()) << c.line;
    for (size_t i = 0; i < c.v.size(); ++i) {
      if (c.v[i] != -1) {
        EXPECT_EQ(r.st.nlcon.comp[i], c.v[i]) << c.line << " value " << i;
      }
    }
    EXPECT_EQ(r.st.nlcon.nnlc, 1);
    EXPECT_EQ(r.st.nlcon.present, 1);
    EXPECT_FALSE(std::filesystem::exists(r.dir.file("constr.fil"))) << "deleted once loaded";
  }
}

TEST_F(Constraints, CzEvaluationAgainstClosedForms) {
  // LY(3,1) = 0.5 exp(LX(1,1)) (LY(2,1) + 1)^2, GA(2,1) = 2 / GA(1,1), LY(3,2) = (A - B) + C,
  // PS(2,2) = LY(1,1)^(1/2) / (LY(2,2) * 4)
  for (int p : {1, 3, 4, 7, 9}) setPat(p, p);
  cz({"CZ LY(3,1) = 0.5*EXP(LX(1,1))*(LY(2,1)+1)**2", "CZ GA(2,1) = 2*GA(1,1)**-1",
      "CZ LY(3,2) = LY(1,1) - LY(2,1) + LY(2,2)", "CZ PS(2,2) = LY(1,1)**0.5/(LY(2,2)*4)"},
     9);
  ASSERT_EQ(r.st.synerr.count, 0) << r.report();
  EXPECT_EQ(r.st.nlcon.nnlc, 4);
  // Defined parameters are numbered in the order of their CZ lines, from 10 on because noi is 9,
  // and not in the order of their positions.
  EXPECT_EQ(pat(5), 10);
  EXPECT_EQ(pat(10), 11);
  EXPECT_EQ(pat(6), 12);
  EXPECT_EQ(pat(14), 13);
  std::vector<double> par = parameters();
  par[0] = 2.25;  // LY(1,1)
  par[2] = 0.5;   // LY(2,1)
  par[3] = 3.0;   // LY(2,2)
  par[6] = 0.3;   // LX(1,1)
  par[8] = 4.0;   // GA(1,1)
  // The inputs are set in the copy first; cmpcnstr then writes each defined parameter into the
  // same vector. PS(2,2), for example, becomes sqrt(2.25) / (3 * 4) = 0.125.
  cmpcnstr(r.st.nlcon, par);
  EXPECT_NEAR(par[4], 0.5 * std::exp(0.3) * 1.5 * 1.5, 1e-15);
  EXPECT_NEAR(par[9], 0.5, 1e-15);
  EXPECT_NEAR(par[5], 2.25 - 0.5 + 3.0, 1e-15);
  EXPECT_NEAR(par[13], 1.5 / 12.0, 1e-15);
  // the dependencies in the order the programs read them (innermost parentheses first)
  EXPECT_EQ(r.st.nlcon.lcond, (std::vector<int32_t>{2, 1, 3, 2}));
  EXPECT_EQ(r.st.nlcon.ldep, (std::vector<int32_t>{3, 7, 9, 1, 3, 4, 4, 1}));
}

TEST_F(Constraints, ForwardDifferenceDerivatives) {
  // PH(1,1)^2 lists PH(1,1) twice and stores the same derivative twice; a fixed or a defined
  // parameter is no dependency; the second constraint's derivatives start NT - NNLC after
  // the first's
  setPat(11, 1);
  setPat(1, 2);
  cz({"CZ LY(2,1) = PH(1,1)*PH(1,1)", "CZ LY(2,2) = LY(1,1)*LY(3,1)*LY(2,1)*3"}, 2);
  ASSERT_EQ(r.st.synerr.count, 0) << r.report();
  EXPECT_EQ(r.st.nlcon.ldep, (std::vector<int32_t>{11, 11, 1}));
  std::vector<double> par = parameters();
  par[10] = 2.0;
  par[0] = 0.5;
  cmpcnstr(r.st.nlcon, par);
  EXPECT_EQ(par[2], 4.0);
  // NT is 4, two free and two defined parameters, so each constraint has NT - NNLC = 2
  // derivatives: elements 0 and 1 belong to LY(2,1), 2 and 3 to LY(2,2), each pair ordered by free
  // parameter number.
  cmpdelta(r.st, par, 4);
  ASSERT_GE(r.st.nlcon.cdelt.size(), 4u);
  EXPECT_NEAR(r.st.nlcon.cdelt[0], 4.01, 1e-12);  // (2.01^2 - 4) / 0.01
  EXPECT_EQ(r.st.nlcon.cdelt[1], 0.0);
  // LY(2,2) depends on PH(1,1) only through the defined LY(2,1). That indirect effect is not part
  // of the stored derivative, so the element is 0.
  EXPECT_EQ(r.st.nlcon.cdelt[2], 0.0);
  EXPECT_NEAR(r.st.nlcon.cdelt[3], 0.0, 1e-15);  // LY(3,1) is fixed at 0
  // The parameter stepped for the difference and the defined value computed from it must both be
  // back at their original values afterwards.
  EXPECT_EQ(par[10], 2.0);
  EXPECT_EQ(par[2], 4.0);

  par[4] = 2.0;  // LY(3,1)
  cmpcnstr(r.st.nlcon, par);
  cmpdelta(r.st, par, 4);
  EXPECT_NEAR(par[3], 0.5 * 2.0 * 4.0 * 3, 1e-14);
  // The constraint is linear in LY(1,1), so the forward difference equals the derivative, 24, up
  // to rounding, unlike the 4.01 of the square above.
  EXPECT_NEAR(r.st.nlcon.cdelt[3], 2.0 * 4.0 * 3, 1e-9);  // d/dLY(1,1), with LY(2,1) defined
}

TEST_F(Constraints, ProgramReadFromAnotherUnit) {
  // an MSF file holds the entries after other records; its numbering has the defined
  // parameter already (code 2 = NOI), so setdelta gets NOI - NCON = 1
  const std::string path = r.dir.file("model.msf");
  {
    r.st.units.open(77, path, engines::UnitTable::Form::Binary, engines::UnitTable::Status::Replace);
    auto& w = r.st.units.writer(77);
    w.i32(12345);
    // Each entry is three characters and two doubles. The program computes 3 * PH(1,1) and stores
    // it in position 3; the second value of the SX entry is not used.
    for (const auto& [op, v1, v2] : std::vector<std::tuple<std::string, double, double>>{
             {"S#X", 11, 1}, {"*XC", 1, 3}, {"SX ", 2, 3}, {"SX#", 2, 3}}) {
      w.text(op, 3);
      w.f64(v1);
      w.f64(v2);
    }
    w.i32(-1);
    r.st.units.close(77);
  }
  setPat(11, 1);
  setPat(3, 2);
  r.st.units.open(77, path, engines::UnitTable::Form::Binary, engines::UnitTable::Status::Old);
  // The unit is read sequentially, so the record ahead of the program has to be consumed before
  // setdelta starts.
  EXPECT_EQ(r.st.units.reader(77).i32(), 12345);
  // No CZ line was compiled here to count them, so the number of entries and of constraints is
  // given by hand. The entry count tells setdelta where to stop, which leaves the -1 unread.
  r.st.nlcon.nrec = 4;
  r.st.nlcon.nnlc = 1;
  setdelta(r.st, 77, 1);
  EXPECT_EQ(r.st.nlcon.present, 1);
  EXPECT_EQ(r.st.nlcon.ncond, (std::vector<int32_t>{3}));
  EXPECT_EQ(r.st.nlcon.ldep, (std::vector<int32_t>{11}));
  EXPECT_EQ(pat(3), 2);
  EXPECT_EQ(r.st.units.reader(77).i32(), -1) << "the unit stays at the record after the program";
  std::vector<double> par = parameters();
  par[10] = 0.25;
  cmpcnstr(r.st.nlcon, par);
  EXPECT_EQ(par[2], 0.75);
  cmpdelta(r.st, par, 2);
  EXPECT_NEAR(r.st.nlcon.cdelt[0], 3.0, 1e-12);
}

TEST_F(Constraints, CzSyntaxErrors) {
  struct Case {
    const char* line;
    std::vector<std::string> messages;
  } cases[] = {
      {"CZ LY(2,1) = (LY(1,1)",
       {" S_Y_N_T_A_X  E_R_R_O_R: Parentheses do not match in line above.",
        std::string(25, ' ') + "There are  3 left and  2 right parentheses."}},
      {"CZ LY(2,1) LY(1,1)", {" S_Y_N_T_A_X  E_R_R_O_R: Line above could not be interpreted"}},
      {"CZ 2 = LY(1,1)", {" S_Y_N_T_A_X  E_R_R_O_R: Line above could not be interpreted"}},
      {"CZ LY(2,1) = -LY(1,1)", {" S_Y_N_T_A_X  E_R_R_O_R: Line above could not be interpreted"}},
      {"CZ LY(2,1) = LY(1,1)*/2", {" S_Y_N_T_A_X  E_R_R_O_R: Line above could not be interpreted"}},
      {"CZ LY(2,1) = LY(9,1)+1",
       {" S_Y_N_T_A_X  E_R_R_O_R: LY(9,1) in line above is not a valid parameter."}},
      {"CZ LY(2,1) = PH(1,1,1,1)",
       {" S_Y_N_T_A_X  E_R_R_O_R: PH(1,1,1,1) in line above is not a valid parameter."}},
      {"CZ LY(2,1) = TY(3,1)",
       {" S_Y_N_T_A_X  E_R_R_O_R: TY(3,1) in line above is not a valid parameter."}},
  };
  for (const auto& c : cases) {
    SetUp();
    r.st.nlcon = Nlcon{};
    // cz loads a program only at a count of 0, and the check below expects exactly one error per
    // line, so errors of the previous case must not carry over.
    r.st.synerr.count = 0;
    const std::string before = r.report();
    cz({c.line}, 0);
    EXPECT_EQ(r.st.synerr.count, 1) << c.line;
    EXPECT_EQ(r.st.nlcon.nrec, 1) << c.line;
    const std::string added = r.report().substr(before.size());
    for (const auto& m : c.messages)
      EXPECT_NE(added.find(m + "\n"), std::string::npos) << c.line << "\n" << added;
  }
}

TEST(ConstraintIndex, ReferencesOfTheCompiler) {
  k1test::Session r;
  OffsetTable off;
  k1test::twoGroupModel(r.st, off);
  // Moves the offsets on by one group's 37 positions, so that references without a group index
  // resolve in group 2.
  for (int k = 1; k <= 13; ++k) off(k) += 37;  // group 2
  r.st.group.w(1) = 2;
  struct Case {
    int k;
    const char* indices;
    int want;
  } cases[] = {
      {1, "(2,1)", 37 + 3},   {1, " 3 2", 37 + 6},  {1, "(1,2,1)", 3},   {1, "(3,1,1)", 0},
      {1, "(4,1)", 0},        {1, "(1,3)", 0},      {5, "(1,1)", 48},    {6, "(1,2)", 50},
      {7, "(2,2)", 51 + 3},   {8, "(1,1)", 51 + 10}, {8, "(2,1)", 51 + 14}, {14, "(1,2)", 51 + 8},
      {9, "(2)", 68},         {9, "(1,2)", 31},     {9, "(4)", 0},       {9, "(1,1,1)", 0},
      {1, "", 0},
  };
  // An additional leading index selects the group, and 0 means no such parameter. TE and TD share
  // one lower triangle over the 3 + 2 observed variables: TD(2,1) is row 5, column 4, so 10 + 4 =
  // 14 after 51. PS(1,2) gives the position of PS(2,1), since only the lower triangle is stored.
  for (const auto& c : cases)
    EXPECT_EQ(cmpindex(r.st, off, c.k, c.indices), c.want) << c.k << " " << c.indices;
}

}  // namespace
}  // namespace korvel
