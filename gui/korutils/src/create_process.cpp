/*
 * Starts a child program with posix_spawn and follows it by polling. A successful start records
 * the process id and resets the end state; later checks collect the child without blocking and
 * keep its raw wait status. Waiting with a timeout is a loop over that same check.
 */
#include "korutils/create_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "shared/interrupt_cleanup.h"

extern char** environ;

namespace korutils {

int CCreateProcess::Create(const std::vector<std::string>& argv, int hide, int wait,
                           const std::string& workDir) {
  SetWaitForTermination(wait);
  return CreateChildProc(argv, hide, workDir);
}

int CCreateProcess::CreateChildProc(const std::vector<std::string>& argv, int /*hide*/,
                                    const std::string& workDir) {
  int rc = EINVAL;
  if (!argv.empty()) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    engines::defaultSignalsForChild(attributes);
    pid_t pid = 0;
    // args[0] is taken as a path, without a PATH search. The error number is the return value, not
    // errno.
    rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
      pid_ = pid;
      ended_ = false;
      status_ = -1;
      return 1;
    }
  }
  error_ = static_cast<unsigned long>(rc);
  errorText_ = std::strerror(rc);
  return 0;
}

int CCreateProcess::IsTerminated() {
  // With no child started, the answer is "terminated". A collected child is not waited for again.
  if (ended_ || pid_ <= 0) return 1;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return 0;
  ended_ = true;  // ended, or no longer ours to wait for
  if (r == pid_) status_ = status;
  return 1;
}

unsigned long CCreateProcess::WaitForTermination(unsigned long ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (IsTerminated()) return kSignalled;
    // The child is checked before the clock, so a timeout of 0 still gives one check.
    if (std::chrono::steady_clock::now() >= end) return kTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace korutils
