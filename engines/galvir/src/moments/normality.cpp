#include "moments/normality.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "numeric/chisq.h"
#include "numeric/numeric.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

// The cube roots of the z-score transforms take the exponent 1/3 in single precision.
const double kThird = static_cast<double>(1.0f / 3.0f);

// Two-sided p-value of a standard normal z-score.
double twoSided(double z) { return 2.0 - 2.0 * alnorm(std::fabs(z)); }

// Upper-tail p-value of a chi-square with 2 degrees of freedom.
double chiSquareTail(double x) { return 1.0 - chicen(2, x); }

// Wilson-Hilferty cube root of t keeping its sign.
double signedCubeRoot(double t) { return std::copysign(std::pow(std::fabs(t), kThird), t); }

// T_klm += (y_k y_m) y_l for k >= m >= l, in that order of the sums; two l at a time (each sum
// takes the same two operations as one by one).
void addThirdProducts(size_t p, const double* __restrict y, double* __restrict t) {
  using Pair = double __attribute__((vector_size(16)));
  for (size_t k = 0; k < p; ++k)
    for (size_t m = 0; m <= k; ++m) {
      const double km = y[k] * y[m];
      const Pair both = {km, km};
      size_t l = 0;
      for (; l + 1 <= m; l += 2) {
        Pair yl, tl;
        std::memcpy(&yl, y + l, sizeof yl);
        std::memcpy(&tl, t + l, sizeof tl);
        tl += both * yl;
        std::memcpy(t + l, &tl, sizeof tl);
      }
      if (l == m) t[l] += km * y[l];
      t += m + 1;
    }
}

}  // namespace

UnivariateNormality dagost(double n, double ss, double m3, double m4) {
  UnivariateNormality r;
  const double m2 = ss / n;

  // Skewness: sqrt(b1) transformed to a z-score.
  const double rootB1 = m3 / (n * std::pow(m2, 1.5));
  const double y = rootB1 * std::sqrt((n + 1.0) * (n + 3.0) / (6.0 * (n - 2.0)));
  const double beta2 = 3.0 * (n * n + 27.0 * n - 70.0) * (n + 1.0) * (n + 3.0) /
                       ((n - 2.0) * (n + 5.0) * (n + 7.0) * (n + 9.0));
  const double w2 = -1.0 + std::sqrt(2.0 * (beta2 - 1.0));
  const double delta = 1.0 / std::sqrt(std::log(std::sqrt(w2)));
  const double alpha = std::sqrt(2.0 / (w2 - 1.0));
  const double ya = y / alpha;
  r.zSkew = delta * std::log(ya + std::sqrt(ya * ya + 1.0));

  // Kurtosis: b2 standardised, then the Anscombe-Glynn transform below 1000 cases.
  const double b2 = n * m4 / (ss * ss);
  const double e = 3.0 * (n - 1.0) / (n + 1.0);
  const double v = 24.0 * n * (n - 2.0) * (n - 3.0) / ((n + 1.0) * (n + 1.0) * (n + 3.0) * (n + 5.0));
  const double x = (b2 - e) / std::sqrt(v);
  if (n >= 1000.0) {
    r.zKurt = x;
  } else {
    const double rootBeta1 = 6.0 * (n * n - 5.0 * n + 2.0) / ((n + 7.0) * (n + 9.0)) *
                             std::sqrt(6.0 * (n + 3.0) * (n + 5.0) / (n * (n - 2.0) * (n - 3.0)));
    const double beta1 = rootBeta1 * rootBeta1;
    const double a = 6.0 + (8.0 / rootBeta1) * (2.0 / rootBeta1 + std::sqrt(1.0 + 4.0 / beta1));
    const double t = (1.0 - 2.0 / a) / (1.0 + x * std::sqrt(2.0 / (a - 4.0)));
    r.zKurt = ((1.0 - 2.0 / (9.0 * a)) - signedCubeRoot(t)) / std::sqrt(2.0 / (9.0 * a));
  }

  r.chi2 = r.zSkew * r.zSkew + r.zKurt * r.zKurt;
  r.pSkew = twoSided(r.zSkew);
  r.pKurt = twoSided(r.zKurt);
  r.pChi2 = chiSquareTail(r.chi2);
  return r;
}

MultivariateNormality mardia(int p, std::span<const int> flags, int n, int width, std::span<const double> cases,
                             std::span<double> sinv, std::span<const double> means) {
  MultivariateNormality r;
  const auto pp = static_cast<size_t>(p);
  const auto nn = static_cast<size_t>(n);
  const auto stride = static_cast<size_t>(width);

  // The taking-part variables: the first p whose flag is 0.
  std::vector<size_t> var;
  for (size_t v = 0; v < flags.size() && var.size() < pp; ++v)
    if (flags[v] == 0) var.push_back(v);
  if (var.size() < pp || p < 1 || n < 1) return r;
  assert(sinv.size() >= pp * (pp + 1) / 2 && cases.size() >= (nn - 1) * stride + var.back() + 1);

  auto deviations = [&](size_t c, double* d) {
    for (size_t k = 0; k < pp; ++k) d[k] = cases[c * stride + var[k]] - means[var[k]];
  };

  // Covariance matrix with divisor n, packed; its inverse.
  std::vector<double> cov(pp * (pp + 1) / 2, 0.0);
  std::vector<double> d(pp);
  for (size_t c = 0; c < nn; ++c) {
    deviations(c, d.data());
    size_t e = 0;
    for (size_t i = 0; i < pp; ++i)
      for (size_t j = 0; j <= i; ++j) cov[e++] += d[i] * d[j];
  }
  for (double& x : cov) x /= static_cast<double>(n);
  std::vector<double> work(pp);
  double logdet = 0.0;
  int ier = 0;
  ismsl(p, cov.data(), sinv.data(), work.data(), logdet, 1.0e-6, ier);
  if (ier != 0) return r;

  // With S = L L', y = L^-1 d gives g_ij = d_i' S^-1 d_j = y_i . y_j, so that
  //   sum_ij g_ij^3 = sum_klm T_klm^2,  T_klm = sum_c y_ck y_cl y_cm,
  // and g_ii = |y_i|^2: both tests in one pass over the cases. T is kept for k >= l >= m.
  std::vector<double> chol(pp * pp, 0.0);  // L by rows
  for (size_t i = 0; i < pp; ++i)
    for (size_t j = 0; j <= i; ++j) {
      double s = cov[i * (i + 1) / 2 + j];
      for (size_t k = 0; k < j; ++k) s -= chol[i * pp + k] * chol[j * pp + k];
      if (i == j) {
        if (!(s > 0.0)) return r;
        chol[i * pp + i] = std::sqrt(s);
      } else {
        chol[i * pp + j] = s / chol[j * pp + j];
      }
    }
  std::vector<double> third(pp * (pp + 1) * (pp + 2) / 6, 0.0);
  std::vector<double> y(pp);
  double kurt = 0.0;
  // y of a block of cases at once, variable by variable (the cases' solves do not wait on each
  // other); each case's operations and the sums' order of cases are those of one case at a time
  using Pair = double __attribute__((vector_size(16)));
  constexpr size_t kBlock = 32;
  std::vector<Pair> block(pp * kBlock / 2);
  for (size_t c0 = 0; c0 < nn; c0 += kBlock) {
    const size_t b = std::min(kBlock, nn - c0);
    double* yb = reinterpret_cast<double*>(block.data());  // variable i of case q at i * kBlock + q
    for (size_t q = 0; q < kBlock; ++q) {
      if (q < b) deviations(c0 + q, d.data());
      for (size_t i = 0; i < pp; ++i) yb[i * kBlock + q] = q < b ? d[i] : 0.0;
    }
    for (size_t i = 0; i < pp; ++i) {
      Pair* yi = block.data() + i * kBlock / 2;
      for (size_t k = 0; k < i; ++k) {
        const double lik = chol[i * pp + k];
        const Pair l = {lik, lik};
        const Pair* yk = block.data() + k * kBlock / 2;
        for (size_t q = 0; q < kBlock / 2; ++q) yi[q] -= l * yk[q];
      }
      const double lii = chol[i * pp + i];
      const Pair diag = {lii, lii};
      for (size_t q = 0; q < kBlock / 2; ++q) yi[q] /= diag;
    }
    for (size_t q = 0; q < b; ++q) {
      double gii = 0.0;
      for (size_t i = 0; i < pp; ++i) {
        y[i] = yb[i * kBlock + q];
        gii += y[i] * y[i];
      }
      kurt += gii * gii;
      addThirdProducts(pp, y.data(), third.data());
    }
  }
  // each T_klm with k >= m >= l stands for the orderings of its indices: 6, 3 or 1 of them
  double skew = 0.0;
  const double* sum = third.data();
  for (size_t k = 0; k < pp; ++k)
    for (size_t m = 0; m <= k; ++m)
      for (size_t l = 0; l <= m; ++l, ++sum) {
        const double orderings = k == l ? 1.0 : (k == m || m == l) ? 3.0 : 6.0;
        skew += orderings * *sum * *sum;
      }

  const double dn = static_cast<double>(n);
  const double dp = static_cast<double>(p);
  r.computed = true;
  r.b1 = skew / (dn * dn);
  r.b2 = kurt / dn;

  // Skewness: Wilson-Hilferty cube root of the chi-square n b1 / 6 with f/6 degrees of freedom.
  const double f = dp * (dp + 1.0) * (dp + 2.0);
  r.z1 = (std::pow(std::max(27.0 * f * f * dn * r.b1, 0.0), kThird) + 4.0 - 3.0 * f) / std::sqrt(12.0 * f);

  // Kurtosis: standardised b2, then the cube-root transform.
  const double q = dp * (dp + 2.0);
  const double x = (r.b2 - q * (dn - 1.0) / (dn + 1.0)) / std::sqrt(8.0 * q / dn);
  const double beta = q / ((dp + 8.0) * (dp + 8.0));
  const double a = 6.0 + std::sqrt(8.0 * dn * beta) * (std::sqrt(dn * beta / 2.0) + std::sqrt(dn * beta / 2.0 + 1.0));
  const double t = (1.0 - 2.0 / a) / (1.0 + x * std::sqrt(2.0 / (a - 4.0)));
  r.z2 = (1.0 - 2.0 / (9.0 * a) - signedCubeRoot(t)) * std::sqrt(a / 2.0) * 3.0;

  r.chi2 = r.z1 * r.z1 + r.z2 * r.z2;
  r.p1 = twoSided(r.z1);
  r.p2 = twoSided(r.z2);
  r.pChi2 = chiSquareTail(r.chi2);
  r.relativeKurtosis = r.b2 / q;
  return r;
}

void mulnor(State& st, int p, std::span<const int> flags, int n, int width, std::span<const double> cases,
            std::span<double> sinv, std::span<const double> means) {
  if (p < 1) return;
  scp(st, "Computing tests of multivariate normality");
  const MultivariateNormality r = mardia(p, flags, n, width, cases, sinv, means);
  if (!r.computed) {
    report(st, " Covariance Matrix not Pos.Def. Tests of Multivariate Normality Can Not be Performed");
    return;
  }
  using engines::fwrite;
  report(st, "");
  report(st, fwrite("(A,F6.3)", {std::string(" Relative Multivariate Kurtosis ="), r.relativeKurtosis}).front());
  report(st, "");
  report(st, " Test of Multivariate Normality for Continuous Variables");
  report(st, "");
  report(st, std::string(12, ' ') + " Skewness                   Kurtosis           Skewness and Kurtosis");
  report(st, "");
  report(st, std::string(6, ' ') + "Value  Z-Score P-Value     Value  Z-Score P-Value      Chi-Square P-Value");
  report(st, std::string(5, ' ') + "------  ------- -------   -------  ------- -------      ---------- -------");
  report(st, fwrite("(1X,F10.3,F9.3,F8.3,F10.3,F9.3,F8.3,F16.3,F8.3)",
                    {r.b1, r.z1, r.p1, r.b2, r.z2, r.p2, r.chi2, r.pChi2})
                 .front());
}

}  // namespace galvir
