// Standardized solutions: the parameter matrices rescaled by the standard deviations of the
// variables they connect, within each group and in the common metric of a multi-group model
// (sclat), and the rescaling printer of one matrix (spmsl).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "output/matrix_print.h"
#include "state.h"

namespace korvel {

// Parameter matrix m (LY .. PS) of the current group when it is in the model: its values in
// their storage order (empty otherwise).
std::span<const double> matrixOf(const State& st, int m);

// The current group's model-implied variances, in the order y, x, eta, ksi (IPPQ + M + N
// values): observed from the diagonal of Sigma (slot SIG), etas from the implied covariance
// matrix of the etas (slot I9), ksis from the diagonal of PHI (1 when PHI is absent). Sigma
// must be current (sigma).
std::vector<double> groupVariances(const State& st);

// Square roots of variances; a variance that is not positive gives 1.
std::vector<double> deviations(std::span<const double> variances);

// The standard deviations of one side of a rescaled matrix: the set of a variable-set code
// (1 y, 2 x, 5 eta, 6 ksi) taken from sd laid out as groupVariances; empty for another code.
std::span<const double> sideDeviations(const State& st, std::span<const double> sd, int code);

// spmsl: S(i, j) = A(i, j) r(i)^a c(j)^b where r(i) > 0 and c(j) > 0, else 0, printed by pmsl.
//   rows, cols  -->  shape of a; cols 0: packed symmetric of order rows
//   rsd, a      -->  deviations of the row variables and their power (-1, 0 or 1)
//   csd, b      -->  the same for the columns
// A title beginning with "THETA" takes the codes as NY and NX: a is the combined error
// matrix over the NY + NX observed variables (rsd their deviations, csd not used), printed as
// its three blocks.
void spmsl(State& st, int rowCode, int colCode, std::span<const double> a,
           std::string_view title, int rows, int cols, std::span<const double> rsd, int apow,
           std::span<const double> csd, int bpow, const LabelList& labels);

// sclat: the standardized (complete 0) or completely standardized (complete 1) solution of
// the current group; kind 0 within the group (or the single group), kind 1 in the common
// metric of the pooled deviations (nothing for one group). The kind-0 passes of all groups
// come before any kind-1 pass; the pooled sums are cleared at the first group.
void sclat(State& st, int kind, int complete);

}  // namespace korvel
