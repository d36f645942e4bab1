// The opening of a TRVN2 or TRVN report: banner, run specification and the
// table of the fixed-effects model.
#pragma once

#include <string>

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

// Also fills the per-gamma labels of the result tables (s.labels.level1..3).
void print_specification(Engine& e, const Variant& v, RunSettings& s, const std::string& command_file);

}  // namespace trv::trvn
