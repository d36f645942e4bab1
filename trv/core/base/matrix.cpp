/*
 * Dense matrix routines on row-major arrays that the caller owns, from elementwise arithmetic and
 * slice copies to a determinant, a symmetric inverse and tests of covariance matrices. The
 * determinant and the inverse calculate in a work array from the caller, while the eigenvalue path
 * allocates its own copy. The covariance checks go from cheap to costly: diagonal signs, pairwise
 * correlations, then eigenvalues, found by reducing the copy to tridiagonal form and running QR
 * iterations that rely on that form. No state is kept between calls.
 */
#include "base/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace trv {

namespace {

using std::size_t;

// Both factors are widened before the multiplication, so a large matrix does not overflow int: row
// 50000 with stride 50000 starts at 2500000000.
size_t at(int i, int j, int stride) {
  return static_cast<size_t>(i) * static_cast<size_t>(stride) + static_cast<size_t>(j);
}

}  // namespace

// All three matrices are packed with stride cols. Each element is read before its own position is
// written, so c may be the same array as a or b.
void mat_sub(int rows, int cols, const double* a, const double* b, double* c) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) c[at(i, j, cols)] = a[at(i, j, cols)] - b[at(i, j, cols)];
  }
}

void mat_add_ld(int rows, int cols, const double* a, const double* b, double* c, int lda, int ldb, int ldc) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) c[at(i, j, ldc)] = a[at(i, j, lda)] + b[at(i, j, ldb)];
  }
}

void mat_add_sub_transposed(int op, int m, int n, const double* a, const double* b, double* c) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      const double t = b[at(j, i, n)];
      c[at(i, j, n)] = op == 1 ? a[at(i, j, m)] + t : a[at(i, j, m)] - t;
    }
  }
}

void mat_scale(int rows, int cols, double* a, double s, int lda) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) a[at(i, j, lda)] *= s;
  }
}

void mat_scale_copy(int rows, int cols, const double* a, double* b, double s) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) b[at(i, j, cols)] = s * a[at(i, j, cols)];
  }
}

// Clears one contiguous run, so the matrix must be packed; with a wider stride the run would cover
// padding and miss the last rows.
void mat_zero(double* a, int rows, int cols) {
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t i = 0; i < n; ++i) a[i] = 0.0;
}

double mat_trace(int n, const double* a, int lda) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[at(i, i, lda)];
  return sum;
}

// Slice k starts at k * r * c. The copy is one contiguous run without a row stride, so rows line
// up only when cols equals c; rows may be fewer than r.
void mat_get_slice(int rows, int cols, int k, const double* stack, double* out, int r, int c) {
  const double* from = stack + static_cast<size_t>(k) * static_cast<size_t>(r) * static_cast<size_t>(c);
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t i = 0; i < n; ++i) out[i] = from[i];
}

void mat_put_slice(int rows, int cols, int k, const double* in, double* stack, int r, int c) {
  double* to = stack + static_cast<size_t>(k) * static_cast<size_t>(r) * static_cast<size_t>(c);
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t i = 0; i < n; ++i) to[i] = in[i];
}

// Unlike mat_put_slice, this steps row by row, reading with stride ldin and writing with stride c,
// so a block narrower than the slice lands in its upper left corner and the rest of the slice is
// kept.
void mat_put_slice_ld(int rows, int cols, int k, const double* in, double* stack, int ldin, int r, int c) {
  double* to = stack + static_cast<size_t>(k) * static_cast<size_t>(r) * static_cast<size_t>(c);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) to[at(i, j, c)] = in[at(i, j, ldin)];
  }
}

// Vector k starts at k * len; n may be smaller than len, and then just the leading n elements are
// copied.
void vec_get_slice(int n, int k, const double* stack, double* out, int len) {
  const double* from = stack + static_cast<size_t>(k) * static_cast<size_t>(len);
  for (int i = 0; i < n; ++i) out[i] = from[i];
}

void vec_put_slice(int n, int k, const double* in, double* stack, int len) {
  double* to = stack + static_cast<size_t>(k) * static_cast<size_t>(len);
  for (int i = 0; i < n; ++i) to[i] = in[i];
}

namespace {

template <class T>
void delete_column(T* a, int lda, int col, int rows, int cols) {
  // Without this return an empty matrix would make the final assignment index with -1.
  if (rows <= 0 || cols <= 0) return;
  for (int i = 0; i < rows; ++i) {
    // Moving left to right reads each element before it is overwritten. The stride stays lda, so
    // rows are not repacked: deleting column 1 of (5, 6, 7) leaves 5, 7 in the first two
    // positions.
    for (int j = col; j + 1 < cols; ++j) a[at(i, j, lda)] = a[at(i, j + 1, lda)];
  }
  a[at(rows - 1, cols - 1, lda)] = T{0};
}

}  // namespace

void mat_delete_column(double* a, int lda, int col, int rows, int cols) { delete_column(a, lda, col, rows, cols); }

void imat_delete_column(std::int32_t* a, int lda, int col, int rows, int cols) {
  delete_column(a, lda, col, rows, cols);
}

// Rows below `row` move up by one, from the top down so that none is overwritten before it is
// copied. The last row's storage is left as it was.
void mat_delete_row(double* a, int cols, int row, int rows) {
  for (int i = row; i + 1 < rows; ++i) {
    for (int j = 0; j < cols; ++j) a[at(i, j, cols)] = a[at(i + 1, j, cols)];
  }
}

// Block (i, j) of c is a(i, j) times the whole p x q matrix b, so c needs mp rows and nq columns.
// With p = q = 3, a(1, 0) * b(2, 1) goes to c(5, 1). c must not overlap a or b, which are still
// read while it is filled.
void mat_kronecker(int m, int n, int p, int q, const double* a, const double* b, double* c, int lda, int ldc) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      const double aij = a[at(i, j, lda)];
      for (int r = 0; r < p; ++r) {
        for (int s = 0; s < q; ++s) c[at(i * p + r, j * q + s, ldc)] = aij * b[at(r, s, q)];
      }
    }
  }
}

// Gaussian elimination with partial pivoting on a copy in `work` (n * n doubles), so `a` is
// unchanged. For rows (0, 2) and (3, 4) the rows are swapped, the sign becomes -1, the diagonal is
// 3 and 2, and the result is -6. An order of 0 gives 1, the empty product.
double mat_determinant(int n, const double* a, double* work, int lda) {
  if (n <= 0) return 1.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) work[at(i, j, n)] = a[at(i, j, lda)];
  }
  double sign = 1.0;
  for (int c = 0; c + 1 < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      // Taking the largest magnitude as pivot keeps each factor at most 1 in size, which limits
      // the growth of rounding errors.
      if (std::fabs(work[at(r, c, n)]) > std::fabs(work[at(pivot, c, n)])) pivot = r;
    }
    if (pivot != c) {
      for (int j = 0; j < n; ++j) std::swap(work[at(c, j, n)], work[at(pivot, j, n)]);
      sign = -sign;
    }
    const double d = work[at(c, c, n)];
    if (d == 0.0) return 0.0;  // singular: the whole column below is zero too
    for (int i = c + 1; i < n; ++i) {
      const double factor = work[at(i, c, n)] / d;
      for (int j = c + 1; j < n; ++j) work[at(i, j, n)] -= factor * work[at(c, j, n)];
      work[at(i, c, n)] = 0.0;
    }
  }
  double det = sign;
  for (int i = 0; i < n; ++i) det *= work[at(i, i, n)];
  // Turns a negative zero, possible after a row swap, into plain 0.
  return det == 0.0 ? 0.0 : det;
}

namespace {

// det x d for a pivot d that is not 0.  The determinant of a large matrix may
// pass the largest double: it becomes infinite without raising the overflow
// flag, which the engines report as a math error (its logarithm is summed
// separately).  A product that would underflow to 0 keeps the smallest
// magnitude, so that only a zero pivot makes the matrix singular.
double times_pivot(double det, double d) {
  const double a = std::fabs(d);
  const double sign = d < 0.0 ? -1.0 : 1.0;
  // The test on a > 1 comes first because max / a would itself overflow for a small a, and a
  // factor of at most 1 cannot overflow the product.
  if (a > 1.0 && std::fabs(det) > std::numeric_limits<double>::max() / a) {
    return std::copysign(std::numeric_limits<double>::infinity(), det) * sign;
  }
  const double product = det * d;
  if (product == 0.0 && det != 0.0) return std::copysign(std::numeric_limits<double>::denorm_min(), det) * sign;
  return product;
}

// The bordering inverse; N > 0 fixes the order at compile time (the same
// operations in the same order, the loops unrolled).
template <int N>
int sym_inverse_packed_order(int order, const double* a, double* ainv, double* work, int lda, int ldinv) {
  const int n = N > 0 ? N : order;
  // Packed lower triangle: element (i, j), j <= i, at i(i+1)/2 + j.
  auto pk = [](int i, int j) { return static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 + static_cast<size_t>(j); };
  for (int i = 0; i < n; ++i) {
    // Just the lower triangle of `a` is read, and all of it before `ainv` is written, so the two
    // may be the same array. `work` must be separate and hold at least n(n+1)/2 doubles, and never
    // fewer than 3, because the results go there at the end.
    for (int j = 0; j <= i; ++j) work[pk(i, j)] = a[at(i, j, lda)];
  }
  double det = 0.0;
  double log_det = 0.0;
  bool negative = false;
  if (n > 0) {
    const double d0 = work[0];
    det = d0;
    if (d0 != 0.0) {
      if (d0 <= 0.0) {
        negative = true;
      } else {
        log_det = std::log(d0);
      }
      // The inverse grows by one row and column per step, starting from the 1 x 1 inverse. For
      // rows (4, 2) and (2, 3): 1/4 first, then u = -0.5 and d = 3 - 1 = 2, giving 0.375, -0.25
      // and 0.5 with determinant 4 * 2 = 8.
      work[0] = 1.0 / d0;
      constexpr int on_stack = 16;
      double small[on_stack];
      std::vector<double> large(n > on_stack ? static_cast<size_t>(n) : 0);
      // Orders up to 16 use the stack array and avoid a heap allocation. u needs its own storage
      // because row r of `work` is read for every element of u and again for d.
      double* u = n > on_stack ? large.data() : small;
      for (int r = 1; r < n; ++r) {
        // u = -B b, with B the packed inverse so far and b the first r elements of row r.
        for (int j = 0; j < r; ++j) {
          double sum = 0.0;
          for (int l = 0; l < r; ++l) sum += work[j >= l ? pk(j, l) : pk(l, j)] * work[pk(r, l)];
          u[static_cast<size_t>(j)] = -sum;
        }
        // d is the pivot of the new row, its diagonal element less b'Bb. The determinant is the
        // product of these pivots.
        double d = work[pk(r, r)];
        for (int j = 0; j < r; ++j) d += work[pk(r, j)] * u[static_cast<size_t>(j)];
        // A zero pivot stops the bordering: the leading r x r block then holds an inverse, while
        // the later rows still hold the input. `ainv` receives this mixture, so it is no inverse
        // when the status is singular.
        if (d == 0.0) {
          det = 0.0;
          break;
        }
        det = times_pivot(det, d);
        if (d <= 0.0) {
          negative = true;
        } else {
          // Logarithms are summed for positive pivots only, so work[1] is the logarithm of the
          // determinant only when the negative flag in work[2] is 0 and the status is not
          // singular.
          log_det += std::log(d);
        }
        for (int j = 0; j < r; ++j) {
          for (int l = 0; l <= j; ++l) work[pk(j, l)] += u[static_cast<size_t>(j)] * u[static_cast<size_t>(l)] / d;
        }
        for (int j = 0; j < r; ++j) work[pk(r, j)] = u[static_cast<size_t>(j)] / d;
        work[pk(r, r)] = 1.0 / d;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      ainv[at(i, j, ldinv)] = work[pk(i, j)];
      ainv[at(j, i, ldinv)] = work[pk(i, j)];
    }
  }
  // The results overwrite the first packed elements, so this must follow the copy into `ainv`.
  work[0] = det;
  work[1] = log_det;
  work[2] = negative ? 1.0 : 0.0;
  if (det == 0.0) return static_cast<int>(InverseStatus::singular);
  // The status follows the sign of the determinant, not of the pivots: diag(-1, -1) has
  // determinant 1 and returns ok, and only work[2] = 1 shows that it is not positive definite.
  if (det < 0.0) return static_cast<int>(InverseStatus::negative_determinant);
  return static_cast<int>(InverseStatus::ok);
}

}  // namespace

int sym_inverse_packed(int n, const double* a, double* ainv, double* work, int lda, int ldinv) {
  // Orders 1 to 3 use the fixed-size versions. Any other order takes the general one, where n = 0
  // leaves `ainv` untouched and returns singular with a determinant of 0.
  switch (n) {
    case 1:
      return sym_inverse_packed_order<1>(n, a, ainv, work, lda, ldinv);
    case 2:
      return sym_inverse_packed_order<2>(n, a, ainv, work, lda, ldinv);
    case 3:
      return sym_inverse_packed_order<3>(n, a, ainv, work, lda, ldinv);
    default:
      return sym_inverse_packed_order<0>(n, a, ainv, work, lda, ldinv);
  }
}

int mat_neg_diagonal(int n, const double* a, int lda) {
  for (int i = 0; i < n; ++i) {
    if (a[at(i, i, lda)] < 0.0) return 1;
  }
  return 0;
}

int mat_corr_out_of_range(int n, const double* a, int lda) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const double p = std::fabs(a[at(j, j, lda)] * a[at(i, i, lda)]);
      // Returns before dividing by zero, so from order 2 up a zero variance counts as out of
      // range.
      if (p == 0.0) return 1;
      // A correlation of exactly 1 is refused too: variances 4 and 9 with covariance 6 give 6 / 6
      // = 1, while covariance 5 gives 0.83 and passes. Only the lower triangle is read.
      if (std::fabs(a[at(i, j, lda)]) / std::sqrt(p) >= 1.0) return 1;
    }
  }
  return 0;
}

namespace {

// Householder reduction of the full symmetric n x n matrix `t` to tridiagonal form.
void tridiagonalize(int n, std::vector<double>& t) {
  std::vector<double> v(static_cast<size_t>(n));
  std::vector<double> p(static_cast<size_t>(n));
  for (int c = 0; c + 2 < n; ++c) {
    const int len = n - c - 1;  // x = t(c, c+1 .. n-1); B = rows/columns c+1 .. n-1
    double s = 0.0;
    for (int i = 0; i < len; ++i) s += t[at(c, c + 1 + i, n)] * t[at(c, c + 1 + i, n)];
    s = std::sqrt(s);
    // The row is already zero beyond the diagonal, and going on would divide by h = 0.
    if (s == 0.0) continue;
    const double x0 = t[at(c, c + 1, n)];
    // Adding s with the sign of x0 avoids cancellation. For x = (3, 4): s = 5, h = 8 and v = (1,
    // 0.5).
    const double h = x0 >= 0.0 ? x0 + s : x0 - s;
    v[0] = 1.0;
    for (int i = 1; i < len; ++i) v[static_cast<size_t>(i)] = t[at(c, c + 1 + i, n)] / h;
    double vv = 0.0;
    for (int i = 0; i < len; ++i) vv += v[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
    double pv = 0.0;
    for (int i = 0; i < len; ++i) {
      double sum = 0.0;
      for (int j = 0; j < len; ++j) sum += t[at(c + 1 + i, c + 1 + j, n)] * v[static_cast<size_t>(j)];
      // p must be complete before B changes below, since each element uses a full row of the old
      // B. The two-sided reflection then becomes B - vw' - wv', which keeps B symmetric.
      p[static_cast<size_t>(i)] = 2.0 / vv * sum;
      pv += p[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
    }
    // w = p - (p'v / v'v) v, kept in p.
    for (int i = 0; i < len; ++i) p[static_cast<size_t>(i)] -= pv / vv * v[static_cast<size_t>(i)];
    for (int i = 0; i < len; ++i) {
      for (int j = 0; j < len; ++j) {
        t[at(c + 1 + i, c + 1 + j, n)] -= v[static_cast<size_t>(i)] * p[static_cast<size_t>(j)] +
                                          p[static_cast<size_t>(i)] * v[static_cast<size_t>(j)];
      }
    }
    // The reflection gives s or -s here; s is stored either way, because the sign of an
    // off-diagonal element does not affect the eigenvalues of a symmetric tridiagonal matrix.
    t[at(c, c + 1, n)] = s;
    t[at(c + 1, c, n)] = s;
    for (int j = c + 2; j < n; ++j) {
      t[at(c, j, n)] = 0.0;
      t[at(j, c, n)] = 0.0;
    }
  }
}

// Symmetric QR iterations with Wilkinson shifts on the tridiagonal `t`; false
// when they do not converge within max(n^2, 50) sweeps.
bool qr_iterations(int n, std::vector<double>& t) {
  const double eps = 1.19209289e-07;
  auto e = [&](int i) -> double& { return t[at(i + 1, i, n)]; };
  auto d = [&](int i) -> double& { return t[at(i, i, n)]; };
  const long max_sweeps = std::max(static_cast<long>(n) * n, 50L);
  for (long sweep = 0;; ++sweep) {
    for (int i = 0; i + 1 < n; ++i) {
      // An off-diagonal element that is negligible beside its diagonal neighbours is set to exact
      // zero, in both triangles, because the searches below for converged values and block limits
      // compare with 0.
      if (std::fabs(e(i)) <= eps * (std::fabs(d(i)) + std::fabs(d(i + 1)))) {
        e(i) = 0.0;
        t[at(i, i + 1, n)] = 0.0;
      }
    }
    int converged = 0;
    while (converged < n - 1 && e(n - 2 - converged) == 0.0) ++converged;
    if (converged == n - 1) return true;
    // Checked after the convergence test, so the outcome of the last permitted sweep still counts.
    if (sweep >= max_sweeps) return false;
    // Rows l to m form the active block: m is the last row not yet split off, and l is found by
    // going up to the nearest zero off-diagonal element.
    const int m = n - 1 - converged;
    int l = 0;
    for (int i = m - 1; i >= 1; --i) {
      if (e(i - 1) == 0.0) {
        l = i;
        break;
      }
    }
    const double q = (d(m - 1) - d(m)) / 2.0;
    const double b = e(m - 1);
    // g takes the sign of q, and -1 for q = 0, so the two terms of the divisor add up instead of
    // cancelling. For the block (2, 1), (1, 2): q = 0, b = 1 and mu = 2 + 1 = 3, one of its
    // eigenvalues 1 and 3.
    const double g = q <= 0.0 ? -1.0 : 1.0;
    const double mu = d(m) - b * b / (q + g * std::sqrt(q * q + b * b));
    double x = d(l) - mu;
    double z = e(l);
    for (int r = l; r < m; ++r) {
      double c = 1.0;
      double s = 0.0;
      if (x != 0.0 && z != 0.0) {
        // Both branches give s / c = -z / x, the ratio for which the rotation turns the pair (x,
        // z) into (x', 0).
        if (std::fabs(x) <= std::fabs(z)) {
          const double tt = -z / x;
          c = 1.0 / std::sqrt(tt * tt + 1.0);
          s = tt * c;
        } else {
          const double tt = -x / z;
          s = 1.0 / std::sqrt(tt * tt + 1.0);
          c = s * tt;
        }
      }
      for (int j = 0; j < n; ++j) {
        const double upper = t[at(r, j, n)];
        const double lower = t[at(r + 1, j, n)];
        t[at(r, j, n)] = upper * c - lower * s;
        t[at(r + 1, j, n)] = lower * c + upper * s;
      }
      for (int i = 0; i < n; ++i) {
        const double left = t[at(i, r, n)];
        const double right = t[at(i, r + 1, n)];
        t[at(i, r, n)] = left * c - right * s;
        t[at(i, r + 1, n)] = right * c + left * s;
      }
      if (r + 1 < m) {
        // The rotation has put a nonzero element at (r + 2, r), outside the tridiagonal form. The
        // next rotation is built to remove it, pushing it down until it leaves the block.
        x = t[at(r + 1, r, n)];
        z = t[at(r + 2, r, n)];
      }
    }
  }
}

}  // namespace

// Returns 1 when the matrix passes as positive definite, else 0. `cond` may be null. Both
// triangles of `a` are copied, so both must be filled.
int eigen_condition(int n, const double* a, double* cond, int lda) {
  if (n <= 0) {
    if (cond != nullptr) *cond = 1.0e36;
    return 1;
  }
  if (n == 1) {
    if (cond != nullptr) *cond = a[0];
    return a[0] > 1.0e-35 ? 1 : 0;
  }
  // This value remains when the iterations fail to converge, which also returns 0.
  if (cond != nullptr) *cond = 1.0e36;
  std::vector<double> t(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) t[at(i, j, n)] = a[at(i, j, lda)];
  }
  tridiagonalize(n, t);
  if (!qr_iterations(n, t)) return 0;
  int result = 1;
  double largest = -1.0e36;
  double smallest = 1.0e36;
  for (int i = 0; i < n; ++i) {
    const double lambda = t[at(i, i, n)];
    // The limit is absolute and shrinks with the order, so the result depends on the scale of the
    // matrix: diag(1e-20, 1e-20) fails although it is well conditioned.
    if (lambda < 1.0e-13 / n) result = 0;
    if (lambda > largest) largest = lambda;
    if (lambda < smallest) smallest = lambda;
  }
  if (cond != nullptr) *cond = smallest == 0.0 ? 1.0e36 : std::fabs(largest / smallest);
  return result;
}

// Returns 1 for a matrix that is refused and 0 for one that passes, the reverse of
// eigen_condition. With full = 0 the eigenvalues are skipped and `cond` stays at 1.0e36, as it
// does when a cheap test refuses.
int check_covariance_matrix(int full, int n, const double* a, double* cond, int lda) {
  if (cond != nullptr) *cond = 1.0e36;
  if (mat_neg_diagonal(n, a, lda) != 0 || mat_corr_out_of_range(n, a, lda) != 0) return 1;
  if (full == 0) return 0;
  return eigen_condition(n, a, cond, lda) == 0 ? 1 : 0;
}

int check_covariance_matrix_scaled(int n, const double* a, double* cond, int lda) {
  if (cond != nullptr) *cond = 1.0e36;
  std::vector<double> scale(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const double d = a[at(i, i, lda)];
    // Written as !(d > 0.0) so that NaN is refused along with zero and negative variances.
    if (!(d > 0.0) || !std::isfinite(d)) return 1;
    scale[static_cast<size_t>(i)] = 1.0 / std::sqrt(d);
  }
  std::vector<double> c(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Scaling to a unit diagonal takes the units out of the eigenvalue limit: diag(1e-20, 1e-20)
      // becomes the identity and passes. Variances 4 and 9 with covariance 3 become a correlation
      // of 0.5, with eigenvalues 1.5 and 0.5 and a `cond` of 3.
      c[at(i, j, n)] = a[at(i, j, lda)] * scale[static_cast<size_t>(i)] * scale[static_cast<size_t>(j)];
    }
  }
  return check_covariance_matrix(1, n, c.data(), cond, n);
}

void column_means_nonmissing(int rows, int p, const double* data, double* means, const int* l1_role) {
  for (int j = 0; j < p; ++j) {
    // l1_role is indexed from 1 while the data columns count from 0. A column whose role is not
    // positive keeps its entry in `means`.
    if (l1_role[j + 1] <= 0) continue;
    double sum = 0.0;
    long count = 0;
    for (int r = 0; r < rows; ++r) {
      const double v = data[at(r, j, p)];
      // -1.0e36 marks a missing value and is compared exactly, so the data must hold that very
      // double. A column of 1, missing, 3 gives (1 + 3) / 2 = 2.
      if (v != -1.0e36) {
        sum += v;
        ++count;
      }
    }
    // A column with no values keeps the mean the caller put there, which also avoids 0 / 0.
    if (count > 0) means[j] = sum / static_cast<double>(count);
  }
}

}  // namespace trv
