// Exploratory analysis: the univariate table against the values of
// testdata/explore_units/make_expected.py, the pairwise correlations against
// closed forms, and the menu.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base_test_support.h"
#include "model/exploratory.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

const std::string fixture = std::string(SUITE_TEST_DIR) + "/tests/testdata/explore_units/";

using Unit = std::vector<std::vector<double>>;

// Blank lines and lines with '#' in the first column are dropped; a line of spaces is kept. A file
// that can't be opened gives an empty list rather than an error, so a wrong path shows up later,
// as no units or as an exception from expected.at(k).
std::vector<std::string> data_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// Reading stops at the first token that is not a number, so trailing text on a line is ignored and
// a line without numbers gives an empty vector.
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

// Each unit in units.txt is a line with its case count n followed by n lines of Y X Z values. The
// counts must agree with the rows, since the rows are indexed without a bounds check.
std::vector<Unit> read_units() {
  const std::vector<std::string> lines = data_lines(fixture + "units.txt");
  std::vector<Unit> units;
  for (std::size_t i = 0; i < lines.size();) {
    const int n = std::stoi(lines[i]);
    Unit u;
    for (int r = 0; r < n; ++r) u.push_back(numbers(lines[i + 1 + static_cast<std::size_t>(r)]));
    units.push_back(u);
    i += 1 + static_cast<std::size_t>(n);
  }
  return units;
}

// An engine whose MDM stream holds `units` (level-1 variables Y X Z, one
// level-2 variable W) behind 16 bytes of other data.
void set_up_mdm(Engine& e, const std::vector<Unit>& units, int delete_now, const std::vector<double>& w = {}) {
  // The count leaves out the intercept, while l1_names holds it at index 0. Variable numbers
  // therefore start at 1: Y is 1, X is 2 and Z is 3, which is how the tests name the outcome.
  e.mdm.l1_var_count = 3;
  e.mdm.l2_var_count = 1;
  e.mdm.group_count = static_cast<long>(units.size());
  e.mdm.delete_now = delete_now;
  e.mdm.l1_names = {intercept_name(1), make_var_name("y"), make_var_name("x"), make_var_name("z")};
  e.mdm.l2_names = {intercept_name(2), make_var_name("w")};
  // One level-2 value per unit, in unit order. The default of zeros makes W constant, so a test
  // that correlates W has to pass its own values.
  e.mdm.l2_data = w.empty() ? std::vector<double>(units.size(), 0.0) : w;
  ByteWriter out;
  // Four 4-byte integers move the first group to position 16, so code that starts reading at 0
  // instead of first_group_position meets -1 as a case count.
  for (int i = 0; i < 4; ++i) out.write_i32(-1);
  e.mdm.first_group_position = out.position();
  for (const Unit& u : units) {
    // A group record is the case count, the three variable means, then the cases row by row. With
    // 5 cases that is 4 + 24 + 120 = 148 bytes.
    out.write_i32(static_cast<std::int32_t>(u.size()));
    for (std::size_t k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (const auto& row : u) sum += row[k];
      // An empty unit gets means of 0 instead of 0/0. Missing codes are summed like any other
      // value, so the stored means of a unit with missing cases are not the means of its valid
      // cases.
      out.write_f64(u.empty() ? 0.0 : sum / static_cast<double>(u.size()));
    }
    for (const auto& row : u) {
      for (double v : row) out.write_f64(v);
    }
  }
  e.mdm_in = std::make_unique<ByteReader>(out.memory(), "test.mdm");
}

// The tolerance is relative above 1 and absolute below it: about 7.8e-8 for an expected 78.4, but
// 1e-9 for 0.94.
void expect_near_rel(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

TEST(ExploreUnivariate, TableMatchesIndependentComputation) {
  Engine e(trv2_params());
  MemoryConsole con(e, "\n");
  const std::vector<Unit> units = read_units();
  set_up_mdm(e, units, 1);
  // Position 5 is neither the start of the stream nor the start of a group, so the check below
  // passes only if the old position is really restored.
  e.mdm_in->seek(5);
  ExploreTable table;
  const std::vector<ExploreRow> rows = explore_univariate_regressions(e, 1, table);
  EXPECT_EQ(e.mdm_in->position(), 5u) << "the stream is left where it was";

  // One line per table row, in the order MEANS, X, Z, each with mean coefficient, variance,
  // reliability, chi-squared and number of units.
  const std::vector<std::string> expected = data_lines(fixture + "expected.txt");
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<double> x = numbers(expected.at(k));
    expect_near_rel(rows[k].mean_coefficient, x[0], "mean coefficient");
    expect_near_rel(rows[k].variance, x[1], "variance estimate");
    expect_near_rel(rows[k].reliability, x[2], "reliability");
    expect_near_rel(rows[k].chi_squared, x[3], "chi-squared");
    EXPECT_EQ(rows[k].units, static_cast<long>(x[4])) << k;
  }

  // Unit 3 (constant outcome) is out of every column; unit 4 loses Z only,
  // unit 5 X only.
  ASSERT_EQ(table.rows, 6);
  ASSERT_EQ(table.columns, 3);
  // The table is stored unit by unit, three values each: column 0 is the mean of the outcome, 1
  // the slope on X, 2 the slope on Z. Unit 4's slope on Z is at 3 * 3 + 2 = 11.
  auto coef = [&](int j, int k) { return table.coefficients_by_unit[static_cast<std::size_t>(j * 3 + k)]; };
  for (int k = 0; k < 3; ++k) EXPECT_EQ(coef(2, k), missing_value);
  EXPECT_NE(coef(3, 1), missing_value);
  EXPECT_EQ(coef(3, 2), missing_value);
  EXPECT_EQ(coef(4, 1), missing_value);
  EXPECT_NE(coef(4, 2), missing_value);
  EXPECT_DOUBLE_EQ(coef(0, 0), (3.1 + 4.0 + 4.2 + 5.9 + 6.1) / 5);
  EXPECT_NEAR(coef(0, 1), 0.79, 1e-12);  // closed form: Sxy 7.9 / Sxx 10.0

  const std::string out = con.out();
  EXPECT_NE(out.find("\nThe outcome variable is        Y\n\n                           ANOVA\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  predictors  coefficient  coefficient    reliability   chi-squared    j\n"
                     "     MEANS        4.72174      5.04674     0.93992        78.40275     5\n"),
            std::string::npos)
      << out;
  // A negative variance estimate prints as "est < 0" with the reliability column left blank. The
  // count is 4 because units 3 and 5 have no slope on X.
  EXPECT_NE(out.find("         X        0.72251   est < 0                        0.79515     4\n"), std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("\n  1 level-2 units were deleted because of no variance in        Y\nHit return to continue "))
      << out;
}

// The clean units with delete_now = 1 give the reference; the same units plus two incomplete
// cases, with delete_now = 0, must reproduce it.
TEST(ExploreUnivariate, MissingCasesAreDeletedWhenTheFileLeavesItToTheAnalysis) {
  std::vector<Unit> units = read_units();
  std::vector<Unit> with_missing = units;
  with_missing[0].push_back({missing_value, 1.0, 2.0});
  // Only Z is missing here, yet the whole case has to go: if its Y of 4.0 stayed in, the MEANS row
  // would differ from the reference.
  with_missing[5].insert(with_missing[5].begin() + 2, {4.0, 3.0, missing_value});
  std::vector<ExploreRow> expected, actual;
  {
    Engine e(trv2_params());
    MemoryConsole con(e, "\n");
    set_up_mdm(e, units, 1);
    ExploreTable table;
    expected = explore_univariate_regressions(e, 1, table);
  }
  {
    Engine e(trv2_params());
    MemoryConsole con(e, "\n");
    set_up_mdm(e, with_missing, 0);
    ExploreTable table;
    actual = explore_univariate_regressions(e, 1, table);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    expect_near_rel(actual[k].mean_coefficient, expected[k].mean_coefficient, "mean coefficient");
    expect_near_rel(actual[k].chi_squared, expected[k].chi_squared, "chi-squared");
    EXPECT_EQ(actual[k].units, expected[k].units);
  }
}

TEST(ExploreUnivariate, OutcomeInAnotherColumnNamesTheRowsAfterTheOthers) {
  Engine e(trv2_params());
  MemoryConsole con(e, "\n");
  set_up_mdm(e, read_units(), 1);
  ExploreTable table;
  explore_univariate_regressions(e, 2, table);  // X is the outcome: rows MEANS, Y, Z
  const std::string out = con.out();
  EXPECT_NE(out.find("The outcome variable is        X\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n         Y    "), std::string::npos) << out;
  EXPECT_NE(out.find("\n         Z    "), std::string::npos) << out;
  // Unit 1: slope of X on Y = Sxy / Syy of the data (closed form).
  const std::vector<double> y = {3.1, 4.0, 4.2, 5.9, 6.1}, x = {1, 2, 3, 4, 5};
  double my = 0, mx = 0;
  for (int i = 0; i < 5; ++i) my += y[static_cast<std::size_t>(i)] / 5, mx += x[static_cast<std::size_t>(i)] / 5;
  double sxy = 0, syy = 0;
  for (std::size_t i = 0; i < 5; ++i) sxy += (y[i] - my) * (x[i] - mx), syy += (y[i] - my) * (y[i] - my);
  // Index 1 is unit 1, first predictor, which is Y now that X is the outcome. With means 4.66 and
  // 3 the slope is 7.9 / 6.692, about 1.18.
  EXPECT_NEAR(table.coefficients_by_unit[1], sxy / syy, 1e-12);
}

TEST(PairwiseCorrelations, CompleteDataGivesPearsonAndStandardDeviations) {
  // Columns a, b = 2a + 1 (r = 1), c = -a (r = -1), d with a known r.
  const std::vector<double> a = {1, 2, 3, 4, 5}, d = {2, 1, 4, 3, 5};
  std::vector<double> data;
  for (std::size_t i = 0; i < 5; ++i) {
    data.insert(data.end(), {a[i], 2 * a[i] + 1, -a[i], d[i]});
  }
  // Results are a packed lower triangle, so 4 columns need 4 * 5 / 2 = 10 cells. Row i, column j
  // is at i(i + 1)/2 + j: standard deviations sit at 0, 2, 5 and 9, and r(d, a) at 6.
  std::vector<double> means(4), result(10), work(10);
  std::vector<long> counts(10);
  EXPECT_EQ(pairwise_correlations(data.data(), 4, -1.0, {4, 5, 5, 1, 1, -1}, means.data(), result.data(), counts.data(),
                                  work.data()),
            0);
  EXPECT_DOUBLE_EQ(means[0], 3.0);
  EXPECT_DOUBLE_EQ(means[1], 7.0);
  // The divisor is n - 1: the squared deviations of 1..5 sum to 10, and 10 / 4 = 2.5. Column b
  // doubles the deviations, so its variance is 40 / 4 = 10.
  EXPECT_NEAR(result[0], std::sqrt(2.5), 1e-12);  // sd of 1..5
  EXPECT_NEAR(result[2], std::sqrt(10.0), 1e-12);
  EXPECT_NEAR(result[1], 1.0, 1e-12);
  EXPECT_NEAR(result[3], -1.0, 1e-12);
  EXPECT_NEAR(result[6], 0.8, 1e-12);  // r(a, d) = 8 / sqrt(10 * 10)
  EXPECT_NEAR(result[7], 0.8, 1e-12);
  EXPECT_NEAR(result[8], -0.8, 1e-12);
  for (long n : counts) EXPECT_EQ(n, 5);
}

TEST(PairwiseCorrelations, MissingAndDegenerateColumns) {
  struct Case {
    const char* what;
    std::vector<double> data;  // 2 columns, 4 rows
    int status;
    double sd1;  // -1: 1e36 expected
    double r;    // -1: 1e36 expected
  };
  const double M = missing_value;
  // A constant column has standard deviation 0 but no correlation; a column with one value has
  // neither. In the third case the second column keeps all of 2, 9, 6, 8 (mean 6.25, squared
  // deviations 28.75), although the 9 has no partner.
  const std::vector<Case> cases = {
      {"constant second column", {1, 5, 2, 5, 3, 5, 4, 5}, 33, 0.0, -1},
      {"second column has one value", {1, M, 2, 7, 3, M, 4, M}, 34, -1, -1},
      {"pairs with a missing value left out", {1, 2, M, 9, 3, 6, 4, 8}, 0, std::sqrt(28.75 / 3.0), -2},
  };
  for (const Case& c : cases) {
    std::vector<double> means(2), result(3), work(3);
    std::vector<long> counts(3);
    EXPECT_EQ(pairwise_correlations(c.data.data(), 2, -1.0, {2, 4, 4, 1, 1, -1}, means.data(), result.data(),
                                    counts.data(), work.data()),
              c.status)
        << c.what;
    if (c.sd1 < 0) {
      EXPECT_EQ(result[2], huge_value) << c.what;
    } else {
      EXPECT_NEAR(result[2], c.sd1, 1e-12) << c.what;
    }
    // The -2 of the third case matches neither marker, so its correlation is not compared.
    if (c.r == -1) {
      EXPECT_EQ(result[1], huge_value) << c.what;
    }
  }
  // Pair counts of the third case: column 0 three values, column 1 four, pairs three.
  std::vector<double> means(2), result(3), work(3);
  std::vector<long> counts(3);
  // Run again because the loop's buffers are local to each pass.
  pairwise_correlations(cases[2].data.data(), 2, -1.0, {2, 4, 4, 1, 1, -1}, means.data(), result.data(), counts.data(),
                        work.data());
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(counts[2], 4);
  EXPECT_DOUBLE_EQ(means[0], 8.0 / 3.0);
  // The mean uses every value present in its own column, 25 / 4, not just the three complete
  // pairs.
  EXPECT_DOUBLE_EQ(means[1], 25.0 / 4.0);
}

// Each call spoils one argument and expects its own code: no columns, a third size that differs
// from the second, and 1.0 in place of -1.0.
TEST(PairwiseCorrelations, InvalidArguments) {
  double data[2] = {1, 2}, means[1], result[1], work[1];
  long counts[1];
  EXPECT_EQ(pairwise_correlations(data, 0, -1.0, {0, 2, 2, 1, 1, -1}, means, result, counts, work), 129);
  EXPECT_EQ(pairwise_correlations(data, 1, -1.0, {1, 2, 3, 1, 1, -1}, means, result, counts, work), 130);
  EXPECT_EQ(pairwise_correlations(data, 1, 1.0, {1, 2, 2, 1, 1, -1}, means, result, counts, work), 131);
}

TEST(ExploratoryMenu, ChoicesNumberingAndExit) {
  struct Case {
    std::array<int, 4> shown;
    const char* answer;
    int returned;  // -1: the run ends with status 0
    const char* listing;
  };
  // Entries are numbered as listed, closing up over hidden ones: with the first two flags off,
  // Exit moves from 4 to 3. The 5 in the first case lies beyond the last listed entry and is
  // returned as it is, without a second prompt.
  const std::vector<Case> cases = {
      {{1, 0, 1, 1}, "5\n", 5,
       "\nDo you wish to:\n\n   Examine means,variances,chi-squared, etc? Enter 1 \n"
       "   Specify an TRV2 model?                     Enter 2\n"
       "   Define a new outcome variable?            Enter 3\n"
       "   Exit?                                     Enter 4\n"
       "What do you want to do? "},
      {{0, 1, 1, 1}, "1\n", 1,
       "\nDo you wish to:\n\n   Examine correlations among univariate \n   coefficients and level-2 variables?       Enter 1\n"
       "   Specify an TRV2 model?                     Enter 2\n"
       "   Define a new outcome variable?            Enter 3\n"
       "   Exit?                                     Enter 4\n"
       "What do you want to do? "},
      {{0, 0, 1, 1}, "9\n3\n", -1, nullptr},
      {{1, 0, 1, 1}, "4\n", -1, nullptr},
  };
  for (const Case& c : cases) {
    Engine e(trv2_params());
    MemoryConsole con(e, c.answer);
    if (c.returned >= 0) {
      EXPECT_EQ(exploratory_menu(e, c.shown[0], c.shown[1], c.shown[2], c.shown[3]), c.returned);
      EXPECT_EQ(con.out(), c.listing);
    } else {
      // Choosing Exit ends the run instead of returning a number, so the call is wrapped and the
      // end status is compared.
      EXPECT_EQ(run_end_status([&] { exploratory_menu(e, c.shown[0], c.shown[1], c.shown[2], c.shown[3]); }), 0);
    }
  }
}

TEST(ExploreCorrelations, NoChoicesStillPrintsTheThreeBlocks) {
  Engine e(trv2_params());
  set_up_mdm(e, read_units(), 1, {1, 2, 3, 4, 5, 6});
  ExploreTable table;
  {
    // The table has to be filled before the correlations are asked for. A separate console in its
    // own scope keeps that output out of the text checked below.
    MemoryConsole quiet(e, "\n");
    explore_univariate_regressions(e, 1, table);
  }
  // The two zeros end the level-1 and level-2 selections at once; the empty lines answer the
  // pauses.
  MemoryConsole con2(e, "0\n0\n\n\n\n");
  explore_correlations(e, 1, table);
  const std::string out = con2.out();
  EXPECT_NE(out.find("\nThe correlation matrix among level-1 univariate coefficients\n"
                     "(Diagonal elements are standard deviations)\nPredictors       MEANS   \n    MEANS       2.3172 \n"),  // sd of the five unit means (python statistics.stdev)
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nThe correlation matrix among level-2 predictors\n"), std::string::npos);
  EXPECT_NE(out.find("\nCorrelations between level-2 predictors and level-1 univariate coefficients\n\n"
                     "Level-2          Level-1 univariate coefficients\nPredictors    "),
            std::string::npos);
}

TEST(ExploreCorrelations, ChosenSlopesAndLevel2Variable) {
  Engine e(trv2_params());
  // Distinct values give W a variance, so that its correlations can be computed.
  const std::vector<double> w = {1, 2, 3, 4, 5, 6};
  set_up_mdm(e, read_units(), 1, w);
  ExploreTable table;
  {
    MemoryConsole quiet(e, "\n");
    explore_univariate_regressions(e, 1, table);
  }
  // The outcome (1) and a repeat are refused; X and Z are taken, then W.
  MemoryConsole con(e, "1\n2\n2\n3\n1\n1\n0\n" + std::string(10, '\n'));
  explore_correlations(e, 1, table);
  const std::string out = con.out();
  EXPECT_NE(out.find("That is the outcome variable!\n"), std::string::npos);
  EXPECT_NE(out.find("You have already chosen that variable!\n"), std::string::npos);
  // Unit 3 has no coefficients: pairwise deletion leaves it out of every pair.
  EXPECT_EQ(out.find("Some correlations not computible"), std::string::npos);
  // The columns follow the order of choice after MEANS, which is present without being chosen.
  // Only the label of the W row is compared, not its values.
  EXPECT_NE(out.find("Level-2          Level-1 univariate coefficients\nPredictors       MEANS          X          Z   \n"
                     "        W   "),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace trv
