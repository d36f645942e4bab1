// Multi-level kernels: products in mixed storage, inverses, traces, trace products of
// symmetric unit matrices, the eigenvalue floor, lookups, text routines and the fixed-part table.
#include "shared/multilevel.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace engines {
namespace {

using Vec = std::vector<double>;

std::string fixture(const std::string& name)
{
    return std::string(SUITE_TEST_DIR) + "/tests/testdata/multilevel/" + name;
}

// Reads until extraction fails, so an empty line gives an empty vector.
Vec numbers(const std::string& line)
{
    std::istringstream in(line);
    Vec v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

// Full column-major n×n of a packed symmetric matrix.
Vec unpack(const Vec& p, int n)
{
    // Packed storage runs along the rows of the lower triangle: (1,1), (2,1), (2,2), (3,1) and so
    // on. With n = 2, {4, 2, 3} becomes {4, 2, 2, 3}.
    Vec f(static_cast<size_t>(n * n));
    size_t k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j, ++k) f[static_cast<size_t>(i + j * n)] = f[static_cast<size_t>(j + i * n)] = p[k];
    return f;
}

// Inverse of unpack for a symmetric matrix. It reads the lower triangle and ignores what stands
// above the diagonal.
Vec pack(const Vec& f, int n)
{
    Vec p;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) p.push_back(f[static_cast<size_t>(i + j * n)]);
    return p;
}

// tr(A·E(p,q)·B·E(r,s)) from full column-major n×n matrices, by explicit products.
double traceReference(const Vec& a, const Vec& b, int n, int p, int q, int r, int s)
{
    // E(x,y) has ones at (x,y) and (y,x). For x = y both assignments hit the same element, which
    // stays 1 and does not become 2; the routines under test have to follow this convention.
    auto unit = [n](int x, int y) {
        Vec e(static_cast<size_t>(n * n), 0.0);
        e[static_cast<size_t>(x - 1 + (y - 1) * n)] = 1.0;
        e[static_cast<size_t>(y - 1 + (x - 1) * n)] = 1.0;
        return e;
    };
    auto mul = [n](const Vec& x, const Vec& y) {
        Vec z(static_cast<size_t>(n * n), 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k)
                    z[static_cast<size_t>(i + j * n)] += x[static_cast<size_t>(i + k * n)] * y[static_cast<size_t>(k + j * n)];
        return z;
    };
    const Vec m = mul(mul(mul(a, unit(p, q)), b), unit(r, s));
    double t = 0.0;
    for (int i = 0; i < n; ++i) t += m[static_cast<size_t>(i + i * n)];
    return t;
}

// AB is [[19,22],[43,50]]. Result code 1 stores it by columns, -1 stores its transpose by columns,
// and 0 stores the packed lower triangle, which takes 43 and not 22 from this unsymmetric product.
// A negative ia multiplies by the transpose of A.
TEST(Mlpy, TwoByTwoResultForms)
{
    const Vec a{1, 3, 2, 4}, b{5, 7, 6, 8};  // [[1,2],[3,4]], [[5,6],[7,8]] by columns
    struct Case { int ia, ic; Vec expected; } cases[] = {
        {1, 1, {19, 43, 22, 50}},
        {1, -1, {19, 22, 43, 50}},
        {1, 0, {19, 43, 50}},
        {-1, 1, {26, 38, 30, 44}},  // A'B = [[26,30],[38,44]]
    };
    for (const auto& c : cases) {
        Vec out(c.expected.size(), -1.0);
        mlpy(a, c.ia, 2, 2, b, 1, 2, 2, out, c.ic);
        EXPECT_EQ(out, c.expected) << c.ia << " " << c.ic;
    }
}

TEST(Mlpy, EveryStorageCodeAgainstReferenceProducts)
{
    std::ifstream in(fixture("mlpy_cases.txt"));
    ASSERT_TRUE(in) << "mlpy_cases.txt";
    std::string head, la, lb, lc;
    int cases = 0;
    // A case is four lines: seven integers, A, B and the expected result, each in the storage its
    // code names. The loop ends quietly at an incomplete group, which the count of 24 below would
    // reveal.
    while (std::getline(in, head) && std::getline(in, la) && std::getline(in, lb) && std::getline(in, lc)) {
        std::istringstream h(head);
        int ia, ma, na, ib, mb, nb, ic;
        h >> ia >> ma >> na >> ib >> mb >> nb >> ic;
        const Vec a = numbers(la), b = numbers(lb), expected = numbers(lc);
        // Two extra cells follow the result, and the first must keep -777; this catches a routine
        // that writes a full matrix where a packed one was asked for.
        Vec out(expected.size() + 2, -777.0);
        mlpy(a, ia, ma, na, b, ib, mb, nb, out, ic);
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(out[k], expected[k], 1e-12) << head << " position " << k + 1;
        EXPECT_EQ(out[expected.size()], -777.0) << head << ": wrote past the result";
        ++cases;
    }
    EXPECT_EQ(cases, 24);
}

TEST(Mlpy, EmptyDimensions)
{
    // Starting from -1 tells an untouched result from one set to zero.
    Vec out{-1.0, -1.0};
    mlpy(Vec{}, 1, 0, 2, Vec{1, 2}, 1, 2, 1, out, 1);  // m = 0: nothing written
    EXPECT_EQ(out, (Vec{-1.0, -1.0}));
    mlpy(Vec{}, 1, 2, 0, Vec{}, 1, 0, 1, out, 1);      // k = 0: zeros
    EXPECT_EQ(out, (Vec{0.0, 0.0}));
}

TEST(InvhsNew, InverseLogDeterminantAndFailures)
{
    Vec b(3);
    double d = 0.0;
    // Packed {4, 2, 3} is [[4,2],[2,3]] with determinant 8, so the inverse is [[3,-2],[-2,4]] / 8
    // and d is log 8.
    EXPECT_EQ(invhs_new(Vec{4, 2, 3}, 2, b, d), 0);
    EXPECT_NEAR(b[0], 0.375, 1e-15);
    EXPECT_NEAR(b[1], -0.25, 1e-15);
    EXPECT_NEAR(b[2], 0.5, 1e-15);
    EXPECT_NEAR(d, std::log(8.0), 1e-15);

    // Return 1 means no inverse: here the determinant is -16, so the matrix is not positive
    // definite. The 1×1 case below is refused although 1e-14 is positive, because it is too small
    // to divide by.
    EXPECT_EQ(invhs_new(Vec{4, 2, -3}, 2, b, d), 1);
    Vec one(1);
    EXPECT_EQ(invhs_new(Vec{1e-14}, 1, one, d), 1);

    // Input and output may be the same vector.
    Vec same{4, 2, 3};  // in place
    EXPECT_EQ(invhs_new(same, 2, same, d), 0);
    EXPECT_NEAR(same[1], -0.25, 1e-15);
}

TEST(Patinv, InverseOfSumOfInverseAndScaledMatrix)
{
    // A = [[2,0],[0,4]], Z = I, s = 2: (A^-1 + Z/2)^-1 = diag(1/(0.5+0.5), 1/(0.25+0.5))
    Vec b(3);
    // The identity Z comes before A in the argument list, both packed. The second diagonal element
    // is 1 / 0.75 = 4/3.
    patinv(2, Vec{1, 0, 1}, Vec{2, 0, 4}, 2.0, b);
    EXPECT_NEAR(b[0], 1.0, 1e-14);
    EXPECT_NEAR(b[1], 0.0, 1e-14);
    EXPECT_NEAR(b[2], 4.0 / 3.0, 1e-14);
}

TEST(Traces, FullAndPackedSymmetric)
{
    // A 2×3 by columns [[1,2,3],[4,5,6]], B 3×2 [[1,0],[0,1],[1,1]]: AB = [[4,5],[10,11]], trace 15
    const Vec a{1, 4, 2, 5, 3, 6}, b{1, 0, 1, 0, 1, 1};
    EXPECT_DOUBLE_EQ(trfull(2, 3, a, b), 15.0);
    // S packed 3×3 [[1,2,4],[2,3,5],[4,5,6]]: sum A(i,j)S(i,j) = 1+4+12+8+15+30
    EXPECT_DOUBLE_EQ(trfull_sym(2, 3, a, Vec{1, 2, 3, 4, 5, 6}), 70.0);
    // With either dimension zero the sum is empty and gives exactly 0.
    EXPECT_EQ(trfull(0, 3, Vec{}, Vec{}), 0.0);
    EXPECT_EQ(trfull_sym(2, 0, Vec{}, Vec{}), 0.0);
}

TEST(Select, FirstOccurrenceEightBytesAndFlags)
{
    const std::vector<std::string> list{"AGE", "SEX", "age", "SEX", "INCOME12"};
    const std::vector<std::string> names{"SEX", "WEIGHT", "age", "AGE     ", "INCOME123"};
    // Starting from -1 shows that a name not found, WEIGHT, is written as 0 and not skipped.
    std::vector<int> index(5, -1);
    // Returns how many names were found, while index holds 1-based positions in the list. SEX
    // stands at 2 and 4 and gives 2; "AGE     " matches "AGE", so trailing blanks do not count,
    // but case does.
    EXPECT_EQ(select(5, 5, list, names, index), 4);
    EXPECT_EQ(index, (std::vector<int>{2, 0, 3, 1, 5}));  // only 8 bytes compare

    // Flags belong to the list entries: SEX sets entry 2 to 1, over the old 7, and leaves its
    // second occurrence at 0. The 9 shows that entries without a match are kept, not cleared.
    std::vector<int> flag{0, 7, 0, 0, 9};
    iselect(5, 2, list, std::vector<std::string>{"SEX", "NONE"}, flag);
    EXPECT_EQ(flag, (std::vector<int>{0, 1, 0, 0, 9}));
    iselect(5, 0, list, names, flag);
    EXPECT_EQ(flag, (std::vector<int>{0, 1, 0, 0, 9}));
}

TEST(Kronecker, TraceProductsEqualFullMatrixProducts)
{
    constexpr int n = 5;
    // The fixed seed gives the same matrices on each run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec a(n * n), b(n * n), g(n * n), h(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            a[i + j * n] = a[j + i * n] = u(gen);
            b[i + j * n] = b[j + i * n] = u(gen);
        }
    // g and h are not symmetric, so they go to kronfull alone; the packed routines cannot
    // represent them.
    for (auto& x : g) x = u(gen);
    for (auto& x : h) x = u(gen);
    const Vec ap = pack(a, n), bp = pack(b, n);
    // All 625 index combinations run, because p = q or r = s changes the number of terms in the
    // trace formula.
    for (int p = 1; p <= n; ++p)
        for (int q = 1; q <= n; ++q)
            for (int r = 1; r <= n; ++r)
                for (int s = 1; s <= n; ++s) {
                    const double ab = traceReference(a, b, n, p, q, r, s);
                    EXPECT_NEAR(kronsymab(ap, bp, p, q, r, s), ab, 1e-12);
                    EXPECT_NEAR(kronfull(a, n, b, n, p, q, r, s), ab, 1e-12);
                    EXPECT_NEAR(kronfull(g, n, h, n, p, q, r, s), traceReference(g, h, n, p, q, r, s), 1e-12);
                    EXPECT_NEAR(kronsymm(ap, p, q, r, s, p == q, r == s),
                                traceReference(a, a, n, p, q, r, s), 1e-12);
                }
    // Index 1 + 3n is row 2, column 4: with both unit matrices on the diagonal the trace shrinks
    // to A(2,4) squared.
    EXPECT_DOUBLE_EQ(kronsymm(ap, 2, 2, 4, 4, 1.0, 1.0), a[1 + 3 * n] * a[1 + 3 * n]);
}

TEST(Kronecker, AeiejaIsPackedAEA)
{
    constexpr int n = 3;
    // A is unsymmetric on purpose, so using A' in place of A would give a different result.
    const Vec a{1, -2, 0.5, 3, 4, -1, 2, 0, 5};  // full by columns
    for (auto [i, j] : {std::pair{1, 2}, std::pair{3, 3}}) {
        Vec out(6, -9.0);
        aeieja(a, n, i, j, out);
        // A·E(i,j)·A' = a_i a_j' + a_j a_i' (i != j) or a_i a_i'
        for (int k = 1, pos = 0; k <= n; ++k)
            for (int m = 1; m <= k; ++m, ++pos) {
                auto A = [&](int r, int c) { return a[static_cast<size_t>(r - 1 + (c - 1) * n)]; };
                const double want = i == j ? A(k, i) * A(m, i) : A(k, i) * A(m, j) + A(k, j) * A(m, i);
                EXPECT_DOUBLE_EQ(out[static_cast<size_t>(pos)], want) << i << j << k << m;
            }
    }
}

TEST(Ldltmod, FloorsEigenvaluesAgainstReference)
{
    // In the first case the eigenvalues are 3 and -1. The floor is 5e-7 times the largest, 1.5e-6,
    // and replaces the -1, so the diagonal becomes (3 + 1.5e-6) / 2 = 1.50000075 and the other
    // element (3 - 1.5e-6) / 2 = 1.49999925.
    struct Case { Vec s; int n; Vec expected; } cases[] = {
        // ldltmod.R: [[1,2],[2,1]] -> V diag(3, 1.5e-6) V'
        {{1, 2, 1}, 2, {1.5000007499999999, 1.4999992499999997, 1.5000007499999999}},
        {{4, 2, 3, 1, 0.5, 1e-9}, 3,
         {4.011905016084369, 2.0006291887683867, 3.0000332530845344, 0.94830733563693237,
          0.49726800504974022, 0.22445425876965966}},
    };
    for (auto& c : cases) {
        ldltmod(c.s, c.n, 5e-7);
        for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_NEAR(c.s[k], c.expected[k], 1e-12) << k;
    }
}

TEST(Ldltmod, PositiveDefiniteUnchangedAndSmallCases)
{
    Vec pd{4, 2, 3, 1, 0.5, 2};
    const Vec before = pd;
    ldltmod(pd, 3, 5e-7);
    // A matrix that needs no floor must come back as it was; rebuilding it from its eigenvectors
    // would bring in rounding.
    EXPECT_EQ(pd, before);  // bit for bit

    // For a single element the floor is the absolute 1e-10, since a floor relative to a zero or
    // negative value would not make it positive.
    for (auto [in, out] : {std::pair{0.0, 1e-10}, std::pair{-3.0, 1e-10}, std::pair{1e-10, 1e-10},
                           std::pair{2.0, 2.0}}) {
        Vec one{in};
        ldltmod(one, 1, 5e-7);
        EXPECT_EQ(one[0], out);
    }
    // The eigenvalues are about 2.6e-11 and -1.6e-11, both under 1e-10. With both raised to that
    // value the result is 1e-10 times the identity, its off-diagonal element exactly zero.
    Vec tiny{1e-11, -2e-11, 0.0};
    ldltmod(tiny, 2, 5e-7);
    EXPECT_EQ(tiny, (Vec{1e-10, 0.0, 1e-10}));
}

TEST(Jacvat, SortedEigenpairsRebuildTheMatrix)
{
    constexpr int n = 4;
    const Vec s{2, -1, 3, 0.5, 1, 4, 0, 2, -1, 1};
    const Vec a = unpack(s, n);
    Vec e(n), v(n * n);
    jacvat(a, n, e, v);
    for (int k = 1; k < n; ++k) EXPECT_GE(e[k - 1], e[k]);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double r = 0.0, o = 0.0;
            // r rebuilds element (i,j) of V diag(e) V', and o is the product of columns i and j of
            // V, which must be orthonormal.
            for (int k = 0; k < n; ++k) {
                r += v[i + k * n] * e[k] * v[j + k * n];
                o += v[k + i * n] * v[k + j * n];
            }
            // pairs below 1e-9 of their diagonal difference are left unrotated
            EXPECT_NEAR(r, a[i + j * n], 1e-8);
            EXPECT_NEAR(o, i == j ? 1.0 : 0.0, 1e-12);
        }
    // a diagonal matrix: no rotation, eigenvalues sorted with their unit vectors
    Vec d(9, 0.0), e3(3), v3(9);
    d[0] = 1.0, d[4] = 3.0, d[8] = 2.0;
    jacvat(d, 3, e3, v3);
    EXPECT_EQ(e3, (Vec{3.0, 2.0, 1.0}));
    // Column k of the vectors belongs to eigenvalue k, so sorting moves both: 3 was the second
    // diagonal element, and the first column is the second unit vector.
    EXPECT_EQ(v3, (Vec{0, 1, 0, 0, 0, 1, 1, 0, 0}));
}

TEST(Normprob, TwoSidedTail)
{
    // erfc(|x|/sqrt 2) = 1, 0.05, 0.0026997961 within the approximation's 1.2e-7 relative error
    struct Case { double x, expected; } cases[] = {
        {0.0, 1.00000003}, {1.959963985, 0.0499999956}, {-1.959963985, 0.0499999956}, {3.0, 0.0026997961}};
    for (const auto& c : cases) {
        // The first check pins the digits of the approximation itself, the second its distance
        // from the true value. At x = 0 the result is slightly above 1.
        EXPECT_NEAR(normprob(c.x), c.expected, 1e-10) << c.x;  // the digits given
        EXPECT_NEAR(normprob(c.x), std::erfc(std::fabs(c.x) / std::sqrt(2.0)), 1.2e-7 * c.expected);
    }
}

TEST(TextRoutines, JustleftAndString)
{
    // NULs at the end are cut like blanks, but one in front stops the left shift. These strings
    // are built with explicit lengths, as a plain literal would end at its first NUL.
    struct Case { std::string in; int len; std::string head; int nout; } cases[] = {
        {"   A", 4, "A", 1},
        {"    ", 4, "", 0},
        {std::string("AB\0\0", 4), 4, "AB", 2},
        {std::string("\0 A", 3), 3, std::string("\0 A", 3), 3},  // a leading NUL is text
        {"xy", 0, "", 0},
    };
    for (auto c : cases) {
        // The -5 shows that nout is set even when no text remains.
        int nout = -5;
        justleft(c.in, c.len, nout);
        EXPECT_EQ(nout, c.nout);
        EXPECT_EQ(c.in.substr(0, static_cast<size_t>(std::max(nout, 0))), c.head);
    }

    UnitTable units;
    std::istringstream in;
    std::ostringstream out;
    units.setConsole(&in, &out);
    // The line gets two blanks in front of its own leading ones and loses its trailing blanks; an
    // all-blank text leaves just the two. Units 0 and -1 print nothing.
    string(units, 6, "     CREATING DUMMY VARIABLES    ...   ");
    string(units, 6, "      ");
    string(units, -1, "hidden");
    string(units, 0, "hidden");
    units.flush(6);
    EXPECT_EQ(out.str(), "       CREATING DUMMY VARIABLES    ...\n  \n");
}

TEST(Residuals, ResidualsAndMeanSquare)
{
    // two clusters: cluster 1 has cases of 2 and 1 records, cluster 2 one case of 2 records;
    // record: y, dummy, x; fit y = 1 + 2x
    const std::vector<Vec> records{{3.5, 1, 1}, {4.5, 1, 2}, {6.0, 1, 3}, {1.0, 1, 0}, {8.0, 1, 4}};
    size_t at = 0;
    // Hands out one record per call and returns false at the end. It refers to the outer position,
    // so setting that to 3 further down replays the last two records.
    auto next = [&](std::span<double> buf) {
        if (at == records.size()) return false;
        std::copy(records[at].begin(), records[at].end(), buf.begin());
        ++at;
        return true;
    };
    std::string progtext = "ABCDE" + std::string(65, '#');
    std::vector<double> resid;
    double s2 = -1;
    std::vector<std::string> report;
    // The coefficients apply to columns 2 and 3, counted from 1, and y is column 1. The first
    // record gives 3.5 - (1 + 2·1) = 0.5. The squares sum to 2.5, divided by 5 records less 2
    // coefficients.
    EXPECT_TRUE(residuals(Vec{1, 2}, progtext, std::vector<int>{2, 3}, 2, 1, std::vector<int>{2, 1, 2},
                          std::vector<int>{2, 1}, 2, 3, next, resid, s2,
                          [&](std::string_view l) { report.emplace_back(l); }));
    EXPECT_EQ(resid, (Vec{0.5, -0.5, -1.0, 0.0, -1.0}));
    EXPECT_DOUBLE_EQ(s2, 2.5 / 3.0);
    EXPECT_TRUE(report.empty());
    // Of the 70 bytes the first five are kept, followed by 39 blanks, a 23-byte text, a NUL and
    // two blanks.
    EXPECT_EQ(progtext.substr(0, 67), "ABCDE" + std::string(39, ' ') + "CALCULATE RESIDUALS    ");
    EXPECT_EQ(progtext.substr(67), std::string("\0  ", 3));

    at = 3;  // two records left, two coefficients: no residual mean square
    EXPECT_FALSE(residuals(Vec{1, 2}, progtext, std::vector<int>{2, 3}, 2, 1, std::vector<int>{2},
                           std::vector<int>{1}, 1, 3, next, resid, s2,
                           [&](std::string_view l) { report.emplace_back(l); }));
    EXPECT_EQ(s2, 0.0);
    EXPECT_EQ(report, residualsShortMessage(2, 2));
}

TEST(FixedPart, TableLayout)
{
    // Two of the three rows are intercepts, so the third name falls under the slopes. The z-value
    // 12345678901.0000 needs 16 characters in a 14-character column and prints as asterisks, while
    // 123456789.0000 just fits.
    const std::vector<std::string> names{"ICEPT1", "ICEPT2", "AGE"};
    // columns: estimate, standard error, z, P (3 rows each)
    const Vec t{1.5, -2.25, 123456789.0, 0.1, 0.2, 0.3, 15.0, -11.25, 12345678901.0, 0.0, 0.0, 0.0};
    const auto lines = fixedPartTable(0, 2, 3, names, t);
    const std::vector<std::string> expected{
        "", "", "",
        "  Estimates for the fixed part of the unresticted model  ",
        "",
        "  Coefficients      Estimate      Std.Err.       z-Value       P > |z|",
        "  ------------      --------      --------      --------      --------",
        "  Intercepts: ",
        "",
        "  ICEPT1              1.5000        0.1000       15.0000        0.0000",
        "  ICEPT2             -2.2500        0.2000      -11.2500        0.0000",
        "",
        "  Slopes: ",
        "",
        "  AGE         123456789.0000        0.3000**************        0.0000",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(expected[5].size(), 70u);
    EXPECT_EQ(expected[9].size(), 70u);

    // With all three rows as intercepts, the slopes heading is left out.
    const auto structural = fixedPartTable(1, 3, 3, names, t);
    EXPECT_EQ(structural[3], "  Estimates for the fixed part of the structural equations model");
    EXPECT_EQ(std::count(structural.begin(), structural.end(), "  Slopes: "), 0);
}

TEST(FixedPart, CopiesThreeFilesAndDeletesThem)
{
    testing::TempDir dir;
    // Trailing blanks are cut, the 90 characters are limited to 80, and the blank line survives as
    // an empty one.
    dir.put("for114.tmp", "first   \n" + std::string(90, 'x') + "\n   \n");
    dir.put("for115.tmp", "");
    // The carriage return is dropped, and the last line gains the newline it lacks.
    dir.put("for116.tmp", "summary\r\nlast");
    UnitTable units;
    units.open(2, dir / "report.out", UnitTable::Form::Text, UnitTable::Status::Replace);
    units.open(114, dir / "for114.tmp", UnitTable::Form::Text, UnitTable::Status::Old);
    units.open(115, dir / "for115.tmp", UnitTable::Form::Text, UnitTable::Status::Old);
    units.open(116, dir / "for116.tmp", UnitTable::Form::Text, UnitTable::Status::Old);
    fixedpart(units, 2);
    // The report is closed before it is read back, so that its text has reached the disk.
    units.close(2);
    EXPECT_EQ(dir.get("report.out"), "first\n" + std::string(80, 'x') + "\n\nsummary\nlast\n");
    for (const char* f : {"for114.tmp", "for115.tmp", "for116.tmp"})
        EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
}

}  // namespace
}  // namespace engines
