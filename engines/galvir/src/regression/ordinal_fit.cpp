/*
 * Fits the thresholds and slopes of one ordinal variable by minimising -ln L. fitOrdinal runs
 * stede1 and then flepo1 on one Minimiser, so the step length and iteration number carry over, and
 * the status left by the first stage steers the second. Both stages move through searc1, which
 * evaluates trial points with fctgr1 and lets point pick the next step. flinf1 gives flepo1 its
 * starting matrix and, at the solution, the covariance matrix behind the standard errors.
 * Symmetric matrices are packed lower triangles.
 */
#include "regression/ordinal_fit.h"

#include <algorithm>
#include <cmath>

#include "numeric/numeric.h"
#include "shared/fortran_format.h"

namespace galvir {

namespace {

constexpr double kSmallest = 1.0e-6;  // probabilities below it leave the evaluation
constexpr double kGradientTolerance = 0.0005;
constexpr double kSlopeFraction = 0.1;
constexpr int kTrials = 20;
constexpr int kIterations = 200;

// Row i starts after the i (i + 1) / 2 elements above it, so (2, 1) is at 3 + 1 = 4. The larger
// index must come first; swapped indices would address another element.
size_t packedAt(int i, int j) {  // zero-based i >= j
  return static_cast<size_t>(i) * static_cast<size_t>(i + 1) / 2 + static_cast<size_t>(j);
}

// lav: the largest absolute gradient element below tol.
bool lav(const std::vector<double>& g, double tol) {
  for (double v : g)
    if (std::abs(v) >= tol) return false;
  return true;
}

double cdf(int link, double x) { return link == 0 ? alnorm(x) : logist(x); }
double density(int link, double x) { return link == 0 ? sphi(x) : spsi(x); }

int category(const OrdinalData& d, int i) {
  return static_cast<int>(std::lround(d.cases[static_cast<size_t>(i) * static_cast<size_t>(d.rowLength) +
                                              static_cast<size_t>(d.y)]));
}

double value(const OrdinalData& d, int i, int col) {
  return d.cases[static_cast<size_t>(i) * static_cast<size_t>(d.rowLength) + static_cast<size_t>(col)];
}

double linear(const OrdinalData& d, std::span<const double> theta, int i) {
  double eta = 0.0;
  for (size_t a = 0; a < d.x.size(); ++a) eta += theta[static_cast<size_t>(d.k - 1) + a] * value(d, i, d.x[a]);
  return eta;
}

// The order must be strict because two equal neighbours give the category between them probability
// 0.
bool ordered(const OrdinalData& d, std::span<const double> theta) {
  for (int c = 1; c < d.k - 1; ++c)
    if (theta[static_cast<size_t>(c)] <= theta[static_cast<size_t>(c - 1)]) return false;
  return true;
}

// The probability of category c (1-based) and the densities at its upper and lower bounds
// (0 for a missing end).
double probability(const OrdinalData& d, std::span<const double> theta, int c, double eta, double& fu,
                   double& fl) {
  // Category c lies between thresholds c - 1 and c, at indices c - 2 and c - 1. The first category
  // keeps the lower probability 0, the last the upper probability 1. With thresholds -0.5 and 0.5,
  // eta 0 and the probit link, category 2 gets 0.6915 - 0.3085 = 0.383.
  fu = fl = 0.0;
  double pu = 1.0, pl = 0.0;
  if (c < d.k) {
    const double u = theta[static_cast<size_t>(c - 1)] - eta;
    pu = cdf(d.link, u);
    fu = density(d.link, u);
  }
  if (c > 1) {
    const double l = theta[static_cast<size_t>(c - 2)] - eta;
    pl = cdf(d.link, l);
    fl = density(d.link, l);
  }
  return pu - pl;
}

// The derivative of pi_c with respect to theta.
void derivative(const OrdinalData& d, int c, int i, double fu, double fl, std::vector<double>& dp) {
  std::fill(dp.begin(), dp.end(), 0.0);
  if (c < d.k) dp[static_cast<size_t>(c - 1)] = fu;
  if (c > 1) dp[static_cast<size_t>(c - 2)] = -fl;
  // eta is subtracted in both bounds, hence the minus sign for the slopes.
  for (size_t a = 0; a < d.x.size(); ++a) dp[static_cast<size_t>(d.k - 1) + a] = -(fu - fl) * value(d, i, d.x[a]);
}

}  // namespace

double logist(double x) {
  if (x < -700.0) return 0.0;
  if (x > 700.0) return 1.0;
  return 1.0 / (1.0 + std::exp(-x));
}

double spsi(double x) {
  // The density is symmetric, so the absolute value changes nothing but keeps e at or below 1; a
  // large negative x would otherwise give infinity over infinity.
  const double e = std::exp(-std::abs(x));
  return e / ((1.0 + e) * (1.0 + e));
}

int fctgr1(const OrdinalData& d, std::span<const double> theta, double& f, std::span<double> g) {
  f = 0.0;
  std::fill(g.begin(), g.end(), 0.0);
  // f and g stay at 0 on this return, which stands for no evaluation, not for a perfect fit.
  if (!ordered(d, theta)) return 2;
  std::vector<double> dp(g.size());
  for (int i = 0; i < d.m; ++i) {
    const int c = category(d, i);
    const double eta = linear(d, theta, i);
    double fu = 0.0, fl = 0.0;
    const double p = probability(d, theta, c, eta, fu, fl);
    if (p < kSmallest) continue;
    f -= std::log(p);
    derivative(d, c, i, fu, fl, dp);
    for (size_t j = 0; j < g.size(); ++j) g[j] -= dp[j] / p;
  }
  // A zero gradient keeps the held thresholds out of the convergence test and the steepest-descent
  // step.
  for (int j = 0; j < d.fixedThresholds; ++j) g[static_cast<size_t>(j)] = 0.0;
  return 0;
}

// Sums dp dp' / pi over all k categories of each case, not just the observed one, so the cases
// enter only through their regressors.
bool flinf1(const OrdinalData& d, std::span<const double> theta, std::vector<double>& inverse) {
  const int n = parameterCount(d);
  const int lead = d.fixedThresholds;
  const int free = n - lead;
  std::vector<double> info(static_cast<size_t>(free) * static_cast<size_t>(free + 1) / 2, 0.0);
  std::vector<double> dp(static_cast<size_t>(n));
  for (int i = 0; i < d.m; ++i) {
    const double eta = linear(d, theta, i);
    for (int c = 1; c <= d.k; ++c) {
      double fu = 0.0, fl = 0.0;
      const double p = probability(d, theta, c, eta, fu, fl);
      if (p < kSmallest) continue;
      derivative(d, c, i, fu, fl, dp);
      for (int a = 0; a < free; ++a)
        for (int b = 0; b <= a; ++b)
          info[packedAt(a, b)] += dp[static_cast<size_t>(a + lead)] * dp[static_cast<size_t>(b + lead)] / p;
    }
  }
  // The output covers all n parameters; the inverse of the free block is copied in shifted by
  // lead. With nothing free the zero matrix counts as success.
  inverse.assign(static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2, 0.0);
  if (free == 0) return true;
  std::vector<double> w(static_cast<size_t>(free));
  double det = 0.0;
  int ier = 0;
  ismsl(free, info.data(), info.data(), w.data(), det, 5.0e-10, ier);
  if (ier != 0) return false;
  for (int a = 0; a < free; ++a)
    for (int b = 0; b <= a; ++b) inverse[packedAt(a + lead, b + lead)] = info[packedAt(a, b)];
  return true;
}

std::vector<int> c1wct(const OrdinalData& d) {
  std::vector<int> counts(static_cast<size_t>(d.k), 0);
  for (int i = 0; i < d.m; ++i) {
    const int c = category(d, i);
    if (c >= 1 && c <= d.k) ++counts[static_cast<size_t>(c - 1)];
  }
  return counts;
}

// Two categories of 50 cases each give 100 ln 0.5 = -69.3. This is ln L itself, while f elsewhere
// is -ln L.
double cbchi2(const OrdinalData& d) {
  double l0 = 0.0;
  for (int n : c1wct(d))
    if (n > 0) l0 += n * std::log(static_cast<double>(n) / d.m);
  return l0;
}

void Minimiser::traceLine(const char* format, int64_t number, double alpha, double s, double f) {
  if (trace_)
    trace_->push_back(engines::fwrite(format, {static_cast<int64_t>(iteration_), number, alpha, s, f}).front());
}

// Chooses the next step from the slopes. Returns 0 while no bracket is known, 1 when b (slope not
// above 0) and c (slope above 0) enclose the minimum, 2 when the trial is accepted. a and b are
// the last two downhill points; alpha enters as the step tried and leaves as the next one.
int Minimiser::point(const Point& start, Point& a, Point& b, Point& c, const Point& trial, int flag,
                     double& alpha) {
  const double s0 = std::abs(start.s);
  // f is higher, yet the slope does not show a minimum just passed. The step is halved and the
  // search starts over without a bracket.
  if (trial.f > start.f && (trial.s <= 0.0 || std::abs(trial.s) < kSlopeFraction * s0)) {
    alpha *= 0.5;
    a = b = start;
    return 0;
  }
  if (std::abs(trial.s) < kSlopeFraction * s0) {
    step_ = alpha;
    return 2;
  }
  if (trial.s > 0.0) {
    c = trial;
    // Zero of the straight line through the slopes at b and c: -4 at step 0 and 2 at step 1 give 4
    // / 6 = 0.667.
    alpha = b.alpha + (c.alpha - b.alpha) * b.s / (b.s - c.s);
    return 1;
  }
  // Taken before a and b move on. A slope climbing towards 0 makes the secant through both points
  // usable: -4 at 0 and -2 at 1 lead to step 2. Without that, or a bracket, the step doubles.
  const bool rose = b.s >= a.s && trial.s > b.s;
  a = b;
  b = trial;
  if (flag == 1)
    alpha = b.alpha + (c.alpha - b.alpha) * b.s / (b.s - c.s);
  else if (rose)
    alpha = a.alpha + a.s * (b.alpha - a.alpha) / (a.s - b.s);
  else
    alpha = 2.0 * trial.alpha;
  return flag;
}

// Searches along theta - alpha dir. ind becomes 0 for an accepted trial, 4 when the trials ran out
// but the best one lowered f, 2 when none did and 3 when f rises along the direction. step_ keeps
// the last useful step as the next search's first trial. With im 1 the first trial is 1 and any
// decrease is accepted.
void Minimiser::searc1(const std::vector<double>& theta, const std::vector<double>& g,
                       const std::vector<double>& dir, double f0, std::vector<double>& thetaT,
                       std::vector<double>& gT, double& fT, double& alphaT, int& ind, int im) {
  const size_t n = theta.size();
  ind = 3;
  thetaT = theta;
  gT = g;
  fT = f0;
  alphaT = 0.0;
  double s0 = 0.0;
  for (size_t j = 0; j < n; ++j) s0 -= dir[j] * g[j];
  if (s0 > 0.0) return;
  double alpha = im == 1 ? 1.0 : step_;
  const Point start{0.0, s0, f0};
  traceLine("(10X,2I5,3(3X,E15.8))", 0, alpha, s0, f0);
  Point a = start, b = start, c = start;
  Point best = start;
  int flag = 0;
  auto at = [&](double al) {
    for (size_t j = 0; j < n; ++j)
      thetaT[j] = static_cast<int>(j) < d_.fixedThresholds ? theta[j] : theta[j] - al * dir[j];
    return fctgr1(d_, thetaT, fT, gT);
  };
  for (int k = 1; k <= kTrials; ++k) {
    if (at(alpha) == 2) {  // thresholds out of order: a failed trial
      alpha *= 0.5;
      continue;
    }
    if (im == 1 && fT < f0) {
      alphaT = alpha;
      ind = 0;
      return;
    }
    if (fT < best.f) best = Point{alpha, 0.0, fT};
    double sT = 0.0;
    for (size_t j = 0; j < n; ++j) sT -= dir[j] * gT[j];
    const Point trial{alpha, sT, fT};
    if (trace_) trace_->push_back(engines::fwrite("(15X,I5,3(3X,E15.8))", {static_cast<int64_t>(k), alpha, sT, fT}).front());
    const double used = alpha;
    flag = point(start, a, b, c, trial, flag, alpha);
    if (flag == 2) {
      alphaT = used;
      ind = 0;
      return;
    }
  }
  if (best.f < f0) {
    // thetaT, gT and fT hold the last trial, so the best one has to be evaluated again.
    at(best.alpha);
    alphaT = best.alpha;
    step_ = best.alpha;
    ind = 4;
  } else {
    thetaT = theta;
    gT = g;
    fT = f0;
    ind = 2;
  }
}

// Steepest descent along the gradient. The stage ends after two passes in a row that lower f by at
// most 5 percent: 100 to 96 counts, 100 to 90 resets the count. A search that finds nothing hands
// back its start, so it counts too.
void Minimiser::stede1(std::vector<double>& theta, double& f, int& ind) {
  step_ = 0.005;
  iteration_ = 0;
  ind = 0;
  std::vector<double> g(theta.size()), thetaT, gT;
  if (fctgr1(d_, theta, f, g) == 2) {
    ind = 2;
    return;
  }
  if (trace_)
    trace_->insert(trace_->end(), {"", std::string(11, ' ') + "BEHAVIOR UNDER STEDE ITERATIONS: IS = 2", "", std::string(11, ' ') + "ITER  TRY    ABSCISSA          SLOPE             FUNCTION"});
  int small = 0;
  while (true) {
    ++iteration_;
    if (lav(g, kGradientTolerance)) return;
    if (small >= 2) {
      ind = 4;
      return;
    }
    double fT = f, alpha = 0.0;
    searc1(theta, g, g, f, thetaT, gT, fT, alpha, ind, 2);
    if (ind > 2) return;
    if (fT > f) return;
    const double r = f != 0.0 ? (f - fT) / f : 0.0;
    f = fT;
    theta = thetaT;
    g = gT;
    small = r > 0.05 ? 0 : small + 1;
  }
}

// Variable metric iterations from the inverse expected information. An ind of 4, from stede1 or
// from a search in this loop, makes the next pass compute e afresh. On convergence ind keeps the
// last search's status, so it may be 4 with a gradient inside the tolerance.
void Minimiser::flepo1(std::vector<double>& theta, double& f, int& ind) {
  const size_t n = theta.size();
  std::vector<double> g(n), thetaT, gT, dir(n), e;
  if (fctgr1(d_, theta, f, g) == 2) {
    ind = 2;
    return;
  }
  if (lav(g, kGradientTolerance)) return;
  flinf1(d_, theta, e);
  if (trace_)
    trace_->insert(trace_->end(), {" ", "", "", std::string(11, ' ') + "BEHAVIOR UNDER FLEPOW ITERATIONS: IM = 2  IS = 2",
                                   "", std::string(11, ' ') + "ITER  TRY    ABSCISSA          SLOPE             FUNCTION"});
  auto product = [&](const std::vector<double>& v) {
    std::vector<double> out(n, 0.0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) out[i] += e[i >= j ? packedAt(static_cast<int>(i), static_cast<int>(j))
                                                        : packedAt(static_cast<int>(j), static_cast<int>(i))] *
                                               v[j];
    return out;
  };
  for (int it = 0; it < kIterations; ++it) {
    ++iteration_;
    if (lav(g, kGradientTolerance)) return;
    if (ind == 4) flinf1(d_, theta, e);
    dir = product(g);
    for (int j = 0; j < d_.fixedThresholds; ++j) dir[static_cast<size_t>(j)] = 0.0;
    double fT = f, alpha = 0.0;
    searc1(theta, g, dir, f, thetaT, gT, fT, alpha, ind, 2);
    if (ind == 3) return;
    if (ind == 2) {
      searc1(theta, g, dir, f, thetaT, gT, fT, alpha, ind, 2);
      if (ind == 2 || ind == 3) return;
    }
    // Only an accepted search updates e. Afterwards e maps the change of the gradient to the
    // change of theta just made; a zero denominator leaves e as it was.
    if (ind == 0) {
      // Davidon-Fletcher-Powell: E + dd'/(d'y) - (Ey)(Ey)'/(y'Ey), d = -alpha dir, y = gT - g
      std::vector<double> delta(n), gamma(n);
      for (size_t j = 0; j < n; ++j) {
        delta[j] = -alpha * dir[j];
        gamma[j] = gT[j] - g[j];
      }
      const std::vector<double> eg = product(gamma);
      double dg = 0.0, geg = 0.0;
      for (size_t j = 0; j < n; ++j) {
        dg += delta[j] * gamma[j];
        geg += gamma[j] * eg[j];
      }
      if (dg != 0.0 && geg != 0.0)
        for (size_t i = 0; i < n; ++i)
          for (size_t j = 0; j <= i; ++j)
            e[packedAt(static_cast<int>(i), static_cast<int>(j))] += delta[i] * delta[j] / dg - eg[i] * eg[j] / geg;
    }
    theta = thetaT;
    g = gT;
    f = fT;
  }
  ind = 4;
}

OrdinalFit fitOrdinal(const OrdinalData& d, std::vector<double> theta, std::vector<std::string>* trace) {
  OrdinalFit fit;
  Minimiser mini(d, trace);
  mini.stede1(theta, fit.f, fit.ind);
  mini.flepo1(theta, fit.f, fit.ind);
  std::vector<double> g(theta.size());
  fctgr1(d, theta, fit.f, g);
  fit.l0 = cbchi2(d);
  fit.information = flinf1(d, theta, fit.covariance);
  fit.se.assign(theta.size(), 0.0);
  if (fit.information)
    for (size_t j = static_cast<size_t>(d.fixedThresholds); j < theta.size(); ++j) {
      const double v = fit.covariance[packedAt(static_cast<int>(j), static_cast<int>(j))];
      fit.se[j] = v > 0.0 ? std::sqrt(v) : 0.0;
    }
  fit.theta = std::move(theta);
  return fit;
}

}  // namespace galvir
