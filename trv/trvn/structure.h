// The structured level-1 covariance models D = A Tau A' + S shared by TRVN
// and TRVN2: the level-1 parameters, D and the derivative columns of vec(D).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "shared/final_point.h"
#include "estimation.h"
#include "settings.h"

namespace trv::trvn {

// The log-linear design C (T x (p + 1)), column 0 the intercept.
std::vector<double> loglinear_design(const RunSettings& s, int T);

struct Structure {
  // nt = r(r+1)/2; `first` the position of the level-1 parameters in theta
  // (nt, or nt + q(q+1)/2 with Tau(beta)); p log-linear predictors.
  int code = 1, T = 0, r = 0, nt = 0, first = 0, n = 0, p = 0;
  std::vector<double> C;
  Level1Values l1;

  // The sizes of structure `code` with r level-2 and q level-3 random
  // effects, and the log-linear design.
  void set_up(const RunSettings& s, int structure, int occasions, int random, int q);
  // Codes 2 to 4 start from the homogeneous estimates: equal sigma_squared(t),
  // alpha0 = ln(sigma_squared), rho = 0.
  void start_from_homogeneous(const Level1Values& homogeneous);
  // S (T x T) of the level-1 parameters.
  void level1_matrix(std::vector<double>& S) const;
  // D = A Tau A' + S.
  void build_d(const std::vector<double>& A, std::vector<double>& D) const;
  // The level-1 columns of dD (T^2 x n).
  void level1_derivatives(std::vector<double>& G) const;
  // The Tau columns of dD: (A (x) A) times the duplication matrix of order r.
  void tau_derivatives(const std::vector<double>& A, std::vector<double>& G) const;
};

// The parameters in the order of the scoring: Tau's and then Tau(beta)'s
// lower triangle row by row, then the level-1 parameters (sigma_squared;
// the sigma_squared(t); the alphas; sigma_squared and rho), of st or of
// the level-1 values l1 in st's structure.
std::vector<double> parameter_values(const Structure& st, const std::vector<double>& tau_beta);
std::vector<double> parameter_values(const Level1Values& l1, const Structure& st, const std::vector<double>& tau_beta);

// The report heading and the console line of each structure (index = code).
extern const char* const structure_headings[5];
extern const char* const structure_starts[5];

// `start_homogeneous_variance`: Tau and sigma_squared by least squares from
// the persons' residual vectors (f.residuals, J x T; a row whose first value
// is the missing code is left out).  False when A'A cannot be inverted.
bool start_homogeneous_variance(Engine& e, MultiFit& f, Structure& st);

// A Fisher step of a level-1 variance taken in its logarithm: the variance
// times exp(increment / variance), never 0 or below (-1 when it overflows).
double stepped_variance(double variance, double increment);

// Codes 2 to 4 start from the homogeneous estimates; where that maximum lies
// on the boundary (a singular covariance matrix) no step from it enters the
// interior, and the matrix starts uncorrelated instead: its variances, a
// variance of 0 taken from `fallback`.  A positive definite tau stays.
void start_inside(int m, std::vector<double>& tau, const std::vector<double>& fallback);

// The log-likelihood of the maximum with Tau 0 and one level-1 variance per
// occasion (gammas by weighted least squares, each occasion's variance its
// mean squared residual, repeated until the likelihood stops rising);
// missing_value when an occasion's variance goes to 0 or the gammas cannot
// be formed.  The records come from `records`, which calls its argument with
// each record's occasion, outcome and F fixed-effects predictors.
using OccasionRecord = std::function<void(int occasion, double y, const double* a)>;
using OccasionRecords = std::function<void(const OccasionRecord&)>;
double heterogeneous_without_tau(int T, int F, long N, double log_2pi_n, const OccasionRecords& records);
// The same of a two-level fit's records.
double heterogeneous_without_tau(const MultiFit& f);

// Where `other`, the log-likelihood another start reaches, is above L by more
// than the printed deviance shows: a W_A_R_N_I_N_G naming it (report and
// console) and true.
bool higher_maximum_elsewhere(Engine& e, double other, double L);

// Sets the level-1 parameters of st from `values` (sigma_squared; the T
// sigma_squared(t); the alphas; sigma_squared and rho); false when they are
// not admissible.
bool set_level1(Structure& st, const double* values);

// A lower trapezoidal C (m x k) with C C' the part of the symmetric a on its
// k largest eigenvalues (negative ones taken as 0).
std::vector<double> low_rank_factor(int m, int k, const double* a);

// The symmetric m x m matrix of a packed lower triangle.
void unpack_symmetric(int m, const double* packed, std::vector<double>& full);

// A covariance matrix among the variance parameters: its packed elements
// from `offset`, its order.
struct CovarianceBlock {
  int offset = 0, order = 0;
};

// What a fit held on the boundary of the parameter space needs of its
// engine.  The natural parameters are those of `parameter_values`.
struct BoundaryProblem {
  int n = 0, level1 = 0;  // parameters; the first level-1 one
  std::vector<CovarianceBlock> blocks;
  bool log_level1 = false;  // the level-1 parameters (variances) stepped in their logarithms
  bool in_logs(int c) const { return log_level1 && c >= level1; }
  // The current natural parameters.
  std::function<std::vector<double>()> values;
  // Puts natural parameters in place (D too); false when they are not admissible.
  std::function<bool(const std::vector<double>&)> set;
  // At the current values: L, the score and the inverse information into the
  // fit for parameters phi with d theta / d phi = J (n x m); false when they
  // cannot be formed.
  std::function<bool(const std::vector<double>& J, int m)> scoring;
  // Optional: the same in the natural parameters, with the derivatives the
  // report takes its information from (f.info_inverse then serves the report).
  std::function<bool()> natural_scoring;
  // A snapshot of the estimates (gammas and likelihoods too); calling the
  // result puts them back.
  std::function<std::function<void()>()> keep;
};

// The maximum where the blocks are held at `ranks` (C C', C of `ranks[b]`
// columns; a block held at its order is free but positive definite), by
// Fisher scoring from the current values.  It counts when the likelihood,
// not below `floor`, falls from it into the interior along every held
// block; the estimates are then those of that maximum.  A held block whose
// scoring cannot go on, and a free block the scoring ends against, are held
// one rank lower, and so is a held block whose factor goes to 0 in a
// column; a held block along which the likelihood still rises into the
// interior goes on one rank higher (`ranks` tells the ranks found).  false
// leaves the estimates as they were.
bool maximum_on_boundary(MultiFit& f, const BoundaryProblem& p, std::vector<int>& ranks, double floor);

// The names the final-point test gives the parameters: the gammas, each
// block's matrix ("Tau", "Tau(pi)", "Tau(beta)") and its random effects, the
// level-1 parameters.
struct FinalPointNames {
  std::vector<std::string> gammas, blocks;
  std::vector<std::vector<std::string>> effects;
  std::vector<std::string> level1;
};

class Reporter;
// The names of structure st's parameters; without st those of the
// unrestricted model (D, and Tau(beta) in TRVN2).
FinalPointNames final_point_names(const Reporter& rp, const RunSettings& s, const MultiFit& f, const Structure* st,
                                  bool three_level);

// How the final-point test has the score and information of its point.
struct PointScoring {
  // In: f's score, information, gammas and their covariance are those of a
  // scoring evaluation at the current estimates in the natural parameters
  // (the fit's own last evaluation); the test then makes none.
  bool scored = false;
  // Out: f.info_inverse holds the information of the natural parameters at
  // the estimates, as the report would evaluate it.
  bool natural_information = false;
};

// The final-point test of a structured model at its current estimates (the
// estimates stay): the gammas and the parameters of the scoring, natural or,
// with `ranks`, those of the fit held on the boundary; gradient and
// information from at most one scoring evaluation (none with `scoring.scored`
// when the parameters are free).
engines::FinalPointVerdict test_final_point_of(MultiFit& f, const BoundaryProblem& p, const std::vector<int>& ranks,
                                               const FinalPointNames& names, PointScoring* scoring = nullptr);
// What a verdict does before a model reports: true when the point passed, or
// when it is not yet stationary and the scoring `can_iterate` (iterate_on is
// then set); otherwise the reason goes to the report (a W_A_R_N_I_N_G line
// before the estimates) and the console, and the result is false.
bool final_point_passes(Engine& e, const engines::FinalPointVerdict& verdict, bool can_iterate, bool& iterate_on);
// The test and its verdict.
bool final_point_passes(Engine& e, MultiFit& f, const BoundaryProblem& p, const std::vector<int>& ranks,
                        const FinalPointNames& names, bool can_iterate, bool& iterate_on,
                        PointScoring* scoring = nullptr);

// At a converged iteration (not stopped from the keyboard) of a structured
// model, held on the boundary at `ranks` or not: the final-point test; a
// failure sets it.failed, a point short of stationarity before the
// iteration limit sets it.converged back to 0 and the result is true (the
// scoring iterates on).
bool vouch_for_point(Engine& e, MultiFit& f, const BoundaryProblem& p, bool boundary, const std::vector<int>& ranks,
                     const FinalPointNames& names, bool before_limit, IterationState& it,
                     PointScoring* scoring = nullptr);

}  // namespace trv::trvn
