// korvel87 interrupted (SIGTERM) at the moments of a run: the previous run's report and
// result files (the fitted matrix of the OU line's SI= among them) stay byte for byte, no
// temporary file or scratch folder is left, and the run ends with status 1; or the run ends
// with status 0 and every file is the new one. The ready file of a run started without -NWIN
// comes last, also when the run is killed.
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
#include <vector>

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

// Runs korvel87 in `dir` with its scratch folders in `tmp`; `sig` at its `moment`-th moment
// (of that kind; none when 0), without -NWIN when `window` is set. The wait status.
int run(const fs::path& dir, const fs::path& tmp, long moment, int sig = SIGTERM, const char* kind = nullptr,
        bool window = false) {
  static const std::string program = SUITE_BINARY_DIR "/engines/korvel/korvel87";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    if (moment > 0) engines::testsupport::armSignalMoment(sig, moment, kind);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (window)
      ::execl(program.c_str(), program.c_str(), "hs.ks8", "hs.out", static_cast<char*>(nullptr));
    else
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
    // an interrupted run ends with status 1, never by the signal
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << at;
    ++killed;
    // the report too: one closed complete is held with the others until they are settled, and
    // after that an interrupt no longer stops the run
    for (const std::string& f : files) EXPECT_EQ(bytesOf(dir / f), before[f]) << f << " at " << at;
  }
  EXPECT_TRUE(ended);
  EXPECT_GT(killed, 3);
}


// Interrupted (SIGTERM) or killed (SIGKILL) at the moments a file is made, settled or put in
// place (the first ones, and the last ones, where the outputs are settled and the ready file
// follows), a run started without -NWIN leaves KORREADY.FIL as it was or saying that the run did
// not finish (status 8) as long as its report is the earlier one; the record of a finished fit
// comes only after the report, MSF and DSF are the new ones. An interrupted run (status 1) never
// leaves that record: once the outputs are settled an interrupt no longer stops the run.
TEST(Interrupt, TheReadyFileComesLast) {
  engines::testing::TempDir work;
  const fs::path dir = work.path() / "run", tmp = work.path() / "tmp";
  fs::create_directories(dir);
  fs::create_directories(tmp);
  fs::copy_file(fs::path(SUITE_TEST_DIR) / "tests/testdata/interrupt/hs.ks8", dir / "hs.ks8");
  const std::vector<std::string> outputs = {"hs.out", "hs.MSF", "hs.DSF", "KORREADY.FIL"};
  const std::string unfinished = " 0 8 0 0 0 0 0\n   0\n";
  for (const int sig : {SIGTERM, SIGKILL}) {
    int stopped = 0;
    // true when the run ended by itself before the moment
    const auto tryAt = [&](long moment) {
      const std::string at = std::to_string(sig) + " at commit " + std::to_string(moment);
      // (a killed run leaves what it was writing; each try starts clean)
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "hs.ks8") fs::remove(e.path());
      for (const auto& e : fs::directory_iterator(tmp)) fs::remove_all(e.path());
      for (const std::string& f : outputs) std::ofstream(dir / f) << "EARLIER " << f << "\n";
      const int ws = run(dir, tmp, moment, sig, "commit", true);
      const std::string ready = bytesOf(dir / "KORREADY.FIL");
      const bool finished = ready.rfind(" 0 0 ", 0) == 0;
      if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) {
        EXPECT_TRUE(finished) << at << ": " << ready;
        return true;
      }
      ++stopped;
      if (sig == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << at;
        EXPECT_FALSE(finished) << at;
      } else {
        EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << at;
      }
      EXPECT_TRUE(ready == "EARLIER KORREADY.FIL\n" || ready == unfinished || finished) << at << ": " << ready;
      if (finished)
        for (const std::string& f : {"hs.out", "hs.MSF", "hs.DSF"})
          EXPECT_NE(bytesOf(dir / f).rfind("EARLIER", 0), 0u) << at << " " << f;
      return false;
    };
    // the first moments, then the last one the run passes (found by halving), and those before it
    long killed = 0, ended = 0;
    for (long moment = 1; moment <= 256 && ended == 0; moment *= 2) (tryAt(moment) ? ended : killed) = moment;
    ASSERT_GT(ended, 0) << sig;
    if (sig == SIGTERM) continue;  // (the interrupt undoes what it can: the kill is the harder case)
    while (ended - killed > 1) {
      const long mid = (killed + ended) / 2;
      (tryAt(mid) ? ended : killed) = mid;
    }
    for (long moment = killed - 1; moment >= std::max(killed - 3, 1L); --moment) EXPECT_FALSE(tryAt(moment)) << sig;
    EXPECT_GT(stopped, 4) << sig;
  }
}

}  // namespace
}  // namespace korvel
