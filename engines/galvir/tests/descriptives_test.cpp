// The descriptive reports: tau-c, Spearman and canonical correlations of ordinal pairs, the
// tests of marginal homogeneity, the correlogram, the bivariate fit tables (BTS file), the
// response patterns (FREQ file), the missing data map, the lag step, normal scores, the
// ordinal-by-continuous summaries and the number packer of the equation printers.
// Reference values: testdata/descriptives/reference.R (R with MASS, polycor, mvtnorm).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "moments/descriptives.h"
#include "moments/driver.h"
#include "moments/frequencies.h"
#include "moments/ordinal.h"
#include "moments/patterns.h"
#include "passes/lags.h"
#include "passes/moments.h"
#include "print/equations.h"
#include "state.h"
#include "report_state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "descriptives";

std::map<std::string, std::vector<double>> reference() {
  std::map<std::string, std::vector<double>> ref;
  std::ifstream in(kData / "reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    double v = 0.0;
    while (s >> v) ref[key].push_back(v);
  }
  return ref;
}

using galvir::testsupport::slurp;

// The report line that starts with `head` (empty when there is none).
std::string lineStarting(const std::string& text, const std::string& head) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(head, 0) == 0) return line;
  return std::string();
}

// Numbers of a line after its first `skip` characters ("(" and ")" read as blanks).
std::vector<double> numbers(std::string line, size_t skip = 0) {
  line = line.substr(std::min(skip, line.size()));
  for (char& c : line)
    if (c == '(' || c == ')' || c == '|' || c == '=') c = ' ';
  std::istringstream s(line);
  std::vector<double> v;
  std::string word;
  while (s >> word) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

using galvir::testsupport::Report;

// A folder with the data files and one run of the program over a command file.
class DescriptiveRun : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* f : {"housing.dat", "lh.dat", "bts.dat"}) fs::copy_file(kData / f, dir_ / f);
  }
  void data(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  int run(const std::string& commands) {
    galvir::testsupport::writeText(dir_ / "job.gv2", commands);
    State st;
    const int status = galvir::galvirMain(st, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string()});
    report_ = slurp(dir_ / "job.out");
    return status;
  }
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  std::string report_;
};

// Cases of a table of counts, one "row column" line per case.
std::string tableCases(int k, const std::vector<int>& counts) {
  std::string s;
  for (int q = 0; q < static_cast<int>(counts.size()); ++q)
    for (int c = 0; c < counts[static_cast<size_t>(q)]; ++c)
      s += std::to_string(q / k + 1) + " " + std::to_string(q % k + 1) + "\n";
  return s;
}

TEST_F(DescriptiveRun, OrdinalMatrixKinds) {
  auto ref = reference();
  struct Case {
    const char* ma;
    const char* title;
    const char* key;
  };
  const Case cases[] = {{"TM", "Correlation Matrix (Kendall's Tauc)", "housing_tauc"},
                        {"RM", "Correlation Matrix (Spearman's Rank)", "housing_spearman"},
                        {"OM", "Correlation Matrix (Optimal Scores)", "housing_om"}};
  for (const Case& c : cases) {
    ASSERT_EQ(run(std::string("Housing\nDA NI=2\nLA\nSAT INFL\nRA FI=housing.dat\nOR ALL\nOU MA=") + c.ma + "\n"), 0)
        << report_;
    const size_t at = report_.find(c.title);
    ASSERT_NE(at, std::string::npos) << report_;
    const std::string row = lineStarting(report_.substr(at), "     INFL");
    const std::vector<double> v = numbers(row, 10);
    ASSERT_EQ(v.size(), 2u) << row;
    EXPECT_NEAR(v[0], ref[c.key][0], 0.0005) << c.ma;
    EXPECT_DOUBLE_EQ(v[1], 1.0) << c.ma;
  }
  // the patterns of the all-ordinal data: 9, the most frequent (Low, Low) first
  const std::string freq = slurp(dir_ / "housing.FREQ");
  EXPECT_EQ(freq.substr(0, freq.find('\n')), "     282        1   1");
  EXPECT_EQ(std::count(freq.begin(), freq.end(), '\n'), 9);
  EXPECT_NE(report_.find(" There are 9 distinct response patterns, see FREQ-file.\n The 9 most common patterns are :\n"
                         "     282         1    1\n"),
            std::string::npos)
      << report_;  // without a matrix the run ends after the univariate output and the patterns
  fs::remove(dir_ / "housing.FREQ");
  ASSERT_EQ(run("Housing\nDA NI=2\nLA\nSAT INFL\nRA FI=housing.dat\nOR ALL\nOU\n"), 0) << report_;
  EXPECT_EQ(slurp(dir_ / "housing.FREQ"), freq);
}

TEST_F(DescriptiveRun, HomogeneityTests) {
  auto ref = reference();
  // A and B: the 3 x 3 table; C has 4 categories; D and E the 2 x 2 table
  const std::vector<int> t3{20, 5, 3, 10, 30, 5, 2, 8, 17};
  const std::vector<int> t2{68, 9, 3, 20};
  std::istringstream ab(tableCases(3, t3)), de(tableCases(2, t2));
  std::string rows, x, y;
  int c = 0;
  while (ab >> x >> y) {
    std::string d, e;
    de >> d >> e;
    rows += x + " " + y + " " + std::to_string(c % 4 + 1) + " " + d + " " + e + "\n";
    ++c;
  }
  data("ht.dat", rows);
  ASSERT_EQ(run("Homogeneity\nDA NI=5\nLA\nA B C D E\nRA FI=ht.dat\nOR ALL\nHT A C B\nHT D E\nOU MA=PM\n"), 0)
      << report_;
  EXPECT_NE(report_.find(" F_A_T_A_L  E_R_R_O_R: Homogeneity Test can not be Performed for        A and        C\n"
                         "                       Number of Categories are not Equal.\n"),
            std::string::npos)
      << report_;
  const std::vector<double> v3 = numbers(lineStarting(report_, "        A vs.        B"), 22);
  ASSERT_EQ(v3.size(), 3u) << report_;
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(v3[k], ref["ht_3x3"][k], 0.0005);
  const std::vector<double> v2 = numbers(lineStarting(report_, "        D vs.        E"), 22);
  ASSERT_EQ(v2.size(), 3u) << report_;
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(v2[k], ref["ht_2x2"][k], 0.0005);
}

TEST_F(DescriptiveRun, CorrelogramOfASeries) {
  auto ref = reference();
  ASSERT_EQ(run("Series\nDA NI=1\nLA\nLH\nRA FI=lh.dat\nCG LH\nOU MA=CM\n"), 0) << report_;
  const size_t at = report_.find(" Autocorrelations for LH\n");
  ASSERT_NE(at, std::string::npos) << report_;
  std::istringstream in(report_.substr(at));
  std::string line;
  std::vector<std::vector<double>> lags;
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line, "  Lag Autocorr     t-value  Box-Pierce     P-Value   Ljung-Box     P-Value");
  std::getline(in, line);
  while (std::getline(in, line) && !numbers(line).empty() && line.find("(P =") != std::string::npos)
    lags.push_back(numbers(line));
  ASSERT_EQ(lags.size(), 12u) << report_;  // 48 values: lags 1 .. 12
  for (size_t k = 0; k < 12; ++k) EXPECT_NEAR(lags[k][1], ref["lh_r"][k], 0.0005) << "lag " << k + 1;
  EXPECT_NEAR(lags[0][2], ref["lh_t1"][0], 0.0005);
  EXPECT_NEAR(lags[11][3], ref["lh_q12"][0], 0.0005);
  EXPECT_NEAR(lags[11][5], ref["lh_q12"][1], 0.0005);
}

TEST_F(DescriptiveRun, FailedTestOfBivariateNormalityGoesToTheBtsFile) {
  auto ref = reference();
  ASSERT_EQ(run("Fit\nDA NI=2\nLA\nA B\nRA FI=bts.dat\nOR ALL\nOU MA=PM\n"), 0) << report_;
  EXPECT_NE(report_.find(" W_A_R_N_I_N_G: Underlying bivariate normality may not hold, see BTS-file\n"),
            std::string::npos)
      << report_;
  const std::string bts = slurp(dir_ / "bts.BTS");
  // the rows are the categories of the pair's later variable
  EXPECT_EQ(bts.substr(0, bts.find('\n')), "Bivariate Table for B vs A");
  // the tables one after the other: their rows (three categories) and column sums
  auto table = [&](const std::string& title) {
    std::vector<double> cells;
    const size_t at = bts.find(title);
    std::istringstream in(at == std::string::npos ? std::string() : bts.substr(at));
    std::string line;
    for (int k = 0; k < 3; ++k) std::getline(in, line);
    for (int r = 0; r < 3 && std::getline(in, line); ++r)
      for (const double v : numbers(line, 8)) cells.push_back(v);
    std::getline(in, line);
    std::getline(in, line);
    for (const double v : numbers(line, 10)) cells.push_back(v);
    return cells;  // 3 x (3 cells + row sum), then 3 column sums and the total
  };
  const std::vector<double> observed = table("Observed Frequencies");
  ASSERT_EQ(observed.size(), 16u) << bts;
  EXPECT_EQ(observed[0], 40.0);
  EXPECT_EQ(observed[15], 160.0);
  const std::vector<double> expected = table("Expected Frequencies");
  ASSERT_EQ(expected.size(), 16u) << bts;
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(expected[k / 3 * 4 + k % 3], ref["bts_expected"][k], 0.05);
  const std::vector<double> lr = table("LR Contributions");
  ASSERT_EQ(lr.size(), 16u) << bts;
  EXPECT_NEAR(lr[15], ref["bts_g2"][0], 0.05);
  EXPECT_NE(bts.find("Standardized Residuals"), std::string::npos);
  EXPECT_NE(bts.find("GF Contibutions"), std::string::npos);
}

TEST_F(DescriptiveRun, MissingDataMapWithoutAMatrix) {
  // 10 cases: 6 complete, 3 without B, 1 without both
  data("m.dat", "1 2\n2 3\n3 1\n4 4\n5 2\n6 1\n7 9\n8 9\n1 9\n9 9\n");
  ASSERT_EQ(run("Map\nDA NI=2 MI=9\nLA\nA B\nRA FI=m.dat\nOU\n"), 0) << report_;
  EXPECT_NE(report_.find(" Missing Data Map\n\n Frequency PerCent   Pattern\n"
                         "         6    60.0   F F\n"
                         "         3    30.0   F T\n"
                         "         1    10.0   T T\n"),
            std::string::npos)
      << report_;
}

TEST_F(DescriptiveRun, LagsAndNormalScoresThroughTheProgram) {
  data("x.dat", "1 0\n2 1\n3 0\n4 1\n5 0\n6 1\n7 0\n8 1\n");
  // a lag of 2 under listwise deletion: 6 of the 8 cases remain, X2 = 1..6
  ASSERT_EQ(run("Lag\nDA NI=2\nLA\nX B\nRA FI=x.dat\nLG X2 = X 2\nOU MA=CM\n"), 0) << report_;
  EXPECT_NE(report_.find(" Total Sample Size =      6\n"), std::string::npos) << report_;
  // var(1..6) = 3.5 and cov(X, B) = cov(3..8, 0 1 0 1 0 1) = 0.3
  EXPECT_NE(report_.find("       X2      3.500      0.300      3.500\n"), std::string::npos) << report_;
  // normal scores keep an equal 0/1 variable: its mean and variance are those of the data
  ASSERT_EQ(run("Scores\nDA NI=2\nLA\nX B\nRA FI=x.dat\nNS B\nOU MA=CM\n"), 0) << report_;
  EXPECT_NE(report_.find("        B      0.286      0.286\n"), std::string::npos) << report_;  // 2/7
  // the lagged copy of a labelled ordinal variable shows the same labels
  data("o.dat", "1\n2\n1\n2\n2\n1\n2\n1\n");
  ASSERT_EQ(run("Labels\nDA NI=1\nLA\nX\nRA FI=o.dat\nOR X\nCL X 1=lo 2=hi\nLG X2 = X 1\nOU MA=PM\n"), 0)
      << report_;
  EXPECT_NE(report_.find(" The 3 most common patterns are :\n       3        hi   lo\n       3        lo   hi\n"),
            std::string::npos)
      << report_;
  // an unknown name on an HT line stops the problem with a message
  EXPECT_EQ(run("Unknown\nDA NI=2\nLA\nX B\nRA FI=x.dat\nOR ALL\nHT X ZZ\nOU MA=PM\n"), 1);
  EXPECT_NE(report_.find("ERROR CODE 103."), std::string::npos) << report_;
}

TEST_F(DescriptiveRun, BtsAndFreqFilesThatCannotBeOpenedDoNotStopTheReport) {
  for (const char* name : {"bts.BTS", "bts.FREQ"}) {
    fs::create_directory(dir_ / name);  // a folder that is not empty cannot be replaced
    galvir::testsupport::writeText(dir_ / name / "keep", "x");
  }
  ASSERT_EQ(run("Fit\nDA NI=2\nLA\nA B\nRA FI=bts.dat\nOR ALL\nOU MA=PM\n"), 0) << report_;
  EXPECT_NE(report_.find(" Correlation Matrix"), std::string::npos) << report_;
  EXPECT_EQ(report_.find("see BTS-file"), std::string::npos) << report_;
  EXPECT_EQ(report_.find("distinct response patterns"), std::string::npos) << report_;
  EXPECT_TRUE(fs::is_directory(dir_ / "bts.BTS"));
}

TEST(Patterns, OrdinalFactorAnalysisFiles) {
  const fs::path dir = fs::path(::testing::TempDir()) / "galvir_patterns_fa";
  fs::create_directories(dir);
  const struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removed{dir};
  Report r;
  State& st = r.st;
  st.curdir.text = dir.string() + "/";
  st.efap.iml = 1;  // NOR
  galvir::MomentWork& mw = st.mw;
  mw.nvar = 2;
  mw.maxcat = 2;
  mw.kind = {-2, -2};
  mw.catValues = {1, 1, 2, 2};  // category k of variable i at (i-1) + 2(k-1)
  st.para.ni = 2;
  galvir::Pass& p = st.pass;
  p.width = 2;
  const double m = st.para.xmiss;
  p.store = {1, 2, 2, 2, 1, 2, m, 1, 2, 2, 2, 2};
  p.stored = 6;
  p.catLabels = {{"  lo", "  hi"}, {"  no", " yes"}};
  galvir::fdata(st, (dir / "d.raw").string());
  const std::string text = r.text();
  st.units.closeAll();
  // FREQ: (2, 2) three times, (1, 2) twice, (missing, 1) once
  EXPECT_EQ(slurp(dir / "d.FREQ"), "       3       hi yes\n       2       lo yes\n       1        *  no\n");
  for (const char* f : {"d.NOR", "BIVFITS.NOR", "MULFITS.NOR"}) EXPECT_TRUE(fs::exists(dir / f)) << f;
  // the work file: the complete patterns with their frequencies and category indices
  EXPECT_FALSE(fs::exists(dir / "PSCRATCH"));  // in the run's scratch folder
  const std::string bytes = slurp(st.scratch.file("PSCRATCH"));
  ASSERT_EQ(bytes.size(), 4u + 8u + 4u);
  auto i32 = [&](size_t at) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  EXPECT_EQ(i32(0), 2);
  EXPECT_EQ(i32(4), 3);
  EXPECT_EQ(i32(8), 2);
  EXPECT_EQ(bytes.substr(12), std::string("\x02\x02\x01\x02"));
  EXPECT_EQ(st.ioun.cases, 5.0);
  EXPECT_NE(text.find(" Note: 1 cases with missing or uncategorized values are left out"), std::string::npos);
  EXPECT_EQ(st.efap.imr, 0);  // the full-information analysis was asked for
}

TEST(MissingDataMap, PatternsAboveThirtyTwoBitsKeepTheirOrder) {
  Report r;
  State& st = r.st;
  st.para.ni = 31;
  st.pass.width = 31;
  std::vector<double> c1(31, 1.0), c2(31, 1.0), c3(31, 1.0);
  c2[30] = st.para.xmiss;  // only the last variable: the largest pattern
  c3[0] = st.para.xmiss;
  for (const auto* c : {&c2, &c3, &c1, &c2}) st.pass.store.insert(st.pass.store.end(), c->begin(), c->end());
  st.pass.stored = 4;
  galvir::miscat(st);
  const std::string text = r.text();
  const size_t a = text.find("         1    25.0   F F");
  const size_t b = text.find("         1    25.0   T F");
  const size_t c = text.find("         2    50.0   F F F");
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << text;
}

TEST(Lags, LagOfTwoOnFiveCases) {
  for (const int listwise : {0, 1}) {
    Report r;
    State& st = r.st;
    st.para.ni = 2;
    st.para.tr = listwise;
    st.prob.labels = {"       X", "      X2"};
    galvir::Pass& p = st.pass;
    p.column = {1, 2};
    p.width = 2;
    p.type = {0, 0};
    const double m = st.para.xmiss;
    p.store = {1, m, 2, m, 3, m, 4, m, 5, m};
    p.stored = 5;
    st.prob.program = {6, 5, 2, 1, 2};  // X2 = X two cases earlier
    st.lags = {1, 2, 0};
    galvir::checklag(st);
    if (listwise == 1) {
      EXPECT_EQ(p.stored, 3);
      EXPECT_EQ(p.store, (std::vector<double>{3, 1, 4, 2, 5, 3}));
      EXPECT_EQ(st.lagvar.lost, 2);
      EXPECT_EQ(st.para.no, 3);
    } else {
      EXPECT_EQ(p.stored, 5);
      EXPECT_EQ(p.store, (std::vector<double>{1, m, 2, m, 3, 1, 4, 2, 5, 3}));
      EXPECT_EQ(p.missing[1], 2.0);  // the pair (X2, X) misses two cases
    }
    EXPECT_DOUBLE_EQ(p.sumValues[1], listwise == 1 ? 6.0 : 6.0);
  }
}

TEST(Lags, DifferencesAndOrdinalSources) {
  Report r;
  State& st = r.st;
  st.para.ni = 4;
  st.para.tr = 0;
  st.prob.labels = {"       Y", "      D1", "      D2", "       L"};
  galvir::Pass& p = st.pass;
  p.column = {1, 2, 3, 4};
  p.width = 4;
  p.type = {-3, 0, 0, 0};
  const double m = st.para.xmiss;
  p.store = {1, 0, 0, 0, 3, 0, 0, 0, m, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  p.stored = 6;
  st.prob.program = {8, 5, 1, 2, 2, 6, 5, 4, 1, 1};  // D1, D2 = differences of Y; L = Y lagged once
  st.lags = {2, 1, 2};
  galvir::checklag(st);
  std::vector<double> d1, d2, l;
  for (int c = 0; c < 6; ++c) {
    d1.push_back(p.store[static_cast<size_t>(c * 4 + 1)]);
    d2.push_back(p.store[static_cast<size_t>(c * 4 + 2)]);
    l.push_back(p.store[static_cast<size_t>(c * 4 + 3)]);
  }
  // a missing value in case 3 makes the differences of cases 3 and 4 missing
  EXPECT_EQ(d1, (std::vector<double>{m, 2, m, m, 0, -1}));
  EXPECT_EQ(d2, (std::vector<double>{m, m, m, m, m, -1}));
  EXPECT_EQ(l, (std::vector<double>{m, 1, 3, m, 2, 2}));
  // the lagged copy of an ordinal variable is ordinal with the values it received
  EXPECT_EQ(p.type[3], -3);
  EXPECT_EQ(p.catValues[3][0], 1.0f);
  EXPECT_EQ(p.catFreq[3][1], 2.0f);
}

TEST(NormalScores, EqualZeroOneVariableKeepsItsValuesAndOneValueIsLeftAlone) {
  const double m = -999999.0;
  std::vector<double> cases{0, 7, 1, 7, m, 7, 1, 7, 0, 7};
  double low = 0.0, high = 0.0;
  galvir::nssub(cases, 5, 2, 0, m, false, low, high);
  const std::vector<double> want{0, 1, m, 1, 0};
  for (size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(cases[c * 2], want[c], 1e-12);
  EXPECT_NEAR(low, 0.0, 1e-12);
  EXPECT_NEAR(high, 1.0, 1e-12);
  galvir::nssub(cases, 5, 2, 1, m, false, low, high);
  for (size_t c = 0; c < 5; ++c) EXPECT_EQ(cases[c * 2 + 1], 7.0);
  // weights count in the frequencies: weighted 0 (3) and 1 (1): the scores -phi(z)/p etc.
  std::vector<double> w{0, 3, 1, 1};
  galvir::nssub(w, 2, 2, 0, m, true, low, high);
  // two values keep their mean 0.25 and variance: rescaled back onto 0 and 1
  EXPECT_NEAR(w[0], 0.0, 1e-12);
  EXPECT_NEAR(w[2], 1.0, 1e-12);
}

TEST(NormalScores, CategoryScores) {
  std::vector<double> s(2);
  galvir::testscr(2, std::vector<float>{1.0f, 1.0f}, s);
  EXPECT_EQ(s, (std::vector<double>{0.0, 9.0}));
  // a weighted frequency of 2.7 counts two ranks and divides by 2.7
  galvir::testscr(2, std::vector<float>{2.7f, 1.0f}, s);
  // ranks 1 and 2 of N = 3.7 (testdata/descriptives/scores.py)
  EXPECT_NEAR(s[0], -0.18896303503884804, 1e-7);  // the quantile function's accuracy
  // 100000 ranks: each category's sum in one step (the ranks near 0 and N one by one), to 1e-9
  std::vector<double> big(3);
  galvir::testscr(3, std::vector<float>{20000.0f, 50000.0f, 30000.0f}, big);
  const std::vector<double> want{-1.39971423463525, -0.135447727378665, 1.15918903538794};
  for (size_t q = 0; q < 3; ++q) EXPECT_NEAR(big[q], want[q], 1e-9) << q;
  galvir::MomentWork mw;
  mw.nvar = 2;
  mw.maxcat = 3;
  mw.kind = {-2, -3};
  galvir::layoutCells(mw);
  auto d1 = galvir::pairBlock(mw, 1), d2 = galvir::pairBlock(mw, 3);
  d1[0] = d1[1] = 1.0f;
  d2[0] = 0.0f;  // an empty category scores 0
  d2[1] = 4.0f;
  d2[2] = 4.0f;
  galvir::cmpnsc(mw);
  EXPECT_NEAR(mw.scores[0], -std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(mw.scores[2], std::sqrt(0.5), 1e-6);
  EXPECT_EQ(mw.scores[1], 0.0f);
  EXPECT_LT(mw.scores[3], 0.0f);
  EXPECT_NEAR(mw.scores[3], -mw.scores[5], 1e-6);
}

TEST(Patterns, WeightsAndTheSelectionSortOrder) {
  // weights 0.5 and 1.5 on two equal cases give 2; a single case of weight 0.7 gives 0
  const std::vector<double> weighted{1, 2, 0.5, 3, 1, 0.7, 1, 2, 1.5};
  galvir::ResponsePatterns p = galvir::patterns(3, 3, 2, weighted, true);
  EXPECT_EQ(p.freq, (std::vector<long long>{2, 0}));
  EXPECT_EQ(p.values, (std::vector<double>{1, 2, 3, 1}));
  // frequencies in order of first appearance 1 3 1 3 2: the selection sort exchanges
  galvir::ResponsePatterns q;
  q.nv = 1;
  q.values = {10, 20, 30, 40, 50};
  q.freq = {1, 3, 1, 3, 2};
  galvir::sortfd(q);
  EXPECT_EQ(q.freq, (std::vector<long long>{3, 3, 2, 1, 1}));
  EXPECT_EQ(q.values, (std::vector<double>{20, 40, 50, 10, 30}));
  q.values = {10, 20, 30};
  q.freq = {1, 1, 2};
  galvir::sortfd(q);  // 30 moves to the front, 10 to its place
  EXPECT_EQ(q.values, (std::vector<double>{30, 20, 10}));
  // many ties among few frequencies, against the selection sort itself: at each position the
  // first largest frequency from there on, exchanged with the pattern at the position
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + next(60);
    const uint32_t levels = 1 + next(6);
    galvir::ResponsePatterns r;
    r.nv = 1;
    for (size_t k = 0; k < n; ++k) {
      r.values.push_back(static_cast<double>(k));
      r.freq.push_back(static_cast<long long>(next(levels)));
    }
    std::vector<double> values = r.values;
    std::vector<long long> freq = r.freq;
    for (size_t k = 0; k < n; ++k) {
      size_t best = k;
      for (size_t m = k + 1; m < n; ++m)
        if (freq[m] > freq[best]) best = m;
      std::swap(freq[k], freq[best]);
      std::swap(values[k], values[best]);
    }
    galvir::sortfd(r);
    ASSERT_EQ(r.values, values) << "round " << round;
    ASSERT_EQ(r.freq, freq) << "round " << round;
  }
}

TEST(OrdinalCorrelations, ClosedForms) {
  // 2 x 2: tau-c = 4(ad - bc)/N^2
  const std::vector<float> t{10, 5, 3, 12};
  EXPECT_NEAR(galvir::tauc(30.0, 2, 2, t), 4.0 * (120 - 15) / 900.0, 1e-12);
  // an empty column has rank 0 and leaves the running total alone
  std::vector<float> ranks(3);
  galvir::rank(3, std::vector<float>{2, 0, 3}, ranks);
  EXPECT_EQ(ranks, (std::vector<float>{1.5f, 0.0f, 4.0f}));
  // a perfectly associated table: the canonical correlation is 1 (pchor clamps it)
  double out = 0.0;
  EXPECT_NEAR(std::fabs(galvir::cacorr(2, 2, std::vector<float>{10, 0, 0, 10}, out)), 1.0, 1e-9);
  // a negative association takes the sign of the normal-score correlation
  EXPECT_LT(galvir::cacorr(3, 2, std::vector<float>{1, 9, 5, 5, 9, 1}, out), 0.0);
}

TEST(Homogeneity, SingularCovarianceIsNotComputed) {
  int ierr = 0;
  // no off-diagonal counts: the margin differences have no variance
  galvir::csht(2, std::vector<float>{5, 0, 0, 5}, ierr);
  EXPECT_NE(ierr, 0);
}

TEST(Correlogram, LagsWithoutSpreadAndShortSeries) {
  Report r;
  const double m = r.st.para.xmiss;
  // every second value of the column (stride 2); the missing value closes up: 1 1 1 1 1 1 1 2
  const std::vector<double> column{1, 0, 1, 0, m, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 2, 0};
  galvir::crgram(r.st, 9, 2, column, "  S");
  // lag 1: X(1..7) has no spread; lag 2: neither segment has
  EXPECT_NE(r.text().find(" Autocorrelations for S\n"), std::string::npos);
  EXPECT_NE(r.text().find("------\n    1     n.a.\n    2     n.a.\n"), std::string::npos) << r.text();
  Report few;
  galvir::crgram(few.st, 3, 1, std::vector<double>{1, 2, 3}, "T");
  EXPECT_EQ(few.text().substr(few.text().size() - 75), "  " + std::string(72, '-') + "\n");
}

TEST(Homogeneity, PairWithoutVarianceShowsNotAvailable) {
  Report r;
  galvir::MomentWork mw;
  mw.nvar = 2;
  mw.kind = {-2, -2};
  mw.names = {"       A", "       B"};
  galvir::layoutCells(mw);
  auto b = galvir::pairBlock(mw, 2);
  b[0] = 5.0f;
  b[3] = 5.0f;
  galvir::homtab(r.st, mw, {{-1, 1}, {2, 2}});
  EXPECT_NE(r.text().find("        A vs.        B    n.a.    1     n.a.\n"), std::string::npos) << r.text();
}

TEST(Bivtab, CategoriesWithoutSpreadAreDropped) {
  Report r;
  State& st = r.st;
  st.tech.bt = 0;
  galvir::MomentWork mw;
  mw.nvar = 2;
  mw.maxcat = 3;
  mw.kind = {-3, 0};
  mw.names = {"       O", "       C"};
  mw.moments = {0, 10.0, 0, 1.0, 0, 0, 0, 0};
  galvir::layoutCells(mw);
  auto b = galvir::pairBlock(mw, 2);
  // category 1: deviations -1, 1; category 2: one case; category 3: two equal values
  const std::vector<float> cells{0, 2, 2, 0.5f, 0.25f, 1, 4, 8, 2};
  std::copy(cells.begin(), cells.end(), b.begin());
  galvir::bivtab(st, mw, {{"   1", "   2", "   3"}, {}});
  EXPECT_EQ(b[2], 2.0f);
  EXPECT_EQ(b[5], 0.0f);
  EXPECT_EQ(b[8], 0.0f);
  const std::string text = r.text();
  EXPECT_NE(text.find("    1                   2          10.000        1.414\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    3                   2          12.000        0.000 W_A_R_N_I_N_G: Category    3 has been "
                      "deleted in the computation\n of the polyserial correlation because of zero within variance. "
                      "ERROR CODE 204.\n"),
            std::string::npos)
      << text;
}

TEST(Names, BesideTheDataFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.b.dat", "a.b.FIT"}, {"data", "FIT"}, {"dir.v2/data", "FIT"}, {"dir/x.raw", "dir/x.FIT"}};
  for (const auto& [data, fit] : cases) EXPECT_EQ(galvir::besideDataFile(data, "FIT"), fit) << data;
}

TEST(Packer, NumbersAndWidth) {
  EXPECT_EQ(galvir::packedNumber(0.000123, 3), "0.000123");
  EXPECT_EQ(galvir::packedNumber(0.9999, 2), "1.00");
  EXPECT_EQ(galvir::packedNumber(0.999636, 3), "1.000");  // a slope of lm 0.99964, not "01.000"
  EXPECT_EQ(galvir::packedNumber(0.0, 3), "0.0");
  EXPECT_EQ(galvir::packedNumber(0.5, 3), "0.500");
  EXPECT_EQ(galvir::packedNumber(-2.25, 2), "-2.25");
  EXPECT_EQ(galvir::packedNumber(12.0, 0), "12");
  EXPECT_NE(galvir::packedNumber(1.5e-7, 3).find('E'), std::string::npos);
  for (const int width : {79, 120}) {
    std::string line;
    int counter = width - 3;
    EXPECT_EQ(galvir::pck(line, counter, "", 1.5, 2, 0, width), 0);  // "1.50" ends at the last column
    EXPECT_EQ(counter, width + 1);
    counter = width - 2;
    EXPECT_EQ(galvir::pck(line, counter, "", 1.5, 2, 0, width), 1);
    EXPECT_EQ(counter, width - 2);
    counter = 1;
    EXPECT_EQ(galvir::pck(line, counter, "   ALPHA", 0.0, 0, 8, width), 0);
    EXPECT_EQ(line.substr(0, 5), "ALPHA");
  }
}

TEST(Packer, EquationsWrapAtTheLineWidth) {
  for (const int wp : {1, 0}) {
    Report r;
    r.st.para.wp = wp;
    r.st.chrset.codes[2] = '2';
    const std::vector<double> v(12, -0.5), se(12, 0.1);
    std::vector<std::string> names;
    for (int k = 1; k <= 12; ++k) names.push_back("     X" + std::to_string(k));
    galvir::lprt(r.st, 1.25, v, se, 0.3, "       Y", names, 12, {}, 1, 3);
    const std::string text = r.text();
    std::istringstream in(text);
    std::string line;
    size_t longest = 0;
    while (std::getline(in, line)) longest = std::max(longest, line.size());
    EXPECT_LE(longest, static_cast<size_t>(wp == 1 ? 80 : 121)) << text;
    EXPECT_EQ(text.substr(0, 36), "        Y = 1.250 - 0.500*X1 - 0.500") << text;
    EXPECT_NE(text.find(" + Error, R2 = 0.300"), std::string::npos) << text;
    EXPECT_NE(text.find("(0.1000)"), std::string::npos) << text;  // 0.1 keeps three significant digits
    EXPECT_NE(text.find("-5.000"), std::string::npos) << text;
  }
  Report r;
  galvir::lprt(r.st, 0.0, std::vector<double>{0.25, -1.5}, std::vector<double>{0.05, 0.2}, 0.0, "", {}, 2, {}, 0, 3);
  // each threshold starts after the standard error above the previous one
  EXPECT_EQ(r.text(), " Thresholds: 0.0 1.0 0.250    -1.500\n                    (0.0500)  (0.200)\n\n");
}

}  // namespace
