// Standardized solutions: the rescaling printer, the completely standardized solution of the
// three-factor model against the shared reference (testdata/s1_hs1939/expected.txt, written
// by make_expected.py from it), and the common metric of a model with two equal groups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/standardized.h"
#include "r2_fixture.h"
#include "report_util.h"

namespace korvel {
namespace {

using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using reporttest::findRecord;
using reporttest::parseMatrix;

TEST(Standardized, RescalingAndDeviationsThatAreNotPositive) {
  EXPECT_EQ(deviations(std::vector<double>{4.0, 0.0, -1.0}), (std::vector<double>{2.0, 1.0, 1.0}));

  r2test::ReportState rs;
  State& st = rs.st;
  st.dim.slot(slot::IP) = 2;
  st.dim.slot(slot::M) = 2;
  const std::vector<std::string> labels{"      Y1", "      Y2", "      E1", "      E2"};
  // rows / r, columns * c; a row whose deviation is not positive prints the zero marker
  const std::vector<double> a{1.0, 2.0, 3.0, 4.0}, r{2.0, 0.0}, c{1.0, 4.0};
  spmsl(st, 1, 5, a, "LAMBDA-Y", 2, 2, r, -1, c, 1, LabelList(labels));
  // packed symmetric: PSI / (r_i r_j)
  const std::vector<double> psi{4.0, 1.0, 9.0}, e{2.0, 3.0};
  spmsl(st, 5, 5, psi, "PSI", 2, 0, e, -1, e, -1, LabelList(labels));
  const auto rep = rs.report();
  const auto ly = parseMatrix(rep, 0, "LAMBDA-Y");
  ASSERT_EQ(ly.size(), 4u);
  EXPECT_DOUBLE_EQ(ly.at("Y1|E1").est, 0.5);
  EXPECT_DOUBLE_EQ(ly.at("Y1|E2").est, 4.0);
  EXPECT_DOUBLE_EQ(ly.at("Y2|E1").est, 0.0);
  const size_t y2 = findRecord(rep, "       Y2 ");
  ASSERT_LT(y2, rep.size());
  EXPECT_EQ(rep[y2], "       Y2       - -        - - ");
  const auto ps = parseMatrix(rep, 0, "PSI");
  EXPECT_DOUBLE_EQ(ps.at("E1|E1").est, 1.0);
  EXPECT_NEAR(ps.at("E2|E1").est, 0.167, 1e-12);
  EXPECT_DOUBLE_EQ(ps.at("E2|E2").est, 1.0);
}

TEST(StandardizedCli, CompletelyStandardizedThreeFactorModel) {
  TempDir dir;
  const auto ex = r2test::expected("s1_hs1939");
  // the output line of the reference run (two decimals), then three decimals
  for (const char* file : {"hs.ks8", "hs3.ks8"}) {
    ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", file, "hs.out"), 0) << file;
    const auto rep = lines(readFile(dir.file("hs.out")));
    const double half = std::string(file) == "hs.ks8" ? 0.005 : 0.0005;
    const size_t cs = findRecord(rep, " Completely Standardized Solution");
    ASSERT_LT(cs, rep.size()) << file;
    const auto lx = parseMatrix(rep, cs, "LAMBDA-X");
    const auto ph = parseMatrix(rep, cs, "Correlation Matrix of PHI");
    const auto td = parseMatrix(rep, cs, "THETA-DELTA");
    ASSERT_EQ(lx.size(), 27u) << file;
    ASSERT_EQ(td.size(), 9u) << file;
    const std::vector<std::string> factor = {"", "Visual", "Textual", "Speed"};
    int checked = 0;
    for (const auto& [name, value] : ex) {
      std::string key;
      const std::map<std::string, reporttest::Cell>* m = nullptr;
      if (name.rfind("cs_lx_", 0) == 0) {
        key = "X" + name.substr(6, 1) + "|" + factor[static_cast<size_t>(std::stoi(name.substr(8)))];
        m = &lx;
      } else if (name.rfind("cs_ph_", 0) == 0) {
        key = factor[static_cast<size_t>(std::stoi(name.substr(6, 1)))] + "|" +
              factor[static_cast<size_t>(std::stoi(name.substr(8)))];
        m = &ph;
      } else if (name.rfind("cs_td_", 0) == 0) {
        key = "|X" + name.substr(6);  // a diagonal matrix prints as one row
        m = &td;
      } else {
        continue;
      }
      ASSERT_EQ(m->count(key), 1u) << file << " " << key;
      EXPECT_NEAR(m->at(key).est, value, half + 1e-5) << file << " " << key;
      ++checked;
    }
    EXPECT_EQ(checked, 21);  // 9 loadings, 3 correlations, 9 error variances
    // the unit diagonal of the correlations, and the standardized solution before it
    EXPECT_DOUBLE_EQ(ph.at("Speed|Speed").est, 1.0);
    const size_t ss = findRecord(rep, " Standardized Solution");
    EXPECT_LT(ss, cs);
    EXPECT_NEAR(parseMatrix(rep, ss, "LAMBDA-X").at("X9|Speed").est,
                ex.at("cs_lx_9_3") * std::sqrt(1.0183872), 2 * half);
    // one group: no common metric
    EXPECT_EQ(findRecord(rep, "Common Metric"), rep.size());
  }
}

TEST(StandardizedCli, CommonMetricOfEqualGroupsIsTheWithinGroupSolution) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "groups.ks8", "groups.out"), 0);
  const auto rep = lines(readFile(dir.file("groups.out")));
  const auto ex = r2test::expected("s1_hs1939");
  size_t within = findRecord(rep, " Within Group Completely Standardized Solution");
  const size_t common = findRecord(rep, " Common Metric Completely Standardized Solution");
  ASSERT_LT(within, common);
  ASSERT_LT(common, rep.size());
  // the second group's common-metric block follows the first
  EXPECT_LT(findRecord(rep, " Common Metric Completely Standardized Solution", common + 1), rep.size());
  const auto w = parseMatrix(rep, within, "LAMBDA-X");
  const auto c = parseMatrix(rep, common, "LAMBDA-X");
  ASSERT_EQ(w.size(), 27u);
  for (const auto& [key, cell] : w) EXPECT_DOUBLE_EQ(c.at(key).est, cell.est) << key;
  EXPECT_NEAR(c.at("X1|Visual").est, ex.at("cs_lx_1_1"), 0.0005 + 1e-5);
}

}  // namespace
}  // namespace korvel
