// TRV3S fits whose maximum lies on the boundary of the parameter space, where a variance is 0,
// against lme4 and exact likelihoods (testdata/boundary/glucose_reference.R), glm and glmer
// (testdata/cgd/glm.R, testdata/infert3/reference.R, testdata/few_level3/reference.R,
// testdata/rise_level3/reference.R), and a tied pair of variance components whose starting values are negative
// (testdata/arabidopsis/contau.R, lme4's deviance function under the constraint).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

namespace boundary_test {

using namespace trv3_test;

const std::string glucose_model =
    "LEVEL1:CONC=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:TIME=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nCONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\nRESFIL1:N\nRESFIL2:N\n"
    "RESFIL3:N\nTITLE:glucose\nOUTPUT:g.out\n";

// nlme's Glucose data (meals within subjects): the subject variance is 0 at the maximum, which EM
// creeps towards. The fit holds it there ("rank 0 of 1") and prints lme4's maximum to every digit
// with status 0, whatever the criterion or the acceleration steps, with level-1, level-2 or level-3
// weights that are all 1, with the meal variance given by ESTTAU2 (the exact likelihood maximised
// under it), and with the outcome times 0.001. Times 1000 the level-1 variance (2253126.36719) has
// more printed digits than the likelihood's rounding settles: the run says so, with status 1.
TEST(Trv3sBoundary, LinearVarianceAtZeroAgainstLme4) {
  struct Row {
    const char* extra;
    const char* reference;  // "glucose" or "given" (the meal variance given at 0.05)
    double scale;           // the outcome's unit
    int status;
  };
  const Row rows[] = {{"", "glucose", 1.0, 0},
                      {"STOPVAL:0.00000001\nDOFISHER:N\n", "glucose", 1.0, 0},
                      {"LEVEL1WEIGHT:ONE1\n", "glucose", 1.0, 0},
                      {"LEVEL3WEIGHT:ONE3\n", "glucose", 1000.0, 1},
                      {"", "glucose", 1000.0, 1},
                      {"ESTTAU2:0.05\n", "given", 1.0, 0},
                      {"ESTTAU2:0.05\nLEVEL2WEIGHT:ONE2\n", "given", 1.0, 0},
                      {"STOPVAL:0.00000001\n", "glucose", 0.001, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.extra) + " outcome times " + std::to_string(row.scale));
    const auto ref = [&row](const std::string& what) { return expected_line("boundary", std::string(row.reference) + "_" + what); };
    Workspace ws("boundary");
    if (row.scale != 1.0) {
      // the outcome in other units, written with the digits it needs
      std::istringstream in(read_file(ws / "l1.dat"));
      std::string subject, meal, scaled;
      double time = 0.0, conc = 0.0, one = 0.0;
      while (in >> subject >> meal >> time >> conc >> one) {
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "%3s%4s%8.2f%16.8f%2.0f\n", subject.c_str(), meal.c_str(), time,
                      conc * row.scale, one);
        scaled += buffer;
      }
      write_file(ws / "l1.dat", scaled);
      write_file(ws / "glu.mdmt", replaced(read_file(ws / "glu.mdmt"), "2F8.2,F2.0", "F8.2,F16.8,F2.0"));
    }
    ASSERT_EQ(ws.run({"-r", "glu.mdmt"}).status, 0);
    const std::string given = row.extra;
    write_file(ws / "g.cmd", "NUMIT:1000\n" + glucose_model + given);
    const RunResult r = ws.run({"glu.mdm", "g.cmd"});
    ASSERT_EQ(r.status, row.status) << r.console;
    const std::string out = read_file(ws / "g.out");
    if (row.status == 0) {
      EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    } else {
      EXPECT_NE(r.console.find("The final point is not a solution (not settled)"), std::string::npos) << r.console;
    }
    const std::size_t fin = out.find("\nTau(beta) is singular: the maximum lies on the boundary of the parameter space, where\n"
                                     "Tau(beta) has rank 0 of 1 (its variance 0)");
    ASSERT_NE(fin, std::string::npos) << out;
    // each printed number the reference's to its last digit, in other units the original run's
    // last digit mapped through the change
    const double s = row.scale, u = std::max(s, 1.0);
    EXPECT_NEAR(number_after(out, "Deviance                       =", fin), ref("deviance").at(0) + 2.0 * 376.0 * std::log(s),
                1e-6 * (1.0 + 1e-6));
    // (a weighted fit prints the table with robust standard errors only)
    const std::size_t fixed = out.find(" Final estimation of fixed effects", fin);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G000", 1, fixed)[0], ref("gamma").at(0) * s, 1e-6 * u);
    EXPECT_NEAR(row_after(out, "INTRCPT3, G100", 1, fixed)[0], ref("gamma").at(1) * s, 1e-6 * u);
    EXPECT_NEAR(number_after(out, " Sigma_squared =", fin), ref("sigma2").at(0) * s * s, 1e-5 * u * u);
    EXPECT_EQ(number_after(out, "INTRCPT2,B00\n", out.find("\nTau(beta)\n", fin)), 0.0);
    const double tau_pi = given.find("ESTTAU2") == std::string::npos ? ref("tau_pi").at(0) : 0.05;
    EXPECT_NEAR(number_after(out, "\nTau(pi)\n INTRCPT1,P0", fin), tau_pi * s * s, 1e-5 * u * u);
  }
}

const std::string bernoulli_model =
    "NONLIN:BERNOULLI\nFIXSIGMA2:1\nMACROIT:100\nLEVEL1:STATUS=INTRCPT1+LDUR\nLEVEL2:INTRCPT1=INTRCPT2+TRT+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:TRT=INTRCPT3/\nLEVEL2:LDUR=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "CONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nTITLE:cgd\nOUTPUT:b.out\n";

// survival::cgd, infections of patients within centres: the Bernoulli model's quasi-likelihood fixed
// point and its maximum have both variances 0 (glmer and glmmPQL), the logistic regression of
// testdata/cgd/glm.R. The macro iterations hold both at 0 and reach that fixed point whatever
// MICROIT:, STOPMACRO: and weights of 1 say; the sixth-order Laplace stage starts there without the
// random effects, finds the likelihood falling from the boundary into the interior, and prints the
// logistic regression's deviance; the population-average stage holds both at 0 too. Status 0.
TEST(Trv3sBoundary, QuasiLikelihoodAndLaplaceAtZeroAgainstGlm) {
  struct Row {
    const char* extra;
    bool laplace;
  };
  const Row rows[] = {{"MICROIT:10\nPOPAVIT:N\n", false},
                      {"MICROIT:1\nPOPAVIT:2\n", false},
                      {"MICROIT:100\nSTOPMACRO:0.00000001\nPOPAVIT:N\n", false},
                      {"MICROIT:10\nLEVEL3WEIGHT:W3ONE\nLEVEL1WEIGHT:W1ONE\nPOPAVIT:N\n", false},
                      {"MICROIT:10\nLAPLACE:Y,200\nPOPAVIT:N\n", true}};
  const std::vector<double> gamma = expected_line("cgd", "bernoulli_gamma"), se = expected_line("cgd", "bernoulli_se");
  ASSERT_EQ(gamma.size(), 3u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    Workspace ws("cgd");
    ASSERT_EQ(ws.run({"-r", "cgd.mdmt"}).status, 0);
    write_file(ws / "b.cmd", row.extra + bernoulli_model);
    const RunResult r = ws.run({"cgd.mdm", "b.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string out = read_file(ws / "b.out");
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    const std::size_t us = out.find("Unit-Specific Model\n(macro iteration ");
    ASSERT_NE(us, std::string::npos) << out;
    for (const char* tau : {"Tau(pi)", "Tau(beta)"}) {
      const std::string said = std::string(tau) + " is singular: the maximum lies on the boundary of the parameter space, where\n" +
                               tau + " has rank 0 of 1 (its variance 0)";
      EXPECT_NE(out.find(said, us), std::string::npos) << out;
    }
    // the model-based standard errors those of the logistic regression (a weighted fit prints the
    // robust ones only)
    const bool weighted = std::string(row.extra).find("WEIGHT") != std::string::npos;
    const std::size_t fixed = out.find(weighted ? " Final estimation of fixed effects\n (Unit-specific model with robust"
                                                : " Final estimation of fixed effects: (Unit-specific model)\n",
                                       us);
    ASSERT_NE(fixed, std::string::npos) << out;
    const char* labels[] = {"INTRCPT3, G000 ", "INTRCPT3, G010 ", "INTRCPT3, G100 "};
    for (int g = 0; g < 3; ++g) {
      const std::vector<double> printed = row_after(out, labels[g], 2, fixed);
      EXPECT_NEAR(printed[0], gamma[static_cast<std::size_t>(g)], 1e-6) << labels[g];
      if (!weighted) {
        EXPECT_NEAR(printed[1], se[static_cast<std::size_t>(g)], 1e-6) << labels[g];
      }
    }
    const std::size_t pa = out.find("Population Average Model");
    EXPECT_EQ(pa != std::string::npos, std::string(row.extra).find("POPAVIT:2") != std::string::npos);
    if (pa != std::string::npos) {
      // with both variances 0 the marginal model is the conditional one
      const std::size_t pa_fixed = out.find("(Population-average model)", pa);
      EXPECT_NEAR(row_after(out, labels[2], 1, pa_fixed)[0], gamma[2], 1e-6);
    }
    if (!row.laplace) continue;
    const std::size_t lp = out.find("Laplace Model\n(macro iteration ");
    ASSERT_NE(lp, std::string::npos) << out;
    EXPECT_NE(out.find("Tau(pi) has rank 0 of 1 (its variance 0)", lp), std::string::npos);
    EXPECT_NE(out.find("Tau(beta) has rank 0 of 1 (its variance 0)", lp), std::string::npos);
    const std::size_t lfixed = out.find(" Final estimation of fixed effects\n (Laplace)\n", lp);
    for (int g = 0; g < 3; ++g)
      EXPECT_NEAR(row_after(out, labels[g], 1, lfixed)[0], gamma[static_cast<std::size_t>(g)], 1e-6) << labels[g];
    EXPECT_NEAR(number_after(out, "Deviance                       =", lfixed), expected_line("cgd", "bernoulli_deviance").at(0),
                1e-6);
  }
}

// lme4's Arabidopsis with the population intercept's and CLIP slope's variances tied (CONTAU3:1,3):
// their starting values are negative; the automatic fix-up mends them as it mends untied ones and
// ties them again, and the fit reaches the constrained maximum of testdata/arabidopsis/contau.R
// (the unconstrained one has Tau(beta) singular), also with the outcome times 1000.
TEST(Trv3sBoundary, TiedVariancesStartingNegativeReachTheConstrainedMaximum) {
  for (const double scale : {1.0, 1000.0}) {
    SCOPED_TRACE(scale);
    const auto ref = [](const std::string& what) { return expected_line("arabidopsis", "tied_" + what); };
    Workspace ws("arabidopsis");
    if (scale != 1.0) {
      std::istringstream in(read_file(ws / "a1.dat"));
      std::string line, scaled;
      while (std::getline(in, line)) {
        char buffer[80];
        std::snprintf(buffer, sizeof buffer, "%s%16.8f%s\n", line.substr(0, 7).c_str(), std::stod(line.substr(7, 12)) * scale,
                      line.substr(19).c_str());
        scaled += buffer;
      }
      write_file(ws / "a1.dat", scaled);
      write_file(ws / "a.mdmt", replaced(read_file(ws / "a.mdmt"), "F12.8", "F16.8"));
    }
    ASSERT_EQ(ws.run({"-r", "a.mdmt"}).status, 0);
    write_file(ws / "c.cmd",
               "NUMIT:1000\nLEVEL1:Y=INTRCPT1+NUTR+CLIP+RACK2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
               "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:NUTR=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
               "LEVEL2:CLIP=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:RACK2=INTRCPT2/\n"
               "LEVEL3:INTRCPT2=INTRCPT3/\nCONTAU3:1,3\nCONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\nRESFIL1:N\nRESFIL2:N\n"
               "RESFIL3:N\nTITLE:a\nOUTPUT:c.out\n");
    const RunResult r = ws.run({"a.mdm", "c.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string out = read_file(ws / "c.out");
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to compute Tau(beta)(0)"), std::string::npos) << out;
    const std::size_t fin = out.find("Iterations stopped due to small change in likelihood function");
    ASSERT_NE(fin, std::string::npos) << out;
    const double u = scale;
    EXPECT_NEAR(number_after(out, "Deviance                       =", fin), ref("deviance").at(0) + 2.0 * 625.0 * std::log(scale),
                1e-6 * (1.0 + 1e-6));
    const std::vector<double> beta = row_after(out, "INTRCPT2,B20\n", 4, out.find("\nTau(beta)\n", fin));
    const std::vector<double> tied = ref("tau_beta");
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_NEAR(beta[0], tied[0] * u * u, 1e-5 * u * u);
    EXPECT_NEAR(beta[1], tied[1] * u * u, 1e-5 * u * u);
    EXPECT_EQ(beta[3], beta[0]);
    EXPECT_NEAR(number_after(out, "\nTau(pi)\n INTRCPT1,P0", fin), ref("tau_pi").at(0) * u * u, 1e-5 * u * u);
    EXPECT_NEAR(number_after(out, " Sigma_squared =", fin), ref("sigma2").at(0) * u * u, 1e-5 * u * u);
    const std::size_t fixed = out.find(" Final estimation of fixed effects:", fin);
    const char* labels[] = {"INTRCPT3, G000", "INTRCPT3, G100", "INTRCPT3, G200", "INTRCPT3, G300"};
    for (int g = 0; g < 4; ++g)
      EXPECT_NEAR(row_after(out, labels[g], 1, fixed)[0], ref("gamma").at(static_cast<std::size_t>(g)) * u, 1e-6 * u) << labels[g];
  }
}

const std::string few_level3_model =
    "NONLIN:BERNOULLI\nFIXSIGMA2:1\nMACROIT:200\nMICROIT:10\nLEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:W=INTRCPT3/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n";
const std::string few_level3_tail =
    "LAPLACE:Y,100\nPOPAVIT:N\nCONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nTITLE:t\nOUTPUT:b.out\n";

// The sixth-order Laplace stage after a quasi-likelihood fit that holds variances at 0, with few
// level-3 units (3 and 4, no more than the parameters, so that the outer products of their scores
// cannot be inverted): datasets::infert in education groups, both variances 0 at the maximum (the
// logistic regression, testdata/infert3/reference.R), and Bernoulli records in 4 level-3 units
// without a level-2 effect (testdata/few_level3), the level-2 variance 0 and the level-3 variance
// 1.09 at the maximum (testdata/few_level3/reference.R, the exact likelihood; the sixth-order
// approximation is within 6e-4 of its gammas, 4e-3 of its variance and 9e-3 of its deviance here).
// Each stage starts without the random effects held at 0, reaches the maximum on that boundary,
// names the variances at 0 and ends with status 0; the logistic regression's standard errors are
// those of X'WX.  (MICROIT:10: the quasi-likelihood fixed point is the same under any micro settings.)
TEST(Trv3sBoundary, LaplaceFromVariancesHeldAtZeroWithFewLevel3Units) {
  struct Row {
    const char* fixture;
    const char* mdmt;
    const char* mdm;
    const char* model;
    std::vector<const char*> labels;  // the gammas in the order of the reference
    bool pi_zero, beta_zero;
  };
  const Row rows[] = {
      {"infert3", "i3.mdmt", "i3.mdm",
       "NONLIN:BERNOULLI\nFIXSIGMA2:1\nMACROIT:200\nMICROIT:10\nLEVEL1:CASEC=INTRCPT1+SPONT+INDUCED\n"
       "LEVEL2:INTRCPT1=INTRCPT2+AGE+PARITY+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:AGE=INTRCPT3/\n"
       "LEVEL3:PARITY=INTRCPT3/\nLEVEL2:SPONT=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:INDUCED=INTRCPT2/\n"
       "LEVEL3:INTRCPT2=INTRCPT3/\n",
       {"INTRCPT3, G000 ", "INTRCPT3, G010 ", "INTRCPT3, G020 ", "INTRCPT3, G100 ", "INTRCPT3, G200 "}, true, true},
      {"few_level3", "s.mdmt", "s.mdm", few_level3_model.c_str(),
       {"INTRCPT3, G000 ", "INTRCPT3, G010 ", "INTRCPT3, G100 "}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    Workspace ws(row.fixture);
    ASSERT_EQ(ws.run({"-r", row.mdmt}).status, 0);
    write_file(ws / "b.cmd", std::string(row.model) + few_level3_tail);
    const RunResult r = ws.run({row.mdm, "b.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.console.find("Unable to"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("WHOOPS"), std::string::npos) << r.console;
    const std::string out = read_file(ws / "b.out");
    EXPECT_EQ(out.find("W_A_R_N_I_N_G"), std::string::npos) << out;
    const std::size_t lp = out.find("Laplace Model\n(macro iteration ");
    ASSERT_NE(lp, std::string::npos) << out;
    EXPECT_EQ(out.find("Tau(pi) has rank 0 of 1 (its variance 0)", lp) != std::string::npos, row.pi_zero);
    EXPECT_EQ(out.find("Tau(beta) has rank 0 of 1 (its variance 0)", lp) != std::string::npos, row.beta_zero);
    const std::vector<double> gamma = expected_line(row.fixture, "gamma");
    ASSERT_EQ(gamma.size(), row.labels.size());
    const std::size_t fixed = out.find(" Final estimation of fixed effects\n (Laplace)\n", lp);
    ASSERT_NE(fixed, std::string::npos) << out;
    const bool exact = row.beta_zero;  // no random effect left: the logistic regression itself
    for (std::size_t g = 0; g < gamma.size(); ++g) {
      const std::vector<double> printed = row_after(out, row.labels[g], 2, fixed);
      EXPECT_NEAR(printed[0], gamma[g], exact ? 1e-6 : 1e-3) << row.labels[g];
      if (exact) {
        EXPECT_NEAR(printed[1], expected_line(row.fixture, "se")[g], 1e-6) << row.labels[g];
      }
    }
    const double deviance = number_after(out, "Deviance                       =", fixed);
    EXPECT_NEAR(deviance, expected_line(row.fixture, "deviance").at(0), exact ? 1e-6 : 1.5e-2);
    if (!exact) {
      EXPECT_NEAR(number_after(out, "\nTau(beta)\n INTRCPT1    \n INTRCPT2,B00\n", lp),
                  expected_line(row.fixture, "tau_beta").at(0), 6e-3);
    }
  }
}

// A stage that cannot leave the boundary it starts on says so: Bernoulli pairs in 4 level-3 units
// (testdata/rise_level3) whose quasi-likelihood fit holds both variances at 0, while the maximum has
// both positive (glmer: 0.43 and 0.74, its deviance 9 below the logistic regression's,
// testdata/rise_level3/reference.R). The Laplace stage starts without both random effects, reaches
// the logistic regression there, finds its likelihood rising into the interior, and says the point
// is not a solution in the report and on the console; status 1.
TEST(Trv3sBoundary, LaplaceStartedOnABoundaryItsLikelihoodRisesFromSaysSo) {
  Workspace ws("rise_level3");
  ASSERT_EQ(ws.run({"-r", "s.mdmt"}).status, 0);
  write_file(ws / "b.cmd", few_level3_model + few_level3_tail);
  const RunResult r = ws.run({"s.mdm", "b.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  const std::string said =
      "The final point is not a solution (not stationary): the sixth-order likelihood rises from the boundary where "
      "the quasi-likelihood fit holds Tau(pi) and Tau(beta) at 0 into the interior, where its maximum lies";
  EXPECT_NE(r.console.find(said), std::string::npos) << r.console;
  const std::string out = read_file(ws / "b.out");
  const std::size_t lp = out.find("Laplace Model\n(macro iteration ");
  ASSERT_NE(lp, std::string::npos) << out;
  EXPECT_NE(out.find(" W_A_R_N_I_N_G: " + said, lp), std::string::npos) << out;
  // the point printed is the boundary's own, the logistic regression, well below glmer's maximum
  const std::size_t fixed = out.find(" Final estimation of fixed effects\n (Laplace)\n", lp);
  ASSERT_NE(fixed, std::string::npos) << out;
  const std::vector<double> gamma = expected_line("rise_level3", "gamma");
  const char* labels[] = {"INTRCPT3, G000 ", "INTRCPT3, G010 ", "INTRCPT3, G100 "};
  for (std::size_t g = 0; g < 3; ++g) EXPECT_NEAR(row_after(out, labels[g], 1, fixed)[0], gamma[g], 1e-6) << labels[g];
  const double deviance = number_after(out, "Deviance                       =", fixed);
  EXPECT_NEAR(deviance, expected_line("rise_level3", "deviance").at(0), 1e-6);
  EXPECT_GT(deviance, expected_line("rise_level3", "glmer_deviance").at(0) + 5.0);
}

}  // namespace boundary_test
