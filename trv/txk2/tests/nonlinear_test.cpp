// Nonlinear outcomes of TXK2S: Poisson PQL on the simulated fixture of
// testdata/poisson (reference values printed by make_poisson.R) and the
// outcome checks of the first pass.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shared/tests/support/self_check.h"
#include "txk2_run_support.h"

namespace nonlinear_test {

using namespace txk2_test;

const std::string poisson_model =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nROWCOL:X=theta\nHYPOTH:N\nRESROW:N\n"
    "RESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:pois\nOUTPUT:p.out\n";

void copy_poisson(const Workspace& ws) {
  for (const auto& entry : fs::directory_iterator(fixtures / "poisson")) {
    fs::copy(entry.path(), ws / entry.path().filename().string(), fs::copy_options::overwrite_existing);
  }
  ASSERT_EQ(ws.run({"-r", "poisson.mdmt"}).status, 0);
}

// The final macro iteration's block against the R fixed point: sigma^2,
// Tau(rows), Tau(columns) and the two gammas.
void expect_fixed_point(const std::string& report, const std::string& link, const double (&expected)[5]) {
  const std::size_t final_at =
      report.find("RESULTS FOR NON-LINEAR MODEL WITH THE " + link + " LINK FUNCTION: Unit-Specific Model\n");
  ASSERT_NE(final_at, std::string::npos) << report;
  const char* const keys[] = {" Sigma_squared = ", "ICPTROW,b00\n", "ICPTCOL,c00\n", "INTERCEPT,theta0",
                              "INTERCEPT,theta1"};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(number_after(report, keys[k], final_at), expected[k], 2e-3) << keys[k];
  const char* table = link == "LOG" ? "                                         Event Rate   Confidence\n"
                                    : "                                         Odds         Confidence\n";
  EXPECT_TRUE(contains(report.substr(final_at), table));
  EXPECT_FALSE(contains(report, " Deviance ")) << report;
}

TEST(Txk2sNonlinear, PoissonPqlFixedPoint) {
  Workspace ws;
  copy_poisson(ws);
  write_file(ws / "p.cmd", poisson_model + "NONLIN:POISSON\nMACROIT:100\nMICROIT:5000\nSTOPMICRO:0.0000000001\n"
                                           "STOPMACRO:0.00001\n");
  const RunResult r = ws.run({"pois.mdm", "p.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "p.out");
  const std::size_t once = report.find("Unit-Specific Model");
  EXPECT_EQ(report.find("Unit-Specific Model", once + 1), std::string::npos) << report;
  EXPECT_TRUE(contains(report, "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n"));
  expect_fixed_point(report, "LOG", {0.904506, 0.183618, 0.146657, 0.741375, 0.262861});
}

// The quasi-likelihood fit is a fixed point: its macro step is tested when STOPMACRO: is met, and a
// point that passes settles (macro iterations not counted against MACROIT:) until the step still to
// go is below 1e-6 standard errors. Whatever MICROIT:, STOPMICRO: and STOPMACRO: say, the printed
// sigma^2, Tau and gammas are the R fixed point's to their last digit (make_poisson.R); the linear
// start model is printed as estimates, not as a final one. A MACROIT: that ends the iterations first
// says so and ends with status 1.
TEST(Txk2sNonlinear, PqlSettlesAtItsFixedPoint) {
  struct Case {
    const char* name;
    const char* settings;
    int status;
  };
  const Case cases[] = {
      {"one micro iteration", "MACROIT:100\nMICROIT:1\n", 0},
      {"three micro iterations", "MACROIT:100\nMICROIT:3\n", 0},
      {"loose criteria", "MACROIT:100\nMICROIT:20\nSTOPMACRO:0.1\nSTOPMICRO:0.1\n", 0},
      {"accelerated", "MACROIT:100\nMICROIT:20\nACCEL:3\n", 0},
      {"macro limit", "MACROIT:4\nMICROIT:3\n", 1},
  };
  Workspace ws;
  copy_poisson(ws);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ws / "p.cmd", poisson_model + "NONLIN:POISSON\n" + c.settings);
    const RunResult r = ws.run({"pois.mdm", "p.cmd"});
    EXPECT_EQ(r.status, c.status) << r.console;
    const std::string report = read_file(ws / "p.out");
    const std::size_t start = report.find("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION");
    const std::size_t final_at = report.find("RESULTS FOR NON-LINEAR MODEL WITH THE LOG LINK FUNCTION: Unit-Specific Model\n");
    ASSERT_NE(start, std::string::npos) << report;
    ASSERT_NE(final_at, std::string::npos) << report;
    EXPECT_EQ(report.substr(start, final_at - start).find("Final estimation"), std::string::npos) << report;
    EXPECT_TRUE(contains(report.substr(start, final_at - start), " Estimation of row variance components:")) << report;
    if (c.status != 0) {
      EXPECT_TRUE(contains(r.console, "the macro iterations were stopped prior to convergence")) << r.console;
      continue;
    }
    EXPECT_FALSE(contains(report, "W_A_R_N_I_N_G")) << report;
    const char* const keys[] = {" Sigma_squared = ", "ICPTROW,b00\n", "ICPTCOL,c00\n", "INTERCEPT,theta0",
                                "INTERCEPT,theta1"};
    const double expected[] = {0.904506, 0.183618, 0.146657, 0.741375, 0.262861};
    const std::string fit = report.substr(final_at);
    for (int k = 0; k < 5; ++k) {
      // the numbers after the key, on its line (a Tau on the line after its label)
      const std::size_t at = fit.find(keys[k]);
      ASSERT_NE(at, std::string::npos) << keys[k];
      const std::string rest = fit.substr(at + std::string(keys[k]).size());
      const auto printed = engines::testsupport::numbersAfter(rest.substr(0, rest.find('\n')), "");
      ASSERT_FALSE(printed.empty()) << keys[k];
      EXPECT_TRUE(engines::testsupport::printedIs(printed[0], expected[k])) << keys[k] << printed[0];
    }
  }
}

// A Bernoulli outcome (count above 2) of the same cells.
TEST(Txk2sNonlinear, BernoulliPqlFixedPoint) {
  Workspace ws;
  copy_poisson(ws);
  const std::string cells = read_file(ws / "cells.dat");
  std::string binary;
  for (std::size_t at = 0; at < cells.size(); at = cells.find('\n', at) + 1) {
    const std::string line = cells.substr(at, cells.find('\n', at) - at);
    binary += line.substr(0, 13) + (std::stoi(line.substr(13)) > 2 ? "  1\n" : "  0\n");
  }
  write_file(ws / "cells.dat", binary);
  ASSERT_EQ(ws.run({"-r", "poisson.mdmt"}).status, 0);
  // Hypotheses 1 (two rows) and 3 (one row); the empty hypothesis 2 between them is passed over.
  write_file(ws / "p.cmd", poisson_model + "NONLIN:BERNOULLI\nMACROIT:100\nMICROIT:500\nSTOPMICRO:0.0000000001\n"
                                           "STOPMACRO:0.00001\nGAMMA1:1,0\nGAMMA1:0,1\nGAMMA3:1,-1\n");
  const RunResult r = ws.run({"pois.mdm", "p.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "p.out");
  expect_fixed_point(report, "LOGIT", {0.806741, 1.127181, 0.928061, -0.438441, 0.706560});
  const std::size_t first = report.rfind("Results of General Linear Hypothesis Testing");
  const std::size_t both = report.rfind("Results of General Linear Hypothesis Testing", first - 1);
  ASSERT_NE(both, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, "Chi-square statistic = ", both), 30.6039, 0.05);
  EXPECT_NEAR(number_after(report, "Degrees of freedom   = ", both), 2, 0);
  EXPECT_NEAR(number_after(report, "Chi-square statistic = ", first), 11.1654, 0.05);
  EXPECT_NEAR(number_after(report, "Degrees of freedom   = ", first), 1, 0);
}

// plm::Males, union membership of 545 men (columns) over 8 years (rows), with
// criteria of 1e-10, below what the estimates can show: changes at their
// rounding meet them.  The first macro iteration leaves the year variance
// tried at the boundary; the values kept of it follow Tau into the units of
// the logit, and the fit ends at the fixed point of lme4 (reference.R).
TEST(Txk2sNonlinear, TightCriteriaAreMetAtTheRounding) {
  Workspace ws("males");
  ASSERT_EQ(ws.run({"-r", "males.mdmt"}).status, 0);
  write_file(ws / "b.cmd", "LEVEL1:UNION=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=theta+RANDOMB+RANDOMC\nNONLIN:BERNOULLI\n"
                           "MACROIT:30\nMICROIT:1000\nSTOPMACRO:0.0000000001\nSTOPMICRO:0.0000000001\nHYPOTH:N\n"
                           "RESROW:N\nRESCOL:N\nDEFLECTION:INDEPENDENT\nTITLE:males\nOUTPUT:b.out\n");
  const RunResult r = ws.run({"males.mdm", "b.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string report = read_file(ws / "b.out");
  EXPECT_FALSE(contains(report, "stopped prior to convergence")) << report;
  const std::size_t final_at =
      report.find("RESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: Unit-Specific Model\n");
  ASSERT_NE(final_at, std::string::npos) << report;
  EXPECT_NEAR(number_after(report, " Sigma_squared = ", final_at), 0.498487, 1e-5);
  EXPECT_NEAR(number_after(report, "ICPTROW,b00\n", final_at), 0.027252, 1e-5);
  EXPECT_NEAR(number_after(report, "ICPTCOL,c00\n", final_at), 6.282380, 1e-5);
  EXPECT_NEAR(number_after(report, "INTERCEPT,theta0", final_at), -1.987751, 1.5e-6);
}

// Outcomes the first pass refuses: a number of trials of 0, a Bernoulli
// outcome whose mean is not in (0, 1), a Poisson outcome of zeros.
TEST(Txk2sNonlinear, RefusedOutcomes) {
  Workspace ws;
  copy_poisson(ws);
  const std::string cells = read_file(ws / "cells.dat");
  std::string trials, ones, zeros;
  for (std::size_t at = 0; at < cells.size(); at = cells.find('\n', at) + 1) {
    const std::string line = cells.substr(at, cells.find('\n', at) - at);
    const std::string head = line.substr(0, 5);
    trials += head + (at == 0 ? "  0.000" : "  9.000") + line.substr(12) + "\n";
    ones += head + line.substr(5, 7) + "   1\n";
    zeros += head + line.substr(5, 7) + "   0\n";
  }
  const struct {
    std::string data, nonlin, where, message;
  } cases[] = {
      {trials, "NONLIN:BINOMIAL,X\n", "console",
       "\nError: the outcome must be greater than or equal to 0.0, and the\nnumber of trials must be greater than 0.0\n"},
      {ones, "NONLIN:BERNOULLI\n", "report", "\nThe outcome variable must take on values between 0 and 1.\n"},
      {zeros, "NONLIN:POISSON\n", "report", "\nThe outcome variable is all zeros!\n"},
  };
  for (const auto& c : cases) {
    write_file(ws / "cells.dat", c.data);
    ASSERT_EQ(ws.run({"-r", "poisson.mdmt"}).status, 0);
    std::string model = poisson_model;
    if (c.nonlin.find(",X") != std::string::npos) model.replace(model.find("+X+"), 3, "+");
    if (c.nonlin.find(",X") != std::string::npos) model.erase(model.find("ROWCOL:X=theta\n"), 15);
    write_file(ws / "p.cmd", model + c.nonlin + "MACROIT:5\nMICROIT:50\n");
    const RunResult r = ws.run({"pois.mdm", "p.cmd"});
    EXPECT_NE(r.status, 0) << c.message;
    const std::string text = c.where == "console" ? r.console : read_file(ws / "p.out");
    EXPECT_TRUE(contains(text, c.message)) << text;
  }
}

}  // namespace nonlinear_test
