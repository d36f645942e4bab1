// The fields of raw data: separators, empty fields, values and the refusal of a field that is
// no number.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"

namespace {

TEST(PlainData, EmptyFieldsAreFoundWithTheirColumn) {
  const struct {
    const char* line;
    int column;
  } cases[] = {
      {"1 2 3", 0},     {"1,2,3", 0},      {"1 , 2 ,3", 0},  {"1,2,3 \r", 0}, {"", 0},
      {",1,2", 1},      {"  , 1", 3},      {"1,,3", 3},      {"1, ,3", 4},     {"1,2,", 5},
      {"1,2, \r", 5},   {"1,2,,", 5},      {"1\t2,5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(engines::emptyFieldColumn(c.line), c.column) << c.line;
}

// Each form of a record: the values it holds and the first field refused, with its place and
// its cause (numbers plainly; "3*1" and "/" as the list reader takes them).
TEST(PlainData, RecordsAreTakenWholeOrRefusedWithTheirField) {
  using engines::FieldFault;
  const struct {
    std::string record;
    size_t values;
    int field;  // 0: nothing refused
    int column;
    FieldFault fault;
    bool list;  // read as the list reader takes fields
  } cases[] = {
      {"0 58 161 22.38", 4, 0, 0, {}, false},
      {"0,58,161,22.38", 4, 0, 0, {}, false},
      {"0\t58\t161\t22.38", 4, 0, 0, {}, false},
      {"0, 58 ,161 , 22.38 \t", 4, 0, 0, {}, false},
      {"1,,3", 3, 0, 0, {}, false},
      {"0\t58\t161\t22,38", 4, 4, 10, FieldFault::DecimalComma, false},
      {"0;58;161;22,38", 2, 1, 1, FieldFault::Semicolon, false},
      {"0 \"58\" 161", 3, 2, 3, FieldFault::Quoted, false},
      {"'1',2", 2, 1, 1, FieldFault::Quoted, false},
      {"sex,weight", 2, 1, 1, FieldFault::NotNumber, false},
      {"1 NA 3", 3, 2, 3, FieldFault::NotNumber, false},
      {"1 nan 3", 3, 2, 3, FieldFault::NotFinite, false},
      {"1.5x 2", 2, 1, 1, FieldFault::NotNumber, false},
      {"3*1.5 2", 2, 1, 1, FieldFault::NotNumber, false},
      {"3*1.5 2", 2, 0, 0, {}, true},
      {"1 2 / a comment", 5, 0, 0, {}, true},
      {"1 2*x", 2, 2, 3, FieldFault::NotNumber, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engines::recordValues(c.record), c.values) << c.record;
    const auto refused = c.list ? engines::refusedField(c.record, engines::isListValue) : engines::refusedField(c.record);
    if (c.field == 0) {
      EXPECT_FALSE(refused) << c.record;
      continue;
    }
    ASSERT_TRUE(refused) << c.record;
    EXPECT_EQ(refused->field, c.field) << c.record;
    EXPECT_EQ(refused->column, c.column) << c.record;
    EXPECT_EQ(refused->fault, c.fault) << c.record;
  }
  const auto comma = engines::refusedField("1\t2\t22,38");
  ASSERT_TRUE(comma);
  EXPECT_EQ(comma->where("tabdc.txt", 4),
            "line 4, field 3 of tabdc.txt: the value \"22,38\" has a decimal comma; the decimal mark is a point");
}

// A record of plain numbers is read as from_chars reads each of them (correctly rounded); any
// other record is left to the general reader.
TEST(PlainData, PlainRecordsGiveTheCorrectlyRoundedValues) {
  const std::vector<std::string> plain = {"-0.6073 1.2122\t0 -0 +1 7", "123456789.123456789 1e-5 2.5E+3 1.25D2 12345678901234567890123",
                                          "0.1 0.2 0.30000000000000004 12345678 -9999999", ""};
  for (const std::string& r : plain) {
    std::vector<double> got(r.size() / 2 + 1);
    const double* end = engines::plainRecord(r.data(), r.data() + r.size(), r.data() + r.size(), got.data());
    ASSERT_NE(end, nullptr) << r;
    got.resize(static_cast<size_t>(end - got.data()));
    std::vector<double> want;
    for (size_t i = 0; i < r.size();) {
      while (i < r.size() && engines::isDataBlank(r[i])) ++i;
      size_t j = i;
      while (j < r.size() && !engines::isDataBlank(r[j])) ++j;
      if (j > i) {
        std::string word = r.substr(i, j - i);
        for (char& c : word)
          if (c == 'D') c = 'E';
        want.push_back(std::stod(word));
      }
      i = j;
    }
    EXPECT_EQ(got, want) << r;
  }
  for (const std::string& r : std::vector<std::string>{"1,2", "1 NA", "1 2;3", "\"1\"", "1e400", std::string(70, '1') + " 1"}) {
    std::vector<double> got(r.size());
    EXPECT_EQ(engines::plainRecord(r.data(), r.data() + r.size(), r.data() + r.size(), got.data()), nullptr) << r;
  }
}

// Random lines of plain numbers (signs, up to 15 digits on either side of the point, exponents,
// blanks and tabs between them): every value equals from_chars's, bit for bit.
TEST(PlainData, RandomPlainLinesAreReadAsFromCharsReadsThem) {
  std::mt19937_64 random(20261215);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> words;
    const int count = 1 + static_cast<int>(random() % 9);
    for (int j = 0; j < count; ++j) {
      std::string w = random() % 3 == 0 ? "-" : random() % 8 == 0 ? "+" : "";
      const int whole = static_cast<int>(random() % 16), fraction = static_cast<int>(random() % 16);
      w += digits(whole);
      if (fraction > 0 || random() % 4 == 0) w += "." + digits(fraction);
      if (whole + fraction == 0) w += "5";
      if (random() % 10 == 0) w += (random() % 2 ? "E" : "e") + std::to_string(static_cast<int>(random() % 41) - 20);
      words.push_back(w);
    }
    std::string line(random() % 3, ' ');
    for (const std::string& w : words) line += w + (random() % 4 == 0 ? "\t" : std::string(1 + random() % 3, ' '));
    std::vector<double> got(line.size() / 2 + 1, -1.0);
    const double* end = engines::plainRecord(line.data(), line.data() + line.size(), line.data() + line.size(), got.data());
    ASSERT_NE(end, nullptr) << line;
    ASSERT_EQ(end - got.data(), count) << line;
    for (int j = 0; j < count; ++j) {
      const std::string& w = words[static_cast<size_t>(j)];
      const size_t from = w[0] == '-' || w[0] == '+' ? 1 : 0;
      double want = 0.0;
      std::from_chars(w.data() + from, w.data() + w.size(), want);
      if (w[0] == '-') want = -want;
      EXPECT_EQ(std::memcmp(&got[static_cast<size_t>(j)], &want, sizeof want), 0) << w;
    }
  }
}

}  // namespace
