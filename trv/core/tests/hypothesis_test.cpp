// Distribution routines of the tests and the printed test sections.
// Reference numbers: testdata/hypothesis/reference.py (mpmath).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/distributions.h"
#include "base/engine.h"
#include "estimation/unit_pass.h"
#include "model/model_spec.h"
#include "results/tables.h"
#include "results/tests.h"

namespace trv {
namespace {

// An engine whose report is a memory stream.
class ReportCapture {
 public:
  // open_memstream keeps the addresses of buffer_ and size_ and updates both members on every
  // flush or close, so they must not move while the stream is open.
  ReportCapture() : e(trv2_params()) {
    stream_ = ::open_memstream(&buffer_, &size_);
    e.report.stream = stream_;
  }
  // The engine member is destroyed after this body has run, so its report must let go of the
  // stream first. The buffer is freed last because fclose still flushes into it and may move it.
  ~ReportCapture() {
    e.report.stream = nullptr;
    std::fclose(stream_);
    std::free(buffer_);
  }
  // A copy would close the same stream and free the same buffer a second time.
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  // Without the flush, buffer_ and size_ need not cover the latest output. The result is a copy of
  // all text printed so far, not just what came since the last call, and it stays valid when a
  // later write moves buffer_.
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

TEST(NormalQuantile, MatchesTheNormalDistribution) {
  struct Case {
    double p, z;
  };
  for (const Case& c : {Case{0.975, 1.95996398454}, Case{0.025, -1.95996398454}, Case{0.9, 1.28155156554},
                        Case{0.001, -3.09023230617}, Case{0.6, 0.253347103136}}) {
    // Starting from -1 shows that the routine itself sets the flag to 0 on success.
    int failed = -1;
    EXPECT_NEAR(normal_quantile(c.p, failed), c.z, 1e-6) << c.p;
    EXPECT_EQ(failed, 0) << c.p;
  }
}

TEST(NormalQuantile, CentreAndFarTail) {
  int failed = -1;
  EXPECT_EQ(normal_quantile(0.5, failed), 0.0);
  EXPECT_EQ(failed, 0);
  // A failed call also returns 0.0, the correct answer for p = 0.5, so only the flag tells the two
  // apart.
  EXPECT_EQ(normal_quantile(1e-25, failed), 0.0);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(normal_quantile(1.0, failed), 0.0);
  EXPECT_EQ(failed, 1);
}

TEST(LogGamma, MatchesTheGammaFunction) {
  // Stirling's series after the shift is good to about 1e-11.
  EXPECT_NEAR(log_gamma(1.0), 0.0, 1e-11);
  // Both zeros are exact values, ln 0! and ln 1!. The value at 0.5 is ln sqrt(pi), and it starts
  // furthest from the range where the series is accurate.
  EXPECT_NEAR(log_gamma(2.0), 0.0, 1e-11);
  EXPECT_NEAR(log_gamma(0.5), 0.5723649429247, 1e-11);
  EXPECT_NEAR(log_gamma(3.7), 1.42807232666539, 1e-11);
  EXPECT_NEAR(log_gamma(10.3), 13.4820367861384, 1e-11);
}

// The first approximation only: within about five percent of the exact quantile,
// on each of its three branches (small p, Wilson-Hilferty, upper tail).
TEST(ChiSquareQuantile, ApproximatesTheExactQuantile) {
  struct Case {
    double p, v, exact;
  };
  for (const Case& c : {Case{0.01, 2, 0.020100671707}, Case{0.3, 1, 0.148471861833}, Case{0.5, 3, 2.36597388438},
                        Case{0.9, 4, 7.77944033973}, Case{0.99, 2, 9.21034037198},
                        Case{0.975, 10, 20.4831773508}}) {
    int fault = -1;
    // The caller supplies ln Gamma(v / 2). The check is on the ratio because the exact quantiles
    // run from 0.02 to 20, where one absolute tolerance would be too loose or too tight. For v = 2
    // the exact value is -2 ln(1 - p), so p = 0.99 gives 9.2103.
    const double q = chi_square_quantile(c.p, c.v, log_gamma(c.v / 2.0), fault);
    EXPECT_EQ(fault, 0);
    EXPECT_NEAR(q / c.exact, 1.0, 0.06) << c.p << " " << c.v << " " << q;
  }
  int fault = 0;
  // A p too close to 0 or 1 yields -1.0, which no chi-square quantile can be, and raises the flag.
  // The third argument 0.0 is the correct ln Gamma(1) for two degrees of freedom.
  EXPECT_EQ(chi_square_quantile(0.000001, 2, 0.0, fault), -1.0);
  EXPECT_EQ(fault, 1);
  EXPECT_EQ(chi_square_quantile(0.9999995, 2, 0.0, fault), -1.0);
  EXPECT_EQ(fault, 1);
}

TEST(ChiSquareQuantile, RankOfAUnit) {
  // The array lists unit numbers from lowest to highest rank; it is not indexed by unit. Unit 1
  // stands at index 2 and so has rank 3, which gives p = 2.5 / 3 = 0.8333.
  const std::vector<int> order = {2, 0, 1};
  int fault = 0;
  // Unit 1 is last: p = (3 - 0.5) / 3.
  EXPECT_DOUBLE_EQ(rank_chi_square_quantile(1, 2, 3, order.data()),
                   chi_square_quantile(2.5 / 3.0, 2, log_gamma(1.0), fault));
  // A unit that does not occur in the order gets 0.0.
  EXPECT_EQ(rank_chi_square_quantile(7, 2, 3, order.data()), 0.0);
  // With 300000 units the last rank's probability exceeds 0.999998.
  std::vector<int> many(300000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int>(i);
  // Here 1 - p = 0.5 / 300000 = 1.67e-6, less than the 2e-6 left above the limit. The rank routine
  // reports this as -99.0, not as the -1.0 of chi_square_quantile.
  EXPECT_EQ(rank_chi_square_quantile(299999, 2, 300000, many.data()), -99.0);
}

// A model with g fixed effects and simple labels for the test sections.
struct Model {
  ModelSpec m;
  TableLabels labels;
  explicit Model(int g) {
    allocate_model_arrays(m, 1, 2, 2);
    m.l2_predictors(0, 0)[0] = 0;
    m.fixed_effect_count = g;
    // Only the first effect carries a heading; the empty ones leave the later effects under it.
    // The effects are named G00, G01 and so on, which is the text the contrast cases look for.
    for (int k = 0; k < g; ++k) {
      labels.headings.push_back(k == 0 ? "INTRCPT1, B0" : "");
      labels.effects.push_back("G0" + std::to_string(k));
    }
  }
};

// One row holds one contrast with a coefficient for each gamma. per_hypothesis splits the rows, in
// order, into hypotheses: {1, 1} tests two rows separately, {2} tests them jointly.
struct ContrastCase {
  const char* name;
  std::vector<std::vector<double>> rows;
  std::vector<std::int16_t> per_hypothesis;
  std::vector<std::string> expected;  // in order
  std::vector<std::string> absent;
};

class ContrastTests : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(ContrastTests, PrintsTheExpectedBlocks) {
  const ContrastCase& c = GetParam();
  ReportCapture rc;
  Model model(2);
  model.m.contrast_rows = c.rows;
  for (std::size_t h = 0; h < c.per_hypothesis.size(); ++h) model.m.contrasts_per_hypothesis[h] = c.per_hypothesis[h];
  // With an identity covariance and unit contrast rows the statistic is the sum of the squared
  // gammas tested: 1.0 for the first, 0.25 for the second, 1.25 for both.
  const double gamma[] = {1.0, 0.5};
  const double cov[] = {1.0, 0.0, 0.0, 1.0};
  test_contrasts(rc.e, model.m, model.labels, 2, gamma, cov, 2);
  const std::string text = rc.text();
  std::size_t at = 0;
  // Each search starts where the previous match ended, so the parts must appear in the listed
  // order and a repeated line needs a second occurrence. A miss stops the test, since the later
  // positions would mean nothing.
  for (const std::string& part : c.expected) {
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\nin\n" << text;
    at = found + part.size();
  }
  for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part;
}

// A chi-square below its degrees of freedom prints >.500 in place of a probability; one equal to
// them does not. Two equal rows make the contrast covariance {{1, 1}, {1, 1}}, which has no
// inverse, so the contrasts are printed without a statistic. Three rows in one hypothesis exceed
// the two gammas, and then even the section title is left out.
INSTANTIATE_TEST_SUITE_P(
    Contrasts, ContrastTests,
    ::testing::Values(
        // chi = 1 exactly equals its degrees of freedom: a probability is printed.
        ContrastCase{"ChiEqualToDf", {{1, 0}}, {1},
                     {"Results of General Linear Hypothesis Testing", " For INTRCPT1, B0\n",
                      "     G00                1.000000      1.000\n", "\nChi-square statistic = 1.000000\n",
                      "Degrees of freedom   = 1\n", "P-value              = 0."},
                     {">.500"}},
        // gamma 0.5 with variance 1: chi 0.25 below its one degree of freedom.
        ContrastCase{"ChiBelowDf", {{0, 1}}, {1}, {"Chi-square statistic = 0.250000\n", "P-value              = >.500\n"}, {}},
        ContrastCase{"JointTest", {{1, 0}, {0, 1}}, {2}, {"Chi-square statistic = 1.250000\n", "Degrees of freedom   = 2\n"}, {}},
        ContrastCase{"DependentRows", {{1, 0}, {1, 0}}, {2},
                     {"     G00                1.000000      1.000   1.000\n",
                      "\nIt appears that the 2 constrasts you are testing are not independent.\n"
                      "The chi-square cannot be computed.\n"},
                     {"Chi-square statistic"}},
        ContrastCase{"TooManyRowsInTheFirst", {{1, 0}, {0, 1}, {1, 1}, {1, 0}}, {3, 1},
                     {"Sorry, but the number of contrasts cannot exceed the number of gammas.\n"},
                     {"Results of General Linear Hypothesis Testing"}},
        ContrastCase{"TwoHypotheses", {{1, 0}, {0, 1}}, {1, 1},
                     {"Chi-square statistic = 1.000000\n", "Chi-square statistic = 0.250000\n"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments 2 and 3 give 2 * 3 / 2 = 3 variances and covariances plus sigma squared, 4
// parameters. Full maximum likelihood adds the 3 fixed effects for 7, and a fixed sigma squared
// takes one away for 3.
TEST(DevianceStatistics, ParameterCountsAndComparison) {
  struct Case {
    int full_ml;
    double fixed_sigma2;
    double compare;
    int compare_df;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0, 0.0, deviance_not_given, 0,
       {" Deviance                       = 20.000000\n", " Number of estimated parameters = 4\n"}},
      {1, 0.0, 30.0, 4,
       {" Number of estimated parameters = 7\n", "\n Model comparison test\n",
        " Chi-square statistic         =     10.00000\n", " Number of degrees of freedom =    3\n",
        " P-value                      = 0.0"}},
      {0, 1.0, 25.0, 3,
       {" Number of estimated parameters = 3\n", "\n Variance-Covariance components test\n",
        " Number of degrees of freedom =    0\n", " P-value                      = >.500\n"}},
  };
  for (const Case& c : cases) {
    ReportCapture rc;
    ModelSpec m;
    m.full_ml = c.full_ml;
    m.fixed_sigma2 = c.fixed_sigma2;
    m.compare_deviance = c.compare;
    m.compare_df = c.compare_df;
    // The deviance is -2 * -10 = 20. Against 30 with 4 parameters the statistic is 10 on 7 - 4 = 3
    // degrees of freedom; against 25 with 3 parameters no degrees of freedom remain and the
    // P-value prints as >.500.
    print_deviance_statistics(rc.e, m, 2, 3, -10.0);
    const std::string text = rc.text();
    for (const std::string& part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// Sandwich with random effects: e_j = W'X'y - W'X'XW gamma - w_j W'X'X_r u_j
// (divided by s2), A = s2 V: the result does not depend on s2 and is stored
// divided by it.
TEST(RobustStandardErrors, SandwichWithRandomEffects) {
  struct Case {
    bool weighted;
    std::vector<double> weights;
    double stored;
  };
  // unit 0: e = 3 - 1 - w0 * 1 * 0.5; unit 1: e = 1 - 1 + w1 * 2 * 0.25.
  // Unweighted: M0 = 1.5^2 + 0.5^2 = 2.5, R = 0.5 * 2.5 * 0.5 = 0.625.
  // Weights (0.5, 2): M0 = 1.75^2 + 1^2 = 4.0625, R = 1.015625.
  for (const Case& c : {Case{false, {1.0, 1.0}, 0.625 / 2.0}, Case{true, {0.5, 2.0}, 1.015625 / 2.0}}) {
    ReportCapture rc;
    Model model(1);
    model.m.coef_count = 1;
    UnitPassData pass;
    pass.units = 30;  // only the first two carry data; the rest add nothing
    pass.P = 1;
    pass.r = 1;
    pass.g = 1;
    pass.unit_wxy.assign(30, 0.0);
    pass.unit_wxxw.assign(30, 0.0);
    pass.unit_wxy[0] = 3.0;
    pass.unit_wxy[1] = 1.0;
    pass.unit_wxxw[0] = 1.0;
    pass.unit_wxxw[1] = 1.0;
    pass.wxtx_r.attach_memory(30, 1);
    std::vector<double> eb(30, 0.0), weights(30, 1.0);
    eb[0] = 0.5;
    eb[1] = -0.25;
    weights[0] = c.weights[0];
    weights[1] = c.weights[1];
    const double b0 = 1.0, b1 = 2.0;
    pass.wxtx_r.put(rc.e, 0, &b0, 1);
    pass.wxtx_r.put(rc.e, 1, &b1, 1);
    const std::vector<double> gamma = {1.0}, cov = {0.5};
    // The 2.0 is the s2 by which the stored variance is divided: 0.625 is kept as 0.3125.
    ResultsContext ctx{rc.e, model.m, model.labels, 2.0, 100, 0};
    RobustInputs in{pass, gamma, cov, &eb, &weights, c.weighted};
    std::vector<double> robust;
    const int df[] = {29};
    robust_standard_errors(ctx, 0, 1, 1, 1, df, blank_name(), in, robust);
    ASSERT_EQ(robust.size(), 1u);
    EXPECT_NEAR(robust[0], c.stored, 1e-12);
    const std::string text = rc.text();
    EXPECT_NE(text.find(" Final estimation of fixed effects\n (with robust standard errors)\n"), std::string::npos)
        << text;
    char se[64];
    // The printed standard error has s2 multiplied back in, so the unweighted case shows
    // sqrt(0.625) = 0.790569. The fixed width makes the padding part of the match.
    std::snprintf(se, sizeof se, "%10.6lf", std::sqrt(2.0 * c.stored));
    EXPECT_NE(text.find(se), std::string::npos) << se << "\n" << text;
  }
}

TEST(TauCorrelationsAndReliabilities, Layout) {
  ReportCapture rc;
  RandomLabels labels;
  labels.names = {name_from_text("INTRCPT1"), name_from_text("       X")};
  labels.numbers = {"0", "1"};
  // The off-diagonal correlation is 1 / sqrt(4 * 1) = 0.5.
  const double tau[] = {4.0, 1.0, 1.0, 1.0};
  print_tau_correlations(rc.e, labels, 2, tau, "Tau", 2);
  const double rel[] = {0.5, 0.25};
  print_reliabilities(rc.e, labels, 2, rel);
  // The whole report is compared, so spacing, rules and the order of the two sections all count.
  EXPECT_EQ(rc.text(),
            "\nTau (as correlations)\n INTRCPT1,B0  1.000  0.500\n        X,B1  0.500  1.000\n"
            "\n " + std::string(52, '-') + "\n  Random level-1 coefficient   Reliability estimate\n " +
                std::string(52, '-') + "\n  INTRCPT1, B0                        0.500\n         X, B1" +
                "                        0.250\n " + std::string(52, '-') + "\n");
}

}  // namespace
}  // namespace trv
