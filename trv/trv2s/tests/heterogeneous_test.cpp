// TRV2S runs with a log-linear level-1 variance (HETEROL1VAR), checked
// against nlme::lme with varIdent and varExp weights (lmm_orthodont:
// make_fixture.R).
#include <gtest/gtest.h>

#include "process_support.h"

#include <cmath>
#include <sstream>
#include <string>

namespace {

using namespace trv2s_test;

std::string command_file(int macro_iterations, bool random_intercept = true, const std::string& variable = "MALE",
                         const std::string& stop = "0.000001") {
  return std::string("LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:INTRCPT1=INTRCPT2") + (random_intercept ? "+RANDOM" : "") +
         "/\nLEVEL2:AGE=INTRCPT2/\n"
         "HETEROL1VAR:" + variable + "\nMACROIT:" +
         std::to_string(macro_iterations) +
         "\nMICROIT:500\nSTOPMACRO:" + stop + "\nSTOPMICRO:0.0000001\nHYPOTH:N\nCONSTRAIN:N\nLVR:N\n"
         "RESFIL1:N\nRESFIL2:N\nLEV1OLS:0\nFULLOUTPUT:N\nOUTPUT:het.out\nTITLE:heterogeneous\n";
}

// The report of a run of `command` on the fixture (empty after a failed run).
std::string run_report(const FixtureDir& dir, const std::string& command) {
  write_file(dir.path() / "het.trv", command);
  const RunResult run = run_engine(dir.path(), {"orth.mdm", "het.trv"});
  EXPECT_EQ(run.status, 0) << run.console;
  return run.status == 0 ? read_file(dir.path() / "het.out") : std::string();
}

// Coefficient and standard error of a row of the level-1 variance table.
struct AlphaRow {
  double coefficient = NAN, se = NAN;
};

AlphaRow alpha_row(const std::string& table, const std::string& label) {
  AlphaRow row;
  const std::size_t at = table.find(label);
  if (at == std::string::npos) return row;
  std::istringstream in(table.substr(at + label.size()));
  in >> row.coefficient >> row.se;
  return row;
}

// One variance per sex: alpha0 = ln sigma^2 of the girls, alpha1 the log
// ratio of the boys' variance; the summary compares the deviances of the
// homogeneous and heterogeneous fits (N is even, so they are -2 logLik).
TEST(HeterogeneousVariance, EqualsVarIdentByMaximumLikelihood) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt");
  const std::string report = run_report(dir, command_file(100));
  const std::string table = section(report, "\n Model for level-1 variance\n");
  ASSERT_FALSE(table.empty()) << report;
  const double a0 = number_after(table, ",alpha0");
  const double a1 = number_after(table, ",alpha1");
  EXPECT_NEAR(a0, dir.expected("alpha0"), 2e-3 * std::fabs(dir.expected("alpha0")));
  EXPECT_NEAR(a1, dir.expected("alpha1"), 2e-3 * dir.expected("alpha1"));
  const std::string summary = section(report, "Summary of Model Fit");
  EXPECT_NEAR(number_after(summary, " 1. Homogeneous sigma_squared              4"), dir.expected("hom_deviance"),
              1e-4);
  EXPECT_NEAR(number_after(summary, " 2. Heterogeneous sigma_squared            5"), dir.expected("het_deviance"),
              1e-3);
  EXPECT_NEAR(number_after(summary, " Model 1 vs Model 2"), dir.expected("chi_square"), 1e-3);
  // The fit with the final variances.
  const std::string het = section(report, "RESULTS FOR HETEROGENEOUS SIGMA-SQUARED");
  EXPECT_NEAR(number_after(section(het, "\n Tau\n"), " INTRCPT1,B0"), dir.expected("het_tau"), 1e-3);
  EXPECT_NEAR(number_after(het, " Deviance                       ="), dir.expected("het_deviance"), 1e-3);
  const std::vector<TableRow> rows = table_rows(section(het, " Final estimation of fixed effects"));
  ASSERT_EQ(rows.size(), 2u) << het;
  EXPECT_NEAR(rows[0].coefficient, dir.expected("het_gamma0"), 1e-3);
  EXPECT_NEAR(rows[1].coefficient, dir.expected("het_gamma1"), 1e-4);
}

// A variance log-linear in age (nlme's varExp) with a convergence criterion
// of 1e-10, below the rounding of 1e-8 of the test on alpha: a change at
// that rounding counts as none, so the inner scoring of alpha stops when
// alpha stops moving, not at its step limit, and the run ends normally with
// nlme's estimates.
TEST(HeterogeneousVariance, TightCriterionEqualsVarExp) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt");
  const std::string report = run_report(dir, command_file(100, true, "AGE", "0.0000000001"));
  const std::string table = section(report, "\n Model for level-1 variance\n");
  ASSERT_FALSE(table.empty()) << report;
  // the scoring never stopped at its cap
  EXPECT_EQ(report.find(" Note: the scoring of the level-1 variance model stopped after 1000 steps"),
            std::string::npos);
  EXPECT_NEAR(number_after(table, ",alpha0"), dir.expected("varexp_alpha0"), 1e-4 * dir.expected("varexp_alpha0"));
  EXPECT_NEAR(number_after(table, ",alpha1"), dir.expected("varexp_alpha1"), 1e-5);
  const std::string het = section(report, "RESULTS FOR HETEROGENEOUS SIGMA-SQUARED");
  EXPECT_NEAR(number_after(section(het, "\n Tau\n"), " INTRCPT1,B0"), dir.expected("varexp_tau"),
              1e-4 * dir.expected("varexp_tau"));
  EXPECT_NEAR(number_after(het, " Deviance                       ="), dir.expected("varexp_deviance"), 1e-4);
  const std::vector<TableRow> rows = table_rows(section(het, " Final estimation of fixed effects"));
  ASSERT_EQ(rows.size(), 2u) << het;
  EXPECT_NEAR(rows[0].coefficient, dir.expected("varexp_gamma0"), 1e-4 * dir.expected("varexp_gamma0"));
  EXPECT_NEAR(rows[1].coefficient, dir.expected("varexp_gamma1"), 1e-4 * dir.expected("varexp_gamma1"));
}

// With one macro iteration the run ends with the homogeneous fit: the
// variance model stays at its start (ln sigma^2, 0), with the standard
// errors of the information at the homogeneous estimates, and the summary
// compares the fit with itself.
TEST(HeterogeneousVariance, MacroLimitOfOneComparesTheHomogeneousFit) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt");
  const std::string report = run_report(dir, command_file(1));
  const std::string table = section(report, "\n Model for level-1 variance\n");
  ASSERT_FALSE(table.empty()) << report;
  const AlphaRow a0 = alpha_row(table, ",alpha0");
  const AlphaRow a1 = alpha_row(table, ",alpha1");
  EXPECT_NEAR(a0.coefficient, dir.expected("start_alpha0"), 1e-5);
  EXPECT_EQ(a1.coefficient, 0.0);
  EXPECT_NEAR(a0.se, dir.expected("start_alpha0_se"), 1e-5);
  EXPECT_NEAR(a1.se, dir.expected("start_alpha1_se"), 1e-5);
  const std::string summary = section(report, "Summary of Model Fit");
  EXPECT_NEAR(number_after(summary, " 1. Homogeneous sigma_squared              4"), dir.expected("hom_deviance"),
              1e-4);
  EXPECT_NEAR(number_after(summary, " 2. Heterogeneous sigma_squared            5"), dir.expected("hom_deviance"),
              1e-4);
}

// Without random effects each pass is a weighted least-squares fit: the
// run converges to the maximum-likelihood generalized least squares with
// one variance per sex (gls with varIdent); alpha's standard errors are
// those of 2 (sum C_i C_i')^-1.  With a macro limit of 1 the homogeneous
// ordinary least squares stands.
TEST(HeterogeneousVariance, WithoutRandomEffectsEqualsGeneralizedLeastSquares) {
  struct Case {
    int macro_iterations;
    const char *alpha0, *alpha1, *deviance;
  };
  for (const Case& k : {Case{100, "gls_alpha0", "gls_alpha1", "gls_het_deviance"},
                        Case{1, nullptr, nullptr, "gls_hom_deviance"}}) {
    SCOPED_TRACE(k.macro_iterations);
    FixtureDir dir("lmm_orthodont", "orth.mdmt");
    const std::string report = run_report(dir, command_file(k.macro_iterations, false));
    const std::string table = section(report, "\n Model for level-1 variance\n");
    ASSERT_FALSE(table.empty()) << report;
    const AlphaRow a0 = alpha_row(table, ",alpha0");
    const AlphaRow a1 = alpha_row(table, ",alpha1");
    // Homogeneous start: ln of the least-squares sigma^2 (-2 ln L / N - 1 - ln 2 pi).
    const double n = dir.expected("cases");
    const double start = dir.expected("gls_hom_deviance") / n - 1.0 - std::log(6.283185307);
    EXPECT_NEAR(a0.coefficient, k.alpha0 ? dir.expected(k.alpha0) : start, 1e-3);
    EXPECT_NEAR(a1.coefficient, k.alpha1 ? dir.expected(k.alpha1) : 0.0, 1e-3);
    EXPECT_NEAR(a0.se, dir.expected("gls_alpha0_se"), 1e-5);
    EXPECT_NEAR(a1.se, dir.expected("gls_alpha1_se"), 1e-5);
    const std::string summary = section(report, "Summary of Model Fit");
    EXPECT_NEAR(number_after(summary, " 1. Homogeneous sigma_squared              3"),
                dir.expected("gls_hom_deviance"), 1e-4);
    EXPECT_NEAR(number_after(summary, " 2. Heterogeneous sigma_squared            4"), dir.expected(k.deviance),
                1e-4);
    if (k.macro_iterations > 1) {
      const std::string het = section(report, "RESULTS FOR HETEROGENEOUS SIGMA-SQUARED");
      const std::vector<TableRow> rows = table_rows(section(het, " Final estimation of fixed effects"));
      ASSERT_EQ(rows.size(), 2u) << het;
      EXPECT_NEAR(rows[0].coefficient, dir.expected("gls_gamma0"), 1e-3);
      EXPECT_NEAR(rows[1].coefficient, dir.expected("gls_gamma1"), 1e-4);
    }
  }
}

// At the default criteria the macro iterations go on until the printed
// digits are settled: one variance per group of a random intercept and
// slope model (lmm_blackmore/make_fixture.R, nlme with varIdent by ML).
TEST(HeterogeneousVariance, DefaultCriteriaSettleThePrintedDigits) {
  FixtureDir dir("lmm_blackmore", "bm.mdmt");
  write_file(dir.path() / "het.trv",
             "LEVEL1:LEX=INTRCPT1+A8+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+PAT+RANDOM/\nLEVEL2:A8=INTRCPT2+PAT+RANDOM/\n"
             "HETEROL1VAR:PATL1\nMACROIT:100\nMICROIT:500\nHYPOTH:N\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\n"
             "LEV1OLS:0\nFULLOUTPUT:N\nOUTPUT:het.out\nTITLE:blackmore\n");
  const RunResult run = run_engine(dir.path(), {"bm.mdm", "het.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "het.out");
  const std::string table = section(report, "\n Model for level-1 variance\n");
  ASSERT_FALSE(table.empty()) << report;
  EXPECT_NEAR(number_after(table, ",alpha0"), dir.expected("alpha0"), 5e-6);
  EXPECT_NEAR(number_after(table, ",alpha1"), dir.expected("alpha1"), 5e-6);
  const std::string het = section(report, "RESULTS FOR HETEROGENEOUS SIGMA-SQUARED");
  EXPECT_NEAR(number_after(section(het, "\n Tau\n"), " INTRCPT1,B0"), dir.expected("tau00"), 5e-6);
  EXPECT_NEAR(number_after(het, " Deviance                       ="), dir.expected("deviance"), 2e-6);
  const std::vector<TableRow> rows = table_rows(section(het, " Final estimation of fixed effects"));
  ASSERT_FALSE(rows.empty()) << het;
  EXPECT_NEAR(rows[0].coefficient, dir.expected("gamma00"), 5e-7);
}

// A variance variable that is 0 everywhere leaves sum C_i C_i' singular.
TEST(HeterogeneousVariance, ConstantVariableStops) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt", [](const fs::path& path) {
    std::string data = read_file(path / "l1.dat");
    for (std::size_t at = data.find('\n'); at != std::string::npos; at = data.find('\n', at + 1)) {
      data[at - 1] = '0';
    }
    write_file(path / "l1.dat", data);
  });
  write_file(dir.path() / "het.trv", command_file(100));
  const RunResult run = run_engine(dir.path(), {"orth.mdm", "het.trv"});
  EXPECT_NE(run.status, 0) << run.console;
  EXPECT_NE(run.console.find("Unable to compute inv[H] for hetl1sig2\n"), std::string::npos) << run.console;
}

}  // namespace
