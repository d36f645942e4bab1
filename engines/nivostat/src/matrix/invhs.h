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

}  // namespace nivostat
