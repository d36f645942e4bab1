// Laplace-6 estimation of a Bernoulli three-level model against the exact
// maximum likelihood by nested Gauss-Hermite quadrature
// (testdata/laplace/make_fixture.R writes the data and prints the reference),
// the duplication matrix, and the refusal of non-Bernoulli models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "estimation/laplace6.h"
#include "run_support.h"

namespace laplace_test {

using namespace trv3_test;

std::string laplace_command(const std::string& nonlin, const std::string& extra) {
  return "MICROIT:500\nMACROIT:100\nNONLIN:" + nonlin +
         "\nLAPLACE:Y,50\n"
         "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM/\n"
         "LEVEL3:W=INTRCPT3/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n"
         "HYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:laplace\nOUTPUT:l.out\n" +
         extra;
}

TEST(Trv3sLaplace, DuplicationMatrix) {
  // D_1 is 1 x 1; D_3 has its ones at the (row, column) pairs of the lower triangle row by row.
  double d1 = 0.0;
  trv::trv3::duplication_matrix(1, &d1, 1);
  EXPECT_EQ(d1, 1.0);
  std::vector<double> d3(9 * 6, 7.0);
  trv::trv3::duplication_matrix(3, d3.data(), 6);
  const std::vector<std::pair<int, int>> ones = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {2, 3},
                                                 {6, 3}, {5, 4}, {7, 4}, {8, 5}};
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 6; ++c) {
      bool one = false;
      for (const auto& p : ones) one = one || (p.first == r && p.second == c);
      EXPECT_EQ(d3[static_cast<std::size_t>(r * 6 + c)], one ? 1.0 : 0.0) << r << "," << c;
    }
  }
}

TEST(Trv3sLaplace, SimulatedAgainstQuadrature) {
  Workspace ws("laplace");
  write_file(ws / "l.cmd", laplace_command("BERNOULLI", "PRINTVARIANCE-COVARIANCE:Y\nGRAPHGAMMAS:l.geq\n"));
  const RunResult r = ws.run({"sim.mdm", "l.cmd"});
  // The criterion first stops the stage at its 31st call, short of stationarity: it goes on until
  // no step it tries raises the likelihood, where the gradient of its likelihood still asks for a
  // step (its own score leaves out the terms pairing records of different level-2 units); the
  // test's Newton steps carry it to the maximum of the sixth-order likelihood
  // (testdata/laplace/laplace6_reference.py), every printed digit, and the run ends with status 0.
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("The likelihood at Laplace iteration 2 is "), std::string::npos);
  const std::string report = read_file(ws / "l.out");
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  const std::string expected = read_file(ws / "expected.txt");
  const std::vector<double> laplace_gamma = row_after(expected, "Laplace-6 gamma (intercept, X, W, Z)", 4);
  const std::vector<double> laplace_taus = row_after(expected, "Laplace-6 Tau(pi) Tau(beta)", 2);
  const std::string heading = "RESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: ";
  EXPECT_EQ(occurrences(report, heading + "Laplace Model\n(macro iteration "), 1U);
  const std::size_t us = report.find(heading + "Unit-Specific Model");
  const std::size_t lp = report.find(heading + "Laplace Model");
  const std::size_t pa = report.find(heading + "\nPopulation Average Model");
  ASSERT_LT(us, lp);
  ASSERT_LT(lp, pa);
  // Exact ML (testdata/laplace/expected.txt): gamma for the intercept, X, W, Z; Tau(pi), Tau(beta).
  EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, lp)[0], 0.60523, 0.03 * 0.60523);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", lp))[0], 0.49873, 0.03 * 0.49873);
  const std::size_t fixed = report.find(" Final estimation of fixed effects\n (Laplace)\n", lp);
  ASSERT_LT(fixed, pa);
  const struct {
    const char* row;
    double gamma;
  } gammas[] = {{"INTRCPT3, G000 ", -0.56440},
                {"Z, G001 ", -0.52368},
                {"INTRCPT3, G010 ", 0.60200},
                {"INTRCPT3, G100 ", 0.67474}};
  for (const auto& g : gammas)
    EXPECT_NEAR(row_after(report, g.row, 1, fixed)[0], g.gamma, 0.01 * std::fabs(g.gamma)) << g.row;
  // The maximum of the sixth-order likelihood, every printed digit.
  EXPECT_NEAR(row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, lp)[0], laplace_taus.at(0), 6e-6);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", lp))[0], laplace_taus.at(1), 6e-6);
  const char* rows[] = {"INTRCPT3, G000 ", "INTRCPT3, G100 ", "INTRCPT3, G010 ", "Z, G001 "};  // intercept, X, W, Z
  for (std::size_t g = 0; g < 4; ++g)
    EXPECT_NEAR(row_after(report, rows[g], 1, fixed)[0], laplace_gamma.at(g), 6e-7) << rows[g];
  // The printed likelihood and the deviance that follows the Laplace block:
  // -2 log L of the Bernoulli data, that of the sixth-order maximum, near that of the
  // quadrature maximum (-2675.19161).
  const double ll = row_after(report, "is", 1, report.find("The likelihood at Laplace iteration ", lp))[0];
  const double deviance = row_after(report, "Deviance                       =", 1, fixed)[0];
  EXPECT_NEAR(deviance, -2.0 * ll, 1e-5 * std::fabs(ll) + 0.01);
  EXPECT_NEAR(deviance, -2.0 * row_after(expected, "Laplace-6 log-likelihood", 1).at(0), 6e-7);
  EXPECT_NEAR(deviance, 2.0 * 2675.19161, 5.0);
  // Standard errors from the inverse information: the stage files hold it.
  const std::string taus = read_file(ws / "tauvcl6.dat"), gammas_file = read_file(ws / "gamvcl6.dat");
  EXPECT_EQ(occurrences(taus, "\n"), 4U);
  const double se_pi = row_after(report, "\nStandard Errors of Tau\n INTRCPT1,P0", 1, lp)[0];
  EXPECT_NEAR(std::sqrt(row_after(taus, "\n", 1, taus.find('\n', taus.find('\n') + 1))[0]), se_pi, 1e-4);
  const std::vector<double> g0 = row_after(report, "INTRCPT3, G000 ", 2, fixed);
  EXPECT_NEAR(std::strtod(gammas_file.c_str(), nullptr), g0[0], 1e-6);
  EXPECT_NEAR(std::sqrt(row_after(gammas_file, "\n", 1, 0)[0]), g0[1], 1e-5);
  // The graph file's two unit-specific vectors carry the Laplace estimates.
  const std::string graph = read_file(ws / "l.geq");
  ASSERT_GT(graph.size(), 14U + 3 * 8 * 4);
  EXPECT_NEAR(f64_at(graph, 14), g0[0], 1e-6);
  EXPECT_NEAR(f64_at(graph, 14 + 8 * 4), g0[0], 1e-6);
  EXPECT_NE(
      report.find("gamvcl6.dat, containing the Laplace variance-covariance matrix of gamma\n\thas been created.\n", pa),
      std::string::npos);
}

// An interior maximum the stage used to give up on: the trial of its second
// step lies where the posterior modes of some units do not settle, which now
// counts as a rejected step.  References (testdata/laplace_interior/make.R,
// expected.txt): the sixth-order Laplace log-likelihood maximised in R, its
// outer-product standard errors, and the first-order Laplace fit of glmer.
TEST(Trv3sLaplace, InteriorMaximumReachedPastAnUnsettledTrial) {
  Workspace ws("laplace_interior");
  write_file(ws / "l.cmd",
             "MICROIT:500\nMACROIT:100\nNONLIN:BERNOULLI\nLAPLACE:Y,50\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
             "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\n"
             "LEVEL3:INTRCPT2=INTRCPT3/\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\n"
             "TITLE:interior\nOUTPUT:l.out\n");
  const RunResult r = ws.run({"interior.mdm", "l.cmd"});
  // The stage comes to rest short of the maximum of its likelihood (below), which the final-point
  // test finds; its Newton steps carry it there, and the run ends with status 0.
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.console.find("Unable to produce Laplace results"), std::string::npos);
  EXPECT_EQ(r.console.find("The likelihood at Laplace iteration 50 "), std::string::npos) << "budget used up";
  const std::string report = read_file(ws / "l.out");
  const std::size_t lp = report.find("LOGIT LINK FUNCTION: Laplace Model");
  ASSERT_NE(lp, std::string::npos) << report;
  const std::size_t fixed = report.find(" Final estimation of fixed effects\n (Laplace)\n", lp);
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  const double tau_pi = row_after(report, "\nTau(pi)\n INTRCPT1,P0", 1, lp)[0];
  const double tau_beta = row_after(report, "INTRCPT2,B00\n", 1, report.find("\nTau(beta)\n", lp))[0];
  const std::vector<double> g0 = row_after(report, "INTRCPT3, G000 ", 2, fixed);
  const std::vector<double> g1 = row_after(report, "INTRCPT3, G100 ", 2, fixed);
  const double ll = row_after(report, "is", 1, report.find("The likelihood at Laplace iteration ", lp))[0];
  const double deviance = row_after(report, "Deviance                       =", 1, fixed)[0];
  // The maximum of the sixth-order approximation, every printed digit. The stage's score leaves
  // out the terms that pair records of different level-2 units, so its own steps settle about
  // 1e-3 (relative) short of it; the test's Newton steps on the likelihood's gradient go on.
  EXPECT_NEAR(tau_pi, 2.834499007, 6e-6);
  EXPECT_NEAR(tau_beta, 1.465837931, 6e-6);
  EXPECT_NEAR(g0[0], -0.5465540259, 6e-7);
  EXPECT_NEAR(g1[0], 0.6206151019, 6e-7);
  EXPECT_NEAR(ll, -1484.81293, 5e-4);
  EXPECT_NEAR(deviance, 2969.62586, 6e-6);
  // Standard errors from the summed outer products of the level-3 units' scores.
  EXPECT_NEAR(g0[1], 0.6287182021, 0.01 * 0.6287182021);
  EXPECT_NEAR(g1[1], 0.06998269819, 0.01 * 0.06998269819);
  EXPECT_NEAR(row_after(report, "\nStandard Errors of Tau\n INTRCPT1,P0", 1, lp)[0], 0.659116878, 0.01 * 0.659116878);
  EXPECT_NEAR(row_after(report, "INTRCPT2,B00\n", 1, report.find("\nStandard Errors of Tau(beta)\n", lp))[0],
              1.400407273, 0.01 * 1.400407273);
  // The first-order Laplace fit (glmer): the same fixed effects to the first
  // two decimals; the sixth-order terms raise Tau(pi) by 7 % and the
  // log-likelihood by 5.
  EXPECT_NEAR(g0[0], -0.5445743604, 0.005);
  EXPECT_NEAR(g1[0], 0.6185938856, 0.005);
  EXPECT_NEAR(tau_pi, 2.646718354, 0.08 * 2.646718354);
  EXPECT_NEAR(tau_beta, 1.458039816, 0.01 * 1.458039816);
  EXPECT_NEAR(deviance, 2979.530903, 12.0);
}

// lmerTest's ham data as a Bernoulli outcome (liking 6 or more), two ratings per consumer and
// product within consumers: the sixth-order likelihood climbs from the quasi-likelihood fit's
// Tau(pi) 3.55 to 36.4 (LAPLACE:Y,1000 converges there), where the exact likelihood's maximum has
// Tau(pi) 8.69 (testdata/ham/exact.R, nested quadrature). On the way its sixth-order terms are
// not below half its fourth-order ones (0.8 of them at the start, 1.8 at 36.4), and the stage
// says that its expansion does not hold, on the console and in the report before its estimates:
// status 1 (here after the five iterations the test allows). The fits whose expansion holds (the
// other tests here, where the ratio is 0.05 and 0.26) say nothing.
TEST(Trv3sLaplace, ExpansionThatCannotHoldIsSaid) {
  Workspace ws("ham");
  ASSERT_EQ(ws.run({"-r", "h.mdmt"}).status, 0);
  write_file(ws / "h.cmd",
             "NONLIN:BERNOULLI\nFIXSIGMA2:1\nMACROIT:100\nMICROIT:10\nLEVEL1:LBIN=INTRCPT1+INFO\n"
             "LEVEL2:INTRCPT1=INTRCPT2+P2+P3+P4+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:P2=INTRCPT3/\n"
             "LEVEL3:P3=INTRCPT3/\nLEVEL3:P4=INTRCPT3/\nLEVEL2:INFO=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
             "POPAVIT:N\nLAPLACE:Y,5\nCONSTRAIN:N\nLVR-BETA:N\nHYPOTH:n\nRESFIL1:N\nRESFIL2:N\nRESFIL3:N\n"
             "FULLOUTPUT:N\nTITLE:ham\nOUTPUT:h.out\n");
  const RunResult r = ws.run({"h.mdm", "h.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  const std::string said = "The sixth-order Laplace approximation does not hold at these estimates: its sixth-order "
                           "terms are ";
  EXPECT_NE(r.console.find(said), std::string::npos) << r.console;
  const std::string out = read_file(ws / "h.out");
  const std::size_t lp = out.find("Laplace Model\n(macro iteration ");
  ASSERT_NE(lp, std::string::npos) << out;
  const std::size_t warning = out.find(" W_A_R_N_I_N_G: " + said, lp);
  ASSERT_NE(warning, std::string::npos) << out;
  EXPECT_LT(warning, out.find("\nTau(pi)\n", lp));
  EXPECT_GE(number_after(out, said, lp), 0.5);
}

// Two level-3 units (testdata/laplace/make_fixture.R) and a level-3 predictor: the level-3 variance is
// 0 at the maximum (testdata/laplace/small_boundary.R, glmer). The outer products of two units'
// scores cannot be inverted, so the stage steps on the likelihood's curvature; its steps leave the
// parameter space towards Tau(beta) = 0, where it is made again without the level-3 random effect,
// reaches the maximum there (sixth-order against the exact likelihood: within its approximation),
// finds the likelihood falling into the interior, names the variance at 0 and ends with status 0.
TEST(Trv3sLaplace, FewLevel3UnitsReachTheMaximumOnTheBoundary) {
  Workspace ws("laplace");
  write_file(ws / "l.cmd", laplace_command("BERNOULLI", "PRINTVARIANCE-COVARIANCE:Y\n"));
  const RunResult r = ws.run({"small.mdm", "l.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.console.find("Unable to"), std::string::npos) << r.console;
  const std::string report = read_file(ws / "l.out");
  const std::size_t lp = report.find("Laplace Model\n(macro iteration ");
  ASSERT_NE(lp, std::string::npos) << report;
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  EXPECT_NE(report.find("Tau(beta) has rank 0 of 1 (its variance 0)", lp), std::string::npos) << report;
  EXPECT_NE(report.find("The standard errors are from the curvature of the likelihood.", lp), std::string::npos);
  const std::string expected = read_file(ws / "expected.txt");
  const std::vector<double> gamma = row_after(expected, "small boundary gamma (intercept, X, W, Z)", 4);
  const std::size_t fixed = report.find(" Final estimation of fixed effects\n (Laplace)", lp);
  const char* labels[] = {"INTRCPT3, G000", "Z, G001", "INTRCPT3, G010", "INTRCPT3, G100"};
  const int order[] = {0, 3, 2, 1};  // the table's rows: intercept, Z, W, X
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(row_after(report, labels[k], 1, fixed)[0], gamma[static_cast<std::size_t>(order[k])], 2e-3) << labels[k];
  EXPECT_NEAR(number_after(report, "\nTau(pi)\n INTRCPT1,P0", lp), row_after(expected, "small boundary Tau(pi)", 1)[0],
              1e-3);
  EXPECT_FALSE(read_file(ws / "gamvcl6.dat").empty());
}

// Estimates that the iteration budget cut short are printed with a warning,
// and the run ends with status 1.
TEST(Trv3sLaplace, BudgetUsedUpBeforeConvergenceIsSaid) {
  Workspace ws("laplace");
  write_file(ws / "l.cmd", replaced(laplace_command("BERNOULLI", ""), "LAPLACE:Y,50", "LAPLACE:Y,2"));
  const RunResult r = ws.run({"sim.mdm", "l.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  const std::string warning =
      "\nWARNING: the Laplace iterations were stopped prior to convergence.\nYou may want to re-run the analysis "
      "with a higher number of Laplace iterations.\n";
  EXPECT_NE(r.console.find(warning), std::string::npos) << r.console;
  const std::string report = read_file(ws / "l.out");
  const std::size_t lp = report.find("LOGIT LINK FUNCTION: Laplace Model");
  ASSERT_NE(lp, std::string::npos);
  const std::size_t deviance = report.find("Deviance                       =", lp);
  ASSERT_NE(deviance, std::string::npos);
  EXPECT_EQ(occurrences(report, warning), 1U);
  EXPECT_GT(report.find(warning), deviance);
  EXPECT_LT(report.find(warning), report.find("Population Average Model", lp));
}

// The final-point test where the criterion first stops the stage (its 31st call on sim.mdm): the
// likelihood's gradient still asks for a step of Tau(pi) of 0.0026 standard errors. With no
// iteration left to go on with, the estimates are printed after a line that says so, the console
// repeats it and the run ends with status 1.
TEST(Trv3sLaplace, PointShortOfStationarityAtTheLimitIsSaid) {
  Workspace ws("laplace");
  write_file(ws / "l.cmd", replaced(laplace_command("BERNOULLI", ""), "LAPLACE:Y,50", "LAPLACE:Y,31"));
  const RunResult r = ws.run({"sim.mdm", "l.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  const std::string said =
      "The final point is not a solution (not stationary): the step of Tau(pi)(INTRCPT1,INTRCPT1) is ";
  EXPECT_NE(r.console.find("\n" + said), std::string::npos) << r.console;
  const std::string report = read_file(ws / "l.out");
  const std::size_t lp = report.find("LOGIT LINK FUNCTION: Laplace Model");
  ASSERT_NE(lp, std::string::npos) << report;
  const std::size_t warning = report.find(" W_A_R_N_I_N_G: " + said, lp);
  ASSERT_NE(warning, std::string::npos) << report;
  EXPECT_LT(warning, report.find("\nTau(pi)\n", lp));
  EXPECT_GT(row_after(report, said, 1, lp)[0], 0.001);
  EXPECT_EQ(occurrences(report, "W_A_R_N_I_N_G"), 1U);
  EXPECT_EQ(report.find("prior to convergence", lp), std::string::npos);
}

TEST(Trv3sLaplace, RefusedForOtherOutcomes) {
  for (const char* nonlin : {"BINOMIAL,X", "POISSON"}) {
    SCOPED_TRACE(nonlin);
    Workspace ws("laplace");
    write_file(ws / "l.cmd", laplace_command(nonlin, ""));
    const RunResult r = ws.run({"sim.mdm", "l.cmd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.console + read_file(ws / "l.out")).find("LaPlace iterations may only be done on Bernoulli analyses."),
              std::string::npos)
        << r.console;
  }
}

// Values or equalities set for elements of Tau (ESTTAU2:, ESTTAU3:, CONTAU2:, CONTAU3:) would not
// hold in the Laplace stage's estimates, which move every element: the command file is refused,
// naming the keywords, before any fit.
TEST(Trv3sLaplace, RefusesHeldOrTiedTauElementsByName) {
  const struct {
    const char* lines;
    const char* named;
  } cases[] = {{"ESTTAU3:0.5\n", "LAPLACE: cannot be combined with ESTTAU3:"},
               {"ESTTAU2:0.3\nESTTAU3:E\n", "LAPLACE: cannot be combined with ESTTAU2:, ESTTAU3:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Workspace ws("laplace");
    write_file(ws / "l.cmd", laplace_command("BERNOULLI", c.lines));
    const RunResult r = ws.run({"sim.mdm", "l.cmd"});
    EXPECT_EQ(r.status, 1) << r.console;
    EXPECT_NE(r.console.find(c.named), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("MACRO ITERATION"), std::string::npos) << r.console;
  }
}

}  // namespace laplace_test
