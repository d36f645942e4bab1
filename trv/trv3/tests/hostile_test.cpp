// TRV3S on hostile inputs (testdata/hostile): each ends with its message and status, no
// input file changes and no temporary file is left.
#include <gtest/gtest.h>

#include "../../core/tests/trv_hostile.h"

namespace {

using engines::testsupport::HostileCase;

TEST(Trv3sHostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"full_report", {"small.mdm", "t.cmd"}, 5, "",
       "The report t.out could not be written: No space left on device\n Unable to write. Full disk?\n", {},
       {{"t.out", "/dev/full"}}},
      {"stopval_nan", {"small.mdm", "t.cmd"}, 8, "", " Error in batch file at line  15\n", {"t.out", "newcmd.trv"}},
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "",
       "creatmdm.mdmt is the template of this run: the template is written as creatmdm.new.mdmt.\n"},
      // "/" before "=": the list of a model line follows its equation
      {"slash_in_name", {"small.mdm", "t.cmd"}, 8, "", " Error in batch file at line   6\n", {"t.out"}},
      // a raw data type code of INT_MIN has no absolute value
      {"raw_type_min", {"small.mdm", "t.cmd"}, 1, "", "Not a valid mdm file.\n", {"t.out"}},
      {"constraint_label", {"small.mdm", "c.cmd"}, 1, "",
       "Invalid constraint label -2147483648: labels run from 0 to the number of fixed effects, 2\n", {"c.out"}},
      // a pipe that no one writes is refused at once
      {"full_report", {"small.mdm", "f.cmd"}, 1, "", "f.cmd is not a regular file and cannot be read.\n", {},
       {{"f.cmd", trv::testsupport::pipe_without_writer()}}},
      {"full_report", {"f.mdm", "t.cmd"}, 1, "", "f.mdm is not a regular file and cannot be read.\n", {},
       {{"f.mdm", trv::testsupport::pipe_without_writer()}}},
      // the command file the run writes cannot also be its report
      {"newcmd_report", {"small.mdm", "t.cmd"}, 1, "", trv::testsupport::written_command_file_clash("newcmd.trv"),
       {"newcmd.trv"}},
      // a start-value file that would never be written is refused, as are values the language lacks
      {"bad_outputs", {"pastes.mdm", "writeonly.trv"}, 1, "",
       "STARTVALS:sv.txt/WRITEONLY: TRV3S writes no start-value file (/WRITEONLY); name an existing file to start "
       "from its values\n",
       {"sv.txt", "pastes.out", "newcmd.trv"}},
      {"bad_outputs", {"pastes.mdm", "sigma_neg.trv"}, 1, "",
       "Invalid specification of FIXSIGMA2, -0.5: FIXSIGMA2 must be a positive number\n", {"pastes.out"}},
      // an outcome of 1e200 (template_copy's data made by TRV3S -r): the overflows are said by the
      // math-error hook, naming the routine and stage where they arose
      {"math_error", {"big.mdm", "big.cmd"}, 1, "",
       "WHOOPS! math err in data_pass (the data pass): a logarithm, exponential or division met a value outside "
       "its range\n"},
      // and no table of numbers that are not finite: the stop names the variable
      {"math_error", {"big.mdm", "big.cmd"}, 1, "b.out",
       "\tB00 = G000 + U00\nThe OLS estimates are not finite numbers: the values of SCORE overflow\n"},
      {"math_error", {"big.mdm", "big.cmd"}, 1, "",
       "The OLS estimates are not finite numbers: the values of SCORE overflow\n"},
      // one name for two outputs is refused before anything is written
      {"bad_outputs", {"pastes.mdm", "graph_report.trv"}, 1, "",
       "\"pastes.out\" is the report (OUTPUT:) of this run and cannot also be the graph file (GRAPHGAMMAS:).\n",
       {"newcmd.trv", "pastes.out"}},
      {"bad_outputs", {"pastes.mdm", "res_report.trv"}, 1, "",
       "\"pastes.out\" is the report (OUTPUT:) of this run and cannot also be the level-2 residual file "
       "(RESFIL2NAME:).\n",
       {"newcmd.trv", "pastes.out"}},
      {"bad_outputs", {"pastes.mdm", "res_same.trv"}, 1, "",
       "\"r.dat\" is the level-2 residual file (RESFIL2NAME:) of this run and cannot also be the level-3 residual "
       "file (RESFIL3NAME:).\n",
       {"r.dat", "newcmd.trv", "pastes.out"}},
      // iteration limits that are not positive whole numbers: refused, never wrapped or cut to their first digit
      {"bad_outputs", {"pastes.mdm", "numit_neg.trv"}, 1, "", "numit must be greater than 0!\n", {"pastes.out"}},
      {"bad_outputs", {"pastes.mdm", "numit_half.trv"}, 1, "", "NUMIT:1.5 is not a whole number\n", {"pastes.out"}},
      // an empty top-level file: the console says why no MDM file was made
      {"empty_top", {"-r", "pastes.mdmt"}, 1, "",
       "pastes3.dat holds no level-3 record: no groups left for analysis (see TRV3MDM.STS)\n", {"pastes.mdm"}},
      {"empty_top", {"-r", "pastes.mdmt"}, 1, "TRV3MDM.STS", "pastes3.dat holds no level-3 record: no groups left for analysis\n",
       {"pastes.mdm"}},
      // files out of the order of the IDs: the file, the record, the IDs and the order needed
      {"unsorted", {"-r", "pastes.mdmt"}, 1, "",
       "pastes1.dat is not in ascending order of its IDs: level-3 ID A, level-2 ID A:A (record 7) comes after "
       "level-3 ID B, level-2 ID B:C. Sort the files by the level-3 ID, then the level-2 ID (text IDs in byte order "
       "of their upper case, a shorter ID first) and re-run.\n",
       {"pastes.mdm"}},
      // a command file that answers no setup question, without a terminal: every keyword named at once
      {"first_run", {"pastes.mdm", "min.trv"}, 14, "",
       "min.trv does not answer every question, and standard input is not a terminal to ask them; add these lines:\n"
       "  CONSTRAIN: (constraints on the gammas?)\n  HYPOTH: (hypothesis tests?)\n"
       "  LVR-BETA: (a latent variable regression on tau(beta)?)\n  RESFIL2: (a level-2 residual file?)\n"
       "  RESFIL3: (a level-3 residual file?)\n  NUMIT: (the number of iterations)\n"
       "  TITLE: (the title of the report)\n  OUTPUT: (the report)\nUnable to get a proper response\n",
       {"newcmd.trv"}},
      // with those lines the run asks nothing: the closed-form maximum of the balanced design
      // (sigma^2 = SSE / (KJ(n-1)), as in the estimation tests)
      {"first_run", {"pastes.mdm", "full.trv"}, 0, "full.out", " Sigma_squared =      0.67800\n"},
      // a level-1 unit the level-2 file does not hold: refused with the file, the unit and the record
      {"unknown_unit", {"-r", "pastes.mdmt"}, 1, "",
       "pastes1.dat: level-3 ID A, level-2 ID A:B (record 3) is not in pastes2.dat; every level-1 record needs the "
       "record of its unit there (see TRV3MDM.STS)\n",
       {"pastes.mdm"}},
      // an interrupt after the last look of the iterations (SIGINT at the end of the iterations)
      // ends the run there: the earlier report stays byte for byte
      {"interrupt_after_iterations", {"pastes.mdm", "pastes.trv"}, 1, "", "Program interrupted by Ctrl-C\n", {}, {},
       {"SUITE_SIGNAL_AT=2:1:end"}},
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/trv3/TRV3S", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

// A run that cannot write its report or that is interrupted leaves the earlier report.
TEST(Trv3sHostile, EarlierReportSurvivesFullDisksAndInterrupts) {
  trv::testsupport::expect_earlier_report_survives(SUITE_BINARY_DIR "/trv/trv3/TRV3S",
                                                   SUITE_TEST_DIR "/tests/testdata/hostile/full_report",
                                                   {"small.mdm", "t.cmd"}, "t.out", {"newcmd.trv"});
}

// An MDM creation that cannot write its files leaves the earlier statistics file.
TEST(Trv3sHostile, EarlierStatisticsSurviveFullDisk) {
  trv::testsupport::expect_earlier_statistics_survive(SUITE_BINARY_DIR "/trv/trv3/TRV3S",
                                                      SUITE_TEST_DIR "/tests/testdata/hostile/full_statistics", "pastes.mdmt",
                                                      "TRV3MDM.STS");
}

// An MDM creation interrupted while it puts its files in place leaves all the earlier ones or
// makes all the new ones.
TEST(Trv3sHostile, InterruptedCreationKeepsItsOutputsTogether) {
  trv::testsupport::expect_creation_outputs_together(SUITE_BINARY_DIR "/trv/trv3/TRV3S",
                                                     SUITE_TEST_DIR "/tests/testdata/hostile/full_statistics",
                                                     "pastes.mdmt", {"pastes.mdm", "TRV3MDM.STS", "creatmdm.mdmt"});
}

}  // namespace
