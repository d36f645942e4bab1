#include "shared/jacobi.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace engines {

namespace {

constexpr int kMaxSweeps = 100;

// Packed element (i, j), one-based, either order.
inline double& at(std::vector<double>& a, int i, int j) { return a[static_cast<size_t>(indx(i, j) - 1)]; }

// Full-matrix element (i, j), one-based, column after column.
inline double& full(std::vector<double>& v, int n, int i, int j) {
  return v[static_cast<size_t>(j - 1) * static_cast<size_t>(n) + static_cast<size_t>(i - 1)];
}

// One rotation of the pair (l, m), l > m, that zeroes a(l, m).
void rotate(int n, std::vector<double>& a, std::vector<double>& v, int l, int m) {
  const double all = at(a, l, l), amm = at(a, m, m), alm = at(a, l, m);
  const double x = 0.5 * (all - amm);
  const double y = -alm;
  double sn, cs;
  if (x == 0.0) {
    sn = cs = 1.0 / std::sqrt(2.0);
  } else {
    const double r = std::sqrt(x * x + y * y);
    const double yy = x < 0.0 ? alm / r : -alm / r;
    sn = yy / std::sqrt(2.0 * (1.0 + std::sqrt(1.0 - yy * yy)));
    cs = std::sqrt(1.0 - sn * sn);
  }
  for (int i = 1; i <= n; ++i) {
    if (i == l || i == m) continue;
    double& il = at(a, i, l);
    double& im = at(a, i, m);
    const double oldL = il;
    il = oldL * cs - im * sn;
    im = oldL * sn + im * cs;
  }
  for (int i = 1; i <= n; ++i) {
    double& vl = full(v, n, i, l);
    double& vm = full(v, n, i, m);
    const double oldL = vl;
    vl = oldL * cs - vm * sn;
    vm = oldL * sn + vm * cs;
  }
  at(a, l, l) = all * cs * cs + amm * sn * sn - 2.0 * alm * sn * cs;
  at(a, m, m) = all * sn * sn + amm * cs * cs + 2.0 * alm * sn * cs;
  at(a, l, m) = 0.0;
}

}  // namespace

void jacobi(int n, std::vector<double>& a, std::vector<double>& v, std::vector<double>& e, double range) {
  if (n <= 0) return;
  const auto nn = static_cast<size_t>(n);
  a.resize(nn * (nn + 1) / 2, 0.0);
  v.assign(nn * nn, 0.0);
  e.assign(nn, 0.0);
  for (int i = 1; i <= n; ++i) full(v, n, i, i) = 1.0;

  double off = 0.0, diag = 0.0;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j < i; ++j) off += at(a, i, j) * at(a, i, j);
    diag += at(a, i, i) * at(a, i, i);
  }
  const double anorm = std::sqrt(2.0 * off);
  if (anorm <= 0.0) {  // already diagonal: no sorting
    for (int i = 1; i <= n; ++i) e[static_cast<size_t>(i - 1)] = at(a, i, i);
    return;
  }
  const double anrmx = std::sqrt(n * diag + 2.0 * off) * range / n;
  double thr = anorm;
  do {
    thr /= n;
    // Sweeps at this threshold until one makes no rotation. An element that is exactly zero
    // is never rotated, and the sweeps per threshold are bounded, so that a threshold that
    // has underflowed (range <= 0) cannot keep the loop going for ever.
    bool rotated = true;
    for (int sweep = 0; rotated && sweep < kMaxSweeps; ++sweep) {
      rotated = false;
      for (int l = 2; l <= n; ++l)
        for (int m = 1; m < l; ++m) {
          const double alm = std::fabs(at(a, l, m));
          if (alm >= thr && alm > 0.0) {
            rotate(n, a, v, l, m);
            rotated = true;
          }
        }
    }
  } while (thr > anrmx && thr > 0.0);

  // Descending order; the first of equal values stays first.
  for (int i = 1; i <= n; ++i) {
    int k = i;
    for (int j = i + 1; j <= n; ++j)
      if (at(a, j, j) > at(a, k, k)) k = j;
    if (k != i) {
      std::swap(at(a, i, i), at(a, k, k));
      for (int r = 1; r <= n; ++r) std::swap(full(v, n, r, i), full(v, n, r, k));
    }
    e[static_cast<size_t>(i - 1)] = at(a, i, i);
  }
}

}  // namespace engines
