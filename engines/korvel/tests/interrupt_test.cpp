// korvel87 interrupted (SIGTERM) at the moments of a run: the previous run's report and
// result files (the fitted matrix of the OU line's SI= among them) stay byte for byte, and no
// temporary file or scratch folder is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../../shared/tests/support/signal_moments.h"
#include "../../shared/tests/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs korvel87 in `dir` with its scratch folders in `tmp`; SIGTERM at its `moment`-th moment
// (none when 0). The wait status.
int run(const fs::path& dir, const fs::path& tmp, long moment) {
  static const std::string program = SUITE_BINARY_DIR "/engines/korvel/korvel87";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    if (moment > 0) engines::testsupport::armSignalMoment(SIGTERM, moment);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "hs.ks8", "hs.out", "-NWIN", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  return ws;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(Interrupt, TheRunsFilesStayAsTheyWere) {
  engines::testing::TempDir work;
  const fs::path dir = work.path() / "run", tmp = work.path() / "tmp";
  fs::create_directories(dir);
  fs::create_directories(tmp);
  fs::copy_file(fs::path(SUITE_TEST_DIR) / "tests/testdata/interrupt/hs.ks8", dir / "hs.ks8");
  const int first = run(dir, tmp, 0);
  ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
  const std::set<std::string> files = namesIn(dir);
  ASSERT_EQ(files, (std::set<std::string>{"hs.ks8", "hs.out", "hs.DSF", "hs.MSF", "hs.sig"}));
  std::map<std::string, std::string> before;
  for (const std::string& f : files) before[f] = bytesOf(dir / f);

  int killed = 0;
  bool ended = false;
  for (long moment = 1; moment <= engines::testsupport::kLastSignalMoment && !ended; moment *= 2) {
    const std::string at = "moment " + std::to_string(moment);
    const int ws = run(dir, tmp, moment);
    EXPECT_TRUE(fs::is_empty(tmp)) << at;
    EXPECT_EQ(namesIn(dir), files) << at;
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) {
      // the run passed fewer moments: its files are the new ones
      for (const std::string& f : files) before[f] = bytesOf(dir / f);
      ended = true;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << at;
    ++killed;
    for (const std::string& f : files)
      if (f != "hs.out") {
        EXPECT_EQ(bytesOf(dir / f), before[f]) << f << " at " << at;
      }
    // the report is the earlier one, or the new one complete (the signal came after it was closed)
    const std::string report = bytesOf(dir / "hs.out");
    if (report != before["hs.out"]) {
      EXPECT_EQ(report.size(), before["hs.out"].size()) << at;
    }
    before["hs.out"] = report;
  }
  EXPECT_TRUE(ended);
  EXPECT_GT(killed, 3);
}

}  // namespace
}  // namespace korvel
