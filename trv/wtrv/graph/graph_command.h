// The graph commands of the main window (155, 277-279, 282-284): the files
// read, the per-unit tables and quartiles made, the kind's choice dialog, and
// the end of a graph.
#pragma once

#include "graph/graph_state.h"
#include "model/context.h"
#include "model/services.h"

namespace trv::wtrv {

// What the graph command asks of the main window.
class GraphCommandHost {
 public:
  virtual ~GraphCommandHost() = default;
  virtual bool graphWindowOpen() = 0;
  // Command 106: a new model from an MDM file.
  virtual void openMdm() = 0;
  // The choice dialog `templateId` of the kind, modal over the main window.
  virtual void runChoiceDialog(int templateId) = 0;
  // One graph window per level-1 equation.
  virtual void openGraphWindows() = 0;
  // The open graph's windows in front; redrawn from the graph state (with their captions);
  // closed (the graph ends).
  virtual void raiseGraph() = 0;
  virtual void graphRedrawn() = 0;
  virtual void closeGraph() = 0;
};

// The graph kind command `id` makes (0 for none); data graphs of four-level
// files have none.
int GraphKindOfCommand(int id, int levelCount);
int GraphPlotStyleOfCommand(int id);
// The choice dialog template of a kind (0 none).
int GraphChoiceTemplate(int kind, int levelCount);
// The graph command of a graph kind (0 for none).
int GraphCommandOfKind(int kind);
// Graphs of a run's results (model graphs, level-1 equation graphs, residuals, intervals), not
// of the MDM data.
bool GraphShowsARun(int kind);
// The open graph shows a run's results, and that run is not the last one started.
bool GraphIsOfAnEarlierRun(const Context& ctx, const GraphState& g);
// The open graph drawn again from the last run's files with the user's choices (the foci found
// by their names); false when they do not fit the new files (the graph is then to be made
// afresh: its windows closed).
bool RefreshGraph(Context& ctx, GraphState& g, Services& ui);
// Command `id` of the graph menu, from the checks to the windows.
void RunGraphCommand(Context& ctx, GraphState& g, Services& ui, GraphCommandHost& host, int id);
// The EB and OLS coefficient tables of TRV2 and TRV3 models from the fitted
// coefficients and the residuals of the graph file.
void MakeUnitCoefficientTables(const Context& ctx, GraphState& g);
// The series of the graph's kind after its choice dialog's OK.
void ComputeGraphSeries(const Context& ctx, GraphState& g, Services& ui);
// Back to no graph, its buffers freed.
void EndGraph(GraphState& g);

// A data-graph Z list changed: `level` 1 (the level-2 list) or 2 (level 3),
// `entry` k + 1 for variable k, 0 none; `rangeSelection` the selection of the
// range list.  True when the range list is to be enabled.
bool DataGraphZChanged(GraphState& g, int level, int entry, int rangeSelection);
// The Z range stored by OK of a data-graph dialog.
void AcceptDataGraphZ(GraphState& g, int rangeSelection);

}  // namespace trv::wtrv
