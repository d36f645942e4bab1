// FA and PC lines on the nine ability tests of the Holzinger-Swineford data (testdata/efa:
// make_data.R writes hs.raw; the reference values are those that the shared library's
// testdata/efa/holzinger_efa.R prints into holzinger_efa.out): factanal's
// chi-square and uniquenesses, Bartlett's test in the decision table, the eigenvalues, the
// MINRES title, the system file of a one-factor solution, and the refusal of an ordinal model
// for continuous variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "galvir_test.h"
#include "state.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "efa";

struct Case {
  const char* line;                     // FA or PC line
  std::vector<std::string> expected;    // report lines that must occur
  std::vector<std::string> absent;      // texts that must not occur
};

TEST(FactorAnalysisLines, HolzingerSwineford) {
  const std::vector<Case> cases = {
      // factanal(x, 3): STATISTIC 22.3769, uniquenesses x1 0.5125, x5 0.2429
      {"FA NF=3",
       {" Normal Maximum Likelihood Factor Analysis with 3 Factors",
        " Bartlett-Corrected Chi-Square with 12 Degrees of Freedom = 22.38",
        "       x1      0.488      0.314     -0.389      0.513", " Promax-Rotated Factor Loadings",
        " Factor Correlations", " Reference Variables Factor Loadings Estimated by TSLS"},
       {"NaN", "nan"}},
      // cortest.bartlett: 904.0971 on 36 df; RMSEA sqrt((904.10 - 36)/(301 36)) = 0.283
      {"FA",
       {" Decision Table for Number of Factors",
        "    0        904.10  36    0.000                           0.283",
        "    3         22.38  12    0.034    105.26   7    0.000    0.054"},
       {}},
      // eigen(cor(x))$values: 3.216, 1.639, 1.365, 0.699, 0.584, 0.500, ...
      {"PC",
       {" Principal Component Analysis",
        "Eigenvalue      3.22       1.64       1.37       0.70       0.58       0.50"},
       {"Factor Analysis"}},
      // three eigenvalues of R exceed one
      {"FA MR", {" MINRES Factor Analysis for 3 Factors", " Unrotated Factor Loadings"}, {"Chi-Square with"}},
      // the statistic is factanal's, with Bartlett's correction: never named the minimum of the fit function
      {"FA NF=3", {}, {"Minimum Fit Function"}},
      {"FA NF=1 PO", {" Factor Analysis with POM is only available when all variables are ordinal."},
       {"Unrotated"}},
  };
  for (const Case& c : cases) {
    const galvir::testsupport::Folder folder;
    const fs::path dir = folder.path();
    fs::copy_file(kData / "hs.raw", dir / "hs.raw");
    std::ofstream(dir / "job.gv2", std::ios::binary)
        << "Nine tests\nDA NI=9\nLA\nx1 x2 x3 x4 x5 x6 x7 x8 x9\nRA FI=hs.raw\n" << c.line << "\nOU MA=KM\n";
    galvir::State st;
    EXPECT_EQ(galvir::galvirMain(st, {(dir / "job.gv2").string(), (dir / "job.out").string()}), 0) << c.line;
    std::ifstream in(dir / "job.out");
    std::vector<std::string> lines;
    std::string all;
    for (std::string l; std::getline(in, l);) {
      lines.push_back(l);
      all += l + "\n";
    }
    for (const std::string& e : c.expected)
      EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << c.line << ": " << e << "\n" << all;
    for (const std::string& a : c.absent) EXPECT_EQ(all.find(a), std::string::npos) << c.line << ": " << a;
  }
}

// x2 a copy of x1: the correlation matrix is singular and the two-factor maximum-likelihood
// iterations cannot converge. The run says so and ends with status 1, its matrix file not kept.
TEST(FactorAnalysisLines, NoConvergenceEndsTheRunWithStatusOne) {
  namespace ts = galvir::testsupport;
  const ts::Folder dir;
  std::string data;
  std::istringstream in(ts::slurp(kData / "hs.raw"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> v;
    for (std::string w; words >> w;) v.push_back(w);
    data += v[0] + " " + v[0] + " " + v[2] + " " + v[3] + " " + v[4] + " " + v[5] + "\n";
  }
  ts::writeText(dir.path() / "s.raw", data);
  const ts::JobRun r = ts::runJob(dir.path(), "Singular\nDA NI=6\nLA\nx1 x2 x3 x4 x5 x6\nRA FI=s.raw\nFA NF=2\nOU MA=KM KM=s.km\n");
  EXPECT_EQ(r.status, 1) << r.report;
  EXPECT_NE(r.report.find(" Iterations did not converge for 2 factors.\n"
                          " F_A_T_A_L  E_R_R_O_R: NO FACTOR SOLUTION. PROBLEM NOT COMPLETED.\n"),
            std::string::npos)
      << r.report;
  EXPECT_FALSE(fs::exists(dir.path() / "s.km"));
}

// x2 nearly x1 (testdata/efa/make_heywood.py): x1 and x2 rest on the lower bound of the
// uniquenesses. The iterations' criterion stops short of the maximum (the step of x4 is 0.028 of
// its standard error there); the test of the final point sends them on, with x1 and x2 held, to
// factanal's solution (heywood.R): x4 0.2808, statistic 42.26. The run ends normally with its
// matrix file. (Stopped at the criterion, in the shared library's tests, the point is reported
// as no solution.)
TEST(FactorAnalysisLines, ASolutionShortOfTheMaximumIsFinishedByIteratingOn) {
  namespace ts = galvir::testsupport;
  const ts::Folder dir;
  fs::copy_file(kData / "heywood.raw", dir.path() / "h.raw");
  const ts::JobRun r =
      ts::runJob(dir.path(), "Nine tests\nDA NI=9\nLA\nx1 x2 x3 x4 x5 x6 x7 x8 x9\nRA FI=h.raw\nFA NF=3\nOU MA=KM KM=h.km\n");
  EXPECT_EQ(r.status, 0) << r.report;
  EXPECT_EQ(r.report.find("final point"), std::string::npos) << r.report;
  const size_t table = r.report.find(" Unrotated Factor Loadings");
  ASSERT_NE(table, std::string::npos) << r.report;
  const size_t x4 = r.report.find("\n       x4 ", table);
  ASSERT_NE(x4, std::string::npos) << r.report;
  const std::string line = r.report.substr(x4 + 1, r.report.find('\n', x4 + 1) - x4 - 1);
  EXPECT_EQ(line.substr(line.size() - 6), " 0.281") << line;  // the uniqueness
  EXPECT_NE(r.report.find(" Bartlett-Corrected Chi-Square with 12 Degrees of Freedom = 42.26\n"), std::string::npos)
      << r.report;
  EXPECT_TRUE(fs::exists(dir.path() / "h.km"));
}

// Solutions with uniquenesses on their lower bound 0.005 (make_bound.R writes the data,
// bound_reference.R gives factanal's fits): one factor of four variables (twice), two factors of nine
// with two on the bound, three factors of six with df 0. Each reaches factanal's uniquenesses and
// statistic with status 0, a uniqueness on the bound printed there (with the Heywood warning), and
// every row's squared loadings and uniqueness sum to its unit variance (within the rounding of
// the printed digits). IT= raises or lowers the limit of the iterations: two are too few for
// bound3a.raw (named, status 1).
TEST(FactorAnalysisLines, UniquenessesOnTheirBound) {
  namespace ts = galvir::testsupport;
  struct Bound {
    const char* data;
    int p;
    std::string line;                 // FA line
    int status;
    std::vector<double> uniquenesses;  // factanal's, to 3 decimals ({} when not checked)
    std::string expected;
  };
  const std::vector<Bound> cases = {
      {"bound1.raw", 4, "FA NF=1", 0, {0.005, 0.275, 0.797, 0.840},
       " Bartlett-Corrected Chi-Square with 2 Degrees of Freedom = 20.05\n"},
      // the iterations alone stop short here ("Iterations did not converge for 1 factors")
      {"bound1b.raw", 4, "FA NF=1", 0, {0.128, 0.005, 0.982, 0.957},
       " Bartlett-Corrected Chi-Square with 2 Degrees of Freedom = 55.71\n"},
      {"bound2.raw", 9, "FA NF=2", 0, {0.894, 0.005, 0.928, 0.995, 0.817, 0.695, 0.236, 0.005, 0.738},
       " Bartlett-Corrected Chi-Square with 19 Degrees of Freedom = 106.28\n"},
      {"bound3a.raw", 6, "FA NF=3", 0, {0.630, 0.844, 0.093, 0.005, 0.005, 0.943},
       " Bartlett-Corrected Chi-Square with 0 Degrees of Freedom = 0.76\n"},
      {"bound3a.raw", 6, "FA NF=3 IT=100", 0, {0.630, 0.844, 0.093, 0.005, 0.005, 0.943},
       " Bartlett-Corrected Chi-Square with 0 Degrees of Freedom = 0.76\n"},
      {"bound3b.raw", 6, "FA NF=3", 0, {0.005, 0.413, 0.005, 0.529, 0.561, 0.005},
       " Bartlett-Corrected Chi-Square with 0 Degrees of Freedom = 4.37\n"},
      // the decision table of bound3b.raw: three factors with df 0, then that solution
      {"bound3b.raw", 6, "FA", 0, {0.005, 0.413, 0.005, 0.529, 0.561, 0.005},
       "    3          4.37   0    1.000"},
      {"bound3a.raw", 6, "FA NF=3 IT=2", 1, {},
       " W_A_R_N_I_N_G: The final point is not a solution (not stationary): the step of the uniqueness of"},
      {"bound3a.raw", 6, "FA NF=3 IT=0", 1, {}, " S_Y_N_T_A_X  E_R_R_O_R: IT=0 is refused: IT must be a whole number of 1 or more."},
  };
  for (const Bound& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " " + c.line);
    const ts::Folder dir;
    fs::copy_file(kData / c.data, dir.path() / "d.raw");
    std::string labels;
    for (int i = 1; i <= c.p; ++i) labels += (i > 1 ? " V" : "V") + std::to_string(i);
    const ts::JobRun r = ts::runJob(dir.path(), "Bound\nDA NI=" + std::to_string(c.p) + "\nLA\n" + labels +
                                                    "\nRA FI=d.raw\n" + c.line + "\nOU MA=KM\n");
    EXPECT_EQ(r.status, c.status) << r.report;
    EXPECT_NE(r.report.find(c.expected), std::string::npos) << c.expected << r.report;
    if (c.uniquenesses.empty()) continue;
    EXPECT_EQ(r.report.find("Iterations did not converge"), std::string::npos) << r.report;
    const size_t table = r.report.find(" Unrotated Factor Loadings");
    ASSERT_NE(table, std::string::npos) << r.report;
    for (int i = 1; i <= c.p; ++i) {
      const size_t at = r.report.find("\n       V" + std::to_string(i) + " ", table);
      ASSERT_NE(at, std::string::npos) << r.report;
      std::istringstream row(r.report.substr(at + 10, r.report.find('\n', at + 1) - at - 10));
      std::vector<double> v;
      for (double x; row >> x;) v.push_back(x);
      ASSERT_GE(v.size(), 2U);
      EXPECT_NEAR(v.back(), c.uniquenesses[static_cast<size_t>(i - 1)], 0.0011) << "V" << i;
      double diagonal = v.back();
      for (size_t f = 0; f + 1 < v.size(); ++f) diagonal += v[f] * v[f];
      EXPECT_NEAR(diagonal, 1.0, 0.004) << "V" << i;
      if (c.uniquenesses[static_cast<size_t>(i - 1)] == 0.005) {
        EXPECT_EQ(r.report.find("\n  W_A_R_N_I_N_G: A Heywood case occurred", at + 1), r.report.find('\n', at + 1))
            << "V" << i;
      }
    }
  }
}

int32_t i32At(const std::string& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Every fit of the decision table is tested as a final point (make_pairs.py writes the data,
// factor_pairs.R gives factanal's fits). pair78.raw: the criterion stops the one-factor fit
// short; iterating on reaches factanal's fit from its own start, 726.56, and the start with a
// uniqueness on its bound factanal's best of ten starts, 713.12, the solution; the three- and
// four-factor fits are 17.48 and 6.30; the run ends normally. pair45.raw: the iterations leave the
// five-factor fit with x6 on its bound while the function falls into the space; finished from
// there, from the start and from the four-factor fit, the fits reach factanal's best: 1.80 with
// four factors and 0.24 with five, and the run ends normally.
TEST(FactorAnalysisLines, DecisionTableTestsEveryFit) {
  namespace ts = galvir::testsupport;
  struct Row {
    const char* data;
    int status;
    std::string warning;            // "" none
    std::vector<std::string> rows;  // of the table
  };
  const std::vector<Row> rows = {
      {"pair78.raw", 0, "",
       {"    1        713.12  27    0.000    593.77   9    0.000    0.291\n",
        "    3         17.48  12    0.132    143.36   7    0.000    0.039\n",
        "    4          6.30   6    0.390     11.18   6    0.083    0.013\n"}},
      {"pair45.raw", 0, "",
       {"    4          1.80   6    0.938      7.32   6    0.292    0.000\n",
        "    5          0.24   1    0.622      1.55   5    0.907    0.000\n"}},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.data);
    const ts::Folder dir;
    fs::copy_file(kData / w.data, dir.path() / "d.raw");
    testing::internal::CaptureStdout();
    const ts::JobRun r =
        ts::runJob(dir.path(), "Nine tests\nDA NI=9\nLA\nx1 x2 x3 x4 x5 x6 x7 x8 x9\nRA FI=d.raw\nFA\nOU MA=KM\n", {"-NWIN"});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, w.status) << r.report;
    const size_t table = r.report.find(" Normal Maximum Likelihood Factor Analysis\n\n");
    ASSERT_NE(table, std::string::npos) << r.report;
    for (const std::string& line : w.rows) EXPECT_NE(r.report.find(line, table), std::string::npos) << line << r.report;
    if (w.warning.empty()) {
      EXPECT_EQ(r.report.find("W_A_R_N_I_N_G: The final point"), std::string::npos) << r.report;
      EXPECT_EQ(console.find("final point"), std::string::npos) << console;
      continue;
    }
    EXPECT_EQ(r.report.find(" Normal Maximum Likelihood Factor Analysis\n\n W_A_R_N_I_N_G: " + w.warning), table)
        << r.report;
    EXPECT_LT(table, r.report.find(" Decision Table for Number of Factors"));
    EXPECT_NE(console.find(w.warning), std::string::npos) << console;
  }
}

TEST(FactorAnalysisLines, OneFactorSystemFile) {
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  fs::copy_file(kData / "hs.raw", dir / "hs.raw");
  std::ofstream(dir / "job.gv2", std::ios::binary)
      << "Nine tests\nDA NI=9\nLA\nx1 x2 x3 x4 x5 x6 x7 x8 x9\nRA FI=hs.raw\nFA NF=1 FS\nOU MA=KM\n";
  galvir::State st;
  ASSERT_EQ(galvir::galvirMain(st, {(dir / "job.gv2").string(), (dir / "job.out").string()}), 0);
  // the solution's work file lies in the run's scratch folder (removed with the state), not
  // beside the command file
  EXPECT_FALSE(fs::exists(dir / "temp.msf"));
  std::ifstream in(st.scratch.file("temp.msf"), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string b = s.str();
  constexpr size_t p = 9;
  ASSERT_EQ(b.size(), 612 + 60 * (p + 1 + p * (p + 1) / 2) + 4 * p);
  EXPECT_EQ(i32At(b, 216), 9);   // p
  EXPECT_EQ(i32At(b, 224), 1);   // k
  EXPECT_EQ(i32At(b, 228), 301); // N
  // factanal(x, 1)$loadings: x4 0.8477; its unique variance 1 - 0.8477^2
  double l4 = 0.0, psi4 = 0.0, phi = 0.0;
  for (size_t g = 0; g < p + 1 + p * (p + 1) / 2; ++g) {
    const size_t at = 612 + 60 * g;
    double v;
    std::memcpy(&v, b.data() + at + 20, 8);
    const int m = i32At(b, at + 8), i = i32At(b, at + 12), j = i32At(b, at + 16);
    if (m == 2 && i == 4) l4 = v;
    if (m == 7 && i == 4 && j == 4) psi4 = v;
    if (m == 5) phi = v;
  }
  EXPECT_NEAR(std::fabs(l4), 0.847681, 0.01);
  EXPECT_NEAR(psi4, 1.0 - 0.847681 * 0.847681, 0.01);
  EXPECT_EQ(phi, 1.0);
}

}  // namespace
