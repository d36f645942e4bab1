// korvel87 on damaged and hostile inputs (testdata/hostile): every run ends with a message
// and exit status 1, and no input file changes.
#include <gtest/gtest.h>

#include "../../shared/tests/support/hostile_runs.h"

namespace korvel {
namespace {

using engines::testsupport::HostileCase;

TEST(Hostile, EveryCaseStopsWithItsMessageAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      {"korvel87-1", {"no_da_group2.ks8", "o.out"}, 1, "o.out", "NG less than 1."},
      {"korvel87-2", {"da.ks8", "o.out"}, 1, "o.out", "Not enough space for variable labels."},
      {"korvel87-3", {"groups3.ks8", "o.out"}, 1, "o.out",
       "SP, SS, PS and IN need a previous group: not allowed in the first group."},
      {"korvel87-4", {"co.MSF", "o.out", "-NWIN"}, 1, "co.out", "MSF file: the matrix kind MA is 0, outside 1 .. 5"},
      {"korvel87-5", {"eta.MSF", "o.out", "-NWIN"}, 1, "eta.out",
       "MSF file: the degrees-of-freedom adjustment is 1610612736, outside -66 .. 66"},
      {"korvel87-6", {"co.MSF", "o.out", "-NWIN"}, 1, "co.out", "MSF file: the repetition count is 65, outside 1 .. 1"},
      {"korvel87-7", {"hs1939cm.MSF", "o.out", "-NWIN"}, 1, "hs1939cm.out",
       "MSF file: the number of free parameters is 2147483647, outside 0 .. 78"},
      {"korvel87-8", {"hs1939cm.MSF", "o.out", "-NWIN"}, 1, "hs1939cm.out",
       "MSF file: the line-width word is 2147483647, outside 0 .. 1"},
      // an output named as an input of the run
      {"ou_be_command", {"path.ks8", "o.out", "-NWIN"}, 1, "o.out",
       "path.ks8\" is the command file of this run and cannot also be the output file"},
      {"report_is_command", {"path.ks8", "path.ks8", "-NWIN"}, 1, "",
       "path.ks8\" is the command file of this run and cannot also be the report"},
  };
  engines::testsupport::runHostileCases(SUITE_BINARY_DIR "/engines/korvel/korvel87",
                                        SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

}  // namespace
}  // namespace korvel
