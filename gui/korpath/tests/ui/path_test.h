// Helpers of the path-diagram tests: a display of 1024 x 768 at 96 per inch without printer
// (a text is |height| / 2 wide per character and |height| + 3 high), and bytes as hex.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korpath/path_objects.h"

namespace korpath {
namespace path_test {

struct FixedDisplay : CPathDisplay {
  int DesktopWidth() const override { return 1024; }
  int DesktopHeight() const override { return 768; }
  int LogPixelsX() const override { return 96; }
  int LogPixelsY() const override { return 96; }
  CSize MeasureText(const korapp::LogFont& f, const std::string& text) const override {
    const int h = std::abs(f.height);
    return {static_cast<int>(text.size()) * h / 2, h + 3};
  }
  bool PrinterPage(int&, int&) const override { return false; }
};

// `n` bytes from `from` as lower-case hex digits.
inline std::string Hex(const std::vector<unsigned char>& b, size_t from, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = from; i < from + n && i < b.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  return s;
}

}  // namespace path_test
}  // namespace korpath
