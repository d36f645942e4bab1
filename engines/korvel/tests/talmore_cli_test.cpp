// korvel87 running plain-language (TALMORE) problems: the fit of sentences against the
// matrix-language references, raw data and the system data file they give, several groups,
// regression sentences, and the errors of the plain-language input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../shared/tests/support/self_check.h"
#include "driver_test_util.h"
#include "input/dsf.h"
#include "report_util.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using drivertest::lastFit;
using drivertest::lines;
using drivertest::readFile;
using drivertest::TempDir;
using drivertest::writeFile;

const std::string kProgram = SUITE_BINARY_DIR "/engines/korvel/korvel87";
const std::string kTestData = std::string(SUITE_TEST_DIR) + "/tests/testdata/";

struct Result {
  int status = -1;
  std::string report;
};

// The fatal message of raw data that cannot be read, naming the file they came from.
std::string illegalRawData(const std::string& file) {
  return "  F_A_T_A_L  E_R_R_O_R: Illegal character(s) in Raw Data\n\n" + std::string(25, ' ') +
         "Error occurred in file " + file + "\n";
}

// Runs the command file name (written with text unless text is empty) in dir; the report is
// the file of the same stem with ".out".
Result run(const TempDir& dir, const std::string& name, const std::string& text = "") {
  if (!text.empty()) writeFile(dir.file(name), text);
  const std::string out = fs::path(dir.file(name)).replace_extension(".out").string();
  Result r;
  r.status = drivertest::runProgram({kProgram, dir.file(name), out, "-NWIN"}, dir.path());
  r.report = readFile(out);
  return r;
}

// The system data file of a run on the data of talmore_raw: the sample size, the names and
// the moments of the reference.
void expectRawDataFile(const std::string& path) {
  const auto want = drivertest::namedVectors(kTestData + "talmore_raw/expected.txt");
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  engines::ByteReader reader(in);
  const DsfBlock b = readDsfBlock(reader, fs::file_size(path));
  EXPECT_EQ(b.header.substr(0, 23), "KORVEL SYSTEM DATA FILE");
  EXPECT_EQ(b.storedCases, static_cast<int32_t>(want.at("N")[0]));
  ASSERT_EQ(b.n, 3);
  EXPECT_EQ(b.labels, (std::vector<std::string>{"  Height", "    Mass", "     Age"}));
  ASSERT_EQ(b.moments.size(), want.at("moments").size());
  for (size_t k = 0; k < b.moments.size(); ++k)
    EXPECT_NEAR(b.moments[k], want.at("moments")[k], 1e-9 * std::fabs(want.at("moments")[k])) << k;
  EXPECT_TRUE(reader.atEnd());
}

const std::string kOneFactorMatrix = "Covariance Matrix\n1\n.6 1\n.5 .45 1\n.2 .5 .3 1\n";

// The one-factor model in sentences reaches the fit of the same model in the matrix language.
TEST(TalmoreCli, OneFactorModelInSentences) {
  TempDir dir;
  const Result r = run(dir, "one.spl",
                       "One factor in sentences\nObserved Variables: Y1 Y2 Y3 Y4\n" +
                           kOneFactorMatrix +
                           "Sample Size = 200\nLatent Variables: F\nRelationships: Y1 - Y4 = F\n"
                           "Options: PT\nEnd of Problem\n");
  EXPECT_EQ(r.status, 0);
  const double oneFactor = drivertest::namedVectors(kTestData + "estimation/expected.txt").at("one_factor")[0];
  EXPECT_NEAR(lastFit(r.report), oneFactor, 1e-7);
  EXPECT_NEAR(lastFit(r.report), 0.0657902, 5e-8);
  EXPECT_NE(r.report.find("\n\n Sample Size =   200\n"), std::string::npos);
  // the results as equations
  EXPECT_NE(r.report.find("         Measurement Equations\n"), std::string::npos);
  for (const char* y : {"Y1", "Y2", "Y3", "Y4"})
    EXPECT_NE(r.report.find(std::string("\n       ") + y + " = 0."), std::string::npos) << y;
}

// A path model with a variable in large units (testdata/talmore_r2, lavaan's numbers by
// make_reference.R): each structural equation's R2 is 1 - Psi / V, its own error variance over
// the fitted variance, and a fitted residual wider than its field keeps its digits.
TEST(TalmoreCli, StructuralR2AndWideResiduals) {
  TempDir dir;
  fs::copy_file(kTestData + "talmore_r2/path.spl", dir.file("path.spl"));
  const Result r = run(dir, "path.spl");
  EXPECT_EQ(r.status, 0);
  const auto want = drivertest::namedVectors(kTestData + "talmore_r2/expected.txt");
  const auto r2Of = [&](const std::string& start) {
    // the first equation of the variable: the structural one
    const size_t at = r.report.find("\n" + start);
    if (at == std::string::npos) return -1.0;
    const size_t end = r.report.find('\n', at + 1);
    const std::string line = r.report.substr(at + 1, end - at - 1);
    return std::stod(line.substr(line.rfind("= ") + 2));
  };
  EXPECT_NEAR(r2Of("     fert = "), want.at("r2_fert")[0], 5e-4);
  EXPECT_NEAR(r2Of("    lifeF = "), want.at("r2_lifeF")[0], 5e-4);
  const size_t largest = r.report.find("  Largest Fitted Residuals = ");
  ASSERT_NE(largest, std::string::npos);
  EXPECT_NEAR(std::stod(r.report.substr(largest + 29, 12)), want.at("residual_max")[0], 0.05);
  EXPECT_EQ(r.report.find("Residuals = *"), std::string::npos);
}

// Reordered variables: the model and its moments follow the new order, the fit stays; the
// matrix is printed for the variables listed.
TEST(TalmoreCli, ReorderedVariablesGiveTheSameFit) {
  TempDir dir;
  const Result r = run(dir, "order.spl",
                       "Reordered\nObserved Variables: Y1 Y2 Y3 Y4\n" + kOneFactorMatrix +
                           "Sample Size = 200\nReorder Variables: Y4 Y2 Y1\nLatent Variables: F\n"
                           "Relationships: Y1 Y2 Y3 Y4 = F\nOptions: PT\nEnd of Problem\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(lastFit(r.report), 0.0657902, 5e-8);
  EXPECT_NE(r.report.find("\n                  Y4         Y2         Y1\n\n       Y4       1.00\n"
                          "       Y2       0.50       1.00\n       Y1       0.20       0.60       1.00\n"),
            std::string::npos)
      << r.report;
}

// Intercepts: with means given, "CONST" frees the intercepts of Y1 - Y4; the means are then
// saturated, so the fit is the one-factor fit and the four intercepts add four moments and
// four parameters (df 2).
TEST(TalmoreCli, InterceptsWithMeans) {
  TempDir dir;
  const Result r = run(dir, "means.spl",
                       "Means\nObserved Variables: Y1 Y2 Y3 Y4\n" + kOneFactorMatrix +
                           "Means\n1 2 3 4\nSample Size = 200\nLatent Variables: F\n"
                           "Relationships: Y1 - Y4 = CONST + F\nOptions: PT\nEnd of Problem\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(lastFit(r.report), 0.0657902, 5e-8);
  EXPECT_NE(r.report.find("Degrees of Freedom = 2\n"), std::string::npos);
}

// The three-factor model of the reference, in sentences, from the raw data file: the
// moments of the cases (divisor N - 1) give the reference estimates.
TEST(TalmoreCli, ThreeFactorModelFromRawData) {
  TempDir dir;
  fs::copy_file(std::string(SUITE_SOURCE_DIR) + "/examples/hs1939.dat", dir.file("hs1939.dat"));
  const Result r = run(dir, "hs1939.spl",
                       "Three factors from the raw data\n"
                       "Observed Variables: X1 - X9\n"
                       "Raw Data from File hs1939.dat\n"
                       "Latent Variables: Visual Textual Speed\n"
                       "Relationships:\n"
                       "X1 - X3 = Visual\nX4 - X6 = Textual\nX7 - X9 = Speed\n"
                       "Set the path from Visual to X1 to 1\n"
                       "Set the path from Textual to X4 to 1\n"
                       "Set the path from Speed to X7 to 1\n"
                       "KORVEL Output: ND=3\n"
                       "End of Problem\n");
  EXPECT_EQ(r.status, 0);
  reporttest::expectThreeFactorReference(lines(r.report), kTestData + "r1_hs1939/reference.txt");
  EXPECT_FALSE(fs::exists(dir.file("for87.tmp")));  // the cases' scratch file is removed
}

// An empty comma-separated field of the raw data: refused with its line and column, or, with a
// missing-value code, read as that code (the same fit as the code written out), said once.
TEST(TalmoreCli, EmptyFieldOfTheRawData) {
  const std::string raw = readFile(kTestData + "talmore_raw/raw.spl");
  const auto variant = [&](const std::string& row, bool code) {
    std::string text = raw;
    text.replace(text.find("165,61.0,45"), 11, row);
    if (code) text.replace(text.find("Raw Data\n"), 9, "Missing Value Code -9\nRaw Data\n");
    return text;
  };
  {
    TempDir dir;
    const Result r = run(dir, "e.spl", variant("165,,45", false));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.report.find("An empty field in line 6, column 5 of the raw data in "), std::string::npos)
        << r.report;
    EXPECT_EQ(r.report.find("Goodness of Fit"), std::string::npos);
  }
  const std::string note = " NOTE: Empty fields of the raw data were read as the missing-value code.";
  TempDir a, b;
  const Result empty = run(a, "e.spl", variant(",61.0,45", true));
  const Result coded = run(b, "c.spl", variant("-9,61.0,45", true));
  const size_t at = empty.report.find(note);
  ASSERT_NE(at, std::string::npos) << empty.report;
  EXPECT_EQ(empty.report.find(note, at + 1), std::string::npos);
  EXPECT_EQ(coded.report.find(note), std::string::npos);
  EXPECT_EQ(empty.status, coded.status);
  const std::string chi = "Full Information ML Chi-Square";
  ASSERT_NE(coded.report.find(chi), std::string::npos) << coded.report;
  EXPECT_EQ(drivertest::numberAfter(empty.report, chi + "  ="), drivertest::numberAfter(coded.report, chi + "  ="));
}

// Inline raw data: the system data file holds the typed labels, the moments with divisor
// N - 1, the means and N; a declared sample size larger than the data is not used.
TEST(TalmoreCli, InlineRawDataGiveTheSystemDataFile) {
  TempDir dir;
  fs::copy_file(kTestData + "talmore_raw/raw.spl", dir.file("raw.spl"));
  const Result r = run(dir, "raw.spl");
  // the model's solution is non-admissible, so the run ends with a failure status
  EXPECT_EQ(r.status, 1) << r.report;
  expectRawDataFile(dir.file("raw.DSF"));
  const auto want = drivertest::namedVectors(kTestData + "talmore_raw/expected.txt");
  std::ifstream in(dir.file("raw.DSF"), std::ios::binary);
  engines::ByteReader reader(in);
  const DsfBlock b = readDsfBlock(reader, fs::file_size(dir.file("raw.DSF")));
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(b.means[k], want.at("means")[k], 1e-12 * b.means[k]);
  EXPECT_NE(r.report.find(" Sample Size =     8\n"), std::string::npos);
}

// The cases of raw.spl, as a GVD data file whose names become the observed variables.
TEST(TalmoreCli, RawDataFromAGvdFile) {
  TempDir dir;
  engines::GvdFile file;
  for (const char* name : {"Height", "Mass", "Age"}) {
    engines::GvdVariable v;
    v.name = name;
    file.vars.push_back(v);
  }
  std::istringstream spl(readFile(kTestData + "talmore_raw/raw.spl"));
  std::string rec;
  while (std::getline(spl, rec) && rec != "Raw Data") {}
  while (std::getline(spl, rec) && rec.find("Latent") == std::string::npos) {
    for (char& c : rec)
      if (c == ',') c = ' ';
    std::istringstream values(rec);
    double v;
    while (values >> v) file.data.push_back(v);
  }
  {
    std::ofstream out(dir.file("raw.gvd"), std::ios::binary);
    engines::ByteWriter w(out);
    engines::writeGvd(w, file);
  }
  const Result r = run(dir, "gvd.spl",
                       "Raw data from a GVD data file\nRaw Data from File raw.gvd\n"
                       "Latent Variables: Size\nRelationships: Height Mass Age = Size\n"
                       "End of Problem\n");
  EXPECT_EQ(r.status, 0) << r.report;
  expectRawDataFile(dir.file("gvd.DSF"));
}

// A system data file written by an earlier run is the data of a problem: its names, moments
// and sample size go on into the new problem's system data file.
TEST(TalmoreCli, SystemDataFileAsTheData) {
  TempDir dir;
  fs::copy_file(kTestData + "talmore_raw/raw.spl", dir.file("raw.spl"));
  ASSERT_EQ(run(dir, "raw.spl").status, 1);  // a non-admissible solution
  const Result r = run(dir, "sys.spl",
                       "From the system data file\nSystem File from File raw.DSF\n"
                       "Latent Variables: Size\nRelationships: Height Mass Age = Size\n"
                       "End of Problem\n");
  EXPECT_EQ(r.status, 0) << r.report;
  expectRawDataFile(dir.file("sys.DSF"));
}

// Raw data lines with more values than variables are refused (a value too many would be read
// as another variable's, or passed over unseen); fewer than two cases give no moments.
TEST(TalmoreCli, RawDataLinesOfTheWrongLength) {
  const std::string head = "Raw data\nObserved Variables: A B\nRaw Data\n";
  const std::string tail = "Latent Variables: F\nRelationships: A B = F\nEnd of Problem\n";
  {
    TempDir dir;
    const Result r = run(dir, "long.spl", head + "1 2\n2 3 99\n3 5\n4 4\n" + tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.report.find("  F_A_T_A_L  E_R_R_O_R: A line of the raw data holds more than 2 values;\n"),
              std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("        A       1.67\n"), std::string::npos);
  }
  {
    TempDir dir;
    const Result r = run(dir, "first.spl", head + "1 2 7\n2 3\n" + tail);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.report.find("  F_A_T_A_L  E_R_R_O_R: The first line of the raw data holds more "
                            "values than there are"),
              std::string::npos);
  }
  {
    // a separate file: surplus values of a later line are refused naming the line
    TempDir dir;
    writeFile(dir.file("long.dat"), "1 2\n2 3 99\n3 5 7 7\n4 4\n");
    const Result r = run(dir, "file.spl",
                         "Raw data\nObserved Variables: A B\nRaw Data from File long.dat\n" + tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.report.find("F_A_T_A_L  E_R_R_O_R: Line 2 of " + dir.file("long.dat") +
                            " holds 3 values: a case ended after 2 of them and 1 value is left over.\n"),
              std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("        A       1.67\n"), std::string::npos);
  }
  {
    // lines shorter than a case: a case runs on into the next line and ends inside it
    TempDir dir;
    writeFile(dir.file("two.dat"), "1 2\n3 4\n5 6\n7 8\n9 10\n11 13\n");
    const Result r = run(dir, "two.spl",
                         "Raw data\nObserved Variables: A B C\nRaw Data from File two.dat\n"
                         "Latent Variables: F\nRelationships: A B C = F\nEnd of Problem\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.report.find("F_A_T_A_L  E_R_R_O_R: Line 2 of " + dir.file("two.dat") +
                            " holds 2 values: a case ended after 1 of them and 1 value is left over.\n"),
              std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("holds more than 3 values"), std::string::npos);
    // a file that ends inside a case is refused
    writeFile(dir.file("cut.dat"), "1 2 3\n4 5 6\n7 8\n");
    const Result cut = run(dir, "cut.spl",
                           "Raw data\nObserved Variables: A B C\nRaw Data from File cut.dat\n"
                           "Latent Variables: F\nRelationships: A B C = F\nEnd of Problem\n");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.report.find(dir.file("cut.dat") + " ends inside case 3: 2 of its 3 values are there."),
              std::string::npos) << cut.report;
  }
  {
    // a word that is no number (said with its line), or a blank first line, in a separate file
    for (const char* data : {"1 2\n2 x\n3 5\n", "\n1 2\n2 3\n3 5\n"}) {
      TempDir dir;
      writeFile(dir.file("bad.dat"), data);
      const Result r = run(dir, "bad.spl",
                           "Raw data\nObserved Variables: A B\nRaw Data from File bad.dat\n" + tail);
      EXPECT_EQ(r.status, 1);
      const std::string expected =
          data[0] == '\n' ? illegalRawData(dir.file("bad.dat"))
                          : "  F_A_T_A_L  E_R_R_O_R: The value \"x\" is not a number. The line was:\n\n" +
                                std::string(25, ' ') + "2 x\n\n" + std::string(25, ' ') + "(line 2 of " +
                                dir.file("bad.dat") + ")\n";
      EXPECT_NE(r.report.find(expected), std::string::npos) << r.report;
    }
  }
  {
    // inline data whose first line is blank
    TempDir dir;
    const Result r = run(dir, "blank.spl", head + "\n1 2\n2 3\n3 5\n" + tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.report.find(illegalRawData(dir.file("blank.spl"))), std::string::npos) << r.report;
  }
  {
    TempDir dir;
    const Result r = run(dir, "one.spl", head + "1 2\n" + tail);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.report.find("  F_A_T_A_L  E_R_R_O_R: Fewer than 2 cases were read from the raw "
                            "data (1);"),
              std::string::npos);
  }
}

// The cases (1,2) (2,3) (3,5) (4,4) in every form of raw data give the same moments: var(A)
// = var(B) = 5/3, cov(A,B) = 4/3 (divisor N - 1 = 3); a declared size of 3 reads the first
// three cases only: var(A) = 1, cov(A,B) = 3/2, var(B) = 7/3.
TEST(TalmoreCli, RawDataFormsAndDeclaredSizes) {
  const std::string all = "        A      1.667\n        B      1.333      1.667\n";
  const std::string three = "        A      1.000\n        B      1.500      2.333\n";
  const std::string model = "Latent Variables: F\nRelationships: A B = F\n";
  struct Case {
    const char* name;
    std::string sentences;
    const char* file;  // the contents of cases.dat
    const std::string& moments;
  } cases[] = {
      {"inline format", "Raw Data\n(2F3.0)\n  1  2\n  2  3\n  3  5\n  4  4\n" + model, "", all},
      {"file format", "Raw Data from File cases.dat\n" + model, "(F2.0,F1.0)\n 12\n 23\n 35\n 44\n", all},
      {"cases over lines", "Raw Data from File cases.dat\n" + model, "1\n2\n2 3\n3\n5\n4 4\n", all},
      {"equation after data", "Latent Variables: F\nRaw Data\n1 2\n2 3\n3 5\n4 4\nA B = F\n", "", all},
      {"declared size", "Sample Size = 3\nRaw Data from File cases.dat\n" + model, "1 2\n2 3\n3 5\n4 4\n", three},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("cases.dat"), c.file);
    const Result r = run(dir, "forms.spl",
                         "Raw data forms\nObserved Variables: A B\n" + c.sentences +
                             "Options: ND=3\nEnd of Problem\n");
    EXPECT_NE(r.report.find(c.moments), std::string::npos) << c.name << "\n" << r.report;
    EXPECT_EQ(r.report.find("E_R_R_O_R: Illegal"), std::string::npos) << c.name;
    EXPECT_EQ(r.report.find("W_A_R_N_I_N_G: The above line"), std::string::npos) << c.name;
  }
}

// A second group with the same data gives the same fit; its names are inherited and its
// sample size is the first group's. Regress sentences go to "KORVEL.TMP" with their group.
TEST(TalmoreCli, SecondGroupAndRegressSentences) {
  TempDir dir;
  const std::string cm = readFile(kTestData + "estimation/hs1939.ks8");
  const size_t from = cm.find("\nCM\n") + 4;
  const std::string matrix = cm.substr(from, cm.find("\nMO ") + 1 - from);
  const std::string model =
      "Latent Variables: Visual Textual Speed\n"
      "Relationships\nX1 = 1*Visual\nX2 X3 = Visual\nX4 = 1*Textual\nX5 X6 = Textual\n"
      "X7 = 1*Speed\nX8 X9 = Speed\n";
  const Result one = run(dir, "one.spl",
                         "One group\nObserved Variables: X1 - X9\nCovariance Matrix\n" + matrix +
                             "Sample Size = 301\n" + model + "Options: PT\nEnd of Problem\n");
  const Result two = run(dir, "two.spl",
                         "Group 1\nObserved Variables: X1 - X9\nCovariance Matrix\n" + matrix +
                             "Sample Size = 301\n" + model +
                             "Regress X1 on X2 X3\nGroup 2: the same data\nCovariance Matrix\n" +
                             matrix + "Regress X9 on X8\nRegress X4 on X5\nOptions: PT\n"
                             "End of Problem\n");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(two.status, 0);
  const double hs = drivertest::namedVectors(kTestData + "estimation/expected.txt").at("hs1939")[0];
  EXPECT_NEAR(lastFit(one.report), hs, 1e-6);
  EXPECT_NEAR(lastFit(two.report), lastFit(one.report), 1e-9);
  EXPECT_NE(two.report.find(" Sample Size =   602\n"), std::string::npos);
  // the Regress sentences of each group after its solution (lm on the same data: x1 on x2 and
  // x3 0.165 and 0.396, x9 on x8 0.447, x4 on x5 0.661); the scratch file goes with the run
  for (const char* e : {"\n       X1 = 0.17*X2 + 0.40*X3 + Error", "\n       X9 = 0.45*X8 + Error",
                        "\n       X4 = 0.66*X5 + Error"})
    EXPECT_NE(two.report.find(e), std::string::npos) << e << two.report;
  EXPECT_FALSE(fs::exists(dir.file("KORVEL.TMP")));
}

// Parameters that appear again after a group line are free in that group, the others equal
// to group 1. Group 2's matrix is D S D (D = diag(2, 1, 3, 1)) of group 1's: with its loadings
// and error variances free the one-factor fit is scale-free, so both groups reach 0.0657902;
// the degrees of freedom count the free parameters (20 moments less 16, 12 or 8). A variance
// set free in group 2 of a factor whose loadings are group 1's is free there (the scale is
// group 1's: the ML minimum of testdata/later_groups/reference.py); with loadings of its own it
// stays fixed at 1, and the report says so, naming the line of the sentence.
TEST(TalmoreCli, ParametersOfALaterGroup) {
  const std::string groups =
      "Group 1\nObserved Variables: Y1 Y2 Y3 Y4\n" + kOneFactorMatrix +
      "Sample Size = 200\nLatent Variables: F\nRelationships: Y1 - Y4 = F\n"
      "Group 2\nCovariance Matrix\n4\n1.2 1\n3.0 1.35 9\n.4 .5 .9 1\nSample Size = 100\n";
  struct Case {
    const char* again;
    int df;
    const char* notApplied;  // the message about a sentence not applied, or none
  } cases[] = {
      {"Relationships: Y1 - Y4 = F\nLet the error variances of Y1 - Y4 be free\n", 4, nullptr},
      {"Relationships: Y1 - Y4 = F\n", 8, nullptr},
      {"", 12, nullptr},
      {"Set the Variance of F Free\n", 11, nullptr},
      {"Relationships: Y1 - Y4 = F\nSet the Variance of F Free\n", 8,
       " W_A_R_N_I_N_G : Line 19: the variance of F in group 2 is not set free:\n"},
  };
  std::vector<double> fits;
  std::vector<std::string> reports;
  for (const Case& c : cases) {
    TempDir dir;
    const Result r = run(dir, "groups.spl", groups + c.again + "Options: PT\nEnd of Problem\n");
    EXPECT_EQ(r.status, 0) << c.again;
    EXPECT_NE(r.report.find("Degrees of Freedom = " + std::to_string(c.df) + "\n"), std::string::npos)
        << c.again;
    if (c.notApplied != nullptr) {
      EXPECT_NE(r.report.find(c.notApplied), std::string::npos) << r.report;
    } else {
      EXPECT_EQ(r.report.find("is not set free"), std::string::npos) << c.again;
    }
    fits.push_back(lastFit(r.report));
    reports.push_back(r.report);
  }
  EXPECT_NEAR(fits[0], 0.0657902, 5e-7);
  EXPECT_GT(fits[1], fits[0] + 1e-3);
  EXPECT_GT(fits[2], fits[1] + 1e-3);
  const auto ref = drivertest::namedValues(kTestData + "later_groups/expected.txt");
  const auto chisq = engines::testsupport::numbersAfter(reports[3], "Minimum Fit Function Chi-Square =");
  ASSERT_FALSE(chisq.empty());
  EXPECT_TRUE(engines::testsupport::printedIs(chisq[0], ref.at("plain_free_fit"))) << chisq[0];
  EXPECT_NEAR(fits[4], fits[1], 1e-9);
}

// A sentence that lists several variables gives the model of one sentence a variable: each
// error variance, each pair of errors, each path, or the variances equal, in a later group (the
// same fit as its sentences one a variable) and in one group, against lavaan's fits of those
// models (testdata/talmore_lists); two of the one-group sentences also with X7 in thousands (a
// fit that does not depend on its units).
TEST(TalmoreCli, ASentenceThatListsVariablesMeansEachOfThem) {
  namespace ts = engines::testsupport;
  const auto ref = drivertest::namedValues(kTestData + "talmore_lists/expected.txt");
  const std::string hs = "Three factors\nObserved Variables: X1 X2 X3 X4 X5 X6 X7 X8 X9\n"
                         "Raw Data from File hs1939.dat\nLatent Variables: Visual Textual Speed\n"
                         "Relationships:\nX1 = 1*Visual\nX2 X3 = Visual\nX4 = 1*Textual\nX5 X6 = Textual\n"
                         "X7 = 1*Speed\nX8 X9 = Speed\n";
  struct Case {
    const char* key;
    const char* file;      // "": the three-factor model with the sentences
    const char* listed;    // the sentence that lists the variables
    const char* each;      // the same model in one sentence a variable (or pair, or path)
    bool thousands = true;  // also with X7 in thousands (one-group sentences)
  } cases[] = {
      {"gender", "gender.spl", "Set the Error Variances of V5 V7 V13 V14 V3 V4 V8 V9 free\n",
       "Set the Error Variance of V5 free\nSet the Error Variance of V7 free\nSet the Error Variance of V13 free\n"
       "Set the Error Variance of V14 free\nSet the Error Variance of V3 free\nSet the Error Variance of V4 free\n"
       "Set the Error Variance of V8 free\nSet the Error Variance of V9 free\n", false},
      {"hs_correlate", "", "Let the errors of X1 X4 X7 correlate\n",
       "Let the errors of X1 and X4 correlate\nLet the errors of X1 and X7 correlate\n"
       "Let the errors of X4 and X7 correlate\n"},
      {"hs_fixed", "", "Set the error variances of X3 X6 X9 to 0.5\n",
       "Set the error variance of X3 to 0.5\nSet the error variance of X6 to 0.5\n"
       "Set the error variance of X9 to 0.5\n", false},
      {"hs_equal", "", "Let the error variances of X1 X2 X3 be equal\n",
       "Let the error variances of X1 and X2 be equal\nLet the error variances of X1 and X3 be equal\n", false},
      {"hs_paths", "", "Let the paths from Visual to X4 X5 be free\n",
       "Let the path from Visual to X4 be free\nLet the path from Visual to X5 be free\n", false},
      {"hs_pathvalues", "", "Set the paths from Visual to X4 X5 to 0.2\n",
       "Set the path from Visual to X4 to 0.2\nSet the path from Visual to X5 to 0.2\n"},
  };
  for (const Case& c : cases)
    for (const double x7 : {1.0, 1000.0}) {
      if (!c.thousands && x7 != 1.0) continue;
      // the sentence that lists, and for the later group the sentences one a variable
      for (const bool listed : {true, false}) {
        if (!listed && !*c.file) continue;
        SCOPED_TRACE(std::string(c.key) + (listed ? " listed" : " one a variable") + ", X7 times " + std::to_string(x7));
        TempDir dir;
        drivertest::copyKorvelFixture(dir, "talmore_lists");
        if (x7 != 1.0) ts::writeText(dir.file("hs1939.dat"), ts::scaleColumn(ts::readText(dir.file("hs1939.dat")), 6, x7));
        std::string text;
        if (*c.file) {
          text = readFile(dir.file(c.file));
          if (!listed) text.replace(text.find(c.listed), std::string(c.listed).size(), c.each);
        } else {
          text = hs + (listed ? c.listed : c.each) + "Number of Decimals = 6\nEnd of Problem\n";
        }
        const Result r = run(dir, "lists.spl", text);
        ASSERT_EQ(r.status, 0) << r.report;
        const auto chi = ts::numbersAfter(r.report, "Minimum Fit Function Chi-Square =");
        ASSERT_FALSE(chi.empty()) << r.report;
        EXPECT_TRUE(ts::printedIs(chi[0], ref.at(std::string(c.key) + "_chisq")))
            << chi[0] << " for " << ref.at(std::string(c.key) + "_chisq");
        EXPECT_NE(r.report.find("Degrees of Freedom = " + std::to_string(static_cast<int>(ref.at(std::string(c.key) + "_df"))) + "\n"),
                  std::string::npos);
        EXPECT_EQ(r.report.find("W_A_R_N_I_N_G"), std::string::npos) << r.report;
      }
    }
}

// WLS and DWLS with the hand-made asymptotic matrices of the matrix-language tests reach their
// closed-form fit values; WLS without a matrix is refused.
TEST(TalmoreCli, WeightedLeastSquaresWithAnAsymptoticMatrix) {
  const auto want = drivertest::namedValues(kTestData + "k8_wls/expected.txt");
  struct Case {
    const char* sentence;
    const char* method;
    const char* value;
  } cases[] = {
      {"Asymptotic Covariance Matrix from File gamma.bin\n", "Weighted Least Squares", "wls"},
      {"Asymptotic Covariance Matrix from File gamma.bin\n", "Diagonally Weighted Least Squares", "dwls"},
      {"Asymptotic Variances from File var.bin\n", "Diagonally Weighted Least Squares", "dwls"},
      {"", "Weighted Least Squares", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sentence) + c.method);
    TempDir dir;
    for (const char* f : {"gamma.bin", "var.bin"}) fs::copy_file(kTestData + "k8_wls/" + f, dir.file(f));
    const Result r = run(dir, "wls.spl",
                         std::string("Two variables, one common variance\nObserved Variables: X1 X2\n"
                                     "Covariance Matrix\n4\n1 2\n") +
                             c.sentence +
                             "Sample Size = 101\nLatent Variables: K1 K2\nRelationships\n"
                             "X1 = 1*K1\nX2 = 1*K2\nSet the error variances of X1 - X2 to 0\n"
                             "Set the covariance between K1 and K2 to 0\nEqual Variances: K1 K2\n"
                             "Method of Estimation: " + c.method + "\nOptions: PT\nEnd of Problem\n");
    if (*c.value == '\0') {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.report.find("  F_A_T_A_L  E_R_R_O_R: Method WLS is requested but no Asymptotic"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(lastFit(r.report), want.at(c.value), 1e-8);
  }
}

// The errors of the plain-language input, each with the run stopped.
TEST(TalmoreCli, Errors) {
  const std::string data = kOneFactorMatrix + "Sample Size = 200\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"repeated",
       "Repeated name\nObserved Variables: Y1 Y2 Y1 Y4\n" + data +
           "Latent Variables: F\nRelationships: Y1 Y2 Y4 = F\nEnd of Problem\n",
       {"\n W_A_R_N_I_N_G:  The variable name       Y1 occurs at least twice\n",
        "  F_A_T_A_L  E_R_R_O_R: At least two variable names are identical."}},
      {"reserved",
       "Reserved word\nObserved Variables: Y1 Y2 Y3 Y4\n" + data +
           "Latent Variables: Path\nRelationships: Y1 - Y4 = Path\nEnd of Problem\n",
       {" S_Y_N_T_A_X  E_R_R_O_R: Variable name \"Path\" can not be used as it coincides\n\n" +
            std::string(25, ' ') + "with a reserved word.\n",
        "  F_A_T_A_L  E_R_R_O_R: Syntax errors found."}},
      {"groups",
       "Group 1\nObserved Variables: Y1 Y2 Y3 Y4\n" + data +
           "Latent Variables: F\nRelationships: Y1 - Y4 = F\nGroup 2\nObserved Variables: Y1 Y2 Y3\n"
           "Covariance Matrix\n1\n.6 1\n.5 .45 1\nEnd of Problem\n",
       {"  F_A_T_A_L  E_R_R_O_R: The number of variables must be the same in all groups."}},
      {"nodata",
       "No data\nObserved Variables: Y1 Y2 Y3 Y4\nSample Size = 200\nLatent Variables: F\n"
       "Relationships: Y1 - Y4 = F\nEnd of Problem\n",
       {"  F_A_T_A_L  E_R_R_O_R: Header line \"Covariance Matrix\" or\n\n" + std::string(25, ' ') +
        "\"Correlation Matrix\" not found.\n"}},
      {"uninterpretable",
       "A line that is no sentence\nObserved Variables: Y1 Y2 Y3 Y4\n" + data +
           "Latent Variables: F\nRelationships: Y1 - Y4 = F\nFrobnicate the model\n"
           "Y1 = Eta7\nEnd of Problem\n",
       {" Frobnicate the model\n\n W_A_R_N_I_N_G: The above line could not be interpreted by the "
        "program.\n                 \"Frobnicate\" is not a header or a defined label.\n"
        "                 The line was ignored.\n Y1 = Eta7\n",
        " W_A_R_N_I_N_G: Variable \"ETA7\" is not defined.",
        "  F_A_T_A_L  E_R_R_O_R: Syntax errors found."}},
      {"range",
       "More names than the problem holds\nObserved Variables: X1 - X9999999\n" + data +
           "End of Problem\n",
       {"  F_A_T_A_L  E_R_R_O_R: The names X1 - X9999999 are more than the problem can hold.\n"}},
      {"nosample",
       "No sample size\nObserved Variables: Y1 Y2 Y3 Y4\n" + kOneFactorMatrix +
           "Latent Variables: F\nRelationships: Y1 - Y4 = F\nEnd of Problem\n",
       {"  F_A_T_A_L  E_R_R_O_R: Sample size not specified."}},
      {"const",
       "An intercept without means\nObserved Variables: Y1 Y2 Y3 Y4\n" + data +
           "Latent Variables: F\nRelationships: Y1 - Y4 = F\nY1 = CONST\nEnd of Problem\n",
       {" W_A_R_N_I_N_G : The path from CONST to Y1 is not valid\n" + std::string(16, ' ') +
            " since no means are provided.\n",
        "  F_A_T_A_L  E_R_R_O_R: Syntax errors found."}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Result r = run(dir, std::string(c.name) + ".spl", c.text);
    EXPECT_EQ(r.status, 1) << c.name;
    for (const std::string& m : c.messages) EXPECT_NE(r.report.find(m), std::string::npos) << c.name << ": " << m << "\n" << r.report;
    EXPECT_TRUE(std::isnan(lastFit(r.report))) << c.name;
  }
}

}  // namespace
}  // namespace korvel
