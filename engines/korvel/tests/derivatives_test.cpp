#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation/structural.h"
#include "estimation_fixture.h"

namespace korvel {
namespace {

using estest::Problem;

// Sigma (packed) and mu of the model with element (k, i, j) of group 1 set to value.
std::vector<double> moments(Problem& pr, int k, int i, int j, double value) {
  const int64_t at = pr.st.dim.slot(slot::ISOL) + pr.position(1, k, i, j) - 1;
  const double old = pr.st.work[at];
  pr.st.work[at] = value;
  int status = 0;
  double f = 0.0;
  sigma(pr.st, status, f);
  pr.st.work[at] = old;
  const int64_t sig = pr.st.dim.slot(slot::SIG);
  const int n = pr.ppq2 + (pr.st.means.w(1) ? pr.ippq : 0);
  std::vector<double> out(static_cast<size_t>(n));
  for (int t = 0; t < n; ++t) out[static_cast<size_t>(t)] = pr.st.work[sig + t];
  return out;
}

struct Element {
  int k, i, j;
};

// Every element of every matrix of the full model with means, fixed or free.
std::vector<Element> allElements(const Problem& pr) {
  std::vector<Element> all;
  const estest::Layout& s = pr.sp;
  const int rows[] = {0, s.p, s.q, s.m, s.m, s.n, s.m, pr.ippq, 0, s.p, s.q, s.m, s.n};
  for (int k = 1; k <= 12; ++k) {
    if (k == mat::TD) continue;
    for (int i = 1; i <= rows[k]; ++i) {
      const int last = k >= 9 ? 1 : (k >= 5 ? i : static_cast<int>(pr.cols[k]));
      for (int j = 1; j <= last; ++j) all.push_back({k, i, j});
    }
  }
  return all;
}

// delta in mode 0 against central differences of sigma's moments, for every element; a
// diagonal PH or PS element comes out doubled, everything else exact.
TEST(Derivatives, VectorModeMatchesDifferences) {
  Problem pr = estest::fullModel(0, true);
  const std::vector<double> x = pr.x();
  unpck(pr.st, x);
  const int n = pr.ppq2 + pr.ippq;
  for (const Element& e : allElements(pr)) {
    SCOPED_TRACE("matrix " + std::to_string(e.k) + " (" + std::to_string(e.i) + "," +
                 std::to_string(e.j) + ")");
    const int64_t at = pr.st.dim.slot(slot::ISOL) + pr.position(1, e.k, e.i, e.j) - 1;
    const double v = pr.st.work[at], h = 1e-6;
    const std::vector<double> up = moments(pr, e.k, e.i, e.j, v + h);
    const std::vector<double> down = moments(pr, e.k, e.i, e.j, v - h);
    int status = 0;
    double f = 0.0;
    sigma(pr.st, status, f);
    std::vector<double> d(static_cast<size_t>(n) + 1);
    delta(pr.st, e.k, e.i, e.j, d, 0);
    const double factor = (e.k == mat::PH || e.k == mat::PS) && e.i == e.j ? 2.0 : 1.0;
    for (int t = 0; t < n; ++t)
      EXPECT_NEAR(d[static_cast<size_t>(t)], factor * (up[t] - down[t]) / (2 * h), 1e-7)
          << "position " << t + 1;
  }
}

// Mode 1 contracts the exact derivative: with V = 1 everywhere it is the sum of the
// derivative's elements, not twice that for a diagonal PH element.
TEST(Derivatives, ContractedModeIsExact) {
  Problem pr = estest::fullModel(0, true);
  unpck(pr.st, pr.x());
  int status = 0;
  double f = 0.0;
  sigma(pr.st, status, f);
  const int n = pr.ppq2 + pr.ippq;
  std::vector<double> ones(static_cast<size_t>(n) + 1, 1.0), d(static_cast<size_t>(n) + 1);
  for (const Element& e : allElements(pr)) {
    delta(pr.st, e.k, e.i, e.j, d, 0);
    double sum = 0.0;
    for (int t = 0; t < n; ++t) sum += d[static_cast<size_t>(t)];
    const double factor = (e.k == mat::PH || e.k == mat::PS) && e.i == e.j ? 0.5 : 1.0;
    EXPECT_NEAR(delta(pr.st, e.k, e.i, e.j, ones, 1), factor * sum, 1e-12)
        << "matrix " << e.k << " (" << e.i << "," << e.j << ")";
  }
}

TEST(Derivatives, DiagonalPhiSumsOverTheYBlock) {
  Problem pr = estest::fullModel(0, false);
  unpck(pr.st, pr.x());
  int status = 0;
  double f = 0.0;
  sigma(pr.st, status, f);
  // V = 1 on the y-block only: the value is the sum of I2_1 I2_1' over its packed positions
  std::vector<double> v(static_cast<size_t>(pr.ppq2) + 1, 0.0);
  v[0] = v[1] = v[2] = 1.0;
  const int64_t i2 = pr.st.dim.slot(slot::I2);
  const double a = pr.st.work[i2], b = pr.st.work[i2 + 1];
  EXPECT_NEAR(delta(pr.st, mat::PH, 1, 1, v, 1), a * a + a * b + b * b, 1e-14);
}

TEST(Derivatives, SkippedMatrices) {
  Problem pr = estest::fullModel(0, true);
  MatrixShape s;
  EXPECT_EQ(kkc(pr.st, mat::TE, s), 0);
  EXPECT_EQ(s.rows, 4);
  EXPECT_EQ(s.size, 10);
  EXPECT_EQ(s.sym, 1);
  EXPECT_EQ(kkc(pr.st, mat::TD, s), 1);
  EXPECT_EQ(kkc(pr.st, mat::KA, s), 0);
  EXPECT_EQ(s.rows, 1);
  EXPECT_EQ(s.cols, 1);
  EXPECT_EQ(kkc(pr.st, mat::GA, s), 0);
  EXPECT_EQ(s.cols, 1);
  EXPECT_EQ(s.sym, 0);

  // PH held equal to the x-moments: skipped, but its positions are stepped over
  pr.st.dim.mpat(mat::PH) = 9;
  EXPECT_EQ(kkc(pr.st, mat::PH, s), 1);
  EXPECT_EQ(s.size, 1);
  pr.st.dim.mpat(mat::LX) = -1;
  EXPECT_EQ(kkc(pr.st, mat::LX, s), 1);
  Problem plain = estest::fullModel(0, false);
  EXPECT_EQ(kkc(plain.st, mat::TY, s), 1);
}

// der: every free element adds -w delta to its parameter; an element of a skipped PH adds
// nothing and the elements behind it keep their positions; two positions of one parameter add.
TEST(Derivatives, GradientAssembly) {
  Problem pr = estest::fullModel(0, false);
  const std::vector<double> x = pr.x();
  unpck(pr.st, x);
  int status = 0;
  double f = 0.0;
  sigma(pr.st, status, f);
  const int noi = pr.noi();
  std::vector<double> v(static_cast<size_t>(pr.ppq2) + 1, 0.0);
  for (int t = 0; t < pr.ppq2; ++t) v[static_cast<size_t>(t)] = 0.1 * (t + 1);
  const int phParam = 8, psParam = 9;

  std::vector<double> g(static_cast<size_t>(noi), 0.0);
  der(pr.st, g, v, 0.5, 0);
  EXPECT_NEAR(g[phParam - 1], -0.5 * delta(pr.st, mat::PH, 1, 1, v, 1), 1e-15);
  EXPECT_NEAR(g[psParam - 1], -0.5 * delta(pr.st, mat::PS, 1, 1, v, 1), 1e-15);

  pr.st.dim.mpat(mat::PH) = 9;
  std::vector<double> skipped(static_cast<size_t>(noi), 0.0);
  der(pr.st, skipped, v, 0.5, 0);
  EXPECT_EQ(skipped[phParam - 1], 0.0);
  EXPECT_EQ(skipped[psParam - 1], g[psParam - 1]);
  pr.st.dim.mpat(mat::PH) = 0;

  // PS(2,2) takes PS(1,1)'s number
  pr.st.work.setInt(pr.st.dim.slot(slot::ILO), pr.position(1, mat::PS, 2, 2), psParam);
  std::vector<double> tied(static_cast<size_t>(noi), 0.0);
  der(pr.st, tied, v, 1.0, 0);
  EXPECT_NEAR(tied[psParam - 1],
              -(delta(pr.st, mat::PS, 1, 1, v, 1) + delta(pr.st, mat::PS, 2, 2, v, 1)), 1e-14);
}

TEST(Derivatives, DotOfEmptyRangeIsZero) {
  const std::vector<double> a = {1, 2, 3}, b = {4, 5, 6};
  EXPECT_EQ(dot(a, b, 3), 32.0);
  EXPECT_EQ(dot(a, b, 0), 0.0);
  EXPECT_EQ(dot(a, b, -2), 0.0);
}

// The structural-model moments on the full model's values (positions: LY 1, LX 5, BE 7, GA 11,
// PH 13, PS 14, TE 17, TY 27, TX 29, AL 31, KA 33, Cov(eta) 34, E(eta) 37).
struct Structural {
  std::vector<int32_t> table = {1, 5, 7, 11, 13, 14, 17, 0, 27, 29, 31, 33, 34, 37};
  std::vector<double> par = {1.0, 0.0, 0.8, 0.3,  // LY
                             1.0, 0.7,            // LX
                             0.0, 0.1, 0.4, 0.0,  // BE
                             0.5, 0.2,            // GA
                             1.2,                 // PH
                             0.6, 0.1, 0.5,       // PS
                             0.35, 0, 0.40, 0.05, 0, 0.45, 0, 0, 0, 0.50,  // TE
                             0.1, -0.2, 0.3, 0.0, 0.0, 0.2, 0.4,           // TY TX AL KA
                             0, 0, 0, 0, 0};
  // free elements: matrix, row, column, number; PS and TE given above the diagonal, and
  // LY(2,1) and LX(2,1) sharing number 1
  std::vector<int32_t> records = {1, 2, 1, 1,  2, 2, 1, 1,  1, 2, 2, 2,  3, 2, 1, 3,
                                  3, 1, 2, 4,  4, 1, 1, 5,  4, 2, 1, 6,  5, 1, 1, 7,
                                  6, 1, 2, 8,  6, 2, 2, 9,  7, 1, 3, 10, 7, 2, 2, 11,
                                  9, 2, 1, 12, 10, 1, 1, 13, 11, 2, 1, 14, 12, 1, 1, 15,
                                  8, 1, 1, 16, 1, 1, 1, 0};
  static constexpr int nsig = 14;
  std::vector<double> mu = std::vector<double>(4), sigma = std::vector<double>(10);
  int err = -1;
  void run(std::vector<double>* d = nullptr) {
    std::vector<double> none;
    compsigma(2, 2, 2, 1, table, records, par, mu, sigma, d ? 1 : 0, d ? *d : none, err);
  }
};

TEST(StructuralMoments, AgainstIndependentComputation) {
  Structural s;
  s.run();
  EXPECT_EQ(s.err, 0);
  const std::vector<double> expected = {
#include "testdata/es_fit/moments.inc"
  };
  for (int t = 0; t < 10; ++t) EXPECT_NEAR(s.sigma[size_t(t)], expected[size_t(t)], 1e-14) << t;
  for (int t = 0; t < 4; ++t) EXPECT_NEAR(s.mu[size_t(t)], expected[size_t(10 + t)], 1e-14) << t;
}

TEST(StructuralMoments, DerivativesMatchDifferences) {
  Structural s;
  const int nfree = 16;
  std::vector<double> d(size_t(nfree * Structural::nsig), 0.0);
  s.run(&d);
  // the derivative of one number moves every record that carries it (symmetric partners too)
  for (int p = 1; p <= 15; ++p) {
    const double h = 1e-6;
    std::vector<double> up(Structural::nsig), down(Structural::nsig);
    for (double sign : {1.0, -1.0}) {
      Structural t;
      for (size_t r = 0; r + 3 < t.records.size(); r += 4) {
        if (t.records[r + 3] != p) continue;
        const int k = t.records[r], i = t.records[r + 1], j = t.records[r + 2];
        int64_t at;
        if (k >= 9) at = t.table[size_t(k - 1)] + i - 1;
        else if (k >= 5) at = t.table[size_t(k - 1)] + engines::idx(i, j) - 1;
        else at = t.table[size_t(k - 1)] + (i - 1) * (k == 1 || k == 3 ? 2 : 1) + j - 1;
        t.par[size_t(at - 1)] += sign * h;
      }
      t.run();
      std::vector<double>& out = sign > 0 ? up : down;
      for (int q = 0; q < 10; ++q) out[size_t(q)] = t.sigma[size_t(q)];
      for (int q = 0; q < 4; ++q) out[size_t(10 + q)] = t.mu[size_t(q)];
    }
    for (int q = 0; q < Structural::nsig; ++q)
      EXPECT_NEAR(d[size_t((p - 1) * Structural::nsig + q)], (up[size_t(q)] - down[size_t(q)]) / (2 * h), 1e-8)
          << "parameter " << p << " element " << q + 1;
  }
  // TD has no block of its own, and a fixed element none
  for (int q = 0; q < Structural::nsig; ++q) EXPECT_EQ(d[size_t(15 * Structural::nsig + q)], 0.0);
  // E(eta) = (I - BE)^-1 (AL + GA KA) = [1 0.1; 0.4 1] (0.2, 0.28)' / 0.96
  EXPECT_NEAR(s.par[36], 0.228 / 0.96, 1e-15);
  EXPECT_NEAR(s.par[37], 0.36 / 0.96, 1e-15);
}

TEST(StructuralMoments, SwitchOffLeavesDerivativesAndSingularBetaIsFlagged) {
  Structural s;
  std::vector<double> d(16 * Structural::nsig, 7.0), none;
  compsigma(2, 2, 2, 1, s.table, s.records, s.par, s.mu, s.sigma, 0, d, s.err);
  for (double v : d) EXPECT_EQ(v, 7.0);
  s.par[7] = 1.0;  // BE(1,2) BE(2,1) = 1: I - BE singular
  s.par[8] = 1.0;
  s.run();
  EXPECT_EQ(s.err, 1);
}

TEST(StructuralMoments, AbsentMatricesActAsIdentityOrZero) {
  // no LX: Sigma_xx = PH, mu_x = KA; no BE: Cov(eta) = GA PH GA' + PS, E(eta) = AL + GA KA
  const std::vector<int32_t> table = {0, 0, 0, 1, 3, 6, 0, 0, 0, 0, 7, 8, 10, 11};
  std::vector<double> par = {0.5, 2.0,  // GA (1 x 2)
                             1.0, 0.3, 2.0,  // PH
                             0.4,  // PS
                             1.5,  // AL
                             0.2, -0.1,  // KA
                             0, 0};
  std::vector<double> mu(2), sigma(3), none;
  int err = -1;
  compsigma(0, 2, 1, 2, table, std::vector<int32_t>{}, par, mu, sigma, 0, none, err);
  EXPECT_EQ(err, 0);
  EXPECT_DOUBLE_EQ(sigma[0], 1.0);
  EXPECT_DOUBLE_EQ(sigma[1], 0.3);
  EXPECT_DOUBLE_EQ(sigma[2], 2.0);
  EXPECT_DOUBLE_EQ(mu[0], 0.2);
  EXPECT_DOUBLE_EQ(mu[1], -0.1);
  // GA PH GA' + PS = 0.25 + 2 * 0.5 * 2 * 0.3 + 4 * 2 + 0.4
  EXPECT_NEAR(par[9], 0.25 + 0.6 + 8.0 + 0.4, 1e-14);
  EXPECT_NEAR(par[10], 1.5 + 0.5 * 0.2 - 2.0 * 0.1, 1e-14);
}

}  // namespace
}  // namespace korvel
