/*
 * Small column-major matrix algebra: products, sums, transposes, packed forms and inverses. A
 * product goes to a table of kernels when its three orders are 1 or 2, and to a general routine
 * otherwise. An inverse packs the lower triangle, scales it, sweeps one pivot at a time and
 * expands the result to full, on the stack for orders 1 and 2 and through invhs with the caller's
 * work arrays above that. inverseWithout and inverseOn invert a smaller matrix through inverseInto
 * and spread the result back.
 */
#include "matrix/dense.h"

#include <algorithm>
#include <cmath>

#include "matrix/invhs.h"
#include "matrix/packed.h"

namespace nivostat {

namespace {

// The same with every order of at most 2 and the transposition fixed at compile time.
template <int N, int M, int BC, bool TA>
void smallProduct(double* o, const double* av, size_t ar, const double* bv, size_t br) {
  product<N, M>(o, av, ar, bv, br, BC, TA, N, M);
}

using SmallKernel = void (*)(double*, const double*, size_t, const double*, size_t);
// indexed by (((n - 1)·2 + m - 1)·2 + columns of b - 1)·2 + ta
constexpr SmallKernel kSmall[16] = {
    smallProduct<1, 1, 1, false>, smallProduct<1, 1, 1, true>, smallProduct<1, 1, 2, false>, smallProduct<1, 1, 2, true>,
    smallProduct<1, 2, 1, false>, smallProduct<1, 2, 1, true>, smallProduct<1, 2, 2, false>, smallProduct<1, 2, 2, true>,
    smallProduct<2, 1, 1, false>, smallProduct<2, 1, 1, true>, smallProduct<2, 1, 2, false>, smallProduct<2, 1, 2, true>,
    smallProduct<2, 2, 1, false>, smallProduct<2, 2, 1, true>, smallProduct<2, 2, 2, false>, smallProduct<2, 2, 2, true>};

// op(a)·b of any orders (out of line: the small products above are the frequent ones)
[[gnu::noinline]] void anyProduct(double* o, const double* av, size_t ar, const double* bv, size_t br, int bc, bool ta,
                                  int n, int m) {
  if (n == 1 && m == 1)
    product<1, 1>(o, av, ar, bv, br, bc, ta, n, m);
  else if (n == 1 && m == 2)
    product<1, 2>(o, av, ar, bv, br, bc, ta, n, m);
  else if (n == 2 && m == 1)
    product<2, 1>(o, av, ar, bv, br, bc, ta, n, m);
  else if (n == 2 && m == 2)
    product<2, 2>(o, av, ar, bv, br, bc, ta, n, m);
  else
    product<0, 0>(o, av, ar, bv, br, bc, ta, n, m);
}

}  // namespace

void mulInto(Mat& out, const Mat& a, const Mat& b, bool ta) {
  const int n = ta ? a.c : a.r, m = ta ? a.r : a.c, bc = b.c;
  out.r = n, out.c = bc;
  out.v.resize(static_cast<size_t>(n) * static_cast<size_t>(bc));
  const size_t ar = static_cast<size_t>(a.r), br = static_cast<size_t>(b.r);
  // As unsigned, an order of 0 wraps to a huge value and fails the test, so it never becomes a
  // negative table index. For n = 2, m = 1, bc = 2 with ta the index is ((1·2 + 0)·2 + 1)·2 + 1 =
  // 11, smallProduct<2, 1, 2, true>.
  if (static_cast<unsigned>(n - 1) < 2u && static_cast<unsigned>(m - 1) < 2u && static_cast<unsigned>(bc - 1) < 2u)
    kSmall[(((n - 1) * 2 + m - 1) * 2 + bc - 1) * 2 + (ta ? 1 : 0)](out.v.data(), a.v.data(), ar, b.v.data(), br);
  else
    anyProduct(out.v.data(), a.v.data(), ar, b.v.data(), br, bc, ta, n, m);
}

void addInto(Mat& out, const Mat& a, const Mat& b, double s) {
  out.r = a.r, out.c = a.c;
  out.v.resize(a.v.size());
  for (size_t k = 0; k < out.v.size(); ++k) out.v[k] = a.v[k] + s * b.v[k];
}

void transposeInto(Mat& out, const Mat& a) {
  out.r = a.c, out.c = a.r;
  out.v.resize(a.v.size());
  for (int i = 0; i < a.r; ++i)
    for (int j = 0; j < a.c; ++j) out(j, i) = a(i, j);
}

Mat mul(const Mat& a, const Mat& b, bool ta) {
  Mat out;
  mulInto(out, a, b, ta);
  return out;
}

Mat add(const Mat& a, const Mat& b, double s) {
  Mat out;
  addInto(out, a, b, s);
  return out;
}

Mat transpose(const Mat& a) {
  Mat t;
  transposeInto(t, a);
  return t;
}

std::vector<double> pack(const Mat& a) {
  std::vector<double> p(static_cast<size_t>(a.r * (a.r + 1) / 2));
  // Only the lower triangle of a is read.
  for (int i = 1; i <= a.r; ++i)
    for (int j = 1; j <= i; ++j) p[static_cast<size_t>(isym(i, j) - 1)] = a(i - 1, j - 1);
  return p;
}

Mat unpack(const std::vector<double>& p, int n) {
  Mat m(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i - 1, j - 1) = p[static_cast<size_t>(isym(i, j) - 1)];
  return m;
}

namespace {

// The full inverse of order n (at out) from the packed b (zero when nothing was swept), ln det, the
// zero pivots
[[gnu::always_inline]] inline void finishInverse(double* out, double* b, int n, double det, int zeros, double* logdet,
                                                 int* nzero) {
  const int nn = n * (n + 1) / 2;
  // With every pivot counted as zero b may never have been written, as for an all-zero diagonal;
  // it is cleared here, and det = 1 makes the reported log 0.
  if (zeros == n) {
    std::fill(b, b + nn, 0.0);
    det = 1.0;
  }
  if (logdet) *logdet = std::log(det);
  if (nzero) *nzero = zeros;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) out[(j - 1) * n + i - 1] = b[isym(i, j) - 1];
}

// out as a full matrix of order n
inline double* fullOf(Mat& out, int n) {
  out.r = out.c = n;
  out.v.resize(static_cast<size_t>(n * n));
  return out.v.data();
}

// invhs and its sweeps for an order fixed at compile time, on the packed matrix in place: the
// same operations in the same order (packed positions one-based as there).
template <int N>
[[gnu::always_inline]] inline void sweepFixed(double* b, int k, int* sign, double tol) {
  auto at = [b](int i, int j) -> double& { return b[isym(i, j) - 1]; };
  const double d = at(k, k);
  const int s = sign[k - 1];
  // A pivot not above tol gives l = 0: the other elements stay as they are and row and column k
  // become zero.
  const double l = d > tol ? 1.0 / d : 0.0;
  for (int j = 1; j <= N; ++j) {
    if (j == k) continue;
    for (int i = 1; i <= j; ++i) {
      if (i == k) continue;
      double prod = at(i, k) * at(j, k) * l;
      // Only the lower triangle is stored, and between a swept and an unswept row the two
      // triangles have opposite signs. An element needed from the upper one, (k, i) for i > k or
      // (j, k) for j < k, is the stored one negated when the signs of its rows differ.
      if ((i > k && sign[i - 1] != s) || (j < k && sign[j - 1] != s)) prod = -prod;
      at(j, i) -= prod;
    }
  }
  for (int i = k + 1; i <= N; ++i) at(i, k) *= l;
  for (int j = 1; j < k; ++j) at(k, j) *= -l;
  at(k, k) = l;
  sign[k - 1] = -s;
}

}  // namespace

// For a with rows (4, 2) and (2, 2), dmax is 4 and b starts as 1, 0.5, 0.5. Sweeping k = 1 leaves
// 1, 0.5, 0.25; sweeping k = 2 leaves 2, -2, 4; the last scaling by 0.25 gives the inverse 0.5,
// -0.5, 1. det is (1·4)·(0.25·4) = 4.
template <int N>
void inverseFixed(double* out, const double* a, double* logdet, int* nzero) {
  constexpr int nn = N * (N + 1) / 2;
  constexpr double tol = 1.0e-13;
  double p[nn], b[nn];
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= i; ++j) p[isym(i, j) - 1] = a[(j - 1) * N + i - 1];
  double det = 1.0;
  int zeros = N;
  double dmax = 0.0;
  for (int i = 1; i <= N; ++i) dmax = std::max(dmax, std::fabs(p[isym(i, i) - 1]));
  if (dmax != 0.0) {
    // Scaling by the largest absolute diagonal makes tol a relative bound, independent of the
    // units of a as a whole.
    const double scale = 1.0 / dmax;
    for (int q = 0; q < nn; ++q) b[q] = p[q] * scale;
    int iw[N];
    for (int i = 0; i < N; ++i) iw[i] = 1;
    zeros = 0;
    for (int step = 1; step <= N; ++step) {
      int k = 0;
      double best = -1.0e20;
      for (int i = 1; i <= N; ++i)
        if (iw[i - 1] >= 0 && b[isym(i, i) - 1] >= best) {
          best = b[isym(i, i) - 1];
          k = i;
        }
      // A NaN diagonal fails the comparison and is not chosen; once no other row is left, the
      // unswept ones count as zero pivots.
      if (k == 0) {
        zeros += N - step + 1;
        break;
      }
      double& piv = b[isym(k, k) - 1];
      // A negative pivot is set to 0 so that the sweep rejects it; it enters neither det nor the
      // zero count.
      if (piv <= -tol) {
        piv = 0.0;
      } else if (piv < tol) {
        ++zeros;
      } else if (logdet) {
        det *= piv * dmax;
      }
      sweepFixed<N>(b, k, iw, tol);
    }
    // The inverse of scale·a is the inverse of a divided by scale, so one more factor of scale
    // gives that of a.
    for (int q = 0; q < nn; ++q) b[q] *= scale;
  }
  finishInverse(out, b, N, det, zeros, logdet, nzero);
}
template void inverseFixed<1>(double*, const double*, double*, int*);
template void inverseFixed<2>(double*, const double*, double*, int*);

void inverseInto(Mat& out, const Mat& a, InverseWork& work, double* logdet, int* nzero) {
  const int n = a.r;
  if (n == 1) return inverseFixed<1>(fullOf(out, 1), a.v.data(), logdet, nzero);
  if (n == 2) return inverseFixed<2>(fullOf(out, 2), a.v.data(), logdet, nzero);
  if (nzero) *nzero = 0;
  if (n == 0) {
    // The determinant of an empty matrix is 1, hence a log of 0.
    if (logdet) *logdet = 0.0;
    out = a;
    return;
  }
  std::vector<double>& p = work.packed;
  p.resize(static_cast<size_t>(n * (n + 1) / 2));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) p[static_cast<size_t>(isym(i, j) - 1)] = a(i - 1, j - 1);
  work.inv.resize(p.size());  // written whole by invhs, or zeroed below when nothing was swept
  work.iw.resize(static_cast<size_t>(n));
  double det = 1.0;
  int zeros = 0, nneg = 0;
  invhs(p, n, work.inv, logdet ? 1 : 0, det, work.iw, zeros, nneg);
  finishInverse(fullOf(out, n), work.inv.data(), n, det, zeros, logdet, nzero);
}

void inverseWithout(Mat& out, const Mat& a, const std::vector<char>& dropped, InverseWork& work, double* logdet,
                    int* nzero) {
  if (std::find(dropped.begin(), dropped.end(), 1) == dropped.end()) return inverseInto(out, a, work, logdet, nzero);
  std::vector<int> kept;
  // Rows past the end of dropped are kept. With the middle one of three rows dropped, kept is {0,
  // 2} and inv(1, 0) ends at out(2, 0). nzero counts rejected pivots among the kept rows only.
  for (int i = 0; i < a.r; ++i)
    if (static_cast<size_t>(i) >= dropped.size() || !dropped[static_cast<size_t>(i)]) kept.push_back(i);
  const int m = static_cast<int>(kept.size());
  Mat left(m, m), inv;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) left(i, j) = a(kept[static_cast<size_t>(i)], kept[static_cast<size_t>(j)]);
  inverseInto(inv, left, work, logdet, nzero);
  out = Mat(a.r, a.r);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) out(kept[static_cast<size_t>(i)], kept[static_cast<size_t>(j)]) = inv(i, j);
}

void inverseOn(Mat& out, const Mat& a, const Mat& u, InverseWork& work, double* logdet) {
  Mat inv, ut;
  // The matrix inverted has the order of the columns of u, so a itself may be singular outside
  // their span.
  inverseInto(inv, mul(mul(u, a, true), u), work, logdet);
  transposeInto(ut, u);
  out = mul(mul(u, inv), ut);
}

Mat inverse(const Mat& a, double* logdet, int* nzero) {
  Mat out;
  InverseWork work;
  inverseInto(out, a, work, logdet, nzero);
  return out;
}

}  // namespace nivostat
