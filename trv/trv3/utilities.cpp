/*
 * Copies an r x c matrix into its transpose with rows ld apart; target places from r to ld - 1
 * stay untouched.
 */
#include "utilities.h"

#include "base/console.h"

namespace trv::trv3 {

void mat_transpose_ld(int r, int c, const double* source, double* target, int /*unused*/, int ld) {
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < c; ++j) {
      target[static_cast<std::size_t>(j) * static_cast<std::size_t>(ld) + static_cast<std::size_t>(i)] =
          source[static_cast<std::size_t>(i) * static_cast<std::size_t>(c) + static_cast<std::size_t>(j)];
    }
  }
}

}  // namespace trv::trv3
