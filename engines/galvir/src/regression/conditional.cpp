/*
 * Estimates correlations between residuals of ordinal and continuous variables given covariates,
 * their standard errors, and continuous scores for the ordinal variables. mfrho runs a
 * one-dimensional search on the value and slope from ooxf for two ordinal variables, or from ocxf
 * for a mixed pair. flinfo takes a correlation and inverts the information matrix of all
 * parameters of an ordinal pair. trfd works on the whole set of variables at once. They share the
 * same view of the data: linear gives the covariate part, and the category bounds are thresholds
 * less that part.
 */
#include "regression/conditional.h"

#include <algorithm>
#include <cmath>

#include "moments/resample.h"
#include "numeric/numeric.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

// Takes the place of infinity for the outer categories; the normal density at 9 is about 1e-18, so
// the terms for these ends vanish.
constexpr double kBound = 9.0;
constexpr double kFloor = 1.0e-6;
// The search stays within this distance of 0, so that 1 - rho^2 remains positive.
constexpr double kEdge = 0.9995;

double at(const FixedCases& d, int i, int col) {
  return d.cases[static_cast<size_t>(i) * static_cast<size_t>(d.rowLength) + static_cast<size_t>(col)];
}

double linear(const FixedCases& d, const ResidualVariable& v, int i) {
  double eta = 0.0;
  for (size_t a = 0; a < d.x.size(); ++a) eta += v.beta[a] * at(d, i, d.x[a]);
  return eta;
}

// the bounds of category c (1-based) less eta
double upperBound(const ResidualVariable& v, int c, double eta) {
  // k categories have k - 1 thresholds. With k = 3, category 2 lies between tau[0] and tau[1], and
  // category 3 runs from tau[1] to 9.
  return c >= v.k ? kBound : v.tau[static_cast<size_t>(c - 1)] - eta;
}
double lowerBound(const ResidualVariable& v, int c, double eta) {
  return c < 2 ? -kBound : v.tau[static_cast<size_t>(c - 2)] - eta;
}

double rectangle(double rho, double l1, double u1, double l2, double u2) {
  return cphi2(rho, u1, u2) - cphi2(rho, u1, l2) - cphi2(rho, l1, u2) + cphi2(rho, l1, l2);
}
// Derivative of rectangle with respect to rho, since the derivative of the bivariate normal
// distribution function by rho is its density.
double rectangleDensity(double rho, double l1, double u1, double l2, double u2) {
  return sphi2(rho, u1, u2) - sphi2(rho, u1, l2) - sphi2(rho, l1, u2) + sphi2(rho, l1, l2);
}

size_t packedAt(size_t i, size_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

}  // namespace

void ooxf(const FixedCases& d, const ResidualVariable& v1, const ResidualVariable& v2, double rho, double& l,
          double& g) {
  l = g = 0.0;
  for (int i = 0; i < d.m; ++i) {
    const int c1 = static_cast<int>(at(d, i, v1.column));
    const int c2 = static_cast<int>(at(d, i, v2.column));
    const double e1 = linear(d, v1, i), e2 = linear(d, v2, i);
    const double u1 = upperBound(v1, c1, e1), l1 = lowerBound(v1, c1, e1);
    const double u2 = upperBound(v2, c2, e2), l2 = lowerBound(v2, c2, e2);
    const double p = std::max(rectangle(rho, l1, u1, l2, u2), kFloor);
    l -= std::log(p);
    g -= rectangleDensity(rho, l1, u1, l2, u2) / p;
  }
}

void ocxf(const FixedCases& d, const ResidualVariable& o, const ResidualVariable& c, double rho, double& l,
          double& g) {
  l = g = 0.0;
  const double s = 1.0 / std::sqrt(1.0 - rho * rho);
  for (int i = 0; i < d.m; ++i) {
    const int q = static_cast<int>(at(d, i, o.column));
    const double eo = linear(d, o, i);
    // The standardized residual of the continuous variable. Its own density does not involve rho
    // and is left out of l, so l is -ln L only up to a constant.
    const double e = (at(d, i, c.column) - linear(d, c, i)) / c.sigma;
    const double u = q >= o.k ? kBound : s * (o.tau[static_cast<size_t>(q - 1)] - eo - rho * e);
    const double lo = q < 2 ? -kBound : s * (o.tau[static_cast<size_t>(q - 2)] - eo - rho * e);
    const double p = std::max(alnorm(u) - alnorm(lo), kFloor);
    // Differentiating u = s * (tau - eta - rho * e) gives s * (s * rho * u - e), because the
    // derivative of s is rho * s^3. The same holds for lo.
    const double dp = s * (sphi(u) * (s * rho * u - e) - sphi(lo) * (s * rho * lo - e));
    l -= std::log(p);
    g -= dp / p;
  }
}

ConditionalCorrelation mfrho(const FixedCases& d, const ResidualVariable& v1, const ResidualVariable& v2,
                             bool same, std::span<const double> sxx,
                             const std::function<void(const std::string&)>& trace) {
  ConditionalCorrelation r;
  if (v1.k == 0 && v2.k == 0) return r;
  double rho = 1.0;
  if (!same) {
    rho = 0.5;
    double lo = -kEdge, hi = kEdge, gLo = 0.0, gHi = 0.0;
    bool haveLo = false, haveHi = false;
    const float step = 0.4f;
    // Stands unless the search ends otherwise: 0 for a slope below 0.001, 102 or 103 when the
    // slope still points outward at the upper or lower edge.
    r.status = 101;
    if (trace) trace("  ITER      R         F(R)         G(R)");
    for (int k = 1; k <= 49; ++k) {
      double l = 0.0, g = 0.0;
      if (v1.k > 0 && v2.k > 0)
        ooxf(d, v1, v2, rho, l, g);
      else if (v1.k > 0)
        ocxf(d, v1, v2, rho, l, g);
      else
        ocxf(d, v2, v1, rho, l, g);
      if (trace) trace(engines::fwrite("(I4,F12.8,2F12.4)", {static_cast<int64_t>(k), rho, l, g}).front());
      if (std::abs(g) < 0.001) {
        r.status = 0;
        break;
      }
      // l is minimised, so a positive slope puts the solution below rho, and rho becomes the upper
      // end of the bracket.
      if (g >= 0.0) {
        if (rho <= -kEdge) {
          rho = -1.0;
          r.status = 103;
          break;
        }
        hi = rho;
        gHi = g;
        haveHi = true;
      } else {
        if (rho >= kEdge) {
          rho = 1.0;
          r.status = 102;
          break;
        }
        lo = rho;
        gLo = g;
        haveLo = true;
      }
      // Halve the bracket while the slopes differ by 100 or more, otherwise interpolate. lo = 0.1,
      // gLo = -20 and hi = 0.5, gHi = 60 differ by 80, which gives 0.5 - 0.4 * 60 / 80 = 0.2;
      // halving would give 0.3.
      if (haveLo && haveHi) {
        rho = (lo + hi) / 2.0;
        if (gHi - gLo < 100.0) rho = hi - (hi - lo) * gHi / (gHi - gLo);
      } else if (haveHi) {
        rho = std::max(rho - step, -kEdge);
      } else {
        rho = std::min(rho + step, kEdge);
      }
    }
  }
  r.rho = rho;
  // The part of the association that runs through the covariates, beta1' Sxx beta2. It is added to
  // the residual correlation whatever status the search ended with.
  double q = 0.0;
  for (size_t a = 0; a < d.x.size(); ++a)
    for (size_t b = 0; b < d.x.size(); ++b) q += v1.beta[a] * sxx[packedAt(a, b)] * v2.beta[b];
  r.element = rho + q;
  return r;
}

double flinfo(const FixedCases& d, const ResidualVariable& v1, const ResidualVariable& v2, double rho) {
  const int k1 = v1.k, k2 = v2.k;
  const int f = static_cast<int>(d.x.size());
  // Order of the parameters: k1 - 1 and k2 - 1 thresholds, f slopes for each variable, and rho
  // last. With k1 = 3, k2 = 4 and f = 2 that is 2 + 3 + 2 + 2 + 1 = 10.
  const int m = k1 + k2 + 2 * f - 1;
  // rho has to lie strictly between -1 and 1, so the exact 1 or -1 that mfrho can return is not a
  // usable argument.
  const double s = 1.0 / std::sqrt(1.0 - rho * rho);
  std::vector<double> info(static_cast<size_t>(m) * static_cast<size_t>(m + 1) / 2, 0.0);
  std::vector<double> dv(static_cast<size_t>(m)), d1(static_cast<size_t>(k1 + 1)), d2(static_cast<size_t>(k2 + 1));
  std::vector<double> xs(static_cast<size_t>(f));
  for (int c = 0; c < d.m; ++c) {
    const double e1 = linear(d, v1, c), e2 = linear(d, v2, c);
    for (int a = 0; a < f; ++a) xs[static_cast<size_t>(a)] = static_cast<float>(at(d, c, d.x[static_cast<size_t>(a)]));
    for (int i = 1; i <= k1; ++i) {
      const double u1 = upperBound(v1, i, e1), l1 = lowerBound(v1, i, e1);
      for (int j = 1; j <= k2; ++j) {
        const double u2 = upperBound(v2, j, e2), l2 = lowerBound(v2, j, e2);
        // D1(k), D2(k); index 0 and K stay 0
        std::fill(d1.begin(), d1.end(), 0.0);
        std::fill(d2.begin(), d2.end(), 0.0);
        for (int k = 1; k < k1; ++k) {
          const double a = v1.tau[static_cast<size_t>(k - 1)] - e1;
          // Density of the first variable at its threshold times the probability that the second
          // falls in category j given that value. This is how fast the cell probability changes as
          // the threshold moves.
          d1[static_cast<size_t>(k)] = sphi(a) * (alnorm(s * (u2 - rho * a)) - alnorm(s * (l2 - rho * a)));
        }
        for (int k = 1; k < k2; ++k) {
          const double b = v2.tau[static_cast<size_t>(k - 1)] - e2;
          d2[static_cast<size_t>(k)] = sphi(b) * (alnorm(s * (u1 - rho * b)) - alnorm(s * (l1 - rho * b)));
        }
        const double p = std::max(rectangle(rho, l1, u1, l2, u2), kFloor);
        std::fill(dv.begin(), dv.end(), 0.0);
        // dpijdtk
        for (int k = 1; k < k1; ++k)
          dv[static_cast<size_t>(k - 1)] = k == i ? d1[static_cast<size_t>(k)] : k == i - 1 ? -d1[static_cast<size_t>(k)] : 0.0;
        for (int k = 1; k < k2; ++k)
          dv[static_cast<size_t>(k1 - 1 + k - 1)] =
              k == j ? d2[static_cast<size_t>(k)] : k == j - 1 ? -d2[static_cast<size_t>(k)] : 0.0;
        for (int a = 0; a < f; ++a) {
          // A larger eta lowers both bounds of the category, so the signs are the reverse of those
          // for the thresholds.
          dv[static_cast<size_t>(k1 + k2 - 2 + a)] =
              xs[static_cast<size_t>(a)] * (d1[static_cast<size_t>(i - 1)] - d1[static_cast<size_t>(i)]);
          dv[static_cast<size_t>(k1 + k2 - 2 + f + a)] =
              xs[static_cast<size_t>(a)] * (d2[static_cast<size_t>(j - 1)] - d2[static_cast<size_t>(j)]);
        }
        dv[static_cast<size_t>(m - 1)] = rectangleDensity(rho, l1, u1, l2, u2);
        // Expected information: every cell of the table counts for every case, weighted by 1 / p,
        // and the observed categories are not used.
        for (int a = 0; a < m; ++a)
          for (int b = 0; b <= a; ++b)
            info[packedAt(static_cast<size_t>(a), static_cast<size_t>(b))] +=
                dv[static_cast<size_t>(a)] * dv[static_cast<size_t>(b)] / p;
      }
    }
  }
  std::vector<double> w(static_cast<size_t>(m));
  double det = 0.0;
  int ier = 0;
  ismsl(m, info.data(), info.data(), w.data(), det, 5.0e-10, ier);
  if (ier != 0) return 0.0;
  // rho is the last parameter, so the last diagonal element of the inverse is its variance, with
  // the uncertainty of thresholds and slopes allowed for.
  const double v = info[packedAt(static_cast<size_t>(m - 1), static_cast<size_t>(m - 1))];
  return v > 0.0 ? std::sqrt(v) : 0.0;
}

// The generalised residual E[z - eta | category c] of an ordered probit.
double generalisedResidual(const ResidualVariable& v, int c, double eta) {
  // The mean of a standard normal cut off above at a. For a = 0 this is -0.399 / 0.5 = -0.798. The
  // floors here and below keep the divisors away from 0 in nearly empty categories.
  if (c <= 1) {
    const double a = v.tau[0] - eta;
    return -sphi(a) / std::max(alnorm(a), 1.0e-300);
  }
  const double b = v.tau[static_cast<size_t>(c - 2)] - eta;
  if (c >= v.k) return sphi(b) / (1.0 - std::min(alnorm(b), 0.999999999999));
  const double a = v.tau[static_cast<size_t>(c - 1)] - eta;
  return -(sphi(a) - sphi(b)) / std::max(alnorm(a) - alnorm(b), 1.0e-12);
}

int trfd(const FixedCases& d, const std::vector<ResidualVariable>& vars, std::span<const double> r, double n,
         std::vector<double>& scores) {
  const int m = static_cast<int>(vars.size());
  const size_t mm = static_cast<size_t>(m);
  std::vector<double> t(static_cast<size_t>(d.m) * mm), eta(static_cast<size_t>(d.m) * mm);
  std::vector<double> c(mm * (mm + 1) / 2, 0.0);
  for (int i = 0; i < d.m; ++i) {
    double* ti = t.data() + static_cast<size_t>(i) * mm;
    for (size_t v = 0; v < mm; ++v) {
      const ResidualVariable& rv = vars[v];
      eta[static_cast<size_t>(i) * mm + v] = linear(d, rv, i);
      ti[v] = rv.k > 0 ? generalisedResidual(rv, static_cast<int>(at(d, i, rv.column)), linear(d, rv, i)) : 0.0;
    }
    for (size_t a = 0; a < mm; ++a)
      for (size_t b = 0; b <= a; ++b) c[packedAt(a, b)] += ti[a] * ti[b];
  }
  // The divisor comes from the caller's n, not from the number of rows d.m.
  for (double& e : c) e /= n - 1.0;
  // A = L1 L2^-1 (R = L1 L1', C = L2 L2'): the residuals whitened, then given the correlations R
  std::vector<double> l1, l2;
  if (triang(m, std::vector<double>(r.begin(), r.end()), l1, 1.0e-10, 0) != 0) return 1;
  if (triang(m, c, l2, 1.0e-10, 1) != 0) return 1;
  std::vector<double> a(mm * mm, 0.0);  // by columns
  for (size_t row = 0; row < mm; ++row)
    for (size_t col = 0; col < mm; ++col) {
      // Both factors are stored by columns. l2 is multiplied as it stands, so triang has to
      // deliver it already inverted, unlike l1.
      double s = 0.0;
      for (size_t k = 0; k < mm; ++k) s += l1[k * mm + row] * l2[col * mm + k];
      a[col * mm + row] = s;
    }
  // Continuous variables and other columns pass through unchanged. A failed factorisation returns
  // earlier and leaves scores as the caller had it.
  scores.assign(d.cases.begin(), d.cases.end());
  for (int i = 0; i < d.m; ++i) {
    const double* ti = t.data() + static_cast<size_t>(i) * mm;
    for (size_t v = 0; v < mm; ++v) {
      if (vars[v].k == 0) continue;
      double s = eta[static_cast<size_t>(i) * mm + v];
      for (size_t l = 0; l < mm; ++l) s -= a[l * mm + v] * ti[l];
      scores[static_cast<size_t>(i) * static_cast<size_t>(d.rowLength) + static_cast<size_t>(vars[v].column)] = s;
    }
  }
  return 0;
}

}  // namespace galvir
