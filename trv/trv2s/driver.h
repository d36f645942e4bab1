// The run sequence of TRV2S: options, then MDM creation or an analysis.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "base/options.h"

namespace trv {

// The whole run of TRV2S; returns the exit status.
int run_trv2s(Engine& e, const std::vector<std::string>& args);

}  // namespace trv
