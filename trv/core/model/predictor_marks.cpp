/*
 * Stores the negated index of each listed predictor in its centering entry, skipping indexes
 * beyond the table's end.
 */
#include "model/predictor_marks.h"

#include <cstddef>

namespace trv {

void mark_predictors_in_model(const std::vector<int>& table, std::vector<int>& centering) {
  constexpr int empty_slot = -99;
  for (int v : table) {
    if (v != empty_slot && v > 0 && static_cast<std::size_t>(v) < centering.size()) {
      centering[static_cast<std::size_t>(v)] = -v;
    }
  }
}

}  // namespace trv
