/*
 * Fixes the behaviour of the text readers: cutting words from a line, turning text into numbers,
 * adjusting and upper-casing fields, and filling and searching blank-padded command-line slots.
 * Line positions count from 1, and a cut word comes back at the width the caller asks for. Results
 * arrive through output arguments, so several tests load these with marker values first to show
 * whether a call wrote them. The switch tests chain two calls: fgetcmd fills the slots and returns
 * a count, which then limits the search made by ichkarg.
 */
#include "shared/scan.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <ostream>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engines {
namespace {

struct WordCase {
  const char* line;
  int pos;        // start column
  int nw;
  const char* delims;
  const char* word;  // expected, nw characters
  char term;
  // May lie beyond the line: the end counts as one blank, so after the 7 characters of "ABC,DEF"
  // the next start is 9, not 8.
  int nextPos;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct; failures then show the line itself.
void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class NxtwdTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(NxtwdTest, CutsTheNextWord) {
  const WordCase& c = GetParam();
  const std::string line = c.line;
  int pos = c.pos;
  // Longer than any width in the table, so a call that overwrote only the first nw characters
  // would leave a tail and fail the comparison.
  std::string word = "garbage-garbage-garbage";
  char term = '?';
  nxtwd(line, pos, static_cast<int>(line.size()), word, c.nw, c.delims, term);
  EXPECT_EQ(word, c.word);
  EXPECT_EQ(term, c.term);
  EXPECT_EQ(pos, c.nextPos);
}

// Columns can be traced by hand: in "A ** 2" the A is column 1, the stars are 3 and 4 and the 2 is
// column 6. The word therefore ends at the stars, both come back as the single character '^', and
// the position moves to 6.
INSTANTIATE_TEST_SUITE_P(
    Words, NxtwdTest,
    ::testing::Values(
        // word right-aligned, TERM the comma, POS at the next word
        WordCase{"AB,CD", 1, 8, ", ", "      AB", ',', 4},
        // quoted name with a blank; POS at X
        WordCase{"'my file' X", 1, 10, " ", "   my file", ' ', 11},
        // "**" is one power operator
        WordCase{"A ** 2", 1, 8, "* ", "       A", '^', 6},
        WordCase{"A**2", 1, 8, "* ", "       A", '^', 4},
        // a long word is cut to NW characters; POS behind all of it
        WordCase{"ABCDEFGHIJKL", 1, 8, " ", "ABCDEFGH", ' ', 14},
        WordCase{"ABCDEFGHIJKL NEXT", 1, 8, " ", "ABCDEFGH", ' ', 14},
        // exhausted line: blank word
        WordCase{"AB   ", 3, 4, " ", "    ", ' ', 6},
        WordCase{"AB", 5, 4, " ", "    ", ' ', 5},
        // signs standing apart join the number; a "-" between words ends the first
        WordCase{"- 5", 1, 4, "-=+, ", "  -5", ' ', 5},
        WordCase{"-5", 1, 4, "-=+, ", "  -5", ' ', 4},
        WordCase{"A-B", 1, 4, "-=+, ", "   A", '-', 3},
        // a delimiter after blanks ends the word
        WordCase{"A = B", 1, 4, "= ", "   A", '=', 5},
        WordCase{"NI=6 NO=100", 1, 3, ",= ", " NI", '=', 4},
        // a delimiter at POS is a word of its own; POS moves two columns on
        WordCase{"=X Y", 1, 2, "= ", " =", ' ', 4},
        // no blank in DELIMS: no delimiters at all
        WordCase{"ABC,DEF", 1, 8, ",", " ABC,DEF", ' ', 9},
        // leading blanks are skipped
        WordCase{"   XY, Z", 1, 3, ", ", " XY", ',', 8},
        // an unterminated quote runs to the end of the line
        WordCase{"'abc", 1, 4, " ", " abc", ' ', 6},
        WordCase{"LY(1,2) = 5", 1, 4, "(), =", "  LY", '(', 4},
        // ')' as TERM gives way to a delimiter that follows
        WordCase{"X) = 5", 1, 4, ")= ", "   X", '=', 6}));

// With a length of 4 the D in column 5 is never seen. The first call leaves the position at C in
// column 4, and the second cuts C alone and ends beyond the length.
TEST(Nxtwd, ColumnsAfterLenCountAsBlanks) {
  const std::string line = "AB CD";
  int pos = 1;
  std::string word;
  char term = '?';
  nxtwd(line, pos, 4, word, 4, " ", term);
  EXPECT_EQ(word, "  AB");
  nxtwd(line, pos, 4, word, 4, " ", term);
  EXPECT_EQ(word, "   C");
  EXPECT_GT(pos, 4);
}

struct NumberCase {
  const char* text;
  bool accepted;
  // Compared only for accepted texts; the 0 in rejected rows has no meaning.
  double value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RconvTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RconvTest, ReadsFreeFormatNumbers) {
  const NumberCase& c = GetParam();
  // No row expects this value, so finding it afterwards proves that a rejected text wrote nothing.
  double x = -777.0;
  EXPECT_EQ(rconv(std::string_view(c.text), x), c.accepted) << c.text;
  if (c.accepted) {
    EXPECT_DOUBLE_EQ(x, c.value) << c.text;
  } else {
    EXPECT_EQ(x, -777.0) << "a rejected text leaves the value: " << c.text;
  }
}

// A blank, comma or slash ends the number and the rest is ignored, but a letter directly behind
// the digits rejects the text. Overflow and underflow differ: 1e400 is refused, while 1e-400 is
// accepted as 0.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RconvTest,
    ::testing::Values(NumberCase{"E5", false, 0}, NumberCase{"*3", false, 0},
                      NumberCase{"        ", false, 0}, NumberCase{"", false, 0},
                      NumberCase{"1.5D2", true, 150}, NumberCase{"  12  ", true, 12},
                      NumberCase{"-.5", true, -0.5}, NumberCase{"+3", true, 3},
                      NumberCase{"2.5e-1", true, 0.25}, NumberCase{"7.", true, 7},
                      NumberCase{"1.5,9", true, 1.5}, NumberCase{"4/", true, 4},
                      NumberCase{"3 junk", true, 3}, NumberCase{"12abc", false, 0},
                      NumberCase{"1.5E", false, 0}, NumberCase{".", false, 0},
                      NumberCase{"-", false, 0}, NumberCase{"/", false, 0},
                      NumberCase{"1e400", false, 0}, NumberCase{"1e-400", true, 0},
                      NumberCase{"--1", false, 0}, NumberCase{"1.2.3", false, 0}));

TEST(Rconv, BlanksUnprintableCharactersInTheText) {
  std::string text = "\t12\x7f";
  double x = 0;
  // This overload edits the caller's string: the tab and the DEL character become blanks, which
  // leaves 12 to be read between them.
  EXPECT_TRUE(rconv(text, 4, x));
  EXPECT_EQ(x, 12.0);
  EXPECT_EQ(text, " 12 ");
}

TEST(Rconv, ReadsOnlyTheFirstNCharacters) {
  std::string text = "12345";
  double x = 0;
  EXPECT_TRUE(rconv(text, 2, x));
  EXPECT_EQ(x, 12.0);
  // A count of 0 is refused just like an empty text.
  EXPECT_FALSE(rconv(text, 0, x));
}

// The one-pass reading of plain numbers gives the value from_chars gives to the last bit (the
// sign of zero included); everything else is left to rconv.
TEST(PlainNumber, EqualsFromCharsOrDeclines) {
  // Whole numbers up to 2^53 and powers of ten up to 1e22 are exact in a double, so one
  // multiplication or division of such a pair rounds only once. The table probes these edges:
  // 3.14159e-17 is 314159 / 1e22 and is taken, while 3.14159e-18 would need 1e23 and is declined.
  struct Case {
    const char* text;
    int taken;  // characters read, -1: left to rconv
  } cases[] = {
      {"0.1", 3},        {"-1.2345 7", 7},  {"-0", 2},           {"+3.", 3},
      {"2.5e-1", 6},     {"1.5D2", 5},      {".5", 2},           {"0.0000001", 9},
      {"123456789.0123456789", -1},         {"9007199254740992", 16},
      {"9007199254740993", -1},             {"1e22", 4},         {"1e23", -1},
      {"3.14159e-17", 11}, {"3.14159e-18", -1}, {"1.5,", -1},    {"1.5/", -1},        {"1.5*2", -1},
      {"12abc", -1},     {"-", -1},         {".", -1},           {"1.5E", -1},
      {"1e99999", -1},   {"4*", -1}};
  for (const Case& c : cases) {
    const std::string text = c.text;
    double x = -777.0;
    const char* after = plainNumber(text.data(), text.data() + text.size(), x);
    if (c.taken < 0) {
      // Declining leaves the output alone. A comma is enough to decline, although rconv accepts it
      // as the end of a number.
      EXPECT_EQ(after, nullptr) << c.text;
      EXPECT_EQ(x, -777.0) << c.text;
      continue;
    }
    ASSERT_NE(after, nullptr) << c.text;
    EXPECT_EQ(after - text.data(), c.taken) << c.text;
    // from_chars reads no sign, D exponent or "+"
    std::string plain = text.substr(0, static_cast<size_t>(c.taken));
    const bool negative = plain[0] == '-';
    if (plain[0] == '-' || plain[0] == '+') plain.erase(0, 1);
    for (char& ch : plain)
      if (ch == 'D') ch = 'e';
    double expected = 0.0;
    std::from_chars(plain.data(), plain.data() + plain.size(), expected);
    // The sign is put back after the conversion so that "-0" becomes negative zero.
    if (negative) expected = -expected;
    // Bytes are compared because == treats 0.0 and -0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&x, &expected, sizeof x), 0) << c.text;
  }
}

// Only the first n characters move: with n = 3, "  XYZ" becomes "X  " followed by the untouched
// YZ. A shorter string is padded to n, and the length counts inner blanks, so "A B" gives 3.
TEST(Justl, LeftAdjustsAndGivesTheLength) {
  struct Case {
    const char* in;
    int n;
    const char* out;
    int length;
  } cases[] = {
      {"   A", 4, "A   ", 1},   {"        ", 8, "        ", 0}, {" A B  ", 6, "A B   ", 3},
      {"AB", 4, "AB  ", 2},     {"  XYZ", 3, "X  YZ", 1}};
  for (const Case& c : cases) {
    std::string text = c.in;
    int l = -1;
    justl(text, c.n, l);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(l, c.length) << c.in;
  }
}

TEST(Upcase, ConvertsOnlyLettersAToZ) {
  // The brace has the code directly after z, and the last byte lies above 127; both must pass
  // through unchanged.
  std::string source = "abz{AZ1-\xe4";
  std::string target;
  upcase(source, target, static_cast<int>(source.size()));
  EXPECT_EQ(target, "ABZ{AZ1-\xe4");
  // in place
  upcase(source, source, 3);
  // The count of 3 limits the conversion and does not cut the string when source and target are
  // the same.
  EXPECT_EQ(source, "ABZ{AZ1-\xe4");
}

TEST(Upcase, DoesNothingOutsideOneTo1024) {
  std::string target = "keep";
  upcase("abc", target, 0);
  EXPECT_EQ(target, "keep");
  const std::string longSource(1025, 'a');
  upcase(longSource, target, 1025);
  EXPECT_EQ(target, "keep");
  // The largest count that still works; the target grows from 4 characters to 1024.
  upcase(longSource, target, 1024);
  EXPECT_EQ(target, std::string(1024, 'A'));
}

TEST(Upcase, UsesTheEnginesBounds) {
  std::string target;
  // The bounds are the first and last code to convert and the distance between the cases: 97 - 32
  // = 65 turns a into A, while c has code 99 and stays.
  upcase("abc", target, 3, CaseBounds{97, 98, 32});
  EXPECT_EQ(target, "ABc");
  // control characters kept unless the engine blanks them
  upcase("a\tb\x1f\x7f", target, 4);
  EXPECT_EQ(target, "A\tB\x1f");
  // The explicit length keeps the NUL inside the string. Tab and NUL turn into blanks here, but
  // DEL stays.
  upcase(std::string("a\tb\0\x7f", 5), target, 5, CaseBounds{.blankControls = true});
  EXPECT_EQ(target, "A B \x7f");
}

TEST(Fgetcmd, KeepsSlotPositionsAndCountsNonBlankWords) {
  const std::vector<std::string> args = {"a.ks8", "", "-NWIN"};
  std::vector<std::string> words;
  // The count is 2 although the last argument sits in the third slot, so it must not be taken as
  // the index of the last filled slot.
  EXPECT_EQ(fgetcmd(args, words), 2);
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[0], "a.ks8" + std::string(187, ' '));
  EXPECT_EQ(words[1], std::string(192, ' '));
  EXPECT_EQ(words[2].substr(0, 6), "-NWIN ");
  EXPECT_EQ(words[5], std::string(192, ' '));
}

TEST(Fgetcmd, CutsLongWordsAndIgnoresTheSeventh) {
  const std::vector<std::string> args = {std::string(200, 'x'), "2", "3", "4", "5", "6", "7"};
  std::vector<std::string> words;
  std::vector<int> cut;
  EXPECT_EQ(fgetcmd(args, words, 192, &cut), 6);
  EXPECT_EQ(words[0], std::string(192, 'x'));
  // Cut words are reported by slot number counted from 1.
  EXPECT_EQ(cut, std::vector<int>{1});
}

TEST(Fgetcmd, TakesArgv) {
  const char* argv[] = {"korvel87", "in.ks8", "out.txt"};
  std::vector<std::string> words;
  // The program name is skipped, so three entries give two words.
  EXPECT_EQ(fgetcmd(3, argv, words, 16), 2);
  EXPECT_EQ(words[1], "out.txt         ");
}

// A keyword matches anywhere inside a slot and case matters. Longer switches therefore match their
// stem, and a folder named DUMP in the input path counts as well.
TEST(Ichkarg, MatchesSwitchesBySubstring) {
  struct Case {
    std::vector<std::string> args;
    const char* keyword;
    int length;
    int expected;
  } cases[] = {
      {{"a.ks8", "a.out", "-NOITERATIONS"}, "NOITER", 6, 1},
      {{"a.ks8", "a.out", "-WIN"}, "NWIN", 4, 0},
      {{"a.ks8", "a.out", "/NWIN"}, "NWIN", 4, 1},
      {{"a.ks8", "a.out", "-nwin"}, "NWIN", 4, 0},
      {{"C:/runs/DUMP/model.ks8", "a.out"}, "DUMP", 4, 1},
      {{"a.ks8", "a.out", "-NOCONSOLE"}, "NOCON", 5, 1},
      {{"a.ks8", "a.out", "-IP_TES"}, "IP_TEST", 7, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    const int count = fgetcmd(c.args, words);
    EXPECT_EQ(ichkarg(words, count, c.keyword, c.length), c.expected) << c.keyword;
  }
}

TEST(Ichkarg, SearchesOnlyTheCountedSlots) {
  std::vector<std::string> words;
  const int count = fgetcmd(std::vector<std::string>{"a.ks8", "", "-NWIN"}, words);
  EXPECT_EQ(count, 2);
  // The empty argument pushed the switch into the third slot, beyond the count of 2; a limit of 3
  // finds it.
  EXPECT_EQ(ichkarg(words, count, "NWIN", 4), 0);
  EXPECT_EQ(ichkarg(words, 3, "NWIN", 4), 1);
}

TEST(Rmvnull, ReplacesNulsByBlanks) {
  std::string field("A\0B\0", 4);
  rmvnull(field);
  EXPECT_EQ(field, "A B ");
  std::string plain = "AB";
  rmvnull(plain);
  EXPECT_EQ(plain, "AB");
}

// Converting a double outside the range of int is undefined in C++, so these results are pinned:
// the nearer limit for 1e20 and -1e20, and 0 for nan.
TEST(Itrunc, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(itrunc(2.7), 2);
  EXPECT_EQ(itrunc(-2.7), -2);
  EXPECT_EQ(itrunc(1e20), INT_MAX);
  EXPECT_EQ(itrunc(-1e20), INT_MIN);
  EXPECT_EQ(itrunc(std::nan("")), 0);
  EXPECT_EQ(itrunc(-2147483648.0), INT_MIN);
}

}  // namespace
// The two readers of keyword values: what does not fit is refused, never truncated or wrapped
// (inf, nan and 1e300 as a whole number, 1.5 as a count).
TEST(Scan, WholeAndFiniteNumbers) {
  const struct {
    const char* word;
    bool whole;
    int n;
    bool finite;
  } cases[] = {
      {"3", true, 3, true},           {"1e3", true, 1000, true},       {"-7", true, -7, true},
      {"2147483647", true, 2147483647, true}, {"2147483648", false, 0, true}, {"-2147483649", false, 0, true},
      {"1.5", false, 0, true},        {"1e300", false, 0, true},       {"1.0D2", true, 100, true},
      {"inf", false, 0, false},       {"-inf", false, 0, false},       {"nan", false, 0, false},
      {"1e400", false, 0, false},     {"abc", false, 0, false},        {"1x", false, 0, false},
  };
  for (const auto& c : cases) {
    int n = 0;
    double x = 0;
    // Both readers get the same word, because 1.5 and 2147483648 must fail as an int and still
    // pass as a finite number.
    EXPECT_EQ(wholeNumber(c.word, n), c.whole) << c.word;
    if (c.whole) {
      EXPECT_EQ(n, c.n) << c.word;
    }
    EXPECT_EQ(finiteNumber(c.word, x), c.finite) << c.word;
  }
}

}  // namespace engines
