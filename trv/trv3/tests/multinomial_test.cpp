// TRV3S fits of ordinal and multinomial outcomes by macro iterations against
// penalised quasi-likelihood fixed points computed in R
// (testdata/categorical/make_ordinal.R prints the references), and the stops on
// outcomes with the wrong number of categories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "estimation/fit.h"
#include "run_support.h"

namespace multinomial_test {

using namespace trv3_test;

std::string ordinal_command(int categories, const std::string& outcome, const std::string& thresholds) {
  std::string text = "MICROIT:500\nMACROIT:100\nSTOPMACRO:0.000001\nNONLIN:ORDINAL," + std::to_string(categories) +
                     "\nLEVEL1:" + outcome + "=INTRCPT1+X" + thresholds +
                     "+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
                     "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n";
  for (std::size_t at = thresholds.find("THOLD"); at != std::string::npos; at = thresholds.find("THOLD", at + 1)) {
    text += "LEVEL2:" + thresholds.substr(at, 6) + "=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n";
  }
  return text + "RESFILTYPE:FREEFORMAT\nRESFIL2:Y\nRESFIL3:Y\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nGRAPHGAMMAS:o.geq\nTITLE:ordinal\nOUTPUT:o.out\n";
}

TEST(Trv3sMultinomial, OrdinalAgainstPqlFixedPoint) {
  Workspace ws("categorical");
  write_file(ws / "o.cmd", ordinal_command(3, "Y", "+THOLD2"));
  const RunResult r = ws.run({"ordinal.mdm", "o.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("For macro iteration 2/micro iteration 1, the likelihood is = "), std::string::npos);
  const std::string report = read_file(ws / "o.out");
  // One results heading: each macro iteration's results replace the previous ones.
  EXPECT_EQ(occurrences(report, "RESULTS FOR ORDINAL ITERATION "), 1U);
  const std::size_t results = report.find("\fRESULTS FOR ORDINAL ITERATION ");
  ASSERT_NE(results, std::string::npos);
  EXPECT_EQ(report.find("******* ITERATION", results), std::string::npos);
  // make_ordinal.R: gamma, their standard errors, Tau(beta), Tau(pi).
  const std::vector<double> gamma = {-0.6274669911, 0.8156611415, 1.514362865};
  const std::vector<double> se = {0.1664128593, 0.0673889348, 0.0739777571};
  const std::size_t fixed = report.find(" Final estimation of fixed effects:\n", results);
  ASSERT_NE(fixed, std::string::npos);
  const char* labels[] = {"INTRCPT3, G000 ", "INTRCPT3, G100 ", "INTRCPT3, G200 "};
  const std::string graph = read_file(ws / "o.geq");
  ASSERT_GT(graph.size(), 38U);
  EXPECT_EQ(graph.substr(0, 6), "GRTRV3");
  EXPECT_EQ(i32_at(graph, 10), 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<double> row = row_after(report, labels[i], 2, fixed);
    EXPECT_NEAR(row[0], gamma[i], 2e-3) << labels[i];
    EXPECT_NEAR(row[1], se[i], 2e-3) << labels[i];
    EXPECT_NEAR(f64_at(graph, 14 + 8 * i), row[0], 1e-6) << labels[i];
  }
  // The graph file: no unit-specific gammas, X alone in the level-1 block, the
  // fixed flags of the intercept and X (not of the threshold), the unit blocks
  // of 25 level-3 and 150 level-2 units, and no level-1 fitted values.
  EXPECT_EQ(i32_at(graph, 38), 1);
  EXPECT_EQ(graph.substr(42, 8), "       X");
  const std::size_t flags = 38 + 4 + 13 + 8 + 8 + 808 + 4 + 4;
  EXPECT_EQ(i32_at(graph, flags), 0);
  EXPECT_NE(i32_at(graph, flags + 4), 0);
  EXPECT_EQ(graph.size(), flags + 4 * (2 + 3) + 8 * (25 * (1 + 1 + 3 + 1) + 150 * (1 + 1 + 2 + 1)));
  EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, results)[0], 0.8464329481, 2e-3);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", results))[0], 0.4361286372, 2e-3);
  // Odds ratios, the level-1 variance held at 1, and the report ends with the last table.
  EXPECT_NE(report.find("                                         Odds           Confidence\n", fixed), std::string::npos);
  EXPECT_EQ(report.find("Sigma_squared"), std::string::npos);
  EXPECT_EQ(report.find("Least Squares Estimates"), std::string::npos);
  const std::string level3 = " Final estimation of level-3 variance components:\n";
  const std::size_t last = report.rfind(level3);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(occurrences(report, level3), 1U);
  const std::string rule = " " + std::string(78, '-') + "\n";
  EXPECT_EQ(report.substr(report.size() - rule.size()), rule);
  EXPECT_EQ(occurrences(report.substr(last), rule), 3U);
  // Residual files: the level-2 file without the threshold's fitted columns;
  // the EB estimates of the first units as make_ordinal.R's.
  const std::string l2 = read_file(ws / "resfil2.dat"), l3 = read_file(ws / "resfil3.dat");
  EXPECT_EQ(l2.substr(0, l2.find('\n')), "L3ID,L2ID,NJK,EBINTRCP,OLINTRCP,FVINTRCP,FVX     ,ECINTRCP,ECX     ,PV200");
  EXPECT_EQ(occurrences(l2, "\n"), 151U);
  EXPECT_NEAR(num(read_csv(l2).at(1).at(3)), -0.1469856545, 1e-3);
  EXPECT_EQ(l3.substr(0, l3.find('\n')), "L3ID,NK,EB00,OL00,FV00,FV10,FV20,EC00,EC10,EC20,PV30000");
  EXPECT_NEAR(num(read_csv(l3).at(1).at(2)), 0.2087440076, 1e-3);
}

// A loose macro criterion (STOPMACRO:0.01) says when to test, not when to stop: its point is
// tested against the next macro iteration, and the iterations go on until that moves no estimate
// by 0.001 of its standard error, which leaves the estimates at make_ordinal.R's fixed point
// within that (where the criterion alone stopped 0.004 standard errors short in the threshold).
TEST(Trv3sMultinomial, LooseMacroCriterionIsTestedAtTheFixedPoint) {
  Workspace ws("categorical");
  write_file(ws / "o.cmd", replaced(ordinal_command(3, "Y", "+THOLD2"), "STOPMACRO:0.000001\n", "STOPMACRO:0.01\n"));
  const RunResult r = ws.run({"ordinal.mdm", "o.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "o.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos);
  const std::size_t results = report.find("\fRESULTS FOR ORDINAL ITERATION ");
  ASSERT_NE(results, std::string::npos);
  const std::size_t fixed = report.find(" Final estimation of fixed effects:\n", results);
  const std::vector<double> gamma = {-0.6274669911, 0.8156611415, 1.514362865};
  const char* labels[] = {"INTRCPT3, G000 ", "INTRCPT3, G100 ", "INTRCPT3, G200 "};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<double> row = row_after(report, labels[i], 2, fixed);
    EXPECT_LT(std::fabs(row[0] - gamma[i]), 0.001 * row[1] + 5e-7) << labels[i];
  }
  EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, results)[0], 0.8464329481, 2e-4);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", results))[0], 0.4361286372, 2e-4);
}

// Two category blocks with correlated random intercepts at both levels;
// make_multinomial.R computes the reference.
TEST(Trv3sMultinomial, MultinomialAgainstPqlFixedPoint) {
  Workspace ws("categorical");
  const std::string block =
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n";
  write_file(ws / "m.cmd", "MICROIT:500\nMACROIT:100\nSTOPMACRO:0.000001\nNONLIN:MULTINOMIAL,3\n" + block + block +
                               "RESFILTYPE:FREEFORMAT\nRESFIL2:Y\nRESFIL3:Y\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nGRAPHGAMMAS:m.geq\n"
                               "TITLE:multinomial\nOUTPUT:m.out\n");
  const RunResult r = ws.run({"multinomial.mdm", "m.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "m.out");
  EXPECT_EQ(occurrences(report, "RESULTS FOR MULTINOMIAL ITERATION "), 1U);
  const std::size_t results = report.find("\fRESULTS FOR MULTINOMIAL ITERATION ");
  ASSERT_NE(results, std::string::npos);
  // Category 1 against category 3, then category 2 against category 3.
  const std::vector<double> gamma = {0.007384879832, 0.6861227945, 0.2533927531, -0.5080860812};
  const std::vector<double> se = {0.1566608669, 0.09244358906, 0.1216796154, 0.08530086502};
  const std::size_t fixed = report.find(" Final estimation of fixed effects:\n", results);
  ASSERT_NE(fixed, std::string::npos);
  const std::size_t second = report.find("\nFor Category 2\n", fixed);
  ASSERT_NE(report.find("For Category 1\n For INTRCPT1, P0\n", fixed), std::string::npos);
  ASSERT_NE(second, std::string::npos);
  const std::string graph = read_file(ws / "m.geq");
  ASSERT_GT(graph.size(), 46U);
  EXPECT_EQ(i32_at(graph, 10), 4);
  for (std::size_t i = 0; i < 4; ++i) {
    const char* label = i % 2 == 0 ? "INTRCPT3, G000 " : "INTRCPT3, G100 ";
    const std::vector<double> row = row_after(report, label, 2, i < 2 ? fixed : second);
    EXPECT_NEAR(row[0], gamma[i], 2e-3) << i;
    EXPECT_NEAR(row[1], se[i], 2e-3) << i;
    EXPECT_NEAR(f64_at(graph, 14 + 8 * i), row[0], 1e-6) << i;
  }
  // Tau(pi) and Tau(beta) of the two categories' intercepts.
  const std::vector<double> pi1 = row_after(report, "\nTau(pi)\n INTRCPT1,P0(1)", 2, results);
  const std::vector<double> pi2 = row_after(report, " INTRCPT1,P0(2)", 2, results);
  EXPECT_NEAR(pi1[0], 0.4223715175, 2e-3);
  EXPECT_NEAR(pi1[1], 0.004306194878, 2e-3);
  EXPECT_NEAR(pi2[1], 0.2744378149, 2e-3);
  const std::vector<double> beta =
      row_after(report, "INTRCPT2,B00(1) INTRCPT2,B00(2)\n", 4, report.find("\nTau(beta)\n", results));
  EXPECT_NEAR(beta[0], 0.3636552791, 2e-3);
  EXPECT_NEAR(beta[1], -0.02780585061, 2e-3);
  EXPECT_NEAR(beta[3], 0.1727276838, 2e-3);
  EXPECT_NE(report.find(" INTRCPT1(2),     R0 "), std::string::npos);
  EXPECT_NE(report.find("INTRCPT1/INTRCPT2(2), U00 "), std::string::npos);
  // Graph file: one category's level-1 coefficients (intercept and X) in the
  // level-1 block and the fixed flags, all four level-2 coefficients, no fitted values.
  EXPECT_EQ(i32_at(graph, 46), 1);
  const std::size_t flags = 46 + 4 + 13 + 8 + 8 + 808 + 4 + 4;
  EXPECT_EQ(graph.size(), flags + 4 * (2 + 4) + 8 * (25 * (2 + 2 + 4 + 2) + 150 * (2 + 2 + 2 + 2)));
  // Residual files: the category block leads the level-3 fitted names; the EB
  // estimates of the first units per category (the default micro criterion
  // stops the fit within 5e-3 of the fixed point).
  const std::string l2 = read_file(ws / "resfil2.dat"), l3 = read_file(ws / "resfil3.dat");
  EXPECT_EQ(l3.substr(0, l3.find('\n')),
            "L3ID,NK,EB00,EB00,OL00,OL00,FV100,FV110,FV200,FV210,EC100,EC110,EC200,EC210,PV30000,PV30000,PV30000");
  const Table t3 = read_csv(l3), t2 = read_csv(l2);
  ASSERT_GE(t3.size(), 2U);
  ASSERT_GE(t2.size(), 2U);
  EXPECT_NEAR(num(t3[1].at(2)), -0.6346610857, 5e-3);
  EXPECT_NEAR(num(t3[1].at(3)), -0.05966162873, 5e-3);
  EXPECT_NEAR(num(t2[1].at(3)), -0.4388917334, 5e-3);
  EXPECT_NEAR(num(t2[1].at(4)), 0.3788333866, 5e-3);
}

// A Bernoulli run's graph file carries the unit-specific gammas twice before
// the population-average ones, and the fitted value of every record.
TEST(Trv3sMultinomial, NonlinearGraphFile) {
  Workspace ws("nonlinear");
  write_file(ws / "b.cmd",
             "MICROIT:500\nMACROIT:4\nNONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
             "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\n"
             "RESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nGRAPHGAMMAS:b.geq\nTITLE:fit\nOUTPUT:b.out\n");
  const RunResult r = ws.run({"simbin.mdm", "b.cmd"});
  // four macro iterations do not reach convergence: the results and the graph file are written all the same
  ASSERT_EQ(r.status, 1) << r.console;
  ASSERT_NE(r.console.find("WARNING: the macro iterations were stopped prior to convergence."), std::string::npos);
  const std::string report = read_file(ws / "b.out");
  const std::string graph = read_file(ws / "b.geq");
  ASSERT_GT(graph.size(), 62U);
  EXPECT_EQ(i32_at(graph, 10), 2);
  const std::size_t us = report.find(" Final estimation of fixed effects: (Unit-specific model)\n");
  const std::size_t pa = report.find(" Final estimation of fixed effects: (Population-average model)\n");
  ASSERT_NE(us, std::string::npos);
  ASSERT_NE(pa, std::string::npos);
  const char* labels[] = {"INTRCPT3, G000 ", "INTRCPT3, G100 "};
  for (std::size_t i = 0; i < 2; ++i) {
    const double unit_specific = row_after(report, labels[i], 1, us)[0];
    EXPECT_NEAR(f64_at(graph, 14 + 8 * i), unit_specific, 1e-6);
    EXPECT_NEAR(f64_at(graph, 30 + 8 * i), unit_specific, 1e-6);
    EXPECT_NEAR(f64_at(graph, 46 + 8 * i), row_after(report, labels[i], 1, pa)[0], 1e-6);
  }
  // 30 level-3 units of 6 level-2 units of 8 records.
  const std::size_t predictors = 62 + (4 + 13 + 8 + 8 + 808) + 4 + 4;
  const std::size_t units = predictors + 4 * (2 + 2) + 8 * (30 * (1 + 1 + 2 + 1) + 180 * (1 + 1 + 2 + 1));
  ASSERT_EQ(graph.size(), units + 4 + 8 * 1440);
  EXPECT_EQ(i32_at(graph, units), 1440);
}

// The C - 1 working rows of one record against their closed forms: rows'rows =
// A'WA and rows'z = A'Wz with the weight W and working outcome z of the record.
TEST(Trv3sMultinomial, WorkingRowsOfOneRecord) {
  trv::Engine e(quiet_params());
  trv::trv3::RunSettings s;
  s.mdm.n1 = 2;  // Y, X
  s.outcome_index = 1;
  s.multinomial_run = 1;
  trv::trv3::Fit f(e, s);
  const double x = 0.5;
  const auto logistic = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
  struct Case {
    bool ordinal;
    int macro_iteration;
    double y;
    std::vector<double> pi;        // coefficients of the record's unit
    std::vector<double> eta_used;  // linear predictors the probabilities come from
    std::vector<double> indicators;
  };
  const std::vector<Case> cases = {
      // Multinomial, categories 1, 2, 3: blocks (intercept, X) per category; a predictor of 35 is used as 2
      // up to macro iteration 8.
      {false, 3, 2.0, {34.0, 2.0, 0.5, 1.0}, {2.0, 1.0}, {0.0, 1.0}},
      {false, 9, 1.0, {0.4, -1.0, 0.5, 1.0}, {-0.1, 1.0}, {1.0, 0.0}},
      // Ordinal, categories 1..4: intercept, X, THOLD2, THOLD3; the smallest value has all indicators 1, the
      // largest none.
      {true, 3, 1.0, {-0.5, 0.8, 1.0, 2.0}, {-0.1, 0.9, 1.9}, {1.0, 1.0, 1.0}},
      {true, 3, 4.0, {-0.5, 0.8, 1.0, 2.0}, {-0.1, 0.9, 1.9}, {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ordinal << " " << c.y);
    s.ordinal_run = c.ordinal ? 1 : 0;
    s.num_categories = c.ordinal ? 4 : 3;
    const int K = s.num_categories - 1, P = 4;
    f.m = trv::trv3::ModelMap();
    f.m.P = P;
    f.m.l1_slot = c.ordinal ? std::vector<int>{0, 2, 3, 4} : std::vector<int>{0, 2, 0, 2};
    f.m.l1_block = c.ordinal ? std::vector<int>{0, 0, 0, 0} : std::vector<int>{0, 0, 1, 1};
    f.categories.values = c.ordinal ? std::vector<double>{1, 2, 3, 4} : std::vector<double>{1, 2, 3};
    f.pql.macro_iteration = c.macro_iteration;
    // The record's design A (K x P) and linear predictors.
    std::vector<double> a(static_cast<std::size_t>(K * P), 0.0), eta(static_cast<std::size_t>(K), 0.0);
    for (int r = 0; r < K; ++r) {
      for (int q = 0; q < P; ++q) {
        double v = 0.0;
        if (c.ordinal) v = q == 0 ? 1.0 : q == 1 ? x : (q - 1 == r ? 1.0 : 0.0);
        if (!c.ordinal && q / 2 == r) v = q % 2 == 0 ? 1.0 : x;
        a[static_cast<std::size_t>(r * P + q)] = v;
        eta[static_cast<std::size_t>(r)] += v * c.pi[static_cast<std::size_t>(q)];
      }
    }
    // Probabilities, weight and working outcome.
    std::vector<double> p(static_cast<std::size_t>(K)), w(static_cast<std::size_t>(K * K)), z(static_cast<std::size_t>(K));
    double sum = 1.0;
    for (int r = 0; r < K; ++r) sum += std::exp(c.eta_used[static_cast<std::size_t>(r)]);
    for (int r = 0; r < K; ++r) {
      const double u = c.eta_used[static_cast<std::size_t>(r)];
      p[static_cast<std::size_t>(r)] = c.ordinal ? logistic(u) : std::exp(u) / sum;
    }
    if (c.ordinal) {
      // W: the inverse of the covariance 1 / ((1 - p_min) p_max) of the working outcomes (cofactors).
      const double v00 = 1 / ((1 - p[0]) * p[0]), v01 = 1 / ((1 - p[0]) * p[1]), v02 = 1 / ((1 - p[0]) * p[2]);
      const double v11 = 1 / ((1 - p[1]) * p[1]), v12 = 1 / ((1 - p[1]) * p[2]), v22 = 1 / ((1 - p[2]) * p[2]);
      const double m[3][3] = {{v00, v01, v02}, {v01, v11, v12}, {v02, v12, v22}};
      const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
          w[static_cast<std::size_t>(i * 3 + j)] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
      }
      for (int r = 0; r < K; ++r) {
        const double pr = p[static_cast<std::size_t>(r)];
        z[static_cast<std::size_t>(r)] = eta[static_cast<std::size_t>(r)] + (c.indicators[static_cast<std::size_t>(r)] - pr) / (pr * (1 - pr));
      }
    } else {
      // W = diag(p) - p p'; z = W^-1 (y - p) + eta.
      w = {p[0] * (1 - p[0]), -p[0] * p[1], -p[0] * p[1], p[1] * (1 - p[1])};
      const double det = w[0] * w[3] - w[1] * w[2];
      const double d0 = c.indicators[0] - p[0], d1 = c.indicators[1] - p[1];
      z[0] = eta[0] + (w[3] * d0 - w[1] * d1) / det;
      z[1] = eta[1] + (-w[2] * d0 + w[0] * d1) / det;
    }
    const double record[2] = {c.y, x};
    std::vector<double> rows(static_cast<std::size_t>(K * P)), zt(static_cast<std::size_t>(K));
    trv::trv3::categorical_rows(f, record, c.pi.data(), 1.0, rows.data(), zt.data());
    for (int i = 0; i < P; ++i) {
      double awz = 0.0, rz = 0.0;
      for (int r = 0; r < K; ++r) {
        rz += rows[static_cast<std::size_t>(r * P + i)] * zt[static_cast<std::size_t>(r)];
        for (int l = 0; l < K; ++l) {
          awz += a[static_cast<std::size_t>(r * P + i)] * w[static_cast<std::size_t>(r * K + l)] * z[static_cast<std::size_t>(l)];
        }
      }
      EXPECT_NEAR(rz, awz, 1e-9 * std::max(1.0, std::fabs(awz))) << i;
      for (int j = 0; j < P; ++j) {
        double awa = 0.0, rr = 0.0;
        for (int r = 0; r < K; ++r) {
          rr += rows[static_cast<std::size_t>(r * P + i)] * rows[static_cast<std::size_t>(r * P + j)];
          for (int l = 0; l < K; ++l) {
            awa += a[static_cast<std::size_t>(r * P + i)] * w[static_cast<std::size_t>(r * K + l)] * a[static_cast<std::size_t>(l * P + j)];
          }
        }
        EXPECT_NEAR(rr, awa, 1e-9 * std::max(1.0, std::fabs(awa))) << i << "," << j;
      }
    }
  }
}

TEST(Trv3sMultinomial, CategoryCountsStop) {
  struct Case {
    std::string command;
    const char* text;
  };
  const std::vector<Case> cases = {
      {ordinal_command(3, "Y4", "+THOLD2"), "There are more than the specified 3 categories of       Y4!\n"},
      {ordinal_command(4, "Y", "+THOLD2+THOLD3"), "There are less than the specified 4 categories of        Y!\n"},
  };
  for (const Case& c : cases) {
    Workspace ws("categorical");
    write_file(ws / "o.cmd", c.command);
    const RunResult r = ws.run({"ordinal.mdm", "o.cmd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.console.find(c.text), std::string::npos) << r.console;
    EXPECT_TRUE(ws.tmp_empty());
  }
}

// A model with fewer thresholds than the outcome's categories ask for is
// refused before any estimation, naming the terms it lacks.
TEST(Trv3sMultinomial, TooFewThresholdsAreRefusedByName) {
  const struct {
    const char* thresholds;
    const char* lacks;
  } cases[] = {{"", "THOLD2, THOLD3"}, {"+THOLD2", "THOLD3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thresholds);
    Workspace ws("categorical");
    write_file(ws / "o.cmd", ordinal_command(4, "Y", c.thresholds));
    const RunResult r = ws.run({"ordinal.mdm", "o.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(std::string("There are not enough thresholds specified on the level-1 line.\n"
                                         "An ordinal outcome of 4 categories needs THOLD2 to THOLD3; this model lacks ") +
                             c.lacks + ".\n"),
              std::string::npos)
        << r.console;
    EXPECT_FALSE(std::filesystem::exists(ws / "o.out"));
    EXPECT_TRUE(ws.tmp_empty());
  }
}

}  // namespace multinomial_test

namespace multinomial_test {

// One set of model lines for a three-category outcome would be fitted as another model: refused,
// naming how many sets the outcome needs, before any fit.
TEST(Trv3sMultinomial, TooFewEquationSetsAreRefused) {
  Workspace ws("categorical");
  write_file(ws / "m.cmd",
             "MICROIT:500\nMACROIT:100\nSTOPMACRO:0.000001\nNONLIN:MULTINOMIAL,3\n"
             "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
             "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:m\nOUTPUT:m.out\n");
  const RunResult r = ws.run({"multinomial.mdm", "m.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_NE(r.console.find("A multinomial outcome of 3 categories needs 2 sets of LEVEL1 and LEVEL2 lines, one for "
                           "each category but the last;\nthis command file gives 1.\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find("MACRO ITERATION"), std::string::npos) << r.console;
}

}  // namespace multinomial_test
