/*
 * Measures how strongly two ordered categorical variables go together, working from their two-way
 * table of counts. Tau-c counts cell pairs directly, while the other two coefficients first turn
 * categories into scores. The rank route goes from margins to mid-ranks to a centred correlation.
 * The canonical route goes from margins to thresholds to normal scores, whose correlation supplies
 * only the sign; the size comes from an eigenvalue problem. Indices are one-based throughout and
 * no state is kept between calls.
 */
#include "moments/ordinal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "moments/frequencies.h"
#include "moments/polychoric.h"
#include "numeric/numeric.h"
#include "shared/eigen.h"

namespace galvir {

namespace {

// Sizes the fixed arrays of spearm and cacorr, so nr and nc must not exceed it there. Threshold
// arrays take one more, as k categories have k + 1 thresholds.
constexpr int kMaxCat = 15;

size_t at(int i, int j, int nc) { return static_cast<size_t>((i - 1) * nc + j - 1); }
size_t ix(int oneBased) { return static_cast<size_t>(oneBased - 1); }

}  // namespace

// Each cell is paired only with the rows below it, so a pair counts once: plus when the other cell
// lies to the right, minus to the left, nothing in the same column. For rows (3, 1) and (1, 3), pq
// = 3*3 - 1*1 = 8 and the result is 2*2*8 / (1*64) = 0.5. Both sides need at least two categories,
// since m - 1 divides.
double tauc(double n, int nr, int nc, std::span<const float> table) {
  double pq = 0.0;
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      double s = 0.0;
      for (int k = i + 1; k <= nr; ++k)
        for (int l = 1; l <= nc; ++l) {
          if (l > j) s += table[at(k, l, nc)];
          else if (l < j) s -= table[at(k, l, nc)];
        }
      pq += table[at(i, j, nc)] * s;
    }
  const int m = std::min(nr, nc);
  return 2.0 * m * pq / ((m - 1) * n * n);
}

// c holds the cases in the categories before q. Margins 4, 0, 6 give ranks 2.5, 0, 7.5; the 0
// carries no weight in pmcsp because its margin is 0.
void rank(int k, std::span<const float> margins, std::span<float> ranks) {
  float c = 0.0f;
  for (int q = 1; q <= k; ++q) {
    const float nq = margins[ix(q)];
    ranks[ix(q)] = nq > 0.0f ? c + (nq + 1.0f) / 2.0f : 0.0f;
    c += nq;
  }
}

// n must be the table's total, as it turns the raw sums into means, and both score sets must vary,
// as their variances divide.
double pmcsp(double n, int nr, int nc, std::span<const float> table, std::span<const float> rows,
             std::span<const float> cols, std::span<const float> x, std::span<const float> y) {
  double mx = 0.0, my = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int i = 1; i <= nr; ++i) {
    mx += rows[ix(i)] * x[ix(i)];
    sxx += rows[ix(i)] * static_cast<double>(x[ix(i)]) * x[ix(i)];
  }
  for (int j = 1; j <= nc; ++j) {
    my += cols[ix(j)] * y[ix(j)];
    syy += cols[ix(j)] * static_cast<double>(y[ix(j)]) * y[ix(j)];
  }
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) sxy += table[at(i, j, nc)] * static_cast<double>(x[ix(i)]) * y[ix(j)];
  mx /= n;
  my /= n;
  return (sxy / n - mx * my) / std::sqrt((sxx / n - mx * mx) * (syy / n - my * my));
}

double spearm(double n, int nr, int nc, std::span<const float> table) {
  std::array<float, kMaxCat> rows{}, cols{}, rr{}, rc{};
  margs(nr, nc, table, rows, cols);
  rank(nr, rows, rr);
  rank(nc, cols, rc);
  return pmcsp(n, nr, nc, table, rows, cols, rr, rc);
}

void normscor(double n, int k, std::span<const float> margins, std::span<const float> thresholds,
              std::span<double> scores) {
  for (int q = 1; q <= k; ++q)
    scores[ix(q)] = n * (sphi(thresholds[ix(q)]) - sphi(thresholds[ix(q + 1)])) / margins[ix(q)];
}

// No means are subtracted, so the scores must already average zero over the margins.
double pmc(double n, int nr, int nc, std::span<const float> table, std::span<const float> rows,
           std::span<const float> cols, std::span<const double> x, std::span<const double> y) {
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int i = 1; i <= nr; ++i) sxx += rows[ix(i)] * x[ix(i)] * x[ix(i)];
  for (int j = 1; j <= nc; ++j) syy += cols[ix(j)] * y[ix(j)] * y[ix(j)];
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) sxy += table[at(i, j, nc)] * x[ix(i)] * y[ix(j)];
  return (sxy / n) / std::sqrt((syy / n) * (sxx / n));
}

double cacorr(int nr, int nc, std::span<const float> table, double& out) {
  std::array<float, kMaxCat> rows{}, cols{};
  std::array<float, kMaxCat + 1> tr{}, tc{};
  std::array<double, kMaxCat> xr{}, xc{};
  margs(nr, nc, table, rows, cols);
  double n = 0.0;
  for (int i = 1; i <= nr; ++i) n += rows[ix(i)];
  prep(nr, rows, tr);
  prep(nc, cols, tc);
  normscor(n, nr, rows, tr, xr);
  normscor(n, nc, cols, tc, xc);
  const double r0 = pmc(n, nr, nc, table, rows, cols, xr, xc);

  // C = D^-1/2 F' D_r^-1 F D^-1/2 over the smaller side; its eigenvalues are the squared
  // singular values of the standardized table, the largest (1) of the constant scores.
  const bool byColumns = nr > nc;
  const int m = byColumns ? nc : nr;
  std::vector<double> c(static_cast<size_t>(m * (m + 1) / 2));
  for (int a = 1; a <= m; ++a)
    for (int b = 1; b <= a; ++b) {
      double s = 0.0;
      if (byColumns) {
        // An empty category of the larger side adds nothing and is skipped, which avoids 0/0.
        for (int i = 1; i <= nr; ++i)
          if (rows[ix(i)] > 0.0f) s += static_cast<double>(table[at(i, a, nc)]) * table[at(i, b, nc)] / rows[ix(i)];
        s /= std::sqrt(static_cast<double>(cols[ix(a)]) * cols[ix(b)]);
      } else {
        for (int j = 1; j <= nc; ++j)
          if (cols[ix(j)] > 0.0f) s += static_cast<double>(table[at(a, j, nc)]) * table[at(b, j, nc)] / cols[ix(j)];
        s /= std::sqrt(static_cast<double>(rows[ix(a)]) * rows[ix(b)]);
      }
      // Packed lower triangle: element (3, 2) goes to index 3 + 1 = 4.
      c[static_cast<size_t>(a * (a - 1) / 2 + b - 1)] = s;
    }
  const auto mm = static_cast<size_t>(m);
  std::vector<double> d(mm), e(mm), u(mm), p(mm), lambda(mm);
  engines::tridi(m, c, d, e, u, p);
  double bound = 0.0;
  for (size_t q = 0; q < mm; ++q) {
    e[q] *= e[q];
    bound = std::max(bound, std::fabs(d[q]) + e[q]);
  }
  engines::qrb(m, lambda, d, e, bound + 1.0, 1.0e-24);
  // Descending order puts the trivial eigenvalue 1 first, so lambda[1] is the one wanted. Rows (3,
  // 1) and (1, 3) give eigenvalues 1 and 0.25, hence r = 0.5 and out = 0.5625.
  std::sort(lambda.begin(), lambda.end(), std::greater<>());
  // Rounding can leave a zero eigenvalue slightly negative, hence the floor before the root.
  double r = m >= 2 ? std::sqrt(std::max(lambda[1], 0.0)) : 0.0;
  if (r0 < 0.0) r = -r;
  out = (1.0 - r * r) * (1.0 - r * r);
  return r;
}

}  // namespace galvir
