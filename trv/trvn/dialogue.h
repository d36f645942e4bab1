// The model dialogue of TRVN2 and TRVN: asks on the console every part of the
// analysis that the command file left open.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

void model_dialogue(Engine& e, const Variant& v, RunSettings& s);

// The questions of model_dialogue that the command file leaves open, each as
// its keyword and the question ("NUMIT: (the number of iterations)"), in the
// order they are asked.
std::vector<std::string> unanswered_questions(const Variant& v, const RunSettings& s);

}  // namespace trv::trvn
