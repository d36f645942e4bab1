// The two-level estimation driver: the passes over the data, by run kind.
#pragma once

#include <vector>

#include "base/engine.h"
#include "estimation/em.h"
#include "estimation/unit_data.h"
#include "model/model_spec.h"
#include "results/tables.h"

namespace trv {

// Degrees of freedom of each gamma: J - q_k for a coefficient with a random
// effect, N - g for a fixed one; with constraints a constrained gamma takes
// no entry and adds one to its coefficient's remaining gammas.
std::vector<int> gamma_degrees_of_freedom(const ModelSpec& m, long units, long N);

// Labels of the random effects: "%-d" of the coefficient number, counted
// from 0, or from 1 when the data are variance-known or the model has no
// intercept.
std::vector<std::string> random_effect_labels(const Engine& e, const ModelSpec& m);

// `estimate_two_level_model`: estimates the model of an ordinary MDM file and
// writes the estimation part of the report.  The unit data stream stands at
// the first group record.
// Returns the estimation state (for the caller's later steps and the tests).
EstimationState estimate_two_level_model(Engine& e, ModelSpec& m, const TableLabels& labels, UnitData& d);

}  // namespace trv
