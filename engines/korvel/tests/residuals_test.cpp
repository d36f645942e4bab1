// The residual section of korvel87 reports: fitted moments, fitted and standardized residuals,
// their summaries, stem-and-leaf displays and Q-plot for the three-factor model of the shared
// reference, with three decimals and with the reference run's output line (expected values from
// testdata/r6_residuals/reference.py, which starts from the reference's estimates and S, checked
// again with numpy by check_numpy.py); the second pass (covariances of the estimates, observed and
// latent covariances); the standardized residuals and the non-centrality of a randomized
// relative error against closed forms and a simulation (testdata/r6_noncen/reference.py);
// reports without a covariance matrix of the estimates (a singular information matrix among them).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "output/residuals.h"
#include "r2_fixture.h"

namespace korvel {
namespace {

using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The cells of every block printed under title ("row|column" -> value; the zero marker is 0).
std::map<std::string, double> cells(const std::vector<std::string>& rep, const std::string& title) {
  std::map<std::string, double> out;
  const std::string head = std::string(9, ' ') + title;
  for (size_t i = 0; i < rep.size(); ++i) {
    if (trim(rep[i]) != title || rep[i].rfind(head, 0) != 0) continue;
    size_t u = i + 1;
    while (u < rep.size() && rep[u].find("--------") == std::string::npos) ++u;
    if (u >= rep.size()) break;
    std::vector<std::string> cols;
    for (size_t k = 12; k + 8 <= rep[u - 1].size(); k += 11) cols.push_back(trim(rep[u - 1].substr(k, 8)));
    for (size_t r = u + 1; r < rep.size() && rep[r].size() > 9 && rep[r][0] == ' '; ++r) {
      const std::string row = trim(rep[r].substr(1, 8));
      if (row.empty()) break;
      for (size_t k = 0; k < cols.size() && 9 + 11 * k < rep[r].size(); ++k) {
        const std::string f = trim(rep[r].substr(9 + 11 * k, 11));
        if (f.empty()) continue;
        out[row + "|" + cols[k]] = f[0] == '-' && (f == "- -" || f == "-") ? 0.0 : std::stod(f);
      }
    }
  }
  return out;
}

// The records of a text file of the fixture.
std::vector<std::string> fixtureLines(const std::string& fixture, const std::string& name) {
  return lines(readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture + "/" + name));
}

size_t find(const std::vector<std::string>& rep, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < rep.size(); ++i)
    if (rep[i] == text) return i;
  return rep.size();
}

// Equal at the printed precision of 3 decimals. The estimates of the reference carry seven
// digits; a standardized residual divides by the difference of two close variances, which
// magnifies that rounding (X8, X1: -1.39351 from the reference's estimates, -1.39348 from
// ours), so slack beyond half a unit of the last digit is allowed as given.
void expectPrinted(double printed, double reference, const std::string& what, double slack = 1e-5) {
  EXPECT_LE(std::fabs(printed - reference), 0.0005 + slack) << what << " printed " << printed;
}

// The summaries and stem-and-leaf displays of the fitted and standardized residuals of the
// three-factor model, record by record, with nd decimals (field width nd + 5).
void expectSummariesAndDisplays(const std::vector<std::string>& rep, const std::map<std::string, double>& ref,
                                int nd) {
  const double half = 0.5 * std::pow(10.0, -nd);
  const auto isStemLine = [](const std::string& r) {
    return r.size() >= 5 && r[0] == ' ' && (r[1] == ' ' || r[1] == '-') && r[4] == '|';
  };
  for (const auto& [label, key, file] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Fitted Residuals", "RES", "stem_fitted.txt"}, {"Standardized Residuals", "STD", "stem_standardized.txt"}}) {
    const size_t at = find(rep, " Summary Statistics for " + label);
    ASSERT_LT(at + 8, rep.size()) << label;
    EXPECT_EQ(rep[at - 1], "") << label;
    EXPECT_EQ(rep[at + 1], "") << label;
    const std::vector<std::pair<std::string, std::string>> summary = {
        {" Smallest ", "_MIN"}, {"   Median ", "_MEDIAN"}, {"  Largest ", "_MAX"}};
    for (size_t k = 0; k < 3; ++k) {
      const std::string& r = rep[at + 2 + k];
      const std::string prefix = summary[k].first + label + " = ";
      ASSERT_EQ(r.rfind(prefix, 0), 0u) << r;
      ASSERT_EQ(r.size(), prefix.size() + static_cast<size_t>(nd) + 5) << r;
      EXPECT_EQ(r[r.size() - static_cast<size_t>(nd) - 1], '.') << r;
      EXPECT_LE(std::fabs(std::stod(r.substr(prefix.size())) - ref.at(key + summary[k].second)), half + 1e-5) << r;
    }
    EXPECT_EQ(rep[at + 5], "");
    EXPECT_EQ(rep[at + 6], " Stemleaf Plot");
    EXPECT_EQ(rep[at + 7], "");
    const auto expected = fixtureLines("r6_residuals", file);
    ASSERT_LT(at + 8 + expected.size(), rep.size());
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(rep[at + 8 + k], expected[k]) << label << " line " << k;
    EXPECT_FALSE(isStemLine(rep[at + 8 + expected.size()])) << label << ": " << rep[at + 8 + expected.size()];
  }
}

class ThreeFactorResiduals : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_EQ(r2test::runKorvel(*dir_, "r6_residuals", "hsres.ks8", "hsres.out"), 0);
    rep_ = new std::vector<std::string>(lines(readFile(dir_->file("hsres.out"))));
    ref_ = new std::map<std::string, double>(r2test::expected("r6_residuals"));
  }
  static void TearDownTestSuite() {
    delete rep_;
    delete ref_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::vector<std::string>* rep_;
  static std::map<std::string, double>* ref_;
};
TempDir* ThreeFactorResiduals::dir_ = nullptr;
std::vector<std::string>* ThreeFactorResiduals::rep_ = nullptr;
std::map<std::string, double>* ThreeFactorResiduals::ref_ = nullptr;

TEST_F(ThreeFactorResiduals, MatricesEqualTheReference) {
  const std::vector<std::string>& rep = *rep_;
  for (const auto& [title, key] : std::vector<std::pair<std::string, std::string>>{
           {"Fitted Covariance Matrix", "SIG"}, {"Fitted Residuals", "RES"}, {"Standardized Residuals", "STD"}}) {
    const auto m = cells(rep, title);
    ASSERT_EQ(m.size(), 45u) << title;
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= i; ++j) {
        const std::string cell = "X" + std::to_string(i) + "|X" + std::to_string(j);
        const std::string name = key + "_" + std::to_string(i) + "_" + std::to_string(j);
        ASSERT_EQ(m.count(cell), 1u) << title << " " << cell;
        expectPrinted(m.at(cell), ref_->at(name), title + " " + cell, key == "STD" ? 1e-4 : 1e-5);
      }
  }
  // the title line of the group comes first, then the matrices in the order of the report
  const size_t fitted = find(rep, "         Fitted Covariance Matrix");
  ASSERT_LT(fitted, rep.size());
  EXPECT_EQ(trim(rep[fitted - 2]), "HS three-factor model: residuals");
  EXPECT_LT(fitted, find(rep, "         Fitted Residuals"));
  EXPECT_LT(find(rep, " Summary Statistics for Fitted Residuals"), find(rep, "         Standardized Residuals"));
  EXPECT_LT(find(rep, "         Standardized Residuals"), find(rep, " Summary Statistics for Standardized Residuals"));
  EXPECT_FALSE(r2test::hasNonFinite(readFile(dir_->file("hsres.out"))));
}

TEST_F(ThreeFactorResiduals, SummariesAndStemLeafDisplays) { expectSummariesAndDisplays(*rep_, *ref_, 3); }

TEST_F(ThreeFactorResiduals, LargeStandardizedResidualsAreListed) {
  const std::vector<std::string>& rep = *rep_;
  // the reference's values beyond -+2.575, in the order of the lower triangle
  std::vector<std::string> negative, positive;
  for (int i = 1; i <= 9; ++i)
    for (int j = 1; j <= i; ++j) {
      const double z = ref_->at("STD_" + std::to_string(i) + "_" + std::to_string(j));
      if (std::fabs(z) < 2.575) continue;
      const std::string head = " Residual for       X" + std::to_string(i) + " and       X" + std::to_string(j);
      (z < 0 ? negative : positive).push_back(head);
    }
  ASSERT_EQ(negative.size(), 4u);
  ASSERT_EQ(positive.size(), 5u);
  size_t at = find(rep, " Largest Negative Standardized Residuals");
  ASSERT_LT(at + 1 + negative.size(), rep.size());
  for (size_t k = 0; k < negative.size(); ++k) EXPECT_EQ(rep[at + 1 + k].rfind(negative[k], 0), 0u) << rep[at + 1 + k];
  at += 1 + negative.size();
  EXPECT_EQ(rep[at], " Largest Positive Standardized Residuals");
  for (size_t k = 0; k < positive.size(); ++k) EXPECT_EQ(rep[at + 1 + k].rfind(positive[k], 0), 0u) << rep[at + 1 + k];
  // X8 and X7: the error covariance the modification indices point at
  const std::string x87 = " Residual for       X8 and       X7   5.834";
  EXPECT_NE(find(rep, x87), rep.size());
  // the fitted residuals list nothing
  EXPECT_EQ(find(rep, " Largest Negative Fitted Residuals"), rep.size());
}

TEST_F(ThreeFactorResiduals, QPlot) {
  const std::vector<std::string>& rep = *rep_;
  const size_t at = find(rep, std::string(25, ' ') + "Qplot of Standardized Residuals");
  ASSERT_LT(at + 48, rep.size());
  EXPECT_EQ(rep[at - 3], "");
  EXPECT_EQ(trim(rep[at - 2]), "HS three-factor model: residuals");
  EXPECT_EQ(rep[at + 1], "");
  const auto expected = fixtureLines("r6_residuals", "qplot.txt");
  ASSERT_EQ(expected.size(), 45u);
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(rep[at + 2 + k], expected[k]) << "row " << k + 1;
  EXPECT_EQ(rep[at + 47], "   -3.5" + std::string(70, ' ') + "3.5");
  EXPECT_EQ(rep[at + 48], std::string(29, ' ') + "Standardized Residuals");
}

// The three-factor model with the output line OU SS SC MI RS EF (two decimals): the residual
// matrices, the summaries and the stem-and-leaf displays against the reference values (also
// checked with numpy by testdata/r6_residuals/check_numpy.py), laid out record by record.
TEST(ResidualsOfTheReferenceRun, SummariesAndDisplaysWithTwoDecimals) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "hs.ks8", "hs.out"), 0);
  const auto rep = lines(readFile(dir.file("hs.out")));
  const auto ref = r2test::expected("r6_residuals");
  for (const auto& [title, key] : std::vector<std::pair<std::string, std::string>>{
           {"Fitted Residuals", "RES"}, {"Standardized Residuals", "STD"}}) {
    const auto m = cells(rep, title);
    ASSERT_EQ(m.size(), 45u) << title;
    for (int i = 1; i <= 9; ++i)
      for (int j = 1; j <= i; ++j) {
        const std::string cell = "X" + std::to_string(i) + "|X" + std::to_string(j);
        EXPECT_LE(std::fabs(m.at(cell) - ref.at(key + "_" + std::to_string(i) + "_" + std::to_string(j))), 0.005 + 1e-4)
            << title << " " << cell;
      }
  }
  expectSummariesAndDisplays(rep, ref, 2);
  // the lists of large standardized residuals follow the display, with two decimals
  const size_t neg = find(rep, " Largest Negative Standardized Residuals");
  ASSERT_LT(neg, rep.size());
  EXPECT_EQ(neg, find(rep, " Summary Statistics for Standardized Residuals") + 8 +
                     fixtureLines("r6_residuals", "stem_standardized.txt").size());
  EXPECT_NE(find(rep, " Residual for       X8 and       X7   5.83"), rep.size());
  EXPECT_FALSE(r2test::hasNonFinite(readFile(dir.file("hs.out"))));
}

// The report of the three-factor model run with the output line "OU ME=ML ND=3 " + options.
std::vector<std::string> runWithOptions(const TempDir& dir, const std::string& options) {
  std::string text = readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/r6_residuals/hsres.ks8");
  text.replace(text.find("OU ME=ML ND=3 RS"), 16, "OU ME=ML ND=3 " + options);
  drivertest::writeFile(dir.file("run.ks8"), text);
  EXPECT_EQ(r2test::runKorvelIn(dir, "run.ks8", "run.out"), 0);
  return lines(readFile(dir.file("run.out")));
}

// The free parameters of the three-factor model in the engine's order.
std::vector<std::string> parameterLabels() {
  std::vector<std::string> l = {"LX 2,1", "LX 3,1", "LX 5,2", "LX 6,2", "LX 8,3", "LX 9,3",
                                "PH 1,1", "PH 2,1", "PH 2,2", "PH 3,1", "PH 3,2", "PH 3,3"};
  for (int i = 1; i <= 9; ++i) l.push_back("TD " + std::to_string(i) + "," + std::to_string(i));
  return l;
}

// OU VA PC EC: the covariances and correlations of the estimates, their file, and the
// covariances of the x-variables with the factors.
TEST(ResidualsSecondPass, EstimateCovariancesAndObservedLatentCovariances) {
  TempDir dir;
  const auto rep = runWithOptions(dir, "VA PC EC=ec.dat");
  const auto ref = r2test::expected("r6_residuals");
  const auto labels = parameterLabels();

  const auto cov = cells(rep, "Covariance Matrix of Parameter Estimates");
  const auto cor = cells(rep, "Correlation Matrix of Parameter Estimates");
  ASSERT_EQ(cov.size(), 231u);
  ASSERT_EQ(cor.size(), 231u);
  for (size_t k = 0; k < labels.size(); ++k) {
    const std::string key = labels[k] + "|" + labels[k];
    expectPrinted(cov.at(key), ref.at("SE2_" + std::to_string(k + 1)), key);
    EXPECT_EQ(cor.at(key), 1.0) << key;
  }
  const size_t c = find(rep, "         Correlation Matrix of Parameter Estimates");
  ASSERT_LT(c, rep.size());
  EXPECT_EQ(trim(rep[c - 2]), "HS three-factor model: residuals");

  // the EC file: the covariance matrix of the estimates, packed, 6 values per record
  EXPECT_NE(find(rep, " EC was written to file ec.dat"), rep.size());
  std::vector<double> ec;
  for (const auto& r : lines(readFile(dir.file("ec.dat")))) {
    EXPECT_LE(r.size(), 78u);
    for (size_t k = 0; k + 13 <= r.size(); k += 13) {
      std::string f = r.substr(k, 13);
      f[f.find('D')] = 'E';
      ec.push_back(std::stod(f));
    }
  }
  ASSERT_EQ(ec.size(), 231u);
  for (int k = 1; k <= 21; ++k)
    EXPECT_NEAR(ec[static_cast<size_t>(k * (k + 1) / 2 - 1)], ref.at("SE2_" + std::to_string(k)),
                1e-3 * ref.at("SE2_" + std::to_string(k)))
        << k;

  // X - KSI = LX PHI
  const auto xk = cells(rep, "X - KSI");
  ASSERT_EQ(xk.size(), 27u);
  const std::vector<std::string> factors = {"Visual", "Textual", "Speed"};
  for (int i = 1; i <= 9; ++i)
    for (int k = 1; k <= 3; ++k) {
      const std::string key = "X" + std::to_string(i) + "|" + factors[static_cast<size_t>(k - 1)];
      expectPrinted(xk.at(key), ref.at("COVXK_" + std::to_string(i) + "_" + std::to_string(k)), key);
    }
  // no y-variables: no blocks with Y
  EXPECT_EQ(find(rep, "         Y - KSI "), rep.size());
  EXPECT_EQ(find(rep, "         X - ETA "), rep.size());
  // without RS the fitted matrices are not printed, the summaries are
  EXPECT_EQ(find(rep, "         Fitted Covariance Matrix"), rep.size());
  EXPECT_NE(find(rep, " Summary Statistics for Standardized Residuals"), rep.size());
  EXPECT_EQ(find(rep, std::string(25, ' ') + "Qplot of Standardized Residuals"), rep.size());
}

// A parameter that may not be identified (free error covariances of the third factor), a
// non-admissible solution and a singular information matrix (a loading on a factor of variance
// 0): no covariance matrix of the estimates, so fitted residuals but no standardized ones, and
// nothing undefined.
// Each ends with a failure status: the first two stop short of a solution (the iteration
// limit, the admissibility test), the third is not one (the final-point test finds the loading
// not identified).
TEST(ResidualsWithoutCovariance, OnlyFittedResidualsArePrinted) {
  for (const auto& [fixture, file, extra, status] :
       std::vector<std::tuple<std::string, std::string, std::string, int>>{
           {"r6_residuals", "noident.ks8", "", 1},
           {"r1_nonadmissible", "heywood.ks8", " RS PC", 1},
           {"s2_singular", "sing_ml.ks8", " RS PC", 1}}) {
    TempDir dir;
    std::string text = readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture + "/" + file);
    const size_t ou = text.find("OU ");
    ASSERT_NE(ou, std::string::npos);
    text.insert(text.find('\n', ou), extra);
    drivertest::writeFile(dir.file(file), text);
    ASSERT_EQ(r2test::runKorvelIn(dir, file, "r.out"), status) << fixture;
    const std::string out = readFile(dir.file("r.out"));
    const auto rep = lines(out);
    EXPECT_NE(find(rep, "         Fitted Residuals"), rep.size()) << fixture;
    EXPECT_NE(find(rep, " Summary Statistics for Fitted Residuals"), rep.size()) << fixture;
    EXPECT_EQ(find(rep, "         Standardized Residuals"), rep.size()) << fixture;
    EXPECT_EQ(find(rep, " Summary Statistics for Standardized Residuals"), rep.size()) << fixture;
    EXPECT_EQ(find(rep, "         Covariance Matrix of Parameter Estimates"), rep.size()) << fixture;
    EXPECT_FALSE(r2test::hasNonFinite(out)) << fixture;
    if (fixture == "s2_singular") {
      const size_t w = find(rep, " W_A_R_N_I_N_G: LX 3,2 may not be identified.");
      ASSERT_LT(w + 2, rep.size());
      EXPECT_EQ(rep[w + 2], "                and Standardized Residuals cannot be computed.");
      EXPECT_LT(w, find(rep, "         Fitted Residuals"));
    }
  }
}

// Standardized residuals of a two-variable group with one parameter (sigma_11):
// v_a = (gamma_aa / share - d_a^2 V) / n', gamma from Sigma = [[2, .5], [.5, 1]].
TEST(StandardizedResiduals, ClosedForm) {
  const std::vector<double> sigma = {2.0, 0.5, 1.0};
  const std::vector<double> res = {0.1, 0.2, -0.1};
  const std::vector<double> delta = {1.0, 0.0, 0.0};
  const std::vector<double> v = {6.0};
  ResidualModel m;
  m.p = 2;
  m.residuals = res;
  m.sigma = sigma;
  m.delta = delta;
  m.v = v;
  m.q = 1;
  m.share = 0.5;
  m.nprime = 100.0;
  auto z = standardizedResiduals(m);
  ASSERT_EQ(z.size(), 3u);
  EXPECT_NEAR(z[0], 0.1 / std::sqrt((8.0 / 0.5 - 6.0) / 100.0), 1e-12);
  EXPECT_NEAR(z[1], 0.2 / std::sqrt((2.0 * 1.0 + 0.25) / 0.5 / 100.0), 1e-12);
  EXPECT_NEAR(z[2], -0.1 / std::sqrt(2.0 / 0.5 / 100.0), 1e-12);

  // a residual whose variance is not above 1e-10 keeps 0
  const std::vector<double> exact = {16.0};
  m.v = exact;
  z = standardizedResiduals(m);
  EXPECT_EQ(z[0], 0.0);
  const std::vector<double> beyond = {20.0};
  m.v = beyond;
  EXPECT_EQ(standardizedResiduals(m)[0], 0.0);

  // correlations: the diagonal stays 0
  m.v = v;
  m.ma = 3;
  z = standardizedResiduals(m);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(z[2], 0.0);
  EXPECT_NE(z[1], 0.0);

  // means: the mean of variable j has the variance sigma_jj
  const std::vector<double> resMeans = {0.1, 0.2, -0.1, 0.3, -0.2};
  const std::vector<double> deltaMeans = {1.0, 0.0, 0.0, 0.0, 0.0};
  m.ma = 0;
  m.means = true;
  m.residuals = resMeans;
  m.delta = deltaMeans;
  z = standardizedResiduals(m);
  ASSERT_EQ(z.size(), 5u);
  EXPECT_NEAR(z[3], 0.3 / std::sqrt(2.0 / 0.5 / 100.0), 1e-12);
  EXPECT_NEAR(z[4], -0.2 / std::sqrt(1.0 / 0.5 / 100.0), 1e-12);
}

TEST(ResultStandardErrors, NonPositiveVarianceGivesOne) {
  const std::vector<double> v = {4.0, 0.1, -2.0, 0.0, 0.0, 0.0};
  EXPECT_DOUBLE_EQ(resultStandardError(v, 1, 100.0), 0.2);
  EXPECT_EQ(resultStandardError(v, 2, 100.0), 1.0);
  EXPECT_EQ(resultStandardError(v, 3, 100.0), 1.0);
  EXPECT_EQ(resultStandardError(v, 4, 100.0), 1.0);  // beyond the matrix
}

#include "testdata/r6_noncen/noncen.inc"

// The expected non-centrality of a relative error uniform on (-2%, 2%) of every moment of a
// model t R0 fitted exactly: the mean over simulated disturbances (reference.py).
TEST(Noncentrality, MatchesSimulation) {
  NoncenInput in;
  in.p = 3;
  in.s = kS;
  in.sigmaInverse = kSInverse;
  in.delta = kDelta;
  in.v = kV;
  in.q = 1;
  in.nobs = kNobs;
  in.error = kError;
  EXPECT_NEAR(noncentrality(in), kExpectedNcp, 0.01 * kExpectedNcp);
  // quadratic in the error
  in.error = 2.0 * kError;
  EXPECT_NEAR(noncentrality(in), 4.0 * kExpectedNcp, 0.04 * kExpectedNcp);
  // no derivatives: nothing to form
  in.q = 0;
  EXPECT_EQ(noncentrality(in), 0.0);
}

// Closed forms of NOBS e^2 / 3 * sum_a s_a^2 (W_aa - (W P W)_aa), W the normal-theory weights
// at Sigma-hat^-1, P = D V D'. A model whose moments do not move with its parameter (D = 0) at
// S = [[4, 1], [1, 2]]: W_aa = (s^11)^2 / 2, s^22 s^11 + (s^21)^2, (s^22)^2 / 2 = 2/49, 9/49, 8/49,
// so Q = 16 * 2/49 + 9/49 + 4 * 8/49 = 73/49 (the diagonal left out with correlations: 9/49). A
// saturated model (Sigma = theta, V = 1 / W) has no non-centrality.
TEST(Noncentrality, ClosedForms) {
  // one parameter, NOBS = 100, a maximum relative error of 3 percent
  const auto input = [](int p, const std::vector<double>& s, const std::vector<double>& si,
                        const std::vector<double>& delta, const std::vector<double>& v) {
    NoncenInput in;
    in.p = p;
    in.s = s;
    in.sigmaInverse = si;
    in.delta = delta;
    in.v = v;
    in.q = 1;
    in.nobs = 100.0;
    in.error = 3.0;
    return in;
  };
  const std::vector<double> s = {4.0, 1.0, 2.0}, si = {2.0 / 7.0, -1.0 / 7.0, 4.0 / 7.0};
  const std::vector<double> zero = {0.0, 0.0, 0.0}, v = {1.0};
  NoncenInput in = input(2, s, si, zero, v);
  EXPECT_NEAR(noncentrality(in), 100.0 * 0.03 * 0.03 / 3.0 * 73.0 / 49.0, 1e-13);
  in.ma = 3;
  EXPECT_NEAR(noncentrality(in), 100.0 * 0.03 * 0.03 / 3.0 * 9.0 / 49.0, 1e-13);

  const std::vector<double> s1 = {2.0}, si1 = {0.5}, d1 = {1.0}, v1 = {8.0};  // W = 1/8
  EXPECT_NEAR(noncentrality(input(1, s1, si1, d1, v1)), 0.0, 1e-15);
}

// OU RS ER=5: the two lines of the non-centrality.
TEST(Noncentrality, PrintedWithTheRelativeError) {
  TempDir dir;
  const auto rep = runWithOptions(dir, "RS ER=5");
  size_t at = rep.size();
  for (size_t i = 0; i < rep.size(); ++i)
    if (trim(rep[i]).rfind("Estimated Non-Centrality Parameter = ", 0) == 0) at = i;
  ASSERT_LT(at + 1, rep.size());
  EXPECT_GT(std::stod(trim(rep[at]).substr(37)), 0.0);
  EXPECT_EQ(rep[at + 1], " at Randomized Maximum Relative Error =  5.0%");
  EXPECT_LT(at, find(rep, "         Fitted Covariance Matrix"));
}

}  // namespace
}  // namespace korvel
