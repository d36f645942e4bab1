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
      // math-error hook
      {"math_error", {"big.mdm", "pen.trv"}, 1, "", "WHOOPS! math err\n"},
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

}  // namespace
