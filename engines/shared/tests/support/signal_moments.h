// The moments of a run at which a test interrupts it (engines::signalPoint): a child process
// started with `armSignalMoment` raises the signal in itself at its n-th moment, so an interrupt
// lands at the same moment on any machine. A test runs the program again with n = 1, 2, 4, 8, ...
// until a run passes fewer moments than n and ends by itself.
#pragma once

#include <stdlib.h>

#include <string>

namespace engines::testsupport {

// No run of the tests passes this many moments; a loop that reaches it has not seen a run end.
constexpr long kLastSignalMoment = 1L << 24;

// In the child, before exec: the run raises `signal` at its `moment`-th moment ("iteration",
// "write" or "commit" counts only moments of that kind).
inline void armSignalMoment(int signal, long moment, const char* kind = nullptr) {
  std::string value = std::to_string(signal) + ":" + std::to_string(moment);
  if (kind != nullptr) value += std::string(":") + kind;
  ::setenv("SUITE_SIGNAL_AT", value.c_str(), 1);
}

}  // namespace engines::testsupport
