// Inversion of a packed symmetric matrix by sweeping.
#pragma once

#include <span>

namespace nivostat {

// invhs: b := the inverse of packed symmetric a of order n (b may be a), swept largest diagonal
// first on the matrix scaled by its largest absolute diagonal element. Pivots below 1e-13 in
// magnitude (nzero) and at or below -1e-13 (nneg) are rejected: their rows and columns of b are
// zero and b holds the inverse of the rest. idet = 1 returns in det the product of the accepted
// pivots, else 1. A zero diagonal leaves b unwritten with nzero = n. iw (n elements) ends all -1.
void invhs(std::span<const double> a, int n, std::span<double> b, int idet, double& det,
           std::span<int> iw, int& nzero, int& nneg);

// invhsCorrelation: invhs of a (without the determinant) in correlation form, so that which
// pivots count as zero does not depend on the units of the rows: with every diagonal positive,
// a is divided by the roots of its diagonals, inverted and the inverse divided by them again;
// otherwise invhs as it stands. b may not be a.
void invhsCorrelation(std::span<const double> a, int n, std::span<double> b, std::span<int> iw, int& nzero,
                      int& nneg);
// ldltmodCorrelation: engines::ldltmod of packed symmetric s (order n, in place) in correlation
// form, so that what counts as a small eigenvalue does not depend on the units of the rows: with
// every diagonal positive the matrix is divided by the roots of its diagonals, repaired with
// floor tol and scaled back; otherwise (and for n = 1) ldltmod as it stands.
void ldltmodCorrelation(std::span<double> s, int n, double tol);

}  // namespace nivostat
