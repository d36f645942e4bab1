// The two-level fit on data from files in testdata/twolevel; the reference values come from
// reference.R there (lme4 and lavaan, estimator ML).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "shared/multilevel.h"
#include "state.h"
#include "twolevel/twolevel.h"

namespace tl = korvel::twolevel;

namespace {

std::vector<double> readNumbers(const std::string& name) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/" + name);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// the run state that receives the messages of the bounded step
korvel::State& state() {
  static korvel::State st;
  return st;
}

tl::Params unrestrictedStart(const tl::Data& d) {
  const int p = d.p, P2 = p * (p + 1) / 2;
  tl::Params par;
  par.phi3.assign(static_cast<size_t>(P2), 0.0);
  par.phi2.assign(static_cast<size_t>(P2), 0.0);
  par.alpha.assign(static_cast<size_t>(d.nfix), 0.0);
  par.indvec.assign(static_cast<size_t>(2 * P2), 0);
  for (int k = 1; k <= P2; ++k) par.indvec[static_cast<size_t>(k - 1)] = k;
  tl::withinMarks(d, par.indvec);
  for (int i = 1; i <= p; ++i) {
    par.phi3[static_cast<size_t>(i * (i + 1) / 2 - 1)] = 1.0;
    par.phi2[static_cast<size_t>(i * (i + 1) / 2 - 1)] =
        d.ipatw[static_cast<size_t>(i - 1)] < d.G - 1 ? 1.0 : 0.001;
  }
  return par;
}

}  // namespace

// The fixed part against a hand computation: two clusters, one response, one slope, known
// PHI2 = 2 and PHI3 = 1. V_j = 2·I + J, so the GLS cross products are sums of X'V^-1X.
TEST(TwoLevel, FixedPartAgainstHandComputation) {
  // cluster, x, y
  const std::vector<double> cases = {1, 0, 1, 1, 1, 3, 2, 0, 2, 2, 1, 2, 2, 2, 5};
  const tl::Data d = tl::input_msem(cases, 3, {1, 2, 3}, 1, 1, -999.0);
  ASSERT_EQ(d.G, 2);
  ASSERT_EQ(d.N2, 5);
  ASSERT_EQ(d.N1, 5);
  tl::Params par;
  par.phi2 = {2.0};
  par.phi3 = {1.0};
  par.alpha = {0.0, 0.0};
  par.indvec = {1, 2};
  tl::ClusterSums s;
  std::string what;
  ASSERT_TRUE(tl::clusterPass(d, par, true, false, s, what));
  // V^-1 of n equal cases: (I - J/(2+n))/2; X rows (1, x).
  auto add = [](std::vector<double> x, std::vector<double> y, double& a11, double& a21,
                double& a22, double& b1, double& b2) {
    const double n = static_cast<double>(x.size()), k = 1.0 / (2.0 + n);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      sx += x[i];
      sy += y[i];
      sxx += x[i] * x[i];
      sxy += x[i] * y[i];
    }
    a11 += (n - k * n * n) / 2;
    a21 += (sx - k * n * sx) / 2;
    a22 += (sxx - k * sx * sx) / 2;
    b1 += (sy - k * n * sy) / 2;
    b2 += (sxy - k * sx * sy) / 2;
  };
  double a11 = 0, a21 = 0, a22 = 0, b1 = 0, b2 = 0;
  add({0, 1}, {1, 3}, a11, a21, a22, b1, b2);
  add({0, 1, 2}, {2, 2, 5}, a11, a21, a22, b1, b2);
  EXPECT_NEAR(s.xvx[0], a11, 1e-12);
  EXPECT_NEAR(s.xvx[1], a21, 1e-12);
  EXPECT_NEAR(s.xvx[2], a22, 1e-12);
  EXPECT_NEAR(s.xvy[0], b1, 1e-12);
  EXPECT_NEAR(s.xvy[1], b2, 1e-12);
  // deviance: sum of ln det V_j + y'V^-1y + T ln 2 pi, det(2I + J) = 2^n (1 + n/2)
  double dev = 5 * std::log(2 * M_PI) + std::log(4.0 * 2.0) + std::log(8.0 * 2.5);
  auto quad = [](std::vector<double> y) {
    const double n = static_cast<double>(y.size());
    double s1 = 0, s2 = 0;
    for (double v : y) {
      s1 += v;
      s2 += v * v;
    }
    return (s2 - s1 * s1 / (2.0 + n)) / 2.0;
  };
  dev += quad({1, 3}) + quad({2, 2, 5});
  EXPECT_NEAR(s.deviance, dev, 1e-10);
}

// The random-part information against central differences of the gradient, and the gradient
// against central differences of the deviance, on a cluster set with missing responses; the
// pass without the information gives the same gradient (and GLS sums) with the information 0.
TEST(TwoLevel, RandomPartDerivativesAgainstDifferences) {
  const double M = -9.0;
  // cluster, x, y1, y2
  const std::vector<double> cases = {1, 0.5, 1.0, 2.0, 1, 1.5, M, 1.0, 1, -1.0, 0.3, 0.7,
                                     2, 2.0, 2.5, M,   2, 0.1, 1.1, 0.4, 3, 1.0, 0.2, 1.9,
                                     3, 0.0, -0.5, 0.8, 3, 0.7, 1.4, 2.2, 3, 1.2, M, -0.3};
  const tl::Data d = tl::input_msem(cases, 4, {1, 2, 3, 4}, 2, 1, M);
  ASSERT_EQ(d.N1, 15);
  tl::Params par;
  par.phi3 = {0.8, 0.3, 0.6};
  par.phi2 = {1.1, -0.2, 0.9};
  par.alpha = {0.4, 0.9, 0.2};
  par.indvec = {1, 2, 3, 4, 5, 6};
  tl::ClusterSums base, light;
  std::string what;
  ASSERT_TRUE(tl::clusterPass(d, par, true, true, base, what));
  ASSERT_TRUE(tl::clusterPass(d, par, true, true, light, what, false));
  EXPECT_DOUBLE_EQ(light.deviance, base.deviance);
  for (size_t k = 0; k < base.xvx.size(); ++k) EXPECT_DOUBLE_EQ(light.xvx[k], base.xvx[k]) << k;
  for (size_t k = 0; k < base.xvy.size(); ++k) EXPECT_DOUBLE_EQ(light.xvy[k], base.xvy[k]) << k;
  for (double v : light.info) EXPECT_EQ(v, 0.0);
  const double h = 1e-5;
  for (int k = 0; k < 6; ++k) {
    tl::Params up = par, dn = par;
    auto& eu = k < 3 ? up.phi3 : up.phi2;
    auto& ed = k < 3 ? dn.phi3 : dn.phi2;
    eu[static_cast<size_t>(k % 3)] += h;
    ed[static_cast<size_t>(k % 3)] -= h;
    tl::ClusterSums su, sd;
    ASSERT_TRUE(tl::clusterPass(d, up, false, true, su, what));
    ASSERT_TRUE(tl::clusterPass(d, dn, false, true, sd, what));
    EXPECT_NEAR(base.gradient[static_cast<size_t>(k)], (su.deviance - sd.deviance) / (2 * h), 1e-5)
        << "element " << k;
    EXPECT_NEAR(light.gradient[static_cast<size_t>(k)], base.gradient[static_cast<size_t>(k)], 1e-12)
        << "element " << k;
  }
  // With zero residuals the deviance is T ln 2pi + ln det V, whose second derivatives are
  // minus the information tr(V^-1 V_k V^-1 V_l) (V is linear in the elements).
  tl::Data z = d;
  for (int r = 0; r < z.N1; ++r) z.dataset[static_cast<size_t>(r * z.width())] = 0.0;
  tl::Params p0 = par;
  p0.alpha = {0.0, 0.0, 0.0};
  ASSERT_TRUE(tl::clusterPass(z, p0, false, true, base, what));
  auto dev = [&](int k, double dk, int l, double dl) {
    tl::Params q = p0;
    (k < 3 ? q.phi3 : q.phi2)[static_cast<size_t>(k % 3)] += dk;
    (l < 3 ? q.phi3 : q.phi2)[static_cast<size_t>(l % 3)] += dl;
    tl::ClusterSums s;
    EXPECT_TRUE(tl::clusterPass(z, q, false, false, s, what));
    return s.deviance;
  };
  const double e = 1e-4;
  for (int k = 0; k < 6; ++k)
    for (int l = 0; l <= k; ++l) {
      const double h2 = (dev(k, e, l, e) - dev(k, e, l, -e) - dev(k, -e, l, e) + dev(k, -e, l, -e)) /
                        (4 * e * e);
      EXPECT_NEAR(base.info[static_cast<size_t>(k * (k + 1) / 2 + l)], -h2, 1e-5)
          << "elements " << k << ", " << l;
    }
}

// lme4::sleepstudy: the unrestricted model of one response is lmer(Reaction ~ Days +
// (1|Subject), REML = FALSE).
TEST(TwoLevel, UnrestrictedFitMatchesMixedModel) {
  const std::vector<double> cases = readNumbers("sleepstudy.txt");
  const tl::Data d = tl::input_msem(cases, 3, {1, 2, 3}, 1, 1, -999999.0);
  ASSERT_EQ(d.G, 18);
  ASSERT_EQ(d.N1, 180);
  tl::Params par = unrestrictedStart(d);
  const tl::FitResult fr = tl::optimsem(state(), d, par, 100, 1e-4, true);
  EXPECT_TRUE(fr.converged);
  EXPECT_NEAR(fr.deviance, 1794.078643, 1e-3);
  EXPECT_NEAR(par.phi3[0], 1296.8700455, 0.05);
  EXPECT_NEAR(par.phi2[0], 954.5278342, 0.05);
  const double expected[2][2] = {{251.405105, 9.50618519}, {10.467286, 0.80173542}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(fr.table[static_cast<size_t>(i)], expected[i][0], 1e-4);
    EXPECT_NEAR(fr.table[static_cast<size_t>(2 + i)], expected[i][1], 1e-4);
    const double z = expected[i][0] / expected[i][1];
    EXPECT_NEAR(fr.table[static_cast<size_t>(4 + i)], z, 1e-3);
    EXPECT_NEAR(fr.table[static_cast<size_t>(6 + i)], std::erfc(std::fabs(z) / std::sqrt(2.0)), 1e-4);
  }
}

// lavaan::Demo.twolevel y1-y4: the saturated two-level model (lavaan -2 ln L 32895.91654), the
// data summary, and w1, constant within every cluster, as a fifth response.
TEST(TwoLevel, UnrestrictedFitMatchesSaturatedTwoLevelModel) {
  const std::vector<double> cases = readNumbers("demo_twolevel.txt");
  const tl::Data d = tl::input_msem(cases, 6, {1, 2, 3, 4, 5}, 4, 0, -999999.0);
  EXPECT_EQ(d.G, 200);
  EXPECT_EQ(d.N2, 2500);
  EXPECT_EQ(d.N1, 10000);
  const std::vector<std::string> summary = tl::dataSummary(d, "cluster");
  ASSERT_GE(summary.size(), 6u);
  EXPECT_EQ(summary[3], " Total number of between cluster  units :      200");
  EXPECT_EQ(summary[4], " Total number of within  cluster  units :     2500");
  EXPECT_EQ(summary[5], " Total number of level-1 observations   :    10000");
  tl::Params par = unrestrictedStart(d);
  const tl::FitResult fr = tl::optimsem(state(), d, par, 100, 1e-4, true);
  EXPECT_TRUE(fr.converged);
  EXPECT_NEAR(fr.deviance, 32895.91654, 2e-3);

  const tl::Data d5 = tl::input_msem(cases, 6, {1, 2, 3, 4, 5, 6}, 5, 0, -999999.0);
  EXPECT_EQ(d5.ipatw[4], 200);
  tl::Params p5 = unrestrictedStart(d5);
  int fixedWithin = 0;
  for (int k = 15; k < 30; ++k) fixedWithin += p5.indvec[static_cast<size_t>(k)] == 0 ? 1 : 0;
  EXPECT_EQ(fixedWithin, 5);
  const tl::FitResult f5 = tl::optimsem(state(), d5, p5, 100, 1e-4, true);
  EXPECT_TRUE(f5.converged);
}

// The two-group structural fit: one factor at each level of Demo.twolevel (first loadings 1),
// as lavaan's sem(level: 1 fw =~ y1+y2+y3+y4, level: 2 fb =~ y1+y2+y3+y4): chi-square 1.274
// on 4 df, loadings within 0.7505 0.7126 0.3148, between 0.7139 0.5789 0.0573.
TEST(TwoLevel, TwoGroupFactorModelMatchesTwoLevelSem) {
  const std::vector<double> cases = readNumbers("demo_twolevel.txt");
  const tl::Data d = tl::input_msem(cases, 6, {1, 2, 3, 4, 5}, 4, 0, -999999.0);
  tl::Params par = unrestrictedStart(d);
  const tl::FitResult sat = tl::optimsem(state(), d, par, 100, 1e-4, true);
  ASSERT_TRUE(sat.converged);
  // theta: per level the loadings of y2..y4, the factor variance, four unique variances
  const tl::ModelMap factors = [](const std::vector<double>& t, std::vector<double>& phi3,
                                  std::vector<double>& phi2, std::vector<double>& J,
                                  std::vector<double>& mu, std::vector<double>& Jmu) {
    mu.assign(4, 0.0);
    Jmu.assign(4 * 16, 0.0);
    J.assign(20 * 16, 0.0);
    for (int level = 0; level < 2; ++level) {
      const double* th = t.data() + 8 * level;
      const double lam[4] = {1.0, th[0], th[1], th[2]};
      const double psi = th[3];
      std::vector<double>& phi = level == 0 ? phi3 : phi2;
      phi.assign(10, 0.0);
      int k = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
          phi[static_cast<size_t>(k)] = psi * lam[i] * lam[j] + (i == j ? th[4 + i] : 0.0);
          auto jac = [&](int col) -> double& {
            return J[static_cast<size_t>(10 * level + k) + static_cast<size_t>(8 * level + col) * 20];
          };
          for (int m = 1; m < 4; ++m)
            jac(m - 1) = psi * ((i == m ? lam[j] : 0.0) + (j == m ? lam[i] : 0.0));
          jac(3) = lam[i] * lam[j];
          if (i == j) jac(4 + i) = 1.0;
        }
    }
  };
  std::vector<double> theta(16, 0.0);
  for (int level = 0; level < 2; ++level) {
    const std::vector<double>& phi = level == 0 ? par.phi3 : par.phi2;
    theta[static_cast<size_t>(8 * level)] = theta[static_cast<size_t>(8 * level + 1)] =
        theta[static_cast<size_t>(8 * level + 2)] = 0.5;
    theta[static_cast<size_t>(8 * level + 3)] = 0.5 * phi[0];
    for (int i = 0; i < 4; ++i)
      theta[static_cast<size_t>(8 * level + 4 + i)] = 0.5 * phi[static_cast<size_t>((i + 1) * (i + 2) / 2 - 1)];
  }
  const tl::FitResult fr = tl::optimsem(state(), d, par, 50, 1e-4, false, &factors, &theta);
  EXPECT_TRUE(fr.converged);
  EXPECT_NEAR(fr.deviance - sat.deviance, 1.274, 0.005);
  const double within[3] = {0.7505, 0.7126, 0.3148}, between[3] = {0.7139, 0.5789, 0.0573};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(theta[static_cast<size_t>(8 + i)], within[i], 1e-3);
    EXPECT_NEAR(theta[static_cast<size_t>(i)], between[i], 1e-3);
  }
}

// The data step: clusters by identifier wherever their cases stand, dropped and partly observed cases, the
// constant-response counts, the average cluster size and the summary's blocks of ten.
TEST(TwoLevel, DataStepEdgeCases) {
  const double M = -9.0;
  // cluster, x, y1, y2
  const std::vector<double> cases = {
      1, 0, 1, 2,    // cluster 1
      1, M, 5, 6,    // missing covariate: dropped
      1, 1, M, 3,    // one observed response
      2, 0, 4, M,    // cluster 2
      2, 1, M, M,    // no observed response: no case
      1, 2, 7, 8,    // identifier 1 again: still cluster 1 (as lme4 groups them)
      1, 3, 7, 9,
      1, 4, 7, 1,
      1, 5, 7, -999999.0};  // the deletion code in a response is a value
  const tl::Data d = tl::input_msem(cases, 4, {1, 2, 3, 4}, 2, 1, M);
  EXPECT_EQ(d.G, 2);
  EXPECT_EQ(d.N2, 7);
  EXPECT_EQ(d.N1, 12);
  EXPECT_EQ(d.nlev2, (std::vector<int>{6, 1, 11, 1}));
  EXPECT_EQ(d.nlev1, (std::vector<int>{2, 1, 2, 2, 2, 2, 1}));
  // y1 has one value in cluster 2 and varies in cluster 1; y2 varies in cluster 1 and has
  // none in cluster 2
  EXPECT_EQ(d.ipatw, (std::vector<int>{1, 0}));
  // c = (N·N - S)/(N·(G - 1)) = (49 - 37)/(7·1), whole part 1
  EXPECT_EQ(d.avgSize, 1);
  // a record: response, dummies, covariate
  EXPECT_EQ(std::vector<double>(d.dataset.begin(), d.dataset.begin() + 8),
            (std::vector<double>{1, 1, 0, 0, 2, 0, 1, 0}));

  // 23 clusters of one case: two full blocks and one of three; one cluster gives c = 0
  std::vector<double> many;
  for (int g = 1; g <= 23; ++g) many.insert(many.end(), {static_cast<double>(g), 1.0, 2.0});
  const tl::Data d23 = tl::input_msem(many, 3, {1, 2, 3}, 1, 1, M);
  const std::vector<std::string> s = tl::dataSummary(d23, "school");
  ASSERT_EQ(s.size(), 7u + 3 * 4 + 1);
  EXPECT_EQ(s[7], " school         1      2      3      4      5      6      7      8      9     10");
  EXPECT_EQ(s[8], " Within         1      1      1      1      1      1      1      1      1      1");
  EXPECT_EQ(s[15], " school        21     22     23");
  EXPECT_EQ(s.back(), "    ");
  const tl::Data d1 = tl::input_msem({5, 1, 2, 5, 2, 3}, 3, {1, 2, 3}, 1, 1, M);
  EXPECT_EQ(d1.G, 1);
  EXPECT_EQ(d1.avgSize, 0);
}

// The responses brought into the structural model's order: values, dummies and response
// numbers of the records, start values, names, constancy counts and within free marks.
TEST(TwoLevel, ReorderDataEdgeCases) {
  const double M = -9.0;
  // cluster, y1, y2; y1 is constant within clusters 2 and 3, y2 within cluster 1
  const std::vector<double> cases = {1, 10, 20, 1, 11, M,  2, 12, 22,
                                     2, 12, 23, 3, 14, 24, 3, 14, 26};
  const tl::Data d0 = tl::input_msem(cases, 3, {1, 2, 3}, 2, 0, M);
  ASSERT_EQ(d0.ipatw, (std::vector<int>{2, 1}));
  tl::Params par0 = unrestrictedStart(d0);
  par0.alpha = {0.5, 0.25};
  par0.phi3 = {1, 2, 3};
  par0.phi2 = {4, 5, 6};
  ASSERT_EQ(par0.indvec, (std::vector<int>{1, 2, 3, 0, 0, 6}));
  const std::vector<std::string> names0 = {"y1      ", "y2      "};

  struct Case {
    std::vector<int32_t> list;
    bool matches;
  } table[] = {{{2, 3}, true}, {{3, 2}, true}, {{2, 4}, false}, {{3, 3}, false}, {{2}, false}};
  for (const Case& c : table) {
    tl::Data d = d0;
    tl::Params par = par0;
    std::vector<std::string> names = names0;
    EXPECT_EQ(tl::reorderdata(d, par, names, {2, 3}, c.list), c.matches) << c.list.size();
    const bool swapped = c.matches && c.list[0] == 3;
    if (!swapped) {
      // equal lists or no match: nothing changes
      EXPECT_EQ(d.dataset, d0.dataset);
      EXPECT_EQ(d.iselect, d0.iselect);
      EXPECT_EQ(par.indvec, par0.indvec);
      EXPECT_EQ(par.alpha, par0.alpha);
      EXPECT_EQ(names, names0);
      continue;
    }
    EXPECT_EQ(par.alpha, (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(names, (std::vector<std::string>{"y2      ", "y1      "}));
    EXPECT_EQ(d.ipatw, (std::vector<int>{1, 2}));
    EXPECT_EQ(par.phi3, (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(par.phi2, (std::vector<double>{6, 5, 4}));
    // the new second response is constant in G - 1 clusters: its row and column are fixed
    EXPECT_EQ(par.indvec, (std::vector<int>{1, 2, 3, 4, 0, 0}));
    // case 1: old y2 first as response 1, then old y1; case 2 keeps its one record
    EXPECT_EQ(std::vector<double>(d.dataset.begin(), d.dataset.begin() + 9),
              (std::vector<double>{20, 1, 0, 10, 0, 1, 11, 0, 1}));
    EXPECT_EQ(std::vector<int>(d.iselect.begin(), d.iselect.begin() + 3), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(d.nlev1, d0.nlev1);
  }

  // one cluster: every within element is fixed
  tl::Data d1 = tl::input_msem({1, 1, 2, 1, 3, 5}, 3, {1, 2, 3}, 2, 0, M);
  tl::Params p1 = unrestrictedStart(d1);
  std::vector<std::string> n1 = names0;
  ASSERT_TRUE(tl::reorderdata(d1, p1, n1, {2, 3}, {3, 2}));
  EXPECT_EQ(p1.indvec, (std::vector<int>{1, 2, 3, 0, 0, 0}));
}

// Equal parameter numbers merged into one parameter; gaps only renumber.
TEST(TwoLevel, EqconMergesEqualNumbers) {
  const std::vector<double> b0 = {1, 2, 3, 4};
  const std::vector<double> h0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // packed order 4
  std::vector<int> indpar;
  std::vector<double> b = b0, h = h0;
  EXPECT_EQ(tl::eqcon({1, 0, 2, 4, 5}, indpar, b, h), 4);
  EXPECT_EQ(indpar, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(b, b0);
  EXPECT_EQ(h, h0);

  // elements 2 and 3 share a number: b2 + b3, and the rows and columns of I added
  b = {1, 2, 3};
  h = {1, 2, 3, 4, 5, 6};  // I11, I21, I22, I31, I32, I33
  EXPECT_EQ(tl::eqcon({7, 0, 9, 9}, indpar, b, h), 2);
  EXPECT_EQ(indpar, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(b, (std::vector<double>{1, 5}));
  EXPECT_EQ(h, (std::vector<double>{1, 2 + 4, 3 + 2 * 5 + 6}));
}
