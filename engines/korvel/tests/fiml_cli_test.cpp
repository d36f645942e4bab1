// Full-information ML with incomplete raw data through the whole program: the fit block of
// the missing-data case, the estimates and standard errors, and the MSF left behind.
// Reference values come from lavaan (missing = "ml"), computed by the R scripts beside the
// fixtures (testdata/em_airquality, testdata/fiml_bfi, testdata/fiml_hs1939, testdata/fiml_units).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver_test_util.h"
#include "output/msf_format.h"
#include "report_util.h"

namespace korvel {
namespace {

using drivertest::numberAfter;
using drivertest::TempDir;

std::string fixtureFile(const std::string& fixture, const std::string& name) {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture + "/" + name;
}

// The values of one matrix in the MSF's first group, in file order.
std::vector<double> msfValues(const MsfFile& f, int matrix) {
  std::vector<double> v;
  const size_t perGroup = f.elements.size() / static_cast<size_t>(std::max(f.model.ng, 1));
  for (size_t k = 0; k < perGroup; ++k)
    if (f.elements[k].matrix == matrix) v.push_back(f.elements[k].value);
  return v;
}

// The estimates and standard errors of LAMBDA-X of a one-factor model, printed after
// " KORVEL Estimates" (a row label and its value, the standard error in parentheses below).
void printedLoadings(const std::string& report, std::vector<double>& est, std::vector<double>& se) {
  const size_t from = report.find("LAMBDA-X", report.find(" KORVEL Estimates"));
  std::istringstream is(report.substr(std::min(from, report.size())));
  std::string line;
  std::getline(is, line);
  while (std::getline(is, line) && line.find("PHI") == std::string::npos) {
    std::istringstream ls(line);
    std::string first;
    double v = 0.0;
    if (!(ls >> first)) continue;
    if (first.front() == '(') se.push_back(std::stod(first.substr(1)));
    else if (first.size() == 2 && first[0] == 'A' && ls >> v) est.push_back(v);
  }
}

bool estimatedCopyLeft(const TempDir& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "estimated.msf") return true;
  }
  return false;
}

struct Outcome {
  int status = -1;
  std::string report;
  MsfFile msf;
};

Outcome run(const TempDir& dir, const std::string& fixture, const std::string& input) {
  drivertest::copyKorvelFixture(dir, fixture);
  const std::string stem = std::filesystem::path(input).stem().string();
  Outcome r;
  r.status = drivertest::runKorvel(dir, {input, stem + ".out"});
  r.report = drivertest::readFile(dir.file(stem + ".out"));
  r.msf = readMsfFile(dir.file(stem + ".MSF"));
  return r;
}

// The saturated model reproduces the unrestricted FIML moments: the means and the
// covariances with divisor N. Two of the four variables in another order than the data
// have them are estimated by EM again; their ML moments have a closed form (air2), as have
// those of a group without missing values, whose -2 ln L enters the saturated sum.
TEST(FimlCli, SaturatedModelGivesTheUnrestrictedEstimates) {
  const auto ref = drivertest::namedVectors(fixtureFile("em_airquality", "expected.txt"));
  const double n = 153.0;
  std::vector<double> twoPh = ref.at("air2_cov");
  for (double& v : twoPh) v *= (n - 1.0) / n;
  struct Case {
    const char* input;
    std::vector<double> ph, ka;
    double saturated;  // -2 ln L, or 0: not checked
  };
  const std::vector<Case> cases = {
      {"fiml.ks8", ref.at("fiml_ph"), ref.at("fiml_ka"), 0.0},
      {"fiml_sel.ks8", twoPh, {ref.at("fiml_ka")[3], 0.0}, ref.at("air2_m2ll")[0]},
      // a complete group before an incomplete one: both go through EM again
      {"fiml_groups.ks8", ref.at("groups_ph1"), {0.0, 0.0}, ref.at("groups_m2ll")[0]},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome r = run(dir, "em_airquality", c.input);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_NE(r.report.find("Global Goodness of Fit Statistics, Missing Data Case"), std::string::npos);
    EXPECT_LT(std::fabs(numberAfter(r.report, "Full Information ML Chi-Square  =")), 0.01) << c.input;
    if (c.saturated != 0.0) {
      EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the saturated model ="), c.saturated, 0.002);
    }
    const std::vector<double> ph = msfValues(r.msf, 5), ka = msfValues(r.msf, 12);
    ASSERT_EQ(ph.size(), c.ph.size()) << c.input;
    ASSERT_EQ(ka.size(), c.ka.size()) << c.input;
    for (size_t k = 0; k < ph.size(); ++k)
      EXPECT_NEAR(ph[k], c.ph[k], 1e-4 * std::fabs(c.ph[k])) << c.input << k;
    for (size_t k = 0; k < ka.size(); ++k) {
      if (c.ka[k] == 0.0) continue;
      EXPECT_NEAR(ka[k], c.ka[k], 1e-4 * std::fabs(c.ka[k])) << c.input << k;
    }
    // the printed means are the MSF's
    std::istringstream printed(r.report.substr(r.report.find("KAPPA", r.report.find(" KORVEL Estimates"))));
    std::vector<double> shown;
    for (std::string line; shown.size() < ka.size() && std::getline(printed, line);) {
      std::istringstream values(line);
      shown.clear();
      for (double v; values >> v;) shown.push_back(v);
    }
    ASSERT_EQ(shown.size(), ka.size()) << c.input;
    for (size_t k = 0; k < ka.size(); ++k) EXPECT_NEAR(shown[k], ka[k], 6e-6) << c.input << k;
    EXPECT_FALSE(estimatedCopyLeft(dir)) << c.input;
  }
}

// One factor in one group and, with equal loadings, in two groups by gender.
TEST(FimlCli, FactorModelsAgreeWithTheReference) {
  const auto ref = drivertest::namedVectors(fixtureFile("fiml_bfi", "expected.txt"));
  struct Case {
    const char* input;
    const char* key;
    double chisqTolerance;
  };
  // one group: the exact maximum to the printed digits (five decimals, -2 ln L three); two
  // groups: lavaan's own values, given to four decimals
  for (const Case c : {Case{"one.ks8", "one", 0.5e-5 + 1e-9}, Case{"two.ks8", "two", 1e-4}}) {
    TempDir dir;
    const Outcome r = run(dir, "fiml_bfi", c.input);
    const std::string key = c.key;
    EXPECT_EQ(r.status, 0) << key;
    EXPECT_NEAR(numberAfter(r.report, "Full Information ML Chi-Square  ="), ref.at(key + "_chisq")[0],
                c.chisqTolerance) << key;
    EXPECT_EQ(numberAfter(r.report, "Degrees of Freedom ="), ref.at(key + "_df")[0]) << key;
    // the iteration in which the full-information fit converged
    const double iterations = numberAfter(r.report, "Number of Iterations =");
    EXPECT_GE(iterations, 1.0) << key;
    EXPECT_LT(iterations, 20.0) << key;
    EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the saturated model ="),
                ref.at(key + "_m2ll_saturated")[0], 0.5e-3 + 1e-9) << key;
    const std::vector<double>& el = ref.at(key + "_loadings");
    const std::vector<double> msf = msfValues(r.msf, 2);
    ASSERT_EQ(msf.size(), el.size()) << key;
    for (size_t k = 0; k < el.size(); ++k)
      EXPECT_NEAR(msf[k], el[k], key == "one" ? 1e-7 : 1e-5) << key << k;
    if (key == "one") {
      EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the fitted model    ="),
                  ref.at("one_m2ll_fitted")[0], 0.5e-3 + 1e-9);
      std::vector<double> est, se;
      printedLoadings(r.report, est, se);
      const std::vector<double>& es = ref.at("one_se");
      ASSERT_EQ(est.size(), el.size());
      ASSERT_EQ(se.size(), es.size());
      for (size_t k = 0; k < es.size(); ++k) {
        EXPECT_NEAR(est[k], el[k], 0.5e-5 + 1e-9) << k;  // to the printed digits
        EXPECT_NEAR(se[k], es[k], 0.01 * es[k]) << k;
      }
    }
    EXPECT_FALSE(estimatedCopyLeft(dir)) << key;
  }
}

// A model without a mean structure: the means are estimated with the model, so that the fit
// is the full-information maximum (lavaan's missing = "ml", testdata/fiml_bfi/make_nomeans.R),
// the same as with free intercepts, and not the fit at the EM means.
TEST(FimlCli, ModelWithoutMeansEstimatesTheMeansWithIt) {
  const auto ref = drivertest::namedValues(fixtureFile("fiml_bfi", "nomeans_expected.txt"));
  struct Case {
    const char* input;
    const char* key;
    double chisqTolerance, m2llTolerance;
  };
  // one group to the printed digits; two groups to the printed digits and lavaan's four decimals
  for (const Case c : {Case{"nomeans.ks8", "nomeans", 0.5e-5 + 1e-9, 0.5e-3 + 1e-9},
                       Case{"two_nomeans.ks8", "two_nomeans", 1e-4, 0.5e-3 + 1e-4}}) {
    TempDir dir;
    const Outcome r = run(dir, "fiml_bfi", c.input);
    const std::string key = c.key;
    EXPECT_EQ(r.status, 0) << key;
    EXPECT_NEAR(numberAfter(r.report, "Full Information ML Chi-Square  ="), ref.at(key + "_chisq"),
                c.chisqTolerance) << key;
    EXPECT_EQ(numberAfter(r.report, "Degrees of Freedom ="), ref.at(key + "_df")) << key;
    EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the fitted model    ="),
                ref.at(key + "_m2ll_fitted"), c.m2llTolerance) << key;
  }
}

// Six test scores with 12 % of their values missing, many patterns of a few cases each: the
// exact maximum (testdata/fiml_hs1939) to the printed digits and closer.
TEST(FimlCli, IncompleteTestScoresGiveTheExactMaximum) {
  const auto ref = drivertest::namedValues(fixtureFile("fiml_hs1939", "expected.txt"));
  const auto vec = drivertest::namedVectors(fixtureFile("fiml_hs1939", "expected.txt"));
  TempDir dir;
  const Outcome r = run(dir, "fiml_hs1939", "hs6.ks8");
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(numberAfter(r.report, "Full Information ML Chi-Square  ="), ref.at("chisq"), 0.5e-5 + 1e-9);
  EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the saturated model ="), ref.at("m2ll_saturated"),
              0.5e-3 + 1e-9);
  EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the fitted model    ="), ref.at("m2ll_fitted"),
              0.5e-3 + 1e-9);
  // LAMBDA-X (its non-zero elements by rows), PHI, the diagonal of THETA and TAU-X
  std::vector<double> lx;
  for (double v : msfValues(r.msf, 2))
    if (v != 0.0) lx.push_back(v);
  const std::vector<double> te = msfValues(r.msf, 7);
  std::vector<double> td;
  for (size_t i = 1; i <= 6; ++i) {
    const size_t diagonal = i * (i + 1) / 2;  // packed position of (i, i)
    if (diagonal <= te.size()) td.push_back(te[diagonal - 1]);
  }
  const std::vector<std::pair<std::string, std::vector<double>>> got = {
      {"lx", lx}, {"phi", msfValues(r.msf, 5)}, {"td", td}, {"tx", msfValues(r.msf, 10)}};
  for (const auto& [key, values] : got) {
    const std::vector<double>& want = vec.at(key);
    ASSERT_EQ(values.size(), want.size()) << key;
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(values[k], want[k], 1e-6) << key << k;
  }
}

// Four laboratory values of very different variances (20.5, 53 800, 0.176 and 4.6e6), one of
// them in three units: the chi-square, -2 ln L (shifted by the Jacobian of the change of
// units) and the completely standardized estimates are lavaan's (testdata/fiml_units). The
// solution has a negative error variance, said before the estimates.
TEST(FimlCli, UnitsOfAVariableChangeNoResult) {
  const auto ref = drivertest::namedValues(fixtureFile("fiml_units", "expected.txt"));
  const auto vec = drivertest::namedVectors(fixtureFile("fiml_units", "expected.txt"));
  const std::vector<std::string> labels = {"bili", "chol", "albumin", "alkphos"};
  // the three files of the fixture, and the reference variable bili times 1e-9 (made here from
  // pbc.dat, written with 17 digits), whose -2 ln L is the raw one plus 2·312·ln(1e-9), the
  // Jacobian of the change
  struct Case {
    std::string stem, reference;
    double shift;
  };
  const std::vector<Case> cases = {{"pbc_milli", "pbc_milli", 0.0},
                                   {"pbc", "pbc", 0.0},
                                   {"pbc_kilo", "pbc_kilo", 0.0},
                                   {"pbc_nano", "pbc", 2.0 * 312 * std::log(1e-9)}};
  for (const Case& c : cases) {
    const std::string& stem = c.stem;
    TempDir dir;
    if (stem == "pbc_nano") {
      std::istringstream in(drivertest::readFile(fixtureFile("fiml_units", "pbc.dat")));
      std::ostringstream out;
      out.precision(17);
      for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        double bili = 0.0;
        std::string rest;
        fields >> bili;
        std::getline(fields, rest);
        out << bili * 1e-9 << rest << "\n";  // bili is never missing
      }
      drivertest::writeFile(dir.file("pbc_nano.dat"), out.str());
      std::string command = drivertest::readFile(fixtureFile("fiml_units", "pbc.spl"));
      command.replace(command.find("pbc.dat"), 7, "pbc_nano.dat");
      drivertest::writeFile(dir.file("pbc_nano.spl"), command);
    }
    const Outcome r = run(dir, "fiml_units", stem + ".spl");
    const std::string& key = c.reference;
    EXPECT_EQ(r.status, 0) << stem;
    EXPECT_NEAR(numberAfter(r.report, "Full Information ML Chi-Square  ="), ref.at(key + "_chisq"), 0.5e-4 + 1e-6)
        << stem;
    EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the saturated model ="),
                ref.at(key + "_m2ll_saturated") + c.shift, 0.5e-3 + 1e-6)
        << stem;
    EXPECT_NEAR(numberAfter(r.report, "-2ln(L) for the fitted model    ="), ref.at(key + "_m2ll_fitted") + c.shift,
                0.5e-3 + 1e-5)
        << stem;
    const auto rep = drivertest::lines(r.report);
    const size_t first = reporttest::findRecord(rep, " Completely Standardized Solution");
    const auto lx = reporttest::parseMatrix(rep, first, "LAMBDA-X");
    const std::vector<double>& want = vec.at(key + "_std_loadings");
    for (size_t k = 0; k < labels.size(); ++k) {
      const auto cell = lx.find(labels[k] + "|Liver");
      ASSERT_NE(cell, lx.end()) << stem << " " << labels[k];
      EXPECT_NEAR(cell->second.est, want[k], 0.5e-4 + 2e-6) << stem << " " << labels[k];
    }
    const size_t w = reporttest::findRecord(rep, " W_A_R_N_I_N_G: The solution is not admissible:");
    ASSERT_LT(w + 1, rep.size()) << stem;
    EXPECT_NE(rep[w + 1].find("the error variance of bili is negative (-"), std::string::npos) << rep[w + 1];
    EXPECT_NE(rep[w + 1].find("its squared multiple correlation 1.047"), std::string::npos) << rep[w + 1];
    EXPECT_LT(w, reporttest::findRecord(rep, " KORVEL Estimates", w));
  }
}

}  // namespace
}  // namespace korvel
