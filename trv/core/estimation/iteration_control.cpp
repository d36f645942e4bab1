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
          ask_yes_no(e,
                     "\nThe maximum number of iterations has been reached, but the analysis has\n"
                     "not converged. Do you want to continue until convergence?") != 0;
      if (go_on) {
        con_printf(e, "Setting number of iterations to 10000.\n\n");
        limit = raised_limit;
      }
    }
    if (!scored) apply_m_step(in, st, it);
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
