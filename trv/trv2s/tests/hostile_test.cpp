// TRV2S on damaged and hostile inputs (testdata/hostile): a damaged file or an invalid
// value ends the run with a message and exit status 1, and no input file changes.
#include <gtest/gtest.h>

#include "../../../engines/shared/tests/support/hostile_runs.h"

namespace {

using engines::testsupport::HostileCase;

TEST(Hostile, EveryCaseEndsSoundlyAndChangesNoInput) {
  const std::vector<HostileCase> cases = {
      // the whole invalid option is shown and written to the report; the run goes on
      {"TRV2S-1", {"sim.mdm", "roundtrip.trv"}, 0, "roundtrip.out",
       "WARNING: invalid option on level-2 variable W: -2147483648 (ignored)"},
      {"TRV2S-2", {"sleep.mdm", "model.trv"}, 1, "",
       "Invalid constraint label 2147483647: labels run from 0 to the number of fixed effects, 2"},
      {"TRV2S-3", {"est.mdm", "model.trv"}, 1, "", "The MDM file est.mdm is damaged: the largest group is larger than the file."},
      {"output_command", {"sleep.mdm", "model.trv"}, 1, "",
       "\"model.trv\" is the command file of this run and cannot also be the report (OUTPUT:)."},
      // the command-file error keeps its own exit status
      {"stopval_nan", {"sleep.mdm", "model.trv"}, 8, "", "Error in command file at line   3"},
  };
  engines::testsupport::runHostileCases(SUITE_BINARY_DIR "/trv/trv2s/TRV2S", SUITE_TEST_DIR "/tests/testdata/hostile",
                                        cases);
}

}  // namespace
