/*
 * Two factorizations of a packed symmetric matrix and a solver. chsky stops at a pivot that is too
 * small, while ldlt passes each pivot through test, which raises it to a positive bound, and so
 * always completes. ldlsol then uses that factor and the flag test left behind.
 */
#include "matrix/factor.h"

#include <algorithm>
#include <cmath>

#include "matrix/packed.h"

namespace nivostat {

namespace {
constexpr double kFloor = 1.0e-9;
constexpr double kPivot = 1.0e-6;
size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
}  // namespace

void chsky(std::span<const double> a, std::span<double> l, int n, int& iflag) {
  iflag = 1;
  if (a[0] < 1.0e-30) {
    iflag = 0;
    return;
  }
  // Each element of a is read before the same position of l is written, which lets l be a. Packed
  // 4, 2, 5 gives 2, 1, 2.
  l[0] = std::sqrt(a[0]);
  if (n <= 1) return;
  for (int i = 2; i <= n; ++i) l[at(i, 1)] = a[at(i, 1)] / l[0];
  for (int i = 2; i <= n; ++i) {
    double d = a[at(i, i)];
    for (int k = 1; k < i; ++k) d -= l[at(i, k)] * l[at(i, k)];
    if (d < 1.0e-30) {
      iflag = 0;
      return;
    }
    const double p = std::sqrt(d);
    l[at(i, i)] = p;
    for (int r = i + 1; r <= n; ++r) {
      double s = a[at(r, i)];
      for (int k = 1; k < i; ++k) s -= l[at(i, k)] * l[at(r, k)];
      l[at(r, i)] = s / p;
    }
  }
}

// y must be positive. Modes other than 1 behave alike, and a later call may overwrite the flag of
// an earlier one.
void test(double& d, double x, double y, double eps, int mode, Negcur& nc) {
  const double q = x * x / y;
  const double a = std::max(std::fabs(d), kPivot);
  double raised;
  if (mode == 1) {
    raised = std::max(a, eps);
    if (raised != d) nc.flag = -1;
  } else if (eps >= std::max(q, a)) {
    raised = eps;
    if (raised != d) nc.flag = -1;
  } else if (a >= std::max(eps, q)) {
    raised = a;
    nc.flag = 0;
  } else {
    raised = q;
    if (raised != d) nc.flag = -1;
  }
  d = raised;
}

// For packed 1, 2, 1 beta2 is 1 and theta 2, so the first pivot rises from 1 to 4 with flag -1 and
// L(2,1) is 0.5. The second is 1 - 0.5·0.5·4 = 0, raised to 1e-6 with flag 0, the value returned.
void ldlt(int n, std::span<double> a, Negcur& nc) {
  nc.flag = 1;
  double gamma = 0.0, xi = 0.0, f = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const double v = a[at(i, j)];
      if (i == j) {
        xi = std::max(xi, std::fabs(v));
        f += v * v;
      } else {
        gamma = std::max(gamma, std::fabs(v));
        f += 2.0 * v * v;
      }
    }
  const double beta2 = std::max({gamma / n, xi, kFloor});
  const double delta = std::max(kFloor * std::sqrt(f), kFloor);
  if (n == 1) {
    test(a[0], 0.0, beta2, delta, 1, nc);
    return;
  }
  double theta = kFloor;
  for (int i = 2; i <= n; ++i) theta = std::max(theta, std::fabs(a[at(i, 1)]));
  test(a[0], theta, beta2, delta, 2, nc);
  for (int i = 2; i <= n; ++i) a[at(i, 1)] /= a[0];
  for (int j = 2; j <= n; ++j) {
    theta = kFloor;
    for (int i = j; i <= n; ++i) {
      double s = a[at(i, j)];
      for (int k = 1; k < j; ++k) s -= a[at(i, k)] * a[at(j, k)] * a[at(k, k)];
      a[at(i, j)] = s;
      if (i > j) theta = std::max(theta, std::fabs(s));
    }
    // theta has to be complete before this call: a pivot of at least theta^2/beta2 bounds the
    // column about to be divided by it.
    test(a[at(j, j)], theta, beta2, delta, 3, nc);
    for (int i = j + 1; i <= n; ++i) a[at(i, j)] /= a[at(j, j)];
  }
}

void ldlsol(int n, std::span<const double> a, std::span<double> b, std::span<double> w, const Negcur& nc) {
  if (nc.flag != -1) {
    for (int i = 1; i <= n; ++i) {
      double s = b[static_cast<size_t>(i - 1)];
      for (int k = 1; k < i; ++k) s -= a[at(k, k)] * a[at(i, k)] * w[static_cast<size_t>(k - 1)];
      w[static_cast<size_t>(i - 1)] = s / a[at(i, i)];
    }
  }
  // L has an implied unit diagonal, so nothing is divided here; b(k) for k > i already holds the
  // solution.
  for (int i = n; i >= 1; --i) {
    double s = w[static_cast<size_t>(i - 1)];
    for (int k = i + 1; k <= n; ++k) s -= a[at(k, i)] * b[static_cast<size_t>(k - 1)];
    b[static_cast<size_t>(i - 1)] = s;
  }
}

}  // namespace nivostat
