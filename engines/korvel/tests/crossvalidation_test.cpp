// korvel87's cross-validation run (the calibration sample's Sigma against the moments of a
// validation sample) and the fit-function profile of the PLOTS switch, on the two school halves
// of the nine-test data (testdata/crossvalidation, references from make_expected.R there).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "output/korout.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::readFile;
using drivertest::runKorvel;
using drivertest::Streams;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kData = std::string(SUITE_TEST_DIR) + "/tests/testdata/crossvalidation/";

const std::string kModel =
    "Latent Variables: visual textual speed\nRelationships:\nx1 x2 x3 = visual\n"
    "x4 x5 x6 = textual\nx7 x8 x9 = speed\n";

// The three-factor model on the Pasteur half; options as given.
std::string calibration(const std::string& options) {
  return "Calibration on the Pasteur half\nObserved Variables: x1 x2 x3 x4 x5 x6 x7 x8 x9\n"
         "Covariance Matrix from File pasteur.cov\nSample Size = 156\n" +
         kModel + "Options: " + options + "\nEnd of Problem\n";
}

// The same model on the Grant-White half, cross-validated against the Sigma in file.
std::string validation(const std::string& file) {
  return "Validation on the Grant-White half\nObserved Variables: x1 x2 x3 x4 x5 x6 x7 x8 x9\n"
         "Covariance Matrix from File grantwhite.cov\nSample Size = 145\n"
         "Crossvalidate File " + file + "\n" + kModel + "Options: ND=4\nEnd of Problem\n";
}

class CrossValidation : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* f : {"pasteur.cov", "grantwhite.cov"}) fs::copy_file(kData + f, dir_.file(f));
    ref_ = drivertest::namedVectors(kData + "expected.txt");
  }
  // runs the command text as name.spl; the report goes to name.out
  int run(const std::string& name, const std::string& text, const std::vector<std::string>& extra = {},
          const Streams& io = {}) {
    writeFile(dir_.file(name + ".spl"), text);
    std::vector<std::string> args{name + ".spl", name + ".out", "-NWIN"};
    args.insert(args.end(), extra.begin(), extra.end());
    const int status = runKorvel(dir_, args, io);
    report_ = readFile(dir_.file(name + ".out"));
    return status;
  }
  // the number printed after label
  double printed(const std::string& label) const {
    const size_t at = report_.find(label);
    if (at == std::string::npos) return NAN;
    return std::stod(report_.substr(at + label.size()));
  }
  TempDir dir_;
  std::string report_;
  std::map<std::string, std::vector<double>> ref_;
};

// The calibration Sigma saved with SI gives, on the validation half, the discrepancy that the
// reference computes from lavaan's fitted matrix; the validation run prints nothing else and
// writes no MSF.
TEST_F(CrossValidation, IndexOfTheCalibrationSigmaOnTheValidationHalf) {
  ASSERT_EQ(run("cal", calibration("SI=pasteur.sig ND=4")), 0) << report_;
  EXPECT_NEAR(printed("Minimum Fit Function Chi-Square = "), ref_.at("chisq_calibration")[0], 1e-4);
  ASSERT_TRUE(fs::exists(dir_.file("pasteur.sig")));

  ASSERT_EQ(run("val", validation("pasteur.sig")), 0) << report_;
  EXPECT_NE(report_.find("         Matrix Sigma\n"), std::string::npos) << report_;
  // the printed matrix is the calibration Sigma
  EXPECT_NE(report_.find("       x1     1.4042\n       x2     0.4347     1.5135\n"), std::string::npos)
      << report_;
  EXPECT_NEAR(printed("Cross-Validation Index (CVI) = "), ref_.at("cvi")[0], 5e-5) << report_;
  EXPECT_EQ(report_.find("KORVEL Estimates"), std::string::npos);
  EXPECT_EQ(report_.find("Goodness of Fit Statistics"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.file("val.MSF")));
}

// A calibration file that is missing, too short, of another order or singular ends the run
// with exit status 1 and a message naming the file; an MSF already there is left as it was.
TEST_F(CrossValidation, CalibrationFileThatCannotServe) {
  ASSERT_EQ(run("cal", calibration("SI=pasteur.sig")), 0) << report_;
  const std::string full = readFile(dir_.file("pasteur.sig"));
  std::vector<std::string> rows;
  std::istringstream in(full);
  for (std::string r; std::getline(in, r);) rows.push_back(r);
  std::string shortFile;
  for (size_t i = 0; i + 1 < rows.size(); ++i) shortFile += rows[i] + "\n";
  std::string larger = full + "  0.10000D+01  0.10000D+01  0.10000D+01  0.10000D+01  0.10000D+01\n"
                              "  0.10000D+01  0.10000D+01  0.10000D+01  0.10000D+01  0.10000D+01\n";
  writeFile(dir_.file("short.sig"), shortFile);
  writeFile(dir_.file("larger.sig"), larger);
  // a singular calibration matrix: no index under ML, never an index of 0
  std::string ones;
  for (int k = 1; k <= 45; ++k) ones += std::string("  0.10000D+01") + (k % 6 == 0 || k == 45 ? "\n" : "");
  writeFile(dir_.file("ones.sig"), ones);
  struct Case {
    std::string file, message;
  };
  const std::vector<Case> cases = {
      {"missing.sig", "missing.sig"},
      {"short.sig", "Unexpected End of File encountered in file"},
      {"larger.sig", "The calibration matrix in file"},
      {"ones.sig", "The cross-validation index cannot be formed: the calibration matrix in file"},
  };
  for (const auto& c : cases) {
    writeFile(dir_.file("val.MSF"), "kept");
    EXPECT_EQ(run("val", validation(c.file)), 1) << c.file << "\n" << report_;
    EXPECT_NE(report_.find(c.message), std::string::npos) << c.file << "\n" << report_;
    EXPECT_NE(report_.find(c.file), std::string::npos) << c.file << "\n" << report_;
    EXPECT_EQ(report_.find("Cross-Validation Index"), std::string::npos) << c.file;
    EXPECT_EQ(readFile(dir_.file("val.MSF")), "kept") << c.file;
  }
}

// The index needs no fit of the validation model: a model whose latent variables take their
// scale only from the initial estimates (two factors of two indicators), or one with no degrees
// of freedom left, gives the index of the calibration Sigma (small.R) and status 0, whatever its
// own fit would do.
TEST_F(CrossValidation, IndexWithoutAFitOfItsOwn) {
  writeFile(dir_.file("small.cov"), "1\n.9 1\n.6 .4 1\n.3 .3 .3 1\n");
  writeFile(dir_.file("four.sig"), "  0.10000D+01  0.50000D+00  0.10000D+01  0.50000D+00  0.50000D+00  0.10000D+01\n"
                                   "  0.50000D+00  0.50000D+00  0.50000D+00  0.10000D+01\n");
  writeFile(dir_.file("three.sig"), "  0.10000D+01  0.50000D+00  0.10000D+01  0.50000D+00  0.50000D+00  0.10000D+01\n");
  writeFile(dir_.file("three.cov"), "1\n.9 1\n.6 .4 1\n");
  struct Case {
    std::string variables, matrix, sigma, model;
    double cvi;
  } cases[] = {
      {"a b c d", "small.cov", "four.sig", "Latent Variables: f g\nRelationships:\na b = f\nc d = g\n", 1.421602},
      {"a b c", "three.cov", "three.sig", "Latent Variables: f\nRelationships:\na b c = f\n", 1.189635},
  };
  for (const Case& c : cases) {
    const std::string text = "Validation\nObserved Variables: " + c.variables + "\nCovariance Matrix from File " +
                             c.matrix + "\nSample Size = 200\nCrossvalidate File " + c.sigma + "\n" + c.model +
                             "Options: ND=4\nEnd of Problem\n";
    EXPECT_EQ(run("small", text), 0) << report_;
    EXPECT_NEAR(printed("Cross-Validation Index (CVI) = "), c.cvi, 0.5e-4 + 1e-6) << c.sigma;
    EXPECT_EQ(report_.find("E_R_R_O_R"), std::string::npos) << report_;
  }
}

// The profile of the first free parameter (the loading of x1) from 0.3: 59 lines in "Plots",
// the chi-square of each point as the reference computes it with the other parameters at their
// estimates, the minimum at the estimate equal to the reported chi-square, and the report
// apart from the times the same as without the profile.
TEST_F(CrossValidation, FitFunctionProfileOfOneParameter) {
  ASSERT_EQ(run("plain", calibration("ND=4")), 0) << report_;
  const std::string plain = drivertest::maskTimes(report_);
  writeFile(dir_.file("answers"), "1\n0\n0.3\n0\n");
  ASSERT_EQ(run("plain", calibration("ND=4"), {"-PLOTS"}, {"answers", "console", "console"}), 0)
      << report_;
  EXPECT_EQ(drivertest::maskTimes(report_), plain);
  const std::string console = readFile(dir_.file("console"));
  EXPECT_NE(console.find(" 1st Free Parameter number : "), std::string::npos) << console;
  EXPECT_NE(console.find(" 2nd Free Parameter number : "), std::string::npos);
  EXPECT_NE(console.find(" Free parameter   1 ="), std::string::npos);
  EXPECT_NE(console.find(" Lower Bound :"), std::string::npos);

  std::vector<std::pair<double, double>> points;
  std::istringstream in(readFile(dir_.file("Plots")));
  for (double a, c; in >> a >> c;) points.emplace_back(a, c);
  ASSERT_EQ(points.size(), 59u);
  const auto& at = ref_.at("profile_at");
  const auto& chisq = ref_.at("profile_chisq");
  const size_t rows[4] = {0, 10, 29, 58};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(points[rows[k]].first, at[k], 1e-5) << rows[k];
    EXPECT_NEAR(points[rows[k]].second, chisq[k], 1e-2) << rows[k];
  }
  size_t lowest = 0;
  for (size_t i = 1; i < points.size(); ++i)
    if (points[i].second < points[lowest].second) lowest = i;
  EXPECT_EQ(lowest, 29u);
  EXPECT_NEAR(points[29].second, printed("Minimum Fit Function Chi-Square = "), 5e-5);
}

// Without a console the profile is skipped with a note; a console that ends before the
// questions are answered stops the run with exit status 1.
TEST_F(CrossValidation, ProfileWithoutAnswers) {
  EXPECT_EQ(run("nocon", calibration("ND=4"), {"-PLOTS", "-NOCON"}), 0) << report_;
  EXPECT_NE(report_.find("No console: the fit-function profile of the PLOTS switch is skipped."),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.file("Plots")));

  EXPECT_EQ(run("ended", calibration("ND=4"), {"-PLOTS"}), 1) << report_;
  EXPECT_NE(report_.find("No proper response. KORVEL stopped."), std::string::npos) << report_;
}

// The grid runs from the bound through the estimate to its mirror image, downwards for a bound
// above the estimate, and is empty for a bound equal to the estimate.
TEST(ProfileGrid, FiftyNinePointsAroundTheEstimate) {
  struct Case {
    double v, l;
  };
  for (const Case c : {Case{1.0507, 0.3}, Case{0.2, 0.9}, Case{-3.0, -3.1}, Case{1e-3, 0.0}}) {
    const auto g = profileGrid(c.v, c.l);
    ASSERT_EQ(g.size(), 59u) << c.v << " " << c.l;
    EXPECT_DOUBLE_EQ(g.front(), c.l);
    EXPECT_NEAR(g[29], c.v, 1e-12);
    EXPECT_NEAR(g.back(), 2 * c.v - c.l, 1e-12);
  }
  EXPECT_TRUE(profileGrid(0.5, 0.5).empty());
}

}  // namespace
}  // namespace korvel
