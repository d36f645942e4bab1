#include "dialogs/wtrv_dialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPalette>

#include "shell/colours.h"

namespace trv::wtrv {

WtrvDialog::WtrvDialog(int idd, const QString& title, const Preferences& prefs, QWidget* parent)
    : QDialog(parent), idd_(idd) {
  setObjectName(QStringLiteral("dlg_%1").arg(idd));
  setWindowTitle(title);
  applyPreferenceColours(*this, prefs);
}

QWidget* WtrvDialog::control(int id) const { return findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id)); }

QAbstractButton* WtrvDialog::button(int id) const { return qobject_cast<QAbstractButton*>(control(id)); }

QLineEdit* WtrvDialog::edit(int id) const { return qobject_cast<QLineEdit*>(control(id)); }

void WtrvDialog::done(int result) {
  closed_ = true;
  QDialog::done(result);
}

}  // namespace trv::wtrv
