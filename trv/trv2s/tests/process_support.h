// Running the built TRV2S as a process in a test folder.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trv2s_test {

namespace fs = std::filesystem;

inline const fs::path fixtures = fs::path(SUITE_TEST_DIR) / "tests" / "testdata";
inline const std::string engine = std::string(SUITE_BINARY_DIR) + "/trv/trv2s/TRV2S";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct RunResult {
  int status = -1;
  std::string console;  // standard output and error, as written to dir/console.out
};

// Runs TRV2S in `dir` with TMP set to `dir`; standard input from the file `input` (or nothing).
inline RunResult run_engine(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = "") {
  const fs::path out_path = dir / "console.out";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("TMP", dir.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(engine.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(engine.c_str(), argv.data());
    ::_exit(127);
  }
  RunResult result;
  int wstatus = 0;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.console = read_file(out_path);
  return result;
}

}  // namespace trv2s_test
