// The test of a final point: what an estimator checks before it reports a fit.
//
// Three parts, each free of the units of the data:
//   admissible  every matrix that must be positive semi-definite is, and at a parameter held
//               on a bound the objective does not rise into the parameter space (the
//               gradient there, after the free parameters are optimised, points outward);
//   stationary  the Newton step that the objective would still take from the point is at
//               most max_step_se standard errors for every free parameter, and the rise it
//               promises is at most max_rise_digits of the objective's last printed digit;
//   estimable   the information identifies every free parameter, and every standard error
//               the engine prints for one is finite and positive.
// Parameters held on a bound are fixed for the stationary and estimable parts.
#pragma once

#include <string>
#include <vector>

namespace engines {

// Where a parameter is held: free, at the lower bound (a variance at 0: the space lies above
// it), at the upper bound (a correlation at +1: the space lies below it), or fixed where the
// space allows it to move only with others (the covariances of a variance at 0).
enum class FinalPointBound { none, lower, upper, fixed };

// A matrix that must be positive semi-definite (a covariance matrix, a Tau).
struct FinalPointMatrix {
  std::string name;
  int order = 0;
  std::vector<double> values;  // order x order by rows (symmetric; the lower triangle is read)
};

// What the estimator knows at its final point. The objective is maximised (a log-likelihood);
// set minimised for a fit function. gradient and information are of that objective, with the
// information (negative Hessian of a maximised objective, Hessian of a minimised one, or the
// expected information) scaled so that its inverse is the covariance matrix of the estimates:
// e.g. for a fit function F whose chi-square is (N-1)F, the derivatives of (N-1)F/2.
struct FinalPoint {
  std::vector<std::string> names;       // one per free parameter
  std::vector<double> values;
  std::vector<FinalPointBound> bounds;  // empty: every parameter free
  std::vector<double> gradient;
  std::vector<double> information;      // n x n by rows
  std::vector<FinalPointMatrix> psd;    // matrices that must be positive semi-definite
  double printed_digit = 0.0;           // unit of the objective's last printed digit, same scale
  bool minimised = false;
  std::vector<double> standard_errors;  // those the engine prints (empty: not checked)
};

struct FinalPointThresholds {
  double max_step_se = 1.0e-3;      // Newton step per free parameter, in its standard errors
  double max_rise_digits = 1.0e-2;  // promised rise, in units of the last printed digit
  double psd_tolerance = 1.0e-10;   // smallest eigenvalue allowed: -psd_tolerance x the largest |eigenvalue|
  // smallest pivot of the information in correlation form (the information of covariances has
  // about the squared condition of the data: 5e-12 lets data of condition 4e5 through)
  double identify_tolerance = 5.0e-12;
  // a Newton step within this many units of rounding of its value (|value| x the machine
  // epsilon) is none the arithmetic can take: the gradient of that parameter is rounding, and
  // the step and rise are those of the others (0: every step is tested)
  double rounding_units = 0.0;
};

enum class FinalPointPart { none, admissible, stationary, estimable };

struct FinalPointVerdict {
  FinalPointPart failed = FinalPointPart::none;  // the first part that fails
  std::string reason;                            // what failed, by name and number ("" when none)
  bool boundary_maximum = false;  // passed with some parameter on a bound
  int parameter = -1;             // the parameter named in reason (-1: none or a matrix)
  double smallest_eigenvalue = 0.0;  // of the matrix named in reason (admissible)
  double largest_step_se = 0.0;      // largest |Newton step| / standard error of a free parameter
  double promised_rise = 0.0;        // in units of the last printed digit
  std::vector<double> standard_errors;  // from the information, per parameter (0 when held or not identified)

  bool passed() const { return failed == FinalPointPart::none; }
};

// The test; the sizes of the point's vectors must agree (a mismatch throws std::invalid_argument).
FinalPointVerdict test_final_point(const FinalPoint& point, const FinalPointThresholds& thresholds = {});

// "admissible", "stationary", "estimable" ("" for none).
const char* final_point_part_name(FinalPointPart part);

// One line for the report and the console: "The final point is not a solution (not
// stationary): ..." ("" when the test passed).
std::string final_point_message(const FinalPointVerdict& verdict);

}  // namespace engines
