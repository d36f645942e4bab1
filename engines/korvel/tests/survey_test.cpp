// Design-based standard errors of the full-information fit: the heapsort of the score
// records and their group sizes, the G matrix against its closed form, and whole runs with
// strata, clusters and weights. Reference values come from the R survey and lavaan packages
// (testdata/fiml_survey/make_expected.R).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "missing/survey.h"
#include "shared/bytestream.h"
#include "shared/units.h"

namespace korvel {
namespace {

using drivertest::numberAfter;
using drivertest::TempDir;

TEST(Survey, SortriAndSortdataGroupTheRecords) {
  struct Case {
    std::vector<double> keys;
    int sortFlag;
    std::vector<int32_t> perm, sizes;
  };
  const std::vector<Case> cases = {
      {{7, 1, 7, 1, 7, 1, 7}, 1, {6, 2, 4, 3, 5, 7, 1}, {3, 4}},
      {{3, 1, 2}, 1, {2, 3, 1}, {1, 1, 1}},
      {{1, 1, 2}, 1, {2, 1, 3}, {2, 1}},
      {{1, 2, 1, 2, 1}, 1, {5, 3, 1, 4, 2}, {3, 2}},
      {{4, 4, 4}, 1, {1, 2, 3}, {3}},        // all keys equal: no sort
      {{2, 2, 1, 2}, 0, {1, 2, 3, 4}, {2, 1, 1}},  // runs in record order
  };
  TempDir dir;
  engines::UnitTable units;
  units.open(106, (dir.path() / "rec").string(), engines::UnitTable::Form::Binary,
             engines::UnitTable::Status::Replace);
  units.open(108, (dir.path() / "cnt").string(), engines::UnitTable::Form::Binary,
             engines::UnitTable::Status::Replace);
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.keys.size());
    // two columns: the record's first position, then the key
    std::vector<double> recs;
    for (int i = 0; i < n; ++i) recs.insert(recs.end(), {double(i + 1), c.keys[size_t(i)]});
    std::vector<int32_t> perm(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) perm[size_t(i)] = i + 1;
    std::vector<double> keyvec(static_cast<size_t>(n));
    int ngroups = -1;
    sortdata(units, 106, 108, 2, n, recs, perm, 2, keyvec, ngroups, c.sortFlag);
    EXPECT_EQ(perm, c.perm);
    for (int i = 0; i < n; ++i) EXPECT_EQ(recs[size_t(2 * i)], perm[size_t(i)]);
    ASSERT_EQ(ngroups, static_cast<int>(c.sizes.size()));
    units.rewind(108);
    for (int32_t s : c.sizes) EXPECT_EQ(units.reader(108).i32(), s);
  }
  // sortri alone swaps two equal keys
  std::vector<double> k2 = {5, 5};
  std::vector<int32_t> p2 = {1, 2};
  sortri(2, k2, p2);
  EXPECT_EQ(p2, (std::vector<int32_t>{2, 1}));
}

// Two scores (q = 2); stratum 1 with PSU totals (1,2) and (3,-1); stratum 2 with (0,1),
// (2,2) and (4,0). G = sum_h n_h/(n_h-1) sum_i (z_hi - zbar_h)(z_hi - zbar_h)'.
TEST(Survey, GmatIsTheStratifiedCovarianceOfThePsuTotals) {
  const std::vector<int32_t> ni = {2, 3};
  const std::vector<double> z = {1, 2, 3, -1, 0, 1, 2, 2, 4, 0};
  const std::vector<double> zbar = {2, 0.5, 2, 1};
  // stratum 1: deviations (-1,1.5), (1,-1.5): sum dd' = [2, -3; -3, 4.5], factor 2
  // stratum 2: deviations (-2,0), (0,1), (2,-1): sum dd' = [8, -2; -2, 2], factor 1.5
  const std::vector<double> expected = {2 * 2 + 1.5 * 8, 2 * -3 + 1.5 * -2, 2 * 4.5 + 1.5 * 2};
  std::vector<double> g(3, 99.0);
  gmat(2, 2, ni, z, zbar, g);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(g[k], expected[k], 1e-12) << k;
  // a stratum of one PSU adds nothing
  gmat(2, 1, std::vector<int32_t>{1}, z, std::vector<double>{1, 2}, g);
  for (double v : g) EXPECT_EQ(v, 0.0);
}

// The standard errors printed in parentheses after the estimates heading.
std::vector<double> printedErrors(const std::string& report) {
  std::vector<double> se;
  std::istringstream is(report.substr(std::min(report.find(" KORVEL Estimates"), report.size())));
  std::string line;
  while (std::getline(is, line)) {
    const size_t p = line.find('(');
    if (p != std::string::npos && line.find_first_not_of(' ') == p)
      se.push_back(std::stod(line.substr(p + 1)));
  }
  return se;
}

TEST(SurveyCli, DesignBasedStandardErrorsAndScaleFactor) {
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) +
                                            "/tests/testdata/fiml_survey/expected.txt");
  struct Case {
    const char* input;
    size_t first;            // the first compared printed standard error (KAPPA after PHI)
    std::vector<double> se;
    double tolerance;        // relative
    int strata, clusters;    // 0: the line is absent
    double scale;            // 0: not checked
  };
  const std::vector<Case> cases = {
      {"strat.ks8", 1, ref.at("strat_se"), 1e-4, 3, 200, 0.0},
      {"stratgvd.ks8", 1, ref.at("strat_se"), 1e-4, 3, 200, 0.0},  // named in the GVD header
      {"clus1.ks8", 1, ref.at("clus_se"), 1e-4, 1, 15, 0.0},
      {"weight.ks8", 1, ref.at("weight_se"), 1e-4, 0, 0, 0.0},
      {"bfin.ks8", 0, ref.at("bfi_se"), 0.01, 1, 64, ref.at("bfi_scale")[0]},
  };
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "fiml_survey");
  engines::GvdHeader design;
  design.stratum = 2;
  design.weight = 3;
  drivertest::writeGvdFromText(dir.file("strat.gvd"), design, {"api00", "stype", "pw"},
                               drivertest::readFile(dir.file("strat.dat")), [](double v) { return v; });
  drivertest::writeFile(dir.file("stratgvd.ks8"),
                        "Strata and weights from the GVD header\nDA NI=3 NO=200\nRA FI=strat.gvd\n"
                        "SE\n1 /\nMO NX=1 NK=1 LX=ID TD=ZE KA=FR\nOU ME=ML ND=4\n");
  for (const Case& c : cases) {
    const std::string stem = std::filesystem::path(c.input).stem().string();
    EXPECT_EQ(drivertest::runKorvel(dir, {c.input, stem + ".out"}), 0) << c.input;
    const std::string report = drivertest::readFile(dir.file(stem + ".out"));
    const std::vector<double> se = printedErrors(report);
    ASSERT_GE(se.size(), c.first + c.se.size()) << c.input;
    for (size_t k = 0; k < c.se.size(); ++k)
      EXPECT_NEAR(se[c.first + k], c.se[k], c.tolerance * c.se[k]) << c.input << " " << k;
    EXPECT_NE(report.find("Chi-Square Scale Factor = "), std::string::npos) << c.input;
    EXPECT_EQ(report.find("Number of Strata   = ") != std::string::npos, c.strata > 0) << c.input;
    if (c.strata > 0) {
      EXPECT_EQ(numberAfter(report, "Number of Strata   = "), c.strata) << c.input;
      EXPECT_EQ(numberAfter(report, "Number of Clusters = "), c.clusters) << c.input;
    }
    if (c.scale > 0.0) {
      EXPECT_NEAR(numberAfter(report, "Chi-Square Scale Factor = "), c.scale, 1e-5);
      EXPECT_NEAR(numberAfter(report, "Full Information ML Chi-Square  ="), ref.at("bfi_scaled")[0],
                  0.002);
    }
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << c.input;
  }
  // the count files are gone
  EXPECT_FALSE(std::filesystem::exists(dir.file("tempfile.108")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tempfile.109")));

  // every stratum a single PSU: no design-based matrix, the model-based errors, no scaling
  EXPECT_EQ(drivertest::runKorvel(dir, {"onepsu.ks8", "onepsu.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("onepsu.out"));
  EXPECT_NE(report.find(" W_A_R_N_I_N_G: The design-based covariance matrix cannot be formed; the "
                        "standard errors are model-based."),
            std::string::npos);
  EXPECT_EQ(report.find("Chi-Square Scale Factor"), std::string::npos);
  for (const char* bad : {"NaN", " nan", "Infinity", " inf"})
    EXPECT_EQ(report.find(bad), std::string::npos) << bad;
}

// The first item in units 1e5 times larger: the same scale factor and scaled chi-square as
// the items as they are (lavaan's, testdata/fiml_survey).
TEST(SurveyCli, ScaleFactorDoesNotDependOnTheUnits) {
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) +
                                            "/tests/testdata/fiml_survey/expected.txt");
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "fiml_survey");
  std::istringstream in(drivertest::readFile(dir.file("bfin.dat")));
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double first = 0.0;
    fields >> first;
    std::string rest;
    std::getline(fields, rest);
    out.precision(17);
    out << (first == -9.0 ? first : first * 1e5) << rest << "\n";
  }
  drivertest::writeFile(dir.file("large.dat"), out.str());
  std::string command = drivertest::readFile(dir.file("bfin.ks8"));
  command.replace(command.find("bfin.dat"), 8, "large.dat");
  drivertest::writeFile(dir.file("large.ks8"), command);
  EXPECT_EQ(drivertest::runKorvel(dir, {"large.ks8", "large.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("large.out"));
  EXPECT_NEAR(numberAfter(report, "Chi-Square Scale Factor = "), ref.at("bfi_scale")[0], 1e-5);
  EXPECT_NEAR(numberAfter(report, "Full Information ML Chi-Square  ="), ref.at("bfi_scaled")[0], 0.002);
}

}  // namespace
}  // namespace korvel
