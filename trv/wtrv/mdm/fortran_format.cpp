/*
 * Checks a FORTRAN-style record format against the expected numbers of ID and data items.
 * CheckFortranFormat tests the outer form first and then walks the fields with ParseFormatItem,
 * which reports how far it scanned. The first check that fails decides the code, which
 * FortranFormatMessage turns into text.
 */
#include "mdm/fortran_format.h"

#include <cctype>
#include <cstdio>

namespace trv::wtrv {

// Digits before the letter are the repeat count, digits after it the width. "3F8.2" gives repeat
// 3, type 2, width 8 and consumed 5.
FormatItem ParseFormatItem(std::string_view text) {
  FormatItem item;
  int repeat = 0, width = 0;
  bool haveRepeat = false, haveWidth = false, letterSeen = false, invalid = false;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != ',' && text[i] != ')'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isdigit(c)) {
      if (!letterSeen) {
        repeat = repeat * 10 + (c - '0');
        haveRepeat = true;
      } else {
        width = width * 10 + (c - '0');
        haveWidth = true;
      }
    } else if (c == '.' && letterSeen && item.type >= 2 && item.type <= 4) {
      // Decimals of F, E, G are skipped.
      while (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != ')') ++i;
    } else if (c == '/') {
      // A slash takes the place of the letter, so it cannot share a field with one.
      if (letterSeen) invalid = true;
      letterSeen = true;
      item.type = 5;
    } else if (std::isalpha(c)) {
      if (letterSeen) {
        // The scan goes on after an error, so `consumed` still covers the whole field.
        invalid = true;
        continue;
      }
      letterSeen = true;
      switch (std::toupper(c)) {
        case 'A': item.type = 1; break;
        case 'F': item.type = 2; break;
        case 'E': item.type = 3; break;
        case 'G': item.type = 4; break;
        case 'X': item.type = 6; break;
        default: invalid = true; break;
      }
    } else if (c != ' ') {
      invalid = true;
    }
  }
  item.consumed = static_cast<int>(i);
  item.repeat = haveRepeat && repeat > 0 ? repeat : 1;
  item.width = haveWidth && width > 0 ? width : 1;
  // An empty field, as between two commas, has no letter and is invalid too.
  if (invalid || !letterSeen) item.type = 0;
  return item;
}

// "(A4,2F8.2)" with one ID and two data items gives 0.
int CheckFortranFormat(std::string_view format, int idCount, int dataCount) {
  if (format.empty() || format.front() != '(') return 1;
  if (format.size() < 2 || format.back() != ')') return 2;
  std::string_view inner = format.substr(1, format.size() - 2);
  if (inner.find_first_of("()") != std::string_view::npos) return 3;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '/') continue;
    // "(A4,/,F5)" passes, while "(/,F5)" gives 4.
    if (i == 0 || inner[i - 1] != ',' || i + 1 >= inner.size() || inner[i + 1] != ',') return 4;
  }
  int ids = 0, data = 0;
  std::size_t pos = 1;  // after the opening parenthesis
  while (pos < format.size() && format[pos] != ')') {
    FormatItem item = ParseFormatItem(format.substr(pos));
    if (item.type == 0) return 5;
    if (item.type == 1) ids += item.repeat;
    if (item.type >= 2 && item.type <= 4) data += item.repeat;
    // Cannot be 0 here, as an empty field has already returned 5, so the walk always moves on.
    pos += static_cast<std::size_t>(item.consumed);
    if (pos < format.size() && format[pos] == ',') ++pos;
  }
  if (ids != idCount) return 6;
  if (data != dataCount) return 7;
  return 0;
}

std::string FortranFormatMessage(int code, int level) {
  static const char* const texts[] = {
      "First character of level-%d format must be (",
      "Last character of level-%d format must be )",
      "No nesting of parentheses allowed in level-%d format",
      "Slashes must be surrounded by , in level-%d format",
      "Invalid character in level-%d format",
      "Wrong number of ids in level-%d format",
      "Wrong number of data items in level-%d format",
  };
  // Guards the table index; code 0, a valid format, gives an empty text.
  if (code < 1 || code > 7) return {};
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, texts[code - 1], level);
  return buffer;
}

}  // namespace trv::wtrv
