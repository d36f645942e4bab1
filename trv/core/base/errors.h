// Exceptions that carry a run's end or an I/O failure to the driver.
#pragma once

#include <stdexcept>
#include <string>

namespace trv {

// Thrown by fatal_error once the run has been closed down; the driver returns
// `status` as the process exit status.  Never caught anywhere else.
struct RunEnd {
  int status = 0;
};

// A failed read, write or open on a data file.  `code` is the fatal code the
// driver stops with (4 unexpected end of file, 5 write failure); 0 means the
// message is complete and the run stops with exit status 1.
class IoError : public std::runtime_error {
 public:
  IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace trv
