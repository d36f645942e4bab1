/*
 * Turns the estimates of a multilevel fit into one flat parameter vector, with gradient,
 * information matrix and bounds, and passes it to the shared final-point test. trv_final_point
 * fixes the layout, and the derivative arrays and the helpers for Tau's lower triangle use the
 * same row order, so a change of order in one place has to be made in the others. For iterative
 * estimators, fixed_point_distance appends a squared step length at each call and em_rate reads
 * the last three to judge how fast the steps shrink. The remaining functions produce or reshape
 * derivatives: merging equal parameters, complete-data information, a chain rule through a factor
 * of Tau and a numerical difference. They keep no state between calls; the history of lengths
 * belongs to the caller.
 */
#include "estimation/final_point.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "estimation/still_to_come.h"
#include "shared/settle.h"

namespace trv {

// Two gammas, two random effects, no second Tau and an estimated sigma^2 give 2 + 3 + 0 + 1 = 6.
// The orders come from the name lists, not from the matrices.
int trv_parameter_count(const TrvFinalPoint& p) {
  const int r = static_cast<int>(p.tau_names.size()), q = static_cast<int>(p.tau2_names.size());
  return static_cast<int>(p.gamma.size()) + r * (r + 1) / 2 + q * (q + 1) / 2 + (p.sigma2_estimated ? 1 : 0) +
         static_cast<int>(p.more_values.size());
}

engines::FinalPoint trv_final_point(const TrvFinalPoint& p) {
  const std::size_t r = p.tau_names.size();
  const std::size_t n = static_cast<std::size_t>(trv_parameter_count(p));
  const std::size_t r2 = p.tau2_names.size();
  // A non-empty `next` takes precedence: its size is then checked and `gradient` is ignored.
  if (p.gamma_names.size() != p.gamma.size() || p.tau.size() != r * r || p.tau2.size() != r2 * r2 ||
      p.more_names.size() != p.more_values.size() ||
      (!p.more_bounds.empty() && p.more_bounds.size() != p.more_values.size()) ||
      (p.next.empty() ? p.gradient.size() != n : p.next.size() != n) || p.information.size() != n * n)
    throw std::invalid_argument("final point: the sizes of gamma, Tau and the derivatives differ");
  engines::FinalPoint f;
  f.names = p.gamma_names;
  f.values = p.gamma;
  f.bounds.assign(p.gamma.size(), engines::FinalPointBound::none);
  const auto add_tau = [&f](const std::string& name, const std::vector<std::string>& names,
                           const std::vector<double>& tau) {
    const std::size_t order = names.size();
    for (std::size_t i = 0; i < order; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        f.names.push_back(name + "(" + names[i] + "," + names[j] + ")");
        f.values.push_back(tau[i * order + j]);
        // The comparison with 0 is exact, so a tiny positive variance still counts as free. A
        // covariance is fixed as soon as either of its two variances is 0, since it could not move
        // without leaving the positive semi-definite matrices.
        const bool zero_i = tau[i * order + i] == 0.0, zero_j = tau[j * order + j] == 0.0;
        f.bounds.push_back(i == j ? (zero_i ? engines::FinalPointBound::lower : engines::FinalPointBound::none)
                                  : (zero_i || zero_j ? engines::FinalPointBound::fixed : engines::FinalPointBound::none));
      }
  };
  add_tau(r2 > 0 ? "Tau(pi)" : "Tau", p.tau_names, p.tau);
  add_tau("Tau(beta)", p.tau2_names, p.tau2);
  if (p.sigma2_estimated) {
    f.names.push_back("sigma^2");
    f.values.push_back(p.sigma2);
    f.bounds.push_back(p.sigma2 == 0.0 ? engines::FinalPointBound::lower : engines::FinalPointBound::none);
  }
  for (std::size_t i = 0; i < p.more_values.size(); ++i) {
    f.names.push_back(p.more_names[i]);
    f.values.push_back(p.more_values[i]);
    f.bounds.push_back(p.more_bounds.empty() ? engines::FinalPointBound::none : p.more_bounds[i]);
  }
  f.information = p.information;
  if (p.next.empty()) {
    f.gradient = p.gradient;
  } else {
    // the step to the next iteration is the Newton step I^-1 g: g = I (next - current)
    f.gradient.assign(n, 0.0);
    // This needs every value already pushed in the order of `next`, so it has to stay below the
    // blocks that fill f.values.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) f.gradient[i] += p.information[i * n + j] * (p.next[j] - f.values[j]);
  }
  f.psd.push_back({r2 > 0 ? "Tau(pi)" : "Tau", static_cast<int>(r), p.tau});
  if (r2 > 0) f.psd.push_back({"Tau(beta)", static_cast<int>(r2), p.tau2});
  // As a 1 x 1 matrix, sigma^2 goes through the same semi-definiteness list as the Taus.
  if (p.sigma2_estimated) f.psd.push_back({"sigma^2", 1, {p.sigma2}});
  f.psd.insert(f.psd.end(), p.more_psd.begin(), p.more_psd.end());
  // The deviance is -2 log-likelihood, so a digit of 0.01 there is 0.005 on the log-likelihood
  // scale used here.
  f.printed_digit = p.deviance_digit / 2.0;
  f.standard_errors = p.standard_errors;
  return f;
}

engines::FinalPointVerdict test_trv_final_point(const TrvFinalPoint& p, const engines::FinalPointThresholds& t) {
  return engines::test_final_point(trv_final_point(p), t);
}

engines::FinalPoint reduced_final_point(const engines::FinalPoint& point, const std::vector<int>& free_of) {
  const std::size_t n = point.values.size();
  if (free_of.size() != n || point.gradient.size() != n || point.information.size() != n * n)
    throw std::invalid_argument("final point: the map of the free parameters does not fit the point");
  // Free parameters are numbered from 0 without gaps; the highest number sets the size, and a
  // skipped number is caught below as one without an element.
  int m = 0;
  for (int k : free_of) m = std::max(m, k + 1);
  const std::size_t mm = static_cast<std::size_t>(m);
  std::vector<int> first(mm, -1);
  for (std::size_t i = 0; i < n; ++i)
    if (free_of[i] >= 0 && first[static_cast<std::size_t>(free_of[i])] < 0) first[static_cast<std::size_t>(free_of[i])] = static_cast<int>(i);
  for (int i : first)
    if (i < 0) throw std::invalid_argument("final point: a free parameter has no element");
  engines::FinalPoint r;
  r.gradient.assign(mm, 0.0);
  r.information.assign(mm * mm, 0.0);
  for (std::size_t a = 0; a < mm; ++a) {
    const std::size_t i = static_cast<std::size_t>(first[a]);
    r.names.push_back(point.names[i]);
    r.values.push_back(point.values[i]);
    if (!point.bounds.empty()) r.bounds.push_back(point.bounds[i]);
    if (!point.standard_errors.empty()) r.standard_errors.push_back(point.standard_errors[i]);
  }
  // With free_of {0, 1, 1, -1} the gradient becomes {g0, g1 + g2}, and the second diagonal cell of
  // the information is I11 + I12 + I21 + I22. Rows and columns of held parameters drop out.
  for (std::size_t i = 0; i < n; ++i) {
    if (free_of[i] < 0) continue;
    const std::size_t a = static_cast<std::size_t>(free_of[i]);
    r.gradient[a] += point.gradient[i];
    for (std::size_t j = 0; j < n; ++j)
      if (free_of[j] >= 0) r.information[a * mm + static_cast<std::size_t>(free_of[j])] += point.information[i * n + j];
  }
  r.psd = point.psd;
  r.printed_digit = point.printed_digit;
  r.minimised = point.minimised;
  return r;
}

// The result holds positions in the triangle, not consecutive numbers: order 2 with only the
// covariance given yields {0, -1, 2}. It needs renumbering before it can serve as the map of
// reduced_final_point.
std::vector<int> tau_free_positions(int n, const std::vector<double>& given, double not_given,
                                    const std::vector<int>& equal) {
  const std::size_t positions = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
  std::vector<int> free(positions);
  std::vector<bool> held(positions, false);
  for (std::size_t q = 0, i = 0; i < static_cast<std::size_t>(n); ++i)
    for (std::size_t j = 0; j <= i; ++j, ++q) {
      held[q] = !given.empty() && given[i * static_cast<std::size_t>(n) + j] != not_given;
      free[q] = held[q] ? -1 : static_cast<int>(q);
    }
  const auto code = [&](std::size_t q) { return q < equal.size() ? equal[q] : 0; };
  // This second pass overwrites what the first set for members of a set. For order 2 and `equal`
  // {1, 0, -1} the result is {0, 1, 0}, even if only the first element is given; both must be
  // given to make them -1.
  for (std::size_t q = 0; q < positions; ++q) {
    const int k = code(q);
    if (k <= 0) continue;
    bool all_given = true;
    for (std::size_t o = 0; o < positions; ++o)
      if (std::abs(code(o)) == k) all_given = all_given && held[o];
    for (std::size_t o = 0; o < positions; ++o)
      if (std::abs(code(o)) == k) free[o] = all_given ? -1 : static_cast<int>(q);
  }
  return free;
}

double em_rate(const std::vector<double>& lengths) {
  const std::size_t n = lengths.size();
  if (n < 3) return -1.0;
  double ratios[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const double before = lengths[n - 3 + i], after = lengths[n - 2 + i];
    // The negated comparisons also turn away NaN, and the finite check rejects the HUGE_VAL that
    // fixed_point_distance stores for an unusable step.
    if (!(before > 0.0) || !(after >= 0.0) || !std::isfinite(after)) return -1.0;
    // The lengths are squared, hence the root to get the rate of the steps themselves.
    ratios[i] = std::sqrt(change_rate(after, before));
    if (!(ratios[i] < 1.0)) return -1.0;
  }
  if (ratios[1] < ratios[0] - 1.0e-3) return -1.0;
  // Ratios 0.80 and 0.81 give 0.81 + 10 * 0.01 = 0.91. The result is not capped: 0.90 and 0.95
  // give 1.45, so callers must check for a rate below 1. A fall within the tolerance adds nothing.
  return ratios[1] + 10.0 * std::max(ratios[1] - ratios[0], 0.0);
}

double fixed_point_distance(const TrvFinalPoint& point, std::vector<double>& lengths, double* rate,
                            double known_rate) {
  return fixed_point_distance(trv_final_point(point), lengths, rate, known_rate);
}

// Each call that gets past the Newton step appends one length, even when it returns early, so call
// it once per iteration or the ratios are distorted.
double fixed_point_distance(const engines::FinalPoint& p, std::vector<double>& lengths, double* rate_taken,
                            double known_rate) {
  if (rate_taken != nullptr) *rate_taken = -1.0;
  std::vector<double> step, se;
  double largest = 0.0;
  engines::final_point_newton_step(p, step, se, largest);
  const std::size_t n = step.size();
  double length = 0.0;
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b) length += step[a] * p.information[a * n + b] * step[b];
  // Rounding can push a tiny quadratic form below 0, so it is clamped.
  lengths.push_back(std::isfinite(length) ? std::max(length, 0.0) : HUGE_VAL);
  if (!std::isfinite(largest)) return HUGE_VAL;
  if (largest == 0.0) return 0.0;
  double rate = em_rate(lengths);
  const std::size_t k = lengths.size();
  // Covers both a history of only two lengths and one whose ratios em_rate refused. An em_rate
  // result of 1 or more does not come here and ends in HUGE_VAL.
  if (rate < 0.0 && k >= 2 && lengths[k - 2] > 0.0) rate = std::sqrt(change_rate(lengths[k - 1], lengths[k - 2]));
  // The default of -1 lies outside the range and so leaves the computed rate in place.
  if (known_rate >= 0.0 && known_rate < 1.0) rate = known_rate;
  if (!(rate >= 0.0 && rate < 1.0)) return HUGE_VAL;
  if (rate_taken != nullptr) *rate_taken = rate;
  // A largest step of 2e-7 standard errors at rate 0.9 leaves about 2e-6 to go, so a small step
  // alone does not mean settled.
  return still_to_come(largest, rate);
}

bool passes_em_bound(const TrvFinalPoint& point, double rate, const engines::FinalPointThresholds& thresholds) {
  if (!(rate >= 0.0 && rate < 0.99) || !(point.deviance_digit > 0.0)) return false;
  TrvFinalPoint lower = point;
  const std::size_t n = static_cast<std::size_t>(trv_parameter_count(point)), g = point.gamma.size();
  if (lower.information.size() != n * n) return false;
  // halved again: three ratios see the largest rate from below, and away from the maximum the
  // EM map is not quite linear
  const double part = 0.5 * (1.0 - rate);
  // At rate 0.9 the factor is 0.05, so the variance block shrinks twentyfold while the gammas'
  // block keeps its full information. Only the copy is changed.
  for (std::size_t i = g; i < n; ++i)
    for (std::size_t j = g; j < n; ++j) lower.information[i * n + j] *= part;
  // in correlation form that is I_c, which may identify the variances better than I by up to 1 / part
  engines::FinalPointThresholds wider = thresholds;
  wider.identify_tolerance /= part;
  const engines::FinalPointVerdict v = test_trv_final_point(lower, wider);
  // promised_rise counts in printed digits; multiplying by the digit gives the log-likelihood
  // rise, and twice that is g' I^-1 g. Its root bounds the step of each parameter in standard
  // errors.
  const double quadratic = 2.0 * v.promised_rise * trv_final_point(lower).printed_digit;
  return v.passed() && std::sqrt(quadratic) <= thresholds.max_step_se;
}

// For r = 1, Tau = 4 and 50 units the result is 0.5 * 50 * 0.25^2 = 1.5625.
std::vector<double> tau_complete_information(int r, const std::vector<double>& tau, double units) {
  const std::size_t n = static_cast<std::size_t>(r);
  if (r < 1 || tau.size() != n * n) return {};
  // Tau^-1 by Gauss-Jordan elimination with partial pivots
  std::vector<double> a = tau, inv(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) inv[i * n + i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t i = c + 1; i < n; ++i)
      if (std::fabs(a[i * n + c]) > std::fabs(a[pivot * n + c])) pivot = i;
    // Stops on an exactly zero or NaN pivot; a nearly singular Tau can get past this, and the
    // finite check after the elimination catches an overflow.
    if (!(std::fabs(a[pivot * n + c]) > 0.0)) return {};
    for (std::size_t k = 0; k < n; ++k) {
      std::swap(a[c * n + k], a[pivot * n + k]);
      std::swap(inv[c * n + k], inv[pivot * n + k]);
    }
    // Copied first because the loop overwrites this cell at k = c; the factor f below is saved for
    // the same reason.
    const double d = a[c * n + c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c * n + k] /= d;
      inv[c * n + k] /= d;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i == c) continue;
      const double f = a[i * n + c];
      for (std::size_t k = 0; k < n; ++k) {
        a[i * n + k] -= f * a[c * n + k];
        inv[i * n + k] -= f * inv[c * n + k];
      }
    }
  }
  for (const double v : inv)
    if (!std::isfinite(v)) return {};
  // tr(T E_ij T E_kl) with E_ij = e_i e_j' + e_j e_i' (once on the diagonal), T = Tau^-1
  std::vector<std::pair<std::size_t, std::size_t>> cells;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) cells.emplace_back(i, j);
  const std::size_t L = cells.size();
  const auto t = [&inv, n](std::size_t i, std::size_t j) { return inv[i * n + j]; };
  const auto pair_trace = [&t](std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
    // tr(T e_i e_j' T e_k e_l') = T(j,k) T(l,i)
    return t(j, k) * t(l, i);
  };
  std::vector<double> information(L * L, 0.0);
  for (std::size_t a = 0; a < L; ++a)
    for (std::size_t b = 0; b < L; ++b) {
      const auto [i, j] = cells[a];
      const auto [k, l] = cells[b];
      // An off-diagonal element stands for two cells, so two of them need four terms. With Tau the
      // identity, a variance gets units / 2 and a covariance gets units on the diagonal of the
      // information.
      double trace = pair_trace(i, j, k, l);
      if (k != l) trace += pair_trace(i, j, l, k);
      if (i != j) {
        trace += pair_trace(j, i, k, l);
        if (k != l) trace += pair_trace(j, i, l, k);
      }
      information[a * L + b] = 0.5 * units * trace;
    }
  return information;
}

std::vector<double> tau_gradient_of_factor(int r, const std::vector<double>& L, const std::vector<double>& gradient) {
  const int nl = r * (r + 1) / 2;
  if (r < 0 || L.size() != static_cast<std::size_t>(r) * static_cast<std::size_t>(r) ||
      gradient.size() < static_cast<std::size_t>(nl))
    return {};
  // Cells above the diagonal read as 0 whatever L stores there.
  const auto cell = [&L, r](int i, int j) { return j <= i ? L[static_cast<std::size_t>(i * r + j)] : 0.0; };
  // d/dL(i,j) = sum over Tau(a,b), b <= a, of d/dTau(a,b) times dTau(a,b)/dL(i,j) = [a = i] L(b,j) +
  // [b = i] L(a,j), which is 0 for (a,b) before (i,j) by rows: solved from the last element back
  std::vector<double> tau = gradient;
  for (int c = nl - 1; c >= 0; --c) {
    // Recovers row and column from the position: c = 4 gives i = 2 and j = 4 - 3 = 1, counted from
    // 0.
    int i = 0;
    while ((i + 1) * (i + 2) / 2 <= c) ++i;
    const int j = c - i * (i + 1) / 2;
    double rest = gradient[static_cast<std::size_t>(c)], own = 0.0;
    // d walks the triangle from element c onward, so each tau[d] with d > c has already been
    // solved. Running the outer loop forward would use unsolved values.
    for (int a = i, d = c; a < r; ++a)
      for (int b = a == i ? j : 0; b <= a; ++b, ++d) {
        const double dtau = (a == i ? cell(b, j) : 0.0) + (b == i ? cell(a, j) : 0.0);
        if (d == c) {
          own = dtau;
        } else {
          rest -= dtau * tau[static_cast<std::size_t>(d)];
        }
      }
    // own is L(j,j) off the diagonal and 2 L(i,i) on it. For r = 1, L = 3 and a gradient of 12 in
    // L, the gradient in Tau is 12 / 6 = 2. A zero divisor is caught on the next line.
    tau[static_cast<std::size_t>(c)] = rest / own;
    if (own == 0.0 || !std::isfinite(tau[static_cast<std::size_t>(c)])) return {};
  }
  return tau;
}

// Only the one column is written, so `information` must already hold m x m cells. The point stays
// where `place` left it, and the caller has to allow for that before the next column.
bool difference_information_column(int m, int column, double scale, const std::vector<double>& score,
                                   const std::function<bool(double)>& place,
                                   const std::function<void(std::vector<double>&)>& rescore,
                                   std::vector<double>& information) {
  double h = 1.0e-4 * scale;
  if (!(h > 0.0)) return false;
  if (!place(h)) {
    h = -h;
    if (!place(h)) return false;
  }
  std::vector<double> moved;
  rescore(moved);
  // h keeps its sign, so a backward step gives the same slope: a score that rises by 0.0002 over h
  // = -0.0001 yields 2, as does a fall of 0.0002 over +0.0001.
  for (int b = 0; b < m; ++b)
    information[static_cast<std::size_t>(b) * static_cast<std::size_t>(m) + static_cast<std::size_t>(column)] =
        -(moved[static_cast<std::size_t>(b)] - score[static_cast<std::size_t>(b)]) / h;
  return true;
}

}  // namespace trv
