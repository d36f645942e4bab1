#include "estimation/driver.h"

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"
#include "estimation/final_statistics.h"
#include "estimation/iteration_control.h"
#include "estimation/least_squares.h"
#include "estimation/start_values.h"
#include "estimation/unit_pass.h"
#include "model/command_file.h"
#include "model/report_head.h"
#include "results/lvr.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The stop for a stage that this version cannot run yet.  A run of no run
// kind leaves "newcmd.trv" as its normal end would.
[[noreturn]] void stage_not_available(Engine& e, const ModelSpec& m, const char* what) {
  if (!e.run.binary_count_run && !e.run.multinomial_run && !e.run.hetl1_run) {
    write_command_file(e, m, "newcmd.trv", e.mdm.l1_names, 0);
  }
  const char* text = "The estimation of %s is not available in this version of %s.\n";
  rep_printf(e, text, what, e.params.name.c_str());
  if (!e.report.is_console) con_printf(e, text, what, e.params.name.c_str());
  error_stop(e);
}

// Prologue of the driver: level-2 weights and centring, the run-time deletion set.
DeletionSet prologue(Engine& e, ModelSpec& m, UnitData& d) {
  prepare_level2_data(e, m, d, true);
  return runtime_deletion_set(e, m, false);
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

// The iterations of a linear pass with random effects and the statistics after them.
void random_effects_pass(ResultsContext& rc, ModelSpec& m, UnitPassData& pass, EstimationState& st, UnitData& d,
                         const std::vector<int>& df, const NameField& outcome, bool weighted) {
  Engine& e = rc.e;
  starting_values(e, m, rc.labels.random, pass, st);
  EmInputs in{m, rc.labels, pass, weighted ? &d.level2_weights : nullptr, weighted, st.likelihood_constant, df};
  const IterationResult ir = run_iterations(e, m, in, st);
  rc.sigma_squared = st.sigma_squared;
  FinalStatisticsSettings fs;
  fs.weighted = weighted;
  FinalStatistics out;
  final_statistics(rc, fs, pass, d, st, df, outcome, out);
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
  if (e.run.binary_count_run) stage_not_available(e, m, "models for binary and count outcomes");
  if (e.run.multinomial_run) stage_not_available(e, m, "models for multinomial and ordinal outcomes");
  if (e.run.hetl1_run) stage_not_available(e, m, "models with heterogeneous level-1 variance");

  use_mdm_stream(e, d);
  UnitPassSettings settings;
  settings.deletion = prologue(e, m, d);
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
  if (r == 0) {
    m.laplace6 = 0;
    m.laplace8 = 0;
    m.laplace_mode = 0;
    m.agq_points = 0;
  }
  run_unit_pass(e, m, d, settings, pass);

  const std::vector<int> df = gamma_degrees_of_freedom(m, pass.units, pass.N);
  LeastSquaresSettings ls;
  ls.weighted = weighted;
  least_squares_fit(e, m, ls, pass, d.level2_weights, st.gamma, st.sigma_squared);
  if (r > 0 && pass.P > r) adjust_ols_for_fixed(e, m, pass, st.gamma);
  const LeastSquaresResult lsr = least_squares_close(e, m, ls, pass, st.sigma_squared);
  st.likelihood_constant = lsr.likelihood_constant;
  st.log_likelihood = lsr.log_likelihood;
  st.gamma_cov = pass.wxxw_inverse;

  ResultsContext rc{e, m, labels, st.sigma_squared, pass.N, st.popavg_phase};
  const NameField outcome = e.mdm.l1_names.at(sz(m.outcome_var));
  if (e.run.full_output) {
    print_least_squares_head(e, st.sigma_squared);
    print_fixed_effects_table(rc, pass.g, df.data(), table_mode::least_squares, st.gamma_cov.data(), st.gamma.data(),
                              outcome, pass.g);
    RobustInputs in{pass, st.gamma, st.gamma_cov, nullptr, &d.level2_weights, weighted};
    robust_standard_errors(rc, 1, r, pass.g, pass.P, df.data(), outcome, in, st.robust_gamma_cov);
    print_least_squares_likelihood(e, m, lsr.log_likelihood);
  }

  if (r > 0) {
    random_effects_pass(rc, m, pass, st, d, df, outcome, weighted);
    end_unit_pass(e, pass);
    close_unit_stream(d);
    return st;
  }
  final_fixed_effects(rc, pass, st, d, df, outcome, weighted);
  end_unit_pass(e, pass);
  close_unit_stream(d);
  return st;
}

}  // namespace trv
