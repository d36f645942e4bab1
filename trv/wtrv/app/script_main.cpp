// wtrv-script [-script FILE] [FILE]: runs WTRV without a display from a
// script (standard input without -script); FILE is the start-up argument.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include "app/application.h"
#include "script/script_runner.h"
#include "shell/main_window.h"

int main(int argc, char** argv) {
  // -h, --help, an unknown switch, or no script on a terminal: the usage line alone
  {
    bool script = false, usage = false;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "-script") {
        script = true;
        ++i;
      } else if (a.size() > 1 && a[0] == '-') {
        usage = true;
      }
    }
    if (usage || (!script && ::isatty(STDIN_FILENO) == 1)) {
      std::fprintf(stderr, "usage: wtrv-script [-script FILE] [FILE]\n");
      return 1;
    }
  }
  // Without a display the driver runs off-screen unless a platform is named.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const QStringList args = QApplication::arguments();
  QString scriptPath, argument;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("-script") && i + 1 < args.size()) {
      scriptPath = args[++i];
    } else if (argument.isEmpty()) {
      argument = args[i];
    } else {
      std::fprintf(stderr, "usage: wtrv-script [-script FILE] [FILE]\n");
      return 1;
    }
  }
  std::ifstream file;
  if (!scriptPath.isEmpty()) {
    file.open(scriptPath.toStdString());
    if (!file) {
      std::fprintf(stderr, "wtrv-script: cannot open %s\n", scriptPath.toLocal8Bit().constData());
      return 1;
    }
  }
  trv::wtrv::Context ctx;
  trv::wtrv::ScriptRunner runner(scriptPath.isEmpty() ? std::cin : file);
  auto window = trv::wtrv::StartWtrv(ctx, runner, argument);
  return runner.run(*window);
}
