// Fits judged by the final-point test, in any units, and the ridge as the matrix analysed
// (testdata/final_point: the data of make_data.R, the references of reference.R, lm and
// lavaan, and direct minimisations of the WLS function and of the ULS one, uls_reference.py). A regression on enrolment with enrolment in its units, times 1000 and times 10^6,
// and a two-equation model with income times 1000 and enrolment times 10^4, are optimal fits
// under ML, GLS and ULS in every unit: status 0, no warning, the same t-values. A wage
// regression whose matrix is positive definite but ill-conditioned (condition 1.5e4; the line
// search finds no lower point at the optimum) is fitted as lm fits it; with the matrix made
// exactly singular and RC=0.01, or with RO, the ridged matrix is the one analysed. Further
// rows: stops short of the minimum that iterate on, constrained fits (testdata/constraints),
// two-stage least squares and instrumental variables, full-information ML of incomplete data
// (testdata/fiml_hs1939) and two-level fits (testdata/twolevel).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::TempDir;

std::map<std::string, double> references() {
  return drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/final_point/expected.txt");
}

struct Printed {
  std::string estimate, se, t;
};

// The printed estimates with a standard error, in report order: the standard error sits in the
// eleven columns of its estimate on the record below it, the t-value on the record after.
std::vector<Printed> printedEstimates(const std::string& report) {
  std::vector<Printed> out;
  const auto rec = drivertest::lines(report);
  bool on = false;
  for (size_t i = 1; i + 1 < rec.size(); ++i) {
    if (rec[i].find("KORVEL Estimates") != std::string::npos) on = true;
    if (rec[i].find("Goodness of Fit") != std::string::npos) break;
    if (!on) continue;
    for (size_t base = 9; base < rec[i].size(); base += 11) {
      std::string se = drivertest::trim(rec[i].substr(base, 11));
      if (se.size() < 3 || se.front() != '(' || se.back() != ')') continue;
      Printed p;
      p.se = se.substr(1, se.size() - 2);
      p.estimate = base < rec[i - 1].size() ? drivertest::trim(rec[i - 1].substr(base, 11)) : "";
      p.t = base < rec[i + 1].size() ? drivertest::trim(rec[i + 1].substr(base, 11)) : "";
      out.push_back(p);
    }
  }
  return out;
}

// The fixture's data file with columns (one-based) multiplied.
void writeScaled(const TempDir& dir, const std::string& from, const std::string& to,
                 const std::map<int, double>& factors) {
  std::istringstream in(drivertest::readFile(dir.file(from)));
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    int column = 0;
    for (double v; ls >> v;) {
      ++column;
      const auto f = factors.find(column);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g ", f == factors.end() ? v : v * f->second);
      out << buf;
    }
    out << '\n';
  }
  drivertest::writeFile(dir.file(to), out.str());
}

struct Fit {
  int status = -1;
  std::string report;
};

// The command file `stem`.ks8 on the scaled data, with method `method`.
Fit fitScaled(const TempDir& dir, const std::string& stem, const std::string& data,
              const std::map<int, double>& factors, const std::string& method) {
  writeScaled(dir, data, "scaled.dat", factors);
  std::string cmd = drivertest::readFile(dir.file(stem + ".ks8"));
  cmd.replace(cmd.find(data), data.size(), "scaled.dat");
  cmd.replace(cmd.find("ME=ML"), 5, "ME=" + method);
  drivertest::writeFile(dir.file("run.ks8"), cmd);
  Fit f;
  f.status = drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"});
  f.report = drivertest::readFile(dir.file("run.out"));
  return f;
}

TEST(FinalPointCli, OptimalFitsInAnyUnits) {
  const auto ref = references();
  struct Case {
    const char* stem;
    std::map<int, double> factors;  // column (testscr str income students) -> factor
  } cases[] = {{"reg", {}},
               {"reg", {{4, 1e3}}},
               {"reg", {{4, 1e6}}},
               {"two", {}},
               {"two", {{3, 1e3}}},
               {"two", {{4, 1e4}}},
               {"two", {{3, 1e3}, {4, 1e4}}},
               {"two", {{3, 1e6}}}};
  std::map<std::string, std::vector<std::string>> firstT;  // t-values of the original units
  for (const auto& c : cases) {
    for (const std::string method : {"ML", "GL", "UL"}) {
      const std::string stem = c.stem;
      // the two-equation model is over-identified: its unweighted least-squares fit is not
      // the same model in other units (UlsReachesItsMinimumInAnyUnits)
      if (stem == "two" && method == "UL" && !c.factors.empty()) continue;
      std::string units;
      for (const auto& [column, factor] : c.factors) units += " " + std::to_string(column) + "x" + std::to_string(factor);
      SCOPED_TRACE(stem + " " + method + units);
      TempDir dir;
      drivertest::copyKorvelFixture(dir, "final_point");
      const Fit f = fitScaled(dir, stem, "ca.dat", c.factors, method);
      ASSERT_EQ(f.status, 0);
      // (ULS says that its standard errors assume normality)
      for (const char* w : {"final point", "not converged", "Serious problems", "not admissible"})
        EXPECT_EQ(f.report.find(w), std::string::npos) << w;
      EXPECT_TRUE(std::isfinite(drivertest::numberAfter(f.report, "Number of Iterations =")));
      const auto printed = printedEstimates(f.report);
      ASSERT_GE(printed.size(), stem == "reg" ? 1u : 3u);
      if (method == "UL") {
        // the regression is saturated: least squares, whatever its weights, is lm's fit
        if (stem == "reg") {
          const double factor = c.factors.empty() ? 1.0 : c.factors.begin()->second;
          EXPECT_EQ(printed[0].estimate, drivertest::likePrinted(ref.at("reg_est") / factor, printed[0].estimate));
          // and its normal-theory standard error, that of maximum likelihood here, lm's
          EXPECT_EQ(printed[0].t, drivertest::likePrinted(ref.at("reg_t"), printed[0].t));
        }
        continue;  // its chi-square and t-values are not those of ML
      }
      if (stem == "reg") {
        EXPECT_EQ(printed[0].t, drivertest::likePrinted(ref.at("reg_t"), printed[0].t));
      } else {
        const double chi = drivertest::numberAfter(f.report, "Minimum Fit Function Chi-Square =");
        EXPECT_NEAR(chi, ref.at("two_" + std::string(method == "ML" ? "ML" : "GLS") + "_chisq"), 0.5e-3 + 1e-9);
      }
      if (stem == "two" && method == "ML") {
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(printed[k].t, drivertest::likePrinted(ref.at("two_ML_t" + std::to_string(k + 1)), printed[k].t)) << k;
      }
      // every t-value (coefficients, variances, means) is that of the original units
      std::vector<std::string> t;
      for (const auto& p : printed) t.push_back(p.t);
      const auto [at, fresh] = firstT.emplace(stem + method, t);
      if (!fresh) {
        EXPECT_EQ(t, at->second);
      }
    }
  }
}

// ULS of the over-identified two-equation model reaches the minimum of its function in the
// units of the data, with students times 10^4 (the same solution to the printed digits) and
// with income times 1000, times 1000 and students times 10^4, and times 10^6, whose minima
// have a negative error variance (said before the estimates, status 0): the BETA and PSI of a
// direct minimisation (uls_reference.py), before the admissibility test at iteration 50. The
// solution in the units of the data and with students times 10^4 is that of the covariance
// matrix (the means saturated at the sample means), and so is its normal-theory chi-square;
// in the other units the means leave the sample means, where the function has a saddle.
TEST(FinalPointCli, UlsReachesItsMinimumInAnyUnits) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/final_point/uls_expected.txt");
  struct Case {
    const char* units;  // of the references
    std::map<int, double> factors;
    bool improper;
  } cases[] = {{"ca", {}, false},
               {"stu4", {{4, 1e4}}, false},
               {"inc3", {{3, 1e3}}, true},
               {"inc3stu4", {{3, 1e3}, {4, 1e4}}, true},
               {"inc6", {{3, 1e6}}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    const std::string u = std::string("uls_") + c.units + "_";
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "final_point");
    const Fit f = fitScaled(dir, "two", "ca.dat", c.factors, "UL");
    ASSERT_EQ(f.status, 0);
    for (const char* w : {"final point", "not converged", "Serious problems"})
      EXPECT_EQ(f.report.find(w), std::string::npos) << w;
    const size_t improper = f.report.find(" W_A_R_N_I_N_G: The solution is not admissible:\n"
                                          "                PSI(2,2) is negative");
    EXPECT_EQ(improper != std::string::npos, c.improper);
    if (c.improper) {
      EXPECT_LT(improper, f.report.find("KORVEL Estimates"));
    }
    EXPECT_LT(drivertest::numberAfter(f.report, "Number of Iterations ="), 50.0);
    EXPECT_NEAR(drivertest::numberAfter(f.report, "Minimum Fit Function Value ="), ref.at(u + "f2"), 0.5e-3 + 1e-9);
    const auto printed = printedEstimates(f.report);
    ASSERT_GE(printed.size(), 8u);  // BETA, GAMMA (2), PHI (3), PSI (2), ...
    EXPECT_EQ(printed[0].estimate, drivertest::likePrinted(ref.at(u + "be"), printed[0].estimate));
    EXPECT_EQ(printed[6].estimate, drivertest::likePrinted(ref.at(u + "psi1"), printed[6].estimate));
    EXPECT_EQ(printed[7].estimate, drivertest::likePrinted(ref.at(u + "psi2"), printed[7].estimate));
    // a minimum 2F of 2.4 is no perfect fit, and the normal-theory chi-square at the same
    // solution is the same in other units
    EXPECT_EQ(f.report.find("The Fit is Perfect"), std::string::npos);
    const double c2 = drivertest::numberAfter(f.report, "Normal Theory Weighted Least Squares Chi-Square =");
    if (!c.improper) {
      EXPECT_NEAR(c2, ref.at("ulscm_c2"), 0.5e-3 + 1e-9);
    }
  }
}

// ULS judges identification on moments in correlation units: with enrolment in its units, times
// 10^4 and times 10^6 (where D'D in the units of the data is near singular) every parameter of
// the two-equation model is identified.
TEST(FinalPointCli, UlsJudgesIdentificationInCorrelationUnits) {
  for (const double factor : {1.0, 1e4, 1e6}) {
    SCOPED_TRACE(factor);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "final_point");
    const Fit f = fitScaled(dir, "two", "ca.dat", {{4, factor}}, "UL");
    EXPECT_EQ(f.report.find("may not be identified"), std::string::npos);
  }
}

// ULS of the covariance matrix, without and with an asymptotic-variance file: the estimates
// of a direct minimisation, normal-theory standard errors (the sandwich of D'D around the
// normal-theory covariances of the moments, for the variances alone do not give the full
// asymptotic matrix) and the normal-theory chi-square, all as uls_reference.py forms them;
// no scaled chi-square (printed as 0.0, with an RMSEA of 0, before).
TEST(FinalPointCli, UlsStandardErrorsWithAndWithoutAsymptoticVariances) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/final_point/uls_expected.txt");
  double first = 0.0;
  for (const bool av : {false, true}) {
    SCOPED_TRACE(av ? "AV" : "no AV");
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "final_point");
    std::string cmd = drivertest::readFile(dir.file("uls_cm.ks8"));
    if (av) cmd.replace(cmd.find("MO NY"), 0, "AV FI=wls1.avm\n");
    drivertest::writeFile(dir.file("run.ks8"), cmd);
    ASSERT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}), 0);
    const std::string report = drivertest::readFile(dir.file("run.out"));
    for (const char* w : {"final point", "not converged", "not admissible", "The Fit is Perfect"})
      EXPECT_EQ(report.find(w), std::string::npos) << w;
    const auto printed = printedEstimates(report);
    ASSERT_GE(printed.size(), 3u);
    const char* names[] = {"be", "g12", "g21"};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(names[k]);
      const std::string n = names[k];
      EXPECT_EQ(printed[k].estimate, drivertest::likePrinted(ref.at("ulscm_" + n), printed[k].estimate));
      EXPECT_EQ(printed[k].se, drivertest::likePrinted(ref.at("ulscm_se_" + n), printed[k].se));
    }
    EXPECT_NEAR(drivertest::numberAfter(report, "Normal Theory Weighted Least Squares Chi-Square ="),
                ref.at("ulscm_c2"), 0.5e-3 + 1e-9);
    // the variances alone give no scaled chi-square: the fit measures are those of C2
    EXPECT_EQ(report.find("Satorra-Bentler"), std::string::npos);
    const double rmsea = drivertest::numberAfter(report, "Root Mean Square Error of Approximation (RMSEA) =");
    if (!av) first = rmsea;
    else EXPECT_EQ(rmsea, first);
    EXPECT_GT(rmsea, 1.0);
  }
}

// WLS and DWLS with the distribution-free asymptotic matrix of the moments, in the units of
// the data and with income times 1000 and students times 10^4 (wls1, wls2): optimal fits with
// the same t-values; WLS's chi-square and coefficient are the minimum of its function.
TEST(FinalPointCli, WeightedFitsInAnyUnits) {
  const auto ref = references();
  for (const std::string method : {"WL", "DW"}) {
    std::vector<std::string> first;
    for (const std::string stem : {"wls1", "wls2"}) {
      SCOPED_TRACE(method + " " + stem);
      TempDir dir;
      drivertest::copyKorvelFixture(dir, "final_point");
      std::string cmd = drivertest::readFile(dir.file("wls.ks8"));
      for (size_t at = cmd.find("wls1."); at != std::string::npos; at = cmd.find("wls1.", at + stem.size()))
        cmd.replace(at, 4, stem);
      cmd.replace(cmd.find("ME=WL"), 5, "ME=" + method);
      drivertest::writeFile(dir.file("run.ks8"), cmd);
      ASSERT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}), 0);
      const std::string report = drivertest::readFile(dir.file("run.out"));
      for (const char* w : {"final point", "not converged", "Serious problems", "not admissible"})
        EXPECT_EQ(report.find(w), std::string::npos) << w;
      const auto printed = printedEstimates(report);
      ASSERT_GE(printed.size(), 3u);
      if (method == "WL") {
        EXPECT_NEAR(drivertest::numberAfter(report, "Minimum Fit Function Chi-Square ="), ref.at("wls_chisq"),
                    0.5e-3 + 1e-9);
        EXPECT_EQ(printed[0].estimate, drivertest::likePrinted(ref.at("wls_be"), printed[0].estimate));
      }
      std::vector<std::string> t;
      for (const auto& p : printed) t.push_back(p.t);
      if (first.empty())
        first = t;
      else
        EXPECT_EQ(t, first);
    }
  }
}

// The GAMMA row of the wage regression: estimates and standard errors as printed.
std::vector<Printed> wageRow(const std::string& report) {
  auto p = printedEstimates(report);
  if (p.size() > 3) p.resize(3);
  return p;
}

TEST(FinalPointCli, IllConditionedMatrixIsFittedAsLmFitsIt) {
  const auto ref = references();
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "final_point");
  ASSERT_EQ(drivertest::runKorvel(dir, {"cps.ks8", "cps.out", "-NWIN"}), 0);
  const std::string report = drivertest::readFile(dir.file("cps.out"));
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos);
  EXPECT_EQ(report.find("Serious problems"), std::string::npos);
  const auto row = wageRow(report);
  ASSERT_EQ(row.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(row[k].estimate, drivertest::likePrinted(ref.at("cps_est" + std::to_string(k + 1)), row[k].estimate));
    EXPECT_EQ(row[k].se, drivertest::likePrinted(ref.at("cps_se" + std::to_string(k + 1)), row[k].se));
  }
}

TEST(FinalPointCli, TheRidgedMatrixIsTheOneAnalysed) {
  const auto ref = references();
  struct Case {
    const char* stem;
    const char* prefix;  // of the references
    const char* note;    // what the report says of the ridge
  } cases[] = {
      {"cps_rc", "rc",
       " W_A_R_N_I_N_G: Matrix to be analyzed is not positive definite,\n"
       "                 ridge option taken with ridge constant =   0.010\n"},
      {"cps_ro", "ro", "\n\n Ridge option taken with ridge constant =   0.010\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "final_point");
    const std::string out = std::string(c.stem) + ".out";
    EXPECT_EQ(drivertest::runKorvel(dir, {std::string(c.stem) + ".ks8", out, "-NWIN"}), 0);
    const std::string report = drivertest::readFile(dir.file(out));
    EXPECT_NE(report.find(c.note), std::string::npos);
    EXPECT_EQ(report.find("may not be identified"), std::string::npos);
    EXPECT_EQ(report.find("not admissible"), std::string::npos);
    const auto row = wageRow(report);
    ASSERT_EQ(row.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(row[k].estimate, drivertest::likePrinted(ref.at(std::string(c.prefix) + "_est" + std::to_string(k + 1)),
                                             row[k].estimate));
      EXPECT_GT(std::stod(row[k].se), 0.0);
    }
    if (std::string(c.prefix) == "rc") {
      // PHI is the ridged variance of education, as printed in the matrix analysed
      const auto p = printedEstimates(report);
      ASSERT_GT(p.size(), 3u);
      EXPECT_EQ(p[3].estimate, drivertest::likePrinted(ref.at("rc_phi11"), p[3].estimate));
    }
  }
}

// The criterion says when to test, the test whether the point is the minimum: EP=1 lets the
// iterations stop a standard error away from the maximum of a factor model, where the test
// rejects the point and the iterations go on to the minimum (the estimates of the default
// criterion, to the last printed digit); a point still rejected at the iteration limit (IT=4)
// ends with a failure status, the reason said before the estimates and on the console.
TEST(FinalPointCli, PointShortOfTheMaximumIteratesOn) {
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "final_point");
  EXPECT_EQ(drivertest::runKorvel(dir, {"cfa.ks8", "cfa.out", "-NWIN"}), 0);
  const std::string optimum = drivertest::readFile(dir.file("cfa.out"));
  EXPECT_EQ(optimum.find("W_A_R_N_I_N_G"), std::string::npos);
  const auto best = printedEstimates(optimum);
  ASSERT_GE(best.size(), 9u);
  struct Row {
    const char* options;
    int status;
  } rows[] = {{"ND=3 EP=1", 0}, {"ND=3 EP=1 IT=4", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    std::string cmd = drivertest::readFile(dir.file("cfa.ks8"));
    cmd.replace(cmd.find("ND=3"), 4, r.options);
    drivertest::writeFile(dir.file("loose.ks8"), cmd);
    drivertest::Streams io;
    io.output = dir.file("console.txt");
    io.error = dir.file("errors.txt");
    EXPECT_EQ(drivertest::runKorvel(dir, {"loose.ks8", "loose.out", "-NWIN"}, io), r.status);
    const std::string report = drivertest::readFile(dir.file("loose.out"));
    const size_t w = report.find(" W_A_R_N_I_N_G: The final point is not a solution (not stationary):\n"
                                 "                the step of ");
    const bool rejected = drivertest::readFile(dir.file("console.txt"))
                              .find("The final point is not a solution (not stationary)") != std::string::npos;
    if (r.status == 0) {
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      EXPECT_FALSE(rejected);
      const auto got = printedEstimates(report);
      ASSERT_EQ(got.size(), best.size());
      for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(std::stod(got[k].estimate), std::stod(best[k].estimate), 1e-3 + 1e-9) << k;
    } else {
      ASSERT_NE(w, std::string::npos) << report;
      EXPECT_LT(w, report.find("KORVEL Estimates"));
      EXPECT_TRUE(rejected);
    }
  }
}

// Full-information ML of incomplete data (testdata/fiml_hs1939: six tests with 12 % of their
// values missing, lavaan's maximum of make_expected.R). At its own criterion the fit ends at
// the maximum: every printed estimate and -2 ln L are lavaan's. An iteration limit that
// leaves it short of its criterion ends with status 1, the reason said before the estimates
// and on the console.
TEST(FinalPointCli, FullInformationFitEndsAtTheMaximumOrSaysWhy) {
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/fiml_hs1939/expected.txt");
  // the free estimates in report order: LAMBDA-X (X2 X3 X5 X6), PHI, THETA-DELTA, TAU-X
  const auto& lx = ref.at("lx");
  std::vector<double> free = {lx[1], lx[2], lx[4], lx[5]};
  for (const char* m : {"phi", "td", "tx"}) free.insert(free.end(), ref.at(m).begin(), ref.at(m).end());
  struct Row {
    int limit;  // IT= (0: none)
    int status;
  } rows[] = {{0, 0}, {5, 1}, {15, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.limit);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "fiml_hs1939");
    std::string cmd = drivertest::readFile(dir.file("hs6.ks8"));
    if (r.limit > 0) cmd.replace(cmd.find("ND=5"), 4, "ND=5 IT=" + std::to_string(r.limit));
    drivertest::writeFile(dir.file("run.ks8"), cmd);
    drivertest::Streams io;
    io.output = dir.file("console.txt");
    io.error = dir.file("errors.txt");
    EXPECT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}, io), r.status);
    const std::string report = drivertest::readFile(dir.file("run.out"));
    const std::string console = drivertest::readFile(dir.file("console.txt"));
    EXPECT_EQ(report.find("final point"), std::string::npos) << report;
    if (r.status == 0) {
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      EXPECT_EQ(console.find("did not converge"), std::string::npos) << console;
      const auto printed = printedEstimates(report);
      ASSERT_EQ(printed.size(), free.size()) << report;
      for (size_t k = 0; k < free.size(); ++k)
        EXPECT_EQ(printed[k].estimate, drivertest::likePrinted(free[k], printed[k].estimate)) << k;
      EXPECT_NEAR(drivertest::numberAfter(report, "-2ln(L) for the fitted model    ="), ref.at("m2ll_fitted")[0],
                  0.5e-3 + 1e-9);
      EXPECT_NEAR(drivertest::numberAfter(report, "Full Information ML Chi-Square  ="), ref.at("chisq")[0],
                  0.5e-5 + 1e-9);
      continue;
    }
    char warning[80];
    std::snprintf(warning, sizeof warning, " W_A_R_N_I_N_G: The solution has not converged after %3d iterations.\n",
                  r.limit);
    const size_t w = report.find(warning);
    ASSERT_NE(w, std::string::npos) << report;
    EXPECT_LT(w, report.find("KORVEL Estimates"));
    EXPECT_NE(console.find("FIML did not converge within " + std::to_string(r.limit) + " iterations."),
              std::string::npos)
        << console;
  }
}

// The printed values of the rows "    VAR i   v1 ..." of the estimates (a PHI of two variables).
std::vector<std::vector<double>> varRows(const std::string& report) {
  std::vector<std::vector<double>> rows;
  bool inside = false;
  for (const auto& l : drivertest::lines(report)) {
    if (l.find("KORVEL Estimates") != std::string::npos) inside = true;
    if (l.find("Goodness of Fit Statistics") != std::string::npos) break;
    if (!inside || l.rfind("    VAR ", 0) != 0) continue;
    std::istringstream is(l.substr(10));
    std::vector<double> v;
    for (double x; is >> x;) v.push_back(x);
    if (!v.empty()) rows.push_back(v);
  }
  return rows;
}

// Fits with CO, CZ and IR lines, tested in their free parameters (testdata/constraints: PHI
// of two variables, references of closed_form.py), and estimates in closed form. A stop
// that the test finds short of the minimum (EP=1) iterates on to the minimum; an interval
// that excludes the free estimate ends on its bound, the boundary maximum; a parameter the
// information does not identify, or that no equation of the two-stage least squares gives,
// is named before the estimates and ends the run with status 1.
TEST(FinalPointCli, ConstrainedAndClosedFormFits) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/constraints/expected.txt");
  struct Row {
    const char* name;
    const char* fixture;
    const char* file;
    std::vector<std::pair<std::string, std::string>> edits;  // of the command text
    int status;
    const char* reason;  // the line after the final point's W_A_R_N_I_N_G ("" none)
    std::vector<double> phi;  // PHI 1,1  2,1  2,2 (empty: not checked)
    double tolerance;
  };
  const std::vector<double> closed = {ref.at("ph11"), ref.at("ph21"), ref.at("ph22")};
  const std::vector<double> bound = {ref.at("ir_outside_ph11"), ref.at("ir_outside_ph21"), ref.at("ir_outside_ph22")};
  const std::vector<double> inside = {4.0, ref.at("ir_inside_ph21"), 2.0};  // PHI = S
  const Row rows[] = {
      {"CO", "constraints", "co_equal.ks8", {}, 0, "", closed, 1e-5},
      {"CO, EP=1", "constraints", "co_equal.ks8", {{"ND=5", "ND=5 EP=1"}}, 0, "", closed, 1e-5},
      {"CZ", "constraints", "cz_equal.ks8", {}, 0, "", closed, 1e-5},
      {"CZ, EP=1", "constraints", "cz_equal.ks8", {{"ND=5", "ND=5 EP=1"}}, 0, "", closed, 1e-5},
      {"IR", "constraints", "ir_inside.ks8", {}, 0, "", inside, 1e-5},
      // (accepted within 0.001 standard errors, about 5e-4 here)
      {"IR, EP=1", "constraints", "ir_inside.ks8", {{"ND=5", "ND=5 EP=1"}}, 0, "", inside, 5e-4},
      {"IR on its bound", "constraints", "ir_outside.ks8", {}, 0, "", bound, 1e-4},
      // (the information cannot be inverted: the iterations follow the gradient, past the
      // admissibility test of the singular PHI)
      {"CO, not identified", "s2_singular", "sing_ml.ks8",
       {{"VA 1 LX(1,1)", "VA 1 LX(1,1)\nCO LX(4,1) = LX(2,1)"}, {"ND=3", "ND=3 AD=OFF IT=200"}}, 1,
       "the second derivatives do not identify LX 3,2.", {}, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, r.fixture);
    std::string cmd = drivertest::readFile(dir.file(r.file));
    for (const auto& [from, to] : r.edits) {
      const size_t at = cmd.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      cmd.replace(at, from.size(), to);
    }
    drivertest::writeFile(dir.file("run.ks8"), cmd);
    drivertest::Streams io;
    io.output = dir.file("console.txt");
    io.error = dir.file("errors.txt");
    EXPECT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}, io), r.status);
    const std::string report = drivertest::readFile(dir.file("run.out"));
    const size_t w = report.find(" W_A_R_N_I_N_G: The final point is not a solution");
    if (*r.reason == '\0') {
      EXPECT_EQ(w, std::string::npos) << report;
      EXPECT_EQ(report.find("not converged"), std::string::npos);
    } else {
      ASSERT_NE(w, std::string::npos) << report;
      EXPECT_NE(report.find(std::string("\n                ") + r.reason + "\n", w), std::string::npos) << report;
      EXPECT_LT(w, report.find("KORVEL Estimates"));
      const std::string reason(r.reason);
      EXPECT_NE(drivertest::readFile(dir.file("console.txt")).find(reason.substr(0, reason.size() - 1)),
                std::string::npos);
    }
    if (r.phi.empty()) continue;
    const auto phi = varRows(report);
    ASSERT_EQ(phi.size(), 2u) << report;
    ASSERT_EQ(phi[1].size(), 2u);
    EXPECT_NEAR(phi[0][0], r.phi[0], r.tolerance);
    EXPECT_NEAR(phi[1][0], r.phi[1], r.tolerance);
    EXPECT_NEAR(phi[1][1], r.phi[2], r.tolerance);
  }
}


// Two-stage least squares and instrumental variables, the estimates themselves: a one-factor
// model they solve, and one whose first factor has two indicators with correlated errors (five
// parameters for three moments), whose error variances no equation gives.
TEST(FinalPointCli, ClosedFormEstimatesAreTestedBeforeTheyArePrinted) {
  const std::string solvable =
      "One factor\nDA NI=4 NO=200 MA=KM\nKM\n1\n.6 1\n.5 .45 1\n.2 .5 .3 1\nMO NX=4 NK=1 LX=FR PH=ST\n";
  const std::string unsolvable =
      "Two indicators with correlated errors\nDA NI=4 NO=200 MA=KM\nKM\n1\n.6 1\n0 0 1\n0 0 .5 1\n"
      "MO NX=4 NK=2 LX=FU,FI PH=ST TD=SY,FI\n"
      "FR LX(1,1) LX(2,1) LX(3,2) LX(4,2) TD(1,1) TD(2,2) TD(3,3) TD(4,4) TD(2,1)\n";
  struct Row {
    const char* name;
    std::string text;
    int status;
    const char* reason;
  } rows[] = {
      {"TSLS", solvable + "OU ME=TS ND=3\n", 0, ""},
      {"IV", solvable + "OU ME=IV ND=3\n", 0, ""},
      {"TSLS, unsolvable", unsolvable + "OU ME=TS ND=3\n", 1,
       "no equation of the initial estimates can be solved for TD 1,1."},
      {"IV, unsolvable", unsolvable + "OU ME=IV ND=3\n", 1,
       "no equation of the initial estimates can be solved for TD 1,1."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    drivertest::writeFile(dir.file("run.ks8"), r.text);
    drivertest::Streams io;
    io.output = dir.file("console.txt");
    io.error = dir.file("errors.txt");
    EXPECT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}, io), r.status);
    const std::string report = drivertest::readFile(dir.file("run.out"));
    const size_t estimates = report.find("Initial Estimates (");
    ASSERT_NE(estimates, std::string::npos) << report;
    const size_t w = report.find(" W_A_R_N_I_N_G: The final point is not a solution (not estimable):\n");
    if (r.status == 0) {
      EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
      continue;
    }
    ASSERT_NE(w, std::string::npos) << report;
    EXPECT_LT(w, estimates);
    EXPECT_NE(report.find(std::string("\n                ") + r.reason + "\n", w), std::string::npos) << report;
    const std::string reason(r.reason);
    EXPECT_NE(drivertest::readFile(dir.file("console.txt")).find(reason.substr(0, reason.size() - 1)),
              std::string::npos);
  }
}

// The row of name in the fixed-part table whose title holds title, as printed: estimate,
// standard error, z-value, P.
std::vector<std::string> fixedRow(const std::string& report, const std::string& title, const std::string& name) {
  const size_t t = report.find(title);
  if (t == std::string::npos) return {};
  const size_t r = report.find("\n  " + name + " ", t);
  if (r == std::string::npos) return {};
  std::istringstream is(report.substr(r + 3 + name.size(), 80));
  std::vector<std::string> v(4);
  for (std::string& x : v) is >> x;
  return v;
}

// A GVD file of the numbers of testdata/twolevel/name, `width` a case, the columns from
// `first` (0-based) on moved by offset (one value per column from `first`, missing ones 0) and
// multiplied by scale.
void writeScaledGvd(const std::string& path, const std::string& name, const std::vector<std::string>& vars,
                    size_t first, double scale, const std::vector<double>& offset = {}) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/" + name);
  engines::GvdFile f;
  for (const std::string& n : vars) f.vars.emplace_back().name = n;
  size_t k = 0;
  for (double v; in >> v; ++k) {
    const size_t c = k % vars.size();
    if (c < first) {
      f.data.push_back(v);
      continue;
    }
    f.data.push_back((v + (c - first < offset.size() ? offset[c - first] : 0.0)) * scale);
  }
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

// Two-level fits in any units (testdata/twolevel): the sleep-study data with the reaction
// times in their units, in thousandths and in 1e-5 of them, and lavaan's Demo.twolevel with its
// responses in their units and in thousandths, whose covariance matrices the step rule of the
// structural fit (changes below 1e-4) finds settled after its first step: the test finds that
// point short of the maximum, and the iterations go on to it. Every printed number of the
// fixed-part tables (estimate, standard error, z, P) and -2 ln L are those of the maxima
// (fixed_part.R: the sleep study's profiled deviance beside lme4's, lavaan's fits polished by
// Newton steps), -2 ln L shifted by N ln(scale^2) in other units.
// The same Demo.twolevel moved away from 0 (5, 3.5, 3 and 0.5 added to y1..y4), with a mean
// structure: the between factor's mean KA is free and the intercepts are the loadings times
// it (means.R). Its fit, the unrestricted fit's z-values in the tens, KA with its standard
// error and t-value, and the degrees of freedom are lavaan's at both scales.
TEST(FinalPointCli, TwoLevelFitsInAnyUnits) {
  const auto ref = drivertest::namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/fixed_part_expected.txt");
  const auto meansRef = drivertest::namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/means_expected.txt");
  const auto twoGroups = [](const std::string& title, const std::string& da, const std::string& keys,
                            const std::string& se, const std::string& model, const std::string& extra,
                            const std::string& betweenOnly = "", const std::string& withinOnly = "") {
    std::string text;
    for (int g = 1; g <= 2; ++g) {
      text += title + (g == 1 ? " between" : " within") + "\nDA " + da + (g == 1 ? " NG=2" : "") +
              " MA=CM\nRA FI=data.gvd\n" + (g == 1 ? keys : "") + "SE\n" + se + " /\n" + model +
              (g == 1 ? betweenOnly : withinOnly) + "\n" + extra + (g == 1 ? "OU\n" : "OU ME=ML\n");
    }
    return text;
  };
  const std::string sleep = twoGroups("Sleep", "NI=3 NO=180", "$CLUSTER Subject\n$PREDICT Days\n", "Reaction",
                                      "MO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR", "");
  const std::string demo = twoGroups("Demo", "NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4",
                                     "MO NX=4 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR", "FI LX(1,1)\nVA 1 LX(1,1)\n");
  const std::string means = twoGroups("Demo", "NI=6 NO=2500", "$CLUSTER cluster\n", "y1 y2 y3 y4",
                                      "MO NX=4 NK=1 LX=FU,FR TD=DI,FR PH=SY,FR", "FI LX(1,1)\nVA 1 LX(1,1)\n",
                                      " KA=FR", " KA=FI");
  enum class Data { sleep, demo, means };
  struct Table {
    const char* title;
    const char* key;  // of the references
  };
  const Table sleepTables[] = {{"fixed part of the unresticted model", "sleep"}, {"fixed part of the structural", "sleep"}};
  const Table demoTables[] = {{"fixed part of the unresticted model", "saturated"},
                              {"fixed part of the structural", "structural"}};
  const Table meansTables[] = {{"fixed part of the unresticted model", "means_saturated"},
                               {"fixed part of the structural", "means_structural"}};
  struct Row {
    Data data;
    double scale;
  } rows[] = {{Data::sleep, 1.0}, {Data::sleep, 1e-3}, {Data::sleep, 1e-5}, {Data::demo, 1.0},
              {Data::demo, 1e-3}, {Data::means, 1.0},  {Data::means, 1e-3}};
  const std::vector<std::string> demoVars{"cluster", "y1", "y2", "y3", "y4", "w1"};
  for (const Row& r : rows) {
    const bool sleepStudy = r.data == Data::sleep;
    SCOPED_TRACE(std::string(sleepStudy ? "sleepstudy " : r.data == Data::demo ? "Demo.twolevel " : "means ") +
                 std::to_string(r.scale));
    TempDir dir;
    if (sleepStudy)
      writeScaledGvd(dir.file("data.gvd"), "sleepstudy.txt", {"Subject", "Days", "Reaction"}, 2, r.scale);
    else if (r.data == Data::demo)
      writeScaledGvd(dir.file("data.gvd"), "demo_twolevel.txt", demoVars, 1, r.scale);
    else
      writeScaledGvd(dir.file("data.gvd"), "demo_twolevel.txt", demoVars, 1, r.scale, {5.0, 3.5, 3.0, 0.5});
    drivertest::writeFile(dir.file("run.spl"), sleepStudy ? sleep : r.data == Data::demo ? demo : means);
    EXPECT_EQ(drivertest::runKorvel(dir, {"run.spl", "run.out", "-NWIN"}), 0);
    const std::string report = drivertest::readFile(dir.file("run.out"));
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    // -2 ln L in other units: N ln(scale^2) apart (N the level-1 observations)
    const double shift = (sleepStudy ? 180.0 : 10000.0) * std::log(r.scale * r.scale);
    const auto deviance = [&](const std::string& text) {
      const size_t at = report.find(text);
      std::istringstream is(at == std::string::npos ? std::string() : report.substr(at + text.size(), 40));
      std::string v;
      is >> v;
      return v;
    };
    const std::string saturated = deviance("-2ln(L) for the saturated model ="),
                      fitted = deviance("-2ln(L) for the fitted model    =");
    const Table* tables = sleepStudy ? sleepTables : r.data == Data::demo ? demoTables : meansTables;
    const auto& refs = r.data == Data::means ? meansRef : ref;
    const double m2llSaturated = refs.at(std::string(tables[0].key) + "_m2ll")[0] + shift,
                 m2llFitted = refs.at(std::string(tables[1].key) + "_m2ll")[0] + shift;
    EXPECT_EQ(saturated, drivertest::likePrinted(m2llSaturated, saturated));
    EXPECT_EQ(fitted, drivertest::likePrinted(m2llFitted, fitted));
    if (r.data == Data::demo) {
      EXPECT_EQ(drivertest::numberAfter(report, "Degrees of Freedom ="), 4);
    }
    if (r.data == Data::means) {
      // the three more restrictions on the means
      EXPECT_EQ(drivertest::numberAfter(report, "Degrees of Freedom ="), 7);
      // KA of the between group: estimate, (standard error), t-value
      const size_t kappa = report.find("         KAPPA\n", report.find("KORVEL Estimates"));
      ASSERT_NE(kappa, std::string::npos) << report;
      std::istringstream is(report.substr(report.find("--------\n", kappa) + 9, 80));
      std::string est, se, t;
      is >> est >> se >> t;
      const std::vector<double>& ka = meansRef.at("means_structural_fb~1_2");
      EXPECT_EQ(est, drivertest::likePrinted(ka[0] * r.scale, est));
      ASSERT_GT(se.size(), 2u);
      EXPECT_EQ(se.substr(1, se.size() - 2), drivertest::likePrinted(ka[1] * r.scale, se.substr(1, se.size() - 2)));
      EXPECT_EQ(t, drivertest::likePrinted(ka[0] / ka[1], t));
    }
    const std::vector<std::string> names =
        sleepStudy ? std::vector<std::string>{"Reaction", "Days"} : std::vector<std::string>{"y1", "y2", "y3", "y4"};
    for (const Table& t : std::span<const Table>(tables, 2)) {
      SCOPED_TRACE(t.title);
      const std::string key = t.key;
      for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const auto row = fixedRow(report, t.title, names[k]);
        ASSERT_EQ(row.size(), 4u);
        const double want[] = {refs.at(key + "_est")[k] * r.scale, refs.at(key + "_se")[k] * r.scale,
                               refs.at(key + "_z")[k], refs.at(key + "_p")[k]};
        for (int c = 0; c < 4; ++c) {
          std::string expected = drivertest::likePrinted(want[c], row[static_cast<size_t>(c)]);
          if (expected == "-0.0000") expected = "0.0000";
          std::string got = row[static_cast<size_t>(c)];
          if (got == "-0.0000") got = "0.0000";
          EXPECT_EQ(got, expected) << c;
        }
      }
    }
  }
}

// The sleep-study reaction times centred on each subject's mean (plus 250): no variance
// between the subjects is left, and the maximum of the likelihood lies on the bound of 0 of
// the between variance, with the within variance RSS/N of the least-squares line (computed
// here). Both fits reach that maximum with the between variance held on its bound: status 0,
// no warning, the between variance printed 0 and the within variance RSS/N, the structural
// deviance that of the unrestricted fit.
TEST(FinalPointCli, TwoLevelFitReachesItsBoundaryMaximum) {
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/twolevel/sleepstudy.txt");
  std::vector<std::array<double, 3>> rows;
  for (double subject, d, reaction; in >> subject >> d >> reaction;) rows.push_back({subject, d, reaction});
  std::map<double, std::pair<double, int>> sums;
  for (const auto& r : rows) {
    sums[r[0]].first += r[2];
    ++sums[r[0]].second;
  }
  engines::GvdFile f;
  for (const char* n : {"Subject", "Days", "Reaction"}) f.vars.emplace_back().name = n;
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  std::vector<double> ys;
  for (const auto& r : rows) {
    const double y = r[2] - sums[r[0]].first / sums[r[0]].second + 250.0;
    for (const double v : {r[0], r[1], y}) f.data.push_back(v);
    sx += r[1];
    sy += y;
    sxx += r[1] * r[1];
    sxy += r[1] * y;
    ys.push_back(y);
  }
  const double n = static_cast<double>(rows.size());
  const double slope = (sxy - sx * sy / n) / (sxx - sx * sx / n), level = (sy - slope * sx) / n;
  double rss = 0.0;
  for (size_t k = 0; k < rows.size(); ++k) rss += std::pow(ys[k] - level - slope * rows[k][1], 2);
  TempDir dir;
  {
    std::ofstream out(dir.file("data.gvd"), std::ios::binary);
    engines::ByteWriter w(out);
    engines::writeGvd(w, f);
  }
  drivertest::writeFile(dir.file("run.spl"),
                        "Sleep between\nDA NI=3 NO=180 NG=2 MA=CM\nRA FI=data.gvd\n$CLUSTER Subject\n$PREDICT Days\n"
                        "SE\nReaction /\nMO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR\nOU\n"
                        "Sleep within\nDA NI=3 NO=180 MA=CM\nRA FI=data.gvd\nSE\nReaction /\n"
                        "MO NX=1 NK=1 LX=ID TD=ZE PH=SY,FR\nOU ME=ML\n");
  drivertest::Streams io;
  io.output = dir.file("console.txt");
  io.error = dir.file("errors.txt");
  EXPECT_EQ(drivertest::runKorvel(dir, {"run.spl", "run.out", "-NWIN"}, io), 0);
  const std::string report = drivertest::readFile(dir.file("run.out"));
  EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
  const size_t between = report.find("         PHI\n", report.find("KORVEL Estimates"));
  const size_t within = report.find("         PHI\n", report.find("KORVEL Estimates", report.find("KORVEL Estimates") + 1));
  ASSERT_NE(between, std::string::npos) << report;
  ASSERT_NE(within, std::string::npos) << report;
  EXPECT_EQ(drivertest::numberAfter(report.substr(between), "--------\n"), 0.0);
  EXPECT_NEAR(drivertest::numberAfter(report.substr(within), "--------\n"), rss / n, 0.005 + 1e-9) << rss / n;
  EXPECT_EQ(drivertest::numberAfter(report, "-2ln(L) for the fitted model    ="),
            drivertest::numberAfter(report, "-2ln(L) for the saturated model ="));
}

// The printed texts that follow each occurrence of `label` in the report (one a group).
std::vector<std::string> printedAfter(const std::string& report, const std::string& label) {
  std::vector<std::string> out;
  for (size_t at = report.find(label); at != std::string::npos; at = report.find(label, at + 1)) {
    std::istringstream is(report.substr(at + label.size(), 40));
    std::string v;
    is >> v;
    out.push_back(v);
  }
  return out;
}

// The report without the lines of the date, the time, the iterations and the echo of OU.
std::string withoutRunLines(const std::string& report) {
  std::string out;
  for (const auto& l : drivertest::lines(report))
    if (l.find("DATE:") == std::string::npos && l.find("TIME:") == std::string::npos &&
        l.find("Time used") == std::string::npos && l.find("Number of Iterations") == std::string::npos &&
        l.find(" OU ME=ML") == std::string::npos)
      out += l + '\n';
  return out;
}

// A two-group regression of salary in dollars (testdata/settled_statistics: equal slopes, its
// exact optimum and statistics from reference.py) in dollars and in thousands, with the cases as
// they stand at the default criterion and reversed at EP=0.01: the statistics of the
// fitted moments (RMR, SRMR, GFI) print the solution's digits, and every report of one unit is
// the same but for the iterations (fitted moments, residuals and their signs included).
TEST(FinalPointCli, StatisticsOfTheFittedMomentsAreTheSolutions) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) +
                                           "/tests/testdata/settled_statistics/expected.txt");
  const struct {
    const char* key;
    double factor;
  } units[] = {{"x1", 1.0}, {"x0.001", 0.001}};
  for (const auto& u : units) {
    std::string first;
    // (the stop at EP=0.01 with the cases reversed: two changes a run, to keep the runs few)
    for (const bool reversed : {false, true}) {
      const char* criterion = reversed ? " EP=0.01" : "";
      SCOPED_TRACE(std::string(u.key) + criterion + (reversed ? " reversed" : ""));
      TempDir dir;
      drivertest::copyKorvelFixture(dir, "settled_statistics");
      for (const char* data : {"salA.dat", "salB.dat"}) {
        writeScaled(dir, data, data, {{3, u.factor}});
        if (!reversed) continue;
        auto rec = drivertest::lines(drivertest::readFile(dir.file(data)));
        std::string text;
        for (auto it = rec.rbegin(); it != rec.rend(); ++it)
          if (!it->empty()) text += *it + '\n';
        drivertest::writeFile(dir.file(data), text);
      }
      std::string cmd = drivertest::readFile(dir.file("two.ks8"));
      for (size_t at = cmd.find("ND=3"); at != std::string::npos; at = cmd.find("ND=3", at + 1))
        cmd.insert(at + 4, criterion);
      drivertest::writeFile(dir.file("run.ks8"), cmd);
      ASSERT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}), 0);
      const std::string report = drivertest::readFile(dir.file("run.out"));
      const struct {
        const char* label;
        const char* name;
      } stats[] = {{"Root Mean Square Residual (RMR) = ", "rmr"},
                   {"Standardized RMR = ", "srmr"},
                   {"Goodness of Fit Index (GFI) = ", "gfi"}};
      for (const auto& st : stats) {
        const auto printed = printedAfter(report, st.label);
        ASSERT_EQ(printed.size(), 2u) << st.label;
        for (size_t g = 0; g < 2; ++g) {
          const double exact = ref.at(std::string(u.key) + "." + st.name + std::to_string(g + 1));
          EXPECT_EQ(printed[g], drivertest::likePrinted(exact, printed[g])) << st.label << " group " << g + 1;
        }
      }
      if (first.empty()) first = withoutRunLines(report);
      else EXPECT_EQ(withoutRunLines(report), first);
    }
  }
}

}  // namespace
}  // namespace korvel
