#include "app/application.h"

#include <QStandardPaths>

#include "model/common.h"
#include "prefs/preferences.h"
#include "shell/main_window.h"

namespace trv::wtrv {

std::string StartupArgumentProblem(const std::string& path) { return FileProblem(path); }

std::string PreferencesPath() {
  return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/WTRV.ini"))
      .toStdString();
}

std::unique_ptr<MainWindow> StartWtrv(Context& ctx, Interaction& ui, const QString& argument) {
  LoadPreferences(ctx.prefs, PreferencesPath());
  auto window = std::make_unique<MainWindow>(ctx, ui, PreferencesPath());
  window->show();
  if (!argument.isEmpty()) window->startupArgument(argument);
  return window;
}

}  // namespace trv::wtrv
