// Routines of the statistics steps that this version does not carry yet. Each stops the run
// with a clear message (PendingRoutine is caught by the program driver); none pretends to
// succeed.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "state.h"

namespace galvir {

struct PendingRoutine : std::runtime_error {
  explicit PendingRoutine(const std::string& routine);
  std::string routine;
};

}  // namespace galvir
