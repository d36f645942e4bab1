// "Basic Model Specifications" (2516..2519, 2548): distribution, categories,
// over-dispersion, level-1 covariance structure or Z-structure, title and
// file names.
#pragma once

#include <functional>

#include "dialogs/wtrv_dialog.h"
#include "model/basic_specs.h"

namespace trv::wtrv {

class BasicSpecsDialog : public WtrvDialog {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> redraw;         // the equation display and the variable list
    std::function<void(int)> subDialog;   // residual files (141, 134, 389), level-1 variance (391)
  };
  // --> model type 1..5 (TXK3 has no template).
  static int templateOf(int modelType);
  BasicSpecsDialog(Context& ctx, Services& services, Hooks hooks, QWidget* parent);
  void onInitDialog() override;
  // Escape, the title bar and Cancel: what the radio clicks set at once (the iteration count, the
  // covariance structure) returns to its value at opening.
  void reject() override;

 private:
  void distributionClick(int id);
  void structureClick(int id);
  void residualButton(int id);
  void onOK();
  int checkedOf(int first, int last) const;

  Context& ctx_;
  Services& services_;
  Hooks hooks_;
  int numit_ = 0, reModel_ = 0, skipUnrestricted_ = 0;  // as the dialog opened
};

}  // namespace trv::wtrv
