// Whole problems with regression lines: least squares and two-stage least squares with their
// output files, ordered probit with its FIT record, censored fits with their FIT records, the lines'
// warnings, and the scratch file of the regression lines deleted. Data files:
// testdata/regression/run_reference.R; the expected values come from R (lm, AER::ivreg,
// MASS::polr, AER::tobit) as each test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../shared/tests/support/run_program.h"
#include "driver/program.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "regression";

constexpr auto slurpFile = galvir::testsupport::slurp;

// The numbers of the report line that begins with the given text (its label skipped).
std::vector<double> rowAfter(const std::string& report, const std::string& from, const std::string& start) {
  const size_t at = report.find(from);
  if (at == std::string::npos) return {};
  const size_t line = report.find("\n" + start, at);
  if (line == std::string::npos) return {};
  std::istringstream in(report.substr(line + 1 + start.size(), report.find('\n', line + 1) - line - 1 - start.size()));
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

class RegressionRun : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* f : {"mtcars.raw", "cig.raw", "survey.raw", "affairs.raw", "mtcars_fi.raw"}) fs::copy_file(kData / f, dir_ / f);
  }
  int run(const std::string& commands, const std::string& option = {}) {
    galvir::testsupport::writeText(dir_ / "job.gv2", commands);
    galvir::State st;
    std::vector<std::string> args{(dir_ / "job.gv2").string(), (dir_ / "job.out").string()};
    if (!option.empty()) args.push_back(option);
    const int status = galvir::galvirMain(st, args);
    report_ = slurpFile(dir_ / "job.out");
    return status;
  }
  // bfi.csv without its header line, blank-separated, as bfi.raw
  void writeBfi() {
    std::ifstream in(kData / "bfi.csv");
    std::ofstream out(dir_ / "bfi.raw");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      for (char& c : line)
        if (c == ',') c = ' ';
      out << line << '\n';
    }
  }
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  std::string report_;
};

TEST_F(RegressionRun, OrdinaryLeastSquares) {
  ASSERT_EQ(run("Cars\nDA NI=3\nLA\nMPG WT HP\nRA FI=mtcars.raw\nCO ALL\nRG MPG ON WT HP\n"
                "OU MA=CM YE=ye.dat YS=ys.dat YT=yt.dat\n"),
            0)
      << report_;
  const size_t at = report_.find(" Estimated Equations");
  ASSERT_NE(at, std::string::npos) << report_;
  const std::string eq = report_.substr(at);
  EXPECT_NE(eq.find("MPG = 37.227 - 3.878*WT - 0.0318*HP"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(1.599)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.633)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.00903)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("R\xC2\xB2 = 0.827"), std::string::npos) << eq;
  EXPECT_NE(eq.find("Error Variance = 6.292"), std::string::npos) << eq;
  EXPECT_EQ(eq.find("NaN"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
  // intercept first, then the slopes; lm estimates, standard errors and t-values
  const struct {
    const char* file;
    double v[3];
  } files[] = {{"ye.dat", {37.2272701164, -3.8778307424, -0.0317729469822}},
               {"ys.dat", {1.598787538, 0.632733494377, 0.00902970967586}},
               {"yt.dat", {23.2846887, -6.1286952, -3.5187119}}};
  for (const auto& f : files) {
    std::istringstream in(slurpFile(dir_ / f.file));
    for (double want : f.v) {
      double got = 0.0;
      ASSERT_TRUE(in >> got) << f.file;
      EXPECT_NEAR(got, want, 1e-4 * std::abs(want)) << f.file;
    }
  }
}

TEST_F(RegressionRun, TwoStageLeastSquaresAndBadLines) {
  // an equation the matrix cannot give ends the run with status 1 and no matrix file
  ASSERT_EQ(run("Cigarettes\nDA NI=3\nLA\nLPACKS LPRICE TDIFF\nRA FI=cig.raw\nCO ALL\n"
                "RG LPACKS ON LPRICE WITH TDIFF\nRG LPACKS LPRICE\nRG LPACKS ON LPRICE LPRICE\nOU MA=CM CM=cig.cov\n"),
            1)
      << report_;
  EXPECT_NE(report_.find("\n F_A_T_A_L  E_R_R_O_R: 1 EQUATION COULD NOT BE ESTIMATED. PROBLEM NOT COMPLETED.\n"),
            std::string::npos)
      << report_;
  EXPECT_FALSE(fs::exists(dir_ / "cig.cov"));
  const size_t at = report_.find(" Estimated Equations");
  ASSERT_NE(at, std::string::npos) << report_;
  const std::string eq = report_.substr(at);
  EXPECT_NE(eq.find("LPACKS = 9.720 - 1.084*LPRICE"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(1.514)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.317)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("\n Instrumental Variables: TDIFF"), std::string::npos) << eq;
  EXPECT_NE(eq.find(" W_A_R_N_I_N_G: No Independent Variables defined in the equation LPACKS LPRICE"),
            std::string::npos)
      << eq;
  EXPECT_NE(eq.find(" W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:\n"
                    "   LPRICE    LPRICE \n"),
            std::string::npos)
      << eq;
  EXPECT_EQ(eq.find("NaN"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
}

// MASS::survey, SMOKE ordinal with PULSE and AGE centred: polr(method = "probit") gives slopes
// 0.0055336 and 0.0194979, thresholds 0.832 1.181 1.808, -2lnL 272.612 and the chi-square 1.808; the
// standard errors from the expected information at those estimates are 0.00864 and 0.0147
// (polr's observed-information ones: 0.00863 and 0.0152); testdata/regression/ordinal_reference.R.
TEST_F(RegressionRun, OrderedProbitLineAndItsFitRecord) {
  ASSERT_EQ(run("Smoke\nDA NI=3\nLA\nSMOKE PULSE AGE\nRA FI=survey.raw\nOR SMOKE\n"
                "PR SMOKE ON PULSE AGE\nPR PULSE ON AGE\nPR AGE ON SMOKE\nOU MA=CM\n"),
            0)
      << report_;
  EXPECT_EQ(report_.find(" Estimated Equations"), std::string::npos);
  const size_t at = report_.find(" Univariate Probit Regression for SMOKE");
  ASSERT_NE(at, std::string::npos) << report_;
  const std::string eq = report_.substr(at);
  EXPECT_NE(eq.find(" Thresholds:    0.832   1.181   1.808"), std::string::npos) << eq;
  EXPECT_NE(eq.find("SMOKE = 0.005534*PULSE + 0.01950*AGE"), std::string::npos) << eq;  // four significant digits
  EXPECT_NE(eq.find("(0.00864)"), std::string::npos) << eq;
  EXPECT_NE(eq.find("(0.0147)"), std::string::npos) << eq;
  EXPECT_NE(report_.find(" W_A_R_N_I_N_G: PROBIT Regression can not be performed for PULSE"), std::string::npos);
  EXPECT_NE(report_.find(" W_A_R_N_I_N_G: PROBIT Regression can not be performed with SMOKE"), std::string::npos);
  EXPECT_EQ(report_.find("NaN"), std::string::npos);
  std::string fit;
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().extension() == ".FIT" || e.path().extension() == ".fit") fit = slurpFile(e.path());
  EXPECT_NE(fit.find("    SMOKE     272.612       1.808    2  PULSE AGE"), std::string::npos) << fit;
  // the problem ends with its probit lines: no matrix is printed, and nothing failed
  EXPECT_EQ(report_.find("Covariance Matrix"), std::string::npos) << report_;

  // a workspace too small for the cases (each of them three times: the same estimates; 203 of the
  // 573 fit in the store): the regression reads them again from the data file
  {
    const std::string cases = slurpFile(kData / "survey.raw");
    std::ofstream(dir_ / "survey3.raw") << cases << cases << cases;
  }
  ASSERT_EQ(run("Smoke\nDA NI=3\nLA\nSMOKE PULSE AGE\nRA FI=survey3.raw\nOR SMOKE\nPR SMOKE ON PULSE AGE\nOU MA=CM\n",
                "-SIZE=1"),
            0)
      << report_;
  EXPECT_NE(report_.find(" Thresholds:    0.832   1.181   1.808"), std::string::npos) << report_;
  EXPECT_NE(report_.find("SMOKE = 0.005534*PULSE + 0.01950*AGE"), std::string::npos) << report_;
}

// LR lines: polr(method = "logistic") gives 0.0080143 and 0.0304152 with thresholds 1.368 1.999 3.285,
// and the printed R-squared is Q/(Q + pi^2/3) = 0.0115 (testdata/regression/ordinal_reference.R).
// The lines' warnings keep the run going; equal thresholds refuse PR and LR lines.
TEST_F(RegressionRun, LogitLineAndTheLinesBadInput) {
  ASSERT_EQ(run("Smoke\nDA NI=3\nLA\nSMOKE PULSE AGE\nRA FI=survey.raw\nOR SMOKE\nLR SMOKE ON PULSE AGE\n"
                "LR PULSE ON AGE\nLR AGE ON SMOKE\nCR SMOKE ON AGE\nOU MA=CM\n"),
            0)
      << report_;
  const size_t at = report_.find(" Univariate Logit Regression for SMOKE\n Standard Parameterization\n\n"
                                 " Thresholds:    1.368   1.999   3.285\n");
  ASSERT_NE(at, std::string::npos) << report_;
  // four significant digits; the minimiser stops within 1e-5 of polr's AGE slope
  const size_t eqAt = report_.find("SMOKE = 0.008014*PULSE + 0.0304", at);
  ASSERT_NE(eqAt, std::string::npos) << report_;
  EXPECT_NEAR(std::atof(report_.c_str() + eqAt + 25), 0.0304152, 1e-5);
  const std::string rest = "*AGE + Error, R\xC2\xB2 = 0.0115";
  EXPECT_EQ(report_.compare(eqAt + 32, rest.size(), rest), 0) << report_;
  for (const char* text : {" W_A_R_N_I_N_G: LOGIT Regression can not be performed for PULSE\n"
                           "                as a dependent variable, it is not ordinal.\n",
                           "\n W_A_R_N_I_N_G: LOGIT Regression can not be performed with SMOKE\n"
                           "                as an independent variable, it is not continuous.\n",
                           " W_A_R_N_I_N_G: Censored Regression can not be performed with SMOKE\n"
                           "                as a dependent variable, it is not continuous.\n"})
    EXPECT_NE(report_.find(text), std::string::npos) << text << report_;
  EXPECT_EQ(report_.find("NaN"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));

  writeBfi();
  ASSERT_EQ(run("Openness\nDA NI=4\nLA\nO1 O2 AGE EDUCATION\nRA FI=bfi.raw\nOR O1 O2\nET O1 O2\n"
                "PR O1 ON AGE\nLR O2 ON AGE\nOU MA=PM\n"),
            0)
      << report_;
  EXPECT_NE(report_.find("\n\n F_A_T_A_L  E_R_R_O_R: Equal Thresholds cannot be used with PROBIT Regression\n\n"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("\n\n F_A_T_A_L  E_R_R_O_R: Equal Thresholds cannot be used with LOGIT Regression\n\n"),
            std::string::npos)
      << report_;
  EXPECT_EQ(report_.find("Regression for O"), std::string::npos) << report_;
}

// AER::Affairs. The CE statement makes a censored line of its own over its variables, without
// covariates: its first fit is AFFAIRS alone, as AER::tobit(affairs ~ 1, left = 0, right = 12)
// gives (mean -8.660, standard deviation 12.602, -2lnL 1368.184), then YEARSMAR, followed by the
// latent correlation of the two (0.2212). The CR line: AER::tobit(left = 0, right = 12) gives
// 12.407, -0.2268, 0.7437, -2.3123, -3.1158 and -2lnL 1290.630
// (testdata/regression/censored_reference.R).
TEST_F(RegressionRun, CensoredVariablesAndCensoredRegression) {
  ASSERT_EQ(run("Affairs\nDA NI=5\nLA\nAFFAIRS AGE YEARSMAR RELIGIOU RATING\nRA FI=affairs.raw\nCE AFFAIRS YEARSMAR\n"
                "CR AFFAIRS ON AGE YEARSMAR RELIGIOU RATING\nOU MA=CM PT\n"),
            0)
      << report_;
  // the statement's variables only: AGE keeps its sample mean
  EXPECT_EQ(report_.find(" Variable AGE is"), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Variable YEARSMAR is censored below and above."), std::string::npos) << report_;
  const std::vector<double> rho = rowAfter(report_, "\n Correlation Matrix", " YEARSMAR");
  ASSERT_EQ(rho.size(), 2u) << report_;
  EXPECT_NEAR(rho[0], 0.2211555, 0.0005);
  const size_t meansAt = report_.find("--------\n", report_.find("\n Means\n"));
  ASSERT_NE(meansAt, std::string::npos) << report_;
  std::istringstream meansRow(report_.substr(meansAt + 9, report_.find('\n', meansAt + 9) - meansAt - 9));
  std::vector<double> means;
  for (double x; meansRow >> x;) means.push_back(x);
  ASSERT_EQ(means.size(), 5u) << report_;
  EXPECT_NEAR(means[0], -8.660, 0.0005);
  EXPECT_NEAR(means[1], 32.488, 0.0005);  // mean(Affairs$age)
  EXPECT_NE(report_.find(" Variable AFFAIRS is censored below and above."), std::string::npos) << report_;
  EXPECT_NE(report_.find(" It has 451 (75.04%) values = 0.000 and 38 (6.32%) values = 12.000"), std::string::npos)
      << report_;
  EXPECT_NE(report_.find(" Estimated Mean and Standard Deviation based on 601 complete cases."), std::string::npos);
  EXPECT_NE(report_.find(" Mean = -8.660 ("), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Standard Deviation = 12.602 ("), std::string::npos) << report_;
  EXPECT_NE(report_.find("Correlation Matrix"), std::string::npos) << report_;
  // the latent standard deviation of AFFAIRS replaces its moments
  EXPECT_NE(report_.find("  AFFAIRS    158.806"), std::string::npos) << report_;
  const size_t at = report_.find(" Estimated Censored Regression based on 601 complete cases.");
  ASSERT_NE(at, std::string::npos) << report_;
  const std::string eq = report_.substr(at);
  EXPECT_NE(eq.find("AFFAIRS  = 12.407 - 0.227*AGE + 0.744*YEARSMAR - 2.312*RELIGIOU - 3.116*RATING"),
            std::string::npos)
      << eq;
  const std::string cregfit = slurpFile(dir_ / "affairs.FIT");
  EXPECT_EQ(cregfit.find("  Variable       -2lnL  Chi-square   df  Covariates\n"
                         "  --------  ----------  ----------   --  ----------\n"
                         "  AFFAIRS     1368.184       0.000    0"),
            0u)
      << cregfit;
  EXPECT_NE(cregfit.find("  AFFAIRS     1290.630      77.554    4       AGEYEARSMARRELIGIOU  RATING"), std::string::npos)
      << cregfit;
  // technical output: CREGTO holds both fits' start values, iterations and estimates; the fit with
  // covariates ends at tobit's coefficients and -lnL 1290.63 / 2
  const std::string cregto = slurpFile(dir_ / "CREGTO");
  EXPECT_EQ(cregto.find(" TECHNICAL OUTPUT FOR CENSORED REGRESSION\n " + std::string(40, '-') + "\n\n"
                        " Estimating the mean and standard deviation of AFFAIRS\n"
                        " This gives -lnL for model with k=0\n Starting Values\n"),
            0u)
      << cregto;
  const size_t eqAt = cregto.find(" Estimating Censored Regression Equation\n The first 4 values");
  ASSERT_NE(eqAt, std::string::npos) << cregto;
  const size_t iterAt = cregto.find(" Iter Ierr            MaxDiff         MaxGrad           -Ln L\n", eqAt);
  ASSERT_NE(iterAt, std::string::npos) << cregto;
  EXPECT_NE(cregto.find("    645.31", iterAt), std::string::npos) << cregto;
  EXPECT_NE(cregto.find(" Estimated Parameters\n      -0.227       0.744      -2.312      -3.116      12.407", iterAt),
            std::string::npos)
      << cregto;
  EXPECT_NE(cregto.find(" Standard Errors of Estimated Parameters\n", iterAt), std::string::npos) << cregto;
  EXPECT_NE(report_.find(" Computation of censored regression for AFFAIRS"), std::string::npos);
  EXPECT_EQ(report_.find("NaN"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
}

// Fixed variables: every other variable regressed on them, the conditional correlations. psych::bfi
// O1, O2 given AGE and EDUCATION: the probits of polr and the ML rho with both probits held fixed,
// -0.26316, with the inverse expected information's standard error 0.02090
// (testdata/regression/conditional_reference.R). mtcars MPG (continuous) and GEAR (three
// categories) given WT and HP/100: lm's slopes with the standard errors of the residual variance
// over N - F (0.622, 0.888), polr's probit, and the matrix elements from the ML rho 0.11356 of the
// mixed pair, GEAR's latent mean -4.51705 (testdata/regression/conditional_run_reference.R).
TEST_F(RegressionRun, ConditionalCorrelationsGivenFixedVariables) {
  writeBfi();
  ASSERT_EQ(run("Openness\nDA NI=4\nLA\nO1 O2 AGE EDUCATION\nRA FI=bfi.raw\nOR O1 O2\nFI AGE EDUCATION\nOU MA=PM\n"), 0)
      << report_;
  const size_t at = report_.find(" Univariate Probit Regression for O2");
  ASSERT_NE(at, std::string::npos) << report_;
  EXPECT_NE(report_.find(" Thresholds:   -0.576   0.106   0.475   0.998   1.544", at), std::string::npos) << report_;
  const size_t title = report_.find("         Conditional Covariance Matrix");
  ASSERT_NE(title, std::string::npos) << report_;
  const std::vector<double> o2 = rowAfter(report_, "Conditional Covariance Matrix", "      O2");
  ASSERT_EQ(o2.size(), 2u) << report_;
  EXPECT_NEAR(o2[0], -0.26316, 0.001);
  EXPECT_NE(report_.find("(0.021)", title), std::string::npos) << report_;
  EXPECT_EQ(report_.find("NaN"), std::string::npos);
  std::string fit;
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().extension() == ".FIT") fit = slurpFile(e.path());
  EXPECT_NE(fit.find(" Variable       -2lnL  Chi-square   df  Covariates"), std::string::npos) << fit;
  EXPECT_NE(fit.find("       O1"), std::string::npos) << fit;

  ASSERT_EQ(run("Cars\nDA NI=4\nLA\nMPG GEAR WT HP\nRA FI=mtcars_fi.raw\nOR GEAR\nFI WT HP\nOU MA=CM SA=cars.acm PA\n"), 0)
      << report_;
  const size_t mpg = report_.find(" Univariate Regression for MPG");
  ASSERT_NE(mpg, std::string::npos) << report_;
  EXPECT_NE(report_.find("MPG =  - 3.878*WT - 3.177*HP", mpg), std::string::npos) << report_;
  EXPECT_NE(report_.find("(0.622)    (0.888)", mpg), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Thresholds:   -0.087   1.811"), std::string::npos) << report_;
  EXPECT_NE(report_.find("GEAR =  - 1.971*WT + 1.244*HP"), std::string::npos) << report_;
  const std::vector<double> gear = rowAfter(report_, "\n Covariance Matrix", "     GEAR");
  const std::vector<double> wt = rowAfter(report_, "\n Covariance Matrix", "       WT");
  const std::vector<double> hp = rowAfter(report_, "\n Covariance Matrix", "       HP");
  ASSERT_EQ(gear.size(), 2u) << report_;
  ASSERT_EQ(hp.size(), 4u) << report_;
  EXPECT_NEAR(gear[0], 6.381369142, 0.002);
  EXPECT_NEAR(gear[1], 3.279834264, 0.002);
  EXPECT_NEAR(wt[1], -1.337431531, 0.002);
  EXPECT_NEAR(hp[1], -0.2864633103, 0.002);
  // GEAR's mean is its latent mean, the probit's slopes times the means of WT and HP
  std::vector<double> means;
  std::istringstream meansIn(report_.substr(report_.find("--------", report_.find("\n Means\n"))));
  std::string dashes;
  std::getline(meansIn, dashes);
  for (double v; means.size() < 4 && meansIn >> v;) means.push_back(v);
  ASSERT_EQ(means.size(), 4u) << report_;
  EXPECT_NEAR(means[1], -4.517051669, 0.003);
  // MPG is kept as it is: the asymptotic variance of its variance is (m4 - m2^2)/N
  const std::vector<double> w11 = rowAfter(report_, " Asymptotic Covariance Matrix", "   S(1,1)");
  ASSERT_FALSE(w11.empty()) << report_;
  EXPECT_NEAR(w11[0], 69.63171875, 1e-4);
  EXPECT_TRUE(fs::exists(dir_ / "cars.acm"));
  EXPECT_EQ(report_.find("NaN"), std::string::npos);
}

// AP with fixed variables: each ordinal variable's standard deviation becomes 1/(tau_2 - tau_1) of
// its probit, its rows of the matrix and the conditional covariances are on that scale, and TH=
// receives the probits' thresholds. XS leaves the standard errors out. References: polr and the
// ML rho of testdata/regression/conditional_reference.R (s1 1.336514, s2 1.468354).
TEST_F(RegressionRun, ConditionalStepAlternativeScaleThresholdFileAndNoStandardErrors) {
  writeBfi();
  const std::string head = "Openness\nDA NI=4\nLA\nO1 O2 AGE EDUCATION\nRA FI=bfi.raw\nOR O1 O2\nFI AGE EDUCATION\n";
  ASSERT_EQ(run(head + "OU MA=CM AP TH=probit.th PA\n"), 0) << report_;
  const std::vector<double> cov = rowAfter(report_, "Conditional Covariance Matrix", "      O2");
  ASSERT_EQ(cov.size(), 2u) << report_;
  // the minimiser stops at its gradient tolerance: O1's sparse lowest category leaves tau_1 of O1
  // 0.003 from polr's, so s1 within 0.5 %
  EXPECT_NEAR(cov[0], -0.5164376027, 0.004);
  EXPECT_NEAR(cov[1], 1.468353707 * 1.468353707, 0.002);
  EXPECT_NE(report_.find("(0.041)", report_.find("Conditional Covariance Matrix")), std::string::npos) << report_;
  const std::vector<double> o1 = rowAfter(report_, "\n Covariance Matrix", "       O1");
  const std::vector<double> o2 = rowAfter(report_, "\n Covariance Matrix", "       O2");
  const std::vector<double> age = rowAfter(report_, "\n Covariance Matrix", "      AGE");
  ASSERT_EQ(o2.size(), 2u) << report_;
  ASSERT_EQ(age.size(), 3u) << report_;
  EXPECT_NEAR(o1[0], 1.793030493, 0.015);
  EXPECT_NEAR(o2[0], -0.5267743585, 0.004);
  EXPECT_NEAR(o2[1], 2.179188513, 0.003);
  EXPECT_NEAR(age[0], 0.8476544143, 0.006);
  EXPECT_NEAR(age[1], -1.014467576, 0.003);
  // one record (10F8.3) per ordinal variable
  const std::string th = slurpFile(dir_ / "probit.th");
  ASSERT_EQ(std::count(th.begin(), th.end(), '\n'), 2) << th;
  EXPECT_EQ(th.substr(th.find('\n') + 1), "  -0.576   0.106   0.475   0.998   1.544\n");
  std::istringstream thIn(th);
  const double tau1[] = {-2.452967254, -1.704752071, -1.188823883, -0.4320196587, 0.4406038373};
  for (double want : tau1) {
    double got = 0.0;
    thIn >> got;
    EXPECT_NEAR(got, want, 0.004);
  }
  // the asymptotic variances of the ordinal products carry the scale: (s1 s2)^2 and s2^4 times
  // those of the standard scale (the XS run below)
  const std::vector<double> ap21 = rowAfter(report_, " Asymptotic Covariance Matrix", "   S(2,1)");
  const std::vector<double> ap22 = rowAfter(report_, " Asymptotic Covariance Matrix", "   S(2,2)");
  ASSERT_EQ(ap22.size(), 3u) << report_;
  EXPECT_EQ(report_.find("NaN"), std::string::npos);

  ASSERT_EQ(run(head + "OU MA=CM XS PA\n"), 0) << report_;
  const size_t title = report_.find("Conditional Covariance Matrix");
  ASSERT_NE(title, std::string::npos) << report_;
  EXPECT_NEAR(rowAfter(report_, "Conditional Covariance Matrix", "      O2")[0], -0.26316, 0.001);
  EXPECT_EQ(report_.find("(0.021)", title), std::string::npos) << report_;
  const std::vector<double> s21 = rowAfter(report_, " Asymptotic Covariance Matrix", "   S(2,1)");
  const std::vector<double> s22 = rowAfter(report_, " Asymptotic Covariance Matrix", "   S(2,2)");
  ASSERT_EQ(s22.size(), 3u) << report_;
  const double s1 = 1.336513909, s2 = 1.468353707;
  // (three significant digits printed; s1 within 0.5 %)
  EXPECT_NEAR(ap21[1], s21[1] * std::pow(s1 * s2, 2), 0.015 * std::abs(ap21[1]));
  EXPECT_NEAR(ap22[2], s22[2] * std::pow(s2, 4), 0.01 * std::abs(ap22[2]));
}

// A variable whose thresholds come from the thresholds file (FT) keeps them in its regression on
// the fixed variables: only the slopes are estimated (testdata/regression/fixed_thresholds_reference.R:
// 0.00485174 and 0.0173537, standard errors 0.00202962 and 0.01977).
// The regressions' work area lies between the problem's arrays and the stored cases: with
// -SIZE=2 and mtcars copied until the cases only just fit, a case count exists where MPG's line
// is estimated and GEAR's probit (three thresholds and two slopes more) no longer fits.
TEST_F(RegressionRun, ConditionalStepFixedThresholdsAndItsWorkArea) {
  writeBfi();
  galvir::testsupport::writeText(dir_ / "o1.th", "-2.5 -1.7 -1.2 -0.4 0.4\n");
  ASSERT_EQ(run("Openness\nDA NI=4\nLA\nO1 O2 AGE EDUCATION\nRA FI=bfi.raw\nOR O1 O2\nFT FI=o1.th O1\n"
                "FI AGE EDUCATION\nOU MA=CM\n"),
            0)
      << report_;
  const size_t o1 = report_.find(" Univariate Probit Regression for O1");
  ASSERT_NE(o1, std::string::npos) << report_;
  EXPECT_NE(report_.find(" Thresholds:   -2.500  -1.700  -1.200  -0.400   0.400\n", o1), std::string::npos);
  EXPECT_NE(report_.find("O1 = 0.004852*AGE + 0.01735*EDUCATIO", o1), std::string::npos) << report_;
  EXPECT_NE(report_.find("(0.00203)      (0.0198)", o1), std::string::npos) << report_;
  // O2 is estimated freely
  EXPECT_NE(report_.find(" Thresholds:   -0.576   0.106   0.475   0.998   1.544", o1), std::string::npos);

  const std::string cars = slurpFile(kData / "mtcars_fi.raw");
  std::vector<std::string> rows;
  for (std::istringstream in(cars); std::getline(in, rows.emplace_back());) {
  }
  bool between = false;
  for (size_t extra = 0; extra < 32 && !between; ++extra) {
    std::ofstream data(dir_ / "many.raw");
    for (int copy = 0; copy < 5; ++copy) data << cars;
    for (size_t r = 0; r < extra; ++r) data << rows[r] << '\n';
    data.close();
    const int status = run("Cars\nDA NI=4\nLA\nMPG GEAR WT HP\nRA FI=many.raw\nOR GEAR\nFI WT HP\nOU MA=CM\n", "-SIZE=2");
    const bool error = report_.find("F_A_T_A_L  E_R_R_O_R: THE AVAILABLE WORKSPACE IS NOT LARGE ENOUGH FOR FIXED-X\n"
                                    "                       PROBLEM NOT COMPLETED. ERROR CODE 314.") != std::string::npos;
    EXPECT_EQ(status != 0, error) << report_;
    between = error && report_.find(" Univariate Regression for MPG") != std::string::npos;
    if (between) { EXPECT_EQ(report_.find("Regression for GEAR"), std::string::npos) << report_; }
  }
  EXPECT_TRUE(between);
}

// RES=E: the residuals of the stored cases fill E; lm's residual variance 6.291863 (divisor
// N - 1), their covariance with MPG the same and with the regressors 0
// (testdata/regression/run_reference.R).
TEST_F(RegressionRun, ResidualVariable) {
  ASSERT_EQ(run("Cars\nDA NI=3\nLA\nMPG WT HP\nRA FI=mtcars.raw\nCO ALL\nRG MPG ON WT HP RES=E\nOU MA=CM\n"), 0)
      << report_;
  EXPECT_NE(report_.find("Error Variance = 6.292"), std::string::npos) << report_;
  const std::vector<double> e = rowAfter(report_, "\n Covariance Matrix", "        E");
  ASSERT_EQ(e.size(), 4u) << report_;
  EXPECT_NEAR(e[0], 6.291863, 1e-3);
  EXPECT_NEAR(e[1], 0.0, 1e-3);
  EXPECT_NEAR(e[2], 0.0, 1e-3);
  EXPECT_NEAR(e[3], 6.291863, 1e-3);
  EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
}

// Censored bivariate normal data (rho 0.5, n 2000, both censored from below): the latent
// correlation with both margins held at their tobit fits maximises the exact bivariate
// censored-normal likelihood; R's optim on it gives 0.474705 (testdata/censored_bivariate/reference.R).
TEST_F(RegressionRun, CensoredCorrelationOfSimulatedData) {
  fs::copy_file(fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "censored_bivariate" / "cens2.raw", dir_ / "cens2.raw");
  ASSERT_EQ(run("Censored\nDA NI=2\nLA\nX Y\nRA FI=cens2.raw\nCB X Y\nOU MA=CM\n"), 0) << report_;
  EXPECT_NE(report_.find(" It has 713 (35.65%) values = -0.300\n"), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Mean = 0.042 (0.023)\n Standard Deviation = 0.941 (0.020)\n"), std::string::npos) << report_;
  const std::vector<double> rho = rowAfter(report_, "\n Correlation Matrix", "        Y");
  ASSERT_EQ(rho.size(), 2u) << report_;
  EXPECT_NEAR(rho[0], 0.474705, 0.0005);
}

// A CB, CA or CE statement naming a variable that does not exist stops the problem: the message
// follows the statement and names the variable.
TEST_F(RegressionRun, CensoredStatementWithAnUnknownName) {
  for (const char* line : {"CB AFFAIRS NOSUCH", "CA NOSUCH", "CE AGE - NOSUCH"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(std::string("Affairs\nDA NI=5\nLA\nAFFAIRS AGE YEARSMAR RELIGIOU RATING\nRA FI=affairs.raw\n") +
                  line + "\nOU MA=CM\n"),
              1);
    EXPECT_NE(report_.find(std::string(" ") + line +
                           "\n S_Y_N_T_A_X  E_R_R_O_R: VARIABLE LABEL   NOSUCH IS NOT DEFINED. ERROR CODE 103."),
              std::string::npos)
        << report_;
    EXPECT_EQ(report_.find("censored"), std::string::npos) << report_;
  }
}

// A censored regression on other variables is a CR line; a CB, CA or CE line names censored
// variables only, and one with ON or WITH is refused naming the CR line. AFFAIRS times 1000 (censored
// at 0 and 12000) prints every digit of the optimum at NP=6: survreg with its tolerance tightened
// (testdata/regression/censored_reference.R) gives 12407.104002, -226.847498, 743.716998,
// -2312.326135, -3115.794975.
TEST_F(RegressionRun, CensoredRegressionLineAndItsDigitsInOtherUnits) {
  std::ifstream in(dir_ / "affairs.raw");
  std::ostringstream scaled;
  for (double y, a, b, c, d; in >> y >> a >> b >> c >> d;) scaled << y * 1000 << ' ' << a << ' ' << b << ' ' << c << ' ' << d << '\n';
  galvir::testsupport::writeText(dir_ / "affairs1000.raw", scaled.str());
  const std::string head = "Affairs\nDA NI=5\nLA\nAFFAIRS AGE YEARSMAR RELIGIOU RATING\nRA FI=affairs1000.raw\n";
  ASSERT_EQ(run(head + "CR AFFAIRS ON AGE YEARSMAR RELIGIOU RATING\nOU MA=CM NP=6\n"), 0) << report_;
  EXPECT_NE(report_.find(" AFFAIRS  = 12407.104002 - 226.847498*AGE + 743.716998*YEARSMAR\n"), std::string::npos)
      << report_;
  EXPECT_NE(report_.find("             - 2312.326135*RELIGIOU - 3115.794975*RATING + Error"), std::string::npos)
      << report_;
  for (const char* line : {"CA AFFAIRS ON AGE", "CB AFFAIRS ON AGE YEARSMAR", "CE AFFAIRS WITH AGE"}) {
    SCOPED_TRACE(line);
    const std::string name = std::string(line).substr(0, 2);
    const std::string word = std::string(line).find(" ON ") != std::string::npos ? "ON" : "WITH";
    EXPECT_EQ(run(head + line + "\nOU MA=CM\n"), 1);
    EXPECT_NE(report_.find(std::string(" ") + line + "\n S_Y_N_T_A_X  E_R_R_O_R: " + word + " is not read on a " + name +
                           " line: a " + name +
                           " line names censored variables only; a censored regression on other variables is a CR "
                           "line (CR Y ON X1 X2).\n"),
              std::string::npos)
        << report_;
    EXPECT_EQ(report_.find("Censored Regression"), std::string::npos) << report_;
  }
}

// Two censored-regression runs at once in one folder: each writes its own complete fit table
// beside its data, and neither leaves a shared file.
TEST_F(RegressionRun, TwoCensoredRunsAtOnceInOneFolder) {
  fs::copy_file(dir_ / "affairs.raw", dir_ / "second.raw");
  const std::string program = std::string(SUITE_BINARY_DIR) + "/engines/galvir/galvir27";
  const char* names[] = {"affairs", "second"};
  for (const char* n : names)
    std::ofstream(dir_ / (std::string(n) + ".gv2"))
        << "Affairs\nDA NI=5\nLA\nAFFAIRS AGE YEARSMAR RELIGIOU RATING\nRA FI=" << n
        << ".raw\nCR AFFAIRS ON AGE YEARSMAR RELIGIOU RATING\nOU MA=CM\n";
  int status[2] = {-1, -1};
  std::thread second([&] {
    status[1] = engines::testsupport::runProgram({program, "second.gv2", "second.out", "-NWIN"}, dir_);
  });
  status[0] = engines::testsupport::runProgram({program, "affairs.gv2", "affairs.out", "-NWIN"}, dir_);
  second.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(status[i], 0);
    EXPECT_EQ(slurpFile(dir_ / (std::string(names[i]) + ".FIT")),
              "  Variable       -2lnL  Chi-square   df  Covariates\n"
              "  --------  ----------  ----------   --  ----------\n"
              "  AFFAIRS     1290.630      77.554    4       AGEYEARSMARRELIGIOU  RATING\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "CREGFIT"));
}

// A CR line with covariates and two dependent variables (neither censored): the residual
// correlation and covariances, and the moments B Sxx B' + residual covariances and B Sxx that
// replace the dependent variables' rows (testdata/regression/run_reference.R: rho -0.04690,
// covariances 0.2292, -0.9555, 1810.486; WT 0.94998 and -5.11669, HP 44.2235 and 4642.464).
TEST_F(RegressionRun, CensoredLineWithCovariatesAndTwoDependents) {
  ASSERT_EQ(run("Cars\nDA NI=3\nLA\nMPG WT HP\nRA FI=mtcars.raw\nCO ALL\nCR WT HP ON MPG\nOU MA=CM\n"), 0)
      << report_;
  const std::vector<double> r = rowAfter(report_, " Residual Correlation Matrix", "       HP");
  ASSERT_EQ(r.size(), 2u) << report_;
  EXPECT_NEAR(r[0], -0.04690019, 1e-3);
  const std::vector<double> c = rowAfter(report_, " Residual Covariance Matrix", "       HP");
  ASSERT_EQ(c.size(), 2u) << report_;
  EXPECT_NEAR(c[0], -0.9554665, 2e-3);
  EXPECT_NEAR(c[1], 1810.486, 2e-3);
  const std::vector<double> wt = rowAfter(report_, "\n Covariance Matrix", "       WT");
  const std::vector<double> hp = rowAfter(report_, "\n Covariance Matrix", "       HP");
  ASSERT_EQ(wt.size(), 2u) << report_;
  ASSERT_EQ(hp.size(), 3u) << report_;
  EXPECT_NEAR(wt[0], -5.116685, 1e-3);
  EXPECT_NEAR(wt[1], 0.9499842, 1e-3);
  EXPECT_NEAR(hp[0], -320.7321, 1e-3);
  EXPECT_NEAR(hp[1], 44.22348, 2e-3);
  EXPECT_NEAR(hp[2], 4642.464, 2e-3);
  EXPECT_EQ(report_.find("NaN"), std::string::npos);
}

// AP (with PT): the alternative parameterization puts the first two thresholds at 0 and 1; polr on the
// centred covariates rescaled gives 2.796, intercept -2.385 and slopes 0.01586, 0.05588
// (testdata/regression/run_reference.R).
TEST_F(RegressionRun, OrderedProbitAlternativeParameterization) {
  ASSERT_EQ(run("Smoke\nDA NI=3\nLA\nSMOKE PULSE AGE\nRA FI=survey.raw\nOR SMOKE\n"
                "PR SMOKE ON PULSE AGE\nOU MA=CM AP PT\n"),
            0)
      << report_;
  const size_t at = report_.find(" Univariate Probit Regression for SMOKE\n Alternative Parameterization\n");
  ASSERT_NE(at, std::string::npos) << report_;
  EXPECT_NE(report_.find(" Thresholds: 0.0 1.0 2.796", at), std::string::npos) << report_;
  EXPECT_NE(report_.find("SMOKE = -2.385 + 0.01586*PULSE + 0.05588*AGE", at), std::string::npos) << report_;
  // technical output: the minimiser's status and the standard-scale estimates (polr's thresholds
  // of the centred covariates 0.832, 1.181, 1.808)
  // the minimiser's trace: the steepest-descent and the variable-metric phases, each line search
  // starting at its trial 0
  const size_t stede = report_.find("\n           BEHAVIOR UNDER STEDE ITERATIONS: IS = 2\n\n"
                                    "           ITER  TRY    ABSCISSA          SLOPE             FUNCTION\n"
                                    "              1    0    0.50000000E-02");
  ASSERT_NE(stede, std::string::npos) << report_;
  const size_t flepo = report_.find(" \n\n\n           BEHAVIOR UNDER FLEPOW ITERATIONS: IM = 2  IS = 2\n\n", stede);
  ASSERT_NE(flepo, std::string::npos) << report_;
  EXPECT_NE(report_.find("\n                   1   ", stede), std::string::npos) << report_;
  // the last trials reach -ln L = 272.612 / 2 (polr's -2lnL)
  EXPECT_NE(report_.find("0.13630608E+03\n IND =     0", flepo), std::string::npos) << report_;
  EXPECT_NE(report_.find(" IND =     0\n Parameter Estimates\n   0.83", flepo), std::string::npos) << report_;
  EXPECT_NE(report_.find(" First Derivatives\n"), std::string::npos) << report_;
  // the inverse expected information: its slope standard errors 0.00864 and 0.0147, t-values
  // 0.00553/0.00864 and 0.0195/0.0147 (testdata/regression/ordinal_reference.R)
  const size_t cov = report_.find(" Estimated Covariance Matrix of Parameter Estimates\n");
  ASSERT_NE(cov, std::string::npos) << report_;
  const size_t ses = report_.find("\n Standard Errors\n", cov);
  const size_t ts = report_.find("\n T-Values\n", cov);
  ASSERT_TRUE(ses != std::string::npos && ts != std::string::npos && ses < ts) << report_;
  EXPECT_NE(report_.substr(ses, ts - ses).find("   0.00864   0.0147"), std::string::npos) << report_;
  EXPECT_NE(report_.find("   0.640", ts), std::string::npos) << report_;
  EXPECT_NE(report_.find("   1.32", ts), std::string::npos) << report_;
}

// Names match without regard to case on every line. Each public data set is fitted once with
// upper-case labels and once with lower-case ones (the lines naming them in either case): both
// runs end with status 0 and print the same results, which are R's (lm, AER::ivreg, MASS::polr
// probit and logistic, survival::survreg through AER::tobit; testdata/regression/*_reference.R).
TEST_F(RegressionRun, NamesMatchWithoutRegardToCase) {
  const struct Case {
    const char* name;
    const char* labels;  // upper case; the lower-case run takes them in lower case
    const char* lines;   // as a user of lower-case labels writes them
    const char* from;    // where the results begin
    std::vector<const char*> numbers;
  } cases[] = {
      {"OLS", "DA NI=3\nLA\nMPG WT HP\nRA FI=mtcars.raw\n", "CO ALL\nRG mpg ON wt hp\nOU MA=CM\n",
       " Estimated Equations", {"MPG = 37.227 - 3.878*WT - 0.0318*HP", "(0.633)", "(0.00903)", "ERROR VARIANCE = 6.292"}},
      {"2SLS", "DA NI=3\nLA\nLPACKS LPRICE TDIFF\nRA FI=cig.raw\n", "CO ALL\nRG lpacks ON lprice WITH tdiff\nOU MA=CM\n",
       " Estimated Equations", {"LPACKS = 9.720 - 1.084*LPRICE", "(1.514)", "(0.317)", "INSTRUMENTAL VARIABLES: TDIFF"}},
      {"ordered probit", "DA NI=3\nLA\nSMOKE PULSE AGE\nRA FI=survey.raw\n", "or smoke\nPR smoke ON Pulse age\nOU MA=CM\n",
       " Univariate Probit", {"THRESHOLDS:    0.832   1.181   1.808", "SMOKE = 0.005534*PULSE + 0.01950*AGE", "(0.00864)"}},
      {"ordered logit", "DA NI=3\nLA\nSMOKE PULSE AGE\nRA FI=survey.raw\n", "OR smoke\nLR smoke ON pulse age\nOU MA=CM\n",
       " Univariate Logit", {"THRESHOLDS:    1.368   1.999   3.285", "SMOKE = 0.008014*PULSE + 0.0304"}},
      {"censored", "DA NI=5\nLA\nAFFAIRS AGE YEARSMAR RELIGIOU RATING\nRA FI=affairs.raw\n",
       "CE affairs\nCR affairs ON age yearsmar religiou rating\nOU MA=CM\n", " Estimated Censored Regression",
       {"AFFAIRS  = 12.407 - 0.227*AGE + 0.744*YEARSMAR - 2.312*RELIGIOU - 3.116*RATING"}},
  };
  const auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string labels(c.labels);
    const size_t la = labels.find("LA\n") + 3, end = labels.find('\n', la);
    const std::string lowerLabels = labels.substr(0, la) + lower(labels.substr(la, end - la)) + labels.substr(end);
    // upper-case labels, the lines as written (lower case) and in upper case
    ASSERT_EQ(run("Upper\n" + labels + upper(c.lines)), 0) << report_;
    const size_t at = report_.find(c.from);
    ASSERT_NE(at, std::string::npos) << report_;
    const std::string reference = report_.substr(at);
    for (const char* n : c.numbers) EXPECT_NE(upper(reference).find(n), std::string::npos) << n << "\n" << reference;
    ASSERT_EQ(run("Mixed\n" + labels + c.lines), 0) << report_;
    ASSERT_NE(report_.find(c.from), std::string::npos) << report_;
    EXPECT_EQ(report_.substr(report_.find(c.from)), reference);
    // lower-case labels: the names are printed as given, the numbers are the same
    ASSERT_EQ(run("Lower\n" + lowerLabels + c.lines), 0) << report_;
    ASSERT_NE(report_.find(c.from), std::string::npos) << report_;
    EXPECT_EQ(upper(report_.substr(report_.find(c.from))), upper(reference));
    EXPECT_EQ(report_.find("NOT DEFINED"), std::string::npos) << report_;
  }
}

// A line that names a variable that is not a label (nor a variable number) stops the run with
// status 1; the report names the name and the line, and no matrix file is written.
TEST_F(RegressionRun, UnknownNameOnAnyLineStopsTheRun) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"RG mpg ON wt nosuch", "VARIABLE LABEL   nosuch IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: RG mpg ON wt nosuch\n"},
      {"RG MPG ON 7", "VARIABLE NUMBER     7 IS NOT DEFINED. ERROR CODE 104.\n IN THE LINE: RG MPG ON 7\n"},
      {"PR mpg ON Weight", "VARIABLE LABEL   Weight IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: PR mpg ON Weight\n"},
      {"LR nosuch ON wt", "VARIABLE LABEL   nosuch IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: LR nosuch ON wt\n"},
      {"CR mpg ON hp nosuch", "VARIABLE LABEL   nosuch IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: CR mpg ON hp nosuch\n"},
      {"OR cyl", "VARIABLE LABEL      cyl IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: OR cyl\n"},
      {"CO mpg - nosuch", "VARIABLE LABEL   nosuch IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: CO mpg - nosuch\n"},
      {"CB nosuch", "VARIABLE LABEL   nosuch IS NOT DEFINED. ERROR CODE 103.\n IN THE LINE: CB nosuch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(std::string("Cars\nDA NI=3\nLA\nmpg wt hp\nRA FI=mtcars.raw\n") + c.line + "\nOU MA=CM CM=cars.cov\n"), 1)
        << report_;
    EXPECT_NE(report_.find(c.message), std::string::npos) << report_;
    EXPECT_FALSE(fs::exists(dir_ / "cars.cov"));
    EXPECT_FALSE(fs::exists(dir_ / "KORVEL.TMP"));
  }
}

// MASS::birthwt (testdata/regression/birthwt_reference.R): with every variable continuous the
// equation is lm's (bwt ~ lwt + smoke + ht + ui: coefficients 2577.096 4.506 -242.113 -649.098
// -549.878, standard errors 226.794 1.660 100.127 206.327 139.424, R2 0.1740731, and the error
// variance (1 - R2) var(bwt) = 448737.1065 * 184 / 188 = 439189.508). With smoke, ht and ui
// ordinal the matrix of the regressors (polychoric and polyserial elements) is not positive
// definite: the table of ht and ui has an empty cell (no case has both), so their polychoric
// correlation is at its bound -1, where the likelihood rises to; no equation is printed and the
// run ends with status 1 without its matrix file.
TEST_F(RegressionRun, BirthWeightContinuousAndOrdinalRegressors) {
  fs::copy_file(kData / "birthwt.raw", dir_ / "birthwt.raw");
  const std::string head = "birthwt\nDA NI=5 NO=189\nLA\nbwt lwt smoke ht ui\nRA FI=birthwt.raw\n";
  ASSERT_EQ(run(head + "CO ALL\nRG bwt ON lwt smoke ht ui\nOU MA=CM CM=bw.cov\n"), 0) << report_;
  EXPECT_NE(report_.find("      bwt = 2577.096 + 4.506*lwt - 242.113*smoke - 649.098*ht - 549.878*ui\n"
                         "           (226.794)  (1.660)     (100.127)       (206.327)    (139.424)   \n"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("+ Error, R\xC2\xB2 = 0.174\n"), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Error Variance = 439189.508\n"), std::string::npos) << report_;
  EXPECT_TRUE(fs::exists(dir_ / "bw.cov"));
  fs::remove(dir_ / "bw.cov");

  EXPECT_EQ(run(head + "OR smoke ht ui\nRG bwt ON lwt smoke ht ui\nOU MA=CM CM=bw.cov\n"), 1) << report_;
  EXPECT_NE(report_.find(" W_A_R_N_I_N_G: The polychoric correlation of ui and ht is at its bound -1: the likelihood "
                         "rises to it, and it has no asymptotic variance.\n"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find(" W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:\n"
                         "      lwt     smoke        ht        ui \n"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find(" F_A_T_A_L  E_R_R_O_R: 1 EQUATION COULD NOT BE ESTIMATED. PROBLEM NOT COMPLETED.\n"),
            std::string::npos);
  EXPECT_EQ(report_.find("Error Variance"), std::string::npos) << report_;
  EXPECT_FALSE(fs::exists(dir_ / "bw.cov"));
}

}  // namespace
