// DesignFit on hostile inputs (testdata/hostile): every failed run ends with a message and exit
// status 1 and changes no input file.
#include <gtest/gtest.h>
#include "../../shared/tests/support/hostile_runs.h"

namespace {

using engines::testsupport::HostileCase;

const char* const kProgram = SUITE_BINARY_DIR "/engines/designfit/DesignFit";

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      // the report named as the data file is refused before anything is opened for writing
      {"DesignFit-1", {"ships.syn", "ships.dat"}, 1, "",
       "DesignFit: \"ships.dat\" is the data file of this run and cannot also be the output file"},
      {"DesignFit-1", {"ships.syn", "ships.dat", "-WIN"}, 1, "",
       "DesignFit: \"ships.dat\" is the data file of this run and cannot also be the output file"},
      // a syntax line is read whole: "OFFSET = lserv ;" after column 1024 is not dropped, the line
      // is refused
      {"DesignFit-2", {"ships.syn"}, 1, "ships.OUT",
       "       EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS \n       (LINE 4 OF THE SYNTAX FILE)"},
      // a data value with an exponent of ten digits is read without overflow; its infinity gives no
      // finite estimates
      {"DesignFit-3", {"m.syn", "-NWIN"}, 1, "m.OUT", "The iterations gave no finite estimates."},
      // a "$" (categorical) on a name outside COVARS= is refused before the data are read
      {"DesignFit-3", {"cat.syn", "-NWIN"}, 1, "cat.OUT",
       "Only the variables of the COVARS= command can be marked categorical ($)!"},
      // a report that cannot be written (a full disk) ends the run with the file's name and the reason
      {"DesignFit-1", {"ships.syn", "r.out", "-WIN"}, 1, "", "\"r.out\" (unit 3): No space left on device", {},
       {{"r.out", "/dev/full"}}},
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

}  // namespace
