// Latent variable regression: one random coefficient regressed on another,
// checked against the conditional-normal closed forms and the delta method.
#include <gtest/gtest.h>

#include <cctype>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "results/lvr.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;

// Runs the test body in the analysis's temporary folder.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDir() { std::filesystem::current_path(old_); }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Model of the unit-pass fixture: B0 = G00 + G01 W + U0, B1 = G10 + G11 W + U1.
struct LvrSetup {
  Analysis a{std::vector<testing::Unit>(30, testing::Unit{0.0, {{0.0, 0.0, 1.0}}})};
  std::vector<double> tau{2.0, 0.6, 0.6, 0.5};
  std::vector<double> gamma{10.0, 1.5, 2.0, -0.4};
  std::vector<double> V;      // gamma covariance / s2
  std::vector<double> vcinv;  // 4 x 4: tau00, tau10, tau11, s2
  RandomLabels labels;
  double s2 = 2.0;

  LvrSetup() {
    a.random(true, true);
    V = {0.30, 0.02, 0.05, 0.01,  //
         0.02, 0.20, 0.01, 0.03,  //
         0.05, 0.01, 0.10, 0.02,  //
         0.01, 0.03, 0.02, 0.08};
    vcinv = {0.40, 0.05, 0.02, 0.001,  //
             0.05, 0.09, 0.015, 0.0,   //
             0.02, 0.015, 0.04, 0.0,   //
             0.001, 0.0, 0.0, 0.01};
    labels.names = {intercept_name(1), make_var_name("x")};
    labels.numbers = {"0", "1"};
  }
  LvrInputs inputs() const {
    LvrInputs in;
    in.r = 2;
    in.P = 2;
    in.tau = tau.data();
    in.gamma_cov = V.data();
    in.gamma = gamma.data();
    in.g = 4;
    in.sigma_squared = s2;
    in.vc_inverse_information = vcinv.data();
    in.units = 30;
    in.labels = &labels;
    return in;
  }
  double cov(int i, int j) const { return s2 * V[static_cast<std::size_t>(i * 4 + j)]; }
  double vc(int i, int j) const { return vcinv[static_cast<std::size_t>(i * 4 + j)]; }
};

struct RoleCase {
  const char* what;
  int outcome, predictor;  // random-effect numbers
};

class ConditionalNormal : public ::testing::TestWithParam<RoleCase> {};

// B = tau_op / tau_pp, Var(u*) = tau_oo - tau_op^2 / tau_pp; the delta-method
// variance of B from dB/dtau_op = 1/tau_pp, dB/dtau_pp = -tau_op/tau_pp^2;
// A_c = g_oc - B g_pc with Var(A_c) = Var(g_oc) + B^2 Var(g_pc) - 2B Cov + g_pc^2 Var(B).
TEST_P(ConditionalNormal, MatchesClosedForms) {
  const RoleCase& c = GetParam();
  LvrSetup s;
  s.a.m.lvr_roles = {0, 0};
  s.a.m.lvr_roles[static_cast<std::size_t>(c.outcome)] = 1;
  s.a.m.lvr_roles[static_cast<std::size_t>(c.predictor)] = 2;
  const LvrResult r = compute_latent_variable_regression(s.a.m, s.inputs());
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.K, 2);
  EXPECT_EQ(r.df, 30 - 3);
  const int o = c.outcome, p = c.predictor;
  const double t_oo = s.tau[static_cast<std::size_t>(o * 3)], t_pp = s.tau[static_cast<std::size_t>(p * 3)];
  const double t_op = s.tau[1];
  const double B = t_op / t_pp;
  EXPECT_NEAR(r.B.at(0), B, 1e-12);
  EXPECT_NEAR(r.var_u.at(0), t_oo - t_op * t_op / t_pp, 1e-12);
  // Pair numbers of tau_op (1) and tau_pp (0 or 2) in the variance-component covariance.
  const int pp = p == 0 ? 0 : 2;
  const double d_op = 1.0 / t_pp, d_pp = -t_op / (t_pp * t_pp);
  const double var_B = d_op * d_op * s.vc(1, 1) + d_pp * d_pp * s.vc(pp, pp) + 2 * d_op * d_pp * s.vc(1, pp);
  EXPECT_NEAR(r.B_se.at(0), std::sqrt(var_B), 1e-12);
  for (int col = 0; col < 2; ++col) {
    const int go = o * 2 + col, gp = p * 2 + col;
    const double gpc = s.gamma[static_cast<std::size_t>(gp)];
    EXPECT_NEAR(r.G_o.at(static_cast<std::size_t>(col)), s.gamma[static_cast<std::size_t>(go)], 1e-12);
    EXPECT_NEAR(r.A.at(static_cast<std::size_t>(col)), s.gamma[static_cast<std::size_t>(go)] - B * gpc, 1e-12);
    const double var_A = s.cov(go, go) + B * B * s.cov(gp, gp) - 2 * B * s.cov(go, gp) + gpc * gpc * var_B;
    EXPECT_NEAR(r.A_se.at(static_cast<std::size_t>(col)), std::sqrt(var_A), 1e-12) << c.what << " column " << col;
    const double var_D = B * B * s.cov(gp, gp) + gpc * gpc * var_B;
    EXPECT_NEAR(r.diff_se.at(static_cast<std::size_t>(col)), std::sqrt(var_D), 1e-12) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Roles, ConditionalNormal,
                         ::testing::Values(RoleCase{"intercept on slope", 0, 1}, RoleCase{"slope on intercept", 1, 0}),
                         [](const auto& info) { std::string n = info.param.what; for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_'; return n; });

TEST(LatentVariableRegression, SingularPredictorBlockGivesOnlyTheFailureLine) {
  LvrSetup s;
  s.tau = {2.0, 0.0, 0.0, 0.0};
  s.a.m.lvr_roles = {1, 2};
  s.a.m.print_vc = 1;
  CurrentDir here(s.a.tmp.path());
  const long before = std::ftell(s.a.e.report.stream);
  latent_variable_regression(s.a.e, s.a.m, s.inputs());
  EXPECT_EQ(s.a.report().substr(static_cast<std::size_t>(before)), "Unable to compute latent variable regression.\n");
  EXPECT_FALSE(std::filesystem::exists("lvralpha.dat"));
}

// The report of the edge case with an intercept outcome, a slope predictor
// and INTRCPT2 and W in both equations; "lvralpha.dat" holds the same
// numbers, and with "A" a second run appends to it.
TEST(LatentVariableRegression, ReportAndResultFile) {
  LvrSetup s;
  s.a.m.lvr_roles = {1, 2};
  s.a.m.print_vc = 1;
  CurrentDir here(s.a.tmp.path());
  latent_variable_regression(s.a.e, s.a.m, s.inputs());
  const std::string report = s.a.report();
  EXPECT_NE(report.find("\n\n Latent Variable Regression Results\n\n The model specified (in equation format)\n\n"
                        "\tB0 = G00* + G01*(W       ) + G02*(B1) + U0*\n\n"),
            std::string::npos)
      << report;
  const double B = 0.6 / 0.5;
  char row[160];
  std::snprintf(row, sizeof row, "                    B1,G02*  %13.6lf", B);
  EXPECT_NE(report.find(row), std::string::npos) << report;
  std::snprintf(row, sizeof row, "\n Var(u*)\n INTRCPT1,B0 %12.5lf \n\n", 2.0 - 0.6 * 0.6 / 0.5);
  EXPECT_NE(report.find(row), std::string::npos) << report;

  std::istringstream file(read_all("lvralpha.dat"));
  std::vector<double> values;
  double v = 0;
  while (file >> v) values.push_back(v);
  ASSERT_EQ(values.size(), 7u);
  EXPECT_NEAR(values[0], 10.0 - B * 2.0, 1e-6);   // A[0]
  EXPECT_NEAR(values[2], 1.5 - B * -0.4, 1e-6);   // A[1]
  EXPECT_NEAR(values[4], B, 1e-6);
  EXPECT_NEAR(values[6], 2.0 - 0.6 * 0.6 / 0.5, 1e-6);

  s.a.m.print_vc = 2;
  latent_variable_regression(s.a.e, s.a.m, s.inputs());
  std::istringstream again(read_all("lvralpha.dat"));
  int n = 0;
  while (again >> v) ++n;
  EXPECT_EQ(n, 14);
  s.a.m.print_vc = 1;
  latent_variable_regression(s.a.e, s.a.m, s.inputs());
  std::istringstream rewritten(read_all("lvralpha.dat"));
  n = 0;
  while (rewritten >> v) ++n;
  EXPECT_EQ(n, 7);
}

}  // namespace
}  // namespace trv
