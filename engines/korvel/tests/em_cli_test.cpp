// Raw data with missing values or weights through the whole program: the EM block of the
// report, the matrix analysed, and the stops on bad input. Reference values come from the
// R scripts beside the fixtures (testdata/em_airquality, testdata/em_apistrat).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "shared/gvd.h"

namespace korvel {
namespace {

using drivertest::TempDir;

std::string fixtureFile(const std::string& fixture, const std::string& name) {
  return std::string(SUITE_TEST_DIR) + "/tests/testdata/" + fixture + "/" + name;
}

struct Outcome {
  int status = -1;
  std::string report;
};

Outcome run(const TempDir& dir, const std::string& fixture, const std::string& input) {
  drivertest::copyKorvelFixture(dir, fixture);
  Outcome r;
  const std::string out = std::filesystem::path(input).stem().string() + ".out";
  r.status = drivertest::runKorvel(dir, {input, out});
  r.report = drivertest::readFile(dir.file(out));
  return r;
}

// The lower triangle of the first printed "Covariance Matrix" of n variables, row by row.
std::vector<double> analysedMatrix(const std::string& report, int n) {
  std::vector<double> values;
  const auto ls = drivertest::lines(report);
  size_t k = 0;
  while (k < ls.size() && ls[k] != " Covariance Matrix") ++k;
  int rows = 0;
  for (++k; k < ls.size() && rows < n; ++k) {
    std::istringstream is(ls[k]);
    std::string name;
    std::vector<double> row;
    is >> name;
    double v;
    while (is >> v) row.push_back(v);
    if (static_cast<int>(row.size()) != rows + 1) continue;  // the heading and empty lines
    values.insert(values.end(), row.begin(), row.end());
    ++rows;
  }
  return values;
}

double numberAfter(const std::string& report, const std::string& text) {
  const size_t p = report.find(text);
  if (p == std::string::npos) return std::nan("");
  return std::stod(report.substr(p + text.size(), 20));
}

// Scratch files of the missing-data step left in the folder.
std::vector<std::string> scratchLeft(const TempDir& dir) {
  std::vector<std::string> left;
  static const std::regex scratch(R"(for(8\d|9\d|10\d|114)\.tmp)");
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (std::regex_match(e.path().filename().string(), scratch))
      left.push_back(e.path().filename().string());
  return left;
}

// Temp and Ozone: the ML estimates have a closed form; all four columns: lavaan's FIML
// estimates, within EM's stopping rule (make_expected.R).
TEST(EmCli, AirqualityEstimatesAgreeWithTheReferences) {
  struct Case {
    const char* input;
    int n;
    const char* patterns;
    const char* percent;
    const char* key;          // of the reference values: key_m2ll, key_cov
    double m2llTolerance;
    double absolute, relative;  // tolerance of s_ij: absolute + relative·sqrt(s_ii s_jj)
  };
  const std::vector<Case> cases = {
      {"air2.ks8", 2, "patterns=        2", "values=  12.09", "air2", 0.001, 1e-4, 0.0},
      {"air4.ks8", 4, "patterns=        4", "values=   7.19", "air4", 0.005, 0.0, 5e-4},
      // without a model the EM moments are the problem's result, said in the report
      {"air2_nomodel.ks8", 2, "patterns=        2", "values=  12.09", "air2", 0.001, 1e-4, 0.0},
      {"air4_nomodel.ks8", 4, "patterns=        4", "values=   7.19", "air4", 0.005, 0.0, 5e-4},
  };
  const auto ref = drivertest::namedVectors(fixtureFile("em_airquality", "expected.txt"));
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome r = run(dir, "em_airquality", c.input);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_NE(r.report.find(std::string("Number of different missing-value ") + c.patterns),
              std::string::npos) << c.input;
    EXPECT_NE(r.report.find(std::string("Percentage missing ") + c.percent), std::string::npos)
        << c.input;
    const std::string key = c.key;
    EXPECT_NEAR(numberAfter(r.report, " -2 Ln(L) ="), ref.at(key + "_m2ll")[0], c.m2llTolerance);
    const std::vector<double> s = analysedMatrix(r.report, c.n);
    const std::vector<double>& e = ref.at(key + "_cov");
    ASSERT_EQ(s.size(), e.size()) << c.input;
    for (int i = 1, k = 0; i <= c.n; ++i)
      for (int j = 1; j <= i; ++j, ++k) {
        const double sii = e[static_cast<size_t>(i * (i + 1) / 2 - 1)];
        const double sjj = e[static_cast<size_t>(j * (j + 1) / 2 - 1)];
        EXPECT_NEAR(s[static_cast<size_t>(k)], e[static_cast<size_t>(k)],
                    c.absolute + c.relative * std::sqrt(sii * sjj))
            << c.input << " " << i << "," << j;
      }
    EXPECT_TRUE(scratchLeft(dir).empty()) << c.input;
    const bool modelLess = std::string(c.input).find("nomodel") != std::string::npos;
    const bool note = r.report.find(" NOTE: The raw data hold missing values and the problem has no model (no MO line): the\n"
                                    "       moments above are the EM estimates of the means and covariances (maximum likelihood),\n"
                                    "       not starting values.") != std::string::npos;
    EXPECT_EQ(note, modelLess) << c.input;
  }
}

// WT= rescales the weights to sum to N, WE= takes them as they stand; complete
// data are iterated without a report.
TEST(EmCli, WeightsGiveTheWeightedMoments) {
  const auto ref = drivertest::namedVectors(fixtureFile("em_apistrat", "expected.txt"));
  for (const std::string kind : {"weight", "caseweight"}) {
    TempDir dir;
    const Outcome r = run(dir, "em_apistrat", kind + ".ks8");
    EXPECT_EQ(r.status, 0) << kind;
    EXPECT_EQ(r.report.find("Convergence of EM-algorithm"), std::string::npos) << kind;
    const std::vector<double> s = analysedMatrix(r.report, 2);
    ASSERT_EQ(s.size(), 3u) << kind;
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(s[k], ref.at(kind + "_cov")[k], 0.0015) << kind << k;
    EXPECT_TRUE(scratchLeft(dir).empty()) << kind;
  }
}

// A GVD file's own code (-999999) marks missing values when the command file names none.
TEST(EmCli, GvdFileGivesItsMissingValueCode) {
  TempDir dir;
  drivertest::writeGvdFromText(dir.file("air2.gvd"), {}, {"Temp", "Ozone"},
                               drivertest::readFile(fixtureFile("em_airquality", "air2.dat")),
                               [](double v) { return v == -9.0 ? -999999.0 : v; });
  drivertest::writeFile(dir.file("gvd.ks8"),
                        "Temp and Ozone from a GVD file\nDA NI=2 NO=153 MA=CM\nRA FI=air2.gvd\n"
                        "MO NX=2 NK=2 LX=ID TD=ZE PH=SY,FR\nOU ME=UL ND=5\n");
  EXPECT_EQ(drivertest::runKorvel(dir, {"gvd.ks8", "gvd.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("gvd.out"));
  const auto ref = drivertest::namedVectors(fixtureFile("em_airquality", "expected.txt"));
  EXPECT_NEAR(numberAfter(report, " -2 Ln(L) ="), ref.at("air2_m2ll")[0], 0.001);
  const std::vector<double> s = analysedMatrix(report, 2);
  ASSERT_EQ(s.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(s[k], ref.at("air2_cov")[k], 1e-4) << k;
  EXPECT_TRUE(scratchLeft(dir).empty());
}

// Two groups from one text file: the second starts after the records of the first. Its
// Temp values are doubled, which scales the estimates by 4 and 2.
TEST(EmCli, SecondGroupReadsOnInTheSameFile) {
  TempDir dir;
  const std::string first = drivertest::readFile(fixtureFile("em_airquality", "air2.dat"));
  std::istringstream rows(first);
  std::ostringstream second;
  for (double t, o; rows >> t >> o;) second << 2 * t << ' ' << o << '\n';
  drivertest::writeFile(dir.file("both.dat"), first + second.str());
  const std::string group = "DA NI=2 NO=153 MI=-9 MA=CM\nLA\nTemp Ozone\nRA FI=both.dat\n";
  drivertest::writeFile(dir.file("groups.ks8"),
                        "Group one\n" + group.substr(0, 3) + "NG=2 " + group.substr(3) +
                            "MO NX=2 NK=2 LX=ID TD=ZE PH=SY,FR\nOU ME=UL ND=5\nGroup two\n" + group +
                            "MO LX=IN TD=IN PH=SY,FR\nOU ME=UL ND=5\n");
  EXPECT_EQ(drivertest::runKorvel(dir, {"groups.ks8", "groups.out"}), 0);
  const std::string report = drivertest::readFile(dir.file("groups.out"));
  const auto ref = drivertest::namedVectors(fixtureFile("em_airquality", "expected.txt"));
  const size_t second2 = report.find(" Covariance Matrix", report.find(" Covariance Matrix") + 1);
  ASSERT_NE(second2, std::string::npos);
  const std::vector<double> s1 = analysedMatrix(report, 2);
  const std::vector<double> s2 = analysedMatrix(report.substr(second2), 2);
  ASSERT_EQ(s1.size(), 3u);
  ASSERT_EQ(s2.size(), 3u);
  const double scale[3] = {4, 2, 1};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(s1[k], ref.at("air2_cov")[k], 1e-4) << k;
    EXPECT_NEAR(s2[k], scale[k] * ref.at("air2_cov")[k], 4e-4) << k;
  }
}

// EM that stops at its iteration limit says so, and its -2 ln L gives no chi-square: the
// estimates are printed without fit statistics and the run ends with status 1
// (testdata/em_limit).
TEST(EmCli, EmLimitGivesNoChiSquare) {
  TempDir dir;
  const Outcome r = run(dir, "em_limit", "near.ks8");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.report.find(" W_A_R_N_I_N_G: The EM algorithm did not converge in   500 iterations"),
            std::string::npos);
  EXPECT_EQ(r.report.find("Convergence of EM-algorithm"), std::string::npos);
  EXPECT_NE(r.report.find(" No Goodness of Fit Statistics: the EM estimates of the saturated model did "
                          "not converge."),
            std::string::npos);
  EXPECT_EQ(r.report.find("Full Information ML Chi-Square"), std::string::npos);
  EXPECT_NE(r.report.find(" KORVEL Estimates"), std::string::npos);
}

TEST(EmCli, BadInputStopsWithoutScratchFiles) {
  struct Case {
    const char* input;
    std::vector<std::string> text;
  };
  const std::vector<Case> cases = {
      {"allmissing.ks8", {" All data values are missing ", " Unable to continue "}},
      {"notgvd.ks8", {" The file is not a GALVIR system file!"}},
      {"one.ks8", {"Fewer than 2 cases with observed values were read from the raw data;"}},
      {"noname.spl",
       {"          FATAL ERROR:\n          ------------\n           CASE WEIGHT NAME not specified "}},
      {"sename.ks8",
       {"          FATAL ERROR:\n          ------------\n          C        not in list of observed variables"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome r = run(dir, "em_bad", c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    for (const std::string& t : c.text) EXPECT_NE(r.report.find(t), std::string::npos) << c.input << t;
    EXPECT_EQ(scratchLeft(dir), std::vector<std::string>{}) << c.input;
  }
}

}  // namespace
}  // namespace korvel
