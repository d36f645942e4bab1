// I/O failure of an engine: a short read, a failed write, a file that cannot be opened.
#pragma once

#include <stdexcept>

namespace engines {

struct IoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Input ended before a read was complete (Fortran's end-of-file condition).
struct EndOfInput : IoError {
    using IoError::IoError;
};

}  // namespace engines
