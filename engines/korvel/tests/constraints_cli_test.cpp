// korvel87 with constraint lines end to end: PH(2,2) = 2 PH(1,1) as a CO line and as a CZ
// line against the closed-form ML estimate (testdata/constraints/closed_form.py), intervals,
// and the messages of malformed constraint lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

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
