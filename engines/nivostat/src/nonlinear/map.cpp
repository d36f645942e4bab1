#include <cmath>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "matrix/invhs.h"
#include "matrix/packed.h"
#include "nonlinear/nonlinear.h"
#include "shared/fortran_format.h"
#include "shared/kernels.h"
#include "shared/multilevel.h"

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

// The final-point test of a unit's MAP estimate: its criterion (minimised), gradient g and
// Gauss-Newton information h (packed; its inverse the posterior covariance).
engines::FinalPointVerdict mapFinalPoint(const MapModel& mm, std::span<const double> theta, std::span<const double> g,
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
  return engines::test_final_point(fp);
}

}  // namespace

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
  for (int iter = 1;; ++iter) {
    // a unit that reaches the iteration limit ends like a converged one: final pass at β
    const bool limit = iter > 200;
    if (limit) {
      // the point the iterations reached, tested
      hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, f);
      if (verdict) *verdict = mapFinalPoint(mm, theta, g, w);
      mm.unit.testhess = 1;
    }
    hessin(mm, 0, y, theta, g, w, beta, phiinv, sigma2, f);
    if (mm.unit.testhess == 1) return;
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
    // the criteria say when to test the point; the test whether it is the unit's estimate
    bool converged = gradientTest || small == 0;
    if (converged) {
      const engines::FinalPointVerdict v = mapFinalPoint(mm, theta, g, w);
      if (verdict) *verdict = v;
      converged = v.passed();
    }
    int nout = 0, nheld = 0, naway = 0;
    stpcon(st, 1.0e-4, w, d, theta.first(n), lower, upper, np + 1, scale, nout, nheld, naway, state, outcome);
    if (converged) {
      mm.unit.testhess = 1;
      continue;
    }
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

void nl_mapest(State& st, CurveRecords& recs, CurveRun& run) {
  MapModel mm;
  auto& sp = mm.specs;
  sp.code1 = st.nlmodel[10];
  sp.ncoef1 = curveCoefficients(sp.code1);
  sp.code2 = st.nlmodel[12];
  if (sp.code2 > 0) sp.ncoef2 = curveCoefficients(sp.code2);
  sp.s1 = run.sign1;
  sp.s2 = run.sign2;
  mm.unit.testhess = 0;
  st.units.openStaged(19, "thetai.map", UnitTable::Form::Text);
  const int np = sp.ncoef1 + sp.ncoef2;
  mm.np = np;
  const size_t nn = static_cast<size_t>(np * (np + 1) / 2);
  const int limit = 10 * st.nonlinear.maxiter;
  const int nUnits = recs.units();

  std::vector<double> phiinv(nn);
  std::vector<int> iw(static_cast<size_t>(np));
  auto invert = [&](std::span<const double> a, std::span<double> b) {
    double det = 1.0;
    int nz = 0, nneg = 0;
    invhs(a, np, b, 0, det, iw, nz, nneg);
  };
  invert(run.tau, phiinv);
  st.units.rewind(9);
  std::vector<double> store(static_cast<size_t>(nUnits * np)), x;
  for (int j = 0; j < nUnits; ++j) {
    readValues(st, 9, x, static_cast<size_t>(np));
    std::copy(x.begin(), x.end(), store.begin() + j * np);
  }
  std::vector<double> w((static_cast<size_t>(np) + 1) * (np + 2) / 2), mean(static_cast<size_t>(np)), betaOld;
  std::vector<std::string> rejected;  // units whose estimate of the pass fails the final-point test
  for (int it = 1; it <= limit; ++it) {
    st.units.rewind(19);
    std::fill(mean.begin(), mean.end(), 0.0);
    std::vector<double> s(nn, 0.0);
    double numerator = 0.0, count = 0.0;
    recs.rewind();
    st.units.rewind(9);
    betaOld = run.beta;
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
      count += n;
      double f = 0.0;
      engines::FinalPointVerdict verdict;
      optims(st, mm, y, theta, run.beta, phiinv, run.sigma2, f, w, &verdict);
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
    for (int i = 1; i <= np; ++i) {
      run.beta[u(i)] = mean[u(i)] / nUnits;
      for (int k = 1; k <= i; ++k) run.tau[at(i, k)] = s[at(i, k)] / nUnits - run.beta[u(i)] * run.beta[u(k)];
    }
    run.sigma2 = numerator / count;
    int settled = 0;
    for (int i = 1; i <= np; ++i)
      if (std::fabs(betaOld[u(i)] - run.beta[u(i)]) < st.nonlinear.converge) ++settled;
    if (settled == np || it == limit) {
      for (const auto& l : engines::fwrite("(A,1X,I4,A)", {std::string(" Convergence in"), int64_t{it}, std::string(" iterations")}))
        out(st, l);
      if (settled != np) {
        // the limit, not the test, ended the loop
        const std::string reason = " The MAP estimates had not converged when the limit of " + std::to_string(limit) +
                                   " iterations (10 x MAXITER) was reached.";
        out(st, reason);
        limitReached(st, reason);
      }
      // the population values are the moments of the units' estimates: Φ must be a covariance
      // matrix, and every unit's estimate the mode of its criterion
      engines::FinalPoint population;
      engines::FinalPointMatrix phi{"the level-2 covariance matrix", np, std::vector<double>(static_cast<size_t>(np * np))};
      for (int i = 1; i <= np; ++i)
        for (int k = 1; k <= np; ++k) phi.values[u(i) * static_cast<size_t>(np) + u(k)] = run.tau[at(i, k)];
      population.psd.push_back(std::move(phi));
      const engines::FinalPointVerdict admissible = engines::test_final_point(population);
      if (!admissible.passed())
        rejected.insert(rejected.begin(), "The MAP solution: " + engines::final_point_message(admissible));
      for (const auto& r : rejected) {
        out(st, " W_A_R_N_I_N_G: " + r);
        limitReached(st, " " + r);
      }
      if (np >= 4) {
        // the second component's amplitude c1' - b1 in place of its total level
        const int k = sp.ncoef1 + 1;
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
      break;
    }
    invert(run.tau, phiinv);
  }
  st.units.flush(19);
}

}  // namespace nivostat
