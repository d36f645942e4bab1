/*
 * Checks the numerical routines one by one: normal and bivariate normal functions, packed matrix
 * inversion, the random generator, chi-square distributions and reduction to tridiagonal form.
 * Expected values come either from rows of a reference file, picked by keyword, or from closed
 * forms and invariants worked out in the test itself. Tests that read rows first assert that some
 * were found, since a loop over none would pass without checking anything. Symmetric matrices are
 * passed as lower triangles packed by rows, and several routines return further results through
 * reference or pointer arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/chisq.h"
#include "numeric/numeric.h"

namespace {

using galvir::alnorm;

// Reference values written by testdata/numeric/make_reference.py.
std::vector<std::vector<double>> reference(const std::string& name) {
  // If the file cannot be opened no line is read and the result is empty, which the callers catch
  // with their ASSERT_FALSE.
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/numeric/reference.txt");
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    // A keyword may stand on many lines; each match becomes one row, in file order, without the
    // keyword itself.
    if (key != name) continue;
    std::vector<double> v;
    double x;
    while (is >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

TEST(Numeric, AlnormAgainstErfc) {
  const auto rows = reference("alnorm");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    const double x = r[0], want = r[1];
    // Outside -18.66 and 7 the function returns exactly 0 or 1, so these branches ask for
    // equality.
    if (x < -18.66) {
      EXPECT_EQ(alnorm(x), 0.0) << x;
    } else if (x > 7.0) {
      EXPECT_EQ(alnorm(x), 1.0) << x;
    } else if (x < -3.0) {
      // The lower tail is compared as a ratio. Near x = -6 the value is about 1e-9, and an
      // absolute tolerance of 2e-8 would accept even a plain 0.
      EXPECT_NEAR(alnorm(x) / want, 1.0, 1e-7) << x;
    } else if (std::fabs(x) <= 1.28) {
      EXPECT_NEAR(alnorm(x), want, 1e-10) << x;  // the centre's rational form
    } else {
      EXPECT_NEAR(alnorm(x), want, 2e-8) << x;  // the tail's continued fraction
    }
  }
  // The cut-offs are not symmetric: 7.5 already gives 1, but -7.5 still has to give a positive
  // tail.
  EXPECT_GT(alnorm(-7.5), 0.0);
}

TEST(Numeric, Densities) {
  EXPECT_NEAR(galvir::sphi(0.0), 1.0 / std::sqrt(2.0 * M_PI), 1e-15);
  EXPECT_NEAR(galvir::sphi(1.5), std::exp(-1.125) / std::sqrt(2.0 * M_PI), 1e-14);
  // The cut-off to zero applies to the positive side only: at -28 the density, about exp(-392), is
  // still representable and has to be returned.
  EXPECT_EQ(galvir::sphi(28.0), 0.0);
  EXPECT_GT(galvir::sphi(-28.0), 0.0);
  const double rho = 0.4, x = 0.7, y = -0.2, c = 1.0 / (1.0 - rho * rho);
  EXPECT_NEAR(galvir::sphi2(rho, x, y),
              std::sqrt(c) / (2.0 * M_PI) * std::exp(-c * (x * x + y * y - 2 * rho * x * y) / 2.0), 1e-15);
  // The true density is tiny here but not zero; the exact comparison checks the cut-off applied to
  // either argument.
  EXPECT_EQ(galvir::sphi2(0.3, 9.0, 0.0), 0.0);
  EXPECT_EQ(galvir::sphi2(0.3, 0.0, -9.5), 0.0);
}

TEST(Numeric, Cphi2AgainstQuadrature) {
  const auto rows = reference("cphi2");
  ASSERT_FALSE(rows.empty());
  // to the precision of a double, whatever the correlation (the quadrature over the arcsine of
  // rho below 0.925, the expansion about +-1 above)
  for (const auto& r : rows) EXPECT_NEAR(galvir::cphi2(r[0], r[1], r[2]), r[3], 1e-15) << r[0] << " " << r[1] << " " << r[2];
}

TEST(Numeric, Cphi2Limits) {
  using galvir::normalCdf;
  EXPECT_NEAR(galvir::cphi2(0.5, 0.0, 0.0), 1.0 / 3.0, 1e-15);  // 1/4 + asin(1/2)/(2 pi)
  // near +-1 the distribution lies on the line y = +-x: P(X <= 1, Y > 2) and P(X <= -1, Y <= 0.5)
  // are below 1e-59
  EXPECT_NEAR(galvir::cphi2(0.9995, 1.0, 2.0), normalCdf(1.0), 1e-15);
  EXPECT_NEAR(galvir::cphi2(-0.9995, -1.0, 0.5), 0.0, 1e-59);
  // On the line y = -x the event is -0.5 <= X <= 1, whose probability equals normalCdf(0.5) -
  // normalCdf(-1) by symmetry.
  EXPECT_NEAR(galvir::cphi2(-0.9995, 1.0, 0.5), normalCdf(0.5) - normalCdf(-1.0), 1e-15);
  // on the bounds themselves
  EXPECT_NEAR(galvir::cphi2(1.0, 0.3, -0.2), normalCdf(-0.2), 1e-16);
  // With Y = -X, the condition Y <= -0.2 means X >= 0.2, which leaves the strip from 0.2 to 0.3.
  EXPECT_NEAR(galvir::cphi2(-1.0, 0.3, -0.2), normalCdf(0.3) - normalCdf(0.2), 1e-16);
  // Arguments of size 9 count as infinite whatever the correlation: -9 gives 0, and 9 drops out
  // and leaves the marginal probability of the other argument, exactly.
  for (double rho : {-0.8, 0.0, 0.6}) {
    EXPECT_EQ(galvir::cphi2(rho, -9.0, 0.3), 0.0);
    EXPECT_EQ(galvir::cphi2(rho, 9.0, 9.5), 1.0);
    EXPECT_EQ(galvir::cphi2(rho, 9.0, 0.3), normalCdf(0.3));
  }
  EXPECT_NEAR(galvir::cphi2(1e-14, 0.4, -0.3), normalCdf(0.4) * normalCdf(-0.3), 1e-15);
}

// Inverse of a packed symmetric matrix: A * A^-1 = I and the log-determinant in closed form.
TEST(Numeric, IsmslInverts) {
  // A = [[4,2,0],[2,5,1],[0,1,3]], det = 44.
  const std::vector<double> a = {4, 2, 5, 0, 1, 3};
  std::vector<double> b(6), w(3);
  double det = 0.0;
  // Starts at a value that no case expects, so a 0 afterwards must have been written by ismsl.
  int ier = -1;
  galvir::ismsl(3, a.data(), b.data(), w.data(), det, 1e-10, ier);
  ASSERT_EQ(ier, 0);
  // Despite its name, det receives the natural logarithm of the determinant.
  EXPECT_NEAR(det, std::log(44.0), 1e-13);
  auto el = [](const std::vector<double>& m, int i, int j) { return i >= j ? m[i * (i + 1) / 2 + j] : m[j * (j + 1) / 2 + i]; };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += el(a, i, k) * el(b, k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
    }
}

TEST(Numeric, IsmslPivotsAndOrderOne) {
  // The expected ier is 0 for success, otherwise the one-based position of the first pivot below
  // the tolerance. In the last case the second pivot is 1e-9 against a tolerance of 1e-6, hence 2.
  struct Case { std::vector<double> a; int n; double tol; int ier; };
  const Case cases[] = {
      {{2.0}, 1, 2.0, 0},                       // pivot equal to the tolerance succeeds
      {{1.0}, 1, 2.0, 1},
      {{1, 1, 1, 0, 0, 1}, 3, 1e-12, 2},        // [[1,1,0],[1,1,0],[0,0,1]]: second pivot vanishes
      {{4, 0, 1e-9, 0, 0, 1}, 3, 1e-6, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> b(c.a.size()), w(static_cast<size_t>(c.n));
    double det = 0.0;
    int ier = -1;
    galvir::ismsl(c.n, c.a.data(), b.data(), w.data(), det, c.tol, ier);
    EXPECT_EQ(ier, c.ier) << c.a.size();
    // For the 1 by 1 matrix holding 2 the inverse is 0.5 and the log-determinant log 2. After a
    // failure only ier is checked.
    if (c.n == 1 && ier == 0) {
      EXPECT_DOUBLE_EQ(b[0], 0.5);
      EXPECT_DOUBLE_EQ(det, std::log(2.0));
    }
  }
}

TEST(Numeric, RandaIsTheMinimalStandardGenerator) {
  const auto rows = reference("randa");
  ASSERT_FALSE(rows.empty());
  std::map<int, int32_t> want;
  for (const auto& r : rows) want[static_cast<int>(r[0])] = static_cast<int32_t>(r[1]);
  int32_t seed = 1;
  for (int i = 1; i <= 10000; ++i) {
    // Each call replaces seed by its successor, so after i calls it is the i-th state of the
    // sequence started from 1.
    const double u = galvir::randa(seed);
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    // Only some steps have a reference row. Without the count test, operator[] would insert a 0
    // for the others and the comparison would fail.
    if (want.count(i)) {
      EXPECT_EQ(seed, want[i]) << i;
      EXPECT_DOUBLE_EQ(u, want[i] * 4.656612875E-10);
    }
  }
  EXPECT_EQ(seed, 1043618065);
  // The largest seed stays in range.
  int32_t top = 2147483646;
  galvir::randa(top);
  // The product needs 64 bits. As 2147483646 is -1 modulo 2147483647, the next seed is 2147483647
  // - 16807 = 2147466840.
  EXPECT_EQ(top, static_cast<int32_t>((16807LL * 2147483646LL) % 2147483647LL));
}

TEST(Numeric, Zeroi) {
  int a[4] = {1, 2, 3, 4};
  galvir::zeroi(a, 0);
  EXPECT_EQ(a[0], 1);
  // The fourth element lies just past the count and shows that nothing beyond it is cleared.
  galvir::zeroi(a, 3);
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(a[3], 4);
}

TEST(ChiSquare, CentralAgainstClosedForms) {
  const auto rows = reference("chicen");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_NEAR(galvir::chicen(static_cast<int>(r[0]), r[1]), r[2], 1e-7) << r[0] << " " << r[1];
  // The asymptotic branch of 2 degrees of freedom is exact to rounding.
  EXPECT_NEAR(galvir::chicen(2, 30.0), 1.0 - std::exp(-15.0), 1e-14);
}

TEST(ChiSquare, CentralLimits) {
  EXPECT_EQ(galvir::chicen(3, 0.0), 0.0);
  // A very small positive argument already gives exactly 0, as do zero or negative degrees of
  // freedom below.
  EXPECT_EQ(galvir::chicen(3, 0.0002), 0.0);
  EXPECT_EQ(galvir::chicen(0, 5.0), 0.0);
  EXPECT_EQ(galvir::chicen(-1, 5.0), 0.0);
  // Another cut-off: the exact probability falls short of 1 by about 6e-7, yet 1 itself is
  // expected.
  EXPECT_EQ(galvir::chicen(1, 25.0), 1.0);
}

TEST(ChiSquare, NoncentralAgainstMixture) {
  const auto rows = reference("chsqnc");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    double d = 0.0;
    EXPECT_NEAR(galvir::chsqnc(static_cast<int>(r[0]), r[1], r[2], d), r[3], 2e-7) << r[0];
    EXPECT_NEAR(d, r[4], 1e-6) << r[0];
  }
  // The 7 is a marker that shows whether chsqnc writes to d. With a zero second argument it has
  // to, and the probability is then the central one.
  double d = 7.0;
  const double p = galvir::chsqnc(5, 0.0, 4.0, d);
  EXPECT_DOUBLE_EQ(p, galvir::chicen(5, 4.0));
  EXPECT_DOUBLE_EQ(d, -0.5 * p);
  d = 7.0;
  EXPECT_EQ(galvir::chsqnc(0, 2.0, 4.0, d), 0.0);
  // With no degrees of freedom the function returns 0 and leaves d as it was.
  EXPECT_EQ(d, 7.0);
}

// The tridiagonal matrix is similar to A: same trace, Frobenius norm and determinant.
TEST(Tridi, PreservesInvariants) {
  // A = [[4,1,-2,2],[1,2,0,1],[-2,0,3,-2],[2,1,-2,-1]] (packed by rows)
  std::vector<double> a = {4, 1, 2, -2, 0, 3, 2, 1, -2, -1};
  // The same matrix written out in full; trace and norm are computed from it before the call,
  // independently of the packed input.
  const std::vector<double> full = {4, 1, -2, 2, 1, 2, 0, 1, -2, 0, 3, -2, 2, 1, -2, -1};
  double trace = 0, frob = 0;
  // In a 4 by 4 matrix stored by rows the diagonal lies at 0, 5, 10 and 15.
  for (int i = 0; i < 4; ++i) trace += full[static_cast<size_t>(i * 5)];
  for (double v : full) frob += v * v;
  std::vector<double> d(4), e(4), u(4), p(4);
  galvir::tridi(4, a.data(), d.data(), e.data(), u.data(), p.data());
  EXPECT_EQ(e[0], 0.0);
  double t = 0, f = 0;
  for (int i = 0; i < 4; ++i) t += d[static_cast<size_t>(i)];
  // e[i] couples rows i - 1 and i and stands on both sides of the diagonal, so its square counts
  // twice; e[0] is always 0 and adds nothing.
  for (int i = 0; i < 4; ++i) f += d[static_cast<size_t>(i)] * d[static_cast<size_t>(i)] + 2 * e[static_cast<size_t>(i)] * e[static_cast<size_t>(i)];
  EXPECT_NEAR(t, trace, 1e-12);
  EXPECT_NEAR(f, frob, 1e-11);
  // det by the three-term recurrence; det A = -37 (cofactor expansion, exact).
  double q0 = 1, q1 = d[0];
  // After step i, q1 is the determinant of the leading block of order i + 1 and q0 that of the
  // block one smaller, so the last step gives the whole determinant.
  for (int i = 1; i < 4; ++i) {
    const double q2 = d[static_cast<size_t>(i)] * q1 - e[static_cast<size_t>(i)] * e[static_cast<size_t>(i)] * q0;
    q0 = q1;
    q1 = q2;
  }
  EXPECT_NEAR(q1, -37.0, 1e-10);
}

TEST(Tridi, SmallAndTridiagonalInputs) {
  std::vector<double> a2 = {3, 1.5, 2};
  std::vector<double> d(2), e(2), u(2), p(2);
  galvir::tridi(2, a2.data(), d.data(), e.data(), u.data(), p.data());
  // Order 2 is tridiagonal as it stands, so the values must come through unchanged, sign included,
  // and are compared exactly.
  EXPECT_EQ(d, (std::vector<double>{3, 2}));
  EXPECT_EQ(e, (std::vector<double>{0, 1.5}));

  std::vector<double> a1 = {5};
  // The -1 entries make sure that tridi really writes both outputs for order 1.
  std::vector<double> d1(1, -1), e1(1, -1), u1(1), p1(1);
  galvir::tridi(1, a1.data(), d1.data(), e1.data(), u1.data(), p1.data());
  EXPECT_EQ(e1[0], 0.0);
  EXPECT_EQ(d1[0], 5.0);

  // Already tridiagonal: the diagonal stays, the sub-diagonal keeps its magnitudes.
  std::vector<double> t = {2, 1, 3, 0, 0.5, 4};
  std::vector<double> d3(3), e3(3), u3(3), p3(3);
  galvir::tridi(3, t.data(), d3.data(), e3.data(), u3.data(), p3.data());
  EXPECT_NEAR(d3[0], 2, 1e-14);
  EXPECT_NEAR(d3[1], 3, 1e-14);
  EXPECT_NEAR(d3[2], 4, 1e-14);
  EXPECT_NEAR(std::fabs(e3[1]), 1.0, 1e-14);
  EXPECT_NEAR(std::fabs(e3[2]), 0.5, 1e-14);
}

}  // namespace
