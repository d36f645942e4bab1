/*
 * Computes tr(A·B) in one pass over both packed triangles; the span form checks sizes and passes
 * its pointers on.
 */
#include "shared/packed.h"

#include <cassert>
#include <cstddef>

namespace engines {

double trace(const double* a, const double* b, int n) {
  double sum = 0.0;
  std::size_t k = 0;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j < i; ++j, ++k) sum += 2.0 * a[k] * b[k];
    sum += a[k] * b[k];
    ++k;
  }
  return sum;
}

double trace(std::span<const double> a, std::span<const double> b, int n) {
  if (n <= 0) return 0.0;
  // Widened before multiplying, since n(n+1) would overflow int for n above 46340.
  const std::size_t size = static_cast<std::size_t>(n) * (static_cast<std::size_t>(n) + 1) / 2;
  assert(a.size() >= size && b.size() >= size);
  (void)size;
  return trace(a.data(), b.data(), n);
}

}  // namespace engines
