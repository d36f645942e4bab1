// The run sequence of TRV2S: options, then MDM creation or an analysis.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"

namespace trv {

// What the option scan leaves for the rest of the run.
struct ScannedOptions {
  std::vector<std::string> operands;  // arguments after the options
  std::string template_path;          // -r file that holds an MDM creation template
};

// Scans the options as the classic scanner does ("ei:m:p:r:vwEI:M:P:R:VW")
// and applies each in order.  An unknown letter or a missing argument prints
// its message and the usage line and ends the run (status 0); -e without -m
// ends it with its message.
ScannedOptions scan_options(Engine& e, const std::vector<std::string>& args);

// The whole run of TRV2S; returns the exit status.
int run_trv2s(Engine& e, const std::vector<std::string>& args);

}  // namespace trv
