// The EM iterations of a linear two-level model against an independent fit
// of the sleepstudy data (testdata/lmm_sleepstudy/sleepstudy_lmm.txt, REML
// and full ML), and the iteration report.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "estimation/iteration_control.h"
#include "estimation/least_squares.h"
#include "estimation/start_values.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::Unit;

const std::string sleep_dir = std::string(SUITE_TEST_DIR) + "/tests/testdata/lmm_sleepstudy/";

// Subjects of sleepstudy.csv as units: x = Days, y = Reaction.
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

// The numbers of one block of sleepstudy_lmm.txt.
struct Reference {
  double gamma[2], se[2], tau00, tau11, tau01, sigma2, deviance;
};

Reference reference(bool reml) {
  std::ifstream in(sleep_dir + "sleepstudy_lmm.txt");
  std::string line;
  Reference r{};
  bool mine = false;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("## ", 0) == 0) mine = (lines[i].find("REML = TRUE") != std::string::npos) == reml;
    if (!mine) continue;
    auto two = [&](double* v) { std::stringstream(lines[i + 2]) >> v[0] >> v[1]; };
    if (lines[i] == "fixed effects:") two(r.gamma);
    if (lines[i] == "standard errors:") two(r.se);
    if (lines[i].rfind("Tau (covariance", 0) == 0) {
      auto last = [&](std::size_t k) {
        std::stringstream s(lines[i + k]);
        std::string w, v;
        while (s >> w) v = w;
        return std::stod(v);
      };
      r.tau00 = last(2);
      r.tau11 = last(3);
      r.tau01 = last(4);
      r.sigma2 = last(5);
    }
    if (lines[i].rfind("deviance", 0) == 0) r.deviance = std::stod(lines[i].substr(lines[i].find("):") + 2));
  }
  return r;
}

// Y = B0 + B1 X with both coefficients random and no level-2 predictor.
// Unbalanced data: subject j keeps its first 4 + j % 7 days.
std::vector<Unit> unbalanced_units() {
  std::vector<Unit> units = sleep_units();
  for (std::size_t j = 0; j < units.size(); ++j) units[j].cases.resize(4 + j % 7);
  return units;
}

std::vector<Unit> weighted_units(std::vector<Unit> units, const std::vector<double>& weights) {
  for (std::size_t j = 0; j < weights.size() && j < units.size(); ++j) units[j].w = weights[j];
  return units;
}

struct SleepFit {
  Analysis a;
  TableLabels labels;
  EstimationState st;
  IterationResult result;
  StartValues start;

  // weights: unit weights (the level-2 variable W as the weight), or none; units: other
  // data than sleepstudy's; slope_random: the slope's random effect
  SleepFit(bool ml, int max_iterations, int continue_at_limit = 0, bool streams = false, bool unbalanced = false,
           const std::vector<double>& weights = {}, const std::vector<Unit>* units = nullptr, bool slope_random = true)
      : a(weighted_units(units != nullptr ? *units : unbalanced ? unbalanced_units() : sleep_units(), weights)) {
    a.random(true, slope_random);
    for (int pos = 0; pos < 2; ++pos) a.m.l2_predictors(0, pos)[1] = end_of_list;
    a.m.fixed_effect_count = 2;
    a.m.full_ml = ml ? 1 : 0;
    a.m.max_iterations = max_iterations;
    a.m.continue_at_limit = continue_at_limit;
    a.m.stop_micro = 1e-9;
    if (streams) {
      a.use_work_streams();
    } else {
      a.e.run.units_in_memory = 1;
    }
    labels.random.names = {intercept_name(1), make_var_name("x")};
    labels.random.numbers = {"0", "1"};
    if (!slope_random) {
      labels.random.names.pop_back();
      labels.random.numbers.pop_back();
    }
    labels.headings = {"", ""};
    labels.effects = {"INTRCPT2", "INTRCPT2"};
    UnitPassSettings s;
    if (!weights.empty()) {
      a.m.l2_weight_var = 1;
      s.weighted = true;
    }
    a.run(s);
    LeastSquaresSettings ls;
    least_squares_fit(a.e, a.m, ls, a.pass, a.d.level2_weights, st.gamma, st.sigma_squared);
    const LeastSquaresResult lsr = least_squares_close(a.e, a.m, ls, a.pass, st.sigma_squared);
    st.likelihood_constant = lsr.likelihood_constant;
    st.gamma_cov = a.pass.wxxw_inverse;
    start = starting_values(a.e, a.m, labels.random, a.pass, st);
  }

  void iterate(const std::vector<double>* weights = nullptr) {
    EmInputs in{a.m, labels, a.pass, weights, weights != nullptr, st.likelihood_constant, {178, 178}};
    result = run_iterations(a.e, a.m, in, st);
  }
};

void expect_rel(double got, double want, double tol, const char* what) {
  EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

TEST(EmIteration, SleepstudyMatchesReference) {
  for (int run = 0; run < 4; ++run) {
    const bool ml = run % 2 == 1, streams = run >= 2;
    SCOPED_TRACE(std::string(ml ? "full ML" : "REML") + (streams ? ", unit work streams" : ", memory"));
    SleepFit f(ml, 500, 0, streams);
    f.iterate();
    const Reference ref = reference(!ml);
    EXPECT_TRUE(f.result.converged);
    const double tol = 1e-4;
    for (int k = 0; k < 2; ++k) {
      expect_rel(f.st.gamma[static_cast<std::size_t>(k)], ref.gamma[k], tol, "gamma");
      expect_rel(std::sqrt(f.st.sigma_squared * f.st.gamma_cov[static_cast<std::size_t>(3 * k)]), ref.se[k], tol,
                 "standard error");
    }
    expect_rel(f.st.tau[0], ref.tau00, tol, "tau00");
    expect_rel(f.st.tau[1], ref.tau01, tol, "tau01");
    expect_rel(f.st.tau[2], ref.tau01, tol, "tau10");
    expect_rel(f.st.tau[3], ref.tau11, tol, "tau11");
    expect_rel(f.st.sigma_squared, ref.sigma2, tol, "sigma2");
    // The deviance -2 LL, the likelihood constant included, is the reference criterion.
    expect_rel(-2.0 * f.st.log_likelihood, ref.deviance, 1e-6, "deviance");
    const std::string report = f.a.report();
    EXPECT_NE(report.find("\nIterations stopped due to small change in likelihood function\n"), std::string::npos);
    EXPECT_NE(report.find(format_text(" Sigma_squared = %12.5lf\n", f.st.sigma_squared)), std::string::npos);
    // Reliabilities: the mean of Tau_kk / (s2 (X'X)^-1_kk + Tau_kk); every subject has Days 0..9.
    const double inv00 = 0.345454545454545, inv11 = 1.0 / 82.5;
    expect_rel(f.result.reliabilities[0], f.st.tau[0] / (f.st.sigma_squared * inv00 + f.st.tau[0]), 1e-10, "rel0");
    expect_rel(f.result.reliabilities[1], f.st.tau[3] / (f.st.sigma_squared * inv11 + f.st.tau[3]), 1e-10, "rel1");
    // The first iteration's table shows the standard errors of its gamma, s2 V_g.  With every
    // subject's Days 0..9, Var(gamma_0) = (Tau(0)_00 + s2(0) (X'X)^-1_00) / J (start_values.txt).
    const std::size_t first = report.find("(Based on starting values of covariance components)");
    EXPECT_NE(first, std::string::npos);
    if (!ml) {
      const double se0 = std::sqrt((612.089938663 + 654.941027072 * 0.345454545454545) / 18.0);
      EXPECT_NE(report.find(format_text("%13.6lf %10.6lf", 251.405105, se0), first), std::string::npos) << report;
    }
    if (ml) {
      EXPECT_NE(report.find("Standard Errors of Tau"), std::string::npos);
      ASSERT_EQ(f.result.vc_covariance.size(), 16u);
    }
  }
}

// The iteration limit without continuing: the dots, the history of the
// iterations before the last, the warning; the last iteration never counts
// as converged, and likelihood lines after the fifth are left to the history.
TEST(EmIteration, IterationLimitWarns) {
  SleepFit f(false, 8);
  f.a.m.stop_micro = -1.0;  // no change, not even none, is small enough
  f.iterate();
  EXPECT_FALSE(f.result.converged);
  EXPECT_EQ(f.result.iterations, 8);
  EXPECT_EQ(f.a.m.max_iterations, 8);
  const std::string report = f.a.report();
  const std::string dots = std::string(51, ' ') + ".\n";
  const std::string head = dots + dots + dots + "\nThe value of the likelihood function at iteration 5 = ";
  const std::size_t at = report.find(head);
  ASSERT_NE(at, std::string::npos) << report;
  const std::size_t i6 = report.find("\nThe value of the likelihood function at iteration 6 = ", at);
  const std::size_t i7 = report.find("\nThe value of the likelihood function at iteration 7 = ", at);
  const std::size_t warning = report.find(
      "\nWARNING: the iterations were stopped prior to convergence.\n"
      "You may want to re-run the analysis with a higher number of iterations.\n"
      "\f******* ITERATION 8 *******\n\n",
      at);
  EXPECT_LT(i6, i7);
  EXPECT_LT(i7, warning);
  EXPECT_NE(warning, std::string::npos);
  // Before the closing block only the first five iterations have their line.
  EXPECT_EQ(report.find("\nThe value of the likelihood function at iteration 6 = "), i6);
  EXPECT_NE(report.find("\nThe value of the likelihood function at iteration 8 = ", warning), std::string::npos);
}

// Accelerated steps (restricted ML) and Fisher-scoring steps (full ML) reach
// the optimum of plain EM iterations on unbalanced data.
TEST(EmIteration, AcceleratedStepsReachTheSameOptimum) {
  for (bool ml : {false, true}) {
    SCOPED_TRACE(ml ? "full ML" : "REML");
    SleepFit plain(ml, 5000, 0, false, true), fast(ml, 5000, 0, false, true);
    plain.a.m.accel = 1000000;
    plain.a.m.stop_micro = fast.a.m.stop_micro = 1e-9;
    plain.iterate();
    fast.iterate();
    EXPECT_TRUE(plain.result.converged);
    EXPECT_TRUE(fast.result.converged);
    EXPECT_LT(fast.result.iterations, plain.result.iterations);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(fast.st.tau[k], plain.st.tau[k], 1e-4 * std::fabs(plain.st.tau[0]));
    EXPECT_NEAR(fast.st.sigma_squared, plain.st.sigma_squared, 1e-5 * plain.st.sigma_squared);
    EXPECT_NEAR(fast.st.log_likelihood, plain.st.log_likelihood, 1e-9 * std::fabs(plain.st.log_likelihood));
  }
}

// Unit weights of 1 change nothing: the weighted sums reduce to the plain ones.
TEST(EmIteration, UnitWeightsOfOneGiveThePlainFit) {
  const std::vector<double> ones(18, 1.0);
  SleepFit plain(false, 500), weighted(false, 500);
  plain.iterate();
  weighted.iterate(&ones);
  EXPECT_EQ(weighted.result.iterations, plain.result.iterations);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(weighted.st.tau[k], plain.st.tau[k], 1e-9 * plain.st.tau[0]);
  EXPECT_NEAR(weighted.st.sigma_squared, plain.st.sigma_squared, 1e-9 * plain.st.sigma_squared);
  EXPECT_NEAR(weighted.st.gamma[1], plain.st.gamma[1], 1e-9 * plain.st.gamma[1]);
}

// The final-point test in the factor of Tau, which weighted fits and fits where Tau is
// singular take: rows of points on sleepstudy and the verdict of each.  The maxima pass (also
// weighted ones, where the test runs inside the iterations and says nothing); a Tau 1% off, a
// Tau cut to its first principal component and Tau = 0 with the pooled least-squares fit
// (gamma the OLS estimate, sigma^2 = RSS/N: the maximum with Tau held at 0, from which the
// likelihood rises into the parameter space) fail.
TEST(EmIteration, FactoredFinalPointTest) {
  std::vector<double> unit_weights(18);
  for (std::size_t j = 0; j < unit_weights.size(); ++j) unit_weights[j] = 0.5 + static_cast<double>(j % 4) / 3.0;
  for (bool ml : {false, true}) {
    SCOPED_TRACE(ml ? "full ML" : "REML");
    SleepFit f(ml, 500), w(ml, 5000, 0, false, false, unit_weights);
    const std::vector<double>& weights = w.a.d.level2_weights;
    f.iterate();
    w.iterate(&weights);
    ASSERT_TRUE(f.result.converged);
    ASSERT_TRUE(w.result.converged);
    EXPECT_EQ(w.a.report().find("W_A_R_N_I_N_G"), std::string::npos) << w.a.report();
    const EmInputs in{f.a.m, f.labels, f.a.pass, nullptr, false, f.st.likelihood_constant, {178, 178}};
    const EmInputs win{w.a.m, w.labels, w.a.pass, &weights, true, w.st.likelihood_constant, {178, 178}};
    EXPECT_EQ(linear_final_point_failure(f.a.e, in, f.st, 2), "");
    EXPECT_EQ(linear_final_point_failure(w.a.e, win, w.st, 2), "");
    // the weighted maximum is not the plain one, nor the plain maximum the weighted one
    EXPECT_NE(linear_final_point_failure(f.a.e, in, w.st, 2), "");
    EXPECT_NE(linear_final_point_failure(w.a.e, win, f.st, 2), "");

    EstimationState off = f.st;
    off.tau[0] *= 0.99;
    const std::string stationary = linear_final_point_failure(f.a.e, in, off, 2);
    EXPECT_NE(stationary.find("(not stationary): the step of "), std::string::npos) << stationary;

    // Tau cut to rank 1: its first principal component
    EstimationState cut = f.st;
    const double a = f.st.tau[0], b = f.st.tau[1], d = f.st.tau[3];
    const double top = 0.5 * (a + d) + std::sqrt(0.25 * (a - d) * (a - d) + b * b);
    const double n = std::hypot(b, top - a), u0 = b / n, u1 = (top - a) / n;
    cut.tau = {top * u0 * u0, top * u0 * u1, top * u0 * u1, top * u1 * u1};
    EXPECT_NE(linear_final_point_failure(f.a.e, in, cut, 1).find("The final point is not a solution"), std::string::npos);
  }
  // A random intercept whose maximum lies at Tau = 0: every subject's residuals about
  // 250 + 10 days are the same ten numbers (a unit mean of 0), so the between-subject sum
  // of squares is 0; the fit ends there as a boundary maximum, its test passing.
  {
    std::vector<Unit> alike = sleep_units();
    const double noise[10] = {3.1, -7.4, 12.0, -0.6, 5.5, -9.8, 1.7, -4.2, 8.3, -8.6};
    for (std::size_t j = 0; j < alike.size(); ++j)
      for (std::size_t i = 0; i < alike[j].cases.size(); ++i) {
        auto& c = alike[j].cases[i];
        c[1] = 250.0 + 10.0 * c[0] + noise[(i + 3 * j) % 10];
      }
    for (bool ml : {false, true}) {
      SCOPED_TRACE(ml ? "Tau = 0, full ML" : "Tau = 0, REML");
      SleepFit z(ml, 500, 0, false, false, {}, &alike, false);
      z.iterate();
      EXPECT_TRUE(z.result.converged);
      EXPECT_LT(z.st.tau[0], 1e-6 * z.st.sigma_squared);
      EXPECT_EQ(z.a.report().find("W_A_R_N_I_N_G"), std::string::npos) << z.a.report();
      const EmInputs zin{z.a.m, z.labels, z.a.pass, nullptr, false, z.st.likelihood_constant, {178, 178}};
      EstimationState at_zero = z.st;
      at_zero.tau = {0.0};
      EXPECT_EQ(linear_final_point_failure(z.a.e, zin, at_zero, 1), "");
    }
  }
  // Tau = 0 at the maximum of the pooled regression
  SleepFit f(true, 500);
  f.iterate();
  double sx = 0, sy = 0, sxx = 0, sxy = 0, N = 0;
  for (const Unit& u : sleep_units())
    for (const auto& c : u.cases) {
      sx += c[0], sy += c[1], sxx += c[0] * c[0], sxy += c[0] * c[1], N += 1;
    }
  const double slope = (sxy - sx * sy / N) / (sxx - sx * sx / N), intercept = (sy - slope * sx) / N;
  double rss = 0.0;
  for (const Unit& u : sleep_units())
    for (const auto& c : u.cases) rss += (c[1] - intercept - slope * c[0]) * (c[1] - intercept - slope * c[0]);
  EstimationState zero = f.st;
  zero.tau.assign(4, 0.0);
  zero.gamma = {intercept, slope};
  const double det = N * sxx - sx * sx;
  zero.gamma_cov = {sxx / det, -sx / det, -sx / det, N / det};  // (X'X)^-1
  zero.sigma_squared = rss / N;
  const EmInputs in{f.a.m, f.labels, f.a.pass, nullptr, false, f.st.likelihood_constant, {178, 178}};
  const std::string held = linear_final_point_failure(f.a.e, in, zero, 0);
  EXPECT_NE(held.find("(not admissible): the objective rises from the bound of Tau's eigenvalue 1 into the parameter space"),
            std::string::npos)
      << held;
}

// Continuing at the limit without asking raises it to 10000 and converges;
// the model's own limit is unchanged.
TEST(EmIteration, ContinueAtLimitRaisesTheLimit) {
  SleepFit f(false, 2, 1);
  f.iterate();
  EXPECT_TRUE(f.result.converged);
  EXPECT_GT(f.result.iterations, 2);
  EXPECT_EQ(f.a.m.max_iterations, 2);
  EXPECT_NE(f.a.console->out().find("Setting number of iterations to 10000.\n\n"), std::string::npos);
}

// A fixed level-1 variance is kept in every iteration.
TEST(EmIteration, FixedSigmaStaysFixed) {
  SleepFit f(false, 30);
  f.a.m.fixed_sigma2 = 500.0;
  f.st.sigma_squared = 500.0;
  f.iterate();
  EXPECT_EQ(f.st.sigma_squared, 500.0);
  EXPECT_EQ(f.a.report().find(" Sigma_squared ="), std::string::npos);
}

}  // namespace
}  // namespace trv
