#include "estimation/minimiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "driver/files.h"
#include "output/technical.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

// A curvature term of the metric update must exceed this share of the product of the norms
// of its two vectors; below it the update is skipped (the metric would lose definiteness).
constexpr double kCurvature = 1.0e-10;

// The iteration from which an objective may take Newton steps (obj.newton).
constexpr int kNewtonFrom = 5;

// The absolute part of the stopping test in units of EP: 10^(4 - ND), so that at the default
// EP the last step is at most a hundredth of a unit of the last printed decimal.
constexpr int kDigitsAbove = 4;
// Relative floor of the stopping test in units of EP: a step below 1.0E-13 of the value at
// the default EP is rounding, not progress.
constexpr double kPrecision = 1.0e-7;

double dotn(int n, std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}


void copyn(int n, std::span<const double> from, std::span<double> to) {
  std::copy_n(from.begin(), n, to.begin());
}

// y := x - alpha d over the n iterated parameters; the rest of y follows x.
void trial(int n, const MinVectors& v, double alpha) {
  for (int i = 0; i < n; ++i) v.y[i] = v.x[i] - alpha * v.d[i];
  const size_t rest = std::min(v.x.size(), v.y.size());
  for (size_t i = static_cast<size_t>(n); i < rest; ++i) v.y[i] = v.x[i];
}

// d := E g, E packed symmetric of order n.
void metricTimes(int n, std::span<const double> e, std::span<const double> g, std::span<double> d) {
  const double* ep = e.data();
  const double* gp = g.data();
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    double s = 0.0;
    // row i of the lower triangle, then column i below it
    const double* row = ep + i * (i + 1) / 2;
    for (size_t j = 0; j <= i; ++j) s += row[j] * gp[j];
    size_t at = (i + 1) * (i + 2) / 2 + i;
    for (size_t j = i + 1; j < static_cast<size_t>(n); at += ++j) s += ep[at] * gp[j];
    d[i] = s;
  }
}

// The held parameter (/PARFIX/ word 1) takes no step.
void holdParameter(const State& st, std::span<double> d) {
  const int p = st.parfix.w(1);
  if (p >= 1 && static_cast<size_t>(p) <= d.size()) d[p - 1] = 0.0;
}

// The parameters held on a bound of their interval take no step.
void holdOnBound(const std::vector<char>& held, std::span<double> d) {
  for (size_t k = 0; k < held.size() && k < d.size(); ++k)
    if (held[k] != 0) d[k] = 0.0;
}

// The processor clock is a system call. The run has one thread, so its processor time grows
// no faster than the monotonic wall clock (read without one): while the wall time since the
// last reading cannot have brought the processor time to the limit, the limit is not reached.
bool timeUp(State& st) {
  Xtime& t = st.xtime;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  constexpr double kMargin = 0.01;  // seconds, for the granularity of the two clocks
  if (t.usedMark >= 0.0 &&
      t.usedMark + (wall - t.wallMark) + kMargin < static_cast<double>(t.limit))
    return false;
  const double used = static_cast<double>(std::clock()) / CLOCKS_PER_SEC - t.start;
  t.usedMark = used;
  t.wallMark = wall;
  return used >= static_cast<double>(t.limit);
}

void startStage(State& st, int printSwitch) {
  Fsp& f = st.fsp;
  f.step = 1.0;
  f.ratio = 0.1;
  f.expand = 2.0;
  f.contract = 0.75;
  f.eps = st.conv.ep;
  f.tries = st.conv.w(7);
  f.print = printSwitch;
}

// k as the I3 edit descriptor writes it (right-justified in three columns).
std::string counter3(int k) {
  if (k < 0 || k > 999) return engines::fwrite("(I3)", {int64_t{k}})[0];
  std::string s = std::to_string(k);
  return std::string(3 - s.size(), ' ') + s;
}

// The Davidon-Fletcher-Powell update after an accepted step (x := y; s in y, the gradient
// change in h, E gamma in d).
void dfp(State& st, int n, MinVectors& v) {
  const double step = st.fsp.step;
  for (int i = 0; i < n; ++i) {
    v.x[i] = v.y[i];
    v.y[i] = -step * v.d[i];
    const double gNew = v.h[i];
    v.h[i] = gNew - v.g[i];
    v.g[i] = gNew;
  }
  dfpUpdate(n, v.y, v.h, v.e, v.d);
}

// The step d is within one standard error, sqrt(E_ii / NOBS), of every parameter.
bool near(const State& st, int n, std::span<const double> d, std::span<const double> e) {
  const double cases = std::max(1.0, static_cast<double>(st.dim.slot(slot::NOBS)));
  for (int i = 1; i <= n; ++i) {
    const double se = std::sqrt(std::max(e[engines::isx(i, i) - 1], 0.0) / cases);
    if (!(std::fabs(d[i - 1]) <= se)) return false;
  }
  return true;
}

void accept(int n, MinVectors& v, double f, double& f0) {
  f0 = f;
  copyn(n, v.y, v.x);
  copyn(n, v.h, v.g);
}

}  // namespace

bool dfpUpdate(int n, std::span<const double> s, std::span<const double> gamma,
               std::span<double> e, std::span<double> work) {
  metricTimes(n, e, gamma, work);
  const double a = dotn(n, gamma, s);
  const double b = dotn(n, gamma, work);
  // the norms in units of the metric's scales (sqrt E_ii for a step, its inverse for the
  // change of the gradient), so that the test does not depend on the units of the parameters
  double gn = 0.0, sn = 0.0, wn = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double eii = e[engines::isx(i, i) - 1];
    const double c = eii > 0.0 && std::isfinite(eii) ? std::sqrt(eii) : 1.0;
    gn += (gamma[i - 1] * c) * (gamma[i - 1] * c);
    sn += (s[i - 1] / c) * (s[i - 1] / c);
    wn += (work[i - 1] / c) * (work[i - 1] / c);
  }
  gn = std::sqrt(gn);
  if (!(a > kCurvature * gn * std::sqrt(sn)) || !(b > kCurvature * gn * std::sqrt(wn)) ||
      !std::isfinite(a) || !std::isfinite(b))
    return false;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j)
      e[engines::isx(i, j) - 1] += s[i - 1] * s[j - 1] / a - work[i - 1] * work[j - 1] / b;
  return true;
}

int iterationLimit(int it, int n) { return it >= 0 ? it : std::max(10 * n, 25); }

bool settled(const State& st, int n, std::span<const double> x, std::span<const double> g,
             std::span<const double> d, std::span<const double> e, bool informative) {
  if (n <= 0) return true;
  if (!informative) return lav(n, g, x, st.conv.ep) == 1;
  const double eps = st.conv.ep;
  const double cases = std::max(1.0, static_cast<double>(st.dim.slot(slot::NOBS)));
  const int nd = std::clamp(st.dim.slot(slot::ND), 0, 12);
  const double digits = std::pow(10.0, kDigitsAbove - nd);
  for (int i = 1; i <= n; ++i) {
    const double eii = e[engines::isx(i, i) - 1];
    const double se = std::sqrt(std::max(eii, 0.0) / cases);
    const double tol = eps * std::max(std::min(se, digits), kPrecision * std::fabs(x[i - 1]));
    if (!(std::fabs(d[i - 1]) <= tol)) return false;
  }
  return true;
}

int lav(int n, std::span<const double> g, std::span<const double> x, double eps) {
  if (n <= 0) return 1;
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(g[i]) <= eps * std::max(1.0, std::fabs(x[i])))) return 0;
  return 1;
}

void point(Triple& a, Triple& b, Triple& c, Triple& dp, Triple& t, int& state, Fsp& fsp) {
  const bool small = std::fabs(t.slope) < fsp.ratio * std::fabs(a.slope);
  if (t.f > 1.005 * a.f && (t.slope <= 0.0 || small)) {
    // too long
    t.x = fsp.contract * t.x;
    state = 0;
    b = a;
    c = a;
    return;
  }
  if (small) {
    state = 2;
    fsp.step = t.x;
    return;
  }
  if (t.slope > 0.0) {
    // the minimum lies between c and t
    state = 1;
    dp = t;
    t.x = c.x + c.slope * (dp.x - c.x) / (c.slope - dp.slope);
    return;
  }
  b = c;
  c = t;
  if (state == 1)
    t.x = c.x + c.slope * (dp.x - c.x) / (c.slope - dp.slope);
  else
    t.x = fsp.expand * t.x;
}

void search(State& st, Objective& obj, int n, MinVectors& v, double f0, double& f, int& status,
            int reinfo, int console) {
  (void)console;
  status = 3;
  const double s0 = dotn(n, v.g, v.d);
  if (s0 < 0.0) return;
  Triple a{0.0, -s0, f0};
  Triple b = a, c = a, dp = a, t = a;
  int state = 0;
  double alpha = st.outp.w(8) == 1 ? 1.0 : st.fsp.step;
  double fBest = f0, aBest = 0.0;
  const bool print = st.fsp.print != 0;
  if (print) techStart(st, st.fsp.iter, a.x, a.slope, a.f);

  for (int tryNo = 1; tryNo <= st.fsp.tries; ++tryNo) {
    trial(n, v, alpha);
    obj.evaluate(v.y, f, v.h, status);
    // a value that is not a number is a point where the function is undefined (a search that
    // took it for a steep slope would expand its step without end)
    if (status == 0 && !std::isfinite(f)) status = 1;
    if (st.outp.w(8) == 1 && status == 0 && f < f0) return;
    if (timeUp(st)) status = 5;
    if (status >= 2) return;
    if (status == 1) {
      // undefined: halve the way back to the best point
      if (print) techUndefined(st, tryNo, alpha);
      alpha = aBest + 0.5 * (alpha - aBest);
      continue;
    }
    if (f < fBest) {
      fBest = f;
      aBest = alpha;
    }
    t = Triple{alpha, -dotn(n, v.h, v.d), f};
    if (print) techTry(st, tryNo, t.x, t.slope, t.f);
    point(a, b, c, dp, t, state, st.fsp);
    alpha = t.x;
    if (state == 2) return;
  }
  if (fBest < f0) {
    for (int i = 0; i < n; ++i) v.x[i] -= aBest * v.d[i];
    obj.evaluate(v.x, f, v.h, status);
    if (reinfo == 1) obj.flinfo(v.e, console);
    st.fsp.step = aBest;
    status = 4;
  } else {
    status = 2;
  }
}

void stede(State& st, Objective& obj, int n, MinVectors& v, double& f, int noprint,
           int& status) {
  status = 0;
  startStage(st, noprint == 0 ? 1 : 0);
  if (st.conv.w(5) == 0) return;
  double f1 = 0.0;
  obj.evaluate(v.x, f1, v.g, status);
  f = f1;
  if (status > 0 || n == 0) return;
  if (st.fsp.print != 0) techHeading(st, 0);
  st.fsp.iter = 0;
  int weak = 0;
  for (;;) {
    ++st.fsp.iter;
    if (lav(n, v.g, v.x, st.conv.ep) == 1) return;
    scp(st, std::string("Iteration ") + counter3(st.fsp.iter) + " in Steepest Descent Minimization");
    if (weak >= 2) {
      status = 4;
      return;
    }
    copyn(n, v.g, v.d);
    search(st, obj, n, v, f1, f, status, 0, 1);
    if (status == 4) {
      copyn(n, v.h, v.g);
      return;
    }
    if (status == 3 || status == 5 || f > f1) return;
    const double r = f1 != 0.0 ? (f1 - f) / f1 : 0.0;
    f1 = f;
    copyn(n, v.y, v.x);
    copyn(n, v.h, v.g);
    weak = r > 0.05 ? 0 : weak + 1;
  }
}

void flepow(State& st, Objective& obj, int n, MinVectors& v, double& f, int noprint,
            int& status, int console) {
  if (n == 0) return;
  startStage(st, 0);
  status = 0;
  st.fsp.iter = 0;
  const int reinfo = 1;
  obj.flinfo(v.e, console);
  if (st.conv.w(5) == 0) return;
  st.fsp.print = noprint == 0 ? 1 : 0;
  double f0 = f;
  metricTimes(n, v.e, v.g, v.d);
  holdParameter(st, v.d);
  if (settled(st, n, v.x, v.g, v.d, v.e, obj.informative()) && obj.stationary(v.x)) return;
  if (st.fsp.print != 0) techHeading(st, 1);

  const int limit = iterationLimit(st.conv.w(5), n);
  bool exhausted = true;
  // the fixed metric: renewed once near the minimum, then updated (updating); fresh while
  // the metric belongs to the current point
  bool updating = false, fresh = true, staged = false;
  std::vector<double> newtonMetric(static_cast<size_t>(n) * (n + 1) / 2);
  std::vector<char> held;  // the parameters on a bound of their interval
  for (int k = 1; k <= limit; ++k) {
    st.fsp.iter = k;
    if (console == 1) scp(st, std::string("Iteration ") + counter3(k) + " for KORVEL Estimates");
    if (!staged && k >= kNewtonFrom) {
      // a stage of the objective's own (ULS at a saddle of its means), iterations k onwards,
      // up to the admissibility test
      const int ad = st.conv.w(6);
      const int last = console == 1 && ad > k ? std::min(limit, ad - 1) : limit;
      bool stageSettled = false;
      const int used = obj.secondOrder(v.x, f0, v.g, last - k + 1, stageSettled);
      if (used > 0) {
        staged = true;
        f = f0;
        status = 0;
        k += used;
        if (k > limit) break;
        st.fsp.iter = k;
        if (console == 1) scp(st, std::string("Iteration ") + counter3(k) + " for KORVEL Estimates");
        obj.flinfo(v.e, console);
        fresh = true;
        updating = true;
        // the stage's criterion says when to test the point; the test whether it is the minimum
        if (stageSettled && obj.stationary(v.x)) {
          exhausted = false;
          break;
        }
      }
    }
    if (obj.bounds(v.x, f0, v.g, held)) {
      // a parameter went onto a bound or left it: the metric of the new point
      f = f0;
      obj.flinfo(v.e, console);
      fresh = true;
    }
    metricTimes(n, v.e, v.g, v.d);
    holdParameter(st, v.d);
    holdOnBound(held, v.d);
    bool done = settled(st, n, v.x, v.g, v.d, v.e, obj.informative());
    // the step of an updated metric is only an estimate: the information here confirms it
    const bool confirm = done && updating && !fresh;
    if (confirm || (!done && st.outp.w(7) == 2 && !updating && obj.renewable() &&
                    near(st, n, v.d, v.e))) {
      updating = true;
      if (!fresh && obj.renew(v.e, console)) {
        fresh = true;
        metricTimes(n, v.e, v.g, v.d);
        holdParameter(st, v.d);
        holdOnBound(held, v.d);
        done = settled(st, n, v.x, v.g, v.d, v.e, obj.informative());
      }
    }
    // the stopping test says when to test the point; the test says whether it is the minimum
    if (done && k < limit && !obj.stationary(v.x)) done = false;
    if (done) {
      exhausted = false;
      break;
    }
    search(st, obj, n, v, f0, f, status, reinfo, console);
    fresh = status == 4 && reinfo == 1;
    const bool admissibility = st.conv.w(6) == k && console == 1;
    if (admissibility && obj.adchk(status) == 1) {
      exhausted = false;
      break;
    }
    if (status == 4) {
      f0 = f;
      copyn(n, v.h, v.g);
    } else if (status == 3 || status == 5) {
      exhausted = false;
      break;
    } else if (status == 1 || status == 2) {
      if (f <= f0) {
        accept(n, v, f, f0);
      } else {
        // once more along the gradient
        copyn(n, v.g, v.d);
        holdOnBound(held, v.d);
        search(st, obj, n, v, f0, f, status, reinfo, console);
        if (admissibility && obj.adchk(status) == 1) {
          exhausted = false;
          break;
        }
        if (status == 4) {
          f0 = f;
          copyn(n, v.h, v.g);
        } else if (status > 0) {
          exhausted = false;
          break;
        } else {
          accept(n, v, f, f0);
        }
      }
    } else if (k >= kNewtonFrom && obj.newton(v.y, v.e, newtonMetric)) {
      // an objective whose information is not its Hessian (ULS, whose residuals need not
      // vanish at the minimum) that the metric has not brought near its minimum: Newton
      // steps wherever its Hessian is positive definite
      accept(n, v, f, f0);
      std::copy(newtonMetric.begin(), newtonMetric.end(), v.e.begin());
      fresh = true;
      updating = true;
    } else if (st.outp.w(7) == 2 && !updating) {
      accept(n, v, f, f0);
    } else {
      f0 = f;
      dfp(st, n, v);
    }
    if (st.outp.w(7) == 3) obj.flinfo(v.e, console);
  }
  if (exhausted) {
    // the counter stands one past the limit, as after the last pass of the loop: the
    // results phase reports it less one, the iterations done
    st.fsp.iter = limit + 1;
    status = 4;
  }
  if (status == 0) st.fsp.iter = std::max(0, st.fsp.iter - 1);
}

}  // namespace korvel
