/*
 * Solves a general linear system by reducing its own copy of the matrix to upper triangular form,
 * applying each row exchange and subtraction to the right-hand side at once, then substituting
 * backwards in place.
 */
#include "shared/linear_solve.h"

#include <cmath>
#include <utility>

namespace engines {

bool solveGeneral(std::vector<double> a, std::vector<double>& b, std::size_t n, double smallest_pivot) {
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    const double p = a[pivot * n + c];
    // Written as a negated comparison so that a NaN pivot fails too; with the default bound only
    // an exact zero is too small.
    if (!(std::fabs(p) > smallest_pivot) || !std::isfinite(p)) return false;
    if (pivot != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
      std::swap(b[c], b[pivot]);
    }
    for (std::size_t r = c + 1; r < n; ++r) {
      const double m = a[r * n + c] / a[c * n + c];
      for (std::size_t k = c; k < n; ++k) a[r * n + k] -= m * a[c * n + k];
      b[r] -= m * b[c];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    double s = b[c];
    for (std::size_t k = c + 1; k < n; ++k) s -= a[c * n + k] * b[k];
    b[c] = s / a[c * n + c];
    if (!std::isfinite(b[c])) return false;
  }
  return true;
}

}  // namespace engines
