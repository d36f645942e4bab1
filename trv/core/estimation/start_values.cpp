#include "estimation/start_values.h"

#include <algorithm>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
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
  for (int a = 0; a < r; ++a) q[sz(a)] = level2_term_count(m, 0, pass.random_positions[sz(a)]);
  for (int a = 0; a < r; ++a) {
    for (int c = 0; c < r; ++c) {
      const int divisor = m.full_ml ? J : J - (q[sz(a)] + q[sz(c)]) / 2;
      d[at(a, r, c)] /= static_cast<double>(divisor);
    }
  }
  return d;
}

}  // namespace

StartValues starting_values(Engine& e, ModelSpec& m, const RandomLabels& labels, UnitPassData& pass,
                            EstimationState& st) {
  const int r = pass.r;
  const int J = pass.units;
  StartValues sv;
  const double s2 = pooled_sigma(e, m, pass, st.gamma);
  if (!(s2 > 1e-8)) {
    rep_printf(e, "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
    fatal_error(e, 0);
  }
  st.sigma_squared = s2;
  sv.d_bar = ols_dispersion(e, m, pass, st.gamma);
  sv.v_bar.assign(sz(r) * sz(r), 0.0);
  for (std::size_t k = 0; k < sv.v_bar.size(); ++k) sv.v_bar[k] = s2 / J * pass.sum_ols_inverse[k];
  st.tau.assign(sz(r) * sz(r), 0.0);
  mat_sub(r, r, sv.d_bar.data(), sv.v_bar.data(), st.tau.data());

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
  } else if (!usable) {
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
