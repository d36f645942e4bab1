// Helpers shared by the files of the model layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Modification time of a file in seconds since 1970 (int32), 0 when it has none.
int32_t FileTime(const char* path);

// A file name that a command file can carry in quotes: no quote, within the engine's field.
// Shows a message and returns false otherwise.
bool SyntaxPathUsable(const std::string& name);

// A command file written through a file beside it that replaces it only when complete.
class CSyntaxFile {
 public:
  explicit CSyntaxFile(const char* path);
  ~CSyntaxFile();
  CSyntaxFile(const CSyntaxFile&) = delete;
  CSyntaxFile& operator=(const CSyntaxFile&) = delete;
  std::FILE* file() const { return file_; }
  bool Commit();  // false (with a message) when the file could not be completed

 private:
  std::string path_, tmp_;
  std::FILE* file_ = nullptr;
};

// Pieces shared by the KORVEL and TALMORE writers.
int ReadsSystemFile(const GROUPSTRUCT& grp);          // matrix read from a system data file
std::string QuotedName(const VARSTRUCT* v);
std::string ElementText(int m, int row, int col);     // "LY(2,1) ", "TY(2) "
std::string ValueText(double v, int decimals);        // "2 ", "0.50 "
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Cut(const char* text, size_t n);

}  // namespace korpath
