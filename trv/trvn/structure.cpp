// The structured level-1 covariance models of TRVN: D = A Tau A' + S fitted
// by Fisher scoring with step halving.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/console.h"
#include "base/fatal.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_point.h"
#include "estimation.h"
#include "estimation/em.h"
#include "lvr.h"
#include "results.h"
#include "structure.h"

namespace trv::trvn {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

bool invertible(int n, const double* a) {
  std::vector<double> inv(sz(n) * sz(n));
  return invert_symmetric(n, a, inv.data(), n);
}

}  // namespace

bool likelihood_lowered(double L, double before) {
  if (!std::isfinite(L)) return true;
  return 100.0 * (before - L) / std::fabs(before) >= 1e-10;
}

bool halve_lowering_step(std::vector<double>& step, const MultiFit& f, double before,
                         const std::function<bool(const std::vector<double>&)>& retry) {
  for (int h = 0; h < 15; ++h) {
    for (double& x : step) x *= 0.5;
    if (!retry(step)) return false;
    if (!likelihood_lowered(f.L, before)) return true;
  }
  return false;
}

int observed_newton_steps(MultiFit& f, const ProfileSteps& p) {
  const double first = f.L;
  bool settled = false;
  // the widths of the differences: a thousandth of the standard errors of the expected
  // information at first, then of each parameter's conditional standard deviation in the
  // observed one (the standard errors along a ridge would reach far across it)
  std::vector<double> width;
  for (int step_count = 0; step_count < 100 && !settled; ++step_count) {
    if (!p.evaluate()) break;
    const auto back = p.keep();
    const std::vector<double> theta = p.values(), score = f.score, fisher = f.info_inverse;
    const double L0 = f.L;
    const int n = static_cast<int>(theta.size());
    std::vector<double> H(sz(n) * sz(n)), plus, minus;
    bool ok = true;
    if (width.size() != sz(n)) {
      width.assign(sz(n), 0.0);
      for (int k = 0; k < n; ++k) width[sz(k)] = std::sqrt(std::max(fisher[sz(k) * sz(n) + sz(k)], 0.0));
    }
    for (int k = 0; k < n && ok; ++k) {
      const double h = 1e-3 * width[sz(k)];
      for (int side = 0; side < 2 && ok; ++side) {
        std::vector<double> t = theta;
        t[sz(k)] += side == 0 ? h : -h;
        ok = h > 0.0 && p.set(t) && p.evaluate();
        (side == 0 ? plus : minus) = f.score;
      }
      for (int m = 0; m < n && ok; ++m) H[sz(m) * sz(n) + sz(k)] = -(plus[sz(m)] - minus[sz(m)]) / (2.0 * h);
    }
    back();
    if (!ok || !p.set(theta)) break;
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < a; ++b) {
        const double v = 0.5 * (H[sz(a) * sz(n) + sz(b)] + H[sz(b) * sz(n) + sz(a)]);
        H[sz(a) * sz(n) + sz(b)] = H[sz(b) * sz(n) + sz(a)] = v;
      }
    }
    std::vector<double> inverse(sz(n) * sz(n)), delta(sz(n));
    // where the observed information is not positive definite, the expected one's step
    const bool observed = invert_information(n, H.data(), inverse.data());
    if (!observed && !p.expected_steps) break;
    mat_mul(n, n, 1, observed ? inverse.data() : fisher.data(), score.data(), delta.data());
    double largest = observed ? 0.0 : HUGE_VAL;
    for (int k = 0; k < n && observed; ++k) {
      const double v = inverse[sz(k) * sz(n) + sz(k)];
      largest = std::max(largest, v > 0.0 ? std::fabs(delta[sz(k)]) / std::sqrt(v) : HUGE_VAL);
      const double curvature = H[sz(k) * sz(n) + sz(k)];
      if (curvature > 0.0) width[sz(k)] = 1.0 / std::sqrt(curvature);
    }
    bool better = false;
    for (int halving = 0; halving < 30 && !better; ++halving) {
      std::vector<double> t = theta;
      for (int k = 0; k < n; ++k) t[sz(k)] += delta[sz(k)];
      better = p.set(t) && p.evaluate() && !likelihood_lowered(f.L, L0);
      if (!better) {
        back();
        for (double& x : delta) x *= 0.5;
      }
    }
    if (!better) {
      (void)p.set(theta);
      back();
      break;
    }
    settled = largest < 1e-6;
  }
  (void)p.evaluate();
  if (!(f.L > first) || likelihood_lowered(f.L, first)) return 0;
  return settled ? 2 : 1;
}

std::vector<double> loglinear_design(const RunSettings& s, int T) {
  const int n1 = s.mdm.n1;
  std::vector<int> vars = {0};
  for (int var = 1; var < static_cast<int>(s.c_set.size()); ++var)
    if (s.c_set[sz(var)] != 0) vars.push_back(var);
  const int c = static_cast<int>(vars.size());
  std::vector<double> C(sz(T) * sz(c));
  for (int t = 0; t < T; ++t)
    for (int k = 0; k < c; ++k) {
      const int var = vars[sz(k)];
      double x = s.mdm.occasion_means[sz(t) * sz(n1 + 1) + sz(var)];
      if (var > 0 && s.l1_centering[sz(var)] != 0) x -= s.mdm.means[0][sz(var - 1)];
      C[sz(t) * sz(c) + sz(k)] = x;
    }
  return C;
}

void Structure::set_up(const RunSettings& s, int structure, int occasions, int random, int q) {
  code = structure;
  T = occasions;
  r = random;
  nt = r * (r + 1) / 2;
  first = nt + q * (q + 1) / 2;
  if (code == 3) {
    C = loglinear_design(s, T);
    p = static_cast<int>(C.size() / sz(T)) - 1;
  }
  n = first + (code == 1 ? 1 : code == 2 ? T : code == 3 ? p + 1 : 2);
}

void Structure::start_from_homogeneous(const Level1Values& homogeneous) {
  l1 = homogeneous;
  const double s2 = l1.sigma2[0];
  if (code == 2 || code == 3) l1.sigma2.assign(sz(T), s2);
  if (code == 3) {
    l1.alpha.assign(sz(p + 1), 0.0);
    l1.alpha[0] = std::log(s2);
  }
  if (code == 4) l1.rho = 0.0;
}

void Structure::level1_matrix(std::vector<double>& S) const {
  S.assign(sz(T) * sz(T), 0.0);
  for (int t = 0; t < T; ++t) {
    for (int u = 0; u < T; ++u) {
      double x = 0.0;
      if (code == 4) {
        x = l1.sigma2[0] * std::pow(l1.rho, std::abs(t - u));
      } else if (t == u) {
        x = code == 1 ? l1.sigma2[0] : l1.sigma2[sz(t)];
      }
      S[sz(t * T + u)] = x;
    }
  }
}

void Structure::build_d(const std::vector<double>& A, std::vector<double>& D) const {
  std::vector<double> at(sz(T) * sz(r));
  mat_mul(T, r, r, A.data(), l1.tau.data(), at.data());
  D.assign(sz(T) * sz(T), 0.0);
  mat_mul_a_bt(T, r, T, at.data(), A.data(), D.data());
  std::vector<double> S;
  level1_matrix(S);
  mat_add(T, T, D.data(), S.data(), D.data());
}

void Structure::level1_derivatives(std::vector<double>& G) const {
  const int f0 = first;
  for (int row = 0; row < T * T; ++row)
    for (int c = f0; c < n; ++c) G[sz(row) * sz(n) + sz(c)] = 0.0;
  for (int t = 0; t < T; ++t) {
    for (int u = 0; u < T; ++u) {
      const int row = t * T + u;
      const int k = std::abs(t - u);
      if (code == 1 && t == u) G[sz(row) * sz(n) + sz(f0)] = 1.0;
      if (code == 2 && t == u) G[sz(row) * sz(n) + sz(f0 + t)] = 1.0;
      if (code == 3 && t == u) {
        for (int a = 0; a <= p; ++a) G[sz(row) * sz(n) + sz(f0 + a)] = l1.sigma2[sz(t)] * C[sz(t) * sz(p + 1) + sz(a)];
      }
      if (code == 4) {
        G[sz(row) * sz(n) + sz(f0)] = std::pow(l1.rho, k);
        G[sz(row) * sz(n) + sz(f0 + 1)] = k == 0 ? 0.0 : k * std::pow(l1.rho, k - 1) * l1.sigma2[0];
      }
    }
  }
}

void Structure::tau_derivatives(const std::vector<double>& A, std::vector<double>& G) const {
  const std::vector<double> dup = build_duplication_matrix(r);
  std::vector<double> aa(sz(T) * sz(T) * sz(r) * sz(r));
  mat_kronecker(T, r, T, r, A.data(), A.data(), aa.data(), r, r * r);
  std::vector<double> tcols(sz(T) * sz(T) * sz(nt));
  mat_mul(T * T, r * r, nt, aa.data(), dup.data(), tcols.data());
  for (int row = 0; row < T * T; ++row)
    for (int c = 0; c < nt; ++c) G[sz(row) * sz(n) + sz(c)] = tcols[sz(row) * sz(nt) + sz(c)];
}

bool start_homogeneous_variance(Engine& e, MultiFit& f, Structure& st) {
  const int T = f.T, r = f.r;
  const std::vector<double>& A = f.occasion_design;
  std::vector<double> ata(sz(r) * sz(r)), inv(sz(r) * sz(r)), work(std::max<std::size_t>(sz(r) * sz(r + 1) / 2, 3));
  mat_mul_at_b(r, T, r, A.data(), A.data(), ata.data());
  if (sym_inverse_packed(r, ata.data(), inv.data(), work.data(), r, r) != 0) {
    con_printf(e, "Unable to invert Z'Z\n");
    return false;
  }
  std::vector<double> H(sz(r) * sz(T));
  mat_mul_a_bt(r, r, T, inv.data(), A.data(), H.data());
  std::vector<double> tau(sz(r) * sz(r), 0.0), b(sz(r)), y(sz(T));
  double sigma2 = 0.0;
  long persons = 0;
  for (int j = 0; j < f.J; ++j) {
    std::copy_n(f.residuals.data() + sz(j) * sz(T), T, y.data());
    if (y[0] == missing_value) continue;
    ++persons;
    mat_mul(r, T, 1, H.data(), y.data(), b.data());
    mat_mul_a_bt_add(r, 1, r, b.data(), b.data(), tau.data());
    mat_mul_sub(T, r, 1, A.data(), b.data(), y.data());
    for (double x : y) sigma2 += x * x;
  }
  const double dfs = static_cast<double>(T - r) * static_cast<double>(persons);
  if (!(dfs > 0.0)) {
    rep_printf(e, "\nThe number of random effects cannot equal or exceed the number of timepoints!\n");
    error_stop(e);
  }
  mat_scale(r, r, tau.data(), 1.0 / static_cast<double>(persons), r);
  st.l1.tau = tau;
  st.l1.sigma2 = {sigma2 / dfs};
  return true;
}

namespace {

// Why no acceptable increment was found: Tau, a variance of level 1, rho
// or D would leave the parameter space, or no step raises the likelihood.
enum class Refusal { none, tau, level1, rho, d };

// One Fisher increment applied with up to 15 halvings; false when all fail
// (`why` then names the part that could not be kept valid).
bool apply_increment(MultiFit& f, Structure& st, std::vector<double> inc, Refusal* why = nullptr,
                     std::vector<int>* zero_occasions = nullptr) {
  const int r = st.r, T = st.T;
  Refusal last = Refusal::none;
  if (zero_occasions != nullptr) zero_occasions->clear();
  for (int trial = 0; trial < 15; ++trial) {
    const Level1Values saved = st.l1;
    last = Refusal::tau;
    int c = 0;
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b, ++c) {
        st.l1.tau[sz(a * r + b)] += inc[sz(c)];
        if (a != b) st.l1.tau[sz(b * r + a)] += inc[sz(c)];
      }
    if (!positive_definite(r, st.l1.tau.data())) {
      st.l1 = saved;
      for (int k = 0; k < st.nt; ++k) inc[sz(k)] *= 0.5;
      continue;
    }
    bool bad = false, rho_out = false;
    if (st.code == 1) {
      st.l1.sigma2[0] += inc[sz(st.nt)];
      if (!(st.l1.sigma2[0] > 0.0)) {
        bad = true;
        inc[sz(st.nt)] *= 0.5;
      }
    } else if (st.code == 2) {
      if (zero_occasions != nullptr) zero_occasions->clear();
      for (int t = 0; t < T; ++t) {
        st.l1.sigma2[sz(t)] = stepped_variance(st.l1.sigma2[sz(t)], inc[sz(st.nt + t)]);
        if (!(st.l1.sigma2[sz(t)] > 0.0)) {
          bad = true;
          if (zero_occasions != nullptr) zero_occasions->push_back(t);
        }
      }
      if (bad)
        for (int t = 0; t < T; ++t) inc[sz(st.nt + t)] *= 0.5;
    } else if (st.code == 3) {
      for (int a = 0; a <= st.p; ++a) st.l1.alpha[sz(a)] += inc[sz(st.nt + a)];
      for (int t = 0; t < T && !bad; ++t) {
        double x = 0.0;
        for (int a = 0; a <= st.p; ++a) x += st.l1.alpha[sz(a)] * st.C[sz(t) * sz(st.p + 1) + sz(a)];
        st.l1.sigma2[sz(t)] = std::exp(x);
        if (!(st.l1.sigma2[sz(t)] > 0.0)) bad = true;
      }
      if (bad)
        for (int a = 0; a <= st.p; ++a) inc[sz(st.nt + a)] *= 0.5;
    } else {
      st.l1.sigma2[0] += inc[sz(st.nt)];
      st.l1.rho += inc[sz(st.nt + 1)];
      if (!(st.l1.sigma2[0] > 0.0)) {
        bad = true;
        inc[sz(st.nt)] *= 0.5;
      } else if (!(std::fabs(st.l1.rho) < 1.0)) {
        bad = true;
        rho_out = true;
        inc[sz(st.nt + 1)] *= 0.5;
      }
    }
    last = rho_out ? Refusal::rho : Refusal::level1;
    if (bad) {
      st.l1 = saved;
      continue;
    }
    last = Refusal::d;
    std::vector<double> D;
    st.build_d(f.occasion_design, D);
    if (!invertible(T, D.data()) || !positive_definite(T, D.data())) {
      st.l1 = saved;
      for (double& x : inc) x *= 0.5;
      continue;
    }
    f.D = D;
    return true;
  }
  if (why != nullptr) *why = last;
  return false;
}

// The failure and its cause, on the report and the console; `zero_occasions` names the
// occasions whose variance the heterogeneous model takes to 0.
void report_no_acceptable_estimates(Engine& e, Refusal why, const std::vector<std::string>& zero_occasions = {}) {
  rep_printf(e,
             "\nThe Fisher scoring algorithm is unable to produce acceptable estimates of the\n"
             "variance-covariance components. It is possible that the model you have fit\n"
             "is too complex for the data at hand.\n");
  const char* cause = "";
  switch (why) {
    case Refusal::tau:
      cause = "Unable to compute a positive definite new Tau: the likelihood rises towards a singular Tau.\n";
      break;
    case Refusal::level1:
      cause = "Unable to compute valid new phi.\nA level-1 variance would not be positive.\n";
      break;
    case Refusal::rho:
      cause = "Unable to compute valid new phi.\nThe autocorrelation rho would reach 1 or -1.\n";
      break;
    case Refusal::d:
      cause = "Unable to compute a positive definite new D.\n";
      break;
    case Refusal::none:
      cause = "Unable to find a step that does not lower the likelihood.\n";
      break;
  }
  std::string said = cause;
  if (why == Refusal::level1 && !zero_occasions.empty()) {
    std::string list;
    for (std::size_t k = 0; k < zero_occasions.size(); ++k) {
      list += std::string(k == 0 ? "" : k + 1 == zero_occasions.size() ? " and " : ", ") + zero_occasions[k];
    }
    said += format_text("The likelihood rises towards a level-1 variance of 0 for occasion%s %s, the boundary of\n"
                        "the parameter space: fit the homogeneous, AR(1) or unrestricted model instead, or leave\n"
                        "the occasion%s out of the data.\n",
                        zero_occasions.size() > 1 ? "s" : "", list.c_str(), zero_occasions.size() > 1 ? "s" : "");
  }
  rep_printf(e, "%s", said.c_str());
  if (!e.report.is_console) con_printf(e, "%s", said.c_str());
}

// Eigenvalues (ascending) and eigenvectors (columns of `vectors`, n x n) of
// the symmetric n x n matrix a, by Jacobi rotations.
void symmetric_eigen(int n, std::vector<double> a, std::vector<double>& values, std::vector<double>& vectors) {
  vectors.assign(sz(n) * sz(n), 0.0);
  for (int i = 0; i < n; ++i) vectors[sz(i) * sz(n) + sz(i)] = 1.0;
  auto A = [&](int i, int j) -> double& { return a[sz(i) * sz(n) + sz(j)]; };
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) off += A(i, j) * A(i, j);
    if (off == 0.0) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        // An element below the rounding of its diagonal is 0 (and its
        // rotation angle would overflow).
        if (std::fabs(A(p, q)) <= 1e-20 * (std::fabs(A(p, p)) + std::fabs(A(q, q)))) {
          A(p, q) = 0.0;
          A(q, p) = 0.0;
          continue;
        }
        const double theta = (A(q, q) - A(p, p)) / (2.0 * A(p, q));
        const double t = std::fabs(theta) > 1e100 ? 0.5 / theta
                                                  : (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = A(k, p), akq = A(k, q);
          A(k, p) = c * akp - sn * akq;
          A(k, q) = sn * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = A(p, k), aqk = A(q, k);
          A(p, k) = c * apk - sn * aqk;
          A(q, k) = sn * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          double* v = vectors.data() + sz(k) * sz(n);
          const double vp = v[p], vq = v[q];
          v[p] = c * vp - sn * vq;
          v[q] = sn * vp + c * vq;
        }
      }
  }
  std::vector<int> order(sz(n));
  for (int i = 0; i < n; ++i) order[sz(i)] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return A(x, x) < A(y, y); });
  std::vector<double> sorted(sz(n) * sz(n));
  values.assign(sz(n), 0.0);
  for (int k = 0; k < n; ++k) {
    values[sz(k)] = A(order[sz(k)], order[sz(k)]);
    for (int i = 0; i < n; ++i) sorted[sz(i) * sz(n) + sz(k)] = vectors[sz(i) * sz(n) + sz(order[sz(k)])];
  }
  vectors = sorted;
}

}  // namespace

double stepped_variance(double variance, double increment) {
  const double x = variance * std::exp(increment / variance);
  return std::isfinite(x) ? x : -1.0;
}

void start_inside(int m, std::vector<double>& tau, const std::vector<double>& fallback) {
  if (positive_definite(m, tau.data())) return;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      double& x = tau[sz(a * m + b)];
      if (a != b) x = 0.0;
      if (a == b && !(x > 0.0)) x = fallback[sz(a * m + a)];
    }
}

namespace {

// The ascent of heterogeneous_without_tau from the occasions' inverse variances `weight`.
double ascent_from(int T, int F, long N, double log_2pi_n, const OccasionRecords& records,
                   const std::vector<long>& count, std::vector<double> weight) {
  std::vector<double> gamma(sz(F), 0.0), sum(sz(T));
  double L = missing_value;
  for (int step = 0; step < 10000; ++step) {
    // The gammas by least squares weighted by the occasions' inverse variances.
    std::vector<double> xtx(sz(F) * sz(F), 0.0), xty(sz(F), 0.0), inverse(sz(F) * sz(F));
    records([&](int t, double y, const double* a) {
      const double w = weight[sz(t)];
      for (int k = 0; k < F; ++k) {
        xty[sz(k)] += w * a[k] * y;
        for (int l = 0; l < F; ++l) xtx[sz(k) * sz(F) + sz(l)] += w * a[k] * a[l];
      }
    });
    if (!invert_information(F, xtx.data(), inverse.data())) return missing_value;
    mat_mul(F, F, 1, inverse.data(), xty.data(), gamma.data());
    // Each occasion's variance: its mean squared residual.
    std::fill(sum.begin(), sum.end(), 0.0);
    records([&](int t, double y, const double* a) {
      for (int k = 0; k < F; ++k) y -= a[k] * gamma[sz(k)];
      sum[sz(t)] += y * y;
    });
    double log_det = 0.0;
    for (int t = 0; t < T; ++t) {
      if (count[sz(t)] == 0) continue;
      const double variance = sum[sz(t)] / static_cast<double>(count[sz(t)]);
      if (!(variance > 0.0) || !std::isfinite(variance)) return missing_value;
      weight[sz(t)] = 1.0 / variance;
      log_det += static_cast<double>(count[sz(t)]) * std::log(variance);
    }
    const double now = -0.5 * (log_det + static_cast<double>(N) + log_2pi_n);
    // Each step rises; it ends where the rise is lost in rounding.
    if (L != missing_value && now - L <= 1e-12 * (1.0 + std::fabs(now))) return std::max(now, L);
    L = now;
  }
  return L;
}

}  // namespace

double heterogeneous_without_tau(int T, int F, long N, double log_2pi_n, const OccasionRecords& records) {
  if (F == 0 || N <= 0) return missing_value;
  // This likelihood too may have several maxima: the ascent starts from equal variances and from
  // each occasion's variance of the outcome about its mean, and the higher maximum counts.
  std::vector<long> count(sz(T), 0);
  std::vector<double> mean(sz(T), 0.0), spread(sz(T), 0.0);
  records([&](int t, double y, const double*) {
    ++count[sz(t)];
    mean[sz(t)] += y;
  });
  for (int t = 0; t < T; ++t)
    if (count[sz(t)] > 0) mean[sz(t)] /= static_cast<double>(count[sz(t)]);
  records([&](int t, double y, const double*) { spread[sz(t)] += (y - mean[sz(t)]) * (y - mean[sz(t)]); });
  std::vector<double> own(sz(T), 1.0);
  for (int t = 0; t < T; ++t) {
    if (count[sz(t)] == 0) continue;
    if (!(spread[sz(t)] > 0.0)) return missing_value;
    own[sz(t)] = static_cast<double>(count[sz(t)]) / spread[sz(t)];
  }
  const double from_equal = ascent_from(T, F, N, log_2pi_n, records, count, std::vector<double>(sz(T), 1.0));
  const double from_own = ascent_from(T, F, N, log_2pi_n, records, count, own);
  if (from_equal == missing_value) return from_own;
  if (from_own == missing_value) return from_equal;
  return std::max(from_equal, from_own);
}

double heterogeneous_without_tau(const MultiFit& f) {
  const int T = f.T, F = f.F;
  return heterogeneous_without_tau(T, F, f.N, f.log_2pi_n, [&](const OccasionRecord& record) {
    for (int j = 0; j < f.J; ++j) {
      const double* a = f.design.data() + sz(j) * sz(T) * sz(F);
      const double* ind = f.indicators.data() + sz(j) * sz(T) * sz(T);
      for (int i = 0; i < f.counts[sz(j)]; ++i)
        for (int t = 0; t < T; ++t)
          if (ind[sz(i) * sz(T) + sz(t)] != 0.0) record(t, f.outcomes[sz(j) * sz(T) + sz(i)], a + sz(i) * sz(F));
    }
  });
}

bool higher_maximum_elsewhere(Engine& e, double other, double L) {
  // (a rise below 1e-5 would not show in the printed deviance)
  if (other == missing_value || !(other - L > 1e-5)) return false;
  char deviance[40];
  std::snprintf(deviance, sizeof deviance, "%.5f", -2.0 * other);
  const std::string message =
      "another start (the random effects 0, each occasion's variance its own) reaches a higher\n"
      " likelihood: the estimates below are those of a lower, local maximum.\n"
      " Deviance at the higher maximum = " + std::string(deviance);
  rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", message.c_str());
  if (!e.report.is_console) con_printf(e, "%s\n", message.c_str());
  return true;
}

// Sets the level-1 parameters of st from `values` (sigma_squared; the T
// sigma_squared(t); the alphas; sigma_squared and rho); false when they are
// not admissible.
bool set_level1(Structure& st, const double* values) {
  Level1Values& l1 = st.l1;
  if (st.code == 1 || st.code == 4) {
    l1.sigma2[0] = values[0];
    if (st.code == 4) l1.rho = values[1];
    return l1.sigma2[0] > 0.0 && (st.code == 1 || std::fabs(l1.rho) < 1.0);
  }
  if (st.code == 2) {
    bool ok = true;
    for (int t = 0; t < st.T; ++t) {
      l1.sigma2[sz(t)] = values[t];
      ok = ok && values[t] > 0.0;
    }
    return ok;
  }
  for (int a = 0; a <= st.p; ++a) l1.alpha[sz(a)] = values[a];
  for (int t = 0; t < st.T; ++t) {
    double x = 0.0;
    for (int a = 0; a <= st.p; ++a) x += l1.alpha[sz(a)] * st.C[sz(t) * sz(st.p + 1) + sz(a)];
    if (!(x <= 30.0)) return false;
    l1.sigma2[sz(t)] = std::exp(x);
  }
  return true;
}

namespace {

// The level-1 parameters of st in the order of set_level1.
std::vector<double> level1_values(const Structure& st) {
  if (st.code == 1) return {st.l1.sigma2[0]};
  if (st.code == 2) return st.l1.sigma2;
  if (st.code == 3) return st.l1.alpha;
  return {st.l1.sigma2[0], st.l1.rho};
}

}  // namespace

std::vector<double> parameter_values(const Level1Values& l1, const Structure& st, const std::vector<double>& tau_beta) {
  std::vector<double> v;
  for (int a = 0; a < st.r; ++a)
    for (int b = 0; b <= a; ++b) v.push_back(l1.tau[sz(a * st.r + b)]);
  const int q = static_cast<int>(std::lround(std::sqrt(static_cast<double>(tau_beta.size()))));
  for (int a = 0; a < q; ++a)
    for (int b = 0; b <= a; ++b) v.push_back(tau_beta[sz(a * q + b)]);
  Structure with = st;
  with.l1 = l1;
  const std::vector<double> level1 = level1_values(with);
  v.insert(v.end(), level1.begin(), level1.end());
  return v;
}

std::vector<double> parameter_values(const Structure& st, const std::vector<double>& tau_beta) {
  return parameter_values(st.l1, st, tau_beta);
}

// A lower trapezoidal C (m x k) with C C' the part of the symmetric a on its
// k largest eigenvalues (negative ones taken as 0).
std::vector<double> low_rank_factor(int m, int k, const double* a) {
  std::vector<double> values, vectors;
  symmetric_eigen(m, std::vector<double>(a, a + sz(m) * sz(m)), values, vectors);
  std::vector<double> C(sz(m) * sz(k));
  for (int c = 0; c < k; ++c) {
    const double root = std::sqrt(std::max(values[sz(m - k + c)], 0.0));
    for (int i = 0; i < m; ++i) C[sz(i) * sz(k) + sz(c)] = vectors[sz(i) * sz(m) + sz(m - k + c)] * root;
  }
  // Rotated so that C(i, c) = 0 for c > i (C C' unchanged).
  for (int i = 0; i < k; ++i)
    for (int c = i + 1; c < k; ++c) {
      const double x = C[sz(i) * sz(k) + sz(i)], y = C[sz(i) * sz(k) + sz(c)], h = std::hypot(x, y);
      if (h == 0.0) continue;
      const double cs = x / h, sn = y / h;
      for (int row = 0; row < m; ++row) {
        double& u = C[sz(row) * sz(k) + sz(i)];
        double& w = C[sz(row) * sz(k) + sz(c)];
        const double ui = u, wc = w;
        u = cs * ui + sn * wc;
        w = -sn * ui + cs * wc;
      }
    }
  return C;
}

namespace {

// The parameters of a fit held on the boundary: each block held below full
// rank is C C' with C lower trapezoidal (its free cells), a block of full rank
// its packed elements, and the level-1 parameters as they are (those flagged
// in log scale as their logarithms).
struct BoundaryParameters {
  const BoundaryProblem& p;
  const std::vector<int>& ranks;
  int m = 0;  // free parameters
  std::vector<int> start;  // of each block in phi

  BoundaryParameters(const BoundaryProblem& problem, const std::vector<int>& held) : p(problem), ranks(held) {
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
      start.push_back(m);
      const int order = p.blocks[b].order, k = ranks[b];
      m += k < order ? k * order - k * (k - 1) / 2 : order * (order + 1) / 2;
    }
    m += p.n - p.level1;
  }
  bool reduced(std::size_t b) const { return ranks[b] < p.blocks[b].order; }
  // Cells (i, c), c <= min(i, k - 1), row by row.
  template <typename Cell>
  void cells(std::size_t b, Cell cell) const {
    const int order = p.blocks[b].order, k = ranks[b];
    int at = start[b];
    for (int i = 0; i < order; ++i)
      for (int c = 0; c <= std::min(i, k - 1); ++c) cell(i, c, at++);
  }
  std::vector<double> factor(std::size_t b, const std::vector<double>& phi) const {
    std::vector<double> C(sz(p.blocks[b].order) * sz(ranks[b]), 0.0);
    cells(b, [&](int i, int c, int at) { C[sz(i) * sz(ranks[b]) + sz(c)] = phi[sz(at)]; });
    return C;
  }
  std::vector<double> from_natural(const std::vector<double>& theta) const {
    std::vector<double> phi(sz(m));
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
      const int order = p.blocks[b].order, k = ranks[b], off = p.blocks[b].offset;
      if (!reduced(b)) {
        std::copy_n(theta.begin() + off, order * (order + 1) / 2, phi.begin() + start[b]);
        continue;
      }
      std::vector<double> full(sz(order) * sz(order));
      unpack_symmetric(order, theta.data() + off, full);
      const std::vector<double> C = low_rank_factor(order, k, full.data());
      cells(b, [&](int i, int c, int at) { phi[sz(at)] = C[sz(i) * sz(k) + sz(c)]; });
    }
    for (int c = p.level1; c < p.n; ++c) {
      const double x = theta[sz(c)];
      phi[sz(m - p.n + c)] = p.in_logs(c) ? std::log(x) : x;
    }
    return phi;
  }
  std::vector<double> natural(const std::vector<double>& phi) const {
    std::vector<double> theta(sz(p.n));
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
      const int order = p.blocks[b].order, k = ranks[b], off = p.blocks[b].offset;
      if (!reduced(b)) {
        std::copy_n(phi.begin() + start[b], order * (order + 1) / 2, theta.begin() + off);
        continue;
      }
      const std::vector<double> C = factor(b, phi);
      int c = off;
      for (int i = 0; i < order; ++i)
        for (int j = 0; j <= i; ++j, ++c) {
          double x = 0.0;
          for (int l = 0; l < k; ++l) x += C[sz(i) * sz(k) + sz(l)] * C[sz(j) * sz(k) + sz(l)];
          theta[sz(c)] = x;
        }
    }
    for (int c = p.level1; c < p.n; ++c) {
      const double x = phi[sz(m - p.n + c)];
      theta[sz(c)] = p.in_logs(c) ? std::exp(x) : x;
    }
    return theta;
  }
  // d theta / d phi (n x m).
  std::vector<double> jacobian(const std::vector<double>& phi) const {
    std::vector<double> J(sz(p.n) * sz(m), 0.0);
    auto at = [&](int row, int col) -> double& { return J[sz(row) * sz(m) + sz(col)]; };
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
      const int order = p.blocks[b].order, k = ranks[b], off = p.blocks[b].offset;
      if (!reduced(b)) {
        for (int c = 0; c < order * (order + 1) / 2; ++c) at(off + c, start[b] + c) = 1.0;
        continue;
      }
      const std::vector<double> C = factor(b, phi);
      // d (C C')(a, e) / d C(i, c) = [a = i] C(e, c) + [e = i] C(a, c).
      cells(b, [&](int i, int c, int col) {
        int row = off;
        for (int a = 0; a < order; ++a)
          for (int e = 0; e <= a; ++e, ++row)
            at(row, col) = (a == i ? C[sz(e) * sz(k) + sz(c)] : 0.0) + (e == i ? C[sz(a) * sz(k) + sz(c)] : 0.0);
      });
    }
    for (int c = p.level1; c < p.n; ++c) at(c, m - p.n + c) = p.in_logs(c) ? std::exp(phi[sz(m - p.n + c)]) : 1.0;
    return J;
  }
};

// blocked: the scoring ended against a block left free (the full step of
// its last iteration would have taken that block out of the space);
// collapsed: a held block's factor lost a column (its smallest held
// eigenvalue vanished against its standard errors).
enum class BoundaryFit { maximum, rises, failed, blocked, collapsed };

// Where the likelihood rises most steeply from a held block into the
// interior: the block, the slope (0 when it rises along none) and the
// direction v (Tau + e v v').
struct Rise {
  std::size_t block = 0;
  double slope = 0.0;
  double scale = 0.0;  // the block's trace (its largest standard error at rank 0)
  std::vector<double> v;
};

// Fisher scoring in the parameters of `ranks` from theta0, with halving; then
// the slope of the likelihood into the interior along each held block.
// `blocked` receives the free block the scoring ended against, or the held
// block whose factor collapsed; `rise` the steepest way into the interior.
BoundaryFit fit_on_boundary(MultiFit& f, const BoundaryProblem& p, const std::vector<double>& theta0,
                            const std::vector<int>& ranks, double floor, std::size_t& blocked, Rise& rise) {
  const BoundaryParameters bp(p, ranks);
  const int m = bp.m;
  std::vector<double> phi = bp.from_natural(theta0);
  std::size_t refused = p.blocks.size();  // the free block that refused a step
  auto evaluate = [&](const std::vector<double>& at) {
    const std::vector<double> theta = bp.natural(at);
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
      if (bp.reduced(b)) continue;
      std::vector<double> full;
      unpack_symmetric(p.blocks[b].order, theta.data() + p.blocks[b].offset, full);
      if (!positive_definite(p.blocks[b].order, full.data())) {
        refused = b;
        return false;
      }
    }
    return p.set(theta) && p.scoring(bp.jacobian(at), m) && std::isfinite(f.L);
  };
  if (!evaluate(phi)) return BoundaryFit::failed;
  bool converged = false;
  for (int iteration = 0; iteration < 500 && !converged; ++iteration) {
    std::vector<double> inc(sz(m), 0.0);
    mat_mul(m, m, 1, f.info_inverse.data(), f.score.data(), inc.data());
    const double before = f.L;
    bool accepted = false;
    std::vector<double> next(sz(m));
    refused = p.blocks.size();
    for (int h = 0; h < 40 && !accepted; ++h) {
      for (int c = 0; c < m; ++c) next[sz(c)] = phi[sz(c)] + inc[sz(c)];
      accepted = evaluate(next) && f.L >= before - 1e-12 * std::fabs(before);
      if (!accepted)
        for (double& x : inc) x *= 0.5;
    }
    if (!accepted) {
      // No step raises the likelihood: phi is the maximum to rounding.
      if (!evaluate(phi)) return BoundaryFit::failed;
      converged = true;
      break;
    }
    double largest = 0.0;
    for (int c = 0; c < m; ++c)
      largest = std::max(largest, std::fabs(next[sz(c)] - phi[sz(c)]) / std::max(std::fabs(next[sz(c)]), 1e-8));
    phi = next;
    converged = largest < 1e-10 || (f.L - before) <= 1e-13 * std::fabs(before);
  }
  if (refused < p.blocks.size()) {
    blocked = refused;
    return BoundaryFit::blocked;
  }
  if (!converged || f.L < floor - 1e-9 * std::fabs(floor)) return BoundaryFit::failed;
  // Into the interior: the largest slope of the likelihood along Tau + e v v',
  // v in the null space of a held block, in units of the block's trace
  // (with Tau = 0 of its largest standard error), must not be positive.
  const std::function<void()> back = p.keep();
  const std::vector<double> theta = bp.natural(phi);
  std::vector<double> identity(sz(p.n) * sz(p.n), 0.0);
  for (int c = 0; c < p.n; ++c) identity[sz(c) * sz(p.n) + sz(c)] = 1.0;
  const bool scored = p.scoring(identity, p.n);
  bool rises = !scored, collapsed = false;
  for (std::size_t b = 0; b < p.blocks.size() && scored; ++b) {
    if (!bp.reduced(b)) continue;
    const int order = p.blocks[b].order, off = p.blocks[b].offset, nulls = order - ranks[b];
    std::vector<double> full, values, vectors;
    unpack_symmetric(order, theta.data() + off, full);
    symmetric_eigen(order, full, values, vectors);
    // dL/dTau as a symmetric matrix, projected on the null space.
    std::vector<double> S(sz(order) * sz(order));
    double trace = 0.0, se = 0.0;
    int c = off;
    for (int a = 0; a < order; ++a) {
      trace += full[sz(a) * sz(order) + sz(a)];
      for (int e = 0; e <= a; ++e, ++c) {
        const double x = a == e ? f.score[sz(c)] : 0.5 * f.score[sz(c)];
        S[sz(a) * sz(order) + sz(e)] = S[sz(e) * sz(order) + sz(a)] = x;
        if (a == e) se = std::max(se, std::sqrt(std::fabs(f.info_inverse[sz(c) * sz(p.n) + sz(c)])));
      }
    }
    std::vector<double> projected(sz(nulls) * sz(nulls), 0.0);
    for (int u = 0; u < nulls; ++u)
      for (int w = 0; w < nulls; ++w)
        for (int a = 0; a < order; ++a)
          for (int e = 0; e < order; ++e)
            projected[sz(u) * sz(nulls) + sz(w)] += vectors[sz(a) * sz(order) + sz(u)] *
                                                    S[sz(a) * sz(order) + sz(e)] * vectors[sz(e) * sz(order) + sz(w)];
    std::vector<double> slopes, directions;
    symmetric_eigen(nulls, projected, slopes, directions);
    const double scaled = slopes.back() * (ranks[b] > 0 ? trace : se);
    if (scaled > 1e-3) {
      rises = true;
      if (scaled > rise.slope) {
        rise.block = b;
        rise.slope = scaled;
        rise.scale = ranks[b] > 0 ? trace : se;
        rise.v.assign(sz(order), 0.0);
        for (int a = 0; a < order; ++a)
          for (int u = 0; u < nulls; ++u)
            rise.v[sz(a)] += vectors[sz(a) * sz(order) + sz(u)] * directions[sz(u) * sz(nulls) + sz(nulls - 1)];
      }
    }
    // The smallest held eigenvalue gone to rounding beside the standard
    // errors: the factor has lost a column and its scoring stalls there.
    if (ranks[b] > 0 && values[sz(nulls)] <= 1e-8 * se && !collapsed) {
      collapsed = true;
      blocked = b;
    }
  }
  back();
  if (!scored) return BoundaryFit::failed;
  if (collapsed) return BoundaryFit::collapsed;
  return rises ? BoundaryFit::rises : BoundaryFit::maximum;
}

// From the held maximum `theta` (likelihood `at`): the rising block one rank
// higher, at Tau + e v v' with e from its scale halved until the likelihood
// rises.  false when no e does (the estimates are then as they were).
bool into_interior(MultiFit& f, const BoundaryProblem& p, std::vector<int>& ranks, const Rise& rise,
                   std::vector<double>& theta, double at) {
  const std::function<void()> back = p.keep();
  const CovarianceBlock& block = p.blocks[rise.block];
  std::vector<int> raised = ranks;
  ++raised[rise.block];
  const std::vector<int> before = ranks;
  ranks = raised;  // p.set reads the ranks
  std::vector<double> identity(sz(p.n) * sz(p.n), 0.0);
  for (int c = 0; c < p.n; ++c) identity[sz(c) * sz(p.n) + sz(c)] = 1.0;
  double e = rise.scale;
  for (int h = 0; h < 30 && e > 0.0; ++h, e *= 0.5) {
    std::vector<double> next = theta;
    int c = block.offset;
    for (int a = 0; a < block.order; ++a)
      for (int b = 0; b <= a; ++b, ++c) next[sz(c)] += e * rise.v[sz(a)] * rise.v[sz(b)];
    const bool rises = p.set(next) && p.scoring(identity, p.n) && std::isfinite(f.L) && f.L > at;
    back();
    if (rises) {
      theta = next;
      return true;
    }
  }
  ranks = before;
  return false;
}

}  // namespace

void unpack_symmetric(int m, const double* packed, std::vector<double>& full) {
  full.assign(sz(m) * sz(m), 0.0);
  add_packed(m, packed, full);
}

bool maximum_on_boundary(MultiFit& f, const BoundaryProblem& p, std::vector<int>& ranks, double floor) {
  const std::function<void()> back = p.keep();
  const double start_l = f.L;
  const std::vector<double> theta0 = p.values();
  std::vector<double> from = theta0;
  // A fit that rises from a held block into the interior starts again one
  // rank higher, a little way along that rise (a bounded number of times).
  for (int raised = 0;;) {
    std::size_t blocked = ranks.size();
    Rise rise;
    const BoundaryFit fit = fit_on_boundary(f, p, from, ranks, floor, blocked, rise);
    if (fit == BoundaryFit::maximum) {
      f.L_prev = start_l;
      return true;
    }
    if (fit == BoundaryFit::rises && rise.slope > 0.0 && raised < 4) {
      ++raised;
      // From the held maximum, with its gammas.
      std::vector<double> into = p.values();
      if (!into_interior(f, p, ranks, rise, into, f.L)) {
        back();
        return false;
      }
      from = into;
      continue;
    }
    back();
    if (fit == BoundaryFit::rises) return false;
    if (fit == BoundaryFit::blocked || fit == BoundaryFit::collapsed) {
      // Held one rank lower too.
      --ranks[blocked];
      continue;
    }
    // The scoring could not go on at these ranks: a held block whose factor
    // heads for a lower rank is held there.
    std::size_t lower = ranks.size();
    for (std::size_t b = 0; b < ranks.size(); ++b)
      if (ranks[b] > 0 && ranks[b] < p.blocks[b].order && (lower == ranks.size() || ranks[b] > ranks[lower])) lower = b;
    if (lower == ranks.size()) return false;
    --ranks[lower];
  }
}

FinalPointNames final_point_names(const Reporter& rp, const RunSettings& s, const MultiFit& f, const Structure* st,
                                  bool three_level) {
  auto trimmed = [](const NameField& name) {
    std::string text = name.str();
    const std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  };
  auto list = [&](const NameList& from, int count) {
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k) out.push_back(sz(k) < from.size() ? trimmed(from[sz(k)]) : std::to_string(k + 1));
    return out;
  };
  FinalPointNames names;
  for (int k = 0; k < f.F; ++k) names.gammas.push_back("gamma " + std::to_string(k + 1));
  names.blocks = {st == nullptr ? "D" : three_level ? "Tau(pi)" : "Tau"};
  names.effects = {st == nullptr ? list(s.mdm.indicator_names, f.T) : list(rp.random_names(), st->r)};
  if (three_level) {
    names.blocks.push_back("Tau(beta)");
    names.effects.push_back(list(rp.beta_names(), f.q));
  }
  if (st == nullptr) return names;
  if (st->code == 1 || st->code == 4) names.level1.push_back("sigma_squared");
  if (st->code == 4) names.level1.push_back("rho");
  if (st->code == 2) {
    const std::vector<std::string> occasions = list(s.mdm.indicator_names, st->T);
    for (const std::string& o : occasions) names.level1.push_back("ln sigma_squared(" + o + ")");
  }
  for (int a = 0; st->code == 3 && a <= st->p; ++a) names.level1.push_back("alpha" + std::to_string(a));
  return names;
}

engines::FinalPointVerdict test_final_point_of(MultiFit& f, const BoundaryProblem& p, const std::vector<int>& ranks,
                                               const FinalPointNames& names, PointScoring* scoring) {
  const std::function<void()> back = p.keep();
  const std::vector<double> theta = p.values(), reported_gamma = f.gamma;
  std::vector<int> free_ranks;
  for (const CovarianceBlock& b : p.blocks) free_ranks.push_back(b.order);
  const std::vector<int>& held = ranks.empty() ? free_ranks : ranks;
  const BoundaryParameters bp(p, held);
  const std::vector<double> phi = bp.from_natural(theta);
  TrvFinalPoint point;
  point.gamma_names = names.gammas;
  point.gamma = reported_gamma;
  point.sigma2_estimated = false;
  point.deviance_digit = 1e-5;  // the deviance is printed with 5 decimals
  // The parameters: the natural ones, or for a block held below its order
  // the cells of its factor.
  for (std::size_t b = 0; b < p.blocks.size(); ++b) {
    const CovarianceBlock& block = p.blocks[b];
    if (bp.reduced(b)) {
      bp.cells(b, [&](int i, int c, int at) {
        point.more_names.push_back(names.blocks[b] + " factor(" + std::to_string(i + 1) + "," + std::to_string(c + 1) + ")");
        point.more_values.push_back(phi[sz(at)]);
      });
    } else {
      int c = block.offset;
      for (int i = 0; i < block.order; ++i)
        for (int j = 0; j <= i; ++j, ++c) {
          point.more_names.push_back(names.blocks[b] + "(" + names.effects[b][sz(i)] + "," + names.effects[b][sz(j)] + ")");
          point.more_values.push_back(theta[sz(c)]);
        }
    }
    std::vector<double> full;
    unpack_symmetric(block.order, theta.data() + block.offset, full);
    point.more_psd.push_back({names.blocks[b], block.order, full});
  }
  for (int c = p.level1; c < p.n; ++c) {
    point.more_names.push_back(names.level1[sz(c - p.level1)]);
    point.more_values.push_back(phi[sz(bp.m - p.n + c)]);
  }
  // One scoring evaluation at the point, or none where the fit's last one
  // was there: the GLS gammas of its D, the score and the information of the
  // variance parameters.  Free parameters take them in the natural
  // parameters where the engine gives those (the report's information), and
  // in phi by the chain rule (d theta / d phi is diagonal there).
  bool free = bp.m == p.n;
  for (std::size_t b = 0; b < p.blocks.size(); ++b) free = free && !bp.reduced(b);
  const bool reuse = free && scoring != nullptr && scoring->scored;
  const bool natural = free && (reuse || p.natural_scoring);
  const std::vector<double> J = bp.jacobian(phi);
  bool scored = reuse;
  if (!reuse) scored = natural ? p.natural_scoring() : p.scoring(J, bp.m);
  if (scoring != nullptr) scoring->natural_information = natural && scored;
  const int g = static_cast<int>(reported_gamma.size()), n = g + bp.m;
  point.gradient.assign(sz(n), 0.0);
  point.information.assign(sz(n) * sz(n), 0.0);
  std::vector<double> gamma_info(sz(g) * sz(g)), info(sz(bp.m) * sz(bp.m));
  // Each block inverted on its own, in correlation form: an ill-conditioned covariance block
  // leaves the gammas identified, and a block that cannot be inverted has no information (the
  // test names its first parameter).
  const bool gammas_inverted = scored && invert_information(g, f.gamma_cov.data(), gamma_info.data());
  const bool variances_inverted = scored && invert_information(bp.m, f.info_inverse.data(), info.data());
  std::vector<double> score = f.score;
  if (variances_inverted && natural) {
    for (int a = 0; a < bp.m; ++a) {
      const double ja = J[sz(a) * sz(bp.m) + sz(a)];
      score[sz(a)] *= ja;
      for (int b = 0; b < bp.m; ++b) info[sz(a) * sz(bp.m) + sz(b)] *= ja * J[sz(b) * sz(bp.m) + sz(b)];
    }
  }
  if (gammas_inverted) {
    // The gradient of the gammas: their information times the way to the GLS gammas.
    for (int a = 0; a < g; ++a)
      for (int b = 0; b < g; ++b) {
        point.information[sz(a) * sz(n) + sz(b)] = gamma_info[sz(a) * sz(g) + sz(b)];
        point.gradient[sz(a)] += gamma_info[sz(a) * sz(g) + sz(b)] * (f.gamma[sz(b)] - reported_gamma[sz(b)]);
      }
  }
  if (variances_inverted) {
    for (int a = 0; a < bp.m; ++a) {
      point.gradient[sz(g + a)] = score[sz(a)];
      for (int b = 0; b < bp.m; ++b) point.information[sz(g + a) * sz(n) + sz(g + b)] = info[sz(a) * sz(bp.m) + sz(b)];
    }
  }
  back();
  return test_trv_final_point(point);
}

bool final_point_passes(Engine& e, const engines::FinalPointVerdict& verdict, bool can_iterate, bool& iterate_on) {
  iterate_on = false;
  if (verdict.passed()) return true;
  if (can_iterate && verdict.failed == engines::FinalPointPart::stationary) {
    iterate_on = true;
    return true;
  }
  const std::string message = engines::final_point_message(verdict);
  rep_printf(e, "\n W_A_R_N_I_N_G: %s\n", message.c_str());
  if (!e.report.is_console) con_printf(e, "%s\n", message.c_str());
  return false;
}

bool final_point_passes(Engine& e, MultiFit& f, const BoundaryProblem& p, const std::vector<int>& ranks,
                        const FinalPointNames& names, bool can_iterate, bool& iterate_on, PointScoring* scoring) {
  return final_point_passes(e, test_final_point_of(f, p, ranks, names, scoring), can_iterate, iterate_on);
}

bool vouch_for_point(Engine& e, MultiFit& f, const BoundaryProblem& p, bool boundary, const std::vector<int>& ranks,
                     const FinalPointNames& names, bool before_limit, IterationState& it, PointScoring* scoring) {
  if (it.converged == 0 || it.keyboard != 0) return false;
  bool iterate_on = false;
  const std::vector<int> none;
  if (!final_point_passes(e, f, p, boundary ? ranks : none, names, !boundary && before_limit, iterate_on, scoring)) {
    it.failed = 1;
  } else if (iterate_on) {
    it.converged = 0;
  }
  return iterate_on;
}

const char* const structure_headings[5] = {
    "",
    "\f OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE\n",
    "\f OUTPUT FOR RANDOM EFFECTS MODEL WITH HETEROGENEOUS LEVEL-1 VARIANCE\n",
    "\f OUTPUT FOR RANDOM EFFECTS MODEL FOR LOG-LINEAR MODEL FOR LEVEL-1 VARIANCE\n",
    "\f OUTPUT FOR RANDOM EFFECTS MODEL FIRST-ORDER AUTOREGRESSIVE MODEL\n FOR LEVEL-1 VARIANCE\n"};
const char* const structure_starts[5] = {"", "\nStarting homogeneous level-1 variance iterations.\n\n",
                              "\nStarting heterogeneous level-1 variance iterations.\n\n",
                              "\nStarting log-linear level-1 variance iterations.\n\n",
                              "\nStarting autoregressive level-1 variance iterations.\n\n"};


void iterate_covariance_structure(Engine& e, RunSettings& s, MultiFit& f, Reporter& rp, int code) {
  const int T = f.T, r = f.r;
  rep_printf(e, "%s", structure_headings[code]);
  con_printf(e, "%s", structure_starts[code]);
  rp.print_model_equations(code);
  Structure st;
  st.set_up(s, code, T, r, 0);
  if (code == 1) {
    if (s.skip_unrestricted != 0) {
      std::vector<double> e_j(sz(T));
      for (int j = 0; j < f.J; ++j) {
        double* rj = f.residuals.data() + sz(j) * sz(T);
        std::fill(rj, rj + T, 0.0);
        const double* a = f.design.data() + sz(j) * sz(T) * sz(f.F);
        const double* ind = f.indicators.data() + sz(j) * sz(T) * sz(T);
        for (int i = 0; i < f.counts[sz(j)]; ++i) {
          double x = f.outcomes[sz(j) * sz(T) + sz(i)];
          for (int k = 0; k < f.F; ++k) x -= a[sz(i) * sz(f.F) + sz(k)] * f.gamma[sz(k)];
          for (int t = 0; t < T; ++t) rj[t] += ind[sz(i) * sz(T) + sz(t)] * x;
        }
      }
    }
    if (!start_homogeneous_variance(e, f, st)) fatal_error(e, 0);
  } else {
    st.start_from_homogeneous(f.homogeneous);
    Structure least_squares = st;
    if (!positive_definite(r, st.l1.tau.data()) && start_homogeneous_variance(e, f, least_squares)) {
      start_inside(r, st.l1.tau, least_squares.l1.tau);
    }
  }
  st.l1.code = code;
  st.build_d(f.occasion_design, f.D);
  // dD: Tau columns (A (x) A) Dup_r, then the level-1 columns.
  std::vector<double> G(sz(T) * sz(T) * sz(st.n), 0.0);
  st.tau_derivatives(f.occasion_design, G);
  st.level1_derivatives(G);

  f.L = missing_value;
  f.L_prev = missing_value;
  IterationState it;
  clear_interrupt_request();
  install_iteration_interrupt();
  // The estimates the last increment started from, and that increment.
  Level1Values step_start;
  std::vector<double> step;
  PrintedDigits digits;
  auto evaluate = [&] {
    if (code >= 3) st.level1_derivatives(G);
    return fisher_scoring_step(f, 0, G, st.n);
  };
  // The derivatives of D in the natural parameters at the estimates.
  auto natural_derivatives = [&] {
    Structure now = st;
    std::vector<double> Gnow = G;
    if (code >= 3) now.level1_derivatives(Gnow);
    return Gnow;
  };
  // When the scoring cannot go on: the maximum where Tau is singular, if the
  // likelihood rises towards it; else the failure.  true at that maximum.
  bool boundary = false;
  std::vector<int> ranks;
  BoundaryProblem held;
  held.n = st.n;
  held.level1 = st.first;
  held.blocks = {{0, r}};
  held.log_level1 = code == 2;
  held.values = [&] { return parameter_values(st, {}); };
  held.set = [&](const std::vector<double>& theta) {
    unpack_symmetric(r, theta.data(), st.l1.tau);
    if (!set_level1(st, theta.data() + st.first)) return false;
    st.build_d(f.occasion_design, f.D);
    return invertible(T, f.D.data()) && positive_definite(T, f.D.data());
  };
  held.scoring = [&](const std::vector<double>& J, int m) {
    std::vector<double> natural(sz(T) * sz(T) * sz(st.n), 0.0), dm(sz(T) * sz(T) * sz(m));
    st.tau_derivatives(f.occasion_design, natural);
    st.level1_derivatives(natural);
    mat_mul(T * T, st.n, m, natural.data(), J.data(), dm.data());
    return fisher_scoring_step(f, 0, dm, m) != 0;
  };
  held.natural_scoring = [&] { return fisher_scoring_step(f, 0, natural_derivatives(), st.n) != 0; };
  held.keep = [&]() -> std::function<void()> {
    const Level1Values l1 = st.l1;
    const std::vector<double> D = f.D, gamma = f.gamma, cov = f.gamma_cov, residuals = f.residuals;
    const double L = f.L, L_prev = f.L_prev;
    return [&st, &f, l1, D, gamma, cov, residuals, L, L_prev] {
      st.l1 = l1;
      f.D = D;
      f.residuals = residuals;
      f.gamma = gamma;
      f.gamma_cov = cov;
      f.L = L;
      f.L_prev = L_prev;
    };
  };
  const FinalPointNames names = final_point_names(rp, s, f, &st, false);
  // Newton steps of the observed information (minus the derivative of the score, by central
  // differences a thousandth of each parameter's standard error wide) from the current estimates,
  // halved while the likelihood falls, until they move no estimate by 1e-6 of its standard error
  // (of the observed information).  The expected information's steps crawl, or find no step, where
  // it is far from the observed one (an autoregressive rho near 1 beside a random slope: there the
  // expected information is nearly singular, and its steps drift along the ridge it does not see).
  // 0: the likelihood did not rise; 1: it rose; 2: it rose and the steps settled at its maximum.
  auto observed_newton = [&]() -> int {
    ProfileSteps steps;
    steps.evaluate = [&] { return evaluate() != 0; };
    steps.values = held.values;
    // Tau stays positive definite (the likelihood may rise beyond it)
    steps.set = [&](const std::vector<double>& t) { return held.set(t) && positive_definite(r, st.l1.tau.data()); };
    steps.keep = held.keep;
    return observed_newton_steps(f, steps);
  };
  std::vector<int> zero_occasions;  // of the last increment refused for a level-1 variance
  auto at_boundary = [&](Refusal why) {
    ranks = {r - 1};
    if (maximum_on_boundary(f, held, ranks, f.L)) {
      boundary = true;
      return true;
    }
    std::vector<std::string> zero;
    for (int t : zero_occasions) {
      std::string name = sz(t) < s.mdm.indicator_names.size() ? std::string(s.mdm.indicator_names[sz(t)].view()) : "";
      const std::size_t first = name.find_first_not_of(' ');
      zero.push_back(first == std::string::npos ? std::to_string(t + 1)
                                                : name.substr(first, name.find_last_not_of(' ') - first + 1));
    }
    report_no_acceptable_estimates(e, why, zero);
    return false;
  };
  bool newton_settled = false;  // the observed information's steps reached the maximum
  // The observed information's steps from the current estimates: true where they raised the
  // likelihood without settling (the scoring starts again from there); settled at the maximum,
  // the iterations end there, with no further step of the expected information.
  auto newton_goes_on = [&] {
    const int newton = observed_newton();
    if (newton != 0) step.clear();
    if (newton == 2) {
      it.converged = 1;
      newton_settled = true;
    }
    return newton == 1;
  };
  for (int i = 1; i <= s.iterations && it.converged == 0; ++i) {
    const std::vector<double> gamma_before = f.gamma;
    // (f.L stays that of the estimates the step started from where the information cannot be formed)
    const bool evaluated = evaluate() != 0;
    if (!evaluated && step.empty()) {
      con_printf(e, "Invalid info, score, or likelihood\n");
      error_stop(e);
    }
    bool at_limit = false;
    bool failed = false;
    // A step that lowered the likelihood, or led where the information cannot be formed (along a
    // ridge the expected information does not see), is halved until it no longer does.
    if (!step.empty() && (!evaluated || likelihood_lowered(f.L, f.L_prev))) {
      const double before = evaluated ? f.L_prev : f.L;
      const bool mended = halve_lowering_step(step, f, before, [&](const std::vector<double>& half) {
        st.l1 = step_start;
        return apply_increment(f, st, half) && evaluate() != 0;
      });
      if (!mended) {
        // Back to the last accepted estimates.
        st.l1 = step_start;
        st.build_d(f.occasion_design, f.D);
        if (evaluate() == 0) {
          con_printf(e, "Invalid info, score, or likelihood\n");
          error_stop(e);
        }
        // where the expected information's step finds no rise, the observed information's may
        if (newton_goes_on()) continue;
        if (!newton_settled) failed = !at_boundary(Refusal::none);
      }
      if (!boundary) f.L_prev = before;
    }
    // Ten steps that have not settled may be crawling along a ridge of the likelihood that the
    // expected information does not see: the observed information's steps go on from there.
    if (!failed && !boundary && !newton_settled && evaluated && i % 10 == 0 && newton_goes_on()) continue;
    if (!failed && !boundary && !newton_settled) {
      std::vector<double> inc(sz(st.n));
      mat_mul(st.n, st.n, 1, f.info_inverse.data(), f.score.data(), inc.data());
      step_start = st.l1;
      step = inc;
      Refusal why = Refusal::none;
      if (apply_increment(f, st, inc, &why, &zero_occasions)) {
        check_convergence(s, it, i, f.L, f.L_prev);
        // Not before the steps leave the printed digits as they are.
        const std::vector<double> now = parameter_values(st, {}), was = parameter_values(step_start, st, {});
        std::vector<double> moved(now.size());
        for (std::size_t k = 0; k < now.size(); ++k) moved[k] = now[k] - was[k];
        if (!digits.settled(moved, now, f.gamma, gamma_before, f.L, f.L_prev)) it.converged = 0;
        check_keyboard(e, it);
        at_limit = iteration_limit_reached(e, s, it, i);
      } else {
        failed = !at_boundary(why);
      }
    }
    if (boundary) it.converged = 1;
    rp.tau_on_boundary = boundary;
    if (failed) {
      it.converged = 1;
      it.failed = 1;
    }
    // The test's evaluation of the information at the estimates serves the report.
    PointScoring tested;
    if (it.failed == 0) (void)vouch_for_point(e, f, held, boundary, ranks, names, i < s.iterations, it, &tested);
    it.push(i, f.L);
    const bool last = at_limit || it.converged != 0 || i == s.iterations;
    auto information = [&] {
      // The information at the estimates being reported.
      return tested.natural_information ? 1 : fisher_scoring_step(f, 1, natural_derivatives(), st.n);
    };
    rp.report_covariance_iteration(i, code, it, last, f.L, information, &st.l1);
    if (at_limit) break;
  }
  // A fit that failed is reported with its last accepted estimates and takes
  // part in no comparison or test; the run ends with a failure status.
  const bool failed = it.failed != 0;
  if (failed) s.fit_failed = 1;
  // One variance per occasion has another maximum with Tau 0 beside the one reached from the
  // homogeneous fit; a higher one there leaves the point reached a local maximum.
  const bool local = code == 2 && !failed && higher_maximum_elsewhere(e, heterogeneous_without_tau(f), f.L);
  if (local) s.fit_failed = 1;
  if (boundary) {
    rep_printf(e,
               "\nThe maximum lies on the boundary of the parameter space, where Tau is singular\n"
               "(rank %d of %d): the estimates are those of that maximum.\n",
               ranks[0], r);
  }
  rp.print_fixed_effects(1);
  rp.print_deviance_statistics(f.F + st.n, f.L, failed || local);
  const int slot = (code == 1 ? 1 : 2) - (s.skip_unrestricted != 0 ? 1 : 0);
  rp.fit[slot] = {-2.0 * f.L, static_cast<long>(f.F + st.n), failed || local};
  if (code == 1) f.homogeneous = st.l1;
  if (failed) return;
  if (s.hypotheses_given != 0) rp.test_contrasts();
  if (s.lvr_requested != 0 && (s.analysis_type < 2 || code != 1)) {
    // Row j of Tau carries the code of its own coefficient.
    std::vector<int> codes;
    for (int p = 0; p < f.P; ++p) {
      if (s.l2_fixed[sz(p)] == 0) codes.push_back(sz(p) < s.lvr_codes.size() ? s.lvr_codes[sz(p)] : 0);
    }
    latent_variable_regression(e, rp, s, f, 0, st.l1.tau, codes);
  }
}

}  // namespace trv::trvn
