/*
 * Turns list selections and typed text into the settings held in GraphState, and turns those
 * settings back into list contents. Choices are carried as numbers from 700 to 715, which serve
 * both as keys to the label table and as the values that the checks compare. For model graphs the
 * y fields hold the first Z focus and the z fields the second, while AcceptXYChoice uses the y
 * fields for a real Y variable. ModelGraphSelectionChanged sets the ranges that FillFocusRangeList
 * and AcceptModelGraphChoices then read, so it has to run before them. The Accept functions return
 * false after showing a message, and some have already changed the state by then.
 */
#include "graph/graph_choices.h"

#include <cstdio>
#include <cstdlib>

namespace trv::wtrv {

// The table is indexed by id - 700, so its order is fixed: 709 gives texts[9], "Use the two actual
// values". Other ids give an empty string.
std::string GraphChoiceText(int id) {
  static const char* texts[] = {"10th to 90th percentiles", "5th to 95th percentiles", "25th to 75th percentiles",
                                "+/- 2 s.e.'s", "Entire range", "25th and 75th percentiles",
                                "25th/50th/75th percentiles", "Averaged lower/upper quartiles",
                                "Choose up to 6 values", "Use the two actual values", "Choose one or 2 values",
                                "First ten groups", "Random sample of spec'd prob", "All groups",
                                "25th/50th/75th percentiles", "Above/Below 50th percentile"};
  return id >= 700 && id <= 715 ? texts[id - 700] : std::string();
}

// Searches level by level and stops at the first match, so a name present at two levels resolves
// to the lower one. Without a match, level and index keep the caller's values.
void FindGraphVariable(const GraphState& g, const std::string& name, int& level, int& index) {
  for (int l = 0; l < 3; ++l) {
    const GraphVarList& list = g.lists[static_cast<std::size_t>(l)];
    for (int i = 0; i < list.count; ++i) {
      if (list.names[static_cast<std::size_t>(i)].view() == name) {
        level = l;
        index = i;
        return;
      }
    }
  }
}

// Focus 0 works on the y fields, any other value on the z fields.
FocusRangeList FillFocusRangeList(GraphState& g, int focus) {
  const bool twoValued = (focus == 0 ? g.yTwoValued : g.zTwoValued) == 1;
  const int range = focus == 0 ? g.yRange : g.zRange;
  std::array<double, z_value_slots>& values = focus == 0 ? g.yValues : g.zValues;
  FocusRangeList list;
  if (twoValued) list.ids = {709, 710};
  else list.ids = {705, 706, 707, 708};
  for (std::size_t i = 0; i < list.ids.size(); ++i) {
    if (list.ids[i] == range) list.selected = static_cast<int>(i);
  }
  if (range == 708 || range == 710) {
    list.enabledBoxes = range == 708 ? 6 : 2;
    // Slots are filled from the front, so the first missing code ends the list.
    for (std::size_t i = 0; i < values.size() && !IsMissingCode(values[i]); ++i) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%f", values[i]);
      list.boxTexts[i] = buffer;
    }
  } else {
    // Typed values belong only to 708 and 710; under another range the stored ones are dropped
    // here.
    values.fill(graph_missing);
  }
  return list;
}

namespace {

// The number that the box starts with, or false.
bool parseNumber(const std::string& text, double& value) {
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  if (*begin == '\0') return false;
  char* end = nullptr;
  value = std::strtod(begin, &end);
  // Trailing text is accepted: "2.5x" yields 2.5, while "x" leaves end at begin and fails.
  return end != begin;
}

// Typed values into the slots up to the first empty box; their count.
int readBoxes(const std::array<std::string, z_value_slots>& boxes, int count, std::array<double, z_value_slots>& out) {
  // Clearing first means that old values are gone even when no box can be read. Boxes "1", "", "3"
  // give a count of 1.
  out.fill(graph_missing);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    double v = 0.0;
    if (!parseNumber(boxes[static_cast<std::size_t>(i)], v)) break;
    out[static_cast<std::size_t>(n++)] = v;
  }
  return n;
}

// How many values a focus contributes to the combinations; a two-valued variable counts as 2
// whatever its range.
int valueCount(int twoValued, int range, const std::array<double, z_value_slots>& values) {
  if (twoValued == 1) return 2;
  if (range == 705 || range == 707) return 2;
  if (range == 706) return 3;
  int n = 0;
  for (double v : values) n += IsMissingCode(v) ? 0 : 1;
  return n;
}

}  // namespace

bool AcceptGroupChoice(GraphState& g, Services& ui, int selection, const std::string& probabilityText) {
  const int choice = 711 + selection;
  if (choice == 712) {
    double p = 0.0;
    if (!parseNumber(probabilityText, p)) {
      ui.showMessage("You must enter a selection probability!");
      return false;
    }
    if (p <= 0.0 || p > 1.0) {
      ui.showMessage("The selection probability must between 0 and 1!");
      return false;
    }
    // Stored only once both checks have passed, so a refused entry leaves the earlier probability
    // and group choice in place.
    g.selectionProbability = p;
  }
  g.groupChoice = choice;
  return true;
}

bool AcceptModelGraphChoices(GraphState& g, Services& ui, const std::array<std::string, z_value_slots>& z1Boxes,
                             const std::array<std::string, z_value_slots>& z2Boxes) {
  const struct {
    int range;
    const std::array<std::string, z_value_slots>& boxes;
    // A reference, so readBoxes writes straight into the state, even if a later check refuses the
    // choices.
    std::array<double, z_value_slots>& values;
  } foci[] = {{g.yRange, z1Boxes, g.yValues}, {g.zRange, z2Boxes, g.zValues}};
  for (const auto& f : foci) {
    if (f.range != 708 && f.range != 710) continue;
    if (readBoxes(f.boxes, f.range == 708 ? 6 : 2, f.values) == 0) {
      ui.showMessage("You must enter at least 1 Z value!");
      return false;
    }
  }
  // Range 0 means that the focus is not in use.
  if (g.zRange != 0) {
    if (g.yRange == 0) {
      ui.showMessage("If only one Z, use Z(1)!");
      return false;
    }
    const int combinations =
        valueCount(g.yTwoValued, g.yRange, g.yValues) * valueCount(g.zTwoValued, g.zRange, g.zValues);
    // Two foci with three values each make 9 and are refused; 3 x 2 = 6 still passes.
    if (g.xTwoValued == 1 && combinations > 6) {
      ui.showMessage(
          "For dichotomous x focus, only 6 possible combinations are allowed. Resetting second Z focus to empty.");
      g.zTwoValued = 0;
      g.zRange = 0;
      g.zLevel = g.zIndex = -1;
      // With the second focus now off, a repeated call skips this block.
      return false;
    }
  }
  return true;
}

bool AcceptXYChoice(GraphState& g, Services& ui, int xEntry, int yEntry) {
  // Cleared before the check, so a refusal leaves no earlier pair selected. Entry 0 stands for no
  // choice, hence the - 1 below.
  g.xIndex = g.yIndex = -1;
  if (xEntry <= 0 || yEntry <= 0) {
    ui.showMessage("You have to choose both an X and a Y!");
    return false;
  }
  g.xLevel = g.yLevel = 0;
  g.xIndex = xEntry - 1;
  g.yIndex = yEntry - 1;
  return true;
}

bool AcceptBoxPlotChoice(GraphState& g, Services& ui, int entry) {
  g.xTwoValued = 0;
  if (entry <= 0) {
    ui.showMessage("You have to choose a variable for the Y axis!");
    return false;
  }
  // The variable for the Y axis is kept in the x fields.
  g.xLevel = 0;
  g.xIndex = entry - 1;
  return true;
}


// Keeps one level per trio by clearing its other lists, then rebuilds all three foci from the
// entries. A trio outside 0 to 2 clears nothing and only rebuilds.
void ModelGraphSelectionChanged(GraphState& g, ModelGraphLists& lists, int trio, int level, int levelCount) {
  if (trio >= 0 && trio < 3) {
    for (int l = 0; l < 3; ++l) {
      // The third level's entry is left alone when the model has fewer than three levels.
      if (l != level && (l < 2 || levelCount >= 3)) lists.entries[static_cast<std::size_t>(trio)][static_cast<std::size_t>(l)] = 0;
    }
  }
  // Starting from "none" makes a deselected variable disappear, since the loop sets only foci that
  // have an entry.
  g.xLevel = g.xIndex = g.yLevel = g.yIndex = g.zLevel = g.zIndex = -1;
  g.xTwoValued = g.yTwoValued = g.zTwoValued = g.yRange = g.zRange = 0;
  for (int l = 0; l < 3; ++l) {
    const GraphVarList& vars = g.lists[static_cast<std::size_t>(l)];
    const auto twoValued = [&](int index) {
      return index >= 0 && index < vars.count ? vars.vars[static_cast<std::size_t>(index)].twoValued : 0;
    };
    const int x = lists.entries[0][static_cast<std::size_t>(l)];
    if (x > 0) {
      g.xLevel = l;
      g.xIndex = x - 1;
      g.xTwoValued = twoValued(g.xIndex);
      g.groupChoice = 700 + lists.xRange;
    }
    const struct {
      int entry;
      int &level, &index, &two, &range;
      int listSelection;
    } foci[] = {{lists.entries[1][static_cast<std::size_t>(l)], g.yLevel, g.yIndex, g.yTwoValued, g.yRange, lists.z1Range},
                {lists.entries[2][static_cast<std::size_t>(l)], g.zLevel, g.zIndex, g.zTwoValued, g.zRange, lists.z2Range}};
    for (const auto& f : foci) {
      if (f.entry <= 0) continue;
      f.level = l;
      f.index = f.entry - 1;
      f.two = twoValued(f.index);
      // Selection 1 gives 710 for a two-valued variable and 706 otherwise; a negative selection
      // counts as the first row.
      f.range = (f.two == 1 ? 709 : 705) + std::max(f.listSelection, 0);
    }
  }
}

}  // namespace trv::wtrv
