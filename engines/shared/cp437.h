// Characters that the engines write themselves in code page 437 (the superscript two of "R²",
// the bars of histograms, the box-drawing lines of plots) go into reports as UTF-8, so that
// reports are text to every tool.
#pragma once

#include <string>
#include <string_view>

namespace engines {

// cp437Utf8: the UTF-8 bytes of one code page 437 character (ASCII as it is; 0x7F the house
// sign).
std::string cp437Utf8(unsigned char c);

// cp437Utf8: a text of code page 437 characters in UTF-8.
std::string cp437Utf8(std::string_view text);

// cp437Bar: n copies of the character c in UTF-8 (a bar of a chart).
std::string cp437Bar(unsigned char c, size_t n);

}  // namespace engines
