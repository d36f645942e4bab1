// Report messages: the tagged message line and the error stop.
#pragma once

#include <string_view>

#include "state.h"

namespace korvel {

// Writes one tagged message line to the report and the console.
//   printMode -->  0 warning tag, 2 the tag the code selects, other values print nothing
//   code      -->  tens digit 0 fatal, 1 syntax; units digit 0/1 first line, 2/3 continuation;
//                  code 10 counts one syntax error (in every print mode)
//   length    -->  characters of text to use (at most 128; none when negative)
// Returns 1 for codes 1 and 3 (the caller takes its stop path), else 0.
int er(State& st, int printMode, int code, int length, std::string_view text);

// An error text for the user when no console window shows it (window mode): written to
// standard error.
void windowError(const State& st, std::string_view text);

// The whole text, however long (a message that names a long path is not cut).
int er(State& st, int printMode, int code, std::string_view text);

// Thrown by erstop; the driver catches it, closes the run's files and exits with status 1.
struct ErrorStop {
  int status = 1;
};

// The error stop: shows the stop box on the console (when a console is wanted), removes the
// scratch files of the estimators and ends the run (throws ErrorStop). The caller has written
// the reason into the report before.
[[noreturn]] void erstop(State& st);

namespace twolevel {

// The error stop of the two-level routines: connects the report file (msemfiles.output) to
// unit 3 when no unit holds it, points the user at it on the console (when a console is
// wanted), deletes the two-level scratch files ("for87.tmp", "for109.tmp", "mvr.tmp",
// "ids.tmp", "wrk.tmp", "for114.tmp" to "for116.tmp", on units 87 and 109 to 116) and ends
// the run with status 1 (throws ErrorStop). The caller has written the reason into the report.
[[noreturn]] void erstop(State& st);

}  // namespace twolevel

}  // namespace korvel
