// The program driver of galvir27: command line, workspace, banner, files, the problems, the
// ready file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace galvir {

inline constexpr long long kDefaultSize = 8192;       // workspace, in units of 1024 doubles
inline constexpr long long kSizeStep = 524288;        // doubles given up per failed allocation
inline constexpr const char* kReadyFile = "GALREADY.FIL";

// 1 when "-" followed by `sw` occurs in `word` (case-sensitive), else 0. For "GVDFILE",
// `position` becomes the 1-based position after the "=" that follows the switch, 0 if none.
int ichkarg(std::string_view word, std::string_view sw, int& position);

// Runs galvir27 on the arguments after the program name. Returns the exit status: 0 after a
// normal end, 1 after a stop with an error.
int galvirMain(State& st, const std::vector<std::string>& args);

}  // namespace galvir
