// Maximum-likelihood estimation of TRVN2: persons' occasions D within
// level-3 units with level-3 random effects Tau(beta).  Each unit's outcome
// vector has the covariance blockdiag(I_j D I_j') + Z Tau(beta) Z'; the
// unrestricted and structured models are fitted by Fisher scoring on that
// marginal likelihood, with step halving.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation.h"
#include "estimation/em.h"
#include "mdm.h"
#include "results.h"

namespace trv::trvn {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The records of one level-3 unit.
struct Unit {
  int rows = 0;
  std::vector<int> person_rows;  // n_j of each person
  std::vector<double> y, A, Z, I;  // rows; rows x F; rows x q; rows x T
};

bool invert(int n, const double* a, double* ainv, double* log_det = nullptr) {
  return invert_symmetric(n, a, ainv, n, log_det);
}

bool same_id(const GroupId& a, const GroupId& b, bool numeric) {
  return numeric ? a.number == b.number : std::strncmp(a.text.data(), b.text.data(), 12) == 0;
}

// The parameters of a model and how they make D and Tau(beta).
struct Model {
  int code = 0, T = 0, r = 0, q = 0, p = 0;
  std::vector<double> A, C;  // occasion design (T x r); log-linear design (T x (p + 1))
  int n() const {
    const int base = (code == 0 ? T * (T + 1) / 2 : r * (r + 1) / 2) + q * (q + 1) / 2;
    return base + (code == 0 ? 0 : code == 1 ? 1 : code == 2 ? T : code == 3 ? p + 1 : 2);
  }
  // D and Tau(beta) of theta; false when theta is not admissible.
  bool assemble(const std::vector<double>& th, std::vector<double>& D, std::vector<double>& tb) const {
    auto unpack = [](int m, const double* v, std::vector<double>& out) {
      out.assign(sz(m) * sz(m), 0.0);
      int c = 0;
      for (int i = 0; i < m; ++i)
        for (int k = 0; k <= i; ++k, ++c) out[sz(i * m + k)] = out[sz(k * m + i)] = v[c];
    };
    int at = 0;
    if (code == 0) {
      unpack(T, th.data(), D);
      at = T * (T + 1) / 2;
    } else {
      std::vector<double> tau;
      unpack(r, th.data(), tau);
      at = r * (r + 1) / 2;
      std::vector<double> at_(sz(T) * sz(r));
      mat_mul(T, r, r, A.data(), tau.data(), at_.data());
      D.assign(sz(T) * sz(T), 0.0);
      mat_mul_a_bt(T, r, T, at_.data(), A.data(), D.data());
      if (!positive_definite(r, tau.data())) return false;
    }
    unpack(q, th.data() + at, tb);
    at += q * (q + 1) / 2;
    if (code != 0) {
      for (int t = 0; t < T; ++t) {
        for (int u = 0; u < T; ++u) {
          double x = 0.0;
          if (code == 1 && t == u) x = th[sz(at)];
          if (code == 2 && t == u) x = th[sz(at + t)];
          if (code == 3 && t == u) {
            double s = 0.0;
            for (int k = 0; k <= p; ++k) s += th[sz(at + k)] * C[sz(t) * sz(p + 1) + sz(k)];
            if (s > 30.0) return false;
            x = std::exp(s);
          }
          if (code == 4) x = th[sz(at)] * std::pow(th[sz(at + 1)], std::abs(t - u));
          D[sz(t * T + u)] += x;
        }
      }
      if (code == 1 && !(th[sz(at)] > 0.0)) return false;
      if (code == 2)
        for (int t = 0; t < T; ++t)
          if (!(th[sz(at + t)] > 0.0)) return false;
      if (code == 4 && (!(th[sz(at)] > 0.0) || !(std::fabs(th[sz(at + 1)]) < 1.0))) return false;
    }
    std::vector<double> inv(sz(T) * sz(T));
    return invert(T, D.data(), inv.data()) && positive_definite(T, D.data()) && positive_definite(q, tb.data());
  }
};

struct ThreeLevel {
  std::vector<Unit> units;
  int T = 0, F = 0, q = 0;
  long N = 0;
};

// Sigma_k of a unit for D and Tau(beta).
void unit_sigma(const ThreeLevel& d, const Unit& u, const std::vector<double>& D, const std::vector<double>& tb,
                std::vector<double>& S) {
  const int n = u.rows, T = d.T, q = d.q;
  S.assign(sz(n) * sz(n), 0.0);
  int start = 0;
  std::vector<double> id(sz(T));
  for (int nj : u.person_rows) {
    for (int a = start; a < start + nj; ++a)
      for (int b = start; b < start + nj; ++b) {
        double x = 0.0;
        for (int t = 0; t < T; ++t)
          for (int s = 0; s < T; ++s) x += u.I[sz(a) * sz(T) + sz(t)] * D[sz(t * T + s)] * u.I[sz(b) * sz(T) + sz(s)];
        S[sz(a) * sz(n) + sz(b)] = x;
      }
    start += nj;
  }
  if (q == 0) return;
  std::vector<double> zt(sz(n) * sz(q));
  mat_mul(n, q, q, u.Z.data(), tb.data(), zt.data());
  mat_mul_a_bt_add(n, q, n, zt.data(), u.Z.data(), S.data());
}

// One evaluation at theta: gamma (GLS), L, score and information (n x n).
struct Evaluation {
  double L = 0.0;
  std::vector<double> gamma, gamma_cov, score, info;
};

bool evaluate(const ThreeLevel& d, const Model& m, const std::vector<double>& th, Evaluation& ev) {
  const int F = d.F, n = m.n();
  std::vector<double> D, tb;
  if (!m.assemble(th, D, tb)) return false;
  // Derivatives of D and Tau(beta) by central differences of the parameter map.
  std::vector<std::vector<double>> dD(sz(n)), dT(sz(n));
  for (int a = 0; a < n; ++a) {
    const double h = 1e-6 * std::max(1.0, std::fabs(th[sz(a)]));
    std::vector<double> up = th, dn = th, D1, D2, t1, t2;
    up[sz(a)] += h;
    dn[sz(a)] -= h;
    m.assemble(up, D1, t1);
    m.assemble(dn, D2, t2);
    if (D1.empty() || D2.empty()) return false;
    dD[sz(a)].resize(D1.size());
    dT[sz(a)].resize(t1.size());
    for (std::size_t k = 0; k < D1.size(); ++k) dD[sz(a)][k] = (D1[k] - D2[k]) / (2 * h);
    for (std::size_t k = 0; k < t1.size(); ++k) dT[sz(a)][k] = (t1[k] - t2[k]) / (2 * h);
  }
  std::vector<std::vector<double>> inverses(d.units.size());
  std::vector<double> ata(sz(F) * sz(F), 0.0), aty(sz(F), 0.0), S, va;
  double log_det_sum = 0.0;
  for (std::size_t k = 0; k < d.units.size(); ++k) {
    const Unit& u = d.units[k];
    unit_sigma(d, u, D, tb, S);
    std::vector<double>& inv = inverses[k];
    inv.assign(S.size(), 0.0);
    double ld = 0.0;
    if (!invert(u.rows, S.data(), inv.data(), &ld)) return false;
    log_det_sum += ld;
    va.assign(sz(u.rows) * sz(F), 0.0);
    mat_mul(u.rows, u.rows, F, inv.data(), u.A.data(), va.data());
    mat_mul_at_b_add(F, u.rows, F, u.A.data(), va.data(), ata.data());
    mat_mul_at_b_add(F, u.rows, 1, va.data(), u.y.data(), aty.data());
  }
  ev.gamma_cov.assign(sz(F) * sz(F), 0.0);
  if (!invert(F, ata.data(), ev.gamma_cov.data()) || !positive_definite(F, ev.gamma_cov.data())) return false;
  ev.gamma.assign(sz(F), 0.0);
  mat_mul(F, F, 1, ev.gamma_cov.data(), aty.data(), ev.gamma.data());
  ev.score.assign(sz(n), 0.0);
  ev.info.assign(sz(n) * sz(n), 0.0);
  double Q = 0.0;
  for (std::size_t k = 0; k < d.units.size(); ++k) {
    const Unit& u = d.units[k];
    const int rows = u.rows;
    std::vector<double> e(sz(rows)), P(sz(rows));
    for (int i = 0; i < rows; ++i) {
      double x = u.y[sz(i)];
      for (int g = 0; g < F; ++g) x -= u.A[sz(i) * sz(F) + sz(g)] * ev.gamma[sz(g)];
      e[sz(i)] = x;
    }
    const std::vector<double>& inv = inverses[k];
    mat_mul(rows, rows, 1, inv.data(), e.data(), P.data());
    for (int i = 0; i < rows; ++i) Q += e[sz(i)] * P[sz(i)];
    std::vector<std::vector<double>> M(sz(n));
    std::vector<double> dS, zero_tb(sz(d.q) * sz(d.q), 0.0);
    for (int a = 0; a < n; ++a) {
      unit_sigma(d, u, dD[sz(a)], dT[sz(a)], dS);
      std::vector<double> dp(sz(rows));
      mat_mul(rows, rows, 1, dS.data(), P.data(), dp.data());
      double quad = 0.0;
      for (int i = 0; i < rows; ++i) quad += P[sz(i)] * dp[sz(i)];
      M[sz(a)].assign(sz(rows) * sz(rows), 0.0);
      mat_mul(rows, rows, rows, inv.data(), dS.data(), M[sz(a)].data());
      ev.score[sz(a)] += 0.5 * (quad - mat_trace(rows, M[sz(a)].data(), rows));
    }
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b) {
        double tr = 0.0;
        for (int i = 0; i < rows; ++i)
          for (int j = 0; j < rows; ++j) tr += M[sz(a)][sz(i) * sz(rows) + sz(j)] * M[sz(b)][sz(j) * sz(rows) + sz(i)];
        ev.info[sz(a) * sz(n) + sz(b)] += 0.5 * tr;
        if (a != b) ev.info[sz(b) * sz(n) + sz(a)] += 0.5 * tr;
      }
  }
  ev.L = -0.5 * (static_cast<double>(d.N) * std::log(6.2831853) + log_det_sum + Q);
  return true;
}

// The data pass: units, designs, least squares.
void read_units(Engine& e, const Variant& v, RunSettings& s, ThreeLevel& d, MultiFit& f,
                std::vector<int>& term_random, std::vector<double>& person_level2) {
  MultiMdm& mdm = s.mdm;
  const int T = mdm.occasions, n1 = mdm.n1, n2 = mdm.n2, n3 = mdm.n3, P = s.coefficient_count();
  const int B = s.level2_term_count();
  d.T = f.T = T;
  f.P = P;
  f.J = static_cast<int>(mdm.persons);
  std::vector<int> term_coef, term_var;
  for (int p = 0; p < P; ++p)
    for (int k : s.l2_rows[sz(p)]) {
      term_coef.push_back(p);
      term_var.push_back(k);
    }
  d.F = 0;
  term_random.clear();
  for (int b = 0; b < B; ++b) {
    d.F += static_cast<int>(s.l3_rows[sz(b)].size());
    if (s.l3_fixed[sz(b)] == 0) term_random.push_back(b);
  }
  d.q = static_cast<int>(term_random.size());
  f.F = d.F;
  if (d.q < 1) {
    rep_printf(e, "You cannot run a model with no random beta effects!\n");
    error_stop(e);
  }
  std::vector<int> random;
  for (int p = 0; p < P; ++p)
    if (s.l2_fixed[sz(p)] == 0) random.push_back(p);
  f.r = static_cast<int>(random.size());
  if (f.r < 1) {
    rep_printf(e, "You cannot run a model with no random pi effects!\n");
    error_stop(e);
  }
  f.occasion_design.assign(sz(T) * sz(f.r), 0.0);
  for (int t = 0; t < T; ++t)
    for (int c = 0; c < f.r; ++c) {
      const int var = s.coefficients[sz(random[sz(c)])];
      double x = mdm.occasion_means[sz(t) * sz(n1 + 1) + sz(var)];
      if (var > 0 && s.l1_centering[sz(var)] != 0) x -= mdm.means[0][sz(var - 1)];
      f.occasion_design[sz(t) * sz(f.r) + sz(c)] = x;
    }
  // Persons, grouped by their level-3 unit.
  std::vector<PersonRecord> persons;
  std::vector<int> person_unit;
  const bool numeric = mdm.numeric_ids != 0;
  int unit = 0;
  PersonRecord rec;
  while (static_cast<long>(persons.size()) < mdm.persons && read_person(e, v, mdm, rec)) {
    if (!persons.empty() && !same_id(rec.level3_id, mdm.unit_ids[sz(unit)], numeric)) ++unit;
    if (unit >= static_cast<int>(mdm.unit_ids.size()) || !same_id(rec.level3_id, mdm.unit_ids[sz(unit)], numeric)) {
      con_printf(e, "Not a valid mdm file.\n");
      error_stop(e);
    }
    if (rec.count > T) fatal_error(e, 4, e.run.mdm_name);
    persons.push_back(rec);
    person_unit.push_back(unit);
  }
  const int K = static_cast<int>(mdm.unit_ids.size());
  // Unit means of the level-2 variables centred within units.
  std::vector<double> unit_mean(sz(K) * sz(n2), 0.0);
  std::vector<int> unit_count(sz(K), 0);
  for (std::size_t j = 0; j < persons.size(); ++j) {
    ++unit_count[sz(person_unit[j])];
    for (int k = 0; k < n2; ++k) unit_mean[sz(person_unit[j]) * sz(n2) + sz(k)] += persons[j].level2[sz(k)];
  }
  for (int u = 0; u < K; ++u)
    for (int k = 0; k < n2; ++k)
      if (unit_count[sz(u)] > 0) unit_mean[sz(u) * sz(n2) + sz(k)] /= unit_count[sz(u)];
  d.units.assign(sz(K), Unit());
  const int F = d.F, q = d.q;
  std::vector<double> ata(sz(F) * sz(F), 0.0), aty(sz(F), 0.0);
  d.N = 0;
  for (std::size_t j = 0; j < persons.size(); ++j) {
    const PersonRecord& pr = persons[j];
    const int k = person_unit[j];
    Unit& u = d.units[sz(k)];
    // The person's level-2 values as the model uses them.
    std::vector<double> l2(sz(n2));
    for (int var = 1; var <= n2; ++var) {
      double x = pr.level2[sz(var - 1)];
      if (s.l2_centering[sz(var)] == 1) x -= unit_mean[sz(k) * sz(n2) + sz(var - 1)];
      if (s.l2_centering[sz(var)] == 2) x -= mdm.means[1][sz(var - 1)];
      l2[sz(var - 1)] = x;
    }
    person_level2.insert(person_level2.end(), pr.level2.begin(), pr.level2.end());
    if (!s.graph_file.empty()) {
      for (int i = 0; i < pr.count; ++i)
        for (int var : s.coefficients)
          if (var > 0) f.graph_level1.push_back(pr.values[sz(i) * sz(n1) + sz(var - 1)]);
    }
    for (int i = 0; i < pr.count; ++i) {
      // Z row over all B terms: X_ip times the term's level-2 value.
      std::vector<double> zb(sz(B));
      for (int b = 0; b < B; ++b) {
        const int var = s.coefficients[sz(term_coef[sz(b)])];
        double x = 1.0;
        if (var > 0) {
          x = pr.values[sz(i) * sz(n1) + sz(var - 1)];
          if (s.l1_centering[sz(var)] == 1) x -= pr.means[sz(var - 1)];
          if (s.l1_centering[sz(var)] == 2) x -= mdm.means[0][sz(var - 1)];
        }
        zb[sz(b)] = x * (term_var[sz(b)] == 0 ? 1.0 : l2[sz(term_var[sz(b)] - 1)]);
      }
      std::vector<double> arow;
      for (int b = 0; b < B; ++b)
        for (int l3 : s.l3_rows[sz(b)]) {
          double w = 1.0;
          if (l3 > 0) {
            w = mdm.unit_values[sz(k) * sz(n3) + sz(l3 - 1)];
            if (s.l3_centering[sz(l3)] != 0) w -= mdm.means[2][sz(l3 - 1)];
          }
          arow.push_back(zb[sz(b)] * w);
        }
      u.A.insert(u.A.end(), arow.begin(), arow.end());
      for (int b : term_random) u.Z.push_back(zb[sz(b)]);
      u.I.insert(u.I.end(), pr.indicators.begin() + i * T, pr.indicators.begin() + (i + 1) * T);
      const double y = pr.values[sz(i) * sz(n1) + sz(s.outcome - 1)];
      u.y.push_back(y);
      for (int a = 0; a < F; ++a) {
        aty[sz(a)] += arow[sz(a)] * y;
        for (int b = 0; b < F; ++b) ata[sz(a) * sz(F) + sz(b)] += arow[sz(a)] * arow[sz(b)];
      }
    }
    u.rows += pr.count;
    u.person_rows.push_back(pr.count);
    d.N += pr.count;
  }
  (void)q;
  f.gamma.assign(sz(F), 0.0);
  f.gamma_cov.assign(sz(F) * sz(F), 0.0);
  if (!positive_definite(F, ata.data()) || !invert(F, ata.data(), f.gamma_cov.data())) fatal_error(e, 11);
  mat_mul(F, F, 1, f.gamma_cov.data(), aty.data(), f.gamma.data());
  // Degrees of freedom: K minus the term's gammas for a term with a level-3
  // random effect, else J minus the coefficient's terms.
  f.df.clear();
  for (int b = 0; b < B; ++b)
    for (std::size_t g = 0; g < s.l3_rows[sz(b)].size(); ++g)
      f.df.push_back(s.l3_fixed[sz(b)] == 0 ? K - static_cast<long>(s.l3_rows[sz(b)].size())
                                            : f.J - static_cast<long>(s.l2_rows[sz(term_coef[sz(b)])].size()));
}

// Least-squares starting values: Tau(beta)(0) from the units' b_k, and the
// persons' residual vectors at their occasions.
void start_values(const ThreeLevel& d, const MultiFit& f, std::vector<double>& tb, std::vector<double>& D0,
                  std::vector<double>& resid) {
  const int T = d.T, q = d.q, F = d.F;
  tb.assign(sz(q) * sz(q), 0.0);
  D0.assign(sz(T) * sz(T), 0.0);
  resid.clear();
  int used_units = 0, used_persons = 0;
  for (const Unit& u : d.units) {
    std::vector<double> e(sz(u.rows)), ztz(sz(q) * sz(q), 0.0), zte(sz(q), 0.0), inv(sz(q) * sz(q)), b(sz(q), 0.0);
    for (int i = 0; i < u.rows; ++i) {
      double x = u.y[sz(i)];
      for (int g = 0; g < F; ++g) x -= u.A[sz(i) * sz(F) + sz(g)] * f.gamma[sz(g)];
      e[sz(i)] = x;
    }
    mat_mul_at_b(q, u.rows, q, u.Z.data(), u.Z.data(), ztz.data());
    mat_mul_at_b(q, u.rows, 1, u.Z.data(), e.data(), zte.data());
    if (u.rows == 0 || !invert(q, ztz.data(), inv.data())) continue;
    mat_mul(q, q, 1, inv.data(), zte.data(), b.data());
    mat_mul_a_bt_add(q, 1, q, b.data(), b.data(), tb.data());
    ++used_units;
    mat_mul_sub(u.rows, q, 1, u.Z.data(), b.data(), e.data());
    int row = 0;
    for (int nj : u.person_rows) {
      std::vector<double> placed(sz(T), 0.0);
      for (int i = row; i < row + nj; ++i)
        for (int t = 0; t < T; ++t) placed[sz(t)] += u.I[sz(i) * sz(T) + sz(t)] * e[sz(i)];
      mat_mul_a_bt_add(T, 1, T, placed.data(), placed.data(), D0.data());
      resid.insert(resid.end(), placed.begin(), placed.end());
      ++used_persons;
      row += nj;
    }
  }
  if (used_units > 0) mat_scale(q, q, tb.data(), 1.0 / used_units, q);
  if (used_persons > 0) mat_scale(T, T, D0.data(), 1.0 / used_persons, T);
}

std::vector<double> pack(int m, const std::vector<double>& a) {
  std::vector<double> v;
  for (int i = 0; i < m; ++i)
    for (int k = 0; k <= i; ++k) v.push_back(a[sz(i * m + k)]);
  return v;
}

// Fisher scoring with step halving from theta; the report of every iteration.
void fit_model(Engine& e, RunSettings& s, const ThreeLevel& d, MultiFit& f, Reporter& rp, const Model& m,
               std::vector<double>& th, Level1Values* l1, const std::function<void(const std::vector<double>&)>& show) {
  const int n = m.n();
  IterationState it;
  Evaluation ev;
  f.L = missing_value;
  f.L_prev = missing_value;
  clear_interrupt_request();
  install_iteration_interrupt();
  for (int i = 1; i <= s.iterations && it.converged == 0; ++i) {
    if (!evaluate(d, m, th, ev)) {
      con_printf(e, "Invalid info, score, or likelihood\n");
      error_stop(e);
    }
    m.assemble(th, f.D, f.tau_beta);
    f.L_prev = f.L;
    f.L = ev.L;
    f.gamma = ev.gamma;
    f.gamma_cov = ev.gamma_cov;
    std::vector<double> inv(sz(n) * sz(n)), inc(sz(n));
    bool at_limit = false;
    if (!invert(n, ev.info.data(), inv.data())) {
      con_printf(e, "Invalid info, score, or likelihood\n");
      error_stop(e);
    }
    f.info_inverse = inv;
    mat_mul(n, n, 1, inv.data(), ev.score.data(), inc.data());
    bool accepted = false;
    for (int trial = 0; trial < 15 && !accepted; ++trial) {
      std::vector<double> next = th, D, tb;
      for (int a = 0; a < n; ++a) next[sz(a)] += inc[sz(a)];
      if (m.assemble(next, D, tb)) {
        th = next;
        accepted = true;
      } else {
        for (double& x : inc) x *= 0.5;
      }
    }
    if (!accepted) {
      // No admissible step: the estimates so far are shown and the run ends.
      con_printf(e, "Unable to compute valid new phi.\n");
      rep_printf(e, "\n\nUnable to compute valid new phi.\n");
      rp.print_labelled_matrix(d.T, d.T, f.D.data(), rp.occasion_names(), "D", d.T);
      rp.print_tau_correlations(d.T, f.D.data(), rp.occasion_names(), "D", d.T);
      rp.print_tau_matrix(f.tau_beta.data(), "Tau(beta)");
      error_stop(e);
    } else {
      check_convergence(s, it, i, f.L, f.L_prev);
      check_keyboard(e, it);
      at_limit = iteration_limit_reached(e, s, it, i);
    }
    m.assemble(th, f.D, f.tau_beta);
    show(th);
    it.push(i, f.L);
    const bool last = at_limit || it.converged != 0 || i == s.iterations;
    auto information = [&] {
      Evaluation now;
      if (!evaluate(d, m, th, now)) return 0;
      std::vector<double> ninv(sz(n) * sz(n));
      if (!invert(n, now.info.data(), ninv.data())) return 0;
      f.info_inverse = ninv;
      return 1;
    };
    rp.report_covariance_iteration(i, m.code, it, last, f.L, information, l1);
    if (at_limit) break;
  }
}

}  // namespace

void estimate_trvn2(Engine& e, const Variant& v, RunSettings& s) {
  ThreeLevel d;
  MultiFit f;
  std::vector<int> term_random;
  std::vector<double> person_level2;
  read_units(e, v, s, d, f, term_random, person_level2);
  f.q = d.q;
  Reporter rp(e, v, s, f);
  std::vector<double> tb0, D0, resid;
  start_values(d, f, tb0, D0, resid);
  const int T = d.T, q = d.q, r = f.r;
  Model m;
  m.T = T;
  m.r = r;
  m.q = q;
  m.A = f.occasion_design;
  if (s.skip_unrestricted == 0) {
    rep_printf(e, "\f OUTPUT FOR UNRESTRICTED MODEL\n\n");
    rp.print_model_equations(0);
    rp.print_fixed_effects(0);
    rp.print_labelled_matrix(T, T, D0.data(), rp.occasion_names(), "D(0)", T);
    f.q = q;
    rp.print_tau_matrix(tb0.data(), "Tau(beta)(0)");
    std::vector<double> inv(sz(T) * sz(T));
    if (!invert(T, D0.data(), inv.data()) || !positive_definite(T, D0.data())) {
      fix_up_tau(e, rp, T, D0.data(), s.fixtau2 == 5 ? 0 : static_cast<int>(s.fixtau2), rp.occasion_names());
    }
    if (!invert(q, tb0.data(), inv.data()) || !positive_definite(q, tb0.data())) {
      fix_up_tau(e, rp, q, tb0.data(), s.fixtau3 == 5 ? 0 : static_cast<int>(s.fixtau3), rp.random_names());
    }
    if (!e.report.is_console) {
      con_printf(e, "Starting values computed.  Iterations begun.\n");
      con_printf(e, "Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
    }
    m.code = 0;
    std::vector<double> th = pack(T, D0), tbp = pack(q, tb0);
    th.insert(th.end(), tbp.begin(), tbp.end());
    fit_model(e, s, d, f, rp, m, th, nullptr, [](const std::vector<double>&) {});
    rp.print_fixed_effects(1);
    rp.print_deviance_statistics(f.F + m.n(), f.L);
    rp.fit[0] = {-2.0 * f.L, static_cast<long>(f.F + m.n())};
  }
  if (s.analysis_type > 0) {
    std::vector<double> tb_h, th_h;
    double s2 = 0.0;
    std::vector<double> tau(sz(r) * sz(r), 0.0);
    {
      // Homogeneous starting values from the persons' residual vectors.
      const std::vector<double>& A = f.occasion_design;
      std::vector<double> ata(sz(r) * sz(r)), inv(sz(r) * sz(r));
      mat_mul_at_b(r, T, r, A.data(), A.data(), ata.data());
      if (!invert(r, ata.data(), inv.data())) {
        con_printf(e, "Unable to invert Z'Z\n");
        error_stop(e);
      }
      std::vector<double> H(sz(r) * sz(T)), b(sz(r)), y(sz(T));
      mat_mul_a_bt(r, r, T, inv.data(), A.data(), H.data());
      const int persons = static_cast<int>(resid.size() / sz(T));
      for (int j = 0; j < persons; ++j) {
        std::copy_n(resid.data() + sz(j) * sz(T), T, y.data());
        mat_mul(r, T, 1, H.data(), y.data(), b.data());
        mat_mul_a_bt_add(r, 1, r, b.data(), b.data(), tau.data());
        mat_mul_sub(T, r, 1, A.data(), b.data(), y.data());
        for (double x : y) s2 += x * x;
      }
      if ((T - r) * persons <= 0) {
        rep_printf(e, "\nThe number of random effects cannot equal or exceed the number of timepoints!\n");
        error_stop(e);
      }
      mat_scale(r, r, tau.data(), 1.0 / persons, r);
      s2 /= static_cast<double>((T - r) * persons);
    }
    std::vector<double> tb_start = s.skip_unrestricted == 0 ? f.tau_beta : tb0;
    static const char* const headings[] = {
        "", "\f OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE\n",
        "\f OUTPUT FOR RANDOM EFFECTS MODEL WITH HETEROGENEOUS LEVEL-1 VARIANCE\n",
        "\f OUTPUT FOR RANDOM EFFECTS MODEL FOR LOG-LINEAR MODEL FOR LEVEL-1 VARIANCE\n",
        "\f OUTPUT FOR RANDOM EFFECTS MODEL FIRST-ORDER AUTOREGRESSIVE MODEL\n FOR LEVEL-1 VARIANCE\n"};
    static const char* const starts[] = {"", "\nStarting homogeneous level-1 variance iterations.\n\n",
                                         "\nStarting heterogeneous level-1 variance iterations.\n\n",
                                         "\nStarting log-linear level-1 variance iterations.\n\n",
                                         "\nStarting autoregressive level-1 variance iterations.\n\n"};
    Level1Values l1;
    std::vector<double> th;
    for (int code : {1, s.analysis_type}) {
      if (code == 1 && th.size() > 0) break;
      m.code = code;
      if (code == 3) {
        const int n1 = s.mdm.n1;
        std::vector<int> vars = {0};
        for (int var = 1; var < static_cast<int>(s.c_set.size()); ++var)
          if (s.c_set[sz(var)] != 0) vars.push_back(var);
        m.p = static_cast<int>(vars.size()) - 1;
        m.C.assign(sz(T) * vars.size(), 0.0);
        for (int t = 0; t < T; ++t)
          for (std::size_t k = 0; k < vars.size(); ++k) {
            double x = s.mdm.occasion_means[sz(t) * sz(n1 + 1) + sz(vars[k])];
            if (vars[k] > 0 && s.l1_centering[sz(vars[k])] != 0) x -= s.mdm.means[0][sz(vars[k] - 1)];
            m.C[sz(t) * vars.size() + k] = x;
          }
      }
      rep_printf(e, "%s", headings[code]);
      con_printf(e, "%s", starts[code]);
      rp.print_model_equations(code);
      std::vector<double> tail;
      if (code == 1) {
        th = pack(r, tau);
        const std::vector<double> tbp = pack(q, tb_start);
        th.insert(th.end(), tbp.begin(), tbp.end());
        th.push_back(s2);
      } else {
        const double hs2 = th.back();
        th.pop_back();
        if (code == 2) th.insert(th.end(), sz(T), hs2);
        if (code == 3) {
          th.push_back(std::log(hs2));
          th.insert(th.end(), sz(m.p), 0.0);
        }
        if (code == 4) {
          th.push_back(hs2);
          th.push_back(0.0);
        }
      }
      const int nt = r * (r + 1) / 2 + q * (q + 1) / 2;
      auto show = [&](const std::vector<double>& now) {
        l1.code = code;
        l1.tau.assign(sz(r) * sz(r), 0.0);
        int c = 0;
        for (int a = 0; a < r; ++a)
          for (int b = 0; b <= a; ++b, ++c) l1.tau[sz(a * r + b)] = l1.tau[sz(b * r + a)] = now[sz(c)];
        l1.sigma2.clear();
        l1.alpha.clear();
        if (code == 1 || code == 4) l1.sigma2 = {now[sz(nt)]};
        if (code == 2) l1.sigma2.assign(now.begin() + nt, now.end());
        if (code == 3) {
          l1.alpha.assign(now.begin() + nt, now.end());
          for (int t = 0; t < T; ++t) {
            double x = 0.0;
            for (int k = 0; k <= m.p; ++k) x += l1.alpha[sz(k)] * m.C[sz(t) * sz(m.p + 1) + sz(k)];
            l1.sigma2.push_back(std::exp(x));
          }
        }
        if (code == 4) l1.rho = now[sz(nt + 1)];
      };
      fit_model(e, s, d, f, rp, m, th, &l1, show);
      rp.print_fixed_effects(1);
      rp.print_deviance_statistics(f.F + m.n(), f.L);
      const int slot = (code == 1 ? 1 : 2) - (s.skip_unrestricted != 0 ? 1 : 0);
      rp.fit[slot] = {-2.0 * f.L, static_cast<long>(f.F + m.n())};
      if (s.hypotheses_given != 0) rp.test_contrasts();
      if (code == s.analysis_type) break;
    }
  }
  if (!s.graph_file.empty()) {
    write_graph_file(e, v, s, f, person_level2, static_cast<int>(person_level2.size() / sz(std::max(1, s.mdm.n2))));
  }
  if (s.analysis_type == 0) {
    if (s.hypotheses_given != 0) rp.test_contrasts();
  } else {
    rp.print_model_fit_summary();
  }
}

}  // namespace trv::trvn
