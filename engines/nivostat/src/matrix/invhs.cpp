#include "matrix/invhs.h"

#include <cmath>

#include "shared/kernels.h"
#include "shared/packed.h"

namespace nivostat {

void invhs(std::span<const double> a, int n, std::span<double> b, int idet, double& det,
           std::span<int> iw, int& nzero, int& nneg) {
  constexpr double tol = 1.0e-13;
  det = 1.0;
  nneg = 0;
  nzero = n;
  auto diag = [](std::span<const double> m, int i) { return m[static_cast<size_t>(engines::idx(i, i) - 1)]; };
  double dmax = 0.0;
  for (int i = 1; i <= n; ++i) dmax = std::max(dmax, std::fabs(diag(a, i)));
  if (dmax == 0.0) return;
  const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
  const double scale = 1.0 / dmax;
  for (size_t k = 0; k < nn; ++k) b[k] = a[k] * scale;
  for (int i = 0; i < n; ++i) iw[static_cast<size_t>(i)] = 1;
  nzero = 0;
  for (int step = 1; step <= n; ++step) {
    // the unswept row with the largest diagonal; of equal values the last one
    int k = 0;
    double best = -1.0e20;
    for (int i = 1; i <= n; ++i)
      if (iw[static_cast<size_t>(i - 1)] >= 0 && diag(b, i) >= best) {
        best = diag(b, i);
        k = i;
      }
    if (k == 0) {
      // no comparable diagonal left (not a number): the rest count as zero pivots
      nzero += n - step + 1;
      break;
    }
    double& p = b[static_cast<size_t>(engines::idx(k, k) - 1)];
    if (p <= -tol) {
      ++nneg;
      p = 0.0;
    } else if (p < tol) {
      ++nzero;
    } else if (idet == 1) {
      det *= p * dmax;
    }
    engines::swphs(b, n, k, iw, tol);
  }
  for (size_t k = 0; k < nn; ++k) b[k] *= scale;
}

}  // namespace nivostat
