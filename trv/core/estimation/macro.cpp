#include "estimation/macro.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <unistd.h>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_point.h"
#include "estimation/iteration_control.h"
#include "estimation/laplace.h"
#include "estimation/quadrature.h"
#include "estimation/still_to_come.h"
#include "estimation/zero_tau.h"
#include "shared/settle.h"
#include "model/command_file.h"
#include "results/averages.h"
#include "results/tests.h"

namespace trv {

namespace {

// Macro iterations that settle a fixed point at most, and the Newton steps that settle a maximum.
constexpr int max_settle_iterations = 50;
constexpr int max_finishing_steps = 50;
// Halvings of a Laplace-8 step after which the likelihood fell.
constexpr int max_step_halvings = 30;

// Contrast tests on s2 V_g.
void contrasts(ResultsContext& rc, const EstimationState& st, int g) {
  const ModelSpec& m = rc.m;
  if (!m.hypotheses_on || m.contrast_rows.empty()) return;
  std::vector<double> actual(st.gamma_cov);
  for (double& v : actual) v *= st.sigma_squared;
  test_contrasts(rc.e, m, rc.labels, g, st.gamma.data(), actual.data(), g);
}

// The limit of the unit-specific macro iterations: continue (the count
// becomes 10000), or the warning on the report (also when the question was
// answered no or by the end of the input).
void macro_limit(Engine& e, const ModelSpec& m, EstimationState& st) {
  bool go_on = m.continue_at_limit == 1;
  if (m.continue_at_limit == 2) {
    go_on = ask_at_iteration_limit(e,
                                   "\nThe maximum number of macro iterations has been reached, but the analysis has\n"
                                   "not converged.") != 0;
  }
  if (go_on) {
    con_printf(e, "Setting number of macro iterations to 10000.\n\n");
    e.run.max_macro_iterations = 10000;
    st.iterations_stopped = 0;
  } else {
    warn_stopped_prior_to_convergence(e, true);
  }
}

// A stage's failure: the report returns to the last results and gets the
// stage's message (and the reason a step was refused, also on the console);
// the later stages are skipped and the run ends with status 1.
void stage_failure(Engine& e, EstimationState& st, const char* what, const char* result) {
  rewind_report(e);
  rep_printf(e, "\n%s is unable to compute a maximum likelihood estimate within\n", what);
  rep_printf(e, "the parameter space.  Unable to produce %s results.\n\n", result);
  if (!st.laplace_fault.empty()) {
    if (!e.report.is_console) con_printf(e, "\n%s", st.laplace_fault.c_str());
    rep_printf(e, "%s\n", st.laplace_fault.c_str());
    st.laplace_fault.clear();
  }
  mark_report_position(e);
  ++e.run.failed_stages;
}

// The estimates a stage started from, put back when it fails.
struct StageStart {
  std::vector<double> gamma, tau, modes, gamma_cov;
  explicit StageStart(const EstimationState& st)
      : gamma(st.gamma), tau(st.tau), modes(st.eb_residuals), gamma_cov(st.gamma_cov) {}
  void restore(EstimationState& st) const {
    st.gamma = gamma;
    st.tau = tau;
    st.eb_residuals = modes;
    st.gamma_cov = gamma_cov;
  }
};

// The end of a stage: its estimates kept, the deviance of its likelihood,
// its PRINTVARIANCE-COVARIANCE files.
void end_stage(MacroPassContext& c, EstimationState& st, double likelihood, const StageFiles& files) {
  write_stage_variance_files(c.rc.e, c.m, files, c.pass.r, c.pass.g, st);
  if (c.rc.e.average_stream != nullptr && c.pass.r > 0) {
    const int r = c.pass.r, L = r * (r + 1) / 2;
    AverageFit fit;
    fit.tau = st.tau;
    if (files.with_information) {
      fit.tau_information.assign(static_cast<std::size_t>(L) * static_cast<std::size_t>(L), 0.0);
      for (int a = 0; a < L && st.vc_covariance.size() >= static_cast<std::size_t>(L) * (L + 1); ++a) {
        for (int b = 0; b < L; ++b) {
          fit.tau_information[static_cast<std::size_t>(a * L + b)] = st.vc_covariance[static_cast<std::size_t>(a * (L + 1) + b)];
        }
      }
    }
    int usable = 0;
    fit.reliabilities = ols_reliabilities(c.rc.e, c.pass, st.tau.data(), st.sigma_squared,
                                          c.weighted ? &c.d.level2_weights : nullptr, usable);
    fit.gamma = st.gamma;
    fit.gamma_cov = st.gamma_cov;
    std::string& block = files.with_information ? st.laplace_average_block : st.em_laplace_average_block;
    block = average_stage_block(true, files.with_information, r, c.pass.g, fit);
  }
  st.laplace_gamma = st.gamma;
  print_deviance_statistics(c.rc.e, c.m, c.pass.r, c.pass.g, likelihood);
  mark_report_position(c.rc.e);
}

// The line after the results of a stage whose iterations ran out: the keyword that raises its limit.
void name_limit_keyword(Engine& e, const char* stage, int limit, const std::string& keyword) {
  const std::string raise = format_text("The %s iterations stopped at the limit of %d iterations; raise it with %s:Y,n "
                                        "(n iterations at most).",
                                        stage, limit, keyword.c_str());
  rep_printf(e, "\n%s\n", raise.c_str());
  if (!e.report.is_console) con_printf(e, "%s\n", raise.c_str());
}

// A Laplace stage whose steps ran out at a point that fails its final-point
// test: the reason on the console and, where its last results block did not
// say so before the estimates (`in_block`), on the report; the run ends with
// status 1.
void warn_short_of_maximum(Engine& e, const std::string& failure, bool in_block) {
  if (!in_block) rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", failure.c_str());
  if (!e.report.is_console) con_printf(e, "\n%s\n", failure.c_str());
  ++e.run.failed_stages;
}

// A Laplace-type stage at the maximum without random effects (Tau = 0, which st holds): its results
// block, the test of that maximum and the end of the stage.
void end_zero_tau_stage(MacroPassContext& c, EstimationState& st, const ZeroTauFit& fit, int order, int em_order,
                        const StageFiles& files) {
  print_zero_tau_stage_results(c, st, order, em_order, fit.steps, fit.loglik);
  const std::string failure = zero_tau_point_failure(fit);
  if (!failure.empty()) warn_short_of_maximum(c.rc.e, failure, false);
  end_stage(c, st, fit.loglik, files);
}

// Whether the maximum of a stage lies at Tau = 0, the model without random effects: its likelihood
// does not rise from there into the parameter space and is no lower than `reached` (that of the
// point the stage reached; NaN: none).  Then st is held there.  `fit` gets the model without random
// effects from the gammas in st (its fault where it cannot be had).
bool zero_tau_maximum(MacroPassContext& c, EstimationState& st, double reached, ZeroTauFit& fit) {
  if (!stage_zero_tau_fit(c, st, fit) || fit.rises) return false;
  if (std::isfinite(reached) && fit.loglik < reached - 1e-9 * std::max(std::fabs(reached), 1.0)) return false;
  hold_zero_tau(st, fit, c.pass.r);
  return true;
}

// The reason a stage started at Tau = 0, where its likelihood rises into the parameter space,
// gives for ending without a maximum.
std::string left_boundary_fault(const char* stage) {
  return format_text("The %s stage started from Tau = 0 (the quasi-likelihood fit held it there), from where its\n"
                     "likelihood rises into the parameter space, and reached no maximum inside it.\n",
                     stage);
}

// A stage started at Tau = 0: its maximum there where its likelihood does not rise from it (the
// stage's results block printed: 1), else st a little way inside (0); -1 where the model without
// random effects cannot be had (the fault in st.laplace_fault).
int start_from_zero_tau(MacroPassContext& c, EstimationState& st, int order, int em_order, const StageFiles& files) {
  ZeroTauFit fit;
  if (!stage_zero_tau_fit(c, st, fit)) {
    st.laplace_fault = fit.fault;
    return -1;
  }
  if (!fit.rises) {
    hold_zero_tau(st, fit, c.pass.r);
    end_zero_tau_stage(c, st, fit, order, em_order, files);
    return 1;
  }
  start_inside_zero_tau(st, fit, c.pass.r, c.pass.units);
  return 0;
}

// Whether a Laplace stage's finishing steps go on after `extra` of them: the first is always taken,
// the others while the point fails its test or its step is above settled_distance_se standard errors.
bool finishing_goes_on(const EstimationState& st, int extra) {
  return extra < max_finishing_steps &&
         (extra == 0 || !st.laplace_step_failure.empty() || st.laplace_step_se > settled_distance_se);
}

// Why `steps` finishing steps of a Laplace stage left a point that is not the solution: it fails its
// test, or its step is still above the criterion ("" where they settled).
std::string finishing_shortfall(const EstimationState& st, const char* stage, int steps) {
  if (!st.laplace_step_failure.empty()) {
    return format_text("The %s finishing steps ended in %d steps at a point that fails its test. ", stage, steps) +
           st.laplace_step_failure;
  }
  if (st.laplace_step_se > settled_distance_se) {
    return format_text("The %s stage did not settle at its maximum in %d finishing steps after its point "
                       "passed its test: the last step was %.3g of a standard error.",
                       stage, steps, st.laplace_step_se);
  }
  return {};
}

// The Laplace-6 stage; false when it failed.
bool laplace6_stage(MacroPassContext& c, EstimationState& st) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  const int r = c.pass.r;
  con_printf(e, "\n");
  double likelihood = -1.0;
  st.laplace_damping = -1.0;
  st.laplace_tight_modes = false;
  st.laplace_step_failure.clear();
  // A failed stage produces no results: the later passes start from the
  // estimates it started from, not from a step it could not complete.
  const StageStart start(st);
  const StageFiles files = {"tauvcl6.dat", "gamvcl.dat", true};
  // A start at Tau = 0 (the quasi-likelihood fit held it there): that maximum where the likelihood
  // does not rise from it, else the steps start a little way inside.
  const bool from_zero = tau_all_zero(st, r) || st.tau_held_zero;
  const int first_counter = st.laplace6_counter;
  auto fail = [&] {
    // steps that leave the parameter space or cannot be made where the maximum is at Tau = 0
    ZeroTauFit fit;
    if (!from_zero) {
      const double reached = st.laplace6_counter > first_counter ? likelihood : NAN;
      st.gamma = start.gamma;
      if (zero_tau_maximum(c, st, reached, fit)) {
        st.laplace_fault.clear();
        end_zero_tau_stage(c, st, fit, 6, 0, files);
        return true;
      }
    }
    if (from_zero) st.laplace_fault += left_boundary_fault("Laplace-6");
    stage_failure(e, st, "Fisher scoring", "Laplace");
    ++st.laplace_failures;
    start.restore(st);
    return false;
  };
  if (from_zero) {
    const int started = start_from_zero_tau(c, st, 6, 0, files);
    if (started < 0) {
      stage_failure(e, st, "Fisher scoring", "Laplace");
      ++st.laplace_failures;
      return false;
    }
    if (started > 0) return true;
  }
  const int limit = m.laplace6_iterations;
  while (m.laplace6_iterations-- >= 1) {
    const double damping = st.laplace_damping;
    const int steps = st.laplace6_counter;
    if (laplace6_iteration(c, st, 0, likelihood) != 0) return fail();
    // A step that had to be damped further is no sign of convergence: the
    // next test compares with a missing gamma and fails.  A call that found
    // no step within the damping limit left gamma where it was and ends the
    // stage through the test.
    const bool damped_step = st.laplace_damping > damping && st.laplace6_counter > steps;
    if (damped_step && !st.previous_gamma.empty()) st.previous_gamma[0] = missing_value;
    if ((macro_convergence_test(m, st, r) != 0 && st.laplace_step_failure.empty()) || st.stopped_from_keyboard) break;
  }
  // A point that passed its test settles: steps not counted against the limit, each mode settled to
  // 1e-6 of its posterior standard deviation (the likelihood printed is that of exact modes), until
  // the step is below settled_distance_se standard errors.
  // The first of those steps is the point's own Newton step, undamped.
  const bool settle = st.laplace_step_failure.empty() && !st.stopped_from_keyboard;
  if (settle) {
    st.laplace_tight_modes = true;
    st.laplace_damping = -1.0;
  }
  int extra = 0;
  for (; settle && finishing_goes_on(st, extra); ++extra) {
    if (laplace6_iteration(c, st, 2, likelihood) != 0) return fail();
  }
  const std::string short_of_maximum = m.laplace6_iterations <= 0 ? st.laplace_step_failure : std::string();
  // Finishing steps that run out at a point that fails its test, or short of the criterion, leave a
  // point that is not the solution.
  const std::string unsettled =
      settle && short_of_maximum.empty() ? finishing_shortfall(st, "Laplace-6", extra) : std::string();
  // Damped steps reported the damped information: the standard errors are
  // taken again at the final estimates.  A stage that ends short of its
  // maximum prints its last results again, after its W_A_R_N_I_N_G line.
  if (st.laplace_damping != -1.0 || !short_of_maximum.empty()) {
    st.laplace_damping = -1.0;
    if (laplace6_iteration(c, st, 1, likelihood) != 0) return fail();
  }
  if (!short_of_maximum.empty()) {
    warn_short_of_maximum(e, short_of_maximum, true);
    name_limit_keyword(e, "Laplace-6", limit, "LAPLACE6");
  } else if (!unsettled.empty()) {
    warn_short_of_maximum(e, unsettled, false);
  }
  end_stage(c, st, likelihood, files);
  return true;
}

// The Laplace-8 stage (a step that cannot be made, or a fall of its likelihood, ends it); false
// when its likelihood cannot be right.
bool laplace8_stage(MacroPassContext& c, EstimationState& st) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  const int r = c.pass.r;
  con_printf(e, "\n");
  const StageStart start(st);
  double likelihood = NAN;
  st.laplace_tight_modes = false;
  st.laplace_step_failure.clear();
  bool closing = false;
  const int limit = m.laplace8_iterations;
  const StageFiles files = {"tauvcl8.dat", "gamvcl8.dat", true};
  const bool from_zero = tau_all_zero(st, r) || st.tau_held_zero;
  // A stage that ends short where the maximum is at Tau = 0 (the model without random effects):
  // that maximum, its results and the end of the stage.
  auto zero_tau_end = [&] {
    if (from_zero || st.stopped_from_keyboard) return false;
    ZeroTauFit fit;
    const std::vector<double> reached_gamma = st.gamma;
    st.gamma = start.gamma;
    if (!zero_tau_maximum(c, st, likelihood, fit)) {
      st.gamma = reached_gamma;
      return false;
    }
    st.laplace_fault.clear();
    st.laplace_average_block.clear();
    end_zero_tau_stage(c, st, fit, 8, 0, files);
    return true;
  };
  auto fail = [&] {
    if (zero_tau_end()) return true;
    if (from_zero) st.laplace_fault += left_boundary_fault("Laplace-8");
    stage_failure(e, st, "Fisher scoring", "Laplace-8");
    ++st.laplace_failures;
    st.laplace_average_block.clear();
    start.restore(st);
    return false;
  };
  if (from_zero) {
    const int started = start_from_zero_tau(c, st, 8, 0, files);
    if (started < 0) {
      stage_failure(e, st, "Fisher scoring", "Laplace-8");
      ++st.laplace_failures;
      return false;
    }
    if (started > 0) return true;
  }
  // A call that could make no step from a point that fails its test (or from any point, once the
  // stage settles) leaves the stage short of its maximum.
  bool stuck = false;
  // A step after which the likelihood fell, from a point short of the maximum, is halved (the call
  // after it takes the likelihood at the half); where halving cannot raise it the stage is stuck at
  // the point the step started from.
  int halvings = 0;
  const auto halve = [&] {
    if (++halvings > max_step_halvings) {
      st.gamma = st.previous_gamma;
      st.tau = st.previous_tau;
      return false;
    }
    for (std::size_t k = 0; k < st.gamma.size(); ++k) st.gamma[k] = 0.5 * (st.gamma[k] + st.previous_gamma[k]);
    for (std::size_t k = 0; k < st.tau.size(); ++k) st.tau[k] = 0.5 * (st.tau[k] + st.previous_tau[k]);
    return true;
  };
  while (m.laplace8_iterations-- >= 1) {
    const int step = laplace8_iteration(c, st, likelihood);
    if (step == 3) {
      if (halve()) continue;
      stuck = true;
      break;
    }
    halvings = 0;
    closing = step == 2;
    if (step < 0) return fail();
    if (step == 0) stuck = !st.laplace_step_failure.empty();
    if (step == 0 || closing) break;
    if ((macro_convergence_test(m, st, r) != 0 && st.laplace_step_failure.empty()) || st.stopped_from_keyboard) break;
  }
  // A point that passed its test settles (also one reached by a step that lowered the likelihood):
  // steps not counted against the limit, each mode settled to 1e-6 of its posterior standard
  // deviation, going on from a point that fails its test, until the step is below
  // settled_distance_se standard errors (a fall of the likelihood ends them there).
  const bool settle = !stuck && st.laplace_step_failure.empty() && !st.stopped_from_keyboard;
  if (settle) {
    st.laplace_tight_modes = true;
    closing = false;
  }
  int extra = 0;
  for (; settle && !closing && finishing_goes_on(st, extra); ++extra) {
    const int step = laplace8_iteration(c, st, likelihood);
    if (step == 3) {
      if (halve()) continue;
      stuck = true;
      break;
    }
    halvings = 0;
    if (step < 0) return fail();
    closing = step == 2;
    if (step == 0) {
      stuck = true;
      break;
    }
  }
  // The reason the stage ends short of the solution, if it does; where the last results block said it
  // before the estimates (a point that fails its test at the limit or where the likelihood fell),
  // the report does not say it again.
  std::string short_of_maximum;
  bool in_block = false;
  if (st.stopped_from_keyboard) {
    // the user ended the stage
  } else if (stuck) {
    short_of_maximum = "The Laplace-8 steps stopped at a point that is not the solution: no step could be made from it.";
    if (!st.laplace_step_failure.empty()) short_of_maximum += " " + st.laplace_step_failure;
  } else if ((m.laplace8_iterations <= 0 || closing) && !st.laplace_step_failure.empty()) {
    short_of_maximum = st.laplace_step_failure;
    in_block = true;
    if (!closing && !settle) name_limit_keyword(e, "Laplace-8", limit, "LAPLACE8");
  } else {
    short_of_maximum = finishing_shortfall(st, "Laplace-8", extra);
  }
  // A stage stuck at its first call printed no results of its own: it failed.
  if (stuck && std::isnan(likelihood)) return fail();
  if (!short_of_maximum.empty()) {
    if (zero_tau_end()) return true;
    if (from_zero && stuck) short_of_maximum += " " + left_boundary_fault("Laplace-8");
    warn_short_of_maximum(e, short_of_maximum, in_block);
  }
  if (std::isnan(likelihood)) likelihood = 0.0;  // no iteration ran
  end_stage(c, st, likelihood, files);
  return true;
}

// The largest relative change of gamma and of the distinct Tau elements
// from their previous values (a value that was 0 counts by its absolute
// change).
double largest_relative_change(const EstimationState& st, int r) {
  double largest = 0.0;
  auto add = [&](double current, double previous) {
    const double scale = previous != 0.0 ? std::fabs(previous) : 1.0;
    largest = std::max(largest, std::fabs(current - previous) / scale);
  };
  for (std::size_t k = 0; k < st.gamma.size() && k < st.previous_gamma.size(); ++k) add(st.gamma[k], st.previous_gamma[k]);
  const std::size_t rr = static_cast<std::size_t>(r) * static_cast<std::size_t>(r);
  if (st.tau.size() >= rr && st.previous_tau.size() >= rr) {
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l <= k; ++l) {
        const std::size_t i = static_cast<std::size_t>(k * r + l);
        add(st.tau[i], st.previous_tau[i]);
      }
    }
  }
  return std::isfinite(largest) ? largest : HUGE_VAL;
}

// EM-Laplace iterations converge linearly, often slowly: a small change
// per iteration can leave the estimates far from the fixed point.  The
// stage ends when the distance that is left, the change times 1 / (1 - rate)
// with the rate the ratio of the last two changes, is below 1e-4 of
// `stop_macro` for every estimate (1e-8 at the default, which settles the
// printed digits) and below 1e-2 of that for the likelihood, or when the
// change is below the rounding of the quantities.
struct EmConvergence {
  double tolerance;
  double previous_change = NAN, previous_likelihood = NAN, previous_likelihood_change = NAN;
  explicit EmConvergence(double stop_macro) : tolerance(std::max(1e-4 * stop_macro, 0.0)) {}
  static double distance_left(double change, double previous) {
    return still_to_come(change, change_rate(change, previous));
  }
  bool converged(double change, double likelihood) {
    const double l_change = std::isfinite(previous_likelihood)
                                ? std::fabs(likelihood - previous_likelihood) / std::max(std::fabs(likelihood), 1e-300)
                                : HUGE_VAL;
    const bool settled = change <= rounding ||
                         (distance_left(change, previous_change) <= tolerance &&
                          (l_change <= rounding || distance_left(l_change, previous_likelihood_change) <= 1e-2 * tolerance));
    previous_change = change;
    previous_likelihood = likelihood;
    previous_likelihood_change = l_change;
    return settled;
  }
  // A relative change this small is the rounding of the estimates.
  static constexpr double rounding = 1e-13;
};

// The final-point test of an EM-Laplace fixed point.  The metric is that of
// the printed covariance of gamma and, for Tau, of its complete-data
// information (the random effects as if observed, which holds more than the
// data do: a stricter measure).  The point is where the last iteration
// started, the step that iteration's and the step still to go that step over
// one minus the rate at which the steps shrink (from their lengths in the
// metric: `lengths`, those of the steps before in a row, oldest first).
struct EmLaplacePoint {
  std::string failure;        // "" when the point passes or cannot be tested
  double length = -1.0;       // of this step (-1: not measured)
  double distance = HUGE_VAL;  // the step still to go, in standard errors (HUGE_VAL: not known)
};
EmLaplacePoint em_laplace_point(const MacroPassContext& c, const EstimationState& st,
                                const std::vector<double>& lengths) {
  const int r = c.pass.r, g = c.pass.g, L = r * (r + 1) / 2;
  const std::size_t n = static_cast<std::size_t>(g + L), rr = static_cast<std::size_t>(r) * static_cast<std::size_t>(r);
  EmLaplacePoint out;
  std::vector<double> gamma_information;
  const std::vector<double> tau_information = tau_complete_information(r, st.previous_tau, c.pass.units);
  if (st.gamma_cov.size() != static_cast<std::size_t>(g) * static_cast<std::size_t>(g) || tau_information.empty() ||
      st.previous_gamma.size() < static_cast<std::size_t>(g) || st.previous_tau.size() < rr || st.tau.size() < rr ||
      g < 1) {
    return out;
  }
  gamma_information.assign(st.gamma_cov.size(), 0.0);
  std::vector<double> work(std::max<std::size_t>(static_cast<std::size_t>(g) * static_cast<std::size_t>(g + 1) / 2, 3));
  if (sym_inverse_packed(g, st.gamma_cov.data(), gamma_information.data(), work.data(), g, g) != 0) return out;
  TrvFinalPoint p;
  for (int k = 0; k < g; ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.gamma.assign(st.previous_gamma.begin(), st.previous_gamma.begin() + g);
  for (int k = 0; k < r; ++k) p.tau_names.push_back(std::string(1, c.rc.labels.random.letter) + std::to_string(k));
  p.tau.assign(st.previous_tau.begin(), st.previous_tau.begin() + static_cast<std::ptrdiff_t>(rr));
  p.sigma2_estimated = false;
  std::vector<double> step(st.gamma.begin(), st.gamma.begin() + g);
  for (int k = 0; k < g; ++k) step[static_cast<std::size_t>(k)] -= p.gamma[static_cast<std::size_t>(k)];
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t cell = static_cast<std::size_t>(i * r + j);
      step.push_back(st.tau[cell] - p.tau[cell]);
    }
  p.information.assign(n * n, 0.0);
  for (std::size_t a = 0; a < static_cast<std::size_t>(g); ++a)
    for (std::size_t b = 0; b < static_cast<std::size_t>(g); ++b)
      p.information[a * n + b] = gamma_information[a * static_cast<std::size_t>(g) + b];
  for (std::size_t a = 0; a < static_cast<std::size_t>(L); ++a)
    for (std::size_t b = 0; b < static_cast<std::size_t>(L); ++b)
      p.information[(static_cast<std::size_t>(g) + a) * n + static_cast<std::size_t>(g) + b] =
          tau_information[a * static_cast<std::size_t>(L) + b];
  double length = 0.0;
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b) length += step[a] * p.information[a * n + b] * step[b];
  out.length = length;
  // the test: the rate of the last two steps (a rate not below 1, steps that do not shrink,
  // counts as 0.999)
  const double previous = lengths.empty() ? -1.0 : lengths.back();
  double rate = previous > 0.0 ? std::sqrt(length / previous) : 0.0;
  rate = std::isfinite(rate) ? std::min(rate, 0.999) : 0.999;
  const auto place = [&](double by) {
    p.next = p.gamma;
    for (int i = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j) p.next.push_back(p.tau[static_cast<std::size_t>(i * r + j)]);
    for (std::size_t a = 0; a < n; ++a) p.next[a] += step[a] / (1.0 - by);
  };
  place(rate);
  p.deviance_digit = 1e-6;
  out.failure = engines::final_point_message(test_trv_final_point(p));
  // the distance still to go: the slowest direction the steps hold shows in the rise of their
  // ratios (em_rate), the last ratio where they fall; not known while the ratios rise fast
  std::vector<double> all = lengths;
  all.push_back(length);
  const double map_rate = em_rate(all);
  if (map_rate >= 1.0 || all.size() < 3) {
    if (length != 0.0) return out;
  } else if (map_rate >= 0.0) {
    place(map_rate);
  }
  std::vector<double> newton, se;
  engines::final_point_newton_step(trv_final_point(p), newton, se, out.distance);
  if (!std::isfinite(out.distance)) out.distance = HUGE_VAL;
  return out;
}

// Iterations that settle an EM-Laplace fixed point at most.
constexpr int max_em_settle_iterations = 1000;

// The EM-Laplace stage; false when it failed.  Its criterion, and its limit, say when to test; a
// point that fails the final-point test iterates on, one that passes settles (iterations not counted
// against the limit) until the step still to go is below settled_distance_se standard errors.  A
// stage whose iterations run out short of its fixed point says so (the run ends with status 1).
bool em_laplace_stage(MacroPassContext& c, EstimationState& st) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  const int r = c.pass.r;
  con_printf(e, "\n");
  double likelihood = NAN;
  const StageStart start(st);
  const bool intercept = r == 1 && m.role(0, 0) == 1 && m.fixed(0, 0) == 0 && m.laplace_mode > 2;
  // Without a number of iterations the stage runs at most 50.
  const int limit = m.laplace_iterations > 0 ? m.laplace_iterations : default_laplace_iterations;
  EmConvergence test(m.stop_macro);
  bool converged = false, criterion_met = false, settling = false;
  int counted = 0, settled_steps = 0;
  EmLaplacePoint point;
  std::vector<double> lengths;
  double last_likelihood = HUGE_VAL, last_l_change = HUGE_VAL;
  st.laplace_tight_modes = false;
  const StageFiles files = {"tauvceml.dat", "gamvceml.dat", false};
  const int em_order = intercept ? m.laplace_mode : std::min(m.laplace_mode, 2);
  // Tau = 0 is a fixed point of the iterations (the modes 0, the records' scoring step for gamma),
  // and theirs where the likelihood does not rise from it: a stage started there (the
  // quasi-likelihood fit held Tau at 0) ends there, one started inside ends there where its
  // iterations head to it and find no fixed point of their own.
  const bool from_zero = tau_all_zero(st, r) || st.tau_held_zero;
  auto zero_tau_end = [&](bool heading) {
    if (from_zero || st.stopped_from_keyboard || !heading) return false;
    ZeroTauFit fit;
    const EstimationState reached = st;
    st.gamma = start.gamma;
    if (!zero_tau_maximum(c, st, NAN, fit)) {
      st = reached;
      return false;
    }
    st.laplace_fault.clear();
    st.em_laplace_average_block.clear();
    end_zero_tau_stage(c, st, fit, 0, em_order, files);
    return true;
  };
  // Tau heading to 0: every variance below the one before.
  auto heading_to_zero = [&] {
    if (st.previous_tau.size() < st.tau.size()) return false;
    for (int k = 0; k < r; ++k) {
      const std::size_t d = static_cast<std::size_t>(k * r + k);
      if (!(st.tau[d] < st.previous_tau[d])) return false;
    }
    return true;
  };
  if (from_zero) {
    const int started = start_from_zero_tau(c, st, 0, em_order, files);
    if (started < 0) {
      stage_failure(e, st, "EM Laplace", "EM Laplace");
      ++st.em_laplace_failures;
      return false;
    }
    if (started > 0) return true;
  }
  while (!converged) {
    st.em_corrected_modes.clear();
    // settling: each mode to 1e-6 of its posterior standard deviation too
    st.laplace_tight_modes = settling;
    // The last counted iteration's block says before its estimates whether the point it reaches fails.
    if (!settling && counted == limit - 1) st.em_laplace_closing_test = [&] { return em_laplace_point(c, st, lengths).failure; };
    const int ok = intercept ? em_laplace_iteration_intercept(c, st, likelihood)
                             : em_laplace_iteration(c, st, likelihood);
    st.em_laplace_closing_test = nullptr;
    if (ok == 0) {
      if (zero_tau_end(true)) return true;
      if (from_zero) st.laplace_fault += left_boundary_fault("EM Laplace");
      stage_failure(e, st, "EM Laplace", "EM Laplace");
      ++st.em_laplace_failures;
      start.restore(st);
      return false;
    }
    if (settling) {
      ++settled_steps;
    } else {
      ++counted;
    }
    criterion_met = test.converged(largest_relative_change(st, r), likelihood) || criterion_met;
    point = em_laplace_point(c, st, lengths);
    if (point.length >= 0.0) {
      lengths.push_back(point.length);
    } else {
      lengths.clear();
    }
    if (st.stopped_from_keyboard) break;
    const bool l_settled = likelihood_settled(likelihood, last_likelihood, last_l_change);
    if (point.failure.empty() && point.length >= 0.0 && (criterion_met || settling || counted >= limit)) {
      settling = true;
      converged = point.distance <= settled_distance_se && l_settled;
      if (!converged && settled_steps >= max_em_settle_iterations) break;
      continue;
    }
    if (counted >= limit) break;
  }
  st.laplace_tight_modes = false;
  if (converged && !st.em_corrected_modes.empty()) st.eb_residuals = st.em_corrected_modes;
  if (!converged && !st.stopped_from_keyboard && !settling && zero_tau_end(heading_to_zero())) return true;
  if (!converged && !st.stopped_from_keyboard) {
    if (settling) {
      warn_short_of_maximum(
          e,
          format_text("The EM Laplace iterations did not settle at their fixed point in %d iterations after it passed "
                      "its test: the estimates may differ from the fixed point's in their last digit.",
                      max_em_settle_iterations),
          false);
    } else {
      if (!point.failure.empty()) warn_short_of_maximum(e, point.failure, true);
      if (!criterion_met) warn_stopped_prior_to_convergence(e, false);
      name_limit_keyword(e, "EM Laplace", limit, "EMLAPLACE" + std::to_string(m.laplace_mode));
    }
  }
  end_stage(c, st, likelihood, files);
  return true;
}

// The results block of the quadrature stage.
// `failure`: the final point's failed test, said before the estimates; `rank`: the maximum has Tau
// of that rank (below r: held on the boundary, said in place of its standard errors).
void print_quadrature_results(MacroPassContext& c, const EstimationState& st, int steps, double likelihood,
                              const std::string& failure, int rank) {
  Engine& e = c.rc.e;
  const int r = c.pass.r, g = c.pass.g;
  rewind_report(e);
  rep_printf(e, "\fRESULTS FOR ADAPTIVE GAUSS-HERMITE QUADRATURE WITH %d POINTS PER RANDOM EFFECT\n(%d iterations)\n",
             c.m.agq_points, steps);
  if (!failure.empty()) {
    rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", failure.c_str());
    if (!e.report.is_console) con_printf(e, "%s\n", failure.c_str());
    ++e.run.failed_stages;
  }
  std::vector<double> se(static_cast<std::size_t>(r) * static_cast<std::size_t>(r), 0.0);
  const int L = r * (r + 1) / 2;
  for (int i = 0, k = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      const double v = st.vc_covariance[static_cast<std::size_t>(k * (L + 1) + k)];
      se[static_cast<std::size_t>(i * r + j)] = se[static_cast<std::size_t>(j * r + i)] = std::sqrt(v);
    }
  }
  const RandomLabels& labels = c.rc.labels.random;
  if (rank < r) {
    print_singular_tau_statement(e, r, rank, st.tau);
    print_labeled_matrix(e, r, r, st.tau.data(), labels, "Tau", r);
    if (rank > 0) print_tau_correlations(e, labels, r, st.tau.data(), "Tau", r);
  } else {
    print_labeled_matrix(e, r, r, st.tau.data(), labels, "Tau", r);
    print_labeled_matrix(e, r, r, se.data(), labels, "Standard Errors of Tau", r);
    print_tau_correlations(e, labels, r, st.tau.data(), "Tau", r);
  }
  con_printf(e, "The log-likelihood at the quadrature maximum is %lE\n", likelihood);
  rep_printf(e, "\nThe log-likelihood at the quadrature maximum is %lE\n\n", likelihood);
  c.rc.sigma_squared = 1.0;
  print_fixed_effects_table(c.rc, g, c.df.data(), table_mode::quadrature, st.gamma_cov.data(), st.gamma.data(),
                            c.outcome, g);
  print_odds_ratio_table(c.rc, g, c.df.data(), table_mode::quadrature, st.gamma_cov.data(), st.gamma.data());
}

// The estimates a failed stage reached after `steps` steps, for its message.
std::string reached_estimates(const EstimationState& st, int g, int r, int steps, double likelihood) {
  std::string text = format_text("The estimates reached at iteration %d (log-likelihood %lE), not a maximum:\n gamma:",
                                 steps, likelihood);
  for (int k = 0; k < g; ++k) text += format_text(" %.6f", st.gamma[static_cast<std::size_t>(k)]);
  text += "\n Tau (lower triangle):";
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) text += format_text(" %.5f", st.tau[static_cast<std::size_t>(i * r + j)]);
  }
  return text + "\n";
}

// The final-point test of a quadrature maximum with Tau held at a lower rank: the gammas and the
// cells of Tau's factor, Tau positive semi-definite.
std::string held_quadrature_point_failure(const AgqUnits& q, const EstimationState& st, const std::vector<double>& theta,
                                          const std::vector<double>& gradient, const std::vector<double>& information) {
  TrvFinalPoint p;
  for (int k = 0; k < q.g; ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.gamma.assign(st.gamma.begin(), st.gamma.begin() + q.g);
  for (std::size_t k = 0; k < q.cells.size(); ++k) {
    p.more_names.push_back("Tau factor(" + std::to_string(q.cells[k].first) + "," +
                           std::to_string(q.cells[k].second + 1) + ")");
    p.more_values.push_back(theta[static_cast<std::size_t>(q.g) + k]);
  }
  p.more_psd.push_back({"Tau", q.r, st.tau});
  p.sigma2_estimated = false;
  p.gradient = gradient;
  p.information = information;
  p.deviance_digit = 1e-6;
  return engines::final_point_message(test_trv_final_point(p));
}

// The end of the quadrature stage at the point st holds: its results, files and deviance.
bool end_quadrature_stage(MacroPassContext& c, EstimationState& st, int steps, double likelihood,
                          const std::string& failure, int rank) {
  Engine& e = c.rc.e;
  const int r = c.pass.r, g = c.pass.g;
  print_quadrature_results(c, st, steps, likelihood, failure, rank);
  write_stage_variance_files(e, c.m, {"tauvcagq.dat", "gamvcagq.dat", true}, r, g, st);
  st.quadrature_gamma = st.gamma;
  print_deviance_statistics(e, c.m, r, g, likelihood);
  mark_report_position(e);
  return true;
}

// The quadrature stage: Newton steps to the maximum of the quadrature
// likelihood from the estimates of the stage before, the information
// there, the results; false when it failed or did not converge within
// `agq_iterations` steps.  The maximum may lie on the boundary of the
// parameter space, Tau singular: a stage started at Tau = 0 (the
// quasi-likelihood fit held it there), or one whose steps reach no interior
// maximum, takes the maximum with Tau held at a lower rank (rank 0: the model
// without random effects; else Newton steps in the gammas and the cells of
// Tau's pivoted factor), which stands where the likelihood does not rise from
// it into the parameter space.
bool quadrature_stage(MacroPassContext& c, EstimationState& st) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  const int r = c.pass.r, g = c.pass.g;
  const StageStart start(st);
  auto fail = [&](const char* why) {
    if (why != nullptr) st.laplace_fault = why;
    stage_failure(e, st, "Adaptive quadrature", "adaptive quadrature");
    start.restore(st);
    return false;
  };
  if (const char* refusal = agq_refusal(m); refusal != nullptr || r < 1) {
    return fail(refusal != nullptr ? refusal : "Adaptive quadrature needs a random effect.\n");
  }
  con_printf(e, "\n");
  AgqUnits q;
  if (!agq_read_units(c, st, q)) return fail("The quadrature rule cannot be computed.\n");
  double likelihood = NAN;
  int steps = 0, rank = r;
  std::string failure;
  ZeroTauFit zero;
  // The maximum with Tau held at rank k < r, from the estimates in st: true where the steps settle
  // there and the likelihood does not rise from it into the parameter space (st then holds it).
  const auto boundary = [&](int k) {
    const EstimationState before = st;
    const auto refused = [&] {
      agq_free_rank(q);
      const std::string fault = st.laplace_fault;
      st = before;
      st.laplace_fault = fault;
      return false;
    };
    if (k == 0) {
      if (!stage_zero_tau_fit(c, st, zero) || zero.rises) return refused();
      hold_zero_tau(st, zero, r);
      steps += zero.steps;
      likelihood = zero.loglik;
      failure = zero_tau_point_failure(zero);
      rank = 0;
      return true;
    }
    if (agq_hold_rank(q, st, k) != k) return refused();
    double at = NAN;
    int held_steps = 0, step = 1;
    while (step == 1 && held_steps < m.agq_iterations && !st.stopped_from_keyboard) {
      step = agq_iteration(q, st, at);
      if (step >= 0) {
        ++held_steps;
        con_printf(e, "The likelihood at quadrature iteration %d is %lE\n", steps + held_steps, at);
      }
    }
    std::vector<double> gradient, information;
    if (step != 0 || !agq_information(q, st, at, &gradient, &information) || agq_rises_from_rank(q, st, at)) {
      return refused();
    }
    failure = held_quadrature_point_failure(q, st, agq_theta(q, st), gradient, information);
    agq_free_rank(q);
    steps += held_steps;
    likelihood = at;
    rank = k;
    return true;
  };
  if (tau_all_zero(st, r) || st.tau_held_zero) {
    if (boundary(0)) return end_quadrature_stage(c, st, steps, likelihood, failure, rank);
    if (!zero.fault.empty()) return fail(zero.fault.c_str());
    // the likelihood rises from 0: the steps start a little way inside
    start_inside_zero_tau(st, zero, r, c.pass.units);
  }
  bool converged = false;
  // A point that fails its test iterates on while the likelihood still rises between tests.
  double failed_likelihood = -INFINITY;
  // Where the steps reach no interior maximum, the maximum with Tau of a lower rank is looked for,
  // one rank below the point's first, no lower than the likelihood the steps reached.
  const auto on_boundary = [&]() {
    if (st.stopped_from_keyboard) return false;
    const EstimationState reached = st;
    const double reached_likelihood = likelihood;
    for (int k = r - 1; k >= 0; --k) {
      if (boundary(k) && (!std::isfinite(reached_likelihood) || likelihood >= reached_likelihood - 1e-9)) return true;
      const std::string fault = st.laplace_fault;
      st = reached;
      st.laplace_fault = fault;
      likelihood = reached_likelihood;
    }
    return false;
  };
  bool held = false;
  for (;;) {
    while (!converged && steps < m.agq_iterations && !st.stopped_from_keyboard) {
      const int step = agq_iteration(q, st, likelihood);
      if (step < 0) {
        const std::string fault = st.laplace_fault;
        if (on_boundary()) {
          held = true;
          break;
        }
        st.laplace_fault = fault;
        if (steps > 0) st.laplace_fault += reached_estimates(st, g, r, steps, likelihood);
        return fail(nullptr);
      }
      ++steps;
      con_printf(e, "The likelihood at quadrature iteration %d is %lE\n", steps, likelihood);
      converged = step == 0;
    }
    if (held) break;
    if (!converged) {
      if (on_boundary()) {
        held = true;
        break;
      }
      return fail(format_text("The quadrature iterations did not converge within %d iterations.\n", steps).c_str());
    }
    std::vector<double> gradient, information;
    if (!agq_information(q, st, likelihood, &gradient, &information)) return fail(nullptr);
    failure = newton_point_failure(c, st, gradient, information);
    if (failure.empty() || steps >= m.agq_iterations || st.stopped_from_keyboard ||
        !(likelihood > failed_likelihood + 5e-9)) {
      break;
    }
    failed_likelihood = likelihood;
    converged = false;
  }
  return end_quadrature_stage(c, st, steps, likelihood, failure, rank);
}

// The stages that follow a converged unit-specific model, in order; a
// failure skips the later ones.  false when one failed.
bool unit_specific_stages(MacroPassContext& c, EstimationState& st) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  if (m.laplace6 != 0 || m.laplace8 != 0 || m.laplace_mode != 0 || m.agq_points != 0) mark_report_position(e);
  // A Bernoulli or count likelihood has no normal constant: these stages print -2 log L itself.
  st.likelihood_constant = 0.0;
  // math errors are named by the stage they arose in
  const auto stage = [&](bool (*run)(MacroPassContext&, EstimationState&), const char* routine, const char* name) {
    const bool ok = run(c, st);
    note_math_errors(e, routine, name);
    return ok;
  };
  if (m.laplace6 != 0 && !stage(laplace6_stage, "laplace6_stage", "the Laplace-6 stage")) return false;
  if (m.laplace8 != 0 && !stage(laplace8_stage, "laplace8_stage", "the Laplace-8 stage")) return false;
  if (m.laplace_mode != 0 && !stage(em_laplace_stage, "em_laplace_stage", "the EM Laplace stage")) return false;
  if (m.agq_points != 0 && !stage(quadrature_stage, "quadrature_stage", "the adaptive quadrature stage")) return false;
  return true;
}

}  // namespace

namespace {

TrvFinalPoint newton_point(const MacroPassContext& c, const EstimationState& st, const std::vector<double>& gradient,
                           const std::vector<double>& information) {
  const int r = c.pass.r, g = c.pass.g;
  TrvFinalPoint p;
  for (int k = 0; k < g; ++k) p.gamma_names.push_back("G" + std::to_string(k));
  p.gamma.assign(st.gamma.begin(), st.gamma.begin() + g);
  for (int k = 0; k < r; ++k) p.tau_names.push_back(std::string(1, c.rc.labels.random.letter) + std::to_string(k));
  p.tau = st.tau;
  p.sigma2_estimated = false;
  p.gradient = gradient;
  p.information = information;
  p.deviance_digit = 1e-6;
  return p;
}

}  // namespace

bool likelihood_settled(double likelihood, double& last_likelihood, double& last_change) {
  // no change before the second iteration, no rate before the third or after a change of 0 (the
  // quotients of change_rate and still_to_come, whose operands stay finite on every path)
  const double change = std::isfinite(last_likelihood) ? std::fabs(likelihood - last_likelihood) : HUGE_VAL;
  const bool settled = change <= 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(likelihood) ||
                       still_to_come(change, change_rate(change, last_change)) <= 0.5e-8;
  last_change = change;
  last_likelihood = likelihood;
  return settled;
}

double newton_point_step_se(const MacroPassContext& c, const EstimationState& st, const std::vector<double>& gradient,
                            const std::vector<double>& information) {
  std::vector<double> step, se;
  double largest = HUGE_VAL;
  try {
    engines::final_point_newton_step(trv_final_point(newton_point(c, st, gradient, information)), step, se, largest);
  } catch (const std::invalid_argument&) {
    return HUGE_VAL;
  }
  return std::isfinite(largest) ? largest : HUGE_VAL;
}

std::string newton_point_failure(const MacroPassContext& c, const EstimationState& st,
                                 const std::vector<double>& gradient, const std::vector<double>& information) {
  return engines::final_point_message(test_trv_final_point(newton_point(c, st, gradient, information)));
}

void write_matrix_rows(std::FILE* f, int n, int cols, const double* a, int lda, double s, const char* format) {
  std::vector<double> row(static_cast<std::size_t>(std::max(cols, 0)));
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < cols; ++k) {
      row[static_cast<std::size_t>(k)] = s * a[static_cast<std::size_t>(i) * static_cast<std::size_t>(lda) + static_cast<std::size_t>(k)];
    }
    print_vector(0, 0, cols, 60, row.data(), format, f);
  }
}

void write_stage_variance_files(Engine& e, const ModelSpec& m, const StageFiles& files, int r, int g,
                                const EstimationState& st) {
  if (m.print_vc == 0) return;
  const char* mode = m.print_vc == 2 ? "a+" : "w";
  if (r > 0) {
    std::FILE* f = open_file(e, files.tau, mode);
    write_matrix_rows(f, r, r, st.tau.data(), r, 1.0, "%15.7lf ");
    const int L = r * (r + 1) / 2;
    const std::size_t stored = static_cast<std::size_t>(L) * static_cast<std::size_t>(L + 1);
    if (files.with_information && st.vc_covariance.size() >= stored) {
      write_matrix_rows(f, L, L, st.vc_covariance.data(), L + 1, 1.0, "%15.7lf ");
    }
    if (std::fclose(f) != 0) fatal_error(e, 5);
  }
  std::FILE* f = open_file(e, files.gamma, mode);
  print_vector(0, 0, g, 60, st.gamma.data(), "%15.7lf ", f);
  if (st.gamma_cov.size() == static_cast<std::size_t>(g) * static_cast<std::size_t>(g)) {
    write_matrix_rows(f, g, g, st.gamma_cov.data(), g, st.sigma_squared, "%15.7lE ");
  }
  if (std::fclose(f) != 0) fatal_error(e, 5);
}

void mark_report_position(Engine& e) {
  if (e.report.is_console || e.report.stream == nullptr) return;
  std::fflush(e.report.stream);
  e.run.report_resume_offset = std::ftell(e.report.stream);
}

void rewind_report(Engine& e) {
  if (e.run.report_resume_offset == -999 || e.report.is_console || e.report.stream == nullptr) return;
  std::fflush(e.report.stream);
  std::fseek(e.report.stream, e.run.report_resume_offset, SEEK_SET);
}

void cut_report(Engine& e) {
  if (e.report.is_console || e.report.stream == nullptr) return;
  truncate_at_position(e.report.stream);
}

void print_no_random_results(MacroPassContext& c, EstimationState& st) {
  ResultsContext& rc = c.rc;
  Engine& e = rc.e;
  const ModelSpec& m = rc.m;
  const int g = c.pass.g;
  print_results_header(e, m, st);
  if (m.fixed_sigma2 == 0.0) rep_printf(e, " Sigma_squared = %12.5lf\n", st.sigma_squared);
  rc.sigma_squared = st.sigma_squared;
  print_fixed_effects_table(rc, g, c.df.data(), table_mode::final_, st.gamma_cov.data(), st.gamma.data(), c.outcome,
                            g);
  print_odds_ratio_table(rc, g, c.df.data(), table_mode::final_, st.gamma_cov.data(), st.gamma.data());
  RobustInputs in{c.pass, st.gamma, st.gamma_cov, nullptr, &c.d.level2_weights, c.weighted};
  robust_standard_errors(rc, 1, 0, g, c.pass.P, c.df.data(), c.outcome, in, st.robust_gamma_cov);
  contrasts(rc, st, g);
  if (e.run.binary_count_run && !e.run.nonlin_setup_pass) print_deviance_statistics(e, m, 0, g, st.pql_likelihood);
}

namespace {

// The macro steps shrink at the rate st.macro_rate (their distance took it): the next working data
// come from the point they tend to, gamma, Tau and the modes each moved on by rate / (1 - rate) of
// their last step (not where the rate is 0.9 or more, or Tau would not be positive definite).
void extrapolate_fixed_point(EstimationState& st, int r) {
  const double rate = st.macro_rate;
  const std::size_t rr = static_cast<std::size_t>(r) * static_cast<std::size_t>(r);
  if (!(rate > 0.0 && rate < 0.9) || r < 1 || st.previous_gamma.size() != st.gamma.size() ||
      st.previous_tau.size() < rr || st.tau.size() < rr || st.previous_modes.size() != st.eb_residuals.size()) {
    return;
  }
  const double f = rate / (1.0 - rate);
  auto moved = [f](const std::vector<double>& now, const std::vector<double>& before, std::size_t n) {
    std::vector<double> out(now);
    for (std::size_t k = 0; k < n; ++k) out[k] += f * (now[k] - before[k]);
    return out;
  };
  const std::vector<double> tau = moved(st.tau, st.previous_tau, rr);
  if (!tau_usable(r, tau.data())) return;
  st.tau = tau;
  st.gamma = moved(st.gamma, st.previous_gamma, st.gamma.size());
  st.eb_residuals = moved(st.eb_residuals, st.previous_modes, st.eb_residuals.size());
  st.macro_extrapolated_rate = rate;
}

// Whether the fixed point of working fits that hold the variance at 0 has settled: no gamma and no
// estimated sigma^2 moved by more than 1e-9 of itself (1e-9 where it was 0) in the last macro step.
bool held_fixed_point_settled(const ModelSpec& m, const EstimationState& st) {
  const auto moved = [](double now, double before) {
    return std::fabs(now - before) > 1e-9 * std::max(std::fabs(before), 1e-300) || !std::isfinite(now);
  };
  if (st.previous_gamma.size() < st.gamma.size()) return false;
  for (std::size_t k = 0; k < st.gamma.size(); ++k) {
    if (moved(st.gamma[k], st.previous_gamma[k])) return false;
  }
  return m.fixed_sigma2 != 0.0 || !moved(st.sigma_squared, st.pql_sigma_squared);
}

}  // namespace

bool end_macro_pass(MacroPassContext& c, EstimationState& st) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  DriverState& run = e.run;
  const bool binary = run.binary_count_run != 0;
  const bool first_pass = run.nonlin_setup_pass != 0;
  const int r = c.pass.r;

  if (!first_pass) st.macro_converged = macro_convergence_test(m, st, r) != 0 || st.macro_polished;
  const bool extrapolated_before = st.macro_extrapolated_rate >= 0.0;
  st.macro_extrapolated_rate = -1.0;
  // The macro criterion says when to test (run_iterations tested the macro step where it is met);
  // a point short of its fixed point iterates on.
  if (st.macro_converged && !first_pass && !st.popavg_phase && r > 0 && !st.stopped_from_keyboard &&
      !st.macro_failure.empty()) {
    st.macro_converged = 0;
  }
  // A fixed point that passed its test settles: the macro iterations go on, not counted against
  // MACROIT:, until the distance still to go is below settled_distance_se standard errors.
  if (st.macro_converged && !first_pass && !st.popavg_phase && r > 0 && !st.stopped_from_keyboard) {
    // without the working model's information (the step not measured) the point stands as tested
    if (st.macro_distance <= settled_distance_se || st.macro_information.empty()) {
      st.macro_settling = false;
    } else if (st.macro_settle_iterations < max_settle_iterations) {
      st.macro_converged = 0;
      st.macro_settling = true;
      ++st.macro_settle_iterations;
      ++run.max_macro_iterations;
      if (!extrapolated_before) extrapolate_fixed_point(st, r);
    } else {
      const std::string failure = format_text(
          "The quasi-likelihood iterations did not settle at their fixed point in %d macro iterations after it "
          "passed its test: the estimates may differ from the fixed point's in their last digit.",
          max_settle_iterations);
      rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", failure.c_str());
      if (!e.report.is_console) con_printf(e, "\n%s\n", failure.c_str());
      ++run.failed_stages;
      st.macro_settling = false;
    }
  }
  // A fixed point with the variance held at 0 (a weighted GLM's, reached as Newton steps do) settles
  // the same way: until no gamma and no sigma^2 moves by more than 1e-9 of itself.
  if (st.macro_converged && !first_pass && !st.popavg_phase && st.tau_held_zero && !st.stopped_from_keyboard &&
      !held_fixed_point_settled(m, st) && st.macro_settle_iterations < max_settle_iterations) {
    st.macro_converged = 0;
    ++st.macro_settle_iterations;
    ++run.max_macro_iterations;
  }
  if (!st.macro_converged && !st.popavg_phase && run.max_macro_iterations == 1) macro_limit(e, m, st);
  if (st.stopped_from_keyboard) st.macro_converged = 1;

  if (!st.popavg_phase && (st.macro_converged || run.max_macro_iterations == 1)) {
    st.unit_specific_gamma = st.gamma;
    if (binary && m.popavg_iterations < 0) {
      // POPAVIT:N: the unit-specific model is the run's last
      st.unit_specific_done = 1;
      st.closing_pass = 1;
    } else if (binary) {
      st.popavg_phase = 1;
      m.popavg_iterations = std::max(m.popavg_iterations, 1);
      st.unit_specific_done = 1;
    } else {
      st.closing_pass = 1;
    }
    m.fixed_sigma2 = st.sigma_squared;
    if (binary) mark_report_position(e);
    const bool staged = m.laplace6 != 0 || m.laplace8 != 0 || m.laplace_mode != 0 || m.agq_points != 0;
    const bool stages_ok = unit_specific_stages(c, st);
    if (staged && stages_ok && m.hypotheses_on) {
      contrasts(c.rc, st, c.pass.g);
      mark_report_position(e);
    }
  } else if (st.popavg_phase) {
    // The population-average passes end at a point that passes its test; those repeated to the
    // criterion iterate on to `popavg_iterations` passes where it fails, and then say so (the
    // pass's results block said so before its estimates: run_iterations).
    if (binary && r > 0 && !first_pass) {
      ++st.popavg_passes;
      if (st.popavg_go_on) st.macro_converged = 0;
      if (!st.popavg_failure.empty()) st.closing_pass = 1;
    }
    if (st.macro_converged) {
      contrasts(c.rc, st, c.pass.g);
      st.closing_pass = 1;
    }
  }

  // Renewal of the working data.
  if (first_pass && r > 0 && binary) m.fixed_sigma2 = st.saved_fixed_sigma2;
  if (!st.closing_pass) {
    if (binary) {
      pql_step(e, m, c.d, st, c.pql);
    } else {
      pql_step_categorical(e, m, c.d, st, r, c.pass.P, c.pass.g, c.pass.random_positions);
      --run.max_macro_iterations;
    }
  } else {
    run.max_macro_iterations = 0;
  }
  st.first_pql_pass = 0;
  if (run.nonlin_setup_pass) {
    if (binary) {
      mark_report_position(e);
      st.first_pql_pass = 1;
    }
    run.nonlin_setup_pass = 0;
  }

  // Count-down; a binary/count run whose closing pass this was ends here.
  const bool last = binary ? st.closing_pass != 0 : run.max_macro_iterations < 1;
  if (binary) {
    if (!st.unit_specific_done) {
      --run.max_macro_iterations;
    } else if (m.popavg_iterations > 0) {
      run.max_macro_iterations = m.popavg_iterations;
      if (m.popavg_iterations == 1) st.closing_pass = 1;
    }
  }
  return last;
}

}  // namespace trv
