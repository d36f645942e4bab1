/*
 * Checks how matrices, means, standard deviations and counts come out as text. The fixture tests
 * set print options in a State, call pmsl or pmesd, and then compare the report read back from a
 * temporary folder, either with Fortran-written reference sections or with literal lines. A report
 * must be closed before it is read, so each test prints first and reads last. Matrices are passed
 * as a lower triangle stored row by row, and value columns are 11 characters wide after a
 * 9-character row label. The last test instead runs whole jobs on weighted data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "driver/files.h"
#include "driver/galvi.h"
#include "driver/statements.h"
#include "print/pmsl.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

// Sections of testdata/print/expected.txt, written by expected.f90 with the same formats.
std::map<std::string, std::string> expected() {
  // A heading line switches the current section and is not stored itself. Other lines are appended
  // with their newline restored, so a section can be compared with a whole report file by plain
  // equality. A section name that is not in the file yields an empty string through operator[].
  std::ifstream in(std::string(SUITE_TEST_DIR) + "/tests/testdata/print/expected.txt");
  std::map<std::string, std::string> sections;
  std::string line, current;
  while (std::getline(in, line)) {
    if (line == "KIND 0" || line == "KIND 13" || line == "MEANS FILE") {
      current = line;
      continue;
    }
    sections[current] += line + "\n";
  }
  return sections;
}

// Gives each test its own State with the report unit already open on a file in a temporary folder.
// dir_ is initialised from folder_, so folder_ has to stay declared before it.
class Printing : public ::testing::Test {
protected:
  void SetUp() override {
    // The means file test hands lfile a bare file name and reads the result back from this folder,
    // so the current directory must point here.
    st.curdir.text = dir_.string() + "/";
    st.units.open(st.lunits.report, path("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string report() {
    // Closing the unit gets the text into the file before it is read. Nothing can be printed to
    // the report after this, so a test calls it once, after its last print.
    st.units.close(st.lunits.report);
    return read("report.out");
  }
  static std::vector<std::string> labels(int n) {
    std::vector<std::string> l;
    for (int i = 1; i <= n; ++i) l.push_back(galvir::defaultLabel(i));
    return l;
  }

  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  const std::vector<std::string> abc = {"   ALPHA", "    BETA", "   GAMMA"};
};

TEST_F(Printing, CorrelationMatrixLikeFortran) {
  // The triangle runs by rows: 1.0, then 0.5 1.0, then -0.25 0.125 1.0, which puts the diagonal at
  // indexes 0, 2 and 5.
  galvir::pmsl(st, 3, {1.0, 0.5, 1.0, -0.25, 0.125, 1.0}, {}, galvir::printedTitle(3), abc, galvir::kPrintMatrix);
  EXPECT_EQ(report(), expected()["KIND 0"]);
}

// As expected.f90 writes it, but for -0.05, which fills all 11 characters of G11.4 there and is
// printed with a digit fewer so that it stands apart from its neighbour.
TEST_F(Printing, GeneralFormOfAsymptoticCovariances) {
  galvir::pmsl(st, 3, {1.0, 1.234e-6, 2.5, 12345.678, -0.05, 0.1}, {}, "", abc, 10 + galvir::kPrintAcovCorrelations);
  EXPECT_EQ(report(), expected()["KIND 13"]);
}

// Twelve columns do not fit one block: wp = 1 gives blocks of 6 and 6, wp = 0 gives 10 and 2. A
// fresh State for each case keeps the setting and the output file of one from reaching the other.
TEST_F(Printing, ColumnBlocks) {
  struct Case { int wp; int blocks; };
  for (const Case c : {Case{1, 2}, Case{0, 2}}) {
    State fresh;
    fresh.para.wp = c.wp;
    fresh.units.open(fresh.lunits.report, path("blocks.out"), engines::UnitTable::Form::Text,
                     engines::UnitTable::Status::Replace);
    // 78 = 12 * 13 / 2, the size of the triangle for 12 variables.
    std::vector<double> a(78, 0.5);
    galvir::pmsl(fresh, 12, a, {}, galvir::printedTitle(2), labels(12), galvir::kPrintMatrix);
    fresh.units.close(fresh.lunits.report);
    const std::string out = read("blocks.out");
    std::istringstream lines(out);
    std::string l;
    std::vector<std::string> headings;
    int rows = 0;
    while (std::getline(lines, l)) {
      // A block is recognised by its rule of dashes: 9 characters for the row label, then 3 blanks
      // and 8 dashes per column, hence the 12 leading blanks. With 6 columns the rule is 9 + 66 =
      // 75 characters long.
      if (l.rfind("            --------", 0) == 0) headings.push_back(l);
      // rfind with position 0 tests for a prefix. Two prefixes are needed because labels are
      // right-aligned: VAR 10 to VAR 12 start one character earlier than VAR 1 to VAR 9.
      if (l.rfind("    VAR", 0) == 0 || l.rfind("   VAR", 0) == 0) ++rows;
    }
    ASSERT_EQ(headings.size(), 2u) << out;
    const size_t firstBlock = c.wp == 1 ? 6 : 10;
    EXPECT_EQ(headings[0].size(), 9 + 11 * firstBlock);
    EXPECT_EQ(headings[1].size(), 9 + 11 * (12 - firstBlock));
    EXPECT_EQ(rows, 12 + static_cast<int>(12 - firstBlock));  // each block prints rows from its first column
  }
}

TEST_F(Printing, DecimalsAreLimitedToEight) {
  // NP asks for 12 decimals, but 0.33333333 with 8 decimals already takes 10 of the 11 characters
  // and leaves one blank before it.
  st.numbd.np = 12;
  galvir::pmsl(st, 1, {1.0 / 3.0}, {}, galvir::printedTitle(1), labels(1), galvir::kPrintMatrix);
  EXPECT_NE(report().find("    VAR 1 0.33333333\n"), std::string::npos);
}

// Every printed number stands apart from the label and its neighbours at every NP, whatever its
// size: a value too wide for its 11 characters takes fewer decimals, then the exponent form.
TEST_F(Printing, NumbersStandApartAtEveryDecimalCount) {
  const std::vector<double> a = {83416.66667, -533.7837883, 999.999999, 1.0e6, -1.0e9, 123456789012.0,
                                 -0.000123,   1000.0,       -99999.5,   0.5};  // 4 x 4 triangle
  for (int np = 0; np <= 12; ++np) {
    State fresh;
    fresh.numbd.np = np;
    // pmesd prints nothing at ireg = 0, as the means file test shows, so the option has to be on
    // for the means and deviations to reach this file.
    fresh.iregr.ireg = 2;
    fresh.units.open(fresh.lunits.report, path("apart.out"), engines::UnitTable::Form::Text,
                     engines::UnitTable::Status::Replace);
    galvir::pmsl(fresh, 4, a, {}, galvir::printedTitle(2), labels(4), galvir::kPrintMatrix);
    galvir::pmesd(fresh, labels(4), 4, {a[0], a[1], a[5], a[6], a[2], a[3], a[4], a[7]}, 1, 0, 0);
    fresh.units.close(fresh.lunits.report);
    std::istringstream lines(read("apart.out"));
    std::vector<double> seen;
    for (std::string l; std::getline(lines, l);) {
      // rows of values: a row label or nine blanks, then the values (headings name VAR further on)
      if (l.size() <= 9 || l.find("--") != std::string::npos || l.find_first_of("0123456789") == std::string::npos ||
          l.find("VAR", 8) != std::string::npos)
        continue;
      // Fields are cut at fixed columns rather than split at blanks, so two numbers that touch, or
      // one that starts in the wrong column, cannot pass as a good row.
      for (size_t at = 9; at < l.size(); at += 11) {
        const std::string field = l.substr(at, 11);
        SCOPED_TRACE("NP=" + std::to_string(np) + ": \"" + l + "\"");
        // A blank in the first of the 11 characters is what separates a value from the label or
        // number on its left.
        ASSERT_EQ(field[0], ' ');
        size_t used = 0;
        const double v = std::stod(field, &used);
        EXPECT_EQ(field.find_first_not_of(' ', field.find_first_not_of(' ') + used), std::string::npos);
        seen.push_back(v);
      }
    }
    // the matrix, then the means and the standard deviations
    const std::vector<double> want = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                      a[0], a[1], a[5], a[6], a[2], a[3], a[4], a[7]};
    ASSERT_EQ(seen.size(), want.size()) << "NP=" << np;
    // The tolerance is the larger of half a unit in the last decimal, with NP capped at 8, and
    // 5e-4 of the value. At NP = 3 the value 0.5 may differ by 0.0005, while 83416.66667, which
    // can lose decimals to its width, may differ by about 41.7.
    for (size_t i = 0; i < want.size(); ++i)  // to the digits shown: at least four significant ones
      EXPECT_NEAR(seen[i], want[i], std::max(0.5 * std::pow(10.0, -std::min(np, 8)), 5.0e-4 * std::fabs(want[i])))
          << "NP=" << np << " value " << i;
  }
  // With 5 decimals 83416.66667 fills all 11 characters, so one decimal goes to make room for the
  // blank. -533.78379 has 10 characters: it fits a width of 11 but loses a decimal at 10. -1.0e12
  // is too wide even without decimals and takes the exponent form.
  EXPECT_EQ(galvir::apartField(83416.666667, 'F', 11, 5), " 83416.6667");
  EXPECT_EQ(galvir::apartField(-533.7837883, 'F', 11, 5), " -533.78379");
  EXPECT_EQ(galvir::apartField(-533.7837883, 'F', 10, 5), " -533.7838");
  EXPECT_EQ(galvir::apartField(-1.0e12, 'F', 11, 3), " -1.000E+12");
}

TEST_F(Printing, MissingPercentagesAndSampleSizes) {
  galvir::pmsl(st, 2, {0.0, 12.5, 3.25}, {}, "", labels(2), galvir::kPrintMissingPercent);
  // Sample sizes come from the float argument, not the double one, and are cut to whole cases
  // rather than rounded: 87.9 prints as 87.
  galvir::pmsl(st, 2, {}, {100.0f, 87.9f, 95.0f}, "", labels(2), galvir::kPrintSampleSizes);
  const std::string out = report();
  EXPECT_NE(out.find("\n Percentage of Missing Values\nUnivariate (in Diagonal) and Pairwise Bivariate (off Diagonal)\n"),
            std::string::npos);
  EXPECT_NE(out.find("    VAR 2      12.50       3.25\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n Effective Sample Sizes\n"), std::string::npos);
  EXPECT_NE(out.find("    VAR 2         87         95\n"), std::string::npos) << out;
}

TEST_F(Printing, MeansFileEvenWhenPrintingIsOff) {
  int unit = 0;
  ASSERT_EQ(galvir::lfile(st, "means.dat", unit, 7), 0);
  std::vector<double> x = {1.0, 0.5, 1.0, -0.25, 0.125, 1.0, 3.5};
  // pmesd takes the n means first and then the n standard deviations, so 7 variables need 14
  // values; the deviations are filled with 1.0.
  x.resize(14, 1.0);
  st.iregr.ireg = 0;
  galvir::pmesd(st, labels(7), 7, x, 1, unit, 0);
  // The unit opened by lfile is closed before the file is read back. The report must stay empty,
  // since ireg = 0 stops the printing but not the file.
  st.units.close(unit);
  EXPECT_EQ(read("means.dat"), expected()["MEANS FILE"]);
  EXPECT_EQ(report(), "");
}

TEST_F(Printing, MeansAndStandardDeviations) {
  st.iregr.ireg = 2;
  galvir::pmesd(st, abc, 3, {1.5, 2.0, -3.25, 0.5, 1.0, 2.0}, 1, 0, 0);
  const std::string out = report();
  EXPECT_NE(out.find("\n Means\n\n               ALPHA       BETA      GAMMA\n            --------   --------   --------\n"
                     "               1.500      2.000     -3.250\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n Standard Deviations\n"), std::string::npos);
}

TEST(Titles, MatrixKinds) {
  EXPECT_EQ(galvir::printedTitle(3), "Correlation Matrix");
  EXPECT_EQ(galvir::printedTitle(9), "Correlation Matrix (Kendall's Tauc)");
  EXPECT_EQ(galvir::printedTitle(10), "Correlation Matrix (Spearman's Rank)");
  EXPECT_EQ(galvir::printedTitle(6), "Correlation Matrix (Optimal Scores)");
}

// A run of frequency weights that sum to 2140000000 (near the largest case count): every count
// prints whole and apart from what stands before it: the sample size, the frequencies of the
// categories and the response patterns.
TEST(LargeCounts, PrintWhole) {
  namespace ts = galvir::testsupport;
  const ts::Folder dir;
  // The total stays just under the largest 32-bit int, 2147483647. Category 1 of A sums to
  // 1500000000 + 40000000 = 1540000000, or 72.0 percent, and category 2 of B to 40000000 +
  // 500000000 = 540000000, or 25.2 percent.
  ts::writeText(dir.path() / "w.dat", "1 1 1500000000\n1 2 40000000\n2 1 100000000\n2 2 500000000\n");
  const ts::JobRun r = ts::runJob(dir.path(), "Weights\nDA NI=3\nLA\nA B W\nRA FI=w.dat\nWE W\nOR A B\nOU MA=PM\n");
  ASSERT_EQ(r.status, 0) << r.report;
  for (const char* line : {"\n Total Sample Size = 2140000000\n", "\n      1 1540000000        72.0 ",
                           "\n      2 540000000        25.2 ", "\n1500000000         1    1\n",
                           "\n500000000         2    2\n"})
    EXPECT_NE(r.report.find(line), std::string::npos) << line << r.report;
  // Fortran-style fixed formats fill a field with asterisks when a number does not fit, so none
  // may appear anywhere in the report.
  EXPECT_EQ(r.report.find('*'), std::string::npos) << r.report;
  // ten million cases in a 3 x 3 table: the chi-square of the pair line (hundreds of thousands)
  // keeps a blank before it
  ts::writeText(dir.path() / "w.dat", "1 1 1500000\n1 2 700000\n1 3 300000\n2 1 700000\n2 2 2600000\n2 3 700000\n"
                                      "3 1 300000\n3 2 700000\n3 3 2500000\n");
  // No command text is passed this time; the run relies on the job left in the folder by the first
  // one, with only w.dat replaced.
  const ts::JobRun t = ts::runJob(dir.path(), {});
  ASSERT_EQ(t.status, 0) << t.report;
  EXPECT_NE(t.report.find("\n Total Sample Size = 10000000\n"), std::string::npos) << t.report;
  // The blank after (PC) is part of the search text, which fails if the chi-square runs up against
  // the bracket.
  EXPECT_NE(t.report.find(" 0.674 (PC) "), std::string::npos) << t.report;
  EXPECT_EQ(t.report.find('*'), std::string::npos) << t.report;
}

}  // namespace
