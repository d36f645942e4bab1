// One grammar of raw data, every reader: random records of fields drawn from every byte value are
// read by the readers of records at once (eight numbers at a time in vector registers, and one by
// one), by the threaded reader of a file and by the general reader (the field check and the list
// reader), with the vector path on and off; each gives the values the rules give, bit for bit, or
// leaves the record to the general reader, which refuses the field the rules refuse, for the
// same cause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "support/data_grammar.h"
#include "temp_dir.h"

namespace {

using engines::testsupport::RecordByTheRules;
using engines::testsupport::readByTheRules;
using engines::testsupport::sameBits;

// A file of random records (LF or CR LF after each, now and then a CR inside one), every byte
// value placed in its fields or beside them in turn from `byte` on.
std::string drawText(std::mt19937_64& random, int records, int& byte) {
  std::string text;
  for (int r = 0; r < records; ++r) {
    std::string record = engines::testsupport::drawRecord(random, static_cast<int>(random() % 7), byte);
    byte = (byte + 1) % 256;
    if (random() % 40 == 0) record.insert(random() % (record.size() + 1), "\r");
    text += record + (random() % 5 == 0 ? "\r\n" : "\n");
  }
  return text;
}

// The lines of a record as the general reader meets them: a CR inside it ends a line.
std::vector<std::string> linesOf(std::string_view record) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t cr; (cr = record.find('\r', from)) != std::string_view::npos; from = cr + 1)
    lines.emplace_back(record.substr(from, cr - from));
  lines.emplace_back(record.substr(from));
  return lines;
}

// A record the readers at once take: the rules' values of a line of plain numbers (no CR in it).
bool plainRecordByTheRules(std::string_view record, std::vector<double>& values) {
  if (record.find('\r') != std::string_view::npos) return false;
  const RecordByTheRules rules = readByTheRules(record);
  values = rules.values;
  return rules.plain;
}

// The general reader on one line: the field check of the list reader's fields, then the list
// reader for the values the rules give.
void expectGeneralReading(const std::string& line) {
  const RecordByTheRules rules = readByTheRules(line);
  const auto refused = engines::refusedField(line, engines::isListValue);
  if (rules.refused > 0) {
    ASSERT_TRUE(refused) << engines::visibleText(line);
    EXPECT_EQ(refused->field, rules.refused) << engines::visibleText(line);
    EXPECT_EQ(refused->text, rules.refusedText) << engines::visibleText(line);
    EXPECT_EQ(refused->fault, rules.fault) << engines::visibleText(line);
    return;
  }
  ASSERT_FALSE(refused) << engines::visibleText(line) << ": " << refused->cause();
  if (rules.emptyField || rules.listForms || rules.values.empty()) return;
  engines::ListReader reader([&line, given = false](std::string& out) mutable {
    if (given) return false;
    out = line;
    given = true;
    return true;
  });
  std::vector<double> got(rules.values.size(), -1.0);
  ASSERT_EQ(reader.readReals(got.data(), got.size()), got.size()) << engines::visibleText(line);
  EXPECT_EQ(reader.valuesLeftInLine(), 0u) << engines::visibleText(line);
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_TRUE(sameBits(got[k], rules.values[k])) << engines::visibleText(line) << " value " << k + 1;
}

class DataGrammar : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { engines::setPlainRecordWide(GetParam()); }
  void TearDown() override { engines::setPlainRecordWide(true); }
};

INSTANTIATE_TEST_SUITE_P(PlainData, DataGrammar, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Vectors" : "Scalar"; });

TEST_P(DataGrammar, EveryReaderGivesTheValuesOrTheRefusalOfTheRules) {
  if (GetParam()) {
    engines::setPlainRecordWide(true);
    if (!engines::plainRecordWide()) GTEST_SKIP() << "this processor has no 512-bit vectors";
  }
  EXPECT_EQ(engines::plainRecordWide(), GetParam());
  std::mt19937_64 random(GetParam() ? 20270101 : 20270102);
  engines::testing::TempDir dir;
  int byte = 0;
  std::size_t taken = 0, refused = 0;
  for (int round = 0; round < 24; ++round) {
    const std::string text = drawText(random, 60, byte);
    // the records one by one, and where the many at a time begin
    std::vector<std::size_t> starts;
    for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) {
      starts.push_back(at);
      const std::size_t end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
      const std::string_view record(text.data() + at, end - at);
      std::vector<double> want;
      const bool plain = plainRecordByTheRules(record, want);
      std::vector<double> got(record.size() / 2 + 1);
      const double* const next = engines::plainRecord(record.data(), record.data() + record.size(),
                                                      text.data() + text.size(), got.data());
      EXPECT_EQ(next != nullptr, plain) << engines::visibleText(record);
      if (next != nullptr && plain) {
        ASSERT_EQ(static_cast<std::size_t>(next - got.data()), want.size()) << engines::visibleText(record);
        for (std::size_t k = 0; k < want.size(); ++k)
          EXPECT_TRUE(sameBits(got[k], want[k])) << engines::visibleText(record) << " value " << k + 1;
        ++taken;
      }
      for (const std::string& line : linesOf(record)) {
        expectGeneralReading(line);
        refused += readByTheRules(line).refused > 0 ? 1 : 0;
      }
    }
    // many at a time from each record on (one value a group): the records taken are plain ones,
    // with their values
    const auto buffer = std::make_unique<char[]>(text.size());
    std::memcpy(buffer.get(), text.data(), text.size());
    const char* const stop = buffer.get() + text.size();
    for (std::size_t first = 0; first < starts.size(); first += 1 + random() % 4) {
      const char* const at = buffer.get() + starts[first];
      const std::size_t room = text.size() / 2 + 8;
      std::vector<double> values(room);
      const engines::WideRecordsTaken w =
          engines::plainRecordsWide(at, stop, 1, std::numeric_limits<std::size_t>::max(), values.data(), room);
      std::vector<double> want;
      for (std::size_t r = first; r < starts.size() && buffer.get() + starts[r] < w.end; ++r) {
        const std::size_t lf = text.find('\n', starts[r]);
        const std::size_t end = lf > starts[r] && text[lf - 1] == '\r' ? lf - 1 : lf;
        std::vector<double> some;
        ASSERT_TRUE(plainRecordByTheRules(std::string_view(text).substr(starts[r], end - starts[r]), some))
            << engines::visibleText(text.substr(starts[r], end - starts[r]));
        want.insert(want.end(), some.begin(), some.end());
      }
      ASSERT_EQ(w.groups, want.size());
      for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(sameBits(values[k], want[k]));
    }
    // a file on threads (and on none): the plain records from the first on
    if (round % 6 == 0) {
      dir.put("records.dat", text);
      std::vector<double> want;
      std::int64_t wantEnd = 0;
      for (std::size_t r = 0; r < starts.size(); ++r) {
        const std::size_t lf = text.find('\n', starts[r]);
        const std::size_t end = lf > starts[r] && text[lf - 1] == '\r' ? lf - 1 : lf;
        std::vector<double> some;
        if (!plainRecordByTheRules(std::string_view(text).substr(starts[r], end - starts[r]), some)) break;
        want.insert(want.end(), some.begin(), some.end());
        wantEnd = static_cast<std::int64_t>(lf + 1);
      }
      for (const int threads : {0, 2}) {
        const int fd = ::open((dir / "records.dat").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<double> got;
        const engines::PlainRecordsTaken t = engines::plainRecords(
            fd, 0, static_cast<std::int64_t>(text.size()), 1, std::numeric_limits<std::int64_t>::max(), 16, threads,
            -9.0, [&](const double* v, std::size_t groups, bool) {
              got.insert(got.end(), v, v + groups);
              return true;
            });
        ::close(fd);
        EXPECT_EQ(t.end, wantEnd) << "threads " << threads;
        ASSERT_EQ(got.size(), want.size()) << "threads " << threads;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(sameBits(got[k], want[k]));
      }
    }
  }
  // the draw reaches both ends: records taken at once and fields refused
  EXPECT_GT(taken, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace
