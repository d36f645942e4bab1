// Chi-square distribution functions and the tridiagonal reduction of the statistics steps.
// Packed symmetric storage as in numeric.h.
#pragma once

namespace galvir {

// P(chi2(ndf) <= x); 0 for ndf <= 0 or x/2 <= 0.0001, 1 for x > 20 ndf.
double chicen(int ndf, double x);

// P(chi2(ndf, lambda) <= x) of the noncentral distribution; dfdl <-- its derivative with
// respect to lambda (unchanged when ndf is 0).
double chsqnc(int ndf, double lambda, double x, double& dfdl);

// Householder reduction of a packed symmetric matrix to tridiagonal form.
//   n  -->  order
//   a  <--> packed lower triangle, n(n+1)/2 values; destroyed
//   d  <--  diagonal (n); e <-- sub-diagonal (n), e[0] = 0, e[i] couples rows i and i+1
//   u, p    work vectors of n values
void tridi(int n, double* a, double* d, double* e, double* u, double* p);

}  // namespace galvir
