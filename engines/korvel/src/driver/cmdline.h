// The command line: the two file names, the work-array size and the switch words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace korvel {

struct CommandLine {
  static constexpr int64_t kDefaultSizeK = 8192;  // units of 1024 doubles

  std::vector<std::string> words;  // the six command words (192 characters each)
  int count = 0;                   // non-blank words
  std::string input;               // word 1 without trailing blanks
  std::string output;              // word 2 without trailing blanks
  int64_t sizeK = kDefaultSizeK;   // "-SIZE=" value
  bool sizeError = false;          // "-SIZE=" without an integer after it
  bool nameTooLong = false;        // word 1 or 2 longer than 192 characters
  // switches
  bool dump = false, empty = false, nwin = false, noiter = false, ipTest = false,
       nostart = false, noscale = false, plots = false, nocon = false;

  // Requested work-array size in doubles; beyond WorkArray::kMaxCount when the value does not
  // fit (the allocation then fails).
  int64_t requestedDoubles() const;
};

// Splits the program's arguments into the command words and reads the size and the switches.
// Switches and "-SIZE=" are looked for only in words 3 to 6 that begin with "-": the file
// names are never scanned.
CommandLine readCommandLine(const std::vector<std::string>& args);

// Applies the switches to the run's common areas (/IDUMP/, /OPTS/, /NOSCALE/, the window flag
// and the console unit).
void applySwitches(State& st, const CommandLine& cl);

}  // namespace korvel
