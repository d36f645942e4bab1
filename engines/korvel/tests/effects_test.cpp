// Effects decomposition: the effect matrices and their delta-method standard errors against
// finite differences of the effect matrices, and the printed effects of a recursive path
// model against the independent computation of testdata/e1_effects/make_expected.py.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation_fixture.h"
#include "output/effects.h"
#include "output/solution.h"
#include "r2_fixture.h"
#include "report_util.h"

namespace korvel {
namespace {

using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using reporttest::expectFinite;
using reporttest::findRecord;
using reporttest::parseMatrix;

// The seven effect matrices as one vector, and their errors likewise.
std::vector<double> flat(const Effects& e) {
  std::vector<double> v;
  // The order of the matrices has to be the same in both overloads, because expectDeltaMethod
  // pairs an effect with its error by position alone. An empty matrix adds no elements, so a model
  // that forms fewer effects just gives a shorter vector.
  for (const auto* m : {&e.total, &e.indirect, &e.etaTotal, &e.etaIndirect, &e.yTotal,
                        &e.yIndirect, &e.ksiOnY})
    v.insert(v.end(), m->begin(), m->end());
  return v;
}

std::vector<double> flat(const EffectErrors& e) {
  std::vector<double> v;
  for (const auto* m : {&e.total, &e.indirect, &e.etaTotal, &e.etaIndirect, &e.yTotal,
                        &e.yIndirect, &e.ksiOnY})
    v.insert(v.end(), m->begin(), m->end());
  return v;
}

// Standard errors by finite differences: J V J' / d, J the derivatives of the effects with
// respect to the free parameters (every position of a parameter moved together).
void expectDeltaMethod(estest::Problem& pr) {
  State& st = pr.st;
  st.dim.slot(slot::NOBS) = 101;
  const int q = pr.noi();
  // v is the packed lower triangle of a q by q covariance matrix, which for 5 parameters takes 15
  // elements.
  auto v = piece(st.work, st.dim.slot(slot::E), int64_t{q} * (q + 1) / 2);
  // An invented covariance matrix: the diagonal runs 0.6, 0.7, ... and element (2,1) is 0.02 / 2 =
  // 0.01. The small nonzero covariances bring the cross terms of J V J' into the comparison while
  // the diagonal still dominates, so the variances cannot turn negative.
  for (int i = 1; i <= q; ++i)
    for (int j = 1; j <= i; ++j)
      v[static_cast<size_t>(engines::idx(i, j) - 1)] = i == j ? 0.5 + 0.1 * i : 0.02 / (1 + i - j);
  const Effects e = effectMatrices(st);
  const std::vector<double> se = flat(effectErrors(st, e, v));
  const std::vector<double> base = flat(e);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(se.size(), base.size());

  const int64_t ilo = st.dim.slot(slot::ILO), isol = st.dim.slot(slot::ISOL);
  // With central differences the truncation error is of order h squared, about 1e-12, and the
  // rounding error about 1e-16 / h = 1e-10, both well below the 1e-7 allowed at the end.
  const double h = 1e-6;
  std::vector<std::vector<double>> jac;
  for (int p = 1; p <= q; ++p) {
    // Adds the step to every position whose parameter number is p, so that positions sharing one
    // number move as a single parameter. Positions with another number keep their value.
    const auto shift = [&](double by) {
      for (int64_t k = 1; k <= st.dim.slot(slot::NPRG); ++k)
        if (st.work.getInt(ilo, k) == p) st.work[isol + k - 1] += by;
    };
    shift(h);
    const auto up = flat(effectMatrices(st));
    shift(-2 * h);
    const auto down = flat(effectMatrices(st));
    // The steps +h, -2h and +h add up to zero. Without the last one the next parameter would be
    // differentiated at a displaced solution.
    shift(h);
    std::vector<double> d(base.size());
    for (size_t k = 0; k < d.size(); ++k) d[k] = (up[k] - down[k]) / (2 * h);
    jac.push_back(d);
  }
  const double div = seDivisor(st);
  // The variance of effect k is the double sum over a and b of J(a,k) V(a,b) J(b,k). It runs over
  // the full square, so each covariance counts twice. An effect that no parameter moves has s = 0,
  // and its error is then expected to be zero as well.
  for (size_t k = 0; k < base.size(); ++k) {
    double s = 0.0;
    for (int a = 1; a <= q; ++a)
      for (int b = 1; b <= q; ++b)
        s += jac[static_cast<size_t>(a - 1)][k] * v[static_cast<size_t>(engines::idx(a, b) - 1)] *
             jac[static_cast<size_t>(b - 1)][k];
    EXPECT_NEAR(se[k], std::sqrt(s / div), 1e-7) << k;
  }
}

TEST(Effects, MatricesAndTheirStandardErrors) {
  // LY, LX, BE (non-recursive), GA: A = (I - B)^-1 with B = [[0, .1], [.4, 0]]
  auto pr = estest::fullModel(0, false);
  const Effects e = effectMatrices(pr.st);
  // The determinant is 0.96, so A is about [[1.0417, 0.1042], [0.4167, 1.0417]]. With GA = (0.5,
  // 0.2) the total effects come to 0.5417 and 0.4167, and the second indirect effect to 0.4167 -
  // 0.2 = 0.2167.
  const double det = 1.0 - 0.1 * 0.4;
  const double a[2][2] = {{1.0 / det, 0.1 / det}, {0.4 / det, 1.0 / det}};
  ASSERT_EQ(e.total.size(), 2u);
  EXPECT_NEAR(e.total[0], a[0][0] * 0.5 + a[0][1] * 0.2, 1e-14);
  EXPECT_NEAR(e.total[1], a[1][0] * 0.5 + a[1][1] * 0.2, 1e-14);
  EXPECT_NEAR(e.indirect[1], e.total[1] - 0.2, 1e-14);
  // The matrices are stored row by row: element 1 of a 2 by 2 matrix is row 1, column 2, and
  // element 3 is row 2, column 2.
  EXPECT_NEAR(e.etaIndirect[1], a[0][1] - 0.1, 1e-14);
  // LY = [[1, 0], [.8, .3]]: the y-variables' total effects L A
  EXPECT_NEAR(e.yTotal[3], 0.8 * a[0][1] + 0.3 * a[1][1], 1e-14);
  EXPECT_NEAR(e.ksiOnY[1], 0.8 * e.total[0] + 0.3 * e.total[1], 1e-14);
  expectDeltaMethod(pr);

  // without BE only the effects of the ksis on the ys are formed: LY G
  estest::Layout s;
  s.p = 2; s.q = 1; s.m = 2; s.n = 1;
  s.ly = s.lx = s.ga = s.ph = s.ps = s.te = true;
  estest::Problem nb(s);
  nb.set(1, mat::LY, 1, 1, 1.0);
  nb.set(1, mat::LY, 2, 1, 0.7, 1);
  nb.set(1, mat::LY, 2, 2, 0.4, 2);
  nb.set(1, mat::LX, 1, 1, 1.0);
  nb.set(1, mat::GA, 1, 1, 0.5, 3);
  nb.set(1, mat::GA, 2, 1, -0.3, 4);
  // PH does not enter LY G, so the derivatives with respect to parameter 5 are zero and its
  // variance must not reach the errors.
  nb.set(1, mat::PH, 1, 1, 1.0, 5);
  const Effects f = effectMatrices(nb.st);
  EXPECT_TRUE(f.total.empty());
  ASSERT_EQ(f.ksiOnY.size(), 2u);
  // 0.35 - 0.12 = 0.23, the effect on the second y through both etas.
  EXPECT_NEAR(f.ksiOnY[1], 0.7 * 0.5 + 0.4 * -0.3, 1e-14);
  expectDeltaMethod(nb);
}

// Printed value and standard error of a cell; fails the test when the cell is missing.
reporttest::Cell cell(const std::map<std::string, reporttest::Cell>& m, const std::string& key) {
  EXPECT_EQ(m.count(key), 1u) << key;
  // An empty cell is returned for a missing key because at() would throw and end the test before
  // the remaining cells are compared.
  return m.count(key) ? m.at(key) : reporttest::Cell{};
}

TEST(EffectsCli, RecursivePathModel) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "e1_effects", "path.ks8", "path.out"), 0);
  const auto rep = lines(readFile(dir.file("path.out")));
  const auto ex = r2test::expected("e1_effects");
  const size_t head = findRecord(rep, " Total and Indirect Effects");
  // findRecord gives the number of lines when nothing matches, so this comparison means that the
  // heading was found. The checks for absent text further down use the same convention with
  // equality.
  ASSERT_LT(head, rep.size());
  struct Block {
    const char* title;
    const char* prefix;
    int rows, cols;
    const char* colLabel;  // "X" or "Y"
  };
  const Block blocks[] = {{"Total Effects of X on Y", "total_xy", 3, 2, "X"},
                          {"Indirect Effects of X on Y", "indirect_xy", 3, 2, "X"},
                          {"Total Effects of Y on Y", "total_yy", 3, 3, "Y"},
                          {"Indirect Effects of Y on Y", "indirect_yy", 3, 3, "Y"}};
  for (const Block& b : blocks) {
    const auto m = parseMatrix(rep, head, b.title);
    ASSERT_EQ(m.size(), static_cast<size_t>(b.rows * b.cols)) << b.title;
    for (int i = 1; i <= b.rows; ++i)
      for (int j = 1; j <= b.cols; ++j) {
        const std::string tag = std::string(b.prefix) + "_" + std::to_string(i) + "_" + std::to_string(j);
        const auto c = cell(m, "Y" + std::to_string(i) + "|" + b.colLabel + std::to_string(j));
        // 0.0005 is half a unit of the third decimal, the most that rounding to three decimals can
        // change a value.
        EXPECT_NEAR(c.est, ex.at(tag), 0.0005 + 1e-6) << tag;
        const double se = ex.at("se_" + tag);
        EXPECT_EQ(c.hasSe, se > 1e-9) << tag;  // zero effects have no standard error
        if (c.hasSe) {
          EXPECT_NEAR(c.se, se, 0.0005 + 1e-6) << tag;
          // The reference t is the ratio of unrounded values. The tolerance grows with it: a t of
          // 5 may differ by 0.0505.
          EXPECT_NEAR(c.t, ex.at(tag) / se, 0.0005 + 0.01 * std::fabs(ex.at(tag) / se)) << tag;
        }
      }
  }
  const std::string stability = rep[findRecord(rep, "(Stability Index) is", head)];
  // Only the text after the last blank of the line is converted.
  EXPECT_NEAR(std::stod(stability.substr(stability.rfind(' '))), ex.at("stability"), 0.0005);

  // standardized (SC on an observed-variable model gives the standardized kind only)
  const size_t sh = findRecord(rep, " Standardized Total and Indirect Effects");
  ASSERT_LT(sh, rep.size());
  const auto st = parseMatrix(rep, sh, "Standardized Total Effects of X on Y");
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) {
      const std::string tag = "cstd_total_xy_" + std::to_string(i) + "_" + std::to_string(j);
      EXPECT_NEAR(cell(st, "Y" + std::to_string(i) + "|X" + std::to_string(j)).est, ex.at(tag), 0.0005 + 1e-6) << tag;
    }
  EXPECT_EQ(findRecord(rep, "Completely Standardized Total Effects"), rep.size());

  // the printed solution's reduced form: the total effects again, with their errors
  const size_t rf = findRecord(rep, "         Reduced Form");
  // Being less than head also proves that the record exists, since head was checked against the
  // size of the report.
  ASSERT_LT(rf, head);
  const auto red = parseMatrix(rep, rf, "Reduced Form");
  EXPECT_NEAR(cell(red, "Y3|X2").est, ex.at("total_xy_3_2"), 0.0005 + 1e-6);
  EXPECT_NEAR(cell(red, "Y3|X2").se, ex.at("se_total_xy_3_2"), 0.0005 + 1e-6);
  expectFinite(rep);
}

TEST(EffectsCli, WithoutBetaOnlyTheEffectsOnY) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "e1_effects", "nobeta.ks8", "nobeta.out"), 0);
  const auto rep = lines(readFile(dir.file("nobeta.out")));
  const auto ex = r2test::expected("e1_effects");
  const size_t head = findRecord(rep, " Total and Indirect Effects");
  ASSERT_LT(head, rep.size());
  const auto t = parseMatrix(rep, head, "Total Effects of X on Y");
  // Without BE the total effects of X on Y are GAMMA itself, so the table must repeat the
  // estimates and errors printed for that matrix.
  const auto g = parseMatrix(rep, findRecord(rep, "KORVEL Estimates"), "GAMMA");
  ASSERT_EQ(t.size(), 6u);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) {
      const std::string key = "Y" + std::to_string(i) + "|X" + std::to_string(j);
      EXPECT_NEAR(cell(t, key).est, ex.at("nobeta_g_" + std::to_string(i) + "_" + std::to_string(j)), 0.0005 + 1e-6);
      EXPECT_TRUE(cell(t, key).hasSe) << key;
      // Both errors are read back from printed text, so they should agree exactly and need no
      // rounding allowance.
      EXPECT_DOUBLE_EQ(cell(t, key).se, cell(g, key).se) << key;
    }
  // The shortened title matches the tables for X on Y and for Y on Y alike, so neither may appear.
  EXPECT_EQ(findRecord(rep, "Indirect Effects of"), rep.size());
  EXPECT_EQ(findRecord(rep, "Stability Index"), rep.size());
  EXPECT_EQ(findRecord(rep, "Reduced Form"), rep.size());
}

}  // namespace
}  // namespace korvel
