/*
 * Splits path text into drive, folder, name and extension, and replaces or lower-cases the
 * extension, without looking at the disk. The functions share one routine that finds the offsets
 * of the parts and takes both slash and backslash as separators.
 */
#include "korutils/replace_ext.h"

#include <cctype>
#include <cstring>

namespace korutils {

namespace {

// Offsets of a path's parts: the folder starts at `start`, the name at `nameStart`, the
// extension at `nameEnd` (the path's size when it has none).
struct PathParts {
  std::size_t start = 0, nameStart = 0, nameEnd = 0;
};

PathParts pathParts(std::string_view path) {
  PathParts p;
  // drive: a letter and a colon at the start
  if (path.size() >= 2 && path[1] == ':') p.start = 2;
  const std::size_t sep = path.find_last_of("\\/");
  // In a path such as "/:x" the only separator lies before the folder offset; the name then starts
  // at that offset, as a smaller one would make the folder length wrap.
  p.nameStart = (sep == std::string_view::npos || sep < p.start) ? p.start : sep + 1;
  p.nameEnd = path.rfind('.');
  // A dot in a folder name, as in "a.b/c", does not start an extension.
  if (p.nameEnd == std::string_view::npos || p.nameEnd < p.nameStart) p.nameEnd = path.size();
  return p;
}

std::string cut(std::string_view s, std::size_t limit) { return std::string(s.substr(0, limit)); }

}  // namespace

std::string ReplaceExt(std::string_view path, std::string_view ext) {
  // Only the last extension goes: "a.tar.gz" keeps "a.tar". `ext` is appended as given, so it must
  // bring its own dot.
  std::string result(path.substr(0, pathParts(path).nameEnd));
  result += ext;
  return result;
}

bool SplitPath(std::string_view path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext) {
  const PathParts p = pathParts(path);
  // Parts longer than these limits are cut without notice.
  drive = cut(path.substr(0, p.start), 2);
  dir = cut(path.substr(p.start, p.nameStart - p.start), 255);
  name = cut(path.substr(p.nameStart, p.nameEnd - p.nameStart), 255);
  ext = cut(path.substr(p.nameEnd), 255);
  return true;
}

std::string LowerExtension(std::string_view path) {
  std::string ext(path.substr(pathParts(path).nameEnd));
  // tolower is undefined for negative values, which a plain char can hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void ChangeFileExt(std::string& path, std::string_view ext) {
  std::string drive, dir, name, old;
  SplitPath(path, drive, dir, name, old);
  path = drive + dir + name;
  // Unlike ReplaceExt, this supplies a missing dot; an empty `ext` leaves "a." from "a.txt".
  if (ext.empty() || ext.front() != '.') path += '.';
  path += ext;
}

char* ReplaceExt(char* buffer, std::size_t size, const char* ext) {
  if (buffer == nullptr || ext == nullptr || size == 0) return nullptr;
  const std::size_t len = strnlen(buffer, size);
  if (len == size) return nullptr;  // no terminator inside the buffer
  const std::string result = ReplaceExt(std::string_view(buffer, len), ext);
  // The terminator needs a byte too; when the result does not fit, the buffer is left unchanged.
  if (result.size() + 1 > size) return nullptr;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return buffer;
}

}  // namespace korutils
