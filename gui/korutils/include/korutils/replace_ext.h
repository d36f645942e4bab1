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

// The parts of a path: drive ("C:"), folder with its trailing separator, base name, and the
// extension from the last dot of the last component, dot included; a missing part is empty.
// The parts hold at most 2, 255, 255 and 255 characters.  Always true.
bool SplitPath(std::string_view path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext);

// The extension of the path's last component (from its last dot), in lower case; empty without.
std::string LowerExtension(std::string_view path);

// `path` becomes its drive, folder and base name followed by `ext`, with a "." put in front of
// an `ext` that does not begin with one.
void ChangeFileExt(std::string& path, std::string_view ext);

}  // namespace korutils
