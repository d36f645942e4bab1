// Fixed-column input formats of ASCII raw data: "(A8,2X,3F6.2,/,F4.0)".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trv {

struct Engine;

// Kinds of a format item.
namespace format_kind {
constexpr int none = 0;  // no usable letter
constexpr int a = 1;     // character field: the group ID
constexpr int f = 2;
constexpr int e = 3;
constexpr int g = 4;
constexpr int slash = 5;  // ends the current line
constexpr int x = 6;      // skip
}  // namespace format_kind

// `format_item`: one parsed item of a format.
struct FormatItem {
  int repeat = 1;      // repeat count before the letter
  int kind = format_kind::none;
  int width = 1;       // characters per repetition
  std::size_t length = 0;  // format characters of the item, its delimiter included
  std::size_t start = 0;   // position of the item in the format
};

// --> format, pos: the item that starts at `pos` (the scan passes over an
// opening parenthesis).  Prints "Something wrong. 2 format codes" and
// " Unusable format type: %s" on the console for such items.
FormatItem parse_format_item(Engine& e, std::string_view format, std::size_t pos);

// 1 when `format` may be used, else 0 after printing the reason on the console.
int check_format_syntax(Engine& e, std::string_view format);

// What a format reads in one record.
struct FormatCounts {
  int id_fields = 0;       // repetitions of A items
  int numeric_fields = 0;  // repetitions of F, E and G items
  int unusable_items = 0;  // items without a usable letter
};
// Counts the fields of a format without printing anything.
FormatCounts count_format_fields(std::string_view format);

// Every item of a format, in order (messages as parse_format_item; no
// messages when `e` is null).
std::vector<FormatItem> parse_format(Engine* e, std::string_view format);

}  // namespace trv
