// Command files (keyword:value lines): the parser and the writer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "model/command_lines.h"
#include "model/model_spec.h"

namespace trv {

struct Engine;

// Reads the command file named by Engine::run.command_file_name into `m`:
// sets the defaults and markers, reads every line, then fills the default
// residual file names and applies the resolution rules.  Without a command
// file name it only sets the defaults.  Errors end the run with the messages
// and codes of the language (8 with the line number, 9, 10, or an error stop).
// The model arrays must have been allocated (allocate_model_arrays).
void parse_command_file(Engine& e, ModelSpec& m);

// The same on the bytes of a command file held in memory.
void parse_command_text(Engine& e, ModelSpec& m, std::string_view text);

// Fills empty residual file names from `resfile_type`.
void default_residual_names(ModelSpec& m);

// Which outcome name the writer puts on the LEVEL1: line.
enum class WrittenOutcome {
  as_specified,    // `outcome_name` (the outcome column's name while it is empty)
  current_column,  // the name of column `outcome_var` (next plausible-value pass)
};

// Writes `m` as a command file named `file_name`, creating or replacing it;
// `l1_names` is the level-1 name table.  `full` 1 is the form written before a
// nonlinear or heterogeneous-variance estimation, 0 the form after a linear
// run and for the next plausible-value pass; the record keeps the model as
// specified, so both write the same lines.
void write_command_file(Engine& e, const ModelSpec& m, const std::string& file_name, const NameList& l1_names,
                        int full, WrittenOutcome outcome = WrittenOutcome::as_specified);

// The text that write_command_file writes.
std::string command_file_text(const Engine& e, const ModelSpec& m, const NameList& l1_names,
                              WrittenOutcome outcome = WrittenOutcome::as_specified);

}  // namespace trv
