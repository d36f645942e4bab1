// The EM iterations of one fit: acceleration, the boundary watch, the stopping test and the report block of
// each iteration.
#include "crossed_estimator.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/console.h"
#include "estimation/em.h"
#include "base/fatal.h"
#include "base/report.h"
#include "results/printed_results.h"

namespace trv::txk2::crossed {

namespace {

// The lower triangles of Tau(rows) and Tau(columns) and, when it is estimated,
// sigma^2; elements held at the boundary count as 0.
Vec variance_parameters(int r, int c, const Vec& tr, const Vec& tc, double s2, bool with_sigma,
                        const BoundaryWatch& watch) {
  Vec v;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) v.push_back(watch.held(false, i, j) ? 0.0 : tr[z(i * r + j)]);
  }
  for (int i = 0; i < c; ++i) {
    for (int j = 0; j <= i; ++j) v.push_back(watch.held(true, i, j) ? 0.0 : tc[z(i * c + j)]);
  }
  if (with_sigma) v.push_back(s2);
  return v;
}

// The largest |step / previous step| over the parameters of three iterations
// (newest first) whose last step is above rounding; 1 when such a step does
// not shrink, 0 when none is left.
double slowest_step_ratio(const std::array<Vec, 3>& trail) {
  double slowest = 0.0;
  if (trail[2].size() != trail[0].size() || trail[1].size() != trail[0].size()) return 1.0;
  for (std::size_t i = 0; i < trail[0].size(); ++i) {
    const double step = trail[0][i] - trail[1][i], before = trail[1][i] - trail[2][i];
    if (std::fabs(step) <= 1e-9 * std::fabs(trail[0][i])) continue;
    const double ratio = std::fabs(step) < std::fabs(before) ? std::fabs(step / before) : 1.0;
    slowest = std::max(slowest, ratio);
  }
  return slowest;
}

// Whether the variance parameters and the gammas stand still: each moved by
// less than a hundredth of its last printed digit in the last two steps, and
// either by less than 1e-10 of its value or by no less than half its step
// before (steps that no longer shrink are rounding).  `gamma_trail` holds the
// gammas of the last three iterations, newest first.
bool standing_still(const std::array<Vec, 3>& trail, const std::array<Vec, 3>& gamma_trail) {
  auto still = [](const std::array<Vec, 3>& v, double digit) {
    if (v[1].size() != v[0].size() || v[2].size() != v[0].size()) return false;
    for (std::size_t i = 0; i < v[0].size(); ++i) {
      const double step = std::fabs(v[0][i] - v[1][i]), before = std::fabs(v[1][i] - v[2][i]);
      if (!(step <= 0.01 * digit && before <= 0.01 * digit)) return false;
      if (!(step <= 1e-10 * std::fabs(v[0][i]) || step >= 0.5 * before)) return false;
    }
    return true;
  };
  return still(trail, 1e-5) && still(gamma_trail, 1e-6);
}

// Extrapolates both Tau matrices, leaving the elements held at the boundary;
// `ratio` in: the sigma^2 ratio, out: lambda.
int accelerate_tau(int r, int c, double& ratio, Vec& tr, const Vec& tr1, const Vec& tr2, Vec& tc, const Vec& tc1,
                   const Vec& tc2, const BoundaryWatch& watch) {
  double sum = ratio;
  int count = ratio != 0.0 ? 1 : 0;
  bool still = false;  // an element that did not move: no rate
  auto add = [&](int n, const Vec& t, const Vec& t1, const Vec& t2, bool columns) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        if (watch.held(columns, i, j)) continue;
        const double before = t1[z(i * n + j)] - t2[z(i * n + j)];
        if (before == 0.0) {
          still = true;
          continue;
        }
        sum += (t[z(i * n + j)] - t1[z(i * n + j)]) / before;
        ++count;
      }
    }
  };
  add(r, tr, tr1, tr2, false);
  add(c, tc, tc1, tc2, true);
  if (still) return 0;
  const double lambda = count > 0 ? sum / count : 0.0;
  ratio = lambda;
  // EM that crawls has a rate close to 1, where the extrapolation helps most;
  // a step that overshoots lowers the likelihood and is taken back.
  if (!(lambda > 0.01 && lambda <= 0.9999)) return 0;
  auto move = [&](int n, Vec& t, const Vec& t1, bool columns) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        if (watch.held(columns, i, j)) continue;
        t[z(i * n + j)] = t[z(j * n + i)] = (t[z(i * n + j)] - t1[z(i * n + j)]) / (1.0 - lambda) + t1[z(i * n + j)];
      }
    }
  };
  move(r, tr, tr1, false);
  move(c, tc, tc1, true);
  return 1;
}

}  // namespace

void CrossedEstimator::iterate() {
  const int r = f_.r, c = f_.c;
  int numit = s_.iterations;
  keyboard_stop_ = false;
  const double stopval = s_.stop_micro;
  const int accel = s_.accel > 0 ? s_.accel : 5;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  double previous = -1.0e36;
  double previous_gain = 0.0;  // the gain of the last iteration that stood, from t = 2 on
  int accelerated_at = 0;       // the last iteration that stood with extrapolated values
  double previous_rate = 1.0;   // the rate of EM gains found before the last
  std::array<Vec, 3> trail;     // the variance parameters of the last three iterations, newest first
  std::array<Vec, 3> gamma_trail;  // and the gammas
  if (watch_.r != r || watch_.c != c) watch_ = BoundaryWatch(r, c);
  BoundaryWatch& watch = watch_;
  em_steps_.clear();
  for (Vec& v : watch.trail) v.clear();
  Vec tr1(z(r * r), 0.0), tr2(z(r * r), 0.0), tc1(z(c * c), 0.0), tc2(z(c * c), 0.0);
  std::array<Vec, 4> shifted;  // tr1, tr2, tc1, tc2 before a boundary trial
  double s1 = 0.0, s2h = 0.0;
  std::vector<std::pair<int, double>> history;
  int converged = 0, keyboard = 0;
  bool redo = false;
  install_iteration_interrupt();
  const std::string dots = std::string(51, ' ') + ".\n";
  EmStep st;  // reused from iteration to iteration
  bool reported = false;  // the fit settled at the point of `st`
  int settle_failures = 0;  // finishing steps that could not settle the point
  int settle_after = 0;     // no finishing steps before this iteration
  for (int t = 1; t <= numit;) {
    bool accelerated = false;
    int pinned_element = -1;    // the element tried at the boundary in this iteration
    int released_element = -1;  // the pinned element tried away from it
    double pinned_at = 0.0;
    Vec tr_backup = f_.tau_rows, tc_backup = f_.tau_columns;
    double s_backup = f_.sigma_squared;
    if (!redo && t % accel != 0) {
      released_element = watch.release_candidate();
      if (released_element >= 0) {
        watch.place(released_element, watch.release_to[z(released_element)], f_.tau_rows, f_.tau_columns);
      } else {
        pinned_element = watch.candidate();
        if (pinned_element >= 0) pinned_at = watch.pin(pinned_element, f_.tau_rows, f_.tau_columns);
      }
    }
    if (t % accel == 0 && !redo) {
      double ratio = sigma_estimated && s1 != s2h ? (f_.sigma_squared - s1) / (s1 - s2h) : 0.0;
      if (!std::isfinite(ratio)) ratio = 0.0;
      if (accelerate_tau(r, c, ratio, f_.tau_rows, tr1, tr2, f_.tau_columns, tc1, tc2, watch) == 1) {
        accelerated = true;
        if (sigma_estimated) f_.sigma_squared = (f_.sigma_squared - s1) / (1.0 - ratio) + s1;
        if (!positive_definite(r, f_.tau_rows.data()) || !positive_definite(c, f_.tau_columns.data()) ||
            !(f_.sigma_squared > 0.0)) {
          f_.tau_rows = tr_backup;
          f_.tau_columns = tc_backup;
          f_.sigma_squared = s_backup;
          redo = true;
          continue;
        }
      }
    }
    const bool trial = pinned_element >= 0 || released_element >= 0;
    if (trial) shifted = {tr1, tr2, tc1, tc2};  // put back if the trial is taken back
    if (!accelerated) {
      tr2 = tr1;
      tr1 = f_.tau_rows;
      tc2 = tc1;
      tc1 = f_.tau_columns;
    }
    redo = false;
    if (f_.sigma_squared < 0.0) fatal_error(e_, 15);
    e_step(st);
    const double s2 = f_.sigma_squared;
    const Vec tr_at = f_.tau_rows, tc_at = f_.tau_columns;  // the point of the E-step
    Vec tr_new, tc_new;
    double s_em = 0.0;
    m_step(st, tr_new, tc_new, s_em);
    Vec gamma_before = f_.gamma, a_before = f_.a_inverse;
    if (!gls(st)) {
      rep_printf(e_, "V11(GLS) is not positive-definite!\n");
      fatal_error(e_, 11);
    }
    const double L = likelihood(st);
    const double s_new = sigma_estimated ? s_em : s2;
    const bool tr_ok = positive_definite(r, tr_new.data()), tc_ok = positive_definite(c, tc_new.data());
    // From the boundary, an EM step that raises the element or moves its
    // covariances enough shows the likelihood rising inwards: the maximum is
    // not at the boundary.
    const bool leaves_boundary =
        pinned_element >= 0 &&
        watch.leaves(pinned_element, pinned_at, f_.tau_rows, f_.tau_columns, tr_new, tc_new,
                     static_cast<double>(pinned_element < r ? f_.J : f_.K), 1.0e-4 * stopval * std::fabs(L));
    if (!(tr_ok && tc_ok && s_new > 0.0 && L >= previous) || leaves_boundary) {
      if (accelerated || trial) {
        f_.tau_rows = tr_backup;
        f_.tau_columns = tc_backup;
        f_.sigma_squared = s_backup;
        f_.gamma = gamma_before;
        f_.a_inverse = a_before;
        if (pinned_element >= 0) {
          watch.pinned[z(pinned_element)] = 0.0;
          watch.refused[z(pinned_element)] = watch.diagonal(pinned_element, tr_backup, tc_backup);
        }
        if (released_element >= 0) watch.release_refused(released_element);
        discard_math_errors();  // the values of the step taken back are not used
        if (trial) {
          tr1 = std::move(shifted[0]);
          tr2 = std::move(shifted[1]);
          tc1 = std::move(shifted[2]);
          tc2 = std::move(shifted[3]);
        }
        redo = true;
        continue;
      }
      if (!(tr_ok && tc_ok && s_new > 0.0)) {
        Vec scratch(z(std::max(r, c) * std::max(r, c)));
        if (!invert(r, tr_new.data(), scratch.data())) fatal_error(e_, 12, "Tau(rows)");
        if (!invert(c, tc_new.data(), scratch.data())) fatal_error(e_, 12, "Tau(columns)");
        const bool rows_bad = !tr_ok;
        const Vec& bad = rows_bad ? tr_new : tc_new;
        const int n = rows_bad ? r : c;
        if ((!tr_ok || !tc_ok) && mat_corr_out_of_range(n, bad.data(), n) != 0) {
          print_tau_correlations(e_, n, bad.data(), rows_bad ? "Tau(rows)" : "Tau(columns)",
                                 rows_bad ? s_.row_effect_names : s_.column_effect_names,
                                 rows_bad ? s_.row_effect_labels : s_.column_effect_labels, n);
        }
        fatal_error(e_, 15);
      }
    }
    if (released_element >= 0) {
      watch.pinned[z(released_element)] = 0.0;
      watch.release_to[z(released_element)] = 0.0;
    }
    if (pinned_element < 0) {
      watch.check_pins(f_.tau_rows, f_.tau_columns, tr_new, tc_new, static_cast<double>(f_.J),
                       static_cast<double>(f_.K), 1.0e-4 * stopval * std::fabs(L));
    }
    if (accelerated || trial) em_steps_.clear();
    if (em_steps_.size() >= 6) em_steps_.erase(em_steps_.begin());
    em_steps_.emplace_back();
    for (int i = 0; i < r * r; ++i) em_steps_.back().push_back(tr_new[z(i)] - f_.tau_rows[z(i)]);
    for (int i = 0; i < c * c; ++i) em_steps_.back().push_back(tc_new[z(i)] - f_.tau_columns[z(i)]);
    em_steps_.back().push_back(s_new - s2);
    for (int k = 0; k < f_.p; ++k) em_steps_.back().push_back(f_.gamma[z(k)] - gamma_before[z(k)]);
    s2h = s1;
    s1 = s2;
    f_.sigma_squared = s_new;
    f_.tau_rows = tr_new;
    f_.tau_columns = tc_new;
    f_.row_effects = st.bstar;
    f_.column_effects = st.cstar;
    f_.v_inverse = st.column_blocks;
    f_.likelihood = L;
    history.emplace_back(t, L);
    const bool jumped = accelerated || trial;
    watch.record(!jumped, f_.tau_rows, f_.tau_columns);
    if (trial) trail = {};
    trail[2] = std::move(trail[1]);
    trail[1] = std::move(trail[0]);
    trail[0] = variance_parameters(r, c, f_.tau_rows, f_.tau_columns, f_.sigma_squared, sigma_estimated, watch);
    if (trial) gamma_trail = {};
    gamma_trail[2] = std::move(gamma_trail[1]);
    gamma_trail[1] = std::move(gamma_trail[0]);
    gamma_trail[0] = f_.gamma;
    if (t >= 2) {
      const double gain = L - previous;
      double d = 100.0 * gain / std::fabs(previous);
      // EM gains shrink geometrically, and when they shrink slowly the last
      // gain understates what is left: the test takes the gains still to
      // come, gain / (1 - rate).  The rate is the slowest of the ratio of the
      // last two gains, the one found before it (the ratio of small gains is
      // noisy) and the squared step ratio of every variance parameter still
      // moving (a slow parameter adds little to the gain while a faster one
      // settles).  Only EM steps count, not the first step after an
      // extrapolation or a boundary trial when the acceleration period leaves
      // room; without a rate below 1 the iteration cannot pass.
      const bool settled = accelerated_at + 1 < t && (accel < 4 || accelerated_at + 2 < t) && t >= 3;
      double rate = 1.0;
      if (std::fabs(d) >= 1e-10 && settled && previous_gain > 0.0 && gain > 0.0) {
        rate = gain / previous_gain;
        const double slowest = std::max({rate, previous_rate, std::pow(slowest_step_ratio(trail), 2)});
        previous_rate = rate;
        rate = slowest;
      } else if (settled && previous_gain > 0.0 && gain > 0.0) {
        rate = std::max({gain / previous_gain, previous_rate, std::pow(slowest_step_ratio(trail), 2)});
      }
      if (std::fabs(d) < 1e-10) {
        d = 1e-10;
      } else {
        d = rate < 1.0 ? d / (1.0 - rate) : stopval + 1.0;
      }
      // The printed digits settled: what is still to come of every variance
      // parameter (printed to 5 decimals), every gamma and the deviance (6
      // decimals each) stays below a hundredth of the last digit.  A parameter
      // step shrinks at the square root of the rate of the gains.  A change
      // of the likelihood at its rounding needs no more, nor does an EM that
      // crawls (a rate above 0.99, as towards a singular Tau), where the
      // digits would take hundreds of iterations.  The inner fits of a
      // nonlinear outcome are settled by the macro iterations instead.
      bool at_rounding = std::fabs(gain) <= 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(L);
      // The likelihood sums terms far larger than itself (y'y / sigma^2 above
      // all), so its changes at the maximum are rounding noise of either sign
      // and of their size: such a change with every estimate standing still
      // to a hundredth of its last printed digit is none.
      if (!at_rounding && std::fabs(gain) <= 64.0 * std::numeric_limits<double>::epsilon() * likelihood_size(st) &&
          standing_still(trail, gamma_trail)) {
        at_rounding = true;
        d = 1e-10;
      }
      if (d <= stopval && !at_rounding && !s_.nonlinear_run && !(rate > 0.99 && rate < 1.0)) {
        double steps = rate < 1.0 && trail[1].size() == trail[0].size() ? 0.0 : 1.0e300;
        for (std::size_t i = 0; i < trail[0].size() && i < trail[1].size(); ++i) {
          steps = std::max(steps, std::fabs(trail[0][i] - trail[1][i]) / 1e-5);
        }
        for (std::size_t k = 0; k < f_.gamma.size(); ++k) {
          steps = std::max(steps, std::fabs(f_.gamma[k] - gamma_before[k]) / 1e-6);
        }
        const double left =
            rate < 1.0 ? std::max(steps / (1.0 - std::sqrt(rate)), 2.0 * gain / (1.0 - rate) / 1e-6) : 1.0e300;
        if (!(left < 0.01)) d = stopval + 1.0;
      }
      // A criterion below the rounding of the likelihood is met by a change within it.
      if (d <= std::max(stopval, 1e-10) && d >= 0.0 && t != numit) ++converged;
      previous_gain = gain;
    }
    if (jumped) accelerated_at = t;
    previous = L;
    if (iteration_interrupt_requested()) {
      // an interrupt that no one can be asked about ends the run (the earlier report stays)
      const bool asked = someone_to_ask(e_);
      if (!asked) take_default_answer(e_, "\nThe iterations were interrupted.", "the run ends here (the answer 1)");
      if (!asked || ask_int(e_, 0, 1, "Enter 0 to stop iterating, 1 to exit now") == 1) error_stop(e_);
      ++converged;
      ++keyboard;
      clear_interrupt_request();
      install_iteration_interrupt();
    }
    if (t == numit && converged == 0 && keyboard == 0 && !s_.nonlinear_run) {
      bool more = s_.continue_policy == 1;
      if (s_.continue_policy == 2) {
        more = ask_at_iteration_limit(e_, "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                          "not converged.") != 0;
      }
      if (more) {
        con_printf(e_, "Setting number of iterations to 10000.\n\n");
        numit = 10000;
        converged = 0;
      }
    }
    check_math_errors(e_, format_text("the EM iterations (iteration %d)", t));
    if (!e_.report.is_console) con_printf(e_, "The value of the likelihood function at iteration %d = %lE\n", t, L);
    const bool numit_reached = t == numit;
    // A linear fit finishes by Newton steps once the criterion stops it or EM has brought it within
    // reach, the bound of its last E-step showing the maximum within a standard error of every
    // parameter (EM's rate slows as the data grow, Newton steps do not). The finishing steps end
    // with the final-point test at the settled point. A variance the boundary watch holds at 0 has
    // had its own test (the likelihood does not rise from it). Where the steps cannot settle the
    // point (as where EM crawls towards a singular Tau), the EM iterations go on from where they
    // left it, and the steps are tried again after twice as many iterations as the time before;
    // a fit that never settles ends at its limit of iterations with the warning.
    std::string failure;
    const bool held = std::any_of(watch.pinned.begin(), watch.pinned.end(), [](double v) { return v != 0.0; });
    const bool settles = !numit_reached && keyboard == 0 && !s_.nonlinear_run && !held;
    if (converged != 0 && settles && t < settle_after) converged = 0;
    bool within_reach = false;
    if (converged == 0 && settles && !jumped && settle_failures == 0) {
      engines::FinalPointThresholds reach;
      reach.max_step_se = 1.0;
      reach.max_rise_digits = HUGE_VAL;
      within_reach = passes_at_last_e_step(tr_at, tc_at, s2, gamma_before, f_.gamma, reach);
    }
    if ((converged != 0 || within_reach) && settles) {
      failure = settle_point(st, tr_at, tc_at, s2, gamma_before, s_.do_fisher != 0 || f_.J * r + kc_ <= 400);
      if (!failure.empty()) {
        ++settle_failures;
        settle_after = t + (1 << std::min(settle_failures, 12));
        failure.clear();
        final_information_.clear();
        converged = 0;
        accelerated_at = t;
        em_steps_.clear();
        trail = {};
        gamma_trail = {};
        tr1 = tr2 = f_.tau_rows;
        tc1 = tc2 = f_.tau_columns;
        s1 = s2h = f_.sigma_squared;
      } else {
        reported = true;
        if (converged == 0) ++converged;
      }
    }
    bool finished = false;
    if (t == numit || (s_.debug == 0 && t > 5 && converged != 0)) {
      finished = true;
      if (s_.full_output) {
        rep_printf(e_, "%s%s%s", dots.c_str(), dots.c_str(), dots.c_str());
        const int before = std::min(t - 5, 4);
        const std::size_t n = history.size();
        for (int k = before; k >= 1; --k) {
          const auto& [it, value] = history[n - 1 - static_cast<std::size_t>(k)];
          rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", it, value);
        }
      }
    }
    if (numit_reached) ++converged;
    if (s_.debug != 0 || converged != 0 || finished) {
      print_results_block(t, converged != 0, numit_reached, keyboard != 0, failure);
    }
    if (s_.nonlinear_run && (s_.debug != 0 || converged != 0 || finished || t <= 5) && (s_.full_output || converged != 0)) {
      rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", t, L);
    }
    if (history.size() > 5) history.erase(history.begin());
    keyboard_stop_ = keyboard != 0;
    if (converged != 0 || t + 1 > numit) break;
    ++t;
  }
  if (!reported) evaluate_reported_point(st);
}

void CrossedEstimator::evaluate_reported_point(EmStep& st) {
  e_step(st);
  if (!gls(st)) {
    rep_printf(e_, "V11(GLS) is not positive-definite!\n");
    fatal_error(e_, 11);
  }
  e_step(st);  // with those gammas
  f_.likelihood = likelihood(st);
  f_.row_effects = st.bstar;
  f_.column_effects = st.cstar;
  f_.v_inverse = st.column_blocks;
}

}  // namespace trv::txk2::crossed
