// Latent variable regression among the level-3 random effects: outcomes
// regressed on predictors through Tau(beta), the fixed effects of the
// outcomes' equations adjusted for the predictors, delta-method errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/distributions.h"
#include "base/matrix.h"
#include "base/report.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The stored name left-justified and cut at its first blank.
std::string short_name(const NameField& n) {
  std::string text(n.view());
  const std::size_t start = text.find_first_not_of(' ');
  // An all-blank name gives an empty string. A name with no later blank comes back whole, since
  // substr then receives npos as its length.
  if (start == std::string::npos) return {};
  text.erase(0, start);
  return text.substr(0, text.find(' '));
}

// a (n x m) times b (m x m) times a' -> n x n.
Vec sandwich(int n, int m, const Vec& a, const Vec& b) {
  Vec ab(sz(n) * sz(m)), out(sz(n) * sz(n));
  mat_mul(n, m, m, a.data(), b.data(), ab.data());
  mat_mul_a_bt(n, m, n, ab.data(), a.data(), out.data());
  return out;
}

}  // namespace

// Splits Tau(beta) into outcome and predictor blocks and regresses one on the other: B = Top
// Tpp^-1, Gamma* = Go - B Gp, Var(u*) = Too - B Top'. With Top 0.2, Tpp 0.5, Too 0.3 and gammas 3
// (outcome) and 2 (predictor), B is 0.4, the adjusted gamma 3 - 0.8 = 2.2 and Var(u*) 0.3 - 0.08 =
// 0.22. The standard errors add a part from the Tau elements and a part from the gammas.
void latent_variable_regression(Fit& f) {
  Engine& e = f.e;
  const RunSettings& s = f.s;
  const ModelMap& m = f.m;
  const ResultLabels& l = f.labels;
  const int P3 = f.P, Q = f.Q, G = f.F;
  std::vector<int> outs, preds;  // level-3 random effects by role
  for (int i = 0; i < P3 && sz(i) < s.lvr_roles.size(); ++i) {
    if (s.lvr_roles[sz(i)] == 1) outs.push_back(i);
    if (s.lvr_roles[sz(i)] == 2) preds.push_back(i);
  }
  const int O = static_cast<int>(outs.size()), R = static_cast<int>(preds.size()), N = O + R;
  // Outcomes take list positions 0 to O-1 and predictors O to N-1. The matrices and derivative
  // loops below tell the two roles apart by this boundary alone, so the order must stay.
  std::vector<int> all = outs;
  all.insert(all.end(), preds.begin(), preds.end());
  // Marked level-3 slots, in slot order, and the gamma of each (variable, slot).
  std::vector<int> slots;
  for (int v : all) {
    const int r = m.random_beta[sz(v)];
    for (int t = 0; t < s.row3_length(0, r); ++t) slots.push_back(s.eq3(0, r, t));
  }
  // std::unique drops only adjacent duplicates, hence the sort. Equations with slots 0,4 and 0,2
  // give the columns 0,2,4, and ascending order puts slot 0, when present, at k = 0, the column
  // reported as the constant term.
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  const int S = static_cast<int>(slots.size());
  std::vector<int> first_gamma(sz(m.B), -1);
  // Walking backwards makes the lowest gamma index of each beta the last one written: gamma_beta
  // 0,0,1 gives first gammas 0 and 2. A beta without gammas keeps -1. Adding t to this start below
  // relies on the gammas of one beta being consecutive.
  for (int g = static_cast<int>(m.gamma_beta.size()) - 1; g >= 0; --g) first_gamma[sz(m.gamma_beta[sz(g)])] = g;
  // gamma index of latent variable a at marked slot k, -1 when its equation lacks it
  std::vector<int> gidx(sz(N) * sz(S), -1);
  for (int a = 0; a < N; ++a) {
    const int r = m.random_beta[sz(all[sz(a)])];
    for (int t = 0; t < s.row3_length(0, r); ++t) {
      const int k = static_cast<int>(std::find(slots.begin(), slots.end(), s.eq3(0, r, t)) - slots.begin());
      const int g = first_gamma[sz(r)] + t;
      if (first_gamma[sz(r)] >= 0 && g < G) gidx[sz(a) * sz(S) + sz(k)] = g;
    }
  }
  const auto tau = [&](int a, int b) { return f.tau_beta[sz(all[sz(a)]) * sz(P3) + sz(all[sz(b)])]; };
  Vec Tpp(sz(R) * sz(R)), Tpp_inv(sz(R) * sz(R)), Top(sz(O) * sz(R)), Too(sz(O) * sz(O));
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < R; ++j) Tpp[sz(i) * sz(R) + sz(j)] = tau(O + i, O + j);
  }
  for (int i = 0; i < O; ++i) {
    for (int j = 0; j < R; ++j) Top[sz(i) * sz(R) + sz(j)] = tau(i, O + j);
    for (int j = 0; j < O; ++j) Too[sz(i) * sz(O) + sz(j)] = tau(i, j);
  }
  // The empty cases are tested first, so invert is not called without predictors. A nonzero return
  // means Tpp has no usable inverse, and B cannot be formed.
  if (O == 0 || R == 0 || invert(R, Tpp.data(), Tpp_inv.data()) != 0) {
    rep_printf(e, "Unable to compute latent variable regression.\n");
    return;
  }
  // A slot that is not in a variable's equation counts as a gamma of exactly 0, so Go and Gp can
  // share the same S columns.
  const auto gamma_of = [&](int a, int k) {
    const int g = gidx[sz(a) * sz(S) + sz(k)];
    return g < 0 ? 0.0 : f.gamma[sz(g)];
  };
  Vec B(sz(O) * sz(R)), Go(sz(O) * sz(S)), Gp(sz(R) * sz(S)), D(sz(O) * sz(S)), Gs(sz(O) * sz(S)), Vu = Too;
  mat_mul(O, R, R, Top.data(), Tpp_inv.data(), B.data());
  for (int k = 0; k < S; ++k) {
    for (int o = 0; o < O; ++o) Go[sz(o) * sz(S) + sz(k)] = gamma_of(o, k);
    for (int p = 0; p < R; ++p) Gp[sz(p) * sz(S) + sz(k)] = gamma_of(O + p, k);
  }
  mat_mul(O, R, S, B.data(), Gp.data(), D.data());
  for (std::size_t i = 0; i < Gs.size(); ++i) Gs[i] = Go[i] - D[i];
  mat_mul_a_bt_sub(O, R, O, B.data(), Top.data(), Vu.data());

  // Derivatives with respect to the distinct Tau(beta) elements of the list.
  const int nt = N * (N + 1) / 2;
  // Each Jacobian has one row per coefficient and one column per Tau(beta) element, in the order
  // the double loop below advances col.
  Vec JB(sz(O * R) * sz(nt), 0.0), JG(sz(O * S) * sz(nt), 0.0), St(sz(nt) * sz(nt), 0.0);
  std::vector<int> param(sz(nt));
  const int ob = Q * (Q + 1) / 2, H = m.T;
  int col = 0;
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j <= i; ++j, ++col) {
      // Position of the element in the information matrix: the Tau(pi) elements come first, then
      // the lower triangle of Tau(beta) by rows. List order can differ from effect order, so the
      // larger index is made the row. With Q = 2, effects 0 and 2 give 3 + 3 + 0 = 6.
      const int a = std::max(all[sz(i)], all[sz(j)]), b = std::min(all[sz(i)], all[sz(j)]);
      param[sz(col)] = ob + a * (a + 1) / 2 + b;
      // As j <= i, this pair is two outcomes. B and Gamma* do not depend on Too, so the column
      // stays zero, while col still advances.
      if (i < O) continue;
      Vec dTop(sz(O) * sz(R), 0.0), dTpp(sz(R) * sz(R), 0.0);
      if (j < O) {
        dTop[sz(j) * sz(R) + sz(i - O)] = 1.0;
      } else {
        dTpp[sz(i - O) * sz(R) + sz(j - O)] = 1.0;
        // Tpp is symmetric, so an off-diagonal element moves two cells. On the diagonal both
        // assignments hit the same cell and leave 1, not 2.
        dTpp[sz(j - O) * sz(R) + sz(i - O)] = 1.0;
      }
      // The derivative of Top Tpp^-1 is (dTop - B dTpp) Tpp^-1; this step forms the bracket in
      // dTop.
      mat_mul_sub(O, R, R, B.data(), dTpp.data(), dTop.data());
      Vec dB(sz(O) * sz(R)), dG(sz(O) * sz(S));
      mat_mul(O, R, R, dTop.data(), Tpp_inv.data(), dB.data());
      mat_mul(O, R, S, dB.data(), Gp.data(), dG.data());
      for (int x = 0; x < O * R; ++x) JB[sz(x) * sz(nt) + sz(col)] = dB[sz(x)];
      // Go and Gp are held fixed here, so Gamma* moves only through -B Gp.
      for (int x = 0; x < O * S; ++x) JG[sz(x) * sz(nt) + sz(col)] = -dG[sz(x)];
    }
  }
  if (f.information_ok && f.information_inverse.size() == sz(H) * sz(H)) {
    for (int x = 0; x < nt; ++x) {
      for (int y = 0; y < nt; ++y) St[sz(x) * sz(nt) + sz(y)] = f.information_inverse[sz(param[sz(x)]) * sz(H) + sz(param[sz(y)])];
    }
  }
  // The selected gammas and the derivatives of Gamma* (L) and D (M) with respect to them.
  std::vector<int> sel;
  for (int g : gidx) {
    // Each gamma enters once, and its place in sel is its column in L, M and Sg.
    if (g >= 0 && std::find(sel.begin(), sel.end(), g) == sel.end()) sel.push_back(g);
  }
  const int ns = static_cast<int>(sel.size());
  const auto at_sel = [&](int g) { return static_cast<int>(std::find(sel.begin(), sel.end(), g) - sel.begin()); };
  Vec L(sz(O * S) * sz(ns), 0.0), M(sz(O * S) * sz(ns), 0.0), Sg(sz(ns) * sz(ns));
  for (int o = 0; o < O; ++o) {
    for (int k = 0; k < S; ++k) {
      const std::size_t row = (sz(o) * sz(S) + sz(k)) * sz(ns);
      if (gidx[sz(o) * sz(S) + sz(k)] >= 0) L[row + sz(at_sel(gidx[sz(o) * sz(S) + sz(k)]))] += 1.0;
      for (int p = 0; p < R; ++p) {
        const int g = gidx[sz(O + p) * sz(S) + sz(k)];
        if (g < 0) continue;
        // Gamma* = Go - B Gp has derivative 1 for the outcome's own gamma and -B for a predictor's
        // gamma at the same slot; D has +B and no term for the outcome.
        L[row + sz(at_sel(g))] -= B[sz(o) * sz(R) + sz(p)];
        M[row + sz(at_sel(g))] += B[sz(o) * sz(R) + sz(p)];
      }
    }
  }
  for (int x = 0; x < ns; ++x) {
    for (int y = 0; y < ns; ++y) Sg[sz(x) * sz(ns) + sz(y)] = f.sigma2 * f.gamma_cov[sz(sel[sz(x)]) * sz(G) + sz(sel[sz(y)])];
  }
  const Vec VB = sandwich(O * R, nt, JB, St);
  // D and Gamma* have Tau derivatives of opposite sign, which cancels in J St J', so both start
  // from the same matrix. Adding the gamma part takes no covariance between the Tau and gamma
  // estimates into account.
  Vec VG = sandwich(O * S, nt, JG, St), VD = VG;
  const Vec VL = sandwich(O * S, ns, L, Sg), VM = sandwich(O * S, ns, M, Sg);
  for (std::size_t i = 0; i < VG.size(); ++i) {
    VG[i] += VL[i];
    VD[i] += VM[i];
  }
  const auto se = [](const Vec& v, int n, int i) { return std::sqrt(v[sz(i) * sz(n) + sz(i)]); };
  const double df = static_cast<double>(f.K - S - R);

  // The report.
  const auto& l3n = s.mdm.l3_names;
  rep_printf(e, "\n\nLatent Variable Regression Results\n\n");
  for (int o = 0; o < O; ++o) {
    const int p = l.l3_p[sz(outs[sz(o)])], q = l.l3_q[sz(outs[sz(o)])];
    rep_printf(e, "\tB%d%d = G%d%d0*", p, q, p, q);
    for (int k = 1; k < S; ++k) rep_printf(e, " + G%d%d%d*(%s)", p, q, k, short_name(l3n.at(sz(slots[sz(k)]))).c_str());
    for (int j = 0; j < R; ++j) {
      // Predictor effects are numbered after the slots: with S = 2 the first one is coefficient 2.
      rep_printf(e, " + G%d%d%d*(B%d%d)", p, q, S + j, l.l3_p[sz(preds[sz(j)])], l.l3_q[sz(preds[sz(j)])]);
    }
    rep_printf(e, " + U%d%d*\n\n", p, q);
  }
  print_rule(e, 78);
  rep_printf(e, "     Outcome            Predictor         Estimated    Standard T-ratio P-value\n");
  rep_printf(e, "                                          Coefficient  Error\n");
  print_rule(e, 78);
  const auto stats = [&](double v, double err) {
    const double t = v / err;
    rep_printf(e, "%13.6lf %10.5lf %8.3lf  %5.3lf\n", v, err, t, t_p_value(t, df));
  };
  for (int o = 0; o < O; ++o) {
    const int v = outs[sz(o)];
    const int p = l.l3_p[sz(v)], q = l.l3_q[sz(v)];
    rep_printf(e, " %8.8s/%8.8s,B%d%d  %8.8s,G%d%d0*", l.random_l2_l1_names[sz(v)].c_str(), l.random_l2_names[sz(v)].c_str(),
               p, q, l3n.at(0).data(), p, q);
    stats(Gs[sz(o) * sz(S)], se(VG, O * S, o * S));
    for (int k = 1; k < S; ++k) {
      rep_printf(e, "                        %8.8s,G%d%d%d*", l3n.at(sz(slots[sz(k)])).data(), p, q, k);
      stats(Gs[sz(o) * sz(S) + sz(k)], se(VG, O * S, o * S + k));
    }
    for (int j = 0; j < R; ++j) {
      rep_printf(e, "                             B%d%d,G%d%d%d*", l.l3_p[sz(preds[sz(j)])], l.l3_q[sz(preds[sz(j)])], p, q,
                 S + j);
      stats(B[sz(o) * sz(R) + sz(j)], se(VB, O * R, o * R + j));
    }
  }
  print_rule(e, 78);
  rep_printf(e, "\n Latent Variable Regression: Comparison of Original and Adjusted Coefficients\n");
  print_rule(e, 78);
  rep_printf(e, "     Outcome       Predictor    Original    Adjusted     Difference  Standard\n");
  rep_printf(e, "                                Coefficient Coefficient              Error of\n");
  rep_printf(e, "                                                                     Difference\n");
  print_rule(e, 78);
  for (int o = 0; o < O; ++o) {
    const int v = outs[sz(o)];
    for (int k = 0; k < S; ++k) {
      if (k == 0) {
        rep_printf(e, " %8.8s/%8.8s,B%d%d", l.random_l2_l1_names[sz(v)].c_str(), l.random_l2_names[sz(v)].c_str(),
                   l.l3_p[sz(v)], l.l3_q[sz(v)]);
      } else {
        rep_printf(e, "%22s", "");
      }
      const std::size_t x = sz(o) * sz(S) + sz(k);
      // Original minus adjusted is B Gp, which is D, so its error comes from VD rather than VG.
      rep_printf(e, "  %8.8s%11.5lf %11.5lf %11.5lf  %10.5lf\n", l3n.at(sz(slots[sz(k)])).data(), Go[x], Gs[x], D[x],
                 se(VD, O * S, static_cast<int>(x)));
    }
  }
  print_rule(e, 78);
  rep_printf(e, "\nVar(u*)\n");
  for (int v : outs) rep_printf(e, " %8.8s    ", l.random_l2_l1_names[sz(v)].c_str());
  rep_printf(e, "\n");
  for (int v : outs) rep_printf(e, " %8.8s,B%d%d", l.random_l2_names[sz(v)].c_str(), l.l3_p[sz(v)], l.l3_q[sz(v)]);
  rep_printf(e, "\n");
  for (int i = 0; i < O; ++i) {
    for (int j = 0; j < O; ++j) rep_printf(e, "%11.5lf  ", Vu[sz(i) * sz(O) + sz(j)]);
    rep_printf(e, "\n");
  }
}

}  // namespace trv::trv3
