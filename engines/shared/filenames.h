// File-name helpers: "\" and "/" both separate directories; drive parts are refused.
#pragma once

#include <string>
#include <string_view>

namespace engines {

bool hasDrivePart(std::string_view name);          // "C:..."
std::string toSlashes(std::string_view name);       // "\" -> "/"
bool hasPath(std::string_view name);                // contains "\" or "/" (or a drive part)
std::string directoryPart(std::string_view path);   // up to and including the last separator
// a bare file name (no separator) is prefixed with curdir; separators normalised; a drive part -> IoError
std::string resolveName(std::string_view name, std::string_view curdir);
// an existing file of that name regardless of case in its folder (exact match preferred),
// else path unchanged
std::string findExisting(const std::string& path);
// path without the extension of its file-name part (last "." after the last separator)
std::string stemOf(std::string_view path);

}  // namespace engines
