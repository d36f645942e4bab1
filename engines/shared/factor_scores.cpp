/*
 * Computes the weights that turn observed variables into scores with covariance matrix Phi, and
 * the symmetric matrix functions this takes. scoreWeights factors Phi with eige, inverts Theta by
 * one of two routes, then takes N^-1/2 through eige and msqrt and multiplies out W. W Sigma W' = F
 * N^-1/2 N N^-1/2 F' = F F' = Phi holds when no eigenvalue of N is cut off. omega1 stands apart
 * and joins three blocks into one packed matrix.
 */
#include "shared/factor_scores.h"

#include <cmath>

#include "shared/eigen.h"
#include "shared/kernels.h"

namespace engines {

namespace {

constexpr double kEigenTolerance = 1.0e-12;
constexpr double kThetaTolerance = 1.0e-6;

size_t at(long long q) { return static_cast<size_t>(q - 1); }  // one-based position -> index
// The larger index goes first because only the lower triangle is stored: (2, 3) is read as (3, 2),
// position 3 + 2 = 5.
long long pk(int i, int j) { return i >= j ? isx(i, j) : isx(j, i); }

// Element (a, b) of G' S G (transposed: G = F) or of F S F' (G = F'), F m x m by rows and S
// packed symmetric of order m.
double congruence(int m, std::span<const double> f, bool transposed, std::span<const double> s,
                  int a, int b) {
  const auto g = [&](int i, int c) { return transposed ? f[at(ifx(m, i, c))] : f[at(ifx(m, c, i))]; };
  double t = 0.0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) t += g(i, a) * s[at(pk(i, j))] * g(j, b);
  return t;
}

}  // namespace

int eige(int n, std::span<double> a, std::span<double> values, std::span<double> vectors,
         bool scale) {
  if (n <= 0) return 0;
  int k = n;
  const int status = hfwlm(n, k, a, values, vectors, kEigenTolerance, 0);
  if (status != 0) return status;
  if (scale)
    for (int t = 1; t <= n; ++t) {
      // With A = V diag(l) V', scaling by sqrt(l) gives F F' = A for a positive semi-definite A;
      // the absolute value keeps an eigenvalue that rounding left slightly below zero from giving
      // NaN.
      const double r = std::sqrt(std::fabs(values[at(t)]));
      for (int i = 1; i <= n; ++i) vectors[at(ifx(n, i, t))] *= r;
    }
  return 0;
}

void msqrt(int n, int m, std::span<const double> values, std::span<const double> vectors,
           std::span<double> result, bool root, bool inverse) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) result[at(isx(i, j))] = 0.0;
  for (int t = 1; t <= m; ++t) {
    const double l = std::fabs(values[at(t)]);
    // A skipped pair adds nothing, so an inverse becomes a generalised one instead of dividing by
    // nearly zero; the negated test skips NaN too. An eigenvalue of 4 with root and inverse gets
    // the factor 1/2.
    if (!(l > kEigenCutoff)) continue;
    double f = root ? std::sqrt(l) : l;
    if (inverse) f = 1.0 / f;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j)
        result[at(isx(i, j))] += vectors[at(ifx(m, i, t))] * vectors[at(ifx(m, j, t))] * f;
  }
}

void omega1(std::span<double> result, std::span<const double> b, std::span<const double> a,
            std::span<const double> c, int m, int n) {
  // Packed rows do not depend on the order of the whole matrix, so b keeps its positions. With m =
  // 2 and n = 1 the new row 3 fills positions 4 to 6 with a(1,1), a(1,2), c(1,1).
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= i; ++j) result[at(isx(i, j))] = b[at(isx(i, j))];
  for (int k = 1; k <= n; ++k) {
    for (int j = 1; j <= m; ++j) result[at(isx(m + k, j))] = a[at(ifx(m, k, j))];
    for (int j = 1; j <= k; ++j) result[at(isx(m + k, m + j))] = c[at(isx(k, j))];
  }
}

int scoreWeights(int p, int m, std::span<const double> lambda, std::span<const double> theta,
                 std::span<const double> phi, std::span<const double> sigma, ThetaInverse how,
                 std::vector<double>& w) {
  const size_t sp = static_cast<size_t>(p), sm = static_cast<size_t>(m);
  const size_t pp = sp * (sp + 1) / 2, mm = sm * (sm + 1) / 2;
  // F F' = Phi
  std::vector<double> work(phi.begin(), phi.begin() + static_cast<std::ptrdiff_t>(mm));
  std::vector<double> fv(sm), f(sm * sm);
  if (eige(m, work, fv, f, true) != 0) return 1;
  // Theta^-1
  std::vector<double> ti(pp);
  if (how == ThetaInverse::Cholesky) {
    double logdet = 0.0;
    int ier = 0;
    ismsl(p, theta.first(pp), ti, logdet, kThetaTolerance, ier);
    if (ier != 0) return 1;
  } else {
    std::vector<double> t(theta.begin(), theta.begin() + static_cast<std::ptrdiff_t>(pp));
    std::vector<double> tv(sp), vec(sp * sp);
    if (eige(p, t, tv, vec, false) != 0) return 1;
    msqrt(p, p, tv, vec, ti, false, true);
  }
  // C1 = Ti L (p x m), C2 = Sigma C1, M = C1' C2 (packed)
  std::vector<double> c1(sp * sm, 0.0), c2(sp * sm, 0.0), mmat(mm, 0.0);
  for (int i = 1; i <= p; ++i)
    for (int k = 1; k <= m; ++k) {
      double s = 0.0;
      for (int j = 1; j <= p; ++j) s += ti[at(pk(i, j))] * lambda[at(ifx(m, j, k))];
      c1[at(ifx(m, i, k))] = s;
    }
  for (int i = 1; i <= p; ++i)
    for (int k = 1; k <= m; ++k) {
      double s = 0.0;
      for (int j = 1; j <= p; ++j) s += sigma[at(pk(i, j))] * c1[at(ifx(m, j, k))];
      c2[at(ifx(m, i, k))] = s;
    }
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) {
      double s = 0.0;
      for (int i = 1; i <= p; ++i) s += c1[at(ifx(m, i, a))] * c2[at(ifx(m, i, b))];
      mmat[at(isx(a, b))] = s;
    }
  // N = F' M F, N^-1/2
  std::vector<double> nm(mm, 0.0);
  // F from eige is Phi^1/2 times an orthogonal matrix, which cancels in F N^-1/2 F', so the
  // symmetric root of Phi need not be formed.
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) nm[at(isx(a, b))] = congruence(m, f, true, mmat, a, b);
  std::vector<double> nv(sm), nvec(sm * sm), nroot(mm);
  if (eige(m, nm, nv, nvec, false) != 0) return 1;
  msqrt(m, m, nv, nvec, nroot, true, true);
  // R = F N^-1/2 F', W = R C1'
  std::vector<double> r(sm * sm, 0.0);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= m; ++b) r[at(ifx(m, a, b))] = congruence(m, f, false, nroot, a, b);
  // w is first touched here, after the last step that can return 1, so that status leaves the
  // caller's w as it was.
  w.assign(sm * sp, 0.0);
  for (int a = 1; a <= m; ++a)
    for (int j = 1; j <= p; ++j) {
      double s = 0.0;
      for (int b = 1; b <= m; ++b) s += r[at(ifx(m, a, b))] * c1[at(ifx(m, j, b))];
      w[at(ifx(p, a, j))] = s;
    }
  return 0;
}

}  // namespace engines
