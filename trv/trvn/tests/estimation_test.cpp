// TRVN estimation on nlme::Orthodont against the fits of
// testdata/orthodont/fit_models.R (fit_expected.txt): the unrestricted,
// homogeneous, heterogeneous, log-linear and autoregressive models, their
// report, and the runs that stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "trvn_run_support.h"

namespace estimation_test {

using namespace trvn_test;
using trv::trvn::trvn_variant;

// The numbers following `key` in the report (occurrence `nth`, from 0).
std::vector<double> numbers_after(const std::string& report, const std::string& key, int count, int nth = 0) {
  std::size_t at = 0;
  for (int k = 0; k <= nth; ++k) {
    at = report.find(key, k == 0 ? 0 : at + 1);
    if (at == std::string::npos) return {};
  }
  std::istringstream in(report.substr(at + key.size()));
  std::vector<double> values;
  for (std::string word; static_cast<int>(values.size()) < count && in >> word;) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') values.push_back(x);  // row names are skipped
  }
  values.resize(static_cast<std::size_t>(count), -1e300);
  return values;
}

std::vector<double> reference(const std::string& key) {
  std::istringstream in(read_file(fixtures / "orthodont" / "fit_expected.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first != key) continue;
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    return values;
  }
  return {};
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " " << k;
}

std::string commands(const std::string& age_line, const std::string& model, const std::string& output) {
  return "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n" + age_line +
         "NUMIT:500,N\nSTOPVAL:0.0000000100\nR_E_MODEL:" + model + "\nLVR:N\nTITLE:o\nOUTPUT:" + output + "\n";
}

TEST(TrvnEstimation, OrthodontModelsAgainstR) {
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  const std::string random_age = "LEVEL2:AGE=INTRCPT2+RANDOM\n";
  ws.write("het.cmd", commands(random_age, "HETL1VAR", "het.out"));
  ASSERT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "het.cmd"}).status, 0);
  const std::string het = ws.read("het.out");
  expect_near(numbers_after(het, " Deviance =", 1, 0), reference("unrestricted_deviance"), 1e-5, "unrestricted");
  expect_near(numbers_after(het, " Deviance =", 1, 1), reference("homogeneous_deviance"), 1e-5, "homogeneous");
  expect_near(numbers_after(het, " Deviance =", 1, 2), reference("heterogeneous_deviance"), 1e-5, "heterogeneous");
  // Gamma and its standard error of the unrestricted (first) and homogeneous (second) tables.
  const std::vector<double> un0 = numbers_after(het, "INTRCPT2, B00", 2, 1), un1 = numbers_after(het, "INTRCPT2, B10", 2, 1);
  expect_near({un0[0], un1[0]}, reference("unrestricted_gamma"), 5e-6, "unrestricted gamma");
  expect_near({un0[1], un1[1]}, reference("unrestricted_se"), 5e-6, "unrestricted se");
  const std::vector<double> ho0 = numbers_after(het, "INTRCPT2, B00", 2, 2), ho1 = numbers_after(het, "INTRCPT2, B10", 2, 2);
  expect_near({ho0[0], ho1[0]}, reference("homogeneous_gamma"), 5e-6, "homogeneous gamma");
  expect_near({ho0[1], ho1[1]}, reference("homogeneous_se"), 5e-6, "homogeneous se");
  const std::vector<double> tau = numbers_after(het, "\n Tau\n INTRCPT1", 4);
  expect_near({tau[0], tau[1], tau[3]}, reference("homogeneous_tau"), 5e-5, "tau");
  const std::vector<double> tau_se = numbers_after(het, "Standard Errors of Tau\n INTRCPT1", 4);
  expect_near({tau_se[0], tau_se[1], tau_se[3]}, reference("homogeneous_tau_se"), 5e-5, "tau se");
  const std::vector<double> sigma = numbers_after(het, " sigma_squared =", 2);
  expect_near({sigma[0]}, reference("homogeneous_sigma2"), 5e-5, "sigma2");
  expect_near({sigma[1]}, reference("homogeneous_sigma2_se"), 5e-6, "sigma2 se");
  for (const char* part : {" 1. Unrestricted                          12 ", " 2. Homogeneous sigma_squared              6 ",
                           " 3. Heterogeneous sigma_squared            9 ",
                           " Model 1 vs Model 2                   7.50388       6     0.276\n",
                           " Model 2 vs Model 3                   2.54787       3     >.500\n",
                           "\nIterations stopped due to small change in likelihood function\n",
                           " OUTPUT FOR UNRESTRICTED MODEL\n", "\nVar(E) = Var(A*R + e) = D = A*Tau*A' + S\n"}) {
    EXPECT_TRUE(contains(het, part)) << part;
  }

  ws.write("log.cmd", commands(random_age, "LOGLIN/AGE", "log.out"));
  ASSERT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "log.cmd"}).status, 0);
  const std::string log = ws.read("log.out");
  expect_near(numbers_after(log, " Deviance =", 1, 2), reference("loglinear_deviance"), 1e-5, "loglinear");
  const std::vector<double> a0 = numbers_after(log, " alpha0        =", 1), a1 = numbers_after(log, " alpha1        =", 1);
  expect_near({a0[0], a1[0]}, reference("loglinear_alpha"), 1e-4, "alpha");

  ws.write("ar.cmd", commands("LEVEL2:AGE=INTRCPT2\n", "AUTOREG", "ar.out"));
  ASSERT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "ar.cmd"}).status, 0);
  const std::string ar = ws.read("ar.out");
  expect_near(numbers_after(ar, " Deviance =", 1, 2), reference("autoregressive_deviance"), 1e-5, "autoregressive");
  expect_near(numbers_after(ar, " rho           =", 1), reference("autoregressive_rho"), 5e-5, "rho");
  expect_near(numbers_after(ar, " sigma_squared =", 1, 1), reference("autoregressive_sigma2"), 5e-5, "ar sigma2");
  expect_near(numbers_after(ar, "\n Tau\n INTRCPT1", 1, 1), reference("autoregressive_tau"), 5e-5, "ar tau");
}

TEST(TrvnEstimation, RunsThatStop) {
  struct Case {
    std::string mdm, commands, message;  // mdm empty: the file without the first occasion
  };
  const std::string rest = "NUMIT:50,N\nLVR:N\nTITLE:o\nOUTPUT:o.out\n";
  const std::vector<Case> cases = {
      // Four random effects for four occasions.
      {"full", "LEVEL1:DISTANCE=INTRCPT1+AGE\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n"
                    "ZFILE:z4.txt\nR_E_MODEL:HOMOL1VAR\nUNRESTRICTED:N\n" + rest,
       "\nThe number of random effects cannot equal or exceed the number of timepoints!\n"},
      // MALE and its copy for the intercept: the fixed part is collinear.
      {"full", "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MALE+MALE+RANDOM\n"
                    "LEVEL2:AGE=INTRCPT2\nR_E_MODEL:UNRESTRICTED\n" + rest,
       "There is a problem in the fixed portion of the model.  A near singularity is\n"},
      // No record of the first occasion: D(0) is singular and FIXTAU:4 quits.
      {"", "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n"
                   "FIXTAU:4\nR_E_MODEL:UNRESTRICTED\n" + rest,
       "fixtau set to 4, so no correction to tau made. Unable to continue.\n"},
  };
  Workspace ws("orthodont"), part("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  ASSERT_EQ(part.run(trvn_variant(), {"-r", "part.mdmt"}).status, 0);
  ws.write("z4.txt", "4\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  for (const Case& c : cases) {
    const Workspace& where = c.mdm.empty() ? part : ws;
    where.write("c.cmd", c.commands);
    const RunResult r = where.run(trvn_variant(), {"ortho.mdm", "c.cmd"});
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_TRUE(contains(where.read("o.out"), c.message)) << c.message << "\n" << where.read("o.out") << r.console;
  }
}

}  // namespace estimation_test
