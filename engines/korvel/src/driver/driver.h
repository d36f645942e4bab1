// The engine's run: command line, start-up, the problems of the command file in their phases,
// the ready file and the end of the run.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace korvel {

struct State;

// Runs the engine on the program's arguments (without the program name) and returns the exit
// status: 0 after a normal end, 1 (or the stop's own code) after an error stop.
int korvel87(const std::vector<std::string>& args);

// The same with the console streams given (standard input and output of the run) and the
// channel for messages that cannot go to a report.
int korvel87(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err);

// The early scan of the command file: copies the first group's lines to "for114.tmp" in the
// command file's directory (/CURDIR/; unit 114, left connected) and takes the missing-value
// code, the weighting flag and the multi-level keyword from them. Nothing happens when the
// file cannot be read.
void earlyScan(State& st, const std::string& input);

}  // namespace korvel
