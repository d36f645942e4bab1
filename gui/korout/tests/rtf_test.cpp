// RTF documents through the conversion entry, on engine listings and hand-made ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "conversion_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace korout::testing;

// The preamble as the document format gives it.
const std::string kPreamble =
    "{\\rtf1\\ansi \\deff3\\deflang1033{\\fonttbl{\\f3\\fmodern\\fcharset0\\fprq1 Courier New;}\n"
    "{\\f4\\froman\\fcharset0\\fprq2 Times New Roman;}{\\f5\\fswiss\\fcharset0\\fprq2 Arial;}\n"
    "{\\f6\\fswiss\\fcharset0\\fprq2 Arial;}\n"
    "}{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;\n"
    "\\red0\\green255\\blue0;\\red255\\green0\\blue255;\\red255\\green0\\blue0;\n"
    "\\red255\\green255\\blue0;\\red255\\green255\\blue255;\\red0\\green0\\blue128;\n"
    "\\red0\\green128\\blue128;\\red0\\green128\\blue0;\\red128\\green0\\blue128;\n"
    "\\red128\\green0\\blue0;\\red128\\green128\\blue0;\\red128\\green128\\blue128;\n"
    "\\red192\\green192\\blue192;}\n"
    "\\margl1440\\margr720\\margt720\\margb720\n";
const std::string kEnd = "\\pard\\plain\\cf1\\f3\\fs20}";

// RTF groups balance: unescaped braces never close more than they opened.
bool balanced(const std::string& rtf) {
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}') {
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

TEST(RtfDocument, KorvelReportOfTheExample) {
  TempDir dir;
  const std::string listing = fixture("hs1939/hs1939.OUT");
  dir.put("hs1939.OUT", listing);
  std::string buffer;
  ASSERT_EQ(convert(dir, "hs1939.OUT", kOutconvRtf, &buffer), 1);
  EXPECT_EQ(buffer, dir / "hs1939.RTF");
  const std::string rtf = dir.get("hs1939.RTF");
  EXPECT_EQ(rtf.compare(0, kPreamble.size(), kPreamble), 0);
  ASSERT_GE(rtf.size(), kEnd.size());
  EXPECT_EQ(rtf.substr(rtf.size() - kEnd.size()), kEnd);
  EXPECT_TRUE(balanced(rtf));
  EXPECT_EQ(count(rtf, "\\pard\\par\\par{\\b\\f6\\fs28\\cf2 Goodness of Fit Statistics}"), 1u);
  EXPECT_EQ(count(rtf, "{\\b\\i\\ul\\f4\\fs20\\cf9 CFA of three correlated factors (visual, textual, speed), "
                       "301 children}"), 4u);  // the title lines over the summary, after it and further on
  // the banner, the fixed authors text and the echo heading with its file name
  EXPECT_NE(rtf.find("\\pard\\plain\\f3\\fs20\\b\\cf6\n K O R V E L  8.72"), std::string::npos);
  EXPECT_NE(rtf.find("StatSuite"), std::string::npos);
  EXPECT_NE(rtf.find("The following lines were read from file \\b  hs1939.ks8:"), std::string::npos);
  // a sub-heading repeated in one parameter section is continued
  EXPECT_EQ(count(rtf, "{\\b\\f6\\fs20\\cf1 THETA-DELTA \\plain\\f3\\fs20  (continued)}"), 1u);
  EXPECT_EQ(dir.get("hs1939.OUT"), listing);  // the listing is left as it was
}

TEST(RtfDocument, EmptyAndMissingListings) {
  TempDir dir;
  dir.put("empty.OUT", "");
  ASSERT_EQ(convert(dir, "empty.OUT", kOutconvRtf), 1);
  EXPECT_EQ(dir.get("empty.RTF"), kPreamble + kEnd);
  dir.put("blank.OUT", "\n   \n\r\n");
  ASSERT_EQ(convert(dir, "blank.OUT", kOutconvRtf), 1);
  EXPECT_EQ(dir.get("blank.RTF"), kPreamble + "\\par\n\\par\n\\par\n" + kEnd);

  std::string buffer;
  EXPECT_EQ(convert(dir, "missing.OUT", kOutconvRtf, &buffer), -100);
  EXPECT_EQ(buffer, dir / "missing.OUT");
  fs::create_directory(dir.path() / "folder.OUT");
  EXPECT_EQ(convert(dir, "folder.OUT", kOutconvRtf), -100);
  EXPECT_EQ(files(dir), (std::vector<std::string>{"blank.OUT", "blank.RTF", "empty.OUT", "empty.RTF", "folder.OUT"}));
}

TEST(RtfDocument, OtherExtensionsRepeatedRunsAndUnknownCodes) {
  TempDir dir;
  dir.put("r.lst", fixture("hs1939/hs1939.OUT"));
  std::string buffer;
  ASSERT_EQ(convert(dir, "r.lst", kOutconvRtf, &buffer), 1);
  EXPECT_EQ(buffer.substr(buffer.size() - 4), ".RTF");
  const std::string first = dir.get("r.RTF");
  ASSERT_EQ(convert(dir, "r.lst", kOutconvRtf), 1);
  EXPECT_EQ(dir.get("r.RTF"), first);  // replaced, not appended

  // a code without a format creates nothing and leaves the name alone
  EXPECT_EQ(convert(dir, "r.lst", 504, &buffer), 0);
  EXPECT_EQ(buffer, dir / "r.lst");
  EXPECT_EQ(files(dir), (std::vector<std::string>{"r.RTF", "r.lst"}));
}

TEST(RtfDocument, NamesThatDoNotFitOrNameTheListingItself) {
  TempDir dir;
  // a listing already named like its target is never emptied
  dir.put("run.RTF", "listing text\n");
  EXPECT_EQ(convert(dir, "run.RTF", kOutconvRtf), -110);
  EXPECT_EQ(dir.get("run.RTF"), "listing text\n");

  // a name that would outgrow the 256-byte buffer with its new extension
  const std::string stem(255 - (dir.path().string().size() + 1) - 2, 'n');
  const std::string name = stem + ".O";  // 255 characters with the folder
  dir.put(name, "x\n");
  ASSERT_EQ((dir / name).size(), 255u);
  std::string buffer;
  EXPECT_EQ(convert(dir, name, kOutconvRtf, &buffer), -100);
  EXPECT_EQ(buffer, dir / name);
  EXPECT_EQ(files(dir), (std::vector<std::string>{name, "run.RTF"}));
  // an unterminated buffer is refused
  char full[256];
  std::memset(full, 'a', sizeof full);
  EXPECT_EQ(OUTCONV_main2any(full, kOutconvRtf), -100);
}

TEST(RtfDocument, TitlesWithRtfCharactersAreEscaped) {
  TempDir dir;
  const std::string title = "Model {a} \\b \xE9";
  dir.put("t.OUT", korvel_listing(title, " Goodness of Fit Statistics\n\n   Degrees of Freedom = 1\n"));
  ASSERT_EQ(convert(dir, "t.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("t.RTF");
  // over the model summary and after it
  EXPECT_EQ(count(rtf, "\\pard\\par\\par{\\b\\i\\ul\\f4\\fs20\\cf9 Model \\{a\\} \\\\b \\'e9}\\par"), 2u);
  EXPECT_EQ(rtf.find("{a}"), std::string::npos);
  EXPECT_TRUE(balanced(rtf));
  EXPECT_NE(rtf.find("Degrees of Freedom = 1 \\par"), std::string::npos);
}

// A report whose own characters are UTF-8 ("R²", a plot line) converts as the same report in
// the 8-bit form of older engines.
TEST(RtfDocument, ReportsInEitherEncodingGiveTheSameDocuments) {
  TempDir dir;
  const std::string body = " Structural Equations\n\n        Y = 0.50*X, Errorvar.= 0.75  , R%2 = 0.25\n\n"
                           "            %b%h%h%h%c\n\n      %x%x%x\n\n";
  auto listing = [&](const char* r2, const char* corner, const char* line, const char* end, const char* bar) {
    std::string b = body;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"%2", r2}, {"%b", corner}, {"%h", line},
                                     {"%c", end}, {"%x", bar}})
      for (std::size_t at = b.find(key); at != std::string::npos; at = b.find(key))
        b.replace(at, key.size(), value);
    return korvel_listing("Encodings", b);
  };
  // the superscript two of older reports and of UTF-8 ones give the same document
  dir.put("old.OUT", listing("\xFD", "+", "-", "+", "\x7F"));
  dir.put("new.OUT", listing("\xC2\xB2", "\xE2\x94\x8C", "\xE2\x94\x80", "\xE2\x94\x90", "\xE2\x8C\x82"));
  ASSERT_EQ(convert(dir, "old.OUT", kOutconvRtf), 1);
  ASSERT_EQ(convert(dir, "new.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("new.RTF");
  EXPECT_EQ(rtf, dir.get("old.RTF"));
  EXPECT_NE(rtf.find("R\\'b2 = 0.25"), std::string::npos) << rtf;
  // plot lines in ASCII, and chart bars as the report's house sign
  EXPECT_NE(rtf.find(" +---+ \\par"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find(" \\u8962?\\u8962?\\u8962? \\par"), std::string::npos) << rtf;
}

TEST(RtfDocument, RepeatedHeadingInOneGroupIsContinued) {
  TempDir dir;
  const std::string matrix = " Covariance Matrix\n\n                   A          B\n\n"
                             "        A      1.000\n        B      0.500      2.000\n\n";
  dir.put("c.OUT", korvel_listing("Two matrices", matrix + matrix + " T\n\n" + matrix));
  ASSERT_EQ(convert(dir, "c.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("c.RTF");
  EXPECT_EQ(count(rtf, "\\pard\\par\\par{\\b\\f6\\fs24\\cf2 Covariance Matrix \\plain\\f3\\fs20\\cf1  (continued)}"),
            2u);  // the unmatched line "T" between them starts no new group
  EXPECT_EQ(count(rtf, "\\pard\\par\\par{\\b\\f6\\fs28\\cf2 Covariance Matrix}"), 1u);
  // labelled two-column matrix (count 3): boundaries 1450, 2900 and the label's 4350
  EXPECT_NE(rtf.find("\\trowd\\trgaph70\\trleft-70\n\\cellx1450\\cellx2900\\cellx4350 \\intbl\n"
                     "\\fs20\\ql\\b\\f5\\cf6 A \\cell\\plain\\fs20\\qr 1.000 \\cell\\cell \\intbl \\row\n"),
            std::string::npos);
  EXPECT_NE(rtf.find("\\fs20\\b\\f5\\cf6\\ql B  \\cell\\plain\\fs20\\qr 0.500 \\cell 2.000 \\cell \\intbl \\row\n"),
            std::string::npos);
}

TEST(RtfDocument, GroupsGetTheirOwnHeadings) {
  TempDir dir;
  dir.put("groups.OUT", fixture("groups/groups.OUT"));
  ASSERT_EQ(convert(dir, "groups.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("groups.RTF");
  EXPECT_TRUE(balanced(rtf));
  // every title line of the report, the one over each group's model summary included
  EXPECT_EQ(count(rtf, "\\cf9 Group one: the three-factor model}"), 9u);
  EXPECT_EQ(count(rtf, "\\cf9 Group two: the same moments, every matrix invariant}"), 9u);
  // the same heading in the other group is not continued
  EXPECT_EQ(count(rtf, "{\\b\\f6\\fs28\\cf2 Group Goodness of Fit Statistics}"), 2u);
  EXPECT_EQ(count(rtf, "Group Goodness of Fit Statistics \\plain"), 0u);
}

TEST(RtfDocument, GalvirUnivariateSummaryTable) {
  TempDir dir;
  dir.put("summary.OUT", fixture("summary/summary.OUT"));
  ASSERT_EQ(convert(dir, "summary.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("summary.RTF");
  EXPECT_TRUE(balanced(rtf));
  const std::string head =
      "\\pard\\par\\par\n\\trowd\\trgaph70\\trleft-70\n\\cellx1350\\cellx2350\\cellx3400\\cellx4450\\cellx5750"
      "\\cellx7000\\cellx8250\\cellx9000\\cellx10250\\cellx11000\\intbl\n\\qr\\f5\\fs20\\b Variable \\cell Mean "
      "\\cell St. Dev. \\cell T-Value \\cell Skewness \\cell Kurtosis \\cell Minimum \\cell Freq. \\cell "
      "Maximum \\cell Freq. \\cell \\intbl \\row\n";
  EXPECT_EQ(count(rtf, head), 1u);
  const std::string row = "\\cellx11000\\intbl\n\\cf6\\f5\\fs20\\b ";
  EXPECT_EQ(count(rtf, row), 3u);
  EXPECT_NE(rtf.find(row + "Weight \\cell \\plain\\cf1\\fs20 51.385 \\cell 10.267 \\cell 70.779 \\cell -0.108 "
                           "\\cell 0.226 \\cell 23.150 \\cell 1 \\cell 84.260 \\cell 1 \\cell \\intbl \\row\n"),
            std::string::npos);
  // the next section's heading right under the table is still a heading
  EXPECT_NE(rtf.find("{\\b\\f6\\fs28\\cf2 Test of Univariate Normality for Continuous Variables}"),
            std::string::npos);
  EXPECT_NE(rtf.find("{\\b\\f6\\fs28\\cf2 Univariate Summary Statistics for Continuous Variables}"),
            std::string::npos);
}

TEST(RtfDocument, BadInputGivesADocument) {
  TempDir dir;
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919) % 256);
  junk += std::string(3000, 'x') + "\n Covariance Matrix\n\n   A\n";  // ends inside a matrix
  dir.put("junk.OUT", junk);
  ASSERT_EQ(convert(dir, "junk.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("junk.RTF");
  EXPECT_EQ(rtf.substr(rtf.size() - kEnd.size()), kEnd);
  EXPECT_EQ(dir.get("junk.OUT"), junk);
  // listings that end inside the echo and inside a note
  dir.put("cut.OUT", " The following lines were read from file x\n\n Title\n DA NI=1\n");
  ASSERT_EQ(convert(dir, "cut.OUT", kOutconvRtf), 1);
  EXPECT_TRUE(balanced(dir.get("cut.RTF")));
  dir.put("note.OUT", " N_O_T_E: one\n two");
  ASSERT_EQ(convert(dir, "note.OUT", kOutconvRtf), 1);
  EXPECT_EQ(dir.get("note.RTF"), kPreamble + "\\pard\\par\\par{\\cf2\\f3\\fs20 N_O_T_E: one \\par \ntwo \\par\n}\n" + kEnd);
}

}  // namespace

namespace {

std::string group_echo(const std::string& title, bool first) {
  return (first ? std::string(" TITLE ") : std::string(" ")) + title + "\n DA NI=2 NO=10 MA=CM\n OU ME=ML\n\n " + title +
         "\n\n   Number of Input Variables  2\n   Number of Y - Variables    0\n   Number of X - Variables    2\n"
         "   Number of ETA - Variables  0\n   Number of KSI - Variables  1\n   Number of Observations    10\n"
         "   Number of Groups           3\n";
}

TEST(RtfDocument, TitlesGroupsAndPlainSections) {
  TempDir dir;
  const std::string matrix = " Covariance Matrix\n\n                   A\n\n        A      1.000\n\n";
  std::string qplot = " Qplot of Standardized Residuals\n";
  for (int i = 0; i < 40; ++i) qplot += " . x\n";
  const std::string listing =
      " The following lines were read from file C:\\runs\\three.ks8:\n\n" + group_echo("Group A", true) +
      group_echo("Group B", false) + group_echo("Group C", false) + "\n Group B\n\n" + matrix + " Group C\n\n" +
      matrix + matrix + qplot + "\n Behavior Under Steepest Descent Iteration\n   after the heading\n";
  dir.put("three.OUT", listing);
  ASSERT_EQ(convert(dir, "three.OUT", kOutconvRtf), 1);
  const std::string rtf = dir.get("three.RTF");
  // the file name of the echo heading with its backslashes escaped
  EXPECT_NE(rtf.find("The following lines were read from file \\b  C:\\\\runs\\\\three.ks8:"), std::string::npos);
  // "TITLE" stores the text after the word; "Number of Groups" asks for three titles
  // each also over its model summary
  EXPECT_EQ(count(rtf, "{\\b\\i\\ul\\f4\\fs20\\cf9 Group B}\\par"), 2u);
  EXPECT_EQ(count(rtf, "{\\b\\i\\ul\\f4\\fs20\\cf9 Group C}\\par"), 2u);
  EXPECT_EQ(count(rtf, "\\par  TITLE Group A\n"), 1u);
  // one heading per group, continued within group C
  EXPECT_EQ(count(rtf, "{\\b\\f6\\fs28\\cf2 Covariance Matrix}"), 2u);
  EXPECT_EQ(count(rtf, "{\\b\\f6\\fs24\\cf2 Covariance Matrix \\plain\\f3\\fs20\\cf1  (continued)}"), 1u);
  // all 40 lines of the Q-plot, then the lines under an unhandled heading without it
  EXPECT_EQ(count(rtf, " . x\\par \n"), 40u);
  EXPECT_EQ(rtf.find("Behavior Under Steepest Descent Iteration"), std::string::npos);
  EXPECT_NE(rtf.find("   after the heading \\par \n"), std::string::npos);
  EXPECT_TRUE(balanced(rtf));
}

}  // namespace
