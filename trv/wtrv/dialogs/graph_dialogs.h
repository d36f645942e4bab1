// The graph-choice dialogs: "Equation Graphing - Specification" (2532) and
// the level-1 equation graphs (2277, 2293), line and scatter plots (2288,
// 2291, 2296), box-whisker plots (2289, 2292) and confidence intervals
// (2290, 2295).  OK stores the choices in the graph state and computes the
// series of the kind.
#pragma once

#include <array>

#include "dialogs/wtrv_dialog.h"
#include "graph/graph_choices.h"
#include "graph/graph_state.h"
#include "model/services.h"

class QComboBox;
class QGridLayout;
class QRadioButton;

namespace trv::wtrv {

class Interaction;

// The parts the choice dialogs share: the groups list, the data-graph Z
// lists and the three-level grouping radios.
class GraphChoiceDialog : public WtrvDialog {
  Q_OBJECT
 public:
  GraphChoiceDialog(int idd, const QString& title, Context& ctx, GraphState& graph, Services& services,
                    QWidget* parent);

 protected:
  QComboBox* combo(int id) const;
  QComboBox* addCombo(QGridLayout* grid, int id, const char* label, int row, int column);
  QRadioButton* addRadio(QGridLayout* grid, int id, const char* text, int row, int column);
  // "(not chosen)" and the MDM's variables of `level`.
  void fillVariables(QComboBox* box, int level);
  // Groups list 170 and probability box 177.
  void addGroups(QGridLayout* grid, int row);
  void initGroups();
  bool acceptGroups();
  // Z lists 380 (level 2), 270 (level 3) and the range list 383.
  void addZLists(QGridLayout* grid, int row);
  void initZLists();
  void zChanged(int level);
  void acceptZ();
  // The radio pair of grouping at level 2 / level 3.
  void addGrouping(QGridLayout* grid, int first, int row);
  void initGrouping();
  void acceptGrouping();
  void addButtons(QGridLayout* grid, int row, int okId, bool cancel);
  bool threeLevels() const;
  virtual void accept() override = 0;

  Context& ctx_;
  GraphState& g_;
  Services& services_;
  bool filling_ = false;
  int groupingId_ = 0;
};

class EquationGraphingDialog : public GraphChoiceDialog {
  Q_OBJECT
 public:
  // The template follows the graph kind: 2532 for model graphs, 2277 or 2293
  // for level-1 equation graphs.
  EquationGraphingDialog(Context& ctx, GraphState& graph, Services& services, Interaction& ui, QWidget* parent);
  void onInitDialog() override;

 private:
  void listChanged(int trio, int level);
  void fillRangeList(int focus);
  void slotButton(int slot);
  void refreshSlotButtons();
  void accept() override;

  Interaction& ui_;
  ModelGraphLists lists_;
};

class ChooseXYDialog : public GraphChoiceDialog {
  Q_OBJECT
 public:
  ChooseXYDialog(Context& ctx, GraphState& graph, Services& services, QWidget* parent);
  void onInitDialog() override;

 private:
  void paginationClicked(int id);
  void accept() override;
};

class ChooseBoxPlotDialog : public GraphChoiceDialog {
  Q_OBJECT
 public:
  ChooseBoxPlotDialog(Context& ctx, GraphState& graph, Services& services, QWidget* parent);
  void onInitDialog() override;

 private:
  void accept() override;
};

class ConfidenceIntervalsDialog : public GraphChoiceDialog {
  Q_OBJECT
 public:
  ConfidenceIntervalsDialog(Context& ctx, GraphState& graph, Services& services, Interaction& ui, QWidget* parent);
  void onInitDialog() override;

 private:
  void accept() override;
  Interaction& ui_;
};

}  // namespace trv::wtrv
