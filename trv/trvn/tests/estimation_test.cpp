// TRVN estimation on nlme::Orthodont (and carData::WeightLoss) against the fits of
// testdata/orthodont/fit_models.R (fit_expected.txt): the unrestricted,
// homogeneous, heterogeneous, log-linear and autoregressive models, their
// report, and the runs that stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "estimation.h"
#include "structure.h"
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

std::vector<double> reference(const std::string& key) { return expected_values("orthodont", key, "fit_expected.txt"); }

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

  // Persons with missing occasions.
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "miss.mdmt"}).status, 0);
  ws.write("miss.cmd", commands(random_age, "HOMOL1VAR", "miss.out"));
  ASSERT_EQ(ws.run(trvn_variant(), {"miss.mdm", "miss.cmd"}).status, 0);
  const std::string miss = ws.read("miss.out");
  expect_near(numbers_after(miss, " Deviance =", 1, 0), reference("missing_unrestricted_deviance"), 1e-5, "missing");
  expect_near(numbers_after(miss, " Deviance =", 1, 1), reference("missing_homogeneous_deviance"), 1e-5, "missing homo");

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

// An autoregressive model with two random effects: Fisher steps that lower the
// likelihood are halved.  On Orthodont it reaches nlme's maximum
// (testdata/orthodont/fit_ar1.R).
TEST(TrvnEstimation, AutoregressiveWithTwoRandomEffects) {
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  ws.write("ar.cmd", commands("LEVEL2:AGE=INTRCPT2+RANDOM\n", "AUTOREG", "ar.out"));
  const RunResult r = ws.run(trvn_variant(), {"ortho.mdm", "ar.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string ar = ws.read("ar.out");
  auto ref = [](const std::string& key) { return expected_values("orthodont", key, "ar1_expected.txt"); };
  expect_near(numbers_after(ar, " Deviance =", 1, 2), ref("ar1_deviance"), 1e-4, "deviance");
  expect_near(numbers_after(ar, " rho           =", 1), ref("ar1_rho"), 1e-4, "rho");
  expect_near(numbers_after(ar, " sigma_squared =", 1, 1), ref("ar1_sigma2"), 1e-4, "sigma2");
  EXPECT_TRUE(contains(ar, " Model 2 vs Model 3                   4.24445       1     0.037\n")) << ar;

}

// An autoregressive model with a random intercept and slope whose maximum is interior, rho 0.973
// (firms 1 to 180 of plm::Snmesp, testdata/snmesp, ar1.py): the expected information is nearly
// singular there, along a ridge of Tau(1,1), sigma^2 and rho, and its steps crawl and then lead
// where it cannot be formed; the observed information's Newton steps reach the maximum, and every
// printed digit is the exact maximum's.
TEST(TrvnEstimation, AutoregressiveInteriorMaximumNearRhoOne) {
  Workspace ws("snmesp");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "s.mdmt"}).status, 0);
  ws.write("ar.cmd", "NUMIT:500,N\nLEVEL1:N=INTRCPT1+T+W+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                     "LEVEL2:T=INTRCPT2+RANDOM\nLEVEL2:W=INTRCPT2\nR_E_MODEL:AUTOREG\nUNRESTRICTED:N\nLVR:N\n"
                     "TITLE:snmesp\nOUTPUT:ar.out\n");
  const RunResult r = ws.run(trvn_variant(), {"s.mdm", "ar.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  const std::string out = ws.read("ar.out");
  auto ref = [](const std::string& key) { return expected_values("snmesp", "ar1_" + key, "expected_ar1.txt").at(0); };
  // the last printed numbers (those of the autoregressive model), to the last printed digit
  const auto last = [&](const std::string& key, int count) {
    const std::size_t at = out.rfind(key);
    return at == std::string::npos ? std::vector<double>{} : numbers_after(out.substr(at), key, count);
  };
  expect_near(last(" Deviance =", 1), {ref("deviance")}, 5.1e-6, "deviance");
  expect_near(last(" rho           =", 1), {ref("rho")}, 5.1e-6, "rho");
  expect_near(last(" sigma_squared =", 1), {ref("sigma2")}, 5.1e-6, "sigma2");
  expect_near(last("\n Tau\n INTRCPT1", 2), {ref("tau00"), ref("tau10")}, 5.1e-6, "Tau");
  expect_near(last("INTRCPT2, B00", 1), {ref("gamma0")}, 5.1e-7, "gamma0");
  expect_near(last("INTRCPT2, B10", 1), {ref("gamma1")}, 5.1e-7, "gamma1");
  expect_near(last("INTRCPT2, B20", 1), {ref("gamma2")}, 5.1e-7, "gamma2");
  EXPECT_FALSE(contains(out, "failed")) << out;
  EXPECT_FALSE(contains(r.console, "Unable")) << r.console;
}

// Autoregressive models with a random intercept and slope whose maximum lies
// where Tau is singular (the correlation 1), or with a random intercept
// whose variance is 0 there: the scoring, stopped by rho reaching 1
// (dietox), by a Tau that is not positive definite (laborsupply,
// sleepstudy, the intercept), goes on with Tau held on that boundary, reaches the maximum
// of the exact likelihood (reference.R, ar1_reference.R beside the data),
// says where it lies and the run ends normally, the model compared.
TEST(TrvnEstimation, AutoregressiveMaximumOnTheBoundary) {
  struct Case {
    const char* fixture;
    const char* mdmt;
    const char* mdm;
    const char* model;
    const char* expected;
    const char* prefix;  // of the expected values
    const char* rank;
  };
  const Case cases[] = {
      {"dietox", "dietox.mdmt", "dietox.mdm",
       "LEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:TIME=INTRCPT2+RANDOM\n",
       "expected.txt", "ar1", "(rank 1 of 2)"},
      {"laborsupply", "laborsupply.mdmt", "labor.mdm",
       "LEVEL1:LNHR=INTRCPT1+T+KIDS+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:T=INTRCPT2+RANDOM\n"
       "LEVEL2:KIDS=INTRCPT2\n",
       "expected.txt", "ar1", "(rank 1 of 2)"},
      {"sleepstudy", "sleep.mdmt", "sleep.mdm",
       "LEVEL1:REACTION=INTRCPT1+DAYS+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:DAYS=INTRCPT2+RANDOM\n",
       "ar1_expected.txt", "ar1", "(rank 1 of 2)"},
      // A random intercept alone, whose variance is 0 at the maximum
      // (intercept_reference.R): Tau = 0.
      {"dietox", "dietox.mdmt", "dietox.mdm",
       "LEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:TIME=INTRCPT2\n", "expected.txt",
       "ar1_intercept", "(rank 0 of 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Workspace ws(c.fixture);
    ASSERT_EQ(ws.run(trvn_variant(), {"-r", c.mdmt}).status, 0);
    ws.write("ar.cmd", std::string(c.model) + "NUMIT:500,N\nR_E_MODEL:AUTOREG\nLVR:N\nTITLE:a\nOUTPUT:ar.out\n");
    const RunResult r = ws.run(trvn_variant(), {c.mdm, "ar.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("ar.out");
    auto ref = [&](const std::string& key) { return expected_values(c.fixture, c.prefix + key, c.expected); };
    expect_near(numbers_after(out, " Deviance =", 1, 2), ref("_deviance"), 2e-5, "deviance");
    const double rho = ref("_rho").at(0), sigma2 = ref("_sigma2").at(0);
    expect_near(numbers_after(out, " rho           =", 1), {rho}, 2e-5, "rho");
    expect_near(numbers_after(out, " sigma_squared =", 1, 1), {sigma2}, 2e-6 * sigma2 + 1e-5, "sigma2");
    EXPECT_TRUE(contains(out, std::string("\nThe maximum lies on the boundary of the parameter space, where Tau is "
                                          "singular\n") + c.rank));
    EXPECT_FALSE(contains(out, "nan")) << out;
    EXPECT_TRUE(contains(out, " Model 2 vs Model 3 ")) << out;
    EXPECT_FALSE(contains(out, "failed")) << out;
    EXPECT_FALSE(contains(r.console, "Unable")) << r.console;
  }
}

// At the default criteria the scoring goes on until what is still to come
// changes no printed gamma, variance or deviance (geepack::dietox,
// testdata/dietox): TRVN's heterogeneous level-1 variances against nlme
// carried to the maximum (het_reference.R), TRVN's unrestricted model,
// TRVN2's homogeneous model of pigs within litters with
// the start weight against lme4 carried to its maximum
// (three_level_reference.R).
TEST(TrvnEstimation, DefaultCriteriaSettleThePrintedDigits) {
  auto ref = [](const std::string& key) { return expected_values("dietox", key); };
  Workspace ws("dietox");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "dietox.mdmt"}).status, 0);
  ws.write("h.cmd", "LEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
                    "NUMIT:500,N\nR_E_MODEL:HETL1VAR\nUNRESTRICTED:N\nLVR:N\nTITLE:h\nOUTPUT:h.out\n");
  const RunResult h = ws.run(trvn_variant(), {"dietox.mdm", "h.cmd"});
  ASSERT_EQ(h.status, 0) << h.console;
  const std::string het = ws.read("h.out");
  expect_near(numbers_after(het, " Deviance =", 1, 1), ref("het_deviance"), 6e-6, "deviance");
  expect_near({numbers_after(het, "INTRCPT2, B00", 1, 2)[0], numbers_after(het, "INTRCPT2, B10", 1, 2)[0]},
              ref("het_gamma"), 6e-7, "gamma");
  const std::vector<double> sigma2 = ref("het_sigma2");
  ASSERT_EQ(sigma2.size(), 12u);
  for (int t = 0; t < 12; ++t) {
    const std::string key = (t < 9 ? "\n       W" : "\n      W") + std::to_string(t + 1) + "    ";
    const std::size_t table = het.find("squared      Standard Error", het.find("HETEROGENEOUS"));
    ASSERT_NE(table, std::string::npos);
    expect_near(numbers_after(het.substr(table), key, 1), {sigma2[static_cast<std::size_t>(t)]}, 6e-6, key);
  }

  // TRVN's unrestricted model (nlme::Orthodont) against the fixed point of
  // its likelihood equations (orthodont/unrestricted_fixed_point.R).
  Workspace ortho("orthodont");
  ASSERT_EQ(ortho.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  ortho.write("u.cmd", "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                       "LEVEL2:AGE=INTRCPT2+RANDOM\nNUMIT:500,N\nR_E_MODEL:UNRESTRICTED\nLVR:N\nTITLE:u\nOUTPUT:u.out\n");
  ASSERT_EQ(ortho.run(trvn_variant(), {"ortho.mdm", "u.cmd"}).status, 0);
  const std::string un = ortho.read("u.out");
  auto fixed_point = [](const std::string& key) { return expected_values("orthodont", key, "fixed_point_expected.txt"); };
  expect_near({numbers_after(un, "INTRCPT2, B00", 1, 1)[0], numbers_after(un, "INTRCPT2, B10", 1, 1)[0]},
              fixed_point("fixed_point_gamma"), 6e-7, "unrestricted gamma");
  expect_near(numbers_after(un, " Deviance =", 1), fixed_point("fixed_point_deviance"), 6e-6, "unrestricted deviance");

  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "dietox3.mdmt"}).status, 0);
  ws.write("t.cmd", "LEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+START+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL3:START=INTRCPT3\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3\nNUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:HOMOL1VAR\nTITLE:t\nOUTPUT:t.out\n");
  const RunResult t = ws.run(trv::trvn::trvn2_variant(), {"dietox3.mdm", "t.cmd"});
  ASSERT_EQ(t.status, 0) << t.console;
  const std::string three = ws.read("t.out");
  const std::size_t final_table = three.find(" Final estimation of fixed effects");
  ASSERT_NE(final_table, std::string::npos);
  const std::string tail = three.substr(final_table);
  expect_near({numbers_after(tail, "INTRCPT3, G000", 1)[0], numbers_after(tail, "INTRCPT3, G010", 1)[0],
               numbers_after(tail, "INTRCPT3, G100", 1)[0]},
              ref("three_gamma"), 6e-7, "gamma");
  expect_near(numbers_after(three, " Deviance =", 1), ref("three_deviance"), 6e-6, "deviance");
  expect_near(numbers_after(three, " sigma_squared =", 1), ref("three_sigma2"), 6e-6, "sigma2");
}

// A random intercept and slope with a homogeneous level-1 variance whose
// maximum lies where Tau is singular (carData::WeightLoss, the correlation
// -1; testdata/weightloss/make_weightloss.R): the scoring holds Tau on that
// boundary and reaches lme4's maximum, and the report says where it lies.
TEST(TrvnEstimation, HomogeneousMaximumOnTheBoundary) {
  Workspace ws("weightloss");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "weightloss.mdmt"}).status, 0);
  ws.write("w.cmd",
           "LEVEL1:WL=INTRCPT1+MONTH+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+DIET+DIETEX+RANDOM\n"
           "LEVEL2:MONTH=INTRCPT2+DIET+DIETEX+RANDOM\nNUMIT:500,N\nR_E_MODEL:HOMOL1VAR\nLVR:N\nTITLE:w\nOUTPUT:w.out\n");
  const RunResult r = ws.run(trvn_variant(), {"wl.mdm", "w.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  const std::string out = ws.read("w.out");
  auto ref = [](const std::string& key) { return expected_values("weightloss", key); };
  expect_near(numbers_after(out, " Deviance =", 1, 1), ref("boundary_deviance"), 5.1e-6, "deviance");
  expect_near(numbers_after(out, " sigma_squared =", 1), ref("boundary_sigma2"), 5.1e-6, "sigma2");
  expect_near(numbers_after(out, "Tau (as correlations)\n INTRCPT1  1.000", 1), ref("boundary_correlation"), 5e-4,
              "correlation");
  EXPECT_TRUE(contains(out, "\nThe maximum lies on the boundary of the parameter space, where Tau is singular\n(rank 1 of 2)")) << out;
  EXPECT_FALSE(contains(out, "unable to produce acceptable estimates")) << out;
  EXPECT_FALSE(contains(r.console, "phi")) << r.console;
}

// The rows of a text file of numbers.
std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    rows.emplace_back();
    for (double x; words >> x;) rows.back().push_back(x);
  }
  return rows;
}

TEST(TrvnEstimation, LatentRegressionAndResultFiles) {
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  const std::string model = commands("LEVEL2:AGE=INTRCPT2+RANDOM\n", "HOMOL1VAR", "v.out");
  std::string text = model;
  text.replace(text.find("LVR:N"), 5, "LVR:P,O");
  ws.write("v.cmd", text + "PRINTVARIANCE-COVARIANCE:Y\nGRAPHGAMMAS:g.geq\n");
  ASSERT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "v.cmd"}).status, 0);
  const std::string report = ws.read("v.out");
  expect_near(numbers_after(report, "B0,G11*", 1), reference("lvr_b"), 5e-6, "B");
  expect_near(numbers_after(report, "\n Var(u1*)\n", 1), reference("lvr_var"), 5e-5, "Var(u1*)");
  EXPECT_TRUE(contains(report, "\tB1 = G10* + G11*(B0) + U1*\n")) << report;

  // homo_vcv.dat: Tau, its squared SEs, D = A Tau A' + sigma^2 I; homo_gamvcv.dat: gammas and their covariance.
  const auto vcv = number_rows(ws.read("homo_vcv.dat"));
  ASSERT_EQ(vcv.size(), 8u);
  const std::vector<double> tau = reference("homogeneous_tau"), tau_se = reference("homogeneous_tau_se");
  expect_near({vcv[0][0], vcv[1][0], vcv[1][1]}, tau, 5e-5, "vcv tau");
  expect_near({vcv[2][0], vcv[3][0], vcv[3][1]}, {tau_se[0] * tau_se[0], tau_se[1] * tau_se[1], tau_se[2] * tau_se[2]},
              5e-4, "vcv se^2");
  const double s2 = reference("homogeneous_sigma2")[0];
  for (int t = 0; t < 4; ++t) {
    for (int u = 0; u < 4; ++u) {
      const double at = 8 + 2 * t, au = 8 + 2 * u;
      const double d = tau[0] + tau[1] * (at + au) + tau[2] * at * au + (t == u ? s2 : 0.0);
      EXPECT_NEAR(vcv[4 + static_cast<std::size_t>(t)][static_cast<std::size_t>(u)], d, 5e-4) << t << u;
    }
  }
  const auto gam = number_rows(ws.read("homo_gamvcv.dat"));
  ASSERT_EQ(gam.size(), 3u);
  expect_near(gam[0], reference("homogeneous_gamma"), 5e-6, "gamvcv gamma");
  const std::vector<double> se = reference("homogeneous_se");
  expect_near({std::sqrt(gam[1][0]), std::sqrt(gam[2][1])}, se, 5e-6, "gamvcv se");
  EXPECT_EQ(number_rows(ws.read("unr_vcv.dat")).size(), 8u);

  // The graph file: tag, version 6.00, F = 2, the gammas, AGE's summary, no level-2 predictor.
  const std::string g = ws.read("g.geq");
  ASSERT_EQ(g.size(), 6u + 4 + 4 + 16 + 4 + 13 + 8 + 8 + 101 * 8 + 4);
  EXPECT_EQ(g.substr(0, 6), "GRTRVN");
  EXPECT_EQ(g.substr(6, 4), std::string("\x00\x00\xc0\x40", 4));
  EXPECT_EQ(i32_at(g, 10), 2);
  expect_near({f64_at(g, 14), f64_at(g, 22)}, reference("homogeneous_gamma"), 5e-6, "graph gammas");
  EXPECT_EQ(i32_at(g, 30), 1);
  EXPECT_EQ(g.substr(34, 13), std::string("     AGE    \0", 13));
  const std::vector<double> age = reference("age_summary");
  std::vector<double> stored;
  for (std::size_t k = 0; k < 103; ++k) stored.push_back(f64_at(g, 47 + 8 * k));
  expect_near(stored, age, 5e-6, "age summary");
  EXPECT_EQ(i32_at(g, g.size() - 4), 0);

  // ":A" appends a second copy; LVR without a predictor cannot be computed and the run goes on.
  text.replace(text.find("LVR:P,O"), 7, "LVR:O,O");
  ws.write("a.cmd", text + "PRINTVARIANCE-COVARIANCE:A\n");
  ASSERT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "a.cmd"}).status, 0);
  EXPECT_EQ(number_rows(ws.read("homo_vcv.dat")).size(), 16u);
  EXPECT_EQ(number_rows(ws.read("homo_gamvcv.dat")).size(), 6u);
  const std::string again = ws.read("v.out");
  EXPECT_TRUE(contains(again, "Unable to compute latent variable regression.\n"));
  EXPECT_TRUE(contains(again, "\nSummary of Model Fit\n"));
}

TEST(TrvnEstimation, OneContrastIsTheSquaredTRatio) {
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  ws.write("h.cmd",
           "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MALE+RANDOM\nLEVEL2:AGE=INTRCPT2+RANDOM\n"
           "NUMIT:100,N\nGAMMA1:0,1,0\nR_E_MODEL:UNRESTRICTED\nLVR:N\nTITLE:o\nOUTPUT:h.out\n");
  ASSERT_EQ(ws.run(trvn_variant(), {"ortho.mdm", "h.cmd"}).status, 0);
  const std::string out = ws.read("h.out");
  const std::vector<double> row = numbers_after(out, "MALE, B01", 3, 1);  // gamma, se, t of the final table
  const double chi = numbers_after(out, "Chi-square statistic =", 1)[0];
  EXPECT_NEAR(chi, row[0] * row[0] / (row[1] * row[1]), 1e-3 * chi);
  EXPECT_TRUE(contains(out, "Degrees of freedom   = 1\n"));
}

TEST(TrvnEstimation, OatsThreeLevelAgainstR) {
  Workspace ws("oats");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  ws.write("o.cmd",
           "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
           "LEVEL2:NITRO=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nNUMIT:200,N\nSTOPVAL:0.0000000100\nR_E_MODEL:HETL1VAR\n"
           "TITLE:oats\nOUTPUT:o.out\nGRAPHGAMMAS:o.geq\n");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "o.cmd"}).status, 0);
  const std::string out = ws.read("o.out");
  auto ref = [](const std::string& key) { return expected_values("oats", key, "fit_expected.txt"); };
  expect_near(numbers_after(out, " Deviance =", 1, 0), ref("unrestricted_deviance"), 1e-5, "unrestricted");
  expect_near(numbers_after(out, " Deviance =", 1, 1), ref("homogeneous_deviance"), 1e-5, "homogeneous");
  expect_near(numbers_after(out, " Deviance =", 1, 2), ref("heterogeneous_deviance"), 1e-5, "heterogeneous");
  // The likelihood is flat in Tau(beta): lme stops within about 1e-4 of it.
  expect_near(numbers_after(out, "\nTau(beta)\n", 1, 0), ref("unrestricted_tau_beta"), 1e-2, "unrestricted tau(beta)");
  expect_near(numbers_after(out, "\nTau(beta)\n", 1, 1), ref("homogeneous_tau_beta"), 2e-3, "tau(beta)");
  expect_near(numbers_after(out, "\nTau(pi)\n INTRCPT1,P0", 1), ref("homogeneous_tau_pi"), 2e-3, "tau(pi)");
  expect_near(numbers_after(out, " sigma_squared =", 1), ref("homogeneous_sigma2"), 2e-3, "sigma2");
  expect_near({numbers_after(out, "INTRCPT3, G000", 1, 3)[0], numbers_after(out, "INTRCPT3, G100", 1, 3)[0]},
              ref("homogeneous_gamma"), 5e-6, "gamma");
  // Standard errors from the inverse expected information (fit_models.R).
  const std::vector<double> tau_pi_se = numbers_after(out, "Standard Errors of Tau(pi)\n INTRCPT1,P0", 1);
  const std::vector<double> beta_se = numbers_after(out, "Standard Errors of Tau(beta)\n INTRCPT1    \n INTRCPT2,B00", 1, 1);
  const std::vector<double> sigma_se = numbers_after(out, " sigma_squared =", 2);
  expect_near({tau_pi_se[0], beta_se[0], sigma_se[1]}, ref("homogeneous_variance_se"), 2e-3, "variance se");
  expect_near({numbers_after(out, "INTRCPT3, G000", 2, 3)[1], numbers_after(out, "INTRCPT3, G100", 2, 3)[1]},
              ref("homogeneous_gamma_se"), 5e-5, "gamma se");
  for (const char* part : {" Model 1 vs Model 2              ", " 2. Homogeneous sigma-squared              5 ",
                           " 3. Heterogeneous sigma-squared            8 ", "                     sigma-\n",
                           "\nD\n       N1,P0 ", "\nTau(beta) (as correlations)\n INTRCPT1/INTRCPT2,B00  1.000\n",
                           " Model Comparison                 Chi-square       df    P-value\n"}) {
    EXPECT_TRUE(contains(out, part)) << part;
  }
  // The log-linear and autoregressive structures.
  std::string text = ws.read("o.cmd");
  for (const char* model : {"LOGLIN/NITRO", "AUTOREG"}) {
    std::string m = text;
    m.replace(m.find("HETL1VAR"), 8, model);
    ws.write("m.cmd", m);
    ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "m.cmd"}).status, 0) << model;
    const std::string o = ws.read("o.out");
    if (model[0] == 'L') {
      expect_near(numbers_after(o, " Deviance =", 1, 2), ref("loglinear_deviance"), 1e-5, model);
      expect_near({numbers_after(o, " alpha0        =", 1)[0], numbers_after(o, " alpha1        =", 1)[0]},
                  ref("loglinear_alpha"), 2e-5, model);
    } else {
      expect_near(numbers_after(o, " Deviance =", 1, 2), ref("autoregressive_deviance"), 1e-5, model);
      expect_near({numbers_after(o, " rho           =", 1)[0], numbers_after(o, " sigma_squared =", 1, 1)[0]},
                  ref("autoregressive_rho_sigma2"), 2e-3, model);
    }
  }
  // EM alone, and EM with a cross-product Fisher step at every iteration, reach the same optimum.
  const std::string unrestricted = "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                                   "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:NITRO=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                                   "NUMIT:200,N\nSTOPVAL:0.0000000100\nR_E_MODEL:UNRESTRICTED\nTITLE:oats\nOUTPUT:u.out\n";
  for (const char* extra : {"DOFISHER:N\n", "FISHERTYPE:1\nACCEL:1\n"}) {
    ws.write("u.cmd", unrestricted + extra);
    ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "u.cmd"}).status, 0) << extra;
    const std::string u = ws.read("u.out");
    expect_near(numbers_after(u, " Deviance =", 1), ref("unrestricted_deviance"), 1e-5, extra);
    // EM never lowers the likelihood.
    const double l1 = numbers_after(u, "at iteration 1 =", 1)[0], l2 = numbers_after(u, "at iteration 2 =", 1)[0];
    EXPECT_GT(l2, l1) << extra;
  }
  // Graph file: NITRO over the 72 records (0, .2, .4, .6 each 18 times), no level-2 or level-3 predictor.
  const std::string g = ws.read("o.geq");
  ASSERT_EQ(g.size(), 6u + 4 + 4 + 16 + 4 + 13 + 8 + 8 + 101 * 8 + 4 + 4);
  EXPECT_EQ(g.substr(0, 6), "GRTRN2");
  EXPECT_EQ(i32_at(g, 30), 1);
  EXPECT_NEAR(f64_at(g, 47), 0.3, 1e-12);
  EXPECT_NEAR(f64_at(g, 47 + 16 + 8 * 50), 0.4, 1e-12);  // sorted(nitro)[36]
  EXPECT_EQ(i32_at(g, g.size() - 8), 0);
  EXPECT_EQ(i32_at(g, g.size() - 4), 0);
}

// A block whose GOLDEN values are all 1 has a singular Z'Z; with block
// effects of the order 1e10, Tau(beta)^-1 vanishes beside it and C_k cannot be
// inverted.  Steps of the cross-product information that lower the
// likelihood are halved, and the final-point test carries the homogeneous
// model on to nlme's maximum.  Without a record of an occasion D(0) is
// singular.
TEST(TrvnEstimation, ThreeLevelRunsThatStop) {
  Workspace ws("oats");
  const std::string model = "LEVEL1:YIELD=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
                            "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL3:GOLDEN=INTRCPT3+RANDOM\n"
                            "NUMIT:50,N\nR_E_MODEL:UNRESTRICTED\nTITLE:t\nOUTPUT:b.out\n";
  std::istringstream l1(ws.read("l1.dat"));
  std::string big;
  const long a[] = {1, -2, 3, -1, 2, 0}, c[] = {2, 1, -3, 1, -2, 3};
  for (std::string line; std::getline(l1, line);) {
    const int block = line[1] - '1';
    const bool golden = block == 0 || line.compare(3, 2, "GR") == 0;
    const double y = std::atof(line.substr(6, 3).c_str()) + 1e10 * static_cast<double>(a[block] + (golden ? c[block] : 0));
    big += line.substr(0, 6) + trv::format_text("%12.0f", y) + line.substr(9) + "\n";
  }
  ws.write("big.dat", big);
  std::string l2 = ws.read("l2.dat");
  l2.replace(l2.find("B1 MA 0"), 7, "B1 MA 1");
  l2.replace(l2.find("B1 VI 0"), 7, "B1 VI 1");
  ws.write("l2.dat", l2);
  std::string mdmt = ws.read("oats.mdmt");
  mdmt.replace(mdmt.find("l1.dat"), 6, "big.dat");
  mdmt.replace(mdmt.find("F3.0"), 4, "F12.0");
  ws.write("big.mdmt", mdmt);
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "big.mdmt"}).status, 0);
  ws.write("b.cmd", model);
  const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "b.cmd"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.console, "bad v22 ")) << r.console;
  EXPECT_TRUE(contains(ws.read("b.out"), "TRVN2 is unable to estimate covariance components")) << ws.read("b.out");

  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  ws.write("h.cmd", "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:NITRO=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                    "NUMIT:200,N\nFISHERTYPE:1\nR_E_MODEL:HOMOL1VAR\nTITLE:t\nOUTPUT:h.out\n");
  // Steps of the cross-product information that lower the likelihood are
  // halved: the homogeneous model reaches nlme's fit.
  const RunResult h = ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "h.cmd"});
  ASSERT_EQ(h.status, 0) << h.console;
  expect_near(numbers_after(ws.read("h.out"), " Deviance =", 1, 1),
              expected_values("oats", "homogeneous_deviance", "fit_expected.txt"), 1e-4, "halved steps");

  // Without a record of the first occasion D(0) is singular: FIXTAU2:4 quits; the
  // automatic repair cannot mend a zero variance and shows the matrix.
  std::istringstream all(ws.read("l1.dat"));
  std::string kept;
  for (std::string line; std::getline(all, line);)
    if (line.find(" 0.0 1 0 0 0") == std::string::npos) kept += line + "\n";
  ws.write("l1.dat", kept);
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  for (const char* answer : {"4", "3"}) {
    std::string text = ws.read("h.cmd");
    text.replace(text.find("FISHERTYPE:1"), 12, std::string("FIXTAU2:") + answer);
    ws.write("f.cmd", text);
    const RunResult fixed = ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "f.cmd"});
    EXPECT_EQ(fixed.status, 1) << answer;
    const std::string report = ws.read("h.out");
    if (answer[0] == '4') {
      EXPECT_TRUE(contains(report, "fixtau set to 4, so no correction to tau made. Unable to continue.\n")) << report;
    } else {
      EXPECT_TRUE(contains(report, "\nTau(pi)(0)\n       N1,P0      0.00000 ")) << report;
      EXPECT_TRUE(contains(fixed.console, "Unable to compute Tau\n")) << fixed.console;
    }
  }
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

// The starting-matrix question is asked only where someone can answer it (a
// response file here); otherwise the automatic fix-up is made and said to be
// made. FIXTAU: 5 asks for a D(0) that needs no repair, so the run reaches the
// maximum of fit_models.R; D(0) without a record of the first occasion cannot
// be repaired.
TEST(TrvnEstimation, StartingMatrixQuestionOnlyWithSomeoneToAnswer) {
  const std::string unasked =
      "\nStandard input is not a terminal, so no one is asked: the automatic fix-up is made (the answer 3).\n";
  const std::string menu = "   Quit?                                Enter 4.\n   Your choice = ";
  Workspace ws("orthodont"), part("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  ASSERT_EQ(part.run(trvn_variant(), {"-r", "part.mdmt"}).status, 0);
  const std::string model = commands("LEVEL2:AGE=INTRCPT2+RANDOM\n", "UNRESTRICTED", "o.out");
  ws.write("f.cmd", model + "FIXTAU:5\n");
  RunResult r = ws.run(trvn_variant(), {"ortho.mdm", "f.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  std::string out = ws.read("o.out");
  EXPECT_TRUE(contains(r.console, "\nThe starting Tau(0) is to be repaired." + unasked)) << r.console;
  EXPECT_TRUE(contains(out, "\nThe starting Tau(0) is to be repaired." + unasked)) << out;
  EXPECT_FALSE(contains(r.console, menu)) << r.console;
  expect_near(numbers_after(out, " Deviance =", 1, 0), reference("unrestricted_deviance"), 1e-5, "repaired");
  // A response file answers: 4 quits.
  ws.write("answers.txt", "4\n");
  r = ws.run(trvn_variant(), {"-r", "answers.txt", "ortho.mdm", "f.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_TRUE(contains(r.console, menu)) << r.console;
  EXPECT_FALSE(contains(r.console, unasked)) << r.console;
  EXPECT_TRUE(contains(ws.read("o.out"), "fixtau set to 4, so no correction to tau made. Unable to continue.\n"));
  // The default FIXTAU: asks; the automatic fix-up cannot mend a zero variance.
  part.write("f.cmd", model);
  r = part.run(trvn_variant(), {"ortho.mdm", "f.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_TRUE(contains(r.console, unasked + "Unable to compute Tau(0)\n")) << r.console;
  EXPECT_TRUE(contains(part.read("o.out"), "Bad Tau(0)")) << part.read("o.out");

  // TRVN2 without a record of the first occasion: D(0) is singular.
  Workspace oats("oats");
  std::istringstream all(oats.read("l1.dat"));
  std::string kept;
  for (std::string line; std::getline(all, line);)
    if (line.find(" 0.0 1 0 0 0") == std::string::npos) kept += line + "\n";
  oats.write("l1.dat", kept);
  ASSERT_EQ(oats.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  oats.write("u.cmd", "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                      "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:NITRO=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                      "NUMIT:200,N\nR_E_MODEL:UNRESTRICTED\nTITLE:oats\nOUTPUT:u.out\n");
  r = oats.run(trv::trvn::trvn2_variant(), {"oats.mdm", "u.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_TRUE(contains(r.console, "\nThe starting Tau(pi)(0) is to be repaired." + unasked)) << r.console;
  EXPECT_TRUE(contains(r.console, "Unable to compute Tau\n")) << r.console;
  EXPECT_FALSE(contains(r.console, menu)) << r.console;
  EXPECT_TRUE(contains(oats.read("u.out"), "\nThe starting Tau(pi)(0) is to be repaired." + unasked));
}

// Starting values that are not finite numbers (an outcome whose squares
// overflow) stop the run with status 1 before their table, naming the outcome.
TEST(TrvnEstimation, StartingValuesThatAreNotFiniteStopTheRun) {
  Workspace ws("orthodont");
  const std::vector<double> finite = {1.0, 2.0}, overflowed = {1.0, HUGE_VAL};
  for (const std::vector<double>* d : {&finite, &overflowed}) {
    const RunResult r = ws.run_engine(trv::trvn::trvn_params(trvn_variant()), "", [&](trv::Engine& e) {
      return trv::run_guarded(e, [&] {
        trv::trvn::RunSettings s;
        s.outcome_name = "DISTANCE    ";
        trv::trvn::stop_unless_finite(e, s, "starting values", {&finite, d});
      });
    });
    EXPECT_EQ(r.status, d == &finite ? 0 : 1) << r.console;
    EXPECT_EQ(contains(r.console, "The starting values are not finite numbers: the values of DISTANCE overflow\n"),
              d != &finite)
        << r.console;
  }
}

// The report of the last iteration of the last model.
std::string last_iteration(const std::string& out) { return out.substr(out.rfind("******* ITERATION")); }

// The final-point test as both engines call it before a model reports, on a
// point of one gamma and one variance whose score, information and value
// each row sets: a point that fails a part is reported with a W_A_R_N_I_N_G
// line naming the part and the reason, on the console too, and the run ends
// with status 1; one that is only short of the maximum iterates on where the
// scoring can; one that passes prints nothing.
TEST(TrvnEstimation, FinalPointTestOfEachPart) {
  struct Case {
    double variance, score, information;
    bool can_iterate;
    int status;
    const char* message;  // "" when nothing is printed
  };
  const Case cases[] = {
      {2.0, 0.0, 4.0, false, 0, ""},
      {2.0, 0.5, 4.0, false, 1,
       "The final point is not a solution (not stationary): the step of Tau(INTRCPT1,INTRCPT1) is 0.25 standard errors"},
      {2.0, 0.5, 4.0, true, 0, ""},
      {-1.0, 0.0, 4.0, false, 1,
       "The final point is not a solution (not admissible): Tau is not positive semi-definite: its smallest eigenvalue "
       "is -1"},
      {2.0, 0.0, 0.0, false, 1, "The final point is not a solution (not estimable): the second derivatives do not identify"},
  };
  Workspace ws("orthodont");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "orthodont.mdmt"}).status, 0);
  ws.write("p.cmd", commands("LEVEL2:AGE=INTRCPT2\n", "HOMOL1VAR", "p.out"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    bool iterate_on = false;
    const RunResult r = ws.run(trvn_variant(), {"ortho.mdm", "p.cmd"}, "", [&](trv::Engine& e, const auto&, auto& s) {
      trv::trvn::MultiFit f;
      f.gamma = {1.0};
      f.gamma_cov = {1.0};
      trv::trvn::BoundaryProblem p;
      p.n = 1;
      p.level1 = 1;
      p.blocks = {{0, 1}};
      p.values = [&] { return std::vector<double>{c.variance}; };
      p.set = [](const std::vector<double>&) { return true; };
      p.scoring = [&](const std::vector<double>&, int) {
        f.score = {c.score};
        f.info_inverse = {c.information > 0.0 ? 1.0 / c.information : 0.0};
        return true;
      };
      p.keep = []() -> std::function<void()> { return [] {}; };
      const trv::trvn::FinalPointNames names{{"gamma 1"}, {"Tau"}, {{"INTRCPT1"}}, {}};
      if (!trv::trvn::final_point_passes(e, f, p, {}, names, c.can_iterate, iterate_on)) s.fit_failed = 1;
    });
    EXPECT_EQ(r.status, c.status) << r.console;
    EXPECT_EQ(iterate_on, c.can_iterate);
    const std::string out = ws.read("p.out");
    if (c.message[0] == '\0') {
      EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
      EXPECT_FALSE(contains(r.console, "final point")) << r.console;
    } else {
      EXPECT_TRUE(contains(out, std::string("\n W_A_R_N_I_N_G: ") + c.message)) << out;
      EXPECT_TRUE(contains(r.console, c.message)) << r.console;
    }
  }
}

// The final-point test has the score and information of its point from at
// most one evaluation: none where the fit's last evaluation was at the point,
// one in the natural parameters where the engine gives those (the report then
// takes that information), one in the parameters of a fit held on the
// boundary.  A variance and a level-1 variance stepped in its logarithm, of
// natural score s and information I: the step in standard errors and the rise
// it promises do not depend on the parameters, max_a |(I^-1 s)_a| /
// sqrt((I^-1)_aa) = 2.2 / sqrt(95) and s'I^-1 s / 2 = 1.31 / 38 (I^-1 = [5 -1;
// -1 4] / 19), against half the deviance's last digit (5e-6).
TEST(TrvnEstimation, FinalPointTestEvaluatesAtMostOnce) {
  const std::vector<double> score = {0.5, 0.3}, information = {4.0, 1.0, 1.0, 5.0}, identity = {1.0, 0.0, 0.0, 1.0};
  const double step_se = 2.2 / std::sqrt(95.0), rise_digits = 1.31 / 38.0 / 5e-6;
  struct Case {
    const char* how;
    bool scored, natural;  // the fit's last evaluation was at the point; the engine gives the natural one
    std::vector<int> ranks;
    int scorings, natural_scorings;
    bool natural_information;
  };
  const Case cases[] = {
      {"the fit's own evaluation", true, true, {}, 0, 0, true},
      {"one in the natural parameters", false, true, {}, 0, 1, true},
      {"one in the test's parameters", false, false, {}, 1, 0, false},
      {"held on the boundary", true, true, {0}, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    trv::trvn::MultiFit f;
    f.gamma = {1.0};
    f.gamma_cov = {1.0};
    // For d theta / d phi = J (2 x m): the score J's and the inverse of J'IJ.
    auto evaluate = [&](const std::vector<double>& J, int m) {
      f.score.assign(static_cast<std::size_t>(m), 0.0);
      std::vector<double> info(static_cast<std::size_t>(m * m), 0.0);
      for (int a = 0; a < m; ++a)
        for (int k = 0; k < 2; ++k) {
          f.score[static_cast<std::size_t>(a)] += J[static_cast<std::size_t>(k * m + a)] * score[static_cast<std::size_t>(k)];
          for (int b = 0; b < m; ++b)
            for (int l = 0; l < 2; ++l)
              info[static_cast<std::size_t>(a * m + b)] += J[static_cast<std::size_t>(k * m + a)] *
                                                           information[static_cast<std::size_t>(k * 2 + l)] *
                                                           J[static_cast<std::size_t>(l * m + b)];
        }
      f.info_inverse.assign(info.size(), 0.0);
      return trv::trvn::invert_symmetric(m, info.data(), f.info_inverse.data(), m);
    };
    int scorings = 0, natural_scorings = 0;
    trv::trvn::BoundaryProblem p;
    p.n = 2;
    p.level1 = 1;
    p.blocks = {{0, 1}};
    p.log_level1 = true;
    p.values = [] { return std::vector<double>{2.0, 3.0}; };
    p.set = [](const std::vector<double>&) { return true; };
    p.scoring = [&](const std::vector<double>& J, int m) {
      ++scorings;
      return evaluate(J, m);
    };
    if (c.natural) {
      p.natural_scoring = [&] {
        ++natural_scorings;
        return evaluate(identity, 2);
      };
    }
    p.keep = []() -> std::function<void()> { return [] {}; };
    if (c.scored) {
      ASSERT_TRUE(evaluate(identity, 2));
    }
    const trv::trvn::FinalPointNames names{{"gamma 1"}, {"Tau"}, {{"INTRCPT1"}}, {"ln sigma_squared"}};
    trv::trvn::PointScoring scoring;
    scoring.scored = c.scored;
    const engines::FinalPointVerdict v = trv::trvn::test_final_point_of(f, p, c.ranks, names, &scoring);
    EXPECT_EQ(scorings, c.scorings);
    EXPECT_EQ(natural_scorings, c.natural_scorings);
    EXPECT_EQ(scoring.natural_information, c.natural_information);
    if (!c.ranks.empty()) continue;
    EXPECT_EQ(v.failed, engines::FinalPointPart::stationary) << v.reason;
    EXPECT_NEAR(v.largest_step_se, step_se, 1e-12 * step_se);
    EXPECT_NEAR(v.promised_rise, rise_digits, 1e-12 * rise_digits);
    if (c.natural_information) {
      ASSERT_EQ(f.info_inverse.size(), 4u);
      expect_near(f.info_inverse, {5.0 / 19.0, -1.0 / 19.0, -1.0 / 19.0, 4.0 / 19.0}, 1e-15, "natural information");
    }
  }
}

// The unrestricted model of CO2 (seven occasions, twelve plants): the scoring
// after EM settles the printed digits 8 units of the last one short of the
// maximum; the final-point test sends it on to nlme's (co2/reference.R).
TEST(TrvnEstimation, UnrestrictedModelShortOfItsMaximumGoesOn) {
  Workspace ws("co2");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "co2.mdmt"}).status, 0);
  ws.write("u.cmd", "LEVEL1:UP=INTRCPT1+LC,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+QUEBEC+CHILLED+RANDOM\n"
                    "LEVEL2:LC=INTRCPT2+RANDOM\nNUMIT:1000,N\nR_E_MODEL:UNRESTRICTED\nLVR:N\nTITLE:u\nOUTPUT:u.out\n");
  const RunResult r = ws.run(trvn_variant(), {"co2.mdm", "u.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  const std::string out = ws.read("u.out");
  // the maximum of unrestricted_exact.R (gls stops 1.2e-5 short of it in the deviance), to
  // one unit of the last printed digit
  expect_near(numbers_after(out, " Deviance =", 1), expected_values("co2", "unrestricted_exact_deviance"), 6e-6,
              "deviance");
  const std::string final_table = out.substr(out.find(" Final estimation of fixed effects"));
  expect_near({numbers_after(final_table, "INTRCPT2, B00", 1)[0], numbers_after(final_table, "QUEBEC, B01", 1)[0],
               numbers_after(final_table, "CHILLED, B02", 1)[0], numbers_after(final_table, "INTRCPT2, B10", 1)[0]},
              expected_values("co2", "unrestricted_exact_gamma"), 1.1e-6, "gamma");  // one unit of the last digit
  EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
}

// The heterogeneous model of datasets::CO2 (testdata/co2, reference.R: nlme
// varIdent) starts from a homogeneous maximum where Tau is singular: its
// scoring starts inside and reaches the interior maximum, with a random
// intercept and LC slope as with a random intercept alone.
TEST(TrvnEstimation, HeterogeneousMaximumFromAHomogeneousOneOnTheBoundary) {
  struct Case {
    const char* slope;  // the level-2 line of LC
    const char* prefix;
    int random;
  };
  const Case cases[] = {{"LEVEL2:LC=INTRCPT2+RANDOM\n", "het", 2}, {"LEVEL2:LC=INTRCPT2\n", "het_intercept", 1}};
  Workspace ws("co2");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "co2.mdmt"}).status, 0);
  auto ref = [](const std::string& key) { return expected_values("co2", key); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ws.write("h.cmd", std::string("LEVEL1:UP=INTRCPT1+LC,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+QUEBEC+CHILLED+RANDOM\n") +
                          c.slope + "NUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:HETL1VAR\nLVR:N\nTITLE:h\nOUTPUT:h.out\n");
    const RunResult r = ws.run(trvn_variant(), {"co2.mdm", "h.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("h.out");
    expect_near(numbers_after(out, " Deviance =", 1, 1), ref(std::string(c.prefix) + "_deviance"), 1e-5, "deviance");
    const std::string het = out.substr(out.find("HETEROGENEOUS"));
    EXPECT_FALSE(contains(het, "The maximum lies on the boundary")) << het;
    if (c.random == 2) {
      const std::string tail = last_iteration(het);
      const std::vector<double> tau = numbers_after(tail, "\n Tau\n", 4);
      expect_near({tau[0], tau[1], tau[3]}, ref("het_tau"), 1e-4, "tau");
      const std::vector<double> sigma2 = ref("het_sigma2");
      ASSERT_EQ(sigma2.size(), 7u);
      const std::string table = tail.substr(tail.find("squared      Standard Error"));
      for (int t = 0; t < 7; ++t) {
        const std::string key = "\n       C" + std::to_string(t + 1) + "    ";
        expect_near(numbers_after(table, key, 1), {sigma2[static_cast<std::size_t>(t)]},
                    2e-5 * sigma2[static_cast<std::size_t>(t)] + 1e-5, key);
      }
    }
  }
}

// TRVN2 maxima where Tau(pi), Tau(beta) or both are singular (lme4 beside
// the data: co2/reference.R, oats/boundary_reference.R): the scoring goes on
// with the matrix held on that boundary, reaches lme4's maximum and says
// which matrix is singular.
TEST(Trvn2Estimation, MaximaOnTheBoundaryAtEitherLevel) {
  struct Case {
    const char* fixture;
    const char* mdmt;
    const char* mdm;
    const char* model;
    const char* expected;
    const char* prefix;
    int q;                  // level-3 random effects
    const char* singular;   // the matrices named, in order
  };
  const std::string co2 = "LEVEL1:UP=INTRCPT1+LC,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
                          "LEVEL2:LC=INTRCPT2+RANDOM\n";
  const std::string oats = "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
                           "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO,2+RANDOM\nLEVEL3:GOLDEN=INTRCPT3\n"
                           "LEVEL2:NITRO=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n";
  const std::vector<Case> cases = {
      {"co2", "co2_3.mdmt", "co2_3.mdm", "LEVEL3:INTRCPT2=INTRCPT3\n", "expected.txt", "three_pi", 1, "Tau(pi)"},
      {"co2", "co2_3.mdmt", "co2_3.mdm", "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n", "expected.txt", "three_both", 2,
       "Tau(pi)Tau(beta)"},
      {"oats", "oats.mdmt", "oats.mdm", "", "boundary_expected.txt", "both", 2, "Tau(pi)Tau(beta)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Workspace ws(c.fixture);
    ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", c.mdmt}).status, 0);
    const std::string model = std::string(c.fixture) == "co2" ? co2 + c.model : oats;
    ws.write("b.cmd", model + "NUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:HOMOL1VAR\nTITLE:b\nOUTPUT:b.out\n");
    const RunResult r = ws.run(trv::trvn::trvn2_variant(), {c.mdm, "b.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("b.out");
    auto ref = [&](const std::string& key) { return expected_values(c.fixture, c.prefix + key, c.expected); };
    expect_near(numbers_after(out, " Deviance =", 1), ref("_deviance"), 1e-5, "deviance");
    const std::string tail = last_iteration(out);
    const std::vector<double> pi = numbers_after(tail, "\nTau(pi)\n", 4);
    expect_near({pi[0], pi[1], pi[3]}, ref("_tau_pi"), 2e-3, "tau(pi)");
    const std::vector<double> beta = numbers_after(tail, "\nTau(beta)\n", c.q * c.q);
    expect_near(c.q == 1 ? beta : std::vector<double>{beta[0], beta[1], beta[3]}, ref("_tau_beta"), 2e-3, "tau(beta)");
    expect_near(numbers_after(tail, " sigma_squared =", 1), ref("_sigma2"), 2e-4, "sigma2");
    std::string named;
    for (const char* m : {"Tau(pi)", "Tau(beta)"}) {
      if (contains(out, std::string("\nThe maximum lies on the boundary of the parameter space, where ") + m +
                            " is singular\n(rank 1 of 2)")) {
        named += m;
      }
    }
    EXPECT_EQ(named, c.singular) << out;
    EXPECT_FALSE(contains(out, "Unable")) << out;
    EXPECT_FALSE(contains(r.console, "Unable")) << r.console;
  }
  // CO2 with a random group intercept and heterogeneous level-1 variances:
  // from the homogeneous maximum (Tau(pi) singular) the scoring, its steps
  // in Tau(pi) halved where they would leave it not positive definite,
  // reaches nlme's interior maximum.
  {
    Workspace c3("co2");
    ASSERT_EQ(c3.run(trv::trvn::trvn2_variant(), {"-r", "co2_3.mdmt"}).status, 0);
    c3.write("h.cmd", co2 + "LEVEL3:INTRCPT2=INTRCPT3\nNUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:HETL1VAR\nTITLE:h\n"
                            "OUTPUT:h.out\n");
    const RunResult r = c3.run(trv::trvn::trvn2_variant(), {"co2_3.mdm", "h.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = c3.read("h.out");
    expect_near(numbers_after(out, " Deviance =", 1, 1), expected_values("co2", "three_pi_het_deviance"), 2e-5,
                "heterogeneous");
    EXPECT_FALSE(contains(out.substr(out.find("HETEROGENEOUS")), "The maximum lies on the boundary")) << out;
  }
  // The oats model with heterogeneous and with autoregressive level-1 errors:
  // a scoring that ends against a matrix left free holds it too.  nlme stops
  // short of that boundary ("singular convergence"), within 5e-5 above the
  // maximum's deviance.
  Workspace ws("oats");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  for (const char* model : {"HETL1VAR", "AUTOREG"}) {
    SCOPED_TRACE(model);
    ws.write("m.cmd", oats + "NUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:" + model + "\nTITLE:m\nOUTPUT:m.out\n");
    const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "m.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("m.out");
    const double got = numbers_after(out, " Deviance =", 1, 1)[0];
    const double nlme = expected_values("oats", model[0] == 'H' ? "both_het_deviance" : "both_ar1_deviance",
                                        "boundary_expected.txt").at(0);
    EXPECT_LE(got, nlme + 1e-5);
    EXPECT_GE(got, nlme - 5e-5);
    EXPECT_TRUE(contains(out.substr(out.rfind(" OUTPUT FOR")),
                         "where Tau(beta) is singular\n(rank 1 of 2)")) << out;
    EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
  }
}

// CO2 with the LC slope random over plants and over the four groups, with a
// variance for each occasion, log-linear in LC and with AR(1) level-1 errors:
// the exact likelihood maximised independently (co2/boundary_reference.py,
// which gives lme4's maximum of the homogeneous model) has Tau(beta) of rank
// 1, Tau(pi) of full rank (heterogeneous, log-linear) or 0 (AR(1)).  From
// the homogeneous maximum (rank 1 at both levels) the heterogeneous and AR(1)
// scorings end against Tau(pi); held there, the first rises into the
// interior and goes on with Tau(pi) free, the second finds its factor gone to
// 0 and holds Tau(pi) at 0; each reaches the maximum.
TEST(Trvn2Estimation, StructuredMaximaWithTheSlopeRandomOverGroups) {
  struct Case {
    const char* model;
    const char* prefix;
    const char* singular;  // the last model's boundary lines
  };
  const Case cases[] = {
      {"HETL1VAR", "het", "where Tau(beta) is singular\n(rank 1 of 2)"},
      {"LOGLIN/LC", "loglin", "where Tau(beta) is singular\n(rank 1 of 2)"},
      {"AUTOREG", "ar1",
       "where Tau(pi) is singular\n(rank 0 of 2): the estimates are those of that maximum.\n\n"
       "The maximum lies on the boundary of the parameter space, where Tau(beta) is singular\n(rank 1 of 2)"},
  };
  Workspace ws("co2");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "co2_3.mdmt"}).status, 0);
  // Within a hundred-thousandth of the largest reference value of the matrix
  // or list, and the rounding of the printed digits.
  auto near = [](const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    double largest = 0.0;
    for (double x : want) largest = std::max(largest, std::fabs(x));
    expect_near(got, want, 1e-5 * largest + 1e-5, what);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ws.write("m.cmd", std::string("LEVEL1:UP=INTRCPT1+LC,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                                  "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:LC=INTRCPT2+RANDOM\n"
                                  "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nNUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:") +
                          c.model + "\nTITLE:m\nOUTPUT:m.out\n");
    const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"co2_3.mdm", "m.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("m.out");
    auto ref = [&](const std::string& key) {
      return expected_values("co2", c.prefix + ("_" + key), "boundary_expected.txt");
    };
    expect_near(numbers_after(out, " Deviance =", 1, 1), ref("deviance"), 1e-5, "deviance");
    const std::string tail = last_iteration(out);
    const std::vector<double> pi = numbers_after(tail, "\nTau(pi)\n", 4), beta = numbers_after(tail, "\nTau(beta)\n", 4);
    near({pi[0], pi[1], pi[3]}, ref("tau_pi"), "tau(pi)");
    near({beta[0], beta[1], beta[3]}, ref("tau_beta"), "tau(beta)");
    std::vector<double> level1;
    if (c.prefix[0] == 'h') {
      const std::vector<double> table = numbers_after(tail, "------------  ----------------\n", 14);
      for (std::size_t k = 0; k < table.size(); k += 2) level1.push_back(table[k]);
    } else if (c.prefix[0] == 'l') {
      level1 = {numbers_after(tail, " alpha0        =", 1)[0], numbers_after(tail, " alpha1        =", 1)[0]};
    } else {
      level1 = {numbers_after(tail, " sigma_squared =", 1)[0], numbers_after(tail, " rho           =", 1)[0]};
    }
    near(level1, ref("level1"), "level-1");
    const std::string last = out.substr(out.rfind(" OUTPUT FOR"));
    EXPECT_TRUE(contains(last, std::string("\nThe maximum lies on the boundary of the parameter space, ") + c.singular))
        << last;
    EXPECT_EQ(contains(last, "where Tau(pi) is singular"), c.prefix[0] == 'a') << last;
    EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
    EXPECT_FALSE(contains(out, "Unable")) << out;
    EXPECT_FALSE(contains(r.console, "Unable")) << r.console;
  }
}

// Pigs within litters with AR(1) errors, the week slope random over pigs and
// the intercept over litters (dietox/ar1_three_level_reference.py, the exact
// likelihood maximised independently): at the maximum Tau(pi) has rank 1 and
// Tau(beta) is 0.  The fit held at Tau(beta) = 0 has no Tau(beta)^-1 to work
// with and reaches that maximum.
TEST(Trvn2Estimation, MaximumWhereTauBetaIsZero) {
  Workspace ws("dietox");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "dietox3.mdmt"}).status, 0);
  ws.write("a.cmd", "LEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+START+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL3:START=INTRCPT3\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3\nNUMIT:500,N\nUNRESTRICTED:N\nR_E_MODEL:AUTOREG\nTITLE:a\nOUTPUT:a.out\n");
  const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"dietox3.mdm", "a.cmd"});
  EXPECT_EQ(r.status, 0) << r.console;
  const std::string out = ws.read("a.out");
  auto ref = [](const std::string& key) { return expected_values("dietox", key, "ar1_three_level_expected.txt"); };
  expect_near(numbers_after(out, " Deviance =", 1, 1), ref("three_ar1_deviance"), 1e-5, "deviance");
  const std::string tail = last_iteration(out);
  const std::vector<double> pi = numbers_after(tail, "\nTau(pi)\n", 4);
  expect_near({pi[0], pi[1], pi[3]}, ref("three_ar1_tau_pi"), 1e-5, "tau(pi)");
  expect_near(numbers_after(tail, "\nTau(beta)\n", 1), ref("three_ar1_tau_beta"), 1e-5, "tau(beta)");
  expect_near({numbers_after(tail, " sigma_squared =", 1)[0], numbers_after(tail, " rho           =", 1)[0]},
              ref("three_ar1_level1"), 1e-4, "level-1");
  EXPECT_TRUE(contains(out, "where Tau(pi) is singular\n(rank 1 of 2)")) << out;
  EXPECT_TRUE(contains(out, "where Tau(beta) is singular\n(rank 0 of 1)")) << out;
  EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
  EXPECT_FALSE(contains(r.console, "Unable")) << r.console;
}

// The unrestricted model of oats with the NITRO slope random over blocks has
// its maximum where Tau(beta) is singular (oats/unrestricted_reference.R, the
// exact likelihood): whatever the steps of the iterations (Fisher steps of
// the expected or the cross-product information, EM alone), the point they
// stop at is short of it, the final-point test sends the scoring to that
// boundary and the model reaches the maximum.
TEST(Trvn2Estimation, UnrestrictedMaximumWhereTauBetaIsSingular) {
  Workspace ws("oats");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  auto ref = [](const std::string& key) { return expected_values("oats", key, "unrestricted_expected.txt"); };
  for (const char* steps : {"", "FISHERTYPE:1\n", "DOFISHER:N\n"}) {
    SCOPED_TRACE(steps);
    ws.write("u.cmd", std::string("LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+GOLDEN+RANDOM\n"
                                  "LEVEL3:INTRCPT2=INTRCPT3+BLOCKNO,2+RANDOM\nLEVEL3:GOLDEN=INTRCPT3\n"
                                  "LEVEL2:NITRO=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\nNUMIT:100,Y\n"
                                  "R_E_MODEL:UNRESTRICTED\nTITLE:u\nOUTPUT:u.out\n") +
                          steps);
    const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "u.cmd"});
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("u.out");
    expect_near(numbers_after(out, " Deviance =", 1), ref("unrestricted_boundary_deviance"), 1e-5, "deviance");
    const std::vector<double> beta = numbers_after(last_iteration(out), "\nTau(beta)\n", 4);
    expect_near({beta[0], beta[1], beta[3]}, ref("unrestricted_boundary_tau_beta"), 2e-3, "tau(beta)");
    EXPECT_TRUE(contains(out, "\nThe maximum lies on the boundary of the parameter space, where Tau(beta) is singular\n"
                              "(rank 1 of 2)"))
        << out;
    EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
  }
}

// 71 cases (the last record of l1.dat left out): the deviance of the
// homogeneous model is lme4's -2 log L (oats/odd_count.R), half of ln 2 pi for
// every case.
TEST(Trvn2Estimation, OddCaseCountDevianceEqualsLme4) {
  Workspace ws("oats");
  std::string l1 = ws.read("l1.dat");
  l1.erase(l1.rfind('\n', l1.size() - 2) + 1);
  ws.write("l1.dat", l1);
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "oats.mdmt"}).status, 0);
  ws.write("h.cmd", "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL2:NITRO=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
                    "NUMIT:500,N\nSTOPVAL:0.0000000001\nR_E_MODEL:HOMOL1VAR\nUNRESTRICTED:N\nTITLE:t\nOUTPUT:h.out\n");
  const RunResult h = ws.run(trv::trvn::trvn2_variant(), {"oats.mdm", "h.cmd"});
  ASSERT_EQ(h.status, 0) << h.console;
  expect_near(numbers_after(ws.read("h.out"), " Deviance =", 1, 0), {595.760275}, 1e-5, "odd count");
}

// The unrestricted model of a three-level run at the default criteria
// (mlmRev::Socatt, four years; testdata/socatt/make_socatt.R, the exact
// likelihood maximised independently): the scoring steps after EM settle
// the printed digits of gamma and the deviance.
// The unrestricted 6 x 6 model of MASS::Rabbit (testdata/rabbit, reference.R: the GLS
// equation of the gammas solved with D at its maximum): the deviance is flat where the
// gammas still move, and the default criteria reach the gammas of the maximum, with the
// records of each run in another order and the outcome times 1000 (gammas times 1000,
// the deviance plus 2 N ln 1000, N = 60).
TEST(TrvnEstimation, UnrestrictedGammasAtTheMaximum) {
  struct Case {
    const char* mdmt;
    const char* mdm;
    double scale;
  };
  const std::vector<double> gamma = expected_values("rabbit", "unrestricted_gamma");
  const std::vector<double> deviance = expected_values("rabbit", "unrestricted_deviance");
  ASSERT_EQ(gamma.size(), 3u);
  for (const Case& c : {Case{"rabbit.mdmt", "rabbit.mdm", 1.0}, Case{"rev.mdmt", "rev.mdm", 1.0},
                        Case{"y1000.mdmt", "y1000.mdm", 1000.0}}) {
    Workspace ws("rabbit");
    ASSERT_EQ(ws.run(trvn_variant(), {"-r", c.mdmt}).status, 0) << c.mdmt;
    ws.write("u.cmd", "LEVEL1:BPCHANGE=INTRCPT1+LDOSE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MDL+RANDOM\n"
                      "LEVEL2:LDOSE=INTRCPT2\nNUMIT:2000,N\nR_E_MODEL:UNRESTRICTED\nLVR:N\nTITLE:u\nOUTPUT:u.out\n");
    const RunResult r = ws.run(trvn_variant(), {c.mdm, "u.cmd"});
    ASSERT_EQ(r.status, 0) << c.mdmt << r.console;
    const std::string out = ws.read("u.out");
    const std::string final_table = out.substr(out.find(" Final estimation of fixed effects"));
    const std::vector<double> got = {numbers_after(final_table, "INTRCPT2, B00", 1)[0],
                                     numbers_after(final_table, "MDL, B01", 1)[0],
                                     numbers_after(final_table, "INTRCPT2, B10", 1)[0]};
    std::vector<double> want = gamma;
    for (double& g : want) g *= c.scale;
    expect_near(got, want, 6e-7 * c.scale, c.mdmt);
    expect_near(numbers_after(out, " Deviance =", 1), {deviance[0] + 120.0 * std::log(c.scale)}, 6e-6, c.mdmt);
  }
}

// The heterogeneous model of MASS::Rabbit reaches, from the homogeneous fit, a local maximum
// (deviance 352.73426); with the run variance 0 the likelihood is higher (reference.R: nlme's
// gls with a variance of each dose). The run says so and ends with status 1, in another
// order of records and with the outcome times 1000 (the deviance plus 2 N ln 1000).
TEST(TrvnEstimation, HeterogeneousModelNamesTheHigherMaximum) {
  const double want = expected_values("rabbit", "heterogeneous_tau0_deviance")[0];
  for (const auto& [mdmt, mdm, scale] : {std::tuple{"rabbit.mdmt", "rabbit.mdm", 1.0},
                                         std::tuple{"rev.mdmt", "rev.mdm", 1.0},
                                         std::tuple{"y1000.mdmt", "y1000.mdm", 1000.0}}) {
    SCOPED_TRACE(mdmt);
    Workspace ws("rabbit");
    ASSERT_EQ(ws.run(trvn_variant(), {"-r", mdmt}).status, 0);
    ws.write("h.cmd", "LEVEL1:BPCHANGE=INTRCPT1+LDOSE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MDL+RANDOM\n"
                      "LEVEL2:LDOSE=INTRCPT2\nNUMIT:2000,N\nR_E_MODEL:HETL1VAR\nUNRESTRICTED:N\nLVR:N\n"
                      "TITLE:h\nOUTPUT:h.out\n");
    const RunResult r = ws.run(trvn_variant(), {mdm, "h.cmd"});
    EXPECT_EQ(r.status, 1) << r.console;
    const std::string out = ws.read("h.out");
    ASSERT_NE(out.find(" W_A_R_N_I_N_G: another start"), std::string::npos) << out;
    expect_near(numbers_after(out, " Deviance at the higher maximum =", 1),
                {want + 120.0 * std::log(scale)}, 1e-5, mdmt);
  }
}

// The same in TRVN2 with the rabbits as level 3 (testdata/rabbit3): the higher maximum
// has both intercept variances 0.
TEST(Trvn2Estimation, HeterogeneousModelNamesTheHigherMaximum) {
  Workspace ws("rabbit3");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "rabbitn.mdmt"}).status, 0);
  ws.write("h.cmd", "LEVEL1:BPCHANGE=INTRCPT1+LDOSE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+MDL+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL3:MDL=INTRCPT3\nLEVEL2:LDOSE=INTRCPT2\n"
                    "LEVEL3:INTRCPT2=INTRCPT3\nNUMIT:2000,N\nR_E_MODEL:HETL1VAR\nUNRESTRICTED:N\n"
                    "TITLE:h\nOUTPUT:h.out\n");
  const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"rabbitn.mdm", "h.cmd"});
  EXPECT_EQ(r.status, 1) << r.console;
  const std::string out = ws.read("h.out");
  ASSERT_NE(out.find(" W_A_R_N_I_N_G: another start"), std::string::npos) << out;
  expect_near(numbers_after(out, " Deviance at the higher maximum =", 1),
              expected_values("rabbit3", "heterogeneous_tau0_deviance"), 1e-5, "TRVN2");
}

TEST(Trvn2Estimation, UnrestrictedModelAtTheDefaultCriteria) {
  Workspace ws("socatt");
  ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", "soc.mdmt"}).status, 0);
  ws.write("s.cmd", "LEVEL1:NUMPOS=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nNUMIT:500,N\nR_E_MODEL:UNRESTRICTED\nLVR:N\nTITLE:s\nOUTPUT:s.out\n");
  const RunResult r = ws.run(trv::trvn::trvn2_variant(), {"soc.mdm", "s.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string out = ws.read("s.out");
  auto ref = [](const std::string& key) { return expected_values("socatt", key); };
  expect_near(numbers_after(out, "INTRCPT3, G000", 1, 2), ref("unrestricted_g000"), 5.1e-7, "G000");
  expect_near(numbers_after(out, " Deviance =", 1, 0), ref("unrestricted_deviance"), 5.1e-6, "deviance");
}

}  // namespace estimation_test

namespace estimation_test {

// The outcome in another unit (DISTANCE times 1000 or 0.001): the same maxima, fitted, not
// refused; each deviance is nlme's (fit_models.R) plus 2 N ln k (108 records), a closed form.
TEST(TrvnEstimation, OutcomeTimes1000Or0001) {
  struct Row {
    const char* mdmt;
    const char* mdm;
    double k;
  };
  for (const Row& row : {Row{"orthodont_y1000.mdmt", "ortho1000.mdm", 1000.0},
                         Row{"orthodont_y0001.mdmt", "ortho0001.mdm", 0.001}}) {
    SCOPED_TRACE(row.mdmt);
    Workspace ws("orthodont");
    ASSERT_EQ(ws.run(trvn_variant(), {"-r", row.mdmt}).status, 0);
    const double shift = 2.0 * 108.0 * std::log(row.k);
    ws.write("het.cmd", commands("LEVEL2:AGE=INTRCPT2+RANDOM\n", "HETL1VAR", "het.out"));
    const RunResult het = ws.run(trvn_variant(), {row.mdm, "het.cmd"});
    ASSERT_EQ(het.status, 0) << het.console;
    const std::string report = ws.read("het.out");
    for (int model = 0; model < 3; ++model) {
      const char* key[] = {"unrestricted_deviance", "homogeneous_deviance", "heterogeneous_deviance"};
      expect_near(numbers_after(report, " Deviance =", 1, model), {reference(key[model])[0] + shift}, 1e-5, key[model]);
    }
    ws.write("ar.cmd", commands("LEVEL2:AGE=INTRCPT2\n", "AUTOREG", "ar.out"));
    const RunResult ar = ws.run(trvn_variant(), {row.mdm, "ar.cmd"});
    ASSERT_EQ(ar.status, 0) << ar.console;
    expect_near(numbers_after(ws.read("ar.out"), " Deviance =", 1, 2), {reference("autoregressive_deviance")[0] + shift},
                1e-5, "autoregressive");
  }
}


// TRVN2 with YIELD times 1000 or 0.001: the deviances of lme (fit_models.R) plus 2 N ln k
// (72 records), a closed form.
TEST(TrvnEstimation, ThreeLevelOutcomeTimes1000Or0001) {
  for (const auto& [mdmt, mdm, k] : {std::tuple{"oats_y1000.mdmt", "oats1000.mdm", 1000.0},
                                     std::tuple{"oats_y0001.mdmt", "oats0001.mdm", 0.001}}) {
    SCOPED_TRACE(mdmt);
    Workspace ws("oats");
    ASSERT_EQ(ws.run(trv::trvn::trvn2_variant(), {"-r", mdmt}).status, 0);
    ws.write("o.cmd",
             "LEVEL1:YIELD=INTRCPT1+NITRO+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
             "LEVEL2:NITRO=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nNUMIT:200,N\nR_E_MODEL:HETL1VAR\nTITLE:oats\n"
             "OUTPUT:o.out\n");
    const RunResult r = ws.run(trv::trvn::trvn2_variant(), {mdm, "o.cmd"});
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string out = ws.read("o.out");
    const double shift = 2.0 * 72.0 * std::log(k);
    int model = 0;
    for (const char* key : {"unrestricted_deviance", "homogeneous_deviance", "heterogeneous_deviance"}) {
      expect_near(numbers_after(out, " Deviance =", 1, model++),
                  {expected_values("oats", key, "fit_expected.txt")[0] + shift}, 1e-5, key);
    }
  }
}


// An unrestricted model at its maximum where Sigma is ill-conditioned (smooth/make_smooth.py:
// eigenvalues 16 to 3e-6) but every gamma is identified: the fit beside an AR(1) model passes
// its final-point test with the deviance and gammas of the closed form
// (smooth/unrestricted_closed_form.py, expected.txt).
TEST(TrvnEstimation, IllConditionedUnrestrictedMaximumPassesAndAZeroOccasionVarianceIsNamed) {
  Workspace ws("smooth");
  ASSERT_EQ(ws.run(trvn_variant(), {"-r", "smooth.mdmt"}).status, 0);
  ws.write("s.cmd", "LEVEL1:Y=INTRCPT1+T+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:T=INTRCPT2\nNUMIT:500,N\n"
                    "R_E_MODEL:AUTOREG\nLVR:N\nTITLE:s\nOUTPUT:s.out\n");
  const RunResult r = ws.run(trvn_variant(), {"smooth.mdm", "s.cmd"});
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string out = ws.read("s.out");
  EXPECT_FALSE(contains(out, "W_A_R_N_I_N_G")) << out;
  auto ref = [](const std::string& key) { return expected_values("smooth", key, "expected.txt"); };
  expect_near(numbers_after(out, " Deviance =", 1, 0), ref("unrestricted_deviance"), 1e-5, "deviance");
  expect_near({numbers_after(out, "INTRCPT2, B00", 1, 1)[0], numbers_after(out, "INTRCPT2, B10", 1, 1)[0]},
              ref("unrestricted_gamma"), 5e-6, "gamma");
  // The heterogeneous model of these data takes the variance of occasion I6 to 0: the failure
  // names the occasion and what to do, on the console and in the report.
  ws.write("h.cmd", "LEVEL1:Y=INTRCPT1+T+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:T=INTRCPT2+RANDOM\n"
                    "NUMIT:500,N\nR_E_MODEL:HETL1VAR\nLVR:N\nTITLE:h\nOUTPUT:h.out\n");
  const RunResult h = ws.run(trvn_variant(), {"smooth.mdm", "h.cmd"});
  EXPECT_EQ(h.status, 1) << h.console;
  const std::string said = "The likelihood rises towards a level-1 variance of 0 for occasion I6, the boundary of\n"
                           "the parameter space: fit the homogeneous, AR(1) or unrestricted model instead, or leave\n"
                           "the occasion out of the data.\n";
  EXPECT_TRUE(contains(h.console, said)) << h.console;
  EXPECT_TRUE(contains(ws.read("h.out"), said));
}

}  // namespace estimation_test
