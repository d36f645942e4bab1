// The fields of raw data: separators, empty fields, values and the refusal of a field that is
// no number.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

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
                                          "0.1 0.2 0.30000000000000004 12345678 -9999999", "",
                                          std::string(70, '1') + " 1 -" + std::string(300, '9') + "e-310 1e-400"};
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
        want.push_back(std::strtod(word.c_str(), nullptr));
      }
      i = j;
    }
    EXPECT_EQ(got, want) << r;
  }
  for (const std::string& r : std::vector<std::string>{"1,2", "1 NA", "1 2;3", "\"1\"", "1e400", "1 +-5", "-+5",
                                                       std::string("2\0" "3", 3), "5\xB3", "5\x7F"}) {
    std::vector<double> got(r.size());
    EXPECT_EQ(engines::plainRecord(r.data(), r.data() + r.size(), r.data() + r.size(), got.data()), nullptr) << r;
  }
}

// Random lines of plain numbers (signs, up to 15 digits on either side of the point, exponents,
// blanks and tabs between them, short and long lines): every value equals from_chars's, bit for
// bit, with numbers converted eight at a time in vector registers (where the processor has them)
// and one by one.
class PlainRecordWays : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { engines::setPlainRecordWide(GetParam()); }
  void TearDown() override { engines::setPlainRecordWide(true); }
};

INSTANTIATE_TEST_SUITE_P(PlainData, PlainRecordWays, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wide" : "OneByOne"; });

TEST_P(PlainRecordWays, RandomPlainLinesAreReadAsFromCharsReadsThem) {
  if (GetParam() && !engines::plainRecordWide()) GTEST_SKIP() << "this processor has no 512-bit vectors";
  std::mt19937_64 random(20261215);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> words;
    const int count = 1 + static_cast<int>(random() % (round % 2 == 0 ? 9 : 40));
    const int most = round % 3 == 0 ? 16 : 5;  // digits on either side of the point
    for (int j = 0; j < count; ++j) {
      std::string w = random() % 3 == 0 ? "-" : random() % 8 == 0 ? "+" : "";
      const int whole = static_cast<int>(random() % most), fraction = static_cast<int>(random() % most);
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
  // a word that is no number among many that are: the record is not plain numbers
  for (const std::string bad : {"NA", "1,5", "--1", "+", "-", ".", "1.2.3", "\"2\"", "0x10", "1e", "\x80"}) {
    for (const size_t at : {size_t{0}, size_t{7}, size_t{12}}) {
      std::vector<std::string> words = {"1.5", "-2.25", "3", "4.125", "5", "-6", "7", "8", "9.5", "10", "11",
                                        "-12.75", "13", "14", "15", "16", "17", "18", "19", "20"};
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), bad);
      std::string line;
      for (const std::string& w : words) line += w + " ";
      std::vector<double> got(line.size());
      EXPECT_EQ(engines::plainRecord(line.data(), line.data() + line.size(), line.data() + line.size(), got.data()),
                nullptr)
          << line;
    }
  }
}

// Text of plain records with the records a reader must stop at (words no reader of numbers takes,
// a carriage return inside a record, a record that is no whole number of groups), long records,
// line ends with and without CR, and a last record without its LF (clean: none of these but the
// long records, every record ending in a LF).
std::string hostileRecords(std::mt19937_64& random, int records, int n, bool clean = false) {
  const std::vector<std::string> odd = {"NA", "1,5", "--1", "+", ".", "1e", "\"2\"", "1.2.3", "0x10"};
  std::string text;
  for (int r = 0; r < records; ++r) {
    const unsigned kind = clean ? 5 : static_cast<unsigned>(random() % 40);
    const int values = kind == 0 ? n + 1 : kind == 1 ? 0 : kind == 2 ? 6 * n : n * (1 + static_cast<int>(random() % 2));
    std::string line(random() % 2, ' ');
    for (int v = 0; v < values; ++v) {
      std::string w = random() % 2 ? "-" : "";
      const unsigned shape = static_cast<unsigned>(random() % 8);
      if (shape < 4) w += std::to_string(random() % 10) + "." + std::to_string(1000 + random() % 9000);
      else if (shape == 4) w += std::to_string(random() % 100000);
      else if (shape == 5) w += std::to_string(random()) + "." + std::to_string(random() % 1000);
      else if (shape == 6) w += std::to_string(random() % 1000) + "e-" + std::to_string(random() % 30);
      else w += "." + std::to_string(random() % 100);
      if (kind == 3 && v == values / 2) w = odd[random() % odd.size()];
      line += w + (random() % 5 == 0 ? "\t" : random() % 7 == 0 ? "  " : " ");
    }
    if (kind == 4) line.insert(line.size() / 2, "\r");
    text += line + (random() % 6 == 0 ? "\r\n" : "\n");
  }
  if (!clean && random() % 2) text += "1 2 3";
  return text;
}

// Records of numbers of every kind a reader meets between blanks and control characters of
// every kind, with runs of blanks longer than 64 characters, records of no value and the words
// and carriage returns a reader must stop at (common: only numbers of at most eight characters
// after the sign and the records a reader takes).
std::string mixedRecords(std::mt19937_64& random, int records, int n, bool common = false) {
  const std::vector<std::string> words = {"0",      "7",       "-3",      "12.5",     "-0.25",    ".5",
                                          "-.75",   "5.",      "-5.",     "007",      "1234567",  "-1234567",
                                          "12345678", ".1234567", "1.234567", "123456789", "0.000001", "-99.99",
                                          "1e3",    "2E-2",    "+4",      "3.14159265358979"};
  const std::vector<std::string> odd = {"-", ".", "-.", "1.2.3", "--1", "1-2", "NA", "\x80", "1,5", "0x1", "+-1",
                                        std::string(1, '\0')};
  const std::vector<std::string> blanks = {" ", " ", " ", "  ", "\t", "\f", "\v", "\x1A", std::string(70, ' ')};
  std::string text;
  for (int r = 0; r < records; ++r) {
    const unsigned kind = common ? 60 : static_cast<unsigned>(random() % 60);
    const int values = kind == 0 ? n + 1 : kind == 1 ? 0 : n * (1 + static_cast<int>(random() % 3));
    std::string line = random() % 4 == 0 ? blanks[random() % blanks.size()] : "";
    for (int v = 0; v < values; ++v) {
      line += kind == 2 && v == values / 2 ? odd[random() % odd.size()] : words[random() % (common || random() % 2 ? 12 : words.size())];
      line += v + 1 < values || random() % 3 == 0 ? blanks[random() % (random() % 8 == 0 ? blanks.size() : 5)] : "";
    }
    if (kind == 3) line.insert(line.size() / 2, "\r");
    text += line + (random() % 6 == 0 ? "\r\n" : "\n");
  }
  return text;
}

// What the records of text from at on give read one by one with plainRecord, at most `most`
// groups of n: the end of the last record taken and the values.
std::pair<std::size_t, std::vector<double>> oneByOne(const std::string& text, std::size_t at, int n,
                                                     std::size_t most = std::numeric_limits<std::size_t>::max()) {
  std::vector<double> values;
  std::vector<double> record(text.size() / 2 + 2);
  std::size_t taken = at;
  while (taken < text.size() && values.size() / static_cast<std::size_t>(n) < most) {
    const std::size_t lf = text.find('\n', taken);
    if (lf == std::string::npos) break;
    const std::size_t end = lf > taken && text[lf - 1] == '\r' ? lf - 1 : lf;
    const double* next = engines::plainRecord(text.data() + taken, text.data() + end,
                                              text.data() + text.size(), record.data());
    if (next == nullptr) break;
    const auto count = static_cast<std::size_t>(next - record.data());
    if (count % static_cast<std::size_t>(n) != 0 || (values.size() + count) / static_cast<std::size_t>(n) > most) break;
    values.insert(values.end(), record.data(), record.data() + count);
    taken = lf + 1;
  }
  return {taken, values};
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// What a reader that takes records many at a time (plainRecordsWide) and one by one where that
// stops gets from text, at most `most` groups of n: the end of the last record taken, the values
// and the groups taken many at a time. The text is copied to a buffer of its own length and each
// call given exactly its room, so that a read or write beyond them shows.
struct ManyAtOnce {
  std::size_t end = 0;
  std::vector<double> values;
  std::size_t many = 0;
};

ManyAtOnce manyAtOnce(const std::string& text, int n, std::size_t most) {
  const auto perGroup = static_cast<std::size_t>(n);
  const auto exact = std::make_unique<char[]>(text.size());
  std::memcpy(exact.get(), text.data(), text.size());
  const char* const begin = exact.get();
  const char* const stop = begin + text.size();
  ManyAtOnce got;
  const char* at = begin;
  std::size_t groups = 0;
  while (groups < most && at < stop) {
    const std::size_t left = most - groups;
    const std::size_t room = left > text.size() ? text.size() / 2 + 8 : left * perGroup + 8;
    const auto to = std::make_unique<double[]>(room);
    const engines::WideRecordsTaken w = engines::plainRecordsWide(at, stop, n, left, to.get(), room);
    EXPECT_TRUE(w.end >= at && w.end <= stop && (w.end == begin || w.end[-1] == '\n'));
    EXPECT_LE(w.groups, left);
    got.values.insert(got.values.end(), to.get(), to.get() + std::min(w.groups, left) * perGroup);
    got.many += w.groups;
    groups += w.groups;
    at = w.end;
    if (groups >= most) break;
    // the record where that stopped, the usual way
    const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(stop - at)));
    if (lf == nullptr) break;
    const char* const recordEnd = lf > at && lf[-1] == '\r' ? lf - 1 : lf;
    std::vector<double> record(static_cast<std::size_t>(recordEnd - at) / 2 + 1);
    const double* const next = engines::plainRecord(at, recordEnd, stop, record.data());
    if (next == nullptr) break;
    const auto count = static_cast<std::size_t>(next - record.data());
    if (count % perGroup != 0 || count / perGroup > most - groups) break;
    got.values.insert(got.values.end(), record.data(), record.data() + count);
    groups += count / perGroup;
    at = lf + 1;
  }
  got.end = static_cast<std::size_t>(at - begin);
  return got;
}

// Records taken many at a time (converted in vector registers across records, where the
// processor has them), and one by one where that stops, are the records read one by one: the
// same values bit for bit, ending at the same record, at most as many groups as asked for.
TEST(PlainData, RecordsTakenManyAtOnceAreTheRecordsReadOneByOne) {
  std::mt19937_64 random(20261219);
  std::size_t all = 0, many = 0;  // groups of the common records, and those taken many at a time
  for (int round = 0; round < 400; ++round) {
    const bool common = round % 4 == 2;
    const int n = 1 + static_cast<int>(random() % 9);
    const int records = 20 + static_cast<int>(random() % 200);
    const std::string text =
        round % 2 == 0 ? mixedRecords(random, records, n, common) : hostileRecords(random, records, n);
    for (const std::size_t most : {std::numeric_limits<std::size_t>::max(), 1 + static_cast<std::size_t>(random() % 40)}) {
      const auto [end, want] = oneByOne(text, 0, n, most);
      const ManyAtOnce got = manyAtOnce(text, n, most);
      if (common) {
        all += got.values.size() / static_cast<std::size_t>(n);
        many += got.many;
      }
      EXPECT_EQ(got.end, end) << "round " << round << " most " << most;
      EXPECT_TRUE(sameBits(got.values, want)) << "round " << round << " most " << most;
    }
  }
  if (engines::plainRecordWide()) {
    EXPECT_GT(many, all * 9 / 10);
  }

  // one word that is no common number, at every place of a window, among records of common ones
  const std::vector<std::string> words = {"1.2.3", ".5.5", "1..5", "12.5.", "-1.2.3", "5-", "1-", "--5", "-",
                                          ".", "-.", "1e5", "+5", "5+", "\x80", "1,5", "123456789", ".12345678",
                                          "1234567.8", "5\r5"};
  for (const std::string& word : words) {
    for (int place = 0; place < 27; ++place) {
      std::string text;
      for (int r = 0; r < 12; ++r) {
        for (int v = 0; v < 9; ++v) {
          const int k = 9 * r + v;
          text += k == 36 + place ? word : std::to_string(k % 7) + "." + std::to_string(10 + k % 90);
          text += v < 8 ? " " : "\n";
        }
      }
      const auto [end, want] = oneByOne(text, 0, 9);
      const ManyAtOnce got = manyAtOnce(text, 9, std::numeric_limits<std::size_t>::max());
      EXPECT_EQ(got.end, end) << word << " at " << place;
      EXPECT_TRUE(sameBits(got.values, want)) << word << " at " << place;
    }
  }
}

// The records of a file read on several threads (or none) are the records read one by one: the
// same values bit for bit, ending at the same record (the first that is not plain numbers in whole
// groups: a word no reader of numbers takes, a carriage return inside a record, a group cut).
TEST(PlainData, RecordsReadOnThreadsAreTheRecordsReadOneByOne) {
  std::mt19937_64 random(20261218);
  engines::testing::TempDir dir;
  for (int round = 0; round < 10; ++round) {
    const int n = 1 + static_cast<int>(random() % 9);
    const std::string text = hostileRecords(random, 20 + static_cast<int>(random() % 400), n);
    // a file long enough to be shared out in pieces, its first record not of plain numbers far in
    std::string big;
    while (big.size() < 300 * 1024) big += hostileRecords(random, 500, n, true);
    big += text;
    const auto [end, want] = oneByOne(big, 0, n);
    dir.put("records.dat", big);
    for (const int threads : {0, 2}) {
      const int fd = ::open((dir / "records.dat").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      std::vector<double> got;
      const engines::PlainRecordsTaken taken = engines::plainRecords(
          fd, 0, static_cast<std::int64_t>(big.size()), n, std::numeric_limits<std::int64_t>::max(), 64, threads, -9.0,
          [&](const double* values, std::size_t groups, bool) {
            got.insert(got.end(), values, values + groups * static_cast<std::size_t>(n));
            return true;
          });
      ::close(fd);
      EXPECT_EQ(taken.end, static_cast<std::int64_t>(end)) << "round " << round << " threads " << threads;
      EXPECT_TRUE(sameBits(got, want)) << "round " << round << " threads " << threads;
    }
  }
}

}  // namespace
