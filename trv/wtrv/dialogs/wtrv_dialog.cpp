/*
 * Gives the dialogs their shared mechanics. Controls are ordinary children found by object name,
 * so an id works once `named()` has tagged the widget. The rest concerns looks and closing:
 * read-only fields are recoloured on showing, the width allows for the caption, and `done` records
 * the end of the dialog.
 */
#include "dialogs/wtrv_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QPalette>
#include <QShowEvent>
#include <algorithm>

#include "shell/colours.h"

namespace trv::wtrv {

WtrvDialog::WtrvDialog(int idd, const QString& title, const Preferences& prefs, QWidget* parent)
    : QDialog(parent), idd_(idd) {
  setObjectName(QStringLiteral("dlg_%1").arg(idd));
  setWindowTitle(title);
  applyPreferenceColours(*this, prefs);
}

// Searches all descendants, so ids must be unique within a dialog. `button` and `edit` return null
// when the control has another type.
QWidget* WtrvDialog::control(int id) const { return findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id)); }

QAbstractButton* WtrvDialog::button(int id) const { return qobject_cast<QAbstractButton*>(control(id)); }

QLineEdit* WtrvDialog::edit(int id) const { return qobject_cast<QLineEdit*>(control(id)); }

void WtrvDialog::showEvent(QShowEvent* event) {
  // Done on showing, so that it sees which fields the subclass has made read-only by then.
  for (QLineEdit* e : findChildren<QLineEdit*>()) {
    if (!e->isReadOnly()) continue;
    QPalette p = e->palette();
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    e->setPalette(p);
  }
  QDialog::showEvent(event);
}

QSize WtrvDialog::sizeHint() const {
  // The caption in a title bar's font, which window managers draw bold and larger than the
  // dialog's own, and the room of the title bar's icon and buttons (close, maximise, minimise).
  constexpr int frameButtons = 160;
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  const int caption = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + frameButtons;
  QSize size = QDialog::sizeHint();
  size.setWidth(std::max(size.width(), caption));
  return size;
}

QHBoxLayout* WtrvDialog::addCommandRow(QBoxLayout* to) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  to->addLayout(row);
  return row;
}

QHBoxLayout* WtrvDialog::addCommandRow(QGridLayout* to) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // `rowCount` is read at the call, so rows added to the grid later come below the buttons.
  to->addLayout(row, to->rowCount(), 0, 1, std::max(to->columnCount(), 1));
  return row;
}

void WtrvDialog::fitToText(QAbstractButton* button) {
  QSizePolicy p = button->sizePolicy();
  p.setHorizontalPolicy(QSizePolicy::Fixed);
  button->setSizePolicy(p);
}

void WtrvDialog::done(int result) {
  // Set before the base call, whose signals may reach code that asks `isClosed`.
  closed_ = true;
  QDialog::done(result);
}

}  // namespace trv::wtrv
