// TXK2S on hostile inputs (testdata/hostile): each ends with its message and status, no
// input file changes and no temporary file is left.
#include <gtest/gtest.h>

#include "../../core/tests/trv_hostile.h"

namespace {

using engines::testsupport::HostileCase;

TEST(Txk2sHostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"full_report", {"pen.mdm", "m.cmd"}, 5, "",
       "The report m.out could not be written: No space left on device\n Unable to write. Full disk?\n", {},
       {{"m.out", "/dev/full"}}},
      {"stopval_nan", {"pen.mdm", "m.cmd"}, 8, "", " Error in batch file at line  10\n", {"m.out", "newcmd.trv"}},
      {"template_copy", {"-r", "creatmdm.mdmt"}, 0, "",
       "creatmdm.mdmt is the template of this run: the template is written as creatmdm.new.mdmt.\n"},
      // "/" has no place before the "=" of a model line
      {"slash_in_name", {"pen.mdm", "m.cmd"}, 8, "", " Error in batch file at line   2\n", {"m.out"}},
      // 16 million rows in a file of 3.5 KB: refused before anything is made for them
      {"rows_beyond_file", {"pen.mdm", "m.cmd"}, 4, "", " Unexpected end of file on read: pen.mdm\n", {"m.out"}},
      // a pipe that no one writes is refused at once
      {"full_report", {"pen.mdm", "f.cmd"}, 1, "", "f.cmd is not a regular file and cannot be read.\n", {},
       {{"f.cmd", trv::testsupport::pipe_without_writer()}}},
      {"full_report", {"f.mdm", "m.cmd"}, 1, "", "f.mdm is not a regular file and cannot be read.\n", {},
       {{"f.mdm", trv::testsupport::pipe_without_writer()}}},
      // the command file the run writes cannot also be its report
      {"newcmd_report", {"pen.mdm", "m.cmd"}, 1, "", trv::testsupport::written_command_file_clash("newcmd.trv"),
       {"newcmd.trv"}},
      // values the command language does not define are refused where they are read
      {"bad_values", {"penicillin.mdm", "deflection.trv"}, 1, "",
       "Invalid specification of DEFLECTION, SIDEWAYS: DEFLECTION must be INDEPENDENT or CUMULATIVE\n",
       {"penicillin.out", "newcmd.trv"}},
      {"bad_values", {"penicillin.mdm", "sigma_inf.trv"}, 1, "",
       "Invalid specification of FIXSIGMA2, inf: FIXSIGMA2 must be a positive number\n",
       {"penicillin.out", "newcmd.trv"}},
      // an outcome of 1e308 (template_copy's data made by TXK2S -r): the overflows are said by the
      // math-error hook, naming the routine and stage where they arose
      {"math_error", {"big.mdm", "pen.trv"}, 1, "",
       "WHOOPS! math err in least_squares (the least-squares estimates): a logarithm, exponential or division met a "
       "value outside its range\n"},
      // and no table of numbers that are not finite: the stop names the variable
      {"math_error", {"big.mdm", "pen.trv"}, 1, "penicillin.out",
       "\tP0 = theta(0) + b00 + c00\nThe starting values are not finite numbers: the values of DIAMETER overflow\n"},
      {"math_error", {"big.mdm", "pen.trv"}, 1, "",
       "The starting values are not finite numbers: the values of DIAMETER overflow\n"},
      // the start-value file is written at the end: it may be neither the report nor an input
      {"bad_values", {"penicillin.mdm", "sv_report.trv"}, 1, "",
       "\"penicillin.out\" is the report (OUTPUT:) of this run and cannot also be the start-value file "
       "(STARTVALS:).\n",
       {"newcmd.trv", "penicillin.out"}},
      {"bad_values", {"penicillin.mdm", "sv_mdm.trv"}, 1, "",
       "\"penicillin.mdm\" is the MDM file of this run and cannot also be the start-value file (STARTVALS:).\n",
       {"newcmd.trv", "penicillin.out"}},
      // start values that are no numbers, or variances that are not positive, are named where read
      {"bad_values", {"penicillin.mdm", "sv_nan.trv"}, 1, "",
       "sv_nan.txt, line 2: the start value of sigma^2 (nan) is not a positive number\n"},
      {"bad_values", {"penicillin.mdm", "sv_neg.trv"}, 1, "",
       "sv_neg.txt, line 2: the start value of sigma^2 (-5) is not a positive number\n"},
      {"bad_values", {"penicillin.mdm", "sv_nan.trv"}, 1, "sv_nan.out",
       "sv_nan.txt, line 2: the start value of sigma^2 (nan) is not a positive number\n"},
      {"bad_values", {"penicillin.mdm", "sv_abc.trv"}, 1, "",
       "sv_abc.txt, line 4: the start value of Tau(rows) (1,1) (abc) is not a positive number\n"},
      // an empty row file: the console says why no MDM file was made
      {"empty_top", {"-r", "penicillin.mdmt"}, 1, "",
       "pen_plates.dat holds no row record: no row cells left for analysis (see TXK2MDM.STS)\n", {"pen.mdm"}},
      // a NUL byte in a template line is refused with its line before it can cut the MDM file's name
      {"nul_template", {"-r", "penicillin.mdmt"}, 1, "",
       "penicillin.mdmt, line 23 holds a NUL character after \"mdmname:pen.mdm\": a template is plain text\n",
       {"pen.mdm", "TXK2MDM.STS"}},
      // cells out of the order of the rows: the file, the record, the rows and the order needed
      {"unsorted", {"-r", "penicillin.mdmt"}, 1, "",
       "pen_cells.dat is not in the order of the rows in pen_plates.dat: row A (record 7) comes after row B. Sort both "
       "files by the row ID (text IDs in byte order of their upper case, a shorter ID first) and re-run.\n",
       {"penicillin.mdm"}},
      {"unsorted", {"-r", "penicillin.mdmt"}, 1, "TXK2MDM.STS", "pen_cells.dat is not in the order of the rows",
       {"penicillin.mdm"}},
      // a row file out of order is taken in its order, and the console says so
      {"unsorted_rows", {"-r", "penicillin.mdmt"}, 0, "",
       "pen_plates.dat is not in ascending order of its IDs: A (record 2) comes after B. The cell file must follow its "
       "order.\n"},
      // a command file that answers no setup question, without a terminal: every keyword named at once
      {"first_run", {"penicillin.mdm", "min.trv"}, 14, "",
       "min.trv does not answer every question, and standard input is not a terminal to ask them; add these lines:\n"
       "  DEFLECTION: (the type of deflection)\n  HYPOTH: (hypothesis tests?)\n"
       "  RESROW: (a row-level residual file?)\n  RESCOL: (a column-level residual file?)\n"
       "  NUMIT: (the number of iterations)\n  TITLE: (the title of the report)\n  OUTPUT: (the report)\n"
       "Unable to get a proper response\n",
       {"newcmd.trv"}},
      // with those lines the run asks nothing and gives lme4's ML fit (deviance(), estimation.R)
      {"first_run", {"penicillin.mdm", "full.trv"}, 0, "full.out", " Deviance                       = 332.188349\n"},
      // an interrupt after the last look of the iterations (SIGINT at the end of the iterations)
      // ends the run there: the earlier report stays byte for byte
      {"interrupt_after_iterations", {"penicillin.mdm", "penicillin.trv"}, 1, "", "Program interrupted by Ctrl-C\n",
       {}, {}, {"SUITE_SIGNAL_AT=2:1:end"}},
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/txk2/TXK2S", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

// A run that cannot write its report or that is interrupted leaves the earlier report.
TEST(Txk2sHostile, EarlierReportSurvivesFullDisksAndInterrupts) {
  trv::testsupport::expect_earlier_report_survives(SUITE_BINARY_DIR "/trv/txk2/TXK2S",
                                                   SUITE_TEST_DIR "/tests/testdata/hostile/full_report",
                                                   {"pen.mdm", "m.cmd"}, "m.out", {"newcmd.trv", "resrow.sav"}, 1);
}

// An MDM creation that cannot write its files leaves the earlier statistics file.
TEST(Txk2sHostile, EarlierStatisticsSurviveFullDisk) {
  trv::testsupport::expect_earlier_statistics_survive(SUITE_BINARY_DIR "/trv/txk2/TXK2S",
                                                      SUITE_TEST_DIR "/tests/testdata/hostile/full_statistics", "penicillin.mdmt",
                                                      "TXK2MDM.STS");
}

// An MDM creation interrupted while it puts its files in place leaves all the earlier ones or
// makes all the new ones.
TEST(Txk2sHostile, InterruptedCreationKeepsItsOutputsTogether) {
  trv::testsupport::expect_creation_outputs_together(SUITE_BINARY_DIR "/trv/txk2/TXK2S",
                                                     SUITE_TEST_DIR "/tests/testdata/hostile/full_statistics",
                                                     "penicillin.mdmt", {"penicillin.mdm", "TXK2MDM.STS", "creatmdm.mdmt"});
}

}  // namespace
