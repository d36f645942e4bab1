#include "estimation/iteration_control.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "base/signals.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

constexpr int raised_limit = 10000;

// Within an iteration: a Tau that is no longer usable ends the run.
void check_tau(Engine& e, const EmInputs& in, const EstimationState& st, int r) {
  if (tau_usable(r, st.tau.data())) return;
  print_labeled_matrix(e, r, r, st.tau.data(), in.labels.random, "Tau", r);
  if (mat_corr_out_of_range(r, st.tau.data(), r)) {
    print_tau_correlations(e, in.labels.random, r, st.tau.data(), "Tau", r);
  }
  rep_printf(e,
             "\nIterations have been terminated prior to convergence because the estimated\n"
             "tau is near singular.\n");
  fatal_error(e, 14);
}

FisherInputs fisher_inputs(const EmInputs& in) {
  double yy = in.pass.total_ysq;
  if (in.weighted && in.level2_weights != nullptr) {
    yy = 0.0;
    for (int j = 0; j < in.pass.units; ++j) yy += in.level2_weights->at(sz(j)) * in.pass.unit_ysq[sz(j)];
  }
  return FisherInputs{in.pass, in.weighted ? in.level2_weights : nullptr, in.m.fixed_sigma2 != 0.0, yy,
                      in.likelihood_constant};
}

// The restricted likelihood at Tau and sigma^2 (gamma its GLS estimate):
// false when Tau or a unit's matrix cannot be inverted.  Leaves gamma, the
// EB residuals and dispersions of that point in st.
bool restricted_likelihood(Engine& e, const EmInputs& in, EstimationState& st, double& ll) {
  IterationState probe;
  probe.t = 2;
  probe.extrapolated = true;  // a matrix that cannot be inverted is no fault here
  if (!tau_usable(in.pass.r, st.tau.data()) || !(st.sigma_squared > 0.0)) return false;
  if (em_iteration(e, in, st, probe) != EmOutcome::done || !std::isfinite(probe.ll)) return false;
  ll = probe.ll;
  return true;
}

enum class Polish { maximum, singular, none };

// Newton steps on the restricted likelihood in the distinct Tau elements and
// sigma^2 (numerical derivatives) from the point where EM stopped: EM's
// changes can be small long before its maximum, above all when Tau is
// nearly singular.  `maximum`: st holds the maximum; `singular`: the
// likelihood rises towards a singular Tau and st holds the best point
// reached; `none`: nothing was changed.
Polish polish_restricted(Engine& e, const EmInputs& in, EstimationState& st, double& likelihood) {
  const int r = in.pass.r;
  const bool fixed_sigma = in.m.fixed_sigma2 != 0.0;
  const int L = r * (r + 1) / 2, m = L + (fixed_sigma ? 0 : 1);
  std::vector<double> theta(sz(m));
  for (int i = 0, k = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) theta[sz(k)] = st.tau[at(i, r, j)];
  }
  if (!fixed_sigma) theta[sz(L)] = st.sigma_squared;
  const std::vector<double> start_tau = st.tau, start_gamma = st.gamma, start_cov = st.gamma_cov;
  const double start_s2 = st.sigma_squared;
  auto place = [&](const std::vector<double>& th) {
    for (int i = 0, k = 0; i < r; ++i) {
      for (int j = 0; j <= i; ++j, ++k) st.tau[at(i, r, j)] = st.tau[at(j, r, i)] = th[sz(k)];
    }
    if (!fixed_sigma) st.sigma_squared = th[sz(L)];
  };
  auto value = [&](const std::vector<double>& th, double& ll) {
    place(th);
    return restricted_likelihood(e, in, st, ll);
  };
  double current = 0.0;
  if (!value(theta, current)) {
    st.tau = start_tau;
    st.sigma_squared = start_s2;
    st.gamma = start_gamma;
    st.gamma_cov = start_cov;
    return Polish::none;
  }
  auto scale = [&](int k) {
    if (k == L) return theta[sz(L)];
    int i = 0;
    while ((i + 1) * (i + 2) / 2 <= k) ++i;
    const int j = k - i * (i + 1) / 2;
    return std::sqrt(std::fabs(st.tau[at(i, r, i)] * st.tau[at(j, r, j)]));
  };
  bool converged = false;
  std::vector<double> hess;
  for (int step = 0; step < 50 && !converged; ++step) {
    bool cut = false;
    place(theta);
    std::vector<double> h(sz(m));
    for (int k = 0; k < m; ++k) h[sz(k)] = 1e-3 * std::max(scale(k), 1e-12);
    // Differences (five points for the gradient); a point outside the
    // parameter space ends the search.
    // The mixed second differences, the costly part, every fifth step only.
    const bool fresh_hessian = step % 5 == 0;
    std::vector<double> grad(sz(m)), t = theta;
    if (fresh_hessian) hess.assign(sz(m) * sz(m), 0.0);
    bool ok = true;
    auto f = [&](double& out) { return value(t, out); };
    for (int k = 0; k < m && ok; ++k) {
      double up = 0.0, down = 0.0, up2 = 0.0, down2 = 0.0;
      t[sz(k)] = theta[sz(k)] + h[sz(k)];
      ok = f(up);
      t[sz(k)] = theta[sz(k)] - h[sz(k)];
      ok = ok && f(down);
      t[sz(k)] = theta[sz(k)] + 2.0 * h[sz(k)];
      ok = ok && f(up2);
      t[sz(k)] = theta[sz(k)] - 2.0 * h[sz(k)];
      ok = ok && f(down2);
      t[sz(k)] = theta[sz(k)];
      grad[sz(k)] = (down2 - 8.0 * down + 8.0 * up - up2) / (12.0 * h[sz(k)]);
      hess[at(k, m, k)] = (up - 2.0 * current + down) / (h[sz(k)] * h[sz(k)]);
      for (int l = 0; l < k && ok && fresh_hessian; ++l) {
        double pp = 0.0, pm = 0.0, mp = 0.0, mm = 0.0;
        t[sz(k)] = theta[sz(k)] + h[sz(k)];
        t[sz(l)] = theta[sz(l)] + h[sz(l)];
        ok = f(pp);
        t[sz(l)] = theta[sz(l)] - h[sz(l)];
        ok = ok && f(pm);
        t[sz(k)] = theta[sz(k)] - h[sz(k)];
        ok = ok && f(mm);
        t[sz(l)] = theta[sz(l)] + h[sz(l)];
        ok = ok && f(mp);
        t[sz(k)] = theta[sz(k)];
        t[sz(l)] = theta[sz(l)];
        hess[at(k, m, l)] = hess[at(l, m, k)] = (pp - pm - mp + mm) / (4.0 * h[sz(k)] * h[sz(l)]);
      }
    }
    if (!ok) break;  // within a step of a singular Tau
    // Newton on -ll, a ridge added where its Hessian is not positive definite.
    std::vector<double> neg(sz(m) * sz(m)), inv(sz(m) * sz(m)), work, delta(sz(m), 0.0);
    double ridge = 0.0, largest = 0.0;
    for (int k = 0; k < m; ++k) largest = std::max(largest, std::fabs(hess[at(k, m, k)]));
    bool solved = false;
    for (int attempt = 0; attempt < 40 && !solved; ++attempt) {
      for (std::size_t i = 0; i < neg.size(); ++i) neg[i] = -hess[i];
      for (int k = 0; k < m; ++k) neg[at(k, m, k)] += ridge;
      work.assign(std::max<std::size_t>(sz(m) * sz(m + 1) / 2, 3), 0.0);
      double condition = 0.0;
      solved = sym_inverse_packed(m, neg.data(), inv.data(), work.data(), m, m) == 0 &&
               check_covariance_matrix(1, m, neg.data(), &condition, m) == 0;
      ridge = ridge == 0.0 ? 1e-8 * std::max(largest, 1e-300) : 10.0 * ridge;
    }
    if (!solved) break;
    mat_mul(m, m, 1, inv.data(), grad.data(), delta.data());
    // A step below 1e-8 of every estimate, or one whose promised rise is
    // within the rounding of the likelihood, is not taken: the maximum.
    double promised = 0.0, planned = 0.0;
    for (int k = 0; k < m; ++k) {
      promised += 0.5 * grad[sz(k)] * delta[sz(k)];
      planned = std::max(planned, std::fabs(delta[sz(k)]) / std::max(scale(k), 1e-12));
    }
    if (planned < 1e-8 || promised <= 1e-15 * std::max(std::fabs(current), 1.0)) {
      converged = true;
      break;
    }
    std::vector<double> next(sz(m));
    double next_ll = 0.0;
    bool better = false;
    for (int halving = 0; halving < 40 && !better; ++halving) {
      for (int k = 0; k < m; ++k) next[sz(k)] = theta[sz(k)] + delta[sz(k)];
      if (value(next, next_ll)) {
        better = next_ll >= current;
      } else {
        cut = true;
      }
      if (!better) {
        for (double& d : delta) d *= 0.5;
      }
    }
    if (!better) {
      // No step raises the likelihood: the maximum to rounding, unless the
      // steps left the parameter space.
      converged = !cut;
      break;
    }
    double moved = 0.0;
    for (int k = 0; k < m; ++k) {
      moved = std::max(moved, std::fabs(next[sz(k)] - theta[sz(k)]) / std::max(scale(k), 1e-12));
    }
    theta = next;
    current = next_ll;
    converged = moved < 1e-8;
  }
  if (!value(theta, likelihood)) return Polish::none;
  return converged ? Polish::maximum : Polish::singular;
}

}  // namespace

std::vector<double> ols_reliabilities(Engine& e, UnitPassData& pass, const double* tau, double sigma_squared,
                                      const std::vector<double>* weights, int& usable) {
  const int r = pass.r;
  std::vector<double> lambda(sz(r), 0.0), inverse(sz(r) * sz(r));
  usable = 0;
  pass.ols_inverse.rewind();
  for (int j = 0; j < pass.units; ++j) {
    pass.ols_inverse.get_symmetric(e, j, r, inverse.data());
    if (inverse[0] == missing_value) continue;
    ++usable;
    const double w = weights != nullptr ? weights->at(sz(j)) : 1.0;
    for (int k = 0; k < r; ++k) {
      const double tkk = tau[at(k, r, k)];
      lambda[sz(k)] += w * tkk / (sigma_squared * inverse[at(k, r, k)] + tkk);
    }
  }
  if (usable > 0) {
    for (double& v : lambda) v /= usable;
  }
  return lambda;
}

IterationResult run_iterations(Engine& e, ModelSpec& m, const EmInputs& in, EstimationState& st) {
  UnitPassData& pass = in.pass;
  const int r = pass.r;
  const bool ml = m.full_ml != 0;
  const bool fixed_sigma = m.fixed_sigma2 != 0.0;
  const bool linear = !e.run.binary_count_run && !e.run.multinomial_run && !e.run.hetl1_run;
  const int accel = m.accel > 0 ? m.accel : 1;
  IterationResult result;
  IterationState it;
  FisherWork fw = make_fisher_work(r);
  const FisherInputs fin = fisher_inputs(in);
  std::deque<std::pair<int, double>> history;
  int closing_count = 0;
  int limit = m.max_iterations;

  for (it.t = 1; it.t <= limit; ++it.t) {
    const int t = it.t;
    if (st.iterations_stopped) break;
    install_iteration_interrupt();
    int tried = 0;
    bool scored = false;
    it.extrapolated = false;
    const double ll_at_start = it.ll, ll_prev_at_start = it.ll_prev;
    std::vector<double> saved_tau, saved_gamma, saved_cov;
    double saved_s2 = st.sigma_squared;
    auto restore = [&] {
      st.tau = saved_tau;
      if (!fixed_sigma) st.sigma_squared = saved_s2;
      if (ml) {
        st.gamma = saved_gamma;
        st.gamma_cov = saved_cov;
      }
      it.ll = ll_at_start;
      it.ll_prev = ll_prev_at_start;
    };

    for (;;) {  // an iteration, restarted after a rejected step
      if (t > 1) check_tau(e, in, st, r);
      if (t % accel == 0 && tried == 0) {
        saved_tau = st.tau;
        saved_s2 = st.sigma_squared;
        saved_gamma = st.gamma;
        saved_cov = st.gamma_cov;
        if (!ml) {
          double alpha = fixed_sigma ? 0.0 : (st.sigma_squared - it.s2_prev) / (it.s2_prev - it.s2_prev2);
          if (!std::isfinite(alpha)) alpha = 0.0;
          if (accelerate_tau(r, alpha, st.tau.data(), it.tau_prev.data(), it.tau_prev2.data()) != 0) {
            if (!fixed_sigma) st.sigma_squared = (st.sigma_squared - it.s2_prev) / (1.0 - alpha) + it.s2_prev;
            if (tau_usable(r, st.tau.data()) && st.sigma_squared > 0.0) {
              it.extrapolated = true;
            } else {
              restore();
            }
          }
        } else if (fisher_scoring_step(e, 0, fin, st, fw, it.ll, it.ll_prev) == 0) {
          restore();
        } else {
          std::vector<double> delta(sz(fw.c), 0.0);
          const int n = fixed_sigma ? fw.c - 1 : fw.c;
          for (int p = 0; p < n; ++p) {
            for (int q = 0; q < n; ++q) delta[sz(p)] += fw.covariance[at(p, fw.c, q)] * fw.score[sz(q)];
          }
          if (!fixed_sigma) st.sigma_squared += delta[sz(fw.c - 1)];
          if (st.popavg_phase == 0) {
            int c = 0;
            for (int k = 0; k < r; ++k) {
              for (int l = 0; l <= k; ++l, ++c) {
                st.tau[at(k, r, l)] += delta[sz(c)];
                st.tau[at(l, r, k)] = st.tau[at(k, r, l)];
              }
            }
          }
          if (tau_usable(r, st.tau.data()) && st.sigma_squared > 0.0) {
            scored = true;
          } else {
            restore();
          }
        }
        tried = 1;
      }
      if (!scored && em_iteration(e, in, st, it) == EmOutcome::undo_extrapolation) {
        restore();
        it.extrapolated = false;
        continue;
      }
      if ((it.extrapolated || scored) && it.ll < it.ll_prev) {
        restore();
        ++tried;
        it.extrapolated = false;
        scored = false;
        continue;
      }
      break;
    }

    // Convergence.
    if (t > 1) {
      double rel = 100.0 * (it.ll - it.ll_prev) / std::fabs(it.ll_prev);
      if (std::fabs(rel) < 1e-10) rel = 0.0;  // the rounding of the likelihood
      if (rel >= 0.0 && rel <= m.stop_micro && t != limit) {
        st.iterations_stopped = 1;
        result.converged = true;
      }
    }
    if (interrupt_requested()) ask_stop_iterating(e, m, st);
    if (linear && !st.iterations_stopped && t == limit && m.continue_at_limit != 0) {
      const bool go_on =
          m.continue_at_limit == 1 ||
          ask_at_iteration_limit(e,
                                 "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                 "not converged.") != 0;
      if (go_on) {
        con_printf(e, "Setting number of iterations to 10000.\n\n");
        limit = raised_limit;
      }
    }
    if (!scored) apply_m_step(in, st, it);
    // Restricted ML: from where EM stopped to the maximum, or the word that
    // the likelihood rises towards a singular Tau.
    if (linear && !ml && st.iterations_stopped && !st.stopped_from_keyboard && r > 0 && st.popavg_phase == 0) {
      double polished = it.ll;
      const Polish p = polish_restricted(e, in, st, polished);
      if (p != Polish::none) it.ll = polished;
      result.tau_near_singular = p == Polish::singular;
    }
    history.emplace_front(t, it.ll);
    if (history.size() > 5) history.pop_back();
    if (!e.report.is_console) {
      if (linear) {
        con_printf(e, "The value of the likelihood function at iteration %d = %lE\n", t, it.ll);
      } else {
        con_printf(e, "For macro iteration %d/micro iteration %d, the likelihood is = %lE\n", st.macro_iteration, t,
                   it.ll);
      }
    }

    const bool stop = st.iterations_stopped != 0;
    if (t == limit || stop || e.run.debug_level != 0) {
      // The closing iteration block.
      if (t == limit || (e.run.debug_level == 0 && t >= 6 && stop)) {
        ++closing_count;
        if (e.run.full_output) {
          const std::string dots = std::string(51, ' ') + ".\n";
          rep_printf(e, "%s%s%s", dots.c_str(), dots.c_str(), dots.c_str());
          for (int k = std::min(t - 5, 4); k >= 1; --k) {
            rep_printf(e, "\nThe value of the likelihood function at iteration %d = %lE\n", history[sz(k)].first,
                       history[sz(k)].second);
          }
        }
      }
      if (!linear) {
        print_results_header(e, m, st);
      } else if (st.stopped_from_keyboard && t < limit) {
        rep_printf(e, " Iterations terminated prematurely from the keyboard.\n");
      } else if (stop) {
        rep_printf(e, "\nIterations stopped due to small change in likelihood function\n");
        if (result.tau_near_singular) {
          rep_printf(e,
                     "\nTau is near singular: the likelihood rises towards a singular Tau, at the boundary\n"
                     "of the parameter space, and the estimates may not be at the maximum.\n");
        }
      } else if (t == limit) {
        warn_stopped_prior_to_convergence(e, false);
      }
      if (linear) rep_printf(e, "\f******* ITERATION %d *******\n\n", t);
      if (e.run.debug_level > 0) {
        print_labeled_matrix(e, r, r, it.v_bar.data(), in.labels.random, "V_bar", r);
        print_labeled_matrix(e, r, r, it.d_bar.data(), in.labels.random, "D_bar", r);
      }
      bool have_se = false;
      if (ml) {
        if (gls_gamma_update(e, fin, st) == 0) fatal_error(e, 12, "Vtheta1");
        double ll = it.ll, ll_prev = it.ll_prev;
        have_se = fisher_scoring_step(e, 1, fin, st, fw, ll, ll_prev) != 0;
        if (have_se) {
          result.tau_se.assign(sz(r) * sz(r), 0.0);
          int c = 0;
          for (int k = 0; k < r; ++k) {
            for (int l = 0; l <= k; ++l, ++c) {
              const double v = fw.covariance[at(c, fw.c, c)];
              const double se = v > 0.0 ? std::sqrt(v) : missing_value;
              result.tau_se[at(k, r, l)] = se;
              result.tau_se[at(l, r, k)] = se;
            }
          }
          result.sigma_squared_se = std::sqrt(fw.covariance[at(fw.c - 1, fw.c, fw.c - 1)]);
          result.vc_covariance = fw.covariance;
        }
      }
      const bool shown = e.run.full_output || !(e.run.binary_count_run && e.run.nonlin_setup_pass);
      if (!fixed_sigma && shown) {
        rep_printf(e, " Sigma_squared = %12.5lf\n", st.sigma_squared);
        if (have_se) rep_printf(e, "\n Standard Error of Sigma_squared = %12.5lf\n\n", result.sigma_squared_se);
      }
      if (st.popavg_phase == 0) {
        if (shown) {
          print_labeled_matrix(e, r, r, st.tau.data(), in.labels.random, "Tau", r);
          if (have_se) print_labeled_matrix(e, r, r, result.tau_se.data(), in.labels.random, "Standard Errors of Tau", r);
          print_tau_correlations(e, in.labels.random, r, st.tau.data(), "Tau", r);
        }
        int usable = 0;
        result.reliabilities = ols_reliabilities(e, pass, st.tau.data(), st.sigma_squared,
                                                 in.weighted ? in.level2_weights : nullptr, usable);
        if (shown) {
          print_reliabilities(e, in.labels.random, r, result.reliabilities.data());
          if (usable < pass.units) print_partial_units_note(e, "reliability estimates", usable, pass.units);
        }
      }
    }
    if ((e.run.debug_level != 0 || stop || closing_count != 0 || t < 6) && (e.run.full_output || stop)) {
      rep_printf(e, "\nThe value of the likelihood function at iteration %d = %lE\n", t, it.ll);
    }
    result.iterations = t;
  }
  // An interrupt after the iterations ends the run again.
  install_signal_handlers();
  st.log_likelihood = it.ll;
  return result;
}

}  // namespace trv
