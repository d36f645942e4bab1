// The usage line and the check of switch words on an engine's command line.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace engines {

// A switch word as the program knows it, without its "-". A name ending in "=" takes a value
// after it ("SIZE=" matches "-SIZE=4000"); otherwise the word must match in full.
using SwitchName = std::string_view;

// Checks the command line before anything is opened: -h or --help prints "usage: LINE" on
// standard output and asks to end with status 0; with no arguments while standard input is a
// terminal, or is at its end, the usage goes to standard error (status 1), and so does a word
// that starts with "-" and is none of the switches, after naming it. Returns the exit status to end with, or -1 to
// go on.
int checkCommandLine(const std::vector<std::string>& args, std::string_view program,
                     std::string_view usage, std::initializer_list<SwitchName> switches);

// The same, with the terminal test given and the text returned instead of printed (for tests).
int checkCommandLine(const std::vector<std::string>& args, std::string_view program,
                     std::string_view usage, std::initializer_list<SwitchName> switches,
                     bool stdinIsTerminal, std::string& message);

}  // namespace engines
