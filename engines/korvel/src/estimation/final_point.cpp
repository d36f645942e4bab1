#include "estimation/final_point.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "estimation/derivatives.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "estimation/start_values.h"
#include "input/korinp.h"
#include "input/talmore/text.h"
#include "output/chi_square.h"
#include "output/labels.h"
#include "output/solution.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// The name the report gives parameter k.
std::string parameterName(State& st, int k) {
  int matrix = 0, row = 0, col = 0;
  return talmore::trimmed(parl(st, k, st.dim.slot(slot::IP), matrix, row, col, 1));
}

// x with three significant digits.
std::string shortNumber(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", x);
  return text;
}

// A parameter kept in an interval and within this many of its standard errors of a bound is
// held on that bound.
constexpr double kOnBound = 1.0e-3;

// ULS of the covariances of one group (no means, constraints or asymptotic matrix), at the
// point `at` that fctgr last evaluated, with its gradient: the Newton step of the fit function
// towards its minimum, the covariance matrix of the estimates that the report prints (the
// normal-theory sandwich) and, per parameter, how far the rounding of the residuals and of the
// sums of the gradient moves that minimum (a bound), all from a QR factorisation of W^1/2 D, the
// weighted derivatives of the moments with their columns of unit length. D'WD itself weighs each
// moment in the units of its variables: with one variance a million times the others its
// correlation form is singular to the arithmetic, while the sandwich, whose standard errors the
// report prints, is not. False where the point is not of that kind or a matrix is singular.
bool ulsScaledPoint(State& st, int m, std::span<const double> at, std::span<const double> gradient,
                    std::vector<double>& step, std::vector<double>& covariance, std::vector<double>& rounding) {
  Dim& d = st.dim;
  if (st.outp.ime() != method::ULS || st.means.w(1) != 0 || std::max(int{d.slot(slot::NG)}, 1) != 1 ||
      st.constr.nth() > 0 || st.constr.ncon() > 0 || st.nlcon.present > 0 || d.slot(slot::W) >= 1 ||
      m != d.slot(slot::NOI) || m < 1)
    return false;
  const int p = d.slot(slot::IPPQ);
  const int k = momentCount(p, false);
  if (p < 1 || k < m) return false;
  std::vector<double> derivatives;
  groupDelta(st, m, k, derivatives);
  const auto sig = wspan(st, d.slot(slot::SIG), d.slot(slot::PPQ2));
  std::vector<double> w;
  setww(p, false, sig, w, {}, method::ULS, d.slot(slot::MA), 1);
  const size_t mm = static_cast<size_t>(m);
  std::vector<double> root(static_cast<size_t>(k)), weighted(static_cast<size_t>(k) * mm);
  for (int i = 0; i < k; ++i) {
    root[static_cast<size_t>(i)] = std::sqrt(std::max(w[static_cast<size_t>(engines::idx(i + 1, i + 1) - 1)], 0.0));
    for (size_t c = 0; c < mm; ++c)
      weighted[static_cast<size_t>(i) * mm + c] = root[static_cast<size_t>(i)] * derivatives[static_cast<size_t>(i) * mm + c];
  }
  const std::vector<double> dual = dualBasis(weighted, k, m);
  if (dual.empty()) return false;
  GroupMoments gm;
  gm.sigma = sig;
  gm.weightBase = sig;
  const double share = 1.0;
  const std::vector<double> unused(mm * (mm + 1) / 2, 0.0);
  covariance = compe(p, false, d.slot(slot::MA), method::ULS, std::span<const GroupMoments>(&gm, 1),
                     std::span<const double>(&share, 1), derivatives, m, unused);
  if (covariance.size() != unused.size()) return false;
  const double divisor = seDivisor(st);
  for (double& c : covariance) {
    c /= divisor;
    if (!std::isfinite(c)) return false;
  }
  // the Newton step -H^-1 g, H = M'M + C with C = -sum_k (W r)_k d2 sigma_k the curvature of
  // the residuals, as -(I + E C)^-1 E g with E = (M'M)^-1 = P'P, P = M (M'M)^-1: E g from the
  // gradient, whose rounding is that of its own sums (P'(W^1/2 r) would carry the rounding of
  // the residuals times the square of the condition of M). Where M'M is nearly singular in
  // correlation form C is not small beside it, and a Gauss-Newton step (E g alone) does not
  // shrink. C by central differences of D, which is at most quadratic in each parameter (exact
  // but for rounding), each parameter moved by its standard error.
  const auto pg = [&](std::span<const double> v, std::vector<double>& out) {  // out := P'(P v)
    out.assign(mm, 0.0);
    for (int i = 0; i < k; ++i) {
      const double* row = &dual[static_cast<size_t>(i) * mm];
      double u = 0.0;
      for (size_t c = 0; c < mm; ++c) u += row[c] * v[c];
      for (size_t c = 0; c < mm; ++c) out[c] += row[c] * u;
    }
  };
  std::vector<double> eg;
  pg(gradient, eg);
  const auto res = wspan(st, d.slot(slot::RES), k);
  std::vector<double> wr(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) wr[static_cast<size_t>(i)] = root[static_cast<size_t>(i)] * root[static_cast<size_t>(i)] * res[static_cast<size_t>(i)];
  std::vector<double> trial(at.begin(), at.begin() + m), scratch(mm), up, down, column(mm), ec(mm * mm);
  bool ok = true;
  for (size_t j = 0; j < mm && ok; ++j) {
    const double h = std::sqrt(covariance[static_cast<size_t>(engines::idx(static_cast<int>(j) + 1, static_cast<int>(j) + 1) - 1)]);
    double f = 0.0;
    int s1 = 0, s2 = 0;
    trial[j] = at[j] + h;
    fctgr(st, trial, f, scratch, s1);
    up.clear();
    if (s1 == 0) groupDelta(st, m, k, up);
    trial[j] = at[j] - h;
    fctgr(st, trial, f, scratch, s2);
    down.clear();
    if (s2 == 0) groupDelta(st, m, k, down);
    trial[j] = at[j];
    ok = s1 == 0 && s2 == 0 && h > 0.0 && at[j] + h != at[j];
    for (size_t c = 0; c < mm && ok; ++c) {
      double sum = 0.0;
      for (int i = 0; i < k; ++i)
        sum += (up[static_cast<size_t>(i) * mm + c] - down[static_cast<size_t>(i) * mm + c]) * wr[static_cast<size_t>(i)];
      column[c] = -sum / (2.0 * h);
    }
    std::vector<double> ecj;
    if (ok) pg(column, ecj);
    for (size_t r = 0; r < mm && ok; ++r) ec[r * mm + j] = ecj[r];
  }
  {
    double f = 0.0;
    int status = 0;
    fctgr(st, at, f, scratch, status);
    ok = ok && status == 0;
  }
  if (!ok) return false;
  // (I + E C) s = -E g by elimination with partial pivoting (LU kept for further sides)
  for (size_t r = 0; r < mm; ++r) ec[r * mm + r] += 1.0;
  std::vector<size_t> perm(mm);
  for (size_t r = 0; r < mm; ++r) perm[r] = r;
  for (size_t c = 0; c < mm; ++c) {
    size_t best = c;
    for (size_t r = c + 1; r < mm; ++r)
      if (std::fabs(ec[r * mm + c]) > std::fabs(ec[best * mm + c])) best = r;
    if (!(std::fabs(ec[best * mm + c]) > 0.0)) return false;
    if (best != c) {
      for (size_t t = 0; t < mm; ++t) std::swap(ec[c * mm + t], ec[best * mm + t]);
      std::swap(perm[c], perm[best]);
    }
    for (size_t r = c + 1; r < mm; ++r) {
      ec[r * mm + c] /= ec[c * mm + c];
      for (size_t t = c + 1; t < mm; ++t) ec[r * mm + t] -= ec[r * mm + c] * ec[c * mm + t];
    }
  }
  const auto solve = [&](const std::vector<double>& rhs, std::vector<double>& out) {
    out.assign(mm, 0.0);
    for (size_t r = 0; r < mm; ++r) {
      double v = rhs[perm[r]];
      for (size_t t = 0; t < r; ++t) v -= ec[r * mm + t] * out[t];
      out[r] = v;
    }
    for (size_t c = mm; c-- > 0;) {
      double v = out[c];
      for (size_t t = c + 1; t < mm; ++t) v -= ec[c * mm + t] * out[t];
      out[c] = v / ec[c * mm + c];
    }
  };
  for (double& v : eg) v = -v;
  solve(eg, step);
  // how far the rounding of the residuals alone moves the minimum: the step that an error of
  // one unit of rounding of |s| + |sigma| in each moment gives, (I + E C)^-1 P' W^1/2, summed
  // in absolute value
  rounding.assign(mm, 0.0);
  {
    const auto sigma = wspan(st, d.slot(slot::SIG), k);
    std::vector<double> rhs(mm), out;
    for (int i = 0; i < k; ++i) {
      const double unit = std::numeric_limits<double>::epsilon() *
                          (std::fabs(sigma[static_cast<size_t>(i)]) + std::fabs(res[static_cast<size_t>(i)]));
      for (size_t c = 0; c < mm; ++c) rhs[c] = dual[static_cast<size_t>(i) * mm + c] * root[static_cast<size_t>(i)] * unit;
      solve(rhs, out);
      for (size_t c = 0; c < mm; ++c) rounding[c] += std::fabs(out[c]);
    }
    // and the rounding of the sums of the gradient, eps sum_i |(W r)_i D_ij|, through
    // (I + E C)^-1 E
    std::vector<double> unitVector(mm, 0.0), column;
    for (size_t j = 0; j < mm; ++j) {
      double bound = 0.0;
      for (int i = 0; i < k; ++i)
        bound += std::fabs(wr[static_cast<size_t>(i)] * derivatives[static_cast<size_t>(i) * mm + j]);
      bound *= std::numeric_limits<double>::epsilon();
      std::fill(unitVector.begin(), unitVector.end(), 0.0);
      unitVector[j] = bound;
      pg(unitVector, column);
      solve(column, out);
      for (size_t c = 0; c < mm; ++c) rounding[c] += std::fabs(out[c]);
    }
  }
  for (const double v : step)
    if (!std::isfinite(v)) return false;
  return true;
}

// p.information := the inverse of the packed covariance matrix of the estimates (order n), and
// p.gradient := the gradient whose Newton step is `step` (of a minimised objective where
// p.minimised). False where the covariance matrix cannot be inverted.
bool pointOfStep(engines::FinalPoint& p, std::span<const double> step, std::span<const double> covariance, int n) {
  const size_t m = static_cast<size_t>(n);
  std::vector<double> inverse(m * (m + 1) / 2);
  double logdet = 0.0;
  int ier = 0;
  ismslScaled(n, covariance.first(inverse.size()), inverse, logdet, 5.0e-12, ier);
  if (ier != 0) return false;
  const double sign = p.minimised ? -1.0 : 1.0;
  p.information.assign(m * m, 0.0);
  p.gradient.assign(m, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double v = inverse[static_cast<size_t>(engines::idx(i, j) - 1)];
      p.information[static_cast<size_t>((i - 1) * n + (j - 1))] = v;
      p.gradient[static_cast<size_t>(i - 1)] += sign * v * step[static_cast<size_t>(j - 1)];
    }
  return true;
}

// The largest shift of the minimum that the rounding makes (ulsScaledPoint), in standard errors,
// and its parameter (-1: none above 0).
double roundingShift(std::span<const double> rounding, std::span<const double> covariance, int m, int& worst) {
  worst = -1;
  double largest = 0.0;
  for (int k = 0; k < m; ++k) {
    const double se = std::sqrt(covariance[static_cast<size_t>(engines::idx(k + 1, k + 1) - 1)]);
    const double moved = rounding[static_cast<size_t>(k)] / se;
    if (!(moved <= largest)) {
      largest = moved;
      worst = k;
    }
  }
  return largest;
}

// What a shift of the minimum by the rounding says.
std::string roundingReason(double shift, const std::string& name) {
  return "the rounding of the fit function moves its minimum by " + shortNumber(shift) + " standard errors of " + name +
         " (the variables' variances differ too much in scale)";
}


// The largest change of a fitted moment that the last finishing step may make, in units of its
// last printed decimal.
constexpr double kMomentShare = 0.05;

// The fitted moments of every group at x, one group after another: Sigma (packed), then mu where
// the model has means. False where a Sigma cannot be formed.
bool fittedMoments(State& st, std::span<const double> x, std::vector<double>& moments) {
  Dim& d = st.dim;
  const WorkArray& xw = st.work;
  const int ng = std::max(d.slot(slot::NG), 1);
  if (d.slot(slot::NOI) > 0) unpck(st, x);
  if (st.constr.nth() > 0) {
    std::vector<double> g(x.size(), 0.0);
    redg(st, x, g, 0);
  }
  moments.clear();
  double f = 0.0;
  for (int grp = 1; grp <= ng; ++grp) {
    if (grp > 1) move(st, 1, true);
    int status = 0;
    sigma(st, status, f);
    if (status > 0) {
      move(st, -grp, true);
      return false;
    }
    const int64_t sig = d.slot(slot::SIG);
    const int64_t len = d.slot(slot::PPQ2) + (st.means.w(1) != 0 ? d.slot(slot::IPPQ) : 0);
    for (int64_t k = 0; k < len; ++k) moments.push_back(xw[sig + k]);
  }
  move(st, -ng, true);
  return true;
}

// The largest change of a fitted moment from x to x + step, in units of the last of `decimals`
// decimals of the moment, or of the moment standardized by the standard deviations of its
// variables where that unit is the finer (the correlations and standardized residuals print as
// many decimals); infinite where the moments cannot be formed.
double momentChange(State& st, std::span<const double> x, const std::vector<double>& step, int decimals) {
  std::vector<double> before, after, moved(x.begin(), x.end());
  for (size_t k = 0; k < step.size() && k < moved.size(); ++k) moved[k] += step[k];
  const bool ok = fittedMoments(st, moved, after) && fittedMoments(st, x, before) && after.size() == before.size();
  if (!ok) return std::numeric_limits<double>::infinity();
  const Dim& d = st.dim;
  const int p = d.slot(slot::IPPQ);
  const size_t per = before.size() / static_cast<size_t>(std::max(d.slot(slot::NG), 1));
  const double unit = std::pow(10.0, -decimals);
  double largest = 0.0;
  const auto change = [&](size_t k, double scale) {
    const double u = scale > 0.0 ? unit * std::min(1.0, scale) : unit;
    largest = std::max(largest, std::fabs(after[k] - before[k]) / u);
  };
  for (size_t g = 0; g + per <= before.size() && per > 0; g += per) {
    const auto sd = [&](int i) {
      return std::sqrt(std::fabs(before[g + static_cast<size_t>(engines::isx(i, i) - 1)]));
    };
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) change(g + static_cast<size_t>(engines::isx(i, j) - 1), sd(i) * sd(j));
    for (size_t k = static_cast<size_t>(p) * (p + 1) / 2; k < per; ++k)
      change(g + k, sd(static_cast<int>(k - static_cast<size_t>(p) * (p + 1) / 2) + 1));
  }
  return largest;
}

}  // namespace

FinalPointCheck checkFinalPoint(State& st, int n, int64_t inUse) {
  FinalPointCheck out;
  Dim& d = st.dim;
  const int noi = d.slot(slot::NOI);
  const int ncon = std::max(st.constr.ncon(), 0);
  const int m = noi - ncon;  // the free parameters; the defined ones (CO, nonlinear) follow
  // passes that give only start values, non-iterative estimates (checkInitialEstimates) and
  // cross-validation runs (whose report prints nothing of their own fit) are not tested here
  if (n <= 0 || n != m || st.mlmiss.pass() != 0 || st.conv.w(5) == 0 || st.outp.w(11) == 1 || st.outp.ime() >= 10)
    return out;
  const double cases = static_cast<double>(d.slot(slot::NOBS));
  if (!(cases > 0.0)) return out;

  // what the evaluations below overwrite is given back
  const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;
  const int64_t keep = std::min<int64_t>(st.work.size(), std::max(inUse, d.slot(slot::E) + noi2 - 1));
  const std::vector<double> saved(st.work.at(1), st.work.at(1) + keep);

  auto x = wspan(st, d.slot(slot::X), noi);
  const std::vector<double> at(x.begin(), x.end());
  std::vector<double> gradient(static_cast<size_t>(noi), 0.0);
  double f = 0.0;
  int status = 0;
  // with CO and nonlinear constraints the gradient of the free parameters takes in the
  // defined ones (the chain rule), and the information is that of the free parameters
  fctgr(st, at, f, gradient, status);
  // ULS of covariances: the Newton step measured in the standard errors the report prints
  std::vector<double> ulsStep, ulsCovariance, ulsRounding;
  if (status == 0 && ulsScaledPoint(st, m, at, gradient, ulsStep, ulsCovariance, ulsRounding)) {
    engines::FinalPoint p;
    p.values.assign(at.begin(), at.begin() + m);
    for (int k = 1; k <= m; ++k) p.names.push_back(parameterName(st, k));
    p.minimised = true;
    if (pointOfStep(p, ulsStep, ulsCovariance, m)) {
      engines::FinalPointThresholds thresholds;
      thresholds.rounding_units = 1.0;
      out.verdict = engines::test_final_point(p, thresholds);
      // the fall of N f that the step promises, in units of the chi-square's last printed digit
      // (2 N f with ND decimals)
      double fall = 0.0;
      for (int k = 0; k < m; ++k) fall += gradient[static_cast<size_t>(k)] * ulsStep[static_cast<size_t>(k)];
      const double digit = 0.5 * std::pow(10.0, -std::clamp(int{d.slot(slot::ND)}, 0, 12));
      out.verdict.promised_rise = 0.5 * cases * std::fabs(fall) / digit;
      if (out.verdict.passed() && !(out.verdict.promised_rise <= thresholds.max_rise_digits)) {
        out.verdict.failed = engines::FinalPointPart::stationary;
        out.verdict.parameter = -1;
        out.verdict.reason = "the objective would still change by " + shortNumber(out.verdict.promised_rise) +
                             " of its last printed digit";
      }
      // a minimum that the rounding of the arithmetic moves by more than the finishing steps'
      // criterion is not determined to the digits the report prints
      int worst = -1;
      const double shift = roundingShift(ulsRounding, ulsCovariance, m, worst);
      if (out.verdict.passed() && worst >= 0 && !(shift <= engines::SettleCriteria{}.max_step_se)) {
        out.verdict.failed = engines::FinalPointPart::estimable;
        out.verdict.parameter = worst;
        out.verdict.reason = roundingReason(shift, p.names[static_cast<size_t>(worst)]);
      }
      out.tested = true;
      out.step = ulsStep;
      std::copy(saved.begin(), saved.end(), st.work.at(1));
      return out;
    }
  }
  int err = 0;
  // (the information the minimiser's last check computed at this point, when it did)
  if (status == 0) info(st, -3, err, 0, true);
  if (status == 0 && err == 0) {
    engines::FinalPoint p;
    auto e = wspan(st, d.slot(slot::E), noi2);
    p.values.assign(at.begin(), at.begin() + m);
    p.gradient.assign(gradient.begin(), gradient.begin() + m);
    p.information.assign(static_cast<size_t>(m) * m, 0.0);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j)
        p.information[static_cast<size_t>((i - 1) * m + (j - 1))] = cases * e[engines::idx(i, j) - 1];
    for (double& g : p.gradient) g *= cases;
    for (int k = 1; k <= m; ++k) p.names.push_back(parameterName(st, k));
    // a parameter kept in an interval is iterated on a scale of its own: it is tested in its
    // own units, where the information is, and may lie on a bound of its interval
    std::vector<IntervalParameter> intervals;
    if (st.constr.nth() > 0) {
      std::vector<double> slopes(static_cast<size_t>(noi), 1.0);
      redg(st, at, slopes, 2, &intervals);
      for (const IntervalParameter& r : intervals) {
        if (r.parameter > m) continue;
        const size_t k = static_cast<size_t>(r.parameter - 1);
        p.values[k] = r.value;
        p.gradient[k] = std::fabs(r.slope) > 0.0 && std::isfinite(r.slope) ? p.gradient[k] / r.slope : 0.0;
      }
    }
    p.minimised = true;
    // the chi-square 2·N·f is printed with ND decimals
    p.printed_digit = 0.5 * std::pow(10.0, -std::clamp(int{d.slot(slot::ND)}, 0, 12));
    // a value in large units cannot be placed closer than its rounding: a Newton step within
    // one unit of it is none
    engines::FinalPointThresholds thresholds;
    thresholds.rounding_units = 1.0;
    out.verdict = engines::test_final_point(p, thresholds);
    if (!out.verdict.passed() && !intervals.empty()) {
      p.bounds.assign(static_cast<size_t>(m), engines::FinalPointBound::none);
      bool held = false;
      for (const IntervalParameter& r : intervals) {
        if (r.parameter > m) continue;
        const size_t k = static_cast<size_t>(r.parameter - 1);
        const double se = out.verdict.standard_errors[k];
        // (a slope of 0: the value is on a bound to the precision of the arithmetic)
        const bool flat = !(std::fabs(r.slope) > 0.0);
        const double toLo = r.value - r.lo, toHi = r.hi - r.value;
        const bool nearLo = r.kind <= 0 && (toLo <= kOnBound * se || (flat && (r.kind < 0 || toLo <= toHi)));
        const bool nearHi = r.kind >= 0 && (toHi <= kOnBound * se || (flat && (r.kind > 0 || toHi < toLo)));
        if (nearLo && (!nearHi || toLo <= toHi)) {
          p.bounds[k] = engines::FinalPointBound::lower;
          out.held.emplace_back(r.parameter, false);
        } else if (nearHi) {
          p.bounds[k] = engines::FinalPointBound::upper;
          out.held.emplace_back(r.parameter, true);
        }
        held = held || nearLo || nearHi;
      }
      if (held) out.verdict = engines::test_final_point(p, thresholds);
    }
    out.tested = true;
  }
  std::copy(saved.begin(), saved.end(), st.work.at(1));
  return out;
}

int holdOnBounds(State& st, int n, int64_t inUse, const FinalPointCheck& check, int steps) {
  Dim& d = st.dim;
  const int noi = d.slot(slot::NOI);
  const int m = noi - std::max(st.constr.ncon(), 0);
  if (n != m || m <= 0 || check.held.empty() || st.constr.nth() <= 0) return 0;
  auto x = wspan(st, d.slot(slot::X), noi);
  std::vector<IntervalParameter> intervals;
  {
    const std::vector<double> at(x.begin(), x.end());
    std::vector<double> slopes(static_cast<size_t>(noi), 1.0);
    redg(st, at, slopes, 2, &intervals);
  }
  // on the bound (onIntervalBound: within the rounding of it)
  std::vector<char> held(static_cast<size_t>(m), 0);
  for (const auto& [k, upper] : check.held)
    for (const IntervalParameter& r : intervals)
      if (r.parameter == k && k <= m) {
        x[static_cast<size_t>(k - 1)] = onIntervalBound(r, upper);
        held[static_cast<size_t>(k - 1)] = 1;
      }
  std::vector<int> moving;
  for (int k = 1; k <= m; ++k)
    if (held[static_cast<size_t>(k - 1)] == 0) moving.push_back(k);
  const int q = static_cast<int>(moving.size());
  const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;
  int taken = 0;
  while (taken < steps && q > 0) {
    std::vector<double> at(x.begin(), x.end()), g(static_cast<size_t>(noi), 0.0), slopes(static_cast<size_t>(noi), 1.0);
    double f = 0.0;
    int status = 0, err = 0;
    fctgr(st, at, f, g, status);
    if (status != 0) break;
    redg(st, at, slopes, 2);
    info(st, -3, err, 0);
    if (err != 0) break;
    // the information of the iterated values: that of theta times dtheta/dx on both sides
    auto e = wspan(st, d.slot(slot::E), noi2);
    std::vector<double> h(static_cast<size_t>(q) * (q + 1) / 2), inverse(h.size());
    for (int i = 1; i <= q; ++i)
      for (int j = 1; j <= i; ++j) {
        const int a = moving[static_cast<size_t>(i - 1)], b = moving[static_cast<size_t>(j - 1)];
        h[static_cast<size_t>(engines::isx(i, j) - 1)] =
            e[engines::idx(a, b) - 1] * slopes[static_cast<size_t>(a - 1)] * slopes[static_cast<size_t>(b - 1)];
      }
    double logdet = 0.0;
    int ier = 0;
    ismslScaled(q, h, inverse, logdet, 5.0e-12, ier);
    if (ier != 0) break;
    std::vector<double> step(static_cast<size_t>(q), 0.0);
    for (int i = 1; i <= q; ++i)
      for (int j = 1; j <= q; ++j)
        step[static_cast<size_t>(i - 1)] +=
            inverse[static_cast<size_t>(engines::idx(i, j) - 1)] * g[static_cast<size_t>(moving[static_cast<size_t>(j - 1)] - 1)];
    // halved until the fit function does not rise
    bool moved = false;
    std::vector<double> trial(at), scratch(static_cast<size_t>(noi));
    for (double alpha = 1.0; alpha > 1.0e-3 && !moved; alpha *= 0.5) {
      for (int i = 0; i < q; ++i) {
        const size_t k = static_cast<size_t>(moving[static_cast<size_t>(i)] - 1);
        trial[k] = at[k] - alpha * step[static_cast<size_t>(i)];
      }
      double ft = 0.0;
      int st2 = 0;
      fctgr(st, trial, ft, scratch, st2);
      moved = st2 == 0 && ft <= f;
    }
    if (!moved) break;
    std::copy(trial.begin(), trial.end(), x.begin());
    ++taken;
    const FinalPointCheck again = checkFinalPoint(st, n, inUse);
    if (!again.tested || again.verdict.failed != engines::FinalPointPart::stationary) break;
  }
  return taken;
}

engines::SettleResult settleFinalPoint(State& st, int n, const FinalPointCheck& check) {
  engines::SettleResult none;
  Dim& d = st.dim;
  const int noi = d.slot(slot::NOI);
  const int m = noi - std::max(st.constr.ncon(), 0);
  const double cases = static_cast<double>(d.slot(slot::NOBS));
  if (n <= 0 || n != m || !(cases > 0.0)) {
    none.reason = "the fit has no free parameters to settle";
    return none;
  }
  engines::SettleCriteria criteria = settleCriteria(st);
  auto x = wspan(st, d.slot(slot::X), noi);
  std::vector<double> at(x.begin(), x.end()), gradient(static_cast<size_t>(noi), 0.0);
  std::vector<std::string> names;
  for (int k = 1; k <= m; ++k) names.push_back(parameterName(st, k));
  std::vector<engines::FinalPointBound> bounds(static_cast<size_t>(m), engines::FinalPointBound::none);
  for (const auto& [k, upper] : check.held)
    if (k >= 1 && k <= m) bounds[static_cast<size_t>(k - 1)] = engines::FinalPointBound::fixed;
  const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;

  // the objective is N·f; a parameter kept in an interval is stepped on the scale it is
  // iterated on (the information of theta times dtheta/dx on both sides)
  engines::SettleFit fit;
  bool scaled = false;  // the last point is ulsScaledPoint's
  fit.point = [&](engines::FinalPoint& p, double& objective, std::string& why) {
    double f = 0.0;
    int status = 0, err = 0;
    scaled = false;
    fctgr(st, at, f, gradient, status);
    if (status != 0) {
      why = "the fitted covariance matrix cannot be formed at the point";
      return false;
    }
    std::vector<double> ulsStep, ulsCovariance, ulsRounding;
    if (ulsScaledPoint(st, m, at, gradient, ulsStep, ulsCovariance, ulsRounding)) {
      scaled = true;
      p.names = names;
      p.values.assign(at.begin(), at.begin() + m);
      p.bounds = bounds;
      p.minimised = true;
      objective = cases * f;
      // (the bound of the shift by the rounding rests on the curvature, which is itself
      // nearly rounding where it is that flat: every point of the steps is held to it)
      int worst = -1;
      const double shift = roundingShift(ulsRounding, ulsCovariance, m, worst);
      if (worst >= 0 && !(shift <= criteria.max_step_se)) {
        why = roundingReason(shift, names[static_cast<size_t>(worst)]);
        return false;
      }
      if (pointOfStep(p, ulsStep, ulsCovariance, m)) return std::isfinite(objective);
    }
    info(st, -3, err, 0, true);
    if (err != 0) {
      why = "the information matrix cannot be computed at the point";
      return false;
    }
    std::vector<double> slopes(static_cast<size_t>(noi), 1.0);
    if (st.constr.nth() > 0) redg(st, at, slopes, 2);
    auto e = wspan(st, d.slot(slot::E), noi2);
    p.names = names;
    p.values.assign(at.begin(), at.begin() + m);
    p.gradient.assign(gradient.begin(), gradient.begin() + m);
    for (double& g : p.gradient) g *= cases;
    p.information.assign(static_cast<size_t>(m) * m, 0.0);
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j)
        p.information[static_cast<size_t>((i - 1) * m + (j - 1))] =
            cases * e[engines::idx(i, j) - 1] * slopes[static_cast<size_t>(i - 1)] * slopes[static_cast<size_t>(j - 1)];
    p.bounds = bounds;
    p.minimised = true;
    objective = cases * f;
    if (!std::isfinite(objective)) return false;
    // a parameter whose step is within the rounding of its value (a variance of 1e15 moves in
    // steps of 0.5) is held where it is: the arithmetic cannot take that step
    std::vector<double> step, se;
    double largest = 0.0;
    engines::final_point_newton_step(p, step, se, largest);
    for (size_t j = 0; j < step.size(); ++j)
      if (p.bounds[j] == engines::FinalPointBound::none && se[j] > 0.0 &&
          std::fabs(step[j]) <= std::numeric_limits<double>::epsilon() * std::fabs(p.values[j]))
        p.bounds[j] = engines::FinalPointBound::fixed;
    return true;
  };
  fit.move = [&](const std::vector<double>& values, double& objective) {
    std::copy(values.begin(), values.end(), at.begin());
    double f = 0.0;
    int status = 0;
    fctgr(st, at, f, gradient, status);
    objective = cases * f;
    return status == 0 && std::isfinite(objective);
  };
  // the gradient of the point the fit was last moved to (none after a point of ulsScaledPoint,
  // whose information goes with a gradient of its own: its points are computed in full)
  fit.gradient = [&](std::vector<double>& g, std::string& why) {
    if (scaled) {
      why = "the step is the Newton step of the point";
      return false;
    }
    g.assign(gradient.begin(), gradient.begin() + m);
    for (double& v : g) v *= cases;
    return true;
  };
  // ULS: D'D is the Hessian only where the residuals vanish; the steps take the Hessian
  // (central differences of the gradient) wherever it is positive definite. The information of
  // the other methods is the Hessian at a perfect fit: where a poor fit makes its steps shrink
  // too slowly, the finishing steps take the Hessian too
  fit.hessian_from_start = st.outp.ime() % 10 == 1;
  // The statistics of the fitted moments (residuals, RMR, GFI, fitted and standardized values)
  // print ND decimals in the units of the data: a criterion in standard errors of the estimates
  // does not settle them where those units are large. The finishing steps go on until the step
  // moves no fitted moment by more than a twentieth of a unit of its last decimal (the moments
  // move linearly with steps this short).
  engines::FinalPoint start;
  double startObjective = 0.0;
  {
    std::string why;
    std::vector<double> step, se;
    double largest = 0.0;
    if (fit.point(start, startObjective, why)) {
      fit.start = &start;
      fit.start_objective = startObjective;
      engines::final_point_newton_step(start, step, se, largest);
      const int decimals = std::clamp(int{d.slot(slot::ND)}, 0, 9);
      const double change = std::isfinite(largest) && largest > 0.0 ? momentChange(st, at, step, decimals) : 0.0;
      if (change > kMomentShare)
        criteria.finish_step_se = std::min(criteria.finish_step_se, kMomentShare * largest / change);
    }
  }
  // a point whose step is within the criterion already is the solution (a saved model run
  // again starts there)
  if (check.tested && check.verdict.passed() && check.verdict.largest_step_se <= criteria.finish_step_se) {
    none.settled = true;
    none.largest_step_se = check.verdict.largest_step_se;
    // a step the test kept is taken where it does not raise the fit function: a millionth of a
    // standard error can still be a unit of a printed digit (a variance of 1e6 with 3 decimals)
    if (check.step.size() == static_cast<size_t>(m) && check.verdict.largest_step_se > 0.0) {
      std::vector<double> from(x.begin(), x.end()), trial(from), g(static_cast<size_t>(noi), 0.0);
      for (int k = 0; k < m; ++k) trial[static_cast<size_t>(k)] += check.step[static_cast<size_t>(k)];
      double f0 = 0.0, f1 = 0.0;
      int s0 = 0, s1 = 0;
      fctgr(st, from, f0, g, s0);
      fctgr(st, trial, f1, g, s1);
      const double slack = criteria.rounding_units * std::numeric_limits<double>::epsilon() * std::max(std::fabs(f0), 1.0);
      const bool taken = s0 == 0 && s1 == 0 && std::isfinite(f1) && f1 <= f0 + slack;
      if (taken) std::copy(trial.begin(), trial.end(), x.begin());
      fctgr(st, taken ? trial : from, f1, g, s1);
      none.steps = taken ? 1 : 0;
    }
    return none;
  }
  const engines::SettleResult r = engines::settle(fit, criteria);
  std::copy(at.begin(), at.end(), x.begin());
  double f = 0.0;
  int status = 0;
  fctgr(st, at, f, gradient, status);
  return r;
}

std::string reportUnsettled(State& st, const std::string& stage, const std::string& reason) {
  const std::string message = "The " + stage + " did not settle at its solution: " + reason + ".";
  if (st.units.connected(st.lunits.report)) {
    st.units.writeLine(st.lunits.report, "");
    st.units.writeLine(st.lunits.report, " W_A_R_N_I_N_G: The " + stage + " did not settle at its solution:");
    st.units.writeLine(st.lunits.report, std::string(16, ' ') + reason + ".");
  }
  return message;
}

FinalPointCheck checkInitialEstimates(State& st) {
  FinalPointCheck out;
  Dim& d = st.dim;
  const int noi = d.slot(slot::NOI);
  const int m = noi - std::max(st.constr.ncon(), 0);
  if (m <= 0) return out;
  auto x = wspan(st, d.slot(slot::X), m);
  engines::FinalPoint p;
  p.values.assign(x.begin(), x.end());
  p.gradient.assign(static_cast<size_t>(m), 0.0);
  p.information.assign(static_cast<size_t>(m) * m, 0.0);
  for (int k = 1; k <= m; ++k) {
    p.names.push_back(parameterName(st, k));
    p.information[static_cast<size_t>((k - 1) * m + (k - 1))] = 1.0;
  }
  // estimates in closed form: admissible values, and every parameter given by its equations
  out.verdict = engines::test_final_point(p);
  out.tested = true;
  if (!out.verdict.passed()) return out;
  for (const int32_t k : st.unsolvedStart)
    if (k >= 1 && k <= m) {
      out.verdict.failed = engines::FinalPointPart::estimable;
      out.verdict.parameter = k - 1;
      out.verdict.reason = "no equation of the initial estimates can be solved for " + p.names[static_cast<size_t>(k - 1)];
      break;
    }
  return out;
}

FinalPointCheck testStepPoint(std::span<const double> values, std::span<const double> step,
                              std::span<const double> covariance, int n, double printedDigit,
                              std::span<const std::string> names) {
  FinalPointCheck out;
  if (n <= 0) return out;
  // the information is the inverse covariance matrix, and the gradient the information times
  // the step (the step is then the Newton step of the test)
  engines::FinalPoint p;
  if (!pointOfStep(p, step, covariance, n)) return out;
  p.values.assign(values.begin(), values.begin() + n);
  for (int i = 1; i <= n; ++i)
    p.names.push_back(static_cast<size_t>(i) <= names.size() ? names[static_cast<size_t>(i - 1)]
                                                              : "parameter " + std::to_string(i));
  p.printed_digit = printedDigit;
  out.verdict = engines::test_final_point(p);
  out.tested = true;
  return out;
}

void reportRejectedPoint(State& st, const engines::FinalPointVerdict& verdict) {
  if (!st.units.connected(st.lunits.report)) return;
  st.units.writeLine(st.lunits.report, "");
  st.units.writeLine(st.lunits.report, std::string(" W_A_R_N_I_N_G: The final point is not a solution (not ") +
                                           engines::final_point_part_name(verdict.failed) + "):");
  st.units.writeLine(st.lunits.report, std::string(16, ' ') + verdict.reason + ".");
}

}  // namespace korvel
