// Marks of the higher-level predictors that a model uses, for the centering questions.
#pragma once

#include <vector>

namespace trv {

// -index in the centering entry of every level-2 (level-3) predictor of
// `table` (variable indexes; 0 the intercept and -99 empty slots are passed over).
void mark_predictors_in_model(const std::vector<int>& table, std::vector<int>& centering);

}  // namespace trv
