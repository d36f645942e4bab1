/*
 * Applies the choices of the transformation dialogs to the graph variables, and converts names,
 * titles and ranges to and from dialog text. A dialog passes names; FindGraphVariable turns them
 * into level and index, and GraphVarOf gives the record to change. Two memories work together:
 * transformSlots tells which variable fills a slot, keptTransformVars which one a dialog edited
 * last. OpenTransformDialog brings the two into line before a dialog is shown, and AcceptTransform
 * stores the answer. The variable lists have to be filled first.
 */
#include "graph/graph_transforms.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace trv::wtrv {

namespace {

// The order X, Y, Z is relied on by position in FociAtLevel and AcceptTransform.
std::array<GraphVarRef, 3> foci(const GraphState& g) {
  return {GraphVarRef{g.xLevel, g.xIndex}, GraphVarRef{g.yLevel, g.yIndex}, GraphVarRef{g.zLevel, g.zIndex}};
}

GraphVarRef& slotAt(GraphState& g, int slot) {
  return g.transformSlots[static_cast<std::size_t>(std::clamp(slot, 0, transform_slot_count - 1))];
}

GraphVarRef& keptBy(GraphState& g, TransformDialog d) {
  // The dialog's number must be 1 to 4; the same number is stored as transformKind.
  return g.keptTransformVars[static_cast<std::size_t>(static_cast<int>(d) - 1)];
}

bool isCandidate(const GraphState& g, GraphVarRef r) {
  const auto list = TransformCandidates(g);
  return r.level >= 0 && std::find(list.begin(), list.end(), r) != list.end();
}

// A signed whole number, the whole text read.
bool wholeNumber(const std::string& text, long& out) {
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  if (*begin == '\0') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would reject a good number.
  errno = 0;
  out = std::strtol(begin, &end, 10);
  while (*end == ' ') ++end;
  // Text left after the number fails, so "2.5" is refused and " 3 " passes. The int limits matter
  // where long is wider.
  return errno == 0 && *end == '\0' && out >= std::numeric_limits<int>::min() && out <= std::numeric_limits<int>::max();
}

}  // namespace

GraphVarRef FindGraphVariable(const GraphState& g, const std::string& name) {
  if (name.empty()) return GraphVarRef();
  // Levels are searched from 0 up, so a name present at two levels gives the lower one.
  for (int level = 0; level < 3; ++level) {
    const GraphVarList& list = g.lists[static_cast<std::size_t>(level)];
    for (int i = 0; i < list.count && i < static_cast<int>(list.names.size()); ++i) {
      if (list.names[static_cast<std::size_t>(i)].view() == name) return GraphVarRef{level, i};
    }
  }
  return GraphVarRef();
}

std::string GraphVarName(const GraphState& g, GraphVarRef r) {
  if (r.level < 0 || r.level > 2 || r.index < 0) return std::string();
  const NameList& names = g.lists[static_cast<std::size_t>(r.level)].names;
  return r.index < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(r.index)].str() : std::string();
}

std::vector<GraphVarRef> TransformCandidates(const GraphState& g) {
  std::vector<GraphVarRef> out;
  const auto f = foci(g);
  for (int level = 0; level < 3; ++level) {
    for (int i = 0; i < g.lists[static_cast<std::size_t>(level)].count; ++i) {
      const GraphVarRef r{level, i};
      if (std::find(f.begin(), f.end(), r) == f.end()) out.push_back(r);
    }
  }
  return out;
}

std::vector<GraphVarRef> FociAtLevel(const GraphState& g, int level, bool zOnly) {
  std::vector<GraphVarRef> out;
  const auto f = foci(g);
  // Despite its name, zOnly leaves out only X: both Y and Z are returned when they lie at this
  // level.
  for (std::size_t i = zOnly ? 1 : 0; i < f.size(); ++i) {
    if (f[i].level == level && f[i].index >= 0) out.push_back(f[i]);
  }
  return out;
}

GraphVarRef OpenTransformDialog(GraphState& g, TransformDialog d, int slot) {
  GraphVarRef& kept = keptBy(g, d);
  GraphVarRef& inSlot = slotAt(g, slot);
  // The kept variable has meanwhile been given another kind of transformation. That one is removed
  // and the slot emptied, which makes the next step forget the kept variable as well.
  if (GraphVariable* v = GraphVarOf(g, kept); v != nullptr && v->transformKind != 0 && v->transformKind != static_cast<int>(d)) {
    v->transformKind = 0;
    inSlot = GraphVarRef();
  }
  if (inSlot.level < 0) kept = GraphVarRef();
  if (isCandidate(g, inSlot)) kept = inSlot;
  // The kept variable may have become a focus since the last edit, and a focus cannot be offered.
  return isCandidate(g, kept) ? kept : GraphVarRef();
}

bool AcceptTransform(GraphState& g, Services& ui, TransformDialog d, int slot, const std::string& chosen,
                     const std::string& focus, const std::string& exponent) {
  GraphVarRef& kept = keptBy(g, d);
  // The previous edit is undone before anything else, so a dialog leaves no transformation on a
  // variable the user has moved away from. This holds on the failing returns too.
  if (GraphVariable* v = GraphVarOf(g, kept)) v->transformKind = v->withY = v->withZ = 0;
  if (chosen.empty()) {
    slotAt(g, slot) = GraphVarRef();
    return true;
  }
  const GraphVarRef r = FindGraphVariable(g, chosen);
  GraphVariable* v = GraphVarOf(g, r);
  if (v == nullptr) return false;
  kept = r;
  const GraphVarRef f = FindGraphVariable(g, focus);
  const auto f3 = foci(g);
  // Unset foci and an unknown name are both level -1 and would compare equal without the level
  // test.
  const bool isX = f.level >= 0 && f == f3[0], isY = f.level >= 0 && f == f3[1], isZ = f.level >= 0 && f == f3[2];
  if (d == TransformDialog::Power) {
    long e = 0;
    if (!wholeNumber(exponent, e)) {
      ui.showMessage("You need to choose an exponent!");
      return false;
    }
    v->exponent = static_cast<double>(e);
  }
  v->transformKind = static_cast<int>(d);
  v->withY = isY ? 1 : 0;
  v->withZ = isZ ? 1 : 0;
  if (d != TransformDialog::Interaction) v->ofX = isX ? 1 : 0;
  slotAt(g, slot) = r;
  return true;
}

bool AcceptCategorical(GraphState& g, Services& ui, int slot, const std::string& referenceName,
                       const std::string& categoryName, const std::string& first,
                       const std::vector<std::string>& members) {
  g.referenceCategoryName = GraphTitleText(referenceName);
  g.categoryName = GraphTitleText(categoryName);
  GraphVarRef& inSlot = slotAt(g, slot);
  const GraphVarRef head = FindGraphVariable(g, first);
  if (head.level < 0) {
    g.referenceCategoryName = "Ref";
    if (inSlot.level >= 0) {
      if (g.categoricalLevel >= 0 && g.categoricalLevel < 3) {
        // The whole level is scanned, so members are released even if the stored member list does
        // not name them.
        for (GraphVariable& v : g.lists[static_cast<std::size_t>(g.categoricalLevel)].vars) {
          if (v.transformKind == 5) v.transformKind = 0;
        }
      }
      if (GraphVariable* v = GraphVarOf(g, inSlot)) v->transformKind = 0;
      inSlot = GraphVarRef();
    }
    g.categoricalMembers.clear();
    g.categoricalLevel = -1;
    return true;
  }
  g.categoricalLevel = head.level;
  // Entries 1 to the number of members: room for one more than the level's variables.
  g.categoricalMembers.assign(static_cast<std::size_t>(g.lists[static_cast<std::size_t>(head.level)].count) + 1, -1);
  // Entry 1 exists because a variable found by name means a count of at least 1. Entry 0 stays -1.
  g.categoricalMembers[1] = head.index;
  if (members.empty()) {
    ui.showMessage("There must be at least one other member of the categorical variable!");
    return false;
  }
  inSlot = head;
  GraphVarOf(g, head)->transformKind = 5;
  std::size_t at = 2;
  for (const std::string& name : members) {
    const GraphVarRef r = FindGraphVariable(g, name);
    // Names that are unknown or of another level are passed over without a gap. With 5 variables,
    // first index 2 and members 3 and 4, the list becomes -1, 2, 3, 4, -1, -1.
    if (r.level != head.level || at >= g.categoricalMembers.size()) continue;
    g.categoricalMembers[at++] = r.index;
    GraphVarOf(g, r)->transformKind = 5;
  }
  return true;
}

std::string UserRangeText(double value, bool minimum) {
  // The exact comparison suits marker values that are assigned, not calculated. The lower marker
  // is the smallest positive normal double, so 0 and negative minimums remain ordinary choices.
  if (value == (minimum ? range_computed_min : range_computed_max)) return "(computed)";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

// An opening bracket is enough to mean computed, which reads back the text of UserRangeText.
// Numbers come back with four decimals: 1.23456 returns as 1.2346. Text without a number gives 0.
double ParseUserRange(const std::string& text, bool minimum) {
  if (text.empty() || text[0] == '(') return minimum ? range_computed_min : range_computed_max;
  return std::strtod(text.c_str(), nullptr);
}

std::string GraphTitleText(const std::string& text) { return text.substr(0, 79); }

void AcceptOtherGraphSettings(GraphState& g, int smoothX, int holdAtZero, int fixedEffectSource) {
  g.smoothX = smoothX;
  g.holdAtZero = holdAtZero;
  const bool changed = fixedEffectSource != g.fixedEffectSource;
  g.fixedEffectSource = fixedEffectSource;
  // Gammas are replaced only when the source changes and terms exist; factors and order of the
  // terms stay.
  if (!changed || g.terms.empty()) return;
  const std::vector<double>& chosen = g.gammaVectors[static_cast<std::size_t>(std::clamp(fixedEffectSource, 0, 2))];
  // Term i takes entry i of the chosen vector, so both must be in the same order. Terms beyond a
  // short vector get 0 and drop out of the sum.
  for (std::size_t i = 0; i < g.terms.size(); ++i) g.terms[i].gamma = i < chosen.size() ? chosen[i] : 0.0;
}

}  // namespace trv::wtrv
