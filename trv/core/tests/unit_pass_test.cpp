// The unit pass: per-unit cross-products against sums written out by hand,
// run-time deletion, weights, the scratch copy and the closing checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/console.h"
#include "estimation/unit_pass.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::fixture_units;
using testing::run_end_status;
using testing::Unit;

// Plain sums of one unit: n, Σx, Σx², Σy, Σxy, Σy², Σ(y - ȳ)².
struct Sums {
  double n = 0, x = 0, xx = 0, y = 0, xy = 0, yy = 0, within = 0;
};

Sums sums_of(const Unit& u, double weight = 1.0) {
  Sums s;
  for (const auto& c : u.cases) {
    const double x = c[0], y = c[1];
    s.n += weight;
    s.x += weight * x;
    s.xx += weight * x * x;
    s.y += weight * y;
    s.xy += weight * x * y;
    s.yy += y * y;
  }
  const double mean = u.cases.empty() ? 0.0 : s.y / s.n;
  for (const auto& c : u.cases) s.within += (c[1] - mean) * (c[1] - mean);
  return s;
}

// W'X'XW of unit j for W = [[1, w, 0, 0], [0, 0, 1, w]], from the plain sums.
std::vector<double> wxxw_of(const Sums& s, double w) {
  const double xtx[2][2] = {{s.n, s.x}, {s.x, s.xx}};
  const double wcol[4][2] = {{1, 0}, {w, 0}, {0, 1}, {0, w}};
  std::vector<double> out(16, 0.0);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) out[static_cast<std::size_t>(a * 4 + b)] += wcol[a][k] * xtx[k][l] * wcol[b][l];
  return out;
}

void expect_all_near(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-9) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << i;
}

TEST(UnitPass, CrossProductsOfEveryUnit) {
  const std::vector<Unit> units = fixture_units();
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "memory");
    Analysis a(units);
    a.random(true, true);
    if (streams) {
      a.use_work_streams();
    } else {
      a.e.run.units_in_memory = 1;
    }
    a.run();
    a.pass.xtx_r.rewind();
    a.pass.wxtx_r.rewind();
    std::vector<double> total(16, 0.0);
    double total_yy = 0.0;
    for (int j = 0; j < 8; ++j) {
      SCOPED_TRACE(j);
      const Unit& u = units[static_cast<std::size_t>(j)];
      const Sums s = sums_of(u);
      const double w = u.w;
      const std::vector<double> wxxw = wxxw_of(s, w);
      expect_all_near({a.pass.unit_wxxw.begin() + j * 16, a.pass.unit_wxxw.begin() + (j + 1) * 16}, wxxw);
      expect_all_near({a.pass.unit_wxy.begin() + j * 4, a.pass.unit_wxy.begin() + (j + 1) * 4},
                      {s.y, w * s.y, s.xy, w * s.xy});
      expect_all_near({a.pass.unit_xy.begin() + j * 2, a.pass.unit_xy.begin() + (j + 1) * 2}, {s.y, s.xy});
      EXPECT_NEAR(a.pass.unit_ysq[static_cast<std::size_t>(j)], s.yy, 1e-9);
      EXPECT_NEAR(a.pass.unit_within_ss[static_cast<std::size_t>(j)], s.within, 1e-9);
      EXPECT_EQ(a.pass.case_counts[static_cast<std::size_t>(j)], static_cast<int>(u.cases.size()));
      std::vector<double> xtx(4), wxtx(8);
      a.pass.xtx_r.get_symmetric(a.e, j, 2, xtx.data());
      a.pass.wxtx_r.get(a.e, j, wxtx.data(), 8);
      expect_all_near(xtx, {s.n, s.x, s.x, s.xx});
      expect_all_near(wxtx, {s.n, s.x, w * s.n, w * s.x, s.x, s.xx, w * s.x, w * s.xx});
      for (std::size_t i = 0; i < 16; ++i) total[i] += wxxw[i];
      total_yy += s.yy;
    }
    expect_all_near(a.pass.sum_wxxw, total);
    EXPECT_NEAR(a.pass.total_ysq, total_yy, 1e-9);
    EXPECT_EQ(a.pass.N, 46);
  }
}

// With a fixed slope the per-unit X'y and X'X of all coefficients go to the
// fixed-coefficient stores, and only the intercept is random.  The stores are
// scratch streams when the work streams are open; without them (the default
// for work this small, or -i) everything stays in memory and no scratch file
// is made.
TEST(UnitPass, FixedCoefficientStores) {
  const std::vector<Unit> units = fixture_units();
  enum class Mode { small_default, option_i, streams };
  for (Mode mode : {Mode::small_default, Mode::option_i, Mode::streams}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Analysis a(units);
    a.random(true, false);
    if (mode == Mode::streams) a.use_work_streams();
    if (mode == Mode::option_i) a.e.run.units_in_memory = 1;
    a.run();
    EXPECT_EQ(a.pass.r, 1);
    const bool memory = mode != Mode::streams;
    for (const UnitStore* store : {&a.pass.xtx_r, &a.pass.estep, &a.pass.fixed_xy, &a.pass.fixed_xtx}) {
      EXPECT_EQ(store->in_memory(), memory);
    }
    const auto open_slots = std::count_if(a.e.scratch.slots.begin(), a.e.scratch.slots.end(),
                                          [](const ScratchSlot& slot) { return slot.in_use != 0; });
    EXPECT_EQ(open_slots, memory ? 0 : 6);  // four work streams and the two fixed-coefficient streams
    a.pass.fixed_xy.rewind();
    a.pass.fixed_xtx.rewind();
    for (int j = 0; j < 8; ++j) {
      const Sums s = sums_of(units[static_cast<std::size_t>(j)]);
      std::vector<double> xy(2), xtx(4);
      a.pass.fixed_xy.get(a.e, j, xy.data(), 2);
      a.pass.fixed_xtx.get_symmetric(a.e, j, 2, xtx.data());
      expect_all_near(xy, {s.y, s.xy});
      expect_all_near(xtx, {s.n, s.x, s.x, s.xx});
      EXPECT_NEAR(a.pass.unit_xy[static_cast<std::size_t>(j)], s.y, 1e-9);
    }
    end_unit_pass(a.e, a.pass);
    EXPECT_EQ(a.pass.fixed_streams[0], nullptr);
  }
}

// Cases missing the outcome are dropped; a unit left without cases keeps its
// slot with zero cross-products; group-mean centring uses the means of the
// cases that remain.
TEST(UnitPass, RunTimeDeletion) {
  std::vector<Unit> units = {
      Unit{0.5, {{1.0, 2.0, 1.0}, {9.0, missing_value, 1.0}, {5.0, 4.0, 1.0}}},
      Unit{-0.5, {{2.0, missing_value, 1.0}, {4.0, missing_value, 1.0}}},
      Unit{1.5, {{0.0, 1.0, 1.0}, {2.0, 3.0, 1.0}, {7.0, 2.5, 1.0}}},
      Unit{-1.0, {{1.0, 0.5, 1.0}, {6.0, 1.5, 1.0}, {2.0, 2.0, 1.0}}},
  };
  Analysis a(units, 0);
  a.random(true, false);
  a.e.run.units_in_memory = 1;
  a.m.l1_centering[1] = 1;
  UnitPassSettings s;
  s.deletion = runtime_deletion_set(a.e, a.m, false);
  s.write_scratch_copy = true;
  a.run(s);
  EXPECT_EQ(a.pass.N, 8);
  EXPECT_EQ(a.pass.case_counts, (std::vector<std::int32_t>{2, 0, 3, 3}));
  for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(a.pass.unit_wxxw[i], 0.0);
  EXPECT_NE(a.report().find("\nRun-time deletion has reduced the number of level-1 records to 8\n\n"),
            std::string::npos);
  EXPECT_EQ(a.e.mdm.delete_now, 1);
  // Unit 0 keeps x = 1 and 5: centred about their mean 3, not the stored 5.
  EXPECT_NEAR(a.pass.unit_wxxw[10], 8.0, 1e-12);  // sum of centred x^2 (block row 2, column 2)
  // The scratch copy holds the prepared cases without means.
  {
    std::FILE* f = std::fopen(a.e.scratch.temp_name_1.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ByteReader in(f, a.e.scratch.temp_name_1);
    EXPECT_EQ(in.size(), 4u * 4 + 8u * 3 * 8);
    EXPECT_EQ(in.read_i32(), 2);
    EXPECT_EQ(in.read_f64(), -2.0);
    EXPECT_EQ(in.read_f64(), 2.0);
    std::fclose(f);
  }
}

// A second pass over the scratch copy, without means or preparation, gives
// the cross-products of the first.
TEST(UnitPass, SecondPassReadsTheScratchCopy) {
  Analysis a(fixture_units());
  a.random(true, true);
  a.e.run.units_in_memory = 1;
  a.m.l1_centering[1] = 2;
  UnitPassSettings s;
  s.write_scratch_copy = true;
  a.run(s);
  const std::vector<double> first = a.pass.unit_wxxw;
  const std::vector<double> ols = a.pass.ols_coef;
  use_work_file_stream(a.e, a.d, a.e.scratch.temp_name_1);
  UnitPassSettings later;
  later.with_means = false;
  later.prepare = false;
  begin_unit_pass(a.e, a.m, a.pass);
  run_unit_pass(a.e, a.m, a.d, later, a.pass);
  expect_all_near(a.pass.unit_wxxw, first);
  expect_all_near(a.pass.ols_coef, ols);
  EXPECT_EQ(a.d.stream.reader, nullptr);  // closed at the end of the pass
}

// A level-2 weight alone leaves the case rows unweighted and weights the
// totals by the unit weights normalised to mean 1.
TEST(UnitPass, LevelTwoWeightOnly) {
  std::vector<Unit> units = fixture_units();
  // The weight replaces W: a positive level-2 variable.
  const double weights[8] = {1.0, 2.0, 0.5, 1.5, 3.0, 1.0, 2.0, 1.0};
  for (std::size_t j = 0; j < 8; ++j) units[j].w = weights[j];
  Analysis a(units);
  a.random(true, true);
  a.e.run.units_in_memory = 1;
  a.m.l2_weight_var = 1;
  for (int pos = 0; pos < 2; ++pos) a.m.l2_predictors(0, pos)[1] = end_of_list;
  a.m.fixed_effect_count = 2;
  UnitPassSettings s;
  s.weighted = true;
  a.run(s);
  const double mean = 12.0 / 8.0;
  std::vector<double> total(4, 0.0);
  for (std::size_t j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    const double w = weights[j] / mean;
    EXPECT_NEAR(a.d.level2_weights[j], w, 1e-12);
    const Sums sm = sums_of(units[j]);
    const std::vector<double> block = {w * sm.n, w * sm.x, w * sm.x, w * sm.xx};
    expect_all_near({a.pass.unit_wxxw.begin() + static_cast<long>(j) * 4, a.pass.unit_wxxw.begin() + static_cast<long>(j + 1) * 4}, block);
    for (std::size_t i = 0; i < 4; ++i) total[i] += block[i];
    EXPECT_NEAR(a.pass.unit_ysq[j], sm.yy, 1e-9);  // rows unweighted
  }
  expect_all_near(a.pass.sum_wxxw, total);
  for (double v : a.d.level1_weights) EXPECT_EQ(v, 0.0);
}

TEST(UnitPass, WeightsMustBePositive) {
  struct Case {
    const char* name;
    int l1_weight, l2_weight, vknown;
    const char* message;
  };
  for (const Case& c : {Case{"level-1", 3, 0, 0, "Level-1 weights must be positive!\n"},
                        Case{"variance known", 0, 0, 3, "Variance knownweights must be positive!\n"},
                        Case{"level-2", 0, 1, 0, "Level-2 weights must be positive!\n"}}) {
    SCOPED_TRACE(c.name);
    std::vector<Unit> units = fixture_units();
    units[3].cases[2][2] = 0.0;  // a level-1 weight of exactly 0
    units[5].w = c.l2_weight ? 0.0 : units[5].w;
    Analysis a(units);
    a.random(true, true);
    a.e.run.units_in_memory = 1;
    a.m.l1_weight_var = c.l1_weight;
    a.m.l2_weight_var = c.l2_weight;
    a.m.vknown_var = c.vknown;
    UnitPassSettings s;
    s.weighted = c.l1_weight || c.l2_weight;
    EXPECT_EQ(run_end_status([&] { a.run(s); }), 1);
    EXPECT_NE(a.report().find(c.message), std::string::npos);
    EXPECT_NE(a.console->out().find(c.message), std::string::npos);
  }
}

TEST(UnitPass, OutcomeAllZeros) {
  std::vector<Unit> units = fixture_units();
  for (Unit& u : units)
    for (auto& c : u.cases) c[1] = 0.0;
  Analysis a(units);
  a.random(false, false);
  a.e.run.units_in_memory = 1;
  EXPECT_EQ(run_end_status([&] { a.run(); }), 1);
  EXPECT_NE(a.report().find("The outcome variable is all zeros!"), std::string::npos);
}

}  // namespace
}  // namespace trv
