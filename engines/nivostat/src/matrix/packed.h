// Packed-matrix kernels of the estimation. Storage modes: 0 general (column by column),
// 1 symmetric (lower triangle by rows), 2 diagonal, 3 lower triangular (as mode 1),
// 4 upper triangular (by columns); another code counts as general. The trace of two packed
// symmetric matrices is engines::trsym.
#pragma once

#include <span>
#include <vector>

#include "shared/packed.h"
#include "state.h"

namespace nivostat {

// isym: packed position of element (i,j).
constexpr int isym(int i, int j) { return engines::idx(i, j); }

// tmlpy: mode 0: d (lower triangular) := b·c, b and c lower triangular; mode 1: d (packed)
// := b·diag(a)·b', b lower triangular; another mode sets d to zero. d must not be b or c.
void tmlpy(std::span<const double> a, std::span<const double> b, std::span<const double> c,
           std::span<double> d, int n, int mode);

// mpym: c (n×l general) := a·b, a n×m in mode msa, b m×l in mode msb; each sum runs only
// where both factors can be non-zero. c may be b when b is general and a diagonal or
// triangular, and c may be a when a is general and b diagonal or triangular.
void mpym(std::span<const double> a, std::span<const double> b, std::span<double> c, int n, int m,
          int msa, int msb, int l);

// mpyvt: c (n×m general) += x·y'.
void mpyvt(std::span<const double> x, std::span<const double> y, std::span<double> c, int n, int m);

// mpymmt: c (packed, order n) := a·b' + b·a', a and b n×m general.
void mpymmt(std::span<const double> a, std::span<const double> b, std::span<double> c, int n, int m);

// grmcv: b (packed) := a + s·c·c' (b may be a).
void grmcv(std::span<const double> a, std::span<double> b, std::span<const double> c, double s, int n);

// gramm: g (packed, order n) := x·A·x', x n×m general; mode 1: A packed symmetric of order m,
// w m work values; mode >= 2: A diagonal (m values). mode <= 0 stops the run with a message.
void gramm(State& st, std::span<const double> x, std::span<const double> a, std::span<double> g,
           int n, int m, int mode, std::span<double> w);
// The same for a caller whose mode is 1 or more (it has no message to write).
void gramm(std::span<const double> x, std::span<const double> a, std::span<double> g, int n, int m, int mode,
           std::span<double> w);

// g (full, n×n) := x·A·x' by gramm in mode 1, x (n×m) and A (m×m, symmetric: its lower triangle
// is read) column major; ap, gp and w are work storage kept by the caller.
template <class G, class X, class A>
void grammFull(G& g, const X& x, const A& a, std::vector<double>& ap, std::vector<double>& gp, std::vector<double>& w) {
  const int n = x.r, m = x.c;
  ap.resize(static_cast<size_t>(m * (m + 1) / 2));
  gp.resize(static_cast<size_t>(n * (n + 1) / 2));
  w.resize(static_cast<size_t>(m));
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= i; ++j) ap[static_cast<size_t>(isym(i, j) - 1)] = a(i - 1, j - 1);
  gramm(std::span<const double>(x.v.data(), x.v.size()), ap, gp, n, m, 1, w);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) g(i - 1, j - 1) = g(j - 1, i - 1) = gp[static_cast<size_t>(isym(i, j) - 1)];
}

}  // namespace nivostat
