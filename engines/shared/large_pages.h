// Large memory pages for the heap of a short batch run.
#pragma once

#include <cstddef>

namespace engines {

// preferLargePages: lets the heap of the process grow in large steps, keep what it has taken
// (up to 64 MiB free at its top) and serve blocks up to 16 MiB itself, and asks the system for
// large pages (2 MiB) for the room it reserves first. Where a fresh small page costs a trap into
// the system, a run that touches a few megabytes of new memory spends much of its processor time
// there; large pages take one trap for 2 MiB. Call it first in main; it does nothing where the
// system or the allocator (sanitizer builds) offers none of this.
void preferLargePages();

// adviseLargePages: asks for large pages for the whole 2 MiB stretches of a block of `bytes` at
// `at` that the allocator took from the system on its own (a large vector reserved before it is
// filled), so that filling it takes one trap for 2 MiB instead of one for 4 KiB. A request:
// where it is refused, or in sanitizer builds, the pages stay the usual ones.
void adviseLargePages(void* at, size_t bytes);

}  // namespace engines
