// The run of nivostat7: command line, problems of one statements file, the end boxes.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace nivostat {

// Runs the program with the arguments after the program name; returns the exit status
// (0 after a normal end, 1 after an error stop). in and out are the console.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out);

}  // namespace nivostat
