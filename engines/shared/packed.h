// Packed symmetric storage: a symmetric matrix of order n kept as its lower triangle by
// rows, (1,1), (2,1), (2,2), (3,1), ..., in n(n+1)/2 elements, positions one-based.
#pragma once

#include <span>

namespace engines {

// idx: one-based position of element (i, j) in packed storage; the larger index is the
// row. Symmetric in its arguments; no range check.
constexpr int idx(int i, int j) {
  // computed in 64 bits so that orders above 46340 do not overflow before the division
  const long long r = i >= j ? i : j;
  const long long c = i >= j ? j : i;
  return static_cast<int>(r * (r - 1) / 2 + c);
}

// trace: tr(A·B) of two packed symmetric matrices of order n (off-diagonal products
// counted twice); 0 for n <= 0. a and b hold at least n(n+1)/2 elements.
double trace(const double* a, const double* b, int n);
double trace(std::span<const double> a, std::span<const double> b, int n);

}  // namespace engines
