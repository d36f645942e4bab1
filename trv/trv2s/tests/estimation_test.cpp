// TRV2S estimation runs as a process, checked against independent
// computations kept beside the fixtures (est_ols, est_vknown).
#include <gtest/gtest.h>

#include "process_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace trv2s_test;

const std::string common_lines =
    "HETEROL1VAR:N\nLVR:N\nCONSTRAIN:N\nRESFIL1:N\nRESFIL2:N\nLEV1OLS:20\nFULLOUTPUT:Y\n";

std::string ols_command_file(const std::string& output, bool full_ml) {
  return "#Least squares of Y on W, X and W*X\nNUMIT:50\nLEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W/\n"
         "LEVEL2:X=INTRCPT2+W/\nHYPOTH:n\nGAMMA1:0,1,0,0\n" +
         common_lines + (full_ml ? "MLF:Y\n" : "") + "OUTPUT:" + output + "\nTITLE:least squares\n";
}

struct OlsCase {
  const char* name;
  bool full_ml;
  const char* prefix;  // of the expected values
  long parameters;     // of the least-squares deviance
};

class LeastSquaresRun : public ::testing::TestWithParam<OlsCase> {};

// A model without random effects is ordinary least squares of Y on W, X and
// W*X: coefficients, standard errors with N - g degrees of freedom, sigma
// squared and the least-squares likelihood (restricted, and full under MLF).
TEST_P(LeastSquaresRun, ReproducesOrdinaryLeastSquares) {
  const OlsCase& c = GetParam();
  FixtureDir dir("est_ols", "est.mdmt");
  write_file(dir.path() / "model.trv", ols_command_file("model.out", c.full_ml));
  const RunResult run = run_engine(dir.path(), {"est.mdm", "model.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  const std::string ls = section(report, " Least Squares Estimates\n");
  ASSERT_FALSE(ls.empty()) << report;
  const std::string prefix = c.prefix;
  EXPECT_NEAR(number_after(ls, "sigma_squared ="), dir.expected(prefix + "_sigma2"), 1e-5);
  const std::vector<TableRow> rows = table_rows(section(ls, " Least-squares estimates of fixed effects\n"));
  ASSERT_EQ(rows.size(), 4u) << ls;
  for (int k = 0; k < 4; ++k) {
    const std::string i = std::to_string(k);
    EXPECT_NEAR(rows[k].coefficient, dir.expected("gamma" + i), 1e-5) << k;
    EXPECT_NEAR(rows[k].se, dir.expected(prefix + "_se" + i), 1e-5) << k;
    EXPECT_EQ(rows[k].df, static_cast<long>(dir.expected("df"))) << k;
  }
  const double loglik = number_after(ls, "The least-squares likelihood value =");
  EXPECT_NEAR(loglik, dir.expected(prefix + "_loglik"), 1e-5);
  EXPECT_NEAR(number_after(ls, " Deviance ="), -2.0 * loglik, 1e-5);
  EXPECT_EQ(number_after(ls, " Number of estimated parameters ="), c.parameters);

  // The final table of a model without random effects repeats the
  // least-squares estimates with the model-based standard errors.
  const std::vector<TableRow> final_rows = table_rows(section(report, " Final estimation of fixed effects:\n"));
  ASSERT_EQ(final_rows.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(final_rows[k].se, dir.expected(prefix + "_se" + std::to_string(k)), 1e-5) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Estimation, LeastSquaresRun,
                         ::testing::Values(OlsCase{"restricted", false, "reml", 1},
                                           OlsCase{"full", true, "ml", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Robust standard errors are the cluster sandwich of the same fit (HC0), and
// a one-degree contrast prints the squared robust z as its chi-square.
TEST(Estimation, RobustStandardErrorsAreTheClusterSandwich) {
  FixtureDir dir("est_ols", "est.mdmt");
  write_file(dir.path() / "model.trv", ols_command_file("model.out", false));
  const RunResult run = run_engine(dir.path(), {"est.mdm", "model.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  const std::string robust = section(report, " (with robust standard errors)\n");
  const std::vector<TableRow> rows = table_rows(robust);
  ASSERT_EQ(rows.size(), 4u) << report;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(rows[k].se, dir.expected("robust_se" + std::to_string(k)), 1e-5) << k;
    EXPECT_NEAR(rows[k].t, rows[k].coefficient / rows[k].se, 2e-3) << k;
  }
  const std::string test = section(robust, "Results of General Linear Hypothesis Testing");
  const double chi = number_after(test, "Chi-square statistic =");
  EXPECT_NEAR(chi, dir.expected("robust_chi_w"), 1e-5);
  EXPECT_NEAR(chi, std::pow(dir.expected("gamma1") / dir.expected("robust_se1"), 2), 1e-5);
  EXPECT_EQ(number_after(test, "Degrees of freedom   ="), 1.0);
  // 12 units: fewer than 20 per coefficient, so the warning follows the table.
  EXPECT_NE(robust.find("These data do not meet this criterion."), std::string::npos);
}

// The per-unit OLS rows equal separate least-squares fits within each unit,
// and the model with random effects is then estimated.
TEST(Estimation, UnitOlsRowsAreSeparateFits) {
  FixtureDir dir("est_ols", "est.mdmt");
  write_file(dir.path() / "model.trv",
             "NUMIT:50\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
             "LEVEL2:X=INTRCPT2+W+RANDOM/\nHYPOTH:n\n" +
                 common_lines + "OUTPUT:model.out\nTITLE:unit OLS\n");
  const RunResult run = run_engine(dir.path(), {"est.mdm", "model.trv"});
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_NE(run.console.find("Starting values computed.  Iterations begun.\n"), std::string::npos) << run.console;
  EXPECT_EQ(run.console.find("not available"), std::string::npos) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  const std::string ols = section(report, " Level-1 OLS regressions\n");
  ASSERT_FALSE(ols.empty()) << report;
  const std::regex row(R"(^\s+(U\d\d) +(-?\d+\.\d{5}) +(-?\d+\.\d{5}) *$)");
  std::istringstream in(ols);
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    char key[32];
    std::snprintf(key, sizeof key, "unit%02d_", std::stoi(m[1].str().substr(1)) - 1);
    EXPECT_NEAR(std::stod(m[2]), dir.expected(std::string(key) + "b0"), 1e-5) << line;
    EXPECT_NEAR(std::stod(m[3]), dir.expected(std::string(key) + "b1"), 1e-5) << line;
    ++seen;
  }
  EXPECT_EQ(seen, 12) << ols;
  EXPECT_NE(ols.find("\n Final estimation of variance components:\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("not available"), std::string::npos) << report;
}

// A variance-known model of 13 effect sizes with one level-2 predictor gives
// the restricted maximum-likelihood meta-regression estimates.
TEST(Estimation, VarianceKnownMetaRegressionIsRestrictedMaximumLikelihood) {
  FixtureDir dir("est_vknown", "vk.mdmt");
  // The model from the dialogue: statistic D, level-2 predictor LAT.
  write_file(dir.path() / "answers.txt", "1\n1\n0\n");
  write_file(dir.path() / "vk.trv",
             "NUMIT:2000\nSTOPMICRO:0.0000001\nHETEROL1VAR:N\nHYPOTH:n\nLEV1OLS:0\nRESFIL2:N\n"
             "OUTPUT:vk.out\nTITLE:meta-regression\n");
  const RunResult run = run_engine(dir.path(), {"-r", "answers.txt", "vk.mdm", "vk.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "vk.out");
  const std::string final_section = section(report, " Final estimation of fixed effects:\n");
  const std::vector<TableRow> rows = table_rows(final_section);
  ASSERT_EQ(rows.size(), 2u) << report;
  EXPECT_NEAR(rows[0].coefficient, dir.expected("gamma0"), 1e-5);
  EXPECT_NEAR(rows[1].coefficient, dir.expected("gamma1"), 1e-6);
  EXPECT_NEAR(rows[0].se, dir.expected("se0"), 1e-5);
  EXPECT_NEAR(rows[1].se, dir.expected("se1"), 1e-6);
  // Gammas of the first coefficient have J - q degrees of freedom.
  EXPECT_EQ(rows[0].df, 11);
  const std::string components = section(final_section, " Final estimation of variance components:\n");
  std::istringstream in(components);
  std::string line;
  double tau = NAN;
  while (std::getline(in, line)) {
    if (line.find(" U1 ") != std::string::npos) {
      std::istringstream fields(line.substr(line.find(" U1 ") + 4));
      double sd = 0.0;
      fields >> sd >> tau;
    }
  }
  EXPECT_NEAR(tau, dir.expected("tau"), 2e-5) << components;
  EXPECT_NE(report.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
}

}  // namespace
