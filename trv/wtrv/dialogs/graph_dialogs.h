// "Equation Graphing - Specification" (2532): the X focus, two Z foci and
// their ranges of a model graph; OK computes the curves.
#pragma once

#include <array>

#include "dialogs/wtrv_dialog.h"
#include "graph/graph_choices.h"
#include "graph/graph_state.h"

class QComboBox;

namespace trv::wtrv {

class EquationGraphingDialog : public WtrvDialog {
  Q_OBJECT
 public:
  EquationGraphingDialog(Context& ctx, GraphState& graph, Services& ui, QWidget* parent);
  void onInitDialog() override;

 private:
  void listChanged(int trio, int level);
  void fillRangeList(int focus);
  void accept() override;
  QComboBox* combo(int id) const;

  Context& ctx_;
  GraphState& g_;
  Services& ui_;
  ModelGraphLists lists_;
  bool filling_ = false;
};

}  // namespace trv::wtrv
