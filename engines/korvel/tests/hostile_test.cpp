// korvel87 on damaged and hostile inputs (testdata/hostile): every run ends with a message
// and exit status 1, and no input file changes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include "../../shared/tests/support/hostile_runs.h"
#include "driver_test_util.h"

namespace korvel {
namespace {

using engines::testsupport::HostileCase;

TEST(Hostile, EveryCaseStopsWithItsMessageAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"no_da_second_group", {"no_da_group2.ks8", "o.out"}, 1, "o.out", "NG less than 1."},
      {"labels_beyond_space", {"da.ks8", "o.out"}, 1, "o.out", "Not enough space for variable labels."},
      // LX=IN on the first group's MO line is refused before the missing sizes are seen
      {"three_groups_previous_matrix", {"groups3.ks8", "o.out"}, 1, "o.out", "SP, SS, PS and IN take the previous group's matrix"},
      {"msf_matrix_kind", {"co.MSF", "o.out", "-NWIN"}, 1, "o.out", "MSF file: the matrix kind MA is 0, outside 1 .. 5"},
      {"msf_df_adjustment", {"eta.MSF", "o.out", "-NWIN"}, 1, "o.out",
       "MSF file: the degrees-of-freedom adjustment is 1610612736, outside -66 .. 66"},
      {"msf_repetition_count", {"co.MSF", "o.out", "-NWIN"}, 1, "o.out", "MSF file: the repetition count is 65, outside 1 .. 1"},
      {"msf_free_parameters", {"hs1939cm.MSF", "o.out", "-NWIN"}, 1, "o.out",
       "MSF file: the number of free parameters is 2147483647, outside 0 .. 78"},
      {"msf_line_width", {"hs1939cm.MSF", "o.out", "-NWIN"}, 1, "o.out",
       "MSF file: the line-width word is 2147483647, outside 0 .. 1"},
      {"dsf_cases", {"big.ks8", "o.out", "-NWIN"}, 1, "o.out", "the sample size 2147483646 is outside 0 .. 999999"},
      // an output named as an input of the run
      {"ou_be_command", {"path.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "path.ks8\" is the command file of this run and cannot also be the output file"},
      // text beyond the reader's width is refused, not cut
      {"long_line", {"long.ks8", "o.out", "-NWIN"}, 1, "", "A line of the command file is longer than 1024 characters"},
      {"report_is_data", {"m.ks8", "d.raw", "-NWIN"}, 1, "", "The input file d.raw is the output file of this run"},
      {"report_is_command", {"path.ks8", "path.ks8", "-NWIN"}, 1, "",
       "The output file must not be the input file: path.ks8"},
      // damaged files whose second DA line gives the group another NI (once moment matrices
      // placed beyond the end of the work array)
      {"moments_beyond_work", {"groups.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 3 of groups.ks8 is a second DA line of group 1 with NI=9, where the group's DA line (line 2) gave NI=5."},
      {"moments_no_room", {"groups.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 3 of groups.ks8 is a second DA line of group 1 with NI=9, where the group's DA line (line 2) gave NI=5."},
      // a later DA line of the group that changes NI (above or below the block laid out for
      // the first, or beyond any work array) is refused naming both lines
      {"ni_raised_in_group", {"raised.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 3 of raised.ks8 is a second DA line of group 1 with NI=6, where the group's DA line (line 2) gave NI=2."},
      {"ni_raised_in_group", {"negative.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 3 of negative.ks8 is a second DA line of group 1 with NI=-2, where the group's DA line (line 2) gave NI=2."},
      {"ni_raised_in_group", {"raised.ks8", "o.out", "-NWIN", "-SIZE=20000"}, 1, "o.out",
       "Line 3 of raised.ks8 is a second DA line of group 1 with NI=6, where the group's DA line (line 2) gave NI=2."},
      {"ni_raised_in_group", {"huge.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 3 of huge.ks8 is a second DA line of group 1 with NI=2000000000, where the group's DA line (line 2) gave"},
      // the matrix holds fewer variables than the model (a later group's); a later DA line
      // that lowers NI is refused
      {"model_more_variables", {"groups.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Number of variables in the model exceeds number"},
      {"model_more_variables", {"lowered.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 3 of lowered.ks8 is a second DA line of group 1 with NI=4, where the group's DA line (line 2) gave NI=9."},
      // the matrix to be analysed must be named by one of its kinds
      {"ma_empty", {"m.ks8", "m.out", "-NWIN"}, 1, "m.out", "MA must be assigned a value."},
      {"ma_empty", {"n.ks8", "n.out", "-NWIN"}, 1, "n.out", "MA has a non-valid value."},
      {"ma_empty", {"u.ks8", "u.out", "-NWIN"}, 1, "u.out", "A non-valid value specified: XY"},
      // the codes that take the previous group's matrix have none in the first group
      {"mo_previous_group", {"in.ks8", "o.out", "-NWIN"}, 1, "o.out", "SP, SS, PS and IN take the previous group's matrix"},
      {"mo_previous_group", {"ps.ks8", "o.out", "-NWIN"}, 1, "o.out", "SP, SS, PS and IN take the previous group's matrix"},
      {"mo_previous_group", {"sp.ks8", "o.out", "-NWIN"}, 1, "o.out", "SP, SS, PS and IN take the previous group's matrix"},
      {"mo_previous_group", {"ss.ks8", "o.out", "-NWIN"}, 1, "o.out", "SP, SS, PS and IN take the previous group's matrix"},
      // repetitions beyond the data stop at the first that finds no case
      {"rp_beyond_data", {"rp.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "The raw data hold 1 of the 99999999 repetitions asked for by RP"},
      // a Let or Set sentence with a word that is no name or no number where one belongs
      {"let_set_unknown", {"let.spl", "o.out", "-NWIN"}, 1, "o.out", "NOSUCH is not a variable of this problem."},
      {"let_set_unknown", {"set.spl", "o.out", "-NWIN"}, 1, "o.out", "nan is not a number."},
      {"self_cause", {"self.spl", "o.out", "-NWIN"}, 1, "o.out",
       "Line 13, Speed = Speed: a variable cannot be its own cause."},
      // a rerun from a model file never writes its report over one of its inputs
      {"msf_report_is_dsf", {"hs1939.MSF", "hs1939.DSF", "-NWIN"}, 1, "",
       "The output file must not be the input file: hs1939.DSF"},
      // a singular covariance matrix is not fitted with a ridge nobody asked for
      {"ridge_unasked", {"dup.ks8", "dup.out", "-NWIN"}, 1, "dup.out",
       "the covariance matrix is not positive definite (X9 is a linear function of the others); "
       "add RO for the ridge option"},
      // a group without a data line, or with its system data file named after the DA line
      {"group_without_data", {"nod.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "no data for group 1: no RA, CM, KM, MM, SY or SP line"},
      {"group_without_data", {"syn.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "The line naming the system data file nosuch.dsf is misplaced:"},
      // a coefficient that is no number would leave its path free
      {"coefficient_not_a_number", {"nan.spl", "o.out", "-NWIN"}, 1, "o.out", "Line 11: nan is not a number."},
      {"coefficient_not_a_number", {"abc.spl", "o.out", "-NWIN"}, 1, "o.out",
       "Line 11: abc is not a number or a variable."},
      {"coefficient_not_a_number", {"1e400.spl", "o.out", "-NWIN"}, 1, "o.out",
       "Line 11: 1e400 is beyond the largest coefficient (3.4E+38)."},
      // a report named as a system file the run writes beside its command file, in any case
      {"report_names_model_file", {"hs1939.ks8", "hs1939.MSF", "-NWIN"}, 1, "",
       "The report hs1939.MSF would replace the model file (MSF) of this run, hs1939.MSF"},
      {"report_names_model_file", {"hs1939.ks8", "hs1939.DSF", "-NWIN"}, 1, "",
       "The report hs1939.DSF would replace the system data file (DSF) of this run, hs1939.DSF"},
      {"report_names_model_file", {"hs1939.ks8", "hs1939.msf", "-NWIN"}, 1, "",
       "The report hs1939.msf would replace the model file (MSF) of this run, hs1939.MSF",
       {"hs1939.msf", "hs1939.out", "KORREADY.FIL"}},
      // raw data whose cases do not keep to the lines: refused at the first line a case ends
      // inside after running on into it
      {"raw_values_left_over", {"cut.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 2 of two.dat holds 2 values: a case that runs on into it from line 1 ends inside it."},
      // cases that keep to the lines until the file ends inside one: refused with the count
      {"raw_values_left_over", {"whole.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "whole.dat holds 14 values: 4 cases of 3 and 2 left over."},
      // NO= limits the cases read, but a value too many or too few before them is refused at its
      // line, not read as a shift of every case after it
      {"raw_values_left_over", {"ten.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 1 of ten.dat holds 10 values, where a case has 9: a case that begins inside it runs on into line 2."},
      {"raw_values_left_over", {"short.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "Line 4 of short.dat holds 9 values: a case that runs on into it from line 3 ends inside it."},
      // an index beyond any matrix is refused before an offset is formed from it
      {"index_beyond_int", {"big.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "S_Y_N_T_A_X  E_R_R_O_R: LX(1,1e300) is not valid."},
      // a variable missing in every case has no moments for EM to estimate (lavaan refuses it too)
      {"variable_never_observed", {"allm.ks8", "allm.out", "-NWIN"}, 1, "allm.out",
       "X9 has no observed value: all 301 cases hold the missing-value code -9"},
      // the full-information iterations are held to IT= as the complete-data ones are
      {"fiml_iteration_limit", {"it2.ks8", "it2.out", "-NWIN"}, 1, "it2.out",
       "W_A_R_N_I_N_G: The solution has not converged after   2 iterations."},
      // a report that cannot be written (a full disk) leaves the system files as they were
      {"report_cannot_be_written", {"hs1939.ks8", "hs1939.out", "-NWIN"}, 1, "",
       "write failed on closing file \"hs1939.out\"", {}, {{"hs1939.out", "/dev/full"}}},
  };
  engines::testsupport::runHostileCases(SUITE_BINARY_DIR "/engines/korvel/korvel87",
                                        SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// kordump refuses a listing named as the model file it lists, and a file that is no model file
// (a file of zeros, an MDM file, a system data file), writing no listing.
TEST(Hostile, KordumpListingIsItsModelFile) {
  const std::vector<HostileCase> cases = {
      {"listing_is_msf", {"hs1939.MSF", "hs1939.MSF"}, 1, "",
       "\"hs1939.MSF\" is the model file of this run and cannot also be the listing"},
      {"listing_is_msf", {"hs1939.MSF", "./hs1939.MSF"}, 1, "", "cannot also be the listing"},
      {"not_a_model_file", {"zero.MSF", "zero.dmp"}, 1, "",
       "zero.MSF is not a model file (MSF): the report name of its header holds the byte 0", {"zero.dmp"}},
      {"not_a_model_file", {"sleep.mdm", "sleep.dmp"}, 1, "",
       "sleep.mdm is not a model file (MSF): its first word is 1381258067", {"sleep.dmp"}},
      {"not_a_model_file", {"hs1939.DSF", "d.dmp"}, 1, "",
       "hs1939.DSF is not a model file (MSF): NY = 1070251018 lies outside 0 .. 65535", {"d.dmp"}},
  };
  engines::testsupport::runHostileCases(SUITE_BINARY_DIR "/engines/korvel/kordump",
                                        SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// A rerun from a model file writes its report where the command line says, whatever report name
// the file keeps (here the run's own system data file, and a file outside the folder).
TEST(Hostile, MsfRerunWritesWhereTheCommandLineSays) {
  namespace fs = std::filesystem;
  for (const char* folder : {"msf_report_is_dsf", "msf_report_outside"}) {
    SCOPED_TRACE(folder);
    drivertest::TempDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);
    const fs::path fixture = fs::path(SUITE_TEST_DIR "/tests/testdata/hostile") / folder;
    for (const char* name : {"hs1939.MSF", "hs1939.DSF"}) fs::copy_file(fixture / name, work / name);
    drivertest::writeFile(dir.file("victim.txt"), "precious\n");
    ASSERT_EQ(engines::testsupport::runProgram(
                  {SUITE_BINARY_DIR "/engines/korvel/korvel87", "hs1939.MSF", "o.out", "-NWIN", "-NOCON"}, work),
              0);
    EXPECT_NE(drivertest::readFile((work / "o.out").string()).find("Minimum Fit Function Chi-Square"),
              std::string::npos);
    EXPECT_EQ(drivertest::readFile(dir.file("victim.txt")), "precious\n");
    EXPECT_EQ(engines::testsupport::slurpFile(work / "hs1939.DSF"),
              engines::testsupport::slurpFile(fixture / "hs1939.DSF"));
  }
}

// Two runs started at once in one folder keep their scratch files apart: each report is the
// one a run of its command file alone writes, and no scratch file is left in the folder.
TEST(Hostile, TwoRunsInOneFolderAtOnce) {
  namespace fs = std::filesystem;
  const std::string program = SUITE_BINARY_DIR "/engines/korvel/korvel87";
  const std::string model = engines::testsupport::slurpFile(SUITE_TEST_DIR "/tests/testdata/free_means/path.ks8");
  const auto setUp = [&](const drivertest::TempDir& dir) {
    drivertest::writeFile(dir.file("a.ks8"), model);
    drivertest::writeFile(dir.file("b.ks8"), "Second model of the pair" + model.substr(model.find('\n')));
  };
  drivertest::TempDir alone, together;
  setUp(alone);
  setUp(together);
  for (const char* name : {"a", "b"})
    ASSERT_EQ(engines::testsupport::runProgram({program, std::string(name) + ".ks8", std::string(name) + ".out", "-NWIN"},
                                               alone.path()),
              0);

  std::vector<pid_t> pids;
  for (const std::string name : {"a", "b"}) {
    std::vector<std::string> words = {program, name + ".ks8", name + ".out", "-NWIN", "-NOCON"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, together.path().c_str());
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  }
  for (const char* name : {"a.out", "b.out"})
    EXPECT_EQ(drivertest::maskTimes(drivertest::readFile(together.file(name))),
              drivertest::maskTimes(drivertest::readFile(alone.file(name))))
        << name;
  for (const auto& e : fs::directory_iterator(together.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace korvel
