// The data view's grid: a right click, after the grid's own handling, asks the view for the
// kind of the selection ("msgQueryMenuType") and shows that popup of the context menu.
#pragma once

#include <QMenu>
#include <functional>
#include <memory>

#include "korutils/data_table.h"

namespace kordata {

class CDataViewTbl : public korutils::CDataTableWnd {
 public:
  static constexpr int IDR_CONTEXT = 1300;
  explicit CDataViewTbl(QWidget* parent = nullptr) : korutils::CDataTableWnd(parent) {}

  // The parent's answer to "msgQueryMenuType": the popup index, negative for none.
  std::function<int()> queryMenuType;
  // The chosen command goes to the parent's command handler.
  std::function<void(int id)> command;

  // Popup `index` of menu 1300 (0 cells, 1 cases, 2 variables); null for any other index.
  static std::unique_ptr<QMenu> ContextMenu(int index, QWidget* parent = nullptr);
  // The popup of the current query's answer at `global`, as a right click shows it; -1 when
  // none is shown, else the chosen command (0 for none).
  int OnRButtonDown(QPoint global);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

}  // namespace kordata
