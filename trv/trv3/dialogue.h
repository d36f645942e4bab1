// The console dialogue that completes a three-level model.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::trv3 {

// Asks, in order, every item of the model and the output that the command
// file left open (the settled-item counters of `s`).  Ten unusable answers or
// the end of input stop the run with code 14.
void model_dialogue(Engine& e, RunSettings& s);

// The questions of model_dialogue that the command file leaves open, each as
// its keyword and the question ("HYPOTH: (hypothesis tests?)"), in the order
// they are asked.
std::vector<std::string> unanswered_questions(const RunSettings& s);

}  // namespace trv::trv3
