// Helpers shared by the files of the model layer.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "korpath/korstruct.h"

namespace korpath {

// `text` into a fixed buffer of `size` bytes, cut to size - 1 characters, NUL-terminated.
template <size_t N>
void CopyText(char (&dst)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(dst, text.data(), n);
  std::memset(dst + n, 0, N - n);
}

inline std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\0')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\0' || s[b - 1] == '\r' ||
                   s[b - 1] == '\n'))
    --b;
  return std::string(s.substr(a, b - a));
}

// The data fields of a group cleared: kind, orders, flags, file names and format; MA code 2.
void ClearGroupData(GROUPSTRUCT& g);

// The bytes of an existing file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::vector<unsigned char>& bytes);

}  // namespace korpath
