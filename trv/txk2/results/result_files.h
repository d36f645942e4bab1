// The result files of a cross-classified run: the cell, row and column
// residual files (SPSS system files or Stata data files) and the graph file.
#pragma once

#include "base/engine.h"
#include "estimation/crossed_model.h"
#include "settings.h"

namespace trv::txk2 {

// `write_residual_files`: the requested cell, row and column files.
void write_residual_files(Engine& e, const RunSettings& s, const CrossedFit& f);

// `write_graph_file`: "GRTXK2", the version, the gammas and the predictor
// summaries of the level-1, row and column predictors of the fixed part.
void write_graph_file(Engine& e, const RunSettings& s, const CrossedFit& f);

}  // namespace trv::txk2
