// DesignFit on hostile inputs (testdata/hostile): every failed run ends with a message and exit
// status 1 and changes no input file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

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
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// A report that cannot be written (a link to /dev/full) ends the run with the file's name and the
// reason.
TEST(Hostile, ReportOnAFullDisk) {
  namespace fs = std::filesystem;
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string tmpl = (fs::temp_directory_path() / "hostile_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  for (const char* f : {"ships.syn", "ships.dat"})
    fs::copy_file(fs::path(SUITE_TEST_DIR "/tests/testdata/hostile/DesignFit-1") / f, dir / f);
  fs::create_symlink("/dev/full", dir / "r.out");
  const auto before = engines::testsupport::folderContents(dir);
  const int status =
      engines::testsupport::runProgram({kProgram, "ships.syn", "r.out", "-WIN"}, dir, {"/dev/null", ".console", ""});
  const std::string console = engines::testsupport::slurpFile(dir / ".console");
  EXPECT_EQ(status, 1) << console;
  EXPECT_NE(console.find("\"r.out\" (unit 3): No space left on device"), std::string::npos) << console;
  fs::remove(dir / ".console");
  EXPECT_EQ(engines::testsupport::folderContents(dir), before);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
