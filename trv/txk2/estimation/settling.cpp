// The final-point test of a linear fit and the finishing steps that settle its point.
#include "crossed_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/report.h"
#include "estimation/em.h"
#include "shared/settle.h"

namespace trv::txk2::crossed {

namespace {

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// Near the maximum the M-step shortens the step still to come in every direction (by its rate;
// the remaining step e becomes J e, and e' I e with I = I_c (1 - J) only falls), and the GLS of
// the gammas maximises in them: the Newton step and the promised rise at the reported point are no
// larger than at the point of the E-step before it, which the bound tests.
bool CrossedEstimator::passes_at_last_e_step(const Vec& tr, const Vec& tc, double s2, const Vec& gamma,
                                             const Vec& gamma_next, const engines::FinalPointThresholds& thresholds) {
  const int p = f_.p, r = f_.r, c = f_.c;
  if (em_steps_.size() < 3 || !(s2 > 0.0) || !positive_definite(r, tr.data()) || !positive_definite(c, tc.data())) {
    return false;
  }
  Vec xinfo(z(p * p));
  if (!invert(p, f_.a_inverse.data(), xinfo.data())) return false;
  const Vec tr_now = f_.tau_rows, tc_now = f_.tau_columns;
  const double s_now = f_.sigma_squared;
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  Vec gamma_information = xinfo;
  for (double& v : gamma_information) v /= s2;
  std::vector<double> lengths;
  for (const Vec& step : em_steps_) lengths.push_back(iteration_length(step, gamma_information));
  const double rate = trv::em_rate(lengths);
  const Vec& d = em_steps_.back();
  Vec tr_next = tr, tc_next = tc, score;
  for (int i = 0; i < r * r; ++i) tr_next[z(i)] += d[z(i)];
  for (int i = 0; i < c * c; ++i) tc_next[z(i)] += d[z(r * r + i)];
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  trv::TrvFinalPoint point;
  point.gamma_names.assign(z(p), "");
  point.gamma = gamma;
  point.sigma2_estimated = sigma_estimated;
  point.sigma2 = s2;
  point.deviance_digit = 1e-6;
  bool passes = tau_score(r, f_.J, tr, tr_next, score) && tau_score(c, f_.K, tc, tc_next, score);
  if (passes) {
    // the test's order: gammas, sigma^2, Tau(rows), Tau(columns)
    const int mr = r * (r + 1) / 2, mc = c * (c + 1) / 2, m = mr + mc + 1;
    point.more_names.assign(z(mr + mc), "");
    point.more_values.assign(z(mr + mc), 0.0);
    point.more_psd = {{"Tau(rows)", r, tr}, {"Tau(columns)", c, tc}};
    const int n = trv::trv_parameter_count(point), first = p + (sigma_estimated ? 1 : 0);
    Vec complete;
    complete_information(complete);
    gamma_block(point, n, p, xinfo, s2, gamma, gamma_next);
    for (int a = 0; a < mr + mc; ++a) {
      point.gradient[z(first + a)] = score[z(a)];
      for (int b = 0; b < mr + mc; ++b) point.information[z((first + a) * n + first + b)] = complete[z(a * m + b)];
    }
    if (sigma_estimated) {
      point.gradient[z(p)] = 0.5 * static_cast<double>(f_.N) * d[z(r * r + c * c)] / (s2 * s2);
      point.information[z(p * n + p)] = complete[z(m * m - 1)];
    }
    passes = trv::passes_em_bound(point, rate, thresholds);
  }
  f_.tau_rows = tr_now;
  f_.tau_columns = tc_now;
  f_.sigma_squared = s_now;
  return passes;
}

// The final-point test of a linear fit (the family's adapter of the shared test). The score comes
// from one more EM step at the point, by Fisher's identity: in Tau it is
// J/2 Tau^-1 (Tau' - Tau) Tau^-1 (an off-diagonal element twice), in sigma^2
// N/2 (sigma^2' - sigma^2) / sigma^4, in the gammas X'V^-1X / sigma^2 times their GLS step. The
// information of the variance parameters is the expected one where the random effects are few or
// DOFISHER:Y asks for their standard errors (`dense`, kept for those), else the score's derivative
// by differences. The rows' E-step values are put back, so the statistics printed later stay those
// of the E-step at the point.
std::string CrossedEstimator::final_point(bool dense, engines::FinalPoint& out, double& likelihood_here,
                                          const EmStep* made) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  final_information_.clear();
  out = engines::FinalPoint{};
  Vec info;
  if (dense && s_.do_fisher != 0 && !fisher_information(info)) return "the expected information cannot be formed";
  if (!positive_definite(r, f_.tau_rows.data()) || !positive_definite(c, f_.tau_columns.data())) {
    return "Tau is not positive definite";
  }
  const int mr = r * (r + 1) / 2, mc = c * (c + 1) / 2, m = mr + mc + 1;
  const double s2 = f_.sigma_squared;
  std::vector<Vec> inverses, posteriors;
  inverses.reserve(f_.rows.size());
  posteriors.reserve(f_.rows.size());
  for (const RowProducts& row : f_.rows) {
    inverses.push_back(row.inverse);
    posteriors.push_back(row.posterior);
  }
  const Vec gamma = f_.gamma, a_inverse = f_.a_inverse;
  EmStep own;
  if (made == nullptr) e_step(own);
  const EmStep& st = made != nullptr ? *made : own;
  Vec score;
  score_of_e_step(st, score);
  likelihood_here = likelihood(st);
  const bool gls_ok = gls(st);
  const Vec gamma_next = f_.gamma;
  f_.gamma = gamma;
  f_.a_inverse = a_inverse;
  Vec xinfo(z(p * p));
  const bool estimable = gls_ok && invert(p, a_inverse.data(), xinfo.data());
  trv::TrvFinalPoint point;
  for (int k = 0; k < p; ++k) {
    const std::string label = z(k) < s_.gamma_labels.size() ? trimmed(s_.gamma_labels[z(k)]) : "";
    point.gamma_names.push_back(label.empty() ? "G" + std::to_string(k) : label);
  }
  point.gamma = gamma;
  point.sigma2_estimated = sigma_estimated;
  point.sigma2 = s2;
  const auto add_tau = [&](const char* title, int n, const Vec& tau, const std::vector<std::string>& labels) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const auto name = [&](int k) {
          const std::string label = z(k) < labels.size() ? trimmed(labels[z(k)]) : "";
          return label.empty() ? std::to_string(k + 1) : label;
        };
        point.more_names.push_back(std::string(title) + "(" + name(i) + "," + name(j) + ")");
        point.more_values.push_back(tau[z(i * n + j)]);
      }
    }
    point.more_psd.push_back({title, n, tau});
  };
  add_tau("Tau(rows)", r, f_.tau_rows, s_.row_effect_labels);
  add_tau("Tau(columns)", c, f_.tau_columns, s_.column_effect_labels);
  point.deviance_digit = 1e-6;
  const int n = trv::trv_parameter_count(point);
  // the test's order: gammas, sigma^2, Tau(rows), Tau(columns); the information's: the Taus, sigma^2
  std::vector<int> place(z(m), -1);
  const int first = p + (sigma_estimated ? 1 : 0);
  for (int k = 0; k < mr + mc; ++k) place[z(k)] = first + k;
  if (sigma_estimated) place[z(m - 1)] = p;
  Vec cross;  // between the variance parameters and the gammas, where differenced
  Vec gamma_gradient_here(z(p), 0.0);
  for (int i = 0; i < p && estimable; ++i)
    for (int j = 0; j < p; ++j) gamma_gradient_here[z(i)] += xinfo[z(i * p + j)] / s2 * (gamma_next[z(j)] - gamma[z(j)]);
  const bool information_ok = dense || !estimable || differenced_information(score, gamma_gradient_here, info, cross);
  for (std::size_t j = 0; j < f_.rows.size(); ++j) {
    f_.rows[j].inverse.swap(inverses[j]);
    f_.rows[j].posterior.swap(posteriors[j]);
  }
  if (!estimable) return "The final point is not a solution (not estimable): the information does not identify the gammas";
  if (dense && s_.do_fisher == 0 && !fisher_information(info)) return "the expected information cannot be formed";
  if (!information_ok) return "the information cannot be formed by differences of the score";
  gamma_block(point, n, p, xinfo, s2, gamma, gamma_next);
  for (int a = 0; a < m; ++a) {
    if (place[z(a)] < 0) continue;
    point.gradient[z(place[z(a)])] = score[z(a)];
    for (int b = 0; b < m; ++b) {
      if (place[z(b)] >= 0) point.information[z(place[z(a)] * n + place[z(b)])] = info[z(a * m + b)];
    }
  }
  for (int a = 0; a < m && !cross.empty(); ++a) {
    if (place[z(a)] < 0) continue;
    for (int k = 0; k < p; ++k)
      point.information[z(k * n + place[z(a)])] = point.information[z(place[z(a)] * n + k)] = cross[z(a * p + k)];
  }
  const engines::FinalPointVerdict verdict = trv::test_trv_final_point(point);
  out = trv::trv_final_point(point);
  if (dense) final_information_ = std::move(info);
  // a step still to take is what the finishing steps are for
  return verdict.failed == engines::FinalPointPart::stationary ? "" : engines::final_point_message(verdict);
}

void CrossedEstimator::report_e_step_point(const EmStep& st, const Vec& tr, const Vec& tc, double s2,
                                           const Vec& gamma) {
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  f_.gamma = gamma;
  f_.likelihood = likelihood(st);
  f_.row_effects = st.bstar;
  f_.column_effects = st.cstar;
  f_.v_inverse = st.column_blocks;
}

std::string CrossedEstimator::settle_point(EmStep& st, const Vec& tr, const Vec& tc, double s2, const Vec& gamma,
                                           bool dense) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  f_.gamma = gamma;
  // `st` follows the values each move leaves.
  bool fresh = true;
  engines::FinalPoint last;  // the last point whose information was formed
  engines::SettleFit fit;
  fit.point = [&](engines::FinalPoint& point, double& objective, std::string& why) {
    why = final_point(dense, point, objective, fresh ? &st : nullptr);
    if (!why.empty() || point.values.size() != point.gradient.size()) return false;
    last = point;
    return true;
  };
  // the values in the test's order: gammas, sigma^2 (when estimated), Tau(rows), Tau(columns)
  fit.move = [&](const std::vector<double>& values, double& objective) {
    fresh = false;
    std::size_t at = 0;
    for (int k = 0; k < p; ++k) f_.gamma[z(k)] = values[at++];
    if (sigma_estimated) f_.sigma_squared = values[at++];
    const auto place = [&](int n, Vec& tau) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) tau[z(i * n + j)] = tau[z(j * n + i)] = values[at++];
    };
    place(r, f_.tau_rows);
    place(c, f_.tau_columns);
    if (!(f_.sigma_squared > 0.0) || !positive_definite(r, f_.tau_rows.data()) ||
        !positive_definite(c, f_.tau_columns.data()))
      return false;
    e_step(st);
    fresh = true;
    objective = likelihood(st);
    return true;
  };
  // the score of the move's E-step, the gammas' from their GLS step, in the test's order
  fit.gradient = [&](std::vector<double>& gradient, std::string& why) {
    if (!fresh) return false;
    Vec score;
    score_of_e_step(st, score);
    const Vec present = f_.gamma;
    Vec xinfo(z(p * p));
    if (!gls(st) || !invert(p, f_.a_inverse.data(), xinfo.data())) {
      f_.gamma = present;
      why = "the information does not identify the gammas";
      return false;
    }
    gradient.assign(z(p), 0.0);
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) gradient[z(i)] += xinfo[z(i * p + j)] / f_.sigma_squared * (f_.gamma[z(j)] - present[z(j)]);
    f_.gamma = present;
    if (sigma_estimated) gradient.push_back(score.back());
    gradient.insert(gradient.end(), score.begin(), score.end() - 1);
    return true;
  };
  const engines::SettleResult result = engines::settle(fit);
  if (result.settled && !last.values.empty() && fresh) {
    // Within 1e-6 standard errors the chord steps of the last information, each from the score
    // where the one before ended, go on while they shrink and exceed 1e-12 standard errors: they
    // take the point to the rounding of the arithmetic, so that no further step would move a
    // printed digit, of the estimates or of what is computed from them (the chi-square tests, the
    // deviance), whatever the criteria and the acceleration that brought the fit there.
    engines::FinalPoint chord = last;
    chord.values.clear();
    for (double g : f_.gamma) chord.values.push_back(g);
    if (sigma_estimated) chord.values.push_back(f_.sigma_squared);
    for (const auto& [n, tau] : {std::pair{r, &f_.tau_rows}, std::pair{c, &f_.tau_columns}}) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) chord.values.push_back((*tau)[z(i * n + j)]);
    }
    // the first step is taken whatever the size of the last one (which the likelihood's rounding may
    // have refused); each after it must halve the one before
    double objective = likelihood(st), previous = HUGE_VAL;
    std::vector<double> step, se, trial;
    for (int k = 0; k < 30 && chord.values.size() == last.values.size(); ++k) {
      std::string why;
      if (!fit.gradient(chord.gradient, why)) break;
      double largest = 0.0;
      engines::final_point_newton_step(chord, step, se, largest);
        if (!(largest > 1.0e-12 && largest < 0.5 * previous)) break;
      trial = chord.values;
      for (std::size_t i = 0; i < trial.size(); ++i) trial[i] += step[i];
      double moved = 0.0;
      // the likelihood sums terms far larger than itself: its rounding is theirs
      const double slack =
          64.0 * std::numeric_limits<double>::epsilon() * std::max({std::fabs(objective), likelihood_size(st), 1.0});
      if (!fit.move(trial, moved) || !(moved >= objective - slack)) {
        fit.move(chord.values, moved);
        break;
      }
      chord.values = trial;
      objective = moved;
      previous = largest;
    }
  }
  if (!fresh) e_step(st);
  // the covariance of the gammas that of the settled variances
  const Vec settled_gamma = f_.gamma;
  if (!gls(st)) {
    rep_printf(e_, "V11(GLS) is not positive-definite!\n");
    fatal_error(e_, 11);
  }
  report_e_step_point(st, f_.tau_rows, f_.tau_columns, f_.sigma_squared, settled_gamma);
  // the steps moved on from the last information: the standard errors take it at the settled point
  final_information_.clear();
  return result.settled ? "" : "The final point did not settle: " + result.reason;
}

}  // namespace trv::txk2::crossed
