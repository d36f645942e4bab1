/*
 * Turns a finished or running fit into report text: the model equations, covariance components
 * with standard errors, fixed effects, deviances, model comparisons and contrast tests. The
 * Reporter reads the settings and the fit, and its constructor prepares the row names that the
 * matrix printers use later. An integer code selects the covariance model throughout: 0
 * unrestricted, 1 homogeneous, 2 heterogeneous, 3 log-linear, 4 first-order autoregressive. The
 * fit array must be filled in row order before the summary is printed. fix_up_tau stands apart: it
 * repairs a starting Tau in the caller's own matrix and uses the Reporter just to print.
 */
#include "results.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/distributions.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/matrix.h"
#include "base/report.h"
#include "estimation/em.h"
#include "results/tests.h"

namespace trv::trvn {

namespace {

// The argument must not be negative, since the cast would wrap it to a huge index.
std::size_t sz(long n) { return static_cast<std::size_t>(n); }

// The name as equations show it: moved left and ended at its first blank.
std::string short_name(NameField name) {
  // Justifying comes first, because a name with leading blanks would otherwise be cut to nothing.
  // The parameter is a copy, so the caller's name table keeps its full names.
  justify_name_left(name);
  cut_name_at_blank(name);
  return name.data();
}

// An empty label counts as blank too, because the search finds nothing in it either.
bool blank_label(const std::string& label) { return label.find_first_not_of(' ') == std::string::npos; }

// Stands in for the Tau correlations and standard errors when the estimated Tau fails
// check_covariance_matrix.
const char* const too_complex =
    "\nThe Fisher scoring algorithm is unable to produce acceptable estimates of the\n"
    "variance-covariance components. It is possible that the model you have fit\n"
    "is too complex for the data at hand.\n";

}  // namespace

// Builds the row names of Tau in the order of its rows. With a user-given Z matrix they are Z1 to
// Zr; otherwise they are the names of the level-1 coefficients that are not fixed at level 2. With
// three coefficients and l2_fixed = 0, 1, 0, the names are those of the first and third.
Reporter::Reporter(Engine& e, const Variant& v, const RunSettings& s, const MultiFit& f) : e_(e), v_(v), s_(s), f_(f) {
  if (!s.z_matrix.empty()) {
    for (int c = 0; c < f.r; ++c) random_names_.push_back(name_from_text(format_text("Z%d", c + 1)));
  } else {
    for (int p = 0; p < s.coefficient_count(); ++p) {
      if (s.l2_fixed[sz(p)] == 0) random_names_.push_back(s.mdm.names[0][sz(s.coefficients[sz(p)])]);
    }
  }
  if (v.three_level) {
    for (int j = 0; j < s.labels.level3_effects; ++j) beta_names_.push_back(name_from_text("B" + s.labels.term_labels[sz(j)]));
  }
}

// Writes Y as the sum of indicator times occasion value, for example "IND1*Y1* + IND2*Y2*". The
// test is on the zero-based t, so lines break before the 6th, 10th, 14th and 18th terms. The last
// line is left open, and the callers supply its newline.
void Reporter::print_occasion_equation() {
  const int T = f_.T;
  print_rule(e_, 51);
  rep_printf(e_, "\nLevel-1 Model\n\n");
  rep_printf(e_, "\tY = ");
  for (int t = 0; t < T; ++t) {
    if (t > 0) rep_printf(e_, " + ");
    if (t == 5 || t == 9 || t == 13 || t == 17) rep_printf(e_, "\n\t      ");
    rep_printf(e_, "%s*Y%d*", short_name(s_.mdm.indicator_names[sz(t)]).c_str(), t + 1);
  }
}

// Walks the model from level 1 up to level 3 and builds the labels from loop positions, so the P,
// B and G numbers agree between the levels: G012 belongs to B01, which belongs to P0.
void Reporter::print_level3_equations(int code) {
  const RunSettings& s = s_;
  const int T = f_.T, P = s.coefficient_count();
  // Labels count from 0 when there is an intercept and from 1 when it is switched off. The first
  // coefficient is therefore P0 in the usual case and P1 without a level-1 intercept; off2 does
  // the same for the second digit of the B labels.
  const int off = s.l1_intercept_off != 0 ? 1 : 0;
  const int off2 = s.l2_intercept_off != 0 ? 1 : 0;
  rep_printf(e_, "\n\n Summary of the model specified (in equation format)\n");
  print_occasion_equation();
  rep_printf(e_, "\n");
  rep_printf(e_, "\tY* = ");
  int c = off;
  if (off == 0) {
    rep_printf(e_, "P0 ");
    c = 1;
  }
  // With an intercept, coefficient 0 has already been written as P0, so the loop starts at 1.
  // Without one it starts at 0 while c starts at 1, which keeps c equal to p + off.
  for (int p = off == 0 ? 1 : 0; p < P; ++p, ++c) {
    if (c == 5 || c == 9 || c == 13) rep_printf(e_, off == 0 ? "\n               " : "\n            ");
    if (c > off) rep_printf(e_, "+ ");
    rep_printf(e_, "P%d*(%s) ", c, short_name(s.mdm.names[0][sz(s.coefficients[sz(p)])]).c_str());
  }
  // With an unrestricted covariance matrix and as many coefficients as occasions, the level-1
  // equation has no residual left. The term e is dropped here, and the level-2 equations carry u
  // terms in its place.
  if (!(code == 0 && T == P)) rep_printf(e_, "+ e");
  rep_printf(e_, "\n");
  rep_printf(e_, "\nLevel-2 Model\n\n");
  for (int p = 0; p < P; ++p) {
    const int k = p + off;
    const std::vector<int>& rows = s.l2_rows[sz(p)];
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const std::string label = format_text("%d%d", k, static_cast<int>(j) + off2);
      if (j == 0) {
        // Row index 0 stands for the constant, so the term is written without a variable name.
        // Another index in first place means that the level-2 intercept is off, and its variable
        // is shown.
        if (rows[0] == 0) {
          rep_printf(e_, "        P%d = B%d0 ", k, k);
        } else {
          rep_printf(e_, "        P%d = B%s*(%s) ", k, label.c_str(), short_name(s.mdm.names[1][sz(rows[0])]).c_str());
        }
        continue;
      }
      if (j == 5 || j == 9 || j == 13) rep_printf(e_, off == 0 ? "\n                 " : "\n             ");
      rep_printf(e_, "+ B%s*(%s) ", label.c_str(), short_name(s.mdm.names[1][sz(rows[j])]).c_str());
    }
    // R terms belong to the structured models, where Tau is estimated for the coefficients that
    // are not fixed. In the unrestricted model the variation sits in e, or in u when T equals P,
    // so R is left out.
    if (s.l2_fixed[sz(p)] == 0 && code != 0) rep_printf(e_, "+ R%d", k);
    if (code == 0 && T == P) rep_printf(e_, "+ u%d", k);
    rep_printf(e_, "\n");
  }
  rep_printf(e_, "\n\nLevel-3 Model\n\n");
  int g = 0, u = off;
  // b numbers the level-2 terms straight through all coefficients and must advance once per term,
  // because l3_rows and l3_fixed are indexed by it. With two terms for the first coefficient and
  // one for the second, b is 0 and 1, then 2.
  int b = 0;
  for (int p = 0; p < P; ++p) {
    const int k = p + off;
    for (std::size_t j = 0; j < s.l2_rows[sz(p)].size(); ++j, ++b) {
      const std::string blabel = format_text("%d%d", k, static_cast<int>(j) + off2);
      const std::vector<int>& l3 = s.l3_rows[sz(b)];
      for (std::size_t m = 0; m < l3.size(); ++m, ++g) {
        const std::string glabel = format_text("%d%d%d", k, static_cast<int>(j) + off2, static_cast<int>(m));
        if (m == 0) {
          rep_printf(e_, "        B%s = G%s", blabel.c_str(), glabel.c_str());
          if (l3[0] != 0) rep_printf(e_, "*(%s)", short_name(s.mdm.names[2][sz(l3[0])]).c_str());
          rep_printf(e_, " ");
          continue;
        }
        if (m == 5 || m == 9 || m == 13) rep_printf(e_, "\n         ");
        rep_printf(e_, "+ G%s*(%s) ", glabel.c_str(), short_name(s.mdm.names[2][sz(l3[m])]).c_str());
      }
      // U numbers run consecutively over the terms that are random at level 3, so they need not
      // match the B labels. If B00 and B10 are random and B01 is fixed, they get U0 and U1.
      if (s.l3_fixed[sz(b)] == 0) rep_printf(e_, "+ U%d", u++);
      rep_printf(e_, "\n");
    }
  }
  rep_printf(e_, "\n");
}

// Two-level models are written out here, while three-level models are handed to
// print_level3_equations. Both paths finish with print_variance_form, so the covariance structure
// follows the equations.
void Reporter::print_model_equations(int code) {
  const RunSettings& s = s_;
  if (v_.three_level) {
    print_level3_equations(code);
    print_variance_form(code);
    return;
  }
  const int T = f_.T, P = s.coefficient_count();
  const int off = s.l1_intercept_off != 0 ? 1 : 0;
  rep_printf(e_, "\n Summary of the model specified (in equation format)\n");
  print_occasion_equation();
  rep_printf(e_, "\n\n\tY* = ");
  int c = off;
  if (off == 0) {
    rep_printf(e_, "P0 ");
    c = 1;
  }
  for (int p = off == 0 ? 1 : 0; p < P; ++p, ++c) {
    if (c > off) rep_printf(e_, "+ ");
    rep_printf(e_, "P%d*(%s) ", c, short_name(s.mdm.names[0][sz(s.coefficients[sz(p)])]).c_str());
  }
  if (!(code == 0 && T == P)) rep_printf(e_, "+ e\n");
  else rep_printf(e_, "\n");
  rep_printf(e_, "\n\nLevel-2 Model\n\n");
  for (int p = 0; p < P; ++p) {
    const int k = p + off;
    rep_printf(e_, "\tP%d = ", k);
    const std::vector<int>& rows = s.l2_rows[sz(p)];
    for (std::size_t j = 0; j < rows.size(); ++j) {
      if (j == 5 || j == 9 || j == 13) rep_printf(e_, "\n         ");
      if (j != 0) rep_printf(e_, "+ ");
      if (rows[j] == 0) {
        rep_printf(e_, "B%d%d ", k, static_cast<int>(j));
      } else {
        rep_printf(e_, "B%d%d*(%s) ", k, static_cast<int>(j), short_name(s.mdm.names[1][sz(rows[j])]).c_str());
      }
    }
    if (s.l2_fixed[sz(p)] == 0 && code != 0) rep_printf(e_, "+ R%d", k);
    if (code == 0 && T == P) rep_printf(e_, "+ u%d", k);
    rep_printf(e_, "\n");
  }
  rep_printf(e_, "\n");
  print_variance_form(code);
}

// States how D, the covariance matrix of the occasions, is made up. The unrestricted model has no
// structure to explain and returns early; the variance is that of u when T equals P and of E
// otherwise. The other models end with the T by r design matrix A that appears in the formula.
void Reporter::print_variance_form(int code) {
  const RunSettings& s = s_;
  const int T = f_.T, P = s.coefficient_count();
  if (code == 0) {
    rep_printf(e_, T == P ? "\nVar(u) = D\n" : "\nVar(E) = D\n");
    return;
  }
  rep_printf(e_, v_.three_level ? "\nVar(E) = Var(A*R + e) = D = A*Tau(pi)*A' + S\n"
                                : "\nVar(E) = Var(A*R + e) = D = A*Tau*A' + S\n");
  if (code == 1) rep_printf(e_, "where S = sigma_squared*I\n");
  if (code == 2) rep_printf(e_, "where S = diag(sigma_squared(1),...,sigma_squared(%ld))\n", static_cast<long>(T));
  if (code == 3) {
    rep_printf(e_, "where S = diag(sigma_squared(1),...,sigma_squared(%ld)),\n", static_cast<long>(T));
    rep_printf(e_, "and log(sigma_squared(t)) = alpha0");
    // alpha0 is the constant, so numbering of the chosen variables starts at 1 and skips
    // unselected ones. With c_set = 0, 1, 0, 1 the variables at index 1 and 3 get alpha1 and
    // alpha2.
    int k = 1;
    for (std::size_t var = 0; var < s.c_set.size(); ++var) {
      if (s.c_set[var] != 0) {
        rep_printf(e_, " + alpha%d(%s)", k++, short_name(s.mdm.names[0][var]).c_str());
      }
    }
    rep_printf(e_, "\n");
  }
  if (code == 4) rep_printf(e_, "where S = {sigma_squared*rho**|t - t'|}\n");
  print_labelled_matrix(T, f_.r, f_.occasion_design.data(), occasion_names(), "A", f_.r);
}

// Prints a q by q matrix stored by rows in blocks of six columns, repeating title and headings for
// each block. With q = 8 the first block holds columns 0 to 5 and the second 6 and 7, both with
// all eight rows. The two heading lines name the level-1 coefficient and the level-2 term of the
// column.
void Reporter::print_tau_matrix(const double* m, const char* title) {
  const int q = f_.q;
  for (int start = 0; start < q; start += 6) {
    const int end = std::min(q, start + 6);
    rep_printf(e_, "\n%s\n", title);
    const ModelLabels& l = s_.labels;
    for (int c = start; c < end; ++c) rep_printf(e_, " %8.8s    ", l.term_coefficients[sz(c)].data());
    rep_printf(e_, "\n");
    for (int c = start; c < end; ++c) rep_printf(e_, " %8.8s,B%s", l.term_level2[sz(c)].data(), l.term_labels[sz(c)].c_str());
    rep_printf(e_, "\n");
    for (int a = 0; a < q; ++a) {
      for (int c = start; c < end; ++c) rep_printf(e_, "%11.5lf  ", m[sz(a) * sz(q) + sz(c)]);
      rep_printf(e_, "\n");
    }
  }
}

// ld is the distance between row starts in m, kept apart from cols so that a leading part of a
// wider matrix can be printed. names needs at least as many entries as there are rows.
void Reporter::print_labelled_matrix(int rows, int cols, const double* m, const NameList& names, const char* title,
                                     int ld) {
  const int off = s_.l1_intercept_off != 0 ? 1 : 0;
  rep_printf(e_, v_.three_level ? "\n%s\n" : "\n %s\n", title);
  for (int i = 0; i < rows; ++i) {
    if (v_.three_level) {
      rep_printf(e_, " %8.8s,P%d ", names[sz(i)].data(), i + off);
    } else {
      rep_printf(e_, " %.9s ", names[sz(i)].data());
    }
    for (int k = 0; k < cols; ++k) rep_printf(e_, "%12.5lf ", m[sz(i) * sz(ld) + sz(k)]);
    rep_printf(e_, "\n");
  }
  rep_printf(e_, "\n");
}

// Divides each covariance by the root of the product of its two variances: variances 4 and 9 with
// covariance 3 give 3 / 6 = 0.500. The diagonal must be positive, which the caller has to ensure.
// kind affects the row labels of three-level runs alone; kind 2 takes them from the term labels
// instead of names.
void Reporter::print_tau_correlations(int n, const double* m, const NameList& names, const char* title, int ld,
                                      int kind) {
  const int off = s_.l1_intercept_off != 0 ? 1 : 0;
  rep_printf(e_, "\n%s (as correlations)\n", title);
  for (int i = 0; i < n; ++i) {
    if (!v_.three_level) {
      rep_printf(e_, " %8.8s", names[sz(i)].data());
    } else if (kind == 1) {
      rep_printf(e_, " %8.8s,P%d", names[sz(i)].data(), i + off);
    } else if (kind == 2) {
      rep_printf(e_, " %8.8s/%8.8s,B%s", s_.labels.term_coefficients[sz(i)].data(), s_.labels.term_level2[sz(i)].data(),
                 s_.labels.term_labels[sz(i)].c_str());
    } else {
      rep_printf(e_, " %8.8s ", names[sz(i)].data());
    }
    for (int j = 0; j < n; ++j) {
      rep_printf(e_, " %6.3lf", m[sz(i) * sz(ld) + sz(j)] / std::sqrt(m[sz(j) * sz(ld) + sz(j)] * m[sz(i) * sz(ld) + sz(i)]));
    }
    rep_printf(e_, "\n");
  }
}

void Reporter::print_beta_correlations(const double* m, const char* title) {
  print_tau_correlations(f_.q, m, beta_names_, title, f_.q, 2);
}

// stage picks the caption: 0 for estimates based on starting values, 1 and 4 for final ones; other
// values print the table without a caption. Group headings appear where a label is not blank, so a
// group of gammas is headed once if just its first entry carries the label.
void Reporter::print_fixed_effects(int stage) {
  const int F = f_.F;
  const bool three = v_.three_level;
  if (three && (stage == 0 || stage == 1 || stage == 4)) rep_printf(e_, "\f");
  if (!s_.outcome_name.empty() && !blank_label(s_.outcome_name)) {
    rep_printf(e_, three ? " The outcome variable is %8.8s\n\n" : "\f The outcome variable is %8.8s\n\n",
               s_.outcome_name.c_str());
  }
  if (stage == 0) {
    rep_printf(e_, " Estimation of fixed effects\n(Based on starting values of covariance components)\n");
  } else if (stage == 1 || stage == 4) {
    rep_printf(e_, " Final estimation of fixed effects:\n");
  }
  if (three) {
    print_rule(e_, 76);
    rep_printf(e_, "                                      Standard             Approx.\n");
    rep_printf(e_, "    Fixed Effect        Coefficient   Error      T-ratio   d.f.     P-value\n");
  } else {
    rep_printf(e_, "                                       Standard             Approx.\n");
    rep_printf(e_, "    Fixed Effect         Coefficient   Error      T-ratio   d.f.     P-value\n");
  }
  print_rule(e_, 76);
  for (int g = 0; g < F; ++g) {
    if (!blank_label(s_.labels.level1[sz(g)])) rep_printf(e_, " For %s\n", s_.labels.level1[sz(g)].c_str());
    // The standard error comes from the diagonal of the F by F covariance matrix of the gammas,
    // and the t-ratio is the estimate divided by it. An estimate of 1.5 with variance 0.25 gives
    // 0.5 and 3.0.
    const double se = std::sqrt(f_.gamma_cov[sz(g) * sz(F) + sz(g)]);
    const double t = f_.gamma[sz(g)] / se;
    if (three) {
      if (!blank_label(s_.labels.level2[sz(g)])) rep_printf(e_, "    For %s\n", s_.labels.level2[sz(g)].c_str());
      rep_printf(e_, "      %s  %13.6lf %10.6lf  %8.3lf  ", s_.labels.level3[sz(g)].c_str(), f_.gamma[sz(g)], se, t);
    } else {
      rep_printf(e_, "    %s      %13.6lf ", s_.labels.level2[sz(g)].c_str(), f_.gamma[sz(g)]);
      rep_printf(e_, "%10.6lf", se);
      rep_printf(e_, "  %8.3lf  ", t);
    }
    const long df = f_.df[sz(g)];
    if (df <= 1) {
      rep_printf(e_, "Unable to compute\n");
    } else {
      // Below 60 degrees of freedom the p-value comes from the t distribution with that df; from
      // 60 on p_value is called without it. With df of 1 or less no p-value is attempted.
      const double p = df < 60 ? t_p_value(t, static_cast<double>(df)) : p_value(t, 1.0, 0);
      rep_printf(e_, "%8ld    %5.3lf\n", df, p);
    }
  }
  rep_printf(e_, "\n");
}

// The deviance is minus twice the log-likelihood, so L = -250.5 prints as 501. The comparison with
// the deviance given in the settings is made if one was given and this fit did not fail. Absolute
// differences are passed on, so it does not matter which of the two models is the larger.
void Reporter::print_deviance_statistics(long parameters, double L, bool failed) {
  rep_printf(e_, "\n\n Statistics for current covariance components model\n");
  print_rule(e_, 50);
  rep_printf(e_, " Deviance = %12.5lf\n", -2.0 * L);
  rep_printf(e_, " Number of estimated parameters = %4ld\n\n", parameters);
  if (s_.deviance != missing_value && !failed) {
    print_comparison_test(e_, "\n Model comparison test\n", std::fabs(-2.0 * L - s_.deviance),
                          std::labs(parameters - s_.deviance_df));
  }
}

// Called for an iteration of a covariance fit. The full report is written for the last iteration,
// or for any iteration in debug mode; otherwise at most the likelihood line appears. information
// is a callback because standard errors are needed only in the full report. l1 carries the level-1
// estimates of the structured models and may be null.
void Reporter::report_covariance_iteration(int i, int code, const IterationState& it, bool last, double L,
                                           const std::function<int()>& information, const Level1Values* l1) {
  // the iterations are over: an interrupt from here on ends the run, also one not yet looked at
  if (last) end_iteration_interrupt(e_);
  const int T = f_.T;
  // Progress goes to the console separately, unless the report itself is written there, where the
  // line would be doubled.
  if (!e_.report.is_console) con_printf(e_, "The value of the likelihood function at iteration %d = %lE\n", i, L);
  const int stop = it.converged != 0 || it.failed != 0 ? 1 : 0;
  const bool final_report = last || s_.debug != 0;
  if (final_report) {
    // Iterations up to 5 are reported as they happen and later ones are not, so dots mark the gap
    // and the last history entries follow. The count is min(i - 5, 4): two entries at i = 7, four
    // from i = 9 on, and none when i is 5 or less.
    if (s_.full_output != 0 && (i == s_.iterations || (s_.debug == 0 && i >= 6 && stop != 0))) {
      const char* dots = "                                                   .\n";
      rep_printf(e_, "%s%s%s", dots, dots, dots);
      for (int k = std::min(i - 5, 4); k >= 1; --k) {
        rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", it.history_iter[k],
                   it.history_l[k]);
      }
    }
    if (it.failed == 0) {
      // The keyboard is tested first, since such a stop needs its own warning. Reaching the
      // iteration limit counts as stopped early even if convergence came in that same iteration.
      // After a failure none of these messages is printed.
      if (it.keyboard != 0) {
        rep_printf(e_,
                   "\nWARNING: the iterations were stopped prior to convergence.\n"
                   "You may want to re-run the analysis with a higher number of iterations.\n");
      } else if (stop == 0 || i == s_.iterations) {
        warn_stopped_prior_to_convergence(e_, false);
      } else {
        rep_printf(e_, "\nIterations stopped due to small change in likelihood function\n");
      }
    }
    rep_printf(e_, "\f******* ITERATION %d *******\n\n", i);
    // This call must come before f_.info_inverse is read, as the matrix belongs to the result of
    // the callback. Zero means that no standard errors are available, and the report then goes on
    // without them.
    const bool have_se = information() != 0;
    // The number of parameters is recovered from the size of the square matrix; adding 0.5 keeps a
    // root that falls just short from being truncated. A size of 49 gives 7.
    const int n = have_se ? static_cast<int>(std::sqrt(static_cast<double>(f_.info_inverse.size())) + 0.5) : 0;
    // The standard errors follow the parameter order: first the lower triangle of D or Tau by
    // rows, then that of Tau(beta) in three-level models, and the level-1 parameters last. With r
    // = 2 and q = 1 in the homogeneous model, Tau takes 0 to 2, Tau(beta) 3 and sigma_squared 4.
    std::vector<double> se(sz(n));
    for (int k = 0; k < n; ++k) {
      const double x = f_.info_inverse[sz(k) * sz(n) + sz(k)];
      // A variance that is not positive has no usable root, so 9999.9999 is shown in its place
      // instead of a NaN.
      se[sz(k)] = x > 0.0 ? std::sqrt(x) : 9999.9999;
    }
    // Unpacks the leading lower triangle of se into a full symmetric matrix. For m = 2, entries 0,
    // 1, 2 go to (0,0), (1,0) with its mirror (0,1), and (1,1). It reads m(m+1)/2 entries, so it
    // may be called only when have_se is true.
    auto se_matrix = [&](int m) {
      std::vector<double> out(sz(m) * sz(m));
      int c = 0;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b <= a; ++b, ++c) out[sz(a * m + b)] = out[sz(b * m + a)] = se[sz(c)];
      return out;
    };
    // The index is used only if standard errors exist. Without them n is 0 and the positions
    // counted back from the end would be negative.
    auto se_text = [&](int k, const char* format) {
      if (have_se) {
        rep_printf(e_, format, se[sz(k)]);
      } else {
        rep_printf(e_, "Not computable\n");
      }
    };
    if (s_.print_vc != 0) {
      const std::vector<double> tau = l1 != nullptr ? l1->tau : std::vector<double>();
      const int r = l1 != nullptr ? f_.r : 0;
      double cond = 0.0;
      // The test r > 0 comes first so that the empty tau of a call without level-1 values is never
      // handed to the check. The result decides whether the standard errors of Tau go to the file.
      const bool tau_pd = r > 0 && check_covariance_matrix(1, r, tau.data(), &cond, r) == 0;
      std::vector<double> beta_se;
      if (v_.three_level && have_se) {
        const int q = f_.q;
        beta_se.assign(sz(q) * sz(q), 0.0);
        // Tau(beta) starts right behind the first triangle: at 10 for an unrestricted model with T
        // = 4, at 3 for a structured one with r = 2.
        int c = code == 0 ? T * (T + 1) / 2 : f_.r * (f_.r + 1) / 2;
        for (int a = 0; a < q; ++a)
          for (int b = 0; b <= a; ++b, ++c) beta_se[sz(a * q + b)] = beta_se[sz(b * q + a)] = se[sz(c)];
      }
      write_vcv_files(code, tau, have_se ? se_matrix(code == 0 ? T : r) : std::vector<double>(), tau_pd, beta_se);
    }
    if (code == 0 && v_.three_level) {
      print_labelled_matrix(T, T, f_.D.data(), occasion_names(), "D", T);
      if (have_se) print_labelled_matrix(T, T, se_matrix(T).data(), occasion_names(), "Standard Errors of D", T);
      print_tau_correlations(T, f_.D.data(), occasion_names(), "D", T, 1);
    } else if (code == 0) {
      print_labelled_matrix(T, T, f_.D.data(), occasion_names(), "D", T);
      print_tau_correlations(T, f_.D.data(), occasion_names(), "D", T);
      if (have_se) print_labelled_matrix(T, T, se_matrix(T).data(), occasion_names(), "Standard Errors of D", T);
    } else if (l1 != nullptr) {
      const bool three = v_.three_level;
      if (code == 2) rep_printf(e_, three ? "                     sigma-\n" : "                     sigma_\n");
      rep_printf(e_, "                    %s     Standard Error\n", code == 2 ? " squared " : "Parameter");
      rep_printf(e_, "                   ------------  ----------------\n");
      // alpha holds alpha0 as well, so p is the number of variables in the log-linear variance
      // model, which has p + 1 parameters.
      const int p = static_cast<int>(l1->alpha.size()) - 1;
      if (code == 1) {
        rep_printf(e_, " sigma_squared = %12.5lf     ", l1->sigma2[0]);
        se_text(n - 1, three ? "%12.5lf\n" : "%12.6lf\n");
      } else if (code == 2) {
        for (int t = 0; t < T; ++t) {
          rep_printf(e_, " %s    %12.5lf      ", s_.mdm.indicator_names[sz(t)].data(), l1->sigma2[sz(t)]);
          // The T variances are the last T parameters, so occasion t is found at n - T + t. With n
          // = 7 and T = 4 they take positions 3 to 6.
          se_text(n - T + t, three ? "%12.5lf\n" : "%12.6lf\n");
        }
      } else if (code == 3) {
        for (int k = 0; k <= p; ++k) {
          rep_printf(e_, " alpha%d        = %12.5lf     ", k, l1->alpha[sz(k)]);
          se_text(n - (p + 1) + k, "%12.6lf\n");
        }
        rep_printf(e_, "\n                     sigma_\n                     squared\n                   ------------\n");
        for (int t = 0; t < T; ++t) {
          rep_printf(e_, " %s    %12.5lf\n", s_.mdm.indicator_names[sz(t)].data(), l1->sigma2[sz(t)]);
        }
      } else {
        rep_printf(e_, " rho           = %12.5lf     ", l1->rho);
        // The autoregressive model has two level-1 parameters at the end of the vector:
        // sigma_squared at n - 2 and rho at n - 1. They are printed in the reverse order.
        se_text(n - 1, three ? "%12.5lf\n" : ",%12.6lf\n");
        rep_printf(e_, " sigma_squared = %12.5lf     ", l1->sigma2[0]);
        se_text(n - 2, three ? "%12.5lf\n" : "%12.6lf\n");
      }
      const int r = f_.r;
      const char* tau_title = three ? "Tau(pi)" : "Tau";
      print_labelled_matrix(r, r, l1->tau.data(), random_names(), tau_title, r);
      double cond = 0.0;
      // A Tau on the boundary skips the check, so its standard errors are still printed instead of
      // the message that the model is too complex.
      if (tau_on_boundary || check_covariance_matrix(1, r, l1->tau.data(), &cond, r) == 0) {
        // A variance of 0 (Tau = 0 on the boundary) has no correlations.
        bool variances = true;
        for (int k = 0; k < r; ++k) variances = variances && l1->tau[static_cast<std::size_t>(k * r + k)] > 0.0;
        if (variances) print_tau_correlations(r, l1->tau.data(), random_names(), tau_title, r, 3);
        if (have_se) {
          print_labelled_matrix(r, r, se_matrix(r).data(), random_names(),
                                three ? "Standard Errors of Tau(pi)" : "Standard Errors of Tau", r);
        }
      } else {
        rep_printf(e_, "%s", too_complex);
      }
      print_labelled_matrix(T, T, f_.D.data(), occasion_names(), "D", T);
      print_tau_correlations(T, f_.D.data(), occasion_names(), "D", T, 1);
    }
    if (v_.three_level) {
      const int q = f_.q, first = code == 0 ? T * (T + 1) / 2 : f_.r * (f_.r + 1) / 2;
      print_tau_matrix(f_.tau_beta.data(), "Tau(beta)");
      if (have_se) {
        // The standard errors of Tau(beta) are unpacked here rather than by se_matrix, because
        // that helper starts at entry 0 and these start at first.
        std::vector<double> tse(sz(q) * sz(q));
        int c = first;
        for (int a = 0; a < q; ++a)
          for (int b = 0; b <= a; ++b, ++c) tse[sz(a * q + b)] = tse[sz(b * q + a)] = se[sz(c)];
        print_tau_matrix(tse.data(), "Standard Errors of Tau(beta)");
      } else {
        rep_printf(e_, "\nUNABLE TO COMPUTE STANDARD ERRORS FOR TAU(PI) AND TAU(BETA)\n");
      }
      print_beta_correlations(f_.tau_beta.data(), "Tau(beta)");
    }
  }
  // The likelihood line comes last, after any full report. Iterations up to 5 show it if full
  // output is on or the fit has stopped.
  if (final_report || i <= 5) {
    if (s_.full_output != 0 || stop != 0) {
      rep_printf(e_, "\nThe value of the likelihood function at iteration %d = %lE\n", i, L);
    }
    if (stop != 0 && it.keyboard != 0) rep_printf(e_, " Iterations terminated prematurely from the keyboard.\n");
  }
}

// Writes two files named after the model: one with the covariance components, one with the gammas
// and their covariance matrix. code indexes the name stems and must be 0 to 4. print_vc = 2
// appends to existing files, so several runs can collect in one; other values start the files
// anew.
void Reporter::write_vcv_files(int code, const std::vector<double>& tau, const std::vector<double>& se, bool tau_pd,
                               const std::vector<double>& beta_se) {
  static const char* const stems[] = {"unr", "homo", "hetero", "loglin", "auto"};
  const char* mode = s_.print_vc == 2 ? "a+" : "w";
  const int T = f_.T, r = f_.r, F = f_.F;
  auto rows = [](std::FILE* out, int n, const double* m) {
    for (int i = 0; i < n; ++i) print_vector(0, 0, n, 60, m + sz(i) * sz(n), "%15.7lf ", out);
  };
  // Files hold sampling variances where the report shows standard errors, so 0.5 is written as
  // 0.25. The vector is taken by value, which leaves the caller's standard errors unchanged.
  auto squares = [](std::vector<double> v) {
    for (double& x : v) x *= x;
    return v;
  };
  std::FILE* out = open_file(e_, format_text("%s_vcv.dat", stems[code]), mode);
  // The order of the blocks is the format, and readers of the file depend on it. Unrestricted
  // models give D and then its squared standard errors; structured ones give Tau, its squared
  // standard errors if Tau passed the check, and then D. The Tau(beta) blocks follow in
  // three-level runs.
  if (code == 0) {
    rows(out, T, f_.D.data());
    if (!se.empty()) rows(out, T, squares(se).data());
  } else {
    rows(out, r, tau.data());
    if (!se.empty() && tau_pd) rows(out, r, squares(se).data());
    rows(out, T, f_.D.data());
  }
  if (v_.three_level) {
    const int q = f_.q;
    rows(out, q, f_.tau_beta.data());
    if (!beta_se.empty()) rows(out, q, squares(beta_se).data());
  }
  std::fclose(out);
  out = open_file(e_, format_text("%s_gamvcv.dat", stems[code]), mode);
  print_vector(0, 0, F, 60, f_.gamma.data(), "%15.7lf ", out);
  rows(out, F, f_.gamma_cov.data());
  std::fclose(out);
}

// Expects the fit array filled without gaps: the unrestricted model first unless it was skipped,
// then the homogeneous one, then the model chosen by analysis_type if that is 2 or more.
// analysis_type indexes the row formats, so it must not exceed 4.
void Reporter::print_model_fit_summary() {
  rep_printf(e_, "\n\nSummary of Model Fit\n\n");
  print_rule(e_, 67);
  rep_printf(e_, " Model                                Number of         Deviance\n");
  rep_printf(e_, "                                      Parameters\n");
  print_rule(e_, 67);
  const bool unrestricted = s_.skip_unrestricted == 0;
  const bool three = v_.three_level;
  const char* third[] = {"", "",
                         three ? " %1d. Heterogeneous sigma-squared          %3ld         %12.5lf\n"
                               : " %1d. Heterogeneous sigma_squared          %3ld         %12.5lf\n",
                         " %1d. Log-linear                           %3ld         %12.5lf\n",
                         " %1d. First-order Autoregressive           %3ld         %12.5lf\n"};
  // A model whose fit failed shows no deviance and enters no comparison.
  auto row_values = [&](const char* format, int row, const ModelFit& m) {
    if (!m.failed) {
      rep_printf(e_, format, row, m.parameters, m.deviance);
      return;
    }
    // The row is formatted with a deviance of 0.0, which fills exactly 12 characters before the
    // newline. Those 12 are then overwritten by a right-aligned word of the same width, so the
    // columns stay in line. A change to the deviance width in the formats must be repeated here.
    std::string text = format_text(format, row, m.parameters, 0.0);
    text.replace(text.size() - 13, 12, "      failed");
    rep_printf(e_, "%s", text.c_str());
  };
  // row is the printed number and k the index of the homogeneous fit. With the unrestricted model
  // they are 2 and 1 at that point, without it 1 and 0.
  int row = 1, k = 0;
  if (unrestricted) {
    row_values(" %1d. Unrestricted                         %3ld         %12.5lf\n", row, fit[0]);
    ++row;
    ++k;
  }
  row_values(three ? " %1d. Homogeneous sigma-squared            %3ld         %12.5lf\n"
                   : " %1d. Homogeneous sigma_squared            %3ld         %12.5lf\n",
             row++, fit[k]);
  if (s_.analysis_type >= 2) row_values(third[s_.analysis_type], row, fit[k + 1]);
  rep_printf(e_, "\n");
  const int models = (unrestricted ? 1 : 0) + 1 + (s_.analysis_type >= 2 ? 1 : 0);
  int fitted = 0;
  for (int m = 0; m < models; ++m) fitted += fit[m].failed ? 0 : 1;
  // A comparison needs two fits that succeeded, so the second table is left out entirely
  // otherwise.
  if (fitted < 2) return;
  print_rule(e_, 67);
  rep_printf(e_, three ? " Model Comparison                 Chi-square       df    P-value\n"
                       : " Model Comparison                 Chi_square       df    P-value\n");
  print_rule(e_, 67);
  // Compares two models by the difference of their deviances, with the difference in parameter
  // counts as degrees of freedom. Deviances 500.0 with 10 parameters and 512.0 with 4 give a
  // chi-square of 12.0 on 6. A pair with a failed fit is passed over silently.
  auto compare = [&](int a, int b) {
    if (fit[a].failed || fit[b].failed) return;
    const double chi = std::fabs(fit[a].deviance - fit[b].deviance);
    const long df = std::labs(fit[a].parameters - fit[b].parameters);
    if (a == 0) {
      rep_printf(e_, b == 1 ? " Model 1 vs Model 2              %12.5lf     %3ld     "
                            : " Model 1 vs Model 3              %12.5lf     %3ld     ",
                 chi, df);
    } else {
      rep_printf(e_, " Model %1d vs Model %1d              %12.5lf     %3ld     ", a + 1, b + 1, chi, df);
    }
    if (chi >= df && df != 0) {
      rep_printf(e_, "%5.3lf\n", p_value(chi, static_cast<double>(df), 1));
    } else {
      rep_printf(e_, ">.500\n");
    }
  };
  // With two models this is the only pair. If the unrestricted model was skipped, it sets the
  // homogeneous model against the one chosen by analysis_type.
  compare(0, 1);
  if (models == 3) {
    compare(0, 2);
    compare(1, 2);
  }
}

// Each hypothesis is a list of contrasts, and each contrast a list of weights for the gammas. The
// weights are printed beside the coefficients while the matrix for the joint Wald test is filled,
// so the table and the test use the same numbers. Empty hypotheses are skipped.
void Reporter::test_contrasts() {
  const int F = f_.F;
  int first = 0;
  for (const auto& h : s_.hypotheses) {
    if (!h.empty()) {
      first = static_cast<int>(h.size());
      break;
    }
  }
  if (first > F) {
    rep_printf(e_, "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
    return;
  }
  for (const auto& h : s_.hypotheses) {
    if (h.empty()) continue;
    const int c = static_cast<int>(h.size());
    rep_printf(e_, "\f                Results of General Linear Hypothesis Testing\n");
    print_rule(e_, 77);
    const bool three = v_.three_level;
    rep_printf(e_, three ? "                            Coefficients      Contrast\n"
                         : "                                   Coefficients      Contrast\n");
    print_rule(e_, 77);
    std::vector<double> cm(sz(c) * sz(F), 0.0);
    for (int g = 0; g < F; ++g) {
      if (!blank_label(s_.labels.level1[sz(g)])) rep_printf(e_, " For %s\n", s_.labels.level1[sz(g)].c_str());
      if (three) {
        if (!blank_label(s_.labels.level2[sz(g)])) rep_printf(e_, "    For %s\n", s_.labels.level2[sz(g)].c_str());
        rep_printf(e_, "         %s  %14.6lf ", s_.labels.level3[sz(g)].c_str(), f_.gamma[sz(g)]);
      } else {
        rep_printf(e_, "     %s          %14.6lf   ", s_.labels.level2[sz(g)].c_str(), f_.gamma[sz(g)]);
      }
      for (int k = 0; k < c; ++k) {
        // A contrast may list fewer weights than there are gammas; the rest count as 0. Weights 0,
        // 1, -1 with F = 5 become 0, 1, -1, 0, 0 and test whether the second and third gammas are
        // equal.
        const double x = sz(g) < h[sz(k)].size() ? h[sz(k)][sz(g)] : 0.0;
        cm[sz(k) * sz(F) + sz(g)] = x;
        rep_printf(e_, " %7.3lf", x);
      }
      rep_printf(e_, "\n");
    }
    print_wald_test(e_, c, F, cm.data(), f_.gamma.data(), f_.gamma_cov.data());
  }
}

// Repairs the m by m starting matrix S in place. answer is the choice set beforehand and level
// tells which matrix it is: 0 for Tau of the two-level model, 1 for Tau(pi), 2 for Tau(beta). The
// function either returns with S changed or goes to error_stop.
void fix_up_tau(Engine& e, Reporter& rp, int m, double* S, int answer, const NameList& names, int level) {
  const char* menu =
      "Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               Enter 2.\n"
      "   Automatic fixup?                     Enter 3.\n   Quit?                                Enter 4.\n   Your choice = ";
  std::vector<double> inv(sz(m) * sz(m)), work(std::max<std::size_t>(sz(m) * sz(m + 1) / 2, 3));
  double cond = 0.0;
  // S passes when it can be inverted and also satisfies the covariance check. The inverse itself
  // is not used afterwards.
  auto passes = [&] {
    return sym_inverse_packed(m, S, inv.data(), work.data(), m, m) == 0 && check_covariance_matrix(1, m, S, &cond, m) == 0;
  };
  auto zero_off_diagonal = [&] {
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < m; ++k)
        if (i != k) S[sz(i * m + k)] = 0.0;
  };
  const char* title = level == 0 ? "Tau(0)" : level == 1 ? "Tau(pi)(0)" : "Tau(beta)(0)";
  // the menu answer; without anyone to ask, the automatic fix-up
  auto ask_choice = [&] {
    if (someone_to_ask(e)) return static_cast<int>(ask_int(e, 1, 4, menu));
    take_default_answer(e, format_text("\nThe starting %s is to be repaired.", title),
                        "the automatic fix-up is made (the answer 3)");
    return 3;
  };
  int choice = answer;
  // Answers 1, 3 and 4 can be carried out without asking. Manual reset needs somebody at the
  // console, so 2 leads to the menu just like a value out of range, and the matrix is shown first.
  if (answer < 1 || answer > 4 || answer == 2) {
    if (!e.report.is_console) {
      con_printf(e, level == 0 ? "\n Tau(0)\n" : level == 1 ? "\n Tau(pi)(0)\n" : "\n Tau(beta)(0)\n");
      for (int i = 0; i < m; ++i) {
        con_printf(e, " %.9s ", names[sz(i)].data());
        for (int k = 0; k < m; ++k) con_printf(e, "%12.5lf ", S[sz(i * m + k)]);
        con_printf(e, "\n");
      }
      con_printf(e, "\n");
    }
    choice = ask_choice();
  }
  for (;;) {
    if (choice == 1) zero_off_diagonal();
    if (choice == 2) {
      for (int i = 0; i < m; ++i) {
        // Asking for the lower triangle is enough, because each new value is also written to its
        // mirror element, which keeps S symmetric.
        for (int k = 0; k <= i; ++k) {
          con_printf(e, "The current value of Tau(%d,%d) is %lf\n", i, k, S[sz(i * m + k)]);
          // Text that is not a number makes the question come again. A blank line or the end of
          // input leaves the element as it is.
          for (;;) {
            std::string line;
            begin_question(e, format_text("Reset Tau(%d,%d) to (hit return to leave unchanged) ", i, k));
            if (!read_console_line(e, line)) break;
            if (line.find_first_not_of(" \t\r") == std::string::npos) break;
            double x = 0.0;
            if (std::sscanf(line.c_str(), "%lf", &x) == 1) {
              S[sz(i * m + k)] = S[sz(k * m + i)] = x;
              break;
            }
          }
        }
      }
    }
    // TRVN2 tests the result of choices 1 and 2 and asks again while it fails.
    if (level == 0 || choice > 2 || passes()) break;
    choice = ask_choice();
  }
  if (choice == 3) {
    // A negative variance is replaced by its absolute value first, since the correlations below
    // are formed from the diagonal.
    for (int i = 0; i < m; ++i) S[sz(i * m + i)] = std::fabs(S[sz(i * m + i)]);
    // Each round shrinks by 0.7 the covariances whose correlation is 1 or more in size. With
    // variances 1 and 4, a covariance of 3 goes to 2.1 and then 1.47, taking the correlation from
    // 1.5 through 1.05 to 0.735. The limit of 50 rounds ends the loop when a zero variance keeps
    // the ratio infinite.
    for (int round = 0; round < 50 && mat_corr_out_of_range(m, S, m) != 0; ++round) {
      for (int i = 0; i < m; ++i)
        for (int k = 0; k < i; ++k) {
          if (std::fabs(S[sz(i * m + k)]) / std::sqrt(std::fabs(S[sz(i * m + i)] * S[sz(k * m + k)])) >= 1.0) {
            S[sz(i * m + k)] *= 0.7;
            S[sz(k * m + i)] *= 0.7;
          }
        }
    }
    // Correlations below 1 do not make a matrix of three or more rows positive definite, so the
    // result is tested again. Dropping the covariances is the last resort; if the variances alone
    // still fail, the matrix is printed and the run stops.
    if (!passes()) {
      zero_off_diagonal();
      if (!passes()) {
        if (level == 0) {
          con_printf(e, "Unable to compute Tau(0)\n");
          rp.print_labelled_matrix(m, m, S, names, "Bad Tau(0)", m);
        } else {
          if (level == 1) {
            rp.print_labelled_matrix(m, m, S, names, "Tau(pi)(0)", m);
          } else {
            rp.print_tau_matrix(S, "Tau(beta)(0)");
          }
          con_printf(e, "Unable to compute Tau\n");
        }
        error_stop(e);
      }
    }
  }
  // This choice can come from the settings or from the menu, so it is handled after both.
  if (choice == 4) {
    rep_printf(e, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
    error_stop(e);
  }
  // The repaired matrix is reported here for two-level models alone; for the other levels nothing
  // is printed after a successful repair.
  if (level == 0) rp.print_labelled_matrix(m, m, S, names, "New Tau(0)", m);
}

}  // namespace trv::trvn
