// The ready file left for the application that started the run.
#pragma once

#include <string>

#include "state.h"

namespace korvel {

inline constexpr const char* kReadyFileName = "KORREADY.FIL";

// Path of the ready file: the input's directory followed by "KORREADY.FIL".
std::string readyFileName(const std::string& inputName);

// Writes the ready file (unit 80, always created new; a file of that name in another case is
// removed first).
//   runStatus  -->  the run status; 9 replaces it when nonIdent is set and modelMode is 0
//   nonIdent   -->  non-identification index of the results phase
//   modelMode  -->  model mode of the problem
void writeReady(State& st, const std::string& inputName, int runStatus, int nonIdent,
                int modelMode);

}  // namespace korvel
