// Pooled least squares and per-unit OLS against the independent references
// of testdata/e1_least_squares/make_fixture.py (mpmath, textbook formulas).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/console.h"
#include "estimation/least_squares.h"
#include "unit_pass_support.h"

namespace trv {
namespace {

using testing::Analysis;
using testing::fixture_expected;
using testing::fixture_units;
using testing::run_end_status;
using testing::Unit;

// Absolute tolerance against the reference values; quantities that follow from a closed formula
// are held to 1e-12 instead.
constexpr double tol = 1e-5;

struct Fit {
  std::vector<double> gamma;
  double sigma2 = 0.0;
  LeastSquaresResult result;
};

// Needs a finished unit pass, because both steps work from what a.run() left in a.pass. The fit
// comes first: it fills gamma and sigma2, and the closing step takes that sigma2 to produce the
// likelihood. Both steps must get the same settings.
Fit least_squares(Analysis& a, const LeastSquaresSettings& s = {}) {
  Fit f;
  least_squares_fit(a.e, a.m, s, a.pass, a.d.level2_weights, f.gamma, f.sigma2);
  f.result = least_squares_close(a.e, a.m, s, a.pass, f.sigma2);
  return f;
}

// A model without random effects, and the same fixed part with random
// effects, reproduce OLS of Y on (1, W, X, W*X): the pooled fit does not
// depend on the random part or on where the per-unit matrices are kept.
TEST(LeastSquares, ReproducesOrdinaryLeastSquares) {
  struct Case {
    const char* name;
    bool random_intercept, random_slope;
    int full_ml;
    bool streams;
  };
  const auto expected = fixture_expected();
  // The cases vary the random part, the likelihood and the storage together, yet all compare with
  // one set of coefficients. Only sigma squared, the standard errors and the likelihood have
  // separate ML and REML references.
  for (const Case& c : {Case{"no random effects", false, false, 0, false},
                        Case{"no random effects, ML", false, false, 1, true},
                        Case{"random intercept and slope", true, true, 0, true},
                        Case{"random intercept and slope in memory, ML", true, true, 1, false},
                        Case{"random intercept, fixed slope", true, false, 0, true}}) {
    SCOPED_TRACE(c.name);
    Analysis a(fixture_units());
    a.random(c.random_intercept, c.random_slope);
    a.m.full_ml = c.full_ml;
    if (c.streams) {
      a.use_work_streams();
    } else {
      a.e.run.units_in_memory = 1;
    }
    a.run();
    const Fit f = least_squares(a);
    const std::string kind = c.full_ml ? "ml" : "reml";
    ASSERT_EQ(a.pass.N, static_cast<long>(expected.at("N")));
    // 46 cases less the 4 coefficients of (1, W, X, W*X).
    EXPECT_EQ(a.pass.N - a.pass.g, 42);  // degrees of freedom of the least-squares table
    EXPECT_NEAR(f.sigma2, expected.at("sigma2_" + kind), tol);
    for (int k = 0; k < 4; ++k) {
      const std::string i = std::to_string(k);
      EXPECT_NEAR(f.gamma[static_cast<std::size_t>(k)], expected.at("gamma" + i), tol);
      // Standard error: sigma^2 times the inverse cross-product.
      const double se = std::sqrt(f.sigma2 * a.pass.wxxw_inverse[static_cast<std::size_t>(k * 4 + k)]);
      EXPECT_NEAR(se, expected.at("se_" + kind + i), tol);
    }
    EXPECT_NEAR(f.result.log_likelihood, expected.at("ll_" + kind), tol);
    // ML counts all 46 cases and REML only the 42 left after the fixed effects, so the constant is
    // 23 ln 2 pi or 21 ln 2 pi.
    const long n_prime = c.full_ml ? 46 : 42;
    EXPECT_NEAR(f.result.likelihood_constant, 0.5 * static_cast<double>(n_prime) * std::log(2.0 * M_PI), 1e-12);
  }
}

// The per-unit blocks W'X'y and W'X'XW that the robust standard errors use
// give the cluster sandwich (HC0) of the least-squares fit.
TEST(LeastSquares, UnitBlocksGiveTheClusterSandwich) {
  const auto expected = fixture_expected();
  Analysis a(fixture_units());
  a.random(false, false);
  a.e.run.units_in_memory = 1;
  a.run();
  const Fit f = least_squares(a);
  // Sum over the units of e_j e_j', where e_j = W'X'y - W'X'XW gamma is the unit's share of the
  // score. Summing within a unit before taking the product is what lets cases of the same unit be
  // correlated.
  std::vector<double> meat(16, 0.0);
  for (int j = 0; j < 8; ++j) {
    double e[4];
    for (int k = 0; k < 4; ++k) {
      // The blocks of all units lie one after another, 4 numbers per unit here and 16 in the
      // matrix below. For unit 2, row 1, column 3 the matrix offset is 32 + 4 + 3 = 39.
      e[k] = a.pass.unit_wxy[static_cast<std::size_t>(j * 4 + k)];
      for (int l = 0; l < 4; ++l) {
        e[k] -= a.pass.unit_wxxw[static_cast<std::size_t>(j * 16 + k * 4 + l)] * f.gamma[static_cast<std::size_t>(l)];
      }
    }
    for (int k = 0; k < 4; ++k)
      for (int l = 0; l < 4; ++l) meat[static_cast<std::size_t>(k * 4 + l)] += e[k] * e[l];
  }
  const std::vector<double>& inv = a.pass.wxxw_inverse;
  for (int k = 0; k < 4; ++k) {
    // Diagonal element k of inverse * meat * inverse. HC0 applies no small-sample factor, and
    // sigma squared does not enter, since the meat already carries the residual variation.
    double v = 0.0;
    for (int a1 = 0; a1 < 4; ++a1)
      for (int b1 = 0; b1 < 4; ++b1) {
        v += inv[static_cast<std::size_t>(k * 4 + a1)] * meat[static_cast<std::size_t>(a1 * 4 + b1)] *
             inv[static_cast<std::size_t>(b1 * 4 + k)];
      }
    EXPECT_NEAR(std::sqrt(v), expected.at("robust_se" + std::to_string(k)), tol);
  }
}

TEST(LeastSquares, LevelOneWeightsGiveWeightedLeastSquares) {
  const auto expected = fixture_expected();
  Analysis a(fixture_units());
  a.random(true, true);
  a.e.run.units_in_memory = 1;
  a.m.l1_weight_var = 3;
  // Weighting is switched on twice, here for the pass that builds the cross-products and below for
  // the fit that uses them; the two must agree.
  UnitPassSettings s;
  s.weighted = true;
  a.run(s);
  LeastSquaresSettings ls;
  ls.weighted = true;
  const Fit f = least_squares(a, ls);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(f.gamma[static_cast<std::size_t>(k)], expected.at("wls_gamma" + std::to_string(k)), tol);
  }
  EXPECT_NEAR(f.sigma2, expected.at("wls_sigma2"), tol);
  // A weighted run prints no OLS rows and no averages.
  EXPECT_EQ(a.report().find("average OLS"), std::string::npos);
}

// Per-unit OLS rows equal separate least-squares fits within each unit; the
// unit with a single case has none and stays in the estimation.
TEST(LeastSquares, UnitOlsRowsAreSeparateFits) {
  const auto expected = fixture_expected();
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "memory");
    Analysis a(fixture_units());
    a.random(true, true);
    // Asks for a row for each of the 8 units, so a missing row can only come from the unit without
    // coefficients.
    a.m.lev1ols_count = 8;
    if (streams) {
      a.use_work_streams();
    } else {
      a.e.run.units_in_memory = 1;
    }
    a.run();
    least_squares(a);
    EXPECT_EQ(a.pass.usable_units, 7);
    std::string rows;
    double sums[2] = {0.0, 0.0};
    for (int j = 0; j < 8; ++j) {
      const double* b = &a.pass.ols_coef[static_cast<std::size_t>(j) * 2];
      // Unit 6 has a single case, too few for an intercept and a slope. Its place in ols_coef is
      // kept and marked with missing_value, so the index j * 2 stays right for the units after it.
      if (j == 6) {
        EXPECT_EQ(b[0], missing_value);
        continue;
      }
      const double b0 = expected.at("ols" + std::to_string(j) + "_0");
      const double b1 = expected.at("ols" + std::to_string(j) + "_1");
      EXPECT_NEAR(b[0], b0, tol) << "unit " << j;
      EXPECT_NEAR(b[1], b1, tol) << "unit " << j;
      // The rows are joined into one string and searched as a block, so U7 must follow U5 directly
      // and the printed values must agree with the reference in all five decimals.
      rows += format_text("%12s %12.5lf    %12.5lf    \n", ("U" + std::to_string(j)).c_str(), b0, b1);
      sums[0] += b0;
      sums[1] += b1;
    }
    const std::string report = a.report();
    EXPECT_NE(report.find(rows), std::string::npos) << report;
    EXPECT_NE(report.find("\n\nNote: OLS level-1 coefficients were computed for only 7 of 8 units that had\n"
                          "      sufficient data for estimation.\n"),
              std::string::npos);
    // The averages divide by the 7 usable units, not by all 8.
    EXPECT_NE(report.find(format_text("\n\nThe average OLS level-1 coefficient for INTRCPT1 = %12.5lf\n"
                                      "The average OLS level-1 coefficient for        X = %12.5lf\n",
                                      sums[0] / 7, sums[1] / 7)),
              std::string::npos)
        << report;
    // The inverse of the unit without OLS coefficients is marked in store d.
    a.pass.ols_inverse.rewind();
    std::vector<double> inverse(4);
    for (int j = 0; j <= 6; ++j) a.pass.ols_inverse.get_symmetric(a.e, j, 2, inverse.data());
    EXPECT_EQ(inverse[0], missing_value);
  }
}

TEST(LeastSquares, OlsRowCountFollowsLev1ols) {
  for (int count : {0, 3, 20}) {
    SCOPED_TRACE(count);
    Analysis a(fixture_units());
    a.random(true, true);
    a.e.run.units_in_memory = 1;
    a.m.lev1ols_count = count;
    a.run();
    least_squares(a);
    const std::string report = a.report();
    int printed = 0;
    for (int j = 0; j < 8; ++j) {
      // The label is right-aligned in 12 columns and followed by a blank, as in the OLS rows, so
      // the search finds rows and not other mentions of a unit.
      if (report.find(format_text("%12s ", ("U" + std::to_string(j)).c_str())) != std::string::npos) ++printed;
    }
    // A count above the number of units is no error: 20 prints the 7 rows that exist.
    EXPECT_EQ(printed, count == 0 ? 0 : count == 3 ? 3 : 7);
  }
}

// Units whose X'X is invertible but ill-conditioned (x = 10, 10.01, 10.02)
// fail the conditioning check; the note needs more than half of them.
TEST(LeastSquares, ConditioningNoteNeedsMoreThanHalf) {
  struct Case {
    int failing;
    bool note;
  };
  // Two of four units is exactly half and prints no note; three of four does.
  for (const Case& c : {Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.failing);
    std::vector<Unit> units;
    for (int j = 0; j < 4; ++j) {
      Unit u;
      u.w = j;
      if (j < c.failing) {
        // The squared deviations of x sum to only 0.0002, so the determinant of X'X is 3 * 0.0002
        // = 0.0006 beside entries of about 300: not singular, but badly conditioned.
        u.cases = {{10.0, 1.0, 1.0}, {10.01, 2.0, 1.0}, {10.02, 2.5, 1.0}};
      } else {
        u.cases = {{-1.0, 1.0 + j, 1.0}, {0.0, 2.0, 1.0}, {1.5, 0.5 * j, 1.0}};
      }
      units.push_back(u);
    }
    Analysis a(units);
    a.random(true, true);
    a.e.run.units_in_memory = 1;
    a.run();
    least_squares(a);
    EXPECT_EQ(a.pass.failed_conditioning, c.failing);
    // A unit that fails the check also drops out of the usable ones. One usable unit is enough for
    // the run to go on.
    EXPECT_EQ(a.pass.usable_units, 4 - c.failing);
    const std::string note = format_text(
        "Note: %d of 4 units failed the conditioning check for inversion of the\n"
        "level-1 predictor matrix.  You may wish to modify the metrics of one or more\n"
        "of the level-1 predictors to reduce collinearity and ill-conditioning.\n",
        c.failing);
    EXPECT_EQ(a.report().find(note) != std::string::npos, c.note);
  }
}

TEST(LeastSquares, StopsWithoutUsableUnitOrFixedPart) {
  struct Case {
    const char* name;
    bool constant_w;   // W constant 0: the fixed part is singular
    bool single_case;  // every unit has one case: no OLS coefficients
    int status;
  };
  for (const Case& c : {Case{"no unit with OLS coefficients", false, true, 16},
                        Case{"singular fixed part", true, false, 11}}) {
    SCOPED_TRACE(c.name);
    std::vector<Unit> units;
    for (int j = 0; j < 5; ++j) {
      Unit u;
      // With W constant 0 the columns W and W*X of the fixed part are zero. Otherwise W runs from
      // -2 to 2, and even with one case per unit the five rows keep rank 4, so the first case ends
      // for its lack of OLS coefficients and not for a singular fixed part.
      u.w = c.constant_w ? 0.0 : j - 2.0;
      u.cases = {{(j % 2) * 1.5 + j * j * 0.1, 1.0 + j, 1.0}};
      if (!c.single_case) u.cases.push_back({1.0 - j, 2.0, 1.0});
      if (!c.single_case) u.cases.push_back({2.0, 0.5 * j, 1.0});
      units.push_back(u);
    }
    Analysis a(units);
    a.random(true, true);
    a.e.run.units_in_memory = 1;
    // The pass and the fit both run inside the call, so the status counts whichever of them ends
    // the run.
    const int status = run_end_status([&] {
      a.run();
      least_squares(a);
    });
    EXPECT_EQ(status, c.status);
  }
}

TEST(LeastSquares, OlsHeader) {
  Analysis a(fixture_units());
  a.random(true, true);
  a.e.run.units_in_memory = 1;
  // The header needs only the started pass; no unit has been processed yet.
  begin_unit_pass(a.e, a.m, a.pass);
  print_ols_header(a.e, a.pass, true, {});
  print_ols_header(a.e, a.pass, false, {});
  const std::string rule23 = " " + std::string(23, '-') + "\n";
  const std::string rule78 = " " + std::string(78, '-') + "\n";
  const std::string body = " Level-1 OLS regressions\n" + rule23 + "\n Level-2 Unit     INTRCPT1           X slope  \n" + rule78;
  // Only the call with true begins with a form feed; the rest of the two headers is the same.
  EXPECT_EQ(a.report(), "\f" + body + body);
}

TEST(LeastSquares, BlockHeadAndLikelihoodLines) {
  for (int full_ml : {0, 1}) {
    Analysis a(fixture_units());
    a.m.full_ml = full_ml;
    print_least_squares_head(a.e, 1.5);
    print_least_squares_likelihood(a.e, a.m, -81.25);
    const std::string rule23 = " " + std::string(23, '-') + "\n";
    // The deviance is -2 * -81.25 = 162.5. ML counts the 4 fixed effects and sigma squared, 5
    // parameters; REML counts sigma squared alone.
    EXPECT_EQ(a.report(), "\n\n Least Squares Estimates\n" + rule23 + "\n sigma_squared =      1.50000\n\n" +
                              "\n The least-squares likelihood value = -81.250000\n Deviance =    162.50000\n" +
                              (full_ml ? " Number of estimated parameters =    5\n"
                                       : " Number of estimated parameters =    1\n"));
  }
}

// Half of ln 2 pi for every case, odd counts included.
TEST(LeastSquares, LikelihoodConstantIsHalfLnTwoPiPerCase) {
  // The odd count needs 43 / 2 = 21.5; halving it as an integer would lose 0.919, half of ln 2 pi.
  EXPECT_NEAR(likelihood_constant(43), 21.5 * std::log(2.0 * M_PI), 1e-12);
  EXPECT_NEAR(likelihood_constant(42), 21.0 * std::log(2.0 * M_PI), 1e-12);
  EXPECT_NEAR(likelihood_constant(1), 0.5 * std::log(2.0 * M_PI), 1e-12);
}

TEST(LeastSquares, NoDegreesOfFreedomForSigma) {
  std::vector<Unit> units;
  // Two units of two cases give 4 cases for 4 coefficients, leaving 46's counterpart at 4 - 4 = 0
  // degrees of freedom. X differs within each unit and W between them, so the fixed part itself is
  // not singular and the status is 18, not 11.
  for (int j = 0; j < 2; ++j) units.push_back(Unit{j * 1.0, {{1.0 + j, 2.0, 1.0}, {3.0, 1.0 + j, 1.0}}});
  Analysis a(units);
  a.random(false, false);
  a.e.run.units_in_memory = 1;
  EXPECT_EQ(run_end_status([&] {
              a.run();
              least_squares(a);
            }),
            18);
}

}  // namespace
}  // namespace trv
