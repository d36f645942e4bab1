// The checks and lists of the graph-choice dialogs.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "graph/graph_choices.h"

namespace wtrv_test {
namespace {

using namespace trv::wtrv;
using Boxes = std::array<std::string, z_value_slots>;

// Checks that a refused choice gives exactly one message and leaves the state as it was, then that
// list positions and names lead to the right variable.
TEST(GraphChoices, SelectionProbabilityAndVariableChoices) {
  const struct {
    const char* text;
    bool accepted;
    const char* message;
  } cases[] = {{"0", false, "The selection probability must between 0 and 1!"},
               {"-0.5", false, "The selection probability must between 0 and 1!"},
               {"1.5", false, "The selection probability must between 0 and 1!"},
               {"1", true, ""},
               {"0.25", true, ""},
               {"", false, "You must enter a selection probability!"},
               {"abc", false, "You must enter a selection probability!"}};
  // Fresh services and state for each case, so a message or a groupChoice of 712 can't carry over.
  // The limits differ: 0 is refused but 1 is accepted, and text that isn't a number gets the same
  // message as an empty box.
  for (const auto& c : cases) {
    FakeServices ui;
    GraphState g;
    EXPECT_EQ(AcceptGroupChoice(g, ui, 1, c.text), c.accepted) << c.text;
    EXPECT_EQ(ui.messages, c.accepted ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(g.groupChoice, c.accepted ? 712 : 0);
  }
  FakeServices ui;
  GraphState g;
  EXPECT_TRUE(AcceptGroupChoice(g, ui, 2, ""));  // all groups need no probability
  EXPECT_EQ(g.groupChoice, 713);
  // Position 0 in a list means nothing chosen, so a variable's index is its position less one:
  // positions 2 and 1, accepted below, store xIndex 1 and yIndex 0.
  EXPECT_FALSE(AcceptXYChoice(g, ui, 2, 0));
  EXPECT_FALSE(AcceptBoxPlotChoice(g, ui, 0));
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"You have to choose both an X and a Y!",
                                                   "You have to choose a variable for the Y axis!"}));
  EXPECT_TRUE(AcceptXYChoice(g, ui, 2, 1));
  EXPECT_EQ(g.xIndex, 1);
  EXPECT_EQ(g.yIndex, 0);
  EXPECT_EQ(GraphChoiceText(703), "+/- 2 s.e.'s");
  EXPECT_EQ(GraphChoiceText(712), "Random sample of spec'd prob");

  g.lists[1].count = 2;
  g.lists[1].names = {trv::name_from_text("W"), trv::name_from_text("V")};
  trv::trim_name_list(1, g.lists[1].names);
  int level = -1, index = -1;
  FindGraphVariable(g, "V", level, index);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(index, 1);
  // Names are compared with their case, and a failed search leaves index alone: the 7 set in the
  // argument itself must survive.
  FindGraphVariable(g, "v", level, index = 7);
  EXPECT_EQ(index, 7);
}

// In these choices the y fields hold the first Z and the z fields the second; the order of steps
// matters, as each call works on the state the previous one left.
TEST(GraphChoices, ModelGraphOkChecksTheZFoci) {
  FakeServices ui;
  GraphState g;
  ResetGraphSelection(g);
  // A second Z alone.
  g.zLevel = 1;
  g.zIndex = 0;
  g.zRange = 705;
  EXPECT_FALSE(AcceptModelGraphChoices(g, ui, {}, {}));
  // A two-valued X with 3 x 3 Z values: the second Z is reset.
  g.xTwoValued = 1;
  g.yLevel = 1;
  g.yIndex = 1;
  g.yRange = 706;
  g.zRange = 708;
  // The 9 behind the empty box doesn't count, so three typed values meet the three of the first Z:
  // 9 combinations, over the limit of 6. This refusal also changes the state, clearing the second
  // Z.
  EXPECT_FALSE(AcceptModelGraphChoices(g, ui, {}, Boxes{"1", "2", "3", "", "9"}));
  EXPECT_EQ(g.zRange, 0);
  EXPECT_EQ(g.zLevel, -1);
  // Typed values stop at the first empty box; none at all is refused.
  g.zLevel = 1;
  g.zRange = 710;
  EXPECT_TRUE(AcceptModelGraphChoices(g, ui, {}, Boxes{"1.5", "", "3"}));
  EXPECT_EQ(g.zValues[0], 1.5);
  // A missing code ends the stored values, so the 3 after the gap is dropped.
  EXPECT_TRUE(IsMissingCode(g.zValues[1]));
  g.yRange = 708;
  EXPECT_FALSE(AcceptModelGraphChoices(g, ui, Boxes{}, Boxes{"1"}));
  EXPECT_EQ(ui.messages,
            (std::vector<std::string>{
                "If only one Z, use Z(1)!",
                "For dichotomous x focus, only 6 possible combinations are allowed. Resetting second Z focus to empty.",
                "You must enter at least 1 Z value!"}));

  // Range lists: a two-valued focus offers 709 and 710; typed values shown up to the first missing one.
  g.yTwoValued = 1;
  g.yRange = 710;
  g.yValues = {0.5, 2, graph_missing, 4, graph_missing, graph_missing};
  // The second argument picks the focus: 0 reads the y fields, 1 the z fields. selected is a
  // position in ids, so 710 is 1 here.
  FocusRangeList list = FillFocusRangeList(g, 0);
  EXPECT_EQ(list.ids, (std::vector<int>{709, 710}));
  EXPECT_EQ(list.selected, 1);
  EXPECT_EQ(list.enabledBoxes, 2);
  EXPECT_EQ(list.boxTexts, (Boxes{"0.500000", "2.000000", "", "", "", ""}));
  g.zTwoValued = 0;
  g.zRange = 707;
  list = FillFocusRangeList(g, 1);
  EXPECT_EQ(list.ids, (std::vector<int>{705, 706, 707, 708}));
  EXPECT_EQ(list.selected, 2);
  // Range 707 takes no typed values, so no box is enabled.
  EXPECT_EQ(list.enabledBoxes, 0);
  EXPECT_TRUE(IsMissingCode(g.zValues[0]));
}


TEST(GraphChoices, ModelGraphListsSetTheFoci) {
  GraphState g;
  ResetGraphSelection(g);
  g.lists[0].count = 1;
  g.lists[0].vars = {GraphVariable{}};
  g.lists[1].count = 2;
  g.lists[1].vars = {GraphVariable{}, GraphVariable{}};
  g.lists[1].vars[1].twoValued = 1;
  ModelGraphLists lists;
  // Indexed by focus, then level; an entry of 0 is "(not chosen)" and entry n is variable n - 1.
  lists.entries[0] = {1, 0, 0};
  lists.xRange = 3;
  ModelGraphSelectionChanged(g, lists, 0, 0, 2);
  EXPECT_EQ(g.xLevel, 0);
  EXPECT_EQ(g.xIndex, 0);
  EXPECT_EQ(g.groupChoice, 703);
  // A level-2 X sends the level-1 X list back to "(not chosen)".
  lists.entries[0][1] = 1;
  // A focus has one variable, so a choice at one level must clear the focus's lists at the others.
  ModelGraphSelectionChanged(g, lists, 0, 1, 2);
  EXPECT_EQ(lists.entries[0], (std::array<int, 3>{0, 1, 0}));
  EXPECT_EQ(g.xLevel, 1);
  // A two-valued first Z with its range list filled keeps the list's choice.
  lists.entries[1][1] = 2;
  // A two-valued variable offers 709 and 710, so position 1 means 710.
  lists.z1Range = 1;
  ModelGraphSelectionChanged(g, lists, 1, 1, 2);
  EXPECT_EQ(g.yIndex, 1);
  EXPECT_EQ(g.yTwoValued, 1);
  EXPECT_EQ(g.yRange, 710);
  // A change of the first Z leaves the second unset.
  EXPECT_EQ(g.zLevel, -1);
  EXPECT_EQ(g.zRange, 0);
}

}  // namespace
}  // namespace wtrv_test
