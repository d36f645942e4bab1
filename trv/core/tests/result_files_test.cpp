// Pieces of the result files that need no run: predictor summaries of the
// graph file, its layout read back, the averages-file name and the missing
// codes of the residual-file kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "results/averages.h"
#include "results/graph_file.h"
#include "results/residual_files.h"

namespace trv {
namespace {

// Percentile m of n sorted values is value floor(m n / 100); the last is the
// largest; one value has standard deviation 0.
TEST(GraphFile, PredictorSummariesFollowTheIndexRule) {
  std::vector<double> values;
  for (int k = 0; k < 7; ++k) values.push_back(static_cast<double>((k * 5) % 7));  // 0..6 shuffled
  const PredictorSummary s = summarize_predictor(name_from_text("X"), values);
  EXPECT_DOUBLE_EQ(s.mean, 3.0);
  EXPECT_DOUBLE_EQ(s.sd, std::sqrt(28.0 / 6.0));  // sum of squared deviations 28
  ASSERT_EQ(s.percentiles.size(), 101u);
  EXPECT_EQ(s.percentiles[0], 0.0);
  EXPECT_EQ(s.percentiles[50], 3.0);  // index floor(50 * 7 / 100) = 3
  EXPECT_EQ(s.percentiles[99], 6.0);  // index 6
  EXPECT_EQ(s.percentiles[14], 0.0);  // index 0
  EXPECT_EQ(s.percentiles[15], 1.0);  // index 1
  EXPECT_EQ(s.percentiles[100], 6.0);
  const PredictorSummary one = summarize_predictor(name_from_text("X"), {4.5});
  EXPECT_EQ(one.sd, 0.0);
  EXPECT_EQ(one.percentiles[0], 4.5);
  EXPECT_EQ(one.percentiles[100], 4.5);
}

// The bytes walk back into the same contents for each shape; a byte more or
// less is refused.
TEST(GraphFile, LayoutReadsBackForEveryShape) {
  struct Case {
    bool macro, quadrature, pvc;
  } cases[] = {{false, false, true}, {false, false, false}, {true, false, true}, {true, true, false}};
  for (const Case& k : cases) {
    GraphShape shape;
    shape.macro_phases = k.macro;
    shape.quadrature = k.quadrature;
    shape.pvc = k.pvc;
    shape.units = 2;
    shape.positions = 3;
    shape.positions_per_set = 3;
    shape.random = 2;
    GraphContents c;
    c.growth = 1;
    c.gamma = {1.0, 2.0};
    if (k.macro) {
      c.unit_specific_gamma = {3.0, 4.0};
      c.laplace_gamma = {5.0, 6.0};
      if (k.quadrature) c.quadrature_gamma = {7.0, 8.0};
    }
    c.level1.push_back(summarize_predictor(name_from_text("AGE"), {1.0, 2.0, 4.0}));
    c.fixed_flags = {0, 0, 1};
    c.fitted_coefficients.assign(6, 0.5);
    c.eb_residuals.assign(4, 0.25);
    c.ols_residuals = {-1e36, -1e36, 1.0, 2.0};
    c.posterior_variances.assign(4, 0.125);
    if (k.pvc) c.pvc_variances.assign(4, 0.375);
    c.fitted_values = {9.0, 10.0, 11.0};
    const std::string bytes = graph_file_bytes(shape, c);
    std::size_t expected = 10 + 8 + 16 * (1 + (k.macro ? 2 : 0) + (k.quadrature ? 1 : 0)) + 4 + 13 + 16 + 808 + 4 +
                           12 + 48 + 32 * (k.pvc ? 4 : 3) + 4 + 24;
    EXPECT_EQ(bytes.size(), expected);
    GraphContents back;
    ASSERT_TRUE(parse_graph_file(bytes, shape, back));
    EXPECT_EQ(back.gamma, c.gamma);
    EXPECT_EQ(back.laplace_gamma, c.laplace_gamma);
    EXPECT_EQ(back.quadrature_gamma, c.quadrature_gamma);
    EXPECT_EQ(back.level1.at(0).percentiles, c.level1[0].percentiles);
    EXPECT_EQ(back.ols_residuals, c.ols_residuals);
    EXPECT_EQ(back.pvc_variances, c.pvc_variances);
    EXPECT_EQ(back.fitted_values, c.fitted_values);
    EXPECT_FALSE(parse_graph_file(bytes.substr(0, bytes.size() - 1), shape, back));
    EXPECT_FALSE(parse_graph_file(bytes + "x", shape, back));
  }
}

TEST(ResultFileNames, AveragesFileAndMissingCodes) {
  const std::pair<const char*, const char*> names[] = {
      {"res.out", "res.avg"}, {"./res.out", "./res.avg"}, {"a.b.out", "a.avg"}, {"dir.x/run", "dir.x/run.avg"}};
  for (const auto& [in, out] : names) EXPECT_EQ(averages_file_name(in), out) << in;
  EXPECT_EQ(residual_missing_code(resfile_kind::free_format), -99.0);
  EXPECT_EQ(residual_missing_code(resfile_kind::sas), -99.0);
  EXPECT_EQ(residual_missing_code(resfile_kind::spss), -1e36);
  EXPECT_EQ(residual_missing_code(resfile_kind::stata), std::ldexp(1.0, 1023));
}

// Three data sets in closed form: estimate 1 takes the values 1, 2, 3
// (B = 1, b = 4/3), estimate 2 is the same in every set (b = 0).
TEST(ImputedEstimates, TotalsAndDegreesOfFreedom) {
  const std::vector<std::vector<double>> sets = {{1.0, 5.0}, {2.0, 5.0}, {3.0, 5.0}};
  const std::vector<double> mean = {2.0, 5.0}, W = {0.5, 0.1, 0.1, 0.2}, R = {2.0, 0.0, 0.0, 0.3};
  const PooledEstimates p = pool_imputed_estimates(sets, mean, W, R, {10, 7});
  EXPECT_DOUBLE_EQ(p.total_model[0], 0.5 + 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(p.total_robust[0], 2.0 + 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(p.total_model[1], 0.1);
  EXPECT_DOUBLE_EQ(p.total_model[3], 0.2);
  EXPECT_DOUBLE_EQ(p.total_robust[3], 0.3);
  // 2 (1 + 0.375)^2 = 3.78 -> 3; 2 (1 + 1.5)^2 = 12.5 -> 12, above the complete 10.
  EXPECT_EQ(p.df_model, (std::vector<int>{3, 7}));
  EXPECT_EQ(p.df_robust, (std::vector<int>{10, 7}));
}

}  // namespace
}  // namespace trv
