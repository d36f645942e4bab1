/*
 * Reads words and numbers out of fixed-column text and prepares such text for comparison. A caller
 * typically walks a line with nxtwd, which moves pos forward on each call, and hands the
 * right-aligned word to a number reader. Both rconv forms share readNumber, which stops at a
 * blank, comma or slash, while number and its two narrower forms demand that the whole word be
 * used. Nothing is kept between calls: position, terminator and results all travel through the
 * arguments.
 */
#include "shared/scan.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace engines {

namespace {

// Character at one-based column col of line(1:len); blank outside.
char at(std::string_view line, int col, int len) {
  // Both limits count, since len may lie before or beyond the end of the string.
  if (col < 1 || col > len || col > static_cast<int>(line.size())) return ' ';
  return line[static_cast<std::size_t>(col - 1)];
}

// line(from:to), columns past the string counting as blanks.
std::string columns(std::string_view line, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += at(line, c, to);
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Character i of a number's text: with blankOdd, codes outside the printable range read as
// blanks.
char numberChar(std::string_view s, std::size_t i, bool blankOdd) {
  // Without the unsigned cast, codes above 127 could be negative and be compared wrongly.
  const auto code = static_cast<unsigned char>(s[i]);
  return blankOdd && (code < 32 || code > 126) ? ' ' : s[i];
}

// Free-format number: optional sign, digits with an optional decimal point, optional
// exponent introduced by E or D; it ends at a blank, comma or slash (or the end).
bool readNumber(std::string_view s, double& x, bool blankOdd) {
  const auto at = [&](std::size_t k) { return numberChar(s, k, blankOdd); };
  std::size_t i = 0;
  while (i < s.size() && at(i) == ' ') ++i;
  if (i == s.size() || isLetter(at(i)) || at(i) == '*') return false;

  const std::size_t start = i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  // the digits as an integer while it stays exact, the count of digits after the point
  uint64_t mantissa = 0;
  int digitCount = 0;
  int fraction = 0;
  const auto digits = [&](bool after) {
    int count = 0;
    for (; i < s.size() && isDigit(at(i)); ++i, ++count) {
      // Nineteen digits always fit in 64 bits. Later ones are only counted, and the count then
      // rules out the exact path below.
      if (digitCount < 19) mantissa = mantissa * 10 + static_cast<uint64_t>(at(i) - '0');
      ++digitCount;
      if (after) ++fraction;
    }
    return count;
  };
  int mantissaDigits = digits(false);
  if (i < s.size() && at(i) == '.') {
    ++i;
    mantissaDigits += digits(true);
  }
  // A lone sign or point is not a number.
  if (mantissaDigits == 0) return false;
  bool negativeExponent = false;
  int exponent = 0;
  if (i < s.size() && (at(i) == 'E' || at(i) == 'e' || at(i) == 'D' || at(i) == 'd')) {
    ++i;
    if (i < s.size() && (at(i) == '+' || at(i) == '-')) {
      negativeExponent = at(i) == '-';
      ++i;
    }
    int count = 0;
    // Further digits are passed over once the exponent reaches 100000, so it cannot overflow an
    // int.
    for (; i < s.size() && isDigit(at(i)); ++i, ++count)
      if (exponent < 100000) exponent = exponent * 10 + (at(i) - '0');
    if (count == 0) return false;
  }
  // "12,5" reads as 12, while "12abc" is refused.
  if (i < s.size() && at(i) != ' ' && at(i) != ',' && at(i) != '/') return false;

  // 1.25E3 has mantissa 125 and two decimals, so power = 3 - 2 = 1 and the value is 125 * 10 =
  // 1250.
  const int power = (negativeExponent ? -exponent : exponent) - fraction;
  double value = 0.0;
  // Mantissa and power of ten are both exact doubles here, so the one multiplication or division
  // rounds just once. Other numbers go through from_chars.
  if (digitCount <= 19 && mantissa <= (uint64_t{1} << 53) && power >= -22 && power <= 22) {
    const auto m = static_cast<double>(mantissa);
    value = power >= 0 ? m * kExactTens[power] : m / kExactTens[-power];
  } else {
    // normalised for from_chars: [-]digits[.digits][e[-]digits]
    std::string text;
    // The sign is left out, as from_chars takes no leading plus; it is put back when x is set.
    for (std::size_t k = start + (negative || at(start) == '+' ? 1 : 0); k < i; ++k) {
      const char c = at(k);
      if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
        text += 'e';
      } else if (c != '+') {
        text += c;
      }
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      if (!negativeExponent) return false;  // overflow
      value = 0.0;                          // underflow reads as zero
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return false;
    }
    if (!std::isfinite(value)) return false;
  }
  x = negative ? -value : value;
  return true;
}

}  // namespace

int itrunc(double x) {
  // NaN must be tested first: it fails every comparison and would otherwise come out as INT_MAX.
  if (std::isnan(x)) return 0;
  if (!(x < 2147483648.0)) return INT_MAX;
  // The bound is one below INT_MIN because truncation brings -2147483648.5 back into range.
  // Converting a value outside the range would be undefined.
  if (!(x > -2147483649.0)) return INT_MIN;
  return static_cast<int>(x);
}

// With delims "= ", the line "X1 = 5" first gives X1, ended by the blank in column 3. The "="
// found after it then becomes term, and pos goes on to column 6, where the next call reads 5.
void nxtwd(std::string_view line, int& pos, int len, std::string& word, int nw,
           std::string_view delims, char& term) {
  nw = std::max(nw, 0);
  // Set before anything is read, so an exhausted line returns a blank word and a blank term.
  word.assign(static_cast<std::size_t>(nw), ' ');
  term = ' ';
  if (pos < 1) pos = 1;

  // The delimiters are the characters up to and including the first blank.
  const std::size_t blank = delims.find(' ');
  // The blank itself belongs to the set, so blanks end words; without one the set is empty and a
  // word runs to len.
  const std::string_view set =
      blank == std::string_view::npos ? std::string_view{} : delims.substr(0, blank + 1);
  const auto isDelimiter = [&](char c) { return set.find(c) != std::string_view::npos; };
  const auto ch = [&](int col) { return at(line, col, len); };
  const auto skipBlanks = [&] {
    while (pos <= len && ch(pos) == ' ') ++pos;
  };
  // Scans from column from to the first delimiter; returns its column (len + 1 when none).
  const auto delimiterFrom = [&](int from) {
    int c = from;
    while (c <= len && !isDelimiter(ch(c))) ++c;
    return c;
  };

  skipBlanks();
  if (pos > len) return;  // exhausted: blank word

  std::string text;
  if (ch(pos) == '\'') {
    // Quoted: the text up to the closing apostrophe, or to the end of the line.
    int close = pos + 1;
    while (close <= len && ch(close) != '\'') ++close;
    // Blanks and delimiters between the apostrophes are kept as text. A missing closing one leaves
    // pos beyond len, which the later tests allow for.
    text = columns(line, pos + 1, std::min(close - 1, len));
    pos = close + 1;
  } else {
    const int end = delimiterFrom(pos);
    if (end > pos) {
      text = columns(line, pos, std::min(end - 1, len));
      if (end <= len) term = ch(end);
      pos = end + 1;
    } else if (ch(pos) == '-') {
      // A sign standing apart joins the next non-blank text: "- 5" reads as "-5".
      int next = pos + 1;
      while (next <= len && ch(next) == ' ') ++next;
      // Reached only when "-" is itself a delimiter; otherwise the sign was already taken as part
      // of the word.
      const int stop = delimiterFrom(next);
      text = "-" + columns(line, next, std::min(stop - 1, len));
      if (stop <= len) term = ch(stop);
      pos = stop + 1;
    } else {
      // Another delimiter at POS is a word of its own.
      text = std::string(1, ch(pos));
      pos += 2;
    }
  }

  const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(nw));
  // With nw = 8, "ABC" is stored as five blanks and ABC; a longer text keeps its first 8
  // characters.
  word.replace(static_cast<std::size_t>(nw) - kept, kept, text, 0, kept);

  // "**" is read as one power operator "^".
  const auto powerTest = [&] {
    skipBlanks();
    // In "X**2" the first star ended the word and pos is on the second, so the two merge. Blanks
    // between the stars do not prevent it.
    if (term == '*' && pos <= len && ch(pos) == '*') {
      term = '^';
      ++pos;
    }
    skipBlanks();
  };
  powerTest();
  // A delimiter standing after blanks ends the word: in "A = B" the word A ends at "=".
  if ((term == ' ' || term == ')') && pos <= len && ch(pos) != ' ' && isDelimiter(ch(pos))) {
    term = ch(pos);
    if (pos < len) {
      ++pos;
      // Needed again for "X **2", where the first star is only now taken as term.
      powerTest();
    }
  }
}

bool rconv(std::string& text, int n, double& x) {
  if (n <= 0) return false;
  const std::size_t m = std::min(static_cast<std::size_t>(n), text.size());
  for (std::size_t i = 0; i < m; ++i) {
    const auto code = static_cast<unsigned char>(text[i]);
    // The caller's text is changed even when the number is then refused.
    if (code < 32 || code > 126) text[i] = ' ';
  }
  return readNumber(std::string_view(text).substr(0, m), x, false);
}

bool rconv(std::string_view text, double& x) { return readNumber(text, x, true); }

void justl(std::string& text, int n, int& l) {
  l = 0;
  if (n <= 0) return;
  const auto size = static_cast<std::size_t>(n);
  if (text.size() < size) text.resize(size, ' ');
  const std::size_t first = text.find_first_not_of(' ');
  // Also true when nothing but blanks is found, as npos exceeds any size; text beyond n does not
  // count.
  if (first >= size) return;
  if (first > 0) {
    // The leading blanks move to the end, so the length stays: "  AB" with n = 4 becomes "AB  "
    // and l is 2.
    text.replace(0, size, text.substr(first, size - first) + std::string(first, ' '));
  }
  std::size_t last = size;
  while (last > 0 && text[last - 1] == ' ') --last;
  l = static_cast<int>(last);
}

void upcase(const std::string& source, std::string& target, int n, const CaseBounds& bounds) {
  if (n < 1 || n > 1024) return;
  const auto size = static_cast<std::size_t>(n);
  // Built apart from target, so source and target may be the same string.
  std::string out(size, ' ');
  for (std::size_t i = 0; i < size && i < source.size(); ++i) {
    const int code = static_cast<unsigned char>(source[i]);
    if (bounds.blankControls && code <= 31) {
      out[i] = ' ';
    } else {
      out[i] = code >= bounds.low && code <= bounds.high ? static_cast<char>(code - bounds.offset)
                                                          : source[i];
    }
  }
  // Padding first lets the replacement cover exactly n characters; whatever target holds after
  // them stays.
  if (target.size() < size) target.resize(size, ' ');
  target.replace(0, size, out);
}

int fgetcmd(std::span<const std::string> args, std::vector<std::string>& words, int wordLength,
            std::vector<int>* cutSlots) {
  const auto width = static_cast<std::size_t>(std::max(wordLength, 0));
  words.assign(6, std::string(width, ' '));
  if (cutSlots) cutSlots->clear();
  int count = 0;
  for (std::size_t k = 0; k < args.size() && k < 6; ++k) {
    const std::string& arg = args[k];
    if (arg.size() > width && cutSlots) cutSlots->push_back(static_cast<int>(k) + 1);
    // As many characters are replaced as are copied, so the slot keeps its width.
    words[k].replace(0, std::min(arg.size(), width), arg, 0, width);
    // Blank arguments keep their slot but are not counted: "" followed by "x" returns 1 with x in
    // slot 2.
    if (words[k].find_first_not_of(' ') != std::string::npos) ++count;
  }
  return count;
}

int fgetcmd(int argc, const char* const* argv, std::vector<std::string>& words, int wordLength,
            std::vector<int>* cutSlots) {
  std::vector<std::string> args;
  // The program name is skipped, and a null pointer counts as an empty argument.
  for (int i = 1; i < argc && i <= 6; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return fgetcmd(args, words, wordLength, cutSlots);
}

int ichkarg(const std::vector<std::string>& words, int count, std::string_view keyword,
            int keywordLength) {
  // A keywordLength of 0 leaves the key empty, so a bare "-" or "/" in a slot then matches.
  const std::size_t length =
      std::min(static_cast<std::size_t>(std::max(keywordLength, 0)), keyword.size());
  const std::string_view key = keyword.substr(0, length);
  const std::string dash = "-" + std::string(key);
  const std::string slash = "/" + std::string(key);
  const std::size_t slots = std::min(static_cast<std::size_t>(std::max(count, 0)), words.size());
  for (std::size_t k = 0; k < slots; ++k) {
    std::string_view slot = words[k];
    const std::size_t last = slot.find_last_not_of(' ');
    slot = last == std::string_view::npos ? std::string_view{} : slot.substr(0, last + 1);
    // The match may start inside the slot: "data/batch" matches the key "batch".
    if (slot.find(dash) != std::string_view::npos || slot.find(slash) != std::string_view::npos)
      return 1;
  }
  return 0;
}

void rmvnull(std::string& field) { std::replace(field.begin(), field.end(), '\0', ' '); }

bool number(const std::string& w, double& x) {
  if (w.empty()) return false;
  std::string text = w;
  // stod does not know D as an exponent mark, so 1D3 is handed over as 1E3.
  for (char& c : text)
    if (c == 'd' || c == 'D') c = 'E';
  size_t used = 0;
  try {
    const double v = std::stod(text, &used);
    // stod stops quietly at the first character it cannot use; comparing the counts refuses "12x".
    // Words without a number, or out of range, make it throw instead.
    if (used != text.size()) return false;
    x = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool finiteNumber(const std::string& w, double& x) {
  double v = 0;
  // x is set only after both tests, so a refused word leaves it as it was.
  if (!number(w, v) || !std::isfinite(v)) return false;
  x = v;
  return true;
}

bool wholeNumber(const std::string& w, int& n) {
  double v = 0;
  // The range is tested before the cast, which would be undefined for 1e300.
  if (!finiteNumber(w, v) || v != std::floor(v) || std::fabs(v) > std::numeric_limits<int>::max()) return false;
  n = static_cast<int>(v);
  return true;
}

}  // namespace engines
