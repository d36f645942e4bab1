/*
 * Converts the C library's processor clock from ticks to seconds.
 */
#include "shared/cpu_time.h"

#include <ctime>

namespace engines {

double cpuse() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace engines
