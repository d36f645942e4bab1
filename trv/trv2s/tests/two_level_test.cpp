// TRV2S fits of a linear two-level model with a random intercept and slope,
// run as a process on the sleep-study data (fixture lmm_sleep, made by
// make_fixture.py from the reference CSV) and checked against the reference
// fits and the closed forms of the statistics.
#include <gtest/gtest.h>

#include "process_support.h"

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace trv2s_test;

// A temporary copy of the fixture with the MDM made from its template.
class SleepDir : public FixtureDir {
 public:
  explicit SleepDir(const std::string& fixture = "lmm_sleep") : FixtureDir(fixture, "sleep.mdmt") {}
  // Writes the command file and runs the model; the report.
  std::string fit(const std::string& extra, const std::string& numit = "200", int expected_status = 0) {
    std::ofstream(path() / "model.trv")
        << "#sleep study\nNUMIT:" << numit
        << "\nLEVEL1:REACTION=INTRCPT1+DAYS+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
           "LEVEL2:DAYS=INTRCPT2+RANDOM/\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\nRESFIL1:N\nRESFIL2:N\nHOMVAR:Y\n"
           "LEV1OLS:20\nFULLOUTPUT:Y\nOUTPUT:model.out\nTITLE:sleep study\n"
        << (extra.find("LVR:") == std::string::npos ? "LVR:N\n" : "") << extra;
    const int status = run_engine(path(), {"sleep.mdm", "model.trv"}).status;
    EXPECT_EQ(status, expected_status) << read_file(path() / "console.out");
    return read_file(path() / "model.out");
  }
};

// The text from the last occurrence of `heading` on (empty when absent).
std::string last_section(const std::string& text, const std::string& heading) {
  const std::size_t at = text.rfind(heading);
  return at == std::string::npos ? std::string() : text.substr(at);
}

// The numbers after `label` up to the line end.
std::vector<double> numbers_after(const std::string& text, const std::string& label) {
  std::vector<double> v;
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return v;
  const std::size_t end = text.find('\n', at);
  std::istringstream in(text.substr(at + label.size(), end - at - label.size()));
  double x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

// Coefficient and standard error of each row of the first fixed-effects table of `text`.
std::vector<std::pair<double, double>> fixed_effects(const std::string& text) {
  std::vector<std::pair<double, double>> rows;
  const std::regex row(R"(^    INTRCPT2, G\d\d\s+(-?\d+\.\d{6})\s+(\d+\.\d{6})\s)");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && rows.size() < 2) {
    std::smatch m;
    if (std::regex_search(line, m, row)) rows.emplace_back(std::stod(m[1]), std::stod(m[2]));
  }
  return rows;
}

struct Fit {
  double gamma[2], se[2], tau00, tau10, tau11, sigma2, deviance;
};

Fit read_fit(const std::string& report) {
  Fit f{};
  const auto rows = fixed_effects(last_section(report, " Final estimation of fixed effects:\n"));
  EXPECT_EQ(rows.size(), 2u) << report;
  for (std::size_t k = 0; k < 2 && k < rows.size(); ++k) {
    f.gamma[k] = rows[k].first;
    f.se[k] = rows[k].second;
  }
  const std::string block = last_section(report, "\n Sigma_squared =");
  f.sigma2 = std::strtod(block.c_str() + std::string("\n Sigma_squared =").size(), nullptr);
  const std::string tau = last_section(block, "\n Tau\n");
  const std::vector<double> row0 = numbers_after(tau, " INTRCPT1,B0");
  const std::vector<double> row1 = numbers_after(tau, "     DAYS,B1");
  EXPECT_EQ(row0.size(), 2u) << tau;
  EXPECT_EQ(row1.size(), 2u) << tau;
  f.tau00 = row0.empty() ? NAN : row0[0];
  f.tau10 = row1.empty() ? NAN : row1[0];
  f.tau11 = row1.size() < 2 ? NAN : row1[1];
  const std::vector<double> dev = numbers_after(report, " Deviance                       =");
  f.deviance = dev.empty() ? NAN : dev[0];
  return f;
}

void expect_relative(double value, double reference, double tolerance, const std::string& what) {
  EXPECT_NEAR(value, reference, tolerance * std::fabs(reference)) << what;
}

struct MethodCase {
  const char* name;
  const char* extra;   // command lines
  const char* prefix;  // of the expected values
};

class SleepStudyFit : public ::testing::TestWithParam<MethodCase> {};

// The fixed effects, standard errors, Tau, sigma^2 and deviance of the
// reference fits, to 1e-4 relative.
TEST_P(SleepStudyFit, MatchesTheReferenceFit) {
  const MethodCase& c = GetParam();
  SleepDir dir;
  const Fit f = read_fit(dir.fit(c.extra));
  const std::string p = c.prefix;
  for (int k = 0; k < 2; ++k) {
    const std::string i = std::to_string(k);
    expect_relative(f.gamma[k], dir.expected(p + "_gamma" + i), 1e-4, "gamma" + i);
    expect_relative(f.se[k], dir.expected(p + "_se" + i), 1e-4, "se" + i);
  }
  expect_relative(f.tau00, dir.expected(p + "_tau00"), 1e-4, "tau00");
  expect_relative(f.tau10, dir.expected(p + "_tau10"), 1e-4, "tau10");
  expect_relative(f.tau11, dir.expected(p + "_tau11"), 1e-4, "tau11");
  expect_relative(f.sigma2, dir.expected(p + "_sigma2"), 1e-4, "sigma2");
  expect_relative(f.deviance, dir.expected(p + "_deviance"), 1e-6, "deviance");
}

INSTANTIATE_TEST_SUITE_P(Methods, SleepStudyFit,
                         ::testing::Values(MethodCase{"reml", "", "reml"}, MethodCase{"ml", "MLF:Y\n", "ml"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With an odd number of cases (179, and 177 degrees of freedom under REML)
// the deviance is still lme4's -2 log L (lmm_sleep_odd: make_fixture.R): the
// constant of the likelihood is half of ln 2 pi for every case.
TEST(SleepStudyOddCount, DevianceEqualsLme4UnderMlAndReml) {
  SleepDir dir("lmm_sleep_odd");
  expect_relative(read_fit(dir.fit("")).deviance, dir.expected("reml_deviance"), 1e-6, "REML");
  expect_relative(read_fit(dir.fit("MLF:Y\n")).deviance, dir.expected("ml_deviance"), 1e-6, "ML");
}

// Per subject: b0, b1 and the diagonal of (X'X)^-1 of its own fit (units.txt).
struct UnitFit {
  double b[2], inv[2];
};
std::vector<UnitFit> unit_fits(const fs::path& dir) {
  std::vector<UnitFit> units;
  std::ifstream in(dir / "units.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string id;
    int n = 0;
    UnitFit u{};
    f >> id >> n >> u.b[0] >> u.b[1] >> u.inv[0] >> u.inv[1];
    units.push_back(u);
  }
  return units;
}

// Reliability_k = mean over units of tau_kk / (tau_kk + s2 (X'X)^-1_kk);
// chi2_k = sum (b_jk - gamma_k)^2 / (s2 (X'X)^-1_kk) on J - 1 df, all from
// the printed estimates and the subjects' own fits.
TEST(SleepStudyStatistics, ReliabilitiesAndChiSquaresFollowClosedForms) {
  SleepDir dir;
  const std::string report = dir.fit("");
  const Fit f = read_fit(report);
  const std::vector<UnitFit> units = unit_fits(dir.path());
  ASSERT_EQ(units.size(), 18u);
  const double tau[2] = {f.tau00, f.tau11};
  const char* rel_label[2] = {"  INTRCPT1, B0", "      DAYS, B1"};
  const char* chi_label[2] = {" INTRCPT1,       U0", "     DAYS slope, U1"};
  const std::string vc = last_section(report, " Final estimation of variance components:\n");
  for (int k = 0; k < 2; ++k) {
    double reliability = 0, chi = 0;
    for (const UnitFit& u : units) {
      reliability += tau[k] / (tau[k] + f.sigma2 * u.inv[k]);
      const double dev = u.b[k] - f.gamma[k];
      chi += dev * dev / (f.sigma2 * u.inv[k]);
    }
    reliability /= static_cast<double>(units.size());
    const std::vector<double> rel = numbers_after(last_section(report, "Reliability estimate"), rel_label[k]);
    ASSERT_EQ(rel.size(), 1u) << report;
    EXPECT_NEAR(rel[0], reliability, 0.0006) << k;
    // Standard deviation, variance, df, chi-square, p.
    const std::vector<double> row = numbers_after(vc, chi_label[k]);
    ASSERT_EQ(row.size(), 5u) << vc;
    EXPECT_EQ(row[2], 17.0);
    EXPECT_NEAR(row[3], chi, 1e-5 * chi) << k;
  }
  EXPECT_NE(report.find(" Test of homogeneity of level-1 variance\n"), std::string::npos);
}

// LVR of the intercept on the slope: B = tau01 / tau11 and
// Var(u*) = tau00 - tau01^2 / tau11 of the printed Tau; "lvralpha.dat" holds
// the same numbers.
TEST(SleepStudyStatistics, LatentVariableRegressionOfInterceptOnSlope) {
  SleepDir dir;
  const std::string report = dir.fit("LVR:O,P\nPRINTVARIANCE-COVARIANCE:Y\n");
  const Fit f = read_fit(report);
  const double B = f.tau10 / f.tau11;
  const double var_u = f.tau00 - f.tau10 * f.tau10 / f.tau11;
  const std::string lvr = last_section(report, " Latent Variable Regression Results\n");
  ASSERT_FALSE(lvr.empty()) << report;
  EXPECT_NE(lvr.find("\tB0 = G00* + G01*(B1) + U0*\n"), std::string::npos) << lvr;
  const std::vector<double> b_row = numbers_after(lvr, "                    B1,G01*");
  ASSERT_EQ(b_row.size(), 4u) << lvr;
  EXPECT_NEAR(b_row[0], B, 1e-5 * std::fabs(B) + 1e-6);
  const std::vector<double> a_row = numbers_after(lvr, " INTRCPT1,B0  INTRCPT2,G00*");
  ASSERT_EQ(a_row.size(), 4u) << lvr;
  EXPECT_NEAR(a_row[0], f.gamma[0] - B * f.gamma[1], 1e-4);
  const std::vector<double> var_row = numbers_after(last_section(lvr, "\n Var(u*)\n"), " INTRCPT1,B0");
  ASSERT_EQ(var_row.size(), 1u) << lvr;
  EXPECT_NEAR(var_row[0], var_u, 1e-4 * var_u);

  std::istringstream file(read_file(dir.path() / "lvralpha.dat"));
  std::vector<double> values;
  double v = 0;
  while (file >> v) values.push_back(v);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_NEAR(values[0], a_row[0], 1e-6);
  EXPECT_NEAR(values[1], a_row[1], 1e-6);
  EXPECT_NEAR(values[2], b_row[0], 1e-6);
  EXPECT_NEAR(values[3], b_row[1], 1e-6);
  EXPECT_NEAR(values[4], var_u, 1e-4 * var_u);
}

// An iteration limit reached before convergence (",N": no offer to go on)
// prints the estimates with the warning, in the report and on the console, and
// the run ends with status 1; "newcmd.trv" keeps the limit.
TEST(SleepStudyStatistics, IterationLimitWarnsAndIsKept) {
  SleepDir dir;
  const std::string report = dir.fit("", "1,N", 1);
  const std::string warning =
      "\nWARNING: the iterations were stopped prior to convergence.\n"
      "You may want to re-run the analysis with a higher number of iterations.\n";
  EXPECT_NE(report.find(warning), std::string::npos) << report;
  EXPECT_NE(report.find("Final estimation of fixed effects"), std::string::npos) << report;
  EXPECT_NE(read_file(dir.path() / "console.out").find(warning), std::string::npos);
  const std::string newcmd = read_file(dir.path() / "newcmd.trv");
  EXPECT_TRUE(std::regex_search(newcmd, std::regex("(^|\n)NUMIT:1,N\n"))) << newcmd;
}

}  // namespace

namespace {

// A misspelt control word in a batch run (no console): the message, then the run goes on into
// the questions the command file left open and ends at once, without waiting for a key.
TEST(SleepStudyStatistics, MisspeltControlWordWithoutAConsoleDoesNotWait) {
  SleepDir dir;
  std::ofstream(dir.path() / "typo.trv") << "#typo\nNUMIT:50\nLEVL1:REACTION=INTRCPT1+DAYS+RANDOM\n"
                                            "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nOUTPUT:typo.out\n";
  const RunResult r = run_engine(dir.path(), {"sleep.mdm", "typo.trv"});
  EXPECT_NE(r.console.find("Unrecognized control word, ignored: LEVL1:REACTION=INTRCPT1+DAYS+RANDOM"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(r.status, 15) << r.console;
  EXPECT_TRUE(r.console.ends_with("Unable to get a proper response\n")) << r.console;
}

// The report's word on a maximum where Tau is singular.
const std::string boundary_note = "\nTau is singular: the maximum lies on the boundary of the parameter space, where\n";

// Restricted ML at the default criteria where EM's changes become small
// long before its maximum.  ChickWeight (lmm_chickweight/make_fixture.R):
// intercept and slope nearly collinear; the estimates and the deviance are
// the maximum (within 2e-4 of the intercept variance, along which the
// criterion changes by less than 1e-9).  Early (lmm_early/make_fixture.R):
// the maximum lies where Tau is singular; the report names that boundary
// and the estimates are those of the maximum.
TEST(RestrictedMaximum, ReachedOrTheSingularTauNamed) {
  const std::string common = "NUMIT:1000\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\nRESFIL1:N\nRESFIL2:N\nHOMVAR:N\n"
                             "LEV1OLS:0\nLVR:N\nFULLOUTPUT:N\nOUTPUT:m.out\nTITLE:t\n";
  const std::string note = "\nThe Newton steps from where EM stopped did not reach the maximum (";
  {
    FixtureDir dir("lmm_chickweight", "chick.mdmt");
    write_file(dir.path() / "m.trv", "LEVEL1:WEIGHT=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                     "LEVEL2:TIME=INTRCPT2+RANDOM/\n" + common);
    const RunResult run = run_engine(dir.path(), {"chick.mdm", "m.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "m.out");
    const std::string tau = section(report, "\n Tau\n");
    EXPECT_NEAR(number_after(tau, " INTRCPT1,B0"), dir.expected("reml_tau00"), 2e-4) << tau;
    const std::vector<double> row = numbers_after(tau, "     TIME,B1");
    ASSERT_EQ(row.size(), 2u) << tau;
    EXPECT_NEAR(row[0], dir.expected("reml_tau10"), 5.1e-5);
    EXPECT_NEAR(row[1], dir.expected("reml_tau11"), 5.1e-6);
    EXPECT_NEAR(number_after(report, " Sigma_squared ="), dir.expected("reml_sigma2"), 5.1e-6);
    EXPECT_NEAR(number_after(report, " Deviance                       ="), dir.expected("reml_deviance"), 5.1e-7);
    EXPECT_EQ(report.find(note), std::string::npos) << report;
  }
  {
    FixtureDir dir("lmm_early", "early.mdmt");
    write_file(dir.path() / "m.trv", "LEVEL1:COG=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+TRT+RANDOM/\n"
                                     "LEVEL2:AGE=INTRCPT2+TRT+RANDOM/\n" + common);
    const RunResult run = run_engine(dir.path(), {"early.mdm", "m.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "m.out");
    EXPECT_EQ(report.find(note), std::string::npos) << report;
    EXPECT_NE(report.find(boundary_note), std::string::npos) << report;
    const double deviance = number_after(report, " Deviance                       =");
    EXPECT_GE(deviance, dir.expected("reml_deviance") - 1e-6);
    EXPECT_LT(deviance, dir.expected("reml_deviance") + 1e-4);
  }
}

// Maxima where Tau is singular (a correlation of -1), which EM approaches
// ever more slowly: Newton steps from where EM begins to crawl reach them,
// at the default criterion and at a tight one, under REML and ML, and the
// report names the boundary.  Dialyzer (lmm_dialyzer/make_fixture.R): both
// maxima at -1; RatPupWeight (lmm_ratpup/make_fixture.R): the REML maximum
// inside (-0.994), the ML maximum at -1.
TEST(RestrictedMaximum, SingularMaximaReachedUnderBothLikelihoods) {
  struct Case {
    const char* fixture;
    const char* mdmt;
    const char* mdm;
    const char* model;
    const char* likelihood;  // the prefix of the expected values
    bool boundary;
  };
  const char* dialyzer = "LEVEL1:RATE=INTRCPT1+PRESSURE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                         "LEVEL2:PRESSURE=INTRCPT2+RANDOM/\n";
  const char* ratpup = "LEVEL1:WEIGHT=INTRCPT1+FEMALE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+LSIZE+LOW+HIGH+RANDOM/\n"
                       "LEVEL2:FEMALE=INTRCPT2+RANDOM/\n";
  const Case cases[] = {{"lmm_dialyzer", "dial.mdmt", "dial.mdm", dialyzer, "reml", true},
                        {"lmm_dialyzer", "dial.mdmt", "dial.mdm", dialyzer, "ml", true},
                        {"lmm_ratpup", "rat.mdmt", "rat.mdm", ratpup, "reml", false},
                        {"lmm_ratpup", "rat.mdmt", "rat.mdm", ratpup, "ml", true}};
  for (const Case& c : cases) {
    FixtureDir dir(c.fixture, c.mdmt);
    const std::string tag = c.likelihood;
    for (const char* stopval : {"", "STOPVAL:0.0000000001\n"}) {
      SCOPED_TRACE(std::string(c.fixture) + " " + tag + " " + stopval);
      write_file(dir.path() / "m.trv", std::string(c.model) + (tag == "ml" ? "MLF:Y\n" : "") + stopval +
                                           "NUMIT:10000,N\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\nRESFIL1:N\n"
                                           "RESFIL2:N\nHOMVAR:N\nLEV1OLS:0\nLVR:N\nFULLOUTPUT:N\nOUTPUT:m.out\n"
                                           "TITLE:t\n");
      const RunResult run = run_engine(dir.path(), {c.mdm, "m.trv"});
      ASSERT_EQ(run.status, 0) << run.console;
      const std::string report = read_file(dir.path() / "m.out");
      EXPECT_NE(report.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
      EXPECT_EQ(report.find(boundary_note) != std::string::npos, c.boundary) << report;
      EXPECT_EQ(report.find("may not be at the maximum"), std::string::npos) << report;
      const double deviance = number_after(report, " Deviance                       =");
      EXPECT_NEAR(deviance, dir.expected(tag + "_deviance"), 1e-4) << report;
      EXPECT_NEAR(fixed_effects(report).at(0).first, dir.expected(tag + "_g00"), 2e-6) << report;
    }
  }
}

// Crack lengths with the layout of nlme's Fatigue data (lmm_cracks/make_data.py),
// whose ML maximum lies where Tau is singular, and the same paths weighted by
// RATE: the printed deviance, gammas and sigma^2 are those of the maxima of
// lmm_cracks/references.py (dense algebra; the weighted objective of the
// guide), to every printed digit, at the default criterion and a tight one,
// under ML and REML; the final point passes its test (nothing said).
TEST(RestrictedMaximum, WeightsAndSingularTauAgainstReferences) {
  struct Row {
    const char* tag;  // the prefix of the expected values
    const char* lines;
  };
  const Row rows[] = {{"ml", "MLF:Y\n"},
                      {"reml", ""},
                      {"wml", "MLF:Y\nLEVEL2WEIGHT:RATE\n"},
                      {"wreml", "LEVEL2WEIGHT:RATE\n"}};
  FixtureDir dir("lmm_cracks", "cracks.mdmt");
  for (const Row& row : rows) {
    const std::string tag = row.tag;
    for (const char* stopval : {"", "STOPVAL:0.0000000001\n"}) {
      SCOPED_TRACE(tag + " " + stopval);
      write_file(dir.path() / "m.trv", std::string("LEVEL1:LENGTH=INTRCPT1+CYCLES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                                   "LEVEL2:CYCLES=INTRCPT2+RANDOM/\n") +
                                           row.lines + stopval +
                                           "NUMIT:10000,N\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\nRESFIL1:N\n"
                                           "RESFIL2:N\nHOMVAR:N\nLEV1OLS:0\nLVR:N\nFULLOUTPUT:N\nOUTPUT:m.out\n"
                                           "TITLE:t\n");
      const RunResult run = run_engine(dir.path(), {"cracks.mdm", "m.trv"});
      ASSERT_EQ(run.status, 0) << run.console;
      const std::string report = read_file(dir.path() / "m.out");
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      EXPECT_NEAR(number_after(report, " Deviance                       ="), dir.expected(tag + "_deviance"), 6e-7);
      const auto gammas = fixed_effects(report);
      ASSERT_GE(gammas.size(), 2u);
      EXPECT_NEAR(gammas[0].first, dir.expected(tag + "_g00"), 6e-7);
      EXPECT_NEAR(gammas[1].first, dir.expected(tag + "_g10"), 6e-7);
      EXPECT_NEAR(number_after(report, " Sigma_squared ="), dir.expected(tag + "_sigma2"), 6e-6);
    }
  }
}

// Full-ML maxima with Tau singular, at any STOPVAL: the printed deviance, gammas, sigma^2 and
// Tau are those of the boundary maximum to every printed digit, the report names the boundary
// maximum, and its final-point test, in the factor of Tau with its null direction held, passes
// without a word.  Crack paths (lmm_paths/make_data.py) against lmm_paths/references.py (plain
// Python, n x n algebra); nlme's Fatigue data, log length on cycles, against
// lmm_fatigue/fatigue.R (lme4's profiled deviance from 40 starts, and the exact deviance; the
// likelihood falls from the maximum into the space in both).
TEST(SingularTau, FullMaximumLikelihoodDigitsSettleAtTheBoundaryMaximum) {
  struct Case {
    const char* fixture;
    const char* mdm_template;
    const char* mdm;
    const char* outcome;
  };
  for (const Case& c : {Case{"lmm_paths", "paths.mdmt", "paths.mdm", "LENGTH"},
                        Case{"lmm_fatigue", "fatigue.mdmt", "fatigue.mdm", "LOGLEN"}}) {
    SCOPED_TRACE(c.fixture);
    FixtureDir dir(c.fixture, c.mdm_template);
    ASSERT_LT(dir.expected("ml_slope"), 0.0);
    for (const char* stopval : {"", "STOPVAL:0.01\n", "STOPVAL:0.0000000001\n"}) {
      SCOPED_TRACE(stopval);
      write_file(dir.path() / "m.trv", std::string("LEVEL1:") + c.outcome +
                                           "=INTRCPT1+CYCLES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                           "LEVEL2:CYCLES=INTRCPT2+RANDOM/\nMLF:Y\n" +
                                           stopval +
                                           "NUMIT:10000,N\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\nRESFIL1:N\n"
                                           "RESFIL2:N\nHOMVAR:N\nLEV1OLS:0\nLVR:N\nFULLOUTPUT:N\nOUTPUT:m.out\n"
                                           "TITLE:t\n");
      const RunResult run = run_engine(dir.path(), {c.mdm, "m.trv"});
      ASSERT_EQ(run.status, 0) << run.console;
      const std::string report = read_file(dir.path() / "m.out");
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      EXPECT_NE(report.find("Tau is singular: the maximum lies on the boundary of the parameter space"),
                std::string::npos)
          << report;
      EXPECT_NEAR(number_after(report, " Deviance                       ="), dir.expected("ml_deviance"), 5.1e-7);
      const auto gammas = fixed_effects(report);
      ASSERT_GE(gammas.size(), 2u);
      EXPECT_NEAR(gammas[0].first, dir.expected("ml_g00"), 5.1e-7);
      EXPECT_NEAR(gammas[1].first, dir.expected("ml_g10"), 5.1e-7);
      EXPECT_NEAR(number_after(report, " Sigma_squared ="), dir.expected("ml_sigma2"), 5.1e-6);
      const std::string tau = section(report, "\n Tau\n");
      EXPECT_NEAR(number_after(tau, "INTRCPT1,B0"), dir.expected("ml_tau00"), 5.1e-6);
      const std::vector<double> row = numbers_after(tau, "CYCLES,B1");
      ASSERT_EQ(row.size(), 2u) << tau;
      EXPECT_NEAR(row[0], dir.expected("ml_tau10"), 5.1e-6);
      EXPECT_NEAR(row[1], dir.expected("ml_tau11"), 5.1e-6);
    }
  }
}

// Weighted fits whose maximum has Tau singular (the crack lengths weighted by LENGTH at level 1,
// and also by RATE at level 2): the final-point test, on the weighted pseudo-likelihood in the
// factor of Tau, passes at the boundary maximum without a word, under ML and REML.
TEST(SingularTau, WeightedBoundaryMaximaPassTheirTest) {
  FixtureDir dir("lmm_cracks", "cracks.mdmt");
  for (const char* lines : {"MLF:Y\nLEVEL1WEIGHT:LENGTH\n", "LEVEL1WEIGHT:LENGTH\n",
                            "MLF:Y\nLEVEL1WEIGHT:LENGTH\nLEVEL2WEIGHT:RATE\n", "LEVEL1WEIGHT:LENGTH\nLEVEL2WEIGHT:RATE\n"}) {
    SCOPED_TRACE(lines);
    write_file(dir.path() / "m.trv", std::string("LEVEL1:LENGTH=INTRCPT1+CYCLES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                                 "LEVEL2:CYCLES=INTRCPT2+RANDOM/\n") +
                                         lines +
                                         "NUMIT:10000,N\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\nRESFIL1:N\n"
                                         "RESFIL2:N\nHOMVAR:N\nLEV1OLS:0\nLVR:N\nFULLOUTPUT:N\nOUTPUT:m.out\n"
                                         "TITLE:t\n");
    const RunResult run = run_engine(dir.path(), {"cracks.mdm", "m.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "m.out");
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    EXPECT_NE(report.find("Tau is singular: the maximum lies on the boundary of the parameter space"), std::string::npos)
        << report;
  }
}

}  // namespace

namespace {

// A random slope of a centred predictor in any unit (lmm_sleep/units.R): Days times 1000 or
// 0.001 is fitted, not refused as a singular level-1 predictor matrix, to the ML maximum of
// the original unit (deviance and intercept as they are, the slope scaled by 1/k).
TEST(PredictorUnits, RandomSlopeOfACentredPredictorTimes1000Or0001) {
  struct Row {
    const char* mdmt;
    const char* mdm;
    double slope, tolerance;  // to half the last printed digit
  };
  for (const Row& row : {Row{"sleep_days1000.mdmt", "sleep1000.mdm", 0.010467286, 6e-7},
                         Row{"sleep_days0001.mdmt", "sleep0001.mdm", 10467.286, 1e-2}}) {
    SCOPED_TRACE(row.mdmt);
    FixtureDir dir("lmm_sleep", row.mdmt);
    write_file(dir.path() / "m.trv",
               "LEVEL1:REACTION=INTRCPT1+DAYS,2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
               "LEVEL2:DAYS=INTRCPT2+RANDOM/\nMLF:Y\nNUMIT:10000,N\nHYPOTH:n\nHETEROL1VAR:N\nCONSTRAIN:N\n"
               "RESFIL1:N\nRESFIL2:N\nHOMVAR:N\nLEV1OLS:0\nLVR:N\nFULLOUTPUT:N\nOUTPUT:m.out\nTITLE:t\n");
    const RunResult run = run_engine(dir.path(), {row.mdm, "m.trv"});
    ASSERT_EQ(run.status, 0) << run.console;
    const std::string report = read_file(dir.path() / "m.out");
    EXPECT_NEAR(number_after(report, " Deviance                       ="), 1751.939344, 2e-6) << report;
    const auto gammas = fixed_effects(last_section(report, " Final estimation of fixed effects:\n"));
    ASSERT_GE(gammas.size(), 2u) << report;
    EXPECT_NEAR(gammas[0].first, 298.507892, 2e-6);
    EXPECT_NEAR(gammas[1].first, row.slope, row.tolerance);
  }
}

}  // namespace
