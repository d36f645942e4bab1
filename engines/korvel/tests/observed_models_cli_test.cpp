// korvel87 on models of observed variables (no latent variables) against the references of
// testdata/observed_models (make_expected.R: lavaan, lm, t.test): full-information ML of a
// regression whose x-variables have missing values estimates their covariances with the
// model (a covariance the user fixes stays fixed); the standard errors of slopes, intercepts
// and means follow one rule; a variable has one intercept, and a model that gives it two free
// ones is refused naming both. Each table row is also run in other units and with the cases in
// reverse order.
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

// A command file of the fixture and the data it reads (one column rescaled, or the cases
// reversed), with the references that its probes print.
struct Row {
  std::string command;
  std::string data;
  std::vector<Probe> probes;
  std::string from, to;  // a replacement in the command file ("": none)
};

struct Variant {
  const char* name;
  int column;     // 0-based column of the data times factor (-1: none)
  double factor;
  bool reverse;
};

const Variant kOriginal{"as given", -1, 1.0, false};

struct Outcome {
  int status = -1;
  std::string report;
};

Outcome run(const Row& r, const Variant& v) {
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "observed_models");
  std::string data = ts::readText(dir.file(r.data));
  if (v.column >= 0) data = ts::mapColumn(data, v.column, [&](double x) { return x == -999.0 ? x : x * v.factor; });
  if (v.reverse) data = ts::reverseWithinGroups(data);
  ts::writeText(dir.file(r.data), data);
  std::string cmd = ts::readText(dir.file(r.command));
  if (!r.from.empty()) cmd.replace(cmd.find(r.from), r.from.size(), r.to);
  const std::string input = "run" + r.command.substr(r.command.find('.'));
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

// The row ends with status 0 and prints every probe's reference to its last digit.
void expectRow(const Row& r, const Variant& v) {
  SCOPED_TRACE(r.command + " " + r.from + "->" + r.to + ", " + v.name);
  const Outcome o = run(r, v);
  EXPECT_EQ(o.status, 0) << o.report;
  for (const Probe& p : r.probes) {
    const std::string text = printed(o.report, p.at);
    const double expected = reference(p.key, p.index) * std::pow(v.factor, p.power);
    EXPECT_TRUE(!text.empty() && ts::printedIs(text, expected))
        << p.key << "[" << p.index << "] at " << p.at.title << " " << p.at.row << " " << p.at.column << " part "
        << p.at.part << ": printed '" << text << "' for " << ts::number17(expected);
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
// user fixes at 0 (without FI), which stays at 0 as it does with complete data.
TEST(ObservedModelsCli, FullInformationFitEstimatesTheCovariancesOfTheXVariables) {
  const std::vector<Row> rows = {
      {"f1.ks8", "lung40.dat",
       join({{{line(kFitted), "f1_m2ll"}, {line(kFiml), "f1_chisq"}, {line(kDf), "f1_df"},
              {cell("PHI", "", "age"), "f1_ph"}},
             withSe(cell("GAMMA", "phkarno", "age"), "f1_ga"), withSe(cell("PSI", "", "phkarno"), "f1_psi"),
             withSe(cell("ALPHA", "", "phkarno"), "f1_al")})},
      {"f2.ks8", "lung.dat",
       join({{{line(kFitted), "f2_m2ll"}, {line(kFiml), "f2_chisq"}, {line(kDf), "f2_df"}},
             withSe(cell("GAMMA", "phkarno", "mealcal"), "f2_ga3"), withSe(cell("PSI", "", "phkarno"), "f2_psi"),
             withSe(cell("ALPHA", "", "phkarno"), "f2_al")})},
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
  for (const Row& r : rows) expectRow(r, kOriginal);
}

// The second y-variable's row in other units (meal calories times 1000 and 0.001: their
// effect divided by the factor) and with the cases in reverse order.
TEST(ObservedModelsCli, FullInformationFitInAnyUnitsAndOrder) {
  const Row r{"f3.ks8", "lung.dat",
              join({{{line(kFiml), "f3_chisq"}},
                    withSe(cell("GAMMA", "phkarno", "age"), "f3_ga11"),
                    withSe(cell("GAMMA", "phkarno", "mealcal"), "f3_ga13", "", 0, -1),
                    withSe(cell("PSI", "patkarno", "phkarno"), "f3_ps21")})};
  for (const Variant& v : {Variant{"calories times 1000", 4, 1000.0, false},
                           Variant{"calories times 0.001", 4, 0.001, false}, Variant{"cases reversed", -1, 1.0, true}})
    expectRow(r, v);
}

// The standard errors of a model of observed variables are lavaan's (fixed.x = TRUE) times
// sqrt(N / (N - 1 - k)), k the x-variables that predict: lm's for the slopes and, as the sample
// means count N cases, for the intercepts too (4.32371 for lm's 4.30273 before), and t.test's
// s / sqrt(N) for a mean (s / sqrt(N - 2) before), in the matrix language and in the plain
// language, whichever vector holds the intercept.
TEST(ObservedModelsCli, StandardErrorsOfSlopesInterceptsAndMeans) {
  const auto hills = [](const std::string& command, const std::string& vector) {
    return Row{command, "hills.dat",
               join({withSe(cell("GAMMA", "time", "dist"), "hills_b", "hills_se", 1),
                     withSe(cell("GAMMA", "time", "climb"), "hills_b", "hills_se", 2, -1),
                     withSe(cell(vector, "", "time"), "hills_b", "hills_se", 0)})};
  };
  const std::vector<Row> rows = {
      hills("hills_ty.ks8", "TAU-Y"),
      hills("hills_al.ks8", "ALPHA"),
      // (the equation: its numbers, and the standard errors below them)
      {"hills_t.spl", "hills.dat",
       {{line(kEquation, 1), "hills_b", 1}, {line(kEquation, 2), "hills_b", 2, -1},
        {line(kEquation, 0, 1), "hills_se", 0}, {line(kEquation, 1, 1), "hills_se", 1},
        {line(kEquation, 2, 1), "hills_se", 2, -1}}},
      {"hills_m.spl", "hills.dat",
       withSe(cell("Mean Vector of Independent Variables", "", "time"), "hills_mean")},
      {"swiss_ty.ks8", "swiss.dat",
       join({withSe(cell("TAU-Y", "", "fert"), "swiss_b", "swiss_se", 0),
             withSe(cell("GAMMA", "fert", "agri"), "swiss_b", "swiss_se", 1),
             withSe(cell("GAMMA", "fert", "cath"), "swiss_b", "swiss_se", 3)})},
      {"swiss_mean.ks8", "swiss.dat", withSe(cell("TAU-Y", "", "fert"), "swiss_mean")},
  };
  for (const Row& r : rows) expectRow(r, kOriginal);
  // climb in other units (its effect and that effect's standard error divided by the factor),
  // the race times in other units (the mean and its standard error times it), the cases reversed
  expectRow(rows[0], {"climb times 1000", 1, 1000.0, false});
  expectRow(rows[2], {"climb times 0.001", 1, 0.001, false});
  Row mean = rows[3];
  for (Probe& p : mean.probes) p.power = 1;
  expectRow(mean, {"times times 1000", 2, 1000.0, false});
  expectRow(rows[4], {"cases reversed", -1, 1.0, true});
}

// One intercept a variable: TY=FR is the regression's intercept (it stopped with "Degrees of
// freedom is negative" beside an ALPHA of the program's own), also with AL=FI; TY and AL both
// free, or TX and KA, are refused naming the two; a later group's ALPHA beside TAU-Y equal to
// the first group's is a model with a solution (the two groups' lm intercepts).
TEST(ObservedModelsCli, AVariableHasOneIntercept) {
  const std::vector<Probe> lm = {{cell("TAU-Y", "", "time"), "hills_b", 0},
                                 {cell("TAU-Y", "", "time", 1), "hills_se", 0},
                                 {cell("GAMMA", "time", "dist"), "hills_b", 1}};
  expectRow({"hills_ty.ks8", "hills.dat", lm, "TY=FR", "TY=FR AL=FI"}, kOriginal);
  for (const auto& [to, message] : std::vector<std::pair<std::string, std::string>>{
           {"TY=FR AL=FR", "TY(1) and AL(1) are two free intercepts of time, which has one"},
           {"TX=FR KA=FR", "TX(1) and KA(1) are two free intercepts of dist, which has one"}}) {
    SCOPED_TRACE(to);
    const Outcome o = run({"hills_ty.ks8", "hills.dat", {}, "TY=FR", to}, kOriginal);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.report.find("F_A_T_A_L  E_R_R_O_R: " + message), std::string::npos) << o.report;
    EXPECT_EQ(o.report.find("Degrees of freedom is negative"), std::string::npos);
  }
  // TY of group 1 is its intercept, TY + AL group 2's
  const Outcome o = run({"swiss_groups.ks8", "swiss1.dat", {}}, kOriginal);
  ASSERT_EQ(o.status, 0) << o.report;
  const double b1 = reference("swiss1_b", 0), b2 = reference("swiss2_b", 0);
  EXPECT_TRUE(ts::printedIs(printed(o.report, cell("TAU-Y", "", "fert")), b1)) << o.report;
  EXPECT_TRUE(ts::printedIs(printed(o.report, cell("ALPHA", "", "fert", 0, 2)), b2 - b1)) << o.report;
  EXPECT_TRUE(ts::printedIs(printed(o.report, cell("GAMMA", "fert", "educ", 0, 2)), reference("swiss2_b", 2)));
}

}  // namespace
}  // namespace korvel
