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
      // the reason of a stop reaches the console too, not only the report
      {"reason_on_console", {"s.inp", "s.out", "-NWIN"}, 1, "", "NO FILE EXISTS WITH NAME gone.dat"},
      {"reason_on_console", {"s.inp", "s.out"}, 1, "", "NO FILE EXISTS WITH NAME gone.dat"},
  };
  engines::testsupport::runHostileCases(kProgram, SUITE_TEST_DIR "/tests/testdata/hostile", cases);
}

// nivostat7-3: a report that cannot be written (a link to /dev/full) ends the run with the file's
// name and the reason on the console.
TEST(Hostile, ReportOnAFullDisk) {
  namespace fs = std::filesystem;
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string tmpl = (fs::temp_directory_path() / "hostile_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  for (const char* f : {"s.inp", "s.dat"})
    fs::copy_file(fs::path(SUITE_TEST_DIR "/tests/testdata/hostile/nivostat7-3") / f, dir / f);
  fs::create_symlink("/dev/full", dir / "s.out");
  const auto before = engines::testsupport::folderContents(dir);
  for (const char* mode : {"-NWIN", "-WIN"}) {
    SCOPED_TRACE(mode);
    const int status =
        engines::testsupport::runProgram({kProgram, "s.inp", "s.out", mode}, dir, {"/dev/null", ".console", ""});
    const std::string console = engines::testsupport::slurpFile(dir / ".console");
    EXPECT_EQ(status, 1) << console;
    EXPECT_NE(console.find("\"s.out\" (unit 3): No space left on device"), std::string::npos) << console;
    fs::remove(dir / ".console");
  }
  EXPECT_EQ(engines::testsupport::folderContents(dir), before);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
