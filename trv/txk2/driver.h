// The run sequence of TXK2S: options, then an MDM creation or an analysis of
// a cross-classified MDM file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/engine.h"
#include "estimation/crossed_model.h"
#include "settings.h"

namespace trv::txk2 {


// The estimation step of the run sequence (replaceable for tests).
using EstimationStep = std::function<void(Engine&, RunSettings&)>;

// The whole run of TXK2S; returns the exit status.
int run_txk2s(Engine& e, const std::vector<std::string>& args, const EstimationStep& estimate = estimate_crossed_model);

}  // namespace trv::txk2
