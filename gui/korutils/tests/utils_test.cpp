/*
 * Checks the numeric, text, sorting and file helpers of korutils against worked results. Most of
 * the code is about fqsort: records are written to a temporary file, sorted there and read back.
 * The result is compared with std::sort, with a sort spelled out here that settles where equal
 * keys end, and, for a stopped sort, with the former bytes of the file. GetTempName creates the
 * files it names, so the tests remove them afterwards.
 */
#include "korutils/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <iterator>

#include <functional>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

TEST(Numbers, RoundingSignsRemaindersAndSums) {
  struct Case {
    double x;
    int expected;
  };
  // Halves go away from zero: 2.5 gives 3 and -0.5 gives -1, where rounding to even would give 2
  // and 0.
  const Case approxCases[] = {{-0.5, -1}, {0.49, 0}, {2.5, 3}, {-2.5, -3}, {-0.49, 0}, {1.0, 1}, {7.9, 8}};
  for (const Case& c : approxCases) EXPECT_EQ(korutils::approx(c.x), c.expected) << c.x;

  EXPECT_EQ(korutils::mod(7, 3), 1);
  // The remainder takes the sign of the dividend, as the % operator does.
  EXPECT_EQ(korutils::mod(-7, 3), -1);
  EXPECT_EQ(korutils::sign(-4), -1);
  EXPECT_EQ(korutils::sign(0), 0);
  EXPECT_EQ(korutils::sign(9), 1);
  // The sum from 1 to n: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(korutils::Sum2(4), 10);
  EXPECT_EQ(korutils::Sum2(0), 0);
}

TEST(Numbers, MaximumStopsAtTheTerminator) {
  EXPECT_EQ(korutils::maximum(3, 9, 2, -1), 9);
  // The -1 ends the list and so cannot be one of its values; with nothing before it the answer is
  // INT_MIN.
  EXPECT_EQ(korutils::maximum(-1), INT_MIN);
  EXPECT_EQ(korutils::maximum(-5, -1, 100), -5);  // values after the terminator are not read
}

TEST(Numbers, ComparisonsForSorting) {
  int a = 2, b = 5;
  EXPECT_EQ(korutils::compareInt(&a, &b), -1);
  EXPECT_EQ(korutils::compareLong(&b, &a), 1);
  EXPECT_EQ(korutils::compareInt(&a, &a), 0);
  double x = 1.5, y = 1.5, nan = std::nan("");
  EXPECT_EQ(korutils::compareDouble(&x, &y), 0);
  // With a NaN on either side the answer is -1, not 0 or 1.
  EXPECT_EQ(korutils::farcompareDouble(&x, &nan), -1);
  EXPECT_EQ(korutils::compareDouble(&nan, &x), -1);
}

double zero(double) { return 0.0; }
int calls = 0;
// Counts how often the quadrature evaluates the density; the test sets the counter to 0 before its
// run.
double countedNormal(double x) {
  ++calls;
  return korutils::normal(x);
}

// Reference values: testdata/quad_simpson.py (composite Simpson with 8 panels); the
// exact integrals from R, pnorm(1.96)-pnorm(-1.96) = 0.9500042, pnorm(1)-0.5 = 0.3413447.
TEST(Quadrature, SimpsonFromTheExtendedTrapezoidalRule) {
  EXPECT_NEAR(korutils::normal(0.0), 0.3989422804, 1e-10);
  EXPECT_NEAR(korutils::quad_simpson(korutils::normal, -1.96, 1.96), 0.9499218185, 1e-9);
  EXPECT_NEAR(korutils::quad_simpson(korutils::normal, 0.0, 1.0), 0.3413454061, 1e-9);
  // The same call against the exact integral: the rule is off by about 6.6e-7, hence the wider
  // tolerance, while 1e-9 above pins the value of the rule itself.
  EXPECT_NEAR(korutils::quad_simpson(korutils::normal, 0.0, 1.0), 0.3413447461, 1e-5);

  // four refinements at most: 2 + 1 + 2 + 4 evaluations
  calls = 0;
  korutils::quad_simpson(countedNormal, 0.0, 1.0);
  EXPECT_EQ(calls, 9);
  // An integral of zero has to come back as 0 and not as NaN.
  EXPECT_EQ(korutils::quad_simpson(zero, 0.0, 1.0), 0.0);

  // the trapezoid estimates themselves: 1, 2 and 4 panels of x^2 on [0, 2]
  korutils::TrapezoidState st;
  auto sq = [](double x) { return x * x; };
  EXPECT_DOUBLE_EQ(korutils::quad_trapzd(sq, 0, 2, 1, st), 4.0);
  EXPECT_DOUBLE_EQ(korutils::quad_trapzd(sq, 0, 2, 2, st), 3.0);
  EXPECT_DOUBLE_EQ(korutils::quad_trapzd(sq, 0, 2, 3, st), 2.75);
}

TEST(Text, QuotedLabelsAndFixedFields) {
  // Outer blanks go first. Quotes are added when the rest holds an inner blank, a minus or a
  // caret; a label of blanks only becomes empty, without quotes.
  EXPECT_EQ(korutils::GetQuotedLabel(" x 1 "), "'x 1'");
  EXPECT_EQ(korutils::GetQuotedLabel("age"), "age");
  EXPECT_EQ(korutils::GetQuotedLabel(" a-b"), "'a-b'");
  EXPECT_EQ(korutils::GetQuotedLabel("x^2"), "'x^2'");
  EXPECT_EQ(korutils::GetQuotedLabel("   "), "");

  std::string t = "abc\r\n";
  // Each line end character turns into a blank, so the length stays 5.
  korutils::StripNewline(t);
  EXPECT_EQ(t, "abc  ");
  std::string f = "ab\n";
  // The line end turns into a blank and the text is filled up to the width; a text longer than the
  // width is not cut.
  korutils::FortString(f, 6);
  EXPECT_EQ(f, "ab    ");
  std::string longer = "abcdefgh";
  korutils::FortString(longer, 4);
  EXPECT_EQ(longer, "abcdefgh");
}

TEST(Text, SplitLineWrapsInPlace) {
  struct Case {
    std::string text;
    int width, limit;
    std::string expected;
  };
  const std::string seventy(70, 'a');
  // At width 6 the prefix makes "  cc dd" seven characters long, so cc stands alone. At width 4 it
  // leaves room for two letters on each line after the first.
  const Case cases[] = {
      {seventy, 80, 0, seventy},                   // shorter than the width
      {seventy + " b", 40, 75, seventy + " b"},    // not beyond the limit
      {"aa bb cc dd ee", 8, 0, "aa bb cc\n  dd ee"},
      {"aa bb cc dd ee", 6, 0, "aa bb\n  cc\n  dd\n  ee"},  // the prefix counts toward the width
      {"abcdefghij kl", 4, 0, "abcd\n  ef\n  gh\n  ij\n  kl"},  // no blank: cut at the width
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    korutils::SplitLine(s, c.width, c.limit, "  ");
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

TEST(Text, SplitLineIntoLines) {
  std::vector<std::string> lines;
  std::string s = "one two three four";
  // This form uses the text up: the pieces go to the vector, those after the first begin with the
  // prefix, and the blanks at the breaks are dropped.
  korutils::SplitLine(s, 8, 8, "+", lines);
  EXPECT_EQ(s, "");
  EXPECT_EQ(lines, (std::vector<std::string>{"one two", "+three", "+four"}));

  std::string empty;
  lines.clear();
  korutils::SplitLine(empty, 8, 8, "+", lines);
  // An empty text gives no line at all, not one empty line.
  EXPECT_TRUE(lines.empty());

  std::string solid = "abcdefghijkl";  // no blanks: cut at the width
  lines.clear();
  korutils::SplitLine(solid, 5, 5, "", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"abcde", "fghij", "kl"}));
}

// Records of 24 bytes: an int32 tag, 4 bytes of padding, two doubles (key at index 1
// counts from the record start in doubles: bytes 8-15).
struct Record {
  std::int32_t tag;
  // Spelled out as a member, so that these bytes have a set value when whole records are written
  // to a file.
  std::int32_t pad;
  double key;
  double other;
};

// Writes the raw bytes to a new temporary file, which the caller removes. The stream closes on
// return, so the file is complete before it is sorted.
std::string writeRecords(const std::vector<Record>& records) {
  std::string path = korutils::GetTempName("fqsort");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(Record));
  return path;
}

// If the file holds fewer than n records, the rest stay zero.
std::vector<Record> readRecords(const std::string& path, std::size_t n) {
  std::vector<Record> r(n);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(r.data()), n * sizeof(Record));
  return r;
}

TEST(FileSort, SortsRecordsByTheirKeyInBothOrders) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> dist(-50, 50);
  // 10 and 11 lie on either side of the limit at which referenceSort begins to partition.
  for (int count : {1, 2, 10, 11, 57, 300}) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) records.push_back({i, 0, static_cast<double>(dist(gen)), 0.5 * i});
    for (int order : {0, 1}) {
      std::string path = writeRecords(records);
      EXPECT_EQ(korutils::fqsort(path, count, sizeof(Record), 1, order), 0);
      std::vector<Record> sorted = readRecords(path, count);
      std::filesystem::remove(path);
      std::vector<double> keys, expected;
      for (const Record& r : sorted) {
        keys.push_back(r.key);
        EXPECT_EQ(r.other, 0.5 * r.tag);  // records move whole
      }
      for (const Record& r : records) expected.push_back(r.key);
      if (order == 1) std::sort(expected.rbegin(), expected.rend());
      else std::sort(expected.begin(), expected.end());
      EXPECT_EQ(keys, expected) << count << " records, order " << order;
    }
  }
  // A file that is not there gives 0 as well, so this value alone does not tell that records were
  // sorted.
  EXPECT_EQ(korutils::fqsort("no/such/file", 20, sizeof(Record), 1, 0), 0);
}

TEST(FileSort, ACountBeyondTheFileSortsTheRecordsThere) {
  std::vector<Record> records;
  for (int i = 0; i < 15; ++i) records.push_back({i, 0, static_cast<double>(15 - i), 0.5 * i});
  std::string path = writeRecords(records);
  // Forty records are announced and 15 are there: the file must keep its size. The keys ran from
  // 15 down to 1, so position i ends with i + 1.
  korutils::fqsort(path, 40, sizeof(Record), 1, 0);
  EXPECT_EQ(std::filesystem::file_size(path), 15 * sizeof(Record));
  std::vector<Record> sorted = readRecords(path, 15);
  std::filesystem::remove(path);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(sorted[i].key, i + 1.0);
}

// The passes of the file sort as they are written down, on the records themselves: the
// reference for where equal keys end.
void referenceSort(std::vector<Record>& r, int order) {
  // Descending order only turns the sign, so the passes below read as ascending for both orders.
  auto cmp = [order](double x, double y) {
    const int c = x < y ? -1 : x > y ? 1 : 0;
    return order == 1 ? -c : c;
  };
  std::function<void(long, long)> quick = [&](long lo, long hi) {
    // Ranges of ten records or fewer are left to the insertion pass at the end. Another limit
    // would still sort, but could put equal keys elsewhere.
    if (hi < lo + 10) return;
    const long mid = (lo + hi) / 2;
    // Puts the first, middle and last record in order, so that the middle one is the median of the
    // three; it is then parked at hi - 1 as the pivot.
    if (cmp(r[lo].key, r[mid].key) > 0) std::swap(r[lo], r[mid]);
    if (cmp(r[lo].key, r[hi].key) > 0) std::swap(r[lo], r[hi]);
    if (cmp(r[mid].key, r[hi].key) > 0) std::swap(r[mid], r[hi]);
    const double v = r[hi - 1].key;
    std::swap(r[mid], r[hi - 1]);
    // Neither scan needs a bounds check: the pivot at hi - 1 stops i, and r[lo], which is not
    // above it, stops j. Both also stop on keys equal to the pivot and swap them, which is how
    // equal keys change their order.
    long i = lo, j = hi - 1;
    for (;;) {
      while (cmp(r[++i].key, v) < 0) {}
      while (cmp(r[--j].key, v) > 0) {}
      if (i >= j) break;
      std::swap(r[i], r[j]);
    }
    // i stands on a key not below the pivot, so this swap brings the pivot to its final place
    // between the two parts.
    std::swap(r[i], r[hi - 1]);
    quick(lo, i - 1);
    quick(i + 1, hi);
  };
  quick(0, static_cast<long>(r.size()) - 1);
  // Insertion over the whole array finishes the short ranges. The strict comparison keeps equal
  // keys in the order in which the partitions left them.
  for (std::size_t i = 1; i < r.size(); ++i) {
    const Record held = r[i];
    std::size_t j = i;
    for (; j > 0 && cmp(r[j - 1].key, held.key) > 0; --j) r[j] = r[j - 1];
    r[j] = held;
  }
}

// Equal keys (few distinct values, runs, sorted and reversed data) end where the passes put them.
TEST(FileSort, EqualKeysEndWhereThePassesPutThem) {
  std::mt19937 gen(11);
  for (int count : {12, 64, 1000, 5000}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<Record> records;
      std::uniform_int_distribution<int> few(0, shape == 0 ? 3 : 40);
      for (int i = 0; i < count; ++i) {
        // Shape 0 draws from four keys and shape 1 from 41; shape 2 rises in runs of up to seven
        // equal keys and shape 3 falls in runs of up to five. The divisions are integer ones,
        // which makes the runs.
        const double key = shape == 2 ? i / 7 : shape == 3 ? (count - i) / 5 : few(gen);
        records.push_back({i, 0, key, 0.5 * i});
      }
      for (int order : {0, 1}) {
        SCOPED_TRACE(std::to_string(count) + " records, shape " + std::to_string(shape) + ", order " +
                     std::to_string(order));
        std::vector<Record> expected = records;
        referenceSort(expected, order);
        const std::string path = writeRecords(records);
        ASSERT_EQ(korutils::fqsort(path, count, sizeof(Record), 1, order), 0);
        const std::vector<Record> sorted = readRecords(path, static_cast<std::size_t>(count));
        std::filesystem::remove(path);
        std::vector<int> tags, expectedTags;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
          // The tag is the position before sorting, so it tells records with equal keys apart
          // where the keys could not.
          tags.push_back(sorted[i].tag);
          expectedTags.push_back(expected[i].tag);
        }
        EXPECT_EQ(tags, expectedTags);
      }
    }
  }
}

// The progress runs from 0 to its total; stopped in any of its steps (reading, sorting, writing)
// the sort leaves the file byte for byte as it was and no file of its own beside it.
TEST(FileSort, ProgressReachesItsTotalAndAStopLeavesTheFile) {
  std::vector<Record> records;
  const int count = 20000;
  // The keys run scrambled through 0 to 1012 and repeat every 1013 records. The largest product,
  // 19999 * 7919, is about 158 million and fits an int.
  for (int i = 0; i < count; ++i) records.push_back({i, 0, static_cast<double>((i * 7919) % 1013), 0.5 * i});
  // a folder of its own, so that no other program's files come and go in it
  std::string folder = (std::filesystem::temp_directory_path() / "fqsortXXXXXX").string();
  // mkdtemp writes the final name over the X characters in the string, so the path can only be put
  // together afterwards.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/records";
  {
    // The block closes the stream, so the bytes are in the file before it is read back and sorted.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(Record)));
  }
  const std::string before = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const auto folderFiles = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
      names.push_back(e.path().filename().string());
    // A folder is listed in no fixed order, so the names are sorted to make two lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> files = folderFiles();
  // the steps reported, and a stop at each kind of step
  std::vector<long> seen;
  long total = 0;
  korutils::fqsort(path, count, sizeof(Record), 1, 0, [&](long done, long all) {
    seen.push_back(done);
    total = all;
    return false;
  });
  // The false answer to the first report, 0, ends the sort: no second report comes.
  EXPECT_EQ(seen, std::vector<long>{0});
  // The stops are at 4096, 20000 and 28193 of a total of 40001. Each has to be a number that is
  // really reported, since the last report is compared with it; reports at other intervals would
  // need other numbers here.
  for (long stopAt : {4096L, 20000L, 20001L + 8192L}) {
    SCOPED_TRACE(stopAt);
    long last = -1;
    const int r = korutils::fqsort(path, count, sizeof(Record), 1, 0, [&](long done, long all) {
      EXPECT_GT(done, last);  // steps go forward
      EXPECT_EQ(all, 2L * count + 1);
      last = done;
      return done < stopAt;
    });
    // 1 stands for a stopped sort, 0 for one that ran through.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(last, stopAt);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    EXPECT_EQ(folderFiles(), files);
  }
  // not stopped: sorted, the last step reported
  long last = -1;
  EXPECT_EQ(korutils::fqsort(path, count, sizeof(Record), 1, 0, [&](long done, long) {
              last = done;
              return true;
            }),
            0);
  EXPECT_EQ(last, 20001L + 16384L);
  const std::vector<Record> sorted = readRecords(path, count);
  std::filesystem::remove(path);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) { return a.key < b.key; }));
  // One file fewer than before, the records removed just above, so the finished sort left nothing
  // of its own either.
  EXPECT_EQ(folderFiles().size(), files.size() - 1);
  std::filesystem::remove_all(folder);
}

TEST(Files, TemporaryNamesAndCurrentFolder) {
  std::string a = korutils::GetTempName("kw"), b = korutils::GetTempName("kw");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::filesystem::is_regular_file(a));
  EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("kw", 0), 0u);

  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::path dir = std::filesystem::path(a).parent_path();
  EXPECT_EQ(korutils::SetCurDir(a), 0);  // the folder of the file
  // The temporary folder may be reached through a symbolic link, while the current folder is
  // reported with links resolved.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
  EXPECT_EQ(korutils::SetCurDir("no/such/folder/x.ks8"), -1);
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(here);
  std::filesystem::remove(a);
  std::filesystem::remove(b);
}

TEST(Files, DelayPumpsWhileItWaits) {
  // Static, so that the lambda can count without a capture; set to 0 again in case the test is run
  // repeatedly in one process.
  static int pumped = 0;
  pumped = 0;
  long waited = korutils::Delay(30, [] { ++pumped; });
  EXPECT_GE(waited, 30);
  EXPECT_GT(pumped, 0);
}

}  // namespace
