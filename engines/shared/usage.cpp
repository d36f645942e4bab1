/*
 * Decides from the argument words whether a program should end at once with its usage line or go
 * on. The printing overload probes standard input, hands the finding to the overload that builds
 * the text, then picks the stream by the returned status. Nothing is printed when that status is
 * -1.
 */
#include "shared/usage.h"

#include <unistd.h>

#include <cstdio>

namespace engines {

namespace {

// Drops the first character unchecked, so word must not be empty. With "SIZE=" known, "-SIZE=" and
// "-SIZE=4000" match, "-SIZE" does not.
bool knownSwitch(std::string_view word, std::initializer_list<SwitchName> switches) {
  const std::string_view name = word.substr(1);
  for (SwitchName s : switches) {
    if (!s.empty() && s.back() == '=') {
      if (name.substr(0, s.size()) == s) return true;
    } else if (name == s) {
      return true;
    }
  }
  return false;
}

}  // namespace

int checkCommandLine(const std::vector<std::string>& args, std::string_view program,
                     std::string_view usage, std::initializer_list<SwitchName> switches,
                     bool stdinIsTerminal, std::string& message) {
  message.clear();
  bool asked = false;
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") asked = true;
  // Settled before the switches are checked, so "-x --help" gives status 0 even when -x is
  // unknown.
  if (asked) {
    message.append("usage: ").append(usage).append("\n");
    return 0;
  }
  bool help = args.empty() && stdinIsTerminal;
  if (!help) {
    for (const std::string& a : args) {
      // A lone "-" passes as an ordinary argument.
      if (a.size() > 1 && a[0] == '-' && !knownSwitch(a, switches)) {
        message.append(program).append(": unknown switch ").append(a).append("\n");
        help = true;
        break;
      }
    }
  }
  if (!help) return -1;
  message.append("usage: ").append(usage).append("\n");
  return 1;
}

int checkCommandLine(const std::vector<std::string>& args, std::string_view program,
                     std::string_view usage, std::initializer_list<SwitchName> switches) {
  std::string message;
  // Without arguments the program asks for its files; where standard input is a terminal, or
  // holds nothing to answer with, the usage line serves better than the questions.
  bool usageInstead = ::isatty(STDIN_FILENO) == 1;
  if (args.empty() && !usageInstead) {
    // Waits until a piped input delivers a byte or ends.
    const int c = std::fgetc(stdin);
    usageInstead = c == EOF;
    if (c != EOF) std::ungetc(c, stdin);
  }
  const int status = checkCommandLine(args, program, usage, switches, usageInstead, message);
  if (status >= 0) std::fputs(message.c_str(), status == 0 ? stdout : stderr);
  return status;
}

}  // namespace engines
