// Fisher scoring of the variance components: the duplication matrix, the
// information of a balanced random-intercept model against its closed form,
// and the score and likelihood at the independent ML fit of the sleepstudy
// data (testdata/lmm_sleepstudy/sleepstudy_lmm.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "estimation/fisher_scoring.h"
#include "estimation/least_squares.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::Unit;

const std::string sleep_dir = std::string(SUITE_TEST_DIR) + "/tests/testdata/lmm_sleepstudy/";

std::vector<Unit> sleep_units() {
  std::ifstream in(sleep_dir + "sleepstudy.csv");
  std::string line;
  std::getline(in, line);
  std::vector<Unit> units;
  std::string last;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string reaction, days, subject;
    std::getline(s, reaction, ',');
    std::getline(s, days, ',');
    std::getline(s, subject, ',');
    if (subject != last) units.emplace_back();
    last = subject;
    units.back().cases.push_back({std::stod(days), std::stod(reaction), 1.0});
  }
  return units;
}

// Y = B0 + B1 X under full ML with the given random coefficients, after the
// unit pass and the least squares (gamma: the least-squares fit, which is the
// GLS fit of these balanced data).
struct MlSetup {
  Analysis a{sleep_units()};
  EstimationState st;

  explicit MlSetup(bool random_slope) {
    a.random(true, random_slope);
    for (int pos = 0; pos < 2; ++pos) a.m.l2_predictors(0, pos)[1] = end_of_list;
    a.m.fixed_effect_count = 2;
    a.m.full_ml = 1;
    a.e.run.units_in_memory = 1;
    a.run();
    LeastSquaresSettings ls;
    least_squares_fit(a.e, a.m, ls, a.pass, a.d.level2_weights, st.gamma, st.sigma_squared);
    st.likelihood_constant = least_squares_close(a.e, a.m, ls, a.pass, st.sigma_squared).likelihood_constant;
    if (a.pass.P > a.pass.r) adjust_ols_for_fixed(a.e, a.m, a.pass, st.gamma);
    st.gamma_cov = a.pass.wxxw_inverse;
  }
  FisherInputs inputs() { return FisherInputs{a.pass, nullptr, false, a.pass.total_ysq, st.likelihood_constant}; }
};

TEST(FisherScoring, DuplicationMatrix) {
  const FisherWork one = make_fisher_work(1);
  EXPECT_EQ(one.c, 2);
  EXPECT_EQ(one.dup, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(one.selector, (std::vector<double>{0.0, 1.0}));
  // r = 2: columns (0,0), (1,0), (1,1), sigma^2; rows k r + l.
  const FisherWork two = make_fisher_work(2);
  EXPECT_EQ(two.c, 4);
  EXPECT_EQ(two.dup, (std::vector<double>{1, 0, 0, 0,  //
                                          0, 1, 0, 0,  //
                                          0, 1, 0, 0,  //
                                          0, 0, 1, 0}));
}

// One-way random effects, J groups of n: with lambda = s2 + n tau,
// I_tt = J n^2 / (2 lambda^2), I_ts = J n / (2 lambda^2),
// I_ss = J ((n - 1) / s2^2 + 1 / lambda^2) / 2.
TEST(FisherScoring, RandomInterceptInformationIsClosedForm) {
  MlSetup s(false);
  const double tau = 500.0, s2 = 600.0, J = 18.0, n = 10.0;
  s.st.tau = {tau};
  s.st.sigma_squared = s2;
  FisherWork fw = make_fisher_work(1);
  double ll = 0.0, ll_prev = 0.0;
  ASSERT_EQ(fisher_scoring_step(s.a.e, 1, s.inputs(), s.st, fw, ll, ll_prev), 1);
  const double lambda = s2 + n * tau;
  const double itt = J * n * n / (2 * lambda * lambda), its = J * n / (2 * lambda * lambda);
  const double iss = J * ((n - 1) / (s2 * s2) + 1 / (lambda * lambda)) / 2;
  EXPECT_NEAR(fw.information[0], itt, 1e-12 * itt);
  EXPECT_NEAR(fw.information[1], its, 1e-12 * its);
  EXPECT_NEAR(fw.information[2], its, 1e-12 * its);
  EXPECT_NEAR(fw.information[3], iss, 1e-12 * iss);
  const double det = itt * iss - its * its;
  EXPECT_NEAR(fw.covariance[0], iss / det, 1e-9 * iss / det);
  EXPECT_NEAR(fw.covariance[3], itt / det, 1e-9 * itt / det);
  EXPECT_EQ(ll, 0.0);  // mode 1 leaves the likelihood pair alone
}

// At the ML estimates the score vanishes and the likelihood is the reference's.
TEST(FisherScoring, ScoreVanishesAtTheMlFit) {
  MlSetup s(true);
  s.st.tau = {565.47696613, 11.05512239, 11.05512239, 32.68178525};
  s.st.sigma_squared = 654.94570576;
  FisherWork fw = make_fisher_work(2);
  double ll = 1.0, ll_prev = 0.0;
  ASSERT_EQ(fisher_scoring_step(s.a.e, 0, s.inputs(), s.st, fw, ll, ll_prev), 1);
  EXPECT_EQ(ll_prev, 1.0);
  EXPECT_NEAR(-2.0 * ll, 1751.93934449, 1e-7 * 1751.9);
  for (int p = 0; p < fw.c; ++p) {
    // Score in units of its standard deviation (the reference is an optimiser's result).
    const double sd = std::sqrt(fw.information[static_cast<std::size_t>(p * fw.c + p)]);
    EXPECT_LT(std::fabs(fw.score[static_cast<std::size_t>(p)]) / sd, 1e-3) << p;
  }
  EXPECT_NEAR(s.st.gamma[0], 251.40510, 1e-6 * 251.4);
  EXPECT_NEAR(s.st.gamma[1], 10.46729, 1e-5 * 10.47);
  EXPECT_NEAR(std::sqrt(s.st.sigma_squared * s.st.gamma_cov[0]), 6.632123, 1e-5 * 6.63);
  EXPECT_NEAR(std::sqrt(s.st.sigma_squared * s.st.gamma_cov[3]), 1.502230, 1e-5 * 1.50);
}

// Away from the optimum the score is the gradient of the likelihood: central
// differences of the mode-0 likelihood in each parameter.
TEST(FisherScoring, ScoreIsTheLikelihoodGradient) {
  const std::vector<double> tau = {500.0, 20.0, 20.0, 40.0};
  const double s2 = 700.0;
  auto likelihood = [&](int p, double h) {
    MlSetup s(true);
    s.st.tau = tau;
    s.st.sigma_squared = s2;
    if (p == 0) s.st.tau[0] += h;
    if (p == 1) s.st.tau[1] = s.st.tau[2] = tau[1] + h;
    if (p == 2) s.st.tau[3] += h;
    if (p == 3) s.st.sigma_squared += h;
    FisherWork fw = make_fisher_work(2);
    double ll = 0.0, ll_prev = 0.0;
    EXPECT_EQ(fisher_scoring_step(s.a.e, 0, s.inputs(), s.st, fw, ll, ll_prev), 1);
    return std::make_pair(ll, fw.score);
  };
  const std::vector<double> score = likelihood(-1, 0.0).second;
  for (int p = 0; p < 4; ++p) {
    const double h = 1e-3;
    const double numeric = (likelihood(p, h).first - likelihood(p, -h).first) / (2 * h);
    EXPECT_NEAR(score[static_cast<std::size_t>(p)], numeric, 1e-5 * std::fabs(numeric) + 1e-9) << p;
  }
}

// A weighted run never scores; a fixed sigma^2 leaves its score at 0.
TEST(FisherScoring, WeightedRunsAndFixedSigma) {
  MlSetup s(true);
  s.st.tau = {565.0, 11.0, 11.0, 32.0};
  s.st.sigma_squared = 650.0;
  FisherWork fw = make_fisher_work(2);
  double ll = 0.0, ll_prev = 0.0;
  const std::vector<double> weights(18, 1.0);
  FisherInputs weighted = s.inputs();
  weighted.level2_weights = &weights;
  EXPECT_EQ(fisher_scoring_step(s.a.e, 0, weighted, s.st, fw, ll, ll_prev), 0);
  FisherInputs fixed = s.inputs();
  fixed.fixed_sigma = true;
  ASSERT_EQ(fisher_scoring_step(s.a.e, 0, fixed, s.st, fw, ll, ll_prev), 1);
  EXPECT_EQ(fw.score[3], 0.0);
  EXPECT_EQ(fw.covariance[3 * 4 + 3], 0.0);  // only the Tau block is inverted
}

}  // namespace
}  // namespace trv
