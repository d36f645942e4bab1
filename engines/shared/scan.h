// Keyword, word and number scanning shared by the engines: the word scanner, number
// conversion, left adjustment, upper case, and the command-line words and switches.
//
// Lines are scanned with one-based columns: POS is the next column, LEN the last one;
// columns after LEN (or past the end of the string) count as blanks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engines {

// Upper-case conversion bounds of an engine: codes low..high are lowered by offset.
struct CaseBounds {
  int low = 97;     // "a"
  int high = 122;   // "z"
  int offset = 32;
  bool blankControls = false;  // codes 0..31 become blanks
};

// Double to int, truncated toward zero; values outside the int range saturate, NaN gives 0.
int itrunc(double x);

// nxtwd: cuts the next word off line(pos:len).
//   line   -->  the line
//   pos   <-->  next column; moved behind the word, its delimiter and the blanks after them
//   len    -->  last significant column
//   word  <--   nw characters: the word right-aligned (cut to its first nw characters)
//   nw     -->  used width of the word
//   delims -->  delimiters: the characters up to and including the first blank (none
//               when delims holds no blank)
//   term  <--   the delimiter that ended the word ("^" for "**"), blank when none
void nxtwd(std::string_view line, int& pos, int len, std::string& word, int nw,
           std::string_view delims, char& term);

// rconv: reads a number in free format from text(1:n); characters outside the printable
// range are blanked in text itself. Returns true and sets x when accepted; x keeps its
// value on rejection.
bool rconv(std::string& text, int n, double& x);
// The same, text left as it is.
bool rconv(std::string_view text, double& x);

// plainNumber: the common case of rconv in one pass: a number of at most 19 digits whose
// value is exact to a single rounding ([sign]digits[.digits][E|D[sign]digits]) at from,
// followed by a blank or by end. Returns the position after it with x set to the value
// rconv gives; nullptr (x untouched) when the text is anything else, which rconv then
// decides.
// Exact powers of ten: a mantissa below 2^53 times or divided by one of them is rounded once,
// so the result is the correctly rounded value of the text, as from_chars gives it.
inline constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// kControlsEnd: a control character but NUL ends the number as a blank does (the blanks of raw
// data, engines/shared/plain_data.h).
template <bool kControlsEnd>
[[gnu::always_inline]] inline const char* plainNumberEndingAt(const char* from, const char* end,
                                                              double& x) {
  const char* p = from;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t mantissa = 0;
  int digitCount = 0;
  int fraction = 0;
  const auto digits = [&] {
    for (; p < end; ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
    }
  };
  const char* first = p;
  digits();
  digitCount = static_cast<int>(p - first);
  if (p < end && *p == '.') {
    first = ++p;
    digits();
    fraction = static_cast<int>(p - first);
    digitCount += fraction;
  }
  if (digitCount == 0 || digitCount > 19) return nullptr;
  int power = -fraction;
  if (p < end && (*p == 'E' || *p == 'e' || *p == 'D' || *p == 'd')) {
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    const char* const exponentFrom = p;
    int exponent = 0;
    for (; p < end && *p >= '0' && *p <= '9' && p - exponentFrom < 4; ++p)
      exponent = exponent * 10 + (*p - '0');
    if (p == exponentFrom) return nullptr;
    power += negativeExponent ? -exponent : exponent;
  }
  if (p < end && (kControlsEnd ? static_cast<unsigned char>(*p - 1) >= ' ' : *p != ' ')) return nullptr;
  if (mantissa > (uint64_t{1} << 53) || power < -22 || power > 22) return nullptr;
  const auto m = static_cast<double>(mantissa);
  const double value = power >= 0 ? m * kExactTens[power] : m / kExactTens[-power];
  x = negative ? -value : value;
  return p;
}

[[gnu::always_inline]] inline const char* plainNumber(const char* from, const char* end, double& x) {
  return plainNumberEndingAt<false>(from, end, x);
}

// justl: left-adjusts text(1:n) in place (text is blank-padded to n first when shorter).
//   l <--  length of the result without trailing blanks (0 for a blank text)
void justl(std::string& text, int n, int& l);

// upcase: target(1:n) := source(1:n) with codes in the bounds lowered; nothing happens
// unless 1 <= n <= 1024. source and target may be the same string; a shorter source
// counts as blank-padded, a shorter target is blank-padded to n.
void upcase(const std::string& source, std::string& target, int n,
            const CaseBounds& bounds = {});

// fgetcmd: fills six slots of wordLength characters with the program arguments 1 to 6
// (blank-padded; a longer argument is cut) and returns how many slots are not blank.
//   args      -->  the arguments after the program name
//   words    <--   six slots
//   cutSlots <--   (optional) the slot numbers whose argument was longer than wordLength
int fgetcmd(std::span<const std::string> args, std::vector<std::string>& words,
            int wordLength = 192, std::vector<int>* cutSlots = nullptr);
int fgetcmd(int argc, const char* const* argv, std::vector<std::string>& words,
            int wordLength = 192, std::vector<int>* cutSlots = nullptr);

// ichkarg: 1 when one of the slots 1..count (without trailing blanks) holds "-" or "/"
// followed by the first keywordLength characters of keyword, anywhere in the slot;
// else 0. Case-sensitive.
int ichkarg(const std::vector<std::string>& words, int count, std::string_view keyword,
            int keywordLength);

// rmvnull: replaces every NUL character of field by a blank.
void rmvnull(std::string& field);

// A number written whole as one word (sign, decimal point, exponent with E or D; also inf and
// nan); false when the word is anything else or beyond the range of a double.
bool number(const std::string& word, double& x);
// The two readers of keyword values: a finite number, and a whole number that an int holds;
// false for a word that does not fit (inf, nan, or 1.5 and 1e300 as a whole number).
bool finiteNumber(const std::string& word, double& x);
bool wholeNumber(const std::string& word, int& n);

}  // namespace engines
