/*
 * Tests a symmetric eigenvalue solver and the steps beneath it: reduction to tridiagonal form,
 * eigenvalues of a tridiagonal matrix and the sign rule for vectors. The solver tests go through
 * one wrapper that copies the packed matrix, fills the outputs with a marker value and keeps the
 * status and the vector count that come back. Results are held against reference decompositions
 * read from a text file, against closed forms, or against the defining equation A v = lambda v.
 * That last check needs no reference vectors, so it also serves where they are not compared
 * element by element.
 */
#include "shared/eigen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engines {
namespace {

using Vec = std::vector<double>;
// Outputs are filled with this before a call, so a test can tell a cell that was left alone from
// one that was written.
constexpr double kSentinel = -777.0;

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

double sym(const Vec& packed, int i, int j)  // zero-based (i, j) of a packed matrix
{
    // The lower triangle is stored row by row, so (2, 1) sits at 2*3/2 + 1 = 4; an index above the
    // diagonal is swapped, and (1, 2) reads the same cell.
    return i >= j ? packed[sz(i * (i + 1) / 2 + j)] : packed[sz(j * (j + 1) / 2 + i)];
}

struct Decomposition {
    int status = -1;
    // Goes in as the requested count and comes back as the number of vectors delivered: -3 returns
    // as 3, and a threshold can lower it to 0.
    int k = 0;
    Vec values, vectors;
};

Decomposition decompose(const Vec& packed, int n, int k, double threshold = 0.0, int mode = 0)
{
    Decomposition d;
    Vec a = packed;  // overwritten by the routine
    d.k = k;
    d.values.assign(sz(n), kSentinel);
    // Room for n vectors whatever k asks for, because k may be negative here and is only settled
    // by the call.
    d.vectors.assign(sz(n * std::max(n, 1)), kSentinel);
    d.status = hfwlm(n, d.k, a, d.values, d.vectors, threshold, mode);
    return d;
}

// Column t (zero-based) of the n×k eigenvector matrix held by rows.
Vec column(const Decomposition& d, int n, int t)
{
    Vec v(sz(n));
    // The row stride is the returned d.k, not n: with n = 6 and k = 3, element (2, 1) is at 2*3 +
    // 1 = 7. Using n would mix the vectors whenever fewer than n were delivered.
    for (int i = 0; i < n; ++i) v[sz(i)] = d.vectors[sz(i * d.k + t)];
    return v;
}

// max_i |(A v - lambda v)_i|
double residual(const Vec& packed, int n, const Vec& v, double lambda)
{
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        // Starting from -lambda v_i lets the row sum end directly at the i-th element of A v -
        // lambda v.
        double s = -lambda * v[sz(i)];
        for (int j = 0; j < n; ++j) s += sym(packed, i, j) * v[sz(j)];
        worst = std::max(worst, std::fabs(s));
    }
    return worst;
}

double dot(const Vec& x, const Vec& y)
{
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
    return s;
}

struct Case {
    std::string name;
    int n = 0;
    // Set when the vectors may be compared element by element with the reference; otherwise only
    // length, residual and sign are checked.
    bool unique = false;
    Vec a, values, vectors;
};

std::vector<Case> readCases()
{
    std::vector<Case> cases;
    std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/eigen/matrices.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    // Each line begins with a key. A "case" line opens a new entry and the number lines after it
    // fill the latest entry, so "case" has to come first in its group; a line with another key is
    // read and dropped.
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "case") {
            Case c;
            int unique = 0;
            s >> c.name >> c.n >> unique;
            c.unique = unique == 1;
            cases.push_back(c);
            continue;
        }
        Vec v;
        double x;
        while (s >> x) v.push_back(x);
        if (key == "a") cases.back().a = v;
        if (key == "values") cases.back().values = v;
        if (key == "vectors") cases.back().vectors = v;
    }
    return cases;
}

TEST(Hfwlm, MatchesReferenceDecompositions)
{
    const std::vector<Case> cases = readCases();
    // Later tests pick cases 3 and 4 by position, so the order of the data file matters as well as
    // the count.
    ASSERT_EQ(cases.size(), 6u);
    for (const Case& c : cases) {
        const int n = c.n;
        const Decomposition d = decompose(c.a, n, n);
        ASSERT_EQ(d.status, 0) << c.name;
        ASSERT_EQ(d.k, n) << c.name;
        // Tolerances on values and residuals grow with the largest absolute eigenvalue, since
        // rounding error does too.
        double scale = 0.0;
        for (double v : c.values) scale = std::max(scale, std::fabs(v));
        for (int t = 0; t < n; ++t) {
            EXPECT_NEAR(d.values[sz(t)], c.values[sz(t)], 1e-13 * scale) << c.name << " value " << t;
            const Vec v = column(d, n, t);
            EXPECT_NEAR(dot(v, v), 1.0, 1e-12) << c.name;
            EXPECT_LT(residual(c.a, n, v, d.values[sz(t)]), 1e-11 * scale) << c.name << " vector " << t;
            // The element of largest magnitude is positive.
            const auto big = std::max_element(v.begin(), v.end(), [](double x, double y) {
                return std::fabs(x) < std::fabs(y);
            });
            EXPECT_GT(*big, 0.0) << c.name;
            if (!c.unique) continue;
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(v[sz(i)], c.vectors[sz(i * n + t)], 1e-10) << c.name << " vector " << t;
            for (int u = 0; u < t; ++u) EXPECT_NEAR(dot(v, column(d, n, u)), 0.0, 1e-10) << c.name;
        }
    }
}

TEST(Hfwlm, SecondDifferenceMatrixInClosedForm)
{
    // tridiag(-1, 2, -1) of order n: eigenvalues 2 - 2cos(kπ/(n+1)) with eigenvectors
    // sin(ikπ/(n+1)).
    const int n = 7;
    // Packed by rows, lower triangle only: 2, -1, 2, 0, -1, 2, and so on.
    Vec a;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) a.push_back(i == j ? 2.0 : (i - j == 1 ? -1.0 : 0.0));
    const Decomposition d = decompose(a, n, n);
    ASSERT_EQ(d.status, 0);
    const double h = std::numbers::pi / (n + 1);
    for (int t = 0; t < n; ++t) {
        // The closed form rises with k while the solver returns the largest first: t = 0 pairs
        // with k = 7, giving 2 - 2cos(7π/8), about 3.848.
        const int k = n - t;  // largest first
        EXPECT_NEAR(d.values[sz(t)], 2.0 - 2.0 * std::cos(k * h), 1e-14);
        Vec want(sz(n));
        double norm = 0.0;
        for (int i = 0; i < n; ++i) {
            want[sz(i)] = std::sin((i + 1) * k * h);
            // The sines are not of unit length, so the squared norm is gathered here and divided
            // out in the comparison.
            norm += want[sz(i)] * want[sz(i)];
        }
        // Mirrored elements tie in magnitude here, so compare up to sign.
        const Vec got = column(d, n, t);
        const double sign = dot(got, want) < 0 ? -1.0 : 1.0;
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(got[sz(i)], sign * want[sz(i)] / std::sqrt(norm), 1e-12) << "k=" << k;
    }
}

TEST(Hfwlm, AscendingOrderForANegativeCount)
{
    const Case c = readCases()[3];  // indefinite6: 5, 2.5, 0.75, -0.5, -1.25, -4
    // A negative count asks for that many vectors from the smallest eigenvalue up. All six values
    // are still returned, now ascending, so value t is matched with reference column 5 - t: t = 0
    // is -4.
    const Decomposition d = decompose(c.a, c.n, -3);
    ASSERT_EQ(d.k, 3);
    for (int t = 0; t < c.n; ++t) EXPECT_NEAR(d.values[sz(t)], c.values[sz(c.n - 1 - t)], 1e-13);
    for (int t = 0; t < 3; ++t) {
        const Vec v = column(d, c.n, t);
        for (int i = 0; i < c.n; ++i)
            EXPECT_NEAR(v[sz(i)], c.vectors[sz(i * c.n + (c.n - 1 - t))], 1e-10);
    }
}

TEST(Hfwlm, DiagonalMatrixGivesItsDiagonalAndUnitVectors)
{
    const Vec a = {3, 0, 1, 0, 0, 2, 0, 0, 0, -1};  // diag(3, 1, 2, -1)
    const Decomposition d = decompose(a, 4, 4);
    EXPECT_EQ(d.values, (Vec{3, 2, 1, -1}));
    // Sorting must carry the vectors along: the second largest value, 2, stood at index 2, so its
    // vector is the unit vector with its 1 there.
    const int origin[] = {0, 2, 1, 3};  // where each ordered value stood
    for (int t = 0; t < 4; ++t) {
        const Vec v = column(d, 4, t);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[sz(i)], i == origin[t] ? 1.0 : 0.0, 1e-9) << t;
    }
}

TEST(Hfwlm, ThresholdModeCountsTheVectors)
{
    const Case c = readCases()[4];  // covariance7: 9, 4, 2, 1, 0.5, 0.25, 0.001
    // In mode 1 the threshold decides the count: six eigenvalues exceed 0.1 and 0.001 does not, so
    // k drops from 7 to 6.
    Decomposition d = decompose(c.a, c.n, c.n, 0.1, 1);
    ASSERT_EQ(d.k, 6);
    for (int t = 0; t < 6; ++t) {
        // No sign convention in this mode: compare up to sign.
        const Vec v = column(d, c.n, t);
        // Both vectors have unit length, so an absolute dot product of 1 means they agree up to
        // sign.
        double agree = 0.0;
        for (int i = 0; i < c.n; ++i) agree += v[sz(i)] * c.vectors[sz(i * c.n + t)];
        EXPECT_NEAR(std::fabs(agree), 1.0, 1e-12) << t;
    }
    // None above the threshold: only the eigenvalues, no vectors.
    d = decompose(c.a, c.n, c.n, 100.0, 1);
    EXPECT_EQ(d.k, 0);
    EXPECT_NEAR(d.values[0], 9.0, 1e-12);
    EXPECT_EQ(d.vectors, Vec(sz(c.n * c.n), kSentinel));
}

TEST(Hfwlm, OrderOne)
{
    Decomposition d = decompose({2.5}, 1, 1);
    EXPECT_EQ(d.values[0], 2.5);
    EXPECT_EQ(d.vectors[0], 1.0);
    EXPECT_EQ(d.k, 1);
    // The single eigenvalue 2.5 is below the threshold 3, so no vector is counted and the marker
    // stays.
    d = decompose({2.5}, 1, 1, 3.0, 1);
    EXPECT_EQ(d.k, 0);
    EXPECT_EQ(d.vectors[0], kSentinel);
}

TEST(Hfwlm, ValuesThatAreNotNumbersEndTheIteration)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN is the middle diagonal element. The solver has to come back with status 1 instead of
    // iterating without end.
    const Decomposition d = decompose({1, 0.5, nan, 0.2, 0.1, 3}, 3, 3);
    EXPECT_EQ(d.status, 1);
}

TEST(Qrb, TridiagonalEigenvaluesAndTwoByTwoBlocks)
{
    // tridiag(-1, 2, -1) of order 6 (squared off-diagonal 1).
    const int n = 6;
    Vec d(sz(n), 2.0), e2(sz(n), 1.0), lambda(sz(n));
    // e2[i] couples rows i - 1 and i, so the first slot has no partner and is zero.
    e2[0] = 0.0;
    ASSERT_EQ(qrb(n, lambda, d, e2, 5.0, 1e-24), 0);
    // The order in which the roots are found is not part of this check, so they are sorted before
    // the comparison.
    std::sort(lambda.begin(), lambda.end());
    for (int k = 1; k <= n; ++k)
        EXPECT_NEAR(lambda[sz(k - 1)], 2.0 - 2.0 * std::cos(k * std::numbers::pi / (n + 1)), 1e-14);

    // These results are compared unsorted, so the order within a block counts. For diagonal 1, 4
    // and squared off-diagonal 4 the trace is 5 and the determinant 4 - 4 = 0, hence roots 5 and
    // 0.
    struct Block {
        Vec d, e2, want;
    } blocks[] = {
        {{1, 4}, {0, 4}, {5, 0}},                                       // roots 5 and 0
        {{-3, 1}, {0, 1}, {-1 - std::sqrt(5.0), -1 + std::sqrt(5.0)}},  // larger magnitude first
        {{4, 1, 7}, {0, 0, 0}, {4, 1, 7}},                              // already split
    };
    for (Block& b : blocks) {
        Vec l(b.d.size());
        ASSERT_EQ(qrb(static_cast<int>(b.d.size()), l, b.d, b.e2, 10.0, 1e-24), 0);
        for (std::size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], b.want[i], 1e-14);
    }
}

TEST(Tridi, SmallOrdersAndTridiagonalInput)
{
    Vec a2 = {1, 0.5, 3};
    Vec d(2, kSentinel), e(2, kSentinel), u(2), p(2);
    // Order 2 is already tridiagonal: the diagonal and off-diagonal are copied out exactly and the
    // matrix is left as it was.
    tridi(2, a2, d, e, u, p);
    EXPECT_EQ(d, (Vec{1, 3}));
    EXPECT_EQ(e, (Vec{0, 0.5}));
    EXPECT_EQ(a2, (Vec{1, 0.5, 3}));

    Vec a1 = {4};
    Vec d1 = {kSentinel}, e1 = {kSentinel};
    tridi(1, a1, d1, e1, u, p);
    EXPECT_EQ(e1[0], 0.0);
    // For order 1 only e is set; the diagonal output keeps the marker, so a caller must take that
    // value from the matrix itself.
    EXPECT_EQ(d1[0], kSentinel);

    // Already tridiagonal: the diagonal stays, the sub-diagonal keeps its magnitudes.
    Vec a4 = {1, -2, 3, 0, 0.5, 4, 0, 0, -1.5, 6};
    Vec d4(4), e4(4), u4(4), p4(4);
    tridi(4, a4, d4, e4, u4, p4);
    const Vec diag = {1, 3, 4, 6};
    const Vec off = {0, 2, 0.5, 1.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(d4[sz(i)], diag[sz(i)], 1e-14);
        // Signs may flip in the reduction; the eigenvalues depend only on the squares of these
        // elements.
        EXPECT_NEAR(std::fabs(e4[sz(i)]), off[sz(i)], 1e-14);
    }
}

TEST(Chs, LargestElementMadePositive)
{
    // Two vectors of length 3 by rows (column t = vector t).
    Vec v = {0.2, -0.6, -0.7, 0.6, 0.1, -0.5};
    // Column 0 is 0.2, -0.7, 0.1 and flips because of -0.7. Column 1 is -0.6, 0.6, -0.5: the tie
    // goes to the first element, which is negative, so it flips too.
    chs(3, 2, v);
    EXPECT_EQ(v, (Vec{-0.2, 0.6, 0.7, -0.6, -0.1, 0.5}));
    Vec tie = {-0.5, 0.5};  // first of equal magnitudes decides
    chs(2, 1, tie);
    EXPECT_EQ(tie, (Vec{0.5, -0.5}));
}

}  // namespace
}  // namespace engines
