// wtrv-script [-script FILE] [FILE]: runs WTRV without a display from a
// script (standard input without -script); FILE is the start-up argument.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <unistd.h>

#include "app/application.h"
#include "model/common.h"
#include "script/script_runner.h"
#include "shell/main_window.h"
#include "shared/interrupt_cleanup.h"

namespace {

constexpr const char* kUsage = "usage: wtrv-script [-script FILE] [FILE]\n";
// A script is a short text: a larger file, or a device, is not one.
constexpr std::size_t kScriptLimit = 16u << 20;
constexpr std::size_t kLineLimit = 65536;

int usage(const char* problem = nullptr) {
  if (problem != nullptr) std::fprintf(stderr, "wtrv-script: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 1;
}

// Reads the whole script from `file`; false when it is larger than the limit or unreadable.
bool readScript(std::FILE* file, std::string& text) {
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, n);
    if (text.size() > kScriptLimit) return false;
  }
  return std::ferror(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // a console that stops reading and a file-size limit fail the write (a save keeps the earlier file)
  engines::ignoreWriteSignals();
  // The switches, the script and the start-up file are checked before the application starts.
  std::string scriptPath, argument;
  bool script = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-script") {
      if (i + 1 >= argc || script) return usage();
      script = true;
      scriptPath = argv[++i];
    } else if (const int arity = trv::wtrv::QtSwitchArity(a); arity >= 0) {
      i += arity;  // for QApplication
    } else if (a.size() > 1 && a[0] == '-') {
      const std::string problem = "unknown option " + a;
      return usage(problem.c_str());
    } else if (argument.empty()) {
      argument = a;
    } else {
      return usage();
    }
  }
  std::string text;
  if (script) {
    const std::string problem = trv::wtrv::FileProblem(scriptPath);
    if (problem == "no such file") {
      std::fprintf(stderr, "wtrv-script: cannot open %s\n", scriptPath.c_str());
      return 1;
    }
    std::FILE* file = problem.empty() ? trv::wtrv::OpenFileHandle(scriptPath, false) : nullptr;
    const bool read = file != nullptr && readScript(file, text);
    if (file != nullptr) std::fclose(file);
    if (!read) {
      std::error_code ec;
      if (std::filesystem::is_directory(scriptPath, ec))
        std::fprintf(stderr, "wtrv-script: %s is a folder, not a script file\n", scriptPath.c_str());
      else
        std::fprintf(stderr, "wtrv-script: %s is not a script file (a regular file of at most 16 MB)\n",
                     scriptPath.c_str());
      return 1;
    }
  } else {
    // Standard input: not a terminal, and not empty.
    if (::isatty(STDIN_FILENO) == 1) return usage();
    if (!readScript(stdin, text)) return usage("the script on standard input is not text of at most 16 MB");
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return usage("no script on standard input");
  }
  // Lines of any length are refused rather than cut.
  {
    std::size_t line = 1, start = 0;
    for (std::size_t end; start <= text.size(); start = end + 1, ++line) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end - start > kLineLimit) {
        std::fprintf(stderr, "wtrv-script: script line %zu is longer than %zu bytes\n", line, kLineLimit);
        return 1;
      }
    }
  }
  if (!argument.empty()) {
    const std::string problem = trv::wtrv::StartupArgumentProblem(argument);
    if (!problem.empty()) {
      std::fprintf(stderr, "wtrv-script: cannot open %s: %s\n", argument.c_str(), problem.c_str());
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
  std::istringstream in(text);
  trv::wtrv::Context ctx;
  trv::wtrv::ScriptRunner runner(in);
  auto window = trv::wtrv::StartWtrv(ctx, runner, QString::fromLocal8Bit(argument.c_str()));
  return runner.run(*window);
}
