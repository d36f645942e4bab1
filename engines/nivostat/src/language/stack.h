// Word stack and lexical scanning of the model statements.
#pragma once

#include <string>
#include <vector>

#include "state.h"

namespace nivostat {

inline constexpr char kProtectedBlank = static_cast<char>(176);
inline constexpr char kProtectedStar = static_cast<char>(177);

// path: the next significant line of the statements unit (2), echoed to the output unless the
// statements are the scratch copy of a GVD run. Returns false at the end of the statements
// (end of file or a "/*" line). Stops the run on a line longer than 127 characters.
bool path(State& st, std::string& line);

// stack: reads the rest of the statements unit into st.chnam (words of at most 16 characters)
// and the title (when a TITLE line gives text). Errors stop the run.
//   capacity -->  maximum number of words
void stack(State& st, int capacity = kWordLimit);

// Upper-case copy with control characters blanked.
std::string upper(std::string_view s);

// digitf: true for "0" to "9".
bool digitf(char c);

// convert: NULs of the trimmed field become blanks, the non-blank characters are packed together
// (at most 30) and capitalised, and the result is written back blank-padded or cut to the
// field's length.
void convert(std::string& field);

// getch: one character from the console (the first of an answer line, blank for an empty one)
// and its code. False at the end of the console input.
bool getch(State& st, char& c, int& code);

// getkey: as getch, but a first code of 0 (an extended key) reads a second character and gives
// 1000 plus its code.
bool getkey(State& st, int& code);

}  // namespace nivostat
