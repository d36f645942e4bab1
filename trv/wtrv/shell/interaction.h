// The blocking parts of the user interface (message boxes, file choosers,
// popup menus, the colour chooser, modal dialogs) and the processes the
// program starts.  The desktop program shows real widgets; the script
// driver answers them from its script.
#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

#include "shell/programs.h"

namespace trv::wtrv {

class WtrvDialog;

struct PopupItem {
  int id;
  QString text;
  bool greyed;
};

class Interaction {
 public:
  virtual ~Interaction() = default;
  // Information box titled "WTRV".
  virtual void message(const QString& text) = 0;
  // The same box with the error icon.
  virtual void error(const QString& text) { message(text); }
  // Question box titled "WTRV" with Yes and No (No when closed otherwise); true for Yes.
  virtual bool askYesNo(const QString& text) = 0;
  // The chosen path, or an empty string when cancelled.
  virtual QString chooseFile(bool save, const QString& title, const QString& filter, const QString& directory,
                             const QString& defaultExtension) = 0;
  // The chosen command id, or 0 when the menu was dismissed.
  virtual int popup(const std::vector<PopupItem>& items) = 0;
  virtual std::optional<QColor> chooseColour(const QColor& initial) = 0;
  // Runs an initialised dialog until it closes; its result.
  virtual int runModal(WtrvDialog& dialog) = 0;
  // The programs the front end starts.
  Programs& programs() { return programs_; }

 private:
  Programs programs_;
};

}  // namespace trv::wtrv
