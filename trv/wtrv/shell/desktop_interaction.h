// The interaction of the desktop program: real boxes, choosers and dialogs.
#pragma once

#include <QWidget>

#include "shell/interaction.h"

namespace trv::wtrv {

class DesktopInteraction : public Interaction {
 public:
  void message(const QString& text) override;
  void error(const QString& text) override;
  bool askYesNo(const QString& text) override;
  QString chooseFile(bool save, const QString& title, const QString& filter, const QString& directory,
                     const QString& defaultExtension) override;
  int popup(const std::vector<PopupItem>& items) override;
  std::optional<QColor> chooseColour(const QColor& initial) override;
  int runModal(WtrvDialog& dialog) override;
};

}  // namespace trv::wtrv
