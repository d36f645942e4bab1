#include "korutils/replace_ext.h"

#include <cstring>

namespace korutils {

std::string ReplaceExt(std::string_view path, std::string_view ext) {
  // drive: a letter and a colon at the start
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') start = 2;
  const std::size_t sep = path.find_last_of("\\/");
  const std::size_t nameStart = (sep == std::string_view::npos || sep < start) ? start : sep + 1;
  std::size_t nameEnd = path.rfind('.');
  if (nameEnd == std::string_view::npos || nameEnd < nameStart) nameEnd = path.size();
  std::string result(path.substr(0, nameEnd));
  result += ext;
  return result;
}

char* ReplaceExt(char* buffer, std::size_t size, const char* ext) {
  if (buffer == nullptr || ext == nullptr || size == 0) return nullptr;
  const std::size_t len = strnlen(buffer, size);
  if (len == size) return nullptr;  // no terminator inside the buffer
  const std::string result = ReplaceExt(std::string_view(buffer, len), ext);
  if (result.size() + 1 > size) return nullptr;
  std::memcpy(buffer, result.c_str(), result.size() + 1);
  return buffer;
}

}  // namespace korutils
