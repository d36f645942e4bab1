// The imputation job: the random variates, the selection and OU lines, and whole runs on the
// air quality data (testdata/imputation: reference.R computes the ML estimates and the single
// imputations, ran2_reference.py the uniform sequences).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/program.h"
#include "impute/imputation.h"
#include "impute/variates.h"
#include "shared/bytestream.h"
#include "shared/gvd.h"
#include "state.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

// Checks the imputation job from its random numbers and matrix helpers up to whole program runs.
// The first two tests call the helpers directly. The others share a fixture that writes the air
// quality cases to a fresh folder, runs a command file on them in this process and keeps the
// report text, so the checks on report and output files follow a run. Observed cells are compared
// with the fixture's own copy of the data, and estimates with fixed reference numbers. Later tests
// cover refused input, an interrupted write and cases without a selected value.
const fs::path kData = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "imputation";

using galvir::testsupport::slurp;

TEST(ImputationVariates, UniformStreamCholeskyAndDistributions) {
  galvir::Variates g;
  int32_t seed = -1;
  EXPECT_DOUBLE_EQ(g.ran2(seed), 0.28538092181901786);
  EXPECT_EQ(seed, 1);
  EXPECT_DOUBLE_EQ(g.ran2(seed), 0.2533582094403421);
  // A negative seed restarts the stream although g has already been used; the positive seed it
  // leaves behind continues it. Seed 0 below starts the same sequence as -1.
  seed = -1235;
  EXPECT_DOUBLE_EQ(g.ran2(seed), 0.06404516817795164);
  EXPECT_DOUBLE_EQ(g.ran2(seed), 0.847157353010148);
  seed = 0;
  EXPECT_DOUBLE_EQ(g.ran2(seed), 0.28538092181901786);

  // Both a and u are lower triangles packed row by row: 11, 21, 22, 31, 32, 33. In the first case
  // u21 = 2/2 = 1, u22 = sqrt(10 - 1) = 3 and u32 = (1 + 1)/3 = 2/3. A zero pivot counts towards
  // nullity without a fault; in the last case the second pivot would be 1 - 4 = -3, hence fault 2.
  struct CholCase {
    std::vector<double> a, u;
    int nullity, fault;
  };
  const std::vector<CholCase> cases = {
      {{4, 2, 10, -2, 1, 9}, {2, 1, 3, -1, 2.0 / 3.0, std::sqrt(9 - 1 - 4.0 / 9.0)}, 0, 0},
      {{4, 0, 0, 2, 0, 5}, {2, 0, 0, 1, 0, 2}, 1, 0},  // a zero row and column
      {{1, 2, 1}, {1, 2, 0}, 0, 2},                    // indefinite
  };
  for (const CholCase& c : cases) {
    const int p = c.a.size() == 6 ? 3 : 2;
    std::vector<double> u(c.a.size(), 0.0);
    int nullity = -1;
    EXPECT_EQ(galvir::chol(c.a, p, u, nullity), c.fault);
    EXPECT_EQ(nullity, c.nullity);
    // After a fault only the first two elements are compared, because the factor has no valid
    // value at the failing pivot.
    for (size_t k = 0; k < (c.fault == 0 ? u.size() : 2); ++k) EXPECT_NEAR(u[k], c.u[k], 1e-12) << k;
  }
  EXPECT_EQ(galvir::cholMessage(0, 2)[1], "nullty=     0 ifault=     2");

  // l·a·l' against the product written out
  const std::vector<double> l{1, 2, 3, 4, 5, 6}, a{2, 1, 3, 0.5, -1, 4};
  // The result is packed like the inputs, so row i, column m (from 0) is at i(i+1)/2 + m. For
  // example w[1] is row 1, column 0: 2*2*1 + 3*1*1 = 7.
  std::vector<double> w(6);
  galvir::tsymtr(3, l, a, w);
  const double L[3][3] = {{1, 0, 0}, {2, 3, 0}, {4, 5, 6}}, A[3][3] = {{2, 1, 0.5}, {1, 3, -1}, {0.5, -1, 4}};
  for (int i = 0; i < 3; ++i)
    for (int m = 0; m <= i; ++m) {
      double s = 0;
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) s += L[i][j] * A[j][k] * L[m][k];
      EXPECT_NEAR(w[static_cast<size_t>(i * (i + 1) / 2 + m)], s, 1e-12);
    }

  // moments of the draws: normal (0, 1) and chi-square (n, 2n), within 5 standard errors
  constexpr int kDraws = 20000;
  // gasdev and chi_square take no seed and draw from the state in g, so this call with a negative
  // seed fixes the whole sequence and makes the statistical bounds below repeatable.
  seed = -4567;
  g.ran2(seed);
  // n = 0 selects the normal draws; the other values are chi-square degrees of freedom.
  for (int n : {0, 1, 2, 3, 7}) {
    double s = 0, ss = 0;
    for (int k = 0; k < kDraws; ++k) {
      const double x = n == 0 ? g.gasdev() : g.chi_square(n);
      s += x;
      ss += x * x;
    }
    const double mean = s / kDraws, var = ss / kDraws - mean * mean;
    const double m0 = n == 0 ? 0.0 : n, v0 = n == 0 ? 1.0 : 2.0 * n;
    EXPECT_NEAR(mean, m0, 5 * std::sqrt(v0 / kDraws)) << n;
    // The variance has a relative margin of 6 percent: for n = 7 it must lie within 0.84 of 14.
    EXPECT_NEAR(var, v0, 0.06 * v0) << n;
  }
}

TEST(ImputationLines, SelectionAndOuLine) {
  // The expected result is 0 when a line is accepted, the offending number when it exceeds nvar,
  // and -1 when more variables are named than exist. Numbers read before the error stay in the
  // list, as in "E 1 5", which leaves {1}. Only free-standing whole numbers count: 1.5 and x3 are
  // passed over.
  struct Select {
    std::vector<std::string> lines;
    int nvar;
    int result;
    std::vector<int> list;
  };
  const std::vector<Select> selects = {
      {{"E 3 1"}, 3, 0, {3, 1}},
      {{"E 1 2", "E 4"}, 4, 0, {1, 2, 4}},
      {{"E"}, 4, 0, {}},
      {{"Econd title with 2 words, 1.5 and x3"}, 4, 0, {2}},
      {{"E 1 5"}, 4, 5, {1}},
      {{"E 0"}, 4, 0, {}},
      {{"E 1 2 3", "E 1"}, 3, -1, {1, 2, 3}},
  };
  for (const Select& s : selects) {
    // The list lives across the lines of one case, since a selection may continue on a further
    // line; reading stops at the first nonzero result.
    std::vector<int> list;
    int result = 0;
    for (const std::string& l : s.lines)
      if (result == 0) result = galvir::selectvars(l, s.nvar, list);
    EXPECT_EQ(result, s.result) << s.lines[0];
    EXPECT_EQ(list, s.list) << s.lines[0];
  }
  // "E 0": a number outside 1..nvar
  std::vector<int> list;
  EXPECT_EQ(galvir::selectvars("E 0", 4, list), 0);

  // ouLine takes IX and RP out of the line and returns the rest with its letter case kept. A value
  // that is absent or unreadable gives the defaults, seed 1235 and one data set.
  struct Ou {
    std::string line, result;
    int seed, sets;
  };
  const std::vector<Ou> ous = {
      {"OU MA=CM IX=4567 RP=5", "OU MA=CM", 4567, 5},
      {"OU MA=CM RP=3 XM IX=12 BT", "OU MA=CM XM BT", 12, 3},
      {"ou ma=cm ix=x rp=", "ou ma=cm", 1235, 1},
      {"OU MA=KM RA=Data.gvd", "OU MA=KM RA=Data.gvd", 1235, 1},
  };
  for (const Ou& o : ous) {
    int seed = 0, sets = 0;
    EXPECT_EQ(galvir::ouLine(o.line, seed, sets), o.result) << o.line;
    EXPECT_EQ(seed, o.seed) << o.line;
    EXPECT_EQ(sets, o.sets) << o.line;
  }
}

// The air quality data (NA as -999999) as a GVD file.
engines::GvdFile airQuality() {
  engines::GvdFile f;
  for (const char* name : {"Ozone", "Solar.R", "Wind", "Temp"}) {
    engines::GvdVariable v;
    v.name = name;
    f.vars.push_back(v);
  }
  std::ifstream in(kData / "airquality.dat");
  // Values are stored case by case, four to a case in the order of the names above; later index
  // arithmetic relies on this.
  for (double x = 0; in >> x;) f.data.push_back(x);
  return f;
}

void writeGvdFile(const fs::path& path, const engines::GvdFile& f) {
  std::ofstream out(path, std::ios::binary);
  engines::ByteWriter w(out);
  engines::writeGvd(w, f);
}

class ImputationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = airQuality();
    writeGvdFile(dir_ / "air.gvd", data_);
  }
  int run(const std::string& commands) {
    galvir::testsupport::writeText(dir_ / "job.gv2", commands);
    // A fresh State for each run keeps settings of an earlier job out of the next one.
    galvir::State st;
    const int status = galvir::galvirMain(st, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string()});
    report_ = slurp(dir_ / "job.out");
    return status;
  }
  engines::GvdFile imputed() const { return engines::readGvdFile((dir_ / "imputed_data.gvd").string()); }
  bool has(const std::string& text) const { return report_.find(text) != std::string::npos; }

  galvir::testsupport::Folder folder_;
  // dir_ is initialised from folder_, so it must stay declared after it.
  fs::path dir_ = folder_.path();
  engines::GvdFile data_;
  std::string report_;
};

// A regression on a GVD file under listwise deletion reads the file and leaves it byte for byte; a
// GVD file is written only where one is named as an output (-GVDFILE), and the report says so:
// 111 of airquality's 153 cases are complete.
TEST_F(ImputationRun, RegressionLeavesItsDataFileAsItIs) {
  const std::string before = slurp(dir_ / "air.gvd");
  const std::string job = "Regression\nSY='air.gvd'\nRG Ozone ON Wind Temp\nOU MA=CM TR=LI\n";
  ASSERT_EQ(run(job), 0) << report_;
  EXPECT_EQ(slurp(dir_ / "air.gvd"), before);
  EXPECT_FALSE(has("written to the GVD file")) << report_;
  // The second run is started directly because run() passes no options.
  galvir::testsupport::writeText(dir_ / "job.gv2", job);
  galvir::State st;
  ASSERT_EQ(galvir::galvirMain(st, {(dir_ / "job.gv2").string(), (dir_ / "job.out").string(), "-GVDFILE=lw.gvd"}), 0);
  report_ = slurp(dir_ / "job.out");
  EXPECT_EQ(slurp(dir_ / "air.gvd"), before);
  EXPECT_TRUE(has(" The data of this problem are written to the GVD file lw.gvd: 111 cases (listwise deletion left "
                  "out the 42 cases with missing values).\n"))
      << report_;
  // Ozone is missing in 37 cases, Solar.R in 7 and both in 2, so 37 + 7 - 2 = 42 cases drop out
  // and 111 remain, each with four variables.
  EXPECT_EQ(engines::readGvdFile((dir_ / "lw.gvd").string()).data.size(), 111U * 4U);
}

TEST_F(ImputationRun, EmEstimatesAndSingleImputation) {
  ASSERT_EQ(run("Air quality\nSY='air.gvd'\nEM CC=0.0000000001 IT=2000 TC=0\nOU MA=CM\n"), 0) << report_;
  // reference.R: lavaan's saturated model with missing = "ml", covariances times 153/152
  EXPECT_TRUE(has("           Number of different missing-value patterns=        4\n")) << report_;
  EXPECT_TRUE(has("           -2 Ln(L) =     4653.39477\n")) << report_;
  // 37 + 7 = 44 of the 153 * 4 = 612 values are missing, which is 7.19 percent. The four patterns
  // are complete, Ozone missing, Solar.R missing, and both missing.
  EXPECT_TRUE(has("           Percentage missing values=   7.19\n")) << report_;
  // The means come first, then elements of the covariance matrix, printed as a lower triangle: the
  // Ozone row ends after its variance, while the trailing blank after 210.9422 shows that this is
  // the first entry of a longer Temp row, its covariance with Ozone.
  for (const char* text : {" Ozone          41.8712\n", " Solar.R       184.8468\n", " Wind            9.9575\n",
                           " Temp           77.8824\n", " Ozone         1050.8872\n", "    8143.9300\n",
                           " Temp           210.9422 "})
    EXPECT_TRUE(has(text)) << text << report_;
  EXPECT_EQ(slurp(dir_ / "imputed_data.gv2"), "!Syntax generated by imputation procedure \nSY= '" +
                                                 dir_.string() + "/imputed_data.gvd'\nOU MA=CM\n");
  EXPECT_FALSE(fs::exists(dir_ / "imputed_data.out"));

  const engines::GvdFile f = imputed();
  ASSERT_EQ(f.header.ncases, 153);
  ASSERT_EQ(f.data.size(), data_.data.size());
  // Flag 1 separates this file from one written under listwise deletion, whose flag is 0.
  EXPECT_EQ(f.header.missingFlag, 1);
  for (size_t k = 0; k < f.data.size(); ++k) {
    if (data_.data[k] != -999999.0) {
      EXPECT_EQ(f.data[k], data_.data[k]) << k;
    }
  }
  // case, variable (1-based), the rounded conditional mean of reference.R
  const std::vector<std::tuple<int, int, double>> expected = {
      {5, 1, 1}, {5, 2, 128}, {6, 2, 182}, {10, 1, 32}, {11, 2, 130}, {27, 1, 9}, {27, 2, 116}, {150, 1, 28}};
  // Case 5, variable 2 is element (5 - 1) * 4 + 2 - 1 = 17.
  for (const auto& [c, j, v] : expected) EXPECT_EQ(f.data[static_cast<size_t>((c - 1) * 4 + j - 1)], v) << c << " " << j;
  // the analysis of the OU line ran on the imputed data
  EXPECT_TRUE(has("imputed_data.gv2")) << report_;
}

TEST_F(ImputationRun, MonteCarloDataSetsAreReproducible) {
  const std::string job = "Air quality\nSY='air.gvd'\nMC CC=0.0000000001 IT=2000 TC=0\nOU MA=CM IX=4567 RP=5\n";
  ASSERT_EQ(run(job), 0) << report_;
  // The search runs from the end, so letters OU in the folder's path cannot be mistaken for the
  // command. IX and RP must be gone from the generated line.
  EXPECT_EQ(slurp(dir_ / "imputed_data.gv2").substr(slurp(dir_ / "imputed_data.gv2").rfind("OU")), "OU MA=CM\n");
  const std::string first = slurp(dir_ / "imputed_data.gvd");
  const engines::GvdFile f = imputed();
  // The five sets are stacked in one file, 5 * 153 = 765 cases.
  ASSERT_EQ(f.header.ncases, 765);
  const double em[4] = {41.871173, 184.846806, 9.957516, 77.882353};
  // Monte-Carlo error of a set's mean: about 1 for Ozone (37 of 153 imputed, conditional
  // standard deviation near 20, plus the drawn parameters) and 1.5 for Solar.R (7 imputed,
  // standard deviation 90); Wind and Temp are complete
  const double tolerance[4] = {3, 5, 0, 0};
  for (int m = 0; m < 5; ++m) {
    double sum[4] = {0, 0, 0, 0};
    for (int c = 0; c < 153; ++c)
      for (int j = 0; j < 4; ++j) {
        // Set m starts at case m * 153: the Ozone value of case 5 in the second set is element
        // (153 + 4) * 4 = 628.
        const double x = f.data[static_cast<size_t>((m * 153 + c) * 4 + j)];
        const double o = data_.data[static_cast<size_t>(c * 4 + j)];
        if (o != -999999.0) {
          EXPECT_EQ(x, o);
        } else {
          EXPECT_EQ(x, std::round(x));
        }
        sum[j] += x;
      }
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(sum[j] / 153, em[j], tolerance[j]) << m << " " << j;
  }
  // The same seed must give the same bytes, and a seed one higher must change them.
  ASSERT_EQ(run(job), 0);
  EXPECT_EQ(slurp(dir_ / "imputed_data.gvd"), first);
  ASSERT_EQ(run("Air quality\nSY='air.gvd'\nMC CC=0.0000000001 IT=2000 TC=0\nOU MA=CM IX=4568 RP=5\n"), 0);
  EXPECT_NE(slurp(dir_ / "imputed_data.gvd"), first);
}

TEST_F(ImputationRun, CompleteSelectionAndBadInput) {
  // Variables 3 and 4, Wind and Temp, have no gaps: the run succeeds but writes no imputed data.
  ASSERT_EQ(run("Complete\nSY='air.gvd'\nSE 3 4\nEM CC=0.00001 IT=20 TC=0\nOU MA=CM\n"), 0) << report_;
  EXPECT_TRUE(has("           **** No missing values detected\n"
                  "           **** Please ensure that a missing value code is defined\n"))
      << report_;
  EXPECT_FALSE(fs::exists(dir_ / "imputed_data.gvd"));
  EXPECT_FALSE(has("listwise")) << report_;

  const std::string air = slurp(dir_ / "air.gvd");
  // a GVD file written under listwise deletion (the header's missing-data flag 0) lost its
  // incomplete cases: the message says so
  std::string listwise = air;
  // Four zero bytes replace the flag at offset 120, so the file keeps its length and everything
  // after it stays in place. The count is given explicitly because a plain literal would end at
  // its first null byte.
  listwise.replace(120, 4, std::string(4, '\0'));
  galvir::testsupport::writeText(dir_ / "lw.gvd", listwise);
  ASSERT_EQ(run("Complete\nSY='lw.gvd'\nSE 3 4\nEM CC=0.00001 IT=20 TC=0\nOU MA=CM\n"), 0) << report_;
  EXPECT_TRUE(has("           **** Please ensure that a missing value code is defined"
                  "\n           **** lw.gvd was written under listwise deletion: its cases with missing values were "
                  "left out"))
      << report_;
  galvir::testsupport::writeText(dir_ / "not.gvd", "just some text that is not a data file\n");
  struct Bad {
    std::string commands, message;
  };
  const std::vector<Bad> bad = {
      {"SY='missing.gvd'\nEM CC=0.00001 IT=20 TC=0\nOU MA=CM\n", "missing.gvd cannot be found"},
      {"SY='air.gvd'\nSE 1 7\nEM CC=0.00001 IT=20 TC=0\nOU MA=CM\n", "Variable 7 of the SE line"},
      {"SY='air.gvd'\nSE 1 2 3 4\nSE 1\nEM CC=0.00001 IT=20 TC=0\n", "More variables selected"},
      {"SY='air.gvd'\nEM CC=0.00001 IT=20 TC=5\nOU MA=CM\n",
       "TC=5 on the imputation line is refused: TC must be 0, 1 or 2 (\"EM CC=0.00001 IT=20 TC=5\")"},
      // a value is shown as the line gives it
      {"SY='air.gvd'\nEM CC=0.00001 IT=abc TC=0\nOU MA=CM\n",
       "IT=abc on the imputation line is refused: IT must be a whole number"},
      {"SY='air.gvd'\nEM CC=0.00001 IT=2.5 TC=0\nOU MA=CM\n",
       "IT=2.5 on the imputation line is refused: IT must be a whole number"},
      {"SY='air.gvd'\nEM CC=-1 IT=20 TC=0\nOU MA=CM\n", "CC=-1 on the imputation line is refused: CC must be 0 or more"},
      {"SY='air.gvd'\nEM CC=x IT=20 TC=0\nOU MA=CM\n", "CC=x on the imputation line is refused: CC must be a number"},
  };
  for (const Bad& b : bad) {
    // Outputs are removed before each job, so a file found afterwards can only come from the
    // refused run.
    for (const char* name : {"imputed_data.gvd", "imputed_data.gv2", "imputed_data.out", "job.out"}) fs::remove(dir_ / name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(b.commands), 1) << b.commands;
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find(b.message), std::string::npos) << console;
    for (const char* name : {"imputed_data.gvd", "imputed_data.gv2", "imputed_data.out"})
      EXPECT_FALSE(fs::exists(dir_ / name)) << b.commands << name;
    EXPECT_EQ(slurp(dir_ / "air.gvd"), air);
  }
  // a folder that the generated SY line cannot quote
  const fs::path quoted = dir_ / "it's";
  fs::create_directory(quoted);
  fs::copy_file(dir_ / "air.gvd", quoted / "air.gvd");
  galvir::testsupport::writeText(quoted / "job.gv2", "SY='air.gvd'\nEM CC=0.00001 IT=20 TC=0\nOU MA=CM\n");
  {
    // run() works in dir_ only, so the job in the quoted folder is started directly.
    galvir::State st;
    testing::internal::CaptureStderr();
    EXPECT_EQ(galvir::galvirMain(st, {(quoted / "job.gv2").string(), (quoted / "job.out").string()}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be named on the SY line"), std::string::npos);
    EXPECT_FALSE(fs::exists(quoted / "imputed_data.out"));
  }

  EXPECT_EQ(run("SY='not.gvd'\nEM CC=0.00001 IT=20 TC=0\nOU MA=CM\n"), 1);
  // This refusal is looked for in the report, unlike the messages above, which are read from the
  // console.
  EXPECT_TRUE(has(" The file is not a GALVIR system file!")) << report_;
  EXPECT_FALSE(fs::exists(dir_ / "imputed_data.gvd"));
}

// An interrupt (SIGTERM) while the imputed data sets are written: the partial file goes and the
// previous run's file stays as it was. The file-size limit stops the first write past it (the
// data sets need about 25 KB, the report and the other files less), and the child turns that
// signal into the interrupt.
TEST_F(ImputationRun, InterruptWhileImputedDataAreWrittenLeavesNoPartialFile) {
  // Five sets need 765 * 4 * 8 = 24480 bytes for the values alone, well past the limit of 16384
  // set below.
  const std::string job = "Air quality\nSY='air.gvd'\nMC CC=0.0000000001 IT=2000 TC=0\nOU MA=CM IX=4567 RP=5\n";
  const std::string air = slurp(dir_ / "air.gvd");
  const std::string previous = "the previous run's imputed data\n";
  galvir::testsupport::writeText(dir_ / "imputed_data.gvd", previous);
  // The limit and the signal handler are set in a child process, so they do not reach the test
  // program or later tests.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, [](int) { ::raise(SIGTERM); });
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; passing it raises SIGXFSZ, which the handler above turns
    // into SIGTERM.
    limit.rlim_cur = 16384;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // If the run is not interrupted, the child leaves with status 0 and the parent's check fails.
    // _exit also skips destructors, so the child does not remove the folder that the parent still
    // inspects.
    run(job);
    ::_exit(0);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1);  // an interrupted run ends with status 1
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names.count("imputed_data.gvd.part"), 0u);
  EXPECT_EQ(slurp(dir_ / "imputed_data.gvd"), previous);
  EXPECT_EQ(slurp(dir_ / "air.gvd"), air);
}

TEST_F(ImputationRun, CasesWithoutObservedSelectedValues) {
  // Ozone and Solar.R are both missing in cases 5 and 27
  const std::vector<std::string> notes = {" These missing values will be replaced by the estimated means.",
                                          " These missing values will be kept in the dataset.",
                                          " Cases with all values missing will be deleted."};
  // TC decides what happens to the two empty cases: 0 fills in the means, 1 keeps the missing
  // code, 2 deletes the cases, leaving 151.
  for (int tc = 0; tc <= 2; ++tc) {
    ASSERT_EQ(run("SY='air.gvd'\nSE 1 2\nEM CC=0.0000001 IT=500 TC=" + std::to_string(tc) + "\nOU MA=CM\n"), 0) << report_;
    EXPECT_TRUE(has("\n Note: There are        2 cases with missing values\n on all of the selected variables.\n" +
                    notes[static_cast<size_t>(tc)] + "\n"))
        << report_;
    const engines::GvdFile f = imputed();
    ASSERT_EQ(f.header.ncases, tc == 2 ? 151 : 153) << tc;
    std::vector<std::vector<double>> rows;
    for (size_t k = 0; k < f.data.size(); k += 4) rows.emplace_back(f.data.begin() + static_cast<std::ptrdiff_t>(k), f.data.begin() + static_cast<std::ptrdiff_t>(k + 4));
    if (tc == 2) {
      // Placeholder rows put the remaining cases back at their original positions. The lower index
      // must go first: only then is 26 the right place for case 27.
      rows.insert(rows.begin() + 4, {0, 0, 0, 0});
      rows.insert(rows.begin() + 26, {0, 0, 0, 0});
    }
    for (int j = 0; j < 2; ++j) {
      double sum = 0;
      for (size_t c = 0; c < 153; ++c)
        if (c != 4 && c != 26) sum += rows[c][static_cast<size_t>(j)];
      // the means of the completed data before rounding: within the rounding of the 151
      // written values (at most 0.5 for each of the 42 imputed ones, and the clamped one)
      for (size_t c : {4, 26}) {
        const double x = rows[c][static_cast<size_t>(j)];
        if (tc == 0) {
          EXPECT_NEAR(x, sum / 151, 0.25) << j;
          // Filled-in means are written unrounded, unlike the other imputed values.
          EXPECT_NE(x, std::round(x)) << j;
        }
        if (tc == 1) {
          EXPECT_EQ(x, -999999.0) << j;
        }
      }
    }
    for (size_t c = 0; c < 153; ++c) {
      if (tc == 2 && (c == 4 || c == 26)) continue;
      // Wind and Temp were not selected but are still written, unchanged, beside the imputed
      // variables.
      for (size_t j = 2; j < 4; ++j) EXPECT_EQ(rows[c][j], data_.data[c * 4 + j]) << c;
    }
  }
}

}  // namespace
