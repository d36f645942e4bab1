// The model dialogue of TXK2S: the questions on whatever the command file
// left open, the labels of the model and the output settings.
#pragma once

#include "base/engine.h"
#include "settings.h"

namespace trv::txk2 {

void model_dialogue(Engine& e, RunSettings& s);

}  // namespace trv::txk2
