// Factor score regressions: the weights PHI LX' Sigma^-1 of the three-factor model against
// testdata/s1_hs1939/make_expected.py, and the message when the fitted covariance matrix is
// not positive definite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "estimation_fixture.h"
#include "output/factor_scores.h"
#include "r2_fixture.h"
#include "report_util.h"

namespace korvel {
namespace {

using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using reporttest::findRecord;
using reporttest::parseMatrix;

TEST(FactorScores, WeightsOfTheThreeFactorModel) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "s1_hs1939", "hs3.ks8", "hs3.out"), 0);
  const auto rep = lines(readFile(dir.file("hs3.out")));
  const auto ex = r2test::expected("s1_hs1939");
  const size_t head = findRecord(rep, " Factor Scores Regressions");
  ASSERT_LT(head, rep.size());
  // one row per ksi, one column per observed variable, in two blocks of columns
  const auto w = parseMatrix(rep, head, "KSI");
  ASSERT_EQ(w.size(), 27u);
  const std::vector<std::string> factor = {"Visual", "Textual", "Speed"};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 9; ++j) {
      const std::string key = factor[static_cast<size_t>(i - 1)] + "|X" + std::to_string(j);
      ASSERT_EQ(w.count(key), 1u) << key;
      EXPECT_NEAR(w.at(key).est, ex.at("fs_" + std::to_string(i) + "_" + std::to_string(j)), 0.0005 + 1e-5) << key;
    }
  // no etas: no ETA matrix
  EXPECT_TRUE(parseMatrix(rep, head, "ETA").empty());
}

TEST(FactorScores, FittedMatrixNotPositiveDefinite) {
  auto pr = estest::fullModel(0, false);
  r2test::ReportState rs;
  // the report of the fixture's state
  pr.st.units.open(3, rs.dir.file("fs.out"), engines::UnitTable::Form::Text,
                   engines::UnitTable::Status::Replace);
  pr.st.lunits.report = 3;
  pr.set(1, mat::TE, 1, 1, -5.0, 12);  // a negative error variance larger than the variance
  std::string name;
  fscore(pr.st, name);
  pr.st.units.flush(3);
  const auto rep = lines(readFile(rs.dir.file("fs.out")));
  ASSERT_GE(rep.size(), 4u);
  EXPECT_EQ(rep[3], " Factor Scores Regressions");
  const size_t w = findRecord(rep, "W_A_R_N_I_N_G: Fitted Covariance Matrix not positive definite.");
  ASSERT_LT(w + 2, rep.size());
  EXPECT_EQ(rep[w], "          W_A_R_N_I_N_G: Fitted Covariance Matrix not positive definite.");
  EXPECT_EQ(rep[w + 2], std::string(25, ' ') + "Factor Scores Regressions can not be computed.");
  EXPECT_EQ(findRecord(rep, "KSI"), rep.size());
  EXPECT_FALSE(scoreWeights(pr.st).ok);
}

}  // namespace
}  // namespace korvel
