// The ML stage from where the optimiser's own steps stop: quasi-Newton steps on the gradient of
// the rule's own likelihood, in the working parameters (the factors of Φ, so that every step
// keeps Φ positive definite), each taken only where it does not lower the likelihood; the
// final-point test in the natural parameters; the finishing steps; what the limit leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "matrix/packed.h"
#include "nonlinear/ml.h"
#include "shared/eigen.h"
#include "shared/linear_solve.h"
#include "shared/settle.h"

namespace nivostat {

namespace {

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i - 1); }

// Whether packed position k (1-based) is on the diagonal.
bool isDiagonal(int k) {
  int i = 1;
  while (i * (i + 1) / 2 < k) ++i;
  return i * (i + 1) / 2 == k;
}

// Solves the packed positive definite a (order n) for b in place; false when a is not.
bool choleskySolve(std::vector<double> a, int n, std::vector<double>& b) {
  for (int j = 1; j <= n; ++j) {
    double s = a[at(j, j)];
    for (int k = 1; k < j; ++k) s -= a[at(j, k)] * a[at(j, k)];
    if (!(s > 0.0) || !std::isfinite(s)) return false;
    a[at(j, j)] = std::sqrt(s);
    for (int i = j + 1; i <= n; ++i) {
      double t = a[at(i, j)];
      for (int k = 1; k < j; ++k) t -= a[at(i, k)] * a[at(j, k)];
      a[at(i, j)] = t / a[at(j, j)];
    }
  }
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k < i; ++k) b[u(i)] -= a[at(i, k)] * b[u(k)];
    b[u(i)] /= a[at(i, i)];
  }
  for (int i = n; i >= 1; --i) {
    for (int k = i + 1; k <= n; ++k) b[u(i)] -= a[at(k, i)] * b[u(k)];
    b[u(i)] /= a[at(i, i)];
  }
  return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

// The packed h (order n) made positive definite for the steps: in correlation form (scaled by
// its absolute diagonal), each eigenvalue replaced by its absolute value and at least 1e-8 of
// the largest; h itself where it is positive definite, its absolute diagonal where the
// eigenvalues fail.
std::vector<double> positiveSteps(const std::vector<double>& h, int n) {
  std::vector<double> probe(static_cast<size_t>(n), 0.0);
  if (choleskySolve(h, n, probe)) return h;
  std::vector<double> scale(static_cast<size_t>(n)), c(h.size()), values(static_cast<size_t>(n)),
      vectors(static_cast<size_t>(n * n)), out(h.size(), 0.0);
  for (int i = 1; i <= n; ++i) {
    const double hii = std::fabs(h[at(i, i)]);
    scale[u(i)] = hii > 0.0 && std::isfinite(hii) ? std::sqrt(hii) : 1.0;
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) c[at(i, j)] = h[at(i, j)] / (scale[u(i)] * scale[u(j)]);
  int k = n;
  if (engines::hfwlm(n, k, c, values, vectors, 0.0, 0) != 0 || k != n) {
    for (int i = 1; i <= n; ++i) out[at(i, i)] = scale[u(i)] * scale[u(i)];
    return out;
  }
  double top = 0.0;
  for (double v : values) top = std::max(top, std::fabs(v));
  for (int t = 1; t <= n; ++t) {
    const double lambda = std::max(std::fabs(values[u(t)]), 1.0e-8 * top);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j)
        out[at(i, j)] += lambda * vectors[u(i) * static_cast<size_t>(n) + u(t)] * vectors[u(j) * static_cast<size_t>(n) + u(t)] *
                         scale[u(i)] * scale[u(j)];
  }
  return out;
}

// The BFGS update of the packed h (order n) by the step v - v0 and the change of gradient
// g - g0; left as it is where the curvature along the step is not positive.
void secantUpdate(std::vector<double>& h, int n, std::span<const double> v, std::span<const double> v0,
                  std::span<const double> g, std::span<const double> g0) {
  const size_t m = static_cast<size_t>(n);
  std::vector<double> s(m), y(m), hs(m, 0.0);
  double ys = 0.0, shs = 0.0;
  for (size_t i = 0; i < m; ++i) s[i] = v[i] - v0[i], y[i] = g[i] - g0[i], ys += y[i] * s[i];
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) hs[u(i)] += h[at(i, k)] * s[u(k)];
  for (size_t i = 0; i < m; ++i) shs += s[i] * hs[i];
  if (!(ys > 0.0) || !(shs > 0.0)) return;
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= i; ++k) h[at(i, k)] += y[u(i)] * y[u(k)] / ys - hs[u(i)] * hs[u(k)] / shs;
}

// f at the working values xf, evaluated on ms; NaN where σ² is not positive or f is not finite.
double criterion(State& st, MlProblem& pr, MlState& ms, std::span<const double> xf) {
  if (!(xf[u(pr.np)] > 0.0)) return NAN;
  std::vector<double> none;
  double f = NAN;
  hessml(st, pr, ms, 1, xf, none, none, f);
  return std::isfinite(f) ? f : NAN;
}

// The smallest eigenvalue of the correlation form of ms's Φ (-1 where it has none).
double phiFloor(const MlProblem& pr, const MlState& ms) {
  PhiShape shape;
  return phiShape(ms.phi, pr.r, shape) ? shape.smallest : -1.0;
}

// The scale of each working parameter: its standard error were the others known, at most its
// own size (where it is not 0) and, for a log-pivot, at most 0.2; the information of the
// moments is far from the likelihood's curvature away from the maximum.
std::vector<double> reach(const MlProblem& pr, const MlState& ms, std::span<const double> xf) {
  std::vector<double> r(static_cast<size_t>(pr.np));
  for (int k = 1; k <= pr.np; ++k) {
    const bool pivot = k <= pr.p && isDiagonal(k);
    const double ikk = 0.5 * pr.units * ms.infoWorking[at(k, k)], size = std::fabs(xf[u(k)]);
    double se = ikk > 0.0 && std::isfinite(ikk) ? 1.0 / std::sqrt(ikk) : INFINITY;
    se = std::min(se, pivot ? 0.2 : size > 0.0 ? size : INFINITY);
    r[u(k)] = std::isfinite(se) ? se : 1.0;
  }
  return r;
}

}  // namespace

std::vector<double> workingGradient(State& st, MlProblem& pr, const MlState& ms, std::span<const double> xf, bool fine) {
  const int np = pr.np;
  const std::vector<double> gamma = pr.gamma;
  MlState tmp = ms;
  std::vector<double> g(static_cast<size_t>(np)), x(xf.begin(), xf.end());
  const std::vector<double> scale = reach(pr, ms, xf);
  auto shifted = [&](int k, double step) {
    x[u(k)] = xf[u(k)] + step;
    const double f = criterion(st, pr, tmp, x);
    x[u(k)] = xf[u(k)];
    return f;
  };
  for (int k = 1; k <= np; ++k) {
    const double h = 1.0e-3 * scale[u(k)];
    const double d1 = shifted(k, h) - shifted(k, -h);
    g[u(k)] = fine ? (8.0 * d1 - (shifted(k, 2.0 * h) - shifted(k, -2.0 * h))) / (12.0 * h) : d1 / (2.0 * h);
  }
  pr.gamma = gamma;
  return g;
}

std::vector<double> naturalGradient(const MlProblem& pr, const MlState& ms, std::span<const double> gw) {
  const int r = pr.r, p = pr.p;
  std::vector<double> g(gw.begin(), gw.end());
  // the working gradient of the factors is J·g_Φ, J(m, k) = ∂Φ_k/∂θ_m
  std::vector<double> a(static_cast<size_t>(p)), d(static_cast<size_t>(r)), b(static_cast<size_t>(p)),
      gt(static_cast<size_t>(p)), jac(static_cast<size_t>(p * p)), w(static_cast<size_t>(p)), v(static_cast<size_t>(r * r));
  for (int i = 1; i <= r; ++i) {
    d[u(i)] = std::exp(ms.x[at(i, i)]);
    for (int j = 1; j < i; ++j) a[at(i, j)] = ms.x[at(i, j)];
    a[at(i, i)] = 1.0;
  }
  transft(r, a, d, b, gt, jac, w, v);
  std::vector<double> rows(static_cast<size_t>(p * p));
  for (int m = 0; m < p; ++m)
    for (int k = 0; k < p; ++k) rows[static_cast<size_t>(m * p + k)] = jac[static_cast<size_t>(k * p + m)];
  std::vector<double> gphi(g.begin(), g.begin() + p);
  if (!engines::solveGeneral(std::move(rows), gphi, static_cast<size_t>(p))) gphi.assign(static_cast<size_t>(p), NAN);
  std::copy(gphi.begin(), gphi.end(), g.begin());
  return g;
}

void mlClimb(State& st, MlProblem& pr, MlState& ms, std::vector<double>& xf, int iter, const MlLine& line) {
  const int np = pr.np;
  const size_t n = static_cast<size_t>(np);
  std::vector<double> g(n), w((n + 1) * (n + 2) / 2);
  double f = 0.0;
  // the point xf: its derivatives, its gradient on the rule and its test
  std::vector<double> gw;
  engines::FinalPointVerdict verdict;
  std::vector<double> floors;
  auto evaluate = [&] {
    hessml(st, pr, ms, 2, xf, g, w, f);
    gw = workingGradient(st, pr, ms, xf);
    verdict = mlFinalPoint(st, pr, ms, naturalGradient(pr, ms, gw));
    floors.push_back(phiFloor(pr, ms));
  };
  auto norm = [&](const std::vector<double>& h) {
    double sq = 0.0;
    for (int i = 1; i <= np; ++i)
      sq += gw[u(i)] * gw[u(i)] / (std::max(std::fabs(f), 1.0e-20) * (std::fabs(h[at(i, i)]) + 1.0e-5));
    return std::sqrt(sq);
  };
  evaluate();
  // the steps' matrix: the information (made positive definite), then secant updates
  std::vector<double> steps = positiveSteps(ms.infoWorking, np);
  std::string boundary;
  for (;; ++iter) {
    if (verdict.passed()) return mlFinish(st, pr, ms, xf, gw, steps);
    if (iter > st.nonlinear.maxiter) break;
    // a Φ singular to the rule's arithmetic: the maximum lies on the boundary
    boundary = singularPhi(ms.phi, pr.r);
    if (!boundary.empty()) break;
    // the quasi-Newton step, halved until it does not lower the likelihood; where no length
    // climbs, the information of the point in place of the secant matrix, once
    std::vector<double> trial(n);
    double ft = NAN;
    bool climbed = false;
    for (int renew = 0; renew < 2 && !climbed; ++renew) {
      if (renew == 1) {
        const std::vector<double> fresh = positiveSteps(ms.infoWorking, np);
        if (steps == fresh) break;
        steps = fresh;
      }
      std::vector<double> d(n);
      for (size_t i = 0; i < n; ++i) d[i] = -gw[i];
      if (!choleskySolve(steps, np, d)) continue;
      // at most ten of the scale of each parameter
      const std::vector<double> scale = reach(pr, ms, xf);
      double longest = 0.0;
      for (size_t i = 0; i < n; ++i) longest = std::max(longest, std::fabs(d[i]) / (10.0 * scale[i]));
      if (longest > 1.0)
        for (double& v : d) v /= longest;
      double s = 1.0;
      for (int h = 0; h < 30 && !climbed; ++h, s *= 0.5) {
        for (size_t i = 0; i < n; ++i) trial[i] = xf[i] + s * d[i];
        ft = criterion(st, pr, ms, trial);
        climbed = ft <= f;
      }
    }
    if (!climbed) break;  // no step climbs: more iterations cannot help
    const std::vector<double> x0 = xf, g0 = gw;
    xf = trial;
    const double shown = norm(steps);
    f = ft;
    line(iter, f, shown);
    evaluate();
    secantUpdate(steps, np, xf, x0, gw, g0);
  }
  // ms holds the last point evaluated, xf's (every trial leaves it elsewhere)
  hessml(st, pr, ms, 2, xf, g, w, f);
  std::vector<std::string> warnings;
  if (!boundary.empty()) {
    warnings.push_back("The ML stage has no solution inside the parameter space: its iterations end on the boundary, " +
                       boundary);
  } else if (iter > st.nonlinear.maxiter) {
    // the limit, not a point where no step climbs
    const std::string reason = " The ML estimates had not converged when the limit of " +
                               std::to_string(st.nonlinear.maxiter) + " iterations (MAXITER) was reached.";
    out(st, reason);
    limitReached(st, reason);
    PhiShape shape;
    phiShape(ms.phi, pr.r, shape);
    char buf[400];
    if (headingSingular(floors) && shape.k > 0) {
      std::snprintf(buf, sizeof buf,
                    "The ML stage stopped short of its solution: its iterations are heading for a singular level-2 "
                    "covariance matrix Phi, where a larger MAXITER is not likely to converge (the smallest eigenvalue of its "
                    "correlation form fell at every iteration to %.1E; the correlation of u%d and u%d is %+.4f)",
                    floors.back(), shape.i, shape.k, shape.correlation);
      warnings.push_back(buf);
    } else {
      warnings.push_back("The ML stage stopped short of its solution: raise MAXITER to " +
                         std::to_string(std::max(2LL * st.nonlinear.maxiter, st.nonlinear.maxiter + 10LL)) + " or more");
    }
  }
  warnings.push_back(engines::final_point_message(verdict));
  for (const auto& l : warnings) {
    out(st, " W_A_R_N_I_N_G: " + l);
    limitReached(st, " " + l);
  }
}

void mlFinish(State& st, MlProblem& pr, MlState& ms, std::vector<double>& xf, const std::vector<double>& tested,
              std::vector<double> steps) {
  const int np = pr.np, nu = pr.units;
  const size_t n = static_cast<size_t>(np);
  std::vector<double> g(n), w((n + 1) * (n + 2) / 2), lastX, lastG;
  double f = ms.mo.f;
  bool fine = false;
  // the point in the working parameters, with the steps' matrix as its information
  auto pointOf = [&](const std::vector<double>& gw, engines::FinalPoint& point, double& objective) {
    if (!lastX.empty()) secantUpdate(steps, np, xf, lastX, gw, lastG);
    lastX = xf;
    lastG = gw;
    point = mlPoint(st, pr, ms, gw);
    point.psd.clear();
    point.values = xf;
    for (int i = 1; i <= np; ++i)
      for (int j = 1; j <= np; ++j) point.information[u(i) * n + u(j)] = 0.5 * nu * steps[at(i, j)];
    objective = 0.5 * nu * f;
    return std::isfinite(objective);
  };
  engines::SettleFit fit;
  fit.point = [&](engines::FinalPoint& point, double& objective, std::string&) {
    hessml(st, pr, ms, 2, xf, g, w, f);
    return pointOf(workingGradient(st, pr, ms, xf, fine), point, objective);
  };
  engines::FinalPoint start;
  if (pointOf(tested, start, fit.start_objective)) fit.start = &start;
  fit.move = [&](const std::vector<double>& v, double& objective) {
    const double ft = criterion(st, pr, ms, v);
    if (!std::isfinite(ft)) return false;
    xf = v;
    objective = 0.5 * nu * ft;
    return true;
  };
  // the steps may worsen f by its rounding (the sums of the rule round far above the rounding
  // unit of f): four times the largest change of f over moves of 1e-9 of the parameters' scales
  engines::SettleCriteria coarse;
  {
    const std::vector<double> scale = reach(pr, ms, xf);
    double spread = 0.0;
    std::vector<double> v(n);
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (size_t k = 0; k < n; ++k) v[k] = xf[k] + ((pattern + (pattern > 1 ? k : 0)) % 2 == 0 ? 1e-9 : -1e-9) * scale[k];
      spread = std::max(spread, std::fabs(criterion(st, pr, ms, v) - f));
    }
    const double units = 4.0 * 0.5 * nu * spread / (std::numeric_limits<double>::epsilon() * std::max(0.5 * nu * std::fabs(f), 1.0));
    if (std::isfinite(units)) coarse.rounding_units = std::max(coarse.rounding_units, units);
  }
  // the steps on the gradient of second order, then on that of fourth order: settled where
  // those reach 1e-6 standard errors, and taken on towards 1e-8 (the eleven digits printed of
  // a response in large units)
  engines::SettleResult settled = engines::settle(fit, coarse);
  fit.start = nullptr;
  if (settled.settled) {
    // the matrix kept, its update renewed: gradients of two orders differ by more than the
    // steps move them
    fine = true;
    lastX.clear();
    engines::SettleCriteria finer = coarse;
    finer.max_step_se = 1.0e-8;
    finer.max_steps = 10;
    const engines::SettleResult last = engines::settle(fit, finer);
    if (!last.settled && !(last.largest_step_se <= 1.0e-6)) settled = last;
  }
  ms.fineSigma = true;
  hessml(st, pr, ms, 2, xf, g, w, f);
  ms.fineSigma = false;
  if (settled.settled) return;
  const std::string reason = "The ML stage did not settle: " + settled.reason;
  out(st, " W_A_R_N_I_N_G: " + reason);
  limitReached(st, " " + reason);
}

}  // namespace nivostat
