/*
 * Cuts words from a command line and turns them into table entries and numbers, with pos as a
 * 1-based column carried from one call to the next. Keywords are looked up in the caller's table,
 * while parameter values are tried as numbers first and only then as two-letter codes.
 */
#include "input/scanning.h"

#include <algorithm>

#include "output/messages.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel {

int valueCode(std::string_view word) {
  std::string key(word.substr(0, std::min<std::size_t>(word.size(), 2)));
  // Padding gives a one-letter word a blank second character, so it matches none of the two-letter
  // entries.
  key.resize(2, ' ');
  for (const ValueCode& v : kValueCodes)
    if (v.word == key) return v.code;
  return -1;
}

int linf(std::string_view line, int& pos, int len, std::span<const std::string_view> table,
         int& ival, double& xval, std::string& word) {
  ival = 1;
  xval = 0.0;
  char term = ' ';
  engines::nxtwd(line, pos, len, word, 2, "= ", term);
  const auto found = std::find(table.begin(), table.end(), std::string_view(word));
  if (found == table.end()) return 0;
  int entry = static_cast<int>(found - table.begin()) + 1;
  if (entry == 5) entry = 2;  // ST reads as SS
  // ival stays 3 when the text after the sign is not a number; SA=2.7 gives ival 2 and xval 2.7.
  if (term == '=') {
    ival = 3;
    std::string value;
    char valueTerm = ' ';
    engines::nxtwd(line, pos, len, value, 8, ", ", valueTerm);
    double x = 0.0;
    if (engines::rconv(value, 8, x)) {
      xval = x;
      ival = engines::itrunc(x);
    }
  }
  return entry;
}

double fnumb(State& st, std::string_view line, int& pos, int len) {
  constexpr int kWidth = 16;
  double sum = 0.0;
  double place = 1.0;
  double sign = 1.0;
  const auto charAt = [&](int col) {
    return col >= 1 && col <= len && col <= static_cast<int>(line.size()) ? line[col - 1] : ' ';
  };
  std::string word;
  char term = ' ';
  int length = 0;
  const auto nextWord = [&] {
    engines::nxtwd(line, pos, len, word, kWidth, ";, ", term);
    engines::justl(word, kWidth, length);
  };
  for (;;) {
    if (charAt(pos) == '=' || charAt(pos) == ',') ++pos;
    if (pos > len) return sum;
    nextWord();
    if (length == 1 && word[0] == '-') {
      sign = -1.0;
      nextWord();
    }
    upcase(st, word, word, kWidth);
    double x = 0.0;
    if (engines::rconv(word, kWidth, x)) return sign * x;
    const int code = valueCode(word);
    if (code < 0) {
      er(st, 2, 10, "A non-valid value specified: " + word.substr(0, static_cast<std::size_t>(length)));
      return sum;
    }
    sum += place * code;
    place *= 100.0;
    // place is 100 after the first code and 10000 after the second, so a third is never read:
    // SY,FI gives 3 + 100*8 = 803.
    if (term != ',' || place > 1000.0) return sum;
  }
}

void upcase(const State& st, const std::string& source, std::string& target, int n) {
  engines::upcase(source, target, n, {st.l2up.low, st.l2up.high, st.l2up.offset});
}

}  // namespace korvel
