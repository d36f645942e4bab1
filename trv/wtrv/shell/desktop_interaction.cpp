/*
 * Answers the Interaction calls with real Qt dialogs and menus, which block in their own event
 * loops until the user is done. A dismissed chooser, menu or question comes back as a neutral
 * value: an empty string, 0, no colour or false. The focused widget or the active window serves as
 * parent of the boxes.
 */
#include "shell/desktop_interaction.h"

#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include "dialogs/wtrv_dialog.h"

namespace trv::wtrv {

void DesktopInteraction::message(const QString& text) {
  QMessageBox::information(QApplication::focusWidget(), QStringLiteral("WTRV"), text);
}

void DesktopInteraction::error(const QString& text) {
  QMessageBox::critical(QApplication::focusWidget(), QStringLiteral("WTRV"), text);
}

bool DesktopInteraction::askYesNo(const QString& text) {
  // No is the default button, so only an explicit Yes gives true.
  return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("WTRV"), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString DesktopInteraction::chooseFile(bool save, const QString& title, const QString& filter, const QString& directory,
                                       const QString& defaultExtension) {
  QFileDialog dialog(QApplication::activeWindow(), title, directory, filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // Qt adds this suffix only to a name typed without one.
  if (!defaultExtension.isEmpty()) dialog.setDefaultSuffix(defaultExtension);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

int DesktopInteraction::popup(const std::vector<PopupItem>& items) {
  QMenu menu;
  for (const PopupItem& item : items) {
    QAction* a = menu.addAction(item.text);
    a->setData(item.id);
    a->setEnabled(!item.greyed);
  }
  QAction* chosen = menu.exec(QCursor::pos());
  // Item ids must not be 0, since 0 stands for a dismissed menu.
  return chosen ? chosen->data().toInt() : 0;
}

std::optional<QColor> DesktopInteraction::chooseColour(const QColor& initial) {
  const QColor c = QColorDialog::getColor(initial, QApplication::activeWindow());
  if (!c.isValid()) return std::nullopt;
  return c;
}

int DesktopInteraction::runModal(WtrvDialog& dialog) { return dialog.exec(); }

}  // namespace trv::wtrv
