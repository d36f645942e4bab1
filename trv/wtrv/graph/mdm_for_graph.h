// The graph variable lists of data graphs drawn before any analysis: per
// level and variable the mean, standard deviation and percentiles of the MDM
// data.
#pragma once

#include <vector>

#include "graph/graph_state.h"
#include "model/context.h"
#include "model/services.h"

namespace trv::wtrv {

// Reads the open MDM file's data section into the graph variable lists; 1 on
// success, 0 after a message.
int ReadMdmForGraph(const Context& ctx, GraphState& g, Services& ui);
// Mean, spread (N - 1) and percentile table of `values` (sorted in place).
void SummariseColumn(std::vector<double>& values, double& mean, double& spread, PercentileTable& percentiles);

}  // namespace trv::wtrv
