// Bernoulli, binomial and Poisson outcomes by penalised quasi-likelihood: the
// linear start, the unit-specific stage and the population-average stage,
// each macro iteration a whole linear fit on the working data.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"
#include "estimation/fit.h"
#include "estimation/laplace6.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// c^2 of the population-average logit, (16 sqrt 3 / (15 pi))^2.
constexpr double popav_c2 = 0.3458429735;

// Relative change of one estimate; true when it exceeds the criterion.
bool changed(double current, double previous, double criterion) {
  // A change at the rounding of the estimates is none, whatever the criterion.
  const double rel = std::fabs((current - previous) / previous);
  return rel > 1e-8 && rel > criterion;
}

bool tau_changed(int n, const Vec& current, const Vec& previous, double criterion) {
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) {
      const double now = current[sz(r) * sz(n) + sz(c)], before = previous[sz(r) * sz(n) + sz(c)];
      if (now == 0.0) continue;
      if (before == 0.0 || changed(now, before, criterion)) return true;
    }
  }
  return false;
}

// The population-average covariance files and the list of the run's files.
void write_population_average_files(Fit& f) {
  Engine& e = f.e;
  write_gamma_vc_file(f, "gamvcpa.dat", f.gamma_cov);
  write_gamma_vc_file(f, "gamvcpar.dat", f.robust_gamma_cov);
  rep_printf(e, "\n%s, containing the taus ", "tauvc.dat");
  if (f.s.fisher_type != 0) rep_printf(e, "and the variance-covariance matrix of the taus\n\t");
  rep_printf(e, "has been created.\n");
  if (f.pql.laplace_done) {
    rep_printf(e, "tauvcl6, containing the Laplace taus and the variance-covariance matrix of\n\tthe taus has been created.\n");
  }
  rep_printf(e, "gamvcus.dat, containing the unit-specific variance-covariance matrix of gamma\n\thas been created.\n");
  rep_printf(e, "gamvcpa.dat, containing the population average variance-covariance matrix of\n\tgamma has been created.\n");
  rep_printf(e, "gamvcpar.dat, containing the robust population average variance-covariance\n\tmatrix of gamma has been "
                "created.\n");
  if (f.pql.laplace_done) {
    rep_printf(e, "gamvcl6.dat, containing the Laplace variance-covariance matrix of gamma\n\thas been created.\n");
  }
  rep_printf(e, "The above files have been created with a (nF15.7,1X) format.\n");
  if (f.F > 60) {
    rep_printf(e, "Due to the high number of gammas, each line of the gamma matrices have been\n\tsplit across %ld lines.\n",
               static_cast<long>((f.F + 59) / 60));
  }
}

}  // namespace

void keep_estimates(Fit& f) {
  f.pql.held_pi = f.tau_pi_rank;
  f.pql.held_beta = f.tau_beta_rank;
  f.pql.gamma = f.gamma;
  f.pql.tau_pi = f.tau_pi;
  f.pql.tau_beta = f.tau_beta;
  f.pql.sigma2 = f.sigma2;
  f.pql.u = f.u_by_l3;
  f.pql.r.assign(sz(f.J) * sz(f.Q), 0.0);
  f.rfile.rewind();
  if (f.J > 0) f.rfile.read(f.pql.r.data(), f.pql.r.size());
}

bool extend_macro_budget(Fit& f, int& budget) {
  if (continue_past_limit(f)) {
    con_printf(f.e, "Setting number of macro iterations to 10000.\n\n");
    budget = 10000;
    return true;
  }
  // also when the question was answered no or by the end of the input
  warn_stopped_prior_to_convergence(f.e, true);
  return false;
}

long report_position(Fit& f) {
  if (f.e.report.is_console || f.e.report.stream == nullptr) return -999;
  std::fflush(f.e.report.stream);
  return std::ftell(f.e.report.stream);
}

// `macro_estimates_converged`: gamma, Tau(pi) and Tau(beta) against the
// estimates the working data were built from.
bool macro_estimates_converged(const Fit& f) {
  const double criterion = f.s.stop_macro;
  for (std::size_t i = 0; i < f.gamma.size(); ++i) {
    if (f.pql.gamma[i] == 0.0) continue;
    if (changed(f.gamma[i], f.pql.gamma[i], criterion)) return false;
  }
  return !tau_changed(f.Q, f.tau_pi, f.pql.tau_pi, criterion) && !tau_changed(f.P, f.tau_beta, f.pql.tau_beta, criterion);
}

void print_final_results_heading(Fit& f) {
  Engine& e = f.e;
  if (f.pql.output_mark != -999 && e.report.stream != nullptr) {
    std::fflush(e.report.stream);
    std::fseek(e.report.stream, f.pql.output_mark, SEEK_SET);
  }
  if (f.s.multinomial_run) {
    rep_printf(e, "\fRESULTS FOR %s ITERATION %d\n\n", f.s.ordinal_run ? "ORDINAL" : "MULTINOMIAL", f.pql.macro_iteration);
  } else if (f.pql.call > 0) {
    rep_printf(e, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION: ", f.s.nonlinear_type == 1 ? "IT" : "");
    if (f.pql.population_average) {
      rep_printf(e, "\nPopulation Average Model\n");
    } else {
      rep_printf(e, "Unit-Specific Model\n(macro iteration %d)\n", f.pql.macro_iteration);
    }
  } else if (f.s.full_output) {
    rep_printf(e, "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n");
    rep_printf(e, " Sigma_squared = %12.5lf\n", f.sigma2);
  }
}

void pql_unit_coefficients(const Fit& f, long k, long j, const double* W, const double* X, double* pi) {
  const ModelMap& m = f.m;
  const int P = m.P, B = m.B, G = m.G;
  Vec beta(sz(B), 0.0);
  for (int b = 0; b < B; ++b) {
    for (int g = 0; g < G; ++g) beta[sz(b)] += W[sz(b) * sz(G) + sz(g)] * f.pql.gamma[sz(g)];
  }
  if (!f.pql.population_average) {
    for (int q = 0; q < m.Q3; ++q) beta[sz(m.random_beta[sz(q)])] += f.pql.u[sz(k) * sz(m.Q3) + sz(q)];
  }
  for (int p = 0; p < P; ++p) {
    double v = 0.0;
    for (int b = 0; b < B; ++b) v += X[sz(p) * sz(B) + sz(b)] * beta[sz(b)];
    pi[p] = v;
  }
  if (!f.pql.population_average) {
    for (int q = 0; q < m.Q2; ++q) pi[m.random_pi[sz(q)]] += f.pql.r[sz(j) * sz(m.Q2) + sz(q)];
  }
}

// The marginal linear predictor of the population-average stage.
double pql_marginal_predictor(const Fit& f, const double* a, const double* X, double eta) {
  const ModelMap& m = f.m;
  const int Q2 = m.Q2, Q3 = m.Q3, B = m.B;
  Vec z2(sz(Q2)), z3(sz(Q3), 0.0);
  for (int q = 0; q < Q2; ++q) z2[sz(q)] = a[m.random_pi[sz(q)]];
  for (int q = 0; q < Q3; ++q) {
    for (int p = 0; p < m.P; ++p) z3[sz(q)] += a[p] * X[sz(p) * sz(B) + sz(m.random_beta[sz(q)])];
  }
  const auto quadratic = [](int n, const Vec& t, const Vec& z) {
    double v = 0.0;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) v += z[sz(r)] * t[sz(r) * sz(n) + sz(c)] * z[sz(c)];
    }
    return v;
  };
  const double d2 = quadratic(Q2, f.pql.tau_pi, z2), d3 = quadratic(Q3, f.pql.tau_beta, z3);
  if (f.s.nonlinear_type == 2) return eta + 0.5 * d3 + 0.5 * d2;
  // det(I + c2 Tau(pi) z2 z2') det(I + h Tau(beta) z3 z3'), h = c2 / (1 + c2 d2): both of rank one.
  const double h = popav_c2 / (1.0 + popav_c2 * d2);
  const double D = (1.0 + popav_c2 * d2) * (1.0 + h * d3);
  return D > 0.0 ? eta * std::pow(D, -0.5 * Q2) : eta;
}

double pql_working_outcome(Fit& f, double eta, double y, double count, double& w) {
  const RunSettings& s = f.s;
  double mu = 0.0;
  if (f.pql.call == 1) {  // the linear fit's value is a mean
    if (s.nonlinear_type == 1) {
      mu = std::clamp(eta, 0.01, 0.99);
      eta = std::log(mu / (1.0 - mu));
      w = mu * (1.0 - mu);
    } else {
      mu = std::max(eta, 0.001);
      eta = std::log(mu);
      w = mu;
    }
  } else if (s.nonlinear_type == 1) {
    if (std::fabs(eta) > 60.0) {
      if (f.pql.macro_iteration > 7) {
        rep_printf(f.e, "%s cannot estimate the model you have specified.\n", "TRV3");
        if (!f.e.report.is_console) con_printf(f.e, "%s cannot estimate the model you have specified.\n", "TRV3");
        error_stop(f.e);
      }
      eta = eta < 0.0 ? -2.0 : 2.0;
    }
    mu = 1.0 / (1.0 + std::exp(-eta));
    w = mu * (1.0 - mu);
  } else {
    mu = std::exp(eta);
    if (f.pql.cap && f.pql.m_max > 0.0 && mu > f.pql.m_max) {
      mu = f.pql.m_max;
      eta = std::log(mu);
    }
    w = mu;
  }
  w *= count;
  mu *= count;
  const double z = (y - mu) / w + eta;
  w = std::min(w, 999999.0);
  return z;
}

void estimate_nonlinear_model(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const int delete_now = s.mdm.delete_now;
  const double fixed_sigma2 = s.fixed_sigma2;
  int budget = std::max(s.macro_iterations, 1);
  enum { linear_start, unit_specific, population_average } stage = linear_start;
  // The population-average passes hold both Tau at their unit-specific values (as ESTTAU
  // would); the settings are put back when the stage ends.
  const auto held_before = std::make_tuple(s.seen.esttau2, s.seen.esttau3, s.tau_pi_given, s.tau_beta_given);
  const auto put_back_held = [&] { std::tie(s.seen.esttau2, s.seen.esttau3, s.tau_pi_given, s.tau_beta_given) = held_before; };
  for (;;) {
    ++f.pql.macro_iteration;
    con_printf(e, "\n                         MACRO ITERATION %d\n\n", f.pql.macro_iteration);
    s.mdm.delete_now = delete_now;
    f.pql.cap = f.pql.call == 2;
    // the iterations that settle a fixed point are not counted against the limit
    f.pql.last_macro = !f.pql.settling &&
                       (stage == population_average ? budget < 2 : budget <= 1 && s.iteration_continue != 1);
    f.pql.point_rejected = false;
    f.pql.settled = false;
    fit_linear_model(f);
    // settling goes on only where this macro iteration's test asked for another
    if (!f.pql.point_rejected) f.pql.settling = false;
    // the criterion met at a point the final-point test rejects is not convergence; a point that
    // passed and settled is, whatever the criterion says of the settling steps
    const bool converged =
        stage != linear_start && (macro_estimates_converged(f) || f.pql.settled) && !f.pql.point_rejected;
    if (stage == linear_start) {
      s.fixed_sigma2 = fixed_sigma2;
      stage = unit_specific;
      // weighted micro iterations are EM steps without acceleration, which may crawl far short of
      // the working model's maximum: each working fit is taken there
      f.pql.exact = f.weighting;
      f.pql.output_mark = report_position(f);
    } else if (stage == unit_specific) {
      bool switch_stage = converged;
      if (!converged && budget <= 1 && !f.pql.settling) switch_stage = !extend_macro_budget(f, budget);
      if (switch_stage || f.stopped_by_keyboard) {
        stage = population_average;
        f.pql.unit_specific_gamma = f.gamma;
        if (residual_files_wanted(s)) write_residual_files(f);
        if (s.print_vc_files) {
          write_tau_vc_file(f, false);
          write_gamma_vc_file(f, "gamvcus.dat", f.gamma_cov);
        }
        f.pql.population_average = true;
        f.pql.marginal_gamma = false;
        s.seen.esttau2 = 1;
        s.seen.esttau3 = 1;
        s.tau_pi_given = f.tau_pi;
        s.tau_beta_given = f.tau_beta;
        f.pql.step_lengths.clear();
        f.pql.settling = false;
        f.pql.exact = f.weighting;
        f.pql.settle_iterations = 0;
        f.pql.output_mark = report_position(f);
        if (s.laplace6) {
          laplace6_stage(f);
          note_math_errors(f.e, "laplace6_stage", "the Laplace stage");
        }
        if (s.popav_iterations < 0) {  // POPAVIT:N: the unit-specific model is the run's last
          put_back_held();
          finish_imputation_data_set(f);
          break;
        }
        budget = std::max(s.popav_iterations, 1);
      } else if (!f.pql.settling) {
        --budget;
      }
    } else {
      if (converged || (budget < 2 && !f.pql.settling) || f.stopped_by_keyboard) {
        put_back_held();
        if (s.print_vc_files) write_population_average_files(f);
        finish_imputation_data_set(f);
        break;
      }
      f.pql.marginal_gamma = true;
      if (!f.pql.settling) --budget;
    }
    keep_estimates(f);
    ++f.pql.call;
  }
}

}  // namespace trv::trv3
