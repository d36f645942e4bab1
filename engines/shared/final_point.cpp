#include "shared/final_point.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "shared/jacobi.h"
#include "shared/settle.h"

namespace engines {
namespace {

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.4G", v);
  return buf;
}

// Extreme eigenvalues of a symmetric matrix given by rows (the lower triangle is read).
void extreme_eigenvalues(const FinalPointMatrix& m, double& smallest, double& largest_abs) {
  const int n = m.order;
  std::vector<double> a(static_cast<std::size_t>(n) * (n + 1) / 2), v, e;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      a[static_cast<std::size_t>(indx(i, j) - 1)] = m.values[static_cast<std::size_t>((i - 1) * n + (j - 1))];
  jacobi(n, a, v, e, 1.0e-12);
  smallest = 0.0;
  largest_abs = 0.0;
  for (int k = 0; k < n; ++k) {
    smallest = k == 0 ? e[0] : std::min(smallest, e[static_cast<std::size_t>(k)]);
    largest_abs = std::max(largest_abs, std::fabs(e[static_cast<std::size_t>(k)]));
  }
}

// The information of the free parameters in correlation form, factored in the parameters'
// order; a parameter whose pivot is too small (linearly dependent on those before it) or
// whose diagonal is not positive is left out.
struct Factor {
  std::vector<int> kept;       // parameters in the factor, in order
  std::vector<double> scale;   // per parameter: sqrt of its diagonal of the information
  std::vector<double> rinv;    // inverse of the kept correlation-form matrix, k x k by rows
};

Factor factor_information(const FinalPoint& p, const std::vector<int>& free_params, double tol,
                          std::vector<int>& unidentified) {
  const std::size_t n = p.names.size();
  Factor f;
  f.scale.assign(n, 0.0);
  auto info = [&](int i, int j) { return p.information[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)]; };
  for (std::size_t i = 0; i < n; ++i) {
    const double d = info(static_cast<int>(i), static_cast<int>(i));
    if (std::isfinite(d) && d > 0.0) f.scale[i] = std::sqrt(d);
  }
  // Cholesky factor L of the kept rows, row by row
  std::vector<std::vector<double>> l;
  for (int j : free_params) {
    bool finite = f.scale[static_cast<std::size_t>(j)] > 0.0;
    for (int k : f.kept) finite = finite && std::isfinite(info(j, k));
    if (!finite) {
      unidentified.push_back(j);
      continue;
    }
    const std::size_t m = f.kept.size();
    std::vector<double> row(m + 1, 0.0);
    double pivot = 1.0;
    for (std::size_t c = 0; c < m; ++c) {
      const int k = f.kept[c];
      double s = info(j, k) / (f.scale[static_cast<std::size_t>(j)] * f.scale[static_cast<std::size_t>(k)]);
      for (std::size_t t = 0; t < c; ++t) s -= row[t] * l[c][t];
      row[c] = s / l[c][c];
      pivot -= row[c] * row[c];
    }
    if (!(pivot > tol)) {
      unidentified.push_back(j);
      continue;
    }
    row[m] = std::sqrt(pivot);
    l.push_back(std::move(row));
    f.kept.push_back(j);
  }
  // inverse of L L' column by column
  const std::size_t k = f.kept.size();
  f.rinv.assign(k * k, 0.0);
  std::vector<double> y(k);
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t i = 0; i < k; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (std::size_t t = 0; t < i; ++t) s -= l[i][t] * y[t];
      y[i] = s / l[i][i];
    }
    for (std::size_t i = k; i-- > 0;) {
      double s = y[i];
      for (std::size_t t = i + 1; t < k; ++t) s -= l[t][i] * f.rinv[t * k + c];
      f.rinv[i * k + c] = s / l[i][i];
    }
  }
  return f;
}

// The last information factored and its factor: the final-point test, the settling steps and an
// engine's own steps at one point (one information, one set of free parameters) share one
// factorization.
struct FactorMemo {
  bool valid = false;
  std::vector<double> information;
  std::vector<int> free_params;
  double tol = 0.0;
  Factor factor;
  std::vector<int> unidentified;
};

// factor_information(p, free_params, tol, unidentified), from the memo where p's information,
// free_params and tol are those of the last call (the reference is good until the next call).
const Factor& factored(const FinalPoint& p, const std::vector<int>& free_params, double tol,
                       std::vector<int>& unidentified) {
  thread_local FactorMemo memo;
  const bool same = memo.valid && memo.tol == tol && memo.free_params == free_params &&
                    memo.information.size() == p.information.size() &&
                    (p.information.empty() ||
                     std::memcmp(memo.information.data(), p.information.data(), p.information.size() * sizeof(double)) == 0);
  if (!same) {
    memo.valid = false;
    memo.unidentified.clear();
    memo.factor = factor_information(p, free_params, tol, memo.unidentified);
    memo.information = p.information;
    memo.free_params = free_params;
    memo.tol = tol;
    memo.valid = true;
  }
  unidentified.insert(unidentified.end(), memo.unidentified.begin(), memo.unidentified.end());
  return memo.factor;
}

}  // namespace

const char* final_point_part_name(FinalPointPart part) {
  switch (part) {
    case FinalPointPart::admissible: return "admissible";
    case FinalPointPart::stationary: return "stationary";
    case FinalPointPart::estimable: return "estimable";
    case FinalPointPart::none: break;
  }
  return "";
}

std::string final_point_message(const FinalPointVerdict& v) {
  if (v.passed()) return "";
  return std::string("The final point is not a solution (not ") + final_point_part_name(v.failed) + "): " + v.reason;
}

FinalPointVerdict test_final_point(const FinalPoint& p, const FinalPointThresholds& t) {
  const std::size_t n = p.names.size();
  if (p.values.size() != n || p.gradient.size() != n || p.information.size() != n * n ||
      (!p.bounds.empty() && p.bounds.size() != n) || (!p.standard_errors.empty() && p.standard_errors.size() != n))
    throw std::invalid_argument("final point: the sizes of the parameter vectors differ");
  for (const auto& m : p.psd)
    if (m.order < 0 || m.values.size() != static_cast<std::size_t>(m.order) * static_cast<std::size_t>(m.order))
      throw std::invalid_argument("final point: matrix " + m.name + " does not hold order x order values");

  FinalPointVerdict v;
  v.standard_errors.assign(n, 0.0);
  auto fail = [&v](FinalPointPart part, std::string reason, int parameter) {
    v.failed = part;
    v.reason = std::move(reason);
    v.parameter = parameter;
    v.boundary_maximum = false;
    return v;
  };
  auto bound = [&p](std::size_t i) { return p.bounds.empty() ? FinalPointBound::none : p.bounds[i]; };
  const double sign = p.minimised ? -1.0 : 1.0;
  auto grad = [&](std::size_t i) { return sign * p.gradient[i]; };

  // admissible: values and matrices
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(p.values[i])) return fail(FinalPointPart::admissible, "the value of " + p.names[i] + " is not a number", static_cast<int>(i));
  for (const auto& m : p.psd) {
    for (double x : m.values)
      if (!std::isfinite(x)) return fail(FinalPointPart::admissible, m.name + " holds a value that is not a number", -1);
    if (m.order == 0) continue;
    double smallest = 0.0, largest = 0.0;
    extreme_eigenvalues(m, smallest, largest);
    if (smallest < -t.psd_tolerance * largest || !std::isfinite(smallest)) {
      v.smallest_eigenvalue = smallest;
      return fail(FinalPointPart::admissible,
                  m.name + " is not positive semi-definite: its smallest eigenvalue is " + number(smallest), -1);
    }
  }

  std::vector<int> free_params, held;
  for (std::size_t i = 0; i < n; ++i) (bound(i) == FinalPointBound::none ? free_params : held).push_back(static_cast<int>(i));
  std::vector<int> unidentified;
  const Factor& f = factored(p, free_params, t.identify_tolerance, unidentified);
  const std::size_t k = f.kept.size();

  // Newton step of the identified free parameters, scaled: z = R^-1 D^-1 g
  std::vector<double> gs(k), z(k, 0.0);
  bool gradient_finite = true;
  for (int j : free_params) gradient_finite = gradient_finite && std::isfinite(p.gradient[static_cast<std::size_t>(j)]);
  for (std::size_t a = 0; a < k; ++a) gs[a] = grad(static_cast<std::size_t>(f.kept[a])) / f.scale[static_cast<std::size_t>(f.kept[a])];
  double rise = 0.0;
  const auto newton = [&] {
    rise = 0.0;
    for (std::size_t a = 0; a < k; ++a) {
      z[a] = 0.0;
      for (std::size_t b = 0; b < k; ++b) z[a] += f.rinv[a * k + b] * gs[b];
      rise += 0.5 * gs[a] * z[a];
    }
  };
  newton();
  // a step within the rounding of the value (rounding_units): the step and rise of the others
  std::vector<char> rounding(k, 0);
  bool anyRounding = false;
  for (std::size_t a = 0; a < k && t.rounding_units > 0.0; ++a) {
    const std::size_t j = static_cast<std::size_t>(f.kept[a]);
    if (j < p.values.size() &&
        std::fabs(z[a]) / f.scale[j] <= t.rounding_units * std::numeric_limits<double>::epsilon() * std::fabs(p.values[j])) {
      rounding[a] = 1;
      anyRounding = true;
    }
  }
  if (anyRounding) {
    for (std::size_t a = 0; a < k; ++a)
      if (rounding[a]) gs[a] = 0.0;
    newton();
  }
  for (std::size_t a = 0; a < k; ++a)
    v.standard_errors[static_cast<std::size_t>(f.kept[a])] = std::sqrt(f.rinv[a * k + a]) / f.scale[static_cast<std::size_t>(f.kept[a])];

  // admissible: at a held parameter the gradient after the free parameters are optimised
  // (g_b - I_bA I_AA^-1 g_A) must not point into the space
  for (int b : held) {
    const std::size_t bi = static_cast<std::size_t>(b);
    if (bound(bi) == FinalPointBound::fixed) continue;
    const double inward = bound(bi) == FinalPointBound::lower ? 1.0 : -1.0;
    std::vector<double> u(k);
    for (std::size_t a = 0; a < k; ++a)
      u[a] = p.information[bi * n + static_cast<std::size_t>(f.kept[a])] / f.scale[static_cast<std::size_t>(f.kept[a])];
    double slope = grad(bi), curvature = p.information[bi * n + bi];
    for (std::size_t a = 0; a < k; ++a) {
      double ru = 0.0;
      for (std::size_t c = 0; c < k; ++c) ru += f.rinv[a * k + c] * u[c];
      slope -= u[a] * z[a];
      curvature -= u[a] * ru;
    }
    slope *= inward;
    if (!std::isfinite(slope) || !std::isfinite(curvature))
      return fail(FinalPointPart::admissible, "the slope of the objective at the bound of " + p.names[bi] + " is not a number", b);
    if (slope <= 0.0) continue;
    const double flat = t.identify_tolerance * std::max(p.information[bi * n + bi], 0.0);
    const std::string rises = "the objective rises from the bound of " + p.names[bi] + " into the parameter space";
    // no curvature in the held direction: the information is singular there, and the
    // parameter has no standard error to measure a step in
    if (!(curvature > flat))
      return fail(FinalPointPart::admissible,
                  rises + " (the information is singular in its direction: it has no standard error)", b);
    const double step = slope / std::sqrt(curvature);
    const double up = p.printed_digit > 0.0 ? 0.5 * step * step / p.printed_digit : 0.0;
    if (step > t.max_step_se || up > t.max_rise_digits)
      return fail(FinalPointPart::admissible, rises + " (a step of " + number(step) + " standard errors)", b);
  }

  // stationary
  if (!gradient_finite) {
    for (int j : free_params)
      if (!std::isfinite(p.gradient[static_cast<std::size_t>(j)]))
        return fail(FinalPointPart::stationary, "the gradient for " + p.names[static_cast<std::size_t>(j)] + " is not a number", j);
  }
  int worst = -1;
  for (std::size_t a = 0; a < k; ++a) {
    if (rounding[a]) continue;
    const double step = std::fabs(z[a]) / std::sqrt(f.rinv[a * k + a]);
    if (!(step <= v.largest_step_se)) {
      v.largest_step_se = step;
      worst = f.kept[a];
    }
  }
  v.promised_rise = p.printed_digit > 0.0 ? rise / p.printed_digit : 0.0;
  if (!(v.largest_step_se <= t.max_step_se))
    return fail(FinalPointPart::stationary,
                "the step of " + p.names[static_cast<std::size_t>(worst)] + " is " + number(v.largest_step_se) + " standard errors",
                worst);
  if (!(v.promised_rise <= t.max_rise_digits))
    return fail(FinalPointPart::stationary,
                "the objective would still change by " + number(v.promised_rise) + " of its last printed digit", -1);

  // estimable
  if (!unidentified.empty())
    return fail(FinalPointPart::estimable,
                "the second derivatives do not identify " + p.names[static_cast<std::size_t>(unidentified.front())],
                unidentified.front());
  if (!p.standard_errors.empty())
    for (int j : free_params) {
      const double se = p.standard_errors[static_cast<std::size_t>(j)];
      if (!std::isfinite(se) || !(se > 0.0))
        return fail(FinalPointPart::estimable,
                    "the standard error of " + p.names[static_cast<std::size_t>(j)] + " is " + number(se), j);
    }
  v.boundary_maximum = !held.empty();
  return v;
}

void final_point_newton_step(const FinalPoint& p, std::vector<double>& step, std::vector<double>& se,
                             double& largest_step_se, const FinalPointThresholds& t) {
  const std::size_t n = p.names.size();
  if (p.values.size() != n || p.gradient.size() != n || p.information.size() != n * n ||
      (!p.bounds.empty() && p.bounds.size() != n))
    throw std::invalid_argument("final point: the sizes of the parameter vectors differ");
  step.assign(n, 0.0);
  se.assign(n, 0.0);
  largest_step_se = 0.0;
  std::vector<int> free_params, unidentified;
  for (std::size_t i = 0; i < n; ++i)
    if (p.bounds.empty() || p.bounds[i] == FinalPointBound::none) free_params.push_back(static_cast<int>(i));
  const Factor& f = factored(p, free_params, t.identify_tolerance, unidentified);
  const std::size_t k = f.kept.size();
  const double sign = p.minimised ? -1.0 : 1.0;
  std::vector<double> gs(k);
  for (std::size_t a = 0; a < k; ++a) {
    const std::size_t j = static_cast<std::size_t>(f.kept[a]);
    gs[a] = sign * p.gradient[j] / f.scale[j];
  }
  for (std::size_t a = 0; a < k; ++a) {
    const std::size_t j = static_cast<std::size_t>(f.kept[a]);
    double z = 0.0;
    for (std::size_t b = 0; b < k; ++b) z += f.rinv[a * k + b] * gs[b];
    step[j] = z / f.scale[j];
    se[j] = std::sqrt(f.rinv[a * k + a]) / f.scale[j];
    const double s = std::fabs(z) / std::sqrt(f.rinv[a * k + a]);
    if (!(s <= largest_step_se)) largest_step_se = s;
  }
}

namespace {

// The gradient of the fit at `values`, from fit.gradient or else fit.point there (the fit is
// left at `values`).
bool gradient_at(const SettleFit& fit, const std::vector<double>& values, std::vector<double>& g) {
  double objective = 0.0;
  if (!fit.move(values, objective) || !std::isfinite(objective)) return false;
  std::string why;
  if (fit.gradient) return fit.gradient(g, why) && g.size() == values.size();
  FinalPoint q;
  if (!fit.point(q, objective, why) || q.gradient.size() != values.size()) return false;
  g = std::move(q.gradient);
  return true;
}

// The information of point p as the Hessian of its objective, by central differences of the
// gradient (each free parameter moved by 1e-4 of its standard error se); the fit is moved back
// to the point. Held parameters keep their rows and columns. False where a gradient cannot be
// computed or the Hessian of the free parameters is not positive definite (p unchanged).
bool hessian_by_differences(const SettleFit& fit, FinalPoint& p, const std::vector<double>& se) {
  const std::size_t n = p.values.size();
  const double sign = p.minimised ? 1.0 : -1.0;
  std::vector<double> h = p.information, trial = p.values, up, down;
  bool ok = true;
  std::vector<int> moved;
  for (std::size_t j = 0; j < n && ok; ++j) {
    const double step = 1.0e-4 * se[j];
    if (!(step > 0.0) || (!p.bounds.empty() && p.bounds[j] != FinalPointBound::none) || p.values[j] + step == p.values[j])
      continue;
    trial[j] = p.values[j] + step;
    ok = gradient_at(fit, trial, up);
    trial[j] = p.values[j] - step;
    ok = ok && gradient_at(fit, trial, down);
    trial[j] = p.values[j];
    for (std::size_t i = 0; i < n && ok; ++i) h[i * n + j] = sign * (up[i] - down[i]) / (2.0 * step);
    moved.push_back(static_cast<int>(j));
  }
  double back = 0.0;
  fit.move(p.values, back);
  if (!ok || moved.empty()) return false;
  for (int a : moved)
    for (int b : moved) {
      const std::size_t i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
      if (i < j) h[i * n + j] = h[j * n + i] = 0.5 * (h[i * n + j] + h[j * n + i]);
    }
  FinalPoint q = p;
  q.information = h;
  std::vector<int> unidentified;
  const Factor f = factor_information(q, moved, 1.0e-12, unidentified);
  if (!unidentified.empty() || f.kept.size() != moved.size()) return false;
  p.information = std::move(h);
  return true;
}

// Whether the gradient is only rounding at the scale of the last step, from `from` (where the
// gradient was g_from) to p: halfway along it the gradient differs from the mean of the two ends
// by half their difference or more, both measured as steps of p's information in standard
// errors. A gradient the arithmetic resolves is linear along so short a step; one it does not
// resolve no Hessian can help. The fit is moved back to p. False where the gradient halfway
// cannot be computed.
bool steps_are_rounding(const SettleFit& fit, const FinalPoint& p, const std::vector<double>& from,
                        const std::vector<double>& g_from) {
  const std::size_t n = p.values.size();
  std::vector<double> middle(n), g;
  for (std::size_t i = 0; i < n; ++i) middle[i] = 0.5 * (from[i] + p.values[i]);
  const bool ok = gradient_at(fit, middle, g);
  double back = 0.0;
  fit.move(p.values, back);
  if (!ok) return false;
  FinalPoint q = p;
  std::vector<double> step, se;
  double off = 0.0, across = 0.0;
  for (std::size_t i = 0; i < n; ++i) q.gradient[i] = g[i] - 0.5 * (g_from[i] + p.gradient[i]);
  final_point_newton_step(q, step, se, off);
  for (std::size_t i = 0; i < n; ++i) q.gradient[i] = 0.5 * (p.gradient[i] - g_from[i]);
  final_point_newton_step(q, step, se, across);
  return !(off < 0.5 * across);
}

}  // namespace

SettleResult settle(const SettleFit& fit, const SettleCriteria& c) {
  SettleResult r;
  FinalPoint p;
  double objective = 0.0;
  std::string why;
  std::vector<double> step, se, trial;
  // where the point (its information) must be computed at the present values; a step of the held
  // information must shrink to at most half the one before it, else the information is renewed
  bool need_point = true;
  bool held_information = false;
  double previous_step_se = 0.0;
  double finishing_step_se = -1.0;  // of the last finishing step beyond max_step_se (-1: none yet)
  // the Hessian of the objective that the steps take in place of an information whose steps
  // shrink too slowly, or that is not the Hessian (empty: none)
  std::vector<double> hessian;
  bool hessian_tried = false;
  // the point before the finishing steps that no shorter step has confirmed yet (empty: none):
  // steps that stop shrinking are the rounding of the gradient, and the fit goes back there
  std::vector<double> unconfirmed;
  // the point the last step was taken from and its gradient (empty once the test of rounding
  // has looked at that step)
  std::vector<double> from, g_from;
  bool fresh_hessian = false;
  if (fit.start != nullptr) {
    p = *fit.start;
    objective = fit.start_objective;
    need_point = false;
  }
  for (;;) {
    if (need_point) {
      if (!fit.point(p, objective, why)) {
        r.reason = why.empty() ? "the derivatives at the point could not be computed" : why;
        return r;
      }
      ++r.points;
      held_information = false;
      if (hessian.size() == p.information.size()) p.information = hessian;
    }
    if (fit.hessian_from_start && !hessian_tried) {
      hessian_tried = true;
      final_point_newton_step(p, step, se, r.largest_step_se);
      if (std::isfinite(r.largest_step_se) && hessian_by_differences(fit, p, se)) {
        hessian = p.information;
        ++r.hessians;
      }
    }
    final_point_newton_step(p, step, se, r.largest_step_se);
    if (!std::isfinite(r.largest_step_se)) {
      if (held_information) {
        need_point = true;
        continue;
      }
      r.reason = "the step from the point is not a number";
      return r;
    }
    if (held_information && !(r.largest_step_se <= 0.5 * previous_step_se) && r.largest_step_se > c.max_step_se) {
      // the held information no longer serves: renew it at the present values
      need_point = true;
      continue;
    }
    bool finishing = false;
    // the first step of a Hessian just formed is taken whatever its length: the steps after it
    // judge it
    const bool fresh = fresh_hessian;
    fresh_hessian = false;
    if (c.finish_step_se > 0.0 && !unconfirmed.empty() && !fresh) {
      // a finishing step stands where a shorter one follows it
      const bool shorter = finishing_step_se >= 0.0 ? r.largest_step_se <= 0.5 * finishing_step_se
                                                    : r.largest_step_se <= c.max_step_se;
      if (!shorter) {
        const bool renew = r.largest_step_se <= c.max_step_se && held_information && hessian.empty();
        const bool differences = r.largest_step_se <= c.max_step_se && !hessian_tried;
        // steps the rounding of the gradient makes: neither a new information nor the Hessian
        // shortens them (asked once for each step)
        bool rounding = false;
        if ((renew || differences) && !from.empty()) {
          rounding = steps_are_rounding(fit, p, from, g_from);
          from.clear();
        }
        if (!rounding && renew) {
          // the held information may be what no longer shrinks the steps: renew it once
          need_point = true;
          continue;
        }
        if (!rounding && differences) {
          // an information that is not the Hessian (the expected information of a poor fit)
          // shrinks the steps by a constant factor: on with the Hessian's own
          hessian_tried = true;
          if (hessian_by_differences(fit, p, se)) {
            ++r.hessians;
            hessian = p.information;
            finishing_step_se = -1.0;
            fresh_hessian = true;
            need_point = false;
            continue;
          }
        }
        // the rounding of the gradient: back to the point before the steps it made
        double back = 0.0;
        fit.move(unconfirmed, back);
        r.settled = true;
        return r;
      }
      if (finishing_step_se >= 0.0) unconfirmed.clear();
    }
    if (c.finish_step_se > 0.0 && (r.largest_step_se <= c.max_step_se || (fresh && !unconfirmed.empty())) &&
        r.largest_step_se > c.finish_step_se && r.steps < c.max_steps)
      finishing = true;
    if (r.largest_step_se <= c.max_step_se && !finishing) {
      // the last step is taken too where it does not worsen the objective: it leaves the
      // point far closer than the criterion
      if (r.largest_step_se > 0.0) {
        trial = p.values;
        for (std::size_t i = 0; i < trial.size(); ++i) trial[i] += step[i];
        const double slack = c.rounding_units * std::numeric_limits<double>::epsilon() * std::max(std::fabs(objective), 1.0);
        double moved = 0.0;
        const bool ok = fit.move(trial, moved) && std::isfinite(moved) &&
                        (p.minimised ? moved <= objective + slack : moved >= objective - slack);
        if (!ok) fit.move(p.values, moved);
      }
      r.settled = true;
      return r;
    }
    if (r.steps >= c.max_steps) {
      r.reason = "the finishing steps did not settle in " + std::to_string(c.max_steps) + " steps";
      return r;
    }
    const double slack = c.rounding_units * std::numeric_limits<double>::epsilon() * std::max(std::fabs(objective), 1.0);
    double length = 1.0;
    double moved = 0.0;
    bool taken = false;
    for (int h = 0; h <= c.max_halvings && !taken; ++h, length *= 0.5) {
      trial = p.values;
      for (std::size_t i = 0; i < trial.size(); ++i) trial[i] += length * step[i];
      if (!fit.move(trial, moved) || !std::isfinite(moved)) continue;
      // (a finishing step changes the objective by less than its rounding: it stands where a
      // shorter step follows it, not by the objective)
      taken = finishing || (p.minimised ? moved <= objective + slack : moved >= objective - slack);
    }
    if (!taken) {
      double back = 0.0;
      fit.move(p.values, back);
      if (held_information) {
        need_point = true;
        continue;
      }
      if (finishing) {
        // within max_step_se already: the objective's rounding refuses the finer step
        if (!unconfirmed.empty()) fit.move(unconfirmed, back);
        r.settled = true;
        return r;
      }
      r.reason = "no step from the point improves the objective";
      return r;
    }
    if (finishing) {
      finishing_step_se = r.largest_step_se;
      if (unconfirmed.empty()) unconfirmed = p.values;
    }
    ++r.steps;
    from = p.values;
    g_from = p.gradient;
    need_point = true;
    if (fit.gradient) {
      std::vector<double> g;
      std::string gwhy;
      if (fit.gradient(g, gwhy) && g.size() == p.gradient.size()) {
        ++r.gradients;
        p.values = trial;
        p.gradient = std::move(g);
        objective = moved;
        previous_step_se = r.largest_step_se;
        held_information = true;
        need_point = false;
      }
    }
  }
}

}  // namespace engines

