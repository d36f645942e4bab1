// Running a built program of the engines in a test folder: its arguments, the folder it runs
// in and where its standard streams go.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace engines::testsupport {

// Where a program's standard streams go: files, relative to the folder it runs in or
// absolute; an empty error name sends the errors to the output.
struct Streams {
  std::string input = "/dev/null";
  std::string output = "/dev/null";
  std::string error = "/dev/null";
};

// Runs the program args[0] with its arguments in the folder cwd; returns the exit status
// (128 when it did not exit normally, -1 when it did not start).
inline int runProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const Streams& io = {}) {
  const auto where = [&](const std::string& name) {
    return std::filesystem::path(name).is_absolute() ? name : (cwd / name).string();
  };
  const std::string in = where(io.input), out = where(io.output);
  const std::string err = io.error.empty() ? std::string() : where(io.error);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err.empty()) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = -1;
  pid_t pid = 0;
  if (posix_spawn(&pid, copy.front().c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
  }
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

}  // namespace engines::testsupport
