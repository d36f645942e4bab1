// The console box of an engine's error stop, naming the output file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engines {

// Ten lines: an empty line, the framed "ERROR STOP TO PROGRAM" text with the first 55
// characters of outputName (trailing blanks removed first), an empty line.
std::vector<std::string> stopBox(std::string_view outputName);

}  // namespace engines
