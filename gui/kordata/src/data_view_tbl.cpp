/*
 * Shows the data grid's context menu on a right click. The base grid handles the press first, then
 * queryMenuType picks one of three popups by index, and the id stored in the chosen action goes to
 * the command callback.
 */
#include "kordata/data_view_tbl.h"

#include <QMouseEvent>

namespace kordata {

std::unique_ptr<QMenu> CDataViewTbl::ContextMenu(int index, QWidget* parent) {
  struct Item {
    int id;
    const char* text;
  };
  static const std::vector<Item> popups[] = {
      {{57634, "&Copy"}, {57637, "&Paste"}},
      {{9029, "&Delete Cases"}, {9027, "&Insert Case"}},
      {{1210, "&Define Variables..."}, {9028, "&Delete Variables"}, {9026, "&Insert Variable"}},
  };
  if (index < 0 || index >= 3) return nullptr;
  auto menu = std::make_unique<QMenu>(parent);
  for (const Item& i : popups[index]) menu->addAction(QString::fromLatin1(i.text))->setData(i.id);
  return menu;
}

// Returns -1 when there is no menu for the spot, 0 when the menu is dismissed, and otherwise the
// id already passed to `command`.
int CDataViewTbl::OnRButtonDown(QPoint global) {
  const int index = queryMenuType ? queryMenuType() : -1;
  std::unique_ptr<QMenu> menu = ContextMenu(index, this);
  if (!menu) return -1;
  QAction* chosen = menu->exec(global);
  const int id = chosen ? chosen->data().toInt() : 0;
  if (id && command) command(id);
  return id;
}

void CDataViewTbl::mousePressEvent(QMouseEvent* e) {
  korutils::CDataTableWnd::mousePressEvent(e);  // the grid moves its selection first
  if (e->button() == Qt::RightButton) OnRButtonDown(e->globalPosition().toPoint());
}

}  // namespace kordata
