/*
 * Words the exception's message and keeps the bare step name beside it.
 */
#include "pending.h"

namespace galvir {

PendingRoutine::PendingRoutine(const std::string& r)
    : std::runtime_error("the step `" + r + "` is not available in this version of the program"), routine(r) {}

}  // namespace galvir
