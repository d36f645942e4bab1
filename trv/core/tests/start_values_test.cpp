// Starting values against testdata/lmm_sleepstudy/make_start_values.py
// (exact rational arithmetic), the report section and the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"
#include "estimation/least_squares.h"
#include "estimation/start_values.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::MemoryConsole;
using testing::ResponseFile;
using testing::run_end_status;
using testing::Unit;

const std::string sleep_dir = std::string(SUITE_TEST_DIR) + "/tests/testdata/lmm_sleepstudy/";

std::vector<Unit> sleep_units() {
  std::ifstream in(sleep_dir + "sleepstudy.csv");
  std::string line;
  std::getline(in, line);
  std::vector<Unit> units;
  std::string last;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string reaction, days, subject;
    std::getline(s, reaction, ',');
    std::getline(s, days, ',');
    std::getline(s, subject, ',');
    if (subject != last) units.emplace_back();
    last = subject;
    units.back().cases.push_back({std::stod(days), std::stod(reaction), 1.0});
  }
  return units;
}

std::map<std::string, double> expected() {
  std::ifstream in(sleep_dir + "start_values.txt");
  std::map<std::string, double> v;
  std::string name;
  double x = 0;
  while (in >> name >> x) v[name] = x;
  return v;
}

// Y = B0 + B1 X, both random, no level-2 predictor; pass and least squares run.
struct SleepSetup {
  Analysis a;
  RandomLabels labels;
  EstimationState st;

  explicit SleepSetup(const std::vector<Unit>& units) : a(units) {
    a.random(true, true);
    for (int pos = 0; pos < 2; ++pos) a.m.l2_predictors(0, pos)[1] = end_of_list;
    a.m.fixed_effect_count = 2;
    a.e.run.units_in_memory = 1;
    labels.names = {intercept_name(1), make_var_name("x")};
    labels.numbers = {"0", "1"};
    a.run();
    LeastSquaresSettings ls;
    least_squares_fit(a.e, a.m, ls, a.pass, a.d.level2_weights, st.gamma, st.sigma_squared);
    least_squares_close(a.e, a.m, ls, a.pass, st.sigma_squared);
  }
  StartValues start() { return starting_values(a.e, a.m, labels, a.pass, st); }
};

TEST(StartValues, SleepstudyMatchesClosedForms) {
  const auto want = expected();
  SleepSetup s(sleep_units());
  const StartValues sv = s.start();
  const double s2 = want.at("sigma0");
  EXPECT_NEAR(s.st.sigma_squared, s2, 1e-9 * s2);
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 2; ++k) {
      const std::string ik = std::to_string(i) + std::to_string(k);
      const std::size_t at = static_cast<std::size_t>(2 * i + k);
      EXPECT_NEAR(sv.d_bar[at], want.at("dbar" + ik), 1e-9 * std::fabs(want.at("dbar" + ik))) << ik;
      // V_bar is kept divided by sigma(0)^2.
      EXPECT_NEAR(sv.v_bar[at] * s2, want.at("vbar" + ik), 1e-9 * std::fabs(want.at("vbar" + ik))) << ik;
      EXPECT_NEAR(s.st.tau[at], want.at("tau0" + ik), 1e-9 * std::fabs(want.at("tau0" + ik))) << ik;
    }
  }
  const std::string report = s.a.report();
  EXPECT_NE(report.find(format_text("\n\n\n STARTING VALUES\n ---------------\nsigma(0)_squared = %12.5lf\n", s2)),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n Tau(0)\n"), std::string::npos);
  EXPECT_EQ(report.find("D_bar(0)"), std::string::npos);  // debug output only
}

// `fixtau` 5 sends even a usable Tau(0) through the fix-up (here: zero the
// off-diagonal elements) and later passes see `fixtau` 0.
TEST(StartValues, Fixtau5AlwaysFixes) {
  SleepSetup s(sleep_units());
  s.a.console.reset();
  s.a.console = std::make_unique<MemoryConsole>(s.a.e, "1\n");
  ResponseFile answers(s.a.e);
  s.a.m.fixtau = 5;
  s.start();
  EXPECT_EQ(s.a.m.fixtau, 0);
  EXPECT_EQ(s.st.tau[1], 0.0);
  EXPECT_EQ(s.st.tau[2], 0.0);
  EXPECT_GT(s.st.tau[0], 0.0);
}

// Units of exactly two cases leave no degrees of freedom for sigma(0)^2
// (fatal code 18) unless the level-1 variance is fixed.
TEST(StartValues, NoDegreesOfFreedomUnlessSigmaFixed) {
  std::vector<Unit> units;
  const double ys[4][2] = {{1.0, 2.5}, {0.5, 3.0}, {2.0, 2.2}, {1.5, 4.0}};
  for (const auto& y : ys) units.push_back(Unit{0.0, {{0.0, y[0], 1.0}, {1.0, y[1], 1.0}}});
  {
    SleepSetup s(units);
    EXPECT_NE(run_end_status([&] { s.start(); }), -1000);
  }
  {
    SleepSetup s(units);
    s.a.m.fixed_sigma2 = 0.25;
    s.a.m.fixtau = 1;  // an unusable Tau(0) loses its covariances without a question
    EXPECT_EQ(run_end_status([&] { s.start(); }), -1000);
    EXPECT_EQ(s.st.sigma_squared, 0.25);
  }
}

}  // namespace
}  // namespace trv
