/*
 * Cuts words out of statement text and brings them to the forms the driver uses: upper case,
 * right-justified in a field, or without trailing blanks. anum passes what it reads through rjust
 * and leaves pos at the next word, so repeated calls with the same pos walk through a list.
 * Nothing is kept between calls.
 */
#include "driver/words.h"

#include <algorithm>

#include "shared/characters.h"

namespace galvir {

std::string upcase(std::string_view source) {
  std::string out(source);
  for (char& c : out) {
    // With a signed char, bytes above 127 would be negative, pass the test for 31 and be blanked.
    const auto code = static_cast<unsigned char>(c);
    if (code <= 31) c = ' ';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string rjust(std::string_view word, size_t width) {
  return engines::padToCharacters(engines::firstCharacters(word, width), width, true);
}

std::string rtrim(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

int anum(std::string_view text, int& pos, int last, int& commas, std::string& word, char sep, std::string* whole) {
  // Positions are 1-based; at(i) is the character at position i.
  const int end = std::min<int>(last, static_cast<int>(text.size()));
  auto at = [&](int i) { return text[static_cast<size_t>(i - 1)]; };
  commas = 0;
  if (whole != nullptr) whole->clear();
  while (pos <= end && at(pos) == ' ') ++pos;
  if (pos > end) {
    word = std::string(8, ' ');
    return 0;
  }
  if (at(pos) != ',') {
    std::string w;
    if (at(pos) == '\'') {
      ++pos;
      while (pos <= end && at(pos) != '\'') w += at(pos++);
      if (pos <= end) ++pos;  // closing apostrophe
    } else if (at(pos) == '/' || at(pos) == sep) {
      w = std::string(1, at(pos));  // a lone "/" (or separator) is a word of its own
      ++pos;
    } else {
      while (pos <= end) {
        const char c = at(pos);
        if (c == ' ' || c == ',' || c == '/' || c == sep) break;
        w += c;
        ++pos;
      }
    }
    word = rjust(w);
    if (whole != nullptr) *whole = w;
  }
  // For "A,,B" the first call gives "A", commas 2 and pos at "B". For ",B" the word is left alone
  // and commas is 1.
  while (pos <= end && (at(pos) == ' ' || at(pos) == ',')) {
    if (at(pos) == ',') ++commas;
    ++pos;
  }
  return 0;
}

}  // namespace galvir
