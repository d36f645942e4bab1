// Word-level helpers of the command language.
#pragma once

#include <string>
#include <string_view>

namespace galvir {

// Upper case for keyword comparison: codes 0..31 become blanks, "a".."z" become "A".."Z".
std::string upcase(std::string_view source);

// Reads one label word of `text` (positions 1-based, `last` the last position looked at).
//   pos     <--> position of the word; left at the next word
//   commas  <--  number of commas that follow the word
//   word    <--  the word right-justified in 8 characters (first 8 characters of a longer
//                word); unchanged when a comma stands where a word should start,
//                blank when the text is used up
//   sep     -->  extra character that ends a word
//   whole   <--  (optional) the word as written, whatever its length ("" where word is left as
//                it was or blank)
// A word in apostrophes may hold blanks and commas; a lone "/" is a word. Returns 0.
int anum(std::string_view text, int& pos, int last, int& commas, std::string& word, char sep,
         std::string* whole = nullptr);

// Right-justifies a word in a field of `width` characters (its first `width` characters).
std::string rjust(std::string_view word, size_t width = 8);

// Text without trailing blanks.
std::string rtrim(std::string_view text);

}  // namespace galvir
