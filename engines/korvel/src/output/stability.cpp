/*
 * Computes the numbers behind the effects decomposition and the common-metric scaling. power finds
 * the stability index by repeated multiplication. sttot combines the derivatives from stt with the
 * covariance matrix of the estimates into standard errors, which printEffects passes on without
 * dividing again. cscale keeps running sums in the caller's object and must be called group by
 * group, in order.
 */
#include "output/stability.h"

#include <algorithm>
#include <cmath>

#include "shared/fortran_format.h"
#include "shared/packed.h"

namespace korvel {

namespace {

constexpr int kMaxPowerSteps = 100000;

}  // namespace

// Starting from ones, each step multiplies by a and divides by the largest component, which tends
// to the dominant eigenvalue. For a diagonal matrix of 2 and 1, the first product (2, 1) gives
// lambda 2 and the vector (1, 0.5). An order below 2 returns 0 without a message.
double power(State& st, int m, std::span<const double> a, double eps) {
  if (m < 2 || a.size() < static_cast<size_t>(m) * m) return 0.0;
  const size_t n = static_cast<size_t>(m);
  std::vector<double> x(n, 1.0), y(n, 0.0);
  double lambda = 0.0;
  for (int it = 0; it < kMaxPowerSteps; ++it) {
    for (size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (size_t j = 0; j < n; ++j) s += a[i * n + j] * x[j];
      y[i] = s;
    }
    lambda = *std::max_element(y.begin(), y.end());
    // Written as a negation so that a lambda that is not a number also ends here.
    if (!(lambda > 0.0)) {
      reportLine(st, "");
      reportLine(st, " BETA*BETA' is not Pos. Def., Stability Index cannot be Computed");
      return 0.0;
    }
    double delta = 0.0;
    for (size_t i = 0; i < n; ++i) {
      y[i] /= lambda;
      delta = std::max(delta, std::fabs(y[i] - x[i]));
    }
    x.swap(y);
    if (delta <= eps) break;
  }
  reportLine(st, "");
  for (const std::string& rec : engines::fwrite(
           "(1X,3X,A,F8.3)", {std::string("Largest Eigenvalue of B*B' (Stability Index) is"), lambda}))
    reportLine(st, rec);
  return lambda;
}

// Derivative of element (r, s) of the product A T C with respect to element (k, l) of T: a(r, k)
// times c(l, s). An empty factor acts as the identity; with both empty the block contributes 0.
double stt(const EffectBlock& b, int r, int s, int k, int l, int nrT, int ncT) {
  const bool hasA = !b.a.empty(), hasC = !b.c.empty();
  if (!hasA && !hasC) return 0.0;
  double ark = r == k ? 1.0 : 0.0, cls = l == s ? 1.0 : 0.0;
  if (hasA) {
    const size_t pos = static_cast<size_t>(r - 1) * b.rows + (k - 1);
    ark = r >= 1 && r <= nrT && pos < b.a.size() ? b.a[pos] : 0.0;
  }
  if (hasC) {
    const size_t pos = static_cast<size_t>(l - 1) * ncT + (s - 1);
    cls = s >= 1 && s <= ncT && pos < b.c.size() ? b.c[pos] : 0.0;
  }
  const double v = ark * cls;
  return b.identitySubtracted && r == k && l == s ? v - 1.0 : v;
}

std::vector<double> sttot(std::span<const EffectBlock> blocks, int nrT, int ncT,
                          std::span<const double> v, int q, double scale) {
  std::vector<double> se(static_cast<size_t>(std::max(nrT, 0)) * std::max(ncT, 0), 0.0);
  if (q < 1 || v.size() < static_cast<size_t>(q) * (q + 1) / 2) return se;
  const double div = scale > 0.0 ? scale : 1.0;
  std::vector<double> d(static_cast<size_t>(q));
  for (int r = 1; r <= nrT; ++r)
    for (int s = 1; s <= ncT; ++s) {
      std::fill(d.begin(), d.end(), 0.0);
      for (const EffectBlock& b : blocks)
        for (int k = 1; k <= b.rows; ++k)
          for (int l = 1; l <= b.cols; ++l) {
            const size_t e = static_cast<size_t>(k - 1) * b.cols + (l - 1);
            const int j = e < b.pattern.size() ? b.pattern[e] : 0;
            // A parameter may occur in several elements or blocks, so its derivatives are summed
            // before the quadratic form is taken.
            if (j >= 1 && j <= q) d[static_cast<size_t>(j - 1)] += stt(b, r, s, k, l, nrT, ncT);
          }
      // For derivatives (1, 2), variances 4 and 9, covariance 1 and scale 100, the form is 4 + 4 +
      // 36 = 44 and the standard error the root of 0.44, about 0.663.
      double quad = 0.0;
      for (int i = 1; i <= q; ++i)
        for (int j = 1; j <= q; ++j)
          quad += d[static_cast<size_t>(i - 1)] * d[static_cast<size_t>(j - 1)] *
                  v[static_cast<size_t>(engines::idx(i, j) - 1)];
      se[static_cast<size_t>(r - 1) * ncT + (s - 1)] = quad > 0.0 ? std::sqrt(quad / div) : 0.0;
    }
  return se;
}

void printEffects(State& st, int rowCode, int colCode, std::span<const double> t,
                  std::span<const double> se, std::string_view title, int nw,
                  const LabelList& labels) {
  // The standard errors take the place of the covariance matrix, with no parameter numbers and
  // divisor 1.0, since sttot has already applied the scale.
  pmsletv(st, rowCode, colCode, t, title, nw, 0, 0, labels, {}, se, 1.0, 0, 0, 2);
}

void cscale(CommonScale& cs, std::span<const double> latentVariances,
            std::span<const double> observedVariances, double share, int group, int groups) {
  const size_t nl = latentVariances.size(), no = observedVariances.size();
  if (group <= 1 || cs.pooled.size() != nl + no) cs.pooled.assign(nl + no, 0.0);
  cs.within.assign(nl + no, 1.0);
  for (size_t i = 0; i < nl; ++i) {
    const double v = latentVariances[i];
    if (v > 0.0) cs.within[i] = std::sqrt(v);
    cs.pooled[i] += share * v;
  }
  for (size_t i = 0; i < no; ++i) {
    const double v = observedVariances[i];
    if (v > 0.0) cs.within[nl + i] = 1.0 / std::sqrt(v);
    cs.pooled[nl + i] += share * v;
  }
  // With the last group the pooled variances turn into scale factors. Variances 2 and 6 with
  // shares 0.5 pool to 4, giving 2 for a latent and 0.5 for an observed variable. Further sums
  // must start again from group 1.
  if (group >= groups) {
    for (size_t i = 0; i < nl + no; ++i) {
      const double a = cs.pooled[i];
      cs.pooled[i] = a > 0.0 ? (i < nl ? std::sqrt(a) : 1.0 / std::sqrt(a)) : 1.0;
    }
  }
}

}  // namespace korvel
