// Scalar and matrix functions of the statistics routines: normal distribution and density,
// bivariate normal, packed symmetric inversion, the uniform generator, clearing an array.
// Packed symmetric storage: the lower triangle by rows, element (i, j), j <= i, at the
// one-based position i(i-1)/2 + j (vector index i(i-1)/2 + j - 1).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace galvir {

// a(1..n) = 0; nothing for n <= 0.
void zeroi(int* a, int n);

// Standard normal distribution function (lower tail); exactly 1 above 7, 0 below -18.66.
double alnorm(double x);

// Standard normal density; 0 when x > 27.
double sphi(double x);

// Standard normal distribution function to the precision of a double (from erfc).
double normalCdf(double x);

// Bivariate standard normal probabilities and densities at one correlation, set up once for the
// many threshold pairs of a table: Gauss-Legendre quadrature over the arcsine of rho, and for
// |rho| >= 0.925 an expansion about the singular distribution at +-1 with the quadrature of its
// remainder; accurate to about 1e-15. Thresholds at or beyond +-9 stand for +-infinity.
class BivariateNormal {
 public:
  explicit BivariateNormal(double rho);
  double rho() const { return rho_; }
  // P(X <= h, Y <= k); ph and pk are normalCdf(h) and normalCdf(k).
  double cdf(double h, double k, double ph, double pk) const;
  double cdf(double h, double k) const { return cdf(h, k, normalCdf(h), normalCdf(k)); }
  // The density (0 where a threshold stands for infinity or |rho| >= 1).
  double density(double h, double k) const;

 private:
  struct Node {
    double w;     // weight
    double a, b;  // |rho| < 0.925: sin of the node, 1 / (1 - sin^2); else xs and sqrt(1 - xs)
  };
  double rho_;
  int form_;    // 0 |rho| < 0.925, 1 0.925 <= |rho| < 1, 2 |rho| >= 1
  int nodes_ = 0;
  std::array<Node, 20> node_{};
  double scale_ = 0.0;  // asin(rho) / (4 pi), or for form 1 sqrt(1 - rho^2)
  double c_ = 0.0;      // 1 / (1 - rho^2)
  double d_ = 0.0;      // 1 / (2 pi sqrt(1 - rho^2))
};

// The normal quantile of the cumulative share `below` of `total` to the precision of a double
// (from the upper share when that is the smaller, so that neither tail loses digits); +-9 where
// the share is below 5e-9, as gauinv.
double normalQuantile(double below, double total);

// Bivariate standard normal density with correlation rho; 0 when |x| or |y| >= 9.
double sphi2(double rho, double x, double y);

// P(X <= h, Y <= k) for standard normal X, Y with correlation rho (BivariateNormal; 0 when h or
// k <= -9, 1 when both >= 9).
double cphi2(double rho, double h, double k);

// Inverts a packed symmetric positive-definite matrix by cyclic pivoting.
//   n    -->  order
//   a    -->  packed matrix, n(n+1)/2 values
//   b    <--  its inverse (left part-way on failure)
//   w    -->  work vector of n values
//   det  <--  ln det A
//   tol  -->  smallest accepted pivot
//   ier  <--  0 good; k >= 1: the pivot of step k fell below tol
void ismsl(int n, const double* a, double* b, double* w, double& det, double tol, int& ier);

// Multiplicative congruential generator seed <- 16807 seed mod (2^31 - 1); returns the new
// seed times 4.656612875E-10, a uniform number in (0, 1).
double randa(int32_t& seed);

}  // namespace galvir
