// The engines' command-line options and the start-up questions for file names.
#pragma once

#include <string>
#include <vector>

#include "base/engine.h"

namespace trv {

// What the option scan leaves for the rest of the run.
struct ScannedOptions {
  std::vector<std::string> operands;  // arguments after the options
  std::string template_path;          // -r file that holds an MDM creation template
};

// Scans the options with the engine's letters (EngineParams::option_letters)
// and applies each in order.  An unknown letter or a missing argument prints
// its message and the usage line and ends the run (status 1); -e without -m
// ends it with its message.
ScannedOptions scan_options(Engine& e, const std::vector<std::string>& args);

// A file name that fits the 260-byte name fields, else a message and a stop.
const std::string& checked_name(Engine& e, const std::string& name);

// "\nEnter name of MDM file: " until an existing file is named; the tenth
// answer (or the end of input) stops with the engine's no-response code.
void ask_analysis_mdm_name(Engine& e, const char* prompt = "\nEnter name of MDM file: ");

// Asks again (printf `prompt` with the name) while `name` does not exist,
// within the same limit; with no one to ask (standard input not a terminal, no
// response file and no answer waiting) a name that does not exist ends the run
// with code 9 ("%s does not exist").
void ask_until_exists(Engine& e, std::string& name, const char* prompt);

// A file name read from a command file: "\\" separates directories too, and a
// name without a separator is taken in the command file's folder.
std::string command_file_path(const std::string& command, std::string name);

}  // namespace trv
