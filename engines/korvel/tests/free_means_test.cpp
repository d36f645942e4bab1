// Models whose intercepts and latent means are estimated together (TY, TX, ALPHA and KAPPA
// free): they converge to the independent values of testdata/free_means (make_expected.py
// beside it), a structural model with means as well as a small path model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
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
    // the run again from its model file: the same model (one degree of freedom for the path
    // model), the same fit, no dump
    ASSERT_EQ(runKorvel(dir, {c.model + ".MSF", "again.out"}), 0);
    const std::string again = readFile(dir.file(c.model + ".out"));
    ASSERT_TRUE(std::regex_search(again, m, std::regex(R"(Minimum Fit Function Chi-Square = ([0-9.]+))")));
    EXPECT_NEAR(std::stod(m[1].str()), chisq, 1e-3 * chisq);
    if (c.model == "path") { EXPECT_NE(again.find("Degrees of Freedom = 1\n"), std::string::npos); }
    EXPECT_FALSE(std::filesystem::exists(dir.file("DUMP")));
  }
}

// The mediation model with intercepts under ULS and GLS (testdata/ls_means, lavaan's values from
// make_expected.R there): in the matrix language (identity loadings, PHI started at the
// covariances of the x-variables) and in sentences the fit converges within the default
// iteration limit; the estimates, KAPPA among them, are printed as numbers and written to their
// files, and the equations carry lavaan's values to the four printed decimals.
TEST(FreeMeans, LeastSquaresMediationWithIntercepts) {
  const std::string data = std::string(SUITE_TEST_DIR) + "/tests/testdata/ls_means/";
  const auto expected = namedVectors(data + "expected.txt");
  struct Method {
    std::string code, sentence, key;
  };
  for (const Method& me : {Method{"UL", "Unweighted Least Squares", "ULS"},
                           Method{"GL", "Generalized Least Squares", "GLS"}}) {
    SCOPED_TRACE(me.key);
    TempDir dir;
    copyKorvelFixture(dir, "ls_means");
    std::string text = readFile(dir.file("mediation.ks8"));
    text.replace(text.find("ME=UL"), 5, "ME=" + me.code);
    drivertest::writeFile(dir.file("m.ks8"), text);
    ASSERT_EQ(runKorvel(dir, {"m.ks8", "m.out"}), 0);
    const std::string report = readFile(dir.file("m.out"));
    EXPECT_EQ(report.find("has not converged"), std::string::npos);
    const size_t kappa = report.find("         KAPPA");
    ASSERT_NE(kappa, std::string::npos);
    EXPECT_NE(report.find("0.47154", kappa), std::string::npos) << report.substr(kappa, 200);
    EXPECT_EQ(report.find('*', kappa), std::string::npos);
    for (const std::string f : {"be", "ga", "ps", "al", "ka"}) {
      const std::vector<double> want = expected.at(me.key + "." + f), got = values(dir.file(f + ".dat"));
      ASSERT_EQ(got.size(), want.size()) << f;
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4 * std::max(1.0, std::fabs(want[i]))) << f << " value " << i + 1;
    }

    text = readFile(dir.file("mediation.spl"));
    text.replace(text.find("Generalized Least Squares"), 25, me.sentence);
    drivertest::writeFile(dir.file("s.spl"), text);
    ASSERT_EQ(runKorvel(dir, {"s.spl", "s.out"}), 0);
    const std::string sentences = readFile(dir.file("s.out"));
    EXPECT_EQ(sentences.find("has not converged"), std::string::npos) << sentences;
    const auto fixed4 = [](double v) {
      char b[32];
      std::snprintf(b, sizeof b, "%.4f", v);
      return std::string(b);
    };
    const auto& al = expected.at(me.key + ".al");
    const auto& ga = expected.at(me.key + ".ga");
    const auto& ps = expected.at(me.key + ".ps");
    const std::string reaction = " reaction = " + fixed4(al[0]) + "  + " + fixed4(expected.at(me.key + ".be")[1]) +
                                 "*pmi + " + fixed4(ga[0]) + "*cond, Errorvar.= " + fixed4(ps[0]);
    const std::string pmi = "      pmi = " + fixed4(al[1]) + "  + " + fixed4(ga[1]) + "*cond, Errorvar.= " + fixed4(ps[2]);
    EXPECT_NE(sentences.find(reaction), std::string::npos) << reaction << "\n" << sentences;
    EXPECT_NE(sentences.find(pmi), std::string::npos) << pmi;
  }
}

}  // namespace
}  // namespace korvel
