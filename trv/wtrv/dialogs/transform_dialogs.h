// The dialogs behind the slot buttons and the settings buttons of the
// equation dialogs: interaction, power, square root and natural log (2553 to
// 2556), the categorical variable (2557), "Select Range/Titles/Color" (2552)
// and "Other Graph Settings" (2558).
#pragma once

#include "dialogs/wtrv_dialog.h"
#include "graph/graph_state.h"
#include "graph/graph_transforms.h"
#include "model/services.h"

class QComboBox;
class QGridLayout;
class QListWidget;

namespace trv::wtrv {

// The dialog template of a transformation dialog.
int TransformTemplate(TransformDialog d);

class TransformationDialog : public WtrvDialog {
  Q_OBJECT
 public:
  TransformationDialog(TransformDialog kind, int slot, Context& ctx, GraphState& graph, Services& services,
                       QWidget* parent);
  void onInitDialog() override;

 private:
  void variableChanged();
  void accept() override;
  QComboBox* combo(int id) const;

  TransformDialog kind_;
  int slot_;
  GraphState& g_;
  Services& services_;
};

class CategoricalVariableDialog : public WtrvDialog {
  Q_OBJECT
 public:
  CategoricalVariableDialog(int slot, Context& ctx, GraphState& graph, Services& services, QWidget* parent);
  void onInitDialog() override;

 private:
  void firstMemberChanged();
  void move(QListWidget* from, QListWidget* to);
  void accept() override;
  QListWidget* list(int id) const;

  int slot_;
  GraphState& g_;
  Services& services_;
};

class RangeTitlesColorDialog : public WtrvDialog {
  Q_OBJECT
 public:
  RangeTitlesColorDialog(Context& ctx, GraphState& graph, QWidget* parent);
  void onInitDialog() override;

 private:
  void accept() override;
  GraphState& g_;
};

class OtherGraphSettingsDialog : public WtrvDialog {
  Q_OBJECT
 public:
  OtherGraphSettingsDialog(Context& ctx, GraphState& graph, QWidget* parent);
  void onInitDialog() override;

 private:
  void accept() override;
  Context& ctx_;
  GraphState& g_;
};

}  // namespace trv::wtrv
