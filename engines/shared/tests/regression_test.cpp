// Least-squares equations from covariance and moment matrices. The matrices, means and the
// expected estimates were printed by testdata/regression/regression_reference.R (lm, ivreg).
#include "shared/regression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace engines;

// mtcars: MPG WT HP
const std::vector<double> kCarsCov = {36.3241028226, -5.11668467742, 0.957378967742,
                                      -320.732056452, 44.1926612903, 4700.86693548};
const std::vector<double> kCarsMeans = {20.090625, 3.21725, 146.6875};
// the same as uncentred moments (divided by N) with the constant as variable 4
const std::vector<double> kCarsMoments = {438.8221875, 59.679775, 11.2781584375, 2636.334375, 514.742,
                                          26071.1875, 20.090625, 3.21725, 146.6875, 1};
const std::vector<double> kCarsMomentMeans = {20.090625, 3.21725, 146.6875, 1};

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double rel) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], std::abs(want[i]) * rel) << i;
}

TEST(RegressEquation, OrdinaryLeastSquaresFromCovariancesAndFromMoments) {
  const std::vector<double> coef = {37.2272701164, -3.8778307424, -0.0317729469822};
  const std::vector<double> se = {1.598787538, 0.632733494377, 0.00902970967586};
  const std::vector<int> x = {2, 3};
  const RegressionResult r = regressEquation(kCarsCov, kCarsMeans, 32.0, 1, x, {}, RegressionOptions{});
  ASSERT_EQ(r.status, RegressionResult::Good);
  expectNear(r.b, coef, 1e-9);
  expectNear(r.se, se, 1e-8);
  EXPECT_NEAR(r.rsq, 0.826785451883, 1e-10);
  EXPECT_NEAR(r.errorVariance, 6.29186305618, 1e-9);
  EXPECT_NEAR(r.t[1], coef[1] / se[1], 1e-6);

  // the moment matrix with the constant as a regressor: no separate intercept, same equation
  RegressionOptions mm;
  mm.intercept = false;
  mm.momentsToCovariances = true;
  mm.dfOffset = 0;
  const std::vector<int> xc = {2, 3, 4};
  const RegressionResult q = regressEquation(kCarsMoments, kCarsMomentMeans, 32.0, 1, xc, {}, mm);
  ASSERT_EQ(q.status, RegressionResult::Good);
  expectNear(q.b, {coef[1], coef[2], coef[0]}, 1e-9);
  expectNear(q.se, {se[1], se[2], se[0]}, 1e-8);
  EXPECT_NEAR(q.rsq, 0.826785451883, 1e-10);
}

TEST(RegressEquation, TwoStageLeastSquaresWithTheInterceptStandardError) {
  // CigarettesSW 1995: LPACKS LPRICE TDIFF
  const std::vector<double> s = {0.0592175040953, -0.0198074297126, 0.0163285224912,
                                 -0.271194852776, 0.250275161813, 8.14462909266};
  const std::vector<double> m = {4.53883732663, 4.78137988796, 5.36412909397};
  const std::vector<int> x = {2}, z = {3};
  const RegressionResult r = regressEquation(s, m, 48.0, 1, x, z, RegressionOptions{});
  ASSERT_EQ(r.status, RegressionResult::Good);
  expectNear(r.b, {9.71987728836, -1.08358676431}, 1e-9);
  expectNear(r.se, {1.51410358645, 0.316614516308}, 1e-8);
}

TEST(RegressEquation, SingularMatricesAndNoDegreesOfFreedom) {
  // a regressor without variance: the matrix of the regressors is named
  const std::vector<double> s = {2.0, 1.0, 1.0, 0.0, 0.0, 0.0};
  const std::vector<double> m = {1.0, 2.0, 3.0};
  const std::vector<int> x = {2, 3};
  RegressionResult r = regressEquation(s, m, 10.0, 1, x, {}, RegressionOptions{});
  EXPECT_EQ(r.status, RegressionResult::Singular);
  EXPECT_EQ(r.singular, x);
  // an instrument without variance: the instruments are named
  const std::vector<int> x2 = {2}, z = {3};
  r = regressEquation(s, m, 10.0, 1, x2, z, RegressionOptions{});
  EXPECT_EQ(r.status, RegressionResult::Singular);
  EXPECT_EQ(r.singular, z);

  // N - nind - 1 = 0: estimates and R2, no standard errors
  const std::vector<double> s2 = {2.0, 1.0, 1.0};
  const std::vector<int> one = {2};
  r = regressEquation(s2, m, 2.0, 1, one, {}, RegressionOptions{});
  EXPECT_TRUE(r.noDegreesOfFreedom);
  expectNear(r.b, {1.0 - 1.0 * 2.0, 1.0}, 1e-12);
  EXPECT_NEAR(r.rsq, 0.5, 1e-12);
  EXPECT_EQ(r.se, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(r.t, (std::vector<double>{0.0, 0.0}));
}

TEST(RegressEquation, MomentMatrixAsItComesWithOneMoreDegreeOfFreedomUsed) {
  // the constant named as a regressor, the moments used unchanged, sigma2 over N - nind - 1
  RegressionOptions k;
  k.intercept = false;
  k.dfOffset = 1;
  const std::vector<int> xc = {2, 3, 4};
  const RegressionResult r = regressEquation(kCarsMoments, kCarsMomentMeans, 32.0, 1, xc, {}, k);
  ASSERT_EQ(r.status, RegressionResult::Good);
  expectNear(r.b, {-3.8778307424, -0.0317729469822, 37.2272701164}, 1e-9);
  EXPECT_NEAR(r.sigma2, r.errorVariance / (32.0 - 3.0 - 1.0), 1e-12);
  // uncentred: R2 = 1 - SSE / (N * mean of y^2)
  EXPECT_NEAR(r.rsq, 1.0 - 6.29186305618 * 31.0 / 32.0 / 438.8221875, 1e-9);
}

TEST(Instvar, NamesFromColumn26WrappedBeforeColumn80) {
  EXPECT_EQ(instvar({"TDIFF   "}), (std::vector<std::string>{" Instrumental Variables: TDIFF    "}));
  const std::vector<std::string> names(8, "  ABCDEFG");  // seven fit in columns 26-80
  const std::vector<std::string> lines = instvar(names);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("ABCDEFG"), 25u);  // column 26
  EXPECT_LE(lines[0].find_last_not_of(' ') + 1, 80u);
  EXPECT_EQ(lines[1].find("ABCDEFG"), 24u);  // column 25
  EXPECT_EQ(singularWarning("H", {"A", "B"}), (std::vector<std::string>{"H", " A  B "}));
}

}  // namespace
