// The unit data stream and the preparation of multinomial and ordinal data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "estimation/unit_data.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::run_end_status;
using testing::Unit;

// Builds one unit record by hand: a 32-bit count, the doubles in order, then the last `cut` bytes
// dropped. bytes_of(2, six, 8) gives 4 + 48 - 8 = 44 bytes, so the count still promises two cases
// of three values but only five doubles follow. `cut` must not exceed the bytes written, since the
// subtraction is unsigned.
std::vector<unsigned char> bytes_of(std::int32_t n, const std::vector<double>& values, std::size_t cut = 0) {
  ByteWriter out;
  out.write_i32(n);
  for (double v : values) out.write_f64(v);
  std::vector<unsigned char> b = out.memory();
  b.resize(b.size() - cut);
  return b;
}

TEST(UnitDataStream, ReadsRecordsUntilTheEnd) {
  Analysis a({Unit{0.0, {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}}, Unit{1.0, {{7.0, 8.0, 9.0}}}});
  use_mdm_stream(a.e, a.d);
  // The cases buffer is sized for the largest unit, 2 cases of 3 variables, and is reused for the
  // smaller one.
  std::vector<double> means(3), cases(6);
  int n = -1;
  ASSERT_EQ(read_unit_data(a.e, a.d, 1, 3, n, means.data(), cases.data()), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(means, (std::vector<double>{2.5, 3.5, 4.5}));
  EXPECT_EQ(cases, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(read_unit_data(a.e, a.d, 1, 3, n, means.data(), cases.data()), 1);
  EXPECT_EQ(n, 1);
  // The second unit's single row is written from the start of the buffer, so its third value, 9,
  // replaces the 3 of the first unit.
  EXPECT_EQ(cases[2], 9.0);
  // Two records were already taken above, so the count stays at 2 only if the next read returns 0.
  int records = 2;
  while (read_unit_data(a.e, a.d, 1, 3, n, means.data(), cases.data()) != 0) ++records;
  EXPECT_EQ(records, 2);
}

TEST(UnitDataStream, DamagedRecordsAreRefused) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int with_means;
  };
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  // Each entry breaks one thing. The count of 3 comes with 12 doubles, enough for three cases even
  // with means, so it can be refused only for exceeding the two-case unit below. The last entry
  // needs 3 means and 3 case values, 48 bytes after the count, and has 47.
  for (const Case& c : {Case{"count cut short", {1, 0}, 1},
                        Case{"count above the largest unit", bytes_of(3, std::vector<double>(12, 0.0)), 0},
                        Case{"negative count", bytes_of(-1, six), 1},
                        Case{"cases beyond the end", bytes_of(2, six, 8), 0},
                        Case{"means beyond the end", bytes_of(1, six, 1), 1}}) {
    SCOPED_TRACE(c.name);
    Analysis a({Unit{0.0, {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}}});
    // Replaces the reader that Analysis built over its own unit. The limits in a.e.mdm stay as
    // that unit set them: 3 variables and a largest unit of 2 cases.
    a.e.mdm_in = std::make_unique<ByteReader>(c.bytes, "damaged.mdm");
    use_mdm_stream(a.e, a.d);
    std::vector<double> means(3), cases(6);
    int n = 0;
    EXPECT_EQ(run_end_status([&] { read_unit_data(a.e, a.d, c.with_means, 3, n, means.data(), cases.data()); }), 1);
    EXPECT_EQ(a.console->out(), "Not a valid ssm file.\n");
  }
}

TEST(UnitDataStream, CaseDeletionKeepsOrder) {
  const double M = missing_value;
  struct Case {
    const char* name;
    std::vector<double> cases;  // rows of 2
    std::vector<char> set;
    std::vector<double> left;
  };
  // The flags in `set` go by column, so {0, 1} looks at the second value of a row only. That is
  // why {M, 2} survives under it, while {3, M} is dropped and {5, 6} moves up into its place.
  for (const Case& c : {Case{"empty set", {1, M, 2, 3}, {}, {1, M, 2, 3}},
                        Case{"middle row", {1, 2, 3, M, 5, 6}, {0, 1}, {1, 2, 5, 6}},
                        Case{"variable outside the set", {M, 2, 3, 4}, {0, 1}, {M, 2, 3, 4}},
                        Case{"every row", {M, 1, M, 2}, {1, 0}, {}},
                        Case{"first and last", {M, 1, 2, 3, 4, M}, {1, 1}, {2, 3}}}) {
    SCOPED_TRACE(c.name);
    DeletionSet set;
    set.in_set = c.set;
    // `empty` must agree with the flags: a single nonzero flag clears it, and a set without flags
    // leaves it at its default.
    for (char v : c.set) set.empty = set.empty && v == 0;
    std::vector<double> cases = c.cases;
    const int n = delete_incomplete_cases(static_cast<int>(cases.size() / 2), 2, cases.data(), set);
    EXPECT_EQ(n, static_cast<int>(c.left.size() / 2));
    // Only the first n rows are compared; what deletion leaves behind them in the buffer is not
    // part of the result.
    EXPECT_EQ(std::vector<double>(cases.begin(), cases.begin() + n * 2), c.left);
  }
}

// The category case file: z, eta0, I, p per case and the predictor values.
struct CategoryRecord {
  // Each vector holds K values, one per logit, which is one fewer than the number of categories.
  std::vector<double> z, eta0, indicator, p;
  double x = 0.0;
};

// Reads the case file back from the first scratch name, so prepare_nonlinear_data must have run on
// `a` before. A record is 4K + 1 doubles, 72 bytes for K = 2. Nothing in the file marks where a
// record ends, so a wrong K would shift every later field. If the file can't be opened, the test
// is marked failed and the list comes back empty.
std::vector<CategoryRecord> category_records(Analysis& a, int K) {
  std::FILE* f = std::fopen(a.e.scratch.temp_name_1.c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::vector<CategoryRecord> out;
  if (f == nullptr) return out;
  ByteReader in(f, "cases");
  while (in.remaining() > 0) {
    CategoryRecord r;
    // The order of this list is the order of the fields in the file.
    for (auto* v : {&r.z, &r.eta0, &r.indicator, &r.p}) {
      for (int k = 0; k < K; ++k) v->push_back(in.read_f64());
    }
    r.x = in.read_f64();
    out.push_back(r);
  }
  std::fclose(f);
  return out;
}

// Units whose outcomes are `ys` (x = position of the case).
std::vector<Unit> outcome_units(const std::vector<std::vector<double>>& ys) {
  std::vector<Unit> units;
  for (std::size_t j = 0; j < ys.size(); ++j) {
    Unit u{static_cast<double>(j), {}};
    // A case is x, y, wt: the position within the unit, the outcome and a weight of 1.
    for (std::size_t i = 0; i < ys[j].size(); ++i) u.cases.push_back({static_cast<double>(i), ys[j][i], 1.0});
    units.push_back(u);
  }
  return units;
}

// Both kinds of category model use the same nonlin_type; the ordinal flag alone tells them apart.
// Call it before prepare_nonlinear_data, which takes the model.
void set_categories(Analysis& a, int M, bool ordinal) {
  a.m.nonlin_type = 3;
  a.m.category_count = M;
  a.m.ordinal = ordinal ? 1 : 0;
}

// Values met in the order 3, 1, 2 become categories 1, 2, 3; the last is the
// reference of the multinomial logits; z = W^-1 (I - p) + eta0, W^-1 by the
// closed form diag(1/p) + 11'/p_M.
TEST(PrepareNonlinearData, MultinomialCategoriesSorted) {
  Analysis a(outcome_units({{3, 1, 2, 2, 1}, {2, 3, 2, 1, 2}}));
  set_categories(a, 3, false);
  use_mdm_stream(a.e, a.d);
  double sigma2 = 0.0;
  prepare_nonlinear_data(a.e, a.m, a.d, sigma2);
  // sigma2 went in as 0, so the 1 was set by the call.
  EXPECT_EQ(sigma2, 1.0);
  EXPECT_EQ(a.m.fixed_sigma2, 1.0);
  EXPECT_EQ(a.d.category_labels, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(a.d.group_case_counts, (std::vector<std::int32_t>{5, 5}));
  const std::vector<CategoryRecord> records = category_records(a, 2);
  ASSERT_EQ(records.size(), 10u);
  // Of the ten outcomes over both units, three are 1, five are 2 and two are 3.
  const double p[3] = {0.3, 0.5, 0.2};
  const double winv[2][2] = {{1 / p[0] + 1 / p[2], 1 / p[2]}, {1 / p[2], 1 / p[1] + 1 / p[2]}};
  const std::vector<double> ys = {3, 1, 2, 2, 1, 2, 3, 2, 1, 2};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const CategoryRecord& r = records[i];
    // A case in the reference category 3 has both indicators 0.
    const double ind[2] = {ys[i] == 1 ? 1.0 : 0.0, ys[i] == 2 ? 1.0 : 0.0};
    for (int k = 0; k < 2; ++k) {
      const double eta0 = std::log(p[k] / p[2]);
      EXPECT_NEAR(r.p[static_cast<std::size_t>(k)], p[k], 1e-12);
      EXPECT_NEAR(r.eta0[static_cast<std::size_t>(k)], eta0, 1e-12);
      EXPECT_EQ(r.indicator[static_cast<std::size_t>(k)], ind[k]);
      // For the first case, y = 3 and k = 0: 8.333 * (0 - 0.3) + 5 * (0 - 0.5) + ln 1.5 = -2.5 -
      // 2.5 + 0.405 = -4.595.
      const double z = winv[k][0] * (ind[0] - p[0]) + winv[k][1] * (ind[1] - p[1]) + eta0;
      EXPECT_NEAR(r.z[static_cast<std::size_t>(k)], z, 1e-9);
    }
    // Both units have five cases and x starts again at 0 in each, so this also shows that cases
    // kept their file order.
    EXPECT_EQ(r.x, static_cast<double>(i % 5));
  }
}

TEST(PrepareNonlinearData, SmallCategoryGivesEqualStartingProportions) {
  // The observed proportions are 0.8, 0.12 and 0.08, which would start the first logit at ln 10.
  // Equal thirds give ln 1 = 0 instead.
  std::vector<double> ys(20, 0.0);
  ys.insert(ys.end(), {1, 1, 1, 2, 2});
  Analysis a(outcome_units({ys}));
  set_categories(a, 3, false);
  use_mdm_stream(a.e, a.d);
  double sigma2 = 0.0;
  prepare_nonlinear_data(a.e, a.m, a.d, sigma2);
  for (const CategoryRecord& r : category_records(a, 2)) {
    EXPECT_NEAR(r.p[0], 1.0 / 3, 1e-15);
    EXPECT_NEAR(r.p[1], 1.0 / 3, 1e-15);
    EXPECT_NEAR(r.eta0[0], 0.0, 1e-15);
  }
}

// Ordinal, proportions 0.2, 0.3, 0.5: cumulative 0.2, 0.5; eta0 = ln 0.25, 0;
// z_k = (I_k - p_k) / (p_k (1 - p_k)) + eta0_k.
TEST(PrepareNonlinearData, OrdinalCumulativeLogits) {
  Analysis a(outcome_units({{5, 5, 6, 6, 6}, {7, 7, 7, 7, 7}}));
  set_categories(a, 3, true);
  use_mdm_stream(a.e, a.d);
  double sigma2 = 0.0;
  prepare_nonlinear_data(a.e, a.m, a.d, sigma2);
  const std::vector<CategoryRecord> records = category_records(a, 2);
  ASSERT_EQ(records.size(), 10u);
  const double p[2] = {0.2, 0.5};
  const double eta0[2] = {std::log(0.25), 0.0};
  // The first case with outcome 6. The indicators are cumulative: 6 is not at or below 5, but is
  // at or below 6, hence 0, 1. Its z values are -0.2 / 0.16 + ln 0.25 = -2.636 and 0.5 / 0.25 + 0
  // = 2.
  const CategoryRecord& middle = records[2];
  EXPECT_EQ(middle.indicator, (std::vector<double>{0.0, 1.0}));
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(middle.p[static_cast<std::size_t>(k)], p[k], 1e-12);
    EXPECT_NEAR(middle.eta0[static_cast<std::size_t>(k)], eta0[k], 1e-12);
    EXPECT_NEAR(middle.z[static_cast<std::size_t>(k)], (middle.indicator[static_cast<std::size_t>(k)] - p[k]) / (p[k] * (1 - p[k])) + eta0[k],
                1e-12);
  }
  // The lowest category lies below both cut points and the highest below neither.
  EXPECT_EQ(records[0].indicator, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(records[9].indicator, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(a.d.category_labels, (std::vector<std::string>{"5", "6", "7"}));
}

TEST(PrepareNonlinearData, CategoryCountMustMatch) {
  struct Case {
    int M;
    const char* message;
  };
  // The data hold three distinct outcomes, one too many for M = 2 and one too few for M = 4. The
  // padding before Y is part of the expected text.
  for (const Case& c : {Case{2, "There are more than the specified 2 categories of        Y!\n"},
                        Case{4, "There are less than the specified 4 categories of        Y!\n"}}) {
    SCOPED_TRACE(c.M);
    Analysis a(outcome_units({{1, 2, 3, 1}}));
    set_categories(a, c.M, false);
    use_mdm_stream(a.e, a.d);
    double sigma2 = 0.0;
    EXPECT_EQ(run_end_status([&] { prepare_nonlinear_data(a.e, a.m, a.d, sigma2); }), 1);
    EXPECT_EQ(a.console->out(), c.message);
  }
}

// -1 is an outcome value like any other (not the mark of an empty slot).
TEST(PrepareNonlinearData, MinusOneIsAnOrdinaryCategory) {
  Analysis a(outcome_units({{-1, 0, 1, -1, 0, 1}}));
  set_categories(a, 3, false);
  use_mdm_stream(a.e, a.d);
  double sigma2 = 0.0;
  prepare_nonlinear_data(a.e, a.m, a.d, sigma2);
  EXPECT_EQ(a.d.category_labels, (std::vector<std::string>{"-1", "0", "1"}));
}

// A unit whose cases all miss the outcome keeps its slot with no cases; only
// a level-2 weight named: the case weights stay 0.
TEST(PrepareNonlinearData, DeletionAndLevelTwoWeight) {
  const double M = missing_value;
  std::vector<Unit> units = outcome_units({{0, 1, 1, 0}, {M, M}, {1, 0, M, 1}});
  for (std::size_t j = 0; j < units.size(); ++j) units[j].w = 1.0 + static_cast<double>(j);
  // The 0 marks the data as having missing values still to be deleted at run time.
  Analysis a(units, 0);
  set_categories(a, 2, false);
  a.m.l2_weight_var = 1;
  use_mdm_stream(a.e, a.d);
  double sigma2 = 0.0;
  prepare_nonlinear_data(a.e, a.m, a.d, sigma2);
  EXPECT_EQ(a.d.group_case_counts, (std::vector<std::int32_t>{4, 0, 3}));
  // Two categories leave one logit, so K is 1; 4 + 0 + 3 cases remain.
  EXPECT_EQ(category_records(a, 1).size(), 7u);
  ASSERT_TRUE(a.d.weights_allocated);
  // The length counts the cases before deletion, 4 + 2 + 4, not the 7 that are left.
  EXPECT_EQ(a.d.level1_weights, std::vector<double>(10, 0.0));  // one per MDM record
  // The unit weights are 1, 2 and 3 with mean 2. The emptied unit still counts in that mean and
  // keeps its own weight at index 1.
  EXPECT_NEAR(a.d.level2_weights[1], 2.0 / 2.0, 1e-15);  // value / level-2 mean
}

TEST(PrepareNonlinearData, LevelOneWeightOfZeroStops) {
  std::vector<Unit> units = outcome_units({{0, 1, 1, 0}});
  // Index 2 within a case is WT, which the model below names as variable 3 because variable
  // numbers start at 1. One zero among four weights is enough to end the run.
  units[0].cases[1][2] = 0.0;
  Analysis a(units);
  set_categories(a, 2, false);
  a.m.l1_weight_var = 3;
  use_mdm_stream(a.e, a.d);
  double sigma2 = 0.0;
  EXPECT_EQ(run_end_status([&] { prepare_nonlinear_data(a.e, a.m, a.d, sigma2); }), 1);
  EXPECT_NE(a.report().find("Level-1 weights must be positive!\n"), std::string::npos);
}

}  // namespace
}  // namespace trv
