#include "korapp/services.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace korapp {

int QtUiServices::messageBox(const QString& text, MessageButtons buttons, MessageIcon icon) {
  return captionedBox(text, QApplication::applicationName(), buttons, icon);
}

int QtUiServices::captionedBox(const QString& text, const QString& caption, MessageButtons buttons,
                               MessageIcon icon) {
  QMessageBox box(QApplication::activeWindow());
  box.setText(text);
  box.setWindowTitle(caption);
  switch (icon) {
    case kIconError: box.setIcon(QMessageBox::Critical); break;
    case kIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kIconInformation: box.setIcon(QMessageBox::Information); break;
    case kIconNone: break;
  }
  switch (buttons) {
    case kButtonsOk: box.setStandardButtons(QMessageBox::Ok); break;
    case kButtonsOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case kButtonsYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case kButtonsYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    default: return kIdCancel;
  }
}

QString QtUiServices::chooseFile(bool save, const QString& title, const QStringList& filters,
                                 int* filterRow) {
  QFileDialog dlg(QApplication::activeWindow(), title);
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dlg.setNameFilters(filters);
  if (filterRow && *filterRow >= 1 && *filterRow <= filters.size())
    dlg.selectNameFilter(filters[*filterRow - 1]);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  if (filterRow) *filterRow = static_cast<int>(filters.indexOf(dlg.selectedNameFilter())) + 1;
  return dlg.selectedFiles().front();
}

QString QtUiServices::chooseSaveFile(const QString& title, const QStringList& filters, const QString& proposed) {
  QFileDialog dlg(QApplication::activeWindow(), title);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters(filters);
  if (!proposed.isEmpty()) dlg.selectFile(proposed);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

int QtUiServices::runModal(QDialog& dialog, int /*idd*/) { return dialog.exec(); }

namespace {
QtUiServices qtServices;
UiServices* current = &qtServices;
}  // namespace

UiServices& services() { return *current; }

void setServices(UiServices* replacement) { current = replacement ? replacement : &qtServices; }

int AfxMessageBox(const QString& text, MessageButtons buttons, MessageIcon icon) {
  return services().messageBox(text, buttons, icon);
}

int AfxMessageBox(const QString& text, const QString& caption, MessageButtons buttons, MessageIcon icon) {
  return services().captionedBox(text, caption, buttons, icon);
}

}  // namespace korapp
