// The Gauss-Hermite rule against closed forms and statmod
// (testdata/gauher/make_expected.R), the quadrature likelihood against
// numerical integration, and the per-case builders of the PQL steps against
// their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/engine.h"
#include "base_test_support.h"
#include "estimation/pql.h"
#include "estimation/quadrature.h"
#include "model/model_spec.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;
using testing::TempDirScope;

const std::string gauher_dir = std::string(SUITE_TEST_DIR) + "/tests/testdata/gauher/";

TEST(Gauher, SmallRulesAreTheClosedForms) {
  Engine e(trv2_params());
  struct Case {
    int n;
    std::vector<double> x, w;
  };
  const double pi = std::acos(-1.0);
  const std::vector<Case> cases = {
      {1, {0.0}, {std::sqrt(pi)}},
      {2, {std::sqrt(0.5), -std::sqrt(0.5)}, {std::sqrt(pi) / 2, std::sqrt(pi) / 2}},
      {3, {std::sqrt(1.5), 0.0, -std::sqrt(1.5)}, {std::sqrt(pi) / 6, 2 * std::sqrt(pi) / 3, std::sqrt(pi) / 6}},
  };
  for (const Case& c : cases) {
    std::vector<double> x(c.x.size()), w(c.w.size());
    ASSERT_EQ(gauher(e, c.n, x.data(), w.data()), 1) << c.n;
    for (std::size_t k = 0; k < x.size(); ++k) {
      EXPECT_NEAR(x[k], c.x[k], 1e-14) << c.n << " node " << k;
      EXPECT_NEAR(w[k], c.w[k], 1e-14) << c.n << " weight " << k;
    }
    if (c.n % 2 == 1) {
      EXPECT_TRUE(std::signbit(x[static_cast<std::size_t>(c.n / 2)])) << "middle node is -0.0";
    }
  }
}

TEST(Gauher, TwentyPointsEqualStatmod) {
  Engine e(trv2_params());
  std::ifstream in(gauher_dir + "hermite20.txt");
  std::vector<double> nodes, weights;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    double x = 0.0, w = 0.0;
    fields >> x >> w;
    nodes.push_back(x);
    weights.push_back(w);
  }
  ASSERT_EQ(nodes.size(), 20u);
  std::vector<double> x(20), w(20);
  ASSERT_EQ(gauher(e, 20, x.data(), w.data()), 1);
  for (std::size_t k = 0; k < 20; ++k) {
    EXPECT_NEAR(x[k], nodes[k], 1e-12) << k;
    EXPECT_NEAR(w[k], weights[k], 1e-12) << k;
  }
}

TEST(Gauher, EveryRuleUpToOneHundredConvergesAndIntegratesExactly) {
  Engine e(trv2_params());
  const double pi = std::acos(-1.0);
  for (int n = 1; n <= 100; ++n) {
    std::vector<double> x(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
    ASSERT_EQ(gauher(e, n, x.data(), w.data()), 1) << n;
    double mass = 0.0, second = 0.0;
    for (int k = 0; k < n; ++k) {
      mass += w[static_cast<std::size_t>(k)];
      second += w[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
    }
    EXPECT_NEAR(mass, std::sqrt(pi), 1e-12) << n;
    if (n >= 2) {
      EXPECT_NEAR(second, std::sqrt(pi) / 2, 1e-11) << n;
    }
  }
}

// One unit whose cases depend on the random effects only through their
// sum: with r effects of diagonal Tau the integral is that of one effect
// with the variance of the sum, computed here by the trapezoidal rule on a
// fine grid.  The quadrature log-likelihood of one, two and three effects at
// enough points equals it, for a Bernoulli and a Poisson outcome (with an
// exposure), and a Tau that is not positive definite is refused.
TEST(AdaptiveQuadrature, IntegratesSumsOfRandomEffects) {
  Engine e(trv2_params());
  const double pi = std::acos(-1.0);
  const std::vector<double> y_bernoulli = {1, 0, 1, 1}, y_poisson = {0, 2, 5, 1};
  const std::vector<double> exposure = {1.0, 2.0, 0.5, 3.0};
  const double gamma = 0.3;
  const std::vector<double> parts = {0.2, 0.25, 0.35};  // the variance of the sum is 0.8
  for (const bool bernoulli : {true, false}) {
    const std::vector<double>& y = bernoulli ? y_bernoulli : y_poisson;
    const std::size_t n = y.size();
    auto log_cases = [&](double eta) {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        if (bernoulli) {
          sum += y[i] * eta - std::log1p(std::exp(eta));
        } else {
          const double mu = exposure[i] * std::exp(eta);
          sum += y[i] * std::log(mu) - mu - std::lgamma(y[i] + 1.0);
        }
      }
      return sum;
    };
    // The trapezoidal rule over b in [-12, 12] for N(0, 0.8).
    const double var = 0.8, step = 1e-4;
    double largest = -INFINITY;
    std::vector<double> terms;
    for (double b = -12.0; b <= 12.0 + 1e-12; b += step) {
      terms.push_back(log_cases(gamma + b) - b * b / (2.0 * var));
      largest = std::max(largest, terms.back());
    }
    double sum = 0.0;
    for (const double t : terms) sum += std::exp(t - largest);
    const double exact = largest + std::log(sum * step) - 0.5 * std::log(2.0 * pi * var);

    for (int r = 1; r <= 3; ++r) {
      AgqUnits q;
      q.r = r;
      q.g = 1;
      q.J = 1;
      q.points = 20;
      q.bernoulli = bernoulli;
      q.first = {0, static_cast<long>(n)};
      q.y = y;
      q.A.assign(n, 1.0);
      q.Z.assign(n * static_cast<std::size_t>(r), 1.0);
      if (!bernoulli) q.exposure = exposure;
      q.nodes.resize(static_cast<std::size_t>(q.points));
      q.weights.resize(static_cast<std::size_t>(q.points));
      ASSERT_EQ(gauher(e, q.points, q.nodes.data(), q.weights.data()), 1);
      q.modes.assign(static_cast<std::size_t>(r), 0.0);
      // theta: gamma, then Tau's lower triangle row by row (diagonal here).
      const std::vector<double> diagonal = r == 1   ? std::vector<double>{var}
                                           : r == 2 ? std::vector<double>{parts[0], parts[1] + parts[2]}
                                                    : parts;
      std::vector<double> theta = {gamma};
      for (int i = 0; i < r; ++i) {
        for (int j = 0; j <= i; ++j) theta.push_back(i == j ? diagonal[static_cast<std::size_t>(i)] : 0.0);
      }
      double loglik = NAN;
      std::vector<double> b;
      ASSERT_TRUE(agq_log_likelihood(q, theta, loglik, &b)) << r;
      EXPECT_NEAR(loglik, exact, 1e-9) << (bernoulli ? "Bernoulli " : "Poisson ") << r;
      ASSERT_EQ(b.size(), static_cast<std::size_t>(r));
      if (r > 1) {
        // Tau with a negative variance.
        theta[1] = -0.1;
        EXPECT_FALSE(agq_log_likelihood(q, theta, loglik)) << r;
      }
    }
  }
}

// The quadrature holds, per record, the outcome, an exposure and the g + r
// design values, and per unit its first record and r mode values (8 bytes
// each); a design beyond the machine's memory is refused with those sizes.
TEST(AdaptiveQuadrature, RefusesADesignBeyondTheMemory) {
  constexpr double gib = 1024.0 * 1024.0 * 1024.0;
  // 8 (2148 (2 + 3 + 1) + 538 (1 + 1)) bytes
  EXPECT_DOUBLE_EQ(agq_memory_need(2148, 537, 3, 1), 8.0 * (2148 * 6 + 538 * 2));
  EXPECT_EQ(agq_memory_refusal(2148, 537, 3, 1, gib), "");
  EXPECT_EQ(agq_memory_refusal(1000000000L, 1000000L, 10, 3, 0.0), "");  // size of the machine unknown
  // 8 (10^9 (2 + 10 + 3) + (10^6 + 1) (1 + 3)) = 120 032 000 032 bytes, 114 471.4 MiB
  EXPECT_EQ(agq_memory_refusal(1000000000L, 1000000L, 10, 3, 16.0 * gib),
            "Adaptive quadrature would need 114472 MiB of memory for 1000000000 level-1 records in 1000000 units "
            "with 10 fixed and 3 random effects; this machine has 16384 MiB.\n");
}

TEST(MultinomialWeights, MultinomialAndOrdinalMatrices) {
  const double p[] = {0.2, 0.5};
  double w[4];
  multinomial_weights(false, 2, p, w);
  EXPECT_DOUBLE_EQ(w[0], 0.2 * 0.8);
  EXPECT_DOUBLE_EQ(w[1], -0.1);
  EXPECT_DOUBLE_EQ(w[2], -0.1);
  EXPECT_DOUBLE_EQ(w[3], 0.25);
  // Cumulative probabilities: the covariance of the working outcomes.
  multinomial_weights(true, 2, p, w);
  EXPECT_DOUBLE_EQ(w[0], 1.0 / (0.8 * 0.2));
  EXPECT_DOUBLE_EQ(w[1], 1.0 / (0.8 * 0.5));
  EXPECT_DOUBLE_EQ(w[2], 1.0 / (0.8 * 0.5));
  EXPECT_DOUBLE_EQ(w[3], 1.0 / (0.5 * 0.5));
}

TEST(PqlCaseLoglik, TermsOfEachOutcome) {
  struct Case {
    const char* name;
    int kind;
    double y, m, mu, expected;
  };
  const std::vector<Case> cases = {
      {"Bernoulli", 1, 1.0, 0.0, 0.3, std::log(0.3)},
      {"binomial", 1, 2.0, 5.0, 0.3, std::log(10.0) + 2 * std::log(0.3) + 3 * std::log(0.7)},
      {"Poisson", 2, 3.0, 0.0, 2.0, 3 * std::log(2.0) - 2.0 - std::log(6.0)},
      {"exposure", 2, 3.0, 4.0, 0.5, 3 * std::log(2.0) - 2.0 - std::log(6.0)},
      // ln 200! (python: math.lgamma(201)); 200! itself overflows a double
      {"large count", 2, 200.0, 0.0, 200.0, 200 * std::log(200.0) - 200.0 - 863.2319871924054},
  };
  for (const Case& c : cases) EXPECT_NEAR(pql_case_loglik(c.kind, c.y, c.m, c.mu), c.expected, 1e-9) << c.name;
}

// Two equations: the first with an intercept and both predictors, the second
// with an intercept and a random slope of the first predictor.
TEST(MultinomialDesign, BlockDiagonalWithRandomColumns) {
  ModelSpec m;
  allocate_model_arrays(m, 2, 3, 1);
  for (int set = 0; set < 2; ++set) m.role(set, 0) = 1;
  m.role(0, 1) = m.role(0, 2) = m.role(1, 1) = 1;
  m.fixed(0, 0) = m.fixed(0, 1) = m.fixed(0, 2) = 1;
  m.fixed(1, 0) = 1;
  m.fixed(1, 1) = 0;
  const double x[] = {3.0, 4.0};
  const std::vector<int> counts = {3, 2};
  std::vector<double> X(2 * 5), Z(2 * 1);
  multinomial_design(m, 1, 5, 2, x, counts, X.data(), Z.data());
  EXPECT_EQ(X, (std::vector<double>{1, 3, 4, 0, 0, 0, 0, 0, 1, 3}));
  EXPECT_EQ(Z, (std::vector<double>{0, 3}));
}

// Ordinal, three categories: intercept (random), one predictor, one threshold.
TEST(OrdinalDesign, InterceptThresholdAndPredictorColumns) {
  ModelSpec m;
  allocate_model_arrays(m, 1, 3, 1);
  m.role(0, 0) = m.role(0, 1) = m.role(0, 2) = 1;
  m.fixed(0, 0) = 0;
  m.fixed(0, 1) = m.fixed(0, 2) = 1;
  std::vector<double> X(2 * 3), Z(2 * 1);
  ordinal_fixed_columns(m, 1, 3, 2, X.data(), Z.data());
  const double x[] = {7.0};
  ordinal_design(m, 1, 3, 2, x, X.data(), Z.data());
  EXPECT_EQ(X, (std::vector<double>{1, 7, 0, 1, 7, 1}));
  EXPECT_EQ(Z, (std::vector<double>{1, 1}));
}

// One unit, one case, three categories, an intercept per equation: linear
// predictors 700 and 0 give probabilities 1 and 1e-304, whose matrix
// diag(p) - p p' has a zero determinant.
TEST(PqlStepCategorical, SingularWeightMatrixStopsWithCode20) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  TempDirScope dir;
  e.report.stream = e.console.out;
  e.report.is_console = true;
  e.scratch.temp_name_1 = dir.path() + "/cases.1";
  e.scratch.temp_name_2 = dir.path() + "/cases.2";
  e.run.multinomial_run = 1;
  e.mdm.group_count = 1;
  e.mdm.l1_var_count = 1;
  ModelSpec m;
  m.nonlin_type = 3;
  m.category_count = 3;
  allocate_model_arrays(m, 2, 2, 1);
  for (int set = 0; set < 2; ++set) {
    m.role(set, 0) = 1;
    m.role(set, 1) = -1;
    m.l2_predictors(set, 0)[0] = 0;
  }
  m.fixed(0, 0) = m.fixed(1, 0) = 1;
  m.fixed_effect_count = 2;
  UnitData d;
  d.group_case_counts = {1};
  const double record[] = {0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.5, 0.25};  // z, eta, I, p
  unsigned char bytes[sizeof record];
  for (std::size_t k = 0; k < 8; ++k) put_f64(bytes + 8 * k, record[k]);
  std::FILE* f = std::fopen(e.scratch.temp_name_1.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  EstimationState st;
  st.gamma = {700.0, 0.0};
  st.macro_iteration = 8;
  EXPECT_EQ(run_end_status([&] { pql_step_categorical(e, m, d, st, 0, 2, 2, {}); }), 20);
  EXPECT_NE(con.out().find("W(0) is singular or not positive-definite. Unable to continue.\n"), std::string::npos)
      << con.out();
}

}  // namespace
}  // namespace trv
