// galvir27 on damaged and hostile inputs (testdata/hostile): every failed run ends with a
// message and exit status 1, leaves no result file and changes no input file.
#include <gtest/gtest.h>

#include "../../shared/tests/support/hostile_runs.h"

namespace {

using engines::testsupport::HostileCase;

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"galvir27-1", {"cm.gv2", "cm.out", "-NWIN"}, 1, "cm.out",
       "NOT ENOUGH MEMORY AVAILABLE TO STORE LABELS FOR\n                2147483647 VARIABLES"},
      // a seed outside the generator's range is brought into it: the run goes on
      {"galvir27-2", {"simulation.gv2", "simulation.out"}, 0, "seeds.out", "    1    -2147483648\n    2     1867393235"},
      {"galvir27-3", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out", "damaged dictionary (missing values of ROWTYPE_)"},
      {"sav_cases", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "damaged dictionary (case count 2147483647 beyond the data of the file)"},
      {"galvir27-4", {"polychoric.gv2", "polychoric.out", "-NWIN"}, 1, "polychoric.out",
       "PROBLEM NOT COMPLETED. ERROR CODE 306.", {"p.acm", "polychoric.dsf", "data.FREQ"}},
      {"galvir27-5", {"simulation.gv2", "simulation.out"}, 1, "simulation.out", "NO DATA FILE SPECIFIED"},
      // an NI on a later statement is checked as the first one is
      {"ni_later", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "NOT ENOUGH MEMORY AVAILABLE TO STORE LABELS FOR\n                2147483647 VARIABLES"},
      // a negative count would size the work arrays below zero
      {"ni_negative", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "NI CANNOT BE NEGATIVE.\n F_A_T_A_L  E_R_R_O_R: SYNTAX ERROR(S) FOUND. PROBLEM NOT RUN."},
      {"ou_ra_data", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       "d.raw\" is the input file d.raw of this run and cannot also be the output file d.raw"},
      // a report named as the data file is refused before anything is opened
      {"h2-galvir27-1", {"job.gv2", "d.raw", "-NWIN"}, 1, "",
       "\"d.raw\" is the input file d.raw of this run and cannot also be the report. GALVIR stopped."},
      // a statement longer than 1024 columns is refused, never cut
      {"h2-galvir27-2", {"job.gv2", "job.out", "-NWIN"}, 1, "",
       "line 6 of the command file (\"OU MA=CM            ...\") is longer than 1024 characters", {"job.out"}},
      // full disks: the matrix file, the DSF and the report of a run on an SPSS file
      {"h2-galvir27-3", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       " F_A_T_A_L  E_R_R_O_R: write failed on closing file \"c.cov\"", {}, {{"c.cov", "/dev/full"}}},
      {"h2-galvir27-3", {"job.gv2", "job.out", "-NWIN"}, 1, "job.out",
       " F_A_T_A_L  E_R_R_O_R: write failed on closing file \"job.dsf\"", {}, {{"job.dsf", "/dev/full"}}},
      {"h2-spss-report", {"job.gv2", "job.out", "-NWIN"}, 1, "",
       "F_A_T_A_L  E_R_R_O_R: write failed on closing file \"job.out\"", {}, {{"job.out", "/dev/full"}}},
      // the bootstrap's scratch files live in the run's scratch folder: the user's MSCRATCH stays
      {"h2-galvir27-4", {"job.gv2", "job.out", "-NWIN"}, 0, "job.out", " Bootstrap", {"SCRATCH"}},
  };
  engines::testsupport::runHostileCases(SUITE_BINARY_DIR "/engines/galvir/galvir27",
                                        SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

}  // namespace
