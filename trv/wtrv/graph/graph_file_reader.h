// Reading the engine's graph file into the graph state, and the model-graph
// terms made from the model's equations and the graph variable lists.
#pragma once

#include <istream>

#include "graph/graph_state.h"
#include "model/context.h"

namespace trv::wtrv {

// Checks that `graphFileName` belongs to the current model and loads it;
// 1 when read, 0 otherwise (after a message, except without a model and for
// commands 278 and 279 when the file does not open).
int ReadGraphFile(Context& ctx, GraphState& g, Services& ui, int commandId);
// Reads n stored values (one per distinct gamma, in model order) and spreads
// them over the gammaCount gammas of `out`: every member of a constraint
// group takes its first member's value.  False when the stream is short.
bool ReadGammaVector(const Context& ctx, int n, std::vector<double>& out, std::istream& in);
// The terms of the fixed part of every level-1 equation, with their gammas
// from the vector chosen by fixedEffectSource.
void PrepareModelGraph(Context& ctx, GraphState& g);

}  // namespace trv::wtrv
