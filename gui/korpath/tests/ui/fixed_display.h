// The display of the path-diagram tests: 1024 x 768 at 96 per inch, no printer; a text is
// |height| / 2 wide per character and |height| + 3 high.
#pragma once

#include <cstdlib>
#include <string>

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

}  // namespace path_test
}  // namespace korpath
