// Scalar and matrix functions of the statistics routines: normal distribution and density,
// bivariate normal, packed symmetric inversion, the uniform generator, clearing an array.
// Packed symmetric storage: the lower triangle by rows, element (i, j), j <= i, at the
// one-based position i(i-1)/2 + j (vector index i(i-1)/2 + j - 1).
#pragma once

#include <cstdint>
#include <vector>

namespace galvir {

// a(1..n) = 0; nothing for n <= 0.
void zeroi(int* a, int n);

// Standard normal distribution function (lower tail); exactly 1 above 7, 0 below -18.66.
double alnorm(double x);

// Standard normal density; 0 when x > 27.
double sphi(double x);

// Bivariate standard normal density with correlation rho; 0 when |x| or |y| >= 9.
double sphi2(double rho, double x, double y);

// P(X <= h, Y <= k) for standard normal X, Y with correlation rho.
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
