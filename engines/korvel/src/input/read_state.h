// The reading state of a data line (fread's buffer of a separate data file and how its values
// are given), apart from the card reader so that the run's state can keep one.
#pragma once

#include <string>

namespace korvel {

// fread's reading state for one data line: the buffer of a separate data file, how the
// values are given, and whether the file has ended. Reset (default) for every new line.
struct ReadState {
  std::string line;  // statement buffer of a separate file (the command input uses the caller's)
  int pos = 1;
  int len = 0;
  int form = 0;      // 0 not known yet, 1 free form, 2 under a format
  int end = 0;       // 1 once a separate file has ended
  long long leftOver = 0;  // the values of the last read that the end of a separate file cut
  bool plain = false;  // line holds a whole record with nothing after the statement
};

}  // namespace korvel
