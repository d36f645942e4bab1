#include "estimation/driver.h"

#include <cmath>

#include "base/console.h"
#include "base/distributions.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_statistics.h"
#include "estimation/hetl1.h"
#include "estimation/iteration_control.h"
#include "estimation/least_squares.h"
#include "estimation/macro.h"
#include "estimation/pql.h"
#include "estimation/quadrature.h"
#include "estimation/start_values.h"
#include "estimation/unit_pass.h"
#include "model/command_file.h"
#include "model/report_head.h"
#include "results/averages.h"
#include "results/graph_file.h"
#include "results/lvr.h"
#include "results/residual_files.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// Prologue of the driver: level-2 weights and centring, the run-time deletion set.
DeletionSet prologue(Engine& e, ModelSpec& m, UnitData& d, bool with_trials) {
  prepare_level2_data(e, m, d, true);
  return runtime_deletion_set(e, m, with_trials);
}

// The final fixed-effects results of a pass (and its robust standard errors).
void final_fixed_effects(ResultsContext& rc, const UnitPassData& pass, EstimationState& st, UnitData& d,
                         const std::vector<int>& df, const NameField& outcome, bool weighted) {
  Engine& e = rc.e;
  const ModelSpec& m = rc.m;
  const int g = pass.g;
  if (!weighted) {
    print_fixed_effects_table(rc, g, df.data(), table_mode::final_, st.gamma_cov.data(), st.gamma.data(), outcome, g);
    print_odds_ratio_table(rc, g, df.data(), table_mode::final_, st.gamma_cov.data(), st.gamma.data());
    if (m.hypotheses_on && !m.contrast_rows.empty()) {
      std::vector<double> actual(st.gamma_cov);
      for (double& v : actual) v *= st.sigma_squared;
      test_contrasts(e, m, rc.labels, g, st.gamma.data(), actual.data(), g);
    }
  }
  RobustInputs in{const_cast<UnitPassData&>(pass), st.gamma, st.gamma_cov, &st.eb_residuals, &d.level2_weights,
                  weighted};
  robust_standard_errors(rc, pass.r == 0 ? 1 : 0, pass.r, g, pass.P, df.data(), outcome, in, st.robust_gamma_cov);
}

// What the iterations and statistics of a pass leave for the result files.
struct PassResults {
  IterationResult iterations;
  FinalStatistics statistics;
};

// The iterations of a linear pass with random effects and the statistics after them.
PassResults random_effects_pass(ResultsContext& rc, ModelSpec& m, UnitPassData& pass, EstimationState& st,
                                UnitData& d, const std::vector<int>& df, const NameField& outcome,
                                const FinalStatisticsSettings& fs) {
  const bool weighted = fs.weighted;
  Engine& e = rc.e;
  starting_values(e, m, rc.labels.random, pass, st);
  EmInputs in{m, rc.labels, pass, weighted ? &d.level2_weights : nullptr, weighted, st.likelihood_constant, df};
  PassResults out;
  out.iterations = run_iterations(e, m, in, st);
  const IterationResult& ir = out.iterations;
  rc.sigma_squared = st.sigma_squared;
  final_statistics(rc, fs, pass, d, st, df, outcome, out.statistics);
  if (m.lvr_on != 0) {
    LvrInputs lin;
    lin.r = pass.r;
    lin.P = pass.P;
    lin.tau = st.tau.data();
    lin.gamma_cov = st.gamma_cov.data();
    lin.gamma = st.gamma.data();
    lin.g = pass.g;
    lin.sigma_squared = st.sigma_squared;
    lin.vc_inverse_information = ir.vc_covariance.empty() ? nullptr : ir.vc_covariance.data();
    lin.units = pass.units;
    lin.labels = &rc.labels.random;
    latent_variable_regression(e, m, lin);
  }
  return out;
}

// Without random effects the Laplace-type stages do not run.
void drop_random_effect_stages(ModelSpec& m) {
  m.laplace6 = 0;
  m.laplace8 = 0;
  m.laplace_mode = 0;
  m.agq_points = 0;
}

// The least squares of a pass and, with `full_output`, their block.
LeastSquaresResult least_squares_step(ResultsContext& rc, const LeastSquaresSettings& ls, UnitPassData& pass,
                                      UnitData& d, EstimationState& st, const std::vector<int>& df,
                                      const NameField& outcome) {
  Engine& e = rc.e;
  const ModelSpec& m = rc.m;
  const int r = pass.r;
  least_squares_fit(e, m, ls, pass, d.level2_weights, st.gamma, st.sigma_squared);
  if (r > 0 && pass.P > r) adjust_ols_for_fixed(e, m, pass, st.gamma);
  const std::vector<double> sigma{st.sigma_squared};
  note_math_errors(e, "least_squares_fit", "the least-squares estimates");
  stop_unless_finite(e, pass, "OLS estimates", outcome.view(), {&st.gamma, &sigma, &pass.ols_coef, &pass.wxxw_inverse});
  const LeastSquaresResult lsr = least_squares_close(e, m, ls, pass, st.sigma_squared);
  st.likelihood_constant = lsr.likelihood_constant;
  st.log_likelihood = lsr.log_likelihood;
  st.gamma_cov = pass.wxxw_inverse;
  rc.sigma_squared = st.sigma_squared;
  if (e.run.full_output) {
    print_least_squares_head(e, st.sigma_squared);
    print_fixed_effects_table(rc, pass.g, df.data(), table_mode::least_squares, st.gamma_cov.data(), st.gamma.data(),
                              outcome, pass.g);
    RobustInputs in{pass, st.gamma, st.gamma_cov, nullptr, &d.level2_weights, ls.weighted};
    robust_standard_errors(rc, 1, r, pass.g, pass.P, df.data(), outcome, in, st.robust_gamma_cov);
    print_least_squares_likelihood(e, m, lsr.log_likelihood);
  }
  return lsr;
}

// "tauvc.dat": Tau, then the inverse information of the Tau elements
// (`full_ml`) or sigma^2 (unless fixed).
void write_tau_file(Engine& e, const ModelSpec& m, int r, const EstimationState& st, const IterationResult& ir,
                    const char* mode) {
  std::FILE* f = open_file(e, "tauvc.dat", mode);
  write_matrix_rows(f, r, r, st.tau.data(), r, 1.0, "%15.7lf ");
  const int c = r * (r + 1) / 2 + 1;
  if (m.full_ml != 0 && ir.vc_covariance.size() == sz(c) * sz(c)) {
    write_matrix_rows(f, c - 1, c - 1, ir.vc_covariance.data(), c, 1.0, "%15.7lf ");
  } else if (m.fixed_sigma2 == 0.0) {
    std::fprintf(f, "%15.7lf\n", st.sigma_squared);
  }
  if (std::fclose(f) != 0) fatal_error(e, 5);
}

// The closing lines of a list of PRINTVARIANCE-COVARIANCE files.
void print_format_note(Engine& e, int g) {
  rep_printf(e, "The above files have been created with a (nE15.7,1X) format.\n");
  if (g > 60) {
    rep_printf(e, "Due to the high number of gammas, each line of the gamma matrices have been\n");
    rep_printf(e, "split across %ld lines.\n", static_cast<long>((g + 59) / 60));
  }
}

// The PRINTVARIANCE-COVARIANCE files of a linear, multinomial or
// heterogeneous pass: "tauvc.dat" (r > 0), "gamvc.dat" and "gamvcr.dat".
void write_variance_files(Engine& e, const ModelSpec& m, int r, int g, const EstimationState& st,
                          const IterationResult& ir) {
  const char* mode = m.print_vc == 2 ? "a+" : "w";
  if (r > 0) write_tau_file(e, m, r, st, ir, mode);
  for (const auto& [name, cov] : {std::pair{"gamvc.dat", &st.gamma_cov}, std::pair{"gamvcr.dat", &st.robust_gamma_cov}}) {
    std::FILE* f = open_file(e, name, mode);
    print_vector(0, 0, g, 60, st.gamma.data(), "%15.7lf ", f);
    if (cov->size() == sz(g) * sz(g)) write_matrix_rows(f, g, g, cov->data(), g, st.sigma_squared, "%15.7lE ");
    if (std::fclose(f) != 0) fatal_error(e, 5);
  }
}

// The list of PRINTVARIANCE-COVARIANCE files at the end of a pass.
void print_variance_files_note(Engine& e, const ModelSpec& m, int r, int g) {
  if (r > 0) {
    rep_printf(e, "\ntauvc.dat, containing tau ");
    if (m.full_ml != 0) rep_printf(e, "and the variance-covariance matrix of tau");
    rep_printf(e, "has been created.\n");
  }
  rep_printf(e, "gamvc.dat, containing the variance-covariance matrix of gamma has been created.\n");
  rep_printf(e, "gamvcr.dat, containing the robust variance-covariance matrix of gamma has\nbeen created.\n");
  print_format_note(e, g);
}

// What the residual and graph files read of a pass.
ResidualInputs residual_inputs(UnitPassData& pass, EstimationState& st, const TableLabels& labels,
                               PassResults& results, bool weighted) {
  ResidualInputs in;
  in.pass = &pass;
  in.st = &st;
  in.labels = &labels.random;
  in.within_ss = &pass.unit_within_ss;
  const std::size_t J = sz(pass.units);
  FinalStatistics& fs = results.statistics;
  if (fs.within_variances.size() < J) fs.within_variances.assign(J, -99.0);
  if (fs.log_dispersions.size() < J) fs.log_dispersions.assign(J, -99.0);
  in.unit_variances = &fs.within_variances;
  in.log_dispersions = &fs.log_dispersions;
  in.weighted = weighted;
  return in;
}

// The PRINTVARIANCE-COVARIANCE files of a binary/count run: at the end of
// the unit-specific phase "tauvc.dat" and "gamvcus.dat"; after the final
// tables of a population-average pass that ran as the closing pass from its
// start "gamvcpa.dat", "gamvcpar.dat" and the list of the files.
void write_binary_variance_files(Engine& e, const ModelSpec& m, int r, int g, const EstimationState& st,
                                 const IterationResult& ir, bool unit_specific_end, bool closing_popavg) {
  const char* mode = m.print_vc == 2 ? "a+" : "w";
  auto gamma_file = [&](const char* name, const std::vector<double>& cov) {
    std::FILE* f = open_file(e, name, mode);
    print_vector(0, 0, g, 60, st.gamma.data(), "%15.7lf ", f);
    std::vector<double> row(sz(g));
    for (int i = 0; i < g && cov.size() == sz(g) * sz(g); ++i) {
      for (int k = 0; k < g; ++k) row[sz(k)] = st.sigma_squared * cov[sz(i) * sz(g) + sz(k)];
      print_vector(0, 0, g, 60, row.data(), "%15.7lE ", f);
    }
    if (std::fclose(f) != 0) fatal_error(e, 5);
  };
  if (unit_specific_end) {
    if (r > 0) write_tau_file(e, m, r, st, ir, mode);
    gamma_file("gamvcus.dat", st.gamma_cov);
  }
  if (!closing_popavg) return;
  gamma_file("gamvcpa.dat", st.gamma_cov);
  gamma_file("gamvcpar.dat", st.robust_gamma_cov);
  if (r > 0) {
    rep_printf(e, "\ntauvc.dat, containing tau ");
    if (m.full_ml != 0) rep_printf(e, "and the variance-covariance matrix of tau");
    rep_printf(e, "has been created.\n");
  }
  // One line for each Laplace tau file the stages wrote.
  const bool laplace6_ok = m.laplace6 != 0 && st.laplace_failures == 0;
  const bool laplace8_ran = m.laplace8 != 0 && (m.laplace6 == 0 || st.laplace_failures == 0);
  const bool em_ok = m.laplace_mode != 0 && (m.laplace6 == 0 || st.laplace_failures == 0) && st.em_laplace_failures == 0;
  if (r > 0) {
    const std::pair<bool, const char*> stage_files[] = {
        {laplace6_ok, "tauvcl6.dat"}, {laplace8_ran, "tauvcl8.dat"}, {em_ok, "tauvceml.dat"}};
    for (const auto& [written, name] : stage_files) {
      if (written) rep_printf(e, "%s, containing the Laplace tau and its variance-covariance\nmatrix has been created.\n", name);
    }
  }
  rep_printf(e, "gamvcus.dat, containing the unit-specific variance-covariance matrix of gamma\nhas been created.\n");
  rep_printf(e, "gamvcpa.dat, containing the population average variance-covariance matrix of\n"
                "gamma has been created.\n");
  rep_printf(e, "gamvcpar.dat, containing the robust population average variance-covariance\n"
                "matrix of gamma has been created.\n");
  if (m.laplace6 != 0) {
    rep_printf(e, "gamvcl.dat, containing the Laplace variance-covariance matrix of gamma\nhas been created.\n");
  }
  print_format_note(e, g);
}


// The settings of one pass of a run with macro iterations, after its flags
// of the iterations are reset: the first pass reads the MDM file and writes
// the scratch copy (start), a later pass reads the scratch copy (again).
UnitPassSettings macro_pass_settings(Engine& e, UnitData& d, EstimationState& st, bool start, bool again,
                                     bool weighted, const DeletionSet& deletion) {
  st.iterations_stopped = 0;
  st.stopped_from_keyboard = 0;
  clear_interrupt_request();
  UnitPassSettings settings;
  settings.weighted = weighted;
  if (start) {
    settings.deletion = deletion;
    settings.write_scratch_copy = true;
  } else if (again) {
    use_work_file_stream(e, d, work_file_name(e, 1));
    settings.with_means = false;
    settings.prepare = false;
  }
  return settings;
}

// The averages at the end of the last fit of a series.
bool last_fit_of_series(const Engine& e, const ModelSpec& m) {
  return (e.run.mi_last_run != 0 && e.run.mi_run != 0) ||
         (m.plausval_on != 0 && m.plausval_run == m.plausval_count - 1);
}

// The main block of the average stream from a pass's results.
AverageFit main_average_fit(const UnitPassData& pass, const EstimationState& st, const PassResults& results) {
  const int r = pass.r, g = pass.g;
  const IterationResult& ir = results.iterations;
  AverageFit fit;
  fit.units = pass.usable_units;
  fit.sigma_squared = st.sigma_squared;
  fit.sigma_squared_se = ir.sigma_squared_se;
  fit.tau = st.tau;
  const int c = r * (r + 1) / 2 + 1;
  if (ir.vc_covariance.size() == sz(c) * sz(c)) {
    for (int i = 0; i + 1 < c; ++i) {
      for (int k = 0; k + 1 < c; ++k) fit.tau_information.push_back(ir.vc_covariance[sz(i) * sz(c) + sz(k)]);
    }
  }
  fit.reliabilities = ir.reliabilities;
  fit.reliabilities.resize(sz(r), 0.0);
  fit.gamma = st.gamma;
  fit.gamma_cov = st.gamma_cov;
  fit.robust_cov = st.robust_gamma_cov;
  fit.robust_cov.resize(sz(g) * sz(g), 0.0);
  fit.chi_square = results.statistics.chi_square;
  fit.chi_square.resize(sz(r), 0.0);
  return fit;
}

void average_at_series_end(MacroPassContext& c, const EstimationState& st, const PassResults& results,
                           const AverageLayout& average);

// The result files at the end of a pass of a binary/count or multinomial
// run: the residual files at the end of the unit-specific phase (after a
// successful EM-Laplace stage when one runs), the variance files, and the
// graph file at the closing pass of a binary/count run and at every pass of
// a multinomial run.
void macro_pass_result_files(MacroPassContext& c, EstimationState& st, PassResults& results, bool unit_specific_end,
                             bool closing_from_start, bool last) {
  Engine& e = c.rc.e;
  const ModelSpec& m = c.m;
  const int r = c.pass.r, g = c.pass.g;
  const bool binary = e.run.binary_count_run != 0;
  const ResidualInputs rin = residual_inputs(c.pass, st, c.rc.labels, results, c.weighted);
  const bool laplace_ok = m.laplace_mode == 0 || st.em_laplace_failures == 0;
  if (r > 0 && unit_specific_end && laplace_ok && (m.resfil1_on != 0 || m.resfil2_on != 0)) {
    write_residual_files(e, m, rin);
  }
  if (m.print_vc != 0) {
    if (binary) {
      write_binary_variance_files(e, m, r, g, st, results.iterations, unit_specific_end,
                                  closing_from_start && m.popavg_iterations == 1 && st.popavg_phase != 0);
    } else {
      write_variance_files(e, m, r, g, st, results.iterations);
      print_variance_files_note(e, m, r, g);
    }
  }
  // A multinomial run writes it at every pass (the last writing stands).
  if (m.graph_file_given != 0 && (binary ? last && r > 0 : true)) write_graph_file(e, m, rin);
  // The average stream: the main block of the last unit-specific pass, then
  // (binary/count runs) the stage blocks and the population-average block of
  // the closing pass.
  if (r == 0 || e.average_stream == nullptr) return;
  const AverageLayout average = average_layout(e, m, r, g);
  if (unit_specific_end) {
    write_average_main(e, average, main_average_fit(c.pass, st, results));
    // A stage that failed, or did not run after a failure, leaves status 0.
    if (average.laplace) write_average_block(e, st.laplace_average_block);
    if (average.em_laplace) write_average_block(e, st.em_laplace_average_block);
  }
  if (!last) return;
  if (average.population_average) {
    AverageFit pa;
    pa.gamma = st.gamma;
    pa.gamma_cov = st.gamma_cov;
    pa.robust_cov = st.robust_gamma_cov;
    pa.robust_cov.resize(sz(g) * sz(g), 0.0);
    write_average_population_average(e, average, pa);
  }
  average_at_series_end(c, st, results, average);
}

// `average_results` at the end of the last fit of a series.
void average_at_series_end(MacroPassContext& c, const EstimationState& st, const PassResults& results,
                           const AverageLayout& average) {
  const ModelSpec& m = c.m;
  const int r = c.pass.r;
  if (last_fit_of_series(c.rc.e, m)) {
    AverageInputs ain;
    ain.layout = average;
    ain.df = c.df;
    ain.chi_square_q = results.statistics.chi_square_q;
    ain.chi_square_q.resize(sz(r), 0);
    ain.start_fixed_sigma2 = st.saved_fixed_sigma2;
    ain.units = c.pass.units;
    ain.weighted = c.weighted;
    ain.labels = &c.rc.labels;
    ain.outcome = c.outcome;
    average_results(c.rc.e, m, ain);
  }
}

// The passes of a binary/count or multinomial run, one per macro iteration:
// a linear start (binary/count), the unit-specific PQL passes, then the
// population-average passes (binary/count); the results of each pass are
// written from `report_resume_offset` on.
void macro_iterations(Engine& e, ModelSpec& m, const TableLabels& labels, UnitData& d, EstimationState& st) {
  DriverState& run = e.run;
  const bool binary = run.binary_count_run != 0;
  const bool weighted = m.l1_weight_var > 0 || m.l2_weight_var > 0;
  DeletionSet deletion;
  std::vector<double> trials;
  if (binary) {
    use_mdm_stream(e, d);
    const bool with_trials = m.trials_var_given != 0 && m.trials_var > 0;
    deletion = prologue(e, m, d, with_trials);
    st.p_bar = e.mdm.means.at(sz(m.outcome_var - 1));
    if (with_trials) {
      st.p_bar /= e.mdm.means.at(sz(m.trials_var - 1));
      trials.assign(sz(e.mdm.l1_record_count), 0.0);
    }
  }
  if (weighted) m.accel = 100000;
  const NameField outcome = e.mdm.l1_names.at(sz(m.outcome_var));

  for (bool first = true;; first = false) {
    UnitPassSettings settings = macro_pass_settings(e, d, st, first && binary, !first && binary, weighted, deletion);
    if (binary) {
      if (first && !trials.empty()) {
        settings.trials = &trials;
        settings.trials_kind = m.nonlin_type;
      } else if (!first) {
        settings.pql_weight_column = 1;
      }
    }
    UnitPassData pass;
    begin_unit_pass(e, m, pass);
    const int r = pass.r;
    if (r > 0) {
      ++st.macro_iteration;
      if (!e.report.is_console) con_printf(e, "\n                         MACRO ITERATION %d\n\n", st.macro_iteration);
    }
    if (r > 0 && run.full_output) {
      print_ols_header(e, pass, false, run.multinomial_run && !m.ordinal ? d.category_labels : std::vector<std::string>{});
    }
    if (r == 0) drop_random_effect_stages(m);
    run_unit_pass(e, m, d, settings, pass);
    // math errors are named by the routine and stage they arose in
    const std::string pass_stage = format_text("macro iteration %d", st.macro_iteration);
    note_math_errors(e, "run_unit_pass", "the data pass of " + pass_stage);

    const std::vector<int> df = gamma_degrees_of_freedom(m, pass.units, pass.N);
    LeastSquaresSettings ls;
    ls.weighted = weighted;
    const bool fresh_gamma = r == 0 || (!st.closing_pass && (st.first_pql_pass || run.max_macro_iterations == 0));
    ls.keep_gamma = (!first || st.closing_pass) && !fresh_gamma && st.gamma.size() == sz(pass.g);
    // Without random effects the level-1 variance of a later pass is that of
    // the weighted working model, unless it is fixed.
    ls.compute_sigma = binary && (first || (r == 0 && m.fixed_sigma2 == 0.0));
    if (!ls.compute_sigma) {
      if (r == 0 && m.fixed_sigma2 != 0.0) st.sigma_squared = m.fixed_sigma2;
      if (!binary) st.sigma_squared = 1.0;
    }
    ResultsContext rc{e, m, labels, st.sigma_squared, pass.N, st.popavg_phase};
    const LeastSquaresResult lsr = least_squares_step(rc, ls, pass, d, st, df, outcome);
    note_math_errors(e, "least_squares_step", "the least-squares estimates of " + pass_stage);
    if (binary && first) mark_report_position(e);

    PqlInputs pql;
    pql.fixed_count = pass.P - r;
    pql.trials = trials.empty() ? nullptr : &trials;
    MacroPassContext c{rc, m, pass, d, df, outcome, pql, weighted};
    PassResults results;
    if (r > 0) {
      FinalStatisticsSettings fs;
      fs.weighted = weighted;
      fs.nonlinear_first_pass = binary && run.nonlin_setup_pass;
      fs.linear_or_hetl1 = false;
      fs.exploratory = !(binary && first);
      results = random_effects_pass(rc, m, pass, st, d, df, outcome, fs);
      note_math_errors(e, "random_effects_pass", "the micro iterations of " + pass_stage);
    } else {
      print_no_random_results(c, st);
    }
    const bool closing_from_start = binary && st.closing_pass != 0;
    const bool was_done = binary ? st.unit_specific_done != 0 : st.closing_pass != 0;
    const bool last = end_macro_pass(c, st);
    note_math_errors(e, "end_macro_pass", "the end of " + pass_stage);
    const bool unit_specific_end = !was_done && (binary ? st.unit_specific_done != 0 : st.closing_pass != 0);
    macro_pass_result_files(c, st, results, unit_specific_end, closing_from_start, last);
    end_unit_pass(e, pass);
    close_unit_stream(d);

    if (last) {
      if (!binary && !e.report.is_console) con_printf(e, "\n");
      return;
    }
    if (!binary) {
      cut_report(e);
      if (r == 0 && !e.report.is_console) {
        con_printf(e, "The value of the likelihood function at iteration %d = %lE\n", st.macro_iteration,
                   lsr.log_likelihood);
      }
      ++st.macro_iteration;
    }
  }
}


// The end of a pass of a heterogeneous run: the macro test on the
// likelihood, the level-1 variance table and the model-fit summary at the
// end, else the update of the record variances.  Returns true when the pass
// was the run's last.
bool end_hetl1_pass(MacroPassContext& c, EstimationState& st, Hetl1State& h, double& previous_ll) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  DriverState& run = e.run;
  const int r = c.pass.r;
  const double ll = st.log_likelihood;
  if (run.hetl1_setup_pass) st.prior_phase_likelihood = ll;
  bool converged = false;
  if (st.iterations_stopped) {
    if (previous_ll != missing_value) {
      double rel = 100.0 * (ll - previous_ll) / std::fabs(previous_ll);
      if (std::fabs(rel) < 1e-10) rel = 0.0;  // the rounding of the likelihood
      // The printed digits of alpha settled too, not the likelihood alone.
      converged = rel >= 0.0 && rel <= m.stop_macro && alpha_settled(h);
    }
    if (converged || run.max_macro_iterations <= 1) {
      // Without an update alpha is at its start, taken from the homogeneous fit.
      hetl1_prepare(c, st, h);
      (void)hetl1_standard_errors(c, st, h);
      print_model_fit_summary(e, m, r, c.pass.g, st.prior_phase_likelihood, ll, st.saved_fixed_sigma2);
      mark_report_position(e);
    }
    previous_ll = ll;
  }
  st.macro_converged = converged ? 1 : 0;
  if (!converged && run.max_macro_iterations > 1) {
    hetl1c(c, st, h);
    if (run.hetl1_setup_pass) {
      st.unit_specific_gamma = st.gamma;
      run.hetl1_setup_pass = 0;
      mark_report_position(e);
    }
    --run.max_macro_iterations;
    return false;
  }
  st.closing_pass = 1;
  run.max_macro_iterations = 0;
  return true;
}

// The passes of a heterogeneous run, one per macro iteration: the
// homogeneous fit, then fits with the record variances of the last update.
void hetl1_iterations(Engine& e, ModelSpec& m, const TableLabels& labels, UnitData& d, EstimationState& st) {
  DriverState& run = e.run;
  use_mdm_stream(e, d);
  const DeletionSet deletion = prologue(e, m, d, false);
  const bool weighted = m.l1_weight_var > 0 || m.l2_weight_var > 0;
  if (weighted) m.accel = 100000;
  const NameField outcome = e.mdm.l1_names.at(sz(m.outcome_var));
  st.saved_fixed_sigma2 = m.fixed_sigma2;
  Hetl1State het;
  double previous_ll = missing_value;
  for (bool first = true;; first = false) {
    UnitPassSettings settings = macro_pass_settings(e, d, st, first, !first, weighted, deletion);
    if (!first) settings.case_variances = &het.variances;
    UnitPassData pass;
    begin_unit_pass(e, m, pass);
    const int r = pass.r;
    ++st.macro_iteration;
    if (r > 0 && !e.report.is_console) con_printf(e, "\n                         MACRO ITERATION %d\n\n", st.macro_iteration);
    if (run.full_output) print_ols_header(e, pass, first, {});
    run_unit_pass(e, m, d, settings, pass);

    const std::vector<int> df = gamma_degrees_of_freedom(m, pass.units, pass.N);
    LeastSquaresSettings ls;
    ls.weighted = weighted;
    ls.keep_gamma = r > 0 && !first && st.gamma.size() == sz(pass.g);
    ls.compute_sigma = first;
    if (!first) st.sigma_squared = 1.0;
    ResultsContext rc{e, m, labels, st.sigma_squared, pass.N, st.popavg_phase};
    const LeastSquaresResult lsr = least_squares_step(rc, ls, pass, d, st, df, outcome);
    // The fit weights every case by 1/sigma_i: its likelihood gains the
    // scale term -1/2 sum of ln sigma_i^2 through the constant.
    if (!first) st.likelihood_constant += 0.5 * hetl1_log_variance_sum(het);
    if (first) mark_report_position(e);

    PqlInputs pql;
    MacroPassContext c{rc, m, pass, d, df, outcome, pql, weighted};
    PassResults results;
    if (r > 0) {
      FinalStatisticsSettings fs;
      fs.weighted = weighted;
      fs.linear_or_hetl1 = true;
      results = random_effects_pass(rc, m, pass, st, d, df, outcome, fs);
    } else {
      // No micro iterations: the weighted least-squares fit is the pass's
      // fit.  With the record variances held, -2 ln L = N ln 2 pi +
      // sum of e_i^2 / sigma_i^2 + sum of ln sigma_i^2.
      if (first) {
        st.log_likelihood = lsr.log_likelihood;
      } else {
        std::vector<double> a_gamma(sz(pass.g), 0.0);
        mat_mul(pass.g, pass.g, 1, pass.sum_wxxw.data(), st.gamma.data(), a_gamma.data());
        double rss = pass.total_ysq;
        for (int k = 0; k < pass.g; ++k) rss -= st.gamma[sz(k)] * a_gamma[sz(k)];
        const double n = static_cast<double>(pass.N);
        st.log_likelihood = -0.5 * (n * log_two_pi + rss + hetl1_log_variance_sum(het));
      }
      print_no_random_results(c, st);
      print_deviance_statistics(e, m, 0, pass.g, st.log_likelihood);
      st.iterations_stopped = 1;
    }
    const bool last = end_hetl1_pass(c, st, het, previous_ll);
    if (m.print_vc != 0) {
      write_variance_files(e, m, r, pass.g, st, results.iterations);
      print_variance_files_note(e, m, r, pass.g);
    }
    if (last && r > 0) {
      const ResidualInputs rin = residual_inputs(pass, st, labels, results, weighted);
      if (m.resfil1_on != 0 || m.resfil2_on != 0) write_residual_files(e, m, rin);
      if (m.graph_file_given != 0) write_graph_file(e, m, rin);
      if (e.average_stream != nullptr) {
        const AverageLayout average = average_layout(e, m, r, pass.g);
        write_average_main(e, average, main_average_fit(pass, st, results));
        average_at_series_end(c, st, results, average);
      }
    }
    end_unit_pass(e, pass);
    close_unit_stream(d);
    if (last) return;
  }
}


}  // namespace

std::vector<int> gamma_degrees_of_freedom(const ModelSpec& m, long units, long N) {
  const int g = m.fixed_effect_count;
  std::vector<int> df;
  std::size_t label = 0;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      const int terms = level2_term_count(m, set, pos);
      int constrained = 0;
      for (int t = 0; t < terms; ++t) {
        const std::size_t l = label + sz(t);
        if (m.constraint_list_given && l < m.constraint_labels.size() && m.constraint_labels[l] < 0) ++constrained;
      }
      const long base = m.fixed(set, pos) == 0 ? units - terms : N - g;
      for (int t = 0; t < terms; ++t, ++label) {
        const bool removed =
            m.constraint_list_given && label < m.constraint_labels.size() && m.constraint_labels[label] < 0;
        if (removed) continue;
        df.push_back(static_cast<int>(base + constrained));
      }
    }
  }
  df.resize(sz(std::max(g, 0)), 0);
  return df;
}

std::vector<std::string> random_effect_labels(const Engine& e, const ModelSpec& m) {
  std::vector<std::string> labels;
  const int sets = e.run.multinomial_run && !m.ordinal ? m.equation_set_count : 1;
  for (int set = 0; set < sets; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      if (m.fixed(set, pos) == 0) labels.push_back(format_text("%-d", coefficient_number(m, e.mdm, pos)));
    }
  }
  return labels;
}

EstimationState estimate_two_level_model(Engine& e, ModelSpec& m, const TableLabels& labels, UnitData& d) {
  EstimationState st;
  SavedLevel1Spec& saved = e.run.saved_l1;
  saved.taken = true;
  saved.var_count = e.mdm.l1_var_count;
  saved.role.assign(sz(saved.var_count) + 1, 0);
  saved.centering.assign(sz(saved.var_count) + 1, 0);
  for (int c = 0; c <= saved.var_count && c < m.l1_column_count; ++c) {
    saved.role[sz(c)] = m.role(0, c);
    if (sz(c) < m.l1_centering.size()) saved.centering[sz(c)] = m.l1_centering[sz(c)];
  }
  saved.names = e.mdm.l1_names;
  saved.means.assign(e.mdm.means.begin(), e.mdm.means.begin() + std::min<std::ptrdiff_t>(saved.var_count, static_cast<std::ptrdiff_t>(e.mdm.means.size())));
  saved.weight_var = m.l1_weight_var;
  saved.deletion = m.l1_deletion;
  if (m.agq_points != 0) {
    // A model the quadrature cannot estimate is refused before any estimation.
    if (const char* refusal = agq_refusal(m); refusal != nullptr) {
      con_printf(e, "%s", refusal);
      error_stop(e);
    }
    const std::string memory = agq_memory_refusal(e.mdm.l1_record_count, e.mdm.group_count, m.fixed_effect_count,
                                                  model_random_count(m), installed_memory());
    if (!memory.empty()) {
      con_printf(e, "%s", memory.c_str());
      error_stop(e);
    }
  }
  if (e.run.hetl1_run) {
    hetl1_iterations(e, m, labels, d, st);
    return st;
  }
  if (e.run.binary_count_run || e.run.multinomial_run) {
    macro_iterations(e, m, labels, d, st);
    return st;
  }

  use_mdm_stream(e, d);
  UnitPassSettings settings;
  settings.deletion = prologue(e, m, d, false);
  const bool weighted = m.l1_weight_var > 0 || m.l2_weight_var > 0;
  settings.weighted = weighted;
  settings.write_scratch_copy = m.resfil1_on != 0 || m.graph_file_given != 0;
  settings.keep_stream_open = m.resfil2_on != 0;
  settings.keep_unit_sums = m.homvar_test != 0 || m.resfil2_on != 0;
  if (weighted) m.accel = 100000;

  UnitPassData pass;
  begin_unit_pass(e, m, pass);
  const int r = pass.r;
  if (r > 0 && e.run.full_output) print_ols_header(e, pass, true, {});
  if (r == 0) drop_random_effect_stages(m);
  run_unit_pass(e, m, d, settings, pass);
  // math errors are named by the routine and stage they arose in
  note_math_errors(e, "run_unit_pass", "the data pass");

  const std::vector<int> df = gamma_degrees_of_freedom(m, pass.units, pass.N);
  LeastSquaresSettings ls;
  ls.weighted = weighted;
  ResultsContext rc{e, m, labels, st.sigma_squared, pass.N, st.popavg_phase};
  const NameField outcome = e.mdm.l1_names.at(sz(m.outcome_var));
  least_squares_step(rc, ls, pass, d, st, df, outcome);
  const AverageLayout average = average_layout(e, m, r, pass.g);
  if (average.least_squares) {
    AverageFit fit;
    fit.sigma_squared = st.sigma_squared;
    fit.gamma = st.gamma;
    fit.gamma_cov = st.gamma_cov;
    fit.robust_cov = st.robust_gamma_cov;
    fit.robust_cov.resize(sz(pass.g) * sz(pass.g), 0.0);
    write_average_least_squares(e, average, fit);
  }

  PassResults results;
  if (r > 0) {
    FinalStatisticsSettings fs;
    fs.weighted = weighted;
    results = random_effects_pass(rc, m, pass, st, d, df, outcome, fs);
    note_math_errors(e, "random_effects_pass", "the iterations and their results");
    write_average_main(e, average, main_average_fit(pass, st, results));
  } else {
    final_fixed_effects(rc, pass, st, d, df, outcome, weighted);
  }
  if (m.print_vc != 0) write_variance_files(e, m, r, pass.g, st, results.iterations);
  const ResidualInputs rin = residual_inputs(pass, st, labels, results, weighted);
  if (r > 0 && (m.resfil1_on != 0 || m.resfil2_on != 0)) write_residual_files(e, m, rin);
  if (m.print_vc != 0) print_variance_files_note(e, m, r, pass.g);
  if (r > 0 && m.graph_file_given != 0) write_graph_file(e, m, rin);
  end_unit_pass(e, pass);
  close_unit_stream(d);
  if (last_fit_of_series(e, m)) {
    AverageInputs ain;
    ain.layout = average;
    ain.df = df;
    ain.chi_square_q = results.statistics.chi_square_q;
    ain.chi_square_q.resize(sz(r), 0);
    ain.start_fixed_sigma2 = m.fixed_sigma2;
    ain.units = pass.units;
    ain.weighted = weighted;
    ain.labels = &labels;
    ain.outcome = outcome;
    average_results(e, m, ain);
  }
  return st;
}

}  // namespace trv
