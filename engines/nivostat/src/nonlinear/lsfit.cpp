#include "nonlinear/lsfit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "matrix/packed.h"
#include "nonlinear/nonlinear.h"

namespace nivostat {

namespace {

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i - 1); }

// the single-precision constants of the start transforms and the sign bounds
constexpr double kSmallNegative = static_cast<double>(-0.005f);
constexpr double kFlatRatio = static_cast<double>(0.999f);
constexpr double kFlatTransform = static_cast<double>(-2.19f);
// the ratios above are per unit of time in data whose times span some ten units: measured over
// a tenth of the unit's span instead, they serve the data in any unit of time
constexpr double kSpanTenths = 10.0;
constexpr double kLogFloor = 1.0e-6;

}  // namespace

void hess(LsFit& fit, std::span<const double> times, std::span<const double> values, int np,
          std::span<const double> p, std::span<double> w, std::span<double> h, std::span<double> grad,
          double& s, int mode) {
  const int code = fit.choice.code1;
  const int nh = np * (np + 1) / 2;
  s = 0.0;
  for (int k = 0; k < nh; ++k) h[static_cast<size_t>(k)] = 0.0;
  for (int k = 0; k < np; ++k) grad[static_cast<size_t>(k)] = 0.0;
  std::vector<double> d(static_cast<size_t>(np), 0.0);
  std::vector<double> par;
  auto& cv = fit.curve;
  double e1 = 0, e2 = 0, a = 0, e = 0, q = 0, expo = 0;
  const bool startForm = code >= 1 && code <= 3;
  if (startForm) {
    e1 = std::exp(p[0]);
    e2 = std::exp(p[1]);
    const double e3 = std::exp(p[2]);
    cv.r1 = e1, cv.r2 = e2, cv.r3 = e3;
    a = cv.sign > 0 ? cv.shift + e2 : 1.0 / (cv.shift + e2);
    e = a / (cv.shift + e2);
    q = 1.0 / (1.0 + e3);
    expo = p[static_cast<size_t>(np)];
    cv.shape = expo;
  } else {
    par.assign(p.begin(), p.begin() + np);
  }
  for (int k = 0; k < cv.nobs; ++k) {
    const double t = times[static_cast<size_t>(k)];
    const double y = values[static_cast<size_t>(k)];
    double r;
    if (startForm) {
      const double qt = std::pow(q, t);
      double base = 1.0 + cv.sign * a * qt;
      if (base < 1.0e-10) base = 1.0e-10;
      const double rr = std::pow(base, expo);
      const double f = e1 * rr;
      r = y - f;
      if (mode != 2) {
        const double c = e1 * expo * rr / base;
        d[0] = f;
        d[1] = qt * e * e2 * c;
        d[2] = -cv.sign * t * a * (qt * q) * std::exp(p[2]) * c;
      }
    } else {
      double x = t;
      if (code == 8) x = t > 0.0 ? std::log(t) : std::log(kLogFloor);
      double yv = y;
      if (code == 7 || code == 8) yv = std::log(y < kLogFloor ? kLogFloor : y);
      const double f = fct(fit.choice, par, x);
      r = yv - f;
      if (mode != 2 && fit.exact && code >= 10)
        curveDerivatives(fit.choice, np, par, x, d);
      else if (mode != 2)
        nderiv(fit.choice, np, x, f, par, d);
    }
    s += r * r;
    if (mode == 2) continue;
    for (int i = 1; i <= np; ++i) {
      grad[u(i)] -= 2.0 * r * d[u(i)];
      for (int j = 1; j <= i; ++j) h[at(i, j)] += d[u(i)] * d[u(j)];
    }
  }
  if (mode == 2) return;
  for (int k = 0; k < nh; ++k) {
    h[static_cast<size_t>(k)] *= 2.0;
    w[static_cast<size_t>(k)] = h[static_cast<size_t>(k)];
  }
  for (int j = 1; j <= np; ++j) w[at(np + 1, j)] = -grad[u(j)];
  w[at(np + 1, np + 1)] = s;
}

void nl_optim(State& st, LsFit& fit, std::span<const double> times, std::span<const double> values, int np,
              std::span<double> p, double& rss, int& iter) {
  const auto& ch = fit.choice;
  const size_t n = static_cast<size_t>(np);
  std::vector<double> lower(n), upper(n), saved(n), grad(n), scales(n), stepv(n + 1);
  std::vector<double> w(static_cast<size_t>((np + 1) * (np + 2) / 2)), h(static_cast<size_t>(np * (np + 1) / 2));
  std::vector<int> state(n, 0), outcome(n, 0);
  // the bounds of the model itself (the sign of a shape, a positive Gompertz rate); the others
  // are a box around the start that keeps the first steps near it
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> hardLower(n, -kInf), hardUpper(n, kInf);
  const double width = ch.code1 >= 1 && ch.code1 <= 3 ? 100.0 : 1.0e19;
  auto around = [&](int i, double wd) {
    lower[u(i)] = p[u(i)] - wd;
    upper[u(i)] = p[u(i)] + wd;
  };
  for (int i = 1; i <= np; ++i) around(i, width);
  auto negativeShape = [&](int i) {
    if (p[u(i)] > 0.0) p[u(i)] = kSmallNegative;
    lower[u(i)] = p[u(i)] - 10.0;
    upper[u(i)] = 0.0;
    hardUpper[u(i)] = 0.0;
  };
  // a Gompertz rate: between 1e-7 and 0.9999999 per unit of time, or in a box of that width
  // around a start outside them (times in other units)
  auto positiveRate = [&](int i) {
    const double r = p[u(i)];
    lower[u(i)] = r >= 1.0e-7 && r <= 0.9999999 ? 1.0e-7 : std::max(0.0, r - 1.0);
    upper[u(i)] = r >= 1.0e-7 && r <= 0.9999999 ? 0.9999999 : r + 1.0;
    hardLower[u(i)] = 0.0;
  };
  if (ch.code1 == 10) around(1, 100.0), around(2, 10.0);
  if (ch.code1 == 11) around(1, 100.0), around(2, 100.0);
  if (ch.code1 >= 12 && ch.code1 <= 14) around(1, 100.0), around(2, 10.0), around(3, 10.0);
  const int c = ch.npar1 + 1;  // the level of the second component
  if (ch.npar2 > 0 && ch.code2 >= 12 && ch.code2 <= 14) {
    // between 0.75 and 1.5 times its start, a level of either sign
    lower[u(c)] = std::min(0.75 * p[u(c)], 1.5 * p[u(c)]);
    upper[u(c)] = std::max(0.75 * p[u(c)], 1.5 * p[u(c)]);
    for (int i = c + 1; i <= np; ++i) around(i, 10.0);
  }
  if ((ch.code1 == 13 || ch.code1 == 12) && ch.sign1 == -1) negativeShape(2);
  if (ch.code1 == 14) positiveRate(3);
  if (ch.npar2 > 0) {
    if (ch.code2 == 10) around(c, 100.0), around(c + 1, 10.0);
    if (ch.code2 == 11) around(c, 100.0), around(c + 1, 100.0);
    if (ch.code2 == 14) positiveRate(c + 2);
    if ((ch.code2 == 13 || ch.code2 == 12) && ch.sign2 == -1) negativeShape(c + 1);
  }
  const bool curveFit = ch.code1 >= 10;
  // A parameter held on a side of its box where the criterion still falls outward: the minimum
  // lies beyond the box, which then moves to the point, twice as wide, and the fit goes on (the
  // box is in the units of the data, the minimum anywhere).
  auto heldOnBox = [&] {
    for (size_t i = 0; i < n; ++i)
      if (outcome[i] == 1 && ((p[i] <= lower[i] && lower[i] > hardLower[i]) || (p[i] >= upper[i] && upper[i] < hardUpper[i])))
        return true;
    return false;
  };
  auto widen = [&] {
    for (size_t i = 0; i < n; ++i) {
      const double half = upper[i] - lower[i];
      lower[i] = std::max(hardLower[i], p[i] - half);
      upper[i] = std::min(hardUpper[i], p[i] + half);
      state[i] = 0;
      outcome[i] = 0;
    }
  };
  constexpr int kWidenings = 60;
  fit.verdict = {};
  fit.exact = true;
  for (int widened = 0;; ++widened) {
    iter = 0;
    bool onBox = false;
    for (;;) {
      if (++iter > 200) {
        onBox = heldOnBox();
        // the bounded steps leave out a coefficient nearly collinear with the others; the
        // Gauss-Newton steps of the whole information, line-searched, may still reach the minimum
        if (curveFit && !onBox) fit.verdict = lsSettle(fit, times, values, np, p, rss);
        break;
      }
      double s = 0.0;
      hess(fit, times, values, np, p, w, h, grad, s, 0);
      if (s < 1.0e-40) s = 1.0e-40;
      bool converged = true;
      for (int i = 1; i <= np; ++i) {
        double z = grad[u(i)] / std::sqrt(std::fabs(w[at(i, i)] + 1.0e-8) * s + 1.0e-8);
        if (outcome[u(i)] == 1) z = 1.0e-11;
        if (std::fabs(z) >= 1.0e-4) converged = false;
      }
      if (converged && heldOnBox()) {
        onBox = true;
        rss = s;
        break;
      }
      // the criterion says when to test the point; the test whether it is the fit
      if (converged && curveFit) {
        fit.verdict = lsFinalPoint(fit, times, values, np, p);
        converged = fit.verdict.passed();
        // the differences leave the steps short of the minimum: the analytic derivatives go on
        fit.exact = !converged;
        // a point that passed is taken to the minimum by Gauss-Newton steps of the curve's own
        // derivatives, so that every digit written of it is the fit's
        if (converged) {
          fit.verdict = lsSettle(fit, times, values, np, p, rss);
          return;
        }
      }
      if (converged) {
        rss = s;
        return;
      }
      fit.pivotTol = iter > 120 ? 1.0e-2 : iter > 80 ? 1.0e-3 : 1.0e-4;
      int nout = 0, nheld = 0, naway = 0;
      stpcon(st, fit.pivotTol, w, stepv, p.first(n), lower, upper, np + 1, scales, nout, nheld, naway, state, outcome);
      for (size_t i = 0; i < n; ++i) saved[i] = p[i];
      for (double alpha : {1.0, 0.25, 0.0625}) {
        for (size_t i = 0; i < n; ++i) p[i] = saved[i] + alpha * stepv[i];
        hess(fit, times, values, np, p, w, h, grad, rss, 2);
        if (rss < s) break;
      }
    }
    if (!onBox) return;
    if (widened == kWidenings) {
      if (curveFit) fit.verdict = lsFinalPoint(fit, times, values, np, p);
      return;
    }
    widen();
  }
}

double curveDerivatives(const Choice& ch, int np, std::span<const double> p, double t, std::span<double> d) {
  auto curve = [](int code) { return code >= 10 && code <= 14 ? std::array<int, 5>{5, 4, 3, 1, 2}[code - 10] : 0; };
  const int n1 = ch.npar2 > 0 ? ch.npar1 : np;
  const CurveTerm one = curveTerm(curve(ch.code1), p[0], p[1], n1 == 3 ? p[2] : 0.0, ch.sign1, t);
  CurveTerm two;
  const size_t c = static_cast<size_t>(n1);
  if (ch.npar2 > 0) two = curveTerm(curve(ch.code2), p[c] - p[0], p[c + 1], ch.npar2 == 3 ? p[c + 2] : 0.0, ch.sign2, t);
  d[0] = one.shape - two.shape;
  d[1] = one.d2;
  if (n1 == 3) d[2] = one.d3;
  if (ch.npar2 > 0) {
    d[c] = two.shape;
    d[c + 1] = two.d2;
    if (ch.npar2 == 3) d[c + 2] = two.d3;
  }
  return one.value + two.value;
}

namespace {

// A least-squares fit of a curve at p as a final point: the criterion RSS/(2·s2), its gradient
// and its information D'D/s2 with the curve's analytic derivatives; rss := the residual sum of
// squares at p.
engines::FinalPoint lsPoint(const LsFit& fit, std::span<const double> times, std::span<const double> values, int np,
                            std::span<const double> p, double s2, double& rss) {
  static const char* kLabels[] = {"b1", "b2", "b3", "c1", "c2", "c3"};
  const auto& ch = fit.choice;
  const int n1 = ch.npar2 > 0 ? ch.npar1 : np;
  const size_t m = static_cast<size_t>(np);
  std::vector<double> d(m), grad(m, 0.0), info(m * m, 0.0);
  rss = 0.0;
  for (int k = 0; k < fit.curve.nobs; ++k) {
    const double r = values[static_cast<size_t>(k)] - curveDerivatives(ch, np, p, times[static_cast<size_t>(k)], d);
    rss += r * r;
    for (size_t i = 0; i < m; ++i) {
      grad[i] -= r * d[i];
      for (size_t j = 0; j < m; ++j) info[i * m + j] += d[i] * d[j];
    }
  }
  engines::FinalPoint fp;
  fp.minimised = true;
  for (int i = 0; i < np; ++i) fp.names.emplace_back(kLabels[i < n1 ? i : 3 + i - n1]);
  fp.values.assign(p.begin(), p.begin() + np);
  for (double& g : grad) g /= s2;
  for (double& h : info) h /= s2;
  fp.gradient = std::move(grad);
  fp.information = std::move(info);
  return fp;
}

// s²: the residual variance of the fit (any scale where the points lie on the curve).
double residualVariance(const LsFit& fit, int np, double rss) {
  return rss > 0.0 ? rss / std::max(fit.curve.nobs - np, 1) : 1.0;
}

}  // namespace

engines::FinalPointVerdict lsFinalPoint(const LsFit& fit, std::span<const double> times,
                                        std::span<const double> values, int np, std::span<const double> p) {
  double rss = 0.0;
  lsPoint(fit, times, values, np, p, 1.0, rss);
  return engines::test_final_point(lsPoint(fit, times, values, np, p, residualVariance(fit, np, rss), rss));
}

engines::FinalPointVerdict lsSettle(const LsFit& fit, std::span<const double> times, std::span<const double> values,
                                    int np, std::span<double> p, double& rss) {
  lsPoint(fit, times, values, np, p, 1.0, rss);
  const double s2 = residualVariance(fit, np, rss);
  engines::SettleFit sf;
  sf.point = [&](engines::FinalPoint& point, double& objective, std::string&) {
    double r = 0.0;
    point = lsPoint(fit, times, values, np, p, s2, r);
    objective = r / (2.0 * s2);
    return std::isfinite(objective);
  };
  sf.move = [&](const std::vector<double>& v, double& objective) {
    std::copy(v.begin(), v.end(), p.begin());
    std::vector<double> d(static_cast<size_t>(np));
    double r = 0.0;
    for (int k = 0; k < fit.curve.nobs; ++k) {
      const double e = values[static_cast<size_t>(k)] - curveDerivatives(fit.choice, np, p, times[static_cast<size_t>(k)], d);
      r += e * e;
    }
    objective = r / (2.0 * s2);
    return std::isfinite(objective);
  };
  const engines::SettleResult settled = engines::settle(sf);
  if (settled.settled) refine(sf);
  engines::FinalPointVerdict verdict = lsFinalPoint(fit, times, values, np, p);
  lsPoint(fit, times, values, np, p, 1.0, rss);
  if (verdict.passed() && !settled.settled) {
    verdict.failed = engines::FinalPointPart::stationary;
    verdict.reason = settled.reason.rfind("the finishing steps", 0) == 0 ? settled.reason
                                                                           : "the finishing steps did not settle: " + settled.reason;
  }
  return verdict;
}

bool regr_pars(State& st, LsFit& fit, int np, int nt, std::span<const double> times,
               std::span<const double> values, int code, int codeSecond, std::span<double> b, double ymax,
               double ymin, int& s, double& rss) {
  auto& ch = fit.choice;
  auto& cv = fit.curve;
  ch.code1 = code;
  ch.code2 = codeSecond;
  cv.nobs = nt;
  std::vector<double> m(static_cast<size_t>(np + 1), 0.0);
  if (code == 7 || code == 8) m[0] = m[1] = 1.0;
  if (ch.npar2 != 0) {
    for (size_t i = 0; i < static_cast<size_t>(np); ++i) m[i] = b[i];
  } else if (code == 10 || code == 11) {
    m[0] = b[0], m[1] = b[1];
  } else if (code == 12 || code == 13) {
    m[0] = b[0], m[1] = std::log(std::fabs(b[1])), m[2] = -std::log(std::fabs(b[2]));
  } else if (code == 14) {
    m[0] = b[0], m[1] = b[1], m[2] = b[2];
  }
  if (code >= 1 && code <= 3) {
    const double d = code == 1 ? 1.0 : code == 2 ? -1.0 : -100.0;
    cv.shape = d;
    const double y1 = values[0], yn = values[static_cast<size_t>(nt - 1)];
    const double t1 = times[0], tn = times[static_cast<size_t>(nt - 1)];
    const size_t mid = static_cast<size_t>(nt / 2 - 1);
    const double tm = times[mid], ym = values[mid];
    const int sign = ((yn > y1 && d >= 0.0) || (yn < y1 && d < 0.0)) ? -1 : 1;
    cv.sign = sign;
    const double level = yn >= y1 ? 1.1 * ymax : 0.9 * ymin;
    const double u1 = std::pow((y1 + 1.0e-7) / level, 1.0 / d);
    const double u2 = std::pow(ym / level, 1.0 / d);
    const double u3 = std::pow(yn / level, 1.0 / d);
    cv.r1 = u1, cv.r2 = u2, cv.r3 = u3;
    const double w1 = std::fabs(u1 - 1.0), w2 = std::fabs(u2 - 1.0), w3 = std::fabs(u3 - 1.0);
    double q = (std::pow(w1 / w2, 1.0 / (t1 - tm)) + std::pow(w2 / w3, 1.0 / (tm - tn))) / 2.0;
    double a = (w1 / std::pow(q, t1) + w2 / std::pow(q, tm) + w3 / std::pow(q, tn)) / 3.0;
    if (a >= 1.0 && sign == -1) a = 0.99;
    cv.shift = sign == -1 ? 1.0 : 0.0;
    m[0] = std::log(level);
    m[1] = std::log((sign > 0 ? a : 1.0 / a) - cv.shift);
    // a ratio that shows (next to) no change over the span, or none below 1: the start takes
    // the one of the transform -2.19, both per tenth of the span
    const double tenth = (tn - t1) / kSpanTenths;
    q = std::fabs(q);
    const double perTenth = tenth > 0.0 ? std::pow(q, tenth) : q;
    if (perTenth < kFlatRatio) m[2] = std::log((1.0 - q) / q);
    if (perTenth > kFlatRatio || !(q < 1.0)) {
      const double flat = 1.0 / (1.0 + std::exp(kFlatTransform));
      q = tenth > 0.0 ? std::pow(flat, 1.0 / tenth) : flat;
      m[2] = std::log((1.0 - q) / q);
    }
    m[3] = d;
    cv.signValue = sign;
    s = sign;
  }
  auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  if (!finite(m)) return false;
  int iter = 0;
  nl_optim(st, fit, times, values, np, m, rss, iter);
  if (!finite(m) || !std::isfinite(rss)) return false;
  if (code >= 1 && code <= 3) {
    const int sign = cv.sign;
    b[0] = std::exp(m[0]);
    const double pw = sign > 0 ? std::exp(m[1]) + cv.shift : 1.0 / (std::exp(m[1]) + cv.shift);
    b[1] = code == 3 ? sign * std::fabs(pw * cv.shape) : sign * pw;
    b[2] = code == 3 ? -std::log(1.0 / (std::exp(m[2]) + 1.0)) : 1.0 / (std::exp(m[2]) + 1.0);
  } else if (code == 7) {
    b[0] = std::exp(m[0]), b[1] = -m[1];
  } else if (code == 8) {
    b[0] = std::exp(m[0]), b[1] = m[1];
  } else {
    for (size_t i = 0; i < static_cast<size_t>(np); ++i) b[i] = m[i];
  }
  return true;
}

void sort2(int n, std::span<double> keys, std::span<double> companions) {
  if (n < 2) return;
  auto sift = [&](int root, int end) {  // one-based heap positions root..end
    for (;;) {
      int child = 2 * root;
      if (child > end) return;
      if (child < end && keys[u(child + 1)] > keys[u(child)]) ++child;
      if (!(keys[u(root)] < keys[u(child)])) return;
      std::swap(keys[u(root)], keys[u(child)]);
      std::swap(companions[u(root)], companions[u(child)]);
      root = child;
    }
  };
  for (int i = n / 2; i >= 1; --i) sift(i, n);
  for (int end = n; end > 1; --end) {
    std::swap(keys[0], keys[u(end)]);
    std::swap(companions[0], companions[u(end)]);
    sift(1, end - 1);
  }
}

}  // namespace nivostat
