// The score and information of the variance parameters: from the EM step (Fisher's identity), the complete
// data, differences of the score, and the expected information.
#include "crossed_estimator.h"

#include <cmath>

#include "estimation/em.h"

namespace trv::txk2::crossed {

// The score of the lower triangle of a Tau (by rows) from its EM update `next` (Fisher's identity):
// units/2 Tau^-1 (next - Tau) Tau^-1, an off-diagonal element twice. False when Tau is singular.
bool tau_score(int n, long units, const Vec& tau, const Vec& next, Vec& score) {
  Vec inverse(z(n * n)), left(z(n * n), 0.0);
  if (!invert(n, tau.data(), inverse.data())) return false;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) left[z(i * n + j)] += inverse[z(i * n + k)] * (next[z(k * n + j)] - tau[z(k * n + j)]);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double g = 0.0;
      for (int k = 0; k < n; ++k) g += left[z(i * n + k)] * inverse[z(k * n + j)];
      score.push_back(0.5 * static_cast<double>(units) * g * (i == j ? 1.0 : 2.0));
    }
  }
  return true;
}

// The gammas' block of a final point of n parameters: information X'V^-1X / sigma^2 and the
// gradient that makes the GLS step from `gamma` to `gamma_next` the Newton step. Clears the rest.
void gamma_block(trv::TrvFinalPoint& point, int n, int p, const Vec& xinfo, double s2, const Vec& gamma,
                 const Vec& gamma_next) {
  point.gradient.assign(z(n), 0.0);
  point.information.assign(z(n * n), 0.0);
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) {
      point.information[z(i * n + j)] = xinfo[z(i * p + j)] / s2;
      point.gradient[z(i)] += xinfo[z(i * p + j)] / s2 * (gamma_next[z(j)] - gamma[z(j)]);
    }
  }
}

void CrossedEstimator::variance_score(EmStep& st, Vec& score, Vec* step) {
  e_step(st);
  score_of_e_step(st, score, step);
}

void CrossedEstimator::score_of_e_step(const EmStep& st, Vec& score, Vec* step) const {
  const int r = f_.r, c = f_.c;
  const double s2 = f_.sigma_squared;
  Vec tr_next, tc_next;
  double s_next = 0.0;
  m_step(st, tr_next, tc_next, s_next);
  if (step != nullptr) {
    step->clear();
    for (int i = 0; i < r * r; ++i) step->push_back(tr_next[z(i)] - f_.tau_rows[z(i)]);
    for (int i = 0; i < c * c; ++i) step->push_back(tc_next[z(i)] - f_.tau_columns[z(i)]);
    step->push_back(s_.fixed_sigma2 == 0.0 ? s_next - s2 : 0.0);
  }
  score.clear();
  (void)tau_score(r, f_.J, f_.tau_rows, tr_next, score);
  (void)tau_score(c, f_.K, f_.tau_columns, tc_next, score);
  score.push_back(0.5 * static_cast<double>(f_.N) * (s_next - s2) / (s2 * s2));
}

// With the row and column effects as missing data, the complete data are J draws of N(0,
// Tau(rows)), K of N(0, Tau(columns)) and N residuals of N(0, sigma^2): the information of
// Tau is units/2 tr(Tau^-1 A Tau^-1 B) between the directions A and B, that of sigma^2 N/2 /
// sigma^4, and nothing between the three.
void CrossedEstimator::complete_information(Vec& info) const {
  const int r = f_.r, c = f_.c;
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + 1;
  info.assign(z(m * m), 0.0);
  int first = 0;
  const auto block = [&](int n, const Vec& tau, double units) {
    Vec s(z(n * n));
    (void)invert(n, tau.data(), s.data());
    std::vector<std::pair<int, int>> elements;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) elements.emplace_back(i, j);
    const int e = static_cast<int>(elements.size());
    for (int a = 0; a < e; ++a) {
      for (int b = 0; b < e; ++b) {
        // tr(S E_a S E_b) with E the symmetric unit directions of the two elements
        const auto [i, j] = elements[z(a)];
        const auto [k, l] = elements[z(b)];
        const int pa[2][2] = {{i, j}, {j, i}}, pb[2][2] = {{k, l}, {l, k}};
        double sum = 0.0;
        for (int u = 0; u < (i == j ? 1 : 2); ++u)
          for (int v = 0; v < (k == l ? 1 : 2); ++v) sum += s[z(pa[u][1] * n + pb[v][0])] * s[z(pb[v][1] * n + pa[u][0])];
        info[z((first + a) * m + first + b)] = 0.5 * units * sum;
      }
    }
    first += e;
  };
  block(r, f_.tau_rows, static_cast<double>(f_.J));
  block(c, f_.tau_columns, static_cast<double>(f_.K));
  const double s2 = f_.sigma_squared;
  info[z(m * m - 1)] = 0.5 * static_cast<double>(f_.N) / (s2 * s2);
}

double CrossedEstimator::complete_length(const Vec& step) const {
  const int r = f_.r, c = f_.c;
  double length = 0.0;
  const auto part = [&](int n, const Vec& tau, const double* d, double units) {
    Vec s(z(n * n)), sd(z(n * n));
    (void)invert(n, tau.data(), s.data());
    mat_mul(n, n, n, s.data(), d, sd.data());
    double trace = 0.0;  // tr((S D)^2)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) trace += sd[z(i * n + k)] * sd[z(k * n + i)];
    length += 0.5 * units * trace;
  };
  part(r, f_.tau_rows, step.data(), static_cast<double>(f_.J));
  part(c, f_.tau_columns, step.data() + r * r, static_cast<double>(f_.K));
  const double ds = step[z(r * r + c * c)] / f_.sigma_squared;
  return length + 0.5 * static_cast<double>(f_.N) * ds * ds;
}

// An iteration takes the variances' EM step from the E-step made with the gammas of the iteration
// before, and the gammas' GLS step at the variances of its E-step. Near the maximum, in the
// coordinates I_c^1/2 (variances) and I_g^1/2 (gammas, I_g = X'V^-1X / sigma^2), its Jacobian is
// [[1 - A, -K], [-K', 0]] with A = I_c^-1/2 I I_c^-1/2 (I the observed information of the
// variances with the gammas held) and K = I_c^-1/2 I_vg I_g^-1/2 (I_vg their cross information):
// symmetric, so the squared lengths of successive steps in that metric are a power iteration of
// it, whose ratios do not fall; its largest eigenvalue is at least that of its block 1 - A, the
// EM rate of the variances that passes_em_bound takes. The variances' lengths alone need not be
// a power iteration: where the gammas lag, they alternate.
double CrossedEstimator::iteration_length(const Vec& step, const Vec& gamma_information) const {
  const int p = f_.p, first = f_.r * f_.r + f_.c * f_.c + 1;
  double length = complete_length(step);
  if (step.size() != z(first + p)) return length;
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j)
      length += step[z(first + i)] * gamma_information[z(i * p + j)] * step[z(first + j)];
  return length;
}

double CrossedEstimator::em_rate(const Vec& last, const Vec& gamma_information) const {
  std::vector<double> lengths;
  for (const Vec& step : em_steps_) lengths.push_back(iteration_length(step, gamma_information));
  lengths.push_back(iteration_length(last, gamma_information));
  return trv::em_rate(lengths);
}

// The observed information of Tau(rows), Tau(columns) and sigma^2, laid out as fisher_information
// lays out the expected one, as the negative derivative of their score (the gammas where they
// are): forward differences of a ten-thousandth of each parameter's scale (sqrt(Tau(a,a) Tau(b,b))
// for Tau(a,b)), one E-step each, taken backwards where forwards would leave the parameter space.
// The cost is that of as many iterations as there are variance parameters, for any design.
bool CrossedEstimator::differenced_information(const Vec& score, const Vec& gamma_gradient_here, Vec& info, Vec& cross) {
  const int r = f_.r, c = f_.c, p = f_.p;
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + 1, n = m + p;
  // the variance parameters' columns of the information of them and the gammas together
  Vec both_score = score, both(z(n * n), 0.0);
  both_score.insert(both_score.end(), gamma_gradient_here.begin(), gamma_gradient_here.end());
  const Vec tr = f_.tau_rows, tc = f_.tau_columns;
  const double s2 = f_.sigma_squared;
  info.assign(z(m * m), 0.0);
  EmStep st;
  bool ok = true;
  int a = 0;
  // Moves element (i, j) of one Tau, or sigma^2 (n = 0), by h; true when the point stays inside.
  const auto place = [&](Vec* tau, int n, int i, int j, double h) {
    f_.tau_rows = tr;
    f_.tau_columns = tc;
    f_.sigma_squared = s2;
    if (n == 0) {
      f_.sigma_squared = s2 + h;
      return f_.sigma_squared > 0.0;
    }
    (*tau)[z(i * n + j)] += h;
    if (i != j) (*tau)[z(j * n + i)] += h;
    return positive_definite(n, tau->data());
  };
  const auto differentiate = [&](Vec* tau, int n_tau, int i, int j, double scale) {
    ok = ok && difference_information_column(
                   n, a, scale, both_score, [&](double h) { return place(tau, n_tau, i, j, h); },
                   [&](Vec& moved) {
                     variance_score(st, moved);
                     Vec g;
                     if (!gamma_gradient(st, g)) g = gamma_gradient_here;
                     moved.insert(moved.end(), g.begin(), g.end());
                   },
                   both);
    ++a;
  };
  for (int i = 0; i < r && ok; ++i)
    for (int j = 0; j <= i && ok; ++j) differentiate(&f_.tau_rows, r, i, j, std::sqrt(tr[z(i * r + i)] * tr[z(j * r + j)]));
  for (int i = 0; i < c && ok; ++i)
    for (int j = 0; j <= i && ok; ++j) differentiate(&f_.tau_columns, c, i, j, std::sqrt(tc[z(i * c + i)] * tc[z(j * c + j)]));
  if (ok && s_.fixed_sigma2 == 0.0) {
    differentiate(nullptr, 0, 0, 0, s2);
  } else {
    info[z(m * m - 1)] = 1.0;  // sigma^2 given: not tested
  }
  f_.tau_rows = tr;
  f_.tau_columns = tc;
  f_.sigma_squared = s2;
  cross.assign(z(m * p), 0.0);
  for (int i = 0; i < a; ++i) {
    for (int j = 0; j < a; ++j) info[z(i * m + j)] = both[z(i * n + j)];
    for (int k = 0; k < p; ++k) cross[z(i * p + k)] = both[z((m + k) * n + i)];
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) info[z(i * m + j)] = info[z(j * m + i)] = 0.5 * (info[z(i * m + j)] + info[z(j * m + i)]);
  return ok;
}

// Expected information of Tau(rows), Tau(columns) and sigma^2 through
// the mixed-model equations of order Jr + Kc: with Z = [W U], G the random
// effects' covariance and C = (Z'Z + sigma^2 G^-1)^-1, Sigma^-1 Z = Z C G^-1.
bool CrossedEstimator::fisher_information(Vec& info) {
  const int r = f_.r, c = f_.c;
  const long J = f_.J, K = f_.K;
  const long q = J * r + kc_;
  const double s2 = f_.sigma_squared;
  Vec zz(z(q * q), 0.0), ginv(z(q * q), 0.0);
  Vec tr_inv(z(r * r)), tc_inv(z(c * c));
  if (!invert(r, f_.tau_rows.data(), tr_inv.data()) || !invert(c, f_.tau_columns.data(), tc_inv.data())) return false;
  for (long j = 0; j < J; ++j) {
    const RowProducts& row = f_.rows[z(j)];
    for (int a = 0; a < r; ++a) {
      for (int b = 0; b < r; ++b) {
        zz[z((j * r + a) * q + j * r + b)] = row.wtw[z(a * r + b)];
        ginv[z((j * r + a) * q + j * r + b)] = tr_inv[z(a * r + b)];
      }
    }
    for (std::size_t t = 0; t < row.touched.size(); ++t) {
      for (int a = 0; a < c; ++a) {
        const long col = J * r + row.touched[t] * c + a;
        for (int b = 0; b < r; ++b) {
          const double v = row.utw[t * z(c * r) + z(a * r + b)];
          zz[z(col * q + j * r + b)] = v;
          zz[z((j * r + b) * q + col)] = v;
        }
      }
    }
  }
  for (long a = 0; a < kc_; ++a) {
    for (long b = 0; b <= a; ++b) {
      if (!f_.pattern.holds(a, b)) continue;
      zz[z((J * r + a) * q + J * r + b)] = zz[z((J * r + b) * q + J * r + a)] = f_.utu[f_.pattern.position(a, b)];
    }
  }
  for (long k = 0; k < K; ++k) {
    for (int a = 0; a < c; ++a) {
      for (int b = 0; b < c; ++b) ginv[z((J * r + k * c + a) * q + J * r + k * c + b)] = tc_inv[z(a * c + b)];
    }
  }
  const int qi = static_cast<int>(q);
  Vec cm(z(q * q)), cinv(z(q * q));
  for (std::size_t i = 0; i < cm.size(); ++i) cm[i] = zz[i] + s2 * ginv[i];
  if (!invert(qi, cm.data(), cinv.data())) return false;
  // Z'Z and G^-1 are sparse (G^-1 block diagonal): their products are taken by their nonzero
  // elements, and of Z'Sigma^-2 Z only the diagonal blocks the derivatives reach.
  const auto nonzeros = [&](const Vec& a) {
    std::vector<std::vector<std::pair<long, double>>> rows(z(q));
    for (long i = 0; i < q; ++i)
      for (long k = 0; k < q; ++k)
        if (a[z(i * q + k)] != 0.0) rows[z(i)].emplace_back(k, a[z(i * q + k)]);
    return rows;
  };
  const auto zz_rows = nonzeros(zz), ginv_rows = nonzeros(ginv);
  Vec t1(z(q * q), 0.0), h(z(q * q), 0.0), w(z(q * q), 0.0);
  for (long i = 0; i < q; ++i) {  // Z'Z C (its transpose C Z'Z)
    double* out = t1.data() + i * q;
    for (const auto& [k, v] : zz_rows[z(i)]) {
      const double* ck = cinv.data() + k * q;
      for (long j = 0; j < q; ++j) out[j] += v * ck[j];
    }
  }
  for (long i = 0; i < q; ++i) {  // H = Z'Z C G^-1 = Z'Sigma^-1 Z, and W = C G^-1
    for (long k = 0; k < q; ++k) {
      const double tk = t1[z(i * q + k)], ck = cinv[z(i * q + k)];
      for (const auto& [j, v] : ginv_rows[z(k)]) {
        h[z(i * q + j)] += tk * v;
        w[z(i * q + j)] += ck * v;
      }
    }
  }
  // Z'Sigma^-2 Z = G^-1 C Z'Z C G^-1 = W' H
  const auto h2 = [&](long x, long y) {
    double sum = 0.0;
    for (long k = 0; k < q; ++k) sum += w[z(k * q + x)] * h[z(k * q + y)];
    return sum;
  };
  double tr_czz = 0.0, tr_czz2 = 0.0;
  for (long i = 0; i < q; ++i) {
    tr_czz += t1[z(i * q + i)];
    for (long k = 0; k < q; ++k) tr_czz2 += t1[z(k * q + i)] * t1[z(i * q + k)];
  }
  // The derivative patterns: (position, position) pairs of each parameter.
  using Pattern = std::vector<std::pair<long, long>>;
  std::vector<Pattern> patterns;
  auto add_level = [&](int n, long units, long offset) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        Pattern pt;
        for (long u = 0; u < units; ++u) {
          pt.emplace_back(offset + u * n + i, offset + u * n + j);
          if (i != j) pt.emplace_back(offset + u * n + j, offset + u * n + i);
        }
        patterns.push_back(std::move(pt));
      }
    }
  };
  add_level(r, J, 0);
  add_level(c, K, J * r);
  const int m = static_cast<int>(patterns.size()) + 1;
  info.assign(z(m * m), 0.0);
  for (int a = 0; a < m - 1; ++a) {
    for (int b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (const auto& [p1, p2] : patterns[z(a)]) {
        for (const auto& [p3, p4] : patterns[z(b)]) sum += h[z(p2 * q + p3)] * h[z(p4 * q + p1)];
      }
      info[z(a * m + b)] = info[z(b * m + a)] = 0.5 * sum;
    }
    double sum = 0.0;
    for (const auto& [p1, p2] : patterns[z(a)]) sum += h2(p2, p1);
    info[z(a * m + m - 1)] = info[z((m - 1) * m + a)] = 0.5 * sum;
  }
  info[z((m - 1) * m + m - 1)] = 0.5 * (static_cast<double>(f_.N) - 2.0 * tr_czz + tr_czz2) / (s2 * s2);
  return true;
}

// Standard errors from the inverse expected information (the final-point
// test's when it was computed at this point).
bool CrossedEstimator::fisher_standard_errors(Vec& se_r, Vec& se_c, double& se_s2) {
  const int r = f_.r, c = f_.c;
  Vec info;
  if (!final_information_.empty()) {
    info.swap(final_information_);
  } else if (!fisher_information(info)) {
    return false;
  }
  const int m = r * (r + 1) / 2 + c * (c + 1) / 2 + 1;
  Vec cov(z(m * m));
  if (!invert(m, info.data(), cov.data())) return false;
  Vec se(z(m));
  for (int a = 0; a < m; ++a) {
    const double v = cov[z(a * m + a)];
    se[z(a)] = v > 0.0 ? std::sqrt(v) : missing_value;
  }
  int at = 0;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j, ++at) se_r[z(i * r + j)] = se_r[z(j * r + i)] = se[z(at)];
  }
  for (int i = 0; i < c; ++i) {
    for (int j = 0; j <= i; ++j, ++at) se_c[z(i * c + j)] = se_c[z(j * c + i)] = se[z(at)];
  }
  se_s2 = se[z(m - 1)];
  return true;
}

}  // namespace trv::txk2::crossed
