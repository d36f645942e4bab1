// Factor scores of the FS line: a one-factor solution in the system-file layout of a factor
// analysis applied to stored cases, against the closed form of one factor; a zero unique
// variance, the missing-value code and a solution that does not fit the data.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "factor/scores.h"
#include "shared/bytestream.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

// The system file of a factor solution: 612 bytes of header records (p, 0, k, N at 216), the
// parameter groups of the loadings (2), the factor matrix (5) and the unique variances (7),
// and the p variable numbers.
void writeSolution(const std::string& path, int p, int k, const std::vector<double>& lambda,
                   const std::vector<double>& psi) {
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  const std::string zeros(216, '\0');
  w.bytes(zeros.data(), zeros.size());
  w.i32(p);
  w.i32(0);
  w.i32(k);
  w.i32(100);
  const std::string rest(612 - 232, '\0');
  w.bytes(rest.data(), rest.size());
  const auto group = [&](int mat, int i, int j, double v) {
    w.i32(0);
    w.i32(0);
    w.i32(mat);
    w.i32(i);
    w.i32(j);
    w.f64(v);
    for (int z = 0; z < 4; ++z) w.f64(0.0);
  };
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= k; ++j) group(2, i, j, lambda[static_cast<size_t>((i - 1) * k + j - 1)]);
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= i; ++j) group(5, i, j, i == j ? 1.0 : 0.0);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) group(7, i, j, i == j ? psi[static_cast<size_t>(i - 1)] : 0.0);
  for (int i = 1; i <= p; ++i) w.i32(i);
}

class FactorScores : public ::testing::Test {
protected:
  void SetUp() override {
    st.curdir.text = dir_.string() + "/";
    prepare();
  }
  // the report, the stored cases, their moments and the score file, afresh
  void prepare() {
    st.units.open(st.lunits.report, path("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.para.xmiss = -999999.0;
    // five cases of three variables, their means and covariances (divisor N - 1)
    data = {1.0, 2.0, 0.5, 2.0, 1.0, 1.5, 3.0, 4.0, 2.5, 4.0, 3.0, 2.0, 5.0, 6.0, 4.5};
    st.para.ni = 3;
    st.pass.width = 3;
    st.pass.stored = 5;
    st.pass.store = data;
    Moments& m = st.moments;
    m.kind = 2;
    m.matrix.clear();
    m.means.assign(3, 0.0);
    for (int c = 0; c < 5; ++c)
      for (int j = 0; j < 3; ++j) m.means[static_cast<size_t>(j)] += data[static_cast<size_t>(c * 3 + j)] / 5.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int c = 0; c < 5; ++c)
          s += (data[static_cast<size_t>(c * 3 + i)] - m.means[static_cast<size_t>(i)]) *
               (data[static_cast<size_t>(c * 3 + j)] - m.means[static_cast<size_t>(j)]);
        m.matrix.push_back(s / 4.0);
      }
    m.sd = {std::sqrt(m.matrix[0]), std::sqrt(m.matrix[2]), std::sqrt(m.matrix[5])};
    st.units.open(30, path("fa.FSC"), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
    st.fscore.iufsc = 30;
  }
  using Moments = galvir::Moments;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // the scores written, one vector per case
  std::vector<std::vector<double>> scores() {
    st.units.close(30);
    std::vector<std::vector<double>> out;
    std::istringstream in(read("fa.FSC"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream values(line);
      out.emplace_back();
      for (double x; values >> x;) out.back().push_back(x);
    }
    return out;
  }
  void solution(const std::vector<double>& lambda, const std::vector<double>& psi, int p = 3) {
    writeSolution(path("temp.msf"), p, 1, lambda, psi);
    st.units.open(31, path("temp.msf"), engines::UnitTable::Form::Binary, engines::UnitTable::Status::Old);
    st.fscore.iufs = 31;
  }
  // one factor: w = (l / theta)' / sqrt(c), c = (l / theta)' S (l / theta), terms of a zero
  // unique variance left out
  std::vector<double> closedForm(const std::vector<double>& l, const std::vector<double>& psi) {
    std::vector<double> a(3);
    for (size_t i = 0; i < 3; ++i) a[i] = psi[i] > 0.0 ? l[i] / psi[i] : 0.0;
    double c = 0.0;
    const auto& s = st.moments.matrix;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int r = std::max(i, j), q = std::min(i, j);
        c += a[static_cast<size_t>(i)] * s[static_cast<size_t>(r * (r + 1) / 2 + q)] * a[static_cast<size_t>(j)];
      }
    std::vector<double> out;
    for (int k = 0; k < 5; ++k) {
      double x = 0.0;
      for (int i = 0; i < 3; ++i) x += a[static_cast<size_t>(i)] / std::sqrt(c) * (data[static_cast<size_t>(k * 3 + i)] - st.moments.means[static_cast<size_t>(i)]);
      out.push_back(x);
    }
    return out;
  }
  State st;
  std::vector<double> data;
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
};

TEST_F(FactorScores, OneFactorAndAZeroUniqueVariance) {
  struct Case {
    std::vector<double> lambda, psi;
  };
  for (const Case& c : {Case{{1.2, 1.4, 1.1}, {0.3, 0.5, 0.4}}, Case{{1.2, 1.4, 1.1}, {0.0, 0.5, 0.4}}}) {
    prepare();
    solution(c.lambda, c.psi);
    ASSERT_EQ(galvir::cmpfsc(st), 0);
    const auto got = scores();
    const auto want = closedForm(c.lambda, c.psi);
    ASSERT_EQ(got.size(), 5u);
    double var = 0.0;
    for (size_t k = 0; k < 5; ++k) {
      ASSERT_EQ(got[k].size(), 1u);
      EXPECT_NEAR(got[k][0], want[k], 1e-6) << "case " << k + 1;
      var += got[k][0] * got[k][0] / 4.0;
    }
    EXPECT_NEAR(var, 1.0, 1e-5);  // the factor's variance
  }
}

TEST_F(FactorScores, MissingCodeAndASolutionThatDoesNotFit) {
  st.para.xmiss = -9.0;
  st.pass.store[1 * 3 + 1] = -9.0;  // case 2 misses its second value
  solution({1.2, 1.4, 1.1}, {0.3, 0.5, 0.4});
  galvir::cmpfsc(st);
  const auto got = scores();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1][0], -9.0);
  EXPECT_NE(got[0][0], -9.0);

  // a solution of four variables for three analysed ones
  prepare();
  solution({1.0, 1.0, 1.0, 1.0}, {0.5, 0.5, 0.5, 0.5}, 4);
  galvir::cmpfsc(st);
  EXPECT_TRUE(scores().empty());
  st.units.close(st.lunits.report);
  EXPECT_EQ(read("report.out"), "\n W_A_R_N_I_N_G: Factor Scores could not be computed\n");
}

}  // namespace
