// HTML pages through the conversion entry: contents, anchors, escapes, nivostat7 listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "conversion_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace korout::testing;

// Every link "#X" has exactly one anchor X, and every anchor of the body its "TOC-" partner.
void expect_links_resolve(const std::string& page) {
  std::map<std::string, int> names;
  const std::regex name_re("<a name=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), name_re); it != std::sregex_iterator(); ++it)
    ++names[(*it)[1]];
  const std::regex href_re("<a href=\"#([^\"]*)\">");
  int links = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href_re); it != std::sregex_iterator(); ++it, ++links)
    EXPECT_EQ(names[(*it)[1]], 1) << (*it)[1];
  EXPECT_GT(links, 0);
  for (const auto& [name, n] : names) {
    if (name.rfind("TOC-", 0) != 0) {
      EXPECT_EQ(names.count("TOC-" + name), 1u) << name;
    }
  }
}

// The tables of a page: every <table>, <tr> and <td> closed in the order opened, a row only in a
// table and a cell only in a row; "" when so, else what is wrong.
std::string table_structure_fault(const std::string& page) {
  std::vector<std::string> open;
  const std::regex tag(R"(<(/?)(table|tr|td)\b)", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[2];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string where = " at " + std::to_string(it->position());
    if ((*it)[1].length() == 0) {
      const std::string inside = open.empty() ? "" : open.back();
      if (name == "tr" && inside != "table") return "<tr> outside a table" + where;
      if (name == "td" && inside != "tr") return "<td> outside a row" + where;
      if (name == "table" && !inside.empty() && inside != "td") return "<table> inside " + inside + where;
      open.push_back(name);
    } else {
      if (open.empty() || open.back() != name) return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back()) + where;
      open.pop_back();
    }
  }
  return open.empty() ? "" : "<" + open.back() + "> never closed";
}

TEST(HtmlPage, KorvelReportOfTheExample) {
  TempDir dir;
  const std::string listing = fixture("hs1939/hs1939.OUT");
  dir.put("hs1939.OUT", listing);
  std::string buffer;
  ASSERT_EQ(convert(dir, "hs1939.OUT", kOutconvHtml, &buffer), 1);
  EXPECT_EQ(buffer, dir / "hs1939.^HT");  // the buffer names the contents file
  EXPECT_EQ(files(dir), (std::vector<std::string>{"hs1939.HTM", "hs1939.OUT"}));
  const std::string page = dir.get("hs1939.HTM");
  EXPECT_EQ(page.rfind("<html>\n<head><title>KORVEL 8.72 - Output File</title><meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=windows-1252\"></head>",
                       0), 0u);
  EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
  const std::size_t toc = page.find("<a name=\"TOC-SEC17\"></a><a href=\"#SEC17\"><small>Goodness of Fit "
                                    "Statistics</small></a>");
  const std::size_t body = page.find("<a name=\"SEC17\"></a><strong><big>Goodness of Fit Statistics</big></strong>");
  ASSERT_NE(toc, std::string::npos);
  ASSERT_NE(body, std::string::npos);
  EXPECT_LT(page.rfind("<a name=\"TOC-"), page.find("<a name=\"SEC"));  // all contents before the body
  expect_links_resolve(page);
  EXPECT_EQ(dir.get("hs1939.OUT"), listing);
}

TEST(HtmlPage, GroupsAndOutputsInTheAnchors) {
  TempDir dir;
  dir.put("groups.OUT", fixture("groups/groups.OUT"));
  ASSERT_EQ(convert(dir, "groups.OUT", kOutconvHtml), 1);
  const std::string groups = dir.get("groups.HTM");
  expect_links_resolve(groups);
  EXPECT_NE(groups.find("<a name=\"GRP1SEC100\"></a>"), std::string::npos);
  EXPECT_NE(groups.find("<a name=\"GRP2SEC100\"></a>"), std::string::npos);
  EXPECT_NE(groups.find("<a href=\"#GRP2SEC100\"><small>Group Goodness of Fit Statistics</small></a><small> - in "
                        "Group 2</small>"),
            std::string::npos);
  EXPECT_GT(count(groups, "<small> - in Group 2</small>"), 5u);

  dir.put("two.OUT", fixture("summary/two.OUT"));  // a galvir27 report of two problems
  ASSERT_EQ(convert(dir, "two.OUT", kOutconvHtml), 1);
  const std::string two = dir.get("two.HTM");
  expect_links_resolve(two);
  EXPECT_EQ(count(two, ">Output File 2</a>"), 1u);
  EXPECT_NE(two.find("<a name=\"OUT2SEC46\"></a>"), std::string::npos);
  EXPECT_EQ(count(two, "Output File 3"), 0u);
  EXPECT_EQ(files(dir), (std::vector<std::string>{"groups.HTM", "groups.OUT", "two.HTM", "two.OUT"}));
}

TEST(HtmlPage, ListingTextIsNeverMarkup) {
  TempDir dir;
  dir.put("t.OUT", korvel_listing("<i>Model & data</i>", " Goodness of Fit Statistics\n\n   x < 1 \"q\"\n"));
  ASSERT_EQ(convert(dir, "t.OUT", kOutconvHtml), 1);
  const std::string page = dir.get("t.HTM");
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_GT(count(page, "&lt;i&gt;Model &amp; data&lt;/i&gt;"), 1u);
  EXPECT_NE(page.find("x&nbsp;&lt;&nbsp;1"), std::string::npos);
}

TEST(HtmlPage, EmptyListingsEndsInsideBlocksAndNoContentsFile) {
  TempDir dir;
  dir.put("empty.OUT", "");
  ASSERT_EQ(convert(dir, "empty.OUT", kOutconvHtml), 1);
  EXPECT_EQ(dir.get("empty.HTM"), "");
  EXPECT_EQ(files(dir), (std::vector<std::string>{"empty.HTM", "empty.OUT"}));

  // the listing ends inside a matrix and inside the echo: the open tables are closed
  dir.put("cut.OUT", korvel_listing("T", " Covariance Matrix\n\n                   A\n\n        A      1.000"));
  ASSERT_EQ(convert(dir, "cut.OUT", kOutconvHtml), 1);
  std::string page = dir.get("cut.HTM");
  EXPECT_EQ(count(page, "<table"), count(page, "</table>"));
  EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
  dir.put("echo.OUT", "\n DATE: 1\n The following lines were read from file x\n\n T\n DA NI=1\n");
  ASSERT_EQ(convert(dir, "echo.OUT", kOutconvHtml), 1);
  page = dir.get("echo.HTM");
  EXPECT_EQ(count(page, "<table"), count(page, "</table>"));

  // a file of the user's named like the listing with ".^HT" is neither written nor removed:
  // the contents are gathered in a file of the run's own
  dir.put("n.^HT", "mine\n");
  dir.put("n.OUT", korvel_listing("T", " Goodness of Fit Statistics\n\n   Chi-Square = 1.0\n"));
  ASSERT_EQ(convert(dir, "n.OUT", kOutconvHtml), 1);
  EXPECT_EQ(dir.get("n.^HT"), "mine\n");
  page = dir.get("n.HTM");
  EXPECT_NE(page.find("Table of Contents"), std::string::npos);
  EXPECT_NE(page.find("Goodness of Fit Statistics"), std::string::npos);
}

TEST(HtmlPage, NivostatListing) {
  TempDir dir;
  dir.put("n.OUT",
          " The following lines were read from file n.inp\n\n Growth model\n OPTIONS MAXIT=100\n\n"
          "|  DATE : 12/14/2026 |\n"
          "=======================================================================\n"
          " NO ERROR DIAGNOSTICS GENERATED AT MODEL SPECIFICATIONS STAGE\n"
          "| DATA SUMMARY |\n NUMBER OF CASES 100\n NUMBER OF UNITS 10\n\n"
          " ITERATION NUMBER 0\n ITERATION NUMBER 1\n ITERATION NUMBER 49\n ITERATION NUMBER 98\n"
          " CONVERGENCE REACHED IN 98 ITERATIONS\n"
          "|  CPU TIME (SECONDS)  0.5 |\n");
  ASSERT_EQ(convert(dir, "n.OUT", kOutconvHtml), 1);
  const std::string page = dir.get("n.HTM");
  expect_links_resolve(page);
  // the options block, then the boxes
  EXPECT_NE(page.find("OPTIONS&nbsp;MAXIT=100<br>"), std::string::npos);
  EXPECT_NE(page.find("<table border=\"2\" bgcolor=\"#FFFFD2\""), std::string::npos);
  EXPECT_NE(page.find("<table bgcolor=\"#CCFEC7\" cellspacing=\"0\" cellpadding=\"3\">\n  <tr>\n    <td><small><font "
                      "face=\"Arial\">NO ERROR DIAGNOSTICS GENERATED AT MODEL SPECIFICATIONS STAGE</font>"),
            std::string::npos);
  EXPECT_NE(page.find("<td><strong><small><font face=\"Arial\">  DATA SUMMARY  </font></small></strong></td>"),
            std::string::npos);
  EXPECT_EQ(count(page, "=========="), 0u);  // rule lines are dropped
  // data summary: one row a line, grey and white cells in turn
  EXPECT_NE(page.find("    <td bgcolor=\"#E4E4E4\"><font face=\"Courier New\">NUMBER OF CASES 100</font></td>\n"),
            std::string::npos);
  EXPECT_NE(page.find("    <td bgcolor=\"#FFFFFF\"><font face=\"Courier New\">NUMBER OF UNITS 10</font></td>\n"),
            std::string::npos);
  // iteration cells: 0 red with its own anchor, 49 and 98 grey, 1 white
  EXPECT_NE(page.find("<td bgcolor=\"#FF0000\">\t\t<small><font face=\"Arial\" color=\"#FFFFFF\"><strong><a "
                      "name=\"TOC-ITER0\"></a><a href=\"#ITER0\">"),
            std::string::npos);
  EXPECT_NE(page.find("<a name=\"ITER0\"></a><strong>?</strong>"), std::string::npos);
  EXPECT_NE(page.find("<td bgcolor=\"#CDCDCD\"><small><font face=\"Arial\"><strong><a name=\"TOC-ITER49\">"),
            std::string::npos);
  EXPECT_NE(page.find("<td bgcolor=\"#CDCDCD\"><small><font face=\"Arial\"><strong><a name=\"TOC-ITER98\">"),
            std::string::npos);
  EXPECT_NE(page.find("<td bgcolor=\"#FFFFFF\"> <small><font face=\"Arial\"><strong><a name=\"TOC-ITER1\">"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"#OTHER9000\"><small>CONVERGENCE REACHED IN 98 ITERATIONS</small></a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a name=\"OTHER20000\"></a><strong>  CPU TIME (SECONDS)  0.5 </strong>"), std::string::npos);
  // converting again gives the same page: no random anchors
  ASSERT_EQ(convert(dir, "n.OUT", kOutconvHtml), 1);
  EXPECT_EQ(dir.get("n.HTM"), page);
}

// The level covariance and correlation tables of a nivostat7 report: every number of each
// table, read from the listing's lines by words, is a cell of the table after its box.
TEST(HtmlPage, NivostatLevelMatricesKeepTheirValues) {
  TempDir dir;
  const std::string listing = fixture("nivostat/sleepstudy.OUT");
  dir.put("s.OUT", listing);
  ASSERT_EQ(convert(dir, "s.OUT", kOutconvHtml), 1);
  const std::string page = dir.get("s.HTM");
  const std::regex heading(R"(LEVEL \d (COVARIANCE|CORRELATION) MATRIX)");
  const std::regex number(R"(-?\d+\.\d+)");
  std::istringstream in(listing);
  std::string line;
  size_t tables = 0, numbers = 0, from = 0;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, heading)) continue;
    ++tables;
    const std::string title = line.substr(line.find("LEVEL"));
    from = page.find(title + "</font>", from);
    ASSERT_NE(from, std::string::npos) << title;
    const size_t end = page.find("</table>", page.find("<table cellPadding", from));
    const std::string table = page.substr(from, end - from);
    // blank, names, blank, then the rows up to a blank line
    int blanks = 0;
    while (blanks < 3 && std::getline(in, line)) {
      if (line.find_first_not_of(" \r") == std::string::npos) {
        ++blanks;
        continue;
      }
      if (blanks < 2) continue;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it) {
        ++numbers;
        EXPECT_NE(table.find("<small> " + it->str() + " </small>"), std::string::npos) << title << " " << it->str();
      }
    }
    from = end;
  }
  EXPECT_EQ(tables, 8u);  // two levels, covariances and correlations, printed twice
  EXPECT_EQ(numbers, 2u * (3 + 3 + 1 + 1));
}


// A report of each engine converts to a page whose tables are whole and whose contents name the
// report's sections: korvel87 (a TALMORE model, converged and stopped at its iteration limit),
// galvir27, nivostat7 (two levels with finishing iterations, stopped at MAXITER, three levels,
// a nonlinear curve), DesignFit and the TRV engines (testdata/engines/README.md).
TEST(HtmlPage, EveryEnginesReportIsWholeAndNamesItsSections) {
  const struct {
    const char* file;
    std::vector<std::string> sections;  // contents entries, in their order
  } cases[] = {
      {"talmore.OUT", {"Covariance Matrix", "KORVEL Estimates (Maximum Likelihood)", "Goodness of Fit Statistics"}},
      {"talmore_stop.OUT", {"Covariance Matrix", "KORVEL Estimates(Intermediate Solution)"}},
      {"galvir_mixed.OUT", {"Univariate Distributions for Ordinal Variables", "Correlations and Test Statistics"}},
      {"polinfo.OUT",
       {"DATA SUMMARY", "1", "FIXED PART OF MODEL", "RANDOM PART OF MODEL", "CONVERGENCE REACHED IN    5 ITERATIONS",
        "8", "FIXED PART OF MODEL", "END OF ANALYSIS"}},
      {"nivostat_stop.OUT",
       {"DATA SUMMARY", "1", "CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS", "END OF ANALYSIS"}},
      {"three_level.OUT", {"DATA SUMMARY", "FIXED PART OF MODEL", "RANDOM PART OF MODEL", "END OF ANALYSIS"}},
      {"nonlinear.OUT", {"DATA SUMMARY", "Details of ML iterative procedure"}},
      {"designfit.OUT",
       {"DesignFit Results for Dependent Variable = case", "Design, Data and Model Descriptions",
        "Goodness of Fit Statistics", "Estimated Regression Weights"}},
      {"trv2s.OUT",
       {"Weighting Specification", "Summary of the model specified (in equation format)",
        "Final estimation of fixed effects:", "Final estimation of variance components:"}},
      {"trv3s.OUT", {"Summary of the model specified (in equation format)", "Final estimation of level-3 variance components:"}},
      {"txk2s_stop.OUT", {"The model specified for the fixed effects was:"}},
  };
  const std::regex entry(R"re(<a name="TOC-[^"]*"></a><a href="#[^"]*">(?:<small>)?([^<]*))re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.put("r.OUT", fixture(std::string("engines/") + c.file));
    ASSERT_EQ(convert(dir, "r.OUT", kOutconvHtml), 1);
    const std::string page = dir.get("r.HTM");
    EXPECT_EQ(table_structure_fault(page), "");
    EXPECT_EQ(page.rfind("<html>\n<head><title>", 0), 0u);
    EXPECT_NE(page.find("Table of Contents"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
    expect_links_resolve(page);
    std::vector<std::string> named;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), entry); it != std::sregex_iterator(); ++it) {
      std::string text = (*it)[1];
      named.push_back(text.substr(text.find_first_not_of(' '), text.find_last_not_of(' ') - text.find_first_not_of(' ') + 1));
    }
    std::size_t at = 0;  // the sections in their order
    for (const std::string& s : c.sections) {
      const auto found = std::find(named.begin() + static_cast<std::ptrdiff_t>(at), named.end(), s);
      ASSERT_NE(found, named.end()) << s;
      at = static_cast<std::size_t>(found - named.begin()) + 1;
    }
  }
}

// Forms of galvir27 tables that stand in rows of their own: a pair of the bivariate summary and
// the note row of the univariate summary.
TEST(HtmlPage, GalvirNoteRowsAndPairTitlesAreWholeCells) {
  TempDir dir;
  dir.put("g.OUT",
          "\n                                DATE: 12/14/2026\n                                  TIME: 16:04\n\n"
          "                                G A L V I R  2.72\n\n"
          " Univariate Summary Statistics for Continuous Variables\n\n"
          " Variable     Mean  St. Dev.   T-Value  Skewness  Kurtosis  Minimum Freq.  Maximum Freq.\n"
          " --------     ----  --------   -------  --------  --------  ------- -----  ------- -----\n"
          "    Score   49.761     9.648    39.951    -0.025    -0.846   29.840     1   68.250     1\n"
          "         scaled w by the case weights\n\n"
          " Bivariate Summary Statistics for Pairs of Variables\n"
          " (The First Variable is Ordinal and the Second is Continuous)\n\n"
          "     Item vs.    Score\n\n"
          " Category Frequency        Mean   Standard Deviation\n\n"
          "        1        10      41.200                3.100\n"
          "        2        24      50.300                4.000\n\n"
          " Correlations and Test Statistics\n");
  ASSERT_EQ(convert(dir, "g.OUT", kOutconvHtml), 1);
  const std::string page = dir.get("g.HTM");
  EXPECT_EQ(table_structure_fault(page), "");
  EXPECT_NE(page.find("colspan=\"10\""), std::string::npos);
  EXPECT_NE(page.find("<em> vs. </em>"), std::string::npos);
}

}  // namespace
