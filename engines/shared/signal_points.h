// Moments of a run at which a test can have the run interrupted, so that an interrupt lands at
// the same moment on a slow machine and on a fast one. SUITE_SIGNAL_AT="SIGNAL:N" in the
// environment (a signal number and a count) makes the run raise SIGNAL in itself when it passes
// its N-th moment; "SIGNAL:N:KIND" counts only the moments of one kind ("iteration", "end",
// "write" or "commit"). Without the variable a moment costs the test of one flag.
#pragma once

namespace engines {

enum class SignalPointKind {
    Iteration,  // an iteration of an estimation loop, where an interrupt is looked for
    End,        // the end of an estimation's iterations
    Write,      // a line or a block written to an output
    Commit,     // an output made, settled or put in place
};

void signalPoint(SignalPointKind kind) noexcept;

// For tests that run an engine in their own process: the same as the environment variable
// (`kind` < 0 counts every moment); a signal of 0 disarms. The count starts afresh.
void armSignalPoint(int signal, long count, int kind = -1) noexcept;

}  // namespace engines
