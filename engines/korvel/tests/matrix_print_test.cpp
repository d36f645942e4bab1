// Labelled matrix printing and number placement. The expected records follow from the page
// layout (label columns 13-20, 24-31, ...; 11-column number fields from column 10; the zero
// marker where the decimal point stands) and are written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "driver_test_util.h"
#include "output/matrix_print.h"
#include "output/technical.h"

namespace korvel {
namespace {

using drivertest::TempDir;

class MatrixPrint : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    setDecimals(3);
    st.form.w(7) = 1;  // default print width: 6 columns per block
    st.dim.slot(slot::IP) = 2;
    st.dim.slot(slot::IQ) = 2;
    st.dim.slot(slot::M) = 2;
    st.dim.slot(slot::N) = 3;
  }
  void setDecimals(int nd) {
    st.dim.slot(slot::ND) = nd;
    st.form.numberFormat = "(F11." + std::to_string(nd) + ")";
    st.form.numberFormat.resize(16, ' ');
  }
  // The records written since the last call.
  std::vector<std::string> printed() {
    st.units.flush(3);
    auto all = drivertest::lines(drivertest::readFile(dir.file("report.out")));
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  TempDir dir;
  State st;
  size_t seen = 0;
  // y, x, eta, ksi labels, right-justified as the label reader stores them
  std::vector<std::string> names = {"      Y1", "      Y2", "      X1", "      X2", "    ETA1",
                                    "    ETA2", "    KSI1", "    KSI2", "    KSI3"};
  LabelList labels{names};
};

// Layout pieces: the heading and underline of a block, a row, an 11-column field.
std::string head(std::initializer_list<std::string> labels) {
  std::string r(9, ' ');
  for (const auto& l : labels) r += "   " + std::string(8 - l.size(), ' ') + l;
  return r;
}
std::string under(int n) {
  std::string r(9, ' ');
  for (int k = 0; k < n; ++k) r += "   --------";
  return r;
}
std::string fld(const std::string& text) { return std::string(11 - text.size(), ' ') + text; }
std::string row(const std::string& label, std::initializer_list<std::string> fields) {
  std::string r = label.empty() ? std::string(9, ' ') : " " + std::string(8 - label.size(), ' ') + label;
  for (const auto& f : fields) r += f;
  return r;
}
const std::string kZero3 = "       - - ";  // the zero marker with three decimals (columns 8-10)

TEST_F(MatrixPrint, PckPlacesNumbersAndTexts) {
  struct Case {
    double x;
    int decimals;
    std::string text;
    int length;
    std::string expected;
  } cases[] = {
      {0.0523, 2, "", 0, "0.052"},   // more decimals below 1, leading zero kept once
      {12.0, 0, "", 0, "12"},        // the trailing point is dropped
      {0.9999, 2, "", 0, "1.00"},    // "01.00" becomes "1.00"
      {1.0e-9, 2, "", 0, "0.0"},     // tiny values read 0.0
      {0.5, 2, "", 0, "0.50"},
      {-0.5, 2, "", 0, "-0.50"},     // negative values keep their decimals
      {123.456, 2, "", 0, "123.46"},
      {0.25, -2, "", 0, "0.25"},     // negative decimals: no extra digits
      {0.0, 0, "  AB    ", 8, "AB"},  // a label is left-justified and trimmed
      {0.0, 0, "Text ", 5, "Text "},
  };
  for (const auto& c : cases) {
    std::string line(9, ' ');
    int pos = 10;
    EXPECT_EQ(pck(line, pos, c.text, c.x, c.decimals, c.length), 0) << c.expected;
    EXPECT_EQ(line.substr(9), c.expected) << c.x;
    EXPECT_EQ(pos, 10 + static_cast<int>(c.expected.size())) << c.x;
  }
}

TEST_F(MatrixPrint, PckStopsAtColumn126) {
  std::string line;
  int pos = 123;  // "1.00" would end in column 126: placed
  EXPECT_EQ(pck(line, pos, "", 0.9999, 2, 0), 0);
  EXPECT_EQ(line.substr(122), "1.00");
  EXPECT_EQ(pos, 127);
  std::string other;
  pos = 124;  // would end in column 127: refused, position still advanced
  EXPECT_EQ(pck(other, pos, "", 0.9999, 2, 0), 1);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(pos, 128);
}

TEST_F(MatrixPrint, PckNeverShowsNotANumber) {
  std::string line;
  int pos = 1;
  EXPECT_EQ(pck(line, pos, "", std::nan(""), 3, 0), 0);
  EXPECT_EQ(line.find("nan"), std::string::npos);
  EXPECT_EQ(pos, 1);
}

TEST_F(MatrixPrint, RectangularMatrixWithZeroMarkers) {
  const std::vector<double> a = {1.5, 0.0, -0.25, 2.0};
  pmsl(st, 1, 5, a, "LY  ", 1, 0, 0, labels);
  const std::vector<std::string> expected = {
      "",
      "         LY",
      "",
      head({"ETA1", "ETA2"}),
      under(2),
      row("Y1", {fld("1.500"), kZero3}),
      row("Y2", {fld("-0.250"), fld("2.000")}),
  };
  EXPECT_EQ(printed(), expected);
  EXPECT_EQ(expected[5].substr(27, 3), "- -");  // columns 28-30: 17-19 of the second field
  // one decimal: a single dash where the point stands (column 19 of the first field)
  setDecimals(1);
  const std::vector<double> z = {0.0, 1.0, 1.0, 1.0};
  pmsl(st, 1, 5, z, "LY  ", 1, 0, 0, labels);
  const auto rec = printed();
  ASSERT_EQ(rec.size(), 7u);
  EXPECT_EQ(rec[5], row("Y1", {"         - ", fld("1.0")}));
  EXPECT_EQ(rec[5][18], '-');  // column 19
  // no decimals: the dash in column 20
  setDecimals(0);
  pmsl(st, 1, 5, z, "LY  ", 1, 0, 0, labels);
  EXPECT_EQ(printed()[5].substr(9, 11), "          -");
}

TEST_F(MatrixPrint, SymmetricMatrixFullAndDiagonal) {
  // a full symmetric matrix prints its lower triangle
  const std::vector<double> ph = {1.0, 0.5, 2.0};
  pmsl(st, 5, 5, ph, "PSI ", 1, 1, 0, labels);
  const std::vector<std::string> full = {
      "",
      "         PSI",
      "",
      head({"ETA1", "ETA2"}),
      under(2),
      row("ETA1", {fld("1.000")}),
      row("ETA2", {fld("0.500"), fld("2.000")}),
  };
  EXPECT_EQ(printed(), full);
  // only the diagonal: one unlabelled row and the note
  const std::vector<double> diag = {1.0, 0.0, 2.0};
  pmsl(st, 5, 5, diag, "PSI ", 1, 1, 0, labels);
  const std::vector<std::string> vec = {
      "",
      "         PSI",
      "         Note: This matrix is diagonal.",
      "",
      head({"ETA1", "ETA2"}),
      under(2),
      row("", {fld("1.000"), fld("2.000")}),
  };
  EXPECT_EQ(printed(), vec);
  // no note for a THETA title or a single column
  pmsl(st, 5, 5, diag, "THETA-EPS   ", 3, 1, 0, labels);
  EXPECT_EQ(printed().size(), 6u);
  st.dim.slot(slot::M) = 1;
  const std::vector<double> one = {3.0};
  pmsl(st, 5, 5, one, "PSI ", 1, 1, 0, labels);
  EXPECT_EQ(printed().size(), 6u);
}

// The listed input matrix of data in dollars: every number stands apart from the one before it
// at every number of decimals, with fewer decimals (or in exponent form) where it needs them.
TEST_F(MatrixPrint, InputMatrixNumbersStandApart) {
  const std::vector<double> s = {813612524.0, 7581928.88, 869819.683, -320267.61, -2099.96286, 984.24652};
  setDecimals(5);
  showMatrix(st, s, 3, "Covariance Matrix", 0, 0);
  std::vector<std::string> out = printed();
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[5], "         " + fld("813612524."));
  EXPECT_EQ(out[6], "         " + fld("7581928.88") + fld("869819.683"));
  EXPECT_EQ(out[7], "         " + fld("-320267.61") + fld("-2099.9629") + fld("984.24652"));
  for (int nd = 0; nd <= 9; ++nd) {
    SCOPED_TRACE(nd);
    setDecimals(nd);
    showMatrix(st, s, 3, "Covariance Matrix", 0, 0);
    out = printed();
    ASSERT_EQ(out.size(), 8u);
    size_t k = 0;
    for (int i = 5; i <= 7; ++i)
      for (size_t at = 9; at < out[static_cast<size_t>(i)].size(); at += 11, ++k) {
        const std::string f = out[static_cast<size_t>(i)].substr(at, 11);
        ASSERT_EQ(f.size(), 11u);
        EXPECT_EQ(f.front(), ' ') << f;
        EXPECT_EQ(f.find('*'), std::string::npos) << f;
        EXPECT_NEAR(std::stod(f), s[k], std::max(1e-4 * std::fabs(s[k]), 0.5 * std::pow(10.0, -nd))) << f;
      }
    EXPECT_EQ(k, s.size());
  }
}

TEST_F(MatrixPrint, EmptyOrZeroMatrixPrintsNothing) {
  const std::vector<double> zeros(6, 0.0);
  pmsl(st, 1, 5, zeros, "LY  ", 1, 0, 0, labels);
  pmsl(st, 5, 5, zeros, "PSI ", 1, 1, 0, labels);
  pmsl(st, 5, 5, zeros, "PSI ", 1, 1, -1, labels);
  st.dim.slot(slot::M) = 0;
  pmsl(st, 1, 5, std::vector<double>{1.0}, "LY  ", 1, 0, 0, labels);
  EXPECT_TRUE(printed().empty());
}

TEST_F(MatrixPrint, ColumnBlocksFollowThePrintWidth) {
  st.dim.slot(slot::IPPQ) = 13;  // code 40: 13 analysed variables
  std::vector<double> a(13, 1.0);
  const auto blocks = [&]() {
    std::vector<int> widths;
    for (const auto& r : printed())
      if (r.find("--------") != std::string::npos)
        widths.push_back(static_cast<int>((r.size() - 9) / 11));
    return widths;
  };
  pmsl(st, 1, 40, std::vector<double>(26, 1.0), "M   ", 1, 0, 0, labels);
  EXPECT_EQ(blocks(), (std::vector<int>{6, 6, 1}));
  st.form.w(7) = 0;  // WP: wide print
  pmsl(st, 1, 40, std::vector<double>(26, 1.0), "M   ", 1, 0, 0, labels);
  EXPECT_EQ(blocks(), (std::vector<int>{10, 3}));
}

TEST_F(MatrixPrint, AdditionalParameterHeadings) {
  std::vector<double> a(12);
  for (int k = 0; k < 12; ++k) a[static_cast<size_t>(k)] = k + 1.0;
  st.form.w(7) = 0;
  pmsl(st, 38, 12, a, "AP  ", 1, 0, 0, labels);
  const auto rec = printed();
  ASSERT_GE(rec.size(), 10u);
  EXPECT_EQ(rec[3], head({"PA(1)", "PA(2)", "PA(3)", "PA(4)", "PA(5)", "PA(6)", "PA(7)",
                          "PA(8)", "PA(9)", "PA(10)"}));
  EXPECT_EQ(rec[3].substr(12, 8), "   PA(1)");
  EXPECT_EQ(rec[5].substr(0, 9), std::string(9, ' '));  // no row label
  EXPECT_NE(std::find(rec.begin(), rec.end(), head({"PA(11)", "PA(12)"})), rec.end());
  int nw = 1;
  pmsletv(st, 38, 2, a, "AP  ", nw, 0, 0, labels, std::vector<int32_t>{0, 0}, {}, 1.0, 0, 0, 1);
  EXPECT_EQ(printed()[3], head({"AP(1)", "AP(2)"}));
}

TEST_F(MatrixPrint, EstimatesWithStandardErrorsAndTValues) {
  // a diagonal covariance matrix of the three ksi-variables; parameters 1 and 2 free
  const std::vector<double> ph = {2.0, 0.0, 0.5, 0.0, 0.0, 1.0};
  const std::vector<int32_t> p = {1, 0, 2, 0, 0, 0};
  const std::vector<double> c = {4.0, 0.0, 1.0};  // variances times d = 100
  int nw = 11;
  pmsletv(st, 6, 6, ph, "Covariance Matrix of Independent Variables", nw, 1, 0, labels, p, c,
          100.0, 0, 0, 1);
  EXPECT_EQ(nw, 9);
  const std::vector<std::string> expected = {
      "",
      "         Variances of Independent Variables",
      "",
      head({"KSI1", "KSI2", "KSI3"}),
      under(3),
      row("", {fld("2.000"), fld("0.500"), fld("1.000")}),
      // the number ends in column 19 + 11k, ")" in 20 + 11k; the t-value ends in 20 + 11k
      "             (0.200)    (0.100)",
      "              10.000      5.000",
      "",
  };
  EXPECT_EQ(printed(), expected);
}

// Significant digits of a printed number: the digits of its mantissa from the first that is
// not 0 ("0.00120" 3, "(6.102E+10)" 4, "0.462D+01" 3); its value and the unit of its last digit.
struct Shown {
  int digits = 0;
  double value = 0.0;
  double unit = 0.0;
};
Shown shown(std::string text) {
  Shown s;
  std::string t;
  for (char c : text)
    if (c != '(' && c != ')' && c != ' ') t += c == 'D' ? 'E' : c;
  const size_t e = t.find('E');
  const std::string mantissa = t.substr(0, e);
  const int exponent = e == std::string::npos ? 0 : std::stoi(t.substr(e + 1));
  const size_t dot = mantissa.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  bool leading = true;
  for (char c : mantissa) {
    if (c < '0' || c > '9' || (leading && c == '0')) continue;
    leading = false;
    ++s.digits;
  }
  s.value = std::stod(t);
  s.unit = std::pow(10.0, exponent - decimals);
  return s;
}

// No number of decimals shows fewer significant digits of an estimate, its standard error or
// its t-value than a smaller one, and every number shown is the value rounded to its last
// digit; a standard error of 6.10193E+10 shows three digits, (6.10E+10), with the blank that
// keeps its parenthesis apart from the one before it.
TEST_F(MatrixPrint, SignificantDigitsNeverFallAsNdGrows) {
  st.dim.slot(slot::IP) = 1;
  st.dim.slot(slot::M) = 6;
  const std::vector<double> v = {4.61573607, -0.000123456789, 1.23456789e-7, 6.10193e10, -8136125240.0, 123456.789};
  const std::vector<double> se = {0.0123456789, 3.3e-5, 2.5e-8, 6.10193e10, 1234.5678, 0.987654321};
  std::vector<std::array<int, 3>> before(v.size(), {0, 0, 0});
  for (int nd = 0; nd <= 9; ++nd) {
    SCOPED_TRACE("ND=" + std::to_string(nd));
    setDecimals(nd);
    if (nd == 9) st.form.numberFormat = "(D11.3)         ";  // as estimation sets it for ND = 9
    int nw = 2;
    pmsletv(st, 1, 5, v, "LAMBDA-Y", nw, 0, 0, labels, {}, se, 1.0, 0, 0, 2);
    const std::vector<std::string> out = printed();
    ASSERT_EQ(out.size(), 9u);
    for (size_t k = 0; k < v.size(); ++k) {
      SCOPED_TRACE(k);
      const size_t at = 9 + 11 * k;
      const std::string texts[3] = {out[5].substr(at, 11), out[6].substr(at, 11), out[7].substr(at, 11)};
      const double truth[3] = {v[k], se[k], v[k] / se[k]};
      for (int r = 0; r < 3; ++r) {
        const Shown s = shown(texts[r]);
        EXPECT_GE(s.digits, before[k][static_cast<size_t>(r)]) << "'" << texts[r] << "'";
        before[k][static_cast<size_t>(r)] = s.digits;
        EXPECT_LE(std::fabs(s.value - truth[r]), 0.5 * s.unit * (1.0 + 1e-9)) << "'" << texts[r] << "'";
        EXPECT_EQ(texts[r].find('*'), std::string::npos) << texts[r];
      }
      // the estimate and the standard error's "(" keep a blank before them
      EXPECT_EQ(texts[0].front(), ' ') << texts[0];
      EXPECT_EQ(texts[1].front(), ' ') << texts[1];
      EXPECT_EQ(texts[1].back(), ')') << texts[1];
      EXPECT_NE(texts[1].find('('), std::string::npos) << texts[1];
    }
    if (nd == 3) {
      EXPECT_EQ(out[6].substr(9 + 33, 11), " (6.10E+10)");
    }
    if (nd >= 8) {
      EXPECT_EQ(out[5].substr(9, 11), " 4.61573607");
    }
  }
  // at ND = 9 the exponent form serves where it shows more than nine decimals do
  EXPECT_EQ(before[2][0], 5);
}

// The numbers of the fit statistics (pckNumber): no ND shows fewer significant digits than a
// smaller ND, and every one is the value to its last digit.
TEST_F(MatrixPrint, FitStatisticsNeverShowFewerDigitsAsNdGrows) {
  const double values[] = {6883.088173796, 79294.54257123, 0.442724826, 0.0942760943, 1.2345678901e-5,
                           1.23456789e-9, 262.978546580, 123456789012.5};
  for (const double v : values) {
    int before = 0;
    for (int nd = 0; nd <= 9; ++nd) {
      const std::string text = pckNumber(v, nd);
      SCOPED_TRACE(std::to_string(v) + " ND=" + std::to_string(nd) + ": " + text);
      const Shown s = shown(text);
      EXPECT_GE(s.digits, before);
      before = s.digits;
      EXPECT_LE(std::fabs(s.value - v), 0.5 * s.unit * (1.0 + 1e-9));
      EXPECT_EQ(text.find('*'), std::string::npos);
    }
  }
  EXPECT_EQ(pckNumber(6883.088173796, 5), "6883.08817");
  EXPECT_EQ(pckNumber(6883.088173796, 9), "6883.088173796");
}

TEST_F(MatrixPrint, EstimatesOfARectangularMatrix) {
  // LAMBDA-Y 2 x 2: standard errors given directly (mode 2), one element without
  const std::vector<double> ly = {1.0, 0.0, 0.8, -0.3};
  const std::vector<double> se = {0.0, 0.0, 0.04, 0.1};
  int nw = 2;
  pmsletv(st, 1, 5, ly, "LAMBDA-Y", nw, 0, 0, labels, {}, se, 1.0, 0, 0, 2);
  const std::vector<std::string> expected = {
      "",
      "         LAMBDA-Y",
      "",
      head({"ETA1", "ETA2"}),
      under(2),
      row("Y1", {fld("1.000"), kZero3}),
      "",
      row("Y2", {fld("0.800"), fld("-0.300")}),
      "             (0.040)    (0.100)",
      "              20.000     -3.000",
      "",
  };
  EXPECT_EQ(printed(), expected);
}

TEST_F(MatrixPrint, StandardErrorsOfBlocksOfAPackedMatrix) {
  // packed 4 x 4 parameter numbers 1..10; the x-by-y block (rows 3-4, columns 1-2) printed
  // with K = 2 takes the numbers of positions 4, 5, 7, 8; the x-block with K = M = 2 those of
  // positions 6, 9, 10
  std::vector<int32_t> p(10);
  std::vector<double> c(55, 0.0);
  for (int k = 1; k <= 10; ++k) {
    p[static_cast<size_t>(k - 1)] = k;
    c[static_cast<size_t>(k * (k + 1) / 2 - 1)] = k * k;  // standard error of parameter k: k
  }
  const std::vector<double> xy = {1.0, 1.0, 1.0, 1.0};
  int nw = 4;
  pmsletv(st, 2, 1, xy, "THETA-DELTA-EPS ", nw, 0, 0, labels, p, c, 1.0, 2, 0, 1);
  auto rec = printed();
  ASSERT_EQ(rec.size(), 13u);
  EXPECT_EQ(rec[6], "             (4.000)    (5.000)");
  EXPECT_EQ(rec[10], "             (7.000)    (8.000)");
  const std::vector<double> xx = {1.0, 1.0, 1.0};
  nw = 3;
  pmsletv(st, 2, 2, xx, "THETA-DELTA ", nw, 1, 0, labels, p, c, 1.0, 2, 2, 1);
  rec = printed();
  ASSERT_EQ(rec.size(), 13u);
  EXPECT_EQ(rec[6], "             (6.000)");
  EXPECT_EQ(rec[10], "             (9.000)   (10.000)");
  // the diagonal of the x-block alone (vector display): positions 6 and 10
  const std::vector<double> dx = {1.0, 0.0, 1.0};
  pmsletv(st, 2, 2, dx, "THETA-DELTA ", nw, 1, 0, labels, p, c, 1.0, 2, 2, 1);
  rec = printed();
  ASSERT_EQ(rec.size(), 9u);
  EXPECT_EQ(rec[6], "             (6.000)   (10.000)");
}

TEST_F(MatrixPrint, ParameterSpecifications) {
  st.dim.slot(slot::N) = 2;
  st.dim.slot(slot::NOI) = 5;
  st.constr.w(1) = 1;  // parameter 5 is constrained
  const std::vector<int32_t> lx = {4, 0, 0, 5};
  ppmsl(st, 2, 6, lx, "LAMBDA-X    ", 3, 0, 0, labels);
  const std::vector<std::string> expected = {
      "",
      "         LAMBDA-X",
      "",
      head({"KSI1", "KSI2"}),
      under(2),
      row("X1", {fld("4"), fld("0")}),
      row("X2", {fld("0"), fld("Constr'd")}),
  };
  EXPECT_EQ(printed(), expected);
  EXPECT_EQ(expected[6].substr(23, 8), "Constr'd");  // columns 24-31: the field's last 8
}

TEST_F(MatrixPrint, NotANumberLeavesABlankField) {
  const std::vector<double> a = {std::nan(""), 1.0, 1.0, 1.0};
  pmsl(st, 1, 5, a, "LY  ", 1, 0, 0, labels);
  const auto rec = printed();
  ASSERT_EQ(rec.size(), 7u);
  EXPECT_EQ(rec[5], row("Y1", {std::string(11, ' '), fld("1.000")}));
}

TEST_F(MatrixPrint, LabelListsFromTheLabelArray) {
  LabelArray arr;
  ASSERT_TRUE(arr.allocate(4));
  arr[3] = "AB      ";
  arr[4] = "CDEFGHIJ";
  const LabelList l(arr, 3);
  EXPECT_EQ(l[1], "AB      ");
  EXPECT_EQ(l[2], "CDEFGHIJ");
  EXPECT_EQ(l[3], std::string(8, ' '));  // outside the array
  EXPECT_EQ(l[0], std::string(8, ' '));
}

}  // namespace
}  // namespace korvel
