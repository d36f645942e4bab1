// The model dialogue of TRVN2 and TRVN: asks on the console every part of the
// analysis that the command file left open.
#pragma once

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

void model_dialogue(Engine& e, const Variant& v, RunSettings& s);

}  // namespace trv::trvn
