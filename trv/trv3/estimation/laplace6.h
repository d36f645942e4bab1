// Maximum likelihood for Bernoulli three-level models on the sixth-order
// Laplace approximation of the marginal likelihood (logit link), refining the
// unit-specific PQL estimates.
#pragma once

#include "estimation/fit.h"

namespace trv::trv3 {

// `duplication_matrix`: D_n (n^2 rows, n(n+1)/2 columns, row stride ld) with
// vec(S) = D_n theta for theta the lower triangle of S row by row.
void duplication_matrix(int n, double* d, int ld);

// `macro_estimates_converged`: gamma, Tau(pi) and Tau(beta) against the previous copies.
bool macro_estimates_converged(const Fit& f);

// The Laplace iterations at the end of the unit-specific stage, their final
// results, the deviance and the stage files.  A failure leaves its two lines
// in the report and the unit-specific estimates in place.
void laplace6_stage(Fit& f);

}  // namespace trv::trv3
