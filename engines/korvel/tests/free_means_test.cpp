// Models whose intercepts and latent means are estimated together (TY, TX, ALPHA and KAPPA
// free): they converge to the independent values of testdata/free_means (make_expected.py
// beside it), a structural model with means as well as a small path model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"

namespace korvel {
namespace {

using drivertest::copyKorvelFixture;
using drivertest::namedVectors;
using drivertest::readFile;
using drivertest::runKorvel;
using drivertest::TempDir;

// The numbers of a matrix file (D exponents).
std::vector<double> values(const std::string& path) {
  std::string text = readFile(path);
  std::replace(text.begin(), text.end(), 'D', 'E');
  std::vector<double> out;
  std::istringstream is(text);
  double v;
  while (is >> v) out.push_back(v);
  return out;
}

struct Case {
  std::string model;               // command file without ".ks8", key prefix of expected.txt
  std::vector<std::string> files;  // matrix files the OU line writes
};

TEST(FreeMeans, ConvergeToTheReferenceSolution) {
  const std::vector<Case> cases = {
      {"struct_means", {"ty", "tx", "al", "ka"}},
      {"path", {"be", "ga", "ph", "ps", "al", "ka"}},
  };
  const auto expected = namedVectors(std::string(SUITE_TEST_DIR) + "/tests/testdata/free_means/expected.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TempDir dir;
    copyKorvelFixture(dir, "free_means");
    ASSERT_EQ(runKorvel(dir, {c.model + ".ks8", c.model + ".out"}), 0);
    const std::string report = readFile(dir.file(c.model + ".out"));
    EXPECT_EQ(report.find("has not converged"), std::string::npos);
    EXPECT_NE(report.find("Number of Iterations ="), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Minimum Fit Function Chi-Square = ([0-9.]+))")));
    const std::string key = c.model == "path" ? "path" : "struct";
    const double chisq = expected.at(key + ".chisq").front();
    EXPECT_NEAR(std::stod(m[1].str()), chisq, 1e-3 * chisq);
    for (const std::string& f : c.files) {
      const std::vector<double> want = expected.at(key + "." + f), got = values(dir.file(f + ".dat"));
      ASSERT_EQ(got.size(), want.size()) << f;
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << f << " value " << i + 1;
    }
  }
}

}  // namespace
}  // namespace korvel
