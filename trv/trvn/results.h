// The printed results of the multivariate models of TRVN: model equations,
// labelled matrices, the iteration reports, fixed effects, deviances, the
// model-fit summary and contrasts, and the starting-matrix repair.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base/names.h"
#include "estimation.h"
#include "settings.h"

namespace trv::trvn {

// Deviance and number of parameters of a fitted model.
struct ModelFit {
  double deviance = 0.0;
  long parameters = 0;
  bool failed = false;  // the iterations did not reach acceptable estimates
};

class Reporter {
 public:
  Reporter(Engine& e, const Variant& v, const RunSettings& s, const MultiFit& f);

  const NameList& occasion_names() const { return s_.mdm.indicator_names; }
  const NameList& random_names() const { return random_names_; }
  // TRVN2: the names "B<label>" of the level-3 random effects.
  const NameList& beta_names() const { return beta_names_; }

  void print_model_equations(int code);
  void print_labelled_matrix(int rows, int cols, const double* m, const NameList& names, const char* title, int ld);
  // TRVN2 row labels by `kind`: 1 occasion name and P number, 3 the name.
  void print_tau_correlations(int n, const double* m, const NameList& names, const char* title, int ld, int kind = 1);
  // TRVN2: Tau(beta) (q x q) as correlations, rows labelled by their terms.
  void print_beta_correlations(const double* m, const char* title);
  // The equations of TRVN2 and the Var(E) form of structure `code`.
  void print_level3_equations(int code);
  // The rule, "Level-1 Model" and the line Y = N1*Y1* + ... of both engines.
  void print_occasion_equation();
  void print_variance_form(int code);
  // `print_tau_matrix` (TRVN2): a q x q matrix of the level-3 effects in blocks of six columns.
  void print_tau_matrix(const double* m, const char* title);
  void print_fixed_effects(int stage);
  // `failed`: no model comparison test for a fit that failed.
  void print_deviance_statistics(long parameters, double L, bool failed = false);
  // One iteration line, and the final report when `last`; `information` forms
  // the inverse information of the variance parameters (0 on failure).
  void report_covariance_iteration(int i, int code, const IterationState& it, bool last, double L,
                                   const std::function<int()>& information, const Level1Values* l1 = nullptr);
  void print_model_fit_summary();
  void test_contrasts();

  ModelFit fit[3];
  int fitted = 0;  // models stored in `fit`
  bool tau_on_boundary = false;  // the reported Tau is a maximum where it is singular

 private:
  // The PRINTVARIANCE-COVARIANCE files of model `code`; `se` the SEs of D
  // (code 0) or Tau, empty when not computed.
  void write_vcv_files(int code, const std::vector<double>& tau, const std::vector<double>& se, bool tau_pd,
                       const std::vector<double>& beta_se);

  Engine& e_;
  const Variant& v_;
  const RunSettings& s_;
  const MultiFit& f_;
  NameList random_names_, beta_names_;
};

// `fix_up_tau`: repairs the starting matrix S (m x m) that is not positive
// definite, by the preset `answer` (1 zero covariances, 3 automatic, 4 quit)
// or the menu on the console.  `level`: 0 TRVN's D(0); TRVN2's D(0) (1) or
// Tau(beta)(0) (2), which are tested again after choices 1 and 2.
void fix_up_tau(Engine& e, Reporter& rp, int m, double* S, int answer, const NameList& names, int level = 0);

}  // namespace trv::trvn
