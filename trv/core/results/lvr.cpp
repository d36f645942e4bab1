/*
 * Turns the joint distribution of the random coefficients into a regression of some of them on
 * others, with delta-method standard errors. compute_latent_variable_regression splits Tau by
 * m.lvr_roles, derives the slopes B, the adjusted level-2 coefficients A and the residual
 * covariance, then carries the uncertainty of gamma and Tau through their derivatives.
 * latent_variable_regression calls it, prints the equations and tables, and can also write the
 * numbers to "lvralpha.dat". Rows and columns of the results follow the order of the outcome and
 * predictor lists, which both functions build from the same roles.
 */
#include "results/lvr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/distributions.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "model/report_head.h"

namespace trv {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
std::size_t at(int i, int stride, int j) { return sz(i) * sz(stride) + sz(j); }

// Running number of the pair (i, k) of an r x r symmetric matrix, row order.
int pair_index(int i, int k) { return i >= k ? i * (i + 1) / 2 + k : k * (k + 1) / 2 + i; }

// One random coefficient: its equation set, position and gamma numbers.
struct RandomEffect {
  int set = 0, position = 0;
  std::vector<int> terms;   // level-2 variables of its equation
  std::vector<int> gammas;  // gamma number of each term
};

// Walks the equations in the order of the gamma vector. The counter also runs over the terms of
// fixed coefficients, which are then left out, so the gamma numbers kept here index the full
// vector: if a fixed coefficient with 2 terms comes first, the next one starts at gamma 2.
std::vector<RandomEffect> random_effects(const ModelSpec& m) {
  std::vector<RandomEffect> out;
  int gamma = 0;
  for (int set = 0; set < m.equation_set_count; ++set) {
    const int positions = static_cast<int>(coefficient_columns(m, set).size());
    for (int pos = 0; pos < positions; ++pos) {
      const int terms = level2_term_count(m, set, pos);
      RandomEffect re{set, pos, {}, {}};
      for (int t = 0; t < terms; ++t) {
        re.terms.push_back(m.l2_predictors(set, pos)[t]);
        re.gammas.push_back(gamma++);
      }
      if (m.fixed(set, pos) == 0) out.push_back(re);
    }
  }
  return out;
}

// C = A S A' (A rows x n, S n x n); the diagonal's square roots are added to `se`.
void add_sandwich(int rows, int n, const double* a, const double* s, std::vector<double>& cov) {
  std::vector<double> as(sz(rows) * sz(n));
  mat_mul(rows, n, n, a, s, as.data());
  // Adds to what cov already holds: callers pass zeros, or a covariance part to which this one is
  // to be added.
  mat_mul_a_bt_add(rows, n, rows, as.data(), a, cov.data());
}

std::vector<double> diagonal_roots(int n, const std::vector<double>& cov) {
  std::vector<double> se(sz(n));
  for (int i = 0; i < n; ++i) se[sz(i)] = std::sqrt(cov[at(i, n, i)]);
  return se;
}

}  // namespace

// Role 1 marks an outcome and role 2 a predictor; a coefficient with another role takes no part.
// The result has ok set to 1 only if there is at least one of each and the predictors' Tau block
// can be inverted; on the early returns the estimates are not filled in.
LvrResult compute_latent_variable_regression(const ModelSpec& m, const LvrInputs& in) {
  LvrResult res;
  const int r = in.r;
  const std::vector<RandomEffect> effects = random_effects(m);
  std::vector<int> outcomes, predictors;
  for (int k = 0; k < r && sz(k) < m.lvr_roles.size() && sz(k) < effects.size(); ++k) {
    if (m.lvr_roles[sz(k)] == 1) outcomes.push_back(k);
    if (m.lvr_roles[sz(k)] == 2) predictors.push_back(k);
  }
  const int d_o = static_cast<int>(outcomes.size());
  const int d_p = static_cast<int>(predictors.size());
  res.d_o = d_o;
  res.d_p = d_p;
  if (d_o == 0 || d_p == 0) return res;

  // Used level-2 columns, in variable order.
  std::vector<char> used;
  for (int k : outcomes) {
    for (int v : effects[sz(k)].terms) {
      if (sz(v) >= used.size()) used.resize(sz(v) + 1, 0);
      used[sz(v)] = 1;
    }
  }
  for (int k : predictors) {
    for (int v : effects[sz(k)].terms) {
      if (sz(v) >= used.size()) used.resize(sz(v) + 1, 0);
      used[sz(v)] = 1;
    }
  }
  // Maps a variable number to its column in A, G_o and G_p, or -1 if unused. With variables 0 and
  // 3 in use, used_columns is {0, 3}, K is 2 and column_of[3] is 1.
  std::vector<int> column_of(used.size(), -1);
  for (std::size_t v = 0; v < used.size(); ++v) {
    if (!used[v]) continue;
    column_of[v] = static_cast<int>(res.used_columns.size());
    res.used_columns.push_back(static_cast<int>(v));
  }
  const int K = static_cast<int>(res.used_columns.size());
  res.K = K;

  // Tau blocks.
  const double* tau = in.tau;
  std::vector<double> t_oo(sz(d_o) * sz(d_o)), t_op(sz(d_o) * sz(d_p)), t_pp(sz(d_p) * sz(d_p));
  for (int a = 0; a < d_o; ++a) {
    for (int b = 0; b < d_o; ++b) t_oo[at(a, d_o, b)] = tau[at(outcomes[sz(a)], r, outcomes[sz(b)])];
    for (int b = 0; b < d_p; ++b) t_op[at(a, d_p, b)] = tau[at(outcomes[sz(a)], r, predictors[sz(b)])];
  }
  for (int a = 0; a < d_p; ++a) {
    for (int b = 0; b < d_p; ++b) t_pp[at(a, d_p, b)] = tau[at(predictors[sz(a)], r, predictors[sz(b)])];
  }
  std::vector<double> t_pp_inv(sz(d_p) * sz(d_p)), work(std::max<std::size_t>(sz(d_p) * sz(d_p + 1) / 2, 3));
  // A non-zero return means that T_pp has no usable inverse, and without it there are no slopes.
  if (sym_inverse_packed(d_p, t_pp.data(), t_pp_inv.data(), work.data(), d_p, d_p) != 0) return res;
  res.ok = 1;

  // B = T_op T_pp^-1; Var(u*) = T_oo - B T_op'.
  res.B.assign(sz(d_o) * sz(d_p), 0.0);
  // With T_oo = 4, T_op = 1 and T_pp = 2, B is 0.5 and Var(u*) is 4 - 0.5 x 1 = 3.5.
  mat_mul(d_o, d_p, d_p, t_op.data(), t_pp_inv.data(), res.B.data());
  res.var_u = t_oo;
  mat_mul_a_bt_sub(d_o, d_p, d_o, res.B.data(), t_op.data(), res.var_u.data());

  // G_o, G_p, the selected gammas and the columns of J_A and J_D.
  const int rows_a = d_o * K;
  // A term that an equation lacks keeps a zero here, so all equations share the same K columns.
  res.G_o.assign(sz(d_o) * sz(K), 0.0);
  std::vector<double> G_p(sz(d_p) * sz(K), 0.0);
  std::vector<int> selected;
  std::vector<std::vector<double>> ja_cols, jd_cols;
  for (int role = 1; role <= 2; ++role) {
    const std::vector<int>& list = role == 1 ? outcomes : predictors;
    for (int row = 0; row < static_cast<int>(list.size()); ++row) {
      const RandomEffect& re = effects[sz(list[sz(row)])];
      for (std::size_t t = 0; t < re.terms.size(); ++t) {
        const int c = column_of[sz(re.terms[t])];
        const int n = re.gammas[t];
        std::vector<double> ja(sz(rows_a), 0.0), jd(sz(rows_a), 0.0);
        if (role == 1) {
          res.G_o[at(row, K, c)] = in.gamma[n];
          // A = G_o - B G_p moves one for one with an outcome's gamma. The difference G_o - A
          // equals B G_p and does not depend on it, so its column in jd stays zero.
          ja[at(row, K, c)] = 1.0;
        } else {
          G_p[at(row, K, c)] = in.gamma[n];
          for (int o = 0; o < d_o; ++o) {
            // A predictor's gamma enters the row of each outcome through that outcome's slope,
            // with opposite signs in the difference and in A.
            jd[at(o, K, c)] = res.B[at(o, d_p, row)];
            ja[at(o, K, c)] = -res.B[at(o, d_p, row)];
          }
        }
        selected.push_back(n);
        ja_cols.push_back(std::move(ja));
        jd_cols.push_back(std::move(jd));
      }
    }
  }
  const int E = static_cast<int>(selected.size());
  std::vector<double> J_A(sz(rows_a) * sz(E)), J_D(sz(rows_a) * sz(E)), V_E(sz(E) * sz(E));
  for (int c = 0; c < E; ++c) {
    for (int i = 0; i < rows_a; ++i) {
      J_A[at(i, E, c)] = ja_cols[sz(c)][sz(i)];
      J_D[at(i, E, c)] = jd_cols[sz(c)][sz(i)];
    }
    for (int b = 0; b < E; ++b) {
      // gamma_cov is held divided by sigma squared, so the factor restores the actual scale.
      V_E[at(c, E, b)] = in.sigma_squared * in.gamma_cov[at(selected[sz(c)], in.g, selected[sz(b)])];
    }
  }

  // A = G_o - B G_p.
  res.A = res.G_o;
  // With G_o = 10, B = 0.5 and G_p = 4 the adjusted coefficient is 8 and the difference 2.
  mat_mul_sub(d_o, d_p, K, res.B.data(), G_p.data(), res.A.data());

  // Derivatives with respect to theta, the distinct elements of the
  // outcome-then-predictor block of Tau.
  const int mm = d_o + d_p;
  const int nt = mm * (mm + 1) / 2;
  std::vector<int> combined(outcomes);
  combined.insert(combined.end(), predictors.begin(), predictors.end());
  // The stride of vc_inverse_information: the distinct elements of Tau plus one further row and
  // column, which are not read here. For r = 3 it is 7.
  const int c_vc = r * (r + 1) / 2 + 1;
  std::vector<double> sigma_theta(sz(nt) * sz(nt), 0.0);
  for (int a1 = 0, t1 = 0; a1 < mm; ++a1) {
    for (int b1 = 0; b1 <= a1; ++b1, ++t1) {
      // Translates from the outcome-first order to the numbering of the full Tau. With outcome 2
      // and predictor 0, the three elements of theta are pairs 5, 3 and 0.
      const int p1 = pair_index(combined[sz(a1)], combined[sz(b1)]);
      for (int a2 = 0, t2 = 0; a2 < mm; ++a2) {
        for (int b2 = 0; b2 <= a2; ++b2, ++t2) {
          const int p2 = pair_index(combined[sz(a2)], combined[sz(b2)]);
          // Without this matrix sigma_theta stays zero, and the errors of A and of the difference
          // hold only the part from gamma.
          if (in.vc_inverse_information != nullptr) {
            sigma_theta[at(t1, nt, t2)] = in.vc_inverse_information[at(p1, c_vc, p2)];
          }
        }
      }
    }
  }
  const int rows_b = d_o * d_p;
  std::vector<double> J_B(sz(rows_b) * sz(nt), 0.0), J_At(sz(rows_a) * sz(nt), 0.0);
  std::vector<double> d_op(sz(rows_b)), d_pp(sz(d_p) * sz(d_p)), lhs(sz(rows_b)), dB(sz(rows_b)), dA(sz(rows_a));
  for (int a = 0, t = 0; a < mm; ++a) {
    for (int b = 0; b <= a; ++b, ++t) {
      // B does not depend on T_oo, so these columns stay zero. The continue still advances t,
      // which keeps the columns in line with sigma_theta.
      if (a < d_o) continue;  // both outcomes
      std::fill(d_op.begin(), d_op.end(), 0.0);
      std::fill(d_pp.begin(), d_pp.end(), 0.0);
      if (b < d_o) {
        d_op[at(b, d_p, a - d_o)] = 1.0;
      } else {
        d_pp[at(a - d_o, d_p, b - d_o)] = 1.0;
        // An off-diagonal element of T_pp stands in two places of the symmetric matrix, so both
        // move together; on the diagonal the two assignments hit the same cell.
        d_pp[at(b - d_o, d_p, a - d_o)] = 1.0;
      }
      lhs = d_op;
      // Differentiating B = T_op T_pp^-1 gives dB = (dT_op - B dT_pp) T_pp^-1. With T_op = 1 and
      // T_pp = 2, dB is 0.5 for T_op and -0.5 x 0.5 = -0.25 for T_pp.
      mat_mul_sub(d_o, d_p, d_p, res.B.data(), d_pp.data(), lhs.data());
      mat_mul(d_o, d_p, d_p, lhs.data(), t_pp_inv.data(), dB.data());
      mat_mul(d_o, d_p, K, dB.data(), G_p.data(), dA.data());
      for (int i = 0; i < rows_b; ++i) J_B[at(i, nt, t)] = dB[sz(i)];
      for (int i = 0; i < rows_a; ++i) J_At[at(i, nt, t)] = -dA[sz(i)];
    }
  }

  std::vector<double> cov_b(sz(rows_b) * sz(rows_b), 0.0), cov_theta_a(sz(rows_a) * sz(rows_a), 0.0);
  add_sandwich(rows_b, nt, J_B.data(), sigma_theta.data(), cov_b);
  add_sandwich(rows_a, nt, J_At.data(), sigma_theta.data(), cov_theta_a);
  // A and the difference have theta derivatives that differ only in sign, which the sandwich
  // cancels, so both start from the same part. The gamma part is added without a cross term
  // between gamma and Tau.
  std::vector<double> cov_a(cov_theta_a), cov_d(cov_theta_a);
  if (E > 0) {
    add_sandwich(rows_a, E, J_A.data(), V_E.data(), cov_a);
    add_sandwich(rows_a, E, J_D.data(), V_E.data(), cov_d);
  }
  // B is a function of Tau alone, so its errors have no part from gamma.
  res.B_se = diagonal_roots(rows_b, cov_b);
  res.A_se = diagonal_roots(rows_a, cov_a);
  res.diff_se = diagonal_roots(rows_a, cov_d);
  // Each outcome equation estimates K level-2 coefficients and d_p slopes: 160 units with K = 2
  // and one predictor leave 157.
  res.df = in.units - K - d_p;
  return res;
}

void print_lvr_comparison_header(Engine& e) {
  print_rule(e, 77);
  rep_printf(e, "\n Latent Variable Regression: Comparison of Original and Adjusted Coefficients\n");
  print_rule(e, 77);
  rep_printf(e, "   Outcome    Predictor     Original      Adjusted     Difference  Standard\n");
  rep_printf(e, "                            Coefficient   Coefficient              Error of\n");
  rep_printf(e, "                                                                   Difference\n");
  print_rule(e, 77);
}

// Prints one line and writes no file when the computation gives no result.
void latent_variable_regression(Engine& e, const ModelSpec& m, const LvrInputs& in) {
  const LvrResult res = compute_latent_variable_regression(m, in);
  if (!res.ok) {
    rep_printf(e, "Unable to compute latent variable regression.\n");
    return;
  }
  const RandomLabels& labels = *in.labels;
  // These lists must keep the order used in the computation, since position o or pr in them
  // selects the row or column of A, B and var_u.
  std::vector<int> outcomes, predictors;
  for (int k = 0; k < in.r && sz(k) < m.lvr_roles.size(); ++k) {
    if (m.lvr_roles[sz(k)] == 1) outcomes.push_back(k);
    if (m.lvr_roles[sz(k)] == 2) predictors.push_back(k);
  }
  // A number beyond the end of a label table prints as an empty string.
  auto label = [&](int k) { return sz(k) < labels.numbers.size() ? labels.numbers[sz(k)] : std::string(); };
  auto name = [&](int k) { return sz(k) < labels.names.size() ? labels.names[sz(k)].str() : std::string(); };
  auto l2name = [&](int v) { return sz(v) < e.mdm.l2_names.size() ? e.mdm.l2_names[sz(v)].str() : std::string(); };
  const int d_o = res.d_o, d_p = res.d_p, K = res.K;

  std::FILE* out = nullptr;
  // A value of 1 starts the file afresh and 2 appends to it; with other values out stays null and
  // nothing goes to the file.
  if (m.print_vc == 1) out = open_file(e, "lvralpha.dat", "w");
  if (m.print_vc == 2) out = open_file(e, "lvralpha.dat", "a");
  auto row_to_file = [&](double est, double se) {
    if (out != nullptr) std::fprintf(out, "%15.7lf %15.7lf\n", est, se);
  };
  auto p = [&](double t) { return t_p_value(t, static_cast<double>(res.df)); };

  rep_printf(e, "\n\n Latent Variable Regression Results\n\n");
  rep_printf(e, " The model specified (in equation format)\n\n");
  for (int o = 0; o < d_o; ++o) {
    const std::string L = label(outcomes[sz(o)]);
    // The number after G comes from the leading digits of the label; a label that starts with no
    // number gives 0.
    const int q = std::atoi(L.c_str());
    rep_printf(e, "\tB%s = G%d0*", L.c_str(), q);
    int k = 1;
    for (int c = 0; c < K; ++c) {
      // Variable 0 is the intercept, already printed as the G term ending in 0. The count k runs
      // on from the level-2 terms into the predictors: with columns {0, 3} and two predictors,
      // variable 3 gets 1 and the predictors 2 and 3.
      if (res.used_columns[sz(c)] == 0) continue;
      rep_printf(e, " + G%d%d*(%s)", q, k++, pad_name(l2name(res.used_columns[sz(c)]), 8).c_str());
    }
    for (int pr = 0; pr < d_p; ++pr) rep_printf(e, " + G%d%d*(B%s)", q, k++, label(predictors[sz(pr)]).c_str());
    rep_printf(e, " + U%d*\n\n", q);
  }

  print_rule(e, 77);
  rep_printf(e, "    Outcome    Predictor        Estimated      Standard    T-ratio   P-value\n");
  rep_printf(e, "                               Coefficient     Error\n");
  print_rule(e, 77);
  for (int o = 0; o < d_o; ++o) {
    const std::string L = label(outcomes[sz(o)]);
    const int q = std::atoi(L.c_str());
    double est = res.A[at(o, K, 0)], se = res.A_se[at(o, K, 0)];
    rep_printf(e, " %8.8s,B%s  %8.8s,G%d0*  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n", name(outcomes[sz(o)]).c_str(),
               L.c_str(), l2name(0).c_str(), q, est, se, est / se, p(est / se));
    // The file receives the rows in the order of the table: for each outcome its K adjusted
    // coefficients, then its d_p slopes.
    row_to_file(est, se);
    int k = 1;
    for (int c = 1; c < K; ++c, ++k) {
      est = res.A[at(o, K, c)];
      se = res.A_se[at(o, K, c)];
      rep_printf(e, "              %8.8s,G%d%d*  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n",
                 l2name(res.used_columns[sz(c)]).c_str(), q, k, est, se, est / se, p(est / se));
      row_to_file(est, se);
    }
    for (int pr = 0; pr < d_p; ++pr, ++k) {
      est = res.B[at(o, d_p, pr)];
      se = res.B_se[at(o, d_p, pr)];
      rep_printf(e, "                    B%s,G%d%d*  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n",
                 label(predictors[sz(pr)]).c_str(), q, k, est, se, est / se, p(est / se));
      row_to_file(est, se);
    }
  }

  print_lvr_comparison_header(e);
  for (int o = 0; o < d_o; ++o) {
    for (int c = 0; c < K; ++c) {
      if (c == 0) {
        rep_printf(e, " %8.8s,B%s  ", name(outcomes[sz(o)]).c_str(), label(outcomes[sz(o)]).c_str());
      } else {
        rep_printf(e, "              ");
      }
      // For a variable that the outcome's own equation lacks, the original is 0 and the adjusted
      // value is -B G_p alone.
      const double g0 = res.G_o[at(o, K, c)], a = res.A[at(o, K, c)];
      rep_printf(e, "%8.8s   %12.5lf  %12.5lf %12.5lf  %10.6lf\n", l2name(res.used_columns[sz(c)]).c_str(), g0, a,
                 g0 - a, res.diff_se[at(o, K, c)]);
    }
  }

  print_rule(e, 77);
  rep_printf(e, "\n Var(u*)\n");
  // In an unordered multinomial run the category, not the coefficient number, tells the rows
  // apart.
  const bool unordered = e.run.multinomial_run && !m.ordinal;
  for (int o = 0; o < d_o; ++o) {
    const int k = outcomes[sz(o)];
    if (unordered && sz(k) < labels.categories.size()) {
      rep_printf(e, " %.8s(%.4s)", name(k).c_str(), labels.categories[sz(k)].c_str());
    } else {
      rep_printf(e, " %.8s,B%s", name(k).c_str(), label(k).c_str());
    }
    for (int b = 0; b < d_o; ++b) rep_printf(e, " %12.5lf ", res.var_u[at(o, d_o, b)]);
    rep_printf(e, "\n");
  }
  rep_printf(e, "\n");
  if (out != nullptr) {
    // The residual covariance follows the coefficient rows, one call for each row of the matrix.
    for (int o = 0; o < d_o; ++o) print_vector(0, 0, d_o, 60, &res.var_u[at(o, d_o, 0)], "%15.7lf ", out);
    // Buffered output may fail only at the close, so its result is tested too.
    if (std::fclose(out) != 0) fatal_error(e, 5);
  }
}

}  // namespace trv
