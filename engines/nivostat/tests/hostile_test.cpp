// nivostat7 on hostile inputs (testdata/hostile): every failed run ends with a message and exit
// status 1 and changes no input file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../../shared/tests/support/hostile_runs.h"

namespace {

using engines::testsupport::HostileCase;

const char* const kProgram = SUITE_BINARY_DIR "/engines/nivostat/nivostat7";

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      // a report named as an input is refused before anything is opened for writing
      {"nivostat7-1", {"s.inp", "s.inp", "-NWIN"}, 1, "",
       "\"s.inp\" is the statements file of this run and cannot also be the output file"},
      {"nivostat7-2", {"s.inp", "s.dat", "-NWIN"}, 1, "",
       "\"s.dat\" is the data file of this run and cannot also be the output file"},
      // a statement line is read whole: text after column 1024 is not dropped, the line is refused
      {"nivostat7-4", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       "      EXCEEDED THE ALLOWABLE MAXIMUM OF 127 CHARACTERS \n"
       "      (LINE 4 OF THE STATEMENTS OF THIS PROBLEM)"},
      // a data value beyond the range of a real (an exponent of ten digits) is refused, not fitted as
      // an infinity to a report of NaN with status 0
      {"nivostat7-5", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       "      INVALID NUMERIC INPUT IN LINE \n 3 OF YOUR RAW DATA"},
      // the reason of a stop reaches the console too, not only the report
      {"reason_on_console", {"s.inp", "s.out", "-NWIN"}, 1, "", "NO FILE EXISTS WITH NAME gone.dat"},
      {"reason_on_console", {"s.inp", "s.out"}, 1, "", "NO FILE EXISTS WITH NAME gone.dat"},
      // nivostat7-3: a report that cannot be written (a full disk) ends the run with the file's name
      // and the reason on the console
      {"nivostat7-3", {"s.inp", "s.out", "-NWIN"}, 1, "", "\"s.out\" (unit 3): No space left on device", {},
       {{"s.out", "/dev/full"}}},
      {"nivostat7-3", {"s.inp", "s.out", "-WIN"}, 1, "", "\"s.out\" (unit 3): No space left on device", {},
       {{"s.out", "/dev/full"}}},
      // a fit stopped by its iteration limit keeps its report text and ends with status 1 and the
      // reason on the console (IGLS: one iteration; MAP: the trees need 233 outer iterations, 100 allowed)
      {"iteration_limit", {"s.inp", "s.out", "-NWIN"}, 1, "",
       " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS"},
      {"iteration_limit", {"s.inp", "s.out", "-NWIN"}, 1, "s.out",
       " CONVERGENCE NOT REACHED AFTER SPECIFIED MAXIMUM OF    1 ITERATIONS"},
      {"iteration_limit", {"m.inp", "m.out", "-NWIN"}, 1, "",
       " The MAP estimates had not converged when the limit of 100 iterations (10 x MAXITER) was reached."},
      {"iteration_limit", {"m.inp", "m.out", "-NWIN"}, 1, "m.out",
       " Convergence in  100 iterations\n The MAP estimates had not converged when the limit of 100 iterations"},
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

}  // namespace
