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

}  // namespace trv
