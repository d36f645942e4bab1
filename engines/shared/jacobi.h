// Packed-triangle index and all eigenvalues and eigenvectors of a symmetric matrix by the
// cyclic threshold Jacobi method.
//
// Storage: a symmetric matrix of order n as its lower triangle by rows in n(n+1)/2 doubles,
// element (i, j), i >= j, at the one-based position i(i-1)/2 + j; a full n x n matrix column
// after column, element (i, j) at (j-1)n + i. Arrays are 0-based: position q is [q - 1].
#pragma once

#include <vector>

namespace engines {

// indx: one-based packed position of element (i, j), in either order of i and j:
// min(i, j) + max(i, j)(max(i, j) - 1)/2.
constexpr int indx(int i, int j) {
  const long long r = i >= j ? i : j;
  const long long c = i >= j ? j : i;
  return static_cast<int>(c + r * (r - 1) / 2);
}

// jacobi: eigenvalues and eigenvectors of a packed symmetric matrix.
//   n     -->  order (nothing happens for n <= 0)
//   a     <--> packed matrix, n(n+1)/2 values; on return its off-diagonal elements are
//              (numerically) zero and its diagonal holds the eigenvalues in the order of e
//   v     <--  n x n, column k the normalised eigenvector of e[k-1]
//   e     <--  n eigenvalues, largest first (an already diagonal matrix keeps its order)
//   range -->  relative accuracy factor of the final threshold
// The vectors are resized as needed.
void jacobi(int n, std::vector<double>& a, std::vector<double>& v, std::vector<double>& e, double range);

}  // namespace engines
