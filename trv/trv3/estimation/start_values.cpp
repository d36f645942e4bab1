// Least squares, the starting values and the repair of a starting Tau.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/distributions.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/fit.h"
#include "estimation/least_squares.h"
#include "estimation/unit_pass.h"
#include "results/printing.h"

namespace trv::trv3 {

namespace {

// Sizes are widened one factor at a time, so index products such as sz(i) * sz(n) are formed in
// size_t and not in int.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

double dot(int n, const double* a, const double* b) {
  double t = 0.0;
  for (int i = 0; i < n; ++i) t += a[i] * b[i];
  return t;
}


}  // namespace

// Solves the normal equations from the cross-products already held in f. gamma_ls keeps the
// solution for compute_starting_values, which measures its residuals from it, and f.gamma starts
// as a copy. A cross-product matrix that fails the check or cannot be inverted ends the run.
void least_squares(Fit& f) {
  const int F = f.F;
  Vec inv(sz(F) * sz(F));
  if (check_covariance_matrix(1, F, f.xtx.data(), nullptr, F) != 0 || invert(F, f.xtx.data(), inv.data()) != 0) {
    fatal_error(f.e, 11);
  }
  f.gamma_ls.assign(sz(F), 0.0);
  mat_mul(F, F, 1, inv.data(), f.xty.data(), f.gamma_ls.data());
  f.gamma = f.gamma_ls;
  // This is the bare inverse of X'X, not yet multiplied by a variance.
  f.gamma_cov = inv;
  // The residual sum of squares comes from the cross-products as y'y - g'X'y, and the divisor is N
  // rather than N - F, the maximum likelihood form. With y'y = 100, g'X'y = 60 and N = 20 the
  // value is 2.
  f.sigma2_ls = (f.yy - dot(F, f.gamma_ls.data(), f.xty.data())) / static_cast<double>(f.N);
  // Estimates that are not finite numbers stop the run before their table;
  // of the pass only the sum of squares of the outcome is read.
  UnitPassData sums;
  sums.total_ysq = f.yy;
  const Vec sigma{f.sigma2_ls};
  note_math_errors(f.e, "least_squares", "the least-squares estimates");
  stop_unless_finite(f.e, sums, "OLS estimates", f.s.mdm.l1_names.at(sz(f.s.outcome_index)).view(),
                     {&f.gamma_ls, &f.gamma_cov, &sigma});
  // The estimates are already stored in f by now; what follows is report output, so a run without
  // full output loses no state that the next steps need.
  if (!f.s.full_output || f.s.multinomial_run) return;
  rep_printf(f.e, "\n\n Least Squares Estimates\n");
  print_rule(f.e, 23);
  rep_printf(f.e, "\n sigma_squared = %12.5lf\n\n", f.sigma2_ls);
  // With weights the table based on sigma_squared is left out; the call for the robust standard
  // errors is made either way.
  if (!f.weighting) print_fixed_effects(f, F, fixed_mode::least_squares, f.sigma2_ls, inv.data(), f.gamma.data(), F);
  robust_fixed_effects_se(f, 1, f.sigma2_ls);
  // With sigma_squared equal to the residual sum over N, the quadratic term of the normal log
  // likelihood reduces to N, which is the 1.0 in the bracket.
  const double ll = -0.5 * static_cast<double>(f.N) * (log_two_pi + std::log(f.sigma2_ls) + 1.0);
  rep_printf(f.e, "\n The least-squares likelihood value = %lf\n", ll);
  rep_printf(f.e, " Deviance = %12.5lf\n", -2.0 * ll);
  // The F gammas and the one variance.
  rep_printf(f.e, " Number of estimated parameters = %4ld\n", static_cast<long>(F + 1));
}

// Mends an n x n starting Tau in place and returns only once it is positive definite; the other
// ways out end the run. kind 1 means Tau(pi), any other value Tau(beta). repair is the menu answer
// made in advance: 1 drops free covariances, 3 is the automatic fix-up, 4 stops, and any other
// value shows the matrix and asks. delta holds the mean squares and products of the unit
// estimates, from which the automatic fix-up takes its scale.
void fix_tau(Fit& f, int n, double* tau, const double* delta, int repair, int kind) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const bool pi = kind == 1;
  const bool given_on = pi ? s.seen.esttau2 != 0 : s.seen.esttau3 != 0;
  const bool equal_on = pi ? s.seen.contau2 != 0 : s.seen.contau3 != 0;
  const std::vector<double>& given = pi ? s.tau_pi_given : s.tau_beta_given;
  const std::vector<int>& equal = pi ? s.tau_pi_equal : s.tau_beta_equal;
  const auto at = [n](int i, int j) { return sz(i) * sz(n) + sz(j); };
  // An element counts as fixed only if the list reaches that far and its entry is not the
  // not_given marker, so a short or empty list leaves the rest free.
  const auto by_esttau = [&](int i, int j) { return given_on && at(i, j) < given.size() && given[at(i, j)] != not_given; };
  const auto by_contau = [&](int i, int j) {
    const int hi = std::max(i, j), lo = std::min(i, j);
    // The ties are stored as a packed lower triangle, row by row: element (2,1), or (1,2), is at 2
    // * 3 / 2 + 1 = 4. A zero there means untied.
    const std::size_t p = sz(hi) * sz(hi + 1) / 2 + sz(lo);
    return equal_on && p < equal.size() && equal[p] != 0;
  };
  const auto held = [&](int i, int j) { return by_esttau(i, j) || by_contau(i, j); };
  // The automatic fix-up mends elements that CONTAU ties as the unconstrained ones, then gives
  // each tied set the mean of its elements again: a tied variance that starts negative is
  // repaired, as an untied one is, and the elements stay equal.
  const auto tie_again = [&] {
    if (equal_on) apply_tau_constraints(n, tau, equal);
  };
  Vec inverse(sz(n) * sz(n));
  const auto ok = [&] { return positive_definite(n, tau, inverse.data()); };
  int count = 0;
  // The menu answer; without anyone to ask, the automatic fix-up.
  const auto ask_choice = [&] {
    if (someone_to_ask(e)) return static_cast<int>(ask_int(e, 1, 4, tau_menu));
    take_default_answer(e, format_text("\nThe starting %s is to be repaired.", pi ? "Tau(pi)(0)" : "Tau(beta)(0)"),
                        "the automatic fix-up is made (the answer 3)");
    return 3;
  };
  // A yes-or-no question; without anyone to ask, no.
  const auto ask_change = [&](std::string_view question) {
    if (someone_to_ask(e)) return ask_yes_no(e, question) != 0;
    take_default_answer(e, question.substr(0, question.find_last_not_of(' ') + 1),
                        "nothing is changed (the answer no)");
    return false;
  };
  int choice = repair;
  if (choice != 1 && choice != 3 && choice != 4) {
    if (!e.report.is_console) con_printf(e, pi ? "\n Tau(pi)(0)\n" : "\n Tau(beta)(0)\n");
    for (int i = 0; i < n; ++i) {
      const std::string label = sz(i) < s.mdm.l1_names.size() ? s.mdm.l1_names[sz(i)].str() : "";
      con_printf(e, " %.9s ", label.c_str());
      for (int j = 0; j < n; ++j) con_printf(e, "%12.5lf ", tau[at(i, j)]);
      con_printf(e, "\n");
    }
    con_printf(e, "\n");
    choice = ask_choice();
  }
  for (;;) {
    if (choice == 1) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          // The diagonal is left alone, so a variance that is not positive still fails the test
          // below and the menu is asked again.
          if (i != j && !held(i, j)) tau[at(i, j)] = 0.0;
        }
      }
      if (ok()) return;
      ++count;
      choice = ask_choice();
      continue;
    }
    if (choice == 2) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
          if (by_esttau(i, j)) {
            con_printf(e, "Tau(%d,%d) fixed by esttau\n", i, j);
          } else if (by_contau(i, j)) {
            con_printf(e, "Tau(%d,%d) constrained by contau\n", i, j);
          } else {
            con_printf(e, "The current value of Tau(%d,%d) is %lf\n", i, j, tau[at(i, j)]);
            double v = tau[at(i, j)];
            // Only the lower triangle is asked for, and each answer is written to both halves so
            // that the matrix stays symmetric.
            if (read_manual_value(e, format_text("Reset Tau(%d,%d) to (hit return to leave unchanged) ", i, j).c_str(), v)) {
              tau[at(i, j)] = v;
              tau[at(j, i)] = v;
            }
          }
        }
      }
      // Values entered so far are kept when the matrix fails, so a second round of choice 2 starts
      // from them.
      if (!ok()) {
        choice = ask_choice();
        continue;
      }
      if (ask_change("Do you want to change the gammas?")) {
        for (int g = 0; g < f.F; ++g) {
          const ResultLabels& l = f.labels;
          // A heading is printed only if one of its first 12 characters is not a blank; for an
          // all-blank label the search returns npos, which is far above 12.
          if (l.fixed_labels[sz(g)].find_first_not_of(' ') < 12) con_printf(e, " For %s\n", l.fixed_labels[sz(g)].c_str());
          if (l.fixed_subheadings[sz(g)].find_first_not_of(' ') < 12) {
            con_printf(e, "    For %s\n", l.fixed_subheadings[sz(g)].c_str());
          }
          con_printf(e, "The current value of %s is %lf\n", l.fixed_rows[sz(g)].c_str(), f.gamma[sz(g)]);
          (void)read_manual_value(e, "Reset gamma to (hit return to leave unchanged) ", f.gamma[sz(g)]);
        }
      }
      con_printf(e, "Sigma(0)_squared = %lf\n", f.sigma2);
      if (ask_change("Would you like to change it? ")) {
        if (read_manual_value(e, "Enter new value for sigma ", f.sigma2)) con_printf(e, "New sigma(0)_squared = %lf\n", f.sigma2);
      }
      return;
    }
    if (choice == 3) {
      // The counter is shared with the failed attempts of choice 1, so it limits both together.
      if (++count > 100) {
        rep_printf(e, "Unable to generate a good tau(%s", pi ? "pi)\n" : "beta)\n");
        error_stop(e);
      }
      if (mat_neg_diagonal(n, tau, n) != 0) {
        for (int i = 0; i < n; ++i) {
          // A variance that is zero or negative becomes a fifth of the observed spread: a delta of
          // 0.5 gives 0.1. Values fixed by ESTTAU are not touched, even here. This comes before
          // the correlations, which need usable variances to be judged against.
          if (!by_esttau(i, i) && tau[at(i, i)] <= 0.0) tau[at(i, i)] = 0.2 * delta[at(i, i)];
        }
        tie_again();
      }
      // Covariances that imply a correlation of 1 or more in size shrink by 0.7 a pass. Beside
      // unit variances 1.5 becomes 1.05 and then 0.735, where this test lets it be. The pass limit
      // ends the loop when fixed or tied elements keep a correlation out of range.
      for (int pass = 0; pass < 50 && mat_corr_out_of_range(n, tau, n) != 0; ++pass) {
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < i; ++j) {
            if (by_esttau(i, j)) continue;
            const double d = std::sqrt(std::fabs(tau[at(i, i)] * tau[at(j, j)]));
            if (d == 0.0 || std::fabs(tau[at(i, j)]) / d >= 1.0) {
              tau[at(i, j)] *= 0.7;
              tau[at(j, i)] = tau[at(i, j)];
            }
          }
        }
        tie_again();
      }
      // For n of 3 or more, correlations that are each in range can still form a matrix that is
      // not positive definite. The last resort is then a diagonal matrix of a fifth of the spread,
      // with the ESTTAU elements kept.
      if (!ok()) {
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < n; ++j) {
            if (by_esttau(i, j)) continue;
            tau[at(i, j)] = i == j ? 0.2 * delta[at(i, i)] : 0.0;
          }
        }
        tie_again();
      }
      if (ok()) return;
      if (pi) {
        rep_printf(e, "Unable to compute Tau(pi)(0)\n");
        print_tau_pi(f, n, n, tau, "Bad Tau(pi)(0)");
      } else {
        rep_printf(e, "Unable to compute Tau(beta)(0)\n");
        print_tau_beta(f, n, n, tau, "Tau(beta)(0)");
      }
      if (!s.start_values_file.empty()) rep_printf(e, "\nPlease check your starting value file!\n");
      fatal_error(e, 15);
    }
    rep_printf(e, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
    error_stop(e);
  }
}

// Removes the level-2 effects from the level-3 equations of unit k. With S = A'A + s2 Tau(pi)^-1,
// mk becomes B'B - sum B'A S^-1 A'B and ck becomes B'e - sum B'A S^-1 A'e, where e = y - X gamma.
// The streams must stand at the first level-2 unit of k, so callers take the level-3 units in
// order. A null tpi_inv leaves the inverse to inverse_beside_tau, which works from Tau(pi) itself.
void reduced_level3(Fit& f, long k, double s2, const double* tpi_inv, double* mk, double* ck) {
  // Reads the items of the level-3 unit's level-2 units from the streams at their position.
  const int Q = f.Q, P = f.P, F = f.F;
  std::copy_n(&f.btb_by_l3[sz(k) * sz(P) * sz(P)], sz(P) * sz(P), mk);
  std::copy_n(&f.bty_by_l3[sz(k) * sz(P)], sz(P), ck);
  mat_mul_at_b_sub(P, F, 1, &f.xtb_by_l3[sz(k) * sz(F) * sz(P)], f.gamma.data(), ck);
  UnitItems it;
  Vec S(sz(Q) * sz(Q)), Sinv(sz(Q) * sz(Q)), H(sz(P) * sz(Q)), v(sz(Q));
  for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j) {
    // The read comes before either way of skipping the unit, which keeps the stream in step; a
    // skipped unit takes nothing off mk and ck.
    it.read(f);
    if (tpi_inv == nullptr) {
      if (!inverse_beside_tau(Q, it.zz.data(), f.tau_pi, s2, Sinv.data())) continue;
    } else {
      for (int i = 0; i < Q * Q; ++i) S[sz(i)] = it.zz[sz(i)] + s2 * tpi_inv[i];
      if (invert(Q, S.data(), Sinv.data()) != 0) continue;
    }
    mat_mul(P, Q, Q, it.ba.data(), Sinv.data(), H.data());
    mat_mul_a_bt_sub(P, Q, P, H.data(), it.ba.data(), mk);
    for (int i = 0; i < Q; ++i) v[sz(i)] = it.zy[sz(i)];
    mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f.gamma.data(), v.data());
    mat_mul_sub(P, Q, 1, H.data(), v.data(), ck);
  }
}

// Moment estimates in four passes over the unit streams, each after a rewind. The first fits every
// usable unit by least squares on the residuals from gamma_ls and yields sigma_squared and a first
// Tau(pi). The second uses that Tau(pi) to find the sampling variance of the level-3 fits and so
// Tau(beta). The third makes provisional u and r with Tau(beta), and the fourth corrects r for
// having been fitted after u and replaces Tau(pi).
void compute_starting_values(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const int Q = f.Q, P = f.P, F = f.F;
  const long K = f.K;
  rewind_unit_streams(f);
  f.sv_l1 = f.N;
  f.sv_l2 = f.J;
  f.sv_l3 = K;
  Vec delta_b(sz(P) * sz(P), 0.0), delta_p(sz(Q) * sz(Q), 0.0), vbar_sum(sz(Q) * sz(Q), 0.0), Sb(sz(F), 0.0),
      Sa(sz(F), 0.0);
  double ss = f.yy;
  const Vec& g = f.gamma_ls;
  std::vector<Vec> O(sz(K));
  std::vector<bool> left_out(sz(K), false);
  UnitItems it;
  Vec r(sz(Q)), v(sz(Q));
  long unit = 0;
  for (long k = 0; k < K; ++k) {
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    const double* XB = &f.xtb_by_l3[sz(k) * sz(F) * sz(P)];
    const double* By = &f.bty_by_l3[sz(k) * sz(P)];
    O[sz(k)].assign(sz(P) * sz(P), 0.0);
    double cond = 0.0;
    Vec beta(sz(P), 0.0), t(sz(P), 0.0);
    // The order matters: the condition number is set by the check, so it is tested last. The limit
    // grows with the size of the matrix, 20000000 for P = 2. A level-3 unit left out here is also
    // left out of the second pass.
    if (invert(P, BB, O[sz(k)].data()) != 0 || check_covariance_matrix(1, P, BB, &cond, P) != 0 || cond / P > 10000000.0) {
      left_out[sz(k)] = true;
      --f.sv_l3;
      f.d_by_l3[sz(k) * sz(P) * sz(P)] = not_given;
    } else {
      std::copy(O[sz(k)].begin(), O[sz(k)].end(), f.d_by_l3.begin() + static_cast<long>(sz(k) * sz(P) * sz(P)));
      Vec c(By, By + P);
      mat_mul_at_b_sub(P, F, 1, XB, g.data(), c.data());
      mat_mul(P, P, 1, O[sz(k)].data(), c.data(), beta.data());
      mat_mul_add(F, P, 1, XB, beta.data(), Sb.data());
      mat_mul_a_bt_add(P, 1, P, beta.data(), beta.data(), delta_b.data());
    }
    for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j, ++unit) {
      it.read(f);
      // Leaving out a level-3 unit also takes its level-2 units and their records off the counts,
      // so that the divisors below match the units that were summed. unit advances in the loop
      // header and stays right after a continue.
      if (left_out[sz(k)] || !it.computable()) {
        --f.sv_l2;
        f.sv_l1 -= f.unit_records[sz(unit)];
        continue;
      }
      for (std::size_t i = 0; i < vbar_sum.size(); ++i) vbar_sum[i] += it.ols[i];
      for (int i = 0; i < Q; ++i) v[sz(i)] = it.zy[sz(i)];
      mat_mul_at_b_sub(Q, F, 1, it.xa.data(), g.data(), v.data());
      mat_mul_at_b_sub(Q, P, 1, it.ba.data(), beta.data(), v.data());
      mat_mul(Q, Q, 1, it.ols.data(), v.data(), r.data());
      mat_mul_a_bt_add(Q, 1, Q, r.data(), r.data(), delta_p.data());
      Vec zzr(sz(Q));
      mat_mul(Q, Q, 1, it.zz.data(), r.data(), zzr.data());
      // ss builds up the squared length of y - X g - B beta - A r from its expanded terms, so the
      // records are not read again. Here come the terms in r alone; t and Sa collect the cross
      // terms with beta and g, which are added later.
      ss += dot(Q, r.data(), zzr.data()) - 2.0 * dot(Q, r.data(), it.zy.data());
      mat_mul_add(P, Q, 1, it.ba.data(), r.data(), t.data());
      mat_mul_add(F, Q, 1, it.xa.data(), r.data(), Sa.data());
    }
    if (!left_out[sz(k)]) {
      Vec bbb(sz(P));
      mat_mul(P, P, 1, BB, beta.data(), bbb.data());
      ss += dot(P, beta.data(), bbb.data()) - 2.0 * dot(P, beta.data(), By) + 2.0 * dot(P, beta.data(), t.data());
    }
  }
  Vec xxg(sz(F));
  mat_mul(F, F, 1, f.xtx.data(), g.data(), xxg.data());
  // The remaining terms are those in g, including its cross products with the level-3 fits (Sb)
  // and the level-2 fits (Sa).
  ss += dot(F, g.data(), xxg.data()) - 2.0 * dot(F, g.data(), f.xty.data()) + 2.0 * dot(F, g.data(), Sb.data()) +
        2.0 * dot(F, g.data(), Sa.data());
  double s2 = 0.0;
  // A fixed value of zero means that sigma_squared is to be estimated. estimate_multinomial_model
  // sets it to 1, so its runs take this branch.
  if (s.fixed_sigma2 != 0.0) {
    s2 = s.fixed_sigma2;
  } else {
    if (f.sv_l2 <= 0 || f.sv_l1 <= 0) fatal_error(e, 13, "1");
    // Each fitted level-2 unit uses up Q degrees of freedom: 100 records in 20 units with Q = 2
    // leave 100 - 40 = 60.
    const long d = f.sv_l1 - f.sv_l2 * Q;
    if (d <= 0) fatal_error(e, 16);
    s2 = ss / static_cast<double>(d);
  }
  // A negative value is replaced by 1 in a weighted run and stops any other. A value from zero to
  // 1e-8 stops both kinds.
  if (!(f.weighting && s2 < 0.0)) {
    if (s2 <= 1e-8) {
      rep_printf(e, "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
      error_stop(e);
    }
  } else {
    s2 = 1.0;
  }
  // Both counts are divisors below, and with a fixed sigma_squared nothing has tested them before
  // this point.
  if (f.sv_l2 < 1) fatal_error(e, 13, "2");
  if (f.sv_l3 < 1) fatal_error(e, 13, "3");
  f.sigma2 = s2;
  // Tau(pi)(0) from the unit fits.
  f.tau_pi.assign(sz(Q) * sz(Q), 0.0);
  for (std::size_t i = 0; i < f.tau_pi.size(); ++i) {
    // The mean square of the fitted r holds their true spread plus their sampling variance, so the
    // latter is taken off. A delta_p of 30 over 10 units gives 3; with s2 = 2 and a vbar_sum of 5
    // the deduction is 1 and the estimate 2.
    f.tau_pi[i] = delta_p[i] / f.sv_l2 - s2 * vbar_sum[i] / f.sv_l2;
  }
  // A single negative variance becomes 1 and so passes the test in repair; one of exactly zero is
  // left for fix_tau.
  if (Q == 1 && f.tau_pi[0] < 0.0) f.tau_pi[0] = 1.0;
  Vec dp = delta_p;
  for (double& x : dp) x /= f.sv_l2;
  // Puts in the ESTTAU values, then makes sure that Tau is positive definite, since both matrices
  // are relied on in the later passes. The fallback needs estimates stored by keep_estimates,
  // hence the test of call and of the size.
  const auto repair = [&](int n, Vec& tau, const Vec& delta, int kind) {
    const bool given_on = kind == 1 ? s.seen.esttau2 != 0 : s.seen.esttau3 != 0;
    const bool equal_on = kind == 1 ? s.seen.contau2 != 0 : s.seen.contau3 != 0;
    if (given_on) apply_tau_estimates(n, tau.data(), kind == 1 ? s.tau_pi_given : s.tau_beta_given);
    bool good = positive_definite(n, tau.data());
    // Later macro iterations start from the previous estimates instead: a value
    // that cannot be mended here (no spread left to mend it from) takes them.
    const Vec& previous = kind == 1 ? f.pql.tau_pi : f.pql.tau_beta;
    if (!good && f.pql.call > 0 && previous.size() == tau.size() && positive_definite(n, previous.data())) {
      tau = previous;
      return;
    }
    // Giving tied elements their common value again can undo positive definiteness, so with CONTAU
    // the matrix is tested after each tie and mended again if need be. Without ties, fix_tau has
    // already made that test.
    while (!good) {
      fix_tau(f, n, tau.data(), delta.data(), 3, kind);
      if (!equal_on) break;
      apply_tau_constraints(n, tau.data(), kind == 1 ? s.tau_pi_equal : s.tau_beta_equal);
      good = positive_definite(n, tau.data());
    }
  };
  // This has to come before the second pass, which multiplies by Tau(pi).
  repair(Q, f.tau_pi, dp, 1);
  // Tau(beta)(0).
  rewind_unit_streams(f);
  Vec vb_sum(sz(P) * sz(P), 0.0);
  for (long k = 0; k < K; ++k) {
    for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j) {
      it.read(f);
      if (left_out[sz(k)]) continue;
      Vec ob(sz(P) * sz(Q)), obt(sz(P) * sz(Q));
      mat_mul(P, P, Q, O[sz(k)].data(), it.ba.data(), ob.data());
      mat_mul(P, Q, Q, ob.data(), f.tau_pi.data(), obt.data());
      // Over the units of k this adds O B'A Tau(pi) A'B O, the part of the variance of the fitted
      // beta that comes from the level-2 effects. The level-1 part, s2 times O, is added once for
      // each level-3 unit below.
      mat_mul_a_bt_add(P, Q, P, obt.data(), ob.data(), vb_sum.data());
    }
    if (!left_out[sz(k)]) {
      for (std::size_t i = 0; i < vb_sum.size(); ++i) vb_sum[i] += s2 * O[sz(k)][i];
    }
  }
  f.tau_beta.assign(sz(P) * sz(P), 0.0);
  Vec db = delta_b;
  for (std::size_t i = 0; i < f.tau_beta.size(); ++i) {
    db[i] = delta_b[i] / f.sv_l3;
    // The same correction as for Tau(pi): mean square of the fits less their mean sampling
    // variance. db keeps the uncorrected mean as the scale for a repair.
    f.tau_beta[i] = db[i] - vb_sum[i] / f.sv_l3;
  }
  repair(P, f.tau_beta, db, 2);
  // First empirical-Bayes estimates and the final Tau(pi)(0).
  Vec tbi(sz(P) * sz(P));
  (void)invert(P, f.tau_beta.data(), tbi.data());
  rewind_unit_streams(f);
  f.rfile.rewind();
  std::vector<bool> usable(sz(K), false);
  std::vector<Vec> r0s(sz(f.J));
  unit = 0;
  for (long k = 0; k < K; ++k) {
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    Vec M(sz(P) * sz(P)), Minv(sz(P) * sz(P)), u0(sz(P), 0.0), Zk(sz(P) * sz(P), 0.0), tk(sz(P), 0.0);
    // The ridge s2 Tau(beta)^-1 shrinks u0 towards zero, and this first u0 takes no account of the
    // level-2 effects.
    for (int i = 0; i < P * P; ++i) M[sz(i)] = BB[i] + s2 * tbi[sz(i)];
    usable[sz(k)] = invert(P, M.data(), Minv.data()) != 1;
    if (usable[sz(k)]) {
      Vec c(&f.bty_by_l3[sz(k) * sz(P)], &f.bty_by_l3[sz(k) * sz(P)] + P);
      mat_mul_at_b_sub(P, F, 1, &f.xtb_by_l3[sz(k) * sz(F) * sz(P)], f.gamma.data(), c.data());
      mat_mul(P, P, 1, Minv.data(), c.data(), u0.data());
    }
    for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j, ++unit) {
      it.read(f);
      Vec& r0 = r0s[sz(unit)];
      r0.assign(sz(Q), 0.0);
      if (!usable[sz(k)] || !it.computable()) {
        // The marker in the first element flags a unit without an estimate. Its row is written all
        // the same, so row number and unit number agree and the file holds J rows of Q values, the
        // amount keep_estimates reads.
        r0[0] = not_given;
        f.rfile.write(r0.data(), sz(Q));
        continue;
      }
      Vec ob(sz(P) * sz(Q));
      mat_mul(P, Q, Q, it.ba.data(), it.ols.data(), ob.data());
      mat_mul_a_bt_add(P, Q, P, ob.data(), it.ba.data(), Zk.data());
      for (int i = 0; i < Q; ++i) v[sz(i)] = it.zy[sz(i)];
      mat_mul_at_b_sub(Q, F, 1, it.xa.data(), f.gamma.data(), v.data());
      mat_mul_at_b_sub(Q, P, 1, it.ba.data(), u0.data(), v.data());
      mat_mul(Q, Q, 1, it.ols.data(), v.data(), r0.data());
      f.rfile.write(r0.data(), sz(Q));
      mat_mul_add(P, Q, 1, it.ba.data(), r0.data(), tk.data());
    }
    // u_by_l3 and d_by_l3 serve here as storage between two passes: they carry the sums of B'A r0
    // and of B'A (A'A)^-1 A'B, not estimates of u and their variances.
    std::copy(tk.begin(), tk.end(), f.u_by_l3.begin() + static_cast<long>(sz(k) * sz(P)));
    std::copy(Zk.begin(), Zk.end(), f.d_by_l3.begin() + static_cast<long>(sz(k) * sz(P) * sz(P)));
  }
  rewind_unit_streams(f);
  std::fill(delta_p.begin(), delta_p.end(), 0.0);
  std::fill(vbar_sum.begin(), vbar_sum.end(), 0.0);
  unit = 0;
  for (long k = 0; k < K; ++k) {
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    const double* Zk = &f.d_by_l3[sz(k) * sz(P) * sz(P)];
    const double* tk = &f.u_by_l3[sz(k) * sz(P)];
    Vec M2(sz(P) * sz(P)), M2inv(sz(P) * sz(P)), uk(sz(P), 0.0);
    // Taking off Zk eliminates the level-2 effects, which leaves the equations for the change in u
    // once r is fitted jointly with it.
    for (int i = 0; i < P * P; ++i) M2[sz(i)] = BB[i] + s2 * tbi[sz(i)] - Zk[i];
    // tk stays exactly zero when no unit of k gave an r0, and such a level-3 unit adds nothing to
    // the sums.
    const bool ok = invert(P, M2.data(), M2inv.data()) != 1 && tk[0] != 0.0;
    if (ok) mat_mul(P, P, 1, M2inv.data(), tk, uk.data());
    for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j, ++unit) {
      it.read(f);
      if (!ok || !usable[sz(k)] || !it.computable()) continue;
      Vec G(sz(Q) * sz(P));
      mat_mul_a_bt(Q, Q, P, it.ols.data(), it.ba.data(), G.data());
      const Vec& r0 = r0s[sz(unit)];
      if (r0[0] != not_given) {
        Vec rj = r0;
        // uk is the correction to u0 with its sign reversed. r falls by G times any rise in u, so
        // adding G uk gives the r that belongs to the corrected u.
        mat_mul_add(Q, P, 1, G.data(), uk.data(), rj.data());
        mat_mul_a_bt_add(Q, 1, Q, rj.data(), rj.data(), delta_p.data());
      }
      Vec GM(sz(Q) * sz(P));
      mat_mul(Q, P, P, G.data(), M2inv.data(), GM.data());
      for (std::size_t i = 0; i < vbar_sum.size(); ++i) vbar_sum[i] += it.ols[i];
      // With the term before it this gives (A'A)^-1 + G M2^-1 G', the block for r in the inverse
      // of the joint equations; the factor s2 is applied at the end.
      mat_mul_a_bt_add(Q, P, Q, GM.data(), G.data(), vbar_sum.data());
    }
  }
  f.delta_pi.assign(sz(Q) * sz(Q), 0.0);
  f.vbar_pi.assign(sz(Q) * sz(Q), 0.0);
  for (std::size_t i = 0; i < f.tau_pi.size(); ++i) {
    f.delta_pi[i] = delta_p[i] / f.sv_l2;
    f.vbar_pi[i] = s2 * vbar_sum[i] / f.sv_l2;
    // This replaces the first Tau(pi), on which Tau(beta) was based. Its two parts stay in f
    // beside the difference, which has not itself been through repair.
    f.tau_pi[i] = f.delta_pi[i] - f.vbar_pi[i];
  }
}

}  // namespace trv::trv3
