// The pieces of the missing-data step: pattern order and the summary-or-rows rule of the
// pattern files, the pattern moments by sweeping, and the keyword pass.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "input/raw_data.h"
#include "missing/em.h"
#include "missing/msemparser.h"
#include "missing/patterns.h"
#include "output/messages.h"
#include "shared/packed.h"
#include "state.h"

namespace korvel {
namespace {

using drivertest::readFile;
using drivertest::TempDir;

constexpr double M = -9.0;  // the missing-value code of these tests

class MissingUnits : public ::testing::Test {
protected:
  void SetUp() override {
    st.units.setConsole(&in, &console);
    st.units.open(3, dir.file("report.out"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.lunits.report = 3;
    st.lunits.console = 0;
    st.curdir.text = dir.path().string() + "/";
  }
  // the cases of one group in "for87.tmp", then the pattern step on all their variables
  PatternResult patternsOf(const std::vector<std::vector<double>>& cases) {
    st.units.open(87, dir.file("for87.tmp"), engines::UnitTable::Form::Binary,
                  engines::UnitTable::Status::Replace);
    for (const auto& c : cases)
      for (double v : c) st.units.writer(87).f64(v);
    PatternSource src;
    src.records = static_cast<int64_t>(cases.size());
    src.ninput = static_cast<int>(cases.front().size());
    for (int j = 1; j <= src.ninput; ++j) src.columns.push_back(j);
    src.code = M;
    PatternResult r;
    EXPECT_EQ(patterns(st, src, r), 0);
    return r;
  }
  std::string file(int unit) {
    st.units.flush(unit);
    return readFile(dir.file("for" + std::to_string(unit) + ".tmp"));
  }
  std::string report() {
    st.units.flush(3);
    return readFile(dir.file("report.out"));
  }

  TempDir dir;
  std::istringstream in;
  std::ostringstream console;
  State st;
};

// Complete pattern first, then the incomplete ones in ascending order of their strings
// ('1' marks a missing value); a case missing everything is dropped.
TEST_F(MissingUnits, PatternsComeInStringOrder) {
  const PatternResult r = patternsOf({{M, 2, 3}, {1, 2, M}, {M, M, 3}, {1, M, M}, {1, 2, 3},
                                      {M, 2, M}, {M, M, M}, {1, M, 3}, {1, 2, M}, {4, 5, 6}});
  EXPECT_EQ(r.cases, 9);
  EXPECT_EQ(r.counts, (std::vector<int64_t>{2, 2, 1, 1, 1, 1, 1}));
  EXPECT_NEAR(r.fractionObserved, 1.0 - 10.0 / 27.0, 1e-15);
  const std::string counts = file(91);
  ASSERT_EQ(counts.size(), 4u * 9);
  EXPECT_EQ(drivertest::i32At(counts, 0), 7);
  EXPECT_EQ(drivertest::i32At(counts, 4), 9);
  // indicators: 111, then the patterns 001, 010, 011, 100, 101, 110 as missing marks
  const std::vector<std::vector<int>> observed = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 0},
                                                  {0, 1, 1}, {0, 1, 0}, {0, 0, 1}};
  const std::string ind = file(95);
  ASSERT_EQ(ind.size(), 4u * 21);
  for (size_t p = 0; p < 7; ++p)
    for (size_t j = 0; j < 3; ++j)
      EXPECT_EQ(drivertest::i32At(ind, 4 * (3 * p + j)), observed[p][j]) << p << "," << j;
  EXPECT_NE(report().find("Number of different missing-value patterns=        7"), std::string::npos);
}

// A pattern of at least 2·nvar cases, or of every case of the group, is written as means and
// covariances (divisor W); a smaller one case by case.
TEST_F(MissingUnits, SummaryOrRowsByTheCount) {
  struct Case {
    int complete, incomplete;   // cases of the complete pattern and of pattern 01
    size_t doubles;             // values in "for92.tmp"
  };
  const std::vector<Case> cases = {
      {5, 4, 5 + 2},   // both summaries: 2 means + 3 moments, 1 mean + 1 moment
      {5, 3, 5 + 3},   // 2·nvar - 1 incomplete cases: three rows of one value
      {3, 4, 6 + 2},   // a small complete pattern beside incomplete cases: rows
      {3, 0, 5},       // every case complete: summary however few
  };
  for (const Case& c : cases) {
    std::vector<std::vector<double>> data;
    for (int k = 0; k < c.complete; ++k) data.push_back({1.0 + k, 2.0 * k * k});
    for (int k = 0; k < c.incomplete; ++k) data.push_back({10.0 + 3 * k, M});
    patternsOf(data);
    const std::string blocks = file(92);
    ASSERT_EQ(blocks.size(), 8 * c.doubles) << c.complete << "/" << c.incomplete;
    if (c.incomplete == 4) {
      // the mean and variance (divisor n) of 10, 13, 16, 19
      const size_t at = 8 * (c.doubles - 2);
      EXPECT_DOUBLE_EQ(drivertest::f64At(blocks, at), 14.5);
      EXPECT_DOUBLE_EQ(drivertest::f64At(blocks, at + 8), 11.25);
    }
  }
}

// Independent reference: inverse and log-determinant of a packed matrix by Cholesky.
void choleskyInverse(const std::vector<double>& a, int n, std::vector<double>& inv, double& logdet) {
  std::vector<double> l(static_cast<size_t>(n * n), 0.0), full(static_cast<size_t>(n * n), 0.0);
  const auto A = [&](int i, int j) { return a[static_cast<size_t>(engines::idx(std::max(i, j), std::min(i, j)) - 1)]; };
  logdet = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = A(i + 1, j + 1);
      for (int k = 0; k < j; ++k) s -= l[static_cast<size_t>(i * n + k)] * l[static_cast<size_t>(j * n + k)];
      if (i == j) {
        l[static_cast<size_t>(i * n + i)] = std::sqrt(s);
        logdet += std::log(s);
      } else {
        l[static_cast<size_t>(i * n + j)] = s / l[static_cast<size_t>(j * n + j)];
      }
    }
  for (int c = 0; c < n; ++c) {  // solve L L' x = e_c
    std::vector<double> y(static_cast<size_t>(n), 0.0), x(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = 0; k < i; ++k) s -= l[static_cast<size_t>(i * n + k)] * y[static_cast<size_t>(k)];
      y[static_cast<size_t>(i)] = s / l[static_cast<size_t>(i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = y[static_cast<size_t>(i)];
      for (int k = i + 1; k < n; ++k) s -= l[static_cast<size_t>(k * n + i)] * x[static_cast<size_t>(k)];
      x[static_cast<size_t>(i)] = s / l[static_cast<size_t>(i * n + i)];
    }
    for (int i = 0; i < n; ++i) full[static_cast<size_t>(i * n + c)] = x[static_cast<size_t>(i)];
  }
  inv.clear();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) inv.push_back(full[static_cast<size_t>(i * n + j)]);
}

// Sweeping the missing variables out of the full inverse (at least 40 % observed) and the
// direct inversion (fewer) both give the observed block's inverse and log-determinant.
TEST(PatternMoments, SweepEqualsDirectInversion) {
  const int p = 5;
  std::vector<double> sigma;
  for (int i = 1; i <= p; ++i)
    for (int j = 1; j <= i; ++j) sigma.push_back(i == j ? 2.0 + i : 0.3 * std::cos(i + 2.0 * j));
  std::vector<double> sigmaInv;
  double logdet = 0.0;
  choleskyInverse(sigma, p, sigmaInv, logdet);
  const std::vector<double> mu = {1, 2, 3, 4, 5};
  const std::vector<std::vector<int32_t>> observed = {
      {1, 1, 1, 1, 0}, {0, 1, 0, 1, 1}, {1, 0, 0, 0, 1}, {0, 0, 1, 0, 0}, {1, 1, 1, 1, 1}};
  for (const auto& o : observed) {
    PatternMoments pm;
    pattern_moments(o, p, mu, sigma, sigmaInv, logdet, pm);
    std::vector<double> sub, inv;
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= i; ++j)
        if (o[static_cast<size_t>(i - 1)] != 0 && o[static_cast<size_t>(j - 1)] != 0)
          sub.push_back(sigma[static_cast<size_t>(engines::idx(i, j) - 1)]);
    double ld = 0.0;
    const int po = pm.pobs();
    choleskyInverse(sub, po, inv, ld);
    ASSERT_EQ(pm.inv.size(), inv.size());
    EXPECT_EQ(pm.cov, sub);
    for (size_t k = 0; k < inv.size(); ++k) EXPECT_NEAR(pm.inv[k], inv[k], 1e-12) << po << ":" << k;
    EXPECT_NEAR(pm.logdet, ld, 1e-12) << po;
    for (int a = 0; a < po; ++a) EXPECT_EQ(pm.mean[static_cast<size_t>(a)], mu[static_cast<size_t>(pm.obs[static_cast<size_t>(a)] - 1)]);
  }
}

// The block option keeps the packed elements and vector entries of the observed variables.
TEST(PatternMoments, BlocksKeepTheObservedElements) {
  PatternMoments pm;
  const std::vector<double> sigma = {1, 0, 1, 0, 0, 1}, mu = {0, 0, 0};
  pattern_moments(std::vector<int32_t>{1, 0, 1}, 3, mu, sigma, sigma, 0.0, pm);
  const std::vector<double> blocks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(patternBlocks(pm, 3, 2, blocks), (std::vector<double>{1, 4, 6, 7, 9, 11, 14, 16, 17, 19}));
}

class MsemKeywordsTest : public MissingUnits {
protected:
  // the command lines in "for114.tmp", then the keyword pass
  MsemKeywords parse(const std::string& lines, const std::vector<std::string>& names, int ilang) {
    drivertest::writeFile(dir.file("for114.tmp"), lines);
    st.units.open(114, dir.file("for114.tmp"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Old);
    st.units.open(97, dir.file("for97.tmp"), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.units.writeLine(97, "   0");
    MsemKeywords k;
    msemparser(st, ilang, names, k);
    return k;
  }
  const std::vector<std::string> school = {"Y1", "Y2", "Y3", "X1", "SCHOOL"};
};

TEST_F(MsemKeywordsTest, PlainLanguageRangeWithClusterAndPredictor) {
  const MsemKeywords k = parse(" $CLUSTER SCHOOL\n $PREDICT X1\n Raw Data from file s.dat\n"
                               " Y1 - Y3 = ETA\n", school, 2);
  EXPECT_EQ(k.iclust, 1);
  EXPECT_EQ(k.nsel, 3);
  EXPECT_EQ(k.iselvars, (std::vector<int32_t>{1, 2, 3, 5, 4}));
  EXPECT_EQ(readFile(dir.file("for114.tmp")),
            "SCHOOL  \n       1       3\nX1      \nY1      \nY2      \nY3      \n");
  EXPECT_EQ(readFile(dir.file("for97.tmp")), "   0\n$CLUSTER SCHOOL  \n$PREDICT X1      \n");
}

TEST_F(MsemKeywordsTest, ListsAndWeights) {
  struct Case {
    std::string lines;
    std::vector<std::string> predictors;
    int nsel;
    std::vector<int32_t> iselvars;
  };
  const std::vector<Case> cases = {
      {" $PREDICT X1 X2 / X3\n", {"X1", "X2"}, 0, {0, 4, 0, 0, 0}},
      {" $PREDICT X1,,X2\n", {"X1", "", "X2"}, 0, {0, 4, 0, 0, 0}},
      {" $PREDICT X1 , X2\n", {"X1", "", "X2"}, 0, {0, 4, 0, 0, 0}},
      {" $PREDICT X1, X2\n", {"X1", "X2"}, 0, {0, 4, 0, 0, 0}},
      {" SE\n 3 1 5 /\n", {}, 3, {3, 1, 5, 0, 0}},
      {" SE\n  Y3 X1 /\n", {}, 2, {3, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const MsemKeywords k = parse(c.lines, school, 1);
    EXPECT_EQ(k.predictors, c.predictors) << c.lines;
    EXPECT_EQ(k.nsel, c.nsel) << c.lines;
    EXPECT_EQ(k.iselvars, c.iselvars) << c.lines;
  }
  // the keyword in any case, the name as typed: it must match a lower-case variable
  st.weighting = Weighting{};
  parse(" caseweight wt\n", {"a", "wt", "b"}, 2);
  EXPECT_EQ(st.weighting.w(3), 1);
  EXPECT_EQ(st.weighting.w(4), 0);  // no rescaling
  EXPECT_EQ(st.weighting.w(8), 2);
  parse(" WEIGHT b\n", {"a", "wt", "b"}, 2);
  EXPECT_EQ(st.weighting.w(4), 1);
  EXPECT_EQ(st.weighting.w(8), 3);
}

TEST_F(MsemKeywordsTest, BadKeywordsStopWithAFramedMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" CASEWEIGHT\n", " CASE WEIGHT NAME not specified "},
      {" WEIGHT pw\n", "Weight Name not in list of observed variables"},
      {" $CLUSTER\n SE\n 1 /\n", "CLUSTER NAME not in list of observed variables"},
      {" $CLUSTER SCHOOL\n $PREDICT X9\n SE\n 1 /\n", "At least one predictor name"},
      {" $CLUSTER SCHOOL\n", "KORVEL syntax must contain the SE "},
      {" SE\n 1 7 /\n", "Variable number 7 after SE"},
      {" SE\n Y1 Z /\n", "Z        not in list of observed variables"},
  };
  for (const auto& [lines, text] : cases) {
    EXPECT_THROW(parse(lines, school, 1), ErrorStop) << lines;
    const std::string r = report();
    EXPECT_NE(r.find("          FATAL ERROR:\n          ------------\n"), std::string::npos) << lines;
    EXPECT_NE(r.find(text), std::string::npos) << lines;
  }
}

// The code given in the command file wins; else the last set reserved slot; else the
// header's own code.
TEST(GvdMissingCode, GivenThenSlotsThenTheHeader) {
  engines::GvdHeader h;
  h.missing = -999999.0;
  EXPECT_EQ(gvdMissingCode(h, kNoMissingCode), -999999.0);
  EXPECT_EQ(gvdMissingCode(h, -1.0), -1.0);
  h.codeSlots[1] = -9.0;
  h.codeSlots[3] = 99.0;
  EXPECT_EQ(gvdMissingCode(h, kNoMissingCode), 99.0);
  EXPECT_EQ(gvdMissingCode(h, -1.0), -1.0);
}

// The frequency weight (offset 124) is the case weight, not rescaled, when the header's weight
// field names none; a weight field in range is rescaled.
TEST(GvdDesign, FrequencyWeightWhenNoWeightIsNamed) {
  struct Case {
    int weight, frequency;
    int32_t switched, rescaled, column;
  };
  const std::vector<Case> cases = {{0, 2, 1, 0, 2}, {0, 4, 0, 0, 0}, {3, 2, 1, 1, 3}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    State st;
    engines::GvdFile f;
    f.vars.resize(3);
    f.header.weight = c.weight;
    f.header.freqWeight = c.frequency;
    gvdDesign(st, f, false);
    EXPECT_EQ(st.weighting.w(3), c.switched) << c.weight << "/" << c.frequency;
    EXPECT_EQ(st.weighting.w(4), c.rescaled) << c.weight << "/" << c.frequency;
    EXPECT_EQ(st.weighting.w(8), c.column) << c.weight << "/" << c.frequency;
    EXPECT_EQ(st.outp.missingCode, -999999.0);
  }
}

}  // namespace
}  // namespace korvel
