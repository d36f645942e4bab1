// korvel87 with constraint lines end to end: PH(2,2) = 2 PH(1,1) as a CO line and as a CZ
// line against the closed-form ML estimate (testdata/constraints/closed_form.py), intervals,
// and the messages of malformed constraint lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "r2_fixture.h"

namespace korvel {
namespace {

const std::string kFixture = "constraints";

struct Outcome {
  int status = -1;
  std::string report;
  std::vector<std::string> lines;
};

Outcome run(const std::string& file) {
  drivertest::TempDir dir;
  Outcome r;
  r.status = r2test::runKorvel(dir, kFixture, file, "model.out");
  r.report = drivertest::readFile(dir.file("model.out"));
  r.lines = drivertest::lines(r.report);
  r.lines.push_back(std::filesystem::exists(dir.file("constr.fil")) ? "constr.fil left" : "");
  return r;
}

// The estimates of the matrix rows "    VAR i   v1   v2 ..." after the title of the solution.
std::vector<std::vector<double>> estimates(const Outcome& r) {
  std::vector<std::vector<double>> rows;
  bool inside = false;
  static const std::regex row(R"(^    VAR \d+((\s+-?\d+\.\d+)+)\s*$)");
  for (const auto& l : r.lines) {
    if (l.find("KORVEL Estimates") != std::string::npos) inside = true;
    if (l.find("Goodness of Fit Statistics") != std::string::npos) break;
    std::smatch m;
    if (!inside || !std::regex_match(l, m, row)) continue;
    std::istringstream is(m[1].str());
    std::vector<double> v;
    for (double x; is >> x;) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

// The last function value of the technical output.
double lastFunctionValue(const Outcome& r) {
  static const std::regex tried(R"(^ {10}[ 0-9]{10}   [ -]\S+   [ -]\S+   ([ -]\d\.\d{8}E[+-]\d\d)$)");
  double f = std::nan("");
  for (const auto& l : r.lines) {
    std::smatch m;
    if (std::regex_match(l, m, tried)) f = std::stod(m[1].str());
  }
  return f;
}

bool hasLine(const Outcome& r, const std::string& text) {
  for (const auto& l : r.lines)
    if (l == text) return true;
  return false;
}

TEST(ConstraintsCli, CoAndCzLinesGiveTheClosedFormEstimate) {
  const auto want = r2test::expected(kFixture);
  for (const char* file : {"co_equal.ks8", "cz_equal.ks8"}) {
    const Outcome r = run(file);
    EXPECT_EQ(r.status, 0) << file;
    const auto rows = estimates(r);
    ASSERT_EQ(rows.size(), 2u) << file << "\n" << r.report;
    ASSERT_EQ(rows[0].size(), 1u);
    ASSERT_EQ(rows[1].size(), 2u);
    EXPECT_NEAR(rows[0][0], want.at("ph11"), 1e-5) << file;
    EXPECT_NEAR(rows[1][0], want.at("ph21"), 1e-5) << file;
    EXPECT_NEAR(rows[1][1], want.at("ph22"), 1e-5) << file;
    EXPECT_NEAR(lastFunctionValue(r), want.at("half_fit"), 1e-8) << file;
    // the chi-square of the printed fit statistics, with 3 moments and 2 free parameters
    EXPECT_TRUE(hasLine(r, "                              Degrees of Freedom = 1")) << file;
    const std::string chi = r2test::lineWith(r.lines, "Minimum Fit Function Chi-Square = ");
    ASSERT_FALSE(chi.empty()) << file;
    EXPECT_NEAR(std::stod(chi.substr(chi.find('=') + 1)), want.at("chi_square"), 1e-5) << file;
    EXPECT_EQ(r.lines.back(), "") << file << ": the scratch file is removed";
  }
}

TEST(ConstraintsCli, IntervalsKeepTheEstimateInside) {
  // an interval around the free estimate: the estimate is the free one, s21
  const auto want = r2test::expected(kFixture);
  const Outcome inside = run("ir_inside.ks8");
  EXPECT_EQ(inside.status, 0);
  auto rows = estimates(inside);
  ASSERT_EQ(rows.size(), 2u) << inside.report;
  EXPECT_NEAR(rows[1][0], want.at("ir_inside_ph21"), 1e-4);
  EXPECT_EQ(r2test::lineWith(inside.lines, "has not converged"), "");

  // an interval that excludes it: the estimate ends on the bound, the variances at their
  // minimum beside it (closed_form.py)
  const Outcome outside = run("ir_outside.ks8");
  EXPECT_EQ(outside.status, 0);
  rows = estimates(outside);
  ASSERT_EQ(rows.size(), 2u) << outside.report;
  EXPECT_NEAR(rows[1][0], want.at("ir_outside_ph21"), 1e-5);
  EXPECT_NEAR(rows[0][0], want.at("ir_outside_ph11"), 1e-4);
  EXPECT_NEAR(rows[1][1], want.at("ir_outside_ph22"), 1e-4);
}

// Bounds that the minimum lies on, of psych::Harman.political's two-factor model: the fit ends
// on them, a boundary minimum, with the chi-square of the model with those parameters fixed
// there (testdata/constraints/ir_reference.R, lavaan), lower and upper bounds, on LX, TD, TE and
// PS, several at once, in other units (Roosevelt times 1000, Educ times 0.001: the bound times a
// million), and at ND=9 from a loose criterion. A parameter on its bound has no standard error,
// and those of the others are the fixed model's.
TEST(ConstraintsCli, IntervalsWhoseMinimumLiesOnTheirBoundEndOnIt) {
  namespace ts = engines::testsupport;
  const std::string folder = std::string(SUITE_TEST_DIR) + "/tests/testdata/" + kFixture + "/";
  const auto want = drivertest::namedValues(folder + "ir_expected.txt");
  struct Case {
    const char* file;
    const char* key;          // of the chi-square in ir_expected.txt
    std::string lines;        // in place of the first IR line ("" as it is)
    std::string options;      // added to the OU line
    bool units = false;       // hp_units.cm in place of the correlations
  } cases[] = {
      {"ir_bounds.ks8", "t2", "", ""},
      {"ir_bounds.ks8", "t2", "IR TD(2,2) > 0.05 < 0.9", ""},
      {"ir_bounds.ks8", "t5", "IR TD(5,5) < 0.5", ""},
      {"ir_bounds.ks8", "l5", "IR LX(5,2) > -0.2", ""},
      {"ir_bounds.ks8", "t2t8", "IR TD(2,2) > 0.05\nIR TD(8,8) > 0.08", ""},
      {"ir_bounds.ks8", "three", "IR TD(2,2) > 0.05\nIR TD(5,5) < 0.5\nIR LX(8,2) > -0.5 < 0.9", ""},
      {"ir_bounds.ks8", "t2", "IR TD(2,2) > 50000", "", true},
      {"ir_bounds.ks8", "t2", "", "ND=9 EP=0.1"},
      {"ir_marker.ks8", "marker", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key + " " + c.lines + " " + c.options);
    drivertest::TempDir dir;
    for (const char* f : {"Harman.political.km", "hp_units.cm"})
      std::filesystem::copy_file(folder + f, dir.file(f));
    std::string cmd = ts::readText(folder + c.file);
    const size_t ir = cmd.find("\nIR ") + 1;
    if (!c.lines.empty()) cmd.replace(ir, cmd.find('\n', ir) - ir, c.lines);
    if (!c.options.empty()) cmd.replace(cmd.find("ND=6"), 4, c.options);
    if (c.units) {
      cmd.replace(cmd.find("MA=KM"), 5, "MA=CM");
      cmd.replace(cmd.find("KM FI=Harman.political.km"), 25, "CM FI=hp_units.cm");
    }
    ts::writeText(dir.file("model.ks8"), cmd);
    const int status = r2test::runKorvelIn(dir, "model.ks8", "model.out");
    const std::string report = ts::readText(dir.file("model.out"));
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report.find("W_A_R_N_I_N_G"), std::string::npos) << report;
    const auto chi = ts::numbersAfter(report, "Minimum Fit Function Chi-Square =");
    ASSERT_FALSE(chi.empty()) << report;
    EXPECT_TRUE(ts::printedIs(chi[0], want.at(std::string(c.key) + "_chisq"))) << chi[0];
    if (std::string(c.key) != "t2" || c.units) continue;
    // THETA-DELTA: Lewis and Party with their standard errors, Roosevelt on its bound without
    const std::string estimates = report.substr(report.find("KORVEL Estimates"));
    const auto lines = ts::textLines(estimates.substr(estimates.find("THETA-DELTA")));
    ASSERT_GE(lines.size(), 8u);
    const auto values = ts::numbersAfter(lines[4], "^"), errors = ts::numbersAfter(lines[5], "^");
    ASSERT_EQ(values.size(), 6u) << lines[4];
    ASSERT_EQ(errors.size(), 5u) << lines[5];
    EXPECT_TRUE(ts::printedIs(values[0], want.at("t2_t1"))) << values[0];
    EXPECT_TRUE(ts::printedIs(values[1], 0.05)) << values[1];
    EXPECT_TRUE(ts::printedIs(values[2], want.at("t2_t3"))) << values[2];
    EXPECT_TRUE(ts::printedIs(errors[0], want.at("t2_t1_se"))) << errors[0];
    EXPECT_TRUE(ts::printedIs(errors[1], want.at("t2_t3_se"))) << errors[1];
  }
}

TEST(ConstraintsCli, MalformedConstraintLines) {
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  } cases[] = {
      {"mixed.ks8",
       {"   F_A_T_A_L  E_R_R_O_R: CO or IR lines and CZ lines cannot be used together in one problem.",
        "                         Use either CO and IR lines or CZ lines for the constraints."}},
      {"bad_bound.ks8",
       {"   F_A_T_A_L  E_R_R_O_R: X is not a valid number for an interval restriction."}},
      {"bad_exponent.ks8", {"   F_A_T_A_L  E_R_R_O_R: Q is not a valid exponent."}},
      {"cz_parentheses.ks8",
       {" S_Y_N_T_A_X  E_R_R_O_R: Parentheses do not match in line above.",
        std::string(25, ' ') + "There are  3 left and  2 right parentheses.",
        "   F_A_T_A_L  E_R_R_O_R: Syntax errors found."}},
      {"cz_parameter.ks8",
       {" S_Y_N_T_A_X  E_R_R_O_R: PH(3,1) in line above is not a valid parameter.",
        "   F_A_T_A_L  E_R_R_O_R: Syntax errors found."}},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.file);
    EXPECT_NE(r.status, 0) << c.file;
    auto at = r.lines.begin();
    for (const auto& want : c.lines) {
      const auto found = std::find(at, r.lines.end(), want);
      EXPECT_NE(found, r.lines.end()) << c.file << "\nmissing: " << want << "\n" << r.report;
      if (found != r.lines.end()) at = found;
    }
    EXPECT_EQ(r2test::lineWith(r.lines, "KORVEL Estimates"), "") << c.file;
    EXPECT_EQ(r.lines.back(), "") << c.file << ": the scratch file is removed";
  }
}

}  // namespace
}  // namespace korvel
