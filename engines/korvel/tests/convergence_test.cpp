// The stopping rule of the minimisation against independent references: models with factor
// variances fixed at one (PH=ST), an interval on a loading, a two-factor model and a path
// model of a public data set in its own units and times 100, a factor of variables of very
// different variances. Every printed estimate, standard error and the chi-square must be the
// exact maximum's (testdata/convergence/reference.R, lavaan); the initial estimates do not
// depend on the units of a variable.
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

struct Reference {
  double chisq = std::nan("");
  std::vector<std::pair<double, double>> values;  // estimate, standard error
};

std::map<std::string, Reference> references() {
  std::map<std::string, Reference> out;
  std::istringstream in(drivertest::readFile(std::string(SUITE_TEST_DIR) +
                                             "/tests/testdata/convergence/expected.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name, first;
    ls >> name >> first;
    if (first == "chisq") {
      ls >> out[name].chisq;
    } else {
      double se = 0.0;
      ls >> se;
      out[name].values.emplace_back(std::stod(first), se);
    }
  }
  return out;
}

// The printed (estimate, standard error) texts in report order: a standard error sits in
// the same eleven columns as its estimate on the record above.
std::vector<std::pair<std::string, std::string>> printedPairs(const std::string& report) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto rec = drivertest::lines(report);
  bool on = false;
  for (size_t i = 1; i < rec.size(); ++i) {
    if (rec[i].find("KORVEL Estimates") != std::string::npos) on = true;
    if (rec[i].find("Squared Multiple") != std::string::npos) break;
    if (!on || rec[i].find('(') == std::string::npos || rec[i].find(')') == std::string::npos)
      continue;
    for (size_t base = 9; base < rec[i].size(); base += 11) {
      std::string se = drivertest::trim(rec[i].substr(base, 11));
      if (se.size() < 3 || se.front() != '(' || se.back() != ')') continue;
      se = se.substr(1, se.size() - 2);
      const std::string est = base < rec[i - 1].size() ? drivertest::trim(rec[i - 1].substr(base, 11)) : "";
      out.emplace_back(est, se);
    }
  }
  return out;
}

// The text that follows label up to the next blank.
std::string wordAfter(const std::string& report, const std::string& label) {
  const size_t p = report.find(label);
  if (p == std::string::npos) return {};
  std::istringstream is(report.substr(p + label.size(), 40));
  std::string w;
  is >> w;
  return w;
}

TEST(Convergence, DefaultCriteriaReachTheExactMaximum) {
  const auto refs = references();
  struct Case {
    const char* name;
    int limit;  // the automatic iteration limit: 10 free parameters each, at least 25
    // at most this many iterations: near the minimum the steps start from the information
    // there (0: no bound; a parameter kept in an interval is iterated on a scale of its own)
    int most;
  } cases[] = {{"st3", 210, 15}, {"st1", 60, 15}, {"ir", 210, 0},       {"cfa2", 130, 15},
               {"path", 80, 15}, {"path100", 80, 15}, {"boston", 80, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "convergence");
    const std::string out = std::string(c.name) + ".out";
    ASSERT_EQ(drivertest::runKorvel(dir, {std::string(c.name) + ".ks8", out, "-NWIN"}), 0);
    const std::string report = drivertest::readFile(dir.file(out));
    const Reference& ref = refs.at(c.name);

    const double iterations = drivertest::numberAfter(report, "Number of Iterations =");
    ASSERT_TRUE(std::isfinite(iterations));
    EXPECT_LT(iterations, c.limit / 2);
    if (c.most > 0) {
      EXPECT_LE(iterations, c.most);
    }

    const std::string chi = wordAfter(report, "Minimum Fit Function Chi-Square =");
    ASSERT_FALSE(chi.empty());
    EXPECT_EQ(chi, drivertest::likePrinted(ref.chisq, chi));

    const auto printed = printedPairs(report);
    ASSERT_EQ(printed.size(), ref.values.size());
    for (size_t k = 0; k < printed.size(); ++k) {
      SCOPED_TRACE("parameter " + std::to_string(k + 1));
      EXPECT_EQ(printed[k].first, drivertest::likePrinted(ref.values[k].first, printed[k].first));
      EXPECT_EQ(printed[k].second, drivertest::likePrinted(ref.values[k].second, printed[k].second));
    }
  }
}

// The printed numbers of the section `title`: its records from the first that holds a
// number to the next empty line, the variable label of each record skipped.
std::vector<std::string> sectionNumbers(const std::vector<std::string>& rec, size_t& at,
                                        const std::string& title) {
  std::vector<std::string> out;
  while (at < rec.size() && rec[at] != title) ++at;
  // past the title, the column labels and the empty lines up to the first number
  while (at < rec.size() && rec[at].find('.') == std::string::npos) ++at;
  for (; at < rec.size() && !drivertest::trim(rec[at]).empty(); ++at) {
    std::istringstream is(rec[at].substr(std::min<size_t>(10, rec[at].size())));
    for (std::string w; is >> w;) out.push_back(w);
  }
  return out;
}

// Two-stage least squares with nox in other units (times 0.1, 1, 3, 100): the loadings
// are the instrumental-variable formula's and the variance step gives every scale the same
// standardized loadings.
TEST(Convergence, InitialEstimatesAreFreeOfUnits) {
  const auto refs = references();
  for (const double scale : {0.1, 1.0, 3.0, 100.0}) {
    char name[32];
    std::snprintf(name, sizeof name, "tsls%g", scale);
    SCOPED_TRACE(name);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "convergence");
    std::istringstream data(drivertest::readFile(dir.file("boston.dat")));
    std::ostringstream scaled;
    std::vector<double> sum(4, 0.0), squares(4, 0.0);
    int n = 0;
    for (std::string line; std::getline(data, line);) {
      std::istringstream ls(line);
      double v[4];
      if (!(ls >> v[0] >> v[1] >> v[2] >> v[3])) continue;
      v[0] *= scale;
      char buf[128];
      std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g\n", v[0], v[1], v[2], v[3]);
      scaled << buf;
      for (int k = 0; k < 4; ++k) {
        sum[k] += v[k];
        squares[k] += v[k] * v[k];
      }
      ++n;
    }
    ASSERT_EQ(n, 506);
    drivertest::writeFile(dir.file("scaled.dat"), scaled.str());
    std::string cmd = drivertest::readFile(dir.file("boston.ks8"));
    cmd.replace(cmd.find("boston.dat"), 10, "scaled.dat");
    cmd.replace(cmd.find("ME=ML SE TV ND=3"), 16, "ME=TS ND=5");
    drivertest::writeFile(dir.file("ts.ks8"), cmd);
    ASSERT_EQ(drivertest::runKorvel(dir, {"ts.ks8", "ts.out", "-NWIN"}), 0);
    const auto rec = drivertest::lines(drivertest::readFile(dir.file("ts.out")));
    size_t at = 0;
    while (at < rec.size() && rec[at] != " Initial Estimates (TSLS)") ++at;
    const auto lx = sectionNumbers(rec, at, " LAMBDA-X");
    const auto ph = sectionNumbers(rec, at, " PHI");
    const auto td = sectionNumbers(rec, at, " THETA-DELTA");
    ASSERT_EQ(lx.size(), 4u);
    ASSERT_EQ(ph.size(), 1u);
    ASSERT_EQ(td.size(), 10u);
    const std::vector<std::string> printed = {lx[0], lx[1], lx[2], lx[3], ph[0],
                                              td[0], td[2], td[5], td[9]};
    const auto& want = refs.at(name).values;
    ASSERT_EQ(want.size(), printed.size());
    for (size_t k = 0; k < printed.size(); ++k)
      EXPECT_EQ(printed[k], drivertest::likePrinted(want[k].first, printed[k])) << "estimate " << k + 1;
    // standardized loadings from the printed values, within what their decimals allow
    const auto& standard = refs.at(std::string(name) + "std").values;
    ASSERT_EQ(standard.size(), 4u);
    const double phi = std::stod(ph[0]), half = 0.5e-5;
    for (int k = 0; k < 4; ++k) {
      const double lambda = std::stod(lx[k]);
      const double sd = std::sqrt((squares[k] - sum[k] * sum[k] / n) / (n - 1));
      const double got = lambda * std::sqrt(phi) / sd;
      const double tol = std::fabs(got) * (half / std::fabs(lambda) + 0.5 * half / phi) + 1e-9;
      EXPECT_NEAR(got, standard[k].first, tol) << "loading " << k + 1;
      // and the same as at the units of the data
      EXPECT_NEAR(got, refs.at("tsls1std").values[k].first, tol) << "loading " << k + 1;
    }
  }
}

// Numbers wider than their columns keep a blank between them: fewer decimals, then the
// exponent form; a standard error keeps its parentheses.
TEST(Convergence, WideNumbersStayInTheirColumns) {
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "convergence");
  std::string cmd = drivertest::readFile(dir.file("path100.ks8"));
  cmd.replace(cmd.find("ND=3"), 4, "ND=6");
  drivertest::writeFile(dir.file("wide.ks8"), cmd);
  ASSERT_EQ(drivertest::runKorvel(dir, {"wide.ks8", "wide.out", "-NWIN"}), 0);
  const std::string report = drivertest::readFile(dir.file("wide.out"));
  EXPECT_EQ(report.find(")("), std::string::npos);
  bool on = false;
  for (const auto& l : drivertest::lines(report)) {
    if (l.find("KORVEL Estimates") != std::string::npos) on = true;
    if (l.find("Squared Multiple") != std::string::npos) break;
    if (!on || l.size() <= 9 || l.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdfghijklmnopqrstuvwxyz-", 9) != std::string::npos)
      continue;
    // every eleven-column field of a number record starts with a blank
    for (size_t base = 9; base < l.size(); base += 11)
      EXPECT_EQ(l[base], ' ') << l;
  }
  const auto printed = printedPairs(report);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back().second, "133475.7");  // 133475.65864 in nine places and "( )"
}

// EP, IT and AD values that cannot be used end the run with the keyword and the value.
TEST(Convergence, UnusableSettingsAreRefused) {
  struct Case {
    const char* setting;
    const char* message;
  } cases[] = {
      {"EP=-1", "EP=-1 is not valid: EP must be a positive number."},
      {"EP=0", "EP=0 is not valid: EP must be a positive number."},
      {"IT=0", "IT=0 is not valid: IT must be a whole number from 1 to 1999999999."},
      {"IT=-5", "IT=-5 is not valid: IT must be a whole number from 1 to 1999999999."},
      {"AD=-3", "AD=-3 is not valid: AD must be a whole number from 1 to 1999999999, or OFF."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "convergence");
    std::string cmd = drivertest::readFile(dir.file("st1.ks8"));
    cmd.replace(cmd.find("ND=3"), 4, std::string("ND=3 ") + c.setting);
    drivertest::writeFile(dir.file("bad.ks8"), cmd);
    drivertest::Streams io;
    io.output = dir.file("console.txt");
    io.error = dir.file("errors.txt");
    // without a console window the messages go to the error stream
    EXPECT_NE(drivertest::runKorvel(dir, {"bad.ks8", "bad.out"}, io), 0);
    const std::string report = drivertest::readFile(dir.file("bad.out"));
    EXPECT_NE(report.find(c.message), std::string::npos);
    EXPECT_EQ(report.find("Number of Iterations"), std::string::npos);
    EXPECT_NE(drivertest::readFile(dir.file("errors.txt")).find(c.message), std::string::npos);
  }
  // OFF stays the way to switch the admissibility test off
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "convergence");
  std::string cmd = drivertest::readFile(dir.file("st1.ks8"));
  cmd.replace(cmd.find("ND=3"), 4, "ND=3 AD=OFF");
  drivertest::writeFile(dir.file("off.ks8"), cmd);
  EXPECT_EQ(drivertest::runKorvel(dir, {"off.ks8", "off.out", "-NWIN"}), 0);
}

}  // namespace
}  // namespace korvel
