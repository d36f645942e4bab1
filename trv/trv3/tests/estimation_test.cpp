// TRV3S estimation of linear three-level models against independent
// references (testdata/estimation/make_fixtures.R): the closed forms of the
// balanced nested ANOVA (lme4::Pastes), lme4's ML fit of mlmRev::egsingle, the
// least-squares fit with its school-clustered sandwich, and the stops on bad input.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/em.h"
#include "run_support.h"

namespace estimation_test {

using namespace trv3_test;

std::string model_file(const std::string& model, const std::string& extra, const std::string& output) {
  return "NUMIT:500\nSTOPVAL:0.0000000001\nNONLIN:n\n" + model + extra +
         "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:fit\nOUTPUT:" + output + "\n";
}

const std::string pastes_model =
    "LEVEL1:STRENGTH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";

TEST(Trv3sEstimation, PastesClosedFormsAndUnitsInMemory) {
  Workspace ws("estimation");
  write_file(ws / "p.cmd", model_file(pastes_model, "", "p.out"));
  const RunResult r = ws.run({"pastes.mdm", "p.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("Starting values computed.  Iterations begun.\n"), std::string::npos);
  const std::string report = read_file(ws / "p.out");
  const std::size_t final_part = report.find("Iterations stopped due to small change in likelihood function\n");
  ASSERT_NE(final_part, std::string::npos) << report;
  // sigma^2 = SSE / (KJ(n-1)), Tau(pi) = (lambda2 - sigma^2) / n, Tau(beta) = (lambda3 - lambda2) / (Jn).
  EXPECT_NEAR(number_after(report, " Sigma_squared =", final_part), 0.678000, 5e-6);
  EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, final_part)[0], 8.43367, 5e-5);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", final_part))[0], 1.19916, 5e-5);
  // Standard errors from the expected information: var(lambda) = 2 lambda^2 / df.
  EXPECT_NEAR(number_after(report, " Standard Error of Sigma_squared =", final_part), 0.17506, 1e-5);
  EXPECT_NEAR(row_after(report, "Standard Errors of Tau(pi)\n INTRCPT1,P0", 1, final_part)[0], 2.77554, 1e-5);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("Standard Errors of Tau(beta)", final_part))[0],
              2.06290, 1e-5);
  const std::size_t fixed = report.find(" Final estimation of fixed effects:\n");
  const std::vector<double> g = row_after(report, "INTRCPT3, G000   ", 2, fixed);
  EXPECT_NEAR(g[0], 60.053333, 1e-6);
  EXPECT_NEAR(g[1], 0.642135, 1e-6);
  EXPECT_NEAR(number_after(report, "Deviance                       =") / 247.994466, 1.0, 1e-6);
  EXPECT_NE(report.find("Number of estimated parameters = 4\n"), std::string::npos);
  // The per-unit matrices in memory give the same report.
  write_file(ws / "p.cmd", model_file(pastes_model, "", "m.out"));
  ASSERT_EQ(ws.run({"-i1", "pastes.mdm", "p.cmd"}).status, 0);
  std::string in_memory = read_file(ws / "m.out");
  in_memory.replace(in_memory.find("= m.out"), 7, "= p.out");
  const std::string head = " SPECIFICATIONS FOR THIS TRV3 RUN";
  EXPECT_EQ(in_memory.substr(in_memory.find(head)), report.substr(report.find(head)));
  // Level-1 weights that are all 1 fit the same model (EM steps only, no Fisher step).
  write_file(ws / "p.cmd", model_file(pastes_model, "LEVEL1WEIGHT:ONE\n", "w.out"));
  ASSERT_EQ(ws.run({"pastes.mdm", "p.cmd"}).status, 0);
  const std::string weighted = read_file(ws / "w.out");
  const std::size_t weighted_final = weighted.find("\f******* ITERATION");
  EXPECT_NEAR(number_after(weighted, " Sigma_squared =", weighted_final), 0.678000, 5e-5);
  EXPECT_NEAR(row_after(weighted, "\nTau(pi)\n INTRCPT1,P0", 1, weighted_final)[0], 8.43367, 5e-4);
  EXPECT_NEAR(number_after(weighted, "Deviance                       =") / 247.994466, 1.0, 1e-6);
  EXPECT_TRUE(ws.tmp_empty());
}

// 7229 cases (the last record of eg1.dat left out): the deviance of the
// random-intercept model is lme4's -2 log L (egsingle/odd_count.R), half of
// ln 2 pi for every case.
TEST(Trv3sEstimation, OddCaseCountDevianceEqualsLme4) {
  Workspace ws("egsingle");
  std::string l1 = read_file(ws / "eg1.dat");
  l1.erase(l1.rfind('\n', l1.size() - 2) + 1);
  write_file(ws / "eg1.dat", l1);
  ASSERT_EQ(ws.run({"-r", "eg.mdmt"}).status, 0);
  write_file(ws / "o.cmd", model_file("LEVEL1:MATH=INTRCPT1+YEAR+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                      "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:YEAR=INTRCPT2/\n"
                                      "LEVEL3:INTRCPT2=INTRCPT3/\n",
                                      "", "o.out"));
  const RunResult r = ws.run({"eg.mdm", "o.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "o.out");
  EXPECT_NE(report.find("7229"), std::string::npos) << report;
  EXPECT_NEAR(number_after(report, "Deviance                       ="), 16742.604742, 2e-3);
}

// Pigs within litters (geepack::dietox; testdata/dietox/make_dietox.R), a
// random intercept and week slope per pig and a random intercept per
// litter, at the default criteria: the iterations go on until the printed
// gammas, variance components and deviance are those of lme4's maximum.
TEST(Trv3sEstimation, DefaultCriteriaSettleThePrintedDigits) {
  Workspace ws("dietox");
  ASSERT_EQ(ws.run({"-r", "dietox.mdmt"}).status, 0);
  write_file(ws / "d.cmd",
             "NUMIT:1000,N\nNONLIN:n\nLEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+START+RANDOM/\n"
             "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:START=INTRCPT3/\nLEVEL2:TIME=INTRCPT2+RANDOM/\n"
             "LEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\n"
             "TITLE:d\nOUTPUT:d.out\n");
  const RunResult r = ws.run({"dietox.mdm", "d.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string out = read_file(ws / "d.out");
  const std::size_t final_table = out.find(" Final estimation of fixed effects:");
  ASSERT_NE(final_table, std::string::npos);
  const std::vector<double> gamma = expected_line("dietox", "gamma"), tau_pi = expected_line("dietox", "tau_pi");
  ASSERT_EQ(gamma.size(), 3u);
  ASSERT_EQ(tau_pi.size(), 3u);
  // lme4's order: intercept, week, start.
  const char* labels[] = {"INTRCPT3, G000", "INTRCPT3, G100", "INTRCPT3, G010"};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(number_after(out, labels[k], final_table), gamma[k], 6e-7) << labels[k];
  EXPECT_NEAR(number_after(out, " INTRCPT1,       R0      1.64846 "), tau_pi[0], 6e-6);
  EXPECT_NEAR(number_after(out, "     TIME slope, R1      0.64003 "), tau_pi[2], 6e-6);
  EXPECT_NEAR(number_after(out, "INTRCPT1/INTRCPT2, U00     0.52250 "), expected_line("dietox", "tau_beta")[0], 6e-6);
  EXPECT_NEAR(number_after(out, "  level-1,       E       2.45708 "), expected_line("dietox", "sigma2")[0], 6e-6);
  EXPECT_NEAR(number_after(out, "Deviance                       ="), expected_line("dietox", "deviance")[0], 6e-7);
}

// The whole run: the MDM file made from the ASCII files of ../egsingle, then the fit.
TEST(Trv3sEstimation, EgsingleAgainstLme4) {
  Workspace ws("egsingle");
  ASSERT_EQ(ws.run({"-r", "eg.mdmt"}).status, 0);
  write_file(ws / "e.cmd", model_file("LEVEL1:MATH=INTRCPT1+YEAR+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/FEMALE\n"
                                      "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/LOWINC\nLEVEL2:YEAR=INTRCPT2+RANDOM/\n"
                                      "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n",
                                      "GAMMA1:0,1\nPRINTVARIANCE-COVARIANCE:Y\n", "e.out"));
  const RunResult r = ws.run({"eg.mdm", "e.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "e.out");
  // Least squares: lm(math ~ year), RSS/N, N(ln(2 pi RSS/N) + 1) and vcovCL(cluster = ~schoolid, HC0).
  const std::size_t ls = report.find(" Least Squares Estimates\n");
  EXPECT_NEAR(number_after(report, " sigma_squared =", ls), 1.214321, 5e-6);
  const std::size_t ls_table = report.find(" Least-squares estimates of fixed effects\n");
  EXPECT_NEAR(row_after(report, "G000   ", 1, ls_table)[0], -0.827685, 1e-6);
  EXPECT_NEAR(row_after(report, "G100   ", 1, ls_table)[0], 0.765828, 1e-6);
  const std::size_t ls_robust = report.find(" (with robust standard errors)\n", ls_table);
  EXPECT_NEAR(row_after(report, "G000   ", 2, ls_robust)[1], 0.072631, 1e-6);
  EXPECT_NEAR(row_after(report, "G100   ", 2, ls_robust)[1], 0.018892, 1e-6);
  EXPECT_NEAR(number_after(report, " Deviance = ", ls), 21921.808789, 1e-4);
  // The ML fit: lmer(math ~ year + (year | schoolid) + (year | schoolid:childid), REML = FALSE).
  const std::size_t fin = report.find("\f******* ITERATION");
  ASSERT_NE(fin, std::string::npos);
  EXPECT_NEAR(number_after(report, " Sigma_squared =", fin), 0.301443, 1e-3);
  const std::vector<double> pi0 = row_after(report, "INTRCPT1,P0", 2, report.find("\nTau(pi)\n", fin));
  const std::vector<double> pi1 = row_after(report, "YEAR,P1", 2, report.find("\nTau(pi)\n", fin));
  EXPECT_NEAR(pi0[0], 0.640445, 1e-3);
  EXPECT_NEAR(pi1[1], 0.011254, 1e-3);
  EXPECT_NEAR(row_after(report, "YEAR,P1", 2, report.find("Tau(pi) (as correlations)", fin))[0], 0.551, 1e-3);
  const std::size_t tb = report.find("\nTau(beta)\n", fin);
  const std::vector<double> beta = row_after(report, "INTRCPT2,B10\n", 4, tb);
  EXPECT_NEAR(beta[0], 0.165299, 1e-3);
  EXPECT_NEAR(beta[3], 0.011017, 1e-3);
  EXPECT_NEAR(row_after(report, "YEAR/INTRCPT2,B10", 2, report.find("Tau(beta) (as correlations)", fin))[0], 0.399,
              1e-3);
  const std::size_t fixed = report.find(" Final estimation of fixed effects:\n");
  const std::vector<double> g0 = row_after(report, "G000   ", 2, fixed);
  const std::vector<double> g1 = row_after(report, "G100   ", 2, fixed);
  EXPECT_NEAR(g0[0], -0.77931, 1e-5);
  EXPECT_NEAR(g1[0], 0.76303, 1e-5);
  EXPECT_NEAR(g0[1], 0.057829, 2e-6);
  EXPECT_NEAR(g1[1], 0.015261, 2e-6);
  EXPECT_NEAR(number_after(report, "Deviance                       =") / 16326.230994, 1.0, 1e-6);
  // an interior maximum (Tau(beta)'s correlation 0.399) is not held on the boundary
  EXPECT_EQ(report.find("is singular"), std::string::npos) << report;
  // GAMMA1:0,1 tests G100 alone: the squared t-ratio on 1 degree of freedom.
  const std::size_t test = report.find("Results of General Linear Hypothesis Testing", fixed);
  EXPECT_NEAR(number_after(report, "Chi-square statistic =", test) / 2499.9208, 1.0, 1e-4);
  EXPECT_NE(report.find("Degrees of freedom   = 1\n", test), std::string::npos);
  // Robust standard errors of the final estimates: the sandwich of the conditional residuals.
  const std::size_t robust = report.find(" (with robust standard errors)\n", fixed);
  EXPECT_NEAR(row_after(report, "G000   ", 2, robust)[1], 0.057829, 2e-6);
  EXPECT_NEAR(row_after(report, "G100   ", 2, robust)[1], 0.015261, 2e-6);
  // Exploratory tables: EB residuals on FEMALE (within schools) and on LOWINC.
  const std::size_t x2 = report.find(" Exploratory Analysis: estimated level-2 coefficients");
  const std::size_t x3 = report.find(" Exploratory Analysis: estimated level-3 coefficients");
  ASSERT_NE(x2, std::string::npos);
  ASSERT_NE(x3, std::string::npos);
  EXPECT_NEAR(row_after(report, "    Coefficient", 1, x2)[0], 0.011, 1e-3);
  EXPECT_NEAR(row_after(report, "    t value", 1, x2)[0], 0.312, 2e-3);
  EXPECT_NEAR(row_after(report, "    Coefficient", 1, x3)[0], -0.009, 1e-3);
  EXPECT_NEAR(row_after(report, "    t value", 1, x3)[0], -5.100, 2e-3);
  // The variance-covariance files: gamma first, then its covariance.
  const std::string gamvc = read_file(ws / "gamvc.dat");
  const std::vector<double> v = row_after(gamvc, "", 4);
  EXPECT_NEAR(v[0], -0.77931, 1e-5);
  EXPECT_NEAR(std::sqrt(v[2]), 0.057829, 2e-6);
  EXPECT_TRUE(fs::exists(ws / "tauvc.dat"));
  EXPECT_TRUE(fs::exists(ws / "gamvcr.dat"));
  EXPECT_NE(report.find("gamvc.dat, containing the variance-covariance matrix of gamma has been created.\n"),
            std::string::npos);
}

// The random-intercept model of testdata/balanced at the given variance
// components, from the records by dense algebra: the GLS fixed effects of
// (1, X) and the deviance at them.
struct GlsFit {
  double g0 = 0.0, g1 = 0.0, deviance = 0.0;
};

// Solves the n x n positive definite a (row-major, destroyed) for the columns of
// b (n x m); returns log|a|.
double cholesky_solve(int n, std::vector<double>& a, std::vector<double>& b, int m) {
  const auto at = [n](int i, int j) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j); };
  double log_det = 0.0;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) a[at(j, j)] -= a[at(j, k)] * a[at(j, k)];
    a[at(j, j)] = std::sqrt(a[at(j, j)]);
    log_det += 2.0 * std::log(a[at(j, j)]);
    for (int i = j + 1; i < n; ++i) {
      for (int k = 0; k < j; ++k) a[at(i, j)] -= a[at(i, k)] * a[at(j, k)];
      a[at(i, j)] /= a[at(j, j)];
    }
  }
  for (int c = 0; c < m; ++c) {
    const auto x = [&](int i) -> double& { return b[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) + static_cast<std::size_t>(c)]; };
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < i; ++k) x(i) -= a[at(i, k)] * x(k);
      x(i) /= a[at(i, i)];
    }
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) x(i) -= a[at(k, i)] * x(k);
      x(i) /= a[at(i, i)];
    }
  }
  return log_det;
}

GlsFit balanced_gls(const Table& records, double sigma2, double tau_pi, double tau_beta) {
  // rows: l3, l2, x, y (a heading first), level-3 units in order
  std::vector<std::vector<std::vector<double>>> units;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::size_t k = static_cast<std::size_t>(num(records[i][0]));
    if (units.size() < k) units.resize(k);
    units[k - 1].push_back({num(records[i][1]), num(records[i][2]), num(records[i][3])});
  }
  double xx[3] = {0, 0, 0}, xy[2] = {0, 0}, log_det = 0.0;
  std::size_t count = 0;
  std::vector<std::vector<double>> solved;
  const auto covariance = [&](const std::vector<std::vector<double>>& u) {
    const std::size_t n = u.size();
    std::vector<double> v(n * n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) v[i * n + j] = tau_beta + (u[i][0] == u[j][0] ? tau_pi : 0.0) + (i == j ? sigma2 : 0.0);
    }
    return v;
  };
  for (const auto& u : units) {
    const int n = static_cast<int>(u.size());
    std::vector<double> v = covariance(u), b(static_cast<std::size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
      b[static_cast<std::size_t>(i) * 3] = 1.0;
      b[static_cast<std::size_t>(i) * 3 + 1] = u[static_cast<std::size_t>(i)][1];
      b[static_cast<std::size_t>(i) * 3 + 2] = u[static_cast<std::size_t>(i)][2];
    }
    log_det += cholesky_solve(n, v, b, 3);
    for (int i = 0; i < n; ++i) {
      const double x = u[static_cast<std::size_t>(i)][1], y = u[static_cast<std::size_t>(i)][2];
      const double* vi = &b[static_cast<std::size_t>(i) * 3];
      xx[0] += vi[0];
      xx[1] += x * vi[0];
      xx[2] += x * vi[1];
      xy[0] += y * vi[0];
      xy[1] += y * vi[1];
    }
    count += u.size();
  }
  GlsFit fit;
  const double det = xx[0] * xx[2] - xx[1] * xx[1];
  fit.g0 = (xx[2] * xy[0] - xx[1] * xy[1]) / det;
  fit.g1 = (xx[0] * xy[1] - xx[1] * xy[0]) / det;
  double quadratic = 0.0;
  for (const auto& u : units) {
    const int n = static_cast<int>(u.size());
    std::vector<double> v = covariance(u), r(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto& rec = u[static_cast<std::size_t>(i)];
      r[static_cast<std::size_t>(i)] = rec[2] - fit.g0 - fit.g1 * rec[1];
    }
    std::vector<double> s = r;
    cholesky_solve(n, v, s, 1);
    for (int i = 0; i < n; ++i) quadratic += r[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)];
  }
  fit.deviance = static_cast<double>(count) * std::log(2.0 * std::acos(-1.0)) + log_det + quadratic;
  return fit;
}

// A balanced data set with a level-1 predictor (testdata/balanced/make_fixture.R):
// the fixed effects and the deviance are those of the printed estimates, at
// whatever iteration the run stops, and at convergence those of lme4's ML fit,
// with the default criterion as with a tight one.
TEST(Trv3sEstimation, BalancedLevel1PredictorAgainstLme4AndGls) {
  const std::string model =
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n";
  const std::string tail = "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:fit\nOUTPUT:b.out\n";
  struct Case {
    const char* head;
    bool converged;
  };
  const Case cases[] = {
      {"NUMIT:2,N\n", false},
      {"NUMIT:3,N\n", false},
      {"NUMIT:500\n", true},
      {"NUMIT:500\nSTOPVAL:0.0000000001\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    Workspace ws("balanced");
    write_file(ws / "b.cmd", std::string(c.head) + "NONLIN:n\n" + model + tail);
    const RunResult r = ws.run({"balanced.mdm", "b.cmd"});
    // a run stopped at its iteration limit prints its estimates with the warning and ends with status 1
    ASSERT_EQ(r.status, c.converged ? 0 : 1) << r.console;
    const std::string report = read_file(ws / "b.out");
    const std::size_t fin = report.find("\f******* ITERATION");
    ASSERT_NE(fin, std::string::npos);
    const double sigma2 = number_after(report, " Sigma_squared =", fin);
    const double tau_pi = row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, fin)[0];
    const double tau_beta = row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", fin))[0];
    const std::size_t fixed = report.find(" Final estimation of fixed effects:\n");
    const double g0 = row_after(report, "G000   ", 1, fixed)[0], g1 = row_after(report, "G100   ", 1, fixed)[0];
    const double deviance = number_after(report, "Deviance                       =");
    // GLS and deviance at the printed (rounded) variance components.
    const GlsFit gls = balanced_gls(read_csv(read_file(ws / "balanced.csv")), sigma2, tau_pi, tau_beta);
    EXPECT_NEAR(g0, gls.g0, 1e-6);
    EXPECT_NEAR(g1, gls.g1, 1e-6);
    EXPECT_NEAR(deviance, gls.deviance, 2e-5);
    if (!c.converged) continue;
    // lmer(y ~ x + (1 | l3) + (1 | l2), REML = FALSE), to the printed digits; the
    // variance components of the direct maximisation, which lmer leaves a few
    // units off in their fifth decimal.
    EXPECT_NEAR(deviance, 1239.6252740, 1e-6);
    EXPECT_NEAR(g0, 10.2490973, 1e-6);
    EXPECT_NEAR(g1, 0.7720758, 1e-6);
    EXPECT_NEAR(sigma2, 1.2526640, 6e-6);
    EXPECT_NEAR(tau_pi, 1.3743858, 6e-6);
    EXPECT_NEAR(tau_beta, 0.8199737, 6e-6);
  }
}

TEST(Trv3sEstimation, StopsOnBadInput) {
  struct Case {
    std::string model, extra;
    int status;
    std::vector<std::string> report_texts;
  };
  const std::string level23 = "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";
  const Case cases[] = {
      {"LEVEL1:STRENGTH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\n", "", 1,
       {"Nothing left at beta level.\nSome variables must be specified as random.\n"}},
      {"LEVEL1:ZERO=INTRCPT1+RANDOM\n" + level23, "", 1, {"The outcome variable is all zeros!"}},
      {pastes_model, "LEVEL1WEIGHT:NEGW\n", 1, {"Level-1 Weights must be positive!\n"}},
      {"LEVEL1:STRENGTH=INTRCPT1+ONE+RANDOM\n" + level23 + "LEVEL2:ONE=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n", "", 11,
       {"There is a problem in the fixed portion of the model.  A near singularity is\n"
        "likely.  Possible sources are a collinearity or multicollinearity among the\n"
        "predictors.  We suggest that you examine a correlation matrix among the fixed\n"
        "effect predictors.\n"}},
      {pastes_model, "ESTTAU2:-1\n", 15,
       {"Unable to compute Tau(pi)(0)\n", "\nBad Tau(pi)(0)\n INTRCPT1,P0     -1.00000 \n",
        "TRV3 is unable to estimate covariance components for the model specified."}},
  };
  for (const Case& c : cases) {
    Workspace ws("estimation");
    write_file(ws / "b.cmd", model_file(c.model, c.extra, "b.out"));
    const RunResult r = ws.run({"pastes.mdm", "b.cmd"});
    EXPECT_EQ(r.status, c.status) << c.model << c.extra << r.console;
    const std::string report = read_file(ws / "b.out");
    for (const std::string& text : c.report_texts) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
    if (c.extra == "LEVEL1WEIGHT:NEGW\n") {
      EXPECT_NE(r.console.find("Level-1 Weights must be positive!\n"), std::string::npos) << r.console;
    }
    EXPECT_TRUE(ws.tmp_empty());
  }
}

// The starting-Tau menu is shown only where someone can answer it (a response
// file here); otherwise the automatic fix-up is made and said to be made.
// FIXTAU2:5 asks for a Tau(pi)(0) that needs no repair, so the run reaches the
// closed-form maximum of the balanced design (see PastesClosedFormsAndUnitsInMemory).
TEST(Trv3sEstimation, StartingTauQuestionOnlyWithSomeoneToAnswer) {
  const std::string unasked = "\nThe starting Tau(pi)(0) is to be repaired.\nStandard input is not a terminal, so no "
                              "one is asked: the automatic fix-up is made (the answer 3).\n";
  const std::string menu = "   Automatic fixup?                     Enter 3.\n";
  Workspace ws("estimation");
  write_file(ws / "b.cmd", model_file(pastes_model, "FIXTAU2:5\n", "b.out"));
  RunResult r = ws.run({"pastes.mdm", "b.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find(unasked), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find(menu), std::string::npos) << r.console;
  std::string report = read_file(ws / "b.out");
  EXPECT_NE(report.find(unasked), std::string::npos) << report;
  EXPECT_NEAR(number_after(report, "Deviance                       =") / 247.994466, 1.0, 1e-6);
  // A response file answers: 4 quits; a response file that ends is the no-response stop.
  write_file(ws / "answers.txt", "4\n");
  r = ws.run({"-r", "answers.txt", "pastes.mdm", "b.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_NE(r.console.find(menu), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find(unasked), std::string::npos) << r.console;
  EXPECT_NE(read_file(ws / "b.out").find("fixtau set to 4, so no correction to tau made. Unable to continue.\n"),
            std::string::npos);
  write_file(ws / "answers.txt", "");
  r = ws.run({"-r", "answers.txt", "pastes.mdm", "b.cmd"});
  EXPECT_EQ(r.status, 14) << r.console;
  EXPECT_NE(r.console.find(menu), std::string::npos) << r.console;
  // Manual entries: the questions on the gammas and sigma^2 are asked, and no changes the values.
  write_file(ws / "answers.txt", "2\n\nn\nn\n");
  r = ws.run({"-r", "answers.txt", "pastes.mdm", "b.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("Do you want to change the gammas? "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Would you like to change it? "), std::string::npos) << r.console;
  EXPECT_NEAR(number_after(read_file(ws / "b.out"), "Deviance                       =") / 247.994466, 1.0, 1e-6);
  EXPECT_TRUE(ws.tmp_empty());
}

// Level-3 weights and the stopping point against testdata/weighted3/references.py
// (dense algebra on the records): six schools of egsingle weighted by their
// size, whose estimates maximise the weighted objective of the guide, with
// the school-clustered sandwich of the weighted scores for the robust
// standard errors (least squares and the final fit) and that objective's
// deviance; and all of egsingle with random slopes at both levels without
// scoring steps between the EM steps (DOFISHER:N), which still stops at the
// ML maximum to the printed digits.
TEST(Trv3sEstimation, WeightsAndCriteriaAgainstReferences) {
  struct Row {
    const char* name;
    const char* fixture;
    const char* model;
    const char* extra;
    const char* key;  // prefix of the reference values
  };
  const Row rows[] = {
      {"level-3 weights", "weighted3",
       "LEVEL1:MATH=INTRCPT1+YEAR+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
       "LEVEL2:YEAR=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n",
       "LEVEL3WEIGHT:SIZE\n", "weighted"},
      {"DOFISHER:N", "egsingle",
       "LEVEL1:MATH=INTRCPT1+YEAR+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
       "LEVEL2:YEAR=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n",
       "DOFISHER:N\n", "slopes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string key = row.key;
    const auto ref = [&](const std::string& what) { return expected_line("weighted3", key + "_" + what); };
    Workspace ws(row.fixture);
    ASSERT_EQ(ws.run({"-r", "eg.mdmt"}).status, 0);
    // The default criteria.
    write_file(ws / "w.cmd", "NUMIT:5000,N\nNONLIN:n\n" + std::string(row.model) + row.extra +
                                 "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:w\n"
                                 "OUTPUT:w.out\n");
    const RunResult r = ws.run({"eg.mdm", "w.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string out = read_file(ws / "w.out");
    const std::size_t fin = out.find("\f******* ITERATION");
    ASSERT_NE(fin, std::string::npos) << out;
    const std::vector<double> gamma = ref("gamma");
    ASSERT_EQ(gamma.size(), 2u);
    const std::size_t robust = out.find(" (with robust standard errors)\n", fin);
    ASSERT_NE(robust, std::string::npos) << out;
    const std::vector<double> g0 = row_after(out, "INTRCPT3, G000", 2, robust);
    const std::vector<double> g1 = row_after(out, "INTRCPT3, G100", 2, robust);
    // Every printed digit: within half a unit of the last one.
    EXPECT_NEAR(g0[0], gamma[0], 6e-7);
    EXPECT_NEAR(g1[0], gamma[1], 6e-7);
    EXPECT_NEAR(number_after(out, "Deviance                       =", fin), ref("deviance").at(0), 6e-7);
    EXPECT_NEAR(number_after(out, " Sigma_squared =", fin), ref("sigma2").at(0), 6e-6);
    if (key == "weighted") {
      EXPECT_NEAR(g0[1], ref("robust_se").at(0), 6e-7);
      EXPECT_NEAR(g1[1], ref("robust_se").at(1), 6e-7);
      EXPECT_NEAR(row_after(out, "INTRCPT1,P0", 1, out.find("\nTau(pi)\n", fin))[0], ref("tau_pi").at(0), 6e-6);
      EXPECT_NEAR(row_after(out, "INTRCPT2,B00\n", 1, out.find("\nTau(beta)\n", fin))[0], ref("tau_beta").at(0), 6e-6);
      const std::size_t ls = out.find(" Least-squares estimates of fixed effects\n (with robust standard errors)");
      ASSERT_NE(ls, std::string::npos) << out;
      EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 2, ls)[0], ref("ls_gamma").at(0), 6e-7);
      EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 2, ls)[1], ref("ls_robust_se").at(0), 6e-7);
      EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 2, ls)[1], ref("ls_robust_se").at(1), 6e-7);
    } else {
      const std::vector<double> tau_pi = ref("tau_pi"), tau_beta = ref("tau_beta");
      ASSERT_EQ(tau_pi.size(), 4u);
      ASSERT_EQ(tau_beta.size(), 4u);
      const std::vector<double> pi = row_after(out, "INTRCPT1,P0", 2, out.find("\nTau(pi)\n", fin));
      EXPECT_NEAR(pi[0], tau_pi[0], 6e-6);
      EXPECT_NEAR(row_after(out, "YEAR,P1", 2, out.find("\nTau(pi)\n", fin))[1], tau_pi[3], 6e-6);
      EXPECT_NEAR(row_after(out, "INTRCPT2,B10\n", 4, out.find("\nTau(beta)\n", fin))[0], tau_beta[0], 6e-6);
    }
  }
}

// Classes within schools with a class variance of its own in each school
// (testdata/heterogeneous/make_fixture.py, whose maxima are those of the exact
// likelihood): the heterogeneous pass ends at the maximum with Tau(pi) per
// school, then the homogeneous pass at the maximum with one Tau(pi), at the
// default criterion and at a loose one (the final-point test's steps carry
// the point on); a pass stopped by its HETIT: count short of its maximum is
// printed after the W_A_R_N_I_N_G line and the run ends with status 1.
TEST(Trv3sEstimation, HeterogeneousTauPiAgainstExactLikelihood) {
  struct Row {
    const char* name;
    const char* extra;
    int status;
    double tolerance;  // of the heterogeneous pass's numbers (0: not checked)
  };
  const Row rows[] = {
      {"default criterion", "", 0, 6e-7},
      {"loose criterion", "STOPVAL:0.001\n", 0, 2e-5},
      {"HETIT:5", "", 1, 0.0},
  };
  const auto ref = [](const std::string& what) { return expected_line("heterogeneous", what); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws("heterogeneous");
    ASSERT_EQ(ws.run({"-r", "het.mdmt"}).status, 0);
    const std::string hetit = row.status == 0 ? "HETIT:2000\n" : "HETIT:5\n";
    write_file(ws / "h.cmd", "NUMIT:1000\n" + hetit + row.extra +
                                 "NONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                 "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
                                 "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:h\n"
                                 "OUTPUT:h.out\n");
    const RunResult r = ws.run({"het.mdm", "h.cmd"});
    ASSERT_EQ(r.status, row.status) << r.console;
    const std::string out = read_file(ws / "h.out");
    const std::size_t het = out.find("RESULTS FOR HETEROGENEOUS TAU(PI)");
    ASSERT_NE(het, std::string::npos) << out;
    const std::string said = " W_A_R_N_I_N_G: The final point is not a solution (not stationary): the step of ";
    const std::size_t warning = out.find(said);
    if (row.status != 0) {
      ASSERT_LT(warning, het) << out;
      EXPECT_EQ(occurrences(out, "W_A_R_N_I_N_G"), 1U);
      // the parameter named is a school's class variance
      EXPECT_EQ(out.compare(warning + said.size(), 9, "Tau(pi)[S"), 0) << out.substr(warning, 160);
      EXPECT_NE(r.console.find("The final point is not a solution (not stationary): the step of Tau(pi)[S"), std::string::npos)
          << r.console;
      continue;
    }
    EXPECT_EQ(warning, std::string::npos) << out;
    // The heterogeneous pass: its report, and each school's Tau(pi) in hettau.dat.
    const double t = row.tolerance;
    EXPECT_NEAR(number_after(out, " Sigma_squared =", het), ref("heterogeneous_sigma2").at(0), std::max(t, 6e-6));
    EXPECT_NEAR(row_after(out, "INTRCPT2,B00\n", 1, out.find("\nTau(beta)\n", het))[0],
                ref("heterogeneous_tau_beta").at(0), std::max(t, 6e-6));
    const std::vector<double> tau_pi = ref("heterogeneous_tau_pi");
    ASSERT_EQ(tau_pi.size(), 4u);
    const double average = (tau_pi[0] + tau_pi[1] + tau_pi[2] + tau_pi[3]) / 4.0;
    const std::size_t avg = out.find("Average Tau(pi)\n", het);
    EXPECT_NEAR(row_after(out, " INTRCPT1,P0", 1, avg)[0], average, std::max(t, 6e-6));
    EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, avg)[0], ref("heterogeneous_gamma").at(0), t);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, avg)[0], ref("heterogeneous_gamma").at(1), t);
    const std::string hettau = read_file(ws / "hettau.dat");
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(row_after(hettau, "S" + std::to_string(k + 1), 1)[0], tau_pi[static_cast<std::size_t>(k)], 2e-5);
    // The homogeneous pass: every printed digit at its maximum.
    const std::size_t hom = out.find("\f******* ITERATION", out.find("Weighted average Tau(pi)", het));
    ASSERT_NE(hom, std::string::npos) << out;
    EXPECT_NEAR(number_after(out, " Sigma_squared =", hom), ref("homogeneous_sigma2").at(0), 6e-6);
    EXPECT_NEAR(row_after(out, "\nTau(pi)\n INTRCPT1,P0", 1, hom)[0], ref("homogeneous_tau_pi").at(0), 6e-6);
    EXPECT_NEAR(row_after(out, "INTRCPT2,B00\n", 1, out.find("\nTau(beta)\n", hom))[0], ref("homogeneous_tau_beta").at(0),
                6e-6);
    const std::size_t fixed = out.find(" Final estimation of fixed effects:", hom);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, fixed)[0], ref("homogeneous_gamma").at(0), 6e-7);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, fixed)[0], ref("homogeneous_gamma").at(1), 6e-7);
    EXPECT_NEAR(number_after(out, "Deviance                       =", hom), ref("homogeneous_deviance").at(0), 6e-7);
    EXPECT_NEAR(row_after(out, " INTRCPT1,       R0", 4, hom)[3], ref("homogeneous_chi_square").at(0), 2e-5);
  }
}

// The same schools weighted at level 3 (testdata/heterogeneous/weighted.py: the
// weighted objective maximised with numpy/scipy): the weighted heterogeneous pass
// is tested on that objective and ends at its maximum in every printed digit; stopped
// by its HETIT: count it names a school's class variance and ends with status 1. The
// weighted homogeneous fit with Tau(beta) given is tested in its free parameters and
// ends at the maximum of that objective with Tau(beta) held.
TEST(Trv3sEstimation, WeightedHeterogeneousTauPiAgainstWeightedObjective) {
  const auto ref = [](const std::string& what) { return expected_line("heterogeneous", what); };
  for (const int hetit : {2000, 5}) {
    SCOPED_TRACE(hetit);
    Workspace ws("heterogeneous");
    ASSERT_EQ(ws.run({"-r", "hetw.mdmt"}).status, 0);
    write_file(ws / "h.cmd", "NUMIT:1000\nHETIT:" + std::to_string(hetit) +
                                 "\nLEVEL3WEIGHT:SIZE\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                 "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\n"
                                 "LEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\n"
                                 "LVR-BETA:N\nTITLE:h\nOUTPUT:h.out\n");
    const RunResult r = ws.run({"hetw.mdm", "h.cmd"});
    const std::string out = read_file(ws / "h.out");
    const std::size_t het = out.find("RESULTS FOR HETEROGENEOUS TAU(PI)");
    ASSERT_NE(het, std::string::npos) << out;
    const std::string said = " W_A_R_N_I_N_G: The final point is not a solution (not stationary): the step of Tau(pi)[S";
    if (hetit == 5) {
      EXPECT_EQ(r.status, 1) << r.console;
      EXPECT_LT(out.find(said), het) << out;
      EXPECT_NE(r.console.find(said.substr(16)), std::string::npos) << r.console;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    EXPECT_NEAR(number_after(out, " Sigma_squared =", het), ref("weighted_sigma2").at(0), 6e-6);
    EXPECT_NEAR(row_after(out, "INTRCPT2,B00\n", 1, out.find("\nTau(beta)\n", het))[0], ref("weighted_tau_beta").at(0),
                6e-6);
    const std::size_t avg = out.find("Average Tau(pi)\n", het);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, avg)[0], ref("weighted_gamma").at(0), 6e-7);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, avg)[0], ref("weighted_gamma").at(1), 6e-7);
    EXPECT_NEAR(-2.0 * number_after(out, "= ", out.find("The value of the likelihood function at iteration", het)) /
                    ref("weighted_deviance").at(0),
                1.0, 1e-6);
    const std::vector<double> tau_pi = ref("weighted_tau_pi");
    ASSERT_EQ(tau_pi.size(), 4u);
    const std::string hettau = read_file(ws / "hettau.dat");
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(row_after(hettau, "S" + std::to_string(k + 1), 1)[0], tau_pi[static_cast<std::size_t>(k)], 6e-6);
  }
  Workspace ws("heterogeneous");
  ASSERT_EQ(ws.run({"-r", "hetw.mdmt"}).status, 0);
  write_file(ws / "g.cmd",
             "NUMIT:1000\nLEVEL3WEIGHT:SIZE\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
             "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nESTTAU3:0.5\nRESFIL1:N\n"
             "RESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:g\nOUTPUT:g.out\n");
  const RunResult r = ws.run({"hetw.mdm", "g.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string out = read_file(ws / "g.out");
  EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
  const std::size_t fin = out.find("\f******* ITERATION");
  ASSERT_NE(fin, std::string::npos) << out;
  EXPECT_NEAR(number_after(out, " Sigma_squared =", fin), ref("weighted_given_sigma2").at(0), 6e-6);
  EXPECT_NEAR(row_after(out, "\nTau(pi)\n INTRCPT1,P0", 1, fin)[0], ref("weighted_given_tau_pi").at(0), 6e-6);
  EXPECT_NEAR(row_after(out, "INTRCPT2,B00\n", 1, out.find("\nTau(beta)\n", fin))[0], 0.5, 1e-12);
  const std::size_t fixed = out.find(" Final estimation of fixed effects\n (with robust standard errors)\n", fin);
  EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, fixed)[0], ref("weighted_given_gamma").at(0), 6e-7);
  EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, fixed)[0], ref("weighted_given_gamma").at(1), 6e-7);
  EXPECT_NEAR(number_after(out, "Deviance                       =", fin), ref("weighted_given_deviance").at(0), 6e-7);
}

// The cells of a row of a printed matrix of variance components, each `width` characters after
// the `skip` characters of its label: NaN where a cell is blank.
std::vector<double> matrix_cells(const std::string& text, std::size_t row, std::size_t skip, std::size_t width, int n) {
  std::vector<double> cells;
  const std::string line = text.substr(row, text.find('\n', row) - row);
  for (int j = 0; j < n; ++j) {
    const std::string cell = line.size() > skip ? line.substr(skip + static_cast<std::size_t>(j) * width, width) : "";
    cells.push_back(cell.find_first_not_of(' ') == std::string::npos ? std::nan("") : std::stod(cell));
  }
  return cells;
}

// Variance components that ESTTAU gives or CONTAU ties (testdata/constrained/make_fixture.py:
// the exact likelihood maximised under each constraint with numpy/scipy): the final-point test
// is taken in the free parameters, so that a fit whose EM steps rest short of the constrained
// maximum (a variance held with its covariance free) goes on by the test's steps to it; every
// printed digit at the maximum at the default criterion, a loose one and without scoring steps;
// stopped by NUMIT: short of it, status 1. The standard errors are those of the free parameters
// (testdata/constrained/standard_errors.py, the expected information and that of the schools'
// scores): a held element has none (its cell blank), tied elements share their parameter's.
TEST(Trv3sEstimation, GivenAndTiedVarianceComponentsAgainstConstrainedMaxima) {
  struct Row {
    const char* name;
    const char* constraint;
    const char* extra;
    int status;
    const char* errors;  // the standard errors' references ("se" expected, "score_se" scores), "" none
  };
  const Row rows[] = {
      {"tied", "CONTAU2:1,3\n", "", 0, "se"},
      {"tied", "CONTAU2:1,3\n", "FISHERTYPE:1\n", 0, "score_se"},
      {"tied", "CONTAU2:1,3\n", "STOPVAL:0.01\nDOFISHER:N\n", 0, ""},
      {"given", "ESTTAU2:E,0,E\nESTTAU3:0.5\n", "", 0, "se"},
      {"given", "ESTTAU2:E,0,E\nESTTAU3:0.5\n", "STOPVAL:0.01\n", 0, "se"},
      {"given", "ESTTAU2:E,0,E\nESTTAU3:0.5\n", "FISHERTYPE:1\n", 0, "score_se"},
      {"given", "ESTTAU2:E,0,E\nESTTAU3:0.5\n", "STOPVAL:0.1\nDOFISHER:N\n", 0, ""},
      {"held", "ESTTAU2:1.2,E,E\n", "", 0, "se"},
      {"held", "ESTTAU2:1.2,E,E\n", "STOPVAL:0.001\n", 0, "se"},
      {"held", "ESTTAU2:1.2,E,E\n", "FISHERTYPE:1\n", 0, "score_se"},
      {"held", "ESTTAU2:1.2,E,E\n", "DOFISHER:N\n", 0, ""},
      {"held", "ESTTAU2:1.2,E,E\n", "STOPVAL:0.001\nNUMIT:30,N\n", 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.extra);
    const auto ref = [&row](const std::string& what) { return expected_line("constrained", std::string(row.name) + "_" + what); };
    Workspace ws("constrained");
    ASSERT_EQ(ws.run({"-r", "con.mdmt"}).status, 0);
    write_file(ws / "c.cmd", "NUMIT:1000\n" + std::string(row.extra) + "NONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n" +
                                 "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
                                 "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\n" +
                                 row.constraint +
                                 "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:c\n"
                                 "OUTPUT:c.out\n");
    const RunResult r = ws.run({"con.mdm", "c.cmd"});
    const std::string out = read_file(ws / "c.out");
    if (row.status != 0) {
      EXPECT_EQ(r.status, row.status) << r.console;
      EXPECT_NE(out.find("WARNING: the iterations were stopped prior to convergence."), std::string::npos) << out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    const std::size_t fin = out.find("Iterations stopped due to small change in likelihood function");
    ASSERT_NE(fin, std::string::npos) << out;
    EXPECT_NEAR(number_after(out, " Sigma_squared =", fin), ref("sigma2").at(0), 6e-6);
    const std::vector<double> tau_pi = ref("tau_pi");
    ASSERT_EQ(tau_pi.size(), 3u);
    const std::size_t pi = out.find("\nTau(pi)\n", fin);
    EXPECT_NEAR(row_after(out, "INTRCPT1,P0", 2, pi)[0], tau_pi[0], 6e-6);
    EXPECT_NEAR(row_after(out, "X,P1", 2, pi)[0], tau_pi[1], 6e-6);
    EXPECT_NEAR(row_after(out, "X,P1", 2, pi)[1], tau_pi[2], 6e-6);
    EXPECT_NEAR(row_after(out, "INTRCPT2,B00\n", 1, out.find("\nTau(beta)\n", fin))[0], ref("tau_beta").at(0), 6e-6);
    const std::size_t fixed = out.find(" Final estimation of fixed effects:", fin);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, fixed)[0], ref("gamma").at(0), 6e-7);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, fixed)[0], ref("gamma").at(1), 6e-7);
    EXPECT_NEAR(number_after(out, "Deviance                       =", fin), ref("deviance").at(0), 6e-7);
    const std::size_t se_pi = out.find("\nStandard Errors of Tau(pi)\n", fin);
    const std::size_t se_beta = out.find("\nStandard Errors of Tau(beta)\n", fin);
    if (*row.errors == '\0') {
      EXPECT_EQ(se_pi, std::string::npos) << out;
      EXPECT_EQ(se_beta, std::string::npos) << out;
      continue;
    }
    ASSERT_NE(se_pi, std::string::npos) << out;
    ASSERT_NE(se_beta, std::string::npos) << out;
    const std::string kind = row.errors;
    EXPECT_NEAR(number_after(out, " Standard Error of Sigma_squared =", fin), ref(kind + "_sigma2").at(0), 6e-6);
    // Tau(pi): the label " %8.8s,P%d " and cells of "%12.5lf "; Tau(beta): cells of "%11.5lf  "
    const std::vector<double> first = matrix_cells(out, out.find("INTRCPT1,P0", se_pi) - 1, 13, 13, 2);
    const std::vector<double> second = matrix_cells(out, out.find("X,P1", se_pi) - 8, 13, 13, 2);
    const std::vector<double> beta = matrix_cells(out, out.find("INTRCPT2,B00\n", se_beta) + 13, 0, 13, 1);
    const std::vector<double> want_pi = ref(kind + "_tau_pi"), want_beta = ref(kind + "_tau_beta");
    ASSERT_EQ(want_pi.size(), 3u);
    ASSERT_EQ(want_beta.size(), 1u);
    const auto expect_error = [](double printed, double want, const char* what) {
      if (want == 0.0) {
        EXPECT_TRUE(std::isnan(printed)) << what << " is held: no standard error, printed " << printed;
      } else {
        EXPECT_NEAR(printed, want, 6e-6) << what;
      }
    };
    expect_error(first[0], want_pi[0], "Tau(pi)(1,1)");
    expect_error(first[1], want_pi[1], "Tau(pi)(1,2)");
    expect_error(second[0], want_pi[1], "Tau(pi)(2,1)");
    expect_error(second[1], want_pi[2], "Tau(pi)(2,2)");
    expect_error(beta[0], want_beta[0], "Tau(beta)");
  }
}

// Students in classes in schools whose maximum has Tau(beta) singular, the schools' intercept and
// x slope correlated 1 (testdata/singular_beta: the exact likelihood maximised on that boundary
// with numpy/scipy, lme4 beside it): Tau(beta) is held there at rank 1, the report names it, and
// every printed digit is that maximum's, status 0, whatever criteria or steps led towards it and
// with the outcome times 1000 or 0.001.
TEST(Trv3sEstimation, SingularTauBetaHeldOnTheBoundary) {
  struct Row {
    const char* extra;
    double scale;  // the outcome's unit: the deviance moves by 2 N ln(scale), gamma by scale
  };
  const Row rows[] = {{"", 1.0},           {"STOPVAL:0.01\n", 1.0}, {"DOFISHER:N\n", 1.0}, {"FISHERTYPE:1\n", 1.0},
                      {"ACCEL:100000\n", 1.0}, {"", 1000.0},            {"DOFISHER:N\n", 0.001}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.extra) + " outcome times " + std::to_string(row.scale));
    const auto ref = [](const std::string& what) { return expected_line("singular_beta", what); };
    Workspace ws("singular_beta");
    if (row.scale != 1.0) {
      // the outcome in other units, written with the digits it needs
      std::istringstream in(read_file(ws / "l1.dat"));
      std::string school, unit, line, scaled;
      double x = 0.0, y = 0.0;
      while (in >> school >> unit >> x >> y) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s %s %6.2f %16.8f\n", school.c_str(), unit.c_str(), x, y * row.scale);
        scaled += buffer;
      }
      write_file(ws / "l1.dat", scaled);
      write_file(ws / "sing.mdmt", replaced(read_file(ws / "sing.mdmt"), "F8.3", "F16.8"));
    }
    ASSERT_EQ(ws.run({"-r", "sing.mdmt"}).status, 0);
    write_file(ws / "s.cmd", "NUMIT:1000\n" + std::string(row.extra) +
                                 "NONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                 "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n"
                                 "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:Y\n"
                                 "RESFILTYPE:FREEFORMAT\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:s\nOUTPUT:s.out\n");
    const RunResult r = ws.run({"sing.mdm", "s.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    // the schools' EB estimates at that maximum (the file has 6 decimals)
    const Table t3 = read_csv(read_file(ws / "resfil3.dat"));
    const std::string reference = read_file(fixtures / "singular_beta" / "expected.txt");
    ASSERT_EQ(t3.size(), 9u);
    for (std::size_t k = 0, at = reference.find("eb_school "); k < 8; ++k, at = reference.find("eb_school ", at + 1)) {
      ASSERT_NE(at, std::string::npos);
      const std::vector<double> eb = row_after(reference, "eb_school ", 2, at);
      EXPECT_NEAR(num(t3[k + 1][2]), eb[0] * row.scale, std::max(1e-5 * row.scale, 6e-7)) << "school " << k + 1;
      EXPECT_NEAR(num(t3[k + 1][3]), eb[1] * row.scale, std::max(1e-5 * row.scale, 6e-7)) << "school " << k + 1;
    }
    // the trial points taken back on the way raise math errors whose values are not used
    EXPECT_EQ(r.console.find("WHOOPS"), std::string::npos) << r.console;
    const std::string out = read_file(ws / "s.out");
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    const std::size_t fin = out.find("Iterations stopped due to small change in likelihood function");
    ASSERT_NE(fin, std::string::npos) << out;
    EXPECT_NE(out.find("Tau(beta) is singular: the maximum lies on the boundary of the parameter space, where\n"
                       "Tau(beta) has rank 1 of 2",
                       fin),
              std::string::npos)
        << out;
    EXPECT_NEAR(number_after(out, "Deviance                       =", fin),
                ref("deviance").at(0) + 2.0 * 384.0 * std::log(row.scale), 2e-6);
    const std::vector<double> tau_pi = ref("tau_pi"), tau_beta = ref("tau_beta"), gamma = ref("gamma");
    ASSERT_EQ(tau_pi.size(), 3u);
    ASSERT_EQ(tau_beta.size(), 3u);
    ASSERT_EQ(gamma.size(), 2u);
    const std::size_t fixed = out.find(" Final estimation of fixed effects:", fin);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, fixed)[0], gamma[0] * row.scale, 6e-7 * std::max(row.scale, 1.0));
    EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, fixed)[0], gamma[1] * row.scale, 6e-7 * std::max(row.scale, 1.0));
    if (row.scale != 1.0) continue;  // the variance components printed with 5 decimals in the original units
    EXPECT_NEAR(number_after(out, " Sigma_squared =", fin), ref("sigma2").at(0), 6e-6);
    const std::size_t pi = out.find("\nTau(pi)\n", fin);
    EXPECT_NEAR(row_after(out, "INTRCPT1,P0", 2, pi)[0], tau_pi[0], 6e-6);
    EXPECT_NEAR(row_after(out, "X,P1", 2, pi)[0], tau_pi[1], 6e-6);
    EXPECT_NEAR(row_after(out, "X,P1", 2, pi)[1], tau_pi[2], 6e-6);
    const std::vector<double> beta = row_after(out, "INTRCPT2,B10\n", 4, out.find("\nTau(beta)\n", fin));
    EXPECT_NEAR(beta[0], tau_beta[0], 6e-6);
    EXPECT_NEAR(beta[1], tau_beta[1], 6e-6);
    EXPECT_NEAR(beta[3], tau_beta[2], 6e-6);
  }
}

// Ctrl-C during the iterations: the question where someone can answer it (a
// response file), and answer 0 stops after the iteration; without anyone to
// ask, the run ends with status 1, said, and the earlier report stays.
TEST(Trv3sEstimation, InterruptAsksWhetherToStop) {
  for (const bool answered : {true, false}) {
    Workspace ws("estimation");
    write_file(ws / "i.cmd", "NUMIT:100000,N\nSTOPVAL:1e-300\nNONLIN:n\n" + pastes_model +
                                 "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:i\n"
                                 "OUTPUT:i.out\n");
    write_file(ws / "answers.txt", "0\n");
    write_file(ws / "i.out", "earlier report\n");
    const auto estimate = [&](trv::Engine& e, trv::trv3::RunSettings& s) {
      trv_test::interrupt_at_second_iteration();
      trv::trv3::estimate_three_level_model(e, s);
    };
    std::vector<std::string> args = {"pastes.mdm", "i.cmd"};
    if (answered) args.insert(args.begin(), {"-r", "answers.txt"});
    const RunResult r = ws.run(args, "0\n", estimate);
    engines::armSignalPoint(0, 0);
    trv::clear_interrupt_request();  // an interrupt that ended the run is still pending
    const std::string report = read_file(ws / "i.out");
    if (answered) {
      EXPECT_EQ(r.status, 0) << r.console;
      EXPECT_NE(r.console.find("Enter 0 to stop iterating, 1 to exit now"), std::string::npos) << r.console;
      EXPECT_NE(report.find(" Iterations terminated prematurely from the keyboard.\n\f******* ITERATION"),
                std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1) << r.console;
      EXPECT_EQ(r.console.find("Enter 0 to stop iterating"), std::string::npos) << r.console;
      EXPECT_NE(r.console.find("\nThe iterations were interrupted.\nStandard input is not a terminal, so no one is "
                               "asked: the run ends here (the answer 1).\n"),
                std::string::npos)
          << r.console;
      EXPECT_EQ(report, "earlier report\n");
    }
  }
}

}  // namespace estimation_test
