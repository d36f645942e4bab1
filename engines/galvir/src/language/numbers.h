// Numbers, value words and record formats of the command language.
#pragma once

#include <string>
#include <string_view>

#include "state.h"

namespace galvir {

// fnum: the next number or value word of a statement.
//   pos    <-->  scan position; a leading "=" or "," is stepped over; on return behind the
//                token and the blanks after it (a value word: at the next blank or "=")
//   status <--   0, or 1 after the non-valid value message (ERROR CODE 102)
// Returns the number (a value word's code); when pos is past len, or after an error, the
// value of the previous call. With `keyword` the message names it with the value ("IT=abc").
double fnum(State& st, const std::string& stmt, int& pos, int len, int& status, std::string_view keyword = {});

// fread: reads a record format from the next line(s) of `unit`.
//   format   <--  the format (blank: none, or free format after "*"); each line takes
//                 127 characters; at most `capacity` characters (127 or 640) are stored
//   mode      --> reading mode of readc
// A line that is not a format is given back to the file (read again as data) unless it
// came from the command file, where it stays in the statement buffer (buf, pos, len).
// Returns 0 (format read, or none), 1 after ERROR CODE 408 or an end of file.
int fread(State& st, std::string& buf, int& pos, int& len, std::string& format, int unit, int mode,
          int capacity = 127);

}  // namespace galvir
