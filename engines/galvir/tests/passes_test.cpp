// The raw-data pass routines: reading a case, selection, missing-value counts and
// replacements, the first pass's tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/galvi.h"
#include "passes/raw.h"
#include "state.h"
#include "transform/program.h"
#include "galvir_test.h"
#include "shared/plain_data.h"
#include "shared/plain_records.h"
#include "../../shared/tests/support/data_grammar.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

// A state with a report file and one data file of `nvar` variables on a unit.
struct Raw {
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  State st;
  std::ostringstream console;
  std::istringstream keyboard;

  Raw(const std::string& data, int nvar, const std::string& format = "") {
    st.units.setConsole(&keyboard, &console);
    galvir::comini(st);
    galvir::testsupport::writeText(dir / "d.raw", data);
    st.units.open(st.lunits.report, (dir / "job.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.units.open(20, (dir / "d.raw").string(), engines::UnitTable::Form::Text, engines::UnitTable::Status::Old);
    st.lda.nfile = 1;
    st.lda.file[0].unit = 20;
    st.lda.file[0].nvar = nvar;
    st.lda.file[0].format = format;
    st.para.ni = nvar;
  }
  ~Raw() {
    st.units.closeAll();
  }
  std::string report() {
    st.units.flush(st.lunits.report);
    std::ifstream in(dir / "job.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The first pass's tables for n variables of the given types.
  void tables(const std::vector<int>& types) {
    const size_t n = types.size();
    st.pass.type = types;
    st.pass.sumValues.assign(n, 0.0);
    st.pass.sumWeights.assign(n, 0.0);
    std::array<double, galvir::kStatCount> s{};
    s[2] = 1.0e62;
    s[4] = -1.0e62;
    st.pass.stats.assign(n, s);
    st.pass.catValues.assign(n, {});
    st.pass.catFreq.assign(n, {});
    st.prob.labels.assign(n, "       V");
  }
};

// Reads to the end; returns the used cases' first values and the result codes.
std::vector<double> usedFirstValues(State& st, int& records) {
  std::vector<double> used, x;
  int caseNo = 0;
  for (;;) {
    const int r = galvir::rawrea(st, caseNo, x);
    if (r == galvir::kRawEnd) break;
    EXPECT_NE(r, galvir::kRawError);
    if (r == galvir::kRawError) break;
    if (r == galvir::kRawUsed) used.push_back(x[0]);
  }
  records = caseNo - 1;  // the counter also counted the attempt that met the end
  return used;
}

TEST(Rawrea, FreeAndFormattedReads) {
  struct Case {
    const char* data;
    const char* format;
    std::vector<double> first;
  };
  const Case cases[] = {
      // a blank first character of the format text means free format: records continue
      {"1, 2\n 3\n4 5 6\n", " ", {1.0, 4.0}},
      {"1 2 3\n4,5,6\n", "", {1.0, 4.0}},
      // with a format: one record per case, implied decimals
      {"102030\n405060\n", "(3F2.0)", {10.0, 40.0}},
      {"  15  25  35\n", "(3F4.1)", {1.5}},
  };
  for (const Case& c : cases) {
    Raw r(c.data, 3, c.format);
    int records = 0;
    EXPECT_EQ(usedFirstValues(r.st, records), c.first) << c.data;
  }
}

TEST(Rawrea, SkipCountAndHalfSampleCountEveryRecord) {
  std::string data;
  for (int i = 1; i <= 30; ++i) data += std::to_string(i) + "\n";
  Raw r(data, 1);
  r.st.memread.ncase = 10;  // SC CASE > 10
  r.st.memread.icase = 1;   // odd cases only
  int records = 0;
  const std::vector<double> used = usedFirstValues(r.st, records);
  EXPECT_EQ(records, 30);
  EXPECT_EQ(used, (std::vector<double>{11, 13, 15, 17, 19, 21, 23, 25, 27, 29}));
}

TEST(Rawrea, SelectInstructionRejectsTheCase) {
  Raw r("1\n3\n-9\n12\n", 1);
  galvir::putSelect(r.st.prob.program, 1, 1, 2.00001f, 8.99999f);
  int records = 0;
  EXPECT_EQ(usedFirstValues(r.st, records), std::vector<double>{3.0});
  EXPECT_EQ(records, 4);
}

TEST(Rawrea, ReadErrorIsReportedWithTheValuesRead) {
  Raw r("1 2\n3 x\n", 2);
  std::vector<double> x;
  int caseNo = 0;
  EXPECT_EQ(galvir::rawrea(r.st, caseNo, x), galvir::kRawUsed);
  EXPECT_EQ(galvir::rawrea(r.st, caseNo, x), galvir::kRawError);
  const std::string rep = r.report();
  EXPECT_NE(rep.find("\nF_A_T_A_L  E_R_R_O_R: ERROR IN RAW DATA FOR CASE     2:\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("\n\nPROGRAM STOPPED. ERROR CODE 407.\n"), std::string::npos) << rep;
}

TEST(Rawrea, NoDataFileEndsAtOnceUnlessCasesAreCounted) {
  Raw r("", 1);
  r.st.lda.nfile = 0;
  std::vector<double> x;
  int caseNo = 0;
  EXPECT_EQ(galvir::rawrea(r.st, caseNo, x), galvir::kRawEnd);
  r.st.para.no = 5;  // cases made by NE statements alone
  EXPECT_EQ(galvir::rawrea(r.st, caseNo, x), galvir::kRawUsed);
}

// Random records read as cases of three values, the vector path on and off: sound records give
// the values the rules of raw data give, bit for bit; a last record drawn from every byte value
// gives its values too, or is refused naming its line, its field, the value shown visibly and
// the cause the rules give.
TEST(Rawrea, FieldsAreReadOrRefusedByTheRulesOfRawData) {
  const int refused = engines::testsupport::checkDrawnFiles(20270103, 3, {}, [](const engines::testsupport::DrawnFile& f) {
    Raw r(f.text, 3);
    std::vector<double> got, x;
    int caseNo = 0, result = 0;
    while ((result = galvir::rawrea(r.st, caseNo, x)) == galvir::kRawUsed) got.insert(got.end(), x.begin(), x.end());
    EXPECT_TRUE(engines::testsupport::valuesOf(f, got));
    if (f.rules.refused == 0) {
      EXPECT_EQ(result, galvir::kRawEnd) << f.shown;
      return;
    }
    ASSERT_EQ(result, galvir::kRawError) << f.shown;
    const std::string report = r.report();
    const std::string said =
        f.rules.fault == engines::FieldFault::NotFinite
            ? "the value \"" + engines::visibleText(f.rules.refusedText) + "\" in line " + std::to_string(f.lastLine) + ", column "
            : engines::testsupport::refusalOf(f).where("the data file " + (r.dir / "d.raw").string(), f.lastLine);
    EXPECT_NE(report.find(said), std::string::npos) << f.shown << "\n" << report;
  });
  EXPECT_GT(refused, 30);
}

TEST(Missca, CountsPairsAndCasesByNumberMissing) {
  Raw r("", 3);
  r.tables({0, 0, 0});
  r.st.mispat.listwise = 1;
  const double m = r.st.para.xmiss;
  std::vector<std::vector<double>> cases = {{1, m, 3}, {m, m, 3}, {1, 2, 3}};
  std::vector<int> drops;
  for (auto& c : cases) {
    int drop = 0;
    galvir::missca(r.st, c, 3, 2.0, galvir::kMissCount, 1, drop);
    drops.push_back(drop);
  }
  EXPECT_EQ(drops, (std::vector<int>{1, 1, 0}));
  // pairs (1,1) (2,1) (2,2) (3,1) (3,2) (3,3), then cases with 0, 1, 2, 3 missing; weight 2
  EXPECT_EQ(r.st.pass.missing, (std::vector<double>{2, 4, 4, 2, 4, 0, 2, 2, 2, 0}));
  EXPECT_EQ(r.st.pass.incomplete, 2);
}

TEST(Missca, ReplacesCategoriesAndCensoredValues) {
  Raw r("", 2);
  r.tables({-3, 0});
  r.st.pass.catValues[0] = {2.0f, 5.0f, 9.0f};
  auto& s = r.st.pass.stats[1];
  s[2] = 1.0;   // minimum
  s[4] = 10.0;  // maximum
  s[8] = 0.5;   // replacement at the minimum
  s[9] = 11.0;  // replacement at the maximum
  s[10] = 1.0;  // censored
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> cases = {
      {{5, 1}, {2, 0.5}}, {{2, 10}, {1, 11}}, {{9, 4}, {3, 4}}, {{20, 12}, {3, 11}}, {{1, 3}, {1, 3}}};
  for (const auto& [in, want] : cases) {
    std::vector<double> x = in;
    int drop = 0;
    galvir::missca(r.st, x, 2, 1.0, galvir::kMissReplace, 0, drop);
    EXPECT_EQ(x, want) << in[0];
  }
}

TEST(Rawsca, TooManyCategoriesMakesTheVariableContinuous) {
  Raw r("", 1);
  r.tables({-1});
  for (int v = 1; v <= 17; ++v) galvir::rawsca(r.st, {static_cast<double>(v)}, 1, 1.0);
  EXPECT_EQ(r.st.pass.type[0], 0);
  const std::string rep = r.report();
  EXPECT_EQ(rep, "\n W_A_R_N_I_N_G:       V has more than 15 categories and will be\n"
                 "                          treated as continuous. ERROR CODE 201.\n");
  EXPECT_DOUBLE_EQ(r.st.pass.sumValues[0], 17.0 * 18.0 / 2.0);  // every value stays in the sums
  EXPECT_DOUBLE_EQ(r.st.pass.stats[0][4], 17.0);
}

TEST(Rawsca, DistinctValuesAscendingWithFrequencies) {
  Raw r("", 2);
  r.tables({-1, 0});
  const double m = r.st.para.xmiss;
  const std::vector<std::vector<double>> cases = {{5, 1}, {2, m}, {9, 3}, {5, 3}, {m, 3}};
  for (const auto& c : cases) galvir::rawsca(r.st, c, 2, 2.0);
  EXPECT_EQ(r.st.pass.type[0], -3);
  EXPECT_EQ(std::vector<float>(r.st.pass.catValues[0].begin(), r.st.pass.catValues[0].begin() + 3),
            (std::vector<float>{2, 5, 9}));
  EXPECT_EQ(std::vector<float>(r.st.pass.catFreq[0].begin(), r.st.pass.catFreq[0].begin() + 3),
            (std::vector<float>{2, 4, 2}));
  // the missing value is in no sum; minimum and maximum with their (unweighted) counts
  EXPECT_DOUBLE_EQ(r.st.pass.sumWeights[0], 8.0);
  const auto& s = r.st.pass.stats[1];
  EXPECT_DOUBLE_EQ(s[2], 1.0);
  EXPECT_DOUBLE_EQ(s[3], 1.0);
  EXPECT_DOUBLE_EQ(s[4], 3.0);
  EXPECT_DOUBLE_EQ(s[5], 3.0);
  EXPECT_DOUBLE_EQ(s[6], 2.0 * (1 + 9 + 9 + 9));
  EXPECT_DOUBLE_EQ(s[7], 2.0 * (1 + 3 + 3 + 3));
}

TEST(Rawsca, FirstNonMissingCaseStartsTheTableEvenWithWeightZero) {
  Raw r("", 1);
  r.tables({-1});
  galvir::rawsca(r.st, {4.0}, 1, 0.0);
  galvir::rawsca(r.st, {7.0}, 1, 0.0);  // the running sum of weights is still 0: starts again
  EXPECT_EQ(r.st.pass.type[0], -1);
  EXPECT_EQ(r.st.pass.catValues[0][0], 7.0f);
  galvir::rawsca(r.st, {8.0}, 1, 2.0);
  galvir::rawsca(r.st, {3.0}, 1, 1.0);
  EXPECT_EQ(r.st.pass.type[0], -2);
  EXPECT_EQ(r.st.pass.catValues[0][0], 3.0f);
  EXPECT_EQ(r.st.pass.catValues[0][1], 8.0f);
}

}  // namespace
