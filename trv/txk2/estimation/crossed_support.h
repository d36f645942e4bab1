// Small dense helpers of the crossed fit: packed-symmetric inverses and products.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/matrix.h"

namespace trv::txk2::crossed {

using Vec = std::vector<double>;

inline std::size_t z(long i) { return static_cast<std::size_t>(i); }

// A symmetric inverse (n x n, contiguous); false when sym_inverse_packed fails.
inline bool invert(int n, const double* a, double* inv, double* log_det = nullptr, bool* bad_pivot = nullptr) {
  thread_local Vec work;
  work.resize(z(std::max(n * (n + 1) / 2, 3)));
  if (sym_inverse_packed(n, a, inv, work.data(), n, n) != 0) return false;
  if (log_det != nullptr) *log_det = work[1];
  if (bad_pivot != nullptr) *bad_pivot = work[2] != 0.0;
  return true;
}

// Passes both tests of a covariance matrix.
inline bool positive_definite(int n, const double* a) {
  Vec inv(z(n * n));
  if (!invert(n, a, inv.data())) return false;
  return check_covariance_matrix(1, n, a, nullptr, n) == 0;
}

inline double dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// y = A x (m x n) and y += / -= variants.
inline void mul_vec(int m, int n, const double* a, const double* x, double* y, double sign, bool add) {
  for (int i = 0; i < m; ++i) {
    const double v = dot(n, a + i * n, x);
    y[i] = add ? y[i] + sign * v : sign * v;
  }
}
// y = A'x (A m x n).
inline void mul_t_vec(int m, int n, const double* a, const double* x, double* y, double sign, bool add) {
  if (!add) std::fill(y, y + n, 0.0);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) y[j] += sign * a[i * n + j] * x[i];
  }
}

}  // namespace trv::txk2::crossed
