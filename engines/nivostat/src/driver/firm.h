// Front end of the outside recursive-partitioning programs CATFIRM and CONFIRM.
#pragma once

#include <string>

#include "state.h"

namespace nivostat {

// cat_confirm: checks the control deck, writes its cleaned copy (stem + ".dek"), runs the program
// of the mode (1 CATFIRM, 2 CONFIRM) found on the search path with the stem as its argument and
// its standard output on stem + ".024", and assembles the listing stem + ".out" from the deck,
// the console output and the result files the deck asks for. Returns 0, or 1 when the run stopped
// with a message.
int cat_confirm(State& st, int mode, const std::string& deck);

}  // namespace nivostat
