// The marginal-likelihood kernels of the curve models: the Gauss-Hermite rule, the Cholesky
// factor and the covariance transform, and the integration members on one unit against the
// R implementation of the same rule (testdata/logis/ml_rule.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nonlinear/ml.h"
#include "test_folder.h"

namespace nivostat {
namespace {

using Vec = std::vector<double>;
const std::string kLogis = std::string(SUITE_TEST_DIR) + "/tests/testdata/logis/";

TEST(CurveMl, QuadratureRules) {
  State st;
  const double rootPi = std::sqrt(std::acos(-1.0));
  // closed forms for one to three points
  struct Case {
    int n;
    Vec x, w;
  } cases[] = {{1, {0.0}, {rootPi}},
               {2, {std::sqrt(0.5), -std::sqrt(0.5)}, {rootPi / 2, rootPi / 2}},
               {3, {std::sqrt(1.5), 0.0, -std::sqrt(1.5)}, {rootPi / 6, 2 * rootPi / 3, rootPi / 6}}};
  for (const auto& c : cases) {
    Vec x(3, 9.0), w(3, 9.0);
    quadrature(st, x, w, c.n);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(x[i], c.x[i], 1e-13) << c.n;
      EXPECT_NEAR(w[i], c.w[i], 1e-13) << c.n;
    }
    if (c.n < 3) {
      EXPECT_EQ(x[c.n], 9.0);  // nothing written past n
    }
  }
  Vec x(3), w(3);
  quadrature(st, x, w, 3);
  EXPECT_NEAR(x[0], 1.224744871, 1e-9);
  EXPECT_NEAR(w[0], 0.2954089752, 1e-10);
  EXPECT_NEAR(w[1], 1.181635901, 1e-9);
  Vec untouched{5.0};
  quadrature(st, untouched, untouched, 0);
  EXPECT_EQ(untouched[0], 5.0);

  // statmod::gauss.quad(n, "hermite"), nodes ascending
  std::ifstream in(kLogis + "gauss_hermite.txt");
  for (int n : {10, 100}) {
    int given = 0;
    in >> given;
    ASSERT_EQ(given, n);
    Vec rx(n), rw(n), gx(n), gw(n);
    for (int i = 0; i < n; ++i) in >> rx[i] >> rw[i];
    quadrature(st, gx, gw, n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(gx[i], rx[n - 1 - i], 1e-12) << n << " " << i;
      EXPECT_NEAR(gw[i], rw[n - 1 - i], 1e-12 * std::max(1.0, rw[n - 1 - i])) << n << " " << i;
      EXPECT_EQ(gx[i], -gx[n - 1 - i]);
      if (i > 0) {
        EXPECT_LT(gx[i], gx[i - 1]);
      }
      sum += gw[i];
    }
    EXPECT_NEAR(sum, rootPi, 1e-12);
  }
}

TEST(CurveMl, CholeskyAndCovarianceTransform) {
  // a dependent third row: zero pivot, the row below it stays consistent
  struct Case {
    Vec a;
    int n, nzero, ier;
    Vec l;
  } cases[] = {
      {{4, 2, 5, 4, 6, 8}, 3, 1, 0, {2, 1, 2, 2, 2, 0}},
      {{4, 2, -1}, 2, 0, 2, {2, 1, 7}},
      {{4}, 0, 0, 1, {7}},
  };
  for (const auto& c : cases) {
    Vec l(c.l.size(), 7.0);
    int nzero = -1, ier = -1;
    chol(c.a, c.n, l, nzero, ier);
    EXPECT_EQ(ier, c.ier);
    if (c.ier != 1) {
      EXPECT_EQ(nzero, c.nzero);
    }
    for (size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], c.l[i], 1e-12) << i;
  }
  // n = 1: J = d, g := d·g
  {
    Vec a{1}, d{2.5}, b(1), g{3}, jac(1), w(1), v(1);
    transft(1, a, d, b, g, jac, w, v);
    EXPECT_DOUBLE_EQ(jac[0], 2.5);
    EXPECT_DOUBLE_EQ(g[0], 7.5);
    EXPECT_DOUBLE_EQ(w[0], 3.0);
  }
  // A = I: the row of λ_i holds d_i at Φ(i,i), the row of A(i,j) holds d_j at Φ(i,j)
  {
    Vec a{1, 0, 1, 0, 0, 1}, d{2, 3, 5}, b(6), g(6, 1.0), jac(36), w(6), v(9);
    transft(3, a, d, b, g, jac, w, v);
    const Vec diagD{2, 2, 3, 2, 3, 5};  // d_j of the packed position (i, j)
    for (int m = 0; m < 6; ++m)
      for (int c = 0; c < 6; ++c) EXPECT_DOUBLE_EQ(jac[c * 6 + m], m == c ? diagD[m] : 0.0) << m << c;
    for (int m = 0; m < 6; ++m) EXPECT_DOUBLE_EQ(g[m], diagD[m]);
  }
}

// The first units of logis.dat as an ML problem in integration order, a rule of `points`.
MlProblem someUnits(int units, int code1, int code2, int q, int points) {
  std::ifstream in(kLogis + "logis.dat");
  MlProblem pr;
  double obs, unit, t, y;
  pr.nObs.assign(static_cast<size_t>(units), 0);
  pr.vsysq.assign(static_cast<size_t>(units), 0.0);
  while (in >> obs >> unit >> t >> y && unit <= units) {
    auto it = std::find(pr.times.begin(), pr.times.end(), t);
    if (it == pr.times.end()) it = pr.times.insert(pr.times.end(), t);
    pr.indtim.push_back(static_cast<int>(it - pr.times.begin()));
    pr.vecxi.push_back(t);
    pr.vecyi.push_back(y);
    ++pr.nObs[static_cast<size_t>(unit - 1)];
    pr.vsysq[static_cast<size_t>(unit - 1)] += y * y;
  }
  pr.units = units;
  pr.obs = static_cast<double>(pr.vecyi.size());
  pr.code1 = code1;
  pr.code2 = code2;
  pr.k = code2 > 0 ? 2 : 1;
  pr.q = q;
  pr.r = pr.k + q;
  pr.p = pr.r * (pr.r + 1) / 2;
  pr.gammaOf.assign(static_cast<size_t>(pr.r), -1);
  pr.z.assign(static_cast<size_t>(units * pr.r), 0.0);
  pr.nodes.resize(static_cast<size_t>(points));
  pr.weights.resize(static_cast<size_t>(points));
  State st;
  quadrature(st, pr.nodes, pr.weights, points);
  return pr;
}

TEST(CurveMl, IntegrationMembersAgainstTheRule) {
  struct Case {
    const char* name;
    IntegrationMember* member;
    int code1, code2, q, points;
    Vec beta, phi;
    double sigma2;
    Vec expected;  // −2 ln L, posterior means
    int covariatePosition;  // 0 none
    double z, effect;
  } cases[] = {
      {"ingral3", ingral3, 1, 0, 2, 20, {20.8, 3.97, .797}, {3.1, .38, .32, .075, .028, .0115}, 0.87,
       {19.3867329236726, 23.7009642753155, 4.38246771659573, 0.911191827332665}, 0, 0, 0},
      {"ingral2", ingral2, 5, 0, 1, 20, {25, .1}, {4, -.05, .02}, 2.5,
       {170.520086780084, 6.2019768020433, -0.14292814604353}, 0, 0, 0},
      {"ingral2c", ingral2c, 5, 0, 1, 20, {25, .1}, {4, -.05, .02}, 2.5,
       {183.218852207534, 4.86489124941312, -0.175134765896584}, 2, 1.5, 0.04},
      {"ingral4", ingral4, 4, 5, 2, 20, {5, 10, .5, .3}, {4, -.5, 3, .02, .01, .01, .01, .02, .001, .02}, 1.5,
       {105.539708315231, 2.9059505704551, 2.1133244471769, 0.838563497897497, 0.379896873099806}, 0, 0, 0},
      {"ingral5c", ingral5c, 4, 1, 3, 10, {.5, 18, .3, 4, .8},
       {.25, 0, 4, 0, 0, .01, 0, .3, 0, .2, 0, 0, 0, .02, .01}, 1.2,
       {24.4992817625241, 0.788096020331617, 21.9144276203379, 0.332242652779321, 4.51574306088242,
        0.910675272578531},
       4, 1.2, 0.1},
      {"ingral6", ingral6, 1, 2, 4, 6, {15, 3, 4, .8, 2, .3},
       {4, 0, 1, .3, 0, .2, 0, 0, .02, .01, 0, 0, 0, 0, .1, 0, 0, 0, 0, .01, .01}, 1.1,
       {27.5486442127244, 20.1097093951668, 3.77608457633125, 4.57846780991805, 0.919852355450354, 2.08900524024374,
        0.327569967503304},
       0, 0, 0},
  };
  for (const auto& c : cases) {
    MlProblem pr = someUnits(1, c.code1, c.code2, c.q, c.points);
    if (c.covariatePosition > 0) {
      pr.ncov = 1;
      pr.gammaOf[static_cast<size_t>(c.covariatePosition - 1)] = 0;
      pr.gamma = {c.effect};
      pr.z[static_cast<size_t>(c.covariatePosition - 1)] = c.z;
    }
    State st;
    Integral in;
    c.member(st, pr, 2, c.beta, c.phi, c.sigma2, in);
    const double m2ll = in.c0 - 2.0 * std::log(in.fmarg[0]);
    EXPECT_NEAR(m2ll, c.expected[0], 1e-10 * std::fabs(c.expected[0])) << c.name;
    for (int i = 0; i < pr.r; ++i) {
      const double mean = in.thetai[i] / in.fmarg[0], want = c.expected[i + 1];
      EXPECT_NEAR(mean, want, 1e-10 * std::fabs(want)) << c.name << " " << i;
    }
    // the likelihood alone leaves the moment sums as they were
    Integral again = in;
    c.member(st, pr, 1, c.beta, c.phi, c.sigma2, again);
    EXPECT_EQ(again.thetai, in.thetai) << c.name;
    EXPECT_DOUBLE_EQ(again.fmarg[0], in.fmarg[0]) << c.name;
  }
}

// A covariance with a zero variance: the one-component covariate members note the doubtful
// inversion in the report and go on.
TEST(CurveMl, SingularCovarianceIsNotedInTheReport) {
  const auto dir = testing::makeTestFolder("ml");
  State st;
  st.units.open(3, (dir / "run.out").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  MlProblem pr = someUnits(1, 1, 0, 2, 20);
  pr.ncov = 1;
  pr.gammaOf[1] = 0;
  pr.gamma = {0.0};
  Integral in;
  const Vec beta{20.8, 3.97, .797}, phi{3.1, .38, .32, 0, 0, 0};
  ingral3c(st, pr, 2, beta, phi, 0.87, in);
  st.units.closeAll();
  std::ifstream report(dir / "run.out");
  std::string line;
  std::getline(report, line);
  EXPECT_EQ(line.substr(0, 18), std::string(" Inv(\xCE\xA6): nzp,nnp "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

// The analytic gradient of hessml in the working parameters against central differences of
// its criterion, with covariates on two coefficients and with two amplitudes.
TEST(CurveMl, GradientMatchesDifferences) {
  struct Case {
    const char* name;
    int code1, code2, q;
    std::vector<int> covariatePositions;
    Vec x;  // λ and A(i,j) packed, β, γ, σ²
  } cases[] = {
      {"logistic with covariates",
       1,
       0,
       2,
       {2, 3},
       {std::log(3.0), 0.05, std::log(0.05), 0.01, 0.02, std::log(0.001), 20.7, 4.0, 0.8, 0.05, -0.01, 0.9}},
      {"power + exponential",
       4,
       5,
       2,
       {},
       {std::log(4.0), -0.1, std::log(3.0), 0.005, 0.003, std::log(0.0004), 0.002, 0.006, 0.05, std::log(0.0004), 5, 10,
        .5, .3, 1.5}},
  };
  const auto dir = testing::makeTestFolder("ml");
  for (const auto& c : cases) {
    MlProblem pr = someUnits(8, c.code1, c.code2, c.q, 20);
    pr.ncov = static_cast<int>(c.covariatePositions.size());
    for (int k = 0; k < pr.ncov; ++k) {
      const int pos = c.covariatePositions[static_cast<size_t>(k)];
      pr.gammaOf[static_cast<size_t>(pos - 1)] = k;
      for (int j = 0; j < pr.units; ++j) pr.z[static_cast<size_t>(j * pr.r + pos - 1)] = 0.5 * (j + 1) - k;
    }
    pr.gamma.assign(static_cast<size_t>(pr.ncov), 0.0);
    pr.np = pr.p + pr.r + pr.ncov + 1;
    ASSERT_EQ(static_cast<int>(c.x.size()), pr.np) << c.name;
    State st;
    st.units.open(21, (dir / "hess.tmp").string(), engines::UnitTable::Form::Binary,
                  engines::UnitTable::Status::Replace);
    MlState ms;
    ms.x = c.x;
    ms.freeFlag.assign(static_cast<size_t>(pr.np), 1);
    ms.previous.assign(static_cast<size_t>(pr.np), 0.0);
    const size_t n = static_cast<size_t>(pr.np);
    Vec g(n), w((n + 1) * (n + 2) / 2);
    double f = 0.0;
    hessml(st, pr, ms, 2, c.x, g, w, f);
    const Vec grad = ms.gradFull;
    // the bordered matrix carries -g and f
    EXPECT_DOUBLE_EQ(w[n * (n + 1) / 2 + n], f);
    EXPECT_DOUBLE_EQ(w[n * (n + 1) / 2], -grad[0]);
    for (size_t i = 0; i < n; ++i) {
      const double h = 1e-5 * std::max(1.0, std::fabs(c.x[i]));
      Vec xp = c.x, xm = c.x;
      xp[i] += h;
      xm[i] -= h;
      double fp = 0.0, fm = 0.0;
      hessml(st, pr, ms, 1, xp, g, w, fp);
      hessml(st, pr, ms, 1, xm, g, w, fm);
      const double numeric = (fp - fm) / (2 * h);
      EXPECT_NEAR(grad[i], numeric, 2e-3 * std::fabs(numeric) + 1e-5) << c.name << " parameter " << i + 1;
    }
    st.units.closeAll();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

// Records (time, response, covariate) of two units in a State, as the data step stores them.
void storeRecords(State& st, const std::vector<Vec>& recs, int first) {
  st.iws[25] = 3;
  st.n3 = 2;
  st.nlev2.assign(5, 0);
  st.nlev2[3] = first;
  st.nlev2[4] = static_cast<int>(recs.size()) - first;
  st.nlmodel[1] = 2;
  st.nlmodel[2] = 1;
  for (const auto& r : recs) st.dataset.insert(st.dataset.end(), r.begin(), r.end());
}

// inputml: start values in integration order (two two-coefficient curves), the sorted time
// table, each unit's covariate from its first record; more than 5000 times stop the run.
TEST(CurveMl, InputOfTheMlStage) {
  State st;
  storeRecords(st, {{4, 1, 7}, {2, 2, 8}, {4, 3, 9}, {1, -1, 5}, {2, 2, 6}}, 3);
  CurveRecords recs(st);
  MlProblem pr;
  pr.r = 4;
  pr.k = 2;
  pr.q = 2;
  pr.p = 10;
  pr.ncov = 1;
  pr.np = 16;
  pr.units = 2;
  pr.obs = 5;
  pr.nObs = {3, 2};
  pr.order = {1, 3, 2, 4};
  pr.gammaOf = {-1, 0, -1, -1};  // c1 carries the covariate
  pr.covColumn = {0, 3, 0, 0};
  MlState ms;
  ms.x.assign(16, 0.0);
  const Vec beta{1, 2, 3, 4};
  Vec tau(10);
  for (int i = 0; i < 10; ++i) tau[i] = 11 + i;  // Φ(2,1) = 12, Φ(3,1) = 14, Φ(3,2) = 15, ...
  inputml(st, recs, pr, ms, beta, tau);
  EXPECT_EQ(Vec(ms.x.begin() + 10, ms.x.begin() + 14), (Vec{1, 3, 2, 4}));
  EXPECT_EQ(ms.x[1], 14.0);        // Φ(3,1)
  EXPECT_EQ(ms.x[3], 12.0);        // Φ(2,1)
  EXPECT_EQ(ms.x[2], 16.0);        // Φ(3,3)
  EXPECT_EQ(ms.freeFlag[11], 13);  // c1 at its curve position
  EXPECT_EQ(pr.times, (Vec{1, 2, 4}));
  EXPECT_EQ(pr.indtim, (std::vector<int>{2, 1, 2, 0, 1}));
  EXPECT_EQ(pr.vsysq, (Vec{14, 5}));
  EXPECT_EQ(pr.z, (Vec{0, 7, 0, 0, 0, 5, 0, 0}));

  const auto dir = testing::makeTestFolder("ml");
  State big;
  std::vector<Vec> many;
  for (int i = 0; i < 5001; ++i) many.push_back({i * 0.5, 1.0, 0.0});
  storeRecords(big, many, 5000);
  big.units.open(3, (dir / "run.out").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  CurveRecords store(big);
  pr.nObs = {5000, 1};
  pr.obs = 5001;
  EXPECT_THROW(inputml(big, store, pr, ms, beta, tau), ErrorStop);
  big.units.closeAll();
  std::ifstream report(dir / "run.out");
  std::string line;
  std::getline(report, line);
  EXPECT_EQ(line, "     Unable to array of time points ");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nivostat

namespace nivostat {
namespace {

// estim over all 40 units of logis.dat at the R optimum (ml_rule.R at): −2 ln L of the 20- and
// 40-point rules.
TEST(CurveMl, CriterionOfTheWholeSample) {
  const Vec beta{20.6749, 4.05441, 0.817045}, phi{3.12218, 0.443522, 0.258805, 0.0913815, 0.0133974, 0.00807549};
  for (const auto& [points, want] : {std::pair{20, 854.6138347955}, std::pair{40, 854.6101002210}}) {
    const MlProblem pr = someUnits(40, 1, 0, 2, points);
    State st;
    Integral in;
    Moments mo;
    estim(st, pr, 1, beta, phi, 0.894418, in, mo);
    EXPECT_NEAR(40 * mo.f, want, 1e-8) << points;
  }
}

}  // namespace
}  // namespace nivostat
