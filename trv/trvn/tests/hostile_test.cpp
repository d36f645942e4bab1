// TRVN and TRVN2 on hostile inputs (testdata/hostile): each ends with its message and
// status, no input file changes and no temporary file is left, also after a termination
// request.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "../../core/tests/trv_hostile.h"

namespace {

using engines::testsupport::HostileCase;

const char* const full_disk = ": No space left on device\n Unable to write. Full disk?\n";
const char* const template_copy =
    "creatmdm.mdmt is the template of this run: the template is written as creatmdm.new.mdmt.\n";

TEST(TrvnHostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"full_report", {"ortho.mdm", "o.nvq"}, 5, "", std::string("The report o.out could not be written") + full_disk,
       {}, {{"o.out", "/dev/full"}}},
      {"stopval_nan", {"ortho.mdm", "o.nvq"}, 8, "", " Error in batch file at line   9\n", {"o.out", "newcmd.nvq"}},
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "", template_copy},
      // one set of equations: a second LEVEL1 line is refused before the report is opened
      {"second_level1", {"ortho.mdm", "c.nvq"}, 1, "", "You have too many sets of equations!\n", {"o.out"}},
      // "/" has no place before the "=" of a model line
      {"slash_in_name", {"ortho.mdm", "o.nvq"}, 8, "", " Error in batch file at line   2\n", {"o.out"}},
      // a raw data type code of INT_MIN has no absolute value
      {"raw_type_min", {"d.mdm", "o.nvq"}, 4, "", " Unexpected end of file on read\n", {"o.out"}},
      // a numeric ID that is not a number equals no ID, not even its own: refused, not looped on
      {"nan_id", {"-r", "n.mdmt"}, 1, "", "An ID in l2.sys is not a number.\n", {"n.mdm"}},
      // a pipe that no one writes is refused at once
      {"full_report", {"ortho.mdm", "f.nvq"}, 1, "", "f.nvq is not a regular file and cannot be read.\n", {},
       {{"f.nvq", trv::testsupport::pipe_without_writer()}}},
      {"full_report", {"f.mdm", "o.nvq"}, 1, "", "f.mdm is not a regular file and cannot be read.\n", {},
       {{"f.mdm", trv::testsupport::pipe_without_writer()}}},
      // the command file the run writes cannot also be its report
      {"newcmd_report", {"ortho.mdm", "o.nvq"}, 1, "", trv::testsupport::written_command_file_clash("newcmd.nvq"),
       {"newcmd.nvq"}},
      // an outcome of 1e308 (template_copy's data made by TRVN -r): the overflows are said by the
      // math-error hook, naming the routine and stage where they arose
      {"math_error", {"big.mdm", "big.nvq"}, 1, "",
       "WHOOPS! math err in read_persons (the data and the least-squares estimates): a logarithm, exponential or "
       "division met a value outside its range\n"},
      // and no table of numbers that are not finite: the stop names the variable
      {"math_error", {"big.mdm", "big.nvq"}, 1, "o.out",
       "The OLS estimates are not finite numbers: the values of DISTANCE overflow\n"},
      // an iteration limit beyond the whole numbers is refused, not wrapped to a negative one
      {"full_report", {"ortho.mdm", "numit_big.nvq"}, 1, "", "NUMIT:2147483648 is out of range\n", {"ortho.out"}},
      // a bare report name belongs beside the command file; the user's file of that name here stays
      {"report_beside_command", {"sub/ortho.mdm", "sub/ortho.nvq"}, 0, "sub/ortho.out", "Final estimation of fixed effects"},
      // a cut file is named with what is missing, before anything is estimated
      {"mdm_cut", {"ortho.mdm", "o.nvq"}, 1, "", "ortho.mdm is cut short: it ends inside level-2 record ", {"o.out"}},
      // a command file that answers no setup question, without a terminal: every keyword named at once
      {"first_run", {"ortho.mdm", "min.nvq"}, 15, "",
       "min.nvq does not answer every question, and standard input is not a terminal to ask them; add these lines:\n"
       "  R_E_MODEL: (the type of analysis)\n  LVR: (a latent variable regression?)\n"
       "  NUMIT: (the number of iterations)\n  TITLE: (the title of the report)\n  OUTPUT: (the report)\n"
       "Unable to get a proper response\n",
       {"newcmd.nvq"}},
      // with those lines the run asks nothing and gives nlme's ML fit (orthodont/fit_models.R)
      {"first_run", {"ortho.mdm", "full.nvq"}, 0, "full.out", " Deviance =    439.21160\n"},
      // an interrupt after the last look of the iterations (SIGINT at the end of the iterations)
      // ends the run there: the earlier report stays byte for byte
      {"interrupt_after_iterations", {"ortho.mdm", "ortho.nvq"}, 1, "", "Program interrupted by Ctrl-C\n", {}, {},
       {"SUITE_SIGNAL_AT=2:1:end"}},
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/trvn/TRVN", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

TEST(Trvn2Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"full_report3", {"oats.mdm", "oats.nvq"}, 5, "",
       std::string("The report oats.out could not be written") + full_disk, {}, {{"oats.out", "/dev/full"}}},
      {"stopval_nan3", {"oats.mdm", "oats.nvq"}, 8, "", " Error in batch file at line  15\n",
       {"oats.out", "newcmd.nvq"}},
      {"template_copy3", {"-r", "creatmdm.mdmt"}, 0, "", template_copy},
      {"second_level1_3", {"oats.mdm", "c.nvq"}, 1, "", "You have too many sets of equations!\n", {"o.out"}},
      {"slash_in_name3", {"oats.mdm", "oats.nvq"}, 8, "", " Error in batch file at line   4\n", {"oats.out"}},
      {"full_report3", {"oats.mdm", "f.nvq"}, 1, "", "f.nvq is not a regular file and cannot be read.\n", {},
       {{"f.nvq", trv::testsupport::pipe_without_writer()}}},
      {"newcmd_report3", {"oats.mdm", "oats.nvq"}, 1, "", trv::testsupport::written_command_file_clash("newcmd.nvq"),
       {"newcmd.nvq"}},
      // an outcome of 1e308 (template_copy3's data made by TRVN2 -r): the overflows are said by the
      // math-error hook, naming the routine and stage where they arose
      {"math_error3", {"big.mdm", "big.nvq"}, 1, "",
       "WHOOPS! math err in read_units (the data and the least-squares estimates): a logarithm, exponential or "
       "division met a value outside its range\n"},
      {"math_error3", {"big.mdm", "big.nvq"}, 1, "oats.out",
       "The OLS estimates are not finite numbers: the values of YIELD overflow\n"},
      // refused as TRVN refuses it, not fitted as the unrestricted model
      {"bad_values3", {"oats.mdm", "nonsense.nvq"}, 1, "", "Invalid specification of R_E_MODEL, NONSENSE\n",
       {"oats.out", "newcmd.nvq"}},
      {"bad_values3", {"oats.mdm", "sigma_neg.nvq"}, 1, "",
       "Invalid specification of FIXSIGMA2, -1: FIXSIGMA2 must be a positive number\n", {"oats.out", "newcmd.nvq"}},
      {"bad_values3", {"oats.mdm", "graph_report.nvq"}, 1, "",
       "\"oats.out\" is the report (OUTPUT:) of this run and cannot also be the graph file (GRAPHGAMMAS:).\n",
       {"newcmd.nvq", "oats.out"}},
      {"full_report3", {"oats.mdm", "numit_big.nvq"}, 1, "", "NUMIT:2147483648 is out of range\n", {"oats.out"}},
      {"report_beside_command3", {"sub/oats.mdm", "sub/oats.nvq"}, 0, "sub/oats.out", "Final estimation of fixed effects"},
      {"mdm_cut3", {"oats.mdm", "oats.nvq"}, 1, "", "oats.mdm is cut short: it ends inside level-2 record ", {"oats.out"}},
      // MDM files the fit cannot use are refused when they are made, on the console too: an empty
      // level-3 file, a record given twice (one person more records than occasions, or two records
      // of one occasion)
      {"empty_top3", {"-r", "oats.mdmt"}, 1, "",
       "oats3.dat holds no level-3 record: no groups left for analysis (see TRVN2MDM.STS)\n", {"oats.mdm"}},
      {"repeated_record3", {"-r", "oats.mdmt"}, 1, "",
       "The actual number of occasions exceeds the specified number of occasions: person VI of unit B5 of oats1.dat "
       "has 5 records, more than the 4 occasions (a record given twice?) (see TRVN2MDM.STS)\n",
       {"oats.mdm"}},
      {"no_occasion3", {"-r", "oats.mdmt"}, 1, "",
       "oats1.dat: person GR of unit B1 has a record of no occasion (N1 ... N4 all 0) in record 2; every record marks "
       "one occasion (see TRVN2MDM.STS)\n",
       {"oats.mdm"}},
      {"repeated_occasion3", {"-r", "oats.mdmt"}, 1, "",
       "oats1.dat: person VI of unit B5 has 2 records of the occasion N3; a person has one record an occasion (see "
       "TRVN2MDM.STS)\n",
       {"oats.mdm"}},
      // a person out of the order of the IDs: named with the record, not left out of the merge
      {"unsorted3", {"-r", "oats.mdmt"}, 1, "",
       "oats1.dat is not in ascending order of its IDs: person GR of unit B1 (record 5) comes after person MA of unit "
       "B1. Sort the files by the level-3 ID, then the level-2 ID (text IDs in byte order of their upper case, a "
       "shorter ID first) and re-run.\n",
       {"oats.mdm"}},
      // a command file that answers no setup question, without a terminal: every keyword named at once
      {"first_run3", {"oats.mdm", "min.nvq"}, 14, "",
       "min.nvq does not answer every question, and standard input is not a terminal to ask them; add these lines:\n"
       "  R_E_MODEL: (the type of analysis)\n  NUMIT: (the number of iterations)\n"
       "  TITLE: (the title of the report)\n  OUTPUT: (the report)\nUnable to get a proper response\n",
       {"newcmd.nvq"}},
      // with those lines the run asks nothing and gives nlme's ML fit (oats/fit_models.R)
      {"first_run3", {"oats.mdm", "full.nvq"}, 0, "full.out", " Deviance =    604.22901\n"},
      {"interrupt_after_iterations3", {"oats.mdm", "oats.nvq"}, 1, "", "Program interrupted by Ctrl-C\n", {}, {},
       {"SUITE_SIGNAL_AT=2:1:end"}},
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/trvn/TRVN2", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

// A run that cannot write its report or that is interrupted leaves the earlier report.
TEST(TrvnHostile, EarlierReportSurvivesFullDisksAndInterrupts) {
  trv::testsupport::expect_earlier_report_survives(SUITE_BINARY_DIR "/trv/trvn/TRVN",
                                                   SUITE_TEST_DIR "/tests/testdata/hostile/full_report",
                                                   {"ortho.mdm", "o.nvq"}, "o.out", {"newcmd.nvq"});
}

TEST(Trvn2Hostile, EarlierReportSurvivesFullDisksAndInterrupts) {
  trv::testsupport::expect_earlier_report_survives(SUITE_BINARY_DIR "/trv/trvn/TRVN2",
                                                   SUITE_TEST_DIR "/tests/testdata/hostile/full_report3",
                                                   {"oats.mdm", "oats.nvq"}, "oats.out", {"newcmd.nvq"}, 1);
}

}  // namespace

namespace {

// A termination request while TRVN2 iterates removes the run's temporary files.
TEST(Trvn2Hostile, TerminationDuringTheIterationsLeavesNoTemporaryFile) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "trvn2_term_XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const fs::path tmp = fs::path(dir) / "tmp";
  fs::create_directory(tmp);
  const fs::path fixture = fs::path(SUITE_TEST_DIR) / "tests" / "testdata" / "hostile" / "stopval_nan3";
  fs::copy_file(fixture / "oats.mdm", fs::path(dir) / "oats.mdm");
  std::ifstream in(fixture / "oats.nvq");
  std::ofstream out(fs::path(dir) / "oats.nvq");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("STOPVAL:")) out << line << "\n";
  }
  out.close();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("TMP", tmp.c_str(), 1);
    // the run stops itself at its third iteration, where its work files exist
    engines::testsupport::armSignalMoment(SIGSTOP, 3, "iteration");
    ::execl(SUITE_BINARY_DIR "/trv/trvn/TRVN2", "TRVN2", "oats.mdm", "oats.nvq", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_FALSE(fs::is_empty(tmp));
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(fs::is_empty(tmp));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// An MDM creation that cannot write its files leaves the earlier statistics file.
TEST(Trvn2Hostile, EarlierStatisticsSurviveFullDisk) {
  trv::testsupport::expect_earlier_statistics_survive(SUITE_BINARY_DIR "/trv/trvn/TRVN2",
                                                      SUITE_TEST_DIR "/tests/testdata/hostile/full_statistics3", "oats.mdmt",
                                                      "TRVN2MDM.STS");
}

// An MDM creation interrupted while it puts its files in place leaves all the earlier ones or
// makes all the new ones (TRVN writes its template twice: as read, then with its occasions).
TEST(TrvnHostile, InterruptedCreationKeepsItsOutputsTogether) {
  trv::testsupport::expect_creation_outputs_together(SUITE_BINARY_DIR "/trv/trvn/TRVN2",
                                                     SUITE_TEST_DIR "/tests/testdata/hostile/full_statistics3",
                                                     "oats.mdmt", {"oats.mdm", "TRVN2MDM.STS", "creatmdm.mdmt"});
  trv::testsupport::expect_creation_outputs_together(SUITE_BINARY_DIR "/trv/trvn/TRVN",
                                                     SUITE_TEST_DIR "/tests/testdata/orthodont", "orthodont.mdmt",
                                                     {"ortho.mdm", "TRVNMDM.STS", "creatmdm.mdmt"});
}

}  // namespace
