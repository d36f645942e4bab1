// The random-part contribution of a level-3 unit against the same quantities computed from the
// full response covariance matrix V of the unit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "linear/random.h"

namespace nivostat {
namespace {

using Vec = std::vector<double>;
using Full = std::vector<Vec>;

// Gauss-Jordan elimination with row pivoting. a comes by value and is reduced to the identity
// while b, which starts as the identity, takes the same row operations and ends as the inverse.
// The matrix must be square and nonsingular, or a pivot of 0 is divided by.
Full inverseOf(Full a) {
  const size_t n = a.size();
  Full b(n, Vec(n, 0.0));
  for (size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  for (size_t k = 0; k < n; ++k) {
    size_t piv = k;
    for (size_t i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[piv][k])) piv = i;
    std::swap(a[k], a[piv]);
    std::swap(b[k], b[piv]);
    // The pivot is copied first because the loop overwrites a[k][k] at j = k; f below is held for
    // the same reason.
    const double d = a[k][k];
    for (size_t j = 0; j < n; ++j) a[k][j] /= d, b[k][j] /= d;
    for (size_t i = 0; i < n; ++i) {
      if (i == k) continue;
      const double f = a[i][k];
      for (size_t j = 0; j < n; ++j) a[i][j] -= f * a[k][j], b[i][j] -= f * b[k][j];
    }
  }
  return b;
}

// Sums the logs of the elimination pivots. No rows are swapped, so every pivot must be positive,
// which a positive definite V gives.
double logdetOf(Full a) {
  const size_t n = a.size();
  double ld = 0.0;
  for (size_t k = 0; k < n; ++k) {
    ld += std::log(a[k][k]);
    for (size_t i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
    }
  }
  return ld;
}

// Takes rectangular factors, such as the n x 1 residual column, but b needs at least one row for
// its width.
Full product(const Full& a, const Full& b) {
  const size_t n = a.size(), m = b[0].size(), l = b.size();
  Full c(n, Vec(m, 0.0));
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < l; ++k)
      for (size_t j = 0; j < m; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

TEST(RandomPart, UnitContributionEqualsTheFullMatrixFormulas) {
  // records (1, x, t, y): z1 = (1, x), z2 = (1, t), z3 = (1, x); level-2 units of 2, 3 and 4 records
  std::mt19937 gen(7);
  // The draws may differ between standard libraries; both sides of each comparison use the same
  // ones, so no expected number depends on them.
  std::normal_distribution<double> nd;
  const std::vector<int> sizes = {2, 3, 4};
  const int n = 9, r = 4;
  State st;
  st.iws[25] = r;
  // The column numbers stored here count from 1, while z below counts from 0: 1 and 3 at level 2
  // are z(i, 0, 2).
  st.iws[12] = 120, st.iws[120] = 1, st.iws[121] = 2;
  st.iws[13] = 130, st.iws[130] = 1, st.iws[131] = 3;
  st.iws[14] = 140, st.iws[140] = 1, st.iws[141] = 2;
  Level3Unit unit;
  unit.sizes = sizes;
  unit.stride = r + 3;
  Vec resid;
  for (int i = 0; i < n; ++i) {
    const Vec rec = {1.0, nd(gen), nd(gen), nd(gen), 1.0, 1.0, 1.0};
    unit.design.insert(unit.design.end(), rec.begin(), rec.end());
    // The response itself serves as the residual, since the identities hold for any vector.
    resid.push_back(rec[3]);
  }
  Estimation e;
  e.q1 = e.q2 = e.q3 = 2;
  // Each matrix is a packed lower triangle by rows: (0,0), (1,0), (1,1).
  e.phi1 = {1.0, 0.1, 0.3};
  e.phi2 = {2.0, 0.4, 0.7};
  e.phi3 = {1.5, -0.3, 0.5};
  const Vec phi2inv = pack(inverse(unpack(e.phi2, 2))), phi3inv = pack(inverse(unpack(e.phi3, 2)));
  const RandomUnit got = genrand3(st, e, unit, resid, phi2inv, phi3inv);

  // the full V and the derivative matrices G of the nine parameters
  auto z = [&](int i, int c1, int c2) { return Vec{unit.design[static_cast<size_t>(i * (r + 3) + c1)], unit.design[static_cast<size_t>(i * (r + 3) + c2)]}; };
  std::vector<int> group;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < sizes[static_cast<size_t>(j)]; ++k) group.push_back(j);
  auto elem = [](const Vec& phi, int c, int d) { return phi[static_cast<size_t>(c >= d ? c * (c + 1) / 2 + d : d * (d + 1) / 2 + c)]; };
  auto form = [&](const Vec& a, const Vec& phi, const Vec& b) {
    double s = 0;
    for (int c = 0; c < 2; ++c)
      for (int d = 0; d < 2; ++d) s += a[static_cast<size_t>(c)] * elem(phi, c, d) * b[static_cast<size_t>(d)];
    return s;
  };
  Full v(n, Vec(n, 0.0));
  std::vector<Full> g;
  // The order of g must match that of got.rhs and got.info: level 3 first, then 2, then 1. Level 2
  // with c = 1, d = 0 lands at 3 + 1 = 4.
  for (int level = 3; level >= 1; --level)
    for (int c = 0; c < 2; ++c)
      for (int d = 0; d <= c; ++d) {
        // V is linear in the parameters, so its derivative is the same form with a unit vector in
        // place of phi. elem reads an off-diagonal entry for both (c,d) and (d,c), so both
        // symmetric terms are counted.
        Vec ecd(3, 0.0);
        ecd[static_cast<size_t>(c * (c + 1) / 2 + d)] = 1.0;
        Full gm(n, Vec(n, 0.0));
        for (int i = 0; i < n; ++i)
          for (int l = 0; l < n; ++l) {
            if (level == 3) gm[i][l] = form(z(i, 0, 1), ecd, z(l, 0, 1));
            if (level == 2 && group[i] == group[l]) gm[i][l] = form(z(i, 0, 2), ecd, z(l, 0, 2));
            if (level == 1 && i == l) gm[i][l] = form(z(i, 0, 1), ecd, z(l, 0, 1));
          }
        g.push_back(gm);
      }
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l) {
      v[i][l] = form(z(i, 0, 1), e.phi3, z(l, 0, 1));
      if (group[i] == group[l]) v[i][l] += form(z(i, 0, 2), e.phi2, z(l, 0, 2));
      if (i == l) v[i][l] += form(z(i, 0, 1), e.phi1, z(l, 0, 1));
    }
  const Full vi = inverseOf(v);
  Full rr(n, Vec(1));
  for (int i = 0; i < n; ++i) rr[i][0] = resid[static_cast<size_t>(i)];
  const Full vir = product(vi, rr);
  double quad = 0;
  for (int i = 0; i < n; ++i) quad += resid[static_cast<size_t>(i)] * vir[i][0];
  EXPECT_NEAR(got.quad, quad, 1e-10);
  // The determinants are 1.24 and 0.66, written out from phi2 and phi3 above; they must change
  // with those values. The level-2 one counts three times below, once per level-2 unit.
  const double ldPhi2 = std::log(2.0 * 0.7 - 0.16), ldPhi3 = std::log(1.5 * 0.5 - 0.09);
  EXPECT_NEAR(got.sumLogS + 3 * ldPhi2 + ldPhi3 + got.logdetT3 + got.sumLogdetT2, logdetOf(v), 1e-10);
  for (size_t a = 0; a < 9; ++a) {
    const Full vga = product(vi, g[a]);
    double h = 0;
    for (int i = 0; i < n; ++i)
      for (int l = 0; l < n; ++l) h += vir[i][0] * g[a][i][l] * vir[l][0];
    // The quadratic form r' V^-1 G V^-1 r, with no factor of one half.
    EXPECT_NEAR(got.rhs[a], h, 1e-10) << a;
    for (size_t b = 0; b < 9; ++b) {
      const Full vgb = product(vi, g[b]);
      // The trace of V^-1 Ga V^-1 Gb, summed without forming the last product. All 81 pairs are
      // compared, so both triangles of info are covered.
      double t = 0;
      for (int i = 0; i < n; ++i)
        for (int l = 0; l < n; ++l) t += vga[i][l] * vgb[l][i];
      EXPECT_NEAR(got.info(static_cast<int>(a), static_cast<int>(b)), t, 1e-10) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace nivostat
