// The one-equation printer at the width of korvel87's packer: an equation wider than 126
// columns continues on a line indented to column 12 that begins with the carried term's sign,
// the lines before the break stopping at the last column of the previous term.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_test_util.h"
#include "output/equations.h"
#include "output/matrix_print.h"

namespace korvel {
namespace {

using drivertest::TempDir;

std::string label(int k) { return std::string(k < 10 ? "VAR0" : "VAR") + std::to_string(k); }

TEST(LprtrWrap, ContinuationAtColumn126) {
  TempDir dir;
  State st;
  st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                engines::UnitTable::Status::Replace);
  st.lunits.report = 3;
  std::vector<std::string> names;
  for (int k = 1; k <= 12; ++k) names.push_back(label(k) + "   ");
  const LabelList labels(names);
  const std::vector<double> v(12, 0.123), se(12, 0.0456);
  std::vector<int> index;
  for (int k = 1; k <= 12; ++k) index.push_back(k);
  lprtr(st, 0.0, v, se, 0.5, "      Y1", labels, index, 1, 3);
  st.units.flush(3);
  const auto got = drivertest::lines(drivertest::readFile(dir.file("report.out")));

  // each term is " + 0.123*VARnn" (14 columns; the first has no sign), its standard error
  // "(0.0456)" starts one column before the value and t = 0.123 / 0.0456 = 2.697 under it
  const auto build = [](int first, int last, std::string eq, bool leading) {
    std::string se(eq.size(), ' '), tv(eq.size(), ' ');
    for (int k = first; k <= last; ++k) {
      if (k > first || !leading) eq += " + ";
      se.resize(eq.size() - 1, ' ');
      tv.resize(eq.size(), ' ');
      se += "(0.0456)";
      tv += "2.697";
      eq += "0.123*" + label(k);
    }
    return std::vector<std::string>{eq, se, tv};
  };
  const auto one = build(1, 8, "      Y1 = ", true);     // ends in column 120
  const auto two = build(9, 12, std::string(11, ' '), false);
  ASSERT_EQ(one[0].size(), 120u);
  const std::string close = " + Error, R" + std::string("\xC2\xB2") + " = 0.500";
  auto pad = [](std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
  };
  const std::vector<std::string> want = {
      " " + one[0], " " + pad(one[1], 121), " " + pad(one[2], 120), "",
      " " + two[0] + close, " " + pad(two[1], two[0].size() + close.size()),  // "²": two bytes, one column
      " " + pad(two[2], two[0].size() + close.size() - 1), ""};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace korvel
