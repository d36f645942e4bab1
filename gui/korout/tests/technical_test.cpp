// The iteration history, Q-plot and modification indices of a korvel87 report in the three formats.
#include <gtest/gtest.h>

#include <string>

#include "conversion_test_util.h"

namespace {

using namespace korout::testing;

TEST(TechnicalReport, IterationsInTheThreeFormats) {
  TempDir dir;
  dir.put("t.OUT", fixture("hs1939/technical.OUT"));
  ASSERT_EQ(convert(dir, "t.OUT", kOutconvRtf), 1);
  ASSERT_EQ(convert(dir, "t.OUT", kOutconvLatex), 1);
  ASSERT_EQ(convert(dir, "t.OUT", kOutconvHtml), 1);
  const std::string rtf = dir.get("t.RTF"), tex = dir.get("t.TEX"), html = dir.get("t.HTM");

  // RTF: the fixed iteration head, a row per line; an iteration's first line starts a row
  EXPECT_EQ(count(rtf, "{\\b\\f5\\fs20\\cf6 Iter\\cell Try\\cell Abscissa\\cell Slope\\cell Function\\cell }"), 1u);
  EXPECT_NE(rtf.find("\\f5\\fs20\\qr\\b\\cf1  1\\cell\\plain\\fs20\\qr 0\\cell 0.00000000E+00\\cell "
                     "-0.25012731E-01\\cell 0.15522123E+00\\cell\\intbl \\row\n"),
            std::string::npos);
  EXPECT_NE(rtf.find("\\f5\\fs20\\qr\\b\\cf1  \\cell\\plain\\fs20\\qr 1\\cell\\plain\\fs20\\qr 0.10000000E+01\\cell"),
            std::string::npos);
  // LaTeX: the listing's heads in a five-column table, continuation rows with an empty first cell
  EXPECT_NE(tex.find("\\begin{tabular}{ccccc}\n\\hline\n\\hline\n\\bf Iter & \\bf Try & \\bf Abscissa & \\bf Slope & "
                     "\\bf Function \\\\\n\\hline\n"),
            std::string::npos);
  EXPECT_NE(tex.find("\\  & 1 & 0.10000000E+01 & 0.74682729E-02 & 0.14538698E+00 \\\\\n"), std::string::npos);
  EXPECT_EQ(count(tex, "\\begin{tabular}"), count(tex, "\\end{tabular}"));
  // HTML: the heads as grey cells of the framed table
  EXPECT_NE(html.find("<strong><small> Iter </small></strong></font></td>\n      <td align=\"center\" "
                      "bgcolor=\"#C0C0C0\"><font face=\"Arial\" color=\"#000000\"><strong><small> Try "),
            std::string::npos);
  EXPECT_NE(html.find("<a name=\"SEC27\"></a>"), std::string::npos);
  EXPECT_NE(html.find("<a name=\"SEC24SUB"), std::string::npos);  // modification indices by matrix
  EXPECT_EQ(count(html, "<table"), count(html, "</table>"));
}

}  // namespace
