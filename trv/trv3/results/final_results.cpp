// The results of an iteration, and what follows the iterations: the
// fixed-effect tables, the variance-covariance files, the chi-square tests of
// the variance components, the deviance and the exploratory analyses.
#include <algorithm>
#include <cmath>

#include "base/console.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "estimation/fit.h"
#include "results/printing.h"
#include "shared/jacobi.h"
#include "results/result_files.h"

namespace trv::trv3 {

namespace {

// Casting the factors of an index before they are multiplied makes the product a std::size_t, so
// sz(i) * sz(Q) does not depend on the range of int.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// Standard errors of the variance components as Q x Q and P x P matrices.
struct VcErrors {
  Vec pi, beta;
  double sigma2 = 0.0;
};

// The information inverse is H x H and packs the lower triangle of Tau(pi) first, then that of
// Tau(beta), with sigma^2 in the last row. Element (i, j) of a triangle stands at i(i+1)/2 + j, so
// with Q = 2 element (1, 1) is at 2 and Tau(beta) starts at 3. Both halves of the symmetric
// matrices are filled. Without usable information the matrices stay zero, so callers test
// information_ok before printing them.
VcErrors arrange_errors(const Fit& f) {
  const int Q = f.Q, P = f.P, H = f.m.T;
  VcErrors out;
  out.pi.assign(sz(Q) * sz(Q), 0.0);
  out.beta.assign(sz(P) * sz(P), 0.0);
  if (!f.information_ok) return out;
  const auto se = [&](int a) {
    const double v = f.information_inverse[sz(a) * sz(H) + sz(a)];
    // A variance that is not positive has no square root to report; the marker lets write_results
    // blank that cell.
    return v > 0.0 ? std::sqrt(v) : not_given;
  };
  for (int i = 0; i < Q; ++i) {
    for (int j = 0; j <= i; ++j) out.pi[sz(i) * sz(Q) + sz(j)] = out.pi[sz(j) * sz(Q) + sz(i)] = se(i * (i + 1) / 2 + j);
  }
  const int ob = Q * (Q + 1) / 2;
  for (int i = 0; i < P; ++i) {
    for (int j = 0; j <= i; ++j) {
      out.beta[sz(i) * sz(P) + sz(j)] = out.beta[sz(j) * sz(P) + sz(i)] = se(ob + i * (i + 1) / 2 + j);
    }
  }
  out.sigma2 = std::sqrt(std::fabs(f.information_inverse[sz(H - 1) * sz(H) + sz(H - 1)]));
  return out;
}

// Returns either a reference to the fit's own matrix or one to `out`, filled here with the plain
// mean over the K level-3 units, so `out` must live as long as the result is used.
const Vec& average_tau_pi(const Fit& f, Vec& out) {
  if (f.pass == 2 || f.tau_pi_by_l3.empty()) return f.tau_pi;
  out.assign(f.tau_pi.size(), 0.0);
  for (const Vec& t : f.tau_pi_by_l3) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += t[i] / static_cast<double>(f.K);
  }
  return out;
}

void write_vc_row(std::FILE* file, const double* values, int n, const char* format) {
  print_vector(0, 0, n, 60, values, format, file);
}

}  // namespace

// The rows are Tau(pi), Tau(beta), then the inverse information of the taus, then sigma^2 if asked
// for. A print_vc_files of 1 starts the file anew; other values append to it, so the results of
// several runs can follow one another.
void write_tau_vc_file(Fit& f, bool with_sigma2, const char* name) {
  const int Q = f.Q, P = f.P, H = f.m.T;
  std::FILE* t = open_file(f.e, name, f.s.print_vc_files == 1 ? "w" : "a+");
  for (int i = 0; i < Q; ++i) write_vc_row(t, &f.tau_pi[sz(i) * sz(Q)], Q, "%15.7lf ");
  for (int i = 0; i < P; ++i) write_vc_row(t, &f.tau_beta[sz(i) * sz(P)], P, "%15.7lf ");
  // The size test keeps the loop from indexing an information matrix that was not filled for this
  // fit.
  if (f.s.fisher_type != 0 && f.information_inverse.size() == sz(H) * sz(H)) {
    // The last row and column belong to sigma^2 and are left out, hence H - 1 both ways.
    for (int i = 0; i < H - 1; ++i) write_vc_row(t, &f.information_inverse[sz(i) * sz(H)], H - 1, "%15.7lf ");
  }
  if (with_sigma2) std::fprintf(t, "%15.7lf\n", f.sigma2);
  std::fclose(t);
}

// Writes gamma on the first row and its covariance below it. `cov` comes in units of sigma^2, so
// each row is copied and multiplied by sigma^2, which leaves the caller's matrix as it was. A
// `cov` shorter than F x F yields the gamma row alone.
void write_gamma_vc_file(Fit& f, const char* name, const Vec& cov) {
  const int F = f.F;
  std::FILE* g = open_file(f.e, name, f.s.print_vc_files == 1 ? "w" : "a+");
  write_vc_row(g, f.gamma.data(), F, "%15.7lf ");
  for (int i = 0; i < F && cov.size() >= sz(F) * sz(F); ++i) {
    Vec row(cov.begin() + static_cast<long>(sz(i) * sz(F)), cov.begin() + static_cast<long>(sz(i + 1) * sz(F)));
    for (double& x : row) x *= f.sigma2;
    write_vc_row(g, row.data(), F, "%15.7lE ");
  }
  std::fclose(g);
}

// For each random level-1 coefficient, m1 counts its level-2 terms that are random at level 3 and
// c1 those that fixed3 reports as fixed. A coefficient with three terms, one of them fixed, gives
// m1 = 2 and c1 = 1. m3 takes the number of level-3 terms of each random level-2 coefficient from
// the labels. The averaged report in imputation.cpp uses the same counts.
VarianceComponentCounts variance_component_counts(const Fit& f) {
  const int Q = f.Q, P = f.P;
  VarianceComponentCounts out;
  out.m1.assign(sz(Q), 0);
  out.c1.assign(sz(Q), 0);
  for (int q = 0; q < Q; ++q) {
    const int coef = f.m.random_pi[sz(q)];
    for (int r = 0; r < f.m.B; ++r) {
      if (f.m.beta_coef[sz(r)] != coef) continue;
      if (!f.m.fixed3(f.s, r)) {
        ++out.m1[sz(q)];
      } else {
        ++out.c1[sz(q)];
      }
    }
  }
  out.m3.assign(sz(P), 0);
  for (int q = 0; q < P; ++q) out.m3[sz(q)] = f.labels.l3_terms[sz(f.m.random_beta[sz(q)])];
  return out;
}

namespace {

// The robust covariance must be current here, so after_iterations calls this after
// robust_fixed_effects_se.
void write_vc_files(Fit& f) {
  write_gamma_vc_file(f, "gamvcr.dat", f.robust_gamma_cov);
  write_tau_vc_file(f, true);
  write_gamma_vc_file(f, "gamvc.dat", f.gamma_cov);
}

// Writes one line per level-3 unit: its ID in 12 columns, then the lower triangle of that unit's
// own Tau(pi) row by row. It needs tau_pi_by_l3 to hold K matrices, which is why after_iterations
// calls it in pass 1.
void write_hettau(Fit& f) {
  std::FILE* h = open_file(f.e, "hettau.dat", "w");
  const int Q = f.Q;
  for (long k = 0; k < f.K; ++k) {
    if (f.s.mdm.numeric_ids) {
      std::fprintf(h, "%12.0lf", f.s.mdm.l3_numeric_ids.at(sz(k)));
    } else {
      // The precision stops the copy after 12 characters, so a longer ID cannot push the columns
      // out of line.
      std::fprintf(h, "%12.12s", f.s.mdm.l3_char_ids.at(sz(k)).data());
    }
    for (int i = 0; i < Q; ++i) {
      for (int j = 0; j <= i; ++j) std::fprintf(h, "%15.7lf", f.tau_pi_by_l3[sz(k)][sz(i) * sz(Q) + sz(j)]);
    }
    std::fprintf(h, "\n");
  }
  std::fclose(h);
}

// Level-1 and level-2 chi-square statistics of the variance components.
void variance_component_tests(Fit& f) {
  Engine& e = f.e;
  const int Q = f.Q, P = f.P, F = f.F;
  const double s2 = f.sigma2;
  Vec tbi(sz(P) * sz(P)), ti(sz(Q) * sz(Q));
  // Tau(beta) held singular on the boundary: the inverses beside it taken without its inverse
  const bool held_singular = f.tau_beta_rank >= 0 && f.tau_beta_rank < P;
  // A rank from 0 to Q - 1 marks a matrix held singular, while a negative rank means that none is
  // held. A held Tau(pi) is not inverted, and reduced_level3 gets a null pointer in place of the
  // inverse.
  const bool pi_held = f.tau_pi_rank >= 0 && f.tau_pi_rank < Q;
  // A Tau(beta) that is not held should have an inverse, so a failure here ends the run instead of
  // giving statistics from a bad matrix.
  if (!held_singular && invert(P, f.tau_beta.data(), tbi.data()) == 1) {
    con_printf(e, "How could this possibly happen? Tau(beta) is bad.\n");
    error_stop(e);
  }
  // The cross products below are not divided by sigma^2, so the prior precision is multiplied by
  // it to be added on the same scale. When Tau(beta) is held singular, tbi stays zero and the
  // branches below bring in Tau(beta) itself.
  for (double& x : tbi) x *= s2;
  if (!pi_held) (void)invert(Q, f.tau_pi.data(), ti.data());
  // The reduced level-3 matrices with the final estimates.
  std::vector<Vec> Mk(sz(f.K)), ck(sz(f.K));
  Vec chi3(sz(P), 0.0);
  long used3 = 0;
  // The unit streams are read in sequence, so they have to stand at the first unit before the loop
  // over k.
  rewind_unit_streams(f);
  for (long k = 0; k < f.K; ++k) {
    Mk[sz(k)].resize(sz(P) * sz(P));
    ck[sz(k)].resize(sz(P));
    reduced_level3(f, k, s2, pi_held ? nullptr : ti.data(), Mk[sz(k)].data(), ck[sz(k)].data());
  }
  // Level-2 statistics from the reduced matrices.
  for (long k = 0; k < f.K; ++k) {
    Vec inv(sz(P) * sz(P)), b(sz(P));
    // A level-3 unit whose reduced matrix cannot be inverted, or fails the covariance check, gives
    // no estimate of its own. It is left out of both the sum and used3, and the note after the
    // table reports the shortfall.
    if (invert(P, Mk[sz(k)].data(), inv.data()) != 0 || check_covariance_matrix(1, P, Mk[sz(k)].data(), nullptr, P) != 0) {
      continue;
    }
    ++used3;
    mat_mul(P, P, 1, inv.data(), ck[sz(k)].data(), b.data());
    // The squared estimate is divided by its sampling variance: b = 2, sigma^2 = 4 and a diagonal
    // element of 0.5 add 4 / (4 * 0.5) = 2.
    for (int q = 0; q < P; ++q) chi3[sz(q)] += b[sz(q)] * b[sz(q)] / (s2 * inv[sz(q) * sz(P) + sz(q)]);
  }
  // The second pass reads the level-2 units again from the first one and rewrites the residual
  // stream from its start.
  rewind_unit_streams(f);
  f.resid.rewind();
  UnitItems it;
  Vec chi2(sz(Q), 0.0);
  long used2 = 0, used3_for_l2 = 0;
  long unit = 0;
  Vec ej(sz(Q));
  for (long k = 0; k < f.K; ++k) {
    // b_k from the level-3 sums before their reduction by the level-2 units.
    const double* BB = &f.btb_by_l3[sz(k) * sz(P) * sz(P)];
    Vec Mb(sz(P) * sz(P)), bk(sz(P)), c0(&f.bty_by_l3[sz(k) * sz(P)], &f.bty_by_l3[sz(k) * sz(P)] + P);
    // Takes the fixed part off the sums, so c0 holds the cross products of B with the outcome less
    // its prediction from gamma.
    mat_mul_at_b_sub(P, F, 1, &f.xtb_by_l3[sz(k) * sz(F) * sz(P)], f.gamma.data(), c0.data());
    for (int i = 0; i < P * P; ++i) Mb[sz(i)] = BB[i] + tbi[sz(i)];
    Vec Mbinv(sz(P) * sz(P));
    // A singular Tau(beta) has no inverse to add to BB, so inverse_beside_tau is given Tau(beta)
    // and sigma^2 instead.
    if (held_singular) {
      (void)inverse_beside_tau(P, BB, f.tau_beta, s2, Mbinv.data());
    } else {
      (void)invert(P, Mb.data(), Mbinv.data());
    }
    mat_mul(P, P, 1, Mbinv.data(), c0.data(), bk.data());
    const int n = f.l2_per_l3[sz(k)];
    std::vector<UnitItems> items(sz(n));
    std::vector<Vec> es(sz(n));
    Vec S(sz(P) * sz(P), 0.0), a(sz(P), 0.0);
    for (int j = 0; j < n; ++j) {
      UnitItems& u = items[sz(j)];
      u.read(f);
      es[sz(j)].assign(sz(Q), 0.0);
      // A unit without its own least-squares solution still gets a record of Q values, marked in
      // the first one, so that the residual stream keeps one record per level-2 unit in reading
      // order.
      if (!u.computable()) {
        es[sz(j)][0] = not_given;
        f.resid.write(es[sz(j)].data(), sz(Q));
        continue;
      }
      // Removes the fixed part and the level-3 part b_k from Z'y; multiplying by u.ols then gives
      // the least-squares residual of this unit's level-1 coefficients.
      Vec v = u.zy;
      mat_mul_at_b_sub(Q, F, 1, u.xa.data(), f.gamma.data(), v.data());
      mat_mul_at_b_sub(Q, P, 1, u.ba.data(), bk.data(), v.data());
      mat_mul(Q, Q, 1, u.ols.data(), v.data(), es[sz(j)].data());
      f.resid.write(es[sz(j)].data(), sz(Q));
      // The weights are stored for the level-2 units of the whole file in one run, so the index is
      // the offset of this level-3 unit plus j.
      const double w = f.level12_weights ? f.level2_weights[sz(unit + j)] : 1.0;
      Vec bo(sz(P) * sz(Q));
      mat_mul(P, Q, Q, u.ba.data(), u.ols.data(), bo.data());
      Vec t(sz(P) * sz(P));
      mat_mul_a_bt(P, Q, P, bo.data(), u.ba.data(), t.data());
      // S gathers what the level-2 units of this level-3 unit take out of BB once their own
      // coefficients are estimated, and `a` gathers the matching part of the right-hand side.
      for (std::size_t i = 0; i < S.size(); ++i) S[i] += w * t[i];
      Vec ta(sz(P));
      mat_mul(P, Q, 1, u.ba.data(), es[sz(j)].data(), ta.data());
      for (int i = 0; i < P; ++i) a[sz(i)] += w * ta[sz(i)];
    }
    // The offset has to move on before the test below, or a skipped level-3 unit would shift the
    // weights of those after it.
    unit += n;
    // S keeps its exact starting zero when no level-2 unit contributed, and then there is nothing
    // to test in this level-3 unit.
    if (S[0] == 0.0) continue;
    ++used3_for_l2;
    Vec Nm(sz(P) * sz(P));
    // The first b_k ignored the level-2 residuals. Solving for both together changes b_k by -d,
    // where d = N^-1 a and N = BB + sigma^2 Tau(beta)^-1 - S, and so moves each unit's residual by
    // +Bj d. This is why all units of the level-3 unit must be read before the loop below can
    // finish them.
    for (int i = 0; i < P * P; ++i) Nm[sz(i)] = BB[i] + tbi[sz(i)] - S[sz(i)];
    Vec Ninv(sz(P) * sz(P));
    bool singular = false;
    if (held_singular) {
      // Without an inverse of Tau(beta) the matrix is rebuilt with no prior term, and
      // inverse_beside_tau accounts for Tau(beta) by itself.
      for (int i = 0; i < P * P; ++i) Nm[sz(i)] = BB[i] - S[sz(i)];
      singular = !inverse_beside_tau(P, Nm.data(), f.tau_beta, s2, Ninv.data());
    } else {
      singular = invert(P, Nm.data(), Ninv.data()) == 1;
    }
    Vec d(sz(P), 0.0);
    if (!singular) mat_mul(P, P, 1, Ninv.data(), a.data(), d.data());
    for (int j = 0; j < n; ++j) {
      const UnitItems& u = items[sz(j)];
      if (!u.computable()) continue;
      ++used2;
      if (singular) continue;
      Vec Bj(sz(Q) * sz(P));
      mat_mul_a_bt(Q, Q, P, u.ols.data(), u.ba.data(), Bj.data());
      Vec e2 = es[sz(j)];
      // Carries the correction of b_k over to this unit's residual; e2 is a copy, so the values
      // already written to the residual stream are not touched.
      mat_mul_add(Q, P, 1, Bj.data(), d.data(), e2.data());
      Vec BN(sz(Q) * sz(P));
      mat_mul(Q, P, P, Bj.data(), Ninv.data(), BN.data());
      Vec V = u.ols;
      // V is the unit's own sampling variance plus the part that comes from estimating b_k, both
      // in units of sigma^2.
      mat_mul_a_bt_add(Q, P, Q, BN.data(), Bj.data(), V.data());
      for (int q = 0; q < Q; ++q) chi2[sz(q)] += e2[sz(q)] * e2[sz(q)] / (s2 * V[sz(q) * sz(Q) + sz(q)]);
    }
  }
  const VarianceComponentCounts counts = variance_component_counts(f);
  print_variance_components(f, 1, Q, used2, used3_for_l2, counts.m1, counts.c1, s2, f.tau_pi.data(), chi2);
  if (used2 < f.J) print_partial_units_note(e, "chi-square statistics", used2, f.J);
  print_variance_components(f, 2, P, used3, 1, counts.m3, counts.m3, s2, f.tau_beta.data(), chi3);
  if (used3 < f.K) print_partial_units_note(e, "chi-square statistics", used3, f.K);
  // The population-average stage leaves the chi-square figures of the record alone, so those of
  // the unit-specific stage are kept for the averages.
  if (!f.pql.population_average) {
    f.mi.chi_units2 = static_cast<std::int32_t>(used2);
    f.mi.chi_units3_of_l2 = static_cast<std::int32_t>(used3_for_l2);
    f.mi.chi_units3 = static_cast<std::int32_t>(used3);
    f.mi.chi_pi = chi2;
    f.mi.chi_beta = chi3;
  }
}

// The coefficient, standard-error and t-value rows of one block of candidates.
void print_exploratory_rows(Engine& e, const std::vector<double>& b, const std::vector<double>& se,
                            const std::vector<bool>& computable) {
  rep_printf(e, "    Coefficient         ");
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The text for a candidate that cannot be computed is nine characters wide, the same as "%8.3f
    // ", so the later columns stay in line. Its standard error and t value are printed as zeros.
    if (computable[i]) {
      rep_printf(e, "%8.3f ", b[i]);
    } else {
      rep_printf(e, "   NC    ");
    }
  }
  rep_printf(e, "\n    Standard Error      ");
  for (double v : se) rep_printf(e, "%8.3f ", v);
  rep_printf(e, "\n    t value             ");
  // The test on the standard error avoids a division by zero for candidates without variation.
  for (std::size_t i = 0; i < b.size(); ++i) rep_printf(e, "%8.3lf ", se[i] != 0.0 ? b[i] / se[i] : 0.0);
  rep_printf(e, "\n");
}

// The exploratory regressions of the EB residuals on the candidate predictors.
void exploratory_analyses(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const int Q = f.Q, P = f.P;
  const long n2 = s.mdm.n2, n3 = s.mdm.n3;
  // Collects the level-2 variables named for coefficient c, dropping empty slots and entries that
  // are not positive. The numbers count from 1: the names are indexed with the number itself, the
  // data columns with the number less 1.
  const auto candidates2 = [&](int c) {
    std::vector<int> v;
    for (int k = 0; k < extra_slots; ++k) {
      const int x = s.extra2(0, c, k);
      if (x != empty_entry && x > 0) v.push_back(x);
    }
    return v;
  };
  const auto candidates3 = [&](int r) {
    std::vector<int> v;
    for (int k = 0; k < extra_slots; ++k) {
      const int x = s.extra3(0, r, k);
      if (x != empty_entry && x > 0) v.push_back(x);
    }
    return v;
  };
  bool any2 = false, any3 = false;
  for (int q = 0; q < Q; ++q) any2 = any2 || !candidates2(f.m.random_pi[sz(q)]).empty();
  for (int q = 0; q < P; ++q) any3 = any3 || !candidates3(f.m.random_beta[sz(q)]).empty();
  // Returning before the form feed keeps an empty page out of the report when no candidates were
  // named.
  if (!any2 && !any3) return;
  rep_printf(e, "\f");
  const char* heading =
      " Exploratory Analysis: estimated level-%d coefficients and their standard errors\n"
      "         obtained by regressing EB residuals on level-%d predictors selected for\n"
      "         possible inclusion in subsequent runs\n\n";
  if (any2) {
    rep_printf(e, heading, 2, 2);
    // Residuals and level-2 values centred at their level-3 unit means.
    f.rfile.rewind();
    f.l2data.rewind();
    Vec r(sz(Q)), x(sz(n2));
    Vec syy(sz(Q), 0.0), sxy(sz(Q) * sz(n2), 0.0), sxx(sz(n2), 0.0);
    for (long k = 0; k < f.K; ++k) {
      const int n = f.l2_per_l3[sz(k)];
      // The deviations need the means of the level-3 unit, which are known after its last record,
      // so the records of one unit are held in memory for a second loop. A level-3 unit with no
      // level-2 units skips both loops and so never divides by n = 0.
      std::vector<Vec> rs(sz(n)), xs(sz(n));
      Vec rm(sz(Q), 0.0), xm(sz(n2), 0.0);
      for (int j = 0; j < n; ++j) {
        f.rfile.read(r.data(), sz(Q));
        f.l2data.read(x.data(), sz(n2));
        rs[sz(j)] = r;
        xs[sz(j)] = x;
        for (int q = 0; q < Q; ++q) rm[sz(q)] += r[sz(q)] / n;
        for (long v = 0; v < n2; ++v) xm[sz(v)] += x[sz(v)] / n;
      }
      for (int j = 0; j < n; ++j) {
        for (long v = 0; v < n2; ++v) {
          const double dx = xs[sz(j)][sz(v)] - xm[sz(v)];
          // These sums run over all level-3 units, but each deviation is from the mean of its own
          // unit, so the slopes reflect variation within level-3 units alone.
          sxx[sz(v)] += dx * dx;
          for (int q = 0; q < Q; ++q) sxy[sz(q) * sz(n2) + sz(v)] += (rs[sz(j)][sz(q)] - rm[sz(q)]) * dx;
        }
        for (int q = 0; q < Q; ++q) syy[sz(q)] += (rs[sz(j)][sz(q)] - rm[sz(q)]) * (rs[sz(j)][sz(q)] - rm[sz(q)]);
      }
    }
    print_rule(e, 77);
    rep_printf(e, " Level-1 Coefficient          Potential Level-2 Predictors\n");
    print_rule(e, 77);
    bool any_nc = false;
    for (int q = 0; q < Q; ++q) {
      const std::vector<int> cand = candidates2(f.m.random_pi[sz(q)]);
      // Six candidates fit across the 77 columns, so eight of them make one block of six and one
      // of two.
      for (std::size_t first = 0; first < cand.size(); first += 6) {
        const std::size_t last = std::min(cand.size(), first + 6);
        std::vector<std::string> names;
        std::vector<double> b, se;
        std::vector<bool> ok;
        for (std::size_t i = first; i < last; ++i) {
          const int v = cand[i];
          names.push_back(s.mdm.l2_names.at(sz(v)).str());
          const double xx = sxx[sz(v - 1)];
          // A predictor that is constant within every level-3 unit has a zero sum of squares and
          // no slope. The zeros keep the three vectors the same length as the names.
          if (xx == 0.0) {
            b.push_back(0.0);
            se.push_back(0.0);
            ok.push_back(false);
            any_nc = true;
            continue;
          }
          const double bb = sxy[sz(q) * sz(n2) + sz(v - 1)] / xx;
          b.push_back(bb);
          // What the slope leaves unexplained is divided by J - 2 and then by the predictor's sum
          // of squares. With syy = 10, xx = 4, slope 1 and J = 5 this is (10 - 4) / 3 / 4 = 0.5, a
          // standard error of about 0.707.
          se.push_back(std::sqrt(((syy[sz(q)] - xx * bb * bb) / static_cast<double>(f.J - 2)) / xx));
          ok.push_back(true);
        }
        rep_printf(e, "\n%24s", "");
        for (const std::string& n : names) rep_printf(e, "%8.8s ", n.c_str());
        rep_printf(e, "\n %8.8s", f.labels.random_l1_coef_names[sz(q)].c_str());
        rep_printf(e, ", P%1d\n", q);
        print_exploratory_rows(e, b, se, ok);
      }
    }
    if (any_nc) rep_printf(e, "\nFor variables with coefficients of NC, there is no variation at level 2.\n");
  }
  if (any3) {
    if (any2) rep_printf(e, "\n\n");
    rep_printf(e, heading, 3, 3);
    // At level 3 the deviations are from the grand means over the K units, and both the residuals
    // u and the data are already in memory, so no stream is read.
    Vec um(sz(P), 0.0), xm(sz(n3), 0.0);
    for (long k = 0; k < f.K; ++k) {
      for (int q = 0; q < P; ++q) um[sz(q)] += f.u_by_l3[sz(k) * sz(P) + sz(q)] / static_cast<double>(f.K);
      for (long v = 0; v < n3; ++v) xm[sz(v)] += s.mdm.l3_data.at(sz(k) * sz(n3) + sz(v)) / static_cast<double>(f.K);
    }
    Vec syy(sz(P), 0.0), sxy(sz(P) * sz(n3), 0.0), sxx(sz(n3), 0.0);
    for (long k = 0; k < f.K; ++k) {
      for (long v = 0; v < n3; ++v) {
        const double dx = s.mdm.l3_data.at(sz(k) * sz(n3) + sz(v)) - xm[sz(v)];
        sxx[sz(v)] += dx * dx;
        for (int q = 0; q < P; ++q) sxy[sz(q) * sz(n3) + sz(v)] += (f.u_by_l3[sz(k) * sz(P) + sz(q)] - um[sz(q)]) * dx;
      }
      for (int q = 0; q < P; ++q) {
        const double d = f.u_by_l3[sz(k) * sz(P) + sz(q)] - um[sz(q)];
        syy[sz(q)] += d * d;
      }
    }
    print_rule(e, 77);
    rep_printf(e, " Level-2 Predictor            Potential Level-3 Predictors\n");
    print_rule(e, 77);
    for (int q = 0; q < P; ++q) {
      const std::vector<int> cand = candidates3(f.m.random_beta[sz(q)]);
      if (cand.empty()) continue;
      rep_printf(e, "\n%24s", "");
      for (int v : cand) rep_printf(e, "%8.8s ", s.mdm.l3_names.at(sz(v)).data());
      rep_printf(e, "\n%8.8s/%8.8s, B%d%d\n", f.labels.random_l2_l1_names[sz(q)].c_str(),
                 f.labels.random_l2_names[sz(q)].c_str(), f.labels.l3_p[sz(q)], f.labels.l3_q[sz(q)]);
      std::vector<double> b, se;
      std::vector<bool> ok;
      for (int v : cand) {
        const double xx = sxx[sz(v - 1)];
        const double bb = xx != 0.0 ? sxy[sz(q) * sz(n3) + sz(v - 1)] / xx : 0.0;
        const double ss = xx != 0.0 ? std::sqrt((syy[sz(q)] / static_cast<double>(f.K - 2)) / xx) : 0.0;
        b.push_back(bb);
        se.push_back(ss);
        ok.push_back(xx != 0.0);
      }
      print_exploratory_rows(e, b, se, ok);
    }
  }
}

}  // namespace

namespace {

// Where Tau(pi) or Tau(beta) is held singular, the statement that the maximum lies there.
void print_boundary_statement(Fit& f) {
  for (int level = 2; level <= 3; ++level) {
    const int n = level == 2 ? f.Q : f.P, rank = level == 2 ? f.tau_pi_rank : f.tau_beta_rank;
    // A negative rank means that the matrix was not held, and a rank of n that it is not singular;
    // neither needs a statement.
    if (rank < 0 || rank >= n) continue;
    const Vec& tau = level == 2 ? f.tau_pi : f.tau_beta;
    bool zero = false;
    for (int i = 0; i < n; ++i) zero = zero || tau[sz(i) * sz(n) + sz(i)] == 0.0;
    const char* name = level == 2 ? "Tau(pi)" : "Tau(beta)";
    // The reason is read off the matrix: rank 0 means no variance is left, a zero on the diagonal
    // names a variance, and otherwise a correlation is at its limit. With variances 4 and 1 and
    // covariance 2 the rank is 1, no variance is 0, and the correlation is 2 / sqrt(4 * 1) = 1.
    const char* why = rank == 0 ? (n == 1 ? "its variance 0" : "its variances 0")
                                : zero ? "a variance of 0" : "a correlation of 1 or -1";
    rep_printf(f.e,
               "\n%s is singular: the maximum lies on the boundary of the parameter space, where\n"
               "%s has rank %d of %d (%s); the estimates are those of that\nmaximum.\n",
               name, name, rank, n, why);
  }
}

}  // namespace

void write_results(Fit& f, int t) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  // the iterations are over: an interrupt from here on ends the run, also one not yet looked at
  if (f.pass == 2 && f.stop_iterating) end_iteration_interrupt(e);
  const int Q = f.Q, P = f.P;
  // Nonlinear and multinomial runs have the macro iteration's heading instead.
  const bool linear = !s.nonlinear_run && !s.multinomial_run;
  if (linear && f.pass == 1) rep_printf(e, "\nRESULTS FOR HETEROGENEOUS TAU(PI)\n\n");
  // The reason for stopping is told by elimination: the keyboard first, then the iteration limit,
  // and what is left is convergence. A keyboard stop at the very last iteration prints no line of
  // its own.
  if (linear && f.stop_iterating) {
    if (f.stopped_by_keyboard) {
      if (t != s.micro_iterations) rep_printf(e, " Iterations terminated prematurely from the keyboard.\n");
    } else if (t == s.micro_iterations) {
      warn_stopped_prior_to_convergence(e, false);
    } else {
      rep_printf(e, "\nIterations stopped due to small change in likelihood function\n");
    }
    print_boundary_statement(f);
  }
  // a quasi-likelihood working fit held on the boundary says so under its heading
  if (!linear) print_boundary_statement(f);
  if (linear) rep_printf(e, "\f******* ITERATION %d *******\n\n", t);
  f.information_ok = false;
  if (s.fisher_type != 0) {
    // The information routines get copies of the likelihood, and gamma with its covariance is put
    // back afterwards, so the tables below show the estimates of iteration t whatever the
    // computation did to them.
    double prev = f.log_likelihood, cur = f.log_likelihood;
    const Vec gamma = f.gamma, cov = f.gamma_cov;
    f.information_ok = (s.fisher_type == 2 ? fisher_information_2(f, f.sigma2, prev, cur, true)
                                           : fisher_information_1(f, f.sigma2, prev, cur)) != 0;
    f.gamma = gamma;
    f.gamma_cov = cov;
    // elements that ESTTAU holds are not estimated and those CONTAU ties are one parameter: the
    // covariance of the estimates is the inverse information in the free parameters
    if (f.information_ok && tau_constrained(s)) f.information_ok = constrained_information_inverse(f);
    if (!f.information_ok) {
      rep_printf(e, "Standard errors for ");
      // A fixed_sigma2 of 0 means that sigma^2 is estimated; a fixed one has no standard error to
      // miss.
      if (s.fixed_sigma2 == 0.0) rep_printf(e, "sigma_squared,");
      rep_printf(e, "Tau(pi),Tau(beta) are not computable.\n\n");
    }
  }
  const VcErrors se = arrange_errors(f);
  // a held element, or one whose variance the information does not give, has no standard error
  const auto blank_cells = [](std::vector<bool> cells, const Vec& errors) {
    // An empty list stands for no held elements and is widened to the size of the matrix before
    // the elements without a standard error are marked.
    if (cells.empty()) cells.assign(errors.size(), false);
    for (std::size_t k = 0; k < errors.size(); ++k) cells[k] = cells[k] || errors[k] == not_given;
    return cells;
  };
  const std::vector<bool> held_pi = blank_cells(held_tau_elements(f, 2), se.pi);
  const std::vector<bool> held_beta = blank_cells(held_tau_elements(f, 3), se.beta);
  if (s.fixed_sigma2 == 0.0) {
    rep_printf(e, " Sigma_squared = %12.5lf\n", f.sigma2);
    if (f.information_ok) rep_printf(e, "\n Standard Error of Sigma_squared = %12.5lf\n", se.sigma2);
  }
  if (s.debug_level && s.fisher_type == 0) {
    print_tau_pi(f, Q, Q, f.delta_pi.data(), "Delta(pi)");
    print_tau_pi(f, Q, Q, f.vbar_pi.data(), "Vbar(pi)");
  }
  // Declared here because tpi may refer to it until the end of the function.
  Vec avg;
  const Vec& tpi = average_tau_pi(f, avg);
  print_tau_pi(f, Q, Q, tpi.data(), "Tau(pi)");
  print_tau_correlations(f, Q, tpi.data(), "Tau(pi)", 1);
  if (f.information_ok) print_tau_pi(f, Q, Q, se.pi.data(), "Standard Errors of Tau(pi)", held_pi);
  // Reliabilities.
  Vec rel1(sz(Q), 0.0), rel2(sz(P), 0.0);
  long count1 = 0, count2 = 0;
  if (f.pass == 2) {
    rewind_unit_streams(f);
    // The C matrices lie in a stream of their own, one Q x Q matrix per level-2 unit in the same
    // order as the unit items.
    f.cfile.rewind();
    UnitItems it;
    Vec C(sz(Q) * sz(Q));
    for (long k = 0; k < f.K; ++k) {
      // M starts from the full level-3 sums and loses ba C ba' for each level-2 unit, so it ends
      // as the information that the level-3 unit has on its own coefficients.
      Vec M(&f.btb_by_l3[sz(k) * sz(P) * sz(P)], &f.btb_by_l3[sz(k) * sz(P) * sz(P)] + P * P);
      for (int j = 0; j < f.l2_per_l3[sz(k)]; ++j) {
        it.read(f);
        f.cfile.read(C.data(), C.size());
        Vec bc(sz(P) * sz(Q));
        mat_mul(P, Q, Q, it.ba.data(), C.data(), bc.data());
        mat_mul_a_bt_sub(P, Q, P, bc.data(), it.ba.data(), M.data());
        // Both streams have been read and M reduced by now, so skipping a unit without a
        // least-squares solution affects the level-1 reliabilities alone.
        if (!it.computable()) continue;
        ++count1;
        for (int q = 0; q < Q; ++q) {
          // The reliability is the share of tau in the total variance of the unit's estimate: tau
          // = 0.2, sigma^2 = 1 and a diagonal of 0.3 give 0.2 / 0.5 = 0.4. The shares are averaged
          // over the units that have one.
          const double v = f.sigma2 * it.ols[sz(q) * sz(Q) + sz(q)] + f.tau_pi[sz(q) * sz(Q) + sz(q)];
          rel1[sz(q)] += f.tau_pi[sz(q) * sz(Q) + sz(q)] / v;
        }
      }
      Vec Minv(sz(P) * sz(P));
      // A level-3 unit that cannot be inverted is left out of the sum and of count2, so the mean
      // stays one over usable units.
      if (invert(P, M.data(), Minv.data()) != 0) continue;
      ++count2;
      for (int q = 0; q < P; ++q) {
        const double v = f.sigma2 * Minv[sz(q) * sz(P) + sz(q)] + f.tau_beta[sz(q) * sz(P) + sz(q)];
        rel2[sz(q)] += f.tau_beta[sz(q) * sz(P) + sz(q)] / v;
      }
    }
    if (count1 == 0) {
      rep_printf(e, "\n The Tau(pi) reliabilities cannot be computed\n");
    } else {
      for (double& x : rel1) x /= static_cast<double>(count1);
      print_reliabilities(f, Q, rel1.data(), 1);
      if (count1 < f.J) print_partial_units_note(e, "reliability estimates", count1, f.J);
    }
  }
  if (s.debug_level && s.fisher_type == 0) {
    print_tau_beta(f, P, P, f.delta_beta.data(), "Delta(beta)");
    print_tau_beta(f, P, P, f.vbar_beta.data(), "V-bar(beta)");
  }
  print_tau_beta(f, P, P, f.tau_beta.data(), "Tau(beta)");
  if (f.pass == 2) {
    print_tau_correlations(f, P, f.tau_beta.data(), "Tau(beta)", 2);
    if (f.information_ok) print_tau_beta(f, P, P, se.beta.data(), "Standard Errors of Tau(beta)", held_beta);
    if (count2 == 0) {
      rep_printf(e, "\n The Tau(beta) reliabilities cannot be computed\n");
    } else {
      for (double& x : rel2) x /= static_cast<double>(count2);
      print_reliabilities(f, P, rel2.data(), 2);
      if (count2 < f.K) print_partial_units_note(e, "reliability estimates", count2, f.K);
    }
  }
  if (f.pass == 2 && !f.pql.population_average) {
    // This data set's variance components for the averages of a series.
    Fit::ImputationRecord& r = f.mi;
    // V counts the distinct tau elements and H the parameters in the information matrix. With Q =
    // 2 and P = 1, V is 3 + 1 = 4, and H = 5 when sigma^2 has a row of its own.
    const int H = f.m.T, V = Q * (Q + 1) / 2 + P * (P + 1) / 2;
    r.l2_units = static_cast<std::int32_t>(count1);
    r.l3_units = static_cast<std::int32_t>(count2);
    r.sigma2 = f.sigma2;
    const bool information = f.information_ok && f.information_inverse.size() == sz(H) * sz(H) && V <= H;
    // When H equals V the last row belongs to a tau and not to sigma^2, so the variance is
    // recorded as 0.
    r.sigma2_variance =
        information && V < H ? std::fabs(f.information_inverse[sz(H - 1) * sz(H) + sz(H - 1)]) : 0.0;
    r.tau_pi = tpi;
    r.tau_beta = f.tau_beta;
    r.tau_information.assign(sz(V) * sz(V), 0.0);
    for (int i = 0; i < V && information; ++i) {
      // Copies the leading V x V block; the row length changes from H to V, so the matrix cannot
      // be copied as one run.
      for (int j = 0; j < V; ++j) r.tau_information[sz(i) * sz(V) + sz(j)] = f.information_inverse[sz(i) * sz(H) + sz(j)];
    }
    r.reliabilities_pi = rel1;
    r.reliabilities_beta = rel2;
  }
}

void after_iterations(Fit& f) {
  Engine& e = f.e;
  RunSettings& s = f.s;
  const int F = f.F;
  // gamma_cov is held in units of sigma^2. The hypothesis tests take the scaled copy, while
  // print_fixed_effects gets the unscaled matrix with sigma^2 beside it; scaling in both places
  // would count sigma^2 twice.
  Vec cov = f.gamma_cov;
  for (double& x : cov) x *= f.sigma2;
  if (f.pass == 1) {
    write_hettau(f);
    const int Q = f.Q;
    Vec avg(sz(Q) * sz(Q), 0.0), wavg(sz(Q) * sz(Q), 0.0);
    for (long k = 0; k < f.K; ++k) {
      for (std::size_t i = 0; i < avg.size(); ++i) {
        avg[i] += f.tau_pi_by_l3[sz(k)][i] / static_cast<double>(f.K);
        // Weights each level-3 unit by its share of the level-2 units. Values 1 and 3 from units
        // of size 1 and 3 average to 2 unweighted and to 1/4 + 9/4 = 2.5 weighted.
        wavg[i] += f.tau_pi_by_l3[sz(k)][i] * f.l2_per_l3[sz(k)] / static_cast<double>(f.J);
      }
    }
    print_tau_pi(f, Q, Q, avg.data(), "Average Tau(pi)");
    print_tau_pi(f, Q, Q, wavg.data(), "Weighted average Tau(pi)");
    print_fixed_effects(f, F, fixed_mode::final_, f.sigma2, f.gamma_cov.data(), f.gamma.data(), F);
    if (s.hypotheses_given) test_hypotheses(f, F, f.gamma.data(), cov.data(), F);
    // The plain average becomes the common Tau(pi), and the pass ends here without the robust
    // errors, the chi-square tests or the deviance.
    f.tau_pi = avg;
    return;
  }
  if (!f.weighting) {
    print_fixed_effects(f, F, fixed_mode::final_, f.sigma2, f.gamma_cov.data(), f.gamma.data(), F);
    if (f.pql.call > 0) print_odds_ratios(f, F, fixed_mode::final_, f.sigma2, f.gamma_cov.data(), f.gamma.data(), F);
  }
  if (s.hypotheses_given) test_hypotheses(f, F, f.gamma.data(), cov.data(), F);
  robust_fixed_effects_se(f, 0, f.sigma2);
  if (f.pql.population_average) {
    // On their actual scale: the stage has a sigma^2 of its own.
    f.mi.pa_gamma = f.gamma;
    f.mi.pa_cov = f.gamma_cov;
    f.mi.pa_robust_cov = f.robust_gamma_cov;
    for (double& x : f.mi.pa_cov) x *= f.sigma2;
    for (double& x : f.mi.pa_robust_cov) x *= f.sigma2;
  } else {
    // These two covariances stay in units of sigma^2, because the averaged report multiplies their
    // means by the averaged sigma^2.
    f.mi.gamma = f.gamma;
    f.mi.gamma_cov = f.gamma_cov;
    f.mi.robust_cov = f.robust_gamma_cov;
  }
  if (s.print_vc_files && !s.nonlinear_run) write_vc_files(f);
  variance_component_tests(f);
  if (!s.multinomial_run) print_deviance(f, f.log_likelihood, f.pass);
  exploratory_analyses(f);
  // Macro-iteration runs write theirs at the end of the unit-specific stage.
  if (!s.nonlinear_run && !s.multinomial_run && residual_files_wanted(s)) write_residual_files(f);
  if (s.lvr_on) latent_variable_regression(f);
  if (s.print_vc_files && !s.nonlinear_run) {
    rep_printf(e, "\n%s, containing the taus ", "tauvc.dat");
    if (s.fisher_type != 0) rep_printf(e, "and the variance-covariance matrix of the taus\n\t");
    rep_printf(e, "has been created.\n");
    rep_printf(e, "gamvc.dat, containing the variance-covariance matrix of gamma has been created.\n");
    rep_printf(e, "gamvcr.dat, containing the robust variance-covariance matrix of gamma has\nbeen created.\n");
    rep_printf(e, "The above files have been created with a (nF15.7,1X) format.\n");
    if (F > 60) {
      // Rounds up to whole lines of 60 values: 61 gammas give 120 / 60 = 2 lines.
      rep_printf(e, "Due to the high number of gammas, each line of the gamma matrices have been\nsplit across %ld lines.\n",
                 static_cast<long>((F + 59) / 60));
    }
  }
  // Comes last because it writes out f.mi, which write_results, the lines above and
  // variance_component_tests fill in turn.
  if (!s.nonlinear_run && !s.multinomial_run) finish_imputation_data_set(f);
}

}  // namespace trv::trv3
