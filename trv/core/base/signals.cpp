#include "base/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "base/files.h"
#include "shared/interrupt_cleanup.h"

namespace trv {

namespace {

// The one process-wide list: a signal handler can reach nothing else.  Entries
// are filled before they are marked used and unmarked before they are reused.
constexpr int cleanup_entries = 96;
constexpr std::size_t cleanup_path_size = 4096;
char cleanup_paths[cleanup_entries][cleanup_path_size];
volatile std::sig_atomic_t cleanup_used[cleanup_entries];
volatile std::sig_atomic_t exit_wait = 0;
volatile std::sig_atomic_t outputs_committed = 0;

void say(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void remove_registered_files() {
  for (int i = 0; i < cleanup_entries; ++i) {
    if (cleanup_used[i]) ::unlink(cleanup_paths[i]);
  }
}

// Removes the registered files, pauses for the front end, ends the process.
[[noreturn]] void end_in_handler() {
  remove_registered_files();
  if (exit_wait) {
    struct timespec left {3, 0};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
  }
  ::_exit(1);
}

void interrupt_handler(int sig) {
  if (outputs_committed) return;  // the run is putting its results in place
  if (sig == SIGINT) {
    say("Program interrupted by Ctrl-C\n");
  } else if (sig == SIGTERM || sig == SIGHUP) {
    say("Program interrupted by termination request\n");
  } else {
    say("Program interrupted by Ctrl-Break\n");
  }
  end_in_handler();
}

// An abort (an exception nobody caught, a failed check) removes the registered
// files, then ends the process as the abort would have.
void abort_handler(int sig) {
  remove_registered_files();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void fp_exception_handler(int, siginfo_t* info, void*) {
  say("\nError:\n");
  const char* text = nullptr;
  switch (info != nullptr ? info->si_code : 0) {
    case FPE_FLTINV: text = "Invalid floating point number encountered by program.\n"; break;
    case FPE_INTDIV:
    case FPE_FLTDIV: text = "Attempted division by zero encountered by program.\n"; break;
    case FPE_FLTOVF:
    case FPE_INTOVF: text = "Program encountered floating point overflow.\n"; break;
    case FPE_FLTRES: text = "Inexact floating point result encountered by program.\n"; break;
    default: break;
  }
  if (text != nullptr) say(text);
  // Returning would repeat the faulting instruction for ever, so every
  // sub-code (underflow included) ends the run.
  say("No sense in going on.\n");
  end_in_handler();
}

}  // namespace

int register_cleanup_file(const std::string& name) {
  if (name.size() >= cleanup_path_size) return -1;
  for (int i = 0; i < cleanup_entries; ++i) {
    if (!cleanup_used[i]) {
      std::memcpy(cleanup_paths[i], name.c_str(), name.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      cleanup_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void unregister_cleanup_file(int entry) {
  if (entry >= 0 && entry < cleanup_entries) cleanup_used[entry] = 0;
}

void set_signal_exit_wait(bool wait) {
  exit_wait = wait && ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0 ? 1 : 0;
}

void ignore_interrupts_for_this_run() { outputs_committed = 1; }
void begin_run_interrupts() { outputs_committed = 0; }

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = interrupt_handler;
  sa.sa_flags = SA_RESTART;  // an interrupt passed over interrupts no read or write
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGQUIT);
  sigaddset(&sa.sa_mask, SIGHUP);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

  struct sigaction ab {};
  ab.sa_handler = abort_handler;
  sigemptyset(&ab.sa_mask);
  ::sigaction(SIGABRT, &ab, nullptr);

  struct sigaction fp {};
  fp.sa_sigaction = fp_exception_handler;
  fp.sa_flags = SA_SIGINFO;
  sigemptyset(&fp.sa_mask);
  ::sigaction(SIGFPE, &fp, nullptr);

  // a console that stops reading and a file-size limit make writes fail, as a full disk does
  engines::ignoreWriteSignals();
}

}  // namespace trv
