#include "estimation/start_values.h"

#include <algorithm>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/least_squares.h"
#include "model/report_head.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// sigma(0)^2 of a linear run: the pooled within-unit OLS residual variance.
double pooled_sigma(Engine& e, const ModelSpec& m, UnitPassData& pass, const std::vector<double>& gamma) {
  if (m.fixed_sigma2 != 0.0) return m.fixed_sigma2;
  const long df = pass.usable_n - static_cast<long>(pass.r) * pass.usable_units;
  if (df < 1) fatal_error(e, 18);
  const double c = pass.P > pass.r ? fixed_rss_correction(e, m, pass, gamma) : 0.0;
  return (pass.usable_ysq - pass.regression_sum - c) / static_cast<double>(df);
}

// D_bar(0): the dispersion of the usable b_j about W_j,r gamma, element (a, b)
// divided by J - floor((q_a + q_b) / 2) (J under full ML).
std::vector<double> ols_dispersion(const Engine& e, const ModelSpec& m, const UnitPassData& pass,
                                   const std::vector<double>& gamma) {
  const int r = pass.r, g = pass.g, P = pass.P, J = pass.units;
  std::vector<double> d(sz(r) * sz(r), 0.0), w(sz(P) * sz(g)), work, u(sz(r));
  for (int j = 0; j < J; ++j) {
    const double* b = &pass.ols_coef[at(j, r, 0)];
    if (b[0] == missing_value) continue;
    build_level2_design(e, m, P, g, j, work, w.data());
    for (int a = 0; a < r; ++a) {
      const double* row = &w[at(pass.random_positions[sz(a)], g, 0)];
      double fit = 0.0;
      for (int k = 0; k < g; ++k) fit += row[k] * gamma[sz(k)];
      u[sz(a)] = b[a] - fit;
    }
    for (int a = 0; a < r; ++a) {
      for (int c = 0; c < r; ++c) d[at(a, r, c)] += u[sz(a)] * u[sz(c)];
    }
  }
  std::vector<int> q(sz(r));
  // Coefficient positions run over the equation sets of an unordered multinomial run.
  const int sets = e.run.multinomial_run && !m.ordinal ? std::max(m.equation_set_count, 1) : 1;
  const int per_set = std::max(pass.P / sets, 1);
  for (int a = 0; a < r; ++a) {
    const int pos = pass.random_positions[sz(a)];
    q[sz(a)] = level2_term_count(m, pos / per_set, pos % per_set);
  }
  for (int a = 0; a < r; ++a) {
    for (int c = 0; c < r; ++c) {
      const int divisor = m.full_ml ? J : J - (q[sz(a)] + q[sz(c)]) / 2;
      d[at(a, r, c)] /= static_cast<double>(divisor);
    }
  }
  return d;
}

// sigma(0)^2 of the pass: the outcome mean's variance on the linear start of
// a binary/count run (which then keeps it fixed), the user's fixed value, the
// pooled OLS residual variance on a first pass, else the PQL level-1 variance.
double initial_sigma(Engine& e, ModelSpec& m, UnitPassData& pass, EstimationState& st) {
  const DriverState& run = e.run;
  if (run.binary_count_run && run.nonlin_setup_pass) {
    const double p = st.p_bar;
    if (m.nonlin_type == 1 && !(p > 0.0 && p < 1.0)) {
      rep_printf(e, "\nThe outcome variable must have values between 0 and 1.\n");
      error_stop(e);
    }
    const double s2 = m.nonlin_type == 1 ? p * (1.0 - p) : p;
    st.saved_fixed_sigma2 = m.fixed_sigma2;
    m.fixed_sigma2 = s2;
    return s2;
  }
  const bool macro = run.binary_count_run || run.multinomial_run;
  if (m.fixed_sigma2 != 0.0 || !macro ||
      (st.closing_pass == 0 && (run.max_macro_iterations == 0 || run.nonlin_setup_pass))) {
    return pooled_sigma(e, m, pass, st.gamma);
  }
  if (pass.N - static_cast<long>(pass.r) * pass.units <= 0) fatal_error(e, 18);
  return st.pql_sigma_squared;
}

// Tau(0) comes from the OLS dispersion on the first pass of a run, on the
// first pass after the linear start and while no macro iteration is left;
// otherwise the previous macro iteration's Tau is kept.
bool fresh_tau(const Engine& e, const EstimationState& st) {
  const DriverState& run = e.run;
  if (!run.binary_count_run && !run.multinomial_run && !run.hetl1_run) return true;
  if (st.closing_pass) return false;
  return run.nonlin_setup_pass || run.hetl1_setup_pass || st.first_pql_pass || run.max_macro_iterations == 0;
}

}  // namespace

StartValues starting_values(Engine& e, ModelSpec& m, const RandomLabels& labels, UnitPassData& pass,
                            EstimationState& st) {
  const int r = pass.r;
  const int J = pass.units;
  StartValues sv;
  const std::vector<double> previous_tau = st.tau;
  const double s2 = initial_sigma(e, m, pass, st);
  const std::string_view outcome = e.mdm.l1_names.at(sz(m.outcome_var)).view();
  const std::vector<double> sigma{s2};
  stop_unless_finite(e, pass, "starting values", outcome, {&sigma});
  if (!(s2 > 1e-8)) {
    stop_with_reason(e, "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
  }
  st.sigma_squared = s2;
  sv.d_bar = ols_dispersion(e, m, pass, st.gamma);
  sv.v_bar.assign(sz(r) * sz(r), 0.0);
  for (std::size_t k = 0; k < sv.v_bar.size(); ++k) sv.v_bar[k] = s2 / J * pass.sum_ols_inverse[k];
  st.tau.assign(sz(r) * sz(r), 0.0);
  if (fresh_tau(e, st) || previous_tau.size() != st.tau.size()) {
    mat_sub(r, r, sv.d_bar.data(), sv.v_bar.data(), st.tau.data());
  } else {
    st.tau = previous_tau;
  }
  if (st.first_pql_pass) {
    // Tau(0) of the linear start on the logit or log scale.
    const double v = m.nonlin_type == 1 ? st.p_bar * (1.0 - st.p_bar) : st.p_bar;
    for (double& t : st.tau) t /= v * v;
  }

  stop_unless_finite(e, pass, "starting values", outcome, {&st.tau, &sv.d_bar, &sv.v_bar});
  if (e.run.full_output) {
    rep_printf(e, "\n\n\n STARTING VALUES\n");
    print_rule(e, 15);
    rep_printf(e, "sigma(0)_squared = %12.5lf\n", s2);
    if (e.run.debug_level > 0) {
      print_labeled_matrix(e, r, r, sv.v_bar.data(), labels, "V_bar(0)", r);
      print_labeled_matrix(e, r, r, sv.d_bar.data(), labels, "D_bar(0)", r);
    }
  }
  for (double& v : sv.v_bar) v /= s2;
  if (e.run.full_output) print_labeled_matrix(e, r, r, st.tau.data(), labels, "Tau(0)", r);

  const bool usable = tau_usable(r, st.tau.data());
  if (m.fixtau == 5) {
    m.fixtau = 0;
    fix_tau0(e, r, st.tau.data(), sv.d_bar.data(), 0, labels, st.sigma_squared, false);
  } else if (!usable && !st.tau_held_zero) {
    fix_tau0(e, r, st.tau.data(), sv.d_bar.data(), m.fixtau, labels, st.sigma_squared, false);
  }

  st.eb_residuals.assign(sz(J) * sz(r), 0.0);
  st.posterior_dispersions.assign(sz(J) * sz(r) * sz(r), 0.0);
  if (!e.report.is_console) {
    con_printf(e, "Starting values computed.  Iterations begun.\n");
    con_printf(e, "Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  return sv;
}

}  // namespace trv
