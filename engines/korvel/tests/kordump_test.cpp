// kordump: inputs that are no regular files are refused before they are opened, and a listing
// that cannot be written whole leaves the earlier one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../shared/tests/support/run_program.h"
#include "../../shared/tests/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using engines::testsupport::runProgram;
using engines::testsupport::Streams;

const std::string kKordump = SUITE_BINARY_DIR "/engines/korvel/kordump";

TEST(Kordump, InputsThatAreNoRegularFilesAreRefused) {
  engines::testing::TempDir dir;
  fs::create_directory(dir.path() / "model.MSF");
  ASSERT_EQ(::mkfifo((dir / "pipe.MSF").c_str(), 0600), 0);  // no writer: an open would wait for ever
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"model.MSF", "model.MSF is a folder, not a file"},
      {"pipe.MSF", "pipe.MSF is not a regular file"},
      {"none.MSF", "none.MSF"},
  };
  for (const auto& c : cases) {
    const int status = runProgram({kKordump, c.input, "x.dmp"}, dir.path(), Streams{.error = ".err"});
    EXPECT_EQ(status, 1) << c.input;
    EXPECT_NE(dir.get(".err").find(c.message), std::string::npos) << dir.get(".err");
    EXPECT_FALSE(fs::exists(dir.path() / "x.dmp"));
  }
}

// Under a file-size limit (a full disk) the earlier listing stays byte for byte and the run
// names the listing; with room the listing is written.
TEST(Kordump, ACutListingLeavesTheEarlierOne) {
  engines::testing::TempDir dir;
  fs::copy_file(fs::path(SUITE_TEST_DIR) / "tests/testdata/hostile/listing_is_msf/hs1939.MSF", dir.path() / "hs1939.MSF");
  dir.put("hs1939.dmp", "earlier result: keep me\n");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(runProgram({kKordump, "hs1939.MSF", "hs1939.dmp"}, dir.path(), Streams{.error = ".err"}));
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_EQ(WEXITSTATUS(ws), 1);
  EXPECT_NE(dir.get(".err").find("hs1939.dmp"), std::string::npos) << dir.get(".err");
  EXPECT_EQ(dir.get("hs1939.dmp"), "earlier result: keep me\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // the model file, the listing and the error text
  EXPECT_EQ(runProgram({kKordump, "hs1939.MSF", "hs1939.dmp"}, dir.path()), 0);
  EXPECT_GT(dir.get("hs1939.dmp").size(), 2048u);
}

// The header names the chi-square the model file keeps: C2 for an ML fit without an asymptotic
// matrix (lavaan's browne.residual.nt.model, testdata/hs1939/c2_reference.R: 81.0973925792).
TEST(Kordump, TheHeaderNamesItsChiSquare) {
  engines::testing::TempDir dir;
  fs::copy_file(fs::path(SUITE_TEST_DIR) / "tests/testdata/hostile/listing_is_msf/hs1939.MSF", dir.path() / "hs1939.MSF");
  ASSERT_EQ(runProgram({kKordump, "hs1939.MSF", "hs1939.dmp"}, dir.path()), 0);
  const std::string listing = dir.get("hs1939.dmp");
  EXPECT_NE(listing.find("\nChi-square C2 81.0973"), std::string::npos) << listing.substr(0, 300);
  EXPECT_NE(listing.find(" degrees of freedom 24\n"), std::string::npos);
}

}  // namespace
}  // namespace korvel
