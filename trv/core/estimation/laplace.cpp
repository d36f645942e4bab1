#include "estimation/laplace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_point.h"
#include "estimation/iteration_control.h"
#include "estimation/zero_tau.h"
#include "results/tests.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// Mode passes of one call end as a failure after this many.
constexpr int mode_pass_cap = 1000;

// Tight mode passes: a mode still moves while its step exceeds this part of
// its posterior standard deviation (the likelihood's error is about half its square).
constexpr double tight_mode_change = 1e-6;
// A Laplace-6 step shorter than this many standard errors is short.
constexpr double short_step_se = 0.1;

// A likelihood fall smaller than this part of the likelihood is rounding.
constexpr double fall_tolerance = 1e-9;

// Whether a stage's log-likelihood can stand; when not, st.laplace_fault
// says why.  A Bernoulli likelihood is a probability, so its logarithm is
// never positive.
// --> data: the log-likelihood of the data (without the constant K);
// previous: that of the previous step on the same scale (NaN: none).
bool likelihood_usable(EstimationState& st, const char* stage, double data, bool bernoulli, double previous) {
  if (!std::isfinite(data)) {
    st.laplace_fault = format_text("The %s likelihood is not a finite number.\n", stage);
  } else if (bernoulli && data > 0.0) {
    st.laplace_fault = format_text(
        "The %s log-likelihood %lE is positive, which no Bernoulli outcome can have:\n"
        "the approximation diverged.\n", stage, data - st.likelihood_constant);
  } else if (std::isfinite(previous) && data < previous - fall_tolerance * std::fabs(previous)) {
    st.laplace_fault = format_text("The %s likelihood fell from %lE to %lE: the iterations diverged.\n", stage,
                                   previous - st.likelihood_constant, data - st.likelihood_constant);
  } else {
    return true;
  }
  return false;
}

// Derivatives 3 .. 9 of the logistic cumulant ln(1 + e^eta) at mean mu
// (b[3] .. b[9]; b[2] is the weight).
void cumulant_derivatives(double mu, double* b) {
  const double w = mu * (1.0 - mu);
  const double k = 1.0 - 12.0 * w;
  b[2] = w;
  b[3] = (1.0 - 2.0 * mu) * w;
  b[4] = (1.0 - 6.0 * w) * w;
  b[5] = k * b[3];
  b[6] = k * b[4] - 12.0 * b[3] * b[3];
  b[7] = k * b[5] - 36.0 * b[3] * b[4];
  b[8] = k * b[6] - 48.0 * b[3] * b[5] - 36.0 * b[4] * b[4];
  b[9] = k * b[7] - 60.0 * b[3] * b[6] - 120.0 * b[4] * b[5];
}

double quad_form(int r, const double* x, const double* a, const double* y) {
  double s = 0.0;
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l < r; ++l) s += x[k] * a[at(k, r, l)] * y[l];
  }
  return s;
}

// Adds f D' vec(M) to the tau part of a score (M r x r): M_ij + M_ji for each
// pair (i, j), j < i, in packed order, M_ii once.
void add_dup(int r, const double* m, double f, double* tau_part) {
  int k = 0;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) tau_part[k] += f * (i == j ? m[at(i, r, i)] : m[at(i, r, j)] + m[at(j, r, i)]);
  }
}

// The order-6 or order-8 quantities of one unit: v_i = Cinv z_i, s_i, a, t_i
// and (order 8) c, u_i, S4, and the correction factor F.
struct CaseTerms {
  std::vector<double> v, s, t, uu, a, c;
  double S4 = 0.0;
  double F = 1.0;
};

void case_terms(int order, int n, int r, const double* z, const double* cinv, const double* b, CaseTerms& ct) {
  ct.v.assign(sz(n) * sz(r), 0.0);
  ct.s.assign(sz(n), 0.0);
  ct.t.assign(sz(n), 0.0);
  ct.uu.assign(sz(n), 0.0);
  ct.a.assign(sz(r), 0.0);
  ct.c.assign(sz(r), 0.0);
  ct.S4 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* zi = z + at(i, r, 0);
    double* vi = &ct.v[at(i, r, 0)];
    mat_mul(r, r, 1, cinv, zi, vi);
    double s = 0.0;
    for (int k = 0; k < r; ++k) s += zi[k] * vi[k];
    ct.s[sz(i)] = s;
    const double* bi = b + at(i, 10, 0);
    for (int k = 0; k < r; ++k) {
      ct.a[sz(k)] += bi[3] * s * zi[k];
      ct.c[sz(k)] += bi[5] * s * s * zi[k];
    }
    ct.S4 += bi[4] * s * s;
  }
  for (int i = 0; i < n; ++i) {
    const double* vi = &ct.v[at(i, r, 0)];
    for (int k = 0; k < r; ++k) {
      ct.t[sz(i)] += ct.a[sz(k)] * vi[k];
      ct.uu[sz(i)] += ct.c[sz(k)] * vi[k];
    }
  }
  const double aca = quad_form(r, ct.a.data(), cinv, ct.a.data());
  if (order == 6) {
    double F = 1.0 + 5.0 / 24.0 * aca;
    for (int i = 0; i < n; ++i) {
      const double* bi = b + at(i, 10, 0);
      const double s = ct.s[sz(i)];
      F -= bi[4] * s * s / 8.0 + bi[6] * s * s * s / 48.0;
    }
    ct.F = F;
  } else {
    const double cca = quad_form(r, ct.c.data(), cinv, ct.a.data());
    double F = 1.0 - ct.S4 / 8.0 + 35.0 / 384.0 * ct.S4 * ct.S4 + 5.0 / 24.0 * aca + 7.0 / 48.0 * cca;
    for (int i = 0; i < n; ++i) {
      const double* bi = b + at(i, 10, 0);
      const double s = ct.s[sz(i)];
      F -= bi[6] * s * s * s / 48.0 + bi[8] * s * s * s * s / 384.0;
    }
    ct.F = F;
  }
}

// One call's sizes, work areas and sums.
struct Laplace {
  MacroPassContext& c;
  EstimationState& st;
  int order;
  int J, n1, P, r, g, L, m;
  std::vector<int> design, random_positions;
  std::vector<double> cases, X, A, Z, y, eta, mu, b, wdesign, design_work, beta;
  std::vector<double> tinv, cmat, cinv, work, u, u_new, grad;
  std::vector<double> H, S, score;
  double tau_log_det = 0.0;
  // Sums of a pass that evaluates L.
  double case_sum = 0.0, ld = 0.0, q = 0.0, log_f = 0.0;
  bool moved = false;
  // The block of a stage that ends at this point (its test's failure said before the estimates).
  bool closing = false;

  Laplace(MacroPassContext& ctx, EstimationState& state, int ord) : c(ctx), st(state), order(ord) {
    Engine& e = c.rc.e;
    J = static_cast<int>(e.mdm.group_count);
    n1 = e.mdm.l1_var_count;
    P = c.pass.P;
    r = c.pass.r;
    g = c.pass.g;
    L = r * (r + 1) / 2;
    m = g + L;
    design = c.pass.design_columns;
    random_positions = c.pass.random_positions;
    const std::size_t maxn = sz(e.mdm.max_group_size);
    cases.resize(maxn * sz(n1));
    X.resize(maxn * sz(P));
    A.resize(maxn * sz(g));
    Z.resize(maxn * sz(r));
    y.resize(maxn);
    eta.resize(maxn);
    mu.resize(maxn);
    b.resize(maxn * 10);
    wdesign.resize(sz(P) * sz(g));
    beta.resize(sz(P));
    tinv.resize(sz(r) * sz(r));
    cmat.resize(sz(r) * sz(r));
    cinv.resize(sz(r) * sz(r));
    work.resize(std::max<std::size_t>(sz(m) * sz(m + 1) / 2, 3) + sz(r) * sz(r));
    u.resize(sz(r));
    u_new.resize(sz(r));
    grad.resize(sz(r));
    H.resize(sz(m) * sz(m));
    S.resize(sz(m));
    score.resize(sz(m));
  }

  void open() { use_work_file_stream(c.rc.e, c.d, work_file_name(c.rc.e, 1)); }

  // Pass A.  eval_l: the sums of L; scores: H and S; all_due: every unit's
  // terms are formed (otherwise only while no unit of the pass has moved).
  // false when C of a unit cannot be inverted.
  bool pass_units(bool eval_l, bool scores, bool all_due);

  // Score of one unit (needs the unit's arrays and its case terms).
  void unit_score(int n, const CaseTerms& ct, const std::vector<double>& zeta);

  double likelihood() const {
    return case_sum - ld / 2.0 - q / 2.0 + log_f - st.likelihood_constant;
  }
};

bool Laplace::pass_units(bool eval_l, bool scores, bool all_due) {
  Engine& e = c.rc.e;
  open();
  (void)sym_inverse_packed(r, st.tau.data(), tinv.data(), work.data(), r, r);
  tau_log_det = work[1];
  std::fill(H.begin(), H.end(), 0.0);
  std::fill(S.begin(), S.end(), 0.0);
  case_sum = 0.0;
  ld = J * tau_log_det;
  q = 0.0;
  log_f = 0.0;
  moved = false;
  CaseTerms ct;
  std::vector<double> zeta;
  for (int j = 0; j < J; ++j) {
    int n = 0;
    if (read_unit_data(e, c.d, 0, n1, n, nullptr, cases.data()) == 0) fatal_error(e, 4);
    zeta.assign(sz(n), 0.0);
    for (int i = 0; i < n; ++i) {
      const double* row = &cases[at(i, n1, 0)];
      for (int k = 0; k < P; ++k) X[at(i, P, k)] = design[sz(k)] == 0 ? 1.0 : row[design[sz(k)] - 1];
      for (int k = 0; k < r; ++k) Z[at(i, r, k)] = X[at(i, P, random_positions[sz(k)])];
      y[sz(i)] = row[1];
    }
    build_level2_design(e, c.m, P, g, j, design_work, wdesign.data());
    mat_mul(n, P, g, X.data(), wdesign.data(), A.data());
    mat_mul(P, g, 1, wdesign.data(), st.gamma.data(), beta.data());
    for (int k = 0; k < r; ++k) {
      u[sz(k)] = st.eb_residuals[at(j, r, k)];
      beta[sz(random_positions[sz(k)])] += u[sz(k)];
    }
    mat_mul(n, P, 1, X.data(), beta.data(), eta.data());
    std::copy(tinv.begin(), tinv.end(), cmat.begin());
    for (int k = 0; k < r; ++k) grad[sz(k)] = 0.0;
    for (int i = 0; i < n; ++i) {
      const double e_i = eta[sz(i)];
      // 1 - mu from its own exponential, so that a large predictor keeps a positive weight.
      const double p = 1.0 / (1.0 + std::exp(-e_i));
      const double q1 = 1.0 / (1.0 + std::exp(e_i));
      mu[sz(i)] = p;
      double* bi = &b[at(i, 10, 0)];
      cumulant_derivatives(p, bi);
      bi[2] = p * q1;
      zeta[sz(i)] = (y[sz(i)] - p) / bi[2] + e_i;
      if (eval_l) case_sum += e_i * y[sz(i)] + std::log(q1);
      const double* zi = &Z[at(i, r, 0)];
      for (int k = 0; k < r; ++k) {
        grad[sz(k)] += zi[k] * (y[sz(i)] - p);
        for (int l = 0; l < r; ++l) cmat[at(k, r, l)] += bi[2] * zi[k] * zi[l];
      }
    }
    if (sym_inverse_packed(r, cmat.data(), cinv.data(), work.data(), r, r) != 0) {
      con_printf(e, "Cannot compute Laplace6 inv[C]\n");
      close_unit_stream(c.d);
      return false;
    }
    if (eval_l) ld += work[1];
    // One Newton step of the mode: u + Cinv (Z'(y - mu) - Tinv u).
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l < r; ++l) grad[sz(k)] -= tinv[at(k, r, l)] * u[sz(l)];
    }
    for (int k = 0; k < r; ++k) {
      double step = 0.0;
      for (int l = 0; l < r; ++l) step += cinv[at(k, r, l)] * grad[sz(l)];
      u_new[sz(k)] = u[sz(k)] + step;
      const double change = std::fabs(u_new[sz(k)] - u[sz(k)]);
      if (u[sz(k)] != 0.0 && change / std::fabs(u[sz(k)]) > c.m.stop_macro) moved = true;
      if (st.laplace_tight_modes && change > tight_mode_change * std::sqrt(cinv[at(k, r, k)])) moved = true;
      st.eb_residuals[at(j, r, k)] = u_new[sz(k)];
    }
    if (!all_due && moved) continue;
    if (!eval_l && !scores) continue;
    case_terms(order, n, r, Z.data(), cinv.data(), b.data(), ct);
    if (eval_l) {
      q += quad_form(r, u_new.data(), tinv.data(), u_new.data());
      log_f += std::log(ct.F);
    }
    if (scores) {
      unit_score(n, ct, zeta);
      for (int k = 0; k < m; ++k) {
        S[sz(k)] += score[sz(k)];
        for (int l = 0; l < m; ++l) H[at(k, m, l)] += score[sz(k)] * score[sz(l)];
      }
    }
  }
  close_unit_stream(c.d);
  return true;
}

void Laplace::unit_score(int n, const CaseTerms& ct, const std::vector<double>& zeta) {
  std::fill(score.begin(), score.end(), 0.0);
  double* sg = score.data();
  double* st_tau = score.data() + g;
  const double F = ct.F;
  // Base scores.  r_i = zeta_i - a_i' gamma - z_i' u, weighted.
  std::vector<double> gu(sz(r), 0.0), awz(sz(g) * sz(r), 0.0), bm(sz(g) * sz(r), 0.0);
  for (int i = 0; i < n; ++i) {
    const double w = b[at(i, 10, 2)];
    const double* ai = &A[at(i, g, 0)];
    const double* zi = &Z[at(i, r, 0)];
    double res = zeta[sz(i)];
    for (int k = 0; k < g; ++k) res -= ai[k] * st.gamma[sz(k)];
    for (int k = 0; k < r; ++k) res -= zi[k] * u_new[sz(k)];
    for (int k = 0; k < r; ++k) gu[sz(k)] += zi[k] * w * res;
    for (int k = 0; k < g; ++k) {
      sg[k] += ai[k] * w * res;
      for (int l = 0; l < r; ++l) awz[at(k, r, l)] += ai[k] * w * zi[l];
    }
  }
  // M = Tinv (u u' + Cinv - Tau) Tinv.
  std::vector<double> inner(sz(r) * sz(r)), tmp(sz(r) * sz(r)), mm(sz(r) * sz(r));
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l < r; ++l) {
      inner[at(k, r, l)] = u_new[sz(k)] * u_new[sz(l)] + cinv[at(k, r, l)] - st.tau[at(k, r, l)];
    }
  }
  mat_mul(r, r, r, tinv.data(), inner.data(), tmp.data());
  mat_mul(r, r, r, tmp.data(), tinv.data(), mm.data());
  add_dup(r, mm.data(), 0.5, st_tau);
  mat_mul(g, r, r, awz.data(), cinv.data(), bm.data());

  // Correction scores.
  const int nA = order == 6 ? 3 : 6;
  std::vector<double> acc(sz(nA) * sz(r) * sz(r), 0.0), gsum(sz(r) * sz(r), 0.0);
  for (int i = 0; i < n; ++i) {
    const double* bi = &b[at(i, 10, 0)];
    const double s = ct.s[sz(i)], t = ct.t[sz(i)], uu = ct.uu[sz(i)];
    double coef[6] = {t * bi[3], s * bi[4], s * s * bi[6], s * s * s * bi[8], s * bi[5] * t, uu * bi[3]};
    double ci = 5.0 / 12.0 * t * bi[3] - s * bi[4] / 4.0 - s * s * bi[6] / 16.0;
    if (order == 8) {
      ci += 7.0 / 48.0 * uu * bi[3] + 7.0 / 24.0 * s * bi[5] * t + 35.0 / 96.0 * ct.S4 * s * bi[4] -
            s * s * s * bi[8] / 96.0;
    }
    const double* vi = &ct.v[at(i, r, 0)];
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l < r; ++l) {
        const double vv = vi[k] * vi[l];
        for (int h = 0; h < nA; ++h) acc[sz(h) * sz(r) * sz(r) + at(k, r, l)] += coef[h] * vv;
        gsum[at(k, r, l)] += ci * vv;
      }
    }
  }
  // G = (Tinv (sum c_i V_i) Tinv + (5/24) e e' [+ (7/48) e f']) / F.
  std::vector<double> gm(sz(r) * sz(r)), ev(sz(r)), fv(sz(r)), ca(sz(r)), cc(sz(r));
  mat_mul(r, r, r, tinv.data(), gsum.data(), tmp.data());
  mat_mul(r, r, r, tmp.data(), tinv.data(), gm.data());
  mat_mul(r, r, 1, cinv.data(), ct.a.data(), ca.data());
  mat_mul(r, r, 1, tinv.data(), ca.data(), ev.data());
  mat_mul(r, r, 1, cinv.data(), ct.c.data(), cc.data());
  mat_mul(r, r, 1, tinv.data(), cc.data(), fv.data());
  for (int k = 0; k < r; ++k) {
    for (int l = 0; l < r; ++l) {
      double v = gm[at(k, r, l)] + 5.0 / 24.0 * ev[sz(k)] * ev[sz(l)];
      if (order == 8) v += 7.0 / 48.0 * ev[sz(k)] * fv[sz(l)];
      gm[at(k, r, l)] = v / F;
    }
  }
  add_dup(r, gm.data(), 1.0, st_tau);

  std::vector<double> p(sz(r)), outer(sz(r) * sz(r));
  for (int i = 0; i < n; ++i) {
    const double* bi = &b[at(i, 10, 0)];
    const double* zi = &Z[at(i, r, 0)];
    const double s = ct.s[sz(i)], t = ct.t[sz(i)], uu = ct.uu[sz(i)];
    double h[6];
    for (int k = 0; k < nA; ++k) h[k] = quad_form(r, zi, &acc[sz(k) * sz(r) * sz(r)], zi);
    double x = bi[3] * h[2] / 16.0 + 5.0 / 12.0 * bi[4] * s * t + bi[3] * h[1] / 4.0 - bi[5] * s * s / 8.0 -
               bi[7] * s * s * s / 48.0 - 5.0 / 24.0 * bi[3] * t * t - 5.0 / 12.0 * bi[3] * h[0];
    if (order == 8) {
      x += 35.0 / 192.0 * ct.S4 * s * s * bi[5] - 35.0 / 96.0 * ct.S4 * bi[3] * h[1] -
           bi[9] * s * s * s * s / 384.0 + bi[3] * h[3] / 96.0 - 7.0 / 24.0 * bi[3] * h[4] -
           7.0 / 48.0 * bi[3] * h[5] + 7.0 / 48.0 * (s * bi[4] * uu + s * s * bi[6] * t - bi[3] * uu * t);
    }
    const double k_i = x / F - s * bi[3] / 2.0;
    // d_i = a_i - B z_i.
    const double* ai = &A[at(i, g, 0)];
    for (int k = 0; k < g; ++k) {
      double d = ai[k];
      for (int l = 0; l < r; ++l) d -= bm[at(k, r, l)] * zi[l];
      sg[k] += k_i * d;
    }
    // (Tinv Cinv z_i) g_u'.
    mat_mul(r, r, 1, tinv.data(), &ct.v[at(i, r, 0)], p.data());
    for (int k = 0; k < r; ++k) {
      for (int l = 0; l < r; ++l) outer[at(k, r, l)] = p[sz(k)] * gu[sz(l)];
    }
    add_dup(r, outer.data(), k_i, st_tau);
  }
}

// Tau from its packed pairs (both triangles).
void add_tau_pairs(int r, const double* delta, double* tau) {
  int k = 0;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      tau[at(i, r, j)] += delta[k];
      if (i != j) tau[at(j, r, i)] += delta[k];
    }
  }
}

bool tau_acceptable(int r, const std::vector<double>& tau) {
  std::vector<double> inv(tau.size()), work(std::max<std::size_t>(sz(r) * sz(r + 1) / 2, 3));
  if (sym_inverse_packed(r, tau.data(), inv.data(), work.data(), r, r) != 0) return false;
  return check_covariance_matrix_scaled(r, tau.data(), nullptr, r) == 0;
}

// The reliabilities of a stage's results block.
void print_stage_reliabilities(MacroPassContext& c, const EstimationState& st) {
  Engine& e = c.rc.e;
  int usable = 0;
  const std::vector<double> rel = ols_reliabilities(e, c.pass, st.tau.data(), st.sigma_squared,
                                                    c.weighted ? &c.d.level2_weights : nullptr, usable);
  print_reliabilities(e, c.rc.labels.random, c.pass.r, rel.data());
  if (usable < c.pass.units) print_partial_units_note(e, "reliability estimates", usable, c.pass.units);
}

// The fixed effects of a stage's results block with st.gamma_cov.
void print_stage_fixed_effects(MacroPassContext& c, const EstimationState& st) {
  const int g = c.pass.g;
  c.rc.sigma_squared = 1.0;
  print_fixed_effects_table(c.rc, g, c.df.data(), table_mode::laplace, st.gamma_cov.data(), st.gamma.data(),
                            c.outcome, g);
  print_odds_ratio_table(c.rc, g, c.df.data(), table_mode::laplace, st.gamma_cov.data(), st.gamma.data());
}

// The results block of an EM-Laplace iteration.
void print_em_laplace_results(MacroPassContext& c, const EstimationState& st, int order, int counter,
                              double likelihood) {
  Engine& e = c.rc.e;
  const int r = c.pass.r;
  rewind_report(e);
  rep_printf(e, "\fRESULTS FOR EM LAPLACE-%d ITERATION %d\n\n", order, counter);
  if (st.em_laplace_closing_test) {
    const std::string failure = st.em_laplace_closing_test();
    if (!failure.empty()) rep_printf(e, " W_A_R_N_I_N_G: %s\n\n", failure.c_str());
  }
  print_labeled_matrix(e, r, r, st.tau.data(), c.rc.labels.random, "Tau", r);
  print_tau_correlations(e, c.rc.labels.random, r, st.tau.data(), "Tau", r);
  print_stage_reliabilities(c, st);
  con_printf(e, "The likelihood at EM Laplace-%d iteration %d is %lE\n", order, counter, likelihood);
  rep_printf(e, "\nThe likelihood at EM Laplace-%d iteration %d is %lE\n\n", order, counter, likelihood);
  print_stage_fixed_effects(c, st);
}

}  // namespace

void print_zero_tau_stage_results(MacroPassContext& c, const EstimationState& st, int order, int em_order, int counter,
                                  double likelihood) {
  Engine& e = c.rc.e;
  const int r = c.pass.r;
  rewind_report(e);
  if (em_order > 0) {
    rep_printf(e, "\fRESULTS FOR EM LAPLACE-%d ITERATION %d\n", em_order, counter);
  } else {
    rep_printf(e, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: Laplace-%d Model\n(macro iteration %d)\n",
               order, counter);
  }
  print_zero_tau_statement(e, r);
  print_labeled_matrix(e, r, r, st.tau.data(), c.rc.labels.random, "Tau", r);
  print_stage_reliabilities(c, st);
  const std::string line =
      em_order > 0 ? format_text("The likelihood at EM Laplace-%d iteration %d is %lE", em_order, counter, likelihood)
      : order == 6 ? format_text("The likelihood at Laplace iteration %d is %lE", counter, likelihood)
                   : format_text("The likelihood at Laplace-8 iteration %d is %lE", counter, likelihood);
  con_printf(e, "%s\n", line.c_str());
  rep_printf(e, "\n%s\n\n", line.c_str());
  c.rc.laplace_curvature = true;
  print_stage_fixed_effects(c, st);
  c.rc.laplace_curvature = false;
}

namespace {

// Results block of a Laplace step: Tau, its standard errors and
// correlations, the reliabilities, the likelihood lines and the fixed effects.
void results_block(Laplace& lp, const std::vector<double>& hinv, bool final, double& likelihood, double lnew) {
  MacroPassContext& c = lp.c;
  EstimationState& st = lp.st;
  Engine& e = c.rc.e;
  const int r = lp.r, g = lp.g, m = lp.m, L = lp.L;
  rewind_report(e);
  const int counter = lp.order == 6 ? st.laplace6_counter - (final ? 1 : 0) : st.laplace8_counter;
  rep_printf(e, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: Laplace-%d Model\n(macro iteration %d)\n",
             lp.order, counter);
  // The stage's last step, taken from a point that failed its test: said before the estimates.
  const int remaining = lp.order == 6 ? c.m.laplace6_iterations : c.m.laplace8_iterations;
  if ((remaining <= 0 || lp.closing) && !st.laplace_step_failure.empty()) {
    rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", st.laplace_step_failure.c_str());
  }
  std::vector<double> se(sz(r) * sz(r), 0.0);
  int k = 0;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      const double v = hinv[at(g + k, m, g + k)];
      se[at(i, r, j)] = se[at(j, r, i)] = v > 0.0 ? std::sqrt(v) : 0.0;
    }
  }
  st.vc_covariance.assign(sz(L) * sz(L + 1), 0.0);
  for (int a = 0; a < L; ++a) {
    for (int b2 = 0; b2 < L; ++b2) st.vc_covariance[at(a, L + 1, b2)] = hinv[at(g + a, m, g + b2)];
  }
  st.gamma_cov.assign(sz(g) * sz(g), 0.0);
  for (int a = 0; a < g; ++a) {
    for (int b2 = 0; b2 < g; ++b2) st.gamma_cov[at(a, g, b2)] = hinv[at(a, m, b2)];
  }
  const RandomLabels& labels = c.rc.labels.random;
  print_labeled_matrix(e, r, r, st.tau.data(), labels, "Tau", r);
  print_labeled_matrix(e, r, r, se.data(), labels, "Standard Errors of Tau", r);
  print_tau_correlations(e, labels, r, st.tau.data(), "Tau", r);
  print_stage_reliabilities(c, st);
  if (lp.order == 6) {
    if (!final) {
      con_printf(e, "The likelihood at Laplace iteration %d is %lE\n", st.laplace6_counter, lnew);
      rep_printf(e, "\nThe likelihood at Laplace iteration %d is %lE\n\n", st.laplace6_counter, lnew);
      ++st.laplace6_counter;
      likelihood = lnew;
    } else {
      --st.laplace6_counter;
      rep_printf(e, "\nThe likelihood at Laplace iteration %d is %lE\n\n", st.laplace6_counter, likelihood);
    }
  } else {
    con_printf(e, "The likelihood at Laplace-8 iteration %d is %lE\n", st.laplace8_counter, lnew);
    rep_printf(e, "\nThe likelihood at Laplace-8 iteration %d is %lE\n\n", st.laplace8_counter, lnew);
    ++st.laplace8_counter;
    likelihood = lnew;
  }
  print_stage_fixed_effects(c, st);
}

// Mode passes until no mode element moves; the last pass's sums stand.
// 0 settled, 1 C not invertible, 3 the passes did not settle.
int settle_modes(Laplace& lp, bool eval_l, bool scores, const char* dot) {
  for (int passes = 0; passes < mode_pass_cap; ++passes) {
    if (!lp.pass_units(eval_l, scores, false)) return 1;
    if (!lp.moved) return 0;
    con_printf(lp.c.rc.e, "%s", dot);
  }
  return 3;
}

bool invert(int m, const std::vector<double>& h, std::vector<double>& hinv) {
  std::vector<double> work(std::max<std::size_t>(sz(m) * sz(m + 1) / 2, 3));
  hinv.assign(h.size(), 0.0);
  return sym_inverse_packed(m, h.data(), hinv.data(), work.data(), m, m) == 0;
}

// The score of the stage's likelihood at the current estimates, the modes settled tightly from where
// they stand (8: with the scoring pass after them, as the steps take it); false where it cannot be had.
bool settled_score(MacroPassContext& c, EstimationState& st, int order, std::vector<double>& score) {
  Laplace lp(c, st, order);
  if (order == 6) {
    if (settle_modes(lp, false, true, "") != 0) return false;
  } else if (settle_modes(lp, false, false, "") != 0 || !lp.pass_units(false, true, true)) {
    return false;
  }
  score = lp.S;
  return true;
}

// The information of a finishing step: minus the derivative of the score, by central differences a
// thousandth of each parameter's standard error (from `hinv`) wide, the modes settled tightly at each
// side.  The outer products of the unit scores are only the information's expectation: steps taken
// with them shrink at a linear rate, where those taken with this converge as Newton steps do.  The
// estimates and modes are left as they were; false where a score cannot be had or the result is not
// positive definite.
bool score_derivative_information(MacroPassContext& c, EstimationState& st, int order, int g, int m,
                                  const std::vector<double>& hinv, std::vector<double>& information) {
  const int r = c.pass.r;
  const std::vector<double> gamma = st.gamma, tau = st.tau, modes = st.eb_residuals;
  auto restore = [&] {
    st.gamma = gamma;
    st.tau = tau;
    st.eb_residuals = modes;
  };
  information.assign(sz(m) * sz(m), 0.0);
  std::vector<double> plus, minus, unit(sz(m - g), 0.0);
  for (int k = 0; k < m; ++k) {
    const double h = 1e-3 * std::sqrt(std::max(hinv[at(k, m, k)], 0.0));
    if (!(h > 0.0) || !std::isfinite(h)) return false;
    for (int side = 0; side < 2; ++side) {
      const double shift = side == 0 ? h : -h;
      if (k < g) {
        st.gamma[sz(k)] += shift;
      } else {
        unit[sz(k - g)] = shift;
        add_tau_pairs(r, unit.data(), st.tau.data());
        unit[sz(k - g)] = 0.0;
      }
      const bool ok = settled_score(c, st, order, side == 0 ? plus : minus);
      restore();
      if (!ok) return false;
    }
    for (int l = 0; l < m; ++l) information[at(l, m, k)] = -(plus[sz(l)] - minus[sz(l)]) / (2.0 * h);
  }
  for (int k = 0; k < m; ++k) {
    for (int l = 0; l < k; ++l) {
      const double v = (information[at(k, m, l)] + information[at(l, m, k)]) / 2.0;
      information[at(k, m, l)] = information[at(l, m, k)] = v;
    }
  }
  std::vector<double> inverse;
  return invert(m, information, inverse) && check_covariance_matrix(1, m, inverse.data(), nullptr, m) == 0;
}

// The step of a finishing call: that of the score's derivative where it can be had, else that of `hinv`.
std::vector<double> finishing_step(MacroPassContext& c, EstimationState& st, int order, int g, int m,
                                   const std::vector<double>& hinv, const std::vector<double>& score) {
  std::vector<double> delta(sz(m), 0.0), information, inverse;
  if (score_derivative_information(c, st, order, g, m, hinv, information) && invert(m, information, inverse)) {
    mat_mul(m, m, 1, inverse.data(), score.data(), delta.data());
  } else {
    mat_mul(m, m, 1, hinv.data(), score.data(), delta.data());
  }
  return delta;
}

int laplace6_call(Laplace& lp, int final, double& likelihood) {
  MacroPassContext& c = lp.c;
  EstimationState& st = lp.st;
  Engine& e = c.rc.e;
  const int g = lp.g, m = lp.m, r = lp.r;
  // A finishing step takes the likelihood of the settled modes in the same passes: where the point
  // needs no step, its results block is the stage's last; else its step is measured against that
  // likelihood within the rounding of its value.
  const bool finishing = final == 2;
  if (finishing) final = 0;
  const int settled = settle_modes(lp, finishing, true, ".");
  if (settled != 0) return settled;
  if (finishing) likelihood = lp.likelihood();
  const double rounding = finishing ? 64.0 * std::numeric_limits<double>::epsilon() * std::fabs(likelihood) : 0.0;
  const double damping_in = st.laplace_damping;
  std::vector<double> h = lp.H, hinv;
  const std::vector<double> s = lp.S;
  // The test takes the undamped information: it asks whether the point is the maximum, whatever step is
  // taken.  The closing block keeps what the last step found.
  if (final == 0) {
    st.laplace_step_failure = newton_point_failure(c, st, s, lp.H);
    st.laplace_step_se = newton_point_step_se(c, st, s, lp.H);
  }
  if (finishing && st.laplace_step_failure.empty() && st.laplace_step_se <= settled_distance_se) {
    if (!invert(m, lp.H, hinv)) {
      con_printf(e, "Unable to invert H in Laplace\n");
      return 1;
    }
    results_block(lp, hinv, true, likelihood, likelihood);
    return 0;
  }
  for (;;) {
    if (final == 0 && st.laplace_damping != -1.0) {
      double hmax = 0.0;
      for (int k = 0; k < m; ++k) hmax = std::max(hmax, h[at(k, m, k)]);
      if (st.laplace_damping / hmax > 1e6 || st.laplace_damping > 1e20) {
        // No step raises the likelihood of modes settled to `stop_macro` alone, which is only
        // as good as they are: where the point fails its test, the modes are settled tighter,
        // the likelihood taken again there and the steps go on undamped.
        if (!st.laplace_step_failure.empty() && !st.laplace_tight_modes) {
          st.laplace_tight_modes = true;
          if (!laplace6_likelihood(c, st, likelihood)) return 1;
          st.laplace_damping = -1.0;
        }
        return 0;
      }
      for (int k = 0; k < m; ++k) h[at(k, m, k)] += st.laplace_damping;
    }
    if (!invert(m, h, hinv)) {
      con_printf(e, "Unable to invert H in Laplace\n");
      return 1;
    }
    if (final != 0) {
      results_block(lp, hinv, true, likelihood, likelihood);
      return 0;
    }
    // A finishing step, undamped, is a Newton step of the score's derivative.
    std::vector<double> delta(sz(m), 0.0);
    if (finishing && st.laplace_damping == -1.0) {
      delta = finishing_step(c, st, 6, g, m, hinv, s);
    } else {
      mat_mul(m, m, 1, hinv.data(), s.data(), delta.data());
    }
    st.previous_gamma = st.gamma;
    st.previous_tau = st.tau;
    bool accepted = false;
    for (int tries = 0; tries < 6 && !accepted; ++tries) {
      add_tau_pairs(r, delta.data() + g, st.tau.data());
      for (int k = 0; k < g; ++k) st.gamma[sz(k)] += delta[sz(k)];
      if (tau_acceptable(r, st.tau)) {
        accepted = true;
      } else {
        st.gamma = st.previous_gamma;
        st.tau = st.previous_tau;
        for (int k = g; k < m; ++k) delta[sz(k)] /= 2.0;
      }
    }
    if (!accepted) return 2;
    double lnew = 0.0;
    if (!laplace6_likelihood(c, st, lnew)) return 1;
    // A likelihood that cannot be right ends the stage.  A fall is no fault
    // here: steps 1 and 2 may overshoot from the PQL estimates, and from
    // step 3 on a step that does not raise the likelihood is damped.
    const double K = st.likelihood_constant;
    if (!likelihood_usable(st, "Laplace-6", lnew + K, true, NAN)) return 4;
    if (st.laplace6_counter >= 3) {
      if (lnew > likelihood - rounding) {
        if (st.laplace_damping > 0.0 && st.laplace_damping == damping_in) {
          st.laplace_damping *= 0.1;
          con_printf(e, "/");
        }
      } else if (!finishing && st.laplace_step_failure.empty() && st.laplace_step_se < short_step_se) {
        // A short step from a point that passes its test, which the likelihood of modes settled
        // to `stop_macro` alone refuses: no step (the iterations end here), the finishing steps
        // judge it with settled modes.
        st.gamma = st.previous_gamma;
        st.tau = st.previous_tau;
        return 0;
      } else {
        con_printf(e, "*");
        if (st.laplace_damping < 0.0) st.laplace_damping = 0.01;
        st.laplace_damping *= 10.0;
        st.gamma = st.previous_gamma;
        st.tau = st.previous_tau;
        continue;
      }
    }
    results_block(lp, hinv, false, likelihood, lnew);
    return 0;
  }
}


// EM-Laplace: the units' design, modes and Laplace terms of one iteration.
struct EmLaplace {
  MacroPassContext& c;
  EstimationState& st;
  int order;
  int J, n1, P, r, g;
  bool bernoulli;
  const std::vector<double>* exposure;  // Poisson exposure (N), or null
  std::vector<int> design, random_positions;
  std::vector<double> cases, X, A, Z, y, eta, wdesign, design_work, beta;
  std::vector<double> tinv, hmat, vmat, work, grad, u_new;
  std::vector<double> unit_loglik;  // L_j
  std::vector<double> dispersion;   // V_j (J x r x r)
  std::vector<double> mode_means;   // per case: mu or lambda at the mode
  double tau_log_det = 0.0;

  EmLaplace(MacroPassContext& ctx, EstimationState& state, int ord) : c(ctx), st(state), order(ord) {
    Engine& e = c.rc.e;
    J = static_cast<int>(e.mdm.group_count);
    n1 = e.mdm.l1_var_count;
    P = c.pass.P;
    r = c.pass.r;
    g = c.pass.g;
    bernoulli = c.m.nonlin_type == 1;
    exposure = !bernoulli && c.m.trials_var_given != 0 && c.pql.trials != nullptr && !c.pql.trials->empty()
                   ? c.pql.trials
                   : nullptr;
    design = c.pass.design_columns;
    random_positions = c.pass.random_positions;
    const std::size_t maxn = sz(e.mdm.max_group_size);
    cases.resize(maxn * sz(n1));
    X.resize(maxn * sz(P));
    A.resize(maxn * sz(g));
    Z.resize(maxn * sz(r));
    y.resize(maxn);
    eta.resize(maxn);
    wdesign.resize(sz(P) * sz(g));
    beta.resize(sz(P));
    tinv.resize(sz(r) * sz(r));
    hmat.resize(sz(r) * sz(r));
    vmat.resize(sz(r) * sz(r));
    work.resize(std::max<std::size_t>(sz(r) * sz(r + 1) / 2, 3));
    grad.resize(sz(r));
    u_new.resize(sz(r));
    unit_loglik.assign(sz(J), 0.0);
    dispersion.assign(sz(J) * sz(r) * sz(r), 0.0);
    mode_means.assign(sz(c.pass.N), 0.0);
  }

  // Reads unit j's cases: X, Z, A and y; eta with the unit's current mode
  // (or without it).  Returns n_j.
  int read_unit(int j, bool with_mode) {
    Engine& e = c.rc.e;
    int n = 0;
    if (read_unit_data(e, c.d, 0, n1, n, nullptr, cases.data()) == 0) fatal_error(e, 4);
    for (int i = 0; i < n; ++i) {
      const double* row = &cases[at(i, n1, 0)];
      for (int k = 0; k < P; ++k) X[at(i, P, k)] = design[sz(k)] == 0 ? 1.0 : row[design[sz(k)] - 1];
      for (int k = 0; k < r; ++k) Z[at(i, r, k)] = X[at(i, P, random_positions[sz(k)])];
      y[sz(i)] = row[1];
    }
    build_level2_design(e, c.m, P, g, j, design_work, wdesign.data());
    mat_mul(n, P, g, X.data(), wdesign.data(), A.data());
    mat_mul(P, g, 1, wdesign.data(), st.gamma.data(), beta.data());
    if (with_mode) {
      for (int k = 0; k < r; ++k) beta[sz(random_positions[sz(k)])] += st.eb_residuals[at(j, r, k)];
    }
    mat_mul(n, P, 1, X.data(), beta.data(), eta.data());
    return n;
  }

  double exposure_of(long index) const { return exposure != nullptr ? exposure->at(sz(index)) : 1.0; }

  // The mode passes: 1 settled, 0 failed.
  int modes();
  // The second-order terms: F_j, the corrected means ub (J x r) and the
  // corrected fitted means of the cases (mu_star).
  void order2_terms(std::vector<double>& F, std::vector<double>& ub, std::vector<double>& mu_star);
  // The fixed-effect step from the cases' fitted means: 1 done, 0 failed.
  int update_gamma(const std::vector<double>& mu_star);
};

int EmLaplace::modes() {
  Engine& e = c.rc.e;
  (void)sym_inverse_packed(r, st.tau.data(), tinv.data(), work.data(), r, r);
  tau_log_det = work[1];
  for (int passes = 0; passes < mode_pass_cap; ++passes) {
    use_work_file_stream(e, c.d, work_file_name(e, 1));
    bool moved = false;
    long offset = 0;
    for (int j = 0; j < J; ++j) {
      const int n = read_unit(j, true);
      double* u = &st.eb_residuals[at(j, r, 0)];
      double l = 0.0;
      std::copy(tinv.begin(), tinv.end(), hmat.begin());
      for (int k = 0; k < r; ++k) {
        grad[sz(k)] = 0.0;
        for (int h = 0; h < r; ++h) grad[sz(k)] -= tinv[at(k, r, h)] * u[h];
      }
      for (int i = 0; i < n; ++i) {
        const double et = eta[sz(i)];
        double f = 0.0, w = 0.0;
        if (bernoulli) {
          f = 1.0 / (1.0 + std::exp(-et));
          const double q1 = 1.0 / (1.0 + std::exp(et));
          w = f * q1;
          l += y[sz(i)] * et + std::log(q1);
          mode_means[sz(offset + i)] = f;
        } else {
          // The counts' log-likelihood, the exposure m inside the mean m e^eta.
          const double lambda = std::exp(et), m_i = exposure_of(offset + i);
          f = m_i * lambda;
          w = f;
          l += y[sz(i)] * (et + std::log(m_i)) - f - std::lgamma(y[sz(i)] + 1.0);
          mode_means[sz(offset + i)] = lambda;
        }
        const double* zi = &Z[at(i, r, 0)];
        for (int k = 0; k < r; ++k) {
          grad[sz(k)] += zi[k] * (y[sz(i)] - f);
          for (int h = 0; h < r; ++h) hmat[at(k, r, h)] += w * zi[k] * zi[h];
        }
      }
      if (sym_inverse_packed(r, hmat.data(), vmat.data(), work.data(), r, r) != 0) {
        rep_printf(e, "Unable to compute EM-Laplace V(0)\n");
        close_unit_stream(c.d);
        return 0;
      }
      const double v_log_det = -work[1];
      std::copy(vmat.begin(), vmat.end(), dispersion.begin() + static_cast<std::ptrdiff_t>(at(j, r * r, 0)));
      for (int k = 0; k < r; ++k) {
        double step = 0.0;
        for (int h = 0; h < r; ++h) step += vmat[at(k, r, h)] * grad[sz(h)];
        u_new[sz(k)] = u[k] + step;
        if (u[k] != 0.0 && std::fabs(step / u[k]) > c.m.stop_macro) moved = true;
        if (st.laplace_tight_modes && std::fabs(step) > tight_mode_change * std::sqrt(vmat[at(k, r, k)])) moved = true;
        u[k] = u_new[sz(k)];
      }
      unit_loglik[sz(j)] = l - 0.5 * quad_form(r, u_new.data(), tinv.data(), u_new.data()) + 0.5 * v_log_det -
                           0.5 * tau_log_det;
      offset += n;
    }
    close_unit_stream(c.d);
    if (!moved) return 1;
    con_printf(e, ".");
  }
  return 0;
}

void EmLaplace::order2_terms(std::vector<double>& F, std::vector<double>& ub, std::vector<double>& mu_star) {
  Engine& e = c.rc.e;
  F.assign(sz(J), 1.0);
  ub.assign(sz(J) * sz(r), 0.0);
  mu_star.assign(mode_means.size(), 0.0);
  use_work_file_stream(e, c.d, work_file_name(e, 1));
  std::vector<double> d, b3, b4, vz, acc(sz(r));
  long offset = 0;
  for (int j = 0; j < J; ++j) {
    const int n = read_unit(j, false);
    const double* v = &dispersion[at(j, r * r, 0)];
    d.assign(sz(n), 0.0);
    b3.assign(sz(n), 0.0);
    b4.assign(sz(n), 0.0);
    vz.assign(sz(n) * sz(r), 0.0);
    for (int i = 0; i < n; ++i) {
      const double mu = mode_means[sz(offset + i)];
      if (bernoulli) {
        const double w = mu * (1.0 - mu);
        b3[sz(i)] = (1.0 - 2.0 * mu) * w;
        b4[sz(i)] = (1.0 - 6.0 * w) * w;
      } else {
        b3[sz(i)] = b4[sz(i)] = mu * exposure_of(offset + i);
      }
      mat_mul(r, r, 1, v, &Z[at(i, r, 0)], &vz[at(i, r, 0)]);
      d[sz(i)] = 0.0;
      for (int k = 0; k < r; ++k) d[sz(i)] += Z[at(i, r, k)] * vz[at(i, r, k)];
    }
    double a_sum = 0.0, b_sum = 0.0;
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      a_sum -= b4[sz(i)] * d[sz(i)] * d[sz(i)];
      for (int k = 0; k < n; ++k) {
        double eik = 0.0;
        for (int h = 0; h < r; ++h) eik += Z[at(k, r, h)] * vz[at(i, r, h)];
        b_sum += b3[sz(i)] * b3[sz(k)] * (9.0 * d[sz(i)] * d[sz(k)] * eik + 6.0 * eik * eik * eik);
      }
      const double h_i = 0.5 * b3[sz(i)] * d[sz(i)];
      for (int k = 0; k < r; ++k) acc[sz(k)] -= h_i * vz[at(i, r, k)];
    }
    const double f = 1.0 + a_sum / 8.0 + b_sum / 72.0;
    F[sz(j)] = f;
    for (int k = 0; k < r; ++k) ub[at(j, r, k)] = st.eb_residuals[at(j, r, k)] + acc[sz(k)] / f;
    // Corrected fitted means.
    for (int i = 0; i < n; ++i) {
      double gi = 0.0;
      for (int k = 0; k < r; ++k) gi += Z[at(i, r, k)] * acc[sz(k)] / f;
      const double mu = mode_means[sz(offset + i)];
      mu_star[sz(offset + i)] = bernoulli ? mu + mu * (1.0 - mu) * gi + 0.5 * (b3[sz(i)] / f) * d[sz(i)]
                                          : mu * (1.0 + gi + 0.5 * d[sz(i)] / f);
    }
    offset += n;
  }
  close_unit_stream(c.d);
}

// A symmetric inverse that passes the full covariance test.
bool checked_inverse(int n, const std::vector<double>& a, std::vector<double>& inv) {
  std::vector<double> work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  inv.assign(a.size(), 0.0);
  if (sym_inverse_packed(n, a.data(), inv.data(), work.data(), n, n) != 0) return false;
  return check_covariance_matrix(1, n, inv.data(), nullptr, n) == 0;
}

int EmLaplace::update_gamma(const std::vector<double>& mu_star) {
  Engine& e = c.rc.e;
  std::vector<double> S(sz(g), 0.0), F(sz(g) * sz(g), 0.0), Q(sz(g) * sz(g), 0.0), s(sz(g)), C;
  use_work_file_stream(e, c.d, work_file_name(e, 1));
  long offset = 0;
  for (int j = 0; j < J; ++j) {
    const int n = read_unit(j, false);
    std::fill(s.begin(), s.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      const double m_star = mu_star[sz(offset + i)];
      const double f = bernoulli ? m_star : exposure_of(offset + i) * m_star;
      const double w = bernoulli ? m_star * (1.0 - m_star) : f;
      const double* ai = &A[at(i, g, 0)];
      for (int k = 0; k < g; ++k) {
        s[sz(k)] += ai[k] * (y[sz(i)] - f);
        for (int h = 0; h < g; ++h) F[at(k, g, h)] += ai[k] * w * ai[h];
      }
    }
    for (int k = 0; k < g; ++k) {
      S[sz(k)] += s[sz(k)];
      for (int h = 0; h < g; ++h) Q[at(k, g, h)] += s[sz(k)] * s[sz(h)];
    }
    offset += n;
  }
  close_unit_stream(c.d);
  if (!checked_inverse(g, F, C)) {
    rep_printf(e, "Unable to invert H for EM laplace theta1!\n");
    return 0;
  }
  for (int k = 0; k < g; ++k) {
    for (int h = 0; h < g; ++h) st.gamma[sz(k)] += C[at(k, g, h)] * S[sz(h)];
  }
  if (!checked_inverse(g, Q, C)) {
    rep_printf(e, "Unable to compute V11 for EM laplace theta1!\n");
    return 0;
  }
  st.gamma_cov = C;
  return 1;
}

// Sum, sum of squares and range of one diagnostic quantity.
struct Describe {
  double sum = 0.0, squares = 0.0, min = 1e36, max = -1e36;
  long n = 0;
  void add(double x) {
    sum += x;
    squares += x * x;
    if (x <= min) min = x;
    if (x >= max) max = x;
    ++n;
  }
};

void print_description(Engine& e, const char* label, const Describe& d) {
  const double mean = d.n > 0 ? d.sum / static_cast<double>(d.n) : 0.0;
  const double numerator = d.squares - mean * mean * static_cast<double>(d.n);
  const double sd = numerator > 0.0 && d.n > 1 ? std::sqrt(numerator / static_cast<double>(d.n - 1)) : 0.0;
  rep_printf(e, "  %12s    %6ld    %7.2f    %7.2lf    %9.2f    %9.2f\n", label, d.n, mean, sd, d.min, d.max);
}

// The diagnostic statistics of the last mode pass: eta, the fitted means and V(j).
void print_diagnostics(Engine& e, const EmLaplace& em) {
  Describe eta, lambda, v;
  for (double mu : em.mode_means) {
    eta.add(em.bernoulli ? -std::log(1.0 / mu - 1.0) : std::log(mu));
    lambda.add(mu);
  }
  for (int j = 0; j < em.J; ++j) v.add(em.dispersion[sz(j)]);
  rep_printf(e, "\n                      DIAGNOSTIC DESCRIPTIVE STATISTICS");
  rep_printf(e, "\n\n VARIABLE NAME       N       MEAN         ");
  rep_printf(e, "SD         MINIMUM      MAXIMUM\n");
  print_description(e, "         eta", eta);
  print_description(e, " lambda(hat)", lambda);
  print_description(e, "        V(j)", v);
  rep_printf(e, "\n");
}

}  // namespace

double laplace6_factor(int n, int r, const double* mu, const double* z, const double* cinv) {
  std::vector<double> b(sz(n) * 10);
  for (int i = 0; i < n; ++i) cumulant_derivatives(mu[i], &b[at(i, 10, 0)]);
  CaseTerms ct;
  case_terms(6, n, r, z, cinv, b.data(), ct);
  return ct.F;
}

bool laplace6_likelihood(MacroPassContext& c, EstimationState& st, double& likelihood) {
  Laplace lp(c, st, 6);
  if (settle_modes(lp, true, false, ",") != 0) return false;
  likelihood = lp.likelihood();
  return true;
}

int laplace6_iteration(MacroPassContext& c, EstimationState& st, int final, double& likelihood) {
  Laplace lp(c, st, 6);
  const int result = laplace6_call(lp, final, likelihood);
  if (iteration_interrupt_requested()) ask_stop_iterating(c.rc.e, c.m, st);
  return result;
}

int laplace8_iteration(MacroPassContext& c, EstimationState& st, double& likelihood) {
  Laplace lp(c, st, 8);
  Engine& e = c.rc.e;
  const int g = lp.g, m = lp.m, r = lp.r;
  if (settle_modes(lp, false, false, ".") != 0) return 0;
  // The scoring pass: one more mode step, the factors, L and the scores of every unit.
  if (!lp.pass_units(true, true, true)) return 0;
  const double lnew = lp.likelihood();
  // The likelihood at the estimates the last step reached: a fall means that
  // step went the wrong way.
  const double K = st.likelihood_constant;
  if (!likelihood_usable(st, "Laplace-8", lnew + K, true, NAN)) return -1;
  std::vector<double> hinv;
  if (!invert(m, lp.H, hinv)) {
    con_printf(e, "Unable to invert H in Laplace\n");
    return 0;
  }
  st.laplace_step_failure = newton_point_failure(c, st, lp.S, lp.H);
  st.laplace_step_se = newton_point_step_se(c, st, lp.S, lp.H);
  // A fall of the likelihood near the maximum is the rounding of the modes' likelihood: the stage
  // ends at the point it reached, and its test decides.
  if (std::isfinite(likelihood) && !likelihood_usable(st, "Laplace-8", lnew + K, true, likelihood + K)) {
    st.laplace_fault.clear();
    // a step that went too far from a point short of the maximum: the stage halves it
    if (!st.laplace_step_failure.empty()) return 3;
    lp.closing = true;
    results_block(lp, hinv, false, likelihood, lnew);
    return 2;
  }
  // The finishing steps (the modes settled tightly) are Newton steps of the score's derivative.
  std::vector<double> delta(sz(m), 0.0);
  if (st.laplace_tight_modes) {
    delta = finishing_step(c, st, 8, g, m, hinv, lp.S);
  } else {
    mat_mul(m, m, 1, hinv.data(), lp.S.data(), delta.data());
  }
  st.previous_gamma = st.gamma;
  st.previous_tau = st.tau;
  // A Tau step that leaves the parameter space is halved (its Tau part) until the new Tau can stand.
  bool acceptable = false;
  for (int tries = 0; tries < 30 && !acceptable; ++tries) {
    st.tau = st.previous_tau;
    add_tau_pairs(r, delta.data() + g, st.tau.data());
    acceptable = tau_acceptable(r, st.tau);
    if (!acceptable) {
      for (int k = g; k < m; ++k) delta[sz(k)] /= 2.0;
    }
  }
  if (!acceptable) {
    con_printf(e, "Laplace8 produced a bad tau\n");
    st.gamma = st.previous_gamma;
    st.tau = st.previous_tau;
    return 0;
  }
  for (int k = 0; k < g; ++k) st.gamma[sz(k)] += delta[sz(k)];
  results_block(lp, hinv, false, likelihood, lnew);
  return 1;
}

}  // namespace trv

namespace trv {

int em_laplace_iteration(MacroPassContext& c, EstimationState& st, double& likelihood) {
  Engine& e = c.rc.e;
  const int order = c.m.laplace_mode >= 2 ? 2 : 1;
  EmLaplace em(c, st, order);
  const int r = em.r, J = em.J;
  if (em.modes() == 0) {
    rep_printf(e, "Unable to compute EM Laplace1 theta2.\n");
    return 0;
  }
  st.previous_gamma = st.gamma;
  st.previous_tau = st.tau;
  std::fill(st.tau.begin(), st.tau.end(), 0.0);
  double lik = 0.0;
  std::vector<double> F, ub, mu_star;
  if (order == 2) {
    em.order2_terms(F, ub, mu_star);
    for (int j = 0; j < J; ++j) {
      const double* u = &st.eb_residuals[at(j, r, 0)];
      const double* b = &ub[at(j, r, 0)];
      double* v = &em.dispersion[at(j, r * r, 0)];
      for (int k = 0; k < r; ++k) {
        for (int h = 0; h < r; ++h) {
          v[at(k, r, h)] = v[at(k, r, h)] / F[sz(j)] + b[k] * u[h] + u[k] * b[h] - u[k] * u[h] - b[k] * b[h];
          st.tau[at(k, r, h)] += b[k] * b[h] + v[at(k, r, h)];
        }
      }
      lik += std::log(F[sz(j)]) + em.unit_loglik[sz(j)];
    }
  } else {
    mu_star = em.mode_means;
    for (int j = 0; j < J; ++j) {
      const double* u = &st.eb_residuals[at(j, r, 0)];
      const double* v = &em.dispersion[at(j, r * r, 0)];
      for (int k = 0; k < r; ++k) {
        for (int h = 0; h < r; ++h) st.tau[at(k, r, h)] += u[k] * u[h] + v[at(k, r, h)];
      }
      lik += em.unit_loglik[sz(j)];
    }
  }
  for (double& t : st.tau) t /= J;
  const double K = st.likelihood_constant;
  if (!likelihood_usable(st, "EM Laplace", lik, em.bernoulli, NAN)) return 0;
  if (em.update_gamma(mu_star) == 0) {
    rep_printf(e, "Unable to compute EM Laplace1 theta1.\n");
    return 0;
  }
  likelihood = lik - K;

  print_em_laplace_results(c, st, order, st.em_laplace_counter, likelihood);
  ++st.em_laplace_counter;
  if (order == 2) st.em_corrected_modes = ub;
  return 1;
}

}  // namespace trv

namespace trv {

std::vector<double> laplace_series_moments(int order, const std::vector<double>& kappa, double v) {
  const int G = 2 * (std::max(order, 1) - 1);  // highest grade kept (grades in half orders)
  // A series in z = x / sqrt(v): coefficient [grade][power of z].  The term
  // kappa_k x^k / k! has grade k - 2 and power k.
  const int D = 3 * G + 1;
  using Series = std::vector<double>;
  auto cell = [D](int grade, int power) { return sz(grade) * sz(D) + sz(power); };
  Series r(sz(G + 1) * sz(D), 0.0);
  for (int k = 3; k <= G + 2 && sz(k) < kappa.size(); ++k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    r[cell(k - 2, k)] = kappa[sz(k)] * std::pow(v, 0.5 * k) / f;
  }
  // exp(-R) = sum over j of (-R)^j / j!, cut at grade G (each factor adds at least 1).
  Series q(r.size(), 0.0), term(r.size(), 0.0), next(r.size(), 0.0);
  q[cell(0, 0)] = term[cell(0, 0)] = 1.0;
  for (int j = 1; j <= G; ++j) {
    std::fill(next.begin(), next.end(), 0.0);
    for (int g1 = 0; g1 <= G; ++g1) {
      for (int d1 = 0; d1 < D; ++d1) {
        const double a = term[cell(g1, d1)];
        if (a == 0.0) continue;
        for (int g2 = 1; g1 + g2 <= G; ++g2) {
          const int d2 = g2 + 2;
          const double b = r[cell(g2, d2)];
          if (b != 0.0 && d1 + d2 < D) next[cell(g1 + g2, d1 + d2)] -= a * b / j;
        }
      }
    }
    term.swap(next);
    for (std::size_t i = 0; i < q.size(); ++i) q[i] += term[i];
  }
  // E[z^k] = (k - 1)!! for even k.
  std::vector<double> zmoment(sz(D + G + 1), 0.0);
  zmoment[0] = 1.0;
  for (std::size_t k = 2; k < zmoment.size(); k += 2) zmoment[k] = zmoment[k - 2] * static_cast<double>(k - 1);
  std::vector<double> m(sz(G + 1), 0.0);
  for (int p = 0; p <= G; ++p) {
    double total = 0.0;
    for (int g = 0; g + p <= G; ++g) {
      for (int d = 0; d < D; ++d) total += q[cell(g, d)] * zmoment[sz(d + p)];
    }
    m[sz(p)] = total * std::pow(v, 0.5 * p);
  }
  return m;
}

void logistic_mean_derivatives(double mu, int K, double* b) {
  // b_k as a polynomial in mu: b_1 = mu, b_(k+1) = (d b_k / d mu) mu (1 - mu);
  // the coefficients of b_1 .. b_16, once.
  constexpr int kmax = 16;
  static const std::vector<std::vector<double>> polys = [] {
    std::vector<std::vector<double>> p(kmax + 1);
    p[1] = {0.0, 1.0};
    for (int k = 1; k < kmax; ++k) {
      std::vector<double>& next = p[sz(k + 1)];
      next.assign(p[sz(k)].size() + 1, 0.0);
      for (std::size_t i = 1; i < p[sz(k)].size(); ++i) {
        const double d = static_cast<double>(i) * p[sz(k)][i];  // coefficient of mu^(i-1) in the derivative
        next[i] += d;
        next[i + 1] -= d;
      }
    }
    return p;
  }();
  for (int k = 1; k <= std::min(K, kmax); ++k) {
    double value = 0.0;
    const std::vector<double>& poly = polys[sz(k)];
    for (std::size_t i = poly.size(); i-- > 0;) value = value * mu + poly[i];
    b[k] = value;
  }
}

InterceptTerms laplace_intercept_terms(int order, bool bernoulli, int n, const double* mu, const double* exposure,
                                       double v, double* mu_star) {
  const int k_order = std::clamp(order, 2, 6);
  const int K = 2 * k_order;  // cumulant derivatives up to kappa_K
  std::vector<double> kappa(sz(K + 1), 0.0), b(sz(K + 1), 0.0);
  for (int i = 0; i < n; ++i) {
    if (bernoulli) {
      // The k-th derivative of the cumulant ln(1 + e^eta) is b_k.
      logistic_mean_derivatives(mu[i], K, b.data());
      for (int k = 3; k <= K; ++k) kappa[sz(k)] += b[sz(k)];
    } else {
      // Every derivative of the count cumulant m e^eta is the fitted count.
      const double f = mu[i] * (exposure != nullptr ? exposure[i] : 1.0);
      for (int k = 3; k <= K; ++k) kappa[sz(k)] += f;
    }
  }
  const std::vector<double> m = laplace_series_moments(k_order, kappa, v);
  InterceptTerms x;
  x.F = m[0];
  x.M = m[1];
  x.T = m[2];
  // E[mean(eta + x)] = sum over p of mean^(p) m_p / (p! F).
  double multiple = 0.0, factorial = 1.0;
  for (std::size_t p = 0; p < m.size(); ++p) {
    if (p > 0) factorial *= static_cast<double>(p);
    multiple += m[p] / factorial;
  }
  x.phi = multiple / x.F;
  for (int i = 0; i < n; ++i) {
    if (!bernoulli) {
      mu_star[i] = x.phi * mu[i];
      continue;
    }
    logistic_mean_derivatives(mu[i], K, b.data());
    double sum = 0.0;
    factorial = 1.0;
    for (std::size_t p = 0; p < m.size(); ++p) {
      if (p > 0) factorial *= static_cast<double>(p);
      sum += b[p + 1] * m[p] / factorial;
    }
    mu_star[i] = sum / x.F;
  }
  return x;
}

int em_laplace_iteration_intercept(MacroPassContext& c, EstimationState& st, double& likelihood) {
  Engine& e = c.rc.e;
  const int order = c.m.laplace_mode;
  EmLaplace em(c, st, std::min(order, 6));
  const int J = em.J;
  double* h = st.em_tau_history;
  int ok = 1;
  if (em.modes() == 0) {
    rep_printf(e, "Unable to compute EM Laplace1 theta2.\n");
    ok = 0;
  }
  if (ok != 0) {
    st.previous_tau = st.tau;
    st.previous_gamma = st.gamma;
    std::vector<double> mu_star(em.mode_means.size());
    double sum = 0.0, lik = 0.0;
    long offset = 0;
    for (int j = 0; j < J; ++j) {
      const int n = c.pass.case_counts[sz(j)];
      const double v = em.dispersion[sz(j)];
      const double* exposure = em.exposure != nullptr ? &em.exposure->at(sz(offset)) : nullptr;
      const InterceptTerms x = laplace_intercept_terms(em.order, em.bernoulli, n, &em.mode_means[sz(offset)],
                                                       exposure, v, &mu_star[sz(offset)]);
      const double u = st.eb_residuals[sz(j)];
      const double ub = u + x.M / x.F;
      const double var = x.T / x.F + 2.0 * ub * u - u * u - ub * ub;
      sum += ub * ub + var;
      lik += std::log(x.F) + em.unit_loglik[sz(j)];
      offset += n;
    }
    if (st.em_laplace_intercept_counter > 2) {
      h[2] = h[1];
      h[1] = st.tau[0];
    }
    st.tau[0] = sum / J;
    const int accel = c.m.accel > 0 ? c.m.accel : 1;
    if (st.em_laplace_intercept_counter % accel == 0) {
      h[3] = st.tau[0];
      double ratio = 0.0;
      (void)accelerate_tau(1, ratio, st.tau.data(), &h[1], &h[2]);
    }
    const double K = st.likelihood_constant;
    if (!std::isfinite(st.tau[0]) || st.tau[0] <= 0.0) {
      st.laplace_fault = "The EM Laplace variance of the random intercept is not a positive number.\n";
      ok = 0;
    } else if (!likelihood_usable(st, "EM Laplace", lik, em.bernoulli, NAN)) {
      ok = 0;
    } else if (em.update_gamma(mu_star) == 0) {
      rep_printf(e, "Unable to compute EM Laplace1 theta1.\n");
      ok = 0;
    } else {
      likelihood = lik - K;
      print_em_laplace_results(c, st, order, st.em_laplace_intercept_counter, likelihood);
      ++st.em_laplace_intercept_counter;
    }
  }
  print_diagnostics(e, em);
  return ok;
}

}  // namespace trv
