// `estimate_three_level_model`: set-up, data pass, least squares, starting
// values, the EM iterations with their acceleration steps, and the results.
#include <algorithm>
#include <cmath>
#include <csignal>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "driver.h"
#include "estimation/em.h"
#include "estimation/final_point.h"
#include "estimation/fit.h"
#include "results/printing.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// Tau(beta)(0) from the reduced level-3 fits with the repaired Tau(pi)(0).
void level3_starting_tau(Fit& f) {
  const int P = f.P;
  Vec ti(sz(f.Q) * sz(f.Q));
  (void)invert(f.Q, f.tau_pi.data(), ti.data());
  rewind_unit_streams(f);
  Vec V(sz(P) * sz(P), 0.0), D(sz(P) * sz(P), 0.0), M(sz(P) * sz(P)), Minv(sz(P) * sz(P)), c(sz(P)), b(sz(P));
  for (long k = 0; k < f.K; ++k) {
    reduced_level3(f, k, f.sigma2, ti.data(), M.data(), c.data());
    double cond = 0.0;
    if (invert(P, M.data(), Minv.data()) != 0 || check_covariance_matrix(1, P, M.data(), &cond, P) != 0 ||
        cond / P > 10000000.0) {
      continue;
    }
    const double w3 = f.weighting ? f.level3_weights[sz(k)] : 1.0;
    for (std::size_t i = 0; i < V.size(); ++i) V[i] += w3 * Minv[i];
    mat_mul(P, P, 1, Minv.data(), c.data(), b.data());
    mat_mul_a_bt_add(P, 1, P, b.data(), b.data(), D.data());
  }
  f.vbar_beta.assign(V.size(), 0.0);
  f.delta_beta.assign(V.size(), 0.0);
  for (std::size_t i = 0; i < V.size(); ++i) {
    f.vbar_beta[i] = f.sigma2 * V[i] / static_cast<double>(f.sv_l3);
    f.delta_beta[i] = D[i] / static_cast<double>(f.sv_l3);
    f.tau_beta[i] = f.delta_beta[i] - f.vbar_beta[i];
  }
  apply_tau_given_and_equal(f, 3, f.tau_beta);
  if (f.s.debug_level > 0) {
    print_tau_beta(f, P, P, f.delta_beta.data(), "Delta(beta)(0)");
    print_tau_beta(f, P, P, f.vbar_beta.data(), "V-bar(beta)(0)");
  }
}

// Nonlinear runs after the linear start: Tau(pi)(0) (level 2) from the previous
// macro iteration, scaled from the outcome's to the link's metric after the
// linear start; from the macro iteration after that, gamma, Tau(beta)(0)
// (level 3) and an estimated sigma^2 kept too, so that each macro iteration's
// micro iterations go on from where the last ones stopped (by MICROIT: or by
// a criterion met short of the working model's maximum) and the macro
// iterations reach PQL's fixed point, not one of micro fits started afresh
// (Tau(beta) of the starting values each time: with MICROIT:10 the macro
// iterations of a Poisson model can alternate between two points for ever).
void previous_macro_estimates(Fit& f, int level) {
  const RunSettings& s = f.s;
  if (level == 2) {
    // a Tau(pi) held singular is no start for EM iterations: the repaired one is taken
    if (!positive_definite(f.Q, f.pql.tau_pi.data())) return;
    f.tau_pi = f.pql.tau_pi;
    if (f.pql.call == 1 && s.nonlinear_run) {
      const double m = f.pql.outcome_sum / static_cast<double>(f.N);
      const double a = s.nonlinear_type == 2 ? m : m * (1.0 - m);
      for (double& x : f.tau_pi) x /= a * a;
    }
    return;
  }
  if (f.pql.call > 1) {
    f.gamma = f.pql.gamma;
    if (positive_definite(f.P, f.pql.tau_beta.data())) f.tau_beta = f.pql.tau_beta;
    if (s.fixed_sigma2 == 0.0 && f.pql.sigma2 > 0.0) f.sigma2 = f.pql.sigma2;
  }
}

void starting_values(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const bool from_file = !s.start_values_file.empty() && !s.start_values_write_only;
  if (from_file) {
    read_start_values(f, f.sigma2);
    f.sv_l1 = f.N;
    f.sv_l2 = f.J;
    f.sv_l3 = f.K;
    f.delta_pi = f.tau_pi;
    f.delta_beta = f.tau_beta;
  } else {
    compute_starting_values(f);
  }
  f.start_values_read = from_file;
  apply_tau_given_and_equal(f, 2, f.tau_pi);
  if (!from_file)
    rep_printf(e, "\f For starting values, data from %ld level-1 and %ld level-2 records were used\n", f.sv_l1, f.sv_l2);
  if (s.full_output) {
    rep_printf(e, "\n\n\n STARTING VALUES\n");
    print_rule(e, 15);
    rep_printf(e, " Sigma_squared(0) = %12.5lf\n\n", f.sigma2);
    if (s.debug_level > 0) {
      print_tau_pi(f, f.Q, f.Q, f.delta_pi.data(), "Delta(pi)(0)");
      print_tau_pi(f, f.Q, f.Q, f.vbar_pi.data(), "Vbar(pi)(0)");
    }
    print_tau_pi(f, f.Q, f.Q, f.tau_pi.data(), "Tau(pi)(0)");
  }
  if (!positive_definite(f.Q, f.tau_pi.data()) || s.fixtau2 == 5) {
    const int option = s.fixtau2;
    if (s.fixtau2 == 5) s.fixtau2 = 0;
    fix_tau(f, f.Q, f.tau_pi.data(), f.delta_pi.data(), option, 1);
    if (s.full_output) print_tau_pi(f, f.Q, f.Q, f.tau_pi.data(), "New Tau(pi)(0)");
  }
  const bool macro_run = s.nonlinear_run || s.multinomial_run;
  if (macro_run && f.pql.call > 0) previous_macro_estimates(f, 2);
  if (s.hetero_iterations != 0) f.tau_pi_by_l3.assign(sz(f.K), f.tau_pi);
  if (!from_file) level3_starting_tau(f);
  if (macro_run && f.pql.call > 0) previous_macro_estimates(f, 3);
  if (s.full_output) {
    print_tau_beta(f, f.P, f.P, f.tau_beta.data(), "Tau(beta)(0)");
    rep_printf(e, "\n\n");
  }
  if (!positive_definite(f.P, f.tau_beta.data()) || s.fixtau3 == 5) {
    const int option = s.fixtau3;
    if (s.fixtau3 == 5) s.fixtau3 = 0;
    fix_tau(f, f.P, f.tau_beta.data(), f.delta_beta.data(), option, 2);
    if (s.full_output) print_tau_beta(f, f.P, f.P, f.tau_beta.data(), "New Tau(beta)(0)");
  }
}

// Saved estimates around an acceleration step (in the heterogeneous pass with
// each level-3 unit's Tau(pi)).
struct Saved {
  Vec tau_pi, tau_beta, gamma, gamma_cov;
  std::vector<Vec> tau_pi_by_l3;
  double sigma2 = 0.0;
  void save(const Fit& f) {
    tau_pi = f.tau_pi;
    tau_beta = f.tau_beta;
    gamma = f.gamma;
    gamma_cov = f.gamma_cov;
    sigma2 = f.sigma2;
    if (f.pass == 1) tau_pi_by_l3 = f.tau_pi_by_l3;
  }
  void restore(Fit& f, bool with_sigma2) const {
    f.tau_pi = tau_pi;
    f.tau_beta = tau_beta;
    f.gamma = gamma;
    f.gamma_cov = gamma_cov;
    if (with_sigma2) f.sigma2 = sigma2;
    if (!tau_pi_by_l3.empty()) f.tau_pi_by_l3 = tau_pi_by_l3;
  }
};

struct LoopState {
  int stop_iterating = 0, stopped_by_keyboard = 0;
  int fisher_failures = 0;
  int end_count = 0;
  // A small change of a plain EM step is confirmed by an acceleration step:
  // `confirm` asks for one in the next iteration; `fisher_last` marks an
  // accepted Fisher step, whose gain the next iteration measures.
  bool confirm = false, fisher_last = false;
  double history_ll[5] = {0, 0, 0, 0, 0};
  int history_t[5] = {0, 0, 0, 0, 0};
  // The last three iterates for the extrapolation.
  Vec tpi1, tpi2, tb1, tb2;
  // The variances (diagonals of Tau(pi) and Tau(beta)) at the last look for a boundary, and the
  // iteration from which the next try of one is made.
  Vec diagonal;
  int next_boundary_try = 20;
  double s1 = 0.0, s2 = 0.0;
};

// `ask_stop_or_exit`.
void ask_stop_or_exit(Fit& f, LoopState& st) {
  // an interrupt that no one can be asked about ends the run (the earlier report stays)
  long answer = 1;
  if (someone_to_ask(f.e)) {
    answer = ask_int(f.e, 0, 1, "Enter 0 to stop iterating, 1 to exit now");
  } else {
    take_default_answer(f.e, "\nThe iterations were interrupted.", "the run ends here (the answer 1)");
  }
  if (answer == 1) error_stop(f.e);
  ++st.stop_iterating;
  ++st.stopped_by_keyboard;
  f.s.laplace_iterations = 0;
  clear_interrupt_request();
  install_iteration_interrupt();
}

// Tau(pi), Tau(beta) and sigma^2 of a tried step: both invert and pass the test, sigma^2 > 0.
struct TryResult {
  bool pi_inverts = true, beta_inverts = true, sigma_ok = true, ok = true;
};
TryResult check_try(Fit& f) {
  TryResult r;
  Vec inv(sz(f.Q) * sz(f.Q));
  r.pi_inverts = invert(f.Q, f.tau_pi.data(), inv.data()) == 0;
  Vec invb(sz(f.P) * sz(f.P));
  r.beta_inverts = invert(f.P, f.tau_beta.data(), invb.data()) == 0;
  r.sigma_ok = f.sigma2 > 0.0;
  r.ok = r.pi_inverts && r.beta_inverts && r.sigma_ok && check_covariance_matrix(1, f.Q, f.tau_pi.data(), nullptr, f.Q) == 0 &&
         check_covariance_matrix(1, f.P, f.tau_beta.data(), nullptr, f.P) == 0;
  if (f.pass == 1)
    for (const Vec& t : f.tau_pi_by_l3) r.ok = r.ok && positive_definite(f.Q, t.data());
  return r;
}

// A Fisher-scoring step; true when accepted (ll from the information routine).
bool fisher_step(Fit& f, LoopState& st, const Saved& saved, double& ll_prev, double& ll) {
  RunSettings& s = f.s;
  const int Q = f.Q, P = f.P, H = f.m.T;
  const int ok = s.fisher_type == 2 ? fisher_information_2(f, f.sigma2, ll_prev, ll, false)
                                    : fisher_information_1(f, f.sigma2, ll_prev, ll);
  if (ok == 0) {
    ++st.fisher_failures;
    saved.restore(f, true);
    return false;
  }
  Vec d(sz(H), 0.0);
  mat_mul(H, H, 1, f.information_inverse.data(), f.score.data(), d.data());
  const Vec gamma_after = f.gamma, cov_after = f.gamma_cov;
  for (int attempt = 0; attempt < 5; ++attempt) {
    saved.restore(f, true);
    f.gamma = gamma_after;
    f.gamma_cov = cov_after;
    if (s.fixed_sigma2 == 0.0) f.sigma2 += d[sz(H - 1)];
    for (int i = 0; i < Q; ++i) {
      for (int j = 0; j <= i; ++j) {
        const double v = d[sz(i * (i + 1) / 2 + j)];
        f.tau_pi[sz(i) * sz(Q) + sz(j)] += v;
        if (i != j) f.tau_pi[sz(j) * sz(Q) + sz(i)] += v;
      }
    }
    apply_tau_given_and_equal(f, 2, f.tau_pi);
    const int ob = Q * (Q + 1) / 2;
    for (int i = 0; i < P; ++i) {
      for (int j = 0; j <= i; ++j) {
        const double v = d[sz(ob + i * (i + 1) / 2 + j)];
        f.tau_beta[sz(i) * sz(P) + sz(j)] += v;
        if (i != j) f.tau_beta[sz(j) * sz(P) + sz(i)] += v;
      }
    }
    apply_tau_given_and_equal(f, 3, f.tau_beta);
    const TryResult r = check_try(f);
    if (r.ok) return true;
    if (!r.pi_inverts) {
      for (int i = 0; i < ob; ++i) d[sz(i)] *= 0.5;
    }
    if (!r.beta_inverts) {
      for (int i = ob; i < H - 1; ++i) d[sz(i)] *= 0.5;
    }
    if (!r.sigma_ok) d[sz(H - 1)] *= 0.5;
  }
  ++st.fisher_failures;
  saved.restore(f, true);
  return false;
}

// An extrapolation step; true when the EM step starts from extrapolated values.
bool extrapolation_step(Fit& f, LoopState& st, const Saved& saved) {
  RunSettings& s = f.s;
  double r = s.fixed_sigma2 != 0.0 ? 0.0 : (f.sigma2 - st.s1) / (st.s1 - st.s2);
  if (extrapolate_taus(f.Q, f.P, r, f.tau_pi.data(), st.tpi1.data(), st.tpi2.data(), f.tau_beta.data(), st.tb1.data(),
                       st.tb2.data()) == 0) {
    saved.restore(f, true);
    return false;
  }
  if (s.fixed_sigma2 == 0.0) f.sigma2 = (f.sigma2 - st.s1) / (1.0 - r) + st.s1;
  apply_tau_given_and_equal(f, 2, f.tau_pi);
  apply_tau_given_and_equal(f, 3, f.tau_beta);
  if (!check_try(f).ok) {
    saved.restore(f, true);
    return false;
  }
  return true;
}

// The free parameters of a point laid out as final_point_of lays it out (`gammas` gammas, then
// the variance components; per parameter: its free parameter, -1 where held): an element of Tau
// that ESTTAU gives is held, elements that CONTAU ties are one parameter; with `taus_held` (the
// population-average stage, which keeps both Tau) every element of Tau is held.
std::vector<int> free_parameters(const Fit& f, int gammas, bool sigma2_estimated, bool taus_held) {
  const RunSettings& s = f.s;
  const std::vector<int> pi = tau_free_positions(f.Q, s.seen.esttau2 ? s.tau_pi_given : Vec{}, not_given,
                                                 s.seen.contau2 ? s.tau_pi_equal : std::vector<int>{});
  const std::vector<int> beta = tau_free_positions(f.P, s.seen.esttau3 ? s.tau_beta_given : Vec{}, not_given,
                                                   s.seen.contau3 ? s.tau_beta_equal : std::vector<int>{});
  // per parameter the parameter whose value it takes (itself where free), -1 where held
  std::vector<int> first;
  for (int i = 0; i < gammas; ++i) first.push_back(i);
  const auto add_tau = [&](const std::vector<int>& positions) {
    const int offset = static_cast<int>(first.size());
    for (int q : positions) first.push_back(taus_held || q < 0 ? -1 : offset + q);
  };
  if (f.pass == 1) {
    add_tau(beta);
    if (sigma2_estimated) first.push_back(static_cast<int>(first.size()));
    for (long k = 0; k < f.K; ++k) add_tau(pi);
  } else {
    add_tau(pi);
    add_tau(beta);
    if (sigma2_estimated) first.push_back(static_cast<int>(first.size()));
  }
  std::vector<int> free_of(first.size(), -1);
  int count = 0;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (first[i] >= 0) free_of[i] = first[i] == static_cast<int>(i) ? count++ : free_of[sz(first[i])];
  return free_of;
}

}  // namespace

bool tau_constrained(const RunSettings& s) {
  return s.seen.esttau2 || s.seen.esttau3 || s.seen.contau2 || s.seen.contau3;
}

std::vector<int> variance_free_parameters(const Fit& f) {
  std::vector<int> free_of = free_parameters(f, 0, true, false);
  // sigma^2, the last parameter, held
  if (f.s.fixed_sigma2 != 0.0 && !free_of.empty()) free_of.back() = -1;
  return free_of;
}

bool free_information_inverse(const Fit& f, const std::vector<int>& free_of, Vec& inverse) {
  const int H = f.m.T;
  int m = 0;
  for (int a : free_of) m = std::max(m, a + 1);
  if (m == 0 || free_of.size() != sz(H) || f.information.size() != sz(H) * sz(H)) return false;
  Vec info(sz(m) * sz(m), 0.0);
  for (int i = 0; i < H; ++i) {
    if (free_of[sz(i)] < 0) continue;
    for (int j = 0; j < H; ++j)
      if (free_of[sz(j)] >= 0) info[sz(free_of[sz(i)]) * sz(m) + sz(free_of[sz(j)])] += f.information[sz(i) * sz(H) + sz(j)];
  }
  inverse.assign(sz(m) * sz(m), 0.0);
  return invert(m, info.data(), inverse.data()) == 0;
}

bool constrained_information_inverse(Fit& f) {
  const int H = f.m.T;
  const std::vector<int> free_of = variance_free_parameters(f);
  Vec inverse;
  f.information_inverse.assign(sz(H) * sz(H), 0.0);
  // every component held: nothing to invert
  if (std::all_of(free_of.begin(), free_of.end(), [](int a) { return a < 0; })) return true;
  if (!free_information_inverse(f, free_of, inverse)) return false;
  const int m = static_cast<int>(std::lround(std::sqrt(static_cast<double>(inverse.size()))));
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < H; ++j)
      if (free_of[sz(i)] >= 0 && free_of[sz(j)] >= 0)
        f.information_inverse[sz(i) * sz(H) + sz(j)] = inverse[sz(free_of[sz(i)]) * sz(m) + sz(free_of[sz(j)])];
  return true;
}

std::vector<bool> held_tau_elements(const Fit& f, int level) {
  const int n = level == 2 ? f.Q : f.P;
  std::vector<bool> held;
  if (!tau_constrained(f.s) || f.pass != 2) return held;
  const std::vector<int> free_of = variance_free_parameters(f);
  held.assign(sz(n) * sz(n), false);
  for (int i = 0, c = level == 2 ? 0 : f.Q * (f.Q + 1) / 2; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++c) held[sz(i) * sz(n) + sz(j)] = held[sz(j) * sz(n) + sz(i)] = free_of[sz(c)] < 0;
  return held;
}

namespace {

// The scoring step I^-1 s of the last scoring pass in the variance components (Tau(pi),
// Tau(beta), sigma^2); where ESTTAU or CONTAU hold elements, the Newton step in the free
// parameters alone, given to the elements each stands for (held elements do not move).
Vec scoring_step(const Fit& f) {
  const int H = f.m.T;
  Vec d(sz(H), 0.0);
  if (!tau_constrained(f.s)) {
    mat_mul(H, H, 1, f.information_inverse.data(), f.score.data(), d.data());
    return d;
  }
  const std::vector<int> free_of = variance_free_parameters(f);
  Vec inverse;
  if (!free_information_inverse(f, free_of, inverse)) return d;
  const int m = static_cast<int>(std::lround(std::sqrt(static_cast<double>(inverse.size()))));
  Vec score(sz(m), 0.0), step(sz(m), 0.0);
  for (int i = 0; i < H; ++i)
    if (free_of[sz(i)] >= 0) score[sz(free_of[sz(i)])] += f.score[sz(i)];
  mat_mul(m, m, 1, inverse.data(), score.data(), step.data());
  for (int i = 0; i < H; ++i)
    if (free_of[sz(i)] >= 0) d[sz(i)] = step[sz(free_of[sz(i)])];
  return d;
}

// Scoring steps from where the iterations stopped on a small change of the
// likelihood, until what is still to come would change no printed digit of
// the variance components (printed with 5 decimals) or the gammas (6).  Each
// number's changes shrink at a rate r of its own (the ratio of its last two
// changes); what is still to come of a variance component is its next
// change over 1 - r, of a gamma its last change times r / (1 - r).  A change
// at the rounding of a number (1e-11 of it) counts as none.  A step is
// halved while it leaves the parameter space or lowers the likelihood; when
// none raises it the estimates stay where they are.  The estimates are then
// settled (gamma by GLS at them).  Where the last scoring pass was at the
// estimates it leaves (f.score and f.information are theirs), `scored` holds
// them; otherwise it is left empty.  false where the steps reach their limit
// before the digits settle.
constexpr int max_settle_steps = 100;
bool settle_printed_digits(Fit& f, Saved& scored) {
  RunSettings& s = f.s;
  const int Q = f.Q, P = f.P, H = f.m.T, ob = Q * (Q + 1) / 2;
  // A change in hundredths of its last printed digit (0 at the rounding).
  auto digits = [](double change, double value, double digit) {
    return std::fabs(change) <= 1e-11 * std::fabs(value) ? 0.0 : std::fabs(change) / (0.01 * digit);
  };
  // The estimates `from` moved by the step d, the constraints applied.
  auto place = [&](const Saved& from, const Vec& d) {
    from.restore(f, true);
    if (s.fixed_sigma2 == 0.0) f.sigma2 += d[sz(H - 1)];
    for (int i = 0, c = 0; i < Q; ++i)
      for (int j = 0; j <= i; ++j, ++c) {
        f.tau_pi[sz(i * Q + j)] += d[sz(c)];
        if (i != j) f.tau_pi[sz(j * Q + i)] += d[sz(c)];
      }
    for (int i = 0, c = ob; i < P; ++i)
      for (int j = 0; j <= i; ++j, ++c) {
        f.tau_beta[sz(i * P + j)] += d[sz(c)];
        if (i != j) f.tau_beta[sz(j * P + i)] += d[sz(c)];
      }
    apply_tau_given_and_equal(f, 2, f.tau_pi);
    apply_tau_given_and_equal(f, 3, f.tau_beta);
  };
  double L = settle_estimates(f);
  Vec last;  // the last sizes: the variance components' steps, then the gammas' changes
  Vec last_gamma;
  bool at_limit = true;
  for (int step = 0; step < max_settle_steps; ++step) {
    Saved here;
    here.save(f);
    double ll_prev = L, ll = L;
    const MathErrorMark mark = mark_math_errors();
    f.score_as_is = true;
    const int scored_here = fisher_information_2(f, f.sigma2, ll_prev, ll, false);
    f.score_as_is = false;
    if (scored_here == 0) {
      discard_math_errors_since(mark);  // a scoring pass that could not be made is not used
      here.restore(f, true);
      at_limit = false;
      break;
    }
    Vec d = scoring_step(f);
    // The sizes of the step as it would change the printed numbers.
    place(here, d);
    Vec size = {digits(f.sigma2 - here.sigma2, here.sigma2, 1e-5)};
    for (std::size_t k = 0; k < f.tau_pi.size(); ++k) size.push_back(digits(f.tau_pi[k] - here.tau_pi[k], here.tau_pi[k], 1e-5));
    for (std::size_t k = 0; k < f.tau_beta.size(); ++k)
      size.push_back(digits(f.tau_beta[k] - here.tau_beta[k], here.tau_beta[k], 1e-5));
    const std::size_t variances = size.size();
    for (std::size_t g = 0; g < here.gamma.size(); ++g)
      size.push_back(g < last_gamma.size() ? digits(here.gamma[g] - last_gamma[g], here.gamma[g], 1e-6) : 1e300);
    here.restore(f, true);
    bool settled = true;
    for (std::size_t k = 0; k < size.size(); ++k) {
      const double rate = k < last.size() && last[k] > 0.0 ? std::min(size[k] / last[k], 1.0) : 0.5;
      if (size[k] > 0.0 && !(rate < 0.95)) {
        settled = false;
        continue;
      }
      const double left = k < variances ? size[k] / (1.0 - rate) : size[k] * rate / (1.0 - rate);
      if (size[k] > 0.0 && !(left < 1.0)) settled = false;
    }
    if (settled) {
      scored = here;
      at_limit = false;
      break;
    }
    last = size;
    last_gamma = here.gamma;
    bool taken = false;
    for (int halving = 0; halving < 30 && !taken; ++halving) {
      if (halving > 0)
        for (double& x : d) x *= 0.5;
      const MathErrorMark mark = mark_math_errors();
      place(here, d);
      if (!check_try(f).ok) {
        discard_math_errors_since(mark);  // a trial taken back
        continue;
      }
      const double next = settle_estimates(f);
      if (std::isfinite(next) && next >= L - 1e-12 * std::fabs(L)) {
        taken = true;
        L = next;
      } else {
        discard_math_errors_since(mark);
      }
    }
    if (!taken) {
      here.restore(f, true);
      at_limit = false;
      break;
    }
  }
  f.log_likelihood = settle_estimates(f);
  return !at_limit;
}

// Weighted runs, which have no information to score with: EM steps from
// where the iterations stopped until what is still to come of every printed
// number (sigma^2 and the variance components with 5 decimals, in the
// heterogeneous pass each level-3 unit's Tau(pi) too, the gammas
// and the deviance with 6) is below a hundredth of its last digit: its last
// change times r / (1 - r), r the ratio of its last two changes.  A change at
// the rounding of a number (1e-11 of it) counts as none.  At most `budget`
// steps; the estimates are then settled (gamma by GLS at them).  false where
// the budget ends the steps first.
bool settle_by_em_steps(Fit& f, int budget) {
  // The printed numbers in hundredths of their last digits.
  auto numbers = [&](double ll) {
    Vec x = {f.sigma2 / 1e-7};
    for (double v : f.tau_pi) x.push_back(v / 1e-7);
    for (double v : f.tau_beta) x.push_back(v / 1e-7);
    if (f.pass == 1)
      for (const Vec& t : f.tau_pi_by_l3)
        for (double v : t) x.push_back(v / 1e-7);
    for (double v : f.gamma) x.push_back(v / 1e-8);
    x.push_back(-2.0 * ll / 1e-8);
    return x;
  };
  Vec previous, change;
  bool at_limit = true;
  for (int step = 0; step < budget && !interrupt_requested(); ++step) {
    const EmResult em = em_step(f);
    if (f.s.fixed_sigma2 == 0.0) f.sigma2 = em.sigma2;
    // The numbers at the point that entered the step (its likelihood).
    const Vec x = numbers(em.log_likelihood);
    if (!previous.empty()) {
      bool settled = true;
      Vec next(x.size());
      for (std::size_t k = 0; k < x.size(); ++k) {
        next[k] = std::fabs(x[k] - previous[k]) <= 1e-11 * std::fabs(x[k]) ? 0.0 : std::fabs(x[k] - previous[k]);
        const double rate = k < change.size() && change[k] > 0.0 ? next[k] / change[k] : 1.0;
        if (next[k] > 0.0 && !(rate < 1.0 && next[k] * rate / (1.0 - rate) < 1.0)) settled = false;
      }
      change = next;
      if (settled) {
        at_limit = false;
        break;
      }
    }
    previous = x;
  }
  f.log_likelihood = settle_estimates(f);
  return !at_limit || interrupt_requested();
}

// The score of the lower triangle of a Tau (by rows) from its EM update `next` (Fisher's
// identity): units/2 Tau^-1 (next - Tau) Tau^-1, an off-diagonal element twice.
void tau_score(int n, double units, const Vec& tau, const Vec& next, Vec& score) {
  Vec inverse(sz(n) * sz(n)), left(sz(n) * sz(n), 0.0);
  (void)invert(n, tau.data(), inverse.data());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) left[sz(i * n + j)] += inverse[sz(i * n + k)] * (next[sz(k * n + j)] - tau[sz(k * n + j)]);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double g = 0.0;
      for (int k = 0; k < n; ++k) g += left[sz(i * n + k)] * inverse[sz(k * n + j)];
      score.push_back(0.5 * units * g * (i == j ? 1.0 : 2.0));
    }
}

// The score of the objective an EM step maximises (the likelihood, a weighted fit's weighted
// objective) in Tau(pi), Tau(beta) (lower triangles) and sigma^2 at the estimates, by one EM
// step (Fisher's identity: its M-step, without ESTTAU and CONTAU, maximises the objective's
// complete-data form), and the gammas' GLS values there; in the heterogeneous pass each level-3
// unit's Tau(pi) in place of Tau(pi) (its terms carry the unit's level-3 weight, its divisor the
// unit's count of level-2 units). The estimates are put back.
Vec em_score(Fit& f, Vec& gamma_next) {
  Saved here;
  here.save(f);
  const double s2 = f.sigma2;
  const Vec delta_pi = f.delta_pi, vbar_pi = f.vbar_pi, delta_beta = f.delta_beta, vbar_beta = f.vbar_beta;
  f.score_as_is = true;
  const EmResult em = em_step(f);
  f.score_as_is = false;
  Vec score;
  if (f.pass == 1) {
    for (long k = 0; k < f.K; ++k)
      tau_score(f.Q, (f.weighting ? f.level3_weights[sz(k)] : 1.0) * f.l2_per_l3[sz(k)], here.tau_pi_by_l3[sz(k)],
                f.tau_pi_by_l3[sz(k)], score);
  } else {
    tau_score(f.Q, static_cast<double>(f.J), here.tau_pi, f.tau_pi, score);
  }
  tau_score(f.P, static_cast<double>(f.K), here.tau_beta, f.tau_beta, score);
  score.push_back(0.5 * static_cast<double>(f.N) * (em.sigma2 - s2) / (s2 * s2));
  gamma_next = f.gamma;
  here.restore(f, true);
  f.sigma2 = s2;
  f.delta_pi = delta_pi;
  f.vbar_pi = vbar_pi;
  f.delta_beta = delta_beta;
  f.vbar_beta = vbar_beta;
  return score;
}

// The information of that objective in its variance parameters (laid out as its score) as the
// negative derivative of the score, the gammas where they are: forward differences of a
// ten-thousandth of each parameter's scale (sqrt(Tau(a,a) Tau(b,b)) for Tau(a,b)), taken
// backwards where forwards would leave the parameter space; one EM step each.
bool em_information(Fit& f, const Vec& score, Vec& info) {
  const int Q = f.Q, P = f.P, m = static_cast<int>(score.size());
  Saved here;
  here.save(f);
  const double s2 = f.sigma2;
  info.assign(sz(m) * sz(m), 0.0);
  Vec gamma_next;
  int a = 0;
  bool ok = true;
  const auto place = [&](Vec* tau, int n, int i, int j, double h) {
    here.restore(f, true);
    f.sigma2 = s2;
    if (tau == nullptr) {
      f.sigma2 = s2 + h;
      return f.sigma2 > 0.0;
    }
    (*tau)[sz(i * n + j)] += h;
    if (i != j) (*tau)[sz(j * n + i)] += h;
    return positive_definite(n, tau->data());
  };
  const auto differentiate = [&](Vec* tau, int n, int i, int j, double scale) {
    ok = ok && difference_information_column(
                   m, a, scale, score, [&](double h) { return place(tau, n, i, j, h); },
                   [&](Vec& moved) { moved = em_score(f, gamma_next); }, info);
    ++a;
  };
  if (f.pass == 1) {
    for (long k = 0; k < f.K && ok; ++k) {
      const Vec& t = here.tau_pi_by_l3[sz(k)];
      for (int i = 0; i < Q && ok; ++i)
        for (int j = 0; j <= i && ok; ++j)
          differentiate(&f.tau_pi_by_l3[sz(k)], Q, i, j, std::sqrt(t[sz(i * Q + i)] * t[sz(j * Q + j)]));
    }
  }
  for (int i = 0; i < Q && ok && f.pass == 2; ++i)
    for (int j = 0; j <= i && ok; ++j)
      differentiate(&f.tau_pi, Q, i, j, std::sqrt(here.tau_pi[sz(i * Q + i)] * here.tau_pi[sz(j * Q + j)]));
  for (int i = 0; i < P && ok; ++i)
    for (int j = 0; j <= i && ok; ++j)
      differentiate(&f.tau_beta, P, i, j, std::sqrt(here.tau_beta[sz(i * P + i)] * here.tau_beta[sz(j * P + j)]));
  if (ok && f.s.fixed_sigma2 == 0.0) {
    differentiate(nullptr, 0, 0, 0, s2);
  } else {
    info[sz(m * m - 1)] = 1.0;  // sigma^2 given: not tested
  }
  here.restore(f, true);
  f.sigma2 = s2;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j)
      info[sz(i * m + j)] = info[sz(j * m + i)] = 0.5 * (info[sz(i * m + j)] + info[sz(j * m + i)]);
  return ok;
}

}  // namespace

// The final point of a linear fit as the family's test sees it: false where it cannot be tested
// (an information that cannot be had or inverted). An unweighted fit gives the score and the
// information of its scoring pass at the estimates, gamma at its GLS estimate (score 0,
// information X'V^-1 X), or with `scored` those that pass left in f; a weighted one, and the
// heterogeneous pass, the score of the objective their estimates maximise and its derivative by
// differences, the gammas' part from the normal equations. The heterogeneous pass lays out
// Tau(beta), sigma^2, then each level-3 unit's Tau(pi) as further parameters ("Tau(pi)[ID](A,B)").
bool final_point_of(Fit& f, TrvFinalPoint& p, bool scored) {
  const RunSettings& s = f.s;
  const int Q = f.Q, P = f.P, F = f.F, H = f.m.T;
  const bool estimate_s2 = s.fixed_sigma2 == 0.0, heterogeneous = f.pass == 1;
  const Vec gamma = f.gamma, gamma_cov = f.gamma_cov;
  Vec score, information, gamma_next = gamma;
  int stride = H;
  bool computed = false;
  if (f.weighting || heterogeneous) {
    bool usable = f.sigma2 > 0.0 && positive_definite(P, f.tau_beta.data());
    if (heterogeneous) {
      for (const Vec& t : f.tau_pi_by_l3) usable = usable && positive_definite(Q, t.data());
    } else {
      usable = usable && positive_definite(Q, f.tau_pi.data());
    }
    if (usable) {
      score = em_score(f, gamma_next);
      stride = static_cast<int>(score.size());
      computed = em_information(f, score, information);
    }
  } else {
    double previous = f.log_likelihood, current = f.log_likelihood;
    f.score_as_is = true;
    computed = scored || fisher_information_2(f, f.sigma2, previous, current, false) != 0;
    f.score_as_is = false;
    score = f.score;
    information = f.information;
  }
  f.gamma = gamma;
  f.gamma_cov = gamma_cov;
  // names without the blanks that pad them in the report's columns
  const auto trimmed = [](std::string name) {
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  };
  p = TrvFinalPoint{};
  p.gamma = gamma;
  p.gamma_names = f.labels.fixed_rows;
  p.gamma_names.resize(sz(F));
  for (std::string& name : p.gamma_names) name = trimmed(name);
  std::vector<std::string> pi_names;
  for (const std::string& name : f.labels.random_l1_coef_names) pi_names.push_back(trimmed(name));
  if (!heterogeneous) {
    p.tau = f.tau_pi;
    p.tau_names = pi_names;
  }
  p.tau2 = f.tau_beta;
  for (int i = 0; i < P; ++i)
    p.tau2_names.push_back(trimmed(f.labels.random_l2_l1_names[sz(i)]) + "/" + trimmed(f.labels.random_l2_names[sz(i)]));
  p.sigma2_estimated = estimate_s2;
  p.sigma2 = f.sigma2;
  // The score's layout: Tau(pi) (each level-3 unit's in the heterogeneous pass), Tau(beta), sigma^2.
  std::vector<int> at;  // per variance parameter of the point: its row of the score
  const int pi_count = Q * (Q + 1) / 2, beta_count = P * (P + 1) / 2;
  if (heterogeneous) {
    const int units = pi_count * static_cast<int>(f.K);
    for (int i = 0; i < beta_count; ++i) at.push_back(units + i);
    if (estimate_s2) at.push_back(units + beta_count);
    for (long k = 0; k < f.K; ++k) {
      const std::string id =
          s.mdm.numeric_ids ? format_text("%.0f", s.mdm.l3_numeric_ids.at(sz(k))) : trimmed(s.mdm.l3_char_ids.at(sz(k)).data());
      const std::string name = "Tau(pi)[" + id + "]";
      const Vec& t = f.tau_pi_by_l3[sz(k)];
      for (int i = 0; i < Q; ++i)
        for (int j = 0; j <= i; ++j) {
          at.push_back(static_cast<int>(k) * pi_count + i * (i + 1) / 2 + j);
          p.more_names.push_back(name + "(" + pi_names[sz(i)] + "," + pi_names[sz(j)] + ")");
          p.more_values.push_back(t[sz(i * Q + j)]);
          const bool zero = t[sz(i * Q + i)] == 0.0 || t[sz(j * Q + j)] == 0.0;
          p.more_bounds.push_back(!zero ? engines::FinalPointBound::none
                                        : (i == j ? engines::FinalPointBound::lower : engines::FinalPointBound::fixed));
        }
      p.more_psd.push_back({name, Q, t});
    }
  } else {
    for (int i = 0; i < pi_count + beta_count + (estimate_s2 ? 1 : 0); ++i) at.push_back(i);
  }
  p.deviance_digit = 1e-6;
  const int n = trv_parameter_count(p), m = n - F;
  p.gradient.assign(sz(n), 0.0);
  p.information.assign(sz(n) * sz(n), 0.0);
  Vec inverse(sz(F) * sz(F));
  if (!computed || invert(F, gamma_cov.data(), inverse.data()) != 0) return false;
  for (int i = 0; i < F; ++i)
    for (int j = 0; j < F; ++j) {
      p.information[sz(i) * sz(n) + sz(j)] = inverse[sz(i) * sz(F) + sz(j)] / f.sigma2;
      p.gradient[sz(i)] += inverse[sz(i) * sz(F) + sz(j)] / f.sigma2 * (gamma_next[sz(j)] - gamma[sz(j)]);
    }
  for (int i = 0; i < m; ++i) {
    p.gradient[sz(F + i)] = score[sz(at[sz(i)])];
    for (int j = 0; j < m; ++j)
      p.information[sz(F + i) * sz(n) + sz(F + j)] = information[sz(at[sz(i)]) * sz(stride) + sz(at[sz(j)])];
  }
  return true;
}

namespace {

// The variance parameters of the point moved by `step` (laid out as the point's parameters, the
// gammas first), the constraints applied.
void place_step(Fit& f, const Vec& step) {
  const int Q = f.Q, P = f.P, F = f.F, H = f.m.T;
  const bool estimate_s2 = f.s.fixed_sigma2 == 0.0;
  if (f.pass == 1) {
    int c = F;
    for (int i = 0; i < P; ++i)
      for (int j = 0; j <= i; ++j, ++c) {
        f.tau_beta[sz(i * P + j)] += step[sz(c)];
        if (i != j) f.tau_beta[sz(j * P + i)] += step[sz(c)];
      }
    if (estimate_s2) f.sigma2 += step[sz(c++)];
    for (Vec& t : f.tau_pi_by_l3)
      for (int i = 0; i < Q; ++i)
        for (int j = 0; j <= i; ++j, ++c) {
          t[sz(i * Q + j)] += step[sz(c)];
          if (i != j) t[sz(j * Q + i)] += step[sz(c)];
        }
    return;
  }
  Vec d(sz(H), 0.0);
  for (std::size_t i = sz(F); i < step.size(); ++i) d[i - sz(F)] = step[i];
  if (!estimate_s2) d[sz(H - 1)] = 0.0;
  if (estimate_s2) f.sigma2 += d[sz(H - 1)];
  for (int i = 0, c = 0; i < Q; ++i)
    for (int j = 0; j <= i; ++j, ++c) {
      f.tau_pi[sz(i * Q + j)] += d[sz(c)];
      if (i != j) f.tau_pi[sz(j * Q + i)] += d[sz(c)];
    }
  for (int i = 0, c = Q * (Q + 1) / 2; i < P; ++i)
    for (int j = 0; j <= i; ++j, ++c) {
      f.tau_beta[sz(i * P + j)] += d[sz(c)];
      if (i != j) f.tau_beta[sz(j * P + i)] += d[sz(c)];
    }
}

// The negative derivative of an unweighted fit's score (that of its scoring pass, the gammas at
// their GLS values) in its variance parameters (laid out as final_point_of lays them out: Tau(pi)'s
// and Tau(beta)'s lower triangles, sigma^2 where estimated) by forward differences of a
// ten-thousandth of each parameter's scale, taken backwards where forwards would leave the
// parameter space; one scoring pass each. The estimates are put back; false where a pass fails.
bool scoring_curvature(Fit& f, const Vec& score, Vec& info) {
  const int Q = f.Q, P = f.P, H = f.m.T;
  const bool estimate_s2 = f.s.fixed_sigma2 == 0.0;
  const int m = H - (estimate_s2 ? 0 : 1);
  Saved here;
  here.save(f);
  const double s2 = f.sigma2, L = f.log_likelihood;
  info.assign(sz(m) * sz(m), 0.0);
  Vec given(score.begin(), score.begin() + m);
  bool ok = true;
  int a = 0;
  const auto place = [&](Vec* tau, int n, int i, int j, double h) {
    here.restore(f, true);
    f.sigma2 = s2;
    if (tau == nullptr) {
      f.sigma2 = s2 + h;
      return f.sigma2 > 0.0;
    }
    (*tau)[sz(i * n + j)] += h;
    if (i != j) (*tau)[sz(j * n + i)] += h;
    return positive_definite(n, tau->data());
  };
  const auto rescore = [&](Vec& moved) {
    double previous = L, current = L;
    f.score_as_is = true;
    ok = ok && fisher_information_2(f, f.sigma2, previous, current, false) != 0;
    f.score_as_is = false;
    moved.assign(f.score.begin(), f.score.begin() + m);
  };
  const auto differentiate = [&](Vec* tau, int n, int i, int j, double scale) {
    ok = ok && difference_information_column(m, a, scale, given, [&](double h) { return place(tau, n, i, j, h); }, rescore,
                                             info);
    ++a;
  };
  for (int i = 0; i < Q && ok; ++i)
    for (int j = 0; j <= i && ok; ++j)
      differentiate(&f.tau_pi, Q, i, j, std::sqrt(here.tau_pi[sz(i * Q + i)] * here.tau_pi[sz(j * Q + j)]));
  for (int i = 0; i < P && ok; ++i)
    for (int j = 0; j <= i && ok; ++j)
      differentiate(&f.tau_beta, P, i, j, std::sqrt(here.tau_beta[sz(i * P + i)] * here.tau_beta[sz(j * P + j)]));
  if (ok && estimate_s2) differentiate(nullptr, 0, 0, 0, s2);
  here.restore(f, true);
  f.sigma2 = s2;
  f.log_likelihood = L;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) info[sz(i * m + j)] = info[sz(j * m + i)] = 0.5 * (info[sz(i * m + j)] + info[sz(j * m + i)]);
  Vec inverse(info.size());
  return ok && positive_definite(m, info.data(), inverse.data());
}

// The final-point test of a fit's estimates, and the test's Newton steps in the free variance
// components from a point short of stationarity (halved while they leave the parameter space or
// do not raise the objective; gamma by GLS there), tested again, at most `budget` times. With
// `settle_to` above 0 the steps go on also from a point that passes, until none would move a
// free parameter by more than `settle_to` of its standard error. Not where the point cannot be
// tested (""). The point's EB estimates are then made again. `scored`: where the last scoring
// pass of settle_printed_digits was (empty: none), whose score and information the first round
// takes where the estimates are still there. The message of the last test ("" when it passed).
std::string newton_rounds(Fit& f, int budget, const Saved& scored, double settle_to) {
  const int F = f.F, H = f.m.T;
  std::string message;
  double last_step = 0.0;
  // Settling steps of an unweighted fit take the curvature of its likelihood (the derivative of the
  // scoring's score by differences, made once), whose steps shrink fast, where the expected
  // information's creep.
  Vec curvature;
  for (int round = 0;; ++round) {
    TrvFinalPoint p;
    // the scoring pass at these very estimates: its score and information are the test's, and the
    // EB estimates it overwrote were made again since
    const bool reuse = round == 0 && !f.weighting && !scored.tau_pi.empty() && scored.tau_pi == f.tau_pi &&
                       scored.tau_beta == f.tau_beta && scored.sigma2 == f.sigma2 && scored.gamma == f.gamma &&
                       f.score.size() == sz(H) && f.information.size() == sz(H) * sz(H);
    const bool testable = final_point_of(f, p, reuse);
    if (testable && settle_to > 0.0 && !f.weighting && f.pass == 2) {
      if (round == 0) {
        const Vec score = f.score;
        if (!scoring_curvature(f, score, curvature)) curvature.clear();
      }
      const int n = trv_parameter_count(p), m = n - F;
      if (curvature.size() == sz(m) * sz(m))
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < m; ++j) p.information[sz(F + i) * sz(n) + sz(F + j)] = curvature[sz(i * m + j)];
    }
    if (!reuse) f.log_likelihood = settle_estimates(f);
    if (!testable) return "";
    const std::vector<int> free_of = free_parameters(f, F, p.sigma2_estimated, false);
    const engines::FinalPoint point = reduced_final_point(trv_final_point(p), free_of);
    const engines::FinalPointVerdict verdict = engines::test_final_point(point);
    message = engines::final_point_message(verdict);
    // the steps of an information that is not the objective's own curvature shrink at a rate:
    // what is still to come is the step over one minus that rate
    const double step_se = verdict.largest_step_se;
    const double rate = last_step > 0.0 ? std::min(step_se / last_step, 1.0) : 1.0;
    const double to_come = step_se == 0.0 ? 0.0 : rate < 1.0 ? step_se / (1.0 - rate) : HUGE_VAL;
    last_step = step_se;
    const bool go_on = message.empty() ? settle_to > 0.0 && step_se > settle_to && to_come > settle_to
                                       : verdict.failed == engines::FinalPointPart::stationary;
    if (!go_on || round >= budget) break;
    // The Newton step of the test's information in the free variance components (the gammas
    // come first), given to the elements each stands for.
    const int n = static_cast<int>(point.values.size());
    Vec inverse(sz(n) * sz(n)), free_step(sz(n), 0.0), step(free_of.size(), 0.0);
    if (invert(n, point.information.data(), inverse.data()) != 0) break;
    for (int i = F; i < n; ++i)
      for (int j = 0; j < n; ++j) free_step[sz(i)] += inverse[sz(i) * sz(n) + sz(j)] * point.gradient[sz(j)];
    for (std::size_t i = sz(F); i < step.size(); ++i)
      if (free_of[i] >= 0) step[i] = free_step[sz(free_of[i])];
    Saved here;
    here.save(f);
    const double L = f.log_likelihood;
    // a step that passed the test is a Newton step near the maximum: one that holds the objective
    // to its rounding stands
    const double allowed = message.empty() ? 1e-12 * std::fabs(L) : 0.0;
    bool taken = false;
    for (int halving = 0; halving < 30 && !taken; ++halving) {
      const MathErrorMark mark = mark_math_errors();
      here.restore(f, true);
      place_step(f, step);
      for (double& x : step) x *= 0.5;
      if (!check_try(f).ok) {
        discard_math_errors_since(mark);  // a trial taken back
        continue;
      }
      const double next = settle_estimates(f);
      taken = std::isfinite(next) && (next > L || (allowed > 0.0 && next >= L - allowed));
      if (taken) {
        f.log_likelihood = next;
      } else {
        discard_math_errors_since(mark);
      }
    }
    if (!taken) {
      here.restore(f, true);
      f.log_likelihood = settle_estimates(f);
      break;
    }
  }
  return message;
}

// The final-point test of a linear fit (or of the heterogeneous pass) that stopped, before its
// estimates are printed, with the test's Newton steps from a point short of stationarity
// (newton_rounds); a failure is said before the estimates and on the console, and the run ends
// with status 1.
void test_final_point(Fit& f, int budget, const Saved& scored) {
  const std::string message = newton_rounds(f, budget, scored, 0.0);
  if (message.empty()) return;
  rep_printf(f.e, "\n W_A_R_N_I_N_G: %s\n", message.c_str());
  if (!f.e.report.is_console) con_printf(f.e, "%s\n", message.c_str());
  ++f.e.run.failed_stages;
}

// A quasi-likelihood macro iteration's working fit taken to its maximum before its fixed point is
// tested: the test's Newton steps until none would move a free parameter by more than a
// hundredth of settled_distance_se standard errors, so that the step of the macro iterations
// is that of their map, whatever criteria and limits stopped the micro iterations.
void finish_working_fit(Fit& f) {
  constexpr int working_fit_steps = 50;
  (void)newton_rounds(f, working_fit_steps, Saved{}, 1e-2 * settled_distance_se);
}

// Macro iterations that settle a fixed point at most, and what a stage that they leave short says.
constexpr int max_settle_iterations = 200;
constexpr const char* settle_failure =
    "The quasi-likelihood iterations did not settle at their fixed point in 200 macro iterations after it passed "
    "its test: the estimates may differ from the fixed point's in their last digit.";

// The fixed-point test of a quasi-likelihood macro iteration whose estimates met the macro
// criterion: the point is the estimates the working data came from, its next iteration this
// macro iteration's estimates, the information that of the working model at them. A point short
// of its fixed point is rejected, so that the macro iterations go on; in the last macro
// iteration its failure is returned (the W_A_R_N_I_N_G text) and the run ends with status 1.
std::string test_fixed_point(Fit& f) {
  const int Q = f.Q, P = f.P;
  const bool held = f.tau_pi_rank >= 0 || f.tau_beta_rank >= 0;
  TrvFinalPoint p;
  engines::FinalPoint point;
  if (held) {
    // A point held on the boundary is a fixed point only where its working data came from a point
    // held at the same ranks; it is tested in the parameters it is held by.
    if (f.pql.held_pi != f.tau_pi_rank || f.pql.held_beta != f.tau_beta_rank || f.boundary_point.gamma.empty()) {
      f.pql.step_lengths.clear();
      f.pql.settling = false;
      if (!f.pql.last_macro) {
        f.pql.point_rejected = true;
        return "";
      }
      ++f.e.run.failed_stages;
      return "The final point is not a solution (not stationary): the working model's maximum has " +
             boundary_statement(f) + ", which the quasi-likelihood iterations reached only in their last macro iteration";
    }
    p = f.boundary_point;
    p.next = p.gamma;
    p.next.insert(p.next.end(), p.more_values.begin(), p.more_values.end());
    p.gradient.clear();
    p.gamma = f.pql.gamma;
    p.more_values = boundary_parameters(f, f.pql.tau_pi, f.pql.sigma2, f.pql.tau_beta);
    p.deviance_digit = 0.0;
    point = trv_final_point(p);
  } else {
    const bool testable = final_point_of(f, p, false);
    f.log_likelihood = settle_estimates(f);
    if (!testable) {
      f.pql.settling = false;
      return "";
    }
    // The next iteration, laid out as the point, then the point itself.
    p.next = p.gamma;
    for (int i = 0; i < Q; ++i)
      for (int j = 0; j <= i; ++j) p.next.push_back(p.tau[sz(i * Q + j)]);
    for (int i = 0; i < P; ++i)
      for (int j = 0; j <= i; ++j) p.next.push_back(p.tau2[sz(i * P + j)]);
    if (p.sigma2_estimated) p.next.push_back(p.sigma2);
    p.gradient.clear();
    p.gamma = f.pql.gamma;
    p.tau = f.pql.tau_pi;
    p.tau2 = f.pql.tau_beta;
    p.sigma2 = f.pql.sigma2;
    // each macro iteration has an objective of its own: no rise of one is measured
    p.deviance_digit = 0.0;
    point = reduced_final_point(trv_final_point(p), free_parameters(f, static_cast<int>(p.gamma.size()),
                                                                    p.sigma2_estimated, f.pql.population_average));
  }
  const std::string message = engines::final_point_message(engines::test_final_point(point));
  if (message.empty()) {
    // A point that passes settles: the macro iterations go on, not counted against the limit, until
    // the distance still to go is below settled_distance_se standard errors.
    const double dd = fixed_point_distance(point, f.pql.step_lengths);
    if (dd <= settled_distance_se) {
      f.pql.settling = false;
      f.pql.settled = true;
      return "";
    }
    if (f.pql.settle_iterations < max_settle_iterations) {
      f.pql.settling = true;
      ++f.pql.settle_iterations;
      f.pql.point_rejected = true;
      return "";
    }
    f.pql.settling = false;
    ++f.e.run.failed_stages;
    rep_printf(f.e, "\n W_A_R_N_I_N_G: %s\n", settle_failure);
    return settle_failure;
  }
  f.pql.step_lengths.clear();
  f.pql.settling = false;
  if (!f.pql.last_macro) {
    f.pql.point_rejected = true;
    return "";
  }
  ++f.e.run.failed_stages;
  return message;
}

// The test of a population-average stage that runs its POPAVIT: count of macro iterations with
// no criterion (one by default): a k-step estimate, which is not a stationary point of any one
// objective, so only admissible and estimable are asked (the gradient taken as 0), the gammas and
// sigma^2 free, both Tau held. Its failure is returned (the W_A_R_N_I_N_G text) and the run ends
// with status 1.
std::string test_k_step_estimate(Fit& f) {
  TrvFinalPoint p;
  std::string message;
  if (f.tau_pi_rank >= 0 || f.tau_beta_rank >= 0) {
    // both Tau given, one singular: the point in the gammas and an estimated sigma^2
    if (f.boundary_point.gamma.empty()) return "";
    p = f.boundary_point;
    p.gradient.assign(p.gradient.size(), 0.0);
    p.deviance_digit = 0.0;
    message = engines::final_point_message(test_trv_final_point(p));
    if (!message.empty()) ++f.e.run.failed_stages;
    return message;
  }
  const bool testable = final_point_of(f, p, false);
  f.log_likelihood = settle_estimates(f);
  if (!testable) return "";
  p.gradient.assign(p.gradient.size(), 0.0);
  p.deviance_digit = 0.0;
  message = engines::final_point_message(
      engines::test_final_point(reduced_final_point(trv_final_point(p), free_parameters(f, static_cast<int>(p.gamma.size()), p.sigma2_estimated, true))));
  if (!message.empty()) ++f.e.run.failed_stages;
  return message;
}

}  // namespace

bool continue_past_limit(Fit& f) {
  return f.s.iteration_continue == 1 ||
         (f.s.iteration_continue == 2 &&
          ask_at_iteration_limit(f.e, "\nThe maximum number of iterations has been reached, but the analysis has\n"
                                      "not converged.") == 1);
}

void run_iterations(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const bool linear = !s.nonlinear_run && !s.multinomial_run;
  LoopState st;
  double L = not_given;
  // Pass 1 (heterogeneous Tau(pi)) runs once, in the first macro iteration;
  // later macro iterations go straight to pass 2 with the limit it set.
  int limit = s.hetero_iterations;
  // Scoring steps settle the printed digits after the homogeneous pass, also
  // without scoring steps between them (DOFISHER:N or after heterogeneous
  // iterations); the heterogeneous pass settles them by the test's steps (weighted runs of
  // either pass by EM steps first).
  const bool settle = linear;
  const bool heterogeneous_run = linear && limit != 0;
  for (;;) {
    const bool can_confirm = f.pass == 2 && s.accel < 100000;
    for (int t = 1; t <= limit; ++t) {
      bool no_accel = false;
      const bool forced = st.confirm;
      st.confirm = false;
      bool fisher_accepted = false, extrapolated = false;
      double L_new = L;
      double fisher_prev = L;
      Saved saved;
      // where a math error arose: the routine and the iteration
      const std::string stage = linear ? format_text("the EM iterations, iteration %d", t)
                                       : format_text("macro iteration %d, micro iteration %d", f.pql.macro_iteration, t);
      for (;;) {  // an iteration, begun again after a failed acceleration step
        fisher_accepted = false;
        extrapolated = false;
        const MathErrorMark attempt = mark_math_errors();
        const std::string site_before = e.run.math_error_site;
        const bool plain = (t % s.accel != 0 && !forced) || no_accel || f.pass == 1;
        if (!plain) {
          saved.save(f);
          if (s.fisher_type != 0 && st.fisher_failures < 4) {
            double ll = L;
            fisher_prev = L;
            if (fisher_step(f, st, saved, fisher_prev, ll)) {
              fisher_accepted = true;
              L_new = ll;
              note_math_errors(e, s.fisher_type == 2 ? "fisher_information_2" : "fisher_information_1", stage);
            } else {
              discard_math_errors_since(attempt);  // the step taken back
              no_accel = true;
              continue;
            }
          } else if (extrapolation_step(f, st, saved)) {
            extrapolated = true;
            note_math_errors(e, "extrapolate_taus", stage);
          } else {
            discard_math_errors_since(attempt);
            no_accel = true;
            continue;
          }
        }
        Vec pre_tpi = f.tau_pi, pre_tb = f.tau_beta;
        const double pre_s = f.sigma2;
        double m_sigma2 = f.sigma2;
        if (!fisher_accepted) {
          const EmResult em = em_step(f);
          L_new = em.log_likelihood;
          m_sigma2 = em.sigma2;
        }
        if ((fisher_accepted || extrapolated) && t > 1 && L_new < L) {
          ++st.fisher_failures;
          no_accel = true;
          saved.restore(f, s.fixed_sigma2 == 0.0);
          discard_math_errors_since(attempt);  // the step taken back
          e.run.math_error_site = site_before;
          continue;
        }
        note_math_errors(e, "em_step", stage);
        // The iterates of this iteration for a later extrapolation.
        st.tpi2 = st.tpi1.empty() ? pre_tpi : st.tpi1;
        st.tb2 = st.tb1.empty() ? pre_tb : st.tb1;
        st.s2 = st.s1;
        st.tpi1 = pre_tpi;
        st.tb1 = pre_tb;
        st.s1 = pre_s;
        if (s.fixed_sigma2 == 0.0 && !fisher_accepted) f.sigma2 = m_sigma2;
        break;
      }
      // Convergence test.
      bool converged_now = false;
      if (t > 1) {
        double d = 100.0 * (L_new - L) / std::fabs(L);
        if (std::fabs(d) < 1e-10) d = 0.0;  // the rounding of the likelihood
        if (L_new < L) st.fisher_failures = 100000;
        if (d >= 0.0 && d <= s.stop_micro && t != limit) {
          // EM moves slowly near a flat maximum: its small change alone stops
          // only when no acceleration step can be taken or one just failed.
          if (st.fisher_last || extrapolated || !can_confirm || no_accel) {
            ++st.stop_iterating;
            converged_now = true;
          } else if (!fisher_accepted) {
            st.confirm = true;
          }
        }
      }
      st.fisher_last = fisher_accepted;
      // EM creeps towards a maximum where a variance is 0 (or a Tau of lower rank), which it reaches
      // only in the limit, ever more slowly: where a variance has fallen since ten iterations
      // before, the maximum on that boundary is tried (at the twentieth iteration, and after a try
      // that does not hold at twice the iterations of that try); where it holds, the iterations end
      // there.
      bool held_now = false;
      if (settle && f.pass == 2 && !converged_now && st.stop_iterating == 0 && t % 10 == 0) {
        Vec diagonal;
        for (int i = 0; i < f.Q; ++i) diagonal.push_back(f.tau_pi[sz(i * f.Q + i)]);
        for (int i = 0; i < f.P; ++i) diagonal.push_back(f.tau_beta[sz(i * f.P + i)]);
        bool falling = false;
        for (std::size_t i = 0; i < diagonal.size() && i < st.diagonal.size(); ++i)
          falling = falling || (diagonal[i] > 0.0 && diagonal[i] < st.diagonal[i]);
        st.diagonal = diagonal;
        if (falling && t >= st.next_boundary_try) {
          if (hold_singular_tau_beta(f)) {
            note_math_errors(e, "hold_singular_tau_beta", "the maximum on the boundary of the parameter space");
            held_now = converged_now = true;
            ++st.stop_iterating;
            L_new = f.log_likelihood;
          } else {
            st.next_boundary_try = 2 * t;
          }
        }
      }
      if (iteration_interrupt_requested()) ask_stop_or_exit(f, st);
      if (st.stop_iterating == 0 && st.stopped_by_keyboard == 0 && linear && t == s.micro_iterations) {
        if (continue_past_limit(f)) {
          con_printf(e, "Setting number of iterations to 10000.\n\n");
          limit = 10000;
          s.hetero_iterations = 10000;
          st.stop_iterating = 0;
        }
      }
      for (int h = 4; h > 0; --h) {
        st.history_ll[h] = st.history_ll[h - 1];
        st.history_t[h] = st.history_t[h - 1];
      }
      st.history_ll[0] = L_new;
      st.history_t[0] = t;
      L = L_new;
      f.log_likelihood = L;
      if (!e.report.is_console) {
        if (s.nonlinear_run || s.multinomial_run) {
          con_printf(e, "For macro iteration %d/micro iteration %d, the likelihood is = %lE\n", f.pql.macro_iteration,
                     t, L);
        } else {
          con_printf(e, "The value of the likelihood function at iteration %d = %lE\n", t, L);
        }
      }
      if (t == limit || (s.debug_level == 0 && t > 5 && st.stop_iterating)) {
        ++st.end_count;
        if (s.full_output) {
          rep_printf(e, "%51s.\n%51s.\n%51s.\n", "", "", "");
          for (int m = std::min(t - 5, 4); m >= 1; --m) {
            rep_printf(e, "\nThe value of the likelihood function at iteration %d = %lE\n", st.history_t[m],
                       st.history_ll[m]);
          }
        }
        if (t == limit) ++st.stop_iterating;
      }
      Saved scored;
      // Steps that settle the printed digits and reach their limit first say so before the
      // estimates, and the run ends with status 1.
      const auto unsettled = [&](const char* steps, int limit) {
        const std::string message = format_text(
            "The final point is not a solution (not settled): the %s that settle the printed digits reached their "
            "limit of %d before the digits settled",
            steps, limit);
        rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", message.c_str());
        if (!e.report.is_console) con_printf(e, "%s\n", message.c_str());
        ++e.run.failed_stages;
      };
      if (held_now) {
      } else if (converged_now && st.stopped_by_keyboard == 0 && settle && f.weighting) {
        constexpr int em_settle_budget = 100000;
        if (!settle_by_em_steps(f, em_settle_budget)) unsettled("EM steps", em_settle_budget);
        note_math_errors(e, "settle_by_em_steps", "the EM steps after the iterations");
      } else if (converged_now && st.stopped_by_keyboard == 0 && settle && f.pass == 2) {
        if (!settle_printed_digits(f, scored)) unsettled("scoring steps", max_settle_steps);
        note_math_errors(e, "settle_printed_digits", "the scoring steps after the iterations");
      } else if (st.stop_iterating || st.end_count) {
        f.log_likelihood = settle_estimates(f);
        note_math_errors(e, "settle_estimates", stage);
      }
      // a maximum with Tau(beta) singular is held on that boundary and tested there
      const bool boundary = held_now || (converged_now && st.stopped_by_keyboard == 0 && settle && hold_singular_tau_beta(f));
      if (held_now) {
      } else if (boundary) {
        note_math_errors(e, "hold_singular_tau_beta", "the maximum on the boundary of the parameter space");
      } else if (converged_now && st.stopped_by_keyboard == 0 && settle && f.pass == 2) {
        test_final_point(f, std::max(0, limit - t), scored);
        note_math_errors(e, "test_final_point", "the final-point test");
      } else if ((converged_now || t == limit) && st.stopped_by_keyboard == 0 && heterogeneous_run && f.pass == 1) {
        test_final_point(f, std::max(0, limit - t), Saved{});
        note_math_errors(e, "test_final_point", "the final-point test");
      }
      // A macro iteration whose estimates meet the macro criterion, or the last of a
      // population-average stage that has one: the test of the fixed point. A population-average
      // stage of a fixed count with no criterion: the test of a k-step estimate.
      std::string macro_failure;
      if (!linear && (st.stop_iterating || st.end_count) && st.stopped_by_keyboard == 0 && f.pass == 2 &&
          f.pql.call > 0) {
        const bool population_average = s.nonlinear_run && f.pql.population_average;
        // a working model whose maximum has Tau(pi) or Tau(beta) singular, which the micro
        // iterations only creep towards, is held there (first where the last one was held)
        const bool held = !population_average && hold_on_boundary(f, false, f.pql.held_pi, f.pql.held_beta);
        if (held) note_math_errors(e, "hold_on_boundary", stage);
        if (population_average && s.popav_iterations <= 1) {
          macro_failure = test_k_step_estimate(f);
        } else if (held || macro_estimates_converged(f) || f.pql.settling || f.pql.exact ||
                   (population_average && f.pql.last_macro)) {
          f.pql.exact = true;
          if (!held) finish_working_fit(f);
          note_math_errors(e, "finish_working_fit", stage);
          macro_failure = test_fixed_point(f);
        }
        if (!macro_failure.empty() && !e.report.is_console) con_printf(e, "%s\n", macro_failure.c_str());
      }
      if (s.debug_level || st.stop_iterating || st.end_count) {
        f.stop_iterating = st.stop_iterating;
        f.stopped_by_keyboard = st.stopped_by_keyboard;
        if ((s.nonlinear_run || s.multinomial_run) && (st.stop_iterating || st.end_count)) {
          print_final_results_heading(f);
        }
        if (!macro_failure.empty()) rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", macro_failure.c_str());
        write_results(f, t);
        note_math_errors(e, "write_results", "the results");
      }
      if ((s.full_output || st.stop_iterating) &&
          (s.nonlinear_run || s.debug_level || st.stop_iterating || st.end_count || t <= 5)) {
        rep_printf(e, "\nThe value of the likelihood function at iteration %d = %lE\n", t, L);
      }
      if (st.stop_iterating) break;
    }
    if (f.pass == 1 && s.hetero_iterations != 0) {
      after_iterations(f);
      note_math_errors(e, "after_iterations", "the results of the heterogeneous iterations");
    }
    if (s.micro_iterations == 0 || f.pass == 2) break;
    limit = s.micro_iterations;
    s.hetero_iterations = s.micro_iterations;
    st.stop_iterating = 0;
    st.end_count = 0;
    f.pass = 2;
  }
  if (f.pass == 2) {
    after_iterations(f);
    note_math_errors(e, "after_iterations", "the results");
  }
}

namespace {

// A population-average stage whose unit-specific Tau(pi) or Tau(beta) was held singular: no EM
// iterations, which cannot start from a singular Tau; with both Tau given, the maximum in gamma
// (GLS) and an estimated sigma^2, then its test and results as the iterations end.
void fit_with_taus_held(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  f.tau_pi = s.tau_pi_given;
  f.tau_beta = s.tau_beta_given;
  if (s.fixed_sigma2 != 0.0) {
    f.sigma2 = s.fixed_sigma2;
  } else if (f.pql.sigma2 > 0.0) {
    f.sigma2 = f.pql.sigma2;
  }
  f.pass = 2;
  if (!fit_with_taus_given(f, f.pql.held_pi, f.pql.held_beta)) {
    rep_printf(e, "\nThe population-average model cannot be estimated with %s held.\n", boundary_statement(f).c_str());
    fatal_error(e, 15);
  }
  note_math_errors(e, "fit_with_taus_given", "the population-average model");
  std::string failure;
  if (s.popav_iterations <= 1) {
    failure = test_k_step_estimate(f);
  } else if (macro_estimates_converged(f) || f.pql.settling || f.pql.last_macro) {
    failure = test_fixed_point(f);
  }
  if (!failure.empty() && !e.report.is_console) con_printf(e, "%s\n", failure.c_str());
  f.stop_iterating = 1;
  f.stopped_by_keyboard = 0;
  print_final_results_heading(f);
  if (!failure.empty()) rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", failure.c_str());
  write_results(f, 1);
  note_math_errors(e, "write_results", "the results");
  rep_printf(e, "\nThe value of the likelihood function at iteration %d = %lE\n", 1, f.log_likelihood);
  after_iterations(f);
  note_math_errors(e, "after_iterations", "the results");
}

}  // namespace

void fit_linear_model(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  // held ranks are those of the last fit's point (kept for the next working fit in f.pql)
  f.tau_pi_rank = f.tau_beta_rank = -1;
  f.boundary_point = TrvFinalPoint{};
  data_pass(f);
  note_math_errors(e, "data_pass", "the data pass");
  f.labels = make_result_labels(f);
  if (!s.mdm.delete_now && f.N != s.mdm.num_l1_records) {
    rep_printf(e, "\nRun-time deletion has reduced the number of level-1 records to %ld\n\n", f.N);
  }
  s.mdm.delete_now = 1;
  s.mdm.num_l1_records = f.N;
  if (f.yy == 0.0) {
    stop_with_reason(e, "The outcome variable is all zeros!\n");
  }
  // The linear start holds sigma^2 at the variance of the outcome's grand mean.
  if (s.nonlinear_run && f.pql.call == 0 && f.N > 0) {
    const double mean = f.pql.outcome_sum / static_cast<double>(f.N);
    s.fixed_sigma2 = s.nonlinear_type == 2 ? mean : mean * (1.0 - mean);
  }
  least_squares(f);
  if (s.nonlinear_run && f.pql.population_average && (f.pql.held_pi >= 0 || f.pql.held_beta >= 0)) {
    f.gamma = f.pql.gamma;
    fit_with_taus_held(f);
    return;
  }
  if (s.multinomial_run && f.pql.call == 0) f.pql.output_mark = report_position(f);
  starting_values(f);
  if (s.hetero_iterations != 0 && f.pass == 1 && f.sv_l2 - f.sv_l3 <= f.K * f.P * (f.P + 1) / 2) {
    rep_printf(e, "***Unable to perform heterogeneous iterations.\n");
    rep_printf(e, "Too few level-2 variables per level3 variables\n");
    s.hetero_iterations = 0;
    error_stop(e);
  }
  if (e.report.stream != nullptr) std::fflush(e.report.stream);
  if (!e.report.is_console && f.pql.macro_iteration <= 1) {
    if (!f.start_values_read) con_printf(e, "Starting values computed.  Iterations begun.\n");
    con_printf(e, "Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  clear_interrupt_request();
  install_iteration_interrupt();
  f.information.clear();
  run_iterations(f);
}

void estimate_three_level_model(Engine& e, RunSettings& s) {
  Fit f(e, s);
  f.m = make_model_map(s);
  if (f.m.Q3 == 0) rep_printf(e, "Nothing left at beta level.\n");
  if (f.m.Q2 == 0) rep_printf(e, "Nothing left at pi level.\n");
  if (f.m.Q3 == 0 || f.m.Q2 == 0) {
    rep_printf(e, "Some variables must be specified as random.\n");
    error_stop(e);
  }
  if (f.weighting || s.l1_weight_var || s.l2_weight_var || s.l3_weight_var) s.accel = 100000;
  if (s.nonlinear_run) {
    estimate_nonlinear_model(f);
  } else if (s.multinomial_run) {
    estimate_multinomial_model(f);
  } else {
    fit_linear_model(f);
  }
  if (s.graph_requested) write_graph_file(f);
  f.ata.close();
  f.aty.close();
  f.bta.close();
  f.xta.close();
  f.ols.close();
  f.cfile.close();
  f.rfile.close();
  f.l2data.close();
  f.resid.close();
  if (f.keep_l1rows) f.l1rows.close();
  if (s.laplace6) f.laplace_rows.close();
}

}  // namespace trv::trv3
