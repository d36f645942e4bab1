// The transformation program: compiling NE, LG, DI and evaluating instructions on cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "language/lexicon.h"
#include "state.h"
#include "transform/program.h"
#include "galvir_test.h"

namespace galvir {
namespace {

namespace fs = std::filesystem;

// Compiles statements into a flat list of floats in st.prob.program and runs that list on single
// cases. compile lets likind find the statement's kind and move the position past it; newvar then
// adds the new label and appends an instruction. run hands a case to trans, which carries out the
// instructions in order and writes results into the case vector. Some tests skip the compiler and
// append instructions with putRecode, putSelect or putTransform. Labels, program, lags and random
// seed all live in st and build up over statements, so a loop over cases has to reset what it
// checks.
struct Transform : ::testing::Test {
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();

  void SetUp() override {
    st.lunits.console = -1;
    // Replace starts an empty report, so a test reads no lines but its own.
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    // These become variables 1 to 4, so the first new variable is number 5 and stands at index 4
    // of labels and cases.
    variables({"X", "Z", "A", "B"});
  }
  void TearDown() override {
    st.units.closeAll();
  }
  void variables(const std::vector<std::string>& names) {
    st.prob.labels.clear();
    // Pads on the left to 8 characters. A longer name would make the unsigned difference wrap
    // round, so names here must have at most 8.
    for (const auto& n : names) st.prob.labels.push_back(std::string(8 - n.size(), ' ') + n);
    st.para.ni = static_cast<int>(names.size());
  }
  std::vector<std::string> report() {
    // The report is read back through a second stream, so what the unit still holds has to reach
    // the disk first.
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Compiles one NE, LG or DI statement; returns the error flag.
  int compile(const std::string& stmt) {
    // Positions count from 1, so the end of a statement is len + 1.
    int pos = 1;
    const int len = static_cast<int>(stmt.size());
    const int line = likind(st, stmt, pos, len);
    // Any kind other than LG or DI is compiled as NE.
    const int mode = line == kLG ? kModeLG : line == kDI ? kModeDI : kModeNE;
    int error = 0;
    newvar(st, stmt, pos, len, error, mode);
    // Holds for statements in error too: the rest of the statement must be consumed, or the caller
    // would go on reading inside it.
    EXPECT_EQ(pos, len + 1) << stmt;
    return error;
  }
  // Runs the program on a case; returns the case vector.
  std::vector<double> run(std::vector<double> x, int caseNo = 1, bool* accepted = nullptr) {
    // A case may be given short. The missing places, those of new variables among them, start at
    // 0.
    x.resize(static_cast<size_t>(st.para.ni), 0.0);
    int warnings = 0;
    const bool ok = trans(st, x, caseNo, warnings);
    if (accepted) *accepted = ok;
    return x;
  }
};

// The length word counts the whole instruction: 4 words of heading, then for each term 1 word plus
// 3 for each factor. Two terms of one factor give 4 + 4 + 4 = 12. Variable 0 marks a constant.
TEST_F(Transform, LinearExpressionLayout) {
  ASSERT_EQ(compile("NE Y = 2*X + 3"), 0);
  EXPECT_EQ(st.para.ni, 5);
  EXPECT_EQ(st.prob.labels[4], "       Y");
  // code, length, target, terms; (1 factor: 2, X, 1); (1 factor: 3, constant, 1)
  EXPECT_EQ(st.prob.program, (std::vector<float>{5, 12, 5, 2, 1, 2, 1, 1, 1, 3, 0, 1}));
  // 2 * 4 + 3 = 11.
  EXPECT_EQ(run({4})[4], 11.0);
}

TEST_F(Transform, ExpressionValues) {
  struct Case {
    std::string stmt;
    std::vector<double> x;  // X Z A B
    double y;
  };
  // Values are given in the order X, Z, A, B. The power binds before the sign, so -X^2 at 3 is -9,
  // and products come before sums: 0.5*2*3 + 3^2 = 12.
  const Case cases[] = {
      {"NE Y = X Z", {1, 2, 0, 0}, 3},        // a blank acts as "+"
      {"NE Y = X + Z", {1, 2, 0, 0}, 3},
      {"NE Y = -X", {4, 0, 0, 0}, -4},
      {"NE Y = A - -B", {0, 0, 5, 2}, 3},     // the second minus replaces the sign
      {"NE Y = A - B", {0, 0, 5, 2}, 3},
      {"NE Y = X*Z - 1", {3, 4, 0, 0}, 11},
      {"NE Y = X^-1", {4, 0, 0, 0}, 0.25},
      {"NE Y = X^-1", {0, 0, 0, 0}, 1},        // x = 0: the product is left unchanged
      {"NE Y = X**2", {3, 0, 0, 0}, 9},
      {"NE Y = X ** 3", {-2, 0, 0, 0}, -8},    // whole exponent of a negative value
      {"NE Y = X^0.5", {0, 0, 0, 0}, 0},
      {"NE Y = X^0.5*Z", {16, 3, 0, 0}, 12},
      {"NE Y = 2^3", {0, 0, 0, 0}, 8},
      {"NE Y = 0.5*X*Z + A^2", {2, 3, 3, 0}, 12},
      {"NE Y = -X^2", {3, 0, 0, 0}, -9},
      {"NE Y = X*2", {3, 0, 0, 0}, 6},         // a trailing number multiplies the term
      {"NE Y = 2*3*X", {1, 0, 0, 0}, 6},
      {"NE Y = 2^3*X", {1, 0, 0, 0}, 8},
  };
  for (const Case& c : cases) {
    // Each statement adds Y to the labels. Without the reset the list would keep growing, and
    // without clearing the program the earlier instructions would run again on the new case.
    variables({"X", "Z", "A", "B"});
    st.prob.program.clear();
    ASSERT_EQ(compile(c.stmt), 0) << c.stmt;
    EXPECT_DOUBLE_EQ(run(c.x)[4], c.y) << c.stmt;
  }
}

TEST_F(Transform, ConstantIsFoldedAtCompileTime) {
  ASSERT_EQ(compile("NE Y = 2^3"), 0);
  // The power is worked out once: the stored factor is the constant 8 with exponent 1, not 2 with
  // exponent 3.
  EXPECT_EQ(st.prob.program, (std::vector<float>{5, 8, 5, 1, 1, 8, 0, 1}));
}

TEST_F(Transform, NewVariablesFeedLaterStatements) {
  ASSERT_EQ(compile("NE S = X + Z"), 0);
  ASSERT_EQ(compile("NE T = S^2"), 0);
  // S = 1 + 2 = 3 is written into the case before the second instruction reads it, so T = 9. The
  // statements must therefore stay in order.
  EXPECT_EQ(run({1, 2})[5], 9.0);
}

TEST_F(Transform, MissingFactorMakesTheTargetMissing) {
  ASSERT_EQ(compile("NE Y = X + Z"), 0);
  const double m = st.para.xmiss;
  // One missing term is enough: the other is not taken as the sum.
  EXPECT_EQ(run({m, 1})[4], m);
  EXPECT_EQ(run({1, m})[4], m);
}

TEST_F(Transform, NegativeBaseWithFractionalExponentWarns) {
  ASSERT_EQ(compile("NE Y = X^0.5"), 0);
  std::vector<double> x{-4, 0, 0, 0, 0};
  int warnings = 0;
  EXPECT_TRUE(trans(st, x, 3, warnings));
  EXPECT_EQ(x[4], 0.0);
  // Warnings are counted downwards from the caller's value. The case itself is still accepted,
  // with Y at 0.
  EXPECT_EQ(warnings, -1);
  EXPECT_EQ(report(), (std::vector<std::string>{"", " W_A_R_N_I_N_G:        X**  0.5 CAN NOT BE COMPUTED FOR CASE   3"}));
}

TEST_F(Transform, CaseCounter) {
  ASSERT_EQ(compile("NE T = TIMES"), 0);  // any word that begins with TIME
  // Variable number -96 stands for the case number, which trans is given by its caller.
  EXPECT_EQ(st.prob.program, (std::vector<float>{5, 8, 5, 1, 1, 1, -96, 1}));
  EXPECT_EQ(run({}, 17)[4], 17.0);
}

TEST_F(Transform, UniformNumbers) {
  // randa from seed 1: seed 16807, value 16807 * 4.656612875E-10
  ASSERT_EQ(compile("NE U = URAND"), 0);
  // ix holds the seed. A draw replaces it, so the next one goes on from there.
  st.memread.ix = 1;
  EXPECT_DOUBLE_EQ(run({})[4], 16807 * 4.656612875E-10);
  EXPECT_EQ(st.memread.ix, 16807);
}

TEST_F(Transform, ChiSquareOperandLayout) {
  ASSERT_EQ(compile("NE C = CRAND(3) + 1"), 0);
  // Variable number -97 is the chi-square operand, and the place that otherwise holds an exponent
  // carries its degrees of freedom, here 3.
  EXPECT_EQ(st.prob.program, (std::vector<float>{5, 12, 5, 2, 1, 1, -97, 3, 1, 1, 0, 1}));
}

TEST_F(Transform, CompileErrors) {
  struct Case {
    std::string stmt;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"NE Y X", {"", " W_A_R_N_I_N_G: No equal sign found in line above."}},
      {"NE Y = CRAND", {"", " F_A_T_A_L  E_R_R_O_R: No valid degrees of freedom specified "}},
      {"NE Y = CRAND(K)", {"", " F_A_T_A_L  E_R_R_O_R: No valid degrees of freedom specified "}},
      {"NE Y = X^A", {"", " F_A_T_A_L  E_R_R_O_R: A is not a valid exponent."}},
      {"NE Y = X^1E2", {"", " F_A_T_A_L  E_R_R_O_R: 1E2 is not a valid exponent."}},
      {"NE Y = X + W", {"", " F_A_T_A_L  E_R_R_O_R: W is not a valid variable."}},
      {"NE Y = LOG(X)", {"", " F_A_T_A_L  E_R_R_O_R: LOG is not a valid variable."}},
      {"DI Q 2", {"", " F_A_T_A_L  E_R_R_O_R: Q is not a valid variable."}},
      {"LG L1 = Q 1", {"", " F_A_T_A_L  E_R_R_O_R: Q is not a valid variable."}},
  };
  for (const Case& c : cases) {
    // Reopening with Replace empties the report, so each statement is compared with its own lines
    // alone.
    st.units.close(st.lunits.report);
    st.units.open(st.lunits.report, (dir / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.prob.program.clear();
    EXPECT_EQ(compile(c.stmt), 1) << c.stmt;
    EXPECT_TRUE(st.prob.program.empty()) << c.stmt;  // no instruction for a statement in error
    EXPECT_EQ(report(), c.lines) << c.stmt;
  }
}

TEST_F(Transform, Differences) {
  // One statement of order 2 makes two variables, numbers 5 and 6. The instruction holds code 8,
  // length 5, source 1, first new variable 5 and order 2.
  ASSERT_EQ(compile("DI X 2"), 0);
  EXPECT_EQ(st.para.ni, 6);
  EXPECT_EQ(st.prob.labels[4], "     D1X");
  EXPECT_EQ(st.prob.labels[5], "     D2X");
  EXPECT_EQ(st.prob.program, (std::vector<float>{8, 5, 1, 5, 2}));
  EXPECT_EQ(st.lags.count, 1);
  EXPECT_EQ(st.lags.maxDiff, 2);
  variables({"ABCDEFGH"});
  st.prob.program.clear();
  ASSERT_EQ(compile("DI ABCDEFGH 1"), 0);
  // The prefix D1 takes two of the 8 characters, so the name keeps its first six.
  EXPECT_EQ(st.prob.labels[1], "D1ABCDEF");
}

TEST_F(Transform, Lags) {
  ASSERT_EQ(compile("LG X1 = X 2"), 0);
  EXPECT_EQ(st.prob.labels[4], "      X1");
  // Code 6, length 5, target 5, source 1, lag 2.
  EXPECT_EQ(st.prob.program, (std::vector<float>{6, 5, 5, 1, 2}));
  ASSERT_EQ(compile("LG X2 = X 1"), 0);
  // The second statement asks for lag 1, so the largest stays 2 while the count rises to 2.
  EXPECT_EQ(st.lags.maxLag, 2);
  EXPECT_EQ(st.lags.count, 2);
  // lag and difference instructions leave the case alone here
  EXPECT_EQ(run({7, 0, 0, 0, 0, 0}), (std::vector<double>{7, 0, 0, 0, 0, 0}));
}

TEST_F(Transform, RecodeFirstMatchWins) {
  const double m = st.para.xmiss;
  // Three triples of lower bound, upper bound and new value, applied to variables 1 to 2. The
  // value 1 lies in both 0.5 to 1.5 and 0 to 3 and takes the first, 10; 2 fits the second and
  // becomes 20. The last triple encloses the missing-value code. A value outside all of them, such
  // as 7, stays.
  putRecode(st.prob.program, 1, 2, {0.5f, 1.5f, 10.0f, 0.0f, 3.0f, 20.0f, -999999.5f, -999998.5f, 0.0f});
  EXPECT_EQ(run({1, 2, 1, 1}), (std::vector<double>{10, 20, 1, 1}));
  EXPECT_EQ(run({m, 7, 0, 0}), (std::vector<double>{0, 7, 0, 0}));  // missing values are recoded too
}

TEST_F(Transform, Selection) {
  const double m = st.para.xmiss;
  // Keeps cases whose variables 1 to 2 both lie within 0 to 10, bounds included. The square of
  // variable 3 after it shows whether the program went on.
  putSelect(st.prob.program, 1, 2, 0.0f, 10.0f);
  putTransform(st.prob.program, kOpPower, 3, 3, 0.0f, 2.0f, 1.0f);
  bool ok = false;
  EXPECT_EQ(run({1, 10, 3, 0}, 1, &ok)[2], 9.0);
  EXPECT_TRUE(ok);
  // rejected: the following instructions are not applied
  EXPECT_EQ(run({1, 11, 3, 0}, 1, &ok)[2], 3.0);
  EXPECT_FALSE(ok);
  run({m, 1, 0, 0}, 1, &ok);  // a missing value lies outside the bounds too
  EXPECT_FALSE(ok);
}

TEST_F(Transform, PowerAndLog) {
  struct Case {
    int code;
    float al, ga, be;
    double x, y;
    bool warns;
  };
  const double e = std::exp(1.0);
  // The argument is AL + BE x, raised to GA for a power: (1 + 2 * 1)^2 = 9. Where it cannot be
  // computed x keeps its value, so the expected result equals the input. An argument of 0 is left
  // alone silently, a negative one warns unless the power is whole.
  const Case cases[] = {
      {kOpPower, 1, 2, 2, 1, 9, false},
      {kOpPower, 0, -1, 1, 4, 0.25, false},
      {kOpPower, -5, 2, 1, 2, 9, false},        // whole power of a negative base
      {kOpPower, -2, 0.5, 1, 2, 2, false},      // AL + BE x = 0: unchanged, no warning
      {kOpPower, -2, 0.5, 1, 1, 1, true},       // negative base, fractional power
      {kOpPower, 0, 0.5, 1, 9, 3, false},
      {kOpLog, 0, 1, 1, e, 1, false},
      {kOpLog, 1, 1, 1, 0, 0, false},           // ln 1
      {kOpLog, -1, 1, 1, 1, 1, false},          // y = 0: unchanged, no warning
      {kOpLog, 0, 1, -1, 2, 2, true},
  };
  for (const Case& c : cases) {
    st.prob.program.clear();
    putTransform(st.prob.program, c.code, 1, 1, c.al, c.ga, c.be);
    std::vector<double> x{c.x, 0, 0, 0};
    int warnings = 0;
    trans(st, x, 1, warnings);
    EXPECT_NEAR(x[0], c.y, 1e-12) << c.code << " " << c.x;
    EXPECT_EQ(warnings, c.warns ? -1 : 0) << c.code << " " << c.x;
  }
  // a missing value is not transformed
  st.prob.program.clear();
  putTransform(st.prob.program, kOpLog, 1, 1, 0, 1, 1);
  EXPECT_EQ(run({st.para.xmiss})[0], st.para.xmiss);
}

TEST_F(Transform, TransformationWarning207) {
  putTransform(st.prob.program, kOpLog, 2, 2, 0, 1, -1);
  std::vector<double> x{0, 2, 0, 0};
  int warnings = 5;
  trans(st, x, 12, warnings);
  // Counted down from 5 to 4, so the value handed in is kept as the starting point and not
  // overwritten.
  EXPECT_EQ(warnings, 4);
  EXPECT_EQ(report(), (std::vector<std::string>{
                          "",
                          " W_A_R_N_I_N_G:        Z*BE + AL =     -2.000 for case  12",
                          std::string(24, ' ') + "Transformation not possible. ERROR CODE 207."}));
}

TEST_F(Transform, ResidualVariable) {
  std::string stmt = "RG Y = X RES=EY";
  // Position 14 is the E of EY, just after the equal sign. The result 5 is the number of the new
  // variable.
  int pos = 14;
  int error = 0;
  EXPECT_EQ(newvar(st, stmt, pos, static_cast<int>(stmt.size()), error, kRG), 5);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(st.prob.labels[4], "      EY");
  EXPECT_TRUE(st.prob.program.empty());  // the regression statement writes its own instruction
}


// Reference values: testdata/random_operands/reference.py (output in reference.txt).
TEST_F(Transform, ChiSquareQuantiles) {
  struct Case {
    int n;
    double p, x, tolerance;
  };
  // The probability is that of the upper tail: for 2 degrees of freedom the value is -2 ln p, so
  // 0.05 gives 5.99 and 0.5 gives 1.386. The tolerance is set for each value, as the approximation
  // is not equally close everywhere.
  const Case cases[] = {
      {1, 0.01, 6.634896601021216, 0.0036},
      {2, 0.05, 5.991464547107983, 0.00081},
      {2, 0.5, 1.3862943611198904, 0.000082},
      {3, 0.9, 0.5843743741551832, 0.000089},
      {3, 0.3, 3.6648707831703176, 0.00017},
  };
  for (const Case& c : cases) EXPECT_NEAR(chiinv(c.n, c.p), c.x, c.tolerance) << c.n << " " << c.p;
  EXPECT_GE(chiinv(1, 0.999999), 0.0f);  // never a negative chi-square value
}

TEST_F(Transform, RandomOperandsDrawInProgramOrder) {
  ASSERT_EQ(compile("NE N = NRAND"), 0);
  ASSERT_EQ(compile("NE U = URAND"), 0);
  ASSERT_EQ(compile("NE C = CRAND(3)"), 0);
  // The three operands share one seed, so each value depends on the draws before it. Changing the
  // order of statements, or how many numbers an operand draws, changes the later values and the
  // final seed.
  st.memread.ix = 123456789;
  const std::vector<double> x = run({});
  EXPECT_NEAR(x[4], -0.7775461901663958, 1e-6);
  EXPECT_DOUBLE_EQ(x[5], 0.9563175765089297);
  EXPECT_NEAR(x[6], 0.8830788438561805, 0.000083);
  EXPECT_EQ(st.memread.ix, 1781357515);
}

TEST_F(Transform, MissingFactorDrawsNoFurtherNumbers) {
  ASSERT_EQ(compile("NE Y = X*URAND"), 0);
  st.memread.ix = 123456789;
  EXPECT_EQ(run({st.para.xmiss})[4], st.para.xmiss);
  // The missing X ends the product before URAND is reached. The seed stays put, so a missing value
  // shifts the numbers that later operands get.
  EXPECT_EQ(st.memread.ix, 123456789);
}

}  // namespace
}  // namespace galvir
