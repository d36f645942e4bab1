// Processor time of the run.
#pragma once

namespace engines {

// cpuse: processor seconds used by the program so far.
double cpuse();

}  // namespace engines
