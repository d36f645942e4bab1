// Moment preparation at the OU line: input moments, scaling, selection and the model's
// augmented moment matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/data_lines.h"
#include "input/moments.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {
namespace {

using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

// One group of data: the block laid out and started as the line loop does it, the data
// lines read from a command file.
class Moments : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&in, &console);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.curdir.text = dir.path().string() + "/";
    st.msemfiles.input = dir.file("cmd.ks8");
    st.wfile.name2 = dir.file("cmd.DSF");
    ASSERT_TRUE(st.work.allocate(4000));
    st.work.zero(1, 4000);
    ASSERT_TRUE(st.labels.allocate(600));
  }
  // NI, NO and MA of the DA line; ny/nx of an MO line when model is set
  void group(const std::string& data, int nv, int no, int ma, bool model = false, int ny = 0,
             int nx = 0) {
    writeFile(dir.file("cmd.ks8"), data);
    st.units.open(st.lunits.command, dir.file("cmd.ks8"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Old);
    Dim& d = st.dim;
    d.slot(slot::NV) = nv;
    d.slot(slot::NOBS) = no;
    d.slot(slot::MA) = ma;
    d.slot(slot::NG) = 1;
    d.slot(slot::VL) = 11;
    d.slot(slot::OBS) = 1;
    d.slot(slot::IP) = ny;
    d.slot(slot::IQ) = nx;
    st.group.w(1) = 1;
    mi.mem = st.work.size();
    mi.estimate = model ? 1 : 0;
    layoutMomentBlock(mi, nv);
    ASSERT_EQ(startGroupData(st, mi), 0);
    if (model) {
      d.slot(slot::S) = 4;  // as the MO step places it
      d.slot(slot::IPPQ) = ny + nx;
    }
  }
  int line(int kind, const std::string& text) {
    mi.line = text;
    mi.len = static_cast<int>(text.size());
    mi.pos = mi.len + 1;
    mi.rs = ReadState{};
    mi.format = "*";
    mi.formLetter = 'X';
    return dataLine(st, mi, kind);
  }
  // element (i, j) of the model's augmented moment matrix
  double model(int i, int j) { return st.work[st.dim.slot(slot::S) + engines::idx(i, j) - 1]; }
  std::string report() {
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }
  std::string dsf() {
    st.units.close(79);
    return readFile(dir.file("cmd.DSF"));
  }
  double dsfMoment(const std::string& b, int nv, int k) {
    double v;
    std::memcpy(&v, b.data() + 72 + 8 * nv + 8 * (k - 1), 8);
    return v;
  }

  TempDir dir;
  std::istringstream in;
  std::ostringstream console;
  State st;
  MatrixInput mi;
};

constexpr double kTol = 1e-12;

// KM with SD: the file receives SD R SD; the model's matrix under ML is R again, under WLS
// only the diagonal was scaled.
TEST_F(Moments, CorrelationsWithStandardDeviations) {
  struct Case {
    int method;
    std::vector<double> model;  // packed, order 3
  } cases[] = {
      {0, {1.0, 0.5, 1.0, 0.2, 0.3, 1.0}},
      {4, {4.0, 0.5, 9.0, 0.2, 0.3, 16.0}},
  };
  for (const Case& c : cases) {
    SetUp();
    st.outp.ime() = c.method;
    group("1\n.5 1\n.2 .3 1\n2 3 4\n", 3, 50, 3, true, 3, 0);
    ASSERT_EQ(line(lk::KM, "KM"), 0);
    ASSERT_EQ(line(lk::SD, "SD"), 0);
    ASSERT_EQ(prepareMoments(st, mi), 0);
    const std::string b = dsf();
    const std::vector<double> cov = {4.0, 3.0, 9.0, 1.6, 3.6, 16.0};  // SD R SD by hand
    const std::vector<double> filed = c.method == 0 ? cov
                                                    : std::vector<double>{4, .5, 9, .2, .3, 16};
    for (int k = 1; k <= 6; ++k) EXPECT_NEAR(dsfMoment(b, 3, k), filed[k - 1], kTol) << k;
    int k = 0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= i; ++j, ++k)
        EXPECT_NEAR(model(i, j), c.model[static_cast<size_t>(k)], kTol) << i << j;
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(model(4, j), 0.0);  // the means row
    EXPECT_EQ(model(4, 4), 1.0);
    EXPECT_EQ(st.work[1], 49.0);  // the case-count cell
  }
}

// MM with ME (n = 11): S = 1.1 (M - m m'); the model's matrix adds m m' back under MA = MM.
TEST_F(Moments, MomentsAboutZeroWithMeans) {
  struct Case {
    int ma;
    double s11, s21, s22;
  } cases[] = {
      {2, 4.4, 0.0, 6.6},
      {1, 5.4, 2.0, 10.6},
  };
  for (const Case& c : cases) {
    SetUp();
    group("5\n2 10\n1 2\n", 2, 11, c.ma);
    ASSERT_EQ(line(lk::MM, "MM"), 0);
    ASSERT_EQ(line(lk::ME, "ME"), 0);
    EXPECT_EQ(mi.meansPresent, 1);
    ASSERT_EQ(prepareMoments(st, mi), 0);
    const std::string b = dsf();
    EXPECT_NEAR(dsfMoment(b, 2, 1), 4.4, kTol);
    EXPECT_NEAR(dsfMoment(b, 2, 2), 0.0, kTol);
    EXPECT_NEAR(dsfMoment(b, 2, 3), 6.6, kTol);
    EXPECT_NEAR(model(1, 1), c.s11, kTol);
    EXPECT_NEAR(model(2, 1), c.s21, kTol);
    EXPECT_NEAR(model(2, 2), c.s22, kTol);
    EXPECT_EQ(model(3, 1), 1.0);  // the means row
    EXPECT_EQ(model(3, 2), 2.0);
    EXPECT_EQ(model(3, 3), 1.0);
    EXPECT_EQ(st.dim.slot(slot::IPPQ), 2);
    EXPECT_EQ(st.dim.slot(slot::PPQ2), 3);
  }
}

TEST_F(Moments, SelectionReordersVariablesAndLabels) {
  group("1\n2 3\n4 5 6\nA B C\n3 1 2 /\n", 3, 20, 2, true, 3, 0);
  ASSERT_EQ(line(lk::CM, "CM"), 0);
  ASSERT_EQ(line(lk::LA, "LA"), 0);
  ASSERT_EQ(line(lk::SE, "SE"), 0);
  ASSERT_EQ(prepareMoments(st, mi), 0);
  // model variables 1, 2, 3 are input variables 3, 1, 2
  EXPECT_EQ(model(1, 1), 6.0);
  EXPECT_EQ(model(2, 1), 4.0);
  EXPECT_EQ(model(2, 2), 1.0);
  EXPECT_EQ(model(3, 1), 5.0);
  EXPECT_EQ(model(3, 2), 2.0);
  EXPECT_EQ(model(3, 3), 3.0);
  EXPECT_EQ(st.labels[11], "       C");
  EXPECT_EQ(st.labels[12], "       A");
  EXPECT_EQ(st.labels[13], "       B");
  EXPECT_EQ(st.selectionTable, (std::vector<int32_t>{3, 1, 2}));
}

TEST_F(Moments, MoreModelVariablesThanInputVariables) {
  group("1\n0 1\n0 0 1\n0 0 0 1\n", 4, 20, 2, true, 3, 2);
  ASSERT_EQ(line(lk::CM, "CM"), 0);
  EXPECT_EQ(prepareMoments(st, mi), 1);
  const std::string r = report();
  EXPECT_NE(r.find("  F_A_T_A_L  E_R_R_O_R: Number of variables in the model exceeds number"),
            std::string::npos);
  EXPECT_NE(r.find("                         of variables in the matrix to be analyzed."),
            std::string::npos);
}

// A diagonal of exactly 1.0E-8 keeps the scaling factor 1; above it 1/sqrt.
TEST_F(Moments, TinyDiagonalKeepsItsScale) {
  group("1E-8\n0 4E-8\n", 2, 20, 3, true, 2, 0);
  ASSERT_EQ(line(lk::KM, "KM"), 0);
  ASSERT_EQ(prepareMoments(st, mi), 0);
  EXPECT_NEAR(model(1, 1), 1e-8, 1e-20);
  EXPECT_NEAR(model(2, 2), 1.0, kTol);
}

TEST_F(Moments, WithoutAModelAllInputVariablesAreKept) {
  group("1\n2 3\n", 2, 1, 2);
  ASSERT_EQ(line(lk::CM, "CM"), 0);
  ASSERT_EQ(prepareMoments(st, mi), 0);
  EXPECT_EQ(st.dim.slot(slot::S), 4);                  // 3 NG + 1
  EXPECT_EQ(st.dim.slot(slot::ISOL), 4 + 6);           // one matrix of order NV + 1
  EXPECT_EQ(st.dim.slot(slot::IPPQ), 2);
  EXPECT_EQ(model(2, 1), 2.0);
  EXPECT_EQ(st.work[1], 1.0);                          // NO = 1: the cell stays 1
  EXPECT_EQ(static_cast<int>(dsf().size()), 268 + 8 * (3 + 4));
}

// A model matrix that does not fit below LAST is not written; the group reports its need.
TEST_F(Moments, NoRoomForTheModelMatrix) {
  group("1\n2 3\n", 2, 10, 2, true, 2, 0);
  ASSERT_EQ(line(lk::CM, "CM"), 0);
  st.dim.slot(slot::S) = static_cast<int32_t>(mi.last - 2);
  EXPECT_EQ(prepareMoments(st, mi), 2);
  EXPECT_EQ(mi.need, mi.last - 2 + 6);
}

}  // namespace
}  // namespace korvel
