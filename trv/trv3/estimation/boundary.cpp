// A linear fit whose maximum has Tau(beta) singular (a correlation of 1 or -1): Tau(beta) held
// on that boundary as C C' (C of rank one below Tau(beta)'s order), the maximum reached there by
// Newton steps, and its final point tested in those parameters.
#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/final_point.h"
#include "estimation/fit.h"
#include "shared/jacobi.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The variance parameters held on the boundary: Tau(pi)'s lower triangle, sigma^2 (when
// estimated), then the cells (i, c), c <= min(i, k - 1), of the P x k factor of Tau(beta).
struct Held {
  int Q = 0, P = 0, k = 0;
  bool s2 = true;
  int pi_count() const { return Q * (Q + 1) / 2; }
  int size() const { return pi_count() + (s2 ? 1 : 0) + k * P - k * (k - 1) / 2; }
  Vec tau_pi(const Vec& t) const {
    Vec tau(sz(Q) * sz(Q));
    for (int i = 0, c = 0; i < Q; ++i)
      for (int j = 0; j <= i; ++j, ++c) tau[sz(i * Q + j)] = tau[sz(j * Q + i)] = t[sz(c)];
    return tau;
  }
  Vec factor(const Vec& t) const {
    Vec C(sz(P) * sz(k), 0.0);
    int at = pi_count() + (s2 ? 1 : 0);
    for (int i = 0; i < P; ++i)
      for (int c = 0; c <= std::min(i, k - 1); ++c) C[sz(i * k + c)] = t[sz(at++)];
    return C;
  }
};

// The log-likelihood at Tau(pi), sigma^2 s and Tau(beta) = C C' (C P x k), gamma at its GLS
// value, without inverting Tau(beta): with V2 the covariance of a level-3 unit's records without
// Tau(beta), V = V2 + B C C' B', |V| = |V2| |I + C' B'V2^-1 B C| and V^-1 by the Woodbury
// identity. NaN where Tau(pi) or a matrix on the way cannot be inverted. `gamma` and `xvx`
// (X'V^-1 X) receive the GLS estimate and its information. With `eb_gamma` the E-step's items at
// that gamma are written as an E-step writes them: each level-2 unit's C_j = (Z'Z_j + s
// Tau(pi)^-1)^-1 and EB estimate r_j, each level-3 unit's u_k = Tau(beta) B'V^-1 (y - X gamma) =
// C M^-1 C' B'V2^-1 (y - X gamma) and D_k = C M^-1 C' / s (M = I + C' B'V2^-1 B C).
double factored_log_likelihood(Fit& f, const Vec& tpi, double s, const Vec& C, int k, Vec* gamma = nullptr,
                               Vec* xvx = nullptr, const Vec* eb_gamma = nullptr) {
  const int Q = f.Q, P = f.P, F = f.F;
  const double nan = std::nan("");
  Vec ti(sz(Q) * sz(Q));
  double ld_pi = 0.0;
  if (!(s > 0.0) || invert(Q, tpi.data(), ti.data(), &ld_pi) != 0) return nan;
  double logdet = static_cast<double>(f.N) * std::log(s) + static_cast<double>(f.J) * (ld_pi - Q * std::log(s));
  Vec XVX(sz(F) * sz(F), 0.0), XVy(sz(F), 0.0);
  double yVy = 0.0;
  rewind_unit_streams(f);
  if (eb_gamma != nullptr) {
    f.cfile.rewind();
    f.rfile.rewind();
  }
  std::vector<UnitItems> items;
  std::vector<Vec> cs;
  Vec S(sz(Q) * sz(Q)), Cj(sz(Q) * sz(Q));
  for (long u = 0; u < f.K; ++u) {
    Vec BB(&f.btb_by_l3[sz(u) * sz(P) * sz(P)], &f.btb_by_l3[sz(u + 1) * sz(P) * sz(P)]);
    Vec XB(&f.xtb_by_l3[sz(u) * sz(F) * sz(P)], &f.xtb_by_l3[sz(u + 1) * sz(F) * sz(P)]);
    Vec By(&f.bty_by_l3[sz(u) * sz(P)], &f.bty_by_l3[sz(u + 1) * sz(P)]);
    Vec XX(&f.xtx_by_l3[sz(u) * sz(F) * sz(F)], &f.xtx_by_l3[sz(u + 1) * sz(F) * sz(F)]);
    Vec Xy(&f.xty_by_l3[sz(u) * sz(F)], &f.xty_by_l3[sz(u + 1) * sz(F)]);
    double yy = f.yy_by_l3[sz(u)];
    const int n = f.l2_per_l3[sz(u)];
    items.resize(std::max(items.size(), sz(n)));
    cs.resize(items.size());
    for (int j = 0; j < n; ++j) {
      UnitItems& it = items[sz(j)];
      it.read(f, false);
      for (int i = 0; i < Q * Q; ++i) S[sz(i)] = it.zz[sz(i)] + s * ti[sz(i)];
      double ld = 0.0;
      if (invert(Q, S.data(), Cj.data(), &ld) != 0) return nan;
      logdet += ld;
      cs[sz(j)] = Cj;
      Vec xc(sz(F) * sz(Q)), bc(sz(P) * sz(Q)), cy(sz(Q));
      mat_mul(F, Q, Q, it.xa.data(), Cj.data(), xc.data());
      mat_mul(P, Q, Q, it.ba.data(), Cj.data(), bc.data());
      mat_mul(Q, Q, 1, Cj.data(), it.zy.data(), cy.data());
      mat_mul_a_bt_sub(F, Q, F, xc.data(), it.xa.data(), XX.data());
      mat_mul_a_bt_sub(F, Q, P, xc.data(), it.ba.data(), XB.data());
      mat_mul_a_bt_sub(P, Q, P, bc.data(), it.ba.data(), BB.data());
      mat_mul_sub(F, Q, 1, xc.data(), it.zy.data(), Xy.data());
      mat_mul_sub(P, Q, 1, bc.data(), it.zy.data(), By.data());
      for (int i = 0; i < Q; ++i) yy -= it.zy[sz(i)] * cy[sz(i)];
    }
    // V2^-1 = (I - A C_j A') / s
    const double r = 1.0 / s;
    for (double& v : BB) v *= r;
    for (double& v : XB) v *= r;
    for (double& v : By) v *= r;
    for (double& v : XX) v *= r;
    for (double& v : Xy) v *= r;
    yy *= r;
    Vec bbc(sz(P) * sz(k)), M(sz(k) * sz(k)), Mi(sz(k) * sz(k)), xbc(sz(F) * sz(k)), cby(sz(k));
    mat_mul(P, P, k, BB.data(), C.data(), bbc.data());
    mat_mul_at_b(k, P, k, C.data(), bbc.data(), M.data());
    for (int i = 0; i < k; ++i) M[sz(i * k + i)] += 1.0;
    double ldm = 0.0;
    if (k > 0 && invert(k, M.data(), Mi.data(), &ldm) != 0) return nan;
    logdet += ldm;
    mat_mul(F, P, k, XB.data(), C.data(), xbc.data());
    mat_mul_at_b(k, P, 1, C.data(), By.data(), cby.data());
    Vec xm(sz(F) * sz(k)), mc(sz(k));
    mat_mul(F, k, k, xbc.data(), Mi.data(), xm.data());
    mat_mul(k, k, 1, Mi.data(), cby.data(), mc.data());
    mat_mul_a_bt_sub(F, k, F, xm.data(), xbc.data(), XX.data());
    mat_mul_sub(F, k, 1, xm.data(), cby.data(), Xy.data());
    for (int i = 0; i < k; ++i) yy -= cby[sz(i)] * mc[sz(i)];
    if (eb_gamma != nullptr) {
      Vec b = By, cb(sz(k)), mcb(sz(k)), eb(sz(P)), cm(sz(P) * sz(k)), D(sz(P) * sz(P)), v(sz(Q)), rj(sz(Q));
      mat_mul_at_b_sub(P, F, 1, XB.data(), eb_gamma->data(), b.data());
      mat_mul_at_b(k, P, 1, C.data(), b.data(), cb.data());
      mat_mul(k, k, 1, Mi.data(), cb.data(), mcb.data());
      mat_mul(P, k, 1, C.data(), mcb.data(), eb.data());
      mat_mul(P, k, k, C.data(), Mi.data(), cm.data());
      mat_mul_a_bt(P, k, P, cm.data(), C.data(), D.data());
      for (double& x : D) x /= s;
      std::copy(eb.begin(), eb.end(), f.u_by_l3.begin() + static_cast<long>(sz(u) * sz(P)));
      std::copy(D.begin(), D.end(), f.d_by_l3.begin() + static_cast<long>(sz(u) * sz(P) * sz(P)));
      for (int j = 0; j < n; ++j) {
        const UnitItems& it = items[sz(j)];
        v = it.zy;
        mat_mul_at_b_sub(Q, F, 1, it.xa.data(), eb_gamma->data(), v.data());
        mat_mul_at_b_sub(Q, P, 1, it.ba.data(), eb.data(), v.data());
        mat_mul(Q, Q, 1, cs[sz(j)].data(), v.data(), rj.data());
        f.cfile.write(cs[sz(j)].data(), cs[sz(j)].size());
        f.rfile.write(rj.data(), rj.size());
      }
    }
    for (std::size_t i = 0; i < XVX.size(); ++i) XVX[i] += XX[i];
    for (std::size_t i = 0; i < XVy.size(); ++i) XVy[i] += Xy[i];
    yVy += yy;
  }
  Vec inv(sz(F) * sz(F)), g(sz(F));
  if (invert(F, XVX.data(), inv.data()) != 0) return nan;
  mat_mul(F, F, 1, inv.data(), XVy.data(), g.data());
  double quad = yVy;
  for (int i = 0; i < F; ++i) quad -= g[sz(i)] * XVy[sz(i)];
  if (gamma != nullptr) *gamma = g;
  if (xvx != nullptr) *xvx = XVX;
  return -0.5 * (static_cast<double>(f.N) * log_two_pi + logdet + quad);
}

// Eigenvalues (largest first) and eigenvectors (column c of vectors, n x n by rows) of a symmetric matrix.
void eigen(int n, const Vec& a, Vec& values, Vec& vectors) {
  Vec packed;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(a[sz(i * n + j)]);
  Vec v, e;
  engines::jacobi(n, packed, v, e, 1.0e-12);
  values = e;
  vectors.assign(sz(n) * sz(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c) vectors[sz(i * n + c)] = v[sz(c * n + i)];  // jacobi's vectors column after column
}

// A lower trapezoidal P x k factor C with C C' the part of Tau on its k largest eigenvalues.
Vec low_rank(int P, int k, const Vec& tau) {
  Vec values, vectors;
  eigen(P, tau, values, vectors);
  Vec C(sz(P) * sz(k));
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < P; ++i) C[sz(i * k + c)] = vectors[sz(i * P + c)] * std::sqrt(std::max(values[sz(c)], 0.0));
  // rotated so that C(i, c) = 0 for c > i (C C' unchanged)
  for (int i = 0; i < k; ++i)
    for (int c = i + 1; c < k; ++c) {
      const double x = C[sz(i * k + i)], y = C[sz(i * k + c)], h = std::hypot(x, y);
      if (h == 0.0) continue;
      for (int row = 0; row < P; ++row) {
        const double a = C[sz(row * k + i)], b = C[sz(row * k + c)];
        C[sz(row * k + i)] = (x * a + y * b) / h;
        C[sz(row * k + c)] = (-y * a + x * b) / h;
      }
    }
  return C;
}

bool hold_on_boundary(Fit& f);

}  // namespace

bool hold_singular_tau_beta(Fit& f) {
  const MathErrorMark mark = mark_math_errors();
  const bool held = hold_on_boundary(f);
  // a fit left as it was: nothing computed on the way is used
  if (!held) discard_math_errors_since(mark);
  return held;
}

namespace {

bool hold_on_boundary(Fit& f) {
  const int Q = f.Q, P = f.P, F = f.F;
  if (P < 2 || f.weighting || f.pass != 2 || tau_constrained(f.s)) return false;
  // Tau(beta) in correlation form: near rank P - 1?
  Vec corr(sz(P) * sz(P));
  for (int i = 0; i < P; ++i)
    for (int j = 0; j < P; ++j) {
      const double d = std::sqrt(f.tau_beta[sz(i * P + i)] * f.tau_beta[sz(j * P + j)]);
      if (!(d > 0.0)) return false;
      corr[sz(i * P + j)] = f.tau_beta[sz(i * P + j)] / d;
    }
  Vec values, vectors;
  eigen(P, corr, values, vectors);
  if (!(values[sz(P - 1)] < 5e-2) || !(values[sz(P - 2)] > 5e-2)) return false;
  Held h;
  h.Q = Q;
  h.P = P;
  h.k = P - 1;
  h.s2 = f.s.fixed_sigma2 == 0.0;
  const int m = h.size();
  Vec theta;
  for (int i = 0; i < Q; ++i)
    for (int j = 0; j <= i; ++j) theta.push_back(f.tau_pi[sz(i * Q + j)]);
  if (h.s2) theta.push_back(f.sigma2);
  {
    const Vec C = low_rank(P, h.k, f.tau_beta);
    for (int i = 0; i < P; ++i)
      for (int c = 0; c <= std::min(i, h.k - 1); ++c) theta.push_back(C[sz(i * h.k + c)]);
  }
  const double s_fixed = f.sigma2;
  // a point whose likelihood cannot be had is not used: the math errors on its way are forgotten
  const auto value = [&](const Vec& t) {
    const MathErrorMark mark = mark_math_errors();
    const double v = factored_log_likelihood(f, h.tau_pi(t), h.s2 ? t[sz(h.pi_count())] : s_fixed, h.factor(t), h.k);
    if (!std::isfinite(v)) discard_math_errors_since(mark);
    return v;
  };
  // each parameter's scale: sqrt(Tau(pi)(i,i) Tau(pi)(j,j)), sigma^2, a factor cell its row's standard deviation
  const Vec tau_scale = f.tau_beta;
  double largest = 0.0;
  for (int i = 0; i < P; ++i) largest = std::max(largest, std::sqrt(tau_scale[sz(i * P + i)]));
  const auto scale = [&](const Vec& t, int a) {
    if (a < h.pi_count()) {
      int i = 0;
      while ((i + 1) * (i + 2) / 2 <= a) ++i;
      const int j = a - i * (i + 1) / 2;
      return std::sqrt(std::fabs(t[sz(i * (i + 1) / 2 + i)] * t[sz(j * (j + 1) / 2 + j)]));
    }
    if (h.s2 && a == h.pi_count()) return t[sz(a)];
    int at = h.pi_count() + (h.s2 ? 1 : 0), row = 0;
    for (int i = 0; i < P; ++i)
      for (int c = 0; c <= std::min(i, h.k - 1); ++c, ++at)
        if (at == a) row = i;
    return std::max(std::sqrt(tau_scale[sz(row * P + row)]), 1e-4 * largest);
  };
  // gradient by central differences and the negative Hessian by second differences, a
  // thousandth of each parameter's scale wide
  const auto derivatives = [&](const Vec& t, double at, Vec& g, Vec& info) {
    g.assign(sz(m), 0.0);
    info.assign(sz(m) * sz(m), 0.0);
    Vec d(sz(m));
    for (int a = 0; a < m; ++a) d[sz(a)] = 1e-3 * scale(t, a);
    Vec u = t;
    for (int a = 0; a < m; ++a) {
      u[sz(a)] = t[sz(a)] + d[sz(a)];
      const double up = value(u);
      u[sz(a)] = t[sz(a)] - d[sz(a)];
      const double down = value(u);
      u[sz(a)] = t[sz(a)];
      g[sz(a)] = (up - down) / (2.0 * d[sz(a)]);
      info[sz(a * m + a)] = -(up - 2.0 * at + down) / (d[sz(a)] * d[sz(a)]);
      for (int b = 0; b < a; ++b) {
        double x[4];
        const double sa[4] = {1, 1, -1, -1}, sb[4] = {1, -1, 1, -1};
        for (int c = 0; c < 4; ++c) {
          u[sz(a)] = t[sz(a)] + sa[c] * d[sz(a)];
          u[sz(b)] = t[sz(b)] + sb[c] * d[sz(b)];
          x[c] = value(u);
        }
        u[sz(a)] = t[sz(a)];
        u[sz(b)] = t[sz(b)];
        info[sz(a * m + b)] = info[sz(b * m + a)] = -(x[0] - x[1] - x[2] + x[3]) / (4.0 * d[sz(a)] * d[sz(b)]);
      }
    }
    for (double x : g)
      if (!std::isfinite(x)) return false;
    for (double x : info)
      if (!std::isfinite(x)) return false;
    return true;
  };
  double L = value(theta);
  if (!std::isfinite(L)) return false;
  Vec g, info, inv(sz(m) * sz(m)), step(sz(m));
  bool settled = false;
  for (int round = 0; round < 100 && !settled; ++round) {
    if (!derivatives(theta, L, g, info) || invert(m, info.data(), inv.data()) != 0) return false;
    mat_mul(m, m, 1, inv.data(), g.data(), step.data());
    double largest_step = 0.0;
    for (int a = 0; a < m; ++a) largest_step = std::max(largest_step, std::fabs(step[sz(a)]) / std::sqrt(std::fabs(inv[sz(a * m + a)])));
    if (largest_step < 1e-6) {
      settled = true;
      break;
    }
    bool taken = false;
    for (int halving = 0; halving < 30 && !taken; ++halving) {
      Vec next = theta;
      for (int a = 0; a < m; ++a) next[sz(a)] += step[sz(a)];
      const double at = value(next);
      if (std::isfinite(at) && at >= L - 1e-13 * std::fabs(L)) {
        taken = true;
        theta = next;
        L = at;
      }
      for (double& x : step) x *= 0.5;
    }
    // no step raises the likelihood: the maximum to its rounding
    if (!taken) settled = true;
  }
  if (!settled) return false;
  // held only where the likelihood is no lower than at the iterations' point and falls from the
  // boundary into the interior: Tau(beta) + e w w', w in its null space
  if (L < f.log_likelihood - 1e-9 * std::fabs(f.log_likelihood)) return false;
  const Vec C = h.factor(theta), tpi = h.tau_pi(theta);
  const double s = h.s2 ? theta[sz(h.pi_count())] : s_fixed;
  Vec tb(sz(P) * sz(P), 0.0);
  mat_mul_a_bt(P, h.k, P, C.data(), C.data(), tb.data());
  eigen(P, tb, values, vectors);
  double trace = 0.0;
  for (int i = 0; i < P; ++i) trace += tb[sz(i * P + i)];
  const double e = 1e-6 * trace;
  Vec wider(sz(P) * sz(P), 0.0);
  for (int i = 0; i < P; ++i) {
    for (int c = 0; c < h.k; ++c) wider[sz(i * P + c)] = C[sz(i * h.k + c)];
    wider[sz(i * P + h.k)] = std::sqrt(e) * vectors[sz(i * P + P - 1)];
  }
  const double inside = factored_log_likelihood(f, tpi, s, wider, P);
  if (!std::isfinite(inside) || inside > L + 1e-12 * std::fabs(L)) return false;
  // the point, and its E-step items for the results and result files
  Vec gamma, xvx;
  L = factored_log_likelihood(f, tpi, s, C, h.k, &gamma, &xvx);
  if (std::isfinite(L)) L = factored_log_likelihood(f, tpi, s, C, h.k, nullptr, nullptr, &gamma);
  Vec cov(sz(F) * sz(F));
  if (!std::isfinite(L) || invert(F, xvx.data(), cov.data()) != 0) return false;
  f.tau_pi = tpi;
  f.sigma2 = s;
  f.tau_beta = tb;
  f.gamma = gamma;
  for (double& x : cov) x /= s;
  f.gamma_cov = cov;
  f.log_likelihood = L;
  f.tau_beta_rank = h.k;
  // the information in the elements of a singular Tau(beta) does not exist: none of an earlier
  // point is left for the results and "tauvc.dat"
  f.information.clear();
  f.information_inverse.clear();
  f.score.clear();
  // its final-point test, in the parameters it is held by
  const auto trimmed = [](std::string name) {
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  };
  TrvFinalPoint p;
  p.gamma = gamma;
  p.gamma_names = f.labels.fixed_rows;
  p.gamma_names.resize(sz(F));
  for (std::string& name : p.gamma_names) name = trimmed(name);
  p.sigma2_estimated = false;
  for (int i = 0; i < Q; ++i)
    for (int j = 0; j <= i; ++j)
      p.more_names.push_back("Tau(pi)(" + trimmed(f.labels.random_l1_coef_names[sz(i)]) + "," +
                             trimmed(f.labels.random_l1_coef_names[sz(j)]) + ")");
  if (h.s2) p.more_names.push_back("sigma^2");
  for (int i = 0; i < P; ++i)
    for (int c = 0; c <= std::min(i, h.k - 1); ++c)
      p.more_names.push_back("Tau(beta) factor(" + std::to_string(i + 1) + "," + std::to_string(c + 1) + ")");
  p.more_values = theta;
  p.more_psd = {{"Tau(pi)", Q, tpi}, {"Tau(beta)", P, tb}};
  p.deviance_digit = 1e-6;
  const int n = F + m;
  p.gradient.assign(sz(n), 0.0);
  p.information.assign(sz(n) * sz(n), 0.0);
  for (int i = 0; i < F; ++i)
    for (int j = 0; j < F; ++j) p.information[sz(i * n + j)] = xvx[sz(i * F + j)];
  std::string message;
  if (!derivatives(theta, L, g, info)) {
    message = "The final point is not a solution (not estimable): the derivatives on the boundary cannot be computed";
  } else {
    for (int a = 0; a < m; ++a) {
      p.gradient[sz(F + a)] = g[sz(a)];
      for (int b = 0; b < m; ++b) p.information[sz((F + a) * n + F + b)] = info[sz(a * m + b)];
    }
    message = engines::final_point_message(test_trv_final_point(p));
  }
  if (!message.empty()) {
    rep_printf(f.e, "\n W_A_R_N_I_N_G: %s\n", message.c_str());
    if (!f.e.report.is_console) con_printf(f.e, "%s\n", message.c_str());
    ++f.e.run.failed_stages;
  }
  return true;
}

}  // namespace

}  // namespace trv::trv3
