#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "estimation_fixture.h"

namespace korvel {
namespace {

using estest::Problem;
using estest::Layout;

// Two x-variables measured without error by two ksi-variables whose variances are one
// parameter and whose covariance is fixed at 0: Sigma = phi I. S = [4 1; 1 2].
Problem twoVariables(int method) {
  Layout s;
  s.q = 2; s.n = 2; s.lx = true; s.ph = true; s.method = method;
  Problem pr(s);
  pr.set(1, mat::LX, 1, 1, 1.0);
  pr.set(1, mat::LX, 2, 2, 1.0);
  pr.set(1, mat::PH, 1, 1, 1.0, 1);
  pr.set(1, mat::PH, 2, 2, 1.0, 1);
  pr.moments(1, {4.0, 1.0, 2.0});
  pr.prepare();
  return pr;
}

struct ClosedForm {
  int method;
  double phi;
  double f;   // half the usual fit function
  double df;  // its derivative in phi
};

// ML: (2 ln phi + 6/phi - ln 7 - 2)/2; GLS: tr((S - phi I) S^-1)^2 / 4; ULS: tr(S - phi I)^2 / 4.
double glsValue(double phi) {
  // (S - phi I) S^-1 = I - phi S^-1, S^-1 = [2 -1; -1 4]/7
  const double a = 1 - 2 * phi / 7, b = phi / 7, c = 1 - 4 * phi / 7;
  return 0.25 * (a * a + 2 * b * b + c * c);
}

// V R V with the diagonal halved, by the plain triple loop (every sum over k upwards).
std::vector<double> fitFnPlainWeighted(int n, const std::vector<double>& r,
                                       const std::vector<double>& v) {
  const auto at = [](const std::vector<double>& a, int i, int j) {
    return a[static_cast<size_t>(i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i)];
  };
  std::vector<double> w(static_cast<size_t>(n) * n), out(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += at(r, i, k) * at(v, k, j);
      w[static_cast<size_t>(i) * n + j] = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += at(v, i, k) * w[static_cast<size_t>(k) * n + j];
      out[static_cast<size_t>(i * (i + 1) / 2 + j)] = i == j ? 0.5 * s : s;
    }
  return out;
}

TEST(FitFunctions, WeightedResidualsEqualThePlainProductBitForBit) {
  // wres leaves out the terms of zero residuals; the result, signed zeros and the NaN of a
  // zero times an infinite weight included, must be that of the full product
  Problem pr = twoVariables(0);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> v = {2.0, -0.5, 3.0, 0.25, 1e-3, 1.5, 0.1, 0.2, -0.3, 4.0,
                                 0.7, -0.1, 0.05, 0.3, 2.5};
  std::vector<double> vInf = v;
  vInf[4] = inf;
  struct Case {
    const char* what;
    std::vector<double> r, v;
    int mode;
  } cases[] = {
      {"dense residuals", {0.3, -0.2, 0.1, 0.05, 0.4, -0.6, 0.0, 0.2, 0.1, 0.9, 0.01, 0.02,
                           -0.03, 0.04, 0.05}, v, 0},
      {"one loading's derivative", {0.0, 0.0, 0.0, 0.7, 1.2, 2.0, 0.0, 0.0, 0.9, 0.0, 0.0, 0.0,
                                    0.4, 0.0, 0.0}, v, 2},
      {"an error variance's derivative", {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                          0.0, 0.0, 0.0, 0.0}, v, 9},
      {"signed zeros", {-0.0, 0.0, -0.0, 0.0, 0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, 0.0, 0.0, 0.0,
                        -0.0}, v, 0},
      {"an infinite weight", {0.0, 0.0, 0.0, 0.7, 1.2, 2.0, 0.0, 0.0, 0.9, 0.0, 0.0, 0.0, 0.4,
                              0.0, 0.0}, vInf, 0},
  };
  const int n = 5, n2 = 15;
  for (const Case& c : cases) {
    std::vector<double> res = c.r, out(n2 + n + 1, -7.0), work(n * n);
    res.resize(n2 + n + 1, 0.0);
    wres(pr.st, n2, n, {}, res, out, c.v, work, 0, 0, c.mode);
    const std::vector<double> want = fitFnPlainWeighted(n, c.r, c.v);
    for (int k = 0; k < n2; ++k)
      EXPECT_EQ(std::memcmp(&out[k], &want[k], sizeof(double)), 0)
          << c.what << ", element " << k + 1 << ": " << out[k] << " against " << want[k];
  }
}

TEST(FitFunctions, TwoVariableClosedForms) {
  const std::vector<ClosedForm> cases = {
      {0, 3.0, 0.5 * (2 * std::log(3.0) - std::log(7.0)), 0.0},
      {0, 2.0, 0.5 * (2 * std::log(2.0) + 3.0 - std::log(7.0) - 2.0), 0.5 * (2 / 2.0 - 6 / 4.0)},
      {2, 21.0 / 11.0, 1.0 / 11.0, 0.0},
      {2, 1.0, glsValue(1.0), (glsValue(1.0 + 1e-6) - glsValue(1.0 - 1e-6)) / 2e-6},
      {1, 3.0, 1.0, 0.0},
      {1, 2.5, 0.25 * (1.5 * 1.5 + 2 * 1.0 + 0.5 * 0.5), 0.5 * (-1.5 + 0.5)},
  };
  for (const ClosedForm& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " phi " + std::to_string(c.phi));
    Problem pr = twoVariables(c.method);
    std::vector<double> g;
    int status = -9;
    const double f = pr.f({c.phi}, &g, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(f, c.f, 1e-7 * std::max(1.0, std::fabs(c.f)));
    EXPECT_NEAR(g[0], c.df, 1e-6);
  }
}

TEST(FitFunctions, ValuesToSevenDigits) {
  // the values the technical output reaches for the three methods
  EXPECT_NEAR(twoVariables(0).f({3.0}), 0.12565721, 1e-7 * 0.12565721);
  EXPECT_NEAR(twoVariables(2).f({21.0 / 11.0}), 0.09090909, 1e-7 * 0.09090909);
  EXPECT_NEAR(twoVariables(1).f({3.0}), 1.0, 1e-7);
}

TEST(FitFunctions, IndependenceModelIsEvaluatedFirst) {
  // ML: Sigma = diag(S), f = sum_{i>j} s_ij^2 / (s_ii s_jj) / 2 = 1/16; ULS: the off-diagonal
  // residual counted once, 1/2; GLS: the diagonal that minimises the GLS function
  // (28/9, 14/9), value from tests/testdata/es_fit/reference.py.
  const std::vector<std::pair<int, double>> cases = {{0, 1.0 / 8.0}, {1, 1.0}, {2, 0.1111111111111111}};
  for (const auto& [method, chi] : cases) {
    SCOPED_TRACE(method);
    Problem pr = twoVariables(method);
    pr.st.chiind.first = -1.0e10;
    const double f = pr.f({3.0});
    EXPECT_NEAR(pr.st.chiind.first, chi, 1e-12);
    // the model value itself is unchanged by the first pass
    Problem again = twoVariables(method);
    EXPECT_NEAR(f, again.f({3.0}), 1e-14);
  }
}

TEST(FitFunctions, NotPositiveDefiniteSigmaReportsGroup) {
  Problem pr = twoVariables(0);
  int status = 0;
  pr.f({-1.0}, nullptr, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(pr.st.group.w(1), 1);
  // ULS needs no inverse
  Problem uls = twoVariables(1);
  uls.f({-1.0}, nullptr, &status);
  EXPECT_EQ(status, 0);
}

TEST(FitFunctions, SingularIMinusBetaReported) {
  Problem pr = estest::fullModel(1, false);
  std::vector<double> x = pr.x();
  // BE(2,1) BE(1,2) = 1 makes I - BE singular
  x[3] = 2.0;
  x[4] = 0.5;
  int status = 0;
  pr.f(x, nullptr, &status);
  EXPECT_EQ(status, 1);
}

TEST(FitFunctions, PerfectFitGivesZero) {
  for (int method : {0, 1, 2}) {
    for (bool means : {false, true}) {
      Problem pr = estest::fullModel(method, means);
      const std::vector<double> x = pr.x();
      pr.fitPerfectly(x);
      std::vector<double> g;
      EXPECT_NEAR(pr.f(x, &g), 0.0, 1e-12);
      for (double gi : g) EXPECT_NEAR(gi, 0.0, 1e-10);
    }
  }
}

// Values of the full model at its start values, by tests/testdata/es_fit/reference.py.
TEST(FitFunctions, FullModelAgainstIndependentComputation) {
  struct Case {
    int method;
    bool means;
    double f;
  };
  const std::vector<Case> cases = {
#include "testdata/es_fit/reference.inc"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + (c.means ? " means" : ""));
    Problem pr = estest::fullModel(c.method, c.means);
    EXPECT_NEAR(pr.f(pr.x()), c.f, 1e-10 * std::max(1.0, std::fabs(c.f)));
  }
}

struct GradientCase {
  int method;
  bool means;
  int groups;
};

std::string caseName(const GradientCase& c) {
  static const char* const names[] = {"ML", "ULS", "GLS", "IV", "WLS", "DWLS"};
  return std::string(names[c.method]) + (c.means ? "Means" : "") + (c.groups == 2 ? "TwoGroups" : "");
}

class Gradient : public ::testing::TestWithParam<GradientCase> {};

// The analytic gradient against central differences of the function itself.
TEST_P(Gradient, MatchesCentralDifferences) {
  const GradientCase c = GetParam();
  Problem pr = estest::fullModel(c.method, c.means, c.groups);
  if (c.method >= 4) pr.weights();
  if (c.groups == 2) {
    pr.st.work[1] = 0.3;
    pr.st.work[2] = 0.7;
    pr.prepare();
  }
  std::vector<double> x = pr.x();
  // move away from the start values so that every residual matters
  for (size_t i = 0; i < x.size(); ++i) x[i] += 0.02 * std::sin(1.0 + static_cast<double>(i));
  std::vector<double> g;
  int status = -1;
  pr.f(x, &g, &status);
  ASSERT_EQ(status, 0);
  const double h = 1e-6;
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> up = x, down = x;
    up[i] += h;
    down[i] -= h;
    const double numeric = (pr.f(up) - pr.f(down)) / (2 * h);
    EXPECT_NEAR(g[i], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << "parameter " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllMethods, Gradient,
    ::testing::Values(GradientCase{0, false, 1}, GradientCase{1, false, 1}, GradientCase{2, false, 1},
                      GradientCase{4, false, 1}, GradientCase{5, false, 1}, GradientCase{0, true, 1},
                      GradientCase{1, true, 1}, GradientCase{2, true, 1}, GradientCase{4, true, 1},
                      GradientCase{5, true, 1}, GradientCase{0, false, 2}, GradientCase{2, true, 2}),
    [](const ::testing::TestParamInfo<GradientCase>& info) {
      return caseName(info.param);
    });

TEST(FitFunctions, ParfixHoldsOneGradientElement) {
  Problem pr = estest::fullModel(0, false);
  std::vector<double> x = pr.x(), g;
  pr.st.parfix.w(1) = 2;
  pr.f(x, &g);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_NE(g[0], 0.0);
}

TEST(FitFunctions, GroupContributionsAddUp) {
  Problem pr = estest::fullModel(0, false, 2);
  const double f = pr.f(pr.x());
  const double c0 = pr.st.form.constant;
  // elements 2 NG + g of the group block hold each group's share of 2 (f - c0/2)
  EXPECT_NEAR(pr.st.work[5] + pr.st.work[6] + c0, 2 * f, 1e-12);
}

// The CO and IR constraints: a product term, a constant and an interval.
TEST(FitFunctions, ConstraintCodeAndChainRule) {
  Problem pr = twoVariables(1);
  // put the code after the pattern piece: PH(2,2) := 2 PH(1,1)^2 - 0.5, LX(1,1) in (0, 4)
  Dim& d = pr.st.dim;
  const int64_t code = d.slot(slot::ILO) + 40;
  auto setCell = [&](int c, float v) {
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    pr.st.work.setInt(code, c, bits);
  };
  const int64_t ph11 = pr.position(1, mat::PH, 1, 1), ph22 = pr.position(1, mat::PH, 2, 2);
  const int64_t lx11 = pr.position(1, mat::LX, 1, 1);
  const std::vector<float> cells = {float(ph22), 2, 2, float(ph11), 2, 1, -0.5f, 0,
                                    float(lx11), 3, 0, 0, 4, 0, 0};
  for (size_t i = 0; i < cells.size(); ++i) setCell(static_cast<int>(i + 1), cells[i]);
  pr.st.constr.nth() = static_cast<int32_t>(cells.size());
  pr.st.constr.ithka() = static_cast<int32_t>(code);
  pr.st.constr.ncon() = 1;
  // parameters: 1 PH(1,1), 2 LX(1,1) (interval), 3 PH(2,2) (dependent)
  pr.set(1, mat::PH, 2, 2, 1.0, 3);
  pr.set(1, mat::LX, 1, 1, 1.0, 2);
  const std::vector<double> x = {1.5, 0.3, 0.0};
  std::vector<double> g;
  pr.f(x, &g);
  const double isol = d.slot(slot::ISOL);
  const double e = std::exp(0.3);
  EXPECT_NEAR(pr.st.work[int64_t(isol) + ph22 - 1], 2 * 1.5 * 1.5 - 0.5, 1e-6);
  EXPECT_NEAR(pr.st.work[int64_t(isol) + lx11 - 1], 4 * e / (e + 1), 1e-6);

  // the chain rule against differences of the function in the independent parameters (the
  // code is evaluated in single precision: a wide step)
  const double h = 1e-3;
  for (size_t i = 0; i < 2; ++i) {
    std::vector<double> up = x, down = x;
    up[i] += h;
    down[i] -= h;
    const double numeric = (pr.f(up) - pr.f(down)) / (2 * h);
    EXPECT_NEAR(g[i], numeric, 2e-3 * std::max(1.0, std::fabs(numeric))) << i;
  }
}

}  // namespace
}  // namespace korvel
