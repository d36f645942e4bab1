/*
 * Computes Gauss-Hermite nodes and weights, factors a packed symmetric matrix that may be
 * singular, and carries a gradient through a factor parameterisation. The routines do not call
 * each other, and the caller supplies the output arrays at full size.
 */
#include <cmath>
#include <vector>

#include "driver/messages.h"
#include "matrix/kron.h"
#include "matrix/packed.h"
#include "nonlinear/ml.h"

namespace nivostat {

namespace {

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }

}  // namespace

void quadrature(State& st, std::span<double> x, std::span<double> w, int n) {
  // The roots lie symmetrically about 0, so only m are iterated, largest first, and mirrored; for
  // odd n the middle one is its own mirror. n = 1 gives x = 0 and w = √π.
  const int m = (n + 1) / 2;
  double z = 0.0;
  for (int i = 1; i <= m; ++i) {
    // start values from the asymptotic approximations of the roots (single-precision constants)
    if (i == 1) {
      const float t = static_cast<float>(2 * n + 1);
      z = std::sqrt(static_cast<double>(t)) - 1.85575f * std::pow(t, -0.16667f);
    } else if (i == 2) {
      z -= 1.14f * std::pow(static_cast<float>(n), 0.426f) / z;
    } else if (i == 3) {
      z = 1.86f * z - 0.86f * x[0];
    } else if (i == 4) {
      z = 1.91f * z - 0.91f * x[1];
    } else {
      z = 2.0 * z - x[static_cast<size_t>(i - 3)];
    }
    double pp = 0.0;
    bool settled = false;
    for (int it = 0; it < 500 && !settled; ++it) {
      double p1 = 0.7511255444649425, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        // Recurrence of the orthonormal Hermite polynomials: it ends with p1 of degree n and p2 of
        // degree n - 1, from which pp, the derivative, follows directly.
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt(static_cast<double>(j - 1) / j) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      settled = std::fabs(z - z1) <= 3.0e-14;
    }
    if (!settled) {
      out(st, "  too many iterations in quadrature ");
      erstop(st);
    }
    x[static_cast<size_t>(i - 1)] = z;
    x[static_cast<size_t>(n - i)] = -z;
    w[static_cast<size_t>(i - 1)] = 2.0 / (pp * pp);
    w[static_cast<size_t>(n - i)] = w[static_cast<size_t>(i - 1)];
  }
}

void chol(std::span<const double> a, int n, std::span<double> l, int& nzero, int& ier) {
  ier = 1;
  if (n <= 0) return;
  ier = 2;
  nzero = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      const double aij = a[at(i, j)];
      double s = aij;
      for (int k = 1; k < j; ++k) s -= l[at(i, k)] * l[at(j, k)];
      if (j < i) {
        const double ljj = l[at(j, j)];
        if (ljj != 0.0) {
          l[at(i, j)] = s / ljj;
        } else {
          l[at(i, j)] = 0.0;
          // Below a zero pivot the remainder must vanish too, otherwise the matrix is not positive
          // semi-definite and ier stays 2.
          if (std::fabs(s) > 1.0e-6 * std::fabs(aij)) return;
        }
      } else if (std::fabs(s) <= 1.0e-6 * std::fabs(aij)) {
        // A pivot within rounding of zero, even slightly negative, counts as zero: packed {1, 1,
        // 1} gives {1, 1, 0} with nzero 1, while {1, 2, 1} leaves s = -3 and fails.
        l[at(i, i)] = 0.0;
        ++nzero;
      } else if (s < 0.0) {
        return;
      } else {
        l[at(i, i)] = std::sqrt(s);
      }
    }
  ier = 0;
}

void transft(int n, std::span<const double> a, std::span<const double> d, std::span<double> b, std::span<double> g,
             std::span<double> jac, std::span<double> w, std::span<double> v) {
  const size_t p = static_cast<size_t>(n * (n + 1) / 2);
  // transf overwrites g with the transformed gradient; w keeps the one passed in.
  for (size_t i = 0; i < p; ++i) w[i] = g[i];
  // the Jacobian and the chain rule of the factor parameterisation; no matrix to carry along
  std::vector<double> h(p * (p + 1) / 2, 0.0), none(p, 0.0), e(p * p);
  transf(n, a, d, b, g, h, none, jac, e, v);
}

}  // namespace nivostat
