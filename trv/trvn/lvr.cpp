// Latent variable regression of TRVN: outcome random effects (or occasions)
// regressed on predictor random effects from the fitted Tau (or D), with the
// delta-method standard errors.
#include <algorithm>
#include <cstdlib>
#include <cmath>

#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "lvr.h"
#include "results/lvr.h"

namespace trv::trvn {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }
// Numbers the lower triangle row by row, so (2,1) gives 2*3/2 + 1 = 4. The larger index is taken
// as the row, so (1,2) gives 4 too and callers may pass the pair in either order.
int param_number(int i, int k) { return i >= k ? i * (i + 1) / 2 + k : k * (k + 1) / 2 + i; }

// Works on its own copy of the name, so the padded name in the caller's list keeps its width for
// the fixed-column tables.
std::string short_name(NameField name) {
  justify_name_left(name);
  cut_name_at_blank(name);
  return name.data();
}

// C = A V A' for A (m x s), V (s x s).
std::vector<double> sandwich(int m, int s, const std::vector<double>& a, const std::vector<double>& v) {
  std::vector<double> av(sz(m) * sz(s)), out(sz(m) * sz(m));
  mat_mul(m, s, s, a.data(), v.data(), av.data());
  mat_mul_a_bt(m, s, m, av.data(), a.data(), out.data());
  return out;
}

}  // namespace

// With the selected S split into outcome (o) and predictor (p) blocks, the slopes are B = Sop *
// inverse(Spp), the adjusted level-2 coefficients G* = Go - B Gp, and the residual covariance Soo
// - B Sop'. Standard errors come from Jacobians of B and G* with respect to the elements of S and
// the gammas, passed through sandwich. All matrices are row-major, and G* is flattened as o * d +
// c.
void latent_variable_regression(Engine& e, Reporter& rp, const RunSettings& s, const MultiFit& f, int mode,
                                const std::vector<double>& S, const std::vector<int>& codes) {
  const int n = mode == 1 ? f.T : f.r;
  const NameList& names = mode == 1 ? rp.occasion_names() : rp.random_names();
  const int off = s.l1_intercept_off != 0 ? 1 : 0;
  std::vector<int> random_coefs;  // coefficient of each random effect
  for (int p = 0; p < f.P; ++p)
    if (s.l2_fixed[sz(p)] == 0) random_coefs.push_back(p);
  std::vector<int> labels(sz(n));
  for (int i = 0; i < n; ++i) {
    // Random effects are labelled by the number of their coefficient, not by their row: if
    // coefficients 0 and 2 are random, row 1 is labelled 2. Without a level-1 intercept the labels
    // start at 1.
    labels[sz(i)] = mode == 1 ? i + off
                              : (i < static_cast<int>(random_coefs.size()) ? random_coefs[sz(i)] + off : i + off);
  }
  std::vector<int> outs, preds;
  for (int i = 0; i < n; ++i) {
    // Rows beyond the end of codes count as 0, that is, as left out of the regression.
    const int c = i < static_cast<int>(codes.size()) ? codes[sz(i)] : 0;
    if (c == 1) outs.push_back(i);
    if (c == 2) preds.push_back(i);
  }
  const int no = static_cast<int>(outs.size()), np = static_cast<int>(preds.size()), m = no + np;
  // Outcomes come first, then predictors. The derivative loop relies on this order: position a is
  // an outcome when a < no, and otherwise predictor a - no.
  std::vector<int> sel = outs;
  sel.insert(sel.end(), preds.begin(), preds.end());
  // U: the level-2 predictors of the coefficients with a random effect.
  std::vector<int> used;
  for (int p : random_coefs)
    for (int k : s.l2_rows[sz(p)])
      if (std::find(used.begin(), used.end(), k) == used.end()) used.push_back(k);
  // Sorting puts the smallest level-2 index in column 0, which the report prints as G0 of the
  // equation; the other columns follow in file order.
  std::sort(used.begin(), used.end());
  const int d = static_cast<int>(used.size());
  // S* blocks and the covariance of its distinct elements.
  const int ns = m * (m + 1) / 2;
  // The information matrix arrives as a flat square, so its order is the root of its size;
  // rounding keeps a root such as 8.9999999 from being cut to 8.
  const int q = static_cast<int>(std::lround(std::sqrt(static_cast<double>(f.info_inverse.size()))));
  std::vector<int> params;
  // The order of this list (a, then b up to a) fixes the columns of jb and jg below; the two loops
  // must change together.
  for (int a = 0; a < m; ++a)
    for (int b = 0; b <= a; ++b) params.push_back(param_number(sel[sz(a)], sel[sz(b)]));
  std::vector<double> vs(sz(ns) * sz(ns));
  for (int a = 0; a < ns; ++a)
    for (int b = 0; b < ns; ++b) vs[sz(a) * sz(ns) + sz(b)] = f.info_inverse[sz(params[sz(a)]) * sz(q) + sz(params[sz(b)])];
  auto at = [&](int i, int k) { return S[sz(i) * sz(n) + sz(k)]; };
  std::vector<double> soo(sz(no) * sz(no)), sop(sz(no) * sz(np)), spp(sz(np) * sz(np)), spp_inv(sz(np) * sz(np));
  for (int a = 0; a < no; ++a) {
    for (int b = 0; b < no; ++b) soo[sz(a) * sz(no) + sz(b)] = at(outs[sz(a)], outs[sz(b)]);
    for (int b = 0; b < np; ++b) sop[sz(a) * sz(np) + sz(b)] = at(outs[sz(a)], preds[sz(b)]);
  }
  for (int a = 0; a < np; ++a)
    for (int b = 0; b < np; ++b) spp[sz(a) * sz(np) + sz(b)] = at(preds[sz(a)], preds[sz(b)]);
  std::vector<double> work(std::max<std::size_t>(sz(np) * sz(np + 1) / 2, 3));
  // An empty predictor set is tested before the inversion is tried. In both failing cases the
  // routine reports one line and returns, so the run itself goes on.
  if (np == 0 || sym_inverse_packed(np, spp.data(), spp_inv.data(), work.data(), np, np) != 0) {
    rep_printf(e, "Unable to compute latent variable regression.\n");
    return;
  }
  std::vector<double> B(sz(no) * sz(np));
  mat_mul(no, np, np, sop.data(), spp_inv.data(), B.data());
  // G_o, G_p and the derivatives with respect to the selected gammas.
  std::vector<double> go(sz(no) * sz(d), 0.0), gp(sz(np) * sz(d), 0.0);
  std::vector<int> gammas;
  std::vector<std::vector<double>> dg, dd;  // columns of vec(G*) and vec(B G_p)
  // Outcome gammas are collected first, then predictor gammas. The lists gammas, dg and dd grow
  // together, so entry i of each belongs to the same gamma.
  for (int kind = 1; kind <= 2; ++kind) {
    int g0 = 0;
    for (int p = 0; p < f.P; ++p) {
      const std::vector<int>& rows = s.l2_rows[sz(p)];
      const auto row = std::find(random_coefs.begin(), random_coefs.end(), p) - random_coefs.begin();
      if (s.l2_fixed[sz(p)] == 0 && row < n) {
        const int code = row < static_cast<long>(codes.size()) ? codes[sz(row)] : 0;
        const std::vector<int>& list = kind == 1 ? outs : preds;
        const auto rank = std::find(list.begin(), list.end(), static_cast<int>(row)) - list.begin();
        if (code == kind && rank < static_cast<long>(list.size())) {
          for (std::size_t h = 0; h < rows.size(); ++h) {
            const int c = static_cast<int>(std::find(used.begin(), used.end(), rows[h]) - used.begin());
            const double g = f.gamma[sz(g0) + h];
            // fm is the derivative of Gp for one gamma, a single 1. An outcome gamma moves one
            // cell of G* by 1 and leaves B Gp alone, so bf stays 0; a predictor gamma moves B Gp
            // by B * fm and G* by the negative of that.
            std::vector<double> fm(sz(np) * sz(d), 0.0), bf(sz(no) * sz(d), 0.0), col_g(sz(no) * sz(d), 0.0);
            if (kind == 1) {
              go[sz(rank) * sz(d) + sz(c)] = g;
              col_g[sz(rank) * sz(d) + sz(c)] = 1.0;
            } else {
              gp[sz(rank) * sz(d) + sz(c)] = g;
              fm[sz(rank) * sz(d) + sz(c)] = 1.0;
              mat_mul(no, np, d, B.data(), fm.data(), bf.data());
              for (std::size_t k = 0; k < bf.size(); ++k) col_g[k] -= bf[k];
            }
            gammas.push_back(g0 + static_cast<int>(h));
            dg.push_back(col_g);
            dd.push_back(bf);
          }
        }
      }
      // The offset advances for coefficients that were skipped as well, because f.gamma holds the
      // gammas of all coefficients one after another.
      g0 += static_cast<int>(rows.size());
    }
  }
  std::vector<double> bgp(sz(no) * sz(d)), gstar(sz(no) * sz(d)), resid(sz(no) * sz(no));
  mat_mul(no, np, d, B.data(), gp.data(), bgp.data());
  mat_sub(no, d, go.data(), bgp.data(), gstar.data());
  std::vector<double> bsop(sz(no) * sz(no));
  mat_mul_a_bt(no, np, no, B.data(), sop.data(), bsop.data());
  mat_sub(no, no, soo.data(), bsop.data(), resid.data());
  // Derivatives with respect to the elements of S*.
  std::vector<double> jb(sz(no) * sz(np) * sz(ns), 0.0), jg(sz(no) * sz(d) * sz(ns), 0.0);
  int col = 0;
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b <= a; ++b, ++col) {
      // Outcome-by-outcome elements do not enter B or G*, so their columns stay 0. The loop header
      // still advances col, which keeps the later columns in step with params.
      if (a < no) continue;
      std::vector<double> db(sz(no) * sz(np), 0.0);
      if (b < no) {
        std::vector<double> E(sz(no) * sz(np), 0.0);
        // For an element of Sop the derivative of B is E * inverse(Spp), with a single 1 in E at
        // outcome b and predictor a - no.
        E[sz(b) * sz(np) + sz(a - no)] = 1.0;
        mat_mul(no, np, np, E.data(), spp_inv.data(), db.data());
      } else {
        std::vector<double> E(sz(np) * sz(np), 0.0), be(sz(no) * sz(np));
        // For an element of Spp the derivative is -B E inverse(Spp). E gets both mirrored cells
        // because one parameter fills both; on the diagonal the two assignments hit the same cell,
        // which is 1 and not 2.
        E[sz(a - no) * sz(np) + sz(b - no)] = 1.0;
        E[sz(b - no) * sz(np) + sz(a - no)] = 1.0;
        mat_mul(no, np, np, B.data(), E.data(), be.data());
        mat_mul(no, np, np, be.data(), spp_inv.data(), db.data());
        for (double& x : db) x = -x;
      }
      std::vector<double> dbg(sz(no) * sz(d));
      mat_mul(no, np, d, db.data(), gp.data(), dbg.data());
      for (int k = 0; k < no * np; ++k) jb[sz(k) * sz(ns) + sz(col)] = db[sz(k)];
      // The minus sign comes from G* = Go - B Gp, in which B enters negatively.
      for (int k = 0; k < no * d; ++k) jg[sz(k) * sz(ns) + sz(col)] = -dbg[sz(k)];
    }
  }
  const int ng = static_cast<int>(gammas.size());
  std::vector<double> vg(sz(ng) * sz(ng)), DG(sz(no) * sz(d) * sz(ng)), DD(sz(no) * sz(d) * sz(ng));
  for (int a = 0; a < ng; ++a)
    for (int b = 0; b < ng; ++b) vg[sz(a) * sz(ng) + sz(b)] = f.gamma_cov[sz(gammas[sz(a)]) * sz(f.F) + sz(gammas[sz(b)])];
  for (int k = 0; k < no * d; ++k)
    for (int a = 0; a < ng; ++a) {
      DG[sz(k) * sz(ng) + sz(a)] = dg[sz(a)][sz(k)];
      DD[sz(k) * sz(ng) + sz(a)] = dd[sz(a)][sz(k)];
    }
  const std::vector<double> var_b = sandwich(no * np, ns, jb, vs);
  // var_d starts as a copy of var_g because the derivatives of B Gp and of G* with respect to S
  // differ only in sign, and the sandwich squares the sign away. Adding the gamma part afterwards
  // treats the estimates of S and of the gammas as uncorrelated.
  std::vector<double> var_g = sandwich(no * d, ns, jg, vs), var_d = var_g;
  const std::vector<double> gpart = sandwich(no * d, ng, DG, vg), dpart = sandwich(no * d, ng, DD, vg);
  mat_add(no * d, no * d, var_g.data(), gpart.data(), var_g.data());
  mat_add(no * d, no * d, var_d.data(), dpart.data(), var_d.data());
  // Level-2 units less the latent predictors and the level-2 columns: J = 50, np = 1 and d = 2
  // leave 47, which is below 60 and takes the t distribution.
  const long df = f.J - np - d;
  auto pv = [&](double t) { return df < 60 ? t_p_value(t, static_cast<double>(df)) : p_value(t, 1.0, 0); };
  const NameList& l2 = s.mdm.names[1];
  // Report.
  rep_printf(e, "\n\n Latent Variable Regression Results\n\n");
  rep_printf(e, " The model specified (in equation format)\n\n");
  for (int o = 0; o < no; ++o) {
    const int eq = labels[sz(outs[sz(o)])];
    rep_printf(e, "\tB%d = G%d0*", eq, eq);
    // The numbering runs on from the level-2 predictors to the latent ones: with d = 2 the first
    // latent predictor is number 2, the same as d + p in the table below.
    int k = 1;
    for (int c = 1; c < d; ++c, ++k) rep_printf(e, " + G%d%d*(%s)", eq, k, short_name(l2[sz(used[sz(c)])]).c_str());
    for (int p = 0; p < np; ++p, ++k) rep_printf(e, " + G%d%d*(B%d)", eq, k, labels[sz(preds[sz(p)])]);
    rep_printf(e, " + U%d*\n\n", eq);
  }
  print_rule(e, 77);
  rep_printf(e, "    Outcome    Predictor        Estimated      Standard    T-ratio   P-value\n");
  rep_printf(e, "                               Coefficient     Error\n");
  print_rule(e, 77);
  for (int o = 0; o < no; ++o) {
    const int eq = labels[sz(outs[sz(o)])];
    for (int c = 0; c < d; ++c) {
      const double g = gstar[sz(o) * sz(d) + sz(c)];
      // The diagonal cell of element o * d + c: with d = 2, outcome 1 and column 1 use row and
      // column 3.
      const double se = std::sqrt(var_g[sz(o * d + c) * sz(no * d) + sz(o * d + c)]);
      if (c == 0) {
        rep_printf(e, " %8.8s,B%d  %8.8s,G%d0*  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n", names[sz(outs[sz(o)])].data(), eq,
                   l2[sz(used[0])].data(), eq, g, se, g / se, pv(g / se));
      } else {
        rep_printf(e, "              %8.8s,G%d%d*  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n", l2[sz(used[sz(c)])].data(), eq, c,
                   g, se, g / se, pv(g / se));
      }
    }
    for (int p = 0; p < np; ++p) {
      const double b = B[sz(o) * sz(np) + sz(p)];
      const double se = std::sqrt(var_b[sz(o * np + p) * sz(no * np) + sz(o * np + p)]);
      rep_printf(e, "                    B%d,G%d%d*  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n", labels[sz(preds[sz(p)])], eq,
                 d + p, b, se, b / se, pv(b / se));
    }
  }
  print_lvr_comparison_header(e);
  for (int o = 0; o < no; ++o) {
    for (int c = 0; c < d; ++c) {
      if (c == 0) {
        rep_printf(e, " %8.8s,B%d  ", names[sz(outs[sz(o)])].data(), labels[sz(outs[sz(o)])]);
      } else {
        rep_printf(e, "              ");
      }
      // The difference go - gstar equals B Gp, so its standard error is taken from var_d and not
      // from var_g.
      const std::size_t k = sz(o) * sz(d) + sz(c);
      rep_printf(e, "%8.8s   %12.5lf  %12.5lf %12.5lf  %10.6lf\n", l2[sz(used[sz(c)])].data(), go[k], gstar[k], go[k] - gstar[k],
                 std::sqrt(var_d[k * sz(no * d) + k]));
    }
  }
  print_rule(e, 77);
  NameList out_names;
  for (int o : outs) out_names.push_back(names[sz(o)]);
  rp.print_labelled_matrix(no, no, resid.data(), out_names, "Var(u1*)", no);
}

}  // namespace trv::trvn
