// korvel87 on models of observed variables (no latent variables) against the references of
// testdata/observed_models (make_expected.R: lavaan, lm, t.test): full-information ML of a
// regression whose x-variables have missing values estimates their covariances with the
// model (a covariance the user fixes stays fixed); the standard errors of slopes, intercepts
// and means follow one rule, also in other units and with the cases in reverse order; a
// variable has one intercept, and a model that gives it two free ones is refused naming both.
// Problems that need no run of their own share one.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "driver_test_util.h"

namespace korvel {
namespace {

namespace ts = engines::testsupport;
using drivertest::TempDir;

// Where a number is printed.
struct Place {
  std::string title;   // a matrix after " KORVEL Estimates" (its group-th), or "" for a line
  std::string row;     // the matrix row ("" a vector), or the line's regular expression
  std::string column;  // the matrix column, or the line's number as its index ("0", "1", ...)
  int part = 0;        // the estimate (0) or its standard error (1); the line so many below
  int group = 1;
};

// A printed number and its reference: value `index` of the named reference times the units
// factor to `power`.
struct Probe {
  Place at;
  std::string key;
  int index = 0;
  int power = 0;
};

Place cell(const std::string& title, const std::string& row, const std::string& column, int part = 0,
           int group = 1) {
  return {title, row, column, part, group};
}
Place line(const std::string& pattern, int index = 0, int below = 0) {
  return {"", pattern, std::to_string(index), below, 1};
}

bool titleLine(const std::string& l) {
  return l.size() > 9 && l.find_first_not_of(' ') == 9 && std::isalpha(static_cast<unsigned char>(l[9]));
}

// The text of the number printed at `at`; "" when it is not printed.
std::string printed(const std::string& report, const Place& at) {
  const std::vector<std::string> lines = ts::textLines(report);
  if (at.title.empty()) {
    const std::regex re(at.row);
    for (size_t i = 0; i + static_cast<size_t>(at.part) < lines.size(); ++i) {
      if (!std::regex_search(lines[i], re)) continue;
      const std::vector<std::string> n =
          at.part == 0 ? ts::numbersAfter(lines[i], at.row) : ts::numbersAfter(lines[i + static_cast<size_t>(at.part)], "^");
      const size_t k = std::stoul(at.column);
      return k < n.size() ? n[k] : "";
    }
    return "";
  }
  size_t i = 0;
  for (int g = 0; g < at.group; ++g) {
    if (g > 0) ++i;
    while (i < lines.size() && lines[i].rfind(" KORVEL Estimates", 0) != 0) ++i;
  }
  while (i < lines.size() && lines[i] != std::string(9, ' ') + at.title) ++i;
  while (i < lines.size() && lines[i].find("--------") == std::string::npos) ++i;
  if (i == 0 || i >= lines.size()) return "";
  // the column's field of 11 characters from column 9 on, where its label ends
  const std::string& head = lines[i - 1];
  size_t field = std::string::npos;
  for (size_t k = 9; k + 11 <= head.size(); k += 11)
    if (drivertest::trim(head.substr(k, 11)) == at.column) field = k;
  if (field == std::string::npos) return "";
  for (++i; i < lines.size() && !titleLine(lines[i]); ++i) {
    const std::string& l = lines[i];
    if (drivertest::trim(l).empty() || drivertest::trim(l.substr(0, std::min<size_t>(9, l.size()))) != at.row) continue;
    const std::string& from = at.part == 0 ? l : (i + 1 < lines.size() ? lines[i + 1] : l);
    if (from.size() <= field || (at.part == 1 && from.find('(') == std::string::npos)) return "";
    std::string text = drivertest::trim(from.substr(field, 11));
    if (at.part == 1 && text.size() > 2) text = text.substr(1, text.size() - 2);
    return text;
  }
  return "";
}

// One problem of a run: a command file of the fixture and the data it reads (one column
// rescaled, or the cases reversed), and the references its probes print.
struct Variant {
  const char* name;
  int column;     // 0-based column of the data times factor (-1: none)
  double factor;
  bool reverse;
};

const Variant kAsGiven{"as given", -1, 1.0, false};

struct Problem {
  std::string command;
  std::string data;
  std::vector<Probe> probes;
  Variant variant = kAsGiven;
  std::string from, to;  // a replacement in the command file ("": none)
};

struct Outcome {
  int status = -1;
  std::string report;
};

// The problems one after another in one command file (of the language of the first), each
// reading a copy of its data of its own, run once.
Outcome run(const std::vector<Problem>& problems) {
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "observed_models");
  std::string cmd;
  for (size_t k = 0; k < problems.size(); ++k) {
    const Problem& pr = problems[k];
    const Variant& v = pr.variant;
    std::string data = ts::readText(dir.file(pr.data));
    if (v.column >= 0) data = ts::mapColumn(data, v.column, [&](double x) { return x == -999.0 ? x : x * v.factor; });
    if (v.reverse) data = ts::reverseWithinGroups(data);
    const std::string copy = "p" + std::to_string(k + 1) + "_" + pr.data;
    ts::writeText(dir.file(copy), data);
    std::string text = ts::readText(dir.file(pr.command));
    if (!pr.from.empty()) text.replace(text.find(pr.from), pr.from.size(), pr.to);
    text.replace(text.find(pr.data), pr.data.size(), copy);
    cmd += text;
  }
  const std::string input = "run" + problems.front().command.substr(problems.front().command.find('.'));
  ts::writeText(dir.file(input), cmd);
  Outcome o;
  o.status = drivertest::runKorvel(dir, {input, "run.out", "-NWIN"});
  o.report = ts::readText(dir.file("run.out"));
  return o;
}

const std::map<std::string, std::vector<double>>& references() {
  static const auto ref =
      ts::namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/observed_models/expected.txt");
  return ref;
}

double reference(const std::string& key, int index) {
  const auto& ref = references();
  const auto it = ref.find(key);
  return it != ref.end() && index < static_cast<int>(it->second.size()) ? it->second[static_cast<size_t>(index)] : NAN;
}

// The report of problem k (1-based) of a run: from its k-th echo of the command lines on.
std::string problemReport(const std::string& report, int k) {
  size_t at = 0;
  for (int i = 0; i < k && at != std::string::npos; ++i)
    at = report.find(" The following lines were read from file", i == 0 ? 0 : at + 1);
  if (at == std::string::npos) return "";
  const size_t next = report.find(" The following lines were read from file", at + 1);
  return report.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// Every problem of the run prints its probes' references to their last digits; the run ends
// with status 0.
void expectRun(const std::vector<Problem>& problems) {
  const Outcome o = run(problems);
  EXPECT_EQ(o.status, 0) << o.report;
  for (size_t k = 0; k < problems.size(); ++k) {
    const Problem& pr = problems[k];
    SCOPED_TRACE(pr.command + " " + pr.from + "->" + pr.to + ", " + pr.variant.name);
    const std::string report = problemReport(o.report, static_cast<int>(k + 1));
    for (const Probe& p : pr.probes) {
      const std::string text = printed(report, p.at);
      const double expected = reference(p.key, p.index) * std::pow(pr.variant.factor, p.power);
      EXPECT_TRUE(!text.empty() && ts::printedIs(text, expected))
          << p.key << "[" << p.index << "] at " << p.at.title << " " << p.at.row << " " << p.at.column
          << " part " << p.at.part << ": printed '" << text << "' for " << ts::number17(expected);
    }
  }
}

// An estimate (value `index` of key) and its standard error (of seKey, key_se when empty),
// both carrying the units to `power`.
std::vector<Probe> withSe(const Place& at, const std::string& key, const std::string& seKey = "", int index = 0,
                          int power = 0) {
  Place se = at;
  se.part = 1;
  return {{at, key, index, power}, {se, seKey.empty() ? key + "_se" : seKey, index, power}};
}

std::vector<Probe> join(std::initializer_list<std::vector<Probe>> parts) {
  std::vector<Probe> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const char* const kFitted = R"(fitted model *=)";
const char* const kFiml = R"(Full Information ML Chi-Square *=)";
const char* const kDf = R"(Degrees of Freedom =)";
const char* const kEquation = R"(time = (?=[- ]*\d))";

// Full-information ML of regressions whose x-variables have missing values, against lavaan
// (missing = "ml", fixed.x = FALSE): with FI the covariances of the x-variables were held at
// N/(N-1) times their EM estimates, so that a saturated model gave a chi-square above 0
// (0.0124 for the first row) and every estimate moved; one x-variable to three, two to seven
// patterns of missing values, a second y-variable with a path fixed at 0, and a covariance the
// user fixes at 0 (without FI), which stays at 0 as it does with complete data. (The same fit
// in other units and orders is a base of the self-check table.)
TEST(ObservedModelsCli, FullInformationFitEstimatesTheCovariancesOfTheXVariables) {
  const std::vector<Problem> fits = {
      {"f1.ks8", "lung40.dat",
       join({{{line(kFitted), "f1_m2ll"}, {line(kFiml), "f1_chisq"}, {line(kDf), "f1_df"},
              {cell("PHI", "", "age"), "f1_ph"}},
             withSe(cell("GAMMA", "phkarno", "age"), "f1_ga"), withSe(cell("PSI", "", "phkarno"), "f1_psi"),
             withSe(cell("ALPHA", "", "phkarno"), "f1_al")})},
      {"f3.ks8", "lung.dat",
       join({{{line(kFitted), "f3_m2ll"}, {line(kFiml), "f3_chisq"}, {line(kDf), "f3_df"}},
             withSe(cell("GAMMA", "phkarno", "age"), "f3_ga11"), withSe(cell("GAMMA", "patkarno", "wtloss"), "f3_ga22"),
             withSe(cell("PSI", "patkarno", "phkarno"), "f3_ps21"), withSe(cell("ALPHA", "", "patkarno"), "f3_al2")})},
      {"f4.ks8", "lung.dat",
       join({{{line(kFitted), "f4_m2ll"}, {line(kFiml), "f4_chisq"}, {line(kDf), "f4_df"}},
             withSe(cell("GAMMA", "phkarno", "wtloss"), "f4_ga2"), withSe(cell("ALPHA", "", "phkarno"), "f4_al"),
             withSe(cell("PHI", "", "age"), "f4_ph11")})},
      {"f5.ks8", "air.dat",
       join({{{line(kFitted), "f5_m2ll"}, {line(kFiml), "f5_chisq"}, {line(kDf), "f5_df"}},
             withSe(cell("GAMMA", "ozone", "solar"), "f5_ga1"), withSe(cell("GAMMA", "ozone", "temp"), "f5_ga3"),
             withSe(cell("ALPHA", "", "ozone"), "f5_al"), withSe(cell("PSI", "", "ozone"), "f5_psi")})},
      // complete data: the covariance fixed at 0 is not replaced by the sample's
      {"hills_ph0.ks8", "hills.dat", {{line(R"(Minimum Fit Function Chi-Square =)"), "hills_ph0_chisq"}}},
  };
  // (a full-information fit ends its run)
  for (const Problem& p : fits) expectRun({p});
}

// The standard errors of a model of observed variables are lavaan's (fixed.x = TRUE) times
// sqrt(N / (N - 1 - k)), k the x-variables that predict: lm's for the slopes and, as the sample
// means count N cases, for the intercepts too (4.32371 for lm's 4.30273 before), and t.test's
// s / sqrt(N) for a mean (s / sqrt(N - 2) before), in the matrix language and in the plain
// language, whichever vector holds the intercept; also with climb or the race times in other
// units and with the cases in reverse order.
TEST(ObservedModelsCli, StandardErrorsOfSlopesInterceptsAndMeans) {
  const auto hills = [](const std::string& command, const std::string& vector, const Variant& v) {
    return Problem{command, "hills.dat",
                   join({withSe(cell("GAMMA", "time", "dist"), "hills_b", "hills_se", 1),
                         withSe(cell("GAMMA", "time", "climb"), "hills_b", "hills_se", 2, -1),
                         withSe(cell(vector, "", "time"), "hills_b", "hills_se", 0)}),
                   v};
  };
  expectRun({hills("hills_ty.ks8", "TAU-Y", kAsGiven), hills("hills_al.ks8", "ALPHA", kAsGiven),
             {"swiss_ty.ks8", "swiss.dat",
              join({withSe(cell("TAU-Y", "", "fert"), "swiss_b", "swiss_se", 0),
                    withSe(cell("GAMMA", "fert", "agri"), "swiss_b", "swiss_se", 1),
                    withSe(cell("GAMMA", "fert", "cath"), "swiss_b", "swiss_se", 3)})},
             {"swiss_mean.ks8", "swiss.dat", withSe(cell("TAU-Y", "", "fert"), "swiss_mean")},
             // climb's effect fixed at 0: climb predicts nothing, k = 1, lm's time ~ dist
             {"hills_ty.ks8", "hills.dat",
              join({withSe(cell("GAMMA", "time", "dist"), "hills_dist_b", "hills_dist_se", 1),
                    withSe(cell("TAU-Y", "", "time"), "hills_dist_b", "hills_dist_se", 0)}),
              kAsGiven, "TY=FR", "TY=FR\nFI GA(1,2)"},
             hills("hills_ty.ks8", "TAU-Y", {"climb times 1000", 1, 1000.0, false}),
             hills("hills_al.ks8", "ALPHA", {"climb times 0.001", 1, 0.001, false}),
             hills("hills_ty.ks8", "TAU-Y", {"cases reversed", -1, 1.0, true})});
  // the plain language: the equation's numbers, and the standard errors below them
  const std::vector<Probe> equation = {{line(kEquation, 1), "hills_b", 1}, {line(kEquation, 2), "hills_b", 2, -1},
                                       {line(kEquation, 0, 1), "hills_se", 0}, {line(kEquation, 1, 1), "hills_se", 1},
                                       {line(kEquation, 2, 1), "hills_se", 2, -1}};
  const std::vector<Probe> mean = withSe(cell("Mean Vector of Independent Variables", "", "time"), "hills_mean", "", 0, 1);
  expectRun({{"hills_t.spl", "hills.dat", equation},
             {"hills_m.spl", "hills.dat", mean},
             {"hills_t.spl", "hills.dat", equation, {"climb times 1000", 1, 1000.0, false}},
             {"hills_m.spl", "hills.dat", mean, {"race times times 0.001", 2, 0.001, false}}});
}

// One intercept a variable: TY=FR is the regression's intercept (it stopped with "Degrees of
// freedom is negative" beside an ALPHA of the program's own), also with AL=FI; a later group's
// ALPHA beside TAU-Y equal to the first group's is a model with a solution (the two groups' lm
// intercepts); TY and AL both free, or TX and KA, are refused naming the two.
TEST(ObservedModelsCli, AVariableHasOneIntercept) {
  const std::vector<Probe> lm = {{cell("TAU-Y", "", "time"), "hills_b", 0},
                                 {cell("TAU-Y", "", "time", 1), "hills_se", 0},
                                 {cell("GAMMA", "time", "dist"), "hills_b", 1}};
  const Problem tyAlFixed{"hills_ty.ks8", "hills.dat", lm, kAsGiven, "TY=FR", "TY=FR AL=FI"};
  for (const auto& [to, message] : std::vector<std::pair<std::string, std::string>>{
           {"TY=FR AL=FR", "TY(1) and AL(1) are two free intercepts of time, which has one"},
           {"TX=FR KA=FR", "TX(1) and KA(1) are two free intercepts of dist, which has one"}}) {
    SCOPED_TRACE(to);
    // (the refused problem ends the run: the model with a solution comes first)
    const Outcome o = run({tyAlFixed, {"hills_ty.ks8", "hills.dat", {}, kAsGiven, "TY=FR", to}});
    EXPECT_EQ(o.status, 1);
    const std::string first = problemReport(o.report, 1), second = problemReport(o.report, 2);
    for (const Probe& p : lm) EXPECT_TRUE(ts::printedIs(printed(first, p.at), reference(p.key, p.index))) << first;
    EXPECT_NE(second.find("F_A_T_A_L  E_R_R_O_R: " + message), std::string::npos) << second;
    EXPECT_EQ(o.report.find("Degrees of freedom is negative"), std::string::npos);
  }
  // TY of group 1 is its intercept, TY + AL group 2's
  const Outcome o = run({{"swiss_groups.ks8", "swiss1.dat", {}}});
  ASSERT_EQ(o.status, 0) << o.report;
  const double b1 = reference("swiss1_b", 0), b2 = reference("swiss2_b", 0);
  EXPECT_TRUE(ts::printedIs(printed(o.report, cell("TAU-Y", "", "fert")), b1)) << o.report;
  EXPECT_TRUE(ts::printedIs(printed(o.report, cell("ALPHA", "", "fert", 0, 2)), b2 - b1)) << o.report;
  EXPECT_TRUE(ts::printedIs(printed(o.report, cell("GAMMA", "fert", "educ", 0, 2)), reference("swiss2_b", 2)));
}

}  // namespace
}  // namespace korvel
