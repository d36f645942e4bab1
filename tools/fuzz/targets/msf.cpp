// korvel87's model/moment system file (MSF) reader.
#include "fuzz_input.h"
#include "output/msf_format.h"
#include "shared/io_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in = fuzzStream(data, size);
  engines::ByteReader reader(in);
  try {
    korvel::readMsf(reader, size);
  } catch (const engines::IoError&) {
    // a damaged file is refused with a message
  }
  return 0;
}
