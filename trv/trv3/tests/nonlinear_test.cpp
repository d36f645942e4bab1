// TRV3S fits of Bernoulli and Poisson outcomes by PQL macro iterations against
// MASS::glmmPQL (testdata/nonlinear/make_fixtures.R prints the references), and
// the stops on outcomes out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_support.h"

namespace nonlinear_test {

using namespace trv3_test;

std::string command_file(const std::string& nonlin, const std::string& outcome, const std::string& predictor,
                         const std::string& output) {
  return "MICROIT:500\nMACROIT:100\nSTOPMACRO:0.000001\nNONLIN:" + nonlin + "\nLEVEL1:" + outcome + "=INTRCPT1+" + predictor +
         "+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:" + predictor +
         "=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\n"
         "LVR-BETA:N\nTITLE:fit\nOUTPUT:" + output + "\n";
}

struct PqlCase {
  const char* mdm;
  std::string command;
  std::vector<double> gamma;              // glmmPQL fixed effects
  double tau_pi, tau_beta, sigma2;        // glmmPQL variances (mother/region, community/nation, residual)
  const char* link;                       // heading word of the link
  const char* ratio;                      // heading of the ratio column
  double t_critical;                      // qt(0.975, df of the intercept); 0: interval not checked
};

TEST(Trv3sNonlinear, PqlUnitSpecificAgainstGlmmPql) {
  const std::vector<PqlCase> cases = {
      // Simulated Bernoulli outcome: glmmPQL(Y ~ X, ~1 | k/m, binomial).
      {"simbin.mdm", command_file("BERNOULLI", "Y", "X", "b.out") + "PRINTVARIANCE-COVARIANCE:Y\n", {-0.2530217683, 0.6265460115}, 0.8705503512,
       0.2099364991, 0.8794920329, "LOGIT", "Odds           Confidence", 2.04523},
      // Binomial outcome of the same design: glmmPQL(cbind(YB, TRIALS - YB) ~ X, ~1 | k/m, binomial).
      {"simbin.mdm", command_file("BINOMIAL,TRIALS", "YB", "X", "n.out"), {-0.2359422019, 0.8776093969},
       1.116614996, 0.2749326027, 0.9186366218, "LOGIT", "Odds           Confidence", 2.04523},
      // mlmRev::Mmmec: glmmPQL(deaths ~ uvb + offset(log(expected)), ~1 | nation/region, poisson).
      {"mmmec.mdm",
       replaced(command_file("POISSON,EXPECTED", "DEATHS", "UVB", "p.out"), "RESFIL1:N", "RESFIL1:Y\nRESFILTYPE:FREEFORMAT"),
       {-0.06175056218, -0.03138024088},
       0.04414792752, 0.1321187697, 1.282572158, "LOG", "Event Rate     Confidence", 0.0},
  };
  for (const PqlCase& c : cases) {
    SCOPED_TRACE(c.mdm);
    Workspace ws("nonlinear");
    write_file(ws / "n.cmd", c.command);
    const std::string output = c.command.substr(c.command.find("OUTPUT:") + 7, 5);
    const RunResult r = ws.run({c.mdm, "n.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_NE(r.console.find("For macro iteration 2/micro iteration 1, the likelihood is = "), std::string::npos);
    const std::string report = read_file(ws / output);
    const std::string heading = std::string("RESULTS FOR NON-LINEAR MODEL WITH THE ") + c.link + " LINK FUNCTION: ";
    EXPECT_EQ(occurrences(report, heading + "Unit-Specific Model\n(macro iteration "), 1U);
    EXPECT_EQ(occurrences(report, heading + "\nPopulation Average Model\n"), 1U);
    const std::size_t us = report.find(heading + "Unit-Specific Model");
    const std::size_t pa = report.find("Population Average Model");
    ASSERT_LT(us, pa);
    EXPECT_NE(report.find(" Final estimation of fixed effects: (Population-average model)\n", pa), std::string::npos);
    EXPECT_NEAR(row_after(report, " Sigma_squared =", 1, us)[0], c.sigma2, 2e-3);
    EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, us)[0], c.tau_pi, 2e-3);
    EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", us))[0], c.tau_beta, 2e-3);
    const std::size_t fixed = report.find(" Final estimation of fixed effects: (Unit-specific model)\n", us);
    ASSERT_LT(fixed, pa);
    const std::vector<double> g0 = row_after(report, "INTRCPT3, G000 ", 2, fixed);
    EXPECT_NEAR(g0[0], c.gamma[0], 2e-3);
    EXPECT_NEAR(row_after(report, "INTRCPT3, G100 ", 1, fixed)[0], c.gamma[1], 2e-3);
    // The ratio table: exp(gamma) and exp(gamma -+ t* se).
    const std::size_t ratios = report.find(c.ratio, fixed);
    ASSERT_LT(ratios, pa);
    const std::size_t row = report.find("INTRCPT3, G000 ", ratios);
    const std::vector<double> odds = row_after(report, "INTRCPT3, G000 ", 2, ratios);
    EXPECT_NEAR(odds[1], std::exp(g0[0]), 1e-6);
    if (c.command.find("PRINTVARIANCE-COVARIANCE:Y") != std::string::npos) {
      // The stage files: gamma of each stage first, then its covariance.
      const std::string us_file = read_file(ws / "gamvcus.dat"), pa_file = read_file(ws / "gamvcpa.dat");
      EXPECT_NEAR(std::strtod(us_file.c_str(), nullptr), g0[0], 1e-6);
      const std::vector<double> pa_g0 = row_after(report, "INTRCPT3, G000 ", 2, report.find(" (Population-average", pa));
      EXPECT_NEAR(std::strtod(pa_file.c_str(), nullptr), pa_g0[0], 1e-6);
      EXPECT_NEAR(std::sqrt(row_after(pa_file, "\n", 1, 0)[0]), pa_g0[1], 1e-5);
      EXPECT_FALSE(read_file(ws / "gamvcpar.dat").empty());
      // Tau(pi), Tau(beta), then the T - 1 = 2 rows of the inverse information, no sigma^2 line.
      EXPECT_EQ(occurrences(read_file(ws / "tauvc.dat"), "\n"), 4U);
      EXPECT_NE(report.find("gamvcpa.dat, containing the population average variance-covariance matrix of\n\tgamma "
                            "has been created.\n", pa),
                std::string::npos);
    }
    if (c.command.find("RESFIL1:Y") != std::string::npos) {
      // FITVAL is the log rate, fitted(fit) of glmmPQL without the offset.
      const Table t1 = read_csv(read_file(ws / "resfil1.dat"));
      ASSERT_EQ(t1.size(), 355U);
      const double rate[] = {0.2946308958, -0.01134399831, -0.02401220156};
      double sum = 0.0;
      for (std::size_t i = 1; i < t1.size(); ++i) {
        if (i <= 3) {
          EXPECT_NEAR(num(t1[i][3]), rate[i - 1], 2e-4);
        }
        sum += num(t1[i][3]);
      }
      EXPECT_NEAR(sum, -61.22923137, 1e-2);
    }
    if (c.t_critical == 0.0) continue;
    const double low = std::strtod(report.c_str() + report.find('(', row) + 1, nullptr);
    const double high = std::strtod(report.c_str() + report.find(',', report.find('(', row)) + 1, nullptr);
    EXPECT_NEAR(low, std::exp(g0[0] - c.t_critical * g0[1]), 1e-3);
    EXPECT_NEAR(high, std::exp(g0[0] + c.t_critical * g0[1]), 1e-3);
  }
}

// The default criteria stop at the maximum of the PQL criterion, with small
// level-2 units whose variance EM moves slowly (testdata/nonlinear/pql_reference.R):
// every macro iteration's micro fit is a homogeneous one confirmed by a Fisher step.
TEST(Trv3sNonlinear, DefaultCriteriaStopAtThePqlMaximum) {
  Workspace ws("nonlinear");
  std::string command = command_file("BERNOULLI", "Y", "X", "s.out");
  command = replaced(command, "STOPMACRO:0.000001\n", "FIXSIGMA2:1\n");
  write_file(ws / "s.cmd", command);
  const RunResult r = ws.run({"smallunits.mdm", "s.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.console.find("/micro iteration 100,"), std::string::npos) << r.console;
  EXPECT_FALSE(fs::exists(ws / "hettau.dat"));
  const std::string report = read_file(ws / "s.out");
  const std::size_t us = report.find("Unit-Specific Model\n(macro iteration ");
  ASSERT_NE(us, std::string::npos) << report;
  EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, us)[0], 0.4976673, 1e-5);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", us))[0], 0.4637396, 1e-4);
  const std::size_t fixed = report.find(" Final estimation of fixed effects: (Unit-specific model)\n", us);
  EXPECT_NEAR(row_after(report, "INTRCPT3, G000 ", 1, fixed)[0], -0.2567537, 5e-6);
  EXPECT_NEAR(row_after(report, "INTRCPT3, G100 ", 1, fixed)[0], 0.4467598, 5e-6);
}

// The residual files of the unit-specific stage and the latent variable
// regression, the X slope random across level-3 units (testdata/nonlinear/residuals.R).
TEST(Trv3sNonlinear, ResidualFilesAndLatentRegression) {
  Workspace ws("nonlinear");
  std::string command = command_file("BERNOULLI", "Y", "X", "r.out");
  command.replace(command.rfind("LEVEL3:INTRCPT2=INTRCPT3/"), 25, "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/");
  for (const char* level : {"1", "2", "3"}) {
    const std::string key = std::string("RESFIL") + level + ":N";
    command.replace(command.find(key), key.size(), std::string("RESFIL") + level + ":Y");
  }
  command.replace(command.find("LVR-BETA:N"), 10, "LVR-BETA:P,O");
  write_file(ws / "r.cmd", command + "RESFILTYPE:FREEFORMAT\n");
  const RunResult r = ws.run({"simbin.mdm", "r.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const auto near_relative = [](double value, double reference, double tolerance) {
    EXPECT_NEAR(value, reference, tolerance * std::fabs(reference));
  };

  // Level 1: FITVAL the logit-scale fitted(fit), L1RESID the working residual,
  // the outcome copied untransformed.
  const Table t1 = read_csv(read_file(ws / "resfil1.dat"));
  ASSERT_EQ(t1.size(), 1441U);
  EXPECT_EQ(t1[0], (std::vector<std::string>{"L3ID", "L2ID", "L1RESID", "FITVAL", "SIGMA", "Y", "X"}));
  const double fitted[] = {1.763475033, 0.6640672824, 1.191056122}, working[] = {1.171691887, 1.514383044, 1.303721596};
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_NEAR(num(t1[i][3]), fitted[i - 1], 2e-3);
    EXPECT_NEAR(num(t1[i][2]), working[i - 1], 2e-3);
  }
  double sum = 0.0, squares = 0.0;
  for (std::size_t i = 1; i < t1.size(); ++i) {
    ASSERT_EQ(t1[i].size(), 7U);
    EXPECT_TRUE(t1[i][5] == "0.000000" || t1[i][5] == "1.000000") << t1[i][5];
    sum += num(t1[i][3]);
    squares += num(t1[i][3]) * num(t1[i][3]);
  }
  near_relative(sum, -395.7946601, 2e-3);
  near_relative(squares, 1700.829852, 2e-3);

  // Level 2: the mothers' EB estimates; EC = FV + EB.
  const Table t2 = read_csv(read_file(ws / "resfil2.dat"));
  ASSERT_EQ(t2.size(), 181U);
  const double eb2[] = {0.8661160055, -0.2765312747, -0.2188375503};
  squares = 0.0;
  for (std::size_t i = 1; i < t2.size(); ++i) {
    if (i <= 3) {
      EXPECT_NEAR(num(t2[i][3]), eb2[i - 1], 2e-3);
    }
    squares += num(t2[i][3]) * num(t2[i][3]);
    EXPECT_NEAR(num(t2[i][7]), num(t2[i][5]) + num(t2[i][3]), 2e-6);
  }
  near_relative(squares, 89.45699917, 3e-3);

  // Level 3: EB00 and EB10.
  const Table t3 = read_csv(read_file(ws / "resfil3.dat"));
  ASSERT_EQ(t3.size(), 31U);
  EXPECT_EQ(t3[0][2] + t3[0][3], "EB00EB10");
  const double eb00[] = {0.3751071185, 0.3759527739, -0.02340392436}, eb10[] = {-0.0619071059, -0.0695691655, -0.05085884698};
  double ss00 = 0.0, ss10 = 0.0;
  for (std::size_t i = 1; i < t3.size(); ++i) {
    if (i <= 3) {
      EXPECT_NEAR(num(t3[i][2]), eb00[i - 1], 2e-3);
      EXPECT_NEAR(num(t3[i][3]), eb10[i - 1], 2e-3);
    }
    ss00 += num(t3[i][2]) * num(t3[i][2]);
    ss10 += num(t3[i][3]) * num(t3[i][3]);
  }
  near_relative(ss00, 2.992812815, 3e-3);
  near_relative(ss10, 0.09470870068, 3e-2);

  // LVR-BETA:P,O in the unit-specific results: tau01 / tau00 of the printed
  // Tau(beta), and Var(u*) = tau11 - tau01^2 / tau00.
  const std::string report = read_file(ws / "r.out");
  const std::size_t us = report.find("Unit-Specific Model"), pa = report.find("Population Average Model");
  ASSERT_LT(us, pa);
  const std::size_t lvr = report.find("Latent Variable Regression Results", us);
  ASSERT_LT(lvr, pa);
  const std::size_t tau_at = report.rfind("\nTau(beta)\n", lvr);
  ASSERT_GT(tau_at, us);
  const std::vector<double> tau = row_after(report, "INTRCPT2,B10\n", 4, tau_at);
  const double b = row_after(report, "B00,G101*", 1, lvr)[0];
  EXPECT_NEAR(b, tau[1] / tau[0], 2e-4);
  EXPECT_NEAR(b, -0.09363901378, 3e-3);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B10\n", 1, report.find("Var(u*)", lvr))[0], tau[3] - tau[1] * tau[1] / tau[0],
              1e-4);
}

// At the macro limit without convergence a run without a terminal asks no
// one: the answer is no, and the report says that the iterations stopped
// before convergence, as it does for MACROIT:n,N.
TEST(Trv3sNonlinear, MacroLimitWarnsWhateverEndedIt) {
  for (const char* limit : {"MACROIT:2\n", "MACROIT:2,N\n"}) {
    SCOPED_TRACE(limit);
    Workspace ws("nonlinear");
    write_file(ws / "n.cmd", replaced(command_file("BERNOULLI", "Y", "X", "b.out"), "MACROIT:100\n", limit));
    const RunResult r = ws.run({"simbin.mdm", "n.cmd"});
    // the estimates are printed with the warning, on the console too, and the run is no success
    ASSERT_EQ(r.status, 1) << r.console;
    EXPECT_NE(r.console.find("WARNING: the macro iterations were stopped prior to convergence."), std::string::npos)
        << r.console;
    const bool reached = std::string(limit).find(",N") == std::string::npos;
    EXPECT_EQ(r.console.find("Do you want to continue until convergence?"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Standard input is not a terminal, so no one is asked") != std::string::npos, reached)
        << r.console;
    EXPECT_EQ(occurrences(read_file(ws / "b.out"), "WARNING: the macro iterations were stopped prior to convergence."),
              1U);
  }
}

// Criteria of 1e-10, below the rounding of the quantities tested: a change
// at that rounding counts as none, so the macro iterations end when the
// estimates stop moving, not at the limit.
TEST(Trv3sNonlinear, CriteriaBelowTheRoundingAreMet) {
  Workspace ws("nonlinear");
  std::string command = replaced(command_file("BERNOULLI", "Y", "X", "b.out") + "POPAVIT:N\n", "MACROIT:100\n",
                                 "MACROIT:60,N\n");
  command = replaced(command, "STOPMACRO:0.000001\n", "STOPMACRO:0.0000000001\nSTOPMICRO:0.0000000001\n");
  write_file(ws / "n.cmd", command);
  const RunResult r = ws.run({"simbin.mdm", "n.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.console.find("For macro iteration 60/"), std::string::npos) << r.console;
  EXPECT_EQ(read_file(ws / "b.out").find("WARNING"), std::string::npos);
}

// POPAVIT:N: the run ends with the unit-specific model.
TEST(Trv3sNonlinear, NoPopulationAverageModelWhenPopavitIsN) {
  Workspace ws("nonlinear");
  write_file(ws / "n.cmd", command_file("BERNOULLI", "Y", "X", "b.out") + "POPAVIT:N\n");
  const RunResult r = ws.run({"simbin.mdm", "n.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "b.out");
  EXPECT_EQ(occurrences(report, "Unit-Specific Model\n(macro iteration "), 1U) << report;
  EXPECT_EQ(occurrences(report, "Population Average Model"), 0U) << report;
}

// The population-average stage of mlmRev::Mmmec with Tau(pi) and Tau(beta) held at 0.05 and 0.13
// (ESTTAU; the final-point tests take gamma and sigma^2 alone, and the held elements have no
// standard errors: their cells are blank). With POPAVIT: left at its
// default the stage makes one macro iteration with no criterion, a one-step estimate that is
// tested as admissible and estimable only: status 0. With POPAVIT:200 its macro iterations
// reach the fixed point of testdata/nonlinear/population_average.R (the working model built
// from gamma gives gamma again; only the first pass takes the unit-specific gamma to the margin); with POPAVIT:2 they stop short of it: the W_A_R_N_I_N_G line
// before the population-average estimates, on the console too, and status 1.
TEST(Trv3sNonlinear, PopulationAverageStageAtItsCount) {
  struct Row {
    const char* count;
    int status;
  };
  const Row rows[] = {{"", 0}, {"POPAVIT:200\n", 0}, {"POPAVIT:2\n", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    Workspace ws("nonlinear");
    write_file(ws / "n.cmd", command_file("POISSON,EXPECTED", "DEATHS", "UVB", "p.out") + "ESTTAU2:0.05\nESTTAU3:0.13\n" +
                                 row.count);
    const RunResult r = ws.run({"mmmec.mdm", "n.cmd"});
    ASSERT_EQ(r.status, row.status) << r.console;
    const std::string report = read_file(ws / "p.out");
    const std::size_t pa = report.find("Population Average Model");
    ASSERT_NE(pa, std::string::npos) << report;
    const std::size_t fixed = report.find(" Final estimation of fixed effects: (Population-average model)\n", pa);
    ASSERT_NE(fixed, std::string::npos) << report;
    const std::string said = "The final point is not a solution (not stationary): the step of sigma^2 is ";
    if (row.status != 0) {
      const std::size_t warning = report.find(" W_A_R_N_I_N_G: " + said, pa);
      EXPECT_LT(warning, fixed) << report.substr(pa, 400);
      EXPECT_NE(r.console.find(said), std::string::npos) << r.console;
      continue;
    }
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    // both Tau held (and sigma^2 in the linear start): no standard error of theirs, nothing to invert
    EXPECT_EQ(report.find("are not computable"), std::string::npos) << report;
    EXPECT_NE(report.find("\nStandard Errors of Tau(pi)\n INTRCPT1,P0              \n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nStandard Errors of Tau(beta)\n INTRCPT1    \n INTRCPT2,B00\n             \n"),
              std::string::npos)
        << report;
    if (std::string(row.count).empty()) continue;
    EXPECT_NEAR(row_after(report, "INTRCPT3, G000 ", 1, fixed)[0], 0.0144862756, 6e-7);
    EXPECT_NEAR(row_after(report, "INTRCPT3, G100 ", 1, fixed)[0], -0.0343247834, 6e-7);
    EXPECT_NEAR(row_after(report, " Sigma_squared =", 1, pa)[0], 1.0971358187, 6e-6);
  }
}

// Without ESTTAU the population-average passes hold Tau(pi) and Tau(beta) at their unit-specific
// values from pass to pass (mlmRev::Mmmec, twenty passes allowed).
TEST(Trv3sNonlinear, PopulationAveragePassesHoldTau) {
  Workspace ws("nonlinear");
  write_file(ws / "n.cmd", command_file("POISSON,EXPECTED", "DEATHS", "UVB", "p.out") + "POPAVIT:20\n");
  const RunResult r = ws.run({"mmmec.mdm", "n.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "p.out");
  const std::size_t pa = report.find("Population Average Model");
  const std::size_t us = report.rfind("Unit-Specific Model", pa);
  ASSERT_NE(pa, std::string::npos) << report;
  ASSERT_NE(us, std::string::npos) << report;
  for (const char* label : {"\nTau(pi)\n INTRCPT1,P0", "\nTau(beta)\n INTRCPT1    \n INTRCPT2,B00\n"}) {
    const double unit_specific = row_after(report, label, 1, us)[0];
    EXPECT_GT(unit_specific, 0.0) << label;
    EXPECT_EQ(row_after(report, label, 1, pa)[0], unit_specific) << label;
  }
}

// The macro criterion says when to test; the next macro iteration says whether the point is
// PQL's fixed point. mlmRev::Mmmec at the default criterion: macro iteration 5 meets it with
// sigma^2 still 0.004 standard errors from the next, so a sixth is made, which passes, and a
// seventh settles it (each working fit taken to its maximum, the distance still to go below 1e-6
// standard errors): its working model
// has the deviance of the fixed point (testdata/nonlinear/pql_fixed_point.R iterates PQL with
// nlme::lme to a change of 1e-11). Micro iterations cut to one or three a macro iteration go on
// from where the last stopped and reach the same fixed point, the linear start printed as
// estimates, not as a final fit. With MACROIT:4 no sixth is allowed: the estimates of the fifth
// are printed after the W_A_R_N_I_N_G line and the run ends with status 1.
TEST(Trv3sNonlinear, MacroCriterionTestedAtTheFixedPoint) {
  struct Row {
    const char* limit;
    int status;
    const char* last;  // the last unit-specific macro iteration (nullptr: not checked)
  };
  const Row rows[] = {{"MACROIT:100\n", 0, "(macro iteration 7)"},
                      {"MACROIT:100\nMICROIT:1\n", 0, nullptr},
                      {"MACROIT:100\nMICROIT:3\n", 0, nullptr},
                      {"MACROIT:4\n", 1, "(macro iteration 5)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit);
    Workspace ws("nonlinear");
    std::string command = replaced(command_file("POISSON,EXPECTED", "DEATHS", "UVB", "p.out"), "STOPMACRO:0.000001\n", "");
    std::string limited = replaced(command, "MACROIT:100\n", row.limit);
    if (std::string(row.limit).find("MICROIT:") != std::string::npos) limited = replaced(limited, "MICROIT:500\n", "");
    write_file(ws / "n.cmd", limited);
    const RunResult r = ws.run({"mmmec.mdm", "n.cmd"});
    ASSERT_EQ(r.status, row.status) << r.console;
    const std::string report = read_file(ws / "p.out");
    const std::size_t us = report.find("Unit-Specific Model\n");
    ASSERT_NE(us, std::string::npos) << report;
    if (row.last != nullptr) {
      EXPECT_EQ(report.compare(us + 20, std::string(row.last).size(), row.last), 0) << report.substr(us, 60);
    }
    const std::size_t start = report.find("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION");
    ASSERT_NE(start, std::string::npos) << report;
    EXPECT_EQ(report.substr(start, us - start).find("Final estimation"), std::string::npos) << report.substr(start, us - start);
    const std::string said = "The final point is not a solution (not stationary): the step of sigma^2 is ";
    const std::size_t warning = report.find(" W_A_R_N_I_N_G: " + said, us);
    EXPECT_EQ(report.find("WARNING: the macro iterations were stopped prior to convergence."), std::string::npos);
    if (row.status == 0) {
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos);
      EXPECT_NEAR(row_after(report, "Deviance                       =", 1, us)[0], 1224.715459, 2e-5);
    } else {
      ASSERT_NE(warning, std::string::npos) << report;
      EXPECT_LT(warning, report.find(" Sigma_squared =", us));
      EXPECT_EQ(occurrences(report, "W_A_R_N_I_N_G"), 1U);
      const double step = row_after(report, said, 1, warning)[0];
      EXPECT_GT(step, 0.001);
      EXPECT_LT(step, 0.01);
      EXPECT_NE(r.console.find(said), std::string::npos) << r.console;
    }
    // the population-average stage follows either way
    EXPECT_NE(report.find("Population Average Model", us), std::string::npos);
  }
}

const std::string poisson_model =
    "NONLIN:POISSON,DUR\nFIXSIGMA2:1\nLEVEL1:STATUS=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+TRT+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:TRT=INTRCPT3/\nPOPAVIT:N\nCONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\n"
    "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nTITLE:cgd\nOUTPUT:p.out\n";

// survival::cgd, Poisson counts of infections with the exposure DUR, patients within centres: the
// quasi-likelihood fixed point of testdata/cgd/pql_fixed_point.py (each working model at its exact
// maximum) is printed to every digit with status 0 whatever MICROIT:, STOPMICRO: and STOPMACRO:
// say (the working fits are taken to their maxima once the macro criterion is met, and the
// fixed point settles), and with level-1, level-2 or level-3 weights that are all 1.
TEST(Trv3sNonlinear, FixedPointWhateverTheCriteriaAndWeightsOfOne) {
  const char* rows[] = {"MACROIT:500\nSTOPMACRO:0.0000001\nSTOPMICRO:0.00000001\nMICROIT:500\n",
                        "MACROIT:100\nMICROIT:500\n",
                        "MACROIT:100\nMICROIT:10\n",
                        "MACROIT:100\nMICROIT:20\nSTOPMACRO:0.00000001\nSTOPMICRO:0.000001\n",
                        "MACROIT:100\nMICROIT:10\nLEVEL3WEIGHT:W3ONE\n",
                        "MACROIT:100\nMICROIT:10\nLEVEL1WEIGHT:W1ONE\nLEVEL2WEIGHT:W2ONE\n"};
  const std::vector<double> gamma = expected_line("cgd", "poisson_gamma"), se = expected_line("cgd", "poisson_se");
  ASSERT_EQ(gamma.size(), 2u);
  for (const char* extra : rows) {
    SCOPED_TRACE(extra);
    Workspace ws("cgd");
    ASSERT_EQ(ws.run({"-r", "cgd.mdmt"}).status, 0);
    write_file(ws / "p.cmd", extra + poisson_model);
    const RunResult r = ws.run({"cgd.mdm", "p.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string out = read_file(ws / "p.out");
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    const std::size_t us = out.find("Unit-Specific Model\n(macro iteration ");
    ASSERT_NE(us, std::string::npos) << out;
    EXPECT_NEAR(number_after(out, "\nTau(pi)\n INTRCPT1,P0", us), expected_line("cgd", "poisson_tau_pi").at(0), 1e-5);
    EXPECT_NEAR(number_after(out, "INTRCPT2,B00\n", out.find("\nTau(beta)\n", us)), expected_line("cgd", "poisson_tau_beta").at(0),
                1e-5);
    // the model-based standard errors those of the working model (a weighted fit prints the robust
    // ones only)
    const bool weighted = std::string(extra).find("WEIGHT") != std::string::npos;
    const std::size_t fixed = out.find(weighted ? " Final estimation of fixed effects\n (Unit-specific model with robust"
                                                : " Final estimation of fixed effects: (Unit-specific model)\n",
                                       us);
    ASSERT_NE(fixed, std::string::npos) << out;
    const char* labels[] = {"INTRCPT3, G000 ", "INTRCPT3, G010 "};
    for (int g = 0; g < 2; ++g) {
      const std::vector<double> printed = row_after(out, labels[g], 2, fixed);
      EXPECT_NEAR(printed[0], gamma[static_cast<std::size_t>(g)], 1e-6) << labels[g];
      if (!weighted) {
        EXPECT_NEAR(printed[1], se[static_cast<std::size_t>(g)], 1e-6) << labels[g];
      }
    }
  }
}

// lme4::grouseticks, Poisson counts of ticks on chicks within broods within locations (random
// intercepts at both levels): the quasi-likelihood fixed point of testdata/grouse/pql_fixed_point.py
// is printed with status 0 whatever MICROIT:, STOPMICRO: and STOPMACRO: say.  Each macro iteration's
// micro iterations go on from where the last stopped (Tau(beta) and gamma kept): started afresh
// from the starting values' Tau(beta), ten EM iterations fell short of the working model's maximum
// in every other macro iteration, and the macro iterations went to and fro between two points to
// MACROIT:1000 (status 1).
TEST(Trv3sNonlinear, FixedPointWhateverTheMicroSettings) {
  const std::string model = "NONLIN:POISSON\nFIXSIGMA2:1\nLEVEL1:TICKS=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                            "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nPOPAVIT:N\nCONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\n"
                            "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nTITLE:grouse\nOUTPUT:p.out\n";
  const char* rows[] = {"MACROIT:1000\nMICROIT:10\n", "MACROIT:1000\nMICROIT:5\nSTOPMACRO:0.00000001\n"};
  for (const char* extra : rows) {
    SCOPED_TRACE(extra);
    Workspace ws("grouse");
    ASSERT_EQ(ws.run({"-r", "g.mdmt"}).status, 0);
    write_file(ws / "p.cmd", extra + model);
    const RunResult r = ws.run({"g.mdm", "p.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string out = read_file(ws / "p.out");
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    const std::size_t us = out.find("Unit-Specific Model\n(macro iteration ");
    ASSERT_NE(us, std::string::npos) << out;
    EXPECT_NEAR(number_after(out, "\nTau(pi)\n INTRCPT1,P0", us), expected_line("grouse", "pql_tau_pi").at(0), 1e-5);
    EXPECT_NEAR(number_after(out, "INTRCPT2,B00\n", out.find("\nTau(beta)\n", us)),
                expected_line("grouse", "pql_tau_beta").at(0), 1e-5);
    const std::size_t fixed = out.find(" Final estimation of fixed effects: (Unit-specific model)\n", us);
    ASSERT_NE(fixed, std::string::npos) << out;
    const std::vector<double> printed = row_after(out, "INTRCPT3, G000 ", 2, fixed);
    EXPECT_NEAR(printed[0], expected_line("grouse", "pql_gamma").at(0), 1e-6);
    EXPECT_NEAR(printed[1], expected_line("grouse", "pql_se").at(0), 1e-6);
  }
}

// Level-3 weights (2 for the American centres, else 1) whose weighted count of level-2 units is
// below J: the weighted objective's term -1/2 (J - sum w n) ln|Tau(pi)| grows without bound as
// Tau(pi) falls, so it has no maximum; where the iterations take Tau(pi) out of the parameter space
// that is said (not a model to respecify), on the console and in the report, status 15.
TEST(Trv3sNonlinear, WeightedObjectiveWithoutMaximumIsNamed) {
  Workspace ws("cgd");
  ASSERT_EQ(ws.run({"-r", "cgd.mdmt"}).status, 0);
  write_file(ws / "p.cmd", "MACROIT:1000\nMICROIT:10\nLEVEL3WEIGHT:W3\n" + poisson_model);
  const RunResult r = ws.run({"cgd.mdm", "p.cmd"});
  EXPECT_EQ(r.status, 15) << r.console;
  const std::string said = "The weighted objective grows without bound as Tau(pi) -> 0: its term -1/2 (J - sum w n) "
                           "ln|Tau(pi)| has J = 128 level-2 units and a weighted count sum w n = 122.65 of them";
  EXPECT_NE(r.console.find(said), std::string::npos) << r.console;
  const std::string out = read_file(ws / "p.out");
  EXPECT_NE(out.find(said), std::string::npos) << out;
  EXPECT_EQ(out.find("The model should be respecified"), std::string::npos) << out;
}

TEST(Trv3sNonlinear, OutcomesOutOfRangeStop) {
  struct Case {
    const char* mdm;
    std::string command;
    const char* text;
    bool in_report;
  };
  const std::vector<Case> cases = {
      {"simbin.mdm", command_file("BERNOULLI", "Y2", "X", "o.out"),
       "\nPlease check your data.  The outcome variable Y2       must be between 0 and 1.\n\n", true},
      {"mmmec.mdm", command_file("POISSON,EXPZ", "DEATHS", "UVB", "o.out"),
       "\nError: the outcome must be greater than or equal to 0.0, and the\nexposure must be greater than 0.0\n", false},
      {"mmmec.mdm", command_file("BINOMIAL,EXPECTED", "DEATHS", "UVB", "o.out"),
       "\nError: the outcome must be less than or equal to the number of trials.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60));
    Workspace ws("nonlinear");
    write_file(ws / "n.cmd", c.command);
    const RunResult r = ws.run({c.mdm, "n.cmd"});
    EXPECT_NE(r.status, 0);
    const std::string where = c.in_report ? read_file(ws / "o.out") : r.console;
    EXPECT_NE(where.find(c.text), std::string::npos) << where;
  }
}

}  // namespace nonlinear_test
