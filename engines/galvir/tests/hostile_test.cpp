// galvir27 on damaged and hostile inputs (testdata/hostile): every failed run ends with a
// message and exit status 1, leaves no result file and changes no input file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "../../shared/tests/support/hostile_runs.h"
#include "../../shared/tests/support/signal_moments.h"
#include "galvir_test.h"

namespace fs = std::filesystem;

namespace {

using engines::testsupport::HostileCase;

// A FIFO that no program writes to, and a folder, for the inputs that are neither of them.
struct NotFiles {
  galvir::testsupport::Folder folder_;
  fs::path dir = folder_.path();
  NotFiles() {
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_directory(dir / "folder");
  }
  std::string fifo() const { return (dir / "fifo").string(); }
  std::string folder() const { return (dir / "folder").string(); }
};

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const NotFiles other;
  const std::vector<HostileCase> cases = {
      {"labels_beyond_memory", {"cm.gv2", "cm.out", "-NWIN"}, 1, "cm.out",
       "NOT ENOUGH MEMORY AVAILABLE TO STORE LABELS FOR\n                2147483647 VARIABLES"},
      // a seed outside the generator's range is brought into it: the run goes on
      {"seed_out_of_range", {"simulation.gv2", "simulation.out"}, 0, "seeds.out", "    1    -2147483648\n    2     1867393235"},
      {"sav_damaged_dictionary", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out", "damaged dictionary (missing values of ROWTYPE_)"},
      {"sav_cases", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "damaged dictionary (case count 2147483647 beyond the data of the file)"},
      // a category value far from the others (-1000000) is a category of its own in the pair's
      // table too: the 2 x 2 table 0/1/1/2 has an empty cell, its likelihood rises to -1, so the
      // asymptotic file asked for is not written, and the run ends with status 1 without result files
      {"polychoric_error_306", {"polychoric.gv2", "polychoric.out", "-NWIN"}, 1, "polychoric.out",
       " W_A_R_N_I_N_G: No asymptotic covariance matrix or variances: 1 correlation is at the bound +1 or -1",
       {"p.acm", "polychoric.dsf", "data.FREQ"}},
      {"no_data_file", {"simulation.gv2", "simulation.out"}, 1, "simulation.out", "NO DATA FILE SPECIFIED"},
      // an NI on a later statement is checked as the first one is
      {"ni_later", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "NOT ENOUGH MEMORY AVAILABLE TO STORE LABELS FOR\n                2147483647 VARIABLES"},
      // a negative count would size the work arrays below zero
      {"ni_negative", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "NI CANNOT BE NEGATIVE.\n F_A_T_A_L  E_R_R_O_R: SYNTAX ERROR(S) FOUND. PROBLEM NOT RUN."},
      {"ou_ra_data", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "d.raw\" is the input file d.raw of this run and cannot also be the output file d.raw"},
      // a report named as the data file is refused before anything is opened
      {"report_names_data", {"job.gv2", "d.raw", "-NWIN"}, 1, "",
       "\"d.raw\" is the input file d.raw of this run and cannot also be the report. GALVIR stopped."},
      // a statement longer than 1024 columns is refused, never cut
      {"long_statement", {"job.gv2", "job.out", "-NWIN"}, 1, "",
       "line 6 of the command file (\"OU MA=CM            ...\") is longer than 1024 characters", {"job.out"}},
      // full disks: the matrix file, the DSF and the report of a run on an SPSS file
      {"full_disk_outputs", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       " F_A_T_A_L  E_R_R_O_R: write failed on closing file \"c.cov\"", {}, {{"c.cov", "/dev/full"}}},
      {"full_disk_outputs", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       " F_A_T_A_L  E_R_R_O_R: write failed on closing file \"job.dsf\"", {}, {{"job.dsf", "/dev/full"}}},
      {"full_disk_report_spss", {"job.gv2", "job.out", "-NWIN"}, 1, "",
       "F_A_T_A_L  E_R_R_O_R: write failed on closing file \"job.out\"", {}, {{"job.out", "/dev/full"}}},
      // the bootstrap's scratch files live in the run's scratch folder: the user's MSCRATCH stays
      {"bootstrap_scratch", {"job.gv2", "job.out", "-NWIN"}, 0, "job.out", " Bootstrap", {"SCRATCH"}},
      // inputs that are not regular files are refused before they are opened: a FIFO without a
      // writer never ends the run, a folder is named as one
      {"command_not_regular", {"hs1939.gv2", "o.out", "-NWIN"}, 1, "",
       "Sorry, hs1939.gv2 is not a regular file", {"o.out"}, {{"hs1939.gv2", other.fifo()}}},
      {"command_not_regular", {"adir", "o.out", "-NWIN"}, 1, "", "Sorry, adir is a folder, not a file", {"o.out"},
       {{"adir", other.folder()}}},
      {"data_not_regular", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       " F_A_T_A_L  E_R_R_O_R: fifo.dat is not a regular file. PROGRAM STOPPED.", {"fifo.cov"},
       {{"fifo.dat", other.fifo()}}},
      {"data_not_regular", {"job.gv2", "job.out", "-NWIN"}, 1, "",
       "F_A_T_A_L  E_R_R_O_R: fifo.dat is a folder, not a file.", {"fifo.cov"}, {{"fifo.dat", other.folder()}}},
      {"data_not_regular", {"labels.gv2", "job.out", "-NWIN"}, 1, "job.out",
       " F_A_T_A_L  E_R_R_O_R: lab.txt is not a regular file. PROGRAM STOPPED.", {"lab.cov"}, {{"lab.txt", other.fifo()}}},
      // raw values that are not finite numbers are refused, and no matrix file is written
      {"values_not_finite", {"hs1939.gv2", "o.out", "-NWIN"}, 1, "o.out",
       "ERROR IN RAW DATA FOR CASE     1:\n the value \"nan\" in line 1, column 10 of the data file hs1939.dat is not a "
       "finite number.\n",
       {"hs1939.cov", "hs1939.mea", "hs1939.dsf"}},
      {"values_not_finite", {"inf.gv2", "o.out", "-NWIN"}, 1, "",
       "ERROR IN RAW DATA FOR CASE 3: the value \"-inf\" in line 3, column 3 of the data file inf.dat is not a finite number.",
       {"inf.cov", "inf.mea"}},
      {"values_not_finite", {"big.gv2", "o.out", "-NWIN"}, 1, "o.out",
       "the value \"1e400\" in line 5, column 5 of the data file big.dat is not a finite number.", {"big.cov", "big.mea"}},
      // an empty field would shift the case: refused with its line and column
      {"empty_fields", {"mid.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " an empty field in line 3, column 3 of the data file mid.csv.", {"mid.cov", "mid.mea"}},
      {"empty_fields", {"lead.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " an empty field in line 1, column 1 of the data file lead.csv.", {"lead.cov", "lead.mea"}},
      {"empty_fields", {"trail.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " an empty field in line 1, column 7 of the data file trail.csv.", {"trail.cov", "trail.mea"}},
      // values that are not a whole number of cases: a line one value short (a case that runs on
      // into the next line and ends inside it), a file that ends inside a case; no moments
      {"cases_not_whole", {"short.gv2", "o.out", "-NWIN"}, 1, "",
       "ERROR IN RAW DATA FOR CASE 2: line 2 of the data file short.dat holds 2 values, where a case has 3: the case "
       "runs on into line 3 and ends there with 2 values of the line left over, so the values are not a whole number "
       "of cases.",
       {"short.cov", "short.mea"}},
      {"cases_not_whole", {"end.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " the data file end.dat ends inside case 4: the file holds 3 cases and 2 values, where a case has 3.",
       {"end.cov", "end.mea"}},
      // cases that run over two lines each are read whole: the means of (1,2,3) (2,4,7) (4,5,2) (5,9,4)
      {"cases_not_whole", {"over.gv2", "o.out", "-NWIN"}, 0, "over.mea",
       "   3.0000000000000000       5.0000000000000000       4.0000000000000000    \n"},
      // a case of one line after cases of two: only its own line is counted
      {"cases_not_whole", {"overend.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " the data file overend.dat ends inside case 3: the file holds 2 cases and 1 values, where a case has 3.",
       {"overend.cov", "overend.mea"}},
      // moments that overflow stop the run naming the variable: no matrix or means file
      {"moments_overflow", {"p.gv2", "p.out", "-NWIN"}, 1, "p.out",
       " F_A_T_A_L  E_R_R_O_R: the variance of X1 is not a finite number.", {"hs1939.cov", "hs1939.mea"}},
      // pairwise deletion without a pair that has a case: never a matrix of zeros
      {"pairwise_without_pairs", {"p.gv2", "p.out", "-NWIN"}, 1, "p.out",
       " F_A_T_A_L  E_R_R_O_R: no case has both values of any pair", {"hs1939.cov", "hs1939.mea"}},
      {"weight_not_a_variable", {"p.gv2", "p.out", "-NWIN"}, 1, "p.out",
       " S_Y_N_T_A_X  E_R_R_O_R: WT=10 is not a variable number: NI=9.", {"hs1939.cov", "hs1939.mea"}},
      // the factor-score work file lies in the run's scratch folder: the user's temp.msf stays
      {"factor_score_scratch", {"p.gv2", "p.out", "-NWIN"}, 0, "p.out", "Varimax-Rotated Factor Loadings"},
      // weights beyond the largest case count: said so, no conversion out of range
      {"weights_beyond_count", {"w.gv2", "w.out", "-NWIN"}, 1, "w.out",
       " F_A_T_A_L  E_R_R_O_R: the weights sum to 5e+10, more than the largest case count", {"w.cov"}},
      // -GVDFILE= names the file written, also when the data come from a GVD file
      {"gvdfile_from_gvd", {"p.gv2", "p.out", "-NWIN", "-GVDFILE=new.gvd"}, 0, "new.gvd", "GALVIR DATA SYSTEM FILE"},
      {"wi_negative", {"p.gv2", "p.out", "-NWIN"}, 1, "p.out",
       " S_Y_N_T_A_X  E_R_R_O_R: WI=-5 is refused: WI must be a whole number of 1 or more", {"r.out", "hs1939.cov"}},
      // an SPSS file cut after a whole case is refused by its case count
      {"sav_cut_short", {"g.gv2", "g.out", "-NWIN"}, 1, "g.out",
       " F_A_T_A_L  E_R_R_O_R: d.sav ends after 133 of its 180 cases", {"c.cov"}},
      // a problem abandoned on a threshold error ends the run with status 1 and writes no matrix
      {"threshold_errors", {"pairwise.gv2", "p.out", "-NWIN"}, 1, "p.out",
       " F_A_T_A_L  E_R_R_O_R: Equal Thresholds not Available under Pairwise Deletion.\n"
       "                       ERROR CODE 310.",
       {"pw.pm"}},
      {"threshold_errors", {"categories.gv2", "c.out", "-NWIN"}, 1, "c.out",
       "Number of Categories are not Equal. ERROR CODE 311.", {"cat.pm"}},
      // two outputs of one problem under one name are refused before either is written
      {"outputs_one_name", {"same.gv2", "same.out", "-NWIN"}, 1, "same.out",
       " F_A_T_A_L  E_R_R_O_R: hs1939.cov is the covariance matrix file (CM=) of this run and cannot also be the "
       "means file (ME=). PROGRAM STOPPED.",
       {"hs1939.cov", "same.dsf"}},
      // the means and the matrix in full (100000005.5, 16777221.5, 55/6), each extreme counted once
      // in double precision, means too wide for their field in the exponent form
      {"full_digit_outputs", {"p.gv2", "p.out", "-NWIN"}, 0, "p.me",
       "   100000005.50000000       5.5000000000000000       16777221.500000000    \n"},
      {"full_digit_outputs", {"p.gv2", "p.out", "-NWIN"}, 0, "p.cm", "  0.91666666666666661D+01"},
      {"full_digit_outputs", {"p.gv2", "p.out", "-NWIN"}, 0, "p.out", "\n        A  1.0E+08     3.028"},
      {"full_digit_outputs", {"p.gv2", "p.out", "-NWIN"}, 0, "p.out", "  1.0E+08     1  1.0E+08     1\n        B"},
      {"full_digit_outputs", {"p.gv2", "p.out", "-NWIN"}, 0, "p.out", "\n        C  1.7E+07     3.028"},
      // EM estimates near 1e63 are printed in the exponent form, and the job ends; A has no
      // missing value, so its estimated mean is its mean over the 20 cases of d.raw
      {"em_huge_values", {"em.gv2", "em.out", "-NWIN"}, 0, "em.out", "\n           Estimated Covariances\n"},
      {"em_huge_values", {"em.gv2", "em.out", "-NWIN"}, 0, "em.out", "\n A             0.152901350000000E+33\n"},
      {"command_named_msf", {"prep.MSF", "prep.out", "-NWIN"}, 1, "",
       " prep.MSF is a model file (.MSF), not a command file: galvir27 reads command files only. GALVIR stopped.",
       {"prep.out", "hs1939.cov", "hs1939.mea"}},
      // a report named as an output of the OU line: refused, the earlier hs1939.cov kept
      {"report_names_output", {"prep.gv2", "hs1939.cov", "-NWIN"}, 1, "",
       " hs1939.cov is the report of this run and cannot also be the covariance matrix file (CM=). GALVIR stopped.",
       {"hs1939.mea", "prep.dsf"}},
      // and one named as the system data file the run writes beside its command file
      {"report_names_dsf", {"prep.gv2", "prep.dsf", "-NWIN"}, 1, "",
       "prep.dsf\" is the report of this run and cannot also be the system data file prep.dsf. GALVIR stopped.",
       {"hs1939.cov", "hs1939.mea"}},
      // a problem that stops the run after two that wrote the same files: every earlier file stays
      // (the second problem's means never stand beside the earlier covariances)
      {"stacked_problem_fails", {"three.gv2", "three.out", "-NWIN"}, 1, "three.out", "NO DATA FILE SPECIFIED"},
      // bootstrap counts and sample fractions outside their ranges: refused before a sample is drawn
      {"bootstrap_ranges", {"sf0.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " S_Y_N_T_A_X  E_R_R_O_R: SF=0 is refused: SF must be a number above 0 (percent of the cases).", {"b.mat"}},
      {"bootstrap_ranges", {"sfneg.gv2", "o.out", "-NWIN"}, 1, "o.out",
       "SF=-5 is refused: SF must be a number above 0 (percent of the cases).", {"b.mat"}},
      {"bootstrap_ranges", {"sfhuge.gv2", "o.out", "-NWIN"}, 1, "o.out",
       "SF=1e300 is refused: SF must be a number of at most 214748364700 (percent of the cases).", {"b.mat"}},
      {"bootstrap_ranges", {"bsneg.gv2", "o.out", "-NWIN"}, 1, "o.out",
       " S_Y_N_T_A_X  E_R_R_O_R: BS=-5 is refused: BS must be a whole number of 1 or more.", {"b.mat"}},
      {"bootstrap_ranges", {"bshalf.gv2", "o.out", "-NWIN"}, 1, "o.out",
       "BS=2.5 is refused: BS must be a whole number of 1 or more.", {"b.mat"}},
      {"bootstrap_ranges", {"bshuge.gv2", "o.out", "-NWIN"}, 1, "o.out",
       "BS=1e300 is refused: BS must be a whole number of at most 2147483647.", {"b.mat"}},
  };
  engines::testsupport::runHostileCases(SUITE_BINARY_DIR "/engines/galvir/galvir27",
                                        SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// Runs galvir27 on hs1939 in `dir` over an earlier report; the child lives under a file-size
// limit (bytes, 0: none) and raises `sig` in itself at its `moment`-th moment (none when zero). Its
// console (through a pipe, which no limit cuts) goes to `console`. `command` names the command
// file; `tmp`, when given, is the child's TMPDIR; `kind` counts the moments of one kind only; a
// `window` run is started without -NWIN (it writes GALREADY.FIL).
int rerun(const fs::path& dir, rlim_t limit, int sig, long moment, std::string& console,
          const char* command = "hs1939.gv2", const fs::path& tmp = {}, const char* kind = nullptr,
          bool window = false) {
  const std::string program = SUITE_BINARY_DIR "/engines/galvir/galvir27";
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    if (limit > 0) {
      ::signal(SIGXFSZ, SIG_DFL);  // the program makes a write past the limit fail
      rlimit l{};
      ::getrlimit(RLIMIT_FSIZE, &l);
      l.rlim_cur = limit;
      ::setrlimit(RLIMIT_FSIZE, &l);
    }
    if (!::freopen("/dev/null", "r", stdin)) ::_exit(99);
    if (!tmp.empty()) ::setenv("TMPDIR", tmp.c_str(), 1);
    if (sig != 0) engines::testsupport::armSignalMoment(sig, moment, kind);
    if (window) ::execl(program.c_str(), program.c_str(), command, "prep.out", static_cast<char*>(nullptr));
    ::execl(program.c_str(), program.c_str(), command, "prep.out", "-NWIN", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(out[1]);
  console.clear();
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) console.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// The report is staged: a rerun that is interrupted, or that cannot write its report (a full
// disk), leaves the earlier report byte for byte; the failure is told with the file's name.
TEST(Hostile, EarlierReportSurvivesInterruptsAndFullDisks) {
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  const fs::path fixture = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "hostile" / "earlier_report";
  for (const char* f : {"hs1939.gv2", "hs1939.dat"}) fs::copy_file(fixture / f, dir / f);
  std::string console;
  ASSERT_EQ(rerun(dir, 0, 0, 0, console), 0) << console;
  const std::string complete = engines::testsupport::slurpFile(dir / "prep.out");
  ASSERT_NE(complete.find(" Total Sample Size =    301"), std::string::npos) << complete;
  const std::string earlier = "earlier result: keep me\n";
  // a full disk: the earlier report stays, the run fails naming the report
  for (int k = 0; k < 3; ++k) {
    galvir::testsupport::writeText(dir / "prep.out", earlier);
    EXPECT_NE(rerun(dir, 2048, 0, 0, console), 0);
    EXPECT_EQ(engines::testsupport::slurpFile(dir / "prep.out"), earlier);
    EXPECT_NE(console.find("\"prep.out\""), std::string::npos) << console;
  }
  // interrupts at the moments of a run: the earlier report or a complete new one, never a cut one
  for (int sig : {SIGINT, SIGTERM}) {
    int status = -1;
    for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && status != 0; moment *= 2) {
      SCOPED_TRACE(std::to_string(sig) + " at moment " + std::to_string(moment));
      galvir::testsupport::writeText(dir / "prep.out", earlier);
      status = rerun(dir, 0, sig, moment, console);
      const std::string now = engines::testsupport::slurpFile(dir / "prep.out");
      // a new report differs from the first one only in its date and time
      if (status == 0) {
        EXPECT_EQ(now.size(), complete.size());
      } else {
        // once the report is in place an interrupt no longer stops the run
        EXPECT_EQ(now, earlier) << "status " << status;
      }
      EXPECT_TRUE(now == earlier || now.size() == complete.size()) << "status " << status << ", " << now.size() << " bytes";
    }
    EXPECT_EQ(status, 0);  // a run passed fewer moments and ended
  }
}

// The outputs wait for the report: a run whose report cannot be written (a full disk) leaves
// the earlier matrix, means and system data files byte for byte beside the earlier report, also
// those of a problem that ended before the last one; without the limit the run replaces them all.
TEST(Hostile, EarlierOutputsSurviveAReportThatCannotBeWritten) {
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  const fs::path fixture = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "hostile" / "earlier_report";
  for (const char* f : {"hs1939.gv2", "hs1939.dat"}) fs::copy_file(fixture / f, dir / f);
  // a second problem after the first: the first one's means file is complete before the report
  std::ofstream(dir / "two.gv2") << engines::testsupport::slurpFile(dir / "hs1939.gv2")
                                  << "Correlations of the first three tests\nDA NI=9 NO=301 MA=KM\nLA\n"
                                     "X1 X2 X3 X4 X5 X6 X7 X8 X9\nRA FI=hs1939.dat\nSE X1 X2 X3 /\nOU MA=KM KM=hs1939.kor\n";
  const std::string earlier = "earlier result: keep me\n";
  struct Case {
    const char* command;
    std::vector<const char*> outputs;
  } cases[] = {{"hs1939.gv2", {"prep.out", "hs1939.cov", "hs1939.mea", "hs1939.dsf"}},
               {"two.gv2", {"prep.out", "hs1939.cov", "hs1939.mea", "hs1939.kor", "two.dsf"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string console;
    for (const char* f : c.outputs) galvir::testsupport::writeText(dir / f, earlier);
    // 8 KB: the matrix, means and system data files fit, the report (12 KB and more) does not
    EXPECT_EQ(rerun(dir, 8192, 0, {}, console, c.command), 1);
    EXPECT_NE(console.find("write failed on closing file \"prep.out\""), std::string::npos) << console;
    for (const char* f : c.outputs) EXPECT_EQ(engines::testsupport::slurpFile(dir / f), earlier) << f;
    ASSERT_EQ(rerun(dir, 0, 0, {}, console, c.command), 0) << console;
    for (const char* f : c.outputs) EXPECT_NE(engines::testsupport::slurpFile(dir / f), earlier) << f;
  }
}

// A run started without -NWIN says in GALREADY.FIL whether it finished: "1" from its start (an
// earlier run's "0" goes at once), the final "0" last, once its outputs are in place. Interrupted
// as it writes its first line, it leaves the earlier outputs and "1" (status 1); uninterrupted,
// the new outputs and "0". (tools/check_kept_outputs.sh interrupts it at every moment an output
// is made, settled or put in place.)
TEST(Hostile, TheReadyFileSaysWhetherTheRunFinished) {
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  const fs::path fixture = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "hostile" / "earlier_report";
  for (const char* f : {"hs1939.gv2", "hs1939.dat"}) fs::copy_file(fixture / f, dir / f);
  const std::vector<std::string> outputs = {"prep.out", "hs1939.cov", "hs1939.mea", "hs1939.dsf"};
  std::string console;
  ASSERT_EQ(rerun(dir, 0, 0, 0, console, "hs1939.gv2", {}, nullptr, true), 0) << console;
  ASSERT_EQ(engines::testsupport::slurpFile(dir / "GALREADY.FIL"), "0\n");
  const std::string earlier = "earlier result: keep me\n";
  for (const int sig : {SIGHUP, 0}) {
    SCOPED_TRACE(sig);
    for (const std::string& f : outputs) galvir::testsupport::writeText(dir / f, earlier);
    const int status = rerun(dir, 0, sig, 1, console, "hs1939.gv2", {}, "write", true);
    EXPECT_EQ(status, sig != 0 ? 1 : 0) << console;
    EXPECT_EQ(engines::testsupport::slurpFile(dir / "GALREADY.FIL"), sig != 0 ? "1\n" : "0\n");
    for (const std::string& f : outputs)
      EXPECT_EQ(engines::testsupport::slurpFile(dir / f) == earlier, sig != 0) << f;
  }
}

// The asymptotic files are staged like the report: a rerun that is interrupted or meets a full
// disk leaves the earlier files byte for byte, ends with a non-zero status and names the file it
// could not write (the asymptotic file, or the work file in the run's scratch folder); nothing
// is left beside them or in the scratch folder.
TEST(Hostile, EarlierAsymptoticFilesSurviveInterruptsAndFullDisks) {
  const galvir::testsupport::Folder folder;
  const fs::path dir = folder.path();
  const fs::path tmp = dir / "tmp";
  const fs::path work = dir / "work";
  fs::create_directories(tmp);
  fs::create_directories(work);
  const fs::path fixture = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "hostile" / "earlier_report";
  fs::copy_file(fixture / "hs1939.dat", work / "hs1939.dat");
  const std::string head = "Asymptotic matrices of the nine hs1939 tests\nDA NI=9 NO=301 MA=CM\nLA\n"
                           "X1 X2 X3 X4 X5 X6 X7 X8 X9\nRA FI=hs1939.dat\nCO ALL\n";
  // covariances: the matrix passes through the work file (8304 bytes) on its way to hs1939.acm;
  // correlations: written straight to hs1939.acm (5352 bytes)
  std::ofstream(work / "cm.gv2") << head << "OU MA=CM SA=hs1939.acm SV=hs1939.avr\n";
  std::ofstream(work / "km.gv2") << head << "OU MA=KM SA=hs1939.acm SV=hs1939.avr\n";
  const auto listing = [](const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::string console;
  const std::string earlier = "earlier result: keep me\n";
  struct Case {
    const char* command;
    const char* named;  // the file the failure names
  } cases[] = {{"cm.gv2", "CSCRATCH"}, {"km.gv2", "hs1939.acm\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const char* f : {"hs1939.acm", "hs1939.avr", "prep.dsf"}) fs::remove(work / f);
    ASSERT_EQ(rerun(work, 0, 0, 0, console, c.command, tmp), 0) << console;
    const std::string acm = engines::testsupport::slurpFile(work / "hs1939.acm");
    const std::string avr = engines::testsupport::slurpFile(work / "hs1939.avr");
    ASSERT_GT(acm.size(), 4096u);
    const std::vector<std::string> files = listing(work);
    EXPECT_TRUE(fs::is_empty(tmp));
    // a full disk (files of at most 4 KB): the earlier files stay, the failure names its file
    for (const char* f : {"hs1939.acm", "hs1939.avr"}) galvir::testsupport::writeText(work / f, earlier);
    EXPECT_NE(rerun(work, 4096, 0, 0, console, c.command, tmp), 0);
    EXPECT_EQ(engines::testsupport::slurpFile(work / "hs1939.acm"), earlier);
    EXPECT_EQ(engines::testsupport::slurpFile(work / "hs1939.avr"), earlier);
    EXPECT_NE(console.find(c.named), std::string::npos) << console;
    EXPECT_EQ(listing(work), files);
    EXPECT_TRUE(fs::is_empty(tmp));
    // interrupts at the moments of a run: the earlier files or complete new ones, never cut ones
    for (int sig : {SIGINT, SIGTERM}) {
      int status = -1;
      for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && status != 0; moment *= 2) {
        SCOPED_TRACE(std::to_string(sig) + " at moment " + std::to_string(moment));
        for (const char* f : {"hs1939.acm", "hs1939.avr"}) galvir::testsupport::writeText(work / f, earlier);
        status = rerun(work, 0, sig, moment, console, c.command, tmp);
        const std::string nowAcm = engines::testsupport::slurpFile(work / "hs1939.acm");
        const std::string nowAvr = engines::testsupport::slurpFile(work / "hs1939.avr");
        if (status == 0) {
          EXPECT_EQ(nowAcm, acm);
          EXPECT_EQ(nowAvr, avr);
        } else {
          EXPECT_EQ(nowAcm, earlier);
          EXPECT_EQ(nowAvr, earlier);
        }
        EXPECT_TRUE(nowAcm == earlier || nowAcm == acm) << "status " << status << ", " << nowAcm.size() << " bytes";
        EXPECT_TRUE(nowAvr == earlier || nowAvr == avr) << "status " << status << ", " << nowAvr.size() << " bytes";
        EXPECT_EQ(listing(work), files);
        EXPECT_TRUE(fs::is_empty(tmp));
      }
      EXPECT_EQ(status, 0);  // a run passed fewer moments and ended
    }
  }
}

}  // namespace
