// DesignFit on hostile inputs (testdata/hostile): every failed run ends with a message and exit
// status 1 and changes no input file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../shared/tests/support/hostile_runs.h"
#include "../../shared/tests/support/signal_moments.h"
#include "dfit_test.h"

namespace {

using engines::testsupport::HostileCase;

const char* const kProgram = SUITE_BINARY_DIR "/engines/designfit/DesignFit";

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  // a FIFO with no writer, named as the syntax file through a link
  designfit::testing::Folder fifos;
  const std::string fifo = fifos / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<HostileCase> cases = {
      // the report named as the data file is refused before anything is opened for writing
      {"report_names_data", {"ships.syn", "ships.dat"}, 1, "",
       "DesignFit: \"ships.dat\" is the data file of this run and cannot also be the output file"},
      {"report_names_data", {"ships.syn", "ships.dat", "-WIN"}, 1, "",
       "DesignFit: \"ships.dat\" is the data file of this run and cannot also be the output file"},
      // a syntax line is read whole: "OFFSET = lserv ;" after column 1024 is not dropped, the line
      // is refused
      {"long_syntax_line", {"ships.syn"}, 1, "ships.OUT",
       "       EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS \n       (LINE 4 OF THE SYNTAX FILE)"},
      // a data value with an exponent of ten digits is read without overflow; its infinity is
      // refused where it is read, naming the field
      {"overflow_and_stray_dollar", {"m.syn", "-NWIN"}, 1, "m.OUT",
       "field 2 of d.dat: the value \"33.84e6996307373\" is not a finite number"},
      // a "$" (categorical) on a name outside COVARS= is refused before the data are read
      {"overflow_and_stray_dollar", {"cat.syn", "-NWIN"}, 1, "cat.OUT",
       "Only the variables of the COVARS= command can be marked categorical ($)!"},
      // a report that cannot be written (a full disk) ends the run with the file's name and the reason
      {"report_names_data", {"ships.syn", "r.out", "-WIN"}, 1, "", "\"r.out\" (unit 3): No space left on device", {},
       {{"r.out", "/dev/full"}}},
      // a GVD file whose header claims half a billion cases of no variables: refused at once,
      // before any scratch data are written
      {"gvd_huge_case_count", {"fz.syn", "fz.out"}, 1, "", "DesignFit: g.gvd is damaged:"},
      // the syntax file is a device that never ends, or a FIFO that no one writes: refused before
      // it is opened
      {"syntax_device", {"ships.syn", "o.out"}, 1, "", "DesignFit: ships.syn is not a regular file", {"o.out"},
       {{"ships.syn", "/dev/zero"}}},
      {"syntax_fifo", {"ships.syn", "o.out"}, 1, "", "DesignFit: ships.syn is not a regular file", {"o.out"},
       {{"ships.syn", fifo}}},
      // an export named after the report that is the run's data file is refused before anything
      // is opened
      {"export_names_data", {"ships.syn"}, 1, "",
       "DesignFit: \"ships_RAW.CSV\" is the data file of this run and cannot also be the raw-data output",
       {"ships.OUT"}},
      {"residuals_name_data", {"ships.syn"}, 1, "",
       "DesignFit: \"ships_RES.CSV\" is the data file of this run and cannot also be the residual output",
       {"ships.OUT"}},
      // a model of more parameters than cases is not fitted
      {"too_few_cases", {"a.syn", "a.out"}, 1, "",
       "DesignFit: 1 case for 4 parameters: too few cases to estimate the model"},
      // a population smaller than its stratum's sample
      {"population_below_sample", {"a.syn", "a.out"}, 1, "a.out",
       "e.dat, stratum 1: the population size 1 is smaller than the 22 sampled units of the stratum (1 < 22)"},
      // a negative weight, with its line
      {"negative_weight", {"a.syn", "a.out"}, 1, "", "DesignFit: The weight pw is negative in line 1 of d.dat"},
      // weights of no positive sum are said to be so, not a failure to converge
      {"weights_without_positive_sum", {"a.syn", "a.out"}, 1, "", "DesignFit: The weights in WEIGHT = pw do not have a positive sum"},
      // a GVD file with a nameless variable: refused by its name, nothing read past its records
      {"gvd_nameless_variable", {"g.syn", "g.out"}, 1, "", "DesignFit: g.gvd is damaged: its variable 4 has no name"},
      // the syntax file named as the data file
      {"syntax_as_data", {"ships.syn", "o.out"}, 1, "",
       "DesignFit: ships.syn is the syntax file of this run and cannot also be the data file"},
      {"syntax_as_population", {"p.syn", "o.out"}, 1, "",
       "DesignFit: p.syn is the syntax file of this run and cannot also be the population-size file"},
      // covariates that are linearly dependent: refused with the dependency, never an arbitrary
      // split of one effect
      {"dependent_covariates", {"col.syn", "col.out"}, 1, "col.out", "The covariates are linearly dependent: x2 = 2 x1."},
      {"dependent_covariates", {"const.syn", "const.out"}, 1, "",
       "DesignFit: The covariates are linearly dependent: c = intcept. Its effect cannot be told apart from theirs: "
       "leave c out of the model."},
      // a stratum of a single PSU is said to add nothing to the variance
      {"single_psu_stratum", {"s.syn", "s.out"}, 0, "s.out",
       " Note: The stratum st = 2 holds a single PSU.\n       It adds nothing to the design-based variance"},
      // counts a Poisson, negative-binomial or binomial model cannot have, with the line
      {"impossible_counts", {"poi.syn", "poi.out"}, 1, "",
       "DesignFit: y = -1 in line 2 of d.dat: a Poisson count cannot be negative"},
      {"impossible_counts", {"nbin.syn", "nbin.out"}, 1, "",
       "DesignFit: y = -1 in line 2 of d.dat: a negative-binomial count cannot be negative"},
      {"impossible_counts", {"bin.syn", "bin.out"}, 1, "bin.out",
       "y = -1 in line 2 of d.dat: a number of successes cannot be negative"},
      // "nan" and "inf" are refused where they are read, a categorical covariate's as any other
      {"nan_and_inf_values", {"cat.syn", "cat.out"}, 1, "",
       "DesignFit: Invalid numeric data in line 3 of your raw data: field 3 of d.dat: the value \"nan\" is not a finite number"},
      {"nan_and_inf_values", {"num.syn", "num.out"}, 1, "num.out", "field 3 of d.dat: the value \"nan\" is not a finite number"},
      {"nan_and_inf_values", {"inf.syn", "inf.out"}, 1, "",
       "DesignFit: Invalid numeric data in line 1 of your raw data: field 1 of e.dat: the value \"inf\" is not a finite number"},
      // a data line one value short is refused, never read on into the next line with every
      // later case shifted
      {"short_data_line", {"short.syn", "short.out"}, 1, "short.out",
       " * Line 3 of short.dat holds 4 values; INPUT names 5.                    *\n"
       " * Its case runs on into line 4 and leaves 4 values of that line unread. *"},
      // an ordinal response category that holds no case is named
      {"empty_category", {"nomid.syn", "nomid.out"}, 1, "",
       "DesignFit: The response category medium holds no case: an ordinal model needs a case in every category."},
      // a count at the limit of a double: the fit overflows, and the value is named
      {"huge_count", {"big.syn", "big.out"}, 1, "",
       "DesignFit: The iterations gave no finite estimates: the fit overflows.\n"
       "DesignFit: The largest response is y = 1e300 in line 2 of big.dat."},
      {"huge_count", {"big.syn", "big.out"}, 1, "big.out", "The largest response is y = 1e300 in line 2 of big.dat."},
      // one extreme value of a covariate, a weight or an offset is named as the cause, never a
      // dependency, a response or a failure the data do not have
      {"extreme_values", {"x.syn", "x.out"}, 1, "",
       "DesignFit: x = 1e155 in line 2 of x.dat: its square overflows the doubles. Give x in other units"},
      {"extreme_values", {"w.syn", "w.out"}, 1, "",
       "DesignFit: The weight w = 1e300 in line 2 of w.dat outweighs all other cases together"},
      {"extreme_values", {"o.syn", "o.out"}, 1, "",
       "DesignFit: The iterations gave no finite estimates: the offset lserv = 1e200 in line 2 of o.dat makes the fit "
       "overflow."},
      // a covariate whose every square underflows the doubles is named with its largest value and
      // its scale, never called 0 in every case; one whose squares the doubles hold (1e-140) is
      // fitted as glm fits it (glm.R)
      {"extreme_values", {"tiny.syn", "tiny.out"}, 1, "",
       "DesignFit: x = 6e-300 in line 6 of tiny.dat is the largest in size: the squares of x underflow the doubles. "
       "Give x in other units (multiply it by a power of 10)."},
      {"extreme_values", {"tiny140.syn", "tiny140.out"}, 0, "tiny140.out",
       "    intcept         -0.4022         1.8762     -0.2144    0.8302\n"
       "    x           1.1492E+139    4.8208E+139      0.2384    0.8116"},
      // a model without a finite maximum says so with its cause: every count 0 (with an intercept),
      // every trial a success, a slope whose means of counts of 0 run off, data that b + c separate
      // at a loose CONVERGE (never a status 0 there, nor a message of the bounded step)
      {"no_finite_maximum", {"zero.syn", "zero.out"}, 1, "",
       "DesignFit: Every response y is 0: the model has no finite maximum. Its intercept goes to minus infinity as the "
       "fitted means go to 0."},
      {"no_finite_maximum", {"full.syn", "full.out"}, 1, "",
       "DesignFit: Every response s equals its number of trials: the model has no finite maximum."},
      {"no_finite_maximum", {"slope.syn", "slope.out"}, 1, "",
       "DesignFit: The estimates diverge after 100 iterations: the likelihood has no finite maximum (fitted means of "
       "counts go to 0)."},
      {"no_finite_maximum", {"sep.syn", "sep.out"}, 1, "",
       "DesignFit: The estimates diverge after 15 iterations: the likelihood has no finite maximum (fitted "
       "probabilities go to 0 or 1)."},
      // a square that the doubles hold: the fit of lm (lm.R)
      {"extreme_values", {"x150.syn", "x150.out"}, 0, "x150.out",
       "    intcept         10.7879 "},
      {"extreme_values", {"x150.syn", "x150.out"}, 0, "x150.out",
       "    x           -1.0788E-149 "},
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// Runs the program in dir with a file-size limit of 2 KB (a disk that fills up), SIGXFSZ ignored
// so that a write fails instead; the console goes to console.txt. Returns the exit status.
int runWithFileLimit(const designfit::testing::Folder& dir, const std::vector<std::string>& words) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    const std::string tmp = dir / "tmp";
    setenv("TMPDIR", tmp.c_str(), 1);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<std::string> copy = words;
    copy.insert(copy.begin(), kProgram);
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(kProgram, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run that cannot write its files (a 2 KB file-size limit over the earlier results) ends with
// status 1 and the name of the file, and leaves the earlier report byte for byte as it was.
TEST(Hostile, FullDiskKeepsTheEarlierReport) {
  designfit::testing::Folder dir;
  for (const char* name : {"ships.dat", "ships.syn", "ships.out"})
    dir.put(name, designfit::testing::fixture(std::string("hostile/full_disk/") + name));
  std::filesystem::create_directories(dir.path() / "tmp");
  const std::string earlier = dir.get("ships.out");
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(runWithFileLimit(dir, {"ships.syn", "ships.out"}), 1);
    const std::string console = dir.get("console.txt");
    EXPECT_NE(console.find("DUMMIES@@.TMP"), std::string::npos) << console;
    EXPECT_NE(console.find("File too large"), std::string::npos) << console;
    EXPECT_EQ(dir.get("ships.out"), earlier);
    EXPECT_EQ(designfit::testing::scratchLeft(dir), 0);
  }
  // the same with a report that passes the limit itself
  dir.put("big.syn", "! " + std::string(100, 'x') + "\n" + dir.get("ships.syn"));
  for (int line = 0; line < 30; ++line) dir.put("big.syn", "! " + std::string(100, 'x') + "\n" + dir.get("big.syn"));
  dir.put("big.syn", dir.get("big.syn") + "/*\n");
  EXPECT_EQ(runWithFileLimit(dir, {"big.syn", "ships.out"}), 1);
  EXPECT_EQ(dir.get("ships.out"), earlier);
}

// Interrupted reruns (SIGINT and SIGTERM at the moments of a run) leave the earlier report byte
// for byte, or the new complete one, and no scratch folder.
TEST(Hostile, InterruptsKeepTheEarlierReport) {
  designfit::testing::Folder dir;
  for (const char* name : {"ships.dat", "ships.syn", "ships.out"})
    dir.put(name, designfit::testing::fixture(std::string("hostile/full_disk/") + name));
  std::filesystem::create_directories(dir.path() / "tmp");
  const std::string earlier = dir.get("ships.out");
  int kept = 0;
  for (const int sig : {SIGINT, SIGTERM}) {
    bool ended = false;
    for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && !ended; moment *= 2) {
      SCOPED_TRACE(std::to_string(sig) + " at moment " + std::to_string(moment));
      dir.put("ships.out", earlier);
      const pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string tmp = dir / "tmp";
        setenv("TMPDIR", tmp.c_str(), 1);
        engines::testsupport::armSignalMoment(sig, moment);
        execl(kProgram, kProgram, "ships.syn", "ships.out", static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      const std::string now = dir.get("ships.out");
      const bool whole = now.find(" CPU seconds. |") != std::string::npos;
      EXPECT_TRUE(now == earlier || whole) << now.size() << " bytes";
      EXPECT_TRUE(whole || !ended);
      kept += now == earlier ? 1 : 0;
      EXPECT_EQ(designfit::testing::scratchLeft(dir), 0);
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("ships.out.", 0), std::string::npos) << e.path();
    }
    EXPECT_TRUE(ended);
  }
  EXPECT_GT(kept, 2);  // runs stopped before their end
}

}  // namespace
