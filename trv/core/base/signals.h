// Signal handlers of the engines: they write their message, remove the
// registered files and end the process; nothing else runs in signal context.
#pragma once

namespace trv {

// Installs the interrupt, termination (SIGTERM, SIGHUP), Ctrl-Break (SIGQUIT),
// abort and floating-point handlers.
void install_signal_handlers();
// The handlers pause 3 seconds before ending when set (front-end runs).
void set_signal_exit_wait(bool wait);

}  // namespace trv
