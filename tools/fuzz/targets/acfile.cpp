// The asymptotic-matrix file reader of the engines.
#include "fuzz_input.h"
#include "shared/acfile.h"
#include "shared/io_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in = fuzzStream(data, size);
  engines::AcFile file;
  try {
    engines::readAcFile(in, file);
  } catch (const engines::IoError&) {
    // a damaged file is refused with a message
  }
  return 0;
}
