// Boxes, banner, date and time texts, the CSV writer, the heapsorts and the reader's small services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "dfit_test.h"
#include "dfitparser.h"
#include "dfitutils.h"

namespace {

using designfit::testing::Folder;

// Returns the lines of r.out in order. A newline at the end of the file adds no empty element, so
// sizes and indexes match the records written. Both callers run closeAll first, so the text is
// complete when it is read.
std::vector<std::string> report(const Folder& dir) {
  std::vector<std::string> out;
  std::istringstream in(dir.get("r.out"));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(DesignFitUtils, Boxes) {
  Folder dir;
  engines::UnitTable u;
  u.open(3, dir / "r.out", engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  designfit::printhead(u, 3, "  Results");
  designfit::printnote(u, 3, "12345678");
  designfit::printerror(u, 3, "abcdefghij", "  abcdefghi");
  designfit::printwarning(u, 3, "No sample design is specified!",
                          "The results are based on a simple random sample design.");
  u.closeAll();
  // The leading blanks of "  Results" and "  abcdefghi" are dropped. Inside a box the shorter
  // lines are filled to the longest text, so "abcdefghi" gets one extra blank to match
  // "abcdefghij".
  const std::vector<std::string> expected = {
      "", "", "", " o=========o", " | Results |", " o=========o",
      "", "", "", " ************", " * NOTE:    *", " * 12345678 *", " ************",
      "", "", "", " **************", " * ERROR:     *", " * abcdefghij *", " * abcdefghi  *", " **************"};
  const auto got = report(dir);
  // The 8 further lines are the least the warning box needs: three empty ones and a frame of five.
  // The assertion also keeps the index loop below inside the report.
  ASSERT_GE(got.size(), expected.size() + 8);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  // Skips the three empty lines before the warning box. Its longest text has 55 characters, and
  // the leading " * " and closing " *" make 60.
  for (size_t i = expected.size() + 3; i < got.size(); ++i) EXPECT_EQ(got[i].size(), 60u) << got[i];
}

TEST(DesignFitUtils, DateAndTime) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so tm_mon 4 is May and 8 is September.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 7;
  t.tm_sec = 5;
  std::string date, time;
  designfit::gdatim(t, date, time);
  // The date is filled with blanks to 18 characters, the length of "September 30, 2026", the
  // longest form a month name can give.
  EXPECT_EQ(date, "May 03, 2026      ");
  EXPECT_EQ(time, "09H07:05");
  t.tm_mon = 8;
  t.tm_mday = 30;
  designfit::gdatim(t, date, time);
  EXPECT_EQ(date, "September 30, 2026");
}

TEST(DesignFitUtils, BannerCutsLongNames) {
  Folder dir;
  engines::UnitTable u;
  u.open(3, dir / "r.out", engines::UnitTable::Form::Text, engines::UnitTable::Status::Replace);
  // At 76 characters a line, 200 characters split into 76, 76 and 48. The last piece is filled
  // with 29 blanks, so the right border stays in column 81.
  const std::string name(200, 'n');
  designfit::gzlmhead(u, 3, name, "model.syn");
  u.closeAll();
  const auto got = report(dir);
  for (const std::string& l : got) EXPECT_EQ(l.size(), 81u) << l;
  const auto at = std::find(got.begin(), got.end(), "|  DATA FILE:" + std::string(67, ' ') + "|");
  ASSERT_NE(at, got.end());
  EXPECT_EQ(*(at + 1), "|  " + std::string(76, 'n') + " |");
  EXPECT_EQ(*(at + 2), "|  " + std::string(76, 'n') + " |");
  EXPECT_EQ(*(at + 3), "|  " + std::string(48, 'n') + std::string(29, ' ') + "|");
  EXPECT_EQ(*(at + 4), "|  INPUT FILE:" + std::string(66, ' ') + "|");
  EXPECT_EQ(got[2], "|" + std::string(21, ' ') + "DesignFit Version 1.1 (March 2005)" + std::string(24, ' ') + "|");
}

TEST(DesignFitUtils, NumberTexts) {
  // Values from 0.1 up stay in plain form while their integer part fits the digits used; others
  // take a mantissa between 0.1 and 1 with an exponent. Hence 123456780 at eight digits becomes
  // 0.12345678E+09, while 123456789 needs nine digits and stays plain.
  const std::vector<std::pair<double, std::string>> cases = {
      {3, "3"},           {-2.5, "-2.5"},       {123.456, "123.456"},  {0.000123, "0.123E-03"},
      {2e9, "0.2E+10"},   {1e-20, "0.1E-19"},   {0.5, "0.5"},          {100, "100"},
      {0, "0"},           {33.846994, "33.846994"}, {0.1, "0.1"}, {-0.05, "-0.5E-01"},
      {99999999.0, "99999999"}, {123456780.0, "0.12345678E+09"},
      // more digits where eight do not give the number back, in the same forms
      {33.846996307373, "33.846996307373"}, {123456789.0, "123456789"}, {1.0 / 3.0, "0.3333333333333333"},
      {-2e-7 / 3.0, "-0.6666666666666667E-07"}, {1e-300, "0.1E-299"}, {-1.5e200, "-0.15E+201"},
      {std::nan(""), ""},  {-HUGE_VAL, ""}};  // a value that is not finite: an empty field
  for (const auto& [x, text] : cases) {
    EXPECT_EQ(designfit::csvnumber(x), text) << x;
    if (!text.empty()) {
      // Exact equality is intended: the text must read back to the same double. Values that are
      // not finite have an empty text and are left out.
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
    }
  }
}

// The rows of an export are text only: no NUL or other control character ends them.
TEST(DesignFitUtils, CsvRows) {
  using designfit::csvrow;
  EXPECT_EQ(csvrow({"age", "score"}, {}, 2, 0), "\"age\",\"score\"");
  EXPECT_EQ(csvrow({}, {34, 1.5}, 2, 1), "34,1.5");
  // A leading "ID" in capitals is written "id", while "Id" keeps its case.
  EXPECT_EQ(csvrow({"ID5", "Id"}, {}, 2, 0), "\"id5\",\"Id\"");
  EXPECT_EQ(csvrow({"Id5"}, {}, 2, 0), "\"Id5\"");
  // The tab separates the fields here, so a tab or blank inside a label becomes an underscore and
  // cannot split a column.
  EXPECT_EQ(csvrow({"my var", std::string("x\ty")}, {}, 1, 0), "my_var\tx_y");
  EXPECT_EQ(csvrow({}, {1, std::nan(""), 2}, 2, 1), "1,,2");
}

TEST(DesignFitUtils, Heapsorts) {
  std::vector<double> a = {3, 1, 2}, b = {1, 2, 3};
  // The second array follows the order of the first: pairs (3,1), (1,2), (2,3) become (1,2),
  // (2,3), (3,1).
  designfit::sort2a(a, b);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(b, (std::vector<double>{2, 3, 1}));
  std::vector<double> c = {5, -1, 9, 9, 0, 3.5, -7, 2, 2, 8};
  std::vector<double> sorted = c;
  std::sort(sorted.begin(), sorted.end());
  designfit::sort1a(c);
  EXPECT_EQ(c, sorted);
}

TEST(DesignFitUtils, SmallServicesOfTheReader) {
  for (char c : std::string("0123456789")) EXPECT_TRUE(designfit::digitf(c));
  for (char c : std::string("a/: .")) EXPECT_FALSE(designfit::digitf(c));
  // The explicit length 7 keeps the NUL inside the string. Blanks and the NUL are dropped, letters
  // raised, and the result filled to 12 characters.
  EXPECT_EQ(designfit::convert(std::string(" a b\0c ", 7) + std::string(6, ' '), 12), "ABC         ");
  // At most 30 characters are kept; the rest of the requested length is blank.
  EXPECT_EQ(designfit::convert(std::string(40, 'x'), 40), std::string(30, 'X') + std::string(10, ' '));
  int h = 0, m = 0, s = 0, ms = 0;
  designfit::gettim_f("231505.042", h, m, s, ms);
  EXPECT_EQ((std::vector<int>{h, m, s, ms}), (std::vector<int>{23, 15, 5, 42}));
  int hour0 = -1;
  // 23 * 3600 + 15 * 60 + 5 + 0.042 = 83705.042. The first argument 0 also stores the hour in
  // hour0, from which the later call detects midnight.
  EXPECT_DOUBLE_EQ(designfit::timer_f(0, hour0, 23, 15, 5, 42), 83705.042);
  EXPECT_EQ(hour0, 23);
  // past midnight the next day's seconds follow on
  EXPECT_DOUBLE_EQ(designfit::timer_f(1, hour0, 0, 0, 1, 500), 86401.5);
  EXPECT_EQ(hour0, 23);
  const double now = designfit::timer_f(0, hour0);
  EXPECT_GE(now, 0.0);
  EXPECT_LT(now, 86400.0);
}

}  // namespace
