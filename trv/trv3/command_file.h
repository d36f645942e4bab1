// The command-file language of TRV3S: parser, writer and the small routines
// they share.
#pragma once

#include <string>
#include <string_view>

#include "base/engine.h"
#include "settings.h"

namespace trv::trv3 {

// Sets the defaults of a pass and reads the command file named by
// Engine::run.command_file_name (none: only the defaults).  Errors end the
// run: 8 with the line, 9 with the name, 10 for the order of level-1 terms,
// an error stop after the other messages.
void parse_command_file(Engine& e, RunSettings& s);

// Stores the comma-separated names of `list` (at most 12) as the exploratory
// variables of coefficient `coef` of block `block` at `level` (2 or 3).
void parse_extra_variables(Engine& e, RunSettings& s, int coef, int level, int block, std::string_view list,
                           const NameList& names, int count);

// M categories of a multinomial (M - 1 equation blocks) or ordinal run (the
// threshold slots THOLD2 .. THOLD(M-1) in the model).
void make_category_tables(Engine& e, RunSettings& s, int m);

// Level-1 names beginning "THOLD" are reserved for ordinal runs.
void check_reserved_names(Engine& e, const RunSettings& s);

// Empty residual-file names from `resfile_type`.
void default_residual_names(RunSettings& s);

// Which name the LEVEL1: line gives the outcome.
enum class OutcomeName { as_specified, current_index };

// Writes the run as a command file (created "w+").
void write_command_file(Engine& e, const RunSettings& s, const std::string& file_name, const NameList& l1_names,
                        OutcomeName outcome = OutcomeName::as_specified);
// The text write_command_file writes.
std::string command_file_text(const Engine& e, const RunSettings& s, const NameList& l1_names,
                              OutcomeName outcome = OutcomeName::as_specified);

}  // namespace trv::trv3
