// Small text helpers of the plain-language readers: one-based columns of a line, names as
// 8-character right-adjusted fields.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "shared/characters.h"

namespace korvel::talmore {

// Character at one-based column col of line(1:len); blank outside.
inline char column(std::string_view line, int col, int len) {
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<size_t>(col - 1)];
}

// line(from:to), blank outside line(1:len).
inline std::string columns(std::string_view line, int from, int to, int len) {
  std::string out;
  for (int c = from; c <= to; ++c) out += column(line, c, len);
  return out;
}

inline std::string trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The name as a label: its first 8 characters, right-adjusted in 8 (blanks first); a character
// of UTF-8 counts one.
inline std::string label8(std::string_view name) { return engines::labelField(name, 8, true); }

// Whether a name has more characters than a label keeps.
inline bool longerThanLabel(std::string_view name) { return engines::characterCount(trimmed(name)) > 8; }

}  // namespace korvel::talmore
