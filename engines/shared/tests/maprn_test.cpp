// The matrix printer: format choice, labels, column blocks of a lower triangle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/maprn.h"

namespace engines {
namespace {

TEST(Maprn, FormatsLabelsAndBlocks) {
  EXPECT_EQ(convrt(-3), "       0");
  EXPECT_EQ(convrt(7), "       7");
  EXPECT_EQ(convrt(40), "      25");

  const std::vector<std::string> names = {"a", "bb", "c"};
  // amax 123.456 with 4 decimals: F12.4, names right-aligned over their columns
  auto lines = maprn(std::vector<double>{1.5, -2.25, 123.456}, 0, 2, 2, 4, names, names);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " " + std::string(10, ' ') + std::string(11, ' ') + "a" + std::string(10, ' ') + "bb");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], " a         " + std::string(6, ' ') + "1.5000");
  EXPECT_EQ(lines[4], " bb        " + std::string(5, ' ') + "-2.2500" + std::string(4, ' ') + "123.4560");

  // numbered rows and columns, amax 0.5: F9.4, seven columns per line, offset 10 - 4
  const std::vector<std::string> numbered = {"********"};
  lines = maprn(std::vector<double>{0.5, 0.25}, 2, 2, 1, 4, numbered, numbered);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], " " + std::string(6, ' ') + std::string(8, ' ') + "1");
  EXPECT_EQ(lines[3], "        1     0.5000");

  // a zero matrix takes general editing (G13.3 here, five columns per line); the second block of
  // a lower triangle starts at its first column's row
  std::vector<double> tri(36, 0.0);
  std::vector<std::string> eight(8, "v");
  lines = maprn(tri, 0, 8, 8, 3, eight, eight);
  const std::string col = std::string(12, ' ') + "v";
  ASSERT_EQ(lines.size(), static_cast<size_t>(1 + 2 + 8 + 5 + 2 + 3));
  EXPECT_EQ(lines[1], " " + std::string(10, ' ') + col + col + col + col + col);
  EXPECT_EQ(lines[16], " " + std::string(10, ' ') + col + col + col);
  EXPECT_EQ(lines[18].substr(0, 11), " v         ");
  EXPECT_EQ(lines[18].size(), 11u + 13u);  // row 6 holds the element (6, 6) only
  EXPECT_EQ(lines[3].substr(11), "     0.00    ");  // G13.3 of zero
  // amax 2.5e8 with 4 decimals: G19.9 (the digits, not the decimals asked for), three columns
  // per line, so four columns take two blocks
  lines = maprn(std::vector<double>{2.5e8, 1, 2, 3}, 1, 1, 4, 4, numbered, numbered);
  ASSERT_EQ(lines.size(), static_cast<size_t>(1 + 3 + 2 + 3));
  EXPECT_EQ(lines[3], "        1       250000000.         1.00000000         2.00000000    ");
  EXPECT_EQ(lines[8].size(), 1u + 8u + 2u + 19u);
}

}  // namespace
}  // namespace engines
