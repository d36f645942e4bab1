// The command-file language of TXK2S: parser and writer.
#pragma once

#include <string>

#include "base/engine.h"
#include "settings.h"

namespace trv::txk2 {

// Sets every setting to its default, clears the term tables and marks, then
// reads the command file named by Engine::run.command_file_name (none: only
// the defaults).  Errors end the run: 8 with the line, 9 with the name, 10
// for the order of level-1 terms, an error stop after the other messages.
void parse_command_file(Engine& e, RunSettings& s);

// `allocate_term_record`: the first free record of the table (taken), or
// "Model is too big for the program!" and a stop.
int allocate_term_record(Engine& e, TermTable& table);

// A new record of the table for an ordinary term: the level-1 variable `v`
// times variable `var` of level `lev`.
ModelTerm& add_term(Engine& e, TermTable& table, int v, int lev, int var);

// Empty residual-file names from `resfile_type`.
void default_residual_names(RunSettings& s);

// Writes the run as a command file.
void write_command_file(Engine& e, const RunSettings& s, const std::string& file_name, const NameList& l1_names);
// The text write_command_file writes.
std::string command_file_text(const Engine& e, const RunSettings& s, const NameList& l1_names);

}  // namespace trv::txk2
