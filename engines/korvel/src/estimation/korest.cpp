#include "estimation/korest.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/dump.h"
#include "driver/files.h"
#include "estimation/admissibility.h"
#include "estimation/final_point.h"
#include "estimation/fit_functions.h"
#include "estimation/information.h"
#include "estimation/start_values.h"
#include "estimation/uls_stage.h"
#include "output/messages.h"
#include "output/technical.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/packed.h"

namespace korvel {

namespace {

void report(State& st, const std::string& line) {
  if (st.units.connected(st.lunits.report)) st.units.writeLine(st.lunits.report, line);
}

int method(const State& st) { return st.outp.ime() % 10; }

// Smallest pivot of a Newton Hessian in correlation form.
constexpr double kNewtonTolerance = 5.0e-12;

// Newton steps that a fit with a parameter held on the bound of its interval may take at
// least to reach the minimum beside it.
constexpr int kBoundSteps = 10;

// The two workspace lines; returns true when the problem does not fit.
bool workspaceShort(State& st, int64_t ntot, int64_t mem) {
  if (ntot <= mem) return false;
  const auto first = engines::fwrite(
      "(A,1X,I8,1X,A)", {std::string("The Problem Requires a Workspace of at Least"),
                         int64_t{ntot * 8}, std::string("Bytes")})[0];
  const auto second = engines::fwrite(
      "(A,1X,I8,1X,A)", {std::string("Only"), int64_t{mem * 8}, std::string("Available")})[0];
  for (const auto& l : {first, second}) {
    report(st, std::string(" ") + l);
    scp(st, l);
  }
  return true;
}

// The ML constant again, for a problem estimated a second time.
void mlConstant(State& st) {
  Dim& d = st.dim;
  st.form.constant = 0.0;
  const int ng = d.slot(slot::NG), ippq = d.slot(slot::IPPQ), ppq2 = ippq * (ippq + 1) / 2;
  const double nobs = d.slot(slot::NOBS);
  double c = 0.0;
  for (int g = 1; g <= ng; ++g) {
    if (g > 1) toGroup(st, g - 1, g);
    auto s = wspan(st, d.slot(slot::S), ppq2);
    auto sigi = wspan(st, d.slot(slot::SIGI), ppq2);
    double logdet = 0.0;
    int ier = 0;
    if (ppq2 > 0) ismslScaled(ippq, s, sigi, logdet, 5.0e-12, ier);
    double& w = st.work[d.slot(slot::OBS)];
    if (st.mlmiss.pass() == 2 && nobs != 0.0) w /= nobs;
    if (method(st) == 0) c -= nobs * w * logdet;
  }
  toGroup(st, ng, 1);
  if (method(st) == 0 && nobs != 0.0) st.form.constant = c / nobs - ippq;
}

// Parameter specifications and, on request, the initial estimates of every group; estimates
// in closed form that are the fit (closedForm) are checked as every solution is, and one
// outside the parameter space is said before them.
void printStart(State& st, const std::string& title, bool closedForm) {
  Dim& d = st.dim;
  const int ng = d.slot(slot::NG);
  const bool estimates = d.slot(slot::LPT) != 0 || st.outp.w(18) == 1 || method(st) == 3;
  bool improper = false;
  for (int g = 1; g <= ng; ++g) {
    if (g > 1) toGroup(st, g - 1, g);
    if (st.talmore.w(1) == 0) showParameters(st, "Parameter Specifications", 0);
    if (estimates || closedForm) {
      if (ng > 1 || closedForm) {
        int status = 0;
        double f = 0.0;
        sigma(st, status, f);
      }
      if (closedForm)
        for (const std::string& l : solutionWarning(st)) {
          st.units.writeLine(st.lunits.report, l);
          improper = true;
        }
    }
    if (estimates) showParameters(st, title, 1);
  }
  toGroup(st, ng, 1);
  if (improper) scp(st, "W_A_R_N_I_N_G: The solution is not admissible.");
}

}  // namespace

void ModelObjective::evaluate(std::span<const double> x, double& f, std::span<double> g,
                              int& status) {
  const int noi = st_.dim.slot(slot::NOI);
  fctgr(st_, x.first(static_cast<size_t>(noi)), f, g.first(static_cast<size_t>(noi)), status);
}

void ModelObjective::flinfo(std::span<double> e, int console) {
  int err = 0;
  info(st_, 0, err, console);
  informative_ = err == 0;
  if (err == 0) {
    // a parameter kept in an interval is iterated on its own scale x, theta(x): the metric
    // of x is the inverse information of theta divided by (dtheta/dx) on both sides
    const int noi = st_.dim.slot(slot::NOI);
    if (st_.constr.nth() <= 0 || st_.nlcon.present > 0 || noi <= 0) return;
    std::vector<double> slope(static_cast<size_t>(noi), 1.0);
    redg(st_, wspan(st_, st_.dim.slot(slot::X), noi), slope, 2);
    const int n = noi - st_.constr.ncon();
    for (int i = 1; i <= n; ++i) {
      const double si = slope[static_cast<size_t>(i - 1)];
      if (si == 1.0 || !(std::fabs(si) > 1.0e-10)) continue;
      for (int j = 1; j <= n; ++j) e[engines::idx(i, j) - 1] /= j == i ? si * si : si;
    }
    return;
  }
  // no usable information matrix: steepest descent with a fixed identity metric
  const int noi = st_.dim.slot(slot::NOI);
  const size_t n2 = std::min(e.size(), static_cast<size_t>(noi) * (noi + 1) / 2);
  std::fill(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(n2), 0.0);
  for (int i = 1; i <= noi; ++i)
    if (static_cast<size_t>(engines::isx(i, i)) <= n2) e[engines::isx(i, i) - 1] = 1.0;
  st_.outp.w(7) = 2;
  st_.outp.w(8) = 2;
}

bool ModelObjective::renewable() const {
  // (IR lines alone: flinfo takes each interval parameter's scale into its metric)
  return informative_ && !(st_.constr.nth() > 0 && st_.nlcon.present <= 0 && st_.constr.ncon() > 0);
}

bool ModelObjective::renew(std::span<double> e, int console) {
  if (!renewable()) return false;
  const std::vector<double> before(e.begin(), e.end());
  const int im = st_.outp.w(7), is = st_.outp.w(8);
  flinfo(e, console);
  if (informative_) return true;
  // the information cannot be inverted here: keep the metric the stage had
  std::copy(before.begin(), before.end(), e.begin());
  informative_ = true;
  st_.outp.w(7) = im;
  st_.outp.w(8) = is;
  return false;
}

bool ModelObjective::newton(std::span<const double> x, std::span<const double> metric, std::span<double> e) {
  const int n = st_.dim.slot(slot::NOI);
  if (method(st_) != 1 || !informative_ || n <= 0 || st_.constr.nth() > 0 || st_.constr.ncon() > 0 ||
      st_.nlcon.present > 0 || st_.mlmiss.pass() != 0)
    return false;
  const size_t m = static_cast<size_t>(n), packed = m * (m + 1) / 2;
  if (x.size() < m || metric.size() < packed || e.size() < packed) return false;
  // central differences of the gradient, each parameter moved by 1e-4 of the change that
  // alters f by about one half under the metric
  std::vector<double> at(x.begin(), x.begin() + n), up(m), down(m), hessian(m * m);
  bool ok = true;
  for (int j = 1; j <= n && ok; ++j) {
    const double mjj = metric[static_cast<size_t>(engines::isx(j, j) - 1)];
    const double xj = at[static_cast<size_t>(j - 1)];
    const double h = mjj > 0.0 && std::isfinite(mjj) ? 1.0e-4 * std::sqrt(mjj) : 1.0e-6 * std::max(1.0, std::fabs(xj));
    double f = 0.0;
    int status = 0;
    at[static_cast<size_t>(j - 1)] = xj + h;
    evaluate(at, f, up, status);
    ok = status == 0;
    at[static_cast<size_t>(j - 1)] = xj - h;
    if (ok) evaluate(at, f, down, status);
    ok = ok && status == 0;
    at[static_cast<size_t>(j - 1)] = xj;
    for (size_t i = 0; i < m && ok; ++i) hessian[i * m + (j - 1)] = (up[i] - down[i]) / (2.0 * h);
  }
  std::vector<double> inverse(packed);
  if (ok) {
    // symmetric, and inverted in correlation form: a Hessian that is not positive definite
    // gives no Newton step
    std::vector<double> scale(m, 1.0);
    for (size_t i = 0; i < m; ++i) {
      const double hii = hessian[i * m + i];
      ok = ok && hii > 0.0 && std::isfinite(hii);
      if (ok) scale[i] = 1.0 / std::sqrt(hii);
    }
    for (int i = 1; i <= n && ok; ++i)
      for (int j = 1; j <= i; ++j) {
        const size_t a = static_cast<size_t>(i - 1), b = static_cast<size_t>(j - 1);
        inverse[static_cast<size_t>(engines::isx(i, j) - 1)] =
            0.5 * (hessian[a * m + b] + hessian[b * m + a]) * scale[a] * scale[b];
      }
    double logdet = 0.0;
    int ier = 0;
    if (ok) engines::ismsl(n, inverse, inverse, logdet, kNewtonTolerance, ier);
    ok = ok && ier == 0;
    for (int i = 1; i <= n && ok; ++i)
      for (int j = 1; j <= i; ++j) {
        double& v = inverse[static_cast<size_t>(engines::isx(i, j) - 1)];
        v *= scale[static_cast<size_t>(i - 1)] * scale[static_cast<size_t>(j - 1)];
        ok = ok && std::isfinite(v);
      }
  }
  // the point last evaluated is x again
  double f = 0.0;
  int status = 0;
  evaluate(at, f, up, status);
  if (!ok || status != 0) return false;
  std::copy(inverse.begin(), inverse.end(), e.begin());
  return true;
}

int ModelObjective::secondOrder(std::span<double> x, double& f, std::span<double> g, int budget, bool& settled) {
  settled = false;
  if (!ulsStageApplies(st_)) return 0;
  const int n = st_.dim.slot(slot::NOI);
  int status = 0;
  evaluate(x, f, g, status);
  if (status != 0 || !ulsMeansSaddle(st_)) return 0;
  return ulsStage(st_, *this, n, x, f, g, budget, settled);
}

int ModelObjective::adchk(int& status) { return korvel::adchk(st_, status); }

bool ModelObjective::bounds(std::span<double> x, double& f, std::span<double> g, std::vector<char>& held) {
  const int noi = st_.dim.slot(slot::NOI);
  const int n = noi - std::max(st_.constr.ncon(), 0);
  if (st_.constr.nth() <= 0 || st_.nlcon.present > 0 || n <= 0 || x.size() < static_cast<size_t>(noi)) return false;
  held.resize(static_cast<size_t>(n), 0);
  std::vector<IntervalParameter> intervals;
  {
    std::vector<double> slopes(static_cast<size_t>(noi), 1.0);
    redg(st_, x.first(static_cast<size_t>(noi)), slopes, 2, &intervals);
  }
  if (intervals.empty()) return false;
  // the step in theta (the parameters in their own units) of the information at x: the metric
  // of the iterations knows nothing of the curvature of theta on its own scale. From the
  // metric of x, E_x(i, j) = E(i, j) / (s_i s_j) (flinfo, s = dtheta/dx where it divides by it),
  // the gradient of theta g_i / s_i; the metric of the iterations is put back afterwards
  std::vector<double> stepTheta(static_cast<size_t>(n), 0.0);
  {
    std::vector<double> s(static_cast<size_t>(n), 1.0), scaled(static_cast<size_t>(n), 1.0);
    for (const IntervalParameter& r : intervals)
      if (r.parameter >= 1 && r.parameter <= n) {
        const size_t k = static_cast<size_t>(r.parameter - 1);
        s[k] = r.slope;
        if (r.slope != 1.0 && std::fabs(r.slope) > 1.0e-10) scaled[k] = r.slope;
      }
    const int64_t noi2 = static_cast<int64_t>(noi) * (noi + 1) / 2;
    std::span<double> e = wspan(st_, st_.dim.slot(slot::E), noi2);
    const std::vector<double> metric(e.begin(), e.end());
    const int im = st_.outp.w(7), is = st_.outp.w(8);
    const bool informative = informative_;
    double fx = 0.0;
    int sx = 0;
    std::vector<double> gx(static_cast<size_t>(noi), 0.0);
    evaluate(x.first(static_cast<size_t>(noi)), fx, gx, sx);
    if (sx == 0) flinfo(e, 0);
    const bool ok = sx == 0 && informative_;
    if (ok)
      for (int i = 1; i <= n; ++i) {
        double v = 0.0;
        for (int j = 1; j <= n; ++j) {
          const size_t a = static_cast<size_t>(i - 1), b = static_cast<size_t>(j - 1);
          const double gTheta = s[b] != 0.0 ? g[b] / s[b] : 0.0;
          v -= e[engines::idx(i, j) - 1] * scaled[a] * scaled[b] * gTheta;
        }
        stepTheta[static_cast<size_t>(i - 1)] = v;
      }
    std::copy(metric.begin(), metric.end(), e.begin());
    st_.outp.w(7) = im;
    st_.outp.w(8) = is;
    informative_ = informative;
    if (!ok) return false;
  }
  // the moves in the iterated values: onto a bound where that step would cross it, or off it by
  // that step into the interval where it points there (the fit function then falls into the
  // interval once the others move too; the step halved while it does not lower f)
  struct Move {
    size_t k;
    IntervalParameter r;
    bool hold, upper;
    double step;  // in theta, into the interval
  };
  std::vector<Move> moves;
  for (const IntervalParameter& r : intervals) {
    if (r.parameter < 1 || r.parameter > n || !(std::fabs(r.slope) > 0.0) || !std::isfinite(r.slope)) continue;
    const size_t k = static_cast<size_t>(r.parameter - 1);
    const double towards = stepTheta[k];
    if (!std::isfinite(towards)) continue;
    if (held[k] != 0) {
      const bool upper = r.kind > 0 || (r.kind == 0 && x[k] > 0.0);
      const double inward = upper ? -towards : towards;
      if (inward > 0.0) moves.push_back({k, r, false, upper, inward});
      continue;
    }
    const double to = r.value + towards;
    if (r.kind <= 0 && to <= r.lo) moves.push_back({k, r, true, false, 0.0});
    else if (r.kind >= 0 && to >= r.hi) moves.push_back({k, r, true, true, 0.0});
  }
  if (moves.empty()) return false;
  // the step of the information, projected: the parameters that cross a bound on it, those
  // that leave it by their step, the other free ones by theirs (a step halved while it does not
  // lower f); failing that, only the parameters that cross a bound put on it
  std::vector<char> after(held.begin(), held.end());
  for (const Move& m : moves) after[m.k] = m.hold ? 1 : 0;
  std::vector<double> trial(x.begin(), x.begin() + noi), gt(static_cast<size_t>(noi), 0.0);
  double ft = 0.0;
  int status = 0;
  const auto tryPoint = [&]() {
    evaluate(trial, ft, gt, status);
    if (!(status == 0 && std::isfinite(ft) && ft <= f)) return false;
    std::copy(after.begin(), after.end(), held.begin());
    std::copy(trial.begin(), trial.end(), x.begin());
    std::copy(gt.begin(), gt.end(), g.begin());
    f = ft;
    return true;
  };
  const auto intervalOf = [&](size_t k) -> const IntervalParameter* {
    for (const IntervalParameter& r : intervals)
      if (r.parameter == static_cast<int>(k) + 1) return &r;
    return nullptr;
  };
  for (int halving = 0; halving <= 10; ++halving) {
    const double alpha = std::ldexp(1.0, -halving);
    std::copy(x.begin(), x.begin() + noi, trial.begin());
    bool inside = true;
    for (size_t k = 0; k < static_cast<size_t>(n) && inside; ++k) {
      const IntervalParameter* r = intervalOf(k);
      const Move* m = nullptr;
      for (const Move& c : moves)
        if (c.k == k) m = &c;
      if (m != nullptr && m->hold) {
        trial[k] = onIntervalBound(m->r, m->upper);
      } else if (m != nullptr) {
        const double step = m->r.kind == 0 ? std::min(alpha * m->step, 0.5 * (m->r.hi - m->r.lo)) : alpha * m->step;
        trial[k] = intervalScale(m->r, m->upper ? m->r.hi - step : m->r.lo + step);
      } else if (held[k] != 0) {
        continue;
      } else if (r == nullptr) {
        trial[k] = x[k] + alpha * stepTheta[k];
      } else {
        const double theta = r->value + alpha * stepTheta[k];
        inside = (r->kind > 0 || theta > r->lo) && (r->kind < 0 || theta < r->hi);
        if (inside) trial[k] = intervalScale(*r, theta);
      }
      inside = inside && std::isfinite(trial[k]);
    }
    if (inside && tryPoint()) return true;
  }
  std::copy(x.begin(), x.begin() + noi, trial.begin());
  bool any = false;
  for (const Move& m : moves)
    if (m.hold) {
      trial[m.k] = onIntervalBound(m.r, m.upper);
      any = true;
    } else {
      after[m.k] = held[m.k];
    }
  if (any && tryPoint()) return true;
  // no lower point: x stays, and the point last evaluated is x again
  evaluate(x.first(static_cast<size_t>(noi)), ft, gt, status);
  return false;
}

FinalPointCheck ModelObjective::finalPoint(std::span<const double> x) {
  const size_t n = static_cast<size_t>(std::max(testN_, 0));
  if (testN_ <= 0 || x.size() < n) return {};
  if (tested_.size() == n && std::equal(tested_.begin(), tested_.end(), x.begin())) return lastCheck_;
  lastCheck_ = checkFinalPoint(st_, testN_, inUse_);
  tested_.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
  return lastCheck_;
}

bool ModelObjective::stationary(std::span<const double> x) {
  const FinalPointCheck check = finalPoint(x);
  return !check.tested || check.verdict.failed != engines::FinalPointPart::stationary;
}

MinVectors problemVectors(State& st) {
  const Dim& d = st.dim;
  const int64_t noi = d.slot(slot::NOI);
  MinVectors v;
  v.x = wspan(st, d.slot(slot::X), noi + 1);
  v.y = wspan(st, d.slot(slot::Y), noi + 1);
  v.g = wspan(st, d.slot(slot::G), noi + 1);
  v.h = wspan(st, d.slot(slot::H), noi + 1);
  v.d = wspan(st, d.slot(slot::D), noi + 1);
  v.e = wspan(st, d.slot(slot::E), std::max<int64_t>(d.slot(slot::NOI2), noi * (noi + 1) / 2));
  return v;
}

namespace {

// Under WLS and DWLS of a correlation matrix the weights hold no diagonal moments: the error
// variances meet them exactly and take no part in the fit. The free parameters that stand
// only on diagonal error variances (of any group) are therefore not counted against the
// off-diagonal moments; the diagonal moments are not counted either.
int diagonalOnlyParameters(const State& st) {
  const Dim& d = st.dim;
  const int ng = d.slot(slot::NG), ippq = d.slot(slot::IPPQ), noi = d.slot(slot::NOI);
  const int64_t npar = d.slot(slot::NPAR);
  if (noi <= 0 || ippq <= 0 || npar <= 0 || (d.mpat(mat::TE) < 0 && d.mpat(mat::TD) < 0)) return 0;
  const int64_t ilo = d.slot(slot::ILO);
  if (ilo < 1 || ilo - 1 + static_cast<int64_t>(ng) * npar > st.work.size()) return 0;
  // the first position of the joint error matrix in a group's share (the position before it)
  int64_t te = 0;
  for (int k = mat::LY; k <= mat::PS; ++k) te += std::max(0, int{d.desc(k, 3)});
  std::vector<char> diagonal(static_cast<size_t>(noi) + 1, 0), elsewhere(diagonal.size(), 0);
  for (int g = 0; g < ng; ++g)
    for (int64_t q = 1; q <= npar; ++q) {
      const int64_t p = g * npar + q;
      const int32_t code = st.work.getInt(ilo, p);
      if (code < 1 || code > noi) continue;
      bool onDiagonal = false;
      for (int i = 1; i <= ippq && !onDiagonal; ++i) onDiagonal = q == te + engines::idx(i, i);
      (onDiagonal ? diagonal : elsewhere)[static_cast<size_t>(code)] = 1;
    }
  int count = 0;
  for (int c = 1; c <= noi; ++c) count += diagonal[static_cast<size_t>(c)] && !elsewhere[static_cast<size_t>(c)];
  return count;
}

}  // namespace

int degreesOfFreedom(const State& st) {
  const Dim& d = st.dim;
  const int ng = d.slot(slot::NG), n = d.slot(slot::N);
  int df = st.form.w(9) - d.slot(slot::NOI) + d.slot(slot::PPQ2) * ng;
  if (st.means.w(1) != 0) df += d.slot(slot::IPPQ) * ng;
  if (d.mpat(mat::PH) == 9) df -= ng * n * (n + 1) / 2;
  const int ime = st.outp.ime() % 10;
  if (d.slot(slot::MA) == 3 && d.slot(slot::W) != 0 && (ime == 4 || ime == 5))
    df += diagonalOnlyParameters(st) - d.slot(slot::IPPQ) * ng;
  return df;
}

int korest(State& st, int64_t& ntot, std::string& line, double& fit, int& runStatus,
           int& startFailure, std::string& nameBuffer, int& msfInput,
           std::vector<int32_t>& ivpar) {
  (void)line;
  (void)nameBuffer;
  Dim& d = st.dim;
  const int rerun = msfInput;
  int& status = runStatus;
  dump(st, "KOREST loaded");
  forgetInformation(st);  // the information of an earlier problem or pass
  st.information.meansMoved = false;
  st.heldOnBound.clear();

  // clear the scratch before SIG and the metric
  const int64_t cd = d.slot(slot::CD), sig = d.slot(slot::SIG);
  if (cd > 0 && sig > cd) st.work.zero(cd, sig - cd);
  if (d.slot(slot::E) > 0) st.work.zero(d.slot(slot::E), d.slot(slot::NOI2));
  const int noi = d.slot(slot::NOI);
  const int n = noi - st.constr.ncon();

  std::string title = "Initial Estimates (TSLS)";
  if (st.outp.w(18) == 1 || method(st) == 1) title.replace(19, 5, "IV)  ");
  if (st.outp.w(10) == 1) title = "Starting Values         ";

  ntot += static_cast<int64_t>(st.neq.w(1)) * d.slot(slot::PPQ2);
  if (workspaceShort(st, ntot, st.work.size())) return 1;

  status = 0;
  // (a full-information fit has tested its point before this second pass)
  if (st.mlmiss.pass() != 2) st.finalPointRejected.clear();
  st.independenceRejected.clear();
  // the analysed matrix counts as covariances from here on, except that an asymptotic matrix
  // of a correlation matrix holds no diagonal moments: its weights and the residuals they
  // multiply keep the correlation numbering
  if (!(d.slot(slot::MA) == 3 && d.slot(slot::W) != 0)) d.slot(slot::MA) = 2;
  st.parfix.w(1) = 0;
  const int noprint = d.slot(slot::LPT) == 0 ? 1 : 0;
  if (d.slot(slot::B) == 0 && d.slot(slot::AY) == 0 && d.slot(slot::I1) > 0 && d.slot(slot::M) > 0) {
    const int m = d.slot(slot::M);
    auto i1 = wspan(st, d.slot(slot::I1), static_cast<int64_t>(m) * m);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) i1[i * m + j] = i == j ? 1.0 : 0.0;
  }
  if (rerun == 1) mlConstant(st);
  patset(st);
  if (rerun == 0) matset(st);
  const int df = degreesOfFreedom(st);

  ModelObjective obj(st);
  MinVectors v = problemVectors(st);
  double f = 0.0;
  obj.evaluate(v.x, f, v.g, status);
  // defaults for free parameters still at 0; f and G follow the new start values. They come
  // before the mean start values, whose information matrix needs a usable Sigma.
  if (st.outp.ime() < 10 && chkstart(st, ivpar) > 0) obj.evaluate(v.x, f, v.g, status);
  if (st.means.w(1) != 0) {
    meanst(st);
    dump(st, "MEANST Run");
    obj.evaluate(v.x, f, v.g, status);
  }

  int recovery = 0;
  bool recover = status == 1 && df >= 0 && startFailure == 0 && method(st) != 1 && noi > 0;
  for (;;) {
    if (recover) {
      // start recovery: steepest descent under ULS, then larger error variances
      ++recovery;
      const int savedMethod = st.outp.ime();
      const double savedConstant = st.form.constant;
      st.outp.ime() = 1;
      st.form.constant = 0.0;
      if (recovery <= 2) {
        stede(st, obj, n, v, f, noprint, status);
        st.outp.ime() = savedMethod;
        st.form.constant = savedConstant;
        status = 0;
        obj.evaluate(v.x, f, v.g, status);
        if (status != 0 && noi > 0 && adjsig(st, f, status) != 0) continue;  // once more
        recover = false;
      } else {
        st.outp.ime() = savedMethod;
        st.form.constant = savedConstant;
        const int ng = d.slot(slot::NG);
        const int ippq = d.slot(slot::IPPQ);
        for (int g = 1; g <= ng; ++g) {
          if (g > 1) toGroup(st, g - 1, g);
          showParameters(st, "Parameter Specifications", 0);
          showParameters(st, title, 1);
          showMatrix(st, wspan(st, d.slot(slot::SIG), static_cast<int64_t>(ippq) * (ippq + 1) / 2),
               ippq, "Fitted Covariance Matrix", d.slot(slot::VL), 0);
          er(st, 2, 0, "Unable to start iterations because Fitted");
          er(st, 2, 2, "Covariance Matrix is not positive definite.");
          er(st, 2, 3, "Please provide better Starting Values.");
        }
        toGroup(st, ng, 1);
        if (st.outp.w(10) == 0 &&
            (d.slot(slot::IP) < d.slot(slot::M) || d.slot(slot::IQ) < d.slot(slot::N))) {
          er(st, 2, 0, "For a model with NY<NE or NX<NK, Starting Values must");
          er(st, 2, 3, "be provided and NS must be set on the OU-line.");
        }
        fit = f;
        return 1;
      }
    }

    // estimates in closed form are the fit: tested before they are printed
    const bool closedForm =
        startFailure == 0 && st.outp.w(10) == 0 && (st.outp.w(11) == 1 || st.outp.w(18) == 1 || method(st) == 3);
    if (closedForm) {
      const FinalPointCheck check = checkInitialEstimates(st);
      if (check.tested && !check.verdict.passed()) {
        reportRejectedPoint(st, check.verdict);
        st.finalPointRejected = engines::final_point_message(check.verdict);
      }
    }
    printStart(st, title, closedForm);
    if (startFailure == 1) return 1;
    // (a cross-validation run reports no fit of its own: its index needs no degrees of freedom)
    if (df < 0 && st.outp.ime() < 10) {
      er(st, 2, 1, "Degrees of freedom is negative.");
      return 1;
    }
    status = 0;
    const int console = 1;
    if (st.outp.w(18) == 1 || method(st) == 3) st.outp.w(11) = 1;
    if (st.outp.w(10) == 1 && st.outp.w(11) == 0 && noi > 0)
      stede(st, obj, n, v, f, noprint, status);
    if (status == 1 && method(st) != 1 && noi > 0) {
      recover = true;
      continue;
    }
    fit = f;
    if (status == 5 || st.outp.w(11) == 1) return 0;
    st.parfix.w(1) = noi + 1;
    obj.testFinalPoints(n, ntot);
    if (st.mlmiss.pass() != 2) flepow(st, obj, n, v, f, noprint, status, console);
    fit = f;
    if (d.slot(slot::NG) == 1 && rerun == 0) {
      int changed = 0;
      chksca(st, changed);
      if (changed == 1) {
        int scratch = 0;
        obj.evaluate(v.x, f, v.g, scratch);
        fit = f;
        obj.forgetFinalPoint();
        forgetInformation(st);
      }
    }
    // the test of the final point says whether it is a solution: a stop of the minimiser
    // (no lower point, no descent, the iteration limit) at a point the test accepts is the
    // optimum; a point it rejects is said before the estimates and ends the run with a failure
    if (status == 0 || status == 2 || status == 3 || status == 4) {
      FinalPointCheck check = obj.finalPoint(v.x);
      // a parameter kept in an interval whose minimum lies on a bound goes there, and the
      // others to their minimum beside it: the iterations on its own scale only creep towards
      // the bound, and reach the limit; Newton steps of the others, as many as the iterations
      // left and at least kBoundSteps, finish the fit
      const int left = iterationLimit(st.conv.w(5), n) - std::max(0, st.fsp.iter - (status == 4 ? 1 : 0));
      if (check.tested && check.verdict.failed == engines::FinalPointPart::stationary && !check.held.empty()) {
        const int steps = holdOnBounds(st, n, ntot, check, std::max(left, kBoundSteps));
        int scratch = 0;
        obj.evaluate(v.x, f, v.g, scratch);
        fit = f;
        obj.forgetFinalPoint();
        check = obj.finalPoint(v.x);
        st.fsp.iter += steps;
      }
      if (check.tested && check.verdict.passed() && status != 0) {
        status = 0;
        st.fsp.iter = std::max(0, st.fsp.iter - 1);
      } else if (check.tested && !check.verdict.passed() && (status == 0 || status == 2 || status == 3)) {
        // (a minimiser that found no lower point says so as well; the test says why)
        reportRejectedPoint(st, check.verdict);
        if (status == 0) st.finalPointRejected = engines::final_point_message(check.verdict);
      }
      // a point that passed is taken on to the solution before anything is printed: the
      // criteria decide when the test is asked, never the digits of the report (the steps do
      // not count as iterations)
      if (check.tested && check.verdict.passed()) {
        const engines::SettleResult settled = settleFinalPoint(st, n, check);
        obj.evaluate(v.x, f, v.g, status);
        fit = f;
        obj.forgetFinalPoint();
        if (!settled.settled || status != 0) {
          status = 0;
          st.finalPointRejected = reportUnsettled(st, "fit", settled.reason.empty() ? "the fit function cannot be evaluated" : settled.reason);
        }
        // a parameter on a bound of its interval is held there: the standard errors of the
        // others are those of the fit with it fixed, and it has none
        for (const auto& [k, upper] : check.held) st.heldOnBound.push_back(k);
      }
    }
    return 0;
  }
}

}  // namespace korvel
