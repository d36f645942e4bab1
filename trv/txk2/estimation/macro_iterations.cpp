// The macro iterations of a nonlinear outcome: working variables, the macro step's test and its settling.
#include "crossed_estimator.h"

#include <cmath>
#include <string>

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"
#include "results/printed_results.h"
#include "results/result_files.h"

namespace trv::txk2::crossed {

namespace {

// Macro iterations that settle a fixed point at most.
constexpr int max_settle_iterations = 200;

}  // namespace

bool CrossedEstimator::macro_converged() const {
  bool moved = false;
  auto check = [&](double current, double stored) {
    if (stored == 0.0) return;
    // a relative change of 1e-8 or less is the rounding of the estimates, whatever the criterion
    const double d = std::fabs((current - stored) / stored);
    if (d > 1e-8 && d > s_.stop_macro) moved = true;
  };
  for (int i = 0; i < f_.p; ++i) check(f_.gamma[z(i)], stored_gamma_[z(i)]);
  // Elements held at the boundary count as 0 (EM moves them by tiny relative amounts).
  for (int i = 0; i < f_.r; ++i) {
    for (int j = 0; j <= i; ++j) {
      if (!watch_.held(false, i, j)) check(f_.tau_rows[z(i * f_.r + j)], stored_tau_rows_[z(i * f_.r + j)]);
    }
  }
  for (int i = 0; i < f_.c; ++i) {
    for (int j = 0; j <= i; ++j) {
      if (!watch_.held(true, i, j)) check(f_.tau_columns[z(i * f_.c + j)], stored_tau_columns_[z(i * f_.c + j)]);
    }
  }
  return !moved;
}

// The test of the macro step as a fixed point's: the point is the estimates the working data came
// from, the next iteration this macro iteration's, the metric that of X'V^-1X / sigma^2 for the
// gammas and, for Tau(rows), Tau(columns) and sigma^2, of their complete-data information (the
// random effects and level-1 residuals as if observed, a stricter measure than the data's).
// `failure` gets the test's reason ("" where it passes or the metric cannot be formed); returns
// the distance still to go in standard errors (trv::fixed_point_distance; 0 where the metric cannot
// be formed).
double CrossedEstimator::macro_distance(std::string& failure) {
  failure.clear();
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  const double s2 = stored_sigma_;
  const Vec tr = trv::tau_complete_information(r, stored_tau_rows_, static_cast<double>(f_.J));
  const Vec tc = trv::tau_complete_information(c, stored_tau_columns_, static_cast<double>(f_.K));
  Vec xinfo(z(p * p));
  if ((r > 0 && tr.empty()) || (c > 0 && tc.empty()) || !(s2 > 0.0) || stored_gamma_.size() != z(p) ||
      f_.a_inverse.size() != z(p * p) || !invert(p, f_.a_inverse.data(), xinfo.data())) {
    macro_lengths_.clear();
    return 0.0;
  }
  trv::TrvFinalPoint point;
  for (int k = 0; k < p; ++k) point.gamma_names.push_back("G" + std::to_string(k));
  point.gamma = stored_gamma_;
  point.next = f_.gamma;
  point.sigma2_estimated = sigma_estimated;
  point.sigma2 = s2;
  if (sigma_estimated) point.next.push_back(f_.sigma_squared);
  const auto add_tau = [&](const char* title, int n, const Vec& stored, const Vec& now) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        point.more_names.push_back(std::string(title) + "(" + std::to_string(i + 1) + "," + std::to_string(j + 1) + ")");
        point.more_values.push_back(stored[z(i * n + j)]);
        point.next.push_back(now[z(i * n + j)]);
      }
    point.more_psd.push_back({title, n, stored});
  };
  add_tau("Tau(rows)", r, stored_tau_rows_, f_.tau_rows);
  add_tau("Tau(columns)", c, stored_tau_columns_, f_.tau_columns);
  const int n = trv::trv_parameter_count(point), mr = r * (r + 1) / 2, mc = c * (c + 1) / 2;
  point.information.assign(z(n * n), 0.0);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) point.information[z(a * n + b)] = xinfo[z(a * p + b)] / s2;
  int at = p;
  if (sigma_estimated) {
    point.information[z(at * n + at)] = static_cast<double>(f_.N) / (2.0 * s2 * s2);
    ++at;
  }
  for (int a = 0; a < mr; ++a)
    for (int b = 0; b < mr; ++b) point.information[z((at + a) * n + at + b)] = tr[z(a * mr + b)];
  at += mr;
  for (int a = 0; a < mc; ++a)
    for (int b = 0; b < mc; ++b) point.information[z((at + a) * n + at + b)] = tc[z(a * mc + b)];
  point.deviance_digit = 1e-6;
  failure = engines::final_point_message(trv::test_trv_final_point(point));
  if (!failure.empty()) {
    macro_lengths_.clear();
    return HUGE_VAL;
  }
  return trv::fixed_point_distance(point, macro_lengths_);
}

// The working weight and variable of every cell from the current estimates.
void CrossedEstimator::update_working_variables(bool first_call, bool first_nonlinear) {
  const bool binomial = s_.family == 1;
  const bool exposure = s_.count_var != 0;
  double largest = -1.0;
  for (long j = 0; j < f_.J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    const Vec eta_fit = fitted_values(s_, f_, j);
    Vec& zv = working_z_[z(j)];
    Vec& sw = working_root_w_[z(j)];
    zv.assign(z(row.n), 0.0);
    sw.assign(z(row.n), 0.0);
    for (int i = 0; i < row.n; ++i) {
      const double y = observed_[z(j)][z(i)];
      const double t = exposure ? trials_[z(j)][z(i)] : 1.0;
      // With a variable exposure the cap compares rates: the largest y / t.
      largest = std::max(largest, binomial ? y : y / t);
      double eta = eta_fit[z(i)];
      double w = 0.0, mu = 0.0;
      if (first_call) {
        if (binomial) {
          const double pr = std::clamp(eta, 0.01, 0.99);
          eta = std::log(pr / (1.0 - pr));
          w = mu = pr;
          w = pr * (1.0 - pr);
        } else {
          double lambda = std::max(eta, 0.001);
          if (largest > 0.0 && lambda > largest) lambda = largest;
          eta = std::log(lambda);
          w = mu = lambda;
        }
      } else if (binomial) {
        if (eta < -60.0 || eta > 60.0) {
          eta = eta < -60.0 ? -2.0 : 2.0;
          if (macro_ > 7) {
            con_printf(e_, "%s cannot estimate the model you have specified.\n", e_.params.name.c_str());
            rep_printf(e_, "%s cannot estimate the model you have specified.\n", e_.params.name.c_str());
            error_stop(e_);
          }
        }
        const double pr = 1.0 / (1.0 + std::exp(-eta));
        w = pr * (1.0 - pr);
        mu = pr;
      } else {
        double lambda = std::exp(eta);
        if (first_nonlinear && largest > 0.0 && lambda > largest) {
          lambda = largest;
          eta = std::log(lambda);
        }
        w = mu = lambda;
      }
      w *= t;
      mu *= t;
      zv[z(i)] = (y - mu) / w + eta;
      if (w > 999999.0) w = 999999.0;
      sw[z(i)] = std::sqrt(w);
    }
  }
  if (first_call) {
    stored_sigma_ = s_.fixed_sigma2 == 0.0 ? 1.0 : s_.fixed_sigma2;
    if (s_.fixed_sigma2 != 0.0) f_.sigma_squared = s_.fixed_sigma2;
  } else {
    stored_sigma_ = f_.sigma_squared;
  }
  stored_gamma_ = f_.gamma;
  stored_tau_rows_ = f_.tau_rows;
  stored_tau_columns_ = f_.tau_columns;
}

void CrossedEstimator::run_nonlinear() {
  const bool binomial = s_.family == 1;
  const bool exposure = s_.count_var != 0;
  const int n1 = s_.mdm.n1;
  observed_.assign(z(f_.J), Vec{});
  trials_.assign(z(f_.J), Vec{});
  working_z_.assign(z(f_.J), Vec{});
  working_root_w_.assign(z(f_.J), Vec{});
  std::vector<Vec> rates(z(f_.J));
  for (long j = 0; j < f_.J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    for (int i = 0; i < row.n; ++i) {
      const double y = row.cells[z(i * n1 + s_.outcome - 1)];
      observed_[z(j)].push_back(y);
      double t = 1.0;
      if (exposure) {
        t = row.cells[z(i * n1 + s_.count_var - 1)];
        if (y < 0.0 || t <= 0.0) {
          con_printf(e_, "\nError: the outcome must be greater than or equal to 0.0, and the\n%s must be greater than 0.0\n",
                     binomial ? "number of trials" : "exposure");
          error_stop(e_);
        }
        if (binomial && y > t) {
          con_printf(e_, "\nError: the outcome must be less than or equal to the number of trials.\n");
          error_stop(e_);
        }
        trials_[z(j)].push_back(t);
      }
      rates[z(j)].push_back(y / t);
    }
  }
  double m = level1_means_.at(z(s_.outcome - 1));
  if (exposure) m /= level1_means_.at(z(s_.count_var - 1));
  if (binomial && !(m > 0.0 && m < 1.0)) {
    rep_printf(e_, "\nThe outcome variable must take on values between 0 and 1.\n");
    error_stop(e_);
  }
  if (!binomial && !(m > 0.0)) {
    rep_printf(e_, "\nThe outcome variable is all zeros!\n");
    con_printf(e_, "\nThe outcome variable is all zeros!\n");
    error_stop(e_);
  }
  const double v = binomial ? m * (1.0 - m) : m;
  const double saved_fixed = s_.fixed_sigma2;
  int macro_left = s_.macro_iterations;
  first_pass_ = true;
  bool first_nonlinear = false;
  report_position_ = -1;
  for (;;) {
    ++macro_;
    con_printf(e_, "\n                         MACRO ITERATION %d\n\n", macro_);
    if (first_pass_) {
      fold_all(&rates, nullptr);
      least_squares();
      s_.fixed_sigma2 = v;
      starting_values();
    } else {
      fold_all(&working_z_, &working_root_w_);
      f_.working_outcome = &working_z_;
      least_squares();
      if (!first_nonlinear) f_.gamma = stored_gamma_;
      f_.tau_rows = stored_tau_rows_;
      f_.tau_columns = stored_tau_columns_;
      if (s_.fixed_sigma2 == 0.0) f_.sigma_squared = stored_sigma_;
      if (first_nonlinear) {
        mat_scale(f_.r, f_.r, f_.tau_rows.data(), 1.0 / (v * v), f_.r);
        mat_scale(f_.c, f_.c, f_.tau_columns.data(), 1.0 / (v * v), f_.c);
        watch_.rescale(1.0 / (v * v));
      }
    }
    if (first_pass_ && !e_.report.is_console) {
      std::fflush(e_.report.stream);
      report_position_ = std::ftell(e_.report.stream);
    }
    iterate();
    final_statistics();
    bool converged = !first_pass_ && macro_converged();
    // The criterion says when to test the macro step; a point that fails iterates on, one that
    // passes settles: the macro iterations go on, not counted against MACROIT:, until the distance
    // still to go is below trv::settled_distance_se standard errors.
    std::string macro_failure;
    if (!first_pass_ && !keyboard_stop_ && (converged || settling_)) {
      const double distance = macro_distance(macro_failure);
      if (!macro_failure.empty()) {
        converged = false;
        settling_ = false;
      } else if (!(distance <= trv::settled_distance_se)) {
        if (settle_iterations_ < max_settle_iterations) {
          converged = false;
          settling_ = true;
          ++settle_iterations_;
          ++macro_left;
        } else {
          converged = true;
          const std::string note = "The quasi-likelihood iterations did not settle at their fixed point in " +
                                   std::to_string(max_settle_iterations) +
                                   " macro iterations after it passed its test: the estimates may differ from the "
                                   "fixed point's in their last digit.";
          rep_printf(e_, "\n W_A_R_N_I_N_G: %s\n", note.c_str());
          if (!e_.report.is_console) con_printf(e_, "\n%s\n", note.c_str());
          ++e_.run.failed_stages;
        }
      } else {
        converged = true;
      }
    } else {
      macro_lengths_.clear();
    }
    if (!converged && macro_left == 1) {
      if (!macro_failure.empty()) {
        rep_printf(e_, "\n W_A_R_N_I_N_G: %s\n", macro_failure.c_str());
        if (!e_.report.is_console) con_printf(e_, "\n%s\n", macro_failure.c_str());
      }
      bool more = s_.continue_policy == 1;
      if (s_.continue_policy == 2) {
        more = ask_at_iteration_limit(e_, "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                          "not converged.") != 0;
      }
      if (more) {
        con_printf(e_, "Setting number of macro iterations to 10000.\n\n");
        macro_left = 10000;
      } else {
        // also when the question was answered no or by the end of the input
        warn_stopped_prior_to_convergence(e_, true);
      }
    }
    if (keyboard_stop_) converged = true;
    const bool last = converged || macro_left == 1;
    if (last) {
      if (s_.resfil1 || s_.resrow || s_.rescol) write_residual_files(e_, s_, f_);
      if (!s_.graph_file.empty()) write_graph_file(e_, s_, f_);
    }
    if (first_pass_) s_.fixed_sigma2 = saved_fixed;
    if (last) return;
    update_working_variables(first_pass_, first_nonlinear);
    first_nonlinear = false;
    if (first_pass_) {
      if (!e_.report.is_console) {
        std::fflush(e_.report.stream);
        report_position_ = std::ftell(e_.report.stream);
      }
      first_pass_ = false;
      first_nonlinear = true;
    }
    --macro_left;
  }
}

}  // namespace trv::txk2::crossed
