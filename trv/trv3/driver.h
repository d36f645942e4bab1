// The run sequence of TRV3S: options, then an analysis of a three-level MDM file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::trv3 {

// `estimate_three_level_model`: the fit of the run's model, its report and
// result files.
void estimate_three_level_model(Engine& e, RunSettings& s);

// The estimation step of the run sequence (replaceable for tests of the passes).
using EstimationStep = std::function<void(Engine&, RunSettings&)>;

// The whole run of TRV3S; returns the exit status.
int run_trv3s(Engine& e, const std::vector<std::string>& args, const EstimationStep& estimate = estimate_three_level_model);

}  // namespace trv::trv3
