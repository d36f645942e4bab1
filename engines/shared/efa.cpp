#include "shared/efa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <utility>

#include "shared/bytestream.h"
#include "shared/distributions.h"
#include "shared/eigen.h"
#include "shared/factor_analysis.h"
#include "shared/final_point.h"
#include "shared/fortran_format.h"
#include "shared/jacobi.h"
#include "shared/linear_solve.h"
#include "shared/packed.h"
#include "shared/regression.h"
#include "shared/settle.h"

namespace engines {

namespace {

constexpr double kInverseTolerance = 5.0e-13;
constexpr double kPsiFloor = 0.005;
constexpr double kSwitch = 0.1;
constexpr int kHalvings = 10;

std::string trimmed(long long v) { return std::to_string(v); }

std::string twoDecimals(double v) {
  const std::string t = fwrite("(F20.2)", {FItem(v)}).front();
  return t.substr(std::min(t.find_first_not_of(' '), t.size()));
}

void nonConvergence(const EfaOptions& o, int k) {
  o.report("");
  std::string text = fwrite("(A,I2,A)", {std::string(" Iterations did not converge for"), int64_t{k},
                                         std::string(" factors")}).front();
  if (!o.korvel && o.subsample > 1)
    text += fwrite("(A,I4)", {std::string(" in subsample"), int64_t{o.subsample}}).front();
  o.report(text + ".");
  if (o.failed) o.failed(k);
}

// Principal components of s (restored): eigenvalue table, correlations, contributions.
void components(std::span<double> s, int nc, const EfaOptions& o, const std::string& fmt,
                std::span<const double> sd) {
  const int p = o.p;
  if (nc < 0 || nc > p) nc = p;
  o.report("");
  o.report("");
  o.report(" Principal Component Analysis");
  std::vector<double> a(s.begin(), s.begin() + p * (p + 1) / 2);
  std::vector<double> values(static_cast<size_t>(p)), vectors(static_cast<size_t>(p) * nc);
  int k = nc;
  hfwlm(p, k, a, values, vectors, 0.0, 0);
  std::vector<double> u = values;
  pmse(p, nc, vectors, sd, u, fmt, "Eigenvalues and Eigenvectors", 2, o.labels, o.wide, kPsiFloor,
       o.report);
  if (o.systemFile) o.systemFile(nc, vectors, {}, values, 2);
  std::vector<double> c(vectors.size());
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= nc; ++j) {
      const double sii = s[static_cast<size_t>(isx(i, i) - 1)];
      const double lj = std::max(values[static_cast<size_t>(j - 1)], 0.0);
      const size_t q = static_cast<size_t>(ifx(nc, i, j) - 1);
      c[q] = sii > 0.0 ? vectors[q] * std::sqrt(lj / sii) : 0.0;
    }
  pmse(p, nc, c, sd, u, fmt, "Correlations between Variables and Principal Components", 3, o.labels,
       o.wide, kPsiFloor, o.report);
  for (double& x : c) x *= x;
  pmse(p, nc, c, sd, u, fmt, "Variance Contributions", 3, o.labels, o.wide, kPsiFloor, o.report);
}

// MINRES: chooses k by the eigenvalues above one when k = 0 and prints the galvir27 title.
FactorFit minres(std::span<const double> r, int p, int& k, const EfaOptions& o) {
  if (k == 0) {
    std::vector<double> a(r.begin(), r.begin() + p * (p + 1) / 2), v, e;
    jacobi(p, a, v, e, 1.0e-12);
    k = static_cast<int>(std::count_if(e.begin(), e.end(), [](double x) { return x > 1.0; }));
  }
  if (!o.korvel) {
    o.report("");
    o.report("");
    o.report(" MINRES Factor Analysis for " + trimmed(k) + (k == 1 ? " Factor" : " Factors"));
  }
  if (k == 0) {
    FactorFit none;
    none.psi.assign(static_cast<size_t>(p), 1.0);
    return none;
  }
  return minresFactors(r, p, k);
}

}  // namespace

namespace {

std::string trimmedLabel(const std::string& l) {
  const size_t b = l.find_first_not_of(' '), e = l.find_last_not_of(' ');
  return b == std::string::npos ? l : l.substr(b, e - b + 1);
}

// The gradient of the maximum-likelihood fit function ln|Sigma| + tr(S Sigma^-1) at the
// uniquenesses psi, the loadings those of the optimum for them (the k leading eigenvectors of
// Psi^-1/2 S Psi^-1/2): d/dpsi_i = [Sigma^-1 (Sigma - S) Sigma^-1]_ii, with
// Sigma^-1 = Psi^-1/2 (I - sum_c (1 - 1/e_c) v_c v_c') Psi^-1/2 over the eigenvalues e_c > 1.
std::vector<double> mlFactorGradient(std::span<const double> s, int p, int k, const std::vector<double>& psi) {
  const size_t n = static_cast<size_t>(p);
  std::vector<double> a(n * (n + 1) / 2), v, e, h(n);
  for (size_t i = 0; i < n; ++i) h[i] = 1.0 / std::sqrt(psi[i]);
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j)
      a[static_cast<size_t>(indx(i, j) - 1)] = s[static_cast<size_t>(indx(i, j) - 1)] * h[static_cast<size_t>(i - 1)] *
                                               h[static_cast<size_t>(j - 1)];
  jacobi(p, a, v, e, 1.0e-14);
  std::vector<double> w(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      double x = i == j ? 1.0 : 0.0;
      for (size_t c = 0; c < static_cast<size_t>(k) && c < n; ++c)
        if (e[c] > 1.0) x -= (1.0 - 1.0 / e[c]) * v[c * n + i] * v[c * n + j];
      w[i * n + j] = x * h[i] * h[j];
    }
  std::vector<double> ws(n * n, 0.0), g(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t l = 0; l < n; ++l) {
      double x = 0.0;
      for (size_t j = 0; j < n; ++j)
        x += w[i * n + j] * s[static_cast<size_t>(indx(static_cast<int>(j) + 1, static_cast<int>(l) + 1) - 1)];
      ws[i * n + l] = x;
    }
  for (size_t i = 0; i < n; ++i) {
    double x = w[i * n + i];
    for (size_t l = 0; l < n; ++l) x -= ws[i * n + l] * w[l * n + i];
    g[i] = x;
  }
  return g;
}

}  // namespace

FinalPoint mlFactorFinalPoint(std::span<const double> s, int p, int k, std::span<const double> psi, double floor, int n,
                              std::span<const std::string> labels) {
  const size_t np = static_cast<size_t>(p);
  FinalPoint fp;
  fp.minimised = true;
  std::vector<double> at(np);
  for (size_t i = 0; i < np; ++i) {
    const bool held = psi[i] <= floor * (1.0 + 1.0e-9);
    at[i] = held ? floor : psi[i];
    fp.names.push_back("the uniqueness of " + (i < labels.size() ? trimmedLabel(labels[i]) : std::to_string(i + 1)));
    fp.bounds.push_back(held ? FinalPointBound::lower : FinalPointBound::none);
  }
  fp.values = at;
  const double half = 0.5 * std::max(n - 1, 1);
  const std::vector<double> g = mlFactorGradient(s, p, k, at);
  fp.gradient.resize(np);
  for (size_t i = 0; i < np; ++i) fp.gradient[i] = half * g[i];
  // the Hessian by central differences of the gradient, symmetrised
  std::vector<double> hess(np * np);
  for (size_t i = 0; i < np; ++i) {
    const double step = 1.0e-5 * at[i];
    std::vector<double> up = at, down = at;
    up[i] += step;
    down[i] -= step;
    const std::vector<double> gu = mlFactorGradient(s, p, k, up), gd = mlFactorGradient(s, p, k, down);
    for (size_t j = 0; j < np; ++j) hess[i * np + j] = (gu[j] - gd[j]) / (2.0 * step);
  }
  fp.information.resize(np * np);
  for (size_t i = 0; i < np; ++i)
    for (size_t j = 0; j < np; ++j) fp.information[i * np + j] = half * 0.5 * (hess[i * np + j] + hess[j * np + i]);
  return fp;
}

double chisqu(int mnN, int p, int k, double f) {
  const double b = mnN - 1.0 - (2.0 * p + 5.0) / 6.0;
  return (b - 2.0 * k / 3.0) * f;
}

namespace {

// The sample size (korvel87's /MN/ field holds N + 1).
int sampleSize(const EfaOptions& o) { return o.korvel ? o.mnN - 1 : o.mnN; }

// The chi-square that the analysis prints for the fit value f of k factors: korvel87's
// "Minimum Fit Function Chi-Square" (N - 1) F, as its model fits give it; galvir27's Bartlett-
// corrected statistic.
double statistic(const EfaOptions& o, int p, int k, double f) {
  return o.korvel ? (sampleSize(o) - 1.0) * f : chisqu(o.mnN, p, k, f);
}

// The final point of a k-factor solution as the analysis tests it, the objective's last printed
// digit that of the chi-square.
FinalPoint mlFinalPoint(std::span<const double> s, int p, int k, std::span<const double> psi, const EfaOptions& o) {
  FinalPoint point = mlFactorFinalPoint(s, p, k, psi, kPsiFloor, sampleSize(o), o.labels);
  point.printed_digit = 0.01 * 0.5 * std::max(sampleSize(o) - 1, 1) / std::max(statistic(o, p, k, 1.0), 1.0);
  return point;
}

// A point that further steps can mend: not stationary, or held on a bound it should leave.
bool iterateOn(const FinalPoint& point) {
  const FinalPointVerdict v = test_final_point(point);
  if (v.failed == FinalPointPart::stationary) return true;
  return v.failed == FinalPointPart::admissible && v.parameter >= 0 &&
         point.bounds[static_cast<size_t>(v.parameter)] != FinalPointBound::none;
}

// The Newton step of the fit function in the uniquenesses from a point that is no solution:
// those on the bound held there unless the function falls into the space from it ("" when the
// information of the others is singular or the step would not lower the function).
std::vector<double> newtonStep(const FinalPoint& point) {
  const size_t n = point.values.size();
  std::vector<size_t> free;
  for (size_t i = 0; i < n; ++i)
    if (point.bounds[i] == FinalPointBound::none || point.gradient[i] < 0.0) free.push_back(i);
  const size_t m = free.size();
  std::vector<double> a(m * m), b(m);
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < m; ++c) a[r * m + c] = point.information[free[r] * n + free[c]];
    b[r] = -point.gradient[free[r]];
  }
  if (!solveGeneral(std::move(a), b, m, 1.0e-300)) return {};
  std::vector<double> step(n, 0.0);
  double slope = 0.0;
  for (size_t r = 0; r < m; ++r) {
    step[free[r]] = b[r];
    slope += point.gradient[free[r]] * b[r];
  }
  if (!(slope < 0.0)) return {};  // no descent: the information is not positive definite there
  return step;
}

// The fit function of k factors at the uniquenesses psi, concentrated over the loadings:
// sum (e - ln e) - (p - k) over the p - k smallest eigenvalues e of Psi^-1/2 S Psi^-1/2.
double mlObjective(std::span<const double> s, int p, int k, const std::vector<double>& psi) {
  const size_t n = static_cast<size_t>(p);
  std::vector<double> a(n * (n + 1) / 2), v, e;
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j)
      a[static_cast<size_t>(indx(i, j) - 1)] = s[static_cast<size_t>(indx(i, j) - 1)] /
                                               std::sqrt(psi[static_cast<size_t>(i - 1)] * psi[static_cast<size_t>(j - 1)]);
  jacobi(p, a, v, e, 1.0e-14);
  std::sort(e.begin(), e.end());
  double f = 0.0;
  for (size_t c = 0; c < n - static_cast<size_t>(k); ++c) {
    if (!(e[c] > 0.0)) return std::numeric_limits<double>::infinity();
    f += e[c] - std::log(e[c]) - 1.0;
  }
  return f;
}

// The loadings of k factors at the uniquenesses psi: Psi^1/2 V (E - 1)^1/2 from the k leading
// eigenpairs of Psi^-1/2 S Psi^-1/2, each column's sum made positive.
std::vector<double> loadingsAt(std::span<const double> s, int p, int k, const std::vector<double>& psi) {
  const size_t n = static_cast<size_t>(p);
  std::vector<double> a(n * (n + 1) / 2), v, e, l(n * static_cast<size_t>(k));
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j)
      a[static_cast<size_t>(indx(i, j) - 1)] = s[static_cast<size_t>(indx(i, j) - 1)] /
                                               std::sqrt(psi[static_cast<size_t>(i - 1)] * psi[static_cast<size_t>(j - 1)]);
  jacobi(p, a, v, e, 1.0e-14);
  for (size_t c = 0; c < static_cast<size_t>(k); ++c) {
    const double scale = std::sqrt(std::max(e[c] - 1.0, 0.0));
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += v[c * n + i];
    const double sign = sum < 0.0 ? -1.0 : 1.0;
    for (size_t i = 0; i < n; ++i) l[i * static_cast<size_t>(k) + c] = sign * std::sqrt(psi[i]) * v[c * n + i] * scale;
  }
  return l;
}

// The Newton step of the free uniquenesses (those on the bound held while the function would
// push them down) from the information plus mu times the largest of its diagonal, mu from 0 up
// to the first that makes it positive definite: a step down the function ("" when none).
std::vector<double> dampedNewtonStep(const FinalPoint& point) {
  const size_t n = point.values.size();
  std::vector<size_t> free;
  double largest = 0.0;
  for (size_t i = 0; i < n; ++i)
    if (point.bounds[i] == FinalPointBound::none || point.gradient[i] < 0.0) {
      free.push_back(i);
      largest = std::max(largest, std::fabs(point.information[i * n + i]));
    }
  const size_t m = free.size();
  if (m == 0 || !(largest > 0.0)) return {};
  for (double mu = 0.0; mu <= 1.0e8; mu = mu == 0.0 ? 1.0e-6 : mu * 10.0) {
    // the damped information of the free ones, packed, solved by elimination without pivoting:
    // a pivot below the tolerance says it is not positive definite
    std::vector<double> h(m * (m + 1) / 2), x(m), step(n, 0.0);
    for (size_t r = 0; r < m; ++r) {
      for (size_t c = 0; c <= r; ++c)
        h[static_cast<size_t>(isx(static_cast<int>(r) + 1, static_cast<int>(c) + 1) - 1)] =
            point.information[free[r] * n + free[c]] + (r == c ? mu * largest : 0.0);
      x[r] = -point.gradient[free[r]];
    }
    int flag = 0;
    solve(static_cast<int>(m), h, x, 1.0e-12 * largest, flag);
    if (flag != 0) continue;
    for (size_t r = 0; r < m; ++r) step[free[r]] = x[r];
    return step;
  }
  return {};
}

// The finishing steps of a point that passed its test (held uniquenesses held): psi <-- the
// settled point. False when it could not settle.
bool settleMl(std::span<const double> s, int p, int k, std::vector<double>& psi, const EfaOptions& o) {
  SettleFit fit;
  fit.point = [&](FinalPoint& point, double& objective, std::string&) {
    point = mlFinalPoint(s, p, k, psi, o);
    objective = mlObjective(s, p, k, psi);
    return std::isfinite(objective);
  };
  fit.move = [&](const std::vector<double>& values, double& objective) {
    for (double x : values)
      if (!(x >= kPsiFloor * (1.0 - 1.0e-12))) return false;
    psi = values;
    for (double& x : psi) x = std::max(x, kPsiFloor);
    objective = mlObjective(s, p, k, psi);
    return std::isfinite(objective);
  };
  return settle(fit).settled;
}

// Newton steps in the uniquenesses from psi, those on the lower bound held there while the fit
// function would push them further down, a step that crosses the bound ended on it, halved
// while the function does not fall; until the point passes its test (then settled), at most
// `limit` steps. passed <-- whether it did.
double boundedNewton(std::span<const double> s, int p, int k, std::vector<double>& psi, int limit,
                     const EfaOptions& o, bool& passed) {
  for (double& x : psi) x = std::max(x, kPsiFloor);
  double f = mlObjective(s, p, k, psi);
  passed = false;
  for (int it = 0; std::isfinite(f); ++it) {
    const FinalPoint point = mlFinalPoint(s, p, k, psi, o);
    if (test_final_point(point).passed()) {
      passed = true;
      break;
    }
    if (it >= limit) break;
    const std::vector<double> step = dampedNewtonStep(point);
    if (step.empty()) break;
    bool moved = false;
    for (double t = 1.0; t > 1.0e-10; t /= 2.0) {
      std::vector<double> trial(psi.size());
      for (size_t i = 0; i < psi.size(); ++i) trial[i] = std::max(psi[i] + t * step[i], kPsiFloor);
      const double ft = mlObjective(s, p, k, trial);
      if (ft < f) {
        psi = trial;
        f = ft;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  if (passed) passed = settleMl(s, p, k, psi, o);
  return mlObjective(s, p, k, psi);
}

// A maximum-likelihood fit of galvir27 that the iterations left short of a solution, or with a
// uniqueness on its bound: finished by bounded Newton steps from the point reached and from the
// start, the lower of the points that pass the test taken (else the lower of the two); the
// uniquenesses on the bound stay there, and the loadings are those of the uniquenesses.
void finishOnBound(std::span<const double> s, std::span<const double> sinv, int p, int k, const EfaOptions& o,
                   FactorFit& fit, std::span<const double> previous) {
  const size_t n = static_cast<size_t>(p);
  const bool reached = fit.status == 0 && fit.psi.size() == n && std::isfinite(fit.f);
  if (reached) {
    bool onBound = false;
    for (double x : fit.psi) onBound = onBound || x <= kPsiFloor * (1.0 + 1.0e-9);
    if (!onBound && test_final_point(mlFinalPoint(s, p, k, fit.psi, o)).passed()) {
      // settled; the loadings of the settled uniquenesses keep the signs of those reached
      std::vector<double> psi = fit.psi;
      if (!settleMl(s, p, k, psi, o) || psi == fit.psi) return;
      std::vector<double> l = loadingsAt(s, p, k, psi);
      for (int c = 0; c < k; ++c) {
        double dot = 0.0;
        for (size_t i = 0; i < n; ++i) dot += l[i * static_cast<size_t>(k) + static_cast<size_t>(c)] *
                                              fit.loadings[i * static_cast<size_t>(k) + static_cast<size_t>(c)];
        if (dot < 0.0)
          for (size_t i = 0; i < n; ++i) l[i * static_cast<size_t>(k) + static_cast<size_t>(c)] *= -1.0;
      }
      fit.psi = psi;
      fit.f = mlObjective(s, p, k, psi);
      fit.loadings = l;
      return;
    }
  }
  struct Candidate {
    std::vector<double> psi;
    double f = std::numeric_limits<double>::infinity();
    bool passed = false;
  };
  std::vector<Candidate> candidates;
  if (reached) candidates.push_back({fit.psi});
  Candidate start;
  const double c0 = 1.0 - static_cast<double>(k) / (2.0 * p);
  for (int i = 1; i <= p; ++i) start.psi.push_back(c0 / sinv[static_cast<size_t>(isx(i, i) - 1)]);
  candidates.push_back(start);
  if (previous.size() == n) candidates.push_back({std::vector<double>(previous.begin(), previous.end())});
  const Candidate* best = nullptr;
  for (Candidate& c : candidates) {
    c.f = boundedNewton(s, p, k, c.psi, o.iterations, o, c.passed);
    if (!std::isfinite(c.f)) continue;
    if (best == nullptr || (c.passed && !best->passed) || (c.passed == best->passed && c.f < best->f)) best = &c;
  }
  if (best == nullptr) {
    fit.status = 1;
    return;
  }
  fit.status = 0;
  fit.f = best->f;
  fit.psi = best->psi;
  fit.loadings = loadingsAt(s, p, k, fit.psi);
}

using SolutionTest = std::function<bool(std::span<const double>, std::vector<double>&)>;

// Another minimum of the fit function below the one the fit reached: the iterations (their own
// criterion) from the usual start with each uniqueness in turn on its lower bound (where the
// other minima of a fit function with several lie, as a rule), the lowest of their points that
// is not the fit's own, finished as above; it replaces the fit where it passes the test and
// lies lower.
void lowerMinimum(std::span<const double> s, std::span<const double> sinv, int p, int k, const EfaOptions& o,
                  FactorFit& fit) {
  const size_t n = static_cast<size_t>(p);
  const bool reached = fit.status == 0 && fit.psi.size() == n && std::isfinite(fit.f);
  std::vector<double> start(n);
  const double c0 = 1.0 - static_cast<double>(k) / (2.0 * p);
  for (int i = 1; i <= p; ++i) start[static_cast<size_t>(i - 1)] = c0 / sinv[static_cast<size_t>(isx(i, i) - 1)];
  FactorFit best;
  best.status = 1;
  for (size_t i = 0; i < n; ++i) {
    std::vector<double> from = start;
    from[i] = kPsiFloor;
    FactorFit c;
    Mn mn;
    c.status = nwtrap(s, sinv, p, k, kPsiFloor, kSwitch, o.iterations, kHalvings, o.korvel, c.loadings, c.psi, mn,
                      {}, from);
    c.f = mn.f;
    if (c.status != 0 || !std::isfinite(c.f)) continue;
    if (reached) {
      // the fit's own minimum reached again (to the iterations' criterion)
      double apart = 0.0;
      for (size_t j = 0; j < n; ++j)
        apart = std::max(apart, std::fabs(std::log(std::max(c.psi[j], kPsiFloor) / std::max(fit.psi[j], kPsiFloor))));
      if (apart < 0.05 || !(c.f < fit.f)) continue;
    }
    if (best.status != 0 || c.f < best.f) best = c;
  }
  if (best.status != 0) return;
  finishOnBound(s, sinv, p, k, o, best, {});
  if (best.status != 0 || !std::isfinite(best.f)) return;
  if (reached && !(best.f < fit.f - 1.0e-10 * std::max(1.0, fit.f))) return;
  if (!test_final_point(mlFinalPoint(s, p, k, best.psi, o)).passed()) return;
  fit = best;
}

}  // namespace

int efapsub(std::span<double> s, int& nf, int nc, const EfaOptions& o) {
  const int p = o.p;
  const size_t pp = static_cast<size_t>(p) * (p + 1) / 2;
  std::string fmt = "(1H ,A8,10F11.2)";
  if (o.nd >= 1 && o.nd <= 9) fmt[fmt.size() - 2] = static_cast<char>('0' + o.nd);

  std::vector<double> sd(static_cast<size_t>(p));
  bool covariance = false;
  for (int i = 1; i <= p; ++i) {
    const double v = s[static_cast<size_t>(isx(i, i) - 1)];
    sd[static_cast<size_t>(i - 1)] = std::sqrt(std::max(v, 0.0));
    covariance = covariance || sd[static_cast<size_t>(i - 1)] <= 0.99999 || sd[static_cast<size_t>(i - 1)] >= 1.00001;
  }
  const bool neverScaled = o.matrixKind == 3 || o.matrixKind == 5;
  if (neverScaled) covariance = false;
  const std::vector<double> saved(s.begin(), s.begin() + static_cast<long>(pp));
  const bool rescale = nc == 0 && !neverScaled;
  if (rescale)
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j) {
        const double d = sd[static_cast<size_t>(i - 1)] * sd[static_cast<size_t>(j - 1)];
        double& x = s[static_cast<size_t>(isx(i, j) - 1)];
        x = d > 0.0 ? x / d : 0.0;
      }
  const auto restore = [&] { std::copy(saved.begin(), saved.end(), s.begin()); };

  if (nc != 0) {
    components(s, nc, o, fmt, sd);
    return 0;
  }

  std::vector<std::string> factorLabels;
  for (int j = 1; j <= p; ++j) factorLabels.push_back(fwrite("(A6,I2)", {std::string("Factor"), int64_t{j}}).front());

  // inverse and ln|S|
  std::vector<double> sinv(pp);
  double logdet = 0.0;
  int ier = 0;
  ismsl(p, s.first(pp), sinv, logdet, kInverseTolerance, ier);
  const bool ml = !o.minres && !o.ordinal;
  if (ier != 0 && !o.minres) {
    // named: no factor solution of such a matrix exists
    std::vector<double> a(s.begin(), s.begin() + static_cast<long>(pp)), v, e;
    jacobi(p, a, v, e, 1.0e-14);
    const double smallest = e.empty() ? 0.0 : *std::min_element(e.begin(), e.end());
    char value[32];
    std::snprintf(value, sizeof value, "%.3g", smallest);
    o.report("");
    o.report(" W_A_R_N_I_N_G: The correlation matrix analysed is not positive definite (smallest eigenvalue " +
             std::string(value) + "):");
    o.report("                it has no maximum-likelihood factor solution.");
    nonConvergence(o, std::max(nf, 0));
    restore();
    return 1;
  }

  const bool decision = nf == 0;
  int kmin = 0, kmax = 0;
  if (decision) {
    kmax = static_cast<int>(std::floor((2.0 * p + 1.0 - std::sqrt(8.0 * p + 1.0)) / 2.0));
  } else {
    kmin = kmax = nf;
  }
  FactorFit given;
  if (o.minres) {
    given = minres(s, p, nf, o);
    kmin = kmax = nf;
  } else if (o.ordinal) {
    if (!o.ordinalFit || !o.ordinalFit(nf, given.loadings)) {
      restore();
      return 1;
    }
    given.psi.assign(static_cast<size_t>(p), 1.0);
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= nf; ++j) {
        const double l = given.loadings[static_cast<size_t>(ifx(nf, i, j) - 1)];
        given.psi[static_cast<size_t>(i - 1)] -= l * l;
      }
    kmin = kmax = nf;
  }

  if (ml) {
    if (decision)
      o.report(o.korvel ? " Maximum Likelihood Factor Analysis" : " Normal Maximum Likelihood Factor Analysis");
    else
      o.report(o.korvel ? " Maximum Likelihood Factor Analysis for " + trimmed(nf) + " Factors"
                        : " Normal Maximum Likelihood Factor Analysis with " + trimmed(nf) + " Factors");
  } else if (o.minres && o.korvel) {
    o.report(" MINRES Factor Analysis for " + trimmed(nf) + " Factors");
  }

  double prevChi = 0.0;
  int prevDf = 0;
  float prevP = 0.0f;
  // the decision table is printed when its fits are done, after a warning for each fit that is
  // no solution
  std::vector<std::string> table, unsolved;
  const auto printTable = [&] {
    if (!unsolved.empty()) o.report("");
    for (const std::string& reason : unsolved) {
      o.report(" W_A_R_N_I_N_G: " + reason);
      o.finalPointFailed(reason);
    }
    for (const std::string& l : table) o.report(l);
  };
  std::vector<double> previousPsi;  // of the fit of one factor fewer in the decision table
  for (int k = kmin; k <= kmax; ++k) {
    FactorFit fit;
    double chi = 0.0;
    int df = 0;
    float pk = 0.0f;
    if (ml) {
      if (decision && prevP >= 0.995f) continue;
      df = ((p - k) * (p - k) - (p + k)) / 2;
      if (k == 0) {
        fit.f = -logdet;
        for (int i = 1; i <= p; ++i) fit.f += std::log(s[static_cast<size_t>(isx(i, i) - 1)]);
        for (int i = 1; i <= p; ++i) fit.psi.push_back(s[static_cast<size_t>(isx(i, i) - 1)]);
      } else {
        Mn mn;
        // a solution that is printed is tested: where the criterion stops short of it, the
        // iterations go on
        SolutionTest solution;
        if (o.finalPointFailed)
          solution = [&](std::span<const double> psi, std::vector<double>& step) {
            const FinalPoint point = mlFinalPoint(s.first(pp), p, k, psi, o);
            if (!iterateOn(point)) return true;
            step = newtonStep(point);
            return false;
          };
        fit.status = nwtrap(s.first(pp), sinv, p, k, kPsiFloor, kSwitch, o.iterations, kHalvings,
                            o.korvel, fit.loadings, fit.psi, mn, solution);
        fit.f = mn.f;
        if (o.finalPointFailed) {
          finishOnBound(s.first(pp), sinv, p, k, o, fit, previousPsi);
          lowerMinimum(s.first(pp), sinv, p, k, o, fit);
        }
      }
      if (fit.status != 0 || !std::isfinite(fit.f)) {
        if (decision) printTable();
        nonConvergence(o, k);
        restore();
        return 1;
      }
      chi = statistic(o, p, k, fit.f);
      pk = static_cast<float>(1.0 - chicen(df, chi));
      if (k >= 1) previousPsi = fit.psi;
      if (decision && k >= 1 && o.finalPointFailed) {
        std::string reason = final_point_message(test_final_point(mlFinalPoint(s.first(pp), p, k, fit.psi, o)));
        const std::string subject = "The final point";
        if (reason.rfind(subject, 0) == 0)
          reason.insert(subject.size(), " with " + trimmed(k) + (k == 1 ? " factor" : " factors"));
        if (!reason.empty()) unsolved.push_back(reason);
      }
    } else {
      fit = given;
    }

    if (decision && ml) {
      const float rmsea = chi > df && df > 0 ? static_cast<float>(std::sqrt((chi - df) / (static_cast<double>(sampleSize(o)) * df)))
                                             : 0.0f;
      if (k == kmin) {
        table = {"", " Decision Table for Number of Factors", "",
                 " Factors      Chi2   df      P       DChi2 Ddf     PD      RMSEA",
                 " -------      ----   --      -       ----- ---     --      -----"};
        for (const std::string& l : fwrite("(1X,I4,F14.2,I4,F9.3,23X,F9.3)",
                                           {int64_t{k}, chi, int64_t{df}, double{pk}, double{rmsea}}))
          table.push_back(l);
      } else {
        const double dchi = prevChi - chi;
        const int ddf = prevDf - df;
        const float pd = static_cast<float>(1.0 - chicen(ddf, dchi));
        for (const std::string& l :
             fwrite("(1X,I4,F14.2,I4,F9.3,F10.2,I4,2F9.3)",
                    {int64_t{k}, chi, int64_t{df}, double{pk}, dchi, int64_t{ddf}, double{pd}, double{rmsea}}))
          table.push_back(l);
        if (nf == 0 && pk > 0.1f) nf = k;
        if (nf == 0 && pd > 0.1f) nf = k - 1;
        if (nf == 0 && rmsea < 0.05f) nf = k;
      }
      prevChi = chi;
      prevDf = df;
      prevP = pk;
      continue;
    }
    prevP = pk;

    // the solution is tested before it is printed: the step the fit function would still take,
    // the uniquenesses on their bound
    if (ml && k >= 1 && o.finalPointFailed) {
      const FinalPointVerdict verdict = test_final_point(mlFinalPoint(s.first(pp), p, k, fit.psi, o));
      if (!verdict.passed()) {
        const std::string reason = final_point_message(verdict);
        o.report("");
        o.report(" W_A_R_N_I_N_G: " + reason);
        o.finalPointFailed(reason);
      }
    }

    const int mode = covariance ? 1 : 0;
    if (k >= 1)
      pmse(p, k, fit.loadings, sd, fit.psi, fmt, "Unrotated Factor Loadings", mode, o.labels, o.wide,
           kPsiFloor, o.report, ml);
    if (ml) {
      o.report("");
      // galvir27: the likelihood-ratio statistic with Bartlett's correction, (N - 1 - (2p + 5)/6 -
      // 2k/3) F, as factanal gives it; korvel87: its own minimum fit function chi-square (N - 1) F
      o.report(std::string(o.korvel ? " Minimum Fit Function Chi-Square" : " Bartlett-Corrected Chi-Square") + " with " +
               trimmed(df) + " Degrees of Freedom = " + twoDecimals(chi));
    }
    if (k == 1 && o.systemFile) {
      const std::vector<double> one{1.0};
      o.systemFile(1, fit.loadings, one, fit.psi, 1);
    }
    if (k > 1) {
      std::vector<double> rotated = fit.loadings;
      const std::vector<double> h = o.korvel ? communalityNormalisers(p, s, fit.psi)
                                             : rowLengthNormalisers(p, k, rotated);
      varmax(p, k, rotated, h);
      pmse(p, k, rotated, sd, fit.psi, fmt, "Varimax-Rotated Factor Loadings", mode, o.labels, o.wide,
           kPsiFloor, o.report, ml);
      std::vector<double> phi(static_cast<size_t>(k) * (k + 1) / 2), dd(static_cast<size_t>(k)),
          q(static_cast<size_t>(k) * k);
      if (promax(p, k, rotated, phi, dd, q, 2) == 0) {
        std::vector<int> ref(static_cast<size_t>(k));
        findref(p, k, rotated, phi, ref);
        pmse(p, k, rotated, sd, fit.psi, fmt, "Promax-Rotated Factor Loadings", mode, o.labels, o.wide,
             kPsiFloor, o.report, ml);
        const std::vector<std::string> labelsK(factorLabels.begin(), factorLabels.begin() + k);
        if (o.printPacked) o.printPacked(k, phi, "Factor Correlations", labelsK);
        // the reference-variables solution from the fitted matrix of the unrotated solution
        std::vector<double> fitted(pp, 0.0);
        for (int i = 1; i <= p; ++i)
          for (int j = 1; j <= i; ++j) {
            double v = i == j ? fit.psi[static_cast<size_t>(i - 1)] : 0.0;
            for (int f = 1; f <= k; ++f)
              v += fit.loadings[static_cast<size_t>(ifx(k, i, f) - 1)] *
                   fit.loadings[static_cast<size_t>(ifx(k, j, f) - 1)];
            fitted[static_cast<size_t>(isx(i, j) - 1)] = v;
          }
        std::vector<double> refLoadings, refPhi, refPsi;
        const double n = sampleSize(o);
        if (refreg(p, k, ref, fitted, refLoadings, refPhi, refPsi, n, o.labels, o.report) == 0) {
          pmse(p, k, refLoadings, sd, refPsi, fmt, "Reference Variables Factor Loadings Estimated by TSLS",
               -1 - mode, o.labels, o.wide, kPsiFloor, o.report);
          if (o.systemFile) o.systemFile(k, refLoadings, refPhi, refPsi, 0);
          if (o.printPacked) o.printPacked(k, refPhi, "Factor Correlations", labelsK);
        }
      }
    }
  }
  if (decision && ml) printTable();
  if (rescale) restore();
  return 0;
}

int refreg(int p, int k, std::span<const int> ref, std::span<const double> sigma,
           std::vector<double>& lambda, std::vector<double>& phi, std::vector<double>& psi, double n,
           std::span<const std::string> labels, const LineSink& report) {
  const size_t pk = static_cast<size_t>(p) * k;
  lambda.assign(2 * pk, 0.0);
  phi.assign(static_cast<size_t>(k) * (k + 1) / 2, 0.0);
  psi.assign(static_cast<size_t>(p), 0.0);
  const auto name = [&](int v) {
    return static_cast<size_t>(v) <= labels.size() ? labels[static_cast<size_t>(v - 1)] : std::string(8, ' ');
  };
  std::vector<int> factorOf(static_cast<size_t>(p) + 1, 0);
  for (int j = 1; j <= k; ++j) factorOf[static_cast<size_t>(ref[static_cast<size_t>(j - 1)])] = j;
  const std::vector<int> x(ref.begin(), ref.begin() + k);
  std::vector<int> others;
  for (int i = 1; i <= p; ++i)
    if (factorOf[static_cast<size_t>(i)] == 0) others.push_back(i);

  // the regressions of the non-reference variables (the fitted matrix holds covariances)
  RegressionOptions opt;
  opt.intercept = false;
  const std::vector<double> zeroMeans(static_cast<size_t>(p), 0.0);
  int errors = 0;
  for (int i = 1; i <= p; ++i) {
    if (const int j = factorOf[static_cast<size_t>(i)]; j != 0) {
      lambda[static_cast<size_t>(ifx(k, i, j) - 1)] = 1.0;
      continue;
    }
    std::vector<int> z;
    for (int v : others)
      if (v != i) z.push_back(v);
    RegressionResult r;
    if (z.empty()) {  // no instruments: the equation is not identified
      r.status = RegressionResult::Singular;
      r.singular = x;
    } else {
      r = regressEquation(sigma, zeroMeans, n, i, x, z, opt);
    }
    if (r.status == RegressionResult::Singular) {
      std::vector<std::string> bad;
      for (int v : r.singular) bad.push_back(name(v));
      for (const std::string& l :
           singularWarning(" W_A_R_N_I_N_G: COVARIANCE Matrix not Positive Definite for the Variables:", bad))
        report(l);
      ++errors;
      continue;
    }
    for (int j = 1; j <= k; ++j) {
      lambda[static_cast<size_t>(ifx(k, i, j) - 1)] = r.b[static_cast<size_t>(j - 1)];
      lambda[pk + static_cast<size_t>(ifx(k, i, j) - 1)] = r.se[static_cast<size_t>(j - 1)];
    }
  }
  if (errors != 0 || others.empty()) return errors;

  // factor covariances X L2 (L2'L2)^-1, X the covariances of the reference variables with the
  // others, L2 the others' loadings
  const auto l = [&](int i, int j) { return lambda[static_cast<size_t>(ifx(k, i, j) - 1)]; };
  std::vector<double> ll(static_cast<size_t>(k) * (k + 1) / 2, 0.0);
  for (int a = 1; a <= k; ++a)
    for (int b = 1; b <= a; ++b)
      for (int v : others) ll[static_cast<size_t>(idx(a, b) - 1)] += l(v, a) * l(v, b);
  double logdet = 0.0;
  int ier = 0;
  ismsl(k, ll, ll, logdet, kInverseTolerance, ier);
  if (ier != 0) return 1;
  std::vector<double> xl(static_cast<size_t>(k) * k, 0.0);  // X L2, k x k
  for (int a = 1; a <= k; ++a)
    for (int b = 1; b <= k; ++b)
      for (int v : others)
        xl[static_cast<size_t>((a - 1) * k + b - 1)] +=
            sigma[static_cast<size_t>(idx(ref[static_cast<size_t>(a - 1)], v) - 1)] * l(v, b);
  std::vector<double> phi0(static_cast<size_t>(k) * k, 0.0);
  for (int a = 1; a <= k; ++a)
    for (int b = 1; b <= k; ++b)
      for (int c = 1; c <= k; ++c)
        phi0[static_cast<size_t>((a - 1) * k + b - 1)] +=
            xl[static_cast<size_t>((a - 1) * k + c - 1)] * ll[static_cast<size_t>(idx(c, b) - 1)];
  for (int a = 1; a <= k; ++a)
    for (int b = 1; b <= a; ++b)
      phi[static_cast<size_t>(idx(a, b) - 1)] =
          0.5 * (phi0[static_cast<size_t>((a - 1) * k + b - 1)] + phi0[static_cast<size_t>((b - 1) * k + a - 1)]);

  // the factors scaled to unit variance
  std::vector<double> d(static_cast<size_t>(k));
  for (int j = 1; j <= k; ++j) d[static_cast<size_t>(j - 1)] = std::sqrt(std::fabs(phi[static_cast<size_t>(idx(j, j) - 1)]));
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= k; ++j) lambda[static_cast<size_t>(ifx(k, i, j) - 1)] *= d[static_cast<size_t>(j - 1)];
  for (int a = 1; a <= k; ++a)
    for (int b = 1; b <= a; ++b) {
      const double dd = d[static_cast<size_t>(a - 1)] * d[static_cast<size_t>(b - 1)];
      double& f = phi[static_cast<size_t>(idx(a, b) - 1)];
      f = dd > 0.0 ? f / dd : 0.0;
    }
  for (int i = 1; i <= p; ++i) {
    double h = 0.0;
    for (int a = 1; a <= k; ++a)
      for (int b = 1; b <= k; ++b) h += l(i, a) * phi[static_cast<size_t>(idx(a, b) - 1)] * l(i, b);
    psi[static_cast<size_t>(i - 1)] = 1.0 - h;
  }
  return 0;
}

std::vector<char> wrtmsfp(int p, int n, int k, std::span<const double> lambda,
                          std::span<const double> phi, std::span<const double> v, int mode) {
  std::ostringstream out;
  ByteWriter w(out);
  const auto ints = [&](int count, int32_t value) {
    for (int i = 0; i < count; ++i) w.i32(value);
  };
  w.i32(0);
  w.text("", 192);
  w.i32(0);
  w.f64(0.0);
  ints(2, 0);
  w.i32(p);
  w.i32(0);
  w.i32(k);
  w.i32(n);
  ints(21, 0);
  for (int32_t x : {-1, 0, -1, -1, 0, -1, 0, -1, -1, -1, -1, -1}) w.i32(x);
  ints(32, 0);
  w.f64(0.0);
  w.f64(0.0);
  ints(5, 0);
  w.f32(0.0f);
  w.f64(0.0);
  w.f64(0.0);
  ints(9, 0);
  for (int i = 0; i < 6; ++i) w.f32(0.0f);
  w.i32(0);
  const auto group = [&](int matrix, int i, int j, double value) {
    ints(2, 0);
    w.i32(matrix);
    w.i32(i);
    w.i32(j);
    w.f64(value);
    for (int t = 0; t < 4; ++t) w.f64(0.0);
  };
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= k; ++j) group(2, i, j, lambda[static_cast<size_t>(ifx(k, i, j) - 1)]);
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= i; ++j) {
      double value = i == j ? 1.0 : 0.0;
      if (mode == 0) value = phi[static_cast<size_t>(isx(i, j) - 1)];
      if (mode == 2 && i == j) value = v[static_cast<size_t>(i - 1)];
      group(5, i, j, value);
    }
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) group(7, i, j, i == j ? v[static_cast<size_t>(i - 1)] : 0.0);
  for (int i = 1; i <= p; ++i) w.i32(i);
  const std::string bytes = out.str();
  return std::vector<char>(bytes.begin(), bytes.end());
}

}  // namespace engines
