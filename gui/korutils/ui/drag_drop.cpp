#include "korutils/drag_drop.h"

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>

namespace korutils {

long sendDragMessage(QObject* target, int message, quintptr word, QPoint point, QObject* source, qintptr value) {
  if (!target) return 0;
  DragEvent e(message, word, point, source, value);
  QApplication::sendEvent(target, &e);
  return e.answer();
}

bool dragThresholdPassed(QPoint from, QPoint to) {
  return std::abs(to.x() - from.x()) > 3 || std::abs(to.y() - from.y()) >= 4;
}

unsigned keyFlags(Qt::KeyboardModifiers modifiers) {
  unsigned flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= 4;
  if (modifiers & Qt::ControlModifier) flags |= 8;
  return flags;
}

CDDListBox::CDDListBox(QWidget* parent) : QListWidget(parent) {}

int CDDListBox::IndexFromPoint(QPoint point) const {
  if (count() == 0) return -1;
  QModelIndex top = indexAt(QPoint(0, 0));
  if (!top.isValid()) return -1;
  int height = sizeHintForRow(0);
  if (height <= 0) return -1;
  int index = top.row() + point.y() / height;
  return point.y() >= 0 && index < count() ? index : -1;
}

void CDDListBox::UpdateSelection(int index, unsigned flags, QPoint) {
  if (index < 0 || index >= count()) return;
  const SelectionMode mode = selectionMode();
  if (mode == MultiSelection || mode == ExtendedSelection) {
    if (flags & 8) {
      item(index)->setSelected(!item(index)->isSelected());
    } else if (!(flags & 4)) {
      clearSelection();
      item(index)->setSelected(true);
      anchor_ = index;
    } else {
      clearSelection();
      for (int i = std::min(anchor_, index); i <= std::max(anchor_, index); ++i) item(i)->setSelected(true);
    }
  } else {
    setCurrentRow(index);
  }
}

void CDDListBox::OnLButtonDown(unsigned flags, QPoint point) {
  int index = IndexFromPoint(point);
  if (index < 0) return;
  // no grab: the press keeps the pointer with this list until the button is released (a
  // grab would take the events from the list's viewport, where they are handled)
  start_ = point;
  pressed_ = true;
  wasSelected_ = item(index)->isSelected();
  // a drag of a multiple selection keeps it: the click takes effect on button up
  if (!wasSelected_) UpdateSelection(index, flags, point);
}

void CDDListBox::OnLButtonUp(unsigned flags, QPoint point) {
  if (!pressed_) return;
  if (wasSelected_) {
    int index = IndexFromPoint(point);
    if (index >= 0) UpdateSelection(index, flags, point);
  }
  pressed_ = false;
}

void CDDListBox::OnMouseMove(unsigned, QPoint point) {
  if (!pressed_ || !dragThresholdPassed(start_, point)) return;
  pressed_ = false;
  // sent, not posted: the drag window must exist before the button can come up
  sendDragMessage(target_, kMsgDragStart, static_cast<quintptr>(id_), point, this, reinterpret_cast<qintptr>(this));
}

// The list's own selection handling is replaced by UpdateSelection.
void CDDListBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown(keyFlags(e->modifiers()), e->position().toPoint());
  else QListWidget::mousePressEvent(e);
}

void CDDListBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp(keyFlags(e->modifiers()), e->position().toPoint());
  else QListWidget::mouseReleaseEvent(e);
}

void CDDListBox::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(keyFlags(e->modifiers()), e->position().toPoint()); }

// The list's own press handling is replaced, so its double-click signal is given here.
void CDDListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QListWidget::mouseDoubleClickEvent(e);
  const int index = IndexFromPoint(e->position().toPoint());
  if (index < 0) return;
  pressed_ = false;
  if (!item(index)->isSelected()) UpdateSelection(index, keyFlags(e->modifiers()), e->position().toPoint());
  Q_EMIT itemDoubleClicked(item(index));
}

}  // namespace korutils
