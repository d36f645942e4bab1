/*
 * Both entry points go through one helper, which reports two messages and hands back the second er
 * call's result as their return value.
 */
#include "pending.h"

#include "output/messages.h"

namespace korvel {

namespace {

int unavailable(State& st, std::string_view what) {
  er(st, 2, 0, std::string(what) + " is not available in this version of the program.");
  return er(st, 2, 3, "The problem cannot be run.");
}

}  // namespace

int auto_(State& st, int64_t&) { return unavailable(st, "Automatic model modification"); }

int regres(State& st, int) { return unavailable(st, "Regression and two-stage least squares"); }

}  // namespace korvel
