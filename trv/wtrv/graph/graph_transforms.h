// The settings behind the slot buttons and the two settings buttons of the
// equation dialogs: variables marked as an interaction, power, square root or
// natural log of a focus, the categorical variable, the user's ranges and
// titles, and the other graph settings.
#pragma once

#include <string>
#include <vector>

#include "graph/graph_state.h"
#include "model/context.h"
#include "model/services.h"

namespace trv::wtrv {

// The four transformation dialogs, by the transformKind they set.
enum class TransformDialog { Interaction = 1, Power = 2, SquareRoot = 3, NaturalLog = 4 };

// The graph variable of `name` (first level first); level -1 when none.
GraphVarRef FindGraphVariable(const GraphState& g, const std::string& name);
std::string GraphVarName(const GraphState& g, GraphVarRef r);
// The variables a transformation may be stored in: every graph variable but
// the X focus and the two Z foci.
std::vector<GraphVarRef> TransformCandidates(const GraphState& g);
// The foci (X, first Z, second Z) that lie at `level`; `zOnly` leaves X out.
std::vector<GraphVarRef> FociAtLevel(const GraphState& g, int level, bool zOnly);

// Opening dialog `d` for `slot` (0..4): the variable it keeps loses another
// kind's transformation together with the slot; the variable to select
// (level -1: "(not chosen)").
GraphVarRef OpenTransformDialog(GraphState& g, TransformDialog d, int slot);
// OK: `chosen` the name in the variable list ("" for "(not chosen)"),
// `focus` the focus it is made from (interaction: the Z after "*"),
// `exponent` the text of the power's exponent.  False when the dialog stays
// open (after a message for the exponent).
bool AcceptTransform(GraphState& g, Services& ui, TransformDialog d, int slot, const std::string& chosen,
                     const std::string& focus, const std::string& exponent);

// The categorical variable: `first` the first member's name ("" none),
// `members` the further members in order.  False when the dialog stays open.
bool AcceptCategorical(GraphState& g, Services& ui, int slot, const std::string& referenceName,
                       const std::string& categoryName, const std::string& first,
                       const std::vector<std::string>& members);

// A user range as the dialog shows it ("(computed)" for a computed one), and
// read back from the dialog's text.
std::string UserRangeText(double value, bool minimum);
double ParseUserRange(const std::string& text, bool minimum);
// A title as stored: at most 79 characters.
std::string GraphTitleText(const std::string& text);

// The other graph settings; the model-graph terms take the gammas of a newly
// chosen source.
void AcceptOtherGraphSettings(GraphState& g, int smoothX, int holdAtZero, int fixedEffectSource);

}  // namespace trv::wtrv
