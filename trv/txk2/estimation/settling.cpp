// The final-point test of a linear fit and the settling of a point that passed it.
#include "crossed_estimator.h"

#include <cmath>
#include <string>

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
                                             const Vec& gamma_next, const engines::FinalPointThresholds& thresholds,
                                             double* rate_out, double known_rate) {
  const int p = f_.p, r = f_.r, c = f_.c;
  final_information_.clear();
  if (rate_out != nullptr) *rate_out = -1.0;
  if ((em_steps_.size() < 3 && known_rate < 0.0) || em_steps_.empty() || !(s2 > 0.0) ||
      !positive_definite(r, tr.data()) || !positive_definite(c, tc.data()))
    return false;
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
  const double rate = known_rate >= 0.0 ? known_rate : trv::em_rate(lengths);
  if (rate_out != nullptr) *rate_out = rate;
  if (rate_out != nullptr && lengths.size() >= 2 && lengths[lengths.size() - 2] > 0.0)
    last_ratio_ = std::sqrt(lengths.back() / lengths[lengths.size() - 2]);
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
// information of the variance parameters is, with DOFISHER:Y, the expected one (kept for the
// standard errors); else first a bound: the score is g = I_c d with d the EM step and I_c the
// complete-data information (complete_information), so g' I_c^-1 g = d' I_c d, and the observed
// information is at least (1 - lambda) I_c (trv::passes_em_bound, lambda from the lengths of the
// EM steps, em_rate); a point whose bound is under the thresholds passes. Otherwise, or without
// an estimate of lambda below 0.99, the information is the expected one where the random effects
// are few (`dense`), else the score's derivative by differences. The rows' E-step values are put
// back, so the statistics printed later stay those of the last iteration. "" when the point
// passes; a singular Tau (no information) is left to the boundary watch.
std::string CrossedEstimator::final_point_failure(bool dense, NewtonStep* newton, engines::FinalPoint* settled,
                                                  const EmStep* made) {
  const bool settling = settled != nullptr;
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  final_information_.clear();
  has_tested_point_ = false;
  if (newton != nullptr) *newton = NewtonStep{};
  Vec info;
  if (dense && s_.do_fisher != 0 && !fisher_information(info)) return "";
  if (!positive_definite(r, f_.tau_rows.data()) || !positive_definite(c, f_.tau_columns.data())) return "";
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
  Vec score, step;
  score_of_e_step(st, score, &step);
  const double here = likelihood(st);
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
  const auto fill = [&](const Vec& variance_information) {
    gamma_block(point, n, p, xinfo, s2, gamma, gamma_next);
    for (int a = 0; a < m; ++a) {
      if (place[z(a)] < 0) continue;
      point.gradient[z(place[z(a)])] = score[z(a)];
      for (int b = 0; b < m; ++b) {
        if (place[z(b)] >= 0) point.information[z(place[z(a)] * n + place[z(b)])] = variance_information[z(a * m + b)];
      }
    }
  };
  bool bounded = false;
  if ((!dense || s_.do_fisher == 0) && estimable && !settling) {
    Vec gamma_information = xinfo;
    for (double& v : gamma_information) v /= s2;
    for (int k = 0; k < p; ++k) step.push_back(gamma_next[z(k)] - gamma[z(k)]);
    const double rate = em_rate(step, gamma_information);
    Vec complete;
    complete_information(complete);
    fill(complete);
    bounded = trv::passes_em_bound(point, rate);
  }
  Vec cross;  // between the variance parameters and the gammas, where differenced
  Vec gamma_gradient_here(z(p), 0.0);
  for (int i = 0; i < p && estimable; ++i)
    for (int j = 0; j < p; ++j) gamma_gradient_here[z(i)] += xinfo[z(i * p + j)] / s2 * (gamma_next[z(j)] - gamma[z(j)]);
  const bool information_ok =
      dense || !estimable || bounded || differenced_information(score, gamma_gradient_here, info, cross);
  for (std::size_t j = 0; j < f_.rows.size(); ++j) {
    f_.rows[j].inverse.swap(inverses[j]);
    f_.rows[j].posterior.swap(posteriors[j]);
  }
  if (!estimable) return "The final point is not a solution (not estimable): the information does not identify the gammas";
  if (bounded) return "";
  if (dense && s_.do_fisher == 0 && !fisher_information(info)) return "";
  if (!information_ok) return "";
  fill(info);
  for (int a = 0; a < m && !cross.empty(); ++a) {
    if (place[z(a)] < 0) continue;
    for (int k = 0; k < p; ++k)
      point.information[z(k * n + place[z(a)])] = point.information[z(place[z(a)] * n + k)] = cross[z(a * p + k)];
  }
  const engines::FinalPointVerdict verdict = trv::test_trv_final_point(point);
  if (settled != nullptr) {
    *settled = trv::trv_final_point(point);
    if (newton != nullptr) newton->likelihood = here;
  } else if (verdict.passed()) {
    tested_point_ = trv::trv_final_point(point);
    tested_likelihood_ = here;
    has_tested_point_ = true;
  }
  if (dense) final_information_ = std::move(info);
  Vec inverse(z(n * n));
  if (newton != nullptr && verdict.failed == engines::FinalPointPart::stationary &&
      invert(n, point.information.data(), inverse.data())) {
    newton->likelihood = here;
    newton->delta.assign(z(n), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) newton->delta[z(i)] += inverse[z(i * n + j)] * point.gradient[z(j)];
  }
  return engines::final_point_message(verdict);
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

std::string CrossedEstimator::settle_point(EmStep& st, Vec tr, Vec tc, double s2, Vec gamma, bool dense) {
  const int p = f_.p, r = f_.r, c = f_.c;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  engines::FinalPointThresholds settled;
  settled.max_step_se = trv::settled_distance_se;
  // The bound of the last E-step: a point within the distance is reported as it is.
  double rate = -1.0;
  if (passes_at_last_e_step(tr, tc, s2, gamma, f_.gamma, settled, &rate)) {
    report_e_step_point(st, tr, tc, s2, f_.gamma);
    return "";
  }
  // One EM iteration from the estimates: true when the bound of its E-step (with `known_rate`
  // where not negative) shows that point settled, which then is the one reported; `inside` false
  // where its M-step leaves the parameter space (the estimates then those of the E-step).
  bool inside = true, iterated = false;
  double known_rate = -1.0;
  const auto em_iteration = [&]() {
    iterated = true;
    tr = f_.tau_rows;
    tc = f_.tau_columns;
    s2 = f_.sigma_squared;
    gamma = f_.gamma;
    e_step(st);
    Vec tr_next, tc_next;
    double s_next = 0.0;
    m_step(st, tr_next, tc_next, s_next);
    if (!sigma_estimated) s_next = s2;
    if (!gls(st)) {
      rep_printf(e_, "V11(GLS) is not positive-definite!\n");
      fatal_error(e_, 11);
    }
    if (em_steps_.size() >= 6) em_steps_.erase(em_steps_.begin());
    em_steps_.emplace_back();
    for (int i = 0; i < r * r; ++i) em_steps_.back().push_back(tr_next[z(i)] - tr[z(i)]);
    for (int i = 0; i < c * c; ++i) em_steps_.back().push_back(tc_next[z(i)] - tc[z(i)]);
    em_steps_.back().push_back(s_next - s2);
    for (int i = 0; i < p; ++i) em_steps_.back().push_back(f_.gamma[z(i)] - gamma[z(i)]);
    if (passes_at_last_e_step(tr, tc, s2, gamma, f_.gamma, settled, nullptr, known_rate)) {
      report_e_step_point(st, tr, tc, s2, f_.gamma);
      return true;
    }
    inside = s_next > 0.0 && positive_definite(r, tr_next.data()) && positive_definite(c, tc_next.data());
    if (!inside) {
      f_.gamma = gamma;  // the point of the E-step, whose GLS stands
    } else {
      f_.tau_rows = tr_next;
      f_.tau_columns = tc_next;
      f_.sigma_squared = s_next;
    }
    return false;
  };
  // With a rate known, and the ratio of the last two steps already close to it (the slowest
  // direction holds the steps), an EM iteration from the point it extrapolates the last step to
  // (that direction's part still to come, step x ratio / (1 - ratio)); the bound goes on with the
  // rate, which the steps after a jump cannot show.
  const double ratio = last_ratio_;
  if (rate >= 0.0 && rate < 0.99 && ratio >= 0.0 && ratio < 0.99 && rate - ratio <= 0.05 * (1.0 - ratio)) {
    const Vec& d = em_steps_.back();
    const double ahead = ratio / (1.0 - ratio);
    Vec tr_x = f_.tau_rows, tc_x = f_.tau_columns, gamma_x = f_.gamma;
    double s_x = f_.sigma_squared;
    for (int i = 0; i < r * r; ++i) tr_x[z(i)] += ahead * d[z(i)];
    for (int i = 0; i < c * c; ++i) tc_x[z(i)] += ahead * d[z(r * r + i)];
    s_x += ahead * d[z(r * r + c * c)];
    for (int i = 0; i < p; ++i) gamma_x[z(i)] += ahead * d[z(r * r + c * c + 1 + i)];
    if (s_x > 0.0 && positive_definite(r, tr_x.data()) && positive_definite(c, tc_x.data())) {
      f_.tau_rows = tr_x;
      f_.tau_columns = tc_x;
      f_.sigma_squared = s_x;
      f_.gamma = gamma_x;
      known_rate = rate;
      if (em_iteration()) return "";
    }
  }
  // More EM iterations while the bound promises to get there sooner than the information would
  // (an E-step for the score and one per variance parameter, each Newton step one more): the
  // iterations it needs come from the decade in which it passes, each shrinking it by the rate.
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + (sigma_estimated ? 1 : 0);
  int count = 0;  // EM iterations at most
  const double shrink = known_rate >= 0.0 ? known_rate : rate;
  if (inside && shrink >= 0.0 && shrink < 0.99) {
    engines::FinalPointThresholds wider = settled;
    for (int decades = 1; decades <= 3; ++decades) {
      wider.max_step_se *= 10.0;
      if (passes_at_last_e_step(tr, tc, s2, gamma, f_.gamma, wider, nullptr, known_rate)) {
        count = static_cast<int>(std::ceil(decades * std::log(10.0) / -std::log(std::max(shrink, 1.0e-3)))) + 1;
        break;
      }
    }
    if (count > m + 3) count = 0;
  }
  for (int k = 0; k < count && inside; ++k) {
    if (em_iteration()) return "";
  }
  // the settling starts from the last E-step, not its M-step, unless the test left its point
  if (!iterated && !has_tested_point_) iterated = true;
  if (iterated) {
    f_.tau_rows = tr;
    f_.tau_columns = tc;
    f_.sigma_squared = s2;
    f_.gamma = gamma;
  }
  // Newton steps of the information. `st` follows the values each move leaves.
  bool fresh = iterated;
  engines::SettleFit fit;
  if (!iterated && has_tested_point_) {
    fit.start = &tested_point_;
    fit.start_objective = tested_likelihood_;
  }
  fit.point = [&](engines::FinalPoint& point, double& objective, std::string& why) {
    NewtonStep newton;
    why = final_point_failure(dense, &newton, &point, fresh ? &st : nullptr);
    objective = newton.likelihood;
    return why.empty() && point.values.size() == point.gradient.size();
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
  has_tested_point_ = false;
  if (!fresh) e_step(st);
  // the covariance of the gammas that of the settled variances
  const Vec settled_gamma = f_.gamma;
  if (!gls(st)) {
    rep_printf(e_, "V11(GLS) is not positive-definite!\n");
    fatal_error(e_, 11);
  }
  report_e_step_point(st, f_.tau_rows, f_.tau_columns, f_.sigma_squared, settled_gamma);
  return result.settled ? "" : "The final point did not settle: " + result.reason;
}

bool CrossedEstimator::take_newton_step(const NewtonStep& newton) {
  const int p = f_.p, r = f_.r, c = f_.c;
  if (newton.delta.empty()) return false;
  const bool sigma_estimated = s_.fixed_sigma2 == 0.0;
  const Vec gamma = f_.gamma, a_inverse = f_.a_inverse, tr = f_.tau_rows, tc = f_.tau_columns;
  const double s2 = f_.sigma_squared;
  std::vector<Vec> inverses, posteriors;
  for (const RowProducts& row : f_.rows) {
    inverses.push_back(row.inverse);
    posteriors.push_back(row.posterior);
  }
  EmStep st;
  for (int halving = 0; halving < 30; ++halving) {
    const double part = std::ldexp(1.0, -halving);
    int at = 0;
    for (int k = 0; k < p; ++k) f_.gamma[z(k)] = gamma[z(k)] + part * newton.delta[z(at++)];
    f_.sigma_squared = sigma_estimated ? s2 + part * newton.delta[z(at++)] : s2;
    const auto shift = [&](int n, Vec& tau, const Vec& from) {
      tau = from;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          tau[z(i * n + j)] += part * newton.delta[z(at)];
          if (i != j) tau[z(j * n + i)] += part * newton.delta[z(at)];
          ++at;
        }
    };
    shift(r, f_.tau_rows, tr);
    shift(c, f_.tau_columns, tc);
    if (!(f_.sigma_squared > 0.0) || !positive_definite(r, f_.tau_rows.data()) ||
        !positive_definite(c, f_.tau_columns.data()))
      continue;
    e_step(st);
    if (likelihood(st) > newton.likelihood) return true;
  }
  f_.gamma = gamma;
  f_.a_inverse = a_inverse;
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  for (std::size_t j = 0; j < f_.rows.size(); ++j) {
    f_.rows[j].inverse.swap(inverses[j]);
    f_.rows[j].posterior.swap(posteriors[j]);
  }
  return false;
}

}  // namespace trv::txk2::crossed
