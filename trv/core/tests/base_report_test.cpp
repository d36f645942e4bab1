/*
 * Checks the report printers by their exact text, and the sorting and min/max helpers by their
 * values. Printers that take a stream write into memory through captured(), while those that use
 * the engine's report stream are pointed at a MemoryConsole. The expected strings hold blanks and
 * line breaks, so a change of column width or spacing fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/report.h"
#include "base_test_support.h"

namespace trv {
namespace {

using testing::MemoryConsole;

// Output written to a memory stream by `f`.
template <class F>
std::string captured(F f) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* s = ::open_memstream(&buffer, &size);
  f(s);
  // Closing the stream flushes it and settles buffer and size, so neither may be read earlier. The
  // buffer belongs to the caller and has to be freed after the copy.
  std::fclose(s);
  std::string out(buffer, size);
  std::free(buffer);
  return out;
}

TEST(PrintVector, ModesAndLineBreaks) {
  const double v[] = {1.0, -99.0, 2.5};
  // With 1 as the second argument, -99 is printed as a lone dot; with 0, as in the next check, it
  // is printed as a number.
  EXPECT_EQ(captured([&](std::FILE* s) { print_vector(2, 1, 3, 0, v, "", s); }), "1.000000,.,2.500000,");
  EXPECT_EQ(captured([&](std::FILE* s) { print_vector(2, 0, 3, 0, v, "", s); }), "1.000000,-99.000000,2.500000,");
  // Two values go on a line, and the short last line still gets its break. When the count fills
  // the line exactly, as in the next check, no second break follows.
  EXPECT_EQ(captured([&](std::FILE* s) { print_vector(0, 0, 3, 2, v, "%6.1f", s); }), "   1.0 -99.0\n   2.5\n");
  EXPECT_EQ(captured([&](std::FILE* s) { print_vector(0, 0, 2, 2, v, "%6.1f", s); }), "   1.0 -99.0\n");
  EXPECT_EQ(captured([&](std::FILE* s) { print_vector(1, 0, 0, 2, v, "%6.1f", s); }), "\n");
  EXPECT_EQ(captured([&](std::FILE* s) { print_row(2, v, "%5.1f", s); }), "  1.0-99.0\n");
}

TEST(PrintDescriptiveStatistics, TableLines) {
  // Variable ABC holds 2.5 -1 7 0.25 3; X holds the single value 4 (SD 0 for one case).
  // Expected lines from python3: statistics.mean/stdev and the same %-formats.
  const NameList names = {intercept_name(1), make_var_name("abc"), make_var_name("x")};
  const std::vector<double> values = {2.5, -1, 7, 0.25, 3};
  // The printer gets raw sums of squares and works out the SD itself. For ABC the sum is 11.75 and
  // the mean 2.35; 65.3125 - 5 * 2.35^2 = 37.7, and the root of 37.7 / 4 is 3.07. The intercept in
  // slot 0 of the names gets no row.
  double sum = 0, ssq = 0;
  for (double v : values) {
    sum += v;
    ssq += v * v;
  }
  const long counts[] = {5, 1};
  const double means[] = {sum / 5, 4.0};
  const double minima[] = {-1, 4}, maxima[] = {7, 4}, ssqs[] = {ssq, 16.0};
  Engine e(trv2_params());
  const std::string out = captured([&](std::FILE* s) {
    print_descriptive_statistics(e, s, 1, names, counts, 2, means, minima, maxima, ssqs, 0);
  });
  EXPECT_EQ(out,
            "\n                      LEVEL-1 DESCRIPTIVE STATISTICS"
            "\n\n VARIABLE NAME       N       MEAN         SD         MINIMUM      MAXIMUM\n"
            "       ABC             5       2.35       3.07        -1.00         7.00\n"
            "         X             1       4.00       0.00         4.00         4.00\n"
            "\n");
}

TEST(PrintDescriptiveStatistics, OtherModesHeadingsAndBinaryRunSilence) {
  const NameList names = {intercept_name(1)};
  Engine e(trv2_params());
  auto heading = [&](int level, int mode) {
    return captured([&](std::FILE* s) {
      // The variable count is 0, so no row is printed and the null arrays are not needed for the
      // heading.
      print_descriptive_statistics(e, s, level, names, nullptr, 0, nullptr, nullptr, nullptr, nullptr, mode);
    });
  };
  EXPECT_TRUE(heading(2, 1).starts_with("\n                       ROW LEVEL DESCRIPTIVE STATISTICS"));
  EXPECT_TRUE(heading(2, 2).starts_with("\n                         LEVEL-2 DESCRIPTIVE STATISTICS"));
  EXPECT_TRUE(heading(4, 1).starts_with("\n                   CLUSTER LEVEL DESCRIPTIVE STATISTICS"));
  // The same call that printed a heading above must now print nothing.
  e.run.binary_count_run = 1;
  EXPECT_EQ(heading(2, 1), "");
  EXPECT_NE(heading(1, 0), "");  // mode 0 always prints
}

TEST(SortDoubles, AgainstStdSort) {
  std::vector<double> equal(7, 2.0);
  sort_doubles(equal.data(), 7);
  EXPECT_EQ(equal, std::vector<double>(7, 2.0));
  std::vector<double> three = {3, 1, 2};
  sort_doubles(three.data(), 3);
  EXPECT_EQ(three, (std::vector<double>{1, 2, 3}));
  std::mt19937 gen(12345);
  for (int n : {0, 1, 2, 5, 100, 1000}) {
    for (int distinct : {2, 10, 1000000}) {
      std::uniform_int_distribution<int> pick(0, distinct - 1);
      std::vector<double> v(static_cast<std::size_t>(n));
      // The number of distinct values sets how many ties there are: 2 gives just -3 and -2.5,
      // which strains the handling of equal keys, while 1000000 gives few repeats.
      for (double& x : v) x = pick(gen) * 0.5 - 3;
      std::vector<double> expected = v;
      std::sort(expected.begin(), expected.end());
      sort_doubles(v.data(), n);
      EXPECT_EQ(v, expected) << n << " " << distinct;
    }
  }
}

TEST(ReportLines, RuleNoteAndMinMax) {
  Engine e(trv2_params());
  MemoryConsole con(e);
  e.report.stream = e.console.out;  // a report on the console
  e.report.is_console = true;
  print_rule(e, 5);
  print_partial_units_note(e, "OLS estimates", 12, 40);
  // con is destroyed before e and closes its stream, so the report must let go of it first.
  e.report.stream = nullptr;
  EXPECT_EQ(con.out(),
            " -----\n\n\nNote: The OLS estimates reported above are based on only 12 of 40\n"
            "units that had sufficient data for computation.  Fixed effects and variance\n"
            "components are based on all the data.\n");
  double mn[2], mx[2], sums[2] = {5, 5};
  // The minima start very high and the maxima very low, so that the first ordinary value replaces
  // both. The sums go from 5 to 0.
  init_min_max(2, mn, mx, sums);
  EXPECT_EQ(mn[1], 1e36);
  EXPECT_EQ(mx[0], -1e36);
  EXPECT_EQ(sums[1], 0.0);
}

}  // namespace
}  // namespace trv
