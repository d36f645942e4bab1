#include "estimation/quadrature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include <unistd.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/unit_data.h"
#include "shared/jacobi.h"

namespace trv {

namespace {

constexpr double eps = 3.0e-14;
constexpr double pim4 = 0.7511255444649425;  // pi^(-1/4)
constexpr int max_newton = 10;

}  // namespace

int gauher(Engine& e, int n, double* x, double* w) {
  if (n < 1) return 0;
  // Roots 1 .. m, 1-based; root 1 is the largest.
  std::vector<double> xs(static_cast<std::size_t>(n) + 1), ws(static_cast<std::size_t>(n) + 1);
  const int m = (n + 1) / 2;
  const double dn = n;
  double z = 0.0;
  for (int i = 1; i <= m; ++i) {
    if (i == 1) {
      z = std::sqrt(2.0 * dn + 1.0) - 1.85575 * std::pow(2.0 * dn + 1.0, -0.166667);
    } else if (i == 2) {
      z -= 1.14 * std::pow(dn, 0.426) / z;
    } else if (i == 3) {
      z = 1.86 * z - 0.86 * xs[1];
    } else if (i == 4) {
      z = 1.91 * z - 0.91 * xs[2];
    } else {
      z = 2.0 * z - xs[static_cast<std::size_t>(i) - 2];
    }
    double pp = 0.0;
    bool converged = false;
    for (int its = 0; its < max_newton; ++its) {
      double p1 = pim4, p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt(static_cast<double>(j - 1) / j) * p3;
      }
      pp = std::sqrt(2.0 * dn) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= eps) {
        converged = true;
        break;
      }
    }
    if (!converged) {
      rep_printf(e, "\nToo many iterations in gauher!\n");
      return 0;
    }
    xs[static_cast<std::size_t>(i)] = z;
    xs[static_cast<std::size_t>(n + 1 - i)] = -z;
    ws[static_cast<std::size_t>(i)] = ws[static_cast<std::size_t>(n + 1 - i)] = 2.0 / (pp * pp);
  }
  for (int k = 0; k < n; ++k) {
    x[k] = xs[static_cast<std::size_t>(k) + 1];
    w[k] = ws[static_cast<std::size_t>(k) + 1];
  }
  return 1;
}

namespace {

std::size_t usz(long n) { return static_cast<std::size_t>(n); }
std::size_t cell(long row, long stride, long column) { return usz(row) * usz(stride) + usz(column); }

// Cholesky factor L (lower, n x n) of a: false when a is not positive definite.
// N > 0: n is N, known when compiled.
template <int N = 0>
bool cholesky(int n, const double* a, double* l) {
  if constexpr (N > 0) n = N;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = a[cell(i, n, j)];
      for (int k = 0; k < j; ++k) s -= l[cell(i, n, k)] * l[cell(j, n, k)];
      if (i == j) {
        if (!(s > 0.0) || !std::isfinite(s)) return false;
        l[cell(i, n, i)] = std::sqrt(s);
      } else {
        l[cell(i, n, j)] = s / l[cell(j, n, j)];
      }
    }
    for (int j = i + 1; j < n; ++j) l[cell(i, n, j)] = 0.0;
  }
  return true;
}

// x = a^-1 b from the Cholesky factor l of a.
template <int N = 0>
void cholesky_solve(int n, const double* l, const double* b, double* x) {
  if constexpr (N > 0) n = N;
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= l[cell(i, n, k)] * x[k];
    x[i] = s / l[cell(i, n, i)];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = x[i];
    for (int k = i + 1; k < n; ++k) s -= l[cell(k, n, i)] * x[k];
    x[i] = s / l[cell(i, n, i)];
  }
}

// inv = a^-1 (n x n) from the Cholesky factor l of a; e and x: n doubles of scratch.
template <int N = 0>
void cholesky_inverse(int n, const double* l, double* inv, double* e, double* x) {
  if constexpr (N > 0) n = N;
  for (int c = 0; c < n; ++c) {
    std::fill(e, e + n, 0.0);
    e[c] = 1.0;
    cholesky_solve<N>(n, l, e, x);
    for (int i = 0; i < n; ++i) inv[cell(i, n, c)] = x[i];
  }
}

std::vector<double> cholesky_inverse(int n, const double* l) {
  std::vector<double> inv(usz(n) * usz(n)), e(usz(n)), x(usz(n));
  cholesky_inverse(n, l, inv.data(), e.data(), x.data());
  return inv;
}

// Newton steps on a unit's log joint density stop when no element of the
// standardized mode moves more than this.
constexpr double mode_tolerance = 1e-11;
constexpr int mode_step_cap = 100;
// The estimates have converged when a Newton step moves no parameter by more than this many of
// its standard errors.
constexpr double step_tolerance_se = 1e-6;
// Relative steps of the numerical derivatives.
constexpr double derivative_step = 1e-3;
// The steps of a gamma's differences in its standard errors, so that they do not depend on the units.
constexpr double gamma_step_se = 1e-2;
// The factors 1 + e^-|eta| of a unit's Bernoulli cases are multiplied in
// runs of this many (each at most 2) before their logarithm is taken.
constexpr int product_run = 256;

// The parts of the rule and of the outcomes that no parameter changes.
void prepare(AgqUnits& q) {
  const std::size_t points = usz(q.points);
  if (q.node_terms.size() != points) {
    q.node_terms.resize(points);
    for (std::size_t k = 0; k < points; ++k) q.node_terms[k] = std::log(q.weights[k]) + q.nodes[k] * q.nodes[k];
  }
  if (q.unit_constant.size() != usz(q.J)) {
    q.unit_constant.assign(usz(q.J), 0.0);
    if (!q.bernoulli) {
      for (int j = 0; j < q.J; ++j) {
        double s = 0.0;
        for (long c = q.first[usz(j)]; c < q.first[usz(j) + 1]; ++c) {
          const double y = q.y[usz(c)];
          s -= std::lgamma(y + 1.0);
          if (y > 0.0 && !q.exposure.empty()) s += y * std::log(q.exposure[usz(c)]);
        }
        q.unit_constant[usz(j)] = s;
      }
    }
  }
}

// One unit's terms at a standardized random effect v (b = L v) for R random
// effects: the log density of its outcomes, and with the derivatives the
// gradient and the negative Hessian of the log joint density in v.
template <int R>
struct UnitEval {
  const AgqUnits& q;
  long first = 0, n = 0;
  double constant = 0.0;
  std::vector<double> fixed_eta;  // n: A gamma
  std::vector<double> zl;         // n x R: Z L

  explicit UnitEval(const AgqUnits& units) : q(units) {}

  void start(int j, const double* gamma, const double* l) {
    const int g = q.g;
    first = q.first[usz(j)];
    n = q.first[usz(j) + 1] - first;
    constant = q.unit_constant[usz(j)];
    fixed_eta.resize(usz(n));
    zl.resize(usz(n) * R);
    for (long i = 0; i < n; ++i) {
      const long c = first + i;
      double s = 0.0;
      for (int k = 0; k < g; ++k) s += q.A[cell(c, g, k)] * gamma[k];
      fixed_eta[usz(i)] = s;
      // l is any factor of Tau (a lower-rank one held in the cells of its pivoted columns)
      for (int k = 0; k < R; ++k) {
        double t = 0.0;
        for (int h = 0; h < R; ++h) t += q.Z[cell(c, R, h)] * l[cell(h, R, k)];
        zl[cell(i, R, k)] = t;
      }
    }
  }

  // True when every case has the same random-effect row (a random
  // intercept): e^eta at a node is then e^eta at the mode times a factor of
  // the node alone.
  bool shared_row() const {
    for (long i = 1; i < n; ++i) {
      for (int k = 0; k < R; ++k) {
        if (zl[usz(i) * R + usz(k)] != zl[usz(k)]) return false;
      }
    }
    return true;
  }

  // With one random effect and a shared row: the sum over the nodes of
  // w_k e^(x_k^2) p(y, v_k) / p(y, v), v_k = v + sqrt 2 s x_k, at_mode[i]
  // = e^eta_i at v; NaN when a linear predictor or a node's shift of it
  // exceeds 300 in size (the products could leave the range of doubles).
  double shared_sum(double v, double s, double value, const std::vector<double>& at_mode,
                    const std::vector<double>& eta_mode, std::vector<double>& shift, std::vector<double>& factor) const {
    const int points = q.points;
    const double root2 = std::sqrt(2.0);
    const double c = zl[0];
    for (int t = 0; t < points; ++t) {
      shift[usz(t)] = c * (root2 * (s * q.nodes[usz(t)]));
      if (!(std::fabs(shift[usz(t)]) <= 300.0)) return NAN;
    }
    // e^(-a) as 1 / e^a: the nodes are symmetric.
    for (int t = 0; t < points / 2; ++t) {
      factor[usz(t)] = std::exp(shift[usz(t)]);
      factor[usz(points - 1 - t)] = 1.0 / factor[usz(t)];
    }
    const double* y = q.y.data() + first;
    const double* exposure = q.exposure.empty() ? nullptr : q.exposure.data() + first;
    double sum = 0.0;
    for (int t = 0; t < points; ++t) {
      if (points % 2 == 1 && t == points / 2) {
        sum += std::exp(q.node_terms[usz(t)]);
        continue;
      }
      const double d = shift[usz(t)], f = factor[usz(t)], inverse = factor[usz(points - 1 - t)];
      double linear = 0.0, logs = 0.0, product = 1.0;
      int in_product = 0;
      for (long i = 0; i < n; ++i) {
        const double eta = eta_mode[usz(i)] + d;
        if (q.bernoulli) {
          // e^-|eta|
          const double e = eta > 0.0 ? inverse / at_mode[usz(i)] : at_mode[usz(i)] * f;
          linear += y[i] * eta - std::max(eta, 0.0);
          product *= 1.0 + e;
          if (++in_product == product_run) {
            logs += std::log(product);
            product = 1.0;
            in_product = 0;
          }
        } else {
          linear += y[i] * eta - (exposure != nullptr ? exposure[i] : 1.0) * (at_mode[usz(i)] * f);
        }
      }
      const double trial = v + root2 * (s * q.nodes[usz(t)]);
      const double rest = linear - logs + constant - 0.5 * trial * trial;
      sum += std::exp(q.node_terms[usz(t)] + rest - value) / product;
    }
    return sum;
  }

  // log p(y | v) - v'v / 2; with `derivatives` also grad and hess.
  template <bool derivatives>
  double log_joint(const double* v, double* grad, double* hess) const {
    double product = 1.0;
    const double rest = parts<derivatives>(v, grad, hess, product);
    return rest - std::log(product);
  }

  // log p(y | v) - v'v / 2 as rest - ln(product), product at most 2^product_run.
  template <bool derivatives>
  double parts(const double* v, double* grad, double* hess, double& product) const {
    if constexpr (derivatives) {
      for (int k = 0; k < R; ++k) {
        grad[k] = -v[k];
        for (int h = 0; h < R; ++h) hess[k * R + h] = k == h ? 1.0 : 0.0;
      }
    }
    const double* y = q.y.data() + first;
    const double* exposure = q.exposure.empty() ? nullptr : q.exposure.data() + first;
    double linear = 0.0, logs = 0.0;
    product = 1.0;
    int in_product = 0;
    for (long i = 0; i < n; ++i) {
      const double* row = &zl[usz(i) * R];
      double eta = fixed_eta[usz(i)];
      for (int k = 0; k < R; ++k) eta += row[k] * v[k];
      double residual = 0.0, w = 0.0;
      if (q.bernoulli) {
        // y eta - ln(1 + e^eta) = y eta - max(eta, 0) - ln(1 + e^-|eta|)
        const double e = std::exp(-std::fabs(eta));
        linear += y[i] * eta - std::max(eta, 0.0);
        product *= 1.0 + e;
        if (++in_product == product_run) {
          logs += std::log(product);
          product = 1.0;
          in_product = 0;
        }
        if constexpr (derivatives) {
          const double d = 1.0 / (1.0 + e);
          residual = y[i] - (eta > 0.0 ? d : e * d);
          w = e * d * d;
        }
      } else {
        const double mu = (exposure != nullptr ? exposure[i] : 1.0) * std::exp(eta);
        linear += y[i] * eta - mu;
        residual = y[i] - mu;
        w = mu;
      }
      if constexpr (derivatives) {
        for (int k = 0; k < R; ++k) {
          grad[k] += residual * row[k];
          for (int h = 0; h < R; ++h) hess[k * R + h] += w * row[k] * row[h];
        }
      }
    }
    double sum = linear - logs + constant;
    for (int k = 0; k < R; ++k) sum -= 0.5 * v[k] * v[k];
    return sum;
  }
};

// The factor L (r x r) of a Tau held at a lower rank: the cells in theta after the g gammas.
std::vector<double> factor_of(const AgqUnits& q, const std::vector<double>& theta) {
  const int r = q.r;
  std::vector<double> l(usz(r) * usz(r), 0.0);
  for (std::size_t c = 0; c < q.cells.size(); ++c) l[cell(q.cells[c].first, r, q.cells[c].second)] = theta[usz(q.g) + c];
  return l;
}

// Tau (r x r) from the lower triangle in theta after the g gammas, or L L' of the cells there.
std::vector<double> tau_of(const AgqUnits& q, const std::vector<double>& theta) {
  const int r = q.r;
  std::vector<double> tau(usz(r) * usz(r), 0.0);
  if (!q.cells.empty()) {
    const std::vector<double> l = factor_of(q, theta);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j)
        for (int k = 0; k < r; ++k) tau[cell(i, r, j)] += l[cell(i, r, k)] * l[cell(j, r, k)];
    return tau;
  }
  int k = q.g;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) tau[cell(i, r, j)] = tau[cell(j, r, i)] = theta[usz(k)];
  }
  return tau;
}

// The pivoted Cholesky factor of Tau (r x r) of rank `rank` at most, its columns in the order of
// `pivots` (the row of each column's pivot; empty: the largest remaining variance first, and
// `pivots` gets them); the number of columns made (fewer where the remaining variances are 0).
int pivoted_factor(int r, const std::vector<double>& tau, int rank, std::vector<int>& pivots, std::vector<double>& l) {
  l.assign(usz(r) * usz(r), 0.0);
  std::vector<double> rest = tau;
  std::vector<bool> used(usz(r), false);
  const bool chosen = !pivots.empty();
  int k = 0;
  for (; k < std::min(rank, r); ++k) {
    int p = -1;
    if (chosen) {
      if (k >= static_cast<int>(pivots.size())) break;
      p = pivots[usz(k)];
    } else {
      for (int i = 0; i < r; ++i)
        if (!used[usz(i)] && (p < 0 || rest[cell(i, r, i)] > rest[cell(p, r, p)])) p = i;
    }
    const double d = rest[cell(p, r, p)];
    if (!(d > 0.0) || !std::isfinite(d)) break;
    const double root = std::sqrt(d);
    for (int i = 0; i < r; ++i)
      if (!used[usz(i)]) l[cell(i, r, k)] = rest[cell(i, r, p)] / root;
    used[usz(p)] = true;
    if (!chosen) pivots.push_back(p);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j) rest[cell(i, r, j)] -= l[cell(i, r, k)] * l[cell(j, r, k)];
  }
  return k;
}

std::vector<double> theta_of(const AgqUnits& q, const EstimationState& st) {
  const int g = q.g, r = q.r;
  std::vector<double> theta(st.gamma.begin(), st.gamma.begin() + g);
  if (!q.cells.empty()) {
    std::vector<int> pivots = q.pivots;
    std::vector<double> l;
    (void)pivoted_factor(r, st.tau, static_cast<int>(q.pivots.size()), pivots, l);
    for (const auto& c : q.cells) theta.push_back(l[cell(c.first, r, c.second)]);
    return theta;
  }
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) theta.push_back(st.tau[cell(i, r, j)]);
  }
  return theta;
}

// The quadrature log-likelihood for R random effects (see agq_log_likelihood).
template <int R>
bool log_likelihood(AgqUnits& q, const std::vector<double>& theta, double& loglik, std::vector<double>* b) {
  prepare(q);
  double l[R * R], lh[R * R], hinv[R * R], s[R * R], scratch[2 * R];
  // A Tau held at a lower rank: its factor, whose empty columns the rule takes exactly (the joint
  // density of those standardized effects is their own).
  if (!q.cells.empty()) {
    const std::vector<double> factor = factor_of(q, theta);
    std::copy(factor.begin(), factor.end(), l);
  } else if (!cholesky<R>(R, tau_of(q, theta).data(), l)) {
    return false;
  }
  if (b != nullptr) b->assign(usz(q.J) * R, 0.0);
  UnitEval<R> u(q);
  const double root2 = std::sqrt(2.0);
  const double pi = std::acos(-1.0);
  // (2 pi)^(-r/2) of the density of v, 2^(r/2) of the change of variable
  const double rule_constant = 0.5 * R * (std::log(2.0) - std::log(2.0 * pi));
  const int points = q.points;
  long tuples = 1;
  for (int k = 0; k < R; ++k) tuples *= points;
  const bool last_step_unevaluated = points >= 3;
  // The tuple of middle nodes (odd counts) is the mode itself.
  long middle = -1;
  if (points % 2 == 1) {
    middle = 0;
    for (int k = 0; k < R; ++k) middle = middle * points + points / 2;
  }
  double total = 0.0, carry = 0.0;
  std::vector<double> at_mode, eta_mode, shift(usz(points)), factor(usz(points));
  for (int j = 0; j < q.J; ++j) {
    u.start(j, theta.data(), l);
    double* mode = &q.modes[cell(j, R, 0)];
    double v[R], trial[R], step[R], grad[R], hess[R * R], trial_grad[R], trial_hess[R * R];
    for (int k = 0; k < R; ++k) v[k] = std::isfinite(mode[k]) ? mode[k] : 0.0;
    // Newton on the log joint density: its negative Hessian is at least I.
    // A step of at most mode_tolerance is the last.  With three nodes or more
    // it is made without evaluating the unit again: the rule then hardly
    // depends on its centre and scale, so the change of the curvature over
    // that step is far below what it can tell.  One node takes the curvature
    // at the mode itself, so the unit is evaluated there once more.
    double value = u.template log_joint<true>(v, grad, hess);
    bool settled = false;
    for (int it = 0; it < mode_step_cap && !settled; ++it) {
      if (!cholesky<R>(R, hess, lh)) return false;
      cholesky_solve<R>(R, lh, grad, step);
      double size = 0.0;
      for (int k = 0; k < R; ++k) size = std::max(size, std::fabs(step[k]));
      if (size <= mode_tolerance && last_step_unevaluated) {
        for (int k = 0; k < R; ++k) v[k] += step[k];
        settled = true;
        break;
      }
      double scale = 1.0, next = 0.0;
      for (int halving = 0;; ++halving) {
        for (int k = 0; k < R; ++k) trial[k] = v[k] + scale * step[k];
        next = u.template log_joint<true>(trial, trial_grad, trial_hess);
        if (next >= value - 1e-12 * std::fabs(value) || halving == 30) break;
        scale *= 0.5;
      }
      std::copy(trial, trial + R, v);
      std::copy(trial_grad, trial_grad + R, grad);
      std::copy(trial_hess, trial_hess + R * R, hess);
      value = next;
      if (scale * size <= mode_tolerance) {
        settled = cholesky<R>(R, hess, lh);
        break;
      }
    }
    if (!settled || !std::isfinite(value)) return false;
    std::copy(v, v + R, mode);
    // The rule scaled by S, S S' the inverse negative Hessian at the mode
    // (lh: the Cholesky factor of that Hessian).
    cholesky_inverse<R>(R, lh, hinv, scratch, scratch + R);
    if (!cholesky<R>(R, hinv, s)) return false;
    double log_det_s = 0.0;
    for (int k = 0; k < R; ++k) log_det_s += std::log(s[k * R + k]);
    // The terms relative to the mode's: the weighted densities at the nodes
    // are at most e^(ln w_k + x_k^2) times the mode's.
    double sum = NAN;
    if constexpr (R == 1) {
      if (u.n > 0 && u.shared_row()) {
        at_mode.resize(usz(u.n));
        eta_mode.resize(usz(u.n));
        bool small = true;
        for (long i = 0; i < u.n && small; ++i) {
          eta_mode[usz(i)] = u.fixed_eta[usz(i)] + u.zl[usz(i)] * v[0];
          small = std::fabs(eta_mode[usz(i)]) <= 300.0;
          at_mode[usz(i)] = std::exp(eta_mode[usz(i)]);
        }
        if (small) sum = u.shared_sum(v[0], s[0], value, at_mode, eta_mode, shift, factor);
      }
    }
    const bool general = std::isnan(sum);
    if (general) sum = 0.0;
    int index[R] = {};
    for (long t = 0; t < tuples && general; ++t) {
      double log_weight = 0.0;
      double z[R];
      for (int k = 0; k < R; ++k) {
        z[k] = q.nodes[usz(index[k])];
        log_weight += q.node_terms[usz(index[k])];
      }
      if (t == middle) {
        sum += std::exp(log_weight);
      } else {
        for (int k = 0; k < R; ++k) {
          double shift = 0.0;
          for (int h = 0; h <= k; ++h) shift += s[k * R + h] * z[h];
          trial[k] = v[k] + root2 * shift;
        }
        double product = 1.0;
        const double rest = u.template parts<false>(trial, nullptr, nullptr, product);
        sum += std::exp(log_weight + rest - value) / product;
      }
      for (int k = 0; k < R; ++k) {
        if (++index[k] < points) break;
        index[k] = 0;
      }
    }
    if (!(sum > 0.0) || !std::isfinite(sum)) return false;
    // total += the unit's term, compensated: the derivatives difference the totals.
    const double term = value + std::log(sum) + log_det_s + rule_constant - carry;
    const double next_total = total + term;
    carry = (next_total - total) - term;
    total = next_total;
    if (b != nullptr) {
      for (int k = 0; k < R; ++k) {
        double t = 0.0;
        for (int h = 0; h < R; ++h) t += l[k * R + h] * v[h];
        (*b)[cell(j, R, k)] = t;
      }
    }
  }
  if (!std::isfinite(total)) return false;
  loglik = total;
  return true;
}

// Numerical steps of theta: relative to the gammas, to the scale of each Tau
// element.
std::vector<double> steps_of(const AgqUnits& q, const std::vector<double>& theta) {
  std::vector<double> h(theta.size());
  for (int k = 0; k < q.g; ++k) {
    const double se = usz(k) < q.gamma_scale.size() ? q.gamma_scale[usz(k)] : 0.0;
    h[usz(k)] = se > 0.0 && std::isfinite(se) ? gamma_step_se * se
                                              : derivative_step * std::max(1.0, std::fabs(theta[usz(k)]));
  }
  if (!q.cells.empty()) {
    // a cell of the factor: a thousandth of the standard deviation of its row's random effect
    const std::vector<double> tau = tau_of(q, theta);
    double largest = 0.0;
    for (int i = 0; i < q.r; ++i) largest = std::max(largest, std::sqrt(std::max(tau[cell(i, q.r, i)], 0.0)));
    for (std::size_t c = 0; c < q.cells.size(); ++c) {
      const double sd = std::sqrt(std::max(tau[cell(q.cells[c].first, q.r, q.cells[c].first)], 0.0));
      h[usz(q.g) + c] = derivative_step * std::max({sd, 1e-4 * largest, 1e-300});
    }
    return h;
  }
  int k = q.g;
  for (int i = 0; i < q.r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      const double tii = theta[usz(q.g + i * (i + 1) / 2 + i)], tjj = theta[usz(q.g + j * (j + 1) / 2 + j)];
      h[usz(k)] = derivative_step * std::sqrt(std::fabs(tii * tjj));
      if (!(h[usz(k)] > 0.0)) h[usz(k)] = derivative_step;
    }
  }
  return h;
}

// The log-likelihood at theta + a h_i e_i + b h_k e_k (a, b in half steps),
// each point computed once for the derivatives at theta.
// Each evaluation starts the units' mode searches from the modes at theta
// moved along each axis of the point by the line or parabola through the
// modes found at the first two points on that axis (q.modes holds the modes
// at theta on entry and again after the last evaluation).
class Stencil {
 public:
  Stencil(AgqUnits& q, const std::vector<double>& theta, const std::vector<double>& h, double value)
      : q_(q), theta_(theta), h_(h), t_(theta), base_(q.modes), axes_(theta.size()) {
    values_[{-1, 0, -1, 0}] = value;
  }

  ~Stencil() { q_.modes = base_; }
  Stencil(const Stencil&) = delete;
  Stencil& operator=(const Stencil&) = delete;

  bool at(int i, int a, int k, int b, double& f) {
    if (k == i) {
      a += b;
      b = 0;
    }
    if (b == 0) k = -1;
    if (a == 0) {
      i = k;
      a = b;
      k = -1;
      b = 0;
    }
    if (k >= 0 && k < i) {
      std::swap(i, k);
      std::swap(a, b);
    }
    const std::array<int, 4> key = {i, a, k, b};
    if (const auto found = values_.find(key); found != values_.end()) {
      f = found->second;
      return true;
    }
    if (i >= 0) t_[usz(i)] = theta_[usz(i)] + (0.5 * a) * h_[usz(i)];
    if (k >= 0) t_[usz(k)] = theta_[usz(k)] + (0.5 * b) * h_[usz(k)];
    q_.modes = base_;
    if (i >= 0) predict(i, a);
    if (k >= 0) predict(k, b);
    const bool ok = agq_log_likelihood(q_, t_, f);
    if (i >= 0) t_[usz(i)] = theta_[usz(i)];
    if (k >= 0) t_[usz(k)] = theta_[usz(k)];
    if (ok) {
      values_[key] = f;
      if (i >= 0 && k < 0 && axes_[usz(i)].size() < 2) axes_[usz(i)].push_back({a, q_.modes});
    }
    return ok;
  }

  // Five-point derivative in direction i at theta + b h_k e_k.
  bool derivative(int i, int k, int b, double& d) {
    double f[4];
    const int offsets[4] = {-4, -2, 2, 4};
    for (int s = 0; s < 4; ++s) {
      if (!at(i, offsets[s], k, b, f[s])) return false;
    }
    d = (f[0] - 8.0 * f[1] + 8.0 * f[2] - f[3]) / (12.0 * h_[usz(i)]);
    return true;
  }

  const std::vector<double>& steps() const { return h_; }

 private:
  struct Known {
    int offset;
    std::vector<double> modes;
  };

  // Adds to q.modes the change of the modes along axis i to offset a.
  void predict(int i, int a) {
    const std::vector<Known>& known = axes_[usz(i)];
    if (known.empty()) return;
    const double x = a;
    const double x1 = known[0].offset;
    double c1 = x / x1, c2 = 0.0;
    if (known.size() == 2) {
      const double x2 = known[1].offset;
      c1 = x * (x - x2) / (x1 * (x1 - x2));
      c2 = x * (x - x1) / (x2 * (x2 - x1));
    }
    for (std::size_t n = 0; n < base_.size(); ++n) {
      double change = c1 * (known[0].modes[n] - base_[n]);
      if (known.size() == 2) change += c2 * (known[1].modes[n] - base_[n]);
      q_.modes[n] += change;
    }
  }

  AgqUnits& q_;
  const std::vector<double>& theta_;
  const std::vector<double>& h_;
  std::vector<double> t_;
  const std::vector<double> base_;
  std::vector<std::vector<Known>> axes_;
  std::map<std::array<int, 4>, double> values_;
};

// Gradient of the log-likelihood (five-point differences); false when a
// value cannot be computed.
bool gradient(Stencil& p, std::size_t m, std::vector<double>& grad) {
  grad.assign(m, 0.0);
  for (std::size_t k = 0; k < m; ++k) {
    if (!p.derivative(static_cast<int>(k), -1, 0, grad[k])) return false;
  }
  return true;
}

// Second differences of the log-likelihood along each axis (d, steps of h
// and 2 h) and each pair of axes (c, steps of h and 2 h along both): the
// Hessian is the combination a1 d(h) + a2 d(2 h) on the diagonal and
// b1 c(h) + b2 c(2 h) off it.  Each difference has an error of order h^2
// that grows with the square of the step, so the weights choose that error:
// none (4/3, -1/3 both) or that of central differences of five-point
// gradients (2/3, 1/3 and 7/6, -1/6).
struct HessianWeights {
  double a1, a2, b1, b2;
};
constexpr HessianWeights step_weights = {2.0 / 3.0, 1.0 / 3.0, 7.0 / 6.0, -1.0 / 6.0};
constexpr HessianWeights refined_weights = {4.0 / 3.0, -1.0 / 3.0, 4.0 / 3.0, -1.0 / 3.0};

bool hessian(Stencil& p, std::size_t m, const HessianWeights& weights, std::vector<double>& hess) {
  const std::vector<double>& h = p.steps();
  hess.assign(m * m, 0.0);
  double centre = 0.0;
  if (!p.at(-1, 0, -1, 0, centre)) return false;
  for (std::size_t k = 0; k < m; ++k) {
    const int a = static_cast<int>(k);
    double d[2];
    for (int s = 1; s <= 2; ++s) {
      double up = 0.0, down = 0.0;
      if (!p.at(a, 2 * s, -1, 0, up) || !p.at(a, -2 * s, -1, 0, down)) return false;
      d[s - 1] = (up - 2.0 * centre + down) / (s * s * h[k] * h[k]);
    }
    hess[k * m + k] = weights.a1 * d[0] + weights.a2 * d[1];
    for (std::size_t i = 0; i < k; ++i) {
      const int c = static_cast<int>(i);
      double e[2];
      for (int s = 1; s <= 2; ++s) {
        double f[4];
        if (!p.at(c, 2 * s, a, 2 * s, f[0]) || !p.at(c, 2 * s, a, -2 * s, f[1]) || !p.at(c, -2 * s, a, 2 * s, f[2]) ||
            !p.at(c, -2 * s, a, -2 * s, f[3])) {
          return false;
        }
        e[s - 1] = (f[0] - f[1] - f[2] + f[3]) / (4.0 * s * s * h[i] * h[k]);
      }
      hess[i * m + k] = hess[k * m + i] = weights.b1 * e[0] + weights.b2 * e[1];
    }
  }
  return true;
}

}  // namespace

double agq_memory_need(long N, long J, int g, int r) {
  constexpr double bytes = sizeof(double);
  return bytes * static_cast<double>(N) * (2.0 + g + r) + bytes * (static_cast<double>(J) + 1.0) * (1.0 + r);
}

double installed_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

std::string agq_memory_refusal(long N, long J, int g, int r, double available) {
  const double need = agq_memory_need(N, J, g, r);
  if (available <= 0.0 || need <= available) return {};
  constexpr double mib = 1024.0 * 1024.0;
  return format_text(
      "Adaptive quadrature would need %.0f MiB of memory for %ld level-1 records in %ld units with %d fixed and "
      "%d random effects; this machine has %.0f MiB.\n",
      std::ceil(need / mib), N, J, g, r, std::floor(available / mib));
}

bool agq_read_units(MacroPassContext& c, const EstimationState& st, AgqUnits& q) {
  Engine& e = c.rc.e;
  const int P = c.pass.P, n1 = e.mdm.l1_var_count;
  q.r = c.pass.r;
  q.g = c.pass.g;
  q.J = static_cast<int>(e.mdm.group_count);
  q.gamma_scale.clear();
  if (st.gamma_cov.size() == usz(q.g) * usz(q.g)) {
    for (int k = 0; k < q.g; ++k) q.gamma_scale.push_back(std::sqrt(std::max(st.gamma_cov[usz(k * (q.g + 1))] * st.sigma_squared, 0.0)));
  }
  q.points = c.m.agq_points;
  q.bernoulli = c.m.nonlin_type == 1;
  q.nodes.assign(usz(q.points), 0.0);
  q.weights.assign(usz(q.points), 0.0);
  if (gauher(e, q.points, q.nodes.data(), q.weights.data()) == 0) return false;
  const bool with_exposure = !q.bernoulli && c.m.trials_var_given != 0 && c.pql.trials != nullptr &&
                             !c.pql.trials->empty();
  const std::size_t maxn = usz(e.mdm.max_group_size);
  std::vector<double> cases(maxn * usz(n1)), X(maxn * usz(P)), A(maxn * usz(q.g)), wdesign(usz(P) * usz(q.g)),
      design_work;
  q.first.assign(1, 0);
  q.y.clear();
  q.A.clear();
  q.Z.clear();
  q.exposure.clear();
  q.node_terms.clear();
  q.unit_constant.clear();
  const std::size_t N = usz(e.mdm.l1_record_count);
  q.first.reserve(usz(q.J) + 1);
  q.y.reserve(N);
  q.A.reserve(N * usz(q.g));
  q.Z.reserve(N * usz(q.r));
  use_work_file_stream(e, c.d, work_file_name(e, 1));
  for (int j = 0; j < q.J; ++j) {
    int n = 0;
    if (read_unit_data(e, c.d, 0, n1, n, nullptr, cases.data()) == 0) fatal_error(e, 4);
    for (int i = 0; i < n; ++i) {
      const double* row = &cases[cell(i, n1, 0)];
      for (int k = 0; k < P; ++k) {
        const int column = c.pass.design_columns[usz(k)];
        X[cell(i, P, k)] = column == 0 ? 1.0 : row[column - 1];
      }
      for (int k = 0; k < q.r; ++k) q.Z.push_back(X[cell(i, P, c.pass.random_positions[usz(k)])]);
      q.y.push_back(row[1]);
    }
    build_level2_design(e, c.m, P, q.g, j, design_work, wdesign.data());
    mat_mul(n, P, q.g, X.data(), wdesign.data(), A.data());
    q.A.insert(q.A.end(), A.begin(), A.begin() + static_cast<std::ptrdiff_t>(usz(n) * usz(q.g)));
    q.first.push_back(q.first.back() + n);
  }
  close_unit_stream(c.d);
  if (with_exposure) {
    q.exposure.assign(c.pql.trials->begin(), c.pql.trials->begin() + static_cast<std::ptrdiff_t>(q.y.size()));
  }
  // The modes of the stage before, standardized, start the first search.
  q.modes.assign(usz(q.J) * usz(q.r), 0.0);
  std::vector<double> l(usz(q.r) * usz(q.r));
  if (st.eb_residuals.size() >= q.modes.size() && cholesky(q.r, st.tau.data(), l.data())) {
    for (int j = 0; j < q.J; ++j) {
      for (int k = 0; k < q.r; ++k) {
        double s = st.eb_residuals[cell(j, q.r, k)];
        for (int h = 0; h < k; ++h) s -= l[cell(k, q.r, h)] * q.modes[cell(j, q.r, h)];
        q.modes[cell(j, q.r, k)] = s / l[cell(k, q.r, k)];
      }
    }
  }
  return true;
}

bool agq_log_likelihood(AgqUnits& q, const std::vector<double>& theta, double& loglik, std::vector<double>* b) {
  switch (q.r) {
    case 1: return log_likelihood<1>(q, theta, loglik, b);
    case 2: return log_likelihood<2>(q, theta, loglik, b);
    case 3: return log_likelihood<3>(q, theta, loglik, b);
    default: return false;
  }
}

double agq_direction_variance(const AgqUnits& q, const std::vector<double>& gamma, const double* v) {
  double sum = 0.0;
  for (long i = 0; i < q.first[usz(q.J)]; ++i) {
    double eta = 0.0, zv = 0.0;
    for (int k = 0; k < q.g; ++k) eta += q.A[cell(i, q.g, k)] * gamma[usz(k)];
    for (int k = 0; k < q.r; ++k) zv += q.Z[cell(i, q.r, k)] * v[k];
    const double mu = q.bernoulli ? 1.0 / (1.0 + std::exp(-eta))
                                  : std::exp(eta) * (q.exposure.empty() ? 1.0 : q.exposure[usz(i)]);
    const double w = q.bernoulli ? mu * (1.0 - mu) : mu;
    sum += w * zv * zv;
  }
  const double variance = static_cast<double>(q.J) / sum;
  return variance > 0.0 && std::isfinite(variance) ? variance : 1.0;
}

int agq_hold_rank(AgqUnits& q, const EstimationState& st, int rank) {
  q.pivots.clear();
  q.cells.clear();
  std::vector<double> l;
  const int k = pivoted_factor(q.r, st.tau, rank, q.pivots, l);
  q.pivots.resize(usz(k));
  // the cells of each column: its pivot's row and the rows not pivoted before it
  std::vector<bool> used(usz(q.r), false);
  for (int c = 0; c < k; ++c) {
    for (int i = 0; i < q.r; ++i)
      if (!used[usz(i)]) q.cells.emplace_back(i, c);
    used[usz(q.pivots[usz(c)])] = true;
  }
  return k;
}

std::vector<double> agq_theta(const AgqUnits& q, const EstimationState& st) { return theta_of(q, st); }

void agq_free_rank(AgqUnits& q) {
  q.pivots.clear();
  q.cells.clear();
}

bool agq_rises_from_rank(AgqUnits& q, const EstimationState& st, double at_point) {
  const int r = q.r, k = static_cast<int>(q.pivots.size()), nz = r - k;
  if (nz <= 0 || q.cells.empty()) return false;
  // Tau's null space: the eigenvectors of its nz smallest eigenvalues
  std::vector<double> packed(usz(r) * usz(r + 1) / 2), vectors, values;
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= i; ++j) packed[usz(engines::indx(i, j) - 1)] = st.tau[cell(i - 1, r, j - 1)];
  engines::jacobi(r, packed, vectors, values, 1.0e-14);
  std::vector<double> null(usz(nz) * usz(r));
  for (int u = 0; u < nz; ++u)
    for (int i = 0; i < r; ++i) null[cell(u, r, i)] = vectors[cell(i, r, k + u)];
  const std::vector<double> base = theta_of(q, st), modes = q.modes;
  const std::vector<std::pair<int, int>> cells = q.cells;
  // the likelihood's rise at Tau + t v v', t a ten-thousandth of the variance the units' own
  // records give the effect v, per unit of t
  auto rise = [&](const std::vector<double>& v, double& slope) {
    const double t = 1e-4 * agq_direction_variance(q, st.gamma, v.data());
    std::vector<double> theta = base;
    for (int i = 0; i < r; ++i) {
      q.cells.emplace_back(i, k);
      theta.push_back(std::sqrt(t) * v[usz(i)]);
    }
    double inside = 0.0;
    const bool ok = agq_log_likelihood(q, theta, inside);
    q.cells = cells;
    q.modes = modes;
    slope = (inside - at_point) / t;
    return ok && inside > at_point + 1e-12 * std::max(std::fabs(at_point), 1.0);
  };
  std::vector<double> v(usz(r)), diag(usz(nz));
  for (int u = 0; u < nz; ++u) {
    for (int i = 0; i < r; ++i) v[usz(i)] = null[cell(u, r, i)];
    if (rise(v, diag[usz(u)])) return true;
  }
  if (nz == 1) return false;
  // the slope in the null space, V'GV, by polarisation; the likelihood along its leading direction
  std::vector<double> slopes(usz(nz) * usz(nz + 1) / 2), directions, leading;
  for (int u = 1; u <= nz; ++u)
    for (int w = 1; w <= u; ++w) {
      double a = diag[usz(u - 1)];
      if (w != u) {
        for (int i = 0; i < r; ++i) v[usz(i)] = (null[cell(u - 1, r, i)] + null[cell(w - 1, r, i)]) / std::sqrt(2.0);
        double both = 0.0;
        if (rise(v, both)) return true;
        a = both - 0.5 * (diag[usz(u - 1)] + diag[usz(w - 1)]);
      }
      slopes[usz(engines::indx(u, w) - 1)] = a;
    }
  engines::jacobi(nz, slopes, directions, leading, 1.0e-14);
  std::fill(v.begin(), v.end(), 0.0);
  for (int u = 0; u < nz; ++u)
    for (int i = 0; i < r; ++i) v[usz(i)] += directions[cell(u, nz, 0)] * null[cell(u, r, i)];
  double along = 0.0;
  return rise(v, along);
}

int agq_iteration(AgqUnits& q, EstimationState& st, double& likelihood) {
  const int g = q.g, r = q.r;
  const std::vector<double> theta = theta_of(q, st);
  const std::size_t m = theta.size();
  double current = 0.0;
  std::vector<double> grad, hess;
  if (!agq_log_likelihood(q, theta, current)) {
    st.laplace_fault = "The quadrature likelihood cannot be computed at the starting estimates.\n";
    return -1;
  }
  const std::vector<double> h = steps_of(q, theta);
  {
    Stencil points(q, theta, h, current);
    if (!gradient(points, m, grad) || !hessian(points, m, step_weights, hess)) {
      // Near a singular Tau the differences leave the parameter space.
      const std::vector<double> tau = tau_of(q, theta);
      // The correlation of largest size, with its sign.
      double largest_correlation = 0.0;
      for (int i = 0; i < r; ++i) {
        for (int j = 0; j < i; ++j) {
          const double d = std::sqrt(tau[cell(i, r, i)] * tau[cell(j, r, j)]);
          const double rho = d > 0.0 ? tau[cell(i, r, j)] / d : 0.0;
          if (std::fabs(rho) > std::fabs(largest_correlation)) largest_correlation = rho;
        }
      }
      if (std::fabs(largest_correlation) > 0.99) {
        st.laplace_fault = format_text(
            "The quadrature iterations lead towards a singular Tau (a correlation of its random effects\n"
            "of %.4f), where the derivatives of the likelihood cannot be computed: from the estimates\n"
            "of the stage before they reach no maximum inside the parameter space.\n",
            largest_correlation);
      } else {
        st.laplace_fault = "The derivatives of the quadrature likelihood cannot be computed.\n";
      }
      return -1;
    }
  }
  // Newton on -log L; where its Hessian is not positive definite, a
  // multiple of the identity is added until it is.
  std::vector<double> neg(m * m), lower(m * m), step(m);
  double ridge = 0.0, largest = 0.0;
  for (std::size_t i = 0; i < m; ++i) largest = std::max(largest, std::fabs(hess[i * m + i]));
  for (int attempt = 0;; ++attempt) {
    for (std::size_t i = 0; i < m * m; ++i) neg[i] = -hess[i];
    for (std::size_t i = 0; i < m; ++i) neg[i * m + i] += ridge;
    if (cholesky(static_cast<int>(m), neg.data(), lower.data())) break;
    if (attempt == 40) {
      st.laplace_fault = "The quadrature likelihood has no usable curvature.\n";
      return -1;
    }
    ridge = ridge == 0.0 ? 1e-8 * std::max(largest, 1.0) : 10.0 * ridge;
  }
  cholesky_solve(static_cast<int>(m), lower.data(), grad.data(), step.data());
  std::vector<double> trial(theta);
  double scale = 1.0, next = 0.0;
  bool better = false;
  for (int halving = 0; halving <= 30; ++halving, scale *= 0.5) {
    for (std::size_t k = 0; k < m; ++k) trial[k] = theta[k] + scale * step[k];
    if (agq_log_likelihood(q, trial, next) && next >= current - 1e-12 * std::fabs(current)) {
      better = true;
      break;
    }
  }
  if (!better) {
    // The rise the full step promised is within the accuracy of the
    // likelihood: the point is its maximum.
    double promised = 0.0;
    for (std::size_t k = 0; k < m; ++k) promised += 0.5 * grad[k] * step[k];
    if (promised <= 1e-10 * std::max(1.0, std::fabs(current))) {
      likelihood = current;
      return 0;
    }
    st.laplace_fault = format_text(
        "No step raises the quadrature likelihood: the Newton step promised a rise of %.3g in\n"
        "the log-likelihood, %lE, but it and each of its halves lower it.\n",
        promised, current);
    return -1;
  }
  // The step in standard errors of the parameters (the inverse of the information, where no ridge
  // was added), whatever the units of the data.
  double moved = HUGE_VAL;
  if (ridge == 0.0) {
    moved = 0.0;
    std::vector<double> unit(m, 0.0), column(m);
    for (std::size_t k = 0; k < m; ++k) {
      unit[k] = 1.0;
      cholesky_solve(static_cast<int>(m), lower.data(), unit.data(), column.data());
      unit[k] = 0.0;
      const double se = std::sqrt(column[k]);
      const double s = std::fabs(trial[k] - theta[k]) / se;
      moved = se > 0.0 && std::isfinite(s) ? std::max(moved, s) : HUGE_VAL;
    }
  }
  st.previous_gamma = st.gamma;
  st.previous_tau = st.tau;
  std::copy(trial.begin(), trial.begin() + g, st.gamma.begin());
  st.tau = tau_of(q, trial);
  likelihood = next;
  return moved <= step_tolerance_se ? 0 : 1;
}

bool agq_information(AgqUnits& q, EstimationState& st, double& likelihood, std::vector<double>* gradient_out,
                     std::vector<double>* information_out) {
  const int g = q.g, r = q.r, L = r * (r + 1) / 2;
  const std::vector<double> theta = theta_of(q, st);
  const int m = static_cast<int>(theta.size());
  // a Tau held at a lower rank: the information in its factor's cells, no standard errors of Tau
  const bool held = !q.cells.empty();
  std::vector<double> hess, lower(usz(m) * usz(m)), b;
  if (!agq_log_likelihood(q, theta, likelihood, &b)) {
    st.laplace_fault = "The information of the quadrature likelihood cannot be computed.\n";
    return false;
  }
  const std::vector<double> h = steps_of(q, theta);
  Stencil points(q, theta, h, likelihood);
  if (!hessian(points, usz(m), refined_weights, hess)) {
    st.laplace_fault = "The information of the quadrature likelihood cannot be computed.\n";
    return false;
  }
  if (gradient_out != nullptr && !gradient(points, usz(m), *gradient_out)) {
    st.laplace_fault = "The gradient of the quadrature likelihood cannot be computed.\n";
    return false;
  }
  for (double& h : hess) h = -h;
  if (information_out != nullptr) *information_out = hess;
  if (!cholesky(m, hess.data(), lower.data())) {
    st.laplace_fault = "The information of the quadrature likelihood is not positive definite.\n";
    return false;
  }
  const std::vector<double> cov = cholesky_inverse(m, lower.data());
  st.gamma_cov.assign(usz(g) * usz(g), 0.0);
  for (int a = 0; a < g; ++a) {
    for (int c = 0; c < g; ++c) st.gamma_cov[cell(a, g, c)] = cov[cell(a, m, c)];
  }
  st.vc_covariance.assign(usz(L) * usz(L + 1), 0.0);
  for (int a = 0; a < L && !held; ++a) {
    for (int c = 0; c < L; ++c) st.vc_covariance[cell(a, L + 1, c)] = cov[cell(g + a, m, g + c)];
  }
  st.eb_residuals = b;
  return true;
}

}  // namespace trv
