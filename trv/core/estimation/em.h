// EM machinery shared by the linear estimators: the level-2 design of a unit,
// the Tau(0) fix-up, Tau acceleration, the interrupt of the iterations, the
// macro convergence test and the header of a pass's results.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// Estimation state of an analysis, kept from pass to pass.
struct EstimationState {
  double sigma_squared = 1.0;
  std::vector<double> gamma;             // g
  std::vector<double> gamma_cov;         // g x g, divided by sigma_squared
  std::vector<double> robust_gamma_cov;  // g x g, divided by sigma_squared
  std::vector<double> tau;               // r x r
  std::vector<double> previous_gamma;    // last macro iteration's values
  std::vector<double> previous_tau;
  std::vector<double> unit_specific_gamma, laplace_gamma, quadrature_gamma;
  std::vector<double> eb_residuals;           // J x r
  std::vector<double> posterior_dispersions;  // J x r x r
  double likelihood_constant = 0.0;
  double log_likelihood = 0.0;          // last likelihood of the pass
  int macro_iteration = 0;
  int popavg_phase = 0;
  int unit_specific_done = 0;
  int closing_pass = 0;
  int macro_converged = 0;
  int iterations_stopped = 0;
  int stopped_from_keyboard = 0;
  int laplace_failures = 0;
  int em_laplace_failures = 0;
  double prior_phase_likelihood = 0.0;
  double pql_sigma_squared = 0.0;       // level-1 variance the next pass starts from
  double pql_likelihood = 0.0;          // log-likelihood of the last PQL step (r = 0)
  double p_bar = 0.0;                   // outcome mean of a binary/count run (per trial)
  double saved_fixed_sigma2 = 0.0;      // the user's `fixed_sigma2` during the linear start
  int first_pql_pass = 0;               // the pass after the linear start
  // Laplace-type stages: damping of the Laplace-6 steps (-1.0 none), the
  // iteration counters (never reset within a process), the covariance of the
  // variance components (Tau pairs) of the last step.
  double laplace_damping = -1.0;
  // The Laplace passes settle each mode to 1e-6 of its posterior standard deviation too, not only
  // to `stop_macro` of its size (set once the steps, on the likelihood of the looser modes, stall).
  bool laplace_tight_modes = false;
  int laplace6_counter = 1;
  int laplace8_counter = 1;
  int em_laplace_counter = 1;
  int em_laplace_intercept_counter = 1;
  std::vector<double> vc_covariance;
  // A PQL fit's information in gamma and Tau's lower triangle ((g + r(r+1)/2)^2, by rows) at
  // the end of its last micro iterations (empty: not at hand), for the test of the macro step,
  // and what that test found ("" when it passed or was not made).
  std::vector<double> macro_information;
  std::string macro_failure;
  // Settling a PQL fit whose macro step passed its test: the squared lengths of the macro steps
  // tested in a row (in the metric of their information), the distance still to go from the last
  // (HUGE_VAL: not known), whether the macro iterations go on to settle (their micro fits then end
  // at the working model's maximum) and how many they took.
  std::vector<double> macro_step_lengths;
  double macro_distance = HUGE_VAL;
  bool macro_settling = false;
  int macro_settle_iterations = 0;
  // The working fit of this pass ended at its maximum for the test of its macro step, which the
  // macro criterion asked for before those Newton steps: the test is made, whatever the criterion
  // says of the point they reached.
  bool macro_polished = false;
  // The rate of the macro steps the last distance took (-1: none), the modes the working data of
  // the pass came from, and the rate of the extrapolation the settling made to the present point
  // (-1: none; the next distance takes it, a step from an extrapolated point saying nothing of it).
  double macro_rate = -1.0;
  std::vector<double> previous_modes;
  double macro_extrapolated_rate = -1.0;
  // The working fits of a PQL run hold Tau at 0, where the working model's maximum lies (the model
  // without random effects); a pass whose likelihood rises from 0 lets it go.
  bool tau_held_zero = false;
  int popavg_passes = 0;  // population-average passes made
  // What the test of the last population-average pass found ("" when it passed or was not
  // made), and whether the passes go on from a point that failed it.
  std::string popavg_failure;
  bool popavg_go_on = false;
  // What the final-point test found at the point the last Laplace step left ("" when it passed),
  // and the Newton step from there, its largest in standard errors (HUGE_VAL: none known).
  std::string laplace_step_failure;
  double laplace_step_se = HUGE_VAL;
  // Set by the EM-Laplace stage for its last iteration: the test of the point that iteration
  // reaches ("" when it passes), said in its results block before the estimates.
  std::function<std::string()> em_laplace_closing_test;
  std::string laplace_fault;  // why the last Laplace-type step was refused (empty: none)
  double em_tau_history[4] = {0.0, 0.0, 0.0, 0.0};  // Tau values of the random-intercept EM-Laplace
  // The corrected posterior means of the last second-order EM-Laplace
  // iteration (J x r); they replace the modes when the stage converges.
  std::vector<double> em_corrected_modes;
  // Average-stream blocks of the Laplace and EM-Laplace stages, held until
  // the unit-specific results precede them on the stream.
  std::string laplace_average_block, em_laplace_average_block;
};

// `build_level2_design`: W_j (P x g) of unit j from its level-2 values and
// `coef_l2_predictors`, constraints folded in.  Unordered multinomial runs
// have `category_count` - 1 blocks of P / (M - 1) coefficients.
// <-> work: P x (g + `constraint_count`) doubles (resized here)
void build_level2_design(const Engine& e, const ModelSpec& m, int P, int g, long j, std::vector<double>& work,
                         double* w);

// `remove_fixed_rows`: deletes the rows of coefficients marked in
// `coef_fixed` (last first, block by block) from the rows x cols matrix `a`
// (contiguous).  --> per_block: coefficients per block.  Returns the rows left.
int remove_fixed_rows(const ModelSpec& m, int P, int per_block, int cols, double* a);

// "Usable": inverts without fault and passes the full covariance test.
bool tau_usable(int r, const double* tau);

// `fix_tau0`: leaves a usable Tau(0) (r x r, contiguous) in place or stops
// the run.  --> d: reference matrix D (r x r); option: `fixtau` (2 or outside
// 1..4 asks); labels: row labels; vknown: variance-known run.
// <-> sigma_squared: may be reset by the manual choice.
void fix_tau0(Engine& e, int r, double* tau, const double* d, int option, const RandomLabels& labels,
              double& sigma_squared, bool vknown);

// The menu of the Tau repair.
inline constexpr const char* tau_menu =
    "Do you wish to:\n"
    "   Set all off diagonal elements to 0?  Enter 1.\n"
    "   Manually reset values?               Enter 2.\n"
    "   Automatic fixup?                     Enter 3.\n"
    "   Quit?                                Enter 4.\n"
    "   Your choice = ";

// A manual entry of the Tau repair: an empty line keeps `value`, a line that
// reads as a number (its first 19 characters) sets it; true when it was set.
bool read_manual_value(Engine& e, const char* prompt, double& value);

// `accelerate_tau`: extrapolates Tau from its last two values.
// <-> ratio (in: 0 or a running ratio; out: the mean ratio), tau.
// Returns 1 when Tau was extrapolated, else 0.
int accelerate_tau(int r, double& ratio, double* tau, const double* tau_prev, const double* tau_prev2);

// `on_interrupt` installed as the interrupt handler of the iterations: it
// sets the interrupt flag and puts the engine's own handler back, so that a
// second interrupt ends the run.
void install_iteration_interrupt();
// The flag that `on_interrupt` sets; clearing it does not reinstall anything.
bool interrupt_requested();
void clear_interrupt_request();
// The flag, asked once an iteration: a moment at which a test can interrupt the run
// (engines::signalPoint).
bool iteration_interrupt_requested();
// An interrupt that `on_interrupt` took and no one has answered ends the run
// now, as the engine's handler ends it ("Program interrupted by Ctrl-C",
// status 1, the files of the run removed and the earlier outputs kept).
void end_on_unanswered_interrupt(Engine& e);
// The end of the iterations: the engine's handlers come back, and an interrupt
// that came after the iterations last looked at the flag ends the run
// (end_on_unanswered_interrupt); a moment at which a test can interrupt the run
// (engines::signalPoint, kind End).
// in the environment (tests) an interrupt is raised here first.
void end_iteration_interrupt(Engine& e);

// `ask_stop_iterating`: "Enter 0 to stop iterating, 1 to exit now"; 0 stops
// the iterations, 1 ends the run.  Clears the flag and reinstalls `on_interrupt`.
void ask_stop_iterating(Engine& e, ModelSpec& m, EstimationState& st);

// `macro_convergence_test`: 1 when no gamma and no Tau element (r x r) moved
// by more than `stop_macro` since the previous macro iteration.
int macro_convergence_test(const ModelSpec& m, const EstimationState& st, int r);

// `print_results_header`: the report header of a pass's results (positions
// the report at `report_resume_offset` first when set).
void print_results_header(Engine& e, const ModelSpec& m, const EstimationState& st);

}  // namespace trv
