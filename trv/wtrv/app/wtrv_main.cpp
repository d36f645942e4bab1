// WTRV: the front end of the hierarchical-model engines.
//   WTRV [FILE]   FILE: an MDM file or a command file to open at start-up
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/application.h"
#include "shell/desktop_interaction.h"
#include "shell/main_window.h"
#include "shared/interrupt_cleanup.h"

namespace {

constexpr const char* kUsage = "usage: WTRV [FILE]   (FILE: an MDM file or a WTRV command file)\n";

}  // namespace

int main(int argc, char** argv) {
  // a console that stops reading and a file-size limit fail the write (a save keeps the earlier file)
  engines::ignoreWriteSignals();
  // The switches and the file are checked before anything is shown.
  std::string argument;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (const int arity = trv::wtrv::QtSwitchArity(a); arity >= 0) {
      i += arity;  // for QApplication
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "WTRV: unknown option %s\n%s", a.c_str(), kUsage);
      return 1;
    }
    // A name with blanks given without quotes arrives in pieces.
    argument += (argument.empty() ? "" : " ") + a;
  }
  if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
    argument = argument.substr(1, argument.size() - 2);
  }
  if (!argument.empty()) {
    const std::string problem = trv::wtrv::StartupArgumentProblem(argument);
    if (!problem.empty()) {
      std::fprintf(stderr, "WTRV: cannot open %s: %s\n", argument.c_str(), problem.c_str());
      return 1;
    }
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  trv::wtrv::Context ctx;
  trv::wtrv::DesktopInteraction ui;
  auto window = trv::wtrv::StartWtrv(ctx, ui, QString::fromLocal8Bit(argument.c_str()));
  return QApplication::exec();
}
