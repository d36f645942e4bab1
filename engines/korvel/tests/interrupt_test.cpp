// korvel87 interrupted (SIGTERM) at several moments of a run: the previous run's report and
// result files (the fitted matrix of the OU line's SI= among them) stay byte for byte, and no
// temporary file or scratch folder is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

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

// Starts korvel87 in `dir` with its scratch folders in `tmp`; SIGTERM after `delay` (none
// when negative). The wait status.
int run(const fs::path& dir, const fs::path& tmp, std::chrono::milliseconds delay) {
  static const std::string program = SUITE_BINARY_DIR "/engines/korvel/korvel87";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "hs.ks8", "hs.out", "-NWIN", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGTERM);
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
  const int first = run(dir, tmp, std::chrono::milliseconds(-1));
  ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0);
  const std::set<std::string> files = namesIn(dir);
  ASSERT_EQ(files, (std::set<std::string>{"hs.ks8", "hs.out", "hs.DSF", "hs.MSF", "hs.sig"}));
  std::map<std::string, std::string> before;
  for (const std::string& f : files) before[f] = bytesOf(dir / f);

  int killed = 0;
  for (int ms : {0, 5, 10, 20, 35, 50, 75, 100, 150, 200}) {
    const int ws = run(dir, tmp, std::chrono::milliseconds(ms));
    EXPECT_TRUE(fs::is_empty(tmp)) << ms << " ms";
    EXPECT_EQ(namesIn(dir), files) << ms << " ms";
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) {
      // the run ended before the signal: its files are the new ones
      for (const std::string& f : files) before[f] = bytesOf(dir / f);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ms << " ms";
    ++killed;
    for (const std::string& f : files)
      if (f != "hs.out") {
        EXPECT_EQ(bytesOf(dir / f), before[f]) << f << " after " << ms << " ms";
      }
    // the report is the earlier one, or the new one complete (the signal came after it was closed)
    const std::string report = bytesOf(dir / "hs.out");
    if (report != before["hs.out"]) {
      EXPECT_EQ(report.size(), before["hs.out"].size()) << ms << " ms";
    }
    before["hs.out"] = report;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace korvel
