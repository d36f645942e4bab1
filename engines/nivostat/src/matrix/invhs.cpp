#include "matrix/invhs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "shared/kernels.h"
#include "shared/multilevel.h"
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

namespace {

// The roots of the diagonals of packed symmetric s (order n); empty where one is not positive.
std::vector<double> diagonalRoots(std::span<const double> s, int n) {
  std::vector<double> root(static_cast<size_t>(std::max(n, 0)));
  for (int i = 1; i <= n; ++i) {
    const double d = s[static_cast<size_t>(engines::idx(i, i) - 1)];
    if (!(d > 0.0 && std::isfinite(d))) return {};
    root[static_cast<size_t>(i - 1)] = std::sqrt(d);
  }
  return root;
}

// s := D^-1/2 s D^-1/2 (down) or D^1/2 s D^1/2, D the diagonal whose roots are given.
void scaleByRoots(std::span<double> s, const std::vector<double>& root, bool down) {
  const int n = static_cast<int>(root.size());
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const double f = root[static_cast<size_t>(i - 1)] * root[static_cast<size_t>(j - 1)];
      double& x = s[static_cast<size_t>(engines::idx(i, j) - 1)];
      x = down ? x / f : x * f;
    }
}

}  // namespace

void invhsCorrelation(std::span<const double> a, int n, std::span<double> b, std::span<int> iw, int& nzero,
                      int& nneg) {
  double det = 1.0;
  const std::vector<double> root = diagonalRoots(a, n);
  if (root.empty()) {
    invhs(a, n, b, 0, det, iw, nzero, nneg);
    return;
  }
  std::vector<double> scaled(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(root.size() * (root.size() + 1) / 2));
  scaleByRoots(scaled, root, true);
  invhs(scaled, n, b, 0, det, iw, nzero, nneg);
  // the inverse of a: D^-1/2 times that of the scaled matrix times D^-1/2
  scaleByRoots(b, root, true);
}

void ldltmodCorrelation(std::span<double> s, int n, double tol) {
  const std::vector<double> root = n > 1 ? diagonalRoots(s, n) : std::vector<double>{};
  if (root.empty()) {
    engines::ldltmod(s, n, tol);
    return;
  }
  scaleByRoots(s, root, true);
  engines::ldltmod(s, n, tol);
  scaleByRoots(s, root, false);
}

}  // namespace nivostat
