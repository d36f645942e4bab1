// galvir27's fits as a user varies a run: each base fit at its settings and with one variable
// times 1000 or 0.001, the cases in reverse order, a constant added to a variable, or a raised
// iteration limit. Every variant ends with status 0 and prints the numbers of the base mapped
// through the change, each to its last printed digit of an independent reference kept beside
// the fixture: factanal (testdata/efa/self_check_reference.R), survreg
// (testdata/regression/censored_reference.R) and the exact two-step polychoric estimate
// (testdata/m2_polychoric/reference.py).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../../shared/tests/support/reference.h"
#include "../../shared/tests/support/self_check.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "galvir_test.h"

namespace {

namespace fs = std::filesystem;
namespace ts = galvir::testsupport;
using engines::testsupport::numbersAfter;
using engines::testsupport::printedIs;
using engines::testsupport::reverseWithinGroups;
using engines::testsupport::scaleColumn;
using engines::testsupport::shiftColumn;

// One change of the data (or of the command lines) and the map of the printed numbers under it.
struct Variant {
  std::string name;
  std::function<std::string(const std::string&)> data;  // the data file changed
  std::string extra;                                    // words added to the analysis line
  double scale = 1.0;                                   // of the dependent variable (tobit)
  double shift = 0.0;                                   // added to the first regressor (tobit)
};

// The variants of a base whose data change in column `column` (0-based; the constant goes to the
// next column).
std::vector<Variant> variants(int column) {
  return {{"base", [](const std::string& t) { return t; }, ""},
          {"limit raised", [](const std::string& t) { return t; }, " IT=200"},
          {"times 1000", [column](const std::string& t) { return scaleColumn(t, column, 1000.0); }, "", 1000.0},
          {"times 0.001", [column](const std::string& t) { return scaleColumn(t, column, 0.001); }, "", 0.001},
          {"cases reversed", [](const std::string& t) { return reverseWithinGroups(t); }, ""},
          {"constant added", [column](const std::string& t) { return shiftColumn(t, column + 1, 100.0); }, "", 1.0,
           100.0}};
}

std::string runVariant(const fs::path& dir, const fs::path& data, const Variant& v, const std::string& commands,
                       int& status) {
  ts::writeText(dir / "d.raw", v.data(ts::slurp(data)));
  const ts::JobRun r = ts::runJob(dir, commands);
  status = r.status;
  return r.report;
}

// Maximum-likelihood factor analysis of the nine Holzinger-Swineford tests, three factors:
// factanal's statistic 22.37693 and uniquenesses (the fit is on the correlations: no change of
// units, order or location moves it).
TEST(SelfCheck, FactorAnalysis) {
  const std::vector<double> uniquenesses = {0.5125280, 0.7487360, 0.5427744, 0.2791930, 0.2428773,
                                            0.3052158, 0.5022085, 0.4685496, 0.5432467};
  for (const Variant& v : variants(2)) {
    SCOPED_TRACE(v.name);
    const ts::Folder dir;
    int status = -1;
    const std::string report =
        runVariant(dir.path(), ts::testData("efa/hs.raw"), v,
                   "HS\nDA NI=9\nLA\nx1 x2 x3 x4 x5 x6 x7 x8 x9\nRA FI=d.raw\nFA NF=3" + v.extra + "\nOU MA=KM\n", status);
    ASSERT_EQ(status, 0) << report;
    const auto chi = numbersAfter(report, "Bartlett-Corrected Chi-Square with 12 Degrees of Freedom =");
    ASSERT_EQ(chi.size(), 1U) << report;
    EXPECT_TRUE(printedIs(chi[0], 22.37693055)) << chi[0];
    const size_t table = report.find(" Unrotated Factor Loadings");
    ASSERT_NE(table, std::string::npos) << report;
    for (int i = 1; i <= 9; ++i) {
      const auto row = numbersAfter(report.substr(table), "^       x" + std::to_string(i) + " ");
      ASSERT_EQ(row.size(), 4U) << report;
      EXPECT_TRUE(printedIs(row.back(), uniquenesses[static_cast<size_t>(i - 1)])) << "x" << i << " " << row.back();
    }
  }
}

// Tobit regression of AFFAIRS (censored at 0 and 12) on four variables: survreg's estimates,
// times the factor of AFFAIRS, the intercept moved by the constant added to AGE times its slope.
TEST(SelfCheck, CensoredRegression) {
  const std::vector<double> slopes = {-0.2268474979, 0.7437169983, -2.312326135, -3.115794975};
  const std::vector<std::string> names = {"AGE", "YEARSMAR", "RELIGIOU", "RATING"};
  const double intercept = 12.407104002;
  for (const Variant& v : variants(0)) {
    if (v.name == "limit raised") continue;  // the censored fit has no limit of the user's
    SCOPED_TRACE(v.name);
    const ts::Folder dir;
    int status = -1;
    const std::string report = runVariant(dir.path(), ts::testData("regression/affairs.raw"), v,
                                          "Affairs\nDA NI=5\nLA\nAFFAIRS AGE YEARSMAR RELIGIOU RATING\nRA FI=d.raw\n"
                                          "CR AFFAIRS ON AGE YEARSMAR RELIGIOU RATING\nOU MA=CM\n",
                                          status);
    ASSERT_EQ(status, 0) << report;
    const size_t at = report.find(" Estimated Censored Regression based on 601 complete cases.");
    ASSERT_NE(at, std::string::npos) << report;
    const std::string eq = report.substr(at);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(eq, m, std::regex(R"(AFFAIRS  = (-?[0-9.]+))"))) << eq;
    EXPECT_TRUE(printedIs(m[1].str(), v.scale * (intercept - v.shift * slopes[0]))) << m[1].str();
    for (size_t a = 0; a < names.size(); ++a) {
      ASSERT_TRUE(std::regex_search(eq, m, std::regex("([-+]) ([0-9.]+)\\*" + names[a] + "\\b"))) << eq;
      const std::string printed = (m[1].str() == "-" ? "-" : "") + m[2].str();
      EXPECT_TRUE(printedIs(printed, v.scale * slopes[a])) << names[a] << " " << printed;
    }
  }
}

// The polychoric correlation of the two ordinal variables of m2_polychoric/data.txt and the test
// of its model: the exact two-step estimate 0.4198990 and chi-square 11.55408 on 3 df (the
// categories are the ordered values: no change of their units or location moves them).
TEST(SelfCheck, PolychoricCorrelation) {
  for (const Variant& v : variants(0)) {
    if (v.name == "limit raised") continue;
    SCOPED_TRACE(v.name);
    const ts::Folder dir;
    int status = -1;
    const std::string report = runVariant(dir.path(), ts::testData("m2_polychoric/data.txt"), v,
                                          "Pair\nDA NI=2\nLA\nA B\nRA FI=d.raw\nOR A B\nOU MA=PM\n", status);
    ASSERT_EQ(status, 0) << report;
    const auto line = numbersAfter(report, "B vs\\.        A");
    ASSERT_GE(line.size(), 3U) << report;
    EXPECT_TRUE(printedIs(line[0], 0.419899026)) << line[0];
    EXPECT_TRUE(printedIs(line[1], 11.554080777)) << line[1];
    EXPECT_EQ(line[2], "3");
  }
}

// EM on the air quality data (four variables, 7 % of the values missing) at the default criterion:
// the finishing steps bring -2 ln L, the means and the covariances to the maximum, which maps
// through each change: -2 ln L moves by 2 n ln c for n observed values times c, a mean with its
// variable.
TEST(SelfCheck, EmEstimates) {
  const auto ref = engines::testsupport::namedVectors(ts::testData("imputation/em_reference.txt"));
  const std::vector<std::string> names = {"Ozone", "Solar.R", "Wind", "Temp"};
  const double observedOzone = ref.at("OBSERVED")[0];
  for (const Variant& v : variants(0)) {
    SCOPED_TRACE(v.name);
    const ts::Folder dir;
    // the changed data as a GVD file (the missing-value code kept)
    const std::string raw = ts::slurp(ts::testData("imputation/airquality.dat"));
    const std::vector<std::string> code{"-999999"};
    const std::string text = v.shift != 0.0   ? shiftColumn(raw, 1, v.shift, 0, ' ', code)
                             : v.scale != 1.0 ? scaleColumn(raw, 0, v.scale, 0, ' ', code)
                                              : v.data(raw);
    engines::GvdFile f;
    for (const std::string& n : names) {
      engines::GvdVariable var;
      var.name = n;
      f.vars.push_back(var);
    }
    std::istringstream in(text);
    for (double x = 0; in >> x;) f.data.push_back(x);
    {
      std::ofstream out(dir.path() / "d.gvd", std::ios::binary);
      engines::ByteWriter w(out);
      engines::writeGvd(w, f);
    }
    const std::string limit = v.name == "limit raised" ? "2000" : "200";
    const ts::JobRun r = ts::runJob(dir.path(), "Air quality\nSY='d.gvd'\nEM CC=0.00001 IT=" + limit + " TC=0\nOU MA=CM\n");
    ASSERT_EQ(r.status, 0) << r.report;
    const double factor = v.scale;
    const auto m2lnl = numbersAfter(r.report, "-2 Ln\\(L\\) =");
    ASSERT_EQ(m2lnl.size(), 1U) << r.report;
    EXPECT_TRUE(printedIs(m2lnl[0], ref.at("M2LNL")[0] + 2.0 * observedOzone * std::log(factor))) << m2lnl[0];
    const size_t means = r.report.find(" Estimated Means\n");
    ASSERT_NE(means, std::string::npos) << r.report;
    for (size_t k = 0; k < names.size(); ++k) {
      const auto row = numbersAfter(r.report.substr(means), "^ " + std::regex_replace(names[k], std::regex("\\."), "\\.") + " ");
      ASSERT_EQ(row.size(), 1U) << names[k] << r.report;
      double want = ref.at("MEAN")[k];
      if (k == 0) want *= factor;
      if (k == 1) want += v.shift;
      EXPECT_TRUE(printedIs(row[0], want)) << names[k] << " " << row[0];
    }
  }
}

}  // namespace
