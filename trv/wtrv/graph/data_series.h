// The series of the graphs drawn from the MDM data: the groups chosen, their
// colours by the Z focus, and per group its points.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/graph_state.h"
#include "model/context.h"
#include "model/services.h"

namespace trv::wtrv {

// The next value 0..32767 of the front end's generator; seeded on first use
// from $WTRV_SEED, else from the time.
int NextRandom(GraphState& g);
// The groups of `groupChoice` among g0 candidates, ascending.
std::vector<int> SelectGroups(GraphState& g, int g0);
// Points of kinds 3, 4, 6, 7, 15 and 16 from the open model's MDM file;
// kind 2 is not drawn from the data in this version.
void ComputeDataSeries(const Context& ctx, GraphState& g, Services& ui);

}  // namespace trv::wtrv
