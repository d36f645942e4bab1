// Fits judged by the final-point test, in any units, and the ridge as the matrix analysed
// (testdata/final_point: the data of make_data.R, the references of reference.R, lm and
// lavaan, and direct minimisations of the WLS function and of the ULS one, uls_reference.py). A regression on enrolment with enrolment in its units, times 1000 and times 10^6,
// and a two-equation model with income times 1000 and enrolment times 10^4, are optimal fits
// under ML, GLS and ULS in every unit: status 0, no warning, the same t-values. A wage
// regression whose matrix is positive definite but ill-conditioned (condition 1.5e4; the line
// search finds no lower point at the optimum) is fitted as lm fits it; with the matrix made
// exactly singular and RC=0.01, or with RO, the ridged matrix is the one analysed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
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
      if (stem == "two" && method == "ML")
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(printed[k].t, drivertest::likePrinted(ref.at("two_ML_t" + std::to_string(k + 1)), printed[k].t)) << k;
      // every t-value (coefficients, variances, means) is that of the original units
      std::vector<std::string> t;
      for (const auto& p : printed) t.push_back(p.t);
      const auto [at, fresh] = firstT.emplace(stem + method, t);
      if (!fresh) EXPECT_EQ(t, at->second);
    }
  }
}

// ULS of the over-identified two-equation model reaches the minimum of its function in the
// units of the data, with students times 10^4 (the same solution to the printed digits) and
// with income times 1000, whose minimum has a negative error variance (said, status 0): the
// BETA and PSI of a direct minimisation (uls_reference.py). The solution in the units of the
// data and with students times 10^4 is that of the covariance matrix (the means saturated
// at the sample means), and so is its normal-theory chi-square.
TEST(FinalPointCli, UlsReachesItsMinimumInAnyUnits) {
  const auto ref = drivertest::namedValues(std::string(SUITE_TEST_DIR) + "/tests/testdata/final_point/uls_expected.txt");
  struct Case {
    const char* units;  // of the references
    std::map<int, double> factors;
    bool improper;
  } cases[] = {{"ca", {}, false}, {"stu4", {{4, 1e4}}, false}, {"inc3", {{3, 1e3}}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    const std::string u = std::string("uls_") + c.units + "_";
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "final_point");
    const Fit f = fitScaled(dir, "two", "ca.dat", c.factors, "UL");
    ASSERT_EQ(f.status, 0);
    for (const char* w : {"final point", "not converged", "Serious problems"})
      EXPECT_EQ(f.report.find(w), std::string::npos) << w;
    EXPECT_EQ(f.report.find("W_A_R_N_I_N_G: The solution is not admissible") != std::string::npos, c.improper);
    const auto printed = printedEstimates(f.report);
    ASSERT_GE(printed.size(), 8u);  // BETA, GAMMA (2), PHI (3), PSI (2), ...
    EXPECT_EQ(printed[0].estimate, drivertest::likePrinted(ref.at(u + "be"), printed[0].estimate));
    EXPECT_EQ(printed[6].estimate, drivertest::likePrinted(ref.at(u + "psi1"), printed[6].estimate));
    EXPECT_EQ(printed[7].estimate, drivertest::likePrinted(ref.at(u + "psi2"), printed[7].estimate));
    // a minimum 2F of 2.4 is no perfect fit, and the normal-theory chi-square at the same
    // solution is the same in other units
    EXPECT_EQ(f.report.find("The Fit is Perfect"), std::string::npos);
    const double c2 = drivertest::numberAfter(f.report, "Normal Theory Weighted Least Squares Chi-Square =");
    if (std::string(c.units) != "inc3") EXPECT_NEAR(c2, ref.at("ulscm_c2"), 0.5e-3 + 1e-9);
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

// A stop of the iterations whose point the test does not accept ends with a failure status,
// the reason said before the estimates and on the console: EP=1 lets the iterations stop a
// standard error away from the maximum of a factor model.
TEST(FinalPointCli, PointShortOfTheMaximumIsNotReported) {
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "final_point");
  std::string cmd = drivertest::readFile(dir.file("cfa.ks8"));
  cmd.replace(cmd.find("ND=3"), 4, "ND=3 EP=1");
  drivertest::writeFile(dir.file("loose.ks8"), cmd);
  drivertest::Streams io;
  io.output = dir.file("console.txt");
  io.error = dir.file("errors.txt");
  EXPECT_EQ(drivertest::runKorvel(dir, {"loose.ks8", "loose.out", "-NWIN"}, io), 1);
  const std::string report = drivertest::readFile(dir.file("loose.out"));
  const size_t w = report.find(" W_A_R_N_I_N_G: The final point is not a solution (not stationary):\n"
                               "                the step of ");
  ASSERT_NE(w, std::string::npos) << report;
  EXPECT_LT(w, report.find("KORVEL Estimates"));
  EXPECT_NE(drivertest::readFile(dir.file("console.txt")).find("The final point is not a solution (not stationary)"),
            std::string::npos);
  // the default criterion reaches a point the test accepts
  EXPECT_EQ(drivertest::runKorvel(dir, {"cfa.ks8", "cfa.out", "-NWIN"}), 0);
  EXPECT_EQ(drivertest::readFile(dir.file("cfa.out")).find("W_A_R_N_I_N_G"), std::string::npos);
}

}  // namespace
}  // namespace korvel
