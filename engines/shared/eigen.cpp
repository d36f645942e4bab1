/*
 * Computes eigenvalues, and on request eigenvectors, of a packed symmetric matrix. hfwlm drives
 * the work: tridi reduces the matrix to a tridiagonal one, qrb finds that matrix's eigenvalues,
 * hfwlm sorts them, eigvec solves for one vector per wanted value, and chs settles the signs. The
 * packed matrix is overwritten on the way: after tridi its columns hold the reflection vectors
 * that eigvec needs to carry a vector back, so nothing may touch it between the two. Positions are
 * one-based, and e(i) couples rows i - 1 and i, which leaves e(1) without a meaning.
 */
#include "shared/eigen.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "shared/kernels.h"

namespace engines {

namespace {

// One-based element access: the only place where the routines' positions become indices.
inline double& el(std::span<double> a, int pos)
{
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos) - 1];
}

inline double el(std::span<const double> a, int pos)
{
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos) - 1];
}

// Element (i,j) of a packed symmetric matrix in either order.
inline double& sym(std::span<double> a, int i, int j) { return el(a, i >= j ? isx(i, j) : isx(j, i)); }

constexpr double kReflectTol = 1.0e-14;  // sum of squares below which a column is not reflected
constexpr double kSplitTol = 1.0e-24;    // relative split tolerance of qrb
constexpr double kZeroPivot = 1.0e-10;   // replaces a zero pivot of the inverse iteration

// Shift from the trailing 2×2 block (d1 e; e d2): its eigenvalue nearer to d2.
double wilkinsonShift(double d1, double d2, double e2)
{
    // delta and root are added with equal signs, so den suffers no cancellation; it is 0 only when
    // d1 equals d2 and e2 is 0. With d1 = 4, d2 = 1, e2 = 4: delta 1.5, root 2.5, den 4, shift 1 -
    // 4/4 = 0, the nearer of the eigenvalues 5 and 0.
    const double delta = 0.5 * (d1 - d2);
    const double root = std::sqrt(delta * delta + e2);
    const double den = delta >= 0.0 ? delta + root : delta - root;
    return den == 0.0 ? d2 : d2 - e2 / den;
}

// One root-free QR step with shift sigma on the block l..m of (d, e2).
void pwkStep(std::span<double> d, std::span<double> e2, int l, int m, double sigma)
{
    // Works on squared off-diagonals, so no square root is taken. Example on a 2×2 block with d =
    // (2, 2), e2 = 1, sigma = 1: r = 2, c = s = 0.5, gam becomes 0, and d ends as (3, 1) with e2 =
    // 0, the exact eigenvalues.
    double c = 1.0;
    double s = 0.0;
    double gam = el(d, l) - sigma;
    double p = gam * gam;
    for (int i = l; i < m; ++i) {
        const double bb = el(e2, i + 1);
        const double r = p + bb;
        // s still belongs to the previous rotation here, so this must precede its update below.
        // e2(l) lies outside the block and is left alone.
        if (i > l) el(e2, i) = s * r;
        const double oldc = c;
        c = p / r;
        s = bb / r;
        const double oldgam = gam;
        const double alpha = el(d, i + 1) - sigma;
        gam = c * alpha - s * oldgam;
        // The new d(i) and the new gam together keep the sum oldgam + alpha, so the step preserves
        // the trace of the block.
        el(d, i) = oldgam + (alpha - gam) + sigma;
        // When c is 0, gam * gam / c would be 0/0; oldc * bb is the value it stands for.
        p = c != 0.0 ? gam * gam / c : oldc * bb;
    }
    el(e2, m) = s * p;
    el(d, m) = gam + sigma;
}

}  // namespace

// Householder reduction by reflections I - uu', scaled so that u'u = 2. For a column (3, 4) below
// the diagonal: s = 25, e(k) = -5, v = sqrt(1.6), u = (1.265, 0.632), and 1.6 + 0.4 = 2. Each u
// replaces its column in a; u and p are workspace.
void tridi(int n, std::span<double> a, std::span<double> d, std::span<double> e,
           std::span<double> u, std::span<double> p)
{
    if (n < 1) return;
    el(e, 1) = 0.0;
    if (n < 2) return;
    for (int k = 2; k <= n - 1; ++k) {
        const int c = k - 1;
        double s = 0.0;
        for (int i = k; i <= n; ++i) s += el(a, isx(i, c)) * el(a, isx(i, c));
        const double x = el(a, isx(k, c));
        // A negligible column stays as it is. Its sum of squares, at most 1e-14, is what later
        // tells eigvec that no reflection was made here.
        if (!(s > kReflectTol)) {
            el(e, k) = x > 0.0 ? -std::sqrt(s) : std::sqrt(s);
            continue;
        }
        // The reflection carries the column onto -sign(x)·√s·e1, with x = 0 counted as
        // positive, so that e(k) is the element the reflected matrix really holds.
        el(e, k) = x < 0.0 ? std::sqrt(s) : -std::sqrt(s);
        const double r = 1.0 / std::sqrt(s);
        const double v = std::sqrt(std::fabs(x) * r + 1.0);
        double f = r / v;
        if (x < 0.0) f = -f;
        el(u, k) = v;
        el(a, isx(k, c)) = v;
        for (int i = k + 1; i <= n; ++i) {
            el(u, i) = f * el(a, isx(i, c));
            el(a, isx(i, c)) = el(u, i);
        }
        for (int i = k; i <= n; ++i) {
            double t = 0.0;
            for (int j = k; j <= n; ++j) t += sym(a, i, j) * el(u, j);
            el(p, i) = t;
        }
        // With h = u'Au / 2 and p turned into hu - Au, adding pu' + up' gives the two-sided
        // reflection of the trailing block without forming a matrix product; only the stored
        // triangle is updated.
        double h = 0.0;
        for (int i = k; i <= n; ++i) h += el(p, i) * el(u, i);
        h *= 0.5;
        for (int i = k; i <= n; ++i) el(p, i) = h * el(u, i) - el(p, i);
        for (int i = k; i <= n; ++i)
            for (int m = i; m <= n; ++m)
                el(a, isx(m, i)) += el(p, i) * el(u, m) + el(u, i) * el(p, m);
    }
    for (int i = 1; i <= n; ++i) el(d, i) = el(a, isx(i, i));
    // The last column has a single element below the diagonal, so it needs no reflection and is
    // taken over directly.
    el(e, n) = el(a, isx(n, n - 1));
}

// Finds the eigenvalues in lambda, unsorted, working upwards from the bottom of the matrix. d and
// e2 are destroyed. Returns 1 when the step limit is passed, leaving lambda incomplete, or when an
// eigenvalue is NaN; otherwise 0.
int qrb(int n, std::span<double> lambda, std::span<double> d, std::span<double> e2, double bound,
        double tol)
{
    const double small = bound * tol;
    // The limit covers the whole matrix, not each eigenvalue.
    const int limit = 100 * n + 100;
    int steps = 0;
    int m = n;
    while (m >= 1) {
        int l = m;
        while (l > 1 && el(e2, l) > small) --l;
        // Nothing couples row m to the rows above, so d(m) is already an eigenvalue.
        if (l == m) {
            el(lambda, m) = el(d, m);
            --m;
            continue;
        }
        if (l == m - 1) {
            // 2×2 block: the root of larger magnitude, then the other as the quotient.
            const double d1 = el(d, m - 1);
            const double d2 = el(d, m);
            const double b2 = el(e2, m);
            const double half = 0.5 * (d1 + d2);
            const double delta = 0.5 * (d1 - d2);
            const double root = std::sqrt(delta * delta + b2);
            const double r1 = half >= 0.0 ? half + root : half - root;
            // The product of the roots is the determinant, so dividing avoids subtracting nearly
            // equal numbers. With d1 = d2 = 2 and b2 = 1: r1 = 3, r2 = (4 - 1)/3 = 1. r1 is 0 only
            // when both roots are.
            const double r2 = r1 != 0.0 ? (d1 * d2 - b2) / r1 : 0.0;
            el(lambda, m - 1) = r1;
            el(lambda, m) = r2;
            m -= 2;
            continue;
        }
        if (++steps > limit) return 1;
        pwkStep(d, e2, l, m, wilkinsonShift(el(d, m - 1), el(d, m), el(e2, m)));
    }
    // Comparisons with NaN are false, so a NaN can pass through the loop as if the block had
    // split; it is caught here.
    for (int i = 1; i <= n; ++i)
        if (std::isnan(el(lambda, i))) return 1;
    return 0;
}

// Inverse iteration with a single solve for the given eigenvalue, then the change of basis. a, d
// and e must be exactly as tridi left them. piv, s1 and s2 hold the diagonal and the two
// superdiagonals of the eliminated matrix; the second one fills only where rows were interchanged.
void eigvec(int n, std::span<const double> a, std::span<const double> d,
            std::span<const double> e, double lambda, std::span<double> x,
            std::span<double> work)
{
    assert(work.size() >= 3 * static_cast<std::size_t>(n));
    const auto sn = static_cast<std::size_t>(n);
    std::span<double> piv = work.subspan(0, sn);
    std::span<double> s1 = work.subspan(sn, sn);
    std::span<double> s2 = work.subspan(2 * sn, sn);
    // Elimination of T - lambda·I, rows interchanged when the sub-diagonal element is at
    // least as large as the current pivot.
    double u = el(d, 1) - lambda;
    double v = n > 1 ? el(e, 2) : 0.0;
    for (int i = 2; i <= n; ++i) {
        const double ei = el(e, i);
        const double next = i < n ? el(e, i + 1) : 0.0;
        // The test for a nonzero ei protects the division when both ei and u are 0.
        if (ei != 0.0 && std::fabs(ei) >= std::fabs(u)) {
            const double xu = u / ei;
            el(piv, i - 1) = ei;
            el(s1, i - 1) = el(d, i) - lambda;
            el(s2, i - 1) = next;
            u = v - xu * el(s1, i - 1);
            v = -xu * next;
        } else {
            if (u == 0.0) u = kZeroPivot;
            const double xu = ei / u;
            el(piv, i - 1) = u;
            el(s1, i - 1) = v;
            el(s2, i - 1) = 0.0;
            u = el(d, i) - lambda - xu * v;
            v = next;
        }
    }
    // For an accurate eigenvalue this last pivot is close to 0, and dividing by it is what makes
    // the eigenvector dominate the solution. An exact 0 gives 1e10, the reciprocal of kZeroPivot.
    el(piv, n) = u;
    // Back-substitution with a right-hand side of ones.
    el(x, n) = u != 0.0 ? 1.0 / u : 1.0e10;
    for (int i = n - 1; i >= 1; --i) {
        double t = 1.0 - el(s1, i) * el(x, i + 1);
        if (i + 2 <= n) t -= el(s2, i) * el(x, i + 2);
        const double p = el(piv, i) != 0.0 ? el(piv, i) : kZeroPivot;
        el(x, i) = t / p;
    }
    // Solutions can be huge, so they are scaled by the largest element before squaring. A zero or
    // non-finite vector is left unnormalised.
    double big = 0.0;
    for (int i = 1; i <= n; ++i) big = std::max(big, std::fabs(el(x, i)));
    if (big > 0.0 && std::isfinite(big)) {
        double ss = 0.0;
        for (int i = 1; i <= n; ++i) {
            el(x, i) /= big;
            ss += el(x, i) * el(x, i);
        }
        const double norm = std::sqrt(ss);
        for (int i = 1; i <= n; ++i) el(x, i) /= norm;
    }
    // Back to the basis of the packed matrix: the reflections in reverse order.
    for (int c = n - 2; c >= 1; --c) {
        const int k = c + 1;
        double uu = 0.0;
        double t = 0.0;
        for (int i = k; i <= n; ++i) {
            uu += el(a, isx(i, c)) * el(a, isx(i, c));
            t += el(a, isx(i, c)) * el(x, i);
        }
        if (!(uu > 1.0)) continue;  // no reflection here (a reflection vector has u'u = 2)
        for (int i = k; i <= n; ++i) el(x, i) -= t * el(a, isx(i, c));
    }
}

// Flips each vector whose element of largest magnitude is negative. On a tie the first row
// decides: (-0.6, 0.6, 0.5) is flipped.
void chs(int n, int k, std::span<double> vectors)
{
    for (int t = 1; t <= k; ++t) {
        int at = 1;
        for (int i = 2; i <= n; ++i)
            if (std::fabs(el(vectors, ifx(k, i, t))) > std::fabs(el(vectors, ifx(k, at, t)))) at = i;
        if (el(vectors, ifx(k, at, t)) < 0.0)
            for (int i = 1; i <= n; ++i) el(vectors, ifx(k, i, t)) = -el(vectors, ifx(k, i, t));
    }
}

// A nonnegative k sorts the values in descending order, a negative one in ascending order. Outside
// mode 1, |k| vectors, at most n, are computed; in mode 1 their number is the count of values
// above threshold. For n > 1, k returns that number, a is destroyed, and vectors must be indexed
// with the returned k, since it enters ifx.
int hfwlm(int n, int& k, std::span<double> a, std::span<double> values,
          std::span<double> vectors, double threshold, int mode)
{
    if (n <= 0) return 0;
    if (n == 1) {
        el(values, 1) = el(a, 1);
        if (mode == 1 && !(el(a, 1) > threshold)) {
            k = 0;
            return 0;
        }
        if (!vectors.empty()) el(vectors, 1) = 1.0;
        return 0;
    }
    const auto sn = static_cast<std::size_t>(n);
    // d and e stay intact for eigvec, while qrb consumes the copies dq and e2. x first serves as
    // workspace of tridi.
    std::vector<double> scratch(9 * sn, 0.0);
    std::span<double> all(scratch);
    std::span<double> d = all.subspan(0, sn);
    std::span<double> e = all.subspan(sn, sn);
    std::span<double> dq = all.subspan(2 * sn, sn);
    std::span<double> e2 = all.subspan(3 * sn, sn);
    std::span<double> x = all.subspan(4 * sn, sn);
    std::span<double> work = all.subspan(5 * sn, 3 * sn);
    std::span<double> u = all.subspan(8 * sn, sn);

    tridi(n, a, d, e, u, x);
    double bound = 0.0;
    for (int i = 1; i <= n; ++i) {
        el(dq, i) = el(d, i);
        el(e2, i) = el(e, i) * el(e, i);
        bound = std::max(bound, el(e2, i) + std::fabs(el(d, i)));
    }
    // The added 1 keeps the split tolerance above 0 even for a zero matrix, so pwkStep never
    // divides by a zero r.
    bound += 1.0;
    // A status of 1 does not stop the sorting or the vectors, so the caller must check it before
    // using the results.
    const int status = qrb(n, values, dq, e2, bound, kSplitTol);

    // Selection sort; among equal values the one at the lower position is taken.
    const bool descending = k >= 0;
    for (int i = 1; i <= n; ++i) {
        double best = descending ? -1.0e25 : 1.0e25;
        // at stays 0 when no value beats the starting bound, as with NaN, and then nothing is
        // swapped.
        int at = 0;
        for (int j = i; j <= n; ++j) {
            const double vj = el(values, j);
            if (descending ? vj > best : vj < best) {
                best = vj;
                at = j;
            }
        }
        if (at != 0 && at != i) std::swap(el(values, i), el(values, at));
    }

    int want = std::min(std::abs(k), n);
    if (mode == 1) {
        want = 0;
        for (int i = 1; i <= n; ++i)
            if (el(values, i) > threshold) ++want;
        if (want == 0) {
            k = 0;
            return status;
        }
    }
    k = want;
    for (int t = 1; t <= want; ++t) {
        eigvec(n, a, d, e, el(values, t), x, work);
        for (int i = 1; i <= n; ++i) el(vectors, ifx(want, i, t)) = el(x, i);
    }
    // In mode 1 the signs stay as eigvec produced them.
    if (mode != 1) chs(n, want, vectors);
    return status;
}

}  // namespace engines
