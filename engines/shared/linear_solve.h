// Linear systems with a general (unsymmetric) matrix.
#pragma once

#include <cstddef>
#include <vector>

namespace engines {

// solveGeneral: solves a·x = b by Gaussian elimination with partial pivoting; a is n×n by rows,
// b <-- x. The singularity rule: a pivot must be finite and larger in magnitude than
// `smallest_pivot`. False, with b left partly eliminated, where a pivot breaks the rule or x is
// not finite.
bool solveGeneral(std::vector<double> a, std::vector<double>& b, std::size_t n, double smallest_pivot = 0.0);

}  // namespace engines
