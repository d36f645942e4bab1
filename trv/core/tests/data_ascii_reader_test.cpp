/*
 * Runs the ASCII record reader on text held in memory and compares status, ID, values and console
 * output. A Reader ties an engine, a console and one data level to a text and a format; each read
 * then takes the next record from where the last one stopped. Records that fit give status 0, the
 * end of the data gives a nonzero status, and a record that does not fit ends the run with a
 * message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/engine.h"
#include "base_test_support.h"
#include "data/ascii_reader.h"

namespace trv {
namespace {

using testing::MemoryConsole;
using testing::run_end_status;

// The full padded text is returned, so comparisons also check the leading blanks of the ID.
std::string id_of(const GroupId& id) { return id.text.str(); }

// An engine reading level `lev` of ASCII data from `text`.
struct Reader {
  Engine e{trv2_params()};
  RawData raw;
  // Must stay declared after e, because members are built in declaration order and the console is
  // constructed from the engine.
  MemoryConsole con{e};
  int lev;
  Reader(const std::string& text, const std::string& format, int var_count, int level = 0) : lev(level) {
    // The raw data type selects the reader; without a type that has one, read_raw_case delivers no
    // record.
    e.run.raw_data_type = raw_type::ascii;
    RawLevel& l = raw.level[static_cast<std::size_t>(lev)];
    l.source = std::make_unique<MemoryTextSource>(text);
    l.format = format;
    l.var_count = var_count;
  }
  // One record: status, ID and values.
  int read(GroupId& id, std::vector<double>& values) {
    // The scratch vector is new for each call, while raw is the same object throughout, so it is
    // raw that carries the position in the text from record to record.
    std::vector<double> work(4);
    return read_raw_case(e, raw, lev, values, id, work);
  }
};

// The result is 12 characters wide. Outer blanks are dropped before the text is moved right, and
// of 14 letters the first 12 are kept; a 13-column ID field in a format, by contrast, stops the
// run in BadRecordsStopTheRun.
TEST(NormalizeId, UpperCaseRightJustified) {
  EXPECT_EQ(normalize_id("ab12 ").str(), "        AB12");
  EXPECT_EQ(normalize_id(" x").str(), "           X");
  EXPECT_EQ(normalize_id("abcdefghijklmn").str(), "ABCDEFGHIJKL");
  EXPECT_EQ(normalize_id("   ").str(), "            ");
}

TEST(AsciiReader, FieldsOfRecords) {
  struct Case {
    const char* name;
    std::string text;
    std::string format;
    int var_count;
    std::vector<std::string> ids;
    std::vector<std::vector<double>> values;
  };
  // Fields are cut by column, not by separators. In the slash case A4 takes "abcd", F3.0 takes "
  // 12", the slash drops the rest of that line, and the second F3.0 takes " 7 " from the next one,
  // which gives 12 and 7. Where the format has more items than var_count, the surplus fields are
  // left unread and the next record still starts on a new line.
  const std::vector<Case> cases = {
      // The trailing blank of the ID field moves to the front; F5.2 does not scale 3.25.
      {"id and value", "ab12  3.25\n", "(A5,F5.2)", 1, {"        AB12"}, {{3.25}}},
      // A short line is padded with blanks: the next line stays a record of its own.
      {"short line", "ab12 3.25\ncd34  125\n", "(A5,F5.2)", 1, {"        AB12", "        CD34"}, {{3.25}, {125}}},
      {"repeat", "g1    1.0 2.5-3.0\n", "(A2,3X,3F4.0)", 3, {"          G1"}, {{1.0, 2.5, -3.0}}},
      {"X width", "g1xxx  12\n", "(A2,X3,F4.0)", 1, {"          G1"}, {{12}}},
      {"slash", "abcd 12  9\n 7 this line ends here\n", "(A4,F3.0,/,F3.0)", 2, {"        ABCD"}, {{12, 7}}},
      {"more items than variables", "k 1 2 3\nm 4 5 6\n", "(A1,3F2.0)", 2, {"           K", "           M"},
       {{1, 2}, {4, 5}}},
      {"last line without line end", "a 1\nb 2", "(A1,F2.0)", 1, {"           A", "           B"}, {{1}, {2}}},
      {"CR LF and CR line ends", "a 1\r\nb 2\rc 3\r\n", "(A1,F2.0)", 1,
       {"           A", "           B", "           C"}, {{1}, {2}, {3}}},
      {"blank lines between records", "a 1\n\n   \nb 2\n\n", "(A1,F2.0)", 1, {"           A", "           B"},
       {{1}, {2}}},
      {"exponents and signs", "a+1.5e2  -.25\n", "(A1,F6.0,F6.0)", 2, {"           A"}, {{150, -0.25}}},
      // quotes and separators that the format skips beside the values
      {"skipped quotes and commas", "\"ab\",1.5,-2\n", "(1X,A2,2X,F3.1,1X,F2.0)", 2, {"          AB"}, {{1.5, -2}}},
  };
  for (const Case& c : cases) {
    Reader r(c.text, c.format, c.var_count);
    for (std::size_t k = 0; k < c.ids.size(); ++k) {
      GroupId id;
      std::vector<double> values(static_cast<std::size_t>(c.var_count));
      ASSERT_EQ(r.read(id, values), 0) << c.name << " record " << k;
      EXPECT_EQ(id_of(id), c.ids[k]) << c.name;
      EXPECT_EQ(values, c.values[k]) << c.name;
    }
    GroupId id;
    std::vector<double> values(static_cast<std::size_t>(c.var_count));
    // One read beyond the expected records shows that blank lines, line ends or the rest of a line
    // are not taken for another record.
    EXPECT_NE(r.read(id, values), 0) << c.name << ": no further record";
    EXPECT_EQ(r.con.out(), "") << c.name;
  }
}

// The slash asks for a second line that the text does not have. The ID and the 12 are already
// there, yet the status is that of the end of the data, so a caller must not use a half-filled
// record.
TEST(AsciiReader, EndOfFileInsideARecordIsNoRecord) {
  Reader r("abcd 12  9\n", "(A4,F3.0,/,F3.0)", 2);
  GroupId id;
  std::vector<double> values(2);
  EXPECT_EQ(r.read(id, values), -1);
}

TEST(AsciiReader, BlankFieldIsMissingWhereMissingDataAreAllowed) {
  Reader r("a 1   \nb   2.5\n", "(A1,2F3.0)", 2);
  // This flag lets a blank field become missing_value at level 0. The blank may be the last field
  // or one before a number, and the other value keeps its place.
  r.e.mdm.l1_missing = 1;
  GroupId id;
  std::vector<double> values(2);
  ASSERT_EQ(r.read(id, values), 0);
  EXPECT_EQ(values, (std::vector<double>{1, missing_value}));
  ASSERT_EQ(r.read(id, values), 0);
  EXPECT_EQ(values, (std::vector<double>{missing_value, 2.5}));
}

// A record that does not fit the format is named by its line and file.
TEST(AsciiReader, BadRecordsStopTheRun) {
  struct Case {
    const char* name;
    std::string text;
    std::string format;
    int var_count;
    int level;
    int l1_missing;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"letters in a number", "\n  \na 1x3\n", "(A1,F4.0)", 1, 0, 0,
       "\n\nData do not match format at F4.0)\nin line 3 of l.dat.\ncolumns 2-5: the value \"1x3\" is not a number\n"},
      {"two signs", "a +-5\n", "(A1,F4.0)", 1, 0, 0,
       "\n\nData do not match format at F4.0)\nin line 1 of l.dat.\ncolumns 2-5: the value \"+-5\" is not a number\n"},
      {"a NUL byte", std::string("a 2\0" "3\n", 6), "(A1,F4.0)", 1, 0, 0,
       "\n\nData do not match format at F4.0)\nin line 1 of l.dat.\ncolumns 2-5: the value \"2<NUL>3\" is not a number\n"},
      {"a byte above 126", "a 5\xB3\n", "(A1,F4.0)", 1, 0, 0,
       "\n\nData do not match format at F4.0)\nin line 1 of l.dat.\ncolumns 2-5: the value \"5<0xB3>\" is not a number\n"},
      {"blank field without missing data", "a    \n", "(A1,F4.0)", 1, 0, 0, "\n\nData do not match format at F4.0)\nin line 1 of l.dat.\n"},
      {"blank level-2 field", "a 1     \n", "(A1,2F3.0)", 2, 1, 1, "\n\nData do not match format at 2F3.0)\nin line 1 of l.dat.\n"},
      {"embedded blank", "a 1 2\n", "(A1,F4.0)", 1, 0, 0,
       "\n\nData do not match format at F4.0)\nin line 1 of l.dat.\ncolumns 2-5: the value \"1 2\" is not a number\n"},
      {"wide ID", "abcdefghijklmn 1\n", "(A13,F2.0)", 1, 0, 0, "id must be 12 or fewer characters\n"},
      {"two IDs", "ab 1\n", "(A1,A1,F2.0)", 1, 0, 0, "\nThere should only be 1 ID field specified!\n"},
      {"format too short", "a 1\n", "(A1,F2.0)", 2, 0, 0, "\n\nData do not match format at (A1,F2.0)\nin line 1 of l.dat.\n"},
      // a value one column out of place: its last digit or its sign would fall in a skipped column
      {"digit in a skipped column", "a 12.345 7\n", "(A1,1X,F5.2,1X,F2.0)", 2, 0, 0,
       "l.dat, line 1: the number in columns 3-7 runs into column 8, which the format skips; is a quote or a space "
       "out of place?\n"},
      {"sign in a skipped column", "a-12 3\n", "(A1,1X,F2.0,1X,F1.0)", 2, 0, 0,
       "l.dat, line 1: the number in columns 3-4 runs into column 2, which the format skips; is a quote or a space "
       "out of place?\n"},
  };
  for (const Case& c : cases) {
    Reader r(c.text, c.format, c.var_count, c.level);
    r.e.mdm.l1_missing = c.l1_missing;
    // The messages name the file, and a text in memory has no name of its own.
    r.raw.level[static_cast<std::size_t>(c.level)].file_name = "l.dat";
    GroupId id;
    std::vector<double> values(static_cast<std::size_t>(c.var_count));
    // The read does not return a status here: run_end_status runs it and yields the status with
    // which the run ended, 1 in each of these cases.
    EXPECT_EQ(run_end_status([&] { r.read(id, values); }), 1) << c.name;
    EXPECT_EQ(r.con.out(), c.message) << c.name;
  }
}

// A line of blanks of raw data (a vertical tab, a form feed, the DOS end-of-file mark) is a blank
// line: passed over between records and at the end of the file.
TEST(AsciiReader, LinesOfControlBlanksArePassedOver) {
  // The last line holds only the \x1A and has no line end; it must give the end status -1, not a
  // third record.
  Reader r("a 1\n\v\f\nb 2\n\x1A", "(A1,F2.0)", 1);
  GroupId id;
  std::vector<double> values(1);
  ASSERT_EQ(r.read(id, values), 0);
  EXPECT_EQ(values[0], 1.0);
  ASSERT_EQ(r.read(id, values), 0);
  EXPECT_EQ(values[0], 2.0);
  EXPECT_EQ(r.read(id, values), -1);
  EXPECT_EQ(r.con.out(), "");
}

TEST(AsciiReader, ItemWithoutUsableLetterIsPassedOver) {
  // The I2 item uses up no columns. If it skipped two, the first F2.0 would read " 8" instead of "
  // 7", and nothing would be left for the second.
  Reader r("a 7 8\n", "(A1,I2,2F2.0)", 2);
  GroupId id;
  std::vector<double> values(2);
  ASSERT_EQ(r.read(id, values), 0);
  EXPECT_EQ(values, (std::vector<double>{7, 8}));
  EXPECT_EQ(r.con.out(), " Unusable format type: I\nproblem with format\n(A1,I2,2F2.0)\n");
}

TEST(RawCase, TypesWithoutReaderDeliverNoRecord) {
  // Besides two named types, plain numbers are tried, so an unknown type must also give a nonzero
  // status. The level has no source or format here.
  for (int type : {raw_type::nonlinear, raw_type::other, 0, 42}) {
    Engine e(trv2_params());
    RawData raw;
    e.run.raw_data_type = type;
    GroupId id;
    std::vector<double> values(1), work(1);
    EXPECT_NE(read_raw_case(e, raw, 0, values, id, work), 0) << type;
  }
}

}  // namespace
}  // namespace trv
