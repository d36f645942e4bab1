// Fit lines checked against lavaan through the whole program: each group's share of the
// chi-square in a four-group model (testdata/groups4), the independence model of the bundled
// example (testdata/hs1939/baseline.R), matrix files refused for their number of values, and
// the models that a later group's pattern words name (testdata/later_groups).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::numberAfter;
using drivertest::TempDir;

std::string fixture(const std::string& name) {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/" + name;
}

// The numbers that follow each occurrence of text in the report.
std::vector<double> numbersAfter(const std::string& report, const std::string& text) {
  std::vector<double> v;
  for (size_t p = report.find(text); p != std::string::npos; p = report.find(text, p + 1))
    v.push_back(numberAfter(report.substr(p), text));
  return v;
}

TEST(GroupFitCli, EachGroupsContributionIsItsShareOfTheChiSquare) {
  const auto ref = drivertest::namedVectors(fixture("groups4/expected.txt"));
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "groups4");
  ASSERT_EQ(drivertest::runKorvel(dir, {"groups.ks8", "groups.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("groups.out"));
  const std::vector<double> shares = numbersAfter(report, "  Contribution to Chi-Square =");
  const std::vector<double>& expected = ref.at("group_chisq");
  ASSERT_EQ(shares.size(), expected.size());
  double sum = 0.0;
  for (size_t g = 0; g < shares.size(); ++g) {
    EXPECT_NEAR(shares[g], expected[g], 5e-6) << "group " << g + 1;
    sum += shares[g];
  }
  const double total = numberAfter(report, "Minimum Fit Function Chi-Square =");
  EXPECT_NEAR(total, ref.at("chisq")[0], 5e-6);
  EXPECT_NEAR(sum, total, 4e-6);
  const std::vector<double> percent = numbersAfter(report, "Percentage Contribution to Chi-Square =");
  ASSERT_EQ(percent.size(), shares.size());
  for (size_t g = 0; g < shares.size(); ++g) EXPECT_NEAR(percent[g], 100.0 * shares[g] / total, 2e-6);
}

// Under ML the independence chi-square is the likelihood ratio of the diagonal model,
// (N - 1)(sum ln s_ii - ln|S|), and the incremental indices rest on it.
TEST(GroupFitCli, ExampleIndependenceModelAndIndicesAgreeWithTheBaseline) {
  const auto ref = drivertest::namedValues(fixture("hs1939/baseline.txt"));
  TempDir dir;
  for (const char* f : {"hs1939.ks8", "hs1939.dat"})
    std::filesystem::copy_file(std::string(SUITE_SOURCE_DIR) + "/examples/" + f, dir.file(f));
  ASSERT_EQ(drivertest::runKorvel(dir, {"hs1939.ks8", "hs1939.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("hs1939.out"));
  const double half = 0.5e-3 + 1e-9;  // three decimals printed
  EXPECT_NEAR(numberAfter(report, "Chi-Square for Independence Model with 36 Degrees of Freedom ="),
              ref.at("baseline.chisq"), half);
  EXPECT_NEAR(numberAfter(report, "Normed Fit Index (NFI) ="), ref.at("nfi"), half);
  EXPECT_NEAR(numberAfter(report, "Non-Normed Fit Index (NNFI) ="), ref.at("tli"), half);
  EXPECT_NEAR(numberAfter(report, "Comparative Fit Index (CFI) ="), ref.at("cfi"), half);
  EXPECT_NEAR(numberAfter(report, "Incremental Fit Index (IFI) ="), ref.at("ifi"), half);
  EXPECT_NEAR(numberAfter(report, "Relative Fit Index (RFI) ="), ref.at("rfi"), half);
}

// A matrix or asymptotic file that holds another number of values than NI and MA ask for
// stops the run with the file's name and both counts; nothing is fitted.
TEST(GroupFitCli, MatrixFilesOfAnotherSizeAreRefused) {
  struct Case {
    const char* input;
    const char* message;
  };
  for (const Case c : {Case{"bad_pm7.ks8", "The matrix file items.pm holds 36 values;|NI=7 needs 28."},
                       Case{"bad_pm9.ks8", "The matrix file items.pm holds 36 values;|NI=9 needs 45."},
                       Case{"bad_cm8.ks8", "The file items.acm holds 406 values; NI=8 needs 666."}}) {
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "ordinal_pm");
    EXPECT_EQ(drivertest::runKorvel(dir, {c.input, "bad.out"}), 1) << c.input;
    const std::string report = drivertest::readFile(dir.file("bad.out"));
    const std::string message = c.message;
    const size_t bar = message.find('|');
    EXPECT_NE(report.find(message.substr(0, bar)), std::string::npos) << c.input;
    if (bar != std::string::npos) {
      EXPECT_NE(report.find(message.substr(bar + 1)), std::string::npos) << c.input;
    }
    EXPECT_EQ(report.find("Number of Iterations"), std::string::npos) << c.input;
    EXPECT_EQ(report.find("Chi-Square"), std::string::npos) << c.input;
  }
}


// Every pattern word of a later group's MO line gives the model it names, with its own degrees
// of freedom, under WLS, ML and ULS: two groups of a one-factor model of polychoric matrices,
// group 1 with its loadings free and PH=ST, against the exact minima of
// testdata/later_groups/reference.py (equal loadings; a free factor variance in group 2;
// loadings of its own; group 2's loadings fixed at group 1's start values; equal error
// variances). The plain-language form of the equal model builds the same model.
TEST(GroupFitCli, ALaterGroupsPatternWordsGiveTheModelsTheyName) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedValues(fixture("later_groups/expected.txt"));
  struct Case {
    const char* method;  // WL, ML, UL; "" for the plain-language file
    const char* group2;  // the MO line of group 2
    const char* model;   // of the references
    const char* group1 = "";  // a line of group 1 before its OU line
  } cases[] = {
      {"WL", "LX=IN PH=ST TD=DI,FR", "equal"},  {"WL", "LX=IN PH=IN TD=DI,FR", "equal"},
      {"WL", "LX=IN PH=PS TD=DI,FR", "equal"},  {"WL", "LX=IN PH=SS TD=DI,FR", "equal"},
      {"WL", "LX=IN PH=SP TD=DI,FR", "equal"},  {"WL", "LX=IN PH=ST TD=IN", "equal"},
      {"WL", "LX=IN PH=SY,FR TD=DI,FR", "free"}, {"WL", "LX=IN PH=FR TD=DI,FR", "free"},
      {"WL", "LX=PS PH=ST TD=DI,FR", "apart"},  {"WL", "LX=SP PH=ST TD=DI,FR", "apart"},
      {"WL", "LX=FR PH=ST TD=DI,FR", "apart"},
      {"WL", "LX=SS PH=ST TD=DI,FR", "given", "ST 0.8 LX(1,1) LX(2,1) LX(3,1) LX(4,1) LX(5,1)"},
      {"ML", "LX=IN PH=ST", "equal"},           {"ML", "LX=IN PH=SY,FR", "free"},
      {"ML", "LX=PS PH=ST", "apart"},           {"ML", "LX=IN PH=ST TD=IN", "tdequal"},
      {"UL", "LX=IN PH=ST", "equal"},           {"UL", "LX=IN PH=SY,FR", "free"},
      {"", "", "equal"},
  };
  for (const Case& c : cases) {
    const std::string method = *c.method ? c.method : "WL";
    const std::string key = (method == "WL" ? "wls_" : method == "ML" ? "ml_" : "uls_") + std::string(c.model);
    SCOPED_TRACE(std::string(c.method) + " " + c.group2 + " " + c.group1);
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "later_groups");
    std::string command = "plain.spl";
    if (*c.method) {
      const auto group = [&](int g, const std::string& mo, const std::string& extra) {
        const std::string ag = method == "WL" ? "AC FI=h" + std::to_string(g) + ".acm\n" : "";
        return "Half " + std::to_string(g) + "\nDA " + (g == 1 ? "NG=2 " : "") + "NI=5 NO=" + (g == 1 ? "342" : "341") +
               " MA=PM\nLA\nthick csize cshape adhes epith\nPM FI=h" + std::to_string(g) + ".pm\n" + ag + "MO " + mo +
               "\n" + extra + "OU ME=" + method + " ND=6\n";
      };
      command = "run.ks8";
      drivertest::writeFile(dir.file(command),
                            group(1, "NX=5 NK=1 LX=FU,FR PH=ST TD=DI,FR", *c.group1 ? std::string(c.group1) + "\n" : "") +
                                group(2, c.group2, ""));
    }
    ASSERT_EQ(drivertest::runKorvel(dir, {command, "run.out", "-NWIN"}), 0);
    const std::string report = drivertest::readFile(dir.file("run.out"));
    const auto fit = ts::numbersAfter(report, method == "UL" ? "Minimum Fit Function Value =" : "Minimum Fit Function Chi-Square =");
    ASSERT_FALSE(fit.empty()) << report;
    EXPECT_TRUE(ts::printedIs(fit[0], ref.at(key + "_fit"))) << fit[0] << " for " << ref.at(key + "_fit");
    EXPECT_EQ(numberAfter(report, "Degrees of Freedom ="), ref.at(key + "_df"));
    // the loading of thick in group 1, and a free variance of group 2
    const std::vector<std::string> lines = ts::textLines(report.substr(report.find("KORVEL Estimates")));
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("    thick ", 0) == 0; });
    ASSERT_NE(at, lines.end());
    EXPECT_TRUE(ts::printedIs(ts::numbersAfter(*at, "thick")[0], ref.at(key + "_lx1"))) << *at;
    if (std::string(c.model) == "free") {
      const size_t phi = report.rfind("         PHI\n");
      ASSERT_NE(phi, std::string::npos);
      const std::string value = ts::textLines(report.substr(phi))[4];
      EXPECT_TRUE(ts::printedIs(ts::numbersAfter(value, "^")[0], ref.at(key + "_ph2"))) << value;
    }
  }
}


// The keywords of a later group's MO line give the models they name where group 1 fixes a
// reference loading of each factor (its value, 1, is part of the pattern that SP and PS take),
// and a matrix the line does not name keeps group 1's form and mode (PH, TD free; TX free; KA
// fixed). Two data sets (testdata/later_keywords: ggplot2::mpg by drive, lavaan's
// HolzingerSwineford1939 by school) against lavaan's fits of the same models; the second
// data set also read from one file in which group 2 reads on after group 1's NO=156 cases end
// inside a line, and with x1 in thousandths. Group 2 takes group 1's labels of the factors.
TEST(GroupFitCli, ALaterGroupsKeywordsWithReferenceLoadings) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedValues(fixture("later_keywords/expected.txt"));
  struct Row {
    const char* mo;     // group 2's MO line
    const char* model;  // of the references
  };
  struct Set {
    const char* key;
    const char* vars;
    const char* file1;
    const char* file2;  // "": group 2 reads on in file1 after group 1's NO= cases
    const char* no;     // group 1's NO=
    double x1;          // the first variable times this
    std::vector<Row> rows;
  } sets[] = {
      {"mpg", "displ cyl cty hwy", "front.dat", "others.dat", "", 1.0,
       {{"LX=SP TX=FR", "apart"}, {"LX=PS TX=FR", "apart"}, {"LX=IN TD=IN", "residuals"},
        {"LX=IN TX=IN KA=FR", "means"}, {"LX=IN TX=IN", "nomeans"}}},
      {"hs", "x1 x2 x4 x5", "pasteur.dat", "grantwhite.dat", "", 1.0,
       {{"LX=SP", "apart"}, {"LX=IN TX=FR", "loadings"}, {"LX=IN TX=IN KA=FI", "nomeans"}}},
      {"hs", "x1 x2 x4 x5", "schools.dat", "", " NO=156", 1.0, {{"LX=IN TX=FR", "loadings"}}},
      {"hs", "x1 x2 x4 x5", "schools.dat", "", " NO=156", 0.001, {{"LX=SP TX=FR", "apart"}}},
  };
  for (const Set& set : sets)
    for (const Row& row : set.rows) {
      SCOPED_TRACE(std::string(set.key) + " " + set.file1 + " x1 times " + std::to_string(set.x1) + ": " + row.mo);
      TempDir dir;
      drivertest::copyKorvelFixture(dir, "later_keywords");
      if (set.x1 != 1.0)
        for (const char* f : {"schools.dat"}) {
          // the first variable of every case: columns 0, 4, 8, ... of the line
          std::string text = ts::readText(dir.file(f));
          for (int c = 0; c < 20; c += 4) text = ts::scaleColumn(text, c, set.x1);
          ts::writeText(dir.file(f), text);
        }
      const auto group = [&](int g) {
        const std::string file = g == 1 || !*set.file2 ? set.file1 : set.file2;
        return "Group " + std::to_string(g) + "\nDA " + (g == 1 ? std::string("NG=2 ") + "NI=4" + set.no : "NI=4") +
               " MA=CM\nLA\n" + set.vars + "\nRA FI=" + file + "\n" +
               (g == 1 ? "MO NX=4 NK=2 LX=FU,FI PH=SY,FR TD=DI,FR TX=FR KA=FI\nLK\nF1 F2\n"
                         "FR LX(2,1) LX(4,2)\nVA 1 LX(1,1) LX(3,2)\n"
                       : std::string("MO ") + row.mo + "\n") +
               "OU ME=ML ND=6\n";
      };
      drivertest::writeFile(dir.file("run.ks8"), group(1) + group(2));
      ASSERT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}), 0);
      const std::string report = drivertest::readFile(dir.file("run.out"));
      const std::string key = std::string(set.key) + "_" + row.model;
      const auto chi = ts::numbersAfter(report, "Minimum Fit Function Chi-Square =");
      ASSERT_FALSE(chi.empty()) << report;
      EXPECT_TRUE(ts::printedIs(chi[0], ref.at(key + "_chisq"))) << chi[0] << " for " << ref.at(key + "_chisq");
      EXPECT_EQ(numberAfter(report, "Degrees of Freedom ="), ref.at(key + "_df"));
      // group 2's estimates: the loading of the second variable and the variance of F1, in
      // the rows and columns of group 1's labels (lavaan's optimizer stops within a few units
      // of the sixth decimal along the flat directions of these models; a Newton refinement
      // of the mpg model without latent means gives 2.0987354 for lavaan's 2.0987327), a few units
      // of the reference in its units
      const size_t second = report.find("KORVEL Estimates", report.find("KORVEL Estimates") + 1);
      ASSERT_NE(second, std::string::npos);
      const std::string estimates = report.substr(second);
      const std::string vars = set.vars;
      const size_t blank = vars.find(' ');
      const std::string v2 = vars.substr(blank + 1, vars.find(' ', blank + 1) - blank - 1);
      const auto lx2 = ts::numbersAfter(estimates, "^\\s+" + v2 + "\\s");
      ASSERT_FALSE(lx2.empty()) << estimates;
      EXPECT_TRUE(ts::printedIs(lx2[0], ref.at(key + "_lx2") / set.x1, 5.0 / std::min(set.x1, 1.0))) << lx2[0] << " for " << ref.at(key + "_lx2") / set.x1;
      const std::string phi = estimates.substr(estimates.find("         PHI\n"));
      EXPECT_NE(phi.find("                  F1         F2\n"), std::string::npos) << phi.substr(0, 200);
      const auto ph11 = ts::numbersAfter(phi, "^\\s+F1(?=\\s+-?\\d)");
      ASSERT_FALSE(ph11.empty()) << phi.substr(0, 400);
      EXPECT_TRUE(ts::printedIs(ph11[0], ref.at(key + "_ph11") * set.x1 * set.x1, 5.0))
          << ph11[0] << " for " << ref.at(key + "_ph11") * set.x1 * set.x1;
      if (!*set.file2) {
        EXPECT_NE(report.find(" NOTE: Group 1, NO=156: the first 156 cases of schools.dat were read; 145 cases"),
                  std::string::npos);
      }
    }
}

// The packed lower triangle of the k-th printed "Covariance Matrix" (0-based) of the variables
// named, as printed.
std::vector<std::string> printedMatrix(const std::string& report, int k, const std::vector<std::string>& vars) {
  namespace ts = engines::testsupport;
  size_t at = report.find(" Covariance Matrix\n");
  for (int i = 0; i < k && at != std::string::npos; ++i) at = report.find(" Covariance Matrix\n", at + 1);
  if (at == std::string::npos) return {};
  std::vector<std::string> values;
  const std::string block = report.substr(at, 2000);
  for (size_t i = 0; i < vars.size(); ++i) {
    const auto row = ts::numbersAfter(block, "^\\s+" + vars[i] + "(?=\\s+-?\\d)");
    if (row.size() != i + 1) return {};
    values.insert(values.end(), row.begin(), row.end());
  }
  return values;
}

// A group that reads on in the file of the group before it starts at the value after the last
// one read, where that group's NO= cases ended inside a line (blanks or commas between the
// values, a variable in other units), and so does each repetition (RP) of NO= cases: the
// covariances are R's of the cases that follow (testdata/later_keywords, schools.dat: five cases
// a line); a file rewound (RE) starts again. Cases of data in the command file after NO= cases
// on their line are said.
TEST(GroupFitCli, AGroupThatReadsOnStartsAfterTheLastValueRead) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedVectors(fixture("later_keywords/expected.txt"));
  const std::vector<std::string> vars = {"x1", "x2", "x4", "x5"};
  const auto expectMatrix = [&](const std::string& report, int k, const std::vector<double>& want, double x1) {
    const std::vector<std::string> got = printedMatrix(report, k, vars);
    ASSERT_EQ(got.size(), want.size()) << report;
    const double units[] = {x1 * x1, x1, 1.0, x1, 1.0, 1.0, x1, 1.0, 1.0, 1.0};
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(ts::printedIs(got[i], want[i] * units[i])) << got[i] << " for " << want[i] * units[i];
  };
  const std::string labels = "LA\nx1 x2 x4 x5\n";
  // commas between the values; blanks with x1 in thousands
  for (const auto& [separator, x1] : {std::pair<char, double>{',', 1.0}, std::pair<char, double>{' ', 1000.0}}) {
    SCOPED_TRACE(std::string("separator '") + separator + "', x1 times " + std::to_string(x1));
    TempDir dir;
    drivertest::copyKorvelFixture(dir, "later_keywords");
    std::string text = ts::readText(dir.file("schools.dat"));
    for (int c = 0; c < 20; c += 4) text = ts::scaleColumn(text, c, x1);
    if (separator == ',') std::replace(text.begin(), text.end(), ' ', ',');
    ts::writeText(dir.file("schools.dat"), text);
    // two groups, the second reading on; one group of two repetitions
    drivertest::writeFile(dir.file("groups.ks8"), "Pasteur\nDA NG=2 NI=4 NO=156 MA=CM\n" + labels +
                                                       "RA FI=schools.dat\nOU ND=6\nGrant-White\nDA NI=4 MA=CM\n" +
                                                       labels + "RA FI=schools.dat\nOU ND=6\n");
    drivertest::writeFile(dir.file("rep.ks8"), "Samples of 148\nDA NI=4 NO=148 MA=CM\n" + labels +
                                                    "RA FI=schools.dat\nOU ND=6 RP=2\n");
    ASSERT_EQ(drivertest::runKorvel(dir, {"groups.ks8", "groups.out", "-NWIN"}), 0);
    expectMatrix(drivertest::readFile(dir.file("groups.out")), 1, ref.at("hs_readon_cov"), x1);
    ASSERT_EQ(drivertest::runKorvel(dir, {"rep.ks8", "rep.out", "-NWIN"}), 0);
    expectMatrix(drivertest::readFile(dir.file("rep.out")), 1, ref.at("hs_rep2_cov"), x1);
    // a file rewound after group 1 (RE) is read again from its beginning
    drivertest::writeFile(dir.file("rewound.ks8"), "Pasteur\nDA NG=2 NI=4 NO=156 MA=CM\n" + labels +
                                                        "RA FI=schools.dat RE\nOU ND=6\nPasteur again\n"
                                                        "DA NI=4 NO=156 MA=CM\n" + labels +
                                                        "RA FI=schools.dat\nOU ND=6\n");
    ASSERT_EQ(drivertest::runKorvel(dir, {"rewound.ks8", "rewound.out", "-NWIN"}), 0);
    const std::string rewound = drivertest::readFile(dir.file("rewound.out"));
    EXPECT_EQ(printedMatrix(rewound, 1, vars), printedMatrix(rewound, 0, vars));
    EXPECT_EQ(printedMatrix(rewound, 1, vars).size(), 10u);
  }
  // the command file: the case after NO=2 on the data's line is said; a value left over refused
  TempDir dir;
  drivertest::writeFile(dir.file("whole.ks8"), "Inline\nDA NI=2 NO=2 MA=CM\nLA\nA B\nRA\n1 0 2 0 4 0\nOU ND=6\n");
  drivertest::writeFile(dir.file("part.ks8"), "Inline\nDA NI=2 NO=2 MA=CM\nLA\nA B\nRA\n1 0 2 0 4\nOU ND=6\n");
  ASSERT_EQ(drivertest::runKorvel(dir, {"whole.ks8", "whole.out", "-NWIN"}), 0);
  EXPECT_NE(drivertest::readFile(dir.file("whole.out"))
                .find(" NOTE: NO=2: the first 2 cases of the raw data in whole.ks8 were read; 1 case after them on "
                      "line 6 was left unread."),
            std::string::npos);
  EXPECT_EQ(drivertest::runKorvel(dir, {"part.ks8", "part.out", "-NWIN"}), 1);
  const std::string part = drivertest::readFile(dir.file("part.out"));
  EXPECT_NE(part.find("Line 6 of part.ks8 holds 1 value after the NO=2 cases read: not whole cases of 2."),
            std::string::npos)
      << part;
}

// A group opened by its system data file (SY=) takes the DA line after it (NG=2 there): the
// equal-loadings fit of the two schools from their system data files is lavaan's
// (testdata/later_keywords). That DA line may not give the group another NI than its file's.
TEST(GroupFitCli, TheDaLineAfterASystemDataFile) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedValues(fixture("later_keywords/expected.txt"));
  TempDir dir;
  drivertest::copyKorvelFixture(dir, "later_keywords");
  for (const char* school : {"pasteur", "grantwhite"}) {
    drivertest::writeFile(dir.file(std::string(school) + ".ks8"), std::string(school) + "\nDA NI=4 MA=CM\nLA\n"
                                                                      "x1 x2 x4 x5\nRA FI=" + school + ".dat\nOU\n");
    ASSERT_EQ(drivertest::runKorvel(dir, {std::string(school) + ".ks8", std::string(school) + ".out", "-NWIN"}), 0);
  }
  const auto command = [](const std::string& da) {
    return "Pasteur\nSY=pasteur.DSF\n" + da +
           "\nMO NX=4 NK=2 LX=FU,FI PH=SY,FR TD=DI,FR\nFR LX(2,1) LX(4,2)\nVA 1 LX(1,1) LX(3,2)\nOU ME=ML ND=6\n"
           "Grant-White\nSY=grantwhite.DSF\nMO LX=IN\nOU ME=ML ND=6\n";
  };
  drivertest::writeFile(dir.file("two.ks8"), command("DA NG=2"));
  ASSERT_EQ(drivertest::runKorvel(dir, {"two.ks8", "two.out", "-NWIN"}), 0);
  const std::string report = drivertest::readFile(dir.file("two.out"));
  const auto chi = ts::numbersAfter(report, "Minimum Fit Function Chi-Square =");
  ASSERT_FALSE(chi.empty()) << report;
  EXPECT_TRUE(ts::printedIs(chi[0], ref.at("hs_loadings_chisq"))) << chi[0];
  drivertest::writeFile(dir.file("nine.ks8"), command("DA NG=2 NI=9"));
  EXPECT_EQ(drivertest::runKorvel(dir, {"nine.ks8", "nine.out", "-NWIN"}), 1);
  EXPECT_NE(drivertest::readFile(dir.file("nine.out"))
                .find("Line 3 of nine.ks8 gives group 1 NI=9, where the group's data file (line 2) holds 4 variables."),
            std::string::npos);
}

// A later group reads all of its own raw data file unless its own DA line gives NO=; a NO=
// that ends the reading before the file does is said in the report with the cases left
// unread. Group 2's covariance matrix is R's of the cases read (testdata/group_cases), also
// with bill length in other units.
TEST(GroupFitCli, ALaterGroupReadsAllOfItsOwnData) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedVectors(fixture("group_cases/expected.txt"));
  struct Case {
    const char* no;  // on group 2's DA line
    const char* key;
    const char* note;  // "": none
  } cases[] = {
      {"", "all", ""},
      {" NO=200", "all", ""},
      {" NO=68", "first68",
       " NOTE: Group 2, NO=68: the first 68 cases of gentoo.dat were read; 51 cases of the file were left unread."},
  };
  for (const double factor : {1.0, 1000.0})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.no) + " times " + std::to_string(factor));
      TempDir dir;
      drivertest::copyKorvelFixture(dir, "group_cases");
      for (const char* f : {"chinstrap.dat", "gentoo.dat"})
        ts::writeText(dir.file(f), ts::scaleColumn(ts::readText(dir.file(f)), 0, factor));
      std::string command = drivertest::readFile(dir.file("two.ks8"));
      command.insert(command.find("\n", command.find("DA NI=4 MA=CM")), c.no);
      drivertest::writeFile(dir.file("run.ks8"), command);
      ASSERT_EQ(drivertest::runKorvel(dir, {"run.ks8", "run.out", "-NWIN"}), 0);
      const std::string report = drivertest::readFile(dir.file("run.out"));
      const size_t second = report.find(" Covariance Matrix\n", report.find(" Covariance Matrix\n") + 1);
      ASSERT_NE(second, std::string::npos);
      const std::vector<std::string> lines = ts::textLines(report.substr(second));
      const std::vector<std::string> printed = {ts::numbersAfter(lines[4], "bl")[0], ts::numbersAfter(lines[5], "bd")[0],
                                                ts::numbersAfter(lines[5], "bd")[1]};
      const std::vector<double>& want = ref.at(c.key);
      const double units[] = {factor * factor, factor, 1.0};
      for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(ts::printedIs(printed[k], want[k] * units[k])) << printed[k] << " for " << want[k] * units[k];
      if (*c.note) {
        EXPECT_NE(report.find(c.note), std::string::npos) << report;
      } else {
        EXPECT_EQ(report.find("left unread"), std::string::npos);
      }
    }
}

}  // namespace
}  // namespace korvel
