/*
 * Breaks a fixed-column format into items and checks its punctuation. scan_item does the parsing
 * for one item and reports its length, which parse_format adds to the position to reach the next;
 * count_format_fields sums the repeats of the result. check_format_syntax works on the bare text
 * and does not call the scanner.
 */
#include "data/ascii_format.h"

#include <cctype>

#include "base/console.h"
#include "base/engine.h"
#include "data/raw_data.h"

namespace trv {

namespace {

// Scans one item; messages go to the console when `e` is set.
FormatItem scan_item(Engine* e, std::string_view format, std::size_t pos) {
  FormatItem item;
  item.start = pos;
  int repeat = 0;
  int width = 0;
  bool letter_seen = false;  // digits after a letter count as the width
  bool usable_letter = false;
  bool skip_rest = false;    // a point after F, E or G ends the item's scan
  std::size_t i = pos;
  for (; i < format.size(); ++i) {
    const char c = format[i];
    // The delimiter belongs to the item, so a scan that starts inside the format has a length of
    // at least 1 and parse_format moves on.
    if (c == ',' || c == ')') {
      ++i;
      break;
    }
    // In "3F6.2" the repeat is 3 and the width 6; without this the decimals would join the width
    // and make it 62.
    if (skip_rest) continue;
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isdigit(u)) {
      int& target = letter_seen ? width : repeat;
      // The bound stops the growth at six digits, so a long run of digits cannot overflow the int.
      if (target < 100000) target = target * 10 + (c - '0');
    } else if (c == '/') {
      item.kind = format_kind::slash;
    } else if (c == '.') {
      if (item.kind == format_kind::f || item.kind == format_kind::e || item.kind == format_kind::g) {
        skip_rest = true;
      }
    } else if (std::isalpha(u)) {
      int kind = format_kind::none;
      switch (std::toupper(u)) {
        case 'A': kind = format_kind::a; break;
        case 'F': kind = format_kind::f; break;
        case 'E': kind = format_kind::e; break;
        case 'G': kind = format_kind::g; break;
        case 'X': kind = format_kind::x; break;
        default: break;
      }
      letter_seen = true;
      if (kind == format_kind::none) {
        if (e != nullptr) con_printf(*e, " Unusable format type: %c\n", c);
      } else {
        if (usable_letter && e != nullptr) con_printf(*e, "Something wrong. 2 format codes\n");
        usable_letter = true;
        // With two usable letters in one item the later one decides the kind.
        item.kind = kind;
      }
    }
  }
  item.length = i - pos;
  // A count left out or given as 0 becomes 1, so "X" skips one column.
  item.repeat = repeat > 0 ? repeat : 1;
  item.width = width > 0 ? width : 1;
  return item;
}

}  // namespace

FormatItem parse_format_item(Engine& e, std::string_view format, std::size_t pos) {
  return scan_item(&e, format, pos);
}

std::vector<FormatItem> parse_format(Engine* e, std::string_view format) {
  std::vector<FormatItem> items;
  std::size_t pos = 0;
  while (pos < format.size()) {
    const FormatItem item = scan_item(e, format, pos);
    if (item.length == 0) break;
    items.push_back(item);
    pos += item.length;
  }
  return items;
}

// "(A8,2X,3F6.2,/,F4.0)" gives 1 ID field and 3 + 1 = 4 numeric fields; skips and slashes count as
// nothing.
FormatCounts count_format_fields(std::string_view format) {
  FormatCounts counts;
  for (const FormatItem& item : parse_format(nullptr, format)) {
    switch (item.kind) {
      case format_kind::a: counts.id_fields += item.repeat; break;
      case format_kind::f:
      case format_kind::e:
      case format_kind::g: counts.numeric_fields += item.repeat; break;
      case format_kind::none: ++counts.unusable_items; break;
      default: break;
    }
  }
  return counts;
}

// Covers length, parentheses and slashes only: an unusable letter passes here and shows up in
// count_format_fields.
int check_format_syntax(Engine& e, std::string_view format) {
  if (format.size() > format_capacity) {
    con_printf(e, " A format may have at most %d characters\n", static_cast<int>(format_capacity));
    return 0;
  }
  if (format.empty() || format.front() != '(') {
    con_printf(e, " First character of format must be (\n");
    return 0;
  }
  if (format.size() < 2 || format.back() != ')') {
    con_printf(e, " Last character of format must be )\n");
    return 0;
  }
  for (std::size_t i = 1; i + 1 < format.size(); ++i) {
    if (format[i] == '(' || format[i] == ')') {
      con_printf(e, " Sorry, no nesting of format allowed. Please expand the format.\n");
      return 0;
    }
  }
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '/') continue;
    // A comma is needed on both sides, so "(/,A8)", "//" and a slash just before the closing
    // parenthesis are all refused. The scanner relies on it, since an item holds a single kind.
    if (i == 0 || format[i - 1] != ',' || i + 1 >= format.size() || format[i + 1] != ',') {
      con_printf(e, " Slashes must be surrounded by ,");
      return 0;
    }
  }
  return 1;
}

}  // namespace trv
