// The model dialogue of TXK2S: the questions on whatever the command file
// left open, the labels of the model and the output settings.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::txk2 {

void model_dialogue(Engine& e, RunSettings& s);

// The questions of model_dialogue that the command file leaves open, each as
// its keyword and the question ("HYPOTH: (hypothesis tests?)"), in the order
// they are asked.
std::vector<std::string> unanswered_questions(const RunSettings& s);

}  // namespace trv::txk2
