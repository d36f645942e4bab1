// korvel87's estimates in closed form (ME=TS, ME=IV) and the admissibility of the model given
// (testdata/closed_form): near-collinear regressors solved as lm solves them, IV estimates that
// follow a change of units, an improper solution said for every estimator, and only the model's
// own matrices checked.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::TempDir;

struct Outcome {
  int status = -1;
  std::string report;
};

Outcome run(const TempDir& dir, const std::string& name, const std::string& text) {
  drivertest::writeFile(dir.file(name + ".ks8"), text);
  Outcome r;
  r.status = drivertest::runKorvel(dir, {name + ".ks8", name + ".out", "-NWIN"});
  r.report = drivertest::readFile(dir.file(name + ".out"));
  return r;
}

// The fixture's command file with its first `from` replaced by `to`, run in a folder of its own.
Outcome runFixture(const std::string& file, const std::string& from, const std::string& to) {
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "closed_form");
  std::string text = drivertest::readFile(dir.file(file));
  text.replace(text.find(from), from.size(), to);
  return run(dir, "run", text);
}

// The numbers of the row that begins with label after the first occurrence of title (and of
// matrix after it, when given).
std::vector<double> rowAfter(const std::string& report, const std::string& title, const std::string& label,
                             const std::string& matrix = "") {
  size_t t = report.find(title);
  if (t != std::string::npos && !matrix.empty()) t = report.find(matrix, t);
  if (t == std::string::npos) return {};
  const size_t r = report.find("\n" + label + " ", t);
  if (r == std::string::npos) return {};
  std::istringstream is(report.substr(r + 1 + label.size(), report.find('\n', r + 1) - r - 1 - label.size()));
  std::vector<double> v;
  for (double x; is >> x;) v.push_back(x);
  return v;
}

// Employment on six regressors whose largest R-squared on the others is 0.9994 (R's longley):
// TSLS and ML give lm's coefficients and residual variance (longley.R), status 0.
TEST(ClosedFormCli, NearCollinearRegressorsAreEstimatedAsLmEstimatesThem) {
  const std::vector<double> lm = {0.01506187227, -0.03581917929, -0.02020229804, -0.01033226867,
                                  -0.05110410565, 1.829151465};
  const double residual = 0.0557616037;  // RSS / (N - 1)
  for (const std::string method : {"TS", "ML"}) {
    SCOPED_TRACE(method);
    const Outcome r = runFixture("longley.ks8", "ME=TS", "ME=" + method);
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report.find("not estimable"), std::string::npos);
    const std::string title = method == "TS" ? "Initial Estimates (TSLS)" : "KORVEL Estimates";
    const std::vector<double> ga = rowAfter(r.report, title, "     EMPL");
    ASSERT_EQ(ga.size(), 6u) << r.report;
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(ga[k], lm[k], 0.5e-6 + 1e-12) << k;
    // the residual variance: a labelled row of the initial estimates, the value under the
    // rule of the ML estimates
    const size_t p = r.report.find(" PSI\n", r.report.find(title));
    ASSERT_NE(p, std::string::npos);
    const double psi = method == "TS" ? drivertest::numberAfter(r.report.substr(p), "\n     EMPL")
                                      : drivertest::numberAfter(r.report.substr(p), "--------\n");
    EXPECT_NEAR(psi, residual, 0.5e-6 + 1e-12);
  }
}

// The IV estimates of the three-factor model with X1 times 0.001 and X4 times 1000: the
// loadings of the variables in other units follow them (LX(2,1) times 1000, LX(5,2) divided by
// 1000), the others stay; the error variance of X1 is 10^-6 of its own and no run warns.
TEST(ClosedFormCli, InstrumentalVariablesFollowTheUnitsOfTheData) {
  struct Units {
    int column;  // 0-based
    double factor;
  };
  std::map<std::string, std::vector<std::vector<double>>> loadings;  // per run: rows X1..X9
  std::map<std::string, double> td1;
  for (const auto& [name, u] : std::vector<std::pair<std::string, Units>>{
           {"original", {-1, 1.0}}, {"x1", {0, 0.001}}, {"x4", {3, 1000.0}}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "closed_form");
    std::ifstream in(dir.file("hs1939.dat"));
    std::ostringstream out;
    out.precision(17);
    int k = 0;
    for (double x; in >> x; ++k) out << (k % 9 == u.column ? x * u.factor : x) << ((k + 1) % 9 == 0 ? "\n" : " ");
    drivertest::writeFile(dir.file("scaled.dat"), out.str());
    std::string text = drivertest::readFile(dir.file("hs1939_iv.ks8"));
    text.replace(text.find("FI=hs1939.dat"), 13, "FI=scaled.dat");
    const Outcome r = run(dir, "run", text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report.find("W_A_R_N_I_N_G"), std::string::npos) << r.report;
    for (int v = 1; v <= 9; ++v) {
      const std::vector<double> row = rowAfter(r.report, "Initial Estimates (IV)", "       X" + std::to_string(v));
      ASSERT_EQ(row.size(), 3u) << r.report;
      loadings[name].push_back(row);
    }
    const std::vector<double> td = rowAfter(r.report, "Initial Estimates (IV)", "       X1", " THETA-DELTA\n");
    ASSERT_FALSE(td.empty());
    td1[name] = td[0];
  }
  const auto& o = loadings["original"];
  for (int v = 0; v < 9; ++v)
    for (int f = 0; f < 3; ++f) {
      const double x1 = (v == 1 || v == 2) && f == 0 ? o[v][f] * 1000.0 : o[v][f];
      EXPECT_NEAR(loadings["x1"][v][f], x1, 0.5e-6 * 1000.0 + 1e-9) << v << " " << f;
      if (!((v == 4 || v == 5) && f == 1)) {
        EXPECT_NEAR(loadings["x4"][v][f], o[v][f], 0.5e-6 + 1e-12) << v << " " << f;
      } else {
        EXPECT_NEAR(loadings["x4"][v][f] * 1000.0, o[v][f], 1e-3) << v << " " << f;
      }
    }
  EXPECT_GT(td1["original"], 0.0);
  EXPECT_NEAR(td1["x1"], 0.0, 1e-6);
}

// A one-factor model whose first indicator has an error variance of -0.35 (and a squared
// multiple correlation of 1.35, in closed form: 0.9 * 0.6 / 0.4): every estimator says so
// before its estimates.
TEST(ClosedFormCli, ImproperSolutionsAreSaidForEveryEstimator) {
  for (const std::string method : {"TS", "IV", "ML"}) {
    SCOPED_TRACE(method);
    const Outcome r = runFixture("heywood.ks8", "ME=TS", "ME=" + method);
    EXPECT_EQ(r.status, 0);
    const size_t w = r.report.find(" W_A_R_N_I_N_G: The solution is not admissible:\n"
                                   "                the error variance of VAR 1 is negative (-0.35), its squared "
                                   "multiple correlation 1.35 is above 1.");
    ASSERT_NE(w, std::string::npos) << r.report;
    const size_t estimates = r.report.find(method == "ML" ? "KORVEL Estimates" : "Initial Estimates (");
    EXPECT_LT(w, estimates);
  }
}

// A MIMIC model with fixed x-variables and an equality constraint has no THETA-DELTA: the
// admissibility test, at its default and after one iteration, checks only the matrices the
// model has, and the fit is lavaan's (mimic.R: chi-square 1.5257 on 5 df).
TEST(ClosedFormCli, AdmissibilityChecksOnlyTheModelsMatrices) {
  for (const std::string ad : {"", " AD=1", " AD=OFF"}) {
    SCOPED_TRACE(ad);
    const Outcome r = runFixture("mimic.ks8", "ND=3", "ND=3" + ad);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report.find("THETA-DELTA is not positive definite"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("W_A_R_N_I_N_G"), std::string::npos) << r.report;
    EXPECT_NEAR(drivertest::numberAfter(r.report, "Minimum Fit Function Chi-Square ="), 1.5257, 0.5e-3 + 1e-4);
    const std::vector<double> ga = rowAfter(r.report, "KORVEL Estimates", "    ETA 1");
    ASSERT_GE(ga.size(), 2u);
    EXPECT_NEAR(ga[0], 0.233, 0.5e-3 + 1e-9);
    EXPECT_EQ(ga[0], ga[1]);
  }
}

}  // namespace
}  // namespace korvel
