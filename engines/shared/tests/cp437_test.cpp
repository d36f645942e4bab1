// Code page 437 characters of the reports in UTF-8 (the code points from Python's cp437 codec).
#include <gtest/gtest.h>

#include "shared/cp437.h"

TEST(Cp437, ProgramCharactersAsUtf8) {
  EXPECT_EQ(engines::cp437Utf8(static_cast<unsigned char>(0xFD)), "\xC2\xB2");      // U+00B2 superscript two
  EXPECT_EQ(engines::cp437Utf8(static_cast<unsigned char>(0x7F)), "\xE2\x8C\x82");  // U+2302 house
  EXPECT_EQ(engines::cp437Utf8(static_cast<unsigned char>(0xC4)), "\xE2\x94\x80");  // U+2500 horizontal line
  EXPECT_EQ(engines::cp437Utf8(static_cast<unsigned char>(0xE8)), "\xCE\xA6");      // U+03A6 capital phi
  EXPECT_EQ(engines::cp437Utf8(static_cast<unsigned char>(0x80)), "\xC3\x87");      // U+00C7
  EXPECT_EQ(engines::cp437Utf8(static_cast<unsigned char>(0xFF)), "\xC2\xA0");      // U+00A0
  EXPECT_EQ(engines::cp437Utf8(std::string_view("R\xFD = 0.5")), "R\xC2\xB2 = 0.5");
}
