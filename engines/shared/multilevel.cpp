/*
 * Supplies matrix algebra, name lookup, regression residuals and report text for multilevel
 * models. Symmetric matrices are lower triangles packed row by row, full ones are stored by
 * columns, and positions count from one. Callers own the storage and pass it as spans, so the
 * routines share no changing state. The larger ones build on the smaller: the repair of a
 * covariance matrix decomposes it with jacvat and rebuilds it with mlpy, and patinv inverts twice
 * with invhs_new. Text leaves as returned lines, through a sink, or through a UnitTable.
 */
#include "shared/multilevel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <utility>

#include "shared/fortran_format.h"

namespace engines {

namespace {

// One-based element access: the only place where the routines' positions become indices.
inline double& el(std::span<double> a, long long pos)
{
    // The assert is gone when NDEBUG is defined, so callers must keep positions within the span
    // themselves.
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos - 1)];
}

inline double el(std::span<const double> a, long long pos)
{
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos - 1)];
}

inline int iel(std::span<const int> a, int pos)
{
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos) - 1];
}

// Packed position of (i,j) in either order.
inline long long pk(long long i, long long j)
{
    // Ordering the indices lets (2,3) and (3,2) share position 3 * 2 / 2 + 2 = 5, so only the
    // lower triangle is stored.
    return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i;
}

// Full column-major position of (i,j) with leading dimension ld.
inline long long fp(long long ld, long long i, long long j) { return i + (j - 1) * ld; }

// Packed symmetric element (i,j).
inline double sym(std::span<const double> a, int i, int j) { return el(a, pk(i, j)); }

// Cuts as well as pads, so names that differ only after the eighth character become equal.
std::string pad8(std::string_view s)
{
    std::string r(s.substr(0, std::min<std::size_t>(8, s.size())));
    r.resize(8, ' ');
    return r;
}

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Computes c = op(a) op(b). A positive ia or ib takes the matrix as stored, a negative one its
// transpose, and 0 reads a packed symmetric matrix; ma, na, mb and nb are the stored dimensions,
// before any transposing. A positive ic stores c by columns, a negative one by rows, and 0 only
// its packed lower triangle. Since b is read again for each row after earlier results are stored,
// c must not share storage with b.
void mlpy(std::span<const double> a, int ia, int ma, int na, std::span<const double> b, int ib,
          int mb, int nb, std::span<double> c, int ic)
{
    const int m = ia >= 0 ? ma : na;
    int n = ib >= 0 ? nb : mb;
    int k = ib < 0 ? nb : (ia < 0 ? ma : mb);
    // Two packed factors have the same order, so ma alone sets it and mb and nb are not used.
    if (ia == 0 && ib == 0) n = k = ma;
    if (m <= 0) return;

    auto opA = [&](int i, int l) {
        if (ia > 0) return el(a, fp(ma, i, l));
        if (ia < 0) return el(a, fp(ma, l, i));
        return sym(a, i, l);
    };
    auto opB = [&](int l, int j) {
        if (ib > 0) return el(b, fp(mb, l, j));
        if (ib < 0) return el(b, fp(mb, j, l));
        return sym(b, l, j);
    };

    std::vector<double> row(static_cast<std::size_t>(std::max(k, 0)));
    long long out = 0;  // running position of the packed and row-wise forms
    for (int i = 1; i <= m; ++i) {
        for (int l = 1; l <= k; ++l) row[static_cast<std::size_t>(l - 1)] = opA(i, l);
        // For ic = 0 the elements right of the diagonal are not computed, so the form suits only
        // products known to be symmetric.
        const int last = ic == 0 ? i : n;
        for (int j = 1; j <= last; ++j) {
            double sum = 0.0;
            for (int l = 1; l <= k; ++l) sum += row[static_cast<std::size_t>(l - 1)] * opB(l, j);
            if (ic > 0)
                el(c, fp(m, i, j)) = sum;
            else
                el(c, ++out) = sum;
        }
    }
}

// Inverts a packed symmetric positive definite matrix and sums the logs of the pivots into logdet.
// Each cycle eliminates with the first element, moves the rest up one row and column, and puts the
// pivot row last, so after n cycles the original order is back with all signs reversed. For {4, 2,
// 3} the cycles give {2, -0.5, -0.25} and {-0.375, 0.25, -0.5}; the inverse is {0.375, -0.25, 0.5}
// and logdet is log 8. The work is done in copies, so b may be a itself.
int invhs_new(std::span<const double> a, int n, std::span<double> b, double& logdet)
{
    const double kPivot = 1.0E-13;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
    std::vector<double> cur(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(nn));
    logdet = 0.0;
    int ier = 0;
    auto done = [&] { std::copy(cur.begin(), cur.end(), b.begin()); };
    if (n <= 0) return 0;
    if (n == 1) {
        const double p = cur[0];
        if (p < kPivot) {
            ier = 1;
        } else {
            cur[0] = 1.0 / p;
            logdet = std::log(p);
        }
        done();
        return ier;
    }
    std::vector<double> w(static_cast<std::size_t>(n));
    std::vector<double> next(nn);
    for (int cycle = 1; cycle <= n; ++cycle) {
        const double p = cur[0];
        // A pivot that is tiny or negative means the matrix is not positive definite to working
        // accuracy. Then b receives the half-reduced matrix, not an inverse, and logdet holds only
        // the pivots so far.
        if (p < kPivot) {
            done();
            return 1;
        }
        logdet += std::log(p);
        const double r = 1.0 / p;
        for (int k = 1; k <= n; ++k) w[static_cast<std::size_t>(k - 1)] = el(std::span<const double>(cur), pk(k, 1));
        auto W = [&](int k) { return w[static_cast<std::size_t>(k - 1)]; };
        std::size_t pos = 0;
        for (int k = 2; k <= n; ++k)
            for (int l = 2; l <= k; ++l)
                next[pos++] = el(std::span<const double>(cur), pk(k, l)) - r * W(k) * W(l);
        for (int l = 2; l <= n; ++l) next[pos++] = -r * W(l);
        next[pos++] = -r;
        cur.swap(next);
    }
    for (double& x : cur) x = -x;
    done();
    return 0;
}

// Computes b = inverse(inverse(a) + z / s) for packed matrices of order n. With n = 1, a = 4, z =
// 1 and s = 2 this is 1 / (0.25 + 0.5) = 1.333. s must not be zero, and b must not overlap z,
// which is read after b is first written.
void patinv(int n, std::span<const double> z, std::span<const double> a, double s,
            std::span<double> b)
{
    double logdet = 0.0;
    invhs_new(a, n, b, logdet);
    const long long nn = static_cast<long long>(n) * (n + 1) / 2;
    for (long long t = 1; t <= nn; ++t) el(b, t) += el(z, t) / s;
    invhs_new(b, n, b, logdet);
}

// Trace of the product of a (n by m) and b (m by n), summed directly so that the product itself is
// never formed.
double trfull(int n, int m, std::span<const double> a, std::span<const double> b)
{
    double t = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) t += el(a, fp(n, i, j)) * el(b, fp(m, j, i));
    return t;
}

// Because s(i,j) equals s(j,i), the elementwise sum is the trace of a times s; s is packed.
double trfull_sym(int n, int m, std::span<const double> a, std::span<const double> s)
{
    double t = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) t += el(a, fp(n, i, j)) * sym(s, i, j);
    return t;
}

namespace {

// Position of the first entry equal to name in its first 8 characters, trailing blanks ignored; 0
// when there is none.
int firstOf(int n, std::span<const std::string> list, const std::string& name)
{
    const std::string key = pad8(name);
    for (int k = 1; k <= n; ++k)
        if (pad8(list[static_cast<std::size_t>(k - 1)]) == key) return k;
    return 0;
}

}  // namespace

// index receives, for each name, its position in list or 0. The returned count goes by names, so a
// name given twice counts twice.
int select(int n, int m, std::span<const std::string> list, std::span<const std::string> names,
           std::span<int> index)
{
    int count = 0;
    for (int i = 1; i <= m; ++i) {
        const int k = firstOf(n, list, names[static_cast<std::size_t>(i - 1)]);
        index[static_cast<std::size_t>(i - 1)] = k;
        if (k > 0) ++count;
    }
    return count;
}

// Flags are only ever set to 1 here, so the caller must give them their starting values, and
// several calls add up.
void iselect(int n, int m, std::span<const std::string> list, std::span<const std::string> names,
             std::span<int> flag)
{
    for (int i = 1; i <= m; ++i) {
        const int k = firstOf(n, list, names[static_cast<std::size_t>(i - 1)]);
        if (k > 0) flag[static_cast<std::size_t>(k - 1)] = 1;
    }
}

// Gives the same value as kronsymab with a in both places when dij and dkl are 1 for equal indices
// and 0 otherwise. The two weights are then 2 and 2 for i != j and k != l, 1 and 1 when one pair
// is equal, and 1 and 0 when both are.
double kronsymm(std::span<const double> a, int i, int j, int k, int l, double dij, double dkl)
{
    return (2.0 - dij - dkl + dij * dkl) * sym(a, j, k) * sym(a, i, l) +
           (2.0 - dij - dkl) * sym(a, i, k) * sym(a, j, l);
}

// Trace of a E(p,q) b E(r,s), where E(p,q) is zero except for ones at (p,q) and (q,p). A swapped
// term is added only for unequal indices: with p = q, E has a single one, and the extra term would
// count it twice.
double kronsymab(std::span<const double> a, std::span<const double> b, int p, int q, int r, int s)
{
    double out = sym(a, p, s) * sym(b, q, r);
    if (r != s) out += sym(a, p, r) * sym(b, q, s);
    if (p != q) out += sym(a, q, s) * sym(b, p, r);
    if (p != q && r != s) out += sym(a, q, r) * sym(b, p, s);
    return out;
}

// The same trace for full matrices. They need not be symmetric, so the order of the indices in
// each factor matters.
double kronfull(std::span<const double> a, int lda, std::span<const double> b, int ldb, int p, int q,
                int r, int s)
{
    auto A = [&](int x, int y) { return el(a, fp(lda, x, y)); };
    auto B = [&](int x, int y) { return el(b, fp(ldb, x, y)); };
    double out = A(s, p) * B(q, r);
    if (r != s) out += A(r, p) * B(q, s);
    if (p != q) out += A(s, q) * B(p, r);
    if (p != q && r != s) out += A(r, q) * B(p, s);
    return out;
}

// Lower triangle of A E A', where E has ones at (i,j) and (j,i) only. For i = j there is a single
// one, hence the single product; out needs n(n+1)/2 elements.
void aeieja(std::span<const double> a, int n, int i, int j, std::span<double> out)
{
    auto A = [&](int x, int y) { return el(a, fp(n, x, y)); };
    long long pos = 0;
    for (int k = 1; k <= n; ++k)
        for (int m = 1; m <= k; ++m)
            el(out, ++pos) = i != j ? A(k, i) * A(m, j) + A(k, j) * A(m, i) : A(k, i) * A(m, i);
}

// Eigenvalues e, in descending order, and eigenvectors, in the matching columns of v, of a full
// symmetric matrix by Jacobi rotations with a threshold. The matrix is rotated in a working copy
// until a sweep finds nothing above the threshold; the diagonal then holds the eigenvalues and v
// the product of the rotations.
void jacvat(std::span<const double> a, int n, std::span<double> e, std::span<double> v)
{
    if (n <= 0) return;
    // The constants are the single-precision values of their decimals.
    const double kOff = static_cast<double>(0.55f);
    const double kRefresh = static_cast<double>(1e-6f);
    const double kRel = static_cast<double>(1e-9f);
    const double kFlat = static_cast<double>(1e-10f);
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> w(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(un * un));
    auto W = [&](int x, int y) -> double& { return w[static_cast<std::size_t>(fp(n, x, y) - 1)]; };
    auto V = [&](int x, int y) -> double& { return el(v, fp(n, x, y)); };

    double amax = 0.0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) V(i, j) = i == j ? 1.0 : 0.0;
        for (int j = 1; j <= i; ++j) amax = std::max(amax, std::fabs(W(i, j)));
    }
    // Dividing by amax keeps the squares from overflowing or vanishing, whatever the scale of the
    // matrix.
    auto offSum = [&] {
        double f = 0.0;
        for (int i = 2; i <= n; ++i)
            for (int j = 1; j < i; ++j) f += (W(j, i) / amax) * (W(j, i) / amax);
        return f;
    };
    if (amax > 0.0 && n > 1) {
        // There are n(n-1)/2 pairs, so the factor 0.55 puts tau slightly below their root mean
        // square. With exactly 0.5, off-diagonal elements of equal size would all be skipped and
        // the iteration would stop too early.
        const double noff = kOff * n * (n - 1);
        double f = offSum();
        double fr = kRefresh * f;
        double tau = amax * std::sqrt(f / noff);
        // A sweep that rotates nothing ends the iteration; the cap only guards against
        // rounding that keeps an element just above its skip tests.
        for (int sweep = 0; sweep < 200; ++sweep) {
            bool rotated = false;
            for (int i = 2; i <= n; ++i) {
                for (int j = 1; j < i; ++j) {
                    const double x = W(j, i);
                    if (std::fabs(x) <= tau) continue;
                    const double d = W(i, i) - W(j, j);
                    // An element this small beside the difference of its diagonal elements would
                    // hardly change them, so it is left as it is.
                    if (std::fabs(x) <= kRel * std::fabs(d)) continue;
                    double c = std::sqrt(0.5), s = c;  // 45 degrees
                    // The test also keeps d = 0 out of the division. For diagonal elements 1 (j)
                    // and 4 (i) with x = 2, t = 0.667 and u = 0.3, so c = 0.894 and s = 0.447, and
                    // the diagonal becomes 0 and 5.
                    if (std::fabs(d) > kFlat * std::fabs(x)) {
                        const double t = x / d;
                        const double u = 0.25 / std::sqrt(t * t + 0.25);
                        c = std::sqrt(u + 0.5);
                        s = 2.0 * t * u / c;
                    }
                    // columns j, i := c·col j - s·col i, s·col j + c·col i; then the rows
                    for (int r = 1; r <= n; ++r) {
                        const double wj = W(r, j), wi = W(r, i);
                        W(r, j) = c * wj - s * wi;
                        W(r, i) = s * wj + c * wi;
                    }
                    for (int col = 1; col <= n; ++col) {
                        const double wj = W(j, col), wi = W(i, col);
                        W(j, col) = c * wj - s * wi;
                        W(i, col) = s * wj + c * wi;
                    }
                    // Set to exact zeros, since rounding would leave small remainders.
                    W(j, i) = W(i, j) = 0.0;
                    for (int r = 1; r <= n; ++r) {
                        const double vj = V(r, j), vi = V(r, i);
                        V(r, j) = c * vj - s * vi;
                        V(r, i) = s * vj + c * vi;
                    }
                    rotated = true;
                    // A rotation lowers the off-diagonal sum by just the square it removes, which
                    // saves a full sum each time. Rounding errors gather in the difference, so it
                    // is summed afresh once it falls below a millionth of the last full sum.
                    f -= (x / amax) * (x / amax);
                    if (f < fr) {
                        f = offSum();
                        fr = kRefresh * f;
                    }
                    tau = amax * std::sqrt(std::max(f, 0.0) / noff);
                }
            }
            if (!rotated) break;
        }
    }
    for (int k = 1; k <= n; ++k) el(e, k) = W(k, k);
    // Selection sort; each eigenvector column moves with its eigenvalue. ldltmod relies on e[0]
    // being the largest.
    for (int k = 1; k <= n; ++k) {
        int best = k;
        for (int t = k + 1; t <= n; ++t)
            if (el(e, t) > el(e, best)) best = t;
        if (best != k) {
            std::swap(el(e, k), el(e, best));
            for (int r = 1; r <= n; ++r) std::swap(V(r, k), V(r, best));
        }
    }
}

// Makes a packed symmetric matrix positive definite by raising its small and negative eigenvalues
// to a floor and rebuilding it in place. A single element, or a matrix whose elements are all
// below 1e-10 in size, skips the decomposition and gets 1e-10 on the diagonal.
void ldltmod(std::span<double> s, int n, double tol)
{
    const double kSmall = 1e-10;
    if (n <= 0) return;
    if (n == 1) {
        el(s, 1) = std::max(el(s, 1), kSmall);
        return;
    }
    const long long nn = static_cast<long long>(n) * (n + 1) / 2;
    bool allSmall = true;
    for (long long t = 1; t <= nn; ++t) allSmall = allSmall && std::fabs(el(s, t)) < kSmall;
    if (allSmall) {
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= i; ++j) el(s, pk(i, j)) = i == j ? kSmall : 0.0;
        return;
    }
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> a(un * un), e(un), v(un * un), w1(static_cast<std::size_t>(nn)), w2(un * un);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a[static_cast<std::size_t>(fp(n, i, j) - 1)] = el(s, pk(i, j));
    jacvat(a, n, e, v);
    // The inner 1e-6 keeps the floor positive for a positive tol even when no eigenvalue is.
    // Eigenvalues 4 and -1 with tol = 0.001 become 4 and 0.004.
    const double floor = tol * std::max(e[0], 1e-6);
    int above = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) {
            double x = 0.0;
            if (i == j) {
                x = e[static_cast<std::size_t>(i - 1)];
                if (x > floor)
                    ++above;
                else
                    x = floor;
            }
            w1[static_cast<std::size_t>(pk(i, j) - 1)] = x;
        }
    // With every eigenvalue above the floor, s stays untouched, free of the rounding a rebuild
    // would bring.
    if (above == n) return;
    // Two products form V D V': first w2 = V D with the packed diagonal matrix w1, then w2 V',
    // stored packed in s.
    mlpy(v, 1, n, n, w1, 0, n, n, w2, 1);
    mlpy(w2, 1, n, n, v, -1, n, n, s, 0);
}

// Writes only when console is 6; for other values the text is dropped.
void string(UnitTable& units, int console, std::string_view text)
{
    if (console != 6) return;
    units.writeLine(6, "  " + rtrim(std::string(text)));
}

// Shifts the text in field left over its leading blanks and sets nout to its length without
// trailing blanks or NULs. Only the first nout characters count: the tail is not cleared, so "
// AB" becomes "ABAB" with nout = 2. An all-blank field gives 0.
void justleft(std::string& field, int len, int& nout)
{
    const int m = len;
    if (m <= 0) {
        nout = m;
        return;
    }
    if (static_cast<int>(field.size()) < m) field.resize(static_cast<std::size_t>(m), ' ');
    int i = 1;
    while (i <= m && field[static_cast<std::size_t>(i - 1)] == ' ') ++i;
    const int n = m - i + 1;
    for (int k = 1; k <= n; ++k)
        field[static_cast<std::size_t>(k - 1)] = field[static_cast<std::size_t>(i + k - 2)];
    nout = n;
    while (nout >= 1 && (field[static_cast<std::size_t>(nout - 1)] == ' ' ||
                         field[static_cast<std::size_t>(nout - 1)] == '\0'))
        --nout;
}

// Two-sided tail probability of a standard normal value, as erfc(|x| / sqrt(2)) from a polynomial
// in t. The sign of x plays no part; 1.96 gives about 0.05.
double normprob(double x)
{
    const double z = std::fabs(x) / std::sqrt(2.0);
    const double t = 1.0 / (1.0 + 0.5 * z);
    return t * std::exp(-z * z - 1.26551223 +
                        t * (1.00002368 +
                             t * (0.37409196 +
                                  t * (0.09678418 +
                                       t * (-0.18628806 +
                                            t * (0.27886807 +
                                                 t * (-1.13520398 +
                                                      t * (1.48851587 +
                                                           t * (-0.82215223 + t * 0.17087277)))))))));
}

std::vector<std::string> residualsShortMessage(int records, int nfix)
{
    return {"", "  " + std::string(40, '*'),
            "  THE NUMBER OF LEVEL-1 RECORDS (" + std::to_string(records) + ") IS NOT LARGER",
            "  THAN THE NUMBER OF FIXED COEFFICIENTS (" + std::to_string(nfix) + ")",
            "  " + std::string(40, '*')};
}

// Residuals of the regression with coefficients b, appended to resid in record order, and their
// variance s2. list and ypos are one-based positions of the predictors and the response in a
// record, so width must cover them all.
bool residuals(std::span<const double> b, std::string& progtext, std::span<const int> list,
               int nfix, int ypos, std::span<const int> nlev1, std::span<const int> nlev2, int g,
               int width, const RecordSource& next, std::vector<double>& resid, double& s2,
               const LineSink& report)
{
    // The text must reach 70 characters before fixed positions are written; the replacement is
    // exactly 62 long, so nothing after it moves.
    if (progtext.size() < 70) progtext.resize(70, ' ');
    progtext.replace(5, 62, std::string(39, ' ') + "CALCULATE RESIDUALS" + std::string(4, ' '));
    progtext[67] = '\0';
    progtext[68] = progtext[69] = ' ';

    std::vector<double> buffer(static_cast<std::size_t>(std::max(width, 1)));
    s2 = 0.0;
    resid.clear();
    int caseNo = 0;
    for (int j = 1; j <= g; ++j) {
        for (int c = 0; c < iel(nlev2, j); ++c) {
            // nlev1 runs on across the groups: with nlev2 = {2, 1}, the one unit of group 2 is
            // entry 3.
            ++caseNo;
            for (int r = 0; r < iel(nlev1, caseNo); ++r) {
                // This leaves only the innermost loop, so next is called again for each later unit
                // with records and must go on returning false once the data end.
                if (!next(buffer)) break;
                const std::span<const double> rec(buffer);
                double fitted = 0.0;
                for (int k = 1; k <= nfix; ++k) fitted += el(rec, iel(list, k)) * el(b, k);
                const double e = el(rec, ypos) - fitted;
                resid.push_back(e);
                s2 += e * e;
            }
        }
    }
    const int n = static_cast<int>(resid.size());
    // The divisor n - nfix would be zero or negative. s2 is then 0, but resid keeps the residuals
    // found so far.
    if (n <= nfix) {
        s2 = 0.0;
        if (report)
            for (const auto& line : residualsShortMessage(n, nfix)) report(line);
        return false;
    }
    s2 /= n - nfix;
    return true;
}

// Lays out the coefficient table from t, an nfix by 4 matrix stored by columns in the order of the
// headings. Label and blanks take 2 + 8 + 4 = 14 characters and each number 14, which matches the
// 14-character heading pieces.
std::vector<std::string> fixedPartTable(int semmode, int p, int nfix,
                                        std::span<const std::string> names,
                                        std::span<const double> t)
{
    static const FortranFormat row = FortranFormat::compile("(2X,A8,4X,4F14.4)");
    const char* heads[] = {"Estimate", "Std.Err.", " z-Value", " P > |z|"};
    std::vector<std::string> out{"", "", ""};
    out.push_back(semmode == 0 ? "  Estimates for the fixed part of the unresticted model  "
                               : "  Estimates for the fixed part of the structural equations model");
    out.push_back("");
    std::string heading = "  Coefficients", rule = "  ------------";
    for (const char* h : heads) {
        heading += std::string(6, ' ') + h;
        rule += std::string(6, ' ') + "--------";
    }
    out.push_back(heading);
    out.push_back(rule);
    out.push_back("  Intercepts: ");
    out.push_back("");
    for (int i = 1; i <= nfix; ++i) {
        // The first p rows are intercepts. If p is at least nfix, this row is not reached and no
        // slopes heading appears.
        if (i == p + 1) {
            out.push_back("");
            out.push_back("  Slopes: ");
            out.push_back("");
        }
        std::vector<FItem> items{pad8(names[static_cast<std::size_t>(i - 1)])};
        for (int col = 1; col <= 4; ++col) items.emplace_back(el(t, fp(nfix, i, col)));
        for (auto& line : row.write(items)) out.push_back(std::move(line));
    }
    return out;
}

// Appends units 114, 115 and 116, in that order, to the report unit and closes each one; units not
// connected are passed over. Lines are cut to 80 characters and lose their trailing blanks.
void fixedpart(UnitTable& units, int report)
{
    for (int unit : {114, 115, 116}) {
        if (!units.connected(unit)) continue;
        std::vector<std::string> lines;
        try {
            units.rewind(unit);
            std::string line;
            while (units.readLine(unit, line)) {
                if (line.size() > 80) line.resize(80);
                lines.push_back(rtrim(line));
            }
        } catch (const IoError&) {
            // a read error ends this file
        }
        // Lines read before an IoError are still written, and the unit is closed as usual.
        for (const auto& line : lines) units.writeLine(report, line);
        units.close(unit, true);
    }
}

}  // namespace engines
