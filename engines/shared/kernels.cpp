#include "shared/kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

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

inline int& iel(std::span<int> a, int pos)
{
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos) - 1];
}

inline int iel(std::span<const int> a, int pos)
{
    assert(pos >= 1 && static_cast<std::size_t>(pos) <= a.size());
    return a[static_cast<std::size_t>(pos) - 1];
}

// Packed position of (i,j) in either order.
inline int pk(int i, int j) { return i >= j ? isx(i, j) : isx(j, i); }

// The piece of w that starts at one-based offset off.
inline std::span<double> piece(std::span<double> w, int off)
{
    assert(off >= 1 && static_cast<std::size_t>(off) <= w.size() + 1);
    return w.subspan(static_cast<std::size_t>(off) - 1);
}

inline std::span<const double> piece(std::span<const double> w, int off)
{
    assert(off >= 1 && static_cast<std::size_t>(off) <= w.size() + 1);
    return w.subspan(static_cast<std::size_t>(off) - 1);
}

// Position of element (i,k) of an nr×nk first operand stored by code ja.
int posA(int ja, int nr, int nk, int i, int k)
{
    if (ja == 0) return ifx(nk, i, k);
    if (ja == 1) return i + (k - 1) * nr;
    if (ja > 1) return i + (k - 1) * ja;
    return pk(i, k);
}

// Position of element (k,j) of an nk×nc second operand stored by code jb.
int posB(int jb, int nk, int nc, int k, int j)
{
    if (jb == 0) return ifx(nc, k, j);
    if (jb == 1) return (j - 1) * nk + k;
    if (jb > 1) return (j - 1) * nk + 1 + (k - 1) * jb;
    return pk(k, j);
}

// Element k of a walk through an operand (see rcmul).
double walk(std::span<const double> a, int code, int k)
{
    if (code > 0) return el(a, 1 + (k - 1) * code);
    if (code == 0) return el(a, 1);
    const int r = -code;
    return el(a, k <= r ? isx(r, k) : isx(k, r));
}

enum class Operand { first, second };

// C := X (nr×nc, X read by its storage code as the given operand), C by rows or packed.
void convertCopy(std::span<const double> x, int jx, Operand as, std::span<double> c, int jc,
                 int nr, int nc)
{
    auto at = [&](int i, int j) {
        return as == Operand::first ? el(x, posA(jx, nr, nc, i, j)) : el(x, posB(jx, nr, nc, i, j));
    };
    if (jc == 0) {
        for (int i = 1; i <= nr; ++i)
            for (int j = 1; j <= i; ++j) el(c, isx(i, j)) = at(i, j);
        return;
    }
    for (int i = 1; i <= nr; ++i)
        for (int j = 1; j <= nc; ++j) el(c, ifx(nc, i, j)) = at(i, j);
}

}  // namespace

void zero(std::span<double> a, int n)
{
    for (int i = 1; i <= n; ++i) el(a, i) = 0.0;
}

void matcpy(int n, std::span<const double> a, std::span<double> b)
{
    for (int i = 1; i <= n; ++i) el(b, i) = el(a, i);
}

void matadd(int n, std::span<double> a, std::span<const double> b)
{
    for (int i = 1; i <= n; ++i) el(a, i) += el(b, i);
}

void soltoy(std::span<double> a, std::span<const double> b, std::span<const int> idx, int n)
{
    for (int i = 1; i <= n; ++i) {
        const int p = iel(idx, i);
        if (p >= 1 && static_cast<std::size_t>(p) <= a.size()) el(a, p) = el(b, i);
    }
}

void unpck(std::span<const double> a, std::span<double> b, std::span<const int> idx, int n,
           const ConstraintHook& constraints)
{
    for (int i = 1; i <= n; ++i) {
        const int p = iel(idx, i);
        if (p >= 1 && static_cast<std::size_t>(p) <= a.size()) el(b, i) = el(a, p);
    }
    if (constraints) constraints(b);
}

void transpm(int m, int n, std::span<const double> a, std::span<double> b)
{
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) el(b, ifx(m, j, i)) = el(a, ifx(n, i, j));
}

void transp(int m, int n, std::span<double> w, int ix, int ic)
{
    if (n == 0) return;
    std::span<double> c = piece(w, ic);
    if (ix == 0) {
        for (int i = 1; i <= m; ++i)
            for (int j = 1; j <= m; ++j) el(c, ifx(m, i, j)) = (i == j) ? 1.0 : 0.0;
        return;
    }
    transpm(m, n, piece(std::span<const double>(w), ix), c);
}

double rcmul(int nk, std::span<const double> a, int ja, std::span<const double> b, int jb)
{
    if (ja == 0) return 0.0;
    double s = 0.0;
    for (int k = 1; k <= nk; ++k) s += walk(a, ja, k) * walk(b, jb, k);
    return s;
}

void mmsl(int nr, int nk, int nc, std::span<const double> a, std::span<const double> b,
          std::span<double> c, int ja, int jb, int jc)
{
    if (nr <= 0 || nk <= 0 || nc <= 0) return;
    assert(jc != 0 || nr == nc);
    assert(ja >= 0 || nr == nk);
    assert(jb >= 0 || nk == nc);
    for (int i = 1; i <= nr; ++i) {
        // Walk of row i of op(A).
        std::span<const double> ra = a;
        int ca = -i;
        if (ja >= 0) {
            ra = piece(a, posA(ja, nr, nk, i, 1));
            ca = (ja == 0) ? 1 : (ja == 1 ? nr : ja);
        }
        const int last = (jc == 0) ? i : nc;
        for (int j = 1; j <= last; ++j) {
            // Walk of column j of op(B).
            std::span<const double> rb = b;
            int cb = -j;
            if (jb >= 0) {
                rb = piece(b, posB(jb, nk, nc, 1, j));
                cb = (jb == 0) ? nc : jb;
            }
            const double s = rcmul(nk, ra, ca, rb, cb);
            if (jc == 0)
                el(c, isx(i, j)) = s;
            else
                el(c, ifx(nc, i, j)) = s;
        }
    }
}

void mmssub(int jx, int jc, int ix, int ic, int nr, int nc, std::span<double> w)
{
    convertCopy(piece(std::span<const double>(w), ix), jx, Operand::first, piece(w, ic), jc, nr,
                nc);
}

void mms(int nr, int nk, int nc, int ia, int ib, int ic, int ja, int jb, int jc,
         std::span<double> w)
{
    if (ic == 0 || ic == ia || ic == ib || nr == 0) return;
    std::span<double> c = piece(w, ic);
    const std::span<const double> cw(w);
    if (ia == 0 && ib == 0) {
        // A packed result has only its triangle: clearing nr·nc elements would reach
        // into the next piece of w.
        zero(c, jc == 0 ? nr * (nr + 1) / 2 : nr * nc);
        return;
    }
    if (ib == 0) {
        convertCopy(piece(cw, ia), ja, Operand::first, c, jc, nr, nc);
        return;
    }
    if (ia == 0) {
        convertCopy(piece(cw, ib), jb, Operand::second, c, jc, nr, nc);
        return;
    }
    mmsl(nr, nk, nc, piece(cw, ia), piece(cw, ib), c, ja, jb, jc);
}

void mmp(int n, int m, int ia, int ip, std::span<double> b, std::span<const double> w,
         std::span<double> d)
{
    if (m == 0) {
        zero(b, n * (n + 1) / 2);
        return;
    }
    if (ia == 0) {
        // A is the identity (n = m): D := Φ, B := Φ.
        assert(n == m);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                el(d, ifx(n, i, j)) = ip == 0 ? (i == j ? 1.0 : 0.0) : el(piece(w, ip), pk(i, j));
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= i; ++j) el(b, isx(i, j)) = el(d, ifx(n, i, j));
        return;
    }
    const std::span<const double> a = piece(w, ia);
    if (ip == 0)
        matcpy(n * m, a, d);
    else
        mmsl(n, m, m, a, piece(w, ip), d, 0, -1, 1);
    mmsl(n, m, n, d, a, b, 0, 1, 0);
}

void ada(int n, int m, std::span<const double> a, std::span<const double> d, std::span<double> c)
{
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) {
            double s = 0.0;
            for (int k = 1; k <= m; ++k) s += el(a, ifx(m, i, k)) * el(a, ifx(m, j, k)) / el(d, k);
            el(c, isx(i, j)) = s;
        }
}

void trsym(int n, int nn, std::span<const double> a, std::span<const double> b, double& t)
{
    double all = 0.0;
    for (int k = 1; k <= nn; ++k) all += el(a, k) * el(b, k);
    double diag = 0.0;
    for (int i = 1; i <= n; ++i) diag += el(a, isx(i, i)) * el(b, isx(i, i));
    t = 2.0 * all - diag;
}

void matsvec(int n, std::span<const double> a, std::span<const double> x, std::span<double> y)
{
    std::vector<double> row(static_cast<std::size_t>(std::max(n, 0)));
    const std::span<double> r(row);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) el(r, j) = el(a, pk(i, j));
        double s = 0.0;
        for (int j = 1; j <= n; ++j) s += el(r, j) * el(x, j);
        el(y, i) = s;
    }
}

void decsig(int q, int p, int nn, std::span<double> a, std::span<double> b)
{
    for (int k = 1; k <= nn; ++k) el(b, k) = el(a, k);
    // Row e is written at (e-1)q + e(e-1)/2, never beyond the p×q rows still to be read
    // (row e of that block starts at nn + (e-1)q), so the move needs no scratch.
    int out = 1;
    for (int e = 1; e <= p; ++e) {
        for (int j = 1; j <= q; ++j) el(a, out++) = el(a, nn + ifx(q, e, j));
        for (int j = 1; j <= e; ++j) el(a, out++) = el(b, isx(e, j));
    }
}

void ismsl(int n, std::span<const double> a, std::span<double> b, double& logdet, double tol,
           int& ier)
{
    logdet = 0.0;
    ier = 0;
    const int nn = n * (n + 1) / 2;
    for (int k = 1; k <= nn; ++k) el(b, k) = el(a, k);
    if (n <= 0) return;
    if (n == 1) {
        if (el(b, 1) >= tol) {
            logdet = std::log(el(b, 1));
            el(b, 1) = 1.0 / el(b, 1);
        } else {
            ier = 1;
        }
        return;
    }
    // Cyclic elimination: each step eliminates the leading pivot and moves its row to
    // the end, so the k-th pivot is the leading element of the k-th Schur complement.
    // The triangle is walked row by row through plain indices (every element is written
    // below the place it is read from, after that place's row has been read).
    assert(b.size() >= static_cast<std::size_t>(nn));
    constexpr int kSmall = 64;
    double small[kSmall];
    std::vector<double> large(static_cast<std::size_t>(n > kSmall ? n : 0));
    double* const w = n > kSmall ? large.data() : small;
    double* const t = b.data();
    for (int step = 1; step <= n; ++step) {
        const double p = t[0];
        if (p < tol) {
            ier = step;
            return;
        }
        const double q = 1.0 / p;
        if (!(q > 0.0)) {
            ier = 1;
            return;
        }
        logdet += std::log(p);
        // the first column; row j starts at j(j-1)/2 (zero-based)
        for (std::size_t j = 0, at = 0; j < static_cast<std::size_t>(n); at += ++j) w[j] = t[at];
        // element (i,j) of the complement becomes (i-1,j-1)
        std::size_t from = 2, to = 0;  // (2,2) and (1,1)
        for (int i = 2; i <= n; ++i) {
            const double qw = q * w[i - 1];
            for (int j = 2; j <= i; ++j) t[to++] = t[from++] - qw * w[j - 1];
            ++from;  // past (i+1,1)
        }
        for (int j = 1; j < n; ++j) t[to++] = -q * w[j];
        t[to] = -q;
    }
    for (int k = 1; k <= nn; ++k) el(b, k) = -el(b, k);
}

void swphs(std::span<double> a, int n, int k, std::span<int> sign, double tol)
{
    const double d = el(a, isx(k, k));
    const int s = iel(sign, k);
    const double l = d > tol ? 1.0 / d : 0.0;
    // The stored triangle of a partly swept matrix: element (i,k) of the true matrix is
    // the stored one times -1 when exactly one of i and k is swept and the stored element
    // is the transposed one.
    for (int j = 1; j <= n; ++j) {
        if (j == k) continue;
        for (int i = 1; i <= j; ++i) {
            if (i == k) continue;
            double prod = el(a, pk(i, k)) * el(a, pk(j, k)) * l;
            if ((i > k && iel(sign, i) != s) || (j < k && iel(sign, j) != s)) prod = -prod;
            el(a, isx(j, i)) -= prod;
        }
    }
    for (int i = k + 1; i <= n; ++i) el(a, isx(i, k)) *= l;
    for (int j = 1; j < k; ++j) el(a, isx(k, j)) *= -l;
    el(a, isx(k, k)) = l;
    iel(sign, k) = -s;
}

void invhs(std::span<const double> a, int n, std::span<double> b, int job, double& logdet,
           int& ndef, int& nneg)
{
    constexpr double tol = 1.0e-7;
    logdet = 0.0;
    nneg = 0;
    ndef = n;
    double f = 0.0;
    for (int i = 1; i <= n; ++i) f = std::max(f, std::fabs(el(a, isx(i, i))));
    if (!(f > 0.0)) return;
    const int nn = n * (n + 1) / 2;
    for (int k = 1; k <= nn; ++k) el(b, k) = el(a, k) / f;
    std::vector<int> status(static_cast<std::size_t>(n), 1);
    const std::span<int> st(status);
    ndef = 0;
    for (int step = 1; step <= n; ++step) {
        // The not yet swept index with the largest diagonal; ties go to the later index.
        int k = 0;
        double best = -1.0e20;
        for (int i = 1; i <= n; ++i)
            if (iel(st, i) > 0 && el(b, isx(i, i)) >= best) {
                best = el(b, isx(i, i));
                k = i;
            }
        if (k == 0)  // only diagonals below the search start (or not numbers) remain
            for (int i = 1; i <= n && k == 0; ++i)
                if (iel(st, i) > 0) k = i;
        const double d = el(b, isx(k, k));
        if (d <= -tol) {
            ++nneg;
            el(b, isx(k, k)) = 0.0;
        } else if (d < tol) {
            ++ndef;
        } else if (job == 1) {
            logdet += std::log(f * d);
        }
        swphs(b, n, k, st, tol);
    }
    for (int k = 1; k <= nn; ++k) el(b, k) /= f;
}

void ibeinv(int n, std::span<double> a, int& ier)
{
    constexpr double tol = 1.0e-10;
    ier = 0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            double& x = el(a, ifx(n, i, j));
            x = (i == j ? 1.0 : 0.0) - x;
        }
    // Gauss-Jordan on the diagonal pivots in order, without interchanges.
    for (int k = 1; k <= n; ++k) {
        const double p = el(a, ifx(n, k, k));
        if (!(std::fabs(p) >= tol)) {
            ier = 1;
            return;
        }
        for (int j = 1; j <= n; ++j)
            if (j != k) el(a, ifx(n, k, j)) /= p;
        for (int i = 1; i <= n; ++i) {
            if (i == k) continue;
            const double f = el(a, ifx(n, i, k));
            for (int j = 1; j <= n; ++j)
                if (j != k) el(a, ifx(n, i, j)) -= f * el(a, ifx(n, k, j));
            el(a, ifx(n, i, k)) = -f / p;
        }
        el(a, ifx(n, k, k)) = 1.0 / p;
    }
}

void inv(int n, std::span<const double> a, std::span<double> b, int& ier)
{
    for (int k = 1; k <= n * n; ++k) el(b, k) = el(a, k);
    ibeinv(n, b, ier);
}

void fixilo(std::span<int> ilo, int k, int& noi, int len, int mode)
{
    const int c = iel(ilo, k);
    if (c == 0) return;
    if (mode == 1) {
        iel(ilo, k) = 0;
    } else {
        for (int i = 1; i <= len; ++i)
            if (iel(ilo, i) == c) iel(ilo, i) = 0;
    }
    // Only a free-parameter number is renumbered; a negative mark (NF) is simply cleared.
    if (c < 0) return;
    for (int i = 1; i <= len; ++i)
        if (iel(ilo, i) == c) return;
    for (int i = 1; i <= len; ++i)
        if (iel(ilo, i) > c) --iel(ilo, i);
    --noi;
}

std::string adsubWarning(std::string_view name, int flag)
{
    const auto first = name.find_first_not_of(' ');
    std::string_view trimmed = first == std::string_view::npos ? std::string_view() : name.substr(first);
    const auto last = trimmed.find_last_not_of(' ');
    trimmed = last == std::string_view::npos ? std::string_view() : trimmed.substr(0, last + 1);
    std::string line = " W_A_R_N_I_N_G: ";
    line += trimmed;
    line += flag == 0 ? " is not positive definite" : " does not have full column rank";
    return line;
}

void adsub(std::span<const double> a, std::span<double> b, int& ier, std::string_view name,
           int n, int flag, double& logdet, int& admis, bool warn, const LineSink& report)
{
    constexpr double tol = 5.0e-12;
    if (flag == 0) {
        ismsl(n, a, b, logdet, tol, ier);
    } else {
        mmsl(flag, n, flag, a, a, b, 1, 0, 0);
        ismsl(flag, b, b, logdet, tol, ier);
    }
    if (ier == 0) return;
    admis = 1;
    if (warn && report) {
        report("");
        report(adsubWarning(name, flag));
    }
}

void heapsort_char(std::span<std::string> a, int len, int n, int first, int last)
{
    if (n <= 1) return;
    assert(static_cast<std::size_t>(n) <= a.size());
    const int from = std::max(first, 1);
    const int to = std::min(last, len);
    // Byte comparison of the key columns; a short string reads as blank-padded.
    auto less = [&](const std::string& x, const std::string& y) {
        for (int col = from; col <= to; ++col) {
            const auto pos = static_cast<std::size_t>(col) - 1;
            const auto cx = static_cast<unsigned char>(pos < x.size() ? x[pos] : ' ');
            const auto cy = static_cast<unsigned char>(pos < y.size() ? y[pos] : ' ');
            if (cx != cy) return cx < cy;
        }
        return false;
    };
    auto at = [&](int i) -> std::string& { return a[static_cast<std::size_t>(i) - 1]; };
    // Sift element i down a heap of size m (one-based).
    auto sift = [&](int i, int m) {
        while (2 * i <= m) {
            int c = 2 * i;
            if (c < m && less(at(c), at(c + 1))) ++c;
            if (!less(at(i), at(c))) return;
            std::swap(at(i), at(c));
            i = c;
        }
    };
    for (int i = n / 2; i >= 1; --i) sift(i, n);
    for (int m = n; m > 1; --m) {
        std::swap(at(1), at(m));
        sift(1, m - 1);
    }
}

}  // namespace engines
