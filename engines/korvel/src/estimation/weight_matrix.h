// The weight matrix of weighted least squares: the inverse of the asymptotic covariance matrix
// of the sample moments, or a generalized inverse when it is not positive definite.
#pragma once

#include <span>

namespace korvel {

struct State;

// ginv: replaces the packed symmetric matrix w of order n (n(n+1)/2 doubles) by its inverse;
// when the inversion fails, by the generalized inverse over the eigenvectors whose eigenvalues
// exceed 1.0E-12, and the report receives the warning with the count of retained eigenvectors.
// Returns 0, or 1 after a fatal message when the eigenvalues cannot be computed.
int ginv(State& st, int n, std::span<double> w);

}  // namespace korvel
