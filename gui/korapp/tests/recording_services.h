// User-interface services of the tests: message boxes answered with OK and recorded,
// choosers cancelled, modal dialogs not run.
#pragma once

#include <QString>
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
  int runModal(QDialog&, int) override { return 0; }
};

}  // namespace korapp_test
