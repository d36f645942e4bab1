// Start-up shared by the program WTRV and the script driver wtrv-script.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "model/context.h"

namespace trv::wtrv {

class Interaction;
class MainWindow;

// Qt's own command-line switches, which QApplication takes: 1 for one followed by a value, 0 for one
// alone, -1 for any other word.
int QtSwitchArity(const std::string& word);
// Why the start-up argument `path` cannot be used (see FileProblem); empty when it can.
std::string StartupArgumentProblem(const std::string& path);
// WTRV.ini in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
std::string PreferencesPath();
// Loads the preferences, creates and shows the main window and hands it the
// start-up argument (may be empty).
std::unique_ptr<MainWindow> StartWtrv(Context& ctx, Interaction& ui, const QString& argument);

}  // namespace trv::wtrv
