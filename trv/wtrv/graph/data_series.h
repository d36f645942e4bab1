// The series of the graphs drawn from the MDM data and from the units'
// coefficients: the groups chosen, their colours by the Z focus, and per
// group its points.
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

// The groups of a data or interval graph: candidates, the selection and the
// Z focus (shared by the data and the interval series).
struct GroupPlan {
  bool threeLevel = false, level3Groups = false;
  int units = 0;               // level-2 units
  int candidates = 0;          // G0
  int groups = 0;              // G
  std::vector<int> level3Of;   // per level-2 unit its level-3 unit
  std::vector<int> marker;     // per level-2 unit: -1 not selected, else its index
  const QuartileRecord* zQuartiles = nullptr;
};

// Selects the groups, fills the selection and position lists, the last page
// index and the Z legend.
GroupPlan PlanGroups(const Context& ctx, GraphState& g);
// The colour index of level-2 unit j's series.
int GroupColour(const Context& ctx, const GraphState& g, const GroupPlan& plan, int j);
// Orders the drawn groups by `keys` (one per drawn group k): groups at level
// 2 over all of them, permuting the selection and position lists and the
// colours; groups at level 3 within each level-3 unit (`topOf` per drawn
// group), permuting the positions and colours.
void OrderDrawnGroups(GraphState& g, const GroupPlan& plan, const std::vector<double>& keys,
                      const std::vector<int>& topOf);

// Points of kinds 2, 3, 4, 6, 7, 15 and 16 from the open model's MDM file
// (kind 2: one pass per level-1 equation, pass s at curves s x units).
void ComputeDataSeries(const Context& ctx, GraphState& g, Services& ui);
// The 95% intervals of one level-1 coefficient of every selected unit (kind 17).
void ComputeIntervalSeries(const Context& ctx, GraphState& g, Services& ui);

}  // namespace trv::wtrv
