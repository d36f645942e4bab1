/*
 * Computes central and noncentral chi-square probabilities and reduces symmetric matrices to
 * tridiagonal form. chicen picks whichever of two series suits the argument; chsqnc calls it once
 * and reaches the higher degrees of freedom by recurrence, weighting them with Poisson
 * probabilities. tridi is independent of both and works in place on packed storage.
 */
#include "numeric/chisq.h"

#include <algorithm>
#include <cmath>

#include "shared/distributions.h"

namespace galvir {

// This engine's chi-square routine sums its series until the sum stops changing, and its
// noncentral mixture uses a tighter cut-off than the shared routines.
double chicen(int ndf, double x) {
  const double P = ndf / 2.0;
  const double X = x / 2.0;
  if (X <= 0.0001 || ndf <= 0) return 0.0;
  if (x > 20.0 * ndf) return 1.0;
  const double lg = engines::dlgml(P);
  if (X < 13.0 || P > X) {
    // Lower-tail series, summed until a term no longer changes S. For ndf = 2 and x = 2 the sum is
    // e - 1 and the result 1 - 1/e, about 0.632.
    double S = 1.0, t = 1.0;
    for (int k = 1;; ++k) {
      t *= X / (P + k);
      const double next = S + t;
      if (!(next > S)) break;
      S = next;
    }
    return std::exp(P * std::log(X) + std::log(S) - X - lg) / P;
  }
  double S = 1.0, t = 1.0;
  for (int k = 1;; ++k) {
    t *= (P - k) / X;
    // Upper-tail series. For even ndf a factor reaches 0 and the sum is finite; for odd ndf it
    // stops before the terms turn negative.
    if (!(t > 0.0)) break;
    const double next = S + t;
    if (next == S) break;
    S = next;
  }
  const double Q = std::exp(P * std::log(X) + std::log(S) - X - lg) / X;
  return 1.0 - Q;
}

double chsqnc(int ndf, double lambda, double x, double& dfdl) {
  if (ndf == 0) return 0.0;
  dfdl = 0.0;
  double w = std::exp(-lambda / 2.0);
  // w is the Poisson weight with mean lambda / 2, and rem is the weight not yet used.
  double rem = 1.0 - w;
  double F = chicen(ndf, x);
  double R = w * F;
  // the distribution functions of ndf + 2k degrees of freedom by their recurrence:
  // F(m + 2) = F(m) - g(m), g(m) = X^(m/2) exp(-X) / Gamma(m/2 + 1), g(m + 2) = g(m) X / (m/2 + 1)
  const double X = x / 2.0;
  const bool none = X <= 0.0001 || ndf < 0;
  double P = ndf / 2.0;
  double g = none ? 0.0 : std::exp(P * std::log(X) - X - engines::dlgml(P) - std::log(P));
  for (int k = 1; k <= 501; ++k) {
    F = none ? 0.0 : std::max(F - g, 0.0);
    g *= X / (P + 1.0);
    P += 1.0;
    // F falls as k grows, so rem * F bounds everything still to be added. With lambda 0 rem is 0,
    // and the loop ends before dividing by lambda.
    if (rem * F <= 5.0e-13) break;
    w = w * lambda / (2.0 * k);
    rem -= w;
    R += w * F;
    dfdl += k * w * F / lambda;
  }
  // Each weight has derivative w * (k / lambda - 1/2); the loop summed the first part.
  dfdl -= R / 2.0;
  return R;
}

void tridi(int n, double* a, double* d, double* e, double* u, double* p) {
  // One-based element (i, j) of the packed symmetric matrix.
  auto el = [a](int i, int j) -> double& {
    return i >= j ? a[i * (i - 1) / 2 + j - 1] : a[j * (j - 1) / 2 + i - 1];
  };
  if (n < 1) return;
  e[0] = 0.0;
  if (n < 2) {
    d[0] = a[0];
    return;
  }
  for (int k = 2; k <= n - 1; ++k) {
    const int c = k - 1;
    double s = 0.0;
    for (int i = k; i <= n; ++i) s += el(i, c) * el(i, c);
    const double x = el(k, c);
    // The sign opposite to x avoids cancellation when the reflection vector is formed.
    e[k - 1] = x > 0.0 ? -std::sqrt(s) : std::sqrt(s);
    if (s <= 1.0e-14) continue;
    const double r = 1.0 / std::sqrt(s);
    const double v = std::sqrt(std::fabs(x) * r + 1.0);
    // u is scaled so that its squares sum to 2, which makes the reflection simply I - uu'.
    u[k - 1] = v;
    double f = r / v;
    if (x < 0.0) f = -f;
    el(k, c) = v;
    for (int i = k + 1; i <= n; ++i) {
      u[i - 1] = f * el(i, c);
      el(i, c) = u[i - 1];
    }
    for (int i = k; i <= n; ++i) {
      double sum = 0.0;
      for (int j = k; j <= n; ++j) sum += el(i, j) * u[j - 1];
      p[i - 1] = sum;
    }
    double h = 0.0;
    for (int i = k; i <= n; ++i) h += p[i - 1] * u[i - 1];
    h *= 0.5;
    // With p = Au and h = u'Au / 2, this turns the two-sided reflection into one symmetric
    // rank-two update.
    for (int i = k; i <= n; ++i) p[i - 1] = h * u[i - 1] - p[i - 1];
    for (int i = k; i <= n; ++i)
      for (int m = i; m <= n; ++m) el(m, i) += p[i - 1] * u[m - 1] + u[i - 1] * p[m - 1];
  }
  for (int i = 1; i <= n; ++i) d[i - 1] = el(i, i);
  e[n - 1] = el(n, n - 1);
}

}  // namespace galvir
