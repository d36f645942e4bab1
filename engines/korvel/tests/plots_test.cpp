// Parameter plots and the Q-plot: the layout of the records (UTF-8 box-drawing characters, read
// back as code page 437 bytes so that columns count one byte each), the rows of
// the points, a profile against its closed form (testdata/r6_plots/reference.py), default
// ranges from the reference's standard errors, and the estimates left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "output/plots.h"
#include "r2_fixture.h"
#include "shared/cp437.h"

namespace korvel {
namespace {

using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;

// The lines with their UTF-8 box-drawing characters as the code page 437 bytes they stand for.
std::vector<std::string> asCp437(std::vector<std::string> lines) {
  for (std::string& l : lines)
    for (unsigned char c : {0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xB3, 0xC5, 0xB4, 0xC2}) {
      const std::string utf8 = engines::cp437Utf8(c);
      for (size_t at = l.find(utf8); at != std::string::npos; at = l.find(utf8, at + 1))
        l.replace(at, utf8.size(), 1, static_cast<char>(c));
    }
  return lines;
}

ParameterPlot plotOf(std::vector<double> y) {
  ParameterPlot pp;
  pp.title = "A title";
  pp.label = "  LX 2,1";
  pp.lo = 0.5;
  pp.h = 0.1;
  pp.y = std::move(y);
  return pp;
}

// The plot-row positions (0-based columns of the record) holding "*" on row r (1..20).
std::vector<size_t> pointsOnRow(const std::vector<std::string>& out, int r) {
  std::vector<size_t> at;
  const std::string& rec = out[static_cast<size_t>(2 + r)];
  for (size_t k = 12; k < rec.size(); ++k)
    if (rec[k] == '*') at.push_back(k);
  return at;
}

TEST(ParameterPlot, Layout) {
  const auto raw = plotLines(plotOf({5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(raw.size(), 27u);
  // the report gets UTF-8: top left corner U+250C, horizontal line U+2500, top right U+2510
  std::string top = std::string(12, ' ') + "\xE2\x94\x8C";
  for (int i = 0; i < 51; ++i) top += "\xE2\x94\x80";
  EXPECT_EQ(raw[2], top + "\xE2\x94\x90");
  const auto out = asCp437(raw);
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], " A title" + std::string(73, ' '));
  EXPECT_EQ(out[2], std::string(12, ' ') + "\xDA" + std::string(51, '\xC4') + "\xBF");
  // rows: label character in column 2, values in columns 3-12 on rows 1, 4, 8, 12, 16, 20
  EXPECT_EQ(out[3], std::string(" ") + " " + "      5.00" + "\xB4*" + std::string(49, ' ') + "*\xB3");
  EXPECT_EQ(out[6].substr(0, 13), std::string(" ") + " " + "      4.21" + "\xC5");
  std::string grid = std::string(51, '\xC4') + "\xB4";
  grid[5] = grid[45] = '*';  // points 2 and 10 (y = 4) on row 4
  EXPECT_EQ(out[6].substr(13), grid);
  EXPECT_EQ(out[7].substr(0, 13), std::string(" F") + std::string(10, ' ') + "\xB3");
  EXPECT_EQ(out[18][1], 'N');
  EXPECT_EQ(out[19][1], ' ');
  EXPECT_EQ(out[22].substr(0, 13), std::string(" ") + " " + "      0.00" + "\xB4");
  EXPECT_EQ(out[22].back(), '\xB3');
  // bottom border with ticks in columns 14, 27, 39, 51, 64 (0-based 13, 26, 38, 50, 63)
  const std::string& bottom = out[23];
  ASSERT_EQ(bottom.size(), 65u);
  EXPECT_EQ(bottom[12], '\xC0');
  EXPECT_EQ(bottom[64], '\xD9');
  for (size_t k = 13; k < 64; ++k)
    EXPECT_EQ(bottom[k], k == 13 || k == 26 || k == 38 || k == 50 || k == 63 ? '\xC2' : '\xC4') << k;
  // the axis values' decimal points under the ticks
  const std::string& axis = out[24];
  EXPECT_EQ(axis, std::string(12, ' ') + "0.500" + std::string(8, ' ') + "0.750" + std::string(7, ' ') + "1.000" +
                     std::string(7, ' ') + "1.250" + std::string(8, ' ') + "1.500");
  for (size_t k : {13u, 26u, 38u, 50u, 63u}) EXPECT_EQ(axis[k], '.') << k;
  EXPECT_EQ(out[25], "");
  EXPECT_EQ(out[26], std::string(26, ' ') + "  LX 2,1 (FREE PARAMETER)");
  // y = 5 - 5 at the middle: row trunc((5 - y) 19 / 5 + 1); points in columns 14 + 5 (j - 1)
  EXPECT_EQ(pointsOnRow(out, 1), (std::vector<size_t>{13, 63}));
  EXPECT_EQ(pointsOnRow(out, 4), (std::vector<size_t>{18, 58}));     // y = 4: 4.8 -> 4
  EXPECT_EQ(pointsOnRow(out, 20), (std::vector<size_t>{38}));
}

// y_j = j - 1: row trunc((10 - y) 19 / 10 + 1) = 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 1 for
// j = 1..11; the values on rows 1, 4, 8, 12, 16, 20 are 10 - 10 (r - 1) / 19.
TEST(ParameterPlot, LinearCurveRowsAndValues) {
  std::vector<double> y;
  for (int j = 0; j < 11; ++j) y.push_back(j);
  ParameterPlot pp = plotOf(y);
  pp.lo = -1.0;
  pp.h = 0.2;
  const auto out = asCp437(plotLines(pp));
  ASSERT_EQ(out.size(), 27u);
  const std::vector<int> rows = {20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 1};
  for (size_t j = 0; j < rows.size(); ++j)
    EXPECT_EQ(pointsOnRow(out, rows[j]), (std::vector<size_t>{13 + 5 * j})) << "point " << j + 1;
  for (int r : {3, 5, 7, 9, 11, 13, 15, 17, 19}) EXPECT_TRUE(pointsOnRow(out, r).empty()) << r;
  const std::vector<std::pair<int, std::string>> values = {
      {1, "     10.00"}, {4, "      8.42"}, {8, "      6.32"}, {12, "      4.21"}, {16, "      2.11"}, {20, "      0.00"}};
  for (const auto& [r, v] : values) EXPECT_EQ(out[static_cast<size_t>(2 + r)].substr(2, 10), v) << r;
  EXPECT_EQ(out[5].substr(2, 10), std::string(10, ' '));  // row 3 carries no value
  // axis from lo = -1 by 2.5 h = 0.5
  EXPECT_EQ(out[24], std::string(11, ' ') + "-1.000" + std::string(7, ' ') + "-0.500" + std::string(7, ' ') +
                         "0.000" + std::string(7, ' ') + "0.500" + std::string(8, ' ') + "1.000");
}

TEST(ParameterPlot, FlatCurveOnRowTenAndUndefinedPointsLeftOut) {
  auto out = asCp437(plotLines(plotOf(std::vector<double>(11, 85.0))));
  std::vector<size_t> all;
  for (int j = 0; j < 11; ++j) all.push_back(13 + 5 * static_cast<size_t>(j));
  EXPECT_EQ(pointsOnRow(out, 10), all);
  EXPECT_EQ(out[3].substr(2, 10), "     85.00");

  std::vector<double> y(11, 1.0);
  y[3] = std::numeric_limits<double>::quiet_NaN();
  y[7] = 3.0;
  ParameterPlot pp = plotOf(y);
  pp.free = false;
  out = asCp437(plotLines(pp));
  size_t points = 0;
  for (int r = 1; r <= 20; ++r) points += pointsOnRow(out, r).size();
  EXPECT_EQ(points, 10u);
  for (const auto& r : out) EXPECT_EQ(r.find("nan"), std::string::npos) << r;
  EXPECT_EQ(out.back(), std::string(26, ' ') + "  LX 2,1 (FIXED PARAMETER)");
}

TEST(QPlot, LayoutAndMarks) {
  // fewer than three residuals away from 0: nothing
  EXPECT_TRUE(qplotLines(std::vector<double>{1.0, -1.0, 4.0e-5, -5.0e-5}, "T").empty());

  const std::vector<double> e = {0.0, 1.0, 1.0, -1.0};
  const auto out = qplotLines(e, "Title");
  ASSERT_EQ(out.size(), 52u);
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], " Title");
  EXPECT_EQ(out[3], std::string(25, ' ') + "Qplot of Standardized Residuals");
  EXPECT_EQ(out[5].substr(0, 5), "  3.5");
  EXPECT_EQ(out[5].substr(5), std::string(74, '.'));
  EXPECT_EQ(out[49].substr(0, 5), " -3.5");
  EXPECT_EQ(out[20].substr(0, 5), " N   ");  // row 16
  EXPECT_EQ(out[35].substr(0, 5), " s   ");  // row 31
  EXPECT_EQ(out[50], "   -3.5" + std::string(70, ' ') + "3.5");
  EXPECT_EQ(out[51], std::string(29, ' ') + "Standardized Residuals");
  // three residuals: p = 3/4, 2/4, 1/4; the two equal residuals at p = 3/4 and 1/2 fall on
  // different rows, in column trunc((1 + 3.5) 73/7 + 1.49) = 48
  int x = 0, star = 0;
  for (size_t r = 5; r < 50; ++r)
    for (size_t k = 5; k < out[r].size(); ++k) {
      x += out[r][k] == 'x';
      star += out[r][k] == '*';
    }
  EXPECT_EQ(x, 3);
  EXPECT_EQ(star, 0);
  // the reference line: row r has "." in position min(74, trunc(1.6666666 (46 - r) + 0.49))
  EXPECT_EQ(out[5 + 22][5 + 38 - 1], '.');  // row 23: trunc(38.82)
  EXPECT_EQ(out[5 + 43][5 + 3 - 1], '.');   // row 44: trunc(3.82)
  // the points: rows 19, 23 and 28 (quantiles 0.674, 0, -0.674), columns 48, 48 and 27
  EXPECT_EQ(out[5 + 18][5 + 48 - 1], 'x');
  EXPECT_EQ(out[5 + 22][5 + 48 - 1], 'x');
  EXPECT_EQ(out[5 + 27][5 + 27 - 1], 'x');
}

TEST(QPlot, TwoResidualsInOneCellShowAStar) {
  // many residuals of one value: neighbouring quantiles share a row near the middle
  const std::vector<double> e(40, 0.5);
  const auto out = qplotLines(e, "T");
  int star = 0;
  for (size_t r = 5; r < 50; ++r)
    for (size_t k = 5; k < out[r].size(); ++k) star += out[r][k] == '*';
  EXPECT_GT(star, 0);
}

// Nineteen equal residuals: p = k/20; the quantiles of p = 0.55 (0.135) and 0.5 (0.000003) both
// fall on row 23 (z = 0), the others on rows of their own: one "*" and 17 "x", all in column
// trunc(4.5 * 73/7 + 1.49) = 48.
TEST(QPlot, EqualResidualsShareACellOnlyWhereTheirQuantilesShareARow) {
  const auto out = qplotLines(std::vector<double>(19, 1.0), "T");
  ASSERT_EQ(out.size(), 52u);
  int x = 0, star = 0;
  for (size_t r = 5; r < 50; ++r)
    for (size_t k = 5; k < out[r].size(); ++k) {
      if (out[r][k] != 'x' && out[r][k] != '*') continue;
      EXPECT_EQ(k, 5u + 48 - 1) << "row " << r - 4;
      (out[r][k] == '*' ? star : x) += 1;
    }
  EXPECT_EQ(x, 17);
  EXPECT_EQ(star, 1);
  EXPECT_EQ(out[5 + 22][5 + 48 - 1], '*');
  EXPECT_EQ(out[5 + 33][5 + 48 - 1], 'x');  // p = 0.05: quantile -1.62, row 34
}

// Residuals beyond -+3.5 are drawn at the borders: 10 in position 74 (row 19), -10 in position 1
// (row 28); 0.0001 is kept (beyond 5.0E-5) and lies at trunc(3.5001 * 73/7 + 1.49) = 37 on row 23.
TEST(QPlot, PositionsClampedToThePlot) {
  const auto out = qplotLines(std::vector<double>{0.0001, -10.0, 10.0}, "T");
  ASSERT_EQ(out.size(), 52u);
  EXPECT_EQ(out[5 + 18][5 + 74 - 1], 'x');
  EXPECT_EQ(out[5 + 27][5 + 1 - 1], 'x');
  EXPECT_EQ(out[5 + 22][5 + 37 - 1], 'x');
  EXPECT_EQ(out[5 + 22][5 + 38 - 1], '.');  // the reference line beside it
  int marks = 0;
  for (size_t r = 5; r < 50; ++r)
    for (size_t k = 5; k < out[r].size(); ++k) marks += out[r][k] == 'x' || out[r][k] == '*';
  EXPECT_EQ(marks, 3);
  // the reference line of row 1 stops at position 74, that of row 2 stands at 73
  EXPECT_EQ(out[6].substr(5), "." + std::string(71, ' ') + "..");
}

TEST(QPlotQuantile, ApproximatesTheNormalQuantile) {
  EXPECT_NEAR(qplotQuantile(0.5f), 0.0f, 1e-4f);
  EXPECT_NEAR(qplotQuantile(0.975f), 1.96f, 0.01f);
  EXPECT_NEAR(qplotQuantile(0.025f), -1.96f, 0.01f);
}

// The profile of the first variance of a diagonal model against its closed form.
TEST(ParameterPlotCli, ProfileOfADiagonalModel) {
  TempDir dir;
  ASSERT_EQ(r2test::runKorvel(dir, "r6_plots", "profile.ks8", "profile.out"), 0);
  const auto rep = asCp437(lines(readFile(dir.file("profile.out"))));
  const auto expected = lines(readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/r6_plots/plot.txt"));
  size_t at = rep.size();
  for (size_t i = 0; i < rep.size(); ++i)
    if (rep[i].rfind(std::string(12, ' ') + "\xDA", 0) == 0) at = i;
  ASSERT_LT(at, rep.size());
  ASSERT_GE(at, 2u);
  ASSERT_LE(at - 2 + expected.size(), rep.size());
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(rep[at - 2 + k], expected[k]) << k;
}

// A default range is the estimate -+ 1.96 standard errors (the reference's values for the
// loading of x2), the lowest point the model's chi-square; the estimates and their covariance
// matrix after the plot are those before it.
TEST(ParameterPlotCli, DefaultRangeAndEstimatesKept) {
  const std::string model = readFile(std::string(SUITE_TEST_DIR) + "/tests/testdata/r6_residuals/hsres.ks8");
  TempDir dir;
  std::string plain = model;
  plain.replace(plain.find("OU ME=ML ND=3 RS"), 16, "OU ME=ML ND=6 PC VA");
  std::string plotted = plain;
  plotted.insert(plotted.find("OU ME=ML"), "PL LX(2,1)\n");
  drivertest::writeFile(dir.file("plain.ks8"), plain);
  drivertest::writeFile(dir.file("plotted.ks8"), plotted);
  ASSERT_EQ(r2test::runKorvelIn(dir, "plain.ks8", "plain.out"), 0);
  ASSERT_EQ(r2test::runKorvelIn(dir, "plotted.ks8", "plotted.out"), 0);
  const auto a = lines(readFile(dir.file("plain.out")));
  const auto b = asCp437(lines(readFile(dir.file("plotted.out"))));

  size_t top = b.size();
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i].rfind(std::string(12, ' ') + "\xDA", 0) == 0) top = i;
  ASSERT_LT(top + 24, b.size());
  // reference: 0.5535006 -+ 1.96 * 0.09983098
  const std::string& axis = b[top + 22];
  EXPECT_NEAR(std::stod(axis.substr(6, 11)), 0.5535006 - 1.96 * 0.09983098, 0.0005 + 1e-5) << axis;
  EXPECT_NEAR(std::stod(axis.substr(54, 13)), 0.5535006 + 1.96 * 0.09983098, 0.0005 + 1e-5) << axis;
  // the middle point is the estimate: its fit is the model's chi-square (reference 85.02212)
  EXPECT_NEAR(std::stod(b[top + 20].substr(2, 10)), 85.02212, 0.005 + 1e-4) << b[top + 20];
  EXPECT_EQ(b[top + 24], std::string(26, ' ') + "  LX 2,1 (FREE PARAMETER)");

  // everything after the plot equals the run without it
  const auto tail = [](const std::vector<std::string>& r) {
    size_t k = 0;
    while (k < r.size() && r[k] != "         Covariance Matrix of Parameter Estimates") ++k;
    std::vector<std::string> t(r.begin() + static_cast<long>(k), r.end());
    if (!t.empty()) t.pop_back();  // the time used
    return t;
  };
  const auto ta = tail(a), tb = tail(b);
  ASSERT_GT(ta.size(), 20u);
  EXPECT_EQ(ta, tb);
}

}  // namespace
}  // namespace korvel
