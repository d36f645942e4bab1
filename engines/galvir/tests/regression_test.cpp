// The ordinal regressions on fixed variables. Expected values come from MASS::polr, printed by
// testdata/regression/ordinal_reference.R, which also wrote the cases (survey.csv).
#include "regression/censored.h"
#include "regression/conditional.h"
#include "regression/ordinal_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/distributions.h"

namespace {

using namespace galvir;

std::string fixture(const std::string& name) {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/regression/" + name;
}

// The rows of a csv fixture after its header.
std::vector<double> csvRows(const std::string& name) {
  std::ifstream in(fixture(name));
  std::string line;
  std::getline(in, line);
  std::vector<double> v;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) v.push_back(std::stod(cell));
  }
  return v;
}

// SMOKE (category 1..4), PULSE and AGE centred: 191 rows of 3.
std::vector<double> surveyCases() { return csvRows("survey.csv"); }

OrdinalData surveyData(const std::vector<double>& cases, int link) {
  OrdinalData d;
  d.link = link;
  d.k = 4;
  d.rowLength = 3;
  d.m = static_cast<int>(cases.size() / 3);
  d.cases = cases;
  d.y = 0;
  d.x = {1, 2};
  return d;
}

// thresholds from the cumulative proportions, slopes 0
std::vector<double> marginalStart(const OrdinalData& d) {
  const std::vector<int> n = c1wct(d);
  std::vector<double> theta;
  double cum = 0.0;
  for (int c = 0; c + 1 < d.k; ++c) {
    cum += n[static_cast<size_t>(c)];
    const double p = cum / d.m;
    theta.push_back(d.link == 0 ? engines::gauinv(p) : std::log(p / (1.0 - p)));
  }
  theta.resize(theta.size() + d.x.size(), 0.0);
  return theta;
}

struct PolrCase {
  int link;
  std::vector<double> theta;  // thresholds, slopes
  std::vector<double> se;
  double deviance, chisq;
};

TEST(OrdinalFit, OrderedProbitAndLogitEqualPolr) {
  const std::vector<double> cases = surveyCases();
  ASSERT_EQ(cases.size(), 191u * 3u);
  const PolrCase table[] = {
      {0, {0.8322883572, 1.181190315, 1.807774251, 0.005533638287, 0.01949787856},
       {0.1034718825, 0.1181910689, 0.1714448906, 0.008627716372, 0.01515624338}, 272.6121646, 1.808186236},
      {1, {1.36809724, 1.999083746, 3.284758952, 0.008014279444, 0.03041519771},
       {0.1807764795, 0.2235228569, 0.3860283679, 0.01575169785, 0.02598102912}, 272.9922968, 1.428054099},
  };
  for (const PolrCase& c : table) {
    SCOPED_TRACE(c.link);
    const OrdinalData d = surveyData(cases, c.link);
    const OrdinalFit fit = fitOrdinal(d, marginalStart(d));
    ASSERT_TRUE(fit.information);
    for (size_t j = 0; j < c.theta.size(); ++j) {
      EXPECT_NEAR(fit.theta[j], c.theta[j], 0.002 * std::abs(c.theta[j]) + 1e-4) << j;
      // expected against observed information: within 5 %
      EXPECT_NEAR(fit.se[j], c.se[j], 0.05 * c.se[j]) << j;
    }
    EXPECT_NEAR(2.0 * fit.f, c.deviance, 0.001);
    EXPECT_NEAR(-2.0 * (fit.f + fit.l0), c.chisq, 0.001);
  }
}

TEST(OrdinalFit, ModelFunctionEdges) {
  EXPECT_EQ(logist(-700.5), 0.0);
  EXPECT_EQ(logist(701.0), 1.0);
  EXPECT_NEAR(logist(0.3), 1.0 / (1.0 + std::exp(-0.3)), 1e-15);
  EXPECT_NEAR(spsi(-2.0), std::exp(2.0) / std::pow(1.0 + std::exp(2.0), 2), 1e-15);

  const std::vector<double> cases = surveyCases();
  OrdinalData d = surveyData(cases, 0);
  std::vector<double> g(5, 1.0);
  double f = 7.0;
  // thresholds out of order: status 2, nothing computed
  EXPECT_EQ(fctgr1(d, std::vector<double>{0.5, 0.4, 1.0, 0.0, 0.0}, f, g), 2);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(g, std::vector<double>(5, 0.0));

  // leading thresholds held fixed keep their start and get no standard error
  d.fixedThresholds = 2;
  std::vector<double> start = marginalStart(d);
  const OrdinalFit fit = fitOrdinal(d, start);
  EXPECT_EQ(fit.theta[0], start[0]);
  EXPECT_EQ(fit.theta[1], start[1]);
  EXPECT_EQ(fit.se[0], 0.0);
  EXPECT_GT(fit.se[2], 0.0);

  // an empty category: 0 ln 0 counts 0
  d.k = 5;
  EXPECT_EQ(c1wct(d).back(), 0);
  EXPECT_TRUE(std::isfinite(cbchi2(d)));
}

// AER::Affairs: AFFAIRS (0..12), AGE, YEARSMAR, RELIGIOU, RATING; expected values from
// AER::tobit(left = 0, right = 12), testdata/regression/censored_reference.R.
TEST(CensoredFit, TobitCensoredBelowAndAbove) {
  const std::vector<double> cases = csvRows("affairs.csv");
  ASSERT_EQ(cases.size(), 601u * 5u);
  CensoredData d;
  d.cases = cases;
  d.rowLength = 5;
  d.y = 0;
  // the statistics record's bounds: lowest + 5e-7 with 451 cases, highest - 5e-7 with 38
  censorBounds(d, 0.0 + 5.0e-7, 451, 12.0 - 5.0e-7, 38);
  EXPECT_EQ(d.lower, 0.0);
  EXPECT_EQ(d.upper, 12.0);

  const CensoredFit f0 = censoredFit(d);
  EXPECT_EQ(f0.error, 0);
  EXPECT_NEAR(f0.b[0], -8.660391382, 1e-5);
  EXPECT_NEAR(f0.b[1], 12.60184228, 1e-5);
  EXPECT_NEAR(2.0 * f0.f, 1368.183854, 1e-4);

  d.x = {1, 2, 3, 4};
  const CensoredFit f1 = censoredFit(d);
  EXPECT_EQ(f1.error, 0);
  EXPECT_EQ(f1.n, 601);
  // slopes, intercept, sigma
  const double b[] = {-0.2268474979, 0.7437169983, -2.312326136, -3.115794975, 12.407104, 11.06178778};
  const double se[] = {0.106178349, 0.1857963622, 0.5597206201, 0.5767460075, 3.666492219, 0.9077245673};
  for (size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(f1.b[j], b[j], 1e-5 * std::abs(b[j]) + 1e-6) << j;
    EXPECT_NEAR(f1.se[j], se[j], 1e-4 * se[j]) << j;
  }
  EXPECT_NEAR(2.0 * f1.f, 1290.629982, 1e-4);
}

// The latent correlation of AFFAIRS and YEARSMAR, each censored at its observed extremes with
// its fit without covariates held fixed: R optimize over the same likelihood gives 0.2211554999.
TEST(CensoredFit, LatentCorrelationOfTwoCensoredVariables) {
  const std::vector<double> cases = csvRows("affairs.csv");
  auto margin = [&](int column, double low, double nl, double high, double nu) {
    CensoredData d;
    d.cases = cases;
    d.rowLength = 5;
    d.y = column;
    censorBounds(d, low + 5.0e-7, nl, high - 5.0e-7, nu);
    // 0.125 does not survive adding and removing 5e-7: the reference censors at the values
    d.lower = low;
    d.upper = high;
    const CensoredFit f = censoredFit(d);
    CensoredMargin m;
    m.lower = d.lower;
    m.upper = d.upper;
    for (size_t i = 0; i < 601; ++i) {
      m.value.push_back(cases[i * 5 + static_cast<size_t>(column)]);
      m.z.push_back((m.value.back() - f.b[0]) / f.b[1]);
    }
    return m;
  };
  const CensoredMargin affairs = margin(0, 0.0, 451, 12.0, 38);
  const CensoredMargin years = margin(2, 0.125, 11, 15.0, 204);
  std::vector<std::string> trace;
  EXPECT_NEAR(bivcr(affairs, years, &trace), 0.2211554999, 0.0005);
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0], "");
  EXPECT_EQ(trace[1].substr(0, 20), "     1      0.500000");
  // the same variable twice runs to the bound
  EXPECT_EQ(bivcr(years, years), 1.0);
}

TEST(CensoredFit, BoundsAndHazardRatio) {
  CensoredData d;
  // a single case at a bound does not censor
  censorBounds(d, 1.0 + 5.0e-7, 1, 9.0 - 5.0e-7, 2);
  EXPECT_EQ(d.lower, 0.0);
  EXPECT_EQ(d.upper, 9.0);
  EXPECT_NEAR(funca(0.0), 0.3989422804014327 / 0.5, 1e-12);
  EXPECT_NEAR(funcb(1.0), -funca(1.0) * (funca(1.0) + 1.0), 1e-15);
  EXPECT_TRUE(std::isfinite(funca(-40.0)));
  // tau <= 0: error code 1
  std::vector<double> g, v;
  double f = 0.0;
  EXPECT_EQ(crfctgr(d, std::vector<double>{0.0, -1.0}, f, g, v), 1);
}

// psych::bfi O1, O2 (6 categories) given AGE and EDUCATION (centred), the polr probits held
// fixed; rho and its standard error from testdata/regression/conditional_reference.R.
TEST(ConditionalCorrelation, OrdinalPairGivenFixedVariables) {
  const std::vector<double> cases = csvRows("bfi.csv");
  ASSERT_EQ(cases.size(), 2557u * 4u);
  FixedCases d;
  d.cases = cases;
  d.rowLength = 4;
  d.m = 2557;
  d.x = {2, 3};
  ResidualVariable o1{0, 6, {-2.452967254, -1.704752071, -1.188823883, -0.4320196587, 0.4406038373},
                      {0.004990611455, 0.01742059508}, 1.0};
  ResidualVariable o2{1, 6, {-0.5755033821, 0.1055314359, 0.4752936382, 0.9980833797, 1.544449173},
                      {-0.004043685365, -0.07595686805}, 1.0};
  const std::vector<double> sxx = {2.0, 0.5, 1.0};
  std::vector<std::string> trace;
  const ConditionalCorrelation r =
      mfrho(d, o1, o2, false, sxx, [&trace](const std::string& l) { trace.push_back(l); });
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.rho, -0.2631562503, 0.001);
  // the trace: the heading, then pass, rho, -ln L and the derivative; the search starts at 0.5 and
  // its last pass is the converged rho
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "  ITER      R         F(R)         G(R)");
  EXPECT_EQ(trace[1].substr(0, 16), "   1  0.50000000");
  EXPECT_EQ(trace[1].size(), 40u);
  const std::string& last = trace.back();
  EXPECT_EQ(std::stoi(last.substr(0, 4)), static_cast<int>(trace.size()) - 1);
  EXPECT_NEAR(std::stod(last.substr(4, 12)), r.rho, 1e-8);
  EXPECT_LT(std::abs(std::stod(last.substr(28, 12))), 0.001);
  const double q = o1.beta[0] * 2.0 * o2.beta[0] + o1.beta[0] * 0.5 * o2.beta[1] +
                   o1.beta[1] * 0.5 * o2.beta[0] + o1.beta[1] * 1.0 * o2.beta[1];
  EXPECT_NEAR(r.element, r.rho + q, 1e-12);
  EXPECT_NEAR(flinfo(d, o1, o2, r.rho), 0.02089922515, 0.05 * 0.02089922515);

  // the diagonal element: 1 + beta' Sxx beta
  const ConditionalCorrelation diag = mfrho(d, o1, o1, true, sxx);
  EXPECT_EQ(diag.rho, 1.0);
  EXPECT_NEAR(diag.element, 1.0 + 2.0 * o1.beta[0] * o1.beta[0] + o1.beta[0] * o1.beta[1] +
                                o1.beta[1] * o1.beta[1], 1e-12);
  // two continuous variables: nothing is done
  ResidualVariable c1{2, 0, {}, {0.0, 0.0}, 1.0};
  EXPECT_EQ(mfrho(d, c1, c1, false, sxx).rho, 0.0);
}

// trfd: the transformed values' cross-products over N - 1 reproduce the conditional matrix, rho
// plus beta_1' Sxx beta_2 (1 + beta' Sxx beta on the diagonal): A C A' = R exactly, and at the
// maximum-likelihood probits the generalised residuals are orthogonal to the fixed variables.
TEST(ConditionalCorrelation, TransformedCasesReproduceTheConditionalMatrix) {
  const std::vector<double> cases = csvRows("bfi.csv");
  const int n = 2557;
  FixedCases d;
  d.cases = cases;
  d.rowLength = 4;
  d.m = n;
  d.x = {2, 3};
  const std::vector<ResidualVariable> vars{
      {0, 6, {-2.452967254, -1.704752071, -1.188823883, -0.4320196587, 0.4406038373},
       {0.004990611455, 0.01742059508}, 1.0},
      {1, 6, {-0.5755033821, 0.1055314359, 0.4752936382, 0.9980833797, 1.544449173},
       {-0.004043685365, -0.07595686805}, 1.0}};
  const double rho = -0.2631562503;
  std::vector<double> scores;
  ASSERT_EQ(trfd(d, vars, std::vector<double>{1.0, rho, 1.0}, n, scores), 0);
  ASSERT_EQ(scores.size(), cases.size());
  double sxx[2][2] = {{0, 0}, {0, 0}}, cross[2][2] = {{0, 0}, {0, 0}};
  for (int c = 0; c < n; ++c) {
    const double* r = scores.data() + 4 * c;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        sxx[a][b] += r[2 + a] * r[2 + b] / (n - 1);
        cross[a][b] += r[a] * r[b] / (n - 1);
      }
    EXPECT_EQ(r[2], cases[static_cast<size_t>(4 * c + 2)]);  // the fixed values are kept
  }
  auto q = [&](int a, int b) {
    double s = 0.0;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) s += vars[static_cast<size_t>(a)].beta[static_cast<size_t>(i)] * sxx[i][j] *
                                        vars[static_cast<size_t>(b)].beta[static_cast<size_t>(j)];
    return s;
  };
  EXPECT_NEAR(cross[0][0], 1.0 + q(0, 0), 1e-3);
  EXPECT_NEAR(cross[1][0], rho + q(1, 0), 1e-3);
  EXPECT_NEAR(cross[1][1], 1.0 + q(1, 1), 1e-3);
  // a correlation matrix that cannot be factored
  EXPECT_EQ(trfd(d, vars, std::vector<double>{1.0, 1.0, 1.0}, n, scores), 1);
}

}  // namespace
