/*
 * Computes test statistics and covariance pieces for moment-structure models, with weights chosen
 * by the estimation method. Everything rests on one ordering of a group's moments, covariances in
 * packed order and then means, with the groups stacked below each other in the rows of delta. The
 * function adjchi projects the residuals onto the complement of the derivative columns and forms
 * the normal-theory, scaled and adjusted chi-squares there. The function compe builds the middle
 * matrix of the parameter covariances, or the whole sandwich when given the matrix to multiply by.
 * Both take their weights from setww and their products from addCongruence; a chi-square quantile
 * and a sum of squared correlations stand apart.
 */
#include "output/chi_square.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shared/distributions.h"
#include "shared/jacobi.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

using engines::idx;

constexpr double kInversionTolerance = 1.0e-12;

// Element (i, j) of a packed matrix (one-based, either order); 0 outside the span.
double at(std::span<const double> a, int i, int j) {
  // The range check lets callers pass an empty or short matrix and read zeros from it.
  const size_t k = static_cast<size_t>(idx(i, j));
  return k >= 1 && k <= a.size() ? a[k - 1] : 0.0;
}

// The moments of a group as (i, j) pairs: covariances in packed order, then the means (p+1, j).
std::vector<std::pair<int, int>> moments(int p, bool means) {
  // For p = 2 with means the order is (1,1), (2,1), (2,2), (3,1), (3,2). A first index above p is
  // how we and gammaOverMoments recognise a mean.
  std::vector<std::pair<int, int>> m;
  m.reserve(static_cast<size_t>(momentCount(p, means)));
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) m.emplace_back(i, j);
  if (means)
    for (int j = 1; j <= p; ++j) m.emplace_back(p + 1, j);
  return m;
}

// Position of moment (i, j) in a supplied WLS/DWLS matrix: with a correlation matrix (ma 3)
// only the off-diagonal moments are counted.
int sourcePosition(int ma, int i, int j) { return ma == 3 ? idx(i, j) - (i - 1) : idx(i, j); }

// c := A' B A for A (k x r by rows, the rows rows0.. of a larger matrix of width r), B packed
// order k; c packed order r, accumulated with factor f.
void addCongruence(std::span<const double> a, int row0, int k, int r, std::span<const double> b,
                   double f, std::vector<double>& c) {
  // t = B A (k x r)
  std::vector<double> t(static_cast<size_t>(k) * r, 0.0);
  // Forming B·A first keeps the work to two plain products, and skipping zero elements makes a
  // diagonal B cheap.
  for (int i = 1; i <= k; ++i)
    for (int l = 1; l <= k; ++l) {
      const double bil = at(b, i, l);
      if (bil == 0.0) continue;
      const double* al = &a[static_cast<size_t>(row0 + l - 1) * r];
      double* ti = &t[static_cast<size_t>(i - 1) * r];
      for (int c2 = 0; c2 < r; ++c2) ti[c2] += bil * al[c2];
    }
  for (int u = 1; u <= r; ++u)
    for (int v = 1; v <= u; ++v) {
      double s = 0.0;
      for (int i = 1; i <= k; ++i)
        s += a[static_cast<size_t>(row0 + i - 1) * r + (u - 1)] *
             t[static_cast<size_t>(i - 1) * r + (v - 1)];
      // Added to what c already holds, so groups can be summed; the caller sizes and clears c
      // first. The lower triangle is enough because B is symmetric.
      c[static_cast<size_t>(idx(u, v) - 1)] += f * s;
    }
}

}  // namespace

// Returns mat·(mat'mat)^-1 by rows, found from a Householder QR with column pivoting, so mat'mat,
// which would square the condition number, is not formed. The single column (3, 4) gives (0.12,
// 0.16). The result is empty for fewer rows than columns, a zero or non-finite column, or a last
// pivot no more than 1e-14 of the first.
std::vector<double> dualBasis(std::span<const double> mat, int k, int q) {
  if (q < 1 || k < q) return {};
  const auto K = static_cast<size_t>(k), Q = static_cast<size_t>(q);
  std::vector<double> colScale(Q, 0.0);
  for (size_t i = 0; i < K; ++i)
    for (size_t j = 0; j < Q; ++j) colScale[j] += mat[i * Q + j] * mat[i * Q + j];
  for (double& c : colScale) {
    // Written as a negated comparison so that a NaN is rejected along with zero.
    if (!(c > 0.0) || !std::isfinite(c)) return {};
    c = 1.0 / std::sqrt(c);
  }
  std::vector<size_t> rows(K);
  std::vector<double> largest(K, 0.0);
  for (size_t i = 0; i < K; ++i) {
    rows[i] = i;
    for (size_t j = 0; j < Q; ++j) largest[i] = std::max(largest[i], std::fabs(mat[i * Q + j] * colScale[j]));
  }
  // With the large rows first and the columns pivoted, the reflections keep the small rows
  // accurate when rows differ widely in size. The permutation is undone at the end.
  std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) { return largest[a] > largest[b]; });
  std::vector<double> a(K * Q);  // column-major: a[j * K + i]
  for (size_t i = 0; i < K; ++i)
    for (size_t j = 0; j < Q; ++j) a[j * K + i] = mat[rows[i] * Q + j] * colScale[j];
  std::vector<size_t> pivot(Q);
  for (size_t j = 0; j < Q; ++j) pivot[j] = j;
  std::vector<double> beta(Q, 0.0), diag(Q, 0.0);
  for (size_t j = 0; j < Q; ++j) {
    // the column of the largest remaining norm
    size_t best = j;
    double bestNorm = -1.0;
    for (size_t c = j; c < Q; ++c) {
      double s = 0.0;
      // The norms are computed afresh from row j down at each step, rather than updated, so no
      // rounding error builds up in the choice of pivot.
      for (size_t i = j; i < K; ++i) s += a[c * K + i] * a[c * K + i];
      if (s > bestNorm) {
        bestNorm = s;
        best = c;
      }
    }
    if (best != j) {
      std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(j * K), a.begin() + static_cast<std::ptrdiff_t>((j + 1) * K),
                       a.begin() + static_cast<std::ptrdiff_t>(best * K));
      std::swap(pivot[j], pivot[best]);
    }
    const double norm = std::sqrt(bestNorm);
    if (!(norm > 0.0) || !std::isfinite(norm)) return {};
    double* v = &a[j * K];
    // The sign is opposite to that of v[j], so the subtraction below cannot cancel. For (3, 4)
    // alpha is -5, v becomes (8, 4) and beta 1/40, which is 2/(v'v).
    const double alpha = v[j] > 0.0 ? -norm : norm;
    v[j] -= alpha;  // v = x - alpha e_j; H = I - beta v v'
    beta[j] = 1.0 / (-alpha * v[j]);
    // Kept apart because the diagonal place in a now holds the first element of the reflection
    // vector.
    diag[j] = alpha;
    for (size_t c = j + 1; c < Q; ++c) {
      double* u = &a[c * K];
      double s = 0.0;
      for (size_t i = j; i < K; ++i) s += v[i] * u[i];
      s *= beta[j];
      for (size_t i = j; i < K; ++i) u[i] -= s * v[i];
    }
  }
  // R (upper, diagonal in diag, above it in a[c * K + r], r < c); Z = [R^-T; 0], then Q Z
  if (std::fabs(diag[Q - 1]) <= 1.0e-14 * std::fabs(diag[0])) return {};
  std::vector<double> z(K * Q, 0.0);  // column-major
  for (size_t c = 0; c < Q; ++c)
    for (size_t r = c; r < Q; ++r) {  // (R^-T)(r, c): forward substitution in R' y = e_c
      double s = r == c ? 1.0 : 0.0;
      for (size_t t = c; t < r; ++t) s -= a[r * K + t] * z[c * K + t];
      z[c * K + r] = s / diag[r];
    }
  // Q is the product of the reflections in the order they were made, so applying it to Z starts
  // with the last one.
  for (size_t j = Q; j-- > 0;) {
    const double* v = &a[j * K];
    for (size_t c = 0; c < Q; ++c) {
      double* u = &z[c * K];
      double s = 0.0;
      for (size_t i = j; i < K; ++i) s += v[i] * u[i];
      s *= beta[j];
      for (size_t i = j; i < K; ++i) u[i] -= s * v[i];
    }
  }
  // rows back in place, columns back in order and scaled
  std::vector<double> out(K * Q);
  for (size_t i = 0; i < K; ++i)
    for (size_t c = 0; c < Q; ++c) out[rows[i] * Q + pivot[c]] = z[c * K + i] * colScale[pivot[c]];
  return out;
}

// One element of the weight matrix, for the moments (i, j) and (k, l). Covariances and means do
// not interact, and with a correlation matrix the diagonal moments carry no weight.
double we(std::span<const double> source, int method, int ma, std::span<const double> sigma,
          int i, int j, int k, int l, int form, int p) {
  if (ma == 3 && (i == j || k == l)) return 0.0;
  const bool meanI = i > p, meanK = k > p;
  if (meanI || meanK) return meanI && meanK ? at(sigma, j, l) : 0.0;
  switch (method) {
    case method::ULS:
      // These are the values the normal-theory form below gives for an identity matrix: 2 on a
      // variance and 1 on a covariance, or 0.5 and 1 with form 1, where each diagonal moment is
      // halved once per side.
      if (i != k || j != l) return 0.0;
      if (i != j) return 1.0;
      return form == 1 ? 0.5 : 2.0;
    case method::WLS: {
      // With ma 3 the diagonals are not stored, so (2,1), (3,1) and (3,2) sit at positions 1, 2
      // and 3.
      const int a = sourcePosition(ma, i, j), b = sourcePosition(ma, k, l);
      const size_t pos = static_cast<size_t>(idx(a, b));
      double v = pos >= 1 && pos <= source.size() ? source[pos - 1] : 0.0;
      if (i == j) v *= 0.5;
      if (k == l) v *= 0.5;
      return v;
    }
    // The source is a plain list with one value per moment, not a packed matrix. Form 1 takes the
    // reciprocal, and a zero stays zero instead of being divided by.
    case method::DWLS: {
      if (i != k || j != l) return 0.0;
      const size_t pos = static_cast<size_t>(sourcePosition(ma, i, j));
      const double v = pos >= 1 && pos <= source.size() ? source[pos - 1] : 0.0;
      if (form != 1) return v;
      return v != 0.0 ? 1.0 / v : 0.0;
    }
    default: {  // ML, GLS: the normal-theory form
      // For a variance of 3 paired with itself this is 2·9 = 18, and form 1 halves it twice to
      // 4.5.
      double v = at(sigma, i, k) * at(sigma, j, l) + at(sigma, i, l) * at(sigma, j, k);
      if (form == 1) {
        if (i == j) v *= 0.5;
        if (k == l) v *= 0.5;
      }
      return v;
    }
  }
}

// Spreads a supplied matrix over the full moment order. Rows of means, and of diagonals with ma 3,
// stay zero: for p = 2 and ma 3 the single supplied value lands on the pair (2,1) with (2,1).
std::vector<double> gammaOverMoments(std::span<const double> gamma, int p, bool means, int ma) {
  const auto mom = moments(p, means);
  const int m = static_cast<int>(mom.size());
  std::vector<double> out(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) {
      const auto [i, j] = mom[static_cast<size_t>(a - 1)];
      const auto [k, l] = mom[static_cast<size_t>(b - 1)];
      if (i > p || k > p || (ma == 3 && (i == j || k == l))) continue;
      const size_t pos = static_cast<size_t>(idx(sourcePosition(ma, i, j), sourcePosition(ma, k, l)));
      if (pos >= 1 && pos <= gamma.size()) out[static_cast<size_t>(idx(a, b) - 1)] = gamma[pos - 1];
    }
  return out;
}

// Discards whatever w held, so one buffer can serve all the groups in turn. The source matters
// only for WLS and DWLS; other methods may pass it empty.
void setww(int p, bool means, std::span<const double> sigma, std::vector<double>& w,
           std::span<const double> source, int method, int ma, int form) {
  const auto mom = moments(p, means);
  const int m = static_cast<int>(mom.size());
  w.assign(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) {
      const auto [i, j] = mom[static_cast<size_t>(a - 1)];
      const auto [k, l] = mom[static_cast<size_t>(b - 1)];
      w[static_cast<size_t>(idx(a, b) - 1)] = we(source, method, ma, sigma, i, j, k, l, form, p);
    }
}

// Returns how many eigenvalues count as zero and puts their vectors first, so the caller can take
// the leading columns as the null space. Eigenvalues 2, 0, 0.5, 0 come back as 0, 0, 2, 0.5 with a
// count of 2.
int oc(int m, std::span<const double> a, std::vector<double>& v, std::vector<double>& lambda,
       double& tol) {
  std::vector<double> work(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min<size_t>(a.size(), size_t(m) * (m + 1) / 2)));
  work.resize(static_cast<size_t>(m) * (m + 1) / 2, 0.0);
  std::vector<double> vec, e;
  engines::jacobi(m, work, vec, e, 1.0e-10);
  // An absolute limit, which suits adjchi because it brings the columns to unit length first and
  // the eigenvalues then sum to at most q.
  tol = 1.0e-8;
  v.assign(static_cast<size_t>(m) * m, 0.0);
  lambda.assign(static_cast<size_t>(m), 0.0);
  // the null-space vectors first, then the others, each in the order jacobi gave
  int out = 0, count = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < m; ++k) {
      const bool small = e[static_cast<size_t>(k)] <= tol;
      if (small != (pass == 0)) continue;
      std::copy_n(vec.begin() + static_cast<std::ptrdiff_t>(k) * m, m,
                  v.begin() + static_cast<std::ptrdiff_t>(out) * m);
      lambda[static_cast<size_t>(out)] = e[static_cast<size_t>(k)];
      ++out;
      if (small) ++count;
    }
  return count;
}

// The result is filled in stages, and an early return leaves the later fields at their defaults:
// ran stays unset when the sizes do not fit, and error1 is set when M1 cannot be inverted.
AdjchiResult adjchi(int p, bool means, int ma, std::span<const GroupMoments> groups,
                    std::span<const double> delta, int q, int df) {
  AdjchiResult r;
  const int m = momentCount(p, means);
  const int ng = static_cast<int>(groups.size());
  const int k = m * ng;
  // With as many parameters as moments, or more, no direction is left to test.
  if (q < 1 || q >= k || delta.size() < static_cast<size_t>(k) * q) return r;
  r.ran = true;

  // 1. the orthogonal complement of the columns of delta, found on the moments divided by the
  // standard deviations of their variables and on columns of unit length, so that the test of
  // the eigenvalues does not depend on the units of the data; the complement of the scaled
  // delta, scaled back, is that of delta (the chi-squares do not depend on its basis)
  std::vector<double> rowScale(static_cast<size_t>(k), 1.0);
  const auto mom = moments(p, means);
  for (int g = 0; g < ng; ++g)
    for (int a = 0; a < m; ++a) {
      const auto [i, j] = mom[static_cast<size_t>(a)];
      const std::span<const double> sg = groups[static_cast<size_t>(g)].sigma;
      // A mean is divided by one standard deviation and a covariance by two: variances 4 and 9
      // divide their covariance by 6. A variance that is not positive leaves the scale at 1.
      const double vi = i > p ? 1.0 : at(sg, i, i), vj = at(sg, j, j);
      if (vi > 0.0 && vj > 0.0 && std::isfinite(vi * vj)) rowScale[static_cast<size_t>(g * m + a)] = 1.0 / std::sqrt(vi * vj);
    }
  std::vector<double> scaled(static_cast<size_t>(k) * q);
  for (int a = 0; a < k; ++a)
    for (int c = 0; c < q; ++c)
      scaled[static_cast<size_t>(a) * q + c] = rowScale[static_cast<size_t>(a)] * delta[static_cast<size_t>(a) * q + c];
  for (int c = 0; c < q; ++c) {
    double norm = 0.0;
    for (int a = 0; a < k; ++a) norm += scaled[static_cast<size_t>(a) * q + c] * scaled[static_cast<size_t>(a) * q + c];
    // A zero column stays as it is; it adds nothing to the product below and so does not narrow
    // the complement.
    if (!(norm > 0.0) || !std::isfinite(norm)) continue;
    norm = std::sqrt(norm);
    for (int a = 0; a < k; ++a) scaled[static_cast<size_t>(a) * q + c] /= norm;
  }
  // The null space of this k x k product is the set of directions orthogonal to every column of
  // the scaled delta.
  std::vector<double> ddt(static_cast<size_t>(k) * (k + 1) / 2, 0.0);
  for (int a = 1; a <= k; ++a)
    for (int b = 1; b <= a; ++b) {
      double s = 0.0;
      for (int c = 0; c < q; ++c)
        s += scaled[static_cast<size_t>(a - 1) * q + c] * scaled[static_cast<size_t>(b - 1) * q + c];
      ddt[static_cast<size_t>(idx(a, b) - 1)] = s;
    }
  std::vector<double> v, lambda;
  double tol = 0.0;
  const int d = oc(k, ddt, v, lambda, tol);
  if (d < 1) return r;
  // dc (k x d by rows): column c of v is v[c*k ...], scaled back
  std::vector<double> dc(static_cast<size_t>(k) * d);
  for (int a = 0; a < k; ++a)
    for (int c = 0; c < d; ++c)
      dc[static_cast<size_t>(a) * d + c] = rowScale[static_cast<size_t>(a)] * v[static_cast<size_t>(c) * k + a];

  // 2. M1, M2 and e over the groups
  const size_t nd = static_cast<size_t>(d) * (d + 1) / 2;
  std::vector<double> m1(nd, 0.0), m2(nd, 0.0), e(static_cast<size_t>(d), 0.0);
  bool gamma = ng > 0;
  // One group without a full matrix switches the robust part off for all groups, since M2 has to
  // cover the same groups as M1.
  for (const auto& g : groups) gamma = gamma && g.gamma.size() >= static_cast<size_t>(m) * (m + 1) / 2;
  std::vector<double> wi;
  for (int g = 0; g < ng; ++g) {
    const GroupMoments& gm = groups[static_cast<size_t>(g)];
    // The covariance of a group's moments grows as its share shrinks: a share of 0.25 multiplies
    // it by 4. A zero share gives the factor 0 rather than a division by zero.
    const double f = gm.share != 0.0 ? 1.0 / gm.share : 0.0;
    setww(p, means, gm.sigma, wi, {}, method::ML, ma, 0);
    addCongruence(dc, g * m, m, d, wi, f, m1);
    if (gamma) addCongruence(dc, g * m, m, d, gm.gamma, f, m2);
    // Residuals that are not supplied, such as those of the means, count as zero.
    for (int a = 0; a < m && static_cast<size_t>(a) < gm.residuals.size(); ++a)
      for (int c = 0; c < d; ++c)
        e[static_cast<size_t>(c)] += dc[static_cast<size_t>(g * m + a) * d + c] * gm.residuals[static_cast<size_t>(a)];
  }

  // 3. inversions and the trace
  double logdet = 0.0;
  std::vector<double> m1i(nd), m2i(nd);
  engines::ismsl(d, m1, m1i, logdet, kInversionTolerance, r.error1);
  if (r.error1 != 0) return r;
  if (gamma) {
    // The trace needs only the inverse of M1, so the scaled and adjusted statistics survive a
    // singular M2, which costs just c4.
    r.trace = engines::trace(m1i, m2, d);
    engines::ismsl(d, m2, m2i, logdet, kInversionTolerance, r.error2);
  }

  // 4. the quadratic forms
  const auto quad = [&](const std::vector<double>& a) {
    double s = 0.0;
    for (int i = 1; i <= d; ++i)
      for (int j = 1; j <= i; ++j) {
        const double t = e[static_cast<size_t>(i - 1)] * e[static_cast<size_t>(j - 1)] *
                         a[static_cast<size_t>(idx(i, j) - 1)];
        // Only the lower triangle is visited, so each off-diagonal term stands for two.
        s += i == j ? t : 2.0 * t;
      }
    return s;
  };
  r.c2 = quad(m1i);
  if (gamma && r.error2 == 0) r.c4 = quad(m2i);

  // 5, 6. the scaled and the adjusted chi-square
  if (r.trace != 0.0) {
    // Rescales c2 to the stated degrees of freedom: c2 = 12, df = 4 and a trace of 6 give 8. If M2
    // equals M1 the trace is d.
    r.c3 = r.c2 * df / r.trace;
    // tr((M1^-1 M2)^2) from the full product
    std::vector<double> u(static_cast<size_t>(d) * d, 0.0);
    for (int i = 1; i <= d; ++i)
      for (int j = 1; j <= d; ++j) {
        double s = 0.0;
        for (int l = 1; l <= d; ++l)
          s += m1i[static_cast<size_t>(idx(i, l) - 1)] * m2[static_cast<size_t>(idx(l, j) - 1)];
        u[static_cast<size_t>(i - 1) * d + (j - 1)] = s;
      }
    // The product of two symmetric matrices need not be symmetric, so the trace of its square
    // pairs element (i, j) with (j, i).
    double t2 = 0.0;
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) t2 += u[static_cast<size_t>(i) * d + j] * u[static_cast<size_t>(j) * d + i];
    if (t2 != 0.0) {
      // With the trace 6 and t2 = 12 the adjusted degrees of freedom are 3, and c2 = 12 becomes c5
      // = 3·12/6 = 6.
      r.dfAdjusted = r.trace * r.trace / t2;
      r.c5 = r.dfAdjusted * r.c2 / r.trace;
    }
  }
  return r;
}

// Sums x·(W·Delta)'·Gamma·(W·Delta) over the groups; a non-empty e also multiplies W·Delta on the
// right, which turns the sum into the full sandwich. The result is empty for WLS, for q below 1
// and for a delta or e that is too short.
std::vector<double> compe(int p, bool means, int ma, int method,
                          std::span<const GroupMoments> groups, std::span<const double> scale,
                          std::span<const double> delta, int q, std::span<const double> e) {
  const int m = momentCount(p, means);
  const int ng = static_cast<int>(groups.size());
  if (q < 1 || method == method::WLS || delta.size() < static_cast<size_t>(m) * ng * q) return {};
  const bool sandwich = !e.empty();
  if (sandwich && e.size() < static_cast<size_t>(q) * (q + 1) / 2) return {};
  std::vector<double> b(static_cast<size_t>(q) * (q + 1) / 2, 0.0);
  std::vector<double> w, gam;
  // ULS of covariances (a diagonal weight): W_g Delta_g E from the rows of M = sqrt(x_g W_g)
  // Delta_g, whose information M'M is that of E: sqrt(W_g / x_g) M (M'M)^-1
  std::vector<double> dual;
  if (sandwich && method == method::ULS && !means) {
    std::vector<double> mat(static_cast<size_t>(m) * ng * q, 0.0);
    for (int g = 0; g < ng; ++g) {
      const double x = static_cast<size_t>(g) < scale.size() ? scale[static_cast<size_t>(g)] : 1.0;
      setww(p, means, groups[static_cast<size_t>(g)].weightBase, w, {}, method, ma, 1);
      for (int i = 0; i < m; ++i) {
        const double f = std::sqrt(std::max(x * at(w, i + 1, i + 1), 0.0));
        for (int c = 0; c < q; ++c)
          mat[static_cast<size_t>(g * m + i) * q + c] = f * delta[static_cast<size_t>(g * m + i) * q + c];
      }
    }
    // An empty result, as from columns that are not independent, sends the loop below back to
    // multiplying by e.
    dual = dualBasis(mat, m * ng, q);
  }
  for (int g = 0; g < ng; ++g) {
    const GroupMoments& gm = groups[static_cast<size_t>(g)];
    const double x = static_cast<size_t>(g) < scale.size() ? scale[static_cast<size_t>(g)] : 1.0;
    setww(p, means, gm.weightBase, w, gm.source, method, ma, 1);
    // wd = W_g Delta_g (m x q by rows)
    std::vector<double> wd(static_cast<size_t>(m) * q, 0.0);
    for (int i = 1; i <= m; ++i)
      for (int l = 1; l <= m; ++l) {
        const double wil = at(w, i, l);
        if (wil == 0.0) continue;
        for (int c = 0; c < q; ++c)
          wd[static_cast<size_t>(i - 1) * q + c] += wil * delta[static_cast<size_t>(g * m + l - 1) * q + c];
      }
    if (!dual.empty()) {
      for (int i = 0; i < m; ++i) {
        const double wii = at(w, i + 1, i + 1);
        // Row i of dual carries the factor sqrt(x·W), so multiplying by sqrt(W/x) leaves W itself:
        // with W = 0.5 and x = 2 the factors are 1 and 0.5.
        const double f = x > 0.0 && wii > 0.0 ? std::sqrt(wii / x) : 0.0;
        for (int c = 0; c < q; ++c)
          wd[static_cast<size_t>(i) * q + c] = f * dual[static_cast<size_t>(g * m + i) * q + c];
      }
    } else if (sandwich) {
      // wd := W_g Delta_g E
      std::vector<double> row(static_cast<size_t>(q));
      // Each row is built in a separate buffer, because its old values are needed until the last
      // column is done.
      for (int i = 0; i < m; ++i) {
        double* wi = &wd[static_cast<size_t>(i) * q];
        for (int c = 1; c <= q; ++c) {
          double s = 0.0;
          for (int l = 1; l <= q; ++l) s += wi[l - 1] * at(e, l, c);
          row[static_cast<size_t>(c - 1)] = s;
        }
        std::copy(row.begin(), row.end(), wi);
      }
    }
    std::span<const double> gg = gm.gamma;
    // A group without a complete matrix falls back on the normal-theory covariances of its sigma.
    // The buffer gam is declared outside the loop and stays unchanged until gg has been used.
    if (gg.size() < static_cast<size_t>(m) * (m + 1) / 2) {
      setww(p, means, gm.sigma, gam, {}, method::ML, ma, 0);
      gg = gam;
    }
    // The rows start at 0 because wd holds this group alone, unlike dc in adjchi, where the groups
    // are stacked.
    addCongruence(wd, 0, m, q, gg, x, b);
  }
  return b;
}

// Sums the squared correlations below the diagonal: a covariance of 2 between variances of 4 adds
// 4/16 = 0.25. Pairs whose product of variances is not positive are passed over.
double ulsind(int p, std::span<const double> s) {
  double sum = 0.0;
  for (int i = 2; i <= p; ++i)
    for (int j = 1; j < i; ++j) {
      const double den = at(s, i, i) * at(s, j, j);
      if (den > 0.0) sum += at(s, i, j) * at(s, i, j) / den;
    }
  return sum;
}

// Finds the point whose upper tail probability is alpha by stepping until the root is bracketed
// and then interpolating. For df 1 and alpha 0.05 it walks 1, 2, 3, 4, brackets the root between 3
// and 4 and interpolates to about 3.88 before refining. Arguments out of range return 0.
float chiinv(int df, double alpha) {
  if (df < 1 || !(alpha > 0.0 && alpha < 1.0)) return 0.0f;
  constexpr double band = 1.0e-5;
  constexpr int kMaxSteps = 10000;
  double x = df, step = df;
  bool haveLow = false, haveHigh = false;
  double lowX = 0.0, lowD = 0.0, highX = 0.0, highD = 0.0;
  for (int it = 0; it < kMaxSteps; ++it) {
    const double diff = (1.0 - engines::chicen(df, x)) - alpha;
    // The tolerance applies to the probability, not to x, so far out in the tail x is less sharply
    // fixed.
    if (std::fabs(diff) <= band) break;
    if (diff < 0.0) {
      highX = x;
      highD = diff;
      haveHigh = true;
      x -= step;
    } else {
      lowX = x;
      lowD = diff;
      haveLow = true;
      x += step;
    }
    if (haveLow && haveHigh) {
      // The straight line through the two ends crosses zero here. Both ends are then dropped, and
      // a new bracket is sought from this point with a step 0.3 times as long.
      x = (lowD * highX - highD * lowX) / (lowD - highD);
      step *= 0.3;
      haveLow = haveHigh = false;
    }
  }
  // When the step limit is reached, the latest x is returned as it stands.
  return static_cast<float>(x);
}

}  // namespace korvel
