// Texts counted in characters of UTF-8 (a byte that is no part of one counts one): labels cut
// and padded by characters, never inside one, and kept in the bytes of a file's field whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/characters.h"
#include "shared/fortran_format.h"

namespace {

TEST(Characters, SequencesOfUtf8AreOneCharacterAndOtherBytesOneEach) {
  const struct {
    std::string text;
    std::size_t first;  // bytes of the first sequence (0: none)
    std::size_t count;
  } cases[] = {
      {"", 0, 0},
      {"a", 1, 1},
      {"\xC3\x84", 2, 1},                  // Ä
      {"\xE2\x82\xAC" "5", 3, 2},         // €5
      {"\xF0\x9F\x98\x80", 4, 1},         // an emoji
      {"\xC3", 0, 1},                      // cut: one byte of Latin-1
      {"\xC4\x31", 0, 2},                  // Latin-1 "Ä1": 0xC4 begins no sequence with '1'
      {"\xB3", 0, 1},                      // a continuation byte alone
      {"\xC0\x80", 0, 2},                  // overlong NUL
      {"\xE0\x80\x80", 0, 3},              // overlong
      {"\xED\xA0\x80", 0, 3},              // a surrogate
      {"\xF4\x90\x80\x80", 0, 4},          // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 4},
      {"G" "r\xC3\xB6\xC3\x9F" "e", 1, 5},  // Größe
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engines::utf8Length(c.text), c.first) << engines::characterCount(c.text);
    EXPECT_EQ(engines::characterCount(c.text), c.count);
  }
}

TEST(Characters, LabelsAreCutAndPaddedInCharactersAndKeptWholeInBytes) {
  const std::string a = "\xC3\x84";  // Ä, two bytes
  EXPECT_EQ(engines::labelField(" " + a + a + a + a + a + "1 ", 8, true), "  " + a + a + a + a + a + "1");
  EXPECT_EQ(engines::labelField(a + a + a + a + a + a + a + a + a + "x", 8, true), a + a + a + a + a + a + a + a);
  EXPECT_EQ(engines::labelField("verbal_test_1", 8, true), "verbal_t");
  EXPECT_EQ(engines::labelField("x1", 8, true), "      x1");
  EXPECT_EQ(engines::fitCharacters("a" + a + a + a + a, 8), "a" + a + a + a + a + "   ");
  EXPECT_EQ(engines::firstCharacters("a" + a, 2), "a" + a);
  EXPECT_EQ(engines::lastCharacters("ab" + a + "c", 2), a + "c");
  // a field of 8 bytes: the whole characters that fit, padded on the side the label is padded on
  EXPECT_EQ(engines::fieldInBytes("   a" + a + a + a + a, 8), " a" + a + a + a);
  EXPECT_EQ(engines::fieldInBytes("  " + a + a + a + a + a + "1", 8), a + a + a + a);
  EXPECT_EQ(engines::fieldInBytes("x1      ", 8), "x1      ");
  EXPECT_EQ(engines::fieldInBytes("ABCDEFGH", 8), "ABCDEFGH");
  EXPECT_EQ(engines::wholeCharactersIn("abcdefg" + a, 8), "abcdefg");
  // a byte of Latin-1 is a character of its own
  EXPECT_EQ(engines::labelField("Gr\xF6\xDF" "e", 8, true), "   Gr\xF6\xDF" "e");
}

// The A edit of the Fortran-format writer counts characters: a label of 8 takes 8 columns, and a
// position (T, X) after it is a column, never a byte in a character.
TEST(Characters, TheFormatWriterCountsColumnsInCharacters) {
  const std::string a = "\xC3\x84";
  const std::string label = "   a" + a + a + a + a;
  EXPECT_EQ(engines::fwrite("(1X,A8,F6.2)", {label, 1.5}).front(), " " + label + "  1.50");
  EXPECT_EQ(engines::fwrite("(1X,A8,T11,F5.1)", {label, 2.5}).front(), " " + label + "   2.5");
  EXPECT_EQ(engines::fwrite("(A4,A)", {a + a + a + a + a + a, std::string("|")}).front(), a + a + a + a + "|");
  EXPECT_EQ(engines::fwrite("(A3,T2,A1)", {a + a + a, std::string("x")}).front(), a + "x" + a);
  EXPECT_EQ(engines::fwrite("(1X,A8,F6.2)", {std::string("   ABCDE"), 1.5}).front(), "    ABCDE  1.50");
}

}  // namespace
