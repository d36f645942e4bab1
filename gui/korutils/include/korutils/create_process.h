// One child process started from an argument vector (no shell), with timed waits, an
// end test and the error of a failed start.  No Qt.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korutils {

class CCreateProcess {
 public:
  enum WaitResult : unsigned long { kSignalled = 0, kTimeout = 258 };

  // Starts argv[0] (looked up as a path, not in PATH) with the other words as arguments;
  // `workDir`, when not empty, is the child's working directory only.  The hide flag has
  // no effect (engines open no window).  Returns non-zero when the child was started.
  int Create(const std::vector<std::string>& argv, int hide, int wait,
             const std::string& workDir = {});
  void SetWaitForTermination(int wait) { wait_ = wait; }
  // Waits at most `ms` milliseconds for the child's end: kSignalled or kTimeout.
  unsigned long WaitForTermination(unsigned long ms);
  // 1 when the child has ended (or no child can be waited for), 0 while it runs.
  int IsTerminated();
  unsigned long GetErrorCode() const { return error_; }
  void GetErrorMessage(std::string& text) const { text = errorText_; }
  int exitStatus() const { return status_; }  // raw wait status once ended, else -1

 protected:
  int CreateChildProc(const std::vector<std::string>& argv, int hide, const std::string& workDir);

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
  int status_ = -1;
  unsigned long error_ = 0;
  std::string errorText_;
  int wait_ = 0;
};

}  // namespace korutils
