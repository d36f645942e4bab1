// TRV2S runs with a log-linear level-1 variance (HETEROL1VAR), checked
// against nlme::lme with varIdent weights (lmm_orthodont: make_fixture.R).
#include <gtest/gtest.h>

#include "process_support.h"

#include <cmath>
#include <string>

namespace {

using namespace trv2s_test;

std::string command_file(int macro_iterations) {
  return "LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:AGE=INTRCPT2/\n"
         "HETEROL1VAR:MALE\nMACROIT:" +
         std::to_string(macro_iterations) +
         "\nMICROIT:500\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\nHYPOTH:N\nCONSTRAIN:N\nLVR:N\n"
         "RESFIL1:N\nRESFIL2:N\nLEV1OLS:0\nFULLOUTPUT:N\nOUTPUT:het.out\nTITLE:heterogeneous\n";
}

// One variance per sex: alpha0 = ln sigma^2 of the girls, alpha1 the log
// ratio of the boys' variance; the summary compares the deviances of the
// homogeneous and heterogeneous fits (N is even, so they are -2 logLik).
TEST(HeterogeneousVariance, EqualsVarIdentByMaximumLikelihood) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt");
  write_file(dir.path() / "het.trv", command_file(100));
  const RunResult run = run_engine(dir.path(), {"orth.mdm", "het.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "het.out");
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

// With one macro iteration the run ends with the homogeneous fit: the
// summary compares it with itself.
TEST(HeterogeneousVariance, MacroLimitOfOneComparesTheHomogeneousFit) {
  FixtureDir dir("lmm_orthodont", "orth.mdmt");
  write_file(dir.path() / "het.trv", command_file(1));
  const RunResult run = run_engine(dir.path(), {"orth.mdm", "het.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string summary = section(read_file(dir.path() / "het.out"), "Summary of Model Fit");
  EXPECT_NEAR(number_after(summary, " 1. Homogeneous sigma_squared              4"), dir.expected("hom_deviance"),
              1e-4);
  EXPECT_NEAR(number_after(summary, " 2. Heterogeneous sigma_squared            5"), dir.expected("hom_deviance"),
              1e-4);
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
