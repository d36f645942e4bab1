// What the graph-choice dialogs decide, apart from their widgets: the range
// lists of the foci, the variable lookups and the checks of OK.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "graph/graph_state.h"
#include "model/services.h"

namespace trv::wtrv {

// The text of a choice-list string id 700..715 ("All groups" without its count).
std::string GraphChoiceText(int id);

// The level (0..2) and index of the first graph variable named exactly
// `name`; level and index unchanged when none is.
void FindGraphVariable(const GraphState& g, const std::string& name, int& level, int& index);

// A model-graph Z range list and its six value boxes.
struct FocusRangeList {
  std::vector<int> ids;            // string ids of the entries
  int selected = 0;                // entry shown
  int enabledBoxes = 0;            // 6 for 708, 2 for 710, else 0
  std::array<std::string, z_value_slots> boxTexts;  // "%lf" of the stored values
};
// --> focus 0 the first Z, 1 the second.  Ranges other than 708 and 710
// set that focus' stored values to the missing-value marker.
FocusRangeList FillFocusRangeList(GraphState& g, int focus);

// The groups list's OK: groupChoice = 711 + selection; for the random sample
// the probability text must be a number in (0, 1].  False after a message.
bool AcceptGroupChoice(GraphState& g, Services& ui, int selection, const std::string& probabilityText);

// OK of the model-graph dialog, steps 1 and 2: the typed Z values and the
// count checks.  False (after a message, the dialog stays) when refused.
bool AcceptModelGraphChoices(GraphState& g, Services& ui, const std::array<std::string, z_value_slots>& z1Boxes,
                             const std::array<std::string, z_value_slots>& z2Boxes);

// OK of the line and scatter dialog for kinds 3 and 4 and of the box-plot
// dialog: a variable must be chosen (entry k + 1 of the lists, 0 none).
bool AcceptXYChoice(GraphState& g, Services& ui, int xEntry, int yEntry);
bool AcceptBoxPlotChoice(GraphState& g, Services& ui, int entry);


// The lists of the model-graph dialog: per trio (X, first Z, second Z) the
// chosen entry of each level's list (k + 1 for variable k, 0 "(not
// chosen)"), and the selections of the range lists (-1 while a Z range
// list is empty).
struct ModelGraphLists {
  std::array<std::array<int, 3>, 3> entries{};
  int xRange = 0, z1Range = -1, z2Range = -1;
};
// A list of trio `trio` (0 X, 1 first Z, 2 second Z) at `level` changed:
// the trio's other lists go back to "(not chosen)" (level 3 only with three
// levels), then every focus is read again from the lists.
void ModelGraphSelectionChanged(GraphState& g, ModelGraphLists& lists, int trio, int level, int levelCount);

}  // namespace trv::wtrv
