// Signal handlers of the engines: they write their message, remove the
// registered files and end the process; nothing else runs in signal context.
#pragma once

namespace trv {

// Installs the interrupt, termination (SIGTERM, SIGHUP), Ctrl-Break (SIGQUIT),
// abort and floating-point handlers, and ignores SIGPIPE and SIGXFSZ (the write
// fails instead: engines::ignoreWriteSignals).
void install_signal_handlers();
// The handlers pause 3 seconds before ending when set (front-end runs) and
// standard input and output are both terminals: scripts never wait.
void set_signal_exit_wait(bool wait);
// A run that has begun to put its results in place (its report, or every
// output of a success): an interrupt, termination or Ctrl-Break no longer ends
// it, until the next run or report begins (begin_run_interrupts).
void ignore_interrupts_for_this_run();
void begin_run_interrupts();

}  // namespace trv
