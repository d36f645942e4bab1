// Results tables and the fixed-coefficient computations on unit cross-products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/distributions.h"
#include "base/engine.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {
namespace {

class ReportCapture {
 public:
  ReportCapture() : e(trv2_params()) {
    stream_ = ::open_memstream(&buffer_, &size_);
    e.report.stream = stream_;
  }
  ~ReportCapture() {
    e.report.stream = nullptr;
    std::fclose(stream_);
    std::free(buffer_);
  }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }
  Engine e;

 private:
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

TEST(IndexSort, OrdersTheIndexList) {
  const double values[] = {3.0, 1.0, 2.0};
  int idx[] = {0, 1, 2};
  index_sort(3, values, idx);
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 2, 0}));
}

struct ModeCase {
  int mode;
  double se;    // of V = 4, s2 = 2.25
  long df;      // given df 7, N - g = 98
  bool approx;  // the "Approx." head
  const char* title;
};

class FixedEffectsModes : public ::testing::TestWithParam<ModeCase> {};

// Least-squares modes take N - g; every least-squares mode and the final
// modes scale V by s2, so that a covariance stored divided by s2 gives the
// standard errors of ordinary least squares.
TEST_P(FixedEffectsModes, StandardErrorDegreesOfFreedomAndTitle) {
  const ModeCase& c = GetParam();
  ReportCapture rc;
  ModelSpec m;
  TableLabels labels;
  labels.headings = {"INTRCPT1, B0", ""};
  labels.effects = {"INTRCPT2, G00", "       W, G01"};
  ResultsContext ctx{rc.e, m, labels, 2.25, 100, 0};
  const double cov[] = {4.0, 0.0, 0.0, 4.0};
  const double gamma[] = {3.0, -1.5};
  const int df[] = {7, 1};
  print_fixed_effects_table(ctx, 2, df, c.mode, cov, gamma, name_from_text("       Y"), 2);
  const std::string text = rc.text();
  EXPECT_NE(text.find(c.title), std::string::npos) << text;
  EXPECT_NE(text.find(" The outcome variable is        Y\n\n"), std::string::npos);
  EXPECT_EQ(text.find("Approx.") != std::string::npos, c.approx);
  char row[160];
  std::snprintf(row, sizeof row, "    INTRCPT2, G00   %13.6lf %10.6lf  %8.3lf  %8ld    ", 3.0, c.se, 3.0 / c.se, c.df);
  EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  if (c.df == 7) {
    // df 1: coefficient, standard error and t-ratio, then no p-value.
    std::snprintf(row, sizeof row, "           W, G01   %13.6lf %10.6lf  %8.3lf  Unable to compute\n", -1.5, c.se,
                  -1.5 / c.se);
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
  EXPECT_NE(text.find(" For INTRCPT1, B0\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FixedEffectsModes,
    ::testing::Values(ModeCase{0, 2.0, 7, true, "(Based on starting values of covariance components)\n"},
                      ModeCase{1, 3.0, 7, true, " Final estimation of fixed effects:\n"},
                      ModeCase{2, 3.0, 7, true, " Final estimation of fixed effects\n (with robust standard errors)\n"},
                      ModeCase{3, 3.0, 98, false, " Least-squares estimates of fixed effects\n"},
                      ModeCase{6, 3.0, 98, false,
                               " Least-squares estimates of fixed effects\n (with robust standard errors)\n"},
                      ModeCase{10, 2.0, 7, true, " Final estimation of fixed effects\n (Laplace)\n"}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST(FixedEffectsTable, ConstrainedEffectsAreMarked) {
  ReportCapture rc;
  ModelSpec m;
  m.fixed_effect_count = 2;
  m.constraint_count = 1;
  m.constraint_matrix = {1, 0, 0, 1, 0, 1};  // effects 1 and 2 share parameter 1
  EXPECT_EQ(constraint_mark(m, 0), ' ');
  EXPECT_EQ(constraint_mark(m, 1), '*');
  TableLabels labels;
  labels.effects = {"A", "B"};
  ResultsContext ctx{rc.e, m, labels, 1.0, 50, 0};
  const double cov[] = {1, 0, 0, 1};
  const double gamma[] = {1, 2};
  const int df[] = {10, 10};
  print_fixed_effects_table(ctx, 2, df, 1, cov, gamma, blank_name(), 2);
  const std::string text = rc.text();
  EXPECT_NE(text.find("    A   "), std::string::npos);
  EXPECT_NE(text.find("    B*  "), std::string::npos);
  EXPECT_NE(text.find(" The \"*\" gammas have been constrained.  See the table on the header page.\n"), std::string::npos);
  EXPECT_EQ(text.find("The outcome variable"), std::string::npos) << "blank outcome label";
}

// The odds-ratio intervals use Student's t quantile of each effect's
// degrees of freedom, as R's qt(0.975, df) (testdata/odds_ratio/intervals.R).
TEST(OddsRatioTable, IntervalsUseTheTQuantileOfTheirDegreesOfFreedom) {
  std::map<std::string, std::string> want;
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/odds_ratio/expected.txt");
  ASSERT_TRUE(in);
  for (std::string name, value; in >> name >> value;) want[name] = value;
  ReportCapture rc;
  rc.e.run.binary_count_run = 1;
  ModelSpec m;
  m.nonlin_type = 1;
  TableLabels labels;
  labels.effects = {"A", "B", "C"};
  ResultsContext ctx{rc.e, m, labels, 1.0, 100, 0};
  const double cov[] = {1.0, 0, 0, 0, 0.25, 0, 0, 0, 0.0625};
  const double gamma[] = {0.5, -1.2, 2.0};
  const int df[] = {5, 10, 30};
  print_odds_ratio_table(ctx, 3, df, 1, cov, gamma);
  const std::string text = rc.text();
  for (int k = 0; k < 3; ++k) {
    const std::string key = "interval_" + std::to_string(df[k]);
    ASSERT_TRUE(want.count(key)) << key;
    EXPECT_NE(text.find(want[key] + "\n"), std::string::npos) << key << "\n" << text;
    EXPECT_NEAR(t_critical_value(df[k]), std::stod(want["qt_" + std::to_string(df[k])]), 1e-12) << df[k];
  }
}

// exp(coefficient) to the digits a coefficient printed to 6 decimals carries, in exponent form
// where the fixed form would overflow the column or show only zeros (values by mpmath).
TEST(OddsRatioTable, RatiosCarryTheCoefficientsDigitsAndNeverOverflow) {
  struct Case {
    double coefficient;
    int width, decimals;
    const char* printed;
  };
  const Case cases[] = {
      {5.058064, 14, 6, "       157.286"},       // 157.285716
      {0.0, 14, 6, "      1.000000"},
      {2.302585093, 14, 6, "       10.0000"},
      {-5.302893, 14, 6, "      0.004977"},        // 0.00497717
      {16.2, 14, 6, "   1.08535E+07"},             // 10853519.9
      {-16.2, 14, 6, "   9.21360E-08"},            // 9.2136e-8
      {1127.513146, 14, 6, "  4.70693E+489"},      // 4.70692828e+489
      {-1127.513146, 14, 6, "  2.12453E-490"},     // 2.12452780e-490
      {-5.302893, 0, 3, "0.005"},
      {1127.513146, 0, 3, "4.70693E+489"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_exp_coefficient(c.coefficient, c.width, c.decimals, 6, 7), c.printed) << c.coefficient;
  }
}

TEST(VarianceComponents, DegreesOfFreedomAndLevel1Line) {
  ReportCapture rc;
  ModelSpec m;
  allocate_model_arrays(m, 1, 2, 2);
  m.role(0, 0) = 1;
  RandomLabels labels;
  labels.names = {name_from_text("INTRCPT1"), name_from_text("       X")};
  labels.numbers = {"0", "1"};
  const double tau[] = {4.0, 0.0, 0.0, 0.25};
  const double chi[] = {30.0, 3.0};
  const int q[] = {2, 12};  // the second has more level-2 predictors than units
  print_variance_components(rc.e, m, labels, 2, 10, 9.0, tau, chi, q);
  const std::string text = rc.text();
  EXPECT_NE(text.find(" INTRCPT1,       U0        2.00000       4.00000     8      30.00000    0.000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("        X slope, U1        0.50000       0.25000     0       3.00000    >.500\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  level-1,       R         3.00000       9.00000\n"), std::string::npos) << text;
}

// One unit with an intercept (random) and X (fixed), both modelled by INTRCPT2
// alone: W = I, gamma = (g0, g1).
class FixedCoefficientUnit : public ::testing::Test {
 protected:
  FixedCoefficientUnit() : e(trv2_params()) {
    allocate_model_arrays(m, 1, 3, 2);
    m.role(0, 0) = 1;
    m.role(0, 2) = 1;  // X is level-1 column 2
    m.fixed(0, 1) = 1;
    m.l2_predictors(0, 0)[0] = 0;
    m.l2_predictors(0, 1)[0] = 0;
    m.fixed_effect_count = 2;
    e.mdm.l2_var_count = 1;
    e.mdm.group_count = 1;
    e.mdm.l2_data = {0.0};
    pass.units = 1;
    pass.P = 2;
    pass.r = 1;
    pass.g = 2;
    pass.random_positions = {0};
    pass.design_columns = {0, 2};
    double sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      sx += x[i];
      sxx += x[i] * x[i];
      sy += y[i];
      sxy += x[i] * y[i];
    }
    const double n = static_cast<double>(x.size());
    pass.fixed_xtx.attach_memory(1, 4);
    pass.fixed_xy.attach_memory(1, 2);
    pass.xtx_r.attach_memory(1, 1);
    pass.ols_inverse.attach_memory(1, 1);
    const double xtx[] = {n, sx, sx, sxx}, xy[] = {sy, sxy}, xtx_r[] = {n}, inv[] = {1.0 / n};
    pass.fixed_xtx.put_symmetric(e, 0, 2, xtx);
    pass.fixed_xy.put(e, 0, xy, 2);
    pass.xtx_r.put_symmetric(e, 0, 1, xtx_r);
    pass.ols_inverse.put_symmetric(e, 0, 1, inv);
    pass.ols_coef = {sy / n};  // OLS of y on the intercept alone
    pass.case_counts = {static_cast<std::int32_t>(x.size())};
  }
  Engine e;
  ModelSpec m;
  UnitPassData pass;
  std::vector<double> x = {-1.0, 0.5, 2.0, 3.5}, y = {1.0, 2.5, 2.0, 4.5};
  std::vector<double> gamma = {0.3, 0.8};
};

// b_j - (X'X_r)^-1 (X'X)_rf W_f gamma: the mean of y - g1 x.
TEST_F(FixedCoefficientUnit, AdjustedOlsCoefficientRemovesTheFixedPart) {
  adjust_ols_for_fixed(e, m, pass, gamma);
  double expected = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) expected += (y[i] - gamma[1] * x[i]) / static_cast<double>(x.size());
  EXPECT_NEAR(pass.ols_coef[0], expected, 1e-12);
}

// The residual sum with the random part, less c, is the sum of squared
// residuals y - b_j - g1 x (with the adjusted b_j), computed from the cases.
TEST_F(FixedCoefficientUnit, RssCorrectionGivesTheSumOfSquaredResiduals) {
  adjust_ols_for_fixed(e, m, pass, gamma);
  const double b = pass.ols_coef[0];
  double ysq = 0.0, sy = 0.0, direct = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ysq += y[i] * y[i];
    sy += y[i];
    const double r = y[i] - b - gamma[1] * x[i];
    direct += r * r;
  }
  const double rss_random = ysq - 2.0 * b * sy;  // sum of y^2 less twice b'X'y_r
  EXPECT_NEAR(rss_random - fixed_rss_correction(e, m, pass, gamma), direct, 1e-10);
}

// The unit residual variance: the residuals y - g1 x taken about their unit
// mean, over n - 1 (the within sum of squares of y comes in), or about 0
// without an intercept; a single case gives none.
TEST_F(FixedCoefficientUnit, ResidualVarianceIsThatOfTheResidualsAboutTheirMean) {
  const double n = static_cast<double>(x.size());
  double my = 0.0, mx = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    my += y[i] / n;
    mx += x[i] / n;
  }
  double ss = 0.0, direct = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ss += (y[i] - my) * (y[i] - my);
    const double r = (y[i] - my) - gamma[1] * (x[i] - mx);
    direct += r * r;
  }
  std::vector<double> within = {ss};
  unit_residual_variances(e, m, pass, gamma, within);
  EXPECT_NEAR(within[0], direct / (n - 1.0), 1e-12);
  // Read as a model without an intercept (the first column a predictor that
  // is 1 in every case): the residuals y - g0 - g1 x about 0.
  m.role(0, 0) = 0;
  double ysq = 0.0;
  direct = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ysq += y[i] * y[i];
    const double r = y[i] - gamma[0] - gamma[1] * x[i];
    direct += r * r;
  }
  pass.unit_ysq = {ysq};
  within = {ss};
  unit_residual_variances(e, m, pass, gamma, within);
  EXPECT_NEAR(within[0], direct / (n - 1.0), 1e-12);
  m.role(0, 0) = 1;
  pass.case_counts = {1};
  within = {2.0};
  unit_residual_variances(e, m, pass, gamma, within);
  EXPECT_EQ(within[0], missing_value);
}

TEST(LabeledMatrix, RowsCarryNameLetterAndLabel) {
  ReportCapture rc;
  RandomLabels labels;
  labels.names = {name_from_text("INTRCPT1")};
  labels.numbers = {"1"};
  labels.letter = 'P';
  const double a[] = {0.5};
  print_labeled_matrix(rc.e, 1, 1, a, labels, "Tau", 1);
  EXPECT_EQ(rc.text(), "\n Tau\n INTRCPT1,P1      0.50000 \n\n");
}

}  // namespace
}  // namespace trv
