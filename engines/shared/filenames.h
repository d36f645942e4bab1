// File-name helpers: "\" and "/" both separate directories; drive parts are refused.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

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
// "" when path names a regular file (links followed) or nothing at all; otherwise the reason it
// cannot be read as one: "NAME is a folder, not a file" or "NAME is not a regular file" (a pipe,
// a device). Looks at the name only: nothing is opened, so a pipe without a writer never blocks.
std::string notRegularFile(const std::string& path);

// Absolute names with symbolic links resolved as far as the file exists. The resolution of
// each existing folder is kept, so a name in a folder known already costs one lstat: the
// folder's resolution plus the name, unless the name is itself a link (or "." or "..").
// A relative name is taken from the current folder as it was at the first relative name.
class ResolvedNames {
public:
    // ec set when the name cannot be made absolute or resolved
    std::string operator()(const std::string& path, std::error_code& ec) const;

private:
    mutable std::map<std::string, std::filesystem::path> folders_;  // folder as given: resolved
    mutable std::filesystem::path current_;  // the current folder, read once (engines never change it)
};

}  // namespace engines
