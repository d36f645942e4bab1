// Command files of TRVN2 and TRVN: the parser of the keyword lines with the
// nested LEVEL1:/LEVEL2:/LEVEL3: model lines, and the writer of "newcmd.nvq".
#pragma once

#include <string>

#include "base/engine.h"
#include "settings.h"

namespace trv::trvn {

// `parse_command_file`: resets the run settings and the "given" marks, then
// reads the command file named on the command line (none: defaults only).
// Keywords and the words of values are read without regard to case.
void parse_command_file(Engine& e, const Variant& v, RunSettings& s);

// The text of a complete command file of the run.
std::string command_file_text(const Engine& e, const Variant& v, const RunSettings& s);

// `write_command_file`: the run's specification as `file_name`.
void write_command_file(Engine& e, const Variant& v, const RunSettings& s, const std::string& file_name);

}  // namespace trv::trvn
