// The layout of a dialog as a person sees it: its command buttons sized to their texts, the
// dialog's own buttons in one row at the bottom right (or one column at the right), and no
// text cut.  Shows the dialog offscreen and lists what is wrong.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace korapp_test {

inline std::string describe(const QWidget* w) {
  const auto* b = qobject_cast<const QAbstractButton*>(w);
  const auto* l = qobject_cast<const QLabel*>(w);
  const QString text = b ? b->text() : l ? l->text() : QString();
  return (w->metaObject()->className() + QStringLiteral(" ") + w->objectName() + " \"" + text + "\"").toStdString();
}

// What is wrong with the layout of `dlg`; `standard` are the ids (object names) of its own
// buttons: OK, Cancel, Help, Back, Next, Finish.
inline std::vector<std::string> layoutFaults(QDialog& dlg, const std::set<int>& standard) {
  std::vector<std::string> faults;
  // laid out at the size it opens with (no events processed: the tests' application outlives
  // the input devices that an event loop would make)
  dlg.show();
  const QRect area = dlg.rect();
  auto where = [&](const QWidget* w) { return QRect(w->mapTo(&dlg, QPoint(0, 0)), w->size()); };

  // buttons sized to their texts (a column of buttons as wide as its widest), none as wide as
  // half the dialog
  std::vector<const QPushButton*> shown, own;
  for (const QPushButton* b : dlg.findChildren<QPushButton*>())
    if (b->isVisibleTo(&dlg)) shown.push_back(b);
  constexpr int slack = 8;
  for (const QPushButton* b : shown) {
    const QRect r = where(b);
    const bool column = std::any_of(shown.begin(), shown.end(), [&](const QPushButton* o) {
      const QRect q = where(o);
      return std::abs(q.left() - r.left()) <= 2 && std::abs(q.width() - r.width()) <= 2 &&
             o->sizeHint().width() + slack >= r.width();
    });
    if (b->width() * 2 > area.width() || (b->width() > b->sizeHint().width() + slack && !column))
      faults.push_back(describe(b) + " stretched to " + std::to_string(b->width()) + " (text " +
                       std::to_string(b->sizeHint().width()) + ") of " + std::to_string(area.width()));
    if (standard.count(b->objectName().toInt())) own.push_back(b);
  }

  // the dialog's own buttons in one row at the bottom right, or one column at the right
  if (own.empty()) {
    faults.push_back("no OK, Cancel or Next button shown");
  } else {
    const int margin = 2 * dlg.style()->pixelMetric(QStyle::PM_LayoutRightMargin) + 4;
    int top = INT_MAX, bottom = 0, left = INT_MAX, right = 0;
    bool row = true, column = true;
    const QRect first = where(own.front());
    for (const QPushButton* b : own) {
      const QRect r = where(b);
      row = row && std::abs(r.center().y() - first.center().y()) <= 2;
      column = column && std::abs(r.left() - first.left()) <= 2;
      top = std::min(top, r.top()), bottom = std::max(bottom, r.bottom());
      left = std::min(left, r.left()), right = std::max(right, r.right());
    }
    if (own.size() > 1 && !row && !column) faults.push_back("own buttons neither in one row nor in one column");
    if (row)  // the row may hold the dialog's other commands (Syntax, Output Options) after them
      for (const QPushButton* b : shown)
        if (std::abs(where(b).center().y() - first.center().y()) <= 2) right = std::max(right, where(b).right());
    if (area.right() - right > margin)
      faults.push_back("own buttons " + std::to_string(area.right() - right) + " pixels from the right edge");
    if (row && own.size() > 1 && area.bottom() - bottom > margin)
      faults.push_back("own button row " + std::to_string(area.bottom() - bottom) + " pixels above the bottom");
    if (!row && column && top > margin + 40)
      faults.push_back("own button column starts " + std::to_string(top) + " pixels down");
  }

  // texts shown whole, the caption among them: it keeps room for the frame's buttons
  const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(dlg.windowTitle());
  if (area.width() < caption + 96)
    faults.push_back("caption \"" + dlg.windowTitle().toStdString() + "\" cut: dialog " +
                     std::to_string(area.width()) + " wide, caption " + std::to_string(caption));
  for (const QWidget* w : dlg.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&dlg)) continue;
    const auto* label = qobject_cast<const QLabel*>(w);
    const bool text = label || qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w) ||
                      qobject_cast<const QPushButton*>(w);
    if (!text || (label && label->text().isEmpty())) continue;
    if (label && label->wordWrap()) {
      if (w->height() < label->heightForWidth(w->width()))
        faults.push_back(describe(w) + " cut: " + std::to_string(w->height()) + " high, needs " +
                         std::to_string(label->heightForWidth(w->width())));
    } else if (w->width() < w->sizeHint().width() || w->height() < w->minimumSizeHint().height()) {
      faults.push_back(describe(w) + " cut: " + std::to_string(w->width()) + "x" + std::to_string(w->height()) +
                       ", needs " + std::to_string(w->sizeHint().width()) + "x" +
                       std::to_string(w->minimumSizeHint().height()));
    }
  }
  // no control over another (a control left out of the layout lies at the top left)
  QList<QWidget*> parents = dlg.findChildren<QWidget*>();
  parents.push_back(&dlg);
  for (const QWidget* parent : parents) {
    if (!parent->layout() || !parent->isVisibleTo(&dlg)) continue;
    std::vector<const QWidget*> controls;
    for (const QObject* o : parent->children())
      if (o->isWidgetType() && static_cast<const QWidget*>(o)->isVisibleTo(&dlg) &&
          !static_cast<const QWidget*>(o)->isWindow())
        controls.push_back(static_cast<const QWidget*>(o));
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = i + 1; j < controls.size(); ++j)
        if (controls[i]->geometry().intersects(controls[j]->geometry()))
          faults.push_back(describe(controls[i]) + " and " + describe(controls[j]) + " overlap");
  }

  // grid columns as wide as their headings and cells
  for (const QTableView* t : dlg.findChildren<QTableView*>()) {
    if (!t->isVisibleTo(&dlg) || !t->model()) continue;
    const QHeaderView* h = t->horizontalHeader();
    const QAbstractItemView* view = t;  // the cells' width, public through the base
    for (int c = 0; c < t->model()->columnCount(); ++c) {
      if (t->isColumnHidden(c)) continue;
      const int need = std::max(h->isVisible() ? h->sectionSizeHint(c) : 0, view->sizeHintForColumn(c));
      if (t->columnWidth(c) < need)
        faults.push_back(describe(t) + " column " + std::to_string(c) + " \"" +
                         t->model()->headerData(c, Qt::Horizontal).toString().toStdString() + "\" cut: " +
                         std::to_string(t->columnWidth(c)) + " wide, needs " + std::to_string(need));
    }
  }
  dlg.hide();
  return faults;
}

}  // namespace korapp_test
