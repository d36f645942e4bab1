// D'Agostino's univariate and Mardia's multivariate normality tests. Expected values:
// testdata/m3_summary/reference.txt, computed by make_reference.py in plain python (exact
// rational sums, an exact inverse of the covariance matrix) from data.txt beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "moments/normality.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

// Both the expected values and the raw cases are read from this folder, so data.txt and
// reference.txt have to change together.
const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "m3_summary";

// The file is parsed again on each call and the map is returned by value. Tests keep their own
// non-const copy because the map's operator[] is not available on a const map.
std::map<std::string, std::vector<double>> reference() {
  return engines::testsupport::namedVectors(kData / "reference.txt");
}

// The 200 cases, three values each, case after case.
std::vector<double> cases() {
  // A file that cannot be opened ends the loop at once and gives an empty vector. With the sample
  // in place the result holds 600 numbers, value k of case i at index i * 3 + k.
  std::ifstream in(kData / "data.txt");
  std::vector<double> v;
  double x = 0.0;
  while (in >> x) v.push_back(x);
  return v;
}

// Means over all columns of a row-major table, including those a test later excludes by flag. The
// case count comes from the size, so 600 values at width 3 give n = 200, and c has to hold at
// least one full case because the sums are divided by n.
std::vector<double> columnMeans(const std::vector<double>& c, int width) {
  std::vector<double> m(static_cast<size_t>(width), 0.0);
  const size_t n = c.size() / static_cast<size_t>(width);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < m.size(); ++j) m[j] += c[i * m.size() + j];
  for (double& x : m) x /= static_cast<double>(n);
  return m;
}

// Relative tolerance with an absolute floor for values near zero.
void expectClose(double got, double want, double rel, const std::string& what) {
  // With rel = 1e-7, an expected 50 may be missed by 5e-6, while an expected 0.001 is still
  // allowed 1e-7 because the floor of 1 takes over.
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

TEST(Dagost, MatchesTheTextbookTestsOnTheSample) {
  auto ref = reference();
  for (const std::string name : {"X", "Y", "Z"}) {
    const auto& sums = ref["sums_" + name];
    const auto& want = ref["tests_" + name];
    // The first argument is the number of cases; the three others are sums, not averages, and
    // their order matters.
    const galvir::UnivariateNormality t = galvir::dagost(200.0, sums[0], sums[1], sums[2]);
    // The six results have to stand in the order of the values in the tests_ rows, since they are
    // compared by position.
    const double got[] = {t.zSkew, t.pSkew, t.zKurt, t.pKurt, t.chi2, t.pChi2};
    for (size_t k = 0; k < 6; ++k) expectClose(got[k], want[k], 1e-7, name + " value " + std::to_string(k));
  }
}

// Below 1000 cases the kurtosis z-score is the Anscombe-Glynn transform, from 1000 on the
// standardised b2 itself.
TEST(Dagost, KurtosisTransformSwitchesAtOneThousandCases) {
  auto ref = reference();
  for (int n : {999, 1000}) {
    const auto& want = ref["dagost_" + std::to_string(n)];
    const double dn = n;
    // The sums grow with n, so divided by n they are 1, 0.1 and 3.5 for both sizes. Only the case
    // count changes between the two runs, which puts one on each side of the switch.
    const galvir::UnivariateNormality t = galvir::dagost(dn, dn, dn / 10.0, 3.5 * dn);
    const double got[] = {t.zSkew, t.pSkew, t.zKurt, t.pKurt, t.chi2, t.pChi2};
    for (size_t k = 0; k < 6; ++k) expectClose(got[k], want[k], 1e-7, std::to_string(n) + " value " + std::to_string(k));
  }
}

TEST(Dagost, SymmetricSampleHasNoSkewnessScore) {
  // m3 = 0: the skewness score is exactly 0, its p-value 1, and the omnibus is the kurtosis alone.
  const galvir::UnivariateNormality t = galvir::dagost(500.0, 500.0, 0.0, 1600.0);
  // Exact equality is intended: a zero third-moment sum must not leave a rounding residue in the
  // score.
  EXPECT_EQ(t.zSkew, 0.0);
  EXPECT_DOUBLE_EQ(t.pSkew, 1.0);
  EXPECT_DOUBLE_EQ(t.chi2, t.zKurt * t.zKurt);
  // The omnibus has two degrees of freedom, for which the upper tail of chi-square has the closed
  // form exp(-x/2).
  EXPECT_NEAR(t.pChi2, std::exp(-t.chi2 / 2.0), 1e-7);
}

// One run of mardia: the reference row, one flag per data column and the number p of variables to
// test. A column takes part when its flag is 0; any other value, such as 1 or -3, leaves it out.
struct MardiaCase {
  const char* key;
  std::vector<int> flags;
  int p;
};

TEST(Mardia, MatchesTheIndependentComputation) {
  auto ref = reference();
  const std::vector<double> c = cases();
  const std::vector<double> means = columnMeans(c, 3);
  const MardiaCase table[] = {
      {"mardia_XYZ", {0, 0, 0}, 3},
      {"mardia_X", {0, 1, 1}, 1},
      {"mardia_XZ", {0, -3, 0}, 2},  // only flag 0 takes part
      {"mardia_XY", {0, 0, 0}, 2},   // the first p taking-part variables
  };
  for (const MardiaCase& m : table) {
    // Room for the lower triangle of a p by p matrix, diagonal included: 6 values for p = 3, 3 for
    // p = 2 and 1 for p = 1.
    std::vector<double> sinv(static_cast<size_t>(m.p * (m.p + 1) / 2));
    // The data and the means keep their full width of 3 even when p is smaller, because the flags
    // are what pick the columns.
    const galvir::MultivariateNormality r = galvir::mardia(m.p, m.flags, 200, 3, c, sinv, means);
    ASSERT_TRUE(r.computed) << m.key;
    const auto& want = ref[m.key];
    // The order is that of the reference row; relative kurtosis comes last, at index 8, where the
    // report test below looks it up too.
    const double got[] = {r.b1, r.z1, r.p1, r.b2, r.z2, r.p2, r.chi2, r.pChi2, r.relativeKurtosis};
    // the cube roots take the exponent 1/3 in single precision: a few 1e-7 on the z-scores
    for (size_t k = 0; k < 9; ++k) expectClose(got[k], want[k], 1e-5, std::string(m.key) + " value " + std::to_string(k));
  }
}

// A second data set (five variables, 300 cases, testdata/m3_mardia, numpy from all N x N
// products): the same statistics in other units and with the cases in reverse order.
TEST(Mardia, SecondDataSetInOtherUnitsAndOrder) {
  const fs::path dir = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "m3_mardia";
  // The map is a temporary, so the row is copied into a vector of its own before the map goes
  // away.
  const std::vector<double> want = engines::testsupport::namedVectors(dir / "reference.txt")["mardia"];
  std::ifstream in(dir / "data.txt");
  std::vector<double> data;
  for (double x = 0.0; in >> x;) data.push_back(x);
  // 300 cases of 5 values. The copy loops below index by these fixed sizes, so a short file has to
  // stop the test here.
  ASSERT_EQ(data.size(), 1500u);
  // Mardia's statistics do not depend on the units or on the order of the cases, so one reference
  // row serves all six combinations.
  for (const double scale : {1.0, 1000.0, 0.001}) {
    for (const bool reversed : {false, true}) {
      std::vector<double> c(data.size());
      // Reversing moves whole cases, row 0 to row 299 and so on, while the five values inside a
      // case keep their columns.
      for (size_t i = 0; i < 300; ++i)
        for (size_t k = 0; k < 5; ++k) c[(reversed ? 299 - i : i) * 5 + k] = data[i * 5 + k] * scale;
      // The means are taken from the rescaled copy; those of the raw data would not fit c once
      // scale differs from 1.
      const std::vector<double> means = columnMeans(c, 5);
      std::vector<double> sinv(15);
      const galvir::MultivariateNormality r = galvir::mardia(5, std::vector<int>(5, 0), 300, 5, c, sinv, means);
      const std::string what = "scale " + std::to_string(scale) + (reversed ? " reversed" : "");
      ASSERT_TRUE(r.computed) << what;
      const double got[] = {r.b1, r.z1, r.p1, r.b2, r.z2, r.p2, r.chi2, r.pChi2, r.relativeKurtosis};
      for (size_t k = 0; k < 9; ++k) expectClose(got[k], want[k], 1e-5, what + " value " + std::to_string(k));
    }
  }
}

// Rebuilds the covariance matrix directly from the cases and multiplies it by the packed result,
// which has to give the identity matrix.
TEST(Mardia, ReturnsTheInverseCovarianceMatrix) {
  const std::vector<double> c = cases();
  const std::vector<double> means = columnMeans(c, 3);
  std::vector<double> sinv(6);
  ASSERT_TRUE(galvir::mardia(3, std::vector<int>{0, 0, 0}, 200, 3, c, sinv, means).computed);
  // The divisor is the number of cases, 200. An inverse based on 199 would put the diagonal about
  // 0.005 away from 1, far outside the tolerance.
  double s[3][3] = {};
  for (size_t i = 0; i < 200; ++i)
    for (size_t a = 0; a < 3; ++a)
      for (size_t b = 0; b < 3; ++b) s[a][b] += (c[i * 3 + a] - means[a]) * (c[i * 3 + b] - means[b]) / 200.0;
  // Reads the packed lower triangle as a full symmetric matrix: element (2,1) is at 2 * 3 / 2 + 1
  // = 4, and (1,2) is swapped to the same place.
  auto inv = [&](size_t a, size_t b) { return a >= b ? sinv[a * (a + 1) / 2 + b] : sinv[b * (b + 1) / 2 + a]; };
  for (size_t a = 0; a < 3; ++a)
    for (size_t b = 0; b < 3; ++b) {
      double x = 0.0;
      for (size_t k = 0; k < 3; ++k) x += s[a][k] * inv(k, b);
      EXPECT_NEAR(x, a == b ? 1.0 : 0.0, 1e-10) << a << "," << b;
    }
}

// Report of mulnor.
class Mulnor : public ::testing::Test {
protected:
  // Opens the report unit on a file in the test's own folder, so that report() can read back what
  // mulnor wrote.
  void SetUp() override {
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir_ / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  // Closes the unit before reading so that all output has reached the file. Call it once, after
  // the last mulnor call of a test.
  std::string report() {
    st.units.close(st.lunits.report);
    std::ifstream in(dir_ / "report.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  galvir::State st;
  galvir::testsupport::Folder folder_;
  // Has to stay below folder_: members are initialised in the order of declaration, and this one
  // takes its value from folder_.
  fs::path dir_ = folder_.path();
};

TEST_F(Mulnor, PrintsTheTableForOneVariable) {
  const std::vector<double> c = cases();
  const std::vector<double> means = columnMeans(c, 3);
  std::vector<double> sinv(1);
  galvir::mulnor(st, 1, std::vector<int>{0, 1, 1}, 200, 3, c, sinv, means);
  auto want = reference()["mardia_X"];
  const std::string text = report();
  const std::string title = "\n Relative Multivariate Kurtosis =";
  const size_t rk = text.find(title);
  ASSERT_NE(rk, std::string::npos) << text;
  // The title begins with a newline, so the search for the end of the line starts one character
  // after rk. What remains between title and line end is the printed number alone.
  const std::string kurtosis = text.substr(rk + title.size(), text.find('\n', rk + 1) - rk - title.size());
  EXPECT_EQ(kurtosis.size(), 6u);  // F6.3
  // Three printed decimals can be off by half a unit of the last one, 0.0005; the extra 1e-9
  // absorbs rounding in the conversion.
  EXPECT_NEAR(std::stod(kurtosis), want[8], 0.0005 + 1e-9);
  const std::string layout =
      "\n Test of Multivariate Normality for Continuous Variables\n\n"
      "             Skewness                   Kurtosis           Skewness and Kurtosis\n\n"
      "      Value  Z-Score P-Value     Value  Z-Score P-Value      Chi-Square P-Value\n"
      "     ------  ------- -------   -------  ------- -------      ---------- -------\n";
  const size_t at = text.find(layout);
  ASSERT_NE(at, std::string::npos) << text;
  // the value line, at the printed decimals
  const std::string line = text.substr(at + layout.size());
  // One leading character, eight columns and the newline make 80. As line runs to the end of the
  // report, this also proves that nothing follows the table.
  EXPECT_EQ(line.size(), 1u + 10 + 9 + 8 + 10 + 9 + 8 + 16 + 8 + 1) << line;
  std::istringstream values(line);
  // The columns follow the first eight reference values; the ninth was checked in the title line
  // above.
  for (size_t k = 0; k < 8; ++k) {
    double v = 0.0;
    values >> v;
    EXPECT_NEAR(v, want[k], 0.0005 + 1e-9) << "value " << k;
  }
}

TEST_F(Mulnor, IdenticalVariablesCannotBeTested) {
  std::vector<double> c = cases();
  // Two equal columns make the covariance matrix singular, so it has no inverse.
  for (size_t i = 0; i < 200; ++i) c[i * 3 + 2] = c[i * 3 + 1];  // Z := Y
  const std::vector<double> means = columnMeans(c, 3);
  std::vector<double> sinv(6);
  galvir::mulnor(st, 3, std::vector<int>{0, 0, 0}, 200, 3, c, sinv, means);
  // The whole report is compared, so neither the kurtosis line nor the table may appear beside the
  // message.
  EXPECT_EQ(report(), " Covariance Matrix not Pos.Def. Tests of Multivariate Normality Can Not be Performed\n");
}

TEST_F(Mulnor, NothingForNoVariables) {
  const std::vector<double> c = cases();
  std::vector<double> sinv(1);
  // With p = 0 not even a heading may be printed, although the flags would admit all three
  // columns.
  galvir::mulnor(st, 0, std::vector<int>{0, 0, 0}, 200, 3, c, sinv, columnMeans(c, 3));
  EXPECT_EQ(report(), "");
}

}  // namespace
