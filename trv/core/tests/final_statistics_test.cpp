// Statistics after the iterations: unit residual variances, log-dispersions,
// variance-component chi-squares, the homogeneity test and the exploratory
// regressions of EB residuals.
#include <gtest/gtest.h>

#include <cctype>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/final_statistics.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::fixture_units;
using testing::Unit;

struct DispersionCase {
  const char* what;
  std::vector<std::int32_t> n;
  std::vector<double> rss;
  int r;
  std::vector<double> s2;  // expected, -99 where not computable
  double H;
  long df;
};

class UnitDispersions : public ::testing::TestWithParam<DispersionCase> {};

// Expected H: 2 sum f_j (d_j - dbar)^2 with d_j = 0.5 ln(s2_j + 1/f_j),
// evaluated by hand in the table (see the values' comments).
TEST_P(UnitDispersions, FollowTheClosedForm) {
  const DispersionCase& c = GetParam();
  std::vector<double> s2, d;
  double H = -1.0;
  long df = -5;
  unit_dispersions(static_cast<int>(c.n.size()), c.n.data(), c.rss.data(), c.r, s2, d, H, df);
  ASSERT_EQ(s2.size(), c.s2.size());
  for (std::size_t j = 0; j < s2.size(); ++j) {
    EXPECT_NEAR(s2[j], c.s2[j], 1e-12) << c.what << " unit " << j;
    if (c.s2[j] == -99.0) {
      EXPECT_EQ(d[j], -99.0);
    }
  }
  EXPECT_NEAR(H, c.H, 1e-10) << c.what;
  EXPECT_EQ(df, c.df) << c.what;
}

// Two valid units with f = 2 and 4, s2 = 1.5 and 0.75:
// d1 = 0.5 ln 2 , d2 = 0.5 ln 1; dbar = (2 d1 + 4 d2) / 6 = ln2 / 6;
// H = 2 (2 (ln2/2 - ln2/6)^2 + 4 (ln2/6)^2) = 2 ln2^2 (2/9 + 1/9) = (2/3) ln2^2.
const double ln2 = std::log(2.0);
INSTANTIATE_TEST_SUITE_P(
    Table, UnitDispersions,
    ::testing::Values(
        DispersionCase{"two units", {4, 6}, {3.0, 3.0}, 2, {1.5, 0.75}, 2.0 / 3.0 * ln2 * ln2, 1},
        DispersionCase{"n_j = r is left out", {4, 2, 6}, {3.0, 0.0, 3.0}, 2, {1.5, -99.0, 0.75},
                       2.0 / 3.0 * ln2 * ln2, 1},
        DispersionCase{"no OLS fit is left out", {4, 9, 6}, {3.0, missing_value, 3.0}, 2, {1.5, -99.0, 0.75},
                       2.0 / 3.0 * ln2 * ln2, 1},
        DispersionCase{"zero residual is left out", {4, 5}, {3.0, 0.0}, 2, {1.5, -99.0}, 0.0, 0},
        DispersionCase{"equal dispersions give H = 0", {4, 4, 4}, {2.0, 2.0, 2.0}, 2, {1.0, 1.0, 1.0}, 0.0, 2}),
                         [](const auto& info) { std::string n = info.param.what; for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_'; return n; });

std::string homogeneity_text(double H, long df) {
  testing::TempDirScope tmp;
  Engine e(trv2_params());
  const std::string path = tmp.path() + "/report.txt";
  e.report.stream = std::fopen(path.c_str(), "w");
  print_homogeneity_test(e, H, df);
  std::fclose(e.report.stream);
  e.report.stream = nullptr;
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HomogeneityTest, PrintsStatisticOrExplains) {
  const std::string rule = " " + std::string(40, '-') + "\n";
  EXPECT_EQ(homogeneity_text(3.0, 5),
            "\n Test of homogeneity of level-1 variance\n" + rule +
                " Chi-square statistic         =      3.00000\n"
                " Number of degrees of freedom =    5\n"
                " P-value                      = >.500\n");
  // Upper tail of chi-square(2) at 9.21034 is exp(-9.21034 / 2) = 0.010.
  const std::string big = homogeneity_text(9.21034, 2);
  const std::string head = " P-value                      = ";
  const std::size_t at = big.find(head);
  ASSERT_NE(at, std::string::npos) << big;
  EXPECT_EQ(big.size(), at + head.size() + 6) << big;
  EXPECT_NEAR(std::stod(big.substr(at + head.size())), 0.010, 0.002) << big;
  EXPECT_EQ(homogeneity_text(0.0, 3), "\n Cannot compute homogeneity of level-1 variance.\n");
  EXPECT_EQ(homogeneity_text(2.0, 0), "\n Cannot compute homogeneity of level-1 variance.\n");
}

// u = (1, 2, 3, 5), z = (-1.5, -0.5, 0.5, 1.5): Sxy = 6.5, Sxx = 5, b = 1.3;
// fitted u-bar + b z = (0.8, 2.1, 3.4, 4.7), RSS = 0.04 + 0.01 + 0.16 + 0.09 = 0.3,
// s2 = 0.15, SE = sqrt(0.03), t = 1.3 / sqrt(0.03).
TEST(ExploratoryRegression, SlopeStandardErrorAndT) {
  const double u[] = {1, 9, 2, 9, 3, 9, 5, 9};  // stride 2: the second column is another effect
  const double z[] = {-1.5, -0.5, 0.5, 1.5};
  const ExploratoryFit f = exploratory_regression(4, u, 2, z);
  EXPECT_NEAR(f.coefficient, 1.3, 1e-12);
  EXPECT_NEAR(f.standard_error, std::sqrt(0.03), 1e-12);
  EXPECT_NEAR(f.t, 1.3 / std::sqrt(0.03), 1e-9);
}

// Fewer than three units: the residual variance is 1e-7.
TEST(ExploratoryRegression, TwoUnitsUseTheSmallVariance) {
  const double u[] = {1.0, 3.0};
  const double z[] = {-1.0, 1.0};
  const ExploratoryFit f = exploratory_regression(2, u, 1, z);
  EXPECT_NEAR(f.coefficient, 1.0, 1e-12);
  EXPECT_NEAR(f.standard_error, std::sqrt(1e-7 / 2.0), 1e-15);
}

// Per-unit OLS of y on (1, x) straight from the data.
struct UnitOls {
  double b0 = 0, b1 = 0, rss = 0, inv00 = 0, inv11 = 0;
  int n = 0;
};
UnitOls unit_ols(const Unit& u) {
  UnitOls o;
  o.n = static_cast<int>(u.cases.size());
  double mx = 0, my = 0;
  for (const auto& c : u.cases) {
    mx += c[0];
    my += c[1];
  }
  mx /= o.n;
  my /= o.n;
  double sxx = 0, sxy = 0, sxx_raw = 0;
  for (const auto& c : u.cases) {
    sxx += (c[0] - mx) * (c[0] - mx);
    sxy += (c[0] - mx) * (c[1] - my);
    sxx_raw += c[0] * c[0];
  }
  o.b1 = sxy / sxx;
  o.b0 = my - o.b1 * mx;
  for (const auto& c : u.cases) {
    const double res = c[1] - o.b0 - o.b1 * c[0];
    o.rss += res * res;
  }
  o.inv00 = sxx_raw / (o.n * sxx);
  o.inv11 = 1.0 / sxx;
  return o;
}

// With both coefficients random, X W gamma lies in the span of X, so each
// unit's residual variance is its own OLS residual variance whatever gamma
// is; the chi-squares are sum (b_jk - (W_j gamma)_k)^2 / (s2 ((X'X)^-1)_kk).
// A level-2 weight (W) changes neither: a unit's own fit ignores it.
class UnitFitStatistics : public ::testing::TestWithParam<bool> {};

TEST_P(UnitFitStatistics, UnitVariancesAndChiSquaresFromUnitFits) {
  const bool weighted = GetParam();
  std::vector<Unit> units = fixture_units();
  for (Unit& u : units) u.w = std::fabs(u.w) + 0.5;  // positive, usable as a weight
  Analysis a(units);
  a.random(true, true);
  a.m.homvar_test = 1;
  UnitPassSettings settings;
  if (weighted) {
    a.m.l2_weight_var = 1;
    settings.weighted = true;
  }
  a.run(settings);
  EstimationState st;
  st.gamma = {2.0, 0.5, 1.0, -0.25};
  st.gamma_cov = a.pass.wxxw_inverse;
  st.sigma_squared = 0.8;
  st.tau = {0.3, 0.05, 0.05, 0.2};
  st.eb_residuals.assign(units.size() * 2, 0.0);
  st.log_likelihood = -50.0;
  TableLabels labels;
  labels.headings.assign(4, "");
  labels.effects = {"INTRCPT2, G00", "W, G01", "INTRCPT2, G10", "W, G11"};
  labels.random.names = {intercept_name(1), make_var_name("x")};
  labels.random.numbers = {"0", "1"};
  ResultsContext rc{a.e, a.m, labels, st.sigma_squared, a.pass.N, 0};
  const std::vector<int> df(4, static_cast<int>(units.size()) - 2);
  FinalStatistics out;
  FinalStatisticsSettings fs;
  fs.weighted = weighted;
  final_statistics(rc, fs, a.pass, a.d, st, df, make_var_name("y"), out);

  const int J = static_cast<int>(units.size());
  ASSERT_EQ(static_cast<int>(out.unit_variances.size()), J);
  double chi0 = 0, chi1 = 0, sum_fd = 0, sum_f = 0;
  std::vector<double> d(units.size()), f(units.size());
  for (int j = 0; j < J; ++j) {
    if (units[static_cast<std::size_t>(j)].cases.size() < 3) {  // unit 6 has one case: no OLS fit
      EXPECT_EQ(out.unit_variances[static_cast<std::size_t>(j)], -99.0);
      EXPECT_EQ(out.log_dispersions[static_cast<std::size_t>(j)], -99.0);
      continue;
    }
    const UnitOls o = unit_ols(units[static_cast<std::size_t>(j)]);
    const double w = units[static_cast<std::size_t>(j)].w;
    const double s2 = o.rss / (o.n - 2);
    EXPECT_NEAR(out.unit_variances[static_cast<std::size_t>(j)], s2, 1e-9 * (1 + s2)) << "unit " << j;
    f[static_cast<std::size_t>(j)] = o.n - 2;
    d[static_cast<std::size_t>(j)] = 0.5 * std::log(s2 + 1.0 / (o.n - 2));
    sum_fd += (o.n - 2) * d[static_cast<std::size_t>(j)];
    sum_f += o.n - 2;
    const double e0 = o.b0 - (2.0 + 0.5 * w), e1 = o.b1 - (1.0 - 0.25 * w);
    chi0 += e0 * e0 / (0.8 * o.inv00);
    chi1 += e1 * e1 / (0.8 * o.inv11);
  }
  double H = 0;
  long valid = 0;
  for (int j = 0; j < J; ++j) {
    if (f[static_cast<std::size_t>(j)] < 1) continue;
    ++valid;
    const double dev = d[static_cast<std::size_t>(j)] - sum_fd / sum_f;
    H += 2.0 * f[static_cast<std::size_t>(j)] * dev * dev;
  }
  EXPECT_NEAR(out.chi_square.at(0), chi0, 1e-8 * chi0);
  EXPECT_NEAR(out.chi_square.at(1), chi1, 1e-8 * chi1);
  EXPECT_NEAR(out.homogeneity, H, 1e-8 * (1 + H));
  EXPECT_EQ(out.homogeneity_df, valid - 1);
  EXPECT_LT(valid, J);
  EXPECT_EQ(out.chi_square_q, (std::vector<int>{2, 2}));

  const std::string report = a.report();
  EXPECT_NE(report.find(" Final estimation of variance components:"), std::string::npos);
  EXPECT_NE(report.find(" Test of homogeneity of level-1 variance"), std::string::npos);
  char line[64];
  std::snprintf(line, sizeof line, " Chi-square statistic         = %12.5lf\n", H);
  EXPECT_NE(report.find(line), std::string::npos) << report;
  EXPECT_NE(report.find("chi-square statistics"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Weights, UnitFitStatistics, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Weighted") : std::string("Unweighted"); });

// Seven candidates for the intercept print in two groups with the same
// label; the slope is that of the EB residuals on the candidate centred on
// its mean, also when the prologue has already centred it in memory.
TEST(FinalStatistics, ExploratoryRegressionsOfEbResiduals) {
  const std::vector<Unit> units = fixture_units();
  Analysis a(units);
  a.random(true, true);
  for (int c = 0; c < 7; ++c) a.m.extra_l2(0, 0)[c] = 1;
  a.run();
  const int J = static_cast<int>(units.size());
  double mean = 0;
  for (const Unit& u : units) mean += u.w;
  mean /= J;
  for (double& w : a.e.mdm.l2_data) w -= mean;  // grand-mean centred as the prologue leaves it
  EstimationState st;
  st.gamma = {2.0, 0.5, 1.0, -0.25};
  st.gamma_cov = a.pass.wxxw_inverse;
  st.tau = {0.3, 0.05, 0.05, 0.2};
  st.eb_residuals.assign(units.size() * 2, 0.0);
  double ubar = 0;
  for (int j = 0; j < J; ++j) {
    st.eb_residuals[static_cast<std::size_t>(2 * j)] = 1.5 * units[static_cast<std::size_t>(j)].w + 0.1 * (j % 3);
    ubar += st.eb_residuals[static_cast<std::size_t>(2 * j)];
  }
  ubar /= J;
  double sxy = 0, sxx = 0;
  for (int j = 0; j < J; ++j) {
    const double z = units[static_cast<std::size_t>(j)].w - mean;
    sxy += (st.eb_residuals[static_cast<std::size_t>(2 * j)] - ubar) * z;
    sxx += z * z;
  }
  TableLabels labels;
  labels.headings.assign(4, "");
  labels.effects = {"INTRCPT2, G00", "W, G01", "INTRCPT2, G10", "W, G11"};
  labels.random.names = {intercept_name(1), make_var_name("x")};
  labels.random.numbers = {"0", "1"};
  ResultsContext rc{a.e, a.m, labels, st.sigma_squared, a.pass.N, 0};
  const std::vector<int> df(4, J - 2);
  FinalStatistics out;
  final_statistics(rc, {}, a.pass, a.d, st, df, make_var_name("y"), out);
  const std::string report = a.report();
  const std::string section = report.substr(report.find("\f Exploratory Analysis"));
  char coefficient[16];
  std::snprintf(coefficient, sizeof coefficient, " %8.3f", sxy / sxx);
  std::size_t groups = 0, at = 0;
  while ((at = section.find("       INTRCPT1,B0\n    Coefficient         ", at)) != std::string::npos) {
    ++groups;
    const std::size_t end = section.find('\n', at + 20);
    const std::string row = section.substr(at + 19, end - at - 19);
    EXPECT_EQ(row.find(coefficient, 0), std::string("    Coefficient         ").size()) << row;
    at = end;
  }
  EXPECT_EQ(groups, 2u) << section;
  EXPECT_NE(section.find("\n" + std::string(25, ' ') + "        W        W        W        W        W        W\n"),
            std::string::npos)
      << section;
  EXPECT_NE(section.find("\n" + std::string(25, ' ') + "        W\n"), std::string::npos) << section;
}

}  // namespace
}  // namespace trv
