// The final-point test of a two- or three-level fit: the family's parameters (gammas, the
// elements of Tau, sigma^2) laid out for the shared test (shared/final_point.h).
//
// Parameter order: the g gammas, then the lower triangle of Tau by rows (Tau(1,1), Tau(2,1),
// Tau(2,2), ...), then sigma^2 when it is estimated, then the further parameters. The gradient and the information are of
// the log-likelihood the engine maximises (ML, REML, the Laplace or pseudo-likelihood), in that
// order; a fixed-point estimator (PQL, EM-Laplace) gives the next iteration's values instead
// of a gradient. A Tau variance or sigma^2 at 0 is held on its bound, with the covariances of
// that coefficient; Tau must be positive semi-definite.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shared/final_point.h"

namespace trv {

struct TrvFinalPoint {
  std::vector<std::string> gamma_names;  // g
  std::vector<double> gamma;             // g
  std::vector<std::string> tau_names;    // r: the coefficients with a random effect
  std::vector<double> tau;               // r x r by rows
  // A three-level fit's Tau(beta) (Tau above is Tau(pi)): its lower triangle follows Tau's.
  std::vector<std::string> tau2_names;  // p (empty in two-level fits)
  std::vector<double> tau2;             // p x p by rows
  bool sigma2_estimated = true;
  double sigma2 = 0.0;
  // Further parameters after sigma^2 (the multivariate engines' level-1
  // parameters, Tau(beta), the factors of a Tau held singular and the
  // directions of its null space held at 0, more_bounds saying which are
  // held) and further matrices that must be positive semi-definite.
  std::vector<std::string> more_names;
  std::vector<double> more_values;
  std::vector<engines::FinalPointBound> more_bounds;  // per further parameter (empty: every one free)
  std::vector<engines::FinalPointMatrix> more_psd;
  std::vector<double> gradient;     // per parameter (empty when next is given)
  std::vector<double> next;         // a fixed-point estimator's next iteration, per parameter
  std::vector<double> information;  // per parameter pair, by rows
  double deviance_digit = 0.0;      // unit of the last printed digit of the deviance (-2 log-likelihood)
  std::vector<double> standard_errors;  // those printed, per parameter (empty: not checked)
};

// Number of parameters: g + r(r+1)/2 (+ p(p+1)/2) (+ 1 with sigma^2) + the further ones.
int trv_parameter_count(const TrvFinalPoint& p);

// The point as the shared test sees it (names "Tau(A,B)", or "Tau(pi)(A,B)" and "Tau(beta)(A,B)",
// and "sigma^2").
engines::FinalPoint trv_final_point(const TrvFinalPoint& p);

// The shared test of the point.
engines::FinalPointVerdict test_trv_final_point(const TrvFinalPoint& p,
                                                const engines::FinalPointThresholds& thresholds = {});

// The point in its free parameters where some of its parameters are held at given values and
// others held equal: `free_of` gives per parameter of `point` the free parameter it belongs to
// (elements held equal share one), -1 where it is held. With A the 0/1 map from the free
// parameters to the point's, the gradient is A'g and the information A'IA; a free parameter
// takes the name, value, bound and printed standard error of its first element. The matrices
// that must be positive semi-definite are the point's. Throws std::invalid_argument where
// `free_of` does not fit the point or leaves a free parameter without an element.
engines::FinalPoint reduced_final_point(const engines::FinalPoint& point, const std::vector<int>& free_of);

// The positions (row by row) of a Tau's lower triangle of order n that are held: -1 where a
// given value holds the element (`given` n x n, `not_given` elsewhere; empty: none given), else
// the position of the first element of its equality set (`equal`: per position 0 free, k > 0 the
// first element of set k, -k a further one; empty: none), else its own. An element both given
// and in an equality set follows the set (the set's mean is taken last); a set whose every
// element is given is held.
std::vector<int> tau_free_positions(int n, const std::vector<double>& given, double not_given,
                                    const std::vector<int>& equal);

// An EM estimator's bound of the stationary part, for a design whose observed information is dear.
// Near the maximum the EM map's Jacobian is J = I_c^-1 I_m (I_c the complete-data information of
// the variance parameters, I_m the missing), self-adjoint in the metric of I_c, its eigenvalues (the
// rates of its directions) in [0, 1); the observed information is I = I_c (1 - J) >= (1 - lambda)
// I_c with lambda the largest rate, so g' I^-1 g <= g' I_c^-1 g / (1 - lambda).

// An upper estimate of lambda from the squared I_c-lengths of successive EM steps, each made from
// where the one before ended, oldest first (the last the step from the point): the lengths are a
// power iteration of J, whose ratios do not fall and rise to the largest rate among the directions
// the steps hold. From the last three lengths: the last ratio plus ten times its rise over the one
// before (a rise that shrinks at least by 0.9 a step); -1 (none) with fewer than three lengths, a
// ratio not below 1 or one that falls by more than 1e-3 (a step from an extrapolated point, an
// iteration map that is not an EM map in the variances alone). The lengths may also be those of an
// iteration whose Jacobian is self-adjoint in their metric and holds J as its block of the
// variances (EM variances with GLS gammas, the gammas' steps measured in X'V^-1X / sigma^2): its
// largest eigenvalue is at least lambda.
double em_rate(const std::vector<double>& lengths);

// Settling a fixed-point estimator (PQL, EM-Laplace), whose point passed its test: its iterations
// go on, not counted against the user's limit, until the distance still to go is below
// `settled_distance_se` standard errors of every free parameter.
inline constexpr double settled_distance_se = 1.0e-6;

// The distance still to go from a fixed-point estimator's point (`next` given) in standard errors of
// its information: the largest step over its standard error, divided by one minus the rate at which
// the steps shrink. `lengths` (the squared lengths of the earlier steps in the metric of the
// information, oldest first) gets this step's; the rate is em_rate's where it gives one, else the
// ratio of the last two lengths. 0 for a step of 0; HUGE_VAL where no rate below 1 is known yet.
// `rate`, where given, gets the rate taken (-1 where none); `known_rate` (in [0, 1)), where given,
// is the rate taken instead: that of the steps before an extrapolation (a step from an
// extrapolated point says nothing of the rate).
double fixed_point_distance(const TrvFinalPoint& point, std::vector<double>& lengths, double* rate = nullptr,
                            double known_rate = -1.0);
// The same of a point laid out for the shared test (its gradient I (next - current)).
double fixed_point_distance(const engines::FinalPoint& point, std::vector<double>& lengths, double* rate = nullptr,
                            double known_rate = -1.0);

// Whether the point passes the test with the information of the parameters after the gammas taken
// as (1 - rate)/2 times `point.information`'s, which holds I_c there (nothing between them and the
// gammas; the half a margin for a rate seen from below and a map not quite linear): then
// g' I^-1 g, which bounds the squared step of every parameter in its standard errors and twice the
// promised rise, is under both thresholds. False where rate is not in [0, 0.99).
bool passes_em_bound(const TrvFinalPoint& point, double rate, const engines::FinalPointThresholds& thresholds = {});

// The information of Tau's lower triangle (by rows) in `units` random effects drawn from N(0, Tau)
// as if they were observed: (units / 2) tr(Tau^-1 E_a Tau^-1 E_b), E_a the symmetric unit matrix of
// element a.  Empty where Tau cannot be inverted.  It is at least the information the data hold.
std::vector<double> tau_complete_information(int r, const std::vector<double>& tau, double units);

// The gradient of a function of Tau = L L' in the lower triangle of Tau by rows (an off-diagonal
// element moving both its cells) from its gradient in the lower triangle of L by rows (L r x r
// lower triangular by rows, of any signs); elements after the triangle are copied. Empty where
// a diagonal element of L is 0, where L does not determine it.
std::vector<double> tau_gradient_of_factor(int r, const std::vector<double>& L, const std::vector<double>& gradient);

// Column `column` of an m x m information (by rows) as the forward difference of a score: the point
// moved by h = 1e-4 scale (by -h where `place` says +h leaves the parameter space), the score
// there from `rescore`, the column -(moved - score) / h. False where scale is not positive or
// neither step stays inside; `place` moves the point from where it is to that parameter + h.
bool difference_information_column(int m, int column, double scale, const std::vector<double>& score,
                                   const std::function<bool(double)>& place,
                                   const std::function<void(std::vector<double>&)>& rescore,
                                   std::vector<double>& information);

}  // namespace trv
