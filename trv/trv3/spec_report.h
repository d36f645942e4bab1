// The specification block at the head of a TRV3S report.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::trv3 {

// What the block shows beyond the settings.
struct SpecRun {
  std::string command_file_name;            // as named on the command line; empty for the dialogue
  std::vector<std::string> category_names;  // multinomial and ordinal runs
};

// Writes the run's specification (header lines, weighting table, fixed-effects
// table, the model in equation format) on the report.
void write_specification(Engine& e, const RunSettings& s, const SpecRun& run);

}  // namespace trv::trv3
