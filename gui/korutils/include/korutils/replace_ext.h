// File-name routines of the desktop programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korutils {

// Name with its extension replaced: drive ("C:"), folder and file name kept, the old
// extension (from the last "." of the file name) dropped, `ext` (with its dot) appended.
// Both "\" and "/" separate folders.
std::string ReplaceExt(std::string_view path, std::string_view ext);

// ReplaceExt on a caller's text buffer of `size` bytes, rewritten in place.  Returns the
// buffer, or nullptr (buffer unchanged) when the result and its terminator do not fit.
char* ReplaceExt(char* buffer, std::size_t size, const char* ext);

}  // namespace korutils
