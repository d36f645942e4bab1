#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "matrix/invhs.h"
#include "matrix/packed.h"
#include "nonlinear/nonlinear.h"
#include "shared/eigen.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/linear_solve.h"
#include "shared/multilevel.h"
#include "shared/settle.h"

namespace nivostat {

namespace {

using engines::UnitTable;

size_t at(int i, int j) { return static_cast<size_t>(isym(i, j) - 1); }
size_t u(int i) { return static_cast<size_t>(i - 1); }

}  // namespace

void hessin(MapModel& mm, int mode, std::span<const double> y, std::span<const double> x, std::span<double> g,
            std::span<double> w, std::span<const double> beta, std::span<const double> phiinv, double sigma2,
            double& f) {
  const auto& sp = mm.specs;
  auto& un = mm.unit;
  const int np = mm.np, n = static_cast<int>(y.size());
  const size_t nn = static_cast<size_t>(np * (np + 1) / 2);
  const std::span<const double> c = un.testhess == 1 ? beta : x;
  if (un.testhess == 0) un.rss = 0.0;
  const double b1 = c[0];
  const double b2 = c[1], b3 = sp.ncoef1 == 3 ? c[2] : 0.0;
  const int k2 = sp.ncoef1 + 1;  // column of c1'
  double a2 = 0.0, c2 = 0.0, c3 = 0.0;
  if (sp.code2 > 0) {
    a2 = c[u(k2)] - b1;
    c2 = c[u(k2 + 1)];
    c3 = sp.ncoef2 == 3 ? c[u(k2 + 2)] : 0.0;
  }
  const bool full = mode != 1;
  if (full) un.d.assign(static_cast<size_t>(n * np), 0.0);
  std::vector<double> r(static_cast<size_t>(n));
  auto dd = [&](int i, int col) -> double& { return un.d[static_cast<size_t>((col - 1) * n + i - 1)]; };
  for (int i = 1; i <= n; ++i) {
    const double t = un.t[u(i)];
    const CurveTerm one = curveTerm(sp.code1, b1, b2, b3, sp.s1, t);
    CurveTerm two;
    if (sp.code2 > 0) two = curveTerm(sp.code2, a2, c2, c3, sp.s2, t);
    if (full) {
      dd(i, 1) = one.shape - two.shape;
      dd(i, 2) = one.d2;
      if (sp.ncoef1 == 3) dd(i, 3) = one.d3;
      if (sp.code2 > 0) {
        dd(i, k2) = two.shape;
        dd(i, k2 + 1) = two.d2;
        if (sp.ncoef2 == 3) dd(i, k2 + 2) = two.d3;
      }
    }
    r[u(i)] = y[u(i)] - (one.value + two.value);
    if (un.testhess == 0) un.rss += r[u(i)] * r[u(i)];
  }
  std::vector<double> dev(static_cast<size_t>(np)), pu(static_cast<size_t>(np));
  for (int k = 1; k <= np; ++k) dev[u(k)] = x[u(k)] - beta[u(k)];
  // q := dev'·Φ⁻¹·dev, leaving Φ⁻¹·dev in pu
  double q = 0.0;
  gramm(dev, phiinv, std::span<double>(&q, 1), 1, np, 1, pu);
  f = 0.5 * (un.rss / sigma2 + q);
  if (!full) return;
  std::vector<double> dtr(static_cast<size_t>(np));
  engines::mlpy(un.d, -1, n, np, r, 1, n, 1, dtr, 1);
  for (int k = 1; k <= np; ++k) g[u(k)] = pu[u(k)] - dtr[u(k)] / sigma2;
  std::vector<double>& jtj = un.testhess == 0 ? un.jtj : un.jtj0;
  jtj.assign(nn, 0.0);
  engines::mlpy(un.d, -1, n, np, un.d, 1, n, np, jtj, 0);
  for (size_t k = 0; k < nn; ++k) w[k] = jtj[k] / sigma2 + phiinv[k];
  for (int k = 1; k <= np; ++k) w[at(np + 1, k)] = -g[u(k)];
  w[at(np + 1, np + 1)] = f;
}

namespace {

// A unit's MAP estimate as a final point: its criterion (minimised), gradient g and Gauss-Newton
// information h (packed; its inverse the posterior covariance).
engines::FinalPoint mapPoint(const MapModel& mm, std::span<const double> theta, std::span<const double> g,
                             std::span<const double> h) {
  static const char* kLabels[] = {"b1", "b2", "b3", "c1", "c2", "c3"};
  const int np = mm.np;
  const size_t n = static_cast<size_t>(np);
  engines::FinalPoint fp;
  fp.minimised = true;
  for (int i = 1; i <= np; ++i) fp.names.emplace_back(kLabels[i <= mm.specs.ncoef1 ? i - 1 : 2 + i - mm.specs.ncoef1]);
  fp.values.assign(theta.begin(), theta.begin() + np);
  fp.gradient.assign(g.begin(), g.begin() + np);
  fp.information.resize(n * n);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= np; ++k) fp.information[u(i) * n + u(k)] = h[at(i, k)];
  return fp;
}

engines::FinalPointVerdict mapFinalPoint(const MapModel& mm, std::span<const double> theta, std::span<const double> g,
                                         std::span<const double> h) {
  return engines::test_final_point(mapPoint(mm, theta, g, h));
}

// The verdict of a point that passed its test but whose finishing steps did not settle.
engines::FinalPointVerdict unsettled(const engines::SettleResult& s) {
  engines::FinalPointVerdict v;
  v.failed = engines::FinalPointPart::stationary;
  v.reason = s.reason.rfind("the finishing steps", 0) == 0 ? s.reason : "the finishing steps did not settle: " + s.reason;
  return v;
}

// The inverse of a packed symmetric matrix of order n by its Cholesky factor; false where the
// matrix is not positive definite.
bool inverseOfPositive(std::span<const double> a, int n, std::vector<double>& inv) {
  const size_t m = static_cast<size_t>(n);
  std::vector<double> l(m * m, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      double s = a[at(i, j)];
      for (int k = 1; k < j; ++k) s -= l[u(i) * m + u(k)] * l[u(j) * m + u(k)];
      if (i == j) {
        if (!(s > 0.0) || !std::isfinite(s)) return false;
        l[u(i) * m + u(i)] = std::sqrt(s);
      } else {
        l[u(i) * m + u(j)] = s / l[u(j) * m + u(j)];
      }
    }
  inv.assign(m * (m + 1) / 2, 0.0);
  std::vector<double> col(m);
  for (size_t c = 0; c < m; ++c) {
    for (size_t i = 0; i < m; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (size_t k = 0; k < i; ++k) s -= l[i * m + k] * col[k];
      col[i] = s / l[i * m + i];
    }
    for (size_t i = m; i-- > 0;) {
      double s = col[i];
      for (size_t k = i + 1; k < m; ++k) s -= l[k * m + i] * col[k];
      col[i] = s / l[i * m + i];
    }
    for (size_t i = c; i < m; ++i) inv[at(static_cast<int>(i) + 1, static_cast<int>(c) + 1)] = col[i];
  }
  return true;
}

// The second derivatives of a unit's criterion at p (by forward differences of its gradient on
// a hundred-thousandth of each coefficient's standard error) in place of p's Gauss-Newton
// information where they are positive definite: the finishing steps of the Gauss-Newton
// information oscillate where the curve's own curvature is large, and those of the criterion
// converge. The unit's state (and w) are those of theta again on return.
void curvature(MapModel& mm, std::span<const double> y, std::span<double> theta, std::span<const double> beta,
               std::span<const double> phiinv, double sigma2, engines::FinalPoint& p, std::span<double> w) {
  const size_t n = static_cast<size_t>(mm.np);
  std::vector<double> hess(n * n), gk(n), wk(w.size());
  bool ok = true;
  for (size_t k = 0; k < n && ok; ++k) {
    const double ikk = p.information[k * n + k];
    const double h = ikk > 0.0 && std::isfinite(ikk) ? 1.0e-5 / std::sqrt(ikk) : 0.0;
    if (!(h > 0.0)) {
      ok = false;
      break;
    }
    const double keep = theta[k];
    theta[k] = keep + h;
    double fk = 0.0;
    hessin(mm, 0, y, theta, gk, wk, beta, phiinv, sigma2, fk);
    theta[k] = keep;
    for (size_t i = 0; i < n; ++i) hess[i * n + k] = (gk[i] - p.gradient[i]) / h;
    ok = std::isfinite(fk);
  }
  double f = 0.0;
  std::vector<double> g(n);
  hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, f);
  if (!ok) return;
  std::vector<double> packed(n * (n + 1) / 2), inverse;
  for (int i = 1; i <= mm.np; ++i)
    for (int k = 1; k <= i; ++k) {
      const double v = 0.5 * (hess[u(i) * n + u(k)] + hess[u(k) * n + u(i)]);
      hess[u(i) * n + u(k)] = hess[u(k) * n + u(i)] = v;
      packed[at(i, k)] = v;
    }
  if (inverseOfPositive(packed, mm.np, inverse)) p.information = hess;
}

}  // namespace

bool phiShape(std::span<const double> tau, int np, PhiShape& shape) {
  shape = PhiShape{};
  for (int i = 1; i <= np; ++i)
    if (!(tau[at(i, i)] > 0.0)) {
      shape.i = i;
      return false;
    }
  std::vector<double> r(static_cast<size_t>(np * (np + 1) / 2));
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= i; ++k) {
      r[at(i, k)] = tau[at(i, k)] / std::sqrt(tau[at(i, i)] * tau[at(k, k)]);
      if (k < i && std::fabs(r[at(i, k)]) > std::fabs(shape.correlation))
        shape.correlation = r[at(i, k)], shape.i = i, shape.k = k;
    }
  std::vector<double> values(static_cast<size_t>(np)), vectors;
  int none = 0;
  if (engines::hfwlm(np, none, r, values, vectors, 0.0, 0) != 0) return false;
  shape.smallest = *std::min_element(values.begin(), values.end());
  return std::isfinite(shape.smallest);
}

std::string singularPhi(std::span<const double> tau, int np) {
  const double tol = std::sqrt(std::numeric_limits<double>::epsilon());
  PhiShape shape;
  if (!phiShape(tau, np, shape)) {
    if (shape.i > 0) return "the level-2 covariance matrix Phi is singular (the variance of u" + std::to_string(shape.i) + " is 0)";
    return "";
  }
  if (shape.smallest >= tol) return "";
  char buf[200];
  if (shape.k > 0 && 1.0 - std::fabs(shape.correlation) < tol)
    std::snprintf(buf, sizeof buf, "the level-2 covariance matrix Phi is singular (the correlation of u%d and u%d is %+.0f)",
                  shape.i, shape.k, shape.correlation < 0.0 ? -1.0 : 1.0);
  else
    std::snprintf(buf, sizeof buf,
                  "the level-2 covariance matrix Phi is singular (the smallest eigenvalue of its correlation form is %.1E)",
                  shape.smallest);
  return buf;
}

bool headingSingular(const std::vector<double>& floors) {
  const size_t n = floors.size();
  if (n < 40) return false;
  const size_t half = n / 2, three = (3 * n) / 4;
  for (size_t k = half; k < n; ++k)
    if (!(floors[k] < floors[k - 1]) || !(floors[k] > 0.0)) return false;
  // pass m is floors[m - 1]
  const double before = std::log(floors[half - 1] / floors[three - 1]) / std::log(double(three) / double(half));
  const double last = std::log(floors[three - 1] / floors[n - 1]) / std::log(double(n) / double(three));
  return std::isfinite(before) && std::isfinite(last) && last >= before;
}

void refine(const engines::SettleFit& fit) {
  engines::SettleCriteria fine;
  fine.max_step_se = 1.0e-10;
  fine.max_steps = 5;
  engines::settle(fit, fine);
}

void optims(State& st, MapModel& mm, std::span<const double> y, std::span<double> theta,
            std::span<const double> beta, std::span<const double> phiinv, double sigma2, double& f,
            std::span<double> w, engines::FinalPointVerdict* verdict) {
  const int np = mm.np;
  const size_t n = static_cast<size_t>(np);
  std::vector<double> lower(n), upper(n), g(n), d(n + 1), scale(n), old(n);
  std::vector<int> state(n, 0), outcome(n, 0);
  for (size_t i = 0; i < n; ++i) lower[i] = theta[i] - 10.0, upper[i] = theta[i] + 10.0;
  int small = -5;
  double fPrev = 0.0;
  mm.unit.testhess = 0;
  // the final pass at β, from the unit's estimate
  auto finish = [&] {
    mm.unit.testhess = 1;
    hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, f);
  };
  for (int iter = 1;; ++iter) {
    const bool last = iter > 200;  // the limit: the point the iterations reached, settled and tested
    hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, f);
    small = std::fabs(f - fPrev) <= 0.001 ? small + 1 : -5;
    bool gradientTest = false;
    if (small != 0) {
      const double fs = std::fabs(f) < 1.0e-20 ? 1.0e-20 : f;
      fPrev = fs;
      gradientTest = true;
      for (int i = 1; i <= np; ++i) {
        double& wii = w[at(i, i)];
        wii = std::fabs(wii);
        const double r = state[u(i)] == -1 ? 0.0 : g[u(i)] / std::sqrt((wii + 1.0e-5) * std::fabs(fs));
        if (std::fabs(r) >= 0.001) gradientTest = false;
      }
    }
    // the criteria say when to test the point; the finishing steps (Gauss-Newton steps of the
    // criterion, line-searched) take it to the unit's mode, and the test says whether it is
    if (gradientTest || small == 0 || last) {
      engines::SettleFit fit;
      fit.point = [&](engines::FinalPoint& p, double& objective, std::string&) {
        hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, objective);
        p = mapPoint(mm, theta, g, w);
        if (std::isfinite(objective)) curvature(mm, y, theta, beta, phiinv, sigma2, p, w);
        return std::isfinite(objective);
      };
      fit.move = [&](const std::vector<double>& values, double& objective) {
        std::copy(values.begin(), values.end(), theta.begin());
        hessin(mm, 1, y, theta, g, w, beta, phiinv, sigma2, objective);
        return std::isfinite(objective);
      };
      const engines::SettleResult s = engines::settle(fit);
      if (s.settled) refine(fit);
      // the point reached, its residual sum of squares kept for the final pass
      hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, f);
      engines::FinalPointVerdict v = mapFinalPoint(mm, theta, g, w);
      if (v.passed() && !s.settled) v = unsettled(s);
      if (verdict) *verdict = v;
      if (v.passed() || s.settled || last) {
        finish();
        return;
      }
      // the steps go on from where the finishing steps left the point, in a box around it
      for (size_t i = 0; i < n; ++i) {
        lower[i] = theta[i] - 10.0;
        upper[i] = theta[i] + 10.0;
        state[i] = 0;
      }
      for (int i = 1; i <= np; ++i) w[at(i, i)] = std::fabs(w[at(i, i)]);
    }
    int nout = 0, nheld = 0, naway = 0;
    stpcon(st, 1.0e-4, w, d, theta.first(n), lower, upper, np + 1, scale, nout, nheld, naway, state, outcome);
    for (size_t i = 0; i < n; ++i) old[i] = theta[i];
    double alpha = 1.0;
    for (int trial = 0; trial < 5; ++trial) {
      for (size_t i = 0; i < n; ++i) theta[i] = old[i] + alpha * d[i];
      double ft = 0.0;
      hessin(mm, 1, y, theta, g, w, beta, phiinv, sigma2, ft);
      if (ft < fPrev) break;
      alpha /= 2.0;
    }
  }
}

namespace {

const char* const kLabels[] = {"b1", "b2", "b3", "c1", "c2", "c3"};
constexpr double kWithinTest = 1.0e-3;  // the test's step, in standard errors

// The spectral radius of the n x n matrix a (by rows), the rate at which iterations x := a x
// shrink: the 4096th root of the norm of a^4096, by squarings scaled to stay finite (0 where a
// power vanishes, -1 where it is not finite).
double spectralRadius(std::vector<double> a, size_t n) {
  auto norm = [](const std::vector<double>& m) {
    double s = 0.0;
    for (double v : m) s += v * v;
    return std::sqrt(s);
  };
  double logScale = 0.0;  // ln of the factor taken out of the power held in a
  std::vector<double> b(n * n);
  for (int k = 0; k < 12; ++k) {
    const double nk = norm(a);
    if (!(nk > 0.0)) return 0.0;
    if (!std::isfinite(nk)) return -1.0;
    for (double& v : a) v /= nk;
    logScale = 2.0 * (logScale + std::log(nk));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (size_t l = 0; l < n; ++l) sum += a[i * n + l] * a[l * n + j];
        b[i * n + j] = sum;
      }
    a.swap(b);
  }
  const double last = norm(a);
  return last > 0.0 ? std::exp((logScale + std::log(last)) / 4096.0) : 0.0;
}

// The MAP stage: plain passes until β meets CONVERGE, then Newton steps on the fixed-point
// equation of the pass, the finishing steps and the report.
class MapStage {
 public:
  MapStage(State& st, CurveRecords& recs, CurveRun& run);
  void estimate();

 private:
  void invert(std::span<const double> a, std::span<double> b);
  std::vector<double> values() const;
  void take(const std::vector<double>& v);
  void pass(std::vector<double>& next);
  bool metric(const std::vector<double>& v, std::vector<double>& info) const;
  double length(const std::vector<double>& step, const std::vector<double>& info) const;
  engines::FinalPoint populationPoint(const std::vector<double>& v, const std::vector<double>& info,
                                      const std::vector<double>& step) const;
  void plainPasses();
  bool residual(const std::vector<double>& v, std::vector<double>& r);
  engines::SettleFit newtonFit();
  bool standardErrors();
  void toSolution();
  void report();
  void amplitude();

  State& st;
  CurveRecords& recs;
  CurveRun& run;
  MapModel mm;
  int np = 0, nUnits = 0;
  size_t nn = 0, nx = 0;
  long long limit = 0;  // plain passes and Newton steps at most: 10 x MAXITER
  double count = 0.0;   // observations of all units
  std::vector<double> phiinv;
  std::vector<int> iw;
  std::vector<double> store;  // every unit's coefficients
  std::vector<double> w, mean;
  std::vector<std::string> rejected;  // units whose estimate of the pass fails the final-point test
  // the population values reached (β, Φ packed by rows, σ²), the squared lengths of the passes'
  // steps and the smallest eigenvalue of Φ's correlation form after each pass
  std::vector<double> xv, next, info, lengths, floors;
  PhiShape shape;  // of Φ after the last pass
  bool met = false;
  long long it = 0;
  // the Newton steps: the measure at the point where they start, its standard errors, the
  // residuals of the passes and the units' modes at the point a step starts from
  std::vector<double> m0, se, f, fc, modes;
  std::vector<std::string> warnings;
  bool atLimit = false;
  double limitStepSe = 0.0;  // the Newton step from the point the limit left, in standard errors
  std::vector<double> passDerivatives;  // of T(x) - x at the latest Newton point, by rows
};

MapStage::MapStage(State& st_, CurveRecords& recs_, CurveRun& run_) : st(st_), recs(recs_), run(run_) {
  auto& sp = mm.specs;
  sp.code1 = st.nlmodel[10];
  sp.ncoef1 = curveCoefficients(sp.code1);
  sp.code2 = st.nlmodel[12];
  if (sp.code2 > 0) sp.ncoef2 = curveCoefficients(sp.code2);
  sp.s1 = run.sign1;
  sp.s2 = run.sign2;
  mm.unit.testhess = 0;
  st.units.openStaged(19, "thetai.map", UnitTable::Form::Text);
  np = sp.ncoef1 + sp.ncoef2;
  mm.np = np;
  nn = static_cast<size_t>(np * (np + 1) / 2);
  nx = static_cast<size_t>(np) + nn + 1;
  limit = 10LL * st.nonlinear.maxiter;
  nUnits = recs.units();
  for (int j = 1; j <= nUnits; ++j) count += recs.count(j);
  phiinv.assign(nn, 0.0);
  iw.assign(static_cast<size_t>(np), 0);
  st.units.rewind(9);
  store.assign(static_cast<size_t>(nUnits * np), 0.0);
  std::vector<double> x;
  for (int j = 0; j < nUnits; ++j) {
    readValues(st, 9, x, static_cast<size_t>(np));
    std::copy(x.begin(), x.end(), store.begin() + j * np);
  }
  w.assign((static_cast<size_t>(np) + 1) * (np + 2) / 2, 0.0);
  mean.assign(static_cast<size_t>(np), 0.0);
  se.assign(nx, 0.0);
}

void MapStage::invert(std::span<const double> a, std::span<double> b) {
  double det = 1.0;
  int nz = 0, nneg = 0;
  invhs(a, np, b, 0, det, iw, nz, nneg);
}

// The population values as one vector: β, Φ packed by rows, σ².
std::vector<double> MapStage::values() const {
  std::vector<double> v(run.beta.begin(), run.beta.begin() + np);
  v.insert(v.end(), run.tau.begin(), run.tau.begin() + static_cast<std::ptrdiff_t>(nn));
  v.push_back(run.sigma2);
  return v;
}

void MapStage::take(const std::vector<double>& v) {
  std::copy(v.begin(), v.begin() + np, run.beta.begin());
  std::copy(v.begin() + np, v.begin() + np + static_cast<std::ptrdiff_t>(nn), run.tau.begin());
  run.sigma2 = v.back();
}

// One pass: each unit's MAP estimate at the population values of run, and the new values from
// the units' estimates (into next; run is left as it was).
void MapStage::pass(std::vector<double>& next) {
  invert(run.tau, phiinv);
  st.units.rewind(19);
  std::fill(mean.begin(), mean.end(), 0.0);
  std::vector<double> s(nn, 0.0);
  double numerator = 0.0;
  recs.rewind();
  rejected.clear();
  for (int j = 0; j < nUnits; ++j) {
    const std::span<double> theta(store.data() + j * np, static_cast<size_t>(np));
    const int n = recs.count(j + 1);
    std::vector<double> y(static_cast<size_t>(n));
    mm.unit.t.assign(static_cast<size_t>(n), 0.0);
    for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
      const auto& rec = recs.next();
      y[k] = recs.response(rec);
      mm.unit.t[k] = recs.time(rec);
    }
    double fj = 0.0;
    engines::FinalPointVerdict verdict;
    optims(st, mm, y, theta, run.beta, phiinv, run.sigma2, fj, w, &verdict);
    if (!verdict.passed())
      rejected.push_back("The MAP estimate of unit " + std::to_string(recs.original(j + 1)) + ": " +
                         engines::final_point_message(verdict));
    for (const auto& l : coefficientLines(std::vector<double>(theta.begin(), theta.end()))) st.units.writeLine(19, l);
    std::vector<double> cj(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(nn));
    invert(cj, cj);
    for (int i = 1; i <= np; ++i) {
      mean[u(i)] += theta[u(i)];
      for (int k = 1; k <= i; ++k) s[at(i, k)] += cj[at(i, k)] + theta[u(i)] * theta[u(k)];
    }
    double tr = 0.0;
    engines::trsym(np, static_cast<int>(nn), mm.unit.jtj0, cj, tr);
    numerator += mm.unit.rss + tr;
  }
  next.assign(nx, 0.0);
  for (int i = 1; i <= np; ++i) {
    next[u(i)] = mean[u(i)] / nUnits;
    for (int k = 1; k <= i; ++k)
      next[static_cast<size_t>(np) + at(i, k)] = s[at(i, k)] / nUnits - next[u(i)] * next[u(k)];
  }
  next.back() = numerator / count;
}

// The measure of a step of the population values: their information were the units'
// coefficients observed (N Φ⁻¹ for β, (N/2) tr(Φ⁻¹E_a Φ⁻¹E_b) for Φ, n/(2σ⁴) for σ²), more
// than the data hold, so that a step is long in it. False where Φ is not positive definite
// or σ² not positive.
bool MapStage::metric(const std::vector<double>& v, std::vector<double>& out) const {
  std::vector<double> p;
  const double s2 = v.back();
  if (!inverseOfPositive(std::span<const double>(v).subspan(static_cast<size_t>(np), nn), np, p) || !(s2 > 0.0) ||
      !std::isfinite(s2))
    return false;
  out.assign(nx * nx, 0.0);
  auto pij = [&](int i, int j) { return p[at(i, j)]; };
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= np; ++k) out[u(i) * nx + u(k)] = nUnits * pij(i, k);
  for (int i = 1; i <= np; ++i)
    for (int j = 1; j <= i; ++j)
      for (int k = 1; k <= np; ++k)
        for (int l = 1; l <= k; ++l) {
          const double e = nUnits * (pij(i, k) * pij(j, l) + pij(i, l) * pij(j, k)) / ((i == j ? 2.0 : 1.0) * (k == l ? 2.0 : 1.0));
          out[(static_cast<size_t>(np) + at(i, j)) * nx + static_cast<size_t>(np) + at(k, l)] = e;
        }
  out[nx * nx - 1] = count / (2.0 * s2 * s2);
  return true;
}

double MapStage::length(const std::vector<double>& step, const std::vector<double>& in) const {
  double s = 0.0;
  for (size_t a = 0; a < nx; ++a)
    for (size_t b = 0; b < nx; ++b) s += step[a] * in[a * nx + b] * step[b];
  return s;
}

engines::FinalPoint MapStage::populationPoint(const std::vector<double>& v, const std::vector<double>& in,
                                              const std::vector<double>& step) const {
  const auto& sp = mm.specs;
  engines::FinalPoint fp;
  for (int i = 1; i <= np; ++i) fp.names.emplace_back(kLabels[i <= sp.ncoef1 ? i - 1 : 2 + i - sp.ncoef1]);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= i; ++k) fp.names.push_back("u" + std::to_string(i) + ",u" + std::to_string(k));
  fp.names.emplace_back("Sigma**2");
  fp.values = v;
  fp.information = in;
  fp.gradient.assign(nx, 0.0);
  for (size_t a = 0; a < nx; ++a)
    for (size_t b = 0; b < nx; ++b) fp.gradient[a] += in[a * nx + b] * step[b];
  return fp;
}

// Plain passes until β meets CONVERGE or the limit ends them. A criterion finer than the passes
// can meet (0 included) is met where their steps no longer shrink within the test of a final
// point (a step of at most 0.001 of the standard errors of the measure: every coefficient's is
// at most the step's length in it) or are within 1e-10 of them.
void MapStage::plainPasses() {
  xv = values();
  met = false;
  for (it = 1; it <= limit && !met; ++it) {
    pass(next);
    std::vector<double> step(nx);
    for (size_t a = 0; a < nx; ++a) step[a] = next[a] - xv[a];
    lengths.push_back(metric(xv, info) ? length(step, info) : -1.0);
    int settledCount = 0;
    for (int i = 1; i <= np; ++i)
      if (std::fabs(step[u(i)]) < st.nonlinear.converge) ++settledCount;
    met = settledCount == np;
    const size_t k = lengths.size();
    const double last = lengths.back();
    if (k >= 2 && last >= 0.0 && last <= kWithinTest * kWithinTest && (last <= 1.0e-20 || last >= lengths[k - 2]))
      met = true;
    xv = next;
    take(xv);
    floors.push_back(phiShape(run.tau, np, shape) ? shape.smallest : -1.0);
  }
  --it;
}

// The residual T(v) - v of the pass at v. Each pass of the Newton steps starts every unit from
// its estimate at the point the step starts from (modes), so that the passes are one function
// of the population values.
bool MapStage::residual(const std::vector<double>& v, std::vector<double>& r) {
  std::vector<double> probe;
  if (!metric(v, probe)) return false;
  if (!modes.empty()) store = modes;
  take(v);
  pass(r);
  for (size_t a = 0; a < nx; ++a) {
    r[a] -= v[a];
    if (!std::isfinite(r[a])) return false;
  }
  return true;
}

// Newton steps on the fixed-point equation T(x) = x (T the pass; its derivatives by
// differences, measured in the information of the point where they start).
engines::SettleFit MapStage::newtonFit() {
  auto merit = [this](const std::vector<double>& r) { return -0.5 * length(r, m0); };
  engines::SettleFit fit;
  fit.point = [this, merit](engines::FinalPoint& p, double& objective, std::string& why) {
    const std::vector<double> here = xv;
    if (!residual(here, f)) {
      why = "the population values left the parameter space";
      return false;
    }
    modes = store;
    objective = merit(f);
    std::vector<double> jac(nx * nx);
    for (size_t c = 0; c < nx; ++c) {
      std::vector<double> moved = here;
      double h = 1.0e-4 * se[c];
      moved[c] += h;
      if (!residual(moved, fc)) {
        h = -h;
        moved[c] = here[c] + h;
        if (!residual(moved, fc)) {
          why = "the passes cannot be taken beside the point";
          return false;
        }
      }
      for (size_t r = 0; r < nx; ++r) jac[r * nx + c] = (fc[r] - f[r]) / h;
    }
    passDerivatives = jac;
    std::vector<double> step(f);
    for (double& a : step) a = -a;
    if (!engines::solveGeneral(jac, step, nx)) {
      why = "the derivatives of the passes are singular";
      return false;
    }
    p = populationPoint(here, m0, step);
    xv = here;
    take(xv);
    return true;
  };
  fit.move = [this, merit](const std::vector<double>& v, double& objective) {
    std::vector<double> r;
    if (!residual(v, r)) return false;
    xv = v;
    objective = merit(r);
    return std::isfinite(objective);
  };
  return fit;
}

// The measure at the point reached and its standard errors (the diagonal of its inverse); false
// where Φ is not positive definite there.
bool MapStage::standardErrors() {
  bool ready = metric(xv, m0);
  std::vector<double> unit(nx);
  for (size_t c = 0; c < nx && ready; ++c) {
    std::fill(unit.begin(), unit.end(), 0.0);
    unit[c] = 1.0;
    ready = engines::solveGeneral(m0, unit, nx) && unit[c] > 0.0;
    if (ready) se[c] = std::sqrt(unit[c]);
  }
  return ready;
}

// From where the plain passes ended: Newton steps until the step is within the test of a final
// point (each an iteration, within the limit), then the finishing steps. At the limit the point
// is tested as it is; one that passes is settled like any other, one that does not stays as the
// passes left it.
void MapStage::toSolution() {
  atLimit = !met;
  const bool ready = standardErrors();
  if (met && !ready) warnings.push_back("The MAP stage did not settle: the level-2 covariance matrix Phi is not positive definite");
  if (!ready) return;
  // what the last pass left, for a point at the limit that does not pass
  const std::vector<double> passed = xv, units = store;
  const std::vector<std::string> unitsRejected = rejected;
  engines::SettleFit fit = newtonFit();
  engines::SettleCriteria steps;
  steps.max_step_se = kWithinTest;
  steps.max_steps = static_cast<int>(std::clamp(limit - it, 0LL, static_cast<long long>(std::numeric_limits<int>::max())));
  const engines::SettleResult toTest = engines::settle(fit, steps);
  it += toTest.steps;
  if (toTest.settled) {
    atLimit = false;
    // a point on the boundary (Φ singular) has no solution inside the space to settle on: the
    // report says so
    take(xv);
    if (singularPhi(run.tau, np).empty()) {
      const engines::SettleResult finish = engines::settle(fit);
      if (finish.settled) refine(fit);
      if (!finish.settled) warnings.push_back("The MAP stage did not settle: " + finish.reason);
    }
  } else if (!met) {
    // the limit: the values and the units' estimates of the last pass
    limitStepSe = toTest.largest_step_se;
    xv = passed;
    store = units;
    rejected = unitsRejected;
    take(xv);
    st.units.rewind(19);
    for (int j = 0; j < nUnits; ++j)
      for (const auto& l : coefficientLines(std::vector<double>(store.begin() + j * np, store.begin() + (j + 1) * np)))
        st.units.writeLine(19, l);
    return;
  } else if (toTest.steps >= steps.max_steps && toTest.reason.find("did not settle") != std::string::npos) {
    atLimit = true;
  } else {
    warnings.push_back("The MAP stage stopped short of its solution: " + toTest.reason);
  }
  // the solution: one more pass from the values reached, its estimates written
  take(xv);
  pass(next);
  take(next);
}

// The population values are the moments of the units' estimates: Φ must be a covariance matrix
// inside the parameter space, and every unit's estimate the mode of its criterion.
void MapStage::report() {
  std::vector<std::string> outside;
  engines::FinalPoint population;
  engines::FinalPointMatrix phi{"the level-2 covariance matrix Phi", np, std::vector<double>(static_cast<size_t>(np * np))};
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= np; ++k) phi.values[u(i) * static_cast<size_t>(np) + u(k)] = run.tau[at(i, k)];
  population.psd.push_back(std::move(phi));
  const engines::FinalPointVerdict admissible = engines::test_final_point(population);
  if (!admissible.passed()) {
    outside.push_back("The MAP solution: " + engines::final_point_message(admissible));
  } else if (const std::string singular = singularPhi(run.tau, np); !singular.empty()) {
    outside.push_back("The MAP stage has no solution inside the parameter space: its iterations end on the boundary, " +
                      singular);
  }
  if (atLimit) {
    // the limit, not the test, ended the iterations
    const std::string reason = " The MAP estimates had not converged when the limit of " + std::to_string(limit) +
                               " iterations (10 x MAXITER) was reached.";
    out(st, reason);
    limitReached(st, reason);
    // passes at the rate of the pass near the point (the spectral radius of its derivatives,
    // which the test at the limit took), until the Newton step from the point, which that test
    // measured, is within the test; a quarter more, the rate being an estimate
    double rate = -1.0;
    if (!met && passDerivatives.size() == nx * nx) {
      std::vector<double> jt = passDerivatives;
      for (size_t a = 0; a < nx; ++a) jt[a * nx + a] += 1.0;
      rate = spectralRadius(jt, nx);
    }
    double needed = 2.0 * st.nonlinear.maxiter;
    if (rate > 0.0 && rate < 0.999 && limitStepSe > kWithinTest)
      needed = std::ceil((static_cast<double>(it) + 1.25 * std::log(kWithinTest / limitStepSe) / std::log(rate)) / 10.0) + 1.0;
    char buf[400];
    // shape: that of the last pass
    if (headingSingular(floors) && shape.k > 0)
      std::snprintf(buf, sizeof buf,
                    "The MAP stage stopped short of its solution: its passes are heading for a singular level-2 "
                    "covariance matrix Phi, where a larger MAXITER is not likely to converge (the smallest eigenvalue of its "
                    "correlation form fell at every pass to %.1E; the correlation of u%d and u%d is %+.4f)",
                    floors.back(), shape.i, shape.k, shape.correlation);
    else
      std::snprintf(buf, sizeof buf, "The MAP stage stopped short of its solution: raise MAXITER to %.0f or more",
                    std::max(needed, st.nonlinear.maxiter + 1.0));
    warnings.push_back(buf);
  } else if (warnings.empty() && outside.empty() && rejected.empty()) {
    for (const auto& l : engines::fwrite("(A,1X,I4,A)", {std::string(" Convergence in"), int64_t{it}, std::string(" iterations")}))
      out(st, l);
  }
  warnings.insert(warnings.begin(), outside.begin(), outside.end());
  warnings.insert(warnings.end(), rejected.begin(), rejected.end());
  for (const auto& r : warnings) {
    out(st, " W_A_R_N_I_N_G: " + r);
    limitReached(st, " " + r);
  }
}

// The second component's amplitude c1' - b1 in place of its total level.
void MapStage::amplitude() {
  if (np < 4) return;
  const int k = mm.specs.ncoef1 + 1;
  auto& tau = run.tau;
  run.beta[u(k)] -= run.beta[0];
  const double t11 = tau[at(1, 1)], tk1 = tau[at(k, 1)];
  tau[at(k, k)] += t11 - 2.0 * tk1;
  std::vector<double> col1(static_cast<size_t>(np + 1));
  for (int m = 1; m <= np; ++m) col1[static_cast<size_t>(m)] = tau[at(m, 1)];
  tau[at(k, 1)] = tk1 - t11;
  for (int m = 2; m <= np; ++m)
    if (m != k) tau[at(k, m)] -= col1[static_cast<size_t>(m)];
}

void MapStage::estimate() {
  plainPasses();
  toSolution();
  report();
  amplitude();
  st.units.flush(19);
}

}  // namespace

void nl_mapest(State& st, CurveRecords& recs, CurveRun& run) {
  MapStage stage(st, recs, run);
  stage.estimate();
}

}  // namespace nivostat
