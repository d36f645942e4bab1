// Model-implied moments and the fit functions (ML, GLS, ULS, WLS, DWLS) of a structural-
// equation model, with their gradient. Every value is half the usual fit function.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state.h"

namespace korvel {

// A piece of n doubles of the work array starting at the one-based offset first.
inline std::span<double> piece(WorkArray& w, int64_t first, int64_t n) {
  if (n <= 0 || first < 1) return {};
  return std::span<double>(w.at(first), static_cast<size_t>(n));
}

// The current group's model as sigma and the derivative routines see it: dimensions and the
// offsets of the parameter matrices (0 = absent), the mean vectors and the scratch products.
// An absent LY, LX, GA or PH acts as the identity, an absent BE as zero (A = I), an absent
// PS, TE or mean vector as zero.
// Scratch products, all stored by rows: I1 = LY A (p x m), I2 = I1 GA (p x n),
// I3 = LY Cov(eta) (p x m), I5 = I2 PH (p x n), I6 = LX PH GA' A' (q x m), I7 = LX PH (q x n),
// I8 = LX' (n x q), I9 = Cov(eta, ksi) packed (order m + n), I11 = Sigma_xy (q x p);
// E(eta) at /MEANS/ word 6.
struct ModelView {
  int p = 0, q = 0, m = 0, n = 0, ippq = 0, ppq2 = 0;
  bool means = false;
  int64_t ay = 0, ax = 0, be = 0, ga = 0, ph = 0, ps = 0, te = 0;
  int64_t ty = 0, tx = 0, al = 0, ka = 0, et = 0;
  int64_t i1 = 0, i2 = 0, i3 = 0, i5 = 0, i6 = 0, i7 = 0, i8 = 0, i9 = 0, i10 = 0, i11 = 0;

  explicit ModelView(const State& st);
};

// ismsl on the correlation scale: a = D R D with D the square roots of a's diagonal, b :=
// D^-1 R^-1 D^-1 and ln|a| = ln|R| + 2 sum ln d_i. The tolerance applies to the pivots of R,
// so that the test of positive definiteness does not depend on the units of the variables
// (a variance of 1e-13 beside one of 1e17 passes as any other). A diagonal element that is
// not positive gives ier = its index; b may be a.
void ismslScaled(int n, std::span<const double> a, std::span<double> b, double& logdet,
                 double tol, int& ier);

// unpck: scatters the parameter vector into the parameter positions of all groups
// (the values from slot ISOL), following the pattern at slot ILO; positions 1..NPRG + NAP.
//   x  -->  x[p - 1] is free parameter p
void unpck(State& st, std::span<const double> x);

// fctgr: fit function and gradient at x.
//   x       -->  NOI parameter values
//   f      <--   function value (half the usual fit function, summed over the groups)
//   g      <--   gradient, NOI values
//   status <-->  -1 on entry asks for the independence model; on return 0 when f and g are
//                valid, 1 when Sigma could not be formed or inverted in group /GROUP/ word 1
// On the first call of a problem (/CHIIND/ still -1.0E10) the independence value is computed
// first and kept in /CHIIND/.
void fctgr(State& st, std::span<const double> x, double& f, std::span<double> g, int& status);

// independenceFit: the independence model of GLS and WLS (the diagonal Sigma of each group
// that minimises the fit function, which is quadratic in it), from its closed form, tested as
// a final point (shared/final_point.h) and settled (shared/settle.h).
//   fit  <--  twice the fit function of the diagonals, summed over the groups with their weights
//   why  <--  where false: what failed
bool independenceFit(State& st, double& fit, std::string& why);

// sigma: Sigma, mu, residuals and weighted residuals of the current group (the per-group
// slots as move left them).
//   status <-->  entry: >= 0 the model, -1 the independence model, -2 Sigma copied from the
//                PPQ2 doubles after the moments of all groups (the calibration matrix of a
//                cross-validation run); return: 0, or 1 when
//                I - BE is singular or (ML) Sigma is not positive definite
//   f      <-->  ML: w_g ln|Sigma| is added (not in the independence pass)
void sigma(State& st, int& status, double& f);

// wres: weighted residuals. res and out are laid out as slot RES: PPQ2 covariance entries,
// then IPPQ mean entries (and one further double under ULS with means).
//   w     -->  weight matrix of WLS/DWLS (empty when none)
//   v     -->  the packed matrix the residuals are weighted by (Sigma^-1 under ML, S^-1 under
//              GLS), order IPPQ
//   work  -->  scratch of at least IPPQ^2 doubles
//   mode  -->  0 from sigma; a matrix number > 8 clears the covariance entries of out
// The diagonal entries of out are halved.
void wres(State& st, int ppq2, int ippq, std::span<const double> w, std::span<const double> res,
          std::span<double> out, std::span<const double> v, std::span<double> work, int ma,
          int ime, int mode);

// redg: the CO and IR constraints of the table at /CONSTR/ word 3 (length /CONSTR/ word 2).
//   x     -->  parameter vector
//   g    <-->  mode 1: gradient, transformed by the chain rule
//   mode  -->  0 evaluates the constraints into the parameter positions; 1 the derivatives
//              (at slot E + NOI2) and the gradient transformation
// Mode 2 only multiplies g_p by dtheta/dx_p for each interval parameter p.
//   intervals <--  (when given) each interval parameter met, with its value and bounds
struct IntervalParameter {
  int parameter = 0;  // its number (pattern code)
  double value = 0.0, slope = 0.0;  // theta(x) and dtheta/dx
  double lo = 0.0, hi = 0.0;
  int kind = 0;  // 0 both bounds, > 0 only hi, < 0 only lo
};
void redg(State& st, std::span<const double> x, std::span<double> g, int mode,
          std::vector<IntervalParameter>* intervals = nullptr);

// The iterated value x of an interval parameter on a bound: theta(x) then lies within 4.3e-18
// (of hi - lo with both bounds) of it, below the rounding of any bound but 0, and dtheta/dx
// still gives its gradient.
constexpr double kOnIntervalBound = 40.0;
// x on the lower (upper false) or upper bound of interval r.
double onIntervalBound(const IntervalParameter& r, bool upper);
// x of the value theta inside interval r.
double intervalScale(const IntervalParameter& r, double theta);

}  // namespace korvel
