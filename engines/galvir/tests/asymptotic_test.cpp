// Asymptotic covariance and variance outputs: file bytes, conversions and prints, with the
// reference values of testdata/gc_moments (reference.py computes them from data.txt).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "asymptotic/acfile.h"
#include "asymptotic/asymptotic.h"
#include "driver/files.h"
#include "state.h"
#include "../../shared/tests/support/run_program.h"
#include "../../shared/tests/support/reference.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::AcFile;
using galvir::AcReadStatus;
using galvir::State;

// Source folder with data.txt, reference.txt and the command files of the program runs. The tests
// only read here; whatever they write goes to the temporary folder of the fixture.
const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "gc_moments";

// Vectors are keyed by names such as S_CM, W_CM, V_CM, R and SD. The tests look them up with at(),
// so a misspelt name throws instead of comparing against an empty vector.
std::map<std::string, std::vector<double>> loadReference() {
  return engines::testsupport::namedVectors(kData / "reference.txt");
}

// Cases of data.txt, one after another; with a constant 1 after each case when asked.
std::vector<double> loadData(bool constant) {
  std::vector<double> data;
  std::ifstream in(kData / "data.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    double x;
    // Counts the numbers of this line, so that a blank line can be told from a case.
    int n = 0;
    while (words >> x) data.push_back(x), ++n;
    // Without the n > 0 test a blank line would add a lone 1 and shift each later case by one
    // value. A line of 3 numbers becomes 4 values, which matches the NI = 4 set for the augmented
    // kind.
    if (n > 0 && constant) data.push_back(1.0);
  }
  return data;
}

// The tolerance is relative above 1 and absolute below: 5e-9 for a reference of 500, but 1e-11 for
// 0.001, so tiny references do not demand impossible precision. The size check comes first because
// the loop indexes both vectors; when it fails it leaves this helper only, and the calling test
// runs on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t e = 0; e < want.size(); ++e)
    EXPECT_NEAR(got[e], want[e], 1e-11 * std::max(1.0, std::fabs(want[e]))) << what << " element " << e + 1;
}

// Fixture that drives asymptoticOutputs without the program around it. A test opens the wanted
// slots, fills st.para and st.moments as a data pass would leave them, calls asymptoticOutputs,
// then reads the files and the report back from the temporary folder. Output is chosen by the open
// slots 5 and 6 and by the print switches pa and pv.
class Asymptotic : public ::testing::Test {
protected:
  void SetUp() override {
    // Tests pass bare names to lfile and later look for the files under dir_, so the current
    // folder must be set before a slot is opened. The value ends in a slash.
    st.curdir.text = dir_.string() + "/";
    st.units.open(st.lunits.report, path("report.txt"), engines::UnitTable::Form::Text);
    ref = loadReference();
    // A fatal failure in SetUp keeps the test body from running, so a missing fixture shows as
    // this message and not as an exception from ref.at().
    ASSERT_FALSE(ref.empty()) << "missing " << (kData / "reference.txt");
  }
  // folder_ is declared after st and therefore destroyed before it. Closing the units here makes
  // sure that no file is still open in the folder when it goes.
  void TearDown() override {
    st.units.closeAll();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Opens the SA (slot 5) or SV (slot 6) file as the OU statement does.
  void openSlot(int slot, const std::string& name) {
    int unit = 0;
    ASSERT_EQ(galvir::lfile(st, name, unit, slot), 0);
    // asymptoticOutputs finds its files through this table, so a slot that is never opened means
    // that output is not asked for. Reopening a slot overwrites the unit number; close the earlier
    // unit first or its number is lost.
    st.prob.files[slot] = unit;
  }

  // The slot is derived from the name: x.acm is slot 5 and any other name is taken as slot 6, so
  // the tests must keep to x.acm and x.avr. The unit is still open, hence the flush before a
  // second stream reads the file. The status is checked with EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  AcFile readBack(const std::string& name) {
    st.units.flush(st.prob.files[name == "x.acm" ? 5 : 6]);
    std::ifstream in(path(name), std::ios::binary);
    AcFile f;
    EXPECT_EQ(galvir::readAcFile(in, f), AcReadStatus::Ok) << name;
    return f;
  }

  // The report unit stays open during the test, so its buffer must be flushed before the file is
  // read.
  std::vector<std::string> reportLines() {
    st.units.flush(st.lunits.report);
    std::ifstream in(path("report.txt"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Compares whole lines, including leading and trailing blanks; part of a line does not match.
  bool reportHas(const std::string& text) {
    for (const std::string& l : reportLines())
      if (l == text) return true;
    return false;
  }

  // A problem of the moment pass with continuous variables, sums formed from data.txt.
  void continuousProblem(int kind, const std::string& tag) { continuousProblem(st, kind, tag); }
  // Takes the state as an argument so that a test can fill one other than the fixture's. It sets
  // requested equal to kind, so a test that wants the two to differ must change requested after
  // this call.
  void continuousProblem(State& st, int kind, const std::string& tag) {
    const bool augmented = kind == galvir::kKindAugmented;
    // The augmented kind has the constant as a fourth variable. The cases from loadData must have
    // the same length, which is why both depend on the same flag.
    st.para.ni = augmented ? 4 : 3;
    st.para.no = 10;
    galvir::Moments& m = st.moments;
    m.kind = kind;
    m.requested = kind;
    m.ncont = st.para.ni;
    m.matrix = ref.at("S_" + tag);
    m.sd = ref.at("SD");
    // SD holds the three real variables; the constant does not vary, so its standard deviation is
    // 0.
    if (augmented) m.sd.push_back(0.0);
    galvir::fourthMomentSums(loadData(augmented), st.para.ni, kind, 1, m.w, 1, m.v);
  }

  State st;
  galvir::testsupport::Folder folder_;
  // Initialised from folder_, so it must stay declared below it.
  fs::path dir_ = folder_.path();
  std::map<std::string, std::vector<double>> ref;
};

// ------------------------------------------------------------------ moment kinds

struct KindCase {
  int kind;
  const char* tag;   // reference names S_, W_, V_
  int32_t count;     // values of the covariance file
  int32_t pairs;     // values of the variance file
};

// Runs the same checks for each kind of moment matrix. Both slots are opened, so one call must
// produce the covariance and the variance file.
class MomentKinds : public Asymptotic, public ::testing::WithParamInterface<KindCase> {};

TEST_P(MomentKinds, FilesHoldHeaderAndReferenceValues) {
  const KindCase c = GetParam();
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  continuousProblem(c.kind, c.tag);
  ASSERT_EQ(galvir::asymptoticOutputs(st), 0);

  const AcFile cov = readBack("x.acm");
  // The header takes 24 bytes: two 8-byte reals (marker and check) and two 4-byte integers (count
  // and kind). The values follow as 8-byte reals.
  EXPECT_EQ(fs::file_size(path("x.acm")), 24u + 8u * static_cast<unsigned>(c.count));
  // Exact comparison is meant here: the header constants are stored as doubles and must come back
  // bit for bit.
  EXPECT_EQ(cov.marker, 123.456789012345);
  EXPECT_EQ(cov.check, 2.72);
  EXPECT_EQ(cov.count, c.count);
  EXPECT_EQ(cov.kind, c.kind);
  expectNear(cov.values, ref.at(std::string("W_") + c.tag), "W");

  const AcFile var = readBack("x.avr");
  EXPECT_EQ(var.count, c.pairs);
  EXPECT_EQ(var.kind, c.kind);
  expectNear(var.values, ref.at(std::string("V_") + c.tag), "V");
}

// CM with 3 variables: 24 + 21 x 8 = 192 bytes. AM: the constant's row is 0, its variance 1.
INSTANTIATE_TEST_SUITE_P(Kinds, MomentKinds,
                         ::testing::Values(KindCase{galvir::kKindCovariances, "CM", 21, 6},
                                           KindCase{galvir::kKindMoments, "MM", 21, 6},
                                           KindCase{galvir::kKindAugmented, "AM", 55, 10}),
                         [](const auto& info) { return std::string(info.param.tag); });

TEST_F(Asymptotic, AugmentedLastRowIsZeroAndLastVarianceOne) {
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  continuousProblem(galvir::kKindAugmented, "AM");
  galvir::asymptoticOutputs(st);
  const AcFile cov = readBack("x.acm");
  // Ten pairs make a packed triangle of 10 x 11 / 2 = 55 values. Rows 1 to 9 take 9 x 10 / 2 = 45
  // of them, so the last row, that of the constant with itself, is at indexes 45 to 54.
  for (int b = 0; b < 10; ++b) EXPECT_EQ(cov.values.at(static_cast<size_t>(45 + b)), 0.0) << b;
  EXPECT_EQ(readBack("x.avr").values.back(), 1.0);
}

TEST_F(Asymptotic, StaleTailOfAnOlderFileIsCut) {
  {
    std::ofstream old(path("x.acm"), std::ios::binary);
    // Longer than the 192 bytes the problem writes, so leftover bytes would show in the file size.
    old << std::string(1000, 'z');
  }
  openSlot(5, "x.acm");
  continuousProblem(galvir::kKindCovariances, "CM");
  galvir::asymptoticOutputs(st);
  st.units.flush(st.prob.files[5]);
  EXPECT_EQ(fs::file_size(path("x.acm")), 192u);
}

TEST_F(Asymptotic, LaterProblemRewritesTheWorkFile) {
  // A first problem with 4 variables leaves a longer work file behind.
  openSlot(5, "x.acm");
  continuousProblem(galvir::kKindAugmented, "AM");
  galvir::asymptoticOutputs(st);
  // Closed before openSlot replaces the unit number. The augmented problem wrote 55 values and the
  // next one has 21, so a tail left from the first would change the count or the values read back.
  st.units.close(st.prob.files[5]);
  openSlot(5, "x.acm");
  continuousProblem(galvir::kKindCovariances, "CM");
  galvir::asymptoticOutputs(st);
  expectNear(readBack("x.acm").values, ref.at("W_CM"), "W");
  // the work file is the run's own, in its scratch folder, not in the command file's folder
  EXPECT_TRUE(fs::exists(st.scratch.file("CSCRATCH")));
  EXPECT_FALSE(fs::exists(path("CSCRATCH")));
}

TEST_F(Asymptotic, NothingAskedNothingWritten) {
  continuousProblem(galvir::kKindCovariances, "CM");
  // No slot is open and neither print is switched on. Comparing the sums with this copy shows that
  // they were not even scaled in place.
  const std::vector<double> sums = st.moments.w;
  galvir::asymptoticOutputs(st);
  EXPECT_EQ(st.moments.w, sums);
  EXPECT_FALSE(fs::exists(path("CSCRATCH")));
  EXPECT_FALSE(st.scratch.made());
}

// ------------------------------------------------------------------ correlations

TEST_F(Asymptotic, CorrelationsOfContinuousVariables) {
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  st.para.ni = 3;
  st.para.no = 10;
  st.para.pa = 1;
  st.moments.kind = st.moments.requested = galvir::kKindCorrelations;
  // All 3 variables are continuous and neither w nor v is filled, so both outputs must come from
  // the correlations in the matrix alone.
  st.moments.ncont = 3;
  st.moments.matrix = ref.at("R");
  galvir::asymptoticOutputs(st);

  const AcFile cov = readBack("x.acm");
  // Correlations have no diagonal pairs: (2,1), (3,1) and (3,2) give 3 x 4 / 2 = 6 packed values
  // and 3 variances.
  EXPECT_EQ(cov.count, 6);
  EXPECT_EQ(cov.kind, 5);
  expectNear(cov.values, ref.at("W_PM"), "W");
  // The matrix is packed by rows of the lower triangle, (1,1), (2,1), (2,2) and so on, so index 1
  // is R(2,1).
  const double r = ref.at("R")[1];
  EXPECT_NEAR(cov.values[0], (1 - r * r) * (1 - r * r), 1e-14);  // pair (2,1) with itself

  const AcFile var = readBack("x.avr");
  EXPECT_EQ(var.count, 3);
  EXPECT_EQ(var.kind, 5);
  expectNear(var.values, ref.at("V_PM"), "V");

  // PA prints W / N.
  EXPECT_TRUE(reportHas(" Asymptotic Covariance Matrix of Correlations"));
  // The file keeps W unscaled while the print divides by N = 10: a printed 0.00081 stands for
  // about 0.0081 in x.acm.
  EXPECT_TRUE(reportHas("   R(2,1)    0.00081"));
}

TEST_F(Asymptotic, CorrelationsWithoutFileGoToTheWorkFileOnly) {
  st.para.ni = 3;
  st.para.no = 10;
  // With no covariance file open, this print is what makes the matrix necessary. The work file has
  // the same layout as x.acm, so the same reader serves for both.
  st.para.pa = 1;
  st.moments.kind = st.moments.requested = galvir::kKindCorrelations;
  st.moments.ncont = 3;
  st.moments.matrix = ref.at("R");
  galvir::asymptoticOutputs(st);
  std::ifstream in(st.scratch.file("CSCRATCH"), std::ios::binary);
  AcFile f;
  ASSERT_EQ(galvir::readAcFile(in, f), AcReadStatus::Ok);
  expectNear(f.values, ref.at("W_PM"), "W");
}

TEST_F(Asymptotic, CorrelationVariancesWhenTheWorkFileCannotBeOpened) {
  // A folder standing under the work file's name makes opening it as a file fail, whatever rights
  // the user running the test has.
  fs::create_directory(st.scratch.file("CSCRATCH"));
  openSlot(6, "x.avr");
  st.para.ni = 3;
  st.para.no = 10;
  st.moments.kind = st.moments.requested = galvir::kKindCorrelations;
  st.moments.ncont = 3;
  st.moments.matrix = ref.at("R");
  // Neither the covariance file nor its print is asked for. The variances must come out in full
  // although the work file is out of reach.
  galvir::asymptoticOutputs(st);
  const AcFile var = readBack("x.avr");
  EXPECT_EQ(var.kind, 5);
  expectNear(var.values, ref.at("V_PM"), "V");
}

// The expected values follow ww(i,j,k,l) = R(i,k) R(j,l) + R(i,l) R(j,k). With all four indexes 1
// this is 1 + 1 = 2.
TEST(AsymptoticWw, ProductsOfThePackedTriangle) {
  // R = [[1, .5, .2], [.5, 1, .3], [.2, .3, 1]] packed.
  const std::vector<double> r{1.0, 0.5, 1.0, 0.2, 0.3, 1.0};
  EXPECT_DOUBLE_EQ(galvir::ww(2, 1, 3, 1, r), 0.3 * 1.0 + 0.5 * 0.2);  // R23 R11 + R21 R13
  EXPECT_DOUBLE_EQ(galvir::ww(1, 1, 1, 1, r), 2.0);
  // Asks for elements above the diagonal too: R(2,3) has to be found at the stored (3,2). The sum
  // is 0.06 + 0.5 = 0.56.
  EXPECT_DOUBLE_EQ(galvir::ww(3, 2, 1, 3, r), 0.2 * 0.3 + 1.0 * 0.5);
}

// ------------------------------------------------- correlations of ordinal variables

class OrdinalCovariances : public Asymptotic {
protected:
  // CM asked for 4 ordinal variables: the data pass gives correlations, W over the 6
  // off-diagonal pairs (without the factor N), V their variances.
  void SetUp() override {
    Asymptotic::SetUp();
    st.para.ni = 4;
    st.para.no = 50;
    st.moments.kind = galvir::kKindCorrelations;
    // Here kind and requested differ and the outputs are still formed, because correlations can be
    // turned into covariances with the standard deviations. The opposite direction is refused, see
    // KindChangedByFixedVariablesIsRefused.
    st.moments.requested = galvir::kKindCovariances;
    st.moments.ncont = 0;
    st.moments.sd = sd;
    // Six pairs give 6 x 7 / 2 = 21 packed values. Each is 0.001 times its position, so an
    // expected value tells which element of W it was taken from.
    for (int e = 1; e <= 21; ++e) st.moments.w.push_back(0.001 * e);
    st.moments.v = {0.001, 0.003, 0.006, 0.010, 0.015, 0.021};  // the diagonal of W
  }
  const std::vector<double> sd{1.5, 2.0, 0.5, 3.0};
};

TEST_F(OrdinalCovariances, ConvertedToCovariances) {
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  galvir::asymptoticOutputs(st);
  const AcFile cov = readBack("x.acm");
  EXPECT_EQ(cov.count, 55);
  EXPECT_EQ(cov.kind, 2);
  // Finds a value of the packed lower triangle by pair numbers counted from 1 and needs b <= a.
  // Pair (10,10) is at 45 + 9 = 54, the last of the 55 values.
  const auto at = [&](int a, int b) { return cov.values.at(static_cast<size_t>(a * (a - 1) / 2 + b - 1)); };
  // Pair positions among all pairs: (1,1)=1 (2,1)=2 (2,2)=3 (3,1)=4 (3,2)=5 (3,3)=6 (4,1)=7 ...
  const int diagonal[] = {1, 3, 6, 10};
  for (int a = 1; a <= 10; ++a)
    for (int b = 1; b <= a; ++b) {
      const bool da = std::find(std::begin(diagonal), std::end(diagonal), a) != std::end(diagonal);
      const bool db = std::find(std::begin(diagonal), std::end(diagonal), b) != std::end(diagonal);
      // A pair of a variable with itself has a fixed correlation of 1 and no row in W, so its
      // covariance with each other pair is expected to be exactly 0.
      if ((da || db) && a != b) {
        EXPECT_EQ(at(a, b), 0.0) << a << "," << b;
      }
    }
  EXPECT_DOUBLE_EQ(at(1, 1), std::pow(1.5, 4));
  EXPECT_DOUBLE_EQ(at(10, 10), std::pow(3.0, 4));
  EXPECT_DOUBLE_EQ(at(2, 2), 50 * (2.0 * 1.5) * (2.0 * 1.5) * 0.001);           // (2,1),(2,1): W(1,1)
  EXPECT_DOUBLE_EQ(at(4, 2), 50 * (0.5 * 1.5) * (2.0 * 1.5) * 0.002);           // (3,1),(2,1): W(2,1)
  // Pairs 9 and 8 of all ten are (4,3) and (4,2), which are 6 and 5 among the off-diagonal pairs.
  // In W that is position 6 x 5 / 2 + 5 = 20, hence 0.020.
  EXPECT_DOUBLE_EQ(at(9, 8), 50 * (3.0 * 0.5) * (3.0 * 2.0) * 0.020);           // (4,3),(4,2): W(6,5)

  // Variances converted like the diagonal: sd^4 for variances, N sd_i^2 sd_j^2 V otherwise.
  const AcFile var = readBack("x.avr");
  EXPECT_EQ(var.count, 10);
  EXPECT_EQ(var.kind, 2);
  EXPECT_DOUBLE_EQ(var.values[0], std::pow(1.5, 4));
  // Pair (2,1) has the squared deviations 2.25 and 4, so its variance is 50 x 2.25 x 4 x 0.001 =
  // 0.45.
  EXPECT_DOUBLE_EQ(var.values[1], 50 * 2.25 * 4.0 * 0.001);
  EXPECT_DOUBLE_EQ(var.values[8], 50 * 9.0 * 0.25 * 0.021);
  EXPECT_DOUBLE_EQ(var.values[9], 81.0);
  EXPECT_DOUBLE_EQ(at(2, 2), var.values[1]);  // both files agree
}

TEST_F(OrdinalCovariances, PrintedVariancesAreThoseOfTheCorrelations) {
  // Only the print is asked for. It shows the v of the data pass as it stands, without the factor
  // N and the standard deviations that the file gets.
  st.para.pv = 1;
  galvir::asymptoticOutputs(st);
  // The letter follows the matrix kind of the data pass (correlations).
  EXPECT_TRUE(reportHas(std::string(9, ' ') + "     R(2,1)     R(3,1)     R(3,2)     R(4,1)     R(4,2)     R(4,3)"));
  EXPECT_TRUE(reportHas(std::string(9, ' ') + "    0.00100    0.00300    0.00600    0.01000    0.01500    0.02100"));
}

TEST_F(Asymptotic, OrdinalCorrelationsScaledByN) {
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  st.para.ni = 3;
  st.para.no = 40;
  st.moments.kind = st.moments.requested = galvir::kKindCorrelations;
  // One continuous variable out of three is not enough to derive W from the matrix, so the given w
  // and v are used. They come without the factor N: 0.01 x 40 = 0.4.
  st.moments.ncont = 1;
  st.moments.w = {0.01, 0.002, 0.02, 0.003, 0.004, 0.03};
  st.moments.v = {0.01, 0.02, 0.03};
  galvir::asymptoticOutputs(st);
  const AcFile cov = readBack("x.acm");
  EXPECT_EQ(cov.count, 6);
  EXPECT_EQ(cov.kind, 5);
  expectNear(cov.values, {0.4, 0.08, 0.8, 0.12, 0.16, 1.2}, "W");
  expectNear(readBack("x.avr").values, {0.4, 0.8, 1.2}, "V");
}

// ------------------------------------------------------------------ refusals

TEST_F(Asymptotic, KindChangedByFixedVariablesIsRefused) {
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  continuousProblem(galvir::kKindCovariances, "CM");
  // Must follow continuousProblem, which sets requested to the same kind. A pass that gave
  // covariances cannot serve a request for correlations.
  st.moments.requested = galvir::kKindCorrelations;
  galvir::asymptoticOutputs(st);
  // The opened files exist but stay empty; the refusal must come before even a header is written.
  EXPECT_EQ(fs::file_size(path("x.acm")), 0u);
  EXPECT_EQ(fs::file_size(path("x.avr")), 0u);
  EXPECT_TRUE(reportHas(" W_A_R_N_I_N_G: The asymptotic covariances and variances are not available"));
}

// An output the problem cannot form leaves an earlier file of its name as it was, and a new
// name makes no file; a written output replaces the earlier file when it is closed.
TEST_F(Asymptotic, RefusedOutputsLeaveTheEarlierFiles) {
  galvir::testsupport::writeText(path("x.acm"), "earlier");
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  continuousProblem(galvir::kKindCovariances, "CM");
  st.moments.requested = galvir::kKindCorrelations;
  galvir::asymptoticOutputs(st);
  ASSERT_TRUE(reportHas(" W_A_R_N_I_N_G: The asymptotic covariances and variances are not available"));
  // What becomes of the name is settled when the unit is closed, so the files are checked only
  // after both units are.
  st.units.close(st.prob.files[5]);
  st.units.close(st.prob.files[6]);
  std::string kept;
  std::getline(std::ifstream(path("x.acm"), std::ios::binary), kept);
  EXPECT_EQ(kept, "earlier");
  EXPECT_FALSE(fs::exists(path("x.avr")));

  openSlot(5, "x.acm");
  // Sets requested back to the kind of the matrix, so the same state is now accepted and the
  // earlier file is replaced.
  continuousProblem(galvir::kKindCovariances, "CM");
  galvir::asymptoticOutputs(st);
  st.units.close(st.prob.files[5]);
  EXPECT_EQ(fs::file_size(path("x.acm")), 192u);
  // Counts the entries of the test folder, which catches temporary files and a work file left
  // beside the outputs.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("")), {}), 2) << "x.acm and the report, nothing beside them";
}

// A write that fails (a full device) stops the run with the file's name; so does one of the work file.
TEST_F(Asymptotic, FailedWritesNameTheFile) {
  struct Case {
    const char* name;  // the covariance file ("" for none: the work file then holds the matrix)
    bool correlations;
  } cases[] = {{"full.acm", false}, {"full.acm", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.correlations ? " correlations" : " covariances"));
    // A new state for each round, so no open unit or moment of the round before is carried over.
    // Its report gets another name because st still has report.txt open.
    State fresh;
    fresh.curdir.text = st.curdir.text;
    fresh.units.open(fresh.lunits.report, path("report2.txt"), engines::UnitTable::Form::Text);
    std::string full = path(c.name);
    if (c.name[0] != '\0') {
      // The first two rounds use the same name, and create_symlink throws when the link is already
      // there.
      fs::remove(full);
      // On Linux /dev/full can be opened, but writing to it fails with "no space left on device".
      // This tests the write and not the opening.
      fs::create_symlink("/dev/full", full);
      int unit = 0;
      ASSERT_EQ(galvir::lfile(fresh, c.name, unit, 5), 0);
      fresh.prob.files[5] = unit;
    } else {
      // the work file of the scratch folder stands on the full device
      full = fresh.scratch.file("CSCRATCH");
      fs::create_symlink("/dev/full", full);
      // Without a covariance file the print is what makes the work file necessary, so its write is
      // reached.
      fresh.para.pa = 1;
    }
    if (c.correlations) {
      fresh.para.ni = 3;
      fresh.para.no = 10;
      fresh.moments.kind = fresh.moments.requested = galvir::kKindCorrelations;
      fresh.moments.ncont = 3;
      fresh.moments.matrix = ref.at("R");
    } else {
      continuousProblem(fresh, galvir::kKindCovariances, "CM");
    }
    // The call must throw IoError with the quoted full path in its message. Returning normally is
    // reported as a failure, and an exception of another type fails the test as well.
    try {
      galvir::asymptoticOutputs(fresh);
      ADD_FAILURE() << "no failure told";
    } catch (const engines::IoError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + full + "\""), std::string::npos) << e.what();
    }
  }
}

TEST_F(Asymptotic, WorkFileThatCannotBeOpened) {
  fs::create_directory(st.scratch.file("CSCRATCH"));
  openSlot(5, "x.acm");
  openSlot(6, "x.avr");
  // Both prints are on, to show that only the covariance print is lost with the work file.
  st.para.pa = 1;
  st.para.pv = 1;
  continuousProblem(galvir::kKindCovariances, "CM");
  galvir::asymptoticOutputs(st);
  // No covariance contents and no PA print; the variances still come.
  EXPECT_EQ(fs::file_size(path("x.acm")), 0u);
  EXPECT_FALSE(reportHas(" Asymptotic Covariance Matrix of Variances and Covariances"));
  expectNear(readBack("x.avr").values, ref.at("V_CM"), "V");
  EXPECT_TRUE(reportHas(" Asymptotic Variances of Variances and Covariances"));
}

// ------------------------------------------------------------------ prints

struct PvCase {
  // With 1 the ten pairs are printed as blocks of six and four, with 0 as one block of ten.
  int wp;
  std::vector<int> blocks;  // pairs per block
};

class PvBlocks : public Asymptotic, public ::testing::WithParamInterface<PvCase> {};

TEST_P(PvBlocks, BlocksOfSixOrTen) {
  const PvCase c = GetParam();
  st.para.ni = 4;
  st.para.no = 5;
  st.para.pv = 1;
  st.para.wp = c.wp;
  st.moments.kind = st.moments.requested = galvir::kKindCovariances;
  st.moments.ncont = 4;
  // With a zero matrix the expected variances are just the sums over N: for pair 3 the sum is 5 x
  // 0.5 x 3 = 7.5, and 7.5 / 5 = 1.5.
  st.moments.matrix.assign(10, 0.0);
  for (int a = 1; a <= 10; ++a) st.moments.v.push_back(5 * 0.5 * a);  // V = sums / N = a / 2
  galvir::asymptoticOutputs(st);

  const std::vector<std::string> lines = reportLines();
  std::vector<std::string> want;
  // Number of the first pair of the block. It runs on from block to block, so the second block of
  // the 6 and 4 case starts at S(3,3) + 1, that is S(4,1).
  int first = 1;
  for (int n : c.blocks) {
    std::string names(9, ' '), dashes(9, ' '), values(9, ' ');
    for (int a = first; a < first + n; ++a) {
      static const char* const labels[] = {"S(1,1)", "S(2,1)", "S(2,2)", "S(3,1)", "S(3,2)",
                                           "S(3,3)", "S(4,1)", "S(4,2)", "S(4,3)", "S(4,4)"};
      names += std::string("     ") + labels[a - 1];
      dashes += "   --------";
      char v[16];
      // Each column is 11 characters wide in all three lines: 5 blanks and a 6-character label, 3
      // blanks and 8 dashes, or the value with 5 decimals.
      std::snprintf(v, sizeof v, "%11.5f", 0.5 * a);
      values += v;
    }
    for (const std::string& l : {std::string(), std::string(), std::string(" Asymptotic Variances of Variances and Covariances"),
                                 std::string(), names, dashes, values})
      want.push_back(l);
    first += n;
  }
  // Compares the whole report, so an extra line or a missing title on the second block fails too.
  EXPECT_EQ(lines, want);
}

INSTANTIATE_TEST_SUITE_P(Widths, PvBlocks,
                         ::testing::Values(PvCase{1, {6, 4}}, PvCase{0, {10}}),
                         [](const auto& info) { return info.param.wp == 1 ? std::string("WideRecords") : std::string("NarrowRecords"); });

struct PaCase {
  double value;    // the single element after scaling
  bool exponent;   // printed in exponent form
};

class PaForm : public Asymptotic, public ::testing::WithParamInterface<PaCase> {};

TEST_P(PaForm, LargeElementsInExponentForm) {
  const PaCase c = GetParam();
  // One variable has the single pair (1,1), so the matrix is one element and its row is the last
  // line of the report.
  st.para.ni = 1;
  st.para.no = 4;
  st.para.pa = 1;
  st.moments.kind = st.moments.requested = galvir::kKindMoments;
  st.moments.ncont = 1;
  st.moments.matrix = {0.0};
  st.moments.w = {c.value * 4 * 4};  // trsw divides by N, the print by N again
  galvir::asymptoticOutputs(st);
  const std::vector<std::string> lines = reportLines();
  ASSERT_FALSE(lines.empty());
  const std::string row = lines.back();
  EXPECT_EQ(row.substr(0, 9), "   M(1,1)");
  // The label M(1,1) has no E, so an E in the row can only come from the exponent form of the
  // number.
  EXPECT_EQ(row.find('E') != std::string::npos, c.exponent) << row;
}

// The negative values check that the size decides and not the sign. Test names allow no minus
// sign, hence the words Plus and Minus.
INSTANTIATE_TEST_SUITE_P(Values, PaForm,
                         ::testing::Values(PaCase{500.0, false}, PaCase{20000.0, true}, PaCase{-20000.0, true},
                                           PaCase{-500.0, false}),
                         [](const auto& info) { return (info.param.value < 0 ? "Minus" : "Plus") + std::to_string(static_cast<int>(std::abs(info.param.value))); });

// Labels are right-aligned to 8 characters, the width of M(11,10), so rows with one-digit and
// two-digit variable numbers line up.
TEST(AsymptoticLabels, PairLabelWidths) {
  struct Case {
    char letter;
    int i, j;
    const char* want;
  };
  for (const Case& c : {Case{'S', 2, 1, "  S(2,1)"}, Case{'R', 12, 3, " R(12,3)"}, Case{'M', 11, 10, "M(11,10)"},
                        Case{'R', 10, 1, " R(10,1)"}, Case{'R', 10, 10, "R(10,10)"}})
    EXPECT_EQ(galvir::pairLabel(c.letter, c.i, c.j), c.want);
}

TEST(AsymptoticPairs, Counts) {
  // With the diagonal 3 x 4 / 2 = 6 pairs, without it 3 x 2 / 2 = 3.
  EXPECT_EQ(galvir::pairCount(3, true), 6);
  EXPECT_EQ(galvir::pairCount(3, false), 3);
  EXPECT_TRUE(galvir::diagonalPairs(galvir::kKindCovariances));
  EXPECT_FALSE(galvir::diagonalPairs(galvir::kKindKM));
  EXPECT_FALSE(galvir::diagonalPairs(galvir::kKindCorrelations));
}

// ------------------------------------------------------------------ the program

struct Job {
  const char* command;  // command file of gc_moments
  int32_t count, kind;  // covariance file
  const char* w;        // reference names
  int32_t pairs;        // variance file
  const char* v;
};

// Runs the built program as a separate process. From the fixture it uses the folder and the
// reference values; st plays no part in the run.
class Program : public Asymptotic, public ::testing::WithParamInterface<Job> {};

// galvir27 on the fixture: the files that a raw-data problem with OU SA and SV leaves.
TEST_P(Program, WritesTheAsymptoticFiles) {
  const Job job = GetParam();
  // The program runs on copies, so its report and output files land in the temporary folder and
  // not among the fixtures.
  for (const char* name : {job.command, "data.txt"}) fs::copy_file(kData / name, dir_ / name);
  const std::string program = std::string(SUITE_BINARY_DIR) + "/engines/galvir/galvir27";
  EXPECT_EQ(engines::testsupport::runProgram({program, job.command, "job.out", "-NWIN"}, dir_), 0);

  for (const auto& [name, count, kind, values] :
       {std::tuple{"x.acm", job.count, job.kind, job.w}, std::tuple{"x.avr", job.pairs, job.kind, job.v}}) {
    // The process has ended and closed its files, so they are read directly, without the flush
    // that readBack needs.
    std::ifstream in(dir_ / name, std::ios::binary);
    AcFile f;
    ASSERT_EQ(galvir::readAcFile(in, f), AcReadStatus::Ok) << name;
    EXPECT_EQ(fs::file_size(dir_ / name), 24u + 8u * static_cast<unsigned>(count)) << name;
    EXPECT_EQ(f.count, count) << name;
    EXPECT_EQ(f.kind, kind) << name;
    expectNear(f.values, ref.at(values), name);
  }
}

// MA=KM runs as correlations: three pairs without the diagonal, kind 5.
INSTANTIATE_TEST_SUITE_P(Jobs, Program,
                         ::testing::Values(Job{"cm.gv2", 21, 2, "W_CM", 6, "V_CM"},
                                           Job{"km.gv2", 6, 5, "W_PM", 3, "V_PM"}),
                         [](const auto& info) { return std::string(info.param.w).substr(2); });

// ------------------------------------------------------------------ reading side

std::string le64(double x) {
  // Writes the lowest byte first by shifting, so the test bytes do not depend on the byte order of
  // the machine. The memcpy takes over the bit pattern of the double without converting its value.
  std::string s(8, '\0');
  uint64_t u;
  std::memcpy(&u, &x, 8);
  for (int k = 0; k < 8; ++k) s[static_cast<size_t>(k)] = static_cast<char>(u >> (8 * k) & 0xff);
  return s;
}

std::string le32(int32_t x) {
  std::string s(4, '\0');
  // Shifting the unsigned form keeps negative numbers well defined: -1 becomes four bytes of ff.
  const auto u = static_cast<uint32_t>(x);
  for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>(u >> (8 * k) & 0xff);
  return s;
}

TEST(AsymptoticRead, DamagedFilesAreRefused) {
  // Marker and check only, 16 of the 24 header bytes. Each case adds its own count and kind.
  const std::string head = le64(123.456789012345) + le64(2.72);
  struct Case {
    std::string bytes;
    AcReadStatus want;
    size_t values;
  };
  // The cases pin the order of the checks: a wrong marker is not binary even with a full header,
  // while a right marker with nothing behind it is a short header. A count of 3 with two values is
  // short data, but a count of 2 with three values is accepted and the third ignored. The count
  // 2147483647 would stand for about 17 GB and must be refused with 8 bytes of data present.
  const Case cases[] = {
      {"", AcReadStatus::NotBinary, 0},
      {le64(1.5) + le64(2.72) + le32(0) + le32(2), AcReadStatus::NotBinary, 0},
      {"(6D13.5)\n", AcReadStatus::NotBinary, 0},
      {le64(123.456789012345), AcReadStatus::ShortHeader, 0},
      {head + le32(-1) + le32(2), AcReadStatus::BadCount, 0},
      {head + le32(3) + le32(2) + le64(1) + le64(2), AcReadStatus::ShortData, 0},
      {head + le32(2147483647) + le32(2) + le64(1), AcReadStatus::ShortData, 0},
      {head + le32(2) + le32(5) + le64(1) + le64(2) + le64(3), AcReadStatus::Ok, 2},
      {head + le32(0) + le32(2), AcReadStatus::Ok, 0},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    AcFile f;
    EXPECT_EQ(galvir::readAcFile(in, f), c.want) << c.bytes.size();
    // A refused file must leave no values behind, not even those that were there before the data
    // ran out.
    EXPECT_EQ(f.values.size(), c.values);
    if (c.want != AcReadStatus::Ok) {
      EXPECT_FALSE(galvir::acReadMessage(c.want).empty());
    }
  }
}

}  // namespace
