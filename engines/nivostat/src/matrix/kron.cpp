/*
 * Kronecker products, and the matrices that lead between the full vector of a symmetric matrix,
 * column by column, and its packed triangle. transf applies the chain rule with such packed forms:
 * it builds the derivatives of L·diag(d)·L' by the elements of L and d, then carries a symmetric
 * matrix h and two vectors over to those parameters in place.
 */
#include "matrix/kron.h"

#include <vector>

#include "driver/messages.h"
#include "matrix/packed.h"

namespace nivostat {

namespace {
size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(long long v) { return static_cast<size_t>(v); }
}  // namespace

// Mode 2 and above multiplies two diagonals held as vectors, mode 1 two packed symmetric matrices
// into a packed one, and other modes full column-major matrices. The factors are copied first, so
// c may share storage with a or b.
void kmpy(std::span<const double> a, std::span<const double> b, std::span<double> c, int na, int ma,
          int mode, int nb, int mb) {
  if (mode >= 2) {
    const std::vector<double> x(a.begin(), a.begin() + na), y(b.begin(), b.begin() + nb);
    for (int i = na; i >= 1; --i)
      for (int k = nb; k >= 1; --k) c[u((i - 1LL) * nb + k - 1)] = x[u(i - 1)] * y[u(k - 1)];
    return;
  }
  if (mode == 1) {
    const std::vector<double> x(a.begin(), a.begin() + na * (na + 1) / 2), y(b.begin(), b.begin() + nb * (nb + 1) / 2);
    const int n = na * nb;
    for (int r = n; r >= 1; --r)
      for (int s = r; s >= 1; --s) {
        // Row r of the product splits into a row of each factor. With nb = 2, r = 3 gives (i, k) =
        // (2, 1) and s = 2 gives (j, l) = (1, 2), so the element is x(2,1)·y(1,2).
        const int i = (r - 1) / nb + 1, k = (r - 1) % nb + 1;
        const int j = (s - 1) / nb + 1, l = (s - 1) % nb + 1;
        c[at(r, s)] = x[at(i, j)] * y[at(k, l)];
      }
    return;
  }
  const std::vector<double> x(a.begin(), a.begin() + na * ma), y(b.begin(), b.begin() + nb * mb);
  const long long rows = static_cast<long long>(na) * nb;
  for (int j = ma; j >= 1; --j)
    for (int l = mb; l >= 1; --l)
      for (int i = na; i >= 1; --i)
        for (int k = nb; k >= 1; --k) {
          const long long row = (i - 1LL) * nb + k, col = (j - 1LL) * mb + l;
          c[u((col - 1) * rows + row - 1)] = x[u((j - 1LL) * na + i - 1)] * y[u((l - 1LL) * nb + k - 1)];
        }
}

void gkmpy(std::span<const double> a, int n, std::span<double> c, int& k) {
  // the second factor is the element (j,l) of the symmetric matrix, also for l > j
  size_t pos = 0;
  // The pairs (kk, l) run up to (i, j) in packed order, so c is itself a packed lower triangle
  // whose order is the number of pairs. For n = 2 there are 3 pairs and k returns 1 + 2 + 3 = 6.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      for (int kk = 1; kk <= i; ++kk)
        for (int l = 1; l <= (kk == i ? j : kk); ++l) c[pos++] = a[at(i, kk)] * a[at(j, l)];
  k = static_cast<int>(pos);
}

void gmat(int n, std::span<double> g) {
  const long long rows = static_cast<long long>(n) * n;
  for (int s = 1; s <= n; ++s)
    for (int r = 1; r <= n; ++r)
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) {
          const long long row = (s - 1LL) * n + r, col = isym(i, j);
          // Each row holds a single 1, so g times a packed triangle gives the full vector.
          g[u((col - 1) * rows + row - 1)] = ((r == i && s == j) || (r == j && s == i)) ? 1.0 : 0.0;
        }
}

void hmat(int n, std::span<double> h) {
  const long long p = static_cast<long long>(n) * (n + 1) / 2;
  for (int s = 1; s <= n; ++s)
    for (int r = 1; r <= n; ++r)
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= i; ++j) {
          const long long col = (s - 1LL) * n + r, row = isym(i, j);
          double v = 0.0;
          // An off-diagonal element is the mean of its two positions in the full vector, so h
          // times the matrix of gmat is the identity.
          if ((r == i && s == j) || (r == j && s == i)) v = i == j ? 1.0 : 0.5;
          h[u((col - 1) * p + row - 1)] = v;
        }
}

void gsymgt(State& st, std::span<const double> a, std::span<double> b, int n, int msa) {
  if (msa != 1) {
    out(st, " USE GSYMGT ONLY IF A IS STORED IN SYMMETRIC MODE  ");
    out(st, " PRESENTLY MSA IS INPUT AS   " + num(msa, 3));
    return;
  }
  auto vec = [n](int i, int j) { return (j - 1) * n + i; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      for (int k = 1; k <= n; ++k)
        for (int l = 1; l <= k; ++l) {
          const int p = isym(i, j), q = isym(k, l);
          if (q < p) continue;
          const int diag = (i == j ? 1 : 0) + (k == l ? 1 : 0);
          // b is G'·a·G with G from gmat. For two off-diagonal pairs that is a sum of four
          // elements, of which two are read and doubled; this needs a to keep its value when both
          // pairs are swapped, as X⊗X does. On a diagonal the two orders of a pair coincide, and
          // the weight halves for each.
          const double w = diag == 0 ? 2.0 : diag == 1 ? 1.0 : 0.5;
          b[at(q, p)] = w * (a[at(vec(i, j), vec(l, k))] + a[at(vec(j, i), vec(l, k))]);
        }
}

void transf(int n, std::span<const double> l, std::span<const double> d, std::span<double> ld,
            std::span<double> g1, std::span<double> h, std::span<double> g2, std::span<double> k,
            std::span<double> e, std::span<double> w) {
  const int p = n * (n + 1) / 2;
  for (int i = 1; i <= n; ++i) {
    // The diagonal of l is taken as 1 and not read here.
    for (int j = 1; j < i; ++j) ld[at(i, j)] = l[at(i, j)] * d[u(j - 1)];
    ld[at(i, i)] = d[u(i - 1)];
  }
  auto kk = [&](int row, int col) -> double& { return k[u((col - 1LL) * p + row - 1)]; };
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const int row = isym(i, j);
      if (i == j) {
        // w (packed) := L·diag(d(i)·e_i)·L' = d(i)·l_i·l_i'
        for (int c = 1; c <= n; ++c) e[u(c - 1)] = c == i ? d[u(i - 1)] : 0.0;
        tmlpy(e, l, l, w, n, 1);
        for (int r = 1; r <= n; ++r)
          for (int s = 1; s <= r; ++s) kk(row, isym(r, s)) = w[at(r, s)];
      } else {
        // w (n×n, column-major) := LD·E, E upper triangular with its single 1 at (j,i): column i
        // of w is column j of L·diag(d); then ∂Σ/∂θ = w + w'
        for (int c = 1; c <= p; ++c) e[u(c - 1)] = c == row ? 1.0 : 0.0;
        // For L(2,1) = 0.5 and d = (4, 1), column 2 of w is (4, 2)', and w + w' gives the packed
        // row 0, 4, 4.
        mpym(ld, e, w, n, n, 3, 4, n);
        for (int r = 1; r <= n; ++r)
          for (int s = 1; s <= r; ++s)
            kk(row, isym(r, s)) = w[u((s - 1LL) * n + r - 1)] + w[u((r - 1LL) * n + s - 1)];
      }
    }
  // e := k·h (p×p, column-major), then h := e·k'
  for (int r = 1; r <= p; ++r)
    for (int c = 1; c <= p; ++c) {
      // e receives the whole p×p product before h is overwritten, so it needs p·p elements.
      double s = 0.0;
      for (int m = 1; m <= p; ++m) s += kk(r, m) * h[at(m, c)];
      e[u((c - 1LL) * p + r - 1)] = s;
    }
  for (int r = 1; r <= p; ++r)
    for (int c = 1; c <= r; ++c) {
      double s = 0.0;
      for (int m = 1; m <= p; ++m) s += e[u((m - 1LL) * p + r - 1)] * kk(c, m);
      h[at(r, c)] = s;
    }
  for (std::span<double> g : {g2, g1}) {
    // Each new element depends on all the old ones, so g is copied to e, which is free once h is
    // done.
    for (int m = 1; m <= p; ++m) e[u(m - 1)] = g[u(m - 1)];
    for (int r = 1; r <= p; ++r) {
      double s = 0.0;
      for (int m = 1; m <= p; ++m) s += kk(r, m) * e[u(m - 1)];
      g[u(r - 1)] = s;
    }
  }
}

}  // namespace nivostat
