// The state of one three-level fit and the routines that share it: the data
// pass, the estimation kernels, the starting values and the iterations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/engine.h"
#include "estimation/final_point.h"
#include "settings.h"

namespace trv::trv3 {

using Vec = std::vector<double>;

// A per-level-2-unit stream of doubles read back in unit order: a scratch file,
// or memory (option -i).  A record that cannot be read back in full is fatal
// code 4 with the stream's name.
class UnitStream {
 public:
  void open(Engine& e, const char* name, bool in_memory);
  void close();
  void rewind();
  void write(const double* values, std::size_t n);
  void read(double* values, std::size_t n);
  // Packed lower triangle of the n x n matrix `a`, and its reading into both triangles.
  void write_packed(int n, const double* a);
  void read_packed(int n, double* a);

 private:
  Engine* e_ = nullptr;
  const char* name_ = "";
  std::FILE* file_ = nullptr;
  bool memory_ = false;
  Vec data_;
  std::size_t pos_ = 0;
  Vec work_;
};

// The model's tables as the estimation uses them (one equation block).
struct ModelMap {
  int P = 0, B = 0, G = 0, Gfull = 0;  // level-1, level-2 coefficients, free and all fixed effects
  int Q2 = 0, Q3 = 0, T = 0;           // random effects at levels 2 and 3; variance parameters
  bool intercept = false;              // level-1 intercept in the model
  std::vector<int> l1_slot;            // per level-1 coefficient: its slot (0 intercept)
  std::vector<int> beta_coef;          // per level-2 coefficient: its level-1 coefficient
  std::vector<int> beta_term;          // per level-2 coefficient: its entry in that equation
  std::vector<int> gamma_beta;         // per fixed effect (all): its level-2 coefficient
  std::vector<int> random_pi;          // Q2 level-1 coefficients with level-2 random effects
  std::vector<int> random_beta;        // Q3 level-2 coefficients with level-3 random effects
  std::vector<int> used_vars;          // level-1 variables (1-based) the model uses
  // Multinomial runs have one block of coefficients per category but the last;
  // the model tables count coefficients within their block.
  std::vector<int> l1_block, l1_index;  // per level-1 coefficient
  std::vector<int> beta_index;          // per level-2 coefficient: its row among the block's level-3 equations
  int block_of_beta(int r) const { return l1_block[static_cast<std::size_t>(beta_coef[static_cast<std::size_t>(r)])]; }
  // The level-2 variable of level-2 coefficient r (0: intercept).
  int eq2(const RunSettings& s, int r) const {
    const int c = beta_coef[static_cast<std::size_t>(r)];
    return s.eq2(l1_block[static_cast<std::size_t>(c)], l1_index[static_cast<std::size_t>(c)],
                 beta_term[static_cast<std::size_t>(r)]);
  }
  // The first level-2 variable of level-1 coefficient c's equation.
  int eq2_first(const RunSettings& s, int c) const {
    return s.eq2(l1_block[static_cast<std::size_t>(c)], l1_index[static_cast<std::size_t>(c)], 0);
  }
  int eq3(const RunSettings& s, int r, int t) const { return s.eq3(block_of_beta(r), beta_index[static_cast<std::size_t>(r)], t); }
  int row3_length(const RunSettings& s, int r) const {
    return s.row3_length(block_of_beta(r), beta_index[static_cast<std::size_t>(r)]);
  }
  bool fixed3(const RunSettings& s, int r) const {
    return s.fixed3(block_of_beta(r), beta_index[static_cast<std::size_t>(r)]) != 0;
  }
  bool fixed2(const RunSettings& s, int c) const {
    return s.fixed2(l1_block[static_cast<std::size_t>(c)], l1_index[static_cast<std::size_t>(c)]) != 0;
  }
};

ModelMap make_model_map(const RunSettings& s);

// `build_level3_design`: W (B x G) of level-3 unit k.
void build_level3_design(const RunSettings& s, const ModelMap& m, long k, double* w);
// `build_level2_design`: X (P x B) from the unit's level-2 values.
void build_level2_design(const RunSettings& s, const ModelMap& m, const double* l2_values, double* x);
// `extrapolate_taus`: Aitken extrapolation of Tau(pi) (q x q) and Tau(beta)
// (p x p) from their last three iterates; <-> r.  1 when extrapolated.
int extrapolate_taus(int q, int p, double& r, double* tpi, const double* tpi1, const double* tpi2, double* tb,
                     const double* tb1, const double* tb2);
// `apply_tau_constraints` (CONTAU codes, one per lower-triangle position).
void apply_tau_constraints(int n, double* tau, const std::vector<int>& codes);
// `apply_tau_estimates` (ESTTAU values; `not_given` elements are estimated).
void apply_tau_estimates(int n, double* tau, const std::vector<double>& given);

// Labels of the random effects and the fixed effects.
struct ResultLabels {
  std::vector<std::string> random_l1_coef_names;   // Q2
  std::vector<int> l2_random_coef_numbers;         // Q2
  std::vector<std::string> random_l2_l1_names;     // Q3: the level-1 coefficient
  std::vector<std::string> random_l2_names;        // Q3: the level-2 predictor
  std::vector<int> l3_p, l3_q;                     // Q3 subscripts
  std::vector<std::string> fixed_labels, fixed_subheadings, fixed_rows;  // G
  std::vector<char> constraint_marks;              // G
  std::vector<int> gamma_df;                       // G
  std::vector<int> l3_terms;                       // per level-2 coefficient: terms of its level-3 equation
  // Multinomial runs: the category labels, the category of each random effect
  // and of each fixed effect (empty in other runs).
  std::vector<std::string> category_labels;
  std::vector<int> l2_random_effect_categories, l3_random_effect_categories, fixed_categories;
  const char* category(int c) const { return category_labels[static_cast<std::size_t>(c)].c_str(); }
};

// Everything one fit holds.
struct Fit {
  Engine& e;
  RunSettings& s;
  ModelMap m;
  int Q = 0, P = 0, F = 0;  // Q2, Q3, G
  long J = 0, K = 0, N = 0;

  // Per level-2 unit (streams in unit order) and per level-3 unit (memory).
  UnitStream ata, aty, bta, xta, ols, cfile, rfile, l2data, resid;
  // Per unit, for the residual files and the graph file: the raw
  // level-2 values, then per record the level-1 design row, the outcome, the
  // selected level-1 values and the raw values of the model's level-1 variables.
  UnitStream l1rows;
  bool keep_l1rows = false;
  // Bernoulli runs with Laplace iterations: per record the level-1 design row and the outcome.
  UnitStream laplace_rows;
  std::vector<int> unit_records;        // records kept per level-2 unit
  std::vector<int> unit_raw_records;    // records per level-2 unit in the MDM
  std::vector<double> l2_ids_num;       // level-2 IDs
  std::vector<std::string> l2_ids_text;
  std::vector<int> l2_per_l3;           // n_k
  std::vector<long> l1_per_l3;          // N_k
  Vec yy_by_l3, xtx_by_l3, xty_by_l3, xtb_by_l3, btb_by_l3, bty_by_l3, d_by_l3, u_by_l3;
  Vec w_by_l3;                          // W_k (B x G) of every level-3 unit
  Vec xtx, xty;
  double yy = 0.0;
  int max_l2_per_l3 = 0;
  // Weights.
  bool weighting = false, level12_weights = false;
  Vec level2_weights, level3_weights;

  // Estimates.
  Vec gamma, gamma_ls, gamma_cov, robust_gamma_cov;
  Vec tau_pi, tau_beta;                 // Q x Q, P x P
  std::vector<Vec> tau_pi_by_l3;        // heterogeneous pass
  double sigma2 = 0.0;
  double sigma2_ls = 0.0;
  Vec information, information_inverse, score;
  Vec delta_pi, vbar_pi, delta_beta, vbar_beta;  // last M-step (debug output)
  double log_likelihood = 0.0;
  int pass = 1;
  int stop_iterating = 0, stopped_by_keyboard = 0;
  bool information_ok = false;
  // The score of Tau from its sums as they are, and an M-step's Tau, without ESTTAU and CONTAU
  // applied to them: the derivatives that the final-point test takes in the free parameters.
  bool score_as_is = false;
  // Tau(pi) and Tau(beta) held singular on the boundary of the parameter space at these ranks
  // (-1: not held), and that point as the final-point test takes it (the gammas, then the
  // parameters it is held by: Tau(pi)'s, sigma^2, Tau(beta)'s; held Taus by their factors' cells).
  int tau_pi_rank = -1, tau_beta_rank = -1;
  TrvFinalPoint boundary_point;
  ResultLabels labels;

  // Counts of the starting values.
  long sv_l1 = 0, sv_l2 = 0, sv_l3 = 0;
  bool start_values_read = false;  // taken from the STARTVALS: file

  // Penalised quasi-likelihood state of a Bernoulli, binomial or Poisson run.
  struct Linearisation {
    int call = 0;                     // set-ups made; 0 during the linear start (raw outcome)
    int macro_iteration = 0;
    bool population_average = false;  // marginal predictors, no EB residuals
    bool marginal_gamma = false;      // gamma is a population-average pass's (not to be taken to the margin again)
    bool cap = false;                 // Poisson means capped at m_max in this set-up
    double m_max = -1.0;              // largest observed rate
    double outcome_sum = 0.0;         // outcomes (rates) of the linear start
    Vec gamma, u, r;                  // estimates the working data come from (u: K x Q3, r: J x Q2)
    Vec unit_specific_gamma;          // gamma at the end of the unit-specific stage
    Vec tau_pi, tau_beta;
    long output_mark = -999;          // report position of the next results heading
    bool laplace_done = false;        // Laplace results and their files written
    bool laplace_curvature = false;   // the Laplace standard errors are the likelihood's curvature's
    double sigma2 = 0.0;              // sigma^2 the working data come from
    bool last_macro = false;          // no macro iteration may follow this one
    bool point_rejected = false;      // the macro criterion was met short of the fixed point
    // Settling a fixed point that passed its test: the squared lengths of the macro steps tested in
    // a row, whether the macro iterations go on to settle (not counted against the limit) and how
    // many they took in this stage.
    std::vector<double> step_lengths;
    bool settling = false;
    int settle_iterations = 0;
    // This macro iteration's point passed its test and settled: the stage has converged, whatever
    // the macro criterion says of its last step.
    bool settled = false;
    // The macro criterion was met in this stage: from then on every macro iteration's working fit
    // is taken to its maximum and its point tested, so that the macro iterations are PQL's own
    // map, not one of micro fits stopped short (whose fixed point lies elsewhere).
    bool exact = false;
    // The ranks at which the point the working data come from held Tau(pi) and Tau(beta) (-1 not held).
    int held_pi = -1, held_beta = -1;
  } pql;

  // Multinomial and ordinal runs: the outcome's category values in ascending
  // order and the linear predictors of the first working data.
  struct Categories {
    Vec values;     // C
    Vec start_eta;  // C - 1
    Vec work;       // the working rows' scratch
  } categories;

  // This data set's results for the multiple-imputation or plausible-value
  // averages (covariances of gamma in units of sigma^2); `pa_*` those of the
  // population-average stage.
  struct ImputationRecord {
    std::int32_t l2_units = 0, l3_units = 0;
    double sigma2 = 0.0, sigma2_variance = 0.0;
    Vec tau_pi, tau_beta, tau_information, reliabilities_pi, reliabilities_beta;
    Vec gamma, gamma_cov, robust_cov, pa_gamma, pa_cov, pa_robust_cov;
    std::int32_t chi_units2 = 0, chi_units3_of_l2 = 0, chi_units3 = 0;
    Vec chi_pi, chi_beta;
  } mi;

  Fit(Engine& engine, RunSettings& settings) : e(engine), s(settings) {}
};

// The items of one level-2 unit as the passes read them back: Z'Z, Z'y,
// X'Z'Z, W'X'Z'Z and, when asked for, the unit's OLS inverse.
struct UnitItems {
  Vec zz, zy, ba, xa, ols;
  void read(Fit& f, bool with_ols = true);
  bool computable() const { return ols.empty() || ols[0] != not_given; }
};
// Rewinds the streams of the unit items.
void rewind_unit_streams(Fit& f);

// The data pass: reads every unit of the MDM's unit section.
void data_pass(Fit& f);

// The level-2 units counted by their weights: sum over them of their level-2 weight times the
// level-3 weight of their level-3 unit (J unweighted).
double weighted_level2_count(const Fit& f);
// A weighted objective whose term -1/2 (J - sum w_k n_k) ln|Tau(pi)| rises without bound as
// Tau(pi) falls (the weighted count of level-2 units below J) has no maximum: where its iterations
// take Tau(pi) towards 0 or out of the parameter space, that is said (in place of the words of code
// 15, console and report) and the run ends with code 15's status; otherwise nothing.
void stop_if_weighted_objective_unbounded(Fit& f);
// `gls_fixed_effects`: 1 when gamma was updated.
int gls_fixed_effects(Fit& f);
// `fisher_information_1`, `fisher_information_2`: 1 when the information is usable.
int fisher_information_1(Fit& f, double s2, double& previous_ll, double& current_ll);
int fisher_information_2(Fit& f, double s2, double& previous_ll, double& current_ll, bool information_only);

// One EM step (E-step, GLS gamma, M-step) from the current estimates; without
// `update` the E-step alone (C_j, D_k, EB estimates and the log-likelihood).
struct EmResult {
  double log_likelihood = 0.0;
  double sigma2 = 0.0;  // M-step value
};
EmResult em_step(Fit& f, bool update = true);
// The estimates the iterations stopped at, made consistent: gamma by GLS at the
// final Tau(pi), Tau(beta) and sigma^2, then the C_j, D_k, EB estimates and
// log-likelihood (returned) of that gamma and those variance components.
double settle_estimates(Fit& f);

// Least squares and the starting values, with their report and repairs.
void least_squares(Fit& f);
void compute_starting_values(Fit& f);
// `fix_tau`: repairs a starting Tau (n x n) that is not positive definite.
// kind 1: Tau(pi), else Tau(beta).
void fix_tau(Fit& f, int n, double* tau, const double* delta, int repair, int kind);
// Reduced level-3 matrix and vector with sigma^2 and Tau(pi)^-1: M~_k, c~_k (`tpi_inv` null: Tau(pi)
// held singular, each unit's (Z'Z + s Tau(pi)^-1)^-1 taken beside it).
void reduced_level3(Fit& f, long k, double s2, const double* tpi_inv, double* mk, double* ck);
// (X + s Tau^-1)^-1 (P x P) as C (C'XC + s I)^-1 C' with Tau = C C', which holds where Tau is
// singular too; false where that cannot be inverted.
bool inverse_beside_tau(int P, const double* X, const Vec& tau, double s, double* out);

// ESTTAU values, then CONTAU equality sets, on Tau(pi) (level 2) or Tau(beta) (level 3).
void apply_tau_given_and_equal(Fit& f, int level, Vec& tau);
// Whether ESTTAU or CONTAU holds or ties elements of Tau(pi) or Tau(beta).
bool tau_constrained(const RunSettings& s);
// Per variance component of the information (Tau(pi), Tau(beta), sigma^2) its free parameter:
// -1 where ESTTAU or FIXSIGMA2 holds it, one parameter for the elements CONTAU ties.
std::vector<int> variance_free_parameters(const Fit& f);
// The inverse of the information in the free parameters of `free_of` (the sum of the
// information's rows and columns of the elements each stands for); false where it is not invertible.
bool free_information_inverse(const Fit& f, const std::vector<int>& free_of, Vec& inverse);
// `information_inverse` made the covariance of the variance components where ESTTAU or CONTAU
// constrain them: the inverse information in the free parameters, given to the elements each
// stands for (rows and columns of held elements 0); false where it is not invertible.
bool constrained_information_inverse(Fit& f);
// The n x n mask of the elements of Tau(pi) (level 2) or Tau(beta) (level 3) that ESTTAU holds;
// empty where none is held or outside the homogeneous pass.
std::vector<bool> held_tau_elements(const Fit& f, int level);
// Positive definite in the sense of the repairs: inverts and passes the full test.
bool positive_definite(int n, const double* a, double* inverse = nullptr);
// Inverse through the bordering method; returns its status, <-- log|A| when det > 0. A failed
// inversion, or a matrix positive_definite refuses, forgets the math errors it raised.
int invert(int n, const double* a, double* inverse, double* log_det = nullptr);

// One linear fit (data pass to the end of the iterations) and its starting values.
void fit_linear_model(Fit& f);

// Nonlinear runs: the macro iterations, the working data of one record, the
// coefficients pi of level-2 unit j of level-3 unit k at the current estimates.
void estimate_nonlinear_model(Fit& f);
double pql_working_outcome(Fit& f, double eta, double y, double count, double& w);
void pql_unit_coefficients(const Fit& f, long k, long j, const double* W, const double* X, double* pi);
double pql_marginal_predictor(const Fit& f, const double* a, const double* X, double eta);
// `print_final_results_heading`.
void print_final_results_heading(Fit& f);
// `macro_estimates_converged`; the estimates the next working data come from;
// the report's write position (-999 on the console).
bool macro_estimates_converged(const Fit& f);
void keep_estimates(Fit& f);
// The macro budget is used up without convergence: true when the CONTINUE
// setting or the user's answer extends it to 10000, else the warning.
bool extend_macro_budget(Fit& f, int& budget);
long report_position(Fit& f);

// Multinomial and ordinal runs: the macro iterations; the categories of the
// outcome values of the kept records (one call per record, then one to finish);
// the C - 1 working rows of one record, weighted so that their cross-products
// are A'WA, A'Wz and z'Wz (pi: the unit's coefficients, none in the first
// macro iteration).
void estimate_multinomial_model(Fit& f);
void count_category(Fit& f, double y, Vec& values, std::vector<long>& counts);
void finish_categories(Fit& f, Vec& values, std::vector<long>& counts);
void categorical_rows(Fit& f, const double* rec, const double* pi, double factor, double* rows, double* z);

// The iterations and the results after them.
// At an iteration limit without convergence: true to go on (CONTINUE setting or the user's answer).
bool continue_past_limit(Fit& f);
void run_iterations(Fit& f);
void write_results(Fit& f, int t);
// "tauvc.dat" (Tau(pi), Tau(beta), the inverse information, sigma^2 when asked)
// and a gamma file: gamma, then the covariance (in units of sigma^2) times sigma^2.
void write_tau_vc_file(Fit& f, bool with_sigma2, const char* name = "tauvc.dat");
void write_gamma_vc_file(Fit& f, const char* name, const Vec& cov);
void after_iterations(Fit& f);
// A fit (homogeneous pass) whose iterations stopped near a Tau(pi) or Tau(beta) of lower rank (a
// variance below its standard error or one the Newton step takes below 0: rank 0 where all are,
// one below the order where one is, or where the Tau in correlation form is near that rank): the
// maximum with those Taus held at those ranks (as C C'), where its objective is no lower than at
// the iterations' point and falls from it into the interior (the ranks `previous_pi` and
// `previous_beta`, where one is 0 or more, tried first). True when the fit was moved there
// (tau_pi_rank, tau_beta_rank and boundary_point set); with `test` its final point is then tested
// in the held parameters, a failure said and counted. False leaves the fit as it was.
bool hold_on_boundary(Fit& f, bool test, int previous_pi, int previous_beta);
bool hold_singular_tau_beta(Fit& f);
// Both Taus given (the population-average stage) where one is singular (held at these ranks): the
// maximum in gamma (GLS) and an estimated sigma^2, its E-step items and boundary_point; false
// where it cannot be had.
bool fit_with_taus_given(Fit& f, int rank_pi, int rank_beta);
// The parameters of the held point's layout (boundary_point) at the given estimates.
Vec boundary_parameters(const Fit& f, const Vec& tau_pi, double sigma2, const Vec& tau_beta);
// The held ranks in words ("Tau(pi) of rank 0 of 1 and Tau(beta) of rank 1 of 2").
std::string boundary_statement(const Fit& f);
// The final point of a fit's estimates as the family's test sees it (estimate.cpp).
bool final_point_of(Fit& f, TrvFinalPoint& p, bool scored);

}  // namespace trv::trv3
