// The GVD data-file reader of the engines.
#include "fuzz_input.h"
#include "shared/gvd.h"
#include "shared/io_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in = fuzzStream(data, size);
  engines::ByteReader reader(in);
  try {
    engines::readGvd(reader, size);
  } catch (const engines::IoError&) {
    // a damaged file is refused with a message
  }
  return 0;
}
