// The labels of a cross-classified model's parameters and the specification
// section of the report.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/engine.h"
#include "settings.h"

namespace trv::txk2 {

// `print_run_banner`: the report's banner of module, date and time.
void print_run_banner(Engine& e);

// `build_model_labels`: p, r, c, the random effects' names and the gammas'
// labels.  A FIRSTCOLEFF list longer than the random column effects stops
// the run with error 9.
void build_model_labels(Engine& e, RunSettings& s);

// `print_model_specification`: the specification section (and the labels of
// the random effects printed in the level-2 equations).
void print_model_specification(Engine& e, RunSettings& s, const std::string& command_file_named);

// `count_terms_per_coefficient`: the fixed-effect records of each coefficient.
void count_terms_per_coefficient(RunSettings& s);

// `print_centering_notes`: the notes on grand-mean and cell-mean centred variables.
void print_centering_notes(std::FILE* out, int count, const std::vector<int>& codes, const NameList& names);

}  // namespace trv::txk2
