// User-interface services of the tests: message boxes answered with OK and recorded,
// choosers cancelled, modal dialogs not run unless a test fills them in.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "korapp/services.h"

namespace korapp_test {

struct RecordingServices : korapp::UiServices {
  std::vector<QString> messages;
  int messageBox(const QString& text, korapp::MessageButtons, korapp::MessageIcon) override {
    messages.push_back(text);
    return korapp::kIdOk;
  }
  QString chooseFile(bool, const QString&, const QStringList&, int*) override { return {}; }
  // Fills in a dialog and answers for it (0 when not set).
  std::function<int(QDialog&, int)> onModal;
  int runModal(QDialog& d, int id) override { return onModal ? onModal(d, id) : 0; }
};

}  // namespace korapp_test
