// Base of the front end's dialogs: a template id, controls found by their
// ids (objectName "ctl_<id>"), the preference colours, and a closed flag
// that the modal runners watch.
#pragma once

#include <QDialog>
#include <QString>

#include "model/context.h"

class QAbstractButton;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;

namespace trv::wtrv {

class WtrvDialog : public QDialog {
  Q_OBJECT
 public:
  WtrvDialog(int idd, const QString& title, const Preferences& prefs, QWidget* parent);
  int idd() const { return idd_; }
  bool isClosed() const { return closed_; }
  // Fills the controls; called once before the dialog runs.
  virtual void onInitDialog() {}
  // The control of id `id`, or null.
  QWidget* control(int id) const;
  void done(int result) override;
  // Wide enough for the caption beside the title bar's buttons.
  QSize sizeHint() const override;
  // A row for the dialog's own buttons (OK, Cancel, Done) that keeps them together at its
  // right end, added at the end of `to` (of a grid: below its rows, across its columns).
  static QHBoxLayout* addCommandRow(QBoxLayout* to);
  static QHBoxLayout* addCommandRow(QGridLayout* to);
  // Keeps `button` as wide as its text wherever a layout puts it.
  static void fitToText(QAbstractButton* button);

 protected:
  // Read-only fields are shown on the dialog's colour, so that nobody types into them.
  void showEvent(QShowEvent* event) override;
  // Names a control by its id and returns it.
  template <class W>
  W* named(int id, W* widget) {
    widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
    return widget;
  }
  QAbstractButton* button(int id) const;
  QLineEdit* edit(int id) const;

 private:
  int idd_;
  bool closed_ = false;
};

}  // namespace trv::wtrv
