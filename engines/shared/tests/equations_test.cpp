// The equation printer with the parameters of the two engines' builds: plain leading items,
// the build without form 4, and the wrap column of the engine's packer.
#include "shared/equations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace engines;

// A packer with a fixed number format and the last column 79.
int pck79(std::string& line, int& pos, std::string_view text, double x, int nd, int length) {
  std::string piece;
  if (length > 0) {
    piece = std::string(text.substr(0, static_cast<size_t>(length)));
    if (length == 8) {
      const size_t b = piece.find_first_not_of(' ');
      piece = b == std::string::npos ? std::string() : piece.substr(b, piece.find_last_not_of(' ') - b + 1);
    }
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", nd, x);
    piece = buf;
  }
  const int end = pos + static_cast<int>(piece.size()) - 1;
  if (end > 79) return 1;
  if (line.size() < static_cast<size_t>(end)) line.resize(static_cast<size_t>(end), ' ');
  line.replace(static_cast<size_t>(pos - 1), piece.size(), piece);
  pos = end + 1;
  return 0;
}

struct Capture {
  std::vector<std::string> lines;
  EquationStyle style(bool form4) {
    EquationStyle s;
    s.pck = pck79;
    s.report = [this](std::string_view l) { lines.emplace_back(l); };
    s.r2Sign = "2";
    s.form4 = form4;
    return s;
  }
};

TEST(Lprtr, PlainLeadingItemsAndTheBuildWithoutForm4) {
  Capture c;
  // an intercept first, printed as a bare number with a blank label
  const std::vector<std::string> labels = {"        ", "X1      "};
  const std::vector<double> v = {-1.5, 0.25};
  const std::vector<int> index = {1, 2};
  lprtr(c.style(false), 0.0, v, {}, 0.3, "Y", labels, index, 1, 2, 1);
  // form 4 in a build without it is an error-variance line
  lprtr(c.style(false), 9.0, {}, {}, 0.75, "Y", labels, {}, 4, 2);
  EXPECT_EQ(c.lines, (std::vector<std::string>{" Y        =  - 1.50 + 0.25*X1 + Error, R2 = 0.30", "",
                                               " Error Variance = 0.75", ""}));
}

TEST(Lprtr, WrapAtThePackersLastColumn) {
  Capture c;
  std::vector<std::string> labels;
  std::vector<double> v;
  for (int k = 1; k <= 6; ++k) {
    labels.push_back("LONGNAM" + std::to_string(k));
    v.push_back(k % 2 == 0 ? -0.5 : 0.5);
  }
  lprtr(c.style(true), 0.0, v, {}, 0.1, "DEP", labels, {}, 1, 2);
  // "DEP      = " then terms of 15 columns ("0.50*LONGNAM1", " - 0.50*LONGNAM2", ...): the
  // fifth would end in column 86, so it starts the continuation line with its sign
  const std::vector<std::string> want = {
      " DEP      = 0.50*LONGNAM1 - 0.50*LONGNAM2 + 0.50*LONGNAM3 - 0.50*LONGNAM4", "",
      "             + 0.50*LONGNAM5 - 0.50*LONGNAM6 + Error, R2 = 0.10", ""};
  EXPECT_EQ(c.lines, want);
}

}  // namespace
