/*
 * Sorts command-line words for Qt, checks a start-up path and opens the main window on the stored
 * preferences. The first two need no QApplication, so a caller can refuse bad arguments early; the
 * window needs one.
 */
#include "app/application.h"

#include <QStandardPaths>

#include "model/common.h"
#include "prefs/preferences.h"
#include "shell/main_window.h"

namespace trv::wtrv {

// A caller can add a result of 0 or more to its argument index: "--style" is compared as "-style"
// and gives 1, which skips the value too.
int QtSwitchArity(const std::string& word) {
  static const char* const withValue[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                          "-qmljsdebugger", "-style", "-stylesheet", "-session", "-display",
                                          "-geometry", "-title", "-qwindowgeometry", "-qwindowtitle",
                                          "-qwindowicon", "-name"};
  static const char* const alone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  // Qt takes its switches with one or two leading dashes.
  const std::string w = word.rfind("--", 0) == 0 ? word.substr(1) : word;
  for (const char* s : withValue) {
    if (w == s) return 1;
  }
  for (const char* s : alone) {
    if (w == s) return 0;
  }
  return -1;
}

std::string StartupArgumentProblem(const std::string& path) { return FileProblem(path); }

std::string PreferencesPath() {
  // The generic location carries no application name, so every program calling this gets the same
  // file.
  return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/WTRV.ini"))
      .toStdString();
}

std::unique_ptr<MainWindow> StartWtrv(Context& ctx, Interaction& ui, const QString& argument) {
  // The preferences are filled in before the window is constructed with the same context.
  LoadPreferences(ctx.prefs, PreferencesPath());
  auto window = std::make_unique<MainWindow>(ctx, ui, PreferencesPath());
  window->show();
  if (!argument.isEmpty()) window->startupArgument(argument);
  return window;
}

}  // namespace trv::wtrv
