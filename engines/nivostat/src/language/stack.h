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

}  // namespace nivostat
