// Keyword and value scanning of the command languages: two-letter keywords with a value
// (linf) and parameter values that are numbers or two-letter codes (fnumb).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

struct State;

// The path-diagram option keywords that linf reads; entry 5 (ST) stands for entry 2 (SS).
inline constexpr std::array<std::string_view, 10> kPathOptions = {
    "LU", "SS", "SA", "ND", "ST", "SI", "IN", "UL", "TV", "MI"};

// Two-letter words that fnumb takes in place of a number: matrix forms, moment-matrix
// types and estimation methods.
struct ValueCode {
  std::string_view word;
  int code;
};
inline constexpr std::array<ValueCode, 32> kValueCodes = {{
    {"ZE", 1}, {"DI", 2}, {"SY", 3}, {"SP", 4}, {"SS", 5}, {"PS", 6}, {"IN", 7}, {"FI", 8},
    {"FR", 9}, {"ST", 10}, {"FU", 11}, {"ID", 12}, {"MM", 1}, {"CM", 2}, {"KM", 3}, {"PC", 4},
    {"ZI", 17}, {"IZ", 18}, {"SD", 19}, {"AM", 5}, {"OM", 3}, {"PM", 3}, {"TS", 29}, {"RM", 3},
    {"ML", 0}, {"UL", 1}, {"GL", 2}, {"IV", 26}, {"WL", 4}, {"DW", 5}, {"OF", 0}, {"TM", 3},
}};

// Code of the first two characters of word, or -1 when they are not a value word.
int valueCode(std::string_view word);

// linf: reads a two-letter keyword at pos with an optional "=value".
//   line, len -->   the line (upper case), last column
//   pos      <-->   next column
//   table     -->   the keywords
//   ival     <--    1 without "="; 3 with "=", replaced by the value truncated toward zero
//                   when the value is a number
//   xval     <--    the value (0 when none)
//   word     <--    the keyword read (2 characters)
// Returns the keyword's entry (1-based; entry 5 is returned as 2), 0 when not in table.
int linf(std::string_view line, int& pos, int len, std::span<const std::string_view> table,
         int& ival, double& xval, std::string& word);

// fnumb: the value at pos: a number, or one or two two-letter codes c1[,c2] giving
// c1 + 100*c2. An invalid word is reported as a syntax error and gives the sum so far.
//   pos <-->  next column; a leading "=" or "," is stepped over
double fnumb(State& st, std::string_view line, int& pos, int len);

// upcase with the run's conversion bounds (/L2UP/).
void upcase(const State& st, const std::string& source, std::string& target, int n);

}  // namespace korvel
