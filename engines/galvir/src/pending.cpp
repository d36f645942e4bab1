#include "pending.h"

namespace galvir {

PendingRoutine::PendingRoutine(const std::string& r)
    : std::runtime_error("the step `" + r + "` is not available in this version of the program"), routine(r) {}


int imputation(State&, int) { throw PendingRoutine("imputation"); }

int orfiml(State&, int&, std::vector<double>&) { throw PendingRoutine("orfiml"); }

}  // namespace galvir
