// The console dialogue that completes a model whose command file left
// settings open.
#pragma once

#include "base/engine.h"

namespace trv {

struct model_spec;

// Model questions: nonlinear type, outcome (with the exploratory menu),
// level-1 and level-2 equations, centering, random effects, deletion basis,
// potential level-2 variables, heterogeneous variance, constraints,
// hypothesis tests and latent variable regression.  Asks only what the
// "given" markers of `spec` leave open.
void model_dialogue(Engine& e, model_spec& spec);

// Output questions: residual files, iterations, OLS listings and the title.
void output_dialogue(Engine& e, model_spec& spec);

}  // namespace trv
