// Blocked kernels for the dense tail of a sparse L D L' factor: the factorization of a whole
// symmetric matrix, its inverse, and the products that carry the updates between the sparse
// columns and the tail.  A matrix is held as the lower triangle of its columns: element
// (i, j), i >= j, at column[j][i], so that the tail of a factor stored column by column is
// used in place.  Every element of a product is formed as a plain loop forms it, each term
// subtracted in turn in the order of the sum: the results do not depend on the blocking or on
// the processor's vector width.
#pragma once

#include <cstdint>

namespace trv::txk2::dense_tail {

// The rows of the panels of `subtract_combination`.
inline constexpr long panel_rows = 32;

// L D L' of the symmetric matrix of order m whose lower triangle is in `column`, in place (D on
// the diagonal, unit L below it).  Stops at a zero pivot and returns its column; m when there
// is none.
long factor(double* const* column, long m);

// The lower triangle of the inverse of L D L' (from `factor`, no zero pivot) into `inverse`.
void invert(const double* const* factor_column, double* const* inverse_column, long m);

// out[g][i] -= sum over q < count of panel[i + (column[q] - first) * panel_rows] * coefficient[g][q],
// for i < panel_rows and g < `g` (at most 4), the terms subtracted in the order of q.
void subtract_combinations(const double* panel, const std::int32_t* column, std::int32_t first,
                           const double* const* coefficient, long count, double* const* out, int g);

// The bytes of scratch the kernels keep for a matrix of order m.
double scratch_bytes(long m);

// With false, the 128-bit vectors on any processor (the same results; for tests).
void allow_wide_vectors(bool allow);

}  // namespace trv::txk2::dense_tail
