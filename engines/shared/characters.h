// Texts counted in characters: a sequence of UTF-8 is one character, and so is each byte that
// is no part of one (a file of Latin-1 text reads one character a byte).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engines {

// The bytes of the sequence of UTF-8 that text begins with (2 to 4; 1 for an ASCII byte), 0 when
// it begins with none (an empty text, a byte that is no start of a whole sequence, an overlong or
// surrogate form).
std::size_t utf8Length(std::string_view text);

// The bytes of the character text begins with: its sequence of UTF-8, else 1 (0 for none).
std::size_t characterBytes(std::string_view text);

// The characters of text.
std::size_t characterCount(std::string_view text);

// The first n characters of text (all of it when it has no more).
std::string_view firstCharacters(std::string_view text, std::size_t n);

// The last n characters of text (all of it when it has no more).
std::string_view lastCharacters(std::string_view text, std::size_t n);

// The longest start of text of whole characters within `bytes` bytes.
std::string_view wholeCharactersIn(std::string_view text, std::size_t bytes);

// text blank-padded to `width` characters, on the left (rightAligned) or on the right.
std::string padToCharacters(std::string_view text, std::size_t width, bool rightAligned);

// text cut to its first `width` characters or blank-padded on the right to `width`.
std::string fitCharacters(std::string_view text, std::size_t width);

// A label field of `width` characters: the first `width` characters of text without its blanks
// on either side, blank-padded on the left (rightAligned) or on the right. Its bytes are as many
// as its characters take.
std::string labelField(std::string_view text, std::size_t width, bool rightAligned);

// A label field as a file of fixed byte widths keeps it: the whole characters of the label
// (without its blanks) that fit in `bytes` bytes, blank-padded to `bytes` on the side the field
// is padded on (the left where it begins with a blank); a character is never cut.
std::string fieldInBytes(std::string_view field, std::size_t bytes);

}  // namespace engines
