// The built TXK2S as a process: options and exit statuses; without a terminal no run pauses
// before its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "txk2_run_support.h"

namespace process_test {

using namespace txk2_test;

const std::string engine = SUITE_BINARY_DIR "/trv/txk2/TXK2S";

TEST(Txk2sProcess, ExitStatusesAfterThePause) {
  struct Case {
    std::string option;
    int status;
    std::string console;
  };
  const Case cases[] = {
      {"-q", 1, "unknown switch -q\nusage: TXK2S [-p priority] [-r respfile] [-v] [-w] [mdm file] [command file]\n"},
      {"-v", 0, "TXK2 version 6.02\n\n"},
  };
  Workspace ws;
  // Both runs at once.
  std::vector<pid_t> pids;
  // All children start before any is waited for, and pids[i] must stay the process of cases[i] for
  // the checks below.
  for (const Case& c : cases) {
    // The option is part of the name, as in console-q, so the concurrent runs write to separate
    // files.
    const std::string out = (ws / ("console" + c.option)).string();
    const pid_t pid = ::fork();
    // The child leaves only through exec or _exit: a failed exec gives status 127, which no case
    // expects, and the test program's own exit handlers do not run in it.
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      // Output and error share this descriptor, so the expected text covers both streams.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("TMP", ws.tmp().c_str(), 1);
      ::execl(engine.c_str(), engine.c_str(), c.option.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pids[i], &wstatus, 0), pids[i]);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), cases[i].status) << cases[i].option;
    EXPECT_EQ(read_file(ws / ("console" + cases[i].option)), cases[i].console) << cases[i].option;
  }
  EXPECT_TRUE(ws.tmp_empty());
}

}  // namespace process_test
