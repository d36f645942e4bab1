// The ready file left for the application that started the run.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace korvel {

inline constexpr const char* kReadyFileName = "KORREADY.FIL";

// Path of the ready file: the input's directory followed by "KORREADY.FIL".
std::string readyFileName(const std::string& inputName);

// The lines of the ready file of the run as it stands (the missing-data scratch file, unit 97,
// is read for them).
//   runStatus  -->  the run status; 9 replaces it when nonIdent is set and modelMode is 0
//   nonIdent   -->  non-identification index of the results phase
//   modelMode  -->  model mode of the problem
std::vector<std::string> readyLines(State& st, int runStatus, int nonIdent, int modelMode);

// The lines of a run that did not finish: run status 8, nothing else.
std::vector<std::string> unfinishedLines();

// Puts the ready file in place whole: written beside it under a name of its own, then renamed
// over it (a file of that name in another case is removed first), so that a run killed at any
// moment leaves either the earlier file or this one. IoError when it cannot be written.
void placeReady(const std::string& path, const std::vector<std::string>& lines);

// readyLines placed as the ready file beside the input.
void writeReady(State& st, const std::string& inputName, int runStatus, int nonIdent,
                int modelMode);

}  // namespace korvel
