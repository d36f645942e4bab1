#include "model/dialogue.h"

namespace trv {

void model_dialogue(Engine&, model_spec&) {}

void output_dialogue(Engine&, model_spec&) {}

}  // namespace trv
