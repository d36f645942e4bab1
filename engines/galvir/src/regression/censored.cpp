/*
 * Fits a censored normal regression by maximum likelihood and, separately, estimates the
 * correlation of two censored variables. censorBounds sets the limits that decide which cases
 * count as censored, so it has to run before a fit. censoredFit then takes least-squares start
 * values, lets nwtrapc iterate on crfctgr's value, gradient and inverse Hessian, polishes the
 * result in settleCensored and converts it back to slopes, intercept and sigma. Parameter vectors
 * keep the order slopes, intercept, scale throughout. bivcr searches for the correlation that
 * minimises bivcrf, whose margins bring their own standardized residuals.
 */
#include "regression/censored.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "numeric/numeric.h"
#include "shared/fortran_format.h"
#include "shared/settle.h"

namespace galvir {

namespace {

constexpr double kFloor = 5.0e-12;
constexpr double kGradientTolerance = 5.0e-6;
constexpr double kPivotTolerance = 5.0e-12;
// Counts accepted steps only; shortened retries within one iteration are not limited by it.
constexpr int kIterations = 20;
// ln sqrt(2 pi): the normal density's constant, so that 2F is -2 ln L
constexpr double kLogRoot2Pi = 0.91893853320467274178;

size_t packedAt(size_t i, size_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The complete cases: y, then the covariates.
std::vector<std::vector<double>> complete(const CensoredData& d) {
  std::vector<std::vector<double>> rows;
  // A row length of 0 gives no cases, and an incomplete row at the end of the data is ignored.
  const size_t n = d.rowLength > 0 ? d.cases.size() / static_cast<size_t>(d.rowLength) : 0;
  for (size_t i = 0; i < n; ++i) {
    const double* r = d.cases.data() + i * static_cast<size_t>(d.rowLength);
    std::vector<double> row{r[d.y]};
    for (int c : d.x) row.push_back(r[c]);
    if (std::find(row.begin(), row.end(), d.missing) == row.end()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

void censorBounds(CensoredData& d, double cl, double nl, double cu, double nu) {
  d.lower = cl - 5.0e-7;
  d.upper = cu + 5.0e-7;
  const long nL = std::lround(nl), nU = std::lround(nu);
  // With fewer than two cases the bound moves 1.0 beyond the extreme, so that the extreme itself
  // counts as observed. A lowest value of 3 held by one case gives a lower bound of 2.
  if (nL < 2) d.lower -= 1.0;  // neither a single case nor none censors
  if (nU < 2) d.upper += 1.0;
  if (nL == 0) d.lower = -HUGE_VAL;
  if (nU == 0) d.upper = HUGE_VAL;
  // The statistics record keeps the extremes in single precision: a bound is the data's own
  // extreme value within that precision, so that the exact comparisons find the cases at it.
  auto snap = [&](double& bound, bool lowest) {
    // The tolerance is relative above 1 and absolute below. A bound that arrives as 100.0999985
    // for a data value of 100.1 is 1.5e-6 off, well within 1.0e-4, and becomes exactly 100.1. When
    // no case lies that close, the bound stays as it was.
    const double tol = 1.0e-6 * std::max(1.0, std::fabs(bound));
    const size_t width = d.rowLength > 0 ? static_cast<size_t>(d.rowLength) : 1;
    bool found = false;
    double extreme = bound;
    for (size_t i = static_cast<size_t>(std::max(d.y, 0)); i < d.cases.size(); i += width) {
      const double v = d.cases[i];
      if (v == d.missing || std::fabs(v - bound) > tol) continue;
      if (!found || (lowest ? v < extreme : v > extreme)) extreme = v;
      found = true;
    }
    bound = extreme;
  };
  if (nL >= 2) snap(d.lower, true);
  if (nU >= 2) snap(d.upper, false);
}

double funca(double u) {
  const double p = alnorm(u);
  // Far in the lower tail Phi underflows to 0 and the ratio cannot be formed; there it approaches
  // -u, which keeps the gradient finite.
  return p > 0.0 ? sphi(u) / p : -u;
}

double funcb(double u) {
  const double l = funca(u);
  return -l * (l + u);
}

int crfctgr(const CensoredData& d, std::span<const double> theta, double& f, std::vector<double>& g,
            std::vector<double>& v) {
  const size_t k = d.x.size();
  const size_t np = k + 2;
  const double tau = theta[np - 1];
  f = 0.0;
  g.assign(np, 0.0);
  v.assign(np * (np + 1) / 2, 0.0);
  // Here f is 0 and the gradient and v are zeros, so a caller must look at the return code before
  // it compares f with another value.
  if (tau <= 0.0) return 1;
  std::vector<double> xt(k + 1);
  for (const std::vector<double>& row : complete(d)) {
    const double y = row[0];
    for (size_t j = 0; j < k; ++j) xt[j] = row[j + 1];
    xt[k] = 1.0;
    // The standardized residual (y - b'x) / sigma, written as tau * y - gamma'x. It is linear in
    // the parameters, which keeps the derivatives below short.
    double z = tau * y;
    for (size_t j = 0; j <= k; ++j) z -= theta[j] * xt[j];
    double gg = 0.0, gt = 0.0, hgg = 0.0, hgt = 0.0, htt = 0.0;  // per unit x~ factors
    if (y <= d.lower || y >= d.upper) {
      // Below the bound the case contributes Phi(z), above it 1 - Phi(z) = Phi(-z). Flipping the
      // sign of z lets one set of formulas serve both; the sign cancels in the second derivatives,
      // where it appears twice.
      const double sign = y <= d.lower ? 1.0 : -1.0;
      const double zz = sign * z;
      f -= std::log(std::max(alnorm(zz), kFloor));
      const double l = funca(zz), lp = funcb(zz);
      gg = sign * l;
      gt = -sign * l * y;
      hgg = -lp;
      hgt = lp * y;
      htt = -lp * y * y;
    } else {
      // An observed case contributes the density tau * phi(z), so its -ln is -ln tau + z^2 / 2
      // plus the constant. The -1 / tau in gt and the 1 / tau^2 in htt come from the -ln tau term.
      f += std::log(1.0 / tau) + z * z / 2.0 + kLogRoot2Pi;
      gg = -z;
      gt = z * y - 1.0 / tau;
      hgg = 1.0;
      hgt = -y;
      htt = y * y + 1.0 / (tau * tau);
    }
    for (size_t i = 0; i <= k; ++i) {
      g[i] += gg * xt[i];
      for (size_t j = 0; j <= i; ++j) v[packedAt(i, j)] += hgg * xt[i] * xt[j];
      v[packedAt(np - 1, i)] += hgt * xt[i];
    }
    g[np - 1] += gt;
    v[packedAt(np - 1, np - 1)] += htt;
  }
  std::vector<double> w(np);
  double det = 0.0;
  int ier = 0;
  // Inverts in place: v goes in as the Hessian and comes out as its inverse, which is what the
  // Newton step and the standard errors need.
  ismsl(static_cast<int>(np), v.data(), v.data(), w.data(), det, kPivotTolerance, ier);
  return ier != 0 ? 2 : 0;
}

int nwtrapc(const CensoredData& d, std::vector<double>& theta, double& f, std::vector<double>& v,
            std::vector<std::string>* trace) {
  const size_t np = theta.size();
  std::vector<double> g, gt, vt;
  int ierr = crfctgr(d, theta, f, g, v);
  if (ierr > 0) return ierr;
  if (trace) {
    trace->push_back("");
    trace->push_back(" Iterations");
    trace->push_back(" Iter Ierr            MaxDiff         MaxGrad           -Ln L");
  }
  const double fstart = f;
  double t = 1.0;
  std::vector<double> trial(np), step(np);
  for (int it = 0; it < kIterations; ++it) {
    for (size_t i = 0; i < np; ++i) {
      step[i] = 0.0;
      for (size_t j = 0; j < np; ++j) step[i] += v[packedAt(i, j)] * g[j];
    }
    while (true) {
      double maxGrad = 0.0, maxDiff = 0.0;
      for (double x : g) maxGrad = std::max(maxGrad, std::abs(x));
      for (size_t i = 0; i < np; ++i) {
        // The factor t carries over from one iteration to the next, so a step that was shortened
        // once stays shortened.
        trial[i] = theta[i] - t * step[i];
        maxDiff = std::max(maxDiff, std::abs(t * step[i]));
      }
      double ft = 0.0;
      ierr = crfctgr(d, trial, ft, gt, vt);
      if (trace)
        trace->push_back(engines::fwrite("(2I5,3X,3F16.8)", {static_cast<int64_t>(it + 1), static_cast<int64_t>(ierr),
                                                             maxDiff, maxGrad, ft})
                             .front());
      // maxGrad belongs to theta, not to the trial point. On success the trial is dropped, and
      // theta, f and v still describe the same point.
      if (ierr == 0 && maxGrad < kGradientTolerance) return 0;
      // The error code has to be tested as well as the value, because a trial with tau <= 0
      // reports f = 0, which could pass for an improvement. About 240 cuts by 0.75 bring t below
      // 1e-30.
      if (ierr > 0 || ft > fstart) {
        t *= 0.75;
        if (t < 1.0e-30) return ierr;  // no step left: the last accepted point stands
        continue;
      }
      theta = trial;
      f = ft;
      g = gt;
      v = vt;
      break;
    }
  }
  // Reached after the last accepted step, so the code is 0 here as well: 0 means that the last
  // evaluation worked, not that the gradient test was met.
  return ierr;
}

namespace {

// The finishing steps from the point the iterations reached: Newton steps of its own Hessian,
// halved while -ln L rises, until every step is below 1e-6 standard errors. theta, f and v (the
// packed inverse Hessian) <-- those of the settled point; left as they were when it cannot settle.
void settleCensored(const CensoredData& d, std::vector<double>& theta, double& f, std::vector<double>& v) {
  const size_t np = theta.size();
  // Both callbacks share this point: move writes it, even when it then returns false, and point
  // evaluates whatever it holds. theta itself is left alone until the final evaluation has
  // succeeded.
  std::vector<double> at = theta, g, vv;
  engines::SettleFit fit;
  fit.point = [&](engines::FinalPoint& point, double& objective, std::string& why) {
    if (crfctgr(d, at, objective, g, vv) != 0) {
      why = "the Hessian of -ln L is not positive definite";
      return false;
    }
    point = engines::FinalPoint{};
    point.minimised = true;
    point.values = at;
    point.gradient = g;
    for (size_t i = 0; i < np; ++i) point.names.push_back("parameter " + std::to_string(i + 1));
    // the Hessian: the inverse of the packed inverse
    std::vector<double> h(vv), w(np);
    double det = 0.0;
    int ier = 0;
    ismsl(static_cast<int>(np), h.data(), h.data(), w.data(), det, kPivotTolerance, ier);
    if (ier != 0) {
      why = "the Hessian of -ln L cannot be inverted";
      return false;
    }
    point.information.resize(np * np);
    for (size_t i = 0; i < np; ++i)
      for (size_t j = 0; j < np; ++j) point.information[i * np + j] = h[packedAt(i, j)];
    return true;
  };
  fit.move = [&](const std::vector<double>& values, double& objective) {
    at = values;
    std::vector<double> gg, hv;
    return crfctgr(d, at, objective, gg, hv) == 0 && std::isfinite(objective);
  };
  if (!engines::settle(fit).settled) return;
  double ft = 0.0;
  std::vector<double> gt, vt;
  if (crfctgr(d, at, ft, gt, vt) != 0) return;
  theta = at;
  f = ft;
  v = vt;
}

}  // namespace

CensoredFit censoredFit(const CensoredData& d, std::vector<std::string>* trace) {
  CensoredFit fit;
  auto values = [trace](const std::string& title, const std::vector<double>& x) {
    if (!trace) return;
    trace->push_back(title);
    const std::vector<engines::FItem> items(x.begin(), x.end());
    for (std::string& l : engines::fwrite("(8F12.3)", items)) trace->push_back(std::move(l));
  };
  const std::vector<std::vector<double>> rows = complete(d);
  const size_t k = d.x.size();
  const size_t np = k + 2;
  const double n = static_cast<double>(rows.size());
  fit.n = static_cast<int>(rows.size());
  // moments about the means, divided by n
  std::vector<double> mean(k + 1, 0.0);
  for (const auto& r : rows)
    for (size_t j = 0; j <= k; ++j) mean[j] += r[j] / n;
  std::vector<double> s((k + 1) * (k + 2) / 2, 0.0);
  for (const auto& r : rows)
    for (size_t i = 0; i <= k; ++i)
      for (size_t j = 0; j <= i; ++j) s[packedAt(i, j)] += (r[i] - mean[i]) * (r[j] - mean[j]) / n;
  // start: least squares of y (index 0) on the covariates (1..k)
  std::vector<double> b(np, 0.0);
  // Residual variance: the variance of y less what the covariates explain, b'Sxy, taken off below.
  double resid = s[0];
  if (k > 0) {
    std::vector<double> sxx(k * (k + 1) / 2), w(k);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j <= i; ++j) sxx[packedAt(i, j)] = s[packedAt(i + 1, j + 1)];
    double det = 0.0;
    int ier = 0;
    ismsl(static_cast<int>(k), sxx.data(), sxx.data(), w.data(), det, kPivotTolerance, ier);
    // Index 0 of s is y, so covariate j sits at j + 1 there but at j in sxx.
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j) b[i] += sxx[packedAt(i, j)] * s[packedAt(j + 1, 0)];
    for (size_t i = 0; i < k; ++i) resid -= b[i] * s[packedAt(i + 1, 0)];
  }
  b[k] = mean[0];
  for (size_t i = 0; i < k; ++i) b[k] -= b[i] * mean[i + 1];
  const double df = n - static_cast<double>(k) - 1.0;
  // The moments were divided by n; the factor changes the divisor to n - k - 1. With n = 50 and
  // one covariate it is sqrt(50 / 48) = 1.021. Rounding can push resid slightly below 0, hence the
  // max.
  b[k + 1] = std::sqrt(std::max(resid, 0.0)) * (df > 0.0 ? std::sqrt(n / df) : 1.0);

  std::vector<double> theta(np);
  const double sigma0 = b[k + 1];
  for (size_t i = 0; i <= k; ++i) theta[i] = sigma0 > 0.0 ? b[i] / sigma0 : 0.0;
  // Without residual variance there is no scale to divide by. The zero tau makes nwtrapc return 1
  // at once, and the start values become the result.
  theta[k + 1] = sigma0 > 0.0 ? 1.0 / sigma0 : 0.0;
  values(" Starting Values", b);
  values(" Transformed Starting Values", theta);
  std::vector<double> v;
  fit.error = nwtrapc(d, theta, fit.f, v, trace);
  if (fit.error == 0) settleCensored(d, theta, fit.f, v);
  if (trace) {
    if (fit.error > 0) trace->push_back(" Iterations did not converge");
    std::vector<double> se(np, 0.0);
    if (v.size() == np * (np + 1) / 2)
      for (size_t i = 0; i < np; ++i) se[i] = std::sqrt(std::max(v[packedAt(i, i)], 0.0));
    values(engines::fwrite("(A,I3)", {std::string(" Transformed Estimated Parameters, IERR ="),
                                      static_cast<int64_t>(fit.error)}).front(),
           theta);
    values(" Standard Errors of Transformed Parameters", se);
  }

  fit.b.assign(np, 0.0);
  fit.se.assign(np, 0.0);
  // Without a positive tau there is no way back to sigma, so the least-squares values are returned
  // with zero standard errors.
  if (theta[k + 1] <= 0.0) {
    fit.b = b;
    return fit;
  }
  const double sigma = 1.0 / theta[k + 1];
  for (size_t i = 0; i <= k; ++i) fit.b[i] = theta[i] * sigma;
  fit.b[k + 1] = sigma;
  // J: identity with the last column -(b_1 .. b_k, b_0, sigma); covariance sigma^2 J V J'
  const double s2 = sigma * sigma;
  // From b = gamma / tau, the derivative of b_i is sigma by gamma_i and -sigma * b_i by tau; sigma
  // itself depends on tau alone, with -sigma^2. Taking sigma out of each row leaves J, so for a
  // coefficient c is V_ii - 2 b_i V_i,tau + b_i^2 V_tau,tau.
  std::vector<double> col(np);
  for (size_t i = 0; i < np; ++i) col[i] = -fit.b[i];
  for (size_t i = 0; i < np; ++i) {
    double c = 0.0;
    for (size_t a = 0; a < np; ++a) {
      const double ja = (a == i && i + 1 < np ? 1.0 : 0.0) + (a == np - 1 ? col[i] : 0.0);
      if (ja == 0.0) continue;
      for (size_t b2 = 0; b2 < np; ++b2) {
        const double jb = (b2 == i && i + 1 < np ? 1.0 : 0.0) + (b2 == np - 1 ? col[i] : 0.0);
        if (jb != 0.0) c += ja * v[packedAt(a, b2)] * jb;
      }
    }
    fit.se[i] = c > 0.0 ? std::sqrt(s2 * c) : 0.0;
  }
  values(" Estimated Parameters", fit.b);
  values(" Standard Errors of Estimated Parameters", fit.se);
  return fit;
}

}  // namespace galvir

namespace galvir {

namespace {

// Probability that the first variable lies in (a, b) and the second in (c, d), by inclusion and
// exclusion of four lower-tail probabilities. Callers pass 9.0 or -9.0 for an open end.
double ddcphi2(double a, double b, double c, double d, double rho) {
  return cphi2(rho, b, d) - cphi2(rho, b, c) - cphi2(rho, a, d) + cphi2(rho, a, c);
}

}  // namespace

double bivcrf(const CensoredMargin& x, const CensoredMargin& y, double rho) {
  // One variable at a bound, the other observed: the density of the observed one times the
  // conditional probability of the bound, Phi((z1 - rho z2) / s) phi(z2), with s = sqrt(1 - rho^2).
  const double s = std::sqrt(1.0 - rho * rho);
  double f = 0.0, li = 0.0;
  for (size_t i = 0; i < x.value.size(); ++i) {
    const double xv = x.value[i], yv = y.value[i], zx = x.z[i], zy = y.z[i];
    // Whether a case sits at a bound is decided by exact equality, so the values and the bounds
    // must agree to the last bit. An infinite bound matches no finite value, which leaves that
    // side uncensored.
    const bool xIn = x.lower < xv && xv < x.upper, yIn = y.lower < yv && yv < y.upper;
    if (xIn && yIn)
      li = sphi2(rho, zx, zy);
    else if (xv == x.lower && yv == y.lower)
      li = cphi2(rho, zx, zy);
    else if (xv == x.lower && yIn)
      li = alnorm((zx - rho * zy) / s) * sphi(zy);
    else if (xv == x.upper && yIn)
      li = (1.0 - alnorm((zx - rho * zy) / s)) * sphi(zy);
    else if (yv == y.upper && xIn)
      li = (1.0 - alnorm((zy - rho * zx) / s)) * sphi(zx);
    else if (yv == y.lower && xIn)
      li = alnorm((zy - rho * zx) / s) * sphi(zx);
    else if (xv == x.lower && yv == y.upper)
      li = ddcphi2(-9.0, zx, zy, 9.0, rho);
    else if (xv == x.upper && yv == y.upper)
      li = ddcphi2(zx, 9.0, zy, 9.0, rho);
    else if (xv == x.upper && yv == y.lower)
      li = ddcphi2(zx, 9.0, -9.0, zy, rho);
    f -= std::log(std::max(li, 1.0e-12));
  }
  return f;
}

double bivcr(const CensoredMargin& x, const CensoredMargin& y, std::vector<std::string>* trace) {
  double rho = 0.5;
  double ra = 0.0, ga = 0.0, rb = 0.0, gb = 0.0;
  bool haveA = false, haveB = false;
  const double step = 0.1f;
  if (trace) trace->push_back("");
  for (int it = 1; it <= 100; ++it) {
    const double f = bivcrf(x, y, rho);
    // 2000000 is 1 / 5.0e-7. The search keeps rho within 0.999 in size, so the shifted point still
    // lies below 1 and s stays above 0.
    const double g = (bivcrf(x, y, rho + 5.0e-7) - f) * 2000000.0;
    if (trace) trace->push_back(engines::fwrite("(I6,3F14.6)", {static_cast<int64_t>(it), rho, f, g}).front());
    if (std::abs(g) < 0.001) break;
    // A positive slope puts the minimum below rho, so ra is the upper end of the bracket and rb
    // the lower. If the slope still points outward at an edge, the result is exactly -1 or 1.
    if (g >= 0.0) {
      if (rho <= -0.999) return -1.0;
      ra = rho;
      ga = g;
      haveA = true;
    } else {
      if (rho >= 0.999) return 1.0;
      rb = rho;
      gb = g;
      haveB = true;
    }
    // With both ends known, take the zero of the line through them: ra = 0.5, ga = 30 and rb =
    // 0.4, gb = -10 give 0.5 - 0.1 * 30 / 40 = 0.425. The divisor cannot vanish, as ga >= 0 and gb
    // < 0. Until then rho walks in steps of 0.1.
    if (haveA && haveB)
      rho = ra + (rb - ra) * ga / (ga - gb);
    else if (haveA)
      rho = std::max(rho - step, -0.999);
    else
      rho = std::min(rho + step, 0.999);
  }
  return rho;
}

}  // namespace galvir
