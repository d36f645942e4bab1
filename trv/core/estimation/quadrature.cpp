#include "estimation/quadrature.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/unit_data.h"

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
bool cholesky(int n, const double* a, double* l) {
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
void cholesky_solve(int n, const double* l, const double* b, double* x) {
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

// a^-1 (n x n) from the Cholesky factor l of a.
std::vector<double> cholesky_inverse(int n, const double* l) {
  std::vector<double> inv(usz(n) * usz(n)), e(usz(n)), x(usz(n));
  for (int c = 0; c < n; ++c) {
    std::fill(e.begin(), e.end(), 0.0);
    e[usz(c)] = 1.0;
    cholesky_solve(n, l, e.data(), x.data());
    for (int i = 0; i < n; ++i) inv[cell(i, n, c)] = x[usz(i)];
  }
  return inv;
}

// Newton steps on a unit's log joint density stop when no element of the
// standardized mode moves more than this.
constexpr double mode_tolerance = 1e-11;
constexpr int mode_step_cap = 100;
// The estimates have converged when a Newton step moves no element of
// (gamma, Tau) by more than this times max(1, |element|).
constexpr double step_tolerance = 1e-7;
// Relative steps of the numerical derivatives.
constexpr double derivative_step = 1e-3;

// One unit's terms at a standardized random effect v (b = L v): the log
// density of its outcomes, and with `derivatives` the gradient and the
// negative Hessian of the log joint density in v.
struct UnitEval {
  const AgqUnits& q;
  long first = 0, n = 0;
  std::vector<double> fixed_eta;  // n: A gamma
  std::vector<double> zl;         // n x r: Z L
  std::vector<double> grad, hess;

  explicit UnitEval(const AgqUnits& units) : q(units), grad(usz(units.r)), hess(usz(units.r) * usz(units.r)) {}

  void start(int j, const double* gamma, const double* l) {
    const int r = q.r, g = q.g;
    first = q.first[usz(j)];
    n = q.first[usz(j) + 1] - first;
    fixed_eta.assign(usz(n), 0.0);
    zl.assign(usz(n) * usz(r), 0.0);
    for (long i = 0; i < n; ++i) {
      const long c = first + i;
      double s = 0.0;
      for (int k = 0; k < g; ++k) s += q.A[cell(c, g, k)] * gamma[k];
      fixed_eta[usz(i)] = s;
      for (int k = 0; k < r; ++k) {
        double t = 0.0;
        for (int h = k; h < r; ++h) t += q.Z[cell(c, r, h)] * l[cell(h, r, k)];
        zl[cell(i, r, k)] = t;
      }
    }
  }

  // log p(y | v) - v'v / 2.
  double log_joint(const double* v, bool derivatives) {
    const int r = q.r;
    double sum = 0.0;
    if (derivatives) {
      for (int k = 0; k < r; ++k) {
        grad[usz(k)] = -v[k];
        for (int h = 0; h < r; ++h) hess[cell(k, r, h)] = k == h ? 1.0 : 0.0;
      }
    }
    for (long i = 0; i < n; ++i) {
      const long c = first + i;
      double eta = fixed_eta[usz(i)];
      for (int k = 0; k < r; ++k) eta += zl[cell(i, r, k)] * v[k];
      const double y = q.y[usz(c)];
      double mu = 0.0, w = 0.0;
      if (q.bernoulli) {
        // log(1 + e^eta) without overflow
        const double softplus = eta > 0.0 ? eta + std::log1p(std::exp(-eta)) : std::log1p(std::exp(eta));
        sum += y * eta - softplus;
        mu = 1.0 / (1.0 + std::exp(-eta));
        w = mu * (1.0 - mu);
      } else {
        const double t = q.exposure.empty() ? 1.0 : q.exposure[usz(c)];
        mu = t * std::exp(eta);
        w = mu;
        sum += y * eta - mu - std::lgamma(y + 1.0);
        if (y > 0.0) sum += y * std::log(t);
      }
      if (derivatives) {
        for (int k = 0; k < r; ++k) {
          grad[usz(k)] += (y - mu) * zl[cell(i, r, k)];
          for (int h = 0; h < r; ++h) hess[cell(k, r, h)] += w * zl[cell(i, r, k)] * zl[cell(i, r, h)];
        }
      }
    }
    for (int k = 0; k < r; ++k) sum -= 0.5 * v[k] * v[k];
    return sum;
  }
};

// Tau (r x r) from the lower triangle in theta after the g gammas.
std::vector<double> tau_of(const AgqUnits& q, const std::vector<double>& theta) {
  const int r = q.r;
  std::vector<double> tau(usz(r) * usz(r));
  int k = q.g;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) tau[cell(i, r, j)] = tau[cell(j, r, i)] = theta[usz(k)];
  }
  return tau;
}

std::vector<double> theta_of(const EstimationState& st, int g, int r) {
  std::vector<double> theta(st.gamma.begin(), st.gamma.begin() + g);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) theta.push_back(st.tau[cell(i, r, j)]);
  }
  return theta;
}

// Numerical steps of theta: relative to the gammas, to the scale of each Tau
// element.
std::vector<double> steps_of(const AgqUnits& q, const std::vector<double>& theta) {
  std::vector<double> h(theta.size());
  for (int k = 0; k < q.g; ++k) h[usz(k)] = derivative_step * std::max(1.0, std::fabs(theta[usz(k)]));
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

// Gradient of the log-likelihood (five-point differences); false when a
// value cannot be computed.
bool gradient(AgqUnits& q, const std::vector<double>& theta, const std::vector<double>& h, std::vector<double>& grad) {
  const std::size_t m = theta.size();
  grad.assign(m, 0.0);
  std::vector<double> t = theta;
  for (std::size_t k = 0; k < m; ++k) {
    double f[4];
    const double offsets[4] = {-2.0, -1.0, 1.0, 2.0};
    for (int s = 0; s < 4; ++s) {
      t[k] = theta[k] + offsets[s] * h[k];
      if (!agq_log_likelihood(q, t, f[s])) return false;
    }
    t[k] = theta[k];
    grad[k] = (f[0] - 8.0 * f[1] + 8.0 * f[2] - f[3]) / (12.0 * h[k]);
  }
  return true;
}

// Hessian of the log-likelihood: central differences of the gradient with
// steps h and h / 2, combined to cancel the h^2 term when `refined`.
bool hessian(AgqUnits& q, const std::vector<double>& theta, bool refined, std::vector<double>& hess) {
  const std::size_t m = theta.size();
  const std::vector<double> h = steps_of(q, theta);
  auto differences = [&](double scale, std::vector<double>& out) {
    out.assign(m * m, 0.0);
    std::vector<double> t = theta, up, down;
    for (std::size_t k = 0; k < m; ++k) {
      const double step = scale * h[k];
      t[k] = theta[k] + step;
      if (!gradient(q, t, h, up)) return false;
      t[k] = theta[k] - step;
      if (!gradient(q, t, h, down)) return false;
      t[k] = theta[k];
      for (std::size_t i = 0; i < m; ++i) out[i * m + k] = (up[i] - down[i]) / (2.0 * step);
    }
    return true;
  };
  if (!differences(1.0, hess)) return false;
  if (refined) {
    std::vector<double> half;
    if (!differences(0.5, half)) return false;
    for (std::size_t i = 0; i < m * m; ++i) hess[i] = (4.0 * half[i] - hess[i]) / 3.0;
  }
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < i; ++k) hess[i * m + k] = hess[k * m + i] = 0.5 * (hess[i * m + k] + hess[k * m + i]);
  }
  return true;
}

}  // namespace

bool agq_read_units(MacroPassContext& c, const EstimationState& st, AgqUnits& q) {
  Engine& e = c.rc.e;
  const int P = c.pass.P, n1 = e.mdm.l1_var_count;
  q.r = c.pass.r;
  q.g = c.pass.g;
  q.J = static_cast<int>(e.mdm.group_count);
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
  const int r = q.r;
  const std::vector<double> tau = tau_of(q, theta);
  std::vector<double> l(usz(r) * usz(r)), lh(usz(r) * usz(r)), step(usz(r)), v(usz(r)), trial(usz(r)), s(usz(r) * usz(r)),
      z(usz(r));
  if (!cholesky(r, tau.data(), l.data())) return false;
  if (b != nullptr) b->assign(usz(q.J) * usz(r), 0.0);
  UnitEval u(q);
  const double root2 = std::sqrt(2.0);
  const double pi = std::acos(-1.0);
  long tuples = 1;
  for (int k = 0; k < r; ++k) tuples *= q.points;
  std::vector<int> index(usz(r));
  double total = 0.0;
  for (int j = 0; j < q.J; ++j) {
    u.start(j, theta.data(), l.data());
    double* mode = &q.modes[cell(j, r, 0)];
    for (int k = 0; k < r; ++k) v[usz(k)] = std::isfinite(mode[k]) ? mode[k] : 0.0;
    // Newton on the log joint density: its negative Hessian is at least I.
    double value = u.log_joint(v.data(), true);
    bool settled = false;
    for (int it = 0; it < mode_step_cap && !settled; ++it) {
      if (!cholesky(r, u.hess.data(), lh.data())) return false;
      cholesky_solve(r, lh.data(), u.grad.data(), step.data());
      double scale = 1.0, next = 0.0;
      for (int halving = 0;; ++halving) {
        for (int k = 0; k < r; ++k) trial[usz(k)] = v[usz(k)] + scale * step[usz(k)];
        next = u.log_joint(trial.data(), false);
        if (next >= value - 1e-12 * std::fabs(value) || halving == 30) break;
        scale *= 0.5;
      }
      double moved = 0.0;
      for (int k = 0; k < r; ++k) moved = std::max(moved, std::fabs(scale * step[usz(k)]));
      v = trial;
      value = u.log_joint(v.data(), true);
      settled = moved <= mode_tolerance;
    }
    if (!settled || !std::isfinite(value)) return false;
    std::copy(v.begin(), v.end(), mode);
    // The rule scaled by S, S S' the inverse negative Hessian at the mode.
    if (!cholesky(r, u.hess.data(), lh.data())) return false;
    const std::vector<double> hinv = cholesky_inverse(r, lh.data());
    if (!cholesky(r, hinv.data(), s.data())) return false;
    double log_det_s = 0.0;
    for (int k = 0; k < r; ++k) log_det_s += std::log(s[cell(k, r, k)]);
    std::vector<double> terms(usz(tuples));
    double largest = -INFINITY;
    std::fill(index.begin(), index.end(), 0);
    for (long t = 0; t < tuples; ++t) {
      double log_weight = 0.0;
      for (int k = 0; k < r; ++k) {
        const double x = q.nodes[usz(index[usz(k)])];
        z[usz(k)] = x;
        log_weight += std::log(q.weights[usz(index[usz(k)])]) + x * x;
      }
      for (int k = 0; k < r; ++k) {
        double shift = 0.0;
        for (int h = 0; h <= k; ++h) shift += s[cell(k, r, h)] * z[usz(h)];
        trial[usz(k)] = v[usz(k)] + root2 * shift;
      }
      const double term = log_weight + u.log_joint(trial.data(), false);
      terms[usz(t)] = term;
      largest = std::max(largest, term);
      for (int k = 0; k < r; ++k) {
        if (++index[usz(k)] < q.points) break;
        index[usz(k)] = 0;
      }
    }
    if (!std::isfinite(largest)) return false;
    double sum = 0.0;
    for (const double term : terms) sum += std::exp(term - largest);
    // (2 pi)^(-r/2) of the density of v, 2^(r/2) |S| of the change of variable
    total += largest + std::log(sum) + log_det_s + 0.5 * r * (std::log(2.0) - std::log(2.0 * pi));
    if (b != nullptr) {
      for (int k = 0; k < r; ++k) {
        double t = 0.0;
        for (int h = 0; h <= k; ++h) t += l[cell(k, r, h)] * v[usz(h)];
        (*b)[cell(j, r, k)] = t;
      }
    }
  }
  if (!std::isfinite(total)) return false;
  loglik = total;
  return true;
}

int agq_iteration(AgqUnits& q, EstimationState& st, double& likelihood) {
  const int g = q.g, r = q.r;
  const std::vector<double> theta = theta_of(st, g, r);
  const std::size_t m = theta.size();
  double current = 0.0;
  std::vector<double> grad, hess;
  if (!agq_log_likelihood(q, theta, current)) {
    st.laplace_fault = "The quadrature likelihood cannot be computed at the starting estimates.\n";
    return -1;
  }
  if (!gradient(q, theta, steps_of(q, theta), grad) || !hessian(q, theta, false, hess)) {
    // Near a singular Tau the differences leave the parameter space.
    const std::vector<double> tau = tau_of(q, theta);
    double largest_correlation = 0.0;
    for (int i = 0; i < r; ++i) {
      for (int j = 0; j < i; ++j) {
        const double d = std::sqrt(tau[cell(i, r, i)] * tau[cell(j, r, j)]);
        if (d > 0.0) largest_correlation = std::max(largest_correlation, std::fabs(tau[cell(i, r, j)]) / d);
      }
    }
    if (largest_correlation > 0.99) {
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
  std::vector<double> trial(m);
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
    st.laplace_fault = "No step raises the quadrature likelihood.\n";
    return -1;
  }
  double moved = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    moved = std::max(moved, std::fabs(trial[k] - theta[k]) / std::max(1.0, std::fabs(theta[k])));
  }
  st.previous_gamma = st.gamma;
  st.previous_tau = st.tau;
  std::copy(trial.begin(), trial.begin() + g, st.gamma.begin());
  st.tau = tau_of(q, trial);
  likelihood = next;
  return moved <= step_tolerance ? 0 : 1;
}

bool agq_information(AgqUnits& q, EstimationState& st, double& likelihood) {
  const int g = q.g, r = q.r, L = r * (r + 1) / 2;
  const std::vector<double> theta = theta_of(st, g, r);
  const int m = static_cast<int>(theta.size());
  std::vector<double> hess, lower(usz(m) * usz(m)), b;
  if (!agq_log_likelihood(q, theta, likelihood, &b) || !hessian(q, theta, true, hess)) {
    st.laplace_fault = "The information of the quadrature likelihood cannot be computed.\n";
    return false;
  }
  for (double& h : hess) h = -h;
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
  for (int a = 0; a < L; ++a) {
    for (int c = 0; c < L; ++c) st.vc_covariance[cell(a, L + 1, c)] = cov[cell(g + a, m, g + c)];
  }
  st.eb_residuals = b;
  return true;
}

}  // namespace trv
