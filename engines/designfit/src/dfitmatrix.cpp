// Packed matrix kernels, factorisations, the SVD and the bounded step of DesignFit.
#include "dfitmatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "dfitutils.h"
#include "shared/fortran_format.h"

namespace designfit {

namespace {
// One-based access to a packed symmetric matrix.
inline double& P(double* s, int i, int j) { return s[sindex_ij(i, j) - 1]; }
inline double P(const double* s, int i, int j) { return s[sindex_ij(i, j) - 1]; }
// NaN compares false both ways, so it counts as zero here. The products below skip it as an
// operand, and tri and insft treat a NaN pivot as a null one.
inline bool nonzero(double x) { return x > 0.0 || x < 0.0; }
}  // namespace

// A zero in x gives exactly 0 whatever d holds, so an infinite or NaN weight does not spread
// through entries that are not used.
void dmpyx(const double* d, int n, const double* x, double* y) {
  for (int i = 0; i < n; ++i) y[i] = nonzero(x[i]) ? d[i] * x[i] : 0.0;
}

// y is cleared before x is read, so the two must not share storage. Each stored element serves
// both (i, j) and (j, i), because P gives the same slot for either order.
void smpyx(const double* s, int n, const double* x, double* y) {
  std::fill(y, y + n, 0.0);
  for (int j = 1; j <= n; ++j) {
    if (!nonzero(x[j - 1])) continue;
    for (int i = 1; i <= n; ++i) y[i - 1] += P(s, i, j) * x[j - 1];
  }
}

// a is stored by columns, element (i, j) at j * m + i, so the inner loop runs through contiguous
// memory.
void ampyx(const double* a, int m, int n, const double* x, double* y) {
  std::fill(y, y + m, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) y[i] += a[static_cast<size_t>(j) * m + i] * x[j];
}

// Forms A'Dx in two stages: t = Dx of length m, then the inner product of t with each column of a.
// x therefore has m elements and y has n.
void apmpydx(const double* a, int m, int n, const double* d, const double* x, double* y) {
  std::vector<double> t(m);
  dmpyx(d, m, x, t.data());
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum += a[static_cast<size_t>(j) * m + i] * t[i];
    y[j] = sum;
  }
}

void apmpysx(const double* a, int m, int n, const double* s, const double* x, double* y) {
  std::vector<double> t(m);
  smpyx(s, m, x, t.data());
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum += a[static_cast<size_t>(j) * m + i] * t[i];
    y[j] = sum;
  }
}

// z is filled in n consecutive blocks of m, block i being y[i] times x. With x = (1, 2) and y =
// (3, 4), z becomes 3, 6, 4, 8.
void dxmpyy(const double* x, const double* y, int n, int m, double* z) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) z[i * m + j] = y[i] * x[j];
}

namespace {
// Packed R(j,i), j <= i, = <f(column or row i), column or row j>, the vectors given by get.
template <class Get, class Apply>
void packedProduct(int n, int len, Get get, Apply apply, double* r) {
  // r is cleared before the vectors are fetched, so it must not overlap the matrices that get and
  // apply read.
  std::fill(r, r + n * (n + 1) / 2, 0.0);
  std::vector<double> vi(len), ti(len), vj(len);
  for (int i = 1; i <= n; ++i) {
    get(i, vi.data());
    // The weight is applied once per i and reused for each j <= i. Filling only that half is
    // enough because the weight is symmetric, which makes the product symmetric too.
    apply(vi.data(), ti.data());
    for (int j = 1; j <= i; ++j) {
      get(j, vj.data());
      double sum = 0.0;
      for (int k = 0; k < len; ++k) sum += ti[k] * vj[k];
      P(r, j, i) = sum;
    }
  }
}
}  // namespace

void prodapda(const double* a, int m, int n, const double* d, double* r) {
  packedProduct(
      n, m, [&](int i, double* v) { std::copy(a + static_cast<size_t>(i - 1) * m, a + static_cast<size_t>(i) * m, v); },
      [&](const double* v, double* t) { dmpyx(d, m, v, t); }, r);
}

void prodapsa(const double* a, int m, int n, const double* s, double* r) {
  packedProduct(
      n, m, [&](int i, double* v) { std::copy(a + static_cast<size_t>(i - 1) * m, a + static_cast<size_t>(i) * m, v); },
      [&](const double* v, double* t) { smpyx(s, m, v, t); }, r);
}

// The mirror image of prodapsa: a has n rows and get collects row i with a stride of n, giving A S
// A' of order n.
void prodasap(const double* a, int n, int m, const double* s, double* r) {
  packedProduct(
      n, m, [&](int i, double* v) { for (int k = 0; k < m; ++k) v[k] = a[static_cast<size_t>(k) * n + i - 1]; },
      [&](const double* v, double* t) { smpyx(s, m, v, t); }, r);
}

void prodadap(const double* a, int n, int m, const double* d, double* r) {
  packedProduct(
      n, m, [&](int i, double* v) { for (int k = 0; k < m; ++k) v[k] = a[static_cast<size_t>(k) * n + i - 1]; },
      [&](const double* v, double* t) { dmpyx(d, m, v, t); }, r);
}

// With two different matrices A D B' need not be symmetric. Only the elements with j <= i are
// formed, so reading r as a symmetric matrix is right only when the full product is symmetric.
void prodadbp(const double* a, const double* b, const double* d, int n, int m, double* r) {
  std::fill(r, r + n * (n + 1) / 2, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k)
        sum += a[static_cast<size_t>(k) * n + i - 1] * d[k] * b[static_cast<size_t>(k) * n + j - 1];
      P(r, i, j) = sum;
    }
}

// Builds the packed matrix of order m * n whose elements are x[i] x[k] S(j, l). Rows with x[i] = 0
// are skipped and keep the zeros of the initial fill.
void proddxsdxp(const double* x, const double* s, int m, int n, double* r) {
  const int order = m * n;
  std::fill(r, r + order * (order + 1) / 2, 0.0);
  for (int i = 1; i <= n; ++i) {
    if (!nonzero(x[i - 1])) continue;
    for (int j = 1; j <= m; ++j)
      for (int k = 1; k <= n; ++k)
        for (int l = 1; l <= m; ++l) {
          const int row = vecindex_ij(i, j, n), col = vecindex_ij(k, l, n);
          // The index grows with l, so once col passes row the rest of this l loop lies in the
          // other half of the symmetric matrix and would only repeat elements.
          if (col > row) break;
          P(r, row, col) = x[i - 1] * x[k - 1] * P(s, j, l);
        }
  }
}

// Works a column at a time: column i of S is multiplied by U and then by S, giving column i of S U
// S, of which the first i elements are stored.
void prodsus(const double* s, const double* u, int n, double* r) {
  std::fill(r, r + n * (n + 1) / 2, 0.0);
  std::vector<double> col(n), us(n), sus(n);
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k <= n; ++k) col[k - 1] = P(s, k, i);
    smpyx(u, n, col.data(), us.data());
    smpyx(s, n, us.data(), sus.data());
    for (int j = 1; j <= i; ++j) P(r, j, i) = sus[j - 1];
  }
}

// Cholesky factor L of a packed matrix, row by row, with a = L L'. A null pivot zeroes its column
// instead of stopping the run. ierr is set only on failure, so the caller must clear it
// beforehand. For a = (4; 2, 1) the rows are 2 and 1, 0: the last pivot is 1 - 1 = 0, so nnull = 1
// and rmin = 0.
void tri(engines::UnitTable* u, int unit, const double* a, int n, double* l, double& logdet, int& nnull, double& rmin,
         int& ierr) {
  rmin = 1e100;
  if (n < 1) {
    if (u) printerror(*u, unit, "Choleski Square Root could not be computed!");
    ierr = 1;
    return;
  }
  logdet = 0.0;
  nnull = 0;
  bool indefinite = false;
  for (int icol = 1; icol <= n; ++icol)
    for (int irow = 1; irow <= icol; ++irow) {
      const double aK = P(a, icol, irow);
      double w = aK;
      for (int i = 1; i < irow; ++i) w -= P(l, icol, i) * P(l, irow, i);
      // The tolerance is relative to the element itself, so the null test does not depend on the
      // units of the matrix.
      const double tol = std::fabs(1e-6 * aK);
      if (irow < icol) {
        const double pivot = P(l, irow, irow);
        if (nonzero(pivot)) {
          P(l, icol, irow) = w / pivot;
        } else {
          P(l, icol, irow) = 0.0;
          // Below a null pivot a semidefinite matrix must leave nothing over; a remainder beyond
          // rounding shows that the matrix is indefinite.
          if (std::fabs(w) > tol) indefinite = true;
        }
      } else {
        rmin = std::min(rmin, w / std::max(std::fabs(aK), 1e-6));
        if (w > tol) {
          // w is the square of the diagonal element of L, so the sum of its logs is the log
          // determinant of a, not of L.
          logdet += std::log(w);
          P(l, icol, icol) = std::sqrt(w);
        } else {
          if (w < -tol) indefinite = true;
          P(l, icol, icol) = 0.0;
          // Logs added for later pivots are lost in rounding against 1e100, so the value stays a
          // marker of singularity.
          logdet = -1e100;
          ++nnull;
        }
      }
    }
  // Both routes to indefinite involve at least one null pivot, so nnull is nonzero here and its
  // sign can carry the message.
  if (indefinite) nnull = -nnull;
}

// Inverts L L' directly from L, from the last row up, without forming the inverse of L. Rows with
// a null pivot come out as zeros, which leaves the inverse of the remaining part, bordered by
// zeros.
void insft(const double* l, int n, double* x) {
  std::copy(l, l + n * (n + 1) / 2, x);
  std::vector<double> w(n + 1);
  for (int i = n; i >= 1; --i) {
    if (!nonzero(P(l, i, i))) {
      for (int j = i; j <= n; ++j) P(x, j, i) = 0.0;
      continue;
    }
    for (int k = i; k <= n; ++k) w[k] = P(l, k, i);
    // j runs downwards so that x(k, i) for k > i is already final when the diagonal element,
    // computed last, needs it.
    for (int j = n; j >= i; --j) {
      double t = j == i ? 1.0 / w[i] : 0.0;
      for (int k = i + 1; k <= n; ++k) t -= w[k] * P(x, k, j);
      P(x, j, i) = t / w[i];
    }
  }
}

// Overwrites a with unit lower L below the diagonal and D on it. Pivots are not tested: a zero one
// yields infinities or NaN in later elements, and checkg is written to expect that.
void ldlt(int n, int nn, double* a) {
  (void)nn;
  if (n <= 1) return;
  for (int i = 2; i <= n; ++i) P(a, i, 1) = P(a, i, 1) / P(a, 1, 1);
  for (int j = 2; j <= n; ++j) {
    for (int i = j; i <= n; ++i) {
      double sum = P(a, i, j);
      for (int k = 1; k < j; ++k) sum -= P(a, i, k) * P(a, j, k) * P(a, k, k);
      P(a, i, j) = sum;
    }
    for (int i = j + 1; i <= n; ++i) P(a, i, j) = P(a, i, j) / P(a, j, j);
  }
}

// Sets flag to 0 for a usable column and -1 for a dependent one, working on a copy so that g is
// unchanged. For g = (1; 2, 4) the second pivot is 4 - 2 * 2 * 1 = 0, so the flags are 0 and -1.
void checkg(int n, int nn, const double* g, int* flag) {
  std::vector<double> work(g, g + nn);
  ldlt(n, nn, work.data());
  // a pivot that is not a number (after an exactly zero one) is flagged too, and so is one that
  // is rounding of its diagonal element: the column is a combination of those before it
  for (int i = 1; i <= n; ++i) {
    const double pivot = P(work.data(), i, i);
    flag[i - 1] = pivot >= 1e-30 && pivot > 1e-12 * std::fabs(P(g, i, i)) ? 0 : -1;
  }
}

// Length of (a, b) with the larger value factored out, so the squares cannot overflow: 3e200 and
// 4e200 give 5e200. The test on bb avoids 0 / 0 when both are zero.
double pythag(double a, double b) {
  const double aa = std::fabs(a), bb = std::fabs(b);
  if (aa > bb) return aa * std::sqrt(1.0 + (bb / aa) * (bb / aa));
  if (bb == 0.0) return 0.0;
  return bb * std::sqrt(1.0 + (aa / bb) * (aa / bb));
}

// Singular value decomposition A = U W V' by Householder reduction to bidiagonal form followed by
// implicitly shifted QR sweeps. a is m by n and is overwritten by U; v is n by n; both are stored
// by columns. w receives the n values, largest first.
void svdcmp(double* a, int m, int n, double* w, double* v, int& ierr) {
  ierr = 0;
  auto A = [&](int i, int j) -> double& { return a[static_cast<size_t>(j - 1) * m + i - 1]; };
  auto V = [&](int i, int j) -> double& { return v[static_cast<size_t>(j - 1) * n + i - 1]; };
  auto W = [&](int i) -> double& { return w[i - 1]; };
  auto sign = [](double x, double y) { return y >= 0.0 ? std::fabs(x) : -std::fabs(x); };
  std::vector<double> rv1(n + 1);
  double g = 0.0, scale = 0.0, anorm = 0.0;
  int l = 1;
  for (int i = 1; i <= n; ++i) {
    l = i + 1;
    // The superdiagonal element comes from the row reflection of the previous pass. For i = 1 it
    // is 0, and the search for a split further down relies on that.
    rv1[i] = scale * g;
    g = scale = 0.0;
    double s = 0.0;
    if (i <= m) {
      // Scaling by the column's absolute sum keeps the squares from overflowing or underflowing.
      // For the column (3, 4) the scale is 7, g is -5/7 and W becomes -5.
      for (int k = i; k <= m; ++k) scale += std::fabs(A(k, i));
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          A(k, i) /= scale;
          s += A(k, i) * A(k, i);
        }
        const double f = A(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits, and h
        // stays strictly negative as a divisor.
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, i) = f - g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = i; k <= m; ++k) s += A(k, i) * A(k, j);
          const double ff = s / h;
          for (int k = i; k <= m; ++k) A(k, j) += ff * A(k, i);
        }
        for (int k = i; k <= m; ++k) A(k, i) *= scale;
      }
    }
    W(i) = scale * g;
    g = s = scale = 0.0;
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale += std::fabs(A(i, k));
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          A(i, k) /= scale;
          s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, l) = f - g;
        for (int k = l; k <= n; ++k) rv1[k] = A(i, k) / h;
        for (int j = l; j <= m; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += A(j, k) * A(i, k);
          for (int k = l; k <= n; ++k) A(j, k) += s * rv1[k];
        }
        for (int k = l; k <= n; ++k) A(i, k) *= scale;
      }
    }
    // anorm is the yardstick of size: an element that leaves it unchanged when added is treated as
    // zero in the sweeps.
    anorm = std::max(anorm, std::fabs(W(i)) + std::fabs(rv1[i]));
  }
  // Accumulates the row reflections into V from the last to the first. On entry to each pass g and
  // l still hold the values of row i + 1, which is why they are updated at the bottom.
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      if (g != 0.0) {
        // Two separate divisions avoid the product A(i, l) * g, which could underflow.
        for (int j = l; j <= n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
        for (int j = l; j <= n; ++j) {
          double s = 0.0;
          for (int k = l; k <= n; ++k) s += A(i, k) * V(k, j);
          for (int k = l; k <= n; ++k) V(k, j) += s * V(k, i);
        }
      }
      for (int j = l; j <= n; ++j) V(i, j) = V(j, i) = 0.0;
    }
    V(i, i) = 1.0;
    g = rv1[i];
    l = i;
  }
  // Accumulates the column reflections in place of A, also backwards, since each reflection vector
  // is still stored in its own column until that column is processed.
  for (int i = std::min(m, n); i >= 1; --i) {
    l = i + 1;
    g = W(i);
    for (int j = l; j <= n; ++j) A(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j <= n; ++j) {
        double s = 0.0;
        for (int k = l; k <= m; ++k) s += A(k, i) * A(k, j);
        const double f = (s / A(i, i)) * g;
        for (int k = i; k <= m; ++k) A(k, j) += f * A(k, i);
      }
      for (int j = i; j <= m; ++j) A(j, i) *= g;
    } else {
      for (int j = i; j <= m; ++j) A(j, i) = 0.0;
    }
    ++A(i, i);
  }
  // Finds the values from the last to the first. Each pass looks for a split point l, and k is
  // finished when the block from l to k has shrunk to one element.
  for (int k = n; k >= 1; --k) {
    for (int its = 1; its <= 30; ++its) {
      bool flag = true;
      int nm = 0;
      for (l = k; l >= 1; --l) {
        nm = l - 1;
        // rv1[1] is zero, so the search stops at l = 1 at the latest, before W(0) could be read.
        if (std::fabs(rv1[l]) + anorm == anorm) {
          flag = false;
          break;
        }
        if (std::fabs(W(nm)) + anorm == anorm) break;
      }
      if (flag) {
        // W(l - 1) is negligible, so rotations against column l - 1 of U chase rv1[l] out of the
        // block, which splits the matrix there.
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = W(i);
          double h = pythag(f, g);
          W(i) = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 1; j <= m; ++j) {
            const double y = A(j, nm), z = A(j, i);
            A(j, nm) = y * c + z * s;
            A(j, i) = z * c - y * s;
          }
        }
      }
      double z = W(k);
      if (l == k) {
        // Singular values are made nonnegative by moving the sign into the column of V, which
        // leaves the product U W V' unchanged.
        if (z < 0.0) {
          W(k) = -z;
          for (int j = 1; j <= n; ++j) V(j, k) = -V(j, k);
        }
        break;
      }
      if (its == 30) ierr = 1;  // the sweep is completed all the same
      // The shift comes from the trailing 2 by 2 minor. Being here means that the search passed
      // rv1[k] and W(k - 1) as not negligible, and these are the divisors h and y.
      double x = W(l);
      nm = k - 1;
      double y = W(nm);
      g = rv1[nm];
      double h = rv1[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = pythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = W(i);
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 1; jj <= n; ++jj) {
          x = V(jj, j);
          z = V(jj, i);
          V(jj, j) = x * c + z * s;
          V(jj, i) = z * c - x * s;
        }
        z = pythag(f, h);
        W(j) = z;
        // If z is zero the rotation is arbitrary, so the previous c and s are kept rather than
        // dividing by zero.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 1; jj <= m; ++jj) {
          y = A(jj, j);
          z = A(jj, i);
          A(jj, j) = y * c + z * s;
          A(jj, i) = z * c - y * s;
        }
      }
      rv1[l] = 0.0;
      rv1[k] = f;
      W(k) = x;
      if (its == 30) break;
    }
  }
  // descending order by selection, the columns of U and V moved with the values
  for (int i = 1; i < n; ++i) {
    int k = i;
    for (int j = i + 1; j <= n; ++j)
      if (W(j) > W(k)) k = j;
    if (k == i) continue;
    std::swap(W(i), W(k));
    for (int j = 1; j <= n; ++j) std::swap(V(j, i), V(j, k));
    for (int j = 1; j <= m; ++j) std::swap(A(j, i), A(j, k));
  }
}

namespace {
// Integers right-aligned in 4 characters; reals in 12 characters with 4 significant digits.
std::string i4(int k) {
  char b[32];
  std::snprintf(b, sizeof b, "%4d", k);
  return b;
}
// Decimals follow the size of x to show four digits in 8 characters plus 4 blanks: 12.345 takes
// two decimals. Zero, NaN and values outside 0.1 to 10000 use the exponent form.
std::string g12(double x) {
  const double a = std::fabs(x);
  if (a >= 0.1 && a < 10000.0) {
    const int decimals = a < 1.0 ? 4 : a < 10.0 ? 3 : a < 100.0 ? 2 : a < 1000.0 ? 1 : 0;
    char b[32];
    std::snprintf(b, sizeof b, "%8.*f    ", decimals, x);
    return b;
  }
  return engines::fwrite("(E12.4)", {x}).front();
}
const char* const kStepconCall = "ERROR IN CALL TO SUBROUTINE STEPCON     ,";
}  // namespace

// Solves one bounded, constrained scoring step by sweeping the packed matrix h of order N:
// parameters in rows 1 to np, constraints in the next nc, and the gradient with the constraint
// values in row N. h is overwritten, theta may be moved onto a bound, step needs N elements, and
// bound returns a class per row. ierr is set only on failure.
void stepcon(engines::UnitTable* u, int unit, double* h, double* step, double* theta, const double* lower,
             const double* upper, int N, int nc, StepCounts& counts, int* pivot, int* bound, int& ierr) {
  const int np = N - 1 - nc;
  auto say = [&](const std::string& l1, const std::string& l2) {
    if (u) printerror(*u, unit, l1, l2);
    ierr = 1;
  };
  if (np < 0 || nc < 0) {
    say("NEGATIVE NO. OF PARAMETERS OR CONSTRAINTS: NO. OF PARAMETERS = " + i4(np) + "NO. OF CONSTRAINTS = " + i4(nc),
        kStepconCall);
    return;
  }
  auto H = [&](int i, int j) -> double& { return P(h, i, j); };
  std::vector<double> d(N + 1, 0.0);
  for (int i = 1; i <= np; ++i) {
    const int k = i - 1;
    if (theta[k] < lower[k] - 1e-9 || theta[k] > upper[k] + 1e-9) {
      say("INCORRECT BOUNDS ON PARAMETER " + i4(i) + g12(lower[k]) + " < " + g12(theta[k]) + " < " + g12(upper[k]),
          kStepconCall);
      return;
    }
    // Values within 1e-9 of a bound are set exactly on it, because the tests for bound below use
    // equality.
    if (theta[k] <= lower[k] + 1e-9) theta[k] = lower[k];
    if (upper[k] - 1e-9 <= theta[k]) theta[k] = upper[k];
    // pivot is 0 for a fixed parameter, negative while a row is out of the solution and positive
    // while it is in. Its magnitude grows each time the row leaves.
    pivot[k] = lower[k] < upper[k] ? -1 : 0;
    bound[k] = 0;
    if (theta[k] == lower[k]) bound[k] = -1;
    if (theta[k] == upper[k]) bound[k] = 1;
    if (H(i, i) < 0.0) {
      say("The step of the iterations cannot be formed: the information of parameter " + std::to_string(i) +
              " is negative (" + trimmed(g12(H(i, i))) + ").",
          "Fit the model by scoring (METHOD = FISHER), or check the model and the data.");
      return;
    }
    // the pivots are tested against the diagonal itself, whatever the units of the parameter
    // (a floor of 1e-9 would hold every parameter of an information below 1e-14 at its value)
    d[i] = H(i, i) > 0.0 ? H(i, i) : 1e-9;
  }
  double mean = 0.0;
  for (int i = 1; i <= np; ++i) mean += d[i];
  mean = np > 0 ? mean / np : 0.0;
  for (int k = np + 1; k <= N - 1; ++k) {
    const int q = k - 1;
    pivot[q] = lower[q] == upper[q] ? 0 : -1;
    // The range of a multiplier must contain 0. A limit at 0 marks a one-sided constraint; with 0
    // strictly inside, bound stays 0 and the row is an equality.
    if (lower[q] > 0.0 || upper[q] < 0.0) {
      say("INCORRECT BOUNDS ON LAGRANGE MULTIPLIER " + i4(k - np) + g12(lower[q]) + " < " + g12(theta[q]) + " < " +
              g12(upper[q]),
          kStepconCall);
      return;
    }
    bound[q] = 0;
    if (lower[q] == 0.0) bound[q] = -1;
    if (upper[q] == 0.0) bound[q] = 1;
    double sum = 0.0;
    for (int j = 1; j <= np; ++j) sum += H(k, j) * H(k, j);
    d[k] = std::max(sum, 1e-9);
  }
  // Adds a multiple of each equality's cross product to the information, and the matching term to
  // the gradient, so that directions fixed only by constraints can be pivoted. With diagonals 2
  // and 4 the mean is 3; a row (1, 1) has d = 2, so 1.5 is added to each element.
  for (int k = np + 1; k <= N - 1; ++k) {
    if (bound[k - 1] != 0) continue;
    for (int j = 1; j <= np; ++j) {
      const double c = mean * H(k, j) / d[k];
      if (c == 0.0) continue;
      for (int i = 1; i <= j; ++i) H(j, i) += c * H(k, i);
      H(N, j) += c * H(N, k);
    }
  }

  // Phase 1: pivoting
  int limit = np;
  for (int guard = 0; guard < 100 * N + 100; ++guard) {
    int chosen = 0;
    double best = -1.0;
    for (int i = 1; i <= limit; ++i) {
      double r = H(N, i);
      const int p = pivot[i - 1], b = bound[i - 1];
      if (p <= -12) continue;
      if (b == 0) {
        // Rows without an active bound can only enter. Leaving is open only to bounded parameters
        // and one-sided constraints.
        if (!(p < 0)) continue;
      } else {
        // A bounded row runs through -1, 1, -2, 2 and so on, and is dropped at -6. It can enter
        // five times at most, which stops cycling.
        if (p == 0 || p <= -6) continue;
        if ((i <= np && p * b < 0) || (i > np && b < 0)) r = -r;
        // After the sign change, a negative r means that the switch would push the row to the
        // forbidden side of its bound.
        if (r < 0.0) continue;
      }
      double hh = H(i, i);
      if ((i > np && p < 0) || (i <= np && p > 0)) hh = -hh;
      // A pivot that is tiny against the original diagonal marks a row that depends on those
      // already in.
      if (hh <= 1e-5 * d[i]) continue;
      // The gain in the quadratic criterion from this switch; the largest is taken, and ties go to
      // the later row.
      const double value = r * r / hh;
      if (value >= best) {
        best = value;
        chosen = i;
      }
    }
    if (chosen == 0) {
      if (limit < N - 1) {
        limit = N - 1;
        continue;
      }
      break;
    }
    const int j = chosen;
    if (j <= np && pivot[j - 1] <= 0) {
      bool refused = false;
      for (int l = 1; l <= np && !refused; ++l) {
        if (l == j || pivot[l - 1] <= 0) continue;
        const double c = H(j, l);
        // Tests what entering j would leave of the pivot of each parameter already in. If one
        // would become negligible, the two are nearly collinear and j is refused.
        if (c != 0.0 && 1.0 / (c * c / H(j, j) - H(l, l)) <= 1e-5 * d[l]) refused = true;
      }
      if (refused) {
        // The offset of 12 hides a refused parameter from the search; it is taken off again after
        // a parameter leaves or a constraint enters.
        pivot[j - 1] -= 12;
        continue;
      }
    }
    pivot[j - 1] = -pivot[j - 1];
    if (pivot[j - 1] < 0) pivot[j - 1] -= 1;
    // Symmetric sweep on row j, with step as scratch for the column. The sign put in step[j - 1]
    // makes leaving undo entering: a pivot 4 with neighbour 2 becomes -0.25 and 0.5, and the
    // reverse sweep gives 4 and 2 again.
    const double q = H(j, j);
    for (int i = 1; i <= N; ++i) {
      step[i - 1] = H(i, j);
      H(i, j) = 0.0;
    }
    step[j - 1] = pivot[j - 1] >= 0 ? -1.0 : 1.0;
    for (int i = 1; i <= N; ++i) {
      if (step[i - 1] == 0.0) continue;
      const double c = q == 0.0 ? 0.0 : step[i - 1] / q;
      for (int l = 1; l <= i; ++l) H(i, l) -= c * step[l - 1];
    }
    if ((j <= np && pivot[j - 1] < 0) || (j > np && pivot[j - 1] > 0))
      for (int i = 1; i <= np; ++i)
        if (pivot[i - 1] < -11) pivot[i - 1] += 12;
  }

  // Phase 2: step length
  double alpha = 1.0;
  for (int i = 1; i <= np; ++i) {
    if (pivot[i - 1] <= 0) continue;
    step[i - 1] = H(N, i);
    if (step[i - 1] != 0.0)
      alpha = std::min(alpha, std::max((lower[i - 1] - theta[i - 1]) / step[i - 1],
                                       (upper[i - 1] - theta[i - 1]) / step[i - 1]));
  }

  // Phase 3: results
  counts = StepCounts{};
  int code = 0;
  auto clear = [&](int i) {
    step[i - 1] = 0.0;
    for (int j = 1; j <= N - 1; ++j) H(i, j) = 0.0;
  };
  for (int i = 1; i <= N - 1; ++i) {
    const int p = pivot[i - 1], b = bound[i - 1];
    int cls = 0;
    if (i <= np && p == 0) {
      cls = 1;
      ++counts.held;
      step[i - 1] = 0.0;
    } else if (i <= np && p < 0) {
      if (p <= -12) {
        cls = 0;
        ++counts.paramsOut;
      } else if (b == 0 || H(i, i) <= 1e-5 * d[i]) {
        cls = 0;
        ++counts.paramsOut;
        // A free parameter that still has a usable pivot should have entered, so finding one here
        // means that the pivoting ended too early.
        if (b == 0 && H(i, i) > 1e-5 * d[i]) code = 1;
      } else if ((b == -1 && H(N, i) <= 0.0) || (b == 1 && H(N, i) >= 0.0)) {
        cls = 1;
        ++counts.held;
      } else {
        cls = -1;
        ++counts.wrongSign;
      }
      clear(i);
    } else if (i > np && p <= 0) {
      if (b == 0) {
        cls = 0;
        ++counts.constraintsOut;
        if (-H(i, i) > 1e-5 * d[i]) code = 2;
      } else if (-H(i, i) <= 1e-5 * d[i]) {
        cls = 0;
        ++counts.constraintsOut;
      } else if ((b == -1 && H(N, i) >= 0.0) || (b == 1 && H(N, i) <= 0.0)) {
        cls = 2;
      } else {
        cls = -1;
        ++counts.wrongSign;
      }
      clear(i);
    } else if (i > np) {
      // Multipliers are taken in full; alpha shortens only the parameter step.
      step[i - 1] = H(N, i);
      for (int j = 1; j <= np; ++j) H(i, j) = 0.0;
      if (b == 0) {
        // Takes back the multiple of the cross product that was added to the information for this
        // equality, which had shifted the diagonal element of its multiplier.
        H(i, i) -= mean / d[i];
        cls = 2;
      } else {
        cls = 1;
        ++counts.oneSided;
      }
    } else {
      step[i - 1] = alpha * step[i - 1];
      cls = 2;
      // The sweeps leave the negative inverse in the rows that are in; changing the sign gives the
      // inverse of the information under the active constraints.
      for (int j = 1; j <= i; ++j) H(i, j) = -H(i, j);
    }
    // From here bound no longer tells the side of the bound but the outcome, so b must be read
    // before this assignment.
    bound[i - 1] = cls;
  }
  if (code != 0) say(" ERROR " + i4(code) + "IN STEPCON", "");
}

}  // namespace designfit
