/*
 * Computes the pieces of a latent normal model for ordinal variables: thresholds from proportions,
 * one correlation per pair, fitted margins, and the mapping between parameters and a free vector.
 * ct supplies thresholds that pocr holds fixed while it iterates on pcforf. For the whole model,
 * bxtotla unpacks a vector into thresholds and loadings, lator turns the loadings into pair
 * correlations, and xfunct turns thresholds and correlations into cell probabilities and fit. The
 * functions share no state, but they rely on the same threshold order and pair order.
 */
#include "factor/ubn.h"

#include <algorithm>
#include <cmath>

#include "numeric/numeric.h"
#include "shared/distributions.h"

namespace galvir {

namespace {

// Lower bound for cell probabilities and for the information, which keeps logarithms finite and
// divisors positive.
constexpr double kFloor = 1.0e-12;

// Zero-based position in a packed lower triangle, for i >= j: tri(2, 1) = 3 + 1 = 4.
int tri(int i, int j) { return i * (i + 1) / 2 + j; }

// P(X <= a, Y <= b) with the infinite ends of the extended threshold lists handled exactly.
double phi2(double rho, double a, double b, double inf) {
  // The lower ends are tested first, so a corner with one end at -inf and the other at +inf gives
  // 0.
  if (a <= -inf || b <= -inf) return 0.0;
  if (a >= inf) return b >= inf ? 1.0 : alnorm(b);
  if (b >= inf) return alnorm(a);
  return cphi2(rho, a, b);
}

// Derivative of phi2 with respect to rho. It vanishes at an infinite end because the probability
// there no longer depends on rho.
double dens2(double rho, double a, double b, double inf) {
  if (std::fabs(a) >= inf || std::fabs(b) >= inf) return 0.0;
  return sphi2(rho, a, b);
}

// Category a lies between e[a - 1] and e[a]; three categories give {-inf, thr[0], thr[1], inf}.
std::vector<double> extended(const double* thr, int k, double inf) {
  std::vector<double> e(static_cast<size_t>(k) + 1);
  e[0] = -inf;
  for (int a = 1; a < k; ++a) e[a] = thr[a - 1];
  e[k] = inf;
  return e;
}

// The variables' thresholds lie end to end, k - 1 for each. With k = {3, 4, 2}, variable 2 starts
// at 2 + 3 = 5.
int thresholdOffset(const std::vector<int>& k, int var) {
  int off = 0;
  for (int l = 0; l < var; ++l) off += k[l] - 1;
  return off;
}

}  // namespace

std::vector<double> ct(const std::vector<int>& k, const std::vector<int>& iptr, const std::vector<double>& p) {
  std::vector<double> thr;
  for (size_t i = 0; i < k.size(); ++i) {
    double cum = 0.0;
    // The last category is left out because its cumulative proportion is 1, which has no finite
    // quantile. Proportions 0.2, 0.5, 0.3 give the quantiles of 0.2 and 0.7.
    for (int a = 0; a < k[i] - 1; ++a) {
      cum += p[iptr[tri(static_cast<int>(i), static_cast<int>(i))] + a];
      thr.push_back(engines::gauinvorf(cum));
    }
  }
  return thr;
}

void pcforf(double n, int kj, int ki, const int32_t* cnt, const double* thrj, const double* thri,
            double rho, double& f, double& g, double& h) {
  constexpr double inf = 5.0e12;
  const std::vector<double> ej = extended(thrj, kj, inf), ei = extended(thri, ki, inf);
  std::vector<double> P(static_cast<size_t>(ki + 1) * (kj + 1)), D(P.size());
  for (int b = 0; b <= kj; ++b)
    for (int a = 0; a <= ki; ++a) {
      P[b * (ki + 1) + a] = phi2(rho, ei[a], ej[b], inf);
      D[b * (ki + 1) + a] = dens2(rho, ei[a], ej[b], inf);
    }
  // Probability of a rectangle from its four corners; the same differences applied to D give its
  // derivative in rho.
  auto cell = [&](const std::vector<double>& t, int a, int b) {
    return t[b * (ki + 1) + a] - t[b * (ki + 1) + a - 1] - t[(b - 1) * (ki + 1) + a] + t[(b - 1) * (ki + 1) + a - 1];
  };
  f = g = h = 0.0;
  for (int b = 1; b <= kj; ++b)
    for (int a = 1; a <= ki; ++a) {
      const double pi = std::max(cell(P, a, b), kFloor);
      const double d = cell(D, a, b);
      const double c = cnt[(b - 1) * ki + a - 1];
      f -= c * std::log(pi);
      g -= c * d / pi;
      h += d * d / pi;
    }
  // The information is the expected one, n times the sum of d * d / pi, so it is never negative;
  // the floor keeps the Newton quotient g / h defined.
  h = std::max(n * h, kFloor);
}

// Newton iteration on rho from 0.5, kept inside a bracket that is built from the sign of the
// gradient: a negative g puts the minimum above rho, a positive one below.
double pocr(double n, int kj, int ki, const int32_t* cnt, const double* thrj, const double* thri, int& ierr) {
  constexpr double lim = 0.999;
  double rho = 0.5, lo = 0.0, hi = 0.0, glo = 0.0, ghi = 0.0;
  bool haveLo = false, haveHi = false;
  for (int it = 1; it <= 49; ++it) {
    double f, g, h;
    pcforf(n, kj, ki, cnt, thrj, thri, rho, f, g, h);
    const double newton = rho - g / h;
    if (std::fabs(g) < 0.001) {
      ierr = 0;
      return rho;
    }
    if (g < 0.0) {
      if (rho >= lim) {
        ierr = 102;
        return 1.0;
      }
      lo = rho;
      glo = g;
      haveLo = true;
    } else {
      if (rho <= -lim) {
        ierr = 103;
        return -1.0;
      }
      hi = rho;
      ghi = g;
      haveHi = true;
    }
    if (!haveHi) {
      // Until both sides of the bracket exist, a Newton step past the limit is replaced by a move
      // of 0.4. From 0.5 this gives 0.9, then 0.999, and a gradient still negative there ends with
      // 102.
      rho = newton < lim ? newton : std::min(rho + 0.4, lim);
    } else if (!haveLo) {
      rho = newton > -lim ? newton : std::max(rho - 0.4, -lim);
    } else {
      // After ten iterations a Newton point close to hi is no longer accepted. At iteration 20, w
      // = 0.92, so with lo = 0.4 and hi = 0.6 the upper bound is 0.584. Otherwise a secant step on
      // the gradients is taken, or the midpoint when they differ by 100 or more.
      const double w = it <= 10 ? 1.0 : 1.0 - 0.004 * it;
      if (lo <= newton && newton <= w * hi + (1.0 - w) * lo)
        rho = newton;
      else if (ghi - glo < 100.0)
        rho = hi - (hi - lo) * ghi / (ghi - glo);
      else
        rho = 0.5 * (lo + hi);
    }
  }
  ierr = 101;
  return rho;
}

UbnFit xfunct(const std::vector<int>& k, const std::vector<int>& iptr, const std::vector<double>& obs,
              const std::vector<double>& c, const std::vector<double>& thr, const std::vector<double>& r) {
  const int nvar = static_cast<int>(k.size());
  UbnFit u;
  u.fm.assign(iptr.size(), 0.0);
  u.exp.assign(obs.size(), 0.0);
  auto unifit = [&](int i) {
    // The ends are set to 9 here. The outer categories still use exactly 0 and 1, so before the
    // floor the probabilities of a variable sum to one.
    const std::vector<double> e = extended(&thr[thresholdOffset(k, i)], k[i], 9.0);
    double f = c[tri(i, i)];
    for (int a = 1; a <= k[i]; ++a) {
      const double lo = a == 1 ? 0.0 : alnorm(e[a - 1]);
      const double up = a == k[i] ? 1.0 : alnorm(e[a]);
      const double pi = std::max(up - lo, kFloor);
      const int cell = iptr[tri(i, i)] + a - 1;
      u.exp[cell] = pi;
      f -= obs[cell] * std::log(pi);
    }
    u.fm[tri(i, i)] = f;
    u.f += f;
  };
  auto bivfit = [&](int i, int j, double rho) {
    const std::vector<double> ei = extended(&thr[thresholdOffset(k, i)], k[i], 9.0);
    const std::vector<double> ej = extended(&thr[thresholdOffset(k, j)], k[j], 9.0);
    const int ki = k[i], kj = k[j];
    std::vector<double> P(static_cast<size_t>(ki + 1) * (kj + 1));
    // The ends at -9 and 9 go straight to cphi2; the normal tail beyond them is about 1e-19, so it
    // does not affect a cell.
    for (int b = 0; b <= kj; ++b)
      for (int a = 0; a <= ki; ++a) P[b * (ki + 1) + a] = cphi2(rho, ei[a], ej[b]);
    double f = c[tri(i, j)];
    for (int b = 1; b <= kj; ++b)
      for (int a = 1; a <= ki; ++a) {
        const double pi = std::max(P[b * (ki + 1) + a] - P[b * (ki + 1) + a - 1] - P[(b - 1) * (ki + 1) + a] +
                                       P[(b - 1) * (ki + 1) + a - 1],
                                   kFloor);
        const int cell = iptr[tri(i, j)] + (b - 1) * ki + a - 1;
        u.exp[cell] = pi;
        f -= obs[cell] * std::log(pi);
      }
    u.fm[tri(i, j)] = f;
    u.f += f;
  };
  if (nvar > 0) unifit(0);
  // Runs through r in the order in which lator fills it; four variables need six correlations.
  int pair = 0;
  for (int i = 1; i < nvar; ++i) {
    for (int j = 0; j < i; ++j) bivfit(i, j, r[pair++]);
    unifit(i);
  }
  return u;
}

// The logarithms of the gaps can take any real value, which frees a search from the order
// constraint. Thresholds -0.5, 0.5, 2.5 become -0.5, 0, 0.693. They must be strictly increasing on
// entry.
std::vector<double> btlatox(const std::vector<int>& k, int nfac, const std::vector<double>& thr,
                            const std::vector<double>& lam) {
  std::vector<double> x;
  int off = 0;
  for (int kk : k) {
    for (int a = 0; a < kk - 1; ++a) x.push_back(a == 0 ? thr[off] : std::log(thr[off + a] - thr[off + a - 1]));
    off += kk - 1;
  }
  for (size_t i = 0; i < k.size(); ++i)
    for (int f = 0; f < nfac; ++f)
      if (f <= static_cast<int>(i)) x.push_back(lam[i * nfac + f]);
  return x;
}

// Inverse of btlatox, reading x in the same order with one cursor. The exponential makes each gap
// positive, and loadings with f > i stay at the 0 set by assign.
void bxtotla(const std::vector<int>& k, int nfac, const std::vector<double>& x, std::vector<double>& thr,
             std::vector<double>& lam) {
  thr.clear();
  size_t at = 0;
  for (int kk : k)
    for (int a = 0; a < kk - 1; ++a) {
      thr.push_back(a == 0 ? x[at] : thr.back() + std::exp(x[at]));
      ++at;
    }
  lam.assign(k.size() * nfac, 0.0);
  for (size_t i = 0; i < k.size(); ++i)
    for (int f = 0; f < nfac; ++f)
      if (f <= static_cast<int>(i)) lam[i * nfac + f] = x[at++];
}

// Only pairs with i > j are formed; the unit variances of the latent variables are not stored.
std::vector<double> lator(int nvar, int nfac, const std::vector<double>& lam) {
  std::vector<double> r;
  for (int i = 1; i < nvar; ++i)
    for (int j = 0; j < i; ++j) {
      double s = 0.0;
      for (int f = 0; f < nfac; ++f) s += lam[static_cast<size_t>(i) * nfac + f] * lam[static_cast<size_t>(j) * nfac + f];
      r.push_back(s);
    }
  return r;
}

}  // namespace galvir
