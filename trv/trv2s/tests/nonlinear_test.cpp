// TRV2S runs of binary, count, multinomial and ordinal outcomes as a
// process, checked against R fits kept beside the fixtures
// (nl_contraception, nl_insurance, nl_cbpp, nl_housing: make_fixture.R; the
// EM-Laplace fixed points of nl_ohio and nl_insurance: em_laplace.R).
#include <gtest/gtest.h>

#include "process_support.h"
#include "shared/tests/support/self_check.h"
#include "tests/self_check_support.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trv2s_test;

const std::string common_lines =
    "HYPOTH:N\nCONSTRAIN:N\nHETEROL1VAR:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nLEV1OLS:0\n";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The logistic model of contraceptive use on urban residence and age.
std::string contraception_model(bool random_intercept) {
  return std::string("LEVEL1:USE=INTRCPT1+URBAN+AGE\n") +
         (random_intercept ? "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n" : "LEVEL2:INTRCPT1=INTRCPT2/\n") +
         "LEVEL2:URBAN=INTRCPT2/\nLEVEL2:AGE=INTRCPT2/\nNONLIN:BERNOULLI\n";
}

const std::string insurance_model =
    "LEVEL1:CLAIMS=INTRCPT1+G2\nLEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:G2=INTRCPT2/\nNONLIN:POISSON,HOLDERS\n";

const std::string cbpp_model =
    "LEVEL1:INCID=INTRCPT1+P2+P3+P4\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:P2=INTRCPT2/\n"
    "LEVEL2:P3=INTRCPT2/\nLEVEL2:P4=INTRCPT2/\nNONLIN:BINOMIAL,SIZE\n";

// cbpp with a random slope of period 4 as well: the PQL fixed point has Tau of rank 1
// (nl_cbpp/pql_singular.py).
const std::string cbpp_p4_model =
    "LEVEL1:INCID=INTRCPT1+P2+P3+P4\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:P2=INTRCPT2/\n"
    "LEVEL2:P3=INTRCPT2/\nLEVEL2:P4=INTRCPT2+RANDOM/\nNONLIN:BINOMIAL,SIZE\n";

// A random intercept of Bernoulli data without variation between units: the PQL fixed point has
// tau 0 (nl_nullvar/make_fixture.py, glmmpql.R).
const std::string nullvar_model =
    "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\nNONLIN:BERNOULLI\n";

// A run of `model` with the iteration settings of a PQL fit.
std::string command_file(const std::string& model, const std::string& extra, const std::string& output) {
  return model + "MACROIT:100\nMICROIT:500\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\n" + extra + common_lines +
         "FULLOUTPUT:N\nOUTPUT:" + output + "\nTITLE:nonlinear\n";
}

// The unit-specific results block appears once, followed by one
// population-average block, and the report ends with it.
void expect_one_block_each(const std::string& report) {
  EXPECT_EQ(count(report, "Unit-Specific Model\n"), 1) << report;
  EXPECT_EQ(count(report, "\nPopulation Average Model\n"), 1) << report;
  EXPECT_LT(report.find("Unit-Specific Model\n"), report.find("\nPopulation Average Model\n"));
}

// A fit of one fixture's model and the report it leaves.
struct FitCase {
  const char* name;
  const char* fixture;
  const char* mdm_template;
  const char* mdm;
  const std::string* model;
  int gammas;
  const char* deviance_key;            // fits without random effects
  const char* popavg_key = nullptr;    // population-average step computed beside the fixture
};

// Runs the case's model with `extra` settings; the report (empty after a failed run).
std::string fit(const FixtureDir& dir, const FitCase& c, const std::string& extra) {
  write_file(dir.path() / "model.trv", command_file(*c.model, extra, "model.out"));
  const RunResult run = run_engine(dir.path(), {c.mdm, "model.trv"});
  EXPECT_EQ(run.status, 0) << run.console;
  return run.status == 0 ? read_file(dir.path() / "model.out") : std::string();
}

const std::string contraception_fixed = contraception_model(false);

class NoRandomEffects : public ::testing::TestWithParam<FitCase> {};

// Without random effects the PQL iterations are the maximum-likelihood fit of
// the generalized linear model: coefficients, standard errors (level-1
// variance fixed at 1), odds ratios or event rates exp(gamma) and the
// deviance -2 log L.
TEST_P(NoRandomEffects, EqualTheGeneralizedLinearModel) {
  const FitCase& c = GetParam();
  FixtureDir dir(c.fixture, c.mdm_template);
  const std::string report = fit(dir, c, "FIXSIGMA2:1\n");
  expect_one_block_each(report);
  for (const char* block : {"Unit-Specific Model\n", "\nPopulation Average Model\n"}) {
    const std::string results = section(report, block);
    const std::vector<TableRow> rows = table_rows(section(results, " Final estimation of fixed effects:"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.gammas)) << results;
    for (int k = 0; k < c.gammas; ++k) {
      const std::string i = std::to_string(k);
      EXPECT_NEAR(rows[k].coefficient, dir.expected("glm_gamma" + i), 1e-5) << block << k;
      EXPECT_NEAR(rows[k].se, dir.expected("glm_se" + i), 1e-4) << block << k;
    }
    // The ratio column: the row of effect k follows its coefficient.
    const std::string ratios = section(results, "    Fixed Effect         Coefficient        Ratio");
    for (int k = 0; k < c.gammas; ++k) {
      char coefficient[32];
      std::snprintf(coefficient, sizeof coefficient, "%13.6f ", rows[k].coefficient);
      EXPECT_NEAR(number_after(ratios, coefficient), std::exp(dir.expected("glm_gamma" + std::to_string(k))), 1e-5)
          << block << k;
    }
    EXPECT_NEAR(number_after(results, " Deviance                       ="), dir.expected(c.deviance_key), 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pql, NoRandomEffects,
    ::testing::Values(FitCase{"bernoulli", "nl_contraception", "con.mdmt", "con.mdm", &contraception_fixed, 3,
                                   "glm_deviance"},
                      FitCase{"poisson_exposure", "nl_insurance", "ins.mdmt", "ins.mdm", &insurance_model, 2,
                                   "glm_minus2loglik"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a fixed level-1 variance the variance of the weighted working
// model is the Pearson dispersion of the fit.
TEST(NoRandomEffectsDispersion, IsThePearsonStatistic) {
  const FitCase c{"bernoulli", "nl_contraception", "con.mdmt", "con.mdm", &contraception_fixed, 3, ""};
  FixtureDir dir(c.fixture, c.mdm_template);
  const std::string results = section(fit(dir, c, ""), "Unit-Specific Model\n");
  EXPECT_NEAR(number_after(results, " Sigma_squared ="), dir.expected("glm_dispersion"), 1e-5);
  const std::vector<TableRow> rows = table_rows(section(results, " Final estimation of fixed effects:"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[1].se, dir.expected("glm_se1") * std::sqrt(dir.expected("glm_dispersion")), 1e-5);
}

const std::string contraception_random = contraception_model(true);

class RandomIntercept : public ::testing::TestWithParam<FitCase> {};

// Unit-specific PQL with a random intercept and an estimated level-1 scale
// under full maximum likelihood equals glmmPQL; the population-average pass
// is one step from those estimates with Tau and sigma^2 held.
TEST_P(RandomIntercept, EqualsPenalizedQuasiLikelihood) {
  const FitCase& c = GetParam();
  FixtureDir dir(c.fixture, c.mdm_template);
  const std::string report = fit(dir, c, "MLF:Y\n");
  expect_one_block_each(report);
  const std::string results = section(report, "Unit-Specific Model\n");
  const std::string unit_specific = results.substr(0, results.find("\nPopulation Average Model\n"));
  const std::vector<TableRow> rows = table_rows(section(unit_specific, " Final estimation of fixed effects:"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.gammas)) << unit_specific;
  for (int k = 0; k < c.gammas; ++k) {
    EXPECT_NEAR(rows[k].coefficient, dir.expected("pql_gamma" + std::to_string(k)), 1e-3) << k;
  }
  EXPECT_NEAR(number_after(unit_specific, " Sigma_squared ="), dir.expected("pql_sigma2"), 5e-3);
  const std::string components = section(unit_specific, " Final estimation of variance components:");
  std::istringstream fields(components.substr(components.find(" U0 ") + 4));
  double sd = NAN, tau = NAN;
  fields >> sd >> tau;
  EXPECT_NEAR(tau, dir.expected("pql_tau"), 5e-3) << components;
  // The population-average model keeps Tau and the level-1 variance.
  const std::string popavg = section(report, "\nPopulation Average Model\n");
  EXPECT_EQ(popavg.find("Sigma_squared"), std::string::npos);
  if (c.popavg_key != nullptr) {
    const std::vector<TableRow> pa = table_rows(section(popavg, " Final estimation of fixed effects:"));
    ASSERT_EQ(pa.size(), static_cast<std::size_t>(c.gammas)) << popavg;
    for (int k = 0; k < c.gammas; ++k) {
      EXPECT_NEAR(pa[k].coefficient, dir.expected(c.popavg_key + std::to_string(k)), 1e-4) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pql, RandomIntercept,
    ::testing::Values(FitCase{"bernoulli", "nl_contraception", "con.mdmt", "con.mdm", &contraception_random, 3, "",
                              "pa_gamma"},
                      FitCase{"binomial_trials", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_model, 4, ""}),
    [](const auto& info) { return std::string(info.param.name); });

double tau_of(const std::string& block);
const std::string wine_level2 =
    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:WARM=INTRCPT2/\nLEVEL2:CONT=INTRCPT2/\n";

// The one W_A_R_N_I_N_G line stands in its results block before the estimates.
void expect_warning_before_estimates(const std::string& report) {
  const std::size_t at = report.find(" W_A_R_N_I_N_G: ");
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_EQ(report.find(" W_A_R_N_I_N_G: ", at + 1), std::string::npos) << report;
  const std::size_t block = report.rfind("RESULTS FOR", at);
  ASSERT_NE(block, std::string::npos) << report;
  const std::string before = report.substr(block, at - block);
  for (const char* estimate : {"Tau", "Sigma_squared", "Coefficient"}) {
    EXPECT_EQ(before.find(estimate), std::string::npos) << estimate << "\n" << report;
  }
  EXPECT_NE(report.find(" Final estimation of fixed effects", at), std::string::npos) << report;
}

// A PQL fit is a fixed point of its macro iterations: the macro criterion says when to test,
// and the fit ends only where the next macro iteration moves no estimate by more than 0.001 of
// its standard error.  With STOPMACRO:0.01 the cbpp fit iterates on to glmmPQL's estimates
// (nl_cbpp/make_fixture.R; the criterion alone stops at macro iteration 4, G00 2.3e-4 short);
// where MACROIT ends the iterations short of the fixed point the report, before the estimates,
// and the console name the estimate and its step, and the run ends with status 1.  A weighted
// fit (the information of its weighted pseudo-likelihood) does the same.  A fit whose working
// model has its maximum at a singular Tau, which EM only approaches (cbpp with a random period-4
// slope: the fixed point of pql_singular.py has a correlation of -1), says so and ends with
// status 1.  One random effect whose working maximum has its variance at 0 (Bernoulli data without
// variation between units) is held there: the fixed point is the logistic regression's
// (nl_nullvar/make_fixture.py), named "rank 0 of 1", status 0.  A Laplace-6 stage whose steps run
// out short of its maximum says so alike.
TEST(FixedPoint, PqlAndLaplaceIterateOnOrSayWhereTheyStopped) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* mdm_template;
    const char* mdm;
    const std::string* model;
    const char* settings;
    int status;
    const char* failure;  // the reason on report and console (nullptr: none)
  };
  const Case cases[] = {
      {"loose criterion", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_model, "MLF:Y\nSTOPMACRO:0.01\nMACROIT:100\n", 0, nullptr},
      {"macro limit", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_model, "MLF:Y\nSTOPMACRO:0.01\nMACROIT:4\n", 1,
       "The final point is not a solution (not stationary): the step of G2 is "},
      // level-2 weights all 1: the weighted pseudo-likelihood's fixed point is glmmPQL's
      {"weighted loose criterion", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_model,
       "MLF:Y\nLEVEL2WEIGHT:ONE\nSTOPMACRO:0.01\nMACROIT:100\n", 0, nullptr},
      {"weighted macro limit", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_model,
       "MLF:Y\nLEVEL2WEIGHT:ONE\nSTOPMACRO:0.01\nMACROIT:4\n", 1,
       "The final point is not a solution (not stationary): the step of G2 is "},
      // the working model's maximum is singular, which EM's macro iterations do not reach
      {"singular working maximum", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_p4_model,
       "MLF:Y\nFIXSIGMA2:1\nMACROIT:100\n", 1,
       "The final point is not a solution (not stationary): the working model's maximum has Tau of rank 1 of 2, "
       "which the quasi-likelihood iterations do not reach"},
      // one random effect whose working maximum is at tau 0, which EM only creeps towards: the working
      // fits hold it there, and the fixed point is the logistic regression's (status 0)
      {"working maximum at tau 0", "nl_nullvar", "null.mdmt", "null.mdm", &nullvar_model,
       "MLF:Y\nFIXSIGMA2:1\nSTOPMACRO:0.01\nMACROIT:100\n", 0, nullptr},
      {"working maximum at tau 0, sigma^2 estimated", "nl_nullvar", "null.mdmt", "null.mdm", &nullvar_model,
       "MLF:Y\nSTOPMACRO:0.01\nMACROIT:100\n", 0, nullptr},
      {"weighted working maximum at tau 0", "nl_nullvar", "null.mdmt", "null.mdm", &nullvar_model,
       "MLF:Y\nLEVEL2WEIGHT:ONE\nSTOPMACRO:0.01\nMACROIT:100\n", 0, nullptr},
      {"working maximum at tau 0, default criteria", "nl_nullvar", "null.mdmt", "null.mdm", &nullvar_model,
       "FIXSIGMA2:1\nMACROIT:100\n", 0, nullptr},
      {"interior tau", "nl_cbpp", "cbpp.mdmt", "cbpp.mdm", &cbpp_model, "MLF:Y\nMACROIT:100\n", 0, nullptr},
      {"laplace limit", "nl_contraception", "con.mdmt", "con.mdm", &contraception_random, "LAPLACE6:Y,3\nMACROIT:100\n", 1,
       "The final point is not a solution (not stationary): the step of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDir dir(c.fixture, c.mdm_template);
    std::string text = command_file(*c.model, c.settings, "model.out");
    text.replace(text.find("MACROIT:100\n"), 12, "");
    text.replace(text.find("STOPMACRO:0.000001\n"), 19, "");
    write_file(dir.path() / "model.trv", text);
    const RunResult run = run_engine(dir.path(), {c.mdm, "model.trv"});
    EXPECT_EQ(run.status, c.status) << run.console;
    const std::string report = read_file(dir.path() / "model.out");
    if (c.failure == nullptr && c.model == &nullvar_model) {
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      const std::string results = section(report, "Unit-Specific Model\n");
      EXPECT_NE(results.find("Tau has rank 0 of 1 (its variance 0); the estimates are those of that\nmaximum."),
                std::string::npos)
          << results;
      EXPECT_NEAR(number_after(results, "\n Tau\n INTRCPT1,B0"), 0.0, 0.0) << results;
      const std::vector<TableRow> rows = table_rows(section(results, " Final estimation of fixed effects"));
      ASSERT_EQ(rows.size(), 2u) << results;
      const char* prefix = std::string(c.settings).find("FIXSIGMA2") != std::string::npos ? "s1_gamma" : "s2free_gamma";
      for (int k = 0; k < 2; ++k) EXPECT_NEAR(rows[k].coefficient, dir.expected(prefix + std::to_string(k)), 1e-6) << k;
      if (std::string(prefix) == "s2free_gamma") {
        EXPECT_NEAR(number_after(results, " Sigma_squared ="), dir.expected("s2free_sigma2"), 1e-5) << results;
      }
    } else if (c.failure == nullptr) {
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      const std::string results = section(report, "Unit-Specific Model\n");
      // a weighted fit prints the table with robust standard errors only
      const std::vector<TableRow> rows = table_rows(section(results, " Final estimation of fixed effects"));
      ASSERT_EQ(rows.size(), 4u) << results;
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(rows[k].coefficient, dir.expected("pql_gamma" + std::to_string(k)), 2e-5) << k;
      }
    } else {
      EXPECT_NE(report.find(std::string(" W_A_R_N_I_N_G: ") + c.failure), std::string::npos) << report;
      EXPECT_NE(run.console.find(c.failure), std::string::npos) << run.console;
      expect_warning_before_estimates(report);
      if (std::string(c.settings).find("LAPLACE6:") != std::string::npos) {
        // the keyword that raises the stage's limit
        EXPECT_NE(report.find("raise it with LAPLACE6:Y,n"), std::string::npos) << report;
        EXPECT_NE(run.console.find("raise it with LAPLACE6:Y,n"), std::string::npos) << run.console;
      }
      if (c.model == &cbpp_p4_model) {
        EXPECT_NEAR(dir.expected("p4_pql_correlation"), -1.0, 1e-6);
      }
    }
  }
}

// Micro iterations cut at MICROIT:1 still leave each macro iteration's point to the test: the run
// goes on to glmmPQL's fixed point within 0.001 standard errors (it stopped 0.009 short, status 0).
TEST(FixedPoint, MicroIterationLimitIsNoExemption) {
  FixtureDir dir("nl_cbpp", "cbpp.mdmt");
  std::string text = command_file(cbpp_model, "MLF:Y\n", "model.out");
  text.replace(text.find("MICROIT:500\n"), 12, "MICROIT:1\n");
  text.replace(text.find("STOPMACRO:0.000001\n"), 19, "STOPMACRO:0.01\n");
  write_file(dir.path() / "model.trv", text);
  const RunResult run = run_engine(dir.path(), {"cbpp.mdm", "model.trv"});
  EXPECT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  const std::string results = section(report, "Unit-Specific Model\n");
  const std::vector<TableRow> rows = table_rows(section(results, " Final estimation of fixed effects"));
  ASSERT_EQ(rows.size(), 4u) << results;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(rows[k].coefficient, dir.expected("pql_gamma" + std::to_string(k)), 0.001 * rows[k].se) << k;
  }
}

// survival::rats (a random intercept per litter, sigma^2 held at 1, restricted likelihood): each
// macro iteration's working fit ends at its maximum wherever its micro iterations stop (EM crawls
// there, two iterations a macro iteration meeting STOPMICRO:), so that the macro iterations are the
// quasi-likelihood map itself and reach its fixed point (nl_rats/pql_fixed_point.R) with status 0
// under a tight or loose macro criterion, a loose micro criterion and one micro iteration, well
// within MACROIT:100.  The Laplace-8 stage after it goes on from a step after which its likelihood
// fell (halved) to its maximum, whatever its limit, status 0.
TEST(FixedPoint, PqlReachesItsFixedPointUnderAnyMicroSettings) {
  const std::string model = "LEVEL1:STATUS=INTRCPT1+RX+FEMALE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:RX=INTRCPT2/\n"
                            "LEVEL2:FEMALE=INTRCPT2/\nNONLIN:BERNOULLI\nFIXSIGMA2:1\nMACROIT:100\nPOPAVIT:N\n";
  FixtureDir dir("nl_rats", "rats.mdmt");
  for (const char* settings : {"MICROIT:500\nSTOPMACRO:0.000001\n", "MICROIT:500\nSTOPMACRO:0.00000001\n",
                               "MICROIT:500\nSTOPMICRO:0.01\n", "MICROIT:1\n", "MICROIT:500\nLAPLACE8:Y,500\n"}) {
    SCOPED_TRACE(settings);
    write_file(dir.path() / "model.trv", model + settings + common_lines + "FULLOUTPUT:N\nOUTPUT:model.out\nTITLE:rats\n");
    const RunResult run = run_engine(dir.path(), {"rats.mdm", "model.trv"});
    EXPECT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "model.out");
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    if (std::string(settings).find("LAPLACE8") != std::string::npos) {
      // (a Laplace stage makes the quasi-likelihood fits full ML: another fixed point)
      EXPECT_NE(report.find("Laplace-8 Model"), std::string::npos) << report;
      continue;
    }
    std::string results = section(report, "Unit-Specific Model\n");
    results = results.substr(0, results.find("RESULTS FOR", 1));
    EXPECT_NEAR(number_after(results, "\n Tau\n INTRCPT1,B0"), dir.expected("pql_tau"), 1e-5) << results;
    const std::vector<TableRow> rows = table_rows(section(results, " Final estimation of fixed effects"));
    ASSERT_EQ(rows.size(), 3u) << results;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rows[k].coefficient, dir.expected("pql_gamma" + std::to_string(k)), 1e-6) << k;
      EXPECT_NEAR(rows[k].se, dir.expected("pql_se" + std::to_string(k)), 1e-6) << k;
    }
  }
}

// A PQL fit that passed its test settles at its fixed point before it prints: whatever the macro and
// micro criteria, every printed digit is the fixed point's (nl_cbpp/pql_fixed_point.R, the working
// model maximised exactly and iterated until nothing moves); the settling iterations do not count
// against MACROIT:.
TEST(FixedPoint, PqlSettlesItsPrintedDigits) {
  struct Case {
    const char* name;
    const char* settings;
  };
  const Case cases[] = {
      {"default criteria", "MACROIT:100\nMICROIT:20\n"},
      {"one micro iteration", "MACROIT:100\nMICROIT:1\n"},
      {"loose criteria", "MACROIT:100\nMICROIT:3\nSTOPMACRO:0.1\nSTOPMICRO:0.1\n"},
      {"limit met as the test passes", "MACROIT:6\nMICROIT:20\nSTOPMACRO:0.01\n"},
      {"weighted", "MACROIT:100\nMICROIT:20\nLEVEL2WEIGHT:ONE\n"},
  };
  FixtureDir dir("nl_cbpp", "cbpp.mdmt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / "model.trv", cbpp_model + "MLF:Y\n" + c.settings + common_lines +
                                              "FULLOUTPUT:N\nOUTPUT:model.out\nTITLE:settled\n");
    const RunResult run = run_engine(dir.path(), {"cbpp.mdm", "model.trv"});
    EXPECT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "model.out");
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    for (int k = 0; k < 4; ++k) {
      const auto printed = engines::testsupport::numbersAfter(section(report, " Final estimation of fixed effects"),
                                                              "INTRCPT2, G" + std::to_string(k) + "0");
      ASSERT_FALSE(printed.empty()) << report;
      EXPECT_TRUE(engines::testsupport::printedIs(printed[0], dir.expected("settled_gamma" + std::to_string(k))))
          << k << ": " << printed[0];
    }
    const std::string components = section(report, " Final estimation of variance components");
    const auto tau = engines::testsupport::numbersAfter(components, "INTRCPT1, +U0");
    ASSERT_GE(tau.size(), 2u) << report;
    EXPECT_TRUE(engines::testsupport::printedIs(tau[1], dir.expected("settled_tau"))) << tau[1];
    const auto sigma2 = engines::testsupport::numbersAfter(components, "level-1, +R");
    ASSERT_GE(sigma2.size(), 2u) << report;
    EXPECT_TRUE(engines::testsupport::printedIs(sigma2[1], dir.expected("settled_sigma2"))) << sigma2[1];
  }
}

// A multinomial PQL fit (mitools' smi, imputation 1: the smoking category of its first 100 adolescents at 6
// waves, a random intercept per category and person) is one fixed point whatever the order of each
// person's records or the units of the wave: Tau and the variance components print the same digits
// with the waves in reverse order and the wave times 1000.
TEST(FixedPoint, MultinomialPqlPrintsTheSameDigitsInAnyOrderAndUnits) {
  const std::string equation = "LEVEL1:SMKC=INTRCPT1+W+PARSMK\nLEVEL2:INTRCPT1=INTRCPT2+SEX+RANDOM/\n"
                               "LEVEL2:W=INTRCPT2/\nLEVEL2:PARSMK=INTRCPT2/\n";
  struct Case {
    const char* name;
    bool reversed;
    double wave;  // the factor of the wave
  };
  std::vector<std::string> first;
  for (const Case& c : {Case{"file order", false, 1.0}, Case{"waves reversed, wave times 1000", true, 1000.0}}) {
    SCOPED_TRACE(c.name);
    FixtureDir dir("nl_smi", "smi.mdmt", [&c](const fs::path& at) {
      std::string l1 = read_file(at / "l1.dat");
      if (c.reversed) l1 = engines::testsupport::reverseWithinGroups(l1, 0);
      if (c.wave != 1.0) {
        std::string format;
        l1 = trv_test::refield(l1, {8, 4, 2, 2}, [&c](int k, double x) { return k == 1 ? x * c.wave : x; }, format);
        std::string mdmt = read_file(at / "smi.mdmt");
        mdmt.replace(mdmt.find("(A8,F4.0,2F2.0)"), 15, format);
        write_file(at / "smi.mdmt", mdmt);
      }
      write_file(at / "l1.dat", l1);
    });
    write_file(dir.path() / "mn.trv", "NONLIN:MULTINOMIAL,3\nMACROIT:200\nMICROIT:100\n" + equation + equation +
                                          common_lines + "FULLOUTPUT:N\nOUTPUT:mn.out\nTITLE:smi\n");
    const RunResult run = run_engine(dir.path(), {"smi.mdm", "mn.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "mn.out");
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    const std::string tau = section(report, "\n Tau\n"),
                      components = section(report, " Final estimation of variance components");
    std::vector<std::string> printed;
    for (const char* label : {R"(INTRCPT1\(1\))", R"(INTRCPT1\(2\))"}) {
      for (const std::string& v : engines::testsupport::numbersAfter(tau, label)) printed.push_back(v);
    }
    for (const char* label : {R"(U0\(1\))", R"(U0\(2\))"}) {
      for (const std::string& v : engines::testsupport::numbersAfter(components, label)) printed.push_back(v);
    }
    ASSERT_EQ(printed.size(), 14u) << report;
    if (first.empty()) {
      first = printed;
    } else {
      EXPECT_EQ(printed, first);
    }
  }
}

// Adaptive quadrature in any units: with age in years, in thousandths of a year and in thousands of
// years, at the default criteria and at loose ones, the stage prints glmer's nAGQ=7 optimum to its
// last digit (nl_contraception/agq7_glmer.R), age's coefficient and standard error divided by the
// factor: its stopping rule is relative to each parameter's standard error and its difference steps
// are a part of the gammas' standard errors, so a slope of 1e-5 stops no sooner than one of 1e-2.
TEST(QuadratureStage, ReachesItsMaximumInAnyUnits) {
  struct Case {
    const char* name;
    double factor;  // of age
    const char* settings;
  };
  const Case cases[] = {{"years", 1.0, ""},
                        {"age times 1000", 1000.0, ""},
                        {"age times 0.001", 0.001, ""},
                        {"loose criteria", 1.0, "STOPMACRO:0.1\nSTOPMICRO:0.1\n"},
                        {"age times 1000, loose criteria", 1000.0, "STOPMACRO:0.1\nSTOPMICRO:0.1\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDir dir("nl_contraception", "con.mdmt", [&c](const fs::path& at) {
      // age (columns 9 to 18) in other units, in a wider field
      std::istringstream in(read_file(at / "l1.dat"));
      std::string line, out;
      while (std::getline(in, line)) {
        char field[64];
        std::snprintf(field, sizeof field, "%20.10f", std::stod(line.substr(8)) * c.factor);
        out += line.substr(0, 8) + field + "\n";
      }
      write_file(at / "l1.dat", out);
      std::string mdmt = read_file(at / "con.mdmt");
      mdmt.replace(mdmt.find("(A4,2F2.0,F10.4)"), 16, "(A4,2F2.0,F20.10)");
      write_file(at / "con.mdmt", mdmt);
    });
    write_file(dir.path() / "agq.trv", contraception_random + "MACROIT:100\nMICROIT:20\nAGQ=7:Y\n" + c.settings +
                                           common_lines + "FULLOUTPUT:N\nOUTPUT:agq.out\nTITLE:agq\n");
    const RunResult run = run_engine(dir.path(), {"con.mdm", "agq.trv"});
    EXPECT_EQ(run.status, 0) << run.console;
    const std::string block = section(read_file(dir.path() / "agq.out"), "RESULTS FOR ADAPTIVE GAUSS-HERMITE");
    ASSERT_FALSE(block.empty()) << run.console;
    EXPECT_EQ(block.find("W_A_R_N_I_N_G"), std::string::npos) << block;
    for (int k = 0; k < 3; ++k) {
      const auto printed = engines::testsupport::numbersAfter(block, "INTRCPT2, G" + std::to_string(k) + "0");
      ASSERT_GE(printed.size(), 2u) << block;
      const double divisor = k == 2 ? c.factor : 1.0;
      EXPECT_TRUE(engines::testsupport::printedIs(printed[0], dir.expected("agq7_gamma" + std::to_string(k)) / divisor))
          << k << ": " << printed[0];
      EXPECT_TRUE(engines::testsupport::printedIs(printed[1], dir.expected("agq7_se" + std::to_string(k)) / divisor))
          << k << ": " << printed[1];
    }
    const auto tau = engines::testsupport::numbersAfter(section(block, "\n Tau\n"), "INTRCPT1,B0");
    ASSERT_FALSE(tau.empty()) << block;
    EXPECT_TRUE(engines::testsupport::printedIs(tau[0], dir.expected("agq7_tau"))) << tau[0];
    const auto loglik = engines::testsupport::numbersAfter(block, "log-likelihood at the quadrature maximum is");
    ASSERT_FALSE(loglik.empty()) << block;
    EXPECT_TRUE(engines::testsupport::printedIs(loglik[0], dir.expected("agq7_loglik"))) << loglik[0];
  }
}

// The PQL fixed points of an ordinal and a multinomial model (nl_wine, nl_housing:
// pql_fixed_point.py, each iterating the working model, fitted by full ML, to 1e-13).  The
// macro criterion says when to test: the default fit passes; a loose criterion that alone
// stops short iterates on to the fixed point (every estimate within 0.001 of its standard
// error); where MACROIT ends the iterations short of it the report, before the estimates, and
// the console name the estimate and its step, and the run ends with status 1.  A weighted fit
// (the information of its weighted pseudo-likelihood) does the same.
TEST(FixedPoint, CategoricalPqlIterateOnOrSayWhereTheyStopped) {
  const std::string settings = "MICROIT:500\nSTOPMICRO:0.0000001\nMLF:Y\n" + common_lines + "FULLOUTPUT:N\nTITLE:pql\n";
  const std::string wine =
      "NONLIN:ORDINAL,5\nLEVEL1:RATING=INTRCPT1+WARM+CONT+THOLD2+THOLD3+THOLD4\n" + wine_level2 +
      "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL2:THOLD4=INTRCPT2/\n";
  const std::string housing =
      "NONLIN:MULTINOMIAL,3\nLEVEL1:SAT=INTRCPT1+CONT\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:CONT=INTRCPT2/\n"
      "LEVEL1:SAT=INTRCPT1+CONT\nLEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:CONT=INTRCPT2/\n";
  struct Case {
    const char* name;
    const char* fixture;
    const char* mdm_template;
    const char* mdm;
    const std::string* model;
    const char* limits;
    int status;
  };
  const Case cases[] = {
      {"ordinal default", "nl_wine", "wine.mdmt", "wine.mdm", &wine, "MACROIT:100\n", 0},
      {"ordinal loose criterion", "nl_wine", "wine.mdmt", "wine.mdm", &wine, "MACROIT:100\nSTOPMACRO:0.01\n", 0},
      {"ordinal macro limit", "nl_wine", "wine.mdmt", "wine.mdm", &wine, "MACROIT:6\nSTOPMACRO:0.01\n", 1},
      {"multinomial default", "nl_housing", "hous.mdmt", "hous.mdm", &housing, "MACROIT:100\n", 0},
      {"multinomial loose criterion", "nl_housing", "hous.mdmt", "hous.mdm", &housing, "MACROIT:100\nSTOPMACRO:0.1\n", 0},
      {"multinomial macro limit", "nl_housing", "hous.mdmt", "hous.mdm", &housing, "MACROIT:3\nSTOPMACRO:0.1\n", 1},
      // level-2 weights all 1: the weighted pseudo-likelihood's fixed point is the same
      {"weighted multinomial loose criterion", "nl_housing", "hous.mdmt", "hous.mdm", &housing,
       "LEVEL2WEIGHT:ONE\nMACROIT:100\nSTOPMACRO:0.1\n", 0},
      {"weighted multinomial macro limit", "nl_housing", "hous.mdmt", "hous.mdm", &housing,
       "LEVEL2WEIGHT:ONE\nMACROIT:3\nSTOPMACRO:0.1\n", 1},
  };
  const char* const wine_keys[] = {"intercept", "warm", "cont", "thold2", "thold3", "thold4"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDir dir(c.fixture, c.mdm_template);
    write_file(dir.path() / "pql.trv", *c.model + c.limits + settings + "OUTPUT:pql.out\n");
    const RunResult run = run_engine(dir.path(), {c.mdm, "pql.trv"});
    EXPECT_EQ(run.status, c.status) << run.console;
    const std::string report = read_file(dir.path() / "pql.out");
    const std::string failure = "The final point is not a solution (not stationary): the step of ";
    if (c.status != 0) {
      EXPECT_EQ(count(report, " W_A_R_N_I_N_G: " + failure), 1) << report;
      EXPECT_NE(run.console.find(failure), std::string::npos) << run.console;
      expect_warning_before_estimates(report);
      continue;
    }
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    const bool ordinal = std::string(c.fixture) == "nl_wine";
    // a weighted fit prints the table with robust standard errors only
    const std::vector<TableRow> rows = table_rows(section(report, " Final estimation of fixed effects"));
    ASSERT_EQ(rows.size(), ordinal ? 6u : 4u) << report;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::string key = ordinal ? std::string(wine_keys[k]) : std::to_string(k);
      const double se = dir.expected(ordinal ? "pql_se_" + key : "pql_se" + key);
      EXPECT_NEAR(rows[k].coefficient, dir.expected(ordinal ? "pql_" + key : "pql_gamma" + key), 1e-3 * se) << k;
    }
    const double tau = number_after(section(report, "\n Tau\n"), ordinal ? " INTRCPT1,B0" : " INTRCPT1(1)");
    EXPECT_NEAR(tau, dir.expected("pql_tau"), 1.5e-4) << report;
  }
}

// Multinomial (reference: the last category) and ordinal models without
// random effects equal nnet::multinom and MASS::polr; the report holds the
// last iteration's results only.
TEST(CategoricalOutcomes, EqualMultinomialAndProportionalOddsFits) {
  FixtureDir dir("nl_housing", "hous.mdmt");
  const std::string settings =
      "MACROIT:50\nMICROIT:100\nSTOPMACRO:0.000001\n" + common_lines + "FULLOUTPUT:Y\nTITLE:housing\n";
  const std::string level2 = "LEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:CONT=INTRCPT2/\n";
  write_file(dir.path() / "mn.trv", "NONLIN:MULTINOMIAL,3\nLEVEL1:SAT=INTRCPT1+CONT\n" + level2 +
                                        "LEVEL1:SAT=INTRCPT1+CONT\n" + level2 + settings + "OUTPUT:mn.out\n");
  write_file(dir.path() / "ord.trv", "NONLIN:ORDINAL,3\nLEVEL1:SAT=INTRCPT1+CONT+THOLD2\n" + level2 +
                                         "LEVEL2:THOLD2=INTRCPT2/\n" + settings + "OUTPUT:ord.out\n");

  RunResult run = run_engine(dir.path(), {"hous.mdm", "mn.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  std::string report = read_file(dir.path() / "mn.out");
  EXPECT_EQ(count(report, "RESULTS FOR MULTINOMIAL ITERATION"), 1) << report;
  std::vector<TableRow> rows = table_rows(section(report, " Final estimation of fixed effects:"));
  ASSERT_EQ(rows.size(), 4u) << report;
  for (int k = 0; k < 4; ++k) {
    const std::string category = std::to_string(k / 2 + 1);
    const std::string effect = std::to_string(k % 2);
    EXPECT_NEAR(rows[k].coefficient, dir.expected("mn_b" + effect + "_cat" + category), 1e-4) << k;
    EXPECT_NEAR(rows[k].se, dir.expected("mn_se" + effect + "_cat" + category), 1e-4) << k;
  }

  run = run_engine(dir.path(), {"hous.mdm", "ord.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  report = read_file(dir.path() / "ord.out");
  EXPECT_EQ(count(report, "RESULTS FOR ORDINAL ITERATION"), 1) << report;
  rows = table_rows(section(report, " Final estimation of fixed effects:"));
  ASSERT_EQ(rows.size(), 3u) << report;
  EXPECT_NEAR(rows[0].coefficient, dir.expected("polr_b0"), 1e-4);
  EXPECT_NEAR(rows[1].coefficient, dir.expected("polr_slope"), 1e-4);
  EXPECT_NEAR(rows[2].coefficient, dir.expected("polr_d2"), 1e-4);
  // Nothing follows the last table (the robust standard errors and their note).
  const std::string tail = report.substr(report.rfind(" ----"));
  EXPECT_EQ(tail.find("Least Squares"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("RESULTS"), std::string::npos) << tail;
  EXPECT_EQ(count(report, "(with robust standard errors)"), 1) << report;
}

// Quasi-likelihood iterations that diverge (nl_toenail/make_fixture.R: a
// random intercept and slope of time) stop the run with status 1 and say
// why, on the console and in the report, after the estimates of the last
// pass.
TEST(DivergingQuasiLikelihood, NamesTheCauseAfterTheEstimatesReached) {
  FixtureDir dir("nl_toenail", "toe.mdmt");
  write_file(dir.path() / "p.trv", command_file("NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+TIME+RANDOM\n"
                                                "LEVEL2:INTRCPT1=INTRCPT2+TRT+RANDOM/\nLEVEL2:TIME=INTRCPT2+TRT+RANDOM/\n",
                                                "FIXSIGMA2:1\n", "p.out"));
  const RunResult run = run_engine(dir.path(), {"toe.mdm", "p.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  const std::string cause = "TRV2 cannot estimate the model you have specified.\nThe quasi-likelihood iterations diverge: ";
  EXPECT_NE(run.console.find(cause), std::string::npos) << run.console;
  const std::string report = read_file(dir.path() / "p.out");
  const std::size_t at = report.find(cause);
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_NE(report.find("beyond -40 to 40", at), std::string::npos) << report.substr(at);
  EXPECT_LT(report.find(" Final estimation of fixed effects"), at) << report;
}

// The outcome type may follow the model lines: the ordinal fit is the same
// wherever the NONLIN line stands.
TEST(CategoricalOutcomes, OutcomeTypeAfterTheModelLines) {
  FixtureDir dir("nl_housing", "hous.mdmt");
  const std::string model = "LEVEL1:SAT=INTRCPT1+CONT+THOLD2\nLEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:CONT=INTRCPT2/\n"
                            "LEVEL2:THOLD2=INTRCPT2/\n";
  const std::string settings = "MACROIT:50\nMICROIT:100\nSTOPMACRO:0.000001\n" + common_lines +
                               "FULLOUTPUT:Y\nTITLE:housing\nOUTPUT:ord.out\n";
  for (const std::string& text : {model + "NONLIN:ORDINAL,3\n" + settings, model + settings + "NONLIN:ORDINAL,3\n"}) {
    write_file(dir.path() / "ord.trv", text);
    const RunResult run = run_engine(dir.path(), {"hous.mdm", "ord.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "ord.out");
    const std::vector<TableRow> rows = table_rows(section(report, " Final estimation of fixed effects:"));
    ASSERT_EQ(rows.size(), 3u) << report;
    EXPECT_NEAR(rows[0].coefficient, dir.expected("polr_b0"), 1e-4);
    EXPECT_NEAR(rows[1].coefficient, dir.expected("polr_slope"), 1e-4);
    EXPECT_NEAR(rows[2].coefficient, dir.expected("polr_d2"), 1e-4);
  }
}

// A cumulative-logit model with a random intercept per judge (nl_wine,
// make_fixture.R: ordinal's Laplace fit and 25-point quadrature).  With every
// threshold the PQL fit stays within 3 % of the Laplace intercept, slopes and
// thresholds (about 2 % below each in size) and within 15 % of its intercept
// variance (1.447 against 1.279).
TEST(Ordinal, AllThresholdsAgainstTheLaplaceFit) {
  FixtureDir dir("nl_wine", "wine.mdmt");
  write_file(dir.path() / "ord.trv",
             "NONLIN:ORDINAL,5\nLEVEL1:RATING=INTRCPT1+WARM+CONT+THOLD2+THOLD3+THOLD4\n" + wine_level2 +
                 "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL2:THOLD4=INTRCPT2/\n"
                 "MACROIT:100\nMICROIT:500\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\n" +
                 common_lines + "FULLOUTPUT:N\nOUTPUT:ord.out\nTITLE:wine\n");
  const RunResult run = run_engine(dir.path(), {"wine.mdm", "ord.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "ord.out");
  EXPECT_EQ(count(report, "RESULTS FOR ORDINAL ITERATION"), 1) << report;
  const std::string block = section(report, "RESULTS FOR ORDINAL ITERATION");
  const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects:"));
  ASSERT_EQ(rows.size(), 6u) << block;
  const char* keys[] = {"laplace_intercept", "laplace_warm", "laplace_cont",
                        "laplace_thold2", "laplace_thold3", "laplace_thold4"};
  for (int k = 0; k < 6; ++k) {
    const double want = dir.expected(keys[k]);
    EXPECT_NEAR(rows[k].coefficient, want, 0.03 * std::fabs(want)) << keys[k];
  }
  EXPECT_NEAR(tau_of(block), dir.expected("laplace_tau"), 0.15 * dir.expected("laplace_tau"));
}

// A model with fewer thresholds than the outcome's categories ask for is
// refused before any estimation, naming the terms it lacks.
TEST(Ordinal, TooFewThresholdsAreRefusedByName) {
  const struct {
    const char* terms;
    const char* level2;
    const char* lacks;
  } cases[] = {
      {"", "", "THOLD2, THOLD3, THOLD4"},
      {"+THOLD2", "LEVEL2:THOLD2=INTRCPT2/\n", "THOLD3, THOLD4"},
      {"+THOLD2+THOLD4", "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD4=INTRCPT2/\n", "THOLD3"},
      {"+THOLD2+THOLD3", "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD3=INTRCPT2/\n", "THOLD4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms);
    FixtureDir dir("nl_wine", "wine.mdmt");
    write_file(dir.path() / "ord.trv", std::string("NONLIN:ORDINAL,5\nLEVEL1:RATING=INTRCPT1+WARM+CONT") + c.terms +
                                           "\n" + wine_level2 + c.level2 +
                                           "MACROIT:100\nMICROIT:500\n" + common_lines +
                                           "FULLOUTPUT:N\nOUTPUT:ord.out\nTITLE:wine\n");
    const RunResult run = run_engine(dir.path(), {"wine.mdm", "ord.trv"});
    EXPECT_EQ(run.status, 1) << run.console;
    EXPECT_NE(run.console.find(std::string("An ordinal outcome of 5 categories needs THOLD2 to THOLD4 on the "
                                           "level-1 line;\nthis model lacks ") + c.lacks + ".\n"),
              std::string::npos)
        << run.console;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ord.out"));
  }
}

// A report that is the console is never rewound: every macro iteration's
// results are printed in sequence.
TEST(ConsoleReport, PrintsEveryBlockInSequence) {
  FixtureDir dir("nl_contraception", "con.mdmt");
  write_file(dir.path() / "model.trv", command_file(contraception_fixed, "FIXSIGMA2:1\n", "stdout"));
  const RunResult run = run_engine(dir.path(), {"con.mdm", "model.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_GT(count(run.console, "Unit-Specific Model\n"), 1) << run.console;
  EXPECT_EQ(count(run.console, "\nPopulation Average Model\n"), 1);
}

// At the macro limit the question reads the console and the end of the
// input answers no; "N" after the limit stops without asking and warns in the
// report.  Either way the run goes on to the population-average model.
// POPAVIT:N: the run ends with the unit-specific model; no population-average
// model is fitted or printed.
TEST(PopulationAverage, NoneWhenPopavitIsN) {
  FixtureDir dir("nl_contraception", "con.mdmt");
  write_file(dir.path() / "model.trv", command_file(contraception_random, "POPAVIT:N\n", "model.out"));
  const RunResult run = run_engine(dir.path(), {"con.mdm", "model.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  EXPECT_EQ(count(report, "Unit-Specific Model\n"), 1) << report;
  EXPECT_EQ(count(report, "Population Average Model"), 0) << report;
  EXPECT_EQ(count(report, "Population-average model"), 0) << report;
}

// Population-average passes repeated to the macro criterion (POPAVIT:n, n > 1)
// are a fixed-point estimator: where the criterion is met, the step from the
// gamma the working data came from to this pass's is tested in standard errors
// of the working model (Tau and sigma^2 held), and the passes go on while it
// exceeds 0.001 of one, to the fixed point of nl_contraception/
// popavg_fixed_point.R (the first pass starts from the unit-specific gammas taken to
// the marginal scale, each later one from the marginal gammas of the pass before:
// a criterion of 500% met at once, with two passes, is at the fixed point after the
// second); where n passes end them first, the W_A_R_N_I_N_G line before the estimates
// names the estimate and its step, the console repeats it and the run ends with status 1.  The
// single pass of the default is one step from the unit-specific estimates
// (RandomIntercept above): it is only tested for a positive semi-definite Tau
// and finite, positive standard errors.
TEST(PopulationAverage, RepeatedPassesReachTheFixedPointOrSaySo) {
  struct Case {
    const char* settings;
    int status;
  };
  const char* const failure = "The final point is not a solution (not stationary): the step of G1 is ";
  const char* const stopped = "The population-average iterations were stopped after 2 passes, before convergence.";
  for (const Case& c : {Case{"POPAVIT:50\n", 0}, Case{"POPAVIT:50\nSTOPMACRO:5\n", 0}, Case{"POPAVIT:2\nSTOPMACRO:5\n", 0},
                        Case{"POPAVIT:2\nSTOPMACRO:0.000000000000001\n", 1}}) {
    SCOPED_TRACE(c.settings);
    FixtureDir dir("nl_contraception", "con.mdmt");
    std::string text = command_file(contraception_random, std::string("MLF:Y\n") + c.settings, "model.out");
    if (std::string(c.settings).find("STOPMACRO") != std::string::npos) {
      text.replace(text.find("STOPMACRO:0.000001\n"), 19, "");
    }
    write_file(dir.path() / "model.trv", text);
    const RunResult run = run_engine(dir.path(), {"con.mdm", "model.trv"});
    EXPECT_EQ(run.status, c.status) << run.console;
    const std::string report = read_file(dir.path() / "model.out");
    expect_one_block_each(report);
    const std::string popavg = section(report, "\nPopulation Average Model\n");
    if (c.status != 0) {
      // a criterion met where the test fails, or never met within the passes asked for
      const char* const reason = std::string(c.settings).find("STOPMACRO:5") != std::string::npos ? failure : stopped;
      EXPECT_NE(popavg.find(std::string(" W_A_R_N_I_N_G: ") + reason), std::string::npos) << popavg;
      EXPECT_NE(run.console.find(reason), std::string::npos) << run.console;
      expect_warning_before_estimates(report);
      continue;
    }
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    const std::vector<TableRow> rows = table_rows(section(popavg, " Final estimation of fixed effects:"));
    ASSERT_EQ(rows.size(), 3u) << popavg;
    // the unit-specific estimates differ from glmmPQL's by about 1e-5
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rows[k].coefficient, dir.expected("pa_fixed_gamma" + std::to_string(k)), 1e-4) << k;
    }
  }
}

// Without a terminal on standard input (even one that holds "y") no one is
// asked at the limit: the answer is no, as with MACROIT:n,N; either way the
// report warns that the iterations stopped before convergence.
TEST(MacroLimit, WithoutATerminalTheAnswerIsNoAndNStopsWithAWarning) {
  struct Case {
    const char* limit;
    int questions;
    bool warning;
    const char* input;
  };
  const char* const unasked =
      "\nStandard input is not a terminal, so no one is asked: the iterations stop here (the answer no).\n";
  for (const Case& c : {Case{"MACROIT:3", 1, true, ""}, Case{"MACROIT:3,N", 0, true, ""},
                        Case{"MACROIT:3", 1, true, "yes.txt"}}) {
    FixtureDir dir("nl_contraception", "con.mdmt");
    std::string text = command_file(contraception_random, "MLF:Y\n", "model.out");
    text.replace(text.find("MACROIT:100"), 11, c.limit);
    write_file(dir.path() / "model.trv", text);
    write_file(dir.path() / "yes.txt", "y\ny\n");
    const RunResult run =
        run_engine(dir.path(), {"con.mdm", "model.trv"}, *c.input ? (dir.path() / c.input).string() : "");
    // the estimates are printed with the warning, which the console repeats, and the run is no success
    ASSERT_EQ(run.status, 1) << run.console;
    EXPECT_EQ(count(run.console, "WARNING: the macro iterations were stopped prior to convergence."), 1) << c.limit;
    EXPECT_EQ(count(run.console, "The maximum number of macro iterations has been reached"), c.questions) << c.limit;
    EXPECT_EQ(count(run.console, "Do you want to continue until convergence?"), 0) << run.console;
    EXPECT_EQ(count(run.console, "Setting number of macro iterations"), 0) << run.console;
    EXPECT_EQ(count(run.console, unasked), c.questions) << run.console;
    const std::string report = read_file(dir.path() / "model.out");
    EXPECT_EQ(count(report, unasked), c.questions) << report;
    expect_one_block_each(report);
    EXPECT_NE(report.find("(macro iteration 3)"), std::string::npos) << c.limit;
    EXPECT_EQ(report.find("WARNING: the macro iterations were stopped prior to convergence.") != std::string::npos,
              c.warning)
        << c.limit;
  }
}

// A random intercept whose variance is 0 at the maximum: datasets::infert's matched strata
// (nl_infert/reference.R: glmer's variance 6.6e-16, the logistic regression), Bernoulli data
// without variation between units (nl_nullvar) and counts with an exposure without it
// (nl_nullcount/reference.R: glmer's variance 0, the Poisson regression), and the first with a
// random slope too (both variances 0, nl_nullvar/glmmpql.R). The quasi-likelihood fit holds Tau at
// 0 (each macro iteration's micro iterations cut at 100 or at 1, or at the default criteria); every
// stage after it (Laplace-6, Laplace-8, EM-Laplace of orders 1, 2 and 4, adaptive quadrature)
// starts there, finds its likelihood falling into the parameter space and prints the regression
// without random effects: its estimates, its standard errors (X'WX, the likelihood's curvature),
// its deviance, "rank 0 of 1" (or 2), status 0.
TEST(BoundaryMaximum, EveryStageReachesAVarianceOfZero) {
  const std::string infert_model =
      "NONLIN:BERNOULLI\nFIXSIGMA2:1\nLEVEL1:CASEC=INTRCPT1+SPONT+INDUCED\n"
      "LEVEL2:INTRCPT1=INTRCPT2+AGE+PARITY+RANDOM/\nLEVEL2:SPONT=INTRCPT2/\nLEVEL2:INDUCED=INTRCPT2/\n";
  const std::string count_model =
      "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\nNONLIN:POISSON,M\nFIXSIGMA2:1\n";
  const std::vector<std::string> laplace = {"Laplace-6 Model", "Laplace-8 Model", "RESULTS FOR EM LAPLACE-2 ",
                                            "RESULTS FOR ADAPTIVE GAUSS-HERMITE"};
  struct Case {
    const char* name;
    const char* fixture;
    const char* mdmt;
    const char* mdm;
    std::string model;
    const char* settings;
    int gammas;
    const char* key;  // of the gammas (standard errors and deviance where the key is "glm_")
    std::vector<std::string> blocks;
    int r = 1;  // random effects
  };
  const std::string nullvar_slope_model =
      "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nNONLIN:BERNOULLI\n";
  const Case cases[] = {
      {"infert, 100 micro iterations", "nl_infert", "infert.mdmt", "infert.mdm", infert_model,
       "MACROIT:100\nMICROIT:100\nLAPLACE6:Y,100\nLAPLACE8:Y,100\nEMLAPLACE2:Y,100\nAGQ=12:Y,100\n", 5, "glm_",
       laplace},
      {"infert, one micro iteration", "nl_infert", "infert.mdmt", "infert.mdm", infert_model,
       "MACROIT:100\nMICROIT:1\nAGQ=3:Y\n", 5, "glm_", {"RESULTS FOR ADAPTIVE GAUSS-HERMITE"}},
      {"no variation between units", "nl_nullvar", "null.mdmt", "null.mdm", nullvar_model,
       "FIXSIGMA2:1\nMACROIT:100\nMICROIT:100\nLAPLACE6:Y,100\nLAPLACE8:Y,100\nEMLAPLACE1:Y,100\nAGQ=5:Y\n", 2,
       "s1_", {"Laplace-6 Model", "Laplace-8 Model", "RESULTS FOR EM LAPLACE-1 ", "RESULTS FOR ADAPTIVE GAUSS-HERMITE"}},
      {"counts, order 1", "nl_nullcount", "count.mdmt", "count.mdm", count_model,
       "MACROIT:100\nMICROIT:20\nEMLAPLACE1:Y,100\nAGQ=5:Y\n", 2, "glm_",
       {"RESULTS FOR EM LAPLACE-1 ", "RESULTS FOR ADAPTIVE GAUSS-HERMITE"}},
      {"counts, order 4", "nl_nullcount", "count.mdmt", "count.mdm", count_model, "MACROIT:100\nMICROIT:20\nEMLAPLACE4:Y\n",
       2, "glm_", {"RESULTS FOR EM LAPLACE-4 "}},
      // a random slope too: both variances 0 (glmer's fit: 0 and 4.8e-16)
      {"random intercept and slope", "nl_nullvar", "null.mdmt", "null.mdm", nullvar_slope_model,
       "FIXSIGMA2:1\nMACROIT:100\nMICROIT:100\nLAPLACE6:Y,100\nLAPLACE8:Y,100\nEMLAPLACE2:Y,100\nAGQ=3:Y\n", 2, "s1_",
       {"Laplace-6 Model", "Laplace-8 Model", "RESULTS FOR EM LAPLACE-2 ", "RESULTS FOR ADAPTIVE GAUSS-HERMITE"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDir dir(c.fixture, c.mdmt);
    write_file(dir.path() / "agq.trv", c.model + c.settings + "POPAVIT:N\n" + common_lines +
                                           "FULLOUTPUT:N\nOUTPUT:agq.out\nTITLE:agq\n");
    const RunResult run = run_engine(dir.path(), {c.mdm, "agq.trv"});
    EXPECT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "agq.out");
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    const std::string said = c.r == 1 ? "Tau has rank 0 of 1 (its variance 0); the estimates are those of that\nmaximum."
                                      : "Tau has rank 0 of 2 (its variances 0); the estimates are those of that\nmaximum.";
    std::vector<std::string> headings = {"Unit-Specific Model\n"};
    headings.insert(headings.end(), c.blocks.begin(), c.blocks.end());
    for (const std::string& heading : headings) {
      SCOPED_TRACE(heading);
      std::string block = section(report, heading);
      ASSERT_FALSE(block.empty()) << report;
      block = block.substr(0, block.find("RESULTS FOR", 1));
      EXPECT_NE(block.find(said), std::string::npos) << block;
      const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects"));
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.gammas)) << block;
      for (int k = 0; k < c.gammas; ++k) {
        EXPECT_NEAR(rows[k].coefficient, dir.expected(std::string(c.key) + "gamma" + std::to_string(k)), 1e-6) << k;
        if (std::string(c.key) == "glm_") {
          EXPECT_NEAR(rows[k].se, dir.expected("glm_se" + std::to_string(k)), 1e-6) << k;
        }
      }
      if (heading.find("Laplace") != std::string::npos || heading.find("LAPLACE") != std::string::npos) {
        EXPECT_NE(block.find("The standard errors are from the curvature of the likelihood."), std::string::npos)
            << block;
      }
      if (heading != "Unit-Specific Model\n" && std::string(c.key) == "glm_") {
        EXPECT_NEAR(number_after(block, " Deviance                       ="), dir.expected("glm_deviance"), 1e-6);
      }
    }
  }
}

// Bernoulli pairs whose quasi-likelihood fit holds the unit variance at 0 while the likelihood of
// every later stage rises from 0 (nl_nearzero): each stage starts a little way inside, where the
// rise along the variance would end, and reaches its maximum just inside the parameter space, with
// status 0; the quadrature stage's is that of nl_nearzero/reference.R (a variance of 1.09e-4, whose
// deviance is 4e-8 below that at 0).
TEST(BoundaryMaximum, StagesLeaveAZeroVarianceWhereTheirLikelihoodRises) {
  FixtureDir dir("nl_nearzero", "near.mdmt");
  write_file(dir.path() / "near.trv",
             nullvar_model + "FIXSIGMA2:1\nMACROIT:100\nMICROIT:100\nLAPLACE6:Y,100\nLAPLACE8:Y,100\n"
                             "EMLAPLACE2:Y,100\nAGQ=5:Y\nPRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:N\n" +
                 common_lines + "FULLOUTPUT:N\nOUTPUT:near.out\nTITLE:near\n");
  const RunResult run = run_engine(dir.path(), {"near.mdm", "near.trv"});
  EXPECT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "near.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  EXPECT_NE(section(report, "Unit-Specific Model\n").find("Tau has rank 0 of 1"), std::string::npos) << report;
  for (const char* heading : {"Laplace-6 Model", "Laplace-8 Model", "RESULTS FOR EM LAPLACE-2 ",
                              "RESULTS FOR ADAPTIVE GAUSS-HERMITE"}) {
    SCOPED_TRACE(heading);
    std::string block = section(report, heading);
    ASSERT_FALSE(block.empty()) << report;
    block = block.substr(0, block.find("RESULTS FOR", 1));
    EXPECT_EQ(block.find("Tau has rank"), std::string::npos) << block;
    const double tau = number_after(block, "\n Tau\n INTRCPT1,B0");
    EXPECT_GT(tau, 0.0) << block;
    EXPECT_LT(tau, 0.001) << block;
  }
  const std::string agq = section(report, "RESULTS FOR ADAPTIVE GAUSS-HERMITE");
  const std::vector<TableRow> rows = table_rows(section(agq, " Final estimation of fixed effects"));
  ASSERT_EQ(rows.size(), 2u) << agq;
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(rows[k].coefficient, dir.expected("agq5_gamma" + std::to_string(k)), 1e-6) << k;
  EXPECT_NEAR(number_after(agq, " Deviance                       ="), dir.expected("agq5_deviance"), 1e-6);
  EXPECT_NEAR(std::stod(read_file(dir.path() / "tauvcagq.dat")), dir.expected("agq5_tau"), 2e-7);
}

// A count of quadrature points or steps the rule cannot take is refused
// when the command file is read; a model the stage cannot estimate is
// refused before any estimation, with its reason and status 1.
TEST(QuadratureStage, RefusesWhatItCannotCompute) {
  FixtureDir dir("nl_contraception", "con.mdmt");
  for (const char* setting : {"AGQ=0:Y\n", "AGQ=-3:Y,5\n", "AGQ=101:Y\n", "AGQ=7:Y,0\n", "AGQ=7:Y,-1\n"}) {
    write_file(dir.path() / "bad.trv", command_file(contraception_random, setting, "bad.out"));
    const RunResult run = run_engine(dir.path(), {"con.mdm", "bad.trv"});
    EXPECT_EQ(run.status, 8) << setting << run.console;
    // The five model lines and four iteration settings come first.
    EXPECT_NE(run.console.find(" Error in command file at line  10\n"), std::string::npos) << run.console;
  }
  FixtureDir binomial("nl_cbpp", "cbpp.mdmt");
  write_file(binomial.path() / "agq.trv", command_file(cbpp_model, "AGQ=7:Y,30\n", "agq.out"));
  RunResult run = run_engine(binomial.path(), {"cbpp.mdm", "agq.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  EXPECT_NE(run.console.find("Adaptive quadrature is done for Bernoulli and Poisson outcomes only.\n"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("MACRO ITERATION"), std::string::npos) << run.console;

  write_file(dir.path() / "fixed.trv", command_file(contraception_fixed, "AGQ=7:Y,30\n", "fixed.out"));
  run = run_engine(dir.path(), {"con.mdm", "fixed.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  EXPECT_NE(run.console.find("Adaptive quadrature is done for models with one to three random effects.\n"),
            std::string::npos)
      << run.console;
}

// The tau of a report's "Tau" matrix (one random intercept).
double tau_of(const std::string& block) {
  return number_after(section(block, "\n Tau\n"), " INTRCPT1,B0");
}

struct LaplaceCase {
  const char* name;
  const char* setting;
  const char* heading;
};

class LaplaceStage : public ::testing::TestWithParam<LaplaceCase> {};

// The sixth- and eighth-order Laplace fits of the random-intercept model
// equal its maximum likelihood by 25-point adaptive quadrature (glmer, laplace.R)
// within 1e-3; the report keeps one block of the stage, and the deviance is
// -2 log L of glmer.
TEST_P(LaplaceStage, EqualsAdaptiveQuadrature) {
  const LaplaceCase& c = GetParam();
  FixtureDir dir("nl_contraception", "con.mdmt");
  write_file(dir.path() / "model.trv", command_file(contraception_random, c.setting, "model.out"));
  const RunResult run = run_engine(dir.path(), {"con.mdm", "model.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  EXPECT_EQ(count(report, c.heading), 1) << report;
  const std::string block = section(report, c.heading);
  const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(rows.size(), 3u) << block;
  for (int k = 0; k < 3; ++k) {
    const double want = dir.expected("agq_gamma" + std::to_string(k));
    EXPECT_NEAR(rows[k].coefficient, want, 1e-3 * std::fabs(want)) << k;
  }
  EXPECT_NEAR(tau_of(block), dir.expected("agq_tau"), 1e-3 * dir.expected("agq_tau"));
  const double deviance = dir.expected("agq_deviance");
  EXPECT_NEAR(number_after(block, " Deviance                       ="), deviance, 0.05);
  EXPECT_LT(report.find(c.heading), report.find("\nPopulation Average Model\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LaplaceStage,
    ::testing::Values(LaplaceCase{"sixth", "LAPLACE6:Y,100\n", "Laplace-6 Model\n"},
                      LaplaceCase{"eighth", "LAPLACE8:Y,100\n", "Laplace-8 Model\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// First-order EM-Laplace reaches the fixed point tau = mean(u_j^2 + 1/H_j),
// sum_j A_j'(y_j - mu(u_j)) = 0 at the posterior modes, with standard errors
// from the summed outer products of the unit scores (laplace.R); the
// likelihood is the sum of the Laplace terms.  The second order moves
// to the maximum likelihood of the quadrature fit.
TEST(EmLaplaceStage, ReachesTheFirstOrderFixedPointAndSecondOrderMaximum) {
  FixtureDir dir("nl_contraception", "con.mdmt");
  std::string text = command_file(contraception_random, "EMLAPLACE1:Y,2000\n", "em1.out");
  text.replace(text.find("STOPMACRO:0.000001"), 18, "STOPMACRO:0.00000001");
  write_file(dir.path() / "em1.trv", text);
  RunResult run = run_engine(dir.path(), {"con.mdm", "em1.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  std::string report = read_file(dir.path() / "em1.out");
  EXPECT_EQ(count(report, "RESULTS FOR EM LAPLACE-1 ITERATION"), 1) << report;
  std::string block = section(report, "RESULTS FOR EM LAPLACE-1 ITERATION");
  std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(rows.size(), 3u) << block;
  for (int k = 0; k < 3; ++k) {
    const double want = dir.expected("eml1_gamma" + std::to_string(k));
    EXPECT_NEAR(rows[k].coefficient, want, 2e-3 * std::fabs(want)) << k;
    const double se = dir.expected("eml1_se" + std::to_string(k));
    EXPECT_NEAR(rows[k].se, se, 2e-3 * se) << k;
  }
  EXPECT_NEAR(tau_of(block), dir.expected("eml1_tau"), 2e-3 * dir.expected("eml1_tau"));
  const double loglik = dir.expected("eml1_loglik");
  const std::string line = section(block, "\nThe likelihood at EM Laplace-1 iteration ");
  EXPECT_NEAR(number_after(line, " is "), loglik, 0.01) << line;

  write_file(dir.path() / "em2.trv", command_file(contraception_random, "EMLAPLACE:Y,200\n", "em2.out"));
  run = run_engine(dir.path(), {"con.mdm", "em2.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  report = read_file(dir.path() / "em2.out");
  block = section(report, "RESULTS FOR EM LAPLACE-2 ITERATION");
  rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(rows.size(), 3u) << report;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rows[k].coefficient, dir.expected("agq_gamma" + std::to_string(k)), 2e-3);
  const double deviance = dir.expected("agq_deviance");
  EXPECT_NEAR(number_after(block, " Deviance                       ="), deviance, 0.05);
}

// Criteria below the rounding of the quantities tested (1e-10 for the
// macro and the micro iterations): a change at that rounding counts as none,
// so the iterations end when the estimates stop moving, not at the limit.
TEST(MacroIterations, CriteriaBelowTheRoundingAreMet) {
  struct Case {
    const char* fixture;
    const char* mdm_template;
    const char* mdm;
    std::string model;
  };
  const Case cases[] = {
      {"nl_cbpp_bernoulli", "cbppb.mdmt", "cbppb.mdm",
       "LEVEL1:Y=INTRCPT1+P2+P3+P4\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:P2=INTRCPT2/\n"
       "LEVEL2:P3=INTRCPT2/\nLEVEL2:P4=INTRCPT2/\nNONLIN:BERNOULLI\nPOPAVIT:N\n"},
      {"nl_wine", "wine.mdmt", "wine.mdm",
       "NONLIN:ORDINAL,5\nLEVEL1:RATING=INTRCPT1+WARM+CONT+THOLD2+THOLD3+THOLD4\n" + wine_level2 +
           "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL2:THOLD4=INTRCPT2/\n"}};
  for (const Case& c : cases) {
    FixtureDir dir(c.fixture, c.mdm_template);
    write_file(dir.path() / "tight.trv", c.model + "MACROIT:60,N\nMICROIT:500\nSTOPMACRO:0.0000000001\n"
                                             "STOPMICRO:0.0000000001\n" + common_lines +
                                             "FULLOUTPUT:N\nOUTPUT:tight.out\nTITLE:tight\n");
    const RunResult run = run_engine(dir.path(), {c.mdm, "tight.trv"});
    EXPECT_EQ(run.status, 0) << c.fixture << "\n" << run.console;
    EXPECT_EQ(run.console.find("macro iteration 60/"), std::string::npos) << c.fixture << "\n" << run.console;
    EXPECT_EQ(read_file(dir.path() / "tight.out").find("WARNING"), std::string::npos) << c.fixture;
  }
}

const std::string ohio_model =
    "LEVEL1:RESP=INTRCPT1+AGE+SMOKE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:AGE=INTRCPT2/\n"
    "LEVEL2:SMOKE=INTRCPT2/\nNONLIN:BERNOULLI\nMACROIT:100\nMICROIT:500\n";

// First-order EM-Laplace on a random-intercept model whose EM iterations
// converge slowly (every fourth child of the Ohio wheeze data,
// nl_ohio/em_laplace.R), a fixed-point estimator: its criterion, or its limit,
// says when to test the point, and a point whose step still to go (the last
// step over one minus the rate at which the steps shrink) exceeds 0.001
// standard errors (those printed for gamma, Tau's from its complete-data
// information) or promises a rise of the likelihood above 0.01 of its last
// printed digit iterates on.  A point that passes settles, in iterations not
// counted against the limit, until the step still to go (its rate from the
// rise of the steps' ratios) is below 1e-6 standard errors: at any criterion
// and limit the printed estimates, standard errors and deviance are those of
// the fixed point, iterated independently to 1e-13.  A stage whose iterations
// run out short of a point that passes (the second order, whose iterations
// leave the quasi-likelihood fit far behind) says so with the test's
// W_A_R_N_I_N_G line naming the estimate and its step, and where the criterion
// was not met either with the warning that the iterations stopped; the report
// and the console name the keyword that raises the limit; the run ends with
// status 1.
TEST(EmLaplaceStage, SlowIterationsReachTheFixedPointOrSayTheyStopped) {
  struct Case {
    const char* criterion;
    int order;
    int limit;              // 0: the default
    int status;
    bool stopped;           // the warning that the iterations stopped before the criterion was met
    const char* failure;    // the final-point test's reason (nullptr: none)
    bool digits;            // at status 0: the printed digits (else within 0.001 standard errors)
  };
  const char* const failure = "The final point is not a solution (not stationary): the step of Tau(B0,B0) is ";
  const Case cases[] = {{"", 1, 500, 0, false, nullptr, true},
                        {"", 1, 3, 0, false, nullptr, true},
                        {"", 1, 0, 0, false, nullptr, true},
                        {"STOPMACRO:1000\n", 1, 500, 0, false, nullptr, true},
                        {"STOPMACRO:1000\n", 1, 6, 0, false, nullptr, true},
                        {"", 2, 3, 1, true, failure, false},
                        {"", 2, 0, 1, true, failure, false}};
  FixtureDir dir("nl_ohio", "ohio.mdmt");
  for (const Case& c : cases) {
    const std::string stage = "EMLAPLACE" + std::to_string(c.order) + ":Y" +
                              (c.limit > 0 ? "," + std::to_string(c.limit) : std::string());
    SCOPED_TRACE(std::string(c.criterion) + stage);
    write_file(dir.path() / "em.trv", ohio_model + c.criterion + stage + "\n" + common_lines +
                                          "FULLOUTPUT:N\nOUTPUT:em.out\nTITLE:ohio\n");
    const RunResult run = run_engine(dir.path(), {"ohio.mdm", "em.trv"});
    EXPECT_EQ(run.status, c.status) << run.console;
    const std::string report = read_file(dir.path() / "em.out");
    const std::string block = section(report, "RESULTS FOR EM LAPLACE-" + std::to_string(c.order) + " ITERATION");
    ASSERT_FALSE(block.empty()) << report;
    const std::string warning = "WARNING: the iterations were stopped prior to convergence.";
    EXPECT_EQ(block.find(warning) != std::string::npos, c.stopped) << block;
    EXPECT_EQ(run.console.find(warning) != std::string::npos, c.stopped) << run.console;
    const std::string raise = "raise it with EMLAPLACE" + std::to_string(c.order) + ":Y,n";
    EXPECT_EQ(block.find(raise) != std::string::npos, c.status != 0) << block;
    EXPECT_EQ(run.console.find(raise) != std::string::npos, c.status != 0) << run.console;
    if (c.failure != nullptr) {
      EXPECT_NE(block.find(std::string(" W_A_R_N_I_N_G: ") + c.failure), std::string::npos) << block;
      EXPECT_NE(run.console.find(c.failure), std::string::npos) << run.console;
      expect_warning_before_estimates(report);
    } else {
      EXPECT_EQ(block.find("W_A_R_N_I_N_G"), std::string::npos) << block;
    }
    if (c.status != 0) continue;
    const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
    ASSERT_EQ(rows.size(), 3u) << block;
    for (int k = 0; k < 3; ++k) {
      const double se = dir.expected("eml1_se" + std::to_string(k));
      EXPECT_NEAR(rows[k].coefficient, dir.expected("eml1_gamma" + std::to_string(k)), c.digits ? 5.1e-7 : 1e-3 * se)
          << k;
      if (c.digits) {
        EXPECT_NEAR(rows[k].se, se, 5.1e-7) << k;
      }
    }
    if (c.digits) {
      EXPECT_NEAR(tau_of(block), dir.expected("eml1_tau"), 5.1e-6);
      EXPECT_NEAR(number_after(block, " Deviance                       ="), dir.expected("eml1_deviance"), 5.1e-7);
    } else {
      // Tau's complete-data standard error: tau sqrt(2 / J), J = 135 children
      const double tau = dir.expected("eml1_tau");
      EXPECT_NEAR(tau_of(block), tau, 1e-3 * tau * std::sqrt(2.0 / 135.0));
    }
  }
}

// First-order EM-Laplace of a count model with an exposure (nl_insurance,
// em_laplace.R): the fixed point, and the deviance -2 log L of the counts
// themselves, the exposure inside the mean.
TEST(EmLaplaceStage, CountDevianceWithAnExposureIsThatOfTheCounts) {
  FixtureDir dir("nl_insurance", "ins.mdmt");
  write_file(dir.path() / "em.trv",
             "LEVEL1:CLAIMS=INTRCPT1+G2\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:G2=INTRCPT2/\n"
             "NONLIN:POISSON,HOLDERS\nMACROIT:100\nMICROIT:500\nEMLAPLACE1:Y,500\n" +
                 common_lines + "FULLOUTPUT:N\nOUTPUT:em.out\nTITLE:claims\n");
  const RunResult run = run_engine(dir.path(), {"ins.mdm", "em.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string block = section(read_file(dir.path() / "em.out"), "RESULTS FOR EM LAPLACE-1 ITERATION");
  const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(rows.size(), 2u) << block;
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(rows[k].coefficient, dir.expected("eml1_gamma" + std::to_string(k)), 5.1e-7) << k;
  }
  EXPECT_NEAR(tau_of(block), dir.expected("eml1_tau"), 5.1e-6);
  EXPECT_NEAR(number_after(block, " Deviance                       ="), dir.expected("eml1_deviance"), 5.1e-7);
}

const std::string cbpp_bernoulli_model =
    "LEVEL1:Y=INTRCPT1+P2+P3+P4\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:P2=INTRCPT2/\n"
    "LEVEL2:P3=INTRCPT2/\nLEVEL2:P4=INTRCPT2/\nNONLIN:BERNOULLI\n";

struct BernoulliLaplaceCase {
  const char* name;
  const char* setting;
  const char* heading;    // of the stage's results block
  const char* reference;  // "eml1": the first-order fixed point; "agq": quadrature; nullptr: the stage fails
  double tolerance;       // relative, on Tau and the gammas
};

class BernoulliLaplace : public ::testing::TestWithParam<BernoulliLaplaceCase> {};

// Every Laplace-type fit of a Bernoulli model (cbpp as one record per
// animal, nl_cbpp_bernoulli/make_fixture.R) either reaches its reference or
// fails with its message and status 1; no likelihood on the console is
// positive.  EM-Laplace 1 stops at its own fixed point; orders 2 and up
// (the Bernoulli terms from order 3) reach the maximum likelihood of
// 25-point quadrature, order 2 within the distance of glmer's Laplace fit
// from it; Laplace-6 reaches it within that distance too.  Laplace-8 lowers
// the likelihood with its second step: the stage ends at the point it reached,
// whose test fails, and prints it after the W_A_R_N_I_N_G line (status 1).
TEST_P(BernoulliLaplace, ReachesItsReferenceOrFails) {
  const BernoulliLaplaceCase& c = GetParam();
  FixtureDir dir("nl_cbpp_bernoulli", "cbppb.mdmt");
  write_file(dir.path() / "model.trv", command_file(cbpp_bernoulli_model, c.setting, "model.out"));
  const RunResult run = run_engine(dir.path(), {"cbppb.mdm", "model.trv"});
  for (std::size_t at = run.console.find("likelihood at "); at != std::string::npos;
       at = run.console.find("likelihood at ", at + 1)) {
    EXPECT_LT(number_after(run.console.substr(at), " is "), 0.0) << run.console.substr(at, 80);
  }
  const std::string report = read_file(dir.path() / "model.out");
  if (c.reference == nullptr) {
    EXPECT_EQ(run.status, 1) << run.console;
    EXPECT_NE(report.find(c.heading), std::string::npos) << report;
    EXPECT_EQ(report.find("is unable to compute a maximum likelihood estimate within\n"), std::string::npos) << report;
    const std::string failure = "The final point is not a solution (not stationary): the step of ";
    EXPECT_NE(report.find(" W_A_R_N_I_N_G: " + failure), std::string::npos) << report;
    EXPECT_NE(run.console.find(failure), std::string::npos) << run.console;
    expect_warning_before_estimates(report);
    return;
  }
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string block = section(report, c.heading);
  ASSERT_FALSE(block.empty()) << report;
  const std::string ref = c.reference;
  const double tau = dir.expected(ref + "_tau");
  EXPECT_NEAR(tau_of(block), tau, c.tolerance * tau);
  const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
  ASSERT_EQ(rows.size(), 4u) << block;
  for (int k = 0; k < 4; ++k) {
    const double want = dir.expected(ref + "_gamma" + std::to_string(k));
    EXPECT_NEAR(rows[k].coefficient, want, c.tolerance * std::fabs(want)) << k;
  }
}

// The distance of glmer's Laplace fit from quadrature: 1.7% on Tau.
INSTANTIATE_TEST_SUITE_P(
    Cbpp, BernoulliLaplace,
    ::testing::Values(
        BernoulliLaplaceCase{"em1", "EMLAPLACE1:Y,300\n", "RESULTS FOR EM LAPLACE-1", "eml1", 1e-4},
        BernoulliLaplaceCase{"em2", "EMLAPLACE2:Y,300\n", "RESULTS FOR EM LAPLACE-2", "agq", 0.02},
        BernoulliLaplaceCase{"em3", "EMLAPLACE3:Y,300\n", "RESULTS FOR EM LAPLACE-3", "agq", 2e-3},
        BernoulliLaplaceCase{"em4", "EMLAPLACE4:Y,300\n", "RESULTS FOR EM LAPLACE-4", "agq", 2e-4},
        BernoulliLaplaceCase{"em5", "EMLAPLACE5:Y,300\n", "RESULTS FOR EM LAPLACE-5", "agq", 2e-4},
        BernoulliLaplaceCase{"em6", "EMLAPLACE6:Y,300\n", "RESULTS FOR EM LAPLACE-6", "agq", 2e-4},
        BernoulliLaplaceCase{"laplace6", "LAPLACE6:Y,100\n", "Laplace-6 Model\n", "agq", 0.02},
        BernoulliLaplaceCase{"laplace8", "LAPLACE8:Y,100\n", "Laplace-8 Model\n", nullptr, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The random-intercept routine of orders 3 and up: an order above 6 runs as
// 6 but names its own order, and each iteration ends with the diagnostic
// statistics of the modes.
TEST(EmLaplaceStage, InterceptOrdersAboveSixRunAsSix) {
  FixtureDir dir("nl_cbpp_bernoulli", "cbppb.mdmt");
  std::string blocks[2];
  for (int k : {6, 7}) {
    const std::string out = "em" + std::to_string(k) + ".out";
    write_file(dir.path() / "em.trv",
               command_file(cbpp_bernoulli_model, "EMLAPLACE" + std::to_string(k) + ":Y,300\n", out));
    const RunResult run = run_engine(dir.path(), {"cbppb.mdm", "em.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / out);
    const std::string heading = "RESULTS FOR EM LAPLACE-" + std::to_string(k) + " ITERATION";
    EXPECT_EQ(count(report, heading), 1) << report;
    std::string block = section(report, heading);
    block = block.substr(block.find('\n'));
    EXPECT_NE(block.find("DIAGNOSTIC DESCRIPTIVE STATISTICS"), std::string::npos) << block;
    EXPECT_NE(block.find("        V(j)        15"), std::string::npos) << block;
    blocks[k - 6] = block.substr(0, block.find("\nPopulation Average Model\n"));
    const std::string console_line = "The likelihood at EM Laplace-" + std::to_string(k) + " iteration";
    blocks[k - 6].erase(blocks[k - 6].find(console_line), console_line.size());
  }
  EXPECT_EQ(blocks[0], blocks[1]);
}

struct QuadratureCase {
  const char* name;
  const char* fixture;
  const char* mdm_template;
  const char* mdm;
  const std::string* model;
  int points, gammas;
};

const std::string insurance_random_model =
    "LEVEL1:CLAIMS=INTRCPT1+G2\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:G2=INTRCPT2/\nNONLIN:POISSON,HOLDERS\n";

class QuadratureFit : public ::testing::TestWithParam<QuadratureCase> {};

// Adaptive quadrature with one random effect per unit: the Bernoulli cbpp
// model at 1 (the Laplace approximation), 5 and 12 points per herd
// (nl_cbpp_bernoulli/make_agq.R) and the Poisson insurance model with
// exposure at 7 points per district (nl_insurance/make_agq.R).  Gamma,
// their standard errors, Tau, its standard error and the deviance -2 log L
// equal the maximum of glmer's quadrature likelihood (at one point, of the
// Laplace approximation with exact modes) to the printed digits; the stage
// writes its variance files and precedes the population-average model.
TEST_P(QuadratureFit, EqualsTheQuadratureMaximum) {
  const QuadratureCase& c = GetParam();
  FixtureDir dir(c.fixture, c.mdm_template);
  const std::string key = "agq" + std::to_string(c.points);
  write_file(dir.path() / "agq.trv",
             command_file(*c.model, "AGQ=" + std::to_string(c.points) + ":Y\nPRINTVARIANCE-COVARIANCE:Y\n", "agq.out"));
  const RunResult run = run_engine(dir.path(), {c.mdm, "agq.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "agq.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;  // the final-point test passed
  expect_one_block_each(report);
  const std::string heading = "RESULTS FOR ADAPTIVE GAUSS-HERMITE QUADRATURE WITH " + std::to_string(c.points) + " POINTS";
  EXPECT_EQ(count(report, heading), 1) << report;
  const std::string block = section(report, heading);
  const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Adaptive quadrature)"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.gammas)) << block;
  // Printed with six (Tau: five) decimals: within half a unit of the last one.
  const double half = 5.01e-7, half5 = 5.01e-6;
  for (int i = 0; i < c.gammas; ++i) {
    EXPECT_NEAR(rows[i].coefficient, dir.expected(key + "_gamma" + std::to_string(i)), half) << i;
    EXPECT_NEAR(rows[i].se, dir.expected(key + "_se" + std::to_string(i)), half) << i;
  }
  EXPECT_NEAR(tau_of(block), dir.expected(key + "_tau"), half5);
  EXPECT_NEAR(number_after(section(block, "\n Standard Errors of Tau\n"), " INTRCPT1,B0"), dir.expected(key + "_tau_se"),
              half5);
  EXPECT_NEAR(number_after(block, " Deviance                       ="), dir.expected(key + "_deviance"), half);
  const std::string parameters = " Number of estimated parameters = " + std::to_string(c.gammas + 1) + "\n";
  EXPECT_NE(block.find(parameters), std::string::npos) << block;
  EXPECT_LT(report.find(heading), report.find("\nPopulation Average Model\n"));
  EXPECT_TRUE(fs::exists(dir.path() / "tauvcagq.dat"));
  EXPECT_TRUE(fs::exists(dir.path() / "gamvcagq.dat"));
  // "newcmd.trv" repeats the quadrature stage: run again, it gives the same block.
  const std::string newcmd = read_file(dir.path() / "newcmd.trv");
  EXPECT_NE(newcmd.find("\nAGQ=" + std::to_string(c.points) + ":Y,100\n"), std::string::npos) << newcmd;
  fs::rename(dir.path() / "newcmd.trv", dir.path() / "again.trv");
  const RunResult again = run_engine(dir.path(), {c.mdm, "again.trv"});
  ASSERT_EQ(again.status, 0) << again.console;
  EXPECT_EQ(section(read_file(dir.path() / "agq.out"), heading), block);
  EXPECT_EQ(read_file(dir.path() / "newcmd.trv"), newcmd);
}

INSTANTIATE_TEST_SUITE_P(
    OneRandomEffect, QuadratureFit,
    ::testing::Values(
        QuadratureCase{"cbpp1", "nl_cbpp_bernoulli", "cbppb.mdmt", "cbppb.mdm", &cbpp_bernoulli_model, 1, 4},
        QuadratureCase{"cbpp5", "nl_cbpp_bernoulli", "cbppb.mdmt", "cbppb.mdm", &cbpp_bernoulli_model, 5, 4},
        QuadratureCase{"cbpp12", "nl_cbpp_bernoulli", "cbppb.mdmt", "cbppb.mdm", &cbpp_bernoulli_model, 12, 4},
        QuadratureCase{"insurance7", "nl_insurance", "ins.mdmt", "ins.mdm", &insurance_random_model, 7, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A stage that reaches its iteration limit short of the maximum fails with
// status 1 and prints no results of its own.
TEST(QuadratureStage, StopsShortOfTheMaximumAsAFailure) {
  FixtureDir dir("nl_cbpp_bernoulli", "cbppb.mdmt");
  write_file(dir.path() / "short.trv", command_file(cbpp_bernoulli_model, "AGQ=5:Y,1\n", "short.out"));
  const RunResult run = run_engine(dir.path(), {"cbppb.mdm", "short.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  EXPECT_NE(run.console.find("did not converge within 1 iterations"), std::string::npos) << run.console;
  const std::string report = read_file(dir.path() / "short.out");
  EXPECT_EQ(report.find("ADAPTIVE GAUSS-HERMITE"), std::string::npos) << report;
  EXPECT_NE(report.find("Unable to produce adaptive quadrature results."), std::string::npos) << report;
}

// The numbers of the row labelled `label` of a matrix printed under `title`.
std::vector<double> matrix_row(const std::string& block, const std::string& title, const std::string& label) {
  const std::string matrix = section(block, "\n " + title + "\n");
  const std::size_t at = matrix.find(label);
  std::vector<double> values;
  if (at == std::string::npos) return values;
  std::istringstream in(matrix.substr(at + label.size(), matrix.find('\n', at) - at - label.size()));
  for (double v = 0.0; in >> v;) values.push_back(v);
  return values;
}

// A random intercept and treatment slope per litter of survival::rats, whose quadrature maximum has
// Tau of rank 1 (a correlation of -1, as glmer's nAGQ=1 fit): from the quasi-likelihood estimates
// the steps lead towards that boundary, where the likelihood's differences in Tau's elements leave
// the parameter space; the stage holds Tau at rank 1 (Newton steps in the cells of its factor),
// finds the likelihood falling from there into the parameter space and prints that maximum, named,
// without standard errors of Tau: with 1 and with 3 nodes, the estimates and deviance of
// nl_rats/rank1.R (the same rule in the one dimension a Tau of rank 1 leaves).  The quasi-likelihood
// stage is cut at MACROIT:3,N (status 1), which no later stage depends on.
TEST(QuadratureStage, ReachesAMaximumWhereTauIsSingular) {
  FixtureDir dir("nl_rats", "rats.mdmt");
  for (const char* points : {"1", "3"}) {
    SCOPED_TRACE(points);
    write_file(dir.path() / "agq.trv",
               std::string("LEVEL1:STATUS=INTRCPT1+RX+FEMALE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                           "LEVEL2:RX=INTRCPT2+RANDOM/\nLEVEL2:FEMALE=INTRCPT2/\nNONLIN:BERNOULLI\nFIXSIGMA2:1\n"
                           "MACROIT:3,N\nMICROIT:100\nAGQ=") +
                   points + ":Y,100\nPOPAVIT:N\n" + common_lines + "FULLOUTPUT:N\nOUTPUT:agq.out\nTITLE:agq\n");
    const RunResult run = run_engine(dir.path(), {"rats.mdm", "agq.trv"});
    EXPECT_EQ(run.status, 1) << run.console;
    const std::string agq = section(read_file(dir.path() / "agq.out"), "RESULTS FOR ADAPTIVE GAUSS-HERMITE");
    ASSERT_FALSE(agq.empty()) << run.console;
    EXPECT_EQ(agq.find("W_A_R_N_I_N_G"), std::string::npos) << agq;
    EXPECT_NE(agq.find("Tau has rank 1 of 2 (a correlation of 1 or -1); the estimates are those of that\nmaximum."),
              std::string::npos)
        << agq;
    EXPECT_EQ(agq.find("Standard Errors of Tau"), std::string::npos) << agq;
    const std::string key = std::string("agq") + points + "_";
    const std::vector<double> tau0 = matrix_row(agq, "Tau", " INTRCPT1,B0"), tau1 = matrix_row(agq, "Tau", "       RX,B1");
    ASSERT_EQ(tau0.size(), 2u) << agq;
    ASSERT_EQ(tau1.size(), 2u) << agq;
    EXPECT_NEAR(tau0[0], dir.expected(key + "tau00"), 1e-5) << agq;
    EXPECT_NEAR(tau1[0], dir.expected(key + "tau10"), 1e-5) << agq;
    EXPECT_NEAR(tau1[1], dir.expected(key + "tau11"), 1e-5) << agq;
    const std::vector<TableRow> rows = table_rows(section(agq, " Final estimation of fixed effects"));
    ASSERT_EQ(rows.size(), 3u) << agq;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rows[k].coefficient, dir.expected(key + "gamma" + std::to_string(k)), 2e-6) << k;
    EXPECT_NEAR(number_after(agq, " Deviance                       ="), dir.expected(key + "deviance"), 2e-6);
  }
}

// A random intercept and a random urban slope per district of the
// contraception data at 5 points per random effect: the estimates, their
// standard errors, Tau with its standard errors and the deviance equal a
// separate implementation of the product rule in R (nl_contraception/
// make_agq2.R, which also checks the rule against nested integration) to the
// printed digits.
TEST(QuadratureStage, TwoRandomEffectsEqualTheProductRule) {
  FixtureDir dir("nl_contraception", "con.mdmt");
  const std::string model =
      "LEVEL1:USE=INTRCPT1+URBAN+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:URBAN=INTRCPT2+RANDOM/\n"
      "LEVEL2:AGE=INTRCPT2/\nNONLIN:BERNOULLI\n";
  write_file(dir.path() / "agq.trv", command_file(model, "AGQ=5:Y,30\n", "agq.out"));
  const RunResult run = run_engine(dir.path(), {"con.mdm", "agq.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "agq.out");
  const std::string block = section(report, "RESULTS FOR ADAPTIVE GAUSS-HERMITE QUADRATURE WITH 5 POINTS");
  ASSERT_FALSE(block.empty()) << report;
  const std::vector<TableRow> rows =
      table_rows(section(block, " Final estimation of fixed effects\n (Adaptive quadrature)"));
  ASSERT_EQ(rows.size(), 3u) << block;
  const double half = 5.01e-7, half5 = 5.01e-6;  // six and five printed decimals
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(rows[i].coefficient, dir.expected("agq5_gamma" + std::to_string(i)), half) << i;
    EXPECT_NEAR(rows[i].se, dir.expected("agq5_se_gamma" + std::to_string(i)), half) << i;
  }
  const std::vector<double> tau0 = matrix_row(block, "Tau", " INTRCPT1,B0");
  const std::vector<double> tau1 = matrix_row(block, "Tau", "    URBAN,B1");
  const std::vector<double> se0 = matrix_row(block, "Standard Errors of Tau", " INTRCPT1,B0");
  const std::vector<double> se1 = matrix_row(block, "Standard Errors of Tau", "    URBAN,B1");
  ASSERT_EQ(tau0.size(), 2u) << block;
  ASSERT_EQ(tau1.size(), 2u) << block;
  ASSERT_EQ(se0.size(), 2u) << block;
  ASSERT_EQ(se1.size(), 2u) << block;
  EXPECT_NEAR(tau0[0], dir.expected("agq5_tau00"), half5);
  EXPECT_NEAR(tau0[1], dir.expected("agq5_tau10"), half5);
  EXPECT_NEAR(tau1[0], dir.expected("agq5_tau10"), half5);
  EXPECT_NEAR(tau1[1], dir.expected("agq5_tau11"), half5);
  EXPECT_NEAR(se0[0], dir.expected("agq5_se_tau00"), half5);
  EXPECT_NEAR(se0[1], dir.expected("agq5_se_tau10"), half5);
  EXPECT_NEAR(se1[1], dir.expected("agq5_se_tau11"), half5);
  EXPECT_NEAR(number_after(block, " Deviance                       ="), dir.expected("agq5_deviance"), half);
  EXPECT_NE(block.find(" Number of estimated parameters = 6\n"), std::string::npos) << block;
}

// A random intercept and time slope per patient of the toenail data from
// three quasi-likelihood passes, at one point (the Laplace approximation):
// the steps reach lme4's Laplace maximum (nl_toenail/laplace.R), where the
// intercept variance is 549 and no step raises the likelihood beyond its
// accuracy.  The point is taken as the maximum and its results printed; they
// equal lme4's to the digits its flat maximum settles (lme4's deviance
// function differs by 4e-8 between its point and one 0.009 away in the
// intercept variance; its printed deviance is that of less settled modes).
// The run ends with status 1 for the macro iterations stopped short.
TEST(QuadratureStage, TakesAPointNoStepRaisesAsTheMaximum) {
  FixtureDir dir("nl_toenail", "toe.mdmt");
  write_file(dir.path() / "agq.trv",
             "LEVEL1:Y=INTRCPT1+TIME\nLEVEL2:INTRCPT1=INTRCPT2+TRT+RANDOM/\nLEVEL2:TIME=INTRCPT2+TRT+RANDOM/\n"
             "NONLIN:BERNOULLI\nMACROIT:3,N\nMICROIT:500\nAGQ=1:Y\n" +
                 common_lines + "FULLOUTPUT:N\nOUTPUT:agq.out\nTITLE:toenail\n");
  const RunResult run = run_engine(dir.path(), {"toe.mdm", "agq.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  EXPECT_NE(run.console.find("WARNING: the macro iterations were stopped prior to convergence."), std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("No step raises"), std::string::npos) << run.console;
  const std::string report = read_file(dir.path() / "agq.out");
  const std::string block = section(report, "RESULTS FOR ADAPTIVE GAUSS-HERMITE QUADRATURE WITH 1 POINTS");
  ASSERT_FALSE(block.empty()) << report;
  const std::vector<TableRow> rows =
      table_rows(section(block, " Final estimation of fixed effects\n (Adaptive quadrature)"));
  ASSERT_EQ(rows.size(), 4u) << block;
  const double gamma[] = {-9.375086, 0.024742, -0.298428, -0.457034};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rows[i].coefficient, gamma[i], 1e-4) << i;
  const std::vector<double> tau0 = matrix_row(block, "Tau", " INTRCPT1,B0");
  const std::vector<double> tau1 = matrix_row(block, "Tau", "     TIME,B1");
  ASSERT_EQ(tau0.size(), 2u) << block;
  ASSERT_EQ(tau1.size(), 2u) << block;
  EXPECT_NEAR(tau0[0], 548.998, 0.05);
  EXPECT_NEAR(tau0[1], -78.471, 0.01);
  EXPECT_NEAR(tau1[1], 14.7169, 0.002);
  EXPECT_NEAR(number_after(block, " Deviance                       ="), 982.6307, 5e-4);
  EXPECT_NE(report.find("The log-likelihood at the quadrature maximum is"), std::string::npos) << block;
}

// Keeps the districts numbered up to `last` in the fixture's data files.
auto first_districts(int last) {
  return [last](const fs::path& path) {
    for (const char* name : {"l1.dat", "l2.dat"}) {
      std::istringstream in(read_file(path / name));
      std::string kept, line;
      while (std::getline(in, line)) {
        if (std::stoi(line.substr(0, 4)) <= last) kept += line + "\n";
      }
      write_file(path / name, kept);
    }
  };
}

// On five districts some Laplace-6 steps only raise the likelihood after
// more damping ("*" on the console).  With a loose STOPMACRO such a step
// would pass the convergence test; the stage goes on while its final-point
// test fails.  With modes settled to 20% only, no damped step raises their
// likelihood from the fourteenth step on; the modes are then settled tighter
// and the steps go on, but the scoring steps on the summed outer products of
// five units' scores approach the maximum slowly: at the hundredth step the
// deviance is still above the maximum of the sixth-order likelihood at exact
// modes (244.236813, nl_contraception/laplace6.py), the report and the
// console say so and the run ends with status 1.
TEST(LaplaceDamping, StageDoesNotEndOnAFurtherDampedStep) {
  FixtureDir dir("nl_contraception", "con.mdmt", first_districts(5));
  std::string text = command_file(contraception_random, "LAPLACE6:Y,100\n", "model.out");
  text.replace(text.find("STOPMACRO:0.000001"), 18, "STOPMACRO:0.2");
  write_file(dir.path() / "model.trv", text);
  const RunResult run = run_engine(dir.path(), {"con.mdm", "model.trv"});
  ASSERT_EQ(run.status, 1) << run.console;
  const std::string failure = "The final point is not a solution (not stationary): the step of G0 is ";
  const std::string report = read_file(dir.path() / "model.out");
  EXPECT_NE(report.find(" W_A_R_N_I_N_G: " + failure), std::string::npos) << report;
  EXPECT_NE(run.console.find(failure), std::string::npos) << run.console;
  const std::string block = section(report, "Laplace-6 Model\n");
  EXPECT_NE(block.find("(macro iteration 99)"), std::string::npos) << block;
  const double deviance = number_after(block, " Deviance                       =");
  EXPECT_GT(deviance, dir.expected("l6d5_deviance") + 0.01) << block;
  EXPECT_LT(deviance, 244.421757) << block;  // below where the steps on the looser modes stalled
  const std::string& con = run.console;
  const std::size_t first = con.find("The likelihood at Laplace iteration ");
  const std::size_t last = con.rfind("The likelihood at Laplace iteration ");
  ASSERT_NE(first, std::string::npos) << con;
  EXPECT_NE(con.substr(first, last - first).find('*'), std::string::npos) << con;
}

// A Laplace-6 stage whose steps stall on the likelihood of modes settled to
// STOPMACRO's default, short of the maximum, settles the modes tighter and
// goes on to the maximum of the sixth-order likelihood at exact modes
// (laplace6.py beside each fixture): cbpp stalls 0.003 standard errors short
// in Tau (0.42013 printed where the maximum is 0.41975); each ends with
// status 0, its deviance and Tau those of the maximum to the printed digits.
TEST(LaplaceStage, ReachesTheSixthOrderMaximumAtTheDefaultCriterion) {
  struct Case {
    const char* fixture;
    const char* mdm_template;
    const char* mdm;
    const std::string* model;
    int gammas;
  };
  for (const Case& c : {Case{"nl_cbpp_bernoulli", "cbppb.mdmt", "cbppb.mdm", &cbpp_bernoulli_model, 4},
                        Case{"nl_contraception", "con.mdmt", "con.mdm", &contraception_random, 3}}) {
    SCOPED_TRACE(c.fixture);
    FixtureDir dir(c.fixture, c.mdm_template);
    std::string text = command_file(*c.model, "LAPLACE6:Y,100\n", "model.out");
    text.replace(text.find("STOPMACRO:0.000001\n"), 19, "");
    write_file(dir.path() / "model.trv", text);
    const RunResult run = run_engine(dir.path(), {c.mdm, "model.trv"});
    EXPECT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "model.out");
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    const std::string block = section(report, "Laplace-6 Model\n");
    EXPECT_NEAR(number_after(block, " Deviance                       ="), dir.expected("l6_deviance"), 5.01e-7) << block;
    EXPECT_NEAR(tau_of(block), dir.expected("l6_tau"), 5.01e-6) << block;
    const std::vector<TableRow> rows = table_rows(section(block, " Final estimation of fixed effects\n (Laplace)"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.gammas)) << block;
    // 0.001 standard errors settle three or four decimals of these
    for (int k = 0; k < c.gammas; ++k) {
      EXPECT_NEAR(rows[k].coefficient, dir.expected("l6_gamma" + std::to_string(k)), 1e-4) << k;
    }
  }
}

// The lines of a report's Laplace-8 block that print its results: Tau and its standard error,
// the rows of the fixed effects and the deviance.
std::vector<std::string> laplace8_results(const std::string& report) {
  std::string block = section(report, "Laplace-8 Model\n");
  block = block.substr(0, block.find("\nPopulation Average Model\n"));
  std::vector<std::string> lines;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    if (line.find("INTRCPT1,B0") != std::string::npos || line.find("INTRCPT2, G") != std::string::npos ||
        line.find(" Deviance ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

// A Laplace-8 fit settles or says why: at the default and a loose criterion, with step limits of 1
// to 3 and with the cases reversed within their districts, each run ends with status 0 and the
// printed results of a run at a criterion of 1e-10 (Tau, the fixed effects, their standard errors
// and t-ratios, the deviance) digit for digit, or with status 1 and a W_A_R_N_I_N_G line on the
// report that the console repeats.  The fit is the quadrature maximum's within 1e-3
// (LaplaceStage.EqualsAdaptiveQuadrature).
TEST(LaplaceStage, EighthOrderSettlesOrSaysWhy) {
  auto fit = [](const char* fixture, const char* mdm_template, const std::string& model, const std::string& settings,
                bool reversed, RunResult& run) {
    FixtureDir dir(fixture, mdm_template, [&](const fs::path& at) {
      if (reversed) write_file(at / "l1.dat", engines::testsupport::reverseWithinGroups(read_file(at / "l1.dat"), 0));
    });
    std::string text = command_file(model, settings, "model.out");
    text.replace(text.find("STOPMACRO:0.000001\n"), 19, "");
    write_file(dir.path() / "model.trv", text);
    std::string mdm = mdm_template;
    run = run_engine(dir.path(), {mdm.replace(mdm.size() - 1, 1, ""), "model.trv"});
    return read_file(dir.path() / "model.out");
  };
  RunResult tight_run;
  const std::string tight = fit("nl_contraception", "con.mdmt", contraception_random,
                                "LAPLACE8:Y,100\nSTOPMACRO:0.0000000001\n", false, tight_run);
  ASSERT_EQ(tight_run.status, 0) << tight_run.console;
  EXPECT_EQ(tight.find("W_A_R_N_I_N_G"), std::string::npos) << tight;
  const std::vector<std::string> want = laplace8_results(tight);
  // Tau, its standard error and correlation, the fixed effects and their odds ratios, the deviance
  ASSERT_EQ(want.size(), 10u) << tight;
  struct Case {
    const char* name;
    const char* fixture;
    const char* mdm_template;
    const std::string* model;
    const char* settings;
    bool reversed;
    const char* reason;  // of a run that must end with status 1, nullptr: either ending
  };
  const char* con = "nl_contraception";
  for (const Case& c :
       {Case{"default criterion", con, "con.mdmt", &contraception_random, "LAPLACE8:Y,100\n", false, nullptr},
        Case{"loose criterion", con, "con.mdmt", &contraception_random,
             "LAPLACE8:Y,100\nSTOPMACRO:0.1\nSTOPMICRO:0.1\n", false, nullptr},
        Case{"one step", con, "con.mdmt", &contraception_random, "LAPLACE8:Y,1\n", false, nullptr},
        Case{"two steps", con, "con.mdmt", &contraception_random, "LAPLACE8:Y,2\n", false, nullptr},
        Case{"three steps", con, "con.mdmt", &contraception_random, "LAPLACE8:Y,3\n", false, nullptr},
        Case{"cases reversed", con, "con.mdmt", &contraception_random, "LAPLACE8:Y,100\n", true, nullptr}}) {
    SCOPED_TRACE(c.name);
    RunResult run;
    const std::string report = fit(c.fixture, c.mdm_template, *c.model, c.settings, c.reversed, run);
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.console;
    if (c.reason != nullptr) {
      EXPECT_EQ(run.status, 1) << run.console;
      EXPECT_NE(report.find(std::string(" W_A_R_N_I_N_G: ") + c.reason), std::string::npos) << report;
      EXPECT_NE(run.console.find(c.reason), std::string::npos) << run.console;
      continue;
    }
    if (run.status == 1) {
      const std::size_t at = report.find(" W_A_R_N_I_N_G: ");
      ASSERT_NE(at, std::string::npos) << report;
      const std::string reason = report.substr(at + 16, report.find('\n', at + 16) - at - 16);
      EXPECT_NE(run.console.find(reason), std::string::npos) << reason << "\n" << run.console;
      continue;
    }
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    EXPECT_EQ(laplace8_results(report), want) << report;
  }
}

// With three districts the summed outer products of the unit scores of four
// parameters have rank three at most: the stage fails with its two lines in
// place of its results, and the run goes on to the population-average model
// from the unit-specific estimates; it ends with status 1.
TEST(LaplaceStageFailure, LeavesItsMessageAndTheRunGoesOnToAFailedEnd) {
  FixtureDir dir("nl_contraception", "con.mdmt", first_districts(3));
  write_file(dir.path() / "model.trv", command_file(contraception_random, "LAPLACE6:Y,100\n", "model.out"));
  const RunResult run = run_engine(dir.path(), {"con.mdm", "model.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  EXPECT_NE(run.console.find("Unable to invert H in Laplace\n"), std::string::npos) << run.console;
  const std::string report = read_file(dir.path() / "model.out");
  const std::string message =
      "\nFisher scoring is unable to compute a maximum likelihood estimate within\n"
      "the parameter space.  Unable to produce Laplace results.\n\n";
  ASSERT_EQ(count(report, message), 1) << report;
  EXPECT_EQ(report.find("Laplace-6 Model"), std::string::npos);
  EXPECT_LT(report.find(message), report.find("\nPopulation Average Model\n"));
}

struct BadInputCase {
  const char* name;
  const char* fixture;
  const char* mdm_template;
  const char* mdm;
  const char* data_line;  // replaces the first line of l1.dat
  std::string model;
  const char* message;
  bool on_console;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Outcomes outside their range, and a model the PQL steps cannot estimate,
// stop the run with a message and an error status; the MDM file is left as
// it was.
TEST_P(BadInput, StopsWithItsMessage) {
  const BadInputCase& c = GetParam();
  FixtureDir dir(c.fixture, c.mdm_template, [&](const fs::path& p) {
    std::string data = read_file(p / "l1.dat");
    write_file(p / "l1.dat", std::string(c.data_line) + data.substr(data.find('\n')));
  });
  write_file(dir.path() / "model.trv", command_file(c.model, "", "model.out"));
  const std::string mdm = read_file(dir.path() / c.mdm);
  ASSERT_FALSE(mdm.empty());
  const RunResult run = run_engine(dir.path(), {c.mdm, "model.trv"});
  EXPECT_NE(run.status, 0) << run.console;
  const std::string where = c.on_console ? run.console : read_file(dir.path() / "model.out");
  EXPECT_NE(where.find(c.message), std::string::npos) << where;
  EXPECT_EQ(read_file(dir.path() / c.mdm), mdm);
}

INSTANTIATE_TEST_SUITE_P(
    Pql, BadInput,
    ::testing::Values(
        BadInputCase{"bernoulli_outcome_2", "nl_contraception", "con.mdmt", "con.mdm", "   1 2 1   18.4400",
                     contraception_model(false),
                     "\nPlease check your data.  The outcome variable USE must be between 0 and 1.\n\n", false},
        BadInputCase{"poisson_negative", "nl_insurance", "ins.mdmt", "ins.mdm", "   1    -1   197 0",
                     "LEVEL1:CLAIMS=INTRCPT1+G2\nLEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:G2=INTRCPT2/\nNONLIN:POISSON\n",
                     "\nPlease check your data.  The outcome variable CLAIMS must be non-negative.\n\n", false},
        BadInputCase{"fourth_category", "nl_housing", "hous.mdmt", "hous.mdm", "   1 4 0",
                     "NONLIN:ORDINAL,3\nLEVEL1:SAT=INTRCPT1+CONT+THOLD2\nLEVEL2:INTRCPT1=INTRCPT2/\n"
                     "LEVEL2:CONT=INTRCPT2/\nLEVEL2:THOLD2=INTRCPT2/\n",
                     "There are more than the specified 3 categories of      SAT!", true},
        // Separated data: the linear predictor passes 40 after macro iteration 7.
        BadInputCase{"separated", "nl_separated", "sep.mdmt", "sep.mdm", "   1 0   -4.40",
                     "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2/\nNONLIN:BERNOULLI\n",
                     "TRV2 cannot estimate the model you have specified.\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A multinomial outcome of three categories needs a set of LEVEL1 and LEVEL2 lines for each of
// its first two categories: one set is refused, naming how many are needed, before any fit.
TEST(CategoricalOutcomes, MultinomialWithTooFewEquationSetsIsRefused) {
  FixtureDir dir("nl_housing", "hous.mdmt");
  write_file(dir.path() / "mn.trv",
             "NONLIN:MULTINOMIAL,3\nLEVEL1:SAT=INTRCPT1+CONT\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:CONT=INTRCPT2/\n"
             "MACROIT:50\nMICROIT:100\n" + common_lines + "TITLE:housing\nOUTPUT:mn.out\n");
  const RunResult run = run_engine(dir.path(), {"hous.mdm", "mn.trv"});
  EXPECT_EQ(run.status, 1) << run.console;
  EXPECT_NE(run.console.find("A multinomial outcome of 3 categories needs 2 sets of LEVEL1 and LEVEL2 lines, one for "
                             "each category but the last;\nthis command file gives 1.\n"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("MACRO ITERATION"), std::string::npos) << run.console;
}

}  // namespace

namespace {

// Repeated population-average passes of a Poisson model solve the same equations: they stop at
// the fixed point of nl_insurance/popavg_fixed_point.R (tau held at the unit-specific 0.00729
// the report prints), not at an intercept that climbs with every pass.
TEST(PopulationAverage, PoissonPassesReachTheirFixedPoint) {
  FixtureDir dir("nl_insurance", "ins.mdmt");
  write_file(dir.path() / "p.trv",
             "LEVEL1:CLAIMS=INTRCPT1+G2\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:G2=INTRCPT2/\nNONLIN:POISSON,HOLDERS\n"
             "MACROIT:100\nMICROIT:500\nSTOPMACRO:0.000001\nPOPAVIT:20\nFIXSIGMA2:1\n" + common_lines +
             "TITLE:p\nOUTPUT:p.out\n");
  const RunResult run = run_engine(dir.path(), {"ins.mdm", "p.trv"});
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = read_file(dir.path() / "p.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  const std::string popavg = section(report, "\nPopulation Average Model\n");
  EXPECT_NE(report.find("\n Tau\n INTRCPT1,B0      0.00729 \n"), std::string::npos) << report;
  const std::vector<TableRow> rows = table_rows(section(popavg, " Final estimation of fixed effects:"));
  ASSERT_EQ(rows.size(), 2u) << popavg;
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(rows[k].coefficient, dir.expected("pa_fixed_gamma" + std::to_string(k)), 1e-5) << k;
  }
}

}  // namespace
