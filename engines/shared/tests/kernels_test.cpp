/*
 * Compares the matrix kernels with naive products, closed forms and a reference file. The helpers
 * build repeatable matrices, store them in the layout a kernel expects and compare results within
 * a tolerance. Symmetric matrices are held packed, as the lower triangle by rows, and positions
 * handed to the kernels count from one while the vectors here count from zero. Output buffers are
 * often filled with a sentinel beforehand, so that a write outside the result, or a result that
 * was not written, shows up. The tests share only constants and helpers and can run in any order.
 */
#include "shared/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engines {
namespace {

using Vec = std::vector<double>;
// Lies far outside what sample() can give (its values are never below -3), so an element that
// still equals it was not written.
constexpr double kSentinel = -777.0;

// Avoids sign-conversion noise in index expressions. The argument must not be negative, as it
// would turn into a huge size.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Full n×n matrix (by rows) of a packed symmetric one.
Vec unpackSym(const Vec& p, int n)
{
    Vec full(sz(n * n));
    // k runs through the packed elements in the order (0,0), (1,0), (1,1), (2,0), and each one is
    // stored on both sides of the diagonal. {2, 0.5, 1} becomes {2, 0.5, 0.5, 1}.
    std::size_t k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j, ++k) full[sz(i * n + j)] = full[sz(j * n + i)] = p[k];
    return full;
}

// Naive product of two full matrices held by rows.
Vec product(const Vec& a, const Vec& b, int nr, int nk, int nc)
{
    // Starts from zeros because the inner loop accumulates. a is nr×nk and b is nk×nc, so b must
    // have as many rows as a has columns.
    Vec c(sz(nr * nc), 0.0);
    for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j)
            for (int k = 0; k < nk; ++k) c[sz(i * nc + j)] += a[sz(i * nk + k)] * b[sz(k * nc + j)];
    return c;
}

// Lower triangle (by rows) of a full square matrix.
Vec lowerPacked(const Vec& full, int n)
{
    // Elements above the diagonal are dropped without a check. The tests rely on this when a
    // packed result is asked of a product that is not symmetric.
    Vec p;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) p.push_back(full[sz(i * n + j)]);
    return p;
}

// Deterministic matrix with distinct entries.
Vec sample(int rows, int cols, double seed)
{
    Vec m(sz(rows * cols));
    // The same sizes and seed give the same values again, so a test can call this twice instead of
    // keeping the matrix.
    for (int i = 0; i < rows * cols; ++i) m[sz(i)] = std::sin(seed + 1.7 * i) * 3.0 + 0.25 * i;
    return m;
}

// Copies the lower half over the upper one, so lowerPacked() of the result loses nothing.
Vec symmetric(int n, double seed)
{
    Vec m = sample(n, n, seed);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) m[sz(j * n + i)] = m[sz(i * n + j)];
    return m;
}

// The matrix m (rows×cols, by rows) laid out as the first or second operand of a product
// under a storage code, with one-based positions as documented in kernels.h.
Vec layout(const Vec& m, int rows, int cols, int code, bool second)
{
    // A packed operand has no use for cols, so the matrix must be square.
    if (code < 0) return lowerPacked(m, rows);
    // The 64 spare elements make room for strides wider than the matrix. A 3×4 first operand with
    // code 5 reaches position 3 + 3·5 = 18, beyond its 12 elements, and the gaps keep the
    // sentinel, which would spoil a product that read them.
    Vec store(sz(rows * cols + 64), kSentinel);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            int pos;
            // Code 0 is by rows and code 1 by columns. A larger code is a stride: between columns
            // for the first operand, but between the rows of the second. With code 6 and four
            // rows, element (2,1) of the second operand is at 7 and (1,2) at 5.
            if (code == 0)
                pos = (i - 1) * cols + j;
            else if (!second)
                pos = i + (j - 1) * (code == 1 ? rows : code);
            else
                pos = code == 1 ? (j - 1) * rows + i : (j - 1) * rows + 1 + (i - 1) * code;
            store[sz(pos - 1)] = m[sz((i - 1) * cols + (j - 1))];
        }
    return store;
}

void expectNear(const Vec& got, const Vec& want, double tol, const std::string& what)
{
    // got may be longer than want, and the surplus is not compared. A failed assertion leaves only
    // this helper; the calling test goes on.
    ASSERT_GE(got.size(), want.size()) << what;
    // The tolerance is relative for expected values above 1 in size and absolute below that, so an
    // expected zero does not demand an exact zero.
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " [" << i << "]";
}

// Second-difference matrix tridiag(-1, 2, -1) of order n, packed: its inverse is
// min(i,j)(n+1-max(i,j))/(n+1) and its determinant n+1.
Vec secondDifference(int n)
{
    // Order 3 gives {2, -1, 2, 0, -1, 2}.
    Vec p;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) p.push_back(i == j ? 2.0 : (i - j == 1 ? -1.0 : 0.0));
    return p;
}

Vec secondDifferenceInverse(int n)
{
    Vec p;
    // In the lower triangle j is the smaller index and i the larger, which settles the min and max
    // of the formula. Order 2 gives {2/3, 1/3, 2/3}.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) p.push_back(static_cast<double>(j * (n + 1 - i)) / (n + 1));
    return p;
}

// The spd matrices are packed and go to ismsl. The ima matrices are full, by rows, and imaInverse
// is the inverse of I - A, not of A.
struct Reference {
    int spdOrder = 0;
    Vec spd, spdInverse;
    double spdLogdet = 0.0;
    int imaOrder = 0;
    Vec ima, imaInverse;
};

Vec numbers(std::istringstream& in)
{
    // Reads up to the end of the line or the first token that is not a number.
    Vec v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

Reference readReference()
{
    Reference r;
    std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/kernels/reference.txt");
    // A fatal assertion cannot be used in a function that returns a value. If the file is missing
    // the test is marked failed and goes on with orders of 0 and empty matrices.
    EXPECT_TRUE(in.good());
    std::string line;
    // Remembers the last "spd" or "ima" line, because the "a" and "inverse" lines do not say which
    // matrix they belong to. The line that names the block must therefore come before them.
    std::string block;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "spd" || key == "ima") {
            block = key;
            (key == "spd" ? r.spdOrder : r.imaOrder) = [&] { int n = 0; s >> n; return n; }();
        } else if (key == "a") {
            (block == "spd" ? r.spd : r.ima) = numbers(s);
        } else if (key == "inverse") {
            (block == "spd" ? r.spdInverse : r.imaInverse) = numbers(s);
        } else if (key == "logdet") {
            // Only the spd block has a log determinant, so the current block is not looked at.
            s >> r.spdLogdet;
        }
    }
    return r;
}

TEST(KernelPositions, ByRowsAndPacked)
{
    // The first argument of ifx is the row length: (3-1)·4 + 2 = 10 for element (3,2). A packed
    // position is i(i-1)/2 + j, so (3,2) is at 3 + 2 = 5.
    EXPECT_EQ(ifx(4, 1, 1), 1);
    EXPECT_EQ(ifx(4, 3, 2), 10);
    EXPECT_EQ(isx(1, 1), 1);
    EXPECT_EQ(isx(3, 2), 5);
    EXPECT_EQ(isx(4, 4), 10);
    EXPECT_EQ(isx(50000, 1), 1249975001);  // i(i-1) exceeds 32 bits before the halving
}

TEST(KernelVectors, ZeroCopyAdd)
{
    Vec a = {1, 2, 3, 4};
    // A count of zero or below must leave the vector alone.
    zero(a, 0);
    zero(a, -3);
    EXPECT_EQ(a, (Vec{1, 2, 3, 4}));
    zero(a, 2);
    EXPECT_EQ(a, (Vec{0, 0, 3, 4}));
    Vec b(4, kSentinel);
    // The count, not the length of the vectors, limits the copy: the fourth element keeps its
    // sentinel.
    matcpy(3, Vec{5, 6, 7, 8}, b);
    EXPECT_EQ(b, (Vec{5, 6, 7, kSentinel}));
    Vec c = {1, 1, 1};
    matadd(2, c, Vec{2, 3, 4});
    EXPECT_EQ(c, (Vec{3, 4, 1}));
}

TEST(KernelVectors, SoltoyGathersPositionsIntoParameters)
{
    // Positions 1..6 with pattern numbers; 0 fixed, equal numbers share a parameter,
    // 4 lies beyond the parameter vector of three and is skipped.
    const std::vector<int> ilo = {0, 1, 2, 2, 3, 4};
    const Vec values = {9, 10, 20, 21, 30, 40};
    Vec x(3, kSentinel);
    // Positions 3 and 4 share parameter 2 and hold 20 and 21. The later position wins, so the
    // parameter becomes 21.
    soltoy(x, values, ilo, 6);
    EXPECT_EQ(x, (Vec{10, 21, 30}));
}

TEST(KernelVectors, UnpckScattersParametersAndRunsTheConstraints)
{
    const std::vector<int> ilo = {0, 1, 2, 2, 3, 4};
    const Vec x = {1.5, 2.5, 3.5};
    Vec values = {9, 9, 9, 9, 9, 9};
    unpck(x, values, ilo, 6);
    // Position 1 is fixed and position 6 has number 4, beyond the three parameters, so both keep
    // their 9. Parameter 2 goes to both of its positions.
    EXPECT_EQ(values, (Vec{9, 1.5, 2.5, 2.5, 3.5, 9}));
    int calls = 0;
    // The callback must see the scattered values: it multiplies b[1] = 1.5 by b[4] = 3.5, and the
    // result stays in values.
    unpck(x, values, ilo, 6, [&](std::span<double> b) {
        ++calls;
        b[5] = b[1] * b[4];  // the defined parameter
    });
    EXPECT_EQ(calls, 1);
    EXPECT_DOUBLE_EQ(values[5], 1.5 * 3.5);
}

TEST(KernelTranspose, MatrixAndPiecesOfTheWorkArray)
{
    const Vec a = {1, 2, 3, 4, 5, 6};  // 2×3 by rows
    Vec b(6);
    transpm(2, 3, a, b);
    EXPECT_EQ(b, (Vec{1, 4, 2, 5, 3, 6}));

    Vec w = {0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0};
    transp(2, 3, w, 2, 8);  // piece at 2 (2×3) transposed into the piece at 8
    EXPECT_EQ(Vec(w.begin() + 7, w.end() - 1), (Vec{1, 4, 2, 5, 3, 6}));
    // The identity has m·m elements whatever n is: nine are written here although m·n is 3, so the
    // target piece needs that room.
    transp(3, 1, w, 0, 1);  // offset 0: the 3×3 identity
    EXPECT_EQ(Vec(w.begin(), w.begin() + 9), (Vec{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    const Vec before = w;
    transp(3, 0, w, 0, 1);  // n = 0: nothing
    EXPECT_EQ(w, before);
}

TEST(KernelProducts, MmslFollowsEveryStorageCode)
{
    // Storage codes of A, B and C. Zero differs in meaning: for an operand it is a full matrix by
    // rows, for the result it is the packed lower triangle, and a full result has code 1.
    struct Case {
        int ja, jb, jc;
    } cases[] = {{0, 0, 1},  {0, 1, 1},  {1, 0, 1},  {1, 1, 1},  {5, 0, 1},  {0, 6, 1},
                 {-1, 0, 1}, {0, -1, 1}, {-1, -1, 1}, {0, 0, 0},  {1, 1, 0},  {-1, 1, 0},
                 {0, 1, 0}};
    for (const Case& c : cases) {
        // A packed operand or a packed result makes the matrix square.
        const int nr = 3;
        const int nk = c.ja < 0 ? nr : 4;
        // A packed result needs nc = nr, and a packed B needs nc = nk. With codes 0, -1, 1 the
        // sizes are 3×4 times 4×4.
        const int nc = (c.jc == 0) ? nr : (c.jb < 0 ? nk : 2);
        const Vec a = c.ja < 0 ? symmetric(nr, 0.3) : sample(nr, nk, 0.3);
        const Vec b = c.jb < 0 ? symmetric(nk, 1.1) : sample(nk, nc, 1.1);
        const Vec full = product(a, b, nr, nk, nc);
        // Three extra elements make sure that a sentinel follows even a full result. A packed C
        // takes only 6 of the 12.
        Vec got(sz(nr * nc) + 3, kSentinel);
        mmsl(nr, nk, nc, layout(a, nr, nk, c.ja, false), layout(b, nk, nc, c.jb, true), got, c.ja,
             c.jb, c.jc);
        const Vec want = c.jc == 0 ? lowerPacked(full, nr) : full;
        const std::string what = "codes " + std::to_string(c.ja) + "," + std::to_string(c.jb) + "," +
                                 std::to_string(c.jc);
        expectNear(got, want, 1e-13, what);
        EXPECT_EQ(got[want.size()], kSentinel) << what;  // nothing written beyond C
    }
}

TEST(KernelProducts, MmslWithAnEmptyDimensionWritesNothing)
{
    const Vec a = sample(3, 3, 0.1);
    // Each size is zero in turn. With an inner size of 0 the algebraic product would be a zero
    // matrix, yet C must keep its sentinels.
    for (const auto& dims : {std::vector<int>{0, 3, 3}, {3, 0, 3}, {3, 3, 0}}) {
        Vec c(9, kSentinel);
        mmsl(dims[0], dims[1], dims[2], a, a, c, 0, 0, 1);
        EXPECT_EQ(c, Vec(9, kSentinel));
    }
}

TEST(KernelProducts, RcmulWalksRowsOfPackedMatrices)
{
    const Vec full = symmetric(4, 2.0);
    const Vec packed = lowerPacked(full, 4);
    const Vec x = {1.0, -2.0, 0.5, 3.0};
    // Row 3 of the packed matrix: (3,1) (3,2) (3,3), then down column 3: (4,3).
    double want = 0.0;
    for (int k = 0; k < 4; ++k) want += full[sz(2 * 4 + k)] * x[sz(k)];
    // A negative code names a row of a packed matrix, a code of 1 walks the plain vector x element
    // by element. Row 3 starts at index 8 of the full matrix.
    EXPECT_NEAR(rcmul(4, packed, -3, x, 1), want, 1e-13);
    // Both operands packed: row 2 of A against row 4 of B, that is (A·B)(2,4).
    const Vec full2 = symmetric(4, 5.0);
    // The second matrix is symmetric, so its row 4 equals its column 4 and the result is an
    // ordinary element of the product, at index 1·4 + 3.
    const Vec ab = product(full, full2, 4, 4, 4);
    EXPECT_NEAR(rcmul(4, packed, -2, lowerPacked(full2, 4), -4), ab[sz(1 * 4 + 3)], 1e-13);
    // A code of 0 names no row and gives 0.
    EXPECT_EQ(rcmul(4, packed, 0, x, 1), 0.0);
}

TEST(KernelProducts, MmssubConvertsBetweenLayouts)
{
    const Vec x = sample(3, 3, 0.7);
    const Vec sym = symmetric(3, 0.7);
    struct Case {
        int jx, jc;
        Vec source, want;
    } cases[] = {
        {0, 1, x, x},                                        // plain copy
        {1, 1, layout(x, 3, 3, 1, false), x},                // stored transposed, copied by rows
        {-1, 1, lowerPacked(sym, 3), sym},                   // packed expanded
        {0, 0, x, lowerPacked(x, 3)},                        // lower triangle packed
        {-1, 0, lowerPacked(sym, 3), lowerPacked(sym, 3)},   // packed stays packed
    };
    for (const Case& c : cases) {
        Vec w(c.source.begin(), c.source.end());
        w.resize(w.size() + 10, kSentinel);
        // The result starts right after the source, at a one-based position: a packed source of 6
        // elements puts it at 7. The ten elements added above hold the largest result, which has
        // nine.
        const int ic = static_cast<int>(c.source.size()) + 1;
        mmssub(c.jx, c.jc, 1, ic, 3, 3, w);
        const Vec got(w.begin() + ic - 1, w.begin() + ic - 1 + static_cast<long>(c.want.size()));
        EXPECT_EQ(got, c.want) << c.jx << "," << c.jc;
    }
}

TEST(KernelProducts, MmsTreatsOffsetZeroAsTheIdentity)
{
    const Vec a = sample(3, 3, 0.2);
    const Vec b = sample(3, 3, 0.9);
    // w: A at 1, B at 10, C at 19 (9 elements), then sentinels.
    auto fresh = [&] {
        Vec w(a);
        w.insert(w.end(), b.begin(), b.end());
        // Fills C as well as the tail with sentinels, so a call that writes nothing can be told
        // from one that writes zeros.
        w.resize(40, kSentinel);
        return w;
    };
    auto c = [](const Vec& w, std::size_t n) { return Vec(w.begin() + 18, w.begin() + 18 + static_cast<long>(n)); };

    Vec w = fresh();
    mms(3, 3, 3, 1, 10, 19, 0, 0, 1, w);
    expectNear(c(w, 9), product(a, b, 3, 3, 3), 1e-13, "A·B");
    w = fresh();
    mms(3, 3, 3, 1, 0, 19, 0, 0, 1, w);
    EXPECT_EQ(c(w, 9), a);
    w = fresh();
    mms(3, 3, 3, 0, 10, 19, 0, 0, 1, w);
    EXPECT_EQ(c(w, 9), b);
    w = fresh();
    mms(3, 3, 3, 0, 0, 19, 0, 0, 1, w);
    // With both operands absent the result is a zero matrix, not the identity that two identities
    // would give.
    EXPECT_EQ(c(w, 9), Vec(9, 0.0));
    // A packed result of the empty product clears its triangle only.
    w = fresh();
    mms(3, 3, 3, 0, 0, 19, 0, 0, 0, w);
    EXPECT_EQ(c(w, 7), (Vec{0, 0, 0, 0, 0, 0, kSentinel}));
    // No write when C is absent, C is an operand, or there are no rows.
    for (const auto& call : {std::vector<int>{3, 1, 10, 1}, {3, 1, 10, 10}, {3, 1, 10, 0}, {0, 1, 10, 19}}) {
        // A fresh array for each call, so that a write by one call cannot hide in the next
        // comparison.
        w = fresh();
        const Vec before = w;
        mms(call[0], 3, 3, call[1], call[2], call[3], 0, 0, 1, w);
        EXPECT_EQ(w, before);
    }
}

TEST(KernelProducts, MmpFormsALambdaPhiLambdaTransposed)
{
    const Vec lambda = {1, 0, 0.5, 2, -1, 1};  // 3×2
    const Vec phi = {2, 0.5, 1};               // [[2, .5], [.5, 1]]
    Vec w(lambda);
    w.insert(w.end(), phi.begin(), phi.end());
    Vec b(6, kSentinel);
    Vec d(6, kSentinel);
    // Λ is at position 1 and Φ, packed, at 7. D receives ΛΦ and B the packed ΛΦΛ'. Row 2 of ΛΦ is
    // (0.5·2 + 2·0.5, 0.5·0.5 + 2·1) = (2, 2.25), which makes B(2,2) = 2·0.5 + 2.25·2 = 5.5. These
    // fractions are exact in binary, so the results can be compared for equality.
    mmp(3, 2, 1, 7, b, w, d);
    const Vec lp = product(lambda, unpackSym(phi, 2), 3, 2, 2);
    Vec lt(6);
    transpm(3, 2, lambda, lt);
    EXPECT_EQ(d, lp);
    EXPECT_EQ(b, lowerPacked(product(lp, lt, 3, 2, 3), 3));
    // Φ absent: the identity.
    mmp(3, 2, 1, 0, b, w, d);
    // Without Φ, ΛΦ is Λ itself.
    EXPECT_EQ(d, lambda);
    EXPECT_EQ(b, lowerPacked(product(lambda, lt, 3, 2, 3), 3));
    // m = 0: B cleared, D untouched.
    Vec d0(6, kSentinel);
    mmp(3, 0, 1, 7, b, w, d0);
    EXPECT_EQ(b, Vec(6, 0.0));
    EXPECT_EQ(d0, Vec(6, kSentinel));
}

TEST(KernelProducts, AdaScalesByTheReciprocals)
{
    // A = [[1, 2], [3, 4]], D = (2, 4): C = A·diag(1/2, 1/4)·A'.
    Vec c(3);
    // D is passed as it is and divided by inside: element (2,1) is 3·1/2 + 4·2/4 = 3.5.
    ada(2, 2, Vec{1, 2, 3, 4}, Vec{2, 4}, c);
    EXPECT_EQ(c, (Vec{0.5 + 1.0, 1.5 + 2.0, 4.5 + 4.0}));
}

TEST(KernelProducts, TraceOfPackedProducts)
{
    double t = 0.0;
    // The second argument is the packed length, n(n+1)/2. Both matrices are the identity here, so
    // the trace is 3.
    trsym(3, 6, Vec{1, 0, 1, 0, 0, 1}, Vec{1, 0, 1, 0, 0, 1}, t);
    EXPECT_EQ(t, 3.0);
    trsym(2, 3, Vec{1, 2, 3}, Vec{1, 2, 3}, t);
    // The matrix is [[1, 2], [2, 3]]: an off-diagonal element counts twice, 1 + 2·4 + 9 = 18. A
    // plain sum over the packed elements would give 14.
    EXPECT_EQ(t, 18.0);
    // With itself: the sum of squares of all n² elements.
    const Vec s = symmetric(4, 3.3);
    double squares = 0.0;
    for (double v : s) squares += v * v;
    trsym(4, 10, lowerPacked(s, 4), lowerPacked(s, 4), t);
    EXPECT_NEAR(t, squares, 1e-12 * squares);
}

TEST(KernelProducts, MatsvecUsesTheWholeSymmetricMatrix)
{
    const Vec s = symmetric(4, 0.4);
    const Vec x = {1, -1, 2, 0.5};
    Vec y(4);
    // Each stored off-diagonal element serves two rows, so the result must equal the product with
    // the full matrix.
    matsvec(4, lowerPacked(s, 4), x, y);
    expectNear(y, product(s, x, 4, 4, 1), 1e-13, "A·x");
}

TEST(KernelLayout, DecsigInterleavesTheBlocks)
{
    // p = 2, q = 3: packed block [[1, .], [2, 3]] followed by the 2×3 block 11..16.
    Vec a = {1, 2, 3, 11, 12, 13, 14, 15, 16};
    Vec b(3, kSentinel);
    decsig(3, 2, 3, a, b);
    EXPECT_EQ(b, (Vec{1, 2, 3}));
    // Row i of the 2×3 block comes first and row i of the packed block follows it: 11 12 13 and 1,
    // then 14 15 16 and 2 3. The result overwrites the input, and b ends up with the packed block
    // as it was.
    EXPECT_EQ(a, (Vec{11, 12, 13, 1, 14, 15, 16, 2, 3}));
}

TEST(KernelInverses, IsmslInvertsWithLogDeterminant)
{
    const Reference ref = readReference();
    struct Case {
        std::string name;
        int n;
        Vec a, inverse;
        double logdet;
    } cases[] = {
        {"1x1", 1, {4.0}, {0.25}, std::log(4.0)},
        {"2x2", 2, {4, 2, 3}, {3.0 / 8, -2.0 / 8, 4.0 / 8}, std::log(8.0)},
        {"second difference 6", 6, secondDifference(6), secondDifferenceInverse(6), std::log(7.0)},
        {"reference", ref.spdOrder, ref.spd, ref.spdInverse, ref.spdLogdet},
    };
    for (const Case& c : cases) {
        Vec b(c.a.size(), kSentinel);
        // Start values that no case expects, so an output left unset fails the checks.
        double logdet = 99.0;
        int ier = 99;
        ismsl(c.n, c.a, b, logdet, 1e-12, ier);
        EXPECT_EQ(ier, 0) << c.name;
        EXPECT_NEAR(logdet, c.logdet, 1e-12) << c.name;
        expectNear(b, c.inverse, 1e-11, c.name);
        Vec inPlace = c.a;  // b may be a
        // Input and output are the same vector, so the kernel must not need an element of a after
        // overwriting it.
        ismsl(c.n, inPlace, inPlace, logdet, 1e-12, ier);
        expectNear(inPlace, c.inverse, 1e-11, c.name + " in place");
    }
}

TEST(KernelInverses, IsmslReportsTheFailingStep)
{
    double logdet = 0.0;
    int ier = 0;
    Vec b(1);
    // The pivot 1e-13 is below the tolerance 1e-12, and ier gives the step that failed, counted
    // from one.
    ismsl(1, Vec{1e-13}, b, logdet, 1e-12, ier);
    EXPECT_EQ(ier, 1);
    // Pivots 1, 1, 0: the third step fails.
    Vec b3(6);
    ismsl(3, Vec{1, 1, 2, 1, 2, 2}, b3, logdet, 1e-12, ier);
    EXPECT_EQ(ier, 3);
    // Negative definite: the first pivot.
    ismsl(2, Vec{-1, 0, -1}, b3, logdet, 1e-12, ier);
    EXPECT_EQ(ier, 1);
    // A pivot equal to the tolerance is accepted.
    ismsl(2, Vec{1e-6, 0, 1}, b3, logdet, 1e-6, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_NEAR(b3[0], 1e6, 1e-6);
    Vec untouched = {kSentinel};
    // Order 0 counts as success and writes nothing to b.
    ismsl(0, Vec{}, untouched, logdet, 1e-12, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(untouched[0], kSentinel);
}

TEST(KernelInverses, InvhsOfAPositiveDefiniteMatrix)
{
    const Vec a = secondDifference(5);
    Vec b(a.size());
    double logdet = 0.0;
    int ndef = -1, nneg = -1;
    // The fourth argument asks for the log determinant. The determinant is n + 1 = 6.
    invhs(a, 5, b, 1, logdet, ndef, nneg);
    EXPECT_EQ(ndef, 0);
    EXPECT_EQ(nneg, 0);
    EXPECT_NEAR(logdet, std::log(6.0), 1e-12);
    expectNear(b, secondDifferenceInverse(5), 1e-12, "inverse");
    invhs(a, 5, b, 0, logdet, ndef, nneg);
    // Without the request logdet is set to 0; it does not keep the ln 6 of the call before.
    EXPECT_EQ(logdet, 0.0);
    Vec inPlace = a;
    invhs(inPlace, 5, inPlace, 1, logdet, ndef, nneg);
    expectNear(inPlace, secondDifferenceInverse(5), 1e-12, "in place");
}

TEST(KernelInverses, InvhsOfSingularAndIndefiniteMatrices)
{
    double logdet = 0.0;
    int ndef = -1, nneg = -1;
    // All-zero diagonal: B unwritten, every pivot counted as near zero.
    Vec b(3, kSentinel);
    // [[0, 5], [5, 0]] does have an inverse, but the pivots are taken from the diagonal alone, so
    // both count as near zero and none as negative.
    invhs(Vec{0, 5, 0}, 2, b, 1, logdet, ndef, nneg);
    EXPECT_EQ(b, Vec(3, kSentinel));
    EXPECT_EQ(ndef, 2);
    EXPECT_EQ(nneg, 0);
    EXPECT_EQ(logdet, 0.0);

    // Positive semi-definite of rank 2 (variable 3 = variable 1 + variable 2):
    // a generalized inverse with one zero row and column.
    const Vec psd = {1, 0, 1, 1, 1, 2};
    Vec g(6);
    invhs(psd, 3, g, 1, logdet, ndef, nneg);
    EXPECT_EQ(ndef, 1);
    EXPECT_EQ(nneg, 0);
    const Vec full = unpackSym(psd, 3);
    const Vec gfull = unpackSym(g, 3);
    // A G A = A is what defines a generalized inverse. There are many for a singular matrix, so
    // the test checks this property and the number of zero rows, not which row is zero.
    expectNear(product(product(full, gfull, 3, 3, 3), full, 3, 3, 3), full, 1e-12, "A G A = A");
    int zeroRows = 0;
    for (int i = 0; i < 3; ++i)
        zeroRows += (gfull[sz(3 * i)] == 0 && gfull[sz(3 * i + 1)] == 0 && gfull[sz(3 * i + 2)] == 0);
    EXPECT_EQ(zeroRows, 1);

    // Indefinite: the negative pivot is counted and swept as zero.
    Vec d(3);
    invhs(Vec{2, 0, -1}, 2, d, 1, logdet, ndef, nneg);
    EXPECT_EQ(nneg, 1);
    EXPECT_EQ(ndef, 0);
    EXPECT_EQ(d, (Vec{0.5, 0, 0}));
    // Only the positive pivot 2 enters the log determinant; the -1 is left out.
    EXPECT_NEAR(logdet, std::log(2.0), 1e-15);
}

TEST(KernelInverses, SwphsSweepsAndSweepsBack)
{
    // M·M' with M from sample(). The lambda calls sample() again with the same seed to get the
    // same M for the transpose.
    const Vec a = lowerPacked(product(sample(4, 4, 0.5), [] {
        Vec t(16);
        transpm(4, 4, sample(4, 4, 0.5), t);
        return t;
    }(), 4, 4, 4), 4);  // positive definite
    // Sweeping a pivot twice restores the matrix.
    for (int k = 1; k <= 4; ++k) {
        Vec s = a;
        // One sign for each index, starting at 1. Sweeping index k turns its entry to -1, and the
        // same vector goes into the second sweep that undoes the first.
        std::vector<int> sign(4, 1);
        swphs(s, 4, k, sign, 1e-12);
        EXPECT_EQ(sign[sz(k - 1)], -1);
        swphs(s, 4, k, sign, 1e-12);
        expectNear(s, a, 1e-11, "pivot " + std::to_string(k));
    }
    // Sweeping every index once, in any order, gives the inverse.
    const Vec inverse = secondDifferenceInverse(4);
    for (const auto& order : {std::vector<int>{1, 2, 3, 4}, {3, 1, 4, 2}, {4, 3, 2, 1}}) {
        // Signs start at 1 again for each order. The full set of sweeps gives the inverse itself,
        // not its negative.
        Vec s = secondDifference(4);
        std::vector<int> sign(4, 1);
        for (int k : order) swphs(s, 4, k, sign, 1e-12);
        expectNear(s, inverse, 1e-12, "order");
    }
    // A pivot not above the tolerance leaves its row and column zero.
    Vec s = {1e-9, 0.5, 2, 0.25, 1, 3};
    std::vector<int> sign(3, 1);
    // The pivot 1e-9 is below 1e-7. Row and column 1 are the packed elements 0, 1 and 3; element 2
    // is (2,2) and must stay as it was.
    swphs(s, 3, 1, sign, 1e-7);
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_EQ(s[2], 2.0);
}

TEST(KernelInverses, InverseOfIdentityMinusA)
{
    const Reference ref = readReference();
    // Strictly lower triangular A: (I - A)^-1 = I + A + A².
    const double p = 0.5, q = -2.0, r = 3.0;
    const Vec nilpotent = {0, 0, 0, p, 0, 0, q, r, 0};
    // A² has a single non-zero element, (3,1) = r·p = 1.5, and A³ is zero, so the series ends
    // there. Element (3,1) of the result is -2 + 1.5 = -0.5.
    const Vec series = {1, 0, 0, p, 1, 0, q + r * p, r, 1};
    struct Case {
        std::string name;
        int n;
        Vec a, want;
    } cases[] = {{"nilpotent", 3, nilpotent, series}, {"reference", ref.imaOrder, ref.ima, ref.imaInverse}};
    for (const Case& c : cases) {
        Vec b(c.a.size(), kSentinel);
        int ier = 9;
        inv(c.n, c.a, b, ier);
        EXPECT_EQ(ier, 0) << c.name;
        expectNear(b, c.want, 1e-13, c.name);
        Vec inPlace = c.a;
        // Same inverse as inv, but written over the input.
        ibeinv(c.n, inPlace, ier);
        EXPECT_EQ(ier, 0);
        expectNear(inPlace, c.want, 1e-13, c.name + " in place");
    }
    // I - A singular, or a pivot below 1e-10.
    int ier = 0;
    Vec b(4);
    // A is the identity here, so I - A is all zeros.
    inv(2, Vec{1, 0, 0, 1}, b, ier);
    EXPECT_EQ(ier, 1);
    inv(2, Vec{0, 0, 0, 1 - 1e-11}, b, ier);
    EXPECT_EQ(ier, 1);
    // The last pivot is 1e-9, just above the limit of 1e-10, while the 1e-11 before it was
    // refused.
    inv(2, Vec{0, 0, 0, 1 - 1e-9}, b, ier);
    EXPECT_EQ(ier, 0);
}

TEST(KernelParameters, FixiloRenumbers)
{
    // ilo holds the parameter number of each position, k is the one-based position to fix and noi
    // the number of parameters. Mode 1 clears position k alone, mode 0 each position with the same
    // number. When a number is no longer used, the higher ones move down and noi drops by one: {1,
    // 2, 3, 2} with k = 1 becomes {0, 1, 2, 1} and 2 parameters. If another position still holds
    // the number, nothing is renumbered.
    struct Case {
        std::string name;
        std::vector<int> ilo;
        int k, mode, noi;
        std::vector<int> want;
        int wantNoi;
    } cases[] = {
        {"shared number, this position only", {1, 2, 2, 3}, 2, 1, 3, {1, 0, 2, 3}, 3},
        {"last position of its number", {1, 2, 3, 2}, 1, 1, 3, {0, 1, 2, 1}, 2},
        {"every position of the number", {1, 2, 2, 3}, 3, 0, 3, {1, 0, 0, 2}, 2},
        {"defined parameter follows", {1, 2, 3, 4}, 2, 1, 4, {1, 0, 2, 3}, 3},
        {"already fixed", {1, 0, 2}, 2, 0, 2, {1, 0, 2}, 2},
        {"NF mark is cleared only", {1, -1, 2, 0}, 2, 0, 2, {1, 0, 2, 0}, 2},
    };
    for (Case& c : cases) {
        int noi = c.noi;
        fixilo(c.ilo, c.k, noi, static_cast<int>(c.ilo.size()), c.mode);
        EXPECT_EQ(c.ilo, c.want) << c.name;
        EXPECT_EQ(noi, c.wantNoi) << c.name;
    }
}

TEST(KernelAdmissibility, AdsubWarnsOnlyWhenAsked)
{
    std::vector<std::string> lines;
    // Collects the messages in lines, which it holds by reference, so clearing lines starts a new
    // count.
    const LineSink sink = [&](std::string_view s) { lines.emplace_back(s); };
    double logdet = 0.0;
    int ier = -1, admis = 0;
    Vec b(6);
    // Positive definite: no message, admis untouched.
    adsub(secondDifference(3), b, ier, "     PHI", 3, 0, logdet, admis, true, sink);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(admis, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_NEAR(logdet, std::log(4.0), 1e-12);

    // [[1, 2], [2, 1]] has determinant -3, so it is indefinite.
    adsub(Vec{1, 2, 1}, b, ier, "     PHI", 2, 0, logdet, admis, true, sink);
    EXPECT_NE(ier, 0);
    EXPECT_EQ(admis, 1);
    // A blank line comes before the warning, and the leading blanks of the name are dropped in the
    // text.
    EXPECT_EQ(lines, (std::vector<std::string>{"", " W_A_R_N_I_N_G: PHI is not positive definite"}));

    lines.clear();
    // Set back by hand, because the flag must be seen to rise again even when the messages are
    // switched off.
    admis = 0;
    adsub(Vec{1, 2, 1}, b, ier, "PSI", 2, 0, logdet, admis, false, sink);
    EXPECT_EQ(admis, 1);
    EXPECT_TRUE(lines.empty());

    // A loading matrix whose columns are proportional.
    adsub(Vec{1, 2, 2, 4, 3, 6}, b, ier, "LAMBDA-X", 3, 2, logdet, admis, true, sink);
    // A non-zero second size marks a rectangular matrix by rows, 3×2 here, and the test is then on
    // A'A. With a second column twice the first, A'A = [[14, 28], [28, 56]] has determinant 0.
    EXPECT_NE(ier, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"", " W_A_R_N_I_N_G: LAMBDA-X does not have full column rank"}));

    // Full column rank: b = (A'A)^-1 with A'A = [[2, 1], [1, 2]].
    lines.clear();
    adsub(Vec{1, 0, 1, 1, 0, 1}, b, ier, "LAMBDA-Y", 3, 2, logdet, admis, true, sink);
    EXPECT_EQ(ier, 0);
    expectNear(b, Vec{2.0 / 3, -1.0 / 3, 2.0 / 3}, 1e-14, "(A'A)^-1");
    // The log determinant is that of A'A, 2·2 - 1·1 = 3, not of A.
    EXPECT_NEAR(logdet, std::log(3.0), 1e-14);
    EXPECT_TRUE(lines.empty());
}

TEST(KernelSort, HeapsortOrdersByTheKeyColumns)
{
    // The literal is split after \xe9 because a hex escape would take the following a5 as further
    // digits.
    std::vector<std::string> s = {"xba1", "ycb2", "zab3", "wba4", "v\xe9" "a5", "uaa6"};
    // Strings of length 4, six of them, with columns 2 to 3 as the key. The byte 0xe9 must sort
    // after the letters, so bytes compare as unsigned; as a signed char it would be negative and
    // come first.
    heapsort_char(s, 4, 6, 2, 3);
    std::vector<std::string> keys;
    // Compares keys only, because xba1 and wba4 share the key "ba" and a heapsort does not promise
    // the order of equal keys.
    for (const auto& x : s) keys.push_back(x.substr(1, 2));
    EXPECT_EQ(keys, (std::vector<std::string>{"aa", "ab", "ba", "ba", "cb", "\xe9" "a"}));
    // The rest of each string moves with its key.
    EXPECT_EQ(s[0], "uaa6");
    EXPECT_EQ(s[5], "v\xe9" "a5");

    // A larger case: keys ascending and the same strings as before.
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) {
        std::string t(6, ' ');
        // The letter depends on i only through i % 5, so five different strings occur, 60 times
        // each, which tries the sort on many duplicates.
        for (int j = 0; j < 6; ++j) t[sz(j)] = static_cast<char>('a' + (i * 7 + j * 13 + i * j) % 5);
        many.push_back(t);
    }
    std::vector<std::string> sorted = many;
    heapsort_char(sorted, 6, 300, 1, 6);
    std::vector<std::string> expected = many;
    // The key covers the whole string here, so equal keys are equal strings and std::sort gives
    // the one possible result.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);

    std::vector<std::string> one = {"b", "a"};
    // A count of 1 covers only the first string, so the pair stays out of order.
    heapsort_char(one, 1, 1, 1, 1);
    EXPECT_EQ(one, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace engines
