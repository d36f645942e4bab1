/*
 * Measures, cuts and pads text by character, where a valid UTF-8 sequence counts as one character
 * and a byte outside one counts as one too. utf8Length validates a sequence, characterBytes turns
 * its 0 into a step of 1, and the cutting functions walk with those steps, so a walk over
 * non-empty text moves on even in broken input. The field functions combine cutting with padding.
 */
#include "shared/characters.h"

namespace engines {

std::size_t utf8Length(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out, since they could encode nothing but ASCII values in two bytes.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // A second byte below 0x90 would encode a value under U+10000, which fits in three bytes.
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

std::size_t characterBytes(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t n = utf8Length(text);
  return n == 0 ? 1 : n;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += characterBytes(text.substr(i))) ++count;
  return count;
}

std::string_view firstCharacters(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += characterBytes(text.substr(i));
  return text.substr(0, i);
}

std::string_view lastCharacters(std::string_view text, std::size_t n) {
  const std::size_t count = characterCount(text);
  if (count <= n) return text;
  // With 5 characters and n = 2 the first 3 are skipped.
  return text.substr(firstCharacters(text, count - n).size());
}

std::string_view wholeCharactersIn(std::string_view text, std::size_t bytes) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = characterBytes(text.substr(i));
    // A three-byte character starting at byte 4 would end at 7, so a limit of 6 keeps 4 bytes.
    if (i + n > bytes) break;
    i += n;
  }
  return text.substr(0, i);
}

std::string padToCharacters(std::string_view text, std::size_t width, bool rightAligned) {
  const std::size_t count = characterCount(text);
  const std::string blanks(count < width ? width - count : 0, ' ');
  return rightAligned ? blanks + std::string(text) : std::string(text) + blanks;
}

namespace {

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string fitCharacters(std::string_view text, std::size_t width) {
  return padToCharacters(firstCharacters(text, width), width, false);
}

std::string labelField(std::string_view text, std::size_t width, bool rightAligned) {
  return padToCharacters(firstCharacters(withoutBlanks(text), width), width, rightAligned);
}

std::string fieldInBytes(std::string_view field, std::size_t bytes) {
  const std::string_view kept = wholeCharactersIn(withoutBlanks(field), bytes);
  // kept is at most bytes long, so the difference cannot wrap below zero.
  const std::string blanks(bytes - kept.size(), ' ');
  const bool right = !field.empty() && field.front() == ' ';
  return right ? blanks + std::string(kept) : std::string(kept) + blanks;
}

}  // namespace engines
