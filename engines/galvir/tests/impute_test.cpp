// Imputation by matching. The expected donors, means and variance ratios are worked out by
// hand in the comments of each case (weights are 1/variance of the observed values).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "impute/impu.h"
#include "state.h"
#include "../../shared/tests/support/run_program.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::State;

constexpr double M = -999999.0;  // the missing-value code

// Runs galvir27 in `dir` on a command file; returns its exit status (-1 when it cannot run).
int runGalvir(const fs::path& dir, const std::string& commands, const std::string& report) {
  return engines::testsupport::runProgram(
      {std::string(SUITE_BINARY_DIR) + "/engines/galvir/galvir27", commands, report}, dir);
}

struct ImputeCase {
  const char* name;
  int nvar;
  std::vector<double> rows;            // cases row by row
  std::vector<int> list;               // IM list
  std::vector<int> ncat;               // category counts (negative: ordinal)
  float vr = 0.5f;
  int xn = 0;
  int xl = 0;
  std::vector<std::string> lines;      // report lines before the closing table
  std::vector<double> after;           // the cases after the imputation
  std::vector<std::string> table;      // closing table after its heading
};

std::string names(int n) {
  std::string s;
  for (int v = 1; v <= n; ++v) s += "  " + std::string(7, ' ') + static_cast<char>('A' + v - 1);
  return s;
}

std::string dashes(int n) {
  std::string s;
  for (int v = 1; v <= n; ++v) s += "  --------";
  return s;
}

class Imputation : public ::testing::Test {
protected:
  void SetUp() override {
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir_ / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  void TearDown() override {
    st.units.closeAll();
  }
  std::vector<std::string> reportLines() {
    st.units.close(st.lunits.report);
    std::ifstream in(dir_ / "report.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static std::vector<std::string> labels(int n) {
    std::vector<std::string> out;
    for (int v = 1; v <= n; ++v) out.push_back(std::string(7, ' ') + static_cast<char>('A' + v - 1));
    return out;
  }

  std::istringstream in_;   // console streams of the tests that read the console
  std::ostringstream out_;
  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
};

class ImputationCases : public Imputation, public ::testing::WithParamInterface<ImputeCase> {};

TEST_P(ImputationCases, ImputesAndReports) {
  const ImputeCase& k = GetParam();
  st.para.vr = k.vr;
  st.memread.xn = k.xn;
  st.memread.xl = k.xl;
  std::vector<double> values = k.rows;
  galvir::CaseMatrix cases{values, static_cast<int>(k.rows.size()) / k.nvar, k.nvar, k.nvar};
  EXPECT_EQ(galvir::impu(st, cases, k.list, k.ncat, labels(k.nvar)), 0);
  EXPECT_EQ(values, k.after);

  std::vector<std::string> want = k.lines;
  want.insert(want.end(), {"", " Number of Missing Values per Variable After Imputation", ""});
  want.insert(want.end(), k.table.begin(), k.table.end());
  EXPECT_EQ(reportLines(), want);
}

const std::string kZeros2 = "         0         0";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImputationCases,
    ::testing::Values(
        // IM (C) (A B): case 4 is nearest to case 1 on A and B; a single donor has ratio 0.
        ImputeCase{"nearest_case", 3,
                   {1, 1, 10, 2, 2, 20, 3, 3, 30, 1.1, 1.2, M},
                   {3, -1, -2}, {0, 0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        C", "",
                    " Case    4 imputed with value    10 (Variance Ratio = 0.000), NM=    1"},
                   {1, 1, 10, 2, 2, 20, 3, 3, 30, 1.1, 1.2, 10},
                   {names(3), dashes(3), "         0         0         0"}},
        // Two donors at distance 0 with B = 2 and 3 (B observed 2, 3, 1: variance 1): mean 2.5,
        // ratio (13 - 2 * 2.5^2) * 1 / 1 = 0.5, not above VR=0.5. Ordinal: scanning from the
        // last case, 1 (case 4) and then 3 (case 2) are met before 2 (case 1), equally near.
        ImputeCase{"ordinal_last_first", 2,
                   {1, 2, 1, 3, 1, M, 5, 1},
                   {2, -1}, {0, -3}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed with value     3 (Variance Ratio = 0.500), NM=    2"},
                   {1, 2, 1, 3, 1, 3, 5, 1},
                   {names(2), dashes(2), kZeros2}},
        ImputeCase{"ordinal_swapped", 2,
                   {1, 3, 1, 2, 1, M, 5, 1},
                   {2, -1}, {0, -3}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed with value     2 (Variance Ratio = 0.500), NM=    2"},
                   {1, 3, 1, 2, 1, 2, 5, 1},
                   {names(2), dashes(2), kZeros2}},
        // The same donors for a continuous variable: the mean, in the decimal form.
        ImputeCase{"continuous_mean", 2,
                   {1, 2, 1, 3, 1, M, 5, 1},
                   {2, -1}, {0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed  with value    2.500 (Variance Ratio = 0.500), NM=    2"},
                   {1, 2, 1, 3, 1, 2.5, 5, 1},
                   {names(2), dashes(2), kZeros2}},
        ImputeCase{"ratio_too_large", 2,
                   {1, 2, 1, 3, 1, M, 5, 1},
                   {2, -1}, {0, 0}, 0.4f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 not imputed because of Variance Ratio = 0.500 (NM=    2)"},
                   {1, 2, 1, 3, 1, M, 5, 1},
                   {names(2), dashes(2), "         0         1"}},
        // VR=0: equal donors are still taken, unequal ones are not.
        ImputeCase{"vr0_equal_donors", 2,
                   {1, 2, 1, 2, 1, M, 5, 1},
                   {2, -1}, {0, 0}, 0.0f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed with value     2 (Variance Ratio = 0.000), NM=    2"},
                   {1, 2, 1, 2, 1, 2, 5, 1},
                   {names(2), dashes(2), kZeros2}},
        ImputeCase{"vr0_unequal_donors", 2,
                   {1, 2, 1, 3, 1, M, 5, 1},
                   {2, -1}, {0, 0}, 0.0f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 not imputed because of Variance Ratio = 0.500 (NM=    2)"},
                   {1, 2, 1, 3, 1, M, 5, 1},
                   {names(2), dashes(2), "         0         1"}},
        // Donors 2.5 and 3: mean 2.75; B observed 2.5, 3, 1 has variance 13/12, so the ratio is
        // (15.25 - 2 * 2.75^2) * 12/13 = 0.115.
        ImputeCase{"decimal_form", 2,
                   {1, 2.5, 1, 3, 1, M, 5, 1},
                   {2, -1}, {0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed  with value    2.750 (Variance Ratio = 0.115), NM=    2"},
                   {1, 2.5, 1, 3, 1, 2.75, 5, 1},
                   {names(2), dashes(2), kZeros2}},
        // 2.9995 (single precision 2.99950004) is not within 0.001 of 2: decimal form, 3.000.
        ImputeCase{"near_whole_decimal_form", 2,
                   {1, 2.9995, 5, 1, 1.1, M},
                   {2, -1}, {0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed  with value    3.000 (Variance Ratio = 0.000), NM=    1"},
                   {1, 2.9995, 5, 1, 1.1, static_cast<double>(2.9995f)},
                   {names(2), dashes(2), kZeros2}},
        // Case 2 lacks the matching variable A: skipped although complete donors exist.
        ImputeCase{"missing_matching", 2,
                   {1, 2, M, M, 5, 1, 2, 3},
                   {2, -1}, {0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    2 not imputed because of missing values for matching variables"},
                   {1, 2, M, M, 5, 1, 2, 3},
                   {names(2), dashes(2), "         1         1"}},
        ImputeCase{"xn_quiet_skips", 2,
                   {1, 2, M, M, 5, 1, 2, 3, 1, M},
                   {2, -1}, {0, 0}, 0.5f, 1, 0,
                   {"", " Imputations for        B", "",
                    " Case    5 imputed with value     2 (Variance Ratio = 0.000), NM=    1"},
                   {1, 2, M, M, 5, 1, 2, 3, 1, 2},
                   {names(2), dashes(2), "         1         1"}},
        ImputeCase{"xl_no_list", 2,
                   {1, 2, M, M, 5, 1, 2, 3, 1, M},
                   {2, -1}, {0, 0}, 0.5f, 0, 1,
                   {},
                   {1, 2, M, M, 5, 1, 2, 3, 1, 2},
                   {names(2), dashes(2), "         1         1"}},
        // No case has B: no donor, nothing listed, the cases stay missing.
        ImputeCase{"no_donor", 2,
                   {1, M, 2, M, 3, M},
                   {2, -1}, {0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        B", ""},
                   {1, M, 2, M, 3, M},
                   {names(2), dashes(2), "         0         3"}},
        // B is imputed and matching. For B, A alone measures the distance (case 3 is nearest to
        // case 4: B = 90); had B's missing code entered the distance, case 1 (B = 10) would win.
        // For C, the imputed B of case 3 is a matching value: case 4 again (C = 900).
        ImputeCase{"imputed_values_count", 3,
                   {1, 10, 100, 5, 50, 500, 8.8, M, M, 9, 90, 900},
                   {2, 3, -1, -2}, {0, 0, 0}, 0.5f, 0, 0,
                   {"", " Imputations for        B", "",
                    " Case    3 imputed with value    90 (Variance Ratio = 0.000), NM=    1", "",
                    " Imputations for        C", "",
                    " Case    3 imputed with value   900 (Variance Ratio = 0.000), NM=    1"},
                   {1, 10, 100, 5, 50, 500, 8.8, 90, 900, 9, 90, 900},
                   {names(3), dashes(3), "         0         0         0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Imputation, ClosingTableBlocks) {
  // Nine variables, I missing once: blocks of 8 and 1 in narrow print, one of 9 in wide print.
  for (int wp : {1, 0}) {
    st.units.open(st.lunits.report, (dir_ / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
    st.para.wp = wp;
    std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, M, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    galvir::CaseMatrix cases{values, 2, 9, 9};
    galvir::impu(st, cases, {}, std::vector<int>(9, 0), labels(9));
    std::vector<std::string> want = {"", " Number of Missing Values per Variable After Imputation", ""};
    const std::string zeros8 = "         0         0         0         0         0         0         0         0";
    if (wp == 1)
      want.insert(want.end(), {names(8), dashes(8), zeros8, "         I", "  --------", "         1"});
    else
      want.insert(want.end(), {names(9), dashes(9), zeros8 + "         1"});
    EXPECT_EQ(reportLines(), want) << "wp=" << wp;
  }
}

TEST_F(Imputation, WeightColumnAfterTheVariablesIsLeftAlone) {
  // Rows of A, B and a weight column; the weight is never read as a variable.
  std::vector<double> values = {1, 10, M, 2, 20, 1, 1.1, M, 1};
  galvir::CaseMatrix cases{values, 3, 2, 3};
  galvir::impu(st, cases, {2, -1}, {0, 0}, labels(2));
  EXPECT_EQ(values, (std::vector<double>{1, 10, M, 2, 20, 1, 1.1, 10, 1}));
}

TEST_F(Imputation, ConsoleLines) {
  st.lunits.console = 6;
  st.units.setConsole(&in_, &out_);
  std::vector<double> values = {1, 10, 2, M};
  galvir::CaseMatrix cases{values, 2, 2, 2};
  galvir::impu(st, cases, {2, -1}, {0, 0}, labels(2));
  EXPECT_EQ(out_.str(), "        \n        Imputing variable        B\n");
}

TEST(ImputationDistance, QualifyingDonorsAndOwnColumn) {
  const std::vector<double> w = {2, 3, 5};
  const double recipient[3] = {2, 6, M};
  const double donor[3] = {1, 4, 9};
  double d = -1;
  EXPECT_EQ(galvir::dist(d, donor, recipient, M, w, {1, 2}, 3), 0);
  EXPECT_EQ(d, 2 * 1 + 3 * 4);
  // v = 2 is matching too: its own column is left out.
  EXPECT_EQ(galvir::dist(d, donor, recipient, M, w, {1, 2}, 2), 0);
  EXPECT_EQ(d, 2);
  // A donor without v, or without a matching value, does not qualify; d is 0.
  const double noV[3] = {1, 4, M};
  const double noMatch[3] = {M, 4, 9};
  EXPECT_EQ(galvir::dist(d, noV, recipient, M, w, {1, 2}, 3), 1);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(galvir::dist(d, noMatch, recipient, M, w, {1, 2}, 3), 1);
  EXPECT_EQ(d, 0);
}

// The whole program: IM (C) (A B) VR=0.5 on raw data fills case 4 from case 1 and lists it.
TEST_F(Imputation, ProgramImputesRawData) {
  galvir::testsupport::writeText(dir_ / "d.raw", "1 1 10\n2 2 20\n3 3 30\n1.1 1.2 -9\n4 4 40\n");
  std::ofstream(dir_ / "job.gv2") << "Imputation\nDA NI=3 MI=-9 TR=PA\nLA\nA B C\nRA FI=d.raw\n"
                                     "IM (C) (A B) VR=0.5\nOU MA=CM RA=imp.gvd\n";
  ASSERT_EQ(runGalvir(dir_, "job.gv2", "job.out"), 0);
  std::ifstream in(dir_ / "job.out");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\n Imputations for        C\n\n"
                            " Case    4 imputed with value    10 (Variance Ratio = 0.000), NM=    1\n"),
            std::string::npos)
      << text.str();
  std::ifstream gvd(dir_ / "imp.gvd", std::ios::binary);
  gvd.seekg(128 + 3 * 268 + 11 * 8);
  double c4 = 0;
  gvd.read(reinterpret_cast<char*>(&c4), 8);
  EXPECT_EQ(c4, 10.0);
}

}  // namespace
