// Summaries of the continuous variables (contab): the summary table, the one-value check, the
// univariate and multivariate normality tests and the histograms, from the moment sums that
// the second pass leaves. Expected values of the 200-case sample: testdata/m3_summary/
// reference.txt, computed by make_reference.py in plain python from data.txt beside it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "driver/words.h"
#include "moments/summary.h"
#include "state.h"
#include "../../shared/tests/support/reference.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using galvir::MomentWork;
using galvir::State;

const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "m3_summary";

std::map<std::string, std::vector<double>> reference() {
  return engines::testsupport::namedVectors(kData / "reference.txt");
}

std::vector<double> sampleCases() {
  std::ifstream in(kData / "data.txt");
  std::vector<double> v;
  double x = 0.0;
  while (in >> x) v.push_back(x);
  return v;
}

// What the second pass leaves for one variable.
struct Var {
  std::string name;
  double n = 0.0, mean = 0.0, ss = 0.0, m3 = 0.0, m4 = 0.0;
  double lo = 0.0, loFreq = 1.0, hi = 0.0, hiFreq = 1.0;
  std::array<float, 10> classes{};
  int kind = 0;
};

// Moment work of the variables: all blocks laid out, the diagonal blocks holding the total
// weight and the histogram classes, the matrix diagonal the sums of squares.
MomentWork work(const std::vector<Var>& vars) {
  MomentWork mw;
  const int nvar = static_cast<int>(vars.size());
  mw.nvar = nvar;
  mw.npair = nvar * (nvar + 1) / 2;
  int at = 1;
  for (int i = 1; i <= nvar; ++i)
    for (int j = 1; j <= i; ++j) {
      const int ki = vars[static_cast<size_t>(i - 1)].kind, kj = vars[static_cast<size_t>(j - 1)].kind;
      mw.start.push_back(at);
      if (i == j) at += ki < 0 ? -ki : 15;
      else if (ki < 0 && kj < 0) at += ki * kj;
      else if (ki < 0 || kj < 0) at += 3 * -(ki < 0 ? ki : kj);
      else at += 5;
    }
  mw.start.push_back(at);
  mw.cells.assign(static_cast<size_t>(at - 1), 0.0f);
  mw.matrix.assign(static_cast<size_t>(mw.npair), 0.0);
  mw.moments.assign(static_cast<size_t>(4 * nvar), 0.0);
  mw.record.assign(static_cast<size_t>(nvar), galvir::StatRecord{});
  mw.lagged.assign(static_cast<size_t>(nvar), 0);
  for (int j = 1; j <= nvar; ++j) {
    const Var& v = vars[static_cast<size_t>(j - 1)];
    const size_t d = static_cast<size_t>(j * (j + 1) / 2 - 1);
    float* block = &mw.cells[static_cast<size_t>(mw.start[d] - 1)];
    block[0] = static_cast<float>(v.n);
    if (v.kind >= 0)
      for (size_t c = 0; c < 10; ++c) block[5 + c] = v.classes[c];
    mw.matrix[d] = v.ss;
    mw.moments[static_cast<size_t>(j - 1)] = v.mean;
    galvir::StatRecord& r = mw.record[static_cast<size_t>(j - 1)];
    r[galvir::kRecCube] = v.m3;
    r[galvir::kRecFourth] = v.m4;
    r[galvir::kRecMin] = r[galvir::kRecLow] = v.lo;
    r[galvir::kRecMinFreq] = v.loFreq;
    r[galvir::kRecMax] = r[galvir::kRecHigh] = v.hi;
    r[galvir::kRecMaxFreq] = v.hiFreq;
    mw.kind.push_back(v.kind);
    mw.names.push_back(v.name);
    if (v.kind == 0) ++mw.ncont;
  }
  for (const Var& v : vars) mw.names.push_back(v.name);
  return mw;
}

// The three variables of the 200-case sample as the second pass leaves them.
std::vector<Var> sampleVars() {
  auto ref = reference();
  std::vector<Var> vars;
  for (const std::string name : {"X", "Y", "Z"}) {
    const auto& s = ref["summary_" + name];
    const auto& sums = ref["sums_" + name];
    const auto& h = ref["hist_" + name];
    Var v{name, 200.0, s[0], sums[0], sums[1], sums[2], s[5], s[6], s[7], s[8], {}, 0};
    for (size_t c = 0; c < 10; ++c) v.classes[c] = static_cast<float>(h[c]);
    vars.push_back(v);
  }
  return vars;
}

// A varying variable of n cases: unit variance, symmetric, normal kurtosis.
Var plain(const std::string& name, double n, int kind = 0) {
  Var v{name, n, 10.0, n - 1.0, 0.0, 3.0 * (n - 1.0), 7.0, 1.0, 13.0, 1.0, {}, kind};
  v.classes = {1, 2, 5, 9, 12, 12, 9, 5, 2, 1};
  return v;
}

// Numbers of a report line after its first `skip` characters.
std::vector<double> numbers(const std::string& line, size_t skip = 9) {
  std::istringstream s(line.size() > skip ? line.substr(skip) : std::string());
  std::vector<double> v;
  double x = 0.0;
  while (s >> x) v.push_back(x);
  return v;
}

// Values as printed agree with the reference to the printed decimals.
void expectPrinted(const std::vector<double>& got, const std::vector<double>& want, double half,
                   const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], half + 1e-9) << what << " value " << k;
}

class Contab : public ::testing::Test {
protected:
  void SetUp() override {
    st.lunits.console = -1;
    st.units.open(st.lunits.report, (dir_ / "report.out").string(), engines::UnitTable::Form::Text,
                  engines::UnitTable::Status::Replace);
  }
  // Stored cases for the multivariate tests.
  void store(const std::vector<double>& cases, int width) {
    st.pass.store = cases;
    st.pass.width = width;
    st.pass.stored = static_cast<int>(cases.size()) / width;
  }
  // Runs contab; the report lines it wrote.
  std::vector<std::string> run(MomentWork& mw, int ma) {
    errors = 0;
    galvir::contab(st, mw, ma, errors);
    st.units.close(st.lunits.report);
    std::ifstream in(dir_ / "report.out");
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    text.clear();
    for (const std::string& x : lines) text += x + "\n";
    return lines;
  }
public:
  // Index of the line equal to `s`, or lines.size().
  static size_t find(const std::vector<std::string>& lines, const std::string& s, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i] == s) return i;
    return lines.size();
  }
protected:
  bool has(const std::string& s) const { return text.find(s) != std::string::npos; }

  State st;
  galvir::testsupport::Folder folder_;
  fs::path dir_ = folder_.path();
  int errors = -1;
  std::string text;
};

const char* const kSummaryTitle = " Univariate Summary Statistics for Continuous Variables";
const char* const kTestTitle = " Test of Univariate Normality for Continuous Variables";
const char* const kHistTitle = " Histograms for Continuous Variables";
const char* const kMulti = " Relative Multivariate Kurtosis =";

// The report of the 200-case sample: summary table, D'Agostino's tests, Mardia's
// tests and the histograms, each number equal to the reference at the printed decimals.
void expectSampleReport(const std::vector<std::string>& lines, const std::string& text) {
  auto ref = reference();
  const char* names[] = {"X", "Y", "Z"};

  // summary table: mean, SD (N - 1), t, skewness, kurtosis, minimum, frequency, maximum, frequency
  size_t at = Contab::find(lines, kSummaryTitle);
  ASSERT_LT(at + 6, lines.size()) << text;
  EXPECT_EQ(lines[at + 1], "");
  EXPECT_EQ(lines[at + 2], " Variable     Mean  St. Dev.   T-Value  Skewness  Kurtosis  Minimum Freq.  Maximum Freq.");
  EXPECT_EQ(lines[at + 3], " --------     ----  --------   -------  --------  --------  ------- -----  ------- -----");
  for (size_t v = 0; v < 3; ++v) {
    const std::string& l = lines[at + 4 + v];
    EXPECT_EQ(l.substr(0, 9), " " + galvir::rjust(names[v])) << l;
    EXPECT_EQ(l.size(), 88u) << l;
    expectPrinted(numbers(l), ref[std::string("summary_") + names[v]], 0.0005, l);
  }

  // D'Agostino: z and p of skewness, of kurtosis, omnibus chi-square and p
  at = Contab::find(lines, kTestTitle);
  ASSERT_LT(at + 8, lines.size()) << text;
  EXPECT_EQ(lines[at + 2], "              Skewness         Kurtosis      Skewness and Kurtosis");
  EXPECT_EQ(lines[at + 4], " Variable Z-Score P-Value   Z-Score P-Value   Chi-Square P-Value");
  for (size_t v = 0; v < 3; ++v) {
    const std::string& l = lines[at + 6 + v];
    EXPECT_EQ(l.substr(0, 9), " " + galvir::rjust(names[v])) << l;
    expectPrinted(numbers(l), ref[std::string("tests_") + names[v]], 0.0005, l);
  }

  // Mardia: relative kurtosis and the table line
  const auto& mardia = ref["mardia_XYZ"];
  const size_t rk = text.find(kMulti);
  ASSERT_NE(rk, std::string::npos) << text;
  EXPECT_NEAR(std::stod(text.substr(rk + 33, 6)), mardia[8], 0.0005 + 1e-9);
  at = Contab::find(lines, "     ------  ------- -------   -------  ------- -------      ---------- -------");
  ASSERT_LT(at + 1, lines.size()) << text;
  expectPrinted(numbers(lines[at + 1], 0), std::vector<double>(mardia.begin(), mardia.begin() + 8), 0.0005,
                lines[at + 1]);

  // histograms: frequency, percentage, lower class limit
  at = Contab::find(lines, kHistTitle);
  ASSERT_LT(at, lines.size()) << text;
  for (size_t v = 0; v < 3; ++v) {
    const size_t head = Contab::find(lines, " " + galvir::rjust(names[v]), at);
    ASSERT_LT(head + 11, lines.size()) << names[v];
    EXPECT_EQ(lines[head - 1], "");
    EXPECT_EQ(lines[head + 1], " Frequency Percentage Lower Class Limit");
    const auto& counts = ref[std::string("hist_") + names[v]];
    const auto& limits = ref[std::string("limits_") + names[v]];
    for (size_t c = 0; c < 10; ++c) {
      const std::string& l = lines[head + 2 + c];
      expectPrinted(numbers(l.substr(0, 31), 0), {counts[c], counts[c] / 2.0, limits[c]}, 0.0005, l);
    }
  }
}

TEST_F(Contab, TwoHundredCases) {
  auto ref = reference();
  MomentWork mw = work(sampleVars());
  store(sampleCases(), 3);
  const std::vector<std::string> lines = run(mw, 2);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(st.lconst.index, 0);
  expectSampleReport(lines, text);
  for (size_t v = 0; v < 3; ++v)
    EXPECT_NEAR(mw.moments[3 + v], ref[std::string("summary_") + "XYZ"[v]][1], 1e-11) << "stored SD " << v;
}

// The whole program on the sample: the data pass, the moment computation and the summaries.
TEST(SummaryRun, TwoHundredCases) {
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  for (const char* f : {"data.txt", "summary.gv2"}) fs::copy_file(kData / f, dir / f);
  State st;
  st.lunits.console = -1;
  const int status = galvir::galvirMain(st, {(dir / "summary.gv2").string(), (dir / "summary.out").string()});
  std::ifstream in(dir / "summary.out");
  std::vector<std::string> lines;
  std::string l, text;
  while (std::getline(in, l)) {
    lines.push_back(l);
    text += l + "\n";
  }
  ASSERT_EQ(status, 0) << text;
  expectSampleReport(lines, text);
}

// A variable with one value: the constant (value 1) is only a warning and marks /lconst/; any
// other value is a warning or a fatal error by matrix type, and an error under KM and from PM on.
struct OneValueCase {
  int ma;
  double mean;
  bool fatal;
  int errors;
  int lconst;
};

TEST_F(Contab, OneValueVariable) {
  const OneValueCase cases[] = {
      {1, 1.0, false, 0, 1}, {3, 1.0, false, 0, 1}, {5, 1.0, false, 0, 1}, {7, 1.0, false, 0, 1},
      {1, 4.0, false, 0, 0}, {2, 4.0, false, 0, 0}, {4, 4.0, false, 0, 0}, {3, 4.0, true, 1, 0},
      {5, 4.0, true, 1, 0},  {6, 4.0, true, 1, 0},  {7, 4.0, false, 1, 0}, {9, 4.0, true, 1, 0},
  };
  const std::string warning = "\n W_A_R_N_I_N_G:       V1 has only one value. Error code 219.\n";
  const std::string fatal = "\n\n F_A_T_A_L  E_R_R_O_R:       V1 HAS ONLY ONE VALUE. PROBLEM NOT COMPLETED.\n" +
                            std::string(23, ' ') + "ERROR CODE 304.\n";
  for (const OneValueCase& c : cases) {
    TearDown();
    SetUp();
    Var one{"V1", 60.0, c.mean, 0.0, 0.0, 0.0, c.mean, 60.0, c.mean, 60.0, {}, 0};
    std::vector<Var> vars{one, plain("V2", 60.0)};
    if (c.ma == 4) vars.push_back(Var{"CONST", 60.0, 1.0, 0.0, 0.0, 0.0, 1.0, 60.0, 1.0, 60.0, {}, 0});
    MomentWork mw = work(vars);
    mw.moments[static_cast<size_t>(mw.nvar)] = 99.0;  // a stale standard deviation
    st.lconst.index = 0;
    run(mw, c.ma);
    const std::string what = "MA " + std::to_string(c.ma) + " mean " + std::to_string(c.mean);
    EXPECT_EQ(has(fatal), c.fatal) << what << "\n" << text;
    EXPECT_EQ(has(warning), !c.fatal) << what << "\n" << text;
    EXPECT_EQ(errors, c.errors) << what;
    EXPECT_EQ(st.lconst.index, c.lconst) << what;
    EXPECT_EQ(mw.moments[static_cast<size_t>(mw.nvar)], 0.0) << what;
    // an error stops the summary before the tests and histograms
    EXPECT_EQ(has(kTestTitle), c.errors == 0) << what;
    EXPECT_EQ(has(kHistTitle), c.errors == 0) << what;
  }
}

// The histogram bar has one character per case up to a largest class of 37; from 38 on the
// largest class gets 38 characters. A class width of 0 prints the first class only.
struct BarCase {
  std::array<float, 10> classes;
  double lo, hi;
  std::vector<size_t> bars;  // bar lengths of the printed classes
};

TEST_F(Contab, HistogramBars) {
  const BarCase cases[] = {
      {{37, 10, 3}, 0.0, 10.0, {37, 10, 3, 0, 0, 0, 0, 0, 0, 0}},
      {{38, 19, 1}, 0.0, 10.0, {38, 19, 1, 0, 0, 0, 0, 0, 0, 0}},
      {{76, 38, 1, 2}, 0.0, 10.0, {38, 19, 0, 1, 0, 0, 0, 0, 0, 0}},
      {{60}, 5.0, 5.0, {38}},
  };
  for (const BarCase& c : cases) {
    TearDown();
    SetUp();
    Var v = plain("H", 100.0);
    v.classes = c.classes;
    v.lo = c.lo;
    v.hi = c.hi;
    MomentWork mw = work({v});
    const std::vector<std::string> lines = run(mw, 2);
    const size_t head = find(lines, " Frequency Percentage Lower Class Limit");
    ASSERT_LT(head, lines.size()) << text;
    ASSERT_EQ(lines.size() - head - 1, c.bars.size()) << text;
    // the bar character (code page 437 byte 127, the house sign) in UTF-8: U+2302
    ASSERT_EQ(st.chrset.codes[1], 127);
    const std::string bar = "\xE2\x8C\x82";
    for (size_t k = 0; k < c.bars.size(); ++k) {
      const std::string& l = lines[head + 1 + k];
      ASSERT_GE(l.size(), 39u) << l;
      std::string bars;
      for (size_t b = 0; b < c.bars[k]; ++b) bars += bar;
      EXPECT_EQ(l.substr(39), bars) << l;
      // frequency, its percentage of 100 cases, the lower limit growing by a tenth of the range
      expectPrinted(numbers(l.substr(0, 31), 0),
                    {c.classes[k], c.classes[k], c.lo + static_cast<double>(k) * (c.hi - c.lo) / 10.0}, 0.0005, l);
    }
  }
}

// Tests and histograms need more than fifty cases: n - 1 = 49 gives neither.
TEST_F(Contab, FiftyCasesAreTooFewForTests) {
  for (double n : {50.0, 51.0}) {
    TearDown();
    SetUp();
    MomentWork mw = work({plain("A", n), plain("B", n)});
    store(sampleCases(), 2);  // any stored cases: the multivariate table needs some
    run(mw, 2);
    EXPECT_TRUE(has(kSummaryTitle));
    EXPECT_EQ(has(kTestTitle), n > 50.0) << n;
    EXPECT_EQ(has(kMulti), n > 50.0) << n;
    EXPECT_EQ(has(kHistTitle), n > 50.0) << n;
  }
}

// The multivariate tests run over stored, unweighted, listwise cases when not switched off;
// residual variables of regression lines are not among the variables tested.
struct MultiCase {
  const char* what;
  int tr, iwe, xm, memFlag, nres;
  bool full;
  const char* reference;  // expected relative kurtosis, or nullptr for no table
};

TEST_F(Contab, MultivariateTestConditions) {
  auto ref = reference();
  const MultiCase cases[] = {
      {"listwise", 1, 0, 0, 0, 0, false, "mardia_XYZ"},
      {"pairwise", 0, 0, 0, 0, 0, false, nullptr},
      {"weighted", 1, 4, 0, 0, 0, false, nullptr},
      {"XM", 1, 0, 1, 0, 0, false, nullptr},
      {"re-read", 1, 0, 0, 1, 0, false, nullptr},
      {"store full", 1, 0, 0, 0, 0, true, nullptr},
      {"one residual", 1, 0, 0, 0, 1, false, "mardia_XY"},
      {"two residuals", 1, 0, 0, 0, 2, false, "mardia_X"},  // the first variable alone
  };
  for (const MultiCase& c : cases) {
    TearDown();
    SetUp();
    MomentWork mw = work(sampleVars());
    store(sampleCases(), 3);
    st.para.tr = c.tr;
    st.para.iwe = c.iwe;
    st.tech.xm = c.xm;
    st.memread.memFlag = c.memFlag;
    st.pass.full = c.full;
    st.reg.nres = c.nres;
    run(mw, 2);
    const size_t at = text.find(kMulti);
    ASSERT_EQ(at != std::string::npos, c.reference != nullptr) << c.what << "\n" << text;
    if (c.reference) {
      EXPECT_NEAR(std::stod(text.substr(at + 33, 6)), ref[c.reference][8], 0.0005 + 1e-9) << c.what;
    }
    EXPECT_TRUE(has(kHistTitle)) << c.what;
  }
}

TEST_F(Contab, ProbitLogitOrCensoredLinesSuppressTheHistograms) {
  MomentWork mw = work(sampleVars());
  store(sampleCases(), 3);
  st.reg.nspec = 1;
  run(mw, 2);
  EXPECT_TRUE(has(kTestTitle));
  EXPECT_TRUE(has(kMulti));
  EXPECT_FALSE(has(kHistTitle));
}

TEST_F(Contab, UnivariateTablesOffPrintsNothingButStoresDeviations) {
  MomentWork mw = work(sampleVars());
  store(sampleCases(), 3);
  st.tech.xu = 1;
  run(mw, 2);
  EXPECT_EQ(text, "");
  auto ref = reference();
  EXPECT_NEAR(mw.moments[4], ref["summary_Y"][1], 1e-10);
}

// Under AM the last variable is the constant: no summary line, standard deviation 0, not
// among the tested variables; at the end it is continuous and counted as such.
TEST_F(Contab, AugmentedMomentConstant) {
  auto ref = reference();
  std::vector<double> cases = sampleCases();
  for (size_t i = 0; i < 200; ++i) cases[i * 3 + 2] = 1.0;
  for (int kind : {0, -1}) {
    TearDown();
    SetUp();
    std::vector<Var> vars = sampleVars();
    vars[2] = Var{"CONST", 200.0, 1.0, 0.0, 0.0, 0.0, 1.0, 200.0, 1.0, 200.0, {}, kind};
    MomentWork mw = work(vars);
    mw.moments[5] = 99.0;
    const int ncont = mw.ncont;
    store(cases, 3);
    const std::vector<std::string> lines = run(mw, 4);
    EXPECT_EQ(errors, 0);
    EXPECT_FALSE(has("CONST")) << text;
    EXPECT_EQ(mw.moments[5], 0.0);
    EXPECT_EQ(mw.kind[2], 0);
    EXPECT_EQ(mw.ncont, kind == 0 ? ncont : ncont + 1);
    const size_t at = text.find(kMulti);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NEAR(std::stod(text.substr(at + 33, 6)), ref["mardia_XY"][8], 0.0005 + 1e-9);
  }
}

// The constant is not one of the continuous variables that the multivariate tests need two of.
TEST_F(Contab, AugmentedMomentConstantDoesNotMakeASecondVariable) {
  std::vector<double> cases = sampleCases();
  for (size_t i = 0; i < 200; ++i) cases[i * 3 + 1] = 1.0;
  std::vector<Var> vars = sampleVars();
  vars.resize(1);
  vars.push_back(Var{"CONST", 200.0, 1.0, 0.0, 0.0, 0.0, 1.0, 200.0, 1.0, 200.0, {}, 0});
  MomentWork mw = work(vars);
  store(cases, 3);
  run(mw, 4);
  EXPECT_TRUE(has(kTestTitle)) << text;
  EXPECT_FALSE(has(kMulti)) << text;
  EXPECT_FALSE(has("Can Not be Performed")) << text;
}

// Variables left out (lag flag) and fixed-x variables: no line, no test, no histogram; the
// fixed-x variable's standard deviation is stored all the same.
TEST_F(Contab, LeftOutAndFixedVariables) {
  MomentWork mw = work({plain("KEEP", 80.0), plain("LAGGED", 80.0), plain("FIXED", 80.0, 1)});
  mw.lagged[1] = 1;
  run(mw, 2);
  EXPECT_TRUE(has("    KEEP"));
  EXPECT_FALSE(has("LAGGED"));
  EXPECT_FALSE(has("FIXED"));
  EXPECT_NEAR(mw.moments[5], 1.0, 1e-12);
}

// Samples too small for skewness (n <= 2) or kurtosis (n <= 3) leave those fields blank; a
// single case is a variable with one value.
TEST_F(Contab, TinySamples) {
  // n = 3: values 1, 2, 6 (mean 3): ss = 14, m3 = 18, m4 = 98
  // n = 2: values 1, 3 (mean 2): ss = 2, m3 = 0, m4 = 2
  MomentWork mw = work({Var{"N3", 3.0, 3.0, 14.0, 18.0, 98.0, 1.0, 1.0, 6.0, 1.0, {}, 0},
                        Var{"N2", 2.0, 2.0, 2.0, 0.0, 2.0, 1.0, 1.0, 3.0, 1.0, {}, 0},
                        Var{"N1", 1.0, 5.0, 0.0, 0.0, 0.0, 5.0, 1.0, 5.0, 1.0, {}, 0}});
  const std::vector<std::string> lines = run(mw, 2);
  const size_t at = find(lines, kSummaryTitle);
  ASSERT_LT(at + 6, lines.size()) << text;
  // n = 3: s = sqrt(7); skewness 3*18/(2*1*7^1.5) = 1.457862
  EXPECT_EQ(lines[at + 4].substr(0, 38), "       N3    3.000     2.646     1.964") << text;
  EXPECT_EQ(lines[at + 4].substr(38, 20), "     1.458          ") << text;
  EXPECT_EQ(lines[at + 5].substr(38, 20), std::string(20, ' ')) << text;
  EXPECT_TRUE(has("\n W_A_R_N_I_N_G:       N1 has only one value. Error code 219.\n")) << text;
  EXPECT_EQ(errors, 0);
}

}  // namespace
