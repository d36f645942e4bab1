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

// Elements far beyond the digits of a double (an EM covariance matrix of data near 1e32) take
// the exponent form, two columns to a block, and every column is printed.
TEST(Maprn, HugeElementsTakeTheExponentForm) {
  const std::vector<std::string> names = {"A", "B", "C"};
  const std::vector<double> cov = {1.5e63, -2.0e63, 4.0e63, 3.0e62, 1.0e63, 2.5e63};
  const auto lines = maprn(cov, 0, 3, 3, 4, names, names);
  // two blocks: columns A B (rows A to C), then column C (row C)
  ASSERT_EQ(lines.size(), static_cast<size_t>(1 + 2 + 3 + 5 + 2 + 1));
  EXPECT_EQ(lines[1], " " + std::string(10, ' ') + std::string(24, ' ') + "A" + std::string(24, ' ') + "B");
  EXPECT_EQ(lines[4], " B         " + std::string(3, ' ') + "-0.200000000000000E+64" + std::string(4, ' ') +
                          "0.400000000000000E+64");
  EXPECT_EQ(lines[13], " C         " + std::string(4, ' ') + "0.250000000000000E+64");
  for (const std::string& l : lines) EXPECT_EQ(l.find('*'), std::string::npos) << l;

  // a single column wider than the line still makes one column a block
  const std::vector<std::string> one = {"A"};
  const auto row = maprn(std::vector<double>{1.0e300}, 1, 1, 1, 4, one, one);
  ASSERT_EQ(row.size(), 4u);
  EXPECT_NE(row[3].find("0.100000000000000+301"), std::string::npos) << row[3];
}

}  // namespace
}  // namespace engines
