// Small dense linear algebra on row-major double matrices.
//
// Element (i, j) of a matrix with row stride s is at index i*s + j.  Routines
// whose names end in "_ld" take the strides (leading dimensions) as
// arguments; the others use contiguous matrices.  Dimensions come first, then
// matrices, then strides; m, k, n are the rows of the result, the inner
// dimension and the columns of the result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trv {

// The products are inline: the small matrices of the per-unit loops would
// otherwise spend more on calls than on arithmetic.  Every element is summed
// in the order l = 0, 1, ... from 0.0.
namespace matrix_detail {

enum class Store { set, add, sub };

inline std::size_t at(int i, int j, int stride) {
  return static_cast<std::size_t>(i) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(j);
}

template <Store how>
inline void put(double& c, double v) {
  if constexpr (how == Store::set) {
    c = v;
  } else if constexpr (how == Store::add) {
    c += v;
  } else {
    c -= v;
  }
}

// C = A B: A(i,l) at a[i*lda + l], B(l,j) at b[l*ldb + j].
template <Store how>
inline void product(int m, int k, int n, const double* a, const double* b, double* c, int lda, int ldb, int ldc) {
  for (int i = 0; i < m; ++i) {
    const double* ai = a + at(i, 0, lda);
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += ai[l] * b[at(l, j, ldb)];
      put<how>(c[at(i, j, ldc)], sum);
    }
  }
}

// C = A'B: A is k x m.
template <Store how>
inline void product_at_b(int m, int k, int n, const double* a, const double* b, double* c, int lda, int ldb,
                         int ldc) {
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += a[at(l, i, lda)] * b[at(l, j, ldb)];
      put<how>(c[at(i, j, ldc)], sum);
    }
  }
}

// C = A B': B is n x k.
template <Store how>
inline void product_a_bt(int m, int k, int n, const double* a, const double* b, double* c, int lda, int ldb,
                         int ldc) {
  for (int i = 0; i < m; ++i) {
    const double* ai = a + at(i, 0, lda);
    for (int j = 0; j < n; ++j) {
      const double* bj = b + at(j, 0, ldb);
      double sum = 0.0;
      for (int l = 0; l < k; ++l) sum += ai[l] * bj[l];
      put<how>(c[at(i, j, ldc)], sum);
    }
  }
}

}  // namespace matrix_detail

// C = A B (A m x k, B k x n).
inline void mat_mul(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product<matrix_detail::Store::set>(m, k, n, a, b, c, k, n, n);
}
// C = A'B (A k x m).
inline void mat_mul_at_b(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product_at_b<matrix_detail::Store::set>(m, k, n, a, b, c, m, n, n);
}
// C = A B' (B n x k).
inline void mat_mul_a_bt(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product_a_bt<matrix_detail::Store::set>(m, k, n, a, b, c, k, k, n);
}
// C += the product.
inline void mat_mul_add(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product<matrix_detail::Store::add>(m, k, n, a, b, c, k, n, n);
}
inline void mat_mul_at_b_add(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product_at_b<matrix_detail::Store::add>(m, k, n, a, b, c, m, n, n);
}
inline void mat_mul_a_bt_add(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product_a_bt<matrix_detail::Store::add>(m, k, n, a, b, c, k, k, n);
}
// C -= the product.
inline void mat_mul_sub(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product<matrix_detail::Store::sub>(m, k, n, a, b, c, k, n, n);
}
inline void mat_mul_at_b_sub(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product_at_b<matrix_detail::Store::sub>(m, k, n, a, b, c, m, n, n);
}
inline void mat_mul_a_bt_sub(int m, int k, int n, const double* a, const double* b, double* c) {
  matrix_detail::product_a_bt<matrix_detail::Store::sub>(m, k, n, a, b, c, k, k, n);
}
// The three products with strides; C overwritten.
inline void mat_mul_ld(int m, int k, int n, const double* a, const double* b, double* c, int lda, int ldb, int ldc) {
  matrix_detail::product<matrix_detail::Store::set>(m, k, n, a, b, c, lda, ldb, ldc);
}
inline void mat_mul_at_b_ld(int m, int k, int n, const double* a, const double* b, double* c, int lda, int ldb,
                            int ldc) {
  matrix_detail::product_at_b<matrix_detail::Store::set>(m, k, n, a, b, c, lda, ldb, ldc);
}
inline void mat_mul_a_bt_ld(int m, int k, int n, const double* a, const double* b, double* c, int lda, int ldb,
                            int ldc) {
  matrix_detail::product_a_bt<matrix_detail::Store::set>(m, k, n, a, b, c, lda, ldb, ldc);
}

// C = A + B, C = A - B (contiguous rows x cols).
inline void mat_add(int rows, int cols, const double* a, const double* b, double* c) {
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  for (std::size_t i = 0; i < n; ++i) c[i] = a[i] + b[i];
}
void mat_sub(int rows, int cols, const double* a, const double* b, double* c);
// C = A + B with strides.
void mat_add_ld(int rows, int cols, const double* a, const double* b, double* c, int lda, int ldb, int ldc);
// C(i,j) = A(i,j) + B(j,i) (op 1) or A(i,j) - B(j,i) (otherwise), i < m, j < n;
// A has row stride m, B and C row stride n.
void mat_add_sub_transposed(int op, int m, int n, const double* a, const double* b, double* c);
// A *= s in place (row stride lda).
void mat_scale(int rows, int cols, double* a, double s, int lda);
// B = s A (contiguous).
void mat_scale_copy(int rows, int cols, const double* a, double* b, double s);
// rows x cols zeros.
void mat_zero(double* a, int rows, int cols);
// Sum of the diagonal.
double mat_trace(int n, const double* a, int lda);

// Copies rows x cols doubles from / to matrix k of a stack of r x c matrices.
void mat_get_slice(int rows, int cols, int k, const double* stack, double* out, int r, int c);
void mat_put_slice(int rows, int cols, int k, const double* in, double* stack, int r, int c);
// Stores `in` (row stride ldin) as matrix k of a stack of r x c matrices.
void mat_put_slice_ld(int rows, int cols, int k, const double* in, double* stack, int ldin, int r, int c);
// n doubles from / to vector k of a stack of vectors of length len.
void vec_get_slice(int n, int k, const double* stack, double* out, int len);
void vec_put_slice(int n, int k, const double* in, double* stack, int len);

// Removes column `col`: in every row the elements behind it move one place
// left (row stride stays lda); the last element of the last row becomes 0.
void mat_delete_column(double* a, int lda, int col, int rows, int cols);
void imat_delete_column(std::int32_t* a, int lda, int col, int rows, int cols);
// Moves the rows behind `row` up by one (contiguous rows x cols).
void mat_delete_row(double* a, int cols, int row, int rows);

// C = A (x) B: A m x n (stride lda), B p x q (contiguous), C (mp) x (nq) (stride ldc).
void mat_kronecker(int m, int n, int p, int q, const double* a, const double* b, double* c, int lda, int ldc);

// det A by Gaussian elimination with partial pivoting; `work` holds n x n
// doubles.  0 at the first zero pivot.
double mat_determinant(int n, const double* a, double* work, int lda);

// What sym_inverse_packed found.
enum class InverseStatus : int { ok = 0, singular = 1, negative_determinant = 2 };

// Inverse of a symmetric matrix by bordering (reads the lower triangle of A).
// `work` holds at least max(n(n+1)/2, 3) doubles and returns work[0] = det,
// work[1] = log-determinant, work[2] = 1 when some pivot was not positive.
// A and Ainv may be the same array.  Returns 0 ok, 1 det = 0 (Ainv then no
// inverse), 2 det < 0.
int sym_inverse_packed(int n, const double* a, double* ainv, double* work, int lda, int ldinv);

// 1 when some diagonal element is negative, else 0.
int mat_neg_diagonal(int n, const double* a, int lda);
// 1 when some |a(i,j)| / sqrt|a(i,i) a(j,j)| >= 1 or a product of diagonals is 0.
int mat_corr_out_of_range(int n, const double* a, int lda);
// 1 when every eigenvalue is at least 1e-13/n (0 also when the QR iterations
// do not converge); *cond (when cond is not null) gets |largest/smallest|,
// 1e36 when not computed.
int eigen_condition(int n, const double* a, double* cond, int lda);
// 0 when A can be a covariance matrix, 1 when not; `full` adds the eigenvalue test.
int check_covariance_matrix(int full, int n, const double* a, double* cond, int lda);
// The full test of A scaled to a unit diagonal (its correlation form), so that the units of the
// variables do not decide; a diagonal element that is not positive fails.  *cond (when not null)
// gets the condition of that form.
int check_covariance_matrix_scaled(int n, const double* a, double* cond, int lda);

// For each variable j < p whose level-1 column j + 1 has a positive role
// (`l1_role` indexed by column), means[j] = mean of the non-missing values of
// column j of the rows x p data matrix; unchanged when all are missing.
void column_means_nonmissing(int rows, int p, const double* data, double* means, const int* l1_role);

}  // namespace trv
