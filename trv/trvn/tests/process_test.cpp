// The built TRVN2 and TRVN as processes: version lines, usage lines and exit
// statuses; without a terminal no run pauses before its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "trvn_run_support.h"

namespace process_test {

using namespace trvn_test;

const std::string trvn2_engine = SUITE_BINARY_DIR "/trv/trvn/TRVN2";
const std::string trvn_engine = SUITE_BINARY_DIR "/trv/trvn/TRVN";

TEST(TrvnProcess, VersionUsageAndExitStatuses) {
  struct Case {
    std::string engine;
    std::string option;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {trvn_engine, "-v", 0, "TRVN version 6.00\n\n"},
      {trvn2_engine, "-v", 0, "TRVN2 version 6.00\n\n"},
      {trvn_engine, "-q", 1,
       "unknown switch -q\nusage: TRVN [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n"},
      {trvn2_engine, "--bogus", 1,
       "unknown switch --bogus\nusage: TRVN2 [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n"},
  };
  Workspace ws("orthodont");
  // All runs at once.
  std::vector<pid_t> pids;
  // pids[i] belongs to cases[i], so both loops go by the same index, and each child gets a console
  // file of its own, console0 to console3, that no other run overwrites.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string out = (ws / ("console" + std::to_string(i))).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      // One open file serves both standard output and standard error, so the two streams share a
      // write position and neither overwrites the other.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("TMP", ws.tmp().c_str(), 1);
      ::execl(cases[i].engine.c_str(), cases[i].engine.c_str(), cases[i].option.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pids[i], &wstatus, 0), pids[i]);
    // The exit status has a meaning only after a normal exit; a run ended by a signal stops the
    // test here. A program that could not be started shows as 127, which matches no expected
    // status.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), cases[i].status) << i;
    EXPECT_EQ(ws.read("console" + std::to_string(i)), cases[i].console) << i;
  }
}

}  // namespace process_test
