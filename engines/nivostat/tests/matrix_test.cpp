// Inversion by sweeping and the packed-matrix kernels, against plain full-matrix arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <random>
#include <sstream>
#include <vector>

#include "matrix/dense.h"
#include "matrix/invhs.h"
#include "matrix/prin12.h"
#include "matrix/packed.h"
#include "shared/kernels.h"
#include "shared/multilevel.h"

namespace nivostat {
namespace {

using Vec = std::vector<double>;

TEST(Invhs, EdgeCases) {
  const double third = 1.0 / 3.0;
  struct Case {
    int n;
    Vec a, b;
    int nzero, nneg;
    double det;
  } cases[] = {
      {1, {4}, {0.25}, 0, 0, 4},
      {2, {1, 2, 1}, {0, 0, 1}, 0, 1, 1},                              // indefinite: row 2 first
      {3, {4, 2, 1, 0, 0, 3}, {0.25, 0, 0, 0, 0, third}, 1, 0, 12},   // rank 2
      {2, {2, 0, -3}, {0.5, 0, 0}, 0, 1, 2},
      {2, {-2, 0, -3}, {0, 0, 0}, 0, 2, 1},
      {2, {1e-20, 0, 1}, {0, 0, 1}, 1, 0, 1},
      {3, {2, 1, 3, 0.5, -1, 4}, {}, 0, 0, 0},  // positive definite: checked against A·B = I
  };
  for (const auto& c : cases) {
    for (const bool inPlace : {false, true}) {
      // The result array starts either as a copy of the matrix or full of sevens, so the outcome
      // must not depend on what it held before.
      Vec b = inPlace ? c.a : Vec(c.a.size(), 7.0);
      std::vector<int> iw(static_cast<size_t>(c.n), 5);
      double det = 0;
      int nzero = -1, nneg = -1;
      invhs(c.a, c.n, b, 1, det, iw, nzero, nneg);
      EXPECT_EQ(nzero, c.nzero) << c.n;
      EXPECT_EQ(nneg, c.nneg) << c.n;
      // The work array ends at -1 in every position, also for rows whose pivot was refused.
      for (int v : iw) EXPECT_EQ(v, -1);
      if (c.b.empty()) {
        // The cofactor expansion of the first row: 22 - 4.5 - 1.25 = 16.25.
        EXPECT_NEAR(det, 2 * (3 * 4 - 1) - 1 * (4 - 0.5 * -1) + 0.5 * (-1 - 3 * 0.5), 1e-12);
        for (int i = 1; i <= c.n; ++i)
          for (int j = 1; j <= c.n; ++j) {
            double s = 0;
            // isym gives a one-based position in the packed triangle for either order of its
            // arguments, hence the - 1 and no need to sort i, j and k.
            for (int k = 1; k <= c.n; ++k) s += c.a[isym(i, k) - 1] * b[isym(k, j) - 1];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
          }
        continue;
      }
      EXPECT_DOUBLE_EQ(det, c.det) << c.n;
      for (size_t k = 0; k < c.b.size(); ++k) EXPECT_NEAR(b[k], c.b[k], 1e-15) << c.n << " " << k;
    }
  }
  // a zero matrix: nothing written; without the determinant request det is 1
  Vec zero(3, 0.0), b(3, 7.0);
  std::vector<int> iw(2);
  double det = 0;
  int nzero = 0, nneg = 0;
  // Unlike the all-negative case above, which writes zeros, a matrix of zeros leaves the sevens in
  // b untouched.
  invhs(zero, 2, b, 1, det, iw, nzero, nneg);
  EXPECT_EQ(nzero, 2);
  EXPECT_EQ(nneg, 0);
  EXPECT_EQ(det, 1.0);
  EXPECT_EQ(b, Vec(3, 7.0));
  // The inverse of [[4,1],[1,2]], whose true determinant is 7: with the request argument at 0 the
  // inverse is still computed but det stays 1.
  invhs(Vec{4, 1, 2}, 2, b, 0, det, iw, nzero, nneg);
  EXPECT_EQ(det, 1.0);
  EXPECT_NEAR(b[0], 2.0 / 7, 1e-15);
}

// The dense inverse of the per-unit algebra: a matrix without an accepted pivot (all-zero diagonal,
// a level-2 unit whose random coefficients are all 0) has the zero matrix as its inverse.
TEST(DenseInverse, ZeroDiagonalGivesNoInverse) {
  nivostat::Mat z(2, 2);
  z(0, 1) = z(1, 0) = 0.5;
  // Starting at 7 shows that inverse sets the value even when it accepts no pivot: the log of an
  // empty product is 0.
  double logdet = 7.0;
  int nzero = 0;
  const nivostat::Mat inv = nivostat::inverse(z, &logdet, &nzero);
  EXPECT_EQ(nzero, 2);
  EXPECT_EQ(logdet, 0.0);
  for (double v : inv.v) EXPECT_EQ(v, 0.0);
  nivostat::Mat d(2, 2);
  d(0, 0) = 4.0, d(1, 1) = 0.0;
  const nivostat::Mat di = nivostat::inverse(d, &logdet, &nzero);
  // The zero pivot is counted and left out of the log determinant, which therefore stays finite at
  // log 4.
  EXPECT_EQ(nzero, 1);
  EXPECT_DOUBLE_EQ(di(0, 0), 0.25);
  EXPECT_DOUBLE_EQ(logdet, std::log(4.0));
}

TEST(SharedKernels, JacobiEigenvaluesOfATwoByTwo) {
  Vec e(2), v(4);
  engines::jacvat(Vec{1, 0.5, 0.5, 2}, 2, e, v);  // full storage
  // The trace is 3 and the determinant 1.75, so the eigenvalues are (3 ± sqrt(9 - 7)) / 2, about
  // 2.207 and 0.793, expected in descending order.
  EXPECT_NEAR(e[0], (3 + std::sqrt(2.0)) / 2, 1e-12);
  EXPECT_NEAR(e[1], (3 - std::sqrt(2.0)) / 2, 1e-12);
}

TEST(SharedKernels, EigenvalueFloorOfTheEstimationRepairs) {
  struct Case {
    int n;
    Vec s, want;
    double tol;
  } cases[] = {
      {1, {0}, {1e-10}, 1e-5},
      {1, {-3}, {1e-10}, 1e-5},
      {1, {2}, {2}, 1e-5},
      {2, {1e-11, 0, -1e-12}, {1e-10, 0, 1e-10}, 5e-7},
      {2, {2, 0.5, 1}, {2, 0.5, 1}, 5e-7},             // unchanged
      {2, {10, 0, 1e-8}, {10, 0, 1e-4}, 1e-5},         // floor 1e-5 * 10
      {2, {-1, 0, -2}, {5e-12, 0, 5e-12}, 5e-6},       // floor 5e-6 * 1e-6
  };
  // The copy is needed because ldltmod repairs the packed matrix in place.
  for (auto c : cases) {
    engines::ldltmod(c.s, c.n, c.tol);
    // The margin is absolute up to 1 and relative above it, so an expected floor of 5e-12 can
    // still be told from zero.
    for (size_t k = 0; k < c.s.size(); ++k) EXPECT_NEAR(c.s[k], c.want[k], 1e-12 * std::max(1.0, std::fabs(c.want[k]))) << c.n << " " << k;
  }
}

// full column-major copies for the reference products
Vec full(const Vec& x, int ms, int r, int c) {
  Vec f(static_cast<size_t>(r * c));
  for (int j = 1; j <= c; ++j)
    for (int i = 1; i <= r; ++i) {
      double v = 0;
      // The storage codes are 0 general by columns, 1 packed symmetric, 2 diagonal, 3 packed lower
      // and 4 packed upper triangular. Because isym ignores the order of its arguments, the upper
      // triangle is packed by columns: element (1,2) is the second value.
      if (ms == 1) v = x[isym(i, j) - 1];
      if (ms == 2) v = i == j ? x[i - 1] : 0;
      if (ms == 3) v = i >= j ? x[isym(i, j) - 1] : 0;
      if (ms == 4) v = i <= j ? x[isym(i, j) - 1] : 0;
      if (ms == 0) v = x[(j - 1) * r + i - 1];
      f[(j - 1) * r + i - 1] = v;
    }
  return f;
}

Vec product(const Vec& a, const Vec& b, int n, int m, int l) {
  // Every operand is full and column-major, a being n by m and b m by l, so the reference shares
  // no storage logic with the packed kernels.
  Vec c(static_cast<size_t>(n * l), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < l; ++j)
      for (int k = 0; k < m; ++k) c[j * n + i] += a[k * n + i] * b[j * m + k];
  return c;
}

Vec random(size_t n, unsigned seed) {
  // The caller fixes the seed, so a failing product can be reproduced.
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Vec x(n);
  for (double& v : x) v = u(g);
  return x;
}

// For order 4 this gives 16 values in general storage, 4 for a diagonal and 10 for the packed
// forms, which are square by nature.
size_t stored(int ms, int r, int c) { return ms == 0 ? static_cast<size_t>(r * c) : ms == 2 ? static_cast<size_t>(r) : static_cast<size_t>(r * (r + 1) / 2); }

TEST(PackedKernels, MpymAgainstFullProducts) {
  for (int msa = 0; msa <= 4; ++msa)
    for (int msb = 0; msb <= 4; ++msb) {
      // The result has three columns only when b is in general storage, since the other forms need
      // b to be square.
      const int n = 4, m = 4, l = msb == 0 ? 3 : 4;
      const Vec a = random(stored(msa, n, m), 1 + msa), b = random(stored(msb, m, l), 11 + msb);
      const Vec expected = product(full(a, msa, n, m), full(b, msb, m, l), n, m, l);
      // The nines show that mpym overwrites its result and does not add to it.
      Vec c(static_cast<size_t>(n * l), 9.0);
      mpym(a, b, c, n, m, msa, msb, l);
      for (size_t k = 0; k < c.size(); ++k) EXPECT_NEAR(c[k], expected[k], 1e-14) << msa << msb << k;
      // in place: c over b (b general, a diagonal or triangular), c over a (a general, b so)
      if (msb == 0 && msa >= 2) {
        Vec bb = b;
        mpym(a, bb, bb, n, m, msa, msb, l);
        for (size_t k = 0; k < bb.size(); ++k) EXPECT_NEAR(bb[k], expected[k], 1e-14) << msa << " in b";
      }
      if (msa == 0 && msb >= 2 && n == m) {
        Vec aa = a;
        aa.resize(static_cast<size_t>(n * l));
        mpym(aa, b, aa, n, m, msa, msb, l);
        for (size_t k = 0; k < aa.size(); ++k) EXPECT_NEAR(aa[k], expected[k], 1e-14) << msb << " in a";
      }
    }
}

TEST(PackedKernels, ProductsAndForms) {
  const int n = 3, m = 2;
  const Vec x = random(static_cast<size_t>(n * m), 3), y = random(static_cast<size_t>(n * m), 4);
  const Vec s = {2, 0.3, 1.5};          // packed symmetric of order m
  const Vec lower = {1, 0.5, 2, -1, 0.25, 3};  // lower triangular of order n
  const Vec d = {2, 3, 4};

  auto transpose = [](const Vec& z, int r, int c) {
    Vec t(z.size());
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) t[i * c + j] = z[j * r + i];
    // The element in row i, column j of z lands in row j, column i of a c by r result, so the
    // column stride changes from r to c.
    return t;
  };
  auto packedOf = [](const Vec& f, int k) {
    Vec p;
    for (int i = 1; i <= k; ++i)
      for (int j = 1; j <= i; ++j) p.push_back(f[(j - 1) * k + i - 1]);
    return p;
  };
  auto expectNear = [](const Vec& got, const Vec& want, const char* what) {
    // A fatal assertion in a lambda leaves the lambda only: a wrong size skips this comparison,
    // and the test goes on with the next.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-13) << what << " " << k;
  };

  // gramm: x·S·x' with a general and a diagonal metric (mode 5 as 2)
  Vec g(6), w(2);
  State st;
  st.console = -1;
  gramm(st, x, s, g, n, m, 1, w);
  expectNear(g, packedOf(product(product(x, full(s, 1, m, m), n, m, m), transpose(x, n, m), n, m, n), n), "gramm 1");
  gramm(st, x, Vec{2, 3}, g, n, m, 5, w);
  expectNear(g, packedOf(product(product(x, full(Vec{2, 3}, 2, m, m), n, m, m), transpose(x, n, m), n, m, n), n), "gramm 5");
  // With no columns the form is an empty sum, so g must be cleared and not keep the result of the
  // previous call.
  gramm(st, x, s, g, n, 0, 1, w);
  expectNear(g, Vec(6, 0.0), "gramm m=0");
  EXPECT_THROW(gramm(st, x, s, g, n, m, 0, w), ErrorStop);

  // mpymmt: x·y' + y·x'
  Vec c(6);
  mpymmt(x, y, c, n, m);
  const Vec xy = product(x, transpose(y, n, m), n, m, n), yx = product(y, transpose(x, n, m), n, m, n);
  Vec sum(xy.size());
  for (size_t k = 0; k < sum.size(); ++k) sum[k] = xy[k] + yx[k];
  expectNear(c, packedOf(sum, n), "mpymmt");

  // mpyvt accumulates an outer product
  Vec acc(static_cast<size_t>(n * 2), 1.0);
  // The product is added to the ones already there: the first column becomes 1 - 1, 1 - 2, 1 - 3
  // and the second 1 + 0.5, 1 + 1, 1 + 1.5.
  mpyvt(Vec{1, 2, 3}, Vec{-1, 0.5}, acc, n, 2);
  expectNear(acc, Vec{0, -1, -2, 1.5, 2, 2.5}, "mpyvt");

  // grmcv in place: the first column of the identity with s = -1 lowers (1,1) only
  Vec b = {5, 1, 6, 2, 3, 7};
  // The result is b + s·v·v' in packed form. With v = (1,0,0) the one nonzero product is at (1,1),
  // giving 5 - 1 = 4.
  grmcv(b, b, Vec{1, 0, 0}, -1.0, n);
  expectNear(b, Vec{4, 1, 6, 2, 3, 7}, "grmcv");

  // tmlpy: L·diag(d)·L' and L·L (lower triangular), any other mode zero
  Vec t(6, 9.0);
  tmlpy(d, lower, lower, t, n, 1);
  const Vec fl = full(lower, 3, n, n);
  expectNear(t, packedOf(product(product(fl, full(d, 2, n, n), n, n, n), transpose(fl, n, n), n, n, n), n), "tmlpy 1");
  tmlpy(d, lower, lower, t, n, 0);
  // The product of two lower triangular matrices is lower triangular again, so packing loses
  // nothing.
  expectNear(t, packedOf(product(fl, fl, n, n, n), n), "tmlpy 0");
  tmlpy(d, lower, lower, t, n, 2);
  expectNear(t, Vec(6, 0.0), "tmlpy 2");

  // Position (i,j) with i >= j is i(i - 1)/2 + j: 3 + 2 = 5 and 6 + 4 = 10.
  EXPECT_EQ(isym(3, 2), 5);
  EXPECT_EQ(isym(2, 3), 5);
  EXPECT_EQ(isym(4, 4), 10);
}

// The matrix tables: records built here from the fixed column layout (labels in columns 2 to 13,
// values in 15-character fields from column 16).
std::string tableRow(const std::string& label, const std::vector<double>& values, int decimals) {
  std::string l = " " + label;
  l.resize(15, ' ');
  for (double v : values) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%15.*f", decimals, v);
    l += buf;
  }
  return l;
}

std::string tableHeader(const std::vector<std::string>& labels) {
  std::string l(15, ' ');
  // Names are right-justified to end above the last digit of their column. A name may have 15
  // characters at most, as the subtraction is unsigned.
  for (const auto& c : labels) l += std::string(15 - c.size(), ' ') + c;
  return l;
}

std::vector<std::string> names(const char* stem, int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(stem + std::to_string(i));
  return v;
}

TEST(Prin12, PackedPanelsOfTheLowerTriangle) {
  Vec a(21);
  // Each value carries its one-based packed position in front of the decimal point, so a misplaced
  // element can be recognised in the printed row; v picks values by that position.
  for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<double>(k + 1) + 0.123456;
  const auto r = names("R", 6), c = names("C", 6);
  auto v = [&](std::initializer_list<int> ks) {
    std::vector<double> out;
    for (int k : ks) out.push_back(a[static_cast<size_t>(k - 1)]);
    return out;
  };
  // A panel holds four columns. Row 5 has packed values 11 to 15, so 15 moves to the second panel,
  // which starts at R5 because rows 1 to 4 have nothing in columns 5 and 6.
  const std::vector<std::string> expected{
      " ", tableHeader({"C1", "C2", "C3", "C4"}), " ", tableRow("R1", v({1}), 5), tableRow("R2", v({2, 3}), 5),
      tableRow("R3", v({4, 5, 6}), 5), tableRow("R4", v({7, 8, 9, 10}), 5), tableRow("R5", v({11, 12, 13, 14}), 5),
      tableRow("R6", v({16, 17, 18, 19}), 5), "     ", "     ", tableHeader({"C5", "C6"}), " ",
      tableRow("R5", v({15}), 5), tableRow("R6", v({20, 21}), 5)};
  EXPECT_EQ(prin12(a, 0, 6, 6, 5, r, c), expected);
  // no columns: only the first blank record
  EXPECT_EQ(prin12(a, 0, 0, 0, 5, r, c), std::vector<std::string>{" "});
}

TEST(Prin12, GeneralStorageDecimalsAndLabels) {
  Vec a(15);
  for (size_t k = 0; k < a.size(); ++k) a[k] = 0.5 * static_cast<double>(k) - 3.0;
  const auto r = names("R", 3);
  const std::vector<std::string> c{"ABCD        ", "", "B", "C", "D"};
  // The second argument is the row stride of general storage, and 0 selects the packed triangle.
  // The header drops the trailing blanks of ABCD and leaves an empty name as a blank field.
  const auto out = prin12(a, 3, 3, 5, 12, r, c);  // 12 decimals print with 8
  const std::vector<std::string> expected{
      " ", tableHeader({"ABCD", "", "B", "C"}), " ",
      tableRow("R1", {a[0], a[3], a[6], a[9]}, 8), tableRow("R2", {a[1], a[4], a[7], a[10]}, 8),
      tableRow("R3", {a[2], a[5], a[8], a[11]}, 8), "     ", "     ", tableHeader({"D"}), " ",
      tableRow("R1", {a[12]}, 8), tableRow("R2", {a[13]}, 8), tableRow("R3", {a[14]}, 8)};
  EXPECT_EQ(out, expected);
}

TEST(Prin12, PageEjects) {
  auto ejects = [](const std::vector<std::string>& v) {
    std::vector<size_t> at;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == "1") at.push_back(i);
    return at;
  };
  auto count = [](const std::vector<std::string>& v, const std::string& l) { return std::count(v.begin(), v.end(), l); };
  // one panel of 51 rows: after row 50 the eject and the header again
  Vec a(51 * 12, 1.0);
  auto out = prin12(a, 51, 51, 1, 4, names("R", 51), names("C", 1));
  // Three heading records and 50 rows occupy 0 to 52, so the eject is record 53. Exactly 50 rows,
  // as tested below, cause none.
  ASSERT_EQ(ejects(out), std::vector<size_t>{53});
  EXPECT_EQ(out[54], tableHeader({"C1"}));
  EXPECT_EQ(out[55], " ");
  EXPECT_EQ(out[56], tableRow("R51", {1.0}, 4));
  EXPECT_EQ(out.size(), 57u);
  EXPECT_TRUE(ejects(prin12(a, 50, 50, 1, 4, names("R", 50), names("C", 1))).empty());
  // 30 rows by 8 columns: -50 + 30 + 12 leaves too little for the second panel
  out = prin12(a, 30, 30, 8, 4, names("R", 30), names("C", 8));
  // The eject comes right after 3 + 30 records and takes the place of the two spacing records
  // between panels.
  EXPECT_EQ(ejects(out), std::vector<size_t>{33});
  EXPECT_EQ(count(out, "     "), 0);
  // 20 rows by 12 columns: an eject after the first panel, spacing after the second
  out = prin12(a, 20, 20, 12, 4, names("R", 20), names("C", 12));
  EXPECT_EQ(ejects(out), std::vector<size_t>{23});
  EXPECT_EQ(count(out, "     "), 2);
  // After the eject at 23 come the header, a blank and 20 rows, records 24 to 45, so the spacing
  // starts at 46.
  EXPECT_EQ(out[23 + 1 + 2 + 20], "     ");
}

}  // namespace
}  // namespace nivostat
