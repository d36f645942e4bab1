// The opening of a TRVN2 or TRVN report: banner, run specification and the
// table of the fixed-effects model.
#pragma once

#include <string>

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

void print_specification(Engine& e, const Variant& v, const RunSettings& s, const std::string& command_file);

}  // namespace trv::trvn
