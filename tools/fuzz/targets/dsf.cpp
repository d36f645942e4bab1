// korvel87's system data file (DSF) reader: the blocks of the groups one after another.
#include "fuzz_input.h"
#include "input/dsf.h"
#include "shared/io_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in = fuzzStream(data, size);
  engines::ByteReader reader(in);
  try {
    uint64_t left = size;
    while (left > 0) {
      const uint64_t at = reader.position();
      korvel::readDsfBlock(reader, left);
      const uint64_t used = reader.position() - at;
      if (used == 0 || used > left) break;
      left -= used;
    }
  } catch (const engines::IoError&) {
    // a damaged file is refused with a message
  }
  return 0;
}
