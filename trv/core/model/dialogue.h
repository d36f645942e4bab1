// The console dialogue that completes a model whose command file left
// settings open.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"

namespace trv {

struct ModelSpec;

// Model questions: nonlinear type, outcome (with the exploratory menu),
// level-1 and level-2 equations, centering, random effects, deletion basis,
// potential level-2 variables, heterogeneous variance, constraints,
// hypothesis tests and latent variable regression.  Asks only what the
// "given" markers of `spec` leave open.  The MDM stream is left at the first
// group record.
void model_dialogue(Engine& e, ModelSpec& spec);

// Output questions: residual files, iterations, OLS listings and the title.
void output_dialogue(Engine& e, ModelSpec& spec);

// The questions of model_dialogue, output_dialogue and ask_output_name that the
// command file leaves open, each as its keyword and the question
// ("HETEROL1VAR: (heterogeneous sigma^2?)"), in the order they are asked.
std::vector<std::string> unanswered_questions(const Engine& e, const ModelSpec& spec);

// A non-linear or heterogeneous-variance model without `MACROIT:`, which no question asks: the run
// stops naming the command file and every iteration keyword it lacks (status 1).
void require_macro_iterations(Engine& e, const ModelSpec& spec, const std::string& command_file);

// " Enter name of output file: " until a usable name (not empty, at most 259
// characters) is given; ten unusable answers end the run (code 15).
std::string ask_output_name(Engine& e);

// The fixed-effect label of the questions: "%1.1d%1.1d" of the coefficient's
// number and the term's number.
std::string fixed_effect_tag(const Engine& e, const ModelSpec& spec, int set, int position, int term);

}  // namespace trv
