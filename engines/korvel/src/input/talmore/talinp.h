// The input of one plain-language (TALMORE) problem.
#pragma once

#include <cstdint>
#include <string>

namespace korvel {

struct State;

// talinp: reads a plain-language problem sentence by sentence, for all its groups, and sets up
// the state the matrix language builds (dimensions, patterns, moments, labels).
//   ntot     <--  work-array elements the model needs
//   ridge    <--  1 when the RO option was given
//   balance  <--  work-array elements left over (negative: the work array is too small)
//   kind    <-->  kind of the problem's first sentence, classified by the driver
//   line, pos, len <-->  the line buffer with that sentence
//   dataUnit <-->  the data unit of that sentence
//   records  <--  4-byte words of relationship records plus one (0: no model)
//   modelMode <-- 1 when the default model was built
//   estimate <--  1
//   ix       <--  work-array element of the order array (the selection of the model's
//                 observed variables follows its first /PARM/ word 2 + word 3 integers)
// Returns 0 when the problem was read and set up, 1 after a fatal message.
int talinp(State& st, int64_t& ntot, int& ridge, int64_t& balance, int& kind, std::string& line,
           int& pos, int& len, int& dataUnit, int& records, int& modelMode, int& estimate,
           int64_t& ix);

}  // namespace korvel
