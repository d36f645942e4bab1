// File openers of the engine: named files on free units and byte-stream files.
#pragma once

#include <string>

#include <stdexcept>

#include "state.h"

namespace galvir {

// Kinds of `lfile`: 0 to 2 input (must exist); 55 an SPSS or GVD data file (must exist, byte
// stream); 3 and above output, written beside the old file, which it replaces when complete
// (kind 9 is opened as it stands); kinds 5 and 6 are byte streams, which leave the old file
// as it was when nothing is written to them.
//   name  -->  file name; blank: the unit must already be connected
//   unit  <--> unit used (the first free unit from 10 upwards for a new file)
//   use    --> what an output holds, for the message that refuses a name two outputs share
//              (blank: "output file" and the name)
// Returns 0, or 1 after a message (no file connected, input file missing).
// An output of the problem named as the run's report: the run stops before the report is kept.
struct ReportNamedAsOutput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int lfile(State& st, const std::string& name, int& unit, int kind, const std::string& use = {});

// A complete output of a finished problem: written out (IoError on a failed write) and held,
// connected, until the run ends, so that a later failure (a report that cannot be written)
// leaves its earlier file as it was. A later problem that names the file again finds it closed.
void holdOutput(State& st, int unit);
// Closes the held output unit (its file replaces the earlier one).
void releaseHeld(State& st, int unit);

// Opens a byte-stream file on a unit; nothing when the unit is already open. Relative names
// are taken in the command file's folder. Returns 0.
int openbin(State& st, int unit, const std::string& name);

// The path a file name of the command file stands for: names without a folder are taken in
// the command file's folder; "\" separates folders like "/".
std::string filePath(const State& st, const std::string& name);
// scratchFile: path of the scratch file `name` in the run's scratch folder.
std::string scratchFile(const State& st, const std::string& name);

}  // namespace galvir
