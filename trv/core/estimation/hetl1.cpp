/*
 * Fits a level-1 variance that differs from record to record, with its logarithm linear in the
 * coefficients alpha. hetl1_prepare builds the predictor rows once, hetl1c renews alpha from the
 * residuals of the current fit, and hetl1_standard_errors prints the estimates with errors from
 * the joint information of Tau and alpha. Design rows, variances and moments are matched only by a
 * running record number, so the passes must read the work file from its start in unit order. Until
 * the first update ends, h.first marks that the stored matrices are still on the scale of the
 * homogeneous fit.
 */
#include "estimation/hetl1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "base/distributions.h"
#include "base/files.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(long row, long stride, long column) { return sz(row) * sz(stride) + sz(column); }

// Inner scoring steps of one update: the moments are held, so the steps
// settle long before this.
constexpr int alpha_step_cap = 1000;

// The record variances exp(C_i' alpha).
void renew_variances(Hetl1State& h) {
  // The log link keeps a variance positive for any finite alpha: alpha = (0.5, 0.2) with C_i = (1,
  // 3) gives exp(1.1) = 3.0.
  const std::size_t n = h.variances.size();
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 0; k < h.k1; ++k) s += h.design[i * sz(h.k1) + sz(k)] * h.alpha[sz(k)];
    h.variances[i] = std::exp(s);
  }
}

// Every alpha and record variance a finite, positive number.
bool finite_variances(const Hetl1State& h) {
  for (double a : h.alpha) {
    if (!std::isfinite(a)) return false;
  }
  for (double v : h.variances) {
    // exp can overflow to infinity or underflow to zero, and a zero would later be a divisor, so
    // both count as failure.
    if (!std::isfinite(v) || v <= 0.0) return false;
  }
  return true;
}

// alpha + H^-1 g.
void alpha_step(Hetl1State& h, const std::vector<double>& g) {
  // The same inverse serves all the steps, because H = C'C does not depend on alpha. The halves in
  // the score and in the information cancel, so neither appears.
  for (int k = 0; k < h.k1; ++k) {
    for (int l = 0; l < h.k1; ++l) h.alpha[sz(k)] += h.h_inverse[at(k, h.k1, l)] * g[sz(l)];
  }
}

// The unit's design rows X (n x P), its random columns Z and outcomes y from
// the case records of the scratch copy.
struct UnitRows {
  std::vector<double> cases, X, Z, y, wdesign, design_work, A;
};

// Takes the next unit from the stream, while j only picks the level-2 row for the design; callers
// must therefore step j together with the stream.
int read_rows(MacroPassContext& c, int j, UnitRows& u) {
  Engine& e = c.rc.e;
  const int n1 = e.mdm.l1_var_count, P = c.pass.P, r = c.pass.r, g = c.pass.g;
  int n = 0;
  if (read_unit_data(e, c.d, 0, n1, n, nullptr, u.cases.data()) == 0) fatal_error(e, 4, work_file_name(e, 1));
  for (int i = 0; i < n; ++i) {
    const double* row = &u.cases[at(i, n1, 0)];
    for (int k = 0; k < P; ++k) {
      const int col = c.pass.design_columns[sz(k)];
      // Column numbers are 1-based and 0 stands for the intercept, hence the constant 1.
      u.X[at(i, P, k)] = col == 0 ? 1.0 : row[col - 1];
    }
    // Z repeats the random columns of X, so a caller may scale Z without disturbing X or A.
    for (int k = 0; k < r; ++k) u.Z[at(i, r, k)] = u.X[at(i, P, c.pass.random_positions[sz(k)])];
    u.y[sz(i)] = row[c.m.outcome_var - 1];
  }
  build_level2_design(e, c.m, P, g, j, u.design_work, u.wdesign.data());
  // A = X W_j, an n x g matrix, lets the fixed part of a record be taken directly as A_i gamma.
  mat_mul(n, P, g, u.X.data(), u.wdesign.data(), u.A.data());
  return n;
}

UnitRows unit_rows(const MacroPassContext& c) {
  const Engine& e = c.rc.e;
  const std::size_t maxn = sz(e.mdm.max_group_size);
  UnitRows u;
  // Sized once for the largest unit, so the rows of one unit are valid only until the next is
  // read.
  u.cases.resize(maxn * sz(e.mdm.l1_var_count));
  u.X.resize(maxn * sz(c.pass.P));
  u.Z.resize(maxn * sz(c.pass.r));
  u.y.resize(maxn);
  u.A.resize(maxn * sz(c.pass.g));
  u.wdesign.resize(sz(c.pass.P) * sz(c.pass.g));
  return u;
}

bool invert_symmetric(int n, const std::vector<double>& a, std::vector<double>& inv) {
  std::vector<double> work(std::max<std::size_t>(sz(n) * sz(n + 1) / 2, 3));
  inv.assign(a.size(), 0.0);
  return sym_inverse_packed(n, a.data(), inv.data(), work.data(), n, n) == 0;
}

}  // namespace

// Does its work on the first call only; alpha and the variances built up by later updates are not
// reset.
void hetl1_prepare(MacroPassContext& c, EstimationState& st, Hetl1State& h) {
  if (h.prepared) return;
  Engine& e = c.rc.e;
  const ModelSpec& m = c.m;
  const int K = m.hetl1_var_count, J = c.pass.units, n1 = e.mdm.l1_var_count;
  const long N = c.pass.N;
  const double s2 = st.sigma_squared;
  h.k1 = K + 1;
  h.names.assign(1, e.mdm.l1_names.at(0));
  // Names are indexed by the variable number, with slot 0 for the intercept, while the record
  // columns below use the number less one.
  for (int k = 0; k < K; ++k) h.names.push_back(e.mdm.l1_names.at(sz(m.hetl1_vars.at(sz(k)))));
  h.h.assign(sz(h.k1) * sz(h.k1), 0.0);
  h.alpha.assign(sz(h.k1), 0.0);
  // Starting from (log sigma^2, 0, ...) reproduces the homogeneous fit: for sigma^2 = 4, alpha_0 =
  // 1.386 and all the record variances are 4.
  h.alpha[0] = std::log(s2);
  h.design.assign(sz(N) * sz(h.k1), 0.0);
  h.variances.assign(sz(N), s2);

  use_work_file_stream(e, c.d, work_file_name(e, 1));
  UnitRows u = unit_rows(c);
  long record = 0;
  for (int j = 0; j < J; ++j) {
    const int n = read_rows(c, j, u);
    // Stops before a unit would run past the N rows allotted; the count test after the loop then
    // reports the mismatch.
    if (record + n > N) break;
    for (int i = 0; i < n; ++i, ++record) {
      double* ci = &h.design[at(record, h.k1, 0)];
      const double* row = &u.cases[at(i, n1, 0)];
      ci[0] = 1.0;
      for (int k = 0; k < K; ++k) ci[k + 1] = row[m.hetl1_vars[sz(k)] - 1];
      for (int a = 0; a < h.k1; ++a) {
        // Sums H = C'C over the records, which is later inverted for the scoring steps.
        for (int b = 0; b < h.k1; ++b) h.h[at(a, h.k1, b)] += ci[a] * ci[b];
      }
    }
  }
  close_unit_stream(c.d);
  if (record != N) {
    con_printf(e, "For some reason, bigt0 is not bigt in hetl1c\n");
    error_stop(e);
  }
  h.prepared = true;
}

// Passes when the relative change of each nonzero previous value is within the larger of 1e-8 and
// stop_macro; going from 2.0 to 2.002 is a change of 0.001. A previous value of zero has no
// relative change and is skipped. A NaN compares false and so does not hold the loop back, which
// is why hetl1c tests finiteness separately.
bool alpha_converged(const std::vector<double>& alpha, const std::vector<double>& previous, double stop_macro) {
  for (std::size_t k = 0; k < alpha.size(); ++k) {
    if (previous[k] == 0.0) continue;
    const double rel = std::fabs((alpha[k] - previous[k]) / previous[k]);
    if (rel > 1e-8 && rel > stop_macro) return false;
  }
  return true;
}

// A negative last_change means that no update has been made yet. After that, either a tiny last
// change or a small predicted remainder is enough.
bool alpha_settled(const Hetl1State& h) { return h.last_change >= 0.0 && (h.last_change <= 1e-9 || h.to_come <= 1e-6); }

double hetl1_log_variance_sum(const Hetl1State& h) {
  double s = 0.0;
  for (double v : h.variances) s += std::log(v);
  return s;
}

// Makes one update of alpha for the current gamma, Tau and residuals: one pass over the file
// gathers the squared-error moments, and scoring then runs on those moments without further
// reading.
void hetl1c(MacroPassContext& c, EstimationState& st, Hetl1State& h) {
  Engine& e = c.rc.e;
  ModelSpec& m = c.m;
  const int r = c.pass.r, g = c.pass.g, J = c.pass.units;
  const long N = c.pass.N;
  const bool first = h.first;
  // The homogeneous sigma^2, used only while h.first is set, both to seed the variances and to
  // rescale M_j.
  const double s2 = st.sigma_squared;
  hetl1_prepare(c, st, h);
  const std::vector<double> alpha_before = h.alpha;
  // A far-off start makes the relative change about 1, so the first convergence test does not pass
  // by accident for a stop value below that.
  h.previous_alpha.assign(sz(h.k1), -1e36);
  h.moments.assign(sz(N), 0.0);

  use_work_file_stream(e, c.d, work_file_name(e, 1));
  if (r > 0) c.pass.estep.rewind();
  UnitRows u = unit_rows(c);
  std::vector<double> grad(sz(h.k1), 0.0), mj(sz(r) * sz(r)), mz(sz(r));
  long record = 0;
  for (int j = 0; j < J; ++j) {
    const int n = read_rows(c, j, u);
    // Without random effects the residual is y - A gamma and P_j vanishes.
    const double* uj = nullptr;
    if (r > 0) {
      c.pass.estep.get_symmetric(e, j, r, mj.data());
      uj = &st.eb_residuals[at(j, r, 0)];
    }
    if (record + n > N) break;
    for (int i = 0; i < n; ++i, ++record) {
      const double* ci = &h.design[at(record, h.k1, 0)];
      // Builds the residual y - A gamma - Z u_j of the record.
      double res = u.y[sz(i)];
      for (int k = 0; k < g; ++k) res -= u.A[at(i, g, k)] * st.gamma[sz(k)];
      const double* zi = u.Z.data() + at(i, r, 0);
      for (int k = 0; k < r; ++k) res -= zi[k] * uj[k];
      mat_mul(r, r, 1, mj.data(), zi, mz.data());
      // Adds z_i' M_j z_i, the uncertainty of u_j, to the squared residual; without it the
      // variances would be too small. On the first update M_j still lacks its sigma^2 factor,
      // hence the rescaling.
      double p = 0.0;
      for (int k = 0; k < r; ++k) p += zi[k] * mz[sz(k)];
      if (first) p *= s2;
      const double d = res * res + p;
      const double ref = first ? s2 : h.variances[sz(record)];
      h.moments[sz(record)] = d;
      // A relative excess over the current variance: a moment of 6 against 4 adds 0.5 times C_i.
      for (int k = 0; k < h.k1; ++k) grad[sz(k)] += ci[k] * (d - ref) / ref;
    }
  }
  close_unit_stream(c.d);
  if (record != N) {
    con_printf(e, "For some reason, bigt0 is not bigt in hetl1c\n");
    error_stop(e);
  }
  if (!invert_symmetric(h.k1, h.h, h.h_inverse)) {
    con_printf(e, "Unable to compute inv[H] for hetl1sig2\n");
    error_stop(e);
  }
  alpha_step(h, grad);
  renew_variances(h);

  // Scoring with the moments held.
  int steps = 0;
  // The moments stay as they are while the variances move, so the gradient has to be formed anew
  // for each step.
  for (; steps < alpha_step_cap && !alpha_converged(h.alpha, h.previous_alpha, m.stop_macro); ++steps) {
    std::fill(grad.begin(), grad.end(), 0.0);
    for (long i = 0; i < N; ++i) {
      const double v = h.variances[sz(i)];
      for (int k = 0; k < h.k1; ++k) grad[sz(k)] += h.design[at(i, h.k1, k)] * (h.moments[sz(i)] - v) / v;
    }
    h.previous_alpha = h.alpha;
    alpha_step(h, grad);
    renew_variances(h);
  }
  // a criterion the scoring cannot meet: the macro iteration goes on from the last step
  if (steps == alpha_step_cap && !h.cap_noted) {
    rep_printf(e, "\n Note: the scoring of the level-1 variance model stopped after %d steps without meeting\n"
                  " the convergence criterion; the macro iterations go on from its last step.\n",
               alpha_step_cap);
    // Keeps the note from being printed again in later macro iterations.
    h.cap_noted = true;
  }
  if (!finite_variances(h)) {
    con_printf(e, "The level-1 variance model diverged: a record variance exp(C'alpha) is not finite\n");
    error_stop(e);
  }
  // The change of this update and what the rate of the changes leaves to come.
  double change = 0.0;
  // Measures the whole update against the alpha held on entry, not the last inner step.
  for (int k = 0; k < h.k1; ++k) change = std::max(change, std::fabs(h.alpha[sz(k)] - alpha_before[sz(k)]));
  const double rate = h.last_change > 0.0 ? change / h.last_change : 1.0;
  // Treats the changes as a geometric series: 0.02 after 0.04 has rate 0.5 and leaves 0.02 * 0.5 /
  // 0.5 = 0.02 to come. A rate of 1 or more, which includes the first update, gives a huge value
  // so that alpha_settled does not accept it on this ground.
  h.to_come = rate < 1.0 ? change * rate / (1.0 - rate) : 1e300;
  h.last_change = change;
  if (!e.report.is_console) con_printf(e, "\n");
  if (first) {
    // From here on the record variances carry the whole level-1 scale, so sigma^2 is held at 1 to
    // avoid counting it twice.
    m.fixed_sigma2 = 1.0;
    h.first = false;
  }
  st.previous_gamma = st.gamma;
  st.previous_tau = st.tau;
}

// Needs a prepared h, since it reads the design rows and variances. Returns the r x r standard
// errors of Tau after printing the table for alpha.
std::vector<double> hetl1_standard_errors(MacroPassContext& c, EstimationState& st, Hetl1State& h) {
  Engine& e = c.rc.e;
  const int r = c.pass.r, J = c.pass.units, r2 = r * r;
  // The Tau pairs come first and the alphas after them: for r = 2 and two alphas L = 5, with the
  // alphas in positions 3 and 4.
  const int L = r * (r + 1) / 2 + h.k1;
  std::vector<double> dup(sz(r2) * sz(L), 0.0);
  int pair = 0;
  for (int i = 0; i < r; ++i) {
    for (int k = 0; k <= i; ++k, ++pair) dup[at(i * r + k, L, pair)] = dup[at(k * r + i, L, pair)] = 1.0;
  }
  const int taus = pair;
  std::vector<double> info(sz(L) * sz(L), 0.0), kacc(sz(r2) * sz(r2), 0.0), tinv;
  if (r > 0) invert_symmetric(r, st.tau, tinv);
  // Before the first update the stored M_j and D_j are those of the
  // homogeneous fit, (D_j + s2 Tinv)^-1 and Z_j'Z_j: on the scale of the
  // record variances they are s2 M_j and D_j / s2.
  const double scale = h.first ? st.sigma_squared : 1.0;

  const bool level1_weighted = c.m.l1_weight_var > 0 && c.d.level1_weights.size() >= sz(c.pass.N);
  use_work_file_stream(e, c.d, work_file_name(e, 1));
  if (r > 0) {
    c.pass.estep.rewind();
    c.pass.xtx_r.rewind();
  }
  UnitRows u = unit_rows(c);
  std::vector<double> mj(sz(r2)), dj(sz(r2)), q(sz(r2)), b(sz(r2)), kron(sz(r2) * sz(r2));
  std::vector<double> xacc, t(sz(L) * sz(L)), v(sz(r)), a, mz;
  long record = 0;
  for (int j = 0; j < J; ++j) {
    const int n = read_rows(c, j, u);
    if (level1_weighted) {
      // The rows of a level-1 weighted run carry the records' weights.
      for (int i = 0; i < n; ++i) {
        const double w = c.d.level1_weights[sz(record + i)];
        for (int k = 0; k < r; ++k) u.Z[at(i, r, k)] *= w;
      }
    }
    if (r > 0) {
      c.pass.estep.get_symmetric(e, j, r, mj.data());
      c.pass.xtx_r.get_symmetric(e, j, r, dj.data());
      for (double& x : mj) x *= scale;
      for (double& x : dj) x /= scale;
      mat_mul(r, r, r, mj.data(), tinv.data(), q.data());
      mat_mul(r, r, r, dj.data(), q.data(), b.data());
      mat_kronecker(r, r, r, r, b.data(), b.data(), kron.data(), r, r2);
      // Gathers the Kronecker products of D_j Q over the units; the duplication matrix is applied
      // once after the loop.
      for (std::size_t k = 0; k < kron.size(); ++k) kacc[k] += kron[k];
    }
    // Per case: a_i (L values, sigma_i^2 C_i in the alpha positions).
    a.assign(sz(n) * sz(L), 0.0);
    xacc.assign(sz(r2) * sz(L), 0.0);
    for (int i = 0; i < n; ++i) {
      const double s2i = h.variances[sz(record + i)];
      // The derivative of exp(C_i' alpha) by alpha is sigma_i^2 C_i; the Tau positions of a_i stay
      // zero.
      for (int k = 0; k < h.k1; ++k) a[at(i, L, taus + k)] = s2i * h.design[at(record + i, h.k1, k)];
      const double* zi = u.Z.data() + at(i, r, 0);
      for (int k = 0; k < r; ++k) {
        v[sz(k)] = 0.0;
        // v = Q' z_i / sigma_i^2, with Q = M_j Tau^-1, links the record to the Tau derivatives.
        for (int l = 0; l < r; ++l) v[sz(k)] += q[at(l, r, k)] * zi[l];
        v[sz(k)] /= s2i;
      }
      for (int k = 0; k < r; ++k) {
        for (int l = 0; l < r; ++l) {
          for (int p = 0; p < L; ++p) xacc[at(k * r + l, L, p)] += v[sz(k)] * v[sz(l)] * a[at(i, L, p)];
        }
      }
    }
    if (r > 0) {
      mat_mul_at_b(L, r2, L, dup.data(), xacc.data(), t.data());
      for (int k = 0; k < L; ++k) {
        // t is filled only in Tau rows and alpha columns, so adding its transpose supplies the
        // mirrored block and keeps the information symmetric.
        for (int l = 0; l < L; ++l) info[at(k, L, l)] += t[at(k, L, l)] + t[at(l, L, k)];
      }
    }
    mz.assign(sz(n) * sz(r), 0.0);
    for (int i = 0; i < n; ++i) mat_mul(r, r, 1, mj.data(), u.Z.data() + at(i, r, 0), mz.data() + at(i, r, 0));
    for (int i = 0; i < n; ++i) {
      const double s2i = h.variances[sz(record + i)];
      for (int k = 0; k < n; ++k) {
        const double s2k = h.variances[sz(record + k)];
        double zmz = 0.0;
        for (int l = 0; l < r; ++l) zmz += u.Z[at(i, r, l)] * mz[at(k, r, l)];
        // Element (i,k) of the inverse of V_j, obtained without forming that n x n matrix: -z_i'
        // M_j z_k / (sigma_i^2 sigma_k^2), plus 1 / sigma_i^2 on the diagonal.
        double qik = -zmz / (s2k * s2i);
        if (i == k) qik += 1.0 / s2i;
        const double w = qik * qik;
        for (int p = taus; p < L; ++p) {
          // Sums the squared element times the two variance derivatives. With no random effects
          // only i = k remains and the block reduces to C'C.
          for (int s = taus; s < L; ++s) info[at(p, L, s)] += w * a[at(i, L, p)] * a[at(k, L, s)];
        }
      }
    }
    // Advanced only after both loops over the unit, which index the variances from its first
    // record.
    record += n;
  }
  close_unit_stream(c.d);
  // + Dup' Kacc Dup, halved.
  if (r > 0) {
    std::vector<double> kd(sz(r2) * sz(L));
    mat_mul(r2, r2, L, kacc.data(), dup.data(), kd.data());
    mat_mul_at_b_add(L, r2, L, dup.data(), kd.data(), info.data());
  }
  for (double& x : info) x /= 2.0;
  std::vector<double> cv;
  invert_symmetric(L, info, cv);

  auto se_of = [&](int k) {
    // A diagonal that is not positive gives -1e36 as a marker in place of a square root, and the
    // Z-ratio then prints as practically zero.
    const double x = cv[at(k, L, k)];
    return x > 0.0 ? std::sqrt(x) : -1e36;
  };
  rep_printf(e, "\n Model for level-1 variance\n");
  print_rule(e, 68);
  rep_printf(e, "                                      Standard\n");
  rep_printf(e, "    Parameter        Coefficient      Error       Z-ratio   P-value\n");
  print_rule(e, 68);
  for (int k = 0; k < h.k1; ++k) {
    const double se = se_of(taus + k);
    const double z = h.alpha[sz(k)] / se;
    rep_printf(e, " %s,alpha%d", h.names.at(sz(k)).data(), k);
    rep_printf(e, "%12.5lf    %10.6lf   %8.3lf     %5.3lf\n", h.alpha[sz(k)], se, z, p_value(z, 0.0, 0));
  }
  print_rule(e, 68);
  std::vector<double> tau_se(sz(r2), 0.0);
  pair = 0;
  for (int i = 0; i < r; ++i) {
    // The pairs are taken in the same lower-triangle order that filled dup; a different order
    // would attach errors to the wrong elements of Tau.
    for (int k = 0; k <= i; ++k, ++pair) tau_se[at(i, r, k)] = tau_se[at(k, r, i)] = se_of(pair);
  }
  return tau_se;
}

}  // namespace trv
