// The moment pass of a problem with continuous variables: moment, covariance, correlation or
// augmented moment matrix, means and standard deviations, and the fourth-order sums of the
// asymptotic outputs; and the per-case missing-value patterns.
#pragma once

#include "state.h"

namespace galvir {

// poly: computes st.moments from the stored cases (or by reading the data again when the store
// is full). Matrix kinds 1 (MM), 2 (CM), 4 (AM) and 5 (correlations). Under listwise
// treatment incomplete cases are left out; under pairwise treatment each element uses the
// cases complete on its pair. The fourth-order sums are formed when an asymptotic output is
// asked for. Returns 0 (done), 1 (fatal error, reported) or 2 (workspace too small for
// fixed variables). Ordinal variables and kinds 6 to 10 need the full moment engine.
int poly(State& st);

// miscat: per stored case, the bit pattern of its missing variables (st.pass.patterns).
int miscat(State& st);

}  // namespace galvir
