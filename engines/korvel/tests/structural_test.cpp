// The structural-model moments of models with absent matrices: values against hand
// computations and every derivative block against central differences of compsigma itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "estimation/structural.h"
#include "shared/packed.h"

namespace korvel {
namespace {

// A model for compsigma: dimensions, the position table, the records and the values.
struct Case {
  int ny, nx, ne, nk;
  std::vector<int32_t> table;
  std::vector<int32_t> records;  // matrix, row, column, number
  std::vector<double> par;

  int nv() const { return ny + nx; }
  int nsig() const { return nv() * (nv() + 1) / 2 + nv(); }
  int numbers() const {
    int n = 0;
    for (size_t r = 3; r < records.size(); r += 4) n = std::max(n, records[r]);
    return n;
  }
  // Sigma then mu, and the derivative blocks when asked for.
  std::vector<double> eval(std::vector<double>* delta = nullptr, int* err = nullptr) {
    std::vector<double> mu(static_cast<size_t>(nv())), sigma(static_cast<size_t>(nv() * (nv() + 1) / 2));
    std::vector<double> none;
    int e = -1;
    compsigma(ny, nx, ne, nk, table, records, par, mu, sigma, delta ? 1 : 0, delta ? *delta : none, e);
    if (err) *err = e;
    sigma.insert(sigma.end(), mu.begin(), mu.end());
    return sigma;
  }
  // Position (zero-based) of a record's element in par.
  size_t at(size_t r) const {
    const int k = records[r], i = records[r + 1], j = records[r + 2];
    const int first = table[static_cast<size_t>(k - 1)];
    if (k >= 9) return static_cast<size_t>(first + i - 2);
    if (k >= 5) return static_cast<size_t>(first + engines::idx(i, j) - 2);
    const int cols = k == 1 ? ne : k == 2 ? nk : k == 3 ? ne : nk;
    return static_cast<size_t>(first + (i - 1) * cols + j - 2);
  }
};

// Every block against central differences; the elements of one number move together.
void checkDerivatives(Case c, const char* name) {
  const int n = c.numbers(), nsig = c.nsig();
  std::vector<double> delta(static_cast<size_t>(n * nsig), 0.0);
  c.eval(&delta);
  for (int p = 1; p <= n; ++p) {
    const double h = 1e-6;
    std::vector<double> side[2];
    for (int s = 0; s < 2; ++s) {
      Case t = c;
      for (size_t r = 0; r + 3 < t.records.size(); r += 4)
        if (t.records[r + 3] == p) t.par[t.at(r)] += s == 0 ? h : -h;
      side[s] = t.eval();
    }
    for (int q = 0; q < nsig; ++q)
      EXPECT_NEAR(delta[static_cast<size_t>((p - 1) * nsig + q)],
                  (side[0][static_cast<size_t>(q)] - side[1][static_cast<size_t>(q)]) / (2 * h), 1e-8)
          << name << ": parameter " << p << ", element " << q + 1;
  }
}

// No LY and no LX (identities), BE, GA, PH, PS, TE and AL present, no KA:
// NY = NE = 2, NX = NK = 1; BE(2,1) = 0.5, GA = (1, 0.2)', PH = 2, PS = diag(0.3, 0.4),
// TE = diag(0.1, 0.2, 0), AL = (1, 2)'. Positions: BE 1-4, GA 5-6, PH 7, PS 8-10, TE 11-16,
// AL 17-18, Cov(eta) 19-21, E(eta) 22-23.
Case noLoadings() {
  Case c{2, 1, 2, 1, {0, 0, 1, 5, 7, 8, 11, 0, 0, 0, 17, 0, 19, 22}, {}, {}};
  c.par = {0, 0, 0.5, 0, 1.0, 0.2, 2.0, 0.3, 0, 0.4, 0.1, 0, 0.2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0};
  c.records = {3, 2, 1, 1,  4, 1, 1, 2,  4, 2, 1, 3,  5, 1, 1, 4,  6, 1, 1, 5,  6, 2, 2, 6,
               6, 1, 2, 7,  7, 1, 1, 8,  7, 2, 1, 9,  7, 3, 3, 10, 7, 3, 2, 11, 11, 1, 1, 12,
               11, 2, 1, 13, 3, 1, 2, 14};
  return c;
}

TEST(StructuralMomentsAbsent, IdentityLoadingsAndMeansWithoutKappa) {
  Case c = noLoadings();
  int err = -1;
  const std::vector<double> v = c.eval(nullptr, &err);
  EXPECT_EQ(err, 0);
  // A = [1 0; 0.5 1]; GA PH GA' + PS = [2.3 0.4; 0.4 0.48]; Cov(eta) = A (.) A' =
  // [2.3 1.55; 1.55 1.455]; Cov(x, eta) = PH GA' A' = (2, 1.4); E(eta) = A AL = (1, 2.5)
  const std::vector<double> want = {2.4, 1.55, 1.655, 2.0, 1.4, 2.0, 1.0, 2.5, 0.0};
  ASSERT_EQ(v.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(v[i], want[i], 1e-14) << i;
  EXPECT_NEAR(c.par[18], 2.3, 1e-15);
  EXPECT_NEAR(c.par[19], 1.55, 1e-15);
  EXPECT_NEAR(c.par[20], 1.455, 1e-15);
  EXPECT_NEAR(c.par[21], 1.0, 1e-15);
  EXPECT_NEAR(c.par[22], 2.5, 1e-15);
  checkDerivatives(c, "no LY, no LX, no KA");
}

TEST(StructuralMomentsAbsent, NoKsiVariables) {
  // NY = 3, NE = 1, NX = NK = 0: Sigma = LY PS LY' + TE, mu = TY + LY AL. Positions: LY 1-3,
  // PS 4, TE 5-10, TY 11-13, AL 14, Cov(eta) 15, E(eta) 16.
  Case c{3, 0, 1, 0, {1, 0, 0, 0, 0, 4, 5, 0, 11, 0, 14, 0, 15, 16}, {}, {}};
  c.par = {1.0, 0.8, 0.6, 1.5, 0.2, 0, 0.3, 0.05, 0, 0.4, 0.1, 0.2, 0.3, 0.7, 0, 0};
  c.records = {1, 2, 1, 1, 1, 3, 1, 2, 6, 1, 1, 3, 7, 1, 1, 4, 7, 2, 2, 5, 7, 3, 1, 6,
               9, 1, 1, 7, 9, 3, 1, 8, 11, 1, 1, 9, 1, 1, 1, 0};
  const std::vector<double> v = c.eval();
  // Sigma(3,1) = 0.6 * 1.5 * 1 + 0.05, Sigma(2,2) = 0.64 * 1.5 + 0.3, mu(2) = 0.2 + 0.8 * 0.7
  EXPECT_NEAR(v[3], 0.95, 1e-15);
  EXPECT_NEAR(v[2], 1.26, 1e-15);
  EXPECT_NEAR(v[7], 0.76, 1e-15);
  checkDerivatives(c, "no ksi");
}

TEST(StructuralMomentsAbsent, FixedAndSharedNumbers) {
  // GA(1,1) and GA(2,1) share number 2: their blocks add; a fixed element gets no block
  Case shared = noLoadings();
  shared.records = {4, 1, 1, 2, 4, 2, 1, 2, 5, 1, 1, 0, 5, 1, 1, 1};
  const int nsig = shared.nsig();
  std::vector<double> both(static_cast<size_t>(2 * nsig), 0.0);
  shared.eval(&both);
  Case first = noLoadings(), second = noLoadings();
  first.records = {4, 1, 1, 1};
  second.records = {4, 2, 1, 1};
  std::vector<double> a(static_cast<size_t>(nsig), 0.0), b(static_cast<size_t>(nsig), 0.0);
  first.eval(&a);
  second.eval(&b);
  for (int q = 0; q < nsig; ++q)
    EXPECT_NEAR(both[static_cast<size_t>(nsig + q)], a[static_cast<size_t>(q)] + b[static_cast<size_t>(q)], 1e-15);
  checkDerivatives(shared, "shared");
}

}  // namespace
}  // namespace korvel
