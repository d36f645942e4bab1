// Maximum-likelihood estimation of the multivariate model of TRVN: the
// unrestricted covariance matrix D of a person's occasions (EM with periodic
// Fisher-scoring steps) and the structured models D = A Tau A' + S.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

// The level-1 parameters of a structured model (code 1 to 4).
struct Level1Values {
  int code = 0;
  std::vector<double> sigma2;  // sigma_squared (1) or sigma_squared(t) (T)
  std::vector<double> alpha;   // code 3
  double rho = 0.0;            // code 4
  std::vector<double> tau;     // r x r
};

// The persons' data and the estimates shared by the iterations and reports.
struct MultiFit {
  int T = 0, J = 0, F = 0, P = 0, r = 0;
  long N = 0;
  std::vector<int> counts;         // n_j
  std::vector<double> design;      // J slots of T x F: A_j
  std::vector<double> indicators;  // J slots of T x T: I_j (n_j rows)
  std::vector<double> outcomes;    // J x T: y_j
  std::vector<double> v_inverse;   // J slots of T x T: V_j^-1 (n_j x n_j, stride T)
  std::vector<double> residuals;   // J x T: D I_j' V_j^-1 e_j
  std::vector<double> D;           // T x T
  std::vector<double> gamma, gamma_cov;
  std::vector<long> df;
  std::vector<double> occasion_design;  // A, T x r
  std::vector<double> score, info_inverse;
  double log_2pi_n = 0.0;
  double L = missing_value, L_prev = missing_value;
  Level1Values homogeneous;
  std::vector<double> graph_level1;
  int q = 0;                         // TRVN2: level-3 random effects
  std::vector<double> tau_beta;      // TRVN2: q x q  // GRAPHGAMMAS: every record's level-1 predictors, uncentred  // the estimates the second structure starts from
};

// Inverse of the symmetric n x n matrix a (stride ld) into ainv; <-- its
// log-determinant.  False when it cannot be inverted.
bool invert_symmetric(int n, const double* a, double* ainv, int ld, double* log_det = nullptr);
// Positive definite by the eigenvalue test of a covariance matrix (n = 0: true).
bool positive_definite(int n, const double* a);
// The inverse of an information or cross-product matrix `a` (n x n), singularity and
// definiteness judged in correlation form (the diagonal scaled to 1), so that the units of
// the outcome and predictors do not decide; false when it is not positive definite.
bool invert_information(int n, const double* a, double* ainv);

// Adds the packed increment inc (lower triangle row by row) to the
// symmetric m x m matrix a, both triangles.
void add_packed(int m, const double* inc, std::vector<double>& a);

// `build_duplication_matrix`: G (m^2 x n, n = m(m+1)/2) with vec(S) = G theta
// for the lower triangle theta of a symmetric S taken row by row.
std::vector<double> build_duplication_matrix(int m);

// `fisher_scoring_step`: for the derivative matrix G (T^2 x n) of vec(D),
// forms V_j^-1, the information 0.5 G' sum(B_j (x) B_j) G and its inverse; in
// mode 0 also the gammas, the residuals, the score and L (L_prev the old L).
// 0 when some matrix cannot be inverted.
int fisher_scoring_step(MultiFit& f, int mode, const std::vector<double>& G, int n);

// `update_fixed_effects`: gamma and its covariance from the stored V_j^-1; 0 when singular.
int update_fixed_effects(MultiFit& f);

// Convergence, keyboard and limit state of one iteration loop.
struct IterationState {
  int converged = 0, stopped = 0, keyboard = 0, failed = 0;
  double change = 0.0;
  int history_iter[5] = {0, 0, 0, 0, 0};
  double history_l[5] = {0, 0, 0, 0, 0};
  void push(int i, double L) {
    for (int k = 4; k > 0; --k) {
      history_iter[k] = history_iter[k - 1];
      history_l[k] = history_l[k - 1];
    }
    history_iter[0] = i;
    history_l[0] = L;
  }
};

// Ends the run (status 1) before `what` ("OLS estimates", "starting values")
// is printed when one of `values` is not a finite number: the values of the
// outcome overflow.
void stop_unless_finite(Engine& e, const RunSettings& s, const char* what,
                        std::initializer_list<const std::vector<double>*> values);

// The convergence test of iteration i (from the second on).
void check_convergence(const RunSettings& s, IterationState& it, int i, double L, double L_prev);
// A pending keyboard interrupt: stop iterating (0) or end the run (1).
void check_keyboard(Engine& e, IterationState& it);
// At NUMIT: without convergence: asks or goes on to 10000; true when the loop ends.
bool iteration_limit_reached(Engine& e, RunSettings& s, IterationState& it, int i);

// Whether the printed digits have settled, judged after each scoring step:
// what is still to come of the variance parameters (printed with 5
// decimals), the gammas (6) and the deviance (5) stays below a hundredth of
// the last printed digit.  Each number's changes shrink at a rate r of its
// own (of its last two changes, or over two), and what is still to come is
// its last change times r / (1 - r).  A change at the rounding of a number (1e-10 of it) counts as
// none.  With `approximate_steps` (the cross-product information) a
// likelihood that no longer rises settles them too.
struct PrintedDigits {
  bool approximate_steps = false;
  std::vector<double> last, second_last;  // the last two sizes of each change
  // After a step that moved the parameters `values` by `step`, the gammas
  // from gamma_before and the log-likelihood from L_before.
  bool settled(const std::vector<double>& step, const std::vector<double>& values, const std::vector<double>& gamma,
               const std::vector<double>& gamma_before, double L, double L_before);
};

// A Fisher step that moved the likelihood from `before` to L lowered it: by
// more than the convergence test ignores (a change of 1e-10 per cent), or to
// a value that is not a number.  Such a step is halved.
bool likelihood_lowered(double L, double before);
// A Fisher step from estimates of likelihood `before` lowered it: halves the
// whole `step` (so that it keeps its direction of ascent) up to 15 times;
// `retry` puts back the estimates the step started from, adds the step and
// evaluates the likelihood into f.L (false when it cannot).  True when a
// halved step no longer lowers the likelihood.
bool halve_lowering_step(std::vector<double>& step, const MultiFit& f, double before,
                         const std::function<bool(const std::vector<double>&)>& retry);

// What the observed information's steps need of a model: the scoring evaluation at the current
// estimates (the GLS gammas of its covariance matrices, L, the score and the expected
// information into the fit; false when they cannot be formed), its variance parameters, putting
// them in place (false when not admissible) and a snapshot of the estimates.
struct ProfileSteps {
  std::function<bool()> evaluate;
  std::function<std::vector<double>()> values;
  std::function<bool(const std::vector<double>&)> set;
  std::function<std::function<void()>()> keep;
  // Where the observed information is not positive definite: the expected information's
  // step, or (false) the steps end there.
  bool expected_steps = true;
};
// Newton steps on the likelihood with the gammas at their GLS values given the variance
// parameters: the observed information is minus the derivative of the score (central
// differences a thousandth of each parameter's standard error wide), so the steps see how the
// gammas move with the covariance matrices, where the expected information's steps crawl.  Each
// step is halved while the likelihood falls; they end when one moves no estimate by 1e-6 of its
// standard error.  0: the likelihood did not rise; 1: it rose; 2: it rose and the steps settled
// at its maximum.
int observed_newton_steps(MultiFit& f, const ProfileSteps& p);

class Reporter;
// `iterate_covariance_structure`: fits structure `code` (1 homogeneous, 2
// heterogeneous, 3 log-linear, 4 autoregressive) by Fisher scoring.
void iterate_covariance_structure(Engine& e, RunSettings& s, MultiFit& f, Reporter& rp, int code);

// `write_graph_file`: the last model's gammas and the summaries of the
// level-1 predictors (f.graph_level1), the used level-2 predictors over the
// rows of `level2_values` (rows x n2) and, in TRVN2, the used level-3 predictors.
void write_graph_file(Engine& e, const Variant& v, const RunSettings& s, const MultiFit& f,
                      const std::vector<double>& level2_values, int level2_rows);

// `estimate_multivariate_model` of TRVN2.
void estimate_trvn2(Engine& e, const Variant& v, RunSettings& s);

// `estimate_multivariate_model` of TRVN.
void estimate_trvn(Engine& e, const Variant& v, RunSettings& s);

}  // namespace trv::trvn
