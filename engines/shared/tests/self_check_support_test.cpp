// The helpers that vary a run and compare printed numbers to their last digit.
#include <gtest/gtest.h>

#include "support/self_check.h"

namespace ts = engines::testsupport;

TEST(SelfCheckSupport, ComparesAPrintedNumberToItsLastDigit) {
  struct Case {
    const char* printed;
    double reference;
    bool same;
  } cases[] = {
      {"1.41448", 1.414476, true},  {"1.41422", 1.414476, false}, {"2.8681E-02", 0.0286814, true},
      {"2.8681E-02", 0.028678, false}, {"1350", 1350.4, true},      {"-4.2525", -4.2528, false},
      {"0.1D+01", 1.04, true},         {"42.2753", 42.27534, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ts::printedIs(c.printed, c.reference), c.same) << c.printed;
  EXPECT_DOUBLE_EQ(ts::lastDigitUnit("1.41448"), 1e-5);
  // The exponent scales the unit: four decimals give 1e-4, and E-02 makes that 1e-6.
  EXPECT_DOUBLE_EQ(ts::lastDigitUnit("2.8681E-02"), 1e-6);
}

TEST(SelfCheckSupport, VariesTheDataAsAUserDoes) {
  const std::string data = "1 2.5 .\n1 3 4\n2 1e3 7\n";
  EXPECT_EQ(ts::scaleColumn(data, 1, 1000.0), "1 2500 .\n1 3000 4\n2 1000000 7\n");
  // Columns count from 0, so 4 and 7 become 14 and 17; the listed "." is left as it is.
  EXPECT_EQ(ts::shiftColumn(data, 2, 10.0, 0, ' ', {"."}), "1 2.5 .\n1 3 14\n2 1e3 17\n");
  // The first column forms the groups: the two lines of group 1 swap, and the single line of group
  // 2 stays.
  EXPECT_EQ(ts::reverseWithinGroups(data, 0), "1 3 4\n1 2.5 .\n2 1e3 7\n");
  // Words between the numbers, such as df, are skipped.
  EXPECT_EQ(ts::numbersAfter("x\nChi-square = 12.5 df 3\n", "Chi-square ="), (std::vector<std::string>{"12.5", "3"}));
}
