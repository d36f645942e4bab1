// TRVN and TRVN2 on hostile inputs (testdata/hostile): each ends with its message and
// status, no input file changes and no temporary file is left.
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
  };
  trv::testsupport::runTrvHostileCases(SUITE_BINARY_DIR "/trv/trvn/TRVN2", SUITE_TEST_DIR "/tests/testdata/hostile",
                                       cases);
}

}  // namespace
