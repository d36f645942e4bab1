// The moment driver on whole problems: bootstrap samples (files, report, reproducibility),
// simulated samples, the fixed-x refusal, the type change of all-ordinal data, and the small
// rules of the driver (category numbers, names of files beside the data file).
// Expected numbers: testdata/m1_bootstrap/reference.txt, written by reference.py, which replays
// the generator and the draws and computes the sample correlations independently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asymptotic/acfile.h"
#include "driver/program.h"
#include "moments/driver.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

const fs::path kTestData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";

std::map<std::string, std::vector<double>> reference(const std::string& fixture) {
  return engines::testsupport::namedVectors(kTestData / fixture / "reference.txt");
}

using galvir::testsupport::slurp;

// The report without its date and time lines.
std::string masked(const std::string& report) {
  std::istringstream in(report);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find(" DATE: ") == std::string::npos && line.find(" TIME: ") == std::string::npos) out += line + "\n";
  return out;
}

// Values of a file written in (6E13.5): 13-character fields, six to a line.
std::vector<std::vector<double>> e13Records(const fs::path& p, size_t perRecord) {
  std::ifstream in(p);
  std::vector<std::vector<double>> records;
  std::vector<double> current;
  std::string line;
  while (std::getline(in, line)) {
    for (size_t at = 0; at + 13 <= line.size() && current.size() < perRecord; at += 13)
      current.push_back(std::strtod(line.substr(at, 13).c_str(), nullptr));
    if (current.size() == perRecord) {
      records.push_back(current);
      current.clear();
    }
  }
  return records;
}

// The numbers of the report line that follows `heading` by `offset` lines.
std::vector<double> numbersAfter(const std::string& report, const std::string& heading, int offset) {
  size_t at = report.find(heading);
  if (at == std::string::npos) return {};
  for (int k = 0; k < offset; ++k) at = report.find('\n', at) + 1;
  const std::string line = report.substr(at, report.find('\n', at) - at);
  std::istringstream s(line);
  std::vector<double> out;
  std::string word;
  while (s >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

class MomentRun : public ::testing::Test {
protected:
  void SetUp() override {
    fs::copy_file(kTestData / "m1_bootstrap" / "data.raw", dir_ / "data.raw");
  }
  int run(const std::string& commands) {
    galvir::testsupport::writeText(dir_ / "job.gv2", commands);
    st_ = std::make_unique<galvir::State>();
    const int status = galvir::galvirMain(*st_, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string()});
    report_ = slurp(dir_ / "job.out");
    return status;
  }
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  std::string report_;
  std::unique_ptr<galvir::State> st_;
};

// OU MA=KM BS=50 IX=12345 BM=b.mat twice gives the same files; the report holds the
// bootstrap correlation matrix and means. The matrix printed before them is the last sample's
// and is titled so.
TEST_F(MomentRun, BootstrapSamplesAreReproducibleAndSummarised) {
  const std::string job = slurp(kTestData / "m1_bootstrap" / "job.gv2");
  ASSERT_EQ(run(job), 0) << report_;
  const std::string firstMatrices = slurp(dir_ / "b.mat");
  const std::string firstReport = masked(report_);
  ASSERT_EQ(run(job), 0) << report_;
  EXPECT_EQ(slurp(dir_ / "b.mat"), firstMatrices);
  EXPECT_EQ(masked(report_), firstReport);

  auto ref = reference("m1_bootstrap");
  const auto samples = e13Records(dir_ / "b.mat", 6);
  ASSERT_EQ(samples.size(), 50u);
  for (size_t s = 0; s < samples.size(); ++s) {
    const auto& want = ref.at("sample_" + std::to_string(s + 1));
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(samples[s][k], want[k], 2e-5) << "sample " << s + 1 << " value " << k;
  }

  // the summary: mean matrix (unit diagonal) and means, three decimals
  const auto& mm = ref.at("mean_matrix");
  ASSERT_NE(report_.find(" Bootstrap Correlation Matrix"), std::string::npos) << report_;
  const std::vector<double> rowB = numbersAfter(report_, " Bootstrap Correlation Matrix", 5);
  const std::vector<double> rowC = numbersAfter(report_, " Bootstrap Correlation Matrix", 6);
  ASSERT_EQ(rowB.size(), 2u) << report_;
  ASSERT_EQ(rowC.size(), 3u) << report_;
  EXPECT_NEAR(rowB[0], mm[1], 6e-4);
  EXPECT_EQ(rowB[1], 1.0);
  EXPECT_NEAR(rowC[0], mm[3], 6e-4);
  EXPECT_NEAR(rowC[1], mm[4], 6e-4);
  EXPECT_EQ(rowC[2], 1.0);
  const auto& last = ref.at("sample_50");
  const std::vector<double> lastB = numbersAfter(report_, " Correlation Matrix of the Last Bootstrap Sample", 5);
  const std::vector<double> lastC = numbersAfter(report_, " Correlation Matrix of the Last Bootstrap Sample", 6);
  ASSERT_EQ(lastB.size(), 2u) << report_;
  ASSERT_EQ(lastC.size(), 3u) << report_;
  EXPECT_NEAR(lastB[0], last[1], 6e-4);
  EXPECT_NEAR(lastC[0], last[3], 6e-4);
  EXPECT_NEAR(lastC[1], last[4], 6e-4);
  EXPECT_EQ(report_.find("\n Correlation Matrix\n"), std::string::npos) << report_;
  // the means and standard deviations printed beside that matrix are the same sample's, titled so
  // (not the whole data's means beside the last sample's standard deviations)
  const std::vector<double> lastMeans = numbersAfter(report_, " Means of the Last Bootstrap Sample", 4);
  const std::vector<double> lastSds = numbersAfter(report_, " Standard Deviations of the Last Bootstrap Sample", 4);
  ASSERT_EQ(lastMeans.size(), 3u) << report_;
  ASSERT_EQ(lastSds.size(), 3u) << report_;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(lastMeans[k], ref.at("means_50")[k], 6e-4) << k;
    EXPECT_NEAR(lastSds[k], ref.at("sds_50")[k], 6e-4) << k;
  }
  const std::vector<double> means = numbersAfter(report_, " Bootstrap Means", 4);
  ASSERT_EQ(means.size(), 3u) << report_;
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(means[k], ref.at("mean_means")[k], 6e-4) << k;
  EXPECT_NE(report_.find("\n\n Bootstrap Means\n\n                   A          B          C\n"
                         "            --------   --------   --------\n"),
            std::string::npos)
      << report_;
}

TEST_F(MomentRun, BootstrapMeansAndAsymptoticFilesFromTheSpreadOfTheSamples) {
  ASSERT_EQ(run("Bootstrap\nDA NI=3\nLA\nA B C\nRA FI=data.raw\n"
                "OU MA=PM BS=50 IX=12345 BM=b.mat ME=m.out SA=b.acm SV=b.avr\n"),
            0)
      << report_;
  auto ref = reference("m1_bootstrap");
  const auto means = e13Records(dir_ / "m.out", 3);
  ASSERT_GE(means.size(), 50u);
  for (size_t s = 0; s < 50; ++s)
    for (size_t k = 0; k < 3; ++k)
      // five digits of a single-precision sample mean
      EXPECT_NEAR(means[s][k], ref.at("means_" + std::to_string(s + 1))[k], 6e-5) << "sample " << s + 1;

  // E = 3 off-diagonal values per sample: 6 covariances and 3 variances, factor 40/50
  for (const auto& [file, name, count] : {std::tuple{"b.acm", "acm", 6}, std::tuple{"b.avr", "avr", 3}}) {
    std::ifstream in(dir_ / file, std::ios::binary);
    galvir::AcFile f;
    ASSERT_EQ(galvir::readAcFile(in, f), galvir::AcReadStatus::Ok) << file;
    EXPECT_EQ(f.count, count);
    EXPECT_EQ(f.kind, 5);
    EXPECT_DOUBLE_EQ(f.check, 2.72);
    const auto& want = ref.at(name);
    ASSERT_EQ(f.values.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(f.values[k], want[k], 1e-4 * std::fabs(want[k]) + 1e-6) << file;
  }
}

TEST_F(MomentRun, SimulatedSamplesStartFromTheRealData) {
  ASSERT_EQ(run("Simulation\nDA NI=3\nLA\nA B C\nRA FI=data.raw\nOU MA=PM SI=4 IX=777 BM=s.mat SE=seeds.out\n"), 0)
      << report_;
  // four simulated samples after the real-data iteration; seeds logged from sample index 2 on
  EXPECT_EQ(e13Records(dir_ / "s.mat", 6).size(), 4u);
  std::ifstream seeds(dir_ / "seeds.out");
  std::vector<int> numbers;
  for (std::string line; std::getline(seeds, line);) numbers.push_back(std::atoi(line.substr(0, 5).c_str()));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4})) << slurp(dir_ / "seeds.out");
  EXPECT_NE(report_.find(" Simulated Correlation Matrix"), std::string::npos) << report_;
  EXPECT_NE(report_.find(" Simulated Means"), std::string::npos) << report_;
  // the matrix left for printing is the real-data matrix rebuilt from its factor
  auto ref = reference("m1_bootstrap");
  const std::vector<double> rowC = numbersAfter(report_, " Correlation Matrix\n", 6);
  ASSERT_EQ(rowC.size(), 3u) << report_;
  EXPECT_NEAR(rowC[0], ref.at("real_matrix")[3], 6e-4);
  EXPECT_NEAR(rowC[1], ref.at("real_matrix")[4], 6e-4);
}

// A fixed-x variable with bootstrap samples stops the problem with ERROR CODE 313.
TEST_F(MomentRun, FixedXWithBootstrapIsRefused) {
  EXPECT_EQ(run(slurp(kTestData / "m1_fixedx" / "job.gv2")), 1);
  const std::string want = slurp(kTestData / "m1_fixedx" / "expected.txt");
  EXPECT_NE(report_.find("\n" + want), std::string::npos) << report_;
  EXPECT_EQ(report_.find(" Correlation Matrix"), std::string::npos);
  EXPECT_EQ(report_.find(" Covariance Matrix"), std::string::npos);
}

TEST_F(MomentRun, CovariancesOfOrdinalDataBecomeCorrelationsWithoutTests) {
  galvir::testsupport::writeText(dir_ / "o.raw", "1 2\n2 2\n3 1\n1 1\n2 3\n3 3\n1 2\n2 1\n3 3\n2 2\n1 1\n3 2\n");
  ASSERT_EQ(run("Ordinal\nDA NI=2\nLA\nA B\nRA FI=o.raw\nOR ALL\nOU MA=CM\n"), 0) << report_;
  EXPECT_EQ(report_.find("Correlations and Test Statistics"), std::string::npos) << report_;
  EXPECT_EQ(report_.find(" (PC)"), std::string::npos) << report_;
  EXPECT_NE(report_.find("\n Correlation Matrix\n"), std::string::npos) << report_;
}

TEST_F(MomentRun, OrdinalPairsUnderPmGetTheTestTable) {
  galvir::testsupport::writeText(dir_ / "o.raw", "1 2\n2 2\n3 1\n1 1\n2 3\n3 3\n1 2\n2 1\n3 3\n2 2\n1 1\n3 2\n");
  ASSERT_EQ(run("Ordinal\nDA NI=2\nLA\nA B\nRA FI=o.raw\nOR ALL\nOU MA=PM\n"), 0) << report_;
  EXPECT_NE(report_.find("\n\n\n                         Correlations and Test Statistics\n\n"
                         "            (PE=Pearson Product Moment, PC=Polychoric, PS=Polyserial)\n"
                         "                                        Test of Model         Test of Close Fit\n"
                         " Variable vs. Variable Correlation  Chi-Squ.  D.F. P-Value       RMSEA  P-Value\n"
                         " -------- --- -------- -----------  --------  ---- -------       -----  -------\n"
                         "        B vs.        A"),
            std::string::npos)
      << report_;
}

TEST_F(MomentRun, WeightedCountsOfOrdinalPairsFollowTheOffDiagonalPairs) {
  // pairwise deletion: variable C misses two cases, so the pairs with C count 10 of 12
  galvir::testsupport::writeText(dir_ / "o.raw", "1 2 1\n2 2 2\n3 1 -9\n1 1 1\n2 3 2\n3 3 3\n1 2 -9\n2 1 2\n3 3 3\n2 2 1\n1 1 1\n3 2 3\n");
  ASSERT_EQ(run("Ordinal\nDA NI=3 MI=-9 TR=PA\nLA\nA B C\nRA FI=o.raw\nOR ALL\nOU MA=PM\n"), 0) << report_;
  const galvir::MomentWork& mw = st_->mw;
  ASSERT_EQ(mw.npair, 6);
  EXPECT_EQ(mw.second[6], 12.0);  // pair (2,1) at NPAIR + 1
  EXPECT_EQ(mw.second[7], 10.0);  // (3,1)
  EXPECT_EQ(mw.second[8], 10.0);  // (3,2) at NPAIR + 3
}

TEST_F(MomentRun, NoMatrixRequestedEndsAfterTheTablesAlsoWithBootstrap) {
  ASSERT_EQ(run("Tables only\nDA NI=3\nLA\nA B C\nRA FI=data.raw\nOU BS=4 IX=9\n"), 0) << report_;
  EXPECT_EQ(report_.find("ERROR CODE"), std::string::npos) << report_;
  EXPECT_EQ(report_.find("Bootstrap Covariance Matrix"), std::string::npos) << report_;
  EXPECT_EQ(report_.find(" vs. "), std::string::npos) << report_;  // no pair was computed
}

TEST(MomentDriver, CategoryNumbersOfOrdinalValues) {
  galvir::MomentWork mw;
  mw.nvar = 1;
  mw.kind = {-3};
  mw.catValues = {1.0f, 2.0f, 5.0f};
  struct Case {
    double value;
    int category;
  };
  const Case cases[] = {
      {1.0, 1}, {1.0000005, 1},  // 5.0E-7 above a category value stays in it
      {2.0000020, 3},            // 2.0E-6 above goes on to the next
      {0.5, 1}, {4.0, 3}, {9.0, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(galvir::categoryOf(mw, 1, c.value), c.category) << c.value;
}

TEST(MomentDriver, FilesBesideTheDataFile) {
  EXPECT_EQ(galvir::besideDataFile("a.b.dat", "FIT"), "a.b.FIT");
  EXPECT_EQ(galvir::besideDataFile("/x/data", "FIT"), "FIT");
  EXPECT_EQ(galvir::besideDataFile("/x/data.raw", "BTS"), "/x/data.BTS");
}

}  // namespace
