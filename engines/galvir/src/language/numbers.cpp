#include "language/numbers.h"

#include "driver/messages.h"
#include "driver/statements.h"
#include "language/lexicon.h"
#include "language/text.h"
#include "shared/scan.h"

namespace galvir {

using text::at;
using text::skipBlanks;

namespace {

// End of a number token starting at p: the next blank, "," or "-" (from the second character
// on). A "-" right after an exponent letter belongs to the number (1.5E-3).
int tokenEnd(const std::string& stmt, int p, int len) {
  int q = p + 1;
  while (q <= len) {
    const char c = at(stmt, q);
    if (c == ' ' || c == ',') break;
    if (c == '-') {
      const char e = text::up(at(stmt, q - 1));
      const bool exponent = (e == 'E' || e == 'D') && q - 1 > p && !text::isLetter(at(stmt, p));
      if (!exponent) break;
    }
    ++q;
  }
  return q;
}

}  // namespace

double fnum(State& st, const std::string& stmt, int& pos, int len, int& status, std::string_view keyword) {
  status = 0;
  if (pos > len) return st.lex.lastNumber;
  if (at(stmt, pos) == '=' || at(stmt, pos) == ',') ++pos;
  skipBlanks(stmt, pos, len);
  if (pos > len) return st.lex.lastNumber;

  const int q = tokenEnd(stmt, pos, len);
  const std::string token = text::part(stmt, pos, q - 1);
  double value = st.lex.lastNumber;
  if (engines::rconv(std::string_view(token), value)) {
    st.lex.lastNumber = value;
    pos = q;
    skipBlanks(stmt, pos, len);
    return value;
  }
  const int code = valueWord(text::part(stmt, pos, pos + 1));
  if (code >= 0) {
    st.lex.lastNumber = code;
    while (pos <= len && at(stmt, pos) != ' ' && at(stmt, pos) != '=') ++pos;
    return code;
  }
  const std::string shown = keyword.empty() ? token.substr(0, 127) : std::string(keyword) + "=" + token.substr(0, 127);
  message(st, Tag::Syntax, "A NON-VALID VALUE SPECIFIED: " + shown, 102,
          {CodeAt::NextLine, 26});
  status = 1;
  pos = q;
  skipBlanks(stmt, pos, len);
  return st.lex.lastNumber;
}

int fread(State& st, std::string& buf, int& pos, int& len, std::string& format, int unit, int mode,
          int capacity) {
  constexpr int kFormatLine = 127;
  constexpr int kMaxLines = 5;
  format.clear();
  if (readc(st, buf, pos, len, unit, mode) != 0) return 1;
  skipBlanks(buf, pos, len);
  if (at(buf, pos) == '*') return 0;  // free format
  if (at(buf, pos) != '(') {
    if (unit != st.lunits.input) backspace(st, unit);
    return 0;
  }
  int depth = 0;
  int lines = 0;
  std::string line = text::part(buf, pos, len);
  for (;;) {
    line = line.substr(0, kFormatLine);
    for (char c : line) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
    }
    if (!format.empty()) format.resize(static_cast<size_t>(lines) * kFormatLine, ' ');
    format += line;
    ++lines;
    if (depth <= 0) {
      pos = len + 1;
      return 0;
    }
    // the next line would not fit the format area given
    if (lines >= kMaxLines || (lines + 1) * kFormatLine > capacity) break;
    if (readc(st, buf, pos, len, unit, mode) != 0) return 1;
    line = text::part(buf, 1, len);
  }
  report(st, "");
  report(st, "");
  report(st, " F_A_T_A_L  E_R_R_O_R: PARENTHESIS DO NOT MATCH IN FORMAT.");
  report(st, std::string(23, ' ') + "PROGRAM STOPPED. ERROR CODE 408");
  pos = len + 1;
  return 1;
}

}  // namespace galvir
