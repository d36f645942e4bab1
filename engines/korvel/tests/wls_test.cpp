// Weighted least squares with asymptotic covariance and variance files: the weight matrix
// (ginv), the file readers and their messages, and whole runs against the closed-form fit
// values of testdata/k8_wls/make_ac.py (which also made the hand-made files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver_test_util.h"
#include "estimation/weight_matrix.h"
#include "input/asymptotic.h"
#include "shared/kernels.h"
#include "state.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/k8_wls/";
const std::string kFatal = "   F_A_T_A_L  E_R_R_O_R: ";  // a fatal message line of the report
const std::string kMore(25, ' ');                       // its continuation lines

std::map<std::string, double> expected() { return drivertest::namedValues(kData + "expected.txt"); }

class Ginv : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&console, &console);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
  }
  std::string report() {
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }
  TempDir dir;
  std::stringstream console;
  State st;
};

// Full product of two packed symmetric matrices of order n.
std::vector<double> product(int n, const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> c(static_cast<size_t>(n) * n, 0.0);
  const auto at = [](const std::vector<double>& m, int i, int j) {
    return m[static_cast<size_t>(engines::isx(std::max(i, j), std::min(i, j)) - 1)];
  };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) c[static_cast<size_t>((i - 1) * n + j - 1)] += at(a, i, k) * at(b, k, j);
  return c;
}

TEST_F(Ginv, PositiveDefiniteMatrixIsInverted) {
  const std::vector<double> a = {2, .5, 1, .3, .2, 4};
  std::vector<double> w = a;
  ASSERT_EQ(ginv(st, 3, w), 0);
  const auto c = product(3, a, w);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(c[static_cast<size_t>(i * 3 + j)], i == j ? 1.0 : 0.0, 1e-14);
  EXPECT_EQ(report(), "");
}

// Order 3 with one zero eigenvalue: eigenvalues 3 and 1 with the vectors (1,1,0)/sqrt 2 and
// (0,0,1), the third (1,-1,0)/sqrt 2 with 0; the generalized inverse is
// (1/3)(e1 e1') + (e3 e3') over the retained ones.
TEST_F(Ginv, SingularMatrixGetsTheGeneralizedInverse) {
  std::vector<double> w = {1.5, 1.5, 1.5, 0, 0, 1};
  ASSERT_EQ(ginv(st, 3, w), 0);
  const std::vector<double> want = {1.0 / 6, 1.0 / 6, 1.0 / 6, 0, 0, 1};
  // one inverse iteration per eigenvector leaves errors of some 1e-11
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(w[k], want[k], 1e-9) << k;
  EXPECT_EQ(report(),
            "\n W_A_R_N_I_N_G: Asymptotic covariance matrix is not positive definite.\n"
            "                Generalized Inverse used.\n"
            "                 2 out of    3 eigenvectors retained.\n");
}

TEST_F(Ginv, ZeroMatrixRetainsNothing) {
  std::vector<double> w(6, 0.0);
  ASSERT_EQ(ginv(st, 3, w), 0);
  EXPECT_EQ(w, std::vector<double>(6, 0.0));
  EXPECT_NE(report().find("                 0 out of    3 eigenvectors retained.\n"), std::string::npos);
}

// ------------------------------------------------------------------- wwread

class Wwread : public Ginv {
protected:
  void SetUp() override {
    Ginv::SetUp();
    ASSERT_TRUE(st.work.allocate(40));
    st.work.zero(1, 40);
  }
  std::vector<double> at(int64_t from, int64_t n) {
    std::vector<double> v;
    for (int64_t k = 0; k < n; ++k) v.push_back(st.work[from + k]);
    return v;
  }
};

// wide.bin holds 10 t + u for the moments t >= u of three variables. Model variable 1 is file
// variable 3 and model variable 2 file variable 1: the model's moments (1,1), (2,1), (2,2) are
// the file's moments 6, 4 and 1.
TEST_F(Wwread, PicksTheSelectedVariablesInTheModelsOrder) {
  st.lw.w(1) = 9;
  st.lw.w(2) = 1;
  const std::vector<int32_t> position = {2, 0, 1};
  ASSERT_EQ(wwread(st, kData + "wide.bin", 3, position, 2, 5, 2, 0), 0) << report();
  EXPECT_EQ(st.lw.w(2), 6);
  EXPECT_EQ(at(5, 9), (std::vector<double>{66, 64, 44, 61, 41, 11, 66, 44, 11}));
  EXPECT_EQ(st.noinv.first, 1.0);
}

// Code 5 (correlations) goes with a covariance matrix in wread, not in wwread.
TEST_F(Wwread, CorrelationCodeForACovarianceMatrix) {
  st.lw.w(2) = 1;
  const std::vector<int32_t> position = {1, 2};
  EXPECT_EQ(wwread(st, kData + "code5.bin", 2, position, 2, 5, 2, 0), 1);
  EXPECT_NE(report().find("AC-Matrix is not consistent with MA-specification."), std::string::npos);
  int unit = 30;
  st.units.open(unit, kData + "code5.bin", engines::UnitTable::Form::Binary, engines::UnitTable::Status::Old);
  EXPECT_EQ(wread(st, 6, 2, unit, 1), 0);
  EXPECT_EQ(at(1, 6), (std::vector<double>{2, .5, 1, .3, .2, 4}));
}

// ------------------------------------------------------------------- whole runs

struct Outcome {
  int status = -1;
  std::string report;
};

// The two-variable model of make_ac.py with the given lines between the moments and MO, and
// the method on the OU line.
Outcome twoVariables(const TempDir& dir, const std::string& acLines, const std::string& method) {
  for (const char* f : {"gamma.bin", "gamma.txt", "gamma_mm.bin", "short.bin", "few.bin", "rank2.bin",
                        "var.bin", "code5.bin"})
    if (!fs::exists(dir.file(f))) fs::copy_file(kData + f, dir.file(f));
  writeFile(dir.file("plain.txt"), "Asymptotic covariances\n2 .5 1 .3 .2 4\n");
  writeFile(dir.file("wls.ks8"), "Two variables, one common variance\nDA NI=2 NO=101 MA=CM\nCM\n4\n1 2\n" +
                                     acLines +
                                     "MO NX=2 NK=2 LX=ID TD=ZE PH=FR\nFI PH(2,1)\nEQ PH(1,1) PH(2,2)\n"
                                     "ST 1 PH(1,1) PH(2,2)\nOU " + method + " PT NS\n");
  std::istringstream in;
  std::ostringstream out, err;
  Outcome r;
  r.status = korvel87({dir.file("wls.ks8"), dir.file("wls.out"), "-NWIN"}, in, out, err);
  r.report = readFile(dir.file("wls.out"));
  return r;
}

// The hand-made covariance matrix in binary and in text form reaches the closed-form value;
// DWLS takes its variances from the diagonal.
TEST(WlsRun, ClosedFormFitValues) {
  const auto want = expected();
  struct Case {
    const char* lines;
    const char* method;
    const char* value;
  } cases[] = {
      {"AC FI=gamma.bin\n", "ME=WL", "wls"},
      {"AC=gamma.txt\n", "ME=WL", "wls"},
      {"AC FI=gamma.bin\n", "ME=DW", "dwls"},
      {"AV FI=var.bin\n", "ME=DW", "dwls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lines) + c.method);
    TempDir dir;
    const Outcome r = twoVariables(dir, c.lines, c.method);
    EXPECT_NEAR(drivertest::lastFit(r.report), want.at(c.value), 1e-8) << r.report;
    EXPECT_EQ(r.report.find("W_A_R_N_I_N_G: Asymptotic"), std::string::npos);
  }
}

// A system data file written by a WLS run names its asymptotic matrix file: read back, it
// brings the matrix with it.
TEST(WlsRun, SystemDataFileBringsItsAsymptoticMatrix) {
  TempDir dir;
  const Outcome first = twoVariables(dir, "AC FI=gamma.bin\n", "ME=WL");
  ASSERT_TRUE(fs::exists(dir.file("wls.DSF"))) << first.report;
  writeFile(dir.file("again.ks8"),
            "From the system data file\nSY='wls.DSF'\n"
            "MO NX=2 NK=2 LX=ID TD=ZE PH=FR\nFI PH(2,1)\nEQ PH(1,1) PH(2,2)\n"
            "ST 1 PH(1,1) PH(2,2)\nOU ME=WL PT NS\n");
  std::istringstream in;
  std::ostringstream out, err;
  korvel87({dir.file("again.ks8"), dir.file("again.out"), "-NWIN"}, in, out, err);
  const std::string again = readFile(dir.file("again.out"));
  EXPECT_NEAR(drivertest::lastFit(again), expected().at("wls"), 1e-8) << again;
}

// A singular matrix: the warning with the count, and the fit of the generalized inverse.
TEST(WlsRun, RankDeficientMatrix) {
  const auto want = expected();
  TempDir dir;
  const Outcome r = twoVariables(dir, "AC FI=rank2.bin\n", "ME=WL");
  EXPECT_NE(r.report.find("\n W_A_R_N_I_N_G: Asymptotic covariance matrix is not positive definite.\n"
                          "                Generalized Inverse used.\n"
                          "                 2 out of    3 eigenvectors retained.\n"),
            std::string::npos)
      << r.report;
  EXPECT_EQ(want.at("rank2_kept"), 2.0);
  EXPECT_NEAR(drivertest::lastFit(r.report), want.at("rank2"), 1e-8) << r.report;
}

// The incremental indices of ML runs of the model: with XA (with or without the fit table) and
// with PP on the OU line they take the minimum fit function chi-square, as without an asymptotic
// matrix. Closed forms: phi = 3 (the mean variance), F_M = ln|Sigma| + tr(S Sigma^-1) - ln|S| - 2
// = ln(9/7), F_I = ln(s11 s22 / |S|) = ln(8/7), n = 100, df = 2, dfi = 1; chiinv(2, 0.01) = 2 ln 100.
// PP stores nothing: the run is not a robust one.
TEST(WlsRun, IncrementalIndicesWithoutTheScaledChiSquare) {
  const double fm = std::log(9.0 / 7.0), fi = std::log(8.0 / 7.0), n = 100.0;
  struct Case {
    const char* lines;
    const char* method;
    const char* heading;
  } cases[] = {
      {"AC FI=gamma.bin\n", "ME=ML XA ND=5", "(Robust Maximum Likelihood)"},
      {"AC FI=gamma.bin\n", "ME=ML XA FT ND=5", "(Robust Maximum Likelihood)"},
      {"", "ME=ML PP=3 ND=5", " KORVEL Estimates (Maximum Likelihood)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    TempDir dir;
    const Outcome r = twoVariables(dir, c.lines, c.method);
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_NE(r.report.find(c.heading), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("Satorra-Bentler"), std::string::npos);
    const auto at = [&](const char* label) { return drivertest::numberAfter(r.report, label); };
    EXPECT_NEAR(at("Minimum Fit Function Chi-Square ="), n * fm, 1e-4);
    EXPECT_NEAR(at("Chi-Square for Independence Model with 1 Degree of Freedom ="), n * fi, 1e-4);
    EXPECT_NEAR(at("Normed Fit Index (NFI) ="), 1.0 - fm / fi, 1e-5);
    EXPECT_NEAR(at("Non-Normed Fit Index (NNFI) ="), n * (2.0 * fi - fm) / ((n * fi - 1.0) * 2.0), 1e-5);
    EXPECT_NEAR(at("Comparative Fit Index (CFI) ="), 0.0, 1e-9);  // n F_M - df > n F_I - dfi
    EXPECT_NEAR(at("Critical N (CN) ="), 2.0 * std::log(100.0) / fm + 1.0, 0.01);
    // C2 = (n/2) tr(((S - Sigma) Sigma^-1)^2) = 200/9
    EXPECT_NEAR(at("Estimated Non-centrality Parameter (NCP) ="), 200.0 / 9.0 - 2.0, 1e-4);
  }
}

// Files and requests that are refused, with the messages of the readers.
TEST(WlsRun, RefusedFilesAndRequests) {
  struct Case {
    const char* name;
    std::string lines, method;
    std::vector<std::string> report;
  } cases[] = {
      {"inconsistent code", "AC FI=gamma_mm.bin\n", "ME=WL",
       {kFatal + "AC-Matrix is not consistent with MA-specification."}},
      {"no matrix", "", "ME=WL",
       {kFatal + "Method WLS is requested but no Asymptotic",
        kMore + "Covariance Matrix is provided."}},
      {"no variances", "", "ME=DW",
       {kFatal + "Method DWLS is requested but no Asymptotic",
        kMore + "Variances are provided."}},
      {"end of file", "AC FI=short.bin\n", "ME=WL",
       {kFatal + "End of file encountered when reading",
        kMore + "Asymptotic Covariances."}},
      {"too few values", "AC FI=few.bin\n", "ME=WL",
       {kFatal + "The number of variables in the matrix to be analyzed",
        kMore + "exceeds the number of variables used to compute the",
        kMore + "Asymtotic Covariance Matrix."}},
      {"no format line", "AC FI=plain.txt\n", "ME=WL",
       {kFatal + "Asymptotic Covariance Matrix appears to be incorrect."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Outcome r = twoVariables(dir, c.lines, c.method);
    EXPECT_NE(r.status, 0);
    const auto lines = drivertest::lines(r.report);
    auto at = lines.begin();
    for (const auto& want : c.report) {
      at = std::find(at, lines.end(), want);
      EXPECT_NE(at, lines.end()) << want << "\n" << r.report;
    }
    EXPECT_TRUE(drivertest::fitValues(r.report).empty());
  }
}

}  // namespace
}  // namespace korvel
